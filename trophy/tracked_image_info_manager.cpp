/*
 * Turns image tracker reports into recognised targets. OnTrackedImagesChanged handles only the
 * added images, OnImageAdded stores the image and schedules DelayedTrophy, and that raises
 * TargetFound with the trophy registered at that moment.
 */
#include "trophy/tracked_image_info_manager.h"

#include "platform/device.h"
#include "trophy/mediator.h"
#include "trophy/tromvik_controller.h"

namespace kv::trophy {

void TrackedImageInfoManager::Awake() {
  m_TrackedImageManager = object().Get<ar::TrackedImageManager>();
}

void TrackedImageInfoManager::OnEnable() {
  // Callbacks keep their listeners for the owner's life; a disabled manager ignores the reports
  // instead of leaving the list.
  if (listening_ || !m_TrackedImageManager) return;
  // Set once and never cleared, so enabling the component again adds no second listener that would
  // handle each image twice.
  listening_ = true;
  m_TrackedImageManager->trackedImagesChanged.Add(this, [this](const ar::TrackedImagesChanged& changes) {
    if (active_and_enabled()) OnTrackedImagesChanged(changes);
  });
}

void TrackedImageInfoManager::OnTrackedImagesChanged(const ar::TrackedImagesChanged& changes) {
  for (const ar::TrackedImage& added : changes.added) {
    if (added.object) added.object->transform().scale = {kContentScale, kContentScale, kContentScale};
    OnImageAdded(added);
  }
}

void TrackedImageInfoManager::OnImageAdded(const ar::TrackedImage& added) {
  image = added;
  // The wait gives a tracked copy time to run its Start, which registers it as the mediator's
  // Trophy read below.
  Invoke("DelayedTrophy", kTrophyDelaySeconds);
}

void TrackedImageInfoManager::DelayedTrophy() {
  Log("Trophy: " + image.referenceName);
  const std::optional<TromvikTarget> target = TargetNamed(image.referenceName);
  if (!target) return;
  TromvikController* controller = TromvikController::Instance.get();
  Mediator* mediator = Mediator::Instance.get();
  if (!controller) return;
  // Without a mediator the trophy is null; the controller then still hides the placed trophies but
  // applies no model.
  controller->TargetFound(*target, mediator ? mediator->Trophy : nullptr);
}

}  // namespace kv::trophy
