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

// ---- A camera's tracker: found, lost and tracked images through the tracking state of each image ----

namespace kv::test {
namespace {

// Each camera frame, in a string: "A" the target A seen at its resting pose, "a" seen far off that
// pose (a stray detection), "-" nothing.
class CameraTrackingTest : public SimHarness {
 protected:
  void SetUp() override { Start(); }
  void Start() {
    ar::ResetInput();
    targets.clear();
    events.clear();
    camera_frame = 0;
    Boot([this](Scene& s) {
      for (const char* name : {"A", "B"}) {
        auto& t = s.CreateObject(std::string("Target") + name).Add<ar::ImageTarget>();
        t.targetName = name;
        t.TargetFound.Add(nullptr, [this](const std::string& n) { events.push_back(Now() + " found " + n); });
        t.TargetLost.Add(nullptr, [this, name] { events.push_back(Now() + " lost " + name); });
        targets.push_back(&t);
      }
      manager = &s.CreateObject("Origin").Add<ar::TrackedImageManager>();
      manager->referenceLibrary = {"A", "tkwa"};
      manager->trackedImagesChanged.Add(nullptr, [this](const ar::TrackedImagesChanged& c) {
        for (const auto& t : c.added) events.push_back(Now() + " added " + t.referenceName);
        for (const auto& t : c.updated) {
          if (t.trackingState != ar::TrackingState::Tracking)
            events.push_back(Now() + " updated " + t.referenceName + " " +
                             ar::TrackingStateName(t.trackingState));
        }
      });
    });
    Step();
  }
  void TearDown() override {
    ar::ResetInput();
    SimHarness::TearDown();
  }
  std::string Now() const { return std::to_string(camera_frame); }
  static ar::TargetPose At(float x, float z = 0.5f) { return {{x, 0, z}, {0, 0, 0}}; }
  // Feeds one camera frame per character of each track ("A" / "B" / "tkwa" share the frames).
  void Feed(const std::string& frames, const std::string& name = "A") {
    for (char c : frames) {
      std::vector<ar::ImageObservation> seen;
      if (c != '-') seen.push_back({name, c == std::toupper(c) ? At(0.01f * camera_frame) : At(0.4f, 2.0f)});
      ar::ReportCameraFrame(seen);
      ++camera_frame;
    }
  }

  std::vector<ar::ImageTarget*> targets;
  ar::TrackedImageManager* manager = nullptr;
  std::vector<std::string> events;
  int camera_frame = 0;
};

TEST_F(CameraTrackingTest, FoundOnTheSecondConsistentFrameAndLostAfterTenWithout) {
  struct Case {
    const char* frames;
    std::vector<std::string> events;
  };
  const Case cases[] = {
      {"A-A-A", {}},                        // never two in a row
      {"AA", {"1 found A", "1 added A"}},   // the second consistent frame
      {"aAA", {"2 found A", "2 added A"}},  // a stray sighting does not count
      {"AA---------A", {"1 found A", "1 added A", "2 updated A last_known_pose"}},  // nine missed: kept
      {"AA----------A", {"1 found A", "1 added A", "2 updated A last_known_pose", "11 lost A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    Start();
    Feed(c.frames);
    EXPECT_EQ(events, c.events);
  }
}

TEST_F(CameraTrackingTest, AddedOncePerSessionAndTheObjectFollowsTheSmoothedPose) {
  Feed("AAA----------AAA");
  EXPECT_EQ(events, (std::vector<std::string>{"1 found A", "1 added A", "3 updated A last_known_pose",
                                              "12 lost A", "14 found A"}));
  ASSERT_EQ(manager->trackables().size(), 1u);
  EXPECT_EQ(ar::TrackingStateOf("A"), ar::TrackingState::Tracking);
  // The target's object is at the newest pose eased from the one before; its raw pose is exact.
  const Vec3 p = targets[0]->object().transform().position;
  EXPECT_FLOAT_EQ(targets[0]->rawPose().position.x, 0.15f);
  EXPECT_GT(p.x, 0.14f);
  EXPECT_LT(p.x, 0.1499f);
  EXPECT_TRUE(targets[0]->object().active());
  EXPECT_FLOAT_EQ(manager->trackables()[0].object->transform().position.x, p.x);
}

TEST_F(CameraTrackingTest, TwoTargetsAtOnceEachWithItsOwnEvents) {
  for (int i = 0; i < 3; ++i) {
    ar::ReportCameraFrame({{"A", At(-0.1f)}, {"B", At(0.1f)}});
    ++camera_frame;
  }
  Feed("-", "B");
  EXPECT_EQ(events,
            (std::vector<std::string>{"1 found A", "1 found B", "1 added A", "3 updated A last_known_pose"}));
  EXPECT_FLOAT_EQ(targets[0]->object().transform().position.x, -0.1f);
  EXPECT_FLOAT_EQ(targets[1]->object().transform().position.x, 0.1f);
}

TEST_F(CameraTrackingTest, ScriptedFoundAndLostAreTheStateTheTrackerGoesOnFrom) {
  targets[1]->Found("B");  // a script's target_found: the camera never shows B, so it goes in ten frames
  Feed("AAA");
  targets[0]->Lost();  // a script's target_lost while the camera still sees A: found again after two
  events.push_back("script lost A");
  Feed("AA-------");
  EXPECT_EQ(events,
            (std::vector<std::string>{"0 found B", "1 found A", "1 added A", "3 lost A", "script lost A",
                                      "4 found A", "5 updated A last_known_pose", "9 lost B"}));
}

TEST_F(CameraTrackingTest, NothingIsReportedWhileTheInputIsStopped) {
  ar::StopInput();
  Feed("AAAA");
  EXPECT_TRUE(events.empty());
  ar::StartInput();
  Feed("AA");
  EXPECT_EQ(events, (std::vector<std::string>{"5 found A", "5 added A"}));
}

}  // namespace
}  // namespace kv::test
