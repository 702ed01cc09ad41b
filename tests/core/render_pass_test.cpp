// The render-pass store policy of the bus: reads with side effects are
// refused while a pass runs.
#include <gtest/gtest.h>

#include <cstring>

#include "core/latency.h"
#include "core/render_pass.h"

namespace {

TEST(CoreServices, RenderPassRefusesSideEffectReads) {
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 1), 1);
  g_psx_render_pass_active = 1;
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801800u, 1), 0);
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801044u, 4), 0);
  EXPECT_EQ(render_pass_mmio_read_allowed(0x1F801814u, 4), 1);
  g_psx_render_pass_active = 0;
  // The first refused reads are recorded with address, width and what the
  // register is.
  uint32_t a = 0;
  int w = 0;
  const char* text = nullptr;
  ASSERT_EQ(render_pass_refused_read(0, &a, &w, &text), 1);
  EXPECT_EQ(a, 0x1F801800u);
  EXPECT_EQ(w, 1);
  EXPECT_STREQ(text, "CD-ROM drive");
  ASSERT_EQ(render_pass_refused_read(1, &a, &w, &text), 1);
  EXPECT_EQ(a, 0x1F801044u);
  EXPECT_EQ(w, 4);
  EXPECT_STREQ(text, "serial port 0 (pads and memory cards)");
  EXPECT_EQ(render_pass_refused_read(2, &a, &w, &text), 0);
}

}  // namespace
