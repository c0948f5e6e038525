// The trophy video panels: one playing panel in the whole scene, shrinking back on a second tap, on
// another panel or at the end, and the quarter events with their bounds.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "platform/hit_test.h"
#include "platform/rendering.h"
#include "tests/trophy/trophy_fixture.h"
#include "trophy/onboarding.h"

namespace kv::test {
namespace {

using trophy::TromvikTarget;
using trophy::TrophyModel;
using trophy::VirtualRoom::VideoPlayerTrophy;

// Every case starts from a booted scene whose trophy holds three videos; a and b are its first two
// panels. They stay null until SetUp has set the model, and the trophy owns them.
class PanelTest : public TrophySceneTest {
 protected:
  void SetUp() override {
    TrophySceneTest::SetUp();
    BootScene();
    TrophyModel model;
    model.VideoCount = 3;
    model.VideoUrls = {"https://res.test/v1.mp4", "https://res.test/v2.mp4", "https://res.test/v3.mp4"};
    model.TextUrls = {"one", "two", "three"};
    model.TrophyMaterial = Controller().tkwaMat;
    trophy::Trophy& t = *Controller().tkwa;
    t.SetTrophyModel(model);
    a = t.videoPlayer1;
    b = t.videoPlayer2;
    Step();  // the panels' first frame, now that they are shown
  }
  // Reads the player itself, whereas isPlay is the panel's own flag; the cases check both so that
  // the two cannot drift apart unnoticed.
  static bool Playing(const VideoPlayerTrophy* p) { return p->videoPlayer->isPlaying(); }
  static std::string Showing(const VideoPlayerTrophy* p) {
    return p->videoRenderTexture->Showing().get<std::string>();
  }
  // Long enough for a grow or shrink to finish, which the exact scale and position comparisons
  // after it rely on.
  void Settle() { RunTo(rt.time() + 0.6); }

