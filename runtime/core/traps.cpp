// Exception traps that guest code raises: SYSCALL (the three BIOS system
// calls served here, any other through the guest's exception vector),
// BREAK, signed overflow, misaligned access, and jump targets that no
// native code serves.
//
// Every report is final: it goes to the crash file and stops emulation
// through psx_fatal_halt.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/mips_decode.h"
#include "psx_core_seams.h"
#include "config/env_switches.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "base/fatal.h"
#include "psx_irq.h"
#include "base/log.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"

// Tells why cpu->pc was left at 0: 3 after entering or leaving a critical section, 4 after a jump
// to 0 or to a target that was logged and given up.
uint32_t g_pc0_reason = 0;
uint64_t g_sentinel_reach_traps = 0;
uint32_t g_sentinel_reach_async = 0;
uint64_t g_async_rfe_fire_count = 0;

namespace {

constexpr uint32_t kSrIec = 1u << 0;
constexpr uint32_t kSrIm2 = 1u << 10;
constexpr uint32_t kSrBev = 1u << 22;
constexpr uint32_t kRamVector = 0x80000080u;
constexpr uint32_t kBootVector = 0xBFC00180u;
constexpr uint32_t kExcSyscall = 0x20u;  // ExcCode 8 in CAUSE bits 2-6
constexpr uint32_t kExcBreak = 0x24u;    // ExcCode 9
constexpr uint32_t kQuietKey = 0xE10u;   // dispatch key that ends quietly

uint32_t s_break_guest_count = 0;
uint32_t s_break_guest_first_pc = 0;
uint32_t s_break_guest_first_code = 0;
int s_fail_fast = -1;

// Exception entry shifts the three mode/interrupt pairs in SR bits 0-5 up by one: current becomes
// previous, previous becomes old, and the old pair is lost. The new current pair is 0, which is
// kernel mode with interrupts off. Low bits 0x05 become 0x14.
void push_ku_ie(CPUState* cpu) {
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
}

bool fail_fast() {
  if (s_fail_fast < 0) {
    s_fail_fast = psx_env_flag(PSX_ENV_FAIL_FAST_UNKNOWN_DISPATCH, 1);
  }
  return s_fail_fast != 0;
}

using namespace mips;

// "jr rs" as assembled (rt, rd and sa zero), of any rs and of rs r.
bool is_jr_any(uint32_t w) { return (w & 0xFC1FFFFFu) == mips::fn::JR; }
bool is_jr(uint32_t w, uint32_t r) { return is_jr_any(w) && rs_of(w) == r; }

// Destination of a recognised BIOS jump stub at the target; false when the
// words form none.
bool decode_stub(CPUState* cpu, uint32_t target, uint32_t* dest) {
  const uint32_t w0 = cpu->read_word(target), w1 = cpu->read_word(target + 4), w2 = cpu->read_word(target + 8);
  if (op_of(w0) == opc::J) {
    *dest = mips::jump_target(w0, target);
    return true;
  }
  if (is_jr_any(w0)) {
    *dest = cpu->gpr[rs_of(w0)];
    return true;
  }
  // Loads a small constant and jumps to it: 0x240A00A0, 0x01400008 gives destination 0xA0. The
  // delay slot's load is carried out here, because the guest's own copy of it is not run once pc
  // moves to the destination.
  if (op_of(w0) == opc::ADDIU && rs_of(w0) == 0 && is_jr(w1, rt_of(w0))) {
    *dest = simm_of(w0);
    // "addiu rt, zero, imm" in the delay slot.
    if ((w2 & 0xFFE00000u) == 0x24000000u && rt_of(w2) != 0) cpu->gpr[rt_of(w2)] = simm_of(w2);
    return true;
  }
  if (op_of(w0) == opc::LUI) {
    const uint32_t r = rt_of(w0);
    uint32_t value;
    // Shifting w0 left by 16 drops the opcode and keeps the LUI immediate. ADDIU then sign-extends
    // its low half and ORI does not: with 0x8005 and 0x8000 the first gives 0x80048000, the second
    // 0x80058000.
    if (op_of(w1) == opc::ADDIU && rs_of(w1) == r && rt_of(w1) == r) value = (w0 << 16) + simm_of(w1);
    else if (op_of(w1) == opc::ORI && rs_of(w1) == r && rt_of(w1) == r) value = (w0 << 16) | mips::uimm_of(w1);
    else return false;
    if (is_jr(w2, r)) {
      *dest = value;
      return true;
    }
    if (is_jr_any(w2)) return false;
    // Call-table form: sll x, i, 2; addu r, r, x; lw r, off(r); [nop;] jr r.
    if ((w2 & 0xFC0007FFu) != 0x80u) return false;
    const uint32_t x = rd_of(w2), i = rt_of(w2);
    const uint32_t w3 = cpu->read_word(target + 12), w4 = cpu->read_word(target + 16);
    // The mask leaves out bit 0 of the function field, so ADD (0x20) and ADDU (0x21) both match.
    if ((w3 & 0xFC0007FEu) != 0x20u || rs_of(w3) != r || rt_of(w3) != x || rd_of(w3) != r) return false;
    // Multiplying by 0x210000 puts r in both the base and the destination field; r = 2 gives
    // 0x8C420000.
    if ((w4 & 0xFFFF0000u) != (0x8C000000u | (r * 0x210000u))) return false;
    uint32_t w5 = cpu->read_word(target + 20);
    // A zero word is a nop filling the load's delay slot, so the jump is looked for one word
    // later.
    if (w5 == 0) w5 = cpu->read_word(target + 24);
    if (!is_jr(w5, r)) return false;
    *dest = cpu->read_word(value + 4u * cpu->gpr[i]);
    return true;
  }
  return false;
}

// Collects registers, recent dispatch targets and a RAM search into one text, then halts. The
// buffer is static, which keeps 16 KB off the host stack.
[[noreturn]] void misaligned_report(CPUState* cpu, uint32_t target, uint32_t key) {
  static char text[16384];
  int n = std::snprintf(
      text, sizeof text,
      "DISPATCH FATAL: misaligned target 0x%08X\n  aligned form: 0x%08X\n  physical:     0x%08X\n  cpu->pc:      "
      "0x%08X\n  $ra:          0x%08X\n  $t9:          0x%08X\n  $v0:          0x%08X\n  $a0:          0x%08X\n  "
      "$a1:          0x%08X\n  $a2:          0x%08X\n  $a3:          0x%08X\n  COP0_EPC:     0x%08X\n  COP0_SR:      "
      "0x%08X\n  COP0_Cause:   0x%08X\n",
      target, target & ~3u, key, cpu->pc, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_T9], cpu->gpr[PSX_R_V0],
      cpu->gpr[PSX_R_A0], cpu->gpr[PSX_R_A1], cpu->gpr[PSX_R_A2], cpu->gpr[PSX_R_A3], cpu->cop0[PSX_COP0_EPC],
      cpu->cop0[PSX_COP0_SR], cpu->cop0[PSX_COP0_CAUSE]);
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  // The last dispatch targets, oldest first.
  const uint32_t seq = crash_trace_dispatch_seq_get();
  // seq is a running total, so the tail covers seq - tail up to seq - 1: a total of 100 prints
  // entries 68 to 99, a total of 5 prints 0 to 4.
  const uint32_t tail = seq < 32u ? seq : 32u;
  len += std::snprintf(text + len, sizeof text - len, "\n  dispatch_tail (last %d of %llu):\n", static_cast<int>(tail),
                       static_cast<unsigned long long>(seq));
  for (uint32_t i = 0; i < tail && len < 16336; ++i)
    len += std::snprintf(text + len, sizeof text - len, "    [%3d] 0x%08X\n", static_cast<int>(i),
                         crash_trace_dispatch_ring_get(seq - tail + i));
  // snprintf returns the length it wanted to write, which can pass the end of the buffer. len must
  // be pulled back before it serves as an offset again.
  if (len >= sizeof text) len = sizeof text - 1;
  // Both the raw and the aligned value are searched for, since guest RAM may hold the bad pointer
  // in either form.
  const uint32_t values[2] = {target, target & ~3u};
  for (uint32_t v : values) {
    if (len < 16319) len += std::snprintf(text + len, sizeof text - len, "\n  RAM scan for 0x%08X:\n", v);
    int hits = 0;
    // Looks at aligned words only and stops after 16 hits per value. A hit line takes 33
    // characters, and the limit of 16319 leaves 65 bytes, so the last one still fits. With no RAM
    // mapped, the result reads as not found.
    for (uint32_t off = 0; g_psx_ram && off + 4 <= g_psx_ram_size && hits < 16 && len <= 16319; off += 4) {
      uint32_t w;
      std::memcpy(&w, g_psx_ram + off, 4);
      if (w != v) continue;
      len += std::snprintf(text + len, sizeof text - len, "    RAM[0x%08X] = 0x%08X\n", 0x80000000u + off, w);
      hits++;
    }
    if (hits == 0 && len < 16319) len += std::snprintf(text + len, sizeof text - len, "    (not found in live PSX RAM)\n");
    if (len >= sizeof text) len = sizeof text - 1;
  }
  // The text goes to stderr first because trap_crash does not come back.
  std::fputs(text, stderr);
  trap_crash(text);
}

}  // namespace

