// The camera tracker on small generated sequences (320 x 240), the bundled targets, the descriptor
// search and the frames nothing should be able to break it with.
#include "platform/vision/tracker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <opencv2/calib3d.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/vision/library.h"
#include "platform/vision/matcher.h"
#include "platform/vision/sequences.h"
#include "platform/vision/targets.h"

namespace kv::vision {
namespace {

const std::string kTargetsDir = KAVORI_TARGETS_DIR;

std::vector<Target> Library(const char* scene) {
  auto lib = LoadTargets(kTargetsDir, scene);
  EXPECT_TRUE(lib.ok()) << (lib ? "" : lib.message());
  return lib ? *lib : std::vector<Target>{};
}

std::unique_ptr<Tracker> Make(std::vector<Target> targets) {
  auto t = Tracker::Create(std::move(targets));
  EXPECT_TRUE(t.ok()) << (t ? "" : t.message());
  return t ? std::move(t.value()) : nullptr;
}

SequenceSpec Small(CameraPath path, int frames, uint64_t seed) {
  SequenceSpec s;
  s.path = path;
  s.frames = frames;
  s.size = {320, 240};
  s.seed = seed;
  s.max_blur_px = 8;  // 30 px at 1280 x 720, scaled to the frame
  return s;
}

const Observation* Find(const std::vector<Observation>& seen, int index) {
  for (const auto& o : seen)
    if (o.index == index) return &o;
  return nullptr;
}

double RotationDeg(const cv::Matx33d& a, const cv::Matx33d& b) {
  cv::Vec3d r;
  cv::Rodrigues(cv::Mat(a.t() * b), r);
  return cv::norm(r) * 180 / CV_PI;
}

TEST(VisionTargets, EveryBundledTargetLoadsTracksAndScoresAboveTheBar) {
  auto all = Library("");
  ASSERT_EQ(all.size(), std::size(kTargets));
  for (const auto& t : all) {
    EXPECT_GE(QualityScore(t.picture), kQualityBar) << t.name;
    auto tracker = Tracker::Create({t});
    EXPECT_TRUE(tracker.ok()) << t.name << ": " << (tracker ? "" : tracker.message());
  }
}

TEST(VisionTargets, PicturesTheTrackerCannotUseAreClearErrorsNamingThem) {
  const cv::Mat good = Library("sticker")[0].picture;
  cv::Mat flat(300, 300, CV_8UC3, cv::Scalar(80, 40, 20));
  cv::Mat crest = flat.clone();  // one shape on a flat field keeps a handful of corners only
  cv::rectangle(crest, {120, 110}, {180, 190}, cv::Scalar(40, 180, 230), cv::FILLED);
  struct Case {
    Target target;
    const char* says;
  } cases[] = {
      {{"Empty", cv::Mat(), 0.1}, "empty"},
      {{"Flat", flat, 0.1}, "too few features"},
      {{"Crest", crest, 0.1}, "too few features"},
      {{"Tiny", cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), 0.1}, "smaller than"},
      {{"NoWidth", good, 0.0}, "width"},
      {{"Deep", cv::Mat(64, 64, CV_16UC1, cv::Scalar(7)), 0.1}, "8-bit"},
  };
  for (const auto& c : cases) {
    auto t = Tracker::Create({Library("towel")[0], c.target});
    ASSERT_FALSE(t.ok()) << c.target.name;
    EXPECT_NE(t.message().find("target " + c.target.name + ":"), std::string::npos) << t.message();
    EXPECT_NE(t.message().find(c.says), std::string::npos) << t.message();
  }
  EXPECT_LT(QualityScore(flat), 5);
  EXPECT_LT(QualityScore(crest), kQualityBar);
}

// A raw pose on one of the first two frames, then every frame with at least half the target in
// view within 3 px at the corners, and the pose close to the truth.
TEST(VisionTracker, FindsAndFollowsEachPathWithinThreePixels) {
  const auto lib = Library("trophy");
  struct Case {
    CameraPath path;
    int target;
    double share_within_3px;  // of the frames with at least half the target in view
  } cases[] = {
      // A passing band or the frame's edge leaves fewer corners to align on a 100-pixel target.
      {CameraPath::kStatic, 0, 1.0},   {CameraPath::kRoll, 1, 1.0},     {CameraPath::kTilt, 2, 0.9},
      {CameraPath::kLighting, 3, 0.9}, {CameraPath::kOccluder, 4, 0.8}, {CameraPath::kOutOfView, 5, 0.7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PathName(c.path));
    auto tracker = Make(lib);
    ASSERT_TRUE(tracker);
    SequenceGenerator gen(lib[c.target].picture, lib[c.target].width_m, Small(c.path, 36, 40 + c.target));
    int first = -1, counted = 0, within = 0;
    for (int i = 0; i < gen.frames(); ++i) {
      FrameTruth truth;
      const auto seen = tracker->Process(gen.Frame(i, &truth), gen.intrinsics());
      const Observation* o = Find(seen, c.target);
      for (const auto& other : seen) EXPECT_EQ(other.index, c.target) << "frame " << i << ": " << other.name;
      if (truth.visible < 0.5) continue;
      ++counted;
      if (!o) continue;
      if (first < 0) first = i;
      const double e = CornerError(o->corners, truth.corners);
      within += e <= 3;
      if (e <= 3) {
        // A 100-pixel target within 3 px fixes its distance well but its tilt only to a few degrees.
        EXPECT_LT(cv::norm(o->translation - truth.translation), 0.05 * cv::norm(truth.translation))
            << "frame " << i;
        EXPECT_LT(RotationDeg(o->rotation, truth.rotation), 10.0) << "frame " << i;
      }
    }
    EXPECT_GE(first, 0);
    EXPECT_LE(first, 1);
    EXPECT_GE(within, c.share_within_3px * counted) << within << " of " << counted;
  }
}

TEST(VisionTracker, NoOutputOnNegatives) {
  for (const char* scene : kTargetScenes) {
    auto tracker = Make(Library(scene));
    ASSERT_TRUE(tracker);
    SequenceGenerator gen(cv::Mat(), 0, Small(CameraPath::kNegative, 30, 7));
    for (int i = 0; i < gen.frames(); ++i)
      EXPECT_TRUE(tracker->Process(gen.Frame(i, nullptr), gen.intrinsics()).empty())
          << scene << " frame " << i;
  }
}

// Two sticker targets side by side in one 640 x 240 frame: both found, each where it is.
TEST(VisionTracker, FollowsTwoTargetsAtOnce) {
  const auto lib = Library("sticker");
  auto tracker = Make(lib);
  ASSERT_TRUE(tracker);
  SequenceGenerator left(lib[1].picture, lib[1].width_m, Small(CameraPath::kRoll, 20, 3));
  SequenceGenerator right(lib[2].picture, lib[2].width_m, Small(CameraPath::kStatic, 20, 4));
  const Intrinsics k = IntrinsicsFromFov(640, 240);
  int both = 0;
  for (int i = 0; i < 20; ++i) {
    FrameTruth tl, tr;
    cv::Mat frame;
    cv::hconcat(left.Frame(i, &tl), right.Frame(i, &tr), frame);
    for (auto& c : tr.corners) c.x += 320;
    const auto seen = tracker->Process(frame, k);
    const Observation* a = Find(seen, 1);
    const Observation* b = Find(seen, 2);
    EXPECT_EQ(seen.size(), static_cast<size_t>((a != nullptr) + (b != nullptr)))
        << "a third target, frame " << i;
    if (a && b && CornerError(a->corners, tl.corners) <= 3 && CornerError(b->corners, tr.corners) <= 3)
      ++both;
  }
  EXPECT_GE(both, 18);
}

TEST(VisionTracker, SameFramesGiveTheSameOutput) {
  const auto lib = Library("trophy");
  SequenceGenerator gen(lib[2].picture, lib[2].width_m, Small(CameraPath::kTilt, 24, 11));
  std::vector<cv::Mat> frames;
  for (int i = 0; i < gen.frames(); ++i) frames.push_back(gen.Frame(i, nullptr));
  auto run = [&](Tracker& t) {
    std::vector<std::vector<Observation>> out;
    for (const auto& f : frames) out.push_back(t.Process(f, gen.intrinsics()));
    return out;
  };
  auto a = Make(lib), b = Make(lib);
  ASSERT_TRUE(a && b);
  const auto first = run(*a), second = run(*b);
  a->Reset();
  const auto after_reset = run(*a);
  size_t outputs = 0;
  for (size_t i = 0; i < frames.size(); ++i) {
    for (const auto* other : {&second, &after_reset}) {
      ASSERT_EQ(first[i].size(), (*other)[i].size()) << "frame " << i;
      for (size_t j = 0; j < first[i].size(); ++j) {
        EXPECT_EQ(first[i][j].index, (*other)[i][j].index);
        for (int c = 0; c < 4; ++c)
          EXPECT_EQ(first[i][j].corners[c], (*other)[i][j].corners[c]) << "frame " << i;
        EXPECT_EQ(first[i][j].translation, (*other)[i][j].translation);
      }
    }
    outputs += first[i].size();
  }
  EXPECT_GT(outputs, frames.size() / 2);
}

// Frames nothing real looks like: each is safe, gives nothing, and leaves the tracker working.
TEST(VisionTracker, DegenerateFramesAreSafe) {
  const auto lib = Library("sticker");
  auto tracker = Make(lib);
  ASSERT_TRUE(tracker);
  cv::Mat noise(240, 320, CV_8UC3);
  cv::randu(noise, 0, 256);
  cv::Mat huge(4320, 7680, CV_8UC3);
  cv::randu(huge, 0, 256);
  cv::Mat wide(240, 640, CV_8UC3, cv::Scalar(30, 60, 90));
  const Intrinsics k = IntrinsicsFromFov(320, 240);
  const Intrinsics broken{0, std::nan(""), -1, 1e300};
  struct Case {
    const char* name;
    cv::Mat frame;
    Intrinsics k;
  } cases[] = {
      {"empty", cv::Mat(), k},
      {"black", cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 0)), k},
      {"saturated", cv::Mat(240, 320, CV_8UC3, cv::Scalar(255, 255, 255)), k},
      {"noise", noise, k},
      {"1x1", cv::Mat(1, 1, CV_8UC3, cv::Scalar(9, 9, 9)), k},
      {"one row", cv::Mat(1, 5000, CV_8UC1, cv::Scalar(128)), k},
      {"8K noise", huge, IntrinsicsFromFov(7680, 4320)},
      {"grey", cv::Mat(240, 320, CV_8UC1, cv::Scalar(100)), k},
      {"BGRA", cv::Mat(240, 320, CV_8UC4, cv::Scalar(1, 2, 3, 4)), k},
      {"two channels", cv::Mat(240, 320, CV_8UC2, cv::Scalar(1, 2)), k},
      {"16-bit", cv::Mat(240, 320, CV_16UC3, cv::Scalar(1000, 2000, 3000)), k},
      {"float", cv::Mat(240, 320, CV_32FC3, cv::Scalar(0.5, 0.5, 0.5)), k},
      {"a window of a wider frame", wide(cv::Rect(100, 0, 320, 240)), k},
      {"broken intrinsics", noise, broken},
  };
  for (const auto& c : cases) EXPECT_TRUE(tracker->Process(c.frame, c.k).empty()) << c.name;

  // After all that, a real sequence is still found (with broken intrinsics, corners but no pose).
  SequenceGenerator gen(lib[0].picture, lib[0].width_m, Small(CameraPath::kStatic, 4, 5));
  FrameTruth truth;
  std::vector<Observation> seen;
  for (int i = 0; i < gen.frames(); ++i) seen = tracker->Process(gen.Frame(i, &truth), broken);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_LE(CornerError(seen[0].corners, truth.corners), 3);
  EXPECT_EQ(seen[0].translation, cv::Vec3d(0, 0, 0));
}

