// The PNG writer on the pictures it writes most: a 320 x 240 screenshot of
// a dithered gradient (the console's commonest look), the same at four
// times the resolution, a 256 x 256 texture dump of a 4-bit texture, and a
// screenshot of noise, which nothing shrinks. Each row reports the file's
// bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "base/png_writer.h"

namespace {

// 15-bit colour through the console's 4 x 4 dither matrix.
std::vector<uint8_t> dithered(int w, int h) {
  static const int kDither[4][4] = {{-4, 0, -3, 1}, {2, -2, 3, -1}, {-3, 1, -4, 0}, {3, -1, 2, -2}};
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int c[3] = {x * 255 / (w - 1), y * 255 / (h - 1), (x + y) * 255 / (w + h - 2)};
      for (int k = 0; k < 3; ++k) {
        int v = c[k] + kDither[y & 3][x & 3];
        v = (v < 0 ? 0 : v > 255 ? 255 : v) & 0xF8;
        px[(static_cast<size_t>(y) * w + x) * 3 + k] = static_cast<uint8_t>(v | v >> 5);
      }
    }
  return px;
}

// A 4-bit texture: a 16 x 16 tile of palette indices, shifted a row at a time.
std::vector<uint8_t> clut_texture() {
  std::mt19937 rng(5);
  uint8_t clut[16][4], tile[16][16];
  for (auto& c : clut)
    for (auto& b : c) b = static_cast<uint8_t>(rng());
  for (auto& r : tile)
    for (auto& b : r) b = static_cast<uint8_t>(rng() & 15);
  std::vector<uint8_t> px(256 * 256 * 4);
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 256; ++x)
      for (int k = 0; k < 4; ++k) px[(static_cast<size_t>(y) * 256 + x) * 4 + k] = clut[tile[(y + x / 16) & 15][x & 15]][k];
  return px;
}

std::vector<uint8_t> noise(int w, int h) {
  std::mt19937 rng(3);
  std::vector<uint8_t> px(static_cast<size_t>(w) * h * 3);
  for (auto& b : px) b = static_cast<uint8_t>(rng());
  return px;
}

void encode(benchmark::State& state, const std::vector<uint8_t>& px, int w, int h, int channels) {
  size_t bytes = 0;
  for (auto _ : state) {
    const std::vector<uint8_t> png = png_encode_channels(px.data(), w, h, channels);
    bytes = png.size();
    benchmark::DoNotOptimize(png.data());
  }
  if (bytes == 0) state.SkipWithError("not encoded");
  state.counters["bytes"] = static_cast<double>(bytes);
  state.counters["raw_bytes"] = static_cast<double>(px.size());
}

void BM_PngScreenshot320x240(benchmark::State& state) { encode(state, dithered(320, 240), 320, 240, 3); }
BENCHMARK(BM_PngScreenshot320x240)->Unit(benchmark::kMicrosecond);

void BM_PngScreenshot1280x960(benchmark::State& state) { encode(state, dithered(1280, 960), 1280, 960, 3); }
BENCHMARK(BM_PngScreenshot1280x960)->Unit(benchmark::kMillisecond);

void BM_PngTextureDump256(benchmark::State& state) { encode(state, clut_texture(), 256, 256, 4); }
BENCHMARK(BM_PngTextureDump256)->Unit(benchmark::kMicrosecond);

void BM_PngNoise320x240(benchmark::State& state) { encode(state, noise(320, 240), 320, 240, 3); }
BENCHMARK(BM_PngNoise320x240)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
