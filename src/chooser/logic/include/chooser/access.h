#pragma once

#include <string>

namespace porttool::chooser {

// What decides whether this user may open a device, and how to put it right.
struct AccessFacts {
  bool allowed = true;           // read and write access now
  std::string device;            // the device node, for the message
  std::string group;             // the node's group, empty when unknown
  bool groupMayUse = false;      // the group may read and write it
  std::string user;              // this user's login name
  bool inGroupNow = false;       // this session holds the group
  bool inGroupDatabase = false;  // the user database puts the user in it
};

// Empty when the device may be opened; otherwise, in plain words, why not and how to fix it.
std::string accessAdvice(const AccessFacts& facts);

// The facts for this process and a device path (links followed).
AccessFacts accessFacts(const std::string& device);

}  // namespace porttool::chooser
