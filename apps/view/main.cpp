// kavori-view: the module in a desktop window, on the wall clock, played with the mouse and the keys.
// It runs kavori-sim's runner with itself as the host: a scenario's scripted network and steps, or the
// live servers; the window shows every frame, and the person's input becomes the platform's events.
#include <GLES3/gl3.h>
#include <SDL.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "apps/sim/runner.h"
#include "apps/sim/scenario.h"
#include "platform/ar.h"
#include "platform/device.h"
#include "platform/gles/context.h"
#include "platform/gles/renderer.h"
#include "platform/gles/text.h"
#include "platform/hit_test.h"
#include "platform/touch.h"

namespace {

// Shown by --help and in the window's overlay.
constexpr const char* kKeys[] = {
    "mouse       the pointer: click controls, tap the towel",
    "Escape      the back key",
    "1 2 3 4     the sticker targets found / lost",
    "T           the towel target found (2.5 m off) / lost",
    "F1 .. F6    images tkwa .. tkwf detected",
    "A           the A key",
    "typing      goes to the focused input field",
    "H           shows or hides this list (shown for the first 10 s)",
};

std::string KeysText(const char* indent) {
  std::string out;
  for (const char* line : kKeys) out += std::string(indent) + line + "\n";
  return out;
}

// The key list as the overlay shows it: the help's columns need a fixed-width font, so here the key
// and its meaning are joined by ": ".
std::string KeysOverlayText() {
  std::string text;
  for (const char* line : kKeys) {
    std::string l = line;
    const size_t gap = l.find("  ");
    if (gap != std::string::npos) l = l.substr(0, gap) + ":  " + l.substr(l.find_first_not_of(' ', gap));
    text += l + "\n";
  }
  return text;
}

// Shown over the last frame once the module has asked the host to end it.
constexpr const char* kQuitText =
    "The module has quit.\n"
    "On a phone the host app takes over here.\n"
    "Close the window to end.";

// A panel of text, laid out once by the renderer's text engine and composed on the CPU into a picture
// that is blitted over the frame (no scene of its own: the module's runtime is the only one).
class Overlay {
 public:
  Overlay(int width, int height, float font_size, kv::TextAlign align)
      : width_(width), height_(height), font_size_(font_size), align_(align) {}

  bool Make(const std::string& text) {
    auto engine = kv::gles::TextEngine::Load(kv::gles::kDefaultFont);
    if (!engine) return false;
    const kv::gles::TextLayout& layout =
        (*engine)->Layout(text, font_size_, width_ - 24, height_ - 12, align_);
    const std::vector<uint8_t>& atlas = (*engine)->atlas();
    const int a = kv::gles::TextEngine::kAtlasSize;
    // Dark grey under light text; GL wants the bottom row first.
    std::vector<uint8_t> pixels(static_cast<size_t>(width_) * height_ * 4);
    for (size_t i = 0; i < pixels.size(); i += 4)
      pixels[i] = pixels[i + 1] = pixels[i + 2] = 24, pixels[i + 3] = 255;
    for (const kv::gles::PlacedGlyph& g : layout.glyphs) {
      const int w = static_cast<int>(std::lround(g.x1 - g.x0)),
                h = static_cast<int>(std::lround(g.y1 - g.y0));
      const int u = static_cast<int>(std::lround(g.u0 * a)), v = static_cast<int>(std::lround(g.v0 * a));
      for (int row = 0; row < h; ++row) {
        for (int col = 0; col < w; ++col) {
          const int x = 12 + static_cast<int>(g.x0) + col, y = 6 + static_cast<int>(g.y0) + row;
          if (x < 0 || y < 0 || x >= width_ || y >= height_ || u + col >= a || v + row >= a) continue;
          const uint8_t coverage = atlas[static_cast<size_t>(v + row) * a + u + col];
          uint8_t* px = pixels.data() + (static_cast<size_t>(height_ - 1 - y) * width_ + x) * 4;
          for (int c = 0; c < 3; ++c)
            px[c] = static_cast<uint8_t>(std::max<int>(px[c], coverage * 235 / 255));
        }
      }
    }
    glGenTextures(1, &texture_);
    glBindTexture(GL_TEXTURE_2D, texture_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width_, height_, 0, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    glGenFramebuffers(1, &fbo_);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture_, 0);
    return glGetError() == GL_NO_ERROR;
  }

