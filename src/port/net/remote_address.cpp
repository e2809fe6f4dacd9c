/*
 * Turns text into the address of a remote port, and finds such text in a symbolic link, a small
 * file or a table of named ports. parseRemoteAddress alone decides what is a valid URL;
 * remoteEntry passes it a link's target or a file's first line. portsFileEntry only picks the text
 * beside a name and returns it unparsed, so its caller has to check it. Both file readers go
 * through fileText first, so the later steps see plain bytes whichever byte order mark the file
 * began with. Text that doesn't fit gives an empty optional, without a reason.
 */
#include "port/remote_address.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace porttool::port {

namespace {

// A file larger than this is no URL someone wrote by hand; it is not read.
constexpr std::uintmax_t kLargestEntryFile = 4096;

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (const char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A file's bytes as text. Windows editors may begin it with a byte order mark: UTF-8's, or
// UTF-16's (PowerShell's ">" writes UTF-16 little-endian), whose URL characters are the low bytes.
std::string fileText(std::string_view bytes) {
  std::string text;
  if (bytes.starts_with("\xFF\xFE")) {
    // Takes two bytes at a time, low byte first: 74 00 63 00 becomes "tc". A unit whose high byte
    // is not 0 becomes '?', and an odd last byte is dropped.
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      text += bytes[i + 1] == 0 ? bytes[i] : '?';
    return text;
  }
  if (bytes.starts_with("\xEF\xBB\xBF")) bytes.remove_prefix(3);
  return std::string(bytes);
}

bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Ignores case for ASCII letters only, whatever the locale.
bool sameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (upper(a[i]) != upper(b[i])) return false;
  return true;
}

}  // namespace

std::optional<RemoteAddress> parseRemoteAddress(std::string_view text) {
  // Trailing white space (a line end, a stray blank) is no part of it.
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '\t'))
    text.remove_suffix(1);
  RemoteAddress a;
  std::string_view rest;
  if (text.substr(0, 10) == "rfc2217://") {
    a.protocol = RemoteAddress::Protocol::Rfc2217;
    rest = text.substr(10);
  } else if (text.substr(0, 6) == "tcp://") {
    a.protocol = RemoteAddress::Protocol::Tcp;
    rest = text.substr(6);
  } else {
    return std::nullopt;
  }
  // A trailing slash is what a pasted URL often has.
  if (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
  std::string_view host;
  std::string_view service;
  if (!rest.empty() && rest.front() == '[') {
    // An IPv6 address needs brackets: "[::1]:4000" has its ']' at 4, giving host "::1" and service
    // "4000".
    const std::size_t close = rest.find(']');
    if (close == std::string_view::npos || close + 1 >= rest.size() || rest[close + 1] != ':')
      return std::nullopt;
    host = rest.substr(1, close - 1);
    service = rest.substr(close + 2);
    if (host.find(':') == std::string_view::npos) return std::nullopt;
  } else {
    const std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = rest.substr(0, colon);
    service = rest.substr(colon + 1);
    // Without brackets, "::1:4000" would leave it unclear where the address ends, so a second
    // colon is refused.
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  // At most five digits, so the stoul below can neither overflow nor throw.
  if (host.empty() || !allDigits(service) || service.size() > 5) return std::nullopt;
  const unsigned long number = std::stoul(std::string(service));
  if (number == 0 || number > 65535) return std::nullopt;
  // Refuses what belongs to a longer URL, such as a path or a user name before '@'.
  for (const char c : host)
    if (c == '/' || c == ' ' || c == '@' || c == '[' || c == ']') return std::nullopt;
  a.host = std::string(host);
  a.service = std::string(service);
  // Keeps the text as given apart from trailing white space, so a final slash stays in it.
  a.url = std::string(text);
  return a;
}

std::optional<RemoteAddress> remoteEntry(const std::string& utf8Path) {
  namespace fs = std::filesystem;
  // The program's paths are UTF-8 on every system; Windows' narrow calls would take them in the
  // ANSI code page.
  const fs::path path(std::u8string(utf8Path.begin(), utf8Path.end()));
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  if (fs::is_symlink(st)) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    const std::u8string text = target.u8string();
    return parseRemoteAddress(std::string(text.begin(), text.end()));
  }
  // Devices, pipes and directories are turned away before anything is opened.
  if (!fs::is_regular_file(st)) return std::nullopt;
  if (fs::file_size(path, ec) > kLargestEntryFile || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string text = fileText(bytes);
  // Only the first line counts; without a line end, find gives npos and the whole text is taken.
  // The parser trims a '\r' left over.
  return parseRemoteAddress(text.substr(0, text.find('\n')));
}

std::optional<std::string> portsFileEntry(std::string_view fileBytes, std::string_view portName) {
  const std::string text = fileText(fileBytes);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    while (!line.empty() && isBlank(line.front())) line.remove_prefix(1);
    if (line.empty() || line.front() == '#') continue;
    std::size_t cut = 0;
    while (cut < line.size() && !isBlank(line[cut]) && line[cut] != '=') ++cut;
    if (!sameName(line.substr(0, cut), portName)) continue;
    line.remove_prefix(cut);
    while (!line.empty() && (isBlank(line.front()) || line.front() == '=')) line.remove_prefix(1);
    while (!line.empty() && isBlank(line.back())) line.remove_suffix(1);
    return std::string(line);
  }
  return std::nullopt;
}

}  // namespace porttool::port
