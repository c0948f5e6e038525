// The tracker: ORB detection against a library of each target's views, frame-to-frame optical flow,
// and each frame an alignment against the target picture itself so that the pose never drifts.
#include "platform/vision/tracker.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <opencv2/calib3d.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>

#include "platform/vision/matcher.h"

namespace kv::vision {

Intrinsics IntrinsicsFromFov(int width, int height, double vertical_fov_deg) {
  const double f = 0.5 * height / std::tan(0.5 * vertical_fov_deg * CV_PI / 180.0);
  return {f, f, 0.5 * width, 0.5 * height};
}

namespace {

// The reference picture is kept with its longer side at most this many pixels.
constexpr int kRefSide = 480;
// Frames larger than this many pixels are scaled down before any work (an 8K frame costs a resize).
constexpr double kMaxWorkPixels = 1280.0 * 720.0;
// Frames smaller than this on either side carry nothing to track.
constexpr int kMinFrameSide = 24;
// The template alignment works on the frame pyramid level where the target is at most this high.
constexpr double kAlignMaxSide = 360.0;
constexpr int kFlowLevels = 3;
// The quarters of the frame that detection takes in turn while it follows a target overlap by this
// many pixels beyond the middle.
constexpr int kTileOverlap = 128;
const cv::Size kFlowWindow(21, 21);
const cv::Size kAlignWindow(15, 15);

cv::Matx33d Scale(double s) {
  return {s, 0, 0, 0, s, 0, 0, 0, 1};
}
cv::Matx33d Translate(double x, double y) {
  return {1, 0, x, 0, 1, y, 0, 0, 1};
}

cv::Point2f Apply(const cv::Matx33d& h, cv::Point2f p) {
  const double w = h(2, 0) * p.x + h(2, 1) * p.y + h(2, 2);
  if (std::abs(w) < 1e-12)
    return {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::quiet_NaN()};
  return {static_cast<float>((h(0, 0) * p.x + h(0, 1) * p.y + h(0, 2)) / w),
          static_cast<float>((h(1, 0) * p.x + h(1, 1) * p.y + h(1, 2)) / w)};
}

cv::Mat ToGray(const cv::Mat& image) {
  cv::Mat gray;
  if (image.channels() == 1)
    gray = image;
  else if (image.channels() == 3)
    cv::cvtColor(image, gray, cv::COLOR_BGR2GRAY);
  else if (image.channels() == 4)
    cv::cvtColor(image, gray, cv::COLOR_BGRA2GRAY);
  return gray;
}

cv::Ptr<cv::ORB> MakeOrb(int features, int levels) {
  return cv::ORB::create(features, 1.2f, levels, 19, 0, 2, cv::ORB::HARRIS_SCORE, 19, 12);
}

// The quadrilateral is convex, of a sane size and not folded: a homography that fails this is no pose.
bool PlausibleQuad(const std::array<cv::Point2f, 4>& q, double min_area, double max_side) {
  double cross_sign = 0;
  for (int i = 0; i < 4; ++i) {
    const cv::Point2f a = q[i], b = q[(i + 1) % 4], c = q[(i + 2) % 4];
    if (!std::isfinite(a.x) || !std::isfinite(a.y)) return false;
    if (std::abs(a.x) > max_side || std::abs(a.y) > max_side) return false;
    const double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    if (cross == 0 || (cross_sign != 0 && (cross > 0) != (cross_sign > 0))) return false;
    cross_sign = cross;
  }
  std::vector<cv::Point2f> poly(q.begin(), q.end());
  const double area = cv::contourArea(poly);
  if (area < min_area) return false;
  // Opposite sides within a factor of 6: a sliver is a degenerate fit, not a view of a print.
  auto len = [&](int i) { return cv::norm(q[(i + 1) % 4] - q[i]); };
  for (int i = 0; i < 2; ++i) {
    const double a = len(i), b = len(i + 2);
    if (std::min(a, b) * 6 < std::max(a, b)) return false;
  }
  return true;
}

// A normalised line of `len` pixels along `dir`: the smear of a camera moving that way.
cv::Mat LineKernel(cv::Vec2d dir, double len) {
  const double n = std::hypot(dir[0], dir[1]);
  const double dx = n > 0 ? dir[0] / n : 1, dy = n > 0 ? dir[1] / n : 0;
  const int ks = (static_cast<int>(std::ceil(len)) | 1) + 2;
  cv::Mat kernel = cv::Mat::zeros(ks, ks, CV_32F);
  const int steps = static_cast<int>(len * 4) + 2;
  const double c = (ks - 1) / 2.0;
  for (int i = 0; i < steps; ++i) {
    const double t = (static_cast<double>(i) / (steps - 1) - 0.5) * len;
    const double x = c + t * dx, y = c + t * dy;
    const int x0 = std::clamp(static_cast<int>(std::floor(x)), 0, ks - 2),
              y0 = std::clamp(static_cast<int>(std::floor(y)), 0, ks - 2);
    const float fx = static_cast<float>(x - x0), fy = static_cast<float>(y - y0);
    kernel.at<float>(y0, x0) += (1 - fx) * (1 - fy);
    kernel.at<float>(y0, x0 + 1) += fx * (1 - fy);
    kernel.at<float>(y0 + 1, x0) += (1 - fx) * fy;
    kernel.at<float>(y0 + 1, x0 + 1) += fx * fy;
  }
  return kernel / cv::sum(kernel)[0];
}

// The slow shading of an image: a low pass of about 6 px sigma, as three box passes (11, 11 and 13
// wide; a Gaussian of that width costs several times as much on a whole target).
void Shading(const cv::Mat& src, cv::Mat* low) {
  cv::blur(src, *low, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REFLECT);
  cv::blur(*low, *low, cv::Size(11, 11), cv::Point(-1, -1), cv::BORDER_REFLECT);
  cv::blur(*low, *low, cv::Size(13, 13), cv::Point(-1, -1), cv::BORDER_REFLECT);
}

// Normalised cross-correlation of two 8-bit images over a mask.
double Correlation(const cv::Mat& a8, const cv::Mat& b8, const cv::Mat& mask) {
  double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
  long n = 0;
  for (int y = 0; y < a8.rows; ++y) {
    const uint8_t* a = a8.ptr<uint8_t>(y);
    const uint8_t* b = b8.ptr<uint8_t>(y);
    const uint8_t* m = mask.ptr<uint8_t>(y);
    int64_t ia = 0, ib = 0, iaa = 0, ibb = 0, iab = 0, in = 0;
    for (int x = 0; x < a8.cols; ++x) {
      if (!m[x]) continue;
      const int va = a[x], vb = b[x];
      ia += va, ib += vb, iaa += va * va, ibb += vb * vb, iab += va * vb, ++in;
    }
    sa += ia, sb += ib, saa += iaa, sbb += ibb, sab += iab, n += in;
  }
  if (n < 16) return 0;
  const double cov = sab / n - (sa / n) * (sb / n), va = saa / n - (sa / n) * (sa / n),
               vb = sbb / n - (sb / n) * (sb / n);
  return va > 0 && vb > 0 ? cov / std::sqrt(va * vb) : 0;
}

struct TargetModel {
  std::string name;
  double width_m = 0, height_m = 0;
  int pic_w = 0, pic_h = 0;
  std::vector<cv::Mat> ref;          // gray reference picture and its pyramid
  cv::Matx33d ref_to_pic;            // reference pixels -> picture pixels
  std::vector<cv::Point2f> anchors;  // well-spread corners in reference pixels
  std::array<cv::Point2f, 4> ref_corners;
  cv::Point2f centre;
};

struct Track {
  bool active = false;
  cv::Matx33d h;        // reference pixels -> work-frame pixels
  int weak_frames = 0;  // consecutive frames held by flow alone
};

// Views of a target as a camera tilted by `deg` about the axis (ax, ay) sees it.
cv::Matx33d TiltView(cv::Size size, double deg, double ax, double ay, cv::Size* out_size) {
  const double f = std::max(size.width, size.height);
  const double cx = 0.5 * size.width, cy = 0.5 * size.height;
  cv::Vec3d axis(ax, ay, 0);
  cv::Matx33d r;
  cv::Rodrigues(axis * (deg * CV_PI / 180.0), r);
  // Plane point (x - cx, y - cy, 0) rotated then moved to depth 1.3 f, projected with focal f.
  cv::Matx33d plane(r(0, 0), r(0, 1), 0, r(1, 0), r(1, 1), 0, r(2, 0), r(2, 1), 1.3 * f);
  cv::Matx33d k(f, 0, 0, 0, f, 0, 0, 0, 1);
  cv::Matx33d h = k * plane * Translate(-cx, -cy);
  std::vector<cv::Point2f> c = {Apply(h, {0, 0}), Apply(h, {static_cast<float>(size.width), 0}),
                                Apply(h, {static_cast<float>(size.width), static_cast<float>(size.height)}),
                                Apply(h, {0, static_cast<float>(size.height)})};
  cv::Rect2f box = cv::boundingRect(c);
  // Keep the view's larger side at the reference's size.
  const double s = f / std::max(box.width, box.height);
  h = Scale(s) * Translate(-box.x, -box.y) * h;
  *out_size =
      cv::Size(static_cast<int>(std::ceil(box.width * s)), static_cast<int>(std::ceil(box.height * s)));
  return h;
}

class PlanarTracker final : public Tracker {
 public:
  PlanarTracker(std::vector<TargetModel> models, DescriptorIndex index, TrackerOptions options)
      : models_(std::move(models)),
        index_(std::move(index)),
        options_(std::move(options)),
        tracks_(models_.size()),
        frame_orb_(MakeOrb(options_.frame_features, 8)) {}

