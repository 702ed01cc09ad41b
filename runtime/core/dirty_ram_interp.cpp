// Dirty-RAM dispatch: the dispatcher's last resort and the entry of every
// interpreted run. A target is resolved, in order, as intact compiled game
// code, a mod function hook, or RAM code for the interpreter, which runs a
// stretch of guest code and hands control back to compiled code as soon as
// the guest reaches code that can run natively (a clean page, intact game
// text, the end of a kernel patch range).
//
// Also kept here: the guest PC table with per-entry statistics, the
// dispatch bitmaps, the run counters and the records of the last
// unsupported instruction and of the first run that ended with no next PC.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core_internal.h"
#include "base/mips_decode.h"
#include "config/env_switches.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "core/exceptions.h"
#include "base/fatal.h"
#include "core/interpreter.h"
#include "interpreter_internal.h"
#include "core/ls_shadow.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "psx_mods.h"
#include "core/traps.h"
#include "core/wait_skip.h"


// ---- Bookkeeping read by the rest of the system ----
PsxDirtyPcEntry g_dirty_ram_pc_table[PSX_DIRTY_PC_TABLE_ENTRIES];
uint32_t g_dirty_ram_exec_pc_bitmap[PSX_INTERP_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_pc_bitmap[PSX_INTERP_PC_BITMAP_WORDS];
uint32_t g_dirty_ram_dispatch_seg_bitmap[3u * PSX_INTERP_PC_BITMAP_WORDS];

uint64_t g_dirty_ram_insns_run = 0;
uint64_t g_dirty_ram_blocks_run = 0;
uint64_t g_dirty_ram_native_handoffs = 0;
uint64_t g_dirty_ram_guard_yields = 0;
uint64_t g_dirty_ram_unsupported_midblock = 0;
uint64_t g_dirty_window_dispatches = 0;
uint64_t g_dirty_pump_count = 0;
uint64_t g_dirty_pump_max_gap_insns = 0;
uint64_t g_pczero_count = 0;
uint64_t g_sentinel_reach_dirty = 0;

const char* g_dirty_ram_last_unsupported_reason = nullptr;
uint32_t g_dirty_ram_last_unsupported_insn = 0;
uint32_t g_dirty_ram_last_unsupported_pc = 0;
uint32_t g_dirty_ram_last_unsupported_insns = 0;
uint32_t g_dirty_ram_last_unsupported_entry_sp = 0;
uint32_t g_dirty_ram_last_unsupported_entry_ra = 0;
uint32_t g_dirty_ram_last_unsupported_entry = 0;

int g_pczero_latched = 0;
uint32_t g_pczero_addr = 0;
uint32_t g_pczero_ra = 0;
uint32_t g_pczero_in_exc = 0;
uint32_t g_pczero_async_rfe = 0;
uint32_t g_pczero_dirty_safe = 0;

uint32_t g_text_image_lo = 0x10000u;
uint32_t g_overlay_region_floor = 0x98000u;
uint32_t g_async_rfe_resume_pc = 0;

int g_dirty_interp_active = 0;
int g_exec_phase = 0;
uint32_t g_dirty_interp_chain_target = 0;
uint32_t g_dirty_safe_resume_pc = 0;
int g_cosim_dirty_pump_site = 0;
uint64_t s_last_dirty_irq_pump_insns = 0;
uint32_t s_interp_entry_poll = 0;

// Per-frame entry counts of two guest addresses of this game's main loop
// (dispatches from anywhere, and compiled entries from interpreted code).
PsxSiteCounter g_site_dd954 = {{}, 0, 0, 0xFFFFFFFFu, 0};
PsxSiteCounter g_site_dd264 = {{}, 0, 0, 0xFFFFFFFFu, 0};
PsxSiteCounter g_site_interp = {{}, 0, 0, 0xFFFFFFFFu, 0};

namespace {

// The wait watcher follows the safe points of a pass as compiled code
// offers them; an interpreted safe point is one too, so that a watched
// interpreted loop ends its passes and the watcher, finding none of them
// repeatable (the pass ran interpreted code: a foreign check, noted first),
// gives up and opens the bus's store gate again.
inline void report_to_watcher(CPUState* cpu, uint32_t pc) {
  if (__builtin_expect(g_psx_wait_watch != 0, 0)) {
    psx_wait_note_foreign_check();
    psx_wait_note_safe_point(cpu, pc);
  }
}

}  // namespace

// The interrupt check with pc as the safe resume point, from pump site `site`.
void tav_core::dirty_ram_pump_at(CPUState* cpu, uint32_t pc, int site) {
  report_to_watcher(cpu, pc);
  const uint32_t saved_resume = g_dirty_safe_resume_pc;
  const int saved_site = g_cosim_dirty_pump_site;
  g_dirty_safe_resume_pc = pc;
  g_cosim_dirty_pump_site = site;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  psx_check_interrupts(cpu);
  g_dirty_safe_resume_pc = saved_resume;
  g_cosim_dirty_pump_site = saved_site;
}

namespace {

// The safe point of an interpreted control transfer to pc (pump site
// `site`); 1 when control must leave the run. Inlined into the run loop's
// transfer path.
__attribute__((always_inline)) inline int pump_boundary(CPUState* cpu, uint32_t pc, uint32_t site) {
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
  if (!psx_interrupts_checked_at_current_cycle(pc)) {
    report_to_watcher(cpu, pc);
    const uint32_t saved_resume = g_dirty_safe_resume_pc;
    const int saved_site = g_cosim_dirty_pump_site;
    g_dirty_safe_resume_pc = pc;
    g_cosim_dirty_pump_site = static_cast<int>(site);
    psx_check_interrupts(cpu);
    g_dirty_safe_resume_pc = saved_resume;
    g_cosim_dirty_pump_site = saved_site;
  }
  if (g_psx_call_bail) return 1;
  if (cpu->pc == 0) {
    if (pc != 0) g_async_rfe_fire_count++;
  } else if (((cpu->pc ^ pc) & 0x1FFFFFFFu) != 0) {
    return 1;
  }
  cpu->pc = pc;
  if (site == 1 && !g_psx_in_exception && psx_deferred_switch_is_pending()) return 1;
  return 0;
}

}  // namespace

int dirty_ram_pump_boundary(CPUState* cpu, uint32_t pc, uint32_t site) { return pump_boundary(cpu, pc, site); }

namespace {

constexpr uint32_t kSentinel = 0x80000048u;
constexpr uint32_t kGuard = 1000000u;
constexpr uint32_t kPumpGap = 4095u;
constexpr uint32_t kProbes = 128u;

int s_recursion_limit = 0;
int s_entry_poll = -1;

bool entry_poll_on() {
  if (s_entry_poll < 0) {
    s_entry_poll = psx_env_flag(PSX_ENV_DIRTY_ENTRY_POLL, 1);
  }
  return s_entry_poll != 0;
}

uint32_t ram_of(uint32_t addr) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  return (addr & 0x1F800000u) == 0 ? (p & g_psx_ram_mask) : p;
}

bool load_withheld() { return tav_interp::s_ld.armed != 0; }

// Asked inline: most runs end with no load withheld.
__attribute__((always_inline)) inline void commit_withheld_load(CPUState* cpu) {
  if (load_withheld()) dirty_ram_ld_delay_flush(cpu->gpr);
}

void set_dispatch_bits(uint32_t target, uint32_t phys) {
  if (phys >= 0x800000u) return;
  const uint32_t w = phys >> 7, m = 1u << ((phys >> 2) & 31u);
  g_dirty_ram_dispatch_pc_bitmap[w] |= m;
  int plane = -1;
  if (target < 0x20000000u) plane = 0;
  else if (target - 0x80000000u < 0x20000000u) plane = 1;
  else if (target - 0xA0000000u < 0x20000000u) plane = 2;
  if (plane >= 0) g_dirty_ram_dispatch_seg_bitmap[static_cast<uint32_t>(plane) * PSX_INTERP_PC_BITMAP_WORDS + w] |= m;
}

bool deliverable_irq_pending(const CPUState* cpu) {
  const uint32_t sr = cpu->cop0[12];
  return (interrupts_get_stat() & interrupts_get_mask()) != 0 && (sr & 1u) && (sr & 0x400u) && !g_psx_in_exception;
}

// The interrupt check at a stop address d. When it moved control elsewhere
// (a bail, an exception or a thread switch) the dispatch ends with that PC.
void stop_check(CPUState* cpu, uint32_t d, int site) {
  cpu->pc = d;
  if (!psx_interrupts_checked_at_current_cycle(d)) tav_core::dirty_ram_pump_at(cpu, d, site);
  if (g_psx_call_bail) return;
  if (cpu->pc == 0) {
    g_async_rfe_fire_count++;
    cpu->pc = d;
    return;
  }
  if (((cpu->pc ^ d) & 0x1FFFFFFFu) == 0) cpu->pc = d;
}

enum class RunEnd { Handled, Declined };

struct RunState {
  uint32_t target, ram, stop;
  bool in_text, in_span, target_dirty;
  // A compiled row can take over in the middle of straight-line code (in
  // the text, unless interpretation is forced: then no row is native).
  bool rows_matter;
  PsxDirtyPcEntry* entry;
  uint32_t entry_ra, entry_sp;
};

void end_run(CPUState* cpu, RunState& rs, uint64_t n) {
  g_dirty_ram_blocks_run++;
  if (rs.entry) rs.entry->insns += n;
  commit_withheld_load(cpu);
  g_dirty_interp_chain_target = cpu->pc;
}

void native_handoff(CPUState* cpu, RunState& rs, uint64_t n) {
  g_dirty_ram_native_handoffs++;
  end_run(cpu, rs, n);
}

// The loop state of one interpreted run. The chain is filled in only for
// a run that offers one to the engine (the driver is handed no chain
// otherwise, and a line sets its page before the engine runs), so it is
// left as it is here: most runs are short kernel lines that offer none.
struct RunLoop {
  RunLoop(RunState& s, uint32_t target, uint32_t page)
      : rs(s), d(target), n(0), dirty_page(page), going(true), end(RunEnd::Handled), kernel_end(0) {}
  RunState& rs;
  uint32_t d;           // PC of the next instruction
  uint64_t n;           // instructions run
  // The page of d while it is known to hold rewritten code (pages only
  // become rewritten while the guest runs, never clean again).
  uint32_t dirty_page;
  bool going;
  RunEnd end;
  // What the engine may finish itself (see DecodedChain).
  tav_core::DecodedChain chain;
  // The PC where a kernel patch range ends that the line in flight was cut
  // at (kernel_line_stop), 0 when it was not: reached, it is a range end
  // without asking the ranges again.
  uint32_t kernel_end;
};

bool finish(RunLoop& L, RunEnd end) {
  L.going = false;
  L.end = end;
  return false;
}

// Everything after one instruction at pc (its word, result and next PC):
// the refused record, the counts and the checks of the next PC that can
// end the run. True while the run goes on at L.d. Inlined where r is
// known (the decoded engine's transfers); after_insn elsewhere.
__attribute__((always_inline)) inline bool after_insn_body(CPUState* cpu, RunLoop& L, uint32_t pc, uint32_t word,
                                                           int r, uint32_t next) {
  L.d = pc;
  if (g_unsupported_seen) {
    if (L.n == 0) return finish(L, RunEnd::Declined);
    g_dirty_ram_last_unsupported_reason = g_unsupported_reason;
    g_dirty_ram_last_unsupported_insn = g_unsupported_insn;
    g_dirty_ram_last_unsupported_pc = g_unsupported_pc;
    g_dirty_ram_last_unsupported_insns = static_cast<uint32_t>(L.n);
    g_dirty_ram_last_unsupported_entry = L.rs.target;
    g_dirty_ram_last_unsupported_entry_ra = L.rs.entry_ra;
    g_dirty_ram_last_unsupported_entry_sp = L.rs.entry_sp;
    g_dirty_ram_unsupported_midblock++;
    cpu->pc = 0;
    end_run(cpu, L.rs, L.n);
    return finish(L, RunEnd::Handled);
  }
  g_dirty_ram_insns_run++;
  L.n++;

  // MTC0 to SR or CAUSE that unmasks a pending software interrupt: the
  // interrupt is taken right after the instruction.
  if (mips::op_of(word) == mips::opc::COP0 && mips::rs_of(word) == mips::cop::MT) {
    const uint32_t rd = mips::rd_of(word);
    const uint32_t sr = cpu->cop0[12];
    if ((rd == 12 || rd == 13) && (sr & cpu->cop0[13] & 0x300u) && (sr & 1u)) {
      const uint32_t resume = r == 0 ? (next ? next : L.d + 4u) : (cpu->pc ? cpu->pc : L.d + 4u);
      const uint32_t saved = g_dirty_safe_resume_pc;
      cpu->pc = resume;
      g_dirty_safe_resume_pc = resume;
      commit_withheld_load(cpu);
      psx_check_interrupts(cpu);
      g_dirty_safe_resume_pc = saved;
      if (g_psx_call_bail || ((cpu->pc ^ resume) & 0x1FFFFFFFu) != 0) {
        end_run(cpu, L.rs, L.n);
        return finish(L, RunEnd::Handled);
      }
      if (r == 0) cpu->pc = 0;
    }
  }

  if (r != 0) {
    // Control transfer.
    if (g_psx_call_bail) {
      end_run(cpu, L.rs, L.n);
      return finish(L, RunEnd::Handled);
    }
    if (g_rfe_escape_pending) psx_rfe_escape_check(cpu);
    if (cpu->pc == 0) {
      end_run(cpu, L.rs, L.n);
      return finish(L, RunEnd::Handled);
    }
    if (pump_boundary(cpu, cpu->pc, 1) || cpu->pc == 0 || L.rs.ram <= 0xFFFFu || L.rs.in_span) {
      end_run(cpu, L.rs, L.n);
      return finish(L, RunEnd::Handled);
    }
    const uint32_t npc = cpu->pc;
    if ((L.rs.stop != 0 && npc == L.rs.stop) || ram_of(npc) <= 0xFFFFu || !dirty_ram_is_dirty(npc)) {
      end_run(cpu, L.rs, L.n);
      return finish(L, RunEnd::Handled);
    }
    if (psx_overlay_is_candidate(npc & 0x1FFFFFFFu)) {
      commit_withheld_load(cpu);
      if (psx_overlay_dispatch(cpu, npc)) {
        native_handoff(cpu, L.rs, L.n);
        return finish(L, RunEnd::Handled);
      }
      cpu->pc = npc;
    }
    if (L.rs.in_text) {
      commit_withheld_load(cpu);
      // With no compiled row native in this run the entry only notes.
      if (L.rs.rows_matter ? interp_enter_compiled(cpu, npc) != 0 : (tav_core::note_compiled_entry(npc), false)) {
        native_handoff(cpu, L.rs, L.n);
        return finish(L, RunEnd::Handled);
      }
      cpu->pc = npc;
    }
    if ((g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, npc)) ||
        psx_mod_try_function_replacement(cpu, npc)) {
      native_handoff(cpu, L.rs, L.n);
      return finish(L, RunEnd::Handled);
    }
    cpu->pc = 0;
    L.d = npc;
    L.dirty_page = npc >> 12;  // checked above
    if ((L.n & 0xFFFu) == 0) {
      debug_server_poll();
      debug_server_wait_if_paused();
    }
  } else {
    L.d = next;
    if (L.rs.in_text && psx_game_text_native_ok_full(L.d)) {
      commit_withheld_load(cpu);
      if (interp_enter_compiled(cpu, L.d)) {
        native_handoff(cpu, L.rs, L.n);
        return finish(L, RunEnd::Handled);
      }
    }
    if (L.rs.stop != 0 && L.d == L.rs.stop) {
      stop_check(cpu, L.d, 2);
      end_run(cpu, L.rs, L.n);
      return finish(L, RunEnd::Handled);
    }
    const uint32_t dram = ram_of(L.d);
    if (dram <= 0xFFFFu && !load_withheld() &&
        ((L.kernel_end != 0 && L.d == L.kernel_end) || psx_kernel_patch_range_ends_at(dram)) &&
        psx_kernel_bless_dispatchable(dram)) {
      cpu->pc = L.d;
      native_handoff(cpu, L.rs, L.n);
      return finish(L, RunEnd::Handled);
    }
    if ((L.d >> 12) != L.dirty_page) {
      if (dirty_ram_is_dirty(L.d)) {
        L.dirty_page = L.d >> 12;
      } else if (!psx_game_address_in_text(L.d) || psx_game_text_native_ok(L.d)) {
        stop_check(cpu, L.d, 3);
        end_run(cpu, L.rs, L.n);
        return finish(L, RunEnd::Handled);
      }
    }
  }

  if (L.n >= kGuard) {
    g_dirty_ram_last_unsupported_pc = L.d;
    g_dirty_ram_last_unsupported_insn = fetch_word(L.d);
    g_dirty_ram_last_unsupported_reason = "instruction guard";
    g_dirty_ram_guard_yields++;
    cpu->pc = L.d;
    if (L.rs.entry) L.rs.entry->insns += kGuard - L.n;  // the entry counts a cut run as 1,000,000
    if (g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns > kPumpGap) tav_core::dirty_ram_pump_at(cpu, L.d, 4);
    end_run(cpu, L.rs, L.n);
    return finish(L, RunEnd::Handled);
  }
  return true;
}

