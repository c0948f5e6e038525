/*
 * Turns rendered camera sequences into accuracy and speed figures for the tracker and for a plain
 * ORB detector that sees the same frames. RunTrackerSuite loads the libraries, lists one Job per
 * sequence and lets worker threads claim jobs; RunJob renders, tracks and judges one sequence into
 * a Tally. After the workers are joined, the tallies are added up and only then divided into
 * shares and percentiles. Workers share the job list and the libraries, which must be complete
 * before the first thread starts.
 */
#include "bench/tracker_suite.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iostream>
#include <mutex>
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#include <thread>

#include "platform/vision/library.h"
#include "platform/vision/sequences.h"
#include "platform/vision/targets.h"
#include "platform/vision/tracker.h"

namespace kv::bench {
namespace {

using kv::vision::CameraPath;
using kv::vision::FrameTruth;
using kv::vision::Observation;

// CPU time of the calling thread in milliseconds, so waiting for a core while other sequences run
// is not charged. Only the difference of two calls on the same thread means anything.
double ThreadMs() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

// OpenCV's stock pipeline with fixed settings: ORB with 2,000 features on each frame, brute-force
// Hamming matching against each target's own ORB features with a ratio of 0.8, RANSAC at 3 px;
// a target is reported with at least 12 inliers.
class Baseline {
 public:
  // refs_ keeps the order of the library, so a position in it can serve as Observation::index and
  // be compared with a job's library_index.
  explicit Baseline(const std::vector<kv::vision::Target>& targets) : orb_(cv::ORB::create(2000)) {
    for (const auto& t : targets) {
      Ref r;
      cv::Mat gray;
      cv::cvtColor(t.picture, gray, cv::COLOR_BGR2GRAY);
      orb_->detectAndCompute(gray, cv::noArray(), r.kps, r.desc);
      r.w = t.picture.cols;
      r.h = t.picture.rows;
      refs_.push_back(std::move(r));
    }
  }
  std::vector<Observation> Process(const cv::Mat& frame) {
    std::vector<Observation> out;
    cv::Mat gray;
    cv::cvtColor(frame, gray, cv::COLOR_BGR2GRAY);
    std::vector<cv::KeyPoint> kps;
    cv::Mat desc;
    orb_->detectAndCompute(gray, cv::noArray(), kps, desc);
    // A frame without features, such as a flat one, has nothing to match and gives no
    // observations.
    if (desc.empty()) return out;
    for (size_t t = 0; t < refs_.size(); ++t) {
      std::vector<std::vector<cv::DMatch>> knn;
      // The target is the query side and the frame the train side, so queryIdx below indexes the
      // target's keypoints and trainIdx the frame's. Two neighbours are asked for because the
      // ratio test compares them: a best distance of 40 against 60 passes (40 < 48), 50 against 60
      // does not.
      matcher_.knnMatch(refs_[t].desc, desc, knn, 2);
      std::vector<cv::Point2f> a, b;
      for (const auto& m : knn)
        if (m.size() == 2 && m[0].distance < 0.8f * m[1].distance) {
          a.push_back(refs_[t].kps[m[0].queryIdx].pt);
          b.push_back(kps[m[0].trainIdx].pt);
        }
      // Fewer than 12 pairs could never give the 12 inliers asked for below, so RANSAC is spared.
      if (a.size() < 12) continue;
      std::vector<uchar> inl;
      // Points go from a to b, so h maps target picture pixels to frame pixels.
      cv::Mat h = cv::findHomography(a, b, cv::RANSAC, 3.0, inl);
      if (h.empty() || cv::countNonZero(inl) < 12) continue;
      Observation o{};
      o.index = static_cast<int>(t);
      o.homography = cv::Matx33d(h);
      const float w = static_cast<float>(refs_[t].w), hh = static_cast<float>(refs_[t].h);
      // Pixel centres lie on whole coordinates, so the picture's outer edges are half a pixel
      // further out: a width of 100 runs from -0.5 to 99.5.
      const cv::Point2f pic[4] = {
          {-0.5f, -0.5f}, {w - 0.5f, -0.5f}, {w - 0.5f, hh - 0.5f}, {-0.5f, hh - 0.5f}};
      std::vector<cv::Point2f> src(pic, pic + 4), dst;
      cv::perspectiveTransform(src, dst, h);
      for (int i = 0; i < 4; ++i) o.corners[i] = dst[i];
      out.push_back(o);
    }
    return out;
  }

