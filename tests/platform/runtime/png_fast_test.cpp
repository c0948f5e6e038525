// The quick PNG road: its unfiltering against the byte-at-a-time reference, its pictures against
// the pixels that were encoded (every filter, both layouts, split streams), and the files it must
// hand back to the general decoder.
#include <gtest/gtest.h>
#include <spng.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "platform/runtime/png_fast.h"
#include "platform/texture.h"
#include "tests/platform/runtime/texture_fixtures.h"
#include "tests/support/spng_encode.h"

namespace kv {
namespace {

using Pixels = std::vector<uint8_t>;
using Chunks = std::vector<std::pair<std::string, std::string>>;  // type, data

// A failed encode comes back as an empty string. EXPECT only records the failure and the test runs
// on, so the empty file will usually fail the caller's next check as well.
std::string EncodePng(const Pixels& px, uint32_t w, uint32_t h, int channels, int filters) {
  std::string png = test::EncodePngWithLibspng(px, w, h, channels, filters);
  EXPECT_FALSE(png.empty()) << "libspng could not encode the fixture";
  return png;
}

// Brings three-channel pixels to the RGBA layout the decoders put out, with alpha 255 as for an
// opaque picture: {1, 2, 3} becomes {1, 2, 3, 255}. The RGB loop reads three bytes a step, so the
// size must be a multiple of three.
Pixels ToRgba(const Pixels& px, int channels) {
  if (channels == 4) return px;
  Pixels rgba;
  for (std::size_t i = 0; i < px.size(); i += 3) rgba.insert(rgba.end(), {px[i], px[i + 1], px[i + 2], 255});
  return rgba;
}

// Each char is made unsigned before it is widened, since a signed char of 0x80 or more would
// spread its sign over the higher bytes. The bytes 00 00 01 02 give 258. The caller makes sure
// that four bytes are there.
uint32_t Be32(const std::string& s, std::size_t at) {
  return uint32_t{static_cast<uint8_t>(s[at])} << 24 | uint32_t{static_cast<uint8_t>(s[at + 1])} << 16 |
         uint32_t{static_cast<uint8_t>(s[at + 2])} << 8 | uint32_t{static_cast<uint8_t>(s[at + 3])};
}

// Keeps type and data and drops each CRC, so tests can reorder or alter chunks and let Join frame
// them anew. The walk starts behind the 8-byte signature.
Chunks Split(const std::string& png) {
  Chunks chunks;
  // A chunk is 4 bytes of length, 4 of type, the data and 4 of CRC. The bound of 12 therefore
  // still admits an IEND without data at the very end.
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(png, at);
    chunks.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
    at += 12 + length;
  }
  return chunks;
}

// Checks neither order nor content, so it can also build the malformed files that the quick road
// has to refuse.
std::string Join(const Chunks& chunks) {
  std::string png = test::PngSignature();
  for (const auto& [type, data] : chunks) test::PngChunk(png, type.c_str(), data);
  return png;
}

// The file's one zlib stream, whatever its IDAT chunks.
std::string Stream(const Chunks& chunks) {
  // Chunk borders mean nothing to zlib: the data parts in file order are the stream, and a border
  // may fall anywhere in it.
  std::string stream;
  for (const auto& [type, data] : chunks) {
    if (type == "IDAT") stream += data;
  }
  return stream;
}

// The same file with its stream cut into IDAT chunks of `piece` bytes.
std::string Rechunked(const std::string& png, std::size_t piece) {
  // The new IDAT run goes right before IEND, so a chunk that stood behind the pixels ends up ahead
  // of them. A 20-byte stream in pieces of 7 gives 7, 7 and 6 bytes; `piece` must not be zero, or
  // the loop would not advance.
  Chunks in = Split(png), out;
  const std::string stream = Stream(in);
  for (const auto& chunk : in) {
    if (chunk.first == "IDAT") continue;
    if (chunk.first == "IEND") {
      for (std::size_t at = 0; at < stream.size(); at += piece)
        out.emplace_back("IDAT", stream.substr(at, piece));
    }
    out.push_back(chunk);
  }
  return Join(out);
}

std::string Compressed(const std::string& raw) {
  // `size` goes in as the room available, the worst case for this input, and comes out as the
  // length written, which the resize below then keeps.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string out(size, '\0');
  compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
            static_cast<uLong>(raw.size()), 6);
  out.resize(size);
  return out;
}

