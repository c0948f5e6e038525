// HTTP with TLS, worker threads and the main-thread work queue.
//
// GETs never block: Start() returns an operation that finishes on the main thread on a later frame,
// and a routine waits for it with `co_await kv::Finished(op)`. A texture GET arrives decoded:
//
//   kv::HttpRequest request{.url = url, .decode_texture = true};
//   auto op = kv::http().Start(request);
//   co_await kv::Finished(op);
//   std::shared_ptr<kv::Texture> texture = op->texture();   // never null
//
// POSTs block on a worker thread:
//
//   kv::StartWorker([req] {
//     kv::HttpResponse r = kv::http().Perform(req);        // blocking, bounded by req.timeout_ms
//     kv::main_queue().Post([body = r.body] { ... });      // back on the main thread, later frame
//   });
#pragma once

#include <any>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/result.h"
#include "platform/texture.h"

namespace kv {

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse;
// Work on an answer that may run off the main thread (reading a large body into records): the client
// runs it before the completion reaches the main thread, never for a transport failure, and hands
// the result on in HttpOperation::processed<T>(), where T is the type it returned (an empty
// std::any: nothing). It may take the body, so that a large one is freed off the main thread too.
//
//   request.process = [](kv::HttpResponse& r) -> std::any { return ReadBoard(r.body); };
//   ...
//   if (Board* board = op->processed<Board>()) Show(std::move(*board));
using HttpProcess = std::function<std::any(HttpResponse&)>;

// The most a server may send in one answer's body, by kind of answer. A body past its cap fails the
// request as a transport error naming the cap ("response body exceeds the configuration cap of 1048576
// bytes"); clients check it as the body streams in, so nothing past the cap is ever buffered. The
// client's own outer bound (256 MB for libcurl) holds for every request besides. Video is not fetched
// through these requests: a player streams it through its read-ahead, unbuffered, so it has no cap.
struct BodyCap {
  const char* kind = nullptr;  // names the cap in the error; null: only the client's outer bound
  std::size_t bytes = 0;
};
namespace body_cap {
inline constexpr BodyCap kConfiguration{"configuration", std::size_t{1} << 20};
inline constexpr BodyCap kTicket{"ticket", std::size_t{64} << 10};
inline constexpr BodyCap kProfile{"profile", std::size_t{64} << 10};
inline constexpr BodyCap kRounds{"rounds", std::size_t{8} << 20};
inline constexpr BodyCap kQuestions{"questions", std::size_t{8} << 20};
inline constexpr BodyCap kAnswers{"answers", std::size_t{8} << 20};
// A 100,000-leader board is about 7.3 MB, an 800,000-leader one about 58 MB.
inline constexpr BodyCap kLeaderboard{"leaderboard", std::size_t{64} << 20};
inline constexpr BodyCap kRanking{"ranking", std::size_t{64} << 20};
// Encoded bytes; a texture GET without a cap of its own gets this one.
inline constexpr BodyCap kPicture{"picture", std::size_t{32} << 20};
}  // namespace body_cap

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  std::vector<HttpHeader> headers;
  std::string content_type;  // sent as Content-Type when not empty
  std::string body;          // sent for POST
  int timeout_ms = 0;        // 0: no limit
  bool follow_redirects = true;
  // A texture GET (Start() only): the client decodes the answer off the main thread and delivers
  // HttpOperation::texture() in place of the body.
  bool decode_texture = false;
  HttpProcess process;  // Start() only
  BodyCap body_cap;     // see body_cap above; unset: kPicture for a texture GET, else the outer bound
};

// The cap that holds for the request's answer (unset for none but the client's outer bound), and the
// transport error of a body that goes past it.
BodyCap EffectiveBodyCap(const HttpRequest& request);
std::string BodyCapError(const BodyCap& cap);

struct HttpResponse {
  long status = 0;    // 0 when no HTTP answer arrived
  std::string body;   // stays empty for a texture GET: the encoded bytes are freed once decoded
  std::string error;  // the transport's error text; empty when an HTTP answer arrived
  bool transport_failed = false;
};

// An error for a failed transfer (its message the transport's text, which may be empty) or a status
// of 400 or above (its message "404 Not Found"); success otherwise.
Status TransferStatus(const HttpResponse& response);
const char* ReasonPhrase(long status);

