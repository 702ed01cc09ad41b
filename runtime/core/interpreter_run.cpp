// The interpreter's decoded engine at run time: run_decoded, which runs
// straight lines and branches of the RAM region from decoded pages with
// its computed-goto handlers, and fast blocks with theirs, and the checks
// they ask on the way (the entry still the word in RAM, nothing rare due,
// quiet credits, the gates and generation of the fast blocks, the settled
// calls). interpreter_decode.cpp builds the entries and blocks;
// interpreter.cpp holds the one-instruction path this engine matches and
// falls back to; blocks of quiet forms only run in the quiet engine
// (interpreter_quiet.cpp), and interpreter_fast.h holds what the two
// engines' handlers share.
//
// Everything runs on the emulation thread.
#include <cstring>

#include "core_internal.h"
#include "interpreter_internal.h"
#include "interpreter_fast.h"
#include "base/mips_decode.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "core/enhancements.h"
#include "core/icache.h"
#include "core/interpreter.h"
#include "psx_irq.h"
#include "core/latency.h"
#include "core/memory.h"
#include "psx_mods.h"
#include "core/overlay_hooks.h"

namespace {

using namespace tav_interp;

// The period of the safe point's maintenance poll (its quiet checks count
// down from it).
constexpr uint32_t kSafePointPeriod = 16384u;

// The entry of the word at pc (a RAM-region PC), decoded again when the
// word in RAM is not the one it was decoded from.
__attribute__((always_inline)) inline const Decoded* decoded_at(DecodedPage* page, uint32_t pc,
                                                             uint32_t word_mask) {
  Decoded& e = page->e[(pc >> 2) & (kPageWords - 1u)];
  uint32_t w;
  std::memcpy(&w, g_psx_ram + (pc & word_mask), 4);
  if (__builtin_expect(e.word != w, 0)) decode_into(*page, e, w, pc);
  return &e;
}

// Nothing rare is due for the words of pc's page: the withheld load, mod
// hooks, the draw-distance clamp and load/store replay are all idle, and
// no immediate site is live on the page.
__attribute__((always_inline)) inline bool nothing_rare_on(uint32_t pc) {
  return (s_ld.armed | static_cast<uint32_t>(g_psx_mod_instruction_hooks) | immediate_due(pc) |
          static_cast<uint32_t>(g_psx_draw_distance_clamp_live) | static_cast<uint32_t>(g_ls_replay_active)) == 0;
}

// The clock takes a single cycle as a plain add (while below the fast limit).
__attribute__((always_inline)) inline bool plain_clock() {
  return g_psx_gcs_recip_q16 == 0x10000u &&
         (static_cast<uint32_t>(g_event_step_conservative) | static_cast<uint32_t>(psx_in_device_service)) == 0;
}

// An issue step would only charge its cycle: every load credit is zero, no
// timed load is pending, the credit in use names a register, and what the
// step writes for "no load" (the last retired register and the credit of
// "none") is there already.
__attribute__((always_inline)) inline bool credits_quiet(const CPUState* cpu) {
  if (cpu->load_pending_reg != PSX_LOAD_REG_NONE || cpu->load_credit_reg >= PSX_LOAD_REG_NONE ||
      cpu->load_last_reg != PSX_LOAD_REG_NONE ||
      cpu->load_credit[PSX_LOAD_REG_NONE] != static_cast<uint8_t>(cpu->load_pending_latency & 0xFFu))
    return false;
  uint64_t w[4];
  std::memcpy(w, cpu->load_credit, sizeof w);
  return (w[0] | w[1] | w[2] | w[3]) == 0;
}

// The delay slot of the branch at pc can run here: on the same page, and
// neither refused, nor left to exec_impl, nor a control transfer.
__attribute__((always_inline)) inline bool slot_ok(DecodedPage* page, uint32_t pc, uint32_t word_mask) {
  if ((pc & 0xFFFu) == 0xFFCu) return false;
  const Decoded* s = decoded_at(page, pc + 4u, word_mask);
  return s->op != kOpSlow && s->op < kOpBeq;
}

__attribute__((always_inline)) inline bool runnable(DecodedPage* page, const Decoded* e, uint32_t pc,
                                                    uint32_t word_mask) {
  return e->op != kOpSlow && (e->op < kOpBeq || slot_ok(page, pc, word_mask));
}

// What the widescreen sites make of a BLTZ, BGEZ, BLTZAL or BGEZAL decision
// (v is rs as tested, before any link).
inline int regimm_sites(uint32_t pc, uint32_t word, uint32_t v, int taken, bool link) {
  (void)link;  // the engine's branch hook tells the linking forms apart
  taken = ws_branch(pc, word, v, taken);
  return enh_ws_nclip_branch(pc, word, static_cast<int32_t>(v), taken);
}

// The widescreen value of an R-type result (SLT, SLTU: the compare hook;
// SUB, SUBU, AND: the value hook) and of an immediate one (SLTI, SLTIU:
// compare; ADDI, ADDIU, ORI, LUI: value).
inline uint32_t ws_r_type(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t r) {
  const uint32_t f = mips::funct_of(word);
  if (f == fn::SLT || f == fn::SLTU) return psx_ws_hook_compare(pc, word, a, b, r);
  if (f == fn::SUB || f == fn::SUBU || f == fn::AND) return psx_ws_hook_value(pc, word, a, b, r);
  return r;
}
inline uint32_t ws_i_type(uint32_t pc, uint32_t word, uint32_t a, uint32_t imm, uint32_t r) {
  const uint32_t op = op_of(word);
  if (op == opc::SLTI || op == opc::SLTIU) return psx_ws_hook_compare(pc, word, a, imm, r);
  if (op == opc::ADDI || op == opc::ADDIU || op == opc::ORI || op == opc::LUI)
    return psx_ws_hook_value(pc, word, a, imm, r);
  return r;
}

// The issue step's credit bookkeeping after its charge: the registers the
// instruction names lose their credits (r0's is kept), then the pending load
// becomes the credited one.
__attribute__((always_inline)) inline void issue_credits(CPUState* cpu, uint32_t roles, uint32_t rs, uint32_t rt,
                                                         uint32_t rd) {
  const uint8_t keep0 = cpu->load_credit[0];
  if ((roles & kRoleRs) != 0) cpu->load_credit[rs] = 0;
  if ((roles & kRoleRt) != 0) cpu->load_credit[rt] = 0;
  if ((roles & kRoleRd) != 0) cpu->load_credit[rd] = 0;
  if ((roles & kRoleRa) != 0) cpu->load_credit[31] = 0;
  cpu->load_credit[0] = keep0;
  const uint8_t t = tav_core::clamp_load_reg(cpu->load_pending_reg);
  cpu->load_credit[t] = static_cast<uint8_t>(cpu->load_pending_latency & 0xFFu);
  cpu->load_last_reg = t;
  cpu->load_pending_reg = PSX_LOAD_REG_NONE;
  cpu->load_credit_reg = static_cast<uint8_t>((t & 31u) | cpu->load_credit_reg);
}


void settle_call(uint32_t site, uint32_t target) {
  if (s_settled_gen != s_fast_gen) {
    s_settled_gen = s_fast_gen;
    for (uint32_t i = 0; i < 4; ++i) s_settled_site[i] = s_settled_target[i] = 1u;  // no call site is odd
  }
  const uint32_t i = s_settled_next++ & 3u;
  s_settled_site[i] = site;
  s_settled_target[i] = target;
}

// The block's words are still those in RAM.
inline bool block_words_current(Block* b, uint32_t word_mask) {
  return std::memcmp(b->words(), g_psx_ram + (b->pc & word_mask), 4u * b->n) == 0;
}

// The block at pc goes from its page if its words are no longer those in
// RAM, so that the next entry builds the block of the words there now.
// Out of line: the engine's way to it is cold, and stays small.
__attribute__((noinline, cold)) void drop_if_rewritten(DecodedPage* page, Block* b, uint32_t pc,
                                                       uint32_t word_mask) {
  if (block_words_current(b, word_mask)) return;
  block_free(b);
  page->blocks[(pc >> 2) & (kPageWords - 1u)] = &s_no_block;
}

// Every word of the block hits in the code cache (model on).
// A block never crosses a page, and a page's words take the cache's 1024
// tag slots in order: one compare of the block's slots with its tags.
inline bool block_lines_cached(Block* b) {
  return std::memcmp(&g_psx_icache_tv[(b->pc >> 2) & 0x3FFu], b->tags(), 4u * b->n) == 0;
}


// Fast blocks may run: the clock takes plain adds and the batching rule
// (no scale, replay, local accumulator or deferral), loads read main RAM
// directly, no widescreen site is live and the code cache model is
// decided. Blocks ask the widescreen NCLIP query of their branches and call
// the precision hooks where the one-at-a-time handlers call them; a feature
// that hooks instructions otherwise adds its gate here, which sends its
// stretches through the one-at-a-time handlers that ask.
// The gates are asked again after every call out of the engine.
inline bool fast_gates() {
  return g_psx_cycle_fast_limit == 0 && g_psx_cyc_local_acc == nullptr && g_psx_cyc_bb_defer == 0 &&
         (static_cast<uint32_t>(g_ls_replay_active) | static_cast<uint32_t>(g_ls_mode) |
          static_cast<uint32_t>(g_ds_recording) | static_cast<uint32_t>(g_ram_read_watch_active) |
          static_cast<uint32_t>(g_dma_exec_depth)) == 0 &&
         g_psx_ram != nullptr && tav_core::poll_proof_cycles() == 0 &&
         g_psx_ws_sites_live == 0 && g_psx_icache_active >= 0;
}
// Whether the driver polls the debug server at a transfer that leaves its
// count at n: at every multiple of 4096, while the poll can act (polls).
inline bool driver_polls_at(uint64_t n, bool polls) { return polls && (n & 0xFFFu) == 0; }
}  // namespace

