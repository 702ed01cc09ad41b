// The Mods page's cost: one frame of the launcher's window showing the Mods
// page over the real mod runtime with a catalog of 200 installed packages
// (one feature and two options each), drawn on a headless Dear ImGui
// context; Arg 0 the feature view with a selected feature, Arg 1 the
// installed-packages view, Arg 2 that view while hidden features are hidden
// (each package's rows are then walked to see whether all are hidden). Goal: a frame within 16 ms (frame_ms against
// goal_ms). Rows are read afresh every frame, so this is the cost the
// player sees.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <stdlib.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "mods/mod_provider.h"
#include "mods/mod_session.h"
#include "../../tests/launcher/ui_headless.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPackages = 200;

void put(const fs::path& mods, int i) {
  const std::string id = "bench.pkg" + std::to_string(i);
  const fs::path dir = mods / "installed" / id / "1.0.0";
  fs::create_directories(dir);
  std::ofstream(dir / "manifest.toml")
      << "format_version = 13\nid = \"" << id << "\"\nversion = \"1.0.0\"\nname = \"Package " << i
      << "\"\ntarget = [{ game_id = \"VLTD\" }]\nauthor = \"Author " << i << "\"\n"
      << "[[feature]]\nid = \"f\"\nname = \"Feature " << i << "\"\ngroup = \"Group " << i % 12
      << "\"\ndescription = \"A feature of the benchmark catalog.\"\n"
      << "[[option]]\nfeature = \"f\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 0\nmax = 100\n"
      << "step = 10\ndefault = 40\n"
      << "[[option]]\nfeature = \"f\"\nid = \"on\"\nlabel = \"On\"\ntype = \"boolean\"\ndefault = \"true\"\n";
}

double frame_ms(LauncherUiModel* ui, const LauncherTheme& t) {
  const auto t0 = Clock::now();
  ImGui::NewFrame();
  draw_ui(ui, t, 1100);
  ImGui::Render();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_ModsPageFrameOf200Packages(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "mods_bench_XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  for (int i = 0; i < kPackages; ++i) put(dir / "mods", i);
  std::string why;
  if (!TavrunV4::mod_runtime_initialize(dir / "mods", "VLTD", 0x80010000u, {}, &why))
    return state.SkipWithError(why.c_str());
  create_headless_imgui(1100, 880);
  LauncherTheme theme{};
  launcher_theme_for_game(&theme, "psx");
  g_th = &theme;
  auto ui = std::make_unique<LauncherUiModel>();
  launcher_ui_model_init(ui.get(), nullptr, nullptr, nullptr);
  LauncherModel& m = ui->jobs;
  m.title = "Vellum Tide";
  m.platform = "PlayStation";
  m.profile = launcher_system_profile_for("PlayStation");
  m.rom_loaded = 1;
  std::strcpy(m.rom_path, "/games/demo.cue");
  std::strcpy(m.rom_size_text, "700 MB");
  m.disc_verdict = 1;
  m.mods = TavrunV4::mod_runtime_launcher_provider();
  if (m.mods->package_count(nullptr) != kPackages) return state.SkipWithError("the catalog did not load");
  mods_page_state() = ModsPageState{};
  mods_page_state().tab = state.range(0) == 0 ? 0 : 1;
  TavrunV4::mod_runtime_launcher_provider()->hide_hidden_features = state.range(0) == 2 ? 1 : 0;
  m.view = ui->view = 4;
  frame_ms(ui.get(), theme);  // the view settles on its second frame
  double total = 0, worst = 0;
  for (auto _ : state) {
    const double ms = frame_ms(ui.get(), theme);
    total += ms;
    worst = std::max(worst, ms);
  }
  state.counters["frame_ms"] = total / static_cast<double>(state.iterations());
  state.counters["worst_ms"] = worst;
  state.counters["goal_ms"] = 16;
  g_th = nullptr;
  ImGui::DestroyContext();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_ModsPageFrameOf200Packages)->Arg(0)->Arg(1)->Arg(2)->Iterations(300)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
