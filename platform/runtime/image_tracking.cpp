// The AR input subsystem's switch, the tracked-image manager, and the tracking state of each reference
// image that a camera's tracker keeps up to date. The camera side (what detects an image) belongs to
// the platform kind: the simulated one raises ImagesDetected and Found / Lost from a script, a webcam
// or a recording calls ReportCameraFrame once per camera picture.
#include <algorithm>
#include <cmath>
#include <map>
#include <set>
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
// The scene's image targets, for a camera's reports; dead ones are dropped.
std::vector<Weak<ImageTarget>>& targets() {
  static std::vector<Weak<ImageTarget>> list;
  return list;
}

// One reference image's tracking in this session.
struct Track {
  TrackingState state = TrackingState::NotTracking;
  bool shown = false;  // found raised and not lost since
  int seen_run = 0;    // consecutive consistent camera frames with the image
  int missed = 0;      // camera frames without it since it was last seen
  TargetPose raw;      // the last pose seen
  TargetPose smoothed;
};
std::map<std::string, Track>& tracks() {
  static std::map<std::string, Track> map;
  return map;
}

float Length(const Vec3& v) {
  return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
}
Vec3 Minus(const Vec3& a, const Vec3& b) {
  return {a.x - b.x, a.y - b.y, a.z - b.z};
}
// Difference of two angles in degrees, in (-180, 180].
float AngleDelta(float to, float from) {
  float d = std::fmod(to - from, 360.0f);
  if (d > 180) d -= 360;
  if (d <= -180) d += 360;
  return d;
}
float LargestAngleDelta(const Vec3& a, const Vec3& b) {
  return std::max(
      {std::fabs(AngleDelta(a.x, b.x)), std::fabs(AngleDelta(a.y, b.y)), std::fabs(AngleDelta(a.z, b.z))});
}

// Two sightings in a row agree when the target moved less than a quarter of its distance and turned
// less than 25°: a hand-held target does, a detection on the wrong spot of the picture does not.
bool Consistent(const TargetPose& a, const TargetPose& b) {
  const float reach = std::max(0.25f * std::fabs(a.position.z), 0.02f);
  return Length(Minus(a.position, b.position)) <= reach && LargestAngleDelta(a.rotation, b.rotation) <= 25;
}

// Display smoothing: small moves (the tracker's tremble) are eased, large ones followed at once.
TargetPose Smooth(const TargetPose& shown, const TargetPose& raw) {
  const float moved =
      Length(Minus(raw.position, shown.position)) / std::max(0.05f, std::fabs(raw.position.z));
  const float turned = LargestAngleDelta(raw.rotation, shown.rotation);
  const float follow = std::clamp(0.35f + std::max(moved / 0.05f, turned / 8.0f), 0.35f, 1.0f);
  TargetPose out;
  out.position = {shown.position.x + follow * (raw.position.x - shown.position.x),
                  shown.position.y + follow * (raw.position.y - shown.position.y),
                  shown.position.z + follow * (raw.position.z - shown.position.z)};
  out.rotation = {shown.rotation.x + follow * AngleDelta(raw.rotation.x, shown.rotation.x),
                  shown.rotation.y + follow * AngleDelta(raw.rotation.y, shown.rotation.y),
                  shown.rotation.z + follow * AngleDelta(raw.rotation.z, shown.rotation.z)};
  return out;
}

template <typename T>
std::vector<T*> Live(std::vector<Weak<T>>& list) {
  std::erase_if(list, [](const Weak<T>& w) { return !w; });
  std::vector<T*> out;
  for (const auto& w : list) out.push_back(w.get());
  return out;
}

}  // namespace

const char* TrackingStateName(TrackingState state) {
  switch (state) {
    case TrackingState::NotTracking:
      return "not_tracking";
    case TrackingState::Tracking:
      return "tracking";
    case TrackingState::LastKnownPose:
      return "last_known_pose";
  }
  return "not_tracking";
}

void StopInput() {
  g_input_running = false;
  device().Request(PlatformOp::ArInputStop);
}

void StartInput() {
  g_input_running = true;
  device().Request(PlatformOp::ArInputStart);
  // A copy: a report may create components, and with them perhaps another manager.
  for (TrackedImageManager* m : Live(managers())) {
    if (m) m->DeliverHeld();
  }
}

bool InputRunning() {
  return g_input_running;
}

void ResetInput() {
  g_input_running = true;
  managers().clear();
  targets().clear();
  tracks().clear();
}

void ImageTarget::Awake() {
  object().SetActive(false);
  targets().push_back(Weak<ImageTarget>(this));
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
  std::vector<TrackedImage> images;
  for (const std::string& name : names) images.push_back({name, nullptr, TrackingState::Tracking, {}});
  ImagesTracked(images, {});
}

