#pragma once

// A port served over the network, as a ports-folder entry names it: rfc2217://HOST:PORT (Telnet
// Com Port Control) or tcp://HOST:PORT (a plain byte stream). HOST is a name, an IPv4 address or
// an IPv6 address in brackets.
#include <optional>
#include <string>
#include <string_view>

namespace porttool::port {

struct RemoteAddress {
  enum class Protocol { Rfc2217, Tcp };
  Protocol protocol = Protocol::Tcp;
  std::string host;     // without the brackets
  std::string service;  // the port number, as written
  std::string url;      // as written, for messages
};

// The address a URL names; nothing when the text is no such URL.
std::optional<RemoteAddress> parseRemoteAddress(std::string_view text);

// The address a ports-folder entry names: a symbolic link whose target is the URL, or a small
// regular file whose first line is (UTF-8, or UTF-16 after its byte order mark). Nothing for
// anything else (a device, a link to one).
std::optional<RemoteAddress> remoteEntry(const std::string& utf8Path);

// The ports file of the Windows build: one port a line, its name (letter case aside), blanks or
// "=", then the URL; blank lines and lines beginning with "#" say nothing. UTF-8, or UTF-16 after
// its byte order mark. The URL text of the line that names `portName`, the first if several do;
// nothing when none does.
std::optional<std::string> portsFileEntry(std::string_view fileBytes, std::string_view portName);

}  // namespace porttool::port
