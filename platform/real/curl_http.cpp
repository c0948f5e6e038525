#include "platform/real/curl_http.h"

#include "platform/real/curl_stream.h"

#include <curl/curl.h>
#include <openssl/x509.h>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include <algorithm>
#include <array>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/texture.h"

namespace kv {
namespace curl_detail {
namespace {

// Browsers' per-host limit: enough parallelism for a burst of GETs while they queue for, and reuse,
// a handful of kept-alive connections instead of opening one each.
constexpr long kMaxHostConnections = 6;
constexpr long kMaxRedirects = 10;
// Seconds a kept connection may have been idle and still carry a POST (curl compares whole seconds,
// so this reuses connections idle for less than 2 s, below common server limits of 5 s and more).
constexpr long kMaxIdleForUnsafeRequests = 1;
// Idle connections kept open for reuse, by the network thread and by the workers together.
constexpr long kMaxCachedConnections = 16;
constexpr const char* kShutDownText = "HTTP client shut down";
// Decoding a large picture takes tens of milliseconds; on the network thread that would stall every
// other transfer, so answers of texture GETs are decoded here, two at a time.
constexpr int kDecodeThreads = 2;
// Encoded bodies from this size on are handed back to the system once decoded (see FreeBody).
constexpr std::size_t kReturnBodyBytes = std::size_t{1} << 20;
// Response headers past this fail the request. libcurl itself refuses a single longer line, and calls
// that "out of memory"; both are reported as headers too large.
constexpr std::size_t kMaxHeaderBytes = CURL_MAX_HTTP_HEADER;

void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The system store as a hashed folder: the one libcurl was built with, else OpenSSL's default.
std::string SystemCaDir(const CurlHttpClient::Options& options) {
  if (!options.system_ca_dir.empty()) return options.system_ca_dir;
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (info != nullptr && info->age >= CURLVERSION_NINTH && info->capath != nullptr) return info->capath;
  return X509_get_default_cert_dir();
}

bool HasControlChar(const std::string& text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') return true;
  }
  return false;
}

bool NamesHeader(const std::vector<HttpHeader>& headers, std::string_view lower_name) {
  for (const HttpHeader& h : headers) {
    if (h.name.size() != lower_name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < h.name.size() && same; ++i) {
      same = std::tolower(static_cast<unsigned char>(h.name[i])) == lower_name[i];
    }
    if (same) return true;
  }
  return false;
}

HttpResponse Failure(std::string text) {
  HttpResponse r;
  r.transport_failed = true;
  r.error = std::move(text);
  return r;
}

// Frees a texture GET's encoded body. glibc serves large blocks from a thread's arena once one of
// that size has been freed, and keeps freed arena pages resident: after a burst of picture answers,
// their encoded bytes would stay resident next to the decoded pixels. A large body's pages go back
// at once instead (a fraction of a millisecond, on the decoding thread).
void FreeBody(std::string& body) {
  const bool large = body.capacity() >= kReturnBodyBytes;
  std::string().swap(body);
#if defined(__GLIBC__)
  if (large) malloc_trim(0);
#else
  (void)large;
#endif
}

// Posts a GET's completion to the main thread. A texture GET (texture_name set) gets its texture
// first: decoded from a good answer, else the stand-in, whose warning the main thread logs. Its encoded
// body is freed before the post, so queued completions hold only pixels.
void PostFinish(std::shared_ptr<HttpOperation> op, HttpResponse response,
                const std::optional<std::string>& texture_name = std::nullopt, HttpProcess process = {}) {
  std::any processed;
  if (process && !response.transport_failed) processed = process(response);
  TextureOutcome outcome;
  if (texture_name) {
    outcome = TextureForResponse(response.body, *texture_name, TransferStatus(response));
    FreeBody(response.body);
  }
  main_queue().Post([op = std::move(op), response = std::move(response), outcome = std::move(outcome),
                     processed = std::move(processed)]() mutable {
    if (!outcome.warning.empty()) LogWarning(outcome.warning);
    op->Finish(std::move(response), std::move(outcome.texture), std::move(processed));
  });
}

// Threads that decode the good answers of texture GETs and post their completions. Destroying it
// finishes the answers still queued with the shut-down error (and the stand-in) and waits for the
// decodes that are running.
class Decoders {
 public:
  Decoders() {
    for (int i = 0; i < kDecodeThreads; ++i) threads_.emplace_back([this] { Run(); });
  }
  ~Decoders() {
    std::deque<Job> left;
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      left.swap(jobs_);
    }
    cv_.notify_all();
    for (std::thread& t : threads_) t.join();
    for (Job& job : left) PostFinish(std::move(job.op), Failure(kShutDownText), job.name);  // no processing
  }
  Decoders(const Decoders&) = delete;
  Decoders& operator=(const Decoders&) = delete;

