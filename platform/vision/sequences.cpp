/*
 * Renders synthetic camera frames of a flat target together with the truth about where it is. The
 * constructor draws the random phases and clutter and builds smaller copies of the picture. For
 * each frame, PoseAt gives the pose, HomographyOf turns it into a mapping from picture to frame
 * pixels, and Frame warps the target over the background before adding light, blur, noise and JPEG
 * loss. Frame changes no member and seeds its noise from the frame number, so frames can be
 * rendered in any order.
 */
#include "platform/vision/sequences.h"

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

namespace kv::vision {

const char* PathName(CameraPath path) {
  switch (path) {
    case CameraPath::kStatic:
      return "static";
    case CameraPath::kScale:
      return "scale";
    case CameraPath::kRoll:
      return "roll";
    case CameraPath::kTilt:
      return "tilt";
    case CameraPath::kFast:
      return "fast";
    case CameraPath::kOccluder:
      return "occluder";
    case CameraPath::kOutOfView:
      return "out_of_view";
    case CameraPath::kLighting:
      return "lighting";
    case CameraPath::kUnconstrained:
      return "unconstrained";
    case CameraPath::kNegative:
      return "negative";
  }
  return "?";
}

// Root mean square distance between corners of equal index: a quad shifted by (3, 4) gives 5. The
// same quad with its corners listed from another start does not give 0.
double CornerError(const std::array<cv::Point2f, 4>& a, const std::array<cv::Point2f, 4>& b) {
  double sum = 0;
  for (int i = 0; i < 4; ++i) {
    const double dx = a[i].x - b[i].x, dy = a[i].y - b[i].y;
    sum += dx * dx + dy * dy;
  }
  return std::sqrt(sum / 4);
}

namespace {

constexpr double kDeg = CV_PI / 180.0;
constexpr double kTwoPi = 2 * CV_PI;

// Maps a point through a homography; the division by w is what makes far parts smaller, and w must
// not be zero.
cv::Point2f Apply(const cv::Matx33d& h, cv::Point2f p) {
  const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
  return {static_cast<float>((h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2)) / w),
          static_cast<float>((h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2)) / w)};
}

// A cluttered scene: a gradient, hundreds of shapes of every size and colour, scribbled text and a
// fine grain, so that detection meets plenty of corners that belong to no target.
cv::Mat Clutter(cv::Size size, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat img(size, CV_8UC3);
  // Every draw from the generator is a statement of its own: the order in which a call's arguments
  // are worked out is the compiler's choice, and a debug build chose another than an optimised one.
  // The order below is the one the optimised builds used, so the suite's frames stay what they were.
  const auto scalar = [&rng](int lo, int hi) {
    // The first draw ends up in the last channel, red in BGR order. Swapping these lines would
    // change every clutter picture.
    const double c = rng.uniform(lo, hi);
    const double b = rng.uniform(lo, hi);
    const double a = rng.uniform(lo, hi);
    return cv::Scalar(a, b, c);
  };
  const cv::Scalar top = scalar(40, 200);
  const cv::Scalar bottom = scalar(20, 160);
  for (int y = 0; y < size.height; ++y) {
    // Runs from 0 at the top row to 1 at the bottom; the max avoids a division by zero for a
    // single row.
    const double k = static_cast<double>(y) / std::max(1, size.height - 1);
    img.row(y).setTo(top * (1 - k) + bottom * k);
  }
  const int area = size.width * size.height;
  const int shapes = area / 2500;
  auto colour = [&] { return scalar(0, 256); };
  const auto offset = [&rng](int lo, int hi) {
    const int y = rng.uniform(lo, hi);
    const int x = rng.uniform(lo, hi);
    return cv::Point(x, y);
  };
  const char* words[] = {"SALE", "OPEN",  "CAFE",  "EXIT",    "NO 7",
                         "PARK", "METRO", "12:30", "TICKETS", "GATE B"};
  for (int i = 0; i < shapes; ++i) {
    const int kind = rng.uniform(0, 6);
    // Sizes are spread evenly in the logarithm, so small shapes are as well represented as large
    // ones. At a width of 960 the range is 4 to 160 and half the shapes fall below about 25.
    const int s = static_cast<int>(std::exp(rng.uniform(std::log(4.0), std::log(size.width / 6.0))));
    const int py = rng.uniform(0, size.height);
    const int px = rng.uniform(0, size.width);
    const cv::Point p(px, py);
    // One shape in three is filled (-1); the others get an outline of 1 to 3 pixels, as the upper
    // bound of an integer draw is excluded.
    const int thick = rng.uniform(0, 3) == 0 ? -1 : rng.uniform(1, 4);
    switch (kind) {
      case 0: {
        const cv::Scalar c = colour();
        const int h = rng.uniform(2, s + 3);
        cv::rectangle(img, p, p + cv::Point(s, h), c, thick, cv::LINE_AA);
        break;
      }
      case 1:
        cv::circle(img, p, s / 2 + 1, colour(), thick, cv::LINE_AA);
        break;
      case 2: {
        const int width = rng.uniform(1, 5);
        const cv::Scalar c = colour();
        const cv::Point d = offset(-s, s + 1);
        cv::line(img, p, p + d, c, width, cv::LINE_AA);
        break;
      }
      case 3: {
        const cv::Scalar c = colour();
        const double angle = rng.uniform(0, 180);
        cv::ellipse(img, p, cv::Size(s / 2 + 1, s / 4 + 1), angle, 0, 360, c, thick, cv::LINE_AA);
        break;
      }
      case 4: {
        const int width = rng.uniform(1, 3);
        const cv::Scalar c = colour();
        const int font = rng.uniform(0, 8);
        const char* word = words[rng.uniform(0, 10)];
        cv::putText(img, word, p, font, 0.3 + s / 60.0, c, width, cv::LINE_AA);
        break;
      }
      default: {
        std::vector<cv::Point> poly;
        const int n = rng.uniform(3, 7);
        for (int k = 0; k < n; ++k) poly.push_back(p + offset(-s, s + 1));
        cv::fillPoly(img, std::vector<std::vector<cv::Point>>{poly}, colour(), cv::LINE_AA);
      }
    }
  }
  // Signed 16-bit values keep the negative half of the grain and sums above 255; the conversion
  // back clips to 0..255.
  cv::Mat grain(size, CV_16SC3);
  rng.fill(grain, cv::RNG::NORMAL, 0, 5);
  cv::Mat wide;
  img.convertTo(wide, CV_16SC3);
  wide += grain;
  wide.convertTo(img, CV_8UC3);
  return img;
}

