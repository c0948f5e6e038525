// The simulated platform in process, wired the way kavori-sim wires it: a runtime stepped at k/60 s
// with its tween engine, the event stream in memory, the scripted network with lock-step workers,
// preferences and settings.
//
//   routes.push_back(Answer("GET", "https://res.test/x.json", "{}"));
//   Boot([](kv::Scene& s) { s.CreateObject("Config").Add<kv::config::Config>(); });
//   RunTo(0.5);
//   EXPECT_EQ(LogTexts(), (std::vector<std::string>{"Getting Config", ...}));
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/reflect_json.h"
#include "platform/settings.h"
#include "platform/sim/event_log.h"
#include "platform/sim/sim_platform.h"
#include "platform/tween.h"

namespace kv::test {

inline sim::ScriptedRoute Answer(std::string method, std::string url, std::string body, long status = 200,
                                 double after = 0) {
  sim::ScriptedRoute r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.body = std::move(body);
  r.status = status;
  r.after = after;
  return r;
}

inline sim::ScriptedRoute Failing(std::string method, std::string url, std::string text) {
  sim::ScriptedRoute r;
  r.method = std::move(method);
  r.url = std::move(url);
  r.fail = std::move(text);
  return r;
}

// A component whose first frame runs a lambda: listeners added on a first frame, as the scenes do.
class Spy : public Component {
 public:
  std::function<void(Spy&)> start;
  void Start() override {
    if (start) start(*this);
  }
  KV_REFLECT(Spy, )
};

class SimHarness : public ::testing::Test {
 protected:
  SimHarness() { settings_.fallback_sso_ticket = "FALLBACK-SSO"; }

  void TearDown() override {
    // Workers still waiting for an answer are released and finish before anything they use goes.
    workers_.reset();
    SetHttp(nullptr);
    SetWorkerLauncher(nullptr);
    SetAndroid(nullptr);
    SetPrefs(nullptr);
    SetDevice(nullptr);
    main_queue().Drain();
  }

  // Registers the scene as index 0 and boots it; routes, store and settings_ are in place by then.
  void Boot(SceneBuilder builder) { Boot(0, std::move(builder)); }
  // The same at another index (the downloader and the splash look at the scene's index).
  void Boot(int index, SceneBuilder builder) {
    auto now = [this] { return rt.time(); };
    auto frame = [this] { return rt.frame(); };
    log_.SetClock(now, frame);
    device_ = std::make_unique<sim::SimDevice>(log_, 1767225600000, now, android);
    if (record_android) {
      android_ = std::make_unique<sim::RecordingAndroid>(log_);
      SetAndroid(android_.get());
    }
    workers_ = std::make_unique<sim::LockstepWorkers>();
    http_ = std::make_unique<sim::ScriptedHttp>(log_, routes, *workers_, now, frame);
    SetSettings(settings_);
    SetDevice(device_.get());
    SetPrefs(&store);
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
  void RunTo(double seconds) {
    while (static_cast<double>(next_frame_) / 60.0 <= seconds + 1e-9) Step();
  }

  // Events so far, optionally of one kind ("log", "http"), from event number `from` on.
  std::vector<Json> Events(const std::string& kind = "", size_t from = 0) const {
    std::vector<Json> out;
    std::istringstream lines(stream_.str());
    std::string line;
    for (size_t i = 0; std::getline(lines, line); ++i) {
      if (i < from) continue;
      Json e = Json::parse(line);
      if (kind.empty() || e["event"] == kind) out.push_back(std::move(e));
    }
    return out;
  }
  size_t Mark() const { return log_.count(); }
  // The whole event stream, for failure messages.
  std::string Stream() const { return stream_.str(); }

  // Texts of the log events ("log" or "error" level only when given).
  std::vector<std::string> LogTexts(const std::string& level = "", size_t from = 0) const {
    std::vector<std::string> out;
    for (const Json& e : Events("log", from)) {
      if (level.empty() || e["level"] == level) out.push_back(e["text"].get<std::string>());
    }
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
  std::vector<Json> Requests(const std::string& method = "", size_t from = 0) const {
    std::vector<Json> out;
    for (Json& e : Events("http", from)) {
      if (method.empty() || e["method"] == method) out.push_back(std::move(e));
    }
    return out;
  }

  std::vector<sim::ScriptedRoute> routes;
  bool android = true;          // what the device reports
  bool record_android = false;  // calls to Android classes become `android` events
  Preferences store;
  Settings settings_;
  Runtime rt;
  TweenEngine tweens{rt};

 private:
  std::ostringstream stream_;
  sim::EventLog log_{stream_, sim::EventLog::Format::Jsonl};
  std::unique_ptr<sim::SimDevice> device_;
  std::unique_ptr<sim::LockstepWorkers> workers_;
  std::unique_ptr<sim::ScriptedHttp> http_;
  std::unique_ptr<sim::RecordingAndroid> android_;
  int64_t next_frame_ = 0;
};

}  // namespace kv::test