  std::vector<Observation> Process(const cv::Mat& frame, const Intrinsics& k) override;
  void Reset() override {
    for (Track& t : tracks_) t = Track{};
    prev_pyr_.clear();
    frame_count_ = 0;
    detect_count_ = 0;
    search_cursor_ = 0;
  }

 private:
  struct Aligned {
    cv::Matx33d h;
    int inliers = 0;
    int tried = 0;
    double ncc = 0;
  };
  // motion: the target's image motion since the last frame (work pixels), for the template's smear.
  bool Align(const TargetModel& m, const cv::Matx33d& guess, cv::Vec2d motion, Aligned* out,
             int iterations) const;
  void Detect(const cv::Mat& gray, std::vector<char>* found_now);

  std::vector<TargetModel> models_;
  DescriptorIndex index_;
  TrackerOptions options_;
  std::vector<Track> tracks_;
  cv::Ptr<cv::ORB> frame_orb_;
  std::vector<cv::Mat> pyr_, prev_pyr_;  // flow pyramids (with borders) of this and the last frame
  std::vector<cv::Mat> levels_;          // the work frame and its plain pyramid for the alignment
  cv::Size work_size_;
  int64_t frame_count_ = 0;
  int64_t detect_count_ = 0;
  size_t search_cursor_ = 0;  // where the next partial search of the library starts
};

// Warps the reference by the guess into the frame, matches its gain and bias to the frame, and moves
// each anchor to where the frame has it (Lucas-Kanade from the warped picture to the frame), then
// fits the homography again. The picture itself is the template, so errors do not add up.
bool PlanarTracker::Align(const TargetModel& m, const cv::Matx33d& guess, cv::Vec2d motion, Aligned* out,
                          int iterations) const {
  cv::Matx33d h = guess;
  double smear = -1;  // the smear length chosen on the first pass
  for (int it = 0; it < iterations; ++it) {
    std::array<cv::Point2f, 4> quad;
    for (int i = 0; i < 4; ++i) quad[i] = Apply(h, m.ref_corners[i]);
    if (!PlausibleQuad(quad, 64, 1e5)) return false;
    const cv::Rect2f box = cv::boundingRect(std::vector<cv::Point2f>(quad.begin(), quad.end()));
    // The pyramid level where the target fits kAlignMaxSide.
    int level = 0;
    while (level + 1 < static_cast<int>(levels_.size()) &&
           std::max(box.width, box.height) / (1 << level) > kAlignMaxSide)
      ++level;
    const cv::Mat& img = levels_[level];
    const double ls = 1.0 / (1 << level);
    cv::Matx33d to_level = Scale(ls) * h;  // reference -> level pixels (pyrDown halves exactly)
    // The reference level whose scale is closest above the target's, to keep the warp unaliased.
    const double scale = std::sqrt(std::abs(
        cv::determinant(cv::Matx22d(to_level(0, 0), to_level(0, 1), to_level(1, 0), to_level(1, 1)))));
    int rl = 0;
    while (rl + 1 < static_cast<int>(m.ref.size()) && scale * (1 << (rl + 1)) < 1.0) ++rl;
    const cv::Matx33d src_to_level = to_level * Scale(1 << rl);
    cv::Rect roi(
        cv::Point(static_cast<int>(std::floor(box.x * ls)) - 4, static_cast<int>(std::floor(box.y * ls)) - 4),
        cv::Point(static_cast<int>(std::ceil((box.x + box.width) * ls)) + 5,
                  static_cast<int>(std::ceil((box.y + box.height) * ls)) + 5));
    roi &= cv::Rect(0, 0, img.cols, img.rows);
    if (roi.width < 16 || roi.height < 16) return false;
    const cv::Matx33d src_to_roi = Translate(-roi.x, -roi.y) * src_to_level;
    cv::Mat tmpl;
    cv::warpPerspective(m.ref[rl], tmpl, src_to_roi, roi.size(), cv::INTER_LINEAR, cv::BORDER_CONSTANT, 0);
    cv::Mat mask = cv::Mat::zeros(roi.size(), CV_8U);
    std::vector<cv::Point> poly;
    for (const auto& q : quad) poly.emplace_back(cvRound(q.x * ls - roi.x), cvRound(q.y * ls - roi.y));
    cv::fillConvexPoly(mask, poly, 255);
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), 2);
    // Both sides lose their slow shading (a shadow, a glare spot, the exposure) before they are
    // compared: what is left is the picture's own detail.
    cv::Mat seen, low;
    Shading(img(roi), &low);
    cv::addWeighted(img(roi), 1.0, low, -1.0, 128.0, seen);
    Shading(tmpl, &low);
    cv::addWeighted(tmpl, 1.0, low, -1.0, 128.0, tmpl);
    cv::Scalar mt, st, mf, sf;
    cv::meanStdDev(tmpl, mt, st, mask);
    cv::meanStdDev(seen, mf, sf, mask);
    if (st[0] < 2 || sf[0] < 2) return false;  // a flat patch: nothing to align
    // A quick camera smears the frame along its motion; the template gets the same smear (the
    // length that correlates best of none, half and all of the motion) before it is compared.
    const double moved = std::hypot(motion[0], motion[1]) * ls;
    std::vector<double> lengths = {0};
    if (smear >= 0)
      lengths = {smear};
    else if (moved >= 3)
      lengths = {0, 0.5 * moved, moved};
    cv::Mat matched;
    double best_ncc = -2;
    for (double len : lengths) {
      cv::Mat candidate = tmpl;
      if (len >= 1.5)
        cv::filter2D(tmpl, candidate, -1, LineKernel(motion, len), cv::Point(-1, -1), 0,
                     cv::BORDER_REPLICATE);
      cv::Scalar mc, sc;
      cv::meanStdDev(candidate, mc, sc, mask);
      if (sc[0] < 1) continue;
      const double gain = std::clamp(sf[0] / sc[0], 0.05, 20.0);
      cv::Mat adjusted;
      candidate.convertTo(adjusted, CV_8U, gain, mf[0] - gain * mc[0]);
      // Correlation says whether the frame shows this picture here, and picks the smear.
      const double ncc = Correlation(adjusted, seen, mask);
      if (ncc > best_ncc) {
        best_ncc = ncc;
        matched = adjusted;
        smear = len;
      }
    }
    if (matched.empty()) return false;
    out->ncc = best_ncc;
    std::vector<cv::Point2f> src, from, to;
    const float margin = 3;
    for (const auto& a : m.anchors) {
      const cv::Point2f p = Apply(src_to_roi * Scale(1.0 / (1 << rl)), a);
      if (!(p.x >= margin && p.y >= margin && p.x < roi.width - margin && p.y < roi.height - margin))
        continue;
      if (!mask.at<uint8_t>(cvRound(p.y), cvRound(p.x))) continue;
      src.push_back(a);
      from.push_back(p);
    }
    out->tried = static_cast<int>(src.size());
    if (src.size() < 8) return false;
    std::vector<uchar> status;
    std::vector<float> err;
    to = from;
    cv::calcOpticalFlowPyrLK(matched, seen, from, to, status, err, kAlignWindow, 2,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03),
                             cv::OPTFLOW_USE_INITIAL_FLOW);
    std::vector<cv::Point2f> ref_pts, frame_pts;
    const double unlevel = 1 << level;
    for (size_t i = 0; i < src.size(); ++i) {
      if (!status[i]) continue;
      if (cv::norm(to[i] - from[i]) > 12) continue;
      ref_pts.push_back(src[i]);
      frame_pts.emplace_back(static_cast<float>((to[i].x + roi.x) * unlevel),
                             static_cast<float>((to[i].y + roi.y) * unlevel));
    }
    if (ref_pts.size() < 8) return false;
    std::vector<uchar> inl;
    cv::Mat fit = cv::findHomography(ref_pts, frame_pts, cv::RANSAC, 2.0 * unlevel, inl, 500, 0.995);
    if (fit.empty()) return false;
    const cv::Matx33d before = h;
    h = cv::Matx33d(fit);
    out->inliers = cv::countNonZero(inl);
    // A pass that moved no corner by as much as a third of a pixel leaves nothing for another pass.
    double moved_most = 0;
    for (const auto& c : m.ref_corners) {
      const cv::Point2f d = Apply(h, c) - Apply(before, c);
      moved_most = std::max(moved_most, static_cast<double>(std::hypot(d.x, d.y)));
    }
    if (moved_most < 0.33) break;
  }
  out->h = h;
  return true;
}

