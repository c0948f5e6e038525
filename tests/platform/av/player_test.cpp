// The FFmpeg players' state table on a clip whose frames carry their index: play, pause, stop, the
// end, seeks and rate, with the index read back off the pixels the player published; bad inputs;
// the bound on decoders across players.
#include <vector>

#include "platform/av/av_player.h"
#include "tests/platform/av/clip_fixture.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

// Registered once for the whole program, not per fixture: Clip() remembers the path of a clip it
// has made, so removing the folder between tests would leave it handing out paths to deleted
// files. GoogleTest owns the object.
const auto* const kCleanup = ::testing::AddGlobalTestEnvironment(new ClipDirCleanup);

// Both players sit on one object and read the same clips. A step is 1/60 s, so a 30 fps clip moves
// one frame every two steps, and expected indices below are steps / 2, rounded down.
class AvPlayerTest : public SimHarness {
 protected:
  void SetUp() override {
    // The factories must be in place before Boot, because the scene builder asks them for the
    // players; the static_casts rely on getting the FFmpeg types back.
    av::InstallAvPlayers(Exact());
    Boot([this](Scene& s) {
      Object& o = s.CreateObject("Player");
      player = static_cast<av::AvVideoPlayer*>(AddVideoPlayer(o));
      media = static_cast<av::AvMediaPlayer*>(AddMediaPlayer(o));
      player->target = &surface;
    });
    player->loopPointReached.Add(nullptr, [this] { ++ends; });
    media->Finished.Add(nullptr, [this] { ++finished; });
    Step();
  }
  void TearDown() override {
    // The factories are global, so they are cleared here or a later test would be handed these
    // players.
    SetVideoPlayerFactory(nullptr);
    SetMediaPlayerFactory(nullptr);
    SimHarness::TearDown();
  }
  // Reads the index from the pixels, while frame() reports the player's own count; checking both
  // catches a picture that lags behind the clock. Needs a non-null stream().
  int Shown() const { return ShownNumber(*player->stream()); }

  av::AvVideoPlayer* player = nullptr;
  av::AvMediaPlayer* media = nullptr;
  RenderTarget surface;
  int ends = 0;
  int finished = 0;
};

TEST_F(AvPlayerTest, PlaysFrameExactlyHoldsWhilePausedAndStopsBackToTheStart) {
  player->url = ShortClip();
  EXPECT_EQ(player->frameCount(), 0u);  // unknown until the clip is open
  player->Play();                       // frame-exact: the first frame is decoded before it returns
  EXPECT_TRUE(player->isPlaying());
  EXPECT_EQ(player->frameCount(), 45u);
  Step(30);  // 0.5 s at 30 frames a second
  EXPECT_EQ(player->frame(), 15);
  EXPECT_EQ(Shown(), 15);
  EXPECT_EQ(surface.drawn, player->url);
  ASSERT_TRUE(surface.picture);
  EXPECT_EQ(surface.picture->stream, player->stream());

  // Paused time must not count: 10 more steps after the pause give 15 + 5 = 20, where a clock that
  // kept running would give 35.
  player->Pause();
  Step(30);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->frame(), 15);
  EXPECT_EQ(Shown(), 15);
  player->Play();
  Step(10);
  EXPECT_EQ(player->frame(), 20);
  EXPECT_EQ(Shown(), 20);

  player->Stop();
  EXPECT_EQ(player->frame(), 0);
  EXPECT_EQ(player->stream()->Latest(), nullptr);  // the surface shows its picture again
  // Four steps give frame 2, counted from the start; had Stop kept the position it would be 22.
  player->Play();
  Step(4);
  EXPECT_EQ(player->frame(), 2);
  EXPECT_EQ(Shown(), 2);
  EXPECT_EQ(ends, 0);
}

