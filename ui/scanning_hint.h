// A hint shown while the camera sees none of the scene's image targets, and hidden while one is in
// view: what to point the phone at. It is scene content with a group of its own; nothing else drives it.
//
//   auto& hint = obj.Add<kv::ui::ScanningHint>();
//   hint.targets = {&towelTarget};
//   hint.hint = &hintGroup;   // shown at once at the start, faded in again after each loss
#pragma once

#include <vector>

#include "platform/ar.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::ui {

class ScanningHint : public Component {
 public:
  static constexpr float kFadeInSeconds = 0.5f;

  std::vector<ar::ImageTarget*> targets;
  FadeGroup* hint = nullptr;

  // Whether any of the targets is in view.
  bool TargetInView() const;

  void Start() override;
  void Update() override;

  KV_REFLECT(ScanningHint, t.Field("hint", &Self::hint);
             t.Computed("targetInView", [](const ScanningHint& h) { return h.TargetInView(); });)

 private:
  void Show(bool show);
  bool shown_ = false;
};

}  // namespace kv::ui