// One moment of a path in frame-relative terms, which PoseAt turns into metres. kStatic fills it
// by position, so the order of the fields matters.
struct PathPoint {
  double frac = 0.4;                    // target height as a share of the frame height, face on
  double cx = 0.5, cy = 0.5;            // target centre, in shares of the frame
  double roll = 0, tilt = 0, axis = 0;  // degrees; the tilt turns about an in-image axis at `axis`
  double gain = 1;
};

}  // namespace

SequenceGenerator::SequenceGenerator(const cv::Mat& picture, double width_m, const SequenceSpec& spec)
    : spec_(spec), k_(IntrinsicsFromFov(spec.size.width, spec.size.height)) {
  spec_.frames = std::max(1, spec_.frames);
  cv::RNG rng(spec_.seed * 0x9E3779B97F4A7C15ull + 17);
  for (double& p : phase_) p = rng.uniform(0.0, kTwoPi);
  // A quarter larger than the frame, to leave room for panning: 640 x 480 gives 802 x 602, so 162
  // and 122 pixels to spare.
  const cv::Size bg(spec_.size.width * 5 / 4 + 2, spec_.size.height * 5 / 4 + 2);
  background_ = Clutter(bg, spec_.seed * 31 + 1);
  occluder_ = Clutter(spec_.size, spec_.seed * 31 + 2);
  // Otherwise picture_ stays empty and Frame draws no target. HomographyOf reads picture_[0], so
  // it must not be called in that case.
  if (!picture.empty() && spec_.path != CameraPath::kNegative && width_m > 0) {
    cv::Mat bgr;
    if (picture.channels() == 1)
      cv::cvtColor(picture, bgr, cv::COLOR_GRAY2BGR);
    else if (picture.channels() == 4)
      cv::cvtColor(picture, bgr, cv::COLOR_BGRA2BGR);
    else
      bgr = picture.clone();
    picture_.push_back(bgr);
    // Each level halves the one before, up to six levels. A 100 px square stops sooner, with sides
    // 100, 50, 25 and 13.
    while (picture_.back().cols >= 16 && picture_.back().rows >= 16 && picture_.size() < 6) {
      cv::Mat down;
      cv::pyrDown(picture_.back(), down);
      picture_.push_back(down);
    }
    width_m_ = width_m;
    // Taken from the aspect ratio, so pixels are square on the target: 0.2 m wide at 800 x 600 is
    // 0.15 m high.
    height_m_ = width_m * picture.rows / picture.cols;
  }
}

