// AR: the session (an object switched on by the launch), the input subsystem that can be stopped
// and started, image targets with found and lost events, and image tracking that reports newly
// tracked images by their reference name. The simulated platform raises these from a script (a
// scenario's `target_found`, `target_lost` and `image_added` steps); a camera's tracker feeds them
// through ReportCameraFrame, which keeps each reference image's tracking state as the phone's AR
// session does.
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
  // While tracked, the camera's newest pose of the target (raw) and the one its object is put at,
  // smoothed for display: content holds still on a still target instead of trembling with it.
  void UpdatePose(const TargetPose& raw, const TargetPose& shown);
  const TargetPose& rawPose() const { return raw_; }

  KV_REFLECT(ImageTarget, t.Field("targetName", &Self::targetName);
             t.Computed("tracked", [](const ImageTarget& i) { return i.tracked(); });)

 private:
  bool tracked_ = false;
  TargetPose raw_;
};

// How a reference image is tracked, as the phone's AR session says it: not (never seen this session,
// or given up), fully (in the camera picture now), or at its last known pose (out of view, content
// left where it was last seen).
enum class TrackingState { NotTracking, Tracking, LastKnownPose };
const char* TrackingStateName(TrackingState state);

// One tracked image: its reference name and the object that follows its pose (null when the report
// is about an image that has gone), with its state and its pose (raw, as the camera saw it).
struct TrackedImage {
  std::string referenceName;
  Object* object = nullptr;
  TrackingState trackingState = TrackingState::Tracking;
  TargetPose pose;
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
  // Raised by a camera's tracker each camera frame: the images it tracks, each with its state and pose;
  // an image seen for the first time this session comes in `added`, every later report of it in
  // `updated`. Each object follows its image's pose (shown: smoothed for display).
  void ImagesTracked(const std::vector<TrackedImage>& images, const std::vector<TargetPose>& shown);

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

// ---- A camera's tracker (a webcam or a recording); scripted runs have none ----

// What the tracker saw of one reference image in one camera picture: its pose from the camera (the
// scene's camera space, ar.h's TargetPose) and how sure it is (0..1).
struct ImageObservation {
  std::string name;
  TargetPose pose;
  double confidence = 1;
};

// The hysteresis of found and lost: found on the second consistent camera frame, so that one stray
// detection shows nothing; lost after this many frames without the target, so that one missed frame
// hides nothing.
inline constexpr int kFoundAfterFrames = 2;
inline constexpr int kLostAfterFrames = 10;

// One camera frame's observations. Keeps each reference image's tracking state and turns it into the
// scene's events: found and lost (with a pose update every frame in between) on the image targets of
// that name, added and updated on the tracked-image managers whose library holds it. Nothing is
// reported while the input is stopped. A script's found or lost on a target (a `target_found` step)
// is taken as the state to go on from.
void ReportCameraFrame(const std::vector<ImageObservation>& seen);
// The names the scene's image targets and tracked-image managers look for, sorted: what a tracker
// needs in its library.
std::vector<std::string> WantedTargetNames();
// A reference image's state in this session.
TrackingState TrackingStateOf(const std::string& name);

}  // namespace kv::ar
