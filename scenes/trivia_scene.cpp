#include "config/config.h"
#include "scenes/scenes.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"

namespace kv::scenes {

void BuildTriviaScene(Scene& scene) {
  // The configuration comes first: the trivia controller listens to it from its own creation.
  scene.CreateObject("Config").Add<config::Config>();
  scene.CreateObject("TriviaBackendDataFetcher").Add<trivia::TriviaBackendDataFetcher>();
}

}  // namespace kv::scenes