  // At (x, y) of the window, w wide with its own proportions (GL's y counts from the bottom).
  void Blit(int x, int y, int w) {
    if (!fbo_) return;
    const int h = w * height_ / width_;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, fbo_);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBlitFramebuffer(0, 0, width_, height_, x, y, x + w, y + h, GL_COLOR_BUFFER_BIT, GL_LINEAR);
  }
  int height_for(int w) const { return w * height_ / width_; }

 private:
  const int width_, height_;
  float font_size_;
  kv::TextAlign align_;
  unsigned texture_ = 0, fbo_ = 0;
};

class Viewer final : public kv::sim::RunHost {
 public:
  // `shown`: the video driver shows its windows to someone (not SDL's offscreen or dummy driver).
  Viewer(SDL_Window* window, bool shown, int frame_width, int frame_height, int64_t max_frames)
      : window_(window),
        shown_(shown),
        frame_w_(frame_width),
        frame_h_(frame_height),
        max_frames_(max_frames) {}
  ~Viewer() override {
    overlay_.reset();
    quit_card_.reset();
    if (gl_) SDL_GL_DeleteContext(gl_);
  }

  kv::Status MakeCurrent() override {
    // A window nobody sees is drawn as kavori-sim draws: headless, on a context of the module's own,
    // which leaves the GL driver loaded when the run ends.
    gl_ = shown_ ? SDL_GL_CreateContext(window_) : nullptr;
    if (gl_ && SDL_GL_MakeCurrent(window_, gl_) == 0) {
      SDL_GL_SetSwapInterval(1);
    } else {
      if (shown_) {
        // No GL in this window: draw offscreen, and the window stays dark.
        std::cerr << "kavori-view: the window has no OpenGL ES 3 context (" << SDL_GetError()
                  << "); drawing offscreen\n";
      }
      if (gl_) SDL_GL_DeleteContext(gl_);
      gl_ = nullptr;
      KV_TRY_ASSIGN(headless_, kv::gles::GlContext::Headless());
    }
    overlay_ = std::make_unique<Overlay>(540, 236, 17.0f, kv::TextAlign::Left);
    // A camera that could not be opened is said above the keys.
    if (!overlay_->Make((camera_error_.empty() ? "" : camera_error_ + "\n") + KeysOverlayText()))
      overlay_.reset();
    quit_card_ = std::make_unique<Overlay>(540, 150, 22.0f, kv::TextAlign::Center);
    if (!quit_card_->Make(kQuitText)) quit_card_.reset();
    return {};
  }

  void ModuleQuit() override {
    quit_ = true;
    std::cerr << "kavori-view: the module has quit; close the window to end\n";
    SDL_SetWindowTitle(window_, "Kavori (quit)");
  }

  bool BeginFrame(kv::Runtime& runtime, double t, std::vector<kv::sim::Step>& steps) override {
    if (max_frames_ >= 0 && frames_++ >= max_frames_) return false;
    // The list covers the bottom controls: it goes after a while unless the person asked for it.
    if (!keys_toggled_ && t > kKeysShownFor) show_keys_ = false;
    if (runtime.scene() != scene_) {  // a new scene: nothing pressed carries over
      scene_ = runtime.scene();
      touch_.Cancel();
    }
    for (SDL_Event e; SDL_PollEvent(&e);) {
      switch (e.type) {
        case SDL_QUIT:
          return false;
        case SDL_MOUSEBUTTONDOWN:
          if (e.button.button == SDL_BUTTON_LEFT) PointerDown(runtime, e.button.x, e.button.y, steps);
          break;
        case SDL_MOUSEBUTTONUP:
          if (e.button.button == SDL_BUTTON_LEFT) PointerUp(runtime, e.button.x, e.button.y);
          break;
        case SDL_TEXTINPUT:
          if (kv::InputField* field = Focused(runtime)) field->Type(field->text() + e.text.text);
          break;
        case SDL_KEYDOWN:
        case SDL_KEYUP:
          Key(runtime, e.key, steps);
          break;
        default:
          break;
      }
    }
    return true;
  }

  void CameraFailed(const std::string& message) override {
    camera_error_ = message;
    SDL_SetWindowTitle(window_, ("Kavori - " + message).c_str());
  }

