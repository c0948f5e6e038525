// Live runs print their requests as scripted runs do, through a client that records each request as
// an `http` event and hands it on to the real one. Live runs carry real secrets, so their events show
// every ticket value as kMaskedTicket:
//
//   kv::sim::ObservedHttp observed(log, curl);   // records, then forwards to `curl`
//   kv::SetHttp(&observed);
#pragma once

#include <string_view>

#include "platform/http.h"
#include "platform/sim/event_log.h"

namespace kv::sim {

inline constexpr const char* kMaskedTicket = "<ticket>";

// The two stored preferences that hold the host's SSO ticket.
bool IsTicketPref(std::string_view key);
// Masks the ticket header and the ticket in the ticket exchange's body of an `http` event.
void MaskTickets(Json& http_event);

class ObservedHttp final : public HttpClient {
 public:
  ObservedHttp(EventLog& log, HttpClient& inner) : log_(log), inner_(inner) {}
  std::shared_ptr<HttpOperation> Start(HttpRequest request) override;
  HttpResponse Perform(const HttpRequest& request) override;
  // Video bodies go straight to the real client: their ranged GETs come and go with the playback, on
  // the decoders' threads, and are no part of the module's request sequence.
  Result<std::unique_ptr<HttpStream>> OpenStream(const std::string& url,
                                                 const HttpStreamOptions& options) override {
    return inner_.OpenStream(url, options);
  }

 private:
  void Record(const HttpRequest& request);

  EventLog& log_;
  HttpClient& inner_;
};

}  // namespace kv::sim
