// Capture and share: the capture reads the rendered frame into a 24-bit RGB texture of the screen's
// size; the share facility writes it as a PNG under the data folder and opens the share sheet; the
// share screen and the camera control as the camera scenes use them.

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/http.h"
#include "platform/rendering.h"
#include "tests/support/sim_harness.h"
#include "tests/support/spng_decode.h"
#include "ui/camera_button.h"
#include "ui/capture.h"
#include "ui/share_facility.h"
#include "ui/share_screen.h"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

// A known frame: each pixel's colour comes from its place, so a shifted, flipped or swapped read shows.
class PatternFrame final : public FrameSource {
 public:
  PatternFrame(int w, int h) : w_(w), h_(h) {}
  // The casts wrap modulo 256, so colours repeat over a large frame but neighbours differ. At(20,
  // 17) is 140, 85 and 54 ^ 0x5a = 108.
  static std::array<uint8_t, 3> At(int x, int y) {
    return {static_cast<uint8_t>(x * 7), static_cast<uint8_t>(y * 5),
            static_cast<uint8_t>((x + 2 * y) ^ 0x5a)};
  }
  int width() const override { return w_; }
  int height() const override { return h_; }
  // Copies the w by h block at (x, y) of the frame to (dx, dy) of the texture. The caller must
  // have sized the texture's bytes for its format and must keep the target block inside it.
  void ReadPixels(int x, int y, int w, int h, Texture& into, int dx, int dy) override {
    const int bpp = BytesPerPixel(into.format);
    for (int r = 0; r < h; ++r) {
      for (int c = 0; c < w; ++c) {
        const auto px = At(x + c, y + r);
        // Rows are packed without padding. In an RGB texture 36 wide, the pixel at (20, 17) starts
        // at (17 * 36 + 20) * 3 = 1896. The cast makes the product be computed in size_t.
        uint8_t* out = into.rgba.data() + (static_cast<size_t>(dy + r) * into.width + dx + c) * bpp;
        std::copy(px.begin(), px.end(), out);
        // The pattern has three channels, so a four-byte format gets an opaque alpha.
        if (bpp == 4) out[3] = 255;
      }
    }
  }

 private:
  int w_, h_;
};

// Workers that wait until the test lets them run: what the main thread does meanwhile shows.
class HeldWorkers final : public WorkerLauncher {
 public:
  void Start(std::function<void()> work) override { held.push_back(std::move(work)); }
  void RunAll() {
    // The list is moved out before anything runs, so work that starts more work adds to a fresh
    // list instead of changing the one being walked. That new work waits for the next RunAll.
    auto now = std::move(held);
    held.clear();
    for (auto& w : now) w();
  }
  std::vector<std::function<void()>> held;
};

