// The Vulkan renderer on lavapipe against the OpenGL renderer on llvmpipe
// (a private X server, hidden 640 x 480 windows), at 1x:
//
//   BM_VkVsGlFrame: frames of the shared GPU scenes drawn and presented,
//     alternately through Vulkan and through OpenGL in one run;
//     frames_per_s_vk and frames_per_s_gl are frames per host second,
//     vk_over_gl their ratio (goal: 1.0 or more).
//   BM_VkFrameAt2xAgainst1x: the same frames of the shared scenes drawn
//     and presented through Vulkan at 1x and, after a restart, at 2x (the
//     triangles walked on the finer grid), in one run; ms_per_frame_1x,
//     ms_per_frame_2x and x2_over_x1 their ratio (goal: 2.0 or less).
//   BM_VkDemoAt2xAgainst1x: the demo run by the program with --renderer
//     vulkan for 300 frames at 1x and at internal resolution 2x, one after
//     the other in one run: cpu_ms_per_frame_1x, cpu_ms_per_frame_2x (host
//     CPU time of each run, lavapipe's threads included) and x2_over_x1
//     their ratio (goal: 2.0 or less).
//   BM_VkDemoAt4xAgainst1x: the same at 4x: cpu_ms_per_frame_1x,
//     cpu_ms_per_frame_4x and x4_over_x1 (goal: 3.0 or less; the picture
//     has 16 times the pixels).
//   BM_VkVramUpload: the whole 1 MiB of the CPU copy into the device's
//     colour image and raw mirror, waited for (goal: under 5 ms).
//   BM_VkVramReadback: the whole device copy read back and packed into
//     16-bit words (goal: under 5 ms).
//   BM_VkDemoAgainstOpenGl: the demo run by the program for 300 frames
//     with --renderer opengl and with --renderer vulkan, one after the
//     other in one run (hidden windows). The frame loop is paced at the
//     console's rate, so what the renderers cost shows in the host CPU
//     time of each run (the software drivers draw on the CPU):
//     frames_per_s_vk and frames_per_s_gl are frames per CPU second,
//     vk_over_gl their ratio (goal: 1.0 or more).
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "../../tests/support/game_toml_lines.h"
#include "../../tests/support/gpu_scenes.h"
#include "../../tests/support/xvfb.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "platform/process.h"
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

// Restarts the Vulkan renderer on its window at scale (1 started).
bool restart_vk(int scale) {
  vk_renderer_shutdown();
  prepare_vk();
  gr_set_scale(scale);
  const bool ok = vk_renderer_init_context(s_vk_win) != 0;
  prepare_vk();
  return ok && gr_scale() == scale;
}

void BM_VkFrameAt2xAgainst1x(benchmark::State& state) {
  if (!start(state)) return;
  constexpr int kFrames = 30;
  double s1 = 0, s2 = 0;
  int64_t frames = 0;
  using clock = std::chrono::steady_clock;
  // A frame goes on from the last one as a game's does: the GPU is powered
  // on once per restart, not before every scene.
  gpu_scenes::g_prepare = [] {};
  auto frames_at = [&](int scale, double* seconds) {
    if (!restart_vk(scale)) return false;
    const auto t0 = clock::now();
    for (int i = 0; i < kFrames; ++i) {
      gpu_scenes::kScenes[i % gpu_scenes::kSceneCount].draw();
      vk_renderer_present_vram(0, 0, gpu_scenes::kW, gpu_scenes::kH, 0, 1);
    }
    vk_renderer_sync_cpu();
    *seconds += std::chrono::duration<double>(clock::now() - t0).count();
    return true;
  };
  for (auto _ : state) {
    if (!frames_at(1, &s1) || !frames_at(2, &s2)) return state.SkipWithError("the renderer did not restart");
    frames += kFrames;
  }
  state.counters["ms_per_frame_1x"] = frames ? 1000.0 * s1 / static_cast<double>(frames) : 0;
  state.counters["ms_per_frame_2x"] = frames ? 1000.0 * s2 / static_cast<double>(frames) : 0;
  state.counters["x2_over_x1"] = s1 > 0 ? s2 / s1 : 0;
  gpu_scenes::g_prepare = prepare_vk;
  restart_vk(1);
}
BENCHMARK(BM_VkFrameAt2xAgainst1x)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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

