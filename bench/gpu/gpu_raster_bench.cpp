// Software rasteriser throughput: frames of 2,000 textured, Gouraud-shaded
// triangles in a 320 x 240 framebuffer at native resolution, fed through
// GP0 as a game's ordering table would; and a frame made like the demo's
// (a Gouraud backdrop over the screen, a lit mesh of 4-bit textured
// triangles, a 15-bit movie panel and a row of tiles) and one like its end
// card (tiles over the whole screen). 60 frames are one console second.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "../bench_realtime.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

constexpr int kTriangles = 2000;

uint32_t vtx(int x, int y) { return (static_cast<uint32_t>(y) & 0xFFFF) << 16 | (static_cast<uint32_t>(x) & 0xFFFF); }

struct Rng {
  uint32_t s = 0x12345678u;
  uint32_t next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
  }
  int range(int lo, int hi) { return lo + static_cast<int>(next() % static_cast<uint32_t>(hi - lo + 1)); }
};

// One frame's commands: a clear, then shaded textured triangles (0x34) over
// a CLUT page of the given depth, each 9 words as a linked-list node would
// carry them.
std::vector<uint32_t> build_frame(uint32_t depth, int triangles, int rmin, int rmax) {
  Rng rng;
  std::vector<uint32_t> w = {0x02000000, 0, vtx(320, 240)};
  const uint32_t page = 5 | depth << 7, clut = 480u << 6;
  for (int i = 0; i < triangles; ++i) {
    int cx = rng.range(0, 319), cy = rng.range(0, 239), r = rng.range(rmin, rmax);
    uint32_t cmd[9];
    for (int k = 0; k < 3; ++k) {
      int x = cx + rng.range(-r, r), y = cy + rng.range(-r, r);
      uint32_t colour = rng.next() & 0xFFFFFF;
      uint32_t texhi = k == 0 ? clut : (k == 1 ? page : 0);
      cmd[k * 3 + 0] = colour;
      cmd[k * 3 + 1] = vtx(x, y);
      cmd[k * 3 + 2] = texhi << 16 | static_cast<uint32_t>(rng.range(0, 255)) << 8 | static_cast<uint32_t>(rng.range(0, 255));
    }
    cmd[0] |= 0x34000000u;
    w.insert(w.end(), cmd, cmd + 9);
  }
  return w;
}

// The demo's kind of frame: a Gouraud backdrop quad (0x38) whose rows are
// each one colour, a mesh of lit 4-bit triangles (0x34) whose texels
// follow the pixels at about one to one, a raw 15-bit movie panel (0x65,
// 192 x 128) and a row of 16 x 16 tiles (0x78).
std::vector<uint32_t> build_demo_frame() {
  Rng rng;
  std::vector<uint32_t> w = {0x38081030, vtx(0, 0), 0x081030, vtx(320, 0), 0x401830, vtx(0, 240), 0x401830,
                             vtx(320, 240)};
  const uint32_t page = 5, clut = 480u << 6;
  for (int i = 0; i < 300; ++i) {
    const int x = 40 + (i % 20) * 12, y = 40 + (i / 20) * 10, u = rng.range(0, 200), v = rng.range(0, 200);
    const int xs[3] = {x, x + 14, x + rng.range(0, 6)}, ys[3] = {y, y + rng.range(0, 4), y + 12};
    const uint32_t texhi[3] = {clut, page, 0};
    const uint32_t grey = static_cast<uint32_t>(rng.range(60, 140));
    for (int k = 0; k < 3; ++k) {
      const uint32_t c = grey + static_cast<uint32_t>(rng.range(0, 24));
      w.push_back((k == 0 ? 0x34000000u : 0u) | c | c << 8 | c << 16);
      w.push_back(vtx(xs[k], ys[k]));
      w.push_back(texhi[k] << 16 | static_cast<uint32_t>(v + ys[k] - y) << 8 | static_cast<uint32_t>(u + xs[k] - x));
    }
  }
  for (uint32_t word : {0xE1000000u | 5u | 2u << 7, 0x65000000u, vtx(64, 16), 0u, vtx(192, 128)}) w.push_back(word);
  for (int c = 0; c < 20; ++c) w.insert(w.end(), {0x78102040u, vtx(16 * c, 224)});
  return w;
}

// The demo's end card: the screen in 16 x 16 tiles (0x78), then a row of
// eight 16 x 16 rectangles (0x60).
std::vector<uint32_t> build_tile_frame() {
  std::vector<uint32_t> w;
  for (int row = 0; row < 15; ++row)
    for (int c = 0; c < 20; ++c) w.insert(w.end(), {0x78401810u, vtx(16 * c, 16 * row)});
  for (int k = 0; k < 8; ++k) w.insert(w.end(), {0x6000C800u, vtx(24 + 36 * k, 24), vtx(16, 16)});
  return w;
}

void setup_gpu() {
  gr_set_backend(0);
  gpu_init();
  for (uint32_t v : {0xE3000000u, 0xE4000000u | (239u << 10) | 319u, 0xE5000000u}) gpu_write_gp0(v);
  uint16_t* vram = gpu_get_vram();
  for (int y = 0; y < 256; ++y)
    for (int x = 0; x < 128; ++x) vram[y * 1024 + 320 + x] = static_cast<uint16_t>((x * 7 + y * 3) * 0x0101);
  for (int i = 0; i < 256; ++i) vram[480 * 1024 + i] = static_cast<uint16_t>(i == 0 ? 0 : (i | (255 - i) << 7) & 0x7FFF);
}

void run_frames(benchmark::State& state, const std::vector<uint32_t>& frame) {
  setup_gpu();
  int64_t frames = 0;
  for (auto _ : state) {
    gpu_submit_gp0_node(0x80100000, static_cast<uint32_t>(frame.size()), frame.data());
    benchmark::DoNotOptimize(gpu_get_vram()[1000]);
    ++frames;
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
  tavbench::report_realtime(state, static_cast<double>(frames), tavbench::kNtscFps);
}

void BM_TexturedGouraudFrame(benchmark::State& state) { run_frames(state, build_frame(1, kTriangles, 6, 22)); }
BENCHMARK(BM_TexturedGouraudFrame)->Unit(benchmark::kMillisecond);

void BM_Textured4BitGouraudFrame(benchmark::State& state) { run_frames(state, build_frame(0, kTriangles, 6, 22)); }
BENCHMARK(BM_Textured4BitGouraudFrame)->Unit(benchmark::kMillisecond);

void BM_DemoLikeFrame(benchmark::State& state) { run_frames(state, build_demo_frame()); }
BENCHMARK(BM_DemoLikeFrame)->Unit(benchmark::kMillisecond);

void BM_TileFrame(benchmark::State& state) { run_frames(state, build_tile_frame()); }
BENCHMARK(BM_TileFrame)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
