// Listens to the scene's image tracker: each newly tracked image's content is shown at one twentieth
// of its authored size, and one second later the recognised target is named to TromvikController.
#pragma once

#include <string>

#include "platform/ar.h"
#include "platform/frame_loop.h"

namespace kv::trophy {

class TrackedImageInfoManager : public Component {
 public:
  static constexpr float kContentScale = 0.05f;
  static constexpr double kTrophyDelaySeconds = 1;

  ar::TrackedImageManager* m_TrackedImageManager = nullptr;
  ar::TrackedImage image;  // the image added last

  void Awake() override;
  void OnEnable() override;

  void OnTrackedImagesChanged(const ar::TrackedImagesChanged& changes);
  void OnImageAdded(const ar::TrackedImage& added);
  void DelayedTrophy();

  KV_REFLECT(TrackedImageInfoManager,
             t.Computed("image", [](const TrackedImageInfoManager& m) { return m.image.referenceName; });
             t.Op("DelayedTrophy", &Self::DelayedTrophy);)

 private:
  bool listening_ = false;
};

}  // namespace kv::trophy
