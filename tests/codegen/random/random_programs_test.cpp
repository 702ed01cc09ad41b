// Random guest functions (gen_programs.py, fixed seeds) run translated and
// interpreted on the real runtime. Each must leave the registers, HI, LO
// and the two data areas (1 KB of main RAM, the scratchpad's 1 KB) as the
// generator's own MIPS model says; the interpreter must charge the guest
// cycles the model counts, and compiled code the same where the way it
// charges time allows (the exact seeds, see gen_programs.py).
//
// The interpreter times instruction fetches through the code cache, which
// compiled code leaves alone: an interpreted run ahead of the measured one
// fills the lines the function uses (each is far below the cache's 4 KB),
// so that the measured run pays no misses, as compiled code pays none.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/cycles.h"
#include "guest_core.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "random_programs.h"


namespace {

constexpr uint32_t kCases = sizeof kRandomCases / sizeof kRandomCases[0];

struct Outcome {
  uint32_t regs[32] = {}, hi = 0, lo = 0;
  uint32_t ram[kRandomAreaWords] = {}, scratch[kRandomAreaWords] = {};
  uint64_t cycles = 0, compiled = 0;
};

uint32_t ram_word(uint32_t w) { return 0x80000000u | (kRandomRam + 4 * w); }
uint32_t scratch_word(uint32_t w) { return kRandomScratch + 4 * w; }

// One call of the function from the same starting state: the registers,
// HI/LO, the areas' contents and no multiply or load in flight.
Outcome run(CPUState* cpu, const RandomCase& c, bool interpreted) {
  dirty_ram_set_force_interp(interpreted ? 1 : 0);
  for (uint32_t w = 0; w < kRandomAreaWords; ++w) {
    psx_write_word(ram_word(w), kRandomInitRam[w]);
    psx_write_word(scratch_word(w), kRandomInitScratch[w]);
  }
  for (int r = 0; r < 32; ++r) cpu->gpr[r] = c.init[r];
  cpu->hi = c.init_hi;
  cpu->lo = c.init_lo;
  core_quiet_pipeline(cpu);
  Outcome o;
  const uint64_t hits = core_compiled_calls();
  const uint64_t before = psx_get_cycle_count();
  psx_dispatch_call(cpu, c.entry, kRandomSentinel);
  o.cycles = psx_get_cycle_count() - before;
  o.compiled = core_compiled_calls() - hits;
  core_end_run(cpu, o.regs, &o.hi, &o.lo);
  for (uint32_t w = 0; w < kRandomAreaWords; ++w) {
    o.ram[w] = psx_read_word(ram_word(w));
    o.scratch[w] = psx_read_word(scratch_word(w));
  }
  return o;
}

// The model's final state against a run's.
void expect_model(const RandomCase& c, const Outcome& o) {
  for (int r = 0; r < 32; ++r) EXPECT_EQ(o.regs[r], c.final[r]) << "register " << r;
  EXPECT_EQ(o.hi, c.final_hi) << "HI";
  EXPECT_EQ(o.lo, c.final_lo) << "LO";
  uint32_t ram[kRandomAreaWords], scratch[kRandomAreaWords];
  for (uint32_t w = 0; w < kRandomAreaWords; ++w) {
    ram[w] = kRandomInitRam[w];
    scratch[w] = kRandomInitScratch[w];
  }
  for (uint32_t i = 0; i < c.writes; ++i) {
    const RandomWrite& wr = kRandomWrites[c.first_write + i];
    (wr.scratch ? scratch : ram)[wr.word] = wr.value;
  }
  for (uint32_t w = 0; w < kRandomAreaWords; ++w) {
    EXPECT_EQ(o.ram[w], ram[w]) << "RAM word " << w;
    EXPECT_EQ(o.scratch[w], scratch[w]) << "scratchpad word " << w;
  }
}

// The functions' addresses as the linker placed them.
std::map<std::string, uint32_t> symbols() {
  std::map<std::string, uint32_t> out;
  std::ifstream f(GUEST_SYMBOLS);
  std::string line;
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string addr, size, name;
    if (in >> addr >> size >> name) out[name] = static_cast<uint32_t>(std::stoul(addr, nullptr, 16));
  }
  return out;
}

class RandomProgram : public ::testing::TestWithParam<uint32_t> {};

