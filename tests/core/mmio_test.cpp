// Every device-register access, read or write at any width, first brings
// every device up to the current cycle, pending batch included; the access
// then re-arms the deadline where the device's next event moved.
#include <gtest/gtest.h>

#include "core_fixture.h"
#include "core/cycles.h"
#include "core/latency.h"
#include "core/memory.h"
#include "core/wait_skip.h"
#include "psx_irq.h"

extern "C" uint64_t psx_native_io_word(CPUState* cpu, uint32_t a, uint64_t lim, uint32_t gate);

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

// An access re-arms the deadline where the device's next event moved: each
// stand-in port below brings its device's next event to kNear cycles ahead
// (a write: a command, a target, a transfer started; a read: the drive's
// response or data, the serial port's byte taken, a timer's mode read),
// and the deadline follows at once, with no further access.
constexpr uint32_t kFar = 0x3000, kNear = 300;
uint32_t g_next[6];
template <int i>
uint32_t next_event() {
  return g_next[i];
}
void move_near(int source) { g_next[source] = kNear; }
uint32_t read_zero(uint32_t) { return 0; }
template <int source>
uint32_t read_moving(uint32_t) {
  move_near(source);
  return 0;
}

const PsxClockDeviceHooks kMovable = {
    {next_event<0>, next_event<1>, next_event<2>, next_event<3>, next_event<4>, next_event<5>},
    {advance<0>, advance<1>, advance<2>, advance<3>, advance<4>, advance<5>},
    no_events};

PsxBusPorts movable_ports() {
  PsxBusPorts p = {};
  p.sio_read = read_moving<PSX_DEADLINE_SIO>;
  p.sio_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_SIO); };
  p.dma_read = read_zero;
  p.dma_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_DMA); };
  p.dma_write_masked = [](uint32_t, uint32_t, uint32_t) { move_near(PSX_DEADLINE_DMA); };
  p.timers_read = read_moving<PSX_DEADLINE_TIMERS>;
  p.timers_write = [](uint32_t, uint32_t) { move_near(PSX_DEADLINE_TIMERS); };
  p.cdrom_read = read_moving<PSX_DEADLINE_CDROM>;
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

struct Moving {
  const char* name;
  uint32_t addr;
  int width;
  int source;  // the deadline source the port moves
  bool read = false;
};
const Moving kMoving[] = {
    {"sio_data_read", 0x1F801040u, 1, PSX_DEADLINE_SIO, true},
    {"cdrom_response_read", 0x1F801801u, 1, PSX_DEADLINE_CDROM, true},
    {"timer2_mode_read", 0x1F801124u, 2, PSX_DEADLINE_TIMERS, true},
    {"sio_data", 0x1F801040u, 1, PSX_DEADLINE_SIO},   {"dma_dpcr", 0x1F8010F0u, 4, PSX_DEADLINE_DMA},
    {"dma_chcr_half", 0x1F8010A8u, 2, PSX_DEADLINE_DMA}, {"timer0_target", 0x1F801108u, 2, PSX_DEADLINE_TIMERS},
    {"timer1_mode_byte", 0x1F801114u, 1, PSX_DEADLINE_TIMERS}, {"cdrom_command", 0x1F801801u, 1, PSX_DEADLINE_CDROM},
    {"gp0", 0x1F801810u, 4, PSX_DEADLINE_VBLANK},     {"gp1", 0x1F801814u, 4, PSX_DEADLINE_VBLANK},
    {"mdec_control", 0x1F801824u, 4, PSX_DEADLINE_DMA}, {"spu_control", 0x1F801DAAu, 2, PSX_DEADLINE_SPU},
};

