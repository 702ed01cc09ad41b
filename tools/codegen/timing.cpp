#include "timing.h"

namespace codegen {

namespace {

constexpr uint32_t kNone = 32;
constexpr uint32_t kRamWait = 5;   // halfword, word and byte loads from main RAM
constexpr uint32_t kLwc2Wait = 4;  // a word into the geometry engine

uint8_t clamp(uint32_t r) { return r > kNone ? kNone : uint8_t(r); }

// The issue cycle (or one step of the credit in use), the credits of the
// registers named cleared, the pending load retired.
uint32_t issue(TimingState& s, const Insn& in) {
  uint32_t cost = 0;
  const uint8_t r = clamp(s.credit_reg);
  if (s.credit[r] != 0) s.credit[r]--;
  else cost = 1;
  const uint8_t ro = mips::issue_names(in.word);
  const uint8_t keep0 = s.credit[0];
  s.credit[(ro & mips::kNamesRs) ? in.rs : 0] = 0;
  s.credit[(ro & mips::kNamesRt) ? in.rt : 0] = 0;
  s.credit[(ro & mips::kNamesRd) ? in.rd : 0] = 0;
  s.credit[(ro & mips::kNamesRa) ? 31 : 0] = 0;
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
  if (is_load(in.op)) {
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
