// Shaping and wrapping: lines break at spaces inside the box, over-long words break between letters,
// and each line sits where its alignment says.
#include <gtest/gtest.h>

#include "platform/gles/text.h"

namespace kv::test {
namespace {

using gles::TextEngine;

// The three tests share one engine, loaded from the default font before the first of them runs, so
// glyphs that one test adds to the atlas are still there for the next. A test that reads the dirty
// flag therefore has to clear it first.
class TextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto loaded = TextEngine::Load(gles::kDefaultFont);
    ASSERT_TRUE(loaded.ok()) << loaded.message();
    engine() = std::move(loaded).value();
  }
  static std::unique_ptr<TextEngine>& engine() {
    static std::unique_ptr<TextEngine> e;
    return e;
  }
};

TEST_F(TextTest, LinesBreakAtSpacesWithinTheBox) {
  TextEngine& text = *engine();
  const float word = text.Measure("three", 40);
  // One pixel over the pair's own width, so "one two" fits while a third word has to go to the
  // next line.
  const float box = text.Measure("one two", 40) + 1;
  struct Case {
    std::string text;
    float width;
    std::vector<std::string> lines;
  } cases[] = {
      {"one two three four", box, {"one two", "three", "four"}},
      {"one two three four", 10000, {"one two three four"}},
      {"one\ntwo", 10000, {"one", "two"}},
      {"", 100, {""}},
      // Wider than the box: cut between letters, nothing lost.
      {"abcdefghijklmnop", word, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const auto& layout = text.Layout(c.text, 40, c.width, 500, TextAlign::Left);
    for (float w : layout.line_width) EXPECT_LE(w, c.width + 0.5f);
    // An empty list means the exact cuts depend on the font; the case then asks for at least three
    // lines that join back to the source. Empty text is not such a case: it expects one empty
    // line.
    if (!c.lines.empty()) {
      EXPECT_EQ(layout.lines, c.lines);
    } else {
      EXPECT_GT(layout.lines.size(), 2u);
      std::string joined;
      for (const auto& l : layout.lines) joined += l;
      EXPECT_EQ(joined, c.text);
    }
  }
}

TEST_F(TextTest, AlignmentPlacesEachLineAndTheBlockIsCentredVertically) {
  TextEngine& text = *engine();
  const float box = 600;
  for (TextAlign align : {TextAlign::Left, TextAlign::Center, TextAlign::Right}) {
    const auto& layout = text.Layout("Weekly leaderboard\nRound 3", 48, box, 400, align);
    ASSERT_EQ(layout.lines.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      const float expected = align == TextAlign::Left     ? 0
                             : align == TextAlign::Center ? (box - layout.line_width[i]) / 2
                                                          : box - layout.line_width[i];
      EXPECT_FLOAT_EQ(layout.line_left[i], expected);
    }
    EXPECT_NEAR(layout.top, (400 - 2 * layout.line_height) / 2, 0.01);
    // Glyphs stay inside the box horizontally.
    for (const auto& g : layout.glyphs) {
      EXPECT_GE(g.x0, -2);
      EXPECT_LE(g.x1, box + 2);
    }
  }
}

TEST_F(TextTest, ALaidOutTextAddsNoGlyphsTheSecondTime) {
  TextEngine& text = *engine();
  (void)text.Layout("Stable text 123", 33, 900, 100, TextAlign::Center);
  // The first layout may have put new glyphs in the atlas; with the flag cleared, a dirty atlas
  // below could only come from the second call.
  text.ClearDirty();
  const auto& again = text.Layout("Stable text 123", 33, 900, 100, TextAlign::Center);
  EXPECT_FALSE(text.atlas_dirty());
  EXPECT_EQ(again.glyphs.size(), 13u);  // the letters and digits; spaces draw nothing
}

}  // namespace
}  // namespace kv::test
