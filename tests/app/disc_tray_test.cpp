// The lid cycle, the disc roster, disc changes through the tray and the
// tentative mount of a state load.
#include <gtest/gtest.h>

#include "cdrom_rig.h"
#include "app/disc_tray.h"
#include "disc/cdrom.h"
#include "psx_cpu.h"

using namespace cdrig;
using Resp = std::vector<uint8_t>;


namespace {

// A simulated drive on a settable clock gets two discs of 20 and 30 sectors, so the mounted sector
// count tells which one is in. A tray request opens the lid, raises an interrupt and, once the
// clock has run on by this many cycles, shows the drive closed again. The tests step through that
// with commands and acknowledgements, then compare the drive's answers with what the host
// callbacks recorded in g_host and with the tray's own log. A tentative mount changes the disc
// without a lid cycle.
constexpr uint64_t kLid = 67737600;

// Filled in by the callbacks below and reset for every test. The scope starts at -1 to tell "not
// called" from a reported disc number.
struct HostLog {
  int scope = -1;
  int discarded_calls = 0;
  int slot_notes = 0;
  int hook_disc = 0, hook_prev = 0;
  std::string hook_path;
};
HostLog g_host;

// The first member comes back to each callback as its user pointer. The lambdas capture nothing,
// which is what lets them convert to plain function pointers.
const CdromHostServices kServices = {
    &g_host,
    [](void* u, int scope) { static_cast<HostLog*>(u)->scope = scope; },
    [](void* u) {
      ++static_cast<HostLog*>(u)->discarded_calls;
      // This count reappears as rewind_discarded in the log record, so a distinctive value shows
      // that it was passed through.
      return 3;
    },
    [](void* u) { ++static_cast<HostLog*>(u)->slot_notes; },
    nullptr,
};

class CdromTray : public ::testing::Test {
 protected:
  void SetUp() override {
    reset_clock(5'000'000ull);
    g_host = HostLog{};
    disc1_ = write_data_disc(dir_, 20, "disc1");
    disc2_ = write_data_disc(dir_, 30, "disc2");
    const std::string p1 = disc1_.string(), p2 = disc2_.string();
    const char* paths[] = {p1.c_str(), p2.c_str()};
    cdrom_disc_roster_set(paths, 2, 1);
    cdrom_init(p1.c_str());
    cdrom_set_host_services(&kServices);
    psx_disc_tray_set_host_hook(
        [](void* u, int disc, const char* path, int prev) {
          auto* h = static_cast<HostLog*>(u);
          h->hook_disc = disc;
          h->hook_prev = prev;
          h->hook_path = path ? path : "";
        },
        &g_host);
    psx_disc_tray_reset_session();
  }
  // The drive, its callbacks and the roster are global, so they are detached here and do not reach
  // into a later test.
  void TearDown() override {
    cdrom_set_host_services(nullptr);
    psx_disc_tray_set_host_hook(nullptr, nullptr);
    cdrom_disc_roster_set(nullptr, 0, 0);
    cdrom_init(nullptr);
  }
  discfix::TempDir dir_;
  std::filesystem::path disc1_, disc2_;
};

TEST_F(CdromTray, ChangeToDiscTwoShowsTheLidCycle) {
  const uint64_t t = now();
  EXPECT_EQ(psx_disc_tray_cycle(2, CDROM_TRAY_MENU), CDROM_TRAY_OK);
  // The lid interrupt is raised at once. It is acknowledged before the next command so that each
  // answer can be read by itself; exec puts the interrupt number in front of the response bytes.
  EXPECT_EQ(irq_flag(), 5);
  EXPECT_EQ(response(), (Resp{0x11, 0x08}));
  ack();
  EXPECT_EQ(cdrom_has_disc(), 0);
  EXPECT_EQ(exec(0x01), (Resp{3, 0x11}));
  EXPECT_EQ(exec(0x06), (Resp{5, 0x11}));  // no disc while the lid is open
  run_until(t + kLid);
  EXPECT_EQ(cdrom_has_disc(), 1);
  // 0x12 is the shell-open bit 0x10 with the motor bit 0x02. Reading the status clears the first,
  // so the next read gives 0x02.
  EXPECT_EQ(exec(0x01), (Resp{3, 0x12}));  // shell-open reported once
  EXPECT_EQ(exec(0x01), (Resp{3, 0x02}));
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(cdrom_mounted_sector_count(), 30);
  EXPECT_EQ(g_host.scope, 2);
  EXPECT_EQ(g_host.discarded_calls, 1);
  EXPECT_EQ(g_host.slot_notes, 1);
  EXPECT_EQ(g_host.hook_disc, 2);
  EXPECT_EQ(g_host.hook_prev, 1);
  EXPECT_EQ(g_host.hook_path, disc2_.string());

  const PsxDiscTrayLogRecord* log = nullptr;
  const uint64_t total = psx_disc_tray_log(&log);
  ASSERT_GE(total, 1u);
  // The log is a ring of 32 records and the total keeps counting, so the newest is at (total - 1)
  // & 31; with a total of 33 that is slot 0.
  const PsxDiscTrayLogRecord& r = log[(total - 1) & 31];
  EXPECT_EQ(r.sequence, total - 1);
  EXPECT_EQ(r.origin, CDROM_TRAY_MENU);
  EXPECT_EQ(r.before, 1);
  EXPECT_EQ(r.after, 2);
  EXPECT_EQ(r.rewind_discarded, 3);
  // The record carries the time of the request, not the time the lid closed.
  EXPECT_EQ(r.cycle, t);
}

TEST_F(CdromTray, RefusalsAndNames) {
  struct Case {
    int disc;
    int result;
    const char* name;
  };
  const Case cases[] = {{3, CDROM_TRAY_OUT_OF_RANGE, "out_of_range"}, {-1, CDROM_TRAY_OUT_OF_RANGE, "out_of_range"}};
  for (const Case& c : cases) {
    // A null pointer asks for the count alone. Refused requests are logged too, and the new
    // record's index equals the count before it.
    const uint64_t before_total = psx_disc_tray_log(nullptr);
    EXPECT_EQ(psx_disc_tray_cycle(c.disc, CDROM_TRAY_DEBUG_SELECT), c.result);
    EXPECT_STREQ(psx_disc_tray_result_name(c.result), c.name);
    const PsxDiscTrayLogRecord* log = nullptr;
    EXPECT_EQ(psx_disc_tray_log(&log), before_total + 1);
    const PsxDiscTrayLogRecord& r = log[before_total & 31];
    EXPECT_EQ(r.before, 1);
    EXPECT_EQ(r.after, 1);
    EXPECT_EQ(r.requested, c.disc);
  }
  EXPECT_EQ(irq_flag(), 0);  // nothing happened to the drive
  EXPECT_STREQ(psx_disc_tray_result_name(9), "unknown");
  EXPECT_STREQ(psx_disc_tray_origin_name(CDROM_TRAY_AUTO), "auto");
  EXPECT_STREQ(psx_disc_tray_origin_name(0), "unknown");

  // A one-disc roster: reinsert works, a disc number has no roster.
  const std::string p1 = disc1_.string();
  const char* one[] = {p1.c_str()};
  cdrom_disc_roster_set(one, 1, 1);
  // With a single disc there is no numbered choice: the count reads 0 and number 2 is refused as
  // having no roster, not as out of range. Number 0 means reinsert and still works.
  EXPECT_EQ(psx_disc_tray_cycle(2, CDROM_TRAY_MENU), CDROM_TRAY_NO_ROSTER);
  EXPECT_EQ(psx_disc_tray_disc_count(), 0);
  EXPECT_EQ(psx_disc_tray_cycle(0, CDROM_TRAY_HOTKEY_REINSERT), CDROM_TRAY_OK);
  EXPECT_EQ(irq_flag(), 5);
}

TEST_F(CdromTray, LidInterruptWaitsForTheAcknowledge) {
  command(0x01);
  EXPECT_EQ(irq_flag(), 3);
  debug_force_cd_reinsert();
  // The unacknowledged answer keeps its flag; the lid interrupt is held back so that it cannot
  // overwrite a response the program has yet to read.
  EXPECT_EQ(irq_flag(), 3);
  ack();
  EXPECT_EQ(irq_flag(), 5);
  EXPECT_EQ(response(), (Resp{0x11, 0x08}));
}

TEST_F(CdromTray, AutomaticRequestsAttemptOncePerRequest) {
  const uint64_t total = psx_disc_tray_log(nullptr);
  EXPECT_EQ(psx_disc_tray_auto_poll(1, 1), -1);  // already selected
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 0), -1);  // not requested now
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), CDROM_TRAY_OK);
  EXPECT_EQ(psx_disc_tray_auto_poll(2, 1), -1);
  // Four polls leave one record: those that return -1 are not logged.
  EXPECT_EQ(psx_disc_tray_log(nullptr), total + 1);
  EXPECT_EQ(cdrom_disc_selected(), 2);
}

