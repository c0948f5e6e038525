// Runs the gallery's scenarios (examples/screens, the screens scripts/screens renders) in process and
// hands each screenshot's frame to the caller, with the draw calls that drew it. The goldens and the
// draw-call figure both look at exactly the screens the gallery shows.
#pragma once

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "apps/sim/runner.h"
#include "apps/sim/scenario.h"
#include "platform/result.h"
#include "platform/texture.h"

namespace kv::test {

using GalleryShot = std::function<void(const std::string& name, const Texture& frame, int draw_calls)>;

// Every scenario of `dir` in name order (or only those whose file stem is in `only`), screenshots
// written under `shots_dir`. An error names the scenario that did not parse or run.
inline Status RunGallery(const std::string& dir, const std::string& shots_dir, const GalleryShot& shot,
                         const std::vector<std::string>& only = {}) {
  std::vector<std::filesystem::path> files;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(dir, ec)) {
    const auto& path = entry.path();
    if (path.extension() != ".json") continue;
    if (!only.empty() && std::find(only.begin(), only.end(), path.stem().string()) == only.end()) continue;
    files.push_back(path);
  }
  if (ec) return Error("gallery: cannot list " + dir + ": " + ec.message());
  std::sort(files.begin(), files.end());
  sim::ScenarioChecks checks;
  checks.field = &sim::CheckFieldValue;
  for (const auto& file : files) {
    sim::ScenarioResult parsed = sim::LoadScenarioFile(file.string(), checks);
    if (!parsed) return Error("gallery: " + parsed.error().ToString());
    sim::RunOptions options;
    options.shots_dir = shots_dir;
    options.on_screenshot = shot;
    std::ostringstream events;
    if (sim::RunScenario(*parsed, options, events) != 0)
      return Error("gallery: " + file.string() + " failed");
  }
  return {};
}

}  // namespace kv::test
