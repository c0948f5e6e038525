// Video over the project's HTTPS client against a devserver on 127.0.0.1: the redirect service's
// towel video played to its end in one GET after the redirect, the read-ahead bound and the GETs a
// seek costs, and the bad answers (404, a refused redirect, a stalled body) as one error line each.
#include <memory>

#include "apps/devserver/devserver.h"
#include "platform/av/av_player.h"
#include "platform/real/curl_http.h"
#include "tests/platform/av/clip_fixture.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

// The devserver and its clip are shared by a suite, while the HTTPS client, scene and player are
// made anew for every test. Players and direct http() calls both go through that client, so the
// tests can count real requests.
class AvStreamTest : public SimHarness {
 protected:
  static void SetUpTestSuite() {
    // A grainy clip of a real bit rate, for the read-ahead: several times its size.
    std::filesystem::create_directories(ClipDir() / "res" / "lgq");
    av::ClipSpec grainy = Spec(320, 180, 30, 60, 30);
    grainy.grain = true;
    // Written under the server's resources folder, so the path below it, /lgq/grainy.mp4, is also
    // its address.
    const Status made = av::WriteNumberedClip((ClipDir() / "res" / "lgq" / "grainy.mp4").string(), grainy);
    ASSERT_TRUE(made) << made.message();
    devserver::Options options;
    options.state_dir = (ClipDir() / "devserver").string();
    options.resources_dir = (ClipDir() / "res").string();
    auto started = devserver::DevServer::Start(options);
    ASSERT_TRUE(started) << started.message();
    // Held as a raw static pointer and deleted in TearDownTestSuite, so the server stops at a
    // known point and not during static destruction.
    server_ = std::move(started).value().release();
    clip_ = ReadWholeFile((ClipDir() / "res" / "lgq" / "grainy.mp4").string());
  }
  static void TearDownTestSuite() {
    delete server_;
    // AvStreamBadTest inherits these statics and is a suite of its own, so the server is started
    // and deleted again for it; the pointer must not be left dangling in between.
    server_ = nullptr;
  }
  void SetUp() override {
    av::InstallAvPlayers(Exact());
    Boot([this](Scene& s) {
      player = static_cast<av::AvVideoPlayer*>(AddVideoPlayer(s.CreateObject("Player")));
      player->target = &surface;
    });
    player->loopPointReached.Add(nullptr, [this] { ++ends; });
    CurlHttpClient::Options o;
    // The client checks the server's certificate against the devserver's own authority file.
    o.ca_file = server_->ca_file();
    client = std::make_unique<CurlHttpClient>(o);
    SetHttp(client.get());
    Step();
  }
  void TearDown() override {
    SetVideoPlayerFactory(nullptr);
    SetMediaPlayerFactory(nullptr);
    player = nullptr;
    // The global pointer is cleared before the client it points to is destroyed.
    SetHttp(nullptr);
    client.reset();
    SimHarness::TearDown();
  }
  static std::string Url(const std::string& path) { return server_->origin() + path; }

  static devserver::DevServer* server_;
  static std::string clip_;
  std::unique_ptr<CurlHttpClient> client;
  av::AvVideoPlayer* player = nullptr;
  RenderTarget surface;
  int ends = 0;
};
devserver::DevServer* AvStreamTest::server_ = nullptr;
std::string AvStreamTest::clip_;

TEST_F(AvStreamTest, TheTowelVideoBehindTheRedirectServicePlaysToItsEndInOneGetAfterTheRedirect) {
  player->url = Url("/1/871043");
  player->Play();
  Step();
  ASSERT_TRUE(player->isPlaying()) << Stream();
  EXPECT_EQ(player->frameCount(), 120u);
  Step(60);  // one second at 30 frames a second
  EXPECT_EQ(ShownNumber(*player->stream()), 30);
  // With the steps before, 251 in all or about 4.2 s, just past the 4 s that 120 frames last.
  Step(190);
  EXPECT_EQ(ends, 1);
  EXPECT_EQ(ShownNumber(*player->stream()), 119);
  EXPECT_EQ(player->decoder()->requests(), 2);  // the redirect's hop and one ranged GET
  EXPECT_TRUE(LogTexts("error").empty()) << Stream();
}

