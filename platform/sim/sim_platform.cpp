/*
 * Plays the device, the Android host and the network for a simulated run: requests go to the event
 * log, and answers come from fixed values or scripted routes. Worker threads run in lock step with
 * the main thread, which waits until each worker has finished or is blocked on an answer. Start
 * and Perform queue a matched answer with its due time, and Deliver hands it over on a later
 * frame. Deliver therefore has to be called as frames advance, and Shutdown ends the waits that
 * are left.
 */
#include "platform/sim/sim_platform.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "platform/reflect_json.h"

namespace kv::sim {

// ---- Device ---------------------------------------------------------------------------------

void SimDevice::WriteLog(LogLevel level, std::string_view text) {
  // Indexed by the numeric value of LogLevel, so the order must follow the enum and a new level
  // needs an entry here.
  static const char* kLevel[] = {"log", "warning", "error"};
  log_.Emit({{"event", "log"}, {"level", kLevel[static_cast<int>(level)]}, {"text", std::string(text)}});
}

int64_t SimDevice::UtcNowMs() {
  // The run's clock is in seconds and is rounded to the nearest millisecond: 0.0167 s adds 17,
  // where a plain cast would add 16.
  return utc_start_ + static_cast<int64_t>(std::llround(time_() * 1000.0));
}

void SimDevice::OpenUrl(const std::string& url) {
  log_.Emit({{"event", "browser"}, {"url", url}});
}

void SimDevice::Share(const std::string& file, const std::string& type, const std::string& subject,
                      const std::string& text) {
  log_.Emit({{"event", "share"}, {"file", file}, {"type", type}, {"subject", subject}, {"text", text}});
}

void SimDevice::PlaySound(const std::string&) {
  log_.Emit({{"event", "platform"}, {"op", "play_sound"}});
}

std::shared_ptr<const Texture> SimDevice::OpenCamera() {
  Request(PlatformOp::OpenCamera);
  return camera_;
}

void SimDevice::Request(PlatformOp op) {
  log_.Emit({{"event", "platform"}, {"op", PlatformOpName(op)}});
}

void SimDevice::SetTargetFrameRate(int fps) {
  fps_ = fps;
  log_.Emit({{"event", "frame_rate"}, {"fps", fps}});
}

// ---- Android --------------------------------------------------------------------------------

namespace {

// Writes one element per argument, so positions in the log match the call. An object of kind
// "intent" followed by an empty value gives ["<intent>", null]; a null object is also written as
// null.
Json ArgsJson(const AndroidArgs& args) {
  Json out = Json::array();
  for (const AndroidValue& v : args) {
    std::visit(
        [&](const auto& x) {
          using T = std::decay_t<decltype(x)>;
          // The choice must be made at compile time, because x->kind does not compile for the
          // plain value types.
          if constexpr (std::is_same_v<T, std::monostate>) {
            out.push_back(nullptr);
          } else if constexpr (std::is_same_v<T, AndroidObject>) {
            out.push_back(x ? Json("<" + std::string(x->kind) + ">") : Json(nullptr));
          } else {
            out.push_back(x);
          }
        },
        v);
  }
  return out;
}

// A recorded object keeps its own names; the shared views point at them.
struct RecordedObject final : AndroidObjectData {
  RecordedObject(std::string_view class_name, std::string_view kind)
      : class_text(class_name), kind_text(kind) {
    // The parameters hide the base members, hence this->. The views must take the member strings,
    // since the parameters' text belongs to the caller. Copying the object would leave the copy's
    // views pointing into the source.
    this->class_name = class_text;
    this->kind = kind_text;
  }
  std::string class_text;
  std::string kind_text;
};

AndroidObject MakeObject(std::string_view class_name, std::string_view kind) {
  return MakeAndroidObject<RecordedObject>(class_name, kind);
}

}  // namespace

Result<AndroidObject> RecordingAndroid::New(std::string_view class_name, const AndroidArgs& args) {
  log_.Emit({{"event", "android"}, {"op", "new"}, {"class", class_name}, {"args", ArgsJson(args)}});
  // The kind is "activity" whatever the class; the arguments reach only the log.
  return MakeObject(class_name, "activity");
}

Result<AndroidValue> RecordingAndroid::Call(const AndroidObject& target, std::string_view method,
                                            const AndroidArgs& args) {
  log_.Emit({{"event", "android"},
             {"op", "call"},
             {"class", target ? target->class_name : std::string_view()},
             {"method", method},
             {"args", ArgsJson(args)}});
  // The call is only recorded, so callers must cope with an empty value. A null target is logged
  // with an empty class name.
  return AndroidValue{};
}

Result<AndroidValue> RecordingAndroid::CallStatic(std::string_view class_name, std::string_view method,
                                                  const AndroidArgs& args) {
  log_.Emit({{"event", "android"},
             {"op", "call_static"},
             {"class", class_name},
             {"method", method},
             {"args", ArgsJson(args)}});
  // The host's static builders of intents answer intents; other static calls answer nothing.
  if (method.starts_with("getIntent")) return AndroidValue(MakeObject("android.content.Intent", "intent"));
  return AndroidValue{};
}

Result<AndroidValue> RecordingAndroid::GetStatic(std::string_view class_name, std::string_view field) {
  log_.Emit({{"event", "android"}, {"op", "get_static"}, {"class", class_name}, {"field", field}});
  return AndroidValue(MakeObject(class_name, "activity"));
}

// ---- Lock-step workers ----------------------------------------------------------------------

void LockstepWorkers::Shutdown() {
  // Workers still blocked at the end of a run are answered by nobody: they are released with a
  // failure and awaited, so none outlives the objects it reports to.
  std::unique_lock lock(mutex_);
  // Each blocked worker compares epoch_ with the value it saved on entering Block, so this ends
  // its wait although its answer was never released.
  ++epoch_;
  cv_.notify_all();
  cv_.wait(lock, [&] { return threads_ == 0; });
}

void LockstepWorkers::Start(std::function<void()> work) {
  {
    // Counted before the thread exists; if the thread counted itself, the wait below could see
    // zero and return before the work had begun.
    std::lock_guard lock(mutex_);
    ++busy_;
    ++threads_;
  }
  std::thread([this, work = std::move(work)] {
    // Runs without the mutex, which Block needs to take from inside the work. An exception that
    // escapes here would end the process.
    work();
    std::lock_guard lock(mutex_);
    --busy_;
    --threads_;
    // Notifies while still holding the lock, so Shutdown cannot return, and its caller destroy
    // this object, while the thread is still using cv_.
    cv_.notify_all();
  }).detach();
  std::unique_lock lock(mutex_);
  // Waits for busy_, not threads_: a worker blocked on an answer also lets Start return. A worker
  // must not call Start, since it is counted busy itself and the wait would never end.
  cv_.wait(lock, [&] { return busy_ == 0; });
}

// Gives up the calling worker's busy count while it waits. For a single worker busy_ goes 1 at
// Start, 0 here, 1 when Deliver releases it and 0 when its work ends. After a Shutdown nobody has
// counted it again, so it does so itself to keep the final decrement balanced. The predicate is
// evaluated under mutex_.
void LockstepWorkers::Block(const std::function<bool()>& released) {
  std::unique_lock lock(mutex_);
  --busy_;
  cv_.notify_all();
  const uint64_t start_epoch = epoch_;
  cv_.wait(lock, [&] { return released() || epoch_ != start_epoch; });
  // A released worker was counted busy by the main thread when it released it (see Deliver), so that
  // Settle cannot return before this thread has woken up.
  if (!released()) ++busy_;
}

void LockstepWorkers::Settle() {
  std::unique_lock lock(mutex_);
  // Deliver only sets the released flags; this notification is what wakes those workers to check
  // them.
  cv_.notify_all();
  cv_.wait(lock, [&] { return busy_ == 0; });
}

size_t LockstepWorkers::running() const {
  std::lock_guard lock(mutex_);
  // Includes workers blocked on an answer, which busy_ leaves out.
  return static_cast<size_t>(threads_);
}

// ---- Scripted network -----------------------------------------------------------------------

ScriptedHttp::ScriptedHttp(EventLog& log, std::vector<ScriptedRoute> routes, LockstepWorkers& workers,
                           std::function<double()> time, std::function<int64_t()> frame)
    : log_(log),
      routes_(std::move(routes)),
      used_(routes_.size(), 0),
      workers_(workers),
      time_(std::move(time)),
      frame_(std::move(frame)) {}

Json HttpRequestEvent(const HttpRequest& request) {
  Json headers = Json::object();
  // A repeated header name keeps its last value, and a non-empty content_type replaces a header
  // named exactly Content-Type.
  for (const auto& h : request.headers) headers[h.name] = h.value;
  if (!request.content_type.empty()) headers["Content-Type"] = request.content_type;
  return {{"event", "http"},
          {"method", request.method},
          {"url", request.url},
          {"headers", headers},
          {"body", request.method == "GET" ? Json(nullptr) : Json(request.body)}};
}

void ScriptedHttp::Record(const HttpRequest& request) {
  log_.Emit(HttpRequestEvent(request));
}

// The first route in list order that fits and has uses left wins. With two routes for one URL, the
// first with times 1, the first request gets the first route and later ones the second. It locks
// mutex_ itself, so callers must not hold it.
ScriptedHttp::Answer ScriptedHttp::Match(const HttpRequest& request) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < routes_.size(); ++i) {
    const ScriptedRoute& r = routes_[i];
    if (r.method && *r.method != request.method) continue;
    const bool hit = r.prefix ? request.url.rfind(r.url, 0) == 0 : request.url == r.url;
    if (!hit || (r.times && used_[i] >= *r.times)) continue;
    ++used_[i];
    HttpResponse response;
    if (r.fail) {
      response.transport_failed = true;
      response.error = *r.fail;
    } else if (const BodyCap cap = EffectiveBodyCap(request);
               cap.kind != nullptr && r.body.size() > cap.bytes) {
      // As a real client stops reading at the cap.
      response.transport_failed = true;
      response.error = BodyCapError(cap);
    } else {
      response.status = r.status;
      response.body = r.body;
    }
    // The delay counts from the moment of sending, as Match runs when the request is made.
    return {std::move(response), time_() + r.after};
  }
  HttpResponse none;
  none.transport_failed = true;
  none.error = "no route";
  return {std::move(none), time_()};
}

