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
//   BM_GlRenderThreadShare: at 2x, the same frames (the shared scenes, a
//     present and a swap) with the render thread off and on, alternately in
//     one run; emu_ms_direct and emu_ms_thread are the emulation thread's
//     CPU time per frame, emu_share_ratio their ratio (goal: 0.667 or less,
//     a drop of at least a third).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <time.h>

#include <cstdlib>
#include <memory>

#include "../../tests/support/gpu_scenes.h"
#include "../../tests/support/xvfb.h"
#include "gl/gl_render_thread.h"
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

double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

void keep_gpu_state() {}

// One frame as the host runs it: the scene's GP0 work, the present, the
// swap and the frame boundary.
void frame(int i) {
  gpu_scenes::kScenes[i % gpu_scenes::kSceneCount].draw();
  gl_renderer_present_vram(0, 0, gpu_scenes::kW, gpu_scenes::kH, 0, 0, 640, 480, 0);
  gl_renderer_swap();
  gl_renderer_render_thread_frame_boundary();
}

void BM_GlRenderThreadShare(benchmark::State& state) {
  if (!start(state)) return;
  gl_renderer_shutdown();
  gpu_set_host_hooks(&s_hooks);
  gr_set_backend(1);
  gr_set_scale(2);
  gpu_init();
  if (!gl_renderer_init_context(s_win) || gl_renderer_scale() != 2) {
    state.SkipWithError("no OpenGL context at 2x");
    return;
  }
  SDL_GL_SetSwapInterval(0);
  gpu_scenes::g_prepare = keep_gpu_state;
  constexpr int kFrames = 40;
  double direct_ms = 0, thread_ms = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    double t0 = thread_cpu_ms();
    for (int i = 0; i < kFrames; ++i) frame(i);
    gl_renderer_sync_cpu();
    direct_ms += thread_cpu_ms() - t0;
    if (!gl_renderer_render_thread_start(2)) {
      state.SkipWithError("the render thread did not start");
      return;
    }
    gl_renderer_render_thread_frame_boundary();
    t0 = thread_cpu_ms();
    for (int i = 0; i < kFrames; ++i) frame(i);
    gl_renderer_sync_cpu();  // waits for the last frame: the same work done
    thread_ms += thread_cpu_ms() - t0;
    gl_renderer_render_thread_stop();
    frames += kFrames;
  }
  state.counters["emu_ms_direct"] = direct_ms / static_cast<double>(frames);
  state.counters["emu_ms_thread"] = thread_ms / static_cast<double>(frames);
  state.counters["emu_share_ratio"] = direct_ms > 0 ? thread_ms / direct_ms : 0;
  gl_renderer_shutdown();
  gr_set_scale(1);
  gpu_scenes::g_prepare = prepare_gl;
}
BENCHMARK(BM_GlRenderThreadShare)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