// Runs decoded instructions from s.pc; false when the first one cannot take
// this path (nothing ran). Otherwise s names the last instruction run and
// its result as exec_one_fetched would give them, and s.before counts the
// instructions completed before it, each already counted in
// g_dirty_ram_insns_run; the driver finishes the last one as its own.
//
// Inside a stretch the guest clock, its next device deadline and the
// instruction count live in locals; they are written back before every call
// that can look at them (a device, the bus, the multiply unit, a hook) and
// read again after it, together with everything else a call can change.
// It starts on a cache line of its own, as the quiet engine does, so that
// where its handlers fall on the lines does not move with the code before
// it.
__attribute__((aligned(64))) int tav_core::run_decoded(CPUState* cpu, DecodedStretch& s, uint32_t stop, uint64_t budget, bool stop_at_rows,
                          const DecodedDriver* driver) {
  static uint32_t s_bits_sink[33];
  // Per straight line (set up again after every transfer the driver lets
  // the engine follow).
  uint32_t pc0 = s.pc;
  int nothing_ran = kDecodedNone;
  DecodedPage* page;
  uint32_t word_mask;
  const Decoded* e;
  uint32_t* page_word = s_bits_sink;
  uint32_t* pc_words = s_bits_sink;
  uint32_t page_bit = 0;
  // Step 4's execution bits of this line not yet written: nothing outside
  // the engine reads them before its next call out, where they go in (so a
  // store that clears the page's bits clears them too, as it would have).
  uint32_t pending_word = 0, pending_bits = 0;
  uint32_t line_end;
  // The clock: below stop_at a single cycle is a plain add.
  uint64_t cyc = 0, stop_at = 0;
  int32_t icache = 0;
  uint64_t insns = 0;  // completed and not yet in g_dirty_ram_insns_run
  bool called = false;
  // The issue step is the cycle alone (credits_quiet). Asked where a line
  // starts, where the credits were written long ago: asked right after an
  // issue step wrote them, the wide read would wait for the byte stores. A
  // load ends it for the rest of the line.
  bool quiet;
  // Fast blocks (see Block): the block and instruction in flight, the open
  // batch of charges as g_psx_cyc_batch and its limit hold it, the device
  // deadline, whether blocks may run at all, whether the credits are quiet
  // with no batch open, the credit handlers left before the next quiet test,
  // the block's execution bits as they were before it set them, and the
  // word of the last instruction for the driver.
  Block* blk = nullptr;
  const FastInsn* f = nullptr;
  uint32_t lbatch = 0, lblimit = 0;
  uint64_t dl = 0;
  // fast_ok holds the gates as asked since the last call out; fast_known
  // says whether they were asked (at the first block entry after it).
  bool fast_ok = false, fast_known = false, fquiet = false, fhooks = false;
  uint32_t cf_left = 0;
  uint32_t bits_old0 = 0, bits_old1 = 0, page_old = 0;
  // The block in flight set its bits at its entry (bits_old* hold what was
  // there before) while it is fresh_blk and the safe point's countdown is
  // still fresh_sp; otherwise it entered already stamped, its bits all set.
  // Every entry but the quick link sets or clears fresh_blk, and the quick
  // link counts the countdown down, so that it writes nothing for this.
  Block* fresh_blk = nullptr;
  uint32_t fresh_sp = 0;
#define BITS_FRESH() (fresh_blk == blk && fresh_sp == cf_sp)
  uint32_t prev_word = 0;
  // The outcome of the skip in flight (1 taken), from its handler to its
  // link.
  uint32_t fk_kt = 0;
  Decoded fe_tmp{};
  uint32_t flv = 0, fla = 0, flat = 0, fmf = 0, fsa = 0, fsv = 0, fsw = 0, fpc = 0;
  bool fslot = false;
  s_fast_gen++;
  (void)load_timing_on();
  tav_core::DecodedChain* const chain = driver != nullptr ? driver->chain : nullptr;
  uint64_t chain_gen = 0, chain_check_cycle = 0;
  // The driver's poll of the debug server at a multiple of 4096 of its
  // count can act; otherwise a transfer there is as plain as any other
  // (the quick link's bound on the count still stops there, so that the
  // linked transfer asks the host's request word).
  bool chain_polls = true;
  uint32_t chain_ok[4] = {0, 0, 0, 0}, chain_ok_next = 0;
  // The linked transfer (fb_end): in generation cf_gen every test of a
  // chained transfer that only a call out of the engine can change passed
  // (the gates, the safe point's quiet state, the withheld load, the text
  // timing rule), so a transfer from a block to a block whose target passed
  // its own tests in this generation (Block::chain_gen) asks only what
  // changes per transfer. Its effects on the driver's state are kept here
  // and written out before anything else can read them (CF_FLUSH): the
  // driver's count CF_N(), its next PC (pc0, the line's start), the local
  // instruction count at the last transfer cf_pump and the safe point's
  // countdown cf_sp; cf_sp_out is the countdown as last written out, so
  // that cf_sp_out - cf_sp transfers are not yet written.
  // The driver counts a transfer with its delay slot as one instruction, so
  // from one transfer to the next its count grows by one less than the
  // instructions of the line between them (what cf_pump grows by) while
  // the countdown falls by one: cf_k + cf_pump + cf_sp is the driver's
  // count, with cf_k set wherever the count is taken from the driver or
  // finished in full.
  // cf_gen is kNoGen while the tests are to be asked again; otherwise it is
  // s_fast_gen (every change of the generation here comes with TAV_SYNC_IN,
  // which sets it back), so a target block's chain_gen equal to cf_gen says
  // both that the tests hold and that the target passed its own.
  constexpr uint64_t kNoGen = ~0ull;
  uint64_t cf_gen = kNoGen, cf_k = 0;
  uint32_t cf_sp = 0, cf_sp_out = 0;
  uint64_t cf_pump = 0;
#define CF_N() (cf_k + cf_pump + cf_sp)
  // The run's stop address lies on the page the linked transfers stay on.
  bool cf_stop_on_page = false;
  // The quick link (fb_end) folds four per-transfer tests into two bounds
  // fixed while cf_gen holds: the driver's count stays below a limit (the
  // next multiple of 4096, where the driver polls, and far enough from the
  // guard that the line is the rest of the page; 0 while the stop address
  // is on the page; and since every transfer adds at least one to the
  // count, below the count and the countdown summed, so that the countdown
  // is at least 2 at each transfer it counts), and the clock with the next
  // block's charges below cf_dl (the deadline, or the cycle of the last
  // full check while that lies ahead: a transfer at that very cycle is not
  // linked). The count's limit is asked of the instruction count: the
  // count grows by less than the instructions (by one a transfer), so
  // while the instructions since the bounds were set stay within the
  // count's room then, so does the count (cf_ilim). Declining early costs
  // a linked transfer below, which sets the bounds again.
  uint64_t cf_ilim = 0, cf_dl = 0;
  // Direct stores (FAST_STORE): the generation in which the bus's gate let
  // them through (0 when it did not), and the last generation in which a
  // block ran from past the end of RAM.
  uint64_t store_gen = 0, mirror_gen = 0;
  bool chain_quiet = false;

line_start: {
  if ((pc0 & 3u) != 0 || pc0 > 0xBFFFFFFFu || (pc0 & 0x1F800000u) != 0 || budget == 0 || !nothing_rare_on(pc0) ||
      !s_decoded_on)
    return nothing_ran;
  const uint32_t phys0 = pc0 & 0x1FFFFFFFu;
  // Compiled text that still matches its compiled code is timed as that
  // code (exec_impl, step 6): the general path takes every word of the text
  // window while that rule is live, so a line stops short of the window.
  uint32_t text_end = 0xFFFFFFFFu;
  if (g_psx_text_as_compiled_live) {
    const uint32_t off = phys0 & g_psx_ram_mask, lo = g_psx_text_write_lo, hi = g_psx_text_write_hi;
    if (off >= lo && off < hi) return nothing_ran;
    if (off < lo) text_end = pc0 + ((lo - off + 3u) & ~3u);
  }
  DecodedPage*& slot = s_decoded[phys0 >> 12];
  if (slot == nullptr) slot = new_decoded_page(phys0);
  page = slot;
  word_mask = g_psx_ram_mask & ~3u;
  e = decoded_at(page, pc0, word_mask);
  if (!runnable(page, e, pc0, word_mask)) return nothing_ran;
  // The execution bitmaps of this page. Past the end of RAM (a mirror of
  // 2 MB) they are not kept: the bits go to a sink.
  const bool bits = phys0 < g_psx_ram_size;
  page_word = bits ? &g_dirty_ram_exec_page_bitmap[phys0 >> 17] : &s_bits_sink[32];
  pc_words = bits ? &g_dirty_ram_exec_pc_bitmap[(phys0 >> 7) & ~31u] : s_bits_sink;
  page_bit = 1u << ((phys0 >> 12) & 31u);
  // The straight line ends at the page's end, where the budget runs out or
  // at the stop address, whichever comes first.
  const uint64_t budget_end = static_cast<uint64_t>(pc0) + 4u * budget;
  const uint32_t page_end = (pc0 | 0xFFFu) + 1u;
  line_end = budget_end < page_end ? static_cast<uint32_t>(budget_end) : page_end;
  if (stop > pc0 && stop < line_end && ((stop - pc0) & 3u) == 0) line_end = stop;
  if (text_end > pc0 && text_end < line_end) line_end = text_end;
  quiet = credits_quiet(cpu);
}

  static const void* const kLabels[kOpCount] = {
      &&op_slow,
      &&op_sll, &&op_srl, &&op_sra, &&op_sllv, &&op_srlv, &&op_srav,
      &&op_addu, &&op_subu, &&op_and, &&op_or, &&op_xor, &&op_nor, &&op_slt, &&op_sltu,
      &&op_mfhi, &&op_mflo, &&op_mthi, &&op_mtlo, &&op_mult, &&op_multu, &&op_div, &&op_divu,
      &&op_addiu, &&op_slti, &&op_sltiu, &&op_andi, &&op_ori, &&op_xori, &&op_lui,
      &&op_lb, &&op_lbu, &&op_lh, &&op_lhu, &&op_lw, &&op_sb, &&op_sh, &&op_sw,
      &&op_beq, &&op_bne, &&op_blez, &&op_bgtz, &&op_bltz, &&op_bgez, &&op_bltzal, &&op_bgezal,
      &&op_j, &&op_jr, &&op_jal, &&op_jalr,
  };
  // The two flavours of fast handlers (fq_ quiet, fc_ credit), by decoded op.
#define TAV_FAST_OPS(F)                                                                              \
  F(sll), F(srl), F(sra), F(sllv), F(srlv), F(srav), F(addu), F(subu), F(andr), F(orr), F(xorr), F(nor), \
      F(slt), F(sltu), F(mfhi), F(mflo), F(mthi), F(mtlo), F(mult), F(multu), F(div), F(divu), F(addiu),  \
      F(slti), F(sltiu), F(andi), F(ori), F(xori), F(lui), F(lb), F(lbu), F(lh), F(lhu), F(lw), F(sb),     \
      F(sh), F(sw), F(beq), F(bne), F(blez), F(bgtz), F(bltz), F(bgez), F(bltzal), F(bgezal), F(j),        \
      F(jr), F(jal), F(jalr), F(issue_only)
#define TAV_FQ(name) &&fq_##name
#define TAV_FC(name) &&fc_##name
  static const void* const kFastQuiet[] = {&&op_slow, TAV_FAST_OPS(TAV_FQ), &&fb_end, &&fs_end, &&fb_call,
                                           &&fb_jal, &&fk_bail};
  static const void* const kFastCredit[] = {&&op_slow, TAV_FAST_OPS(TAV_FC), &&fb_end_c, &&fs_end, &&fb_call_c,
                                            &&fb_jal_c, &&fk_credit};
  static_assert(sizeof kFastQuiet / sizeof kFastQuiet[0] == kFastOpCount);
  static_assert(sizeof kFastCredit / sizeof kFastCredit[0] == kFastOpCount);
  // The quiet handlers of blocks chosen while no precision hook is
  // installed: the ALU instructions (the most of any block) without the
  // hooks' test, the rest as in kFastQuiet.
#define TAV_FN(name) &&fn_##name
  static const void* const kFastBare[] = {
      &&op_slow,
      TAV_FN(sll), TAV_FN(srl), TAV_FN(sra), TAV_FN(sllv), TAV_FN(srlv), TAV_FN(srav), TAV_FN(addu), TAV_FN(subu),
      TAV_FN(andr), TAV_FN(orr), TAV_FN(xorr), TAV_FN(nor), TAV_FN(slt), TAV_FN(sltu),
      TAV_FN(mfhi), TAV_FN(mflo), TAV_FQ(mthi), TAV_FQ(mtlo), TAV_FN(mult), TAV_FN(multu), TAV_FN(div), TAV_FN(divu),
      TAV_FN(addiu), TAV_FN(slti), TAV_FN(sltiu), TAV_FN(andi), TAV_FN(ori), TAV_FN(xori), TAV_FN(lui),
      TAV_FQ(lb), TAV_FQ(lbu), TAV_FQ(lh), TAV_FQ(lhu), TAV_FQ(lw), TAV_FQ(sb), TAV_FQ(sh), TAV_FQ(sw),
      TAV_FQ(beq), TAV_FQ(bne), TAV_FQ(blez), TAV_FQ(bgtz), TAV_FQ(bltz), TAV_FQ(bgez), TAV_FQ(bltzal),
      TAV_FQ(bgezal), TAV_FQ(j), TAV_FQ(jr), TAV_FQ(jal), TAV_FQ(jalr), TAV_FN(issue_only),
      &&fb_end, &&fs_end, &&fb_call, &&fb_jal, &&fk_bail};
  static_assert(sizeof kFastBare / sizeof kFastBare[0] == kFastOpCount);
  // The bare handlers of a delay slot before a block's branch end: the ALU
  // and multiply-unit instructions finish the slot and go to the end's quiet
  // link directly (one indirect jump less a block); a block whose handlers
  // are chosen again (FAST_OK) takes the plain ones. At a branch's or a
  // JAL's op, its handler when its slot is an instruction that only issues
  // (a NOP): it charges the slot's cycle too and goes to the block's end, so
  // the slot dispatches nothing.
#define TAV_FE(name) &&fe_##name
#define TAV_FX(name) &&fx_##name
  static const void* const kFastBareSlot[] = {
      nullptr,
      TAV_FE(sll), TAV_FE(srl), TAV_FE(sra), TAV_FE(sllv), TAV_FE(srlv), TAV_FE(srav), TAV_FE(addu), TAV_FE(subu),
      TAV_FE(andr), TAV_FE(orr), TAV_FE(xorr), TAV_FE(nor), TAV_FE(slt), TAV_FE(sltu),
      TAV_FE(mfhi), TAV_FE(mflo), nullptr, nullptr, TAV_FE(mult), TAV_FE(multu), TAV_FE(div), TAV_FE(divu),
      TAV_FE(addiu), TAV_FE(slti), TAV_FE(sltiu), TAV_FE(andi), TAV_FE(ori), TAV_FE(xori), TAV_FE(lui),
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      TAV_FX(beq), TAV_FX(bne), TAV_FX(blez), TAV_FX(bgtz), TAV_FX(bltz), TAV_FX(bgez), nullptr, nullptr,
      TAV_FX(j), TAV_FX(jr), TAV_FX(jal), nullptr, TAV_FE(issue_only),
      nullptr, nullptr, nullptr, nullptr, nullptr};
  static_assert(sizeof kFastBareSlot / sizeof kFastBareSlot[0] == kFastOpCount);
  // A skip's handlers by its condition (BEQ to BGEZ), and those of the word
  // it jumps over by op (the ALU operations with a register result; see
  // build_block).
  static const void* const kFastSkip[] = {&&fk_beq, &&fk_bne, &&fk_blez, &&fk_bgtz, &&fk_bltz, &&fk_bgez};
  static_assert(sizeof kFastSkip / sizeof kFastSkip[0] == kOpBgez - kOpBeq + 1);
#define TAV_FP(name) &&fp_##name
  static const void* const kFastPred[] = {
      nullptr,
      TAV_FP(sll), TAV_FP(srl), TAV_FP(sra), TAV_FP(sllv), TAV_FP(srlv), TAV_FP(srav), TAV_FP(addu), TAV_FP(subu),
      TAV_FP(andr), TAV_FP(orr), TAV_FP(xorr), TAV_FP(nor), TAV_FP(slt), TAV_FP(sltu),
      nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
      TAV_FP(addiu), TAV_FP(slti), TAV_FP(sltiu), TAV_FP(andi), TAV_FP(ori), TAV_FP(xori), TAV_FP(lui)};
#undef TAV_FP
#undef TAV_FX
#undef TAV_FE
#undef TAV_FN
#undef TAV_FQ
#undef TAV_FC
#undef TAV_FAST_OPS

  // The instruction in flight: its PC, and for a delay slot the branch's.
  uint32_t ipc;
  bool in_slot;
  int saved_ds = 0;
  bool issued = false;
  const Decoded* be = nullptr;
  uint32_t bpc = 0, btarget = 0;
  int btaken = 0;
  uint32_t next = 0;
  int result;

// The new line of a chained transfer to t: its end (the page's, the
// budget's or the stop address) and its first instruction.
#define TAV_CHAINED_LINE(t)                                                            \
  do {                                                                                 \
    const uint64_t budget_end_ = static_cast<uint64_t>(t) + 4u * budget;               \
    const uint32_t page_end_ = ((t) | 0xFFFu) + 1u;                                    \
    line_end = budget_end_ < page_end_ ? static_cast<uint32_t>(budget_end_) : page_end_; \
    if (stop > (t) && stop < line_end && ((stop - (t)) & 3u) == 0) line_end = stop;    \
    ipc = (t);                                                                         \
    in_slot = false;                                                                   \
    result = 0;                                                                        \
  } while (0)
// The linked transfers' effects on the driver's state, written out.
#define CF_FLUSH()                                                   \
  do {                                                               \
    if (cf_sp != cf_sp_out) {                                        \
      *chain->n = CF_N();                                            \
      *chain->d = pc0;                                               \
      *chain->pump_mark = g_dirty_ram_insns_run + cf_pump;           \
      g_psx_sp_fast_left -= cf_sp_out - cf_sp;                       \
      g_interp_chained_transfers += cf_sp_out - cf_sp;               \
      cf_sp_out = cf_sp;                                             \
    }                                                                \
  } while (0)
// The quick link's bounds from the driver's count, the guard, the stop
// address, the deadline and the cycle of the last full check (cyc holds no
// batch), set at a transfer (insns is cf_pump).
#define CF_BOUNDS()                                                                          \
  do {                                                                                       \
    const uint64_t n_ = CF_N();                                                              \
    const uint64_t cl_ = chain_count_limit(n_, chain->guard, cf_stop_on_page), sl_ = n_ + cf_sp; \
    const uint64_t lim_ = cl_ < sl_ ? cl_ : sl_;                                             \
    cf_ilim = cf_pump + (lim_ > n_ ? lim_ - n_ : 0u) + 1u;                                   \
    cf_dl = chain_deadline(chain_check_cycle, cyc, dl);                                      \
  } while (0)
// The locals back into the globals, before a call that can read them.
#define TAV_SYNC_OUT()                                  \
  do {                                                  \
    CF_FLUSH();                                         \
    psx_cycle_count = cyc;                              \
    g_psx_cyc_batch = lbatch;                           \
    g_psx_cyc_batch_limit = lblimit;                    \
    g_dirty_ram_insns_run += insns;                     \
    insns = 0;                                          \
    if (pending_bits != 0) {                            \
      pc_words[pending_word] |= pending_bits;           \
      *page_word |= page_bit;                           \
      pending_bits = 0;                                 \
    }                                                   \
  } while (0)
// And out of them again after it.
// The clock's plain-add limit for the batch lbatch and the deadline dl.
#define TAV_STOP_AT()                                                                              \
  do {                                                                                             \
    if (plain_clock()) {                                                                           \
      const uint64_t fl_ = g_psx_cycle_fast_limit + 1u;                                            \
      stop_at = lbatch != 0 ? fl_ : (dl > fl_ ? dl : fl_);                                         \
    } else {                                                                                       \
      stop_at = 0;                                                                                 \
    }                                                                                              \
  } while (0)
#define TAV_SYNC_IN()                                                                              \
  do {                                                                                             \
    cyc = psx_cycle_count;                                                                         \
    lbatch = g_psx_cyc_batch;                                                                      \
    lblimit = g_psx_cyc_batch_limit;                                                               \
    dl = psx_next_service_cycle;                                                                   \
    TAV_STOP_AT();                                                                                 \
    icache = g_psx_icache_active;                                                                  \
    word_mask = g_psx_ram_mask & ~3u;                                                              \
    fast_known = false;                                                                            \
    cf_gen = kNoGen;                                                                               \
  } while (0)
// A call that can reach a device; `called` makes the instruction ask the
// rare flags again before it goes on.
#define TAV_CALL(stmt) \
  do {                 \
    TAV_SYNC_OUT();    \
    stmt;              \
    TAV_SYNC_IN();     \
    s_fast_gen++;      \
    called = true;     \
  } while (0)
// A call that only charges cycles (a charge, the multiply unit's wait): it
// reaches the devices only through a service, so while the clock's epoch
// stays (no service did more than step the devices in one piece and take
// the cycle profile's sample) nothing a block, a transfer or the rare flags
// depend on changed, and the generation stays.
#define TAV_CALL_CLOCK(stmt)                      \
  do {                                            \
    const uint64_t epoch_ = g_psx_clock_epoch;    \
    TAV_SYNC_OUT();                               \
    stmt;                                         \
    TAV_SYNC_IN();                                \
    if (g_psx_clock_epoch != epoch_) {            \
      s_fast_gen++;                               \
      called = true;                              \
    }                                             \
  } while (0)
// Something rare became due: the general path finishes the instruction.
#define TAV_RARE_CHECK()                               \
  do {                                                 \
    if (called) {                                      \
      called = false;                                  \
      if (!nothing_rare_on(pc0)) goto general_rest;    \
    }                                                  \
  } while (0)
// Steps 4 and 6 for the instruction e at ipc.
#define TAV_FETCH_STEPS()                                                     \
  do {                                                                        \
    issued = false;                                                           \
    {                                                                         \
      const uint32_t w_ = (ipc >> 7) & 31u;                                   \
      if (w_ != pending_word) {                                               \
        if (pending_bits != 0) {                                              \
          pc_words[pending_word] |= pending_bits;                             \
          *page_word |= page_bit;                                             \
          pending_bits = 0;                                                   \
        }                                                                     \
        pending_word = w_;                                                    \
      }                                                                       \
      pending_bits |= 1u << ((ipc >> 2) & 31u);                               \
    }                                                                         \
    if (icache > 0) {                                                         \
      if (g_psx_icache_tv[(ipc >> 2) & 0x3FFu] != ipc)                        \
        TAV_CALL(psx_icache_fetch_miss(cpu, ipc));                            \
    } else if (icache < 0) {                                                  \
      TAV_CALL(psx_icache_fetch(cpu, ipc));                                   \
    }                                                                         \
    TAV_RARE_CHECK();                                                         \
  } while (0)
// The single cycle of the issue step.
#define TAV_CHARGE()                                 \
  do {                                               \
    if (__builtin_expect(cyc + 1u < stop_at, 1)) {   \
      cyc++;                                         \
    } else {                                         \
      TAV_CALL_CLOCK(charge_one_cycle());            \
    }                                                \
  } while (0)
// Step 7 with the register roles of the handler.
#define TAV_ISSUE(roles)                                                            \
  do {                                                                              \
    issued = true;                                                                  \
    if (__builtin_expect(quiet, 1)) {                                               \
      TAV_CHARGE();                                                                 \
    } else {                                                                        \
      const uint8_t r_ = tav_core::clamp_load_reg(cpu->load_credit_reg);           \
      if (cpu->load_credit[r_] != 0) cpu->load_credit[r_]--;                        \
      else TAV_CHARGE();                                                            \
      issue_credits(cpu, (roles), e->rs, e->rt, e->rd);                             \
    }                                                                               \
    TAV_RARE_CHECK();                                                               \
  } while (0)
#define TAV_R(x) cpu->gpr[e->x]
#define TAV_WS __builtin_expect(g_psx_widescreen_hooks != nullptr, 0)
// The precision hooks keep only their shadow of the registers and memory:
// they reach no device, charge no cycle and change no guest state, so they
// are called without handing the clock out and back and the instruction
// stays on its fast path.
#define TAV_PGXP(kind, ...)                                                     \
  do {                                                                          \
    if (__builtin_expect(g_psx_precision_hooks != nullptr, 0))                  \
      psx_pgxp_##kind(__VA_ARGS__);                                             \
  } while (0)
// A register result of an R-type ALU instruction; the precision hook takes
// hook_a and hook_b (a shift's rt word and amount, the rs word for the
// variable shifts; rs and rt for the rest).
#define TAV_ALU_HOOKED(roles, expr, hook_a, hook_b)                        \
  do {                                                                     \
    TAV_FETCH_STEPS();                                                     \
    TAV_ISSUE(roles);                                                      \
    const uint32_t a = TAV_R(rs), b = TAV_R(rt);                           \
    (void)a;                                                               \
    uint32_t r = (expr);                                                   \
    if (PSX_WS_HIT(ipc)) TAV_CALL(r = ws_r_type(ipc, e->word, a, b, r));   \
    cpu->gpr[e->rd] = r;                                                   \
    TAV_PGXP(alu, cpu, e->word, r, hook_a, hook_b);                        \
    goto straight;                                                         \
  } while (0)
#define TAV_ALU_R(roles, expr) TAV_ALU_HOOKED(roles, expr, a, b)
#define TAV_SHIFT(roles, expr, amount) TAV_ALU_HOOKED(roles, expr, b, (amount))
#define TAV_ALU_I(expr)                          \
  do {                                           \
    TAV_FETCH_STEPS();                           \
    TAV_ISSUE(3);                                \
    const uint32_t a = TAV_R(rs);                \
    uint32_t r = (expr);                         \
    if (PSX_WS_HIT(ipc)) TAV_CALL(r = ws_i_type(ipc, e->word, a, e->imm, r)); \
    cpu->gpr[e->rt] = r;                         \
    TAV_PGXP(alu, cpu, e->word, r, a, e->imm);   \
    goto straight;                               \
  } while (0)
// A conditional branch: the condition before the delay slot, then what
// the widescreen hooks make of it when `ask` says they may change it.
#define TAV_BRANCH(roles, cond, ask, sites)            \
  do {                                                 \
    TAV_FETCH_STEPS();                                 \
    TAV_ISSUE(roles);                                  \
    btaken = (cond);                                   \
    if (ask) TAV_CALL(btaken = (sites));               \
    btarget = ipc + 4u + e->imm;                       \
    goto branch_slot;                                  \
  } while (0)


// ---- Fast-block handlers ----
// A change of the precision hooks' flag makes every block ask again (its
// stamp check chooses its handlers for the flag).
#define FAST_OK()                                                                                  \
  (fast_known ? fast_ok                                                                            \
              : (fast_known = true,                                                                \
                 (fhooks != (g_psx_precision_hooks != nullptr)                                     \
                      ? (fhooks = g_psx_precision_hooks != nullptr, s_fast_gen++, 0)               \
                      : 0),                                                                        \
                 fast_ok = stop_at != 0 && s_blocks_on && fast_gates()))
#define FQ_NEXT()   \
  do {              \
    ++f;            \
    goto *f->h;     \
  } while (0)
#define FC_NEXT()                       \
  do {                                  \
    ++f;                                \
    if (--cf_left == 0) goto fc_check;  \
    goto *kFastCredit[f->op];           \
  } while (0)
#define F_NEXT()            \
  do {                      \
    if (fquiet) FQ_NEXT();  \
    FC_NEXT();              \
  } while (0)
// The full issue step on the credits, charging into an open batch.
#define FC_ISSUE(roles)                                                              \
  do {                                                                               \
    const uint8_t r_ = tav_core::clamp_load_reg(cpu->load_credit_reg);              \
    if (cpu->load_credit[r_] != 0) {                                                 \
      cpu->load_credit[r_]--;                                                        \
    } else if (lbatch != 0) {                                                        \
      cyc += lbatch + 1u;                                                            \
      lbatch = 0;                                                                    \
      lblimit = 0;                                                                   \
    } else {                                                                         \
      cyc++;                                                                         \
    }                                                                                \
    issue_credits(cpu, (roles), f->rs, f->rt, f->rd);                                \
  } while (0)
// An ALU result r of the operands a (rs) and b (rt) into register dst; the
// precision hook takes ha and hb.
#define FAST_ALU_BODY(dst, expr, ha, hb)        \
  const uint32_t a = FR(rs), b = FR(rt);        \
  (void)a;                                      \
  (void)b;                                      \
  const uint32_t r = (expr);                    \
  FR(dst) = r;                                  \
  FAST_PGXP(alu, r, (ha), (hb))
#define FAST_ALU(name, roles, dst, expr, ha, hb) \
  fn_##name : {                                  \
    FAST_ALU_BARE(dst, expr);                    \
    FQ_NEXT();                                   \
  }                                              \
  fe_##name : {                                  \
    FAST_ALU_BARE(dst, expr);                    \
    ++f;                                         \
    goto fb_end;                                 \
  }                                              \
  fq_##name : {                                  \
    cyc++;                                       \
    FAST_ALU_BODY(dst, expr, ha, hb);            \
    FQ_NEXT();                                   \
  }                                              \
  fc_##name : {                                  \
    FC_ISSUE(roles);                             \
    FAST_ALU_BODY(dst, expr, ha, hb);            \
    FC_NEXT();                                   \
  }
