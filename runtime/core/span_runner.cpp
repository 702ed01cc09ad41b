// Guest span runner: runs a stretch of guest code [lo, hi) entirely in the
// interpreter, even where compiled code exists, so that a render pass can
// re-run it with other inputs, bounded and observed, and abandon it
// cleanly. Calls that leave the span run natively and must come back to
// their call site; the run ends when control reaches hi.
#include "base/mips_decode.h"
#include "psx_core_seams.h"
#include "core/interpreter.h"
#include "psx_dispatch.h"
#include "core/memory.h"


namespace {

enum SpanReason : uint32_t {
  kNoPc = 1,
  kLeftSpan = 2,
  kBail = 3,
  kBudget = 4,
  kDeclined = 5,
  kBadArgs = 6,
  kReturnedElsewhere = 7,
};

uint32_t s_span_lo = 0, s_span_hi = 0;  // physical; hi 0 = no span
PsxSpanFailure s_span_failure = {};

bool inside(uint32_t a) {
  const uint32_t p = a & 0x1FFFFFFFu;
  return s_span_hi != 0 && p >= s_span_lo && p < s_span_hi;
}

bool is_call_word(uint32_t w) { return mips::is_call(mips::decode_op(w)); }

void finish(CPUState* cpu) {
  s_span_lo = s_span_hi = 0;
  dirty_ram_ld_delay_flush(cpu->gpr);
}

}  // namespace

extern "C" {

int dirty_ram_span_contains(uint32_t phys) {
  return s_span_hi != 0 && phys >= s_span_lo && phys < s_span_hi ? 1 : 0;
}

void dirty_ram_span_get(uint32_t* lo_out, uint32_t* hi_out) {
  if (lo_out) *lo_out = s_span_lo;
  if (hi_out) *hi_out = s_span_hi;
}

void dirty_ram_span_set(uint32_t lo, uint32_t hi) {
  s_span_lo = lo;
  s_span_hi = hi;
}

void dirty_ram_span_last_failure(PsxSpanFailure* out) {
  if (out) *out = s_span_failure;
}

int dirty_ram_run_span(CPUState* cpu, uint32_t lo, uint32_t hi, uint64_t budget) {
  if (!cpu || (lo & 3u) || (hi & 3u) || s_span_hi != 0 || (lo & 0x1FFFFFFFu) >= (hi & 0x1FFFFFFFu) ||
      (lo ^ hi) >= 0x20000000u) {
    s_span_failure = {kBadArgs, lo, lo, hi, 0, 0, 0};
    return 0;
  }
  s_span_lo = lo & 0x1FFFFFFFu;
  s_span_hi = hi & 0x1FFFFFFFu;
  const uint64_t insns0 = g_dirty_ram_insns_run;
  cpu->pc = lo;
  uint32_t r = cpu->gpr[PSX_R_RA];
  uint32_t reason = 0, detail = 0;
  uint32_t pc = cpu->pc;
  while ((pc = cpu->pc) != hi) {
    if (pc == 0) {
      reason = kNoPc;
      break;
    }
    if (g_psx_call_bail) {
      reason = kBail;
      break;
    }
    if (!inside(pc)) {
      const uint32_t site = r - 8u;
      if (!inside(site) || !(inside(r) || r == hi) || !is_call_word(psx_peek_word_untraced(site))) {
        reason = kLeftSpan;
        break;
      }
      cpu->pc = 0;
      psx_dispatch_call(cpu, pc, r);
      if (g_psx_call_bail) {
        reason = kBail;
        break;
      }
      if (cpu->pc != 0 && cpu->pc != r) {
        reason = kReturnedElsewhere;
        detail = cpu->pc;
        break;
      }
      cpu->pc = r;
      continue;
    }
    if (g_dirty_ram_insns_run - insns0 > budget) {
      reason = kBudget;
      break;
    }
    if (!dirty_ram_dispatch(cpu, pc, hi)) {
      reason = kDeclined;
      break;
    }
    r = cpu->gpr[PSX_R_RA];
  }
  finish(cpu);
  if (reason == 0) return 1;
  s_span_failure = {reason, pc, lo, hi, r, detail, g_dirty_ram_insns_run - insns0};
  return 0;
}

}  // extern "C"
