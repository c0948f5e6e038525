/*
 * Runs an endless move, grow, move back and shrink cycle on its own object. Start records the
 * resting x before it launches the routine, because Loop returns to that x.
 */
#include "trivia/screens/swipe_animation.h"

#include "platform/tween.h"

namespace kv::trivia {
namespace {
constexpr double kSlack = 1e-6;  // see LoadingAnimation: waits are timed from the start
constexpr float kMoveOutSeconds = 1.f;
constexpr float kGrowSeconds = 0.25f;
constexpr float kMoveBackSeconds = 0.5f;
constexpr float kShrinkSeconds = 0.25f;
}  // namespace

void SwipeAnimation::Start() {
  originPosition = object().transform().position.x;
  StartRoutine(Loop());
}

Routine SwipeAnimation::Loop() {
  double due = runtime().time();
  // Adds each wait to an ideal end time and sleeps only for the remainder, so late frames don't
  // add up: if the 1 s step resumes at 1.01 s, the next wait is 0.24 s, not 0.25 s.
  auto wait_for = [&](float seconds) {
    due += seconds;
    return Seconds(due - runtime().time() - kSlack);
  };
  for (;;) {
    tween::LocalMove(object(), tween::Axis::X, kSwipeX, kMoveOutSeconds);
    co_await wait_for(kMoveOutSeconds);
    // Read anew in each cycle: an object authored at scale 2 first grows to 2.2, then to 1.1 in
    // later cycles.
    const Vec3 s = object().transform().scale;
    tween::Scale(object(), {s.x * kPulse, s.y * kPulse, s.z * kPulse}, kGrowSeconds);
    co_await wait_for(kGrowSeconds);
    tween::LocalMove(object(), tween::Axis::X, originPosition, kMoveBackSeconds);
    co_await wait_for(kMoveBackSeconds);
    // Back to 1, not to the starting scale.
    tween::Scale(object(), {1, 1, 1}, kShrinkSeconds);
    co_await wait_for(kShrinkSeconds);
  }
}

}  // namespace kv::trivia