std::shared_ptr<HttpOperation> ScriptedHttp::Start(HttpRequest request) {
  Record(request);
  auto op = std::make_shared<HttpOperation>();
  Answer answer = Match(request);
  std::lock_guard lock(mutex_);
  gets_.push_back(
      {op, std::move(answer), frame_(), request.decode_texture, request.url, std::move(request.process)});
  // Still unfinished, even when the answer is due at once; Deliver finishes it on a later frame.
  return op;
}

// Must run on a thread started through workers_, because Block gives up that thread's busy count
// and waits for another thread to call Deliver or Shutdown.
HttpResponse ScriptedHttp::Perform(const HttpRequest& request) {
  Record(request);
  auto pending = std::make_shared<PendingPost>();
  HttpResponse result;
  pending->answer = Match(request);
  pending->sent_frame = frame_();
  pending->out = &result;
  {
    std::lock_guard lock(mutex_);
    posts_.push_back(pending);
  }
  // The time limit only matters when the answer comes later than it.
  const double limit = request.timeout_ms > 0 ? request.timeout_ms / 1000.0 : 0;
  // With timeout_ms 5000, a route answering after 8 s becomes a failure due at 5 s, while one
  // answering after 3 s stands. Zero or less means no limit.
  if (limit > 0 && pending->answer.due - time_() > limit) {
    pending->answer.response = {};
    pending->answer.response.transport_failed = true;
    pending->answer.response.error =
        "Operation timed out after " + std::to_string(request.timeout_ms) + " milliseconds";
    pending->answer.due = time_() + limit;
  }
  workers_.Block([&] { return pending->released; });
  return pending->released ? std::move(pending->answer.response)
                           : HttpResponse{0, {}, "the run ended before the answer", true};
}

