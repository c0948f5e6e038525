#include "apps/sim/observed_http.h"

#include "platform/sim/sim_platform.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"

namespace kv::sim {
namespace {

// An empty value is no secret, and printing it tells a tester that there was none.
void Mask(Json& value) {
  if (value.is_string() && !value.get_ref<const std::string&>().empty()) value = kMaskedTicket;
}

}  // namespace

bool IsTicketPref(std::string_view key) {
  return key == "sso_ticket" || key == "previous_sso_ticket";
}

void MaskTickets(Json& event) {
  if (Json& headers = event["headers"]; headers.is_object() && headers.contains(trivia::kTicketHeader)) {
    Mask(headers[trivia::kTicketHeader]);
  }
  // The ticket exchange sends the SSO ticket as {"UMS":{"Ticket":...}}; the rest of the body stays
  // readable. The module writes compact JSON, so writing it back compact changes nothing else.
  Json& body = event["body"];
  if (!body.is_string()) return;
  Json parsed = Json::parse(body.get_ref<const std::string&>(), nullptr, /*allow_exceptions=*/false);
  if (!parsed.is_object() || !parsed.contains("UMS") || !parsed["UMS"].is_object() ||
      !parsed["UMS"].contains("Ticket")) {
    return;
  }
  Mask(parsed["UMS"]["Ticket"]);
  body = parsed.dump(-1, ' ', false, Json::error_handler_t::replace);
}

void ObservedHttp::Record(const HttpRequest& request) {
  Json event = HttpRequestEvent(request);
  MaskTickets(event);
  log_.Emit(event);
}

std::shared_ptr<HttpOperation> ObservedHttp::Start(HttpRequest request) {
  Record(request);
  return inner_.Start(std::move(request));
}

HttpResponse ObservedHttp::Perform(const HttpRequest& request) {
  Record(request);
  return inner_.Perform(request);
}

}  // namespace kv::sim
