// The R3000A interpreter for code that exists only in RAM.
//
// One call of exec_one_fetched runs one instruction word as if fetched from
// a guest PC, in this order:
//   1. age the withheld load (the software load delay, kernel area and ROM)
//   2. mod hooks (instruction hook, immediate patch)
//   3. remember rt's old value (LB..LWR into a nonzero rt at a PC in the
//      first 64 KB or the BIOS ROM are withheld in step 9)
//   4. draw-distance clamp; execution bitmaps
//   5. *next_out = pc + 4
//   6. instruction-fetch timing through the icache model
//   7. the one-cycle issue step with the load credits (not for the seven
//      loads, whose timing comes with the load)
//   8. execute
//   9. withhold the loaded value when step 3 said so
// Register 0 is forced back to 0 after every instruction.
//
// Exceptions: misaligned LH/LHU/LW, SH/SW and JR/JALR targets enter the
// guest vector (0x80000080, 0xBFC00180 with SR.BEV) with BadVAddr, EPC,
// the SR mode stack and CAUSE. An exception raised by the instruction of a
// branch delay slot wins over the branch, as on the R3000A: EPC names the
// branch, CAUSE.BD is set and the branch's own target is dropped. Signed
// overflow of ADD/ADDI/SUB never traps here (game code relies on the
// wrapping result, as its compiled form does).
//
// Enhancement hooks: the widescreen, precision-geometry, draw-distance and
// mod queries are asked where generated code asks them. The widescreen
// engine's site hooks are asked only while its sites are live
// (g_psx_ws_sites_live): compares, branches, ADDI/ADDIU/ORI/LUI, LH/LHU/LW,
// AND, SUB/SUBU and SH.
//
// Everything runs on the emulation thread.
#include <cstring>
#include <type_traits>

#include "core_internal.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "core/enhancements.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "psx_irq.h"
#include "core/latency.h"
#include "core/memory.h"
#include "psx_mods.h"
#include "core/traps.h"

int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_interp_run_debug_polls = 0;
// g_dirty_ram_insns_run, g_dirty_safe_resume_pc and the execution bitmaps
// belong to dirty-RAM dispatch, which keeps the run bookkeeping.

