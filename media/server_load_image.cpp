/*
 * Connects the downloader's announcements to one image widget, matching them by address.
 */
#include "media/server_load_image.h"

#include "media/image_downloader.h"

namespace kv::media {

void ServerLoadImage::Start() {
  rawImage = object().Get<Image>();
  // In a scene without a downloader nothing is ever announced.
  if (ImageDownloader* downloader = ImageDownloader::Instance.get()) {
    downloader->ImageDownloadingDone.Add(this,
                                         [this](const std::string& url) { OnImageDownloadingDone(url); });
  }
}

void ServerLoadImage::OnImageDownloadingDone(const std::string& url) {
  // ImageURL is compared when the announcement comes, so it may still be set after Start.
  if (url != ImageURL) return;
  const auto& lookup = ImageDownloader::UltimateHeadshotLookup;
  // Without a widget the picture is skipped, yet ImageArrived is still raised, so counts stay
  // complete.
  if (auto it = lookup.find(ImageURL); it != lookup.end() && rawImage) rawImage->SetPicture(it->second);
  ImageArrived();
}

}  // namespace kv::media
