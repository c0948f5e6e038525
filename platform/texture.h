// Textures: RGBA8 pixels shared by the picture lookup and the widgets, and the decoder that turns a
// downloaded PNG or JPEG into one.
//
//   kv::Result<std::shared_ptr<kv::Texture>> t = kv::DecodeTexture(response_bytes, url);
//   if (!t) ...  // t.message() says why; the bytes were not a PNG or JPEG this decoder accepts
//
//   kv::TexturePtr shown = kv::DecodeOrStandIn(response_bytes, url);  // main thread: logs a failure
//
// A texture GET (HttpRequest::decode_texture) does this inside the HTTP client, off the main thread,
// so a routine receives a finished texture, never the encoded bytes.
//
// The stand-in: whatever cannot be turned into a picture (a failed transfer, an HTTP error status, an
// empty body, an HTML page, a truncated, corrupt or oversized image) yields the same texture, an
// 8 x 8 opaque checkerboard of 1-pixel squares, magenta (255, 0, 255, 255) where x + y is even and
// black (0, 0, 0, 255) elsewhere, named after the address like a decoded picture. It is loud on
// purpose: a missing picture shows up on screen and in the warning log, never as an invisible gap.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"

namespace kv {

class StreamTexture;  // stream_texture.h

// Leaves new bytes uninitialised: a decoder writes every pixel anyway, and zeroing 16 MB first costs
// as much as a good part of the decode.
template <class T>
struct UninitialisedAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UninitialisedAllocator<U>;
  };
  UninitialisedAllocator() = default;
  template <class U>
  UninitialisedAllocator(const UninitialisedAllocator<U>&) noexcept {}  // NOLINT
  template <class U, class... A>
  void construct(U* p, A&&... args) {
    if constexpr (sizeof...(A) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
    }
  }
};
using PixelBuffer = std::vector<uint8_t, UninitialisedAllocator<uint8_t>>;

// Pixels, rows top to bottom, no padding: RGBA8 (4 bytes a pixel), or 24-bit RGB (3 bytes a pixel,
// what a screen capture makes). Decoded pictures are always RGBA8.
enum class PixelFormat { Rgba8, Rgb8 };
struct Texture {
  enum class Wrap { Repeat, Clamp };
  int width = 0;
  int height = 0;
  Wrap wrap = Wrap::Repeat;
  PixelFormat format = PixelFormat::Rgba8;
  PixelBuffer rgba;  // the pixels, in `format`
  std::string name;  // the address it came from, or the scene field that holds it
  // Set on a live picture (a camera, a video): its newest frame is what shows, and `rgba` is empty.
  std::shared_ptr<StreamTexture> stream;
};
using TexturePtr = std::shared_ptr<const Texture>;
inline int BytesPerPixel(PixelFormat format) {
  return format == PixelFormat::Rgb8 ? 3 : 4;
}

// Pictures beyond these are refused from their header, before any pixel memory is taken. 64 million
// pixels is 256 MB of RGBA8.
constexpr uint32_t kMaxTextureSide = 16384;
constexpr uint64_t kMaxTexturePixels = 64'000'000;

constexpr int kStandInSize = 8;

// Downloaded pictures (TextureForResponse) wider or taller than this are refused from their header,
// as the stand-in with a warning: many phones' GPUs take no larger texture, and the season's pictures
// are made well below it, so a larger one is a fault of the content (or a hostile server), better
// shown than silently resampled at the cost of decoding all of it.
constexpr uint32_t kMaxDownloadedPictureSide = 4096;

// The decoded pictures of texture GETs that are alive now share one budget in bytes (4 a pixel), set
// from the setting picture_budget_mb (SetSettings does it). A picture that would go past it is not
// decoded: it becomes the stand-in with a warning naming its address. A picture gives its bytes back
// when its last owner lets go. Thread-safe.
void SetDecodedPictureBudget(uint64_t bytes);
uint64_t DecodedPictureBudget();
uint64_t DecodedPictureBytes();  // in use now

// PNG (any colour type and bit depth; tRNS applied) or JPEG (baseline or progressive; grey, YCbCr,
// RGB, CMYK), told apart by their signatures, into RGBA8; an error naming the reason for anything
// else. Checksums are verified; a JPEG that its decoder would only warn about
// (cut off, damaged entropy data) is refused too. Thread-safe; logs nothing. The new texture has no
// other owner, so the caller may still set its wrap mode.
Result<std::shared_ptr<Texture>> DecodeTexture(std::string_view bytes, std::string name);

// A new copy of the stand-in described above, named `name`.
std::shared_ptr<Texture> StandInTexture(std::string name);

// What a texture GET delivers, and the warning to log when it is the stand-in (empty otherwise).
// `transfer` is the request's outcome (see TransferStatus in http.h): when the request failed or the
// server answered with an error status, its message names why and the body is not looked at. The
// picture is held to kMaxDownloadedPictureSide and the decoded-picture budget above ("Picture URL is past
// the decoded-picture budget (...); showing the stand-in"). Thread-safe; logs nothing, so a client
// thread can decode and leave the log line to the main thread.
struct TextureOutcome {
  std::shared_ptr<Texture> texture;  // never null
  std::string warning;
};
TextureOutcome TextureForResponse(std::string_view body, std::string name, const Status& transfer);

// The texture (RGBA8 or 24-bit RGB) as an 8-bit truecolour PNG, with alpha for RGBA8: each row Up- or
// Paeth-filtered, whichever is cheaper, and the rows deflated at this level. Thread-safe; logs nothing.
constexpr int kPngEncodeLevel = 1;
Result<std::string> EncodePng(const Texture& texture);

// Main thread: the decoded picture, or the stand-in after logging the reason as a warning:
// "Picture <name> could not be decoded (<reason>); showing the stand-in".
std::shared_ptr<Texture> DecodeOrStandIn(std::string_view bytes, std::string name);

}  // namespace kv
