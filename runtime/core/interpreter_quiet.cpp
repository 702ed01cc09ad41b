// The quiet engine: quiet_run, which runs the blocks run_decoded
// (interpreter_run.cpp) hands it, and quiet_choose, which gives a block
// its handlers.
//
// Blocks whose every instruction is a quiet form (the bare ALU, shift and
// immediate handlers, the multiply unit's, the loads from main RAM and the
// direct stores, the skips and their words, the branches and jumps, the
// block ends that link) run here, in a function of their own: small enough
// that the clock, the instruction count and the op pointer stay in
// registers across the links from block to block. Each handler moves
// exactly what its bare handler in run_decoded moves. Where one would do
// anything else (a link its bounds or tests decline, a call not settled, a
// wait reaching the deadline, a misaligned jump, a load off main RAM or one
// that opens a batch, a store the books or the bus must see, a block with
// another form), it stops before the instruction with nothing of it
// done and hands it back to run_decoded, whose own handler runs it. A form
// with nothing to do before such a test (a skip's condition, a link's
// lookup of the kept blocks) is simply asked again there; a bound asked
// more tightly here than there only hands back sooner.
//
// Everything runs on the emulation thread.
#include <cstring>

#include "interpreter_fast.h"
#include "interpreter_internal.h"
#include "interpreter_quiet_pairs.h"
#include "core/latency.h"
#include "core/memory.h"

namespace {

using namespace tav_interp;

// The skip f's condition, as run_decoded's skip handlers order them (its
// word decoded again, as when its handlers are chosen again).
__attribute__((noinline)) uint32_t skip_condition(const DecodedPage* page, Block* blk, const FastInsn* f) {
  const uint32_t k = static_cast<uint32_t>(f - blk->insns());
  Decoded d{};
  decode_into(*page, d, blk->words()[k], blk->pc + 4u * k);
  return static_cast<uint32_t>(d.op - kOpBeq);
}

// The block at the skip f's target for the outcome kt is one its link
// takes (fk_link): the block of that PC, good in generation gen, holding
// the rest of blk.
__attribute__((noinline)) bool skip_linkable(const DecodedPage* page, const Block* blk, const FastInsn* f,
                                             uint64_t gen, uint32_t kt) {
  const uint32_t qt = f->imm + 4u * kt;
  const Block* const qn = page->blocks[(qt >> 2) & (kPageWords - 1u)];
  return qn->pc == qt && qn->chain_gen == gen && qn->n + kt + f->rd + 2u == blk->n;
}

// The links ask exactly what CF_BOUNDS's limit on the driver's count stands
// for, where run_decoded asks it of the instruction count (which grows by
// one more than the count at every transfer) and keeps the countdown at 2
// or more through the count (below the count and the countdown summed):
// each of those falls due well before what it stands for, and a loop of
// short blocks would come back time after time before each poll. Here the
// count stays below n_lim and the countdown sp_left is 2 or more at
// each transfer (no more than the safe point's period: the chained
// transfer that set cf_gen found it so, and only links count it down).
// The driver's count after a transfer that leaves the instruction count at
// qi with the countdown at sp before it (its own step taken).
inline uint64_t quiet_count(const QuietRun* r, uint32_t sp, uint64_t qi) { return r->cf_k + qi + sp - 1u; }
// The clock after which the transfers counted down from sp may no longer
// link: each charges its branch and delay slot, two cycles at least,
// before its link asks.
inline uint64_t quiet_sp_bound(uint64_t c, uint32_t sp) { return sp > 2u ? c + 2u * (sp - 2u) : 0u; }

// A settled load window (settle_load_windows) ends this many cycles after
// its load starts, in both engines: the load charges kLoadMaxCycles less
// the steps the window's words spend from the credit, and those words (the
// one after the load, then one a step) charge a cycle each.
constexpr uint64_t kWindowCycles = kLoadMaxCycles + 1u;
// The charge one at a time takes the sample due at dl in the window of a
// load starting at c: the load's issue cycle, its wait (the wait's batch
// is committed where it reaches the deadline) or the next word's issue
// (which commits the batch).
inline uint64_t window_sample_at(uint64_t c, uint64_t dl) {
  return c + 1u >= dl ? c + 1u : c + kLoadMaxCycles >= dl ? c + kLoadMaxCycles : c + kWindowCycles;
}

}  // namespace

// The engine's state from r and the CPU record: the deadline, the block
// and instruction in flight, the clock, the instruction count, and the
// multiply unit's results and the cycle they are ready, kept in registers
// for the run (nothing it calls reads them) and handed back at its end.
#define Q_TAKE_OVER()                                    \
  CPUState* const cpu = r->cpu;                          \
  const uint64_t cf_gen = r->cf_gen;                     \
  const uint64_t dl = r->dl;                             \
  Block* blk = r->blk;                                   \
  const FastInsn* f = r->f;                              \
  uint64_t cyc = r->cyc, insns = r->insns;               \
  uint64_t mready = cpu->muldiv_ready_cycle;             \
  uint32_t mhi = cpu->hi, mlo = cpu->lo
// The engine's state in registers back into r and the CPU record.
#define Q_HAND_OVER()                   \
  do {                                  \
    cpu->muldiv_ready_cycle = mready;   \
    cpu->hi = mhi;                      \
    cpu->lo = mlo;                      \
    r->fresh_sp -= skips;               \
    g_interp_skips += skips;            \
    r->blk = blk;                       \
    r->f = f;                           \
    r->cyc = cyc;                       \
    r->insns = insns;                   \
    r->btarget = btarget;               \
    r->btaken = btaken;                 \
  } while (0)