namespace {

constexpr uint32_t kSrIec = 1u << 0;
constexpr uint32_t kSrBev = 1u << 22;
constexpr uint32_t kVectorRam = 0x80000080u;
constexpr uint32_t kVectorRom = 0xBFC00180u;
constexpr uint32_t kCauseCe = 3u << 28;

// The geometry engine (interp_set_cop2).
const PsxCop2Ops* s_cop2 = nullptr;

void cop2_execute(CPUState* cpu, uint32_t command) {
  if (s_cop2 && s_cop2->execute) s_cop2->execute(cpu, command);
}
uint32_t cop2_read_data(CPUState* cpu, uint32_t index) {
  return s_cop2 && s_cop2->read_data ? s_cop2->read_data(cpu, index) : 0;
}
uint32_t cop2_read_ctrl(CPUState* cpu, uint32_t index) {
  return s_cop2 && s_cop2->read_ctrl ? s_cop2->read_ctrl(cpu, index) : 0;
}
void cop2_write_data(CPUState* cpu, uint32_t index, uint32_t value) {
  if (s_cop2 && s_cop2->write_data) s_cop2->write_data(cpu, index, value);
}
void cop2_write_ctrl(CPUState* cpu, uint32_t index, uint32_t value) {
  if (s_cop2 && s_cop2->write_ctrl) s_cop2->write_ctrl(cpu, index, value);
}
void cop2_precision_store_word(uint32_t address, uint32_t reg) {
  if (s_cop2 && s_cop2->precision_store_word) s_cop2->precision_store_word(address, reg);
}

constexpr const char* kWhyPrimary = "primary opcode";
constexpr const char* kWhyRegimm = "REGIMM rt";
constexpr const char* kWhyCop0 = "COP0 op";
constexpr const char* kWhyCop2 = "COP2 op";
constexpr const char* kWhyDelaySlot = "control-transfer in delay slot";
constexpr const char* kWhyGuard = "instruction guard";

// The withheld load of the software load delay.
struct PendingLoad {
  uint32_t rt = 0;
  uint32_t val = 0;
  uint32_t age = 0;
  uint32_t armed = 0;
  uint32_t from_state = 0;
};
PendingLoad s_ld;

int s_in_delay_slot = 0;
// Set by an exception raised inside a delay slot; the branch then leaves
// the exception's vector as the next PC.
int s_ds_exception = 0;
PsxInterpHooks s_hooks = {};
int s_reserved_traps = 0;
int s_load_timing = -1;  // PSX_LOAD_DELAY, read once

// Register roles of the issue step: bit 0 rs, bit 1 rt, bit 2 rd, bit 3 r31.
constexpr uint8_t kRoleRs = 1, kRoleRt = 2, kRoleRd = 4, kRoleRa = 8;

constexpr uint8_t kSpecialRoles[64] = {
    /*00 SLL*/ 6, 0, /*SRL*/ 6, /*SRA*/ 6, /*SLLV*/ 7, 0, /*SRLV*/ 7, /*SRAV*/ 7,
    /*08 JR*/ 5, /*JALR*/ 5, 0, 0, /*SYSCALL*/ 0, /*BREAK*/ 0, 0, 0,
    /*10 MFHI*/ 4, /*MTHI*/ 1, /*MFLO*/ 4, /*MTLO*/ 1, 0, 0, 0, 0,
    /*18 MULT*/ 3, 3, 3, /*DIVU*/ 3, 0, 0, 0, 0,
    /*20 ADD*/ 7, 7, 7, /*SUBU*/ 7, /*AND*/ 7, 7, 7, /*NOR*/ 7,
    /*28*/ 0, 0, /*SLT*/ 7, /*SLTU*/ 7, 0, 0, 0, 0,
    /*30*/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
static_assert(sizeof(kSpecialRoles) == 64);

constexpr uint8_t kOpRoles[64] = {
    /*00 SPECIAL*/ 0, /*REGIMM*/ 1, /*J*/ 0, /*JAL*/ 8, /*BEQ*/ 3, /*BNE*/ 3, /*BLEZ*/ 1, /*BGTZ*/ 1,
    /*08 ADDI*/ 3, 3, /*SLTI*/ 3, 3, /*ANDI*/ 3, 3, /*XORI*/ 3, /*LUI*/ 2,
    /*10 COP0*/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    /*20 LB*/ 1, 1, 1, 1, 1, 1, /*LWR*/ 1, 0,
    /*28 SB*/ 3, 3, 3, /*SW*/ 3, 0, 0, /*SWR*/ 3, 0,
    /*30*/ 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
static_assert(sizeof(kOpRoles) == 64);

// Primary opcodes the interpreter executes (SPECIAL, REGIMM, COP0 and COP2
// are checked further by their sub-fields).
constexpr uint64_t bit(unsigned n) { return 1ull << n; }
constexpr uint64_t kPrimaryOk = 0x1FFFFull /* 0x00-0x10 */ | bit(0x12) | 0x7Full << 0x20 /* LB..LWR */ |
                                0xFull << 0x28 /* SB..SW */ | bit(0x2E) | bit(0x32) | bit(0x3A);

inline uint32_t op_of(uint32_t w) { return w >> 26; }
inline uint32_t rs_of(uint32_t w) { return (w >> 21) & 31u; }
inline uint32_t rt_of(uint32_t w) { return (w >> 16) & 31u; }
inline uint32_t rd_of(uint32_t w) { return (w >> 11) & 31u; }
inline uint32_t simm(uint32_t w) { return static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(w))); }
inline uint32_t uimm(uint32_t w) { return w & 0xFFFFu; }

// Of those, the ones checked further by their sub-fields.
constexpr uint64_t kPrimaryBySubfield = bit(0x01) | bit(0x10) | bit(0x12);

// The fixed reason of an encoding the interpreter refuses, or null.
inline const char* refusal_of(uint32_t w) {
  const uint32_t op = op_of(w);
  if (__builtin_expect(((kPrimaryOk & ~kPrimaryBySubfield) >> op) & 1u, 1)) return nullptr;
  if (!((kPrimaryOk >> op) & 1u)) return kWhyPrimary;
  if (op == 1) {
    const uint32_t rt = rt_of(w);
    return (rt == 0 || rt == 1 || rt == 16 || rt == 17) ? nullptr : kWhyRegimm;
  }
  if (op == 0x10) {
    const uint32_t rs = rs_of(w);
    if (rs == 0 || rs == 2 || rs == 4 || rs == 6) return nullptr;
    return (rs == 16 && (w & 63u) == 16) ? nullptr : kWhyCop0;
  }
  if (op == 0x12) {
    if (w & (1u << 25)) return nullptr;
    const uint32_t rs = rs_of(w);
    return (rs == 0 || rs == 2 || rs == 4 || rs == 6) ? nullptr : kWhyCop2;
  }
  return nullptr;
}

int refuse(uint32_t pc, uint32_t word, const char* why) {
  g_dirty_ram_aborts++;
  g_unsupported_seen = 1;
  g_unsupported_pc = pc;
  g_unsupported_insn = word;
  g_unsupported_reason = why;
  return 1;
}

inline void commit_withheld(CPUState* cpu) {
  s_ld.armed = 0;
  if (s_ld.rt != 0 && s_ld.rt < 32) cpu->gpr[s_ld.rt] = s_ld.val;
  cpu->gpr[0] = 0;
}

// Synchronous exception entry. Returns 1 (control left the straight line).
int raise_exception(CPUState* cpu, uint32_t pc, uint32_t code, uint32_t bad_vaddr, uint32_t ce) {
  const int ds = s_in_delay_slot != 0;
  const uint32_t epc = ds ? pc - 4u : pc;
  if (ds) s_ds_exception = 1;
  if (s_hooks.exception) {
    s_hooks.exception(s_hooks.user, cpu, code, epc, ds, bad_vaddr);
    return 1;
  }
  if (code == PSX_EXC_ADEL || code == PSX_EXC_ADES) cpu->cop0[PSX_COP0_BADVADDR] = bad_vaddr;
  cpu->cop0[PSX_COP0_EPC] = epc;
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  sr = (sr & ~0x3Fu) | ((sr << 2) & 0x3Cu);
  uint32_t cause = (cpu->cop0[PSX_COP0_CAUSE] & 0x7FFFFF83u) | (code << 2);
  if (code == PSX_EXC_CPU) cause = (cause & ~kCauseCe) | ((ce & 3u) << 28);
  if (ds) cause |= PSX_CAUSE_BD;
  cpu->cop0[PSX_COP0_CAUSE] = cause;
  cpu->pc = (sr & kSrBev) ? kVectorRom : kVectorRam;
  return 1;
}

// Reserved (10) or coprocessor-unusable (11) exception for a refused primary
// opcode, when those traps are switched on.
int reserved_trap(CPUState* cpu, uint32_t pc, uint32_t word) {
  const uint32_t op = op_of(word);
  const bool cop_op = (op & 0x30u) == 0x10u && (op & 0xCu) == 0;  // COP0-COP3
  const bool cop_mem = op >= 0x30u && (op & 0x3u) != 2u;        // LWCz/SWCz, z != 2
  if (cop_op || cop_mem) return raise_exception(cpu, pc, PSX_EXC_CPU, 0, op & 3u);
  return raise_exception(cpu, pc, PSX_EXC_RI, 0, 0);
}

// One guest cycle of the issue step. Never opens a batch: a batch left open
// by generated code is folded in and everything is committed at once. With
// the clock unscaled and live, the cycle is a plain add below the fast limit.
// Never called during load/store replay.
__attribute__((noinline)) void charge_one_cycle_general() {
  uint32_t k = 1;
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    const uint32_t v = g_psx_gcs_frac + g_psx_gcs_recip_q16;
    g_psx_gcs_frac = v & 0xFFFFu;
    k = v >> 16;
    if (k == 0) return;
  } else if (((uint32_t)g_event_step_conservative | (uint32_t)psx_in_device_service) == 0 &&
             g_psx_cycle_fast_limit != 0 && psx_cycle_count + 1 <= g_psx_cycle_fast_limit) {
    psx_cycle_count++;
    return;
  }
  tav_core::clock_commit<true>(tav_core::clock_fold_batch(k));
}

