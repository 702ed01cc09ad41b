// Dirty-RAM dispatch, calls across the interpreter boundary and the span
// runner, on hand-assembled RAM code, a hand-written native BIOS-style
// function that calls back into guest code, and a one-function stand-in for
// the generated game dispatch file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../support/game_dispatch_standin.h"
#include "core_fixture.h"
#include "core/bios_backend.h"
#include "devices/dma.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "core/enhancements.h"
#include "core/cycles.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core/wait_skip.h"
#include "psx_irq.h"

// The instruction count at the last interrupt pump (dirty-RAM dispatch).
extern uint64_t s_last_dirty_irq_pump_insns;

namespace {

// ---- A few R3000A encodings ----
constexpr uint32_t kV0 = 2, kA0 = 4, kT0 = 8, kSp = 29, kRa = 31;
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, int32_t imm) {
  return (9u << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(imm) & 0xFFFFu);
}
constexpr uint32_t lui(uint32_t rt, uint32_t imm) { return (0xFu << 26) | (rt << 16) | imm; }
constexpr uint32_t ori(uint32_t rt, uint32_t rs, uint32_t imm) { return (0xDu << 26) | (rs << 21) | (rt << 16) | imm; }
constexpr uint32_t sw(uint32_t rt, int32_t off, uint32_t base) {
  return (0x2Bu << 26) | (base << 21) | (rt << 16) | (static_cast<uint32_t>(off) & 0xFFFFu);
}
constexpr uint32_t lw(uint32_t rt, int32_t off, uint32_t base) {
  return (0x23u << 26) | (base << 21) | (rt << 16) | (static_cast<uint32_t>(off) & 0xFFFFu);
}
constexpr uint32_t jr(uint32_t rs) { return (rs << 21) | 8u; }
constexpr uint32_t jalr(uint32_t rd, uint32_t rs) { return (rs << 21) | (rd << 11) | 9u; }
constexpr uint32_t jal(uint32_t target) { return (3u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t j(uint32_t target) { return (2u << 26) | ((target >> 2) & 0x3FFFFFFu); }
constexpr uint32_t bne(uint32_t rs, uint32_t rt, int32_t words) {
  return (5u << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(words) & 0xFFFFu);
}
constexpr uint32_t or_(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x25u; }
constexpr uint32_t addu(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u; }
constexpr uint32_t xor_(uint32_t rd, uint32_t rs, uint32_t rt) { return (rs << 21) | (rt << 16) | (rd << 11) | 0x26u; }
constexpr uint32_t andi(uint32_t rt, uint32_t rs, uint32_t imm) { return (0xCu << 26) | (rs << 21) | (rt << 16) | imm; }
constexpr uint32_t beq(uint32_t rs, uint32_t rt, int32_t words) {
  return (4u << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(words) & 0xFFFFu);
}
constexpr uint32_t kNop = 0;
constexpr uint32_t kCop1 = 0x44000000u;  // no coprocessor 1 on this machine

constexpr uint32_t kRet = 0x80000F00u;      // where the test's own call returns
constexpr uint32_t kHostRet = 0xBFC0FFF0u;  // return address of the native function's nested call
constexpr uint32_t kNative = 0xBFC08000u;   // native: calls a0 back, adds 1000 to v0
constexpr uint32_t kNativeRam = 0x80006000u;  // native, reachable by JAL: adds 0x10 to v0
constexpr uint32_t kGameFn = 0x80011000u;   // compiled game function: v0 = 0x111
constexpr uint32_t kCode = 0x80100000u;     // RAM code above the overlay floor

void native_calls_back(CPUState* cpu) {
  const uint32_t ra = cpu->gpr[kRa];
  cpu->gpr[kRa] = kHostRet;
  psx_dispatch_call(cpu, cpu->gpr[kA0], kHostRet);
  cpu->gpr[kV0] += 1000;
  cpu->gpr[kRa] = ra;
  cpu->pc = ra;
}

uint64_t s_native_adds = 0;
void native_adds(CPUState* cpu) {
  s_native_adds++;
  cpu->gpr[kV0] += 0x10;
  cpu->pc = cpu->gpr[kRa];
}

uint64_t s_game_fn_calls = 0;
void game_fn(CPUState* cpu) {
  s_game_fn_calls++;
  cpu->gpr[kV0] = 0x111;
  cpu->pc = cpu->gpr[kRa];
}

const PsxDispatchEntry kTable[] = {
    {0x00006000u, 0, native_adds},
    {0x1FC08000u, 0, native_calls_back},
};

// addiu v0, zero, 0x111 ; jr ra ; nop — the bytes game_fn was "compiled" from.
const uint32_t kGameBytes[] = {addiu(kV0, 0, 0x111), jr(kRa), kNop};

}  // namespace

// The stand-in dispatch file.
extern "C" {
const TestGameRow k_psx_game_dispatch[] = {{kGameFn, 0, 0, 1, game_fn}};
const uint32_t k_psx_game_dispatch_count = 1;
const uint16_t k_psx_game_dispatch_index[4] = {1, 0, 0, 0};
const uint32_t k_psx_game_dispatch_index_base = 0x00011000u;
const uint32_t k_psx_game_dispatch_index_count = 4;
const uint32_t k_psx_game_code_ranges[] = {kGameFn, sizeof kGameBytes};
const uint32_t k_psx_game_text_base = 0x00011000u;
const uint32_t k_psx_game_text_size = 0x10u;
}

namespace {

// The safe points' counters: checks entered, quiet ones, all.
struct SafePointCounts {
  uint64_t entry = 0, fast_none = 0, total = 0;
  static SafePointCounts now() {
    SafePointCounts c;
    psx_interrupt_check_path_diag(&c.entry, nullptr, &c.fast_none, &c.total, nullptr, nullptr);
    return c;
  }
  SafePointCounts since(const SafePointCounts& o) const {
    return {entry - o.entry, fast_none - o.fast_none, total - o.total};
  }
};

// What a run left of the driver's safe points and the engine's chained
// transfers: the safe points' counts since sp0, the countdown, the pump
// mark and the transfers the engine finished itself since chained0.
struct DriverSeen {
  SafePointCounts sp;
  uint32_t sp_left = 0;
  uint64_t pump_mark = 0, chained = 0;
  static DriverSeen since(const SafePointCounts& sp0, uint64_t chained0) {
    DriverSeen d;
    d.sp = SafePointCounts::now().since(sp0);
    d.sp_left = g_psx_sp_fast_left;
    d.pump_mark = g_dirty_ram_insns_run - s_last_dirty_irq_pump_insns;
    d.chained = g_interp_chained_transfers - chained0;
    return d;
  }
};

// One at a time (a) and decoded (b) left the driver in the same state; the
// one-at-a-time interpreter chains nothing.
void expect_same_driver_state(const DriverSeen& a, const DriverSeen& b) {
  EXPECT_EQ(a.sp.entry, b.sp.entry);
  EXPECT_EQ(a.sp.fast_none, b.sp.fast_none);
  EXPECT_EQ(a.sp.total, b.sp.total);
  EXPECT_EQ(a.sp_left, b.sp_left);
  EXPECT_EQ(a.pump_mark, b.pump_mark);
  EXPECT_EQ(a.chained, 0u);
}

class DirtyDispatch : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    psx_dispatch_set_table(kTable, sizeof kTable / sizeof kTable[0]);
    dirty_ram_set_force_interp(0);
    g_text_image_lo = 0x11000u;
    g_overlay_region_floor = 0x98000u;
    put(kGameFn, std::vector<uint32_t>(kGameBytes, kGameBytes + 3));
    dirty_ram_register_text_image(0x11000u, kGameBytes, sizeof kGameBytes);
    cpu_.gpr[kSp] = 0x801FFF00u;
  }
  void put(uint32_t addr, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(addr + 4 * static_cast<uint32_t>(i), words[i]);
  }
  // Calls addr as a guest function returning to kRet.
  void call(uint32_t addr) {
    cpu_.gpr[kRa] = kRet;
    psx_dispatch_call(&cpu_, addr, kRet);
  }
  // The execution bitmaps of the page at kCode: its words' bits and the
  // page's own bit.
  static std::vector<uint32_t> loop_pc_bits() {
    const uint32_t w = (kCode & 0x1FFFFFFFu) >> 7;
    return {g_dirty_ram_exec_pc_bitmap + w, g_dirty_ram_exec_pc_bitmap + w + 32};
  }
  static uint32_t loop_page_bits() { return g_dirty_ram_exec_page_bitmap[(kCode & 0x1FFFFFFFu) >> 17]; }
  // The interpreter's switches and the wait watcher as booted.
  static void switches_back() {
    interp_set_decoded(1);
    interp_set_blocks(1);
    dirty_ram_set_force_interp(0);
    g_psx_wait_skip_enabled = -1;
  }
  // What a chained loop left: registers, cycles, instructions run, the
  // execution bitmaps of the loop's page and the driver's state.
  struct LoopSeen {
    uint32_t gpr[32];
    uint64_t cycles, insns;
    std::vector<uint32_t> pc_bits;
    uint32_t page_bits;
    DriverSeen drv;
  };
  // Calls the loop at kCode (its words put by place) from a fresh boot, one
  // instruction at a time or decoded in blocks, with interpretation forced
  // or not, no wait watcher (the transfers it follows go to the driver's
  // safe points) and the safe point's countdown starting at sp_left.
  LoopSeen run_loop(bool decoded, bool forced, uint32_t sp_left, const std::function<void()>& place) {
    SetUp();
    g_psx_wait_skip_enabled = 0;
    dirty_ram_set_force_interp(forced ? 1 : 0);
    interp_set_decoded(decoded ? 1 : 0);
    interp_set_blocks(decoded ? 1 : 0);
    place();
    g_psx_sp_fast_left = sp_left;
    const uint64_t insns = g_dirty_ram_insns_run, chained0 = g_interp_chained_transfers;
    const SafePointCounts sp0 = SafePointCounts::now();
    call(kCode);
    LoopSeen seen{};
    seen.drv = DriverSeen::since(sp0, chained0);
    std::memcpy(seen.gpr, cpu_.gpr, sizeof seen.gpr);
    seen.cycles = psx_cycle_count + g_psx_cyc_batch;
    seen.insns = g_dirty_ram_insns_run - insns;
    seen.pc_bits = loop_pc_bits();
    seen.page_bits = loop_page_bits();
    switches_back();
    return seen;
  }
  // One at a time (a) and in blocks (b), a loop left the same registers,
  // execution bitmaps, cycles, counts and driver state.
  static void expect_same_loop(const LoopSeen& a, const LoopSeen& b) {
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.gpr[i], b.gpr[i]) << "r" << i;
    EXPECT_EQ(a.pc_bits, b.pc_bits);
    EXPECT_EQ(a.page_bits, b.page_bits);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.insns, b.insns);
    expect_same_driver_state(a.drv, b.drv);
  }
  CPUState cpu_{};
};

// outer: saves ra, calls the native function with a0 = callback, adds 1.
std::vector<uint32_t> outer_code(uint32_t callback) {
  return {addiu(kSp, kSp, -16), sw(kRa, 0, kSp),
          lui(kA0, callback >> 16), ori(kA0, kA0, callback & 0xFFFFu),
          lui(kT0, kNative >> 16), ori(kT0, kT0, kNative & 0xFFFFu),
          jalr(kRa, kT0), kNop,
          lw(kRa, 0, kSp), addiu(kV0, kV0, 1),
          jr(kRa), addiu(kSp, kSp, 16)};
}

TEST_F(DirtyDispatch, InterpretedAndNativeCodeCallEachOtherNested) {
  put(kCode, outer_code(kCode + 0x100));
  put(kCode + 0x100, {addiu(kV0, 0, 7), jr(kRa), kNop});
  const uint64_t blocks = g_dirty_ram_blocks_run;
  call(kCode);
  EXPECT_EQ(cpu_.gpr[kV0], 7u + 1000u + 1u);
  EXPECT_EQ(cpu_.gpr[kSp], 0x801FFF00u);
  EXPECT_EQ(cpu_.gpr[kRa], kRet);
  EXPECT_EQ(g_psx_dispatch_depth, 0);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_nl_exit_code, 13);  // the native callee returned normally
  EXPECT_GE(g_dirty_ram_blocks_run - blocks, 2u);
  EXPECT_EQ(g_exec_phase, 0);
  EXPECT_EQ(g_dirty_interp_active, 0);
}

TEST_F(DirtyDispatch, NestedRunEndingOnARefusedEncodingLeavesTheCallerRunning) {
  put(kCode, outer_code(kCode + 0x100));
  put(kCode + 0x100, {addiu(kV0, 0, 7), kCop1});
  const uint64_t mid = g_dirty_ram_unsupported_midblock;
  call(kCode);
  EXPECT_EQ(g_dirty_ram_unsupported_midblock - mid, 1u);
  EXPECT_EQ(cpu_.gpr[kV0], 7u + 1000u + 1u);
  EXPECT_EQ(cpu_.gpr[kSp], 0x801FFF00u);
}