  void Submit(std::shared_ptr<HttpOperation> op, HttpResponse response, std::optional<std::string> name,
              HttpProcess process) {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back({std::move(op), std::move(response), std::move(name), std::move(process)});
    }
    cv_.notify_one();
  }

 private:
  struct Job {
    std::shared_ptr<HttpOperation> op;
    HttpResponse response;
    std::optional<std::string> name;  // set for a texture GET
    HttpProcess process;
  };

  void Run() {
    for (;;) {
      Job job;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
        if (stopping_) return;
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      PostFinish(std::move(job.op), std::move(job.response), job.name, job.process);
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

struct Shared {
  CurlHttpClient::Options options;
  std::string ca_dir;
  CURLSH* share = nullptr;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks;

  explicit Shared(CurlHttpClient::Options o) : options(std::move(o)), ca_dir(SystemCaDir(options)) {
    share = curl_share_init();
    if (share == nullptr) return;
    curl_share_setopt(share, CURLSHOPT_LOCKFUNC, &Lock);
    curl_share_setopt(share, CURLSHOPT_UNLOCKFUNC, &Unlock);
    curl_share_setopt(share, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Shared() {
    if (share != nullptr) curl_share_cleanup(share);
  }
  Shared(const Shared&) = delete;
  Shared& operator=(const Shared&) = delete;

  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<Shared*>(user)->locks[Index(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* user) {
    static_cast<Shared*>(user)->locks[Index(data)].unlock();
  }
  static std::size_t Index(curl_lock_data data) {
    auto i = static_cast<std::size_t>(data);
    return i < CURL_LOCK_DATA_LAST ? i : 0;
  }
};

namespace {

// One request's easy handle and the buffers it points into; they live exactly as long as it. The
// same handle carries every hop of the request (redirects, a resend on a fresh connection).
struct Transfer {
  CURL* easy = nullptr;
  curl_slist* headers = nullptr;
  HttpRequest request;  // what the current hop sends (its url and method change on redirects)
  std::string origin;   // the first hop's scheme, host and port
  // Carries the caller's headers (the ticket) or a body: redirects stay within the origin.
  bool guarded = false;
  bool blocking = false;  // Perform(): the shared connection cache of the workers
  int hops = 0;
  bool resent = false;
  std::chrono::steady_clock::time_point started;  // the time limit covers all hops together
  long connects = 0;                              // new connections over all hops
  std::size_t body_sent = 0;                      // bytes of request.body handed to curl
  std::string body;
  std::size_t max_body = 0;
  BodyCap cap;  // the request's own cap when it is below the client's bound; names it in the error
  bool over_cap = false;
  std::size_t header_bytes = 0;  // of the current hop
  bool headers_over_cap = false;
  char error[CURL_ERROR_SIZE] = {};
  std::shared_ptr<HttpOperation> op;        // set for Start(), empty for Perform()
  std::optional<std::string> texture_name;  // set for a texture GET
  HttpProcess process;                      // set when the request brings one

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
    curl_slist_free_all(headers);
  }
};

std::size_t OnBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t length = size * count;
  if (length > t->max_body - t->body.size()) {
    t->over_cap = true;
    return 0;  // curl aborts the transfer with a write error
  }
  if (t->body.empty()) {
    curl_off_t expected = -1;
    curl_easy_getinfo(t->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &expected);
    if (expected > 0 && static_cast<std::size_t>(expected) <= t->max_body) {
      t->body.reserve(static_cast<std::size_t>(expected));
    }
  }
  t->body.append(data, length);
  return length;
}

std::size_t OnHeader(char* /*data*/, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  t->header_bytes += length;
  if (t->header_bytes > kMaxHeaderBytes) {
    t->headers_over_cap = true;
    return 0;  // curl aborts the transfer with a write error
  }
  return length;
}

std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = std::min(size * count, t->request.body.size() - t->body_sent);
  std::memcpy(buffer, t->request.body.data() + t->body_sent, n);
  t->body_sent += n;
  return n;
}

int CannotSeek(void*, curl_off_t, int) {
  return CURL_SEEKFUNC_CANTSEEK;
}

bool AppendHeader(Transfer& t, const std::string& line) {
  curl_slist* next = curl_slist_append(t.headers, line.c_str());
  if (next == nullptr) return false;
  t.headers = next;
  return true;
}

// "https://host:port" of an address, the port always spelled out; nullopt when it does not parse.
std::optional<std::string> OriginOf(const std::string& url) {
  CURLU* u = curl_url();
  if (u == nullptr) return std::nullopt;
  std::optional<std::string> out;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string s = scheme;
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string h = host;
    for (char& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    out = s + "://" + h + ":" + port;
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return out;
}

bool IsHttps(const std::optional<std::string>& origin) {
  return origin && origin->rfind("https://", 0) == 0;
}

std::string RefusedText(const std::string& url) {
  return "redirect refused: " + url;
}

// Prepares the easy handle for the transfer's current request (again for each hop); an error
// naming why when the request cannot be sent as given.
Status Setup(Transfer& t, const Shared& shared, bool fresh_connection = false) {
  const CurlHttpClient::Options& options = shared.options;
  const HttpRequest& request = t.request;
  if (t.easy == nullptr) t.easy = curl_easy_init();
  if (t.easy == nullptr) return Error("cannot create a transfer");
  CURL* e = t.easy;
  curl_easy_reset(e);
  curl_slist_free_all(t.headers);
  t.headers = nullptr;
  t.body.clear();
  t.over_cap = false;
  t.header_bytes = 0;
  t.headers_over_cap = false;
  t.error[0] = '\0';
  t.max_body = options.max_body_bytes;
  t.cap = {};
  if (const BodyCap cap = EffectiveBodyCap(request); cap.kind != nullptr && cap.bytes < t.max_body) {
    t.max_body = cap.bytes;
    t.cap = cap;
  }
  if (!IsHttps(OriginOf(request.url))) return Error("only HTTPS addresses are fetched: " + request.url);

  curl_easy_setopt(e, CURLOPT_URL, request.url.c_str());
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, options.connect_timeout_ms);
  // Ends a request whose server stalls after its headers, trickles or never answers; a slow download
  // that keeps moving goes on.
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, options.low_speed_bytes);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, options.low_speed_seconds);
  if (request.timeout_ms > 0) {
    const auto spent =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t.started)
            .count();
    const long left = static_cast<long>(request.timeout_ms) - static_cast<long>(spent);
    if (left <= 0)
      return Error("Operation timed out after " + std::to_string(request.timeout_ms) + " milliseconds");
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, left);
  }
  // Redirects are followed here, hop by hop (see NextHop), so that each target is checked before
  // anything is sent to it.
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(t.max_body));
  if (fresh_connection) curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);

  curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!options.ca_file.empty()) {
    // OpenSSL loads the file and looks up issuers in the folder, so both are trusted.
    curl_easy_setopt(e, CURLOPT_CAINFO, options.ca_file.c_str());
    curl_easy_setopt(e, CURLOPT_CAPATH, shared.ca_dir.c_str());
  } else if (!options.system_ca_dir.empty()) {
    curl_easy_setopt(e, CURLOPT_CAINFO, nullptr);
    curl_easy_setopt(e, CURLOPT_CAPATH, shared.ca_dir.c_str());
  }
  if (t.blocking) {
    if (shared.share != nullptr) {
      curl_easy_setopt(e, CURLOPT_SHARE, shared.share);
      // The shared cache is trimmed to this handle's limit (5 by default) each time a transfer ends,
      // which would close the connections of busy workers.
      curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kMaxCachedConnections);
    }
  } else {
    // Lets a burst of requests wait for one HTTP/2 connection to multiplex on instead of racing to
    // open their own.
    curl_easy_setopt(e, CURLOPT_PIPEWAIT, 1L);
  }

  const std::string& method = request.method;
  bool sends_body = false;
  if (method == "GET") {
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  } else if (method == "HEAD") {
    curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
  } else {
    if (method.empty() || HasControlChar(method) || method.find(' ') != std::string::npos) {
      return Error("invalid request method");
    }
    if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    sends_body = method == "POST" || !request.body.empty();
    if (sends_body) {
      // Read through a callback that cannot rewind: curl on its own sends a request again when a
      // reused connection dies before the answer, and for a body that has already gone out that
      // must fail instead (the server may have stored it).
      t.body_sent = 0;
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &ReadBody);
      curl_easy_setopt(e, CURLOPT_READDATA, &t);
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &CannotSeek);
    }
    // A request that changes something is never sent twice, so it must not go out on a connection
    // the server may be closing: only connections idle for less than the servers' usual keep-alive
    // limit are reused for it.
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kMaxIdleForUnsafeRequests);
  }

  // Header values come from servers (tickets); a line break in one would smuggle in extra headers.
  for (const HttpHeader& h : request.headers) {
    if (h.name.empty() || HasControlChar(h.name) || h.name.find(':') != std::string::npos ||
        HasControlChar(h.value)) {
      return Error("invalid request header");
    }
    // "Name;" is curl's way to send a header with an empty value ("Name:" would remove it).
    if (!AppendHeader(t, h.value.empty() ? h.name + ";" : h.name + ": " + h.value))
      return Error("out of memory");
  }
  if (!request.content_type.empty()) {
    if (HasControlChar(request.content_type)) return Error("invalid content type");
    if (!AppendHeader(t, "Content-Type: " + request.content_type)) return Error("out of memory");
  } else if (sends_body && !NamesHeader(request.headers, "content-type")) {
    // Without this curl labels every body as a form.
    if (!AppendHeader(t, "Content-Type:")) return Error("out of memory");
  }
  // No "Expect: 100-continue" round trip before larger bodies.
  if (!AppendHeader(t, "Expect:")) return Error("out of memory");
  curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
  return {};
}

