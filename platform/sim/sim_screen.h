// The simulated screen and camera: until a renderer draws, the rendered frame is the camera's
// picture, stretched over the screen. The frame is drawn when something first reads it.
//
//   kv::sim::SimScreen screen(1080, 1920, kv::sim::SimScreen::SolidCamera(90, 110, 90, 255));
//   kv::SetFrameSource(&screen);
//   device.SetCamera(screen.camera());
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/rendering.h"
#include "platform/texture.h"

namespace kv::sim {

class SimScreen final : public FrameSource {
 public:
  // `camera` is an RGBA8 picture of any size; it is named "camera", as the live texture shows.
  SimScreen(int width, int height, std::shared_ptr<const Texture> camera);
  static std::shared_ptr<Texture> SolidCamera(uint8_t r, uint8_t g, uint8_t b, uint8_t a);

  int width() const override { return width_; }
  int height() const override { return height_; }
  void ReadPixels(int x, int y, int w, int h, Texture& into, int dest_x, int dest_y) override;

  const std::shared_ptr<const Texture>& camera() const { return camera_; }

 private:
  const std::vector<uint8_t>& Frame();  // RGB24, drawn on first use

  int width_;
  int height_;
  std::shared_ptr<const Texture> camera_;
  std::once_flag drawn_;
  std::vector<uint8_t> frame_;
};

}  // namespace kv::sim