namespace tav_interp {

const void* quiet_step(QuietRun* r, uint64_t n_lim);

// Every handler keeps its own dispatch (jumps merged into one predict the
// next handler worse). The engine starts on a cache line of its own, so
// that where its handlers fall on the lines does not move with the code
// before it. With r null: the tables, for quiet_choose.
__attribute__((optimize("no-crossjumping", "no-gcse"), aligned(64))) const void* quiet_run(QuietRun* r) {
#define TAV_QA(name) &&qn_##name
#define TAV_QE(name) &&qe_##name
#define TAV_QQ(name) &&qq_##name
#define TAV_QX(name) &&qx_##name
#define TAV_QP(name) &&qp_##name
  static const void* const kBare[] = {
      nullptr,
      TAV_QA(sll), TAV_QA(srl), TAV_QA(sra), TAV_QA(sllv), TAV_QA(srlv), TAV_QA(srav), TAV_QA(addu), TAV_QA(subu),
      TAV_QA(andr), TAV_QA(orr), TAV_QA(xorr), TAV_QA(nor), TAV_QA(slt), TAV_QA(sltu),
      &&qn_mfhi, &&qn_mflo, nullptr, nullptr, &&qn_mult, &&qn_multu, &&qn_div, &&qn_divu,
      TAV_QA(addiu), TAV_QA(slti), TAV_QA(sltiu), TAV_QA(andi), TAV_QA(ori), TAV_QA(xori), TAV_QA(lui),
      &&qn_lb, &&qn_lbu, &&qn_lh, &&qn_lhu, &&qn_lw, &&qn_sb, &&qn_sh, &&qn_sw,
      TAV_QQ(beq), TAV_QQ(bne), TAV_QQ(blez), TAV_QQ(bgtz), TAV_QQ(bltz), TAV_QQ(bgez), nullptr, nullptr,
      TAV_QQ(j), TAV_QQ(jr), TAV_QQ(jal), nullptr, &&qn_issue_only,
      &&q_end, nullptr, &&q_call, &&q_jal, nullptr};
  static_assert(sizeof kBare / sizeof kBare[0] == kFastOpCount);
  static const void* const kSlot[] = {
      nullptr,
      TAV_QE(sll), TAV_QE(srl), TAV_QE(sra), TAV_QE(sllv), TAV_QE(srlv), TAV_QE(srav), TAV_QE(addu), TAV_QE(subu),
      TAV_QE(andr), TAV_QE(orr), TAV_QE(xorr), TAV_QE(nor), TAV_QE(slt), TAV_QE(sltu),
      &&qe_mfhi, &&qe_mflo, nullptr, nullptr, &&qe_mult, &&qe_multu, &&qe_div, &&qe_divu,
      TAV_QE(addiu), TAV_QE(slti), TAV_QE(sltiu), TAV_QE(andi), TAV_QE(ori), TAV_QE(xori), TAV_QE(lui),
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      TAV_QX(beq), TAV_QX(bne), TAV_QX(blez), TAV_QX(bgtz), TAV_QX(bltz), TAV_QX(bgez), nullptr, nullptr,
      TAV_QX(j), TAV_QX(jr), TAV_QX(jal), nullptr, &&qe_issue_only,
      nullptr, nullptr, nullptr, nullptr, nullptr};
  static_assert(sizeof kSlot / sizeof kSlot[0] == kFastOpCount);
  static const void* const kSkip[] = {&&qk_beq, &&qk_bne, &&qk_blez, &&qk_bgtz, &&qk_bltz, &&qk_bgez};
  static const void* const kPred[] = {
      nullptr,
      TAV_QP(sll), TAV_QP(srl), TAV_QP(sra), TAV_QP(sllv), TAV_QP(srlv), TAV_QP(srav), TAV_QP(addu), TAV_QP(subu),
      TAV_QP(andr), TAV_QP(orr), TAV_QP(xorr), TAV_QP(nor), TAV_QP(slt), TAV_QP(sltu),
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      TAV_QP(addiu), TAV_QP(slti), TAV_QP(sltiu), TAV_QP(andi), TAV_QP(ori), TAV_QP(xori), TAV_QP(lui)};
  static_assert(sizeof kPred / sizeof kPred[0] == kOpLui + 1);
  // Two ALU instructions in a row, by their places (quiet_alu_index).
#define QUIET_PAIR_CELL QUIET_PAIR_ADDRESS
  static const void* const kPair[] = {TAV_FAST_ALU_LIST(QUIET_PAIR_ROW)};
  static_assert(sizeof kPair / sizeof kPair[0] == kQuietAluOps * kQuietAluOps);
#undef QUIET_PAIR_CELL
  static const QuietTables kTables = {kBare, kSlot, kSkip, kPred, sizeof kPred / sizeof kPred[0], kPair, &&out};
#undef TAV_QA
#undef TAV_QE
#undef TAV_QQ
#undef TAV_QX
#undef TAV_QP
  if (r == nullptr) return &kTables;  // for quiet_choose

  // In registers: the op pointer, the block, the clock, the instruction
  // count, the links' bound and countdown (sp_left, below). What a skip
  // writes beside them (the driver's count, the line's start) goes
  // straight to r; nothing here reads it.
  Q_TAKE_OVER();
  // The links' bounds (Q_BOUND) as one bound on the clock. The cycle
  // bound with the next block's charges folded in: a quiet block charges at
  // most a load's cycles a word (and a skip's target holds the rest of a
  // quiet block, so it charges no more than that block). The count's:
  // every word run here charges a cycle at least, so the count grows no
  // faster than the clock, but for the words of this block before f, which
  // the count takes in at its end. The countdown's: see quiet_sp_bound. A
  // link declined sooner than the exact bounds would only goes back.
  const uint64_t n_lim = chain_count_limit(r->cf_k + r->cf_pump + r->cf_sp, r->guard, r->stop_on_page);
  constexpr uint64_t kQuietMaxCycles = kLoadMaxCycles * (kBlockMax + 2u);
  const uint64_t cyc_dl = r->cf_dl > kQuietMaxCycles ? r->cf_dl - kQuietMaxCycles : 0u;
  const uint64_t n_in = quiet_count(r, r->cf_sp, insns) + static_cast<uint64_t>(f - blk->insns());
  const uint64_t cyc_in = n_in < n_lim ? cyc + (n_lim - n_in) : 0u;
  const uint64_t cyc_sp = quiet_sp_bound(cyc, r->cf_sp + 1u);
  uint64_t cyc_lim = cyc_dl < cyc_in ? cyc_dl : cyc_in;
  if (cyc_sp < cyc_lim) cyc_lim = cyc_sp;
  uint32_t btarget = r->btarget;
  int btaken = r->btaken;
  // Blocks run here are bare: no precision hook (FAST_PGXP).
  constexpr bool fhooks = false;
  // The skip's outcome (the quiet engine may be handed a skipped word).
  uint32_t kt_ = s_skip_taken;
  // The skip whose two targets were found linkable in this run.
  const FastInsn* skip_ok = nullptr;
  // The skips taken (the block's bits stay fresh across each: r->fresh_sp
  // counts them down with the countdown, at the end).
  uint32_t skips = 0;
  // run_decoded's handler of the instruction handed back.
  const void* xh = nullptr;
  // The countdown (the record's cf_sp), and the instruction count after
  // the last skip taken: the record holds cf_pump and pc0 as of that
  // count, and a link only adds to it (a block's length), so a count past
  // it says a link came later. So the links write no memory: the record is
  // on the stack, and a store to it that the next block's loads meet in
  // their low 12 address bits makes them wait for it, at stack positions
  // that change from run to run.
  uint32_t sp_left = r->cf_sp;
  uint64_t skip_insns = insns;
// The hand-over with what the links kept here: a link since the last skip
// taken (or the entry) moved the count on.
#define Q_RUN_HAND_OVER()       \
  do {                          \
    if (insns != skip_insns) {  \
      r->cf_pump = insns;       \
      r->pc0 = blk->pc;         \
    }                           \
    r->cf_sp = sp_left;         \
    Q_HAND_OVER();              \
  } while (0)
  if (f == blk->insns()) goto *static_cast<const void*>(static_cast<const char*>(&&out) + blk->quiet_first);
  goto *f->h;

#define QN()     \
  do {           \
    ++f;         \
    goto *f->h;  \
  } while (0)
// The slot before a branch end: its end's link.
#define QE()      \
  do {            \
    ++f;          \
    goto q_end;   \
  } while (0)
// A link to qn_ whose words charge from the clock plus extra_ on: past the
// folded bound, the quick link's own bounds, and the folded bound again
// from the block it links to.
#define Q_BOUND(extra_, miss_, step_)                                                             \
  do {                                                                                            \
    if (__builtin_expect(cyc + (extra_) >= cyc_lim, 0)) {                                         \
      const uint64_t nq_ = quiet_count(r, sp_left, qi_);                                          \
      if (nq_ >= n_lim || sp_left < 2u) miss_;                                                    \
      if (cyc + (extra_) + qn_->max_cycles >= r->cf_dl) {                                         \
        if (r->cf_dl != r->dl || g_psx_sample_short.due != r->dl) miss_;                          \
        step_;                                                                                    \
      }                                                                                           \
      const uint64_t in_ = cyc + (extra_) + (n_lim - nq_);                                        \
      const uint64_t sp_ = quiet_sp_bound(cyc + (extra_), sp_left);                               \
      cyc_lim = cyc_dl < in_ ? cyc_dl : in_;                                                      \
      if (sp_ < cyc_lim) cyc_lim = sp_;                                                           \
    }                                                                                             \
  } while (0)
// f goes back to run_decoded, to its handler there h_ (quiet_step's too).
#define Q_BACK(h_)  \
  do {              \
    xh = (h_);      \
    goto out;       \
  } while (0)
// A link to qn_, a quiet block, taken: the driver's state as the quick
// link leaves it, and qn_'s first instruction. (A link to any other block
// is left to run_decoded's.) It writes no memory: the count at the
// transfer (cf_pump) is insns and the line's start (pc0) is blk->pc until
// the next one, and the hand-over gives both back (Q_RUN_HAND_OVER).
#define Q_LINKED_TO(to_)           \
  do {                             \
    insns = qi_;                   \
    sp_left--;                     \
    blk = qn_;                     \
    f = qn_->insns();              \
    goto *(to_);                   \
  } while (0)
#define Q_LINKED() Q_LINKED_TO(static_cast<const void*>(static_cast<const char*>(&&out) + qn_->quiet_first))
// The same where the charges of the block linked to reach the deadline,
// the profile's sample: it runs word by word (q_step).
#define Q_LINKED_STEP() Q_LINKED_TO(&&q_step)

#define QUIET_ALU(name, roles, dst, expr, ha, hb) \
  qn_##name : {                                   \
    FAST_ALU_BARE(dst, expr);                     \
    QN();                                         \
  }                                               \
  qe_##name : {                                   \
    FAST_ALU_BARE(dst, expr);                     \
    QE();                                         \
  }                                               \
  qp_##name : {                                   \
    FAST_PRED(dst, expr, kt_);                    \
    QN();                                         \
  }
