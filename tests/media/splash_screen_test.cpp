// The splash screens of the camera scenes, built on the screen base.
#include <string>
#include <vector>

#include "config/config.h"
#include "media/image_downloader.h"
#include "media/server_load_image.h"
#include "media/splash_screen.h"
#include "platform/widgets.h"
#include "tests/support/media_fixture.h"

namespace kv::test {
namespace {

using media::ImageDownloader;

// One frame at 60 per second, the slack around due times: timed steps land on a frame, so the
// checks stand a frame or two to either side.
constexpr double kFrame = 1.0 / 60.0;

const char* const kConfigUrl = "https://res.test/lgq/shared/lgq_kwb/Kavori/config.json";
const std::string kTowelSplash = "https://res.test/towel-splash.png";
const std::string kOther = "https://res.test/other.png";

struct SplashCase {
  int scene;
  const char* camera_line;  // nullptr: none
};

class SplashSceneFixture : public MediaFixture {
 protected:
  // A scene as the camera scenes build it: configuration, downloader, then the splash screen; a
  // caller fetches another picture and then the towel splash once the configuration is ready.
  void BootScene(int index) {
    routes = {Route(kConfigUrl, R"({"zephylTowel": {"splash": ")" + kTowelSplash + R"("}})"),
              Picture(kOther, 1, 1), Picture(kTowelSplash, 2, 2, /*after=*/0.5)};
    Boot(index, [this](Scene& s) {
      s.CreateObject("Config").Add<config::Config>();
      auto* downloader = &s.CreateObject("ImageDownloader").Add<ImageDownloader>();
      Object& screen_obj = s.CreateObject("SplashScreen");
      group = &screen_obj.Add<FadeGroup>();
      Object& loading_obj = s.CreateObject("loading", &screen_obj);
      loading = &loading_obj.Add<Image>();
      status = &s.CreateObject("status", &loading_obj).Add<Text>();
      status->SetText("Loading...");
      Object& picture_obj = s.CreateObject("Splash", &screen_obj);
      picture_obj.Add<Image>();
      auto& server = picture_obj.Add<media::ServerLoadImage>();
      server.ImageURL = kTowelSplash;
      // Added once the children exist, since loading and Splash have to point at them. The status
      // text sits under the loading image, and the picture beside it under the same fade group.
      splash = &screen_obj.Add<media::SplashScreen>();
      splash->loading = loading;
      splash->Splash = &server;
      auto& caller = s.CreateObject("Caller").Add<Caller>();
      caller.start = [this, downloader](Caller& self) {
        // Keeps the time of the towel announcement alone; the other picture is announced through
        // the same event and must not move the reference point for the timed checks.
        downloader->ImageDownloadingDone.Add(&self, [this](const std::string& url) {
          if (url == kTowelSplash) announced_at = rt.time();
        });
        config::Config::Instance->ConfigReady.Add(&self, [&self, downloader] {
          self.StartRoutine(downloader->GetTexture2DFromURL(kOther));
          self.StartRoutine(downloader->GetTexture2DFromURL(kTowelSplash));
        });
      };
    });
  }

