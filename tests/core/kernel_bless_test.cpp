// Kernel-bless verdicts over the active backend's body table and patch
// ranges: computed once per body, cleared by stores into the body, range
// notes and restores; switches read at the first lookup after a boot.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "core_fixture.h"
#include "core/bios_backend.h"
#include "psx_core_seams.h"
#include "psx_dispatch.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "psx_debug.h"
#include "psx_mods.h"

namespace {

const PsxKernelBody kBodies[] = {{0x540u, 0x540u, 0x560u}, {0x5C4u, 0x5C0u, 0x5E0u}, {0x5D4u, 0x5D4u, 0x5E0u}};
const PsxKernelPatchRange kPatches[] = {{0x5D0u, 0x5D4u}};
PsxBiosImage s_image = {0x500u, 0x4BA0u, 0x1E4D4u, 0, 0, 0x80000u, 0, 0, "", "KB-TEST", 1u};
PsxBiosBackend s_backend = {&s_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, kBodies, 3, kPatches, 1};

class KernelBless : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_KERNEL_BLESS");
    unsetenv("PSX_KERNEL_BLESS_PARANOID");
    unsetenv("PSX_KERNEL_PATCH_RANGES");
    coretest::boot(&cpu_);
    ASSERT_EQ(psx_bios_activate(&s_backend), 1);
    psx_kernel_bless_reset_for_boot();
    // The kernel copy the BIOS makes: ROM 0x1E4D4 onwards to RAM 0x500.
    std::memcpy(memory_get_ram_ptr() + 0x500u, memory_get_bios_ptr() + 0x1E4D4u, 0x4BA0u - 0x500u);
  }
  void TearDown() override { psx_bios_activate(&OpenBIOS_psx_bios_backend); }
  uint64_t stat(int i) {
    uint64_t v[8] = {};
    psx_kernel_bless_stats(v);
    return v[i];
  }
  CPUState cpu_{};
};

TEST_F(KernelBless, VerdictIsTakenOnceAndClearedByAStoreInsideTheBody) {
  // The hit and verify counts are the process's (a boot forgets verdicts,
  // not counts): taken from where earlier tests left them.
  const uint64_t hits0 = stat(3), verifies0 = stat(4), invalidations0 = stat(5);
  EXPECT_EQ(psx_kernel_bless_state(), -1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 1);
  EXPECT_EQ(psx_kernel_bless_state(), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 1);
  EXPECT_EQ(stat(4) - verifies0, 1u);  // one verify
  EXPECT_EQ(stat(3) - hits0, 2u);      // two native hits
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C8u), 0);  // no body for that key

  const uint32_t word = psx_read_word(0x5C8u);
  psx_write_word(0x5C8u, ~word);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 0);
  EXPECT_EQ(stat(2), 1u);  // mismatch
  psx_write_word(0x5C8u, word);  // the ROM bytes again; the store clears the verdict
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 1);
  EXPECT_GE(stat(5) - invalidations0, 1u);
}

// A key's lookup is remembered, a key without a body too; choosing the
// body table again (at a boot) forgets them, so the key is answered by the
// new table: a body it has now, or none it has no longer.
TEST_F(KernelBless, ABootForgetsTheBodiesFoundOrMissed) {
  static const PsxKernelBody others[] = {{0x5C8u, 0x5C8u, 0x5E0u}};
  static PsxBiosBackend other = {&s_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, others, 1,
                                 kPatches, 1};
  struct Case {
    PsxBiosBackend* backend;
    uint32_t key;
    int before, after;  // the answer under s_backend, then under backend
  };
  const Case cases[] = {
      {&other, 0x5C8u, 0, 1},     // no body, then one
      {&other, 0x5C4u, 1, 0},     // a clean body, then none
      {&s_backend, 0x5C4u, 1, 1},
      {&s_backend, 0x5C8u, 0, 0},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(psx_bios_activate(&s_backend), 1);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(c.key), c.before) << std::hex << c.key;
    EXPECT_EQ(psx_kernel_bless_dispatchable(c.key), c.before) << std::hex << c.key << " again";
    ASSERT_EQ(psx_bios_activate(c.backend), 1);
    psx_kernel_bless_reset_for_boot();
    EXPECT_EQ(psx_kernel_bless_dispatchable(c.key), c.after) << std::hex << c.key;
  }
}

