#include "emit_prelude.h"

#include "emit_pgxp.h"
#include "emit_ws.h"

#include <cstdio>

#include "overlay/overlay_native_view.h"

namespace codegen {

namespace {

// Declarations every generated file needs beside psx_cpu.h: the geometry
// engine's entry points and its timing hooks.
const char* kGteDecls = R"(#if __has_include("psx_gte.h")
#include "psx_gte.h"
#endif
extern "C" {
void gte_execute(CPUState* cpu, uint32_t command);
uint32_t gte_read_data(CPUState* cpu, uint32_t reg);
uint32_t gte_read_ctrl(CPUState* cpu, uint32_t reg);
void gte_write_data(CPUState* cpu, uint32_t reg, uint32_t value);
void gte_write_ctrl(CPUState* cpu, uint32_t reg, uint32_t value);
void gte_precision_store_word(uint32_t address, uint32_t reg);
void psx_gte_stall(CPUState* cpu);
void psx_gte_read(CPUState* cpu, uint32_t reg);
void gte_execute_ready(CPUState* cpu, uint32_t command, uint64_t now);
}
)";

// The geometry engine's sites in a linked fast function. The engine's
// timing needs the runtime's clock only while a command may still run or
// the clock is not plain (a pending charge, a scale, a precise slice: the
// limit is 0 then); otherwise a command starts at the function's own cycle
// and a register move waits for nothing, just as the runtime's forms do
// then, and the function keeps its clock. The runtime's forms are taken
// with the clock handed over in every other case.
const char* kGteSites = R"(
#define TAV_GTE_IDLE() __builtin_expect(tav_lim != 0 && tav_clk >= cpu->gte_ready_cycle, 1)
#define TAV_GTE_CMD(c)                    \
  do {                                    \
    if (TAV_GTE_IDLE())                   \
      gte_execute_ready(cpu, c, tav_clk); \
    else                                  \
      TAV_CALL(gte_execute(cpu, c));      \
  } while (0)
// A move to the engine (MTC2, CTC2, LWC2, SWC2) waits for its command.
#define TAV_GTE_MOVE(...)                          \
  do {                                             \
    if (TAV_GTE_IDLE()) {                          \
      __VA_ARGS__;                                 \
    } else {                                       \
      TAV_CALL(psx_gte_stall(cpu); __VA_ARGS__);   \
    }                                              \
  } while (0)
// A read (MFC2, CFC2) also leaves its register's load pending.
#define TAV_GTE_READ(r, ...)                       \
  do {                                             \
    if (TAV_GTE_IDLE()) {                          \
      cpu->load_pending_latency = 0;               \
      cpu->load_pending_reg = (uint8_t)((r) & 31u); \
      __VA_ARGS__;                                 \
    } else {                                       \
      TAV_CALL(psx_gte_read(cpu, r); __VA_ARGS__); \
    }                                              \
  } while (0)
)";

// Unaligned word access and division, shared by every kind.
const char* kAluHelpers = R"(
// LWL/LWR/SWL/SWR merge a register with the aligned word that holds the
// addressed byte; the shifts follow the little-endian byte order.
static inline uint32_t tav_lwl(uint32_t reg, uint32_t mem, uint32_t a) {
  const uint32_t s = (a & 3u) * 8u;
  return (reg & (0x00FFFFFFu >> s)) | (mem << (24u - s));
}
static inline uint32_t tav_lwr(uint32_t reg, uint32_t mem, uint32_t a) {
  const uint32_t s = (a & 3u) * 8u;
  return (reg & ~(0xFFFFFFFFu >> s)) | (mem >> s);
}
static inline uint32_t tav_swl(uint32_t mem, uint32_t reg, uint32_t a) {
  const uint32_t s = (a & 3u) * 8u;
  return (mem & ~(0xFFFFFFFFu >> (24u - s))) | (reg >> (24u - s));
}
static inline uint32_t tav_swr(uint32_t mem, uint32_t reg, uint32_t a) {
  const uint32_t s = (a & 3u) * 8u;
  return (mem & ~(0xFFFFFFFFu << s)) | (reg << s);
}
// Division never traps: by zero LO is -1 (1 for a negative dividend under
// DIV) and HI the dividend; 0x80000000 / -1 gives LO 0x80000000, HI 0.
static inline void tav_div(uint32_t& lo, uint32_t& hi, uint32_t n, uint32_t d) {
  const int32_t sn = (int32_t)n, sd = (int32_t)d;
  if (sd == 0) {
    lo = sn >= 0 ? 0xFFFFFFFFu : 1u;
    hi = n;
  } else if (n == 0x80000000u && sd == -1) {
    lo = 0x80000000u;
    hi = 0;
  } else {
    lo = (uint32_t)(sn / sd);
    hi = (uint32_t)(sn % sd);
  }
}
static inline void tav_divu(uint32_t& lo, uint32_t& hi, uint32_t n, uint32_t d) {
  if (d == 0) {
    lo = 0xFFFFFFFFu;
    hi = n;
  } else {
    lo = n / d;
    hi = n % d;
  }
}
)";

// The private helper copies of the fast form's files: the game's, the
// BIOS's and, through the native view, a shard's. The pieces that only
// code linked into the program has (its own charge, the runtime's
// declarations, the widescreen hooks) are apart.
const char* kNativeSpans = R"(
// Region class of a guest address for the access counters: 0 RAM region,
// 1 scratchpad, 2 I/O registers, 3 other (every address above 0xBFFFFFFF).
static inline int tav_region_class(uint32_t a) {
  if (a > 0xBFFFFFFFu) return 3;
  if ((a & 0x1F800000u) == 0) return 0;
  const uint32_t p = a & 0x1FFFFFFFu;
  if (p - 0x1F800000u <= 0x3FFu) return 1;
  if (p - 0x1F801000u <= 0x2FFFu) return 2;
  return 3;
}

static inline bool tav_direct_ok(uint32_t a) {
  return a <= 0xBFFFFFFFu && g_ls_mode == 0 && g_ls_replay_active == 0 && g_ds_recording == 0 &&
         g_ram_read_watch_active == 0 && g_dma_exec_depth == 0 && (a & 0x1F800000u) == 0 &&
         g_psx_ram != nullptr;
}

[[gnu::noinline, gnu::cold, maybe_unused]] static uint32_t psx_native_span_word(CPUState* cpu, uint32_t a) {
  if (cpu->read_word == psx_read_word && tav_direct_ok(a)) {
    const uint32_t off = a & g_psx_ram_mask & 0x1FFFFFFFu;
    if (off <= g_psx_ram_mask - 3u) {
      const uint8_t* p = g_psx_ram + off;
      g_psx_direct_memory_stats[0]++;
      g_psx_memory_width_stats[2]++;
      return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
    }
  }
  g_psx_direct_memory_stats[2 + tav_region_class(a)]++;
  if (cpu->read_word != psx_read_word) psx_hr_bus_callbacks[2]++;
  return cpu->read_word(a);
}

[[gnu::noinline, gnu::cold, maybe_unused]] static uint32_t psx_native_span_half(CPUState* cpu, uint32_t a) {
  if (cpu->read_half == psx_read_half && tav_direct_ok(a)) {
    const uint32_t off = a & g_psx_ram_mask & 0x1FFFFFFFu;
    if (off <= g_psx_ram_mask - 1u) {
      const uint8_t* p = g_psx_ram + off;
      g_psx_direct_memory_stats[0]++;
      g_psx_memory_width_stats[1]++;
      return (uint32_t)p[0] | (uint32_t)p[1] << 8;
    }
  }
  g_psx_direct_memory_stats[2 + tav_region_class(a)]++;
  if (cpu->read_half != psx_read_half) psx_hr_bus_callbacks[1]++;
  return cpu->read_half(a) & 0xFFFFu;
}

[[gnu::noinline, gnu::cold, maybe_unused]] static uint32_t psx_native_span_byte(CPUState* cpu, uint32_t a) {
  if (cpu->read_byte == psx_read_byte && tav_direct_ok(a)) {
    g_psx_direct_memory_stats[0]++;
    g_psx_memory_width_stats[0]++;
    return g_psx_ram[a & g_psx_ram_mask & 0x1FFFFFFFu];
  }
  g_psx_direct_memory_stats[2 + tav_region_class(a)]++;
  if (cpu->read_byte != psx_read_byte) psx_hr_bus_callbacks[0]++;
  return cpu->read_byte(a) & 0xFFu;
}

// No direct store path: every store goes through the bus, which keeps the
// code-integrity books.
[[gnu::noinline, gnu::cold, maybe_unused]] static void psx_native_store_word(CPUState* cpu, uint32_t a, uint32_t v) {
  g_psx_direct_memory_stats[8 + tav_region_class(a)]++;
  if (cpu->write_word != psx_write_word) psx_hr_bus_callbacks[5]++;
  cpu->write_word(a, v);
}

[[gnu::noinline, gnu::cold, maybe_unused]] static void psx_native_store_half(CPUState* cpu, uint32_t a, uint32_t v) {
  g_psx_direct_memory_stats[8 + tav_region_class(a)]++;
  if (cpu->write_half != psx_write_half) psx_hr_bus_callbacks[4]++;
  cpu->write_half(a, v & 0xFFFFu);
}

[[gnu::noinline, gnu::cold, maybe_unused]] static void psx_native_store_byte(CPUState* cpu, uint32_t a, uint32_t v) {
  g_psx_direct_memory_stats[8 + tav_region_class(a)]++;
  if (cpu->write_byte != psx_write_byte) psx_hr_bus_callbacks[3]++;
  cpu->write_byte(a, v & 0xFFu);
}

[[maybe_unused]] static inline void psx_direct_note_helper(uint32_t a, int is_store) {
  g_psx_direct_memory_stats[(is_store ? 8 : 2) + tav_region_class(a)]++;
}

)";

// Block charge: through the guest cycle scale, committed at once (a shard
// charges through its service table's slot 3, which does the same).
const char* kLinkedCharge = R"(
[[gnu::noinline, gnu::cold, maybe_unused]] static void psx_cpu_charge(uint32_t n) {
  if (g_psx_gcs_recip_q16 != 0x10000u) {
    const uint64_t v = (uint64_t)g_psx_gcs_recip_q16 * n + g_psx_gcs_frac;
    g_psx_gcs_frac = (uint32_t)(v & 0xFFFFu);
    if (v < 0x10000u) return;
    n = (uint32_t)(v >> 16);
  }
  psx_advance_cycles(n);
}
)";

const char* kNativeClock = R"(
static inline void tav_commit(uint32_t n) {
  if (n == 0) return;
  if (g_ls_replay_active || g_event_step_conservative) {
    psx_advance_cycles_slow(n);
    return;
  }
  psx_cycle_count += n;
  if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
}

static inline void psx_cyc_batch_flush(void) {
  uint32_t* acc = g_psx_cyc_local_acc;
  if (acc != nullptr && *acc != 0) {
    uint32_t v = *acc;
    *acc = 0;
    g_psx_cyc_local_acc = nullptr;
    const uint32_t b = g_psx_cyc_batch;
    if (b != 0) {
      g_psx_cyc_batch = 0;
      g_psx_cyc_batch_limit = 0;
      if (v > 0xFFFFFFFFu - b) tav_commit(b);
      else v += b;
    }
    tav_commit(v);
    g_psx_cyc_local_acc = acc;
  }
  if (g_psx_cyc_batch != 0) {
    const uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    tav_commit(b);
  }
}

// The flush happens once per outermost native frame; the level count is
// the inline part.
[[gnu::noinline, maybe_unused]] static void tav_defer_flush(void) { psx_cyc_batch_flush(); }
[[gnu::always_inline]] static inline void psx_cyc_bb_defer_end(void) {
  int d = g_psx_cyc_bb_defer;
  if (d > 0) g_psx_cyc_bb_defer = --d;
  if (d == 0) tav_defer_flush();
}

// The fast halves of the helpers above, for the function locals every
// generated function keeps: tav_clk and tav_lim (the clock and the limit
// below which a block start is a plain add, psx_native_clock), tav_spl
// (g_psx_sp_fast_left), tav_mdr (the multiply/divide unit's ready cycle),
// tav_gate (the direct memory paths allowed, psx_native_gates, and the
// flags below) and what TAV_DERIVE makes of the last two (tav_mlim,
// tav_ltm).
// TAV_OUT hands the clock and the countdown to the runtime, TAV_IN takes
// them and the gates back; every call that may read or move the clock or
// reach a safe point sits between the two. The slow halves are one
// out-of-line copy per file, so that each site costs a call, not an
// expansion.
using TavState = PsxNativeState;
// What a directly called game function hands back to its caller (two
// registers): its clock and countdown, or TAV_LEFT set in spl when it
// handed them to the runtime or took the runtime's state since the call
// (tav_kept is then 0), so that the caller takes the runtime's state back.
struct TavRet {
  uint64_t clk, spl;
};
#define TAV_LEFT (1ull << 32)
// Beside the runtime's bits (psx_native_gates), the gates word holds what
// the sites of a function test and only the runtime changes (the runtime's
// PSX_NATIVE_GATE_ bits above its own), read again wherever the function
// takes the runtime's state (after every call into the runtime, so also
// after every full safe point). A change the runtime makes from another
// thread is seen where the function next takes the state, within one
// device deadline.
#define TAV_GATE_CREDIT PSX_NATIVE_GATE_CREDIT
#define TAV_GATE_WS PSX_NATIVE_GATE_WS
#define TAV_GATE_PGXP PSX_NATIVE_GATE_PGXP
#define TAV_GATE_LTIME PSX_NATIVE_GATE_LTIME
#define TAV_GATE_BUSY PSX_NATIVE_GATE_BUSY
// The word as the runtime's psx_native_state makes it: in code linked into
// the program the runtime's own (TAV_GATE_WORD), elsewhere from its parts
// (code outside the program takes the state this way).
#ifdef TAV_GATE_WORD
static inline uint32_t tav_gates(const CPUState* cpu, uint64_t lim) { return TAV_GATE_WORD(cpu, lim); }
#else
[[gnu::noinline, maybe_unused]] static uint32_t tav_gates(const CPUState* cpu, uint64_t lim) {
  uint32_t g = psx_native_gates(cpu);
  if (cpu->load_credit[cpu->load_credit_reg <= 32u ? cpu->load_credit_reg : 32u] != 0) g |= TAV_GATE_CREDIT;
  if (g_psx_ws_sites_live) g |= TAV_GATE_WS;
  if (TAV_PGXP_LIVE()) g |= TAV_GATE_PGXP;
  if (g_psx_native_load_timing) g |= TAV_GATE_LTIME;
  if (psx_sp_woken(g_psx_sp_wake, (uint32_t)g_psx_host_request_pending, cpu->cop0[12]) || lim == 0) g |= TAV_GATE_BUSY;
  return g;
}
#endif
// What the hot tests compare with, derived from the gates and the limit
// wherever either is set: tav_mlim, the limit below which a multiply/divide
// wait ends inline (0 while a load credit is in use, which the wait must use
// up in the runtime); tav_ltm,
// all ones while main-RAM loads are charged their bus wait (a block's
// charge is its count plus the mask of the difference).
#define TAV_MLIM_OF(g, lim) (((g) & TAV_GATE_CREDIT) ? 0u : (lim))
#define TAV_LTM_OF(g) (((g) & TAV_GATE_LTIME) ? ~0u : 0u)
#define TAV_DERIVE_LOCALS()                       \
  do {                                            \
    tav_mlim = TAV_MLIM_OF(tav_gate, tav_lim);    \
    tav_ltm = TAV_LTM_OF(tav_gate);               \
    TAV_DERIVE_PASS();                            \
  } while (0)
