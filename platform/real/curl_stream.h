// A media body streamed over libcurl (kv::HttpStream): what CurlHttpClient::OpenStream hands out.
//
//   auto stream = kv::http().OpenStream("https://res.test/clip.mp4", {});   // on a worker thread
//   if (!stream) ...                        // "404 Not Found", "redirect refused: ADDRESS", ...
//   std::uint8_t buf[32768];
//   auto n = (*stream)->Read(buf, sizeof buf);
//
// One fetching thread per stream runs one GET at a time with "Range: bytes=OFFSET-". Its body goes
// into a buffer the reader drains; while `read_ahead` bytes wait unread the fetching thread holds the
// transfer (the socket is not read, so TCP holds the server), and a seek within the held bytes (up to
// `keep_behind` behind the reader) costs no request. The rules are the client's: HTTPS only, the
// certificates verified against the CA file and the system store, redirects followed hop by hop (at
// most 10, only to HTTPS) and only for the first GET: later GETs go straight to the address found.
// A server that drops a held transfer (its write time-out) is asked again from where the bytes
// stopped. No byte for `stall_ms` while the reader waits fails the read: "stalled: ADDRESS".
// Memory: at most read_ahead + 2 × keep_behind + 16 KiB held per stream (keep_behind counted as at
// least 4 KiB and at most 256 KiB in the second term).
#pragma once

#include <memory>
#include <string>

#include "platform/http.h"

namespace kv {

struct CurlStreamConfig {
  std::string ca_file;  // extra CA file; empty for none
  std::string ca_dir;   // the hashed system folder, trusted as well
  long connect_timeout_ms = 10000;
};

Result<std::unique_ptr<HttpStream>> OpenCurlStream(const std::string& url, const CurlStreamConfig& config,
                                                   const HttpStreamOptions& options);

}  // namespace kv
