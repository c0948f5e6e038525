// Trophy content by video count, lists shorter than the panels, the onboarding's progress steps and
// the back sequence.
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "tests/trophy/trophy_fixture.h"
#include "trophy/onboarding.h"
#include "trophy/ui_debug.h"

namespace kv::test {
namespace {

using trophy::TromvikTarget;
using trophy::Trophy;
using trophy::TrophyModel;
using trophy::VirtualRoom::VideoPlayerTrophy;

std::vector<std::string> Numbered(const std::string& stem, int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(stem + std::to_string(i));
  return out;
}

// Reads the surface back as a name, either "marker" from Prepare or "blackPixelTex" once it has
// been reset.
std::string Showing(const VideoPlayerTrophy& panel) {
  return panel.videoRenderTexture->Showing().get<std::string>();
}
// The label is the Text on the first child of the panel's text object. Neither is checked, so the
// panel must have both.
std::string LabelOf(const VideoPlayerTrophy& panel) {
  return panel.text->children().front()->Get<Text>()->text();
}
// A cleared plaque gives nullopt, which keeps it apart from one still holding the marker and from
// one showing a picture, named after its address.
std::optional<std::string> PictureOf(const Image& image) {
  if (!image.picture()) return std::nullopt;
  return image.picture()->name;
}

// Runs SetTrophyModel on a trophy of the booted scene. Prepare first puts known old values
// everywhere, so a check can tell a value the model wrote from one it left alone.
class SetTrophyModelTest : public TrophySceneTest {
 protected:
  void SetUp() override {
    TrophySceneTest::SetUp();
    sim::ScriptedRoute pictures = Answer("GET", "https://res.test/p", "not a picture");
    pictures.prefix = true;  // each answer becomes the stand-in, named after its address
    // Registered before the scene boots, so that requests made from its first step on can be
    // answered.
    routes.push_back(pictures);
    BootScene();
    // Controller() dereferences the controller's instance, so this has to follow BootScene;
    // Prepare in turn reaches the panels and plaques through this pointer.
    trophy = Controller().tkwa;
    Prepare();
  }
  // Marks every panel and plaque so what a model leaves alone shows.
  void Prepare() {
    for (VideoPlayerTrophy* p : Panels()) {
      p->videoRenderTexture->Reinitialise(marker);
      p->text->children().front()->Get<Text>()->SetText("old");
      p->SetVideoUrl("old.mp4");
    }
    for (Image* plaque : Plaques()) plaque->SetPicture(marker);
    // Five addresses cover the longest plaque list the tests ask for. This also puts back the ones
    // an earlier row or test step erased.
    for (const std::string& address : Numbered("https://res.test/p", 5)) Store(address);
  }
  std::vector<VideoPlayerTrophy*> Panels() const {
    return {trophy->videoPlayer1, trophy->videoPlayer2, trophy->videoPlayer3};
  }
  std::vector<Image*> Plaques() const {
    return {trophy->description1, trophy->description2, trophy->description3};
  }
  // Texts and plaques have lengths of their own, so a list can be longer or shorter than the video
  // count. Material and name are those of tkwc while the fixture's trophy is the controller's
  // tkwa, which makes the change of part visible.
  TrophyModel Model(int videos, int texts, int plaques) const {
    TrophyModel m;
    m.VideoCount = videos;
    m.VideoUrls = Numbered("https://res.test/v", videos);
    m.TextUrls = Numbered("text ", texts);
    m.DescriptionURL = Numbered("https://res.test/p", plaques);
    m.TrophyMaterial = Controller().tkwcMat;
    m.trophyName = TromvikTarget::tkwc;
    return m;
  }

  // A copy that image tracking made, once its recognition has been named: it listens to the
  // downloader's announcements.
  Trophy* TrackedCopy() {
    ar::StartInput();
    static_cast<ar::TrackedImageManager*>(rt.FindComponents("TrackedImageManager").front())
        ->ImagesDetected({"tkwc"});
    // Time for the recognition to be named and the copy registered; the copy is then read back
    // from the mediator, and null is returned when none is there.
    RunTo(rt.time() + 1.2);
    Object* copy = trophy::Mediator::Instance->Trophy;
    return copy ? copy->Get<Trophy>() : nullptr;
  }

