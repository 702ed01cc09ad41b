// The freeze watchdog's heartbeats taken one by one on the test's thread
// (freeze_heartbeat_tick), with the emulation's counters set by hand and
// the wall clock injected: what the heartbeat file says, when a wedge is
// classified and dumped, what a pause forgets, and the frame request.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <cstring>

#include "core/bios_backend.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "debug/freeze_dump_policy.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "debug/trace_hooks.h"
#include "gpu/gpu.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace fs = std::filesystem;

namespace {

long long g_now = 1700000000;
long long fake_clock() { return g_now; }
uint64_t g_ms = 5000000;  // the monotonic clock: 100 ms a heartbeat
uint64_t fake_mono() { return g_ms; }

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class FreezeHeartbeat : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    dir_ = fs::temp_directory_path() / ("tav_freeze_hb_" + std::to_string(getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    fs::current_path(dir_);
    unsetenv("PSX_DUMP_AT_FRAME");
    freeze_heartbeat_reset();
    freeze_heartbeat_set_clock(fake_clock);
    freeze_heartbeat_set_mono_clock(fake_mono);
    s_frame_count = 1;
    g_debug_current_func_addr = 0x80010000u;
    g_debug_last_store_pc = 0x80010010u;
  }
  void TearDown() override {
    freeze_heartbeat_set_clock(nullptr);
    freeze_heartbeat_set_mono_clock(nullptr);
    fs::current_path(old_);
    fs::remove_all(dir_);
  }
  // One heartbeat of a game that runs: frames go on, functions change.
  void healthy(int n, uint64_t frames_per_tick = 3) {
    for (int i = 0; i < n; ++i) {
      s_frame_count += frames_per_tick;
      g_debug_current_func_addr += 4;
      tick();
    }
  }
  void tick() {
    ++g_now;
    g_ms += 100;
    freeze_heartbeat_tick();
  }
  nlohmann::json heartbeat() { return nlohmann::json::parse(slurp("psx_freeze_heartbeat.json"), nullptr, false); }
  std::vector<fs::path> dumps() {
    std::vector<fs::path> out;
    for (auto& e : fs::directory_iterator(dir_))
      if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
  }
  fs::path old_, dir_;
};

TEST_F(FreezeHeartbeat, FileListsTheKeysInOrderAndTheRingOldestFirst) {
  healthy(70);
  EXPECT_EQ(freeze_heartbeat_last_kind(), 0);
  const std::string text = slurp("psx_freeze_heartbeat.json");
  const nlohmann::json hb = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(hb.is_discarded()) << text.substr(0, 400);
  EXPECT_EQ(hb["backend"], "psx-runtime");
  EXPECT_EQ(hb["wall_clock_epoch"], g_now);
  EXPECT_EQ(hb["frame_count"], s_frame_count);
  EXPECT_EQ(hb["current_func"], "0x80010118");  // 0x80010000 + 70 * 4
  EXPECT_EQ(hb["automatic_freeze_dump_limit"], 4);
  EXPECT_TRUE(hb["fatal"].is_null());
  // The keys in the file's own order.
  const char* order[] = {"backend", "wall_clock_epoch", "frame_count", "psx_cycle_count", "current_func",
                         "last_store_pc", "total_checks", "dispatch_count", "in_exception", "post_exception_cooldown",
                         "exception_entries", "exception_reentry_blocks", "sio_irq_pending", "sio_irq_countdown",
                         "sio_stat", "sio_ctrl", "sio_card_active", "i_stat", "i_mask", "mc_max_state", "tx_writes",
                         "dirty_ram_blocks", "dirty_ram_insns", "dirty_pump_max_gap_insns", "dirty_pump_count",
                         "t1_count", "t1_target", "t1_mode", "t1_clock_src", "t1_irq_on_target", "t1_irq_fired",
                         "bail_top_site_ra", "bail_top_wild_pc", "bail_top_site_sp", "bail_top_guest_sp",
                         "bail_top_count", "bail_unique_keys", "bail_first_site_ra", "bail_first_wild_pc",
                         "bail_first_frame", "bail_first_in_exc", "ra_tw_latched", "ra_tw_site", "ra_tw_pc",
                         "ra_tw_prev_ra", "ra_tw_frame", "ra_tw_in_exc", "ra_tw_sp", "vblank_raise_count",
                         "vblank_deliver_count", "vblank_ack_count", "irq_deliver_count", "tcp_send_stall_ms",
                         "tcp_clients_dropped", "bail_first", "bail_resolved", "bail_flattened", "bail_anomaly",
                         "automatic_freeze_dumps", "failed_freeze_dumps", "suppressed_freeze_events",
                         "automatic_freeze_dump_limit", "spin_pinned_ticks", "spin_waits_ended",
                         "spin_kernel_slot_insns", "refilled_freeze_dump_slots", "requested_dump_frame", "requested_dumps", "fatal", "ring",
                         "cpu", "scratchpad", "ram_peeks"};
  size_t at = 0;
  for (const char* key : order) {
    const size_t pos = text.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(pos, std::string::npos) << key;
    at = pos;
  }
  // 64 samples held of 70, oldest first: frames 1 + 3 * (7..70).
  const auto& ring = hb["ring"];
  ASSERT_EQ(ring.size(), 64u);
  for (size_t i = 0; i < ring.size(); ++i) EXPECT_EQ(ring[i]["frame"], 1 + 3 * (7 + i)) << i;
  EXPECT_EQ(ring[63]["wall"], g_now);
  EXPECT_FALSE(fs::exists("psx_freeze_heartbeat.json.tmp"));
  EXPECT_TRUE(dumps().empty());
  EXPECT_EQ(hb["ram_peeks"]["overlay_80165000"]["addr"], "0x80165000");
}

// The frame counter stops. Over the next samples the window holds fewer and
// fewer moving frames (three a sample): slow frames once at most nine are
// left (16 stuck samples), a hard freeze once none are (19).
TEST_F(FreezeHeartbeat, AStopIsFirstSlowThenHardAndEachClassDumpsOnce) {
  healthy(30);
  const long long start = g_now;
  for (int j = 1; j <= 22; ++j) {
    g_debug_current_func_addr += 4;  // the guest may still move
    tick();
    const int expect = j < 16 ? 0 : (j < 19 ? FREEZE_WEDGE_SLOW : FREEZE_WEDGE_HARD);
    EXPECT_EQ(freeze_heartbeat_last_kind(), expect) << "stuck sample " << j;
  }
  auto files = dumps();
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].filename().string(), "psx_freeze_dump_psx-runtime_" + std::to_string(start + 16) + "_0.json");
  EXPECT_EQ(files[1].filename().string(), "psx_freeze_dump_psx-runtime_" + std::to_string(start + 19) + "_1.json");
  const nlohmann::json slow = nlohmann::json::parse(slurp(files[0]), nullptr, false);
  ASSERT_FALSE(slow.is_discarded());
  EXPECT_EQ(slow["wedge_kind_name"], "slow_frames");
  const std::string text = slurp(files[1]);
  const nlohmann::json d = nlohmann::json::parse(text, nullptr, false);
  ASSERT_FALSE(d.is_discarded()) << text.substr(0, 300);
  EXPECT_EQ(d["wedge_kind"], 1);
  EXPECT_EQ(d["wedge_kind_name"], "hard_freeze");
  EXPECT_EQ(d["frame_count"], s_frame_count);
  EXPECT_EQ(d["caps"]["wtrace_all"], 262144);
  for (const char* s : {"wtrace_all", "wtrace", "frame_history", "sio_pc_trace", "thread_trace", "restore_trace",
                        "fn_entry", "dirty_block", "main_stack", "main_stack_samples"})
    EXPECT_TRUE(d[s].is_array()) << s;
  EXPECT_EQ(d["heartbeat_ring"].size(), 49u);  // 30 + 19 samples
  EXPECT_EQ(d["main_stack_samples"].size(), 0u) << "a hard freeze takes one sample only";
  EXPECT_TRUE(d["cpu"]["gpr"].is_array());
  // Recovered long enough to close the episode (the first few recovered
  // samples still look slow), then stopped again: both classes are spent.
  healthy(40);
  for (int j = 0; j < 22; ++j) tick();
  EXPECT_EQ(dumps().size(), 2u);
  const auto hb = heartbeat();
  EXPECT_EQ(hb["automatic_freeze_dumps"], 2);
  EXPECT_EQ(hb["suppressed_freeze_events"], 2);
}