// Prepares the first hop of a request.
Status Begin(Transfer& t, HttpRequest request, const Shared& shared) {
  t.request = std::move(request);
  t.started = std::chrono::steady_clock::now();
  t.request.process = nullptr;  // taken by the transfer itself
  t.origin = OriginOf(t.request.url).value_or("");
  t.guarded = !t.request.headers.empty() || !t.request.body.empty() ||
              (t.request.method != "GET" && t.request.method != "HEAD");
  return Setup(t, shared);
}

enum class Hop { kDone, kAgain };

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Decides after each hop: a redirect worth following or a GET that met a dropped connection goes
// again on the same handle (kAgain); anything else is the answer (kDone), or a failure.
Result<Hop> NextHop(Transfer& t, CURLcode code, const Shared& shared) {
  long connects = 0;
  curl_easy_getinfo(t.easy, CURLINFO_NUM_CONNECTS, &connects);
  t.connects += connects;
  const bool idempotent = t.request.method == "GET" || t.request.method == "HEAD";
  if (code != CURLE_OK) {
    // A kept-alive connection the server closed just as it was reused fails before any answer
    // byte. Sending the GET again is safe and not a retry of an answer; a POST is never resent.
    long header_bytes = 0;
    curl_easy_getinfo(t.easy, CURLINFO_HEADER_SIZE, &header_bytes);
    const bool stale = connects == 0 && header_bytes == 0 && t.body.empty() && !t.over_cap &&
                       !t.headers_over_cap && code != CURLE_OPERATION_TIMEDOUT;
    if (idempotent && stale && !t.resent) {
      t.resent = true;
      KV_TRY(Setup(t, shared, /*fresh_connection=*/true));
      return Hop::kAgain;
    }
    return Hop::kDone;
  }
  long status = 0;
  curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &status);
  char* location = nullptr;
  curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location);
  if (!t.request.follow_redirects || !IsRedirect(status) || location == nullptr) return Hop::kDone;
  const std::string target = location;
  // Only HTTPS; a ticket or a body never leaves the origin it was meant for. A plain GET (a
  // picture, the configuration) may move to another HTTPS host.
  const std::optional<std::string> origin = OriginOf(target);
  if (!IsHttps(origin) || (t.guarded && *origin != t.origin)) return Error(RefusedText(target));
  if (++t.hops > kMaxRedirects) return Error("more than " + std::to_string(kMaxRedirects) + " redirects");
  t.request.url = target;
  // As browsers do: 303 always, and 301/302 after a POST, continue as a GET without the body.
  if (status == 303 || ((status == 301 || status == 302) && t.request.method == "POST")) {
    t.request.method = "GET";
    t.request.body.clear();
    t.request.content_type.clear();
  }
  KV_TRY(Setup(t, shared));
  return Hop::kAgain;
}

