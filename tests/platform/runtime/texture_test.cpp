// Decoding downloaded pictures into RGBA8 textures: what decodes (and to which pixels), what is
// refused (and that a lying header is refused before its size is allocated), and what texture GETs
// deliver on the scripted network and through the libcurl client.
#include <gtest/gtest.h>
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/devserver/certs.h"
#include "platform/device.h"
#include "platform/http.h"
#include "platform/real/curl_http.h"
#include "platform/sim/event_log.h"
#include "platform/sim/sim_platform.h"
#include "platform/texture.h"
#include "tests/platform/runtime/texture_fixtures.h"

// The largest single allocation made through operator new while `g_track` is set: the texture's
// pixel buffer is one, so a refused header must never get that far. (GCC cannot see that the
// replaced new and delete below are malloc and free on both sides.)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
namespace {
// Atomic because the replaced operator new below runs on every thread of the program, including
// the server and client threads of the last test. It is off except around one decode, so the test
// framework's own allocations stay out of the measurement.
std::atomic<bool> g_track{false};
// Only grows while tracking is on, so it has to be set to zero before each measured call.
std::atomic<std::size_t> g_largest{0};
}  // namespace

// This replaces the allocator for the whole test program. The standard operator new[] forwards
// here, so arrays and vector buffers are measured too, while memory a C library takes straight
// from malloc is not.
void* operator new(std::size_t size) {
  if (g_track.load(std::memory_order_relaxed)) {
    std::size_t seen = g_largest.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends either with this size stored or with a
    // larger one already there. With size 100 and `seen` 50, if another thread stores 200 first,
    // the exchange fails, `seen` becomes 200 and nothing is overwritten.
    while (size > seen && !g_largest.compare_exchange_weak(seen, size)) {
    }
  }
  // malloc(0) may return null, which would look like exhausted memory, while operator new must
  // give a non-null pointer even for zero bytes.
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// Goes through the throwing form so that nothrow allocations are measured as well. A failure
// becomes null here, since an exception leaving a noexcept function would end the program.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return ::operator new(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
// Memory from the replaced operator new comes from malloc, so every matching form of delete has to
// hand it to free.
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  std::free(p);
}
// The compiler may call this sized form when it knows the object's size. free does not need the
// size, so it is ignored.
void operator delete(void* p, std::size_t) noexcept {
  std::free(p);
}

namespace kv {
namespace {

using test::MakeJpegFile;
using test::MakePngFile;
using Pixels = std::vector<uint8_t>;
// A texture's pixels as a plain vector, to compare with the expected ones.
Pixels Of(const PixelBuffer& p) {
  return Pixels(p.begin(), p.end());
}

// Takes ints so that values above 127 need no cast at the call. Appending one char at a time keeps
// zero bytes, which building from a C string would cut off at.
std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out += static_cast<char>(v);
  return out;
}

// High byte first, the order of JPEG header fields: 4097 is 0x1001 and becomes 0x10, 0x01.
std::string Be16(int v) {
  return Bytes({(v >> 8) & 0xff, v & 0xff});
}

// A valid PNG header claiming width x height, with a token IDAT: all a liar needs to send.
std::string ClaimingPng(uint32_t width, uint32_t height) {
  std::string png = test::PngSignature();
  // Bit depth 8 with colour type 6 is RGBA at four bytes a pixel, so a claim of 8000 x 8000 stands
  // for 256,000,000 bytes of pixels.
  test::PngChunk(png, "IHDR", test::Ihdr(width, height, 8, 6));
  test::PngChunk(png, "IDAT", Bytes({0x78, 0x9c, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01}));
  test::PngChunk(png, "IEND", "");
  return png;
}

// Two rows of three RGBA pixels. The third pixel has alpha 0 but blue 255, so a decoder that
// multiplied colour by alpha or cleared transparent pixels would fail the comparison.
const Pixels k3x2 = {255, 0,  0,  255, 0,  255, 0,  128, 0,   0,   255, 0,  //
                     10,  20, 30, 40,  50, 60,  70, 80,  255, 255, 255, 255};

std::string Rgba3x2Png() {
  return test::MakeRgbaPng(3, 2, k3x2);
}

Pixels Noise(int width, int height, int channels) {
  return test::PhotoLikePixels(width, height, channels, 7);
}

std::string RgbJpeg(int width, int height, const Pixels& rgb, bool progressive = false) {
  return MakeJpegFile(width, height, JCS_RGB, 3, rgb, progressive);
}

// Left half one colour, right half another, 16 x 8.
Pixels TwoColours(std::initializer_list<uint8_t> left, std::initializer_list<uint8_t> right) {
  // Each pixel appends a whole list, so the length of the lists sets the channel count: three
  // values give 16 * 8 * 3 = 384 bytes, four give 512. Both lists need the same length.
  Pixels px;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 16; ++x) px.insert(px.end(), x < 8 ? left : right);
  }
  return px;
}