TEST_F(FreezeHeartbeat, SpinStandsOnlyAfterFortyPinnedSamples) {
  healthy(5);
  // Frames go on (one a sample), the guest stands on one spot.
  g_debug_current_func_addr = 0x80033330u;
  g_debug_last_store_pc = 0x80033334u;
  for (int i = 1; i <= 39; ++i) {
    s_frame_count += 1;
    tick();
    EXPECT_EQ(freeze_heartbeat_last_kind(), 0) << i;
  }
  EXPECT_EQ(heartbeat()["spin_pinned_ticks"], 39);
  s_frame_count += 1;
  ::testing::internal::CaptureStderr();
  tick();
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(freeze_heartbeat_last_kind(), FREEZE_WEDGE_SPIN);
  ASSERT_EQ(dumps().size(), 1u);
  // The dump names its file, once.
  EXPECT_EQ(err, "tavrun: freeze dump (spin_freeze) written to " + fs::current_path().string() + "/" +
                     dumps()[0].filename().string() + "\n");
  const nlohmann::json d = nlohmann::json::parse(slurp(dumps()[0]), nullptr, false);
  EXPECT_EQ(d["wedge_kind_name"], "spin_freeze");
  healthy(25);
  EXPECT_EQ(heartbeat()["spin_waits_ended"], 0) << "a run of 40 is longer than a wait";
}

