/*
 * Shows and places a target's object when its image is found, moves it on pose updates, and hides
 * it when lost.
 */
#include "platform/ar.h"

namespace kv::ar {

void ImageTarget::Found(const std::string& name, const TargetPose& pose) {
  tracked_ = true;
  raw_ = pose;
  object().SetActive(true);
  object().transform().position = pose.position;
  object().transform().rotation = pose.rotation;
  TargetFound(name);
}

void ImageTarget::Lost() {
  tracked_ = false;
  // Listeners run before the object is switched off here, whereas TargetFound comes once it is
  // active and placed.
  TargetLost();
  object().SetActive(false);
}

void ImageTarget::UpdatePose(const TargetPose& raw, const TargetPose& shown) {
  raw_ = raw;
  object().transform().position = shown.position;
  object().transform().rotation = shown.rotation;
}

}  // namespace kv::ar