TEST_F(DirtyDispatch, InterpretedCodeCallsCompiledGameCode) {
  put(kCode, {addiu(kSp, kSp, -16), sw(kRa, 0, kSp), jal(kGameFn), kNop, lw(kRa, 0, kSp), addiu(kV0, kV0, 1),
              jr(kRa), addiu(kSp, kSp, 16)});
  const uint64_t compiled = g_game_compiled_dispatches;
  call(kCode);
  EXPECT_EQ(cpu_.gpr[kV0], 0x112u);
  EXPECT_EQ(g_game_compiled_dispatches - compiled, 1u);
  EXPECT_EQ(g_mixed_depth, 0);
}

TEST_F(DirtyDispatch, StoreIntoCompiledTextRunsItInterpretedUntilTheBytesAreBack) {
  const uint64_t fn0 = s_game_fn_calls;
  // The PC table profiles the whole process (a power-on keeps its rows):
  // the row's count is taken from what earlier tests left in it.
  const PsxDirtyPcEntry* row0 = dirty_ram_pc_table_find(kGameFn & 0x1FFFFFFFu);
  const uint64_t dispatches0 = row0 ? row0->dispatches : 0;
  call(kGameFn);
  EXPECT_EQ(cpu_.gpr[kV0], 0x111u);
  EXPECT_EQ(s_game_fn_calls - fn0, 1u);

  psx_write_word(kGameFn, addiu(kV0, 0, 0x222));
  EXPECT_NE(dirty_ram_text_modified_bitmap_word(0) & (1u << 0x11), 0u);
  call(kGameFn);
  EXPECT_EQ(cpu_.gpr[kV0], 0x222u);  // the rewritten bytes ran
  EXPECT_EQ(s_game_fn_calls - fn0, 1u);
  const PsxDirtyPcEntry* e = dirty_ram_pc_table_find(kGameFn & 0x1FFFFFFFu);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->dispatches - dispatches0, 1u);

  psx_write_word(kGameFn, kGameBytes[0]);
  call(kGameFn);
  EXPECT_EQ(cpu_.gpr[kV0], 0x111u);
  EXPECT_EQ(s_game_fn_calls - fn0, 2u);
  EXPECT_EQ(e->dispatches - dispatches0, 1u);
}

TEST_F(DirtyDispatch, ForcedInterpretationRunsCompiledTextInterpreted) {
  dirty_ram_set_force_interp(1);
  const uint64_t fn0 = s_game_fn_calls;
  call(kGameFn);
  EXPECT_EQ(cpu_.gpr[kV0], 0x111u);
  EXPECT_EQ(s_game_fn_calls, fn0);
}

// A draw-distance clamp site in the game's text: interpreted, the site's
// register is held to its limit before the instruction there runs (here v0,
// just loaded with 0x111, at the jr ra that follows); a site whose word is
// not the one in memory, or the clamp switched off, leaves it.
namespace clamp {
PsxDrawDistanceClampSite s_site{0x00011004u, 0x03E00008u, kV0, 0x100};
const PsxDrawDistanceClampSite* find(uint32_t pc, uint32_t word) {
  return (pc & 0x1FFFFFFFu) == s_site.pc && word == s_site.word ? &s_site : nullptr;
}
}  // namespace clamp

TEST_F(DirtyDispatch, TheDrawDistanceClampHoldsARegisterInInterpretedText) {
  dirty_ram_set_force_interp(1);
  PsxWidescreenHooks hooks{};
  hooks.draw_distance_clamp_find = clamp::find;
  psx_set_widescreen_hooks(&hooks);
  struct Case { int live; uint32_t word; uint32_t v0; };
  const Case cases[] = {{1, 0x03E00008u, 0x100u}, {0, 0x03E00008u, 0x111u}, {1, 0x03E00009u, 0x111u}};
  for (const Case& c : cases) {
    clamp::s_site.word = c.word;
    g_psx_draw_distance_clamp_live = c.live;
    call(kGameFn);
    EXPECT_EQ(cpu_.gpr[kV0], c.v0) << c.live << " " << std::hex << c.word;
  }
  g_psx_draw_distance_clamp_live = 0;
  psx_set_widescreen_hooks(nullptr);
}

TEST_F(DirtyDispatch, CleanTargetsOutsideTheWindowsAreDeclined) {
  const uint64_t unknown = psx_unknown_dispatch_count();
  put(0x80050000u, {addiu(kV0, 0, 5), jr(kRa), kNop});  // clean, below the floor
  EXPECT_EQ(dirty_ram_dispatch(&cpu_, 0x80050000u, kRet), 0);
  call(0x80050000u);
  EXPECT_EQ(psx_unknown_dispatch_count() - unknown, 1u);

  g_overlay_region_floor = 0x20000u;  // RAM from here is overlay area
  put(0x80020000u, {0xFFFFFFFFu});
  EXPECT_EQ(dirty_ram_dispatch(&cpu_, 0x80020000u, kRet), 0);
  put(0x80020000u, {addiu(kV0, 0, 5), jr(kRa), kNop});
  cpu_.gpr[kV0] = 0;
  call(0x80020000u);
  EXPECT_EQ(cpu_.gpr[kV0], 5u);
  EXPECT_EQ(psx_unknown_dispatch_count() - unknown, 1u);
}

// The same calls, loads, stores (some into the page being run, beside its
// code) and multiplies, through the dispatcher with
// the decoded pages and with every instruction one by one: the guest, the
// clock and the books end the same. Also forced, where the compiled text
// runs interpreted in the middle.
TEST_F(DirtyDispatch, DecodedPagesRunTheSameAsOneByOne) {
  constexpr uint32_t kS0 = 16, kT1 = 9, kT2 = 10, kFn = kCode + 0x80u, kWord = kCode + 0xF00u;
  constexpr uint32_t kMult = 0x18u, kMflo = 0x12u;
  const std::vector<uint32_t> loop = {
      addiu(kSp, kSp, -16), sw(kRa, 0, kSp), addiu(kS0, 0, 700),       // 0-2
      jal(kFn), addiu(kA0, kS0, 3),                                   // 3-4 loop:
      lw(kT1, 0xF00, kT0), (kV0 << 21) | (kT1 << 16) | kMult,         // 5-6
      sw(kV0, 0xF00, kT0), (kT2 << 11) | kMflo,                      // 7-8
      addiu(kS0, kS0, -1), bne(kS0, 0, -8), addiu(kV0, kV0, 1),        // 9-11
      jal(kGameFn), kNop,                                             // 12-13
      lw(kRa, 0, kSp), jr(kRa), addiu(kSp, kSp, 16)};                  // 14-16
  const std::vector<uint32_t> fn = {addiu(kV0, kA0, 5), jr(kRa), lui(kT0, kCode >> 16)};
  struct Seen {
    uint32_t gpr[32], hi, lo, word;
    uint64_t cycles, insns, blocks, compiled, entry_insns;
    std::vector<uint32_t> pc_bits;
    uint32_t page_bits;
    // The safe points as their counters see them, and the transfers the
    // engine finished itself.
    DriverSeen drv;
  };
  auto run = [&](bool decoded, bool forced, bool in_blocks) {
    SetUp();
    // No wait watcher (its own test below): the transfers it follows go to
    // the driver's safe points, which the count of chained transfers by
    // hand leaves out.
    g_psx_wait_skip_enabled = 0;
    dirty_ram_set_force_interp(forced ? 1 : 0);
    interp_set_decoded(decoded ? 1 : 0);
    interp_set_blocks(in_blocks ? 1 : 0);
    put(kCode, loop);
    put(kFn, fn);
    put(kWord, {3});
    const uint64_t insns = g_dirty_ram_insns_run, blocks = g_dirty_ram_blocks_run,
                   compiled = s_game_fn_calls;
    auto entry_insns = [] {
      const PsxDirtyPcEntry* entry = dirty_ram_pc_table_find(kCode & 0x1FFFFFFFu);
      return entry ? entry->insns : 0;
    };
    const uint64_t entry0 = entry_insns();
    const SafePointCounts sp0 = SafePointCounts::now();
    const uint64_t chained0 = g_interp_chained_transfers;
    call(kCode);
    Seen seen{};
    seen.drv = DriverSeen::since(sp0, chained0);
    std::memcpy(seen.gpr, cpu_.gpr, sizeof seen.gpr);
    seen.hi = cpu_.hi;
    seen.lo = cpu_.lo;
    seen.word = psx_read_word(kWord);
    seen.cycles = psx_cycle_count + g_psx_cyc_batch;
    seen.insns = g_dirty_ram_insns_run - insns;
    seen.blocks = g_dirty_ram_blocks_run - blocks;
    seen.compiled = s_game_fn_calls - compiled;
    seen.entry_insns = entry_insns() - entry0;
    seen.pc_bits = loop_pc_bits();
    seen.page_bits = loop_page_bits();
    switches_back();
    return seen;
  };
  for (const bool forced : {false, true})
  for (const bool in_blocks : {false, true}) {
    SCOPED_TRACE(forced ? "forced" : "not forced");
    SCOPED_TRACE(in_blocks ? "in blocks" : "one at a time");
    const Seen a = run(false, forced, false), b = run(true, forced, in_blocks);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.gpr[i], b.gpr[i]) << "r" << i;
    EXPECT_EQ(a.hi, b.hi);
    EXPECT_EQ(a.lo, b.lo);
    EXPECT_EQ(a.word, b.word);
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.insns, b.insns);
    EXPECT_EQ(a.blocks, b.blocks);
    EXPECT_EQ(a.compiled, b.compiled);
    EXPECT_EQ(a.entry_insns, b.entry_insns);
    EXPECT_EQ(a.pc_bits, b.pc_bits);
    EXPECT_EQ(a.page_bits, b.page_bits);
    expect_same_driver_state(a.drv, b.drv);
    // By hand: each of the 700 passes has three transfers that stay on the
    // page, the call of the function (which the interpreter follows), its
    // return and the loop's branch (taken 699 times, then falling through
    // to the last call): in blocks the engine finishes all three itself.
    // The call of the game function leaves the page.
    if (in_blocks) EXPECT_EQ(b.drv.chained, 2100u);
    else EXPECT_EQ(b.drv.chained, 0u);
    // By hand: the last pass calls the function with a0 = 1 + 3, adds 5,
    // the delay slot adds 1; the compiled game function leaves 0x111.
    EXPECT_EQ(b.gpr[kV0], 0x111u);
    EXPECT_EQ(b.gpr[kS0], 0u);
    EXPECT_EQ(b.gpr[kSp], 0x801FFF00u);
    EXPECT_EQ(b.compiled, forced ? 0u : 1u);
    EXPECT_GT(b.insns, 700u * 12u);
  }
}

// A loop of 9000 passes with two transfers each (18000, more than the safe
// point's maintenance period of 16384 quiet checks, and its instruction
// count crosses many multiples of 4096, where the driver polls): the
// engine finishes most transfers itself, and hands each one on which the
// maintenance or the poll falls to the driver, so the safe points' counts,
// the countdown, the pump mark, the cycles and the registers are those of
// the one-at-a-time interpreter; with interpretation forced and not (the
// loop lies above the compiled text, whose timing rule then cuts no line).
TEST_F(DirtyDispatch, ALongChainedLoopMeetsTheSafePointsMaintenanceAsOneByOne) {
  constexpr uint32_t kS0 = 16, kT1 = 9;
  const std::vector<uint32_t> loop = {
      addiu(kS0, 0, 9000), addiu(kV0, 0, 0),       // 0-1
      addiu(kS0, kS0, -1),                          // 2 L:
      bne(kS0, 0, 3), addiu(kV0, kV0, 1),           // 3-4 to M
      jr(kRa), kNop,                                // 5-6
      addiu(kV0, kV0, 2),                           // 7 M:
      j(kCode + 8u), addiu(kT1, kT1, 1)};           // 8-9 to L
  auto place = [&] {
    put(kCode, loop);
    cpu_.gpr[kT1] = 0;
  };
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "forced" : "not forced");
    // The countdown starts where the loop's transfers run it out.
    const LoopSeen a = run_loop(false, forced, 5000, place), b = run_loop(true, forced, 5000, place);
    for (int i = 0; i < 32; ++i) EXPECT_EQ(a.gpr[i], b.gpr[i]) << "r" << i;
    EXPECT_EQ(a.cycles, b.cycles);
    EXPECT_EQ(a.insns, b.insns);
    expect_same_driver_state(a.drv, b.drv);
    // Most of the 18000 transfers stay in the engine; at least the ones on
    // which the countdown ends or the poll falls do not.
    EXPECT_GT(b.drv.chained, 17000u);
    EXPECT_LT(b.drv.chained, 18000u);
    // By hand: 8999 passes take the branch (v0 += 1 + 2, t1 += 1), the last
    // falls through (v0 += 1); 2 + 8999 * 6 + 5 instructions.
    EXPECT_EQ(b.gpr[kV0], 8999u * 3u + 1u);
    EXPECT_EQ(b.gpr[kT1], 8999u);
    EXPECT_EQ(b.gpr[kS0], 0u);
    EXPECT_EQ(b.insns, 2u + 8999u * 6u + 5u);
  }
}