class ShareTest : public SimHarness {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs apart, and a leftover folder is removed
    // so that file names start from a clean state. The path goes into the settings before any test
    // boots.
    data_dir =
        fs::path(::testing::TempDir()) / ("kavori-share-" + std::to_string(::getpid()) + "-" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(data_dir);
    settings_.data_dir = data_dir.string();
  }
  void TearDown() override {
    // The frame source and the input switch outlive a single test. The source is unset while the
    // frame it points to still exists, and input is switched on in case a test ended with it off.
    SetFrameSource(nullptr);
    SetScreenInput(true);
    SimHarness::TearDown();
    fs::remove_all(data_dir);
  }
  // A share screen with its facility, as the camera scenes build it.
  void BootShareScreen(int width = 36, int height = 64) {
    // SetFrameSource gets a plain pointer, so the fixture owns the frame and keeps it alive for
    // the whole test.
    frame = std::make_unique<PatternFrame>(width, height);
    SetFrameSource(frame.get());
    Boot([this](Scene& s) {
      Object& o = s.CreateObject("ShareScreen");
      group = &o.Add<FadeGroup>();
      group->alpha = 0;
      facility = &o.Add<ui::ShareFacility>();
      screen = &o.Add<ui::ShareScreen>();
      screen->canvasGroup = group;
      screen->shareFacility = facility;
      screen->capturedTexture = &s.CreateObject("Captured", &o).Add<Image>();
    });
    Step();
  }
  std::vector<std::string> PhotoFiles() const {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code a missing folder gives an empty list instead of an exception, so this
    // can be asked before anything was shared.
    for (const auto& e : fs::directory_iterator(data_dir / ui::kSharedPhotosFolder, ec))
      out.push_back(e.path().filename());
    // Directory order is unspecified, so the names are sorted before they are compared.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path data_dir;
  std::unique_ptr<PatternFrame> frame;
  FadeGroup* group = nullptr;
  ui::ShareFacility* facility = nullptr;
  ui::ShareScreen* screen = nullptr;
};

TEST_F(ShareTest, TheCaptureIsAnRgbTextureOfTheScreensSizeWithTheRenderedPixels) {
  BootShareScreen(36, 64);
  TexturePtr shot = ui::CaptureScreen();
  ASSERT_EQ(shot->width, 36);
  ASSERT_EQ(shot->height, 64);
  EXPECT_EQ(shot->format, PixelFormat::Rgb8);
  // Exactly 6912 bytes: three per pixel and no padding at the row ends, which the offsets below
  // depend on.
  ASSERT_EQ(shot->rgba.size(), 36u * 64u * 3u);
  // The corners and an inner point are enough to reveal a flip, a shift or swapped channels, since
  // each place has its own colour.
  for (int y : {0, 17, 63}) {
    for (int x : {0, 20, 35}) {
      const auto px = PatternFrame::At(x, y);
      const uint8_t* got = shot->rgba.data() + (static_cast<size_t>(y) * 36 + x) * 3;
      EXPECT_EQ((std::array<uint8_t, 3>{got[0], got[1], got[2]}), px) << x << "," << y;
    }
  }
}

TEST_F(ShareTest, SharingWritesAPngOfTheCaptureAndOpensTheSheetForIt) {
  BootShareScreen(36, 64);
  screen->SetCapturedTexture(ui::CaptureScreen());
  screen->SetActive(true);
  EXPECT_EQ(group->alpha, 1.f);
  EXPECT_TRUE(group->interactable);
  // The simulated clock supplies the file name, so three seconds of running become the 00-00-03 at
  // its end.
  RunTo(3.0);
  screen->OnClickShareButton();
  Step();  // the main thread hears back in the queue phase
  const auto shares = Events("share");
  ASSERT_EQ(shares.size(), 1u) << Stream();
  const std::string file = (data_dir / ui::kSharedPhotosFolder / "Image_2026-01-01_00-00-03.png").string();
  EXPECT_EQ(shares[0]["file"], file);
  EXPECT_EQ(shares[0]["type"], "image/*");
  EXPECT_EQ(shares[0]["subject"], "");
  EXPECT_EQ(shares[0]["text"], "");

  // Reading the file back with libspng checks the written PNG with a separate decoder.
  const test::DecodedPng png = test::ReadPngWithLibspng(file);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.ihdr.width, 36u);
  EXPECT_EQ(png.ihdr.height, 64u);
  EXPECT_EQ(png.ihdr.color_type, SPNG_COLOR_TYPE_TRUECOLOR);
  EXPECT_EQ(png.ihdr.bit_depth, 8);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 36; ++x) {
      const auto px = PatternFrame::At(x, y);
      const uint8_t* got = png.rgb.data() + (static_cast<size_t>(y) * 36 + x) * 3;
      // An assertion, so a wrong picture stops at its first bad pixel instead of reporting up to
      // 2304 of them.
      ASSERT_EQ((std::array<uint8_t, 3>{got[0], got[1], got[2]}), px) << x << "," << y;
    }
  }
  // Shared again in the same second: the first file is kept, the next takes the next free name; no
  // temporary file is left behind.
  screen->OnClickShareButton();
  // Each share gets a frame to finish before the next one begins.
  Step();
  screen->OnClickShareButton();
  Step();
  // The unnumbered name sorts first because a dot comes before an underscore in the character
  // order.
  EXPECT_EQ(PhotoFiles(),
            (std::vector<std::string>{"Image_2026-01-01_00-00-03.png", "Image_2026-01-01_00-00-03_2.png",
                                      "Image_2026-01-01_00-00-03_3.png"}));
  EXPECT_EQ(group->alpha, 1.f);  // the screen stays until its back control
}