__attribute__((always_inline)) inline void charge_one_cycle() {
  if (__builtin_expect(g_psx_gcs_recip_q16 == 0x10000u &&
                           ((uint32_t)g_event_step_conservative | (uint32_t)psx_in_device_service |
                            g_psx_cyc_batch) == 0,
                       1)) {
    // Unscaled, live, no batch open: the cycle itself.
    if (g_psx_cycle_fast_limit != 0 && psx_cycle_count + 1 <= g_psx_cycle_fast_limit) psx_cycle_count++;
    else tav_core::clock_commit<true>(1);
    return;
  }
  charge_one_cycle_general();
}

// The file's own copy of the multi-cycle charge (psx_cyc_charge) for the
// RAM loads: the batching rule with its common case inline.
__attribute__((always_inline)) inline void charge_cycles(uint32_t n) {
  if (g_psx_gcs_recip_q16 != 0x10000u ||
      ((uint32_t)g_ls_replay_active | (uint32_t)g_event_step_conservative | (uint32_t)psx_in_device_service |
       (uint32_t)g_psx_cyc_bb_defer) != 0 ||
      g_psx_cyc_local_acc != nullptr) {
    psx_cyc_charge(n);
    return;
  }
  tav_core::clock_batch_add<false, true>(n);
}

// Step 7: the issue cycle (or one step of load credit), the credits of the
// registers the instruction names, and the retiring of the pending load.
__attribute__((always_inline)) inline void issue_step(CPUState* cpu, uint32_t word, uint32_t op) {
  tav_core::step_issue_and_retire(
      cpu,
      [] {
        if (!g_ls_replay_active) charge_one_cycle();
      },
      [cpu, word, op] {
        uint32_t roles;
        if (op == 0) roles = kSpecialRoles[word & 63u];
        else if (op == 1) roles = (rt_of(word) & 0x1Eu) == 16u ? kRoleRa : kOpRoles[1];
        else roles = kOpRoles[op];
        // Register 0 is never waited on; its credit entry stays as it is,
        // which lets a role the instruction does not have clear entry 0
        // in place of a branch.
        const uint8_t keep0 = cpu->load_credit[0];
        cpu->load_credit[(roles & kRoleRs) ? rs_of(word) : 0u] = 0;
        cpu->load_credit[(roles & kRoleRt) ? rt_of(word) : 0u] = 0;
        cpu->load_credit[(roles & kRoleRd) ? rd_of(word) : 0u] = 0;
        cpu->load_credit[(roles & kRoleRa) ? 31u : 0u] = 0;
        cpu->load_credit[0] = keep0;
      });
}

// Timing of a load from main RAM: the timed load's issue step, credits and
// retiring, then the RAM wait (5, plus 2 when no load was outstanding).
__attribute__((always_inline)) inline void ram_load_timing(CPUState* cpu, uint32_t rt, uint32_t base) {
  tav_core::load_issue_and_retire(cpu, rt, charge_cycles, [cpu, base] {
    if (base != 0) cpu->load_credit[base] = 0;
  });
  tav_core::load_wait(cpu, rt, tav_core::kRamLoadWait, charge_cycles);
}

inline bool load_timing_on() {
  if (s_load_timing < 0) s_load_timing = psx_load_delay_enabled() ? 1 : 0;
  return s_load_timing != 0;
}

// The interpreter's own RAM path for halfword and word loads.
inline bool fast_ram(uint32_t addr) {
  return addr < 0xC0000000u && (addr & 0x1F800000u) == 0 && (g_ls_mode | g_ds_recording) == 0;
}

// Halfword and word loads from main RAM: the value, then the timing (no
// poll-proof charge on this path).
template <typename T>
__attribute__((always_inline)) inline uint32_t load_ram(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t base) {
  if (fast_ram(addr)) {
    T v;
    std::memcpy(&v, g_psx_ram + (addr & g_psx_ram_mask & ~static_cast<uint32_t>(sizeof(T) - 1)), sizeof(T));
    psx_hr_runtime_fast_loads[sizeof(T) == 4 ? 2 : 1]++;  // by width: byte, half, word
    if (load_timing_on()) ram_load_timing(cpu, rt, base);
    return v;
  }
  if constexpr (sizeof(T) == 4) return psx_cyc_load_word_slow(cpu, addr, rt, 1u << base);
  else return psx_cyc_load_half_slow(cpu, addr, rt, 1u << base);
}

// Byte loads from main RAM (psx_cyc_load_byte with its RAM case inline):
// the timing first, then the value, directly when the bus allows it.
__attribute__((always_inline)) inline uint32_t load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t base) {
  if (fast_ram(addr) && tav_core::poll_proof_cycles() == 0) {
    if (load_timing_on()) ram_load_timing(cpu, rt, base);
    if (psx_direct_load_allowed(addr)) {
      psx_hr_runtime_fast_loads[0]++;
      return g_psx_ram[addr & g_psx_ram_mask];
    }
    return psx_read_byte(addr) & 0xFFu;
  }
  return psx_cyc_load_byte(cpu, addr, rt, 1u << base);
}

inline uint32_t mem_address(CPUState* cpu, uint32_t pc, uint32_t orig, uint32_t word) {
  uint32_t a = cpu->gpr[rs_of(word)] + simm(word);
  if (g_psx_mod_instruction_hooks) a = psx_mod_memory_address(cpu, pc, orig, a);
  return a;
}

// LH, LHU and LW: a misaligned address raises the load address error, else
// the value (sign-extended for a signed T) goes to rt.
template <typename T>
__attribute__((always_inline)) inline int load_aligned(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr,
                                                       uint32_t rt, uint32_t rs) {
  if (addr & (sizeof(T) - 1u)) return raise_exception(cpu, pc, PSX_EXC_ADEL, addr, 0);
  using U = std::make_unsigned_t<T>;
  uint32_t v = load_ram<U>(cpu, addr, rt, rs);
  if constexpr (std::is_signed_v<T>) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<T>(v)));
  if (PSX_WS_HIT(pc)) v = psx_ws_hook_value(pc, word, addr, 0, v);
  cpu->gpr[rt] = v;
  psx_pgxp_load(cpu, word, addr, v);
  return 0;
}

