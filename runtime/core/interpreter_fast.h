// The fast blocks' handlers as both engines expand them: run_decoded
// (interpreter_run.cpp) and the quiet engine it hands quiet blocks to
// (interpreter_quiet.cpp). The state both read, the quiet engine's
// hand-over, and the pieces of the handlers each engine has a copy of, as
// macros over the engine's own locals (cpu, blk, f, cyc, dl, btaken,
// btarget, fhooks, cf_gen, qt_ and the like, by name).
// Not part of the runtime's interface: include it from those two files only.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "interpreter_internal.h"
#include "core_internal.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "core/enhancements.h"
#include "core/interpreter.h"
#include "core/memory.h"

namespace tav_interp __attribute__((visibility("hidden"))) {

// The RAM word whose word stores the bus records in its ring; those and
// word stores into the first 16 bytes (the low-RAM guards) take the bus.
constexpr uint32_t kWatchedRamWord = 0x79D44u;

// The outcome of the skip in flight (1 taken: its word does not run), in
// memory: held in a local it would be live across every handler.
inline uint32_t s_skip_taken = 0;

// Bumped whenever anything outside the engine may have run: the engine's
// entry, every call out of it, every transfer a driver finished.
inline uint64_t s_fast_gen = 1;

// Calls whose hook answer was settled (-2) in generation s_settled_gen:
// call site and target of the last four. In that generation the engine
// follows them without asking again.
inline uint64_t s_settled_gen = 0;
inline uint32_t s_settled_site[4], s_settled_target[4], s_settled_next = 0;

// Each file has its own copy: a call to a function of the file leaves the
// registers it does not use alone.
__attribute__((noinline)) static bool call_settled_in_ring(uint32_t site, uint32_t target) {
  for (uint32_t i = 0; i < 4; ++i)
    if (s_settled_site[i] == site && s_settled_target[i] == target) return true;
  return false;
}

// The call last settled is asked first: a loop that makes one call finds
// it there on every pass.
__attribute__((always_inline)) inline bool call_settled(uint32_t site, uint32_t target) {
  if (s_settled_gen != s_fast_gen) return false;
  const uint32_t last = (s_settled_next - 1u) & 3u;
  if (s_settled_site[last] == site && s_settled_target[last] == target) return true;
  return call_settled_in_ring(site, target);
}

// The deadline a quick link asks at cycle cyc: the cycle of the last full
// check where that comes first (and is still ahead), else the deadline dl.
inline uint64_t chain_deadline(uint64_t check, uint64_t cyc, uint64_t dl) {
  return check > cyc && check < dl ? check : dl;
}
// The bound the driver's count n stays below at linked transfers (with the
// driver's guard, and whether the run's stop address is on the page): the
// next multiple of 4096, where the driver polls, and far enough from the
// guard that a line is the rest of its page. Nothing links while the stop
// address is on the page.
inline uint64_t chain_count_limit(uint64_t n, uint64_t guard, bool stop_on_page) {
  const uint64_t m = (n | 0xFFFu) + 1u;
  const uint64_t gl = guard > kPageWords ? guard - (kPageWords - 1u) : 0u;
  return stop_on_page ? 0u : (m < gl ? m : gl);
}
// psx_interp_sample_own's answer where nothing but the sample ran: the
// clock's limit alone moved (to psx_next_service_cycle).
constexpr uint32_t kSampleLimitKept = 9u;
// The quiet engine (quiet_run, interpreter_quiet.cpp): the state of
// run_decoded it reads and moves, handed over at an instruction's start and
// handed back at one.
struct QuietRun {
  CPUState* cpu;
  DecodedPage* page;
  uint32_t* pc_words;
  Block* blk;
  const FastInsn* f;
  uint64_t cyc, insns, cf_pump, cf_dl, dl, cf_gen, cf_k, guard;
  uint32_t cf_sp, fresh_sp, pc0, btarget;
  int btaken;
  bool stop_on_page;
  // run_decoded's store_gen (handed back: the quiet engine asks the gate
  // as it would) and mirror_gen (see FAST_STORE).
  uint64_t store_gen, mirror_gen;
  // run_decoded's bare handlers by op, of a delay slot before a branch end
  // and of a skip by its condition: those of the instruction handed back.
  const void* const* bare;
  const void* const* slot;
  const void* const* skip;
  // The cycle of the last full check (run_decoded's chain_check_cycle, for
  // cf_dl), run_decoded's way into the per-instruction engine at f
  // (fast_bail), and the profile's sample taken here: 0 none, else what
  // psx_interp_sample_own answered (dl and cf_dl handed back moved on).
  uint64_t check;
  const void* bail;
  uint32_t sampled;
  // The answer for the word in flight, word by word (0: none yet).
  uint32_t step_taken;
};
// The quiet engine's handlers, in the shape of run_decoded's bare tables:
// by op, of a delay slot before a branch end, of a skip by its condition,
// of a skipped word (nullptr: a form it does not run).
struct QuietTables {
  const void* const* bare;
  const void* const* slot;
  const void* const* skip;
  const void* const* pred;
  uint32_t npred;
  // of two ALU words in a row (by quiet_alu_index of each)
  const void* const* pair;
  const void* base;  // of Block::quiet_first
};
const void* quiet_run(QuietRun* r);
void quiet_choose(Block* b, const void* const* bare, const void* const* slot, const void* const* skip,
                  const void* const* pred, uint32_t npred, const void* enter);

}  // namespace tav_interp

