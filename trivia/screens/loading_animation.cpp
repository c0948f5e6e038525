#include "trivia/screens/loading_animation.h"

#include "platform/tween.h"

namespace kv::trivia {
namespace {
// A wait due at a whole number of frames may land a rounding step short of that frame's time.
constexpr double kSlack = 1e-6;
}  // namespace

void LoadingAnimation::Start() {
  StartRoutine(HopSequence());
  Invoke("StopAnimation", kStopAfterSeconds);
}

void LoadingAnimation::StopAnimation() {
  StopAllRoutines();
}

void LoadingAnimation::Hop(size_t lowered, size_t raised) {
  if (lowered < dot.size() && dot[lowered]) {
    tween::LocalMove(*dot[lowered], tween::Axis::Y, 0.f, kHopSeconds).Ease(Ease::OutBounce);
  }
  if (raised < dot.size() && dot[raised]) {
    tween::LocalMove(*dot[raised], tween::Axis::Y, kRaisedHeight, kHopSeconds).Ease(Ease::OutBounce);
  }
}

Routine LoadingAnimation::HopSequence() {
  // Steps are timed from the start, not from each resume, so the period does not drift by frames.
  const double start = runtime().time();
  static constexpr size_t kSteps[3][2] = {{2, 0}, {0, 1}, {1, 2}};  // {lowered, raised}
  for (uint64_t n = 0;; ++n) {
    Hop(kSteps[n % 3][0], kSteps[n % 3][1]);
    co_await Seconds(start + static_cast<double>(n + 1) * kStepSeconds - runtime().time() - kSlack);
  }
}

}  // namespace kv::trivia