  void Show(kv::gles::GlesRenderer* renderer) override {
    if (!gl_ || !renderer) return;
    int w = 0, h = 0;
    SDL_GL_GetDrawableSize(window_, &w, &h);
    renderer->Present(w, h);
    const Place p = Letterbox(w, h);
    if (overlay_ && show_keys_ && !quit_) {
      overlay_->Blit(static_cast<int>(p.x), h - static_cast<int>(p.y + p.h), static_cast<int>(p.w * 0.6f));
    }
    if (quit_card_ && quit_) {
      // Across the middle of the frame, which stays as the module left it.
      const int cw = static_cast<int>(p.w * 0.9f);
      quit_card_->Blit(static_cast<int>(p.x + (p.w - cw) / 2),
                       h - static_cast<int>(p.y + p.h / 2) - quit_card_->height_for(cw) / 2, cw);
    }
    SDL_GL_SwapWindow(window_);
  }

 private:
  struct Place {
    float x, y, w, h;
  };
  // Where the frame lies in a window of that size, as the renderer presents it.
  Place Letterbox(int w, int h) const {
    const float scale = std::min(static_cast<float>(w) / frame_w_, static_cast<float>(h) / frame_h_);
    const float fw = frame_w_ * scale, fh = frame_h_ * scale;
    return {(w - fw) / 2, (h - fh) / 2, fw, fh};
  }
  // A mouse position in the window's points as a position on the frame, in its pixels.
  std::optional<std::pair<float, float>> ToFrame(int x, int y) const {
    int ww = 0, wh = 0, dw = 0, dh = 0;
    SDL_GetWindowSize(window_, &ww, &wh);
    SDL_GL_GetDrawableSize(window_, &dw, &dh);
    if (gl_ == nullptr || dw <= 0) dw = ww, dh = wh;
    const float px = ww > 0 ? x * static_cast<float>(dw) / ww : x,
                py = wh > 0 ? y * static_cast<float>(dh) / wh : y;
    const Place p = Letterbox(dw, dh);
    if (p.w <= 0 || px < p.x || py < p.y || px >= p.x + p.w || py >= p.y + p.h) return std::nullopt;
    return std::pair{(px - p.x) * frame_w_ / p.w, (py - p.y) * frame_h_ / p.h};
  }

  void PointerDown(kv::Runtime& runtime, int x, int y, std::vector<kv::sim::Step>& steps) {
    const auto at = ToFrame(x, y);
    if (!at || !runtime.scene() || !kv::ScreenInputEnabled()) return;
    const kv::Hit hit = touch_.Down(*runtime.scene(), at->first, at->second, frame_w_, frame_h_);
    // The touch also goes into the world: the platform's ray cast from the camera through this point
    // says which object it reaches, as on a phone.
    kv::sim::action::Tap tap;
    tap.over_control = hit.over_control();
    tap.screen = {at->first, at->second};
    steps.push_back(Step(tap));
  }

  void PointerUp(kv::Runtime& runtime, int x, int y) {
    // Let go off the frame: no control is under it, so nothing is clicked.
    const auto at = ToFrame(x, y).value_or(std::pair{-1.0f, -1.0f});
    touch_.Up(runtime.scene(), at.first, at.second, frame_w_, frame_h_);
  }

  // The image target the towel-tagged object sits under, if any.
  static kv::ar::ImageTarget* TowelTarget(const kv::Runtime& runtime) {
    if (!runtime.scene()) return nullptr;
    for (const auto& o : runtime.scene()->objects()) {
      if (o->tag() != "towel") continue;
      for (const kv::Object* p = o.get(); p != nullptr; p = p->parent()) {
        if (auto* target = p->Get<kv::ar::ImageTarget>()) return target;
      }
    }
    return nullptr;
  }
  static std::vector<kv::InputField*> Fields(const kv::Runtime& runtime) {
    std::vector<kv::InputField*> out;
    if (!runtime.scene()) return out;
    for (const auto& o : runtime.scene()->objects()) {
      for (const auto& c : o->components()) {
        if (auto* f = dynamic_cast<kv::InputField*>(c.get())) out.push_back(f);
      }
    }
    return out;
  }
  static void Focus(const kv::Runtime& runtime, kv::InputField* field) {
    for (kv::InputField* f : Fields(runtime)) f->focused = f == field;
  }
  static kv::InputField* Focused(const kv::Runtime& runtime) {
    for (kv::InputField* f : Fields(runtime)) {
      if (f->focused && f->interactable && f->object().active_in_hierarchy()) return f;
    }
    return nullptr;
  }

