// The scanning hint: shown while none of its targets is in view, gone at once when one is found, back
// (fading in) only when the last one is lost.
#include "ui/scanning_hint.h"
#include "platform/ar.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

class ScanningHintTest : public SimHarness {
 protected:
  void BootHint() {
    Boot([this](Scene& s) {
      a = &s.CreateObject("A").Add<ar::ImageTarget>();
      b = &s.CreateObject("B").Add<ar::ImageTarget>();
      Object& o = s.CreateObject("Hint");
      group = &o.Add<FadeGroup>();
      auto& hint = o.Add<ui::ScanningHint>();
      hint.targets = {a, b};
      hint.hint = group;
    });
    Step();
  }
  ar::ImageTarget* a = nullptr;
  ar::ImageTarget* b = nullptr;
  FadeGroup* group = nullptr;
};

TEST_F(ScanningHintTest, ShowsWhileNoTargetIsInView) {
  BootHint();
  EXPECT_EQ(group->alpha, 1.f);
  a->Found("A");
  Step();
  EXPECT_EQ(group->alpha, 0.f);  // at once: a photo taken now holds no hint
  // Another target in view keeps it hidden when the first is lost.
  b->Found("B");
  a->Lost();
  RunTo(rt.time() + 1.0);
  EXPECT_EQ(group->alpha, 0.f);
  b->Lost();
  const double lost = rt.time();
  RunTo(lost + ui::ScanningHint::kFadeInSeconds / 2);
  EXPECT_GT(group->alpha, 0.f);
  EXPECT_LT(group->alpha, 1.f);
  RunTo(lost + ui::ScanningHint::kFadeInSeconds + 0.1);
  EXPECT_EQ(group->alpha, 1.f);
}

// A target already in view when the scene starts: the hint never shows.
TEST_F(ScanningHintTest, StartsHiddenWithATargetInView) {
  Boot([this](Scene& s) {
    a = &s.CreateObject("A").Add<ar::ImageTarget>();
    a->Found("A");
    Object& o = s.CreateObject("Hint");
    group = &o.Add<FadeGroup>();
    auto& hint = o.Add<ui::ScanningHint>();
    hint.targets = {a};
    hint.hint = group;
  });
  Step(2);
  EXPECT_EQ(group->alpha, 0.f);
}

}  // namespace
}  // namespace kv::test
