// The simulated platform in process for the media components and the screens: a runtime stepped at
// k/60 s with its tween engine, the event stream in memory, the scripted network, and a scene built
// at any index (the downloader and the splash look at the scene's index).
//
//   routes.push_back(Picture("https://res.test/a.png", 2, 2));
//   Boot(kv::scenes::kTrivia, [](kv::Scene& s) { s.CreateObject("ImageDownloader").Add<ImageDownloader>(); });
//   RunTo(0.5);
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <stb_image_write.h>

#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/settings.h"
#include "platform/sim/event_log.h"
#include "platform/sim/sim_platform.h"
#include "platform/tween.h"

namespace kv::test {

// A one-colour PNG of the given size.
inline std::string Png(int width, int height) {
  std::vector<uint8_t> pixels(static_cast<size_t>(width) * height * 4, 255);
  std::string png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
      &png, width, height, 4, pixels.data(), width * 4);
  return png;
}

inline sim::ScriptedRoute Route(std::string url, std::string body, double after = 0) {
  sim::ScriptedRoute r;
  r.method = "GET";
  r.url = std::move(url);
  r.body = std::move(body);
  r.after = after;
  return r;
}

inline sim::ScriptedRoute Picture(std::string url, int width, int height, double after = 0) {
  return Route(std::move(url), Png(width, height), after);
}

// A component whose hooks are lambdas: the caller that starts routines, a listener on a first frame.
class Caller : public Component {
 public:
  std::function<void(Caller&)> awake, start;
  void Awake() override {
    if (awake) awake(*this);
  }
  void Start() override {
    if (start) start(*this);
  }
  KV_REFLECT(Caller, )
};

class MediaFixture : public ::testing::Test {
 protected:
  void TearDown() override {
    workers_.reset();
    SetHttp(nullptr);
    SetWorkerLauncher(nullptr);
    SetPrefs(nullptr);
    SetDevice(nullptr);
    main_queue().Drain();
  }

  // Builds the scene at `index` and boots it; routes are in place by then.
  void Boot(int index, SceneBuilder builder) {
    auto now = [this] { return rt.time(); };
    auto frame = [this] { return rt.frame(); };
    log_.SetClock(now, frame);
    device_ = std::make_unique<sim::SimDevice>(log_, 1767225600000, now, true);
    workers_ = std::make_unique<sim::LockstepWorkers>();
    http_ = std::make_unique<sim::ScriptedHttp>(log_, routes, *workers_, now, frame);
    SetSettings(Settings{});
    SetDevice(device_.get());
    SetPrefs(&store_);
    SetHttp(http_.get());
    SetWorkerLauncher(workers_.get());
    main_queue().Drain();
    rt.hooks().before_queue = [this] { http_->Deliver(); };
    rt.RegisterScene(index, std::move(builder));
    rt.Boot(index);
  }

  void Step(int frames = 1) {
    for (int i = 0; i < frames; ++i) rt.RunFrame(static_cast<double>(next_frame_++) / 60.0);
  }
  // Runs every frame whose time is at most `seconds`.
  void RunTo(double seconds) {
    while (static_cast<double>(next_frame_) / 60.0 <= seconds + 1e-9) Step();
  }

  std::vector<Json> Events(const std::string& kind) const {
    std::vector<Json> out;
    std::istringstream lines(stream_.str());
    std::string line;
    while (std::getline(lines, line)) {
      Json e = Json::parse(line);
      if (e["event"] == kind) out.push_back(std::move(e));
    }
    return out;
  }
  std::vector<std::string> LogTexts() const {
    std::vector<std::string> out;
    for (const Json& e : Events("log")) out.push_back(e["text"].get<std::string>());
    return out;
  }
  long CountLog(const std::string& text) const {
    const auto texts = LogTexts();
    return std::count(texts.begin(), texts.end(), text);
  }
  // The time of the first log line with this text, or -1.
  double LogTime(const std::string& text) const {
    for (const Json& e : Events("log")) {
      if (e["text"] == text) return e["t"].get<double>();
    }
    return -1;
  }
  std::vector<std::string> RequestedUrls() const {
    std::vector<std::string> out;
    for (const Json& e : Events("http")) out.push_back(e["url"].get<std::string>());
    return out;
  }
  std::string Stream() const { return stream_.str(); }

  std::vector<sim::ScriptedRoute> routes;
  Runtime rt;
  TweenEngine tweens{rt};

 private:
  std::ostringstream stream_;
  sim::EventLog log_{stream_, sim::EventLog::Format::Jsonl};
  Preferences store_;
  std::unique_ptr<sim::SimDevice> device_;
  std::unique_ptr<sim::LockstepWorkers> workers_;
  std::unique_ptr<sim::ScriptedHttp> http_;
  int64_t next_frame_ = 0;
};

}  // namespace kv::test
