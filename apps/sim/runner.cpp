#include "apps/sim/runner.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include <stb_image_write.h>

#include "apps/sim/observed_http.h"
#include "platform/ar.h"
#include "platform/av/av_player.h"
#include "platform/device.h"
#include "platform/gles/context.h"
#include "platform/gles/renderer.h"
#include "platform/http.h"
#include "platform/preferences.h"
#include "platform/rendering.h"
#include "platform/settings.h"
#include "platform/sim/sim_platform.h"
#include "platform/sim/sim_screen.h"
#include "platform/sim/sim_video.h"
#include "platform/tween.h"
#include "platform/vision/camera_feed.h"
#include "platform/widgets.h"
#include "scenes/scenes.h"

#ifdef KAVORI_HAVE_CURL
#include "platform/real/curl_http.h"
#endif

namespace kv::sim {
namespace {

// Empty pieces are kept: "A..b" gives "A", "" and "b", and an empty path gives one empty piece.
// The views point into the caller's text, which has to outlive them.
std::vector<std::string_view> SplitDots(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    // The loop goes one past the last character, so the end of the text closes the last piece just
    // as a dot would.
    if (i == path.size() || path[i] == '.') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// Builds a picture of a single colour: the four RGBA bytes are repeated for each pixel, so 2 by 3
// pixels take 24 bytes, with a row stride of 8.
std::string MakePng(const HttpImage& image) {
  std::vector<uint8_t> pixels(static_cast<size_t>(image.width) * image.height * 4);
  for (size_t i = 0; i < pixels.size(); i += 4) {
    for (int c = 0; c < 4; ++c) pixels[i + c] = image.rgba[c];
  }
  std::string png;
  stbi_write_png_to_func(
      [](void* ctx, void* data, int size) {
        // The encoder hands its output to this callback, which appends to the string behind ctx,
        // so the result is whole however many pieces arrive.
        static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size);
      },
      &png, image.width, image.height, 4, pixels.data(), image.width * 4);
  return png;
}

// Keeps the scenario's order of routes. The answer is a variant, so at most one of the three tests
// below matches; a failing route keeps an empty body.
std::vector<ScriptedRoute> MakeRoutes(const Scenario& scenario) {
  std::vector<ScriptedRoute> routes;
  for (const Route& r : scenario.http) {
    ScriptedRoute out;
    out.method = r.method;
    out.url = r.url;
    out.prefix = r.prefix;
    out.status = r.status;
    out.after = r.after;
    out.times = r.times;
    if (const auto* body = std::get_if<HttpBody>(&r.answer)) out.body = body->bytes;
    if (const auto* image = std::get_if<HttpImage>(&r.answer)) out.body = MakePng(*image);
    if (const auto* fail = std::get_if<HttpFail>(&r.answer)) out.fail = fail->text;
    routes.push_back(std::move(out));
  }
  return routes;
}

// The frame kavori-sim offers the module: drawn by the renderer, whose GL context is made when the
// first frame is drawn (most runs read none), or, where no context can be made, the camera picture
// over the whole screen with the reason on stderr.
class RunnerFrame final : public FrameSource {
 public:
  RunnerFrame(const Runtime& runtime, int width, int height, std::shared_ptr<const Texture> camera,
              RunHost* host, std::string program)
      : runtime_(runtime),
        fallback_(width, height, camera),
        camera_(std::move(camera)),
        host_(host),
        program_(std::move(program)) {}

  int width() const override { return fallback_.width(); }
  int height() const override { return fallback_.height(); }
  void ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) override {
    if (gles::GlesRenderer* r = renderer()) return r->ReadPixels(x, y, w, h, into, dest_x, dest_y);
    fallback_.ReadPixels(x, y, w, h, into, dest_x, dest_y);
  }
  // Draws the runtime's current frame (when a renderer is there).
  void DrawNow() {
    if (gles::GlesRenderer* r = renderer()) (void)r->DrawIfStale();
  }
  // The draw calls of the last frame drawn; -1 when no renderer draws.
  int draw_calls() const { return renderer_ ? renderer_->stats().draw_calls : -1; }

