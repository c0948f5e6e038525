// The season's configuration: fetched once when the scene starts, kept in the live instance for
// every other component to read, announced through ConfigReady.
//
//   kv::config::Config::Instance->ConfigReady.Add(this, [this] { OnConfigReady(); });
//   const auto& model = kv::config::Config::Instance->ConfigModel;   // absent until the first success
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "config/config_model.h"
#include "platform/callback.h"
#include "platform/frame_loop.h"

namespace kv::config {

inline constexpr const char* kConfigPath = "/lgq/shared/lgq_kwb/Kavori/config.json";

// "https://" + the resource host setting + the file's path.
std::string DefaultConfigUrl();

class Config : public Component {
 public:
  static inline InstanceSlot<Config> Instance;

  // Replaced whole on each successful fetch; nobody changes it afterwards.
  std::optional<config::ConfigModel> ConfigModel;
  Callback<> ConfigReady;
  std::string configURL = DefaultConfigUrl();  // a scene may give another address

  void Awake() override;

  void OnGetConfig();
  Routine WaitForConfigRequest(std::shared_ptr<HttpOperation> request);
  void OnConfigReceived(const std::string& message);

  KV_REFLECT(Config, t.Field("ConfigModel", &Self::ConfigModel); t.Field("configURL", &Self::configURL);
             t.Op("OnGetConfig", &Self::OnGetConfig); t.Op("OnConfigReceived", &Self::OnConfigReceived);)
};

}  // namespace kv::config
