#include "port/port_writer.h"

#include "port/port_stream.h"

#include <system_error>
#include <utility>

namespace porttool::port {

PortWriter::PortWriter(PortStream& port) : port_(port) {
  try {
    thread_ = std::thread(&PortWriter::run, this);
  } catch (const std::system_error&) {
    // No thread: send() writes at once, on the caller's thread.
  }
}

PortWriter::~PortWriter() {
  stop();
}

void PortWriter::send(std::string part) {
  if (part.empty() || !port_.present()) return;
  if (!thread_.joinable()) {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    const std::size_t n = port_.Write(part.data(), part.size());
    if (n > 0 && written_) written_(std::string_view(part).substr(0, n));
    return;
  }
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queuedBytes_ += part.size();
    queue_.push_back(std::move(part));
  }
  work_.notify_one();
}

void PortWriter::setWritten(Written written) {
  std::lock_guard lock(mutex_);
  written_ = std::move(written);
}

// A part under way counts in full until its Write returns: 100 bytes queued behind a 40-byte part
// give 140.
std::size_t PortWriter::pending() const {
  std::lock_guard lock(mutex_);
  return queuedBytes_ + inFlight_;
}

// The caller holds mutex_.
void PortWriter::dropQueued() {
  queue_.clear();
  queuedBytes_ = 0;
}

std::size_t PortWriter::stop() {
  std::size_t dropped = 0;
  bool writing = false;
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return 0;
    stopping_ = true;
    dropped = queuedBytes_;
    dropQueued();
    // Set before the worker unlocks to write, so a part taken but not yet in Write is cancelled
    // too.
    writing = inFlight_ > 0;
  }
  work_.notify_one();
  if (writing) port_.cancelWrites();
  if (thread_.joinable()) thread_.join();
  // Read after the join, once the worker has set it: 30 of 100 bytes written adds 70.
  dropped += cutShort_;
  if (dropped > 0) port_.purgeOutput();
  return dropped;
}

void PortWriter::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    std::string part = std::move(queue_.front());
    queue_.pop_front();
    queuedBytes_ -= part.size();
    inFlight_ = part.size();
    const Written told = written_;
    lock.unlock();

    const std::size_t written = port_.Write(part.data(), part.size());
    if (written > 0 && told) told(std::string_view(part).substr(0, written));

    lock.lock();
    inFlight_ = 0;
    if (stopping_) {
      cutShort_ = part.size() - written;
      return;
    }
    // The device went: what waited for it goes with it, as a send made now would.
    if (written < part.size() && !port_.present()) dropQueued();
  }
}

}  // namespace porttool::port