void TrackedImageManager::ImagesTracked(const std::vector<TrackedImage>& images,
                                        const std::vector<TargetPose>& shown) {
  TrackedImagesChanged changes;
  for (size_t i = 0; i < images.size(); ++i) {
    const TrackedImage& image = images[i];
    auto known = std::find_if(trackables_.begin(), trackables_.end(),
                              [&](const TrackedImage& t) { return t.referenceName == image.referenceName; });
    // Without a pose (a script's report), the image sits centred half a metre in front of the camera.
    const TargetPose place = i < shown.size() ? shown[i] : TargetPose{};
    if (known != trackables_.end()) {
      known->trackingState = image.trackingState;
      if (i < shown.size()) {
        known->pose = image.pose;
        if (known->object) {
          known->object->transform().position = place.position;
          known->object->transform().rotation = place.rotation;
        }
      }
      changes.updated.push_back(*known);
      continue;
    }
    Object& follower = object().scene().CreateObject("TrackedImage " + image.referenceName, &object());
    follower.transform().position = place.position;
    follower.transform().rotation = place.rotation;
    if (content) content.Instantiate(object().scene(), &follower);
    trackables_.push_back({image.referenceName, &follower, image.trackingState, image.pose});
    changes.added.push_back(trackables_.back());
  }
  if (!changes.added.empty() || !changes.updated.empty()) trackedImagesChanged(changes);
}

std::vector<std::string> TrackedImageManager::TrackableNames() const {
  std::vector<std::string> out;
  for (const TrackedImage& t : trackables_) out.push_back(t.referenceName);
  return out;
}

std::vector<std::string> WantedTargetNames() {
  std::set<std::string> names;
  for (ImageTarget* t : Live(targets())) {
    if (!t->targetName.empty()) names.insert(t->targetName);
  }
  for (TrackedImageManager* m : Live(managers()))
    names.insert(m->referenceLibrary.begin(), m->referenceLibrary.end());
  return {names.begin(), names.end()};
}

TrackingState TrackingStateOf(const std::string& name) {
  auto it = tracks().find(name);
  return it == tracks().end() ? TrackingState::NotTracking : it->second.state;
}

void ReportCameraFrame(const std::vector<ImageObservation>& seen) {
  if (!InputRunning()) return;
  const std::vector<ImageTarget*> live_targets = Live(targets());
  const std::vector<TrackedImageManager*> live_managers = Live(managers());

  // The best sighting of each name in this picture.
  std::map<std::string, const ImageObservation*> best;
  for (const ImageObservation& o : seen) {
    auto& slot = best[o.name];
    if (!slot || o.confidence > slot->confidence) slot = &o;
  }
  std::set<std::string> names;
  for (const auto& [name, track] : tracks()) names.insert(name);
  for (const auto& [name, o] : best) names.insert(name);
  for (ImageTarget* t : live_targets) {
    if (t->tracked()) names.insert(t->targetName);  // found by a script: the tracker may lose it
  }

  // Reports to the managers are gathered per manager, so that each raises one change a frame.
  struct Pending {
    std::vector<TrackedImage> images;
    std::vector<TargetPose> shown;
  };
  std::map<TrackedImageManager*, Pending> to_managers;
  auto tell_managers = [&](const std::string& name, TrackingState state, const TargetPose& raw,
                           const TargetPose& shown) {
    for (TrackedImageManager* m : live_managers) {
      const auto& lib = m->referenceLibrary;
      if (std::find(lib.begin(), lib.end(), name) == lib.end()) continue;
      auto& p = to_managers[m];
      p.images.push_back({name, nullptr, state, raw});
      p.shown.push_back(shown);
    }
  };

  for (const std::string& name : names) {
    Track& track = tracks()[name];
    std::vector<ImageTarget*> named;
    for (ImageTarget* t : live_targets) {
      if (t->targetName == name) named.push_back(t);
    }
    // A script found or lost this target since the last picture: go on from what it says.
    const bool scripted_found =
        std::any_of(named.begin(), named.end(), [](ImageTarget* t) { return t->tracked(); });
    if (!named.empty() && scripted_found != track.shown) {
      track.shown = scripted_found;
      track.missed = 0;
      if (scripted_found) {
        track.state = TrackingState::Tracking;
        track.raw = track.smoothed = named.front()->rawPose();
      } else {
        track.seen_run = 0;
        if (track.state == TrackingState::Tracking) track.state = TrackingState::LastKnownPose;
      }
    }

    auto it = best.find(name);
    if (it != best.end()) {
      const TargetPose& pose = it->second->pose;
      track.seen_run = track.seen_run > 0 && Consistent(track.raw, pose) ? track.seen_run + 1 : 1;
      track.missed = 0;
      track.raw = pose;
      if (track.shown) {
        track.state = TrackingState::Tracking;
        track.smoothed = Smooth(track.smoothed, pose);
        for (ImageTarget* t : named) {
          if (t->tracked()) t->UpdatePose(pose, track.smoothed);
        }
        tell_managers(name, track.state, pose, track.smoothed);
      } else if (track.seen_run >= kFoundAfterFrames) {
        track.shown = true;
        track.state = TrackingState::Tracking;
        track.smoothed = pose;
        for (ImageTarget* t : named) t->Found(name, pose);
        tell_managers(name, track.state, pose, pose);
      }
      continue;
    }

    track.seen_run = 0;
    if (!track.shown) continue;
    ++track.missed;
    if (track.state == TrackingState::Tracking) {
      track.state = TrackingState::LastKnownPose;
      tell_managers(name, track.state, track.raw, track.smoothed);
    }
    if (track.missed >= kLostAfterFrames) {
      track.shown = false;
      for (ImageTarget* t : named) {
        if (t->tracked()) t->Lost();
      }
    }
  }

  for (TrackedImageManager* m : live_managers) {
    auto it = to_managers.find(m);
    if (it != to_managers.end()) m->ImagesTracked(it->second.images, it->second.shown);
  }
}

}  // namespace kv::ar
