// The device's HTTP client on libcurl (OpenSSL): non-blocking GETs driven by one network thread,
// blocking requests on the caller's worker thread.
//
//   kv::CurlHttpClient::Options options;
//   options.ca_file = kv::settings().ca_file;
//   kv::CurlHttpClient client(options);
//   kv::SetHttp(&client);
//   kv::HttpRequest request;
//   request.url = "https://res.test/config.json";
//   auto op = kv::http().Start(request);
//   ...  // later frames: kv::main_queue().Drain() runs op's completion on the main thread
//
// Certificates are always verified (chain and host name). The system store stays trusted when an
// extra CA file is given: the file goes to CURLOPT_CAINFO and the system's hashed certificate folder
// to CURLOPT_CAPATH, which OpenSSL consults together.
//
// A texture GET's answer is decoded on one of two decoding threads (never the network thread, never
// the main thread) and its encoded body freed before the completion is posted.
//
// Only HTTPS is spoken, for the request and for every redirect, which the client follows itself (at
// most 10 hops, within the request's time limit): a request that carries headers of its own (the
// ticket) or a body follows redirects only within its own origin (scheme, host, port); a plain GET may
// also move to another HTTPS origin. Any other redirect fails the request with the transport error
// "redirect refused: ADDRESS", before anything is sent there.
//
// A GET (or HEAD) that fails on a kept-alive connection before any answer byte arrived (the server
// closed it as it was reused) is sent once more on a new connection. Other requests are never sent
// twice; they reuse only connections idle for less than 2 s, well below servers' keep-alive limits.
//
// A transfer that fails after the status line (cut-off body, body over the cap, headers over 100 KB,
// time limit, a stall) is a transport failure; its partial body is dropped. Destroying the client stops the
// network thread; GETs still queued or in flight are finished, through the main-thread queue, with the
// transport error "HTTP client shut down" (texture GETs with the stand-in). Perform() calls still running
// keep the shared caches alive until they return.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "platform/http.h"

namespace kv {

namespace curl_detail {
struct Shared;
class Network;
}  // namespace curl_detail

class CurlHttpClient final : public HttpClient {
 public:
  struct Options {
    std::string ca_file;              // extra CA file (PEM) trusted besides the system store; empty for none
    long connect_timeout_ms = 10000;  // name lookup, TCP and the TLS handshake
    // A transfer slower than low_speed_bytes a second over low_speed_seconds in a row (a server that
    // stalls after its headers, trickles or never answers) fails as a transport error, naming both.
    long low_speed_bytes = 16;
    long low_speed_seconds = 20;
    // Responses whose body grows past this fail with an error text instead of eating the memory; a
    // request's own cap (HttpRequest::body_cap) holds below it.
    std::size_t max_body_bytes = std::size_t{256} << 20;
    // Hashed certificate folder (c_rehash layout) standing for the system store; empty: the one
    // libcurl was built with (or OpenSSL's default). Set it where the platform keeps its store
    // elsewhere, e.g. Android's cacerts folder.
    std::string system_ca_dir;
  };

  CurlHttpClient();
  explicit CurlHttpClient(Options options);
  ~CurlHttpClient() override;
  CurlHttpClient(const CurlHttpClient&) = delete;
  CurlHttpClient& operator=(const CurlHttpClient&) = delete;

  std::shared_ptr<HttpOperation> Start(HttpRequest request) override;
  HttpResponse Perform(const HttpRequest& request) override;
  // A streamed body on a fetching thread of its own (platform/real/curl_stream.h).
  Result<std::unique_ptr<HttpStream>> OpenStream(const std::string& url,
                                                 const HttpStreamOptions& options) override;

  // New connections the network thread has opened so far (reused ones are not counted).
  long connections_opened() const;

 private:
  std::shared_ptr<curl_detail::Shared> shared_;
  std::unique_ptr<curl_detail::Network> network_;
};

}  // namespace kv
