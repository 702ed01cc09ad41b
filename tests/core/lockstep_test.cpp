// The block and function lockstep: compiled code (here small host functions
// that make the block-start call generated code makes) is recorded, then
// replayed in the interpreter from the guest words in RAM. A planted
// difference between the two (the RAM word says one thing, the "compiled"
// function does another) is found and named; equal code records nothing,
// and a replay never changes memory. Divergences are kept for the life of
// the process, so each case of a kind runs in its own program (LS_CASE).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../support/game_dispatch_standin.h"
#include "core/cycles.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "core_fixture.h"
#include "psx_core_seams.h"

#ifndef LS_CASE
#define LS_CASE 1
#endif

namespace {

constexpr uint32_t kBlockA = 0x80020000u;  // lui t0; addiu v0; sw v0; lw v1
constexpr uint32_t kBlockB = 0x80020010u;
constexpr uint32_t kData = 0x80030000u;
constexpr uint32_t kFunc = 0x80040000u;  // addiu v0, a0, 7; jr ra; nop

void leader(CPUState* cpu, uint32_t pc, uint32_t n) {
  if (g_psx_precise_slice) psx_slice_block_impl(cpu, pc, n, 0);
}

// Block A as compiled code. `value` is what it stores, `read_off` where it
// loads from: the guest words store 5 and load from kData + 4.
[[maybe_unused]] void compiled_block_a(CPUState* cpu, uint32_t value, uint32_t read_off) {
  leader(cpu, kBlockA, 4);
  cpu->gpr[8] = 0x80030000u;
  cpu->gpr[2] = value;
  psx_write_word(cpu->gpr[8], cpu->gpr[2]);
  cpu->gpr[3] = psx_read_word(cpu->gpr[8] + read_off);
  leader(cpu, kBlockB, 1);
}

// The function as compiled code: the guest word adds 7.
uint32_t s_func_add = 7;
void compiled_func(CPUState* cpu) {
  leader(cpu, kFunc, 3);
  cpu->gpr[2] = cpu->gpr[4] + s_func_add;
  cpu->pc = cpu->gpr[31];
}

}  // namespace

extern "C" {
const TestGameRow k_psx_game_dispatch[] = {{kFunc, 0, 0, 1, compiled_func}};
const uint32_t k_psx_game_dispatch_count = 1;
const uint16_t k_psx_game_dispatch_index[4] = {1, 0, 0, 0};
const uint32_t k_psx_game_dispatch_index_base = 0x00040000u;
const uint32_t k_psx_game_dispatch_index_count = 4;
const uint32_t k_psx_game_code_ranges[] = {kFunc, 0xCu};
const uint32_t k_psx_game_text_base = 0x00040000u;
const uint32_t k_psx_game_text_size = 0x10u;
}

namespace {

class Lockstep : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&cpu_);
    dirty_ram_set_force_interp(0);
    g_overlay_region_floor = 0x98000u;
    // Block B is "j kBlockA; nop".
    const uint32_t block[] = {0x3C088003u, 0x24020005u, 0xAD020000u, 0x8D030004u, 0x08008000u, 0x00000000u};
    for (uint32_t i = 0; i < 6; ++i) psx_write_word(kBlockA + 4 * i, block[i]);
    const uint32_t func[] = {0x24820007u, 0x03E00008u, 0x00000000u};
    for (uint32_t i = 0; i < 3; ++i) psx_write_word(kFunc + 4 * i, func[i]);
    psx_write_word(kData + 4, 0x1234u);
    psx_write_word(kData + 8, 0x5678u);
    g_text_image_lo = 0x40000u;
    image_.assign(memory_get_ram_ptr() + 0x40000u, memory_get_ram_ptr() + 0x40010u);
    dirty_ram_register_text_image(0x40000u, image_.data(), 0x10u);
    cpu_.cop0[PSX_COP0_SR] = 0;  // no interrupt is deliverable
  }
  void TearDown() override {
    ls_set_window(0, 0);
    ls_func_set_window(0, 0);
  }
  std::string block_json() {
    char buf[4096];
    const int n = ls_get_diverge_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
  }
  std::string func_json() {
    char buf[4096];
    const int n = ls_get_func_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
  }
  // Runs body in a process of its own (the death test runs the program
  // again for this test alone), where no divergence an earlier test of the
  // program planted is kept: one found stops the windows asking.
  template <typename Body>
  void run_alone(Body body) {
    auto child = [&] {
      body();
      std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
    };
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
  }
  CPUState cpu_{};
  std::vector<uint8_t> image_;
};