 private:
  struct Ref {
    std::vector<cv::KeyPoint> kps;
    cv::Mat desc;
    int w = 0, h = 0;
  };
  cv::Ptr<cv::ORB> orb_;
  cv::BFMatcher matcher_{cv::NORM_HAMMING};
  std::vector<Ref> refs_;
};

// One sequence to render and judge. The seed is fixed when the job is listed, so the result does
// not depend on which worker takes it.
struct Job {
  std::string scene;
  int library_index = -1;  // the target's index in its scene's library; -1 for a negative
  CameraPath path;
  uint64_t seed;
};

// Raw counts and samples of one or more sequences. Nothing is divided here, so tallies can be
// added and every frame weighs the same. The b_ counts belong to the baseline and share the
// denominators counted and absent_frames with the tracker's.
struct Tally {
  long hit5 = 0, hit15 = 0, counted = 0;
  long tilt_hit = 0, tilt_counted = 0;
  long false_frames = 0, absent_frames = 0;
  long b_hit5 = 0, b_hit15 = 0, b_false = 0;
  std::vector<double> ms, b_ms, first;
  double jitter_sq = 0;
  long jitter_n = 0;
  void Add(const Tally& o) {
    hit5 += o.hit5, hit15 += o.hit15, counted += o.counted, tilt_hit += o.tilt_hit,
        tilt_counted += o.tilt_counted;
    false_frames += o.false_frames, absent_frames += o.absent_frames;
    b_hit5 += o.b_hit5, b_hit15 += o.b_hit15, b_false += o.b_false;
    // Samples are joined, not averaged, because a percentile of the whole cannot be had from
    // percentiles of the parts.
    ms.insert(ms.end(), o.ms.begin(), o.ms.end());
    b_ms.insert(b_ms.end(), o.b_ms.begin(), o.b_ms.end());
    first.insert(first.end(), o.first.begin(), o.first.end());
    jitter_sq += o.jitter_sq, jitter_n += o.jitter_n;
  }
};

// Generator, tracker and baseline are created per call, so no tracking state passes between
// sequences. The tracker gets the whole library, which is what lets it report a wrong target. If
// it cannot be created, the empty tally adds nothing to the figures.
Tally RunJob(const Job& job, const std::vector<kv::vision::Target>& library, const SuiteOptions& options) {
  Tally tally;
  kv::vision::SequenceSpec spec;
  spec.path = job.path;
  spec.frames = options.frames;
  spec.seed = job.seed;
  const cv::Mat picture = job.library_index >= 0 ? library[job.library_index].picture : cv::Mat();
  const double width = job.library_index >= 0 ? library[job.library_index].width_m : 0;
  kv::vision::SequenceGenerator gen(picture, width, spec);
  auto tracker = kv::vision::Tracker::Create(library);
  if (!tracker) {
    std::cerr << tracker.message() << "\n";
    return tally;
  }
  std::unique_ptr<Baseline> baseline;
  if (options.baseline) baseline = std::make_unique<Baseline>(library);
  const auto k = gen.intrinsics();
  std::vector<std::array<cv::Point2f, 4>> static_corners;
  int event_frame = -1;  // a start or a return not yet answered by a correct pose
  bool was_visible = false;
  for (int i = 0; i < gen.frames(); ++i) {
    FrameTruth truth;
    const cv::Mat frame = gen.Frame(i, &truth);
    // The clock starts after the frame is rendered, so only Process is timed.
    const double t0 = ThreadMs();
    const auto seen = (*tracker)->Process(frame, k);
    tally.ms.push_back(ThreadMs() - t0);
    std::vector<Observation> base;
    if (baseline) {
      const double b0 = ThreadMs();
      base = baseline->Process(frame);
      tally.b_ms.push_back(ThreadMs() - b0);
    }
    const bool visible = truth.visible >= 0.5;
    // A sequence shows at most its own target, so a library of two or more has an absent one on
    // every frame; a library of one only while its target is out of the frame.
    const bool absent_some = library.size() > 1 || !truth.present;
    // An error of -1 means the job's target was not reported; hence the e >= 0 tests below,
    // without which a miss would pass as a hit. An output is wrong if it names another target, or
    // the right one while it is absent. In a negative job, library_index is -1 and every output is
    // wrong.
    auto judge = [&](const std::vector<Observation>& obs, double* err, bool* wrong) {
      *err = -1;
      *wrong = false;
      for (const auto& o : obs) {
        if (o.index == job.library_index && truth.present)
          *err = kv::vision::CornerError(o.corners, truth.corners);
        else
          *wrong = true;
      }
    };
    double e, be;
    bool wrong, bwrong;
    judge(seen, &e, &wrong);
    judge(base, &be, &bwrong);
    if (absent_some) {
      ++tally.absent_frames;
      tally.false_frames += wrong;
      tally.b_false += bwrong;
    }
    if (visible) {
      ++tally.counted;
      tally.hit5 += e >= 0 && e <= 5;
      tally.hit15 += e >= 0 && e <= 15;
      tally.b_hit5 += be >= 0 && be <= 5;
      tally.b_hit15 += be >= 0 && be <= 15;
      if (truth.tilt_deg >= 50 && truth.tilt_deg <= 70) {
        ++tally.tilt_counted;
        tally.tilt_hit += e >= 0 && e <= 15;
      }
      // Becoming visible opens an event, the first visible frame included.
      if (!was_visible) event_frame = i;
    }
    // Counted from 1: visible at frame 30 and first answered at 32 gives 3.
    if (event_frame >= 0 && e >= 0 && e <= 15) {
      tally.first.push_back(i - event_frame + 1);
      event_frame = -1;
    }
    if (event_frame >= 0 && !truth.present) {
      tally.first.push_back(i - event_frame + 1);  // never answered before it left again
      event_frame = -1;
    }
    was_visible = visible;
    if (options.verbose)
      std::cerr << kv::vision::PathName(job.path) << " " << i << " visible " << truth.visible << " tilt "
                << truth.tilt_deg << " blur " << truth.blur_px << " err " << e << " wrong " << wrong << " ms "
                << tally.ms.back() << "\n";
    if (job.path == CameraPath::kStatic && e >= 0) {
      for (const auto& o : seen)
        if (o.index == job.library_index) static_corners.push_back(o.corners);
    }
  }
  // An event still open at the end counts one more than an answer on the last frame would: opened
  // at 230 of 240 frames, it gives 11, not 10.
  if (event_frame >= 0) tally.first.push_back(gen.frames() - event_frame + 1);
  // Scatter is taken about each corner's own mean, so a constant offset from the truth does not
  // count. A corner at x = 100 and then 102 has mean 101 and an RMS of 1 px. A single sample would
  // always show zero scatter.
  if (static_corners.size() >= 2) {
    std::array<cv::Point2d, 4> mean{};
    for (const auto& c : static_corners)
      for (int j = 0; j < 4; ++j) mean[j] += cv::Point2d(c[j]) / static_cast<double>(static_corners.size());
    for (const auto& c : static_corners)
      for (int j = 0; j < 4; ++j) {
        const cv::Point2d d = cv::Point2d(c[j]) - mean[j];
        tally.jitter_sq += d.dot(d);
        ++tally.jitter_n;
      }
  }
  return tally;
}

// Gives 0 when nothing was counted, for instance with no tilted frames, instead of dividing by
// zero.
double Share(long a, long b) {
  return b > 0 ? static_cast<double>(a) / b : 0;
}

double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<size_t>(q * (v.size() - 1) + 0.5))];
}

}  // namespace

