// The Vulkan renderer on lavapipe against the OpenGL renderer on llvmpipe
// (a private X server, hidden 640 x 480 windows), at 1x:
//
//   BM_VkVsGlFrame: frames of the shared GPU scenes drawn and presented,
//     alternately through Vulkan and through OpenGL in one run;
//     frames_per_s_vk and frames_per_s_gl are frames per host second,
//     vk_over_gl their ratio (goal: 1.0 or more).
//   BM_VkVramUpload: the whole 1 MiB of the CPU copy into the device's
//     colour image and raw mirror, waited for (goal: under 5 ms).
//   BM_VkVramReadback: the whole device copy read back and packed into
//     16-bit words (goal: under 5 ms).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <vector>

#include "../../tests/support/gpu_scenes.h"
#include "../../tests/support/xvfb.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "vulkan/vk_renderer.h"

namespace {

std::unique_ptr<Xvfb> s_x;
SDL_Window* s_vk_win = nullptr;
SDL_Window* s_gl_win = nullptr;
GpuHostHooks s_hooks{};
bool s_gl = false;

void prepare_vk() {
  gpu_set_host_hooks(&s_hooks);
  gr_set_backend(2);
  gpu_init();
}

void prepare_gl() {
  gpu_set_host_hooks(&s_hooks);
  gr_set_backend(1);
  gpu_init();
  gl_renderer_restage_vram_after_savestate();
}

bool start(benchmark::State& state) {
  if (vk_renderer_ready()) return true;
  s_x = std::make_unique<Xvfb>();
  if (!s_x->ok()) return state.SkipWithError("Xvfb did not start"), false;
  setenv("DISPLAY", s_x->display().c_str(), 1);
  setenv("SDL_VIDEODRIVER", "x11", 1);
  setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
  if (SDL_Init(SDL_INIT_VIDEO) != 0) return state.SkipWithError(SDL_GetError()), false;
  s_vk_win = SDL_CreateWindow("vk bench", 0, 0, 640, 480, SDL_WINDOW_VULKAN | SDL_WINDOW_HIDDEN);
  s_hooks.vk_backend_get = vk_backend_get;
  s_hooks.gl_backend_get = gl_backend_get;
  vk_renderer_set_present_mode(0);
  prepare_vk();
  gr_set_scale(1);
  if (!s_vk_win || !vk_renderer_init_context(s_vk_win)) return state.SkipWithError("no Vulkan device"), false;
  configure_core_gl_context_attributes();
  s_gl_win = SDL_CreateWindow("gl bench", 0, 0, 640, 480, SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN);
  gr_set_backend(1);
  gr_set_scale(1);
  gpu_init();
  s_gl = s_gl_win && gl_renderer_init_context(s_gl_win);
  if (s_gl) SDL_GL_SetSwapInterval(0);
  prepare_vk();
  return true;
}

void BM_VkVsGlFrame(benchmark::State& state) {
  if (!start(state)) return;
  if (!s_gl) return state.SkipWithError("no OpenGL context to compare with");
  constexpr int kFrames = 30;
  double vk_s = 0, gl_s = 0;
  int64_t frames = 0;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    gpu_scenes::g_prepare = prepare_vk;
    auto t0 = clock::now();
    for (int i = 0; i < kFrames; ++i) {
      gpu_scenes::kScenes[i % gpu_scenes::kSceneCount].draw();
      vk_renderer_present_vram(0, 0, gpu_scenes::kW, gpu_scenes::kH, 0, 1);
    }
    vk_renderer_sync_cpu();
    vk_s += std::chrono::duration<double>(clock::now() - t0).count();
    gpu_scenes::g_prepare = prepare_gl;
    t0 = clock::now();
    for (int i = 0; i < kFrames; ++i) {
      gpu_scenes::kScenes[i % gpu_scenes::kSceneCount].draw();
      gl_renderer_present_vram(0, 0, gpu_scenes::kW, gpu_scenes::kH, 0, 0, 640, 480, 0);
      gl_renderer_swap();
    }
    gl_renderer_sync_cpu();
    gl_s += std::chrono::duration<double>(clock::now() - t0).count();
    frames += kFrames;
  }
  state.counters["frames_per_s_vk"] = vk_s > 0 ? static_cast<double>(frames) / vk_s : 0;
  state.counters["frames_per_s_gl"] = gl_s > 0 ? static_cast<double>(frames) / gl_s : 0;
  state.counters["vk_over_gl"] = vk_s > 0 ? gl_s / vk_s : 0;
  gpu_scenes::g_prepare = prepare_vk;
  prepare_vk();
}
BENCHMARK(BM_VkVsGlFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

void BM_VkVramUpload(benchmark::State& state) {
  if (!start(state)) return;
  prepare_vk();
  uint16_t* vram = gpu_get_vram();
  for (int i = 0; i < 1024 * 512; ++i) vram[i] = static_cast<uint16_t>(i * 2654435761u >> 16);
  for (auto _ : state) {
    vk_renderer_restage_vram_after_savestate();
    vk_renderer_sync_cpu();  // waits for the upload
  }
}
BENCHMARK(BM_VkVramUpload)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VkVramReadback(benchmark::State& state) {
  if (!start(state)) return;
  prepare_vk();
  std::vector<uint16_t> out(1024 * 512);
  for (auto _ : state) benchmark::DoNotOptimize(vk_renderer_read_gpu_vram(out.data()));
}
BENCHMARK(BM_VkVramReadback)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
