// A launcher frame (dashboard, footer, modals) with the built-in browser
// open on a folder of 5,000 files against the same frame without it, in
// two forms. The browser reads the folder on every frame (nothing of a
// listing outlives its frame) and sorts into place only the rows in view.
//  - BM_FrameWithTheBrowserOn5000Files: a headless Dear ImGui context, the
//    interface's own work only; "ratio" is the frame time with the browser
//    over the time without it.
//  - BM_RenderedFrameWithTheBrowserOn5000Files: the frame as a player gets
//    it, drawn through OpenGL into a window of a private Xvfb (llvmpipe) and
//    presented; "rendered_ratio" is the CPU time of the process (the GL
//    driver's threads included) with the browser over without it,
//    "rendered_wall_ratio" the same in wall time.
// Each iteration draws eight frames without the browser, then opens it and
// draws eight with it, both in the same run. The two frames after each
// change are not counted: a popup is laid out hidden on the frame it
// appears in, and that frame would count the listing without drawing it.
// The goal is at most 2. "read_us" is a bare readdir of the same folder,
// the part no drawing can save.
#include <SDL2/SDL.h>
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <imgui.h>
#include <imgui_impl_opengl3.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "../../tests/support/xvfb.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_gl_render.h"
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace fs = std::filesystem;

namespace {

constexpr int kCounted = 8, kSettle = 2;

double cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// What the counted frames of one kind cost, added up.
struct Cost {
  double cpu = 0, wall = 0;
  int frames = 0;
};

class Timed {
 public:
  explicit Timed(Cost* c) : c_(c), cpu_(cpu_seconds()), wall_(std::chrono::steady_clock::now()) {}
  ~Timed() {
    if (!c_) return;
    c_->wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - wall_).count();
    c_->cpu += cpu_seconds() - cpu_;
    ++c_->frames;
  }

 private:
  Cost* c_;
  double cpu_;
  std::chrono::steady_clock::time_point wall_;
};

double read_seconds(const fs::path& dir) {
  const auto start = std::chrono::steady_clock::now();
  size_t n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) n += e->d_name[0] != 0;
    closedir(d);
  }
  benchmark::DoNotOptimize(n);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fresh folder of 5,000 files, half of them .cue and half .bin.
fs::path make_folder() {
  std::string pattern = (fs::temp_directory_path() / "launcher_browser_bench_XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  for (int i = 0; i < 5000; ++i) std::ofstream(dir / ("track_" + std::to_string(i) + (i % 2 ? ".bin" : ".cue")));
  return dir;
}

void remove_folder(const fs::path& dir) {
  std::error_code ec;
  fs::remove_all(dir, ec);
}

// The launcher's interface on the current ImGui context: the PlayStation
// theme and profile, the window record, and the browser's request.
struct Scene {
  fs::path dir = make_folder();
  LauncherTheme theme{};
  std::unique_ptr<LauncherUiModel> ui = std::make_unique<LauncherUiModel>();
  PickRequest request;
  Scene() {
    launcher_theme_for_game(&theme, "psx");
    g_th = &theme;
    launcher_ui_model_init(ui.get(), nullptr, nullptr, nullptr);
    ui->jobs.profile = launcher_system_profile_for("PlayStation");
    request.patterns = {"*.cue", "*.bin"};
    request.start_path = dir.string();
  }
  ~Scene() {
    g_picker = BuiltinPickerState{};
    g_th = nullptr;
    remove_folder(dir);
  }
  // One iteration: frames without the browser, then with it.
  template <class Frame>
  void iterate(Frame frame, Cost* without, Cost* with) {
    g_picker = BuiltinPickerState{};
    for (int i = 0; i < kSettle + kCounted; ++i) frame(i < kSettle ? nullptr : without);
    open_builtin_picker(&ui->jobs, request);
    for (int i = 0; i < kSettle + kCounted; ++i) frame(i < kSettle ? nullptr : with);
  }
};

double per_frame_us(double seconds, const Cost& c) { return c.frames ? seconds * 1e6 / c.frames : 0; }

void BM_FrameWithTheBrowserOn5000Files(benchmark::State& state) {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1100, 880);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  {
    Scene s;
    Cost with, without;
    double read = 0;
    const auto frame = [&s](Cost* c) {
      Timed t(c);
      ImGui::NewFrame();
      draw_ui(s.ui.get(), s.theme, 1100);
      ImGui::Render();
    };
    for (auto _ : state) {
      read += read_seconds(s.dir);
      s.iterate(frame, &without, &with);
    }
    state.counters["ratio"] = without.wall > 0 ? (with.wall / with.frames) / (without.wall / without.frames) : 0;
    state.counters["with_us"] = per_frame_us(with.wall, with);
    state.counters["without_us"] = per_frame_us(without.wall, without);
    state.counters["read_us"] = read * 1e6 / static_cast<double>(state.iterations());
  }
  ImGui::DestroyContext();
}
BENCHMARK(BM_FrameWithTheBrowserOn5000Files)->Unit(benchmark::kMillisecond);

void BM_RenderedFrameWithTheBrowserOn5000Files(benchmark::State& state) {
  Xvfb* x = xvfb_as_display();
  LauncherPlatform p{};
  if (!x->ok() || !launcher_platform_open(&p, "browser bench", 1100, 880)) {
    xvfb_end_display(x);
    return state.SkipWithError("no window under Xvfb");
  }
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(static_cast<float>(p.logical_width), static_cast<float>(p.logical_height));
  io.DeltaTime = 1.0f / 60.0f;
  ImGui_ImplOpenGL3_Init("#version 330 core");
  if (!launcher_gl_render_init()) state.SetLabel("the launcher's GL drawing did not start: ImGui's back end draws");
  {
    Scene s;
    Cost with, without;
    const LauncherGl* gl = launcher_gl();
    // A frame as the window loop draws it: the interface, the clear, the
    // draw lists, the swap, and the driver done with it.
    const auto frame = [&s, &p, gl](Cost* c) {
      Timed t(c);
      SDL_PumpEvents();
      ImGui_ImplOpenGL3_NewFrame();
      ImGui::NewFrame();
      draw_ui(s.ui.get(), s.theme, p.logical_width);
      ImGui::Render();
      gl->Viewport(0, 0, p.pixel_width, p.pixel_height);
      gl->ClearColor(s.theme.background.r, s.theme.background.g, s.theme.background.b, 1.0f);
      gl->Clear(0x00004000);
      if (launcher_gl_render_ready())
        launcher_gl_render(ImGui::GetDrawData());
      else
        ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
      launcher_platform_present(&p);
      gl->Finish();
    };
    for (auto _ : state) s.iterate(frame, &without, &with);
    state.counters["rendered_ratio"] =
        without.cpu > 0 ? (with.cpu / with.frames) / (without.cpu / without.frames) : 0;
    state.counters["rendered_wall_ratio"] =
        without.wall > 0 ? (with.wall / with.frames) / (without.wall / without.frames) : 0;
    state.counters["rendered_with_cpu_us"] = per_frame_us(with.cpu, with);
    state.counters["rendered_without_cpu_us"] = per_frame_us(without.cpu, without);
  }
  launcher_gl_render_shutdown();
  ImGui_ImplOpenGL3_Shutdown();
  ImGui::DestroyContext();
  launcher_platform_close(&p);
  xvfb_end_display(x);
}
BENCHMARK(BM_RenderedFrameWithTheBrowserOn5000Files)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
