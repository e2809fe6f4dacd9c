#include "port/win/ports_file.h"

#include "base/paths.h"
#include "base/win/user_folders.h"
#include "base/win/wide_text.h"
#include "port/remote_address.h"

#include <windows.h>

namespace porttool::port {

namespace {

// A file larger than this is no list someone wrote by hand; it is not read.
constexpr DWORD kLargestPortsFile = 64 * 1024;

// The file's bytes; nothing when it can't be read or is too large.
std::optional<std::string> readSmallFile(const std::string& path) {
  const HANDLE file = ::CreateFileW(wideFromUtf8(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  std::optional<std::string> bytes;
  LARGE_INTEGER size{};
  if (::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size) &&
      size.QuadPart <= kLargestPortsFile) {
    std::string data(static_cast<std::size_t>(size.QuadPart), '\0');
    DWORD got = 0;
    if (data.empty() ||
        ::ReadFile(file, data.data(), static_cast<DWORD>(data.size()), &got, nullptr)) {
      data.resize(got);
      bytes = std::move(data);
    }
  }
  ::CloseHandle(file);
  return bytes;
}

}  // namespace

std::string portsFile() {
  std::string folder = environmentVariable("PORTTOOL_PORTS");
  if (folder.empty()) folder = ownAppDataFolder();
  return folder.empty() ? std::string() : joinPath(folder, "ports.txt");
}

std::optional<PortsFileEntry> portsFileEntryFor(std::string_view portName) {
  const std::string file = portsFile();
  if (file.empty()) return std::nullopt;
  const std::optional<std::string> bytes = readSmallFile(file);
  if (!bytes) return std::nullopt;
  std::optional<std::string> url = portsFileEntry(*bytes, portName);
  if (!url) return std::nullopt;
  return PortsFileEntry{file, std::move(*url)};
}

}  // namespace porttool::port