// A request in flight. Finish() is called once, on the main thread.
class HttpOperation {
 public:
  bool done() const { return done_; }
  const HttpResponse& response() const { return response_; }
  HttpResponse& response() { return response_; }
  // A texture GET's picture, decoded before the completion reached the main thread; never null once
  // a texture GET is done: the decoded picture, or the stand-in of platform/texture.h (named after the
  // address, like a decoded one) for a failed transfer, an error status or a body that does not
  // decode, whose reason the client has logged as a warning. response() still tells what happened.
  // The receiver is the texture's only owner, so it may set the wrap mode before sharing it.
  // Null for other requests.
  const std::shared_ptr<Texture>& texture() const { return texture_; }
  void Finish(HttpResponse response, std::shared_ptr<Texture> texture = nullptr, std::any processed = {}) {
    response_ = std::move(response);
    texture_ = std::move(texture);
    done_ = true;
    processed_ = std::move(processed);
  }
  // What the request's `process` made of the answer, when it made a T; null when it made nothing or
  // something else, or the transfer failed. The operation's owner may move the value out.
  template <class T>
  T* processed() {
    return std::any_cast<T>(&processed_);
  }
  template <class T>
  const T* processed() const {
    return std::any_cast<T>(&processed_);
  }

 private:
  bool done_ = false;
  HttpResponse response_;
  std::shared_ptr<Texture> texture_;
  std::any processed_;
};

// A body read as it arrives, for media: one open-ended ranged GET (the address's redirects
// resolved once, by the client's rules), paused while `read_ahead` bytes wait unread; a seek within
// the bytes still held moves in them, any other seek starts one new ranged GET there. Read() and
// Seek() are called from one worker thread; Cancel() from any thread.
struct HttpStreamOptions {
  std::size_t read_ahead = std::size_t{2} << 20;   // bytes fetched ahead of the reader at most
  std::size_t keep_behind = std::size_t{1} << 20;  // bytes kept behind it for short seeks back
  int stall_ms = 8000;  // no byte for this long while the reader waits: the read fails
};

class HttpStream {
 public:
  virtual ~HttpStream() = default;
  // Copies up to `max` bytes from the position and moves past them, waiting for the first: the count
  // copied, 0 at the end of the body; an error for a failed transfer, a stall or a cancel.
  virtual Result<std::size_t> Read(std::uint8_t* out, std::size_t max) = 0;
  virtual Status Seek(std::int64_t offset) = 0;
  virtual std::int64_t position() const = 0;
  virtual std::int64_t size() const = 0;       // the body's length; -1 when the server did not say
  virtual int requests() const = 0;            // GETs sent so far, redirect hops included
  virtual std::size_t held_bytes() const = 0;  // bytes buffered now, never over read_ahead + keep_behind
  virtual const std::string& final_url() const = 0;  // the address after its redirects
  // Makes a waiting and every later Read fail at once: the reader is going away.
  virtual void Cancel() = 0;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends without blocking; the operation finishes on the main thread on a later frame, never the
  // frame that started it.
  virtual std::shared_ptr<HttpOperation> Start(HttpRequest request) = 0;
  // Blocks the calling worker thread until the answer, a failure or the time limit. Never call it on
  // the main thread. A status of 400 or above is an answer here; callers decide what it means.
  virtual HttpResponse Perform(const HttpRequest& request) = 0;
  // Blocks the calling worker thread until the first answer of a stream of the address's body (see
  // HttpStream): an error for a transport failure, a refused redirect or a status of 400 or above.
  // A client that cannot stream says so.
  virtual Result<std::unique_ptr<HttpStream>> OpenStream(const std::string& url,
                                                         const HttpStreamOptions& options) {
    (void)options;
    return Error("this HTTP client does not stream: " + url);
  }
};

HttpClient& http();
void SetHttp(HttpClient* client);

// Thread-safe FIFO of actions that the main thread runs while it drains the queue once per frame.
class MainThreadQueue {
 public:
  void Post(std::function<void()> action);
  // Runs the actions queued before the call; actions they queue wait for the next drain.
  void Drain();
  bool empty() const;
  // Drops whatever is queued (the end of a run: nothing may reach the next one).
  void Clear();

 private:
  mutable std::mutex mutex_;
  std::deque<std::function<void()>> actions_;
};

MainThreadQueue& main_queue();

// Starts a short-lived worker thread. The simulated platform may schedule it deterministically.
class WorkerLauncher {
 public:
  virtual ~WorkerLauncher() = default;
  virtual void Start(std::function<void()> work) = 0;
};
void StartWorker(std::function<void()> work);
void SetWorkerLauncher(WorkerLauncher* launcher);

}  // namespace kv
