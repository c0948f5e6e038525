/*
 * Boots a scene in which a caller asks one ImageDownloader for three pictures while three
 * ServerLoadImage objects each hold an address of their own. An announcement equal to ImageURL
 * puts the looked-up picture, if there is one, into the Image on the same object and, with a
 * TriviaMediator present, raises and logs its asset count. The tests set routes before booting and
 * run the clock past the longest delay before checking.
 */
#include "media/server_load_image.h"

#include <string>
#include <vector>

#include "media/image_downloader.h"
#include "platform/widgets.h"
#include "tests/support/media_fixture.h"
#include "trivia/game/trivia_mediator.h"

namespace kv::test {
namespace {

using media::ImageDownloader;
using media::ServerLoadImage;

const std::string kA = "https://res.test/a.png";
const std::string kB = "https://res.test/b.png";
const std::string kC = "https://res.test/c.png";

class ServerLoadImageTest : public MediaFixture {
 protected:
  void BootScene(bool with_controller) {
    Boot(4, [=, this](Scene& s) {
      downloader = &s.CreateObject("ImageDownloader").Add<ImageDownloader>();
      if (with_controller) mediator = &s.CreateObject("TriviaMediator").Add<trivia::TriviaMediator>();
      // The third address is never requested by the caller, so its image stays empty. It is
      // wrapped in std::string because a braced list in a range-for needs elements of one type.
      for (const std::string& url : {kA, kB, std::string("https://res.test/never.png")}) {
        Object& o = s.CreateObject("Image " + url);
        images.push_back(&o.Add<Image>());
        auto& server = o.Add<ServerLoadImage>();
        server.ImageURL = url;
        servers.push_back(&server);
      }
      auto& caller = s.CreateObject("Caller").Add<Caller>();
      caller.start = [this](Caller& self) {
        for (const std::string& url : {kA, kC, kB}) self.StartRoutine(downloader->GetTexture2DFromURL(url));
      };
    });
  }

  ImageDownloader* downloader = nullptr;
  trivia::TriviaMediator* mediator = nullptr;
  // Filled in step with servers, so an index means the same object in both: 0 holds A, 1 holds B,
  // 2 the address never fetched.
  std::vector<Image*> images;
  std::vector<ServerLoadImage*> servers;
};

TEST_F(ServerLoadImageTest, ShowsItsOwnPictureAndCountsOnboardingAssetsForTheTriviaController) {
  routes = {Picture(kA, 2, 2), Picture(kC, 2, 2, 0.2), Picture(kB, 2, 2, 0.4)};
  BootScene(true);
  RunTo(1.0);

  EXPECT_EQ(servers[0]->rawImage, images[0]);
  ASSERT_TRUE(images[0]->picture());
  EXPECT_EQ(images[0]->picture()->name, kA);
  EXPECT_EQ(images[1]->picture()->name, kB);
  EXPECT_EQ(images[0]->picture(), ImageDownloader::UltimateHeadshotLookup.at(kA));  // shared, not copied
  EXPECT_FALSE(images[2]->picture());  // C's announcement is not its address

  std::vector<std::string> counted;
  for (const auto& text : LogTexts()) {
    if (text.starts_with("On Boarding Asset: ")) counted.push_back(text);
  }
  // C arrives between A and B, and must add no line of its own.
  EXPECT_EQ(counted, (std::vector<std::string>{"On Boarding Asset: 1", "On Boarding Asset: 2"}));
  EXPECT_EQ(mediator->OnBoardingAssetDownloaded, 2);

  // Its own address counts even when the lookup has no picture for it.
  servers[2]->OnImageDownloadingDone("https://res.test/never.png");
  EXPECT_EQ(mediator->OnBoardingAssetDownloaded, 3);
  EXPECT_EQ(LogTexts().back(), "On Boarding Asset: 3");
  EXPECT_FALSE(images[2]->picture());
}

TEST_F(ServerLoadImageTest, WithoutATriviaControllerOnlyShowsThePicture) {
  routes = {Picture(kA, 2, 2), Picture(kC, 2, 2), Picture(kB, 2, 2)};
  BootScene(false);
  RunTo(1.0);
  EXPECT_EQ(images[0]->picture()->name, kA);
  // mediator is null in this scene, so the log is the only place a count could show.
  for (const auto& text : LogTexts()) EXPECT_FALSE(text.starts_with("On Boarding Asset"));
}

}  // namespace
}  // namespace kv::test