#define FAST_BRANCH(name, roles, cond, sites)          \
  fq_##name : {                                        \
    cyc++;                                             \
    FAST_DECIDE(cond, sites);                          \
    FQ_NEXT();                                         \
  }                                                    \
  fc_##name : {                                        \
    FC_ISSUE(roles);                                   \
    FAST_DECIDE(cond, sites);                          \
    FC_NEXT();                                         \
  }                                                    \
  fx_##name : {                                        \
    cyc += 2u;                                         \
    int bt_;                                           \
    {                                                  \
      /* the decision in a register: sites read it */  \
      int btaken = (cond);                             \
      bt_ = (sites);                                   \
    }                                                  \
    f += 2;                                            \
    FAST_QUICK_BRANCH(bt_, bt_ ? f[-2].imm : f->imm);  \
  }
// clock_batch_add on the locals (cyc stays below dl within a block).
#define FAST_BATCH_ADD(k)                                              \
  do {                                                                 \
    const uint32_t nb_ = lbatch + (k);                                 \
    if (lbatch == 0) {                                                 \
      const uint64_t d_ = dl - cyc;                                    \
      lblimit = d_ < 64u ? static_cast<uint32_t>(d_) : 64u;            \
      if (nb_ >= lblimit) cyc += nb_;                                  \
      else lbatch = nb_;                                               \
    } else if (nb_ < lblimit) {                                        \
      lbatch = nb_;                                                    \
    } else {                                                           \
      lbatch = 0;                                                      \
      lblimit = 0;                                                     \
      cyc += nb_;                                                      \
    }                                                                  \
  } while (0)
