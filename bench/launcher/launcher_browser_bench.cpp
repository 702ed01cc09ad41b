// A launcher frame (dashboard, footer, modals) with the built-in browser
// open on a folder of 5,000 files against the same frame without it, on a
// headless Dear ImGui context. The browser reads the folder on every frame
// (nothing of a listing outlives its frame) and sorts into place only the
// rows in view; the counter "ratio" is the frame time with it over the time
// without it, measured in the same run (the goal is at most 2). "read_us"
// is a bare readdir of the same folder, the part no drawing can save.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <imgui.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace fs = std::filesystem;

namespace {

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

double frame_seconds(LauncherUiModel* ui, const LauncherTheme& t) {
  const auto start = std::chrono::steady_clock::now();
  ImGui::NewFrame();
  draw_ui(ui, t, 1100);
  ImGui::Render();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_FrameWithTheBrowserOn5000Files(benchmark::State& state) {
  std::string pattern = (fs::temp_directory_path() / "launcher_browser_bench_XXXXXX").string();
  const fs::path dir = mkdtemp(pattern.data());
  for (int i = 0; i < 5000; ++i) std::ofstream(dir / ("track_" + std::to_string(i) + (i % 2 ? ".bin" : ".cue")));

  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(1100, 880);
  io.DeltaTime = 1.0f / 60.0f;
  unsigned char* px;
  int w, h;
  io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
  LauncherTheme theme{};
  launcher_theme_for_game(&theme, "psx");
  g_th = &theme;
  auto ui = std::make_unique<LauncherUiModel>();
  launcher_ui_model_init(ui.get(), nullptr, nullptr, nullptr);
  ui->jobs.profile = launcher_system_profile_for("PlayStation");

  PickRequest r;
  r.patterns = {"*.cue", "*.bin"};
  r.start_path = dir.string();
  double with = 0, without = 0, read = 0;
  for (auto _ : state) {
    read += read_seconds(dir);
    g_picker = BuiltinPickerState{};
    without += frame_seconds(ui.get(), theme);
    open_builtin_picker(&ui->jobs, r);
    with += frame_seconds(ui.get(), theme);
  }
  g_picker = BuiltinPickerState{};
  state.counters["ratio"] = without > 0 ? with / without : 0;
  state.counters["with_us"] = benchmark::Counter(with * 1e6 / static_cast<double>(state.iterations()));
  state.counters["read_us"] = benchmark::Counter(read * 1e6 / static_cast<double>(state.iterations()));
  state.counters["without_us"] = benchmark::Counter(without * 1e6 / static_cast<double>(state.iterations()));
  g_th = nullptr;
  ImGui::DestroyContext();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_FrameWithTheBrowserOn5000Files)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