// A function with a loop pass also derives the pass's limit (tav_plim,
// TAV_PASS_LIM below); elsewhere nothing.
#define TAV_DERIVE_PASS() ((void)0)
#define TAV_DERIVE() TAV_DERIVE_LOCALS()
// The same values without a conditional, for lean functions, where the
// cold options leave every conditional's branches in place (no
// if-conversion) and a block's charge reads the load-timing mask at each
// use.
#define TAV_MLIM_MASK(g, lim) ((lim) & ((uint64_t)(((g) & TAV_GATE_CREDIT) != 0) - 1u))
#define TAV_LTM_MASK(g) (0u - (uint32_t)(((g) & TAV_GATE_LTIME) != 0))
// A lean function (one of the largest, or cold) keeps no derived locals:
// the two are read from the gates and the limit where they are used, and
// a site asks its own bit alone. The optimiser of cold parts is told to
// skip the passes that would fold the copies and repeated tests, and the
// compile time of these functions is what counts (kLeanBegin and kLeanEnd
// below).
// The countdown of quiet checks is the function's own only while a quiet
// check can pass: while every check must be full (the gates' busy bit) the
// function holds 0, which no quiet check passes, and the runtime keeps the
// count. Handing it back writes it only when the function holds one (a
// count the function took as 0 is still 0 in the runtime, as only a quiet
// check moves it and none passes below 2).
// TAV_NATIVE_STATE is the runtime's psx_native_state in code linked into
// the program, tav_state elsewhere.
[[gnu::noinline, maybe_unused]] static TavState tav_state(const CPUState* cpu) {
  const PsxNativeClock c = psx_native_clock(cpu);
  const uint32_t g = tav_gates(cpu, c.lim);
  return TavState{c.clk, c.lim, (g & TAV_GATE_BUSY) ? 0u : g_psx_sp_fast_left, g};
}
#define TAV_SPL_BACK(spl) ((spl) != 0 ? (void)(g_psx_sp_fast_left = (spl)) : (void)0)
// A hot function holds the guest registers it writes in its locals alone
// and writes them to the record (TAV_WB, its own list, defined around it)
// where the record can be read: before every call that leaves generated
// code (TAV_OUT and the slow halves below) and at its exits. Elsewhere
// every write goes to the record at once, and TAV_WB is empty.
#define TAV_WB() ((void)0)
#define TAV_OUT() (TAV_WB(), psx_cycle_count = tav_clk, TAV_SPL_BACK(tav_spl))
// A register written: the local and, where the function writes through,
// the record.
#define TAV_W(d, e) (r##d = (e), cpu->gpr[d] = r##d)
// An instruction's value e into register d and its precision site (class
// k) with the operands a and b it read.
#define TAV_P(k, d, w, a, b, e)                \
  do {                                         \
    const uint32_t tav_sa = (a), tav_sb = (b); \
    TAV_W(d, e);                               \
    TAV_PGXP(k, w, r##d, tav_sa, tav_sb);      \
  } while (0)
#define TAV_TAKE(st)              \
  do {                            \
    tav_clk = (st).clk;           \
    tav_lim = (st).lim;           \
    tav_spl = (st).spl;           \
    tav_gate = (st).gate;         \
    TAV_DERIVE();                 \
    tav_kept = 0;                 \
    tav_dv = 0;                   \
  } while (0)
// After the function wrote SR or CAUSE: a software interrupt pending in
// both makes the clock not plain, so that every safe point sees it, and SR
// isolates the cache for stores.
#define TAV_COP0_WRITTEN()                                        \
  do {                                                            \
    if (cpu->cop0[12] & cpu->cop0[13] & 0x300u) tav_lim = 0;      \
    tav_dv = 0;                                                   \
    TAV_SPL_BACK(tav_spl);                                        \
    tav_gate = tav_gates(cpu, tav_lim);                           \
    tav_spl = (tav_gate & TAV_GATE_BUSY) ? 0u : g_psx_sp_fast_left; \
    TAV_DERIVE();                                                 \
  } while (0)
#define TAV_IN()                                \
  do {                                          \
    const TavState tav_st = TAV_NATIVE_STATE(cpu); \
    TAV_TAKE(tav_st);                           \
  } while (0)
#define TAV_ALIGN_TRAP(a, m, pc)                \
  do {                                          \
    if (TAV_MISALIGNED(a, m)) {                 \
      TAV_OUT();                                \
      psx_unaligned_access(cpu, (a), (pc));     \
      goto L_out;                               \
    }                                           \
  } while (0)
#define TAV_CALL(...) \
  do {                \
    TAV_OUT();        \
    __VA_ARGS__;      \
    TAV_IN();         \
  } while (0)

// A slow half that handed the clock over and called into the runtime asks
// afterwards whether the limit and gates the function holds still hold
// (TAV_STATE_KEPT: the runtime's psx_native_state_kept, given the gates'
// generation from before the call, TAV_GATES_GEN); then the function takes
// back the clock and the countdown alone (TAV_TICK_BACK), else the whole
// state; where the gates hold and only the limit moved (a device service
// set a new deadline: the runtime answers 2), the limit as well. Code
// outside the program (no generation to ask) always takes the whole state.
// The answer: bit 0 the clock was handed over, bit 1 the whole state is to
// be taken back, bit 3 the limit with the clock. TAV_BACK reads it once:
// at most sites it is the slow half's call itself. The short answer's
// limit is a select and its locals derived again either way: no branch
// and one copy of the derivation at each site (the sites lie among hot
// code, whose placement a larger expansion moves).
[[maybe_unused]] static inline uint32_t tav_handed_of(int kept) { return kept == 1 ? 1u : kept == 2 ? 9u : 3u; }
#define TAV_HANDED(cpu, lim, gate, gen) tav_handed_of(TAV_STATE_KEPT((cpu), (lim), (gate), (gen)))
#define TAV_TICK_BACK()                                                          \
  do {                                                                           \
    tav_clk = psx_cycle_count;                                                   \
    tav_spl = (tav_gate & TAV_GATE_BUSY) ? 0u : g_psx_sp_fast_left;              \
    tav_kept = 0;                                                                \
    tav_dv = 0;                                                                  \
  } while (0)
#define TAV_BACK(handed)              \
  do {                                \
    const uint32_t tav_h = (handed);  \
    if (tav_h & 2u) {                 \
      TAV_IN();                       \
    } else {                          \
      tav_lim = (tav_h & 8u) ? psx_next_service_cycle : tav_lim; \
      TAV_DERIVE();                   \
      TAV_TICK_BACK();                \
    }                                 \
  } while (0)

// Block start at or past the limit: the slice runner first (nonzero: it
// ran the block, the function returns), then psx_cpu_charge; the clock
// handed over (tav_block_slow's caller takes the state back, a lean
// function does at its top).
[[gnu::noinline, maybe_unused]] static int tav_block_run(CPUState* cpu, uint32_t pc, uint32_t insns, uint32_t n,
                                                         uint64_t clk, uint32_t spl) {
  psx_cycle_count = clk;
  TAV_SPL_BACK(spl);
  if (g_psx_precise_slice && psx_slice_block_impl(cpu, pc, insns, 0)) return 1;
  psx_cpu_charge(n);
  return 0;
}
// Its answer: 4 the slice runner ran the block, else what the state
// taken back is (TAV_HANDED). A charge that reaches only the cycle
// profile's sample is taken by the runtime without handing the clock over
// (psx_block_sample_own, which answers as TAV_HANDED would and calls this
// rest where the sample is not all that is due); the rest asks
// psx_devices_sample_kept (which answers what the state is itself, -1:
// not taken) before the block's charge.
[[gnu::noinline, maybe_unused]] static uint32_t tav_block_rest(CPUState* cpu, uint32_t n, uint64_t clk, uint32_t spl,
                                                               uint64_t lim, uint32_t gate, uint32_t pc,
                                                               uint32_t insns) {
  if (n != 0) {
    const int kept = psx_devices_sample_kept(cpu, clk + n, lim, gate);
    if (kept >= 0) {
      TAV_SPL_BACK(spl);
      return tav_handed_of(kept);
    }
  }
  const uint32_t gen = TAV_GATES_GEN();
  if (tav_block_run(cpu, pc, insns, n, clk, spl)) return 4u;
  return TAV_HANDED(cpu, lim, gate, gen);
}
[[gnu::always_inline, maybe_unused]] static inline uint32_t tav_block_slow(CPUState* cpu, uint32_t pc, uint32_t insns,
                                                                           uint32_t n, uint64_t clk, uint32_t spl,
                                                                           uint64_t lim, uint32_t gate) {
  return psx_block_sample_own(cpu, n, clk, spl, lim, gate, pc, insns, tav_block_rest);
}

// Block start: below the limit the counter just moves. At the device
// deadline, or while a charge needs more (the limit is 0 then, also while
// blocks are offered to the precise slice runner), the full form. The test
// also covers the charges of the blocks that follow on straight paths
// (ahead): their own tests, kept, are then known to pass. Near the deadline
// the full form charges the block alone, as the test of the block alone
// would have (nothing is due before the deadline). The test's bound is a
// constant, the charges with main-RAM loads charged their bus wait, so that
// it costs no work on the mask: without that wait the bound is a few cycles
// more than the charge, and near the deadline the full form charges just
// the same.
// TAV_BLOCK_OR: the test with its full form given (slow); a loop pass's
// deadline copy jumps to its own.
#define TAV_BLOCK_OR(n, bound, slow)                          \
  do {                                                        \
    const uint32_t tav_n = (n);                               \
    if (__builtin_expect(tav_clk + (bound) < tav_lim, 1)) {   \
      tav_clk += tav_n;                                       \
      break;                                                  \
    }                                                         \
    slow;                                                     \
  } while (0)
#define TAV_BLOCK_SLOW(pc, insns, n)                                                      \
  do {                                                                                    \
    TAV_WB();                                                                             \
    const uint32_t tav_b = tav_block_slow(cpu, pc, insns, (n), tav_clk, tav_spl, tav_lim, tav_gate); \
    if (tav_b & 4u) goto L_out;                                                           \
    TAV_BACK(tav_b);                                                                      \
  } while (0)
#define TAV_BLOCK(pc, insns, n, bound) TAV_BLOCK_OR(n, bound, TAV_BLOCK_SLOW(pc, insns, tav_n))

// The same in a lean function: at the limit the block's address (+1, its
// resume point after the charge), its count and charge go to the function's
// one full form (L_charge).
#define TAV_BLOCK_LEAN(pc, insns, n, ahead)                           \
  do {                                                                \
    const uint32_t tav_n = (n);                                       \
    if (__builtin_expect(tav_clk + tav_n + (ahead) < tav_lim, 1)) {   \
      tav_clk += tav_n;                                               \
      break;                                                          \
    }                                                                 \
    tav_at = (pc) | 1u;                                               \
    tav_bi = (insns);                                                 \
    tav_bn = tav_n;                                                   \
    goto L_charge;                                                    \
  } while (0)

// A safe point with nothing to do: no wake reason, no host request, no
// software interrupt, the clock plain (all folded into the countdown the
// function holds, 0 while any is there, when it took the state) and the
// maintenance poll not due. It is counted as the full check's quiet path
// counts it: one compare of the countdown and its step.
// After a full check, a transfer out of the function goes through the
// dispatcher while the function trace wants every dispatch
// (fntrace_dispatch_quiet).
#define TAV_QUIET() (__builtin_expect(tav_spl > 1u, 1) ? (--tav_spl, true) : false)
// A transfer's safe point to t (which the forms read more than once): the
// quiet test, else the full check, after which the function starts again
// at t from its top; a transfer that leaves the function goes to the
// dispatcher instead while the trace wants every dispatch. A lean
// function's full check is its one shared tail (L_safe, L_safe_leave).
#define TAV_SAFE_IF(t, leaving)                      \
  do {                                               \
    if (!TAV_QUIET()) {                              \
      TAV_OUT();                                     \
      psx_check_interrupts_at(cpu, t);               \
      if ((leaving) && !fntrace_dispatch_quiet()) {  \
        cpu->pc = (t);                               \
        goto L_out;                                  \
      }                                              \
      tav_at = (t);                                  \
      goto L_top;                                    \
    }                                                \
  } while (0)
#define TAV_SAFE(t) TAV_SAFE_IF(t, 0)
#define TAV_SAFE_LEAVE(t) TAV_SAFE_IF(t, 1)
#define TAV_SAFE_TAIL_IF(t, tail) \
  do {                            \
    if (!TAV_QUIET()) {           \
      tav_at = (t);               \
      goto tail;                  \
    }                             \
  } while (0)
#define TAV_SAFE_TAIL(t) TAV_SAFE_TAIL_IF(t, L_safe)
#define TAV_SAFE_TAIL_LEAVE(t) TAV_SAFE_TAIL_IF(t, L_safe_leave)
// A branch to a label t of the function: its safe point, then the jump.
#define TAV_GO(t, label) \
  do {                   \
    TAV_SAFE(t);         \
    goto label;          \
  } while (0)
#define TAV_GO_TAIL(t, label) \
  do {                        \
    TAV_SAFE_TAIL(t);         \
    goto label;               \
  } while (0)

// Widescreen site hooks (game code): the inline tests are whether sites are
// live at all (the gates word's bit) and, in a hot function, the site's own
// bit in the filter (pc is a constant at every site, so the filter word's
// address and the bit are constants: one load and a test), asked before
// the gate's widescreen bit, which only a site the tables name needs. The full
// question and the hook are asked out of line (one copy per file), so that
// widescreen off costs the code nothing more and widescreen on costs a site
// that no table names no call. A lean function tests the gate alone and
// calls (its compile time is what counts there), but in its short loops,
// which run many times a call. r is the instruction's own result, a and b
// its operands (the hooks' halves: kWsHooks).
)";

