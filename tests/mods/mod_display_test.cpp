// The displayed size plugins read, for display modes and ranges set through
// GP1 as the game sets them; the expected sizes are worked out by hand from
// the video timing (dot clock divisors 10, 8, 5, 4 for 256, 320, 512, 640).
#include "mods/mod_display.h"

#include <gtest/gtest.h>

#include "gpu/gpu.h"

namespace {

uint32_t horizontal(uint32_t x1, uint32_t x2) { return 0x06000000u | x1 | x2 << 12; }
uint32_t vertical(uint32_t y1, uint32_t y2) { return 0x07000000u | y1 | y2 << 10; }

}  // namespace

TEST(ModDisplay, TheSizeFollowsTheModeAndTheDisplayRanges) {
  struct Case {
    uint32_t mode, x1, x2, y1, y2;
    int width, height;
  };
  const Case cases[] = {
      // 2560 cycles / 8 = 320, + 2 rounded down to a multiple of 4: 320.
      {0x08000001u, 0x260, 0xC60, 16, 256, 320, 240},
      // 2560 / 10 = 256 (+2, down to 4: 256); 160 lines shown.
      {0x08000000u, 0x260, 0xC60, 40, 200, 256, 160},
      // 1000 / 4 = 250, + 2 = 252; a range starting above line 16 is cut there.
      {0x08000003u, 0x260, 0x260 + 1000, 10, 100, 252, 84},
  };
  gpu_init();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    gpu_write_gp1(c.mode);
    gpu_write_gp1(horizontal(c.x1, c.x2));
    gpu_write_gp1(vertical(c.y1, c.y2));
    EXPECT_EQ(psx_mod_display_width(), c.width);
    EXPECT_EQ(psx_mod_display_height(), c.height);
  }
}