extern "C" {

void trap_crash(const char* message) { psx_fatal_halt(message); }

// Stores the running thread's state in its TCB for system calls 1 and 2, so that a later restore
// resumes it at pc with the interrupt state the call asked for. Without memory callbacks or a
// valid TCB nothing is stored, yet the callers still change the live SR.
void psx_save_critical_context(CPUState* cpu, uint32_t pc, int kind) {
  if (!cpu->read_word || !cpu->write_word) return;
  const uint32_t tcb = psx_sched_current_tcb(cpu);
  if (!psx_sched_tcb_valid(cpu, tcb)) return;
  const uint32_t sr_before = cpu->cop0[PSX_COP0_SR];
  psx_sched_save_context(cpu, tcb, pc);
  const uint32_t saved_sr = cpu->read_word(tcb + 0x94);
  if (kind == 1) {
    // 0x404 is IM2 plus bit 2, the previous interrupt enable that RFE moves back into bit 0.
    // Clearing both makes the thread resume with interrupts off; the other branch sets both.
    cpu->write_word(tcb + 0x94, saved_sr & ~0x404u);
    // This uses the SR read before the save: 0x401 stores 1, while 0x001 stores 0 because IM2 was
    // masked.
    cpu->write_word(tcb + 0x10, ((sr_before & kSrIec) && (sr_before & kSrIm2)) ? 1u : 0u);
  } else {
    cpu->write_word(tcb + 0x94, saved_sr | 0x404u);
  }
  // The mask clears the branch-delay bit and the exception code but keeps the pending-interrupt
  // bits: 0x80000424 becomes 0x00000420.
  cpu->write_word(tcb + 0x98, (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | kExcSyscall);
}

// The call is chosen by $a0, not by the code field in the instruction. Calls 1 and 2 return 0 with
// pc at 0, call 3 returns the scheduler's result, and the others return 1 after the guest's vector
// has been dispatched.
int psx_syscall(CPUState* cpu, uint32_t code) {
  (void)code;
  const uint32_t fn = cpu->gpr[PSX_R_A0];
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  switch (fn) {
    case 1:  // EnterCriticalSection
      // The save comes first, since it needs SR as it was before the call and pc before it is
      // zeroed. Adding 4 resumes after the SYSCALL instead of repeating it.
      psx_save_critical_context(cpu, cpu->pc + 4, 1);
      g_pc0_reason = 3;
      // Must be read before the bit is cleared: $v0 is 1 if interrupts were enabled and 0 for a
      // nested call.
      cpu->gpr[PSX_R_V0] = sr & kSrIec;
      sr &= ~kSrIec;
      cpu->pc = 0;
      return 0;
    case 2:  // ExitCriticalSection
      psx_save_critical_context(cpu, cpu->pc + 4, 2);
      // Interrupts are switched on whatever their earlier state, so critical sections do not nest:
      // one exit ends them all.
      sr |= kSrIec | kSrIm2;
      g_pc0_reason = 3;
      cpu->pc = 0;
      return 0;
    case 3:  // ChangeThread(a1 = new TCB)
      return psx_sched_change_thread(cpu, cpu->gpr[PSX_R_A1]);
    default:
      break;
  }
  // A zero word at the RAM vector means that no handler has been installed there, so the call is
  // fatal.
  if (cpu->read_word(kRamVector) == 0) {
    char msg[80];
    std::snprintf(msg, sizeof msg, "SYSCALL %u with no handler @ PC=0x%08X", fn, cpu->pc);
    trap_crash(msg);
  }
  // The branch-delay bit is the SYSCALL's own (clear: EPC is its address),
  // not one left by an earlier exception taken in a delay slot.
  cpu->cop0[PSX_COP0_EPC] = cpu->pc;
  cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | kExcSyscall;
  push_ku_ie(cpu);
  ls_note_exception_entry();
  // sr refers to the live register, already shifted by push_ku_ie. That touches only bits 0-5, so
  // BEV still selects between the ROM and RAM vectors.
  psx_dispatch(cpu, (sr & kSrBev) ? kBootVector : kRamVector);
  return 1;
}

void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
  (void)cpu;
  char msg[64];
  std::snprintf(msg, sizeof msg, "BREAK @ PC=0x%08X, code=0x%05X", pc, code & 0xFFFFFu);
  trap_crash(msg);
}

// Hands a BREAK to the guest if its RAM vector is a load-address-and-jump stub into RAM above the
// kernel's area. All checks come before the first write, so a return of 0 leaves the CPU
// untouched. On 1, pc stands at the vector but nothing has been dispatched yet.
int psx_break_enter_guest_vector(CPUState* cpu, uint32_t pc) {
  if (psx_get_in_exception() || (cpu->cop0[PSX_COP0_SR] & kSrBev)) return 0;
  const uint32_t w0 = cpu->read_word(kRamVector), w1 = cpu->read_word(kRamVector + 4),
                 w2 = cpu->read_word(kRamVector + 8);
  if (op_of(w0) != opc::LUI) return 0;
  const uint32_t r = rt_of(w0);
  uint32_t target;
  if (op_of(w1) == opc::ORI && rs_of(w1) == r && rt_of(w1) == r) target = (w0 << 16) | mips::uimm_of(w1);
  else if (op_of(w1) == opc::ADDIU && rs_of(w1) == r && rt_of(w1) == r) target = (w0 << 16) + simm_of(w1);
  else return 0;
  if (!is_jr(w2, r)) return 0;
  const uint32_t p = target & 0x1FFFFFFFu;
  // The lowest 64 KB belong to the BIOS kernel, so a vector to 0x80000C80 is turned down, while
  // 0x80051234 (physical 0x51234) is accepted.
  if (p < 0x10000u || p > 0x1FFFFFu) return 0;
  cpu->cop0[PSX_COP0_EPC] = pc;
  cpu->pc = kRamVector;
  cpu->cop0[PSX_COP0_CAUSE] = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | kExcBreak;
  push_ku_ie(cpu);
  if (s_break_guest_count == 0) {
    s_break_guest_first_pc = pc;
    s_break_guest_first_code = mips::code_of(cpu->read_word(pc));
  }
  // The count stops at its maximum; wrapping to 0 would let a later BREAK overwrite the details
  // kept for the first.
  if (s_break_guest_count != 0xFFFFFFFFu) s_break_guest_count++;
  return 1;
}

// out needs room for three words: the count, then the pc and the code of the first BREAK
// delivered.
void psx_break_guest_vector_stats(uint32_t* out) {
  if (!out) return;
  out[0] = s_break_guest_count;
  out[1] = s_break_guest_first_pc;
  out[2] = s_break_guest_first_code;
}

void psx_arith_overflow(CPUState* cpu) {
  char msg[48];
  std::snprintf(msg, sizeof msg, "OVERFLOW @ PC=0x%08X", cpu->pc);
  trap_crash(msg);
}

void psx_unaligned_access(CPUState* cpu, uint32_t address, uint32_t pc) {
  char text[1024];
  int n = std::snprintf(text, sizeof text,
                        "ADEL: addr=0x%08X PC=0x%08X ra=0x%08X v0=0x%08X a0=0x%08X t9=0x%08X (hit #%d)\n"
                        "  Callback table at 0x800DFEE0:",
                        address, pc, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_V0], cpu->gpr[PSX_R_A0],
                        cpu->gpr[PSX_R_T9], 1);
  size_t len = n > 0 ? static_cast<size_t>(n) : 0;
  // Prints eleven words, 0x800DFEE0 to 0x800DFF08; the word after them is the one shown as Mask.
  // The length test matters because sizeof text - len is unsigned and would wrap once the text is
  // full.
  for (int i = 0; i <= 10 && len < sizeof text; ++i)
    len += std::snprintf(text + len, sizeof text - len, " [%d]=0x%08X", i,
                         cpu->read_word(0x800DFEE0u + 4u * static_cast<uint32_t>(i)));
  if (len < sizeof text)
    std::snprintf(text + len, sizeof text - len, "\n  Mask=0x%08X s0=0x%08X s1=0x%08X s2=0x%08X",
                  cpu->read_word(0x800DFF0Cu), cpu->gpr[PSX_R_S0], cpu->gpr[PSX_R_S1], cpu->gpr[PSX_R_S2]);
  trap_crash(text);
}