TAV_FAST_ALU_LIST(QUIET_ALU)
#undef QUIET_ALU
// Two bare ALU words in a row, with one dispatch.
#define QUIET_PAIR_CELL QUIET_PAIR_HANDLER
TAV_FAST_ALU_LIST(QUIET_PAIR_ROW)
#undef QUIET_PAIR_CELL
qn_issue_only:
  cyc++;
  QN();
qe_issue_only:
  cyc++;
  QE();
// A wait that ends before the folded deadline cyc_dl leaves room for
// the block's charges before the deadline (cf_dl is dl or before it). One
// that may reach the profile's sample, the deadline, runs word by word
// from here (q_step); one that may reach the devices' goes back.
#define Q_MF_STALL(h_)                                             \
  do {                                                             \
    if (g_psx_sample_short.due == r->dl) goto q_step;              \
    Q_BACK(h_);                                                    \
  } while (0)
qn_mfhi:
  FAST_MF_AT(mready, mhi, ready_ < cyc_dl, Q_MF_STALL(r->bare[f->op]));
  QN();
qn_mflo:
  FAST_MF_AT(mready, mlo, ready_ < cyc_dl, Q_MF_STALL(r->bare[f->op]));
  QN();
qe_mfhi:
  FAST_MF_AT(mready, mhi, ready_ < cyc_dl, Q_MF_STALL(r->slot[f->op]));
  QE();