// The precision hooks where the one-at-a-time handlers call them (fhooks:
// installed, as asked with the gates).
#define FAST_PGXP(kind, ...)                \
  do {                                      \
    if (__builtin_expect(fhooks, 0))        \
      psx_pgxp_##kind(cpu, FAST_WORD(), __VA_ARGS__); \
  } while (0)
#define FAST_WORD() blk->words()[f - blk->insns()]
#define FAST_PC() (blk->pc + 4u * static_cast<uint32_t>(f - blk->insns()))
// The PC after the block, at the instruction before its delay slot: the
// end's immediate.
#define FAST_AFTER() (f[2].imm)
#define FR(x) cpu->gpr[f->x]
// An ALU instruction's operands a and b and its result, nothing else.
#define FAST_ALU_SET(dst, expr)                 \
  const uint32_t a = FR(rs), b = FR(rt);        \
  (void)a;                                      \
  (void)b;                                      \
  FR(dst) = (expr)
// The bare flavour (no precision hook) of an ALU instruction.
#define FAST_ALU_BARE(dst, expr) \
  cyc++;                         \
  FAST_ALU_SET(dst, expr)
// The word a skip jumps over (its cycle is the skip's): the result, or
// the register as it was when the branch was taken, without a jump on it.
#define FAST_PRED(dst, expr, taken_)             \
  const uint32_t a = FR(rs), b = FR(rt);        \
  (void)a;                                      \
  (void)b;                                      \
  const uint32_t m_ = 0u - (taken_);                \
  FR(dst) = ((expr) & ~m_) | (FR(dst) & m_)
// sites: what the enhancement hooks make of the decision btaken. In a
// block btarget is the PC the transfer goes to, taken or not (the block's
// end reads it alone; everything else asks btaken first).
#define FAST_DECIDE(cond, sites)                       \
  btaken = (cond);                                     \
  btaken = (sites);                                    \
  btarget = btaken ? f->imm : FAST_AFTER()
// The widescreen NCLIP query of a compare-with-zero branch, asked as the
// one-at-a-time handlers ask it (widescreen sites are never live in a
// block): a query on its arguments, so no call out of the block.
#define FAST_NCLIP(v)                                                                          \
  enh_ws_nclip_branch(blk->pc + 4u * static_cast<uint32_t>(f - blk->insns()),                  \
                      blk->words()[f - blk->insns()], static_cast<int32_t>(v), btaken)
// A main-RAM address the loads read directly, aligned by mask.
#define FAST_RAM_ADDR(a, mask) \
  (((a) & (mask)) == 0 && (a) < 0xC0000000u && ((a) & 0x1F800000u) == 0)
// qn_: the block at qt_ among the two blk kept, or the page's (kept
// then); miss_ where none is.
#define FAST_CARRY_FIND(page_, qn_, miss_)                                                  \
  Block* qn_ = blk->carry[0];                                                               \
  if (__builtin_expect(qn_->pc != qt_, 0)) {                                                \
    qn_ = blk->carry[1];                                                                    \
    if (qn_->pc != qt_) {                                                                   \
      qn_ = (page_)->blocks[(qt_ >> 2) & (kPageWords - 1u)];                                \
      if (qn_->pc != qt_) miss_;                                                            \
      blk->carry[1] = blk->carry[0];                                                        \
      blk->carry[0] = qn_;                                                                  \
    }                                                                                       \
  }
#define FAST_CALL_SETTLED(call_, jal_, miss_)                              \
  do {                                                                     \
    if (call_ && s_hooks.call != nullptr) {                                \
      if (blk->call_gen != cf_gen || (!jal_ && blk->call_to != qt_)) {     \
        /* the call site: the end's imm is the PC after it */              \
        if (!call_settled(f->imm - 8u, qt_)) miss_;                        \
        blk->call_gen = cf_gen;                                            \
        blk->call_to = qt_;                                                \
      }                                                                    \
      g_interp_settled_calls++;                                            \
    }                                                                      \
  } while (0)