TEST_F(AvPlayerTest, TheEndComesOnceAtTheLastFrameAndPlayingAgainStartsOver) {
  player->url = ShortClip();
  player->Play();
  // 87 steps are 1.45 s, or 43.5 frames, so frame 43 shows. Two more reach 44.5, the last index of
  // 45 frames, and the end has already been raised there, before the full 1.5 s have passed.
  Step(87);  // frame 43 after 1.45 s
  EXPECT_EQ(player->frame(), 43);
  EXPECT_EQ(ends, 0);
  Step(2);
  EXPECT_EQ(player->frame(), 44);
  EXPECT_EQ(Shown(), 44);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(player->isPlaying());
  Step(10);
  EXPECT_EQ(ends, 1);
  player->Play();
  Step(3);
  EXPECT_EQ(player->frame(), 1);
  EXPECT_EQ(Shown(), 1);
}

TEST_F(AvPlayerTest, TheStreamingPlayerSeeksBothWaysFollowsItsRateAndFinishesAtItsDuration) {
  ASSERT_TRUE(media->Open(ShortClip(), true));
  EXPECT_EQ(media->DurationMs(), 1500);
  EXPECT_TRUE(media->IsPlaying());
  Step(30);
  EXPECT_EQ(media->PositionMs(), 500);
  EXPECT_EQ(ShownNumber(*media->stream()), 15);

  // Backward steps, as the wrapper's reverse play makes them, each onto the frame of its time.
  for (const int64_t to : {1200, 900, 300, 0}) {
    // The first target lies ahead of the 500 ms just reached, the others go back. Being paused
    // keeps the step from adding time, so the position stays exactly on the target. 1200 ms is
    // frame 36, which lies between key frames 30 and 45, so the picture has to be decoded forward
    // from 30.
    media->Pause();
    media->SeekMs(to);
    Step();
    EXPECT_EQ(media->PositionMs(), to);
    EXPECT_EQ(ShownNumber(*media->stream()), to * 30 / 1000) << to;
  }
  media->SeekMs(-500);  // clamped to the start
  EXPECT_EQ(media->PositionMs(), 0);

  media->SetRate(2);
  media->Play();
  Step(15);  // a quarter of a second at twice the speed
  EXPECT_EQ(media->PositionMs(), 500);
  // 31 steps at double speed add about 1033 ms to the 500, past the end; the position is held at
  // 1500 and the picture at the last frame, 44.
  Step(31);
  EXPECT_EQ(finished, 1);
  EXPECT_FALSE(media->IsPlaying());
  EXPECT_EQ(media->PositionMs(), 1500);
  EXPECT_EQ(ShownNumber(*media->stream()), 44);
}

struct BadInput {
  const char* name;
  // A function, so that the files are written when the case runs and not while the cases are being
  // listed.
  std::function<std::string()> make;  // the address or path to play
  const char* why;                    // part of the error line
};

class AvBadInputTest : public AvPlayerTest, public ::testing::WithParamInterface<BadInput> {};