qe_mflo:
  FAST_MF_AT(mready, mlo, ready_ < cyc_dl, Q_MF_STALL(r->slot[f->op]));
  QE();
#undef Q_MF_STALL
#define QUIET_MULDIV(funct_) \
  cyc++;                     \
  mready = cyc + muldiv_into((funct_), FR(rs), FR(rt), mhi, mlo)
qn_mult: QUIET_MULDIV(0x18); QN();
qn_multu: QUIET_MULDIV(0x19); QN();
qn_div: QUIET_MULDIV(0x1A); QN();
qn_divu: QUIET_MULDIV(0x1B); QN();
qe_mult: QUIET_MULDIV(0x18); QE();
qe_multu: QUIET_MULDIV(0x19); QE();
qe_div: QUIET_MULDIV(0x1A); QE();
qe_divu: QUIET_MULDIV(0x1B); QE();

// A load from main RAM with its window settled, or with no load timing
// (its issue cycle alone); a load that opens a batch (a window not
// settled) or off main RAM goes back, uncounted.
#define QUIET_LOAD(name, T, stat)                                \
  qn_##name : {                                                  \
    if (__builtin_expect(f->rd != 0, 1) && s_load_timing > 0) {  \
      FAST_LOAD_VALUE(T, stat, Q_BACK(r->bare[f->op]));          \
      FAST_LOAD_SETTLED(a_, lv_);                                \
      QN();                                                      \
    }                                                            \
    if (s_load_timing > 0) Q_BACK(r->bare[f->op]);               \
    FAST_LOAD_VALUE(T, stat, Q_BACK(r->bare[f->op]));            \
    cyc++;                                                       \
    FR(rt) = lv_;                                                \
    cpu->gpr[0] = 0;                                             \
    QN();                                                        \
  }
TAV_FAST_LOADS(QUIET_LOAD)
#undef QUIET_LOAD
// A direct store (FAST_STORE_DIRECT); any other goes back.
#define QUIET_STORE(name, W)                                                       \
  qn_##name : {                                                                    \
    const uint32_t a_ = FR(rs) + f->imm;                                           \
    if (a_ & (W - 1u)) Q_BACK(r->bare[f->op]);                                     \
    const uint32_t v_ = FAST_STORE_VALUE(W);                                       \
    FAST_STORE_DIRECT(W, a_, v_, r->store_gen, r->mirror_gen, {                    \
      cyc++;                                                                       \
      QN();                                                                        \
    });                                                                            \
    Q_BACK(r->bare[f->op]);                                                        \
  }
QUIET_STORE(sb, 1u)
QUIET_STORE(sh, 2u)
QUIET_STORE(sw, 4u)
#undef QUIET_STORE

// A branch: its decision for the block's end (qq_), or, with a slot that
// only issues, linked from its own handler (qx_; see FAST_QUICK_BRANCH).
#define QUIET_BRANCH(name, cond, sites)                                               \
  qq_##name : {                                                                       \
    cyc++;                                                                            \
    FAST_DECIDE(cond, sites);                                                         \
    QN();                                                                             \
  }                                                                                   \
  qx_##name : {                                                                       \
    uint32_t bt_;                                                                     \
    FAST_OUTCOME(bt_, cond, sites)                                                    \
    const uint32_t qt_ = bt_ ? f->imm : f[2].imm;                                     \
    FAST_SIDE_FIND(bt_, r->page, qn_, Q_BACK(r->slot[f->op]));                        \
    const uint64_t qi_ = insns + f[2].rs;                                             \
    if (__builtin_expect(qn_->chain_gen != cf_gen || qn_->quiet == 0, 0)) Q_BACK(r->slot[f->op]); \
    Q_BOUND(2u, Q_BACK(r->slot[f->op]), {                                             \
      cyc += 2u;                                                                      \
      Q_LINKED_STEP();                                                                \
    });                                                                               \
    cyc += 2u;                                                                        \
    Q_LINKED();                                                                       \
  }
