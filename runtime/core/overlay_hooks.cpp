// The core's side of the overlay loader (core/overlay_hooks.h): entries that
// forward to the overlay floor's hook table.
#include "core/overlay_hooks.h"
#include "core/insn_log.h"

#include <cstring>

namespace {
// Null until a table is set. The pointer is kept, so the table must outlive its use; entries test
// both table and slot, so a table may fill only some slots.
const PsxOverlayHooks* s_hooks = nullptr;
}  // namespace

extern "C" {

void psx_set_overlay_hooks(const PsxOverlayHooks* hooks) { s_hooks = hooks; }

void overlay_capture_before_dma(uint32_t address, uint32_t length) {
  if (s_hooks && s_hooks->capture_before_dma) s_hooks->capture_before_dma(address, length);
}

void overlay_capture_on_dma(uint32_t address, uint32_t length, const uint8_t* data) {
  if (s_hooks && s_hooks->capture_on_dma) s_hooks->capture_on_dma(address, length, data);
}

void overlay_bios_activated(void) {
  if (s_hooks && s_hooks->bios_activated) s_hooks->bios_activated();
}

int psx_overlay_dispatch(CPUState* cpu, uint32_t target) {
  // Noted before the table is looked at, so a target is recorded even when nothing can dispatch
  // it.
  if (g_insn_freeze_addr) insn_freeze_note_target(target);
  return s_hooks && s_hooks->dispatch ? s_hooks->dispatch(cpu, target) : 0;
}

int psx_overlay_is_candidate(uint32_t phys) {
  return s_hooks && s_hooks->is_candidate ? s_hooks->is_candidate(phys) : 0;
}

void psx_overlay_watched_code_write(uint32_t off, uint32_t width) {
  if (s_hooks && s_hooks->watched_code_write) s_hooks->watched_code_write(off, width);
}

void psx_overlay_escape_fixup(uint64_t epoch) {
  if (s_hooks && s_hooks->escape_fixup) s_hooks->escape_fixup(epoch);
}

int psx_overlay_shadow_thread_switch_bail(void) {
  return s_hooks && s_hooks->shadow_thread_switch_bail ? s_hooks->shadow_thread_switch_bail() : 0;
}

void psx_overlay_scheduler_escape_fixup(void) {
  if (s_hooks && s_hooks->scheduler_escape_fixup) s_hooks->scheduler_escape_fixup();
}

uint32_t psx_overlay_native_inprogress(void) {
  return s_hooks && s_hooks->native_inprogress ? s_hooks->native_inprogress() : 0;
}

uint32_t psx_overlay_resident_crc(uint32_t addr, uint32_t* valid) {
  if (s_hooks && s_hooks->resident_crc_at) return s_hooks->resident_crc_at(addr, valid);
  // A CRC may itself be 0, so valid is what tells the caller that there is no answer.
  if (valid) *valid = 0;
  return 0;
}

int psx_overlay_call_native(CPUState* cpu, uint32_t target) {
  return s_hooks && s_hooks->call_native ? s_hooks->call_native(cpu, target) : 0;
}

int psx_overlay_call_known(uint32_t target) {
  // Without call_native no call could be carried out, so the answer is no even if the table has
  // call_known.
  if (!s_hooks || !s_hooks->call_native) return 0;
  // A table that cannot say: it may.
  return s_hooks->call_known ? s_hooks->call_known(target) : 1;
}

// Asks for fp_log too, so that no registers are captured when there is nowhere to log them.
int psx_overlay_fp_enabled(void) { return s_hooks && s_hooks->fp_enabled && s_hooks->fp_log ? s_hooks->fp_enabled() : 0; }

void psx_overlay_fp_log(uint32_t target, const uint32_t* in_regs, const CPUState* cpu, int native) {
  if (s_hooks && s_hooks->fp_log) s_hooks->fp_log(target, in_regs, cpu, native);
}

int psx_overlay_dispatch_logged(CPUState* cpu, uint32_t target, uint32_t phys, PsxOverlayFpEntry* entry) {
  // On this path entry is left untouched, its interpreted flag included.
  if (!entry || !psx_overlay_fp_enabled() || !psx_overlay_is_candidate(phys)) return psx_overlay_dispatch(cpu, target);
  // Taken before the dispatch, which may change the registers: slots 0 to 31 hold the general
  // ones, 32 hi and 33 lo.
  std::memcpy(entry->in_regs, cpu->gpr, 32 * sizeof(uint32_t));
  entry->in_regs[32] = cpu->hi;
  entry->in_regs[33] = cpu->lo;
  if (psx_overlay_dispatch(cpu, target)) {
    psx_overlay_fp_log(target, entry->in_regs, cpu, 1);
    return 1;
  }
  // Nothing ran natively and nothing is logged here; entry keeps the input registers and the mark
  // for the caller.
  entry->interpreted = 1;
  return 0;
}

}  // extern "C"