SuiteFigures RunTrackerSuite(const SuiteOptions& options) {
  // ThreadMs sees only its own thread, so work that OpenCV handed to helper threads would go
  // missing from the timings.
  cv::setNumThreads(1);
  std::map<std::string, std::vector<kv::vision::Target>> libraries;
  std::vector<Job> jobs;
  if (!options.custom_target.picture.empty()) {
    libraries["custom"] = {options.custom_target};
    int p = 0;
    for (CameraPath path : kv::vision::kAllPaths) jobs.push_back({"custom", 0, path, 4242ull * 100 + p++});
  }
  for (const char* scene : kv::vision::kTargetScenes) {
    if (!options.custom_target.picture.empty()) break;
    auto lib = kv::vision::LoadTargets(options.targets_dir, scene);
    if (!lib) {
      std::cerr << lib.message() << "\n";
      // One unreadable library ends the run with all figures zero, before any sequence starts.
      return {};
    }
    libraries[scene] = *lib;
    for (size_t t = 0; t < lib->size(); ++t) {
      const std::string& name = (*lib)[t].name;
      if (!options.only_targets.empty() && std::find(options.only_targets.begin(), options.only_targets.end(),
                                                     name) == options.only_targets.end())
        continue;
      uint64_t target_seed = 0;
      for (const auto& spec : kv::vision::kTargets)
        if (name == spec.name) target_seed = spec.seed;
      int p = 0;
      for (CameraPath path : kv::vision::kAllPaths) {
        // p advances for skipped paths too, so a path run alone gets the same seed as in the full
        // suite.
        const uint64_t seed = target_seed * 100 + p++;
        if (options.only_path.empty() || options.only_path == kv::vision::PathName(path))
          jobs.push_back({scene, static_cast<int>(t), path, seed});
      }
    }
    if (options.only_targets.empty()) jobs.push_back({scene, -1, CameraPath::kNegative, 777 + jobs.size()});
  }
  // Sized before the threads start: each worker writes only the slots it claimed through next, so
  // no lock is needed.
  std::vector<Tally> tallies(jobs.size());
  std::atomic<size_t> next{0};
  std::vector<std::thread> pool;
  for (int w = 0; w < std::max(1, options.threads); ++w)
    pool.emplace_back([&] {
      for (size_t j; (j = next++) < jobs.size();)
        tallies[j] = RunJob(jobs[j], libraries[jobs[j].scene], options);
    });
  for (auto& t : pool) t.join();

  SuiteFigures f;
  Tally all;
  std::map<std::string, Tally> by_path, by_target;
  for (size_t j = 0; j < jobs.size(); ++j) {
    all.Add(tallies[j]);
    // Negative sequences count towards the totals, such as the false rate and timings, but belong
    // to no target or path.
    if (jobs[j].library_index < 0) continue;
    by_path[kv::vision::PathName(jobs[j].path)].Add(tallies[j]);
    by_target[libraries[jobs[j].scene][jobs[j].library_index].name].Add(tallies[j]);
  }
  f.frames = static_cast<int>(all.ms.size());
  f.p5 = Share(all.hit5, all.counted);
  f.p15 = Share(all.hit15, all.counted);
  f.p15_tilt60 = Share(all.tilt_hit, all.tilt_counted);
  f.false_rate = Share(all.false_frames, all.absent_frames);
  f.jitter_px = all.jitter_n ? std::sqrt(all.jitter_sq / all.jitter_n) : 0;
  f.first_frames = Percentile(all.first, 0.5);
  double sum = 0;
  for (double m : all.ms) sum += m;
  f.ms_mean = all.ms.empty() ? 0 : sum / all.ms.size();
  f.ms_p95 = Percentile(all.ms, 0.95);
  f.baseline_p5 = Share(all.b_hit5, all.counted);
  f.baseline_p15 = Share(all.b_hit15, all.counted);
  f.baseline_false_rate = Share(all.b_false, all.absent_frames);
  sum = 0;
  for (double m : all.b_ms) sum += m;
  f.baseline_ms_mean = all.b_ms.empty() ? 0 : sum / all.b_ms.size();
  // Both maps get the same keys, even with the baseline off, when its shares are 0; the
  // command-line tool relies on this when it looks up each path with at().
  for (const auto& [name, t] : by_path) {
    f.p15_by_path[name] = Share(t.hit15, t.counted);
    f.baseline_p15_by_path[name] = Share(t.b_hit15, t.counted);
  }
  for (const auto& [name, t] : by_target) f.p15_by_target[name] = Share(t.hit15, t.counted);
  return f;
}

}  // namespace kv::bench