// The execution bits of instruction i and those after it as they were
// before the block set them (i < n).
// The block's bits of instruction i and those after it, in its two bitmap
// words (m0_, m1_).
#define FAST_BITS_FROM(i)                                                      \
  const uint32_t pi_ = blk->pc + 4u * (i);                                     \
  const uint32_t above_ = ~((1u << ((pi_ >> 2) & 31u)) - 1u);                  \
  uint32_t m0_ = 0, m1_ = blk->bm1;                                            \
  if (((pi_ >> 7) & 31u) == blk->bw) m0_ = blk->bm0 & above_;                  \
  else m1_ &= above_
#define FAST_RESTORE_BITS(i)                                                   \
  do {                                                                         \
    FAST_BITS_FROM(i);                                                         \
    uint32_t* const bw_ = pc_words + blk->bw;                                  \
    if (BITS_FRESH()) {                                                        \
      bw_[0] = (bw_[0] & ~m0_) | (bits_old0 & m0_);                            \
      if (m1_ != 0) bw_[1] = (bw_[1] & ~m1_) | (bits_old1 & m1_);              \
      if ((i) == 0) *page_word = (*page_word & ~page_bit) | (page_old & page_bit); \
    }                                                                          \
  } while (0)
// A call out of the instruction at f (its issue step done): the later
// instructions' execution bits go back, everything is written out.
#define FAST_CALLOUT_BEGIN()                                   \
  do {                                                         \
    const uint32_t ci_ = static_cast<uint32_t>(f - blk->insns()); \
    fpc = blk->pc + 4u * ci_;                                  \
    fslot = blk->end == kEndBranch && ci_ + 1u == blk->n;      \
    if (ci_ + 1u < blk->n) FAST_RESTORE_BITS(ci_ + 1u);        \
    insns += fslot ? ci_ - 1u : ci_;                           \
    blk->stamp = 0;                                            \
    blk->chain_gen = 0;                                        \
    TAV_SYNC_OUT();                                            \
  } while (0)
#define FAST_CALLOUT_END() \
  do {                     \
    TAV_SYNC_IN();         \
    s_fast_gen++;          \
    fquiet = false;        \
  } while (0)
#define FAST_SLOT_ENTER()         \
  const int ds_saved_ = s_in_delay_slot; \
  if (fslot) s_in_delay_slot = 1
#define FAST_SLOT_LEAVE() s_in_delay_slot = ds_saved_
  TAV_SYNC_IN();
  ipc = pc0;
  in_slot = false;
  result = 0;
  fquiet = quiet && lbatch == 0;
  if (FAST_OK()) goto fast_enter;
  goto *kLabels[e->op];

op_sll: TAV_SHIFT(6, b << e->imm, e->imm);
op_srl: TAV_SHIFT(6, b >> e->imm, e->imm);
op_sra: TAV_SHIFT(6, static_cast<uint32_t>(static_cast<int32_t>(b) >> e->imm), e->imm);
op_sllv: TAV_SHIFT(7, b << (a & 31u), a);
op_srlv: TAV_SHIFT(7, b >> (a & 31u), a);
op_srav: TAV_SHIFT(7, static_cast<uint32_t>(static_cast<int32_t>(b) >> (a & 31u)), a);
op_addu: TAV_ALU_R(7, a + b);
op_subu: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(7);
  const uint32_t a = TAV_R(rs), b = TAV_R(rt);
  uint32_t r = a - b;
  if (PSX_WS_HIT(ipc)) TAV_CALL(r = psx_ws_hook_value(ipc, e->word, a, b, r));
  cpu->gpr[e->rd] = r;
  TAV_PGXP(alu, cpu, e->word, r, a, b);
  goto straight;
}
op_and: TAV_ALU_R(7, a & b);
op_or: TAV_ALU_R(7, a | b);
op_xor: TAV_ALU_R(7, a ^ b);
op_nor: TAV_ALU_R(7, ~(a | b));
op_slt: TAV_ALU_R(7, static_cast<int32_t>(a) < static_cast<int32_t>(b) ? 1u : 0u);
op_sltu: TAV_ALU_R(7, a < b ? 1u : 0u);
op_mfhi:
op_mflo: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(4);
  const uint32_t a = TAV_R(rs), b = TAV_R(rt);
  TAV_CALL_CLOCK(psx_muldiv_stall(cpu));
  const uint32_t r = e->op == kOpMfhi ? cpu->hi : cpu->lo;
  cpu->gpr[e->rd] = r;
  (void)a, (void)b;
  TAV_PGXP(alu, cpu, e->word, r, r, 0);
  goto straight;
}
op_mthi:
op_mtlo: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(1);
  const uint32_t a = TAV_R(rs);
  if (e->op == kOpMthi) cpu->hi = a;
  else cpu->lo = a;
  TAV_PGXP(alu, cpu, e->word, a, a, 0);
  goto straight;
}
op_mult:
op_multu:
op_div:
op_divu: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(3);
  const uint32_t a = TAV_R(rs), b = TAV_R(rt);
  const uint32_t latency = muldiv_results(cpu, mips::funct_of(e->word), a, b);
  TAV_CALL_CLOCK(psx_muldiv_set(cpu, latency));
  TAV_PGXP(muldiv, cpu, e->word, cpu->hi, cpu->lo, a, b);
  goto straight;
}
op_addiu: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(3);
  const uint32_t a = TAV_R(rs);
  uint32_t r = a + e->imm;
  if (PSX_WS_HIT(ipc)) TAV_CALL(r = psx_ws_hook_value(ipc, e->word, a, e->imm, r));
  cpu->gpr[e->rt] = r;
  TAV_PGXP(alu, cpu, e->word, r, a, e->imm);
  goto straight;
}
op_slti: TAV_ALU_I(static_cast<int32_t>(a) < static_cast<int32_t>(e->imm) ? 1u : 0u);
op_sltiu: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(3);
  const uint32_t a = TAV_R(rs);
  uint32_t r = a < e->imm ? 1u : 0u;
  if (PSX_WS_HIT(ipc)) TAV_CALL(r = psx_ws_hook_compare(ipc, e->word, a, e->imm, r));
  cpu->gpr[e->rt] = r;
  TAV_PGXP(alu, cpu, e->word, r, a, e->imm);
  goto straight;
}
op_andi: TAV_ALU_I(a & e->imm);
op_ori: TAV_ALU_I(a | e->imm);
op_xori: TAV_ALU_I(a ^ e->imm);
op_lui: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(2);
  uint32_t r = e->imm;
  if (PSX_WS_HIT(ipc)) TAV_CALL(r = psx_ws_hook_value(ipc, e->word, 0, 0, r));
  cpu->gpr[e->rt] = r;
  TAV_PGXP(alu, cpu, e->word, r, 0, 0);
  goto straight;
}
// Loads time themselves (no issue step); the clock goes back for them.
op_lb:
op_lbu: {
  TAV_FETCH_STEPS();
  const uint32_t addr = TAV_R(rs) + e->imm;
  uint32_t v;
  TAV_CALL(v = load_byte(cpu, addr, e->rt, e->rs));
  result = 0;
  if (e->op == kOpLb) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int8_t>(v)));
  cpu->gpr[e->rt] = v;
  quiet = false;
  TAV_PGXP(load, cpu, e->word, addr, v);
  goto memory_done;
}
op_lh:
  TAV_FETCH_STEPS();
  TAV_CALL(result = load_aligned<int16_t>(cpu, ipc, e->word, TAV_R(rs) + e->imm, e->rt, e->rs));
  quiet = false;
  goto memory_done;
op_lhu:
  TAV_FETCH_STEPS();
  TAV_CALL(result = load_aligned<uint16_t>(cpu, ipc, e->word, TAV_R(rs) + e->imm, e->rt, e->rs));
  quiet = false;
  goto memory_done;
op_lw:
  TAV_FETCH_STEPS();
  TAV_CALL(result = load_aligned<uint32_t>(cpu, ipc, e->word, TAV_R(rs) + e->imm, e->rt, e->rs));
  quiet = false;
  goto memory_done;
op_sb:
  TAV_FETCH_STEPS();
  TAV_ISSUE(3);
  TAV_CALL(result = store_aligned<1>(cpu, ipc, e->word, TAV_R(rs) + e->imm, e->rt));
  goto memory_done;
op_sh:
  TAV_FETCH_STEPS();
  TAV_ISSUE(3);
  TAV_CALL(result = store_aligned<2>(cpu, ipc, e->word, TAV_R(rs) + e->imm, e->rt));
  goto memory_done;
op_sw:
  TAV_FETCH_STEPS();
  TAV_ISSUE(3);
  TAV_CALL(result = store_aligned<4>(cpu, ipc, e->word, TAV_R(rs) + e->imm, e->rt));
  goto memory_done;

