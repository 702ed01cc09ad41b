// The per-call cost of the hook entry points on the interpreter's and the
// dispatcher's hot paths: with no hook of a kind the call ends at one
// integer test; with a table it costs one binary search. The rows sit at
// other addresses than the ones asked, as for most instructions and
// dispatches of a game with hooks armed.
#include <benchmark/benchmark.h>

#include <string>

#include "mod_plugins_internal.h"
#include "mods/mod_registry.h"
#include "mods/mod_session.h"
#include "psx_mods.h"

using namespace TavrunV4;

namespace {

void site(CPUState*, uint32_t) {}

// Activates one plugin holding `rows` instruction hooks and `rows` entry
// hooks, every 8 bytes from 0x80100000.
void arm(uint32_t rows) {
  mod_clear_plugins_for_tests();
  for (uint32_t i = 0; i < rows; ++i) {
    mod_register_instruction_plugin("bench", 0x80100000u + 8 * i, 0x24420001u, site);
    mod_register_function_entry_plugin("bench", 0x80100000u + 8 * i, site);
  }
  RuntimeMods& m = state();
  m.initialized = true;
  m.plan = ModResolution();
  m.plan.ok = true;
  m.plan.plugins.push_back({"bench", "pkg", "f"});
  mod_runtime_activate_plugins();
}

void BM_InstructionEntry(benchmark::State& st) {
  arm(static_cast<uint32_t>(st.range(0)));
  CPUState cpu{};
  uint32_t pc = 0x80100004u;  // between rows: never a hook
  for (auto _ : st) {
    if (g_psx_mod_instruction_hooks) psx_mod_instruction(&cpu, pc, 0x24420001u);
    pc = pc == 0x80100004u ? 0x8010000Cu : 0x80100004u;
    benchmark::DoNotOptimize(cpu);
  }
}
BENCHMARK(BM_InstructionEntry)->Arg(0)->Arg(64)->Arg(4096);

void BM_FunctionEntry(benchmark::State& st) {
  arm(static_cast<uint32_t>(st.range(0)));
  CPUState cpu{};
  uint32_t pc = 0x80100004u;
  for (auto _ : st) {
    benchmark::DoNotOptimize(g_psx_mod_function_entry_hooks && psx_mod_function_entry(&cpu, pc));
    pc = pc == 0x80100004u ? 0x8010000Cu : 0x80100004u;
  }
}
BENCHMARK(BM_FunctionEntry)->Arg(0)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
