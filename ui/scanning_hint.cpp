#include "ui/scanning_hint.h"

#include "platform/tween.h"

namespace kv::ui {

bool ScanningHint::TargetInView() const {
  for (const ar::ImageTarget* target : targets) {
    if (target && target->tracked()) return true;
  }
  return false;
}

void ScanningHint::Start() {
  if (!hint) return;
  shown_ = !TargetInView();
  hint->alpha = shown_ ? 1.f : 0.f;
}

// Polled rather than told: a target lost while another is still in view leaves the hint hidden.
void ScanningHint::Update() {
  if (hint && TargetInView() == shown_) Show(!shown_);
}

void ScanningHint::Show(bool show) {
  shown_ = show;
  tween::Kill(hint->object());
  // Gone at once, so that a photo taken as soon as a target is found never holds it.
  if (show) {
    tween::Alpha(*hint, 1.f, kFadeInSeconds);
  } else {
    hint->alpha = 0;
  }
}

}  // namespace kv::ui
