// What the two camera scenes (the towel and the sticker camera) share on screen: the share screen
// over a captured photo, and the scanning hint shown while no target is in view. Layout is on the
// 1080 x 1920 canvas.
#pragma once

#include <string>
#include <vector>

#include "platform/ar.h"
#include "platform/frame_loop.h"
#include "platform/widgets.h"
#include "scenes/club_look.h"
#include "scenes/trivia/content_helpers.h"
#include "ui/scanning_hint.h"
#include "ui/share_facility.h"
#include "ui/share_screen.h"

namespace kv::scenes {

// A control with a face of its own (an image under the button) and a centred label.
template <class Owner, class Op>
Button& BuildFacedControl(Scene& scene, Object* parent, const char* name, Rect rect, Owner& owner, Op op,
                          const char* label = nullptr, Color face = look::kNavy, Color ink = look::kWhite) {
  Object& o = scene.CreateObject(name, parent);
  auto& image = o.Add<Image>();
  image.rect = rect;
  image.color = face;
  auto& button = o.Add<Button>();
  button.rect = rect;
  button.onClick.Add(&owner, [&owner, op] { (owner.*op)(); });
  if (label)
    look::Style(AddText(scene, &o, std::string(name) + "Label", rect, label), look::kButtonSize, ink);
  return button;
}

// The share screen over the scene's controls, hidden until a capture: the photo on the club's navy,
// framed in gold, with BACK and SHARE under it.
inline ui::ShareScreen& BuildShareScreen(Scene& scene, Object* parent) {
  Object& root = scene.CreateObject("ShareScreen", parent);
  auto& group = root.Add<FadeGroup>();
  group.alpha = 0;
  group.interactable = group.blocks_touches = false;
  auto& facility = root.Add<ui::ShareFacility>();
  auto& screen = root.Add<ui::ShareScreen>();
  screen.canvasGroup = &group;
  screen.shareFacility = &facility;
  look::AddBackdrop(scene, &root, "ShareBackground", look::kDeepNavy);
  look::AddBackdrop(scene, &root, "ShareFrame", look::kGold).rect = {78, 148, 924, 1624};
  screen.capturedTexture = &scene.CreateObject("CapturedTexture", &root).Add<Image>();
  screen.capturedTexture->rect = {90, 160, 900, 1600};
  BuildFacedControl(scene, &root, "ShareButton", {640, 1790, 360, 110}, screen,
                    &ui::ShareScreen::OnClickShareButton, "SHARE", look::kGold, look::kNavy);
  BuildFacedControl(scene, &root, "ShareBackButton", {80, 1790, 360, 110}, screen,
                    &ui::ShareScreen::OnClickBackButton, "BACK");
  return screen;
}

// The scanning hint: a line on a navy panel that reads on any camera picture, shown while none of
// the targets is in view (touches go through it).
inline ui::ScanningHint& BuildScanningHint(Scene& scene, Object* parent,
                                           std::vector<ar::ImageTarget*> targets, const std::string& text) {
  Object& root = scene.CreateObject("ScanningHint", parent);
  auto& group = root.Add<FadeGroup>();
  group.interactable = group.blocks_touches = false;
  auto& panel = scene.CreateObject("ScanningHintPanel", &root).Add<Image>();
  panel.rect = {90, 1160, 900, 190};
  panel.color = {look::kNavy.r, look::kNavy.g, look::kNavy.b, 0.92f};
  panel.raycastTarget = false;
  look::Style(AddText(scene, &root, "ScanningHintText", {110, 1170, 860, 170}, text), look::kButtonSize,
              look::kWhite);
  auto& hint = root.Add<ui::ScanningHint>();
  hint.targets = std::move(targets);
  hint.hint = &group;
  return hint;
}

}  // namespace kv::scenes
