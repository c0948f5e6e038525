// Local HTTPS development backend: serves the resource server's static files, a stateful trivia
// backend seeded from JSON files, a club clip for every video address, the video redirect service's
// "/1/871043", and a few routes for exercising HTTP clients.
//
//   kv::devserver::Options options;
//   options.state_dir = "state/devserver";        // TLS material is made here once
//   options.resources_dir = "examples/resources";
//   options.trivia_dir = "examples/trivia";
//   kv::Result<std::unique_ptr<kv::devserver::DevServer>> server = kv::devserver::DevServer::Start(options);
//   if (!server) ...  // server.message() says why
//   // clients trust (*server)->ca_file() and talk to (*server)->origin()
//
// Loopback only: the trivia routes accept made-up tickets and the test routes stall and truncate on
// request, so the server refuses to bind anywhere else.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv::devserver {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;               // 0: a free port
  std::string state_dir;      // holds the CA and server certificate (required)
  std::string resources_dir;  // mirrors the resource server's paths; empty: no static files
  std::string trivia_dir;     // seed files of the trivia backend; empty: an empty season
  int64_t now_ms = 0;         // the moment rounds are placed around; 0: the system clock
  std::string sso_ticket;     // the accepted SSO ticket; empty: any non-empty ticket
  // The club clip served for every video address the files do not hold (the trophy videos, the
  // trivia video questions, the wrapper's test video, and the towel video behind "/1/871043"),
  // made here on first start with libavcodec. Empty: "clips" in state_dir.
  std::string clips_dir;
  // One line per request (method, path, status); never carries tickets or bodies, and control
  // characters of the path come escaped ("\x0a"). Empty: silent.
  std::function<void(const std::string&)> log;
  // A connection whose TLS handshake and request head (or, kept alive, its next head) take longer
  // than this is closed, so that slow clients cannot hold every worker.
  int head_timeout_ms = 10'000;
  // Each keep-alive connection holds a worker while it is open, so allow many.
  size_t workers = 64;
};

// The text as one printable log line: bytes below 0x20, DEL, C1 controls and bytes that are no
// UTF-8 as "\xNN" (C1 as "\u0085"), a backslash as "\\"; other UTF-8 stays as it is.
std::string EscapeForLog(std::string_view text);

// An answer as the backend accepted it.
struct PostedAnswer {
  std::string user;  // the user's trivia username, or "" before they chose one
  std::string round_uuid;
  std::string question_uuid;
  std::string choice_key;  // "null" for a numerical answer
  std::string answer;      // the number, for a numerical answer
};

class DevServer {
 public:
  static Result<std::unique_ptr<DevServer>> Start(const Options& options);
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  int port() const;
  std::string origin() const;  // "https://HOST:PORT"
  std::string ca_file() const;
  void Stop();  // idempotent; waits for the serving thread

  // TCP connections accepted so far; with keep-alive, many requests share one.
  size_t connections_accepted() const;
  // Every answer accepted by POST /user/answer, in arrival order (replaced ones included).
  std::vector<PostedAnswer> posted_answers() const;
  // Picks tickets issued so far (their values stay private).
  size_t tickets_issued() const;

  struct Impl;

 private:
  explicit DevServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace kv::devserver