// SB, SH and SW: a misaligned address raises the store address error, else
// rt cut to the width goes to the bus.
template <uint32_t kBytes>
__attribute__((always_inline)) inline int store_aligned(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr,
                                                        uint32_t rt) {
  if (addr & (kBytes - 1u)) return raise_exception(cpu, pc, PSX_EXC_ADES, addr, 0);
  uint32_t v = kBytes == 4 ? cpu->gpr[rt] : cpu->gpr[rt] & ((1u << (8u * kBytes)) - 1u);
  if (kBytes == 2 && PSX_WS_HIT(pc)) v = psx_ws_hook_store(pc, word, v);
  g_debug_last_store_pc = pc;
  if constexpr (kBytes == 1) cpu->write_byte(addr, v);
  else if constexpr (kBytes == 2) cpu->write_half(addr, v);
  else cpu->write_word(addr, v);
  psx_pgxp_store(cpu, word, addr, v);
  return 0;
}

// The widescreen sites of a branch (its own test, the keep rule, the masked
// reject): the engine's decision while sites are live.
inline int ws_branch(uint32_t pc, uint32_t word, uint32_t v, int taken) {
  return PSX_WS_HIT(pc) ? psx_ws_hook_branch(pc, word, v, taken) : taken;
}

inline bool in_kernel_or_rom(uint32_t pc) {
  const uint32_t p = pc & 0x1FFFFFFFu;
  return (pc & 0x1FFF0000u) == 0 || (p >= 0x1FC00000u && p <= 0x1FC7FFFFu);
}

// Runs the delay slot and finishes a branch: the target when taken, else
// pc + 8. An exception of the delay-slot instruction keeps its vector.
inline int finish_branch(CPUState* cpu, uint32_t pc, int taken, uint32_t target) {
  exec_delay_slot(cpu, pc + 4u);
  if (s_ds_exception) {
    s_ds_exception = 0;
    return 1;
  }
  cpu->pc = taken ? target : pc + 8u;
  return 1;
}

// JAL/JALR after the link: the delay slot, then the call path.
int finish_call(CPUState* cpu, uint32_t pc, uint32_t target, int link_reg, uint32_t* next_out) {
  exec_delay_slot(cpu, pc + 4u);
  if (s_ds_exception) {
    s_ds_exception = 0;
    return 1;
  }
  if (s_hooks.call && !g_unsupported_seen) {
    const int r = s_hooks.call(s_hooks.user, cpu, pc, target, pc + 8u, cpu->gpr[PSX_R_SP], link_reg, next_out);
    if (r == 0) return 0;
    if (r == 1) return 1;
  }
  cpu->pc = target;
  return 1;
}

__attribute__((always_inline)) inline int exec_special(CPUState* cpu, uint32_t pc, uint32_t word,
                                                       uint32_t* next_out) {
  const uint32_t rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
  const uint32_t a = cpu->gpr[rs], b = cpu->gpr[rt];
  const uint32_t sa = (word >> 6) & 31u;
  uint32_t r;
  switch (word & 63u) {
    case 0x00: r = b << sa; break;
    case 0x02: r = b >> sa; break;
    case 0x03: r = static_cast<uint32_t>(static_cast<int32_t>(b) >> sa); break;
    case 0x04: r = b << (a & 31u); break;
    case 0x06: r = b >> (a & 31u); break;
    case 0x07: r = static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31u)); break;
    case 0x08:  // JR
      if (a & 3u) return raise_exception(cpu, pc, PSX_EXC_ADEL, a, 0);
      return finish_branch(cpu, pc, 1, a);
    case 0x09:  // JALR
      if (a & 3u) return raise_exception(cpu, pc, PSX_EXC_ADEL, a, 0);
      if (rd != 0) cpu->gpr[rd] = pc + 8u;
      return finish_call(cpu, pc, a, static_cast<int>(rd), next_out);
    case 0x0C:  // SYSCALL
      cpu->pc = pc;
      psx_syscall(cpu, word >> 6);
      return cpu->pc != 0 ? 1 : 0;
    case 0x0D:  // BREAK
      if (!s_in_delay_slot) {
        if (s_ld.armed) commit_withheld(cpu);
        if (psx_break_enter_guest_vector(cpu, pc)) return 1;
      }
      psx_break(cpu, word >> 6, pc);
    case 0x10:
      psx_muldiv_stall(cpu);
      r = cpu->hi;
      break;
    case 0x11:
      cpu->hi = a;
      psx_pgxp_alu(cpu, word, a, a, 0);
      return 0;
    case 0x12:
      psx_muldiv_stall(cpu);
      r = cpu->lo;
      break;
    case 0x13:
      cpu->lo = a;
      psx_pgxp_alu(cpu, word, a, a, 0);
      return 0;
    case 0x18: {
      const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
      cpu->lo = static_cast<uint32_t>(p);
      cpu->hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
      psx_muldiv_set(cpu, psx_mult_latency_s(static_cast<int32_t>(a)));
      psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
      return 0;
    }
    case 0x19: {
      const uint64_t p = static_cast<uint64_t>(a) * b;
      cpu->lo = static_cast<uint32_t>(p);
      cpu->hi = static_cast<uint32_t>(p >> 32);
      psx_muldiv_set(cpu, psx_mult_latency_u(a));
      psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
      return 0;
    }
    case 0x1A: {
      const int32_t n = static_cast<int32_t>(a), d = static_cast<int32_t>(b);
      if (d == 0) {
        cpu->hi = a;
        cpu->lo = n < 0 ? 1u : 0xFFFFFFFFu;
      } else if (a == 0x80000000u && d == -1) {
        cpu->lo = 0x80000000u;
        cpu->hi = 0;
      } else {
        cpu->lo = static_cast<uint32_t>(n / d);
        cpu->hi = static_cast<uint32_t>(n % d);
      }
      psx_muldiv_set(cpu, PSX_DIV_LATENCY);
      psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
      return 0;
    }
    case 0x1B:
      if (b == 0) {
        cpu->hi = a;
        cpu->lo = 0xFFFFFFFFu;
      } else {
        cpu->lo = a / b;
        cpu->hi = a % b;
      }
      psx_muldiv_set(cpu, PSX_DIV_LATENCY);
      psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
      return 0;
    case 0x20:
    case 0x21: r = a + b; break;
    case 0x22:
    case 0x23: r = a - b; break;
    case 0x24: r = a & b; break;
    case 0x25: r = a | b; break;
    case 0x26: r = a ^ b; break;
    case 0x27: r = ~(a | b); break;
    case 0x2A: r = static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1u : 0u; break;
    case 0x2B: r = a < b ? 1u : 0u; break;
    default:
      // Unassigned SPECIAL functions do nothing.
      return 0;
  }
  if (PSX_WS_HIT(pc)) {
    const uint32_t fn = word & 63u;
    if (fn == 0x2A || fn == 0x2B) r = psx_ws_hook_compare(pc, word, a, b, r);
    else if (fn == 0x22 || fn == 0x23 || fn == 0x24) r = psx_ws_hook_value(pc, word, a, b, r);
  }
  cpu->gpr[rd] = r;
  psx_pgxp_alu(cpu, word, r, a, b);
  return 0;
}

