/*
 * Turns the target table into decoded colour pictures with their printed widths, in table order,
 * and gives up at the first picture that cannot be read.
 */
#include "platform/vision/library.h"

#include <opencv2/imgcodecs.hpp>

#include "platform/vision/targets.h"

namespace kv::vision {

kv::Result<std::vector<Target>> LoadTargets(const std::string& dir, std::string_view scene) {
  std::vector<Target> out;
  for (const TargetSpec& spec : kTargets) {
    if (!scene.empty() && scene != spec.scene) continue;
    const std::string path = dir + "/" + spec.name + ".png";
    cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
    if (picture.empty()) return kv::Error("target " + std::string(spec.name) + ": cannot read " + path);
    out.push_back({spec.name, std::move(picture), spec.width_m});
  }
  // Only a scene name that no row carries gets here.
  if (out.empty()) return kv::Error("no camera targets for the scene \"" + std::string(scene) + "\"");
  return out;
}

}  // namespace kv::vision
