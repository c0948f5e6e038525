#include "media/image_downloader.h"

#include <optional>
#include <string>
#include <vector>

#include "config/config.h"
#include "tests/support/media_fixture.h"

namespace kv::test {
namespace {

using media::ImageDownloader;

const std::string kA = "https://res.test/a.png";
const std::string kB = "https://res.test/b.png";
const std::string kC = "https://res.test/c.png";
const char* const kConfigUrl = "https://res.test/lgq/shared/lgq_kwb/Kavori/config.json";

// A downloader and a caller whose first frame starts one routine per address, plus a trace of the
// downloader's announcements with what a listener sees at that moment.
class DownloaderTest : public MediaFixture {
 protected:
  struct Announcement {
    std::string url;
    int32_t counted_before;  // ImageDownloaded as the listener sees it
    bool stored;             // already in the lookup when announced
    int64_t frame;
  };

  void BootWith(int32_t total, std::vector<std::optional<std::string>> urls, int scene_index = 0) {
    Boot(scene_index, [=, this](Scene& s) {
      downloader = &s.CreateObject("ImageDownloader").Add<ImageDownloader>();
      downloader->TotalImages = total;
      auto& caller = s.CreateObject("Caller").Add<Caller>();
      caller.start = [=, this](Caller& self) {
        downloader->ImageDownloadingDone.Add(&self, [this](const std::string& url) {
          announced.push_back({url, downloader->ImageDownloaded,
                               ImageDownloader::UltimateHeadshotLookup.contains(url), rt.frame()});
        });
        downloader->AllImagesDownloaded.Add(&self, [this] { completed_frames.push_back(rt.frame()); });
        if (prefill) ImageDownloader::UltimateHeadshotLookup[*prefill] = StandInTexture(*prefill);
        for (const auto& url : urls) self.StartRoutine(downloader->GetTexture2DFromURL(url));
      };
    });
  }