SequenceGenerator::Pose SequenceGenerator::PoseAt(double frame) const {
  // frame may be fractional, and Frame asks for half a frame before the first and after the last,
  // so u can lie slightly outside 0..1. A single frame stays at the start of the path.
  const double u = spec_.frames > 1 ? frame / (spec_.frames - 1) : 0;
  const double* ph = phase_;
  PathPoint p;
  switch (spec_.path) {
    case CameraPath::kStatic:
      p = {0.4, 0.52, 0.48, 5, 10, 30, 1};
      break;
    case CameraPath::kScale:
      // The share goes from 0.1 to 0.9 at the middle of the sequence and back to 0.1.
      p.frac = 0.1 + 0.8 * (0.5 - 0.5 * std::cos(kTwoPi * u));
      p.tilt = 10;
      break;
    case CameraPath::kRoll:
      p.frac = 0.45;
      p.roll = 360 * u;
      p.tilt = 10;
      break;
    case CameraPath::kTilt:
      p.frac = 0.45;
      // The tilt rises to 70 degrees halfway and falls back, while its axis makes half a turn.
      p.tilt = 70 * std::sin(CV_PI * u);
      p.axis = 180 * u;
      break;
    case CameraPath::kFast:
      p.frac = 0.35;
      p.cx = 0.5 + 0.28 * std::sin(kTwoPi * 3 * u + ph[0]);
      p.cy = 0.5 + 0.15 * std::sin(kTwoPi * 2 * u + ph[1]);
      p.roll = 10 * std::sin(kTwoPi * u + ph[2]);
      p.tilt = 15;
      p.axis = 60;
      break;
    case CameraPath::kOccluder:
      p.frac = 0.45;
      p.cx = 0.5 + 0.03 * std::sin(kTwoPi * u + ph[0]);
      p.tilt = 10;
      break;
    case CameraPath::kOutOfView: {
      // Centre, out to the right, gone a while, back.
      const double out = 1.35;
      double x = 0.5;
      if (u > 0.05 && u < 0.3)
        x = 0.5 + (out - 0.5) * (u - 0.05) / 0.25;
      else if (u >= 0.3 && u <= 0.5)
        x = out;
      else if (u > 0.5 && u < 0.75)
        x = out - (out - 0.5) * (u - 0.5) / 0.25;
      p.frac = 0.35;
      p.cx = x;
      p.tilt = 10;
      break;
    }
    case CameraPath::kLighting:
      p.frac = 0.45;
      p.gain = 0.925 + 0.575 * std::sin(kTwoPi * 1.5 * u + ph[0]);
      p.tilt = 10;
      break;
    case CameraPath::kUnconstrained:
      p.frac = 0.45 + 0.25 * std::sin(kTwoPi * 0.7 * u + ph[0]);
      p.cx = 0.5 + 0.2 * std::sin(kTwoPi * 1.3 * u + ph[1]);
      p.cy = 0.5 + 0.12 * std::sin(kTwoPi * 1.1 * u + ph[2]);
      p.roll = 40 * std::sin(kTwoPi * 0.9 * u + ph[3]);
      p.tilt = 25 + 25 * std::sin(kTwoPi * 0.8 * u + ph[4]);
      // The phase is in radians, and dividing by kDeg turns it into degrees.
      p.axis = 180 * u + ph[5] / kDeg;
      p.gain = 0.95 + 0.25 * std::sin(kTwoPi * u + ph[6]);
      break;
    case CameraPath::kNegative:
      break;
  }
  const double f = k_.fy;
  // Pinhole distance at which the target's height fills the wanted share of the frame. With f =
  // 600, 0.15 m and 0.4 of 480 rows, z = 90 / 192, about 0.47 m. The lower bound keeps z above
  // zero when there is no target.
  const double z = f * std::max(height_m_, 1e-6) / (p.frac * spec_.size.height);
  const double px = p.cx * spec_.size.width, py = p.cy * spec_.size.height;
  Pose pose;
  // Carries the wanted centre pixel back to a point at depth z.
  pose.t = cv::Vec3d((px - k_.cx) / k_.fx * z, (py - k_.cy) / k_.fy * z, z);
  cv::Matx33d roll, tilt;
  cv::Rodrigues(cv::Vec3d(0, 0, p.roll * kDeg), roll);
  cv::Rodrigues(cv::Vec3d(std::cos(p.axis * kDeg), std::sin(p.axis * kDeg), 0) * (p.tilt * kDeg), tilt);
  // The roll acts first, about the target's own normal, so the tilt axis stays fixed in the image
  // however far the target has rolled.
  pose.r = tilt * roll;
  return pose;
}