  Trophy* trophy = nullptr;
  std::shared_ptr<Texture> marker = [] {
    auto t = std::make_shared<Texture>();
    t->name = "marker";
    return t;
  }();
};

// What one video count is expected to change. Panels and plaques from the given counts on must
// keep what Prepare put there, and those panels must be hidden.
struct CountCase {
  int videos;
  int panels;         // shown, and given addresses and texts
  bool reset;         // surfaces back to black
  int plaques;        // set from the lookup
  bool late = false;  // on a tracked copy, the plaques' pictures arriving after the model
};

TEST_F(SetTrophyModelTest, EachVideoCountFillsItsRow) {
  // Only a count of 3 resets the surfaces. A count of 4 still fills three panels but leaves the
  // plaques alone, and 0 and 5 fill nothing. The late row stands last because it replaces the
  // trophy for the rest of the loop.
  const CountCase cases[] = {{0, 0, false, 0}, {1, 1, false, 1}, {2, 2, false, 2},     {3, 3, true, 3},
                             {4, 3, false, 0}, {5, 0, false, 0}, {3, 3, true, 3, true}};
  for (const CountCase& c : cases) {
    // Before Prepare, which marks the panels and plaques of whichever trophy is current.
    if (c.late) trophy = TrackedCopy();
    Prepare();
    // Empty for the other rows, so nothing is erased for them. The erasing has to follow Prepare,
    // which stores these same addresses.
    const auto late = Numbered("https://res.test/p", c.late ? 3 : 0);
    for (const std::string& address : late) media::ImageDownloader::UltimateHeadshotLookup.erase(address);
    // Taken after the preparation, so that the log count at the end of the loop covers this row's
    // call only.
    const size_t from = Mark();
    // Five texts and five plaques are more than three panels can take, so the video count alone
    // decides how many are used.
    trophy->SetTrophyModel(Model(c.videos, 5, 5));
    if (c.late) {
      // Not in yet: the plaques are cleared, then each fills as the downloader announces it.
      for (Image* plaque : Plaques()) EXPECT_EQ(PictureOf(*plaque), std::nullopt);
      auto* downloader = media::ImageDownloader::Instance.get();
      // Fetched only after the model is set; the plaques can then be filled only by the copy
      // reacting to the announcements.
      for (const std::string& address : late)
        downloader->StartRoutine(downloader->GetTexture2DFromURL(address));
      RunTo(rt.time() + 0.2);
    }
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE("videos " + std::to_string(c.videos) + ", panel " + std::to_string(i + 1));
      // With 2 videos, panels 0 and 1 are active with v0, v1, "text 0" and "text 1", while panel 2
      // is hidden and keeps "old.mp4" and "old".
      const bool filled = i < c.panels;
      EXPECT_EQ(Panels()[i]->object().active(), filled);
      EXPECT_EQ(Panels()[i]->videoPlayer->url, filled ? "https://res.test/v" + std::to_string(i) : "old.mp4");
      EXPECT_EQ(LabelOf(*Panels()[i]), filled ? "text " + std::to_string(i) : "old");
      EXPECT_EQ(Showing(*Panels()[i]), filled && c.reset ? "blackPixelTex" : "marker");
      EXPECT_EQ(PictureOf(*Plaques()[i]),
                i < c.plaques ? "https://res.test/p" + std::to_string(i) : "marker");
    }
    EXPECT_TRUE(trophy->object().active());
    EXPECT_EQ(trophy->trophyRenderer->material, Controller().tkwcMat);
    // Exactly the model's per-target part is shown.
    EXPECT_FALSE(trophy->tkwa->active());
    EXPECT_TRUE(trophy->tkwc->active());
    const auto logs = LogTexts("", from);
    EXPECT_EQ(std::count(logs.begin(), logs.end(), "Setting Trophy Model: tkwcMat"), 1);
  }
}

// Three videos with one text and two plaque addresses: all three panels are in use, so a missing
// entry must overwrite the old value with an empty text or no picture, not leave "old" or the
// marker.
TEST_F(SetTrophyModelTest, ShortListsShowEmptyTextsAndClearedPlaques) {
  trophy->SetTrophyModel(Model(3, 1, 2));
  EXPECT_EQ(LabelOf(*Panels()[0]), "text 0");
  EXPECT_EQ(LabelOf(*Panels()[1]), "");
  EXPECT_EQ(LabelOf(*Panels()[2]), "");
  EXPECT_EQ(PictureOf(*Plaques()[0]), "https://res.test/p0");
  EXPECT_EQ(PictureOf(*Plaques()[1]), "https://res.test/p1");
  EXPECT_EQ(PictureOf(*Plaques()[2]), std::nullopt);
  EXPECT_EQ(trophy->t3, nullptr);

  // A refresh with fewer than three addresses clears the plaques past the list, and a picture that
  // has not arrived clears its plaque too.
  media::ImageDownloader::UltimateHeadshotLookup.erase("https://res.test/p1");
  trophy->UpdatePlaqueTextures();
  EXPECT_EQ(PictureOf(*Plaques()[0]), "https://res.test/p0");
  EXPECT_EQ(PictureOf(*Plaques()[1]), std::nullopt);
  EXPECT_EQ(PictureOf(*Plaques()[2]), std::nullopt);
}

TEST_F(SetTrophyModelTest, AnUnknownTargetGetsAnEmptyModelWithItsMaterial) {
  // No configuration arrived: the found target still takes its material and the default part.
  Controller().OnTargetFound(TromvikTarget::tkwe, &trophy->object());
  ASSERT_TRUE(trophy->Model.has_value());
  EXPECT_EQ(trophy->Model->VideoCount, 0);
  EXPECT_EQ(trophy->trophyRenderer->material, Controller().tkweMat);
  EXPECT_TRUE(trophy->tkwa->active());
  EXPECT_FALSE(trophy->tkwe->active());
  for (VideoPlayerTrophy* p : Panels()) EXPECT_FALSE(p->object().active());
  // A value outside the six applies nothing.
  trophy->Model.reset();
  // The model was emptied just before, so one present afterwards could only have come from this
  // call.
  Controller().OnTargetFound(static_cast<TromvikTarget>(6), &trophy->object());
  EXPECT_FALSE(trophy->Model.has_value());
}

// ---- The debug panel ----

TEST_F(SetTrophyModelTest, TheDebugPanelFollowsTheRegisteredTrophyAndNudgesIt) {
  trophy::UIDebug& debug = *static_cast<trophy::UIDebug*>(rt.FindComponents("UIDebug").front());
  debug.OnScalePlus();  // nothing registered yet: nothing to nudge
  EXPECT_EQ(debug.trophy, nullptr);
  debug.object().SetActive(true);
  // Registering alone does not reach the panel; it picks the trophy up during the following step,
  // which also writes the scale text.
  trophy::Mediator::Instance->SetTrophy(&trophy->object());
  trophy->object().transform().scale = {2, 2, 2};
  Step();
  EXPECT_EQ(debug.trophy, &trophy->object());
  EXPECT_EQ(debug.scale->text(), "(2.00, 2.00, 2.00)");
  debug.OnScalePlus();
  debug.OnRotationMinus();
  debug.OnPositionPlus();
  // The nudges act on the trophy's transform, the scale going from 2 to 2.1; the run gives the
  // panel time to write the new values into its texts.
  RunTo(rt.time() + 0.2);
  EXPECT_FLOAT_EQ(trophy->object().transform().scale.x, 2.1f);
  EXPECT_FLOAT_EQ(trophy->object().transform().rotation.y, -5.f);
  EXPECT_FLOAT_EQ(trophy->object().transform().position.y, 0.1f);
  EXPECT_EQ(debug.rotation->text(), "(0.00, -5.00, 0.00)");
  debug.ToggleDebug();
  EXPECT_FALSE(debug.object().active());
}

// ---- Onboarding progress ----

class ProgressTest : public SimHarness {
 protected:
  // There is no downloader in this scene, so the progress comes from the tests' own ShowProgress
  // calls. The indicator is linked while the scene is built, before the first step.
  void SetUp() override {
    Boot([this](Scene& s) {
      onboarding = &s.CreateObject("Onboarding").Add<trophy::Onboarding>();
      indicator = &s.CreateObject("loadingIndicator").Add<Image>();
      indicator->fill_amount = 0;
      onboarding->loadingIndicator = indicator;
    });
    Step();
  }
  // Steps fired so far, as "25" … "100".
  std::vector<std::string> Fired() const {
    // Listed in the order of the bounds, not the order of firing, so this shows which steps fired
    // but not when.
    std::vector<std::string> out;
    if (onboarding->is25) out.push_back("25");
    if (onboarding->is50) out.push_back("50");
    if (onboarding->is75) out.push_back("75");
    if (onboarding->is100) out.push_back("100");
    return out;
  }
  trophy::Onboarding* onboarding = nullptr;
  Image* indicator = nullptr;
};

// The bounds belong to no band: 0.25 fires nothing, while 6/19 (about 0.316) fires the 25 step.
// The two quotients reach 0.5 and 0.95 by dividing counts, as real progress does.
TEST_F(ProgressTest, ExactBoundsFireNothing) {
  for (float p : {0.f, 0.25f, 0.5f, 0.75f, 0.95f, 5.f / 10.f, 19.f / 20.f}) onboarding->ShowProgress(p);
  EXPECT_TRUE(Fired().empty());
  RunTo(0.5);
  EXPECT_EQ(indicator->fill_amount, 0);
}

// 6/19 and 7/19 (about 0.316 and 0.368) both lie between 0.25 and 0.5, so the second call is
// ignored and the fill stays at 6/19. 16/19 (about 0.842) goes straight to the 75 step, and the
// later 1 does not make up for the skipped 50.
TEST_F(ProgressTest, EachBandFiresOnceAndASkippedBandNeverFires) {
  onboarding->ShowProgress(6.f / 19.f);
  onboarding->ShowProgress(7.f / 19.f);  // the same band again
  RunTo(0.5);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"25"}));
  EXPECT_FLOAT_EQ(indicator->fill_amount, 6.f / 19.f);
  onboarding->ShowProgress(16.f / 19.f);  // over the 50 band
  onboarding->ShowProgress(19.f / 19.f);
  RunTo(1.0);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"25", "75", "100"}));
  EXPECT_EQ(indicator->fill_amount, 1.f);
}