void PlanarTracker::Detect(const cv::Mat& gray, std::vector<char>* found_now) {
  // Areas of targets already followed are left out, so their corners do not crowd out the rest.
  cv::Mat mask(gray.size(), CV_8U, cv::Scalar(255));
  std::vector<char> wanted(models_.size(), 0);
  bool any = false, following = false;
  for (size_t t = 0; t < models_.size(); ++t) {
    if (tracks_[t].active) {
      following = true;
      std::vector<cv::Point> poly;
      for (const auto& c : models_[t].ref_corners) {
        const cv::Point2f p = Apply(tracks_[t].h, c);
        poly.emplace_back(cvRound(p.x), cvRound(p.y));
      }
      cv::fillConvexPoly(mask, poly, 0);
    } else {
      wanted[t] = 1;
      any = true;
    }
  }
  if (!any) return;
  // While some target is followed the search for the others is no hurry: each attempt takes a few of
  // them in turn, so that no frame pays for the whole library.
  if (following && options_.search_while_following > 0) {
    const size_t n = models_.size();
    std::vector<char> some(n, 0);
    int taken = 0;
    size_t t = search_cursor_ % n;
    for (size_t step = 0; step < n && taken < options_.search_while_following; ++step, t = (t + 1) % n) {
      if (!wanted[t]) continue;
      some[t] = 1;
      ++taken;
    }
    search_cursor_ = t;
    wanted.swap(some);
  }
  // Every other attempt looks at half the resolution: half the cost, and the near targets (large in
  // the frame) are found there as well; the far ones wait at most a frame. While some target is
  // followed, the full-resolution attempts take one quarter of the frame at a time (overlapping, so
  // that a far target lies whole in one of them): no such frame pays for a whole frame's features.
  std::vector<cv::KeyPoint> kps;
  cv::Mat desc;
  const int64_t attempt = detect_count_++;
  const bool half = gray.rows >= 400 && levels_.size() > 1 && attempt % 2 == 0;
  cv::Rect area(0, 0, gray.cols, gray.rows);
  if (!half && following && gray.rows >= 400) {
    const int quarter = static_cast<int>((attempt / 2) % 4);
    const int tw = std::min(gray.cols, gray.cols / 2 + kTileOverlap),
              th = std::min(gray.rows, gray.rows / 2 + kTileOverlap);
    area = cv::Rect(quarter % 2 ? gray.cols - tw : 0, quarter / 2 ? gray.rows - th : 0, tw, th);
  }
  // A dark or washed-out frame is stretched first, so its corners pass the detector's threshold.
  const cv::Mat source = half ? levels_[1] : gray(area);
  cv::Mat stretched = source;
  {
    cv::Scalar mean, sd;
    cv::meanStdDev(source, mean, sd);
    if (sd[0] > 1 && sd[0] < 45)
      source.convertTo(stretched, CV_8U, 50.0 / sd[0], 128 - mean[0] * 50.0 / sd[0]);
  }
  if (half) {
    cv::Mat half_mask;
    cv::resize(mask, half_mask, levels_[1].size(), 0, 0, cv::INTER_NEAREST);
    frame_orb_->detectAndCompute(stretched, half_mask, kps, desc);
    for (auto& kp : kps) kp.pt *= 2.0f;
  } else {
    frame_orb_->detectAndCompute(stretched, mask(area), kps, desc);
    for (auto& kp : kps) kp.pt += cv::Point2f(static_cast<float>(area.x), static_cast<float>(area.y));
  }
  if (kps.size() < 12 || desc.empty()) return;
  std::vector<std::vector<Match2>> best;
  index_.Knn2(desc, wanted, &best);
  std::vector<std::vector<cv::Point2f>> ref_pts(models_.size()), frame_pts(models_.size());
  for (size_t t = 0; t < models_.size(); ++t) {
    for (size_t q = 0; q < best[t].size(); ++q) {
      const Match2& b = best[t][q];
      if (b.entry < 0 || b.best > 64) continue;
      if (b.best >= options_.ratio * b.second) continue;
      ref_pts[t].push_back(index_.entry(b.entry).point);
      frame_pts[t].push_back(kps[q].pt);
    }
  }
  for (size_t t = 0; t < models_.size(); ++t) {
    if (!wanted[t] || ref_pts[t].size() < 12) continue;
    std::vector<uchar> inl;
    cv::Mat fit;
    fit = cv::findHomography(ref_pts[t], frame_pts[t], cv::USAC_MAGSAC, 4.0, inl, 2000, 0.999);
    if (fit.empty() || cv::countNonZero(inl) < 12) continue;
    const cv::Matx33d h(fit);
    std::array<cv::Point2f, 4> quad;
    for (int i = 0; i < 4; ++i) quad[i] = Apply(h, models_[t].ref_corners[i]);
    if (!PlausibleQuad(quad, 200, 4.0 * std::max(gray.cols, gray.rows))) continue;
    Aligned a;
    if (!Align(models_[t], h, cv::Vec2d(0, 0), &a, 2)) continue;
    if (a.ncc < 0.5 || a.inliers < std::max(10, a.tried / 3)) continue;
    tracks_[t].active = true;
    tracks_[t].h = a.h;
    tracks_[t].weak_frames = 0;
    (*found_now)[t] = 1;
  }
}

