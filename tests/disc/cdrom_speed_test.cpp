// Faster drives: the speed divisor with its slow-guest hold, the instant
// rate, warm routes, the post-load boost, and resident reads served by mods.
#include <gtest/gtest.h>

#include <cstring>

#include "cdrom_rig.h"
#include "disc/cdrom.h"
#include "psx_cpu.h"

using namespace cdrig;
using Resp = std::vector<uint8_t>;


namespace {

class CdromSpeed : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_clock(9'000'000ull);
    cue_ = write_data_disc(dir_, 64);
    cdrom_set_game_speed(1);
    cdrom_set_instant_rate(32);
    cdrom_init(cue_.c_str());
  }
  void TearDown() override {
    cdrom_set_game_speed(1);
    cdrom_init(nullptr);
  }
  // Starts ReadN at lba in the given mode; returns the command's cycle.
  uint64_t start_read(uint8_t mode, uint8_t sect) {
    exec(0x0E, {mode});
    exec(0x02, {0x00, 0x02, sect});
    const uint64_t t = now();
    exec(0x06);
    return t;
  }
  // Cycles between the next two INT1s, each acknowledged at once.
  std::vector<uint64_t> int1_cycles(int n) {
    std::vector<uint64_t> out;
    for (int i = 0; i < n; ++i) {
      const uint64_t c = run_until_irq(2'000'000);
      EXPECT_EQ(irq_flag(), 1);
      out.push_back(c);
      ack();
    }
    return out;
  }
  discfix::TempDir dir_;
  std::filesystem::path cue_;
};

TEST_F(CdromSpeed, DivisorAppliesOnlyOnceTheGameStarted) {
  cdrom_set_game_speed(4);
  const uint64_t t = start_read(0x80, 0);
  std::vector<uint64_t> c = int1_cycles(2);
  EXPECT_EQ(c[0], t + 451584);  // boot keeps native timing
  EXPECT_EQ(c[1] - c[0], 225792u);
  cdrom_notify_game_started();
  exec(0x09);
  next_irq(3'000'000);
  const uint64_t t2 = start_read(0x80, 10);
  c = int1_cycles(3);
  EXPECT_EQ(c[0], t2 + 451584 / 4);
  EXPECT_EQ(c[1] - c[0], 225792u / 4);
  EXPECT_EQ(c[2] - c[1], 225792u / 4);
}

TEST_F(CdromSpeed, InstantRatePeriods) {
  struct Case {
    int rate;
    uint64_t period;
  };
  for (const Case& k : {Case{32, 17640}, Case{4096, 500}, Case{1, 564480}}) {
    cdrom_set_instant_rate(k.rate);
    cdrom_set_game_speed(0);
    cdrom_notify_game_started();
    start_read(0x80, 0);
    const std::vector<uint64_t> c = int1_cycles(3);
    EXPECT_EQ(c[2] - c[1], k.period) << k.rate;
    exec(0x09);
    next_irq(3'000'000);
  }
  EXPECT_EQ(cdrom_get_instant_rate(), 1);
  cdrom_set_instant_rate(0);
  EXPECT_EQ(cdrom_get_instant_rate(), 1);
  cdrom_set_instant_rate(100000);
  EXPECT_EQ(cdrom_get_instant_rate(), 4096);
}

TEST_F(CdromSpeed, XaModeKeepsTheNativePeriod) {
  cdrom_set_game_speed(4);
  cdrom_notify_game_started();
  start_read(0xC0, 0);  // XA-ADPCM mode; the data sectors still come as INT1
  const std::vector<uint64_t> c = int1_cycles(3);
  EXPECT_EQ(c[2] - c[1], 225792u);
}