  gles::GlesRenderer* renderer() {
    if (tried_) return renderer_.get();
    tried_ = true;
    if (host_) {
      if (Status current = host_->MakeCurrent(); !current) {
        std::cerr << program_ << ": frames are not drawn: " << current.message() << "\n";
        return nullptr;
      }
    } else {
      auto context = gles::GlContext::Headless();
      if (!context) {
        std::cerr << program_ << ": frames are not drawn: " << context.message() << "\n";
        return nullptr;
      }
      context_ = std::move(context).value();
    }
    auto renderer = gles::GlesRenderer::Create(width(), height());
    if (!renderer) {
      std::cerr << program_ << ": frames are not drawn: " << renderer.message() << "\n";
      return nullptr;
    }
    renderer_ = std::move(renderer).value();
    renderer_->SetCamera(camera_);
    renderer_->Follow(&runtime_);
    renderer_->SetErrorSink(
        [this](const std::string& line) { std::cerr << program_ << ": " << line << "\n"; });
    return renderer_.get();
  }

  const Runtime& runtime_;
  SimScreen fallback_;
  std::shared_ptr<const Texture> camera_;
  RunHost* host_;
  std::string program_;
  bool tried_ = false;
  // Declared before renderer_, so it is destroyed after it: the renderer's GL objects need their
  // context until they are gone.
  std::unique_ptr<gles::GlContext> context_;
  std::unique_ptr<gles::GlesRenderer> renderer_;
};

// The bridge as the run sees it: every call is recorded, and the host's quit call is noted, so that a
// person's run can show that the module has ended.
class QuitWatch final : public AndroidBridge {
 public:
  explicit QuitWatch(AndroidBridge& inner) : inner_(inner) {}
  bool quit() const { return quit_; }
  Result<AndroidObject> New(std::string_view class_name, const AndroidArgs& args) override {
    return inner_.New(class_name, args);
  }
  Result<AndroidValue> Call(const AndroidObject& target, std::string_view method,
                            const AndroidArgs& args) override {
    if (method == "quitKavoriActivity") quit_ = true;
    return inner_.Call(target, method, args);
  }
  Result<AndroidValue> CallStatic(std::string_view class_name, std::string_view method,
                                  const AndroidArgs& args) override {
    return inner_.CallStatic(class_name, method, args);
  }
  Result<AndroidValue> GetStatic(std::string_view class_name, std::string_view field) override {
    return inner_.GetStatic(class_name, field);
  }

 private:
  AndroidBridge& inner_;
  bool quit_ = false;
};

class Runner {
 public:
  Runner(const Scenario& scenario, const RunOptions& options, std::ostream& out)
      : scenario_(scenario), options_(options), log_(out, options.format), tweens_(runtime_) {}

  int Run();

 private:
  void Fail(const std::string& message) {
    if (person_input_) {
      // A person's key or click with nothing to act on in this scene (a target the scene lacks): said
      // on one line, and the run goes on as the module's own does.
      std::cerr << options_.program << ": " << message << "; nothing happens\n";
      return;
    }
    // The first failure is the one the end event reports; later ones follow from it more often than not.
    if (!failed_) {
      first_error_ = message;
      failed_step_ = current_step_;
    }
    std::cerr << options_.program << ": " << message << "\n";
    failed_ = true;
  }
  void ApplyStep(const Step& step);
  void Dump(const std::string& path);
  void ReachVideoEnd(const std::string& path);
  void Track(const action::Target& step);
  void AdvanceCamera();
  void WriteScreenshot(const std::string& name, int draw_calls);
  // A class's n-th live component, or the component at the end of a dump path.
  Result<Component*> FindTarget(const std::string& cls_or_path, int index);