TEST_P(RandomProgram, BothPathsReachTheModelsStateInTheSameCycles) {
  const uint32_t k = GetParam();
  const RandomCase& c = kRandomCases[k];
  // The generator laid the code out itself; the linker must agree.
  const auto syms = symbols();
  const auto at = syms.find("rnd" + std::to_string(k));
  ASSERT_NE(at, syms.end());
  ASSERT_EQ(at->second, c.entry);

  CPUState cpu{};
  core_boot(&cpu);
  const GuestRun loaded = core_run_exe(&cpu, GUEST_EXE, kRandomStack, 0);
  ASSERT_TRUE(loaded.ok) << loaded.error;

  const Outcome translated = run(&cpu, c, false);
  {
    SCOPED_TRACE("translated");
    EXPECT_GT(translated.compiled, 0u) << "compiled code ran";
    expect_model(c, translated);
  }
  (void)run(&cpu, c, true);  // fills the code cache
  const Outcome interpreted = run(&cpu, c, true);
  {
    SCOPED_TRACE("interpreted");
    EXPECT_EQ(interpreted.compiled, 0u) << "nothing compiled ran";
    expect_model(c, interpreted);
  }
  // The interpreter's time, counted by the generator's own model of it.
  EXPECT_EQ(interpreted.cycles, c.cycles) << "the model's count";
  // Where every load's shadow ends inside its block both paths charge the
  // same (gen_programs.py); elsewhere compiled code charges at least as
  // much, and each path repeats itself to the cycle.
  if (c.exact) {
    EXPECT_EQ(translated.cycles, interpreted.cycles);
  } else {
    EXPECT_GE(translated.cycles, interpreted.cycles);
  }
  EXPECT_EQ(run(&cpu, c, false).cycles, translated.cycles) << "translated again";
  EXPECT_EQ(run(&cpu, c, true).cycles, interpreted.cycles) << "interpreted again";
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomProgram, ::testing::Range(0u, kCases));

// The model's rule for the linking branches, by hand: BLTZAL and BGEZAL
// name only the register they link, so a branch that tests a register
// still in its load's shadow leaves the shadow running; BLTZ ends it.
//   or   $30, $31, $0      1
//   lw   $14, 0($22)       8  (issue + 5 wait + 2, no load outstanding)
//   nop                    1  retires the load: $14 gets 5 steps of credit
//   bltz(al) $14, +1       0  (not taken: $14 holds 1)
//   nop x 5                BLTZAL: 0 0 0 0 1, BLTZ: 1 1 1 1 1
//   jr   $30; nop          2
TEST(RandomProgramRule, LinkingBranchLeavesTheTestedRegistersShadow) {
  constexpr uint32_t kCode = 0x80140000u, kData = 0x80140100u;
  struct Case {
    const char* name;
    uint32_t branch;
    uint64_t cycles;
  };
  const Case cases[] = {
      {"bltzal $14 names $31 only", 0x05D00001u, 1 + 8 + 1 + 0 + 1 + 2},
      {"bltz $14 names $14", 0x05C00001u, 1 + 8 + 1 + 0 + 5 + 2},
  };
  CPUState cpu{};
  core_boot(&cpu);
  const GuestRun loaded = core_run_exe(&cpu, GUEST_EXE, kRandomStack, 0);
  ASSERT_TRUE(loaded.ok) << loaded.error;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const uint32_t words[] = {0x03E0F025u, 0x8ECE0000u, 0, k.branch, 0, 0, 0, 0, 0, 0x03C00008u, 0};
    for (uint32_t i = 0; i < sizeof words / sizeof words[0]; ++i) psx_write_word(kCode + 4 * i, words[i]);
    psx_write_word(kData, 1);
    uint64_t spent = 0;
    for (int pass = 0; pass < 2; ++pass) {  // the first fills the code cache
      cpu.gpr[22] = kData;
      cpu.gpr[31] = kRandomSentinel;
      for (uint8_t& credit : cpu.load_credit) credit = 0;
      cpu.load_credit_reg = cpu.load_last_reg = cpu.load_pending_reg = PSX_LOAD_REG_NONE;
      cpu.load_pending_latency = 0;
      dirty_ram_set_force_interp(1);
      const uint64_t before = psx_get_cycle_count();
      psx_dispatch_call(&cpu, kCode, kRandomSentinel);
      spent = psx_get_cycle_count() - before;
      dirty_ram_set_force_interp(0);
    }
    EXPECT_EQ(spent, k.cycles);
    EXPECT_EQ(cpu.gpr[14], 1u);
    EXPECT_EQ(cpu.gpr[31], k.branch == 0x05D00001u ? kCode + 20 : kRandomSentinel) << "the link";
  }
}

}  // namespace
