// Function overrides, reached through the dispatcher with hand-written
// guest functions in the generated shape.
#include <gtest/gtest.h>

#include <string>

#include "core_fixture.h"
#include "core/cycles.h"
#include "psx_dispatch.h"
#include "core/overrides.h"

namespace {

// Checks that a host function registered for a guest address runs in place of the guest function
// when the dispatcher calls that address. A test adds an entry, installs it, then calls the guest
// function through the fixture. The guest body counts its runs and charges its own cycles, so the
// counters and the cycle clock show which side ran. The CPU, these counters and the core's
// override table are shared by all the tests, and the fixture resets them in between.
CPUState g_cpu;
// The uncached alias of physical 0x1FC08000. The dispatch table and the override lookups use the
// physical form.
constexpr uint32_t kDouble = 0xBFC08000u;  // v0 = a0 * 2
constexpr uint32_t kHostRet = 0xBFC0FFF0u;
// Differs from the credit of 100 used below, so the cycle count tells a guest run from a host run.
constexpr uint32_t kGuestCycles = 10;
int g_guest_runs = 0;

// double: v0 = a0 + a0; jr ra
void OpenBIOS_func_1FC08000(CPUState* cpu) {
  // Opens a deferred block that psx_cyc_bb_defer_end closes; the two must stay paired. The batch
  // is flushed before the interrupt check so that the check sees the cycles just charged.
  g_psx_cyc_bb_defer++;
  cpu->pc = 0;
  g_guest_runs++;
  psx_cpu_charge(kGuestCycles);
  cpu->gpr[PSX_R_V0] = cpu->gpr[PSX_R_A0] + cpu->gpr[PSX_R_A0];
  psx_cyc_batch_flush();
  psx_check_interrupts_at(cpu, cpu->gpr[PSX_R_RA]);
  cpu->pc = cpu->gpr[PSX_R_RA];
  psx_cyc_bb_defer_end();
}

const PsxDispatchEntry kTable[] = {{0x1FC08000u, 0, OpenBIOS_func_1FC08000}};

// Returning 1 means the call was handled; returning 0, as decline does, hands it back to the guest
// function.
int triple(CPUState* cpu) {
  cpu->gpr[PSX_R_V0] = cpu->gpr[PSX_R_A0] * 3;
  return 1;
}
int decline(CPUState*) { return 0; }
// Runs the guest body from inside its own override, then adjusts the result: for a0 = 4 the guest
// leaves 8 and this makes it 9.
int original_plus_one(CPUState* cpu) {
  func_override_call_original(cpu);
  cpu->gpr[PSX_R_V0] += 1;
  return 1;
}
int g_wrapped = 0;
// Receives the override and the registered user pointer, and has to call the function itself and
// pass its result on, or the override would not run.
int scope_wrapper(CPUState* cpu, FuncOverrideFn fn, const void* user) {
  g_wrapped += *static_cast<const int*>(user);
  return fn(cpu);
}

// Reduces the address to an offset in the 512 KB ROM and then to a word index: 0xBFC08000 gives
// offset 0x8000, word 0x2000.
uint32_t rom_word_at(uint32_t address) { return coretest::rom_word((address & 0x7FFFFu) / 4); }

class Overrides : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    psx_dispatch_set_table(kTable, 1);
    func_override_reset_package_armed();
    g_cpu.gpr[PSX_R_SP] = 0x801FFF00u;
    g_guest_runs = 0;
    g_wrapped = 0;
    psx_devices_recompute_deadline();
  }
  void TearDown() override {
    func_override_reset_package_armed();
    // The reset removes package entries only and leaves the hook set while plain entries remain,
    // so the hook is cleared by hand.
    g_psx_func_override_hook = nullptr;
  }
  // Calls double(a0) from the host; returns v0.
  uint32_t call(uint32_t a0) {
    g_cpu.gpr[PSX_R_A0] = a0;
    g_cpu.gpr[PSX_R_RA] = kHostRet;
    psx_dispatch_call(&g_cpu, kDouble, kHostRet);
    return g_cpu.gpr[PSX_R_V0];
  }
  // Takes a physical address, the form in which the table stores entries, and returns -1 when none
  // matches. Null is passed for the outputs not wanted.
  static int index_of(uint32_t phys) {
    for (int i = 0; i < func_override_count(); ++i) {
      uint32_t a = 0;
      func_override_get(i, nullptr, 0, &a, nullptr);
      if (a == phys) return i;
    }
    return -1;
  }
};

