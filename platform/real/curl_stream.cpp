#include "platform/real/curl_stream.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace kv {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kMaxRedirects = 10;
// The held bytes behind the reader are trimmed in steps of up to this much (at most keep_behind), so
// that a read does not move the whole buffer each time.
constexpr std::size_t kMaxTrimStep = std::size_t{256} << 10;

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::size_t TrimStep(const HttpStreamOptions& o) {
  return std::clamp<std::size_t>(o.keep_behind, 4096, kMaxTrimStep);
}

bool IsHttpsUrl(const std::string& url) {
  return Lower(url.substr(0, 8)) == "https://";
}

class CurlStream final : public HttpStream {
 public:
  CurlStream(std::string url, CurlStreamConfig config, HttpStreamOptions options)
      : url_(std::move(url)), final_url_(url_), config_(std::move(config)), options_(options) {}

  ~CurlStream() override {
    {
      std::lock_guard lock(mutex_);
      closing_ = true;
      cancelled_ = true;
      ++generation_;
    }
    cv_.notify_all();
    if (fetcher_.joinable()) fetcher_.join();
  }

  Status Open() {
    if (!IsHttpsUrl(url_)) return Error("only HTTPS addresses are fetched: " + url_);
    fetcher_ = std::thread([this] { FetchLoop(); });
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return answered_ || failed_; });
    if (!answered_) return Error(error_);
    return {};
  }

  Result<std::size_t> Read(std::uint8_t* out, std::size_t max) override {
    std::unique_lock lock(mutex_);
    auto last_seen = Clock::now();
    std::size_t seen = buf_.size();
    for (;;) {
      if (cancelled_) return Error("cancelled: " + url_);
      const std::int64_t end = base_ + static_cast<std::int64_t>(buf_.size());
      if (pos_ >= base_ && pos_ < end) {
        const std::size_t n = std::min<std::size_t>(max, static_cast<std::size_t>(end - pos_));
        std::memcpy(out, buf_.data() + (pos_ - base_), n);
        pos_ += static_cast<std::int64_t>(n);
        if (static_cast<std::size_t>(pos_ - base_) > options_.keep_behind + TrimStep(options_)) {
          const std::size_t drop = static_cast<std::size_t>(pos_ - base_) - options_.keep_behind;
          buf_.erase(0, drop);
          base_ += static_cast<std::int64_t>(drop);
        }
        lock.unlock();
        cv_.notify_all();
        return n;
      }
      if (size_ >= 0 && pos_ >= size_) return std::size_t{0};
      if (done_ && pos_ >= end) {
        if (failed_) return Error(error_);
        return std::size_t{0};
      }
      // The fetcher has its own stall clock; this one guards against a fetcher that never answers.
      cv_.wait_for(lock, std::chrono::milliseconds(100));
      if (buf_.size() != seen || done_) {
        seen = buf_.size();
        last_seen = Clock::now();
      } else if (Clock::now() - last_seen > std::chrono::milliseconds(options_.stall_ms * 2)) {
        return Error("stalled: " + url_);
      }
    }
  }

  Status Seek(std::int64_t offset) override {
    if (offset < 0) return Error("seek before the start");
    {
      std::lock_guard lock(mutex_);
      if (size_ >= 0 && offset > size_) offset = size_;
      const std::int64_t end = base_ + static_cast<std::int64_t>(buf_.size());
      pos_ = offset;
      // Held bytes, the end of the body, or the very next byte of the running GET: no new request.
      const bool held = offset >= base_ && offset <= end && (!done_ || offset < end || offset == size_);
      if (held || (size_ >= 0 && offset >= size_)) return {};
      buf_.clear();
      base_ = offset;
      done_ = false;
      failed_ = false;
      error_.clear();
      ++generation_;
    }
    cv_.notify_all();
    return {};
  }

  std::int64_t position() const override {
    std::lock_guard lock(mutex_);
    return pos_;
  }
  std::int64_t size() const override {
    std::lock_guard lock(mutex_);
    return size_;
  }
  int requests() const override { return requests_.load(); }
  std::size_t held_bytes() const override {
    std::lock_guard lock(mutex_);
    return buf_.size();
  }
  const std::string& final_url() const override { return final_url_; }
  void Cancel() override {
    {
      std::lock_guard lock(mutex_);
      cancelled_ = true;
    }
    cv_.notify_all();
  }

 private:
  // One GET's state, touched only by the fetching thread (and its callbacks).
  struct Get {
    CurlStream* self = nullptr;
    std::uint64_t generation = 0;
    std::int64_t offset = 0;  // the byte the GET asked from
    std::int64_t skip = 0;    // bytes to drop first (a server that answered 200 to a range)
    long status = 0;
    bool range_answer = false;   // a 206
    std::int64_t total = -1;     // from Content-Range or Content-Length
    std::int64_t delivered = 0;  // body bytes put in the buffer
    bool stalled = false;
    bool aborted = false;  // a seek or a close ended it
    Clock::time_point last_byte;
    std::string location;
  };

  static size_t OnHeader(char* data, size_t size, size_t n, void* user) {
    auto& g = *static_cast<Get*>(user);
    std::string line(data, size * n);
    const std::string lower = Lower(line);
    if (lower.rfind("http/", 0) == 0) {
      const auto space = line.find(' ');
      g.status = space == std::string::npos ? 0 : std::atol(line.c_str() + space + 1);
      g.range_answer = g.status == 206;
      g.total = -1;
    } else if (lower.rfind("content-range:", 0) == 0) {
      const auto slash = line.find('/');
      if (slash != std::string::npos && line[slash + 1] != '*')
        g.total = std::atoll(line.c_str() + slash + 1);
    } else if (lower.rfind("content-length:", 0) == 0 && !g.range_answer) {
      g.total = std::atoll(line.c_str() + 15);
    }
    g.last_byte = Clock::now();
    return size * n;
  }

  static size_t OnBody(char* data, size_t size, size_t n, void* user) {
    auto& g = *static_cast<Get*>(user);
    const size_t bytes = size * n;
    g.last_byte = Clock::now();
    if (g.status < 200 || g.status >= 300) return bytes;  // a redirect's or an error's body
    return g.self->Take(g, data, bytes) ? bytes : 0;
  }

  static int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& g = *static_cast<Get*>(user);
    CurlStream& s = *g.self;
    {
      std::lock_guard lock(s.mutex_);
      if (s.generation_ != g.generation || s.closing_) {
        g.aborted = true;
        return 1;
      }
    }
    if (Clock::now() - g.last_byte > std::chrono::milliseconds(s.options_.stall_ms)) {
      g.stalled = true;
      return 1;
    }
    return 0;
  }

  // Appends a piece of the body, first waiting while the reader has read_ahead bytes to go. False
  // when the GET is no longer wanted.
  bool Take(Get& g, const char* data, size_t bytes) {
    std::unique_lock lock(mutex_);
    if (!answered_) {
      answered_ = true;
      if (g.total >= 0) size_ = g.total;
      if (!g.range_answer && g.offset > 0) g.skip = g.offset;  // the server sent the whole body
      cv_.notify_all();
    } else if (size_ < 0 && g.total >= 0) {
      size_ = g.total;
    }
    if (g.skip > 0) {
      const auto drop = std::min<std::int64_t>(g.skip, static_cast<std::int64_t>(bytes));
      g.skip -= drop;
      data += drop;
      bytes -= static_cast<size_t>(drop);
      if (bytes == 0) return true;
    }
    cv_.wait(lock, [&] {
      const std::int64_t ahead = base_ + static_cast<std::int64_t>(buf_.size()) - pos_;
      return generation_ != g.generation || closing_ ||
             ahead < static_cast<std::int64_t>(options_.read_ahead);
    });
    if (generation_ != g.generation || closing_) {
      g.aborted = true;
      return false;
    }
    buf_.append(data, bytes);
    g.delivered += static_cast<std::int64_t>(bytes);
    g.last_byte = Clock::now();  // time spent held does not count as a stall
    lock.unlock();
    cv_.notify_all();
    return true;
  }

  void Fail(std::uint64_t generation, std::string text) {
    {
      std::lock_guard lock(mutex_);
      if (generation != generation_) return;
      failed_ = true;
      done_ = true;
      error_ = std::move(text);
    }
    cv_.notify_all();
  }

  void FetchLoop() {
    CURL* easy = curl_easy_init();
    bool first = true;
    for (;;) {
      std::uint64_t generation;
      std::int64_t offset;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return closing_ || (!done_ && fetch_generation_ != generation_) || first; });
        if (closing_) break;
        generation = generation_;
        fetch_generation_ = generation;
        offset = base_ + static_cast<std::int64_t>(buf_.size());
      }
      if (easy == nullptr) {
        Fail(generation, "cannot create a transfer");
        first = false;
        continue;
      }
      RunGets(easy, generation, offset, first);
      first = false;
    }
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  // Runs GETs for one generation until its body is complete, it fails, or a seek replaces it.
  void RunGets(CURL* easy, std::uint64_t generation, std::int64_t offset, bool resolve) {
    int hops = 0;
    std::string url = resolve ? url_ : final_url_;
    for (;;) {
      Get g;
      g.self = this;
      g.generation = generation;
      g.offset = offset;
      g.last_byte = Clock::now();
      char error[CURL_ERROR_SIZE] = {};
      curl_easy_reset(easy);
      const std::string range = "bytes=" + std::to_string(offset) + "-";
      curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
      curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
      curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error);
      curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
      curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
      curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
      curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, config_.connect_timeout_ms);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
      curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
      if (!config_.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, config_.ca_file.c_str());
      if (!config_.ca_dir.empty()) curl_easy_setopt(easy, CURLOPT_CAPATH, config_.ca_dir.c_str());
      curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
      curl_easy_setopt(easy, CURLOPT_RANGE, range.c_str() + 6);
      curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
      curl_easy_setopt(easy, CURLOPT_HEADERDATA, &g);
      curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
      curl_easy_setopt(easy, CURLOPT_WRITEDATA, &g);
      curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
      curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &OnProgress);
      curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &g);
      requests_.fetch_add(1);
      const CURLcode code = curl_easy_perform(easy);
      if (g.aborted) return;  // a seek or the end of the stream: the next generation takes over
      if (g.stalled) return Fail(generation, "stalled: " + url_);
      if (code != CURLE_OK) {
        // A held transfer the server gave up on: ask again from where the bytes stopped.
        if (g.delivered > 0) {
          offset += g.delivered;
          continue;
        }
        return Fail(generation,
                    error[0] != '\0' ? std::string(error) : std::string(curl_easy_strerror(code)));
      }
      long status = 0;
      curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
      if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) {
        char* location = nullptr;
        curl_easy_getinfo(easy, CURLINFO_REDIRECT_URL, &location);
        if (location == nullptr) return Fail(generation, "redirect without a location: " + url_);
        const std::string target = location;
        if (!IsHttpsUrl(target)) return Fail(generation, "redirect refused: " + target);
        if (!resolve) return Fail(generation, "redirect refused: " + target);
        if (++hops > kMaxRedirects)
          return Fail(generation, "more than " + std::to_string(kMaxRedirects) + " redirects");
        url = target;
        {
          std::lock_guard lock(mutex_);
          final_url_ = url;
        }
        continue;
      }
      if (status == 416) {
        // Asked from the end of the body: nothing more to come.
        std::lock_guard lock(mutex_);
        answered_ = true;
        done_ = true;
        if (size_ < 0) size_ = offset;
        cv_.notify_all();
        return;
      }
      if (status >= 400 || status < 200 || status >= 300)
        return Fail(generation, std::to_string(status) + " " + ReasonPhrase(status));
      {
        std::lock_guard lock(mutex_);
        if (generation != generation_) return;
        answered_ = true;
        if (size_ < 0 && g.total >= 0) size_ = g.total;
        done_ = true;
      }
      cv_.notify_all();
      return;
    }
  }

  const std::string url_;
  std::string final_url_;  // written by the fetcher only during the first GET, before Open returns
  const CurlStreamConfig config_;
  const HttpStreamOptions options_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::string buf_;  // the body from base_ on
  std::int64_t base_ = 0;
  std::int64_t pos_ = 0;
  std::int64_t size_ = -1;
  std::uint64_t generation_ = 0;        // moves on each seek outside the buffer
  std::uint64_t fetch_generation_ = 0;  // the generation the fetcher works on
  bool answered_ = false;               // the first GET's body has begun (or was empty)
  bool done_ = false;                   // the current generation's GET ended
  bool failed_ = false;
  bool cancelled_ = false;
  bool closing_ = false;
  std::string error_;
  std::atomic<int> requests_{0};
  std::thread fetcher_;
};

}  // namespace

Result<std::unique_ptr<HttpStream>> OpenCurlStream(const std::string& url, const CurlStreamConfig& config,
                                                   const HttpStreamOptions& options) {
  auto stream = std::make_unique<CurlStream>(url, config, options);
  KV_TRY(stream->Open());
  return std::unique_ptr<HttpStream>(std::move(stream));
}

}  // namespace kv