  VideoPlayerTrophy* a = nullptr;
  VideoPlayerTrophy* b = nullptr;
};

TEST_F(PanelTest, OnlyOnePanelPlaysAndSwitchingTakesOneTap) {
  a->OnClickPlay();
  // No frame has run since the tap, so the loading texture must be set by the click itself; the
  // video's address appears only later.
  EXPECT_EQ(Showing(a), "loadingVideoTex");
  Settle();
  EXPECT_TRUE(a->isPlay);
  EXPECT_TRUE(Playing(a));
  EXPECT_FALSE(a->play->object().active());
  EXPECT_EQ(Showing(a), "https://res.test/v1.mp4");
  EXPECT_EQ(a->object().transform().scale, (Vec3{1.5f, 1.2f, 1.0f}));
  EXPECT_EQ(a->object().transform().position.z, 0.4f);
  EXPECT_EQ(a->text->transform().position.y, -1.1f);
  EXPECT_EQ(Controller().previousVideoPlayer, a->videoPlayer);

  b->OnClickPlay();
  Settle();
  EXPECT_FALSE(a->isPlay);
  EXPECT_FALSE(Playing(a));
  EXPECT_TRUE(a->play->object().active());
  EXPECT_EQ(Showing(a), "blackPixelTex");
  EXPECT_EQ(a->object().transform().scale, (Vec3{1, 1, 1}));
  EXPECT_EQ(a->object().transform().position.z, 0.f);
  EXPECT_TRUE(b->isPlay);
  EXPECT_TRUE(Playing(b));
  EXPECT_EQ(Controller().previousVideoPlayer, b->videoPlayer);

  // Returning to a panel that was stopped by another one: had its isPlay stayed set, this tap
  // would count as a stop and a second one would be needed.
  a->OnClickPlay();
  Settle();
  EXPECT_TRUE(a->isPlay);
  EXPECT_TRUE(Playing(a));
  EXPECT_FALSE(b->isPlay);
  EXPECT_FALSE(Playing(b));
  EXPECT_EQ(b->object().transform().scale, (Vec3{1, 1, 1}));
  // One line for each start: a, b, then a again.
  EXPECT_EQ(CountLog("Playing: True"), 3);
}

// A tap where panel 1 shows on the screen reaches its control through the AR camera, once the
// onboarding overlay over it lets touches by; without an event camera the panel takes no tap.
TEST_F(PanelTest, ATapOnAPanelOnTheScreenPlaysItThroughItsEventCamera) {
  // The trophy stands 0.5 m ahead at a twentieth of its units; panel 1's centre is 2.05 units to the
  // left and 2.9 up. The camera sees 60° from the top of the screen to the bottom.
  const float half_h = 0.5f * std::tan(3.14159265f / 6);
  // The vertical half extent is 0.5 * tan(30°), about 0.289 m; the horizontal one follows from the
  // screen's aspect ratio.
  const float half_w = half_h * static_cast<float>(ScreenWidth()) / static_cast<float>(ScreenHeight());
  // Screen x grows to the right and y downwards, so an offset to the left or up is subtracted from
  // the centre. For y, 2.9 * 0.05 = 0.145 m is about half of 0.289, which puts the tap roughly a
  // quarter of the way down the screen.
  const float x = (1 - 2.05f * 0.05f / half_w) * static_cast<float>(ScreenWidth()) / 2;
  const float y = (1 - 2.9f * 0.05f / half_h) * static_cast<float>(ScreenHeight()) / 2;
  // Looks up the hit afresh on each call and presses nothing, so the same point can be tried again
  // after the scene changes.
  auto tap = [&] { return HitTest(*rt.scene(), x, y, ScreenWidth(), ScreenHeight()); };

  EXPECT_EQ(tap().button, nullptr) << "the onboarding overlay lies over it";
  trophy::Mediator::Instance.get()->onboarding->OnClickNext();
  const Hit hit = tap();
  ASSERT_NE(hit.button, nullptr);
  EXPECT_EQ(&hit.button->object(), a->object().children().front());  // the panel's screen
  hit.button->Press();
  EXPECT_TRUE(a->isPlay);
  EXPECT_FALSE(b->isPlay);

  Controller().tkwa->canvas1->worldCamera = nullptr;
  EXPECT_EQ(tap().button, nullptr);
  // Without the camera the panel does not even count as a control under the finger.
  EXPECT_FALSE(tap().over_control());
}

TEST_F(PanelTest, ATapOnThePlayingPanelStopsItAndAReplayReportsItsQuartersAgain) {
  a->OnClickPlay();
  RunTo(rt.time() + 1.1);  // 100 frames at 50 a second: past the half
  EXPECT_EQ(CountLog("25% complete"), 1);
  EXPECT_EQ(CountLog("50% complete"), 1);
  a->OnClickPlay();
  EXPECT_FALSE(a->isPlay);
  EXPECT_FALSE(Playing(a));
  // The stop has to clear these flags, or the replay below would stay silent about quarters
  // already reported.
  EXPECT_FALSE(a->VOD_25 || a->VOD_50 || a->VOD_75 || a->VOD_100);
  Settle();
  EXPECT_EQ(a->object().transform().scale, (Vec3{1, 1, 1}));

  const size_t from = Mark();
  a->OnClickPlay();
  // About 30 frames at 50 a second: past frame 25 but short of 50, so the replay reports one
  // quarter only.
  RunTo(rt.time() + 0.6);
  // Counts over the whole log, the first run included, while the events below are read from the
  // mark onwards.
  EXPECT_EQ(CountLog("25% complete"), 2);
  // Each event goes to the host with the playing address.
  std::vector<std::string> sent;
  for (const Json& e : Events("android", from)) {
    if (e["op"] == "call_static")
      sent.push_back(e["args"][1].get<std::string>() + " " + e["args"][4].get<std::string>());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"VOD_25 https://res.test/v1.mp4"}));
}

TEST_F(PanelTest, TheEndOfTheVideoShrinksThePanelWithoutAStop) {
  a->OnClickPlay();
  // The 100 frames take about 2 seconds, and the rest leaves time for the shrink to finish.
  RunTo(rt.time() + 2.5);
  EXPECT_FALSE(a->isPlay);
  EXPECT_TRUE(a->play->object().active());
  EXPECT_EQ(Showing(a), "blackPixelTex");
  EXPECT_EQ(a->object().transform().scale, (Vec3{1, 1, 1}));
  EXPECT_EQ(CountLog("100% complete"), 1);
}