bool after_insn(CPUState* cpu, RunLoop& L, uint32_t pc, uint32_t word, int r, uint32_t next) {
  return after_insn_body(cpu, L, pc, word, r, next);
}

bool in_kernel_area(uint32_t pc) { return ram_of(pc) <= 0xFFFFu; }

// The page the decoded engine may follow transfers on by itself: L.d's,
// unless it lies in the kernel area, where a line's end is the driver's
// (kernel_line_stop).
uint32_t chain_page(const RunLoop& L) { return in_kernel_area(L.d) ? 0xFFFFFFFFu : L.dirty_page; }

// The stop address of the decoded engine's straight line from L.d in the
// kernel area: the first PC after it where a kernel patch range ends (after
// the instruction before it the code there goes back to its compiled body)
// or the run's own stop, whichever comes first. Asked up to the first word
// the line certainly ends at (a transfer, a coprocessor word, a load the
// kernel's load delay leaves to exec_impl). The kernel area is main RAM and
// a page maps to RAM in one piece, so the words come straight from RAM and
// the range end is found once, as a PC of the page, when the first word
// passes (kNotAsked until then; 0 when no range ends on the page).
//
// The answer rests on the words read, the run's stop, where L.d lies in RAM
// and the patch ranges; *end is the range end the line was cut at (0: none)
// and *read the number of words read from L.d (word_at: its word in RAM).
uint32_t find_kernel_line_stop(const RunLoop& L, uint32_t dram, const uint8_t* word_at, uint32_t* end,
                               uint32_t* read) {
  constexpr uint32_t kNotAsked = 1u;  // never a PC on the word grid of L.d
  const uint32_t page_end = (L.d | 0xFFFu) + 1u;
  const bool delayed_loads = (L.d & 0x1FFF0000u) == 0;
  uint32_t range_end = kNotAsked;
  *end = 0;
  *read = 0;
  for (uint32_t a = L.d; a + 4u < page_end; a += 4u, word_at += 4) {
    uint32_t w;
    std::memcpy(&w, word_at, 4);
    ++*read;
    const uint32_t op = mips::op_of(w);
    if (mips::has_delay_slot(w) || (op & 0x3Cu) == mips::opc::COP0 ||
        (delayed_loads && op >= mips::opc::LB && op <= mips::opc::LWR))
      return L.rs.stop;
    if (range_end == kNotAsked) {
      const uint32_t e = tav_core::kernel_patch_range_next_end(dram);
      range_end = e != 0 && e - dram < page_end - L.d ? L.d + (e - dram) : 0u;
    }
    const uint32_t n = a + 4u;
    if (n == L.rs.stop || n == range_end) {
      *end = n == range_end ? n : 0u;
      return n;
    }
  }
  return L.rs.stop;
}