// 21/19 is about 1.105: it fires the last step alone, without the three below it, and the fill
// stops at 1.
TEST_F(ProgressTest, MorePicturesThanExpectedFillNoFurtherThanFull) {
  onboarding->ShowProgress(21.f / 19.f);
  RunTo(0.5);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"100"}));
  EXPECT_EQ(indicator->fill_amount, 1.f);
}

TEST_F(ProgressTest, NoExpectedPicturesCountAsAllArrived) {
  // This second boot replaces the scene from SetUp, so both pointers are set again. No test call
  // reports progress here; the scene has to do it by itself, and 0 / 0 would be above no bound.
  Boot([this](Scene& s) {
    s.CreateObject("ImageDownloader").Add<media::ImageDownloader>().TotalImages = 0;
    onboarding = &s.CreateObject("Onboarding").Add<trophy::Onboarding>();
    indicator = &s.CreateObject("loadingIndicator").Add<Image>();
    indicator->fill_amount = 0;
    onboarding->loadingIndicator = indicator;
  });
  RunTo(0.5);
  EXPECT_EQ(Fired(), (std::vector<std::string>{"100"}));
  EXPECT_EQ(indicator->fill_amount, 1.f);
}

// ---- The expected number of pictures, from the configuration ----

struct PictureCountCase {
  const char* what;
  const char* config;
  // Distinct, non-empty addresses over the splash, the instruction and every entry's plaques.
  int expected;
};