  static kv::sim::Step Step(kv::sim::Step::Action action) {
    kv::sim::Step step;
    step.action = std::move(action);
    return step;
  }

  // A listed key that has nothing to act on in this scene: one line, and the run goes on.
  static void Note(const std::string& key, const std::string& why) {
    std::cerr << "kavori-view: " << key << ": " << why << "; nothing happens\n";
  }

  // The n-th image target of the scene, found when lost and lost when found.
  static void ToggleTarget(const kv::Runtime& runtime, size_t n, const std::string& key,
                           std::vector<kv::sim::Step>& steps) {
    auto targets = runtime.FindComponents("ImageTarget");
    if (n >= targets.size()) {
      return Note(key, targets.empty() ? "this scene has no image target"
                                       : "this scene has " + std::to_string(targets.size()) +
                                             " image target" + (targets.size() == 1 ? "" : "s"));
    }
    Toggle(static_cast<kv::ar::ImageTarget*>(targets[n]), steps);
  }
  static void Toggle(const kv::ar::ImageTarget* target, std::vector<kv::sim::Step>& steps,
                     std::optional<std::array<double, 3>> position = std::nullopt) {
    kv::sim::action::Target step;
    step.name = target->targetName;
    step.found = !target->tracked();
    step.position = position;
    steps.push_back(Step(step));
  }

