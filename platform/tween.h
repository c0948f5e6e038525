// Tweens: a value moved from its current state to a target over a fixed duration with an easing
// curve, then an optional completion callback. A tween dies with the object it moves.
//
//   kv::tween::Alpha(*fadeGroup, 0.f, 0.4f).OnComplete(this, [this] { OnFadedOut(); });
//   kv::tween::Scale(obj, {1, 1, 1}, 0.5f).Ease(kv::Ease::OutBounce);
//   kv::tween::Kill(obj);
#pragma once

#include <functional>
#include <memory>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv {

enum class Ease {
  Linear,
  InQuad,
  OutQuad,
  InOutQuad,
  InCubic,
  OutCubic,
  InOutCubic,
  InSine,
  OutSine,
  InOutSine,
  InExpo,
  OutExpo,
  InOutExpo,
  InBack,
  OutBack,
  InOutBack,
  InBounce,
  OutBounce,
  InOutBounce,
  OutElastic,
};
float Evaluate(Ease ease, float t);  // t in [0, 1]

class TweenEngine;

// A handle to a running tween; setters chain.
class TweenHandle {
 public:
  TweenHandle() = default;
  TweenHandle& Ease(kv::Ease ease);
  TweenHandle& Delay(float seconds);
  // Called once at the end, unless the tween was killed or `owner` has died.
  TweenHandle& OnComplete(const LifeOwner* owner, std::function<void()> done);
  void Kill();
  bool running() const;

 private:
  friend class TweenEngine;
  struct State;
  explicit TweenHandle(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

namespace tween {
TweenHandle Alpha(FadeGroup& group, float to, float duration);
TweenHandle Fill(Image& image, float to, float duration);
enum class Axis { X, Y, Z };
TweenHandle LocalMove(Object& object, Axis axis, float to, float duration);
TweenHandle LocalMove(Object& object, Vec3 to, float duration);
TweenHandle Scale(Object& object, Vec3 to, float duration);
TweenHandle Rotate(Object& object, Vec3 to_euler_degrees, float duration);
// A custom value driven from `from` to `to`, tied to `target`'s life.
TweenHandle Value(Object& target, float from, float to, float duration, std::function<void(float)> apply);
// Kills every tween of the object (their completions do not run).
void Kill(Object& object);
size_t Running();
}  // namespace tween

// The per-runtime engine; the app creates one beside the runtime.
class TweenEngine final : public Runtime::Ticker {
 public:
  explicit TweenEngine(Runtime& runtime);
  ~TweenEngine() override;
  void Tick(double time, double delta) override;

  TweenHandle Add(Object& target, float from, float to, float duration, std::function<void(float)> apply);
  void KillAll(const Object& target);
  size_t running() const;

 private:
  Runtime& runtime_;
  std::vector<std::shared_ptr<TweenHandle::State>> tweens_;
};

}  // namespace kv
