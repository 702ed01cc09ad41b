// The drive's own records: trace ring, command and sector history, sector
// timing, read bursts, silent reads, the state record and the last sector,
// and the getters' handling of null and short buffers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cdrom_rig.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "psx_cpu.h"
#include "psx_debug.h"

using namespace cdrig;


namespace {

class CdromDiag : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_clock(5'000'000ull);
    s_frame_count = 0;
    cue_ = write_data_disc(dir_, 64);
    cdrom_set_game_speed(1);
    cdrom_init(cue_.c_str());
  }
  void TearDown() override { cdrom_init(nullptr); }

  // Setmode double speed, Setloc 00:02:sect, ReadN; the ReadN cycle.
  uint64_t start_read(uint8_t sect) {
    exec(0x0E, {0x80});
    exec(0x02, {0x00, 0x02, sect});
    const uint64_t t = now();
    exec(0x06);
    return t;
  }
  discfix::TempDir dir_;
  std::filesystem::path cue_;
};

// The trace without register accesses, as "kind:value" strings.
std::vector<std::string> events(uint64_t from = 0) {
  const CdromTraceRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  std::vector<std::string> out;
  for (uint64_t s = from; s < total; ++s) {
    const CdromTraceRecord& r = ring[s & (CDROM_TRACE_ENTRIES - 1)];
    if (r.kind == 'R' || r.kind == 'W') continue;
    out.push_back(std::string(1, static_cast<char>(r.kind)) + ":" + std::to_string(r.value));
  }
  return out;
}

const CdromTraceRecord* find_kind(uint8_t kind, int32_t value) {
  const CdromTraceRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  for (uint64_t s = 0; s < total; ++s)
    if (ring[s].kind == kind && ring[s].value == value) return &ring[s];
  return nullptr;
}

