// The files start-up reads, on the files this program ships and writes:
// game.toml (the tree's fullest game configuration), settings.toml as the
// launcher saves it, the default input.ini and keybinds.ini, and config.ini
// with the [KeyMap] the launcher writes.
//
//   BM_SettingsWhole: settings.toml read whole and parsed, without the
//     readers' bounds (the reference of the bounds' cost).
//   BM_SettingsBounded: load_user_settings, which reads through the
//     bounded reader and checks the bounds first.
//   BM_SettingsBoundedOverWhole: both in turns within each iteration;
//     "ratio" is the bounded reader's time over the reference's.
//   BM_InputFiles: input.ini and keybinds.ini through their readers, the
//     whole of their reading at start.
//   BM_StartupReaders: every reader above once, with game.toml and
//     config.ini: the whole cost of reading the files at start.
//
// The program uses only the readers' entry points, so that the same source
// builds against an older tree for a before/after comparison. The report
// is written to standard error.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "app/host_keymap.h"
#include "app/input_seat.h"
#include "base/runtime_files.h"
#include "../../runtime/config/config_internal.h"
#include "config/game_config.h"
#include "config/user_settings.h"

namespace fs = std::filesystem;

namespace {

std::string whole(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const fs::path& folder() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "tavrun-config-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) std::abort();
    TavrunV4::UserSettings s;
    s.has_renderer = true, s.renderer = 1;
    s.has_window_width = true, s.window_width = 1920;
    s.has_vsync = true, s.vsync = 1;
    s.has_volume = true, s.volume = 80;
    s.has_bios_path = true, s.bios_path = "bios/openbios.bin";
    s.has_disc_path = true, s.disc_path = "demo/demo.cue";
    s.has_memcard_dir = true, s.memcard_dir = "memcards";
    for (int p = 0; p < 2; ++p) s.has_device[p] = s.has_mode[p] = true;
    s.device[1] = "gamepad";
    s.has_language = true, s.language = "en";
    s.settings_format = 2;
    if (!TavrunV4::save_user_settings(fs::path(tmpl) / "settings.toml", s, nullptr)) std::abort();
    std::ofstream(fs::path(tmpl) / "game.toml", std::ios::binary)
        << whole(fs::path(TAVRUN_SOURCE_DIR) / "tests/config/fixtures/full/game.toml");
    std::ofstream(fs::path(tmpl) / "config.ini", std::ios::binary)
        << "[KeyMap]\nFullscreen = Alt+Return\nRewind = F8\nSaveStateMenu = F7\nQuickSave = F5\n"
           "QuickLoad = Shift+F5\nOpenLauncher = Ctrl+L\nTurbo = Tab\n";
    // Missing files are written with the defaults on the first reading.
    runtime_files_set_module_path((tmpl + "/tavrun").c_str());
    load_input_config((tmpl + "/tavrun").c_str());
    return fs::path(tmpl);
  }();
  return dir;
}

void BM_SettingsWhole(benchmark::State& state) {
  const fs::path p = folder() / "settings.toml";
  for (auto _ : state) {
    TavrunV4::UserSettings s = TavrunV4::user_settings_from_text(whole(p), p.string());
    benchmark::DoNotOptimize(s);
  }
}

void BM_SettingsBounded(benchmark::State& state) {
  const fs::path p = folder() / "settings.toml";
  for (auto _ : state) {
    TavrunV4::UserSettings s = TavrunV4::load_user_settings(p);
    benchmark::DoNotOptimize(s);
  }
}

void BM_InputFiles(benchmark::State& state) {
  const std::string argv0 = (folder() / "tavrun").string();
  for (auto _ : state) load_input_config(argv0.c_str());
}

void BM_StartupReaders(benchmark::State& state) {
  const fs::path game = folder() / "game.toml", settings = folder() / "settings.toml";
  const std::string argv0 = (folder() / "tavrun").string(), config = (folder() / "config.ini").string();
  for (auto _ : state) {
    TavrunV4::GameConfig g = TavrunV4::load_game_config(game);
    TavrunV4::UserSettings s = TavrunV4::load_user_settings(settings);
    load_input_config(argv0.c_str());
    host_keymap_load(config.c_str());
    benchmark::DoNotOptimize(g);
    benchmark::DoNotOptimize(s);
  }
}

void BM_SettingsBoundedOverWhole(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const fs::path p = folder() / "settings.toml";
  Clock::duration reference{}, bounded{};
  bool bounded_first = false;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const bool run_bounded = (k == 0) == bounded_first;
      const Clock::time_point t0 = Clock::now();
      TavrunV4::UserSettings s = run_bounded ? TavrunV4::load_user_settings(p)
                                             : TavrunV4::user_settings_from_text(whole(p), p.string());
      benchmark::DoNotOptimize(s);
      (run_bounded ? bounded : reference) += Clock::now() - t0;
    }
    bounded_first = !bounded_first;
  }
  state.counters["ratio"] = static_cast<double>(bounded.count()) / static_cast<double>(reference.count());
}

}  // namespace

BENCHMARK(BM_SettingsWhole)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SettingsBounded)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_SettingsBoundedOverWhole)->Unit(benchmark::kMicrosecond)->MinTime(2.0);
BENCHMARK(BM_InputFiles)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
BENCHMARK(BM_StartupReaders)->Unit(benchmark::kMicrosecond)->MinTime(1.0);
// The readers' progress lines go to standard output; the report goes to
// standard error so that they can be sent away.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  if (null_fd >= 0) ::dup2(null_fd, 1);
  benchmark::ConsoleReporter report;
  report.SetOutputStream(&std::cerr);
  report.SetErrorStream(&std::cerr);
  benchmark::RunSpecifiedBenchmarks(&report);
  benchmark::Shutdown();
  return 0;
}
