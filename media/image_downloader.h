// The one component that turns a picture's address into a texture. Every texture it fetches goes
// into one lookup shared by the whole module, keyed by the address; each newly stored picture is
// announced, and completion is announced once the scene's expected number has been stored.
//
//   // start a download on one of your own components; the routine lives as long as it does
//   StartRoutine(ImageDownloader::Instance->GetTexture2DFromURL(url));
//
//   ImageDownloader::Instance->ImageDownloadingDone.Add(this, [this](const std::string& url) {
//     if (url != myUrl) return;
//     auto it = ImageDownloader::UltimateHeadshotLookup.find(url);   // there now
//   });
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "platform/callback.h"
#include "platform/frame_loop.h"
#include "platform/reflect_json.h"
#include "platform/texture.h"

namespace kv::media {

class ImageDownloader : public Component {
 public:
  int32_t TotalImages = 17;
  int32_t ImageDownloaded = 0;
  static inline InstanceSlot<ImageDownloader> Instance;
  Callback<> AllImagesDownloaded;
  // Owned here; widgets hold shared references. Replaced by an empty map when a scene's downloader
  // has its first frame, so nothing of the previous scene is picked up.
  static inline std::map<std::string, TexturePtr, std::less<>> UltimateHeadshotLookup;
  bool isDownloadImageTiggred = false;
  Callback<const std::string&> ImageDownloadingDone;

  void Awake() override;
  void Start() override;

  // The routine that fetches, stores, announces and counts one picture. Start it on the component
  // that wants the picture; an absent address (nullopt) ends without effect, an empty one fetches
  // nothing but still runs the completion check.
  Routine GetTexture2DFromURL(std::optional<std::string> url);

  void DownloadAllPlaques();
  void DownloadTriviaAssets();

  KV_REFLECT(ImageDownloader, t.Field("TotalImages", &Self::TotalImages);
             t.Field("ImageDownloaded", &Self::ImageDownloaded);
             t.Computed("UltimateHeadshotLookup", [](const ImageDownloader&) { return LookupJson(); });
             t.Field("isDownloadImageTiggred", &Self::isDownloadImageTiggred);
             t.Op("DownloadAllPlaques", &Self::DownloadAllPlaques);
             t.Op("DownloadTriviaAssets", &Self::DownloadTriviaAssets);)

 private:
  // address → {width, height, wrap} of what is stored, for dumps.
  static Json LookupJson();
  void CheckCompletion();
};

}  // namespace kv::media
