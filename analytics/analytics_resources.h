// The analytics vocabulary: names of event types and resources, each value the text the host gets.
// The trophy scene sends only a few of them (see NativeAnalytics); the rest are offered to callers.
#pragma once

namespace kv::analytics {

struct AnalyticsResources {
  struct TypeMajor {
    static constexpr const char* V = "V";
    static constexpr const char* BUTTON_CLICK = "BUTTON_CLICK";
    static constexpr const char* GAME_IMP = "GAME_IMP";
    static constexpr const char* GAME_25 = "GAME_25";
    static constexpr const char* GAME_50 = "GAME_50";
    static constexpr const char* GAME_75 = "GAME_75";
    static constexpr const char* GAME_100 = "GAME_100";
    static constexpr const char* BLANK = "";
  };
  struct TypeMinor {
    static constexpr const char* ENTER = "ENTER";
    static constexpr const char* LEADERBOARD = "LEADERBOARD";
    static constexpr const char* EXIT = "EXIT";
    static constexpr const char* WEEKLY_PRIZE = "WEEKLY_PRIZE";
    static constexpr const char* PLAY_AGAIN = "PLAY_AGAIN";
    static constexpr const char* BLANK = "";
  };
  struct ResourceMajor {
    static constexpr const char* AR_LANDING = "AR_LANDING";
    static constexpr const char* AR_GAME_ONBOARDING = "AR_GAME_ONBOARDING";
    static constexpr const char* AR_ONBOARDING = "AR_ONBOARDING";
    static constexpr const char* KAVORI_AR_CAMERA = "KAVORI_AR_CAMERA";
    static constexpr const char* KAVORI_AR_GAME = "KAVORI_AR_GAME";
    static constexpr const char* WEEKLY_PRIZES = "WEEKLY_PRIZES";
    static constexpr const char* LEADERBOARD = "LEADERBOARD";
    static constexpr const char* BLANK = "";
  };
  struct ResourceMinor {
    static constexpr const char* BLANK = "";
  };
};

}  // namespace kv::analytics