TEST_F(KernelBless, PatchRangesAreSkipped) {
  psx_write_word(0x5D0u, 0x12345678u);  // the kernel patches itself here
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 1);
  EXPECT_EQ(psx_kernel_patch_range_ends_at(0x5D4u), 1);
  EXPECT_EQ(psx_kernel_patch_range_ends_at(0x5D0u), 0);
}

TEST_F(KernelBless, PatchRangesCanBeSwitchedOff) {
  setenv("PSX_KERNEL_PATCH_RANGES", "0", 1);
  psx_write_word(0x5D0u, 0x12345678u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 0);
  EXPECT_EQ(psx_kernel_patch_range_ends_at(0x5D4u), 0);
}

TEST_F(KernelBless, SwitchedOffAnswersNothing) {
  setenv("PSX_KERNEL_BLESS", "0", 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 0);
  EXPECT_EQ(psx_kernel_bless_state(), 0);
}

TEST_F(KernelBless, RangeNotesAndRestoresForgetEveryVerdict) {
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 1);
  EXPECT_EQ(stat(1), 2u);
  psx_kernel_bless_note_range(0x10000u, 0x100u);  // outside the window
  EXPECT_EQ(stat(1), 2u);
  psx_kernel_bless_note_range(0x4B00u, 0x1000u);
  EXPECT_EQ(stat(1), 0u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x540u), 1);
  overlay_watch_invalidate_after_ram_restore();
  EXPECT_EQ(stat(1), 0u);
}

TEST_F(KernelBless, ParanoidModeCatchesAStaleCleanVerdict) {
  setenv("PSX_KERNEL_BLESS_PARANOID", "1", 1);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 1);
  memory_get_ram_ptr()[0x5C0u] ^= 0xFFu;  // behind the bus's back
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 0);
  uint64_t p[5] = {};
  psx_kernel_bless_paranoid_stats(p);
  EXPECT_EQ(p[0], 1u);
  EXPECT_EQ(p[1], 1u);
  EXPECT_EQ(p[2], 0x20u);
  EXPECT_EQ(p[3], 1u);
}

TEST_F(KernelBless, WindowOutsideTheRomTurnsKernelBlessOff) {
  s_image.kbless_rom_off = 0x7F000u;
  ASSERT_EQ(psx_bios_activate(&s_backend), 1);
  psx_kernel_bless_reset_for_boot();
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x5C4u), 0);
  EXPECT_EQ(psx_kernel_bless_state(), 0);
  s_image.kbless_rom_off = 0x1E4D4u;
  uint32_t count = 0, cap = 0;
  EXPECT_EQ(psx_kernel_bless_table_fits(&count, &cap), 1);
  EXPECT_EQ(count, 3u);
  EXPECT_EQ(cap, 4096u);
}

// A body past the first page: its page was dirty (out of the bus's store
// filter) before the first verdict, and a store into the body still sends
// the verdict back once one is held.
TEST_F(KernelBless, AStoreIntoABodyOnADirtyPageClearsItsVerdict) {
  static const PsxKernelBody bodies[] = {{0x2000u, 0x2000u, 0x2020u}};
  static PsxBiosBackend backend = {&s_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, bodies, 1,
                                   nullptr, 0};
  ASSERT_EQ(psx_bios_activate(&backend), 1);
  psx_kernel_bless_reset_for_boot();
  const uint32_t word = psx_read_word(0x2010u);
  psx_write_word(0x2010u, word);  // marks the page dirty; no verdict yet
  EXPECT_EQ(dirty_ram_get_bitmap_word(0) >> 2 & 1u, 1u);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000u), 1);
  psx_write_word(0x2010u, ~word);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000u), 0);
  psx_write_word(0x2010u, word);
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000u), 1);
  // Switched off, the window needs no note: the page leaves the filter.
  EXPECT_EQ(dirty_ram_store_wants_note(0x2010u, 4), 1);
  setenv("PSX_KERNEL_BLESS", "0", 1);
  psx_kernel_bless_reset_for_boot();
  EXPECT_EQ(psx_kernel_bless_dispatchable(0x2000u), 0);
  EXPECT_EQ(dirty_ram_store_wants_note(0x2010u, 4), 0);
  EXPECT_EQ(dirty_ram_store_wants_note(0x0010u, 4), 1) << "the first page stays";
}

