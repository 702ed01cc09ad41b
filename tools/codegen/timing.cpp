#include "timing.h"

namespace codegen {

namespace {

constexpr uint32_t kNone = 32;
constexpr uint32_t kRamWait = 5;   // halfword, word and byte loads from main RAM
constexpr uint32_t kLwc2Wait = 4;  // a word into the geometry engine

// Registers an instruction names for the issue step: bit 0 rs, 1 rt, 2 rd,
// 3 r31.
constexpr uint8_t kRs = 1, kRt = 2, kRd = 4, kRa = 8;

uint8_t roles(const Insn& in) {
  switch (in.op) {
    case Op::SLL: case Op::SRL: case Op::SRA: return kRt | kRd;
    case Op::SLLV: case Op::SRLV: case Op::SRAV: return kRs | kRt | kRd;
    case Op::JR: case Op::JALR: return kRs | kRd;
    case Op::MFHI: case Op::MFLO: return kRd;
    case Op::MTHI: case Op::MTLO: return kRs;
    case Op::MULT: case Op::MULTU: case Op::DIV: case Op::DIVU: return kRs | kRt;
    case Op::ADD: case Op::ADDU: case Op::SUB: case Op::SUBU: case Op::AND: case Op::OR: case Op::XOR:
    case Op::NOR: case Op::SLT: case Op::SLTU:
      return kRs | kRt | kRd;
    case Op::BLTZ: case Op::BGEZ: return kRs;
    case Op::BLTZAL: case Op::BGEZAL: return kRa;
    case Op::JAL: return kRa;
    case Op::BEQ: case Op::BNE: return kRs | kRt;
    case Op::BLEZ: case Op::BGTZ: return kRs;
    case Op::ADDI: case Op::ADDIU: case Op::SLTI: case Op::SLTIU: case Op::ANDI: case Op::ORI: case Op::XORI:
      return kRs | kRt;
    case Op::LUI: return kRt;
    case Op::SB: case Op::SH: case Op::SW: case Op::SWL: case Op::SWR: return kRs | kRt;
    default: return 0;  // J, coprocessor moves and commands, SYSCALL, BREAK
  }
}

uint8_t clamp(uint32_t r) { return r > kNone ? kNone : uint8_t(r); }

bool is_timed_load(Op op) {
  return op == Op::LB || op == Op::LH || op == Op::LWL || op == Op::LW || op == Op::LBU || op == Op::LHU ||
         op == Op::LWR;
}

// The issue cycle (or one step of the credit in use), the credits of the
// registers named cleared, the pending load retired.
uint32_t issue(TimingState& s, const Insn& in) {
  uint32_t cost = 0;
  const uint8_t r = clamp(s.credit_reg);
  if (s.credit[r] != 0) s.credit[r]--;
  else cost = 1;
  const uint8_t ro = roles(in);
  const uint8_t keep0 = s.credit[0];
  s.credit[(ro & kRs) ? in.rs : 0] = 0;
  s.credit[(ro & kRt) ? in.rt : 0] = 0;
  s.credit[(ro & kRd) ? in.rd : 0] = 0;
  s.credit[(ro & kRa) ? 31 : 0] = 0;
  s.credit[0] = keep0;
  const uint8_t t = clamp(s.pending_reg);
  s.credit[t] = uint8_t(s.pending_latency & 0xFFu);
  s.last_reg = t;
  s.pending_reg = kNone;
  s.credit_reg = uint8_t((t & 31u) | s.credit_reg);
  return cost;
}

// The bus wait of a timed load into rt: it becomes the pending latency and
// is charged, two cycles more when no load was outstanding.
uint32_t wait(TimingState& s, uint32_t rt, uint32_t w) {
  s.pending_latency = w;
  const uint32_t cost = s.last_reg == kNone ? w + 2u : w;
  s.pending_reg = clamp(rt);
  return cost;
}

}  // namespace

uint32_t timing_step(TimingState& s, const Insn& in) {
  if (is_timed_load(in.op)) {
    // The load's own issue step: a load pending into the same register is
    // replaced, and the credit in use is spent.
    uint32_t cost = 0;
    const uint8_t c = clamp(s.credit_reg);
    if (s.credit[c] > 0) s.credit[c]--;
    else cost = 1;
    if (in.rs != 0) s.credit[in.rs] = 0;
    const uint8_t p = clamp(s.pending_reg);
    const uint8_t q = p == in.rt ? 0 : p;
    s.credit[q] = uint8_t(s.pending_latency & 0xFFu);
    s.last_reg = q;
    s.pending_reg = kNone;
    s.credit[clamp((q & 31u) | c)] = 0;
    s.credit_reg = 0;
    return cost + wait(s, in.rt, kRamWait);
  }
  uint32_t cost = issue(s, in);
  if (in.op == Op::LWC2) {
    s.credit[clamp(s.credit_reg)] = 0;
    s.credit_reg = 0;
    cost += wait(s, kNone, kLwc2Wait);
  }
  return cost;
}

}  // namespace codegen