// Rewrites only the size in the frame header and leaves the compressed data alone, so the file
// claims a size its data does not have.
std::string PatchJpegSize(std::string jpeg, int width, int height) {
  // Starts after the two-byte start-of-image marker. The bound keeps i + 8, the last byte replaced
  // below, inside the string.
  for (std::size_t i = 2; i + 8 < jpeg.size(); ++i) {
    // The mask drops the lowest bit, so 0xc0 and 0xc1, the baseline and extended sequential
    // frames, both match. A progressive frame is 0xc2 and does not, so this helper is for
    // non-progressive files.
    if (static_cast<uint8_t>(jpeg[i]) == 0xff && (static_cast<uint8_t>(jpeg[i + 1]) & 0xfe) == 0xc0) {
      // After the marker come two bytes of segment length and one of sample precision, which puts
      // the height at offset 5 and the width at 7. Height comes first in the format.
      jpeg.replace(i + 5, 2, Be16(height));
      jpeg.replace(i + 7, 2, Be16(width));
      return jpeg;
    }
  }
  // Marks the test as failed but carries on, because the fatal macros return without a value and
  // cannot be used in a function that returns a string.
  ADD_FAILURE() << "no SOF marker";
  return jpeg;
}

// A case fills either `rgba` or `samples`. One with samples also needs a tolerance above zero,
// because at zero the whole picture is compared with `rgba`, which is empty there.
struct Good {
  const char* what;
  std::string bytes;
  int width, height;
  Pixels rgba;                                  // all pixels, for the lossless ones
  // The index counts along the rows, y * width + x: in a picture 16 wide, 5 * 16 + 13 is row 5,
  // column 13.
  std::vector<std::pair<int, Pixels>> samples;  // pixel index → RGBA, for the lossy ones
  int tolerance = 0;                            // per channel
};

