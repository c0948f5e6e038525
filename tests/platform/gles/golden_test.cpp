// Golden pictures: small screens drawn headless, and the module's real screens from the gallery,
// compared with committed references with a tolerance for rounding in the rasteriser.
// KAVORI_UPDATE_GOLDEN=1 rewrites the references.
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

#include "platform/list_view.h"
#include "tests/platform/gles/gles_fixture.h"
#include "tests/support/gallery.h"

namespace kv::test {
namespace {

// The picture shrunk by a whole factor, each pixel the mean of its block: small references, and
// a text whose glyphs round a little differently still averages to the same block.
Texture Shrunk(const Texture& shot, int factor) {
  // Integer division drops columns and rows that don't fill a block. 1080 x 1920 by 8 divides
  // evenly into 135 x 240.
  Texture small;
  small.width = shot.width / factor;
  small.height = shot.height / factor;
  small.format = PixelFormat::Rgb8;
  small.rgba.resize(static_cast<size_t>(small.width) * small.height * 3);
  // The source may have three or four bytes a pixel: the walk below steps by bpp but sums the
  // first three, so alpha is ignored and the result is always RGB.
  const int bpp = BytesPerPixel(shot.format);
  for (int y = 0; y < small.height; ++y) {
    for (int x = 0; x < small.width; ++x) {
      int sum[3] = {};
      for (int dy = 0; dy < factor; ++dy) {
        // First pixel of this block's row dy. With factor 8, block (2, 1) and dy 3, that is column
        // 16 of row 11.
        const uint8_t* p =
            shot.rgba.data() + (static_cast<size_t>(y * factor + dy) * shot.width + x * factor) * bpp;
        for (int dx = 0; dx < factor; ++dx, p += bpp)
          for (int c = 0; c < 3; ++c) sum[c] += p[c];
      }
      for (int c = 0; c < 3; ++c)
        small.rgba[(static_cast<size_t>(y) * small.width + x) * 3 + c] =
            static_cast<uint8_t>(sum[c] / (factor * factor));
    }
  }
  return small;
}

// ExpectGolden draws the scene built last and hands the frame to ExpectMatchesGolden, which also
// takes pictures made elsewhere. An ASSERT in these helpers returns from the helper alone, so a
// caller that loops over several pictures still reaches the rest.
class GoldenTest : public GlesTest {
 protected:
  // Compares a picture with its committed reference (or, with KAVORI_UPDATE_GOLDEN=1, writes it).
  static void ExpectMatchesGolden(const std::string& name, const Texture& shot) {
    const std::string path = std::string(KAVORI_GOLDEN_DIR) + "/" + name + ".png";
    // Only the exact value "1" rewrites. In that mode nothing is compared, so a pass says nothing
    // about the drawing.
    if (const char* update = std::getenv("KAVORI_UPDATE_GOLDEN"); update && std::string(update) == "1") {
      auto png = EncodePng(shot);
      ASSERT_TRUE(png.ok());
      std::ofstream(path, std::ios::binary) << *png;
      return;
    }
    std::ifstream in(path, std::ios::binary);
    ASSERT_TRUE(in) << "no reference " << path << " (KAVORI_UPDATE_GOLDEN=1 makes it)";
    std::stringstream bytes;
    bytes << in.rdbuf();
    auto decoded = DecodeTexture(bytes.str(), path);
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    std::shared_ptr<Texture> reference = *decoded;
    // Sizes must agree before the loop, which indexes the reference with the shot's coordinates.
    ASSERT_EQ(reference->width, shot.width) << name;
    ASSERT_EQ(reference->height, shot.height) << name;
    // Counts pixels, not channels: one with any channel more than 24 away adds 1, and a difference
    // of exactly 24 passes. The limit is half a percent, which is 648 of the 129600 pixels in a
    // 270 x 480 picture.
    int off = 0;
    for (int y = 0; y < shot.height; ++y) {
      for (int x = 0; x < shot.width; ++x) {
        const Rgb a = At(shot, x, y), b = At(*reference, x, y);
        off += std::abs(a.r - b.r) > 24 || std::abs(a.g - b.g) > 24 || std::abs(a.b - b.b) > 24;
      }
    }
    // A few edge pixels may round the other way; a moved or missing widget is thousands.
    EXPECT_LE(off, shot.width * shot.height / 200) << name << ": " << off << " pixels differ";
  }
  // BuildScene must have run first, because scene() reads the runtime it makes. The camera
  // gradient stays within a byte: red reaches 120 and green 135 at the far corner.
  void ExpectGolden(const std::string& name, int width, int height) {
    auto renderer = MakeRenderer(width, height);
    ASSERT_TRUE(renderer);
    renderer->SetCamera(Picture(16, 16, [](int x, int y) { return Rgb{60 + x * 4, 90 + y * 3, 70}; }));
    ASSERT_TRUE(renderer->Draw(scene()).ok());
    ExpectMatchesGolden(name, *Read(*renderer));
  }
};

// Returns the widget so that callers can still set its colour or anchor.
Text& Label(Scene& s, Object* parent, const std::string& text, Rect rect, float size,
            TextAlign align = TextAlign::Center) {
  auto& t = s.CreateObject("Label", parent).Add<Text>();
  t.rect = rect;
  t.SetText(text);
  t.fontSize = size;
  t.alignment = align;
  return t;
}

TEST_F(GoldenTest, QuestionCard) {
  BuildScene([](Scene& s) {
    Object& root = s.CreateObject("Card");
    root.Add<FadeGroup>().alpha = 0.95f;
    auto& back = s.CreateObject("Back", &root).Add<Image>();
    back.rect = {60, 200, 960, 1500};
    back.color = {0.08f, 0.12f, 0.3f, 1};
    Label(s, &root, "Which year did the club win its first championship title?", {120, 260, 840, 300}, 64);
    const char* options[] = {"1898", "1905", "1921", "1933"};
    // Option tops fall at 640, 810, 980 and 1150, so the last ends at 1280, clear of the timer at
    // 1360. Option 1 alone is green with white text.
    for (int i = 0; i < 4; ++i) {
      auto& b = s.CreateObject("Option", &root).Add<Button>();
      b.rect = {140, 640 + 170.0f * static_cast<float>(i), 800, 130};
      b.color = i == 1 ? Color{0.18f, 0.63f, 0.26f, 1} : Color{0.9f, 0.9f, 0.95f, 1};
      Label(s, &b.object(), options[i], b.rect, 56).color =
          i == 1 ? Color{1, 1, 1, 1} : Color{0.1f, 0.1f, 0.2f, 1};
    }
    auto& timer = s.CreateObject("Timer", &root).Add<Image>();
    timer.rect = {140, 1360, 800, 24};
    timer.color = {1, 0.8f, 0.1f, 1};
    timer.fill_amount = 0.6f;
    auto& field = s.CreateObject("Answer", &root).Add<InputField>();
    field.rect = {140, 1440, 800, 120};
    field.SetTextWithoutNotify("1905");
    field.focused = true;
    // Both labels share one rectangle, so the picture shows each alignment against its own edge.
    Label(s, &root, "left", {140, 1600, 800, 60}, 40, TextAlign::Left);
    Label(s, &root, "right", {140, 1600, 800, 60}, 40, TextAlign::Right);
  });
  ExpectGolden("question_card", 270, 480);
}

TEST_F(GoldenTest, LeaderboardOnATallScreen) {
  BuildScene([](Scene& s) {
    auto& header = s.CreateObject("Header").Add<Image>();
    header.rect = {0, 0, 1080, 240};
    header.anchor = Anchor::Top;
    header.color = {0.75f, 0.1f, 0.15f, 1};
    Label(s, &header.object(), "WEEKLY LEADERBOARD", {0, 60, 1080, 120}, 64).anchor = Anchor::Top;
    auto& list = s.CreateObject("List").Add<RecyclingListView>();
    list.rect = {40, 400, 1000, 900};
    for (int i = 0; i < 9; ++i) {
      Object& row = s.CreateObject("Row", &list.object());
      // Rows are 120 apart and y grows upwards. Row 0 starts 60 above the list's top and is cut
      // there; row 8 starts 900 below it, exactly the viewport's height, so none of it may show.
      row.transform().position.y = -120.0f * static_cast<float>(i) + 60;  // half a row scrolled
      auto& stripe = row.Add<Image>();
      stripe.rect = {0, 0, 1000, 110};
      stripe.color = i % 2 ? Color{1, 1, 1, 0.9f} : Color{0.85f, 0.87f, 0.92f, 0.9f};
      Label(s, &row, std::to_string(i + 1), {0, 0, 140, 110}, 48).color = {0.2f, 0.2f, 0.2f, 1};
      Label(s, &row, "Player number " + std::to_string(i + 1), {160, 0, 600, 110}, 44, TextAlign::Left)
          .color = {0.1f, 0.1f, 0.1f, 1};
      // Scores run from 1000 down to 704, so right alignment is tried with both four and three
      // digits.
      Label(s, &row, std::to_string(1000 - 37 * i), {760, 0, 220, 110}, 44, TextAlign::Right).color = {
          0.1f, 0.1f, 0.1f, 1};
    }
    auto& play = s.CreateObject("Play").Add<Button>();
    play.rect = {240, 1700, 600, 140};
    play.anchor = Anchor::Bottom;
    play.color = {0.75f, 0.1f, 0.15f, 1};
    Label(s, &play.object(), "PLAY NOW", play.rect, 56).anchor = Anchor::Bottom;
  });
  // At 240 wide the scale is 2/9, making the 1920-high canvas about 427 pixels. The remaining 93
  // or so are what the Top and Bottom anchors have to deal with.
  ExpectGolden("leaderboard_tall", 240, 520);
}

// The module's own screens as the gallery renders them (1080 x 1920, from examples/screens), each
// shrunk eight times: the launch message, the trivia main screen, a question card, the results, the
// sticker camera with a sticker and the share screen with its photo.
TEST_F(GoldenTest, GalleryScreens) {
  const std::vector<std::string> wanted = {"launch-permission", "trivia-main",    "trivia-question-text",
                                           "trivia-results",    "sticker-camera", "sticker-share"};
  std::map<std::string, Texture> shots;
  // The process id keeps test runs going on at the same time out of each other's directory.
  const std::string dir =
      (std::filesystem::temp_directory_path() / ("kavori-golden-" + std::to_string(getpid()))).string();
  Status run = RunGallery(std::string(KAVORI_SCREENS_DIR), dir,
                          [&](const std::string& name, const Texture& frame, int draw_calls) {
                            if (std::find(wanted.begin(), wanted.end(), name) == wanted.end()) return;
                            EXPECT_GT(draw_calls, 0) << name << " was not drawn by the renderer";
                            shots[name] = Shrunk(frame, 8);
                          },
                          {"launch", "trivia", "sticker"});
  // Removed before the status is checked, since a failing ASSERT would return and leave the
  // directory behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(run.ok()) << run.message();
  for (const std::string& name : wanted) {
    // Checked first because shots[name] would otherwise insert an empty texture for a missing
    // screen.
    ASSERT_TRUE(shots.count(name)) << "the gallery took no screenshot " << name;
    ExpectMatchesGolden("screen_" + name, shots[name]);
  }
}

}  // namespace
}  // namespace kv::test