class PictureCountTest : public TrophySceneTest, public ::testing::WithParamInterface<PictureCountCase> {};

// Whatever the number was before (here a scenario's 99), the configuration's own distinct addresses
// decide it, so loading completes and the AR input starts.
TEST_P(PictureCountTest, TheConfigurationsDistinctAddressesAreExpected) {
  routes.push_back(
      Answer("GET", "https://res.test/lgq/shared/lgq_kwb/Kavori/config.json", GetParam().config));
  sim::ScriptedRoute pictures = Answer("GET", "https://res.test/img/", "not a picture");
  pictures.prefix = true;
  routes.push_back(pictures);
  BootScene();
  // Far more than either configuration lists. Were it kept, the arrivals could never reach it and
  // the completion checks below would fail.
  media::ImageDownloader::Instance->TotalImages = 99;
  RunTo(1.0);
  EXPECT_EQ(media::ImageDownloader::Instance->TotalImages, GetParam().expected) << GetParam().what;
  EXPECT_EQ(CountLog("Downloaded All Images"), 1) << GetParam().what;
  EXPECT_EQ(CountLog("Strating subsystem"), 1) << GetParam().what;
  EXPECT_TRUE(ar::InputRunning()) << GetParam().what;
}

// In the first row the splash and the instruction give two addresses and a, b and c three more,
// which makes 5; the second a and the empty string add nothing. The second row must complete with
// no picture at all. Test names depend on the row's index and must be unique, so a further row
// needs a name of its own.
INSTANTIATE_TEST_SUITE_P(
    Table, PictureCountTest,
    ::testing::Values(
        // A plaque added to one entry, one address shared by two entries, an empty one left out.
        PictureCountCase{
            "plaques",
            R"({"splash": "https://res.test/img/s.png", "instruction": "https://res.test/img/i.png",
                             "tromvik": [{"tromvikId": "tkwa", "description_img": ["https://res.test/img/a.png",
                                          "https://res.test/img/b.png", "https://res.test/img/c.png", ""]},
                                         {"tromvikId": "tkwc", "description_img": ["https://res.test/img/a.png"]}]})",
            5},
        PictureCountCase{"no addresses", R"({"splash": "", "instruction": "", "tromvik": []})", 0}),
    [](const auto& info) { return info.index == 0 ? std::string("Plaques") : std::string("NoAddresses"); });

