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
// Register 0 is forced back to 0 after every instruction. Plain code of
// the RAM region (the kernel area's loads aside) takes the same steps from
// decoded pages (the decoded engine: interpreter_decode.cpp builds its
// entries and fast blocks, interpreter_run.cpp runs them), whose results are
// compared with this path instruction for instruction.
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
// This file holds that path and the entry points (exec_one_fetched,
// exec_delay_slot, interp_run, the load-delay records, the switches);
// interpreter_internal.h holds what the interpreter's files share.
//
// Everything runs on the emulation thread.
#include <cstring>
#include <type_traits>

#include "core_internal.h"
#include "interpreter_internal.h"
#include "base/mips_decode.h"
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
#include "core/overlay_hooks.h"

int g_unsupported_seen = 0;
uint32_t g_unsupported_pc = 0;
uint32_t g_unsupported_insn = 0;
const char* g_unsupported_reason = nullptr;
uint64_t g_dirty_ram_aborts = 0;
uint64_t g_interp_run_debug_polls = 0;
uint64_t g_interp_chained_transfers = 0;
uint64_t g_interp_settled_calls = 0;
uint64_t g_interp_skips = 0;
uint64_t g_interp_block_checks = 0;
uint64_t g_interp_quiet_runs = 0;
uint64_t g_interp_quiet_samples = 0;
uint64_t g_interp_direct_stores = 0;
// g_dirty_ram_insns_run, g_dirty_safe_resume_pc and the execution bitmaps
// belong to dirty-RAM dispatch, which keeps the run bookkeeping.

namespace {

using namespace tav_interp;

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

constexpr const char* kWhyDelaySlot = "control-transfer in delay slot";
constexpr const char* kWhyGuard = "instruction guard";

// The next word of the native block the interpreter is running as compiled
// code (0 when it is in none): that word's cycles were charged with the
// block.
uint32_t s_as_compiled_next = 0;

}  // namespace

namespace tav_interp {

[[gnu::noinline]] const char* refusal_by_subfield(uint32_t w) {
  if (op_of(w) == opc::COP0) return rs_of(w) == cop::BC ? kWhyCop0 : nullptr;
  return mips::decode_op(w) == Op::Invalid ? kWhyCop2 : nullptr;
}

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

}  // namespace tav_interp