// A guest that waits on the same spot for every vertical blank but draws a
// frame in between has moved on: each heartbeat that sees new GPU words
// ends the pinned run. Once it stops drawing, the spin stands at the 40th.
TEST_F(FreezeHeartbeat, AGuestThatDrawsBetweenSamplesIsNoSpin) {
  healthy(5);
  g_debug_current_func_addr = 0x80011408u;
  g_debug_last_store_pc = 0x80011528u;
  for (int i = 0; i < 80; ++i) {
    s_frame_count += 1;
    gpu_write_gp0(0);  // one GP0 word a frame (a NOP)
    tick();
    ASSERT_EQ(freeze_heartbeat_last_kind(), 0) << i;
  }
  EXPECT_EQ(heartbeat()["spin_pinned_ticks"], 1);
  // The sample that saw the last words begins the still run: its 40th
  // sample is the 39th after it.
  for (int i = 1; i <= 39; ++i) {
    s_frame_count += 1;
    tick();
    EXPECT_EQ(freeze_heartbeat_last_kind(), i < 39 ? 0 : FREEZE_WEDGE_SPIN) << i;
  }
  EXPECT_EQ(dumps().size(), 1u);
}

// The frame counter stands while the emulation thread is in the host's
// frame: a present of 2.5 seconds (a software rasteriser on a loaded
// machine) is the host's slowness and dumps nothing. A host frame that
// does not end counts as the guest's time again after 20 seconds, so a
// hung present still gets its hard-freeze dump.
TEST_F(FreezeHeartbeat, TheHostsFrameTimeIsNoFrozenGuest) {
  healthy(30);
  freeze_heartbeat_host_frame(1);
  for (int i = 0; i < 25; ++i) tick();
  freeze_heartbeat_host_frame(0);
  EXPECT_EQ(freeze_heartbeat_last_kind(), 0);
  healthy(30);
  EXPECT_TRUE(dumps().empty());
  // Frames that each take 400 ms to present: five frames in two seconds.
  for (int i = 0; i < 40; ++i) {
    if (i % 4 == 0) {
      freeze_heartbeat_host_frame(0);
      ++s_frame_count;
      g_debug_current_func_addr += 4;
      freeze_heartbeat_host_frame(1);
    }
    tick();
    ASSERT_EQ(freeze_heartbeat_last_kind(), 0) << i;
  }
  // Now a present that hangs, from a fresh start of the host's frame.
  freeze_heartbeat_host_frame(0);
  healthy(30);
  freeze_heartbeat_host_frame(1);
  int hard_at = -1;
  for (int i = 1; i <= 240 && hard_at < 0; ++i) {
    tick();
    if (freeze_heartbeat_last_kind() == FREEZE_WEDGE_HARD) hard_at = i;
    else ASSERT_EQ(freeze_heartbeat_last_kind(), 0) << i;
  }
  freeze_heartbeat_host_frame(0);
  // 20 s of the host's, then a window (1.9 s) of which the host's frame
  // holds at most a quarter: the 215th sample of the hang.
  EXPECT_EQ(hard_at, 215);
  ASSERT_EQ(dumps().size(), 1u);
  EXPECT_EQ(nlohmann::json::parse(slurp(dumps()[0]), nullptr, false)["wedge_kind_name"], "hard_freeze");
}

