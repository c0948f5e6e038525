// The tracked-image manager: one object with a copy of the content per newly tracked image, names
// outside the library reported as they are, and detections held while the AR input is stopped.
#include <string>
#include <vector>

#include "platform/ar.h"
#include "tests/support/sim_harness.h"

namespace kv::test {
namespace {

class ImageTrackingTest : public SimHarness {
 protected:
  void SetUp() override {
    // The input state belongs to the ar namespace, not to this fixture, so it is reset before the
    // boot and again in TearDown; otherwise a test that stops the input could affect the next.
    ar::ResetInput();
    Boot([this](Scene& s) {
      manager = &s.CreateObject("AR Session Origin").Add<ar::TrackedImageManager>();
      manager->referenceLibrary = {"tkwa", "tkwb"};
      // Runs once for each copy made, so the counter tells how many images got content.
      manager->content = ObjectTemplate([this](Scene& scene, Object* parent) -> Object& {
        ++copies;
        return scene.CreateObject("Content", parent);
      });
      manager->trackedImagesChanged.Add(nullptr, [this](const ar::TrackedImagesChanged& c) {
        // One line per report, with + for added and ~ for updated names, as in "frame 0: +tkwb
        // +nope". Comparing whole lines also checks the grouping and the order.
        std::string line = "frame " + std::to_string(rt.frame()) + ":";
        for (const auto& t : c.added) line += " +" + t.referenceName;
        for (const auto& t : c.updated) line += " ~" + t.referenceName;
        reports.push_back(line);
        if (!c.added.empty()) last_added = c.added.back();
      });
    });
    Step();
  }
  void TearDown() override {
    ar::ResetInput();
    SimHarness::TearDown();
  }
  std::vector<std::string> PlatformOps() const {
    std::vector<std::string> out;
    for (const Json& e : Events("platform")) out.push_back(e["op"].get<std::string>());
    return out;
  }

  ar::TrackedImageManager* manager = nullptr;
  std::vector<std::string> reports;
  ar::TrackedImage last_added;
  int copies = 0;
};

TEST_F(ImageTrackingTest, EachNewImageGetsAnObjectWithOneCopyOfTheContent) {
  manager->ImagesDetected({"tkwb", "nope"});
  manager->ImagesDetected({"tkwb"});
  EXPECT_EQ(reports, (std::vector<std::string>{"frame 0: +tkwb +nope", "frame 0: ~tkwb"}));
  // The second detection of tkwb is an update and makes no further copy. The name outside the
  // library does get one.
  EXPECT_EQ(copies, 2);
  ASSERT_NE(last_added.object, nullptr);
  // The fixture keeps the last entry of the added list, which here is the second name detected.
  EXPECT_EQ(last_added.referenceName, "nope");
  EXPECT_EQ(last_added.object->parent(), &manager->object());
  ASSERT_EQ(last_added.object->children().size(), 1u);
  EXPECT_EQ(last_added.object->children()[0]->name(), "Content");
  EXPECT_EQ(last_added.object->transform().position, (Vec3{0, 0, 0.5f}));
}

TEST_F(ImageTrackingTest, DetectionsWhileStoppedAreReportedOnTheFrameTheInputStarts) {
  ar::StopInput();
  Step(3);
  manager->ImagesDetected({"tkwa"});
  Step(2);
  manager->ImagesDetected({"tkwb"});
  Step(5);
  EXPECT_TRUE(reports.empty());
  EXPECT_EQ(copies, 0);
  const int64_t frame = rt.frame();
  ar::StartInput();
  // The report comes from within StartInput, with no step in between. Both held names arrive in
  // one report, in the order they were detected, under the current frame rather than the frames of
  // their detection.
  EXPECT_EQ(reports, (std::vector<std::string>{"frame " + std::to_string(frame) + ": +tkwa +tkwb"}));
  EXPECT_EQ(PlatformOps(), (std::vector<std::string>{"ar_input_stop", "ar_input_start"}));
  // Nothing is reported twice once the input runs.
  ar::StartInput();
  EXPECT_EQ(reports.size(), 1u);
}

}  // namespace
}  // namespace kv::test