std::vector<Observation> PlanarTracker::Process(const cv::Mat& frame, const Intrinsics& k) {
  std::vector<Observation> out;
  ++frame_count_;
  if (frame.empty() || frame.depth() != CV_8U || frame.dims != 2 ||
      (frame.channels() != 1 && frame.channels() != 3 && frame.channels() != 4) ||
      frame.cols < kMinFrameSide || frame.rows < kMinFrameSide) {
    Reset();
    return out;
  }
  // The work frame: at most work_height high and kMaxWorkPixels in all.
  double s = std::min(1.0, static_cast<double>(options_.work_height) / frame.rows);
  s = std::min(s, std::sqrt(kMaxWorkPixels / (static_cast<double>(frame.cols) * frame.rows)));
  cv::Mat gray;
  if (s < 1.0) {
    // Grey first at a reduced size: an 8K colour frame is never converted whole.
    cv::Mat small;
    const cv::Size size(std::max(kMinFrameSide, cvRound(frame.cols * s)),
                        std::max(kMinFrameSide, cvRound(frame.rows * s)));
    cv::resize(frame, small, size, 0, 0, cv::INTER_AREA);
    gray = ToGray(small);
  } else {
    gray = ToGray(frame);
  }
  if (gray.size() != work_size_) {
    Reset();
    work_size_ = gray.size();
    ++frame_count_;
  }
  const double sx = static_cast<double>(gray.cols) / frame.cols,
               sy = static_cast<double>(gray.rows) / frame.rows;
  // Work pixels -> frame pixels.
  const cv::Matx33d unwork =
      Translate(-0.5, -0.5) * cv::Matx33d(1 / sx, 0, 0, 0, 1 / sy, 0, 0, 0, 1) * Translate(0.5, 0.5);

  levels_.assign(1, gray);
  while (levels_.back().rows >= 64 && levels_.size() < 5) {
    cv::Mat down;
    cv::pyrDown(levels_.back(), down);
    levels_.push_back(down);
  }
  cv::buildOpticalFlowPyramid(gray, pyr_, kFlowWindow, kFlowLevels, true);

  // Follow each tracked target from the last frame, then align it against its picture.
  std::vector<char> found_now(models_.size(), 0);
  for (size_t t = 0; t < models_.size(); ++t) {
    Track& tr = tracks_[t];
    if (!tr.active) continue;
    const TargetModel& m = models_[t];
    bool flow_ok = false;
    cv::Matx33d pred = tr.h;
    if (!prev_pyr_.empty()) {
      std::vector<cv::Point2f> prev, next, back;
      // The strongest anchors carry the motion; the alignment uses them all.
      for (size_t i = 0; i < m.anchors.size() && prev.size() < 64; ++i) {
        const cv::Point2f p = Apply(tr.h, m.anchors[i]);
        if (p.x >= 0 && p.y >= 0 && p.x < gray.cols && p.y < gray.rows) prev.push_back(p);
      }
      if (prev.size() >= 8) {
        std::vector<uchar> st1, st2;
        std::vector<float> e1, e2;
        const cv::TermCriteria term(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, 0.03);
        cv::calcOpticalFlowPyrLK(prev_pyr_, pyr_, prev, next, st1, e1, kFlowWindow, kFlowLevels, term);
        back = prev;
        cv::calcOpticalFlowPyrLK(pyr_, prev_pyr_, next, back, st2, e2, kFlowWindow, kFlowLevels, term,
                                 cv::OPTFLOW_USE_INITIAL_FLOW);
        std::vector<cv::Point2f> a, b;
        for (size_t i = 0; i < prev.size(); ++i) {
          if (!st1[i] || !st2[i] || cv::norm(back[i] - prev[i]) > 1.5) continue;
          a.push_back(prev[i]);
          b.push_back(next[i]);
        }
        if (a.size() >= 8) {
          std::vector<uchar> inl;
          cv::Mat motion = cv::findHomography(a, b, cv::RANSAC, 3.0, inl, 500, 0.995);
          if (!motion.empty() && cv::countNonZero(inl) >= 8) {
            pred = cv::Matx33d(motion) * tr.h;
            flow_ok = true;
          }
        }
      }
    }
    Aligned al;
    const cv::Point2f c0 = Apply(tr.h, m.centre), c1 = Apply(pred, m.centre);
    const bool aligned = Align(m, pred, cv::Vec2d(c1.x - c0.x, c1.y - c0.y), &al, 2);
    // Seen steeply, few anchors align, but a picture that still correlates this well is there.
    if (aligned &&
        ((al.ncc >= 0.35 && al.inliers >= std::max(8, al.tried / 4)) || (al.ncc >= 0.6 && al.inliers >= 8))) {
      tr.h = al.h;
      tr.weak_frames = 0;
      found_now[t] = 1;
    } else if (flow_ok && (tr.weak_frames < 6 || al.ncc >= 0.55)) {
      // Motion blur, a passing occluder or a steep view can spoil the alignment for a while; the
      // flow carries the target over it (as long as the picture still correlates where the flow
      // puts it, or for a few frames).
      tr.h = pred;
      ++tr.weak_frames;
      found_now[t] = 2;
    } else {
      tr = Track{};
    }
    if (tr.active) {
      std::array<cv::Point2f, 4> quad;
      for (int i = 0; i < 4; ++i) quad[i] = Apply(tr.h, m.ref_corners[i]);
      if (!PlausibleQuad(quad, 64, 4.0 * std::max(gray.cols, gray.rows))) {
        tr = Track{};
        found_now[t] = 0;
      }
    }
  }

  bool missing = false, tracked = false;
  for (const Track& tr : tracks_) (tr.active ? tracked : missing) = true;
  if (missing && (!tracked || frame_count_ % std::max(1, options_.redetect_interval) == 0))
    Detect(gray, &found_now);
  std::swap(prev_pyr_, pyr_);

  const cv::Matx33d kmat(k.fx, 0, k.cx, 0, k.fy, k.cy, 0, 0, 1);
  for (size_t t = 0; t < models_.size(); ++t) {
    if (!found_now[t]) continue;
    const TargetModel& m = models_[t];
    Observation o;
    o.index = static_cast<int>(t);
    o.name = m.name;
    o.homography = unwork * tracks_[t].h * m.ref_to_pic.inv();
    const double n = o.homography(2, 2);
    if (std::abs(n) > 1e-12) o.homography *= 1.0 / n;
    std::vector<cv::Point2f> img(4);
    const std::array<cv::Point2f, 4> pic = {cv::Point2f(-0.5f, -0.5f), cv::Point2f(m.pic_w - 0.5f, -0.5f),
                                            cv::Point2f(m.pic_w - 0.5f, m.pic_h - 0.5f),
                                            cv::Point2f(-0.5f, m.pic_h - 0.5f)};
    for (int i = 0; i < 4; ++i) img[i] = o.corners[i] = Apply(o.homography, pic[i]);
    const float hw = static_cast<float>(m.width_m / 2), hh = static_cast<float>(m.height_m / 2);
    const std::vector<cv::Point3f> obj = {{-hw, -hh, 0}, {hw, -hh, 0}, {hw, hh, 0}, {-hw, hh, 0}};
    cv::Mat rvec, tvec;
    bool posed = false;
    if (k.fx > 0 && k.fy > 0 && std::isfinite(k.fx) && std::isfinite(k.fy) && std::isfinite(k.cx) &&
        std::isfinite(k.cy))
      posed = cv::solvePnP(obj, img, cv::Mat(kmat), cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_IPPE);
    if (!posed) {
      o.rotation = cv::Matx33d::eye();
      o.translation = cv::Vec3d(0, 0, 0);
    } else {
      cv::Matx33d r;
      cv::Rodrigues(rvec, r);
      o.rotation = r;
      o.translation = cv::Vec3d(tvec.at<double>(0), tvec.at<double>(1), tvec.at<double>(2));
    }
    o.confidence = found_now[t] == 2 ? 0.5 : 1.0;
    out.push_back(std::move(o));
  }
  return out;
}

