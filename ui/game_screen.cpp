#include "ui/game_screen.h"

#include "platform/device.h"

namespace kv::ui {
namespace {
void WarnNoFadeGroup(const Object& object) {
  LogWarning("<color=yellow>" + object.name() + " does not have a CanvasGroup</color>");
}
}  // namespace

void GameScreen::Awake() {
  ShowScreen.Add(this, [this] { OnShowScreen(); });
  HideScreen.Add(this, [this] { OnHideScreen(); });
  screenCG = object().Get<FadeGroup>();
  if (!screenCG) WarnNoFadeGroup(object());
}

void GameScreen::OnShowScreen() {
  if (FadeGroup* group = object().Get<FadeGroup>()) {
    screenCG = group;
  } else {
    WarnNoFadeGroup(object());
  }
  // Without a fade group there is nothing to fade: the screen has no visible state to change.
  if (!screenCG) return;
  // Overlapping fades are not cancelled: each one's completion is announced, as callers expect.
  tween::Alpha(*screenCG, 1.f, kShowSeconds).OnComplete(this, [this] { ShowScreenComplete(); });
  screenCG->interactable = true;
  screenCG->blocks_touches = true;
}

void GameScreen::OnHideScreen() {
  if (!screenCG) return;
  tween::Alpha(*screenCG, 0.f, kHideSeconds).OnComplete(this, [this] { HideScreenComplete(); });
  screenCG->interactable = false;
  screenCG->blocks_touches = false;
}

}  // namespace kv::ui