// Kernel lines run again and again (the interrupt handler's acknowledge
// the kernel rewrote is one per vertical blank), so the answer of a short
// line is kept with the words it rests on: it holds while those words are
// still in RAM (a CPU store, a DMA transfer and a restore all show there),
// the run's stop and the line's place in RAM are the same, and the patch
// ranges were not chosen again. Comparing a few kept words costs less than
// reading and classifying them.
constexpr uint32_t kKeptLines = 16;
constexpr uint32_t kKeptWords = 8;
struct KeptLine {
  uint32_t start = 1u;  // the line's PC; odd: nothing kept
  uint32_t dram, run_stop, ranges_gen;
  uint32_t stop, end;  // the answer: the stop and the range end cut at (0: none)
  uint32_t n;          // words the answer rests on, from start
  uint32_t words[kKeptWords];
};
KeptLine s_kept_lines[kKeptLines];

// kernel_line_stop's answer for L.d; *end as find_kernel_line_stop gives it.
uint32_t kernel_line_stop(const RunLoop& L, uint32_t* end) {
  const uint32_t dram = ram_of(L.d);
  const uint32_t gen = tav_core::kernel_patch_ranges_generation();
  KeptLine& k = s_kept_lines[(L.d >> 2) & (kKeptLines - 1u)];
  // The RAM array the decoded engine reads its words from.
  const uint8_t* ram = g_psx_ram + (dram & ~3u);
  if (k.start == L.d && k.dram == dram && k.run_stop == L.rs.stop && k.ranges_gen == gen) {
    uint32_t diff = 0;
    for (uint32_t i = 0; i < k.n; ++i) {
      uint32_t w;
      std::memcpy(&w, ram + 4u * i, 4);
      diff |= w ^ k.words[i];
    }
    if (diff == 0) {
      *end = k.end;
      return k.stop;
    }
  }
  uint32_t read = 0;
  const uint32_t stop = find_kernel_line_stop(L, dram, ram, end, &read);
  if (read <= kKeptWords) {
    k.start = L.d;
    k.dram = dram;
    k.run_stop = L.rs.stop;
    k.ranges_gen = gen;
    k.stop = stop;
    k.end = *end;
    k.n = read;
    std::memcpy(k.words, ram, 4u * read);
  } else if (k.start == L.d) {
    k.start = 1u;
  }
  return stop;
}