class MmioAccessRearms : public ::testing::TestWithParam<Moving> {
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

void access(const Moving& w) {
  if (w.read) {
    if (w.width == 4) (void)psx_read_word(w.addr);
    else if (w.width == 2) (void)psx_read_half(w.addr);
    else (void)psx_read_byte(w.addr);
  } else if (w.width == 4) {
    psx_write_word(w.addr, 1);
  } else if (w.width == 2) {
    psx_write_half(w.addr, 1);
  } else {
    psx_write_byte(w.addr, 1);
  }
}

TEST_P(MmioAccessRearms, TheDeadlineFollowsTheDevicesNextEvent) {
  const Moving& w = GetParam();
  ASSERT_EQ(psx_next_service_cycle, psx_cycle_count + kFar);
  access(w);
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
TEST_P(MmioAccessRearms, NotWhileTimeIsFrozen) {
  const Moving& w = GetParam();
  CycleFreezeSnapshot snap;
  ASSERT_EQ(psx_cycle_uncharged_begin(&snap, 0), 1);
  const uint64_t pushed = psx_next_service_cycle;
  access(w);
  EXPECT_EQ(psx_next_service_cycle, pushed);
  EXPECT_EQ(psx_cycle_uncharged_end(&snap), 1);
}

INSTANTIATE_TEST_SUITE_P(EveryDevice, MmioAccessRearms, ::testing::ValuesIn(kMoving),
                         [](const ::testing::TestParamInfo<Moving>& i) { return std::string(i.param.name); });

// The interrupt status read ticks the serial ports. A tick that counts a
// delayed interrupt of theirs down may raise it, which moves their next
// event (the ports say beforehand that the tick is not quiet): the deadline
// follows. A quiet tick moves nothing, and the deadline stays where the
// access's sync put it, which is where asking every device again puts it.
bool g_tick_counts = false;
int tick_quiet() { return g_tick_counts ? 0 : 1; }
const PsxWaitPorts kTickPorts = {nullptr, tick_quiet, nullptr, nullptr, nullptr, nullptr};
PsxBusPorts ticking_ports() {
  PsxBusPorts p = movable_ports();
  p.sio_tick = [](int) {
    if (g_tick_counts) move_near(PSX_DEADLINE_SIO);
  };
  return p;
}
const PsxBusPorts kTickingPorts = ticking_ports();

TEST_F(MmioAccessRearms, AStatusReadFollowsTheTickOfTheSerialPorts) {
  const PsxWaitPorts* wait_ports = psx_wait_ports();
  memory_set_bus_ports(&kTickingPorts);
  psx_wait_set_ports(&kTickPorts);
  struct Case {
    bool counts;
    uint32_t ahead;  // by hand: the ports' event near, or every event far
    int source;
  };
  for (const Case c : {Case{true, kNear, PSX_DEADLINE_SIO}, Case{false, kFar, PSX_DEADLINE_VBLANK}}) {
    SCOPED_TRACE(c.counts);
    for (auto& n : g_next) n = kFar;
    g_tick_counts = c.counts;
    psx_cpu_charge(10);
    (void)psx_read_word(0x1F801070u);
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + c.ahead);
    EXPECT_EQ(psx_cycles_deadline_source(), c.source);
    const uint64_t services = psx_device_service_calls;
    psx_cpu_charge(c.ahead - 1);
    EXPECT_EQ(psx_device_service_calls, services);
    psx_cpu_charge(1);
    EXPECT_EQ(psx_device_service_calls, services + 1);
  }
  g_tick_counts = false;
  psx_wait_set_ports(wait_ports);
}

// The accesses that move no device's next event keep the deadline their
// sync computed; that sync still asks every device, so an event that moved
// before the access (here a stand-in's, behind the clock's back) is found,
// and the deadline after the access is the one asking them again gives.
struct Still {
  const char* name;
  void (*run)();
};
const Still kStill[] = {
    {"istat_read", [] { (void)psx_read_word(0x1F801070u); }},
    {"imask_read", [] { (void)psx_read_half(0x1F801074u); }},
    {"istat_ack", [] { psx_write_word(0x1F801070u, 0xFFFFFFFEu); }},
    {"imask_write", [] { psx_write_byte(0x1F801074u, 1); }},
    {"mem_ctrl_write", [] { psx_write_word(0x1F801010u, 0x1234u); }},
    {"ram_size_write", [] { psx_write_word(0x1F801060u, 0xB88u); }},
};

class MmioStill : public ::testing::TestWithParam<Still> {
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

TEST_P(MmioStill, TheDeadlineIsTheOneEveryDeviceGives) {
  for (bool behind : {false, true}) {
    SCOPED_TRACE(behind);
    for (auto& n : g_next) n = kFar;
    if (behind) psx_cpu_charge(40);  // the devices behind the clock
    move_near(PSX_DEADLINE_CDROM);
    GetParam().run();
    const uint64_t deadline = psx_next_service_cycle;
    const int source = psx_cycles_deadline_source();
    EXPECT_EQ(deadline, psx_cycle_count + kNear);
    EXPECT_EQ(source, PSX_DEADLINE_CDROM);
    psx_devices_recompute_deadline();
    EXPECT_EQ(psx_next_service_cycle, deadline);
    EXPECT_EQ(psx_cycles_deadline_source(), source);
    const uint64_t services = psx_device_service_calls;
    psx_cpu_charge(kNear - 1);
    EXPECT_EQ(psx_device_service_calls, services);
    psx_cpu_charge(1);
    EXPECT_EQ(psx_device_service_calls, services + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(NoEventMoved, MmioStill, ::testing::ValuesIn(kStill),
                         [](const ::testing::TestParamInfo<Still>& i) { return std::string(i.param.name); });

// Stand-in devices whose next events lie at fixed cycles: a distance asked
// is that cycle less the counter (nothing once it passed), so that asking
// them at any cycle gives the same deadline, which the tests below work out
// by hand. Every round of asking counts once (source 0 is asked first).
uint64_t g_event_at[6];
uint64_t g_rounds = 0;
template <int i>
uint32_t fixed_event() {
  if (i == 0) g_rounds++;
  return psx_cycle_count < g_event_at[i] ? static_cast<uint32_t>(g_event_at[i] - psx_cycle_count) : 0xFFFFFFFFu;
}
const PsxClockDeviceHooks kFixed = {
    {fixed_event<0>, fixed_event<1>, fixed_event<2>, fixed_event<3>, fixed_event<4>, fixed_event<5>},
    {advance<0>, advance<1>, advance<2>, advance<3>, advance<4>, advance<5>},
    no_events};

class MmioFound : public ::testing::Test {
 protected:
  void SetUp() override {
    coretest::boot(&g_cpu);
    psx_cycles_set_device_hooks(&kFixed);
    memory_set_bus_ports(&kMovablePorts);
    psx_cpu_charge(100);
    start_ = psx_cycle_count;
    for (auto& e : g_event_at) e = start_ + 0x3000;
    g_event_at[PSX_DEADLINE_CDROM] = start_ + 500;
    psx_devices_recompute_deadline();
    for (auto& a : g_advanced) a = 0;
  }
  void TearDown() override {
    memory_set_bus_ports(nullptr);
    psx_cycles_set_device_hooks(nullptr);
  }
  uint64_t start_ = 0;
};

// After an access that moved no device's next event, the next access's
// sync takes the event that access found instead of asking every device
// again, whether the devices are behind the clock or at it: the deadline
// is the drive's event at start + 500 all the same (and asking them again
// gives it). An access that no device's progress changes leaves the
// devices behind the clock (stepping them would cross no event); the
// others bring them to the access's cycle. Either way, at the drive's
// event the devices have been stepped by the 500 cycles, in one service.
TEST_F(MmioFound, AnAccessAfterOneThatMovedNothingAsksNoDevice) {
  struct Second {
    const char* name;
    void (*run)();
    bool leaves;       // by hand: answered without any device's progress
    bool tick_counts;  // the serial ports count status reads down
    uint64_t asks;     // rounds of asking by the access
  };
  const Second cases[] = {
      {"istat_read", [] { (void)psx_read_word(0x1F801070u); }, true, false, 0},
      {"istat_read_counted", [] { (void)psx_read_word(0x1F801070u); }, false, true, 1},
      {"imask_read", [] { (void)psx_read_half(0x1F801074u); }, true, false, 0},
      {"istat_ack", [] { psx_write_word(0x1F801070u, 0xFFFFFFFEu); }, true, false, 0},
      {"imask_write", [] { psx_write_byte(0x1F801074u, 1); }, false, false, 0},
      {"mem_ctrl_write", [] { psx_write_word(0x1F801010u, 0x1234u); }, true, false, 0},
      {"ram_size_write", [] { psx_write_word(0x1F801060u, 0xB88u); }, true, false, 0},
  };
  const PsxWaitPorts* wait_ports = psx_wait_ports();
  for (const uint32_t between : {0u, 40u}) {
    for (const Second& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (between ? " behind" : " at the cycle"));
      SetUp();
      psx_cpu_charge(10);
      (void)psx_read_word(0x1F801074u);
      const uint64_t rounds = g_rounds;
      memory_set_bus_ports(&kTickingPorts);
      psx_wait_set_ports(&kTickPorts);
      g_tick_counts = c.tick_counts;
      psx_cpu_charge(between);
      c.run();
      g_tick_counts = false;
      psx_wait_set_ports(wait_ports);
      EXPECT_EQ(g_rounds, rounds + c.asks);
      EXPECT_EQ(psx_next_service_cycle, start_ + 500);
      EXPECT_EQ(psx_cycles_deadline_source(), PSX_DEADLINE_CDROM);
      const uint64_t synced = start_ + 10 + (c.leaves ? 0 : between);
      EXPECT_EQ(psx_cycles_devices_synced(), synced);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(g_advanced[i], synced - start_) << "source " << i;
      EXPECT_EQ(psx_devices_recompute_deadline(), start_ + 500);
      const uint64_t services = psx_device_service_calls;
      psx_cpu_charge(static_cast<uint32_t>(start_ + 500 - psx_cycle_count));
      EXPECT_EQ(psx_device_service_calls, services + 1);
      EXPECT_EQ(psx_cycles_devices_synced(), start_ + 500);
      for (int i = 0; i < 6; ++i) EXPECT_EQ(g_advanced[i], 500u) << "source " << i;
      TearDown();
    }
  }
}

// What the clock does between two such accesses (a service, the deadline
// reached, an access that moves an event, one while time is frozen) has the
// second access ask every device again: a drive event moved after it
// (behind the clock's back, as host work may) is found, 100 cycles ahead.
TEST_F(MmioFound, AnythingTheClockDoesInBetweenHasTheDevicesAskedAgain) {
  struct Between {
    const char* name;
    void (*run)();
  };
  const Between cases[] = {
      {"service", [] {
         psx_cpu_charge(20);
         psx_devices_to_now();
       }},
      {"deadline_reached", [] { psx_cpu_charge(static_cast<uint32_t>(psx_next_service_cycle - psx_cycle_count)); }},
      {"timer_target_write", [] { psx_write_half(0x1F801108u, 0x100u); }},
      {"access_while_frozen", [] {
         CycleFreezeSnapshot snap;
         ASSERT_EQ(psx_cycle_uncharged_begin(&snap, 0), 1);
         (void)psx_read_word(0x1F801074u);
         ASSERT_EQ(psx_cycle_uncharged_end(&snap), 1);
       }},
  };
  for (const Between& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    psx_cpu_charge(10);
    (void)psx_read_word(0x1F801074u);
    c.run();
    g_event_at[PSX_DEADLINE_TIMERS] = psx_cycle_count + 0x3000;
    g_event_at[PSX_DEADLINE_CDROM] = psx_cycle_count + 100;
    (void)psx_read_half(0x1F801074u);
    EXPECT_EQ(psx_next_service_cycle, psx_cycle_count + 100);
    EXPECT_EQ(psx_cycles_deadline_source(), PSX_DEADLINE_CDROM);
    TearDown();
  }
}

// The sync and taking back of an access that moves nothing, in one call
// (psx_devices_mmio_still_access), worked by hand from the fixture (the
// drive's event at start + 500, the devices synced at start):
//   first, 10 cycles on: the devices stepped by 10 and asked once, the
//     event taken back (0);
//   then, 20 more: kept (1), nobody asked, the devices left at start + 10;
//   7 cycles batched and not committed: the batch committed first (the
//     counter 7 further, the batch empty), then synced and taken back (0);
//   frozen time: the window's deadline, nothing taken back (-1);
//   the serial port's event the nearest (start + 200): its delayed
//     interrupt counts status reads, so nothing is taken back (-1).
TEST_F(MmioFound, TheStillAccessIsKeptTakenBackOrNeither) {
  struct Step {
    const char* name;
    uint32_t charge;
    uint32_t batch;
    bool frozen;
    int answer;
    uint64_t asks;
    uint64_t synced;  // less start
    uint64_t count;   // less start
  };
  const Step steps[] = {
      {"first", 10, 0, false, 0, 1, 10, 10},
      {"kept", 20, 0, false, 1, 0, 10, 30},
      {"batched", 5, 7, false, 0, 0, 10, 42},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    psx_cpu_charge(s.charge);
    g_psx_cyc_batch = s.batch;
    const uint64_t rounds = g_rounds;
    EXPECT_EQ(psx_devices_mmio_still_access(), s.answer);
    EXPECT_EQ(g_rounds - rounds, s.asks);
    EXPECT_EQ(g_psx_cyc_batch, 0u);
    EXPECT_EQ(psx_cycle_count - start_, s.count);
    EXPECT_EQ(psx_cycles_devices_synced() - start_, s.synced);
    EXPECT_EQ(psx_next_service_cycle, start_ + 500);
    EXPECT_EQ(psx_cycles_deadline_source(), PSX_DEADLINE_CDROM);
  }
  {
    SCOPED_TRACE("frozen");
    CycleFreezeSnapshot snap;
    ASSERT_EQ(psx_cycle_uncharged_begin(&snap, 0), 1);
    const uint64_t pushed = psx_next_service_cycle;
    EXPECT_EQ(psx_devices_mmio_still_access(), -1);
    EXPECT_EQ(psx_next_service_cycle, pushed);
    ASSERT_EQ(psx_cycle_uncharged_end(&snap), 1);
  }
  {
    SCOPED_TRACE("serial");
    TearDown();
    SetUp();
    g_event_at[PSX_DEADLINE_SIO] = start_ + 200;
    psx_devices_recompute_deadline();
    psx_cpu_charge(10);
    EXPECT_EQ(psx_devices_mmio_still_access(), -1);
    EXPECT_EQ(psx_next_service_cycle, start_ + 200);
    EXPECT_EQ(psx_cycles_deadline_source(), PSX_DEADLINE_SIO);
    psx_cpu_charge(10);
    EXPECT_EQ(psx_devices_mmio_still_access(), -1);
    EXPECT_EQ(psx_cycles_devices_synced(), start_ + 20);
  }
}

// The drive's stand-in raises its interrupt once it has been stepped to its
// event (start + 500, as the fixture puts it); a timer's counter reads the
// cycles the timers have been stepped by.
bool g_cd_raised = false;
template <int i>
void advance_raising(uint32_t n) {
  g_advanced[i] += n;
  if (i == PSX_DEADLINE_CDROM && g_advanced[i] >= 500 && !g_cd_raised) {
    g_cd_raised = true;
    psx_irq_raise(PSX_IRQ_CDROM, 0);
  }
}
const PsxClockDeviceHooks kRaising = {
    {fixed_event<0>, fixed_event<1>, fixed_event<2>, fixed_event<3>, fixed_event<4>, fixed_event<5>},
    {advance_raising<0>, advance_raising<1>, advance_raising<2>, advance_raising<3>, advance_raising<4>,
     advance_raising<5>},
    no_events};
PsxBusPorts counting_ports() {
  PsxBusPorts p = movable_ports();
  p.timers_read = [](uint32_t) { return static_cast<uint32_t>(g_advanced[PSX_DEADLINE_TIMERS]); };
  return p;
}
const PsxBusPorts kCountingPorts = counting_ports();

constexpr uint32_t kIStat = 0x1F801070u;

// The interrupt controller's registers read while the devices stay behind
// the clock: each answer is the register at the read, whatever the devices
// have been stepped to. Between two status reads the drive reaches its event
// (the deadline the reads kept) and raises its interrupt, which the second
// read sees; the first, a cycle before, does not.
TEST_F(MmioFound, AStatusReadSeesWhatTheDevicesRaisedAtTheirEvent) {
  psx_cycles_set_device_hooks(&kRaising);
  g_cd_raised = false;
  interrupts_set_stat(0);
  psx_cpu_charge(10);
  EXPECT_EQ(psx_read_word(kIMask), 0u);
  psx_cpu_charge(489);
  const uint64_t services = psx_device_service_calls, access_services = psx_hr_service_requests[2];
  EXPECT_EQ(psx_read_word(kIStat), 0u);
  EXPECT_EQ(psx_read_half(kIStat), 0u);
  // Left behind at the first read's cycle, the drive's event still due;
  // each read counted as the catch-up it stands for.
  EXPECT_EQ(psx_cycles_devices_synced(), start_ + 10);
  EXPECT_EQ(psx_device_service_calls - services, 2u);
  EXPECT_EQ(psx_hr_service_requests[2] - access_services, 2u);
  EXPECT_EQ(psx_next_service_cycle, start_ + 500);
  psx_cpu_charge(1);
  EXPECT_EQ(g_advanced[PSX_DEADLINE_CDROM], 500u);
  EXPECT_EQ(psx_read_word(kIStat), 1u << PSX_IRQ_CDROM);
  EXPECT_EQ(psx_read_byte(kIStat), 1u << PSX_IRQ_CDROM);
  interrupts_set_stat(0);
}

// A read whose answer needs the devices at its cycle (a timer's counter)
// after status and mask reads that left them behind: the counter is every
// cycle charged since the fixture's start (10 + 40 + 30 by hand), stepped
// in one piece.
TEST_F(MmioFound, ATimerReadAfterReadsThatLeftTheDevicesBehindCountsEveryCycle) {
  memory_set_bus_ports(&kCountingPorts);
  psx_cpu_charge(10);
  (void)psx_read_word(kIMask);
  psx_cpu_charge(40);
  (void)psx_read_word(kIStat);
  (void)psx_read_word(kIMask);
  EXPECT_EQ(psx_cycles_devices_synced(), start_ + 10);
  psx_cpu_charge(30);
  EXPECT_EQ(psx_read_half(0x1F801100u), 80u);
  EXPECT_EQ(psx_cycles_devices_synced(), start_ + 80);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(g_advanced[i], 80u) << "source " << i;
  EXPECT_EQ(psx_next_service_cycle, start_ + 500);
}

// In frozen time (an uncharged window) a status read answers the register,
// steps no device and keeps the window's pushed deadline; the first read
// after the window asks the devices again and finds the drive's event.
TEST_F(MmioFound, ReadsInFrozenTimeKeepTheWindowsDeadline) {
  interrupts_set_stat(1u << PSX_IRQ_DMA);
  psx_cpu_charge(10);
  (void)psx_read_word(kIMask);
  CycleFreezeSnapshot snap;
  ASSERT_EQ(psx_cycle_uncharged_begin(&snap, 0), 1);
  const uint64_t pushed = psx_next_service_cycle;
  EXPECT_EQ(psx_read_word(kIStat), 1u << PSX_IRQ_DMA);
  EXPECT_EQ(psx_read_word(kIMask), 0u);
  EXPECT_EQ(psx_next_service_cycle, pushed);
  EXPECT_EQ(psx_cycles_devices_synced(), start_ + 10);
  ASSERT_EQ(psx_cycle_uncharged_end(&snap), 1);
  const uint64_t rounds = g_rounds;
  (void)psx_read_word(kIStat);
  EXPECT_EQ(g_rounds, rounds + 1);
  EXPECT_EQ(psx_next_service_cycle, start_ + 500);
  EXPECT_EQ(psx_cycles_devices_synced(), psx_cycle_count);
  interrupts_set_stat(0);
}

// The cycle profile's first sample not yet scheduled: the catch-up of a
// read that would leave the devices behind does more than step them (it
// schedules the sample a period ahead), so the read steps them to its
// cycle and schedules it; the deadline stays the drive's event, nearer
// than the sample.
uint32_t g_samples = 0;
void count_sample(uint64_t, uint32_t, uint64_t) { g_samples++; }

TEST_F(MmioFound, AReadWithTheProfilesSampleToScheduleStepsTheDevices) {
  struct Read {
    const char* name;
    void (*run)();
  };
  const Read reads[] = {
      {"istat_read", [] { (void)psx_read_word(kIStat); }},
      {"imask_read", [] { (void)psx_read_half(kIMask); }},
      {"istat_ack", [] { psx_write_word(kIStat, 0xFFFFFFFFu); }},
  };
  for (const Read& r : reads) {
    SCOPED_TRACE(r.name);
    SetUp();
    psx_cpu_charge(10);
    (void)psx_read_word(kIMask);
    g_samples = 0;
    psx_cycle_sample_hook = count_sample;
    psx_cycle_sample_period = 1000;
    psx_next_cycle_sample = 0;
    psx_cpu_charge(40);
    r.run();
    EXPECT_EQ(psx_cycles_devices_synced(), start_ + 50);
    EXPECT_EQ(psx_next_cycle_sample, start_ + 1050);
    EXPECT_EQ(g_samples, 0u);
    EXPECT_EQ(psx_next_service_cycle, start_ + 500);
    psx_cycle_sample_hook = nullptr;
    psx_cycle_sample_period = 0;
    psx_next_cycle_sample = 0;
    TearDown();
  }
}

// An acknowledge clears the bits its zero bits select (a vertical blank's
// counted), CAUSE's IP2 follows the bits left under the mask, and the read
// after it answers what is left; neither moves the devices from where the
// mask's store found them (the fixture's start) nor the drive's deadline,
// and each is one register access.
TEST_F(MmioFound, AnAcknowledgeThenAReadAnswerTheBitsLeft) {
  psx_irq_set_cause_ptr(&g_cpu.cop0[PSX_COP0_CAUSE]);
  psx_write_word(kIMask, (1u << PSX_IRQ_VBLANK) | (1u << PSX_IRQ_CDROM));
  interrupts_set_stat((1u << PSX_IRQ_VBLANK) | (1u << PSX_IRQ_CDROM) | (1u << PSX_IRQ_DMA));
  psx_irq_refresh_cause_ip2();
  psx_cpu_charge(10);
  (void)psx_read_word(kIMask);
  struct Step {
    uint32_t ack;     // the store's value
    uint32_t left;    // by hand: the bits its zero bits leave
    uint64_t blanks;  // vertical blanks acknowledged so far
    bool ip2;         // a bit left under the mask
  };
  const uint64_t blanks = g_vblank_ack_count;
  const uint64_t accesses = g_mmio_access_count;
  const Step steps[] = {
      {~(1u << PSX_IRQ_VBLANK), (1u << PSX_IRQ_CDROM) | (1u << PSX_IRQ_DMA), 1, true},
      {~(1u << PSX_IRQ_VBLANK), (1u << PSX_IRQ_CDROM) | (1u << PSX_IRQ_DMA), 1, true},
      {~(1u << PSX_IRQ_CDROM), 1u << PSX_IRQ_DMA, 1, false},
      {0u, 0u, 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.ack);
    psx_cpu_charge(20);
    psx_write_word(kIStat, s.ack);
    EXPECT_EQ(psx_read_word(kIStat), s.left);
    EXPECT_EQ(g_vblank_ack_count - blanks, s.blanks);
    EXPECT_EQ((g_cpu.cop0[PSX_COP0_CAUSE] & PSX_CAUSE_IP2) != 0, s.ip2);
    EXPECT_EQ(psx_cycles_devices_synced(), start_);
    EXPECT_EQ(psx_next_service_cycle, start_ + 500);
  }
  EXPECT_EQ(g_mmio_access_count - accesses, 8u);
  psx_irq_set_cause_ptr(nullptr);
}

// A read of the interrupt status, by the bus or by translated code, ticks
// the serial ports while a delayed interrupt of theirs counts status reads
// down (an exchange in flight; here the tick brings their event to 50
// cycles after the read), and the deadline follows it; with nothing
// counting the tick is left out and the drive's event at start + 500
// stands. The mask's read never ticks them.
uint64_t g_ticks = 0;
PsxBusPorts counting_tick_ports() {
  PsxBusPorts p = movable_ports();
  p.sio_tick = [](int) {
    g_ticks++;
    if (g_tick_counts) g_event_at[PSX_DEADLINE_SIO] = psx_cycle_count + 50;
  };
  return p;
}
const PsxBusPorts kCountingTickPorts = counting_tick_ports();

uint32_t read_by_bus(uint32_t addr) { return psx_read_word(addr); }
uint32_t read_translated(uint32_t addr) { return static_cast<uint32_t>(psx_native_io_word(&g_cpu, addr, 0, 0)); }

// The serial ports' stand-ins for a case (counts: their tick counts
// status reads down), and the detector's own ports back after it.
void tick_ports_on(const PsxBusPorts* ports, bool counts) {
  memory_set_bus_ports(ports);
  psx_wait_set_ports(&kTickPorts);
  g_tick_counts = counts;
}
void tick_ports_off(const PsxWaitPorts* wait_ports) {
  g_tick_counts = false;
  psx_wait_set_ports(wait_ports);
}

TEST_F(MmioFound, AStatusReadTicksTheSerialPortsWhileTheirInterruptCountsDown) {
  struct Case {
    const char* name;
    uint32_t (*read)(uint32_t);
    uint32_t addr;
    bool counts;
    uint64_t ticks;  // by hand
    int source;
  };
  const Case cases[] = {
      {"bus_counting", read_by_bus, kIStat, true, 1, PSX_DEADLINE_SIO},
      {"bus_quiet", read_by_bus, kIStat, false, 0, PSX_DEADLINE_CDROM},
      {"translated_counting", read_translated, kIStat, true, 1, PSX_DEADLINE_SIO},
      {"translated_quiet", read_translated, kIStat, false, 0, PSX_DEADLINE_CDROM},
      {"mask_counting", read_by_bus, kIMask, true, 0, PSX_DEADLINE_CDROM},
  };
  const PsxWaitPorts* wait_ports = psx_wait_ports();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    tick_ports_on(&kCountingTickPorts, c.counts);
    g_ticks = 0;
    psx_cpu_charge(10);
    (void)c.read(c.addr);
    EXPECT_EQ(g_ticks, c.ticks);
    EXPECT_EQ(psx_next_service_cycle, c.source == PSX_DEADLINE_SIO ? psx_cycle_count + 50 : start_ + 500);
    EXPECT_EQ(psx_cycles_deadline_source(), c.source);
    tick_ports_off(wait_ports);
    TearDown();
  }
}

// The wait detector sees every register read of the interrupt controller:
// while it watches no loop, each quiet one counts down its pause after a
// give-up (here 2 left) and the one after the pause arms the watch, by the
// bus and by translated code alike; an acknowledge, a status read whose
// tick counts or a detector with skips off counts nothing down. While it
// watches, an access leaves the pause as it is.
TEST_F(MmioFound, AQuietRegisterReadCountsTheWaitDetectorsPauseDown) {
  struct Case {
    const char* name;
    void (*run)();
    bool quiet;  // by hand
    int skips;
    bool counts;
  };
  const Case cases[] = {
      {"status_bus", [] { (void)psx_read_word(kIStat); }, true, 1, false},
      {"mask_bus", [] { (void)psx_read_half(kIMask); }, true, 1, false},
      {"status_translated", [] { (void)read_translated(0xBF801070u); }, true, 1, false},
      {"mask_translated", [] { (void)read_translated(kIMask); }, true, 1, false},
      {"status_tick_counts", [] { (void)read_translated(kIStat); }, false, 1, true},
      {"acknowledge", [] { psx_write_word(kIStat, 0xFFFFFFFFu); }, false, 1, false},
      {"skips_off", [] { (void)read_translated(kIStat); }, false, 0, false},
  };
  const PsxWaitPorts* wait_ports = psx_wait_ports();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    tick_ports_on(&kTickingPorts, c.counts);
    psx_wait_reset();
    g_psx_wait_skip_enabled = c.skips;
    g_psx_wait_access_wait = 2;
    const uint32_t left[] = {1, 0, 0};
    const int watch[] = {0, 0, 1};
    for (int i = 0; i < 3; ++i) {
      psx_cpu_charge(5);
      c.run();
      EXPECT_EQ(g_psx_wait_access_wait, c.quiet ? left[i] : 2u) << i;
      EXPECT_EQ(g_psx_wait_watch, c.quiet ? watch[i] : 0) << i;
    }
    if (c.quiet) {
      g_psx_wait_access_wait = 5;
      c.run();
      EXPECT_EQ(g_psx_wait_access_wait, 5u);
      EXPECT_EQ(g_psx_wait_watch, 1);
    }
    psx_wait_reset();
    g_psx_wait_skip_enabled = -1;
    tick_ports_off(wait_ports);
    TearDown();
  }
}

}  // namespace

// Translated code's word load from a device register: the word, counted as
// the span helper and the bus count a load of the device region (the
// helper's region slot, the bus's read of a word there, one register
// access), and whether the code keeps its limit and gates: 1 where the
// access left the deadline the code holds, 2 where the code held an older
// one, 0 where the gates moved (here without the wait detector, which may
// start watching at a quiet access and so move them).
extern "C" uint64_t psx_native_io_word(CPUState* cpu, uint32_t a, uint64_t lim, uint32_t gate);

namespace {

TEST_F(MmioFound, ATranslatedLoadOfARegisterCountsAndSaysWhatIsKept) {
  const PsxWaitPorts* wait_ports = psx_wait_ports();
  psx_wait_set_ports(nullptr);
  interrupts_set_stat((1u << PSX_IRQ_VBLANK) | (1u << PSX_IRQ_CDROM));
  psx_cpu_charge(10);
  const PsxNativeState st = psx_native_state(&g_cpu);
  ASSERT_EQ(st.lim, start_ + 500);
  struct Case {
    uint32_t addr;
    uint64_t lim;
    uint32_t gate;
    uint32_t word;  // by hand
    uint32_t kept;
  };
  const Case cases[] = {
      {0x1F801074u, st.lim, st.gate, 0u, 1},
      {0xBF801070u, st.lim, st.gate, 5u, 1},
      {0x9F801070u, st.lim - 7, st.gate, 5u, 2},
      {0x1F801074u, st.lim, st.gate ^ PSX_NATIVE_GATE_CREDIT, 0u, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.addr);
    const uint64_t helper = g_psx_direct_memory_stats[4];
    const uint64_t bus = g_psx_memory_width_stats[12 + 2 * 3 + 2];
    const uint64_t accesses = g_mmio_access_count;
    psx_cpu_charge(5);
    const uint64_t r = psx_native_io_word(&g_cpu, c.addr, c.lim, c.gate);
    EXPECT_EQ(static_cast<uint32_t>(r), c.word);
    EXPECT_EQ(r >> 32, c.kept);
    EXPECT_EQ(g_psx_direct_memory_stats[4] - helper, 1u);
    EXPECT_EQ(g_psx_memory_width_stats[12 + 2 * 3 + 2] - bus, 1u);
    EXPECT_EQ(g_mmio_access_count - accesses, 1u);
    EXPECT_EQ(psx_next_service_cycle, start_ + 500);
  }
  // A CPU whose word reads are hooked: the hook answers, counted as a bus
  // callback.
  const PsxBusReadFn plain = g_cpu.read_word;
  g_cpu.read_word = [](uint32_t a) { return a ^ 0x5A5A5A5Au; };
  const uint64_t callbacks = psx_hr_bus_callbacks[2];
  EXPECT_EQ(static_cast<uint32_t>(psx_native_io_word(&g_cpu, 0x1F801814u, st.lim, st.gate)), 0x1F801814u ^ 0x5A5A5A5Au);
  EXPECT_EQ(psx_hr_bus_callbacks[2] - callbacks, 1u);
  g_cpu.read_word = plain;
  interrupts_set_stat(0);
  psx_wait_set_ports(wait_ports);
}

}  // namespace