// A loop whose branch with a NOP delay slot goes the other way on every
// pass (both of its sides are blocks of the page, linked from the branch's
// own handler), and whose loop branch has a NOP slot too. The countdown
// runs out in the loop and the instruction count crosses multiples of
// 4096, so some transfers go to the driver between linked ones; registers,
// cycles, counts, execution bits and the safe points' state are those of
// the one-at-a-time interpreter.
TEST_F(DirtyDispatch, ABranchThatAlternatesLinksBothSidesAsOneByOne) {
  constexpr uint32_t kS0 = 16, kT1 = 9, kT2 = 10, kPasses = 3000;
  constexpr auto andi = [](uint32_t rt, uint32_t rs, uint32_t imm) {
    return (0xCu << 26) | (rs << 21) | (rt << 16) | imm;
  };
  constexpr auto beq = [](uint32_t rs, uint32_t rt, int32_t words) {
    return (4u << 26) | (rs << 21) | (rt << 16) | (static_cast<uint32_t>(words) & 0xFFFFu);
  };
  const std::vector<uint32_t> loop = {
      addiu(kS0, 0, kPasses), addiu(kV0, 0, 0),    // 0-1
      addiu(kS0, kS0, -1), andi(kT1, kS0, 1),      // 2-3 L:
      beq(kT1, 0, 3), kNop,                        // 4-5 to E when s0 is even
      addiu(kV0, kV0, 3), addiu(kT2, kT2, 1),      // 6-7
      addiu(kV0, kV0, 1),                          // 8 E:
      bne(kS0, 0, -8), kNop,                       // 9-10 to L
      jr(kRa), kNop};                              // 11-12
  auto place = [&] {
    put(kCode, loop);
    cpu_.gpr[kT2] = 0;
  };
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "forced" : "not forced");
    const LoopSeen a = run_loop(false, forced, 2000, place), b = run_loop(true, forced, 2000, place);
    expect_same_loop(a, b);
    // Most of the 6000 transfers stay in the engine; the one on which the
    // countdown ends and those on which the poll falls do not.
    EXPECT_GT(b.drv.chained, 5900u);
    EXPECT_LT(b.drv.chained, 6000u);
    // By hand: s0 runs from 2999 down to 0; the 1500 odd passes add 3 + 1
    // to v0 and 1 to t2 in 9 instructions, the 1500 even ones add 1 in 7.
    EXPECT_EQ(b.gpr[kV0], 1500u * 4u + 1500u);
    EXPECT_EQ(b.gpr[kT2], 1500u);
    EXPECT_EQ(b.insns, 2u + 1500u * 9u + 1500u * 7u + 2u);
  }
}

// A function called from two sites on every pass, so that its return goes
// to one linked block and then to another, and rewritten by a store every
// 256th pass while both calls and its return are linked (the store reaches
// a word that ran as code: the engine calls out, and the next transfers to
// the function must run its new word). Its load reads main RAM from the
// first site and the scratchpad from the second, so on every second call
// the block, entered already checked, hands its load to the one-at-a-time
// path in its middle. The safe point's countdown starts
// low enough to run out in the loop and the instruction count crosses many
// multiples of 4096, so transfers are handed to the driver between linked
// ones. Registers, cycles, counts and the safe points' state are those of
// the one-at-a-time interpreter; the sum and the instruction count also
// come from a model of the loop written from its source below.
TEST_F(DirtyDispatch, LinkedCallsAndReturnsFollowARewrittenCalleeAndTheSafePoints) {
  constexpr uint32_t kS0 = 16, kV1 = 3, kA1 = 5, kT2 = 10, kT3 = 11, kT4 = 12, kT5 = 13, kFn = kCode + 0x100u;
  constexpr auto andi = [](uint32_t rt, uint32_t rs, uint32_t imm) {
    return (0xCu << 26) | (rs << 21) | (rt << 16) | imm;
  };
  constexpr auto addu = [](uint32_t rd, uint32_t rs, uint32_t rt) {
    return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u;
  };
  constexpr uint32_t kPasses = 3000, kFirstImm = 7;
  const std::vector<uint32_t> loop = {
      addiu(kSp, kSp, -16), sw(kRa, 0, kSp), addiu(kS0, 0, kPasses),    // 0-2
      addiu(kV1, 0, 0), lui(kT3, kFn >> 16), ori(kT3, kT3, kFn & 0xFFFFu), // 3-5
      andi(kT4, kS0, 0xFF),                                             // 6 L:
      bne(kT4, 0, 3), lui(kT2, 0x2482),                                 // 7-8 to C; t2 = "addiu v0, a0, 0"
      or_(kT2, kT2, kS0), sw(kT2, 0, kT3),                              // 9-10 the callee adds s0 from now on
      lui(kA1, kCode >> 16), jal(kFn), addiu(kA0, kS0, 0),              // 11-13 C: a1 in main RAM
      addu(kV1, kV1, kV0),                                              // 14
      lui(kA1, 0x1F80), jal(kFn), addiu(kA0, 0, 1),                     // 15-17 a1 the scratchpad
      addu(kV1, kV1, kV0), addiu(kS0, kS0, -1),                         // 18-19
      bne(kS0, 0, -15), kNop,                                           // 20-21 to L
      lw(kRa, 0, kSp), kNop, jr(kRa), addiu(kSp, kSp, 16)};             // 22-25
  const std::vector<uint32_t> fn = {addiu(kV0, kA0, kFirstImm), lw(kT5, 0, kA1), jr(kRa), kNop};
  auto place = [&] {
    put(kCode, loop);
    put(kFn, fn);
  };
  // The loop's source: the callee adds its immediate to a0, which is the
  // last pass count that was a multiple of 256 (kFirstImm before the first).
  uint32_t imm = kFirstImm, sum = 0;
  uint64_t want_insns = 6 + 4;
  for (uint32_t s = kPasses; s >= 1; --s) {
    const bool store = (s & 0xFFu) == 0;
    if (store) imm = s;
    sum += (s + imm) + (1u + imm);
    want_insns += 22u + (store ? 2u : 0u);
  }
  const LoopSeen a = run_loop(false, true, 2500, place);
  const uint32_t a_fn_word = psx_read_word(kFn);
  const LoopSeen b = run_loop(true, true, 2500, place);
  const uint32_t b_fn_word = psx_read_word(kFn);
  expect_same_loop(a, b);
  EXPECT_EQ(a_fn_word, b_fn_word);
  EXPECT_EQ(b.gpr[kV1], sum);
  EXPECT_EQ(b.insns, want_insns);
  EXPECT_EQ(b_fn_word, 0x24820000u | 256u) << "the last rewrite, at s0 = 256";
  EXPECT_EQ(b.gpr[kS0], 0u);
  EXPECT_EQ(b.gpr[kSp], 0x801FFF00u);
  // Six transfers a pass; all but a few stay in the engine (the rest fall
  // on the countdown's end, the driver's polls and the passes after a
  // rewrite).
  EXPECT_GT(b.drv.chained, kPasses * 6u - 200u);
  EXPECT_LT(b.drv.chained, kPasses * 6u);
}

// A JAL and a J whose targets lie on their own page, each ending its block:
// the link carries the block on to the target's block it kept. Every 64th
// pass the loop retargets its JAL (a store into the word, which ran as
// code) between two functions, rewrites the second function's first word
// and the delay slot of the block its J goes to, so the kept block of the
// JAL is rebuilt (the JAL's own block) and the kept blocks are no longer
// the targets' words (the callee's and the J's target), and the passes
// after must run the new words. The safe point's
// countdown runs out in the loop. Registers, cycles, counts and the safe
// points' state are those of the one-at-a-time interpreter; the sum, the
// instruction count and the final words also come from hand values.
TEST_F(DirtyDispatch, AJumpAndACallOnTheirPageFollowARetargetedCallAndARewrittenCallee) {
  constexpr uint32_t kS0 = 16, kV1 = 3, kT2 = 10, kT3 = 11, kT4 = 12, kT6 = 14, kT7 = 15;
  constexpr uint32_t kF1 = kCode + 0x100u, kF2 = kCode + 0x140u, kPasses = 1000;
  constexpr auto andi = [](uint32_t rt, uint32_t rs, uint32_t imm) {
    return (0xCu << 26) | (rs << 21) | (rt << 16) | imm;
  };
  constexpr auto addu = [](uint32_t rd, uint32_t rs, uint32_t rt) {
    return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u;
  };
  constexpr auto xor_ = [](uint32_t rd, uint32_t rs, uint32_t rt) {
    return (rs << 21) | (rt << 16) | (rd << 11) | 0x26u;
  };
  constexpr uint32_t kFlip = jal(kF1) ^ jal(kF2);
  const std::vector<uint32_t> loop = {
      addiu(kSp, kSp, -16), sw(kRa, 0, kSp), addiu(kS0, 0, kPasses),   // 0-2
      addiu(kV1, 0, 0), lui(kT3, kCode >> 16), ori(kT3, kT3, kCode & 0xFFFFu), // 3-5 t3 = the loop
      lui(kT7, kFlip >> 16), ori(kT7, kT7, kFlip & 0xFFFFu),             // 6-7
      jal(kF1), addiu(kA0, kS0, 0),                                      // 8-9 L:
      addu(kV1, kV1, kV0), andi(kT4, kS0, 0x3F),                         // 10-11
      bne(kT4, 0, 11), andi(kT6, kS0, 0x7F),                             // 12-13 to K
      lw(kT2, 32, kT3), kNop, xor_(kT2, kT2, kT7), sw(kT2, 32, kT3),     // 14-17 the JAL calls the other
      lui(kT2, 0x2482), or_(kT2, kT2, kS0), sw(kT2, 0x140, kT3),         // 18-20 F2 adds s0 from now on
      lui(kT2, 0x2463), or_(kT2, kT2, kT6), sw(kT2, 112, kT3),           // 21-23 M's slot adds s0 & 0x7F
      j(kCode + 4u * 27u), addiu(kS0, kS0, -1),                          // 24-25 K: to M
      addiu(kV1, kV1, 1000),                                             // 26 never runs
      bne(kS0, 0, -20), kNop,                                            // 27-28 M: to L
      lw(kRa, 0, kSp), kNop, jr(kRa), addiu(kSp, kSp, 16)};              // 29-32
  auto place = [&] {
    put(kCode, loop);
    put(kF1, {addiu(kV0, kA0, 7), jr(kRa), kNop});
    put(kF2, {addiu(kV0, kA0, 100), jr(kRa), kNop});
  };
  // By hand: pass s calls F1 (s + 7) or F2 (s + its immediate); a pass
  // with s a multiple of 64 then switches the call, sets F2's immediate to
  // s and M's slot to add s & 0x7F (from this pass's slot on; a nop until
  // the first switch). 13 instructions a pass, 10 more for a switch.
  bool second = false;
  uint32_t imm2 = 100, slot = 0, sum = 0;
  uint64_t want_insns = 8 + 4;
  for (uint32_t s = kPasses; s >= 1; --s) {
    sum += s + (second ? imm2 : 7u);
    want_insns += 13u;
    if ((s & 0x3Fu) == 0) {
      second = !second;
      imm2 = s;
      slot = s & 0x7Fu;
      want_insns += 10u;
    }
    sum += slot;
  }
  for (const bool forced : {true, false}) {
    SCOPED_TRACE(forced ? "forced" : "not forced");
    const LoopSeen a = run_loop(false, forced, 3000, place);
    const uint32_t a_jal = psx_read_word(kCode + 32u), a_f2 = psx_read_word(kF2), a_slot = psx_read_word(kCode + 112u);
    const LoopSeen b = run_loop(true, forced, 3000, place);
    const uint32_t b_jal = psx_read_word(kCode + 32u), b_f2 = psx_read_word(kF2), b_slot = psx_read_word(kCode + 112u);
    expect_same_loop(a, b);
    EXPECT_EQ(a_jal, b_jal);
    EXPECT_EQ(a_f2, b_f2);
    EXPECT_EQ(a_slot, b_slot);
    EXPECT_EQ(b.gpr[kV1], sum);
    EXPECT_EQ(b.insns, want_insns);
    // 15 switches (64 ... 960): odd, so the loop ends calling F2, whose
    // immediate the last switch (at s0 = 64) set.
    EXPECT_EQ(b_jal, jal(kF2));
    EXPECT_EQ(b_f2, 0x24820000u | 64u);
    EXPECT_EQ(b_slot, addiu(kV1, kV1, 64));
    EXPECT_EQ(b.gpr[kS0], 0u);
    EXPECT_EQ(b.gpr[kSp], 0x801FFF00u);
    // Five transfers a pass; all but a few stay in the engine (the rest
    // fall on the countdown's end, the driver's polls and the passes
    // after a store into code).
    EXPECT_GT(b.drv.chained, kPasses * 5u - 150u);
    EXPECT_LT(b.drv.chained, kPasses * 5u);
  }
}

