// AR: the session (an object switched on by the launch), the input subsystem that can be stopped
// and started, image targets with found and lost events, and image tracking that reports newly
// tracked images by their reference name. The simulated platform raises these from a script (a
// scenario's `target_found`, `target_lost` and `image_added` steps).
#pragma once

#include <string>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::ar {

// The AR input subsystem (the session's device tracking). It runs until stopped; while it is stopped
// no tracker reports anything. Each call is reported to the platform as `ar_input_stop` /
// `ar_input_start`.
void StopInput();
void StartInput();
bool InputRunning();
// A fresh platform for a new run: input running, no tracker registered.
void ResetInput();

// The AR camera; world-space canvases take it as their event camera so taps on them reach them.
class ARCamera : public Component {
 public:
  KV_REFLECT(ARCamera, )
};

// Where a found target sits, relative to the camera: metres and Euler degrees. By default it is
// centred 0.5 m in front of the camera, its face turned to it.
struct TargetPose {
  Vec3 position{0, 0, 0.5f};
  Vec3 rotation{0, 0, 0};
};

// A printed target the camera can find. Found, it shows its own object (and so everything placed
// under it), puts it at the target's pose and raises TargetFound with the target's name; lost, it
// raises TargetLost and hides its object. Its object is hidden until the first find.
//
//   target.TargetFound.Add(this, [this](const std::string& name) { OnTrackingFound(name); });
//   target.TargetLost.Add(this, [this] { OnTrackingLost(); });
class ImageTarget : public Component {
 public:
  std::string targetName;
  Callback<const std::string&> TargetFound;
  Callback<> TargetLost;
  bool tracked() const { return tracked_; }

  void Awake() override;
  // Raised by the platform (a camera, or a script). `name` is what the tracker recognised, which is
  // the target's own name unless a script says otherwise.
  void Found(const std::string& name, const TargetPose& pose = {});
  void Lost();

  KV_REFLECT(ImageTarget, t.Field("targetName", &Self::targetName);
             t.Computed("tracked", [](const ImageTarget& i) { return i.tracked(); });)

 private:
  bool tracked_ = false;
};

// One tracked image: its reference name and the object that follows its pose (null when the report
// is about an image that has gone).
struct TrackedImage {
  std::string referenceName;
  Object* object = nullptr;
};

struct TrackedImagesChanged {
  std::vector<TrackedImage> added;
  std::vector<TrackedImage> updated;
  std::vector<TrackedImage> removed;
};

// Tracks the images of a reference library. For each newly tracked image it creates an object that
// follows the image, with one copy of `content` under it, and reports it in `added`; an image seen
// again is reported in `updated`. While the input is stopped, detections wait and are reported on the
// frame the input starts (the printed target is still in front of the camera).
//
//   manager.referenceLibrary = {"tkwa", "tkwb"};
//   manager.content = kv::ObjectTemplate([](kv::Scene& s, kv::Object* parent) -> kv::Object& { ... });
//   manager.trackedImagesChanged.Add(this, [this](const kv::ar::TrackedImagesChanged& c) { ... });
class TrackedImageManager : public Component {
 public:
  std::vector<std::string> referenceLibrary;
  ObjectTemplate content;
  Callback<const TrackedImagesChanged&> trackedImagesChanged;

  void Awake() override;
  // Raised by the platform (a camera, or a script): images detected this frame, by reference name. A
  // name outside the library is reported too, under that name, so its handling can be exercised.
  void ImagesDetected(const std::vector<std::string>& names);
  // Reports what waited while the input was stopped; StartInput calls it.
  void DeliverHeld();

  const std::vector<TrackedImage>& trackables() const { return trackables_; }

  KV_REFLECT(TrackedImageManager, t.Field("referenceLibrary", &Self::referenceLibrary);
             t.Computed("trackables", [](const TrackedImageManager& m) { return m.TrackableNames(); });
             t.Computed("held", [](const TrackedImageManager& m) { return m.held_; });)

 private:
  std::vector<std::string> TrackableNames() const;
  void Report(const std::vector<std::string>& names);

  std::vector<TrackedImage> trackables_;
  std::vector<std::string> held_;
};

}  // namespace kv::ar
