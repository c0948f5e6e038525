/*
 * Animates values over time by calling a setter with an eased number on each tick. The functions
 * in the tween namespace build setters and hand them to the single live engine, which registers
 * itself with the runtime as its tween ticker. Engine and handle share one State per tween, so a
 * handle can change or kill a tween already queued. Tweens end when finished, killed, or when
 * their target dies, and are swept out after each tick. The engine must exist before a tween
 * function is called.
 */
#include "platform/tween.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <numbers>

namespace kv {

// The killed and finished flags only mark a tween; Tick removes it from the list later. A handle
// may outlive that removal, since it keeps its own share of this state.
struct TweenHandle::State {
  const Object* target;
  LifeRef target_life;
  float from, to, duration, delay = 0, elapsed = 0;
  kv::Ease ease = kv::Ease::OutQuad;
  std::function<void(float)> apply;
  LifeRef done_owner;
  std::function<void()> done;
  bool killed = false;
  bool finished = false;
};

namespace {

TweenEngine* g_engine = nullptr;

// Four parabolas that meet at height 1. For t = 0.5 the second applies: 0.5 - 1.5 / 2.75 is about
// -0.045, whose square times 7.5625 is about 0.016, giving 0.766.
float OutBounce(float t) {
  constexpr float n = 7.5625f, d = 2.75f;
  if (t < 1 / d) return n * t * t;
  if (t < 2 / d) {
    t -= 1.5f / d;
    return n * t * t + 0.75f;
  }
  if (t < 2.5f / d) {
    t -= 2.25f / d;
    return n * t * t + 0.9375f;
  }
  t -= 2.625f / d;
  return n * t * t + 0.984375f;
}

}  // namespace

float Evaluate(kv::Ease ease, float t) {
  using std::numbers::pi_v;
  // Only the input is clamped. The Back and Elastic curves still return values outside 0 to 1, so
  // setters must accept overshoot.
  t = std::clamp(t, 0.f, 1.f);
  constexpr float c1 = 1.70158f, c2 = c1 * 1.525f, c3 = c1 + 1;
  switch (ease) {
    case Ease::Linear:
      return t;
    case Ease::InQuad:
      return t * t;
    case Ease::OutQuad:
      return 1 - (1 - t) * (1 - t);
    case Ease::InOutQuad:
      return t < 0.5f ? 2 * t * t : 1 - std::pow(-2 * t + 2, 2.f) / 2;
    case Ease::InCubic:
      return t * t * t;
    case Ease::OutCubic:
      return 1 - std::pow(1 - t, 3.f);
    case Ease::InOutCubic:
      return t < 0.5f ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3.f) / 2;
    case Ease::InSine:
      return 1 - std::cos(t * pi_v<float> / 2);
    case Ease::OutSine:
      return std::sin(t * pi_v<float> / 2);
    case Ease::InOutSine:
      return -(std::cos(pi_v<float> * t) - 1) / 2;
    case Ease::InExpo:
      // The power alone would give about 0.001 at t = 0, so the start is pinned to exactly 0.
      return t == 0 ? 0 : std::pow(2.f, 10 * t - 10);
    case Ease::OutExpo:
      return t == 1 ? 1 : 1 - std::pow(2.f, -10 * t);
    case Ease::InOutExpo:
      if (t == 0 || t == 1) return t;
      return t < 0.5f ? std::pow(2.f, 20 * t - 10) / 2 : (2 - std::pow(2.f, -20 * t + 10)) / 2;
    case Ease::InBack:
      return c3 * t * t * t - c1 * t * t;
    case Ease::OutBack:
      return 1 + c3 * std::pow(t - 1, 3.f) + c1 * std::pow(t - 1, 2.f);
    case Ease::InOutBack:
      return t < 0.5f ? (std::pow(2 * t, 2.f) * ((c2 + 1) * 2 * t - c2)) / 2
                      : (std::pow(2 * t - 2, 2.f) * ((c2 + 1) * (t * 2 - 2) + c2) + 2) / 2;
    case Ease::InBounce:
      return 1 - OutBounce(1 - t);
    case Ease::OutBounce:
      return OutBounce(t);
    case Ease::InOutBounce:
      return t < 0.5f ? (1 - OutBounce(1 - 2 * t)) / 2 : (1 + OutBounce(2 * t - 1)) / 2;
    case Ease::OutElastic: {
      if (t == 0 || t == 1) return t;
      constexpr float c4 = (2 * pi_v<float>) / 3;
      return std::pow(2.f, -10 * t) * std::sin((t * 10 - 0.75f) * c4) + 1;
    }
  }
  return t;
}

TweenHandle& TweenHandle::Ease(kv::Ease ease) {
  if (state_) state_->ease = ease;
  return *this;
}
TweenHandle& TweenHandle::Delay(float seconds) {
  if (state_) state_->delay = seconds;
  return *this;
}
// With a null owner the callback runs regardless; with an owner it is skipped if that owner has
// died by completion.
TweenHandle& TweenHandle::OnComplete(const LifeOwner* owner, std::function<void()> done) {
  if (state_) {
    state_->done_owner = owner ? owner->life() : nullptr;
    state_->done = std::move(done);
  }
  return *this;
}
void TweenHandle::Kill() {
  // The value stays wherever the last tick left it, and the completion callback does not run.
  if (state_) state_->killed = true;
}
bool TweenHandle::running() const {
  return state_ && !state_->killed && !state_->finished;
}

