// The sticker camera as the scene builds it: the sticker table and the lost sequence, the press
// handling at its 0.5 s threshold, the share screen's back, the hint and the splash's timing.
#include <map>
#include <string>
#include <vector>

#include "platform/ar.h"
#include "platform/rendering.h"
#include "scenes/scenes.h"
#include "sticker/fenwa_canvas_controller.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

using sticker::FenwaCanvasController;

constexpr double kFrame = 1.0 / 60.0;

class StickerTest : public SimHarness {
 protected:
  void SetUp() override {
    Boot(scenes::kSticker, scenes::BuildStickerScene);
    c = FenwaCanvasController::Instance.get();
    ASSERT_NE(c, nullptr);
    Step();  // first frame: the splash shows, the targets' listeners are added
  }
  void TearDown() override {
    SetScreenInput(true);
    SimHarness::TearDown();
  }
  ar::ImageTarget* Target(int n) { return std::array{c->solvra1, c->solvra2, c->solvra3, c->solvra4}[n - 1]; }
  // Shown state of each sticker, and STH's alpha.
  std::map<std::string, bool> Stickers() const {
    return {{"Anniversary", c->Anniversary->active()},       {"Birthday", c->Birthday->active()},
            {"FirstGame", c->FirstGame->active()},           {"STH", c->STH->active()},
            {"iOSAnniversary", c->iOSAnniversary->active()}, {"iOSBirthday", c->iOSBirthday->active()},
            {"iOSFirstGame", c->iOSFirstGame->active()}};
  }
  float SthAlpha() const { return c->STH->Get<FadeGroup>()->alpha; }
  bool CaptureShown() const { return c->cameraButton->object().active(); }
  bool BackShown() const { return c->backButton->object().active(); }
  bool ShareShown() const { return c->shareScreen->canvasGroup->alpha == 1.f; }
  void Press(double seconds) {
    const double from = rt.time();
    c->OnPointerDown();
    RunTo(from + seconds);
    c->OnPointerUp();
  }

  FenwaCanvasController* c = nullptr;
};

struct FoundCase {
  const char* name;
  std::vector<const char*> shown;  // among the stickers; the rest stay hidden
  float sth_alpha;
};

class StickerTableTest : public StickerTest, public ::testing::WithParamInterface<FoundCase> {};

TEST_P(StickerTableTest, EachTargetShowsItsStickerAndTheCaptureControl) {
  const FoundCase& fc = GetParam();
  c->STH->Get<FadeGroup>()->alpha = 0.5f;  // so a fade either way shows
  Target(1)->Found(fc.name);
  EXPECT_EQ(LogTexts().back(), std::string("Trackable ") + fc.name + " found");
  EXPECT_TRUE(CaptureShown());
  EXPECT_FALSE(BackShown());
  EXPECT_TRUE(c->isStickerVisible);
  RunTo(rt.time() + 0.6);
  std::map<std::string, bool> expected = {
      {"Anniversary", false},    {"Birthday", false},    {"FirstGame", false},   {"STH", false},
      {"iOSAnniversary", false}, {"iOSBirthday", false}, {"iOSFirstGame", false}};
  for (const char* s : fc.shown) expected[s] = true;
  EXPECT_EQ(Stickers(), expected);
  EXPECT_FLOAT_EQ(SthAlpha(), fc.sth_alpha);
}

// The first three fade STH out without hiding it; the fourth shows it and fades it in; the empty
// name shows STH and leaves its alpha alone; another name changes only the controls.
INSTANTIATE_TEST_SUITE_P(Sticker, StickerTableTest,
                         ::testing::Values(FoundCase{"Solvra1_scaled", {"Birthday"}, 0.f},
                                           FoundCase{"Solvra2_scaled", {"FirstGame"}, 0.f},
                                           FoundCase{"Solvra3_scaled", {"Anniversary"}, 0.f},
                                           FoundCase{"Solvra4_scaled", {"STH"}, 1.f},
                                           FoundCase{"", {"STH"}, 0.5f},
                                           FoundCase{"solvra1_scaled", {}, 0.5f}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           return n.empty() ? std::string("Empty") : n == "solvra1_scaled" ? "WrongCase" : n;
                         });

TEST_F(StickerTest, ATargetSwitchWithoutLossSwapsTheSticker) {
  Target(1)->Found("Solvra1_scaled");
  Target(2)->Found("Solvra2_scaled");
  EXPECT_TRUE(c->FirstGame->active());
  EXPECT_FALSE(c->Birthday->active());
  EXPECT_TRUE(Target(1)->object().active());  // both targets in view
}

TEST_F(StickerTest, AnyLossHidesEveryStickerEvenWithAnotherTargetInView) {
  Target(4)->Found("Solvra4_scaled");
  Target(1)->Found("Solvra1_scaled");
  c->iOSBirthday->SetActive(true);
  Target(4)->Lost();
  for (const auto& [name, shown] : Stickers()) EXPECT_FALSE(shown) << name;
  EXPECT_FALSE(c->isStickerVisible);
  EXPECT_FALSE(CaptureShown());
  EXPECT_TRUE(BackShown());
  EXPECT_FALSE(Target(4)->object().active());
  EXPECT_TRUE(Target(1)->object().active());
}