TEST_F(ShareTest, AFullScreenCaptureMakesAValidPngOfTheScreensSize) {
  BootShareScreen(1080, 1920);
  screen->SetCapturedTexture(ui::CaptureScreen());
  screen->OnClickShareButton();
  Step();
  const auto shares = Events("share");
  ASSERT_EQ(shares.size(), 1u) << Stream();
  const test::DecodedPng png = test::ReadPngWithLibspng(shares[0]["file"]);
  ASSERT_TRUE(png.ok);
  EXPECT_EQ(png.ihdr.width, 1080u);
  EXPECT_EQ(png.ihdr.height, 1920u);
  // The last pixel of the frame fills the last three bytes of the decoded buffer, so its red is at
  // size - 3 and its blue at size - 1. A truncated or misaligned picture would miss it.
  const auto px = PatternFrame::At(1079, 1919);
  EXPECT_EQ(png.rgb[png.rgb.size() - 3], px[0]);
  EXPECT_EQ(png.rgb[png.rgb.size() - 1], px[2]);
}

TEST_F(ShareTest, AFolderThatCannotBeMadeIsAnErrorLineAndNoShare) {
  // The data folder is a regular file, so no folder can be made under it.
  fs::create_directories(data_dir.parent_path());
  // The temporary stream closes at the end of the statement, so the file is in place before the
  // screen boots.
  std::ofstream(data_dir.string()) << "not a folder";
  BootShareScreen();
  screen->SetCapturedTexture(ui::CaptureScreen());
  screen->OnClickShareButton();
  Step();
  EXPECT_TRUE(Events("share").empty());
  const auto errors = LogTexts("error");
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_TRUE(
      errors[0].starts_with("Share failed: cannot create the folder " + (data_dir / "SharedPhotos").string()))
      << errors[0];
  // A failure has to undo the preparing state as a success does; otherwise the screen would stay
  // deaf to touches.
  EXPECT_TRUE(ScreenInputEnabled());
  EXPECT_FALSE(facility->preparing());
  fs::remove(data_dir);
}

TEST_F(ShareTest, ScreenInputIsOffWhileThePictureIsPrepared) {
  BootShareScreen();
  HeldWorkers held;
  // With the work held back, the preparing state lasts as long as the test needs instead of ending
  // within a frame.
  SetWorkerLauncher(&held);
  int pressed = 0;
  Object& o = rt.scene()->CreateObject("Control");
  auto& button = o.Add<Button>();
  button.onClick.Add(nullptr, [&] { ++pressed; });
  // The button was created after the boot, so it is woken by hand before use.
  rt.AwakePending();

  screen->SetCapturedTexture(ui::CaptureScreen());
  screen->OnClickShareButton();
  Step(3);
  EXPECT_FALSE(ScreenInputEnabled());
  EXPECT_TRUE(facility->preparing());
  // The press is swallowed and not queued: the count is still only 1 after the later press.
  button.Press();
  EXPECT_EQ(pressed, 0);
  EXPECT_TRUE(Events("share").empty());

  held.RunAll();  // the encode and write finish; the answer waits for the main thread
  EXPECT_FALSE(ScreenInputEnabled());
  // The answer is due in the very next frame, so its number is noted before stepping.
  const int64_t finished_frame = rt.frame() + 1;
  Step();
  EXPECT_TRUE(ScreenInputEnabled());
  const auto shares = Events("share");
  ASSERT_EQ(shares.size(), 1u);
  EXPECT_EQ(shares[0]["frame"], finished_frame);
  // The same button works again, which shows that the earlier press was lost to the input switch
  // and not to its wiring.
  button.Press();
  EXPECT_EQ(pressed, 1);
}