// A load the blocks leave to the one-at-a-time path (from the BIOS ROM,
// with its bus wait) in the delay slot of the loop's branch: whatever it
// leaves open of the clock's batch and the load credits is taken up by the
// blocks the branch links to as one instruction at a time takes it up, so
// the cycles, registers and counts of a run in blocks are those of one at
// a time.
TEST_F(DirtyDispatch, ALoadLeftToOneAtATimeInADelaySlotLeavesItsCreditToTheNextBlock) {
  constexpr uint32_t kS0 = 16, kT1 = 9, kT2 = 10, kT3 = 11;
  constexpr auto addu = [](uint32_t rd, uint32_t rs, uint32_t rt) {
    return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u;
  };
  const std::vector<uint32_t> loop = {
      addiu(kS0, 0, 500), lui(kT1, 0xBFC0), addiu(kV0, 0, 0),  // 0-2
      addiu(kS0, kS0, -1), addiu(kT3, kT3, 1),                 // 3-4 L:
      addu(kV0, kV0, kT2), addiu(kT3, kT3, 2),                 // 5-6
      bne(kS0, 0, -5), lw(kT2, 0, kT1),                        // 7-8 to L
      jr(kRa), kNop};                                          // 9-10
  auto place = [&] { put(kCode, loop); };
  const LoopSeen a = run_loop(false, true, 16000, place), b = run_loop(true, true, 16000, place);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a.gpr[i], b.gpr[i]) << "r" << i;
  EXPECT_EQ(a.cycles, b.cycles);
  EXPECT_EQ(a.insns, b.insns);
  expect_same_driver_state(a.drv, b.drv);
  EXPECT_EQ(b.gpr[kS0], 0u);
  EXPECT_EQ(b.gpr[kT3], 500u * 3u);
  // Most transfers stay in the engine.
  EXPECT_GT(b.drv.chained, 400u);
}

namespace {

// A host request raised from inside a block, as a signal handler raises
// it: by the precision hook of the loop's count step at pass kRaiseAt (the
// hook runs in the block and hands nothing out), served by noting the pass.
constexpr uint32_t kReqS0 = 16, kReqS1 = 17, kReqV1 = 3;
constexpr uint32_t kReqPasses = 3000, kRaiseAt = 2900;
constexpr uint32_t kCountStep = addiu(kReqS0, kReqS0, -1);
uint32_t s_raised_at = 0, s_served_at = 0, s_serves = 0;
void raise_in_block(CPUState*, uint32_t instr, uint32_t result, uint32_t, uint32_t) {
  if (instr == kCountStep && result == kRaiseAt) {
    g_psx_host_request_pending = 1;
    s_raised_at = result;
  }
}
const PsxPrecisionHooks kRaising = {nullptr, nullptr, raise_in_block, nullptr, nullptr, nullptr, {}};
void note_the_pass(CPUState* cpu, uint32_t) {
  s_serves++;
  s_served_at = cpu->gpr[kReqS0];
  g_psx_host_request_pending = 0;
}

}  // namespace

// A request raised while the engine links blocks (no call out of it comes
// between the raise and the transfers that follow) is served at a safe
// point within a bounded number of guest instructions: at the latest where
// the driver's count reaches its next multiple of 4096, where the driver
// polls and every transfer is handed back to it. The driver counts a
// transfer with its delay slot as one instruction: a pass (a call, the
// callee's return and the loop's branch, each with its delay slot, and the
// count step) counts four, so the request is served within 4096 / 4 + 1
// passes after the raise (raised in the first 4096, it is served at the
// 1024th pass). Registers and cycles are those of the one-at-a-time
// interpreter, which serves the request at the pass's next transfer.
TEST_F(DirtyDispatch, AHostRequestRaisedInsideLinkedBlocksIsServedWithinAPoll) {
  constexpr uint32_t kFn = kCode + 0x100u;
  constexpr auto addu = [](uint32_t rd, uint32_t rs, uint32_t rt) {
    return (rs << 21) | (rt << 16) | (rd << 11) | 0x21u;
  };
  const std::vector<uint32_t> loop = {
      addiu(kReqS0, 0, kReqPasses), or_(kReqS1, kRa, 0), addiu(kReqV1, 0, 0),  // 0-2
      jal(kFn), addiu(kA0, kReqS0, 0),                                        // 3-4 L:
      kCountStep, bne(kReqS0, 0, -4), addu(kReqV1, kReqV1, kV0),              // 5-7 to L
      jr(kReqS1), kNop};                                                      // 8-9
  const std::vector<uint32_t> fn = {jr(kRa), addiu(kV0, kA0, 1)};
  auto place = [&] {
    put(kCode, loop);
    put(kFn, fn);
    s_raised_at = s_served_at = s_serves = 0;
    psx_set_precision_hooks(&kRaising);
    psx_set_host_request_service(note_the_pass);
  };
  struct Seen {
    LoopSeen loop;
    uint32_t raised_at, served_at, serves;
  };
  auto run = [&](bool decoded) {
    // The countdown does not run out in the loop's 9000 transfers (the
    // maintenance would serve the request too).
    Seen s{run_loop(decoded, true, 16000, place), s_raised_at, s_served_at, s_serves};
    psx_set_precision_hooks(nullptr);
    psx_set_host_request_service(nullptr);
    g_psx_host_request_pending = 0;
    return s;
  };
  const Seen a = run(false), b = run(true);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(a.loop.gpr[i], b.loop.gpr[i]) << "r" << i;
  EXPECT_EQ(a.loop.cycles, b.loop.cycles);
  EXPECT_EQ(a.loop.insns, b.loop.insns);
  // By hand: the callee returns s0 + 1 for s0 = 3000 down to 1.
  EXPECT_EQ(b.loop.gpr[kReqV1], kReqPasses * (kReqPasses + 1u) / 2u + kReqPasses);
  for (const Seen* s : {&a, &b}) {
    EXPECT_EQ(s->raised_at, kRaiseAt);
    EXPECT_EQ(s->serves, 1u);
  }
  // One at a time: served at the branch that ends the raising pass.
  EXPECT_EQ(a.served_at, kRaiseAt);
  EXPECT_LE(b.served_at, kRaiseAt);
  EXPECT_GE(b.served_at + (4096u / 4u + 1u), kRaiseAt);
  // The engine finished most transfers itself, before the raise and after.
  EXPECT_GT(b.loop.drv.chained, kReqPasses * 3u - 100u);
}

// The wait watcher armed while an interpreted loop runs: the loop's safe
// points report to it as compiled code's do, it finds no pass it may skip
// (interpreted code ran in each) and gives up within a few passes, which
// opens the bus's store gate again. Guest time and values are those of a
// run with no watcher.
TEST_F(DirtyDispatch, AWatchedInterpretedLoopEndsTheWatchAndKeepsItsTime) {
  constexpr uint32_t kS0 = 16, kT1 = 9;
  const std::vector<uint32_t> loop = {
      addiu(kS0, 0, 40),                                   // 0
      addiu(kS0, kS0, -1), addiu(kT1, kT1, 3),              // 1-2 loop:
      bne(kS0, 0, -3), sw(kT1, 0xF00, kT0),                 // 3-4
      jr(kRa), kNop};                                       // 5-6
  struct Seen {
    uint32_t gpr[32];
    uint64_t cycles, skips;
    int watch_after;
    uint32_t gates;
  };
  auto run = [&](bool watched) {
    SetUp();
    psx_wait_reset();
    g_psx_wait_skip_enabled = 1;
    put(kCode, loop);
    cpu_.gpr[kT0] = kCode;
    const uint64_t skips = psx_wait_skip_count();
    if (watched) {
      psx_wait_note_deadline();  // as a device service at its deadline arms it
      EXPECT_EQ(g_psx_wait_watch, 1);
      EXPECT_EQ(psx_native_gates(&cpu_) & PSX_NATIVE_GATE_STORES, 0u) << "the watcher sees every store";
    }
    call(kCode);
    Seen seen{};
    std::memcpy(seen.gpr, cpu_.gpr, sizeof seen.gpr);
    seen.cycles = psx_cycle_count + g_psx_cyc_batch;
    seen.skips = psx_wait_skip_count() - skips;
    seen.watch_after = g_psx_wait_watch;
    seen.gates = psx_native_gates(&cpu_);
    psx_wait_reset();
    g_psx_wait_skip_enabled = -1;
    return seen;
  };
  const Seen plain = run(false), watched = run(true);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(plain.gpr[i], watched.gpr[i]) << "r" << i;
  EXPECT_EQ(plain.cycles, watched.cycles);
  EXPECT_EQ(watched.gpr[kT1], 40u * 3u);
  EXPECT_EQ(psx_read_word(kCode + 0xF00u), 40u * 3u) << "the last pass's store";
  EXPECT_EQ(watched.skips, 0u) << "interpreted passes are never skipped";
  EXPECT_EQ(watched.watch_after, 0) << "the watcher gave up on the interpreted loop";
  EXPECT_NE(watched.gates & PSX_NATIVE_GATE_STORES, 0u) << "the store gate is open again";
}

// A branch over one ALU word with a NOP in its slot (an "if" of one
// statement), which a block takes in its stride (a skip): each condition
// kind, each with its own kind of skipped word, going both ways from pass
// to pass. The countdown runs out in the loop and the instruction count
// crosses multiples of 4096, so some of the skips' transfers go to the
// driver; registers, cycles, counts, execution bits and the safe points'
// state are those of the one-at-a-time interpreter, and v0 and the count
// are those of a host model of the loop.
TEST_F(DirtyDispatch, ABranchOverOneWordRunsItAsOneByOne) {
  constexpr uint32_t kS0 = 16, kPasses = 3000;
  constexpr auto itype = [](uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
  };
  constexpr auto rtype = [](uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
  };
  struct Case {
    const char* name;
    uint32_t branch;  // on t0, over the next word but one
    bool (*taken)(int32_t t0);
    uint32_t skipped;  // v0 from v0 and s0
    uint32_t (*run)(uint32_t v0, uint32_t s0);
  };
  const Case cases[] = {
      {"beq, addu", itype(4, kT0, 0, 2), [](int32_t t) { return t == 0; }, rtype(0x21, kV0, kS0, kV0, 0),
       [](uint32_t v, uint32_t s) { return v + s; }},
      {"bne, xor", itype(5, kT0, 0, 2), [](int32_t t) { return t != 0; }, rtype(0x26, kV0, kS0, kV0, 0),
       [](uint32_t v, uint32_t s) { return v ^ s; }},
      {"blez, sll", itype(6, kT0, 0, 2), [](int32_t t) { return t <= 0; }, rtype(0x00, 0, kV0, kV0, 3),
       [](uint32_t v, uint32_t) { return v << 3; }},
      {"bgtz, ori", itype(7, kT0, 0, 2), [](int32_t t) { return t > 0; }, itype(0xD, kV0, kV0, 0x8421),
       [](uint32_t v, uint32_t) { return v | 0x8421u; }},
      {"bltz, sltu", itype(1, kT0, 0, 2), [](int32_t t) { return t < 0; }, rtype(0x2B, kS0, kV0, kV0, 0),
       [](uint32_t v, uint32_t s) { return s < v ? 1u : 0u; }},
      {"bgez, addiu", itype(1, kT0, 1, 2), [](int32_t t) { return t >= 0; }, addiu(kV0, kV0, 77),
       [](uint32_t v, uint32_t) { return v + 77u; }},
  };
  for (const Case& c : cases) {
    const std::vector<uint32_t> loop = {
        addiu(kS0, 0, kPasses), addiu(kV0, 0, 0x55),     // 0-1
        addiu(kS0, kS0, -1), itype(0xC, kS0, kT0, 3),    // 2-3 L: t0 = (s0 & 3) - 1
        addiu(kT0, kT0, -1),                             // 4
        c.branch, kNop,                                  // 5-6 over word 7
        c.skipped,                                       // 7
        bne(kS0, 0, -7), kNop,                           // 8-9 to L
        jr(kRa), kNop};                                  // 10-11
    // The host model.
    uint32_t v0 = 0x55, runs = 0;
    for (uint32_t s0 = kPasses; s0-- != 0;) {
      if (c.taken(static_cast<int32_t>(s0 & 3u) - 1)) continue;
      v0 = c.run(v0, s0);
      runs++;
    }
    auto place = [&] { put(kCode, loop); };
    for (const bool forced : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (forced ? ", forced" : ", not forced"));
      const uint64_t skips0 = g_interp_skips;
      const LoopSeen a = run_loop(false, forced, 2000, place);
      EXPECT_EQ(g_interp_skips, skips0) << "one at a time, no skip";
      const LoopSeen b = run_loop(true, forced, 2000, place);
      expect_same_loop(a, b);
      // Most passes take the branch as a skip.
      EXPECT_GT(g_interp_skips - skips0, kPasses - 100u);
      EXPECT_EQ(b.gpr[kV0], v0);
      EXPECT_EQ(b.insns, 2u + 7u * kPasses + runs + 2u);
    }
  }
}