// The decoded engine's driver: a control transfer it ran is finished here,
// and the engine goes on at the next PC while that lies on a page known to
// hold rewritten code.
int decoded_transfer(void* ctx, CPUState* cpu, const tav_core::DecodedStretch& last, uint32_t* pc,
                     uint64_t* budget) {
  RunLoop& L = *static_cast<RunLoop*>(ctx);
  L.n += last.before;
  // The engine hands over only control transfers (a nonzero result).
  if (!after_insn_body(cpu, L, last.pc, last.word, 1, last.next)) return 0;
  g_unsupported_seen = 0;
  // A line in the kernel area starts from the driver's loop (its stop).
  if ((L.d >> 12) != L.dirty_page || in_kernel_area(L.d)) return 0;
  L.chain.page = L.dirty_page;
  *pc = L.d;
  *budget = kGuard - L.n;
  return 1;
}

// Step 11 of the dispatch: interprets from the target until compiled code
// can take over, the guest leaves no next PC, or the guard cuts the run.
RunEnd run_loop(CPUState* cpu, RunState& rs) {
  RunLoop L(rs, rs.target, rs.target_dirty ? rs.target >> 12 : 0xFFFFFFFFu);
  // A transfer the run always ends (kernel area, a span) or may hand to a
  // compiled row stays with the driver, and the engine is offered no chain.
  const bool chain = rs.ram > 0xFFFFu && !rs.in_span && !rs.rows_matter;
  // In the text with no compiled row native the entry only notes (one
  // address is counted).
  if (chain)
    L.chain = {&L.n, &L.d, &s_last_dirty_irq_pump_insns, 0, rs.stop, rs.in_text ? tav_core::kNotedCompiledEntry : 0u,
               kGuard};
  const tav_core::DecodedDriver driver{decoded_transfer, &L, chain ? &L.chain : nullptr};
  for (;;) {
    g_unsupported_seen = 0;
    if ((L.d >> 12) == L.dirty_page) {
      L.chain.page = chain_page(L);
      tav_core::DecodedStretch st;
      st.pc = L.d;
      L.kernel_end = 0;
      const uint32_t stop = in_kernel_area(L.d) ? kernel_line_stop(L, &L.kernel_end) : rs.stop;
      const int k = tav_core::run_decoded(cpu, st, stop, kGuard - L.n, rs.rows_matter, &driver);
      if (k == tav_core::kDecodedDriven) {
        if (!L.going) return L.end;
        continue;
      }
      if (k == tav_core::kDecodedLast) {
        // Everything before the last instruction passed the checks of
        // after_insn with nothing to do.
        L.n += st.before;
        if (!after_insn(cpu, L, st.pc, st.word, st.result, st.next)) return L.end;
        continue;
      }
    }
    uint32_t next = 0;
    const uint32_t pc = L.d;
    const uint32_t word = fetch_word(pc);
    const int r = exec_one_fetched(cpu, pc, word, &next);
    if (!after_insn_body(cpu, L, pc, word, r, next)) return L.end;
  }
}

}  // namespace