const char* kWsHooks = R"(
[[gnu::noinline, maybe_unused]] static uint32_t tav_ws_compare(uint32_t pc, uint32_t w, uint32_t a, uint32_t b,
                                                               uint32_t r) {
  return PSX_WS_HIT(pc) ? psx_ws_hook_compare(pc, w, a, b, r) : r;
}
[[gnu::noinline, maybe_unused]] static uint32_t tav_ws_value(uint32_t pc, uint32_t w, uint32_t a, uint32_t b,
                                                             uint32_t r) {
  return PSX_WS_HIT(pc) ? psx_ws_hook_value(pc, w, a, b, r) : r;
}
[[gnu::noinline, maybe_unused]] static int tav_ws_branch(uint32_t pc, uint32_t w, uint32_t v, int taken) {
  return PSX_WS_HIT(pc) ? psx_ws_hook_branch(pc, w, v, taken) : taken;
}
[[gnu::noinline, maybe_unused]] static uint32_t tav_ws_store(uint32_t pc, uint32_t w, uint32_t v) {
  return PSX_WS_HIT(pc) ? psx_ws_hook_store(pc, w, v) : v;
}
// An instruction's two sites behind its one test (TAV_WV, TAV_WC, TAV_WL):
// the widescreen hook where the tables name the instruction, then the
// precision hook of its class, which reads no guest register.
#define TAV_SITE_STUB(ws, hook, k, cls)                                                                      \
  [[gnu::noinline, gnu::cold, maybe_unused]] static uint32_t tav_site_##ws##_##k(                         \
      CPUState* cpu, uint32_t g, uint32_t pc, uint32_t w, uint32_t a, uint32_t b, uint32_t r) {           \
    if ((g & TAV_GATE_WS) && PSX_WS_HIT(pc)) r = hook(pc, w, a, b, r);                                    \
    if (g & TAV_GATE_PGXP) psx_pgxp_alu_as(cls, cpu, w, r, a, b);                                          \
    return r;                                                                                               \
  }
TAV_SITE_STUB(v, psx_ws_hook_value, raw, PSX_PGXP_ALU_BARE)
TAV_SITE_STUB(v, psx_ws_hook_value, mov, PSX_PGXP_ALU_MOVE)
TAV_SITE_STUB(v, psx_ws_hook_value, lui, PSX_PGXP_ALU_LUI)
TAV_SITE_STUB(v, psx_ws_hook_value, bit, PSX_PGXP_ALU_BITWISE)
TAV_SITE_STUB(c, psx_ws_hook_compare, raw, PSX_PGXP_ALU_BARE)
TAV_SITE_STUB(c, psx_ws_hook_compare, mov, PSX_PGXP_ALU_MOVE)
TAV_SITE_STUB(c, psx_ws_hook_compare, lui, PSX_PGXP_ALU_LUI)
TAV_SITE_STUB(c, psx_ws_hook_compare, bit, PSX_PGXP_ALU_BITWISE)
[[gnu::noinline, gnu::cold, maybe_unused]] static uint32_t tav_site_load(CPUState* cpu, uint32_t g, uint32_t pc,
                                                                        uint32_t w, uint32_t a, uint32_t r) {
  if ((g & TAV_GATE_WS) && PSX_WS_HIT(pc)) r = psx_ws_hook_value(pc, w, a, 0u, r);
  if (g & TAV_GATE_PGXP) psx_pgxp_load(cpu, w, a, r);
  return r;
}
)";

// The verdict of a direct call (tav_native_ok) and what a direct call
// counts: the game's and a shard's.
const char* kGameCalls = R"(
#define TAV_NATIVE_CALL_OK(t) psx_native_call_ok(t)
)";

// The built-in BIOS's: the verdict asks the BIOS hook first (it claims the
// call vectors and the shell's entry), then the runtime; a direct call and
// the return into its caller's continuation are counted and announced as
// the dispatcher counts and announces the rows it runs.
const char* kBiosCalls = R"(
#if __has_include("overlay/bios_hle.h")
#include "overlay/bios_hle.h"
#define TAV_HLE_DECLINES 1
#endif
extern "C" int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t phys);
extern "C" uint64_t g_dispatch_static_hits;
extern "C" uint32_t g_debug_current_func_addr;
// The hook would take the physical target p; the runtime's own hook
// declines every target above the call vectors but the shell's entry.
static inline int tav_hle_claims(uint32_t p) {
  int (*const hook)(CPUState*, uint32_t) = g_psx_bios_hle_hook;
  if (!hook) return 0;
#ifdef TAV_HLE_DECLINES
  if (hook == bios_hle_dispatch && psx_bios_hle_declines(p)) return 0;
#endif
  return 1;
}
static inline int tav_bios_call_ok(uint32_t t) { return tav_hle_claims(t & 0x1FFFFFFFu) ? 0 : psx_bios_native_call_ok(t); }
#define TAV_NATIVE_CALL_OK(t) tav_bios_call_ok(t)
#define TAV_DC_NOTE(key) ((void)(++g_dispatch_static_hits, g_debug_current_func_addr = (key)))
// A BIOS function's direct entry by its address (a: the address it is
// entered at, key: its dispatch row's), with the epoch its verdict holds
// for; tav_bios_direct finds the row of a call's target, or none.
struct TavDirect {
  uint32_t a, key, ok;
  TavRet (*fn)(CPUState*, uint64_t, uint64_t, uint32_t, uint32_t, int);
};
extern "C" TavDirect* tav_bios_direct(uint32_t a);
// The rows found last, one per slot of the address's word bits, checked
// by their address: a call site's lookup inline.
extern "C" TavDirect* tav_direct_seen[256];
static inline TavDirect* tav_direct_of(uint32_t a) {
  TavDirect* const d = tav_direct_seen[(a >> 2) & 255u];
  return d && d->a == a ? d : tav_bios_direct(a);
}
extern "C" int g_psx_dispatch_depth;
extern "C" void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret);
)";

const char* kNativeSites = R"(
// The live test is the gates word's bit, a local. Widescreen and precision
// sites first ask the same question, whether either feature is on, so that
// in a run of sites the compiler finds the answer known after the first.
#define TAV_SITES_ON() __builtin_expect((tav_gate & (TAV_GATE_WS | TAV_GATE_PGXP)) != 0, 0)
// TAV_WS_SITE(pc) is the form of the function being emitted (the lean one
// is chosen around lean functions); the _HOT forms of the hooks take the
// hot one in any function (a lean function's short loops).
#define TAV_WS_FILTER(pc) ((g_psx_ws_site_filter[((pc) >> 7) & 2047u] >> (((pc) >> 2) & 31u)) & 1u)
#define TAV_WS_SHARED(pc) \
  (TAV_SITES_ON() && __builtin_expect(TAV_WS_FILTER(pc) != 0, 0) && (tav_gate & TAV_GATE_WS) != 0)
