// Cloth: a mesh simulated while its object is active, held by tether constraints whose scale can
// change while it runs, and blown by a wind source that is a child object.
#pragma once

#include "platform/frame_loop.h"

namespace kv {

class Cloth : public Component {
 public:
  float tetherScale = 1;
  // Hands changed constraint data (the tether scale) to the running simulation as its rest positions.
  void ApplyTetherConstraints() { applied_tether_scale_ = tetherScale; }
  float applied_tether_scale() const { return applied_tether_scale_; }
  KV_REFLECT(Cloth, t.Field("tetherScale", &Self::tetherScale);)

 private:
  float applied_tether_scale_ = 1;
};

}  // namespace kv