// BEQ and BNE have no NCLIP query: only a live site asks anything.
op_beq: TAV_BRANCH(3, TAV_R(rs) == TAV_R(rt), PSX_WS_HIT(ipc), ws_branch(ipc, e->word, TAV_R(rs), btaken));
op_bne: TAV_BRANCH(3, TAV_R(rs) != TAV_R(rt), PSX_WS_HIT(ipc), ws_branch(ipc, e->word, TAV_R(rs), btaken));
op_blez: TAV_BRANCH(1, static_cast<int32_t>(TAV_R(rs)) <= 0, TAV_WS,
                    enh_ws_nclip_branch(ipc, e->word, static_cast<int32_t>(TAV_R(rs)),
                                        ws_branch(ipc, e->word, TAV_R(rs), btaken)));
op_bgtz: TAV_BRANCH(1, static_cast<int32_t>(TAV_R(rs)) > 0, TAV_WS,
                    enh_ws_nclip_branch(ipc, e->word, static_cast<int32_t>(TAV_R(rs)),
                                        ws_branch(ipc, e->word, TAV_R(rs), btaken)));
op_bltz: TAV_BRANCH(1, static_cast<int32_t>(TAV_R(rs)) < 0, TAV_WS, regimm_sites(ipc, e->word, TAV_R(rs), btaken, false));
op_bgez: TAV_BRANCH(1, static_cast<int32_t>(TAV_R(rs)) >= 0, TAV_WS, regimm_sites(ipc, e->word, TAV_R(rs), btaken, false));
op_bltzal:
op_bgezal: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(kRoleRa);
  const uint32_t v = TAV_R(rs);
  btaken = e->op == kOpBgezal ? static_cast<int32_t>(v) >= 0 : static_cast<int32_t>(v) < 0;
  cpu->gpr[PSX_R_RA] = ipc + 8u;
  if (TAV_WS) TAV_CALL(btaken = regimm_sites(ipc, e->word, v, btaken, true));
  btarget = ipc + 4u + e->imm;
  goto branch_slot;
}
op_j:
  TAV_FETCH_STEPS();
  TAV_ISSUE(0);
  btaken = 1;
  btarget = ((ipc + 4u) & 0xF0000000u) | e->imm;
  goto branch_slot;
op_jr:
op_jalr: {
  TAV_FETCH_STEPS();
  TAV_ISSUE(5);
  const uint32_t a = TAV_R(rs);
  if (a & 3u) {
    TAV_CALL(result = raise_exception(cpu, ipc, PSX_EXC_ADEL, a, 0));
    cpu->gpr[0] = 0;
    goto leave;
  }
  if (e->op == kOpJr) {
    btaken = 1;
  } else {
    if (e->rd != 0) cpu->gpr[e->rd] = ipc + 8u;
    btaken = 3;  // a call with the link in rd
  }
  btarget = a;
  goto branch_slot;
}
op_jal:
  TAV_FETCH_STEPS();
  TAV_ISSUE(kRoleRa);
  btaken = 2;  // a call with the link in ra
  btarget = ((ipc + 4u) & 0xF0000000u) | e->imm;
  cpu->gpr[PSX_R_RA] = ipc + 8u;
  goto branch_slot;


// ---- Fast blocks ----

// The block at ipc, a PC of this line before line_end, with every
// instruction before it complete.
fast_enter: {
  // Step 4's bits of this line's earlier instructions go in: the direct
  // stores ask the books, which read them (only the per-instruction
  // engine leaves bits pending, and every way into a block passes here).
  if (pending_bits != 0) {
    pc_words[pending_word] |= pending_bits;
    *page_word |= page_bit;
    pending_bits = 0;
  }
  blk = page->blocks[(ipc >> 2) & (kPageWords - 1u)];
  if (__builtin_expect(blk->pc != ipc, 0)) {
    block_free(blk);
    blk = build_block(*page, ipc, word_mask, fhooks ? kFastQuiet : kFastBare, !fhooks,
                      fhooks ? nullptr : kFastBareSlot, fhooks ? nullptr : kFastSkip,
                      fhooks ? nullptr : kFastPred);
    page->blocks[(ipc >> 2) & (kPageWords - 1u)] = blk != nullptr ? blk : &s_no_block;
    if (blk == nullptr) goto careful_enter;
    if (!fhooks)
      quiet_choose(blk, kFastBare, kFastBareSlot, kFastSkip, kFastPred, sizeof kFastPred / sizeof kFastPred[0],
                   &&quiet_first);
  }
// A linked transfer arrives here with blk the block at ipc, good in this
// generation.
fast_linked:
  {
    const uint32_t n_ = blk->n;
    if (blk->end == kEndBranch ? ipc + 4u * (n_ - 2u) >= line_end : ipc + 4u * n_ > line_end) goto long_block;
  }
  if (__builtin_expect(cyc + lbatch + blk->max_cycles >= dl, 0)) goto careful_enter;
  if (__builtin_expect(blk->stamp != s_fast_gen, 0)) {
    if (!block_words_current(blk, word_mask)) {
      // Its words changed: fast_enter builds the block again.
      block_free(blk);
      page->blocks[(ipc >> 2) & (kPageWords - 1u)] = &s_no_block;
      goto fast_enter;
    }
    if (icache != 0 && !block_lines_cached(blk)) goto careful_enter;
    // The handlers for the precision hooks as they are in this generation.
    if (__builtin_expect(blk->bare == (fhooks ? 1 : 0), 0)) {
      const void* const* const t_ = fhooks ? kFastQuiet : kFastBare;
      FastInsn* const fi_ = blk->insns();
      for (uint32_t k_ = 0; k_ <= blk->n; ++k_) fi_[k_].h = t_[fi_[k_].op];
      blk->quiet = 0;
      // Bare, a skip takes its handlers again (with the hooks it leaves
      // the branch to the per-instruction engine).
      for (uint32_t k_ = 0; !fhooks && k_ < blk->n; ++k_) {
        if (fi_[k_].op != kOpSkip) continue;
        Decoded d_{};
        decode_into(*page, d_, blk->words()[k_], blk->pc + 4u * k_);
        fi_[k_].h = kFastSkip[d_.op - kOpBeq];
        fi_[k_ + 2u].h = kFastPred[fi_[k_ + 2u].op];
      }
      blk->bare = fhooks ? 0 : 1;
    }
    // Step 4 of every instruction of the block at once; put back as it was
    // for any instruction that ends up not running here.
    uint32_t* const w_ = pc_words + blk->bw;
    bits_old0 = w_[0];
    w_[0] = bits_old0 | blk->bm0;
    if (blk->bm1 != 0) {
      bits_old1 = w_[1];
      w_[1] = bits_old1 | blk->bm1;
    }
    page_old = *page_word;
    *page_word = page_old | page_bit;
    fresh_blk = blk;
    fresh_sp = cf_sp;
    blk->stamp = s_fast_gen;
    g_interp_block_checks++;
    // Bits past the end of RAM are not kept: a store cannot tell that this
    // block's words were written through their RAM alias.
    if (page_word == &s_bits_sink[32]) mirror_gen = s_fast_gen;
  } else {
  // A linked transfer whose line is the rest of the page arrives here.
  fast_stamped:
    fresh_blk = nullptr;
  }
  f = blk->insns();
  if (__builtin_expect(fquiet, 1)) goto *f->h;
fast_credits:
  if (lbatch == 0 && credits_quiet(cpu)) {
    fquiet = true;
    goto *f->h;
  }
  cf_left = kCreditRun;
  goto *kFastCredit[f->op];
}

// The block at ipc runs past the line: the per-instruction engine runs
// the line. A block built from words since rewritten may be longer than the
// block of the words there now: it goes, and the next entry builds that.
long_block:
  if (blk->stamp != s_fast_gen) drop_if_rewritten(page, blk, ipc, word_mask);
// The per-instruction engine takes over at ipc, a PC of this line; the
// instruction before it (when there is one) completed and was counted.
careful_enter: {
  e = decoded_at(page, ipc, word_mask);
  if (ipc != pc0 && ((stop_at_rows && (e->flags & kFlagRow)) || !runnable(page, e, ipc, word_mask))) {
    // The instruction before it ends the line.
    insns--;
    ipc -= 4u;
    fe_tmp.word = prev_word;
    e = &fe_tmp;
    result = 0;
    next = ipc + 4u;
    goto leave;
  }
  TAV_STOP_AT();
  quiet = fquiet;
  in_slot = false;
  called = false;
  goto *kLabels[e->op];
}

// The instruction at f cannot run here (an address error, a load off main
// RAM): none of it ran; the per-instruction engine runs it.
fast_bail: {
  const uint32_t i_ = static_cast<uint32_t>(f - blk->insns());
  ipc = blk->pc + 4u * i_;
  FAST_RESTORE_BITS(i_);
  blk->stamp = 0;
  blk->chain_gen = 0;
  const bool slot_ = blk->end == kEndBranch && i_ + 1u == blk->n;
  insns += slot_ ? i_ - 1u : i_;
  TAV_STOP_AT();
  quiet = fquiet;
  called = false;
  e = decoded_at(page, ipc, word_mask);
  if (slot_) {
    bpc = ipc - 4u;
    be = decoded_at(page, bpc, word_mask);
    s_ds_exception = 0;
    in_slot = true;
    saved_ds = s_in_delay_slot;
    s_in_delay_slot = 1;
  } else {
    in_slot = false;
  }
  goto *kLabels[e->op];
}

// A call out of the instruction at f returned: the rest of the line goes
// on from the next one, with everything asked again.
fast_resume: {
  const uint32_t i_ = static_cast<uint32_t>(f - blk->insns());
  const uint32_t pc_ = blk->pc + 4u * i_;
  if (blk->end == kEndBranch && i_ + 1u == blk->n) {
    // The delay slot: the branch finishes.
    insns++;
    bpc = pc_ - 4u;
    goto fb_finish;
  }
  prev_word = blk->words()[i_];
  if (!nothing_rare_on(pc0) || pc_ + 4u == line_end) {
    ipc = pc_;
    fe_tmp.word = prev_word;
    e = &fe_tmp;
    result = 0;
    next = pc_ + 4u;
    goto leave;
  }
  if (i_ + 1u == blk->n) goto fs_last;
  insns++;
  ipc = pc_ + 4u;
  if (FAST_OK()) goto fast_enter;
  goto careful_enter;
}

// The end of a straight block.
fs_end:
  insns += blk->n - 1u;
fs_last: {
  const uint32_t npc_ = blk->pc + 4u * blk->n;
  prev_word = blk->words()[blk->n - 1u];
  if ((blk->end == kEndChain || (blk->end == kEndRow && !stop_at_rows)) && npc_ != line_end) {
    insns++;
    ipc = npc_;
    if (FAST_OK()) goto fast_enter;
    goto careful_enter;
  }
  ipc = npc_ - 4u;
  fe_tmp.word = prev_word;
  e = &fe_tmp;
  result = 0;
  next = npc_;
  goto leave;
}

// The end of a block with a control transfer: the delay slot is done.
//
// The quick link: the linked transfer below with its bounds folded
// (cf_ilim, cf_dl) and what nothing reads after it left out. Anything it
// does not take goes on below (fb_full), untouched. btarget is the PC the
// transfer goes to. The line's end is not written: a linked transfer stays
// on the page, and while the count bound lets one through the line is the
// rest of the page already (the count's limit is 0 while the stop address
// is on the page, and at most the guard less a page, so the budget of the
// line that set it up reached past the page's end).
// The host-request word is not asked either. A request raised on this
// thread comes from a call out, which ends cf_gen; one raised from a signal
// is seen by the linked transfer below (or chain_try) at the first transfer
// the quick link does not take: at the latest where the clock with the
// next block's charges reaches cf_dl, or the driver's count the next
// multiple of 4096, whichever comes first, as the linked transfer's own
// bound on the count lets no transfer past the driver's poll.
// The quiet handlers run with no batch open (fquiet holds only where
// lbatch is 0), so a quiet block's link leaves the clock as it is, the
// batch's limit included: with no batch open nothing reads the limit (a
// batch that opens sets its own).
// A block's end is reached through its quiet handler only while fquiet
// holds and through the credit table only while it does not (every handler
// goes on in its own flavour, and a change of flavour dispatches anew), so
// each flavour of the end has its own link (quiet_).
// The link carries the block on to one of the two blocks it kept
// (Block::carry, the one found last first) when that is the target's, and
// asks the page's slot only when neither is, keeping what it found (a
// loop's branch, both sides of a branch inside a loop, a call of the page,
// a return to the one site that calls: the same targets pass after pass). A JAL of the
// page (jal_) has one target.
#define FAST_QUICK_LINK(call_, quiet_, jal_)                                                \
  do {                                                                                      \
    const uint32_t qt_ = btarget;                                                           \
    FAST_CARRY_FIND(page, qn_, goto fb_full);                                               \
    if (__builtin_expect(qn_->chain_gen == cf_gen, 1)) {                                    \
      const uint64_t qi_ = insns + f->rs;                                                   \
      if (quiet_) {                                                                         \
        if (__builtin_expect(qi_ < cf_ilim && cyc + qn_->max_cycles < cf_dl, 1)) {          \
          FAST_QUICK_CALL(call_, jal_);                                                   \
          FAST_QUICK_STATE();                                                               \
          goto *f->h;                                                                       \
        }                                                                                   \
      } else if (qi_ < cf_ilim && cyc + lbatch + qn_->max_cycles < cf_dl) {                 \
        FAST_QUICK_CALL(call_, jal_);                                                     \
        FAST_QUICK_STATE();                                                                 \
        cyc += lbatch;                                                                      \
        lbatch = 0;                                                                         \
        lblimit = 0;                                                                        \
        goto fast_credits;                                                                  \
      }                                                                                     \
    }                                                                                       \
  } while (0)