TEST_F(StickerTest, AShortPressTakesAPhotoAndALongOneNothing) {
  Target(1)->Found("Solvra1_scaled");
  Press(0.6);  // held past 0.5 s: Video mode, no photo, controls as they were
  EXPECT_EQ(c->clickMode, ui::ClickMode::Video);
  Step(2);
  EXPECT_FALSE(ShareShown());
  EXPECT_TRUE(CaptureShown());
  EXPECT_EQ(c->texture, nullptr);

  Press(0.4);  // a new press starts in Photo mode again
  EXPECT_EQ(c->clickMode, ui::ClickMode::Photo);
  EXPECT_FALSE(CaptureShown());
  EXPECT_FALSE(BackShown());
  Step();  // the capture waits for the end of the frame
  ASSERT_NE(c->texture, nullptr);
  EXPECT_EQ(c->texture->width, ScreenWidth());
  EXPECT_EQ(c->texture->height, ScreenHeight());
  EXPECT_EQ(c->texture->format, PixelFormat::Rgb8);
  EXPECT_TRUE(ShareShown());
  EXPECT_EQ(c->shareScreen->capturedTexture->picture(), c->texture);
  EXPECT_EQ(c->shareScreen->shareFacility->picture(), c->texture);
  EXPECT_EQ(CountLog("StickerCamera"), 2);  // the object under the pointer, at each press
}

TEST_F(StickerTest, APressWithoutAStickerTakesNothingAndKeepsTheBackControl) {
  Press(0.2);
  Step(2);
  EXPECT_EQ(c->texture, nullptr);
  EXPECT_TRUE(BackShown());
  // No sticker, no timer: the mode left by the previous press stays.
  Target(1)->Found("Solvra1_scaled");
  Press(0.7);
  Target(1)->Lost();
  Press(0.1);
  EXPECT_EQ(c->clickMode, ui::ClickMode::Video);
}

struct BackCase {
  const char* name;
  bool lose_target_while_sharing;
  bool capture_shown_after;
};

class ShareBackTest : public StickerTest, public ::testing::WithParamInterface<BackCase> {};

TEST_P(ShareBackTest, TheShareScreensBackBringsTheControlsBack) {
  Target(2)->Found("Solvra2_scaled");
  c->OnClickCamera();
  Step();
  ASSERT_TRUE(ShareShown());
  if (GetParam().lose_target_while_sharing) Target(2)->Lost();
  c->shareScreen->OnClickBackButton();
  EXPECT_FALSE(ShareShown());
  EXPECT_TRUE(BackShown());
  EXPECT_EQ(CaptureShown(), GetParam().capture_shown_after);
}

INSTANTIATE_TEST_SUITE_P(Sticker, ShareBackTest,
                         ::testing::Values(BackCase{"TargetStillInView", false, true},
                                           BackCase{"TargetLostMeanwhile", true, false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(StickerTest, ShowingTheHintTwiceSchedulesTwoHides) {
  const double first = rt.time();
  c->ShowPopUp();
  RunTo(first + 1.0);
  EXPECT_FLOAT_EQ(c->popUp->alpha, 1.f);
  c->ShowPopUp();
  RunTo(first + 3.0 - 2 * kFrame);
  EXPECT_FLOAT_EQ(c->popUp->alpha, 1.f);
  RunTo(first + 3.5 + 2 * kFrame);  // the first hide: 3 s after the first show
  EXPECT_FLOAT_EQ(c->popUp->alpha, 0.f);
  EXPECT_TRUE(c->IsInvoking("HidePopUp"));  // the second is still to come
}

TEST_F(StickerTest, BackQuitsAndWritesTheWaitingValue) {
  c->OnClickBack();
  EXPECT_EQ(LogTexts().back(), "Quiting Kavori");
  EXPECT_EQ(store.GetInt("scene_id", 0), -2);
  // The host call itself: the scenario tests, which record the bridge.
}

// Without a downloader the splash hides from its own show: "CAMERA_BACK" 1.2 s after it, fading
// out from 3.2 s, gone at 3.6 s.
TEST_F(StickerTest, TheSplashHidesOnItsOwnTimeAfterItsShow) {
  const double shown = Events("log")[0]["t"].get<double>();
  EXPECT_EQ(LogTexts()[0], "<color=green>OnScreenShow</color>");
  FadeGroup* splash = c->splashScreen->screenCG;
  RunTo(shown + 1.2 + 2 * kFrame);
  EXPECT_NEAR(LogTime("CAMERA_BACK") - shown, 1.2, 1.5 * kFrame);
  RunTo(shown + 3.2 - 2 * kFrame);
  EXPECT_EQ(splash->alpha, 1.f);
  RunTo(shown + 3.2 + 2 * kFrame);
  EXPECT_LT(splash->alpha, 1.f);
  EXPECT_FALSE(splash->blocks_touches);
  RunTo(shown + 3.6 + 2 * kFrame);
  EXPECT_EQ(splash->alpha, 0.f);
}

TEST_F(StickerTest, TheDescriptionCyclerRunsZeroOneTwoZero) {
  auto* cycler = static_cast<sticker::TargetController*>(rt.FindComponents("TargetController").at(0));
  std::vector<int> seen;
  for (int i = 0; i < 4; ++i) {
    cycler->ChangeText();
    seen.push_back(cycler->lastIndex);
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 0, 1}));
}

TEST_F(StickerTest, ThePerTargetHandlerSwitchesRenderersAndTheControls) {
  Object& target = Target(3)->object();
  Object& mesh = rt.scene()->CreateObject("Mesh", &target);
  auto& renderer = mesh.Add<Renderer>();
  auto& handler = target.Add<sticker::FenwaTrackableEventHandler>();
  rt.AwakePending();
  c->FirstGame->SetActive(true);
  handler.OnTrackingFound();
  EXPECT_TRUE(renderer.enabled());
  EXPECT_TRUE(CaptureShown());
  EXPECT_TRUE(c->isStickerVisible);
  handler.OnTrackingLost();
  EXPECT_FALSE(renderer.enabled());
  EXPECT_FALSE(CaptureShown());
  EXPECT_TRUE(BackShown());
  EXPECT_FALSE(c->FirstGame->active());
  EXPECT_FALSE(c->isStickerVisible);
}

}  // namespace
}  // namespace kv::test
