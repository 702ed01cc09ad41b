// The core's entries into the feature floors answer "not offered" while no
// table is installed.
#include <gtest/gtest.h>

#include <cstring>

#include "core/netplay_hooks.h"
#include "psx_mods.h"

namespace {

TEST(CoreServices, IdleNetplayAndModsAnswerNothing) {
  CPUState cpu{};
  uint32_t pc = 7;
  EXPECT_EQ(psx_netplay_active(), 0);
  EXPECT_EQ(psx_netplay_is_resimulating(), 0);
  EXPECT_EQ(psx_netplay_rb_recover_null_pc(&cpu, &pc), 0);
  EXPECT_EQ(psx_mod_dispatch_guest_function(&cpu, 0x80010000u), 0);
  EXPECT_EQ(psx_mod_immediate_patch(0x80010000u, 0x24020005u), 0x24020005u);
  EXPECT_EQ(psx_mod_memory_address(&cpu, 0, 0, 0x80001234u), 0x80001234u);
}

}  // namespace
