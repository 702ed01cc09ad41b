// The OpenGL renderer on llvmpipe (a private X server, a hidden 640 x 480
// window), at 1x:
//
//   BM_GlFrame: one frame of drawing (the shared GPU scenes in turn: clears,
//     triangles, textures, blending, lines, rectangles, copies) presented
//     into the window and swapped; frames_per_s is frames per host second
//     (goal: 60 or more).
//   BM_GlVramUpload: the whole 1 MiB of VRAM from the CPU copy into the GPU
//     surfaces (colour, mask stencil, words), waited for (goal: under 5 ms).
//   BM_GlVramReadback: the whole VRAM drawn on the GPU read back into the
//     CPU copy (pack and read, goal: under 5 ms).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>

#include "../../tests/support/gpu_scenes.h"
#include "../../tests/support/xvfb.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

std::unique_ptr<Xvfb> s_x;
SDL_Window* s_win = nullptr;
GpuHostHooks s_hooks{};

void prepare_gl() {
  gpu_set_host_hooks(&s_hooks);
  gr_set_backend(1);
  gpu_init();
  gl_renderer_restage_vram_after_savestate();
}

bool start(benchmark::State& state) {
  if (gl_renderer_ready()) return true;
  s_x = std::make_unique<Xvfb>();
  if (!s_x->ok()) {
    state.SkipWithError("Xvfb did not start");
    return false;
  }
  setenv("DISPLAY", s_x->display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    state.SkipWithError(SDL_GetError());
    return false;
  }
  configure_core_gl_context_attributes();
  s_win = SDL_CreateWindow("gl bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  s_hooks.gl_backend_get = gl_backend_get;
  gpu_set_host_hooks(&s_hooks);
  gr_set_backend(1);
  gr_set_scale(1);
  gpu_init();
  if (!s_win || !gl_renderer_init_context(s_win)) {
    state.SkipWithError("no OpenGL context");
    return false;
  }
  SDL_GL_SetSwapInterval(0);
  gpu_scenes::g_prepare = prepare_gl;
  return true;
}

void BM_GlFrame(benchmark::State& state) {
  if (!start(state)) return;
  int i = 0;
  for (auto _ : state) {
    gpu_scenes::kScenes[i++ % gpu_scenes::kSceneCount].draw();
    gl_renderer_present_vram(0, 0, gpu_scenes::kW, gpu_scenes::kH, 0, 0, 640, 480, 0);
    gl_renderer_swap();
  }
  state.counters["frames_per_s"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                      benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GlFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_GlVramUpload(benchmark::State& state) {
  if (!start(state)) return;
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  uint16_t px = 0;
  for (auto _ : state) {
    gl_renderer_restage_vram_after_savestate();
    gl_renderer_fbo_peek(0, 0, 1, 1, &px);  // waits for the upload
  }
  benchmark::DoNotOptimize(px);
}
BENCHMARK(BM_GlVramUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GlVramReadback(benchmark::State& state) {
  if (!start(state)) return;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    gr_fill_rect(0, 0, 1024, 512, static_cast<uint32_t>(0x1234 + i++));
    uint16_t px = 0;
    gl_renderer_fbo_peek(1023, 511, 1, 1, &px);  // the fill done, packed
    gr_fill_rect(0, 0, 1024, 512, static_cast<uint32_t>(0x4321 + i));
    state.ResumeTiming();
    gl_renderer_sync_cpu();
  }
}
BENCHMARK(BM_GlVramReadback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
