// kavori-make-sequences OUT_DIR [--targets DIR] [--target NAME] [--path NAME] [--frames N]
//                       [--size WxH] [--seed N] [--png]
// Writes synthetic camera sequences of the bundled targets with their ground truth: for each target
// and path OUT_DIR/NAME/PATH/000000.jpg ... and truth.json (per frame: homography, corners, pose,
// visible share, tilt, blur), plus OUT_DIR/negative/ without any target. Deterministic from the seed.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <opencv2/imgcodecs.hpp>
#include <string>

#include "platform/vision/library.h"
#include "platform/vision/sequences.h"

namespace fs = std::filesystem;
using namespace kv::vision;

namespace {

// Builds an array of three row arrays, so truth.json stores a matrix row by row. Each braced row
// starts with a number, which makes the JSON library read it as an array and not as a key and
// value.
nlohmann::json Matrix(const cv::Matx33d& m) {
  nlohmann::json rows = nlohmann::json::array();
  for (int r = 0; r < 3; ++r) rows.push_back({m(r, 0), m(r, 1), m(r, 2)});
  return rows;
}

// Renders one sequence into `dir` and returns false at the first failure. The frames go out first
// and truth.json last, so a run that stops midway leaves pictures without a new truth.json. An
// empty `picture` stands for a sequence without a target.
bool Write(const fs::path& dir, const cv::Mat& picture, double width_m, const SequenceSpec& spec, bool png) {
  std::error_code ec;
  // The error_code form reports failure without throwing, and a directory that already exists is
  // no error. Nothing is cleared: pictures of an earlier, longer run stay beside the new ones.
  fs::create_directories(dir, ec);
  if (ec) {
    std::cerr << "cannot create " << dir << "\n";
    return false;
  }
  SequenceGenerator gen(picture, width_m, spec);
  const Intrinsics k = gen.intrinsics();
  nlohmann::json truth = {{"path", PathName(spec.path)},
                          {"seed", spec.seed},
                          {"fps", spec.fps},
                          {"width", spec.size.width},
                          {"height", spec.size.height},
                          {"intrinsics", {{"fx", k.fx}, {"fy", k.fy}, {"cx", k.cx}, {"cy", k.cy}}},
                          {"frames", nlohmann::json::array()}};
  for (int i = 0; i < gen.frames(); ++i) {
    FrameTruth t;
    const cv::Mat frame = gen.Frame(i, &t);
    char name[32];
    // Zero padding makes the order by name the order of the frames: frame 12 becomes 000012.jpg.
    std::snprintf(name, sizeof name, "%06d.%s", i, png ? "png" : "jpg");
    // The frame already went through JPEG at quality 80; saving it again at 95 keeps it close.
    if (!cv::imwrite((dir / name).string(), frame, {cv::IMWRITE_JPEG_QUALITY, 95})) {
      std::cerr << "cannot write " << (dir / name) << "\n";
      return false;
    }
    nlohmann::json f = {{"file", name}, {"present", t.present}, {"visible", t.visible}};
    // With a target, the pose fields are written for every frame, even one where `present` is
    // false. With an empty picture they are left out unless the frame says `present`.
    if (t.present || !picture.empty()) {
      f["homography"] = Matrix(t.homography);
      nlohmann::json corners = nlohmann::json::array();
      for (const auto& c : t.corners) corners.push_back({c.x, c.y});
      f["corners"] = corners;
      f["rotation"] = Matrix(t.rotation);
      f["translation"] = {t.translation[0], t.translation[1], t.translation[2]};
      f["tilt_deg"] = t.tilt_deg;
      f["blur_px"] = t.blur_px;
    }
    truth["frames"].push_back(f);
  }
  std::ofstream out(dir / "truth.json", std::ios::trunc);
  out << truth.dump(1) << "\n";
  return out.good();
}

}  // namespace

// Exits with 2 for a bad command line and 1 when loading the targets or writing a sequence fails.
int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') {
    std::cerr
        << "usage: kavori-make-sequences OUT_DIR [--targets DIR] [--target NAME] [--path NAME] [--frames N]"
           " [--size WxH] [--seed N] [--png]\n";
    return 2;
  }
  const fs::path out = argv[1];
  std::string targets_dir = KAVORI_TARGETS_DIR, only_target, only_path;
  SequenceSpec spec;
  bool png = false;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the argument after the option and moves the loop's `i` onto it, so the next round
    // starts at the following option. An option that comes last ends the program here.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::cerr << a << " needs a value\n";
        std::exit(2);
      }
      return argv[++i];
    };
    // Numbers that cannot be parsed do not stop the run: `--frames abc` reads as 0 and is raised
    // to 1, and `--seed abc` gives seed 0.
    if (a == "--targets")
      targets_dir = value();
    else if (a == "--target")
      only_target = value();
    else if (a == "--path")
      only_path = value();
    else if (a == "--frames")
      spec.frames = std::max(1, std::atoi(value().c_str()));
    else if (a == "--seed")
      spec.seed = std::strtoull(value().c_str(), nullptr, 10);
    else if (a == "--png")
      png = true;
    else if (a == "--size") {
      int w = 0, h = 0;
      // Both numbers must be read, so `640` alone is refused.
      if (std::sscanf(value().c_str(), "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 || h > 8192) {
        std::cerr << "--size wants WxH between 16 and 8192\n";
        return 2;
      }
      spec.size = {w, h};
    } else {
      std::cerr << "unknown option " << a << "\n";
      return 2;
    }
  }
  auto targets = LoadTargets(targets_dir);
  if (!targets) {
    std::cerr << targets.message() << "\n";
    return 1;
  }
  // Kept apart because the loop overwrites `spec.seed` for each sequence.
  const uint64_t base_seed = spec.seed;
  int written = 0;
  for (size_t t = 0; t < targets->size(); ++t) {
    const Target& target = (*targets)[t];
    if (!only_target.empty() && target.name != only_target) continue;
    int p = 0;
    for (CameraPath path : kAllPaths) {
      spec.path = path;
      // The seed depends on the positions of target and path, and both advance before the path
      // filter, so a filtered run repeats the sequences of a full one. With base seed 2, the
      // second target's third path gets 2000 + 16 + 2 = 2018.
      spec.seed = base_seed * 1000 + t * 16 + p++;
      if (!only_path.empty() && only_path != PathName(path)) continue;
      if (!Write(out / target.name / PathName(path), target.picture, target.width_m, spec, png)) return 1;
      ++written;
    }
  }
  if (only_target.empty() && (only_path.empty() || only_path == "negative")) {
    spec.path = CameraPath::kNegative;
    // With base seed 1 this is 1999, just below 2000, where base seed 2 begins.
    spec.seed = base_seed * 1000 + 999;
    if (!Write(out / "negative", cv::Mat(), 0, spec, png)) return 1;
    ++written;
  }
  std::cout << "wrote " << written << " sequences of " << spec.frames << " frames under " << out.string()
            << "\n";
  return 0;
}
