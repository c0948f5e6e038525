/*
 * Passes one captured picture to both the preview and the share facility, and shows or hides the
 * screen through its fade group.
 */
#include "ui/share_screen.h"

namespace kv::ui {

void ShareScreen::SetCapturedTexture(TexturePtr tex) {
  if (capturedTexture) capturedTexture->SetPicture(tex);
  if (shareFacility) shareFacility->SetPicture(std::move(tex));
}

void ShareScreen::SetActive(bool value) {
  if (!canvasGroup) return;
  // Touches are switched together with the alpha, because an invisible group could otherwise still
  // take them.
  canvasGroup->alpha = value ? 1.f : 0.f;
  canvasGroup->interactable = value;
  canvasGroup->blocks_touches = value;
}

void ShareScreen::OnClickShareButton() {
  if (shareFacility) shareFacility->Share();
}

void ShareScreen::OnClickBackButton() {
  SetActive(false);
  BackClicked();
}

}  // namespace kv::ui
