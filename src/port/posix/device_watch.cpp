#include "posix/device_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <filesystem>

namespace porttool::port::detail {

namespace {

namespace fs = std::filesystem;

// A path's folder, or the nearest ancestor of it that exists.
std::string existingFolderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  std::error_code ec;
  while (!folder.empty() && !fs::is_directory(folder, ec)) {
    const fs::path up = folder.parent_path();
    if (up == folder) break;
    folder = up;
  }
  return folder.empty() ? std::string("/") : folder.string();
}

// The folders along `path` and the links it leads through.
std::vector<std::string> foldersAlong(const std::string& path) {
  std::vector<std::string> folders;
  fs::path at = fs::path(path).lexically_normal();
  for (int hop = 0; hop < 16; ++hop) {
    if (at.is_relative()) at = fs::current_path() / at;
    const std::string folder = existingFolderOf(at);
    if (std::find(folders.begin(), folders.end(), folder) == folders.end())
      folders.push_back(folder);
    std::error_code ec;
    if (!fs::is_symlink(at, ec)) break;
    const fs::path target = fs::read_symlink(at, ec);
    if (ec) break;
    at = (target.is_absolute() ? target : at.parent_path() / target).lexically_normal();
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

}  // namespace

DeviceWatch::DeviceWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

DeviceWatch::~DeviceWatch() {
  if (fd_ >= 0) ::close(fd_);
}

void DeviceWatch::watchFor(const std::string& path) {
  if (fd_ < 0) return;
  std::vector<std::string> folders = foldersAlong(path);
  if (folders == folders_ && !stale_) return;
  stale_ = false;
  for (int w : watches_) ::inotify_rm_watch(fd_, w);
  watches_.clear();
  folders_ = std::move(folders);
  // Created, moved in (a link replaced with rename), attributes changed (permissions set).
  constexpr std::uint32_t kMask = IN_CREATE | IN_MOVED_TO | IN_ATTRIB | IN_ONLYDIR;
  for (const std::string& folder : folders_)
    if (const int w = ::inotify_add_watch(fd_, folder.c_str(), kMask); w >= 0)
      watches_.push_back(w);
}

void DeviceWatch::drain() {
  if (fd_ < 0) return;
  alignas(inotify_event) char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    for (ssize_t at = 0; at + static_cast<ssize_t>(sizeof(inotify_event)) <= n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buf + at);
      // A watched folder went away: the next watchFor sets the watches up afresh. (Removing a
      // watch of our own says IN_IGNORED too, but for a watch no longer in the list.)
      if ((event->mask & IN_IGNORED) &&
          std::find(watches_.begin(), watches_.end(), event->wd) != watches_.end())
        stale_ = true;
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
    }
  }
}

}  // namespace porttool::port::detail
