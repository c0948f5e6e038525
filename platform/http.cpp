/*
 * Supplies the shared pieces around HTTP transfers: turning an answer into a Status, choosing body
 * caps, the main-thread queue, and the replaceable client and worker launcher. Until a client is
 * installed, a built-in one fails each request, posting its completions through the queue so that
 * callers still see them arrive from a drain. Worker threads hand results back by the same queue.
 */
#include "platform/http.h"

#include <thread>

namespace kv {

// Codes without a case fall back to their class: 418 gives "Client Error", 507 "Server Error".
// Anything below 400 would also read "Client Error", so TransferStatus asks only from 400 up.
const char* ReasonPhrase(long status) {
  switch (status) {
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 408:
      return "Request Timeout";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return status >= 500 ? "Server Error" : "Client Error";
  }
}

Status TransferStatus(const HttpResponse& response) {
  // Checked first because a failed transfer may carry status 0, which the test below would let
  // through as success.
  if (response.transport_failed) return Error(response.error);
  if (response.status >= 400)
    return Error(std::to_string(response.status) + " " + ReasonPhrase(response.status));
  return {};
}

BodyCap EffectiveBodyCap(const HttpRequest& request) {
  // The kind, not the byte count, marks a cap as set: a cap with bytes but a null kind is ignored.
  if (request.body_cap.kind != nullptr) return request.body_cap;
  return request.decode_texture ? body_cap::kPicture : BodyCap{};
}

std::string BodyCapError(const BodyCap& cap) {
  return std::string("response body exceeds the ") + (cap.kind ? cap.kind : "") + " cap of " +
         std::to_string(cap.bytes) + " bytes";
}

void MainThreadQueue::Post(std::function<void()> action) {
  std::lock_guard lock(mutex_);
  actions_.push_back(std::move(action));
}

void MainThreadQueue::Drain() {
  std::deque<std::function<void()>> batch;
  {
    // The lock covers only the swap. Running actions under it would deadlock as soon as one called
    // Post, since the mutex is not recursive.
    std::lock_guard lock(mutex_);
    batch.swap(actions_);
  }
  for (auto& action : batch) action();
}

void MainThreadQueue::Clear() {
  std::lock_guard lock(mutex_);
  actions_.clear();
}

bool MainThreadQueue::empty() const {
  std::lock_guard lock(mutex_);
  return actions_.empty();
}

MainThreadQueue& main_queue() {
  static MainThreadQueue queue;
  return queue;
}

namespace {

class NoHttp final : public HttpClient {
 public:
  std::shared_ptr<HttpOperation> Start(HttpRequest request) override {
    auto op = std::make_shared<HttpOperation>();
    // The closure shares ownership of the operation, so it can finish even if the caller has
    // dropped it.
    main_queue().Post([op, request = std::move(request)] {
      // A texture GET never finishes without a texture.
      op->Finish({0, {}, "no HTTP client installed", true},
                 request.decode_texture ? StandInTexture(request.url) : nullptr);
    });
    return op;
  }
  HttpResponse Perform(const HttpRequest&) override { return {0, {}, "no HTTP client installed", true}; }
};

class DetachedThreads final : public WorkerLauncher {
 public:
  // Nothing joins the thread, so the work must own or outlive-proof whatever it captures.
  void Start(std::function<void()> work) override { std::thread(std::move(work)).detach(); }
};

NoHttp g_no_http;
HttpClient* g_http = &g_no_http;
DetachedThreads g_threads;
WorkerLauncher* g_launcher = &g_threads;

}  // namespace

HttpClient& http() {
  return *g_http;
}
void SetHttp(HttpClient* client) {
  // The pointer is borrowed: a client must outlive its installation, and null restores the
  // built-in one.
  g_http = client ? client : &g_no_http;
}
void StartWorker(std::function<void()> work) {
  g_launcher->Start(std::move(work));
}
void SetWorkerLauncher(WorkerLauncher* launcher) {
  g_launcher = launcher ? launcher : &g_threads;
}

}  // namespace kv