// Every ALU word followed by every other (each a loop of its own, the
// second reading what the first wrote, with a multiply and MFLO after them
// whose result the next pass reads) runs in blocks as one at a time, and
// leaves the registers a host model of the loops gives.
TEST_F(DirtyDispatch, EveryPairOfAluWordsRunsAsOneByOne) {
  constexpr uint32_t kS0 = 16, kT1 = 9, kT2 = 10, kPasses = 40, kImm = 0x8765u;
  constexpr int32_t kSimm = static_cast<int32_t>(0xFFFF8765u);
  constexpr auto itype = [](uint32_t op, uint32_t rs, uint32_t rt, uint32_t imm) {
    return (op << 26) | (rs << 21) | (rt << 16) | (imm & 0xFFFFu);
  };
  constexpr auto rtype = [](uint32_t funct, uint32_t rs, uint32_t rt, uint32_t rd, uint32_t sa) {
    return (rs << 21) | (rt << 16) | (rd << 11) | (sa << 6) | funct;
  };
  // Each op as the word d = op(x, y) (its form and its function or major
  // opcode) and as the host computes it.
  enum Form { kThree, kShift, kShiftV, kImmediate, kUpper };
  struct Op {
    const char* name;
    Form form;
    uint32_t code;
    uint32_t (*value)(uint32_t x, uint32_t y);
  };
  const Op ops[] = {
      {"sll", kShift, 0x00, [](uint32_t x, uint32_t) { return x << 7; }},
      {"srl", kShift, 0x02, [](uint32_t x, uint32_t) { return x >> 7; }},
      {"sra", kShift, 0x03, [](uint32_t x, uint32_t) { return static_cast<uint32_t>(static_cast<int32_t>(x) >> 7); }},
      {"sllv", kShiftV, 0x04, [](uint32_t x, uint32_t y) { return x << (y & 31u); }},
      {"srlv", kShiftV, 0x06, [](uint32_t x, uint32_t y) { return x >> (y & 31u); }},
      {"srav", kShiftV, 0x07,
       [](uint32_t x, uint32_t y) { return static_cast<uint32_t>(static_cast<int32_t>(x) >> (y & 31u)); }},
      {"addu", kThree, 0x21, [](uint32_t x, uint32_t y) { return x + y; }},
      {"subu", kThree, 0x23, [](uint32_t x, uint32_t y) { return x - y; }},
      {"and", kThree, 0x24, [](uint32_t x, uint32_t y) { return x & y; }},
      {"or", kThree, 0x25, [](uint32_t x, uint32_t y) { return x | y; }},
      {"xor", kThree, 0x26, [](uint32_t x, uint32_t y) { return x ^ y; }},
      {"nor", kThree, 0x27, [](uint32_t x, uint32_t y) { return ~(x | y); }},
      {"slt", kThree, 0x2A,
       [](uint32_t x, uint32_t y) { return static_cast<int32_t>(x) < static_cast<int32_t>(y) ? 1u : 0u; }},
      {"sltu", kThree, 0x2B, [](uint32_t x, uint32_t y) { return x < y ? 1u : 0u; }},
      {"addiu", kImmediate, 0x09, [](uint32_t x, uint32_t) { return x + static_cast<uint32_t>(kSimm); }},
      {"slti", kImmediate, 0x0A, [](uint32_t x, uint32_t) { return static_cast<int32_t>(x) < kSimm ? 1u : 0u; }},
      {"sltiu", kImmediate, 0x0B, [](uint32_t x, uint32_t) { return x < static_cast<uint32_t>(kSimm) ? 1u : 0u; }},
      {"andi", kImmediate, 0x0C, [](uint32_t x, uint32_t) { return x & kImm; }},
      {"ori", kImmediate, 0x0D, [](uint32_t x, uint32_t) { return x | kImm; }},
      {"xori", kImmediate, 0x0E, [](uint32_t x, uint32_t) { return x ^ kImm; }},
      {"lui", kUpper, 0x0F, [](uint32_t, uint32_t) { return kImm << 16; }},
  };
  auto word = [&](const Op& o, uint32_t d, uint32_t x, uint32_t y) {
    switch (o.form) {
      case kThree: return rtype(o.code, x, y, d, 0);
      case kShift: return rtype(o.code, 0, x, d, 7);
      case kShiftV: return rtype(o.code, y, x, d, 0);
      case kImmediate: return itype(o.code, x, d, kImm);
      case kUpper: break;
    }
    return itype(o.code, 0, d, kImm);
  };
  // t1, t2 = 0x9ABCDEF1, 0x12345678; then for each pair a loop of kPasses:
  // t0 = a(t1, t2); t1 = b(t0, t1); t2 = lo of t0 * t1.
  std::vector<uint32_t> code = {lui(kT1, 0x9ABC), ori(kT1, kT1, 0xDEF1), lui(kT2, 0x1234), ori(kT2, kT2, 0x5678)};
  uint32_t t0 = 0, t1 = 0x9ABCDEF1u, t2 = 0x12345678u;
  for (const Op& a : ops)
    for (const Op& b : ops) {
      const std::vector<uint32_t> loop = {
          addiu(kS0, 0, kPasses),                                         // 0
          word(a, kT0, kT1, kT2), word(b, kT1, kT0, kT1),                // 1-2 L:
          rtype(0x18, kT0, kT1, 0, 0), rtype(0x12, 0, 0, kT2, 0),        // 3-4 mult, mflo
          addiu(kS0, kS0, -1), bne(kS0, 0, -6), kNop};                    // 5-7 to L
      code.insert(code.end(), loop.begin(), loop.end());
      for (uint32_t k = 0; k < kPasses; ++k) {
        t0 = a.value(t1, t2);
        t1 = b.value(t0, t1);
        t2 = static_cast<uint32_t>(static_cast<int64_t>(static_cast<int32_t>(t0)) * static_cast<int32_t>(t1));
      }
    }
  code.push_back(jr(kRa));
  code.push_back(kNop);
  auto place = [&] { put(kCode, code); };
  const LoopSeen a = run_loop(false, false, 2000, place);
  const uint64_t quiet0 = g_interp_quiet_runs;
  const LoopSeen b = run_loop(true, false, 2000, place);
  EXPECT_GT(g_interp_quiet_runs - quiet0, 441u) << "the loops ran in the quiet engine";
  expect_same_loop(a, b);
  EXPECT_EQ(b.gpr[kT0], t0);
  EXPECT_EQ(b.gpr[kT1], t1);
  EXPECT_EQ(b.gpr[kT2], t2);
  EXPECT_EQ(b.insns, 4u + 441u * (1u + 7u * kPasses) + 2u);
}

// A debug server standing in for the machine's own: it counts its polls,
// and says whether it runs.
int g_server_polls = 0;
int g_server_on = 0;
void count_poll() { ++g_server_polls; }
int server_on() { return g_server_on; }
const PsxDebugHooks kCountingServer = [] {
  PsxDebugHooks h{};
  h.server_poll = count_poll;
  h.server_running = server_on;
  return h;
}();

// A loop of short blocks (a branch over one word inside it, the loop's
// branch at its end) stays in the quiet engine from one poll of the driver
// to the next, running as one at a time across every poll: the engine is
// left only where the driver's count reaches a multiple of 4096 (or would
// run past it), where the safe point's countdown runs out and at the
// devices' deadlines; after each of those every block of the loop (the
// loop's, the skip's two targets) is linked once more by the engine that
// asks every test before the quiet engine links to it again. Asking the
// count's and the countdown's bounds of the instruction count instead
// leaves it several times between polls (431 entries here, against 177).
// While the debug server does not run, its poll does nothing: a transfer
// at a multiple of 4096 is linked as any other, and the quiet engine goes
// back at those counts only for the linked transfer's own tests (the
// host's request word), with no call out and nothing linked again (here
// 91 entries against 177, and 15 transfers more finished in the engine).
TEST_F(DirtyDispatch, AQuietLoopStaysInTheQuietEngineFromPollToPoll) {
  constexpr uint32_t kS0 = 16, kPasses = 30000;
  const uint32_t andi_t0 = (0xCu << 26) | (kS0 << 21) | (kT0 << 16) | 3u;   // t0 = s0 & 3
  const uint32_t beq_t0 = (4u << 26) | (kT0 << 21) | 2u;                   // over the next word but one
  const uint32_t addu_v0 = (kV0 << 21) | (kS0 << 16) | (kV0 << 11) | 0x21u;  // v0 += s0
  const std::vector<uint32_t> loop = {addiu(kS0, 0, kPasses), addiu(kV0, 0, 0x55),  // 0-1
                                      addiu(kS0, kS0, -1),    andi_t0,              // 2-3 L
                                      beq_t0,                 kNop,                 // 4-5 over word 6
                                      addu_v0,                                      // 6
                                      bne(kS0, 0, -6),        kNop,                 // 7-8 to L
                                      jr(kRa),                kNop};                // 9-10
  uint32_t v0 = 0x55;
  for (uint32_t s0 = kPasses; s0-- != 0;)
    if ((s0 & 3u) != 0) v0 += s0;
  struct Case {
    const char* name;
    bool counting;  // the counting server in place of the machine's own
    int on;
  };
  const Case cases[] = {{"a server that runs", true, 1},
                        {"a server that does not run", true, 0},
                        {"the machine's own, not started", false, 0}};
  uint64_t quiet_on = 0, chained_on = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto place = [&] {
      put(kCode, loop);
      if (c.counting) psx_set_debug_hooks(&kCountingServer);
    };
    g_server_on = c.on;
    g_server_polls = 0;
    const LoopSeen a = run_loop(false, false, 2000, place);
    const int polls_a = g_server_polls;
    g_server_polls = 0;
    const uint64_t quiet0 = g_interp_quiet_runs;
    const LoopSeen b = run_loop(true, false, 2000, place);
    const uint64_t quiet = g_interp_quiet_runs - quiet0;
    const int polls_b = g_server_polls;
    expect_same_loop(a, b);
    EXPECT_EQ(b.gpr[kV0], v0);
    // The driver's polls, the countdown's ends (after 2000 transfers, then
    // every 16384) and the deadlines (at most 65536 cycles apart, sooner
    // where a device falls due: counted here as one every 16384): each
    // leaves the engine once and costs each of the three blocks an entry.
    const uint64_t polls = b.insns / 4096u + 1u, ends = 2u * kPasses / 16384u + 2u;
    const uint64_t deadlines = b.cycles / 16384u + 1u;
    EXPECT_LE(quiet, 4u * (polls + ends + deadlines)) << polls << " polls, " << b.cycles << " cycles";
    EXPECT_GE(quiet, polls / 2u) << "the loop ran in the quiet engine";
    if (c.on) {
      // The server is polled where one at a time polls it.
      EXPECT_EQ(polls_b, polls_a);
      EXPECT_GT(polls_b, 0);
      quiet_on = quiet;
      chained_on = b.drv.chained;
    } else {
      EXPECT_LT(quiet, quiet_on * 3u / 4u) << "left at the polls as if the server ran";
      EXPECT_GT(b.drv.chained, chained_on) << "the transfers at the polls went to the driver";
    }
  }
}