TEST_F(Overrides, HostFunctionReplacesGuestFunction) {
  EXPECT_EQ(call(5), 10u);
  ASSERT_EQ(func_override_add_package("triple", kDouble, triple, nullptr, 0, 100), 0);
  // Adding an entry does not arm it; until func_override_install the guest function still answers.
  EXPECT_EQ(call(5), 10u);  // not installed yet
  func_override_install();
  const uint64_t t0 = psx_cycle_count;
  g_guest_runs = 0;
  EXPECT_EQ(call(5), 15u);
  EXPECT_EQ(g_guest_runs, 0);
  // The entry's credit is charged in place of the guest's 10 cycles, not on top of them.
  EXPECT_EQ(psx_cycle_count - t0, 100u);
  const int i = index_of(0x1FC08000u);
  char name[8];
  uint64_t calls = 0;
  int credit = 0, guards = -1;
  ASSERT_EQ(func_override_get_ex(i, name, sizeof name, nullptr, &calls, nullptr, &guards, &credit), 1);
  EXPECT_STREQ(name, "triple");
  EXPECT_EQ(calls, 1u);
  EXPECT_EQ(guards, 0);
  EXPECT_EQ(credit, 100);
  EXPECT_EQ(func_override_get(func_override_count(), nullptr, 0, nullptr, nullptr), 0);
  EXPECT_EQ(func_override_get(-1, nullptr, 0, nullptr, nullptr), 0);
}

// A credit of -1 or 0 charges nothing and a positive one is charged as given. The result must be 6
// in every case, so the override runs whatever its credit.
TEST_F(Overrides, CycleCreditTable) {
  struct Case {
    int credit;
    uint64_t charged;
  } cases[] = {{-1, 0}, {0, 0}, {1, 1}, {100, 100}};
  for (const auto& c : cases) {
    // Each pass reuses the address, and a second entry for an occupied address is refused with 3.
    func_override_reset_package_armed();
    ASSERT_EQ(func_override_add_package("t", kDouble, triple, nullptr, 0, c.credit), 0);
    func_override_install();
    const uint64_t t0 = psx_cycle_count;
    EXPECT_EQ(call(2), 6u);
    EXPECT_EQ(psx_cycle_count - t0, c.charged) << c.credit;
  }
}

// A declined call costs the guest's 10 cycles and none of the 100 credit, but it still counts as a
// call of the entry.
TEST_F(Overrides, DecliningFunctionFallsBackToGuest) {
  ASSERT_EQ(func_override_add_package("no", kDouble, decline, nullptr, 0, 100), 0);
  func_override_install();
  const uint64_t t0 = psx_cycle_count;
  EXPECT_EQ(call(7), 14u);
  EXPECT_EQ(g_guest_runs, 1);
  EXPECT_EQ(psx_cycle_count - t0, kGuestCycles);
  uint64_t calls = 0;
  func_override_get(index_of(0x1FC08000u), nullptr, 0, nullptr, &calls);
  EXPECT_EQ(calls, 1u);
}

TEST_F(Overrides, GuardedOverrideRunsOnlyWhileGuardMatches) {
  // Guards are the words expected at the guest address. Taking them from the ROM makes them match.
  const uint32_t good[2] = {rom_word_at(kDouble), rom_word_at(kDouble + 4)};
  ASSERT_EQ(func_override_add_package("g", kDouble, triple, good, 2, 0), 0);
  func_override_install();
  EXPECT_EQ(call(3), 9u);

  func_override_reset_package_armed();
  // Flips one bit in the second word only, so a check that stopped after the first word would
  // wrongly pass.
  const uint32_t bad[2] = {good[0], good[1] ^ 1u};
  ASSERT_EQ(func_override_add_package("g", kDouble, triple, bad, 2, 0), 0);
  func_override_install();
  EXPECT_EQ(call(3), 6u);
  // Starts at 9 so that a 0 afterwards proves the value was written.
  uint64_t calls = 9, misses = 0;
  func_override_get_ex(index_of(0x1FC08000u), nullptr, 0, nullptr, &calls, &misses, nullptr, nullptr);
  EXPECT_EQ(calls, 0u);
  EXPECT_EQ(misses, 1u);
}

// Calling the original bypasses the override for a single dispatch. Without that the override
// would call itself without end, and if the bypass lasted, the second call would return 8 instead
// of 9.
TEST_F(Overrides, CallOriginalRunsGuestOnceThenOverridesAgain) {
  ASSERT_EQ(func_override_add_package("p", kDouble, original_plus_one, nullptr, 0, 0), 0);
  func_override_install();
  EXPECT_EQ(func_override_active(), 0);
  EXPECT_EQ(call(4), 9u);
  EXPECT_EQ(g_guest_runs, 1);
  EXPECT_EQ(g_cpu.gpr[PSX_R_RA], kHostRet);
  EXPECT_EQ(call(4), 9u);  // the bypass was consumed
  EXPECT_EQ(g_guest_runs, 2);
  g_cpu.gpr[PSX_R_V0] = 77;
  func_override_call_original(&g_cpu);  // outside an override: nothing
  EXPECT_EQ(g_cpu.gpr[PSX_R_V0], 77u);
  EXPECT_EQ(g_guest_runs, 2);
}

