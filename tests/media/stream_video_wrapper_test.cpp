// The streaming video wrapper: the load watch and its end computation, the reverse steps, and which
// operations cancel the end announcement; over a player that records what it is told, and over the
// simulated streaming player for a late start.
#include <limits>
#include <string>
#include <vector>

#include "media/stream_video_wrapper.h"
#include "platform/sim/sim_video.h"
#include "tests/support/media_fixture.h"

namespace kv::test {
namespace {

using media::StreamVideoWrapper;

// Reports the position it was last seeked to (unclamped), so the wrapper's own arithmetic shows.
class RecordingPlayer final : public MediaPlayer {
 public:
  int64_t duration_ms = 30000;
  int64_t position_ms = 0;
  bool playing = false;
  std::vector<std::string> calls;

  bool Open(const std::string& url, bool play_now) override {
    calls.push_back("open " + url + (play_now ? " play" : ""));
    playing = play_now;
    return true;
  }
  void Play() override { calls.push_back("play"), playing = true; }
  void Pause() override { calls.push_back("pause"), playing = false; }
  void Stop() override { calls.push_back("stop"), playing = false; }
  void SeekMs(int64_t ms) override { calls.push_back("seek " + std::to_string(ms)), position_ms = ms; }
  int64_t PositionMs() const override { return position_ms; }
  int64_t DurationMs() const override { return duration_ms; }
  bool IsPlaying() const override { return playing; }
  void SetRate(float rate) override { calls.push_back("rate " + std::to_string(rate)); }
  float Rate() const override { return 1; }
  KV_REFLECT(RecordingPlayer, )
};

class StreamVideoWrapperTest : public MediaFixture {
 protected:
  void TearDown() override {
    SetMediaPlayerFactory(nullptr);
    sim::SetVideoCatalog({});
    MediaFixture::TearDown();
  }
  // A wrapper over the recording player (or the simulated one), with a listener counting the end.
  void BootWrapper(bool simulated = false) {
    Boot([=, this](Scene& s) {
      Object& o = s.CreateObject("Video");
      if (simulated) {
        sim::InstallSimVideoPlayers();
        player = AddMediaPlayer(o);
      } else {
        player = recorder = &o.Add<RecordingPlayer>();
      }
      wrapper = &o.Add<StreamVideoWrapper>();
      wrapper->mediaPlayer = player;
      wrapper->VideoComplete.Add(wrapper, [this] { completions.push_back(rt.time()); });
    });
    Step();
  }
  std::vector<std::string> Seeks() const {
    std::vector<std::string> out;
    for (const auto& c : recorder->calls) {
      if (c.starts_with("seek") || c == "pause") out.push_back(c);
    }
    return out;
  }

