// What the connection says alike on every system.
#include "net/link.h"

namespace porttool::port::detail::net {

// Builds failure reasons from the address alone, with the host unbracketed, so an IPv6 one reads
// "::1 port 4000".
std::string noAnswerText(const RemoteAddress& address) {
  // The limit itself, not measured time: 5 gives "in 5 s".
  return "no answer from " + address.host + " port " + address.service + " in " +
         std::to_string(kConnectLimit.count()) + " s";
}

std::string refusedText(const RemoteAddress& address) {
  return "connection refused by " + address.host + " port " + address.service;
}

std::string unresolvedText(const RemoteAddress& address, const std::string& why) {
  // `why` is inserted unchanged.
  return "the name " + address.host + " does not resolve (" + why + ")";
}

}  // namespace porttool::port::detail::net
