// The towel scene's hub. It holds the scene-wide towel state, owns the callbacks through which the
// towel, the scene's controls and the target video talk to each other, downloads the 25 design
// textures one after another when the scene starts, and applies the current design whenever the
// target is found.
//
//   first frame ── "Downloading Textures...", GET 0.png … 24.png strictly in turn ──
//   AllTowelsTextureDownloaded TrackingFound(name) ── isTowelMarkerVisible,
//   towel.SetTowelTexture(towelTextures[CurrentTowel]) TrackingLost() ── flags cleared, nothing on screen
//   changes here
//
//   TowelController::Instance->TrackingFound.Add(this, [this](const std::string& n) { OnTrackingFound(n); });
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/frame_loop.h"
#include "platform/rendering.h"
#include "platform/texture.h"

namespace kv::towel {

class Towel;

inline constexpr int kTowelDesigns = 25;
inline constexpr const char* kDesignPath = "/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowels_high_res/";
inline constexpr const char* kInformationPath = "/lgq/shared/lgq_kwb/Kavori/Images/ZephylTowelsInformation/";
// "https://" + the resource host setting: the base the towel's addresses are built on.
std::string ResourceBase();
std::string DesignUrl(int index);
std::string InformationUrl(int index);

class TowelController : public Component {
 public:
  static inline InstanceSlot<TowelController> Instance;
  Callback<const std::string&> TrackingFound;
  Callback<> TrackingLost;
  Callback<bool> IsInformationTowelActive;
  Callback<> ResetInformationTowel;
  Callback<> AllTowelsTextureDownloaded;
  Callback<> ArTrackerInitialized;  // declared for the AR tracker's start; nothing raises it
  bool isTextureDonloaded = false;
  bool isTowelMarkerVisible = false;
  bool isInformationTowelVisible = false;
  Renderer* TowelRenderer = nullptr;
  static constexpr FieldRange kCurrentTowelRange{0, kTowelDesigns - 1};
  int32_t CurrentTowel = 0;  // the design shown, 0..24 (read it through ValidTowel)
  int32_t currentTowelID = -1;
  Object* zephylTowelInstance = nullptr;
  Towel* towel = nullptr;
  bool cameraMode = false;
  std::array<TexturePtr, kTowelDesigns> towelTextures;

  void Awake() override;
  void Start() override;

  void OnTargetFound(std::string targetName);
  void OnTargetLost();
  void OnInformationTowelClose();
  Routine DownloadAllTowelTexture();
  // CurrentTowel, checked against its range: a value outside it (one error line) goes back to the last
  // valid index.
  int32_t ValidTowel();

  KV_REFLECT_DECLARE(TowelController)

 private:
  int32_t last_valid_towel_ = 0;
};

}  // namespace kv::towel