TEST_F(CdromTray, FailedOpenLeavesNoDisc) {
  const std::string p1 = disc1_.string();
  const char* paths[] = {p1.c_str(), "/nonexistent/other.cue"};
  cdrom_disc_roster_set(paths, 2, 1);
  EXPECT_EQ(psx_disc_tray_cycle(2, CDROM_TRAY_MENU), CDROM_TRAY_OPEN_FAILED);
  // The old disc does not come back after a failed open; 0 means that none is selected. The rewind
  // history has been discarded all the same.
  EXPECT_EQ(cdrom_disc_selected(), 0);
  EXPECT_EQ(g_host.discarded_calls, 1);
  ack();
  run_until(now() + kLid);
  // The lid is closed, but only shell-open is reported: the motor bit seen after a successful
  // change (0x12) is missing.
  EXPECT_EQ(exec(0x01), (Resp{3, 0x10}));
}

TEST_F(CdromTray, RosterSkipsBadEntries) {
  const std::string p1 = disc1_.string(), p2 = disc2_.string();
  const std::string too_long(1024, 'x');
  const char* paths[] = {p1.c_str(), nullptr, p2.c_str(), too_long.c_str()};
  // The null entry and the 1024-character path are dropped and the rest close up, so p2, third in
  // the array, becomes disc 2.
  cdrom_disc_roster_set(paths, 4, 2);
  EXPECT_EQ(cdrom_disc_roster_count(), 2);
  EXPECT_STREQ(cdrom_disc_roster_path(2), p2.c_str());
  EXPECT_EQ(cdrom_disc_roster_path(3), nullptr);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  // The selection counts the kept discs, so 3 is beyond the two that remain and selects none.
  cdrom_disc_roster_set(paths, 4, 3);
  EXPECT_EQ(cdrom_disc_selected(), 0);
}

TEST_F(CdromTray, TentativeMountCommitsOrRestores) {
  ASSERT_EQ(cdrom_disc_restore_begin(2), 1);
  EXPECT_EQ(cdrom_mounted_sector_count(), 30);
  EXPECT_EQ(cdrom_disc_restore_begin(1), 0);  // one at a time
  // Ending with 0 puts the earlier disc back; ending with 1 keeps the new one. The refused second
  // begin has not disturbed the open mount.
  cdrom_disc_restore_end(0);
  EXPECT_EQ(cdrom_mounted_sector_count(), 20);
  EXPECT_EQ(cdrom_disc_selected(), 1);
  ASSERT_EQ(cdrom_disc_restore_begin(2), 1);
  cdrom_disc_restore_end(1);
  EXPECT_EQ(cdrom_mounted_sector_count(), 30);
  EXPECT_EQ(cdrom_disc_selected(), 2);
  cdrom_disc_restore_end(1);  // nothing open: nothing happens
  EXPECT_EQ(cdrom_disc_selected(), 2);
  EXPECT_EQ(irq_flag(), 0);   // no lid cycle
}

}  // namespace
