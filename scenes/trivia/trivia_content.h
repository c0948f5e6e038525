// Builders of the trivia scene's pieces. Each makes one screen's object sub-tree (widgets, fade group,
// rows, templates), binds its controls and returns the screen component; the trivia scene assembles
// them and hands the screens to its controller.
#pragma once

#include "platform/frame_loop.h"

namespace kv::trivia {
class MainScreen;
class LeaderBoardScreen;
class ResultScreen;
class UsernameScreen;
class QuestionScreen;
}  // namespace kv::trivia

namespace kv::scenes {

// ---- Main, leaderboard, result and username screens ----------------------------------------------
// Main screen, visible and usable at start; it builds its leaderboard panel inside itself.
trivia::MainScreen& BuildMainScreen(Scene& scene, Object* parent = nullptr);
// The leaderboard panel with its two recycling lists (weekly visible); BuildMainScreen calls it.
trivia::LeaderBoardScreen& BuildLeaderBoardScreen(Scene& scene, Object* parent);
// Result and username screens: invisible, not interactable and not blocking touches at start.
trivia::ResultScreen& BuildResultScreen(Scene& scene, Object* parent = nullptr);
trivia::UsernameScreen& BuildUsernameScreen(Scene& scene, Object* parent = nullptr);
// ---- end of main, leaderboard, result and username screens ----------------------------------------

// ---- Question screen ------------------------------------------------------------------------------
// Question screen: invisible, not interactable and not blocking touches at start. Its sub-tree holds
// the paged scroller and its content controller, the question-card and summary-card templates, the
// sponsor image and the back control.
trivia::QuestionScreen& BuildQuestionScreen(Scene& scene, Object* parent = nullptr);
// ---- end of question screen -----------------------------------------------------------------------

}  // namespace kv::scenes
