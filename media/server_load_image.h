// Shows the picture of one address in the image widget of its own object as soon as the image
// downloader announces that address. It never starts a download: some other component does.
// Every server image announces its address's arrival through the module-wide `ImageArrived` (the
// trivia controller counts the onboarding pictures with it).
//
//   auto& header = obj.Add<kv::media::ServerLoadImage>();   // obj also carries a kv::Image
//   header.ImageURL = config.trivia.header;                 // before the picture can arrive
//   kv::media::ServerLoadImage::ImageArrived.Add(this, [this] { ++arrived; });
#pragma once

#include <string>

#include "platform/frame_loop.h"
#include "platform/widgets.h"

namespace kv::media {

class ServerLoadImage : public Component {
 public:
  Image* rawImage = nullptr;
  std::string ImageURL;
  // Raised after the picture of a server image's own address has been put in place (or found
  // missing from the lookup), once per announcement of that address.
  static inline Callback<> ImageArrived;

  void Start() override;
  void OnImageDownloadingDone(const std::string& url);

  KV_REFLECT(ServerLoadImage, t.Field("rawImage", &Self::rawImage); t.Field("ImageURL", &Self::ImageURL);
             t.Op("OnImageDownloadingDone", &Self::OnImageDownloadingDone);)
};

}  // namespace kv::media