TEST_F(CdromDiag, SetlocReadNTraceHistoryAndTiming) {
  const uint64_t timing0 = cdrom_timing_total();
  const uint64_t t = start_read(5);
  const uint64_t c = run_until_irq(2'000'000);
  ASSERT_EQ(c, t + 451584);
  command(0x01);  // queued behind the unacknowledged INT1
  step(5000);     // INT1 reaches line 2
  ack();          // the queued Getstat runs

  const std::vector<std::string> want = {"N:1", "C:14", "I:3", "C:2", "I:3", "C:6", "I:3",
                                         "S:5", "I:1", "Q:1", "F:1", "C:1", "I:3"};
  EXPECT_EQ(events(), want);

  // Register accesses carry address, value, flag 1 and the register state.
  const CdromTraceRecord* w = find_kind('W', 0x06);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->argument, 0x1F801801);
  EXPECT_EQ(w->flag, 1);
  EXPECT_EQ(w->mode_reg, 0x80);
  EXPECT_EQ(w->index_reg, 0);
  const CdromTraceRecord* s = find_kind('S', 5);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->reading, 1);
  EXPECT_EQ(s->read_cmd, 0x06);
  EXPECT_EQ(s->flag, 0);
  const CdromTraceRecord* i1 = find_kind('I', 1);
  ASSERT_NE(i1, nullptr);
  EXPECT_EQ(i1->irq_flag, 1);
  EXPECT_EQ(i1->response_count, 1);
  EXPECT_EQ(i1->read_delay, 0);  // the next sector's step is added after the delivery

  // Command history: executed commands with their parameters and first
  // response, and the queued one.
  const CdromCommandRecord* ch = nullptr;
  ASSERT_EQ(cdrom_debug_get_command_history(&ch), 5u);
  EXPECT_EQ(ch[1].kind, 'C');
  EXPECT_EQ(ch[1].command, 0x02);
  ASSERT_EQ(ch[1].param_count, 3);
  EXPECT_EQ(std::vector<uint8_t>(ch[1].params, ch[1].params + 4), (std::vector<uint8_t>{0x00, 0x02, 0x05, 0x00}));
  EXPECT_EQ(ch[1].response_count, 1);
  EXPECT_EQ(ch[1].seek_sec, 2);
  EXPECT_EQ(ch[1].seek_sect, 5);
  EXPECT_EQ(ch[2].command, 0x06);
  EXPECT_EQ(ch[2].reading, 1);
  EXPECT_EQ(ch[3].kind, 'Q');
  EXPECT_EQ(ch[3].command, 0x01);
  EXPECT_EQ(ch[3].queued_busy, 1);
  EXPECT_EQ(ch[3].irq_flag, 1);
  EXPECT_EQ(ch[4].kind, 'C');
  EXPECT_EQ(ch[4].command, 0x01);
  EXPECT_EQ(ch[4].cycle, c + 5000);

  // Sector history keeps the head of the sector as delivered.
  const CdromSectorRecord* sh = nullptr;
  ASSERT_EQ(cdrom_debug_get_sector_history(&sh), 1u);
  EXPECT_EQ(sh[0].lba, 5);
  EXPECT_EQ(sh[0].length, 2048);
  EXPECT_EQ(sh[0].have_raw, 1);
  EXPECT_EQ(sh[0].sector_mode, 2);
  EXPECT_EQ(sh[0].delivered_as_data, 1);
  EXPECT_EQ(sh[0].played_as_xa, 0);
  ASSERT_EQ(sh[0].kept, 128);
  EXPECT_EQ(std::memcmp(sh[0].data, pattern_user(5).data(), 128), 0);

  // One timing record: exactly on time, INT1 set at once, raised 5000 later.
  ASSERT_EQ(cdrom_timing_total(), timing0 + 1);
  CdromTimingRecord tr{};
  ASSERT_EQ(cdrom_timing_record(timing0, &tr), 1);
  EXPECT_EQ(tr.lba, 5);
  EXPECT_EQ(tr.due_cycle, c);
  EXPECT_EQ(tr.produced_cycle, c);
  EXPECT_EQ(tr.int1_set_cycle, c);
  EXPECT_EQ(tr.int1_raised_cycle, c + 5000);
  EXPECT_EQ(tr.flags, CDROM_TIMING_DATA | CDROM_TIMING_INT1_SET | CDROM_TIMING_INT1_RAISED);
  EXPECT_EQ(cdrom_timing_record(timing0 + 1, &tr), 0);

  // The state record agrees with the drive.
  CdromDebugSnapshot snap;
  ASSERT_EQ(cdrom_debug_snapshot(&snap), &snap);
  EXPECT_EQ(snap.trace_total, cdrom_debug_get_trace(nullptr));
  EXPECT_EQ(snap.has_disc, 1);
  EXPECT_EQ(snap.mode_reg, 0x80);
  EXPECT_EQ(snap.reading, 1);
  EXPECT_EQ(snap.read_cmd, 0x06);
  EXPECT_EQ(snap.last_lba, 5);
  EXPECT_EQ(snap.last_size, 2048);
  EXPECT_EQ(snap.fifo_size, 0);
  EXPECT_EQ(snap.data_available, 0);
  EXPECT_EQ(snap.read_sec, 2);  // the position moved on to LBA 6 (00:02:06)
  EXPECT_EQ(snap.read_sect, 6);
  cdrom_write(kReg3, 0x80);  // request data: the sector loads
  cdrom_debug_snapshot(&snap);
  EXPECT_EQ(snap.fifo_size, 2048);
  EXPECT_EQ(snap.fifo_pos, 0);
  EXPECT_EQ(snap.data_available, 1);
}