  ImageDownloader* downloader = nullptr;
  std::optional<std::string> prefill;  // stored before the routines start
  std::vector<Announcement> announced;
  std::vector<int64_t> completed_frames;
};

TEST_F(DownloaderTest, StoresAnnouncesThenCountsAndCompletesOnceAtTheRoutineThatReachesTheTotal) {
  routes = {Picture(kA, 2, 2), Picture(kB, 3, 1), Picture(kC, 1, 1, /*after=*/1.0)};
  BootWith(2, {kA, kB, kC});

  Step();  // frame 0: every routine waits one frame before asking
  EXPECT_TRUE(RequestedUrls().empty());
  Step();  // frame 1: the three requests go out
  EXPECT_EQ(RequestedUrls(), (std::vector<std::string>{kA, kB, kC}));
  RunTo(0.5);

  // The listener runs after the store and before the count.
  ASSERT_EQ(announced.size(), 2u) << Stream();
  EXPECT_EQ(announced[0].url, kA);
  EXPECT_EQ(announced[0].counted_before, 0);
  EXPECT_TRUE(announced[0].stored);
  EXPECT_EQ(announced[1].url, kB);
  EXPECT_EQ(announced[1].counted_before, 1);
  EXPECT_EQ(downloader->ImageDownloaded, 2);

  // Complete at the end of B's routine, while C is still in flight.
  EXPECT_EQ(completed_frames, (std::vector<int64_t>{announced[1].frame}));
  EXPECT_TRUE(downloader->isDownloadImageTiggred);
  EXPECT_EQ(CountLog("Downloaded All Images"), 1);

  const TexturePtr& a = ImageDownloader::UltimateHeadshotLookup.at(kA);
  EXPECT_EQ(a->width, 2);
  EXPECT_EQ(a->wrap, Texture::Wrap::Clamp);
  EXPECT_EQ(a->name, kA);

  RunTo(2.0);  // C arrives: stored and counted, but completion never fires again
  EXPECT_EQ(downloader->ImageDownloaded, 3);
  EXPECT_EQ(completed_frames.size(), 1u);
  EXPECT_EQ(CountLog("Downloaded All Images"), 1);
}

// A picture past the decoded-picture budget is the stand-in, with a warning naming it, and counts like
// any other arrival.
TEST_F(DownloaderTest, APicturePastTheBudgetIsStillStoredAnnouncedAndCounted) {
  settings_.picture_budget_mb = 1;  // one 512 x 512 picture
  routes = {Picture(kA, 512, 512), Picture(kB, 512, 512, /*after=*/0.2)};
  BootWith(2, {kA, kB});
  RunTo(1.0);
  ASSERT_EQ(announced.size(), 2u) << Stream();
  EXPECT_EQ(downloader->ImageDownloaded, 2);
  EXPECT_EQ(completed_frames.size(), 1u);
  EXPECT_EQ(ImageDownloader::UltimateHeadshotLookup.at(kA)->width, 512);
  EXPECT_EQ(ImageDownloader::UltimateHeadshotLookup.at(kB)->width, kStandInSize);
  EXPECT_EQ(
      LogTexts("warning"),
      (std::vector<std::string>{"Picture " + kB +
                                " is past the decoded-picture budget (512 x 512 pixels need 1.0 MiB, 1.0 MiB "
                                "of 1.0 MiB in use); showing the stand-in"}));
  ImageDownloader::UltimateHeadshotLookup.clear();
  EXPECT_EQ(DecodedPictureBytes(), 0u) << "the lookup held the only reference";
  SetSettings({});
}

TEST_F(DownloaderTest, TwoRoutinesForOneAddressRequestTwiceButTheFirstAnswerAloneIsStoredAndCounted) {
  // The first request gets the slow answer, the second the fast one: the fast one is stored.
  routes = {Picture(kA, 2, 2, /*after=*/0.5), Picture(kA, 4, 4)};
  routes[0].times = 1;
  BootWith(17, {kA, kA});
  RunTo(1.5);

  EXPECT_EQ(RequestedUrls(), (std::vector<std::string>{kA, kA}));
  ASSERT_EQ(announced.size(), 1u);
  EXPECT_EQ(downloader->ImageDownloaded, 1);
  EXPECT_EQ(ImageDownloader::UltimateHeadshotLookup.at(kA)->width, 4);
}

struct CheckCase {
  const char* name;
  std::optional<std::string> url;
  int32_t total;
  std::optional<int64_t> completes_at;  // frame
};

class CompletionCheckTest : public DownloaderTest, public ::testing::WithParamInterface<CheckCase> {};

TEST_P(CompletionCheckTest, RoutinesThatStoreNothingStillRunTheCompletionCheck) {
  const CheckCase& c = GetParam();
  prefill = kA;
  routes = {Picture(kA, 2, 2)};
  BootWith(c.total, {c.url});
  RunTo(1.0);
  EXPECT_TRUE(RequestedUrls().empty());
  EXPECT_TRUE(announced.empty());
  EXPECT_EQ(downloader->ImageDownloaded, 0);
  if (c.completes_at) {
    EXPECT_EQ(completed_frames, (std::vector<int64_t>{*c.completes_at}));
    EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Downloaded All Images"}));
  } else {
    EXPECT_TRUE(completed_frames.empty());
    EXPECT_FALSE(downloader->isDownloadImageTiggred);
    EXPECT_TRUE(LogTexts().empty());
  }
}

// Started in frame 0: the first wait ends in frame 1, the extra wait of an empty or absent address in
// frame 2.
INSTANTIATE_TEST_SUITE_P(
    Downloader, CompletionCheckTest,
    ::testing::Values(CheckCase{"StoredTotal0", kA, 0, 1}, CheckCase{"StoredTotal1", kA, 1, std::nullopt},
                      CheckCase{"EmptyTotal0", "", 0, 2}, CheckCase{"EmptyTotalNegative", "", -1, 2},
                      CheckCase{"AbsentTotal0", std::nullopt, 0, std::nullopt}),
    [](const ::testing::TestParamInfo<CheckCase>& info) { return std::string(info.param.name); });

struct SceneCase {
  int scene;
  std::vector<std::string> pictures;  // requested after the configuration, in this order
  int32_t stored;
};

class SceneAssetsTest : public MediaFixture, public ::testing::WithParamInterface<SceneCase> {};

// The downloader starts the scene's own pictures once the configuration is ready, and empties the
// lookup that the previous scene left. A plaque address in two trophy entries is fetched twice and
// stored once.
TEST_P(SceneAssetsTest, FetchesTheScenesPicturesWhenTheConfigurationIsReady) {
  const SceneCase& c = GetParam();
  const std::string config = R"({
    "splash": "https://res.test/splash.png", "instruction": "https://res.test/instr.png",
    "trivia": {"splash": "https://res.test/t1.png", "instruction": "https://res.test/t2.png",
               "header": "https://res.test/t3.png", "usersummaryText": "x"},
    "tromvik": [{"description_img": ["https://res.test/p1.png", "https://res.test/p2.png"]},
                {"description_img": ["https://res.test/p2.png"]}]})";
  routes = {Route(kConfigUrl, config), Picture("https://res.test/", 1, 1)};
  routes[1].prefix = true;
  ImageDownloader::UltimateHeadshotLookup["https://res.test/stale.png"] = StandInTexture("stale");
  ImageDownloader* downloader = nullptr;
  Boot(c.scene, [&](Scene& s) {
    s.CreateObject("Config").Add<config::Config>();
    downloader = &s.CreateObject("ImageDownloader").Add<ImageDownloader>();
    downloader->TotalImages = c.stored;
  });
  Step();
  EXPECT_TRUE(ImageDownloader::UltimateHeadshotLookup.empty());
  RunTo(1.0);
  std::vector<std::string> expected = {kConfigUrl};
  expected.insert(expected.end(), c.pictures.begin(), c.pictures.end());
  EXPECT_EQ(RequestedUrls(), expected);
  EXPECT_EQ(downloader->ImageDownloaded, c.stored);
  EXPECT_EQ(ImageDownloader::UltimateHeadshotLookup.size(), static_cast<size_t>(c.stored));
  EXPECT_EQ(downloader->isDownloadImageTiggred, c.stored > 0);
}

INSTANTIATE_TEST_SUITE_P(
    Downloader, SceneAssetsTest,
    ::testing::Values(
        SceneCase{3,
                  {"https://res.test/splash.png", "https://res.test/instr.png", "https://res.test/p1.png",
                   "https://res.test/p2.png", "https://res.test/p2.png"},
                  4},
        SceneCase{4, {"https://res.test/t1.png", "https://res.test/t2.png", "https://res.test/t3.png"}, 3},
        SceneCase{1, {}, 0}),
    [](const ::testing::TestParamInfo<SceneCase>& info) {
      return "Scene" + std::to_string(info.param.scene);
    });

}  // namespace
}  // namespace kv::test
