#include "app/executable_path.h"

#include <unistd.h>

#include <vector>

namespace porttool::app {

std::string executablePath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) return {};
    if (static_cast<std::size_t>(length) < buffer.size())
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    // The link may have been cut to fit: try again with room to spare.
    if (buffer.size() >= (1u << 20)) return {};
    buffer.resize(buffer.size() * 4);
  }
}

}  // namespace porttool::app
