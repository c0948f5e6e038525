// A swipe hint that loops forever from its first frame: slide to x = 230 (1 s), grow to 1.1 times its
// scale (0.25 s), slide back (0.5 s), return to scale 1 (0.25 s). One cycle lasts 2 s.
#pragma once

#include "platform/frame_loop.h"

namespace kv::trivia {

class SwipeAnimation : public Component {
 public:
  static constexpr float kSwipeX = 230.f;
  static constexpr float kPulse = 1.1f;

  float originPosition = 0;  // local x at the first frame

  void Start() override;

  KV_REFLECT(SwipeAnimation, t.Field("originPosition", &Self::originPosition);)

 private:
  Routine Loop();
};

}  // namespace kv::trivia