TEST_F(PanelTest, PlayVideoPlaysThePlaceholderAndOtherIdsOnlyStopThePrevious) {
  trophy::Mediator& mediator = *trophy::Mediator::Instance.get();
  EXPECT_EQ(mediator.videoURL2, "http://res.test/lgq/shared/lgq_jzt/Kavori/Videos/Placeholder_Video.mp4");
  mediator.PlayVideo(2, a->videoPlayer);
  EXPECT_TRUE(Playing(a));
  EXPECT_EQ(a->videoPlayer->url, mediator.videoURL2);
  const size_t from = Mark();
  // An id of 4 starts nothing: it stops a's player, leaves b's alone and keeps a's as the
  // remembered one.
  mediator.PlayVideo(4, b->videoPlayer);
  EXPECT_FALSE(Playing(a));
  EXPECT_FALSE(Playing(b));
  EXPECT_EQ(LogTexts("", from), (std::vector<std::string>{"video2"}));
  EXPECT_EQ(mediator.previousVideoPlayer, a->videoPlayer);
}

// ---- The progress check, on a player whose frames the test sets ----

class FakePlayer : public VideoPlayer {
 public:
  int64_t at = 0;
  uint64_t count = 0;
  void Play() override {}
  void Pause() override {}
  void Stop() override {}
  // Constant, so only the frame and the count set by the test decide what the panel reports.
  bool isPlaying() const override { return true; }
  int64_t frame() const override { return at; }
  uint64_t frameCount() const override { return count; }
  KV_REFLECT(FakePlayer, )
};

struct ProgressCase {
  const char* name;
  uint64_t count;
  std::vector<int64_t> frames;  // one a frame
  // The complete log expected, in order; a repeated or extra line fails the case.
  std::vector<std::string> logs;
};

// Uses the bare harness rather than the trophy scene, so the panel runs without a controller.
class ProgressCheckTest : public SimHarness, public ::testing::WithParamInterface<ProgressCase> {};

TEST_P(ProgressCheckTest, FiresTheBandOfEachFrameOnce) {
  FakePlayer* player = nullptr;
  VideoPlayerTrophy* panel = nullptr;
  Boot([&](Scene& s) {
    Object& obj = s.CreateObject("Panel");
    player = &obj.Add<FakePlayer>();
    panel = &obj.Add<VideoPlayerTrophy>();
    panel->videoPlayer = player;
  });
  Step();
  // Set directly instead of through OnClickPlay, which keeps the click's own log lines and texture
  // changes out of the case.
  panel->isPlay = true;
  player->count = GetParam().count;
  for (int64_t f : GetParam().frames) {
    player->at = f;
    Step();
  }
  EXPECT_EQ(LogTexts(), GetParam().logs);
}

// With 100 frames the bands start at 25, 50, 75 and 95: frame 94 still belongs to the third and 95
// opens the last. In the jump case 30 goes straight to 80, and the skipped half is not reported
// afterwards. With 7 frames the same fractions give 1.75, 3.5, 5.25 and 6.65, so frames 2, 4, 6
// and 7 report and frame 1 does not. A count of zero would put every bound at 0, hence no check
// until the count is known.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressCheckTest,
    ::testing::Values(ProgressCase{"ExactHalfIsFifty", 100, {50, 50}, {"50% complete"}},
                      ProgressCase{"LowerBoundsInclusiveUpperExclusive",
                                   100,
                                   {24, 25, 49, 74, 75, 94, 95},
                                   {"25% complete", "50% complete", "75% complete", "100% complete"}},
                      ProgressCase{"AJumpOverABandSkipsIt",
                                   100,
                                   {10, 30, 80, 96},
                                   {"25% complete", "75% complete", "100% complete"}},
                      ProgressCase{"NoFrameCountYetChecksNothing", 0, {0, 0, 3}, {}},
                      ProgressCase{"OddCountsUseFloatBounds",
                                   7,
                                   {1, 2, 3, 4, 6, 7},
                                   {"25% complete", "50% complete", "75% complete", "100% complete"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
