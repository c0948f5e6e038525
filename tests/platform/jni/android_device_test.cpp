// The phone's device services over the real JNI bridge: the log, the browser, the share sheet and the
// shutter sound arrive in Java with the right class, member, arguments and order, from the flows that
// use them; faults on the Java side are one error line each.
#include "platform/jni/android_device.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/preferences.h"
#include "platform/settings.h"
#include "platform/tween.h"
#include "scenes/scenes.h"
#include "sticker/fenwa_canvas_controller.h"
#include "tests/platform/jni/bridge_fixture.h"
#include "trivia/screens/result_screen.h"
#include "ui/camera_button.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Not;

// The host's FileProvider as the docs tell the host to declare it: the package name's authority,
// serving the SharedPhotos folder of the files folder.
constexpr const char* kAuthority = "com.vorrak.torvanear.fileprovider";
constexpr const char* kServedName = "kavori_photos";

// Gives each test its own files folder and a reset Activity, MediaPlayer and FileProvider on the
// Java side. The device is not made in SetUp: a test calls Install itself, so that it can stage a
// fault or set a host preference first.
class AndroidDeviceTest : public BridgeTest {
 protected:
  void SetUp() override {
    BridgeTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function. Without this check the
    // lines below would go on with a null env_ or no bridge.
    if (HasFatalFailure()) return;
    // The process id and the test's name keep test runs side by side out of each other's folder.
    // The name of a parameterized test holds a slash, so this can be two levels deep, which
    // create_directories handles.
    files_ =
        fs::path(::testing::TempDir()) / ("kavori-files-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(files_);
    fs::create_directories(files_);
    CallWithText("android/app/Activity", "reset", files_.string());
    CallStaticVoid("android/media/MediaPlayer", "reset", "()V");
    CallStaticVoid("androidx/core/content/FileProvider", "reset", "()V");
    Serve(kAuthority);
    SetPrefs(&prefs_);
    saved_settings_ = settings();
  }
  // The order matters. The process-wide device goes back to the fixture's log device before the
  // Android device is destroyed, so that no log line goes through a dead pointer, and the Android
  // device goes before the base class destroys the bridge it is attached to. The calls are emptied
  // after that, because releasing the players records calls too.
  void TearDown() override {
    SetDevice(&device_);
    android_device_.reset();
    SetPrefs(nullptr);
    SetSettings(saved_settings_);
    TakeCalls();
    TakeAndroidLog();
    BridgeTest::TearDown();
    fs::remove_all(files_);
  }
  // The device as the Player installs it.
  void Install() {
    auto made = jni::AndroidDevice::Create(env_, activity_);
    ASSERT_TRUE(made) << made.message();
    android_device_ = std::move(made).value();
    android_device_->Attach(bridge_.get());
    SetDevice(android_device_.get());
    // What the creation itself called or logged is dropped, so that a test's exact lists hold only
    // what the test did.
    TakeCalls();
    TakeAndroidLog();
  }
  // Sets the one authority, name and folder the Java provider answers for. The strings are deleted
  // at once rather than left to the fixture's local frame, which promises room for only 64
  // references.
  void Serve(const std::string& authority) {
    JNIEnv* env = env_;
    jstring a = env->NewStringUTF(authority.c_str());
    jstring n = env->NewStringUTF(kServedName);
    jstring f = env->NewStringUTF((files_ / ui::kSharedPhotosFolder).c_str());
    CallStaticVoid("androidx/core/content/FileProvider", "configure",
                   "(Ljava/lang/String;Ljava/lang/String;Ljava/lang/String;)V", a, n, f);
    for (jstring s : {a, n, f}) env->DeleteLocalRef(s);
  }
  void CallWithText(const char* cls, const char* method, const std::string& text) {
    jstring s = env_->NewStringUTF(text.c_str());
    CallStaticVoid(cls, method, "(Ljava/lang/String;)V", s);
    env_->DeleteLocalRef(s);
  }
  // Makes an empty file in the served folder and returns its full path. Empty is enough where the
  // tests compare only paths and addresses and do not look at the content.
  std::string Photo(const std::string& name) {
    const fs::path dir = files_ / ui::kSharedPhotosFolder;
    fs::create_directories(dir);
    const fs::path file = dir / name;
    std::FILE* f = std::fopen(file.c_str(), "wb");
    if (f) std::fclose(f);
    return file.string();
  }
  // What the share sheet call looks like in Java for a file served as `address`.
  static std::vector<std::string> ShareCalls(const std::string& path, const std::string& authority,
                                             const std::string& address) {
    // The chooser carries the whole send intent as an extra, so this text is expected twice: as
    // the argument of createChooser and again inside the intent that is started.
    const std::string target =
        "Intent{act=android.intent.action.SEND typ=image/* flg=0x1 extras={"
        "android.intent.extra.STREAM=" +
        address + ", android.intent.extra.SUBJECT=, android.intent.extra.TEXT=}}";
    // The list is in call order. The content address is asked for before the first Intent is made,
    // and the fault tests rely on this: when the provider refuses, no Intent may show up in the
    // calls.
    return {"FileProvider.getUriForFile(<activity>, " + authority + ", " + path + ")",
            "new Intent(android.intent.action.SEND)",
            "Intent.setType(image/*)",
            "Intent.putExtra(android.intent.extra.STREAM, Parcelable " + address + ")",
            "Intent.putExtra(android.intent.extra.SUBJECT, String )",
            "Intent.putExtra(android.intent.extra.TEXT, String )",
            "Intent.addFlags(0x1)",
            "Intent.createChooser(" + target + ", null)",
            "Activity.startActivity(Intent{act=android.intent.action.CHOOSER "
            "extras={android.intent.extra.INTENT=" +
                target + ", android.intent.extra.TITLE=null}})"};
  }
  // The calls of a sound's first play, on the MediaPlayer with the given number in order of
  // creation. The length given to setDataSource is the size of the asset file on disk, and the
  // descriptor is closed last, after the start.
  static std::vector<std::string> FirstPlayCalls(int player) {
    const std::string p = "MediaPlayer#" + std::to_string(player);
    const auto size =
        fs::file_size(fs::path(KAVORI_JNI_TEST_ASSETS) / jni::kSoundAssetFolder / "shutter.wav");
    return {"AssetManager.openFd(kavori/sounds/shutter.wav)",
            "new " + p,
            p + ".setDataSource(<fd>, 0, " + std::to_string(size) + ")",
            p + ".prepare()",
            p + ".start()",
            "AssetFileDescriptor.close()"};
  }

  fs::path files_;
  Preferences prefs_;
  // Settings are process-wide and the sticker test changes data_dir, so TearDown puts this copy
  // back for the tests that follow.
  Settings saved_settings_;
  std::unique_ptr<jni::AndroidDevice> android_device_;
};

TEST_F(AndroidDeviceTest, LogsGoToTheAndroidLogFromAnyThreadAndTheClocksAreTheSystems) {
  Install();
  Log("Getting Config");
  LogWarning("slow answer");
  LogError("SSO Ticket is not set!");
  // The text has characters of two, three and four UTF-8 bytes. The four-byte one matters most:
  // JNI's modified UTF-8 writes such characters differently, so handing these bytes straight to
  // NewStringUTF would not carry the text over correctly.
  Log("Zo\xC3\xAB \xE2\x9C\x93 \xF0\x9F\x8F\x86");
  // Joined before the log is read, so the worker's line is surely there and comes last.
  std::thread([] { Log("from a worker"); }).join();
  EXPECT_THAT(
      TakeAndroidLog(),
      ElementsAre("D/Kavori: Getting Config", "W/Kavori: slow answer", "E/Kavori: SSO Ticket is not set!",
                  "D/Kavori: Zo\xC3\xAB \xE2\x9C\x93 \xF0\x9F\x8F\x86", "D/Kavori: from a worker"));

  // A log that throws: the line goes to standard error instead, and its failure is not logged again
  // (which would loop).
  CallStaticVoid("android/util/Log", "setFailing", "(Z)V", JNI_TRUE);
  testing::internal::CaptureStderr();
  LogError("Config failed");
  const std::string err = testing::internal::GetCapturedStderr();
  CallStaticVoid("android/util/Log", "setFailing", "(Z)V", JNI_FALSE);
  EXPECT_EQ(err, "[kavori error] Config failed\n");
  // The exception thrown by the Java log must have been cleared, because most JNI calls are not
  // allowed while one is pending.
  EXPECT_FALSE(env_->ExceptionCheck());
  EXPECT_THAT(TakeAndroidLog(), IsEmpty());

  EXPECT_TRUE(device().IsAndroid());
  EXPECT_EQ(device().OpenCamera(), nullptr) << "the AR session owns the camera";
  const int64_t system_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::system_clock::now().time_since_epoch())
                                .count();
  // The two clocks are read one after the other, so the five seconds only allow for a slow
  // machine.
  EXPECT_NEAR(static_cast<double>(UtcNowMs()), static_cast<double>(system_ms), 5000.0);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  // Local time is UTC time moved by the zone's offset, so the difference is that offset: in a zone
  // two hours ahead, 7200 s * 1000 = 7,200,000 ms. The one second of tolerance covers the time
  // between the two reads.
  EXPECT_NEAR(static_cast<double>(LocalNowMs() - UtcNowMs()), local.tm_gmtoff * 1000.0, 1000.0);
  EXPECT_EQ(android_device_->files_dir(), files_.string());
}