QUIET_BRANCH(beq, FR(rs) == FR(rt), btaken)
QUIET_BRANCH(bne, FR(rs) != FR(rt), btaken)
QUIET_BRANCH(blez, static_cast<int32_t>(FR(rs)) <= 0, FAST_NCLIP(FR(rs)))
QUIET_BRANCH(bgtz, static_cast<int32_t>(FR(rs)) > 0, FAST_NCLIP(FR(rs)))
QUIET_BRANCH(bltz, static_cast<int32_t>(FR(rs)) < 0, FAST_NCLIP(FR(rs)))
QUIET_BRANCH(bgez, static_cast<int32_t>(FR(rs)) >= 0, FAST_NCLIP(FR(rs)))
QUIET_BRANCH(j, 1, btaken)
#undef QUIET_BRANCH
qq_jal:
  cyc++;
  FAST_JAL();
  QN();
qx_jal:
  cyc += 2u;
  FAST_JAL();
  f += 2;
  goto *f->h;  // the call's own end
qq_jr:
  // A misaligned target raises the address error: run_decoded's handler.
  if (FR(rs) & 3u) Q_BACK(r->bare[f->op]);
  btarget = FR(rs);
  cyc++;
  btaken = 1;
  QN();
qx_jr:
  if (FR(rs) & 3u) Q_BACK(r->slot[f->op]);
  btarget = FR(rs);
  cyc += 2u;
  btaken = 1;
  f += 2;
  goto q_end;

// A block's end: the quick link (FAST_QUICK_LINK, quiet flavour).
#define QUIET_LINK(call_, jal_)                                                       \
  do {                                                                                \
    const uint32_t qt_ = btarget;                                                     \
    FAST_CARRY_FIND(r->page, qn_, Q_BACK(r->bare[f->op]));                            \
    const uint64_t qi_ = insns + f->rs;                                               \
    if (__builtin_expect(qn_->chain_gen != cf_gen || qn_->quiet == 0, 0)) Q_BACK(r->bare[f->op]); \
    Q_BOUND(0u, Q_BACK(r->bare[f->op]), {                                             \
      FAST_CALL_SETTLED(call_, jal_, Q_BACK(r->bare[f->op]));                         \
      Q_LINKED_STEP();                                                                \
    });                                                                               \
    FAST_CALL_SETTLED(call_, jal_, Q_BACK(r->bare[f->op]));                            \
    Q_LINKED();                                                                       \
  } while (0)
q_end:
  QUIET_LINK(false, false);
q_call:
  QUIET_LINK(true, false);
q_jal:
  QUIET_LINK(true, true);
#undef QUIET_LINK

// A skip (fk_link): taken as its link would be, or handed back whole.
// (Its outcome into kt_ at label_, then to_; quiet_step's too.)
#define QUIET_SKIP_AT(label_, cond, sites, to_) \
  label_ : {                                    \
    FAST_OUTCOME(kt_, cond, sites)              \
    goto to_;                                   \
  }
#define QUIET_SKIP(name, cond, sites) QUIET_SKIP_AT(qk_##name, cond, sites, q_skip)
TAV_SKIP_CONDS(QUIET_SKIP)
#undef QUIET_SKIP
q_skip:
  if (__builtin_expect(cyc + 2u >= cyc_lim || f != skip_ok, 0)) goto q_skip_ask;
// The skip's link taken, f to the skipped word, the countdown left_
// counted down.
#define Q_SKIP_TAKE(left_)                                             \
  do {                                                                 \
    const uint32_t sp_ = f->imm;                                       \
    cyc += 3u - kt_;                                                   \
    r->pc_words[(sp_ >> 7) & 31u] |= (kt_ ^ 1u) << ((sp_ >> 2) & 31u); \
    r->cf_pump = insns + f->rd + 2u;                                   \
    insns -= kt_;                                                      \
    (left_)--;                                                         \
    skips++;                                                           \
    r->pc0 = sp_ + 4u * kt_;                                           \
    f += 2;                                                            \
  } while (0)
q_skip_take:
  // The outcome goes to the skipped word's handler in kt_ (its slot only
  // issues, so nothing hands the two back in between).
  Q_SKIP_TAKE(sp_left);
  skip_insns = insns;
  goto *f->h;
q_skip_ask: {
  // Past the folded bound, the link's own bounds (fk_link); a skip not
  // asked yet in this run, the blocks at both of its targets: nothing here
  // builds or frees a block, so what holds for them holds for the rest of
  // the run.
  if (cyc + 2u >= cyc_lim) {
    const uint32_t qt_ = f->imm + 4u * kt_;
    const Block* const qn_ = r->page->blocks[(qt_ >> 2) & (kPageWords - 1u)];
    if (quiet_count(r, sp_left, insns + f->rd + 2u) >= n_lim || sp_left < 2u ||
        cyc + 2u + qn_->max_cycles >= r->cf_dl)
      goto q_skip_back;
  }
  if (f != skip_ok) {
    if (!skip_linkable(r->page, blk, f, cf_gen, kt_)) goto q_skip_back;
    if (skip_linkable(r->page, blk, f, cf_gen, kt_ ^ 1u)) skip_ok = f;
  }
  goto q_skip_take;
}
q_skip_back:
  Q_BACK(r->skip[skip_condition(r->page, blk, f)]);
