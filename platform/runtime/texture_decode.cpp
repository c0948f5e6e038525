#include <atomic>
#include <csetjmp>
#include <cstddef>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first
#include <cstring>
#include <functional>
#include <new>

#include <jpeglib.h>
#include <spng.h>

#include "platform/device.h"
#include "platform/runtime/png_fast.h"
#include "platform/settings.h"
#include "platform/texture.h"

namespace kv {
namespace {

constexpr unsigned char kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr unsigned char kJpegSignature[3] = {0xff, 0xd8, 0xff};

// Ancillary chunks (text, ICC profiles, ...) are not used; these only keep their buffers bounded.
constexpr std::size_t kMaxPngChunkBytes = std::size_t{8} << 20;
constexpr std::size_t kMaxPngChunkCache = std::size_t{32} << 20;
// Deflate cannot expand data by more than 1032:1, so a PNG whose pixels could not fit in its own bytes
// is refused before its claimed size is allocated.
constexpr uint64_t kMaxDeflateRatio = 1032;
// libjpeg's own working memory (progressive JPEGs keep every coefficient) beyond the RGBA8 output.
constexpr long kMaxJpegWorkBytes = 512L << 20;
// Each progressive scan walks the whole image again; real encoders use about a dozen.
constexpr int kMaxJpegScans = 256;

// Asked once the picture's size is known from its header, before any pixel memory is taken; an error
// refuses the picture with that reason.
using Admit = std::function<Status(uint32_t width, uint32_t height)>;

bool StartsWith(std::string_view bytes, const unsigned char* signature, std::size_t length) {
  return bytes.size() >= length && std::memcmp(bytes.data(), signature, length) == 0;
}

std::string SizeText(uint64_t width, uint64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

// The size check shared by both formats: success when the picture may be allocated.
Status CheckSize(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return Error("picture of " + SizeText(width, height) + " pixels");
  if (width > kMaxTextureSide || height > kMaxTextureSide || width * height > kMaxTexturePixels) {
    return Error("picture of " + SizeText(width, height) + " pixels exceeds the limit of " +
                 SizeText(kMaxTextureSide, kMaxTextureSide) + " and " + std::to_string(kMaxTexturePixels) +
                 " pixels");
  }
  return {};
}

// Allocates the pixel buffer; false when the device has no memory for it.
bool Allocate(Texture& texture, uint32_t width, uint32_t height) {
  try {
    texture.rgba.resize(std::size_t{width} * height * 4);
  } catch (const std::bad_alloc&) {
    return false;
  }
  texture.width = static_cast<int>(width);
  texture.height = static_cast<int>(height);
  return true;
}

// ---- PNG ----------------------------------------------------------------------------------------

int PngChannels(uint8_t color_type) {
  switch (color_type) {
    case SPNG_COLOR_TYPE_GRAYSCALE:
      return 1;
    case SPNG_COLOR_TYPE_TRUECOLOR:
      return 3;
    case SPNG_COLOR_TYPE_INDEXED:
      return 1;
    case SPNG_COLOR_TYPE_GRAYSCALE_ALPHA:
      return 2;
    default:
      return 4;
  }
}

Result<std::shared_ptr<Texture>> DecodePng(std::string_view bytes, std::string name, const Admit& admit) {
  std::unique_ptr<spng_ctx, decltype(&spng_ctx_free)> ctx(spng_ctx_new(0), &spng_ctx_free);
  if (!ctx) return Error("out of memory");
  spng_set_image_limits(ctx.get(), kMaxTextureSide, kMaxTextureSide);
  spng_set_chunk_limits(ctx.get(), kMaxPngChunkBytes, kMaxPngChunkCache);
  spng_set_png_buffer(ctx.get(), bytes.data(), bytes.size());

  spng_ihdr ihdr{};
  if (int rc = spng_get_ihdr(ctx.get(), &ihdr)) return Error(std::string("PNG: ") + spng_strerror(rc));
  if (Status size = CheckSize(ihdr.width, ihdr.height); !size) {
    return std::move(size).error().Prefix("PNG ");
  }
  if (admit) KV_TRY(admit(ihdr.width, ihdr.height));
  const uint64_t row_bytes = (uint64_t{ihdr.width} * PngChannels(ihdr.color_type) * ihdr.bit_depth + 7) / 8;
  const uint64_t filtered_bytes = ihdr.height * (row_bytes + 1);
  if (filtered_bytes > kMaxDeflateRatio * bytes.size() + 4096) {
    return Error("PNG of " + SizeText(ihdr.width, ihdr.height) + " pixels cannot fit in " +
                 std::to_string(bytes.size()) + " bytes");
  }
  // Nearly every picture takes the quick road; what it hands back (other layouts, faults) is decoded,
  // or its fault named, by libspng below.
  auto texture = std::make_shared<Texture>();
  if (detail::DecodePngFast(bytes, *texture)) {
    texture->name = std::move(name);
    return texture;
  }
  std::size_t size = 0;
  if (int rc = spng_decoded_image_size(ctx.get(), SPNG_FMT_RGBA8, &size)) {
    return Error(std::string("PNG: ") + spng_strerror(rc));
  }
  if (!Allocate(*texture, ihdr.width, ihdr.height) || texture->rgba.size() != size) {
    return Error("out of memory for a picture of " + SizeText(ihdr.width, ihdr.height) + " pixels");
  }
  // Straight into the texture's buffer; checksums (CRC and Adler-32) stay verified.
  int rc = spng_decode_image(ctx.get(), texture->rgba.data(), size, SPNG_FMT_RGBA8, SPNG_DECODE_TRNS);
  if (rc != 0) return Error(std::string("PNG: ") + spng_strerror(rc));
  // libspng stops reading once it has the last row; asking for a chunk that may follow the image
  // makes it read on to IEND, checking the last IDAT's CRC and that the file was not cut short.
  spng_time time{};
  rc = spng_get_time(ctx.get(), &time);
  if (rc != 0 && rc != SPNG_ECHUNKAVAIL) return Error(std::string("PNG: ") + spng_strerror(rc));
  texture->name = std::move(name);
  return texture;
}

// ---- JPEG ---------------------------------------------------------------------------------------

// libjpeg's default error manager calls exit(). This one jumps back to the setjmp of the phase that
// is running; the phases below keep only trivially destructible locals, so nothing is skipped.
struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void OnJpegError(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  (*cinfo->err->format_message)(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void OnJpegMessage(j_common_ptr cinfo, int level) {
  // Level -1 is damaged or cut-off data, which libjpeg would paper over with grey blocks.
  if (level < 0) OnJpegError(cinfo);
}

void OnJpegProgress(j_common_ptr cinfo) {
  if (cinfo->is_decompressor &&
      reinterpret_cast<j_decompress_ptr>(cinfo)->input_scan_number > kMaxJpegScans) {
    std::snprintf(reinterpret_cast<JpegErrors*>(cinfo->err)->message, JMSG_LENGTH_MAX,
                  "more than %d progressive scans", kMaxJpegScans);
    std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->jump, 1);
  }
}

struct JpegDecoder {
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  jpeg_progress_mgr progress{};
  bool created = false;

  JpegDecoder() = default;
  JpegDecoder(const JpegDecoder&) = delete;
  JpegDecoder& operator=(const JpegDecoder&) = delete;
  ~JpegDecoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

bool ReadJpegHeader(JpegDecoder& d, std::string_view bytes) {
  d.cinfo.err = jpeg_std_error(&d.errors.mgr);
  d.errors.mgr.error_exit = &OnJpegError;
  d.errors.mgr.emit_message = &OnJpegMessage;
  d.created = true;  // destroying a half-created decompressor is safe; leaking one is not
  if (setjmp(d.errors.jump)) return false;
  jpeg_create_decompress(&d.cinfo);
  d.cinfo.mem->max_memory_to_use = kMaxJpegWorkBytes;
  d.progress.progress_monitor = &OnJpegProgress;
  d.cinfo.progress = &d.progress;
  jpeg_mem_src(&d.cinfo, reinterpret_cast<const unsigned char*>(bytes.data()),
               static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&d.cinfo, TRUE);
  return true;
}

bool ReadJpegPixels(JpegDecoder& d, unsigned char* rgba) {
  if (setjmp(d.errors.jump)) return false;
  const bool cmyk = d.cinfo.jpeg_color_space == JCS_CMYK || d.cinfo.jpeg_color_space == JCS_YCCK;
  // CMYK has 4 bytes a pixel too, so it is read into the texture's rows and converted in place.
  d.cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&d.cinfo);
  const std::size_t stride = std::size_t{d.cinfo.output_width} * 4;
  while (d.cinfo.output_scanline < d.cinfo.output_height) {
    JSAMPROW row = rgba + d.cinfo.output_scanline * stride;
    jpeg_read_scanlines(&d.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&d.cinfo);
  if (cmyk) {
    // Adobe's writers store CMYK inverted; others store it plain.
    const bool inverted = d.cinfo.saw_Adobe_marker;
    const std::size_t total = stride * d.cinfo.output_height;
    for (std::size_t i = 0; i < total; i += 4) {
      unsigned c = rgba[i], m = rgba[i + 1], y = rgba[i + 2], k = rgba[i + 3];
      if (!inverted) c = 255 - c, m = 255 - m, y = 255 - y, k = 255 - k;
      rgba[i] = static_cast<unsigned char>(c * k / 255);
      rgba[i + 1] = static_cast<unsigned char>(m * k / 255);
      rgba[i + 2] = static_cast<unsigned char>(y * k / 255);
      rgba[i + 3] = 255;
    }
  }
  return true;
}

Result<std::shared_ptr<Texture>> DecodeJpeg(std::string_view bytes, std::string name, const Admit& admit) {
  JpegDecoder d;
  if (!ReadJpegHeader(d, bytes)) return Error(std::string("JPEG: ") + d.errors.message);
  if (Status size = CheckSize(d.cinfo.image_width, d.cinfo.image_height); !size) {
    return std::move(size).error().Prefix("JPEG ");
  }
  if (admit) KV_TRY(admit(d.cinfo.image_width, d.cinfo.image_height));
  auto texture = std::make_shared<Texture>();
  if (!Allocate(*texture, d.cinfo.image_width, d.cinfo.image_height)) {
    return Error("out of memory for a picture of " + SizeText(d.cinfo.image_width, d.cinfo.image_height) +
                 " pixels");
  }
  if (!ReadJpegPixels(d, texture->rgba.data())) return Error(std::string("JPEG: ") + d.errors.message);
  texture->name = std::move(name);
  return texture;
}

Result<std::shared_ptr<Texture>> Decode(std::string_view bytes, std::string name, const Admit& admit) {
  if (bytes.empty()) return Error("empty body");
  if (StartsWith(bytes, kPngSignature, sizeof kPngSignature)) return DecodePng(bytes, std::move(name), admit);
  if (StartsWith(bytes, kJpegSignature, sizeof kJpegSignature))
    return DecodeJpeg(bytes, std::move(name), admit);
  return Error("not a PNG or JPEG picture");
}

// ---- The decoded-picture budget ----------------------------------------------------------------

std::atomic<uint64_t> g_budget{uint64_t{kDefaultPictureBudgetMb} << 20};
std::atomic<uint64_t> g_in_use{0};

bool TakeBudget(uint64_t bytes) {
  uint64_t used = g_in_use.load();
  do {
    if (used + bytes > g_budget.load()) return false;
  } while (!g_in_use.compare_exchange_weak(used, used + bytes));
  return true;
}

void GiveBudget(uint64_t bytes) {
  g_in_use.fetch_sub(bytes);
}

// "16.0 MiB": one decimal, so that small pictures against a small budget still read sensibly.
std::string MiB(uint64_t bytes) {
  const uint64_t tenths = (bytes * 10 + (uint64_t{1} << 19)) >> 20;
  return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10) + " MiB";
}

}  // namespace

void SetDecodedPictureBudget(uint64_t bytes) {
  g_budget = bytes;
}
uint64_t DecodedPictureBudget() {
  return g_budget.load();
}
uint64_t DecodedPictureBytes() {
  return g_in_use.load();
}

Result<std::shared_ptr<Texture>> DecodeTexture(std::string_view bytes, std::string name) {
  return Decode(bytes, std::move(name), nullptr);
}

std::shared_ptr<Texture> StandInTexture(std::string name) {
  auto texture = std::make_shared<Texture>();
  texture->width = kStandInSize;
  texture->height = kStandInSize;
  texture->rgba.resize(kStandInSize * kStandInSize * 4);
  for (int y = 0; y < kStandInSize; ++y) {
    for (int x = 0; x < kStandInSize; ++x) {
      uint8_t* p = &texture->rgba[(y * kStandInSize + x) * 4];
      const bool magenta = (x + y) % 2 == 0;
      p[0] = magenta ? 255 : 0;
      p[1] = 0;
      p[2] = magenta ? 255 : 0;
      p[3] = 255;
    }
  }
  texture->name = std::move(name);
  return texture;
}

TextureOutcome TextureForResponse(std::string_view body, std::string name, const Status& transfer) {
  TextureOutcome out;
  if (!transfer) {
    const std::string& failure = transfer.message();
    out.warning = "Picture " + name + " could not be downloaded (" +
                  (failure.empty() ? std::string("transfer failed") : failure) + "); showing the stand-in";
    out.texture = StandInTexture(std::move(name));
    return out;
  }
  uint64_t taken = 0;
  std::string over_budget;
  auto admit = [&](uint32_t width, uint32_t height) -> Status {
    if (width > kMaxDownloadedPictureSide || height > kMaxDownloadedPictureSide) {
      return Error("picture of " + SizeText(width, height) + " pixels is larger than " +
                   SizeText(kMaxDownloadedPictureSide, kMaxDownloadedPictureSide) +
                   ", the limit for a downloaded picture");
    }
    const uint64_t bytes = uint64_t{width} * height * 4;
    if (!TakeBudget(bytes)) {
      over_budget = SizeText(width, height) + " pixels need " + MiB(bytes) + ", " +
                    MiB(DecodedPictureBytes()) + " of " + MiB(DecodedPictureBudget()) + " in use";
      return Error(over_budget);
    }
    taken = bytes;
    return {};
  };
  Result<std::shared_ptr<Texture>> decoded = Decode(body, name, admit);
  if (decoded) {
    // The picture's last owner gives its bytes back.
    auto* kept = new Texture(std::move(**decoded));
    out.texture = std::shared_ptr<Texture>(kept, [taken](Texture* t) {
      delete t;
      GiveBudget(taken);
    });
    return out;
  }
  if (taken > 0) GiveBudget(taken);
  if (!over_budget.empty()) {
    out.warning =
        "Picture " + name + " is past the decoded-picture budget (" + over_budget + "); showing the stand-in";
  } else {
    out.warning =
        "Picture " + name + " could not be decoded (" + decoded.message() + "); showing the stand-in";
  }
  out.texture = StandInTexture(std::move(name));
  return out;
}

std::shared_ptr<Texture> DecodeOrStandIn(std::string_view bytes, std::string name) {
  TextureOutcome out = TextureForResponse(bytes, std::move(name), Status());
  if (!out.warning.empty()) LogWarning(out.warning);
  return std::move(out.texture);
}

}  // namespace kv