#define TAV_WS_BIT(pc) __builtin_expect((tav_gate & TAV_GATE_WS) != 0, 0)
#define TAV_WS_SITE(pc) TAV_WS_SHARED(pc)
#define TAV_WS_CMP_IF(on, pc, w, a, b, r) ((on) ? tav_ws_compare((pc), (w), (a), (b), (r)) : (r))
#define TAV_WS_VAL_IF(on, pc, w, a, b, r) ((on) ? tav_ws_value((pc), (w), (a), (b), (r)) : (r))
#define TAV_WS_BR_IF(on, pc, w, v, t) ((on) ? tav_ws_branch((pc), (w), (v), (t)) : (t))
#define TAV_WS_ST_IF(on, pc, w, v) ((on) ? tav_ws_store((pc), (w), (v)) : (v))
#define TAV_WS_CMP(pc, w, a, b, r) TAV_WS_CMP_IF(TAV_WS_SITE(pc), pc, w, a, b, r)
#define TAV_WS_VAL(pc, w, a, b, r) TAV_WS_VAL_IF(TAV_WS_SITE(pc), pc, w, a, b, r)
#define TAV_WS_BR(pc, w, v, t) TAV_WS_BR_IF(TAV_WS_SITE(pc), pc, w, v, t)
#define TAV_WS_ST(pc, w, v) TAV_WS_ST_IF(TAV_WS_SITE(pc), pc, w, v)
#define TAV_WS_CMP_HOT(pc, w, a, b, r) TAV_WS_CMP_IF(TAV_WS_SHARED(pc), pc, w, a, b, r)
#define TAV_WS_VAL_HOT(pc, w, a, b, r) TAV_WS_VAL_IF(TAV_WS_SHARED(pc), pc, w, a, b, r)
#define TAV_WS_BR_HOT(pc, w, v, t) TAV_WS_BR_IF(TAV_WS_SHARED(pc), pc, w, v, t)
#define TAV_WS_ST_HOT(pc, w, v) TAV_WS_ST_IF(TAV_WS_SHARED(pc), pc, w, v)
// The same for the precision hooks' sites.
#define TAV_PGXP_SHARED() (TAV_SITES_ON() && (tav_gate & TAV_GATE_PGXP) != 0)
#define TAV_PGXP_BIT() __builtin_expect((tav_gate & TAV_GATE_PGXP) != 0, 0)
#define TAV_PGXP_ON() TAV_PGXP_SHARED()
// A hot BIOS block's one test (the generator's split_block): whether its
// copy with the precision sites runs.
#define TAV_PGXP_BLOCK() __builtin_expect((tav_gate & TAV_GATE_PGXP) != 0, 0)
// An ALU instruction with a widescreen site (game code): its value e of
// the operands a and b into register d with the widescreen hook (a value
// or a compare) and the precision hook (class k). A hot function tests
// each site apart (TAV_SITED_APART: the form its loops keep their
// registers with); a lean one (kLeanBegin) tests the two features once and
// makes both hooks in one cold stub (TAV_SITED_ONCE), a branch less an
// instruction for the compiler.
#define TAV_SITED_APART(on, ws, k, d, pc, w, a, b, e)                      \
  do {                                                                     \
    const uint32_t tav_sa = (a), tav_sb = (b);                             \
    uint32_t tav_sr = (e);                                                 \
    if (on) tav_sr = tav_ws_##ws((pc), (w), tav_sa, tav_sb, tav_sr);       \
    TAV_W(d, tav_sr);                                                      \
    TAV_PGXP(k, w, r##d, tav_sa, tav_sb);                                  \
  } while (0)
#define TAV_SITED_ONCE(ws, k, d, pc, w, a, b, e)                                                 \
  do {                                                                                           \
    const uint32_t tav_sa = (a), tav_sb = (b);                                                   \
    uint32_t tav_sr = (e);                                                                       \
    if (TAV_SITES_ON()) tav_sr = tav_site_##ws##_##k(cpu, tav_gate, (pc), (w), tav_sa, tav_sb, tav_sr); \
    TAV_W(d, tav_sr);                                                                            \
  } while (0)
#define TAV_WV(k, d, pc, w, a, b, e) TAV_SITED_APART(TAV_WS_SHARED(pc), value, k, d, pc, w, a, b, e)
#define TAV_WC(k, d, pc, w, a, b, e) TAV_SITED_APART(TAV_WS_SHARED(pc), compare, k, d, pc, w, a, b, e)
#define TAV_WV_HOT(k, d, pc, w, a, b, e) TAV_SITED_APART(TAV_WS_SHARED(pc), value, k, d, pc, w, a, b, e)
#define TAV_WC_HOT(k, d, pc, w, a, b, e) TAV_SITED_APART(TAV_WS_SHARED(pc), compare, k, d, pc, w, a, b, e)
// A halfword or word load's value e into register d, the address in a:
// the value's widescreen site and the load's precision site.
#define TAV_WL_APART(on, d, pc, w, e)                                \
  do {                                                               \
    uint32_t tav_sr = (e);                                           \
    if (on) tav_sr = tav_ws_value((pc), (w), a, 0u, tav_sr);         \
    TAV_W(d, tav_sr);                                                \
    TAV_PGXP(load, w, a, r##d);                                      \
  } while (0)
#define TAV_WL_ONCE(d, pc, w, e)                                                 \
  do {                                                                           \
    uint32_t tav_sr = (e);                                                       \
    if (TAV_SITES_ON()) tav_sr = tav_site_load(cpu, tav_gate, (pc), (w), a, tav_sr); \
    TAV_W(d, tav_sr);                                                            \
  } while (0)
#define TAV_WL(d, pc, w, e) TAV_WL_APART(TAV_WS_SHARED(pc), d, pc, w, e)
#define TAV_WL_HOT(d, pc, w, e) TAV_WL_APART(TAV_WS_SHARED(pc), d, pc, w, e)

// A direct call's verdict, asked again after the books changed; kept for
// the current epoch when it holds until the next change. A function also
// holds the verdicts of its call sites that held for the epoch (tav_dv, a
// bit a site), cleared wherever it runs code that can change the books,
// the epoch or a pending escape: every taking of the runtime's state
// (TAV_TAKE), a store's slow half (it notes stores to watched code), a
// write to SR or CAUSE (an RFE marks an escape), a callee run by a host
// call. The epoch moves only on this thread, in the runtime (the books,
// the function trace and its ring, the hooks), so a held verdict is one
// the epoch test would pass; the call counts and the last function entry
// need no more than that (TAV_DCN).
// A directly called function sets the top bit at its entry (the bits
// below are its call sites'); while it holds, the function ran none of
// that code, which it tells its caller (TAV_CLEAN beside its clock), so
// that the caller's verdicts stay held over the call.
#define TAV_DV_CLEAN 0x80000000u
#define TAV_CLEAN (1ull << 33)
#define TAV_CLEAN_OF(dv) ((uint64_t)((dv) >> 31) << 33)
#define TAV_DV_KEEP(bit, ok_call, ok_back) \
  ((((ok_call) ^ g_psx_native_epoch) | ((ok_back) ^ g_psx_native_epoch)) == 0 ? (void)(tav_dv |= (bit)) : (void)0)
// A dispatch a direct call makes, counted for the run's totals; a loop
// function counts in a local it hands over with its registers.
#define TAV_DCN() ((void)++g_game_compiled_dispatches)
[[gnu::noinline, gnu::cold, maybe_unused]] static bool tav_native_ok(uint32_t* epoch, uint32_t target) {
  const int r = TAV_NATIVE_CALL_OK(target);
  if (r == 2) *epoch = g_psx_native_epoch;
  return r != 0;
}

// Multiply latency by the operand (its magnitude for MULT: the one's
// complement of a negative operand), by the runtime's two compares: 7
// cycles below 0x800, 10 below 0x100000, 14 from there up. A choice with
// the large operands first: the common case is one compare and a constant,
// nothing for the ready cycle to wait on.
static inline uint32_t tav_mult_latency_u(uint32_t m) {
  const uint32_t from_0x800 = m >= 0x100000u ? 14u : 10u;
  return m >= 0x800u ? from_0x800 : 7u;
}
static inline uint32_t tav_mult_latency_s(uint32_t m) {
  return tav_mult_latency_u(m ^ (uint32_t)((int32_t)m >> 31));
}
// The slow halves of the two below: the clock handed over, the unit's
// runtime form, what the state to take back is (TAV_HANDED; one call at
// the site).
[[gnu::noinline, maybe_unused]] static uint32_t tav_muldiv_set_slow(CPUState* cpu, uint32_t lat, uint64_t clk,
                                                                    uint32_t spl, uint64_t lim, uint32_t gate) {
  psx_cycle_count = clk;
  TAV_SPL_BACK(spl);
  const uint32_t gen = TAV_GATES_GEN();
  psx_muldiv_set(cpu, lat);
  return TAV_HANDED(cpu, lim, gate, gen);
}
// The wait of a HI/LO read in the runtime; one of more than a cycle whose
// end reaches the sample alone is taken there without handing the clock
// over (psx_stall_sample_own, which calls this rest otherwise), else the
// same sample taken with the clock handed over
// (psx_muldiv_stall_sampled_kept), else the whole wait.
[[gnu::noinline, maybe_unused]] static uint32_t tav_muldiv_stall_rest(CPUState* cpu, uint64_t clk, uint32_t spl,
                                                                      uint64_t lim, uint32_t gate) {
  psx_cycle_count = clk;
  TAV_SPL_BACK(spl);
  const int kept = psx_muldiv_stall_sampled_kept(cpu, lim, gate);
  if (kept >= 0) return tav_handed_of(kept);
  const uint32_t gen = TAV_GATES_GEN();
  psx_muldiv_stall(cpu);
  return TAV_HANDED(cpu, lim, gate, gen);
}
[[gnu::always_inline, maybe_unused]] static inline uint32_t tav_muldiv_stall_slow(CPUState* cpu, uint64_t clk,
                                                                                  uint32_t spl, uint64_t lim,
                                                                                  uint32_t gate) {
  return psx_stall_sample_own(cpu, clk, spl, lim, gate, tav_muldiv_stall_rest);
}
// The ready cycle as the fast halves set it, into the record at once;
// empty in a function that holds it (with HI and LO) and writes it back
// with its registers (TAV_WB).
#define TAV_MDR_PUT() (cpu->muldiv_ready_cycle = tav_mdr)
// The unit starts at the block's cycle (a multiply or divide ends its block).
#define TAV_MULDIV_SET(lat)                                                     \
  do {                                                                          \
    if (__builtin_expect(tav_lim != 0, 1)) {                                    \
      tav_mdr = tav_clk + (lat);                                                \
      TAV_MDR_PUT();                                                            \
    } else {                                                                    \
      TAV_WB();                                                                 \
      TAV_BACK(tav_muldiv_set_slow(cpu, (lat), tav_clk, tav_spl, tav_lim, tav_gate)); \
      tav_mdr = cpu->muldiv_ready_cycle;                                        \
    }                                                                           \
  } while (0)
#define TAV_MULDIV_STALL_SLOW()                                            \
  do {                                                                     \
    TAV_WB();                                                              \
    TAV_BACK(tav_muldiv_stall_slow(cpu, tav_clk, tav_spl, tav_lim, tav_gate)); \
    tav_mdr = cpu->muldiv_ready_cycle;                                     \
  } while (0)
// HI/LO read: the ready cycle against the clock. A result due in one cycle
// is not waited for; a wait is charged unscaled, inline while it ends
// before the device deadline and no load credit is in use (the wait would
// use it up), else in the runtime.
// TAV_MULDIV_DUE: the result ready, or due in the next cycle (then taken
// as ready at once); true when nothing is left to wait for.
#define TAV_MULDIV_DUE()                                                         \
  (tav_mdr <= tav_clk + 1u                                                       \
       ? ((tav_mdr == tav_clk + 1u ? (void)(tav_mdr = tav_clk, TAV_MDR_PUT()) : (void)0), true) \
       : false)
// TAV_MULDIV_STALL_OR: the same with its runtime half given (slow).
#define TAV_MULDIV_STALL_OR(slow)                                                \
  do {                                                                           \
    if (TAV_MULDIV_DUE()) break;                                                 \
    if (__builtin_expect(tav_mdr < tav_mlim, 1)) {                               \
      tav_clk = tav_mdr;                                                         \
      break;                                                                     \
    }                                                                            \
    slow;                                                                        \
  } while (0)
#define TAV_MULDIV_STALL() TAV_MULDIV_STALL_OR(TAV_MULDIV_STALL_SLOW())
// A block that starts with a HI/LO read (it is the block's one instruction,
// which charges no more ahead): while the result is due more than a cycle
// after the block's charge and before the limit of an inline wait, the
// wait alone moves the clock. The result's cycle is then below the limit,
// so the block's own test would have passed, and the wait would have set
// the clock to it. Otherwise the block's charge and the wait, each in full.
#define TAV_BLOCK_STALL(pc, insns, n)                                               \
  do {                                                                            \
    if (__builtin_expect(tav_mdr > tav_clk + (n) + 1u && tav_mdr < tav_mlim, 1)) { \
      tav_clk = tav_mdr;                                                          \
      break;                                                                      \
    }                                                                             \
    TAV_BLOCK(pc, insns, n, n);                                                   \
    TAV_MULDIV_STALL();                                                           \
  } while (0)
// A HI/LO read that the generator proved comes no earlier than the result
// (enough cycles of straight-line code since the multiply or divide): with
// the clock plain nothing is left to wait for. Only where the proof's
// premise failed (a cycle scale rounds the charges between) is the result
// still ahead, and the runtime waits as it would.
#define TAV_MULDIV_READY()                                              \
  do {                                                                  \
    if (__builtin_expect(tav_mdr > tav_clk, 0)) TAV_MULDIV_STALL_SLOW(); \
  } while (0)

// Loads of W bytes into dst: main RAM read directly inline (counted as
// psx_native_span_* and the bus count them); the scratchpad directly in the
// slow half, which answers bits 32 and up clear then; anything else through
// the private helper and the bus, with the clock handed over (bits 32 and
// up: TAV_HANDED, what of the runtime's state the caller takes back).
// TAV_LOAD_SLOW is the slow half alone (the largest functions use nothing
// else).
#define TAV_WIDTH_INDEX(W) ((W) == 4 ? 2u : (W) - 1u)
// The RAM offset of an address of the RAM region (bits 23 to 28 clear): the
// mask (the RAM's size less one, at most 8 MB) has no segment bits, so it
// alone gives what the bus's offset masks give.
#define TAV_RAM_OFFSET(a) ((a) & g_psx_ram_mask)
// An aligned access of W bytes at an address of the RAM region, as one
// test of the segment bits, the bits that leave RAM and the address's low
// bits. Aligned, it stays inside its 4 KB page: it also ends inside RAM (a
// whole number of pages), and a store's page is the only one the books may
// watch. A misaligned one takes the slow half, which tests the RAM's end
// and both pages and makes the same access where this test would have
// let the fast half make it. The region's end at 0xC0000000 is the two top
// bits both set: bit 31 of the address and-ed with itself shifted left.
#define TAV_RAM_BITS(W) (0x1F800000u | ((W) - 1u))
#define TAV_RAM_ALIGNED(a, W) ((((a) & (((a) << 1) | TAV_RAM_BITS(W))) & (0x80000000u | TAV_RAM_BITS(W))) == 0)
// The counts of an inline RAM access of W bytes, as psx_native_span_* and
// the bus count it. A loop function counts them in locals, one a width and
// direction (tav_nl1.. loads, tav_ns1.. stores), and adds them to these
// with its registers (TAV_WB): every reader of them is reached only through
// a call out of generated code.
#define TAV_RAM_LOAD_COUNTS(W, k) (g_psx_direct_memory_stats[0] += (k), g_psx_memory_width_stats[TAV_WIDTH_INDEX(W)] += (k))
#define TAV_RAM_STORE_COUNTS(W, k)                                                                     \
  (g_psx_direct_memory_stats[8] += (k), g_psx_memory_width_stats[24u + TAV_WIDTH_INDEX(W)] += (k), \
   g_guest_store_count += (k))
#define TAV_NOTE_LOAD(W) ((void)TAV_RAM_LOAD_COUNTS(W, 1u))
#define TAV_NOTE_STORE(W) ((void)TAV_RAM_STORE_COUNTS(W, 1u))
// The bus part apart, so that the direct paths keep no frame.
template <uint32_t W>
[[gnu::noinline, gnu::cold, maybe_unused]] static uint64_t tav_load_bus(CPUState* cpu, uint32_t a, uint32_t gate,
                                                                        uint64_t clk, uint32_t spl, uint64_t lim) {
  psx_cycle_count = clk;
  TAV_SPL_BACK(spl);
  const uint32_t gen = TAV_GATES_GEN();
  const uint32_t v = W == 4 ? psx_native_span_word(cpu, a) : W == 2 ? psx_native_span_half(cpu, a)
                                                                    : psx_native_span_byte(cpu, a);
  return (uint64_t)TAV_HANDED(cpu, lim, gate, gen) << 32 | v;
}
#ifdef TAV_IO_WORD
// A device register's word: the runtime's form, which answers with it what
// of the state to take back.
[[gnu::noinline, gnu::cold, maybe_unused]] static uint64_t tav_load_io(CPUState* cpu, uint32_t a, uint32_t gate,
                                                                       uint64_t clk, uint32_t spl, uint64_t lim) {
  psx_cycle_count = clk;
  TAV_SPL_BACK(spl);
  const uint64_t r = TAV_IO_WORD(cpu, a, lim, gate);
  return (uint64_t)tav_handed_of((int)(r >> 32)) << 32 | (uint32_t)r;
}
#endif
template <uint32_t W>
[[gnu::noinline, maybe_unused]] static uint64_t tav_load_slow(CPUState* cpu, uint32_t a, uint32_t gate, uint64_t clk,
                                                              uint32_t spl, uint64_t lim) {
  if ((gate & PSX_NATIVE_GATE_LOADS) && a <= 0xBFFFFFFFu) {
    if ((a & 0x1F800000u) == 0) {
      const uint32_t o = a & g_psx_ram_mask & 0x1FFFFFFFu;
      if (o <= g_psx_ram_mask - (W - 1u)) {
        uint32_t v = 0;
        memcpy(&v, g_psx_ram + o, W);
        TAV_RAM_LOAD_COUNTS(W, 1u);
        return v;
      }
    } else if ((a & 0x1FFFFC00u) == 0x1F800000u && (a & 0x3FFu) <= 0x400u - W) {
      uint32_t v = 0;
      memcpy(&v, g_psx_scratchpad + (a & 0x3FFu), W);
      g_psx_direct_memory_stats[3]++;
      g_psx_memory_width_stats[15u + TAV_WIDTH_INDEX(W)]++;
      return v;
    }
  }
#ifdef TAV_IO_WORD
  if (W == 4 && a <= 0xBFFFFFFFu && (a & 0x1FFFFFFFu) - 0x1F801000u <= 0x2FFFu)
    return tav_load_io(cpu, a, gate, clk, spl, lim);
#endif
  return tav_load_bus<W>(cpu, a, gate, clk, spl, lim);
}
#define TAV_LOAD_SLOW(W, dst, addr)                                                       \
  do {                                                                                    \
    TAV_WB();                                                                             \
    const uint64_t tav_r = tav_load_slow<W>(cpu, (addr), tav_gate, tav_clk, tav_spl, tav_lim); \
    dst = (uint32_t)tav_r;                                                                \
    if (tav_r >> 32) TAV_BACK((uint32_t)(tav_r >> 32));                                   \
  } while (0)
// TAV_LOAD_OR is the fast half under the gates word `gate` with the
// statement to run where it does not apply (a loop pass's copy, which runs
// with the direct paths allowed, leaves for the checked code there).
#define TAV_LOAD_OR(W, dst, addr, gate, ...)                                                    \
  do {                                                                                          \
    const uint32_t tav_a = (addr);                                                              \
    const uint32_t tav_o = TAV_RAM_OFFSET(tav_a);                                               \
    if (__builtin_expect(TAV_RAM_ALIGNED(tav_a, W) && ((gate) & PSX_NATIVE_GATE_LOADS), 1)) {   \
      dst = 0;                                                                                  \
      memcpy(&dst, g_psx_ram + tav_o, W);                                                       \
      TAV_NOTE_LOAD(W);                                                                         \
      break;                                                                                    \
    }                                                                                           \
    __VA_ARGS__;                                                                                \
  } while (0)
#define TAV_LOAD(W, dst, addr) TAV_LOAD_OR(W, dst, addr, tav_gate, TAV_LOAD_SLOW(W, dst, tav_a))
// An access the generator cannot prove aligned takes its trap (mask m, at
// pc) in the slow half alone: the fast half's test passes aligned addresses
// only, so a misaligned one still traps before it is made.
#define TAV_LOAD_AT(W, dst, addr, m, pc) \
  TAV_LOAD_OR(W, dst, addr, tav_gate, TAV_ALIGN_TRAP(tav_a, m, pc); TAV_LOAD_SLOW(W, dst, tav_a))

// Stores of the low W bytes of val: main RAM and the scratchpad written
// directly where the bus would only write them (no guarded word, no wrap;
// a page the code-integrity books watch is noted first, as the bus notes
// it), counted as the helper and the bus count them; anything else through
// the private helper and the bus. Inline only the RAM store the books do
// not watch, also while the debug server's write check is armed (the check
// then sees it first, with what the bus would pass, unless the store ring
// takes it as a common store: tav_store_ring); the rest in the slow
// half, which while the check is armed makes every RAM store the bus
// would only write itself, the check, the books' note and the store in the
// bus's order, and leaves every other store to the bus (nonzero answer:
// the clock was handed over, TAV_HANDED says what the caller takes back).
// (The largest functions keep every store in the slow half.)
// The inline half asks the gates whether the check is armed (the checked
// gate without the plain one): the check is armed and disarmed only by the
// runtime, on this thread, so the gates taken after that call say it. The
// guarded words below 16 are left out of its test as the books' filter
// always holds the low 64 KB (a store there goes to the slow half anyway).
template <uint32_t W>
static inline void tav_ram_store_direct(uint32_t o, uint32_t v) {
  memcpy(g_psx_ram + o, &v, W);
  TAV_RAM_STORE_COUNTS(W, 1u);
}
// The write check of a direct RAM store at offset o: the common store
// appended to the store ring inline (nonzero answer), the rest left to
// tav_write_check, which calls the check with the old value. The store's
// register 31 is TAV_RA(): a function that holds r31 in its local has it
// there (the local shadows the placeholder below), any other in the record.
struct TavRecordRa {};
[[maybe_unused]] static constexpr TavRecordRa r31{};
static inline uint32_t tav_ra(const CPUState*, uint32_t held) { return held; }
static inline uint32_t tav_ra(const CPUState* cpu, TavRecordRa) { return cpu->gpr[31]; }
#define TAV_RA() tav_ra(cpu, r31)
template <uint32_t W>
static inline int tav_store_ring(uint32_t o, uint32_t v, uint32_t ra) {
  return psx_store_ring_append(o, o >> 12, W == 4 ? v : v & ((1u << (8u * W)) - 1u), W, g_debug_last_store_pc, ra);
}
template <uint32_t W>
[[gnu::noinline, maybe_unused]] static void tav_write_check(uint32_t where, const uint8_t* p, uint32_t v) {
  if (psx_store_ring_quiet(where)) return;  // a movie plays: only counted
  uint32_t old = 0;
  memcpy(&old, p, W);
  g_psx_write_check(where, old, W == 4 ? v : v & ((1u << (8u * W)) - 1u), (int)W);
}
// A direct RAM store of the slow half as the bus makes it: the check while
// it is armed (the checked gate without the plain one; the store ring's
// common store appended here), the books' note when noted (out of line,
// so that the common store keeps few registers), the store.
template <uint32_t W>
static inline void tav_ram_store_checked(const CPUState* cpu, uint32_t o, uint32_t v, uint32_t gate) {
  if (!(gate & PSX_NATIVE_GATE_STORES) && !tav_store_ring<W>(o, v, cpu->gpr[31])) tav_write_check<W>(o, g_psx_ram + o, v);
}
template <uint32_t W>
[[gnu::noinline, maybe_unused]] static void tav_ram_store_noted(const CPUState* cpu, uint32_t o, uint32_t v,
                                                                uint32_t gate) {
  tav_ram_store_checked<W>(cpu, o, v, gate);
  dirty_ram_note_ram_store(o, W, W == 4 ? v : v & ((1u << (8u * W)) - 1u));
  tav_ram_store_direct<W>(o, v);
}
template <uint32_t W>
[[gnu::noinline, gnu::cold, maybe_unused]] static uint32_t tav_store_bus(CPUState* cpu, uint32_t a, uint32_t v,
                                                                         uint32_t gate, uint64_t clk, uint32_t spl,
                                                                         uint64_t lim) {
  psx_cycle_count = clk;
  TAV_SPL_BACK(spl);
  const uint32_t gen = TAV_GATES_GEN();
  if (W == 4) psx_native_store_word(cpu, a, v);
  else if (W == 2) psx_native_store_half(cpu, a, v);
  else psx_native_store_byte(cpu, a, v);
  return TAV_HANDED(cpu, lim, gate, gen);
}
template <uint32_t W>
[[gnu::noinline, maybe_unused]] static uint32_t tav_store_slow(CPUState* cpu, uint32_t a, uint32_t v, uint32_t gate,
                                                               uint64_t clk, uint32_t spl, uint64_t lim) {
  // The plain gate comes with the checked one.
  if ((gate & PSX_NATIVE_GATE_STORES_CHECKED) && a <= 0xBFFFFFFFu) {
    if ((a & 0x1F800000u) == 0) {
      const uint32_t o = a & g_psx_ram_mask & 0x1FFFFFFFu;
      if (o <= g_psx_ram_mask - (W - 1u) && (W != 4 || (o > 15u && o != 0x79D44u))) {
        if (__builtin_expect(dirty_ram_store_wants_note(o, W), 0)) {
          tav_ram_store_noted<W>(cpu, o, v, gate);
          return 0;
        }
        tav_ram_store_checked<W>(cpu, o, v, gate);
        tav_ram_store_direct<W>(o, v);
        return 0;
      }
    } else if ((gate & PSX_NATIVE_GATE_STORES) && (a & 0x1FFFFC00u) == 0x1F800000u && (a & 0x3FFu) <= 0x400u - W) {
      memcpy(g_psx_scratchpad + (a & 0x3FFu), &v, W);
      g_psx_direct_memory_stats[9]++;
      g_psx_memory_width_stats[27u + TAV_WIDTH_INDEX(W)]++;
      g_guest_store_count++;
      return 0;
    }
  }
  return tav_store_bus<W>(cpu, a, v, gate, clk, spl, lim);
}
#define TAV_STORE_SLOW(W, addr, val)                                                             \
  do {                                                                                           \
    tav_dv = 0;                                                                                  \
    TAV_WB();                                                                                    \
    const uint32_t tav_b = tav_store_slow<W>(cpu, (addr), (val), tav_gate, tav_clk, tav_spl, tav_lim); \
    if (tav_b) TAV_BACK(tav_b);                                                                  \
  } while (0)
// TAV_STORE_MARK_OR also makes `mark` first on the fast half (the store's
// own PC written there, where the ring, the check and the bus's books read it).
#define TAV_STORE_OR(W, addr, val, gate, ...) TAV_STORE_MARK_OR(W, addr, val, gate, (void)0, __VA_ARGS__)
#define TAV_STORE_MARK_OR(W, addr, val, gate, mark, ...)                                          \
  do {                                                                                            \
    const uint32_t tav_a = (addr), tav_v = (val);                                                 \
    const uint32_t tav_o = TAV_RAM_OFFSET(tav_a);                                                 \
    if (__builtin_expect(TAV_RAM_ALIGNED(tav_a, W) && ((gate) & PSX_NATIVE_GATE_STORES_CHECKED) &&  \
                             ((W) != 4 || tav_o != 0x79D44u) && !dirty_ram_page_wants_note(tav_o), \
                         1)) {                                                                    \
      mark;                                                                                       \
      if (__builtin_expect(!((gate) & PSX_NATIVE_GATE_STORES), 0) &&                              \
          !tav_store_ring<W>(tav_o, tav_v, TAV_RA())) {                                           \
        tav_dv = 0;                                                                               \
        TAV_WB();                                                                                 \
        tav_write_check<W>(tav_o, g_psx_ram + tav_o, tav_v);                                      \
      }                                                                                           \
      memcpy(g_psx_ram + tav_o, &tav_v, W);                                                       \
      TAV_NOTE_STORE(W);                                                                          \
      break;                                                                                      \
    }                                                                                             \
    __VA_ARGS__;                                                                                  \
  } while (0)
// The plain form, its PC written ahead by the caller (a function with a
// loop pass, whose checked code keeps its traps ahead too).
#define TAV_STORE(W, addr, val) TAV_STORE_OR(W, addr, val, tav_gate, TAV_STORE_SLOW(W, tav_a, tav_v))
// The store PC (g_debug_last_store_pc) is read by the write check, the
// store ring, the bus's books and every debug record that names the last
// store: a store of the fast form writes it on each half once the address
// has passed its tests (TAV_STORE_PC), as it did ahead of the store;
// TAV_STORE_AT also takes the trap (mask m) in the slow half, before it.
#define TAV_STORE_PC(W, addr, val, pc)                                             \
  TAV_STORE_MARK_OR(W, addr, val, tav_gate, (void)(g_debug_last_store_pc = (pc)), \
                    g_debug_last_store_pc = (pc); TAV_STORE_SLOW(W, tav_a, tav_v))
#define TAV_STORE_AT(W, addr, val, m, pc)                                                                     \
  TAV_STORE_MARK_OR(W, addr, val, tav_gate, (void)(g_debug_last_store_pc = (pc)), TAV_ALIGN_TRAP(tav_a, m, pc); \
                    g_debug_last_store_pc = (pc); TAV_STORE_SLOW(W, tav_a, tav_v))

// A run of word accesses off one base register (a hot BIOS function's
// register saves and restores): one test of the span [lo, lo + span] for
// all of them. Both ends aligned in the RAM region (no end passes with a
// carry into bit 23 between them, so every address between is in it too),
// the span inside one mirror of RAM (each access's offset is then the
// first's plus its distance), the gates of the direct paths; for stores
// also the plain store gate (no write check), no guarded word and neither
// page watched by the books (the span is below a page: at most two). rp
// is then the run's first byte in RAM.
#define TAV_RUN_LOADS PSX_NATIVE_GATE_LOADS
#define TAV_RUN_STORES (PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED)
#define TAV_RUN_BOTH (TAV_RUN_LOADS | TAV_RUN_STORES)
#define TAV_RUN_SPAN_OK(lo, span, need, rp)                                                          \
  const uint32_t tav_rl = (lo), tav_ro = TAV_RAM_OFFSET(tav_rl);                                     \
  const bool tav_rk = TAV_RAM_ALIGNED(tav_rl, 4) && TAV_RAM_ALIGNED(tav_rl + (span), 4) &&          \
                      tav_ro + (span) <= g_psx_ram_mask && (tav_gate & (need)) == (need);            \
  rp = g_psx_ram + tav_ro
#define TAV_RUN_LOADS_OK(lo, span, rp) \
  __extension__({                      \
    TAV_RUN_SPAN_OK(lo, span, TAV_RUN_LOADS, rp); \
    __builtin_expect(tav_rk, 1);       \
  })
#define TAV_RUN_OK(lo, span, need, rp)                                                                 \
  __extension__({                                                                                      \
    TAV_RUN_SPAN_OK(lo, span, need, rp);                                                               \
    __builtin_expect(tav_rk && 0x79D44u - tav_ro > (span) && !dirty_ram_page_wants_note(tav_ro) &&     \
                         !dirty_ram_page_wants_note(tav_ro + (span)),                                  \
                     1);                                                                               \
  })
#define TAV_RUN_LOAD(v, d) memcpy(&(v), tav_rp + (d), 4)
#define TAV_RUN_STORE(d, val)                \
  do {                                       \
    const uint32_t tav_rv = (val);           \
    memcpy(tav_rp + (d), &tav_rv, 4);        \
  } while (0)

// The translated code is compiled with one register allocation region a
// function (its compile time); a function with a pass asks for a region
// a loop, so that the pass's registers are not spilled for the pressure
// of the function's other paths (the dispatch switch, the slow halves).
#if defined(__GNUC__) && !defined(__clang__)
#define TAV_PASS_FN __attribute__((optimize("-fira-region=mixed")))
#else
#define TAV_PASS_FN
#endif
// A loop pass under one test (the generator's pass copy): the clock, or
// the multiply/divide unit's ready cycle where a HI/LO read waits in the
// pass and it is later, plus the largest charge any block's test of the
// pass compares (each wait on the way counted at the unit's longest
// latency) below the limit; more quiet checks left than any path of the
// pass offers; no widescreen or precision site live and no load credit in
// use. Every block test, safe point and site of the pass would then take
// its quiet path: the copy adds the charges, steps the countdown once a
// safe point and waits as the inline wait does (the ready cycle is below
// the limit, and with no credit in use that is the inline wait's limit).
// A pass with memory accesses runs only with their direct paths allowed
// (need: the gates it needs set), so that its accesses test no gate.
// The bound and the gates are folded into one limit where the gates or
// the limit are set (TAV_DERIVE), not on every pass: tav_plim is the limit
// less the bound while the gates allow the pass, else 0, which no clock is
// below; the pass's function defines TAV_DERIVE_PASS with its bound and
// need.
#define TAV_PASS_GATES (TAV_GATE_WS | TAV_GATE_PGXP | TAV_GATE_CREDIT)
#define TAV_PASS_MEM_GATES (PSX_NATIVE_GATE_LOADS | PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED)
#define TAV_PASS_LIM(bound, need)                                                     \
  (tav_plim = ((tav_gate & (TAV_PASS_GATES | (need))) == (need) && tav_lim > (bound)) \
                  ? tav_lim - (bound)                                                 \
                  : 0u)
#define TAV_PASS_OK_FROM(base, quiet) __builtin_expect((base) < tav_plim && tav_spl > (quiet), 1)
#define TAV_PASS_OK(quiet) TAV_PASS_OK_FROM(tav_clk, quiet)
#define TAV_PASS_OK_WAIT(quiet) TAV_PASS_OK_FROM((tav_clk > tav_mdr ? tav_clk : tav_mdr), quiet)
// A pass that goes round again with a multiply in its closing branch's
// delay slot and reads the result first thing: the read is sure to wait
// (the charge before it is below the multiply's least latency), so the
// ready cycle is the clock the read goes on at. The test is the head's
// test with the ready cycle as base, and the pass goes on after the wait
// (W_ label) with the clock set to it, as the head's copy would have.
// Its two compares stay two branches: the empty asm on the countdown keeps
// the compiler from merging them into flag arithmetic and one branch,
// three more instructions on every pass of a loop that stays in the copy.
#define TAV_PASS_SPL_KEPT() __asm__("" : "+r"(tav_spl))
#define TAV_PASS_AGAIN_WAITED(quiet)            \
  (__builtin_expect(tav_mdr < tav_plim, 1) && \
   (__extension__({ TAV_PASS_SPL_KEPT(); __builtin_expect(tav_spl > (quiet), 1); })))
// A start of the unit in the copy: the pass runs only below the limit,
// which is then set, so the start is TAV_MULDIV_SET's fast half.
#define TAV_PASS_MULDIV_SET(lat) (tav_mdr = tav_clk + (lat), TAV_MDR_PUT())
#define TAV_PASS_STALL()              \
  do {                                \
    if (TAV_MULDIV_DUE()) break;      \
    tav_clk = tav_mdr;                \
  } while (0)
// The pass's deadline copy runs where the gates allow the pass and more
// quiet checks are left than any path of the pass offers (the pass's test
// but for the limit): each block's charge and each wait tested against the
// limit as the checked code tests them (TAV_BLOCK_OR with the block's own
// charge as bound, TAV_MULDIV_STALL_OR: with no credit in use the inline
// wait's limit is the limit), at the limit its slow half.
#define TAV_DUE_OK(quiet) (tav_plim != 0 && tav_spl > (quiet))
)";

// Code that is not linked into the program reaches the runtime only
// through the table handed to its init export: the slots every such code
// calls (shards and BIOS modules).
const char* kTableSlots = R"(
namespace tav_shard {

extern void* const* s_cb;  // the runtime's service table (64 slots)

template <typename F>
static inline F slot(int i) {
  return reinterpret_cast<F>(s_cb[i]);
}

static inline void psx_check_interrupts_at(CPUState* cpu, uint32_t pc) {
  slot<void (*)(CPUState*, uint32_t)>(2)(cpu, pc);
}
static inline void psx_cpu_charge(uint32_t n) { slot<void (*)(uint32_t)>(3)(n); }
static inline int psx_slice_block_impl(CPUState* cpu, uint32_t pc, uint32_t n, int force) {
  return slot<int (*)(CPUState*, uint32_t, uint32_t, int)>(28)(cpu, pc, n, force);
}
static inline int psx_syscall(CPUState* cpu, uint32_t code) {
  return slot<int (*)(CPUState*, uint32_t)>(5)(cpu, code);
}
static inline void psx_native_bad_entry(CPUState* cpu, uint32_t owner, uint32_t label) {
  slot<void (*)(CPUState*, uint32_t, uint32_t)>(16)(cpu, owner, label);
}
static inline void psx_muldiv_set(CPUState* cpu, uint32_t lat) { slot<void (*)(CPUState*, uint32_t)>(22)(cpu, lat); }
static inline void psx_muldiv_stall(CPUState* cpu) { slot<void (*)(CPUState*)>(23)(cpu); }
// No sample's short path through the table: the full charge serves the
// sample as well.
static inline int psx_devices_sample_kept(const CPUState*, uint64_t, uint64_t, uint32_t) { return -1; }
static inline int psx_muldiv_stall_sampled_kept(CPUState*, uint64_t, uint32_t) { return -1; }
static inline uint32_t psx_block_sample_own(CPUState* cpu, uint32_t n, uint64_t clk, uint32_t spl, uint64_t lim,
                                            uint32_t gate, uint32_t pc, uint32_t insns, PsxBlockRest rest) {
  return rest(cpu, n, clk, spl, lim, gate, pc, insns);
}
static inline uint32_t psx_stall_sample_own(CPUState* cpu, uint64_t clk, uint32_t spl, uint64_t lim, uint32_t gate,
                                            PsxStallRest rest) {
  return rest(cpu, clk, spl, lim, gate);
}
static inline uint32_t psx_mult_latency_s(int32_t v) { return slot<uint32_t (*)(int32_t)>(24)(v); }
static inline uint32_t psx_mult_latency_u(uint32_t v) { return slot<uint32_t (*)(uint32_t)>(25)(v); }
static inline void psx_gte_stall(CPUState* cpu) { slot<void (*)(CPUState*)>(26)(cpu); }
static inline void psx_gte_read(CPUState* cpu, uint32_t r) { slot<void (*)(CPUState*, uint32_t)>(27)(cpu, r); }
static inline void gte_execute(CPUState* cpu, uint32_t c) { slot<void (*)(CPUState*, uint32_t)>(4)(cpu, c); }
static inline uint32_t gte_read_data(CPUState* cpu, uint32_t r) {
  return slot<uint32_t (*)(CPUState*, uint32_t)>(29)(cpu, r);
}
static inline uint32_t gte_read_ctrl(CPUState* cpu, uint32_t r) {
  return slot<uint32_t (*)(CPUState*, uint32_t)>(30)(cpu, r);
}
static inline void gte_write_data(CPUState* cpu, uint32_t r, uint32_t v) {
  slot<void (*)(CPUState*, uint32_t, uint32_t)>(31)(cpu, r, v);
}
static inline void gte_write_ctrl(CPUState* cpu, uint32_t r, uint32_t v) {
  slot<void (*)(CPUState*, uint32_t, uint32_t)>(32)(cpu, r, v);
}
static inline void gte_precision_store_word(uint32_t a, uint32_t r) { slot<void (*)(uint32_t, uint32_t)>(35)(a, r); }
static inline int psx_rfe_mark_escape(void) { return slot<int (*)(void)>(33)(); }
static inline void psx_unknown_dispatch(CPUState* cpu, uint32_t target, uint32_t key) {
  slot<void (*)(CPUState*, uint32_t, uint32_t)>(6)(cpu, target, key);
}
// The precision hooks are live while the runtime's hook pointer (slot 63)
// is set; a table from before that slot was given holds null there.
static inline bool tav_pgxp_live(void) {
  const void* const* p = static_cast<const void* const*>(s_cb[63]);
  return p != nullptr && *p != nullptr;
}
)";

// A BIOS module (the table form): its own defer level, no precise slices,
// loads and stores through the record's bus callbacks, every charge through
// slot 3.
const char* kTableOnly = R"(
// The runtime's "PC of the last store" word, reached through slot 46.
struct LastStorePc {
  void operator=(uint32_t v) { *static_cast<uint32_t*>(s_cb[46]) = v; }
};
[[maybe_unused]] static LastStorePc g_debug_last_store_pc;
[[maybe_unused]] static uint32_t g_psx_last_fn_entry;
static int g_psx_cyc_bb_defer;
static const int g_psx_precise_slice = 0;

static inline void psx_cyc_batch_flush(void) {}
static inline void psx_cyc_bb_defer_end(void) {
  if (g_psx_cyc_bb_defer > 0) g_psx_cyc_bb_defer--;
}
static inline uint32_t psx_native_span_word(CPUState* cpu, uint32_t a) { return cpu->read_word(a); }
static inline uint32_t psx_native_span_half(CPUState* cpu, uint32_t a) { return cpu->read_half(a) & 0xFFFFu; }
static inline uint32_t psx_native_span_byte(CPUState* cpu, uint32_t a) { return cpu->read_byte(a) & 0xFFu; }
static inline void psx_native_store_word(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write_word(a, v); }
static inline void psx_native_store_half(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write_half(a, v & 0xFFFFu); }
static inline void psx_native_store_byte(CPUState* cpu, uint32_t a, uint32_t v) { cpu->write_byte(a, v & 0xFFu); }
)";