// The cycle profile's samples where a loop links from a short block to a
// long one: a jump's block of three words links to a block many times its
// charges, which begins with a branch over one word whose rest holds the
// long body: four loads (each read two words after it), or 19 ALU words.
// Near each sample a link must ask the charges of the block it goes to, not
// those of the block it leaves (one that went on past the sample would take
// it late): every sample (its cycle, the return address, each field), the
// registers, cycles, counts and the driver's state come out as one at a
// time, at every period, and the registers are those of a model of the
// loop. The ALU body is run word by word where it reaches a sample.
TEST_F(DirtyDispatch, ProfileSamplesWhereAShortBlockLinksToALongOne) {
  constexpr uint32_t kT1 = 9, kT2 = 10, kT3 = 11, kT4 = 12, kT5 = 13, kT6 = 14, kT7 = 15, kS0 = 16;
  constexpr uint32_t kPasses = 3000, kData = 0x80140000u;
  const auto word = [](uint32_t i) { return 0x01020304u * (i + 1u); };
  // The model's sums: of s0 over the passes (kPasses - 1 down to 0), its
  // xor, and of v0 (the odd s0 so far) after each pass.
  uint32_t sum = 0, xored = 0, v0 = 0, v0_sum = 0;
  for (uint32_t s0 = kPasses; s0-- != 0;) {
    sum += s0;
    xored ^= s0;
    v0 += s0 & 1u;
    v0_sum += v0;
  }
  std::vector<uint32_t> alu;
  for (int k = 0; k < 9; ++k) alu.push_back(addu(kT3, kT3, kS0));
  for (int k = 0; k < 9; ++k) alu.push_back(xor_(kT5, kT5, kS0));
  alu.push_back(addu(kT7, kT7, kV0));
  struct Case {
    const char* name;
    std::vector<uint32_t> body;
    uint32_t t3, t5, t7;
    bool stepped;  // samples taken in the quiet engine at every period
  };
  const Case cases[] = {
      {"loads",
       {lw(kT2, 0, kA0), kNop, addu(kT3, kT3, kT2),    // t3 += word 0
        lw(kT4, 4, kA0), kNop, xor_(kT5, kT5, kT4),    // t5 ^= word 1
        lw(kT6, 8, kA0), kNop, addu(kT7, kT7, kT6),    // t7 += word 2
        lw(kT2, 12, kA0), kNop, addu(kT3, kT3, kT2)},  // t3 += word 3
       kPasses * (word(0) + word(3)), kPasses % 2u ? word(1) : 0u, kPasses * word(2), false},
      {"ALU words", alu, 9u * sum, xored, v0_sum, true},
  };
  for (const Case& c : cases) {
    std::vector<uint32_t> code = {addiu(kS0, 0, kPasses), addiu(kV0, 0, 0),  // 0-1
                                  addiu(kS0, kS0, -1),                        // 2 L: the short block
                                  j(kCode + 20u),         kNop,               // 3-4 to 5
                                  andi(kT1, kS0, 1),                          // 5 the long block
                                  beq(kT1, 0, 2),         kNop,               // 6-7 over word 8
                                  addiu(kV0, kV0, 1)};                        // 8
    code.insert(code.end(), c.body.begin(), c.body.end());
    const int32_t end = static_cast<int32_t>(code.size());
    code.insert(code.end(), {bne(kS0, 0, 2 - (end + 1)), kNop, jr(kRa), kNop});
    for (const uint32_t period : {61u, 97u, 256u, 1009u}) {
      SCOPED_TRACE(testing::Message() << c.name << ", period " << period);
      std::vector<GuestCycleSample> samples[2];
      LoopSeen seen[2];
      uint64_t quiet = 0, taken = 0;
      for (int k = 0; k < 2; ++k) {
        const uint64_t quiet0 = g_interp_quiet_runs, taken0 = g_interp_quiet_samples;
        seen[k] = run_loop(k == 1, false, 20000, [&] {
          put(kCode, code);
          put(kData, {word(0), word(1), word(2), word(3)});
          cpu_.gpr[kA0] = kData;
          psx_cycle_sample_period = period;
          psx_cycle_sample_hook = gcp_record;
          debug_cpu_ptr = &cpu_;
          guest_cycle_profile_reset();
        });
        samples[k] = coretest::profile_samples();
        psx_cycle_sample_period = 0;
        psx_cycle_sample_hook = nullptr;
        debug_cpu_ptr = nullptr;
        quiet = g_interp_quiet_runs - quiet0;
        taken = g_interp_quiet_samples - taken0;
      }
      expect_same_loop(seen[0], seen[1]);
      EXPECT_GT(seen[1].drv.chained, kPasses) << "the blocks linked";
      // The blocks ran in the quiet engine: it took the samples, or it was
      // entered again after them.
      EXPECT_GE(quiet + taken, samples[0].size() / 2u) << "the blocks ran in the quiet engine";
      EXPECT_GE(samples[0].size(), seen[0].cycles / period / 2u);
      if (c.stepped) EXPECT_GT(taken, samples[0].size() / 8u) << "samples taken there";
      coretest::expect_same_samples(samples[0], samples[1]);
      EXPECT_EQ(seen[1].gpr[kT3], c.t3);
      EXPECT_EQ(seen[1].gpr[kT5], c.t5);
      EXPECT_EQ(seen[1].gpr[kT7], c.t7);
      EXPECT_EQ(seen[1].gpr[kV0], v0);
      EXPECT_EQ(seen[1].gpr[kS0], 0u);
    }
  }
}

// Every 64th dispatch checks the safe point at its entry, counted from
// power-on and from a restored state: whatever the process dispatched
// before, a second power-on or a state load finds its entry checks where a
// first power-on finds them. A leaf (jr ra) called 64 times: by hand, the
// 64th call makes one check more than each of the 63 before it.
TEST_F(DirtyDispatch, TheEntryCheckCountsDispatchesFromPowerOnAndFromALoad) {
  const std::vector<uint32_t> leaf = {jr(kRa), kNop};
  struct Case {
    const char* name;
    uint32_t before;  // dispatches before the power-on or the load
    bool load;
  };
  const Case cases[] = {{"first power-on", 0, false},
                        {"power-on after 37 dispatches", 37, false},
                        {"power-on after 69 dispatches", 69, false},
                        {"state load after 37 dispatches", 37, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    put(kCode, leaf);
    for (uint32_t i = 0; i < c.before; ++i) call(kCode);
    if (c.load) {
      psx_cycles_resync_after_restore(&cpu_);
    } else {
      SetUp();
      put(kCode, leaf);
    }
    uint64_t checks[64];
    for (uint64_t& n : checks) {
      const SafePointCounts sp0 = SafePointCounts::now();
      call(kCode);
      n = SafePointCounts::now().since(sp0).entry;
    }
    for (int i = 1; i < 63; ++i) EXPECT_EQ(checks[i], checks[0]) << "call " << i + 1;
    EXPECT_EQ(checks[63], checks[0] + 1u) << "the 64th call";
    SetUp();
  }
}

TEST_F(DirtyDispatch, UnsupportedInstructionDeclinesFirstAndEndsARunLater) {
  put(kCode, {kCop1});
  EXPECT_EQ(dirty_ram_dispatch(&cpu_, kCode, 0), 0);
  std::vector<uint32_t> code(9, addiu(kV0, kV0, 1));
  code.push_back(kCop1);
  put(kCode, code);
  const uint64_t mid = g_dirty_ram_unsupported_midblock;
  cpu_.gpr[kV0] = 0;
  EXPECT_EQ(dirty_ram_dispatch(&cpu_, kCode, 0), 1);
  EXPECT_EQ(cpu_.pc, 0u);
  EXPECT_EQ(cpu_.gpr[kV0], 9u);
  EXPECT_EQ(g_dirty_ram_unsupported_midblock - mid, 1u);
  EXPECT_EQ(g_dirty_ram_last_unsupported_pc, kCode + 36u);
  EXPECT_EQ(std::string(g_dirty_ram_last_unsupported_reason), "primary opcode");
}

TEST_F(DirtyDispatch, TightLoopYieldsAtTheInstructionGuard) {
  put(kCode, {j(kCode), kNop});
  const uint64_t yields = g_dirty_ram_guard_yields, insns = g_dirty_ram_insns_run;
  EXPECT_EQ(dirty_ram_dispatch(&cpu_, kCode, 0), 1);
  EXPECT_EQ(cpu_.pc, kCode);
  EXPECT_EQ(g_dirty_ram_guard_yields - yields, 1u);
  EXPECT_EQ(std::string(g_dirty_ram_last_unsupported_reason), "instruction guard");
  EXPECT_GE(g_dirty_ram_insns_run - insns, 1000000u);
}

TEST_F(DirtyDispatch, SentinelOutsideAnExceptionEndsWithNoNextPc) {
  const uint64_t zero = g_pczero_count;
  EXPECT_EQ(dirty_ram_dispatch(&cpu_, 0x80000048u, 0), 1);
  EXPECT_EQ(cpu_.pc, 0u);
  EXPECT_EQ(g_pczero_count - zero, 1u);
}

TEST_F(DirtyDispatch, PcTableClaimsAndFinds) {
  EXPECT_EQ(dirty_ram_pc_table_find(0x123450u), nullptr);
  PsxDirtyPcEntry* e = dirty_ram_pc_table_slot(0x123450u);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->entry_pc, 0x123450u);
  EXPECT_EQ(dirty_ram_pc_table_find(0x123450u), e);
  EXPECT_EQ(dirty_ram_pc_table_slot(0), nullptr);
}

int s_override_calls = 0;
int override_breaks_contract(CPUState* cpu, uint32_t phys) {
  if (phys != 0x00070000u) return 0;
  s_override_calls++;
  cpu->gpr[kRa] = kCode + 0x40;  // returns somewhere else
  return 1;
}

TEST_F(DirtyDispatch, BrokenCallContractBailsAndTheDispatcherGoesOn) {
  put(kCode, {lui(kT0, 0x8007), jalr(kRa, kT0), kNop, addiu(kV0, 0, 1), jr(kRa), kNop});
  put(kCode + 0x40, {addiu(kV0, 0, 0x99), lui(kRa, kRet >> 16), ori(kRa, kRa, kRet & 0xFFFFu), jr(kRa), kNop});
  g_callret_lo = kCode;
  g_callret_hi = kCode + 0x100;
  const uint64_t seq = g_callret_seq, first = g_psx_bail_first, flat = g_psx_bail_flattened;
  g_psx_func_override_hook = override_breaks_contract;
  call(kCode);
  g_psx_func_override_hook = nullptr;
  g_callret_lo = g_callret_hi = 0;
  EXPECT_EQ(s_override_calls, 1);
  EXPECT_EQ(cpu_.gpr[kV0], 0x99u);
  EXPECT_EQ(g_psx_bail_first - first, 1u);
  EXPECT_EQ(g_psx_bail_flattened - flat, 1u);
  EXPECT_EQ(g_psx_call_bail, 0);
  ASSERT_EQ(g_callret_seq - seq, 1u);
  const uint32_t* rec = g_callret_ring[seq & 63u];
  EXPECT_EQ(rec[3], kCode + 4);
  EXPECT_EQ(rec[4], 0x80070000u);
  EXPECT_EQ(rec[6], kCode + 12);  // the link value
  EXPECT_EQ(rec[9], 6u);          // the override hook took the call
  EXPECT_EQ(rec[16], 1u);         // bail in progress at the end
}

TEST_F(DirtyDispatch, JalrLinkingAnotherRegisterIsFollowed) {
  put(kCode, {lui(kT0, kCode >> 16), ori(kT0, kT0, (kCode + 0x40) & 0xFFFFu), jalr(kV0, kT0), kNop,
              addiu(3, 0, 5), jr(kRa), kNop});
  put(kCode + 0x40, {addiu(5, 0, 3), jr(kV0), kNop});
  g_callret_lo = kCode;
  g_callret_hi = kCode + 0x100;
  const uint64_t seq = g_callret_seq, blocks = g_dirty_ram_blocks_run;
  call(kCode);
  g_callret_lo = g_callret_hi = 0;
  EXPECT_EQ(cpu_.gpr[5], 3u);
  EXPECT_EQ(cpu_.gpr[3], 5u);
  ASSERT_EQ(g_callret_seq - seq, 1u);
  EXPECT_EQ(g_callret_ring[seq & 63u][9], 14u);
  EXPECT_EQ(g_dirty_ram_blocks_run - blocks, 1u);  // one run: the callee was followed
}

// A native overlay function at kCode + 0x100 that the loader knows once the
// native function in low RAM has run three times: v0 += 0x100.
int overlay_call_known(uint32_t target) { return target == kCode + 0x100u && s_native_adds >= 3 ? 1 : 0; }
int overlay_call_native(CPUState* cpu, uint32_t target) {
  if (!overlay_call_known(target)) return 0;
  cpu->gpr[kV0] += 0x100;
  cpu->pc = cpu->gpr[kRa];
  return 1;
}

// The engine follows a call it was told it may follow without asking, but
// only until something outside it runs: here the native call in each pass,
// after which the loader knows a native function at the callee.
TEST_F(DirtyDispatch, AFollowedCallIsAskedAgainOnceAnythingOutsideTheEngineRan) {
  PsxOverlayHooks hooks{};
  hooks.call_native = overlay_call_native;
  hooks.call_known = overlay_call_known;
  // Six passes of: the callee twice from one call site, then the native
  // function.
  const std::vector<uint32_t> loop = {
      or_(17, kRa, 0), addiu(16, 0, 6), addiu(kV0, 0, 0),                          // 0-2
      addiu(18, 0, 2), jal(kCode + 0x100), kNop, addiu(18, 18, -1), bne(18, 0, -4),  // 3-7
      kNop, jal(kNativeRam), kNop, addiu(16, 16, -1), bne(16, 0, -10), kNop,        // 8-13
      jr(17), kNop};                                                               // 14-15
  const std::vector<uint32_t> callee = {jr(kRa), addiu(kV0, kV0, 1)};
  struct Seen {
    uint32_t v0;
    uint64_t cycles, settled;
  };
  auto run = [&](bool decoded) {
    SetUp();
    g_psx_wait_skip_enabled = 0;
    interp_set_decoded(decoded ? 1 : 0);
    interp_set_blocks(decoded ? 1 : 0);
    psx_set_overlay_hooks(&hooks);
    put(kCode, loop);
    put(kCode + 0x100, callee);
    s_native_adds = 0;
    const uint64_t c0 = psx_cycle_count, s0 = g_interp_settled_calls;
    call(kCode);
    psx_set_overlay_hooks(nullptr);
    interp_set_decoded(1);
    interp_set_blocks(1);
    EXPECT_EQ(cpu_.gpr[kRa], kCode + 0x2Cu);
    return Seen{cpu_.gpr[kV0], psx_cycle_count - c0, g_interp_settled_calls - s0};
  };
  const Seen one = run(false), fast = run(true);
  // By hand: three passes of 1 + 1 + 0x10, then three of 0x100 + 0x100 + 0x10.
  EXPECT_EQ(one.v0, 0x666u);
  EXPECT_EQ(fast.v0, 0x666u);
  EXPECT_EQ(fast.cycles, one.cycles);
  EXPECT_EQ(one.settled, 0u);
  // The second call of each of the first three passes at most (in the
  // last three the loader runs the callee).
  EXPECT_GE(fast.settled, 1u);
  EXPECT_LE(fast.settled, 3u);
}