// A call links where the call hook settled it in this generation (a JAL
// of the page, jal_, has one target: the generation alone says it).
#define FAST_QUICK_CALL(call_, jal_) FAST_CALL_SETTLED(call_, jal_, goto fb_full)
#define FAST_QUICK_STATE() \
  do {                     \
    insns = qi_;           \
    cf_pump = qi_;         \
    cf_sp--;               \
    pc0 = qt_;             \
    blk = qn_;             \
    f = qn_->insns();      \
  } while (0)
// The quick link of a branch whose delay slot only issues, from its own
// handler (fx_): the outcome is known there, so each outcome keeps its
// block (carry[0] taken, carry[1] not) and a branch that goes both ways
// from pass to pass finds its target in one look; btarget is written only
// for fb_full, and so is btaken, the decision taken_.
#define FAST_QUICK_BRANCH(taken_, target)                                              \
  do {                                                                                 \
    const uint32_t qt_ = (target);                                                     \
    FAST_SIDE_FIND(taken_, page, qn_, {                                                \
      btaken = (taken_);                                                               \
      btarget = qt_;                                                                   \
      goto fb_full;                                                                    \
    });                                                                                \
    if (__builtin_expect(qn_->chain_gen == cf_gen, 1)) {                               \
      const uint64_t qi_ = insns + f->rs;                                              \
      if (__builtin_expect(qi_ < cf_ilim && cyc + qn_->max_cycles < cf_dl, 1)) {       \
        FAST_QUICK_STATE();                                                            \
        goto *f->h;                                                                    \
      }                                                                                \
    }                                                                                  \
    btaken = (taken_);                                                                 \
    btarget = qt_;                                                                     \
    goto fb_full;                                                                      \
  } while (0)
fb_jal:
  FAST_QUICK_LINK(true, true, true);
  goto fb_full;
fb_jal_c:
  FAST_QUICK_LINK(true, false, true);
  goto fb_full;
fb_call:
  FAST_QUICK_LINK(true, true, false);
  goto fb_full;
fb_call_c:
  FAST_QUICK_LINK(true, false, false);
  goto fb_full;
fb_end_c:
  FAST_QUICK_LINK(false, false, false);
  goto fb_full;
fb_end:
  FAST_QUICK_LINK(false, true, false);
fb_full:
  insns += blk->n - 1u;
  bpc = blk->pc + 4u * (blk->n - 2u);
// A transfer at bpc whose delay slot is done, insns counting up to it.
fb_linked:
  // The linked transfer: what slot_finished and chain_try would do for a
  // transfer whose every per-generation test passed already, with the
  // per-transfer tests in the same order of effect. Anything else takes
  // the full path below, untouched. (No delay-slot exception can be
  // pending: one raised is a call out, which ends cf_gen.)
  if (cf_gen == s_fast_gen) {
    const uint32_t t_ = btaken ? btarget : bpc + 8u;
    Block* const nb_ = page->blocks[(t_ >> 2) & (kPageWords - 1u)];
    const bool hooked_ = btaken >= 2 && s_hooks.call != nullptr;
    if (nb_->pc == t_ && nb_->chain_gen == s_fast_gen &&
        (!hooked_ || call_settled(bpc, t_)) && g_psx_host_request_pending == 0 &&
        cf_sp - 2u < kSafePointPeriod - 1u) {
      const uint64_t n_ = CF_N() + ((bpc - pc0) >> 2) + 1u;
      const uint64_t guard_ = chain->guard;
      if (n_ < guard_ && !driver_polls_at(n_, chain_polls) && cyc + lbatch != chain_check_cycle) {
        if (hooked_) g_interp_settled_calls++;
        insns++;
        cyc += lbatch;
        lbatch = 0;
        lblimit = 0;
        stop_at = dl > 1u ? dl : 1u;
        cf_pump = insns;
        cf_sp--;
        cf_k = n_ - cf_pump - cf_sp;
        CF_BOUNDS();
        cpu->pc = 0;
        cpu->gpr[0] = 0;
        next = bpc + 4u;
        pc0 = t_;
        budget = guard_ - n_;
        blk = nb_;
        if (__builtin_expect(!cf_stop_on_page && budget >= kPageWords, 1)) {
          // The line is the rest of the page, which holds the whole block
          // (blocks never cross a page); only the deadline is asked.
          line_end = (t_ | 0xFFFu) + 1u;
          ipc = t_;
          in_slot = false;
          result = 0;
          if (__builtin_expect(cyc + nb_->max_cycles >= dl, 0)) goto careful_enter;
          goto fast_stamped;
        }
        TAV_CHAINED_LINE(t_);
        goto fast_linked;
      }
    }
  }
fb_finish:
  fe_tmp.word = blk->words()[(bpc - blk->pc) >> 2];
  fe_tmp.rd = blk->insns()[(bpc - blk->pc) >> 2].rd;
  be = &fe_tmp;
  goto slot_finished;

fc_check:
  if (lbatch == 0 && credits_quiet(cpu)) {
    fquiet = true;
    if (__builtin_expect(blk->quiet != 0, 0)) goto quiet_enter;
    goto *f->h;
  }
  cf_left = kCreditRun;
  goto *kFastCredit[f->op];

TAV_FAST_ALU_LIST(FAST_ALU)
fq_mthi:
fq_mtlo:
  cyc++;
  goto f_mt;
fc_mthi:
fc_mtlo:
  FC_ISSUE(1);
f_mt: {
  const uint32_t a_ = FR(rs);
  if (f->op == kOpMthi) cpu->hi = a_;
  else cpu->lo = a_;
  FAST_PGXP(alu, a_, a_, 0u);
  F_NEXT();
}
fn_issue_only:
  cyc++;
  FQ_NEXT();
fe_issue_only:
  cyc++;
  ++f;
  goto fb_end;
fq_issue_only:
  cyc++;
  if (__builtin_expect(fhooks, 0)) issue_only_pgxp(cpu, FAST_PC(), FAST_WORD());
  FQ_NEXT();
fc_issue_only:
  FC_ISSUE(f->imm);
  if (__builtin_expect(fhooks, 0)) issue_only_pgxp(cpu, FAST_PC(), FAST_WORD());
  FC_NEXT();

// MFHI and MFLO (psx_muldiv_stall): a pending batch goes in first, then the
// wait for the unit, which spends the credit in use; next_ goes on in the
// flavour of the handler (quiet handlers run with no batch open).
#define FAST_MF(next_)                                                              \
  do {                                                                              \
    if (lbatch != 0) {                                                              \
      cyc += lbatch;                                                                \
      lbatch = 0;                                                                   \
      lblimit = 0;                                                                  \
    }                                                                               \
    const uint64_t ready_ = cpu->muldiv_ready_cycle;                                \
    if (cyc < ready_) {                                                             \
      const uint64_t d_ = ready_ - cyc;                                             \
      if (d_ == 1u) {                                                               \
        cpu->muldiv_ready_cycle = cyc;                                              \
      } else if (ready_ < dl && dl - ready_ > blk->max_cycles) {                    \
        uint8_t& c_ = cpu->load_credit[tav_core::clamp_load_reg(cpu->load_credit_reg)]; \
        c_ = d_ >= c_ ? 0 : static_cast<uint8_t>(c_ - d_);                          \
        cyc = ready_;                                                               \
      } else {                                                                      \
        goto f_mf_stall;                                                            \
      }                                                                             \
    }                                                                               \
    fmf = f->op == kOpMfhi ? cpu->hi : cpu->lo;                                     \
    FR(rd) = fmf;                                                                   \
    FAST_PGXP(alu, fmf, fmf, 0u);                                                   \
    cpu->gpr[0] = 0;                                                                \
    next_();                                                                        \
  } while (0)
fq_mfhi:
fq_mflo:
  cyc++;
  FAST_MF(FQ_NEXT);
fc_mfhi:
fc_mflo:
  FC_ISSUE(4);
  FAST_MF(FC_NEXT);
f_mf_stall:
  // The wait reaches the deadline: the unit's own stall, as a call (which
  // only charges: see TAV_CALL_CLOCK).
  {
    const uint64_t epoch_ = g_psx_clock_epoch;
    FAST_CALLOUT_BEGIN();
    psx_muldiv_stall(cpu);
    TAV_SYNC_IN();
    if (g_psx_clock_epoch != epoch_) s_fast_gen++;
    fquiet = false;
  }
  fmf = f->op == kOpMfhi ? cpu->hi : cpu->lo;
  FR(rd) = fmf;
  FAST_PGXP(alu, fmf, fmf, 0u);
  cpu->gpr[0] = 0;
  goto fast_resume;
#undef FAST_MF
// The bare flavour (blocks with no precision hook, quiet credits, no batch
// open): FAST_MF_AT on the CPU's ready cycle and HI or LO.
#define FAST_MF_WAIT(reg_, near_, stall_) FAST_MF_AT(cpu->muldiv_ready_cycle, cpu->reg_, near_, stall_)
#define FAST_MF_BARE(reg_) FAST_MF_WAIT(reg_, false, { cyc++; goto f_mf_stall; })
fn_mfhi:
  FAST_MF_BARE(hi);
  FQ_NEXT();
fn_mflo:
  FAST_MF_BARE(lo);
  FQ_NEXT();
fe_mfhi:
  FAST_MF_BARE(hi);
  ++f;
  goto fb_end;
fe_mflo:
  FAST_MF_BARE(lo);
  ++f;
  goto fb_end;

// MULT, MULTU, DIV and DIVU (psx_muldiv_set: a pending batch goes in first).
#define FAST_MULDIV(funct_, next_)                                 \
  do {                                                             \
    flat = muldiv_results(cpu, (funct_), FR(rs), FR(rt));          \
    if (lbatch != 0) {                                             \
      cyc += lbatch;                                               \
      lbatch = 0;                                                  \
      lblimit = 0;                                                 \
    }                                                              \
    cpu->muldiv_ready_cycle = cyc + flat;                          \
    FAST_PGXP(muldiv, cpu->hi, cpu->lo, FR(rs), FR(rt));           \
    next_();                                                       \
  } while (0)
fq_mult: cyc++; FAST_MULDIV(0x18, FQ_NEXT);
fc_mult: FC_ISSUE(3); FAST_MULDIV(0x18, FC_NEXT);
fq_multu: cyc++; FAST_MULDIV(0x19, FQ_NEXT);
fc_multu: FC_ISSUE(3); FAST_MULDIV(0x19, FC_NEXT);
fq_div: cyc++; FAST_MULDIV(0x1A, FQ_NEXT);
fc_div: FC_ISSUE(3); FAST_MULDIV(0x1A, FC_NEXT);
fq_divu: cyc++; FAST_MULDIV(0x1B, FQ_NEXT);
fc_divu: FC_ISSUE(3); FAST_MULDIV(0x1B, FC_NEXT);
// The bare flavour: no batch open, no precision hook.
#define FAST_MULDIV_BARE(funct_) \
  cyc++;                         \
  cpu->muldiv_ready_cycle = cyc + muldiv_results(cpu, (funct_), FR(rs), FR(rt))
fn_mult: FAST_MULDIV_BARE(0x18); FQ_NEXT();
fn_multu: FAST_MULDIV_BARE(0x19); FQ_NEXT();
fn_div: FAST_MULDIV_BARE(0x1A); FQ_NEXT();
fn_divu: FAST_MULDIV_BARE(0x1B); FQ_NEXT();
fe_mult: FAST_MULDIV_BARE(0x18); ++f; goto fb_end;
fe_multu: FAST_MULDIV_BARE(0x19); ++f; goto fb_end;
fe_div: FAST_MULDIV_BARE(0x1A); ++f; goto fb_end;
fe_divu: FAST_MULDIV_BARE(0x1B); ++f; goto fb_end;
#undef FAST_MULDIV

