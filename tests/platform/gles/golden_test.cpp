// Golden pictures: small screens drawn headless and compared with committed references, with a
// tolerance for rounding in the rasteriser. KAVORI_UPDATE_GOLDEN=1 rewrites the references.
#include <fstream>
#include <sstream>

#include "platform/list_view.h"
#include "tests/platform/gles/gles_fixture.h"

namespace kv::test {
namespace {

class GoldenTest : public GlesTest {
 protected:
  void ExpectGolden(const std::string& name, int width, int height) {
    auto renderer = MakeRenderer(width, height);
    ASSERT_TRUE(renderer);
    renderer->SetCamera(Picture(16, 16, [](int x, int y) { return Rgb{60 + x * 4, 90 + y * 3, 70}; }));
    ASSERT_TRUE(renderer->Draw(scene()).ok());
    auto shot = Read(*renderer);
    const std::string path = std::string(KAVORI_GOLDEN_DIR) + "/" + name + ".png";
    if (const char* update = std::getenv("KAVORI_UPDATE_GOLDEN"); update && std::string(update) == "1") {
      auto png = EncodePng(*shot);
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
    ASSERT_EQ(reference->width, width);
    ASSERT_EQ(reference->height, height);
    int off = 0;
    for (int y = 0; y < height; ++y) {
      for (int x = 0; x < width; ++x) {
        const Rgb a = At(*shot, x, y), b = At(*reference, x, y);
        off += std::abs(a.r - b.r) > 24 || std::abs(a.g - b.g) > 24 || std::abs(a.b - b.b) > 24;
      }
    }
    // A few edge pixels may round the other way; a moved or missing widget is thousands.
    EXPECT_LE(off, width * height / 200) << name << ": " << off << " pixels differ";
  }
};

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
      row.transform().position.y = -120.0f * static_cast<float>(i) + 60;  // half a row scrolled
      auto& stripe = row.Add<Image>();
      stripe.rect = {0, 0, 1000, 110};
      stripe.color = i % 2 ? Color{1, 1, 1, 0.9f} : Color{0.85f, 0.87f, 0.92f, 0.9f};
      Label(s, &row, std::to_string(i + 1), {0, 0, 140, 110}, 48).color = {0.2f, 0.2f, 0.2f, 1};
      Label(s, &row, "Player number " + std::to_string(i + 1), {160, 0, 600, 110}, 44, TextAlign::Left)
          .color = {0.1f, 0.1f, 0.1f, 1};
      Label(s, &row, std::to_string(1000 - 37 * i), {760, 0, 220, 110}, 44, TextAlign::Right).color = {
          0.1f, 0.1f, 0.1f, 1};
    }
    auto& play = s.CreateObject("Play").Add<Button>();
    play.rect = {240, 1700, 600, 140};
    play.anchor = Anchor::Bottom;
    play.color = {0.75f, 0.1f, 0.15f, 1};
    Label(s, &play.object(), "PLAY NOW", play.rect, 56).anchor = Anchor::Bottom;
  });
  ExpectGolden("leaderboard_tall", 240, 520);
}

}  // namespace
}  // namespace kv::test