// A spin with the vertical blank still taken: at each blank the kernel runs
// its rewritable acknowledge slot (RAM 0x281C-0x282B, four words) through
// the interpreter. A ROM of our own is loaded with the slot's code at the
// kernel copy's offset and the RAM copy made by hand, as the BIOS makes
// it; the interpreter's row for runs entered at 0x281C is counted by hand,
// four instructions a blank. While every word of the slot is the ROM's or
// a NOP those instructions are no progress, and the spin is classed at the
// 40th pinned heartbeat; a word the game wrote, or runs longer than the
// slot's own path, count as progress and nothing is classed.
struct SlotCase {
  const char* name;
  int word;         // slot word rewritten in RAM (-1 none)
  uint32_t value;   // what is written there
  uint32_t insns_per_blank;
  bool classed;
};

TEST_F(FreezeHeartbeat, KernelSlotRunsAreNoProgressOnlyWhileTheSlotIsTheBiosOwn) {
  constexpr uint32_t kKernelLo = 0x500, kKernelHi = 0x4BA0, kRomOff = 0x1E4D4, kSlot = 0x281C;
  const uint32_t code[4] = {0x3C081F80u /* lui t0,0x1F80 */, 0x2409FFFEu /* addiu t1,zero,-2 */,
                            0xAD091070u /* sw t1,0x1070(t0) */, 0x00000000u};
  std::vector<uint8_t> rom(512 * 1024, 0);
  std::memcpy(rom.data() + kRomOff + (kSlot - kKernelLo), code, sizeof code);
  {
    std::ofstream f(dir_ / "rom.bin", std::ios::binary);
    f.write(reinterpret_cast<const char*>(rom.data()), static_cast<std::streamsize>(rom.size()));
  }
  static const PsxBiosImage image = {kKernelLo, kKernelHi, kRomOff, 0, 0, 512 * 1024, 0, 0, "", "slot-test", 0};
  static const PsxKernelPatchRange ranges[] = {{kSlot, kSlot + 16}};
  static const PsxBiosBackend backend = {&image, nullptr, nullptr, nullptr, 0, ranges, 1};
  const PsxBiosBackend* const before = psx_bios_active;

  const SlotCase cases[] = {
      {"as the ROM has it", -1, 0, 4, true},
      {"acknowledge turned off (a NOP)", 2, 0x00000000u, 4, true},
      {"rewritten by the game", 0, 0x2408002Au /* addiu t0,zero,42 */, 4, false},
      {"runs go on past the slot", -1, 0, 7, false},
  };
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(memory_init((dir_ / "rom.bin").c_str()), 1);
    ASSERT_EQ(psx_bios_activate(&backend), 1);
    uint8_t* ram = memory_get_ram_ptr();
    std::memcpy(ram + kSlot, code, sizeof code);
    if (c.word >= 0) std::memcpy(ram + kSlot + 4 * c.word, &c.value, 4);
    PsxDirtyPcEntry* row = dirty_ram_pc_table_slot(kSlot);
    ASSERT_NE(row, nullptr);
    freeze_heartbeat_reset();
    healthy(5);
    g_debug_current_func_addr = 0x80033330u;
    g_debug_last_store_pc = 0x80033334u;
    int first_spin = -1;
    uint64_t left_out_first = 0, left_out_last = 0;
    for (int i = 1; i <= 60; ++i) {
      for (int blank = 0; blank < 6; ++blank) {  // six blanks a heartbeat
        s_frame_count += 1;
        row->dispatches += 1;
        row->entries += 1;
        row->insns += c.insns_per_blank;
        g_dirty_ram_insns_run += c.insns_per_blank;
      }
      tick();
      const uint64_t left_out = heartbeat().value("spin_kernel_slot_insns", 0ull);
      if (i == 1) left_out_first = left_out;
      left_out_last = left_out;
      if (first_spin < 0 && freeze_heartbeat_last_kind() == FREEZE_WEDGE_SPIN) first_spin = i;
    }
    const uint64_t expect = c.word == 0 ? 0 : 59 * 6 * 4;  // never more than the slot's four a run
    EXPECT_EQ(left_out_last - left_out_first, expect);
    EXPECT_EQ(first_spin, c.classed ? 40 : -1);
    psx_bios_active = before;
  }
}