extern "C" {

void psx_site_counter_note(PsxSiteCounter* c) {
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  if (c->cur_frame == frame) {
    c->cur_count++;
    return;
  }
  if (c->cur_frame != 0xFFFFFFFFu) {
    PsxSiteFrame& h = c->history[c->history_count % 32u];
    h.frame = c->cur_frame;
    h.count = c->cur_count;
    h.cycle = psx_cycle_count;
    c->history_count++;
    if (c->cur_count > c->max_per_frame) c->max_per_frame = c->cur_count;
  }
  c->cur_frame = frame;
  c->cur_count = 1;
}

uint32_t dirty_ram_re954_json(char* buf, uint32_t size) {
  if (!buf || size == 0) return 0;
  uint32_t len = 0;
  auto put = [&](const char* fmt, auto... args) {
    if (len >= size) return;
    const int n = std::snprintf(buf + len, size - len, fmt, args...);
    if (n > 0) len = len + static_cast<uint32_t>(n) < size ? len + static_cast<uint32_t>(n) : size - 1u;
  };
  const struct {
    const char* name;
    const PsxSiteCounter* c;
  } sites[] = {{"reentry_interp_8001A954", &g_site_interp},
               {"dispatch_8001A954", &g_site_dd954},
               {"dispatch_80046264", &g_site_dd264}};
  for (const auto& site : sites) {
    const PsxSiteCounter& c = *site.c;
    put("  \"%s\": {\"max_per_frame\": %u, \"cur_frame\": %u, \"cur_count\": %u, \"history\": [", site.name,
        c.max_per_frame, c.cur_frame, c.cur_count);
    const uint64_t n = c.history_count < 32u ? c.history_count : 32u;
    for (uint64_t i = 0; i < n && size - len >= 96u; ++i) {
      const PsxSiteFrame& h = c.history[(c.history_count - n + i) % 32u];
      put("%s{\"f\": %u, \"n\": %u, \"cyc\": %llu}", i ? ", " : "", h.frame, h.count,
          static_cast<unsigned long long>(h.cycle));
    }
    put("]},\n");
  }
  return len;
}

int dirty_ram_recursion_limit(void) {
  if (s_recursion_limit == 0) {
    const char* v = psx_env_value(PSX_ENV_RECURSION_LIMIT);
    int lim = 256;
    if (v && v[0] != '\0') {
      lim = std::atoi(v);
      if (lim < 32) lim = 32;
    }
    s_recursion_limit = lim;
  }
  return s_recursion_limit;
}

PsxDirtyPcEntry* dirty_ram_pc_table_slot(uint32_t phys) {
  if (phys == 0) return nullptr;
  uint32_t i = phys * 0x9E3779B1u;
  for (uint32_t k = 0; k < kProbes; ++k, ++i) {
    PsxDirtyPcEntry& e = g_dirty_ram_pc_table[i & (PSX_DIRTY_PC_TABLE_ENTRIES - 1u)];
    if (e.entry_pc == phys) return &e;
    if (e.entry_pc == 0) {
      e.entry_pc = phys;
      return &e;
    }
  }
  return nullptr;
}

const PsxDirtyPcEntry* dirty_ram_pc_table_find(uint32_t phys) {
  if (phys == 0) return nullptr;
  uint32_t i = phys * 0x9E3779B1u;
  for (uint32_t k = 0; k < kProbes; ++k, ++i) {
    const PsxDirtyPcEntry& e = g_dirty_ram_pc_table[i & (PSX_DIRTY_PC_TABLE_ENTRIES - 1u)];
    if (e.entry_pc == phys) return &e;
    if (e.entry_pc == 0) return nullptr;
  }
  return nullptr;
}

int dirty_ram_interp_is_active(void) { return g_dirty_interp_active; }
int psx_exec_phase(void) { return g_exec_phase; }
int dirty_ram_dispatch_game_direct(void) { return 0; }

void dirty_ram_irq_ambient_resync(void) {
  s_interp_entry_poll = 0;
  s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
}

void dirty_ram_ld_delay_discard(void) {
  interp_ld_delay_discard();
}

int dirty_ram_dispatch(CPUState* cpu, uint32_t target, uint32_t stop) {
  if (g_psx_dispatch_depth > dirty_ram_recursion_limit())
    psx_fatal_halt(
        "dispatch recursion guard tripped \xE2\x80\x94 runaway self-call (see dispatch_depth + dirty_block "
        "cycle for the recursing PC)");
  interp_boundary_install();
  if (g_psx_dispatch_depth <= 1) interp_note_outer_frame();

  const int saved_active = g_dirty_interp_active, saved_phase = g_exec_phase;
  g_dirty_interp_active = 1;
  g_exec_phase = 1;
  if (target == 0x8001A954u) psx_site_counter_note(&g_site_dd954);
  else if (target == 0x80046264u) psx_site_counter_note(&g_site_dd264);
  auto leave = [&](int result) {
    g_dirty_interp_active = saved_active;
    g_exec_phase = saved_phase;
    return result;
  };
  PsxOverlayFpEntry fp;
  fp.interpreted = 0;
  auto exit_handled = [&]() {
    if (fp.interpreted) psx_overlay_fp_log(target, fp.in_regs, cpu, 0);  // the shard could not take it
    if (cpu->pc == 0) {
      g_pczero_count++;
      if (!g_pczero_latched) {
        g_pczero_latched = 1;
        g_pczero_addr = target;
        g_pczero_ra = cpu->gpr[PSX_R_RA];
        g_pczero_in_exc = static_cast<uint32_t>(g_psx_in_exception);
        g_pczero_async_rfe = g_async_rfe_resume_pc;
        g_pczero_dirty_safe = g_dirty_safe_resume_pc;
      }
    }
    const uint64_t gap = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    if (gap > g_dirty_pump_max_gap_insns) g_dirty_pump_max_gap_insns = gap;
    if (gap > kPumpGap) {
      g_dirty_pump_count++;
      const uint32_t before = cpu->pc;
      tav_core::dirty_ram_pump_at(cpu, before, 6);
      if (cpu->pc == 0 && before != 0) {
        cpu->pc = before;
        g_async_rfe_fire_count++;
      }
    }
    return leave(1);
  };

  const uint32_t phys = target & 0x1FFFFFFFu;
  const uint32_t ram = (target & 0x1F800000u) == 0 ? (phys & g_psx_ram_mask) : phys;
  RunState rs{target, ram, stop, false, false, false, false, nullptr, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_SP]};
  rs.in_span = dirty_ram_span_contains(phys) != 0;

  if (target == kSentinel) {
    g_sentinel_reach_dirty++;
    if (!g_psx_in_exception) g_sentinel_reach_traps++;
    cpu->pc = 0;
    g_sentinel_reach_async = g_async_rfe_resume_pc;
    if (g_psx_in_exception) {
      leave(0);
      psx_exception_longjmp();
    }
    if (g_async_rfe_resume_pc != 0) {
      g_async_rfe_fire_count++;
      cpu->pc = g_async_rfe_resume_pc;
    }
    return exit_handled();
  }

  if (!rs.in_span) {
    // Below the game's text (the kernel's low RAM) no compiled row of the
    // game starts (its rows are the text's functions, indexed from the
    // first): the address answers both text queries.
    const bool below_text = phys < g_psx_game_text_base;
    if (!below_text && psx_game_text_native_ok(target)) {
      g_mixed_depth++;
      g_exec_phase = 3;
      ls_func_enter(target, cpu);  // the function lockstep's window
      const int ran = psx_dispatch_game_compiled(cpu, target);
      ls_func_exit(target, cpu, ran);
      g_exec_phase = 1;
      g_mixed_depth--;
      if (ran) return exit_handled();
    }
    rs.in_text = !below_text && psx_game_address_in_text(target) != 0;
    rs.rows_matter = rs.in_text && !dirty_ram_force_interp();
    if (rs.in_text)
      psx_segment_miss_note(target, psx_game_is_function_entry, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_SP],
                            static_cast<uint32_t>(s_frame_count));
    // Native overlay code whose ranges still match RAM.
    if (psx_overlay_dispatch_logged(cpu, target, phys, &fp)) return exit_handled();
    const bool dirty = dirty_ram_is_dirty(target) != 0;
    rs.target_dirty = dirty;
    if (!dirty && !rs.in_text) {
      if (ram >= g_psx_ram_size) return leave(0);
      if (ram < g_overlay_region_floor && (ram < 0x10000u || ram >= g_text_image_lo)) return leave(0);
      const uint32_t w = fetch_word(target);
      if (w == 0xFFFFFFFFu || w == 0xFFFFFFFDu || !dirty_ram_word_looks_decodable(w)) return leave(0);
      dirty_ram_mark_executable_range(ram, 4);
    }
    if (ram <= 0xFFFFu || ram >= g_overlay_region_floor || dirty) g_dirty_window_dispatches++;
    g_unsupported_seen = 0;
    if ((g_psx_mod_function_entry_hooks && psx_mod_function_entry(cpu, target)) ||
        psx_mod_try_function_replacement(cpu, target))
      return exit_handled();
    rs.entry = dirty_ram_pc_table_slot(phys);
    if (rs.entry) {
      rs.entry->dispatches++;
      if (target != g_dirty_interp_chain_target) {
        rs.entry->entries++;
        uint32_t valid = 0;
        rs.entry->resident_crc = psx_overlay_resident_crc(phys, &valid);
        rs.entry->resident_crc_valid = static_cast<uint8_t>(valid);
        rs.entry->last_entry_ra = cpu->gpr[PSX_R_RA];
      }
    }
    set_dispatch_bits(target, phys);
    g_dirty_interp_chain_target = 0;
  } else {
    g_unsupported_seen = 0;
  }

  if (entry_poll_on()) {
    // Inside an exception no deferred switch is taken: the query is left out.
    const bool now = deliverable_irq_pending(cpu) || (!g_psx_in_exception && psx_deferred_switch_is_pending());
    if (now || (++s_interp_entry_poll & 63u) == 0) {
      cpu->pc = target;
      s_last_dirty_irq_pump_insns = g_dirty_ram_insns_run;
      psx_check_interrupts_at(cpu, target);
      if (cpu->pc == 0) cpu->pc = target;
      if (((cpu->pc ^ target) & 0x1FFFFFFFu) != 0) {
        g_dirty_ram_blocks_run++;
        g_dirty_interp_chain_target = cpu->pc;
        return exit_handled();
      }
    }
  }
  cpu->pc = 0;

  if (run_loop(cpu, rs) == RunEnd::Declined) return leave(0);
  return exit_handled();
}

}  // extern "C"