TEST(DecodeTexture, DecodesEveryPngLayoutAndJpegIntoRgba8) {
  // In the palette case the indices 2, 0, 1 pick blue, red and green. Its tRNS data covers only
  // entries 0 and 1, so red gets alpha 0, green 128, and blue stays opaque at 255. The 16-bit case
  // allows a difference of 1, so both dropping the low byte and rounding to 8 bits pass.
  const std::vector<Good> cases = {
      {"RGBA PNG", Rgba3x2Png(), 3, 2, k3x2, {}},
      {"RGB PNG",
       MakePngFile(2, 1, 8, 2, {Bytes({1, 2, 3, 250, 251, 252})}),
       2,
       1,
       {1, 2, 3, 255, 250, 251, 252, 255},
       {}},
      {"palette PNG with tRNS",
       MakePngFile(3, 1, 8, 3, {Bytes({2, 0, 1})},
                   {Bytes({255, 0, 0, 0, 255, 0, 0, 0, 255}), Bytes({0, 128})}),
       3,
       1,
       {0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 128},
       {}},
      {"16-bit RGBA PNG",
       MakePngFile(1, 2, 16, 6,
                   {Bytes({0x12, 0x34, 0xff, 0xff, 0x00, 0x01, 0x80, 0x10}),
                    Bytes({0xab, 0x00, 0x01, 0x00, 0x7f, 0x7f, 0xff, 0xff})}),
       1,
       2,
       {0x12, 0xff, 0x00, 0x80, 0xab, 0x01, 0x7f, 0xff},
       {},
       1},
      {"8-bit grey PNG",
       MakePngFile(3, 1, 8, 0, {Bytes({0, 77, 255})}),
       3,
       1,
       {0, 0, 0, 255, 77, 77, 77, 255, 255, 255, 255, 255},
       {}},
      {"1-bit grey PNG",
       MakePngFile(4, 1, 1, 0, {Bytes({0b1010'0000})}),
       4,
       1,
       {255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255},
       {}},
      {"grey + alpha PNG",
       MakePngFile(2, 1, 8, 4, {Bytes({100, 0, 200, 255})}),
       2,
       1,
       {100, 100, 100, 0, 200, 200, 200, 255},
       {}},
      // Samples sit away from the colour edge, where the lossy codec blurs.
      {"RGB JPEG",
       RgbJpeg(16, 8, TwoColours({230, 20, 20}, {20, 20, 230})),
       16,
       8,
       {},
       {{2 * 16 + 2, {230, 20, 20, 255}}, {5 * 16 + 13, {20, 20, 230, 255}}},
       12},
      {"progressive RGB JPEG",
       RgbJpeg(16, 8, TwoColours({20, 200, 40}, {240, 240, 10}), true),
       16,
       8,
       {},
       {{2 * 16 + 2, {20, 200, 40, 255}}, {5 * 16 + 13, {240, 240, 10, 255}}},
       12},
      {"grey JPEG",
       MakeJpegFile(16, 8, JCS_GRAYSCALE, 1, Pixels(128, 90)),
       16,
       8,
       {},
       {{3 * 16 + 4, {90, 90, 90, 255}}},
       3},
      // Written with an Adobe marker, so stored inverted: left is red, right is black.
      {"Adobe CMYK JPEG",
       MakeJpegFile(16, 8, JCS_CMYK, 4, TwoColours({255, 0, 0, 255}, {255, 255, 255, 0})),
       16,
       8,
       {},
       {{2 * 16 + 2, {255, 0, 0, 255}}, {5 * 16 + 13, {0, 0, 0, 255}}},
       12},
  };
  for (const Good& c : cases) {
    SCOPED_TRACE(c.what);
    Result<std::shared_ptr<Texture>> decoded = DecodeTexture(c.bytes, "https://res.test/p");
    // Fatal, because the lines below read the decoded value. It ends the whole test, so later
    // cases do not run.
    ASSERT_TRUE(decoded.ok()) << decoded.message();
    const std::shared_ptr<Texture>& t = *decoded;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->width, c.width);
    EXPECT_EQ(t->height, c.height);
    EXPECT_EQ(t->name, "https://res.test/p");
    EXPECT_EQ(t->wrap, Texture::Wrap::Repeat);
    // The size has to be right before the loops below index into the buffer.
    ASSERT_EQ(t->rgba.size(), static_cast<std::size_t>(c.width * c.height * 4));
    if (c.tolerance == 0) {
      EXPECT_EQ(Of(t->rgba), c.rgba);
    } else {
      // Only the 16-bit PNG has work here. The JPEG cases leave `rgba` empty and are checked
      // through their samples.
      for (std::size_t k = 0; k < c.rgba.size(); ++k) EXPECT_NEAR(t->rgba[k], c.rgba[k], c.tolerance) << k;
    }
    for (const auto& [pixel, want] : c.samples) {
      // Alpha is checked too, so pictures without an alpha channel, such as the JPEGs, must come
      // out opaque.
      for (int ch = 0; ch < 4; ++ch) {
        EXPECT_NEAR(t->rgba[pixel * 4 + ch], want[ch], c.tolerance) << "pixel " << pixel << " channel " << ch;
      }
    }
  }
}

struct Bad {
  const char* what;
  std::string bytes;
  const char* reason;  // part of the error text
};

TEST(DecodeTexture, RefusesBadInputWithAReasonAndBeforeAllocatingAClaimedSize) {
  const std::string png =
      MakePngFile(64, 64, 8, 2, std::vector<std::string>(64, std::string(64 * 3, '\x5a')));
  // An IEND chunk is 12 bytes: length, type and CRC at four each, with no data. So this is the
  // offset at which it starts, and the four bytes before it are the last IDAT's CRC.
  const std::size_t iend = png.size() - 12;
  std::string bad_crc = png;
  bad_crc[iend - 1] ^= 0x01;  // the last IDAT's CRC, which a decoder has no need to read for the pixels
  // The zlib stream's own checksum wrong, under a chunk CRC that matches.
  std::string bad_adler = test::PngSignature();
  test::PngChunk(bad_adler, "IHDR", test::Ihdr(64, 64, 8, 2));
  // Skips the 8-byte signature, the 25-byte IHDR chunk (4 + 4 + 13 + 4) and the IDAT's length and
  // type, 41 bytes in all, and stops before the IDAT's CRC. This relies on the picture having a
  // single IDAT chunk.
  std::string idat = png.substr(8 + 25 + 8, iend - 4 - (8 + 25 + 8));
  // A zlib stream ends with its Adler-32, so this flips one bit of that checksum and leaves the
  // compressed pixels as they were.
  idat.back() ^= 0x01;
  test::PngChunk(bad_adler, "IDAT", idat);
  test::PngChunk(bad_adler, "IEND", "");
  const std::string jpeg = RgbJpeg(64, 64, Noise(64, 64, 3));
  std::string damaged_jpeg = jpeg;
  // The headers stay intact, so the failure has to come from the pixel data. Inside that data 0xff
  // is the marker prefix, so a run of it cannot be read as coded coefficients.
  for (std::size_t i = jpeg.size() / 2; i < jpeg.size() / 2 + 40; ++i) damaged_jpeg[i] = '\xff';

  // The claimed sizes meet different checks. 10000 x 10000 is 100 million pixels and over the
  // pixel limit, while 8000 x 8000 is 64 million, passes it, and is refused because so short a
  // file cannot hold that much.
  const std::vector<Bad> cases = {
      {"empty body", "", "empty body"},
      {"HTML error page", "<!DOCTYPE html><html><body>404 Not Found</body></html>", "not a PNG or JPEG"},
      {"signature only", test::PngSignature(), "PNG"},
      {"truncated PNG", png.substr(0, png.size() / 2), "PNG"},
      {"PNG with a wrong IDAT CRC", bad_crc, "checksum"},
      {"PNG with a wrong Adler-32", bad_adler, "PNG"},
      {"PNG cut off before IEND", png.substr(0, iend), "PNG"},
      {"PNG claiming 100000 x 100000", ClaimingPng(100000, 100000), "PNG"},
      {"PNG claiming 10000 x 10000 (over the pixel limit)", ClaimingPng(10000, 10000), "exceeds the limit"},
      {"PNG claiming 8000 x 8000 from a few bytes", ClaimingPng(8000, 8000), "cannot fit in"},
      {"PNG claiming 0 x 5", ClaimingPng(0, 5), "PNG"},
      {"JPEG signature then junk", Bytes({0xff, 0xd8, 0xff}) + "junk junk junk junk", "JPEG"},
      {"truncated JPEG", jpeg.substr(0, jpeg.size() * 6 / 10), "JPEG"},
      {"JPEG with damaged entropy data", damaged_jpeg, "JPEG"},
      {"JPEG claiming 20000 x 20000", PatchJpegSize(jpeg, 20000, 20000), "exceeds the limit"},
  };
  for (const Bad& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared before tracking goes on, so the maximum belongs to this case's decode alone.
    g_largest = 0;
    g_track = true;
    Result<std::shared_ptr<Texture>> t = DecodeTexture(c.bytes, "https://res.test/p");
    // Off again before the assertions, whose messages allocate strings of their own.
    g_track = false;
    ASSERT_FALSE(t.ok());
    // Only a part of the message has to match, so cases whose reason is just the format name leave
    // the rest of the wording open.
    EXPECT_NE(t.message().find(c.reason), std::string::npos) << t.message();
    // The bound is 1 MiB. A true 64 x 64 picture needs only 16,384 bytes and may be allocated
    // before its damage is found, while the claimed 8000 x 8000 would need 256,000,000.
    EXPECT_LT(g_largest.load(), std::size_t{1} << 20) << "allocated for a picture that was refused";
  }
}

TEST(StandInTexture, IsTheDocumentedCheckerNamedAfterTheAddress) {
  std::shared_ptr<Texture> t = StandInTexture("https://res.test/missing.png");
  ASSERT_EQ(t->width, 8);
  ASSERT_EQ(t->height, 8);
  ASSERT_EQ(t->rgba.size(), 8u * 8 * 4);
  EXPECT_EQ(t->name, "https://res.test/missing.png");
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      const uint8_t* p = &t->rgba[(y * 8 + x) * 4];
      // Squares with an even x + y are magenta and the others black, all opaque: (0, 0) is magenta
      // and (1, 0) is black.
      const uint8_t on = (x + y) % 2 == 0 ? 255 : 0;
      // The extra parentheses keep the macro from splitting the braced list at its commas.
      EXPECT_EQ(Pixels(p, p + 4), (Pixels{on, 0, on, 255})) << x << "," << y;
    }
  }
  // Compares the pointers, not the pixels: even for the same name, two calls must give two
  // objects.
  EXPECT_NE(StandInTexture("a"), StandInTexture("a"))
      << "each caller owns its copy and may set its wrap mode";
}

// ---- Downloaded pictures: the side limit and the budget -------------------------------------------

TEST(TextureForResponse, APictureOverTheSideLimitIsRefusedFromItsHeader) {
  // The limit is on each side and not on the area, so 4097 x 1 is refused although it has few
  // pixels. The 8000 x 8000 claim gets the side-limit message here, not the "cannot fit in" one
  // that DecodeTexture gives for the same bytes.
  struct Case {
    const char* name;
    std::string bytes;
    std::string reason;  // empty: decodes
  } cases[] = {
      {"PNG at the limit", test::MakeRgbaPng(4096, 1, Pixels(4096 * 4, 7)), ""},
      {"PNG one pixel wider", test::MakeRgbaPng(4097, 1, Pixels(4097 * 4, 7)),
       "picture of 4097 x 1 pixels is larger than 4096 x 4096, the limit for a downloaded picture"},
      {"PNG that claims 8000 x 8000", ClaimingPng(8000, 8000),
       "picture of 8000 x 8000 pixels is larger than 4096 x 4096, the limit for a downloaded picture"},
      {"JPEG one pixel taller", PatchJpegSize(RgbJpeg(8, 8, Noise(8, 8, 3)), 8, 4097),
       "picture of 8 x 4097 pixels is larger than 4096 x 4096, the limit for a downloaded picture"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The default Status stands for a download that worked, so a warning here comes from the
    // picture itself.
    TextureOutcome out = TextureForResponse(c.bytes, "https://res.test/big", Status());
    if (c.reason.empty()) {
      EXPECT_EQ(out.warning, "");
      EXPECT_EQ(out.texture->width, 4096);
    } else {
      EXPECT_EQ(out.warning,
                "Picture https://res.test/big could not be decoded (" + c.reason + "); showing the stand-in");
      EXPECT_EQ(out.texture->width, kStandInSize);
    }
  }
  // Files read by the program itself keep the general limit.
  EXPECT_TRUE(DecodeTexture(test::MakeRgbaPng(4097, 1, Pixels(4097 * 4, 7)), "local"));
  // Each `out` was destroyed at the end of its turn, so the accepted picture has given its bytes
  // back and the refused ones left nothing counted.
  EXPECT_EQ(DecodedPictureBytes(), 0u);
}

TEST(TextureForResponse, DecodedPicturesShareABudgetGivenBackWhenTheyGo) {
  // The budget is shared by the whole process, so the old value is kept and put back at the end
  // for the tests that follow.
  const uint64_t before = DecodedPictureBudget();
  SetDecodedPictureBudget(uint64_t{2} << 20);  // two 512 x 512 pictures
  const std::string png = test::MakeRgbaPng(512, 512, Pixels(512 * 512 * 4, 9));
  TextureOutcome a = TextureForResponse(png, "a", Status());
  TextureOutcome b = TextureForResponse(png, "b", Status());
  EXPECT_EQ(a.warning + b.warning, "");
  // Each picture takes 512 * 512 * 4 = 1,048,576 bytes, so `a` and `b` fill the budget exactly,
  // and reaching it is still allowed. Both must stay alive for the next request to be over it.
  EXPECT_EQ(DecodedPictureBytes(), uint64_t{2} << 20);

  TextureOutcome c = TextureForResponse(png, "https://res.test/c.png", Status());
  EXPECT_EQ(
      c.warning,
      "Picture https://res.test/c.png is past the decoded-picture budget (512 x 512 pixels need 1.0 MiB, "
      "2.0 MiB of 2.0 MiB in use); showing the stand-in");
  EXPECT_EQ(c.texture->width, kStandInSize);
  EXPECT_EQ(c.texture->name, "https://res.test/c.png");

  // A picture that fails after its bytes were taken gives them back at once.
  a.texture.reset();
  // Releasing `a` just before made room for 1 MiB. Without that, this picture would be turned away
  // by the budget and never reach the decoder.
  TextureOutcome cut = TextureForResponse(png.substr(0, png.size() / 2), "cut", Status());
  EXPECT_NE(cut.warning.find("could not be decoded"), std::string::npos) << cut.warning;
  EXPECT_EQ(DecodedPictureBytes(), uint64_t{1} << 20);

  // The last owner's release frees its share, wherever the texture was copied to.
  TexturePtr shared = b.texture;
  b.texture.reset();
  // Unchanged, because `shared` still owns the texture that `b` let go of.
  EXPECT_EQ(DecodedPictureBytes(), uint64_t{1} << 20);
  shared.reset();
  EXPECT_EQ(DecodedPictureBytes(), 0u);
  // The budget can be used again once it is empty. The outcome is a temporary, so its share is
  // returned at the end of this statement.
  EXPECT_EQ(TextureForResponse(png, "again", Status()).warning, "");
  SetDecodedPictureBudget(before);
}

// ---- Texture GETs -------------------------------------------------------------------------------

TEST(TextureGet, ScriptedNetworkDeliversDecodedTexturesAndStandInsWithTheirWarnings) {
  std::ostringstream events;
  sim::EventLog log(events, sim::EventLog::Format::Jsonl);
  // The device and the network read `now` and `frame` through lambdas that capture them by
  // reference, so the test moves time on by assigning to them.
  double now = 0;
  int64_t frame = 0;
  sim::SimDevice device(
      log, 0, [&] { return now; }, true);
  // Stores a pointer to a local object, so it has to be cleared before this function returns. That
  // happens ahead of the first fatal assertion, which could return early.
  SetDevice(&device);
  sim::LockstepWorkers workers;
  auto route = [](std::string url, std::string body, long status = 200) {
    sim::ScriptedRoute r;
    r.url = std::move(url);
    r.body = std::move(body);
    r.status = status;
    return r;
  };
  std::vector<sim::ScriptedRoute> routes = {
      route("https://res.test/a.png", Rgba3x2Png()), route("https://res.test/page", "<html>oops</html>"),
      route("https://res.test/gone.png", Rgba3x2Png(), 404), route("https://res.test/text", "plain")};
  // A route with `fail` set stands for a request that got no response. Its text turns up in the
  // warning where a status would otherwise stand.
  sim::ScriptedRoute fail;
  fail.url = "https://res.test/down.png";
  fail.fail = "Could not resolve host";
  routes.push_back(fail);
  sim::ScriptedHttp net(
      log, routes, workers, [&] { return now; }, [&] { return frame; });

  auto get = [&](std::string url, bool texture) {
    HttpRequest r;
    r.url = std::move(url);
    r.decode_texture = texture;
    return net.Start(r);
  };
  auto a = get("https://res.test/a.png", true);
  auto page = get("https://res.test/page", true);
  auto gone = get("https://res.test/gone.png", true);
  auto down = get("https://res.test/down.png", true);
  auto text = get("https://res.test/text", false);
  net.Deliver();  // the sending frame: nothing arrives
  EXPECT_FALSE(a->done());
  frame = 1;
  now = 1.0 / 60;
  net.Deliver();
  SetDevice(nullptr);

  for (const auto& op : {a, page, gone, down}) {
    ASSERT_TRUE(op->done());
    ASSERT_NE(op->texture(), nullptr);
    EXPECT_TRUE(op->response().body.empty()) << "the encoded bytes are not kept";
  }
  EXPECT_EQ(a->texture()->width, 3);
  EXPECT_EQ(Of(a->texture()->rgba), k3x2);
  EXPECT_EQ(a->texture()->name, "https://res.test/a.png");
  EXPECT_EQ(a->response().status, 200);
  // Only pixels are compared, and the checker is the same for every name, so one copy serves all
  // three failures.
  const Pixels stand_in = Of(StandInTexture("")->rgba);
  for (const auto& op : {page, gone, down}) EXPECT_EQ(Of(op->texture()->rgba), stand_in);
  EXPECT_EQ(gone->texture()->name, "https://res.test/gone.png");
  EXPECT_EQ(gone->response().status, 404);
  EXPECT_TRUE(down->response().transport_failed);
  ASSERT_TRUE(text->done());
  EXPECT_EQ(text->texture(), nullptr);
  EXPECT_EQ(text->response().body, "plain") << "the text GET is unchanged";

  const std::string out = events.str();
  // The address and the cause have to appear together in one message, so a warning that pairs the
  // wrong two would be caught.
  for (const char* line :
       {"Picture https://res.test/page could not be decoded (not a PNG or JPEG picture); showing the "
        "stand-in",
        "Picture https://res.test/gone.png could not be downloaded (404 Not Found); showing the stand-in",
        "Picture https://res.test/down.png could not be downloaded (Could not resolve host); showing the "
        "stand-in"}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\nin:\n" << out;
  }
  // The successful picture must log no warning. The search text cannot match the others by
  // accident, since gone.png and down.png have an e and an n before the dot.
  EXPECT_EQ(out.find("a.png could not"), std::string::npos);
  EXPECT_EQ(log.count(), 3u + 5u) << "five request events and three warnings";
}

// Collects log lines with the thread that wrote them.
class ThreadCheckingDevice final : public Device {
 public:
  void WriteLog(LogLevel, std::string_view text) override {
    // Copies the text, because a string_view need not stay valid after the call. Each call adds
    // one entry to both vectors.
    lines.emplace_back(text);
    threads.push_back(std::this_thread::get_id());
  }
  int64_t UtcNowMs() override { return 0; }
  std::vector<std::string> lines;
  std::vector<std::thread::id> threads;
};

TEST(TextureGet, CurlClientDecodesBeforeTheCompletionAndLogsOnTheMainThread) {
  const std::string big = test::MakeRgbaPng(512, 512, test::PhotoLikePixels(512, 512));
  // The client speaks HTTPS only: a server of the development CA.
  const std::filesystem::path state =
      std::filesystem::temp_directory_path() / ("kavori-texture-test-" + std::to_string(::getpid()));
  // Creates the CA and server certificate files under a directory named after the process id, so
  // test runs at the same time do not share it.
  auto certs = devserver::EnsureCertificates(state.string());
  ASSERT_TRUE(certs) << certs.message();
  httplib::SSLServer server(certs->cert_file.c_str(), certs->key_file.c_str());
  // The handlers hold `big` by reference, so the serving thread has to be joined before this
  // function's locals go away.
  server.Get("/a.png",
             [&](const httplib::Request&, httplib::Response& res) { res.set_content(big, "image/png"); });
  server.Get("/page", [](const httplib::Request&, httplib::Response& res) {
    res.set_content("<html/>", "text/html");
  });
  server.Get("/gone.png", [&](const httplib::Request&, httplib::Response& res) {
    res.status = 404;
    res.set_content(big, "image/png");
  });
  // Binding here, before the thread starts, means the port is known when the addresses are built.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });
  const std::string base = "https://127.0.0.1:" + std::to_string(port);

  ThreadCheckingDevice device;
  SetDevice(&device);
  // Declared outside the block so that the operations can still be inspected after the client has
  // been destroyed.
  std::vector<std::shared_ptr<HttpOperation>> ops;
  {
    CurlHttpClient::Options trust;
    // The server's certificate comes from the development CA, which the client would not otherwise
    // accept.
    trust.ca_file = certs->ca_file;
    CurlHttpClient client(trust);
    // The order matters to the checks below: 0 and 3 are the good picture, 1 is the HTML page, 2
    // is the 404, and the text request added afterwards is 4.
    for (const char* path : {"/a.png", "/page", "/gone.png", "/a.png"}) {
      HttpRequest r;
      r.url = base + path;
      r.decode_texture = true;
      ops.push_back(client.Start(r));
    }
    HttpRequest text;
    text.url = base + "/page";
    // The same address as operation 1 but without decoding, so its body must arrive untouched.
    ops.push_back(client.Start(text));
    // A request that never completes fails the test after 20 seconds instead of hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    auto all_done = [&] {
      for (const auto& op : ops) {
        if (!op->done()) return false;
      }
      return true;
    };
    while (!all_done() && std::chrono::steady_clock::now() < deadline) {
      // Work posted to the main queue runs on the thread that drains it, here the test's own. That
      // is what lets the check at the end expect this thread's id on each log line.
      main_queue().Drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(all_done());
  }
  // stop() makes listen_after_bind return. Joining first would wait for ever.
  server.stop();
  serving.join();
  SetDevice(nullptr);
  // With an error code the removal does not throw, so a directory left behind cannot fail the
  // test.
  std::error_code ec;
  std::filesystem::remove_all(state, ec);

  for (std::size_t i : {0u, 3u}) {
    ASSERT_NE(ops[i]->texture(), nullptr);
    EXPECT_EQ(ops[i]->texture()->width, 512);
    // PNG is lossless, so the pixels must match exactly, with no tolerance.
    EXPECT_EQ(Of(ops[i]->texture()->rgba), test::PhotoLikePixels(512, 512));
    EXPECT_TRUE(ops[i]->response().body.empty());
  }
  const Pixels stand_in = Of(StandInTexture("")->rgba);
  EXPECT_EQ(Of(ops[1]->texture()->rgba), stand_in);
  EXPECT_EQ(Of(ops[2]->texture()->rgba), stand_in);
  EXPECT_EQ(ops[2]->texture()->name, base + "/gone.png");
  EXPECT_EQ(ops[4]->texture(), nullptr);
  EXPECT_EQ(ops[4]->response().body, "<html/>");
  // The two failures complete in either order.
  std::sort(device.lines.begin(), device.lines.end());
  // After sorting, gone.png comes before page. The lines no longer pair up with `threads`, which
  // does no harm because every id is compared with the same thread.
  EXPECT_EQ(device.lines,
            (std::vector<std::string>{
                "Picture " + base + "/gone.png could not be downloaded (404 Not Found); showing the stand-in",
                "Picture " + base +
                    "/page could not be decoded (not a PNG or JPEG picture); showing the stand-in"}));
  for (std::thread::id id : device.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

}  // namespace
}  // namespace kv
