// Content lands on the target: a tracker's pose, mapped through the picture's intrinsics and the
// backdrop's cover crop, puts the target's corners where the drawn backdrop shows them (a 1280 x 720
// landscape picture on a 1080 x 1920 portrait screen shows its middle 405 columns, 2.67 times enlarged).
#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/rendering.h"
#include "platform/vision/camera_feed.h"
#include "platform/vision/library.h"
#include "platform/vision/sequences.h"
#include "tests/platform/gles/gles_fixture.h"

namespace kv::test {
namespace {

constexpr int kScreenW = 1080, kScreenH = 1920, kFrameW = 1280, kFrameH = 720;

class LandingTest : public GlesTest {
 protected:
  // Frame pixels (OpenCV's, a pixel's centre at +0) onto the screen's, as the backdrop is drawn.
  static std::vector<cv::Point2d> OnScreen(const std::vector<cv::Point2d>& in_frame) {
    const CoverCrop crop = CoverCropOf(kFrameW, kFrameH, kScreenW, kScreenH);
    std::vector<cv::Point2d> out;
    for (const auto& p : in_frame) {
      const Vec2 s = crop.ToScreen({static_cast<float>(p.x + 0.5), static_cast<float>(p.y + 0.5)});
      out.push_back({s.x - 0.5, s.y - 0.5});
    }
    return out;
  }

  // Draws a red quad (lit) of the target's size at the pose over a 1280 x 720 backdrop and finds its corners.
  std::vector<cv::Point2d> Drawn(const ar::TargetPose& pose, cv::Size2d size_m,
                                 const std::vector<cv::Point2d>& expected) {
    auto renderer = MakeRenderer(kScreenW, kScreenH);
    auto stream = std::make_shared<StreamTexture>();
    auto frame = stream->Acquire(kFrameW, kFrameH, StreamFormat::Rgb8);
    std::fill(frame->planes[0].begin(), frame->planes[0].end(), uint8_t{60});
    stream->Publish(std::move(frame));
    renderer->SetCamera(StreamPicture(stream, "camera", kFrameW, kFrameH));
    BuildScene([&](Scene& s) {
      Object& target = s.CreateObject("Target");
      target.transform().position = pose.position;
      target.transform().rotation = pose.rotation;
      // The printed picture's place in the target's own space (y up its height).
      auto& holder = target.Add<MeshHolder>();
      const float w = static_cast<float>(size_m.width / 2), h = static_cast<float>(size_m.height / 2);
      holder.mesh.vertices = {{-w, h, 0}, {w, h, 0}, {w, -h, 0}, {-w, -h, 0}};
      holder.mesh.normals.assign(4, Vec3{0, 0, -1});
      holder.mesh.uv = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
      holder.mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
      auto& r = target.Add<Renderer>();
      r.material = std::make_shared<Material>();
      r.material->SetTexture("_MainTex", Picture(1, 1, [](int, int) { return Rgb{255, 0, 0}; }));
    });
    EXPECT_TRUE(renderer->Draw(scene()).ok());
    const auto shot = Read(*renderer);
    cv::Mat mask(shot->height, shot->width, CV_8U, cv::Scalar(0));
    for (int y = 0; y < shot->height; ++y) {
      for (int x = 0; x < shot->width; ++x) {
        const Rgb c = At(*shot, x, y);
        // Red as the lit mesh shows it (shaded by its tilt, a little sheen), never the grey backdrop.
        if (c.r > 100 && c.r > 2 * c.g + 20 && c.r > 2 * c.b + 20) mask.at<uint8_t>(y, x) = 255;
      }
    }
    // The drawn quad's outline as four corners, each matched to the nearest expected one.
    std::vector<std::vector<cv::Point>> contours;
    cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
    std::vector<cv::Point2d> out(4, cv::Point2d(-1e9, -1e9));
    if (contours.empty()) return out;
    const auto largest = std::max_element(contours.begin(), contours.end(), [](const auto& a, const auto& b) {
      return cv::contourArea(a) < cv::contourArea(b);
    });
    std::vector<cv::Point> hull, quad;
    cv::convexHull(*largest, hull);
    for (double eps = 1; eps < 50 && (quad.empty() || quad.size() > 4); eps *= 1.3)
      cv::approxPolyDP(hull, quad, eps, true);
    for (int i = 0; i < 4; ++i) {
      for (const cv::Point& q : quad) {
        if (cv::norm(cv::Point2d(q) - expected[i]) < cv::norm(out[i] - expected[i])) out[i] = q;
      }
    }
    return out;
  }