int exec_cop0(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t cop0_value) {
  const uint32_t rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
  if (rs == 0 || rs == 2) {  // MFC0 (and CFC0)
    cpu->gpr[rt] = cop0_value;
    cpu->load_pending_reg = static_cast<uint8_t>(rt);
    cpu->load_pending_latency = 0;
    return 0;
  }
  if (rs == 4 || rs == 6) {  // MTC0 (and CTC0)
    const uint32_t v = cpu->gpr[rt];
    if (rd == PSX_COP0_CAUSE) {
      // Only the two software-interrupt bits of CAUSE are writable.
      cpu->cop0[rd] = (cpu->cop0[rd] & ~0x300u) | (v & 0x300u);
    } else {
      cpu->cop0[rd] = v;
    }
    if (rd == PSX_COP0_SR || rd == PSX_COP0_CAUSE) {
      const uint32_t sr = cpu->cop0[PSX_COP0_SR];
      if (((cpu->cop0[PSX_COP0_CAUSE] >> 8) & (sr >> 8) & 3u) != 0 && (sr & kSrIec)) {
        // A software interrupt became deliverable: take it at pc + 4.
        cpu->pc = pc + 4u;
        g_dirty_safe_resume_pc = pc + 4u;
        psx_check_interrupts(cpu);
        g_dirty_safe_resume_pc = 0;
        return cpu->pc != pc + 4u ? 1 : 0;
      }
    }
    return 0;
  }
  // RFE: pop the mode stack.
  uint32_t& sr = cpu->cop0[PSX_COP0_SR];
  sr = (sr & ~0xFu) | ((sr >> 2) & 0xFu);
  psx_rfe_mark_escape();
  return 0;
}

int exec_cop2(CPUState* cpu, uint32_t word) {
  const uint32_t rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
  if (word & (1u << 25)) {
    cop2_execute(cpu, word & 0x1FFFFFFu);
    psx_pgxp_cop2(cpu, word, 0, 0);
    return 0;
  }
  uint32_t v;
  switch (rs) {
    case 0:
      psx_gte_read(cpu, rt);
      v = cop2_read_data(cpu, rd);
      cpu->gpr[rt] = v;
      break;
    case 2:
      psx_gte_read(cpu, rt);
      v = cop2_read_ctrl(cpu, rd);
      cpu->gpr[rt] = v;
      break;
    case 4:
      psx_gte_stall(cpu);
      v = cpu->gpr[rt];
      cop2_write_data(cpu, rd, v);
      break;
    default:  // 6, CTC2
      psx_gte_stall(cpu);
      v = cpu->gpr[rt];
      cop2_write_ctrl(cpu, rd, v);
      break;
  }
  psx_pgxp_cop2(cpu, word, v, 0);
  return 0;
}

