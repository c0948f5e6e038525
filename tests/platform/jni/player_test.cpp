// libkavori's entry points, called by the module's own activity in the VM: the activity's life, its
// surface, frames and input reach the module.
#include "platform/jni/player.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "host/scene_dispatcher.h"
#include "module/scene_index.h"
#include "platform/rendering.h"
#include "platform/settings.h"
#include "platform/widgets.h"
#include "scenes/scenes.h"
#include "tests/platform/jni/bridge_fixture.h"

namespace kv::test {
namespace {

using ::testing::ElementsAre;

struct RecordingSurface : WindowSurface {
  std::vector<std::string> events;
  void Created(void*) override { events.push_back("created"); }
  void Changed(int w, int h) override {
    events.push_back("changed " + std::to_string(w) + "x" + std::to_string(h));
  }
  void Destroyed() override { events.push_back("destroyed"); }
  void Render(const Runtime&) override { ++renders; }
  int renders = 0;
};

// Marks the end of the scene it sits in.
struct EndWatch : Component {
  static inline bool ended = false;
  void OnDestroy() override { ended = true; }
  KV_REFLECT(EndWatch, )
};

auto g_surface = std::make_shared<RecordingSurface>();
// When set, the start scene is this instead of the module's.
std::function<void(Scene&)> g_start;
FrameSource* g_frame = nullptr;  // the screen, when not the default one

// A phone's window half the reference canvas in each direction.
struct HalfScreen : FrameSource {
  int width() const override { return 540; }
  int height() const override { return 960; }
  void ReadPixels(int, int, int, int, Texture&, int, int) override {}
};
LogDevice g_device;
InputField* g_field = nullptr;

jni::Player::Options TestOptions() {
  jni::Player::Options o;
  o.register_scenes = [](Runtime& rt) {
    rt.RegisterScene(scenes::kStart, [](Scene& s) {
      if (g_start) return g_start(s);
      scenes::BuildStartScene(s);
      g_field = &s.CreateObject("username").Add<InputField>();
    });
    rt.RegisterScene(scenes::kTrivia, [](Scene& s) { s.CreateObject("watch").Add<EndWatch>(); });
  };
  o.surface = g_surface;
  o.frame = g_frame;
  o.device = &g_device;
  return o;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    env_ = JvmEnv();
    ASSERT_EQ(env_->PushLocalFrame(64), 0);  // the test's own references go with the test
    player_class_ = env_->FindClass("com/kavori/runtime/KavoriPlayer");
    ASSERT_TRUE(jni::RegisterPlayerNatives(env_, player_class_, &TestOptions));
    TakeVmOutput();
  }
  void TearDown() override {
    env_->DeleteLocalRef(player_class_);
    env_->PopLocalFrame(nullptr);
    EXPECT_FALSE(env_->ExceptionCheck());
    EXPECT_EQ(TakeVmOutput(), "");
  }
  // An activity method by name and JNI signature, as the framework would call it.
  void Activity(jobject activity, const char* name, const char* sig, ...) {
    jclass cls = env_->GetObjectClass(activity);
    jmethodID m = env_->GetMethodID(cls, name, sig);
    va_list args;
    va_start(args, sig);
    env_->CallVoidMethodV(activity, m, args);
    va_end(args);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(cls);
  }
  jobject New(const char* cls, const char* sig, ...) {
    jclass c = env_->FindClass(cls);
    jmethodID ctor = env_->GetMethodID(c, "<init>", sig);
    va_list args;
    va_start(args, sig);
    jobject o = env_->NewObjectV(c, ctor, args);
    va_end(args);
    EXPECT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(c);
    return o;
  }
  void RunChoreographer(int64_t nanos) {
    jclass c = env_->FindClass("android/view/Choreographer");
    jobject instance = env_->CallStaticObjectMethod(
        c, env_->GetStaticMethodID(c, "getInstance", "()Landroid/view/Choreographer;"));
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->CallVoidMethod(instance, env_->GetMethodID(c, "runFrame", "(J)V"), jlong{nanos});
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(instance);
    env_->DeleteLocalRef(c);
  }
  JNIEnv* env_ = nullptr;
  jclass player_class_ = nullptr;
};

TEST_F(PlayerTest, TheActivityDrivesTheModuleThroughItsLife) {
  jobject activity = NewPlayerActivity();
  // The host chose the trivia game before starting the module.
  jclass store = env_->FindClass("kavori/test/HostStore");
  env_->CallStaticVoidMethod(
      store,
      env_->GetStaticMethodID(store, "putInt",
                              "(Landroid/app/Activity;Ljava/lang/String;Ljava/lang/String;I)V"),
      activity, env_->NewStringUTF(jni::kSharedPreferencesName), env_->NewStringUTF("scene_id"), jint{3});
  ASSERT_FALSE(env_->ExceptionCheck());
  env_->DeleteLocalRef(store);

  Activity(activity, "onCreate", "(Landroid/os/Bundle;)V", nullptr);
  Activity(activity, "onResume", "()V");
  ASSERT_EQ(prefs().GetInt("scene_id", -1), 3) << "the module reads the host's store";
  jfieldID current = env_->GetStaticFieldID(player_class_, "currentActivity", "Landroid/app/Activity;");
  jobject current_activity = env_->GetStaticObjectField(player_class_, current);
  EXPECT_TRUE(env_->IsSameObject(current_activity, activity));
  env_->DeleteLocalRef(current_activity);

  // The surface, as the window system reports it.
  jclass view = env_->FindClass("android/view/SurfaceView");
  jobject callback = env_->GetStaticObjectField(
      view, env_->GetStaticFieldID(view, "lastCallback", "Landroid/view/SurfaceHolder$Callback;"));
  ASSERT_NE(callback, nullptr);
  jobject holder_view = New("android/view/SurfaceView", "(Landroid/content/Context;)V", activity);
  jobject holder = env_->CallObjectMethod(
      holder_view, env_->GetMethodID(view, "getHolder", "()Landroid/view/SurfaceHolder;"));
  ASSERT_FALSE(env_->ExceptionCheck());
  Activity(callback, "surfaceCreated", "(Landroid/view/SurfaceHolder;)V", holder);
  Activity(callback, "surfaceChanged", "(Landroid/view/SurfaceHolder;III)V", holder, jint{1}, jint{1080},
           jint{2340});
  EXPECT_THAT(g_surface->events, ElementsAre("created", "changed 1080x2340"));

  // Typed text goes to the live text field; the delete key takes the last character back.
  jobject typed = New("android/view/KeyEvent", "(I)V", jint{0x00E9});
  jclass activity_class = env_->GetObjectClass(activity);
  jmethodID on_key_down = env_->GetMethodID(activity_class, "onKeyDown", "(ILandroid/view/KeyEvent;)Z");
  env_->CallBooleanMethod(activity, on_key_down, jint{jni::kKeycodeA}, typed);
  ASSERT_FALSE(env_->ExceptionCheck());
  env_->CallBooleanMethod(activity, on_key_down, jint{jni::kKeycodeA}, typed);
  ASSERT_FALSE(env_->ExceptionCheck());
  jobject del = New("android/view/KeyEvent", "(I)V", jint{0});
  env_->CallBooleanMethod(activity, on_key_down, jint{jni::kKeycodeDel}, del);
  ASSERT_FALSE(env_->ExceptionCheck());
  ASSERT_FALSE(env_->ExceptionCheck());
  ASSERT_NE(g_field, nullptr);
  EXPECT_EQ(g_field->text(), "\xC3\xA9");
  for (jobject o : {typed, del}) env_->DeleteLocalRef(o);
  env_->DeleteLocalRef(activity_class);

  // Frames from the Choreographer: 3 s later the trivia scene has replaced the start scene.
  const int64_t start = 5'000'000'000;
  for (int k = 0; k <= 60 * 3 + 2; ++k) RunChoreographer(start + k * 16'666'667LL);
  Runtime* rt = &runtime();
  EXPECT_EQ(rt->scene()->index(), scenes::kTrivia);
  EXPECT_EQ(g_surface->renders, 60 * 3 + 3) << "every frame is drawn into the window";

  // Paused for a minute: no frames run, and the minute is not module time.
  Activity(activity, "onPause", "()V");
  RunChoreographer(start + 70'000'000'000);
  const double before = rt->time();
  Activity(activity, "onResume", "()V");
  RunChoreographer(start + 70'000'000'000);
  RunChoreographer(start + 70'016'666'667);
  EXPECT_NEAR(rt->time() - before, 1.0 / 60, 1e-3);

  // Keys: the back button is the module's Escape, gone down for one frame.
  jobject back = New("android/view/KeyEvent", "(I)V", jint{0});
  jclass cls = env_->GetObjectClass(activity);
  jmethodID key_down = env_->GetMethodID(cls, "onKeyDown", "(ILandroid/view/KeyEvent;)Z");
  env_->CallBooleanMethod(activity, key_down, jint{jni::kKeycodeBack}, back);
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_TRUE(GetKeyDown(Key::Escape));
  EXPECT_TRUE(GetKey(Key::Escape));
  RunChoreographer(start + 70'033'333'334);
  EXPECT_FALSE(GetKeyDown(Key::Escape));
  jmethodID key_up = env_->GetMethodID(cls, "onKeyUp", "(ILandroid/view/KeyEvent;)Z");
  env_->CallBooleanMethod(activity, key_up, jint{jni::kKeycodeBack}, back);
  ASSERT_FALSE(env_->ExceptionCheck());
  EXPECT_FALSE(GetKey(Key::Escape));
  ASSERT_FALSE(env_->ExceptionCheck());

  Activity(callback, "surfaceDestroyed", "(Landroid/view/SurfaceHolder;)V", holder);
  Activity(activity, "onDestroy", "()V");
  EXPECT_THAT(g_surface->events, ElementsAre("created", "changed 1080x2340", "destroyed"));
  EXPECT_TRUE(EndWatch::ended) << "the module ended with its activity";
  current_activity = env_->GetStaticObjectField(player_class_, current);
  EXPECT_EQ(current_activity, nullptr);
  for (jobject o : {activity, callback, holder_view, holder, back}) env_->DeleteLocalRef(o);
  env_->DeleteLocalRef(cls);
  env_->DeleteLocalRef(view);
  EXPECT_THAT(g_device.TakeErrors(), ElementsAre());
}

// Without a device of the app's own, the module's is the Android one: its log is the system's, shared
// photos go under the activity's files folder, and frames run at the rate the start scene asks for.
jni::Player::Options AndroidOptions() {
  jni::Player::Options o;
  o.register_scenes = [](Runtime& rt) { rt.RegisterScene(scenes::kStart, scenes::BuildStartScene); };
  return o;
}

TEST_F(PlayerTest, ByDefaultTheModuleRunsOnTheAndroidDevice) {
  ASSERT_TRUE(jni::RegisterPlayerNatives(env_, player_class_, &AndroidOptions));
  const std::string files = ::testing::TempDir() + "kavori-player-files";
  jstring dir = env_->NewStringUTF(files.c_str());
  CallStaticVoid("android/app/Activity", "reset", "(Ljava/lang/String;)V", dir);
  env_->DeleteLocalRef(dir);
  const Settings before = settings();
  ASSERT_EQ(before.data_dir, "");
  jobject activity = NewPlayerActivity();
  Activity(activity, "onCreate", "(Landroid/os/Bundle;)V", nullptr);
  Activity(activity, "onResume", "()V");
  auto* android_device = dynamic_cast<jni::AndroidDevice*>(&device());
  ASSERT_NE(android_device, nullptr);
  EXPECT_EQ(settings().data_dir, files);
  TakeAndroidLog();
  LogError("SSO Ticket is not set!");
  EXPECT_THAT(TakeAndroidLog(), ElementsAre("E/Kavori: SSO Ticket is not set!"));

  // Two seconds of a 120 Hz display: after its first frame the start scene asks for 60 a second.
  const int64_t frame = runtime().frame();
  for (int k = 0; k < 240; ++k) RunChoreographer(9'000'000'000 + k * 8'333'333LL);
  EXPECT_NEAR(static_cast<double>(runtime().frame() - frame), 121, 1);

  Activity(activity, "onDestroy", "()V");
  EXPECT_EQ(dynamic_cast<jni::AndroidDevice*>(&device()), nullptr);
  EXPECT_EQ(settings().data_dir, "") << "the settings are the app's again";
  env_->DeleteLocalRef(activity);
  ASSERT_TRUE(jni::RegisterPlayerNatives(env_, player_class_, &TestOptions));
}

// Touches from the activity reach the control under them, as the hit test finds it on the window's
// screen: here half the reference canvas, so (x, y) in the window is (2x, 2y) on the canvas.
TEST_F(PlayerTest, ATouchPressesTheControlUnderIt) {
  HalfScreen half;
  g_frame = &half;
  std::map<std::string, int> clicks;
  g_start = [&](Scene& s) {
    auto button = [&](const std::string& name, Object* parent, Rect rect) -> Button& {
      auto& b = s.CreateObject(name, parent).Add<Button>();
      b.rect = rect;
      b.onClick.Add(nullptr, [&clicks, name] { ++clicks[name]; });
      return b;
    };
    button("Open", nullptr, {100, 100, 300, 200});
    // A button under a blocking panel, one under a panel that lets touches through, one in a group
    // that takes touches but whose controls ignore them.
    button("Covered", nullptr, {100, 500, 300, 200});
    Object& cover = s.CreateObject("Cover");
    cover.Add<FadeGroup>();
    s.CreateObject("Panel", &cover).Add<Image>().rect = {0, 400, 1080, 400};
    button("UnderGlass", nullptr, {100, 900, 300, 200});
    Object& glass = s.CreateObject("Glass");
    glass.Add<FadeGroup>().blocks_touches = false;
    s.CreateObject("Pane", &glass).Add<Image>().rect = {0, 850, 1080, 400};
    Object& off = s.CreateObject("Off");
    off.Add<FadeGroup>().interactable = false;
    button("Switched", &off, {100, 1300, 300, 200});
    // In the world: a small box 0.5 m in front of the camera, in the middle of the screen.
    Object& towel = s.CreateObject("Towel");
    towel.set_tag("towel");
    towel.transform().position = {0, 0, 0.5f};
    towel.Add<Collider>().size = {0.1f, 0.1f, 0.01f};
  };
  jobject activity = NewPlayerActivity();
  Activity(activity, "onCreate", "(Landroid/os/Bundle;)V", nullptr);
  Activity(activity, "onResume", "()V");
  RunChoreographer(1'000'000'000);
  jclass activity_class = env_->GetObjectClass(activity);
  jmethodID on_touch = env_->GetMethodID(activity_class, "onTouchEvent", "(Landroid/view/MotionEvent;)Z");
  auto touch = [&](int action, float x, float y) {
    jobject event = New("android/view/MotionEvent", "(IFF)V", jint{action}, jfloat{x}, jfloat{y});
    env_->CallBooleanMethod(activity, on_touch, event);
    ASSERT_FALSE(env_->ExceptionCheck());
    env_->DeleteLocalRef(event);
  };
  struct Case {
    const char* name;
    float x, y;
    int clicks;
    bool over_control;
    const char* ray_tag;  // what the touch reaches in the world; "" nothing
  };
  const Case cases[] = {
      {"Open", 125, 100, 1, true, ""},       {"Covered", 125, 300, 0, true, ""},
      {"UnderGlass", 125, 500, 1, true, ""}, {"Switched", 125, 700, 0, true, ""},
      {"nothing", 400, 850, 0, false, ""},   {"towel", 270, 480, 0, false, "towel"},
  };
  for (const Case& c : cases) {
    clicks.clear();
    touch(jni::kActionDown, c.x, c.y);
    EXPECT_TRUE(input().pointer_went_down) << c.name;
    EXPECT_EQ(input().pointer_over_control, c.over_control) << c.name;
    EXPECT_EQ(input().pointer_ray.hit, *c.ray_tag != '\0') << c.name;
    EXPECT_EQ(input().pointer_ray.tag, c.ray_tag) << c.name;
    touch(jni::kActionUp, c.x, c.y);
    int all = 0;
    for (const auto& [name, n] : clicks) all += n;
    EXPECT_EQ(clicks[c.name], c.clicks) << c.name;
    EXPECT_EQ(all, c.clicks) << c.name << ": another control took it";
    RunChoreographer(1'000'000'000 + 16'666'667);
  }
  // A press that slides off its button before coming up is no click.
  clicks.clear();
  touch(jni::kActionDown, 125, 100);
  touch(jni::kActionMove, 400, 850);
  EXPECT_FALSE(input().pointer_over_control);
  touch(jni::kActionUp, 400, 850);
  EXPECT_EQ(clicks["Open"], 0);

  Activity(activity, "onPause", "()V");
  Activity(activity, "onDestroy", "()V");
  g_start = nullptr;
  g_frame = nullptr;
  env_->DeleteLocalRef(activity_class);
  env_->DeleteLocalRef(activity);
  EXPECT_THAT(g_device.TakeErrors(), ElementsAre());
}

}  // namespace
}  // namespace kv::test
