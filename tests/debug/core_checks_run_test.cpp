// The execution core's checks as a debug client sees them on real compiled
// code (the lockstep program: put stores x + 7 through a pointer), with the
// host table the program installs. A precise slice of put's first block
// shows in freeze_check's slice fields; a difference planted between put's
// compiled code and its guest words (the add's immediate changed to 8 in
// RAM alone) is found by the block lockstep switched on by its command,
// which names the store and both values. Interpreted, no compiled block
// runs: nothing is sliced and nothing is recorded.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "app/debug_host_services.h"
#include "core/memory.h"
#include "core/precise_slice.h"
#include "debug/debug_host.h"
#include "debug/debug_protocol.h"
#include "guest_core.h"
#include "psx_core_seams.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

namespace {

// Every block start of compiled code is sliced while slicing is on (read
// on the first decision).
const int s_env = (setenv("PSX_PRECISE_ALWAYS", "1", 1), 0);

constexpr uint32_t kSentinel = 0x8000FFF0u;
constexpr uint32_t kOut = 0x80180100u;

nlohmann::json command(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  const std::string text(r ? r : "", r ? n : 0);
  return nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
}

uint32_t hex(const nlohmann::json& v) { return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16)); }

class CoreChecksRun : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)s_env;
    debug_server_set_host_hooks(psx_debug_host_hooks());
    core_boot(&cpu_);
    const GuestRun r = core_run_exe(&cpu_, GUEST_EXE, 0x801FFF00u, 2);
    ASSERT_TRUE(r.ok) << r.error;
    ASSERT_EQ(r.results[0], 12u);
    put_ = r.results[1];
  }
  void TearDown() override { debug_server_set_host_hooks(nullptr); }
  void call_put(uint32_t x) {
    cpu_.gpr[PSX_R_A0] = kOut;
    cpu_.gpr[PSX_R_A1] = x;
    cpu_.gpr[PSX_R_SP] = 0x801FFF00u;
    cpu_.gpr[PSX_R_RA] = kSentinel;
    cpu_.pc = 0;
    psx_dispatch_call(&cpu_, put_, kSentinel);
  }
  CPUState cpu_{};
  uint32_t put_ = 0;
};

TEST_F(CoreChecksRun, FreezeCheckShowsTheSliceOfPutsFirstBlock) {
  const nlohmann::json before = command("{\"cmd\":\"freeze_check\"}");
  ASSERT_EQ(before["ok"], true) << before.dump().substr(0, 200);
  const uint64_t fired = before["slice_fired"];
  psx_precise_slice_set(1);
  call_put(30);
  psx_precise_slice_set(0);
  EXPECT_EQ(psx_read_word(kOut), 37u) << "sliced or not, put stores x + 7";
  const nlohmann::json after = command("{\"cmd\":\"freeze_check\"}");
  if (dirty_ram_force_interp()) {
    EXPECT_EQ(after["slice_fired"], fired);
    return;
  }
  EXPECT_GT(after["slice_fired"].get<uint64_t>(), fired);
  const uint32_t block = hex(after["slice_block"]);
  EXPECT_GE(block & 0x1FFFFFFFu, put_ & 0x1FFFFFFFu);
  EXPECT_LT(block & 0x1FFFFFFFu, (put_ & 0x1FFFFFFFu) + 32u);
  EXPECT_EQ(after["slice_first_pc"], after["slice_block"]);
  EXPECT_EQ(hex(after["slice_first_insn"]), psx_read_word(block)) << "the word at the slice's first PC";
  EXPECT_EQ(hex(after["slice_imask"]), interrupts_get_mask());
}

TEST_F(CoreChecksRun, TheLockstepCommandFindsAPlantedDifference) {
  uint32_t add_at = 0;
  for (uint32_t a = put_; a < put_ + 32; a += 4) {
    const uint32_t w = psx_read_word(a);
    if ((w >> 26) == 0x09u && (w & 0xFFFFu) == 7u) add_at = a;
  }
  ASSERT_NE(add_at, 0u) << "no addiu of 7 in put";
  memory_get_ram_ptr()[add_at & 0x1FFFFFu] = 8;

  nlohmann::json r = command("{\"cmd\":\"lockstep\",\"lo\":0,\"hi\":1000000}");
  EXPECT_EQ(r["lockstep"]["window"], nlohmann::json::parse("[0,1000000]"));
  for (int i = 0; i < 2; ++i) call_put(20);  // the second call's leader replays the first call's block
  r = command("{\"cmd\":\"lockstep\",\"lo\":0,\"hi\":0}");
  const nlohmann::json& d = r["lockstep"];
  if (dirty_ram_force_interp()) {
    EXPECT_EQ(psx_read_word(kOut), 28u);  // the interpreter ran the planted words
    EXPECT_EQ(d["found"], 0);
    return;
  }
  EXPECT_EQ(psx_read_word(kOut), 27u);  // the compiled code ran
  ASSERT_EQ(d["found"], 1) << d.dump();
  EXPECT_EQ(d["kind"], "write-val");
  EXPECT_EQ(hex(d["addr"]), kOut);
  EXPECT_EQ(hex(d["interp_expected"]), 28u);  // 20 + 8, the words in RAM
  EXPECT_EQ(hex(d["compiled_actual"]), 27u);  // 20 + 7, the compiled code
  EXPECT_GE(hex(d["block"]), put_);
  EXPECT_LE(hex(d["block"]), add_at);
  EXPECT_GE(d["blocks_checked"].get<uint64_t>(), 1u);
}

}  // namespace