TEST_F(DirtyDispatch, JalToDirtyWordThatIsNoCodeGoesThroughTheDispatcher) {
  put(0x80120000u, {0xFFFFFFFFu});
  put(kCode, {addiu(kSp, kSp, -16), sw(kRa, 0, kSp), jal(0x80120000u), kNop, lw(kRa, 0, kSp), addiu(kV0, 0, 4),
              jr(kRa), addiu(kSp, kSp, 16)});
  const uint64_t unknown = psx_unknown_dispatch_count();
  call(kCode);
  EXPECT_EQ(psx_unknown_dispatch_count() - unknown, 1u);
  EXPECT_EQ(g_nl_exit_code, 13);
  EXPECT_EQ(cpu_.gpr[kV0], 4u);
  EXPECT_EQ(cpu_.gpr[kSp], 0x801FFF00u);
}

// ---- Fatal paths and the switches read once: in a child process ----

void enter_temp_dir() {
  const auto dir = std::filesystem::temp_directory_path() / ("integrity_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  if (chdir(dir.c_str()) != 0) std::_Exit(3);
}

TEST_F(DirtyDispatch, RunawayRecursionStopsAtTheGuard) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  put(kCode, outer_code(kCode));  // the callback is outer itself
  EXPECT_EXIT(
      {
        enter_temp_dir();
        call(kCode);
      },
      ::testing::ExitedWithCode(1), "dispatch recursion guard tripped .* runaway self-call");
}

// Host frames of about 4 KB each, then a compiled call at the bottom.
__attribute__((noinline)) int deep_enter_compiled(int depth, CPUState* cpu) {
  volatile char pad[4096];
  pad[0] = static_cast<char>(depth);
  if (depth == 0) return interp_enter_compiled(cpu, kGameFn);
  const int r = deep_enter_compiled(depth - 1, cpu);
  return r + (pad[0] & 0);
}

TEST_F(DirtyDispatch, CompiledCallFromADeepHostStackBails) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_MIXED_STACK_KB", "64", 1);
        const uint64_t calls = s_game_fn_calls;
        const int r = deep_enter_compiled(32, &cpu_);
        const bool bailed = r == 1 && g_psx_call_bail == 1 && cpu_.pc == kGameFn && s_game_fn_calls == calls;
        std::_Exit(bailed ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Kernel code the kernel rewrote ----

// A kernel patch range [0x524, 0x538) followed by a compiled body at 0x538
// (the kernel copy as the BIOS makes it, here of the synthetic ROM, whose
// word at 0x538 is one a straight line would go on with): the rewritten
// words run interpreted, with the kernel's software load delay, and control
// goes back to the body where the range ends.
const PsxKernelBody kStretchBodies[] = {{0x538u, 0x538u, 0x560u}};
const PsxKernelPatchRange kStretchPatches[] = {{0x524u, 0x538u}};
PsxBiosImage s_stretch_image = {0x500u, 0x4BA0u, 0x1E4D4u, 0, 0, 0x80000u, 0, 0, "", "KS-TEST", 1u};
const PsxBiosBackend kStretchBackend = {&s_stretch_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,
                                        kStretchBodies,   1,                     kStretchPatches,
                                        1};

class KernelStretch : public DirtyDispatch {
 protected:
  // A fresh boot under backend, one instruction at a time or decoded, with
  // the kernel copy the BIOS makes (here of the synthetic ROM).
  void boot_kernel_copy(const PsxBiosBackend& backend, bool decoded) {
    SetUp();
    interp_set_decoded(decoded ? 1 : 0);
    interp_set_blocks(decoded ? 1 : 0);
    EXPECT_EQ(psx_bios_activate(&backend), 1);
    psx_kernel_bless_reset_for_boot();
    std::memcpy(memory_get_ram_ptr() + 0x500u, memory_get_bios_ptr() + 0x1E4D4u, 0x4BA0u - 0x500u);
  }
  static constexpr uint32_t kA1 = 5, kA2 = 6, kV1 = 3;
  void TearDown() override {
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    switches_back();
  }
  // What dispatching the stretch left, one at a time or decoded.
  struct Seen {
    int handled;
    uint32_t pc, gpr[32];
    uint64_t cycles, insns, handoffs;
    std::vector<uint32_t> pc_bits;
  };
  Seen run(bool decoded) {
    boot_kernel_copy(kStretchBackend, decoded);
    psx_write_word(0x700u, 0x12345678u);
    // The load's value is withheld for one instruction: the word after it
    // sees a1 as it was, the second after it the loaded value.
    put(0x80000524u, {lw(kA1, 0x700, 0), or_(kA2, kA1, 0), addiu(kV0, 0, 7), addiu(kV1, 0, 9), or_(kA0, kA1, 0)});
    cpu_.gpr[kA1] = 0x1111u;
    const uint64_t insns = g_dirty_ram_insns_run, handoffs = g_dirty_ram_native_handoffs;
    Seen s{};
    s.handled = dirty_ram_dispatch(&cpu_, 0x80000524u, 0);
    s.pc = cpu_.pc;
    std::memcpy(s.gpr, cpu_.gpr, sizeof s.gpr);
    s.cycles = psx_cycle_count + g_psx_cyc_batch;
    s.insns = g_dirty_ram_insns_run - insns;
    s.handoffs = g_dirty_ram_native_handoffs - handoffs;
    s.pc_bits = {g_dirty_ram_exec_pc_bitmap, g_dirty_ram_exec_pc_bitmap + 32};
    return s;
  }
};

TEST_F(KernelStretch, RewrittenWordsRunWithTheLoadDelayAndHandBackWhereTheRangeEnds) {
  const Seen one = run(false), dec = run(true);
  for (const Seen* s : {&one, &dec}) {
    EXPECT_EQ(s->handled, 1);
    EXPECT_EQ(s->pc, 0x80000538u) << "the intact body from the range's end runs natively";
    EXPECT_EQ(s->handoffs, 1u);
    EXPECT_EQ(s->insns, 5u);
    EXPECT_EQ(s->gpr[kA2], 0x1111u) << "the load delay slot sees the old value";
    EXPECT_EQ(s->gpr[kA1], 0x12345678u);
    EXPECT_EQ(s->gpr[kA0], 0x12345678u);
    EXPECT_EQ(s->gpr[kV0], 7u);
    EXPECT_EQ(s->gpr[kV1], 9u);
  }
  // Decoded, the stretch leaves what one at a time leaves.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(one.gpr[i], dec.gpr[i]) << "r" << i;
  EXPECT_EQ(one.cycles, dec.cycles);
  EXPECT_EQ(one.pc_bits, dec.pc_bits);
}

// The acknowledge the kernel rewrites into its interrupt handler, inside
// the range [0x524, 0x538): lui t0, 0x1F80; addiu t1, zero, -2; sw t1,
// 0x1070(t0) (I_STAT, where a store clears the bits it holds zero);
// nop; addiu v0, zero, 7. With the VBlank and GPU bits pending and none
// unmasked, one run clears the VBlank bit only, runs the five words and
// hands back at 0x538 where the range ends, decoded as one at a time:
// the same registers, I_STAT, count and cycles.
TEST_F(KernelStretch, TheAcknowledgeLineClearsItsBitAndHandsBackAtTheRangeEnd) {
  constexpr uint32_t kT1 = 9;
  struct Seen {
    uint32_t pc, t0, t1, v0, stat;
    uint64_t insns, handoffs, cycles;
  };
  auto run_line = [&](bool decoded) {
    boot_kernel_copy(kStretchBackend, decoded);
    put(0x80000524u, {lui(kT0, 0x1F80u), addiu(kT1, 0, -2), sw(kT1, 0x1070, kT0), 0u, addiu(kV0, 0, 7)});
    interrupts_set_mask(0);
    interrupts_set_stat(0x3u);
    cpu_.gpr[kT0] = cpu_.gpr[kT1] = cpu_.gpr[kV0] = 0;
    const uint64_t insns = g_dirty_ram_insns_run, handoffs = g_dirty_ram_native_handoffs;
    const uint64_t cycles = psx_cycle_count + g_psx_cyc_batch;
    Seen s{};
    EXPECT_EQ(dirty_ram_dispatch(&cpu_, 0x80000524u, 0), 1);
    s.pc = cpu_.pc;
    s.t0 = cpu_.gpr[kT0];
    s.t1 = cpu_.gpr[kT1];
    s.v0 = cpu_.gpr[kV0];
    s.stat = interrupts_get_stat();
    s.insns = g_dirty_ram_insns_run - insns;
    s.handoffs = g_dirty_ram_native_handoffs - handoffs;
    s.cycles = psx_cycle_count + g_psx_cyc_batch - cycles;
    return s;
  };
  const Seen one = run_line(false), dec = run_line(true);
  for (const Seen* s : {&one, &dec}) {
    EXPECT_EQ(s->pc, 0x80000538u) << "the intact body from the range's end runs natively";
    EXPECT_EQ(s->t0, 0x1F800000u);
    EXPECT_EQ(s->t1, 0xFFFFFFFEu);
    EXPECT_EQ(s->v0, 7u);
    EXPECT_EQ(s->stat, 0x2u) << "only the VBlank bit is acknowledged";
    EXPECT_EQ(s->insns, 5u);
    EXPECT_EQ(s->handoffs, 1u);
    EXPECT_GE(s->cycles, 5u) << "every word issues in a cycle at least";
  }
  EXPECT_EQ(one.cycles, dec.cycles);
}

// Two patch ranges, [0x52C, 0x538) and [0x53C, 0x540), the first followed
// by a compiled body at 0x538 whose first word (of the synthetic ROM) a
// straight line would go on with: a run from 0x52C, 0x530 or 0x534 hands
// back at 0x538, the nearer end, after the words up to it, decoded as one
// at a time. Booted again under a backend whose range [0x52C, 0x534) ends
// before a body at 0x534 (its word left as the ROM has it), the same run
// hands back there.
const PsxKernelBody kTwoRangeBodies[] = {{0x538u, 0x538u, 0x53Cu}};
const PsxKernelPatchRange kTwoRanges[] = {{0x52Cu, 0x538u}, {0x53Cu, 0x540u}};
const PsxBiosBackend kTwoRangeBackend = {&s_stretch_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,
                                         kTwoRangeBodies,  1,                     kTwoRanges,
                                         2};
const PsxKernelBody kShortRangeBodies[] = {{0x534u, 0x534u, 0x538u}};
const PsxKernelPatchRange kShortRange[] = {{0x52Cu, 0x534u}};
const PsxBiosBackend kShortRangeBackend = {&s_stretch_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call,
                                           kShortRangeBodies, 1,                    kShortRange,
                                           1};

TEST_F(KernelStretch, ALineHandsBackAtTheNearestRangeEnd) {
  struct Case {
    const PsxBiosBackend* backend;
    bool decoded;
    size_t words;  // of addiu 1, 2, 3 at 0x52C, 0x530, 0x534
    uint32_t start, back;
    uint64_t insns;
    uint32_t v0, a0, v1;
  };
  // In this order: the second run, decoded from the same start right
  // after the first, asks for the range end there under the new backend.
  const Case cases[] = {{&kTwoRangeBackend, true, 3, 0x8000052Cu, 0x80000538u, 3, 1, 2, 3},
                        {&kShortRangeBackend, true, 2, 0x8000052Cu, 0x80000534u, 2, 1, 2, 0},
                        {&kTwoRangeBackend, false, 3, 0x8000052Cu, 0x80000538u, 3, 1, 2, 3},
                        {&kShortRangeBackend, false, 2, 0x8000052Cu, 0x80000534u, 2, 1, 2, 0},
                        {&kTwoRangeBackend, true, 3, 0x80000530u, 0x80000538u, 2, 0, 2, 3},
                        {&kTwoRangeBackend, false, 3, 0x80000530u, 0x80000538u, 2, 0, 2, 3},
                        {&kTwoRangeBackend, true, 3, 0x80000534u, 0x80000538u, 1, 0, 0, 3},
                        {&kTwoRangeBackend, false, 3, 0x80000534u, 0x80000538u, 1, 0, 0, 3}};
  const std::vector<uint32_t> words = {addiu(kV0, 0, 1), addiu(kA0, 0, 2), addiu(kV1, 0, 3)};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.start << " to " << c.back << (c.decoded ? " decoded" : ""));
    boot_kernel_copy(*c.backend, c.decoded);
    put(0x8000052Cu, {words.begin(), words.begin() + static_cast<std::ptrdiff_t>(c.words)});
    cpu_.gpr[kV0] = cpu_.gpr[kA0] = cpu_.gpr[kV1] = 0;
    const uint64_t insns = g_dirty_ram_insns_run, handoffs = g_dirty_ram_native_handoffs;
    EXPECT_EQ(dirty_ram_dispatch(&cpu_, c.start, 0), 1);
    EXPECT_EQ(cpu_.pc, c.back);
    EXPECT_EQ(g_dirty_ram_insns_run - insns, c.insns);
    EXPECT_EQ(g_dirty_ram_native_handoffs - handoffs, 1u);
    EXPECT_EQ(cpu_.gpr[kV0], c.v0);
    EXPECT_EQ(cpu_.gpr[kA0], c.a0);
    EXPECT_EQ(cpu_.gpr[kV1], c.v1);
  }
}