// qn_: the block at qt_ kept for the outcome taken_, or the page's (kept
// then); miss_ where none is.
#define FAST_SIDE_FIND(taken_, page_, qn_, miss_)                                      \
  Block** const qc_ = &blk->carry[(taken_) ? 0 : 1];                                   \
  Block* qn_ = *qc_;                                                                   \
  if (__builtin_expect(qn_->pc != qt_, 0)) {                                           \
    qn_ = (page_)->blocks[(qt_ >> 2) & (kPageWords - 1u)];                             \
    if (qn_->pc != qt_) miss_;                                                         \
    *qc_ = qn_;                                                                        \
  }
// The ALU operations with a register result, for FAST_ALU and FAST_PRED_ALU.
#define TAV_FAST_ALU_LIST(X) \
  X(sll, 6, rd, b << f->imm, b, f->imm) \
  X(srl, 6, rd, b >> f->imm, b, f->imm) \
  X(sra, 6, rd, static_cast<uint32_t>(static_cast<int32_t>(b) >> f->imm), b, f->imm) \
  X(sllv, 7, rd, b << (a & 31u), b, a) \
  X(srlv, 7, rd, b >> (a & 31u), b, a) \
  X(srav, 7, rd, static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31u)), b, a) \
  X(addu, 7, rd, a + b, a, b) \
  X(subu, 7, rd, a - b, a, b) \
  X(andr, 7, rd, a & b, a, b) \
  X(orr, 7, rd, a | b, a, b) \
  X(xorr, 7, rd, a ^ b, a, b) \
  X(nor, 7, rd, ~(a | b), a, b) \
  X(slt, 7, rd, static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1u : 0u, a, b) \
  X(sltu, 7, rd, a < b ? 1u : 0u, a, b) \
  X(addiu, 3, rt, a + f->imm, a, f->imm) \
  X(slti, 3, rt, static_cast<int32_t>(a) < static_cast<int32_t>(f->imm) ? 1u : 0u, a, f->imm) \
  X(sltiu, 3, rt, a < f->imm ? 1u : 0u, a, f->imm) \
  X(andi, 3, rt, a & f->imm, a, f->imm) \
  X(ori, 3, rt, a | f->imm, a, f->imm) \
  X(xori, 3, rt, a ^ f->imm, a, f->imm) \
  X(lui, 2, rt, f->imm, 0u, 0u)
// The bare flavour (blocks with no precision hook, quiet credits, no batch
// open): the credit in use is zero, so the wait spends none of it. stall_
// runs where the wait reaches the deadline, the clock still before the
// issue cycle. near_, a test of the ready cycle ready_ that asks less than
// the deadline's (false: none), says that the wait does not reach it.
// (With the unit's ready cycle and the register read from where the
// engine keeps them: FAST_MF_AT.)
#define FAST_MF_AT(ready_lv_, value_, near_, stall_)                                \
  do {                                                                              \
    uint64_t c_ = cyc + 1u;                                                         \
    const uint64_t ready_ = (ready_lv_);                                            \
    if (c_ < ready_) {                                                              \
      if (ready_ == c_ + 1u) (ready_lv_) = c_;                                      \
      else if ((near_) || ready_ + blk->max_cycles < dl) c_ = ready_;               \
      else stall_;                                                                  \
    }                                                                               \
    cyc = c_;                                                                       \
    FR(rd) = (value_);                                                              \
    cpu->gpr[0] = 0;                                                                \
  } while (0)
// Loads from main RAM: the value, then the timing of a RAM load. The quiet
// flavour finishes a settled window in place (see f_load_timing). Off main
// RAM, bail_ (nothing of the load done).
#define FAST_LOAD_VALUE(T, stat, bail_)                                  \
  const uint32_t a_ = FR(rs) + f->imm;                                   \
  if (!FAST_RAM_ADDR(a_, sizeof(T) - 1u)) bail_;                         \
  T v_;                                                                  \
  std::memcpy(&v_, g_psx_ram + (a_ & g_psx_ram_mask), sizeof(T));        \
  const uint32_t lv_ = std::is_signed_v<T> ? static_cast<uint32_t>(static_cast<int32_t>(v_)) \
                                           : static_cast<uint32_t>(v_);                    \
  psx_hr_runtime_fast_loads[stat]++