// Loads from main RAM: the value (FAST_LOAD_VALUE), then the timing of a
// RAM load; off main RAM the per-instruction engine runs it.
#define FAST_LOAD(name, T, stat)                                         \
  fq_##name: {                                                           \
    FAST_LOAD_VALUE(T, stat, goto fast_bail);                            \
    if (__builtin_expect(f->rd != 0, 1) && s_load_timing > 0) {          \
      FAST_LOAD_SETTLED(a_, lv_);                                        \
      FQ_NEXT();                                                         \
    }                                                                    \
    fla = a_;                                                            \
    flv = lv_;                                                           \
    goto f_load_timing;                                                  \
  }                                                                      \
  fc_##name: {                                                           \
    FAST_LOAD_VALUE(T, stat, goto fast_bail);                            \
    fla = a_;                                                            \
    flv = lv_;                                                           \
    goto f_load_timing;                                                  \
  }
TAV_FAST_LOADS(FAST_LOAD)
#undef FAST_LOAD
f_load_timing:
  if (s_load_timing > 0) {
    if (fquiet && f->rd != 0) {
      FAST_LOAD_SETTLED(fla, flv);
      FQ_NEXT();
    }
    if (fquiet) {
      // From quiet credits: the issue cycle and the wait of a load with
      // none outstanding open a batch (the block's bound keeps it below the
      // deadline and the limit); the credit in use becomes r0's.
      cpu->load_credit_reg = 0;
      cpu->load_pending_latency = tav_core::kRamLoadWait;
      cpu->load_pending_reg = f->rt;
      const uint64_t d_ = dl - cyc;
      lblimit = d_ < 64u ? static_cast<uint32_t>(d_) : 64u;
      lbatch = kLoadMaxCycles;
      fquiet = false;
    } else {
      // ram_load_timing with the batching rule on the locals.
      const uint8_t c_ = tav_core::clamp_load_reg(cpu->load_credit_reg);
      if (cpu->load_credit[c_] > 0) cpu->load_credit[c_]--;
      else FAST_BATCH_ADD(1u);
      if (f->rs != 0) cpu->load_credit[f->rs] = 0;
      const uint8_t p_ = tav_core::clamp_load_reg(cpu->load_pending_reg);
      const uint8_t q_ = p_ == f->rt ? 0 : p_;
      cpu->load_credit[q_] = static_cast<uint8_t>(cpu->load_pending_latency & 0xFFu);
      cpu->load_last_reg = q_;
      cpu->load_pending_reg = PSX_LOAD_REG_NONE;
      cpu->load_credit[tav_core::clamp_load_reg((q_ & 31u) | c_)] = 0;
      cpu->load_credit_reg = 0;
      cpu->load_pending_latency = tav_core::kRamLoadWait;
      FAST_BATCH_ADD(q_ == PSX_LOAD_REG_NONE ? tav_core::kRamLoadWait + 2u : tav_core::kRamLoadWait);
      cpu->load_pending_reg = f->rt;
    }
    FR(rt) = flv;
    FAST_PGXP(load, fla, flv);
    cpu->gpr[0] = 0;
    cf_left = kCreditRun;
    ++f;
    goto *kFastCredit[f->op];
  }
  // No load timing: the load's issue step, as any instruction's.
  if (fquiet) cyc++;
  else FC_ISSUE(3);
  FR(rt) = flv;
  FAST_PGXP(load, fla, flv);
  cpu->gpr[0] = 0;
  F_NEXT();

// Stores: RAM directly where neither the books nor the bus would do more
// than write it, else a call out of the block. One copy per width and
// flavour, so that the width is a constant and the issue step and the
// next dispatch are the flavour's own.
// A word that holds no code, on a page without a watch: the books note
// nothing, so no block's words, bits or cache lines can change (a block
// that ran in this generation set the bits of all its words; none ran
// from a mirror). Where the bus would only write RAM (no hook, trace,
// guard, shadow, isolated cache or watcher: its gate, asked once per
// generation and kept as the generation it held in) the store is the
// bus's: the value, its counts and the store PC (a store's rd field, unused
// by stores, holds its index in the block). The RAM mask is one less than
// the RAM's size (2 or 8 MB), so an aligned offset under it holds the whole
// store; step 4's bits of the line went in at fast_enter, so the books
// read them as the one-at-a-time path leaves them (FAST_STORE_DIRECT).
#define FAST_STORE(name, W, issue_, next_)                                                       \
  {                                                                                              \
    const uint32_t a_ = FR(rs) + f->imm;                                                         \
    if (a_ & (W - 1u)) goto fast_bail;                                                           \
    issue_;                                                                                      \
    const uint32_t v_ = FAST_STORE_VALUE(W);                                                     \
    FAST_STORE_DIRECT(W, a_, v_, store_gen, mirror_gen, next_());                                \
    fsa = a_;                                                                                    \
    fsv = v_;                                                                                    \
    fsw = W;                                                                                     \
    goto f_store_out;                                                                            \
  }
fq_sb: FAST_STORE(sb, 1u, cyc++, FQ_NEXT)
fc_sb: FAST_STORE(sb, 1u, FC_ISSUE(3), FC_NEXT)
fq_sh: FAST_STORE(sh, 2u, cyc++, FQ_NEXT)
fc_sh: FAST_STORE(sh, 2u, FC_ISSUE(3), FC_NEXT)
fq_sw: FAST_STORE(sw, 4u, cyc++, FQ_NEXT)
fc_sw: FAST_STORE(sw, 4u, FC_ISSUE(3), FC_NEXT)
#undef FAST_STORE
// A store the bus takes: a call out of the block.
f_store_out: {
  FAST_CALLOUT_BEGIN();
  g_debug_last_store_pc = fpc;
  FAST_SLOT_ENTER();
  if (fsw == 1) cpu->write_byte(fsa, fsv);
  else if (fsw == 2) cpu->write_half(fsa, fsv);
  else cpu->write_word(fsa, fsv);
  FAST_PGXP(store, fsa, fsv);
  FAST_SLOT_LEAVE();
  FAST_CALLOUT_END();
  goto fast_resume;
}

FAST_BRANCH(beq, 3, FR(rs) == FR(rt), btaken)
FAST_BRANCH(bne, 3, FR(rs) != FR(rt), btaken)
FAST_BRANCH(blez, 1, static_cast<int32_t>(FR(rs)) <= 0, FAST_NCLIP(FR(rs)))
FAST_BRANCH(bgtz, 1, static_cast<int32_t>(FR(rs)) > 0, FAST_NCLIP(FR(rs)))
FAST_BRANCH(bltz, 1, static_cast<int32_t>(FR(rs)) < 0, FAST_NCLIP(FR(rs)))
FAST_BRANCH(bgez, 1, static_cast<int32_t>(FR(rs)) >= 0, FAST_NCLIP(FR(rs)))
FAST_BRANCH(j, 0, 1, btaken)
fq_bltzal:
fq_bgezal:
  cyc++;
  goto f_bal;
fc_bltzal:
fc_bgezal:
  FC_ISSUE(kRoleRa);
f_bal: {
  const int32_t v_ = static_cast<int32_t>(FR(rs));
  btaken = f->op == kOpBgezal ? v_ >= 0 : v_ < 0;
  cpu->gpr[PSX_R_RA] = FAST_AFTER();
  btaken = FAST_NCLIP(v_);
  btarget = btaken ? f->imm : FAST_AFTER();
  F_NEXT();
}
fq_jal:
  cyc++;
  FAST_JAL();
  FQ_NEXT();
fx_jal:
  cyc += 2u;
  FAST_JAL();
  f += 2;
  goto *f->h;  // the call's own end
fc_jal:
  FC_ISSUE(kRoleRa);
  FAST_JAL();
  FC_NEXT();
fq_jr:
  // A misaligned target raises the address error before the delay slot.
  btarget = FR(rs);
  if (btarget & 3u) goto fast_bail;
  cyc++;
  btaken = 1;
  FQ_NEXT();
fx_jr:
  btarget = FR(rs);
  if (btarget & 3u) goto fast_bail;
  cyc += 2u;
  btaken = 1;
  f += 2;
  goto fb_end;
fq_jalr:
fc_jr:
fc_jalr: {
  // A misaligned target raises the address error before the delay slot.
  btarget = FR(rs);
  if (btarget & 3u) goto fast_bail;
  if (fquiet) cyc++;
  else FC_ISSUE(5);
  if (f->op == kOpJr) {
    btaken = 1;
  } else {
    if (f->rd != 0) FR(rd) = FAST_AFTER();
    btaken = 3;  // a call with the link in rd
  }
  F_NEXT();
}

// A skip (kOpSkip, from quiet credits with no batch open): the branch over
// one word as the quick link would take it to the block at its target,
// which holds the rest of this block word for word (same end), so the rest
// of this block runs in its place. Anything the quick link would not take
// leaves the branch to the per-instruction engine, untouched. The driver's
// state moves as the link moves it (the line starts at the target), the
// instruction count by what is left of this block from there, and the
// block's bits stay fresh across it. (Its outcome: FAST_OUTCOME.)
#define FAST_SKIP(name, cond, sites)   \
  fk_##name : {                        \
    FAST_OUTCOME(fk_kt, cond, sites) \
    goto fk_link;                      \
  }
TAV_SKIP_CONDS(FAST_SKIP)
#undef FAST_SKIP
// The skip's rd is its index, its imm the skipped word's PC.
fk_link: {
  const uint32_t kt_ = fk_kt, sp_ = f->imm, ki_ = f->rd;
  s_skip_taken = kt_;
  const uint32_t qt_ = sp_ + 4u * kt_;
  const Block* const qn_ = page->blocks[(qt_ >> 2) & (kPageWords - 1u)];
  const uint64_t qi_ = insns + ki_ + 2u;
  if (__builtin_expect(qn_->pc == qt_ && qn_->chain_gen == cf_gen && qi_ < cf_ilim &&
                           cyc + 2u + qn_->max_cycles < cf_dl && qn_->n + kt_ + ki_ + 2u == blk->n,
                       1)) {
    cyc += 3u - kt_;
    pc_words[(sp_ >> 7) & 31u] |= (kt_ ^ 1u) << ((sp_ >> 2) & 31u);
    insns -= kt_;
    cf_pump = qi_;
    cf_sp--;
    fresh_sp--;  // the block's bits stay as fresh as they were
    pc0 = qt_;
    g_interp_skips++;
    f += 2;
    if (__builtin_expect(blk->quiet != 0, 0)) goto quiet_enter;
    goto *f->h;
  }
  goto fk_fail;
}
// With the precision hooks (or a block not chosen bare) the branch runs
// one instruction at a time; from the credit handlers, once the credits
// are quiet again, it runs as a skip.
fk_credit:
  if (lbatch == 0 && credits_quiet(cpu)) {
    fquiet = true;
    if (__builtin_expect(blk->quiet != 0, 0)) goto quiet_enter;
    goto *f->h;
  }
fk_bail:
  goto fast_bail;
// A skip the quick link would not take: the block ends after the branch's
// delay slot, as a block ending there would (fb_linked); the words after
// it run from its target's block. The block stays good where their bits
// were all set before it set them (a loop's block after its first pass),
// so that the next transfer to it links; otherwise they go back.
fk_fail: {
  const uint32_t ki_ = f->rd;
  if (BITS_FRESH()) {
    FAST_BITS_FROM(ki_ + 2u);
    if ((bits_old0 & m0_) != m0_ || (bits_old1 & m1_) != m1_) {
      FAST_RESTORE_BITS(ki_ + 2u);
      blk->stamp = 0;
      blk->chain_gen = 0;
    }
  }
  cyc += 2u;
  insns += ki_ + 1u;
  bpc = blk->pc + 4u * ki_;
  btaken = static_cast<int>(fk_kt);
  btarget = bpc + 12u;
  goto fb_linked;
}
// The skipped words, out of the way of the hot handlers.
#define FAST_PRED_ALU(name, roles, dst, expr, ha, hb) \
  fp_##name : {                                      \
    FAST_PRED(dst, expr, s_skip_taken);              \
    FQ_NEXT();                                       \
  }
TAV_FAST_ALU_LIST(FAST_PRED_ALU)
#undef FAST_PRED_ALU

op_slow:
  // Never reached: runnable() keeps these words out of a stretch.
  __builtin_unreachable();

// A load or store: result 0 straight on, 1 an address error entered the
// vector.
memory_done:
  cpu->gpr[0] = 0;
  if (!nothing_rare_on(pc0) || result != 0) {
    called = false;
    if (in_slot) goto slot_done;
    next = ipc + 4u;
    goto leave;
  }
  called = false;
  goto straight_tail;

