// An optional on-screen panel that shows the registered trophy's local rotation, scale and position
// and nudges them. The nudges do nothing before a trophy has been registered.
#pragma once

#include <string>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::trophy {

// A three-component vector in the platform's default text form: "(1.00, 2.00, 3.00)".
std::string VectorText(const Vec3& v);

class UIDebug : public Component {
 public:
  static constexpr float kNudgeSeconds = 0.1f;

  Text* rotation = nullptr;
  Text* scale = nullptr;
  Text* position = nullptr;
  Object* trophy = nullptr;  // the registered trophy's transform

  void Update() override;

  void OnRotationPlus();
  void OnRotationMinus();
  void OnScalePlus();
  void OnScaleMinus();
  void OnPositionPlus();
  void OnPositionMinus();
  void ToggleDebug();

  KV_REFLECT(UIDebug, t.Field("rotation", &Self::rotation); t.Field("scale", &Self::scale);
             t.Field("position", &Self::position); t.Field("trophy", &Self::trophy);
             t.Op("OnRotationPlus", &Self::OnRotationPlus); t.Op("OnRotationMinus", &Self::OnRotationMinus);
             t.Op("OnScalePlus", &Self::OnScalePlus); t.Op("OnScaleMinus", &Self::OnScaleMinus);
             t.Op("OnPositionPlus", &Self::OnPositionPlus); t.Op("OnPositionMinus", &Self::OnPositionMinus);
             t.Op("ToggleDebug", &Self::ToggleDebug);)

 private:
  void Rotate(float degrees);
  void Resize(float factor);
  void Raise(float metres);
};

}  // namespace kv::trophy
