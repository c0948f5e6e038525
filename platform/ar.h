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

// A printed target the camera can find; its object follows the target's pose while tracked.
class ImageTarget : public Component {
 public:
  std::string targetName;
  Callback<> TargetFound;
  Callback<> TargetLost;
  bool tracked() const { return tracked_; }
  // Raised by the platform.
  void Found();
  void Lost();
  KV_REFLECT(ImageTarget, t.Field("targetName", &Self::targetName);)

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