HttpResponse ResponseOf(Transfer& t, CURLcode code) {
  if (code == CURLE_OK) {
    HttpResponse r;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &r.status);
    r.body = std::move(t.body);
    return r;
  }
  if (code == CURLE_SEND_FAIL_REWIND) {
    return Failure("the connection closed before the answer; a request with a body is not sent twice");
  }
  if (t.over_cap || code == CURLE_FILESIZE_EXCEEDED) {
    if (t.cap.kind != nullptr) return Failure(BodyCapError(t.cap));
    return Failure("response body exceeds " + std::to_string(t.max_body) + " bytes");
  }
  if (t.headers_over_cap || (code == CURLE_OUT_OF_MEMORY && t.body.empty())) {
    return Failure("response headers exceed " + std::to_string(kMaxHeaderBytes) + " bytes");
  }
  return Failure(t.error[0] != '\0' ? std::string(t.error) : std::string(curl_easy_strerror(code)));
}

}  // namespace

// Owns the multi handle and the thread that drives it. Other threads touch only the queue under
// the mutex and curl_multi_wakeup, which libcurl allows from any thread.
class Network {
 public:
  explicit Network(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
    multi_ = curl_multi_init();
    if (multi_ == nullptr) return;
    curl_multi_setopt(multi_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
    curl_multi_setopt(multi_, CURLMOPT_MAX_HOST_CONNECTIONS, kMaxHostConnections);
    // The default cache size follows the number of transfers running, so a burst that winds down
    // would close the connections the next burst could reuse.
    curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kMaxCachedConnections);
    thread_ = std::thread([this] { Run(); });
  }