  const Scenario& scenario_;
  const RunOptions& options_;
  EventLog log_;
  Runtime runtime_;
  TweenEngine tweens_;
  Preferences prefs_;
  bool failed_ = false;
  bool person_input_ = false;  // the step being applied came from the host's person, not the scenario
  std::optional<size_t> current_step_;  // the file index of the step being applied
  std::optional<size_t> failed_step_;
  std::string first_error_;
  size_t next_step_ = 0;
  std::vector<std::string> pending_shots_;
  std::atomic<double> stamp_time_{0};
  std::atomic<int64_t> stamp_frame_{0};
  std::unique_ptr<vision::CameraFeed> feed_;  // a recording or a webcam; null for a still camera
};

// A path that cannot be resolved puts its error into the event and does not call Fail, so a
// scenario can dump something that is absent and still end with 0.
void Runner::Dump(const std::string& path) {
  Result<Inspector> r = ResolvePath(runtime_, path);
  if (r) {
    log_.Emit({{"event", "dump"}, {"path", path}, {"value", r->value()}});
  } else {
    log_.Emit({{"event", "dump"}, {"path", path}, {"error", r.message()}});
  }
}

// Without a dot the name is a class and index picks the instance: "Door" with 2 becomes "Door[2]",
// with 0 it stays "Door". With a dot it is a path, and index is not used.
Result<Component*> Runner::FindTarget(const std::string& cls_or_path, int index) {
  if (cls_or_path.find('.') == std::string::npos) {
    return ResolveComponent(runtime_, cls_or_path + (index ? "[" + std::to_string(index) + "]" : ""));
  }
  KV_TRY_ASSIGN(Inspector found, ResolvePath(runtime_, cls_or_path));
  // A path may resolve to a plain value such as a number, which has an inspector but no component.
  if (found.component == nullptr) return Error(cls_or_path + " is not a component");
  return found.component;
}

// ---- Videos: the simulated players play what the scenario's `videos` lists ----

sim::VideoCatalog MakeVideoCatalog(const Scenario& scenario) {
  sim::VideoCatalog catalog;
  for (const auto& [address, video] : scenario.videos)
    catalog[address] = {video.frames, video.fps, video.starts_after, video.file};
  return catalog;
}

// The FFmpeg players behind file entries (frame-exact in scripted runs) and, in live runs, behind
// every address the scenario does not list, fetched through the run's HTTP client.
void InstallRealVideo(bool live, bool wall_clock) {
  av::PlayerOptions options;
  options.exact = !wall_clock;
  sim::RealVideo real;
  real.video = [options](Object& object) -> VideoPlayer* {
    auto& p = object.Add<av::AvVideoPlayer>();
    p.options = options;
    p.driven = true;
    return &p;
  };
  real.media = [options](Object& object) -> MediaPlayer* {
    auto& p = object.Add<av::AvMediaPlayer>();
    p.options = options;
    p.driven = true;
    return &p;
  };
  real.tick = [](Component& c) {
    if (auto* v = dynamic_cast<av::AvVideoPlayer*>(&c)) return v->Tick();
    if (auto* m = dynamic_cast<av::AvMediaPlayer*>(&c)) m->Tick();
  };
  real.reach_end = [](VideoPlayer& p) { static_cast<av::AvVideoPlayer&>(p).ReachEnd(); };
  real.set_source = [](VideoPlayer& p, const std::string& source) {
    static_cast<av::AvVideoPlayer&>(p).source = source == p.url ? "" : source;
  };
  real.unlisted_addresses = live;
  sim::SetRealVideo(std::move(real));
}

void Runner::ReachVideoEnd(const std::string& path) {
  Result<Inspector> r = ResolvePath(runtime_, path);
  auto* player = r ? dynamic_cast<SimVideoPlayer*>(r->component) : nullptr;
  // Three cases end here: a path that does not resolve, a value that is no component, and a
  // component of another kind. Only the first has a message to add.
  if (!player) return Fail("video_end: no video player at " + path + (r ? "" : " (" + r.message() + ")"));
  player->ReachEnd();
}

// ---- end of videos ----

// ---- Image targets: the target of that name, else the scene's first one under the step's name ----

void Runner::Track(const action::Target& step) {
  auto targets = runtime_.FindComponents("ImageTarget");
  if (targets.empty())
    return Fail(std::string(step.found ? "target_found" : "target_lost") + ": the scene has no image target");
  // The first target is the fallback. The loop below does not stop at a match, so of two targets
  // with the same name the later one is taken.
  auto* target = static_cast<ar::ImageTarget*>(targets[0]);
  for (Component* c : targets) {
    if (static_cast<ar::ImageTarget*>(c)->targetName == step.name && !step.name.empty())
      target = static_cast<ar::ImageTarget*>(c);
  }
  if (!step.found) return target->Lost();
  ar::TargetPose pose;
  const auto vec = [](const std::array<double, 3>& v) {
    return Vec3{static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
  };
  // A position or rotation the step leaves out keeps TargetPose's default.
  if (step.position) pose.position = vec(*step.position);
  if (step.rotation) pose.rotation = vec(*step.rotation);
  target->Found(step.name, pose);
}

// ---- end of image targets ----

// ---- A recording camera: the real tracker over a clip or a folder of pictures ----

Result<std::unique_ptr<vision::CameraFeed>> OpenRecording(const CameraSpec::Recording& rec,
                                                          const Scenario& scenario,
                                                          const RunOptions& options) {
  vision::FeedOptions feed;
  feed.what = rec.path;
  feed.fps = rec.fps;
  if (rec.intrinsics) {
    const auto& k = *rec.intrinsics;
    feed.intrinsics = vision::Intrinsics{k[0], k[1], k[2], k[3]};
  }
  feed.screen_width = scenario.screen.width;
  feed.screen_height = scenario.screen.height;
  feed.library = options.target_library ? options.target_library : vision::BundledTargets;
  return vision::CameraFeed::Open(std::move(feed));
}

// In each frame's scripted steps: the pictures due by now, tracked before any component runs; the
// recording's end once, as its own event.
void Runner::AdvanceCamera() {
  if (!feed_) return;
  if (options_.live || options_.host) {
    feed_->PumpLive();
  } else if (Status advanced = feed_->AdvanceTo(runtime_.time()); !advanced) {
    Fail("camera: " + advanced.message());
    feed_.reset();  // its last picture stays as the backdrop
    return;
  }
  for (const std::string& line : feed_->TakeWarnings()) std::cerr << "kavori-sim: " << line << "\n";
  if (feed_->TakeEnded()) {
    log_.Emit({{"event", "camera"}, {"op", "end"}, {"frames", feed_->tracked_frames()}});
  }
}

// ---- end of a recording camera ----

// The frame of this run as NAME.png in the shots folder, and its `screenshot` event.
void Runner::WriteScreenshot(const std::string& name, int draw_calls) {
  auto shot = NewTexture(ScreenWidth(), ScreenHeight(), PixelFormat::Rgb8, name);
  ReadPixels(0, 0, shot->width, shot->height, *shot, 0, 0);
  // Called before encoding and writing, so the callback gets the frame even when the file then
  // fails.
  if (options_.on_screenshot) options_.on_screenshot(name, *shot, draw_calls);
  Result<std::string> png = EncodePng(*shot);
  if (!png) return Fail("screenshot " + name + ": " + png.message());
  const std::filesystem::path folder(options_.shots_dir.empty() ? "." : options_.shots_dir);
  std::error_code ec;
  // The error is not looked at here: if the folder is missing, the file cannot be opened and the
  // stream test below reports it.
  std::filesystem::create_directories(folder, ec);
  const std::filesystem::path file = folder / (name + ".png");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(png->data(), static_cast<std::streamsize>(png->size()));
  // Closing writes out what is still buffered, so the test after it also catches a disk that
  // filled up at the end.
  out.close();
  if (!out) return Fail("screenshot " + name + ": cannot write " + file.string());
  log_.Emit({{"event", "screenshot"}, {"file", file.string()}});
}

// The shared photos' folder for this run: given, set, or fresh (`fresh` then says so).
std::string DataDir(const RunOptions& options, const Settings& settings, bool* fresh) {
  *fresh = false;
  if (!options.data_dir.empty()) return options.data_dir;
  if (!settings.data_dir.empty()) return settings.data_dir;
  // A variable that is set but empty counts as not set.
  if (const char* env = std::getenv("KAVORI_DATA_DIR"); env && *env) return env;
  *fresh = true;
  std::error_code ec;
  std::string pattern = (std::filesystem::temp_directory_path(ec) / "kavori-data-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so pattern holds the real folder name afterwards. On
  // failure the result is empty while fresh stays true, which is why the clean-up in Run also
  // tests for an empty name.
  if (ec || mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// Carries out one step, from the scenario or from a host. A return inside the lambda ends only
// this step, and problems go to Fail, so the caller gets no result.
void Runner::ApplyStep(const Step& step) {
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::SetPref>) {
          for (const auto& [key, value] : a.values) {
            // The inner visit passes the value on with its own type, so a number is not stored as
            // text.
            std::visit([&](const auto& v) { prefs_.HostSet(key, v); }, value);
          }
        } else if constexpr (std::is_same_v<A, action::Invoke>) {
          Result<Component*> found = FindTarget(a.cls, a.index);
          if (!found) return Fail("invoke " + a.cls + "." + a.op + ": " + found.message());
          Component* c = *found;
          const OpFn* op = c->reflection().FindOp(a.op);
          if (!op) return Fail("invoke: " + a.cls + " has no operation " + a.op);
          if (Status called = (*op)(c->reflected(), a.args); !called) {
            Fail("invoke " + a.cls + "." + a.op + ": " + called.message());
          }
        } else if constexpr (std::is_same_v<A, action::Key>) {
          // Escape has slot 0 and every other key name shares slot 1.
          const int k = a.name == "Escape" ? 0 : 1;
          // Only a change from up to down counts as a press: a second "down" without an "up"
          // between them leaves key_went_down alone.
          if (a.down && !input().key_held[k]) input().key_went_down[k] = true;
          input().key_held[k] = a.down;
        } else if constexpr (std::is_same_v<A, action::Pointer>) {
          if (!ScreenInputEnabled()) return;  // the touch reaches nothing while input is off
          Result<Component*> found = FindTarget(a.cls, a.index);
          if (!found) return Fail("pointer: " + found.message());
          Component* c = *found;
          bool handled = false;
          // The press goes to every handler on the component's object, not only to the named
          // component, so a step may name any component that sits beside the handler.
          for (const auto& other : c->object().components()) {
            if (auto* h = dynamic_cast<PointerHandler*>(other.get())) {
              handled = true;
              if (a.down) {
                h->OnPointerDown();
              } else {
                h->OnPointerUp();
              }
            }
          }
          if (!handled) Fail("pointer: nothing on " + a.cls + "'s object takes the pointer");
        } else if constexpr (std::is_same_v<A, action::Tap>) {
          if (!ScreenInputEnabled()) return;
          input().pointer_went_down = true;
          input().pointer_over_control = a.over_control;
          if (a.screen) {
            // With a screen position the ray is really cast. Otherwise the scenario states the
            // outcome: a hit_tag of "Door" gives a hit on "Door", and no hit_tag gives a miss.
            input().pointer_ray =
                RaycastFromScreen(static_cast<float>((*a.screen)[0]), static_cast<float>((*a.screen)[1]));
          } else {
            input().pointer_ray = {a.hit_tag.has_value(), a.hit_tag.value_or("")};
          }
        } else if constexpr (std::is_same_v<A, action::Type>) {
          Result<Inspector> r = ResolvePath(runtime_, a.field);
          auto* field = r ? dynamic_cast<InputField*>(r->component) : nullptr;
          if (!field) return Fail("type: no input field at " + a.field + (r ? "" : " (" + r.message() + ")"));
          field->Type(a.text);
        } else if constexpr (std::is_same_v<A, action::Dump>) {
          for (const auto& path : a.paths) Dump(path);
        } else if constexpr (std::is_same_v<A, action::VideoEnd>) {
          ReachVideoEnd(a.path);
        } else if constexpr (std::is_same_v<A, action::Target>) {
          Track(a);
        } else if constexpr (std::is_same_v<A, action::Screenshot>) {
          pending_shots_.push_back(a.name);  // the frame is read once it has been drawn
        } else if constexpr (std::is_same_v<A, action::ImageAdded>) {
          auto trackers = runtime_.FindComponents("TrackedImageManager");
          if (trackers.empty()) return Fail("image_added: the scene has no image tracker");
          static_cast<ar::TrackedImageManager*>(trackers[0])->ImagesDetected(a.names);
        } else {
          // An action type without a branch above still compiles and fails here when its step
          // comes up, so a new action needs its own branch.
          Fail("step " + std::to_string(step.source_index) +
               ": this action has no receiver in the module yet");
        }
      },
      step.action);
}

int Runner::Run() {
  const double frame_time = 1.0 / 60.0;
  auto now = [this] { return runtime_.time(); };
  auto frame = [this] { return runtime_.frame(); };
  // Events are stamped from a copy of the frame's time and number: live workers emit events (their
  // requests, their log lines) while the main thread moves on.
  log_.SetClock([this] { return stamp_time_.load(); }, [this] { return stamp_frame_.load(); });

  SimDevice device(log_, scenario_.utc_start, now, scenario_.android);
  RecordingAndroid recorded(log_);
  QuitWatch android(recorded);
  LockstepWorkers workers;
  ScriptedHttp scripted(log_, MakeRoutes(scenario_), workers, now, frame);

  Settings settings;
  if (options_.live) {
    if (Status loaded = LoadSettings(options_.program_dir, settings); !loaded) {
      std::cerr << options_.program << ": " << loaded.message() << "\n";
      return 1;
    }
  }
  for (const auto& [key, value] : scenario_.settings) {
    if (Status applied = ApplySettingsJson(Json{{key, value}}.dump(), settings); !applied) {
      std::cerr << options_.program << ": " << applied.message() << "\n";
      return 2;
    }
  }
  if (options_.live) {
    // Without any host a live run would spend its whole length failing against the placeholder
    // names. (One host is enough: the trophy scene needs only the resource server.)
    const Settings placeholders;
    if (settings.resource_host == placeholders.resource_host &&
        settings.trivia_host == placeholders.trivia_host) {
      std::cerr << options_.program
                << ": --live needs the servers to talk to; set KAVORI_RESOURCE_HOST and "
                   "KAVORI_TRIVIA_HOST"
                << (settings.ca_file.empty() ? " (and KAVORI_CA_FILE for a server of a CA of its own)" : "")
                << ", or name a settings file in KAVORI_SETTINGS (keys resource_host, trivia_host, ca_file)."
                << " kavori-devserver prints the origin and ca_file to use.\n";
      return 1;
    }
  }
  if (options_.live) {
    // A CA file that cannot be read would fail only the first request; it stops the run here.
    if (Status ca = CheckCaFile(settings.ca_file, "ca_file"); !ca) {
      std::cerr << "kavori-sim: " << ca.message() << "\n";
      return 1;
    }
  }
  bool fresh_data_dir = false;
  settings.data_dir = DataDir(options_, settings, &fresh_data_dir);
  SetSettings(settings);

  // Until a renderer draws, the rendered frame is the camera's picture over the whole screen.
  std::shared_ptr<const Texture> camera;
  if (scenario_.camera.recording) {
    Result<std::unique_ptr<vision::CameraFeed>> opened =
        OpenRecording(*scenario_.camera.recording, scenario_, options_);
    if (opened) {
      feed_ = std::move(opened).value();
      camera = feed_->picture();
    } else if (options_.host) {
      // A person at a window still gets the scene, on the still backdrop, and is told why.
      std::cerr << "kavori-sim: camera: " << opened.message() << "\n";
      options_.host->CameraFailed("camera: " + opened.message());
    } else {
      std::cerr << "kavori-sim: camera: " << opened.message() << "\n";
      return 1;
    }
  }
  if (!camera && scenario_.camera.file_bytes) {
    Result<std::shared_ptr<Texture>> picture = DecodeTexture(*scenario_.camera.file_bytes, "camera");
    if (!picture) {
      std::cerr << options_.program << ": camera: " << scenario_.camera.file << ": " << picture.message()
                << "\n";
      return 2;
    }
    camera = std::move(picture).value();
  } else if (!camera) {
    const auto& c = scenario_.camera.rgba;
    camera = SimScreen::SolidCamera(c[0], c[1], c[2], c[3]);
  }
  RunnerFrame screen(runtime_, scenario_.screen.width, scenario_.screen.height, camera, options_.host,
                     options_.program);
  device.SetCamera(camera);
  SetFrameSource(&screen);
  SetScreenInput(true);

#ifdef KAVORI_HAVE_CURL
  std::unique_ptr<CurlHttpClient> curl;
  std::unique_ptr<ObservedHttp> observed;
#endif
  SetDevice(&device);
  SetAndroid(&android);
  SetPrefs(&prefs_);
  if (options_.live) {
#ifdef KAVORI_HAVE_CURL
    CurlHttpClient::Options curl_options;
    curl_options.ca_file = settings.ca_file;
    curl = std::make_unique<CurlHttpClient>(curl_options);
    observed = std::make_unique<ObservedHttp>(log_, *curl);
    SetHttp(observed.get());
#else
    std::cerr << options_.program << ": built without the real network\n";
    return 1;
#endif
  } else {
    SetHttp(&scripted);
    SetWorkerLauncher(&workers);
  }

  // The host's store as it stands when the module starts: the file's contents, then the scenario's
  // values written over them.
  if (!options_.prefs_file.empty()) {
    if (Status bound = prefs_.BindFile(options_.prefs_file); !bound) {
      std::cerr << "kavori-sim: --prefs-file: " << bound.message() << "\n";
      SetHttp(nullptr);
      SetWorkerLauncher(nullptr);
      SetAndroid(nullptr);
      SetPrefs(nullptr);
      SetDevice(nullptr);
      SetFrameSource(nullptr);
      return 1;
    }
  }
  for (const auto& [key, value] : scenario_.prefs) {
    std::visit([&](const auto& v) { prefs_.HostSet(key, v); }, value);
  }
  prefs_.SetWriteObserver([this](std::string_view key, const Preferences::Value& value) {
    Json v = std::holds_alternative<int32_t>(value) ? Json(std::get<int32_t>(value))
                                                    : Json(std::get<std::string>(value));
    // Live runs carry the fan's real ticket; scripted ones print their test values as they are.
    if (options_.live && IsTicketPref(key) && v.is_string() && !v.get_ref<const std::string&>().empty()) {
      v = kMaskedTicket;
    }
    log_.Emit({{"event", "pref"}, {"key", std::string(key)}, {"value", v}});
  });

  auto& hooks = runtime_.hooks();
  hooks.scene_loaded = [this](int index) { log_.Emit({{"event", "scene"}, {"index", index}}); };
  hooks.before_awake = [this](Component& c) {
    for (const FieldValue& f : scenario_.fields) {
      if (f.cls == c.class_name() && !c.reflection().SetField(c.reflected(), f.field, f.value)) {
        Fail("fields: " + f.cls + "." + f.field + " is not a settable field of that type");
      }
    }
  };
  hooks.begin_frame = [this] {
    stamp_time_ = runtime_.time();
    stamp_frame_ = runtime_.frame();
    while (next_step_ < scenario_.steps.size() && scenario_.steps[next_step_].at <= runtime_.time() + 1e-9) {
      current_step_ = scenario_.steps[next_step_].source_index;
      ApplyStep(scenario_.steps[next_step_++]);
      current_step_.reset();
    }
    AdvanceCamera();
  };
  if (!options_.live) hooks.before_queue = [&scripted] { scripted.Deliver(); };
  hooks.render = [this, &screen] {
    if (options_.render_all || options_.host || !pending_shots_.empty()) screen.DrawNow();
    for (const std::string& name : pending_shots_) WriteScreenshot(name, screen.draw_calls());
    pending_shots_.clear();
  };

  ar::ResetInput();
  SetVideoCatalog(MakeVideoCatalog(scenario_));
  InstallSimVideoPlayers();
  InstallRealVideo(options_.live, options_.live || options_.host != nullptr);

  scenes::RegisterAll(runtime_);
  runtime_.Boot(scenes::kStart);
  if (feed_ && (options_.live || options_.host)) feed_->StartLive();

  if (options_.host) {
    // A person's run: the scenario's steps and the network on the wall clock, until the host ends it.
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    std::vector<Step> typed;
    bool ended = false;
    for (;;) {
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      typed.clear();
      if (!options_.host->BeginFrame(runtime_, t, typed)) break;
      // On a phone the host ends the module's activity: its frames, and the person's input, stop here.
      if (!ended) {
        person_input_ = true;
        for (const Step& step : typed) ApplyStep(step);
        person_input_ = false;
        runtime_.RunFrame(t);
        input().EndFrame();
        if (android.quit()) {
          ended = true;
          options_.host->ModuleQuit();
        }
      }
      options_.host->Show(screen.renderer());
      next += std::chrono::microseconds(1000000 / std::max(1, device.target_frame_rate()));
      if (next < std::chrono::steady_clock::now()) next = std::chrono::steady_clock::now();
      std::this_thread::sleep_until(next);
    }
  } else if (options_.live) {
    const auto start = std::chrono::steady_clock::now();
    auto next = start;
    for (;;) {
      const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (t > scenario_.until) break;
      runtime_.RunFrame(t);
      input().EndFrame();
      next += std::chrono::microseconds(1000000 / std::max(1, device.target_frame_rate()));
      std::this_thread::sleep_until(next);
    }
  } else {
    for (int64_t k = 0;; ++k) {
      const double t = static_cast<double>(k) * frame_time;
      if (t > scenario_.until + 1e-9) break;
      runtime_.RunFrame(t);
      input().EndFrame();
    }
  }
  // Workers still waiting on the scripted network end now, while their log still reaches this run.
  workers.Shutdown();
  Json end = {{"event", "end"}, {"reason", failed_ ? "step failed" : "until"}};
  if (failed_) {
    if (failed_step_) end["step"] = *failed_step_;
    end["error"] = first_error_;
  }
  log_.Emit(end);
  main_queue().Clear();
  feed_.reset();

  // Nothing of this run may outlive it.
  SetHttp(nullptr);
  SetWorkerLauncher(nullptr);
  SetAndroid(nullptr);
  SetPrefs(nullptr);
  SetDevice(nullptr);
  SetVideoPlayerFactory(nullptr);
  SetMediaPlayerFactory(nullptr);
  SetVideoCatalog({});
  sim::SetRealVideo({});
  SetFrameSource(nullptr);
  // A fresh data folder that nothing was written to goes; one with photos stays for looking at.
  if (fresh_data_dir && !settings.data_dir.empty()) {
    std::error_code ec;
    std::filesystem::remove(settings.data_dir, ec);
  }
  SetScreenInput(true);
  return failed_ ? 1 : 0;
}

}  // namespace

kv::Status CheckFieldValue(const std::string& cls, const std::string& field, const nlohmann::json& value) {
  const std::vector<const ReflectionTable*> tables = ComponentTables(cls);
  if (tables.empty()) return kv::Error("no component class " + cls);
  bool known = false;
  std::optional<FieldRange> range;
  for (const ReflectionTable* table : tables) {
    if (table->CanSetField(field, Json(value))) return {};
    known = known || table->HasField(field);
    if (!range) range = table->RangeOf(field);
  }
  if (!known) return kv::Error(cls + " has no field " + field);
  if (range && value.is_number() && !range->Contains(value.get<double>())) {
    return kv::Error(OutOfRangeText(cls + "." + field, value.get<double>(), *range));
  }
  return kv::Error(cls + "." + field + " is not a plain field (number, text, flag, enumeration) taking " +
                   value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

// A missing index means the first instance, so "Door" and "Door[0]" find the same component. The
// index counts among the components live at the moment, so it can point to another one later in
// the run.
Result<Component*> ResolveComponent(const Runtime& runtime, std::string_view segment) {
  std::string_view name;
  std::optional<size_t> index;
  if (!SplitIndexedName(segment, name, index)) {
    return Error("malformed path segment \"" + std::string(segment) + "\"");
  }
  auto found = runtime.FindComponents(name);
  const size_t i = index.value_or(0);
  if (i >= found.size()) {
    return Error("no live " + std::string(name) + (index ? "[" + std::to_string(i) + "]" : ""));
  }
  return found[i];
}

// Walks the path from one inspector to the next: "Door.items[2].name" finds the component Door,
// its member "items", that list's element 2, and then the member "name". The first part that
// cannot be followed ends the walk with an error.
Result<Inspector> ResolvePath(const Runtime& runtime, std::string_view path) {
  std::vector<std::string_view> parts = SplitDots(path);
  if (parts.size() < 2) return Error("a path names a class and a field");
  KV_TRY_ASSIGN(Component * c, ResolveComponent(runtime, parts[0]));
  // A starting point made from the component's reflection table. It is never returned itself, as
  // at least one field follows. Its functions hold a bare pointer to the component, so they are
  // good only while that is alive.
  Inspector current;
  current.value = [c] { return c->reflection().AllFields(c->reflected()); };
  current.member = [c](std::string_view name) { return c->reflection().FindField(c->reflected(), name); };
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view name;
    std::optional<size_t> index;
    if (!SplitIndexedName(parts[i], name, index))
      return Error("malformed path segment \"" + std::string(parts[i]) + "\"");
    // A plain value has no member function, so going deeper into a number stops here.
    if (!current.member) return Error(std::string(name) + ": has no fields");
    auto next = current.member(name);
    if (!next) return Error("no field \"" + std::string(name) + "\"");
    current = std::move(*next);
    if (index) {
      if (!current.element) return Error(std::string(name) + ": not a list");
      auto item = current.element(*index);
      if (!item) return Error(std::string(parts[i]) + ": index out of range");
      current = std::move(*item);
    }
  }
  return current;
}

// Each call gets a new Runner, so no step or failure carries over. The installed services are
// shared by the whole process, so two runs must not overlap.
int RunScenario(const Scenario& scenario, const RunOptions& options, std::ostream& out) {
  Runner runner(scenario, options, out);
  return runner.Run();
}

}  // namespace kv::sim
