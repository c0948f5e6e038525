// The observable event stream of a simulated run: one JSON object per event, stamped with the
// frame's time and number, printed as JSON lines or as text for people.
#pragma once

#include <functional>
#include <mutex>
#include <ostream>
#include <string>

#include "platform/reflect.h"

namespace kv::sim {

class EventLog {
 public:
  enum class Format { Jsonl, Text };
  EventLog(std::ostream& out, Format format) : out_(out), format_(format) {}

  // Where the stamp comes from (the runtime's time and frame).
  void SetClock(std::function<double()> time, std::function<int64_t()> frame) {
    time_ = std::move(time);
    frame_ = std::move(frame);
  }
  // `fields` holds "event" and the event's own fields; callable from any thread.
  void Emit(const Json& fields);
  size_t count() const;

 private:
  std::string Text(double t, int64_t frame, const Json& fields) const;

  mutable std::mutex mutex_;
  std::ostream& out_;
  Format format_;
  std::function<double()> time_ = [] { return 0.0; };
  std::function<int64_t()> frame_ = [] { return int64_t{0}; };
  size_t count_ = 0;
};

}  // namespace kv::sim