TEST_F(KernelBless, InterpretedKernelCodeHandsBackWhereAPatchRangeEnds) {
  psx_write_word(0x5D0u, 0x24020009u);  // addiu v0, zero, 9: the kernel's own patch
  const uint64_t handoffs = g_dirty_ram_native_handoffs;
  ASSERT_EQ(dirty_ram_dispatch(&cpu_, 0x800005D0u, 0), 1);
  EXPECT_EQ(cpu_.gpr[2], 9u);
  EXPECT_EQ(cpu_.pc, 0x800005D4u);  // the intact body from here runs natively
  EXPECT_EQ(g_dirty_ram_native_handoffs - handoffs, 1u);
}

// Bodies whose keys share a slot of the lookup's memory, and a second
// table chosen at the next boot: each key answers with its own body's
// verdict. 0x940 is changed in RAM, 0x540 and 0xD40 are intact.
TEST_F(KernelBless, KeysSharingALookupSlotKeepTheirOwnVerdicts) {
  static const PsxKernelBody colliding[] = {
      {0x540u, 0x540u, 0x560u}, {0x940u, 0x940u, 0x960u}, {0xD40u, 0xD40u, 0xD60u}};
  static const PsxKernelBody reordered[] = {{0x940u, 0x940u, 0x960u}, {0xD40u, 0xD40u, 0xD60u}};
  PsxBiosBackend first = {&s_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, colliding, 3, kPatches, 1};
  PsxBiosBackend second = {&s_image, OpenBIOS_psx_dispatch, OpenBIOS_psx_dispatch_call, reordered, 2, kPatches, 1};
  psx_write_word(0x944u, ~psx_read_word(0x944u));
  struct Case {
    const PsxBiosBackend* backend;
    uint32_t key;
    int dispatchable;
  };
  const Case cases[] = {{&first, 0x540u, 1},  {&first, 0x940u, 0},  {&first, 0xD40u, 1}, {&first, 0x940u, 0},
                        {&first, 0x540u, 1},  {&second, 0x540u, 0}, {&second, 0xD40u, 1}, {&second, 0x940u, 0},
                        {&second, 0xD40u, 1}, {&first, 0xD40u, 1},  {&first, 0x540u, 1}};
  const PsxBiosBackend* active = nullptr;
  for (const Case& c : cases) {
    if (c.backend != active) {
      ASSERT_EQ(psx_bios_activate(c.backend), 1);
      psx_kernel_bless_reset_for_boot();
      active = c.backend;
    }
    EXPECT_EQ(psx_kernel_bless_dispatchable(c.key), c.dispatchable) << std::hex << c.key;
  }
}

}  // namespace