TweenEngine::TweenEngine(Runtime& runtime) : runtime_(runtime) {
  assert(!g_engine);
  g_engine = this;
  runtime_.SetTweenTicker(this);
}

TweenEngine::~TweenEngine() {
  runtime_.SetTweenTicker(nullptr);
  g_engine = nullptr;
}

// Nothing is applied here; the first call to apply comes from a later Tick.
TweenHandle TweenEngine::Add(Object& target, float from, float to, float duration,
                             std::function<void(float)> apply) {
  auto s = std::make_shared<TweenHandle::State>();
  s->target = &target;
  s->target_life = target.life();
  s->from = from;
  s->to = to;
  s->duration = duration;
  s->apply = std::move(apply);
  tweens_.push_back(s);
  return TweenHandle(s);
}

void TweenEngine::KillAll(const Object& target) {
  for (auto& t : tweens_) {
    if (t->target == &target) t->killed = true;
  }
}

size_t TweenEngine::running() const {
  return std::count_if(tweens_.begin(), tweens_.end(),
                       [](const auto& t) { return !t->killed && !t->finished && t->target_life->alive; });
}

void TweenEngine::Tick(double, double delta) {
  // Completions may start new tweens; those begin on the next tick.
  const size_t count = tweens_.size();
  for (size_t i = 0; i < count; ++i) {
    // Holds a copy of the shared pointer, because apply or done may add a tween and make the
    // vector reallocate.
    auto s = tweens_[i];
    if (s->killed || s->finished || !s->target_life->alive) continue;
    float step = static_cast<float>(delta);
    if (s->delay > 0) {
      s->delay -= step;
      if (s->delay > 0) continue;
      // Time left over from the delay goes into the animation: a delay of 0.1 and a step of 0.25
      // leave 0.15 to play.
      step = -s->delay;
      s->delay = 0;
    }
    s->elapsed += step;
    // A zero or negative duration counts as complete at once, which also avoids dividing by zero.
    const float t = s->duration <= 0 ? 1.f : std::min(1.f, s->elapsed / s->duration);
    // The last step lands exactly on the end value, whatever the curve.
    s->apply(t >= 1 ? s->to : s->from + (s->to - s->from) * Evaluate(s->ease, t));
    if (t >= 1) {
      // Set before the callback, so running() is already false inside it.
      s->finished = true;
      if (s->done && (!s->done_owner || s->done_owner->alive)) s->done();
    }
  }
  // Erasing waits until the loop is over, keeping its indices valid.
  std::erase_if(tweens_, [](const auto& t) { return t->killed || t->finished || !t->target_life->alive; });
}

namespace tween {

static TweenEngine& engine() {
  assert(g_engine && "no tween engine");
  return *g_engine;
}

TweenHandle Alpha(FadeGroup& group, float to, float duration) {
  FadeGroup* g = &group;
  Weak<FadeGroup> weak(g);
  // The engine watches the life of the object, not of the component, so the setter checks for
  // itself that the group still exists.
  return engine().Add(group.object(), group.alpha, to, duration, [weak](float v) {
    if (auto* fg = weak.get()) fg->alpha = v;
  });
}

TweenHandle Fill(Image& image, float to, float duration) {
  Weak<Image> weak(&image);
  return engine().Add(image.object(), image.fill_amount, to, duration, [weak](float v) {
    if (auto* im = weak.get()) im->fill_amount = v;
  });
}

TweenHandle LocalMove(Object& object, Axis axis, float to, float duration) {
  Object* o = &object;
  float* field = axis == Axis::X   ? &o->transform().position.x
                 : axis == Axis::Y ? &o->transform().position.y
                                   : &o->transform().position.z;
  // The raw pointer relies on Tick checking the object's life before each apply.
  return engine().Add(object, *field, to, duration, [field](float v) { *field = v; });
}

namespace {
// Runs one progress number from 0 to 1 for all three axes. The start is copied now, so changes
// made to the field during a delay do not move it.
TweenHandle VecTween(Object& object, Vec3& field, Vec3 to, float duration) {
  Vec3 from = field;
  Vec3* f = &field;
  return engine().Add(object, 0.f, 1.f, duration, [f, from, to](float k) {
    // from + (to - from) * 1 can miss `to` by a rounding step; the end is the target itself.
    if (k == 1.f) {
      *f = to;
      return;
    }
    *f = {from.x + (to.x - from.x) * k, from.y + (to.y - from.y) * k, from.z + (to.z - from.z) * k};
  });
}
}  // namespace

TweenHandle LocalMove(Object& object, Vec3 to, float duration) {
  return VecTween(object, object.transform().position, to, duration);
}
TweenHandle Scale(Object& object, Vec3 to, float duration) {
  return VecTween(object, object.transform().scale, to, duration);
}
TweenHandle Rotate(Object& object, Vec3 to, float duration) {
  return VecTween(object, object.transform().rotation, to, duration);
}
// The target supplies only the lifetime and the key for Kill; apply decides what changes.
TweenHandle Value(Object& target, float from, float to, float duration, std::function<void(float)> apply) {
  return engine().Add(target, from, to, duration, std::move(apply));
}
// Also stops fades and fills on the object's components, as those are queued under the same
// object.
void Kill(Object& object) {
  engine().KillAll(object);
}
size_t Running() {
  return engine().running();
}

}  // namespace tween
}  // namespace kv
