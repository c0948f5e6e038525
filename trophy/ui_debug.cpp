/*
 * Copies the registered trophy's transform into three labels and turns the plus and minus
 * operations into short tweens on it. Update fetches the trophy from the Mediator and keeps the
 * pointer, which Rotate, Resize and Raise then work on.
 */
#include "trophy/ui_debug.h"

#include <cstdio>

#include "platform/tween.h"
#include "trophy/mediator.h"

namespace kv::trophy {

std::string VectorText(const Vec3& v) {
  char text[96];
  std::snprintf(text, sizeof text, "(%.2f, %.2f, %.2f)", static_cast<double>(v.x), static_cast<double>(v.y),
                static_cast<double>(v.z));
  return text;
}

void UIDebug::Update() {
  const Mediator* mediator = Mediator::Instance.get();
  if (!mediator || !mediator->Trophy) return;
  trophy = mediator->Trophy;
  const Transform& tr = trophy->transform();
  if (rotation) rotation->SetText(VectorText(tr.rotation));
  if (scale) scale->SetText(VectorText(tr.scale));
  if (position) position->SetText(VectorText(tr.position));
}

void UIDebug::Rotate(float degrees) {
  if (!trophy) return;
  // The target is absolute and built from the current value: a press during a running tween adds
  // its 5 degrees to the angle reached so far, not to the earlier target.
  Vec3 to = trophy->transform().rotation;
  to.y += degrees;
  tween::Rotate(*trophy, to, kNudgeSeconds);
}

void UIDebug::Resize(float factor) {
  if (!trophy) return;
  const Vec3 s = trophy->transform().scale;
  // One factor for all three axes keeps the proportions. Plus and minus are not exact inverses:
  // 1.05 * 0.95 leaves 0.9975 of the size.
  tween::Scale(*trophy, {s.x * factor, s.y * factor, s.z * factor}, kNudgeSeconds);
}

void UIDebug::Raise(float metres) {
  if (!trophy) return;
  tween::LocalMove(*trophy, tween::Axis::Y, trophy->transform().position.y + metres, kNudgeSeconds);
}

void UIDebug::OnRotationPlus() {
  Rotate(5);
}
void UIDebug::OnRotationMinus() {
  Rotate(-5);
}
void UIDebug::OnScalePlus() {
  Resize(1.05f);
}
void UIDebug::OnScaleMinus() {
  Resize(0.95f);
}
void UIDebug::OnPositionPlus() {
  Raise(0.1f);
}
void UIDebug::OnPositionMinus() {
  Raise(-0.1f);
}
void UIDebug::ToggleDebug() {
  object().SetActive(!object().active());
}

}  // namespace kv::trophy