TEST_F(AndroidDeviceTest, TheBrowserOpensOnlyWebAddresses) {
  Install();
  struct Case {
    std::string url;
    bool opens;
  };
  const Case cases[] = {
      {"https://club.test/prize?id=7", true},
      {"HTTP://Club.test", true},
      {"javascript:alert(1)", false},
      {"file:///data/data/com.vorrak.torvanear/files/kavori_preferences.xml", false},
      {"intent://scan/#Intent;scheme=zxing;end", false},
      {"content://com.vorrak.torvanear.fileprovider/kavori_photos/a.png", false},
      {"https:/club.test", false},
      {"https://", false},
      {"http:///path", false},
      {"https://club.test/\nSet-Cookie", false},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(android_device_->Browse(c.url).ok(), c.opens);
    if (c.opens) {
      EXPECT_THAT(
          TakeCallLines(),
          ElementsAre("Uri.parse(" + c.url + ")", "new Intent(android.intent.action.VIEW, " + c.url + ")",
                      "Intent.addCategory(android.intent.category.BROWSABLE)",
                      "Activity.startActivity(Intent{act=android.intent.action.VIEW dat=" + c.url +
                          " cat=[android.intent.category.BROWSABLE]})"));
      EXPECT_THAT(TakeAndroidLog(), IsEmpty());
    } else {
      // A refused address may not even reach Uri.parse, so the list has to be empty and not merely
      // free of startActivity.
      EXPECT_THAT(TakeCallLines(), IsEmpty());
      EXPECT_THAT(
          TakeAndroidLog(),
          ElementsAre("E/Kavori: [Kavori] OpenUrl: only http and https addresses open in the browser"));
    }
  }

  // A phone without a browser: the framework throws; one error line, and the next address opens.
  CallWithText("android/app/Activity", "setFailStartActivity", "No Activity found to handle Intent");
  EXPECT_FALSE(android_device_->Browse("https://club.test"));
  EXPECT_THAT(TakeAndroidLog(), ElementsAre("E/Kavori: [JNI] android.content.Context.startActivity failed: "
                                            "android.content.ActivityNotFoundException: No Activity found to "
                                            "handle Intent"));
  TakeCalls();
  // Nothing switches the fault off in between, so it is used up by the one failed start. The calls
  // of that attempt were dropped above, and those found below belong to this one.
  EXPECT_TRUE(android_device_->Browse("https://club.test"));
  EXPECT_THAT(TakeCallLines(), Not(IsEmpty()));
}