namespace {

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

// Reserved (10) or coprocessor-unusable (11) exception for a refused primary
// opcode, when those traps are switched on.
int reserved_trap(CPUState* cpu, uint32_t pc, uint32_t word) {
  const uint32_t op = op_of(word);
  const bool cop_op = (op & 0x30u) == 0x10u && (op & 0xCu) == 0;  // COP0-COP3
  const bool cop_mem = op >= 0x30u && (op & 0x3u) != 2u;        // LWCz/SWCz, z != 2
  if (cop_op || cop_mem) return raise_exception(cpu, pc, PSX_EXC_CPU, 0, op & 3u);
  return raise_exception(cpu, pc, PSX_EXC_RI, 0, 0);
}

// Step 7: the issue cycle (or one step of load credit), the credits of the
// registers the instruction names, and the retiring of the pending load.
__attribute__((always_inline)) inline void issue_step(CPUState* cpu, uint32_t word) {
  tav_core::step_issue_and_retire(
      cpu,
      [] {
        if (!g_ls_replay_active) charge_one_cycle();
      },
      [cpu, word] {
        const uint32_t roles = mips::issue_names(word);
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

inline uint32_t mem_address(CPUState* cpu, uint32_t pc, uint32_t orig, uint32_t word) {
  uint32_t a = cpu->gpr[rs_of(word)] + simm_of(word);
  if (g_psx_mod_instruction_hooks) a = psx_mod_memory_address(cpu, pc, orig, a);
  return a;
}

inline bool in_kernel_or_rom(uint32_t pc) {
  const uint32_t p = pc & 0x1FFFFFFFu;
  return (pc & 0x1FFF0000u) == 0 || (p >= 0x1FC00000u && p <= 0x1FC7FFFFu);
}

// pc lies in main RAM's compiled text window (at a RAM offset in
// [g_psx_text_write_lo, g_psx_text_write_hi)): the inline half of
// dirty_ram_text_pristine, which is false everywhere else (the kernel area
// among them), so that code outside the window makes no call for it.
inline bool in_text_window(uint32_t pc) {
  if ((pc & 0x1F800000u) != 0) return false;
  const uint32_t off = pc & 0x1FFFFFFFu & g_psx_ram_mask;
  return off >= g_psx_text_write_lo && off < g_psx_text_write_hi;
}

// Runs the delay slot and finishes a branch: the target when taken, else
// pc + 8. An exception of the delay-slot instruction keeps its vector.
inline int finish_branch(CPUState* cpu, uint32_t pc, int taken, uint32_t target) {
  exec_delay_slot(cpu, mips::delay_slot_pc(pc));
  if (s_ds_exception) {
    s_ds_exception = 0;
    return 1;
  }
  cpu->pc = taken ? target : mips::after_delay_slot(pc);
  return 1;
}

// J and JR while the function trace is on: reported after the delay slot
// (which may set a return's results), as the jump the dispatcher does not
// see.
[[gnu::noinline, gnu::cold]] int finish_jump_traced(CPUState* cpu, uint32_t pc, uint32_t target) {
  const int r = finish_branch(cpu, pc, 1, target);
  if (cpu->pc == target) debug_server_log_transfer_cpu(cpu, target, 0);
  return r;
}

// JAL/JALR after the link: the delay slot, then the call path.
int finish_call(CPUState* cpu, uint32_t pc, uint32_t target, int link_reg, uint32_t* next_out) {
  exec_delay_slot(cpu, mips::delay_slot_pc(pc));
  if (s_ds_exception) {
    s_ds_exception = 0;
    return 1;
  }
  if (s_hooks.call && !g_unsupported_seen) {
    const int r = s_hooks.call(s_hooks.user, cpu, pc, target, mips::after_delay_slot(pc), cpu->gpr[PSX_R_SP],
                               link_reg, next_out);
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
  const uint32_t sa = mips::sa_of(word);
  uint32_t r;
  switch (mips::funct_of(word)) {
    case fn::SLL: r = b << sa; break;
    case fn::SRL: r = b >> sa; break;
    case fn::SRA: r = static_cast<uint32_t>(static_cast<int32_t>(b) >> sa); break;
    case fn::SLLV: r = b << (a & 31u); break;
    case fn::SRLV: r = b >> (a & 31u); break;
    case fn::SRAV: r = static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31u)); break;
    case fn::JR:
      if (a & 3u) return raise_exception(cpu, pc, PSX_EXC_ADEL, a, 0);
      if (__builtin_expect(g_debug_call_entry_armed, 0)) return finish_jump_traced(cpu, pc, a);
      return finish_branch(cpu, pc, 1, a);
    case fn::JALR:
      if (a & 3u) return raise_exception(cpu, pc, PSX_EXC_ADEL, a, 0);
      if (rd != 0) cpu->gpr[rd] = mips::after_delay_slot(pc);
      return finish_call(cpu, pc, a, static_cast<int>(rd), next_out);
    case fn::SYSCALL:
      cpu->pc = pc;
      psx_syscall(cpu, mips::code_of(word));
      return cpu->pc != 0 ? 1 : 0;
    case fn::BREAK:
      if (!s_in_delay_slot) {
        if (s_ld.armed) commit_withheld(cpu);
        if (psx_break_enter_guest_vector(cpu, pc)) return 1;
      }
      psx_break(cpu, mips::code_of(word), pc);
    case fn::MFHI:
      psx_muldiv_stall(cpu);
      r = cpu->hi;
      break;
    case fn::MTHI:
      cpu->hi = a;
      psx_pgxp_alu(cpu, word, a, a, 0);
      return 0;
    case fn::MFLO:
      psx_muldiv_stall(cpu);
      r = cpu->lo;
      break;
    case fn::MTLO:
      cpu->lo = a;
      psx_pgxp_alu(cpu, word, a, a, 0);
      return 0;
    case fn::MULT:
    case fn::MULTU:
    case fn::DIV:
    case fn::DIVU:
      psx_muldiv_set(cpu, muldiv_results(cpu, mips::funct_of(word), a, b));
      psx_pgxp_muldiv(cpu, word, cpu->hi, cpu->lo, a, b);
      return 0;
    case fn::ADD:
    case fn::ADDU: r = a + b; break;
    case fn::SUB:
    case fn::SUBU: r = a - b; break;
    case fn::AND: r = a & b; break;
    case fn::OR: r = a | b; break;
    case fn::XOR: r = a ^ b; break;
    case fn::NOR: r = ~(a | b); break;
    case fn::SLT: r = static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1u : 0u; break;
    case fn::SLTU: r = a < b ? 1u : 0u; break;
    default:
      // Unassigned SPECIAL functions do nothing.
      return 0;
  }
  if (PSX_WS_HIT(pc)) {
    const uint32_t f = mips::funct_of(word);
    if (f == fn::SLT || f == fn::SLTU) r = psx_ws_hook_compare(pc, word, a, b, r);
    else if (f == fn::SUB || f == fn::SUBU || f == fn::AND) r = psx_ws_hook_value(pc, word, a, b, r);
  }
  if (__builtin_expect(g_psx_ws_backdrop_live, 0) && (word & 0x3Bu) == 0x21u) {
    uint32_t v;
    if (enh_ws_backdrop_site(cpu, pc, word, &v)) r = v;
  }
  cpu->gpr[rd] = r;
  // The precision hook takes a shift's rt word and amount (rs for the
  // variable shifts), and the moved word for MFHI and MFLO.
  switch (mips::funct_of(word)) {
    case fn::SLL: case fn::SRL: case fn::SRA: psx_pgxp_alu(cpu, word, r, b, sa); break;
    case fn::SLLV: case fn::SRLV: case fn::SRAV: psx_pgxp_alu(cpu, word, r, b, a); break;
    case fn::MFHI: case fn::MFLO: psx_pgxp_alu(cpu, word, r, r, 0); break;
    default: psx_pgxp_alu(cpu, word, r, a, b); break;
  }
  return 0;
}

int exec_cop0(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t cop0_value) {
  // The operation as mips::decode_op gives it, read from the fields.
  const uint32_t rs = rs_of(word), rt = rt_of(word), rd = rd_of(word);
  if (rs == cop::MF) {
    cpu->gpr[rt] = cop0_value;
    cpu->load_pending_reg = static_cast<uint8_t>(rt);
    cpu->load_pending_latency = 0;
    return 0;
  }
  // COP0 has no control registers: CFC0 and CTC0, like the other forms
  // that are neither a move nor RFE, change nothing.
  const bool rfe = mips::cop_co(word) && mips::funct_of(word) == cop::kRfeFunct;
  if (rs != cop::MT && !rfe) return 0;
  if (rs == cop::MT) {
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
  // RFE (whatever bits 24..6 hold): pop the mode stack.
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
    case opc::SPECIAL: return exec_special(cpu, pc, word, next_out);
    case opc::REGIMM: {
      const int32_t v = static_cast<int32_t>(cpu->gpr[rs]);
      int taken = mips::regimm_gez(word) ? v >= 0 : v < 0;
      if (mips::regimm_links(word)) cpu->gpr[PSX_R_RA] = mips::after_delay_slot(pc);
      taken = ws_branch(pc, word, static_cast<uint32_t>(v), taken);
      taken = enh_ws_nclip_branch(pc, word, v, taken);
      return finish_branch(cpu, pc, taken, mips::branch_target(word, pc));
    }
    case opc::J: {
      const uint32_t t = mips::jump_target(word, pc);
      if (__builtin_expect(g_debug_call_entry_armed, 0)) return finish_jump_traced(cpu, pc, t);
      return finish_branch(cpu, pc, 1, t);
    }
    case opc::JAL: {
      const uint32_t target = mips::jump_target(word, pc);
      cpu->gpr[PSX_R_RA] = mips::after_delay_slot(pc);
      return finish_call(cpu, pc, target, PSX_R_RA, next_out);
    }
    case opc::BEQ: {
      int taken = cpu->gpr[rs] == cpu->gpr[rt];
      taken = ws_branch(pc, word, cpu->gpr[rs], taken);
      return finish_branch(cpu, pc, taken, mips::branch_target(word, pc));
    }
    case opc::BNE: {
      int taken = cpu->gpr[rs] != cpu->gpr[rt];
      taken = ws_branch(pc, word, cpu->gpr[rs], taken);
      return finish_branch(cpu, pc, taken, mips::branch_target(word, pc));
    }
    case opc::BLEZ:
    case opc::BGTZ: {
      const int32_t v = static_cast<int32_t>(cpu->gpr[rs]);
      int taken = op == opc::BLEZ ? v <= 0 : v > 0;
      taken = ws_branch(pc, word, static_cast<uint32_t>(v), taken);
      taken = enh_ws_nclip_branch(pc, word, v, taken);
      return finish_branch(cpu, pc, taken, mips::branch_target(word, pc));
    }
    case opc::ADDI:
    case opc::ADDIU: {
      const uint32_t a = cpu->gpr[rs];
      uint32_t r = a + simm_of(word);
      if (PSX_WS_HIT(pc)) r = psx_ws_hook_value(pc, word, a, simm_of(word), r);
      if (__builtin_expect(g_psx_ws_backdrop_live, 0)) {
        uint32_t v;
        if (enh_ws_backdrop_site(cpu, pc, word, &v)) r = v;
      }
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, a, simm_of(word));
      return 0;
    }
    case opc::SLTI: {
      const uint32_t a = cpu->gpr[rs];
      uint32_t r = static_cast<int32_t>(a) < static_cast<int32_t>(simm_of(word)) ? 1u : 0u;
      if (PSX_WS_HIT(pc)) r = psx_ws_hook_compare(pc, word, a, simm_of(word), r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, a, simm_of(word));
      return 0;
    }
    case opc::SLTIU: {
      const uint32_t a = cpu->gpr[rs];
      uint32_t r = a < simm_of(word) ? 1u : 0u;
      if (PSX_WS_HIT(pc)) r = psx_ws_hook_compare(pc, word, a, simm_of(word), r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, a, simm_of(word));
      return 0;
    }
    case opc::ANDI:
    case opc::ORI:
    case opc::XORI: {
      const uint32_t a = cpu->gpr[rs];
      uint32_t r = op == opc::ANDI ? (a & uimm_of(word)) : op == opc::ORI ? (a | uimm_of(word)) : (a ^ uimm_of(word));
      if (op == opc::ORI && PSX_WS_HIT(pc)) r = psx_ws_hook_value(pc, word, a, uimm_of(word), r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, a, uimm_of(word));
      return 0;
    }
    case opc::LUI: {
      uint32_t r = uimm_of(word) << 16;
      if (PSX_WS_HIT(pc)) r = psx_ws_hook_value(pc, word, 0, 0, r);
      cpu->gpr[rt] = r;
      psx_pgxp_alu(cpu, word, r, 0, 0);
      return 0;
    }
    case opc::COP0: return exec_cop0(cpu, pc, word, cop0_value);
    case opc::COP2: return exec_cop2(cpu, word);
    case opc::LB:
    case opc::LBU: {
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      uint32_t v = load_byte(cpu, addr, rt, rs);
      if (op == opc::LB) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
      cpu->gpr[rt] = v;
      psx_pgxp_load(cpu, word, addr, v);
      return 0;
    }
    case opc::LH: return load_aligned<int16_t>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt, rs);
    case opc::LHU: return load_aligned<uint16_t>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt, rs);
    case opc::LW: return load_aligned<uint32_t>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt, rs);
    case opc::LWL:
    case opc::LWR: {
      // Unaligned pair: merge the bytes of the aligned word into rt
      // (little-endian, so LWL fills from the top, LWR from the bottom).
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      const uint32_t w = load_ram<uint32_t>(cpu, addr & ~3u, rt, rs);
      const uint32_t old = cpu->gpr[rt];
      const uint32_t s = (addr & 3u) * 8u;
      const uint32_t v = op == opc::LWL ? (old & (0x00FFFFFFu >> s)) | (w << (24u - s))
                                    : (old & ~(0xFFFFFFFFu >> s)) | (w >> s);
      cpu->gpr[rt] = v;
      psx_pgxp_load(cpu, word, addr, v);
      return 0;
    }
    case opc::SB: return store_aligned<1>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt);
    case opc::SH: return store_aligned<2>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt);
    case opc::SW: return store_aligned<4>(cpu, pc, word, mem_address(cpu, pc, orig, word), rt);
    case opc::SWL:
    case opc::SWR: {
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      const uint32_t al = addr & ~3u;
      const uint32_t w = cpu->read_word(al);
      const uint32_t r = cpu->gpr[rt];
      const uint32_t s = (addr & 3u) * 8u;
      const uint32_t v = op == opc::SWL ? (w & ~(0xFFFFFFFFu >> (24u - s))) | (r >> (24u - s))
                                    : (w & ~(0xFFFFFFFFu << s)) | (r << s);
      g_debug_last_store_pc = pc;
      cpu->write_word(al, v);
      // At the store's own address: the precision hook tells whole-word
      // stores (SWL at offset 3, SWR at offset 0) from partial ones.
      psx_pgxp_store(cpu, word, addr, r);
      return 0;
    }
    case opc::LWC2: {
      const uint32_t addr = mem_address(cpu, pc, orig, word);
      psx_gte_stall(cpu);
      const uint32_t v = psx_cyc_lwc2_read(cpu, addr);
      cop2_write_data(cpu, rt, v);
      psx_pgxp_cop2(cpu, word, v, addr);
      return 0;
    }
    case opc::SWC2: {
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
    if (s_ld.age != 0 || ((o == opc::LWL || o == opc::LWR) && rt_of(word) == s_ld.rt)) commit_withheld(cpu);
    else s_ld.age = 1;
  }

  // 2. Mod hooks.
  if (g_psx_mod_instruction_hooks) psx_mod_instruction(cpu, pc, word);
  if (immediate_due(pc)) {
    word = psx_mod_immediate_patch(pc, word);
    if (const char* why = refusal_of(word)) {
      refuse(pc, word, why);
      return false;
    }
  }
  return true;
}