// A shard of the fast form reaches the runtime's variables and functions
// through its copy of the native view (overlay/overlay_native_view.h);
// every name the fast form uses stands for its field (native_view_names).
// Its owner token, which the loader knows it by, is the address of its
// own overlay_flush_cycles export.
const char* kShardView = R"(
extern PsxNativeView s_view;
}  // namespace tav_shard
extern "C" void overlay_flush_cycles(void);
namespace tav_shard {
static inline const void* tav_owner(void) { return reinterpret_cast<const void*>(&::overlay_flush_cycles); }
)";

// A shard's BREAK: the service table has no BREAK entry, so the address
// goes back to the dispatcher, the label switch of no function knows it,
// and the interpreter takes the instruction.
const char* kShardBreak = R"(
static inline void psx_break(CPUState* cpu, uint32_t, uint32_t pc) { cpu->pc = pc; }
)";

// A BIOS module's traps come from the host table that psx_bios_module_init
// copies (fixed layout, 200 bytes).
const char* kModuleHelpers = R"(
extern unsigned char s_host[200];

template <typename F>
static inline F host(int offset) {
  F f;
  memcpy(&f, s_host + offset, sizeof f);
  return f;
}
static inline void psx_arith_overflow(CPUState* cpu) { host<void (*)(CPUState*)>(8)(cpu); }
static inline void psx_break(CPUState* cpu, uint32_t code, uint32_t pc) {
  host<void (*)(CPUState*, uint32_t, uint32_t)>(16)(cpu, code, pc);
}
static inline void psx_unaligned_access(CPUState* cpu, uint32_t a, uint32_t pc) {
  host<void (*)(CPUState*, uint32_t, uint32_t)>(24)(cpu, a, pc);
}
)";

}  // namespace