TEST_F(AndroidDeviceTest, TheResultScreensPrizeLinkOpensTheBrowser) {
  Install();
  Runtime rt;
  trivia::ResultScreen* screen = nullptr;
  rt.RegisterScene(0, [&](Scene& s) {
    Object& o = s.CreateObject("ResultScreen");
    o.Add<FadeGroup>();
    screen = &o.Add<trivia::ResultScreen>();
  });
  rt.Boot(0);
  rt.RunFrame(0);
  // Drops what the scene logged while it started, so that the empty log expected at the end speaks
  // only of the clicks.
  TakeAndroidLog();
  // Both clicks are covered by the one exact list below: if this first one called into Java, its
  // calls would stand there as extra lines.
  screen->OnClickUnlockPrize();  // no prize: nothing
  screen->model.PrizeURL = "https://club.test/prizes/week-12";
  screen->OnClickUnlockPrize();
  EXPECT_THAT(TakeCallLines(),
              ElementsAre("Uri.parse(https://club.test/prizes/week-12)",
                          "new Intent(android.intent.action.VIEW, https://club.test/prizes/week-12)",
                          "Intent.addCategory(android.intent.category.BROWSABLE)",
                          "Activity.startActivity(Intent{act=android.intent.action.VIEW "
                          "dat=https://club.test/prizes/week-12 cat=[android.intent.category.BROWSABLE]})"));
  EXPECT_THAT(TakeAndroidLog(), IsEmpty());
}

