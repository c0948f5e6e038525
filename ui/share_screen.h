// The share screen of the camera scenes: shows the captured picture with a share control and a back
// control. It knows no scene: each scene's controller subscribes to BackClicked at its creation and
// brings its own controls back from there (the sticker controller's controls, the towel's navigation).
//
//   shareScreen->SetCapturedTexture(texture);
//   shareScreen->SetActive(true);
//   shareScreen->BackClicked.Add(this, [this] { OnClickBackFromShare(); });
#pragma once

#include "platform/frame_loop.h"
#include "platform/texture.h"
#include "platform/widgets.h"
#include "ui/share_facility.h"

namespace kv::ui {

class ShareScreen : public Component {
 public:
  Image* capturedTexture = nullptr;
  FadeGroup* canvasGroup = nullptr;
  ShareFacility* shareFacility = nullptr;
  // Raised by the back control after the screen has hidden itself.
  Callback<> BackClicked;

  void SetCapturedTexture(TexturePtr tex);
  void SetActive(bool value);
  void OnClickShareButton();
  void OnClickBackButton();

  KV_REFLECT(ShareScreen, t.Field("capturedTexture", &Self::capturedTexture);
             t.Field("canvasGroup", &Self::canvasGroup); t.Field("shareFacility", &Self::shareFacility);
             t.Op("SetActive", &Self::SetActive); t.Op("OnClickShareButton", &Self::OnClickShareButton);
             t.Op("OnClickBackButton", &Self::OnClickBackButton);)
};

}  // namespace kv::ui
