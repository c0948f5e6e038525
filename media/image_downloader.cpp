/*
 * Fetches pictures over HTTP into a static map keyed by address and tells listeners as they
 * arrive. Start empties the map and waits for the configuration, whose ready callback starts one
 * routine per address. Each routine stores its texture, announces the address, raises the count
 * and then tests for completion, in that order, so listeners can already find the picture in the
 * map.
 */
#include "media/image_downloader.h"

#include <utility>

#include "config/config.h"
#include "module/scene_index.h"
#include "platform/device.h"
#include "platform/http.h"

namespace kv::media {

void ImageDownloader::Awake() {
  Instance.Claim(this);
}

void ImageDownloader::Start() {
  // Runs before the scene test, so scenes that fetch nothing here also begin with an empty map.
  UltimateHeadshotLookup = {};
  const int scene = runtime().scene()->index();
  if (scene != scenes::kTrophy && scene != scenes::kTrivia) return;
  // A scene without a configuration has no addresses to fetch.
  config::Config* config = config::Config::Instance.get();
  if (!config) return;
  if (scene == scenes::kTrophy) {
    config->ConfigReady.Add(this, [this] { DownloadAllPlaques(); });
  } else {
    config->ConfigReady.Add(this, [this] { DownloadTriviaAssets(); });
  }
}

void ImageDownloader::DownloadAllPlaques() {
  const config::Config* config = config::Config::Instance.get();
  if (!config || !config->ConfigModel) return;
  const config::ConfigModel& model = *config->ConfigModel;
  StartRoutine(GetTexture2DFromURL(model.splash));
  StartRoutine(GetTexture2DFromURL(model.instruction));
  // Outside the trophy scene a call stops after the splash and instruction pictures.
  if (runtime().scene()->index() != scenes::kTrophy) return;
  for (const config::tromvik& entry : model.tromvik) {
    for (const std::string& address : entry.description_img) StartRoutine(GetTexture2DFromURL(address));
  }
}

void ImageDownloader::DownloadTriviaAssets() {
  const config::Config* config = config::Config::Instance.get();
  if (!config || !config->ConfigModel) return;
  const config::trivia& trivia = config->ConfigModel->trivia;
  StartRoutine(GetTexture2DFromURL(trivia.splash));
  StartRoutine(GetTexture2DFromURL(trivia.instruction));
  StartRoutine(GetTexture2DFromURL(trivia.header));
}

// The address is taken by value because the routine outlives the call that started it; a reference
// could dangle after the first wait. Members may be touched only after self has been tested again
// following each wait. An address already in the map goes straight to the completion check, with
// no new announcement and no count.
Routine ImageDownloader::GetTexture2DFromURL(std::optional<std::string> url) {
  // The routine belongs to the caller's component, which may outlive this downloader.
  const Weak<ImageDownloader> self(this);
  co_await NextFrame();
  if (!self) co_return;

  if (!url || url->empty()) {
    co_await NextFrame();
    // Only an absent address stops here; an empty one carries on to CheckCompletion.
    if (!self || !url) co_return;
  } else if (!UltimateHeadshotLookup.contains(*url)) {
    HttpRequest request;
    request.url = *url;
    request.decode_texture = true;
    std::shared_ptr<HttpOperation> op = http().Start(std::move(request));
    co_await Finished(op);
    if (!self) co_return;

    std::shared_ptr<Texture> texture = op->texture();
    if (!texture) texture = StandInTexture(*url);  // the client promises one; never store a hole
    texture->wrap = Texture::Wrap::Clamp;
    // Another routine may have stored the same address while this one waited.
    if (!UltimateHeadshotLookup.contains(*url)) {
      // Two routines fetching the same address at once add one entry and raise the count by one,
      // since the second finds the address present.
      UltimateHeadshotLookup.emplace(*url, std::move(texture));
      if (ImageDownloadingDone.has_listeners()) ImageDownloadingDone(*url);
      // A listener may have destroyed this downloader, so test again before touching the count.
      if (!self) co_return;
      ++ImageDownloaded;
    }
  }
  CheckCompletion();
}

void ImageDownloader::CheckCompletion() {
  // With TotalImages at 17, a count of 16 returns here and 17 goes on. The flag is set before the
  // listeners run, so a check made from within one cannot announce completion twice.
  if (ImageDownloaded < TotalImages || isDownloadImageTiggred) return;
  isDownloadImageTiggred = true;
  if (AllImagesDownloaded.has_listeners()) AllImagesDownloaded();
  Log("Downloaded All Images");
}

Json ImageDownloader::LookupJson() {
  Json out = Json::object();
  for (const auto& [address, texture] : UltimateHeadshotLookup) {
    if (!texture) {
      // An entry without a texture is dumped as null, which keeps its address visible.
      out[address] = nullptr;
      continue;
    }
    out[address] = {{"width", texture->width},
                    {"height", texture->height},
                    {"wrap", texture->wrap == Texture::Wrap::Clamp ? "clamp" : "repeat"}};
  }
  return out;
}

}  // namespace kv::media