// LB to LWR (the loads with a load delay).
inline bool is_delayed_load(uint32_t op) { return op >= opc::LB && op <= opc::LWR; }

// Compiled game text run as its compiled code runs it: a native block
// charges all its cycles at its first word (its timed count under load
// timing, otherwise one per word) and nothing for the rest; entered in its
// middle, the words left, one cycle each. Loads and LWC2 then wait for
// nothing of their own (step 8). A word no native block holds (left to the
// interpreter by the translation) takes its issue cycle.
[[gnu::noinline]] void as_compiled_step(CPUState* cpu, uint32_t pc, uint32_t word) {
  const uint32_t b = psx_game_block_at(pc);
  if (b == 0) {
    s_as_compiled_next = 0;
    issue_step(cpu, word);
    return;
  }
  const uint32_t left = b & 0xFFFFu;
  if (b & 0x80000000u) charge_cycles(g_psx_native_load_timing ? (b >> 16) & 0x7FFFu : left);
  else if (pc != s_as_compiled_next) charge_cycles(left);
  s_as_compiled_next = left > 1u ? pc + 4u : 0u;
}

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
  const uint32_t rare = s_ld.armed | static_cast<uint32_t>(g_psx_mod_instruction_hooks) | immediate_due(pc) |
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
  // Compiled game text whose compiled code still matches RAM is timed as
  // that compiled code (step 7): no cache, the charges of its blocks. A
  // function resumed in the interpreter (after a state load) then takes the
  // time it takes natively.
  const uint32_t cop0_value = op == opc::COP0 ? cpu->cop0[rd_of(word)] : 0u;
  const bool as_compiled =
      __builtin_expect(g_psx_text_as_compiled_live != 0, 0) && in_text_window(pc) && dirty_ram_text_pristine(pc);
  if ((__builtin_expect(rare == 0, 1) || !g_ls_replay_active) && !as_compiled) {
    const int32_t ic = g_psx_icache_active;
    if (ic < 0) psx_icache_fetch(cpu, pc);
    else if (ic > 0 && g_psx_icache_tv[(pc >> 2) & 0x3FFu] != pc) psx_icache_fetch_miss(cpu, pc);
  }

  // 7. Issue step; as compiled code, the charge of its native block.
  if (__builtin_expect(as_compiled, 0)) {
    as_compiled_step(cpu, pc, word);
  } else {
    s_as_compiled_next = 0;
    if (!is_load) issue_step(cpu, word);
  }

  // 8. Execute.
  tav_core::g_interp_as_compiled = as_compiled && (is_load || op == opc::LWC2);
  const int result = exec_word(cpu, pc, orig, word, op, cop0_value, next_out);
  tav_core::g_interp_as_compiled = 0;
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

