// kavori-sim with a recording as the camera: the recording's end is one event; each way a recording
// can be wrong is a clear exit, never a crash.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/videoio.hpp>

#include "platform/vision/library.h"
#include "platform/vision/sequences.h"
#include "tests/support/shell.h"

namespace kv::sim {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

class RecordingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/kavori-sim-recording-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
    fs::create_directories(dir / "frames");
  }
  void TearDown() override { fs::remove_all(dir); }

  std::string Write(const std::string& name, const std::string& text) {
    const std::string path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
  }
  // Picture n of a folder: one flat colour, red 40 * n.
  void Frame(int n, int w = 64, int h = 36) {
    ASSERT_TRUE(cv::imwrite((dir / "frames" / ("f" + std::to_string(n) + ".png")).string(),
                            cv::Mat(h, w, CV_8UC3, cv::Scalar(0, 80, 40 * n))));
  }
  // The run's exit code, its events (standard output) and its standard error.
  struct Run {
    int code;
    std::vector<nlohmann::json> events;
    std::string errors;
  };
  Run Sim(const std::string& scenario) {
    const std::string err = (dir / "stderr.txt").string();
    auto [code, out] =
        kv::test::RunShell(std::string(KAVORI_SIM_PROGRAM) + " run " + Write("s.json", scenario) +
                           " --shots " + (dir / "shots").string() + " 2>" + err);
    Run run{code, {}, ""};
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
      if (!line.empty() && line[0] == '{') run.events.push_back(nlohmann::json::parse(line));
    }
    std::ifstream in(err);
    run.errors.assign(std::istreambuf_iterator<char>(in), {});
    return run;
  }
  static std::vector<nlohmann::json> OfKind(const Run& r, const std::string& kind) {
    std::vector<nlohmann::json> out;
    for (const auto& e : r.events) {
      if (e["event"] == kind) out.push_back(e);
    }
    return out;
  }

  fs::path dir;
};

TEST_F(RecordingTest, TheEndOfTheRecordingIsOneEventAtItsLastPicture) {
  for (int n = 0; n < 4; ++n) Frame(n);
  const Run r = Sim(R"({"camera": {"frames": "frames", "fps": 10}, "screen": {"width": 90, "height": 160},
    "until": 1})");
  ASSERT_EQ(r.code, 0) << r.errors;
  const auto ends = OfKind(r, "camera");
  ASSERT_EQ(ends.size(), 1u);
  EXPECT_EQ(ends[0]["op"], "end");
  EXPECT_EQ(ends[0]["frames"], 4);
  EXPECT_EQ(ends[0]["frame"], 18);  // the last picture, 0.3 s into the run
}

TEST_F(RecordingTest, BadRecordingsEndTheRunClearly) {
  Frame(0);
  Frame(1, 640, 360);  // another size: rescaled, with a line on standard error
  std::ofstream(dir / "broken.mp4") << "no clip";
  struct Case {
    const char* camera;
    int code;
    const char* error;
  };
  const Case cases[] = {
      {R"({"video": "missing.mp4"})", 1, "missing.mp4: no such file"},
      {R"({"video": "broken.mp4"})", 1, "broken.mp4: cannot open the clip"},
      {R"({"frames": "frames"})", 2, "a folder of pictures needs its frames per second"},
      {R"({"frames": "frames", "fps": 30})", 0, "picture 1 is 640x360, not 64x36 as the first: rescaled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.camera);
    const Run r = Sim(std::string(R"({"until": 0.2, "camera": )") + c.camera + "}");
    EXPECT_EQ(r.code, c.code);
    EXPECT_THAT(r.errors, HasSubstr(c.error));
  }
  // A picture that cannot be decoded when its turn comes fails the run by its name.
  std::ofstream(dir / "frames" / "f2.png") << "not a picture";
  const Run r = Sim(R"({"until": 0.5, "camera": {"frames": "frames", "fps": 10}})");
  EXPECT_EQ(r.code, 1);
  EXPECT_THAT(r.errors, HasSubstr("f2.png: cannot decode the picture"));
  ASSERT_FALSE(r.events.empty());
  EXPECT_EQ(r.events.back()["event"], "end");
}

// A generated clip of the printed sticker target through the real tracker: the sticker scene finds it on
// the second camera frame that shows it, loses it on the tenth without it, finds it again; a replay
// prints the same events at the same frames.
TEST_F(RecordingTest, AReplayFindsAndLosesTheTargetWithTheHysteresisAndPrintsTheSameEventsEachTime) {
  auto targets = vision::LoadTargets(KAVORI_TARGETS_DIR, "sticker");
  ASSERT_TRUE(targets.ok()) << targets.message();
  // Camera frames 0-35 and 60-79 show the target held still, 36-59 the same table without it.
  vision::SequenceSpec spec;
  spec.frames = 80;
  spec.size = {320, 240};
  spec.fps = 10;
  spec.seed = 3;
  const vision::SequenceGenerator with((*targets)[0].picture, (*targets)[0].width_m, spec);
  spec.path = vision::CameraPath::kNegative;
  const vision::SequenceGenerator without(cv::Mat(), 0, spec);
  for (int i = 0; i < spec.frames; ++i) {
    vision::FrameTruth truth;
    const bool shown = i < 36 || i >= 60;
    const cv::Mat frame = (shown ? with : without).Frame(i, &truth);
    ASSERT_TRUE(cv::imwrite((dir / "frames" / ("f" + std::to_string(i) + ".png")).string(), frame));
  }
  // The sticker scene is there from 2 s, camera frame 20 on; a dump after each camera frame.
  std::string steps;
  for (int i = 20; i < spec.frames; ++i) {
    steps += std::string(steps.empty() ? "" : ",") + R"({"at": )" + std::to_string(i / 10.0 + 0.05) +
             R"(, "dump": ["FenwaCanvasController.isStickerVisible"]})";
  }
  const std::string scenario = R"({"prefs": {"scene_id": 1}, "camera": {"frames": "frames", "fps": 10},
    "screen": {"width": 180, "height": 320}, "until": 8, "steps": [)" +
                               steps + "]}";
  const Run first = Sim(scenario);
  ASSERT_EQ(first.code, 0) << first.errors;
  const Run second = Sim(scenario);
  EXPECT_EQ(first.events, second.events);

  std::string shown;
  for (const auto& e : OfKind(first, "dump")) shown += e["value"].get<bool>() ? '1' : '0';
  // Frame 21 is the scene's first camera frame: found on 22; 36 is the first without it: lost on 45
  // (the tenth without); back on 60, found on 61.
  std::string expected;
  for (int i = 20; i < spec.frames; ++i) expected += (i >= 22 && i < 45) || i >= 61 ? '1' : '0';
  EXPECT_EQ(shown, expected);
}

}  // namespace
}  // namespace kv::sim
