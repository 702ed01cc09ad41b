// The gates word generated code and the interpreter read before a direct
// RAM access: held between setter calls, it must equal the word recomputed
// from every input after each kind of change, and be open again once the
// change is undone.
#include <gtest/gtest.h>

#include <functional>

#include "core_fixture.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "core/latency.h"
#include "core/ls_shadow.h"
#include "core/memory.h"

namespace {

// Baseline for both tests: the word a freshly booted machine must show, and the one each undo must
// bring back.
constexpr uint32_t kOpen = PSX_NATIVE_GATE_LOADS | PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED;
// Closing stores normally takes both store bits away. The write check row is the exception: it
// drops PSX_NATIVE_GATE_STORES and keeps the checked bit.
constexpr uint32_t kStoresShut = PSX_NATIVE_GATE_LOADS;

CPUState g_cpu;
// These handlers serve only as pointers that differ from the bus's own functions; the hooked rows
// install them and expect the matching gates to close.
uint32_t peek_word(uint32_t) { return 0; }
uint32_t peek_byte(uint32_t) { return 0; }
void drop_store(uint32_t, uint32_t) {}
// At file scope because memory_set_sr_ptr is handed its address, which must stay valid after the
// lambda returns.
uint32_t g_other_sr = 0;

// The machine is booted once per test, not per row, so off must undo all that on did or the rows
// after it start from a shut gate.
struct Change {
  const char* name;
  std::function<void()> on, off;
  // Written as a literal so that a mistake common to the held and the recomputed word still fails.
  uint32_t gates;  // the word while the change holds, by hand from the gates' definition
};

class NativeGates : public ::testing::Test {
 protected:
  void SetUp() override { coretest::boot(&g_cpu); }
};

TEST_F(NativeGates, HeldWordFollowsEveryKindOfChange) {
  const Change changes[] = {
      {"load/store shadow recording", [] { ASSERT_EQ(ls_shadow_record_begin(), 1); },
       [] { ls_shadow_record_end(nullptr, nullptr); }, 0u},
      {"load/store shadow replay",
       [] {
         // Replay is begun only after a recording has been begun and ended. A failed ASSERT here
         // leaves just the lambda; the loop still runs its checks for the row.
         ASSERT_EQ(ls_shadow_record_begin(), 1);
         ls_shadow_record_end(nullptr, nullptr);
         ASSERT_EQ(ls_shadow_replay_begin(), 1);
       },
       [] { ls_shadow_replay_end(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); }, 0u},
      {"load/store shadow abort", [] { ASSERT_EQ(ls_shadow_record_begin(), 1); }, [] { ls_shadow_abort(); }, 0u},
      {"card-data watch", [] { card_data_writes_arm(0x11, 0, 0, 0); },
       [] {
         // The flag is cleared by plain assignment, so the change has to be reported for the held
         // word to open again.
         g_card_data_write_armed = 0;
         psx_native_gates_changed();
       },
       kStoresShut},
      {"DMA master", [] { g_dma_exec_depth = 1; }, [] { g_dma_exec_depth = 0; }, 0u},
      {"host store", [] { g_host_store_depth = 1; }, [] { g_host_store_depth = 0; }, kStoresShut},
      {"idle skip store tracking", [] { g_psx_track_last_store = 1; }, [] { g_psx_track_last_store = 0; },
       kStoresShut},
      {"render pass", [] { g_psx_render_pass_active = 1; }, [] { g_psx_render_pass_active = 0; }, kStoresShut},
      {"write check", [] { g_debug_write_check_armed = 1; }, [] { g_debug_write_check_armed = 0; },
       PSX_NATIVE_GATE_LOADS | PSX_NATIVE_GATE_STORES_CHECKED},
      {"isolated cache", [] { g_cpu.cop0[PSX_COP0_SR] |= 1u << 16; }, [] { g_cpu.cop0[PSX_COP0_SR] &= ~(1u << 16); },
       kStoresShut},
      {"hooked bus reads", [] { g_cpu.read_word = peek_word; }, [] { g_cpu.read_word = psx_read_word; },
       PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED},
      {"hooked byte reads", [] { g_cpu.read_byte = peek_byte; }, [] { g_cpu.read_byte = psx_read_byte; },
       PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED},
      {"hooked half writes", [] { g_cpu.write_half = drop_store; }, [] { g_cpu.write_half = psx_write_half; },
       kStoresShut},
      {"hooked byte writes", [] { g_cpu.write_byte = drop_store; }, [] { g_cpu.write_byte = psx_write_byte; },
       kStoresShut},
      {"the bus's SR elsewhere, isolated",
       [] {
         // The value is set before the pointer is handed over. Bit 16 is set here while g_cpu's
         // own SR stays clear, so shut stores prove the gates follow the word pointed to.
         g_other_sr = 1u << 16;
         memory_set_sr_ptr(&g_other_sr);
       },
       [] { memory_set_sr_ptr(&g_cpu.cop0[PSX_COP0_SR]); }, kStoresShut},
      {"the bus's SR elsewhere, not isolated",
       [] {
         // Moving the pointer alone must cost nothing: with bit 16 clear the word stays kOpen.
         g_other_sr = 0;
         memory_set_sr_ptr(&g_other_sr);
       },
       [] { memory_set_sr_ptr(&g_cpu.cop0[PSX_COP0_SR]); }, kOpen},
      {"a reported change, the bus plain",
       [] {
         // No handler or SR is touched, so the closed word can come only from g_ls_mode.
         g_ls_mode = 1;
         psx_native_gates_changed();
       },
       [] {
         g_ls_mode = 0;
         psx_native_gates_changed();
       },
       0u},
  };
  ASSERT_EQ(psx_native_gates(&g_cpu), kOpen);
  for (const Change& c : changes) {
    c.on();
    // Agreement alone would pass if both were wrong in the same way, hence the second check
    // against the row's literal.
    EXPECT_EQ(psx_native_gates(&g_cpu), psx_native_gates_recomputed(&g_cpu)) << c.name;
    EXPECT_EQ(psx_native_gates(&g_cpu), c.gates) << c.name;
    c.off();
    EXPECT_EQ(psx_native_gates(&g_cpu), kOpen) << c.name << " undone";
    EXPECT_EQ(psx_native_gates_recomputed(&g_cpu), kOpen) << c.name << " undone";
  }
}

#ifdef NDEBUG
// The word is held, not recomputed: a flag changed behind the setters' back
// is seen only once a setter reports a change (a debug build asserts on the
// read instead).
TEST_F(NativeGates, WordIsHeldUntilASetterReports) {
  ASSERT_EQ(psx_native_gates(&g_cpu), kOpen);
  g_ls_mode = 1;
  EXPECT_EQ(psx_native_gates(&g_cpu), kOpen);
  // The recomputation sees g_ls_mode at once, while the held word read just before was still open.
  EXPECT_EQ(psx_native_gates_recomputed(&g_cpu), 0u);
  psx_native_gates_changed();
  EXPECT_EQ(psx_native_gates(&g_cpu), 0u);
  // Reporting must work in the opening direction too, and the global is left at 0 again.
  g_ls_mode = 0;
  psx_native_gates_changed();
  EXPECT_EQ(psx_native_gates(&g_cpu), kOpen);
}
#endif

}  // namespace
