// The self-modifying program on the real runtime: the RAM-built function and
// the rewritten text function run in the interpreter, everything else
// natively; once the text is back to its compiled bytes it runs natively
// again. With the interpreter forced the results are the same.
#include <gtest/gtest.h>

#include "guest_core.h"
#include "psx_core_seams.h"
#include "core/interpreter.h"
#include "core/memory.h"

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

}  // namespace