void ScriptedHttp::Deliver() {
  const double now = time_();
  const int64_t frame = frame_();
  std::vector<PendingGet> due;
  bool released_any = false;
  {
    std::lock_guard lock(mutex_);
    // An answer never arrives on the frame that sent its request.
    for (auto it = gets_.begin(); it != gets_.end();) {
      // The slack absorbs rounding in summed times: 0.1 + 0.2 comes out slightly above 0.3 and
      // would otherwise slip to the next frame.
      if (it->sent_frame < frame && it->answer.due <= now + 1e-9) {
        // Moved to a local list so that Finish runs without mutex_ and whatever it triggers can
        // start new requests.
        due.push_back(std::move(*it));
        it = gets_.erase(it);
      } else {
        ++it;
      }
    }
  }
  {
    // Block reads the released flag under the workers' mutex, so it has to be set under it too.
    // Code that needs both locks must take them in this order.
    std::lock_guard workers_lock(workers_.mutex_);
    std::lock_guard lock(mutex_);
    for (auto it = posts_.begin(); it != posts_.end();) {
      if ((*it)->sent_frame < frame && (*it)->answer.due <= now + 1e-9) {
        (*it)->released = true;
        ++workers_.busy_;
        released_any = true;
        it = posts_.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Due answers finish in the order of their due times, ties in the order the requests were sent.
  std::stable_sort(due.begin(), due.end(),
                   [](const PendingGet& a, const PendingGet& b) { return a.answer.due < b.answer.due; });
  for (auto& g : due) {
    HttpResponse& r = g.answer.response;
    // Deterministic here: the work a real client does off the main thread happens at delivery.
    std::any processed;
    // Any answer that arrived is processed, error statuses included; only transport failures skip
    // it.
    if (g.process && !r.transport_failed) processed = g.process(r);
    if (!g.decode_texture) {
      g.op->Finish(std::move(r), nullptr, std::move(processed));
      continue;
    }
    TextureOutcome outcome = TextureForResponse(r.body, g.url, TransferStatus(r));
    if (!outcome.warning.empty()) LogWarning(outcome.warning);
    // The encoded bytes are dropped once decoded, so a texture request finishes with an empty
    // body.
    r.body = {};
    g.op->Finish(std::move(r), std::move(outcome.texture));
  }
  // Released workers finish (their completions join the main-thread queue) before it drains.
  if (released_any) workers_.Settle();
}

}  // namespace kv::sim