const char* const kLeanBegin =
    "#undef TAV_DERIVE\n#define TAV_DERIVE() ((void)0)\n"
    "#define tav_mlim TAV_MLIM_MASK(tav_gate, tav_lim)\n#define tav_ltm TAV_LTM_MASK(tav_gate)\n"
    "#undef TAV_WS_SITE\n#define TAV_WS_SITE(pc) TAV_WS_BIT(pc)\n#undef TAV_PGXP_ON\n#define TAV_PGXP_ON() TAV_PGXP_BIT()\n"
    "#undef TAV_WV\n#define TAV_WV(k, d, pc, w, a, b, e) TAV_SITED_ONCE(v, k, d, pc, w, a, b, e)\n"
    "#undef TAV_WC\n#define TAV_WC(k, d, pc, w, a, b, e) TAV_SITED_ONCE(c, k, d, pc, w, a, b, e)\n"
    "#undef TAV_WL\n#define TAV_WL(d, pc, w, e) TAV_WL_ONCE(d, pc, w, e)\n";
const char* const kLeanEnd =
    "#undef tav_mlim\n#undef tav_ltm\n"
    "#undef TAV_DERIVE\n#define TAV_DERIVE() TAV_DERIVE_LOCALS()\n"
    "#undef TAV_WS_SITE\n#define TAV_WS_SITE(pc) TAV_WS_SHARED(pc)\n#undef TAV_PGXP_ON\n#define TAV_PGXP_ON() TAV_PGXP_SHARED()\n"
    "#undef TAV_WV\n#define TAV_WV(k, d, pc, w, a, b, e) TAV_SITED_APART(TAV_WS_SHARED(pc), value, k, d, pc, w, a, b, e)\n"
    "#undef TAV_WC\n#define TAV_WC(k, d, pc, w, a, b, e) TAV_SITED_APART(TAV_WS_SHARED(pc), compare, k, d, pc, w, a, b, e)\n"
    "#undef TAV_WL\n#define TAV_WL(d, pc, w, e) TAV_WL_APART(TAV_WS_SHARED(pc), d, pc, w, e)\n\n";
const char* const kFullLocals =
    "  uint64_t tav_clk = 0, tav_lim = 0, tav_mlim = 0, tav_mdr = 0;\n"
    "  uint32_t tav_gate = 0, tav_ltm = 0, tav_spl = 0, tav_kept = 0, tav_dv = 0, ";
const char* const kLeanLocals =
    "  uint64_t tav_clk = 0, tav_lim = 0, tav_mdr = 0;\n"
    "  uint32_t tav_gate = 0, tav_spl = 0, tav_kept = 0, tav_dv = 0, ";

std::string native_view_defines() {
  std::string s;
#define TAV_NV_VALUE(type, name) s += "#define " #name " (*tav_shard::s_view." #name ")\n";
#define TAV_NV_ARRAY(type, name) s += "#define " #name " (tav_shard::s_view." #name ")\n";
#define TAV_NV_FUNCTION(ret, name, params) s += "#define " #name " (tav_shard::s_view." #name ")\n";
  PSX_NATIVE_VIEW_VALUES(TAV_NV_VALUE)
  PSX_NATIVE_VIEW_ARRAYS(TAV_NV_ARRAY)
  PSX_NATIVE_VIEW_FUNCTIONS(TAV_NV_FUNCTION)
#undef TAV_NV_VALUE
#undef TAV_NV_ARRAY
#undef TAV_NV_FUNCTION
  // The forms the fast form takes from the runtime's header, over the
  // view's copies of their variables; the direct calls' verdict asks for
  // this shard's own function, and their count is the loader's.
  s += "#define dirty_ram_page_wants_note(o) dirty_ram_page_wants_note_in(g_dirty_ram_exec_page_bitmap, "
       "g_dirty_ram_store_note_bitmap, (o))\n"
       "#define dirty_ram_store_wants_note(o, w) dirty_ram_store_wants_note_in(g_dirty_ram_exec_page_bitmap, "
       "g_dirty_ram_store_note_bitmap, (o), (w))\n"
       "#define psx_store_ring_append(...) psx_store_ring_append_in(&g_psx_store_ring, __VA_ARGS__)\n"
       "#define psx_store_ring_quiet(w) psx_store_ring_quiet_in(&g_psx_store_ring, (w))\n"
       "#define psx_native_call_ok(t) overlay_native_call_ok((t), tav_shard::tav_owner())\n"
       "#define g_game_compiled_dispatches g_overlay_native_dispatches\n";
  return s;
}