// A zlib stream declaring a window of 2^bits bytes.
std::string CompressedWithWindow(const std::string& raw, int bits) {
  z_stream z{};
  // The window size ends up in the stream's header, where a decoder reads it before any data; 9
  // bits declare 512 bytes. deflateBound depends on these settings, so it comes after this call,
  // and its room lets a single deflate with Z_FINISH complete the stream.
  deflateInit2(&z, 6, Z_DEFLATED, bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(raw.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  z.avail_in = static_cast<uInt>(raw.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// `fast` tells whether the quick road took the file; when it is false the tests do not look at
// `texture`.
struct Decoded {
  bool fast = false;
  Texture texture;
};

Decoded Fast(const std::string& png) {
  Decoded d;
  d.fast = detail::DecodePngFast(png, d.texture);
  return d;
}

TEST(PngQuickRoad, VectorUnfilteringMatchesTheReferenceInPlaceAndApart) {
  // A fixed seed, so a failing combination fails again on the next run.
  std::mt19937 random(42);
  for (int channels : {3, 4}) {
    for (std::size_t w : {1, 2, 3, 5, 16, 17, 33}) {
      for (std::size_t h : {1, 2, 9}) {
        SCOPED_TRACE(std::to_string(channels) + " channels, " + std::to_string(w) + " x " +
                     std::to_string(h));
        // Every filtered row carries its filter type in front: 5 RGB pixels take 16 bytes, two
        // such rows 32, while their RGBA output takes 40.
        const std::size_t filtered = h * (w * channels + 1);
        Pixels rows(filtered);
        for (auto& b : rows) b = static_cast<uint8_t>(random());
        // The first byte of each row must be a type from 0 to 4, or both versions would refuse the
        // rows. Drawing it per row mixes the filters within one picture.
        for (std::size_t r = 0; r < h; ++r) rows[r * (w * channels + 1)] = static_cast<uint8_t>(random() % 5);

        Pixels reference(w * h * 4), apart(w * h * 4);
        ASSERT_TRUE(detail::UnfilterToRgbaPortable(rows.data(), reference.data(), w, h, channels));
        ASSERT_TRUE(detail::UnfilterToRgba(rows.data(), apart.data(), w, h, channels));
        EXPECT_EQ(apart, reference);
        // Only RGB input has its alpha made up; with four channels it is picture data and may be
        // anything.
        for (std::size_t i = 0; channels == 3 && i < w * h; ++i) ASSERT_EQ(reference[i * 4 + 3], 255);

        // The decoder's own layout: rows at the end of one buffer, unfiltered over themselves.
        const std::size_t room = std::max(filtered, w * h * 4);
        // With 5 x 2 RGB the room is 40 bytes and the 32 filtered ones start at 8, so the wider
        // output can grow without overtaking unread input. With four channels the filtered rows
        // are the longer ones and start at 0. Each pass needs a fresh buffer, because unfiltering
        // destroys its input.
        for (bool vector : {true, false}) {
          Pixels buffer(room);
          std::copy(rows.begin(), rows.end(), buffer.begin() + static_cast<std::ptrdiff_t>(room - filtered));
          const uint8_t* in = buffer.data() + (room - filtered);
          ASSERT_TRUE(vector ? detail::UnfilterToRgba(in, buffer.data(), w, h, channels)
                             : detail::UnfilterToRgbaPortable(in, buffer.data(), w, h, channels));
          // With four channels the room has one byte per row more than the picture, and that tail
          // is no part of the result.
          buffer.resize(w * h * 4);
          EXPECT_EQ(buffer, reference) << (vector ? "vector" : "portable") << " in place";
        }
      }
    }
  }
  // Filter types stop at 4.
  Pixels row = {5, 1, 2, 3}, out(4);
  EXPECT_FALSE(detail::UnfilterToRgba(row.data(), out.data(), 1, 1, 3));
  EXPECT_FALSE(detail::UnfilterToRgbaPortable(row.data(), out.data(), 1, 1, 3));
}

TEST(PngQuickRoad, DecodesWhatWasEncodedWithEveryFilterAndSplitStream) {
  const std::vector<std::pair<const char*, int>> filters = {{"no filtering", SPNG_DISABLE_FILTERING},
                                                            {"Sub", SPNG_FILTER_CHOICE_SUB},
                                                            {"Up", SPNG_FILTER_CHOICE_UP},
                                                            {"Average", SPNG_FILTER_CHOICE_AVG},
                                                            {"Paeth", SPNG_FILTER_CHOICE_PAETH},
                                                            {"adaptive", SPNG_FILTER_CHOICE_ALL}};
  const std::vector<std::pair<uint32_t, uint32_t>> sizes = {{1, 1}, {5, 3}, {67, 9}, {1, 40}};
  for (int channels : {3, 4}) {
    for (const auto& [w, h] : sizes) {
      const Pixels px = test::PhotoLikePixels(static_cast<int>(w), static_cast<int>(h), channels, w * 31 + h);
      const Pixels want = ToRgba(px, channels);
      for (const auto& [what, choice] : filters) {
        SCOPED_TRACE(std::string(what) + ", " + std::to_string(channels) + " channels, " + std::to_string(w) +
                     " x " + std::to_string(h));
        const std::string png = EncodePng(px, w, h, channels, choice);
        // Pieces of 7 bytes put chunk borders in the middle of the compressed data, so the decoder
        // has to join the run before it inflates.
        for (const std::string& file : {png, Rechunked(png, 7)}) {
          Decoded d = Fast(file);
          // Checked before the pixels: DecodeTexture below gives the right picture by either road,
          // so it would not show that the quick one had declined.
          ASSERT_TRUE(d.fast);
          EXPECT_EQ(d.texture.width, static_cast<int>(w));
          EXPECT_EQ(d.texture.height, static_cast<int>(h));
          EXPECT_EQ(Pixels(d.texture.rgba.begin(), d.texture.rgba.end()), want);
          // And through the front door.
          Result<std::shared_ptr<Texture>> t = DecodeTexture(file, "p");
          ASSERT_TRUE(t.ok()) << t.message();
          EXPECT_EQ(Pixels((*t)->rgba.begin(), (*t)->rgba.end()), want);
        }
      }
    }
  }
}

TEST(PngQuickRoad, SkipsAncillaryChunksButHandsBackWhatItDoesNotTake) {
  const Pixels px = test::PhotoLikePixels(6, 4, 3, 9);
  const std::string png = EncodePng(px, 6, 4, 3, SPNG_FILTER_CHOICE_ALL);
  const Chunks chunks = Split(png);  // IHDR, IDAT, IEND
  ASSERT_EQ(chunks.size(), 3u);
  // References into `chunks`, not copies; the size check above makes the three indices valid.
  const auto& [ihdr, idat, iend] = std::tie(chunks[0], chunks[1], chunks[2]);
  // The length is given because the text holds a zero byte after the keyword, where a plain C
  // string would end: 7 + 1 + 14 = 22 bytes.
  const std::pair<std::string, std::string> text = {"tEXt", std::string("Comment\0made by a test", 22)};
  const std::pair<std::string, std::string> trns = {"tRNS", std::string(6, '\0')};
  std::string stream = idat.second;

  // Ancillary chunks on either side of the pixels are stepped over.
  for (const std::string& file :
       {Join({ihdr, text, idat, text, iend}), Join({ihdr, {"pHYs", std::string(9, '\1')}, idat, iend})}) {
    Decoded d = Fast(file);
    ASSERT_TRUE(d.fast);
    EXPECT_EQ(Pixels(d.texture.rgba.begin(), d.texture.rgba.end()), ToRgba(px, 3));
  }

  std::string bad_text_crc = Join({ihdr, text, idat, iend});
  // Signature 8, IHDR 12 + 13 = 25, the text chunk's length and type 8, its data 22: byte 63 is
  // the first of its CRC.
  bad_text_crc[8 + 25 + 8 + 22] ^= 0x01;  // the tEXt chunk's CRC
  std::string bad_idat_crc = png;
  // IEND without data is the last 12 bytes, so the byte before it is the last of the IDAT chunk's
  // CRC.
  bad_idat_crc[png.size() - 13] ^= 0x01;
  std::string interlaced_header = ihdr.second;
  // Byte 12 of the IHDR data is the interlace method. Join frames the altered header again, so the
  // refusal is not down to a stale CRC.
  interlaced_header[12] = 1;
  // A zlib stream ends in a 4-byte checksum, so cutting 6 bytes also takes the end of the
  // compressed data.
  const std::string cut_stream = stream.substr(0, stream.size() - 6);
  // Six rows' worth of stream for a header that promises four: libdeflate is asked for exactly four.
  const Pixels taller = test::PhotoLikePixels(6, 6, 3, 9);
  // A row is 1 + 6 * 3 = 19 bytes: the header promises 76, this stream inflates to 114.
  const std::string taller_stream = Split(EncodePng(taller, 6, 6, 3, SPNG_FILTER_CHOICE_ALL))[1].second;

  // 40 x 40 RGB rows, filter None, under a declared 512-byte window: zlib would hold a stream that
  // reached further back to be broken, libdeflate would not, so the general decoder judges.
  const Pixels wide = test::PhotoLikePixels(40, 40, 3, 5);
  std::string wide_rows;
  for (int y = 0; y < 40; ++y)
    wide_rows += '\0' + std::string(reinterpret_cast<const char*>(&wide[y * 120]), 120);
  // The rows come to 40 * 121 = 4840 bytes, far more than the window. The stream itself is valid,
  // which is why the general decoder must still read it below.
  const std::string small_window =
      Join({{"IHDR", test::Ihdr(40, 40, 8, 2)}, {"IDAT", CompressedWithWindow(wide_rows, 9)}, iend});

  // Each entry departs from a good file in one respect, so that a refusal points at its cause. An
  // upper-case first letter marks a chunk as critical: ZZZZ may not be skipped as tEXt is.
  const std::vector<std::pair<const char*, std::string>> handed_back = {
      {"zlib window smaller than the rows", small_window},
      {"transparency key", Join({ihdr, trns, idat, iend})},
      {"palette", Join({ihdr, {"PLTE", std::string(6, '\7')}, idat, iend})},
      {"unknown critical chunk", Join({ihdr, {"ZZZZ", "x"}, idat, iend})},
      {"IDAT run broken by another chunk",
       Join({ihdr, {"IDAT", stream.substr(0, 5)}, text, {"IDAT", stream.substr(5)}, iend})},
      {"no IDAT", Join({ihdr, iend})},
      {"no IEND", png.substr(0, png.size() - 12)},
      {"IEND with data", Join({ihdr, idat, {"IEND", "x"}})},
      {"wrong ancillary CRC", bad_text_crc},
      {"wrong IDAT CRC", bad_idat_crc},
      {"interlaced", Join({{"IHDR", interlaced_header}, idat, iend})},
      {"16-bit", test::MakePngFile(1, 1, 16, 2, {std::string(6, '\1')})},
      {"grey", test::MakePngFile(1, 1, 8, 0, {std::string(1, '\1')})},
      {"stream cut short", Join({ihdr, {"IDAT", cut_stream}, iend})},
      {"stream longer than the rows", Join({ihdr, {"IDAT", taller_stream}, iend})},
      {"unknown filter type",
       Join({{"IHDR", test::Ihdr(1, 1, 8, 2)}, {"IDAT", Compressed(std::string("\5\1\2\3", 4))}, iend})},
  };
  for (const auto& [what, file] : handed_back) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(Fast(file).fast);
  }
  // The general decoder then takes the layouts it knows and names the faults.
  Result<std::shared_ptr<Texture>> keyed = DecodeTexture(Join({ihdr, trns, idat, iend}), "p");
  ASSERT_TRUE(keyed.ok()) << keyed.message();
  EXPECT_EQ((*keyed)->width, 6);
  Result<std::shared_ptr<Texture>> windowed = DecodeTexture(small_window, "p");
  ASSERT_TRUE(windowed.ok()) << windowed.message();
  EXPECT_EQ(Pixels((*windowed)->rgba.begin(), (*windowed)->rgba.end()), ToRgba(wide, 3));
  Result<std::shared_ptr<Texture>> bad_crc = DecodeTexture(bad_idat_crc, "p");
  // ASSERT, as the message on the next line is there to read only if decoding failed.
  ASSERT_FALSE(bad_crc.ok());
  EXPECT_NE(bad_crc.message().find("checksum"), std::string::npos) << bad_crc.message();
  EXPECT_FALSE(DecodeTexture(Join({ihdr, {"IDAT", cut_stream}, iend}), "p").ok());
}

}  // namespace
}  // namespace kv

namespace kv {
namespace {

// The photo writer's rows, filtered sixteen bytes at a time where the CPU allows: every width (short
// rows, rows that end mid-step) and both layouts come back from an independent decoder as written,
// with rows of noise (Up chosen) and of smooth gradients (Paeth chosen) in one picture.
TEST(PngEncode, EveryWidthAndBothLayoutsRoundTripThroughAnotherDecoder) {
  std::mt19937 rng(7);
  for (const int channels : {3, 4}) {
    // In bytes these rows fall on both sides of a sixteen-byte step: 5 RGB pixels are 15 bytes, 6
    // are 18, 16 are exactly 48, and 1080 are 3240, which leaves 8 over.
    for (const int w : {1, 2, 5, 6, 7, 15, 16, 17, 33, 1080}) {
      const int h = 6;
      Texture t;
      t.width = w;
      t.height = h;
      // For Rgb8 the `rgba` member holds three bytes a pixel, as the resize below shows.
      t.format = channels == 3 ? PixelFormat::Rgb8 : PixelFormat::Rgba8;
      t.rgba.resize(static_cast<size_t>(w) * h * channels);
      for (int y = 0; y < h; ++y) {
        for (int i = 0; i < w * channels; ++i) {
          const uint8_t noise = static_cast<uint8_t>(rng());
          // Neighbouring RGB pixels differ by 9 in each channel and rows by 5, wrapping at 256: in
          // row 2, byte 4 is 12 + 10 + 40 = 62 and the same channel one pixel to the left is 53.
          const uint8_t smooth = static_cast<uint8_t>(i * 3 + y * 5 + (i % channels) * 40);
          t.rgba[static_cast<size_t>(y) * w * channels + i] = y % 2 ? noise : smooth;
        }
      }
      // The one-argument EncodePng takes a Texture and is the code under test, not the libspng
      // helper above.
      Result<std::string> png = EncodePng(t);
      ASSERT_TRUE(png.ok()) << png.message();
      spng_ctx* ctx = spng_ctx_new(0);
      // libspng reads straight from this buffer, so `png` has to outlive the context.
      spng_set_png_buffer(ctx, png->data(), png->size());
      size_t size = 0;
      // RGBA is asked for whichever layout was written, so libspng adds the alpha of 255 to RGB
      // pictures and the expected pixels go through ToRgba to match.
      ASSERT_EQ(spng_decoded_image_size(ctx, SPNG_FMT_RGBA8, &size), 0);
      Pixels out(size);
      ASSERT_EQ(spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA8, 0), 0) << w << " x " << channels;
      spng_ctx_free(ctx);
      const Pixels in(t.rgba.begin(), t.rgba.end());
      EXPECT_EQ(out, ToRgba(in, channels)) << "width " << w << ", " << channels << " channels";
    }
  }
}

}  // namespace
}  // namespace kv