TEST_F(FreezeHeartbeat, APauseForgetsTheRunSoFar) {
  healthy(30);
  freeze_heartbeat_set_paused(1);
  for (int i = 0; i < 30; ++i) tick();  // frames stand: a pause, not a freeze
  EXPECT_EQ(freeze_heartbeat_last_kind(), 0);
  EXPECT_EQ(heartbeat()["ring"].size(), 0u);
  EXPECT_TRUE(dumps().empty());
  freeze_heartbeat_set_paused(0);
  healthy(3);
  const auto ring = heartbeat()["ring"];
  ASSERT_EQ(ring.size(), 3u);
  EXPECT_LT(ring[0]["frame"].get<uint64_t>(), ring[2]["frame"].get<uint64_t>());
  // Classification comes back only once 20 samples follow the pause.
  for (int i = 0; i < 16; ++i) tick();
  EXPECT_EQ(freeze_heartbeat_last_kind(), 0) << "19 samples since the pause";
  tick();
  EXPECT_EQ(freeze_heartbeat_last_kind(), FREEZE_WEDGE_SLOW) << "six frames in the window of 20";
}

TEST_F(FreezeHeartbeat, FrameRequestIsParsedStrictly) {
  for (const char* bad : {"0", "abc", "12x", "-5", "99999999999999999999"}) {
    freeze_heartbeat_reset();
    setenv("PSX_DUMP_AT_FRAME", bad, 1);
    ::testing::internal::CaptureStderr();
    healthy(2);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "[freeze] PSX_DUMP_AT_FRAME is not a frame count of 1 or more; no dump is requested\n") << bad;
    EXPECT_EQ(heartbeat()["requested_dump_frame"], 0) << bad;
  }
  freeze_heartbeat_reset();
  s_frame_count = 100;
  setenv("PSX_DUMP_AT_FRAME", "120", 1);
  healthy(6);  // frames 103 .. 118
  EXPECT_TRUE(dumps().empty());
  healthy(1);  // 121
  auto files = dumps();
  ASSERT_EQ(files.size(), 1u);
  const nlohmann::json d = nlohmann::json::parse(slurp(files[0]), nullptr, false);
  EXPECT_EQ(d["wedge_kind_name"], "requested");
  healthy(10);
  EXPECT_EQ(dumps().size(), 1u) << "once";
  EXPECT_EQ(heartbeat()["requested_dumps"], 1);
  EXPECT_EQ(heartbeat()["requested_dump_frame"], 120);
  unsetenv("PSX_DUMP_AT_FRAME");
}

