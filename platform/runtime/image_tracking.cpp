// The AR input subsystem's switch and the tracked-image manager. The camera side (what detects an
// image) belongs to the platform kind: the simulated one raises ImagesDetected from a script.
#include <algorithm>
#include <utility>

#include "platform/ar.h"
#include "platform/device.h"

namespace kv::ar {
namespace {

bool g_input_running = true;
// Managers that wait for the input to start; dead ones are skipped and dropped.
std::vector<Weak<TrackedImageManager>>& managers() {
  static std::vector<Weak<TrackedImageManager>> list;
  return list;
}

}  // namespace

void StopInput() {
  g_input_running = false;
  device().Request(PlatformOp::ArInputStop);
}

void StartInput() {
  g_input_running = true;
  device().Request(PlatformOp::ArInputStart);
  auto& list = managers();
  std::erase_if(list, [](const Weak<TrackedImageManager>& m) { return !m; });
  // A copy: a report may create components, and with them perhaps another manager.
  const auto snapshot = list;
  for (const auto& m : snapshot) {
    if (m) m->DeliverHeld();
  }
}

bool InputRunning() {
  return g_input_running;
}

void ResetInput() {
  g_input_running = true;
  managers().clear();
}

void TrackedImageManager::Awake() {
  managers().push_back(Weak<TrackedImageManager>(this));
}

void TrackedImageManager::ImagesDetected(const std::vector<std::string>& names) {
  if (!InputRunning()) {
    held_.insert(held_.end(), names.begin(), names.end());
    return;
  }
  Report(names);
}

void TrackedImageManager::DeliverHeld() {
  if (held_.empty() || !InputRunning()) return;
  Report(std::exchange(held_, {}));
}

void TrackedImageManager::Report(const std::vector<std::string>& names) {
  TrackedImagesChanged changes;
  for (const std::string& name : names) {
    auto known = std::find_if(trackables_.begin(), trackables_.end(),
                              [&](const TrackedImage& t) { return t.referenceName == name; });
    if (known != trackables_.end()) {
      changes.updated.push_back(*known);
      continue;
    }
    // The tracked image sits centred half a metre in front of the camera, facing it.
    Object& follower = object().scene().CreateObject("TrackedImage " + name, &object());
    follower.transform().position = {0, 0, 0.5f};
    if (content) content.Instantiate(object().scene(), &follower);
    trackables_.push_back({name, &follower});
    changes.added.push_back(trackables_.back());
  }
  if (!changes.added.empty() || !changes.updated.empty()) trackedImagesChanged(changes);
}

std::vector<std::string> TrackedImageManager::TrackableNames() const {
  std::vector<std::string> out;
  for (const TrackedImage& t : trackables_) out.push_back(t.referenceName);
  return out;
}

}  // namespace kv::ar