std::string prelude(Kind kind) {
  std::string s = "// Generated by tav_codegen. Do not edit.\n";
  s += "#include <stdint.h>\n#include <string.h>\n\n#define PSX_CPU_NO_INLINE_HELPERS 1\n#include \"psx_cpu.h\"\n";
  // Qualified names keep argument-dependent lookup from also finding the
  // runtime's declarations of the same functions.
  auto qualify = [&](std::initializer_list<const char*> names) {
    for (const char* f : names) s += std::string("#define ") + f + " tav_shard::" + f + "\n";
  };
  if (kind == Kind::BiosModule) {
    s += kTableSlots;
    s += kTableOnly;
    s += kModuleHelpers;
    s += kAluHelpers;
    s += "\n}  // namespace tav_shard\n\n";
    qualify({"psx_check_interrupts_at", "psx_slice_block_impl", "psx_muldiv_set", "psx_muldiv_stall", "psx_syscall",
             "psx_break", "psx_unknown_dispatch", "psx_native_bad_entry", "psx_arith_overflow",
             "psx_unaligned_access",
             "psx_devices_sample_kept", "psx_muldiv_stall_sampled_kept", "psx_block_sample_own",
             "psx_stall_sample_own"});
    s += "\n";
    s += pgxp_prelude(kind);
    return s;
  }
  if (kind == Kind::Shard) {
    // The fast form over the native view: the slots for what the table
    // gives (interrupt checks with the shards' policy, the charge, traps,
    // the geometry engine), the view for the rest.
    s += "#include \"overlay/overlay_native_view.h\"\n";
    s += kTableSlots;
    s += kShardBreak;
    s += kShardView;
    s += "\n}  // namespace tav_shard\n\n";
    qualify({"psx_cpu_charge", "psx_slice_block_impl", "psx_muldiv_set", "psx_muldiv_stall", "psx_syscall",
             "psx_break", "psx_unknown_dispatch", "psx_native_bad_entry",
             "psx_devices_sample_kept", "psx_muldiv_stall_sampled_kept", "psx_block_sample_own",
             "psx_stall_sample_own"});
    s += native_view_defines();
    // The full safe point takes the shards' interrupt policy (its inline
    // quiet test is the fast form's own).
    s += "#define psx_check_interrupts_at(c, pc) overlay_safe_point((c), (pc))\n";
    s += "#define TAV_PGXP_LIVE() tav_shard::tav_pgxp_live()\n";
    s += "#define TAV_NATIVE_STATE(cpu) tav_state(cpu)\n#define TAV_GATES_GEN() 0u\n"
         "#define TAV_STATE_KEPT(cpu, lim, gate, gen) ((void)(cpu), (void)(lim), (void)(gate), (void)(gen), 0)\n";
    s += kNativeSpans;
    s += kNativeClock;
    s += kGameCalls;
    s += kNativeSites;
    s += kAluHelpers;
    s += "\n#pragma GCC diagnostic ignored \"-Wunused-function\"\n\n";
    s += pgxp_prelude(kind);
    return s;
  }
  s += kGteDecls;
  // A word or halfword access at a misaligned address takes the trap
  // before it (the game's code expects none).
  s += kind == Kind::Bios ? "#define TAV_MISALIGNED(a, m) ((a) & (m))\n"
                          : "#define TAV_MISALIGNED(a, m) __builtin_expect(((a) & (m)) != 0, 0)\n";
  s += "#include \"core/enhancements.h\"\nextern \"C\" int fntrace_dispatch_quiet(void);\n"
       "#define TAV_PGXP_LIVE() (g_psx_precision_hooks != nullptr)\n"
       "#define TAV_NATIVE_STATE(cpu) psx_native_state(cpu)\n#define TAV_GATES_GEN() psx_native_gates_generation()\n"
       "extern \"C\" uint32_t psx_native_gate_word(const CPUState* cpu, uint64_t lim);\n"
       "#define TAV_GATE_WORD(cpu, lim) psx_native_gate_word((cpu), (lim))\n"
       "#define TAV_STATE_KEPT(cpu, lim, gate, gen) psx_native_state_kept((cpu), (lim), (gate), (gen))\n"
       "extern \"C\" uint64_t psx_native_io_word(CPUState* cpu, uint32_t a, uint64_t lim, uint32_t gate);\n"
       "#define TAV_IO_WORD(cpu, a, lim, gate) psx_native_io_word((cpu), (a), (lim), (gate))\n";
  s += kNativeSpans;
  s += kLinkedCharge;
  s += kNativeClock;
  s += kWsHooks;
  s += kind == Kind::Bios ? kBiosCalls : kGameCalls;
  s += kNativeSites;
  s += kGteSites;
  s += kAluHelpers;
  s += "\n#pragma GCC diagnostic ignored \"-Wunused-function\"\n\n";
  s += pgxp_prelude(kind);
  s += ws_prelude(kind);
  return s;
}

std::string dispatch_prelude() {
  return R"(// Generated by tav_codegen. Do not edit.
#include <stdint.h>

#define PSX_CPU_NO_INLINE_HELPERS 1
#include "psx_cpu.h"

#ifndef PSX_GAME_DISPATCH_TYPES_DEFINED
#define PSX_GAME_DISPATCH_TYPES_DEFINED 1
extern "C" {
// One row of the game's dispatch table: a function entry (label 0) or a
// continuation (label = its own address) and the code ranges of its owner.
typedef struct PsxGameDispatchEntry {
  uint32_t entry_pc;
  uint32_t entry_label;
  uint32_t first_range;
  uint32_t range_count;
  PsxGuestFn fn;
} PsxGameDispatchEntry;
typedef struct PsxCodeRange {
  uint32_t start;   // KSEG0 guest address
  uint32_t length;  // bytes
} PsxCodeRange;
}
#endif

)";
}

std::string shard_exports(const Options& opt, const std::vector<std::pair<uint32_t, std::string>>& funcs) {
  std::string s = "// Generated by tav_codegen. Do not edit.\n#include <stdint.h>\n\n#define PSX_CPU_NO_INLINE_HELPERS 1\n"
                  "#include \"psx_cpu.h\"\n#include \"overlay/overlay_native_view.h\"\n\n"
                  "#define TAV_EXPORT extern \"C\" __attribute__((visibility(\"default\")))\n\n";
  s += "namespace tav_shard {\nvoid* const* s_cb = nullptr;\n";
  s += "// The runtime's native view, copied at init (size 0: none was given).\nPsxNativeView s_view;\n";
  for (const auto& f : funcs) s += "void " + f.second + "(CPUState* cpu);\n";
  s += "}  // namespace tav_shard\n\n";
  s += "TAV_EXPORT uint32_t overlay_abi(void) { return 0x27u; }\n";
  // The same ABI word in an export's name, so that a loader reads it from
  // the ELF file without loading the object.
  s += "TAV_EXPORT const uint32_t overlay_abi_tag_00000027 = 0x27u;\n";
  s += "// The native view this shard's code reads the runtime through.\n"
       "TAV_EXPORT const uint32_t " PSX_NATIVE_VIEW_VERSION_EXPORT " = PSX_NATIVE_VIEW_VERSION;\n";
  if (opt.has_pair_id) {
    char b[64];
    std::snprintf(b, sizeof b, "0x%016llXull", (unsigned long long)opt.pair_id);
    s += std::string("TAV_EXPORT uint64_t overlay_pair_id(void) { return ") + b + "; }\n";
  }
  // The view is slot 7; one of another version or size is not taken, and
  // then every function hands its entry back as a label it does not have,
  // so that the interpreter runs it.
  s += "TAV_EXPORT void overlay_init(void* callbacks) {\n"
       "  tav_shard::s_cb = static_cast<void* const*>(callbacks);\n"
       "  const PsxNativeView* v = static_cast<const PsxNativeView*>(tav_shard::s_cb[7]);\n"
       "  if (v != nullptr && v->version == PSX_NATIVE_VIEW_VERSION && v->size == sizeof(PsxNativeView)) "
       "tav_shard::s_view = *v;\n}\n";
  s += "// Cycles are charged as each block runs (the clock goes back to the runtime\n"
       "// before every call into it); nothing waits here.\n";
  s += "TAV_EXPORT void overlay_flush_cycles(void) {}\n\n";
  char e[16];
  for (const auto& f : funcs) {
    std::snprintf(e, sizeof e, "0x%08Xu", f.first);
    s += "TAV_EXPORT void " + f.second + "(CPUState* cpu) {\n  if (__builtin_expect(tav_shard::s_view.size == 0, 0)) {\n"
         "    reinterpret_cast<void (*)(CPUState*, uint32_t, uint32_t)>(tav_shard::s_cb[16])(cpu, " + e +
         ", cpu->pc ? cpu->pc : " + e + ");\n    cpu->pc = 0;\n    return;\n  }\n  tav_shard::" + f.second +
         "(cpu);\n}\n";
  }
  return s;
}

}  // namespace codegen

namespace codegen {

// The trampoline of the built-in BIOS backend: turns every pending PC into
// the next native call, in the fixed lookup order, and decides when a
// nested call made from host code has returned.
namespace {

// The built-in dispatcher's collaborators are the runtime's own functions
// and variables; the runtime's headers, where present, check every
// declaration below.
const char* kBuiltinDispatchHead = R"DISP(#if __has_include("psx_core_seams.h")
#include "psx_core_seams.h"
#endif
#if __has_include("psx_debug.h")
#include "psx_debug.h"
#endif
#if __has_include("psx_mods.h")
#include "psx_mods.h"
#endif
#if __has_include("psx_irq.h")
#include "psx_irq.h"
#endif
extern "C" {

void fntrace_record(CPUState* cpu, uint32_t target);
int fntrace_is_game_started(void);
void debug_server_trace_dispatch(uint32_t key);
int psx_mod_dispatch_guest_function(CPUState* cpu, uint32_t target);
extern int g_psx_mod_guest_functions;
extern int (*g_psx_bios_hle_hook)(CPUState* cpu, uint32_t phys);
extern int (*g_psx_func_override_hook)(CPUState* cpu, uint32_t phys);
extern uint64_t s_frame_count;
void psx_icache_fetch(CPUState* cpu, uint32_t pc);
int psx_game_address_in_text(uint32_t address);
int dirty_ram_is_dirty(uint32_t phys);
int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t ret);
int psx_kernel_bless_dispatchable(uint32_t key);
void psx_segment_miss_record_kind(uint32_t requested, uint32_t resolved, uint32_t ra, uint32_t sp,
                                  uint32_t frame, uint32_t kind);
void psx_rfe_escape_check(CPUState* cpu);
void psx_check_interrupts(CPUState* cpu);
extern int g_debug_call_entry_armed;
void debug_server_log_transfer_cpu(CPUState* cpu, uint32_t target, int returned);
extern void (*g_psx_fntrace_record)(CPUState* cpu, uint32_t target);
extern void (*g_psx_trace_dispatch)(uint32_t key);
extern int g_fntrace_game_started;
extern const uint32_t g_psx_game_text_base, g_psx_game_text_size;
extern int32_t g_rfe_escape_pending;

int g_psx_dispatch_depth = 0;
int g_psx_call_bail = 0;
uint64_t g_psx_bail_first = 0;
uint64_t g_psx_bail_resolved = 0;
uint64_t g_psx_bail_flattened = 0;
uint64_t g_dispatch_static_hits = 0;
uint32_t g_debug_current_func_addr = 0;

}  // extern "C"

// A call made with a return address came back here without a dispatch of
// that address: the function trace hears of it.
static inline void tav_report_return(CPUState* cpu, uint32_t ret) {
  if (g_debug_call_entry_armed) debug_server_log_transfer_cpu(cpu, ret, 1);
}

// The checks of every dispatch read the runtime's words themselves; each
// calls out only when there is something to do.
static inline void tav_fntrace_record(CPUState* cpu, uint32_t t) {
  if (g_psx_fntrace_record) g_psx_fntrace_record(cpu, t);
}
static inline int tav_game_started(void) { return g_fntrace_game_started; }
static inline int tav_in_text(uint32_t a) { return (a & 0x1FFFFFFFu) - g_psx_game_text_base < g_psx_game_text_size; }
static inline void tav_trace_dispatch(uint32_t key) {
  if (g_psx_trace_dispatch) g_psx_trace_dispatch(key);
}
static inline void tav_rfe_escape_check(CPUState* cpu) {
  if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
}
// The BIOS hook, not called for a target it declines anyway.
static inline int tav_hle_hook(CPUState* cpu, uint32_t p) { return tav_hle_claims(p) && g_psx_bios_hle_hook(cpu, p); }
)DISP";

// A BIOS module's dispatcher reaches the same collaborators through the
// service table and the host table; the names below stand for them.
const char* kModuleDispatchHead = R"DISP(
namespace tav_shard {

typedef int (*HookFn)(CPUState* cpu, uint32_t phys);

static inline void fntrace_record(CPUState* c, uint32_t t) { host<void (*)(CPUState*, uint32_t)>(88)(c, t); }
static inline int fntrace_is_game_started(void) { return host<int (*)(void)>(80)(); }
static inline void debug_server_trace_dispatch(uint32_t k) { host<void (*)(uint32_t)>(96)(k); }
static inline int psx_mod_dispatch_guest_function(CPUState* c, uint32_t t) {
  return host<int (*)(CPUState*, uint32_t)>(184)(c, t);
}
static inline void psx_icache_fetch(CPUState* c, uint32_t pc) { slot<void (*)(CPUState*, uint32_t)>(21)(c, pc); }
static inline int psx_game_address_in_text(uint32_t a) { return host<int (*)(uint32_t)>(72)(a); }
static inline int dirty_ram_is_dirty(uint32_t p) { return host<int (*)(uint32_t)>(48)(p); }
static inline int dirty_ram_dispatch(CPUState* c, uint32_t t, uint32_t r) {
  return host<int (*)(CPUState*, uint32_t, uint32_t)>(40)(c, t, r);
}
static inline int psx_kernel_bless_dispatchable(uint32_t k) { return host<int (*)(uint32_t)>(64)(k); }
static inline void psx_segment_miss_record_kind(uint32_t a, uint32_t home, uint32_t ra, uint32_t sp, uint32_t frame,
                                                uint32_t kind) {
  host<void (*)(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t)>(112)(a, home, ra, sp, frame, kind);
}
// The host table has no entry for the function trace's report, so a call
// completed in a module's dispatcher ends unseen by it.
static inline void tav_report_return(CPUState*, uint32_t) {}
static inline void psx_rfe_escape_check(CPUState* c) { host<void (*)(CPUState*)>(32)(c); }
static inline void psx_check_interrupts(CPUState* c) { slot<void (*)(CPUState*)>(1)(c); }
// The runtime's charge entry commits the pending single-cycle batch with
// any count at scale 1.0; a count of 0 commits just the batch.
static inline void dispatch_commit(void) { slot<void (*)(uint32_t)>(3)(0u); }
// One instruction step of an emulated vector stub with the load-credit
// bookkeeping; the cycle is charged at once through the service table.
static inline void psx_cyc_step(CPUState* cpu, int kind) {
  uint32_t r = cpu->load_credit_reg;
  if (r > 32u) r = 32u;
  if (cpu->load_credit[r] != 0) cpu->load_credit[r]--;
  else slot<void (*)(uint32_t)>(3)(1u);
  if (kind != 1) cpu->load_credit[8] = 0;
  const uint32_t t = cpu->load_pending_reg > 32u ? 32u : cpu->load_pending_reg;
  cpu->load_credit[t] = (uint8_t)(cpu->load_pending_latency & 0xFFu);
  cpu->load_last_reg = (uint8_t)t;
  cpu->load_pending_reg = 32u;
  if (t != 32u) cpu->load_credit_reg = (uint8_t)((t & 31u) | cpu->load_credit_reg);
}

}  // namespace tav_shard