straight:
  cpu->gpr[0] = 0;
  if (called) {
    called = false;
    if (!nothing_rare_on(pc0)) {
      if (in_slot) goto slot_done;
      result = 0;
      next = ipc + 4u;
      goto leave;
    }
  }
straight_tail:
  if (in_slot) goto slot_done;
  {
    // The instruction at ipc is complete; the next one starts here unless
    // the driver has to look at its PC first.
    const uint32_t npc = ipc + 4u;
    if (npc == line_end) {
      result = 0;
      next = npc;
      goto leave;
    }
    const Decoded* ne = decoded_at(page, npc, word_mask);
    if ((stop_at_rows && (ne->flags & kFlagRow)) || !runnable(page, ne, npc, word_mask)) {
      result = 0;
      next = npc;
      goto leave;
    }
    insns++;
    ipc = npc;
    e = ne;
    goto *kLabels[e->op];
  }

// The branch at ipc chose its target; its delay slot runs as
// exec_delay_slot runs it.
branch_slot: {
  cpu->gpr[0] = 0;
  be = e;
  bpc = ipc;
  ipc = bpc + 4u;
  e = decoded_at(page, ipc, word_mask);
  if (e->op == kOpSlow || e->op >= kOpBeq) {
    // The slot's word changed while the branch ran: the general path.
    TAV_CALL(exec_delay_slot(cpu, ipc));
    quiet = false;
    goto slot_finished;
  }
  s_ds_exception = 0;
  in_slot = true;
  saved_ds = s_in_delay_slot;
  s_in_delay_slot = 1;
  goto *kLabels[e->op];
}
slot_done:
  s_in_delay_slot = saved_ds;
  insns++;
slot_finished: {
  in_slot = false;
  e = be;
  ipc = bpc;
  next = bpc + 4u;
  cpu->gpr[0] = 0;
  result = 1;
  if (s_ds_exception) {
    s_ds_exception = 0;
    goto leave;
  }
  if (btaken >= 2) {
    // JAL and JALR: the call path decides after the delay slot.
    const bool hooked = s_hooks.call != nullptr && !g_unsupported_seen;
    if (hooked && call_settled(bpc, btarget)) {
      // The hook said in this generation that it follows this call with no
      // effect; nothing outside the engine ran since.
      g_interp_settled_calls++;
    } else if (hooked) {
      const int link = btaken == 2 ? static_cast<int>(PSX_R_RA) : static_cast<int>(e->rd);
      int r;
      TAV_SYNC_OUT();
      r = s_hooks.call(s_hooks.user, cpu, bpc, btarget, bpc + 8u, cpu->gpr[PSX_R_SP], link, &next);
      TAV_SYNC_IN();
      called = true;
      if (r == -2) settle_call(bpc, btarget);
      // A call the interpreter is to follow ran no guest code: nothing a
      // block checks (its words, the code cache, the execution bits) can
      // have changed, so the blocks stay good; the gates are asked again.
      if (r >= 0) s_fast_gen++;
      if (r == 0 || r == 1) {
        result = r;
        cpu->gpr[0] = 0;
        goto leave;
      }
    }
    // The interpreter follows the call itself.
    cpu->pc = btarget;
  } else {
    cpu->pc = btaken ? btarget : bpc + 8u;
    // J and JR while the function trace is on (the report reads no clock).
    if (__builtin_expect(g_debug_call_entry_armed, 0) && btaken &&
        (mips::decode_op(e->word) == Op::JR || mips::decode_op(e->word) == Op::J))
      debug_server_log_transfer_cpu(cpu, btarget, 0);
  }
  if (chain != nullptr) goto chain_try;
  goto leave;
}

// A plain transfer the driver would only count: finished here, and the
// engine goes on at its target without handing the clock out and back.
// Every test comes before the first effect; any that fails leaves the
// transfer to the driver, untouched.
chain_try: {
  CF_FLUSH();
  const uint32_t t_ = cpu->pc;
  if ((t_ >> 12) != chain->page || t_ == chain->stop || t_ == chain->noted || s_ld.armed || !FAST_OK())
    goto leave;
  // What only a call out of the engine can change is asked once per
  // generation: whether the safe point would only count (nothing pending
  // or waiting for it, the wait watcher included, which follows the
  // driver's safe points; no software interrupt, no unwinding, no mod
  // entry), the cycle of the last full check (one already made at this
  // cycle and PC is not made again), and the verdicts of the last four
  // targets. While the function trace is on nothing links: a linked
  // transfer would pass its jumps and returns by unreported.
  if (chain_gen != s_fast_gen) {
    chain_gen = s_fast_gen;
    chain_quiet = (g_psx_sp_wake | static_cast<uint32_t>(g_psx_call_bail) |
                   static_cast<uint32_t>(g_rfe_escape_pending) |
                   (cpu->cop0[PSX_COP0_CAUSE] & cpu->cop0[PSX_COP0_SR] & 0x300u) |
                   static_cast<uint32_t>(g_psx_mod_function_entry_hooks) |
                   static_cast<uint32_t>(g_psx_mod_guest_functions) | static_cast<uint32_t>(g_unsupported_seen) |
                   static_cast<uint32_t>(g_debug_call_entry_armed)) == 0;
    chain_check_cycle = psx_last_irq_check_cycle();
    chain_polls = debug_server_poll_idle() == 0;
    chain_ok[0] = chain_ok[1] = chain_ok[2] = chain_ok[3] = 0;
  }
  // The host's request word is written from other threads; the maintenance
  // poll falls due on the countdown.
  if (!chain_quiet || g_psx_host_request_pending != 0 || g_psx_sp_fast_left - 2u >= kSafePointPeriod - 1u)
    goto leave;
  const uint64_t n_ = *chain->n + ((bpc - pc0) >> 2) + 1u;
  if (n_ >= chain->guard || driver_polls_at(n_, chain_polls) || cyc + lbatch == chain_check_cycle) goto leave;
  if (t_ != chain_ok[0] && t_ != chain_ok[1] && t_ != chain_ok[2] && t_ != chain_ok[3]) {
    if (psx_overlay_is_candidate(t_ & 0x1FFFFFFFu) || !dirty_ram_is_dirty(t_)) goto leave;
    chain_ok[chain_ok_next++ & 3u] = t_;
  }
  // The driver's count of the transfer, the safe point (its batch flush
  // stays below the deadline: the batch's limit keeps it there) and the
  // driver's own state.
  insns++;
  cyc += lbatch;
  lbatch = 0;
  lblimit = 0;
  // The clock is plain (the gates hold): below the deadline a cycle is an add.
  stop_at = dl > 1u ? dl : 1u;
  *chain->pump_mark = g_dirty_ram_insns_run + insns;
  g_psx_sp_fast_left--;
  *chain->n = n_;
  *chain->d = t_;
  cpu->pc = 0;
  g_interp_chained_transfers++;
  pc0 = t_;
  budget = chain->guard - n_;
  nothing_ran = kDecodedDriven;
  // The target's block is known good in this generation: the new line
  // starts with it (the line's page, bitmaps and gates are those of the
  // last). Anything else starts the line in full, and so does a target
  // that the compiled-text timing rule would cut short (a line at or below
  // the text window; one above it is not cut).
  Block* const nb_ = page->blocks[(t_ >> 2) & (kPageWords - 1u)];
  bool text_cut_ = false;
  if (g_psx_text_as_compiled_live) {
    const uint32_t off_ = t_ & 0x1FFFFFFFu & g_psx_ram_mask;
    text_cut_ = off_ < g_psx_text_write_lo || off_ < g_psx_text_write_hi;
  }
  if (nb_->pc != t_ || nb_->stamp != s_fast_gen || text_cut_) {
    TAV_SYNC_OUT();
    goto line_start;
  }
  // Every test passed in this generation: later transfers to this target
  // may link (fb_end).
  nb_->chain_gen = s_fast_gen;
  cf_gen = s_fast_gen;
  cf_pump = insns;
  cf_sp = cf_sp_out = g_psx_sp_fast_left;
  cf_k = n_ - cf_pump - cf_sp;
  cf_stop_on_page = stop != 0 && (stop >> 12) == chain->page;
  CF_BOUNDS();
  TAV_CHAINED_LINE(t_);
  goto fast_enter;
}

// Something rare became due after steps 4 and 6 (and maybe 7) of the
// instruction at ipc: the general path finishes it and the stretch ends.
general_rest:
  TAV_SYNC_OUT();
  s_fast_gen++;
  if (in_slot) {
    uint32_t ignored = 0;
    decoded_finish_general(cpu, ipc, e->word, issued, &ignored);
    TAV_SYNC_IN();
    goto slot_done;
  }
  next = ipc + 4u;
  result = decoded_finish_general(cpu, ipc, e->word, issued, &next);
  TAV_SYNC_IN();
  goto leave;

leave:
  TAV_SYNC_OUT();
  s.pc = ipc;
  s.word = e->word;
  s.next = next;
  s.result = result;
  s.before = (ipc - pc0) >> 2;
  if (result == 0 || driver == nullptr) return kDecodedLast;
  // A control transfer: the driver finishes it and may let the engine
  // follow it.
  if (!driver->transfer(driver->ctx, cpu, s, &pc0, &budget)) return kDecodedDriven;
  s_fast_gen++;
  nothing_ran = kDecodedDriven;
  goto line_start;

// Blocks of quiet forms only run in the quiet engine, which hands back the
// instruction it stopped at (one it does not run as run_decoded would) to
// its handler here. A quiet block's first instruction comes here through
// its handler.
quiet_first:
quiet_enter: {
  QuietRun qr_{cpu,       page,          pc_words,  blk,       f,          cyc,
               insns,     cf_pump,       cf_dl,     dl,        cf_gen,     cf_k,
               chain != nullptr ? chain->guard : 0u,
               cf_sp,     fresh_sp,      pc0,       btarget,   btaken,     cf_stop_on_page,
               store_gen, mirror_gen,    kFastBare, kFastBareSlot, kFastSkip,
               chain_check_cycle, &&fast_bail, 0u, 0u};
  const void* const h_ = quiet_run(&qr_);
  g_interp_quiet_runs++;
  if (__builtin_expect(qr_.sampled != 0, 0)) {
    // The profile's sample taken there: the deadline moved on; where more
    // than the sample ran, everything is asked again, as after a call.
    dl = qr_.dl;
    cf_dl = qr_.cf_dl;
    stop_at = dl > 1u ? dl : 1u;
    if (qr_.sampled != kSampleLimitKept) {
      psx_cycle_count = qr_.cyc;
      TAV_SYNC_IN();
      s_fast_gen++;
      called = true;
    }
  }
  blk = qr_.blk;
  f = qr_.f;
  cyc = qr_.cyc;
  insns = qr_.insns;
  cf_pump = qr_.cf_pump;
  cf_sp = qr_.cf_sp;
  fresh_sp = qr_.fresh_sp;
  pc0 = qr_.pc0;
  btarget = qr_.btarget;
  btaken = qr_.btaken;
  store_gen = qr_.store_gen;
  goto *h_;
}

}

#undef TAV_SYNC_OUT
#undef CF_FLUSH
#undef CF_BOUNDS
#undef CF_N
#undef TAV_CHAINED_LINE
#undef TAV_SYNC_IN
#undef TAV_CALL
#undef TAV_CALL_CLOCK
#undef TAV_RARE_CHECK
#undef TAV_FETCH_STEPS
#undef TAV_CHARGE
#undef TAV_ISSUE
#undef TAV_R
#undef TAV_WS
#undef TAV_PGXP
#undef TAV_ALU_R
#undef TAV_SHIFT
#undef TAV_ALU_HOOKED
#undef TAV_ALU_I
#undef TAV_BRANCH
#undef TAV_STOP_AT
#undef FQ_NEXT
#undef FC_NEXT
#undef F_NEXT
#undef FC_ISSUE
#undef FAST_ALU
#undef FAST_ALU_BODY
#undef FAST_BRANCH
#undef FAST_OK
#undef BITS_FRESH
#undef FAST_QUICK_LINK
#undef FAST_QUICK_BRANCH
#undef FAST_QUICK_CALL
#undef FAST_QUICK_STATE
#undef FAST_BATCH_ADD
#undef FAST_RESTORE_BITS
#undef FAST_BITS_FROM
#undef FAST_CALLOUT_BEGIN
#undef FAST_CALLOUT_END
#undef FAST_SLOT_ENTER
#undef FAST_SLOT_LEAVE
#undef FAST_MF_BARE
#undef FAST_MF_WAIT
#undef FAST_MULDIV_BARE
