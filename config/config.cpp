#include "config/config.h"

#include "platform/device.h"
#include "platform/http.h"
#include "platform/json.h"
#include "platform/settings.h"

namespace kv::config {

std::string DefaultConfigUrl() {
  return "https://" + settings().resource_host + kConfigPath;
}

void Config::Awake() {
  Instance.Claim(this);
  OnGetConfig();
}

void Config::OnGetConfig() {
  HttpRequest request;
  request.url = configURL;
  request.body_cap = body_cap::kConfiguration;
  StartRoutine(WaitForConfigRequest(http().Start(std::move(request))));
  Log("Getting Config");
}

Routine Config::WaitForConfigRequest(std::shared_ptr<HttpOperation> request) {
  co_await Finished(request);
  const HttpResponse& response = request->response();
  if (Status transfer = TransferStatus(response); !transfer) {
    Log("WWW Error: " + transfer.message());
    co_return;
  }
  Log("WWW Ok!: " + response.body);
  OnConfigReceived(response.body);
}

void Config::OnConfigReceived(const std::string& message) {
  Log("Setting Config model");
  // A value of the wrong type in one key is skipped with a warning; only text that is no JSON object
  // at all leaves the scene without a configuration.
  Result<config::ConfigModel> parsed = ParseRecord<config::ConfigModel>(message);
  if (!parsed) {
    Log("Config could not be read: " + parsed.message());
    return;
  }
  // The live instance holds the record, whichever Config fetched it; this one stands in only when
  // the slot's holder is gone.
  Config* target = Instance ? Instance.get() : this;
  target->ConfigModel = std::move(parsed).value();
  if (!target->ConfigModel->tromvik.empty()) {
    Log(std::to_string(target->ConfigModel->tromvik.front().video.size()));
  }
  if (target->ConfigReady.has_listeners()) target->ConfigReady();
}

}  // namespace kv::config