// The window asks generated code for its block-start calls and sets bit 2
// of the block-interest word; closing it gives both back.
TEST_F(Lockstep, AWindowAsksForBlockLeaders) {
  run_alone([] {
    psx_precise_slice_set(0);
    EXPECT_EQ(g_psx_precise_slice, 0);
    EXPECT_EQ(ls_set_window(0, 5) & 4u, 4u);
    EXPECT_NE(g_psx_precise_slice, 0);
    EXPECT_EQ(psx_precise_slice_on(), 0);  // slicing itself stays off
    EXPECT_EQ(ls_set_window(0, 0) & 4u, 0u);
    EXPECT_EQ(g_psx_precise_slice, 0);
  });
}

#if LS_CASE == 1
TEST_F(Lockstep, EqualBlocksPassAndAPlantedStoreValueIsNamed) {
  ls_set_window(0, 10);
  compiled_block_a(&cpu_, 5, 4);
  LsBlockDivergence d{};
  ls_get_block_divergence(&d);
  EXPECT_EQ(d.found, 0u);
  EXPECT_EQ(d.blocks_checked, 1u);

  // Planted: the compiled block stores 4 where the guest word computes 5.
  // (Block B, recorded since the first call, is checked first and passes.)
  compiled_block_a(&cpu_, 4, 4);
  ls_get_block_divergence(&d);
  ASSERT_EQ(d.found, 1u);
  EXPECT_EQ(d.kind, 4u);  // write-val
  EXPECT_EQ(d.block, kBlockA);
  EXPECT_EQ(d.pc, kBlockA + 8);  // the sw
  EXPECT_EQ(d.addr, kData);
  EXPECT_EQ(d.expected, 5u);  // the interpreter's value
  EXPECT_EQ(d.actual, 4u);    // the compiled code's
  EXPECT_EQ(d.blocks_checked, 3u);
  const std::string j = block_json();
  EXPECT_NE(j.find("\"found\":1,\"kind\":\"write-val\",\"frame\":0,\"block\":\"0x80020000\",\"pc\":\"0x80020008\","
                   "\"addr\":\"0x80030000\",\"interp_expected\":\"0x00000005\",\"compiled_actual\":\"0x00000004\""),
            std::string::npos)
      << j;
  EXPECT_NE(j.find("\"trace\":[\"W4:80030000=00000004\",\"R4:80030004=00001234\"]}"), std::string::npos) << j;
  // The replay stored nothing: memory holds what the compiled code wrote.
  EXPECT_EQ(psx_read_word(kData), 4u);
  // Sticky: the leader calls are given up and nothing more is checked.
  EXPECT_EQ(g_psx_precise_slice, 0);
  compiled_block_a(&cpu_, 5, 4);
  ls_get_block_divergence(&d);
  EXPECT_EQ(d.blocks_checked, 3u);
}

// The function lockstep compares the registers the interpreter ends with.
TEST_F(Lockstep, APlantedRegisterResultOfACompiledCallIsNamed) {
  ls_func_set_window(0, 10);
  cpu_.gpr[4] = 100;
  cpu_.gpr[31] = 0x80050008u;
  cpu_.gpr[29] = 0x801FFF00u;
  ASSERT_EQ(interp_enter_compiled(&cpu_, kFunc), 1);
  EXPECT_EQ(cpu_.gpr[2], 107u);
  LsFuncDivergence d{};
  ls_get_func_divergence(&d);
  EXPECT_EQ(d.found, 0u);
  EXPECT_EQ(d.checked, 1u);
  EXPECT_EQ(d.steps, 2u);  // addiu; jr with its delay slot

  s_func_add = 9;  // planted
  cpu_.pc = 0;
  ASSERT_EQ(interp_enter_compiled(&cpu_, kFunc), 1);
  ls_get_func_divergence(&d);
  ASSERT_EQ(d.found, 1u);
  EXPECT_EQ(d.kind, 1u);  // gpr
  EXPECT_EQ(d.reg, 2u);
  EXPECT_EQ(d.entry, kFunc);
  EXPECT_EQ(d.expected, 107u);
  EXPECT_EQ(d.actual, 109u);
  EXPECT_EQ(d.checked, 2u);
  const std::string j = func_json();
  EXPECT_NE(j.find("\"found\":1,\"kind\":\"gpr\",\"frame\":0,\"entry\":\"0x80040000\""), std::string::npos) << j;
  EXPECT_NE(j.find("\"interp_expected\":\"0x0000006B\",\"compiled_actual\":\"0x0000006D\",\"reg\":2,"
                   "\"segments_checked\":2"),
            std::string::npos)
      << j;
  s_func_add = 7;
}

