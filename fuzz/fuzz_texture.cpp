// Feeds arbitrary bytes to the picture decoder. Besides the sanitizers' findings, it stops on results
// that break the decoder's promises: a texture of the wrong size or beyond the limits, a refusal
// without a reason, or a stand-in that is not the documented one. PNGs the quick road takes are
// decoded again by libspng alone: the pixels must be the same, and libspng must not find a fault
// in anything the pixels depend on.
//
// A mutated chunk almost never keeps its CRC, nor a mutated stream its Adler-32, so each PNG is also
// tried with both put right: that is what lets mutations reach the inflating and the unfiltering.
#include <spng.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/runtime/png_fast.h"
#include "platform/texture.h"

namespace {

// Faults in the signature, the header, the chunk framing, the stream or the rows.
bool IsPixelFault(int rc) {
  switch (rc) {
    case SPNG_IO_EOF:
    case SPNG_EOF:
    case SPNG_ESIGNATURE:
    case SPNG_EWIDTH:
    case SPNG_EHEIGHT:
    case SPNG_EBIT_DEPTH:
    case SPNG_ECOLOR_TYPE:
    case SPNG_ECOMPRESSION_METHOD:
    case SPNG_EFILTER_METHOD:
    case SPNG_EINTERLACE_METHOD:
    case SPNG_EIHDR_SIZE:
    case SPNG_ENOIHDR:
    case SPNG_ECHUNK_SIZE:
    case SPNG_ECHUNK_CRC:
    case SPNG_ECHUNK_TYPE:
    case SPNG_ECHUNK_UNKNOWN_CRITICAL:
    case SPNG_EIDAT_TOO_SHORT:
    case SPNG_EIDAT_STREAM:
    case SPNG_EZLIB:
    case SPNG_EFILTER:
      return true;
    default:
      return false;
  }
}

uint32_t Be32(const std::string& s, std::size_t at) {
  return uint32_t{static_cast<unsigned char>(s[at])} << 24 |
         uint32_t{static_cast<unsigned char>(s[at + 1])} << 16 |
         uint32_t{static_cast<unsigned char>(s[at + 2])} << 8 |
         uint32_t{static_cast<unsigned char>(s[at + 3])};
}

void PutBe32(std::string& s, std::size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>(v >> (24 - 8 * i));
}

// Where each byte of the joined IDAT data lives in the file.
struct IdatMap {
  std::string joined;
  std::vector<std::size_t> file_offset;
};

// The Adler-32 of what the joined stream inflates to, written over the four bytes after its end.
void FixAdler(std::string& png, const IdatMap& idat) {
  if (idat.joined.size() < 2) return;
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(idat.joined.data() + 2));
  z.avail_in = static_cast<uInt>(idat.joined.size() - 2);
  uLong adler = adler32(0, nullptr, 0);
  unsigned char out[1 << 14];
  int rc = Z_OK;
  std::size_t produced = 0;
  while (rc == Z_OK && produced < (std::size_t{64} << 20)) {
    z.next_out = out;
    z.avail_out = sizeof out;
    rc = inflate(&z, Z_NO_FLUSH);
    adler = adler32(adler, out, static_cast<uInt>(sizeof out - z.avail_out));
    produced += sizeof out - z.avail_out;
  }
  const std::size_t end = 2 + z.total_in;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || end + 4 > idat.joined.size()) return;
  for (int i = 0; i < 4; ++i) png[idat.file_offset[end + i]] = static_cast<char>(adler >> (24 - 8 * i));
}

// Calls visit(offset, length) for each whole chunk, stopping at the first that runs past the end.
template <class Visit>
void ForEachChunk(const std::string& png, Visit visit) {
  for (std::size_t at = 8; at + 12 <= png.size();) {
    const uint32_t length = Be32(png, at);
    if (length > png.size() - at - 12) return;
    visit(at, length);
    at += 12 + std::size_t{length};
  }
}

// The same PNG with its stream's Adler-32 and every chunk's CRC put right.
std::string PutRight(std::string_view bytes) {
  std::string png(bytes);
  IdatMap idat;
  ForEachChunk(png, [&](std::size_t at, uint32_t length) {
    if (png.compare(at + 4, 4, "IDAT") != 0) return;
    idat.joined.append(png, at + 8, length);
    for (std::size_t i = 0; i < length; ++i) idat.file_offset.push_back(at + 8 + i);
  });
  FixAdler(png, idat);
  ForEachChunk(png, [&](std::size_t at, uint32_t length) {
    PutBe32(png, at + 8 + length,
            static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(png.data() + at + 4), length + 4)));
  });
  return png;
}

void CompareWithLibspng(std::string_view bytes) {
  kv::Texture fast;
  if (bytes.size() < 8 || !kv::detail::DecodePngFast(bytes, fast)) return;
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());
  std::size_t size = 0;
  int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size);
  std::vector<unsigned char> pixels(rc == 0 ? size : 0);
  if (rc == 0) rc = spng_decode_image(ctx.get(), pixels.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  spng_time time{};
  if (rc == 0) rc = spng_get_time(ctx.get(), &time);  // reads on to IEND, as the decoder does
  if (rc == SPNG_ECHUNKAVAIL) rc = 0;
  if (rc != 0) {
    if (IsPixelFault(rc)) std::abort();
    return;  // an ancillary chunk libspng judges and the quick road only steps over
  }
  if (pixels.size() != fast.rgba.size() || std::memcmp(pixels.data(), fast.rgba.data(), pixels.size()) != 0) {
    std::abort();
  }
}

void Check(std::string_view bytes) {
  kv::Result<std::shared_ptr<kv::Texture>> decoded = kv::DecodeTexture(bytes, "fuzz");
  if (!decoded) {
    if (decoded.message().empty()) std::abort();
    kv::TextureOutcome outcome = kv::TextureForResponse(bytes, "fuzz", kv::Status());
    if (outcome.warning.empty() || outcome.texture->width != kv::kStandInSize) std::abort();
    return;
  }
  const std::shared_ptr<kv::Texture>& t = *decoded;
  if (t->width <= 0 || t->height <= 0 || static_cast<std::uint32_t>(t->width) > kv::kMaxTextureSide ||
      static_cast<std::uint32_t>(t->height) > kv::kMaxTextureSide ||
      static_cast<std::uint64_t>(t->width) * static_cast<std::uint64_t>(t->height) > kv::kMaxTexturePixels) {
    std::abort();
  }
  if (t->rgba.size() != static_cast<std::size_t>(t->width) * static_cast<std::size_t>(t->height) * 4)
    std::abort();
  if (t->name != "fuzz") std::abort();
  CompareWithLibspng(bytes);  // only for pictures that passed the decoder's size checks
  // Reads every pixel, so a buffer shorter than the texture claims shows up under ASan.
  unsigned sum = 0;
  for (std::uint8_t v : t->rgba) sum += v;
  volatile unsigned sink = sum;
  (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  Check(bytes);
  if (bytes.size() > 8 && bytes.substr(0, 4) == "\x89PNG") {
    const std::string fixed = PutRight(bytes);
    if (fixed != bytes) Check(fixed);
  }
  return 0;
}
