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
}

}  // namespace
