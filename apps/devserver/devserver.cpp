#include "apps/devserver/devserver.h"

#include <arpa/inet.h>
#include <brotli/encode.h>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "apps/devserver/certs.h"
#include "apps/devserver/trivia_state.h"
#include "platform/av/av_clip.h"

namespace kv::devserver {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr char kTicketHeader[] = "X-Vorrak-Ticket";
constexpr char kConfigPath[] = "/lgq/shared/lgq_kwb/Kavori/config.json";
constexpr size_t kMaxBodyBytes = 64 * 1024;
constexpr int kMaxBigMb = 1024;
constexpr int kMaxStallMs = 60'000;
constexpr time_t kKeepAliveSeconds = 5;
// The redirect service's towel video, and where it leads.
constexpr char kTowelVideoPath[] = "/1/871043";
constexpr char kTowelClipPath[] = "/lgq/shared/lgq_kwb/Kavori/Videos/towel.mp4";
constexpr char kClubClip[] = "club.mp4";

using Clock = std::chrono::steady_clock;

// Closes connections whose request head takes too long. httplib's read limit holds for each read, so
// a client sending a header line a second would keep a worker for as long as it likes. A worker serves
// one connection at a time, from the TLS handshake to the close, so each worker thread has a slot:
// the connection's socket and the time its head must be in by.
class HeadWatch {
 public:
  HeadWatch(std::chrono::milliseconds limit, std::function<void(const std::string&)> log)
      : limit_(limit), log_(std::move(log)), thread_([this] { Run(); }) {}
  ~HeadWatch() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  HeadWatch(const HeadWatch&) = delete;
  HeadWatch& operator=(const HeadWatch&) = delete;

  // Worker side. A connection's TLS handshake starts: its head is due within the limit.
  void Begin(int fd) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_[std::this_thread::get_id()];
    if (slot.fd >= 0) return;  // a later handshake message of the same connection
    slot.fd = fd;
    slot.peer_port = PeerPort(fd);
    slot.deadline = Clock::now() + limit_;
    slot.armed = true;
  }
  // The head is in; a body (at most the payload limit) gets the limit once more, else none.
  void HeadIn(bool with_body) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(std::this_thread::get_id());
    if (it == slots_.end() || it->second.fd < 0) return;
    it->second.armed = with_body;
    it->second.deadline = Clock::now() + limit_;
  }
  // The answer went out; a kept-alive connection's next head is due after the idle wait.
  void Answered(std::chrono::seconds idle) {
    std::lock_guard lock(mutex_);
    auto it = slots_.find(std::this_thread::get_id());
    if (it == slots_.end() || it->second.fd < 0) return;
    it->second.armed = true;
    it->second.deadline = Clock::now() + idle + limit_;
  }
  // The connection is closed.
  void End() {
    std::lock_guard lock(mutex_);
    slots_.erase(std::this_thread::get_id());
  }

 private:
  struct Slot {
    int fd = -1;
    int peer_port = -1;
    Clock::time_point deadline;
    bool armed = false;
  };

  static int PeerPort(int fd) {
    sockaddr_storage peer{};
    socklen_t len = sizeof peer;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0) return -1;
    if (peer.ss_family == AF_INET) return ntohs(reinterpret_cast<sockaddr_in*>(&peer)->sin_port);
    if (peer.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&peer)->sin6_port);
    return -1;
  }

  void Run() {
    const auto tick = std::max<std::chrono::milliseconds>(std::chrono::milliseconds(10), limit_ / 5);
    std::unique_lock lock(mutex_);
    while (!wake_.wait_for(lock, tick, [this] { return stopping_; })) {
      const Clock::time_point now = Clock::now();
      for (auto& [thread, slot] : slots_) {
        if (!slot.armed || slot.fd < 0 || now < slot.deadline) continue;
        slot.armed = false;
        // The socket number may already stand for a newer connection; its peer tells.
        if (PeerPort(slot.fd) != slot.peer_port) continue;
        // Wakes the worker's read with an end of stream; the worker closes the socket itself.
        ::shutdown(slot.fd, SHUT_RDWR);
        if (log_) {
          log_("closed the connection from port " + std::to_string(slot.peer_port) +
               ": no request head within " + std::to_string(limit_.count()) + " ms");
        }
      }
    }
  }

  const std::chrono::milliseconds limit_;
  const std::function<void(const std::string&)> log_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::unordered_map<std::thread::id, Slot> slots_;
  std::thread thread_;  // last: starts once the rest is set up
};