__attribute__((always_inline)) inline int exec_word(CPUState* cpu, uint32_t pc, uint32_t orig, uint32_t word,
                                                    uint32_t op, uint32_t cop0_value, uint32_t* next_out) {
  const uint32_t rs = rs_of(word), rt = rt_of(word);
  switch (op) {
    case 0x00: return exec_special(cpu, pc, word, next_out);
    case 0x01: {
      const int32_t v = static_cast<int32_t>(cpu->gpr[rs]);
      int taken = (rt & 1u) ? v >= 0 : v < 0;
      if ((rt & 0x1Eu) == 16u) cpu->gpr[PSX_R_RA] = pc + 8u;
      taken = ws_branch(pc, word, static_cast<uint32_t>(v), taken);
      taken = enh_ws_nclip_branch(pc, word, v, taken);
      return finish_branch(cpu, pc, taken, pc + 4u + (simm(word) << 2));
    }
    case 0x02: return finish_branch(cpu, pc, 1, ((pc + 4u) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2));
    case 0x03: {
      const uint32_t target = ((pc + 4u) & 0xF0000000u) | ((word & 0x3FFFFFFu) << 2);
      cpu->gpr[PSX_R_RA] = pc + 8u;
      return finish_call(cpu, pc, target, PSX_R_RA, next_out);
    }
    case 0x04: {
      int taken = cpu->gpr[rs] == cpu->gpr[rt];
      taken = ws_branch(pc, word, cpu->gpr[rs], taken);
      return finish_branch(cpu, pc, taken, pc + 4u + (simm(word) << 2));
    }
    case 0x05: {
      int taken = cpu->gpr[rs] != cpu->gpr[rt];
      taken = ws_branch(pc, word, cpu->gpr[rs], taken);
      return finish_branch(cpu, pc, taken, pc + 4u + (simm(word) << 2));
    }
    case 0x06:
    case 0x07: {
      const int32_t v = static_cast<int32_t>(cpu->gpr[rs]);
      int taken = op == 0x06 ? v <= 0 : v > 0;
      taken = ws_branch(pc, word, static_cast<uint32_t>(v), taken);
      taken = enh_ws_nclip_branch(pc, word, v, taken);
      return finish_branch(cpu, pc, taken, pc + 4u + (simm(word) << 2));
    }
    case 0x08:
    case 0x09: {
      const uint32_t a = cpu->gpr[rs];
      uint32_t r = a + simm(word);
      if (PSX_WS_HIT(pc)) r = psx_ws_hook_value(pc, word, a, simm(word), r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, a, simm(word));
      return 0;
    }
    case 0x0A: {
      const uint32_t a = cpu->gpr[rs];
      uint32_t r = static_cast<int32_t>(a) < static_cast<int32_t>(simm(word)) ? 1u : 0u;
      if (PSX_WS_HIT(pc)) r = psx_ws_hook_compare(pc, word, a, simm(word), r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, a, simm(word));
      return 0;
    }
    case 0x0B: {
      const uint32_t a = cpu->gpr[rs];
      uint32_t r = a < simm(word) ? 1u : 0u;
      if (PSX_WS_HIT(pc)) r = psx_ws_hook_compare(pc, word, a, simm(word), r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, a, simm(word));
      return 0;
    }
    case 0x0C:
    case 0x0D:
    case 0x0E: {
      const uint32_t a = cpu->gpr[rs];
      uint32_t r = op == 0x0C ? (a & uimm(word)) : op == 0x0D ? (a | uimm(word)) : (a ^ uimm(word));
      if (op == 0x0D && PSX_WS_HIT(pc)) r = psx_ws_hook_value(pc, word, a, uimm(word), r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, a, uimm(word));
      return 0;
    }
    case 0x0F: {
      uint32_t r = uimm(word) << 16;
      if (PSX_WS_HIT(pc)) r = psx_ws_hook_value(pc, word, 0, 0, r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, 0, 0);
      return 0;
    }
    case 0x10: return exec_cop0(cpu, pc, word, cop0_value);
    case 0x12: return exec_cop2(cpu, word);
    case 0x20:
    case 0x24: {
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      uint32_t v = load_byte(cpu, addr, rt, rs);
      if (op == 0x20) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
      cpu->gpr[rt] = v;
      psx_pgxp_load(cpu, word, addr, v);
      return 0;
    }
    case 0x21: return load_aligned<int16_t>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt, rs);
    case 0x25: return load_aligned<uint16_t>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt, rs);
    case 0x23: return load_aligned<uint32_t>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt, rs);
    case 0x22:
    case 0x26: {
      // Unaligned pair: merge the bytes of the aligned word into rt
      // (little-endian, so LWL fills from the top, LWR from the bottom).
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      const uint32_t w = load_ram<uint32_t>(cpu, addr & ~3u, rt, rs);
      const uint32_t old = cpu->gpr[rt];
      const uint32_t s = (addr & 3u) * 8u;
      const uint32_t v = op == 0x22 ? (old & (0x00FFFFFFu >> s)) | (w << (24u - s))
                                    : (old & ~(0xFFFFFFFFu >> s)) | (w >> s);
      cpu->gpr[rt] = v;
      psx_pgxp_load(cpu, word, addr, v);
      return 0;
    }
    case 0x28: return store_aligned<1>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt);
    case 0x29: return store_aligned<2>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt);
    case 0x2B: return store_aligned<4>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt);
    case 0x2A:
    case 0x2E: {
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      const uint32_t al = addr & ~3u;
      const uint32_t w = cpu->read_word(al);
      const uint32_t r = cpu->gpr[rt];
      const uint32_t s = (addr & 3u) * 8u;
      const uint32_t v = op == 0x2A ? (w & ~(0xFFFFFFFFu >> (24u - s))) | (r >> (24u - s))
                                    : (w & ~(0xFFFFFFFFu << s)) | (r << s);
      g_debug_last_store_pc = pc;
      cpu->write_word(al, v);
      psx_pgxp_store(cpu, word, al, v);
      return 0;
    }
    case 0x32: {
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      psx_gte_stall(cpu);
      const uint32_t v = psx_cyc_lwc2_read(cpu, addr);
      cop2_write_data(cpu, rt, v);
      psx_pgxp_cop2(cpu, word, v, addr);
      return 0;
    }
    case 0x3A: {
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      psx_gte_stall(cpu);
      const uint32_t v = cop2_read_data(cpu, rt);
      g_debug_last_store_pc = pc;
      cpu->write_word(addr, v);
      cop2_precision_store_word(addr, rt);
      psx_pgxp_cop2(cpu, word, v, addr);
      return 0;
    }
    default: return refuse(pc, word, kWhyPrimary);
  }
}

// Steps 1 and 2 of an instruction; word may be patched. False when the
// patched word is refused.
__attribute__((noinline)) bool steps_1_and_2(CPUState* cpu, uint32_t pc, uint32_t& word) {
  // 1. Ageing of the withheld load.
  if (s_ld.armed) {
    const uint32_t o = op_of(word);
    if (s_ld.age != 0 || ((o == 0x22u || o == 0x26u) && rt_of(word) == s_ld.rt)) commit_withheld(cpu);
    else s_ld.age = 1;
  }

  // 2. Mod hooks.
  if (g_psx_mod_instruction_hooks) psx_mod_instruction(cpu, pc, word);
  if (g_psx_mod_immediate_live) {
    word = psx_mod_immediate_patch(pc, word);
    if (const char* why = refusal_of(word)) {
      refuse(pc, word, why);
      return false;
    }
  }
  return true;
}

inline bool is_delayed_load(uint32_t op) { return op >= 0x20u && op <= 0x26u; }