// The load's value v_ from the address a_ into rt, the window settled.
#define FAST_LOAD_SETTLED(a_, v_)                                        \
  do {                                                                   \
    FAST_SETTLED_WINDOW();                                               \
    FR(rt) = (v_);                                                       \
    FAST_PGXP(load, (a_), (v_));                                         \
    cpu->gpr[0] = 0;                                                     \
  } while (0)
// A settled window (settle_load_windows), run from quiet credits: the
// load's issue cycle and wait, less the steps its window spends from the
// credit, and the state the window ends in; the window runs quiet.
#define FAST_SETTLED_WINDOW()                                            \
  do {                                                                   \
    cpu->load_credit_reg = f->rt;                                        \
    cpu->load_last_reg = PSX_LOAD_REG_NONE;                              \
    cpu->load_pending_reg = PSX_LOAD_REG_NONE;                           \
    cpu->load_pending_latency = tav_core::kRamLoadWait;                  \
    cpu->load_credit[PSX_LOAD_REG_NONE] = tav_core::kRamLoadWait;        \
    cyc += f->rd;                                                        \
  } while (0)
// The loads: name, value type, counter of psx_hr_runtime_fast_loads.
#define TAV_FAST_LOADS(X) X(lw, uint32_t, 2) X(lh, int16_t, 1) X(lhu, uint16_t, 1) X(lb, int8_t, 0) X(lbu, uint8_t, 0)
// FAST_STORE_DIRECT (the quiet engine's too): the direct store of the value
// v_ of width W to the aligned address a_, then direct_; where it is not
// one, nothing of it is done. sgen_ and mgen_ are store_gen and mirror_gen.
#define FAST_STORE_DIRECT(W, a_, v_, sgen_, mgen_, direct_)                                      \
  if ((a_) < 0xC0000000u && ((a_) & 0x1F800000u) == 0) {                                         \
    const uint32_t o_ = (a_) & g_psx_ram_mask;                                                   \
    if ((W != 4 || (o_ > 15u && o_ != kWatchedRamWord)) && tav_core::aligned_store_leaves_books(o_)) { \
      const uint64_t g_ = s_fast_gen;                                                            \
      if (__builtin_expect((sgen_) != g_, 0)) {                                                  \
        (sgen_) = (psx_native_gates(cpu) & PSX_NATIVE_GATE_STORES_CHECKED) != 0 && (mgen_) != g_ \
                      ? g_                                                                       \
                      : 0;                                                                       \
      }                                                                                          \
      if ((sgen_) == g_) {                                                                       \
        g_debug_last_store_pc = blk->pc + 4u * f->rd;                                            \
        if (g_debug_write_check_armed) psx_write_check_ram(o_, (v_), W);                         \
        if (W == 4) std::memcpy(g_psx_ram + o_, &(v_), 4);                                       \
        else if (W == 2) std::memcpy(g_psx_ram + o_, &(v_), 2);                                  \
        else g_psx_ram[o_] = static_cast<uint8_t>(v_);                                           \
        g_psx_memory_width_stats[24u + (W == 1 ? 0u : W == 2 ? 1u : 2u)]++;                      \
        g_guest_store_count++;                                                                   \
        FAST_PGXP(store, (a_), (v_));                                                            \
        g_interp_direct_stores++;                                                                \
        direct_;                                                                                 \
      }                                                                                          \
    }                                                                                            \
  }
// The value a store of width W writes.
#define FAST_STORE_VALUE(W) (W == 4 ? FR(rt) : FR(rt) & ((1u << (8u * W)) - 1u))
// A JAL: a call with the link in ra.
#define FAST_JAL()                     \
  btaken = 2;                          \
  btarget = f->imm;                    \
  cpu->gpr[PSX_R_RA] = FAST_AFTER()
// kt_: a branch's outcome (1 taken), by cond and what the sites make of
// it.
#define FAST_OUTCOME(kt_, cond, sites) \
  {                                        \
    int btaken = (cond);                   \
    kt_ = (sites) != 0 ? 1u : 0u;          \
  }
// The skips' conditions (BEQ to BGEZ) and what the sites make of them.
#define TAV_SKIP_CONDS(X)                                                   \
  X(beq, FR(rs) == FR(rt), btaken)                                          \
  X(bne, FR(rs) != FR(rt), btaken)                                          \
  X(blez, static_cast<int32_t>(FR(rs)) <= 0, FAST_NCLIP(FR(rs)))            \
  X(bgtz, static_cast<int32_t>(FR(rs)) > 0, FAST_NCLIP(FR(rs)))             \
  X(bltz, static_cast<int32_t>(FR(rs)) < 0, FAST_NCLIP(FR(rs)))             \
  X(bgez, static_cast<int32_t>(FR(rs)) >= 0, FAST_NCLIP(FR(rs)))
