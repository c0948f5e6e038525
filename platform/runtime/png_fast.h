// The quick road through the PNGs a resource server nearly always sends: 8-bit RGB or RGBA, not
// interlaced, without a transparency key. The whole zlib stream is inflated in one call by
// libdeflate, straight into the texture's own buffer, and unfiltered there into RGBA8.
//
// It never refuses a file on its own: anything it does not take, or any fault it meets, makes it
// hand the file back, and the general decoder then decodes it or names the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/texture.h"

namespace kv::detail {

// Decodes `bytes` (a PNG whose header has already been judged, sizes included) into `texture`'s
// pixels, width and height. False when the file is not for this road or is faulty; the texture's
// pixels are then unspecified.
//
// What it checks is what the pixels depend on: every chunk's CRC up to IEND, one unbroken run of
// IDAT chunks, the zlib stream (Adler-32 included) inflating to exactly the rows the header
// promises, and each row's filter type. Ancillary chunks are not used, so beyond their CRC their
// contents are not judged.
bool DecodePngFast(std::string_view bytes, Texture& texture);

// Unfilters `height` PNG rows of `channels` (3 or 4) bytes a pixel, each led by its filter byte,
// into RGBA8 rows at `out` (opaque for 3 channels). False on an unknown filter type.
//
// `in` may lie in `out`'s own buffer: each row is read no later than its output overwrites it as
// long as every input row starts at or after its output row (4 channels), or at least `width`
// bytes after it (3 channels). The filtered rows placed to end where a buffer of
// max(4 * width * height, filtered size) bytes ends meet both.
bool UnfilterToRgba(const uint8_t* in, uint8_t* out, std::size_t width, std::size_t height, int channels);

// The same in plain C++, one byte at a time: the road on processors without SSE2, and the
// reference the vector road is tested against.
bool UnfilterToRgbaPortable(const uint8_t* in, uint8_t* out, std::size_t width, std::size_t height,
                            int channels);

}  // namespace kv::detail