// One instruction (exec_one_fetched); inlined into the run loop.
__attribute__((always_inline)) inline int exec_impl(CPUState* cpu, uint32_t pc, uint32_t word,
                                                    uint32_t* next_out) {
  // A refused encoding changes nothing.
  if (const char* why = refusal_of(word)) {
    if (s_reserved_traps && why == kWhyPrimary) {
      *next_out = pc + 4u;
      return reserved_trap(cpu, pc, word);
    }
    return refuse(pc, word, why);
  }

  // The rare work of steps 1, 2, 4 and 6 is asked in one test: while none
  // of it is due, nothing is called before step 6, so the flags read here
  // still hold there. Once any is due, each step reads its own flag again.
  const uint32_t orig = word;
  const uint32_t rare = s_ld.armed | static_cast<uint32_t>(g_psx_mod_instruction_hooks) |
                        static_cast<uint32_t>(g_psx_mod_immediate_live) |
                        static_cast<uint32_t>(g_psx_draw_distance_clamp_live) |
                        static_cast<uint32_t>(g_ls_replay_active);
  if (__builtin_expect(rare != 0, 0)) {
    if (!steps_1_and_2(cpu, pc, word)) return 1;
  }
  const uint32_t op = op_of(word);
  const bool is_load = is_delayed_load(op);

  // 3. Software load delay in the kernel area and the ROM.
  const uint32_t rt = rt_of(word);
  const uint32_t old_rt = cpu->gpr[rt];

  // 4. Draw-distance clamp, execution bitmaps.
  if (__builtin_expect(rare != 0, 0) && g_psx_draw_distance_clamp_live) {
    const PsxDrawDistanceClampSite* site = psx_draw_distance_clamp_find(pc, word);
    if (site && site->reg != 0 && site->reg < 32 && psx_game_address_in_text(pc)) {
      const int32_t v = static_cast<int32_t>(cpu->gpr[site->reg]);
      if (site->limit < v) cpu->gpr[site->reg] = static_cast<uint32_t>(site->limit);
    }
  }
  const uint32_t phys = pc & 0x1FFFFFFFu;
  if ((pc & 3u) == 0 && phys < g_psx_ram_size && phys < PSX_RAM_BYTES) {
    const uint32_t wi = phys >> 2;
    g_dirty_ram_exec_pc_bitmap[wi >> 5] |= 1u << (wi & 31u);
    const uint32_t pg = phys >> 12;
    g_dirty_ram_exec_page_bitmap[pg >> 5] |= 1u << (pg & 31u);
  }

  // 5.
  *next_out = pc + 4u;

  // 6. Instruction fetch timing (MFC0 reads its register before it).
  const uint32_t cop0_value = op == 0x10u ? cpu->cop0[rd_of(word)] : 0u;
  if (__builtin_expect(rare == 0, 1) || !g_ls_replay_active) {
    const int32_t ic = g_psx_icache_active;
    if (ic < 0) psx_icache_fetch(cpu, pc);
    else if (ic > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc) psx_icache_fetch_miss(cpu, pc);
  }

  // 7. Issue step.
  if (!is_load) issue_step(cpu, word, op);

  // 8. Execute.
  const int result = exec_word(cpu, pc, orig, word, op, cop0_value, next_out);
  cpu->gpr[0] = 0;

  // 9. Withhold the loaded value for one instruction (a load that raised
  // an address error loaded nothing).
  if (__builtin_expect(is_load, 0) && rt != 0 && result == 0 && in_kernel_or_rom(pc)) {
    const uint32_t nv = cpu->gpr[rt];
    if (nv != old_rt) {
      if (s_ld.armed && s_ld.rt != rt) commit_withheld(cpu);
      s_ld.rt = rt;
      s_ld.val = nv;
      s_ld.age = 0;
      s_ld.armed = 1;
      cpu->gpr[rt] = old_rt;
    } else if (s_ld.armed && s_ld.rt == rt) {
      // This load supersedes an older one into the same register that is
      // still in flight; the older value must not land after it.
      s_ld.armed = 0;
    }
  }
  return result;
}

// The word at a guest PC, main RAM inline.
inline uint32_t fetch_fast(uint32_t addr) {
  if ((addr & 0x1F800000u) == 0) {
    uint32_t v;
    std::memcpy(&v, g_psx_ram + (addr & g_psx_ram_mask & ~3u), 4);
    return v;
  }
  return fetch_word(addr);
}

}  // namespace

extern "C" {

int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out) {
  return exec_impl(cpu, pc, word, next_out);
}

void exec_delay_slot(CPUState* cpu, uint32_t addr) {
  s_ds_exception = 0;
  const uint32_t word = fetch_fast(addr);
  const uint32_t op = op_of(word);
  if ((op >= 1u && op <= 7u) || (op == 0 && ((word & 63u) == 8u || (word & 63u) == 9u))) {
    refuse(addr, word, kWhyDelaySlot);
    return;
  }
  const int saved = s_in_delay_slot;
  s_in_delay_slot = 1;
  uint32_t next = 0;
  const uint32_t pending = cpu->pc;
  exec_impl(cpu, addr, word, &next);  // exec_one_fetched
  // The slot's own next PC is ignored (an exception keeps its vector).
  if (!s_ds_exception) cpu->pc = pending;
  g_dirty_ram_insns_run++;
  s_in_delay_slot = saved;
}

uint32_t fetch_word(uint32_t addr) {
  static const uint8_t* ram = nullptr;
  if (ram == nullptr) ram = memory_get_ram_ptr();
  const uint32_t p = addr & 0x1FFFFFFFu;
  uint32_t v;
  if ((p & 0x1F800000u) == 0) {
    std::memcpy(&v, ram + (p & g_psx_ram_mask & ~3u), 4);
    return v;
  }
  if (p >= 0x1FC00000u && p <= 0x1FC7FFFFu) {
    std::memcpy(&v, memory_get_bios_ptr() + ((p - 0x1FC00000u) & ~3u), 4);
    return v;
  }
  if (p >= 0x1F800000u && p <= 0x1F8003FFu) {
    std::memcpy(&v, memory_get_scratchpad_ptr() + ((p - 0x1F800000u) & ~3u), 4);
    return v;
  }
  // No code lives anywhere else; the word decodes as a refused encoding.
  return 0xFFFFFFFFu;
}

uint32_t sxy_fold_word(uint32_t phys) {
  if (phys > 0x7FFFFFu) return 0xFFFFFFFFu;
  uint32_t v;
  std::memcpy(&v, memory_get_ram_ptr() + (phys & g_psx_ram_mask & ~3u), 4);
  return v;
}

