// AR: the session (an object switched on by the launch), the input subsystem that can be stopped
// and started, image targets with found and lost events, and image tracking that reports newly
// tracked images by their reference name. The simulated platform raises these from a script.
#pragma once

#include <string>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::ar {

// Stopping input freezes tracking updates; the trophy scene stops it before it leaves.
void StopInput();
void StartInput();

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

  KV_REFLECT(ImageTarget,
             t.Field("targetName", &Self::targetName);
             t.Computed("tracked", [](const ImageTarget& i) { return i.tracked(); });)

 private:
  bool tracked_ = false;
};

// One tracked image: its reference name and the object that follows it.
struct TrackedImage {
  std::string referenceName;
  Object* object = nullptr;
};

struct TrackedImagesChanged {
  std::vector<TrackedImage> added;
  std::vector<TrackedImage> updated;
  std::vector<TrackedImage> removed;
};

// Tracks the images of a reference library; for each newly tracked image it creates an object with a
// copy of the configured content and reports it.
class TrackedImageManager : public Component {
 public:
  std::vector<std::string> referenceLibrary;
  ObjectTemplate content;
  Callback<const TrackedImagesChanged&> trackedImagesChanged;
  KV_REFLECT(TrackedImageManager, t.Field("referenceLibrary", &Self::referenceLibrary);)
};

}  // namespace kv::ar