TEST(VisionSequences, SameSpecGivesTheSameFramesAndTruthHoldsTogether) {
  const auto lib = Library("towel");
  const SequenceSpec spec = Small(CameraPath::kOccluder, 12, 9);
  SequenceGenerator a(lib[0].picture, lib[0].width_m, spec), b(lib[0].picture, lib[0].width_m, spec);
  double least_visible = 1;
  for (int i : {0, 5, 11}) {
    FrameTruth ta, tb;
    const cv::Mat fa = a.Frame(i, &ta), fb = b.Frame(i, &tb);
    EXPECT_EQ(cv::norm(fa, fb, cv::NORM_INF), 0) << "frame " << i;
    EXPECT_EQ(ta.corners, tb.corners);
    // The homography and the pose describe the same picture placement.
    const Intrinsics k = a.intrinsics();
    const double w = lib[0].width_m / lib[0].picture.cols;
    const cv::Vec3d centre_m = ta.translation;
    const cv::Point2f centre_px((centre_m[0] / centre_m[2]) * k.fx + k.cx,
                                (centre_m[1] / centre_m[2]) * k.fy + k.cy);
    const cv::Vec3d h =
        ta.homography * cv::Vec3d(lib[0].picture.cols / 2.0 - 0.5, lib[0].picture.rows / 2.0 - 0.5, 1);
    EXPECT_NEAR(h[0] / h[2], centre_px.x, 0.01);
    EXPECT_NEAR(h[1] / h[2], centre_px.y, 0.01);
    EXPECT_GT(w, 0);
    least_visible = std::min(least_visible, ta.visible);
  }
  // The occluder hides some of the target, never more than 40 %.
  EXPECT_LT(least_visible, 0.9);
  EXPECT_GE(least_visible, 0.59);

  SequenceGenerator away(lib[0].picture, lib[0].width_m, Small(CameraPath::kOutOfView, 40, 2));
  FrameTruth gone;
  away.Frame(16, &gone);
  EXPECT_FALSE(gone.present);
  EXPECT_EQ(gone.visible, 0);
}

