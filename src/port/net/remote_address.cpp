#include "port/remote_address.h"

#include <filesystem>
#include <fstream>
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
    if (host.find(':') != std::string_view::npos) return std::nullopt;
  }
  if (host.empty() || !allDigits(service) || service.size() > 5) return std::nullopt;
  const unsigned long number = std::stoul(std::string(service));
  if (number == 0 || number > 65535) return std::nullopt;
  for (const char c : host)
    if (c == '/' || c == ' ' || c == '@' || c == '[' || c == ']') return std::nullopt;
  a.host = std::string(host);
  a.service = std::string(service);
  a.url = std::string(text);
  return a;
}

std::optional<RemoteAddress> remoteEntry(const std::string& path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(path, ec);
  if (ec) return std::nullopt;
  if (fs::is_symlink(st)) {
    const fs::path target = fs::read_symlink(path, ec);
    if (ec) return std::nullopt;
    return parseRemoteAddress(target.string());
  }
  if (!fs::is_regular_file(st)) return std::nullopt;
  if (fs::file_size(path, ec) > kLargestEntryFile || ec) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  return parseRemoteAddress(line);
}

}  // namespace porttool::port