TEST_F(Overrides, ScopedEntryRunsThroughWrapper) {
  // Static, because the entry keeps this pointer until TearDown removes it.
  static const int kUser = 5;
  // Wrapper and user pointer must come together: leaving out either one is refused with 2.
  EXPECT_EQ(func_override_add_package_scoped("s", kDouble, triple, nullptr, 0, 0, scope_wrapper,
                                             nullptr), 2);
  EXPECT_EQ(func_override_add_package_scoped("s", kDouble, triple, nullptr, 0, 0, nullptr, &kUser), 2);
  ASSERT_EQ(func_override_add_package_scoped("s", kDouble, triple, nullptr, 0, 0, scope_wrapper,
                                             &kUser), 0);
  func_override_install();
  EXPECT_EQ(call(1), 3u);
  EXPECT_EQ(g_wrapped, 5);
}

// Result codes: 0 added, 2 bad argument, 3 address already taken. The first three addresses are
// all physical 0. Guard counts run from 1 to 4, and a package entry may also have none. The calls
// run in list order while the array is initialized, so the accepted entry is in place before its
// two aliases are tried.
TEST_F(Overrides, RegistrationResults) {
  const uint32_t g[4] = {1, 2, 3, 4};
  struct Case {
    int result, expect;
  } cases[] = {
      {func_override_add("x", 0x80000000u, triple, 0), 2},
      {func_override_add("x", 0xA0000000u, triple, 0), 2},
      {func_override_add("x", 0, triple, 0), 2},
      {func_override_add("x", 0x80060000u, nullptr, 0), 2},
      {func_override_add("x", 0x80060000u, triple, -2), 2},
      {func_override_add_guarded("x", 0x80060000u, triple, nullptr, 1, 0), 2},
      {func_override_add_guarded("x", 0x80060000u, triple, g, 0, 0), 2},
      {func_override_add_guarded("x", 0x80060000u, triple, g, 5, 0), 2},
      {func_override_add_package("x", 0x80060000u, triple, g, -1, 0), 2},
      {func_override_add_package("x", 0x80060000u, triple, nullptr, 2, 0), 2},
      {func_override_add_package("x", 0x80060000u, triple, g, 4, 0), 0},
      {func_override_add_package("x", 0x00060000u, triple, nullptr, 0, 0), 3},
      {func_override_add_package("x", 0xA0060000u, triple, nullptr, 0, 0), 3},
  };
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
    EXPECT_EQ(cases[i].result, cases[i].expect) << "case " << i;
  uint32_t a = 0;
  ASSERT_GE(index_of(0x00060000u), 0);
  func_override_get(index_of(0x00060000u), nullptr, 0, &a, nullptr);
  EXPECT_EQ(a, 0x00060000u);
}

TEST_F(Overrides, FullTableAndLongNames) {
  const std::string long_name(100, 'n');
  uint32_t addr = 0x80100000u;
  while (func_override_count() < FUNC_OVERRIDE_MAX)
    ASSERT_EQ(func_override_add_package(long_name.c_str(), addr += 4, triple, nullptr, 0, 0), 0);
  // Uses an address not yet taken, so the refusal is 1 for a full table and not 3 for a duplicate.
  EXPECT_EQ(func_override_add_package("x", addr + 4, triple, nullptr, 0, 0), 1);
  char name[128];
  ASSERT_EQ(func_override_get(FUNC_OVERRIDE_MAX - 1, name, sizeof name, nullptr, nullptr), 1);
  // The table keeps at most 63 characters of a name. A smaller caller buffer shortens it further
  // and still gets its terminator, so size 4 yields three letters.
  EXPECT_EQ(std::string(name), std::string(63, 'n'));
  ASSERT_EQ(func_override_get(FUNC_OVERRIDE_MAX - 1, name, 4, nullptr, nullptr), 1);
  EXPECT_STREQ(name, "nnn");
}

TEST_F(Overrides, ResetKeepsPlainEntriesInOrder) {
  // Plain entries outlive the package reset, so the count need not start at zero and positions are
  // taken relative to it.
  const int base = func_override_count();
  ASSERT_EQ(func_override_add("A", 0x80070000u, triple, 0), 0);
  ASSERT_EQ(func_override_add_package("B", 0x80070004u, triple, nullptr, 0, 0), 0);
  ASSERT_EQ(func_override_add("C", 0x80070008u, triple, 0), 0);
  func_override_install();
  // Returns how many entries were removed. C then moves down from base + 2 to base + 1, behind A.
  EXPECT_EQ(func_override_reset_package_armed(), 1);
  ASSERT_EQ(func_override_count(), base + 2);
  char name[4];
  func_override_get(base, name, sizeof name, nullptr, nullptr);
  EXPECT_STREQ(name, "A");
  func_override_get(base + 1, name, sizeof name, nullptr, nullptr);
  EXPECT_STREQ(name, "C");
  EXPECT_NE(g_psx_func_override_hook, nullptr);
  EXPECT_EQ(func_override_reset_package_armed(), 0);
}

}  // namespace
