// Every device-register access, read or write at any width, first brings
// every device up to the current cycle, pending batch included.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "core/cycles.h"
#include "core/memory.h"

namespace {

CPUState g_cpu;

// Cycles each stand-in device has been advanced by.
uint64_t g_advanced[6];

uint32_t far_away() { return 0x4000; }
template <int i>
void advance(uint32_t n) {
  g_advanced[i] += n;
}
void no_events() {}

const PsxClockDeviceHooks kHooks = {
    {far_away, far_away, far_away, far_away, far_away, far_away},
    {advance<0>, advance<1>, advance<2>, advance<3>, advance<4>, advance<5>},
    no_events};

struct Access {
  const char* name;
  void (*run)();
};

// I_MASK: readable and writable at every width; writing 0 changes nothing.
constexpr uint32_t kIMask = 0x1F801074u;
const Access kAccesses[] = {
    {"read8", [] { (void)psx_read_byte(kIMask); }},
    {"read16", [] { (void)psx_read_half(kIMask); }},
    {"read32", [] { (void)psx_read_word(kIMask); }},
    {"write8", [] { psx_write_byte(kIMask, 0); }},
    {"write16", [] { psx_write_half(kIMask, 0); }},
    {"write32", [] { psx_write_word(kIMask, 0); }},
};

class MmioSync : public ::testing::TestWithParam<Access> {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    for (auto& a : g_advanced) a = 0;
    psx_cycles_set_device_hooks(&kHooks);
    psx_devices_recompute_deadline();
  }
  void TearDown() override { psx_cycles_set_device_hooks(nullptr); }
};

TEST_P(MmioSync, DevicesReachTheCurrentCycleFirst) {
  const uint64_t start = psx_cycles_devices_synced();
  psx_cpu_charge(50);
  g_psx_cyc_batch = 7;
  ASSERT_EQ(psx_cycles_devices_synced(), start);
  const uint64_t now = psx_cycle_count + g_psx_cyc_batch;
  GetParam().run();
  EXPECT_EQ(psx_cycle_count, now);
  EXPECT_EQ(g_psx_cyc_batch, 0u);
  EXPECT_EQ(psx_cycles_devices_synced(), now);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_advanced[i], now - start) << "source " << i;
}

INSTANTIATE_TEST_SUITE_P(EveryWidth, MmioSync, ::testing::ValuesIn(kAccesses),
                         [](const ::testing::TestParamInfo<Access>& i) { return std::string(i.param.name); });

}  // namespace