// One demo run of the program: its CPU seconds, or a negative value when it
// did not end cleanly. scale above 1 runs it at that internal resolution
// (the game file beside the program with the [video] line added).
double demo_cpu_s(benchmark::State& state, const char* renderer, int frames, int scale = 1) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / (std::string("tav_vk_bench_") + renderer + std::to_string(scale));
  std::error_code ec;
  fs::remove_all(dir, ec);
  fs::create_directories(dir, ec);
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  PlatSpawnOptions options;
  const std::string cwd = dir.string();
  options.working_dir = cwd.c_str();
  PlatProcessResult r;
  std::string error;
  std::vector<std::string> argv = {TAVRUN_PROGRAM, "--no-launcher", "--renderer", renderer, "--disc", TAVRUN_DEMO_CUE,
                                   "--memcard-dir", (dir / "cards").string()};
  if (scale > 1) {
    const fs::path game = fs::path(TAVRUN_PROGRAM).parent_path() / "game.toml";
    std::ifstream in(game);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::ofstream(dir / "game.toml") << game_toml_with(text, "[video]\ninternal_resolution = \"" +
                                                                std::to_string(scale) + "x\"\n");
    argv.push_back("--game");
    argv.push_back((dir / "game.toml").string());
  }
  const uint64_t cpu0 = plat_process_children_cpu_ns();
  const bool ran = plat_process_run(argv, &options, 300000, &r, &error) != 0;
  const double cpu_s = static_cast<double>(plat_process_children_cpu_ns() - cpu0) / 1e9;
  fs::remove_all(dir, ec);
  const std::string active = "internal scale " + std::to_string(scale) + "x";
  if (!ran || r.timed_out || r.exit_code != 0 || (std::string(renderer) == "vulkan" && r.out.find(active) == std::string::npos)) {
    state.SkipWithError((std::string(renderer) + " run did not end cleanly: " + error + r.out.substr(0, 300) + r.err.substr(0, 300)).c_str());
    return -1;
  }
  return cpu_s;
}

void BM_VkDemoAgainstOpenGl(benchmark::State& state) {
  if (!start(state)) return;
  if (!std::filesystem::exists(TAVRUN_DEMO_CUE)) return state.SkipWithError("the demo disc is not built");
  constexpr int kFrames = 300;
  double vk_s = 0, gl_s = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const double gl = demo_cpu_s(state, "opengl", kFrames);
    if (gl < 0) return;
    const double vk = demo_cpu_s(state, "vulkan", kFrames);
    if (vk < 0) return;
    gl_s += gl, vk_s += vk;
    frames += kFrames;
  }
  state.counters["frames_per_s_vk"] = vk_s > 0 ? static_cast<double>(frames) / vk_s : 0;
  state.counters["frames_per_s_gl"] = gl_s > 0 ? static_cast<double>(frames) / gl_s : 0;
  state.counters["vk_over_gl"] = vk_s > 0 ? gl_s / vk_s : 0;
}
BENCHMARK(BM_VkDemoAgainstOpenGl)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

// The demo's CPU time per frame at 1x and at scale, runs alternated in one
// benchmark run.
void demo_scale_against_1x(benchmark::State& state, int scale) {
  if (!start(state)) return;  // the private X server the runs' windows open on
  if (!std::filesystem::exists(TAVRUN_DEMO_CUE)) return state.SkipWithError("the demo disc is not built");
  constexpr int kFrames = 300;
  double s1 = 0, sk = 0;
  int64_t frames = 0;
  for (auto _ : state) {
    const double one = demo_cpu_s(state, "vulkan", kFrames, 1);
    if (one < 0) return;
    const double k = demo_cpu_s(state, "vulkan", kFrames, scale);
    if (k < 0) return;
    s1 += one, sk += k;
    frames += kFrames;
  }
  const std::string x = std::to_string(scale) + "x";
  state.counters["cpu_ms_per_frame_1x"] = frames ? 1000.0 * s1 / static_cast<double>(frames) : 0;
  state.counters["cpu_ms_per_frame_" + x] = frames ? 1000.0 * sk / static_cast<double>(frames) : 0;
  state.counters["x" + std::to_string(scale) + "_over_x1"] = s1 > 0 ? sk / s1 : 0;
}

void BM_VkDemoAt2xAgainst1x(benchmark::State& state) { demo_scale_against_1x(state, 2); }
BENCHMARK(BM_VkDemoAt2xAgainst1x)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

void BM_VkDemoAt4xAgainst1x(benchmark::State& state) { demo_scale_against_1x(state, 4); }
BENCHMARK(BM_VkDemoAt4xAgainst1x)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
