// The atomic replacement on Windows: the new file is written beside the old one under a hidden
// name, marked to go when its handle closes (so a process killed meanwhile leaves nothing), and
// put in the old one's place only once it is complete and on the disk.
#include "settings/replace_file.h"

#include "base/win/system_reason.h"
#include "base/win/temporary_file.h"
#include "base/win/wide_text.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>

namespace porttool::settings {

namespace {

// The file that is to be replaced: an existing file we may write (a link leads to the file it
// names), or a new name in an existing folder.
struct Target {
  std::wstring path;
  bool exists = false;
  DWORD attributes = 0;
};

bool findTarget(const std::wstring& path, Target& target) {
  DWORD attributes = ::GetFileAttributesW(path.c_str());
  target.path = path;
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    target.exists = false;
    return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  }
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
    // Opening follows the link; what it was opened as is the real file. A dangling one fails.
    const HANDLE linked =
        ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (linked == INVALID_HANDLE_VALUE) return false;
    wchar_t real[32768];
    const DWORD n = ::GetFinalPathNameByHandleW(linked, real, 32768, FILE_NAME_NORMALIZED);
    ::CloseHandle(linked);
    if (n == 0 || n >= 32768) return false;
    target.path.assign(real, n);
    attributes = ::GetFileAttributesW(target.path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  }
  // A folder is no settings file; a read-only file is meant to stay as it is.
  if (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) {
    ::SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  target.exists = true;
  target.attributes = attributes;
  return true;
}

// A new file beside the target, to go when it is closed; its C runtime descriptor, or -1.
int createTemporary(const std::wstring& folder, const std::wstring& name, std::wstring& tempPath) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = temporaryPathIn(folder, name);
    // Others may read it but not write it while it is open.
    const HANDLE file = ::CreateFileW(tempPath.c_str(), GENERIC_WRITE | DELETE, FILE_SHARE_READ,
                                      nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
      if (::GetLastError() == ERROR_FILE_EXISTS) continue;
      break;
    }
    if (!setDeleteOnClose(file, true)) {
      ::CloseHandle(file);
      ::DeleteFileW(tempPath.c_str());
      break;
    }
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), _O_WRONLY | _O_BINARY);
    if (fd >= 0) return fd;
    ::CloseHandle(file);
    break;
  }
  tempPath.clear();
  return -1;
}

bool writeAll(int fd, std::string_view bytes, const FileCalls& calls) {
  while (!bytes.empty()) {
    const std::size_t chunk = std::min<std::size_t>(bytes.size(), std::size_t{1} << 30);
    const auto n = calls.write ? calls.write(fd, bytes.data(), chunk)
                               : _write(fd, bytes.data(), static_cast<unsigned>(chunk));
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// The attributes a user gives a file (hidden, system, archive, not indexed) go over to the new
// one; its security settings are the folder's, as a new file's are.
bool takeAttributes(int fd, DWORD attributes) {
  constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                          FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
  FILE_BASIC_INFO info{};  // times of 0 stay as they are
  info.FileAttributes = (attributes & kKept) ? (attributes & kKept) : FILE_ATTRIBUTE_NORMAL;
  return ::SetFileInformationByHandle(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), FileBasicInfo,
                                      &info, sizeof info) != 0;
}

// Puts the new file in the old one's place in one step: a rename within the folder.
int putInPlace(const char* from, const char* to) {
  return ::MoveFileExW(wideFromUtf8(from).c_str(), wideFromUtf8(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : -1;
}

// The system's words for an error code, lower-case first, as the settings' messages have them.
std::string lowerReason(DWORD code) {
  std::string out = systemReason(code);
  if (!out.empty() && out[0] >= 'A' && out[0] <= 'Z')
    out[0] = static_cast<char>(out[0] - 'A' + 'a');
  return out;
}

// Closes the temporary file, or removes it when it was not put in place.
class Temporary {
 public:
  Temporary(int fd, std::wstring path) : fd_(fd), path_(std::move(path)) {}
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;
  // Leaves the last error as the failure that dropped the file set it.
  ~Temporary() {
    const DWORD failure = ::GetLastError();
    // While it is open it still goes on its own when closed.
    if (fd_ >= 0)
      _close(fd_);
    else if (!path_.empty())
      ::DeleteFileW(path_.c_str());
    ::SetLastError(failure);
  }
  int fd() const { return fd_; }
  const std::wstring& path() const { return path_; }
  // Keeps the file when it is closed, and closes it.
  bool keepAndClose() {
    const bool kept = setDeleteOnClose(reinterpret_cast<HANDLE>(_get_osfhandle(fd_)), false);
    const int fd = fd_;
    fd_ = -1;
    return _close(fd) == 0 && kept;
  }
  void done() { path_.clear(); }

 private:
  int fd_;
  std::wstring path_;
};

}  // namespace

// Windows has no files without a name, so createUnnamed has nothing to stand in for here.
bool replaceFile(const std::string& path, std::string_view bytes, const FileCalls& calls,
                 std::string* reason) {
  const auto failed = [reason](DWORD error) {
    if (reason) *reason = lowerReason(error);
    return false;
  };
  if (path.empty()) return failed(ERROR_INVALID_NAME);
  Target target;
  if (!findTarget(wideFromUtf8(path), target)) return failed(::GetLastError());

  const std::size_t separator = target.path.find_last_of(L"\\/");
  if (separator == std::wstring::npos) return failed(ERROR_INVALID_NAME);
  const std::wstring folder = target.path.substr(0, separator);
  const std::wstring name = target.path.substr(separator + 1);
  if (name.empty()) return failed(ERROR_INVALID_NAME);

  std::wstring tempPath;
  const int fd = createTemporary(folder, name, tempPath);
  if (fd < 0) return failed(::GetLastError());
  Temporary temp(fd, tempPath);

  if (target.exists && !takeAttributes(temp.fd(), target.attributes))
    return failed(::GetLastError());
  if (!writeAll(temp.fd(), bytes, calls)) return failed(::GetLastError());
  if ((calls.fsync ? calls.fsync(temp.fd()) : _commit(temp.fd())) != 0)
    return failed(::GetLastError());
  if (!temp.keepAndClose()) return failed(::GetLastError());
  const std::string from = utf8FromWide(temp.path());
  const std::string to = utf8FromWide(target.path);
  const int placed =
      calls.rename ? calls.rename(from.c_str(), to.c_str()) : putInPlace(from.c_str(), to.c_str());
  if (placed != 0) return failed(::GetLastError());
  temp.done();
  return true;
}

}  // namespace porttool::settings