int HeadWatchIndex() {
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

void OnTlsEvent(const SSL* ssl, int where, int /*ret*/) {
  if ((where & SSL_CB_HANDSHAKE_START) == 0) return;
  auto* watch = static_cast<HeadWatch*>(SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), HeadWatchIndex()));
  if (watch != nullptr) watch->Begin(SSL_get_fd(ssl));
}

// Counts the connections that httplib hands to its workers (one task per accepted socket) and tells
// the head watch when one has ended.
class CountingQueue : public httplib::TaskQueue {
 public:
  CountingQueue(size_t workers, std::atomic<size_t>* accepted, HeadWatch* watch)
      : pool_(workers), accepted_(accepted), watch_(watch) {}
  void enqueue(std::function<void()> fn) override {
    accepted_->fetch_add(1, std::memory_order_relaxed);
    pool_.enqueue([fn = std::move(fn), watch = watch_] {
      fn();
      watch->End();
    });
  }
  void shutdown() override { pool_.shutdown(); }

 private:
  httplib::ThreadPool pool_;
  std::atomic<size_t>* accepted_;
  HeadWatch* watch_;
};

// By the parsed address, not its spelling: "127.evil.test" or "127.0.0.1.nip.io" are names that
// resolve anywhere.
bool IsLoopback(const std::string& host) {
  if (host == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, host.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string ContentTypeOf(const fs::path& path) {
  std::string ext = path.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == ".json") return "application/json";
  if (ext == ".png") return "image/png";
  if (ext == ".jpg" || ext == ".jpeg") return "image/jpeg";
  if (ext == ".mp4") return "video/mp4";
  if (ext == ".txt") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

// Maps a request path onto a file under root; nullopt for anything that could leave it (dot
// segments, hidden names, backslashes, NULs) or that is not a regular file.
std::optional<fs::path> ResourceFile(const fs::path& root, const std::string& request_path) {
  // A trailing slash names a folder, never the file before it ("config.json/").
  if (root.empty() || request_path.empty() || request_path[0] != '/' || request_path.back() == '/')
    return std::nullopt;
  fs::path file = root;
  // The leading slash is dropped, so "/lgq/a.json" gives "lgq" and "a.json". A double slash yields
  // an empty part and ".." starts with a dot, so both are turned away before the disk is touched.
  std::stringstream parts(request_path.substr(1));
  std::string part;
  while (std::getline(parts, part, '/')) {
    if (part.empty() || part[0] == '.' || part.find('\\') != std::string::npos ||
        part.find('\0') != std::string::npos)
      return std::nullopt;
    file /= part;
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return std::nullopt;
  // Symbolic links inside the tree must not lead out of it either.
  fs::path real = fs::weakly_canonical(file, ec);
  if (ec) return std::nullopt;
  // Compares whole path components, not characters: with root /srv/res, a link to /srv/res2/x
  // differs at "res2" and is refused, where a text prefix test would let it through. This relies
  // on root being canonical, which Start sees to.
  auto [end, _] = std::mismatch(root.begin(), root.end(), real.begin(), real.end());
  if (end != root.end()) return std::nullopt;
  return real;
}

// A video address of the resource tree: a name ending in ".mp4" (a missing one is a 404 as any
// other file would be, under "/lgq/_missing/").
bool IsVideoPath(const std::string& path) {
  return path.size() > 4 && path.compare(path.size() - 4, 4, ".mp4") == 0 &&
         path.rfind("/lgq/_missing/", 0) != 0 && path.find("..") == std::string::npos;
}

std::optional<std::string> ReadWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Brotli quality 5 with a 4 MB window: about as small as gzip's best and several times faster. The
// library's own Brotli encoder runs at its slowest quality, which took a minute for an 800,000-leader
// board, so JSON answers are compressed here.
constexpr int kBrotliQuality = 5;
constexpr int kBrotliWindowBits = 22;
constexpr size_t kCompressFromBytes = 1024;

// Whether the request being answered on this worker takes Brotli: set before its handler runs.
thread_local bool tl_accepts_brotli = false;

bool AcceptsBrotli(const httplib::Request& req) {
  const std::string accepted = req.get_header_value("Accept-Encoding");
  for (size_t at = accepted.find("br"); at != std::string::npos; at = accepted.find("br", at + 2)) {
    const bool starts = at == 0 || accepted[at - 1] == ' ' || accepted[at - 1] == ',';
    const bool ends = at + 2 == accepted.size() || accepted[at + 2] == ',' || accepted[at + 2] == ';' ||
                      accepted[at + 2] == ' ';
    if (starts && ends) return true;
  }
  return false;
}

// A large answer leaves Brotli-compressed. Its type gains the charset parameter, with which the library
// leaves the body as it is instead of compressing it again.
bool SendCompressed(httplib::Response& res, const std::string& text) {
  if (!tl_accepts_brotli || text.size() < kCompressFromBytes) return false;
  std::string out(BrotliEncoderMaxCompressedSize(text.size()), '\0');
  size_t size = out.size();
  if (BrotliEncoderCompress(kBrotliQuality, kBrotliWindowBits, BROTLI_MODE_TEXT, text.size(),
                            reinterpret_cast<const uint8_t*>(text.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE) {
    return false;
  }
  out.resize(size);
  res.set_content(std::move(out), "application/json; charset=utf-8");
  res.set_header("Content-Encoding", "br");
  return true;
}

void SendJson(httplib::Response& res, int status, const json& body) {
  res.status = status;
  std::string text = body.dump();
  if (!SendCompressed(res, text)) res.set_content(std::move(text), "application/json");
}

void SendReply(httplib::Response& res, const Reply& reply) {
  SendJson(res, reply.status, reply.body);
}

// A missing or unreadable number gives fallback, and a readable one is clamped to lo..hi: with
// 0..1024 and fallback 1, "5000" gives 1024, "-3" gives 0 and "abc" gives 1. A number too big for
// int makes stoi throw, so it gives fallback and not hi.
int IntParam(const httplib::Request& req, const char* name, int fallback, int lo, int hi) {
  if (!req.has_param(name)) return fallback;
  try {
    return std::clamp(std::stoi(req.get_param_value(name)), lo, hi);
  } catch (...) {
    return fallback;
  }
}

}  // namespace

struct DevServer::Impl {
  Options options;
  std::unique_ptr<HeadWatch> head_watch;  // outlives the server's workers: declared before it
  fs::path resources_root;
  CertFiles certs;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<size_t> accepted{0};
  TriviaState trivia;
  int port = 0;
  std::string origin;
  std::mutex stop_mutex;
  std::string club_clip;  // the bytes of the clip every video address gets

  // A few seconds of 640 x 360 at 30 frames a second, H.264 with its index first, made once.
  Status LoadClip(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path clip = dir / kClubClip;
    if (!fs::is_regular_file(clip, ec)) {
      av::ClipSpec spec;
      spec.width = 640;
      spec.height = 360;
      spec.fps = 30;
      spec.frames = 120;
      spec.gop = 30;
      const fs::path partial = dir / (std::string(kClubClip) + ".part");
      KV_TRY(av::WriteNumberedClip(partial.string(), spec));
      fs::rename(partial, clip, ec);
      if (ec) return Error("cannot place " + clip.string() + ": " + ec.message());
    }
    std::optional<std::string> bytes = ReadWhole(clip);
    if (!bytes) return Error("cannot read " + clip.string());
    club_clip = std::move(*bytes);
    return {};
  }

  // Runs handler with the user behind the request's picks ticket, or answers 401.
  template <typename Handler>
  httplib::Server::Handler Authed(Handler handler) {
    return [this, handler](const httplib::Request& req, httplib::Response& res) {
      std::optional<std::string> user = trivia.UserOfTicket(req.get_header_value(kTicketHeader));
      if (!user) return SendJson(res, 401, json{{"Message", "picks ticket missing or unknown"}});
      handler(req, res, *user);
    };
  }

  template <typename Handler>
  httplib::Server::Handler AuthedPost(Handler handler) {
    // Built on Authed, so the ticket is checked before the body: a request wrong in both gets 401,
    // not 400. With exceptions off, bad JSON comes back as a discarded value instead of a throw.
    return Authed([handler](const httplib::Request& req, httplib::Response& res, const std::string& user) {
      json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
      if (body.is_discarded()) return SendJson(res, 400, json{{"Message", "body is not JSON"}});
      handler(body, res, user);
    });
  }

  void ServeResource(const httplib::Request& req, httplib::Response& res) {
    std::optional<fs::path> file = ResourceFile(resources_root, req.path);
    std::optional<std::string> data = file ? ReadWhole(*file) : std::nullopt;
    if (!data && IsVideoPath(req.path) && !club_clip.empty()) {
      // Ranges are answered by the library from the whole body.
      res.status = 200;
      res.set_content(club_clip, "video/mp4");
      return;
    }
    if (!data) return SendJson(res, 404, json{{"Message", "not found"}});
    if (req.path == kConfigPath) {
      // The port is picked at start, so the file names the server by a placeholder.
      static const std::string kMark = "{{origin}}";
      for (size_t at = data->find(kMark); at != std::string::npos; at = data->find(kMark, at + origin.size()))
        data->replace(at, kMark.size(), origin);
    }
    res.status = 200;
    res.set_content(std::move(*data), ContentTypeOf(*file).c_str());
  }

  void AddTriviaRoutes() {
    httplib::SSLServer& s = *server;
    // The one trivia route outside Authed: it can be called without a picks ticket.
    s.Post("/ticket", [this](const httplib::Request& req, httplib::Response& res) {
      json body = json::parse(req.body, nullptr, /*allow_exceptions=*/false);
      if (body.is_discarded()) return SendJson(res, 400, json{{"Message", "body is not JSON"}});
      SendReply(res, trivia.ExchangeTicket(body, options.sso_ticket));
    });
    s.Get("/rounds", Authed([this](auto&, auto& res, auto&) { SendReply(res, trivia.Rounds()); }));
    s.Get("/questions", Authed([this](const httplib::Request& req, httplib::Response& res, auto&) {
            if (!req.has_param("roundUuid"))
              return SendJson(res, 400, json{{"Message", "roundUuid missing"}});
            SendReply(res, trivia.Questions(req.get_param_value("roundUuid")));
          }));
    // The group matches one path segment and arrives as matches[1]: "/user/answers/r1" gives "r1",
    // while an empty segment or a further slash does not match the route. matches[0] would be the
    // whole path.
    s.Get(R"(/user/answers/([^/]+))",
          Authed([this](const httplib::Request& req, httplib::Response& res, const std::string& user) {
            SendReply(res, trivia.UserAnswers(user, req.matches[1]));
          }));
    s.Get("/user/summary", Authed([this](auto&, auto& res, const std::string& user) {
            SendReply(res, trivia.UserSummary(user));
          }));
    s.Get("/community/summary", Authed([this](const httplib::Request& req, httplib::Response& res, auto&) {
            if (!req.has_param("roundUuid"))
              return SendJson(res, 400, json{{"Message", "roundUuid missing"}});
            SendReply(res, trivia.CommunitySummary(req.get_param_value("roundUuid")));
          }));
    s.Get(R"(/leaderboard/round/([^/]+))",
          Authed([this](const httplib::Request& req, httplib::Response& res, const std::string& user) {
            SendReply(res, trivia.LeaderboardRound(user, req.matches[1]));
          }));
    s.Get("/leaderboard/season", Authed([this](auto&, auto& res, const std::string& user) {
            SendReply(res, trivia.LeaderboardSeason(user));
          }));
    s.Get("/user/ranking/season", Authed([this](auto&, auto& res, const std::string& user) {
            SendReply(res, trivia.UserRankingSeason(user));
          }));
    s.Get(R"(/user/ranking/round/([^/]+))",
          Authed([this](const httplib::Request& req, httplib::Response& res, const std::string& user) {
            SendReply(res, trivia.UserRankingRound(user, req.matches[1]));
          }));
    s.Get("/user/profile", Authed([this](auto&, auto& res, const std::string& user) {
            SendReply(res, trivia.GetProfile(user));
          }));
    s.Post("/user/available", AuthedPost([this](const json& body, auto& res, auto&) {
             SendReply(res, trivia.UserAvailable(body));
           }));
    s.Post("/user/profile", AuthedPost([this](const json& body, auto& res, const std::string& user) {
             SendReply(res, trivia.PostProfile(user, body));
           }));
    s.Post("/user/answer", AuthedPost([this](const json& body, auto& res, const std::string& user) {
             SendReply(res, trivia.PostAnswer(user, body));
           }));
  }

  // Misbehaving answers on demand, for the HTTP client's own tests.
  void AddTestRoutes() {
    httplib::SSLServer& s = *server;
    s.Get("/_test/big", [](const httplib::Request& req, httplib::Response& res) {
      const size_t total = static_cast<size_t>(IntParam(req, "mb", 1, 0, kMaxBigMb)) * 1024 * 1024;
      res.set_content_provider(total, "application/octet-stream",
                               [](size_t offset, size_t length, httplib::DataSink& sink) {
                                 static const std::string kChunk(64 * 1024, 'k');
                                 (void)offset;
                                 return sink.write(kChunk.data(), std::min(length, kChunk.size()));
                               });
    });
    s.Get("/_test/truncated", [](const httplib::Request&, httplib::Response& res) {
      // Promises 1000 bytes, sends 10, then fails the provider so the connection is dropped.
      res.set_content_provider(1000, "application/octet-stream",
                               [](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 return sink.write("0123456789", 10);
                               });
    });
    s.Get("/_test/stall", [](const httplib::Request& req, httplib::Response& res) {
      std::this_thread::sleep_for(std::chrono::milliseconds(IntParam(req, "ms", 1000, 0, kMaxStallMs)));
      SendJson(res, 200, json{{"stalled", true}});
    });
    s.Get(R"(/_test/status/(\d{3}))", [](const httplib::Request& req, httplib::Response& res) {
      const int status = std::stoi(req.matches[1]);
      if (status < 200 || status > 599) return SendJson(res, 400, json{{"Message", "status out of range"}});
      res.status = status;
      if (status != 204 && status != 304)
        res.set_content(json{{"status", status}}.dump(), "application/json");
    });
    s.Get("/_test/redirect", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(origin + "/_test/status/200", 302);
    });
    // Video answers that go wrong: a redirect to plain HTTP, and a clip that stops after its first
    // bytes while the connection stays open.
    s.Get("/_test/video/redirect-http", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect("http://127.0.0.1:" + std::to_string(port) + kTowelClipPath, 302);
    });
    s.Get("/_test/video/stall", [this](const httplib::Request& req, httplib::Response& res) {
      const int ms = IntParam(req, "ms", 3000, 0, kMaxStallMs);
      const std::string head = club_clip.substr(0, 512);
      res.set_content_provider(club_clip.size(), "video/mp4",
                               [head, ms](size_t offset, size_t, httplib::DataSink& sink) {
                                 if (offset == 0) return sink.write(head.data(), head.size());
                                 std::this_thread::sleep_for(std::chrono::milliseconds(ms));
                                 return false;
                               });
    });
  }
};

std::string EscapeForLog(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  char hex[8];
  for (size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x7f) {
      if (c == '\\') out += '\\';
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    // A whole UTF-8 sequence (no overlong form, no surrogate) passes unless it is a C1 control.
    size_t length = c >= 0xc2 && c <= 0xdf ? 2 : c >= 0xe0 && c <= 0xef ? 3 : c >= 0xf0 && c <= 0xf4 ? 4 : 0;
    if (length > 0 && i + length <= text.size()) {
      uint32_t cp = c & (length == 2 ? 0x1f : length == 3 ? 0x0f : 0x07);
      for (size_t k = 1; k < length && length > 0; ++k) {
        const auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xc0) != 0x80) length = 0;
        cp = (cp << 6) | (next & 0x3f);
      }
      const bool fits = length == 2   ? cp >= 0x80
                        : length == 3 ? cp >= 0x800 && (cp < 0xd800 || cp > 0xdfff)
                                      : cp >= 0x10000 && cp <= 0x10ffff;
      if (length > 0 && fits) {
        if (cp <= 0x9f) {
          std::snprintf(hex, sizeof hex, "\\u%04x", static_cast<unsigned>(cp));
          out += hex;
        } else {
          out.append(text.substr(i, length));
        }
        i += length;
        continue;
      }
    }
    std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<unsigned>(c));
    out += hex;
    ++i;
  }
  return out;
}

