// The gamepad-mapping store's speed goal: rewriting input.ini after one
// edit of a store of 16 pads costs at most 3 times reading the file, the
// ratio measured within one run. The file lies in $TMPDIR (default /tmp);
// the rewrite includes the fsync before its rename, so the disk under that
// folder decides much of it. And the PlayStation gamepad players' sync,
// which runs every launcher frame: it allocates nothing while no device
// name changes (every operator new of the program is counted).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "../../tests/support/alloc_counter.h"
#include "launcher/kvu_pad_binds.h"
#include "launcher/launcher_binds_psx.h"

namespace {

using Clock = std::chrono::steady_clock;

// A fresh folder in $TMPDIR (default /tmp), or empty.
std::string bench_folder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/binds_bench_XXXXXX";
  return mkdtemp(folder.data()) ? folder : std::string();
}

void BM_PadStoreRewriteVersusRead(benchmark::State& state) {
  const std::string folder = bench_folder();
  if (folder.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string ini = folder + "/input.ini";
  char guid[40];
  for (int i = 0; i < 16; ++i) {
    std::snprintf(guid, sizeof guid, "03000000%08x0000000000%06d", 0x5e040000u + i, i);
    kvu_pad_binds_remember(&kPsxPadSpec, ini.c_str(), guid, "Bench pad", 10);
    kvu_pad_binds_set(&kPsxPadSpec, ini.c_str(), guid, 6, KVU_PAD_KIND_BUTTON, i % 15, 0);
  }
  double read_s = 0, write_s = 0;
  int n = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    kvu_pad_binds_init(&kPsxPadSpec, ini.c_str());
    read_s += std::chrono::duration<double>(Clock::now() - t0).count();
    t0 = Clock::now();
    kvu_pad_binds_set(&kPsxPadSpec, ini.c_str(), guid, 5, KVU_PAD_KIND_BUTTON, n % 15, 0);
    write_s += std::chrono::duration<double>(Clock::now() - t0).count();
    ++n;
  }
  state.counters["file_bytes"] = static_cast<double>(std::filesystem::file_size(ini));
  state.counters["read_us"] = read_s / n * 1e6;
  state.counters["rewrite_us"] = write_s / n * 1e6;
  state.counters["rewrite_over_read"] = write_s / read_s;
  state.counters["goal_ratio"] = 3;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PadStoreRewriteVersusRead)->Iterations(200)->Unit(benchmark::kMicrosecond);

// Reading input.ini is linear in its sections: the time per section of a
// file of 1,024 sections ([mapping] and 1,023 [mapping.<guid>], the most
// the launcher reads) over that of 128 ("per_section_ratio", goal: under
// 1.5). The files are current (they hold the stick keys), so no read
// rewrites them. A file past the bound (200,000 sections, 8 MB, which took
// 53 s when every header was searched among the earlier ones) is refused
// at its size: "refused_us".
void BM_PadStoreReadBySections(benchmark::State& state) {
  const std::string folder = bench_folder();
  if (folder.empty()) {
    state.SkipWithError("no temporary folder");
    return;
  }
  auto write = [&](const std::string& name, int sections) {
    std::string text = "[mapping]\ncross = a\nls_up = lefty-\n";
    char line[96];
    for (int i = 0; i < sections; ++i) {
      std::snprintf(line, sizeof line, "[mapping.03000000%08x00000000%08d]\ncross = b\n", 0x5e040000u + i, i);
      text += line;
    }
    const std::string path = folder + "/" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f) std::fwrite(text.data(), 1, text.size(), f), std::fclose(f);
    return path;
  };
  const std::string small = write("small.ini", 127), large = write("large.ini", 1023), huge = write("huge.ini", 200000);
  double small_s = 0, large_s = 0, huge_s = 0;
  int n = 0;
  // The reader names the pads past the 16th: standard error is sent away
  // while it runs.
  std::fflush(stderr);
  const int saved = ::dup(2), null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 2);
  for (auto _ : state) {
    for (const auto& [path, sum] : {std::pair{&small, &small_s}, std::pair{&large, &large_s}, std::pair{&huge, &huge_s}}) {
      const auto t0 = Clock::now();
      kvu_pad_binds_init(&kPsxPadSpec, path->c_str());
      *sum += std::chrono::duration<double>(Clock::now() - t0).count();
    }
    ++n;
  }
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ::close(null_fd);
  state.counters["small_us"] = small_s / n * 1e6;
  state.counters["large_us"] = large_s / n * 1e6;
  state.counters["refused_us"] = huge_s / n * 1e6;
  state.counters["per_section_ratio"] = (large_s / 1024) / (small_s / 128);
  state.counters["goal_ratio"] = 1.5;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PadStoreReadBySections)->Iterations(50)->Unit(benchmark::kMicrosecond);

// Eight gamepad players, four of them on the two connected pads, the rest
// on records of input.ini: each frame looks every one of them up.
void BM_PsxPadFrameSync(benchmark::State& state) {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/binds_bench_XXXXXX";
  if (!mkdtemp(folder.data())) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::string keybinds = folder + "/keybinds.ini";
  const std::string config = folder + "/config.ini";
  auto model = std::make_unique<LauncherBindsModel>();
  model->runner = "psx";
  model->visible_players = 8;
  model->assist_count = 4;
  launcher_binds_load(model.get(), config.c_str(), keybinds.c_str());
  LauncherPadInfo pads[2] = {};
  char guid[40];
  for (int i = 0; i < 8; ++i) {
    std::snprintf(guid, sizeof guid, "03000000%08x0000000000%06d", 0x5e040000u + (i % 6), i % 6);
    if (i < 2) {
      pads[i].instance_id = static_cast<uint32_t>(10 + i);
      std::snprintf(pads[i].name, sizeof pads[i].name, "Bench pad %d", i);
      std::snprintf(pads[i].guid, sizeof pads[i].guid, "%s", guid);
    }
    launcher_binds_set_source(model.get(), i, LAUNCHER_SOURCE_GAMEPAD, 0, "", guid);
  }
  launcher_binds_prepare_psx_launch(model.get(), pads, 2);  // the records exist
  launcher_binds_sync_psx_pad_sources(model.get(), pads, 2);
  const uint64_t before = alloccount::news();
  for (auto _ : state) launcher_binds_sync_psx_pad_sources(model.get(), pads, 2);
  const uint64_t allocations = alloccount::news() - before;
  if (allocations != 0) state.SkipWithError("the frame sync allocated");
  state.counters["allocations"] = static_cast<double>(allocations);
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}
BENCHMARK(BM_PsxPadFrameSync)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