TEST_F(CdromDiag, TraceRingWrapsWhileTheSequenceCounts) {
  ASSERT_EQ(cdrom_debug_get_trace(nullptr), 1u);  // 'N' of the init
  for (int i = 0; i < 65536; ++i) cdrom_read(kStatus);
  const CdromTraceRecord* ring = nullptr;
  ASSERT_EQ(cdrom_debug_get_trace(&ring), 65537u);
  ASSERT_NE(ring, nullptr);
  EXPECT_EQ(ring[0].sequence, 65536u);
  EXPECT_EQ(ring[0].kind, 'R');
  EXPECT_EQ(ring[0].argument, 0x1F801800);
  EXPECT_EQ(ring[1].sequence, 1u);
  EXPECT_EQ(ring[65535].sequence, 65535u);

  cdrom_debug_clear_trace();
  EXPECT_EQ(cdrom_debug_get_trace(nullptr), 0u);
  EXPECT_EQ(ring[0].sequence, 0u);
  EXPECT_EQ(ring[0].kind, 0);
}

TEST_F(CdromDiag, HeldBackSectorsAndOldTimingRecords) {
  const uint64_t timing0 = cdrom_timing_total();
  start_read(0);
  ASSERT_NE(run_until_irq(2'000'000), 0u);
  // Not acknowledged: the next sectors hold their INT1 back, each one
  // replacing the one before.
  run_until(now() + 3 * 225792);
  CdromTimingRecord r{};
  ASSERT_EQ(cdrom_timing_total(), timing0 + 4);
  ASSERT_EQ(cdrom_timing_record(timing0 + 1, &r), 1);
  EXPECT_EQ(r.flags, CDROM_TIMING_DATA | CDROM_TIMING_INT1_HELD | CDROM_TIMING_INT1_LOST);
  ASSERT_EQ(cdrom_timing_record(timing0 + 3, &r), 1);
  EXPECT_EQ(r.flags, CDROM_TIMING_DATA | CDROM_TIMING_INT1_HELD);
  EXPECT_NE(find_kind('P', 2), nullptr);  // the third sector's INT1 replaced the second's

  // The held-back INT1 is set 500 cycles after the acknowledge.
  ack();
  const uint64_t a = now();
  ASSERT_NE(run_until_irq(2'000'000), 0u);
  ASSERT_EQ(cdrom_timing_record(timing0 + 3, &r), 1);
  EXPECT_EQ(r.flags & CDROM_TIMING_INT1_SET, CDROM_TIMING_INT1_SET);
  EXPECT_EQ(r.int1_set_cycle, a + 500);

  // More than 4096 records: the oldest are gone. The disc's 64 sectors are
  // read over and over (a read past its end ends with the read error).
  ack();
  while (cdrom_timing_total() <= timing0 + 4100) {
    run_until(now() + 70ull * 225792);
    ack();
    start_read(0);
  }
  const uint64_t total = cdrom_timing_total();
  ASSERT_GT(total, timing0 + 4096);
  EXPECT_EQ(cdrom_timing_record(total - 4097, &r), 0);
  EXPECT_EQ(cdrom_timing_record(total - 4096, &r), 1);
  EXPECT_EQ(r.sequence, total - 4096);

  char json[2048];
  cdrom_timing_reset();
  const int n = cdrom_timing_stats_json(json, sizeof json);
  ASSERT_GT(n, 0);
  ASSERT_LT(n, static_cast<int>(sizeof json));
  EXPECT_EQ(std::string(json).rfind("\"stream_starts\":0,\"records\":0,\"dropped\":0,\"data_sectors\":0,", 0), 0u)
      << json;
  // A short buffer gets a cut, terminated text and the full length.
  char small[16];
  EXPECT_EQ(cdrom_timing_stats_json(small, sizeof small), n);
  EXPECT_EQ(std::strlen(small), sizeof small - 1);
}

