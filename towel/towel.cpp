/*
 * Drives the towel through tweens whose completions start the next step. A press read in Update
 * raises the towel, and the end of the rise sets the controller's flag and creates the information
 * copy. Closing that copy destroys it, and its OnDestroy leads through TowelController back to
 * ResetTowel. Flip slides the towel out, changes the controller's CurrentTowel and slides it in
 * again. FollowTarget reads the flags kept in the controller, so they must be set before it runs.
 */
#include "towel/towel.h"

#include <cmath>

#include "platform/ar.h"
#include "platform/cloth.h"
#include "platform/device.h"
#include "platform/http.h"
#include "platform/reflect_json.h"
#include "platform/tween.h"
#include "towel/towel_controller.h"
#include "towel/video_player_controller.h"

namespace kv::towel {
namespace {

bool VideoActive() {
  VideoPlayerController* v = VideoPlayerController::Instance.get();
  return v && v->isVideoActive;
}

}  // namespace

void Towel::Update() {
  // Runs between the cloth's steps and the tweens: a slide still running moves the towel after this,
  // and the cloth's next step takes that move as a carry.
  std::erase_if(slides_, [](const TweenHandle& slide) { return !slide.running(); });
  if (!slides_.empty() && towelRenderer) {
    if (Cloth* sim = towelRenderer->object().Get<Cloth>()) sim->CarryAlong();
  }
  if (input().pointer_went_down) OnMouseClick();
}

// Asks for the first carry at once, not only through Update: a slide started from a tween's
// completion begins after this frame's Update has run. The handle is returned so that the caller
// can add its OnComplete.
TweenHandle Towel::Slide(TweenHandle slide) {
  slides_.push_back(slide);
  if (towelRenderer) {
    if (Cloth* sim = towelRenderer->object().Get<Cloth>()) sim->CarryAlong();
  }
  return slide;
}

void Towel::PlaceClothAtRest() {
  if (!towelRenderer) return;
  if (Cloth* sim = towelRenderer->object().Get<Cloth>()) sim->Teleport();
}

void Towel::OnMouseClick() {
  Log("OnPointerClick");
  const RayHit hit = RaycastFromPointer();
  // The raised towel keeps its collider while hidden: while its information copy is open, a tap on it
  // would open a second copy.
  const TowelController* controller = TowelController::Instance.get();
  const bool open = controller && controller->isInformationTowelVisible;
  // infoTowelActive covers the 0.65 s of the rise and the controller's flag the time after it, so
  // together they refuse a second tap until the copy is closed.
  if (!hit.hit || hit.tag != "towel" || input().pointer_over_control || infoTowelActive || open ||
      VideoActive())
    return;
  infoTowelActive = true;
  tween::LocalMove(object(), tween::Axis::Y, kRiseY, kRiseSeconds).OnComplete(this, [this] {
    if (towelRenderer) towelRenderer->SetEnabled(false);
    TowelController* controller = TowelController::Instance.get();
    // Set before the callbacks below, so that their receivers already see the information as open.
    if (controller) controller->isInformationTowelVisible = true;
    if (VideoPlayerController* v = VideoPlayerController::Instance.get()) v->PauseVideoPlayer();
    if (controller) controller->IsInformationTowelActive(true);
    ShowInformationOnTowel();
    infoTowelActive = false;
  });
}

// The flags are read only on a call, so a changed flag shows on screen at the next SetTowelTexture
// or ResetTowel. Without a controller the towel is hidden.
void Towel::FollowTarget() {
  if (!towelRenderer) return;
  TowelController* c = TowelController::Instance.get();
  towelRenderer->SetEnabled(c && c->isTowelMarkerVisible && !c->isInformationTowelVisible);
}

// The picture comes from the caller but the information address from CurrentTowel, so the index
// must be changed before this call. With CurrentTowel at 7 the address ends in 7.png.
void Towel::SetTowelTexture(TexturePtr texture) {
  if (towelMaterial) towelMaterial->SetTexture("_MainTex", std::move(texture));
  FollowTarget();
  TowelController* controller = TowelController::Instance.get();
  if (controller) controller->IsInformationTowelActive(false);
  if (Collider* box = object().Get<Collider>()) box->SetEnabled(true);
  const std::string address = InformationUrl(controller ? controller->ValidTowel() : 0);
  Log("----------" + address);
  StartRoutine(DownloadInformationTowelTexture(address));
}

// The address is taken by value because the coroutine outlives the call: a reference to the
// caller's string would dangle after the co_await.
Routine Towel::DownloadInformationTowelTexture(std::string url) {
  // Two quick flips may take serials 4 and 5. If 4 finishes last, it finds 5 here and ends without
  // touching the material.
  const uint64_t serial = ++information_request_;
  HttpRequest request;
  request.url = std::move(url);
  request.decode_texture = true;
  auto op = http().Start(std::move(request));
  co_await Finished(op);
  // A picture for a design the user has already flipped past must not cover the newer one's.
  if (serial != information_request_) co_return;
  std::shared_ptr<Texture> texture = op->texture();
  if (texture) texture->wrap = Texture::Wrap::Clamp;
  if (informationTowel) informationTowel->SetTexture("_MainTex", std::move(texture));
}

// The first slide's completion changes the design, jumps to the opposite side and starts the
// second slide, back to X 0. For next from design 24 the towel leaves to -5, the index becomes (24
// + 1) % 25 = 0, and design 0 enters from 5.
void Towel::Flip(bool next) {
  const float out = next ? -kSlideX : kSlideX;
  Slide(tween::LocalMove(object(), tween::Axis::X, out, kSlideSeconds)).OnComplete(this, [this, next] {
    if (towelRenderer) towelRenderer->SetEnabled(false);
    TowelController* controller = TowelController::Instance.get();
    if (!controller) return;
    const int32_t current = controller->ValidTowel();
    if (next) {
      controller->CurrentTowel = (current + 1) % kTowelDesigns;
    } else {
      // The wrap is written out because % keeps the sign in C++: from design 0 the index becomes
      // -1, and -1 % 25 would stay -1 instead of giving 24.
      controller->CurrentTowel = current - 1;
      if (controller->CurrentTowel < 0) controller->CurrentTowel = kTowelDesigns - 1;
    }
    Log(std::to_string(controller->CurrentTowel));
    SetTowelTexture(controller->towelTextures[static_cast<size_t>(controller->CurrentTowel)]);
    object().transform().position.x = next ? kSlideX : -kSlideX;
    // The new design comes in hanging still, as it would have hung there.
    PlaceClothAtRest();
    // Shown for the slide back in, whatever SetTowelTexture decided.
    if (towelRenderer) towelRenderer->SetEnabled(true);
    Slide(tween::LocalMove(object(), tween::Axis::X, 0, kSlideSeconds));
  });
}

void Towel::OnNextTowelClick() {
  Flip(true);
}
void Towel::OnPrevTowelClick() {
  Flip(false);
}

void Towel::ShowInformationOnTowel() {
  if (!infoTowel || !infoTowelParent) return;
  cloth = &infoTowel.Instantiate(object().scene(), infoTowelParent);
}

void Towel::RollDownCloth() {
  Log("Rolling down cloth");
  Object* open = cloth.get();
  if (!open) return;
  if (Renderer* mesh = open->Get<Renderer>()) mesh->SetEnabled(true);
  if (Cloth* sim = open->Get<Cloth>()) {
    // Rolled up at its top edge, it comes down row by row.
    sim->Unroll();
    sim->tetherScale = 2;
    sim->ApplyTetherConstraints();
  }
}

// Index 2 needs at least three children, so a copy with only two is left alone.
void Towel::StopWind() {
  Object* open = cloth.get();
  if (!open || open->children().size() <= kWindChild) return;
  open->children()[kWindChild]->SetActive(false);
}

void Towel::ClickPhoto() {
  if (UIInfoPanel) {
    tween::Alpha(*UIInfoPanel, 0, kPanelFadeSeconds);
    UIInfoPanel->interactable = false;
    UIInfoPanel->blocks_touches = false;
  }
  if (CameraButton) CameraButton->SetActive(true);
}

void Towel::ResetTowel() {
  // Back over the target from where it rose: it hangs there at rest.
  Slide(tween::LocalMove(object(), tween::Axis::Y, 0, kResetSeconds)).OnComplete(this, [this] {
    PlaceClothAtRest();
  });
  TowelController* controller = TowelController::Instance.get();
  // Cleared before FollowTarget, which would otherwise still see the information as open and keep
  // the towel hidden.
  if (controller) controller->isInformationTowelVisible = false;
  if (controller) controller->ResetInformationTowel();
  FollowTarget();
  if (controller) controller->IsInformationTowelActive(false);
}

void Towel::OnPointerDown() {
  Log("Test2");
}
void Towel::OnPointerUp() {
  Log("Test3");
}

const ReflectionTable& Towel::StaticReflection() {
  static const ReflectionTable table = [] {
    ReflectionTable table("Towel");
    TableBuilder<Towel> t(table);
    using Self = Towel;
    t.Field("UIInfoPanel", &Self::UIInfoPanel);
    t.Field("TowelImage", &Self::TowelImage);
    t.Field("CameraButton", &Self::CameraButton);
    t.Field("TitleText", &Self::TitleText);
    t.Field("textTitleString", &Self::textTitleString);
    t.Field("BottomColor", &Self::BottomColor);
    t.Field("infoTowelParent", &Self::infoTowelParent);
    t.Field("clothSolver", &Self::clothSolver);
    t.Field("infoTowelActive", &Self::infoTowelActive);
    t.Field("towelMaterial", &Self::towelMaterial);
    t.Field("towelRenderer", &Self::towelRenderer);
    t.Field("informationTowel", &Self::informationTowel);
    t.Field("camera", &Self::camera);
    t.Computed("cloth", [](const Towel& towel) { return towel.cloth.get(); });
    t.Op("OnMouseClick", &Self::OnMouseClick);
    t.Op("OnNextTowelClick", &Self::OnNextTowelClick);
    t.Op("OnPrevTowelClick", &Self::OnPrevTowelClick);
    t.Op("ShowInformationOnTowel", &Self::ShowInformationOnTowel);
    t.Op("RollDownCloth", &Self::RollDownCloth);
    t.Op("StopWind", &Self::StopWind);
    t.Op("ClickPhoto", &Self::ClickPhoto);
    t.Op("ResetTowel", &Self::ResetTowel);
    return table;
  }();
  return table;
}

void InformationTowel::Start() {
  if (!canvas) return;
  Object* main = MainCameraObject();
  canvas->worldCamera = main ? main->Get<ar::ARCamera>() : nullptr;
}

// The controller's flag stays set during the 0.5 s slide, so the towel refuses taps until the
// destroyed copy triggers the reset.
void InformationTowel::OnClickClose() {
  Log("Close");
  tween::LocalMove(object(), tween::Axis::Z, kCloseZ, kCloseSeconds).OnComplete(this, [this] {
    object().scene().Destroy(object());
  });
}

void InformationTowel::OnDestroy() {
  // Not when the whole scene ends: the towel it would reset goes with it.
  if (&object().scene() != runtime().scene()) return;
  if (TowelController* controller = TowelController::Instance.get()) controller->OnInformationTowelClose();
}

void WavingTowelAnimator::Start() {
  _index = 0;
  if (Renderer* r = object().Get<Renderer>()) towelMat = r->material;
}

// At 10 frames per second with 4 images, 1.37 s gives 13.7, cut to 13, and 13 % 4 picks image 1.
// An empty list returns 0 to avoid dividing by zero, so callers must check for images before
// indexing, as Update does.
size_t WavingTowelAnimator::FrameAt(double seconds) const {
  if (wavingTowelImages.empty()) return 0;
  const auto frame = static_cast<int64_t>(seconds * framesPerSecond);  // cut toward zero
  const auto n = static_cast<int64_t>(wavingTowelImages.size());
  // Adding n before the second % lifts a negative remainder into range: frame -2 of 4 gives -2,
  // then 2.
  return static_cast<size_t>(((frame % n) + n) % n);
}

void WavingTowelAnimator::Update() {
  if (!towelMat || wavingTowelImages.empty()) return;
  towelMat->SetTexture("_MainTex", wavingTowelImages[FrameAt(runtime().time())]);
}

void HaloRotation::Update() {
  object().transform().rotation.z += speed * static_cast<float>(runtime().delta_time());
}

}  // namespace kv::towel
