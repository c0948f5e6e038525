// The towel over the target and what the user does with it: flips through the designs with a slide,
// a tap that raises the towel and opens the information towel (a second cloth with a picture about
// the current design), and the close that brings the towel back. Also the scene's two decorations:
// the clock-driven waving towel and the rotating halo.
//
//   normal ── accepted tap ──► rising (0.65 s, local Y to 6) ──► information (towel hidden, copy open)
//   information ── close control: copy slides to Z 50 (0.5 s), destroyed ──► ResetTowel ──► normal
//
// Flips and SetTowelTexture work in every state and do not change it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/frame_loop.h"
#include "platform/rendering.h"
#include "platform/texture.h"
#include "platform/tween.h"
#include "platform/widgets.h"

namespace kv::towel {

class Towel : public Component, public PointerHandler {
 public:
  static constexpr float kRiseY = 6;
  static constexpr float kRiseSeconds = 0.65f;
  static constexpr float kSlideX = 5;
  static constexpr float kSlideSeconds = 0.5f;
  static constexpr float kResetSeconds = 0.02f;
  static constexpr float kPanelFadeSeconds = 1;
  static constexpr size_t kWindChild = 2;  // the information towel template keeps its wind here

  FadeGroup* UIInfoPanel = nullptr;
  Image* TowelImage = nullptr;
  TexturePtr TowelTexture;
  Object* CameraButton = nullptr;
  Text* TitleText = nullptr;
  std::string textTitleString;
  Image* BottomColor = nullptr;
  Object* infoTowelParent = nullptr;
  ObjectTemplate infoTowel;
  Object* clothSolver = nullptr;
  bool infoTowelActive = false;
  std::shared_ptr<Material> towelMaterial;
  Renderer* towelRenderer = nullptr;
  std::shared_ptr<Material> informationTowel;
  Object* camera = nullptr;
  Weak<Object> cloth;  // the open (or last opened) information towel copy; a destroyed one is empty

  void Update() override;

  void OnMouseClick();
  void SetTowelTexture(TexturePtr texture);
  void OnNextTowelClick();
  void OnPrevTowelClick();
  void ShowInformationOnTowel();
  void RollDownCloth();
  void StopWind();
  void ClickPhoto();
  void ResetTowel();
  Routine DownloadInformationTowelTexture(std::string url);

  void OnPointerDown() override;
  void OnPointerUp() override;

  KV_REFLECT_DECLARE(Towel)

 private:
  void Flip(bool next);  // one design on or back, wrapping between the last and the first
  void FollowTarget();   // the renderer shows while the target is in view and no information is open
  // The towel's cloth simulates in the world, so that moving the target swings it; the towel's own
  // slides (a design change, the return from the information towel) are not motion through the air.
  // While one runs, the cloth is carried along; where it lands, the cloth starts at rest.
  TweenHandle Slide(TweenHandle slide);
  void PlaceClothAtRest();
  std::vector<TweenHandle> slides_;
  // Several information pictures may be on their way after quick flips; only the latest request may
  // put its picture on the information towel.
  uint64_t information_request_ = 0;
};

class InformationTowel : public Component {
 public:
  static constexpr float kCloseZ = 50;
  static constexpr float kCloseSeconds = 0.5f;

  Canvas* canvas = nullptr;

  void Start() override;
  void OnDestroy() override;
  void OnClickClose();

  KV_REFLECT(InformationTowel, t.Field("canvas", &Self::canvas); t.Op("OnClickClose", &Self::OnClickClose);)
};

// Shows the frame of the clock: the time since start × framesPerSecond, cut, modulo the frames.
class WavingTowelAnimator : public Component {
 public:
  std::vector<TexturePtr> wavingTowelImages;
  int32_t framesPerSecond = 10;
  float _index = 0;
  std::shared_ptr<Material> towelMat;

  void Start() override;
  void Update() override;
  // The frame shown at `seconds` since the application started.
  size_t FrameAt(double seconds) const;

  KV_REFLECT(WavingTowelAnimator, t.Field("framesPerSecond", &Self::framesPerSecond);
             t.Field("_index", &Self::_index); t.Field("towelMat", &Self::towelMat);)
};

class HaloRotation : public Component {
 public:
  float speed = 1;  // degrees per second
  void Update() override;
  KV_REFLECT(HaloRotation, t.Field("speed", &Self::speed);)
};

}  // namespace kv::towel