TEST_F(ShareTest, BackHidesTheScreenAndTellsItsListenerOncePerUse) {
  BootShareScreen();
  int heard = 0;
  screen->BackClicked.Add(nullptr, [&] {
    ++heard;
    // This expectation runs only if the listener is called, which is why the count is checked as
    // well.
    EXPECT_EQ(group->alpha, 0.f);  // hidden before the scene's controls come back
  });
  screen->SetActive(true);
  // No frame follows, so hiding and telling the listener both happen within the call.
  screen->OnClickBackButton();
  EXPECT_EQ(heard, 1);
  EXPECT_FALSE(group->interactable);
  EXPECT_FALSE(group->blocks_touches);
}

TEST_F(ShareTest, PhotoNamesFollowTheLocalClock) {
  EXPECT_EQ(ui::PhotoStem(1767225600000), "Image_2026-01-01_00-00-00");
  // The added time is 47049 seconds, or 13:04:09. The extra 999 milliseconds are dropped and not
  // rounded up to the next second.
  EXPECT_EQ(ui::PhotoStem(1767225600000 + ((13 * 60 + 4) * 60 + 9) * 1000 + 999),
            "Image_2026-01-01_13-04-09");
  // A leap day in a century year, which exists because 2000 is divisible by 400.
  EXPECT_EQ(ui::PhotoStem(951782400000), "Image_2000-02-29_00-00-00");
}

// ---- CameraButton and WebcamTexture ----------------------------------------------------------

struct PressCase {
  // The two durations lie on either side of the limit between a short and a long press; the
  // expected sound count also decides the expected mode.
  double held_seconds;
  size_t sounds;
};

class CameraButtonTest : public SimHarness, public ::testing::WithParamInterface<PressCase> {};

TEST_P(CameraButtonTest, AShortPressPlaysTheShutterAndALongOneIsSilent) {
  ui::CameraButton* button = nullptr;
  Boot([&](Scene& s) {
    Object& o = s.CreateObject("CameraButton");
    button = &o.Add<ui::CameraButton>();
    o.Add<ui::SoundSource>();
  });
  Step();
  const double pressed_at = rt.time();
  button->OnPointerDown();
  EXPECT_TRUE(button->Pressed());
  RunTo(pressed_at + GetParam().held_seconds);
  button->OnPointerUp();
  EXPECT_FALSE(button->Pressed());
  size_t sounds = 0;
  // Other platform events may be in the stream, so only the sounds are counted.
  for (const Json& e : Events("platform")) sounds += e["op"] == "play_sound" ? 1 : 0;
  EXPECT_EQ(sounds, GetParam().sounds);
  EXPECT_EQ(button->clickMode, GetParam().sounds ? ui::ClickMode::Photo : ui::ClickMode::Video);
}

INSTANTIATE_TEST_SUITE_P(Ui, CameraButtonTest, ::testing::Values(PressCase{0.3, 1}, PressCase{1.2, 0}),
                         [](const auto& info) {
                           // Test names may not contain a dot, so the time is given in tenths: 0.3
                           // becomes Held3tenths and 1.2 becomes Held12tenths.
                           return "Held" + std::to_string(static_cast<int>(info.param.held_seconds * 10)) +
                                  "tenths";
                         });

TEST_F(SimHarness, WebcamTextureOpensTheCameraOnItsFirstFrameAndShowsIt) {
  Image* webcam = nullptr;
  Boot([&](Scene& s) {
    Object& o = s.CreateObject("Webcam");
    webcam = &o.Add<Image>();
    o.Add<ui::WebcamTexture>().webcam = webcam;
  });
  // Building the scene must not open the camera yet; the single operation has to come from the
  // first frame.
  EXPECT_TRUE(Events("platform").empty());
  Step();
  const auto ops = Events("platform");
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0]["op"], "open_camera");
}

}  // namespace
}  // namespace kv::test