namespace tav_interp {

// The rest of an instruction whose steps 4 to 6 (and 7 when issued) ran,
// through the general path: something rare became due on the way.
int decoded_finish_general(CPUState* cpu, uint32_t pc, uint32_t word, bool issued, uint32_t* next) {
  const uint32_t op = op_of(word);
  if (!issued && !is_delayed_load(op)) issue_step(cpu, word);
  const int r = exec_word(cpu, pc, word, word, op, 0, next);
  cpu->gpr[0] = 0;
  return r;
}

// The precision hook of an ALU instruction at pc that writes register 0 (a
// block keeps only its issue step): the one-at-a-time execution, which
// leaves the result in r0 while the hook runs and changes nothing else.
__attribute__((noinline, cold)) void issue_only_pgxp(CPUState* cpu, uint32_t pc, uint32_t word) {
  uint32_t next = pc + 4u;
  (void)exec_word(cpu, pc, word, word, op_of(word), 0, &next);
  cpu->gpr[0] = 0;
}

}  // namespace tav_interp

namespace {

// The state of one interp_run.
struct PlainRun {
  PsxInterpRun* run;
  uint64_t guard, n, last_poll;
  uint32_t d;  // PC of the next instruction
  int end;
  bool going;
};

bool plain_end(PlainRun& p, int end) {
  p.end = end;
  p.going = false;
  return false;
}

// Everything after the instruction at pc (its result and next PC): the
// refused record, the counts, the checks of the next PC, the safe point of
// a transfer and the guard. True while the run goes on at p.d.
bool plain_after(CPUState* cpu, PlainRun& p, uint32_t pc, int r, uint32_t next) {
  PsxInterpRun* run = p.run;
  p.d = pc;
  if (g_unsupported_seen) {
    // The refused word itself leaves the PC on it; a refused delay slot
    // leaves the branch's outcome.
    if (g_unsupported_pc == pc) {
      cpu->pc = pc;
    } else {
      g_dirty_ram_insns_run++;
      p.n++;
    }
    return plain_end(p, PSX_INTERP_END_UNSUPPORTED);
  }
  g_dirty_ram_insns_run++;
  p.n++;
  if (r == 0) {
    p.d = next;
    if (run->stop != 0 && p.d == run->stop) {
      cpu->pc = p.d;
      return plain_end(p, PSX_INTERP_END_HANDBACK);
    }
    if (((pc ^ p.d) & ~0xFFFu) != 0 && run->hand_back && run->hand_back(run->user, cpu, p.d)) {
      cpu->pc = p.d;
      return plain_end(p, PSX_INTERP_END_HANDBACK);
    }
  } else {
    // Control transfer: the safe point with the new PC.
    if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
    const uint32_t np = cpu->pc;
    if (np == 0) return plain_end(p, PSX_INTERP_END_NO_PC);
    if (s_ld.armed && psx_interrupt_delivery_needed(cpu)) {
      // The handler of an interrupt delivered here must find the loaded
      // value in its register.
      dirty_ram_ld_delay_flush(cpu->gpr);
    }
    cpu->pc = np;
    psx_check_interrupts_at(cpu, np);
    if (g_psx_call_bail) return plain_end(p, PSX_INTERP_END_REDIRECT);
    if (cpu->pc == 0) cpu->pc = np;
    if (((cpu->pc ^ np) & 0x1FFFFFFFu) != 0) return plain_end(p, PSX_INTERP_END_REDIRECT);
    p.d = np;
    if ((run->stop != 0 && p.d == run->stop) || (run->hand_back && run->hand_back(run->user, cpu, p.d)))
      return plain_end(p, PSX_INTERP_END_HANDBACK);
    // The first transfer after every 4096 instructions polls the debug
    // server (a loop whose transfers never fall on a multiple of 4096
    // must still be seen).
    if (p.n - p.last_poll >= 4096u) {
      p.last_poll = p.n;
      g_interp_run_debug_polls++;
      debug_server_poll();
      debug_server_wait_if_paused();
    }
  }
  if (p.n >= p.guard) {
    g_unsupported_pc = p.d;
    g_unsupported_insn = fetch_word(p.d);
    g_unsupported_reason = kWhyGuard;
    cpu->pc = p.d;
    return plain_end(p, PSX_INTERP_END_GUARD);
  }
  return true;
}

// The decoded engine's driver for interp_run.
int plain_transfer(void* ctx, CPUState* cpu, const tav_core::DecodedStretch& last, uint32_t* pc, uint64_t* budget) {
  PlainRun& p = *static_cast<PlainRun*>(ctx);
  p.n += last.before;
  if (!plain_after(cpu, p, last.pc, last.result, last.next)) return 0;
  *pc = p.d;
  *budget = p.guard - p.n;
  return 1;
}

}  // namespace

