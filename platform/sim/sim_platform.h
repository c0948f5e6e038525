// The simulated platform: a device whose log, share sheet and browser are events, a recording bridge
// to Android, a scripted network and deterministic worker threads. Used by kavori-sim and the tests.
#pragma once

#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/android.h"
#include "platform/device.h"
#include "platform/http.h"
#include "platform/sim/event_log.h"

namespace kv::sim {

class SimDevice final : public Device {
 public:
  SimDevice(EventLog& log, int64_t utc_start_ms, std::function<double()> time, bool android)
      : log_(log), utc_start_(utc_start_ms), time_(std::move(time)), android_(android) {}
  void WriteLog(LogLevel level, std::string_view text) override;
  int64_t UtcNowMs() override;
  void OpenUrl(const std::string& url) override;
  void Share(const std::string& file, const std::string& type, const std::string& subject,
             const std::string& text) override;
  void PlaySound(const std::string& name) override;
  // Local time is UTC, so a scripted run names its files the same way everywhere.
  int64_t LocalNowMs() override { return UtcNowMs(); }
  std::shared_ptr<const Texture> OpenCamera() override;
  void SetCamera(std::shared_ptr<const Texture> camera) { camera_ = std::move(camera); }
  bool IsAndroid() override { return android_; }
  void Request(PlatformOp op) override;
  void SetTargetFrameRate(int fps) override;
  int target_frame_rate() const { return fps_; }

 private:
  EventLog& log_;
  int64_t utc_start_;
  std::function<double()> time_;
  bool android_;
  int fps_ = 60;
  std::shared_ptr<const Texture> camera_;
};

// Reports every call as an `android` event; objects print as "<activity>" or "<intent>".
class RecordingAndroid final : public AndroidBridge {
 public:
  explicit RecordingAndroid(EventLog& log) : log_(log) {}
  Result<AndroidObject> New(std::string_view class_name, const AndroidArgs& args) override;
  Result<AndroidValue> Call(const AndroidObject& target, std::string_view method,
                            const AndroidArgs& args) override;
  Result<AndroidValue> CallStatic(std::string_view class_name, std::string_view method,
                                  const AndroidArgs& args) override;
  Result<AndroidValue> GetStatic(std::string_view class_name, std::string_view field) override;

 private:
  EventLog& log_;
};

// The `http` event of a request as sent: method, URL, headers (with Content-Type when it has one) and
// the body (null for a GET).
Json HttpRequestEvent(const HttpRequest& request);

struct ScriptedRoute {
  std::optional<std::string> method;
  std::string url;
  bool prefix = false;
  long status = 200;
  std::string body;
  std::optional<std::string> fail;  // a transport failure with this text
  double after = 0;
  std::optional<int> times;
};

// Worker threads that run in lock-step with the frame loop: a started worker runs until it finishes
// or blocks on the scripted network, and the main thread waits for that, so the event stream is the
// same on every run.
class LockstepWorkers final : public WorkerLauncher {
 public:
  ~LockstepWorkers() override { Shutdown(); }
  // Fails every worker still waiting for an answer and waits until all have ended.
  void Shutdown();
  void Start(std::function<void()> work) override;
  // Worker side: blocks until Release() hands over the answer.
  void Block(const std::function<bool()>& released);
  // Main side: wakes blocked workers and waits until each has finished or blocked again.
  void Settle();
  size_t running() const;

 private:
  friend class ScriptedHttp;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  int busy_ = 0;     // workers running (not blocked, not finished)
  int threads_ = 0;  // workers alive
  uint64_t epoch_ = 0;
};

class ScriptedHttp final : public HttpClient {
 public:
  ScriptedHttp(EventLog& log, std::vector<ScriptedRoute> routes, LockstepWorkers& workers,
               std::function<double()> time, std::function<int64_t()> frame);
  std::shared_ptr<HttpOperation> Start(HttpRequest request) override;
  HttpResponse Perform(const HttpRequest& request) override;
  // Runs on the main thread at the queue phase: finishes GETs and releases POSTs that are due. A
  // texture GET is decoded here, so scripted runs stay deterministic.
  void Deliver();

 private:
  struct Answer {
    HttpResponse response;
    double due;
  };
  struct PendingGet {
    std::shared_ptr<HttpOperation> op;
    Answer answer;
    int64_t sent_frame;
    bool decode_texture = false;
    std::string url;  // names the texture of a texture GET
    HttpProcess process;
  };
  struct PendingPost {
    Answer answer;
    int64_t sent_frame;
    bool released = false;
    HttpResponse* out;
  };
  Answer Match(const HttpRequest& request);
  void Record(const HttpRequest& request);

  EventLog& log_;
  std::vector<ScriptedRoute> routes_;
  std::vector<int> used_;
  LockstepWorkers& workers_;
  std::function<double()> time_;
  std::function<int64_t()> frame_;
  std::mutex mutex_;
  std::vector<PendingGet> gets_;
  std::vector<std::shared_ptr<PendingPost>> posts_;
};

}  // namespace kv::sim
