// Content lands on the target: a tracker's pose, mapped through the picture's intrinsics and the
// backdrop's cover crop, puts the target's corners where the drawn backdrop shows them (a 1280 x 720
// landscape picture on a 1080 x 1920 portrait screen shows its middle 405 columns, 2.67 times enlarged).
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>

#include "platform/rendering.h"
#include "platform/vision/camera_feed.h"
#include "tests/platform/gles/gles_fixture.h"

namespace kv::test {
namespace {

constexpr int kScreenW = 1080, kScreenH = 1920, kFrameW = 1280, kFrameH = 720;
constexpr double kTargetW = 0.20, kTargetH = 0.14;  // metres

struct Case {
  const char* name;
  cv::Vec3d rotation_deg;  // OpenCV axes (Rodrigues vector in degrees)
  cv::Vec3d translation;   // metres
  std::optional<vision::Intrinsics> k;
  double tolerance_px;
};

// The target's corners TL, TR, BR, BL in its own OpenCV frame (x right, y down its height).
std::vector<cv::Point3d> TargetCorners() {
  return {{-kTargetW / 2, -kTargetH / 2, 0},
          {kTargetW / 2, -kTargetH / 2, 0},
          {kTargetW / 2, kTargetH / 2, 0},
          {-kTargetW / 2, kTargetH / 2, 0}};
}

class LandingTest : public GlesTest {
 protected:
  // Screen pixels (index coordinates) of the red quad's corners: for each expected corner, the red
  // pixel farthest out in its direction from the quad's middle.
  static std::vector<cv::Point2d> RedCorners(const Texture& shot, const std::vector<cv::Point2d>& expected) {
    cv::Point2d mid(0, 0);
    for (const auto& p : expected) mid += p / 4.0;
    std::vector<cv::Point2d> out(4, cv::Point2d(-1e9, -1e9));
    std::vector<double> best(4, -1e18);
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        const Rgb c = At(shot, x, y);
        if (!(c.r > 200 && c.g < 60 && c.b < 60)) continue;
        for (int i = 0; i < 4; ++i) {
          const cv::Point2d d = expected[i] - mid;
          const double score = (x - mid.x) * d.x + (y - mid.y) * d.y;
          if (score > best[i]) best[i] = score, out[i] = {double(x), double(y)};
        }
      }
    }
    return out;
  }
};

TEST_F(LandingTest, TheProjectedCornersLandOnTheTargetInTheDrawnFrame) {
  const Case cases[] = {
      {"facing, centred", {0, 0, 0}, {0, 0, 0.5}, std::nullopt, 3},
      {"tilted and turned, off centre", {35, -20, 15}, {0.03, -0.05, 0.55}, std::nullopt, 3},
      {"near the crop's edge", {-25, 30, -40}, {-0.06, 0.08, 0.6}, std::nullopt, 3},
      {"own intrinsics, off centre",
       {20, 10, 5},
       {-0.01, 0.03, 0.6},
       vision::Intrinsics{700, 700, 660, 340},
       3},
  };
  const CoverCrop crop = CoverCropOf(kFrameW, kFrameH, kScreenW, kScreenH);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const vision::Intrinsics k = c.k ? *c.k : vision::IntrinsicsFromFov(kFrameW, kFrameH);
    cv::Matx33d rotation;
    cv::Rodrigues(c.rotation_deg * (CV_PI / 180), rotation);
    // Where the camera picture shows the corners, carried onto the screen as the backdrop is drawn.
    std::vector<cv::Point2d> in_frame;
    const cv::Matx33d camera(k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1);
    cv::Vec3d rvec;
    cv::Rodrigues(rotation, rvec);
    cv::projectPoints(TargetCorners(), rvec, c.translation, camera, cv::noArray(), in_frame);
    std::vector<cv::Point2d> expected;
    for (const auto& p : in_frame) {
      const Vec2 s = crop.ToScreen({static_cast<float>(p.x + 0.5), static_cast<float>(p.y + 0.5)});
      expected.push_back({s.x - 0.5, s.y - 0.5});
    }

    auto renderer = MakeRenderer(kScreenW, kScreenH);
    auto stream = std::make_shared<StreamTexture>();
    auto frame = stream->Acquire(kFrameW, kFrameH, StreamFormat::Rgb8);
    std::fill(frame->planes[0].begin(), frame->planes[0].end(), uint8_t{60});
    stream->Publish(std::move(frame));
    renderer->SetCamera(StreamPicture(stream, "camera", kFrameW, kFrameH));
    const ar::TargetPose pose =
        vision::ScenePose(rotation, c.translation, k, crop, kScreenW, kScreenH, {kTargetW, kTargetH});
    BuildScene([&](Scene& s) {
      Object& target = s.CreateObject("Target");
      target.transform().position = pose.position;
      target.transform().rotation = pose.rotation;
      // The printed picture's place in the target's own space (y up its height).
      auto& holder = target.Add<MeshHolder>();
      const float w = kTargetW / 2, h = kTargetH / 2;
      holder.mesh.vertices = {{-w, h, 0}, {w, h, 0}, {w, -h, 0}, {-w, -h, 0}};
      holder.mesh.normals.assign(4, Vec3{0, 0, -1});
      holder.mesh.uv = {{0, 1}, {1, 1}, {1, 0}, {0, 0}};
      holder.mesh.triangles = {0, 1, 2, 0, 2, 3, 0, 2, 1, 0, 3, 2};
      auto& r = target.Add<Renderer>();
      r.material = std::make_shared<Material>();
      r.material->SetTexture("_MainTex", Picture(1, 1, [](int, int) { return Rgb{255, 0, 0}; }));
    });
    ASSERT_TRUE(renderer->Draw(scene()).ok());
    const std::vector<cv::Point2d> drawn = RedCorners(*Read(*renderer), expected);
    for (int i = 0; i < 4; ++i) {
      SCOPED_TRACE(i);
      EXPECT_LE(cv::norm(drawn[i] - expected[i]), c.tolerance_px)
          << c.name << "drawn " << drawn[i] << " expected " << expected[i];
    }
  }
}

}  // namespace
}  // namespace kv::test