namespace {

int take_nothing(CPUState*, uint32_t) { return 0; }
void record_nothing(CPUState*, uint32_t) {}
void trace_nothing(uint32_t) {}
int quiet_yes() { return 1; }
int quiet_no() { return 0; }

// The verdict on a call inside the BIOS's translated code: what the BIOS
// dispatcher would do first for the target (the values by hand from its
// lookup order), the kernel's RAM copy compared as a dispatch compares it.
TEST_F(KernelBless, BiosCallVerdictRefusesWhatTheDispatcherWouldHandleFirst) {
  PsxDebugHooks quiet{}, loud{}, traced{};
  quiet.fntrace_record = loud.fntrace_record = record_nothing;
  quiet.fntrace_quiet = quiet_yes;
  loud.fntrace_quiet = quiet_no;
  traced.trace_dispatch = trace_nothing;
  struct Case {
    const char* what;
    uint32_t target;
    int mods, overrides, started;
    const PsxDebugHooks* hooks;
    int want;
  };
  const Case cases[] = {
      {"ROM code", 0xBFC27F4Cu, 0, 0, 0, nullptr, 2},
      {"ROM code, a quiet trace", 0xBFC27F4Cu, 0, 0, 0, &quiet, 2},
      {"ROM code, a trace of every dispatch", 0xBFC27F4Cu, 0, 0, 0, &loud, 0},
      {"ROM code, the dispatch trace", 0xBFC27F4Cu, 0, 0, 0, &traced, 0},
      {"ROM code, the mods' functions", 0xBFC27F4Cu, 1, 0, 0, nullptr, 0},
      {"ROM code, an override hook", 0xBFC27F4Cu, 0, 1, 0, nullptr, 0},
      {"the A0 vector", 0xA0u, 0, 0, 0, nullptr, 0},
      {"the B0 vector", 0x800000B0u, 0, 0, 0, nullptr, 0},
      {"the C0 vector", 0xC0u, 0, 0, 0, nullptr, 0},
      {"a kernel body equal to the ROM", 0x540u, 0, 0, 0, nullptr, 1},
      {"the shell before the game", 0x80030100u, 0, 0, 0, nullptr, 1},
      {"the shell once the game started", 0x80030100u, 0, 0, 1, nullptr, 0},
  };
  const PsxDebugHooks* const hooks0 = psx_debug_hooks();
  for (const Case& c : cases) {
    g_psx_mod_guest_functions = c.mods;
    g_psx_func_override_hook = c.overrides ? take_nothing : nullptr;
    fntrace_set_game_started(c.started);
    psx_set_debug_hooks(c.hooks);
    EXPECT_EQ(psx_bios_native_call_ok(c.target), c.want) << c.what;
  }
  g_psx_mod_guest_functions = 0;
  g_psx_func_override_hook = nullptr;
  fntrace_set_game_started(0);
  psx_set_debug_hooks(hooks0);
  // A kernel body is compared on each call, and counted as a dispatch's
  // compare is; once rewritten it runs through the dispatcher.
  const uint64_t hits0 = stat(3);
  EXPECT_EQ(psx_bios_native_call_ok(0x540u), 1);
  EXPECT_EQ(stat(3) - hits0, 1u);
  const uint32_t word = psx_read_word(0x548u);
  psx_write_word(0x548u, ~word);
  EXPECT_EQ(psx_bios_native_call_ok(0x540u), 0);
  psx_write_word(0x548u, word);
  EXPECT_EQ(psx_bios_native_call_ok(0x540u), 1);
}

// A verdict of 2 is kept by the call site until the epoch moves: hooks
// that start or stop the function trace's records or the dispatch trace
// move it, so a trace installed later sees the calls kept before.
TEST_F(KernelBless, HooksThatChangeAVerdictMoveTheEpoch) {
  PsxDebugHooks recorded{}, traced{}, other{};
  recorded.fntrace_record = record_nothing;
  recorded.fntrace_quiet = quiet_no;
  traced.trace_dispatch = trace_nothing;
  other.fntrace_quiet = quiet_no;  // no record: the trace stays quiet
  const PsxDebugHooks* const hooks0 = psx_debug_hooks();
  psx_set_debug_hooks(nullptr);
  struct Step {
    const char* what;
    const PsxDebugHooks* hooks;
    bool moves;
    int want;  // the verdict for ROM code after the step
  };
  const Step steps[] = {
      {"nothing to nothing", nullptr, false, 2},
      {"a hook with no trace in it", &other, false, 2},
      {"the function trace's records", &recorded, true, 0},
      {"the same hooks again", &recorded, false, 0},
      {"the dispatch trace instead", &traced, true, 0},
      {"all taken away", nullptr, true, 2},
  };
  for (const Step& st : steps) {
    const uint32_t before = g_psx_native_epoch;
    psx_set_debug_hooks(st.hooks);
    EXPECT_EQ(g_psx_native_epoch != before, st.moves) << st.what;
    EXPECT_EQ(psx_bios_native_call_ok(0xBFC27F4Cu), st.want) << st.what;
  }
  psx_set_debug_hooks(hooks0);
}

}  // namespace