// A line's stop is kept between runs, so a rewrite of its words between
// two runs has to show in the second. The first run from 0x52C starts
// with a load, which no decoded line takes in the kernel area (the
// kernel's load delay): by hand, the line from 0x52C has no stop of its
// own. The word is then rewritten into an addiu, by a CPU store, by a DMA
// transfer, or behind the bus as a state restore does, and the same
// dispatch runs again: now a straight line of three words that ends where
// the range does, at 0x538, with the new word's value in a0. A stop kept
// from the first run would carry the line past 0x538 into the body.
TEST_F(KernelStretch, AKeptLineRunsTheWordsInRamNow) {
  const uint32_t rewritten = addiu(kA0, 0, 0x55);
  const uint8_t bytes[4] = {static_cast<uint8_t>(rewritten), static_cast<uint8_t>(rewritten >> 8),
                            static_cast<uint8_t>(rewritten >> 16), static_cast<uint8_t>(rewritten >> 24)};
  struct Case {
    const char* name;
    std::function<void()> rewrite;
  };
  const Case cases[] = {
      {"CPU store", [&] { psx_write_word(0x8000052Cu, rewritten); }},
      {"DMA transfer", [&] { EXPECT_EQ(dma_host_cdrom_write(0x52Cu, bytes, 4, -1), 1); }},
      {"state restore", [&] {
         std::memcpy(memory_get_ram_ptr() + 0x52Cu, bytes, 4);
         overlay_watch_invalidate_after_ram_restore();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    boot_kernel_copy(kTwoRangeBackend, true);
    psx_write_word(0x700u, 0x12345678u);
    put(0x8000052Cu, {lw(kA1, 0x700, 0), addiu(kV0, 0, 1), addiu(kV1, 0, 3)});
    cpu_.gpr[kA0] = 0;
    uint64_t insns = g_dirty_ram_insns_run;
    EXPECT_EQ(dirty_ram_dispatch(&cpu_, 0x8000052Cu, 0), 1);
    EXPECT_EQ(cpu_.pc, 0x80000538u);
    EXPECT_EQ(g_dirty_ram_insns_run - insns, 3u);
    EXPECT_EQ(cpu_.gpr[kA1], 0x12345678u);
    EXPECT_EQ(cpu_.gpr[kA0], 0u);

    c.rewrite();
    ASSERT_EQ(psx_read_word(0x8000052Cu), rewritten);
    cpu_.gpr[kV0] = cpu_.gpr[kA0] = cpu_.gpr[kV1] = 0;
    insns = g_dirty_ram_insns_run;
    const uint64_t handoffs = g_dirty_ram_native_handoffs;
    EXPECT_EQ(dirty_ram_dispatch(&cpu_, 0x8000052Cu, 0), 1);
    EXPECT_EQ(cpu_.pc, 0x80000538u) << "hands back where the range ends";
    EXPECT_EQ(g_dirty_ram_insns_run - insns, 3u);
    EXPECT_EQ(g_dirty_ram_native_handoffs - handoffs, 1u);
    EXPECT_EQ(cpu_.gpr[kV0], 1u);
    EXPECT_EQ(cpu_.gpr[kA0], 0x55u) << "the rewritten word ran";
    EXPECT_EQ(cpu_.gpr[kV1], 3u);
  }
}

// The same words under ranges chosen again: a line from 0x52C of addiu 1,
// addiu 2 and the ROM's own word at 0x534 ends at 0x538 under the two
// ranges (three instructions); booted again under the range that ends at
// 0x534, before the body there, the same words hand back at 0x534 after
// two. The ROM word at 0x534 is "sb t5, 0x4C6B(t0)" (rom_word's value),
// pointed by t0 at spare RAM.
TEST_F(KernelStretch, AKeptLineEndsWhereRangesChosenAgainEnd) {
  const uint32_t rom534 = coretest::rom_word((0x1E4D4u + 0x34u) / 4u);
  ASSERT_EQ(rom534 >> 26, 0x28u) << "sb";
  ASSERT_EQ((rom534 >> 21) & 31u, kT0);
  struct Case {
    const PsxBiosBackend* backend;
    uint32_t back;
    uint64_t insns;
  };
  const Case cases[] = {{&kTwoRangeBackend, 0x80000538u, 3}, {&kShortRangeBackend, 0x80000534u, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "back at " << c.back);
    boot_kernel_copy(*c.backend, true);
    put(0x8000052Cu, {addiu(kV0, 0, 1), addiu(kA0, 0, 2)});
    ASSERT_EQ(psx_read_word(0x80000534u), rom534);
    cpu_.gpr[kV0] = cpu_.gpr[kA0] = 0;
    cpu_.gpr[kT0] = 0x80008000u - (rom534 & 0xFFFFu);
    const uint64_t insns = g_dirty_ram_insns_run, handoffs = g_dirty_ram_native_handoffs;
    EXPECT_EQ(dirty_ram_dispatch(&cpu_, 0x8000052Cu, 0), 1);
    EXPECT_EQ(cpu_.pc, c.back);
    EXPECT_EQ(g_dirty_ram_insns_run - insns, c.insns);
    EXPECT_EQ(g_dirty_ram_native_handoffs - handoffs, 1u);
    EXPECT_EQ(cpu_.gpr[kV0], 1u);
    EXPECT_EQ(cpu_.gpr[kA0], 2u);
  }
}

// A run that ends with a load's value still withheld hands it over as it
// ends. From 0x52C, addiu v0, 1 then lw a1 from 0x700, with the run's stop
// at 0x534 right after the load: no range ends at 0x534 (the range runs to
// 0x538), so the run stops there with the load the last word run, and a1
// holds the loaded word when the dispatch returns. A run of two addiu to
// the same stop leaves a1 as it was. One at a time and decoded alike, with
// the same cycles.
TEST_F(KernelStretch, ARunEndingAfterALoadCommitsItsValue) {
  struct Case {
    const char* name;
    uint32_t second;  // the word at 0x530
    uint32_t a1, v1;
  };
  const Case cases[] = {{"load last", lw(kA1, 0x700, 0), 0x12345678u, 0u},
                        {"no load", addiu(kV1, 0, 3), 0x1111u, 3u}};
  for (const Case& c : cases) {
    uint64_t cycles[2] = {0, 0};
    for (const bool decoded : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.name << (decoded ? " decoded" : ""));
      boot_kernel_copy(kTwoRangeBackend, decoded);
      psx_write_word(0x700u, 0x12345678u);
      put(0x8000052Cu, {addiu(kV0, 0, 1), c.second});
      cpu_.gpr[kA1] = 0x1111u;
      cpu_.gpr[kV0] = cpu_.gpr[kV1] = 0;
      const uint64_t insns = g_dirty_ram_insns_run, handoffs = g_dirty_ram_native_handoffs;
      const uint64_t before = psx_cycle_count + g_psx_cyc_batch;
      EXPECT_EQ(dirty_ram_dispatch(&cpu_, 0x8000052Cu, 0x80000534u), 1);
      cycles[decoded ? 1 : 0] = psx_cycle_count + g_psx_cyc_batch - before;
      EXPECT_EQ(cpu_.pc, 0x80000534u) << "the run ends at its stop";
      EXPECT_EQ(g_dirty_ram_insns_run - insns, 2u);
      EXPECT_EQ(g_dirty_ram_native_handoffs - handoffs, 0u) << "a stop is no hand-back";
      EXPECT_EQ(cpu_.gpr[kV0], 1u);
      EXPECT_EQ(cpu_.gpr[kA1], c.a1);
      EXPECT_EQ(cpu_.gpr[kV1], c.v1);
    }
    EXPECT_EQ(cycles[0], cycles[1]);
  }
}

TEST(DirtyDispatchSwitches, RecursionLimitHasAFloor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_RECURSION_LIMIT", "8", 1);
        std::_Exit(dirty_ram_recursion_limit() == 32 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        unsetenv("PSX_RECURSION_LIMIT");
        std::_Exit(dirty_ram_recursion_limit() == 256 ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(DirtyDispatchSwitches, MixedStackLimitHasAFloor) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("PSX_MIXED_STACK_KB", "10", 1);
        std::_Exit(interp_mixed_stack_limit() == 64u * 1024u ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EXIT(
      {
        unsetenv("PSX_MIXED_STACK_KB");
        std::_Exit(interp_mixed_stack_limit() == 700u * 1024u ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

// ---- Span runner ----

class SpanRunner : public DirtyDispatch {};

TEST_F(SpanRunner, RejectsBadArgumentsAndASecondSpan) {
  PsxSpanFailure f{};
  EXPECT_EQ(dirty_ram_run_span(&cpu_, 0x80010000u, 0x80010000u, 100), 0);
  dirty_ram_span_last_failure(&f);
  EXPECT_EQ(f.reason, 6u);
  EXPECT_EQ(f.pc, 0x80010000u);
  EXPECT_EQ(dirty_ram_run_span(&cpu_, 0x80010000u, 0xA0010010u, 100), 0);  // KSEG0 to KSEG1
  EXPECT_EQ(dirty_ram_run_span(&cpu_, 0x80010002u, 0x80010010u, 100), 0);
  EXPECT_EQ(dirty_ram_run_span(nullptr, 0x80010000u, 0x80010010u, 100), 0);
  dirty_ram_span_set(0x100000u, 0x100100u);
  EXPECT_EQ(dirty_ram_run_span(&cpu_, 0x80010000u, 0x80010010u, 100), 0);
  uint32_t lo = 0, hi = 0;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(lo, 0x100000u);
  EXPECT_EQ(hi, 0x100100u);
  dirty_ram_span_set(0, 0);
}

TEST_F(SpanRunner, CallsOutOfTheSpanRunNativelyAndComeBack) {
  put(kCode, {addiu(kV0, 0, 1), jal(kNativeRam), kNop, addiu(kV0, kV0, 0x100)});
  EXPECT_EQ(dirty_ram_run_span(&cpu_, kCode, kCode + 16, 1000), 1);
  EXPECT_EQ(cpu_.gpr[kV0], 0x111u);
  uint32_t lo = 1, hi = 1;
  dirty_ram_span_get(&lo, &hi);
  EXPECT_EQ(hi, 0u);  // deactivated
}

TEST_F(SpanRunner, CompiledCodeInsideTheSpanIsInterpreted) {
  const uint64_t fn0 = s_game_fn_calls;
  cpu_.gpr[kRa] = kGameFn + 12;
  EXPECT_EQ(dirty_ram_run_span(&cpu_, kGameFn, kGameFn + 12, 100), 1);
  EXPECT_EQ(cpu_.gpr[kV0], 0x111u);
  EXPECT_EQ(s_game_fn_calls, fn0);
}

TEST_F(SpanRunner, JumpOutOfTheSpanFails) {
  put(kCode, {j(kCode + 0x400), kNop});
  cpu_.gpr[kRa] = 0x80000000u;
  EXPECT_EQ(dirty_ram_run_span(&cpu_, kCode, kCode + 8, 100), 0);
  PsxSpanFailure f{};
  dirty_ram_span_last_failure(&f);
  EXPECT_EQ(f.reason, 2u);
  EXPECT_EQ(f.pc, kCode + 0x400);
  EXPECT_EQ(f.entry, kCode);
  EXPECT_EQ(f.end, kCode + 8);
}

TEST_F(SpanRunner, BudgetIsCheckedBeforeEachRun) {
  // t0 = 10; loop: t0 -= 1; nop; nop; bne t0, zero, loop; nop — five
  // instructions a pass, fifty in all.
  put(kCode, {addiu(kT0, 0, 10), addiu(kT0, kT0, -1), kNop, kNop, bne(kT0, 0, -4), kNop});
  EXPECT_EQ(dirty_ram_run_span(&cpu_, kCode, kCode + 24, 10), 0);
  PsxSpanFailure f{};
  dirty_ram_span_last_failure(&f);
  EXPECT_EQ(f.reason, 4u);
  EXPECT_GT(f.insns, 10u);
  EXPECT_LT(f.insns, 20u);
  EXPECT_EQ(f.pc, kCode + 4);
}

}  // namespace

namespace {

TEST(SiteCounters, CountPerFrameAndWriteJson) {
  PsxSiteCounter c = {{}, 0, 0, 0xFFFFFFFFu, 0};
  const uint64_t frame = s_frame_count;
  s_frame_count = 10;
  psx_site_counter_note(&c);
  psx_site_counter_note(&c);
  s_frame_count = 11;
  psx_site_counter_note(&c);
  EXPECT_EQ(c.history_count, 1u);
  EXPECT_EQ(c.history[0].frame, 10u);
  EXPECT_EQ(c.history[0].count, 2u);
  EXPECT_EQ(c.max_per_frame, 2u);
  EXPECT_EQ(c.cur_frame, 11u);
  EXPECT_EQ(c.cur_count, 1u);
  s_frame_count = frame;

  char buf[4096];
  const uint32_t n = dirty_ram_re954_json(buf, sizeof buf);
  const std::string json(buf, n);
  EXPECT_NE(json.find("  \"reentry_interp_8001A954\": {\"max_per_frame\": "), std::string::npos) << json;
  EXPECT_NE(json.find("\"dispatch_8001A954\""), std::string::npos);
  EXPECT_NE(json.find("\"dispatch_80046264\""), std::string::npos);
  EXPECT_EQ(json.back(), '\n');
  char tiny[8];
  EXPECT_LT(dirty_ram_re954_json(tiny, sizeof tiny), sizeof tiny);
}

}  // namespace
