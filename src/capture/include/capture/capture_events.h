#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace porttool::capture {

// What happens to the port, told by whoever sees it happen: the window when it opens the port
// and for its switches, the reading thread for a device that goes and comes back, the writer
// for sends. The recorder writes each down with its time; calls may come from any thread.
class CaptureEvents {
 public:
  virtual ~CaptureEvents() = default;
  virtual void portOpened(std::string_view name, std::string_view device, std::uint32_t speed,
                          std::string_view line) = 0;
  virtual void deviceGone() = 0;
  virtual void deviceBack() = 0;
  virtual void sent(std::string_view bytes) = 0;
  virtual void modemLine(std::string_view line, bool on) = 0;  // "dtr" or "rts"
  virtual void reception(bool on) = 0;
};

}  // namespace porttool::capture
