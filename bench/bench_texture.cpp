// Decoding a downloaded 2048 x 2048 PNG into an RGBA8 texture, against stb_image on the same bytes
// (both to RGBA8). decode_ratio = our time / stb_image's time; at most 1.0 is the target.
#include <chrono>

#include <benchmark/benchmark.h>
#include <spng.h>
#include <stb_image.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_support.h"
#include "bench/summary.h"
#include "platform/texture.h"

namespace {

constexpr int kSide = 2048;

// A photo-like RGB picture: gradients, a soft pattern and noise.
std::vector<uint8_t> Pixels2048() {
  std::vector<uint8_t> px(static_cast<size_t>(kSide) * kSide * 3);
  uint32_t state = 12345;
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      state = state * 1664525u + 1013904223u;
      const int noise = static_cast<int>((state >> 24) % 9) - 4;
      const int wave = ((x / 37 + y / 53) % 2) * 24;
      const int base[3] = {x * 255 / kSide, y * 255 / kSide, (x + y) * 200 / (2 * kSide) + wave};
      for (int c = 0; c < 3; ++c) {
        const int v = base[c] + noise;
        px[(static_cast<size_t>(y) * kSide + x) * 3 + c] = static_cast<uint8_t>(v < 0     ? 0
                                                                                : v > 255 ? 255
                                                                                          : v);
      }
    }
  }
  return px;
}

// The benchmark's picture, encoded once.
const std::string& Png2048() {
  static const std::string png = kv::bench::EncodeRgbPng(Pixels2048(), kSide, kSide);
  return png;
}

void BM_DecodeTexturePng2048(benchmark::State& state) {
  const std::string& png = Png2048();
  for (auto _ : state) {
    auto texture = kv::DecodeTexture(png, "bench");
    if (!texture) state.SkipWithError(texture.message().c_str());
    benchmark::DoNotOptimize(texture);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_DecodeTexturePng2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void BM_StbiLoadPng2048(benchmark::State& state) {
  const std::string& png = Png2048();
  for (auto _ : state) {
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                  static_cast<int>(png.size()), &w, &h, &n, 4);
    if (pixels == nullptr) state.SkipWithError(stbi_failure_reason());
    benchmark::DoNotOptimize(pixels);
    stbi_image_free(pixels);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide * 4);
}
BENCHMARK(BM_StbiLoadPng2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The figure: both decoders take turns on the same bytes inside one loop, so that each meets the
// same allocator and cache state; the ratio of their summed times.
void BM_DecodeRatioPng2048(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::string& png = Png2048();
  Clock::duration ours{}, stb{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto decoded = kv::DecodeTexture(png, "bench");
    if (!decoded) state.SkipWithError(decoded.message().c_str());
    std::shared_ptr<kv::Texture> texture = decoded ? std::move(decoded).value() : nullptr;
    benchmark::DoNotOptimize(texture);
    const auto t1 = Clock::now();
    int w = 0, h = 0, n = 0;
    unsigned char* pixels = stbi_load_from_memory(reinterpret_cast<const unsigned char*>(png.data()),
                                                  static_cast<int>(png.size()), &w, &h, &n, 4);
    benchmark::DoNotOptimize(pixels);
    const auto t2 = Clock::now();
    // Both pictures are freed only now, so that neither decoder gets the memory the other just gave
    // back (that alone moves the ratio by a tenth).
    stbi_image_free(pixels);
    texture.reset();
    ours += t1 - t0;
    stb += t2 - t1;
  }
  state.counters["ratio"] =
      std::chrono::duration<double>(ours).count() / std::chrono::duration<double>(stb).count();
}
BENCHMARK(BM_DecodeRatioPng2048)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(12);

const bool kFigures = kv::bench::AddFigure("decode_ratio", [](const kv::bench::Results& r) {
  return kv::bench::TimeNs(r, "BM_DecodeRatioPng2048/iterations:12/real_time#ratio");
});

}  // namespace