TEST_F(FreezeHeartbeat, ARequestedDumpIsTriedOnThreeHeartbeatsAtMost) {
  // A folder in the way of every dump name makes each attempt fail.
  s_frame_count = 10;
  setenv("PSX_DUMP_AT_FRAME", "5", 1);
  for (int i = 0; i < 6; ++i)
    fs::create_directories("psx_freeze_dump_psx-runtime_" + std::to_string(g_now + 1 + i) + "_" + std::to_string(i) +
                           ".json");
  for (int i = 0; i < 6; ++i) tick();
  for (auto& f : dumps()) EXPECT_TRUE(fs::is_directory(f)) << f;
  EXPECT_EQ(heartbeat()["requested_dumps"], 0);
  // Three attempts took sequence numbers 0, 1 and 2: the next dump is 3.
  healthy(25);
  for (int i = 0; i < 16; ++i) tick();  // slow frames: one automatic dump
  bool found = false;
  for (auto& f : dumps())
    if (fs::is_regular_file(f)) {
      found = true;
      EXPECT_NE(f.filename().string().find("_3.json"), std::string::npos) << f;
    }
  EXPECT_TRUE(found);
  unsetenv("PSX_DUMP_AT_FRAME");
}

TEST_F(FreezeHeartbeat, BackendNameIsCutTo31Characters) {
  const std::string name(40, 'b');
  ASSERT_NE(freeze_heartbeat_start(name.c_str()), 0);
  freeze_heartbeat_stop();
  tick();
  EXPECT_EQ(heartbeat()["backend"], std::string(31, 'b'));
}

}  // namespace

// The dump's frame history lists the frames recorded since the ring was
// set up and nothing else: frames counted while no CPU record was held
// left their slots empty, and an empty slot is no frame 0.
TEST_F(FreezeHeartbeat, DumpedFrameHistoryListsOnlyRecordedFrames) {
  debug_rings_init();
  CPUState* const held = debug_cpu_ptr;
  debug_cpu_ptr = nullptr;
  s_frame_count = 0;
  for (int i = 0; i < 3; ++i) debug_server_record_frame();  // frames 0, 1, 2: no record to copy
  ASSERT_EQ(s_frame_count, 3u);
  setenv("PSX_DUMP_AT_FRAME", "3", 1);
  tick();
  unsetenv("PSX_DUMP_AT_FRAME");
  ASSERT_EQ(dumps().size(), 1u);
  const auto first = nlohmann::json::parse(slurp(dumps()[0]), nullptr, false);
  ASSERT_TRUE(first["frame_history"].is_array());
  EXPECT_TRUE(first["frame_history"].empty()) << first["frame_history"].dump();

  CPUState cpu = {};
  cpu.cop0[PSX_COP0_SR] = 0x401u;
  debug_cpu_ptr = &cpu;
  for (int i = 0; i < 2; ++i) debug_server_record_frame();  // frames 3 and 4
  debug_cpu_ptr = held;
  freeze_heartbeat_reset();
  setenv("PSX_DUMP_AT_FRAME", "5", 1);
  tick();
  unsetenv("PSX_DUMP_AT_FRAME");
  const auto files = dumps();  // named by the clock, which moved on: the second is last
  ASSERT_EQ(files.size(), 2u);
  const auto d = nlohmann::json::parse(slurp(files[1]), nullptr, false);
  EXPECT_EQ(d.value("frame_count", 0), 5);
  const auto& rows = d["frame_history"];
  ASSERT_EQ(rows.size(), 2u) << rows.dump();
  EXPECT_EQ(rows[0]["frame"], 3);
  EXPECT_EQ(rows[1]["frame"], 4);
  EXPECT_EQ(rows[1]["sr"], "0x00000401");
  debug_rings_init();
}