// ---- Leaving ----

class BackTest : public TrophySceneTest {};

TEST_F(BackTest, TheBackKeyAndTheBackControlRunTheWholeSequenceOncePerPress) {
  BootScene();
  RunTo(0.1);  // past the configuration's failed fetch
  // One picture in the lookup, so that finding it empty later shows that leaving cleared it.
  Store("https://res.test/p0");
  const std::vector<std::string> sequence = {
      "platform ar_input_stop",
      "log [NativeAnalytics] Calling vrkAnalyticaEndPageView: ",
      "log [NativeAnalytics] Getting Intent",
      "android get_static",
      "android call_static getIntentForEndPageView",
      "log [NativeAnalytics] Staring Service",
      "android new",
      "android call startIntent",
      "log Quiting Kavori",
      "android new",
      "android call quitKavoriActivity",
  };
  // Reads all kinds of event in one pass, so the order between platform, log and Android entries
  // is kept. Other kinds are dropped, and only calls carry a method name.
  auto trace = [this](size_t from) {
    std::vector<std::string> out;
    for (const Json& e : Events("", from)) {
      const std::string kind = e["event"];
      if (kind == "platform") out.push_back("platform " + e["op"].get<std::string>());
      if (kind == "log") out.push_back("log " + e["text"].get<std::string>());
      if (kind == "android") {
        std::string line = "android " + e["op"].get<std::string>();
        if (e["op"] == "call" || e["op"] == "call_static") line += " " + e["method"].get<std::string>();
        out.push_back(line);
      }
    }
    return out;
  };

  size_t from = Mark();
  // Went-down lasts for one frame and held for as long as the key is down. The three steps after
  // EndFrame see only the held state and must add nothing to the trace.
  input().key_went_down[static_cast<int>(Key::Escape)] = true;
  input().key_held[static_cast<int>(Key::Escape)] = true;
  Step();
  input().EndFrame();
  Step(3);  // held, not pressed again
  EXPECT_EQ(trace(from), sequence) << Stream();
  EXPECT_TRUE(media::ImageDownloader::UltimateHeadshotLookup.empty());
  EXPECT_EQ(store.GetInt("scene_id", 0), -2);
  // Another value is put back, so that the -2 checked at the end must have been written by the
  // second run.
  store.HostSet("scene_id", 2);
  input().key_held[static_cast<int>(Key::Escape)] = false;

  from = Mark();
  // No step follows before the trace is read: the whole sequence has to run within this call.
  trophy::Mediator::Instance->OnClickBack();
  EXPECT_EQ(trace(from), sequence) << Stream();
  EXPECT_EQ(store.GetInt("scene_id", 0), -2);
}

}  // namespace
}  // namespace kv::test
