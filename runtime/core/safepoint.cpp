// The safe point generated code calls at every branch, jump and call.
//
// It commits the pending cycles (servicing the devices when the deadline is
// reached). With nothing to commit and no interrupt pending, or one masked
// by SR, it returns at once; otherwise it serves the interrupt layer's due
// events. Delivering the interrupt through the BIOS exception vector and
// the host request polls belong to exception entry, which grows this
// function.
#include "psx_cpu.h"
#include "psx_irq.h"
#include "psx_latency.h"

uint64_t psx_hr_interrupt_at_calls = 0;

namespace {
constexpr uint32_t kSrIec = 1u << 0;   // interrupts enabled (current)
constexpr uint32_t kSrIm2 = 1u << 10;  // hardware interrupt mask
uint32_t s_compiled_interrupt_resume_pc = 0;
uint32_t s_last_interrupt_check_pc = 0;

bool interrupt_deliverable(const CPUState* cpu) {
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  const bool pending = (interrupts_get_stat() & interrupts_get_mask() & PSX_IRQ_LINES_MASK) != 0;
  return pending && (sr & kSrIec) && (sr & kSrIm2);
}

bool cycles_pending() {
  return g_psx_cyc_batch != 0 || (g_psx_cyc_local_acc && *g_psx_cyc_local_acc != 0);
}

// Commits the pending cycles, then takes the full path when an interrupt
// is pending and SR lets it through.
__attribute__((noinline)) void check_slow(CPUState* cpu, uint32_t resume_pc) {
  psx_cyc_batch_flush();
  if (!interrupt_deliverable(cpu)) return;
  uint32_t saved = s_compiled_interrupt_resume_pc;
  s_compiled_interrupt_resume_pc = resume_pc;
  s_last_interrupt_check_pc = resume_pc;
  interrupts_service_scheduled_events();
  s_compiled_interrupt_resume_pc = saved;
}

}  // namespace

extern "C" {

void psx_check_interrupts(CPUState* cpu) {
  if (g_psx_guest_time_frozen) return;
  if (cycles_pending() || interrupt_deliverable(cpu)) check_slow(cpu, s_compiled_interrupt_resume_pc);
}

// The common case (nothing to commit, nothing deliverable) returns at once.
void psx_check_interrupts_at(CPUState* cpu, uint32_t resume_pc) {
  psx_hr_interrupt_at_calls++;
  if (g_psx_guest_time_frozen) return;
  if (cycles_pending() || interrupt_deliverable(cpu)) check_slow(cpu, resume_pc);
}

uint32_t psx_safepoint_last_check_pc(void) { return s_last_interrupt_check_pc; }

}  // extern "C"
