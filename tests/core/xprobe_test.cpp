// The boundary-crossing probe: the watch list from PSX_XPROBE_WATCH, the
// per-frame summaries and the detail ring, the JSON, and the armed
// thresholds that stop the emulation (in a child process).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/xprobe.h"
#include "kernel_fixture.h"
#include "psx_core_seams.h"
#include "psx_debug.h"

namespace {

// Read on the first note or JSON request: two hexadecimal addresses, then
// a word that stops the parse.
const int s_env = (setenv("PSX_XPROBE_WATCH", "0x8001A954, 0xA0020000;word 0x80030000", 1), 0);

CPUState g_cpu;

class Xprobe : public ::testing::Test {
 protected:
  void SetUp() override {
    (void)s_env;
    ktest::boot_kernel(&g_cpu);
    g_cpu.gpr[PSX_R_A0] = 0x11u;
    g_cpu.gpr[PSX_R_V0] = 0x22u;
    g_cpu.gpr[PSX_R_SP] = 0x801FF000u;
  }
  std::string json() {
    static char buf[1 << 20];
    const int n = dirty_ram_xprobe_json(buf, sizeof buf);
    return std::string(buf, static_cast<size_t>(n));
  }
};

// The list is read once in a process, at its first use: checked in a
// process of its own (the death test runs the program again for this test
// alone), where no earlier test has read or set it. The child prints the
// count before and after the first use and the three slots asked for.
TEST_F(Xprobe, TheEnvironmentWatchListHoldsTheAddressesBeforeTheWord) {
  auto child = [&] {
    const int before = dirty_ram_xprobe_watch_count();
    (void)json();
    uint32_t a[3] = {1, 1, 1};
    int got[3];
    for (int i = 0; i < 3; ++i) got[i] = dirty_ram_xprobe_watch_get(i, &a[i]);
    std::fprintf(stderr, "count %d then %d; %d:%08X %d:%08X %d:%08X\n", before, dirty_ram_xprobe_watch_count(), got[0],
                 a[0], got[1], a[1], got[2], a[2]);
    std::_Exit(0);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0),
              // The second address masked to its physical one; no third slot.
              "count 0 then 2; 1:0001A954 1:00020000 0:00000000");
}

TEST_F(Xprobe, CrossingsAreSummedPerFrameAndDetailed) {
  dirty_ram_xprobe_watch_set("0x8001A954 0x80020000");
  dirty_ram_xprobe_arm(0, 0, 0);
  const uint64_t sums = dirty_ram_xprobe_summary_seq();
  const uint64_t details = dirty_ram_xprobe_detail_seq();
  s_frame_count = 100;
  for (int i = 0; i < 3; ++i) {
    dirty_ram_xprobe_call_note(&g_cpu, 0x8001A954u, 0x80010008u, 0);
    dirty_ram_xprobe_call_note(&g_cpu, 0x8001A954u, 0x80010008u, 1);
  }
  dirty_ram_xprobe_call_note(&g_cpu, 0x80020000u, 0x80010010u, 0);
  dirty_ram_xprobe_call_note(&g_cpu, 0x80030000u, 0x80010018u, 0);  // not watched
  EXPECT_EQ(dirty_ram_xprobe_detail_seq() - details, 7u);
  s_frame_count = 101;  // the first crossing of a new frame pushes frame 100
  dirty_ram_xprobe_call_note(&g_cpu, 0x80020000u, 0x80010010u, 0);
  ASSERT_EQ(dirty_ram_xprobe_summary_seq() - sums, 1u);
  PsxXprobeSummary r{};
  ASSERT_EQ(dirty_ram_xprobe_summary_at(static_cast<uint32_t>(dirty_ram_xprobe_summary_seq() - 1), &r), 1);
  EXPECT_EQ(r.frame, 100u);
  EXPECT_EQ(r.crossings, 7u);
  EXPECT_EQ(r.crossings_a954, 6u);

  // Each request pushes the current frame: twice in one frame, twice.
  const std::string j = json();
  (void)json();
  EXPECT_EQ(dirty_ram_xprobe_summary_seq() - sums, 3u);
  EXPECT_NE(j.find("\"tripped\":0"), std::string::npos) << j;
  EXPECT_NE(j.find("\"trip_frame\":101"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"f\":100,\"cr\":7,\"a954\":6,"), std::string::npos) << j;
  // a0 before the call, v0 after it.
  EXPECT_NE(j.find("\"op\":\"RES\",\"site\":20,\"src\":\"0x80010008\",\"tgt\":\"0x8001A954\",\"ds\":\"0x00000011\""),
            std::string::npos);
  EXPECT_NE(j.find("\"site\":21,\"src\":\"0x80010008\",\"tgt\":\"0x8001A954\",\"ds\":\"0x00000022\""),
            std::string::npos);
  EXPECT_NE(j.find("\"op\":\"?\""), std::string::npos);  // the detail list names no operation 6
  EXPECT_EQ(j.substr(j.size() - 3), "]\n}");
}

struct TripPlan {
  int frame_trip, stk_kb, crossings;
};

void trip_child(void* arg) {
  // The machine the test set up is the child's copy.
  const TripPlan& p = *static_cast<TripPlan*>(arg);
  dirty_ram_xprobe_watch_set("0x80020000");
  dirty_ram_xprobe_arm(p.frame_trip, p.stk_kb, 2);
  s_frame_count = 1;  // before the warm-up nothing trips
  for (int i = 0; i < 10; ++i) dirty_ram_xprobe_call_note(&g_cpu, 0x80020000u, 0x80010010u, 0);
  s_frame_count = 5;
  for (int i = 0; i < p.crossings; ++i) dirty_ram_xprobe_call_note(&g_cpu, 0x80020000u, 0x80010010u, 0);
  _exit(7);  // no static destructors: the parent's files stay
}

TEST_F(Xprobe, ArmedThresholdsStopTheEmulationOnce) {
  const char* kMessage = "xprobe: interp<->compiled boundary onset trip";
  struct Case {
    const char* what;
    TripPlan plan;
    bool trips;
  } cases[] = {
      {"three crossings under a trip of 3", {3, 0, 3}, false},
      {"the fourth crossing", {3, 0, 4}, true},
      {"a stack threshold of 1 KB", {0, 1, 1}, true},
      {"no thresholds", {0, 0, 50}, false},
  };
  for (Case& c : cases) {
    const ktest::ChildResult r = ktest::run_in_child(trip_child, &c.plan);
    if (c.trips) {
      EXPECT_NE(r.exit_code, 7) << c.what;
      EXPECT_NE(r.crash.find(kMessage), std::string::npos) << c.what << ": " << r.crash;
    } else {
      EXPECT_EQ(r.exit_code, 7) << c.what;
      EXPECT_EQ(r.crash.find(kMessage), std::string::npos) << c.what;
    }
  }
}

}  // namespace