// The vector and scalar searches find the same nearest entries as a plain count.
TEST(VisionMatcher, EverySearchAgreesWithThePortableCount) {
  cv::RNG rng(5);
  DescriptorIndex index;
  std::vector<cv::KeyPoint> kps;
  // 203 entries a target: the last block of each is partly filled.
  for (int i = 0; i < 203; ++i)
    kps.emplace_back(cv::Point2f(static_cast<float>(i % 50) * 7, static_cast<float>(i / 50) * 9), 7.f);
  std::vector<cv::Mat> descs;
  for (int target = 0; target < 3; ++target) {
    cv::Mat desc(static_cast<int>(kps.size()), 32, CV_8U);
    rng.fill(desc, cv::RNG::UNIFORM, 0, 256);
    index.Add(target, kps, desc, cv::Matx33d::eye());
    descs.push_back(desc);
  }
  index.Finish();
  cv::Mat queries(64, 32, CV_8U);
  rng.fill(queries, cv::RNG::UNIFORM, 0, 256);
  // A query equal to an entry finds it at distance 0.
  descs[2].row(202).copyTo(queries.row(5));
  const std::vector<char> wanted = {1, 0, 1};
  std::vector<std::vector<Match2>> fast, portable;
  index.Knn2(queries, wanted, &fast);
  index.set_portable(true);
  index.Knn2(queries, wanted, &portable);
  ASSERT_EQ(fast.size(), 3u);
  EXPECT_TRUE(fast[1].empty());
  for (int t : {0, 2}) {
    ASSERT_EQ(fast[t].size(), 64u);
    for (int q = 0; q < 64; ++q) {
      EXPECT_EQ(fast[t][q].entry, portable[t][q].entry);
      EXPECT_EQ(fast[t][q].best, portable[t][q].best);
      EXPECT_EQ(fast[t][q].second, portable[t][q].second);
      ASSERT_GE(fast[t][q].entry, 0);
      EXPECT_EQ(index.entry(fast[t][q].entry).target, t);
      // The two smallest distances by OpenCV's own count (every point differs here).
      std::vector<int> d;
      for (int e = 0; e < descs[t].rows; ++e)
        d.push_back(static_cast<int>(cv::norm(queries.row(q), descs[t].row(e), cv::NORM_HAMMING)));
      std::sort(d.begin(), d.end());
      EXPECT_EQ(fast[t][q].best, d[0]);
      EXPECT_EQ(fast[t][q].second, d[1]);
    }
  }
  EXPECT_EQ(fast[2][5].best, 0);
  EXPECT_EQ(index.entry(fast[2][5].entry).point, kps[202].pt);
}

}  // namespace
}  // namespace kv::vision