  MediaPlayer* player = nullptr;
  RecordingPlayer* recorder = nullptr;
  StreamVideoWrapper* wrapper = nullptr;
  std::vector<double> completions;
};

TEST_F(StreamVideoWrapperTest, AVideoPlayingAtOnceIsAnnouncedTwoSecondsAfterItsRemainingTime) {
  BootWrapper();
  recorder->position_ms = 4500;  // the player resumes where it was: 25.5 s remain
  wrapper->SetVideoURL("https://res.test/v.mp4", true);
  EXPECT_EQ(LogTexts(), (std::vector<std::string>{"<color=green> Is Playing? </color>True",
                                                  "<color=green>Calling video complete in </color>27.5"}));
  const double start = rt.time();
  RunTo(start + 27.5 - 0.01);
  EXPECT_TRUE(completions.empty());
  RunTo(start + 27.5 + 0.01);
  ASSERT_EQ(completions.size(), 1u);
}

TEST_F(StreamVideoWrapperTest, ALateStartIsPolledEveryHalfSecondUntilThePlayerPlays) {
  sim::SetVideoCatalog({{"https://res.test/late.mp4", {900, 30, 1.2}}});  // 30 s, playing from 1.2 s
  BootWrapper(/*simulated=*/true);
  const double opened = rt.time();
  wrapper->SetVideoURL("https://res.test/late.mp4", true);
  RunTo(opened + 1.4);
  EXPECT_EQ(LogTexts(), std::vector<std::string>{"<color=green> Is Playing? </color>False"});
  RunTo(opened + 1.5 + 1e-3);
  // Seen playing at the third poll (1.5 s), 0.3 s into the video: 29.7 s remain, plus 2.
  EXPECT_EQ(LogTexts().back(), "<color=green>Calling video complete in </color>31.7");
  EXPECT_NEAR(LogTime("<color=green>Calling video complete in </color>31.7") - opened, 1.5, 1e-3);
  EXPECT_EQ(CountLog("<color=green> Is Playing? </color>False"), 1);
}

struct ReverseCase {
  const char* name;
  int64_t duration_ms;
  float interval;
  std::vector<std::string> seeks;
};

class ReverseTest : public StreamVideoWrapperTest, public ::testing::WithParamInterface<ReverseCase> {};

TEST_P(ReverseTest, StepsBackByAFifthOfTheDurationsReciprocalUntilTheStart) {
  BootWrapper();
  recorder->playing = true;
  recorder->position_ms = 12000;
  recorder->duration_ms = GetParam().duration_ms;
  wrapper->FrameReverse();
  EXPECT_FLOAT_EQ(wrapper->reflection().FindField(wrapper->reflected(), "interval")->value().get<float>(),
                  GetParam().interval);
  RunTo(1.0);
  EXPECT_EQ(Seeks(), GetParam().seeks);
}

INSTANTIATE_TEST_SUITE_P(
    Wrapper, ReverseTest,
    ::testing::Values(
        // 150 / 30 s = 5 s a step, every 0.2 s; at −3 s the position is no longer above 0.
        ReverseCase{"ThirtySeconds", 30000, 5.f, {"pause", "seek 7000", "seek 2000", "seek -3000", "pause"}},
        // No duration yet: an infinite step, which goes to the start in one seek.
        ReverseCase{"NoDuration", 0, std::numeric_limits<float>::infinity(), {"pause", "seek 0", "pause"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StreamVideoWrapperTest, TwoReversesStepBackTogether) {
  BootWrapper();
  recorder->position_ms = 12000;
  wrapper->FrameReverse();
  wrapper->FrameReverse();
  RunTo(1.0);
  EXPECT_EQ(Seeks(), (std::vector<std::string>{"pause", "seek 7000", "pause", "seek 2000", "seek -3000",
                                               "pause", "pause"}));
}

TEST_F(StreamVideoWrapperTest, ReverseDoesNotStartWhileIsReversingIsSet) {
  BootWrapper();
  recorder->position_ms = 12000;
  wrapper->IsReversing = true;
  wrapper->FrameReverse();
  RunTo(1.0);
  EXPECT_TRUE(Seeks().empty());
}

struct EndCase {
  const char* name;
  // A plain function, not a pointer to a member function: the sanitised build of GCC 12 mistakes the
  // fixture for a null pointer on calls through one here.
  void (*then)(StreamVideoWrapper&);
  bool announced;
};

class EndAnnouncementTest : public StreamVideoWrapperTest, public ::testing::WithParamInterface<EndCase> {};

// After Play (end due at 32 s), one more operation at 1 s: Stop leaves the announcement, Pause
// cancels it, and a second Play replaces it with one for the new remaining time.
TEST_P(EndAnnouncementTest, FollowsWhatCameAfterPlay) {
  const EndCase& c = GetParam();
  BootWrapper();
  const double start = rt.time();
  wrapper->Play();
  RunTo(start + 1.0);
  c.then(*wrapper);
  RunTo(start + 40);
  EXPECT_EQ(completions.size(), c.announced ? 1u : 0u);
  if (!completions.empty()) {
    EXPECT_NEAR(completions[0] - start, 32.0, 0.02);
  }
}

INSTANTIATE_TEST_SUITE_P(Wrapper, EndAnnouncementTest,
                         ::testing::Values(EndCase{"Stop", [](StreamVideoWrapper& w) { w.Stop(); }, true},
                                           EndCase{"Pause", [](StreamVideoWrapper& w) { w.Pause(); }, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
