// Every device-register access, read or write at any width, first brings
// every device up to the current cycle, pending batch included; a write
// then re-arms the deadline where the written device's next event moved.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "core/cycles.h"
#include "core/latency.h"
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

// A write re-arms the deadline where the written device's next event
// moved: each stand-in port below brings its device's next event to kNear
// cycles ahead, and the deadline follows at once, with no further access.
constexpr uint32_t kFar = 0x3000, kNear = 300;
uint32_t g_next[6];
template <int i>
uint32_t next_event() {
  return g_next[i];
}
void move_near(int source) { g_next[source] = kNear; }
uint32_t read_zero(uint32_t) { return 0; }

const PsxClockDeviceHooks kMovable = {
    {next_event<0>, next_event<1>, next_event<2>, next_event<3>, next_event<4>, next_event<5>},
    {advance<0>, advance<1>, advance<2>, advance<3>, advance<4>, advance<5>},
    no_events};

PsxBusPorts movable_ports() {
  PsxBusPorts p = {};
  p.sio_read = read_zero;
  p.sio_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_SIO); };
  p.dma_read = read_zero;
  p.dma_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_DMA); };
  p.dma_write_masked = [](uint32_t, uint32_t, uint32_t) { move_near(PSX_DEADLINE_DMA); };
  p.timers_read = read_zero;
  p.timers_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_TIMERS); };
  p.cdrom_read = read_zero;
  p.cdrom_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_CDROM); };
  // A display mode set through GP1 (or a command through GP0) moves the
  // vertical blank; the MDEC's transfers are the DMA controller's events.
  p.gpu_write_gp0 = [](uint32_t) { move_near(PSX_DEADLINE_VBLANK); };
  p.gpu_write_gp1 = [](uint32_t) { move_near(PSX_DEADLINE_VBLANK); };
  p.mdec_read = read_zero;
  p.mdec_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_DMA); };
  p.spu_read = read_zero;
  p.spu_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_SPU); };
  return p;
}
const PsxBusPorts kMovablePorts = movable_ports();

struct Write {
  const char* name;
  uint32_t addr;
  int width;
  int source;  // the deadline source the port moves
};
const Write kWrites[] = {
    {"sio_data", 0x1F801040u, 1, PSX_DEADLINE_SIO},   {"dma_dpcr", 0x1F8010F0u, 4, PSX_DEADLINE_DMA},
    {"dma_chcr_half", 0x1F8010A8u, 2, PSX_DEADLINE_DMA}, {"timer0_target", 0x1F801108u, 2, PSX_DEADLINE_TIMERS},
    {"timer1_mode_byte", 0x1F801114u, 1, PSX_DEADLINE_TIMERS}, {"cdrom_command", 0x1F801801u, 1, PSX_DEADLINE_CDROM},
    {"gp0", 0x1F801810u, 4, PSX_DEADLINE_VBLANK},     {"gp1", 0x1F801814u, 4, PSX_DEADLINE_VBLANK},
    {"mdec_control", 0x1F801824u, 4, PSX_DEADLINE_DMA}, {"spu_control", 0x1F801DAAu, 2, PSX_DEADLINE_SPU},
};

class MmioWriteRearms : public ::testing::TestWithParam<Write> {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    for (auto& n : g_next) n = kFar;
    psx_cycles_set_device_hooks(&kMovable);
    memory_set_bus_ports(&kMovablePorts);
    psx_cpu_charge(100);
    psx_devices_recompute_deadline();
  }
  void TearDown() override {
    memory_set_bus_ports(nullptr);
    psx_cycles_set_device_hooks(nullptr);
  }
};

TEST_P(MmioWriteRearms, TheDeadlineFollowsTheWrittenDevicesNextEvent) {
  const Write& w = GetParam();
  ASSERT_EQ(psx_next_service_cycle, psx_cycle_count + kFar);
  if (w.width == 4) psx_write_word(w.addr, 1);
  else if (w.width == 2) psx_write_half(w.addr, 1);
  else psx_write_byte(w.addr, 1);
  EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + kNear);
  EXPECT_EQ(psx_cycles_deadline_source(), w.source);
  // At the new deadline the devices are served; nothing before it.
  const uint64_t services = psx_device_service_calls;
  psx_cpu_charge(kNear - 1);
  EXPECT_EQ(psx_device_service_calls, services);
  psx_cpu_charge(1);
  EXPECT_EQ(psx_device_service_calls, services + 1);
}

// Frozen time (here an uncharged window) keeps its own deadline.
TEST_P(MmioWriteRearms, NotWhileTimeIsFrozen) {
  const Write& w = GetParam();
  CycleFreezeSnapshot snap;
  ASSERT_EQ(psx_cycle_uncharged_begin(&snap, 0), 1);
  const uint64_t pushed = psx_next_service_cycle;
  if (w.width == 4) psx_write_word(w.addr, 1);
  else if (w.width == 2) psx_write_half(w.addr, 1);
  else psx_write_byte(w.addr, 1);
  EXPECT_EQ(psx_next_service_cycle, pushed);
  EXPECT_EQ(psx_cycle_uncharged_end(&snap), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryDevice, MmioWriteRearms, ::testing::ValuesIn(kWrites),
                         [](const ::testing::TestParamInfo<Write>& i) { return std::string(i.param.name); });

}  // namespace
