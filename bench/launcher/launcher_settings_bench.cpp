// The settings view's cost: one frame of the launcher's window with the
// settings view (the General, Display or PGXP tab, over the real mod
// runtime behind the player settings pages) against one frame with the
// dashboard, both drawn on a headless Dear ImGui context. Goal: the
// settings frame at most 2 times the dashboard frame, the ratio measured
// within one run.
#include <benchmark/benchmark.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <chrono>
#include <memory>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/player_settings.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_router.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "mods/mod_provider.h"
#include "mods/mod_session.h"
#include "../../tests/launcher/ui_headless.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

const char* const kTabs[3] = {"General", "Display", "PGXP"};

void put(const fs::path& mods, const std::string& id, const std::string& body) {
  const fs::path dir = mods / "installed" / id / "1.0.0";
  fs::create_directories(dir);
  std::ofstream(dir / "manifest.toml") << "format_version = 13\nid = \"" << id
                                       << "\"\nversion = \"1.0.0\"\nname = \"Demo\"\n"
                                          "target = [{ game_id = \"VLTD\" }]\n"
                                       << body;
}

// One frame of the window's body on the headless context.
double frame_ms(LauncherUiModel* ui, const LauncherTheme& t) {
  const auto t0 = Clock::now();
  ImGui::NewFrame();
  draw_ui(ui, t, 1100);
  ImGui::Render();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

void BM_SettingsFrameAgainstDashboardFrame(benchmark::State& state) {
  std::string tmpl = (fs::temp_directory_path() / "settings_bench_XXXXXX").string();
  const fs::path dir = mkdtemp(tmpl.data());
  put(dir / "mods", "psx.enhancement.image-filtering",
      "[[feature]]\nid = \"image-filtering\"\nname = \"Image filtering\"\ndefault_enabled = true\n"
      "[[option]]\nfeature = \"image-filtering\"\nid = \"smoothing\"\nlabel = \"Smoothing\"\ntype = \"choice\"\n"
      "default = \"smooth\"\n[[option.choice]]\nvalue = \"sharp\"\nlabel = \"Sharp\"\n"
      "[[option.choice]]\nvalue = \"smooth\"\nlabel = \"Smooth\"\n");
  put(dir / "mods", "psx.audio.low-latency",
      "[[feature]]\nid = \"low-latency-audio\"\nname = \"Low-latency audio\"\ndefault_enabled = true\n"
      "[[option]]\nfeature = \"low-latency-audio\"\nid = \"target_ms\"\nlabel = \"Target\"\ntype = \"integer\"\n"
      "min = 20\nmax = 180\nstep = 5\ndefault = 70\n");
  std::string why;
  if (!TavrunV4::mod_runtime_initialize(dir / "mods", "VLTD", 0x80010000u, {}, &why))
    return state.SkipWithError(why.c_str());
  TavrunV4::PlayerSettingsMap baseline = TavrunV4::player_settings_baseline(false, false, false, 70, "/srv/cards");
  TavrunV4::player_settings_configure(dir / "settings.toml", baseline);

  create_headless_imgui(1100, 880);
  LauncherTheme theme{};
  launcher_theme_for_game(&theme, "psx");
  g_th = &theme;
  auto ui = std::make_unique<LauncherUiModel>();
  launcher_ui_model_init(ui.get(), nullptr, nullptr, nullptr);
  LauncherModel& m = ui->jobs;
  static const char* const kRenderers[] = {"Software", "OpenGL (Recommended)"};
  m.title = "Vellum Tide";
  m.platform = "PlayStation";
  m.profile = launcher_system_profile_for("PlayStation");
  m.rom_loaded = 1;
  std::strcpy(m.rom_path, "/games/demo.cue");
  std::strcpy(m.rom_size_text, "700 MB");
  m.disc_verdict = 1;
  m.memcard_slots = 2;
  m.window_size_offered = m.renderer_offered = m.interp_offered = m.vsync_offered = 1;
  m.renderer_labels = kRenderers;
  m.renderer_count = 2;
  m.mods = TavrunV4::player_settings_provider(TavrunV4::mod_runtime_launcher_provider());

  double dashboard = 0, settings = 0;
  for (auto _ : state) {
    m.view = ui->view = 0;
    frame_ms(ui.get(), theme);  // the view settles on its second frame
    dashboard += frame_ms(ui.get(), theme);
    m.view = ui->view = 1;
    frame_ms(ui.get(), theme);  // entering opens General
    if (state.range(0) > 0) {
      // The tab a click would choose, then the frame that shows it.
      ImGuiTabBar* bar = ImGui::GetCurrentContext()->TabBars.GetByIndex(0);
      bar->NextSelectedTabId = ImHashStr(kTabs[state.range(0)], 0, bar->ID);
      frame_ms(ui.get(), theme);
    }
    settings += frame_ms(ui.get(), theme);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["dashboard_frame_ms"] = dashboard / n;
  state.counters["settings_frame_ms"] = settings / n;
  state.counters["ratio"] = dashboard > 0 ? settings / dashboard : 0;
  state.counters["goal_ratio"] = 2;
  g_th = nullptr;
  ImGui::DestroyContext();
  std::error_code ec;
  fs::remove_all(dir, ec);
}
BENCHMARK(BM_SettingsFrameAgainstDashboardFrame)->Arg(0)->Arg(1)->Arg(2)->Iterations(3000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
