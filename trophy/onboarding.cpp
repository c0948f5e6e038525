/*
 * Drives the loading overlay along two independent paths. Each frame, Update turns the
 * downloader's counts into a share, and ShowProgress moves the indicator in steps. Separately,
 * StartOnboarding sets the pictures and begins a chain of delayed calls that fades the indicator,
 * then the splash. OnClickNext, which Mediator calls for each registered trophy, fades the
 * instructions and lets touches through.
 */
#include "trophy/onboarding.h"

#include <algorithm>

#include "analytics/analytics_resources.h"
#include "analytics/native_analytics.h"
#include "media/image_downloader.h"
#include "platform/tween.h"

namespace kv::trophy {

using analytics::AnalyticsResources;
using analytics::NativeAnalytics;

namespace {

void Track(const char* resourceMajor) {
  if (NativeAnalytics* analytics = NativeAnalytics::Instance.get()) {
    analytics->TrackCustomWithResource(AnalyticsResources::TypeMajor::V, "", resourceMajor, "");
  }
}

// Fades a widget's own colour alpha; the tween dies with its object.
void FadeColour(Object& object, Color& colour, float to, float duration) {
  // The setter holds a reference to the colour, so pass a field of a widget on this object, not a
  // local copy. The fade starts from the current alpha, so repeating a finished one changes
  // nothing visible.
  tween::Value(object, colour.a, to, duration, [&colour](float a) { colour.a = a; });
}

}  // namespace

void Onboarding::Start() {
  // Invoke takes the method's name as text; renaming the method means changing this string and its
  // reflected name too.
  Invoke("ShowWarningMessage", kWarningDelaySeconds);
}

void Onboarding::Update() {
  const media::ImageDownloader* downloader = media::ImageDownloader::Instance.get();
  if (!downloader) return;
  // A scene that expects no pictures has them all: without this the share would be infinite or not a
  // number.
  const float p = downloader->TotalImages > 0 ? static_cast<float>(downloader->ImageDownloaded) /
                                                    static_cast<float>(downloader->TotalImages)
                                              : 1.f;
  ShowProgress(p);
}

void Onboarding::ShowProgress(float p) {
  // More distinct pictures than expected give a share above 1; the fill never goes past full.
  auto fill = [this, p] {
    if (loadingIndicator) tween::Fill(*loadingIndicator, std::clamp(p, 0.f, 1.f), kFillSeconds);
  };
  // The bounds are strict and the flag is set on first entry. With 10 pictures, 3 arrived (0.3)
  // fires this step and 4 (0.4) does not fire it again. With 4 pictures, the shares 0.25, 0.5 and
  // 0.75 fall between bands, so only the last picture moves the indicator.
  if (0.25f < p && p < 0.5f && !is25) {
    is25 = true;
    fill();
  }
  if (0.5f < p && p < 0.75f && !is50) {
    is50 = true;
    fill();
  }
  if (0.75f < p && p < 0.95f && !is75) {
    is75 = true;
    fill();
  }
  // Without an upper bound, this step also takes shares above 1 and the fixed share of 1 used when
  // no pictures are expected.
  if (p > 0.95f && !is100) {
    is100 = true;
    fill();
  }
}

void Onboarding::StartOnboarding(const std::string& splashURL, const std::string& instructionURL) {
  const auto& lookup = media::ImageDownloader::UltimateHeadshotLookup;
  // When the address is not in the lookup, the widget keeps the picture it already has.
  if (auto it = lookup.find(splashURL); it != lookup.end() && splash) splash->SetPicture(it->second);
  if (auto it = lookup.find(instructionURL); it != lookup.end() && instructions)
    instructions->SetPicture(it->second);
  HideLoading();
}

void Onboarding::HideLoading() {
  Invoke("DelayedHideLoading", kHideLoadingDelaySeconds);
}

void Onboarding::DelayedHideLoading() {
  if (loadingCg) tween::Alpha(*loadingCg, 0, kFadeSeconds);
  Invoke("HideSplash", kHideSplashDelaySeconds);
  Track(AnalyticsResources::ResourceMajor::AR_LANDING);
}

void Onboarding::HideSplash() {
  if (splash) {
    FadeColour(splash->object(), splash->color, 0, kFadeSeconds);
    // An image at alpha 0 can still catch touches, so it is taken out of hit testing as well.
    splash->raycastTarget = false;
  }
  Track(AnalyticsResources::ResourceMajor::AR_ONBOARDING);
}

void Onboarding::OnClickNext() {
  // Runs again for each later trophy; the picture is then already at alpha 0, but the page is
  // tracked each time.
  if (instructions) FadeColour(instructions->object(), instructions->color, 0, kFadeSeconds);
  if (auto* overlay = object().Get<FadeGroup>()) {
    overlay->blocks_touches = false;
    overlay->interactable = false;
  }
  Track(AnalyticsResources::ResourceMajor::KAVORI_AR_CAMERA);
}

void Onboarding::ShowWarningMessage() {
  if (warningMessage) FadeColour(warningMessage->object(), warningMessage->color, 1, kFadeSeconds);
}

}  // namespace kv::trophy
