#pragma once

// What both systems' ports keep alike, apart from the system's calls: the port's own input buffer
// and the modem lines as last given.
#include "port/port_stream.h"

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

namespace porttool::port::detail {

// The port's own input buffer [pos, end): what the system had waiting, served to later reads so
// that one-byte reads cost a copy rather than a system call. Only the reading thread fills and
// takes from it; any thread may purge it, and the reader drops it when it next looks.
class InputBuffer {
 public:
  // Whether it holds bytes no purge has come after.
  bool holds() const {
    return pos_ < end_ && purges_.load(std::memory_order_acquire) == purgesSeen_;
  }

  // How many bytes it holds that no purge has come after.
  std::size_t size() const { return holds() ? end_ - pos_ : 0; }

  void dropIfPurged() {
    if (const std::uint64_t p = purges_.load(std::memory_order_acquire); p != purgesSeen_) {
      purgesSeen_ = p;
      pos_ = end_ = 0;
    }
  }

  std::size_t take(unsigned char* out, std::size_t count) noexcept {
    const std::size_t n = std::min(count, end_ - pos_);
    if (n == 1) {
      *out = bytes_[pos_];
    } else if (n > 0) {
      std::memcpy(out, bytes_.data() + pos_, n);
    }
    pos_ += n;
    return n;
  }

  // Empties it for the system's read into room(); bytes read from here on postdate every purge
  // counted so far. filled(n) then says how many came.
  unsigned char* startRefill() {
    purgesSeen_ = purges_.load(std::memory_order_acquire);
    pos_ = end_ = 0;
    return bytes_.data();
  }
  std::size_t room() const { return bytes_.size(); }
  void filled(std::size_t count) { end_ = count; }

  // Any thread, after the system's own buffers are purged.
  void purge() { purges_.fetch_add(1, std::memory_order_release); }
  // How many purges there have been: a byte read apart from this buffer, by a request that began
  // when this was n, still counts only while it is n.
  std::uint64_t purges() const { return purges_.load(std::memory_order_acquire); }

 private:
  std::vector<unsigned char> bytes_ = std::vector<unsigned char>(PortStream::kInputBufferSize);
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::atomic<std::uint64_t> purges_{0};
  std::uint64_t purgesSeen_ = 0;
};

// The port's counters: the reading thread adds, any thread takes a snapshot.
class Counters {
 public:
  void read(std::uint64_t bytes) {
    systemReads_.fetch_add(1, std::memory_order_relaxed);
    bytesRead_.fetch_add(bytes, std::memory_order_relaxed);
  }
  void wokeUp() { wakeUps_.fetch_add(1, std::memory_order_relaxed); }
  // As Windows' ClearCommError reports them (CE_ flags), counted once per report.
  void lineErrors(std::uint32_t flags) {
    if (flags == 0) return;
    const auto add = [&](std::atomic<std::uint64_t>& n, std::uint32_t mask) {
      if (flags & mask) n.fetch_add(1, std::memory_order_relaxed);
    };
    add(overruns_, 0x0001u | 0x0002u);  // CE_RXOVER, CE_OVERRUN
    add(parityErrors_, 0x0004u);        // CE_RXPARITY
    add(framingErrors_, 0x0008u);       // CE_FRAME
    add(breaks_, 0x0010u);              // CE_BREAK
  }

  PortCounters snapshot() const {
    PortCounters c;
    c.systemReads = systemReads_.load(std::memory_order_relaxed);
    c.bytesRead = bytesRead_.load(std::memory_order_relaxed);
    c.wakeUps = wakeUps_.load(std::memory_order_relaxed);
    c.overruns = overruns_.load(std::memory_order_relaxed);
    c.framingErrors = framingErrors_.load(std::memory_order_relaxed);
    c.parityErrors = parityErrors_.load(std::memory_order_relaxed);
    c.breaks = breaks_.load(std::memory_order_relaxed);
    return c;
  }

 private:
  std::atomic<std::uint64_t> systemReads_{0}, bytesRead_{0}, wakeUps_{0}, overruns_{0},
      framingErrors_{0}, parityErrors_{0}, breaks_{0};
};

// The modem lines as last given, restored when the device is back, and how they are set (given
// at open, never changed). Under `lock`.
struct ModemLines {
  std::mutex lock;
  bool known = false;
  bool dtr = false;
  bool rts = false;
  ModemCalls calls;

  void remember(ModemCommand command) {
    known = true;
    switch (command) {
      case ModemCommand::SetDtr:
      case ModemCommand::ClrDtr:
        dtr = command == ModemCommand::SetDtr;
        break;
      case ModemCommand::SetRts:
      case ModemCommand::ClrRts:
        rts = command == ModemCommand::SetRts;
        break;
    }
  }

  // As ConfigurePort leaves them.
  void lowered() {
    known = true;
    dtr = rts = false;
  }

  // One command to the device through `calls`, the system's call when it has none.
  void issue(NativeHandle device, ModemCommand command) const {
    if (calls.set)
      calls.set(device, command);
    else
      systemModemCall(device, command);
  }

  // Both lines again, DTR first, through `issue(command)`; nothing when none was ever given.
  template <class Issue>
  void restore(Issue&& issue) const {
    if (!known) return;
    issue(dtr ? ModemCommand::SetDtr : ModemCommand::ClrDtr);
    issue(rts ? ModemCommand::SetRts : ModemCommand::ClrRts);
  }
};

}  // namespace porttool::port::detail
