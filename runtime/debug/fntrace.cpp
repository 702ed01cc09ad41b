// The function-entry trace and the game-start transition. Every guest
// target the dispatcher is about to run passes through here, which is the
// one place that sees the moment the game's own code starts after the BIOS
// has booted it: from then on the boot's scratch RAM is no longer the
// BIOS's, the drive reads at the game's speed and the interpreter closes
// its boot counters.
//
// The diagnostic rings of the trace (dispatch tail, stack domains, armed
// function log) belong to the debug server and are not kept here yet.
#include "debug/fntrace.h"

#include "core/scheduler.h"
#include "disc/cdrom.h"
#include "core/memory.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"

void (*g_fntrace_game_entry_hook)(void) = nullptr;
void (*g_fntrace_game_load_hook)(void) = nullptr;
void (*g_fntrace_dispatch_observer)(uint32_t) = nullptr;
uint64_t g_fntrace_seq = 0;

namespace {

uint32_t s_game_entry_phys = 0;  // 0: no entry configured
uint64_t s_last_flat = 0;        // bail watermark

}  // namespace

extern "C" {

void fntrace_set_game_range(uint32_t entry, uint32_t) {
  fntrace_set_game_started(0);
  s_game_entry_phys = entry & 0x1FFFFFFFu;
}

void fntrace_mark_game_started(CPUState* cpu) {
  (void)cpu;
  // The mark goes first, so a dispatch from inside a hook does not start
  // the sequence again.
  fntrace_set_game_started(1);
  if (g_fntrace_game_entry_hook) g_fntrace_game_entry_hook();
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  if (g_fntrace_game_load_hook) g_fntrace_game_load_hook();
  cdrom_notify_game_started();
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t target) {
  if (fntrace_is_game_started() || s_game_entry_phys == 0) return;
  const bool entry = (target & 0x1FFFFFFFu) == s_game_entry_phys;
  if (!entry && !(dirty_ram_text_image_registered() && psx_game_address_in_text(target) &&
                  psx_game_text_native_ok(target)))
    return;
  fntrace_mark_game_started(cpu);
}

void fntrace_restore_game_started(int started) {
  if (started && !fntrace_is_game_started() && g_fntrace_game_load_hook) g_fntrace_game_load_hook();
  fntrace_set_game_started(started);
}

void fntrace_record_dispatch(CPUState* cpu, uint32_t target) {
  if (g_fntrace_dispatch_observer) g_fntrace_dispatch_observer(target);
  // Each new bail is charged to the first dispatch after it.
  if (g_psx_bail_flattened != s_last_flat) {
    s_last_flat = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, cpu->gpr[PSX_R_SP], target, cpu->gpr[PSX_R_RA]);
  }
  if (s_game_entry_phys != 0 && !fntrace_is_game_started()) fntrace_maybe_mark_game_started(cpu, target);
}

int fntrace_ring_get(uint64_t, FntraceRecord*) { return 0; }

}  // extern "C"
