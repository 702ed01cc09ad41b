// The 8 MB RAM request changes the guest's RAM geometry only when memory is
// brought up at boot, never in the middle of a session.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "psx_cpu.h"
#include "core/memory.h"
#include "core/ram_geometry.h"

namespace {

CPUState g_cpu;

class RamSizeRequest : public ::testing::Test {
 protected:
  void SetUp() override {
    psx_mod_set_main_ram_8mb(0);
    coretest::boot(&g_cpu);
  }
  void TearDown() override {
    psx_mod_set_main_ram_8mb(0);
    coretest::boot(&g_cpu);
  }
};

TEST_F(RamSizeRequest, TakesEffectOnlyAtTheNextBoot) {
  ASSERT_EQ(g_psx_ram_size, 0x200000u);
  psx_write_byte(0x80001234u, 0x5A);
  psx_mod_set_main_ram_8mb(1);
  // Mid-session: still 2 MB, mirrored at 2 MB.
  EXPECT_EQ(g_psx_ram_size, 0x200000u);
  EXPECT_EQ(g_psx_ram_mask, 0x1FFFFFu);
  EXPECT_EQ(psx_ram_8mb_active(), 0);
  EXPECT_EQ(psx_read_byte(0x80201234u), 0x5Au);
  // The next boot honours it.
  coretest::boot(&g_cpu);
  EXPECT_EQ(g_psx_ram_size, 0x800000u);
  EXPECT_EQ(g_psx_ram_mask, 0x7FFFFFu);
  EXPECT_EQ(psx_ram_8mb_active(), 1);
  // Withdrawing it mid-session keeps 8 MB until the boot after.
  psx_mod_set_main_ram_8mb(0);
  EXPECT_EQ(psx_ram_8mb_active(), 1);
  coretest::boot(&g_cpu);
  EXPECT_EQ(g_psx_ram_size, 0x200000u);
  EXPECT_EQ(psx_ram_8mb_active(), 0);
}

}  // namespace
