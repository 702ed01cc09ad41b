// Internals of the interpreter shared by its files: the refusal of an
// encoding, the state of the one-instruction step (the withheld load, the
// delay-slot flags, the hooks), the charges and the RAM loads and stores
// that the one-instruction path and the decoded engine both run inline, and
// the layouts of the decoded pages and of the fast blocks with their
// storage. interpreter.cpp runs one instruction and holds the entry points,
// interpreter_decode.cpp builds decoded entries and fast blocks,
// interpreter_run.cpp runs them (run_decoded) and interpreter_quiet.cpp the
// blocks of quiet forms (quiet_run).
// Not part of the runtime's interface: include it from runtime/core/ only.
#pragma once

#include <cstring>
#include <type_traits>

#include "core_internal.h"
#include "base/mips_decode.h"
#include "psx_core_seams.h"
#include "core/cycles.h"
#include "psx_cpu.h"
#include "core/enhancements.h"
#include "core/interpreter.h"
#include "core/latency.h"
#include "core/memory.h"
#include "psx_mods.h"

// Hidden, so that the files reach this state and these functions as one
// file would: PC-relative, never through the GOT or the PLT.
namespace tav_interp __attribute__((visibility("hidden"))) {

using namespace mips;

// The reasons of a refused encoding: one object each, so that a reason
// compares equal to its name in every file.
inline constexpr char kWhyPrimary[] = "primary opcode";
inline constexpr char kWhyCop0[] = "COP0 op";
inline constexpr char kWhyCop2[] = "COP2 op";

// The withheld load of the software load delay.
struct PendingLoad {
  uint32_t rt = 0;
  uint32_t val = 0;
  uint32_t age = 0;
  uint32_t armed = 0;
  uint32_t from_state = 0;
};
inline PendingLoad s_ld;

inline int s_in_delay_slot = 0;
// Set by an exception raised inside a delay slot; the branch then leaves
// the exception's vector as the next PC.
inline int s_ds_exception = 0;
inline PsxInterpHooks s_hooks = {};
inline int s_reserved_traps = 0;
inline int s_load_timing = -1;  // PSX_LOAD_DELAY, read once

// Register roles of the issue step (the fields the instruction names).
constexpr uint8_t kRoleRs = mips::kNamesRs, kRoleRt = mips::kNamesRt, kRoleRd = mips::kNamesRd,
                  kRoleRa = mips::kNamesRa;

// Primary opcodes the interpreter executes: those with an operation
// (SPECIAL, REGIMM, COP0 and COP2 are checked further by their sub-fields).
constexpr uint64_t bit(unsigned n) { return 1ull << n; }
constexpr uint64_t primary_ok() {
  uint64_t m = bit(opc::SPECIAL) | bit(opc::REGIMM) | bit(opc::COP0) | bit(opc::COP2);
  for (unsigned op = 0; op < 64; ++op)
    if (mips::kPrimaryOps[op] != Op::Invalid) m |= bit(op);
  return m;
}
constexpr uint64_t kPrimaryOk = primary_ok();

// Of those, the ones checked further by their sub-fields.
constexpr uint64_t kPrimaryBySubfield = bit(opc::COP0) | bit(opc::COP2);

// The reason a COP0 or COP2 word is refused, or null: BC0F/BC0T (no
// condition line is wired) and the COP2 forms the geometry engine lacks.
// Out of line, so that the run loops that inline refusal_of keep their
// common path short.
[[gnu::noinline]] const char* refusal_by_subfield(uint32_t w);

// The fixed reason of an encoding the interpreter refuses, or null. Every
// word runs as the CPU decodes it, as compiled code runs it: the
// unassigned SPECIAL functions as nothing, every REGIMM rt (bit 0 the
// condition, only rt 16 and 17 link), every COP0 operation with function
// 0x10 as RFE, CFC0, CTC0 and the other COP0 forms as nothing. Refused are
// the primary opcodes without an operation and the words above.
inline const char* refusal_of(uint32_t w) {
  const uint32_t op = op_of(w);
  if (__builtin_expect(((kPrimaryOk & ~kPrimaryBySubfield) >> op) & 1u, 1)) return nullptr;
  if (!((kPrimaryOk >> op) & 1u)) return kWhyPrimary;
  return refusal_by_subfield(w);
}

// Synchronous exception entry. Returns 1 (control left the straight line).
int raise_exception(CPUState* cpu, uint32_t pc, uint32_t code, uint32_t bad_vaddr, uint32_t ce);

// One guest cycle of the issue step. Never opens a batch: a batch left open
// by generated code is folded in and everything is committed at once. With
// the clock unscaled and live, the cycle is a plain add below the fast limit.
// Never called during load/store replay.
__attribute__((noinline)) void charge_one_cycle_general();

__attribute__((always_inline)) inline void charge_one_cycle() {
  if (__builtin_expect(g_psx_gcs_recip_q16 == 0x10000u &&
                           ((uint32_t)g_event_step_conservative | (uint32_t)psx_in_device_service |
                            g_psx_cyc_batch) == 0,
                       1)) {
    // Unscaled, live, no batch open: the cycle itself.
    if (g_psx_cycle_fast_limit != 0 && psx_cycle_count + 1 <= g_psx_cycle_fast_limit) psx_cycle_count++;
    else tav_core::clock_commit<true>(1);
    return;
  }
  charge_one_cycle_general();
}

// The interpreter's own copy of the multi-cycle charge (psx_cyc_charge) for the
// RAM loads: the batching rule with its common case inline.
__attribute__((always_inline)) inline void charge_cycles(uint32_t n) {
  if (g_psx_gcs_recip_q16 != 0x10000u ||
      ((uint32_t)g_ls_replay_active | (uint32_t)g_event_step_conservative | (uint32_t)psx_in_device_service |
       (uint32_t)g_psx_cyc_bb_defer) != 0 ||
      g_psx_cyc_local_acc != nullptr) {
    psx_cyc_charge(n);
    return;
  }
  tav_core::clock_batch_add<false, true>(n);
}

// Timing of a load from main RAM: the timed load's issue step, credits and
// retiring, then the RAM wait (5, plus 2 when no load was outstanding).
__attribute__((always_inline)) inline void ram_load_timing(CPUState* cpu, uint32_t rt, uint32_t base) {
  tav_core::load_issue_and_retire(cpu, rt, charge_cycles, [cpu, base] {
    if (base != 0) cpu->load_credit[base] = 0;
  });
  tav_core::load_wait(cpu, rt, tav_core::kRamLoadWait, charge_cycles);
}

inline bool load_timing_on() {
  if (s_load_timing < 0) s_load_timing = psx_load_delay_enabled() ? 1 : 0;
  return s_load_timing != 0 && !tav_core::g_interp_as_compiled;
}

// The time of a load from main RAM: with the load timing on, its issue
// step and bus wait; off, its issue step alone, as any instruction's (a
// load takes its cycle like every other); nothing for a load that stands
// for compiled code, whose block was charged.
__attribute__((always_inline)) inline void ram_load_time(CPUState* cpu, uint32_t rt, uint32_t base) {
  if (load_timing_on()) {
    ram_load_timing(cpu, rt, base);
  } else if (!tav_core::g_interp_as_compiled) {
    tav_core::step_issue_and_retire(
        cpu,
        [] {
          if (!g_ls_replay_active) charge_one_cycle();
        },
        [cpu, rt, base] {
          const uint8_t keep0 = cpu->load_credit[0];
          cpu->load_credit[base] = 0;
          cpu->load_credit[rt] = 0;
          cpu->load_credit[0] = keep0;
        });
  }
}

// The interpreter's own RAM path for halfword and word loads.
inline bool fast_ram(uint32_t addr) {
  return addr < 0xC0000000u && (addr & 0x1F800000u) == 0 && (g_ls_mode | g_ds_recording) == 0;
}

// Halfword and word loads from main RAM: the value, then the timing (no
// poll-proof charge on this path).
template <typename T>
__attribute__((always_inline)) inline uint32_t load_ram(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t base) {
  if (fast_ram(addr)) {
    T v;
    std::memcpy(&v, g_psx_ram + (addr & g_psx_ram_mask & ~static_cast<uint32_t>(sizeof(T) - 1)), sizeof(T));
    psx_hr_runtime_fast_loads[sizeof(T) == 4 ? 2 : 1]++;  // by width: byte, half, word
    ram_load_time(cpu, rt, base);
    return v;
  }
  if constexpr (sizeof(T) == 4) return psx_cyc_load_word_slow(cpu, addr, rt, 1u << base);
  else return psx_cyc_load_half_slow(cpu, addr, rt, 1u << base);
}

// Byte loads from main RAM (psx_cyc_load_byte with its RAM case inline):
// the timing first, then the value, directly when the bus allows it.
__attribute__((always_inline)) inline uint32_t load_byte(CPUState* cpu, uint32_t addr, uint32_t rt, uint32_t base) {
  if (fast_ram(addr) && tav_core::poll_proof_cycles() == 0) {
    ram_load_time(cpu, rt, base);
    if (psx_direct_load_allowed(addr)) {
      psx_hr_runtime_fast_loads[0]++;
      return g_psx_ram[addr & g_psx_ram_mask];
    }
    return psx_read_byte(addr) & 0xFFu;
  }
  return psx_cyc_load_byte(cpu, addr, rt, 1u << base);
}

// LH, LHU and LW: a misaligned address raises the load address error, else
// the value (sign-extended for a signed T) goes to rt.
template <typename T>
__attribute__((always_inline)) inline int load_aligned(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr,
                                                       uint32_t rt, uint32_t rs) {
  if (addr & (sizeof(T) - 1u)) return raise_exception(cpu, pc, PSX_EXC_ADEL, addr, 0);
  using U = std::make_unsigned_t<T>;
  uint32_t v = load_ram<U>(cpu, addr, rt, rs);
  if constexpr (std::is_signed_v<T>) v = static_cast<uint32_t>(static_cast<int32_t>(static_cast<T>(v)));
  if (PSX_WS_HIT(pc)) v = psx_ws_hook_value(pc, word, addr, 0, v);
  cpu->gpr[rt] = v;
  psx_pgxp_load(cpu, word, addr, v);
  return 0;
}

// SB, SH and SW: a misaligned address raises the store address error, else
// rt cut to the width goes to the bus.
template <uint32_t kBytes>
__attribute__((always_inline)) inline int store_aligned(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t addr,
                                                        uint32_t rt) {
  if (addr & (kBytes - 1u)) return raise_exception(cpu, pc, PSX_EXC_ADES, addr, 0);
  uint32_t v = kBytes == 4 ? cpu->gpr[rt] : cpu->gpr[rt] & ((1u << (8u * kBytes)) - 1u);
  if (kBytes == 2 && PSX_WS_HIT(pc)) v = psx_ws_hook_store(pc, word, v);
  g_debug_last_store_pc = pc;
  if constexpr (kBytes == 1) cpu->write_byte(addr, v);
  else if constexpr (kBytes == 2) cpu->write_half(addr, v);
  else cpu->write_word(addr, v);
  psx_pgxp_store(cpu, word, addr, v);
  return 0;
}

// The widescreen sites of a branch (its own test, the keep rule, the masked
// reject): the engine's decision while sites are live.
inline int ws_branch(uint32_t pc, uint32_t word, uint32_t v, int taken) {
  return PSX_WS_HIT(pc) ? psx_ws_hook_branch(pc, word, v, taken) : taken;
}

// HI and LO of MULT, MULTU, DIV or DIVU (funct 0x18-0x1B) into hi and lo,
// with the fixed results of a zero divisor and of the one quotient that
// overflows; returns the unit's latency.
__attribute__((always_inline)) inline uint32_t muldiv_into(uint32_t funct, uint32_t a, uint32_t b, uint32_t& hi,
                                                           uint32_t& lo) {
  switch (funct) {
    case fn::MULT: {
      const int64_t p = static_cast<int64_t>(static_cast<int32_t>(a)) * static_cast<int32_t>(b);
      lo = static_cast<uint32_t>(p);
      hi = static_cast<uint32_t>(static_cast<uint64_t>(p) >> 32);
      return tav_core::mult_latency_s(static_cast<int32_t>(a));
    }
    case fn::MULTU: {
      const uint64_t p = static_cast<uint64_t>(a) * b;
      lo = static_cast<uint32_t>(p);
      hi = static_cast<uint32_t>(p >> 32);
      return tav_core::mult_latency_u(a);
    }
    case fn::DIV: {
      const int32_t n = static_cast<int32_t>(a), d = static_cast<int32_t>(b);
      if (d == 0) {
        hi = a;
        lo = n < 0 ? 1u : 0xFFFFFFFFu;
      } else if (a == 0x80000000u && d == -1) {
        lo = 0x80000000u;
        hi = 0;
      } else {
        lo = static_cast<uint32_t>(n / d);
        hi = static_cast<uint32_t>(n % d);
      }
      return PSX_DIV_LATENCY;
    }
    default:
      if (b == 0) {
        hi = a;
        lo = 0xFFFFFFFFu;
      } else {
        lo = a / b;
        hi = a % b;
      }
      return PSX_DIV_LATENCY;
  }
}

// The same into the CPU's HI and LO.
__attribute__((always_inline)) inline uint32_t muldiv_results(CPUState* cpu, uint32_t funct, uint32_t a,
                                                              uint32_t b) {
  return muldiv_into(funct, a, b, cpu->hi, cpu->lo);
}

// 1 when an immediate site is live on pc's page (4 KiB pages in the first
// 8 MiB, one flag for anything beyond): a page without one runs as if no
// site were live.
__attribute__((always_inline)) inline uint32_t immediate_due(uint32_t pc) {
  if (__builtin_expect(g_psx_mod_immediate_live == 0, 1)) return 0;
  const uint32_t page = (pc & 0x1FFFFFFFu) >> 12;
  if (page >= 32u * PSX_MOD_IMMEDIATE_PAGE_WORDS) return g_psx_mod_immediate_far != 0 ? 1u : 0u;
  return (g_psx_mod_immediate_pages[page >> 5] >> (page & 31u)) & 1u;
}

// The rest of an instruction whose steps 4 to 6 (and 7 when issued) ran,
// through the general path: something rare became due on the way.
int decoded_finish_general(CPUState* cpu, uint32_t pc, uint32_t word, bool issued, uint32_t* next);

// The precision hook of an ALU instruction at pc that writes register 0 (a
// block keeps only its issue step): the one-at-a-time execution, which
// leaves the result in r0 while the hook runs and changes nothing else.
__attribute__((noinline, cold)) void issue_only_pgxp(CPUState* cpu, uint32_t pc, uint32_t word);

// ---- The decoded engine ----
//
// Straight-line code and branches of the RAM region (but the kernel area's
// loads) run from decoded pages: per 4 KB page of the 8 MB RAM region, one entry
// per word with its handler, its register fields, the immediate in the form
// the handler uses and what is static about the PC (a compiled row starts
// there). An entry is the memo of its word: every use compares it with the
// word in RAM and decodes again when the word changed, so no writer of RAM
// (the bus, DMA, a state load, the host, a test poking words) can leave a
// stale entry behind.
//
// Each instruction takes exactly the steps exec_impl takes with nothing rare
// due, with the handler and its register roles known in advance. What could
// make a step differ (the withheld load, mod hooks, the draw-distance clamp,
// load/store replay) is asked when a stretch starts and again after every
// call that can reach a device; when it became due in the middle of an
// instruction, the rest of that instruction runs through exec_word and the
// stretch ends. Everything else (refused words, COP0/COP2, the unaligned
// pairs, SYSCALL/BREAK, a branch whose delay slot is not plain) is left to
// exec_impl by ending the stretch before it.

enum DecodedOp : uint8_t {
  kOpSlow = 0,
  kOpSll, kOpSrl, kOpSra, kOpSllv, kOpSrlv, kOpSrav,
  kOpAddu, kOpSubu, kOpAnd, kOpOr, kOpXor, kOpNor, kOpSlt, kOpSltu,
  kOpMfhi, kOpMflo, kOpMthi, kOpMtlo, kOpMult, kOpMultu, kOpDiv, kOpDivu,
  kOpAddiu, kOpSlti, kOpSltiu, kOpAndi, kOpOri, kOpXori, kOpLui,
  kOpLb, kOpLbu, kOpLh, kOpLhu, kOpLw, kOpSb, kOpSh, kOpSw,
  // Control transfers: none of these may run as a delay slot.
  kOpBeq, kOpBne, kOpBlez, kOpBgtz, kOpBltz, kOpBgez, kOpBltzal, kOpBgezal,
  kOpJ, kOpJr, kOpJal, kOpJalr,
  kOpCount,
  // Only in fast blocks: an ALU instruction that writes register 0 (its
  // issue step alone, with the register roles in the immediate), and the
  // ends of a block (a JAL or JALR, which the call hook may ask about, ends
  // in its own, and a JAL whose target lies on its page in one more, whose
  // call has that one target: kOpEndJal).
  kOpIssueOnly = kOpCount, kOpEndBranch, kOpEndStraight, kOpEndCall, kOpEndJal,
  // A conditional branch over one ALU word whose delay slot only issues,
  // taken in its stride: the block goes on past it (see build_block).
  kOpSkip,
  kFastOpCount
};

constexpr uint8_t kFlagRow = 1;  // a compiled row starts at the KSEG0 address of this word

struct Decoded {
  uint32_t word;
  uint8_t op, rs, rt, rd;
  uint32_t imm;  // the shift amount, the extended immediate, the branch offset or the jump field
  uint8_t flags;
  uint8_t pad[3];
};
static_assert(sizeof(Decoded) == 16);

constexpr uint32_t kPageWords = 1024;
constexpr uint32_t kRegionPages = PSX_RAM_BYTES / 4096u;

struct Block;
extern Block s_no_block;

struct DecodedPage {
  Decoded e[kPageWords];
  uint32_t rows[kPageWords / 32u];  // kFlagRow of every word, fixed for the page
  Block* blocks[kPageWords];        // the fast block starting at each word, or s_no_block
};

// Pages are made on first use and kept: a page whose words change is decoded
// again word by word as it runs.
inline DecodedPage* s_decoded[kRegionPages];

DecodedPage* new_decoded_page(uint32_t phys);
void decode_into(const DecodedPage& page, Decoded& e, uint32_t w, uint32_t pc);

// ---- Fast blocks ----
//
// A fast block is the straight line from one PC to the next control
// transfer and its delay slot (or to the end of the page, the start of a
// compiled row, an instruction left to the general path, or kBlockMax
// words), decoded once into handlers with everything static worked out:
// the execution bits as two masks, the cycle bound of its charges. Each
// entry checks, once, what one instruction at a time would ask of every
// word: the words are the ones in RAM, the code cache holds every one of
// them, no deadline falls inside the block's charges, nothing rare or
// hooked is due. While nothing was called since the last entry (the
// generation s_fast_gen is unchanged) none of that can have changed, so
// the checks are skipped. Each instruction then costs its own work and one
// cycle: the issue step's load credits are all zero ("quiet") except in
// the few instructions after a load, which take the full step ("credit"
// handlers) until the credits are quiet again, unless the block settled
// the load's window when it was built (settle_load_windows). Blocks built
// while no precision hook is installed take ALU handlers that do not ask
// for one ("bare"). Anything else (a load or
// store off main RAM, an address error, a stall past the bound) hands the
// instruction, untouched, to the per-instruction engine. A store the
// integrity books would not note (a word that holds no code, on a page
// they do not watch) writes RAM directly; any other store is a call out. A block's branch or jump that the driver would only
// count is finished here (DecodedChain), and its target's block follows
// without leaving the engine. Once such a transfer to a target passed every
// test in a generation, later ones from any block to it link at the block's
// end (fb_end), asking only what can change from one transfer to the next.
constexpr uint32_t kBlockMax = 64;
// Credit handlers run before the credits are asked whether they are quiet
// again (a RAM load's credit lasts at most its wait).
constexpr uint32_t kCreditRun = 3;
// A load charges at most its issue cycle and the bus wait of a load with
// none outstanding.
constexpr uint32_t kLoadMaxCycles = 1u + tav_core::kRamLoadWait + 2u;

enum BlockEnd : uint8_t {
  kEndBranch,  // a control transfer and its delay slot
  kEndChain,   // the straight line goes on in the next block
  kEndRow,     // a compiled row starts at the next word
  kEndLine,    // the next word ends the decoded line (page end, general path)
};

struct FastInsn {
  const void* h;  // the quiet handler
  uint8_t op;     // DecodedOp, for the credit handlers
  uint8_t rs, rt, rd;
  uint32_t imm;
};
static_assert(sizeof(FastInsn) == 16);

struct Block {
  uint32_t pc;          // first instruction (the segment counts: cache tags hold it)
  uint16_t n;           // instructions, a delay slot included
  uint8_t end;          // BlockEnd
  uint8_t bw;           // the page's execution-bitmap word of the first instruction
  uint32_t bm0, bm1;    // the block's bits in that word and the next
  uint32_t max_cycles;  // bound of the charges of its issue steps and loads
  uint8_t size_class;   // of its storage (block_alloc)
  // Its quiet handlers are the bare ones, which ask no precision hook (the
  // hooks were not installed when they were chosen; see FAST_OK).
  uint8_t bare;
  // Its handlers (FastInsn::h after the first, the end's included) are the
  // quiet engine's (see quiet_first; run_decoded hands the block to it
  // wherever it would dispatch one): chosen for a block built bare whose
  // every instruction has one, until its handlers are chosen again.
  uint8_t quiet;
  uint64_t stamp;       // s_fast_gen when words, cache lines, bits and gates were last good
  // s_fast_gen in which a transfer to pc passed every test of the engine's
  // chained transfer that depends on the target alone (its page, the run's
  // stop and noted addresses, the overlay and rewritten-page verdicts) with
  // the block good; cleared wherever stamp is, so that it implies stamp.
  uint64_t chain_gen;
  // s_fast_gen in which the quick link found the call hook settled on this
  // block's call to call_to (call_settled; the last target, for a JALR).
  // The hook's answer holds for its generation, whether or not the ring of
  // settled calls still holds it.
  uint64_t call_gen;
  uint32_t call_to;
  // A quiet block's first handler in the quiet engine, as an offset from
  // its base; the first instruction's own handler (FastInsn::h) is
  // run_decoded's way into the quiet engine, so that a link or an entry
  // there dispatches into it as into any block.
  int32_t quiet_first;
  // The blocks its transfer went to when it last linked to a block it did
  // not keep, as found in the page's slot (s_no_block until then), the last
  // first, so that a branch whose outcome changes from pass to pass finds
  // both of its blocks kept: the link asks their PC and chain generation as
  // it asks those of the slot's block, so a block rebuilt or freed since is
  // never followed (a freed block's generation is 0), and only a block of
  // this page is kept. A branch whose delay slot only issues links from
  // its own handler, which knows the outcome: there carry[0] is the taken
  // side's block and carry[1] the other's (the plain link, should it run
  // the same block, only finds its target in the other slot first).
  Block* carry[2];
  FastInsn* insns() { return reinterpret_cast<FastInsn*>(this + 1); }  // n + 1, the last ends it
  uint32_t* words() { return reinterpret_cast<uint32_t*>(insns() + n + 1); }
  // The code-cache tags of its words when they all hit: their own PCs.
  uint32_t* tags() { return words() + n; }
};
static_assert(sizeof(Block) % alignof(FastInsn) == 0);
static_assert(sizeof(Block) == 72);

// What a page holds where no block starts: its PC is odd, so that it is no
// block's, and its generations are 0, which is none.
inline Block s_no_block = {1u, 0, kEndLine, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, {&s_no_block, &s_no_block}};

// Block storage (interpreter_decode.cpp carves it): blocks of up to 8, 16,
// ... 72 instructions and a free list per size.
constexpr uint32_t kClassInsns = 8;
// A block holds at most kBlockMax + 1 instructions (a branch at the limit
// keeps its delay slot).
constexpr uint32_t kClasses = (kBlockMax + 1u + kClassInsns - 1u) / kClassInsns;
inline Block* s_free_blocks[kClasses];

inline void block_free(Block* b) {
  if (b == nullptr || b == &s_no_block) return;
  b->chain_gen = 0;  // no link follows it while it waits for reuse
  *reinterpret_cast<Block**>(b->insns()) = s_free_blocks[b->size_class];
  s_free_blocks[b->size_class] = b;
}

// Builds the block at pc (RAM region, aligned) from
// the words in RAM; null when its first instruction cannot start one.
// slot: the handlers of a delay slot that finish it and a kOpEndBranch end
// together, and at a transfer's op its handler that also runs a slot that
// only issues (null where an op has none, or for no table).
// skip: the handlers of a skip by its condition (BEQ to BGEZ), and pred
// those of the word it jumps over by op; null for none. A branch from BEQ
// to BGEZ that jumps over one ALU word, with a delay slot that only
// issues, does not end the block: it becomes a kOpSkip (its index in rd,
// the skipped word's PC in imm, its handler by condition) whose handler
// finishes the transfer as the quick link would, to whichever of the two
// words it goes, and runs the skipped word under its condition. Its
// targets' blocks hold the rest of this one, so that is what runs after
// it: a block with a skip holds no load or store and ends with a
// transfer.
Block* build_block(const DecodedPage& page, uint32_t pc, uint32_t word_mask, const void* const* quiet, bool bare,
                   const void* const* slot, const void* const* skip = nullptr, const void* const* pred = nullptr);

// The switches of the decoded engine and of its fast blocks (interp_set_decoded,
// interp_set_blocks).
inline bool s_decoded_on = true;
inline bool s_blocks_on = true;

}  // namespace tav_interp
