// The simulated video player: frames counted at the catalogue's rate while playing, held while
// paused, back to 0 when stopped, and the end of the video at the last frame.
#include <vector>

#include "platform/sim/sim_video.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

class SimVideoTest : public SimHarness {
 protected:
  void SetUp() override {
    sim::SetVideoCatalog({{"https://res.test/short.mp4", {10, 30}}, {"default", {300, 60}}});
    sim::InstallSimVideoPlayers();
    Boot([this](Scene& s) { player = AddVideoPlayer(s.CreateObject("Player")); });
    ASSERT_NE(player, nullptr);
    player->loopPointReached.Add(nullptr, [this] { ++ends; });
    Step();
  }
  void TearDown() override {
    SetVideoPlayerFactory(nullptr);
    sim::SetVideoCatalog({});
    SimHarness::TearDown();
  }

  VideoPlayer* player = nullptr;
  int ends = 0;
};

TEST_F(SimVideoTest, FramesAdvanceAtTheEntrysRateHoldWhilePausedAndResetWhenStopped) {
  player->url = "https://res.test/other.mp4";  // not listed: the default entry, 60 frames a second
  EXPECT_EQ(player->frameCount(), 300u);
  player->Play();
  Step(30);
  EXPECT_EQ(player->frame(), 30);
  player->Pause();
  Step(30);
  EXPECT_EQ(player->frame(), 30);
  EXPECT_FALSE(player->isPlaying());
  player->Play();
  Step(6);
  EXPECT_EQ(player->frame(), 36);
  player->Stop();
  EXPECT_EQ(player->frame(), 0);
  Step(5);
  EXPECT_EQ(player->frame(), 0);
  EXPECT_EQ(ends, 0);
}

TEST_F(SimVideoTest, TheLastFrameEndsTheVideoOnceAndPlayingAgainStartsOver) {
  player->url = "https://res.test/short.mp4";  // 10 frames at 30 a second: the last one after 0.3 s
  player->Play();
  Step(17);
  EXPECT_EQ(player->frame(), 8);
  EXPECT_EQ(ends, 0);
  Step(2);
  EXPECT_EQ(player->frame(), 9);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(player->isPlaying());
  Step(20);
  EXPECT_EQ(ends, 1);
  player->Play();
  Step(2);
  EXPECT_EQ(player->frame(), 1);

  // A scripted end (the runner's video_end) lands on the last frame the same way.
  static_cast<sim::SimVideoPlayer*>(player)->ReachEnd();
  EXPECT_EQ(player->frame(), 9);
  EXPECT_EQ(ends, 2);
}

TEST_F(SimVideoTest, WithoutAnEntryThePlayerStaysOnFrameZero) {
  sim::SetVideoCatalog({});
  player->url = "https://res.test/short.mp4";
  player->Play();
  Step(30);
  EXPECT_EQ(player->frame(), 0);
  EXPECT_EQ(player->frameCount(), 0u);
  EXPECT_EQ(ends, 0);
}

}  // namespace
}  // namespace kv::test
