/*
 * Shows an object at its target's pose while tracked and hides it otherwise.
 */
#include "platform/ar.h"

namespace kv::ar {

void ImageTarget::Awake() {
  object().SetActive(false);
}

void ImageTarget::Found(const std::string& name, const TargetPose& pose) {
  tracked_ = true;
  object().SetActive(true);
  object().transform().position = pose.position;
  object().transform().rotation = pose.rotation;
  TargetFound(name);
}

void ImageTarget::Lost() {
  tracked_ = false;
  // TargetLost runs while the object is still active.
  TargetLost();
  object().SetActive(false);
}

}  // namespace kv::ar