cv::Matx33d SequenceGenerator::HomographyOf(const Pose& p) const {
  const int w = picture_[0].cols, h = picture_[0].rows;
  // Metres per picture pixel. At a width of 800, the middle lies at x = 399.5, which the matrix
  // below maps to 0.
  const double m = width_m_ / w;
  // Picture pixels (centres at integers) -> metres on the target, origin at its centre.
  const cv::Matx33d to_metres(m, 0, (0.5 - w / 2.0) * m, 0, m, (0.5 - h / 2.0) * m, 0, 0, 1);
  const cv::Matx33d k(k_.fx, 0, k_.cx, 0, k_.fy, k_.cy, 0, 0, 1);
  // Points on the target have z = 0, so the third column of the rotation drops out and the
  // translation takes its place.
  const cv::Matx33d rt(p.r(0, 0), p.r(0, 1), p.t[0], p.r(1, 0), p.r(1, 1), p.t[1], p.r(2, 0), p.r(2, 1),
                       p.t[2]);
  cv::Matx33d hm = k * rt * to_metres;
  // A homography is the same up to a factor; this fixes the last element at 1.
  return hm * (1.0 / hm(2, 2));
}

cv::Mat SequenceGenerator::Frame(int i, FrameTruth* truth) const {
  FrameTruth local;
  FrameTruth& gt = truth ? *truth : local;
  // Clears whatever an earlier frame left in the caller's struct.
  gt = FrameTruth{};
  const cv::Size size = spec_.size;
  const double u = spec_.frames > 1 ? static_cast<double>(i) / (spec_.frames - 1) : 0;
  // The background pans slowly, as a hand-held camera does.
  const int ox = static_cast<int>((background_.cols - size.width) *
                                  (0.5 + 0.45 * std::sin(kTwoPi * 0.5 * u + phase_[6])));
  // The offset stays between 5% and 95% of the spare rows, so the cut never leaves the background:
  // 122 spare rows give 6 to 115.
  const int oy = static_cast<int>((background_.rows - size.height) *
                                  (0.5 + 0.45 * std::sin(kTwoPi * 0.4 * u + phase_[7])));
  // Without the clone, drawing the target would write into the shared background.
  cv::Mat frame = background_(cv::Rect(ox, oy, size.width, size.height)).clone();

  cv::Vec2d velocity(0, 0);
  PathPoint light;
  if (spec_.path == CameraPath::kLighting)
    light.gain = 0.925 + 0.575 * std::sin(kTwoPi * 1.5 * u + phase_[0]);
  if (spec_.path == CameraPath::kUnconstrained) light.gain = 0.95 + 0.25 * std::sin(kTwoPi * u + phase_[6]);

  if (!picture_.empty()) {
    const Pose pose = PoseAt(i);
    const cv::Matx33d h = HomographyOf(pose);
    const int w = picture_[0].cols, hh = picture_[0].rows;
    // Pixel centres are at integers, so the picture's outer edges lie half a pixel beyond them.
    // The order is top left, top right, bottom right, bottom left.
    const std::array<cv::Point2f, 4> pic = {cv::Point2f(-0.5f, -0.5f), cv::Point2f(w - 0.5f, -0.5f),
                                            cv::Point2f(w - 0.5f, hh - 0.5f), cv::Point2f(-0.5f, hh - 0.5f)};
    for (int c = 0; c < 4; ++c) gt.corners[c] = Apply(h, pic[c]);
    gt.homography = h;
    gt.rotation = pose.r;
    gt.translation = pose.t;
    // r(2, 2) is the cosine of the angle between the target's normal and the viewing axis, which
    // roll does not change. The clamp keeps rounding from pushing acos out of its domain.
    gt.tilt_deg = std::acos(std::clamp(pose.r(2, 2), -1.0, 1.0)) / kDeg;
    // Image velocity of the centre, for the blur: half a frame either side.
    const cv::Point2f centre(w / 2.0f - 0.5f, hh / 2.0f - 0.5f);
    const cv::Point2f a = Apply(HomographyOf(PoseAt(i - 0.5)), centre),
                      b = Apply(HomographyOf(PoseAt(i + 0.5)), centre);
    velocity = cv::Vec2d(b.x - a.x, b.y - a.y);

    const std::vector<cv::Point2f> quad(gt.corners.begin(), gt.corners.end());
    const double area = cv::contourArea(quad);
    cv::Rect roi = cv::boundingRect(quad);
    // Two pixels of margin make room for the soft edge. A target wholly outside leaves an empty
    // rectangle, so the warp is skipped and visible is 0.
    roi.x -= 2, roi.y -= 2, roi.width += 4, roi.height += 4;
    roi &= cv::Rect(0, 0, size.width, size.height);
    double seen = 0;
    if (roi.area() > 0 && area > 1) {
      // The picture level that keeps the warp from aliasing.
      const double scale = std::sqrt(area / (static_cast<double>(w) * hh));
      // Takes the smallest level that still need not be enlarged. At scale 0.2, levels 1 and 2
      // would be drawn at 0.4 and 0.8 but level 3 at 1.6, so level 2 is used.
      int level = 0;
      while (level + 1 < static_cast<int>(picture_.size()) && scale * (1 << (level + 1)) <= 1.0) ++level;
      const double up = 1 << level;
      // Read from right to left: level pixels to full picture pixels, then to the frame, then to
      // the corner of roi.
      const cv::Matx33d src_to_roi =
          cv::Matx33d(1, 0, -roi.x, 0, 1, -roi.y, 0, 0, 1) * h * cv::Matx33d(up, 0, 0, 0, up, 0, 0, 0, 1);
      cv::Mat warped, alpha;
      cv::warpPerspective(picture_[level], warped, src_to_roi, roi.size(), cv::INTER_LINEAR,
                          cv::BORDER_CONSTANT);
      // A white mask warped the same way gives each pixel's coverage, which blends the edges
      // smoothly.
      cv::Mat ones(picture_[level].size(), CV_8U, cv::Scalar(255));
      cv::warpPerspective(ones, alpha, src_to_roi, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT);
      // The occluder: a cluttered band sliding across, as wide as max_occluder of the target.
      cv::Rect band;
      if (spec_.path == CameraPath::kOccluder) {
        const cv::Rect box = cv::boundingRect(quad);
        // As wide as hides max_occluder of the target's area even where the band crosses it whole.
        const int bw = static_cast<int>(spec_.max_occluder * area / std::max(1, box.height));
        // Starts just left of the target's box at u = 0 and reaches its right edge at u = 1.
        const int x = box.x - bw + static_cast<int>((box.width + bw) * u);
        band = cv::Rect(x, box.y - 10, bw, box.height + 20) & cv::Rect(0, 0, size.width, size.height);
      }
      // A view into frame, so writing to it draws on the frame itself.
      cv::Mat region = frame(roi);
      for (int y = 0; y < roi.height; ++y) {
        const uint8_t* al = alpha.ptr<uint8_t>(y);
        const cv::Vec3b* src = warped.ptr<cv::Vec3b>(y);
        cv::Vec3b* dst = region.ptr<cv::Vec3b>(y);
        for (int x = 0; x < roi.width; ++x) {
          const int a8 = al[x];
          if (!a8) continue;
          const cv::Point fp(x + roi.x, y + roi.y);
          // Adds up coverage outside the band; the band itself is painted only after this loop.
          if (!band.contains(fp)) seen += a8 / 255.0;
          for (int c = 0; c < 3; ++c)
            dst[x][c] = static_cast<uint8_t>((src[x][c] * a8 + dst[x][c] * (255 - a8) + 127) / 255);
        }
      }
      // Source and destination use the same rectangle, so the pattern stays still in the frame
      // while the band moves over it.
      if (band.area() > 0) occluder_(band).copyTo(frame(band));
    }
    // area is that of the whole quad, so parts beyond the frame count as hidden: a target half
    // outside, with no band, gives about 0.5.
    gt.visible = area > 1 ? std::clamp(seen / area, 0.0, 1.0) : 0;
    gt.present = gt.visible > 0;
  }

  // Lighting: exposure gain, a moving shadow and a glare spot.
  if (spec_.path == CameraPath::kLighting || spec_.path == CameraPath::kUnconstrained) {
    cv::Mat light_map(size, CV_32F);
    // The shadow sweeps from 0.2 widths left of the frame to 0.2 right of it, then starts again at
    // u = 2/3.
    const double shadow_x = size.width * (-0.2 + 1.4 * std::fmod(u * 1.5, 1.0));
    const double glare_x = size.width * (0.2 + 0.6 * u),
                 glare_y = size.height * (0.3 + 0.4 * std::sin(CV_PI * u));
    const double sigma = size.width * 0.06;
    const bool strong = spec_.path == CameraPath::kLighting;
    cv::Mat glare(size, CV_32F);
    for (int y = 0; y < size.height; ++y) {
      float* lm = light_map.ptr<float>(y);
      float* gl = glare.ptr<float>(y);
      for (int x = 0; x < size.width; ++x) {
        const double d = (x - shadow_x) / (size.width * 0.08);
        // Shadow and glare belong to kLighting alone; kUnconstrained changes only the gain. At its
        // centre the shadow leaves 55% of the light.
        const double shadow = strong ? 1.0 - 0.45 * std::exp(-d * d) : 1.0;
        lm[x] = static_cast<float>(light.gain * shadow);
        const double gx = x - glare_x, gy = y - glare_y;
        gl[x] = strong ? static_cast<float>(170 * std::exp(-(gx * gx + gy * gy) / (2 * sigma * sigma))) : 0.f;
      }
    }
    cv::Mat f32;
    frame.convertTo(f32, CV_32FC3);
    cv::Mat lm3, gl3;
    cv::merge(std::vector<cv::Mat>{light_map, light_map, light_map}, lm3);
    cv::merge(std::vector<cv::Mat>{glare, glare, glare}, gl3);
    // Worked out in floating point, so values over 255 are clipped only once, after the glare is
    // added.
    f32 = f32.mul(lm3) + gl3;
    f32.convertTo(frame, CV_8UC3);
  }

  // Motion blur along the image velocity, one frame's exposure.
  const double len = std::min(spec_.max_blur_px, std::hypot(velocity[0], velocity[1]));
  gt.blur_px = len;
  // Shorter motion leaves the frame sharp, though blur_px still reports it.
  if (len >= 1.5) {
    // The size is made odd so that the kernel has a centre pixel: a length of 7.5 gives 8, then 9.
    // The two extra cells take the neighbours written to below.
    const int ks = static_cast<int>(std::ceil(len)) | 1;
    cv::Mat kernel = cv::Mat::zeros(ks + 2, ks + 2, CV_32F);
    const double dx = velocity[0] / std::hypot(velocity[0], velocity[1]),
                 dy = velocity[1] / std::hypot(velocity[0], velocity[1]);
    // Four samples per pixel. As len is at least 1.5, there are at least 7 steps and the division
    // by steps - 1 is sound.
    const int steps = static_cast<int>(len * 4) + 1;
    const double c = (ks + 1) / 2.0;
    for (int s = 0; s < steps; ++s) {
      const double t = (static_cast<double>(s) / (steps - 1) - 0.5) * len;
      const double x = c + t * dx, y = c + t * dy;
      const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
      const double fx = x - x0, fy = y - y0;
      // Each sample is shared among the four nearest cells by distance, so slanted streaks come
      // out smooth.
      kernel.at<float>(y0, x0) += static_cast<float>((1 - fx) * (1 - fy));
      kernel.at<float>(y0, x0 + 1) += static_cast<float>(fx * (1 - fy));
      kernel.at<float>(y0 + 1, x0) += static_cast<float>((1 - fx) * fy);
      kernel.at<float>(y0 + 1, x0 + 1) += static_cast<float>(fx * fy);
    }
    // Weights that sum to 1 keep the frame's brightness.
    kernel /= cv::sum(kernel)[0];
    cv::filter2D(frame, frame, -1, kernel, cv::Point(-1, -1), 0, cv::BORDER_REFLECT);
  }

  // The noise follows the blur, which would otherwise smear it, and precedes the JPEG step, which
  // then compresses it as well.
  if (spec_.noise_sigma > 0) {
    cv::RNG rng(spec_.seed * 1000003ull + static_cast<uint64_t>(i) * 7919ull + 5);
    cv::Mat noise(size, CV_16SC3), wide;
    rng.fill(noise, cv::RNG::NORMAL, 0, spec_.noise_sigma);
    frame.convertTo(wide, CV_16SC3);
    wide += noise;
    wide.convertTo(frame, CV_8UC3);
  }
  // Encoding and decoding leaves real compression marks in the frame; a quality of 0 or less skips
  // it.
  if (spec_.jpeg_quality > 0) {
    std::vector<uchar> bytes;
    cv::imencode(".jpg", frame, bytes, {cv::IMWRITE_JPEG_QUALITY, spec_.jpeg_quality});
    frame = cv::imdecode(bytes, cv::IMREAD_COLOR);
  }
  return frame;
}

}  // namespace kv::vision