  ~Network() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    if (multi_ != nullptr) curl_multi_wakeup(multi_);
    if (thread_.joinable()) thread_.join();
    for (auto& t : pending_) PostFinish(std::move(t->op), Failure(kShutDownText), t->texture_name);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }

  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  void Submit(std::unique_ptr<Transfer> t) {
    {
      std::lock_guard lock(mutex_);
      if (!stopping_ && multi_ != nullptr) {
        pending_.push_back(std::move(t));
        t = nullptr;
      }
    }
    if (t != nullptr) {
      PostFinish(std::move(t->op), Failure(multi_ == nullptr ? "cannot create a transfer" : kShutDownText),
                 t->texture_name);
      return;
    }
    curl_multi_wakeup(multi_);
  }

  long connections_opened() const { return connections_.load(); }

 private:
  void Run() {
    std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;
    std::vector<std::unique_ptr<Transfer>> incoming;
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) break;
        incoming.swap(pending_);
      }
      for (auto& t : incoming) {
        CURL* easy = t->easy;
        if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
          PostFinish(std::move(t->op), Failure("cannot start the transfer"), t->texture_name);
          continue;
        }
        active.emplace(easy, std::move(t));
      }
      incoming.clear();

      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) continue;
        CURL* easy = msg->easy_handle;
        CURLcode code = msg->data.result;  // msg is invalid once the handle is removed
        curl_multi_remove_handle(multi_, easy);
        auto it = active.find(easy);
        if (it == active.end()) continue;
        Transfer& t = *it->second;
        Result<Hop> hop = NextHop(t, code, *shared_);
        if (hop && *hop == Hop::kAgain) {
          if (curl_multi_add_handle(multi_, easy) == CURLM_OK) continue;
          hop = Error("cannot start the transfer");
        }
        connections_ += t.connects;
        HttpResponse response = hop ? ResponseOf(t, code) : Failure(std::move(hop).error().message);
        // Decoding and reading large bodies run on the decode threads, so that neither holds up the
        // other transfers.
        const bool decode = t.texture_name && TransferStatus(response).ok();
        const bool process = t.process && !response.transport_failed;
        if (decode || process) {
          decoders_.Submit(std::move(t.op), std::move(response), std::move(t.texture_name),
                           std::move(t.process));
        } else {
          PostFinish(std::move(t.op), std::move(response), t.texture_name);
        }
        active.erase(it);
      }
      curl_multi_poll(multi_, nullptr, 0, 1000, nullptr);
    }
    for (auto& [easy, t] : active) {
      curl_multi_remove_handle(multi_, easy);
      PostFinish(std::move(t->op), Failure(kShutDownText), t->texture_name);
    }
  }

  std::shared_ptr<Shared> shared_;
  Decoders decoders_;  // outlives the thread, which submits to it
  CURLM* multi_ = nullptr;
  std::mutex mutex_;
  std::vector<std::unique_ptr<Transfer>> pending_;
  bool stopping_ = false;
  std::atomic<long> connections_{0};
  std::thread thread_;
};

}  // namespace curl_detail

