// The simulated platform in process for the media components and the screens: a runtime stepped at
// k/60 s with its tween engine, the event stream in memory, the scripted network, and a scene built
// at any index (the downloader and the splash look at the scene's index).
//
//   routes.push_back(Picture("https://res.test/a.png", 2, 2));
//   Boot(kv::scenes::kTrivia, [](kv::Scene& s) { s.CreateObject("ImageDownloader").Add<ImageDownloader>();
//   }); RunTo(0.5);
#pragma once

#include "tests/support/png.h"
#include "tests/support/sim_harness.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/device.h"
#include "platform/frame_loop.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/settings.h"
#include "platform/sim/event_log.h"
#include "platform/sim/sim_platform.h"
#include "platform/tween.h"

namespace kv::test {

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

// The shared harness; the media tests add nothing to it.
using MediaFixture = SimHarness;

}  // namespace kv::test
