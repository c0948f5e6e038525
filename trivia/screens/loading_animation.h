// A loading indicator of three dots that hop one after the other: every 0.75 s one dot drops to
// height 0 while the next rises to 20, so the raised dot goes 0 → 1 → 2 → 0 with a period of 2.25 s.
// It stops by itself 60 s after its first frame.
#pragma once

#include <vector>

#include "platform/frame_loop.h"

namespace kv::trivia {

class LoadingAnimation : public Component {
 public:
  static constexpr double kStepSeconds = 0.75;
  static constexpr float kHopSeconds = 0.3f;
  static constexpr float kRaisedHeight = 20.f;
  static constexpr double kStopAfterSeconds = 60.0;

  std::vector<Object*> dot;  // entries 0, 1 and 2 hop

  void Start() override;
  // Ends the hop sequence; hops already under way finish.
  void StopAnimation();

  KV_REFLECT(LoadingAnimation, t.Field("dot", &Self::dot); t.Op("StopAnimation", &Self::StopAnimation);)

 private:
  Routine HopSequence();
  void Hop(size_t lowered, size_t raised);
};

}  // namespace kv::trivia