DevServer::DevServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

DevServer::~DevServer() {
  Stop();
}

Result<std::unique_ptr<DevServer>> DevServer::Start(const Options& options) {
  if (!IsLoopback(options.host)) {
    return Error("refusing to serve on " + options.host + ": loopback addresses only");
  }
  if (options.port < 0 || options.port > 65535) {
    return Error("port out of range");
  }
  auto impl = std::make_unique<Impl>();
  impl->options = options;
  KV_TRY_ASSIGN(impl->certs, EnsureCertificates(options.state_dir));
  const CertFiles* certs = &impl->certs;
  if (!options.resources_dir.empty()) {
    std::error_code ec;
    impl->resources_root = fs::weakly_canonical(options.resources_dir, ec);
    if (ec || !fs::is_directory(impl->resources_root)) {
      return Error("resources folder not found: " + options.resources_dir);
    }
  }

  impl->server = std::make_unique<httplib::SSLServer>(certs->cert_file.c_str(), certs->key_file.c_str());
  if (!impl->server->is_valid()) {
    return Error("TLS set-up failed for " + certs->cert_file);
  }
  httplib::SSLServer& s = *impl->server;
  std::atomic<size_t>* accepted = &impl->accepted;
  impl->head_watch = std::make_unique<HeadWatch>(
      std::chrono::milliseconds(std::max(1, options.head_timeout_ms)), options.log);
  HeadWatch* watch = impl->head_watch.get();
  SSL_CTX_set_ex_data(s.ssl_context(), HeadWatchIndex(), watch);
  SSL_CTX_set_info_callback(s.ssl_context(), &OnTlsEvent);
  const size_t workers = std::max<size_t>(1, options.workers);
  s.new_task_queue = [accepted, watch, workers] { return new CountingQueue(workers, accepted, watch); };
  s.set_keep_alive_max_count(1000);
  s.set_keep_alive_timeout(kKeepAliveSeconds);
  s.set_pre_routing_handler([watch](const httplib::Request& req, httplib::Response&) {
    watch->HeadIn(req.has_header("Content-Length") || req.has_header("Transfer-Encoding"));
    // JSON answers are compressed by SendJson, at a CDN's quality for dynamic content.
    tl_accepts_brotli = AcceptsBrotli(req);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  s.set_payload_max_length(kMaxBodyBytes);
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    SendJson(res, 500, json{{"Message", "internal error"}});
  });
  s.set_logger([log = options.log, watch](const httplib::Request& req, const httplib::Response& res) {
    watch->Answered(std::chrono::seconds(kKeepAliveSeconds));
    // The path arrives decoded: "%0a" would start a forged line, "%1b" a terminal escape.
    if (log) log(EscapeForLog(req.method) + " " + EscapeForLog(req.path) + " " + std::to_string(res.status));
  });

  // The library's default adds SO_REUSEPORT, with which a second server on a port in use starts and
  // the kernel splits the connections between the two. SO_REUSEADDR alone still allows a restart
  // while old connections linger in TIME_WAIT.
  s.set_socket_options([](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  impl->port = options.port == 0 ? s.bind_to_any_port(options.host)
                                 : (s.bind_to_port(options.host, options.port) ? options.port : -1);
  if (impl->port <= 0) {
    return Error(options.port == 0
                     ? "cannot listen on " + options.host
                     : "cannot listen on " + options.host + " port " + std::to_string(options.port) +
                           ": the port is in use or not allowed");
  }
  const std::string host =
      options.host.find(':') != std::string::npos ? "[" + options.host + "]" : options.host;
  impl->origin = "https://" + host + ":" + std::to_string(impl->port);

  const int64_t now_ms = options.now_ms != 0 ? options.now_ms
                                             : std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   std::chrono::system_clock::now().time_since_epoch())
                                                   .count();
  KV_TRY(impl->trivia.Load(options.trivia_dir, now_ms, impl->origin));

  KV_TRY(impl->LoadClip(options.clips_dir.empty() ? fs::path(options.state_dir) / "clips"
                                                  : fs::path(options.clips_dir)));
  impl->AddTriviaRoutes();
  impl->AddTestRoutes();
  s.Get(kTowelVideoPath, [raw = impl.get()](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(raw->origin + kTowelClipPath, 302);
  });
  Impl* raw = impl.get();
  s.Get(R"(/lgq/.*)",
        [raw](const httplib::Request& req, httplib::Response& res) { raw->ServeResource(req, res); });
  s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    if (res.body.empty())
      SendJson(res, res.status, json{{"Message", res.status == 404 ? "not found" : "request failed"}});
  });

  impl->thread = std::thread([raw] { raw->server->listen_after_bind(); });
  // Requests sent right after Start() must find the server accepting.
  while (!s.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return std::unique_ptr<DevServer>(new DevServer(std::move(impl)));
}

int DevServer::port() const {
  return impl_->port;
}
std::string DevServer::origin() const {
  return impl_->origin;
}
std::string DevServer::ca_file() const {
  return impl_->certs.ca_file;
}
// Counts connections, not requests: ten requests over one kept-alive connection add 1.
size_t DevServer::connections_accepted() const {
  return impl_->accepted.load();
}
std::vector<PostedAnswer> DevServer::posted_answers() const {
  return impl_->trivia.posted_answers();
}
size_t DevServer::tickets_issued() const {
  return impl_->trivia.tickets_issued();
}

// Can be called repeatedly: the mutex lets one caller at a time through, and after the join
// joinable() is false, so nothing is joined twice. stop() must come before join(), because the
// thread ends only once listening does. Impl stays, so port() and the counters still answer
// afterwards.
void DevServer::Stop() {
  if (!impl_) return;
  std::lock_guard lock(impl_->stop_mutex);
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

}  // namespace kv::devserver
