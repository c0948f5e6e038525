/*
 * Keeps the current design's index and the scene's visibility flags, fetches the design pictures
 * and hands the right one to the towel. Awake claims the instance and listens to its own tracking
 * callbacks, which VideoPlayerController raises while no video is active. Start launches the
 * download as a routine, so the target may be found while some pictures are still on their way.
 */
#include "towel/towel_controller.h"

#include "platform/device.h"
#include "platform/http.h"
#include "platform/reflect_json.h"
#include "platform/settings.h"
#include "towel/towel.h"

namespace kv::towel {

std::string ResourceBase() {
  return "https://" + settings().resource_host;
}
std::string DesignUrl(int index) {
  return ResourceBase() + kDesignPath + std::to_string(index) + ".png";
}
std::string InformationUrl(int index) {
  return ResourceBase() + kInformationPath + std::to_string(index) + ".png";
}

void TowelController::Awake() {
  Instance.Claim(this);
  TrackingFound.Add(this, [this](const std::string& name) { OnTargetFound(name); });
  TrackingLost.Add(this, [this] { OnTargetLost(); });
}

void TowelController::Start() {
  StartRoutine(DownloadAllTowelTexture());
}

void TowelController::OnTargetFound(std::string /*targetName*/) {
  // Every towel target shows the current design, whatever its name.
  isTowelMarkerVisible = true;
  // ValidTowel runs before the cast, since a negative index would turn into a huge size_t. The
  // slot is still null if its picture has not arrived.
  if (towel) towel->SetTowelTexture(towelTextures[static_cast<size_t>(ValidTowel())]);
}

// CurrentTowel can be written from outside, so each use passes through here. If 7 was the last
// valid index and 40 is written, CurrentTowel goes back to 7 and 7 is returned.
int32_t TowelController::ValidTowel() {
  if (CheckInRange("TowelController.CurrentTowel", CurrentTowel, kCurrentTowelRange)) {
    last_valid_towel_ = CurrentTowel;
  } else {
    CurrentTowel = last_valid_towel_;
  }
  return CurrentTowel;
}

// Only flags change; the towel's renderer follows when FollowTarget next reads them.
void TowelController::OnTargetLost() {
  isTextureDonloaded = false;
  isTowelMarkerVisible = false;
}

void TowelController::OnInformationTowelClose() {
  if (towel) towel->ResetTowel();
}

Routine TowelController::DownloadAllTowelTexture() {
  Log("<color=white>Downloading Textures...</color>");
  towelTextures = {};
  // One at a time, in order: the pictures are large and all stay in memory for the scene.
  for (int i = 0; i < kTowelDesigns; ++i) {
    HttpRequest request;
    request.url = DesignUrl(i);
    request.decode_texture = true;
    auto op = http().Start(std::move(request));
    co_await Finished(op);
    std::shared_ptr<Texture> texture = op->texture();
    if (texture) texture->wrap = Texture::Wrap::Clamp;
    // A download without a texture leaves its slot null and the loop goes on, so the callback
    // below means that each request has finished, not that each slot is filled.
    towelTextures[static_cast<size_t>(i)] = std::move(texture);
  }
  AllTowelsTextureDownloaded();
  Log("<color=green>All Textures Downloaded!</color>");
}

const ReflectionTable& TowelController::StaticReflection() {
  static const ReflectionTable table = [] {
    ReflectionTable table("TowelController");
    TableBuilder<TowelController> t(table);
    using Self = TowelController;
    t.Field("isTextureDonloaded", &Self::isTextureDonloaded);
    t.Field("isTowelMarkerVisible", &Self::isTowelMarkerVisible);
    t.Field("isInformationTowelVisible", &Self::isInformationTowelVisible);
    t.Field("TowelRenderer", &Self::TowelRenderer);
    t.Field("CurrentTowel", &Self::CurrentTowel, kCurrentTowelRange);
    t.Field("currentTowelID", &Self::currentTowelID);
    t.Field("zephylTowelInstance", &Self::zephylTowelInstance);
    t.Field("towel", &Self::towel);
    t.Field("cameraMode", &Self::cameraMode);
    // Empty slots are listed as null, so a position in the list remains the design's index.
    t.Computed("towelTextures", [](const TowelController& c) {
      Json out = Json::array();
      for (const TexturePtr& texture : c.towelTextures)
        out.push_back(texture ? Json(texture->name) : Json(nullptr));
      return out;
    });
    t.Op("OnTargetLost", &Self::OnTargetLost);
    t.Op("OnTargetFound", &Self::OnTargetFound);
    t.Op("OnInformationTowelClose", &Self::OnInformationTowelClose);
    return table;
  }();
  return table;
}

}  // namespace kv::towel