// Settles a jump that no native code serves, from the expected cases to the fatal ones. Each path
// that returns has set cpu->pc, either to the address to go on from or to 0.
void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t key) {
  if (target == 0) {
    g_pc0_reason = 4;
    cpu->pc = 0;
    return;
  }
  if (target == PSX_EXC_SENTINEL) {
    // Inside an exception the sentinel marks the handler's end, and the longjmp leaves through the
    // native frames. The counters below therefore cover arrivals outside an exception.
    if (psx_get_in_exception()) {
      cpu->pc = 0;
      psx_exception_longjmp();
    }
    g_sentinel_reach_traps++;
    // An RFE the interpreter took asynchronously left its resume PC.
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    // Tested before the quiet key, so a pending resume address wins over a quiet end.
    if (g_sentinel_reach_async != 0) {
      g_async_rfe_fire_count++;
      cpu->pc = g_sentinel_reach_async;
      return;
    }
    if (key == kQuietKey) {
      cpu->pc = 0;
      return;
    }
  } else if (key == kQuietKey) {
    cpu->pc = 0;
    return;
  }
  // Has to precede decode_stub, which reads instruction words starting at the target.
  if (target & 3u) misaligned_report(cpu, target, key);
  uint32_t dest = 0;
  // A recognised stub only moves pc to its destination; it is neither recorded nor reported as
  // unknown.
  if (decode_stub(cpu, target, &dest)) {
    cpu->pc = dest;
    return;
  }
  // Recorded before the fail-fast test, so the target is noted whether the run halts or goes on.
  psx_unknown_dispatch_record(target, key, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_A0], cpu->gpr[PSX_R_A1]);
  if (fail_fast()) {
    // The report is limited to 256 bytes; the buffer is larger so that the
    // cut is explicit.
    char msg[512];
    std::snprintf(msg, sizeof msg,
                  "FAIL-FAST unknown dispatch: addr=0x%08X phys=0x%08X ra=0x%08X a0=0x%08X a1=0x%08X \xE2\x80\x94 see "
                  "psx_last_run_report.json\n(recompiler discovery gap: if addr is BIOS ROM, seed it \xE2\x80\x94 "
                  "recompiler/seeds/ \xE2\x80\x94 and regen; PSX_FAIL_FAST_UNKNOWN_DISPATCH=0 to survive-and-log "
                  "instead)\n",
                  target, key, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_A0], cpu->gpr[PSX_R_A1]);
    msg[255] = '\0';
    trap_crash(msg);
  }
  psx_log_problem("tavrun runtime: no native code for guest target 0x%08X (key 0x%08X, ra 0x%08X)", target, key,
                  cpu->gpr[PSX_R_RA]);
  // Reached only with fail-fast switched off: the target is logged and pc is left at 0, with the
  // same reason as a jump to address 0.
  g_pc0_reason = 4;
  cpu->pc = 0;
}

}  // extern "C"
