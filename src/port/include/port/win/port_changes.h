#pragma once

// Serial ports that appear and go, as Windows tells of them: a hidden top-level window on a
// thread of its own gets the device-change broadcast that names a COM port (DBT_DEVTYP_PORT),
// and, registered for the COM port device interface, the interface's arrivals and removals.
// Each one sets an event; what changed is for the waiter to look up. A port whose driver tells
// nothing (Wine's pseudo-terminal ports, some virtual ports) sets nothing: waiters keep a slow
// look of their own.
#include <memory>

namespace porttool::port::win {

class PortChanges {
 public:
  // Listens from the moment it returns. Where no window can be made (a service without a
  // desktop), listening() is false and the event is never set.
  PortChanges();
  ~PortChanges();
  PortChanges(const PortChanges&) = delete;
  PortChanges& operator=(const PortChanges&) = delete;

  // An auto-reset event (a HANDLE), set for every change told: a wait on it takes it.
  void* event() const { return event_; }
  bool listening() const;

 private:
  struct Listener;
  void* event_ = nullptr;
  std::unique_ptr<Listener> listener_;
};

}  // namespace porttool::port::win