#undef QN
#undef QE
#undef Q_BOUND
#undef Q_LINKED
#undef Q_LINKED_TO
#undef Q_LINKED_STEP

// Word by word (quiet_step), the block at f whose charges reach the
// deadline, the profile's sample; from the word after the sample (or the
// block's end) on the engine starts again, its bounds from the deadline
// moved on, unless that word went back.
q_step:
  Q_RUN_HAND_OVER();
  xh = quiet_step(r, n_lim);
  if (xh != nullptr) return xh;
  return quiet_run(r);

out:
  Q_RUN_HAND_OVER();
  return xh;
#undef Q_RUN_HAND_OVER
}

// The quiet engine's block at r->f word by word, where its charges reach
// the deadline (the profile's sample, as the links asked it): each word as
// its quiet handler runs it, its charges asked against the deadline first,
// up to the word whose charge takes the sample or the block's end. nullptr:
// the engine goes on at r->f; otherwise run_decoded's handler of the word
// handed back at r->f. n_lim: the engine's bound on the driver's count.
// Out of the engine's function, so that none of this weighs on its
// handlers' registers; never inlined nor cloned, as its tables name its
// own labels.
__attribute__((noinline, noclone)) const void* quiet_step(QuietRun* r, uint64_t n_lim) {
  // Word by word (q_step), by op; a form not run so goes to the
  // per-instruction engine (qs_bail).
#define TAV_QS(name) &&qs_##name
  static const void* const kStep[] = {
      &&qs_bail,
      TAV_QS(sll), TAV_QS(srl), TAV_QS(sra), TAV_QS(sllv), TAV_QS(srlv), TAV_QS(srav), TAV_QS(addu), TAV_QS(subu),
      TAV_QS(andr), TAV_QS(orr), TAV_QS(xorr), TAV_QS(nor), TAV_QS(slt), TAV_QS(sltu),
      &&qs_mfhi, &&qs_mflo, &&qs_bail, &&qs_bail, &&qs_mult, &&qs_multu, &&qs_div, &&qs_divu,
      TAV_QS(addiu), TAV_QS(slti), TAV_QS(sltiu), TAV_QS(andi), TAV_QS(ori), TAV_QS(xori), TAV_QS(lui),
      TAV_QS(lb), TAV_QS(lbu), TAV_QS(lh), TAV_QS(lhu), TAV_QS(lw), TAV_QS(sb), TAV_QS(sh), TAV_QS(sw),
      TAV_QS(beq), TAV_QS(bne), TAV_QS(blez), TAV_QS(bgtz), TAV_QS(bltz), TAV_QS(bgez), &&qs_bail, &&qs_bail,
      TAV_QS(j), &&qs_jr, &&qs_jal, &&qs_bail, &&qs_issue_only,
      &&qs_end, &&qs_bail, &&qs_end, &&qs_end, &&qs_skip};
  static_assert(sizeof kStep / sizeof kStep[0] == kFastOpCount);
  static const void* const kStepSkip[] = {&&qs_k_beq, &&qs_k_bne, &&qs_k_blez, &&qs_k_bgtz, &&qs_k_bltz, &&qs_k_bgez};
#define TAV_QSP(name) &&qsp_##name
  static const void* const kStepPred[] = {
      nullptr,
      TAV_QSP(sll), TAV_QSP(srl), TAV_QSP(sra), TAV_QSP(sllv), TAV_QSP(srlv), TAV_QSP(srav), TAV_QSP(addu),
      TAV_QSP(subu), TAV_QSP(andr), TAV_QSP(orr), TAV_QSP(xorr), TAV_QSP(nor), TAV_QSP(slt), TAV_QSP(sltu),
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      TAV_QSP(addiu), TAV_QSP(slti), TAV_QSP(sltiu), TAV_QSP(andi), TAV_QSP(ori), TAV_QSP(xori), TAV_QSP(lui)};
  static_assert(sizeof kStepPred / sizeof kStepPred[0] == kOpLui + 1);
#undef TAV_QS
#undef TAV_QSP
  Q_TAKE_OVER();
  uint32_t btarget = r->btarget;
  int btaken = r->btaken;
  [[maybe_unused]] constexpr bool fhooks = false;
  uint32_t kt_ = 0, skips = 0;
  const void* xh = nullptr;
  // FAST_MF_AT's: the waits here are asked against r->dl first.
  (void)dl;
  goto *kStep[f->op];
// Word by word: the sample where a charge of the word at f, ending at
// now_, reaches the deadline, taken before anything of the word runs
// (the deadline and the links' bounds move on); where it is not the
// runtime's short path, the word goes to the per-instruction engine,
// nothing of it done, as the whole block went before.
#define Q_STEP_AT(now_)                                                            \
  do {                                                                             \
    if ((now_) >= r->dl) {                                                         \
      r->step_taken = psx_interp_sample_own(cpu, (now_), r->dl);                   \
      if (r->step_taken == 0) Q_BACK(r->bail);                                     \
      g_interp_quiet_samples++;                                                    \
      r->dl = psx_next_service_cycle;                                              \
      r->cf_dl = chain_deadline(r->check, cyc, r->dl);                             \
      r->sampled = r->step_taken;                                                  \
    }                                                                              \
  } while (0)
// The word done: the next word by word until the sample, then as usual.
#define Q_STEP_NEXT()                          \
  do {                                         \
    ++f;                                       \
    if (r->step_taken == 0) goto *kStep[f->op]; \
    goto q_stepped;                            \
  } while (0)

// ---- Word by word ----
// The block's words as their handlers run them, each charge asked
// against the deadline first (Q_STEP_AT).
#define QUIET_STEP_ALU(name, roles, dst, expr, ha, hb) \
  qs_##name : {                                        \
    Q_STEP_AT(cyc + 1u);                               \
    FAST_ALU_BARE(dst, expr);                          \
    Q_STEP_NEXT();                                     \
  }                                                    \
  qsp_##name : {                                       \
    FAST_PRED(dst, expr, kt_);                         \
    Q_STEP_NEXT();                                     \
  }
