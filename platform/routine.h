// Routines: coroutines owned by the component that started them, resumed by the runtime after a
// delay, on the next frame, after rendering or when a request has finished.
//
//   kv::Routine Blink() {
//     co_await kv::Seconds(0.5);             // resumes on the main thread, on a later frame
//     co_await kv::Finished(request);        // once the request has finished
//   }
//   StartRoutine(Blink());                   // from the component's own code
#pragma once

#include <coroutine>
#include <cstdint>
#include <exception>
#include <memory>
#include <utility>

namespace kv {

class HttpOperation;

// A coroutine owned by the component that started it. Destroying it destroys its frame.
class Routine {
 public:
  struct promise_type;
  using Handle = std::coroutine_handle<promise_type>;

  Routine() = default;
  explicit Routine(Handle h) : handle_(h) {}
  Routine(Routine&& o) noexcept : handle_(std::exchange(o.handle_, {})) {}
  Routine& operator=(Routine&& o) noexcept {
    if (this != &o) {
      Reset();
      handle_ = std::exchange(o.handle_, {});
    }
    return *this;
  }
  ~Routine() { Reset(); }
  Handle release() { return std::exchange(handle_, {}); }

 private:
  void Reset() {
    if (handle_) handle_.destroy();
    handle_ = {};
  }
  Handle handle_;
};

// What a suspended routine waits for. The runtime checks it in the routine phase of each frame.
struct RoutineWait {
  enum class Kind { None, Seconds, NextFrame, EndOfFrame, Request };
  Kind kind = Kind::None;
  double until = 0;         // Seconds: virtual time to resume at
  int64_t after_frame = 0;  // NextFrame / EndOfFrame: the frame it was set in
  std::shared_ptr<HttpOperation> request;
};

struct Routine::promise_type {
  RoutineWait wait;
  Routine get_return_object() { return Routine(Handle::from_promise(*this)); }
  std::suspend_always initial_suspend() noexcept { return {}; }
  std::suspend_always final_suspend() noexcept { return {}; }
  void return_void() {}
  void unhandled_exception() { std::terminate(); }
};

namespace detail {
struct WaitAwaiter {
  RoutineWait wait;
  bool await_ready() const noexcept { return false; }
  void await_suspend(Routine::Handle h) noexcept { h.promise().wait = std::move(wait); }
  void await_resume() const noexcept {}
};
}  // namespace detail

// Resumes in the first frame whose time is at least now + seconds.
detail::WaitAwaiter Seconds(double seconds);
// Resumes in the next frame's routine phase.
detail::WaitAwaiter NextFrame();
// Resumes after this frame has been rendered.
detail::WaitAwaiter EndOfFrame();
// Resumes in the routine phase of the first frame in which the request has finished, and never in
// the frame that started the wait.
detail::WaitAwaiter Finished(std::shared_ptr<HttpOperation> request);

}  // namespace kv
