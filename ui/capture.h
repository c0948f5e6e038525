// The screen capture of the camera scenes: once the frame has been rendered, a new 24-bit RGB texture
// of the screen's size with the rendered frame's pixels.
//
//   kv::Routine TakeSnapshot() {
//     co_await kv::EndOfFrame();            // the frame is complete
//     texture = kv::ui::CaptureScreen();
//     ...
//   }
#pragma once

#include "platform/texture.h"

namespace kv::ui {

inline constexpr const char* kCaptureName = "capture";

// Reads the whole rendered frame; call it after the frame has been rendered.
TexturePtr CaptureScreen();

}  // namespace kv::ui
