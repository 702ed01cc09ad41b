// Internals of the execution core shared by the guest clock, the timed loads
// and the interpreter: the batching rule of cycle charges, the per-register
// load credit of the one-instruction step and of a timed load, and the
// interrupt pump of interpreted code. The paths the interpreter runs inline
// are force-inlined, so that sharing them costs nothing on its hot path.
// Not part of the runtime's interface: include it from runtime/core/ only.
#pragma once

#include <cstdint>

#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "core/interpreter.h"

#define TAV_CORE_INLINE inline __attribute__((always_inline))

namespace tav_core {

// The SPU control register through the interrupt layer's devices (0 when
// the machine has no SPU): the sample event's interrupt-enable test.
uint16_t spu_ctrl();

// ---- Cycle charges ----

// Commits n cycles the way a charge does (psx_cyc_commit_inline).
// kOutsideReplay: for a caller that never charges during load/store replay
// and never commits 0, which skips those two tests.
template <bool kOutsideReplay>
TAV_CORE_INLINE void clock_commit(uint32_t n) {
  if constexpr (kOutsideReplay) {
    if (g_event_step_conservative) {
      psx_advance_cycles_slow(n);
      return;
    }
    psx_cycle_count += n;
    if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
  } else {
    psx_cyc_commit_inline(n);
  }
}

// Folds the pending batch into n (clearing it); on 32-bit overflow the batch
// is committed on its own first.
TAV_CORE_INLINE uint32_t clock_fold_batch(uint32_t n) {
  const uint32_t b = g_psx_cyc_batch;
  if (b == 0) return n;
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  if (n > 0xFFFFFFFFu - b) {
    psx_cyc_commit_inline(b);
    return n;
  }
  return b + n;
}

// k cycles (k >= 1) into the pending batch: the batch opens with a limit of
// the distance to the device deadline (at most 64) and is committed as soon
// as it reaches it. kDefer: a basic block that defers its commits keeps
// everything in the batch. kOutsideReplay: as for clock_commit.
template <bool kDefer, bool kOutsideReplay = false>
TAV_CORE_INLINE void clock_batch_add(uint32_t k) {
  uint32_t b = g_psx_cyc_batch;
  if (k > 0xFFFFFFFFu - b) {
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    clock_commit<kOutsideReplay>(b);
    b = 0;
  }
  const uint32_t nb = b + k;
  if (kDefer && g_psx_cyc_bb_defer > 0) {
    g_psx_cyc_batch = nb;
    return;
  }
  if (b == 0) {
    if (psx_cycle_count >= psx_next_service_cycle) {
      g_psx_cyc_batch_limit = 1;
      clock_commit<kOutsideReplay>(nb);
      return;
    }
    const uint64_t d = psx_next_service_cycle - psx_cycle_count;
    const uint32_t limit = d < 64 ? static_cast<uint32_t>(d) : 64u;
    g_psx_cyc_batch_limit = limit;
    if (nb >= limit) clock_commit<kOutsideReplay>(nb);
    else g_psx_cyc_batch = nb;
    return;
  }
  if (nb < g_psx_cyc_batch_limit) {
    g_psx_cyc_batch = nb;
    return;
  }
  g_psx_cyc_batch = 0;
  g_psx_cyc_batch_limit = 0;
  clock_commit<kOutsideReplay>(nb);
}

// The batching rule of a single-cycle step, with k cycles (k >= 1) in place
// of one. kWithLocals selects the unscaled form: a local accumulator of
// generated code takes the cycles, and a deferring block keeps them batched.
template <bool kWithLocals>
inline void clock_batched(uint32_t k) {
  if (g_ls_replay_active | g_event_step_conservative) {
    psx_advance_cycles_slow(clock_fold_batch(k));
    return;
  }
  if (psx_in_device_service) {
    psx_cycle_count += k;
    return;
  }
  if (kWithLocals && g_psx_cyc_local_acc) {
    uint32_t* acc = g_psx_cyc_local_acc;
    const uint32_t v = *acc;
    if (v > 0x0FFFFFFFu - k) {
      // The accumulator would overflow: commit it (detached) with the batch
      // and restart it with k.
      *acc = 0;
      g_psx_cyc_local_acc = nullptr;
      psx_cyc_commit_inline(clock_fold_batch(v));
      g_psx_cyc_local_acc = acc;
      *acc = k;
    } else {
      *acc = v + k;
    }
    return;
  }
  clock_batch_add<kWithLocals, false>(k);
}

// ---- Multiply latency ----

// Cycles until a MULT/MULTU result is ready, by the highest set bit of the
// operand: the unit finishes early for small multipliers (up to bit 10: 7
// cycles; up to bit 19: 10; above: 14). Two compares, so that the result
// follows the operand by a cycle or two (a bit scan and a table lookup take
// several times as long, and the clock waits on it at the next MFLO).
TAV_CORE_INLINE uint32_t mult_latency_u(uint32_t rs) {
  return 7u + 3u * static_cast<uint32_t>(rs >= 0x800u) + 4u * static_cast<uint32_t>(rs >= 0x100000u);
}
// MULT looks at the magnitude (one's complement of a negative operand).
TAV_CORE_INLINE uint32_t mult_latency_s(int32_t rs) {
  return mult_latency_u(static_cast<uint32_t>(rs ^ (rs >> 31)));
}

// ---- Load credit ----

TAV_CORE_INLINE uint8_t clamp_load_reg(uint32_t r) {
  return r > PSX_LOAD_REG_NONE ? PSX_LOAD_REG_NONE : static_cast<uint8_t>(r);
}

// The one-instruction step: the issue cycle (or one step of the credit of
// the register named by load_credit_reg), the credits of the registers the
// instruction uses cleared, then the pending timed load retired.
// charge() charges the cycle; clear_used() clears the used credits.
template <typename Charge, typename ClearUsed>
TAV_CORE_INLINE void step_issue_and_retire(CPUState* cpu, Charge charge, ClearUsed clear_used) {
  const uint8_t r = clamp_load_reg(cpu->load_credit_reg);
  if (cpu->load_credit[r] != 0) cpu->load_credit[r]--;
  else charge();
  clear_used();
  const uint8_t t = clamp_load_reg(cpu->load_pending_reg);
  cpu->load_credit[t] = static_cast<uint8_t>(cpu->load_pending_latency & 0xFFu);
  cpu->load_last_reg = t;
  cpu->load_pending_reg = PSX_LOAD_REG_NONE;
  cpu->load_credit_reg = static_cast<uint8_t>((t & 31u) | cpu->load_credit_reg);
}

// The issue step of a timed load into rt: as above, but a pending load into
// rt itself retires into register 0 (the new load replaces it), and the
// credit in use is spent. charge(n) charges n cycles.
template <typename Charge, typename ClearUsed>
TAV_CORE_INLINE void load_issue_and_retire(CPUState* cpu, uint32_t rt, Charge charge, ClearUsed clear_used) {
  const uint8_t c = clamp_load_reg(cpu->load_credit_reg);
  if (cpu->load_credit[c] > 0) cpu->load_credit[c]--;
  else charge(1u);
  clear_used();
  const uint8_t p = clamp_load_reg(cpu->load_pending_reg);
  const uint8_t q = (p == rt) ? 0 : p;
  cpu->load_credit[q] = static_cast<uint8_t>(cpu->load_pending_latency & 0xFFu);
  cpu->load_last_reg = q;
  cpu->load_pending_reg = PSX_LOAD_REG_NONE;
  // (q & 31) | c can name 32 only when both are "none"; never past the table.
  cpu->load_credit[clamp_load_reg((q & 31u) | c)] = 0;
  cpu->load_credit_reg = 0;
}

// The bus wait of a timed load into rt (PSX_LOAD_REG_NONE for LWC2): the
// wait becomes the new pending latency and is charged, two cycles more when
// no load was outstanding.
template <typename Charge>
TAV_CORE_INLINE void load_wait(CPUState* cpu, uint32_t rt, uint32_t wait, Charge charge) {
  cpu->load_pending_latency = wait;
  charge(cpu->load_last_reg == PSX_LOAD_REG_NONE ? wait + 2u : wait);
  cpu->load_pending_reg = clamp_load_reg(rt);
}

// Wait cycles of a halfword, word or byte load from main RAM.
constexpr uint32_t kRamLoadWait = 5;

// PSX_POLL_PROOF: extra cycles charged by every timed load from main RAM
// through the bus path (0 = none); read once.
extern int g_poll_proof_cycles;  // -1 until read
uint32_t poll_proof_read();
TAV_CORE_INLINE uint32_t poll_proof_cycles() {
  const int v = g_poll_proof_cycles;
  return v >= 0 ? static_cast<uint32_t>(v) : poll_proof_read();
}

// ---- Compiled text in the interpreter ----

// 1 while the load the interpreter executes stands for compiled code: such
// a load is timed as compiled code times it (its issue cycle, no bus wait).
extern int g_interp_as_compiled;

// ---- The interpreter's decoded engine ----

// The last instruction of a decoded stretch, as exec_one_fetched would have
// left it, and how many instructions completed before it.
struct DecodedStretch {
  uint32_t pc;      // in: where to start; out: PC of the last instruction run
  uint32_t word;    // out: its word
  uint32_t next;    // out: its next PC when result is 0
  int result;       // out: 0 straight line, 1 control left the straight line
  uint64_t before;  // out: instructions completed before it (already in g_dirty_ram_insns_run)
};

// The driver of a decoded run, asked after every control transfer the
// engine ran: `last` is the transfer (result 1) and the instructions
// completed before it since the driver last counted. The driver finishes
// it as if it had run it itself and returns 1 to let the engine go on at
// *pc with *budget instructions left, 0 otherwise (the run ended, or the
// next PC needs the driver's own loop).
//
// A driver may also offer `chain`: the engine then finishes a plain branch
// or jump itself, without calling `transfer`, when the driver would have
// done nothing but count it and let the engine go on. That holds when the
// target lies on chain->page and is not chain->stop, the safe point would
// only count (nothing pending, nothing waiting for it, the maintenance poll
// not due), no debug poll or guard falls on the transfer and no overlay or
// mod entry sits at the target. The engine then keeps the driver's counts
// as the driver would (*n, *d, *pump_mark).
struct DecodedChain {
  uint64_t* n;          // the driver's count of instructions run
  uint32_t* d;          // the driver's next PC
  uint64_t* pump_mark;  // g_dirty_ram_insns_run at the last safe point
  uint32_t page;        // pc >> 12 of the page transfers may stay on
  uint32_t stop;        // the run's stop address (0: none)
  uint32_t noted;       // a target the driver counts (0: none)
  uint64_t guard;       // the run ends when *n reaches it
};

struct DecodedDriver {
  int (*transfer)(void* ctx, CPUState* cpu, const DecodedStretch& last, uint32_t* pc, uint64_t* budget);
  void* ctx;
  DecodedChain* chain = nullptr;
};

enum DecodedRun {
  kDecodedNone = 0,   // the first instruction cannot take this path; nothing ran
  kDecodedLast = 1,   // s names the last instruction run, for the driver to finish
  kDecodedDriven = 2  // the driver finished everything that ran
};

// Runs guest code from s.pc through the decoded pages while every
// instruction can (the RAM region, nothing rare due, plain encodings; in
// the kernel area not the loads, which withhold their value). A straight
// line ends after `budget` instructions in all, or
// before an instruction that is `stop`, lies on another page, starts a
// compiled row (with stop_at_rows) or needs the general path; a control
// transfer goes to the driver when there is one and ends the stretch
// otherwise. With kDecodedLast the driver finishes the last instruction as
// if it had run it itself: the refused record, the instruction counts and
// its checks of the next PC.
int run_decoded(CPUState* cpu, DecodedStretch& s, uint32_t stop, uint64_t budget, bool stop_at_rows,
                const DecodedDriver* driver);

// False when no compiled row of the game starts at pc (in any segment):
// the decoded pages keep the rows of the RAM region. True elsewhere.
bool decoded_row_possible(uint32_t pc);

// ---- Code-integrity books ----

// The RAM word wi (offset >> 2) ran as code or was dispatched to: a store
// into it makes its page forget what ran there (code_integrity.cpp); a
// store beside it does not.
TAV_CORE_INLINE bool ram_word_held_code(uint32_t wi) {
  return (((g_dirty_ram_exec_pc_bitmap[wi >> 5] | g_dirty_ram_dispatch_pc_bitmap[wi >> 5]) >> (wi & 31u)) & 1u) != 0;
}

// An aligned store of at most a word at RAM offset off changes nothing in
// the books (dirty_ram_note_ram_store would do nothing): its page is not
// one whose stores they note (the low 64 KB, the game text, watched
// overlay code), and it ran no code or the word stored holds none.
TAV_CORE_INLINE bool aligned_store_leaves_books(uint32_t off) {
  const uint32_t w = (off >> 17) & 63u, b = (off >> 12) & 31u;
  if ((g_dirty_ram_store_note_bitmap[w] >> b) & 1u) return false;
  return ((g_dirty_ram_exec_page_bitmap[w] >> b) & 1u) == 0 || !ram_word_held_code(off >> 2);
}

// ---- Dirty-RAM dispatch ----

// The nearest kernel patch range end after the RAM address addr on its word
// grid, 0 when none: the first address past addr that
// psx_kernel_patch_range_ends_at accepts (kernel_bless.cpp).
uint32_t kernel_patch_range_next_end(uint32_t addr);

// Changes whenever the patch ranges kernel_patch_range_next_end answers
// from are chosen again (a boot, another backend): an answer kept from an
// earlier generation no longer holds (kernel_bless.cpp).
uint32_t kernel_patch_ranges_generation();

// The interrupt check of interpreted code at pc, with pc as the safe resume
// point and `site` as the pump site while it runs; notes the instruction
// count of the pump (dirty_ram_interp.cpp).
void dirty_ram_pump_at(CPUState* cpu, uint32_t pc, int site);

// What every attempt of interpreted code to enter compiled code at target
// notes, whether or not it can (interp_boundary.cpp). A run that knows no
// compiled row can take over (interpretation forced) notes only this.
void note_compiled_entry(uint32_t target);
// The one target it counts (an entry of this game's main loop).
constexpr uint32_t kNotedCompiledEntry = 0x8001A954u;

}  // namespace tav_core
