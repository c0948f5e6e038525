/*
 * Runs tweens on one object's fade, fill and transform in a booted scene and checks where they
 * land, when they complete and what ends them early. The end cases share one test body, each
 * bringing a function that starts its tween and one that reads the result. Other tests kill a
 * tween, delay it or destroy an object it depends on, then step beyond its planned end.
 */
#include <algorithm>

#include "tests/platform/runtime/fixture.h"

namespace kv::test {
namespace {

class TweenTest : public RuntimeFixture {
 protected:
  void SetUp() override {
    RuntimeFixture::SetUp();
    Boot([&](Scene& s) {
      obj = &s.CreateObject("W");
      group = &obj->Add<FadeGroup>();
      image = &obj->Add<Image>();
      owner = &obj->Add<Probe>();
      other = &AddProbe(s, "Other");
    });
    // Start values chosen so that from + (to - from) * 1 is not the target in float arithmetic.
    group->alpha = 12.9f;
    image->fill_amount = 12.9f;
    obj->transform().position = {12.9f, -2.2f, 1.3f};
    obj->transform().scale = {12.9f, -2.2f, 1.3f};
    obj->transform().rotation = {12.9f, -2.2f, 1.3f};
  }

 public:
  // Public because the functions in EndCase are not members and reach these through a TweenTest
  // reference.
  Object* obj = nullptr;
  FadeGroup* group = nullptr;
  Image* image = nullptr;
  Probe* owner = nullptr;
  Probe* other = nullptr;  // on an object of its own
};

struct EndCase {
  const char* name;
  std::function<TweenHandle(TweenTest&)> start;
  // For a transform this returns all three components, so moving one axis also proves that the
  // other two kept their start values.
  std::function<std::vector<float>(TweenTest&)> read;
  std::vector<float> expected;
};
// GoogleTest finds this by argument-dependent lookup, so it must stay in EndCase's namespace.
void PrintTo(const EndCase& c, std::ostream* os) {
  *os << c.name;
}

// Three different values, so a component written to the wrong axis shows.
constexpr Vec3 kTo{0.1f, 0.7f, 0.35f};
std::vector<float> Floats(const Vec3& v) {
  return {v.x, v.y, v.z};
}

class TweenEndTest : public TweenTest, public ::testing::WithParamInterface<EndCase> {};

TEST_P(TweenEndTest, LandsExactlyOnTheTargetAndCompletesOnce) {
  const EndCase& c = GetParam();
  int completions = 0;
  TweenHandle h = c.start(*this).Ease(Ease::OutBounce).OnComplete(owner, [&] { ++completions; });
  StepThrough(60);
  // Compared without tolerance: a result one rounding step away from the target fails.
  EXPECT_EQ(c.read(*this), c.expected) << c.name;
  EXPECT_EQ(completions, 1);
  EXPECT_FALSE(h.running());
  EXPECT_EQ(tween::Running(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, TweenEndTest,
    ::testing::Values(
        EndCase{"alpha",
                [](TweenTest& t) { return tween::Alpha(*t.group, 0.1f, 0.3f); },
                [](TweenTest& t) { return std::vector<float>{t.group->alpha}; },
                {0.1f}},
        EndCase{"fill",
                [](TweenTest& t) { return tween::Fill(*t.image, 0.1f, 0.3f); },
                [](TweenTest& t) { return std::vector<float>{t.image->fill_amount}; },
                {0.1f}},
        EndCase{"move x",
                [](TweenTest& t) { return tween::LocalMove(*t.obj, tween::Axis::X, 0.1f, 0.3f); },
                [](TweenTest& t) { return Floats(t.obj->transform().position); },
                {0.1f, -2.2f, 1.3f}},
        EndCase{"move y",
                [](TweenTest& t) { return tween::LocalMove(*t.obj, tween::Axis::Y, 0.7f, 0.3f); },
                [](TweenTest& t) { return Floats(t.obj->transform().position); },
                {12.9f, 0.7f, 1.3f}},
        EndCase{"move z",
                [](TweenTest& t) { return tween::LocalMove(*t.obj, tween::Axis::Z, 0.35f, 0.3f); },
                [](TweenTest& t) { return Floats(t.obj->transform().position); },
                {12.9f, -2.2f, 0.35f}},
        EndCase{"move", [](TweenTest& t) { return tween::LocalMove(*t.obj, kTo, 0.3f); },
                [](TweenTest& t) { return Floats(t.obj->transform().position); }, Floats(kTo)},
        EndCase{"scale", [](TweenTest& t) { return tween::Scale(*t.obj, kTo, 0.3f); },
                [](TweenTest& t) { return Floats(t.obj->transform().scale); }, Floats(kTo)},
        EndCase{"rotation", [](TweenTest& t) { return tween::Rotate(*t.obj, kTo, 0.3f); },
                [](TweenTest& t) { return Floats(t.obj->transform().rotation); }, Floats(kTo)}),
    [](const auto& info) {
      std::string n = info.param.name;
      // Test names can't hold spaces, so "move x" becomes "move_x".
      std::replace(n.begin(), n.end(), ' ', '_');
      return n;
    });

TEST_F(TweenTest, KilledWithItsObjectWithoutCompletion) {
  int completions = 0;
  // With no owner given, a dead owner can't be what silences these callbacks; destroying the
  // target has to.
  tween::Alpha(*group, 0.f, 1.f).OnComplete(nullptr, [&] { ++completions; });
  tween::Scale(*obj, kTo, 1.f).OnComplete(nullptr, [&] { ++completions; });
  StepThrough(5);
  rt.scene()->Destroy(*obj);
  StepThrough(90);
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(tween::Running(), 0u);
}

TEST_F(TweenTest, KillStopsWhereItIsWithoutCompletion) {
  int completions = 0;
  tween::Alpha(*group, 0.f, 1.f).Ease(Ease::Linear).OnComplete(nullptr, [&] { ++completions; });
  StepThrough(30);
  tween::Kill(*obj);
  const float at_kill = group->alpha;
  // Frame 90 is past the tween's end at one second, so one still running would have brought alpha
  // to 0.
  StepThrough(90);
  EXPECT_EQ(completions, 0);
  EXPECT_EQ(group->alpha, at_kill);
  EXPECT_GT(at_kill, 0.f);
  EXPECT_LT(at_kill, 12.9f);
}

TEST_F(TweenTest, CompletionOfADeadOwnerIsNotCalled) {
  int completions = 0;
  tween::Alpha(*group, 0.f, 0.5f).OnComplete(other, [&] { ++completions; });
  // The faded object lives on, so alpha still reaches 0 and just the callback is dropped.
  rt.scene()->Destroy(other->object());
  StepThrough(60);
  EXPECT_EQ(group->alpha, 0.f);
  EXPECT_EQ(completions, 0);
}

TEST_F(TweenTest, DelayHoldsTheStartValue) {
  group->alpha = 1;
  int64_t completed_at = -1;
  tween::Alpha(*group, 0.f, 0.5f).Ease(Ease::Linear).Delay(0.5f).OnComplete(nullptr, [&] {
    completed_at = rt.frame();
  });
  for (int k = 0; k < 30; ++k) {
    Step();
    ASSERT_EQ(group->alpha, 1.f) << "frame " << k;
  }
  // The argument is the frame to reach, not a count of steps. At frame 45 the fade is 15 frames,
  // or 0.25 s, into its 0.5 s, so alpha is near 0.5.
  StepThrough(45);
  EXPECT_NEAR(group->alpha, 0.5f, 0.05f);
  StepThrough(90);
  EXPECT_EQ(group->alpha, 0.f);
  // Delay and fade take 0.5 s each, which ends at frame 60; one frame of slack is accepted.
  EXPECT_GE(completed_at, 60);
  EXPECT_LE(completed_at, 61);
}

TEST(EaseTest, OutBounceAtKnownPoints) {
  EXPECT_FLOAT_EQ(Evaluate(Ease::OutBounce, 0.f), 0.f);
  EXPECT_FLOAT_EQ(Evaluate(Ease::OutBounce, 0.25f), 0.47265625f);
  // Two arcs of the curve meet here and both give 1, so either branch passes.
  EXPECT_FLOAT_EQ(Evaluate(Ease::OutBounce, 1 / 2.75f), 1.f);
  // On the second arc: 7.5625 * (0.5 - 1.5 / 2.75)^2 + 0.75 = 0.015625 + 0.75.
  EXPECT_FLOAT_EQ(Evaluate(Ease::OutBounce, 0.5f), 0.765625f);
  EXPECT_FLOAT_EQ(Evaluate(Ease::OutBounce, 1.f), 1.f);
}

}  // namespace
}  // namespace kv::test