TAV_FAST_ALU_LIST(QUIET_STEP_ALU)
#undef QUIET_STEP_ALU
qs_issue_only:
  Q_STEP_AT(cyc + 1u);
  cyc++;
  Q_STEP_NEXT();
// Word by word: the issue cycle, then the wait to the unit's result (one
// cycle of it taken in the issue's), each where it reaches the deadline;
// a wait that goes on past a sample at the issue cycle stays short of
// the devices and of the next sample.
#define QUIET_STEP_MF(value_)                                                                   \
  do {                                                                                          \
    const uint64_t c1_ = cyc + 1u;                                                              \
    const bool waits_ = c1_ < mready && mready != c1_ + 1u;                                     \
    if (c1_ < r->dl) {                                                                          \
      if (waits_) Q_STEP_AT(mready);                                                            \
    } else {                                                                                    \
      if (waits_ && (mready >= g_psx_sample_short.until || mready - r->dl >= psx_cycle_sample_period)) \
        Q_BACK(r->bail);                                                                        \
      Q_STEP_AT(c1_);                                                                           \
    }                                                                                           \
    FAST_MF_AT(mready, value_, true, (void)0);                                                  \
    Q_STEP_NEXT();                                                                              \
  } while (0)
qs_mfhi:
  QUIET_STEP_MF(mhi);
qs_mflo:
  QUIET_STEP_MF(mlo);
#undef QUIET_STEP_MF
#define QUIET_STEP_MULDIV(funct_) \
  Q_STEP_AT(cyc + 1u);            \
  QUIET_MULDIV(funct_);           \
  Q_STEP_NEXT()
qs_mult: QUIET_STEP_MULDIV(0x18);
qs_multu: QUIET_STEP_MULDIV(0x19);
qs_div: QUIET_STEP_MULDIV(0x1A);
qs_divu: QUIET_STEP_MULDIV(0x1B);
#undef QUIET_STEP_MULDIV
// Word by word, a load from main RAM whose window was settled when its
// block was built, as the quiet engine runs it. The window ends at the
// same cycle one instruction at a time (kWindowCycles on), with no charge
// of it later than that end. A sample in the window is taken where one at
// a time takes it (window_sample_at), before anything of the load, where
// the rest of the window stays short of the devices and of the next
// sample; any other goes to the per-instruction engine, as does a load
// with no settled window or off main RAM.
#define QUIET_STEP_LOAD(name, T, stat)                                   \
  qs_##name : {                                                          \
    if (f->rd == 0 || s_load_timing <= 0) Q_BACK(r->bail);               \
    if (cyc + kWindowCycles >= r->dl) {                                  \
      if (!FAST_RAM_ADDR(FR(rs) + f->imm, sizeof(T) - 1u) ||             \
          cyc + kWindowCycles >= g_psx_sample_short.until ||             \
          psx_cycle_sample_period <= kWindowCycles)                      \
        Q_BACK(r->bail);                                                 \
      Q_STEP_AT(window_sample_at(cyc, r->dl));                           \
    }                                                                    \
    FAST_LOAD_VALUE(T, stat, Q_BACK(r->bail));                           \
    FAST_LOAD_SETTLED(a_, lv_);                                          \
    Q_STEP_NEXT();                                                       \
  }
TAV_FAST_LOADS(QUIET_STEP_LOAD)
#undef QUIET_STEP_LOAD
// Word by word, a direct store (FAST_STORE_DIRECT) whose issue cycle is
// short of the deadline. One whose issue reaches it goes to the
// per-instruction engine (the sample is taken before anything of the
// word, and whether the store is direct is known only as it is done), as
// does any store not direct.
#define QUIET_STEP_STORE(name, W)                                              \
  qs_##name : {                                                                \
    const uint32_t a_ = FR(rs) + f->imm;                                       \
    if ((a_ & (W - 1u)) != 0 || cyc + 1u >= r->dl) Q_BACK(r->bail);            \
    const uint32_t v_ = FAST_STORE_VALUE(W);                                   \
    FAST_STORE_DIRECT(W, a_, v_, r->store_gen, r->mirror_gen, {                \
      cyc++;                                                                   \
      Q_STEP_NEXT();                                                           \
    });                                                                        \
    Q_BACK(r->bail);                                                           \
  }
QUIET_STEP_STORE(sb, 1u)
QUIET_STEP_STORE(sh, 2u)
QUIET_STEP_STORE(sw, 4u)
#undef QUIET_STEP_STORE
#define QUIET_STEP_BRANCH(name, cond, sites) \
  qs_##name : {                              \
    Q_STEP_AT(cyc + 1u);                     \
    cyc++;                                   \
    FAST_DECIDE(cond, sites);                \
    Q_STEP_NEXT();                           \
  }
