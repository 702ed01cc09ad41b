// A file on the disc read through "cdrom:" and a memory-card file written
// through "bu00:", read back, and found again after a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "bios_machine.h"
#include "core/cycles.h"
#include "core/guest_cycle_profile.h"
#include "psx_debug.h"

namespace {

uint32_t sum(const discfix::Bytes& b, size_t from, size_t n) {
  uint32_t s = 0;
  for (size_t i = 0; i < n; ++i) s = s * 31u + (from + i < b.size() ? b[from + i] : 0);
  return s;
}

TEST(GuestBiosFiles, CdFileAndCardFileAcrossARestart) {
  discfix::TempDir dir, cards;
  discfix::Bytes data(6 * 2048 + 100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>((i * 13) ^ (i >> 7));
  const std::vector<discfix::IsoFile> extra = {{"DATA", "FILE.BIN", data}};
  biosrig::Options o;
  o.card_dir = cards.path().string();
  CPUState cpu;
  biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, extra, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  std::vector<uint32_t> v = biosrig::results(18);
  EXPECT_GE(static_cast<int32_t>(v[0]), 2);
  EXPECT_EQ(v[1], 3u * 2048u);
  EXPECT_EQ(v[2], sum(data, 0, 3 * 2048));
  EXPECT_EQ(v[3], sum(data, 4096, 2048));
  EXPECT_EQ(static_cast<int32_t>(v[4]), -1) << "a missing file";
  EXPECT_EQ(v[10], 2u * 2048u) << "the read stops at the end of the file's last sector";
  EXPECT_EQ(v[5], 1u) << "created now";
  EXPECT_EQ(v[6], 1u) << "read back intact";
  EXPECT_EQ(v[7], 8192u);
  EXPECT_EQ(v[8], 1u);
  const uint32_t card_sum = v[9];
  EXPECT_EQ(v[13], 1u) << "slot 2's card formatted";
  EXPECT_EQ(v[14], 0u) << "and empty";
  EXPECT_EQ(static_cast<int32_t>(v[15]), -1) << "no cdrom: without the kernel's CD handler";
  EXPECT_EQ(v[17], 3u) << "the program's own Getstat answered";
  EXPECT_EQ(v[16] & 0x10u, 0u) << "the lid is closed";

  // The card file is in the console's format on the host file system.
  const discfix::Bytes card = biosrig::file_bytes((cards.path() / "card1.mcd").string());
  ASSERT_EQ(card.size(), 131072u);
  EXPECT_EQ(card[0], 'M');
  EXPECT_EQ(card[1], 'C');
  EXPECT_EQ(card[128], 0x51u) << "block 1 holds the first block of a file";
  uint8_t x = 0;
  for (int i = 0; i < 127; ++i) x ^= card[128 + i];
  EXPECT_EQ(card[128 + 127], x) << "directory checksum";

  // After a restart the program finds the file and reads the same bytes.
  discfix::TempDir dir2;
  r = biosrig::run_program(cpu, dir2, GUEST_EXE, extra, o);
  ASSERT_TRUE(r.tty_hit) << r.tty;
  v = biosrig::results(18);
  EXPECT_EQ(v[5], 2u) << "found from the first run";
  EXPECT_EQ(v[6], 1u);
  EXPECT_EQ(v[9], card_sum);
  EXPECT_EQ(v[11], 1u) << "deleted";
  EXPECT_EQ(v[12], 0u) << "and gone from the directory";
  const discfix::Bytes card2 = biosrig::file_bytes((cards.path() / "card1.mcd").string());
  EXPECT_EQ(card2[128], 0xA1u) << "block 1 marked deleted";
}

// The guest cycle profile samples every 4096 cycles, most of them at
// deadlines where no device has an event: a service there steps the
// devices in one piece and takes their known next event's deadline again,
// unless a device register was accessed since that event was found.
// The program (drive reads through the BIOS, whose waits follow the
// devices' distances, the card, vertical blanks) runs once so and once
// with the devices asked at every service: the two take the same samples
// (every field of every record) and end in the same state, cycle for
// cycle, and the first asked the devices far less often.
TEST(GuestBiosFiles, TheCycleProfileSamplesTheSameWhenTheDevicesAreNotAskedAgain) {
  struct Run {
    std::vector<GuestCycleSample> samples;
    uint64_t cycles = 0, asked = 0, sample_deadlines = 0;
    std::vector<uint32_t> results;
    std::string tty;
  };
  discfix::Bytes data(6 * 2048 + 100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
  const std::vector<discfix::IsoFile> extra = {{"DATA", "FILE.BIN", data}};
  CPUState cpu;
  auto run = [&](bool known) {
    discfix::TempDir dir, cards;
    biosrig::Options o;
    o.card_dir = cards.path().string();
    psx_cycles_set_known_event(known ? 1 : 0);
    guest_cycle_profile_reset();
    debug_server_set_cpu(&cpu);
    const uint64_t epoch = g_psx_clock_epoch, at_samples = psx_hr_service_deadlines[PSX_DEADLINE_SAMPLE];
    const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, extra, o);
    Run out;
    out.asked = g_psx_clock_epoch - epoch;
    out.sample_deadlines = psx_hr_service_deadlines[PSX_DEADLINE_SAMPLE] - at_samples;
    debug_server_set_cpu(nullptr);
    psx_cycles_set_known_event(1);
    EXPECT_TRUE(r.tty_hit) << r.tty;
    for (uint64_t q = guest_cycle_profile_oldest(); q < guest_cycle_profile_total(); ++q) {
      GuestCycleSample g;
      EXPECT_EQ(guest_cycle_profile_get(q, &g), 1);
      out.samples.push_back(g);
    }
    out.cycles = r.cycles;
    out.results = biosrig::results(18);
    out.tty = r.tty;
    return out;
  };
  const Run known = run(true), asked = run(false);
  EXPECT_EQ(known.cycles, asked.cycles);
  EXPECT_EQ(known.results, asked.results);
  EXPECT_EQ(known.tty, asked.tty);
  ASSERT_EQ(known.samples.size(), asked.samples.size());
  EXPECT_GT(known.samples.size(), 1000u) << "the run is long enough to sample";
  size_t differ = 0;
  for (size_t i = 0; i < known.samples.size(); ++i) {
    const GuestCycleSample &a = known.samples[i], &b = asked.samples[i];
    const bool same = a.cycle == b.cycle && a.frame == b.frame && a.block == b.block && a.fn == b.fn &&
                      a.ra == b.ra && a.native == b.native && a.disp == b.disp && a.weight == b.weight &&
                      a.phase == b.phase && a.flags == b.flags;
    if (!same && differ++ == 0) ADD_FAILURE() << "sample " << i << " differs: cycle " << a.cycle << " / " << b.cycle;
  }
  EXPECT_EQ(differ, 0u);
  // Every service asked the devices in the second run (the register
  // accesses' among them); in the first those at a sample's deadline with
  // no register access since the last did not (the BIOS's waits poll the
  // drive and the interrupt flags: a third of them here).
  EXPECT_EQ(known.sample_deadlines, asked.sample_deadlines);
  EXPECT_GT(known.sample_deadlines, 1000u);
  EXPECT_GE(asked.asked - known.asked, 1000u)
      << known.asked << " against " << asked.asked << ", " << known.sample_deadlines << " at samples";
}

}  // namespace