TEST_F(CdromSpeed, SlowGuestHoldsAFastDrive) {
  cdrom_set_game_speed(2);
  cdrom_notify_game_started();
  const uint64_t t = start_read(0x80, 0);
  ASSERT_EQ(run_until_irq(1'000'000), t + 451584 / 2);
  // The guest never acknowledges: later sectors are held back, each at
  // least one native period after the previous one (not the 112896-cycle
  // step of the fast drive, which would give eight here).
  run_until(now() + 8 * 225792);
  CdromCounters c{};
  cdrom_get_counters(&c);
  EXPECT_GE(c.accel_consumer_waits, 1u);
  EXPECT_GE(c.int1_pended, 4u);
  EXPECT_LE(c.int1_pended, 6u);
}

void setloc_lba(int lba) {
  const int s = lba + 150;
  auto b = [](int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); };
  exec(0x02, {b(s / 4500), b((s % 4500) / 75), b(s % 75)});
}

TEST_F(CdromSpeed, WarmRouteTracking) {
  const int32_t entries[] = {50, 150};
  cdrom_register_warm_route(100, entries, 2, 64);
  CdromCounters c{};
  setloc_lba(100);
  setloc_lba(50);  // the first entry: the route is active
  cdrom_get_counters(&c);
  EXPECT_EQ(c.warm_route_matches, 1u);
  // While active, data sectors come at the route's rate: 564480 / 64.
  const uint64_t t = now();
  exec(0x06);
  std::vector<uint64_t> s = int1_cycles(3);
  EXPECT_EQ(s[0], t + 564480 / 64);
  EXPECT_EQ(s[2] - s[1], 564480u / 64);
  exec(0x09);
  next_irq(3'000'000);
  setloc_lba(150);  // the second entry
  setloc_lba(150);  // a repeat changes nothing
  setloc_lba(40);   // off the route: one mismatch, the route is over
  cdrom_get_counters(&c);
  EXPECT_EQ(c.warm_route_mismatches, 1u);
  exec(0x06);
  s = int1_cycles(2);
  EXPECT_EQ(s[1] - s[0], 451584u);  // native single speed again

  // An arm LBA seen while a route is active re-arms without a mismatch.
  exec(0x09);
  next_irq(3'000'000);
  setloc_lba(100);
  setloc_lba(50);
  setloc_lba(100);
  setloc_lba(50);
  cdrom_get_counters(&c);
  EXPECT_EQ(c.warm_route_matches, 3u);
  EXPECT_EQ(c.warm_route_mismatches, 1u);
  EXPECT_EQ(cdrom_warm_route_set_enabled(0), 0);
}

TEST_F(CdromSpeed, InvalidWarmRoutesAreIgnored) {
  const int32_t e[] = {1};
  cdrom_register_warm_route(-1, e, 1, 10);
  cdrom_register_warm_route(5, nullptr, 1, 10);
  cdrom_register_warm_route(5, e, 0, 10);
  cdrom_register_warm_route(5, e, 65, 10);
  setloc_lba(5);
  setloc_lba(1);
  CdromCounters c{};
  cdrom_get_counters(&c);
  EXPECT_EQ(c.warm_route_matches, 0u);
}

TEST_F(CdromSpeed, BoostCapsPendingDelaysAfterAStateLoad) {
  const uint64_t t = now();
  exec(0x1A);  // GetID: second response 33868 cycles later
  cdrom_accelerate_after_savestate();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 180);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 1);
  EXPECT_EQ(run_until_irq(100000), t + 4096);
  for (int i = 0; i < 180; ++i) cdrom_savestate_boost_vblank();
  EXPECT_EQ(cdrom_savestate_boost_vblanks_remaining(), 0);
  EXPECT_EQ(cdrom_savestate_cd_wait_active(), 0);
}

// ---- Resident reads ----

int g_copies;
int copy_ok(void*) {
  ++g_copies;
  return 1;
}

class CdromResident : public CdromSpeed {
 protected:
  std::vector<uint8_t> resident(int first, int count) {
    std::vector<uint8_t> d;
    for (int i = 0; i < count; ++i) {
      const Bytes u = pattern_user(static_cast<uint32_t>(first + i));
      d.insert(d.end(), u.begin(), u.end());
    }
    return d;
  }
};