using curl_detail::Network;
using curl_detail::Shared;
using curl_detail::Transfer;

CurlHttpClient::CurlHttpClient() : CurlHttpClient(Options{}) {}

CurlHttpClient::CurlHttpClient(Options options) {
  curl_detail::GlobalInit();
  shared_ = std::make_shared<Shared>(std::move(options));
  network_ = std::make_unique<Network>(shared_);
}

CurlHttpClient::~CurlHttpClient() = default;

std::shared_ptr<HttpOperation> CurlHttpClient::Start(HttpRequest request) {
  auto op = std::make_shared<HttpOperation>();
  auto t = std::make_unique<Transfer>();
  if (request.decode_texture) t->texture_name = request.url;
  t->process = std::move(request.process);
  if (Status begun = curl_detail::Begin(*t, std::move(request), *shared_); !begun) {
    curl_detail::PostFinish(op, curl_detail::Failure(std::move(begun).error().message), t->texture_name);
    return op;
  }
  t->op = op;
  network_->Submit(std::move(t));
  return op;
}

HttpResponse CurlHttpClient::Perform(const HttpRequest& request) {
  // Held for the whole call, so the caches outlive a client destroyed meanwhile.
  std::shared_ptr<Shared> shared = shared_;
  Transfer t;
  t.blocking = true;
  if (Status begun = curl_detail::Begin(t, request, *shared); !begun) {
    return curl_detail::Failure(std::move(begun).error().message);
  }
  for (;;) {
    CURLcode code = curl_easy_perform(t.easy);
    Result<curl_detail::Hop> hop = curl_detail::NextHop(t, code, *shared);
    if (hop && *hop == curl_detail::Hop::kAgain) continue;
    return hop ? curl_detail::ResponseOf(t, code) : curl_detail::Failure(std::move(hop).error().message);
  }
}

Result<std::unique_ptr<HttpStream>> CurlHttpClient::OpenStream(const std::string& url,
                                                               const HttpStreamOptions& options) {
  const CurlHttpClient::Options& o = shared_->options;
  CurlStreamConfig config;
  config.ca_file = o.ca_file;
  if (!o.ca_file.empty() || !o.system_ca_dir.empty()) config.ca_dir = shared_->ca_dir;
  config.connect_timeout_ms = o.connect_timeout_ms;
  return OpenCurlStream(url, config, options);
}

long CurlHttpClient::connections_opened() const {
  return network_->connections_opened();
}

}  // namespace kv