TEST_F(CdromDiag, SilentReadsAndBursts) {
  uint32_t starts0 = 0, silent0 = 0, run0 = 0;
  cdrom_silent_read_stats(&starts0, &silent0, &run0);
  // ReadN, then Pause before the first sector: one silent read.
  start_read(0);
  exec(0x09);
  uint32_t starts = 0, silent = 0;
  cdrom_silent_read_stats(&starts, &silent, nullptr);
  EXPECT_EQ(starts, starts0 + 1);
  EXPECT_EQ(silent, silent0 + 1);

  // Two bursts: sectors at frame 0, then at frame 100.
  ASSERT_EQ(cdrom_get_burst_total(), 0);
  next_irq(2'000'000);  // the Pause's second response
  exec(0x06);
  next_irq(2'000'000);
  next_irq(2'000'000);
  s_frame_count = 100;
  next_irq(2'000'000);
  exec(0x09);
  cdrom_silent_read_stats(&starts, &silent, nullptr);
  EXPECT_EQ(starts, starts0 + 2);
  EXPECT_EQ(silent, silent0 + 1);  // this stream delivered

  ASSERT_EQ(cdrom_get_burst_total(), 2);
  CdromBurstRecord b[4];
  std::memset(b, 0xAB, sizeof b);
  ASSERT_EQ(cdrom_get_bursts(b, 1), 1);
  EXPECT_EQ(b[0].first_frame, 100);
  EXPECT_EQ(b[0].sectors, 1);
  EXPECT_EQ(b[0].divisor, 1);
  EXPECT_EQ(b[1].first_frame, static_cast<int32_t>(0xABABABAB));  // nothing beyond max
  ASSERT_EQ(cdrom_get_bursts(b, 4), 2);
  EXPECT_EQ(b[1].first_frame, 0);
  EXPECT_EQ(b[1].last_frame, 0);
  EXPECT_EQ(b[1].sectors, 2);
  EXPECT_EQ(cdrom_get_bursts(b, 0), 0);
  EXPECT_EQ(cdrom_get_bursts(b, -3), 0);
  EXPECT_EQ(cdrom_get_bursts(nullptr, 4), 0);
}

TEST_F(CdromDiag, GetterBounds) {
  EXPECT_EQ(cdrom_debug_snapshot(nullptr), nullptr);
  EXPECT_EQ(cdrom_debug_get_command_history(nullptr), 0u);
  EXPECT_EQ(cdrom_debug_get_sector_history(nullptr), 0u);
  EXPECT_EQ(cdrom_timing_stats_json(nullptr, 100), 0);
  char buf[8] = {'x'};
  EXPECT_EQ(cdrom_warm_route_stats_json(buf, 0), 0);
  EXPECT_EQ(buf[0], 'x');
  char warm[512];
  ASSERT_GT(cdrom_warm_route_stats_json(warm, sizeof warm), 0);
  EXPECT_EQ(std::string(warm).rfind("\"configured\":0,\"enabled\":0,\"armed\":0,\"active\":0,\"routes\":0,"
                                    "\"active_route\":-1,\"arm_lba\":-1,\"route_entries\":0,",
                                    0),
            0u)
      << warm;

  // No sector yet: nothing to copy.
  uint8_t out[2340];
  CdromLastSectorInfo info;
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 100, out, &info), 0);
  EXPECT_EQ(info.last_lba, -1);

  start_read(7);
  ASSERT_NE(run_until_irq(2'000'000), 0u);
  const Bytes user = pattern_user(7);
  std::memset(&info, 0xAB, sizeof info);
  EXPECT_EQ(cdrom_debug_copy_last_sector(2000, 100, out, &info), 48);
  EXPECT_EQ(std::memcmp(out, user.data() + 2000, 48), 0);
  EXPECT_EQ(info.last_lba, 7);
  EXPECT_EQ(info.last_size, 2048);
  EXPECT_EQ(info.last_mode, 0x80);
  EXPECT_EQ(info.have_raw, 1);
  EXPECT_EQ(info.reserved[0], 0);
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 16, out, nullptr), 16);
  EXPECT_EQ(std::memcmp(out, user.data(), 16), 0);
  EXPECT_EQ(cdrom_debug_copy_last_sector(2048, 10, out, nullptr), 0);
  EXPECT_EQ(cdrom_debug_copy_last_sector(-1, 10, out, nullptr), 0);
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 0, out, nullptr), 0);
  EXPECT_EQ(cdrom_debug_copy_last_sector(0, 10, nullptr, &info), 0);
  EXPECT_EQ(info.last_lba, 7);  // info is filled even without a destination
}

}  // namespace
