// kavori-sim: runs the module on the simulated platform from a scenario file.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include <CLI/CLI.hpp>

#include "apps/sim/runner.h"
#include "apps/sim/scenario.h"
#include "platform/av/av_clip.h"

// Parses the command line into one of two commands and turns the outcome into an exit code. The
// clip command writes its MP4 and returns early. Otherwise the scenario file is loaded and
// checked, the flags are copied into RunOptions, and RunScenario sends its events to standard
// output or to the --out file. Bad usage or a scenario that does not load gives 2; a failed run or
// a failed write gives 1.
int main(int argc, char** argv) {
  CLI::App app{"kavori-sim: runs the Kavori module from a scenario and prints what it does"};
  app.require_subcommand(1);
  CLI::App* run = app.add_subcommand("run", "run a scenario file");
  std::string file, format = "jsonl", out_path;
  bool live = false;
  run->add_option("scenario", file, "scenario file (JSON)")->required();
  run->add_option("--format", format, "jsonl or text")->check(CLI::IsMember({"jsonl", "text"}));
  run->add_option("--out", out_path, "write the events to this file");
  run->add_flag("--live", live, "real HTTPS and the wall clock");
  std::string prefs_file;
  run->add_option(
      "--prefs-file", prefs_file,
      "keep the stored preferences in this JSON file: read at the start (the scenario's prefs go over it), "
      "written on every change");
  // Left empty, the runner tries the settings' folder, then KAVORI_DATA_DIR, then a fresh
  // temporary folder, which it removes at the end if it is still empty.
  std::string data_dir;
  run->add_option("--data-dir", data_dir, "the app's persistent data folder (shared photos go under it)");
  std::string shots_dir = "shots", render = "read";
  run->add_option("--shots", shots_dir, "where screenshot steps write NAME.png (default shots/)");
  run->add_option("--render", render, "read: draw the frames something reads; all: draw every frame")
      ->check(CLI::IsMember({"read", "all"}));
  // A first word that is no option and no command would otherwise be reported as a missing command.
  if (argc > 1 && argv[1][0] != '-' && std::string(argv[1]) != "run" && std::string(argv[1]) != "clip") {
    std::cerr << "kavori-sim: unknown command \"" << argv[1]
              << "\"; the commands are run and clip (see --help)\n";
    return 2;
  }
  // A clip for a scenario's `{"file": ...}` video entries: H.264 in an MP4, each frame showing its own
  // index in a row of cells along the bottom (platform/av/av_clip.h), so screenshots tell the frame.
  CLI::App* clip = app.add_subcommand("clip", "write a numbered H.264 clip for a scenario's videos");
  std::string clip_path;
  kv::av::ClipSpec spec;
  clip->add_option("file", clip_path, "the MP4 file to write")->required();
  clip->add_option("--width", spec.width, "picture width (even)")->check(CLI::Range(16, 4096));
  clip->add_option("--height", spec.height, "picture height (even)")->check(CLI::Range(16, 4096));
  clip->add_option("--fps", spec.fps, "frames a second")->check(CLI::Range(1.0, 120.0));
  clip->add_option("--frames", spec.frames, "frame count")->check(CLI::Range(1, 16383));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // --help also arrives here as a ParseError, with exit code 0; the library's other codes are
    // folded into 2.
    return app.exit(e) == 0 ? 0 : 2;
  }
  if (*clip) {
    // The range checks let odd sizes through: 17 lies within 16 to 4096 and is refused only here.
    if (spec.width % 2 != 0 || spec.height % 2 != 0) {
      std::cerr << "kavori-sim: a clip's width and height are even\n";
      return 2;
    }
    const kv::Status made = kv::av::WriteNumberedClip(clip_path, spec);
    if (!made) {
      std::cerr << "kavori-sim: " << made.message() << "\n";
      return 1;
    }
    return 0;
  }

  kv::sim::ScenarioChecks checks;
  // With this hook a scenario's field values are checked against the component tables at load
  // time, so a misspelt field ends with 2 before any scene starts.
  checks.field = &kv::sim::CheckFieldValue;
  kv::sim::ScenarioResult parsed = kv::sim::LoadScenarioFile(file, checks);
  if (!parsed) {
    std::cerr << "kavori-sim: " << parsed.error().ToString() << "\n";
    return 2;
  }
  kv::sim::RunOptions options;
  options.format = format == "text" ? kv::sim::EventLog::Format::Text : kv::sim::EventLog::Format::Jsonl;
  options.live = live;
  options.prefs_file = prefs_file;
  options.data_dir = data_dir;
  options.shots_dir = shots_dir;
  options.render_all = render == "all";
  std::error_code ec;
  // With the error_code overload a failed lookup gives an empty path, hence an empty program_dir,
  // instead of an exception.
  options.program_dir = std::filesystem::canonical("/proc/self/exe", ec).parent_path().string();

  // A stream that lost events (a full disk, /dev/full) fails the run, whatever the scenario did.
  auto run_to = [&](std::ostream& out, const std::string& name) {
    int code = kv::sim::RunScenario(*parsed, options, out);
    // Buffered events may not have reached the disk yet; flushing first lets the stream's state
    // show a failed write.
    out.flush();
    if (!out) {
      std::cerr << "kavori-sim: the events could not all be written to " << name << "\n";
      return 1;
    }
    return code;
  };
  if (!out_path.empty()) {
    std::error_code ec;
    if (std::filesystem::is_directory(out_path, ec)) {
      std::cerr << "kavori-sim: cannot write " << out_path << ": it is a folder; --out names a file\n";
      return 1;
    }
    errno = 0;
    // Opening truncates the file, so it waits until the scenario has loaded: a bad scenario leaves
    // earlier output untouched.
    std::ofstream out(out_path);
    if (!out) {
      // Saved before the message is printed, since output can itself change errno.
      const int why = errno;
      std::cerr << "kavori-sim: cannot write " << out_path << ": "
                << (why ? std::strerror(why) : "the file cannot be opened") << "\n";
      return 1;
    }
    int code = run_to(out, out_path);
    out.close();
    // Closing can fail too. A nonzero code is kept as it is, as that failure has already been
    // reported.
    if (code == 0 && !out) {
      std::cerr << "kavori-sim: the events could not all be written to " << out_path << "\n";
      return 1;
    }
    return code;
  }
  return run_to(std::cout, "standard output");
}