// The sticker scene as a user goes through it: a short press on the capture control plays the shutter
// (a long one is silent), the photo is taken, and share hands it to the system's share sheet as a
// content address of the host's FileProvider.
TEST_F(AndroidDeviceTest, TheStickerShareFlowPlaysTheShutterAndHandsThePhotoToTheShareSheet) {
  Install();
  Settings s = settings();
  // Photos are written below data_dir. It has to be the folder whose photo folder Serve gave to
  // the provider, or the provider would refuse the photo's path.
  s.data_dir = android_device_->files_dir();  // as the Player sets it
  SetSettings(s);
  Runtime rt;
  TweenEngine tweens(rt);
  rt.SetTweenTicker(&tweens);
  rt.RegisterScene(scenes::kSticker, scenes::BuildStickerScene);
  rt.Boot(scenes::kSticker);
  double t = 0;
  // Runs frames a sixtieth of a second apart until the given time has passed. The time t is kept
  // between calls, so it only moves forward: frames(0.3) runs about 18 frames, and frames(1.0 /
  // 60) runs one.
  auto frames = [&](double seconds) {
    for (const double end = t + seconds; t < end;) rt.RunFrame(t += 1.0 / 60);
  };
  frames(0.1);
  auto* c = sticker::FenwaCanvasController::Instance.get();
  ASSERT_NE(c, nullptr);
  auto* camera = c->cameraButton->object().Get<ui::CameraButton>();
  ASSERT_NE(camera, nullptr);
  TakeCalls();

  // The length of a press is counted in the runtime's time, which frames moves on without real
  // waiting. The limit lies somewhere between the 0.3 s press that plays and this one of 1.2 s.
  camera->OnPointerDown();
  frames(1.2);
  camera->OnPointerUp();
  EXPECT_THAT(TakeCallLines(), IsEmpty()) << "a long press is silent";
  camera->OnPointerDown();
  frames(0.3);
  camera->OnPointerUp();
  EXPECT_EQ(TakeCallLines(), FirstPlayCalls(1));

  c->OnClickCamera();
  frames(0.1);
  ASSERT_EQ(c->shareScreen->canvasGroup->alpha, 1.f) << "the share screen shows the photo";
  c->ShareImage();
  std::vector<std::string> calls;
  // The worker needs real time and the hand-over needs a frame, so each round gives both, for at
  // most 500 * 10 ms = 5 s of sleep. The loop ends at the first round with any calls, so the whole
  // share has to happen within one frame for the full list to match.
  for (int i = 0; i < 500 && calls.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    frames(1.0 / 60);  // the photo is written on a worker and handed on in a later frame
    calls = TakeCallLines();
  }
  std::vector<fs::path> photos;
  for (const auto& e : fs::directory_iterator(files_ / ui::kSharedPhotosFolder)) photos.push_back(e.path());
  ASSERT_EQ(photos.size(), 1u);
  // The file is named after the time of the photo, which the test cannot know ahead. The name is
  // read from the folder and then used to build the expected address.
  const std::string name = photos[0].filename().string();
  EXPECT_THAT(name, MatchesRegex(R"(Image_[0-9]{4}-[0-9]{2}-[0-9]{2}_[0-9]{2}-[0-9]{2}-[0-9]{2}\.png)"));
  EXPECT_EQ(calls, ShareCalls(photos[0].string(), kAuthority,
                              std::string("content://") + kAuthority + "/" + kServedName + "/" + name));

  // Sharing again before back shares the same picture again; the shutter replays on its player.
  camera->OnPointerDown();
  frames(0.2);
  camera->OnPointerUp();
  // The prepared player is kept after its first play, so a replay only rewinds and starts it: the
  // asset is not opened again and no second player is made.
  EXPECT_THAT(TakeCallLines(), ElementsAre("MediaPlayer#1.seekTo(0)", "MediaPlayer#1.start()"));
  EXPECT_THAT(TakeAndroidLog(), Not(testing::Contains(HasSubstr("[JNI]"))));
  android_device_.reset();
  SetDevice(&device_);
  EXPECT_THAT(TakeCallLines(), ElementsAre("MediaPlayer#1.release()")) << "the device releases its players";
}

// Each fault of the host's side: one error line, and no share sheet.
struct ShareFault {
  const char* name;
  // Runs before Install, so the device has to be created without an error although the fault is
  // already in place; the error may only come with the share.
  std::function<void(AndroidDeviceTest&)> stage;
  const char* file;  // under the files folder; empty: a photo in the served folder
  // The log line without its "E/Kavori: " prefix. {file} stands for the full path, which is known
  // only at run time because the files folder depends on the process and the test.
  const char* error;
  bool intent_built;  // the fault comes after the intent was made
};

