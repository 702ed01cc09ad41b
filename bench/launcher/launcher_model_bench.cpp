// The launcher model's label enumeration as the view runs it when it lays
// a frame's cycling rows out: every row's labels walked on the scratch
// copy. A frame must not allocate: every operator new of the process is
// counted and a run that allocates fails.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>

#include "../../tests/support/alloc_counter.h"
#include "launcher/launcher_model_settings.h"

namespace {

void measure(const char* /*text*/, void* user, size_t length) { *static_cast<size_t*>(user) += length; }

struct Row {
  void (*cycle)(LauncherModel*);
  const char* (*label)(const LauncherModel*);
};

// The rows' steps; those that answer a value are wrapped to the form the
// enumeration takes.
const Row kRows[] = {
    {[](LauncherModel* m) { launcher_model_cycle_window_size(m); }, launcher_model_window_size_label},
    {launcher_model_cycle_interp_fps, launcher_model_interp_fps_label},
    {launcher_model_cycle_aa, launcher_model_aa_label},
    {launcher_model_cycle_aspect, launcher_model_aspect_label},
    {launcher_model_toggle_vsync, launcher_model_vsync_label},
    {launcher_model_cycle_scaling_filter, launcher_model_scaling_filter_label},
    {[](LauncherModel* m) { launcher_model_cycle_supersampling(m); }, launcher_model_supersampling_label},
    {launcher_model_cycle_fmv_filter, launcher_model_fmv_filter_label},
    {[](LauncherModel* m) { launcher_model_cycle_screen_kind(m); }, launcher_model_screen_kind_label},
};

void BM_FrameOfCycleLabels(benchmark::State& state) {
  KelvaneLauncherCGameInfo g{};
  g.platform_name = "PLAYSTATION";
  g.window_size_offered = g.renderer_offered = g.frame_interp_offered = g.vsync_offered = 1;
  g.scaling_filter_offered = g.fmv_filter_offered = g.screen_kind_offered = 1;
  g.aspect_choices = 6;
  auto model = std::make_unique<LauncherModel>();
  launcher_model_init(model.get(), nullptr, &g, nullptr);
  uint64_t allocations = 0;
  size_t width = 0;
  for (auto _ : state) {
    const uint64_t before = alloccount::news();
    for (const Row& row : kRows) launcher_model_each_cycle_label(model.get(), row.cycle, row.label, measure, &width);
    allocations += alloccount::news() - before;
  }
  benchmark::DoNotOptimize(width);
  if (allocations != 0) state.SkipWithError("a frame of label enumeration allocated");
  state.counters["allocations"] = static_cast<double>(allocations);
}
BENCHMARK(BM_FrameOfCycleLabels);

}  // namespace

BENCHMARK_MAIN();