  static void ExpectWithin(const std::vector<cv::Point2d>& drawn, const std::vector<cv::Point2d>& expected,
                           double px) {
    for (int i = 0; i < 4; ++i) {
      EXPECT_LE(cv::norm(drawn[i] - expected[i]), px)
          << "corner " << i << ": drawn " << drawn[i] << ", target " << expected[i];
    }
  }
};

TEST_F(LandingTest, APoseLandsOnTheTargetThroughTheIntrinsicsAndTheCrop) {
  struct Case {
    const char* name;
    cv::Vec3d rotation_deg;  // Rodrigues vector, degrees, OpenCV axes
    cv::Vec3d translation;   // metres
    std::optional<vision::Intrinsics> k;
  };
  const Case cases[] = {
      {"facing, centred", {0, 0, 0}, {0, 0, 0.5}, std::nullopt},
      {"tilted and turned, off centre", {35, -20, 15}, {0.03, -0.05, 0.55}, std::nullopt},
      {"near the crop's edge", {-25, 30, -40}, {-0.06, 0.08, 0.6}, std::nullopt},
      // A field of view other than the screen's: the renderer's camera shows the nearest pose.
      {"own intrinsics, off centre", {20, 10, 5}, {-0.01, 0.03, 0.6}, vision::Intrinsics{700, 700, 660, 340}},
  };
  const cv::Size2d size(0.20, 0.14);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vision::Intrinsics k = c.k ? *c.k : vision::IntrinsicsFromFov(kFrameW, kFrameH);
    cv::Matx33d rotation;
    cv::Rodrigues(c.rotation_deg * (CV_PI / 180), rotation);
    const double w = size.width / 2, h = size.height / 2;
    const std::vector<cv::Point3d> corners = {{-w, -h, 0}, {w, -h, 0}, {w, h, 0}, {-w, h, 0}};
    std::vector<cv::Point2d> in_frame;
    cv::Vec3d rvec;
    cv::Rodrigues(rotation, rvec);
    cv::projectPoints(corners, rvec, c.translation, cv::Matx33d(k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1),
                      cv::noArray(), in_frame);
    const auto expected = OnScreen(in_frame);
    const CoverCrop crop = CoverCropOf(kFrameW, kFrameH, kScreenW, kScreenH);
    ExpectWithin(
        Drawn(vision::ScenePose(rotation, c.translation, k, crop, kScreenW, kScreenH, size), size, expected),
        expected, 3);
  }
}

// The whole way: a generated camera picture of the printed sticker target, the real tracker's pose,
// the drawn frame; the quad covers the target's true corners.
TEST_F(LandingTest, TheTrackersPoseLandsOnTheTargetInTheDrawnFrame) {
  auto targets = vision::LoadTargets(KAVORI_TARGETS_DIR, "sticker");
  ASSERT_TRUE(targets.ok()) << targets.message();
  const vision::Target& target = (*targets)[0];
  vision::SequenceSpec spec;
  spec.path = vision::CameraPath::kTilt;
  spec.frames = 30;
  spec.size = {kFrameW, kFrameH};
  spec.seed = 11;
  vision::SequenceGenerator generator(target.picture, target.width_m, spec);
  auto tracker = vision::Tracker::Create({target});
  ASSERT_TRUE(tracker.ok()) << tracker.message();
  const cv::Size2d size(target.width_m, target.width_m * target.picture.rows / target.picture.cols);
  const CoverCrop crop = CoverCropOf(kFrameW, kFrameH, kScreenW, kScreenH);
  int checked = 0;
  for (int i = 0; i < spec.frames; ++i) {
    vision::FrameTruth truth;
    const cv::Mat frame = generator.Frame(i, &truth);
    const auto seen = (*tracker)->Process(frame, generator.intrinsics());
    // Every fifth frame, with the whole target in the crop the screen shows.
    if (i % 5 != 4 || seen.empty() || truth.visible < 0.99) continue;
    std::vector<cv::Point2d> in_frame(truth.corners.begin(), truth.corners.end());
    const auto expected = OnScreen(in_frame);
    bool on_screen = true;
    for (const auto& p : expected)
      on_screen = on_screen && p.x >= 0 && p.x < kScreenW && p.y >= 0 && p.y < kScreenH;
    if (!on_screen) continue;
    SCOPED_TRACE(i);
    const ar::TargetPose pose = vision::ScenePose(seen[0].rotation, seen[0].translation,
                                                  generator.intrinsics(), crop, kScreenW, kScreenH, size);
    ExpectWithin(Drawn(pose, size, expected), expected, 3);
    ++checked;
  }
  EXPECT_GE(checked, 2);
}

}  // namespace
}  // namespace kv::test
