// The camera tracker's figures over the synthetic suite (bench/tracker_suite.h: every bundled target
// on every camera path, 240 frames at 1280 x 720, negatives), with OpenCV's stock per-frame pipeline
// on the same frames in the same run as the baseline of track_p15_ratio, and the descriptor search
// against cv::BFMatcher. The suite takes minutes: its sequences run side by side, each tracker on one
// core (OpenCV's own threads off), timed on its thread's CPU clock.
//
// track_quality_bar: the quality score below which a target's p@15 in this suite falls under 0.95,
// measured on one bundled design with ever more of it flattened to its mean colour (a crest on a flat
// field at the end). platform/vision/targets.h keeps it as kQualityBar.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <iostream>
#include <opencv2/features2d.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/summary.h"
#include "bench/tracker_suite.h"
#include "platform/vision/library.h"
#include "platform/vision/matcher.h"
#include "platform/vision/sequences.h"
#include "platform/vision/tracker.h"

namespace {

using kv::bench::AddFigure;
using kv::bench::Results;

int SuiteThreads() {
  const char* env = std::getenv("KAVORI_BENCH_TRACK_THREADS");
  return env ? std::max(1, std::atoi(env)) : 6;
}

const kv::bench::SuiteFigures& Suite() {
  static const kv::bench::SuiteFigures figures = [] {
    kv::bench::SuiteOptions o;
    o.targets_dir = KAVORI_SOURCE_DIR "/examples/targets";
    o.threads = SuiteThreads();
    auto f = kv::bench::RunTrackerSuite(o);
    std::cout << "tracker suite: " << f.frames << " frames\n";
    for (const auto& [path, p] : f.p15_by_path)
      std::cout << "  path " << path << ": p15 " << p << " (baseline " << f.baseline_p15_by_path.at(path)
                << ")\n";
    for (const auto& [name, p] : f.p15_by_target) std::cout << "  target " << name << ": p15 " << p << "\n";
    return f;
  }();
  return figures;
}

// A design with all but a centred window of `keep` of each side flattened to its mean colour.
cv::Mat Flattened(const cv::Mat& picture, double keep) {
  cv::Mat out(picture.size(), picture.type(), cv::mean(picture));
  const cv::Size inner(static_cast<int>(picture.cols * keep), static_cast<int>(picture.rows * keep));
  const cv::Rect window((picture.cols - inner.width) / 2, (picture.rows - inner.height) / 2, inner.width,
                        inner.height);
  picture(window).copyTo(out(window));
  return out;
}

double QualityBar() {
  static const double bar = [] {
    auto lib = kv::vision::LoadTargets(KAVORI_SOURCE_DIR "/examples/targets", "trophy");
    if (!lib) return std::nan("");
    double worst_failing = 0;
    for (double keep : {1.0, 0.8, 0.65, 0.5, 0.4, 0.3}) {
      const cv::Mat picture = Flattened((*lib)[0].picture, keep);
      const double score = kv::vision::QualityScore(picture);
      kv::bench::SuiteOptions o;
      o.threads = SuiteThreads();
      o.baseline = false;
      o.custom_target = {"variant", picture, (*lib)[0].width_m};
      const auto f = kv::bench::RunTrackerSuite(o);
      std::cout << "quality variant keep " << keep << ": score " << score << " p15 " << f.p15 << "\n";
      if (f.p15 < 0.95) worst_failing = std::max(worst_failing, score);
    }
    return worst_failing;
  }();
  return bar;
}

// The descriptor search on a detection's worth of work: 1,500 frame descriptors against one trophy
// library (six targets with their tilted views), ours against cv::BFMatcher's two nearest.
struct SearchWork {
  kv::vision::DescriptorIndex index;
  cv::Mat queries, library;
  std::vector<char> wanted;
  SearchWork() {
    cv::RNG rng(12);
    cv::Mat all;
    for (int t = 0; t < 6; ++t) {
      cv::Mat desc(2500, 32, CV_8U);
      rng.fill(desc, cv::RNG::UNIFORM, 0, 256);
      std::vector<cv::KeyPoint> kps;
      for (int i = 0; i < desc.rows; ++i)
        kps.emplace_back(cv::Point2f(static_cast<float>(i), static_cast<float>(t)), 7.f);
      index.Add(t, kps, desc, cv::Matx33d::eye());
      all.push_back(desc);
      wanted.push_back(1);
    }
    index.Finish();
    library = all;
    queries.create(1500, 32, CV_8U);
    rng.fill(queries, cv::RNG::UNIFORM, 0, 256);
  }
};
SearchWork& Work() {
  static SearchWork w;
  return w;
}

void BM_TrackerSearchOurs(benchmark::State& state) {
  cv::setNumThreads(1);
  auto& w = Work();
  std::vector<std::vector<kv::vision::Match2>> out;
  for (auto _ : state) {
    w.index.Knn2(w.queries, w.wanted, &out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TrackerSearchOurs)->Unit(benchmark::kMillisecond)->Repetitions(3);

void BM_TrackerSearchBFMatcher(benchmark::State& state) {
  cv::setNumThreads(1);
  auto& w = Work();
  cv::BFMatcher matcher(cv::NORM_HAMMING);
  std::vector<std::vector<cv::DMatch>> out;
  for (auto _ : state) {
    matcher.knnMatch(w.queries, w.library, out, 2);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_TrackerSearchBFMatcher)->Unit(benchmark::kMillisecond)->Repetitions(3);

// The suite and the bar run as benchmarks of one iteration, so that a filtered run skips them; their
// figures travel as counters.
void BM_TrackerSuite(benchmark::State& state) {
  for (auto _ : state) {
    const auto& f = Suite();
    if (f.frames == 0) {
      state.SkipWithError("the tracker suite did not run");
      return;
    }
    state.counters["p5"] = f.p5;
    state.counters["p15"] = f.p15;
    state.counters["p15_tilt60"] = f.p15_tilt60;
    state.counters["false_rate"] = f.false_rate;
    state.counters["jitter_px"] = f.jitter_px;
    state.counters["first_frames"] = f.first_frames;
    state.counters["ms_mean"] = f.ms_mean;
    state.counters["ms_p95"] = f.ms_p95;
    state.counters["baseline_p15"] = f.baseline_p15;
    state.counters["baseline_ms_mean"] = f.baseline_ms_mean;
    for (const auto& [path, p] : f.p15_by_path) state.counters["p15_" + path] = p;
  }
}
BENCHMARK(BM_TrackerSuite)->Iterations(1)->Unit(benchmark::kSecond);

void BM_TrackerQualityBar(benchmark::State& state) {
  for (auto _ : state) state.counters["bar"] = QualityBar();
}
BENCHMARK(BM_TrackerQualityBar)->Iterations(1)->Unit(benchmark::kSecond);

double Counter(const Results& r, const char* name) {
  auto it = r.find(std::string("BM_TrackerSuite#") + name);
  return it == r.end() ? std::nan("") : it->second;
}

const bool registered =
    AddFigure("track_p5", [](const Results& r) { return Counter(r, "p5"); }) &&
    AddFigure("track_p15", [](const Results& r) { return Counter(r, "p15"); }) &&
    AddFigure("track_p15_tilt60", [](const Results& r) { return Counter(r, "p15_tilt60"); }) &&
    AddFigure("track_false_rate", [](const Results& r) { return Counter(r, "false_rate"); }) &&
    AddFigure("track_jitter_px", [](const Results& r) { return Counter(r, "jitter_px"); }) &&
    AddFigure("track_first_frames", [](const Results& r) { return Counter(r, "first_frames"); }) &&
    AddFigure("track_ms_mean", [](const Results& r) { return Counter(r, "ms_mean"); }) &&
    AddFigure("track_ms_p95", [](const Results& r) { return Counter(r, "ms_p95"); }) &&
    AddFigure("track_p15_ratio",
              [](const Results& r) { return Counter(r, "p15") / Counter(r, "baseline_p15"); }) &&
    AddFigure("track_baseline_p15", [](const Results& r) { return Counter(r, "baseline_p15"); }) &&
    AddFigure("track_baseline_ms_mean", [](const Results& r) { return Counter(r, "baseline_ms_mean"); }) &&
    AddFigure("track_quality_bar",
              [](const Results& r) {
                auto it = r.find("BM_TrackerQualityBar#bar");
                return it == r.end() ? std::nan("") : it->second;
              }) &&
    AddFigure("track_search_speedup", [](const Results& r) {
      return kv::bench::TimeNs(r, "BM_TrackerSearchBFMatcher") / kv::bench::TimeNs(r, "BM_TrackerSearchOurs");
    });

}  // namespace