TAV_SKIP_CONDS(QUIET_STEP_BRANCH)
QUIET_STEP_BRANCH(j, 1, btaken)
#undef QUIET_STEP_BRANCH
qs_jal:
  Q_STEP_AT(cyc + 1u);
  cyc++;
  FAST_JAL();
  Q_STEP_NEXT();
qs_jr:
  if (FR(rs) & 3u) Q_BACK(r->bail);
  Q_STEP_AT(cyc + 1u);
  btarget = FR(rs);
  cyc++;
  btaken = 1;
  Q_STEP_NEXT();
// The block's end, its charges short of the deadline: its link.
qs_end:
  goto resume;
qs_bail:
  Q_BACK(r->bail);
// A skip: its link as q_skip_ask asks it but for the deadline (with no
// full check's cycle before it, where a transfer does not link). A branch
// or slot whose charge reaches the deadline goes to the per-instruction
// engine; the skipped word's (not taken) takes the sample before the link
// moves anything, which the sample does not read.
qs_skip: {
  // Its condition by its quiet handler (quiet_choose gave it by condition).
  const void* const* const qk_ = static_cast<const QuietTables*>(quiet_run(nullptr))->skip;
  uint32_t c_ = 0;
  while (c_ < kOpBgez - kOpBeq && f->h != qk_[c_]) ++c_;
  goto *kStepSkip[c_];
}
#define QUIET_STEP_SKIP(name, cond, sites) QUIET_SKIP_AT(qs_k_##name, cond, sites, qs_skip_take)
TAV_SKIP_CONDS(QUIET_STEP_SKIP)
#undef QUIET_STEP_SKIP
qs_skip_take:
  if (cyc + 2u >= r->dl || r->cf_dl != r->dl || quiet_count(r, r->cf_sp, insns + f->rd + 2u) >= n_lim || r->cf_sp < 2u)
    Q_BACK(r->bail);
  if (!skip_linkable(r->page, blk, f, cf_gen, kt_)) Q_BACK(r->bail);
  if (kt_ == 0u) Q_STEP_AT(cyc + 3u);
  Q_SKIP_TAKE(r->cf_sp);
  goto *kStepPred[f->op];
// After the word whose charge took the sample: as usual from the next
// word on; where it ran more than the sample, the whole state goes back
// to run_decoded first (at the block's end, its handler there).
q_stepped:
  if (r->step_taken != kSampleLimitKept) {
    if (f->op >= kOpEndBranch && f->op <= kOpEndJal) Q_BACK(r->bare[f->op]);
    Q_BACK(r->bail);
  }
  r->step_taken = 0;
  goto resume;
#undef Q_BACK
#undef Q_STEP_AT
#undef Q_STEP_NEXT
resume:
out:
  Q_HAND_OVER();
  return xh;
}
#undef Q_SKIP_TAKE
#undef QUIET_SKIP_AT
#undef QUIET_MULDIV
#undef Q_TAKE_OVER
#undef Q_HAND_OVER

// A block built bare takes the quiet engine's handlers in place of
// run_decoded's (those of the tables it was built from) when every
// instruction and its end has one; its first instruction's becomes enter,
// run_decoded's way in.
void quiet_choose(Block* b, const void* const* bare, const void* const* slot, const void* const* skip,
                  const void* const* pred, uint32_t npred, const void* enter) {
  const QuietTables* const t = static_cast<const QuietTables*>(quiet_run(nullptr));
  FastInsn* const fi = b->insns();
  const void* qh[kBlockMax + 2];
  for (uint32_t k = 0; k <= b->n; ++k) {
    const void* const h = fi[k].h;
    const uint8_t op = fi[k].op;
    const void* qk = nullptr;
    if (h == bare[op]) {
      qk = t->bare[op];
    } else if (slot[op] != nullptr && h == slot[op]) {
      qk = t->slot[op];
    } else if (op < npred && pred[op] != nullptr && h == pred[op]) {
      qk = t->pred[op];
    } else if (op == kOpSkip) {
      for (uint32_t c = 0; c <= kOpBgez - kOpBeq; ++c)
        if (h == skip[c]) qk = t->skip[c];
    }
    // A load whose window is not settled opens a batch: it would go back
    // on every pass.
    if (qk == nullptr || (op >= kOpLb && op <= kOpLw && fi[k].rd == 0 && s_load_timing > 0)) return;
    qh[k] = qk;
  }
  // A bare ALU word followed by another takes their pair's handler (the
  // second keeps its own, for a way in there).
  for (uint32_t k = 0; k + 1u < b->n; ++k) {
    const uint32_t ia = quiet_alu_index(fi[k].op), ib = quiet_alu_index(fi[k + 1u].op);
    if (ia < kQuietAluOps && ib < kQuietAluOps && qh[k] == t->bare[fi[k].op] && qh[k + 1u] == t->bare[fi[k + 1u].op])
      qh[k] = t->pair[ia * kQuietAluOps + ib];
  }
  b->quiet_first = static_cast<int32_t>(static_cast<const char*>(qh[0]) - static_cast<const char*>(t->base));
  fi[0].h = enter;
  for (uint32_t k = 1; k <= b->n; ++k) fi[k].h = qh[k];
  b->quiet = 1;
}

}  // namespace tav_interp