int dirty_ram_word_looks_decodable(uint32_t word) {
  if (word == 0xFFFFFFFFu || word == 0xFFFFFFFDu) return 0;
  const uint32_t op = op_of(word);
  if (op == 0) {
    const uint32_t f = word & 63u;
    constexpr uint64_t kFuncs = bit(0) | bit(2) | bit(3) | bit(4) | bit(6) | bit(7) | bit(8) | bit(9) |
                                bit(12) | bit(13) | (0xFull << 16) | (0xFull << 24) | (0xFFull << 32) |
                                bit(42) | bit(43);
    return static_cast<int>((kFuncs >> f) & 1u);
  }
  if (op == 1) {
    const uint32_t rt = rt_of(word);
    return rt == 0 || rt == 1 || rt == 16 || rt == 17;
  }
  constexpr uint64_t kOps = (0x7FFFull << 2) /* 2-16 */ | bit(18) | (0x7Full << 32) | (0xFull << 40) |
                            bit(46) | bit(48) | bit(50) | bit(56) | bit(58);
  return static_cast<int>((kOps >> op) & 1u);
}

void dirty_ram_ld_delay_save(uint32_t* rec) {
  if (!rec) return;
  rec[0] = s_ld.rt;
  rec[1] = s_ld.val;
  rec[2] = s_ld.age;
  rec[3] = s_ld.armed;
}

void dirty_ram_ld_delay_restore(const uint32_t* rec) {
  if (!rec) return;
  // A record from a state file names a register; anything past r31 is
  // not a load this CPU could have in flight.
  if (rec[0] > 31u) {
    s_ld.rt = s_ld.val = s_ld.age = s_ld.armed = 0;
    return;
  }
  s_ld.rt = rec[0];
  s_ld.val = rec[1];
  s_ld.age = rec[2] != 0 ? 1u : 0u;
  s_ld.armed = rec[3] != 0 ? 1u : 0u;
}

void dirty_ram_ld_delay_restore_from_state(const uint32_t* rec) {
  if (!rec) return;
  dirty_ram_ld_delay_restore(rec);
  s_ld.from_state = 1;
}

void interp_ld_delay_discard(void) {
  if (s_ld.from_state) {
    s_ld.from_state = 0;
    return;
  }
  s_ld.rt = s_ld.val = s_ld.age = s_ld.armed = 0;
}

uint32_t dirty_ram_ld_delay_flush(uint32_t* regs) {
  if (!s_ld.armed || regs == nullptr) return 0;
  s_ld.armed = 0;
  if (s_ld.rt != 0 && s_ld.rt < 32) regs[s_ld.rt] = s_ld.val;
  regs[0] = 0;
  return s_ld.rt;
}

void interp_set_hooks(const PsxInterpHooks* hooks) {
  if (hooks) s_hooks = *hooks;
  else s_hooks = PsxInterpHooks{};
}

void interp_set_cop2(const PsxCop2Ops* ops) { s_cop2 = ops; }

void interp_set_reserved_traps(int on) { s_reserved_traps = on ? 1 : 0; }

int interp_run(CPUState* cpu, uint32_t pc, PsxInterpRun* run) {
  PsxInterpRun none = {};
  if (run == nullptr) run = &none;
  const uint64_t guard = run->guard != 0 ? run->guard : 1000000u;
  uint64_t n = 0, last_poll = 0;
  uint32_t d = pc;
  int end;
  g_unsupported_seen = 0;
  for (;;) {
    if (n >= guard) {
      g_unsupported_pc = d;
      g_unsupported_insn = fetch_word(d);
      g_unsupported_reason = kWhyGuard;
      cpu->pc = d;
      end = PSX_INTERP_END_GUARD;
      break;
    }
    const uint32_t word = fetch_fast(d);
    uint32_t next = d + 4u;
    // g_unsupported_seen is clear here: it is cleared before the loop, and
    // whatever set it during an instruction ended the run.
    const int r = exec_impl(cpu, d, word, &next);
    if (g_unsupported_seen) {
      // The refused word itself leaves the PC on it; a refused delay slot
      // leaves the branch's outcome.
      if (g_unsupported_pc == d) {
        cpu->pc = d;
      } else {
        g_dirty_ram_insns_run++;
        n++;
      }
      end = PSX_INTERP_END_UNSUPPORTED;
      break;
    }
    g_dirty_ram_insns_run++;
    n++;
    if (r == 0) {
      const uint32_t prev = d;
      d = next;
      if (run->stop != 0 && d == run->stop) {
        cpu->pc = d;
        end = PSX_INTERP_END_HANDBACK;
        break;
      }
      if (((prev ^ d) & ~0xFFFu) != 0 && run->hand_back && run->hand_back(run->user, cpu, d)) {
        cpu->pc = d;
        end = PSX_INTERP_END_HANDBACK;
        break;
      }
      continue;
    }
    // Control transfer: the safe point with the new PC.
    if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
    const uint32_t np = cpu->pc;
    if (np == 0) {
      end = PSX_INTERP_END_NO_PC;
      break;
    }
    if (s_ld.armed && psx_interrupt_delivery_needed(cpu)) {
      // The handler of an interrupt delivered here must find the loaded
      // value in its register.
      dirty_ram_ld_delay_flush(cpu->gpr);
    }
    cpu->pc = np;
    psx_check_interrupts_at(cpu, np);
    if (g_psx_call_bail) {
      end = PSX_INTERP_END_REDIRECT;
      break;
    }
    if (cpu->pc == 0) cpu->pc = np;
    if (((cpu->pc ^ np) & 0x1FFFFFFFu) != 0) {
      end = PSX_INTERP_END_REDIRECT;
      break;
    }
    d = np;
    if ((run->stop != 0 && d == run->stop) || (run->hand_back && run->hand_back(run->user, cpu, d))) {
      end = PSX_INTERP_END_HANDBACK;
      break;
    }
    // The first transfer after every 4096 instructions polls the debug
    // server (a loop whose transfers never fall on a multiple of 4096
    // must still be seen).
    if (n - last_poll >= 4096u) {
      last_poll = n;
      g_interp_run_debug_polls++;
      debug_server_poll();
      debug_server_wait_if_paused();
    }
  }
  dirty_ram_ld_delay_flush(cpu->gpr);
  run->insns = n;
  return end;
}

}  // extern "C"