TEST_F(CdromResident, CompleteReadRightAfterReadN) {
  g_copies = 0;
  start_read(0x80, 5);
  std::vector<uint8_t> data = resident(5, 10);
  ASSERT_EQ(cdrom_resident_complete_read(5, 10, data.data(), copy_ok, nullptr), 1);
  EXPECT_EQ(g_copies, 1);
  EXPECT_EQ(cdrom_data_read_active(), 0);
  EXPECT_EQ(cdrom_get_delivered_lba(), 14);
  EXPECT_EQ(cdrom_dma_read(), 0u);  // mode 0x80: the FIFO is left fully read
  EXPECT_EQ(irq_flag(), 0);
  EXPECT_EQ(exec(0x11).at(7), 0x02);  // read position 5 + 10 + 150 = 00:02:15
}

TEST_F(CdromResident, EverySectorIsComparedWithTheDisc) {
  g_copies = 0;
  start_read(0x80, 5);
  std::vector<uint8_t> data = resident(5, 10);
  data[3 * 2048 + 100] ^= 1;  // a middle sector differs; the last matches
  EXPECT_EQ(cdrom_resident_complete_read(5, 10, data.data(), copy_ok, nullptr), 0);
  data[3 * 2048 + 100] ^= 1;
  data[9 * 2048] ^= 0x80;     // the last sector differs
  EXPECT_EQ(cdrom_resident_complete_read(5, 10, data.data(), copy_ok, nullptr), 0);
  EXPECT_EQ(g_copies, 0);
  EXPECT_EQ(cdrom_data_read_active(), 1);  // untouched: the drive reads on
  EXPECT_EQ(next_irq(1'000'000).at(0), 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 5);
}

TEST_F(CdromResident, WholeSectorModeLeavesTheErrorCorrectionBytes) {
  g_copies = 0;
  start_read(0xA0, 5);
  std::vector<uint8_t> data = resident(5, 3);
  ASSERT_EQ(cdrom_resident_complete_read(5, 3, data.data(), copy_ok, nullptr), 1);
  int words = 0;
  while (cdrom_dma_ready()) {
    cdrom_dma_read();
    ++words;
  }
  EXPECT_EQ(words, 280 / 4);
  EXPECT_EQ(cdrom_get_delivered_lba(), 7);
}

TEST_F(CdromResident, RefusedStates) {
  std::vector<uint8_t> data = resident(5, 10);
  // After the first INT1 the read position moved on.
  start_read(0x80, 5);
  ASSERT_EQ(next_irq(1'000'000).at(0), 1);
  EXPECT_EQ(cdrom_resident_complete_read(5, 10, data.data(), copy_ok, nullptr), 0);
  // Single speed is not the plain state.
  exec(0x09);
  next_irq(3'000'000);
  start_read(0x00, 5);
  EXPECT_EQ(cdrom_resident_complete_read(5, 10, data.data(), copy_ok, nullptr), 0);
  EXPECT_EQ(cdrom_resident_feed_sector(5, data.data()), 0);
  // Past the end of the disc.
  exec(0x0E, {0x80});
  EXPECT_EQ(cdrom_resident_complete_read(60, 10, resident(60, 10).data(), copy_ok, nullptr), 0);
}

TEST_F(CdromResident, FeedDeliversTheNextSectorAtOnce) {
  start_read(0x80, 5);
  std::vector<uint8_t> data = resident(5, 1);
  const uint64_t t = now();
  ASSERT_EQ(cdrom_resident_feed_sector(5, data.data()), 1);
  EXPECT_EQ(irq_flag(), 1);
  EXPECT_EQ(cdrom_get_delivered_lba(), 5);
  ack();
  // The stream continues with the next sector one step later.
  EXPECT_EQ(run_until_irq(1'000'000), t + 225792);
  EXPECT_EQ(cdrom_get_delivered_lba(), 6);
}

}  // namespace
