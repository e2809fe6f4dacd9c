#pragma once

// A call handed from one thread to another through a queue the thread sanitizer cannot see into.
// Qt's event queue is one: a call posted with Qt::QueuedConnection does run after everything its
// poster did before posting, but Qt orders that with its own futex-based lock and reference
// counts, which the sanitizer does not know. Without help it takes the posted call's own memory,
// and whatever the poster wrote before, for a race with the thread that runs it.
//
// postable(f) wraps f so that the order Qt gives becomes visible, on the wrapper's own address:
// - each move publishes what its thread has done; the last one is into the queued call's storage,
//   before the post;
// - the call takes that in before it reads anything, and publishes what it did once it returns;
// - the destruction takes in first: the call may be destroyed unrun (its receiver went first), or
//   by the poster, when Qt lets go of the call there after it ran.
// What the poster writes after posting is not ordered, and the sanitizer still reports it. Other
// builds compile this to a plain wrapper.

#include <type_traits>
#include <utility>

#if defined(__SANITIZE_THREAD__)
#define PORTTOOL_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define PORTTOOL_THREAD_SANITIZER 1
#endif
#endif

#ifdef PORTTOOL_THREAD_SANITIZER
#include <sanitizer/tsan_interface.h>
#endif

namespace porttool::base {

template <typename F>
class Postable {
 public:
  explicit Postable(F f) : f_(std::move(f)) {}
  Postable(Postable&& other) noexcept(std::is_nothrow_move_constructible_v<F>)
      : f_(std::move(other.f_)) {
    publish();
  }
  Postable(const Postable&) = delete;
  Postable& operator=(const Postable&) = delete;
  Postable& operator=(Postable&&) = delete;
  // Unconditionally: whether this is the posted copy can't be read before taking in.
  ~Postable() { takeIn(); }

  decltype(auto) operator()() {
    takeIn();
    struct Done {
      Postable* self;
      ~Done() { self->publish(); }
    } done{this};
    return f_();
  }

 private:
  void publish() {
#ifdef PORTTOOL_THREAD_SANITIZER
    __tsan_release(this);
#endif
  }
  void takeIn() {
#ifdef PORTTOOL_THREAD_SANITIZER
    __tsan_acquire(this);
#endif
  }

  F f_;
};

// QMetaObject::invokeMethod(receiver, postable([..] {..}), Qt::QueuedConnection) from a thread
// that is not the receiver's.
template <typename F>
Postable<std::decay_t<F>> postable(F&& f) {
  return Postable<std::decay_t<F>>(std::forward<F>(f));
}

}  // namespace porttool::base
