// The self-modifying program on the real runtime: the RAM-built function and
// the rewritten text function run in the interpreter, everything else
// natively; once the text is back to its compiled bytes it runs natively
// again. With the interpreter forced the results are the same. A listening
// debug server's write check changes none of it: translated code then
// makes the stores into watched pages itself, checked, as it makes them
// without the check (none through the bus).
#include <gtest/gtest.h>

#include <vector>

#include "guest_core.h"
#include "psx_core_seams.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "debug/trace_hooks.h"
#include "psx_debug.h"

namespace {

TEST(GuestSelfModCore, RewrittenCodeRunsInterpretedAndTheRestNatively) {
  CPUState cpu;
  core_boot(&cpu);
  const uint64_t insns = g_dirty_ram_insns_run;
  GuestRun r = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 6);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 0u);
  EXPECT_EQ(r.results[1], 0x77u);    // RAM-built function
  EXPECT_EQ(r.results[2], 0x1234u);  // compiled bytes
  EXPECT_EQ(r.results[3], 0x55u);    // rewritten immediate
  EXPECT_EQ(r.results[4], 0x1234u);  // bytes put back
  EXPECT_EQ(psx_read_word(r.results[0]), 0x24020077u);
  // The store into the text marked its page as differing from the image.
  const uint32_t page = (r.results[5] & 0x1FFFFFFFu) >> 12;
  EXPECT_NE(dirty_ram_text_modified_bitmap_word(page >> 5) & (1u << (page & 31)), 0u);

  if (dirty_ram_force_interp()) {
    // Calls into dirty code are followed inside the interpreted run.
    EXPECT_EQ(r.native_calls, 0u);
    EXPECT_GT(g_dirty_ram_insns_run - insns, 20u);
    return;
  }
  const PsxDirtyPcEntry* buf = dirty_ram_pc_table_find(r.results[0] & 0x1FFFFFFFu);
  const PsxDirtyPcEntry* fn = dirty_ram_pc_table_find(r.results[5] & 0x1FFFFFFFu);
  ASSERT_NE(buf, nullptr);
  ASSERT_NE(fn, nullptr);
  // Exactly the rewritten code was interpreted: three instructions (with the
  // delay slot) in the buffer and three in the rewritten patch_me, which was
  // dispatched to the interpreter once; its other two calls ran natively.
  EXPECT_EQ(buf->dispatches, 1u);
  EXPECT_EQ(fn->dispatches, 1u);
  EXPECT_EQ(g_dirty_ram_insns_run - insns, 6u);
  EXPECT_GE(r.native_calls, 6u);
}

// What a run leaves for the comparison below.
struct SelfModRun {
  GuestRun run;
  uint64_t bus_ram_stores = 0;  // translated code's RAM stores handed to the bus
  uint64_t interpreted = 0;     // instructions the interpreter ran for dirty code
  std::vector<uint32_t> text_records;  // the write check's ring: (width << 29 | address, value) at patch_me
};

SelfModRun run_checked(bool armed) {
  static PsxDebugHooks hooks{};
  hooks.trace_write_check = debug_trace_write_check;
  CPUState cpu;
  core_boot(&cpu);
  CPUState* const was_cpu = debug_cpu_ptr;
  if (armed) {
    debug_server_history_init();
    debug_cpu_ptr = &cpu;
    psx_set_debug_hooks(&hooks);
    g_debug_write_check_armed = 1;
  }
  const uint64_t first = psx_store_ring_seq(&g_psx_store_ring), bus = g_psx_direct_memory_stats[8], insns = g_dirty_ram_insns_run;
  SelfModRun out;
  out.run = core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 6);
  out.bus_ram_stores = g_psx_direct_memory_stats[8] - bus;
  out.interpreted = g_dirty_ram_insns_run - insns;
  if (armed) {
    g_debug_write_check_armed = 0;
    psx_set_debug_hooks(nullptr);
    debug_cpu_ptr = was_cpu;
    const uint32_t text = out.run.results[5] & 0x1FFFFFFFu;
    for (uint64_t q = first; q < psx_store_ring_seq(&g_psx_store_ring); ++q) {
      const uint32_t* rec = g_psx_store_ring.records[q & g_psx_store_ring.mask];
      if ((rec[0] & 0x1FFFFFFFu) == text) out.text_records.insert(out.text_records.end(), {rec[0], rec[1]});
    }
  }
  return out;
}

// The stores into the watched text page while the write check is armed:
// the books still see them (the rewritten code runs interpreted, and only
// it), the check sees them, and translated code makes them on the same
// path as without the check (no more stores through the bus).
TEST(GuestSelfModCore, TheWriteCheckLeavesTheBooksAndTheStorePathsAsTheyWere) {
  const SelfModRun plain = run_checked(false), checked = run_checked(true);
  ASSERT_TRUE(plain.run.ok) << plain.run.error;
  ASSERT_TRUE(checked.run.ok) << checked.run.error;
  const uint32_t want[] = {0, 0x77u, 0x1234u, 0x55u, 0x1234u};
  for (int i = 1; i < 5; ++i) EXPECT_EQ(checked.run.results[i], want[i]) << i;
  const uint32_t page = (checked.run.results[5] & 0x1FFFFFFFu) >> 12;
  EXPECT_NE(dirty_ram_text_modified_bitmap_word(page >> 5) & (1u << (page & 31)), 0u);
  EXPECT_EQ(checked.interpreted, plain.interpreted);
  // At patch_me's address, every record of width 4; after the loader's
  // copy of the text, the rewritten instruction word (addiu v0, zero,
  // 0x55) and later the original one put back (0x1234).
  const std::vector<uint32_t>& recs = checked.text_records;
  const uint32_t text = checked.run.results[5] & 0x1FFFFFFFu;
  ASSERT_GE(recs.size(), 6u);
  for (size_t i = 0; i < recs.size(); i += 2) EXPECT_EQ(recs[i], 4u << 29 | text) << i;
  EXPECT_EQ(recs[1], 0x24021234u);
  size_t rewritten = 3;
  while (rewritten < recs.size() && recs[rewritten] != 0x24020055u) rewritten += 2;
  ASSERT_LT(rewritten, recs.size());
  size_t restored = rewritten + 2;
  while (restored < recs.size() && recs[restored] != 0x24021234u) restored += 2;
  EXPECT_LT(restored, recs.size());
  if (!dirty_ram_force_interp()) {
    EXPECT_EQ(plain.interpreted, 6u);
    EXPECT_EQ(checked.bus_ram_stores, plain.bus_ram_stores);
  }
}

}  // namespace