int CountFeatures(const cv::Mat& gray, std::vector<cv::KeyPoint>* kps, cv::Mat* desc, int features,
                  int levels) {
  auto orb = MakeOrb(features, levels);
  if (desc)
    orb->detectAndCompute(gray, cv::noArray(), *kps, *desc);
  else
    orb->detect(gray, *kps);
  return static_cast<int>(kps->size());
}

cv::Mat ReferenceGray(const cv::Mat& picture, double* scale) {
  cv::Mat gray = ToGray(picture);
  const double s = std::min(1.0, static_cast<double>(kRefSide) / std::max(gray.cols, gray.rows));
  *scale = s;
  if (s < 1.0) {
    cv::Mat small;
    cv::resize(gray, small,
               cv::Size(std::max(1, cvRound(gray.cols * s)), std::max(1, cvRound(gray.rows * s))), 0, 0,
               cv::INTER_AREA);
    return small;
  }
  return gray.clone();
}

}  // namespace

kv::Result<std::unique_ptr<Tracker>> Tracker::Create(std::vector<Target> targets, TrackerOptions options) {
  std::vector<TargetModel> models;
  DescriptorIndex index;
  for (size_t t = 0; t < targets.size(); ++t) {
    const Target& target = targets[t];
    const std::string who = "target " + target.name + ": ";
    if (target.picture.empty()) return kv::Error(who + "the picture is empty");
    if (target.picture.depth() != CV_8U ||
        (target.picture.channels() != 1 && target.picture.channels() != 3 && target.picture.channels() != 4))
      return kv::Error(who + "the picture is not 8-bit grey or colour");
    if (!(target.width_m > 0) || !std::isfinite(target.width_m))
      return kv::Error(who + "the printed width must be above 0 m");
    if (target.picture.cols < 32 || target.picture.rows < 32)
      return kv::Error(who + "the picture is smaller than 32 x 32 pixels");
    TargetModel m;
    m.name = target.name;
    m.pic_w = target.picture.cols;
    m.pic_h = target.picture.rows;
    m.width_m = target.width_m;
    m.height_m = target.width_m * m.pic_h / m.pic_w;
    double s = 1;
    const cv::Mat ref = ReferenceGray(target.picture, &s);
    m.ref.push_back(ref);
    // The reference's exact scale per axis (its sides are rounded to whole pixels).
    const double rx = static_cast<double>(ref.cols) / m.pic_w, ry = static_cast<double>(ref.rows) / m.pic_h;
    m.ref_to_pic =
        Translate(-0.5, -0.5) * cv::Matx33d(1 / rx, 0, 0, 0, 1 / ry, 0, 0, 0, 1) * Translate(0.5, 0.5);
    const cv::Matx33d pic_to_ref = m.ref_to_pic.inv();
    const std::array<cv::Point2f, 4> pic_corners = {
        cv::Point2f(-0.5f, -0.5f), cv::Point2f(m.pic_w - 0.5f, -0.5f),
        cv::Point2f(m.pic_w - 0.5f, m.pic_h - 0.5f), cv::Point2f(-0.5f, m.pic_h - 0.5f)};
    for (int i = 0; i < 4; ++i) m.ref_corners[i] = Apply(pic_to_ref, pic_corners[i]);
    m.centre = (m.ref_corners[0] + m.ref_corners[2]) * 0.5f;
    while (m.ref.back().rows >= 32 && m.ref.back().cols >= 32 && m.ref.size() < 5) {
      cv::Mat down;
      cv::pyrDown(m.ref.back(), down);
      m.ref.push_back(down);
    }

    // The detection library: the picture face on (ORB's own pyramid gives the scales, down to a
    // fifth), then tilted views, their corners carried back onto the picture.
    std::vector<cv::KeyPoint> kps;
    cv::Mat desc;
    const int front = CountFeatures(ref, &kps, &desc, options.target_features, 10);
    if (front < options.min_target_features)
      return kv::Error(who + "the picture has too few features (" + std::to_string(front) + ", at least " +
                       std::to_string(options.min_target_features) + ")");
    index.Add(static_cast<int>(t), kps, desc, cv::Matx33d::eye());
    for (double tilt : options.view_tilts_deg) {
      for (int a = 0; a < options.view_axes; ++a) {
        const double angle = CV_PI * a / options.view_axes * 2;
        const double ax[2] = {std::cos(angle), std::sin(angle)};
        cv::Size size;
        const cv::Matx33d hv = TiltView(ref.size(), tilt, ax[0], ax[1], &size);
        cv::Mat view;
        cv::warpPerspective(ref, view, hv, size, cv::INTER_AREA, cv::BORDER_CONSTANT, 0);
        std::vector<cv::KeyPoint> vk;
        cv::Mat vd;
        CountFeatures(view, &vk, &vd, options.view_features, 6);
        index.Add(static_cast<int>(t), vk, vd, hv.inv());
      }
    }
    // Anchors for the flow and the alignment: strong corners spread over the whole picture.
    cv::goodFeaturesToTrack(ref, m.anchors, 160, 0.01, std::max(ref.cols, ref.rows) / 30.0);
    if (m.anchors.size() < 16)
      return kv::Error(who + "the picture has too few corners to follow (" +
                       std::to_string(m.anchors.size()) + ")");
    models.push_back(std::move(m));
  }
  index.Finish();
  return std::unique_ptr<Tracker>(new PlanarTracker(std::move(models), std::move(index), std::move(options)));
}

double QualityScore(const cv::Mat& picture) {
  if (picture.empty() || picture.depth() != CV_8U || picture.cols < 32 || picture.rows < 32) return 0;
  double s = 1;
  const cv::Mat ref = ReferenceGray(picture, &s);
  std::vector<cv::KeyPoint> kps;
  const int n = CountFeatures(ref, &kps, nullptr, 600, 10);
  // How the features spread: the share of an 8 x 8 grid's cells holding at least two.
  int counts[64] = {};
  for (const auto& kp : kps) {
    const int cx = std::clamp(static_cast<int>(kp.pt.x * 8 / ref.cols), 0, 7);
    const int cy = std::clamp(static_cast<int>(kp.pt.y * 8 / ref.rows), 0, 7);
    ++counts[cy * 8 + cx];
  }
  int covered = 0;
  for (int c : counts) covered += c >= 2;
  const double amount = std::min(1.0, n / 500.0), spread = covered / 64.0;
  return 100.0 * std::sqrt(amount) * spread;
}

}  // namespace kv::vision