  void Key(kv::Runtime& runtime, const SDL_KeyboardEvent& key, std::vector<kv::sim::Step>& steps) {
    const SDL_Keycode k = key.keysym.sym;
    const bool down = key.type == SDL_KEYDOWN;
    if (k == SDLK_ESCAPE || (k == SDLK_a && !Focused(runtime))) {
      if (!key.repeat) steps.push_back(Step(kv::sim::action::Key{k == SDLK_ESCAPE ? "Escape" : "A", down}));
      return;
    }
    if (!down) return;
    if (kv::InputField* field = Focused(runtime)) {
      if (k == SDLK_BACKSPACE && !field->text().empty()) {
        std::string text = field->text();
        do {
          text.pop_back();
        } while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80);
        if (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0xC0) text.pop_back();
        field->Type(text);
      }
      if (k == SDLK_RETURN) Focus(runtime, nullptr);
      if (k < SDLK_F1 || k > SDLK_F6) return;  // letters and digits type while a field has the focus
    }
    if (key.repeat) return;
    if (k >= SDLK_1 && k <= SDLK_4) {
      ToggleTarget(runtime, static_cast<size_t>(k - SDLK_1),
                   std::string(1, static_cast<char>('1' + (k - SDLK_1))), steps);
    }
    if (k == SDLK_t) {
      if (const kv::ar::ImageTarget* towel = TowelTarget(runtime)) {
        // Held farther off than the default half metre, so the cloth fits the screen with room
        // beside it, where a tap reaches nothing.
        Toggle(towel, steps, std::array<double, 3>{0, 0, kTowelDistance});
      } else {
        ToggleTarget(runtime, 0, "T", steps);
      }
    }
    if (k >= SDLK_F1 && k <= SDLK_F6) {
      const std::string key = "F" + std::to_string(1 + (k - SDLK_F1));
      if (runtime.FindComponents("TrackedImageManager").empty()) {
        Note(key, "this scene tracks no trophy images");
      } else {
        steps.push_back(
            Step(kv::sim::action::ImageAdded{{std::string("tkw") + static_cast<char>('a' + (k - SDLK_F1))}}));
      }
    }
    if (k == SDLK_h) {
      show_keys_ = !show_keys_;
      keys_toggled_ = true;
    }
  }

  SDL_Window* window_;
  bool shown_;
  int frame_w_, frame_h_;
  int64_t max_frames_, frames_ = 0;
  SDL_GLContext gl_ = nullptr;
  std::unique_ptr<kv::gles::GlContext> headless_;
  std::unique_ptr<Overlay> overlay_;
  std::unique_ptr<Overlay> quit_card_;
  bool quit_ = false;
  std::string camera_error_;
  static constexpr double kKeysShownFor = 10;    // seconds
  static constexpr double kTowelDistance = 2.5;  // metres
  bool show_keys_ = true;
  bool keys_toggled_ = false;
  const kv::Scene* scene_ = nullptr;
  kv::Touch touch_;
};

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"kavori-view: plays the Kavori module in a window, with the mouse as the finger"};
  app.footer(
      "Keys:\n" + KeysText("  ") +
      "\nWith --scenario the scenario's network and steps run on the wall clock (its `until` is not an end);"
      "\nwith --live the servers come from the settings, as for kavori-sim run --live. Exit codes: 0 done,"
      "\n1 the run failed, 2 bad command line or scenario, 3 no video driver could open a window.");
  std::string scenario_file, data_dir, camera;
  bool live = false;
  std::optional<int> scene_id;
  int64_t frames = -1;
  app.add_option("--scenario", scenario_file, "scenario file (JSON): its scripted network and steps");
  app.add_flag("--live", live, "real HTTPS against the servers of the settings (kavori-devserver)");
  app.add_option("--scene-id", scene_id,
                 "the launch key the host writes as \"scene_id\" (0 towel, 1 sticker, 2 trophy, 3 trivia)");
  app.add_option("--data-dir", data_dir, "the app's persistent data folder (shared photos go under it)");
  app.add_option(
      "--camera", camera,
      "what the AR camera sees, tracked for the printed targets: a webcam (/dev/video0), a clip or "
      "a folder of numbered pictures");
  double camera_fps = 0;
  app.add_option("--camera-fps", camera_fps,
                 "frames per second of --camera's clip (default its own) or folder")
      ->check(CLI::PositiveNumber);
  app.add_option("--frames", frames, "stop after this many frames (for checks)")
      ->check(CLI::NonNegativeNumber);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (scenario_file.empty() && !live && camera.empty()) {
    std::cerr << "kavori-view: give --scenario FILE, --live or --camera (see --help)\n";
    return 2;
  }

  kv::sim::Scenario scenario;
  if (!scenario_file.empty()) {
    kv::sim::ScenarioChecks checks;
    checks.field = &kv::sim::CheckFieldValue;
    kv::sim::ScenarioResult parsed = kv::sim::LoadScenarioFile(scenario_file, checks);
    if (!parsed) {
      std::cerr << "kavori-view: " << parsed.error().ToString() << "\n";
      return 2;
    }
    scenario = std::move(parsed).value();
  }
  if (scene_id) scenario.prefs.emplace_back("scene_id", static_cast<int32_t>(*scene_id));
  if (!camera.empty()) {
    kv::sim::CameraSpec::Recording rec;
    rec.given = rec.path = camera;
    rec.fps = camera_fps;
    scenario.camera.recording = rec;
  }

  SDL_SetHint(SDL_HINT_OPENGL_ES_DRIVER, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::cerr << "kavori-view: no video driver can open a window: " << SDL_GetError() << "\n";
    return 3;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_ES);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 0);
  // Phone proportions, as tall as most desktops show whole.
  const int height = 800,
            width = std::max(1, height * scenario.screen.width / std::max(1, scenario.screen.height));
  const std::string driver = SDL_GetCurrentVideoDriver() ? SDL_GetCurrentVideoDriver() : "";
  const bool shown = driver != "offscreen" && driver != "dummy";
  SDL_Window* window =
      shown ? SDL_CreateWindow("Kavori", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                               SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI)
            : nullptr;
  if (!window)
    window = SDL_CreateWindow("Kavori", SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, width, height,
                              SDL_WINDOW_RESIZABLE);
  if (!window) {
    std::cerr << "kavori-view: no window: " << SDL_GetError() << "\n";
    SDL_Quit();
    return 3;
  }
  std::cerr << "kavori-view: video driver " << driver
            << (shown ? "" : " (nothing is shown; frames are drawn headless)") << "\n";
  SDL_StartTextInput();

  int code = 0;
  {
    Viewer viewer(window, shown, scenario.screen.width, scenario.screen.height, frames);
    kv::sim::RunOptions options;
    options.program = "kavori-view";
    options.format = kv::sim::EventLog::Format::Text;
    options.live = live;
    options.data_dir = data_dir;
    options.host = &viewer;
    std::error_code ec;
    options.program_dir = std::filesystem::canonical("/proc/self/exe", ec).parent_path().string();
    code = kv::sim::RunScenario(scenario, options, std::cout);
  }
  SDL_DestroyWindow(window);
  SDL_Quit();
  return code;
}