#elif LS_CASE == 2
// A load from another address than the guest word names.
TEST_F(Lockstep, APlantedLoadAddressIsNamed) {
  ls_set_window(0, 10);
  compiled_block_a(&cpu_, 5, 8);
  LsBlockDivergence d{};
  ls_get_block_divergence(&d);
  ASSERT_EQ(d.found, 1u);
  EXPECT_EQ(d.kind, 5u);  // read-addr
  EXPECT_EQ(d.pc, kBlockA + 12);
  EXPECT_EQ(d.expected, kData + 4);  // the interpreter's address
  EXPECT_EQ(d.actual, kData + 8);    // the compiled code's
  EXPECT_NE(block_json().find("\"kind\":\"read-addr\""), std::string::npos);
  EXPECT_EQ(cpu_.gpr[3], 0x5678u);  // the compiled load stands
}

// Outside its window the function lockstep only counts.
TEST_F(Lockstep, ACallOutsideTheFunctionWindowIsCountedAsDisabled) {
  run_alone([this] {
    ls_func_set_window(5, 10);
    LsFuncDivergence before{}, after{};
    ls_get_func_divergence(&before);
    cpu_.gpr[31] = 0x80050008u;
    ASSERT_EQ(interp_enter_compiled(&cpu_, kFunc), 1);
    ls_get_func_divergence(&after);
    EXPECT_EQ(after.skipped_disabled, before.skipped_disabled + 1);
    EXPECT_EQ(after.checked, before.checked);
  });
}
// A compiled function that stores where the guest code does not: the
// interpreter reaches the exit with part of the trace unused.
TEST_F(Lockstep, AnExtraCompiledStoreIsNamedAsLeftover) {
  ls_func_set_window(0, 10);
  cpu_.gpr[4] = 1;
  cpu_.gpr[31] = 0x80050008u;
  // An extra access through the bus while the function records.
  ls_func_enter(kFunc, &cpu_);
  leader(&cpu_, kFunc, 3);
  psx_write_word(kData + 12, 1);
  cpu_.gpr[2] = 8;
  cpu_.pc = cpu_.gpr[31];
  ls_func_exit(kFunc, &cpu_, 1);
  LsFuncDivergence d{};
  ls_get_func_divergence(&d);
  ASSERT_EQ(d.found, 1u);
  EXPECT_EQ(d.kind, 9u);
  EXPECT_EQ(d.expected, 1u);  // entries recorded
  EXPECT_EQ(d.actual, 0u);    // entries the interpreter used
  EXPECT_NE(func_json().find("\"kind\":\"trace-leftover\""), std::string::npos);
}

#else
// Dirty-RAM dispatch runs intact compiled game code itself (the dispatcher's
// last resort for a target no table row took); the function lockstep checks
// those calls as it checks the interpreter's own calls: an equal call
// passes, a planted result is named.
TEST_F(Lockstep, ACompiledCallDirtyRamDispatchMakesIsChecked) {
  ls_func_set_window(0, 10);
  cpu_.gpr[4] = 100;
  cpu_.gpr[31] = 0x80050008u;
  cpu_.gpr[29] = 0x801FFF00u;
  ASSERT_EQ(dirty_ram_dispatch(&cpu_, kFunc, 0), 1);
  EXPECT_EQ(cpu_.gpr[2], 107u);
  EXPECT_EQ(cpu_.pc, 0x80050008u);
  LsFuncDivergence d{};
  ls_get_func_divergence(&d);
  EXPECT_EQ(d.found, 0u);
  EXPECT_EQ(d.checked, 1u);

  s_func_add = 8;  // planted
  ASSERT_EQ(dirty_ram_dispatch(&cpu_, kFunc, 0), 1);
  ls_get_func_divergence(&d);
  ASSERT_EQ(d.found, 1u);
  EXPECT_EQ(d.kind, 1u);  // gpr
  EXPECT_EQ(d.reg, 2u);
  EXPECT_EQ(d.entry, kFunc);
  EXPECT_EQ(d.expected, 107u);
  EXPECT_EQ(d.actual, 108u);
  EXPECT_EQ(d.checked, 2u);
  EXPECT_EQ(g_psx_debug_block_interest & 4u, 0u);  // disarmed after the call
  s_func_add = 7;
}
#endif

}  // namespace
