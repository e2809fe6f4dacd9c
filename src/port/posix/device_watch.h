#pragma once

#include <string>
#include <vector>

namespace porttool::port::detail {

// Where a device may appear: an inotify watch on the folders along a device path, so that a node
// that reappears, a link that is re-pointed and a node whose permissions are set (udev does that
// a moment after creating it) each wake the waiter. Without inotify only the waiter's own tick is
// left.
class DeviceWatch {
 public:
  DeviceWatch();
  ~DeviceWatch();
  DeviceWatch(const DeviceWatch&) = delete;
  DeviceWatch& operator=(const DeviceWatch&) = delete;

  // Watches the folder of `path` and of every link on the way from it (a folder that is not
  // there yet: its nearest existing ancestor, where it would be created).
  void watchFor(const std::string& path);

  // To poll for reading; -1 without inotify.
  int fd() const { return fd_; }

  // Reads the events that woke the waiter; they only say "look again".
  void drain();

 private:
  int fd_ = -1;
  std::vector<std::string> folders_;
  std::vector<int> watches_;
  bool stale_ = false;  // a watched folder went away
};

}  // namespace porttool::port::detail
