#include "guest_core.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstdio>
#include <utility>
#include <vector>

#include "psx_cycles.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_dma.h"
#include "psx_exceptions.h"
#include "psx_gpu.h"
#include "psx_irq.h"
#include "psx_mdec.h"
#include "psx_memory.h"
#include "psx_session.h"
#include "psx_sio.h"
#include "psx_timers.h"

extern "C" {
typedef struct PsxGameDispatchEntry {
  uint32_t entry_pc;
  uint32_t entry_label;
  uint32_t first_range;
  uint32_t range_count;
  PsxGuestFn fn;
} PsxGameDispatchEntry;
extern const PsxGameDispatchEntry k_psx_game_dispatch[];
extern const uint32_t k_psx_game_dispatch_count;
extern uint64_t g_dispatch_static_hits;
}

namespace {

constexpr uint32_t kReturnSentinel = 0x8000FFF0u;

// The dispatcher calls a row's function with pc = 0, which enters it at its
// head; a continuation needs its own label in pc first. Each continuation
// row gets one of these thunks, bound to its label and owner.
constexpr size_t kMaxContinuations = 1024;
struct Continuation {
  uint32_t label;
  PsxGuestFn owner;
};
Continuation s_continuations[kMaxContinuations];

template <size_t I>
void continuation_thunk(CPUState* cpu) {
  cpu->pc = s_continuations[I].label;
  s_continuations[I].owner(cpu);
}

template <size_t... I>
constexpr std::array<PsxGuestFn, sizeof...(I)> make_thunks(std::index_sequence<I...>) {
  return {&continuation_thunk<I>...};
}
constexpr std::array<PsxGuestFn, kMaxContinuations> kThunks = make_thunks(std::make_index_sequence<kMaxContinuations>{});

std::vector<PsxDispatchEntry> s_table;

// Keys as the dispatcher forms them for RAM code: the physical address
// within the RAM mask.
void build_table() {
  s_table.clear();
  size_t conts = 0;
  for (uint32_t i = 0; i < k_psx_game_dispatch_count; ++i) {
    const PsxGameDispatchEntry& row = k_psx_game_dispatch[i];
    PsxGuestFn fn = row.fn;
    if (row.entry_label != 0) {
      if (conts == kMaxContinuations) {
        std::fprintf(stderr, "guest_core: more than %zu continuations\n", kMaxContinuations);
        std::abort();
      }
      s_continuations[conts] = {row.entry_label, row.fn};
      fn = kThunks[conts++];
    }
    s_table.push_back({row.entry_pc & 0x1FFFFFFFu & g_psx_ram_mask, 0, fn});
  }
  std::sort(s_table.begin(), s_table.end(),
            [](const PsxDispatchEntry& a, const PsxDispatchEntry& b) { return a.key < b.key; });
  psx_dispatch_set_table(s_table.data(), static_cast<uint32_t>(s_table.size()));
}

}  // namespace

void core_boot(CPUState* cpu) {
  // Forget the record of the previous run before the resets below touch
  // SR and CAUSE through it.
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  memory_init(nullptr);  // no ROM image: guest memory is cleared either way
  psx_session_cpu_init(cpu);
  psx_cycles_set_device_hooks(nullptr);
  psx_cycles_reset_for_boot();
  interrupts_init();
  psx_exceptions_reset();
  fntrace_set_game_started(0);
  gpu_init();
  dma_init();
  timers_init();
  sio_init();
  mdec_init();
  g_psx_gcs_recip_q16 = 0x10000;
  g_psx_gcs_frac = 0;
  g_psx_gcs_batch = 0;
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  build_table();
}

GuestRun core_run_exe(CPUState* cpu, const std::string& exe, uint32_t stack, size_t result_words) {
  GuestRun r;
  uint32_t entry = 0;
  if (!guest_load_exe(exe, &entry, &r.error)) return r;
  cpu->gpr[PSX_R_RA] = kReturnSentinel;
  cpu->gpr[PSX_R_SP] = stack;
  const uint64_t hits = g_dispatch_static_hits;
  psx_dispatch_call(cpu, entry, kReturnSentinel);
  r.native_calls = g_dispatch_static_hits - hits;
  if (g_psx_dispatch_depth != 0) {
    r.error = "dispatcher depth not back at 0";
    return r;
  }
  if (cpu->gpr[PSX_R_SP] != stack) {
    char b[64];
    std::snprintf(b, sizeof b, "stack left at 0x%08X", cpu->gpr[PSX_R_SP]);
    r.error = b;
    return r;
  }
  r.ok = true;
  r.result = psx_read_word(0x80180000u);
  for (size_t i = 0; i < result_words; ++i) r.results.push_back(psx_read_word(0x80180010u + 4 * uint32_t(i)));
  return r;
}
