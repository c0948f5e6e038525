/*
 * Runs the trophy scene from first frame to exit. Start pauses AR input, opens an analytics page
 * and subscribes to the image downloader, whose completion signal starts the onboarding and turns
 * the input back on. In between, SetTrophy and PlayVideo each remember the current trophy or
 * player, so the next call can hide or stop it. OnClickBack undoes this state and hands control to
 * the host.
 */
#include "trophy/mediator.h"

#include "analytics/analytics_resources.h"
#include "analytics/native_analytics.h"
#include "config/config.h"
#include "host/host_bridge.h"
#include "media/image_downloader.h"
#include "platform/device.h"
#include "platform/preferences.h"
#include "platform/settings.h"
#include "trophy/onboarding.h"
#include "trophy/tromvik_controller.h"

namespace kv::trophy {

using analytics::AnalyticsResources;
using analytics::NativeAnalytics;

// The three videoURL fields take this value when a Mediator is constructed, so a later change of
// resource_host does not reach them.
std::string PlaceholderVideoUrl() {
  return "http://" + settings().resource_host + kPlaceholderVideoPath;
}

void Mediator::Awake() {
  Instance.Claim(this);
}

void Mediator::Start() {
  // No camera tracking while the pictures download.
  ar::StopInput();
  if (NativeAnalytics* analytics = NativeAnalytics::Instance.get()) {
    // Kept because OnClickBack needs the same key to end this page.
    SessionKey = analytics->PageStart(AnalyticsResources::ResourceMajor::AR_LANDING, "");
  }
  media::ImageDownloader* downloader = media::ImageDownloader::Instance.get();
  // Without a downloader neither handler is added, so this class never turns AR input back on.
  if (!downloader) return;
  downloader->AllImagesDownloaded.Add(this, [this] {
    const config::Config* config = config::Config::Instance.get();
    if (onboarding && config && config->ConfigModel) {
      onboarding->StartOnboarding(config->ConfigModel->splash, config->ConfigModel->instruction);
    }
  });
  // Separate from the handler above, so AR input starts even when the onboarding or the
  // configuration is absent.
  downloader->AllImagesDownloaded.Add(this, [] {
    ar::StartInput();
    Log("Strating subsystem");
  });
}

void Mediator::Update() {
  if (GetKeyDown(Key::Escape)) OnClickBack();
}

void Mediator::SetTrophy(Object* trophy) {
  if (crosshair) crosshair->SetActive(false);
  if (onboarding) onboarding->OnClickNext();
  // Hiding comes before showing, so registering the same trophy twice leaves it visible; null
  // leaves none registered.
  if (Trophy) Trophy->SetActive(false);
  Trophy = trophy;
  if (Trophy) Trophy->SetActive(true);
}

void Mediator::PlayVideo(int32_t videoID, VideoPlayer* videoPlayer) {
  // Stops the old player before any check: a call with videoID 4 still silences it, then returns
  // without starting another.
  if (previousVideoPlayer) previousVideoPlayer->Stop();
  if (!videoPlayer) return;
  Log(videoPlayer->object().name());
  const std::string* address = videoID == 1   ? &videoURL1
                               : videoID == 2 ? &videoURL2
                               : videoID == 3 ? &videoURL3
                                              : nullptr;
  if (!address) return;
  videoPlayer->url = *address;
  videoPlayer->Play();
  previousVideoPlayer = videoPlayer;
}

void Mediator::OnClickBack() {
  ar::StopInput();
  if (NativeAnalytics* analytics = NativeAnalytics::Instance.get()) analytics->PageEnd(SessionKey);
  Log("Quiting Kavori");
  media::ImageDownloader::UltimateHeadshotLookup.clear();
  // Stored before the quit call, while this scene still has control.
  prefs().SetInt("scene_id", -2);
  QuitKavori();
  // Nothing reports after the page end: the onboarding's pending steps would send their events and a
  // playing panel its quarters while the host is already taking over.
  if (onboarding) {
    onboarding->CancelInvoke("DelayedHideLoading");
    onboarding->CancelInvoke("HideSplash");
  }
  if (previousVideoPlayer) previousVideoPlayer->Stop();
  // The controller tracks the trophy panels' player in its own field, so stopping this class's
  // player would not stop that one.
  if (TromvikController* controller = TromvikController::Instance.get();
      controller && controller->previousVideoPlayer)
    controller->previousVideoPlayer->Stop();
}

void Mediator::QuitKavori() {
  host::QuitKavori();
}

AndroidObject Mediator::GetCurrentActivity() {
  return host::GetCurrentActivity();
}

Json Mediator::PlayerName(const VideoPlayer* player) {
  return player ? Json(player->object().name()) : Json(nullptr);
}

const ReflectionTable& Mediator::StaticReflection() {
  // Built once, on the first call, then shared by every later caller.
  static const ReflectionTable table = [] {
    ReflectionTable table("Mediator");
    TableBuilder<Mediator> t(table);
    using Self = Mediator;
    t.Field("onboarding", &Self::onboarding);
    t.Field("Trophy", &Self::Trophy);
    t.Field("ARInputManager", &Self::ARInputManager);
    t.Field("crosshair", &Self::crosshair);
    t.Field("SessionKey", &Self::SessionKey);
    t.Field("ARCamera", &Self::ARCamera);
    t.Field("videoURL1", &Self::videoURL1);
    t.Field("videoURL2", &Self::videoURL2);
    t.Field("videoURL3", &Self::videoURL3);
    // Computed rather than a plain field, so a dump shows the player's object name, or null for
    // none.
    t.Computed("previousVideoPlayer", [](const Mediator& m) { return PlayerName(m.previousVideoPlayer); });
    t.Op("OnClickBack", &Self::OnClickBack);
    t.Op("QuitKavori", &Self::QuitKavori);
    return table;
  }();
  return table;
}

}  // namespace kv::trophy
