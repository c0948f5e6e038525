// The loading dots and the swipe hint, sampled at the times their steps are due.
#include <optional>
#include <string>
#include <vector>

#include "platform/tween.h"
#include "tests/support/media_fixture.h"
#include "trivia/screens/loading_animation.h"
#include "trivia/screens/swipe_animation.h"

namespace kv::test {
namespace {

using trivia::LoadingAnimation;
using trivia::SwipeAnimation;

constexpr double kFrame = 1.0 / 60.0;

class LoadingAnimationTest : public MediaFixture {
 protected:
  void BootDots() {
    Boot(0, [this](Scene& s) {
      Object& o = s.CreateObject("Loading");
      for (int i = 0; i < 3; ++i) dots.push_back(&s.CreateObject("dot" + std::to_string(i), &o));
      dots[2]->transform().position.y = 20;  // the last dot starts raised; the first step lowers it
      animation = &o.Add<LoadingAnimation>();
      animation->dot = dots;
    });
  }
  std::vector<float> Heights() const {
    return {dots[0]->transform().position.y, dots[1]->transform().position.y,
            dots[2]->transform().position.y};
  }

  std::vector<Object*> dots;
  LoadingAnimation* animation = nullptr;
};

TEST_F(LoadingAnimationTest, TheRaisedDotHopsZeroOneTwoWithABounceEveryThreeQuarterSeconds) {
  BootDots();
  RunTo(0.1);
  // Bounce-out is well past the linear path a third of the way into the hop.
  EXPECT_GT(dots[0]->transform().position.y, 13.f);
  EXPECT_LT(dots[0]->transform().position.y, 20.f);

  struct Sample {
    double t;
    std::vector<float> heights;
  };
  const std::vector<Sample> samples = {
      {0.3 + 2 * kFrame, {20, 0, 0}},  {0.75 - 2 * kFrame, {20, 0, 0}},
      {1.05 + 2 * kFrame, {0, 20, 0}}, {1.8 + 2 * kFrame, {0, 0, 20}},
      {2.55 + 2 * kFrame, {20, 0, 0}}, {30.3 + 2 * kFrame, {0, 20, 0}},  // step 40: no drift
  };
  for (const Sample& s : samples) {
    RunTo(s.t);
    EXPECT_EQ(Heights(), s.heights) << "at " << s.t;
  }
}

TEST_F(LoadingAnimationTest, StopsSixtySecondsAfterItsFirstFrame) {
  BootDots();
  RunTo(59.9);
  EXPECT_TRUE(animation->IsInvoking("StopAnimation"));
  const std::vector<float> before = Heights();
  RunTo(70.0);
  // The step due at 59.25 s raised dot 1; none followed.
  EXPECT_EQ(before, (std::vector<float>{0, 20, 0}));
  EXPECT_EQ(Heights(), before);
  EXPECT_EQ(tween::Running(), 0u);
}

TEST_F(LoadingAnimationTest, AHopUnderWayWhenStoppedStillCompletes) {
  BootDots();
  RunTo(0.1);
  animation->StopAnimation();
  RunTo(3.0);
  EXPECT_EQ(Heights(), (std::vector<float>{20, 0, 0}));
}

TEST_F(MediaFixture, SwipeSlidesPulsesReturnsAndEndsAtScaleOneEveryTwoSeconds) {
  Object* hint = nullptr;
  SwipeAnimation* swipe = nullptr;
  Boot(0, [&](Scene& s) {
    hint = &s.CreateObject("Swipe");
    hint->transform().position.x = 40;
    hint->transform().scale = {2, 2, 2};
    swipe = &hint->Add<SwipeAnimation>();
  });
  // Sampled in the middle of each step: the value the previous step moved has settled exactly.
  struct Sample {
    double t;
    std::optional<float> x;
    std::optional<float> scale;  // on every axis
  };
  const std::vector<Sample> samples = {
      {0.5, std::nullopt, 2},      // sliding out; the scale is untouched
      {1.125, 230, std::nullopt},  // growing
      {1.5, std::nullopt, 2.2f},   // sliding back: 1.1 times the starting scale of 2
      {1.875, 40, std::nullopt},   // shrinking
      {2.5, std::nullopt, 1},      // next cycle: scale 1, not the starting 2
      {3.5, std::nullopt, 1.1f},
  };
  for (const Sample& s : samples) {
    RunTo(s.t);
    const Transform& tr = hint->transform();
    if (s.x) {
      EXPECT_FLOAT_EQ(tr.position.x, *s.x) << "at " << s.t;
    }
    if (s.scale) {
      EXPECT_FLOAT_EQ(tr.scale.x, *s.scale) << "at " << s.t;
      EXPECT_FLOAT_EQ(tr.scale.z, *s.scale) << "at " << s.t;
    }
  }
  EXPECT_EQ(swipe->originPosition, 40.f);
  RunTo(41.875);  // twenty cycles on, still on the beat: shrinking at the origin
  EXPECT_FLOAT_EQ(hint->transform().position.x, 40);
}

}  // namespace
}  // namespace kv::test
