/*
 * Builds the trivia scene's object tree and connects it to one TriviaMediator. The shared services
 * are created first, then a canvas holding the backdrop, the header picture, a Content object with
 * the four screens, two header buttons and three overlays. The mediator is added last and receives
 * pointers to these pieces, and the button clicks and the scroller's panel event are routed to its
 * methods. After building, this code keeps no state of its own; later behaviour runs through the
 * mediator and the components.
 */
#include "config/config.h"
#include "media/image_downloader.h"
#include "media/server_load_image.h"
#include "platform/paged_scroller.h"
#include "platform/widgets.h"
#include "scenes/club_look.h"
#include "scenes/scenes.h"
#include "scenes/trivia/trivia_content.h"
#include "trivia/backend/trivia_backend_data_fetcher.h"
#include "trivia/game/trivia_mediator.h"
#include "trivia/screens/loading_animation.h"
#include "trivia/screens/main_screen.h"
#include "trivia/screens/question_screen.h"
#include "trivia/screens/result_screen.h"
#include "trivia/screens/username_screen.h"

namespace kv::scenes {
namespace {

// A full-canvas overlay: a fade group that the controller fades by its alpha only.
FadeGroup& BuildOverlay(Scene& scene, Object* parent, const char* name, float alpha) {
  Object& obj = scene.CreateObject(name, parent);
  auto& group = obj.Add<FadeGroup>();
  group.alpha = alpha;
  // Both flags are set once, from the starting alpha: 0 gives an overlay that lets touches through
  // to the screens below, 1 gives one that catches them.
  group.interactable = alpha > 0;
  group.blocks_touches = alpha > 0;
  return group;
}

// An overlay that shows one server picture: the picture's address comes from the configuration.
media::ServerLoadImage& AddServerPicture(Object& obj) {
  // BuildTriviaScene fetches this Image again with Get to size the header, so it has to sit on the
  // same object as the loader.
  obj.Add<Image>();
  return obj.Add<media::ServerLoadImage>();
}

// The label lives on a child object, the button's first, and takes the same rectangle as the
// button. LabelOf depends on that layout, so a child added ahead of the text would break it.
Button& BuildButton(Scene& scene, Object* parent, const char* name, Rect rect, const char* label) {
  Object& obj = scene.CreateObject(name, parent);
  auto& button = obj.Add<Button>();
  button.rect = rect;
  Object& text_obj = scene.CreateObject(std::string(name) + "Text", &obj);
  auto& text = text_obj.Add<Text>();
  text.SetText(label);
  text.rect = rect;
  look::Style(text, look::kButtonSize, look::kWhite);
  return button;
}

// Works only for buttons made by BuildButton: the first child and its Text are used without a
// check. The reference is to the live label, so callers restyle it in place.
Text& LabelOf(Button& button) {
  return *button.object().children()[0]->Get<Text>();
}

}  // namespace

void BuildTriviaScene(Scene& scene) {
  // The configuration comes first: the trivia controller listens to it from its own creation.
  scene.CreateObject("Config").Add<config::Config>();
  // The three onboarding pictures (splash, instruction, header) are what the scene waits for.
  scene.CreateObject("ImageDownloader").Add<media::ImageDownloader>().TotalImages = 3;
  scene.CreateObject("TriviaBackendDataFetcher").Add<trivia::TriviaBackendDataFetcher>();

  Object& canvas = scene.CreateObject("Canvas");
  look::AddBackdrop(scene, &canvas, "Background", look::kDeepNavy);

  Object& header_obj = scene.CreateObject("Header", &canvas);
  media::ServerLoadImage& header = AddServerPicture(header_obj);
  header_obj.Get<Image>()->rect = {0, 0, kCanvasWidth, 220};

  Object& content = scene.CreateObject("Content", &canvas);
  trivia::MainScreen& main_screen = BuildMainScreen(scene, &content);
  trivia::QuestionScreen& question_screen = BuildQuestionScreen(scene, &content);
  trivia::ResultScreen& result_screen = BuildResultScreen(scene, &content);
  trivia::UsernameScreen& username_screen = BuildUsernameScreen(scene, &content);

  // Both ends of the header band, clear of its title.
  Button& leave = BuildButton(scene, &canvas, "LeaveButton", {24, 60, 180, 100}, "LEAVE");
  Button& information = BuildButton(scene, &canvas, "InformationButton", {936, 60, 120, 100}, "?");
  // Replaces the size that BuildButton has just applied, so it must follow the button's creation.
  LabelOf(information).fontSize = look::kTitleSize;

  // Overlays, topmost last: the instructions (invisible until asked for), then loading and splash,
  // both opaque until the controller fades them.
  FadeGroup& information_screen = BuildOverlay(scene, &canvas, "InformationScreen", 0);
  AddServerPicture(information_screen.object());
  Button& continue_information =
      BuildButton(scene, &information_screen.object(), "ContinueButton", {290, 1660, 500, 140}, "CONTINUE");
  continue_information.color = look::kGold;
  LabelOf(continue_information).color = look::kNavy;

  FadeGroup& loading_screen = BuildOverlay(scene, &canvas, "LoadingScreen", 1);
  look::AddBackdrop(scene, &loading_screen.object(), "LoadingBackground", look::kDeepNavy);
  auto& loading_animation = loading_screen.object().Add<trivia::LoadingAnimation>();
  // The rectangles start at x = 480, 540 and 600 and are 40 wide, which leaves 20 between
  // neighbours, while the transforms are offset by -60, 0 and 60. The dots enter the animation's
  // list from left to right.
  for (int i = 0; i < 3; ++i) {
    Object& dot = scene.CreateObject("Dot" + std::to_string(i), &loading_screen.object());
    dot.transform().position = {static_cast<float>(i - 1) * 60.f, 0, 0};
    auto& picture = dot.Add<Image>();
    picture.rect = {480.f + static_cast<float>(i) * 60.f, 940, 40, 40};
    picture.color = look::kGold;
    loading_animation.dot.push_back(&dot);
  }

  FadeGroup& splash_screen = BuildOverlay(scene, &canvas, "SplashScreen", 1);
  AddServerPicture(splash_screen.object());

  Object& controller_obj = scene.CreateObject("TriviaMediator");
  // The mediator's fields are filled only after Add returns, so nothing it does while being added
  // can rely on them.
  auto& mediator = controller_obj.Add<trivia::TriviaMediator>();
  mediator.mainScreen = &main_screen;
  mediator.questionScreen = &question_screen;
  mediator.resultScreen = &result_screen;
  mediator.loadingScreen = &loading_screen;
  mediator.splashScreen = &splash_screen;
  mediator.usernameScreen = &username_screen;
  mediator.informationScreen = &information_screen;
  mediator.dynamicController = question_screen.scrollController;
  // Without a scroll controller the scroller is null too, and the panel subscription at the end is
  // skipped.
  mediator.questionScroller =
      question_screen.scrollController ? question_screen.scrollController->scroller : nullptr;
  mediator.content = &content;
  mediator.header = &header;

  // The lambdas copy this pointer, so they stay valid after the function returns, for as long as
  // the mediator itself lives.
  trivia::TriviaMediator* m = &mediator;
  leave.onClick.Add(m, [m] { m->OnClickLeave(); });
  information.onClick.Add(m, [m] { m->OnClickInformation(); });
  continue_information.onClick.Add(m, [m] { m->OnClickContinueInformation(); });
  if (mediator.questionScroller)
    mediator.questionScroller->PanelSelected.Add(m, [m] { m->OnPanelSelected(); });
}

}  // namespace kv::scenes