extern "C" {

int exec_one_fetched(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* next_out) {
  return exec_impl(cpu, pc, word, next_out);
}

void exec_delay_slot(CPUState* cpu, uint32_t addr) {
  s_ds_exception = 0;
  const uint32_t word = fetch_fast(addr);
  if (mips::has_delay_slot(word)) {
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
  // Every COP0 and COP2 word, LWC0 and SWC0 too; REGIMM only as assembled.
  const uint32_t op = op_of(word);
  if (op == opc::COP0 || op == opc::COP2 || op == opc::LWC0 || op == opc::SWC0) return 1;
  return mips::decode_op(word) != Op::Invalid && !mips::is_regimm_alias(word);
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

void interp_set_decoded(int on) { s_decoded_on = on != 0; }

void interp_set_blocks(int on) { s_blocks_on = on != 0; }

int interp_run(CPUState* cpu, uint32_t pc, PsxInterpRun* run) {
  PsxInterpRun none = {};
  PlainRun p{run != nullptr ? run : &none, 0, 0, 0, pc, PSX_INTERP_END_HANDBACK, true};
  p.guard = p.run->guard != 0 ? p.run->guard : 1000000u;
  const tav_core::DecodedDriver driver{plain_transfer, &p};
  g_unsupported_seen = 0;
  while (p.going) {
    // g_unsupported_seen is clear here: it is cleared before the loop, and
    // whatever set it during an instruction ended the run.
    tav_core::DecodedStretch st;
    st.pc = p.d;
    const int k = tav_core::run_decoded(cpu, st, p.run->stop, p.guard - p.n, false, &driver);
    if (k == tav_core::kDecodedDriven) continue;
    if (k == tav_core::kDecodedLast) {
      p.n += st.before;
      plain_after(cpu, p, st.pc, st.result, st.next);
      continue;
    }
    const uint32_t d = p.d;
    uint32_t next = d + 4u;
    const int r = exec_impl(cpu, d, fetch_fast(d), &next);
    plain_after(cpu, p, d, r, next);
  }
  dirty_ram_ld_delay_flush(cpu->gpr);
  p.run->insns = p.n;
  return p.end;
}

}  // extern "C"