  FadeGroup* group = nullptr;
  Image* loading = nullptr;
  Text* status = nullptr;
  media::SplashScreen* splash = nullptr;
  // Negative until the towel splash is announced, which the test uses to tell "not yet" from a
  // real time.
  double announced_at = -1;
};

// The parameter is mixed in here and not in SplashSceneFixture, so that plain TEST_F tests can use
// the fixture as well.
class SplashScreenTest : public SplashSceneFixture, public ::testing::WithParamInterface<SplashCase> {};

TEST_P(SplashScreenTest, HidesInTimedStepsAfterTheTowelSplashIsAnnounced) {
  const SplashCase& c = GetParam();
  BootScene(c.scene);
  RunTo(0.3);
  EXPECT_LT(announced_at, 0);  // the other picture has arrived: nothing started
  EXPECT_FALSE(splash->IsInvoking("SplashHide"));

  RunTo(1.0);
  ASSERT_GT(announced_at, 0) << Stream();
  EXPECT_EQ(splash->Splash->rawImage->picture()->name, kTowelSplash);

  // Loading fades for 1 s from 0.2 s after the announcement.
  RunTo(announced_at + 0.7);
  // 0.7 s after the announcement is 0.5 s into a fade that runs from 0.2 to 1.2, so alpha must lie
  // strictly between its ends whatever curve the fade follows.
  EXPECT_GT(loading->color.a, 0.f);
  EXPECT_LT(loading->color.a, 1.f);
  EXPECT_EQ(status->text(), "Loading...");

  RunTo(announced_at + 1.2 + 2 * kFrame);
  EXPECT_EQ(loading->color.a, 0.f);
  EXPECT_EQ(status->text(), "");
  if (c.camera_line) {
    EXPECT_NEAR(LogTime(c.camera_line), announced_at + 1.2, 1.5 * kFrame);
  }
  // LogTime gives -1 for a line that was not logged. Scene 1 must therefore lack CAMERA_BACK,
  // scene 2 CAMERA_FRONT, and scene 3 both. The std::string makes the comparison one of text, not
  // of pointers.
  for (const char* line : {"CAMERA_FRONT", "CAMERA_BACK"}) {
    if (!c.camera_line || std::string(line) != c.camera_line) {
      EXPECT_EQ(LogTime(line), -1) << line;
    }
  }

  // The screen itself starts to fade out 3.2 s after the announcement, and stops taking touches then.
  RunTo(announced_at + 3.2 - 2 * kFrame);
  EXPECT_EQ(group->alpha, 1.f);
  EXPECT_TRUE(group->interactable);
  RunTo(announced_at + 3.2 + 2 * kFrame);
  EXPECT_LT(group->alpha, 1.f);
  EXPECT_FALSE(group->interactable);
  EXPECT_FALSE(group->blocks_touches);
  // The screen's own fade takes 0.4 s, from 3.2 to 3.6 after the announcement.
  RunTo(announced_at + 3.6 + 2 * kFrame);
  EXPECT_EQ(group->alpha, 0.f);
}

INSTANTIATE_TEST_SUITE_P(Splash, SplashScreenTest,
                         ::testing::Values(SplashCase{1, "CAMERA_FRONT"}, SplashCase{2, "CAMERA_BACK"},
                                           SplashCase{3, nullptr}),
                         [](const ::testing::TestParamInfo<SplashCase>& info) {
                           return "Scene" + std::to_string(info.param.scene);
                         });

TEST_F(SplashSceneFixture, LogsOnShowAfterTheBaseShowStep) {
  BootScene(1);
  Step();
  // Switched off by hand so that the true below can only come from ShowScreen, not from a value
  // left over from start-up.
  group->interactable = false;
  splash->ShowScreen();
  EXPECT_TRUE(group->interactable);
  EXPECT_EQ(LogTexts().back(), "<color=green>OnScreenShow</color>");
}

// ---- Splash and SplashController -------------------------------------------------------------

TEST_F(MediaFixture, SplashFadesItsOverlayAfterOneSecondAndLeavesItsTouchSwitches) {
  FadeGroup* overlay = nullptr;
  Boot(0, [&](Scene& s) {
    Object& o = s.CreateObject("Splash");
    overlay = &o.Add<FadeGroup>();
    o.Add<media::Splash>();
  });
  RunTo(1.0 - 2 * kFrame);
  EXPECT_EQ(overlay->alpha, 1.f);
  // Halfway through a 0.25 s fade that begins at 1 s.
  RunTo(1.0 + 0.125);
  EXPECT_GT(overlay->alpha, 0.f);
  EXPECT_LT(overlay->alpha, 1.f);
  RunTo(1.25 + 2 * kFrame);
  EXPECT_EQ(overlay->alpha, 0.f);
  // Unlike SplashScreen, which turns both switches off as its fade starts, this one leaves them on
  // even at alpha 0.
  EXPECT_TRUE(overlay->interactable);
  EXPECT_TRUE(overlay->blocks_touches);
}

TEST_F(MediaFixture, SplashControllerMakesTheInstructionsUsableAtThreeSecondsWhileThePictureFades) {
  Image* picture = nullptr;
  FadeGroup* instructions = nullptr;
  media::SplashController* controller = nullptr;
  bool towel_built = false;
  // Scene 1 needs a builder for the Next button to lead to; the flag records that it ran.
  rt.RegisterScene(1, [&](Scene&) { towel_built = true; });
  Boot(0, [&](Scene& s) {
    picture = &s.CreateObject("splashScreen").Add<Image>();
    instructions = &s.CreateObject("instructionScreen").Add<FadeGroup>();
    // Both switches start off, so finding them on after 3 s shows that the controller set them.
    instructions->interactable = instructions->blocks_touches = false;
    controller = &s.CreateObject("SplashController").Add<media::SplashController>();
    controller->splashScreen = picture;
    controller->instructionScreen = instructions;
  });
  RunTo(3.0 - 2 * kFrame);
  EXPECT_FALSE(instructions->interactable);
  EXPECT_EQ(picture->color.a, 1.f);
  RunTo(3.0 + kFrame);
  EXPECT_TRUE(instructions->interactable);
  EXPECT_TRUE(instructions->blocks_touches);
  EXPECT_GT(picture->color.a, 0.f);  // still fading
  RunTo(3.5 + 2 * kFrame);
  EXPECT_EQ(picture->color.a, 0.f);

  // The scene change is given one frame to happen. The checks after it read the local flag and the
  // runtime, not the pointers into the scene being left.
  controller->OnClickInstructionScreenNext();
  Step();
  EXPECT_TRUE(towel_built);
  EXPECT_EQ(rt.scene()->index(), 1);
}

}  // namespace
}  // namespace kv::test