#define fntrace_record tav_shard::fntrace_record
#define tav_report_return tav_shard::tav_report_return
#define fntrace_is_game_started tav_shard::fntrace_is_game_started
#define debug_server_trace_dispatch tav_shard::debug_server_trace_dispatch
#define psx_mod_dispatch_guest_function tav_shard::psx_mod_dispatch_guest_function
#define psx_icache_fetch tav_shard::psx_icache_fetch
#define psx_game_address_in_text tav_shard::psx_game_address_in_text
#define dirty_ram_is_dirty tav_shard::dirty_ram_is_dirty
#define dirty_ram_dispatch tav_shard::dirty_ram_dispatch
#define psx_kernel_bless_dispatchable tav_shard::psx_kernel_bless_dispatchable
#define psx_segment_miss_record_kind tav_shard::psx_segment_miss_record_kind
#define psx_rfe_escape_check tav_shard::psx_rfe_escape_check
#define psx_check_interrupts tav_shard::psx_check_interrupts
#define psx_cyc_step tav_shard::psx_cyc_step
#define psx_cyc_batch_flush tav_shard::dispatch_commit
#define g_psx_mod_guest_functions (*tav_shard::host<int*>(176))
#define g_psx_bios_hle_hook (*tav_shard::host<tav_shard::HookFn*>(120))
#define g_psx_func_override_hook (*tav_shard::host<tav_shard::HookFn*>(192))
#define s_frame_count (*tav_shard::host<uint64_t*>(168))
#define g_psx_dispatch_depth (*tav_shard::host<int*>(128))
#define g_psx_call_bail (*static_cast<int*>(tav_shard::s_cb[9]))
#define g_psx_bail_first (*static_cast<uint64_t*>(tav_shard::s_cb[10]))
#define g_psx_bail_resolved (*static_cast<uint64_t*>(tav_shard::s_cb[11]))
#define g_psx_bail_flattened (*tav_shard::host<uint64_t*>(152))
#define g_dispatch_static_hits (*tav_shard::host<uint64_t*>(136))
#define g_debug_current_func_addr (*tav_shard::host<uint32_t*>(144))
#define g_psx_ram_mask (*tav_shard::host<uint32_t*>(160))

// The checks of every dispatch, through the host table.
static inline void tav_fntrace_record(CPUState* cpu, uint32_t t) { fntrace_record(cpu, t); }
static inline int tav_game_started(void) { return fntrace_is_game_started(); }
static inline int tav_in_text(uint32_t a) { return psx_game_address_in_text(a); }
static inline void tav_trace_dispatch(uint32_t key) { debug_server_trace_dispatch(key); }
static inline void tav_rfe_escape_check(CPUState* cpu) { psx_rfe_escape_check(cpu); }
static inline int tav_hle_hook(CPUState* cpu, uint32_t p) { return g_psx_bios_hle_hook && g_psx_bios_hle_hook(cpu, p); }
)DISP";

const char* kDispatchCore = R"DISP(
// The rows found last, one per slot of the key's word bits, and the last
// key per slot that has no row (as key + 1, 0 empty; a key is at most
// 0x1FFFFFFF). The table is constant, so an answer once found stays
// right; a slot is checked by its key.
static const PsxDispatchEntry* tav_row_cache[256];
static uint32_t tav_no_row[256];

static const PsxDispatchEntry* tav_find_row(uint32_t key) {
  const uint32_t i = (key >> 2) & 255u;
  const PsxDispatchEntry*& slot = tav_row_cache[i];
  if (slot && slot->key == key) return slot;
  if (tav_no_row[i] == key + 1u) return nullptr;
  uint32_t lo = 0, hi = dispatch_table_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (dispatch_table[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  if (lo < dispatch_table_count && dispatch_table[lo].key == key && dispatch_table[lo].fn) {
    slot = &dispatch_table[lo];
    return slot;
  }
  tav_no_row[i] = key + 1u;
  return nullptr;
}

// The targets outside RAM, and the kernel's own unmapped addresses in RAM
// (the address is its key), met last with their row, one per slot of the
// address's word bits. Such a target's key, row, vector test, shell-window
// test, game-text test and segment test are fixed by its address and the
// constant table (a kernel key lies below every RAM mask), so a target is
// kept only when it has a row and the text and segment tests answered no;
// a kept target skips those tests. Its hooks and, for a kernel row, the
// bless verdict are asked each time.
typedef struct TavKnownTarget {
  uint32_t a;
  const PsxDispatchEntry* row;
} TavKnownTarget;
static TavKnownTarget tav_known[256];

static inline const PsxDispatchEntry* tav_kept_row(uint32_t a) {
  const TavKnownTarget k = tav_known[(a >> 2) & 255u];
  return k.a == a ? k.row : nullptr;
}

static bool tav_in_scratchpad(uint32_t a) { return (a & 0x1FFFFFFFu) - 0x1F800000u <= 0x3FFu; }

// The BIOS call vectors at 0xA0, 0xB0 and 0xC0 are emulated when they hold
// one of the kernel's two jump-stub forms.
static bool tav_vector(CPUState* cpu, uint32_t a, uint32_t p) {
  const uint32_t w0 = cpu->read_word(p), w1 = cpu->read_word(p + 4), w2 = cpu->read_word(p + 8),
                 w3 = cpu->read_word(p + 12);
  uint32_t t;
  int steps;
  if ((w0 & 0xFFFF0000u) == 0x3C080000u && (w1 & 0xFFFF0000u) == 0x25080000u && w2 == 0x01000008u && w3 == 0) {
    t = (w0 << 16) + (uint32_t)(int32_t)(int16_t)(w1 & 0xFFFFu);
    steps = 4;
  } else if ((w0 & 0xFFFF0000u) == 0x24080000u && w1 == 0x01000008u && w2 == 0 && w3 == 0) {
    t = (uint32_t)(int32_t)(int16_t)(w0 & 0xFFFFu);
    steps = 3;
  } else {
    return false;
  }
  for (int i = 0; i < steps; ++i) {
    psx_icache_fetch(cpu, a + 4u * (uint32_t)i);
    psx_cyc_step(cpu, i == steps - 1 ? 1 : 0);
  }
  cpu->gpr[8] = t;
  cpu->pc = t;
  return true;
}

extern "C" void psx_dispatch_impl(CPUState* cpu, uint32_t pc, uint32_t ret) {
  const int depth0 = g_psx_dispatch_depth++;
  const uint32_t entry_sp = cpu->gpr[29];
  uint32_t a = pc;
  for (;;) {
    tav_fntrace_record(cpu, a);
    cpu->pc = 0;
    const uint32_t p = a & 0x1FFFFFFFu;
    uint32_t key = p;
    bool done = false;
    if (g_psx_mod_guest_functions && psx_mod_dispatch_guest_function(cpu, a)) done = true;
    if (!done && tav_hle_hook(cpu, p)) {
      cpu->pc = cpu->gpr[31];
      done = true;
    }
    const PsxDispatchEntry* row = tav_kept_row(a);
    if (!done && !row && ((a & 0x1FFFFFEFu) == 0xA0u || p == 0xC0u)) done = tav_vector(cpu, a, p);
    if (!done && g_psx_func_override_hook && g_psx_func_override_hook(cpu, p)) {
      cpu->pc = cpu->gpr[31];
      done = true;
    }
    if (!done && !row) {
      // A declined shell or written-text target goes on to the table.
      if (p - 0x30000u <= 0x13D43u && tav_game_started()) done = dirty_ram_dispatch(cpu, a, ret) != 0;
      else if (tav_in_text(a) && dirty_ram_is_dirty(p)) done = dirty_ram_dispatch(cpu, a, ret) != 0;
    }
    // A row found (a kernel row only while its RAM copy is intact) is
    // announced, then runs.
    auto announce = [&](uint32_t k) {
      g_debug_current_func_addr = k;
      tav_trace_dispatch(k);
    };
    auto run_row = [&](const PsxDispatchEntry* r) {
      cpu->pc = 0;
      r->fn(cpu);
      g_dispatch_static_hits++;
    };
    if (done) {
    } else if (row) {
      key = row->key;
      if (key - 0x500u <= 0x469Fu && !psx_kernel_bless_dispatchable(key)) {
        if (!dirty_ram_dispatch(cpu, a, ret)) psx_unknown_dispatch(cpu, a, key);
      } else {
        announce(key);
        run_row(row);
      }
    } else {
      if ((a & 0x1F800000u) == 0) {
        key = p & g_psx_ram_mask;
        if (key - 0x30000u <= 0x13D43u) key += 0x1FBDA500u;
      } else if (p - 0x1FC1E4D4u <= 0x469Fu) {
        key = p - 0x1FC1DFD4u;
      }
      row = tav_find_row(key);
      if (row && key - 0x500u <= 0x469Fu && !psx_kernel_bless_dispatchable(key)) row = nullptr;
      if (row) {
        uint32_t home = 0;
        bool has_home = true;
        if (key - 0x500u <= 0x469Fu) home = key;
        else if (key - 0x1FC0A500u <= 0x13D43u) home = key + 0x60425B00u;
        else if (key - 0x1FC00000u <= 0x7FFFFu) home = key | 0xA0000000u;
        else has_home = false;
        announce(key);
        if (has_home && (a ^ home) > 0x1FFFFFFFu)
          psx_segment_miss_record_kind(a, home, cpu->gpr[31], cpu->gpr[29], (uint32_t)s_frame_count, 1);
        else if (((a & 0x1F800000u) != 0 || (a == key && key - 0x500u <= 0x469Fu)) && !tav_in_text(a))
          tav_known[(a >> 2) & 255u] = {a, row};
        run_row(row);
      } else if (!dirty_ram_dispatch(cpu, a, ret)) {
        psx_unknown_dispatch(cpu, a, key);
      }
    }
    // After: escapes, bails, then the next target.
    tav_rfe_escape_check(cpu);
    bool returned = false;
    if (g_psx_call_bail) {
      if (ret != 0 && cpu->pc == ret && cpu->gpr[29] == entry_sp) {
        g_psx_bail_resolved++;
        g_psx_call_bail = 0;
        returned = true;
      } else if (depth0 != 0) {
        g_psx_dispatch_depth--;
        return;
      } else {
        g_psx_bail_flattened++;
        g_psx_call_bail = 0;
        a = cpu->pc;
        continue;
      }
    }
    const uint32_t n = cpu->pc;
    if (!returned) {
      if (n != 0 && (ret == 0 || n != ret)) {
        a = n;
        continue;
      }
      if (n != 0) {
        const uint32_t sp = cpu->gpr[29];
        if (sp == entry_sp || ((tav_in_scratchpad(sp) != tav_in_scratchpad(entry_sp)) && cpu->gpr[31] == ret)) {
          returned = true;
        } else {
          a = n;
          continue;
        }
      } else if (ret == 0) {
        g_psx_dispatch_depth--;
        if (depth0 == 0) psx_check_interrupts(cpu);
        return;
      } else if (cpu->gpr[29] == entry_sp && cpu->gpr[31] == ret) {
        returned = true;
      } else {
        g_psx_call_bail = 1;
        cpu->pc = cpu->gpr[31];
        g_psx_bail_first++;
        if (depth0 != 0) {
          g_psx_dispatch_depth--;
          return;
        }
        g_psx_call_bail = 0;
        g_psx_bail_flattened++;
        a = cpu->gpr[31];
        continue;
      }
    }
    // Return: the nested call is complete.
    tav_report_return(cpu, ret);
    g_psx_dispatch_depth--;
    cpu->pc = 0;
    if (depth0 != 0) return;
    psx_cyc_batch_flush();
    psx_check_interrupts_at(cpu, ret);
    if (cpu->pc == ret) cpu->pc = 0;
    return;
  }
}

extern "C" void OpenBIOS_psx_dispatch(CPUState* cpu, uint32_t pc) { psx_dispatch_impl(cpu, pc, 0); }
extern "C" void OpenBIOS_psx_dispatch_call(CPUState* cpu, uint32_t pc, uint32_t ret) { psx_dispatch_impl(cpu, pc, ret); }
)DISP";

}  // namespace

std::string bios_dispatcher_source(bool module) {
  return std::string(module ? kModuleDispatchHead : kBuiltinDispatchHead) + kDispatchCore;
}

std::string bios_module_exports(const std::string& backend) {
  return R"EXP(
// The module's four exports; everything else stays inside the module.
#define TAV_EXPORT extern "C" __attribute__((visibility("default")))

namespace tav_shard {
void* const* s_cb = nullptr;
unsigned char s_host[200];
}  // namespace tav_shard

TAV_EXPORT uint32_t psx_bios_module_abi(void) { return 3u; }
TAV_EXPORT uint32_t psx_bios_module_codegen_hash(void) { return 0x42E1B82Eu; }
// The host table lives on the loader's stack: it is copied, after its size
// field says it has the layout this module was built for.
TAV_EXPORT int psx_bios_module_init(void* callbacks, const void* host) {
  if (callbacks == nullptr || host == nullptr) return 0;
  uint32_t size = 0;
  memcpy(&size, host, sizeof size);
  if (size != sizeof tav_shard::s_host) return 0;
  memcpy(tav_shard::s_host, host, sizeof tav_shard::s_host);
  tav_shard::s_cb = static_cast<void* const*>(callbacks);
  return 1;
}
TAV_EXPORT const PsxBiosBackend* psx_bios_module_backend(void) { return &)EXP" + backend + "; }\n";
}

}  // namespace codegen