TEST_F(AvStreamTest, TheStreamHoldsAtMostItsReadAheadAndOnlyASeekOutsideItSendsAGet) {
  HttpStreamOptions o;
  o.read_ahead = 32 * 1024;
  o.keep_behind = 8 * 1024;
  auto opened = http().OpenStream(Url("/lgq/grainy.mp4"), o);
  ASSERT_TRUE(opened) << opened.message();
  HttpStream& s = **opened;
  // The clip must be far larger than the window, or holding all of it would also pass the bound
  // below.
  ASSERT_GT(clip_.size(), 8 * o.read_ahead);
  EXPECT_EQ(s.size(), static_cast<int64_t>(clip_.size()));
  std::string got(4096, '\0');
  ASSERT_EQ(*s.Read(reinterpret_cast<uint8_t*>(got.data()), got.size()), got.size());
  EXPECT_EQ(got, clip_.substr(0, 4096));
  // Filling goes on after Read returns; without the wait the lower check on held_bytes could run
  // too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the fetcher fills what it may
  // 32768 + 2 * 8192 + 16384 = 65536 bytes, at most a quarter of the clip.
  const size_t bound = o.read_ahead + 2 * o.keep_behind + (16 << 10);
  EXPECT_LE(s.held_bytes(), bound);
  EXPECT_GE(s.held_bytes(), o.read_ahead);

  // The reader stands at 4096, so 1000 is 3096 bytes back, within the 8192 kept behind, and the
  // request count stays at 1.
  ASSERT_TRUE(s.Seek(1000));  // behind the reader, still held
  ASSERT_EQ(*s.Read(reinterpret_cast<uint8_t*>(got.data()), 100), 100u);
  EXPECT_EQ(got.substr(0, 100), clip_.substr(1000, 100));
  EXPECT_EQ(s.requests(), 1);

  const int64_t far = static_cast<int64_t>(clip_.size()) - 5000;  // outside: one new ranged GET
  ASSERT_TRUE(s.Seek(far));
  std::string tail;
  for (;;) {
    auto n = s.Read(reinterpret_cast<uint8_t*>(got.data()), got.size());
    ASSERT_TRUE(n) << n.message();
    // A read of zero bytes marks the end; a read may also return less than asked, so the tail is
    // gathered piece by piece.
    if (*n == 0) break;
    tail.append(got.data(), *n);
  }
  EXPECT_EQ(tail, clip_.substr(static_cast<size_t>(far)));
  EXPECT_EQ(s.requests(), 2);
  EXPECT_LE(s.held_bytes(), bound);
}

struct BadAnswer {
  const char* name;
  const char* path;
  const char* why;
};

class AvStreamBadTest : public AvStreamTest, public ::testing::WithParamInterface<BadAnswer> {};

TEST_P(AvStreamBadTest, IsOneErrorLineNamingTheAddressTheSurfaceKeepsItsPictureAndNothingHangs) {
  // Far shorter than the 4000 ms asked for in the stalled case's address, so the client gives up
  // first. It is set before Play, which opens the stream.
  player->options.decoder.stream.stall_ms = 500;
  player->url = Url(GetParam().path);
  player->Play();
  Step(5);
  EXPECT_FALSE(player->isPlaying());
  EXPECT_EQ(player->frameCount(), 0u);
  EXPECT_TRUE(surface.drawn.empty());
  EXPECT_EQ(ends, 0);
  const auto errors = LogTexts("error");
  ASSERT_EQ(errors.size(), 1u) << Stream();
  // The line names the address that was asked for, also when the failure comes from where a
  // redirect pointed.
  EXPECT_EQ(errors[0].rfind("video: cannot play " + player->url + ": ", 0), 0u) << errors[0];
  EXPECT_NE(errors[0].find(GetParam().why), std::string::npos) << errors[0];
}

INSTANTIATE_TEST_SUITE_P(Answers, AvStreamBadTest,
                         ::testing::Values(BadAnswer{"Missing", "/lgq/_missing/clip.mp4", "404 Not Found"},
                                           BadAnswer{"PlainHttpRedirect", "/_test/video/redirect-http",
                                                     "redirect refused: http://"},
                                           BadAnswer{"Stalled", "/_test/video/stall?ms=4000", "stalled"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kv::test
