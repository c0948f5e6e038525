// Runs a scenario on the simulated platform (or, live, on real HTTPS and the wall clock) and prints
// the module's observable events.
#pragma once

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "apps/sim/scenario.h"
#include "platform/frame_loop.h"
#include "platform/result.h"
#include "platform/sim/event_log.h"
#include "platform/texture.h"
#include "platform/vision/camera_feed.h"

namespace kv::gles {
class GlesRenderer;
}

namespace kv::sim {

// A program that shows the run to a person and feeds it their input (kavori-view). With one, the run
// goes on the wall clock until the host ends it, and every frame is drawn in the host's GL context.
class RunHost {
 public:
  virtual ~RunHost() = default;
  // Makes the host's GL context current for the renderer; an error leaves the frames undrawn.
  virtual Status MakeCurrent() = 0;
  // Before each frame, at wall-clock time t: the person's input as steps (applied as a scenario's are),
  // or raised on the runtime directly; false ends the run.
  virtual bool BeginFrame(Runtime& runtime, double t, std::vector<Step>& steps) = 0;
  // After each frame: shows what was drawn (null: nothing could be drawn).
  virtual void Show(gles::GlesRenderer* renderer) = 0;
  // The module asked the host to end its activity: from now on its frames no longer run, and the
  // host shows that it is over (called once).
  virtual void ModuleQuit() {}
  // The scenario's camera could not be opened (the line is already on stderr); the run goes on with
  // the still backdrop.
  virtual void CameraFailed(const std::string& /*message*/) {}
};

struct RunOptions {
  // Names the program in the messages on standard error ("kavori-sim: ...").
  std::string program = "kavori-sim";
  EventLog::Format format = EventLog::Format::Jsonl;
  bool live = false;
  std::string program_dir;  // where settings.json is looked for in live runs
  // The app's persistent data folder; empty: the scenario's `data_dir` setting, else KAVORI_DATA_DIR,
  // else a fresh temporary folder.
  std::string data_dir;
  // Binds the stored preferences to this file (loaded at the start, rewritten on every write); empty:
  // in memory only. The scenario's `prefs` are written over what the file holds.
  std::string prefs_file;
  // Where `screenshot` steps write their pictures.
  std::string shots_dir = "shots";
  // Draw every frame, not only the frames something reads; the events are the same either way.
  bool render_all = false;
  RunHost* host = nullptr;
  // Called with each screenshot's frame (24-bit RGB, rows from the top) and the draw calls that drew
  // it (-1 when no renderer drew it), before its file is written: the goldens and the benchmarks.
  std::function<void(const std::string& name, const Texture& frame, int draw_calls)> on_screenshot;
  // The reference pictures a recording camera tracks; empty: the bundled targets.
  vision::TargetLibrary target_library;
};

// 0 when the scenario ran to `until`; 1 when a step could not be carried out or the run failed.
int RunScenario(const Scenario& scenario, const RunOptions& options, std::ostream& out);

// A scenario's `fields` entry: the class must be a component class of the program and the field a
// plain one (number, text, flag, enumeration) that takes the value. Given to the parser as its check.
kv::Status CheckFieldValue(const std::string& cls, const std::string& field, const nlohmann::json& value);

// Resolves "Class.field", "Class[1].field.property", "Class.list[2].field" against the live
// components of the runtime.
Result<Inspector> ResolvePath(const Runtime& runtime, std::string_view path);
// The component named by the path's first segment ("Class" or "Class[n]"); never null.
Result<Component*> ResolveComponent(const Runtime& runtime, std::string_view segment);

}  // namespace kv::sim