class ShareFaultTest : public AndroidDeviceTest, public ::testing::WithParamInterface<ShareFault> {};

TEST_P(ShareFaultTest, IsOneErrorLineAndNoShareSheet) {
  const ShareFault& f = GetParam();
  f.stage(*this);
  Install();
  const std::string path = Photo("Image_2026-12-23_18-30-00.png");
  // A named file lies directly in the files folder, next to the served folder and not in it. It is
  // never created, because the provider already refuses it by its path.
  const std::string file = f.file[0] ? (files_ / f.file).string() : path;
  std::string error = f.error;
  // The 6 is the length of "{file}".
  if (const size_t at = error.find("{file}"); at != std::string::npos) error.replace(at, 6, file);
  EXPECT_FALSE(android_device_->ShareFile(file, "image/*", "", ""));
  EXPECT_THAT(TakeAndroidLog(), ElementsAre("E/Kavori: " + error));
  const std::vector<std::string> calls = TakeCallLines();
  if (f.intent_built) {
    ASSERT_THAT(calls, Not(IsEmpty()));
    // The start of the chooser is the step that fails, so it must also be the last call: nothing
    // is tried after it.
    EXPECT_THAT(calls.back(), HasSubstr("Activity.startActivity(Intent{act=android.intent.action.CHOOSER"));
  } else {
    // Here the fault comes while the content address is made, before the first Intent, so the word
    // may not occur in any call.
    EXPECT_THAT(calls, Not(testing::Contains(HasSubstr("Intent"))));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Faults, ShareFaultTest,
    ::testing::Values(
        ShareFault{
            "no FileProvider in the app",
            [](AndroidDeviceTest&) {
              CallStaticVoid("android/app/Activity", "hideClass", "(Ljava/lang/String;)V",
                             JvmEnv()->NewStringUTF(jni::kFileProviderClass));
            },
            "",
            "[JNI] androidx.core.content.FileProvider.<class> failed: java.lang.ClassNotFoundException: "
            "androidx.core.content.FileProvider",
            false},
        ShareFault{"a file outside the served folder", [](AndroidDeviceTest&) {}, "elsewhere.png",
                   "[JNI] androidx.core.content.FileProvider.getUriForFile failed: "
                   "java.lang.IllegalArgumentException: Failed to find configured root that contains {file}",
                   false},
        ShareFault{
            "no app takes it",
            [](AndroidDeviceTest&) {
              // The string is a local reference that is not deleted here; it goes when the fixture
              // pops its local frame.
              CallStaticVoid("android/app/Activity", "setFailStartActivity", "(Ljava/lang/String;)V",
                             JvmEnv()->NewStringUTF("No Activity found to handle Intent"));
            },
            "",
            "[JNI] android.content.Context.startActivity failed: android.content.ActivityNotFoundException: "
            "No Activity found to handle Intent",
            true}),
    [](const auto& info) {
      // GoogleTest takes only letters, digits and underscores in these names, so "no app takes it"
      // becomes "no_app_takes_it". Two faults whose names differ only in other characters would
      // clash. The cast is needed because isalnum is undefined for negative char values.
      std::string name = info.param.name;
      for (char& ch : name) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return name;
    });

TEST_F(AndroidDeviceTest, TheAuthorityIsTheHostsPreference) {
  // Named: that provider serves the photo.
  prefs_.HostSet(jni::kFileProviderAuthorityKey, "com.vorrak.torvanear.photos");
  Serve("com.vorrak.torvanear.photos");
  Install();
  const std::string path = Photo("Image_2026-12-23_18-30-00.png");
  EXPECT_TRUE(android_device_->ShareFile(path, "image/*", "", ""));
  EXPECT_EQ(TakeCallLines(),
            ShareCalls(path, "com.vorrak.torvanear.photos",
                       "content://com.vorrak.torvanear.photos/kavori_photos/Image_2026-12-23_18-30-00.png"));

  // A provider the host did not declare: the library says so, and nothing is started.
  prefs_.HostSet(jni::kFileProviderAuthorityKey, "com.other.files");
  EXPECT_FALSE(android_device_->ShareFile(path, "image/*", "", ""));
  EXPECT_THAT(TakeAndroidLog(),
              ElementsAre("E/Kavori: [JNI] androidx.core.content.FileProvider.getUriForFile "
                          "failed: java.lang.IllegalArgumentException: Couldn't find meta-data "
                          "for provider with authority com.other.files"));
  EXPECT_THAT(TakeCallLines(), ElementsAre(HasSubstr("FileProvider.getUriForFile")));
}

TEST_F(AndroidDeviceTest, SoundFaultsAreOneErrorLineAndThePlayerIsRebuilt) {
  Install();
  // A name is not a path, and an asset that is not there cannot play.
  EXPECT_FALSE(android_device_->Play("../shutter"));
  EXPECT_FALSE(android_device_->Play("nosuch"));
  EXPECT_THAT(TakeAndroidLog(), ElementsAre("E/Kavori: [Kavori] PlaySound: not a sound name: \"../shutter\"",
                                            "E/Kavori: [JNI] android.content.res.AssetManager.openFd failed: "
                                            "java.io.FileNotFoundException: kavori/sounds/nosuch.wav"));
  // Only the second name got as far as Java. The one with a path in it was refused before the
  // asset was asked for.
  EXPECT_THAT(TakeCallLines(), ElementsAre("AssetManager.openFd(kavori/sounds/nosuch.wav)"));

  // A prepare that throws: the descriptor is closed, the player released, and the next play starts over.
  CallWithText("android/media/MediaPlayer", "setFailPrepare", "broken file");
  EXPECT_FALSE(android_device_->Play("shutter"));
  std::vector<std::string> failed = FirstPlayCalls(1);
  // The last two calls of a good play are the start and the close. This takes out the start and
  // leaves the close, and the release then follows it.
  failed.erase(failed.end() - 2);  // no start
  failed.push_back("MediaPlayer#1.release()");
  EXPECT_EQ(TakeCallLines(), failed);
  EXPECT_THAT(TakeAndroidLog(), ElementsAre("E/Kavori: [JNI] android.media.MediaPlayer.prepare failed: "
                                            "java.io.IOException: broken file"));
  EXPECT_TRUE(android_device_->Play("shutter"));
  // The failed player was released and a released MediaPlayer cannot be used again, so the whole
  // sequence runs on a new one, number 2.
  EXPECT_EQ(TakeCallLines(), FirstPlayCalls(2));
  EXPECT_THAT(TakeAndroidLog(), IsEmpty());
}

TEST_F(AndroidDeviceTest, FramesRunAtTheTargetRateOnAnyDisplay) {
  Install();
  struct Case {
    int fps;
    double display_hz;
    double jitter_ms;
    int expected;  // frames run in one second
  };
  // On a faster display some ticks are skipped: a target of 60 runs every second tick at 120 Hz
  // and two of three at 90 Hz.
  const Case cases[] = {
      {60, 60, 0, 60}, {60, 120, 0, 60},  {60, 90, 0, 60},
      {30, 60, 0, 30}, {60, 60, 1.5, 60}, {0, 120, 0, 120},  // no target: every frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.fps) + " fps on " + std::to_string(c.display_hz) + " Hz");
    android_device_->SetTargetFrameRate(c.fps);
    // Every case starts at this same time, which is earlier than where the last one ended, so the
    // counts also show that no due time is carried over from the case before.
    const int64_t start = 7'000'000'000;
    int ran = 0;
    for (int k = 0; k < static_cast<int>(c.display_hz); ++k) {
      // Moves the ticks early and late in turn, in nanoseconds. With 1.5 ms at 60 Hz the gaps
      // alternate between about 19.7 ms and 13.7 ms, and still each tick has to run, so one that
      // comes slightly early must count as due.
      const double jitter = (k % 2 ? 1 : -1) * c.jitter_ms * 1e6;
      ran += android_device_->FrameDue(start + static_cast<int64_t>(k * 1e9 / c.display_hz + jitter));
    }
    EXPECT_EQ(ran, c.expected);
  }
  // After a pause the first frame runs at once and the rate holds from there.
  android_device_->SetTargetFrameRate(60);
  EXPECT_TRUE(android_device_->FrameDue(1'000'000'000));
  EXPECT_TRUE(android_device_->FrameDue(61'000'000'000));
  // Half a 60 fps period after the frame that ended the pause, so not due. If the missed minute
  // were made up for with extra frames, this tick would run too.
  EXPECT_FALSE(android_device_->FrameDue(61'008'333'333));
  EXPECT_TRUE(android_device_->FrameDue(61'016'666'667));
}

}  // namespace
}  // namespace kv::test