TEST_P(AvBadInputTest, IsOneErrorLineNamingTheAddressAndNeverPlays) {
  const std::string address = GetParam().make();
  player->url = address;
  player->Play();
  Step(10);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->frameCount(), 0u);
  EXPECT_EQ(ends, 0);
  EXPECT_TRUE(surface.drawn.empty());
  const auto errors = LogTexts("error");
  ASSERT_EQ(errors.size(), 1u) << Stream();
  // rfind with position 0 can match only at the very beginning, so this tests for a prefix.
  EXPECT_EQ(errors[0].rfind("video: cannot play " + address + ": ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(GetParam().why), std::string::npos) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, AvBadInputTest,
    ::testing::Values(
        BadInput{"Missing", [] { return (ClipDir() / "missing.mp4").string(); }, "cannot open the file"},
        BadInput{"NotAVideo",
                 [] {
                   const std::string p = (ClipDir() / "text.mp4").string();
                   // The name ends in .mp4 but the bytes are plain text, so the refusal has to
                   // come from the content.
                   WriteFile(p, std::string(5000, 'x'));
                   return p;
                 },
                 "not a video"},
        BadInput{"Truncated",
                 [] {
                   const std::string p = (ClipDir() / "truncated.mp4").string();
                   // 700 bytes are too few to open the clip at all, unlike the two-thirds cut
                   // below, which still plays.
                   WriteFile(p, ReadWholeFile(ShortClip()).substr(0, 700));
                   return p;
                 },
                 "video"},
        BadInput{"Wider than 4096", [] { return Clip("wide.mp4", Spec(4112, 16, 30, 2, 2)); },
                 "larger than 4096 x 4096"},
        BadInput{"PlainHttp", [] { return std::string("http://127.0.0.1:9/clip.mp4"); }, "only HTTPS"}),
    [](const auto& info) {
      std::string n = info.param.name;
      // GoogleTest allows no spaces in a parameter name, so "Wider than 4096" becomes
      // "Widerthan4096". The cast matters because isalnum is undefined for negative char values.
      n.erase(std::remove_if(n.begin(), n.end(),
                             [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }),
              n.end());
      return n;
    });

TEST_F(AvPlayerTest, ATruncatedClipPlaysWhatItHasAndEnds) {
  // Cut in its media data: the frames before the cut play, then the end comes.
  const std::string whole = ReadWholeFile(ShortClip());
  const std::string p = (ClipDir() / "half.mp4").string();
  // What the player needs to open the clip must lie in the first two thirds of the file. The cut
  // falls at a byte count, not a frame, hence the loose check on the last index shown; 120 steps
  // outlast even the whole clip.
  WriteFile(p, whole.substr(0, whole.size() * 2 / 3));
  player->url = p;
  player->Play();
  Step(120);
  EXPECT_EQ(ends, 1);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_GT(Shown(), 5);
}

TEST_F(AvPlayerTest, AClipLongerThanTheBoundIsRefused) {
  // Set before Play, which opens the clip; 45 frames at 30 a second last 1.5 s, over this bound.
  player->options.decoder.max_seconds = 1;
  player->url = ShortClip();
  player->Play();
  Step(3);
  EXPECT_FALSE(player->isPlaying());
  ASSERT_EQ(LogTexts("error").size(), 1u);
  EXPECT_NE(LogTexts("error")[0].find("longer than 1 s"), std::string::npos);
}

TEST_F(AvPlayerTest, TenPlayersStartedAtOnceDecodeAtMostFourAtATimeTheOthersShowTheirFirstFrame) {
  std::vector<av::AvVideoPlayer*> players;
  // Sized up front, since the players keep pointers to the elements and growth would move them.
  std::vector<RenderTarget> surfaces(10);
  for (int i = 0; i < 10; ++i) {
    auto* p = &rt.scene()->CreateObject("Card" + std::to_string(i)).Add<av::AvVideoPlayer>();
    // Added directly and not through the factory, so the frame-exact options have to be given by
    // hand.
    p->options = Exact();
    p->url = ShortClip();
    p->target = &surfaces[static_cast<size_t>(i)];
    players.push_back(p);
  }
  Step();
  for (auto* p : players) p->Play();
  Step(20);
  EXPECT_EQ(av::DecodingPlayers(), 4);
  for (int i = 0; i < 10; ++i) {
    EXPECT_TRUE(players[i]->isPlaying()) << i;
    // The first four have run 20 steps and show frame 10. The rest count as playing but wait on
    // frame 0 for a slot.
    EXPECT_EQ(ShownNumber(*players[i]->stream()), i < 4 ? 10 : 0) << i;
    EXPECT_LE(players[i]->decoder()->queued(), 3);
  }
  players[0]->Stop();  // its slot goes to the next in start order
  Step(2);
  EXPECT_EQ(av::DecodingPlayers(), 4);
  // Its clock starts when it gets the slot: two steps give frame 1, where counting from Play would
  // give 11.
  EXPECT_EQ(ShownNumber(*players[4]->stream()), 1);
  EXPECT_EQ(ShownNumber(*players[5]->stream()), 0);
  for (auto* p : players) p->Stop();
  EXPECT_EQ(av::DecodingPlayers(), 0);
}

}  // namespace
}  // namespace kv::test
