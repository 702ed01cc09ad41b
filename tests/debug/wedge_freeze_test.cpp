// Guest programs that wedge on purpose (tests/guest/wedge), booted by our
// BIOS from a disc made here and run translated on the real runtime. The
// freeze watchdog's clock is the guest's own: every sixth vertical blank
// (100 ms of guest time) the emulation thread, standing at the host frame,
// hands one heartbeat to a watchdog thread of this test and waits for it,
// so every heartbeat lands at the same guest moment in every run and the
// dump's stack samples are taken from another thread as the watchdog's
// are. The epoch clock is injected (a tenth of a second per heartbeat).
//
// For each wedge: the heartbeat's marks of guest progress stand still
// while the frames go on (with interrupts on as well: the kernel's own
// acknowledge slot, interpreted at every blank, is no progress), the 40th pinned heartbeat classes it as a spin
// and writes one dump with every section, freeze_check answers from the
// wedge, and once the runner lifts the wedge (as a debugger would) the
// marks move again and the program runs to its end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/system.h"
#include "bios_machine.h"
#include "debug/debug_protocol.h"
#include "debug/freeze_dump_policy.h"
#include "debug/freeze_heartbeat.h"
#include "debug/trace_hooks.h"
#include "gpu/gpu.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kParam = 0x80180004u;      // the wedge the program runs
constexpr uint32_t kDeadDone = 0x80180008u;   // what the dead thread would set
constexpr int kVblanksPerBeat = 6;            // 100 ms at 60 frames a second
constexpr int kBeatsAfterDump = 5;            // the wedge held a little longer
constexpr uint64_t kGiveUpVblanks = 60 * 40;  // guest seconds before lifting it anyway

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

uint32_t hex(const nlohmann::json& v) {
  return v.is_string() ? static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16)) : 0xDEADBEEFu;
}

// The test's watchdog thread: one heartbeat per request, the requester
// waiting until it is done.
class BeatThread {
 public:
  BeatThread() : thread_([this] { loop(); }) {}
  ~BeatThread() {
    {
      std::lock_guard<std::mutex> l(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void beat() {
    std::unique_lock<std::mutex> l(m_);
    want_ = true;
    cv_.notify_all();
    cv_.wait(l, [&] { return !want_; });
  }

 private:
  void loop() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [&] { return want_ || quit_; });
      if (!want_) return;
      l.unlock();
      freeze_heartbeat_tick();
      l.lock();
      want_ = false;
      cv_.notify_all();
    }
  }
  std::mutex m_;
  std::condition_variable cv_;
  bool want_ = false, quit_ = false;
  std::thread thread_;
};

// What one run saw, filled at the host frame (the emulation thread).
struct WedgeRun {
  uint32_t wedge = 0;
  bool started = false;
  uint64_t vblanks = 0;
  BeatThread* beats_thread = nullptr;
  std::vector<nlohmann::json> beats;  // the heartbeat file after each heartbeat
  std::vector<int> kinds;             // the classification of each heartbeat
  int dump_beat = -1;                 // the heartbeat that wrote the dump
  int lifted_beat = -1;               // the last heartbeat before the wedge was lifted
  nlohmann::json check;               // freeze_check at the wedge
  nlohmann::json check_window0;
  uint32_t tcb_base = 0;              // the BIOS's TCB array at the wedge
};
WedgeRun g_run;
long long g_tenths = 17000000000ll;
long long epoch_now() { return g_tenths / 10; }

nlohmann::json command(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r ? r : "", r ? n : 0), nullptr, false);
}

// What lifts each wedge: the vblank line unmasked, root counter 0's
// interrupt turned on (its line then rises at the target), the dead
// thread's flag set.
void lift(uint32_t wedge) {
  if (wedge == 1) psx_write_word(0x1F801074u, g_psx_i_mask | 1u);
  if (wedge == 2 || wedge == 4) psx_write_half(0x1F801104u, 0x0018u);
  if (wedge == 3) psx_write_word(kDeadDone, 1u);
}

void on_host_vblank() {
  WedgeRun& r = g_run;
  system_frame_done();  // the host frame's frame count, as the player's
  if (++r.vblanks % kVblanksPerBeat) return;
  ++g_tenths;
  r.beats_thread->beat();
  r.beats.push_back(nlohmann::json::parse(slurp("psx_freeze_heartbeat.json"), nullptr, false));
  r.kinds.push_back(freeze_heartbeat_last_kind());
  const int i = static_cast<int>(r.beats.size()) - 1;
  if (r.dump_beat < 0 && r.beats.back().value("automatic_freeze_dumps", 0) > 0) {
    r.dump_beat = i;
    r.check = command("{\"cmd\":\"freeze_check\",\"id\":7}");
    r.check_window0 = command("{\"cmd\":\"freeze_check\",\"window\":0}");
    r.tcb_base = psx_read_word(0x110u);
  }
  const bool due = r.dump_beat >= 0 && i == r.dump_beat + kBeatsAfterDump;
  if (r.lifted_beat < 0 && (due || r.vblanks >= kGiveUpVblanks)) {
    r.lifted_beat = i;
    lift(r.wedge);
  }
}

// At the game's first dispatch: the wedge to run, the host frame.
bool on_dispatch(CPUState& cpu, const std::vector<std::string>&) {
  WedgeRun& r = g_run;
  if (!r.started && fntrace_is_game_started()) {
    r.started = true;
    psx_write_word(kParam, r.wedge);
    debug_server_set_cpu(&cpu);  // the server's hold on the record, as start-up gives it
    freeze_heartbeat_reset();
    gpu_set_vblank_callback(on_host_vblank);
  }
  return false;
}

// The program booted by our BIOS until it says it is done (a guest minute
// at most), with a look at every dispatch.
biosrig::Result run_wedges(CPUState& cpu, discfix::TempDir& dir,
                           bool (*look)(CPUState&, const std::vector<std::string>&)) {
  biosrig::Options o;
  o.stop_tty = "wedge: done";
  o.max_cycles = 33868800ull * 60;
  o.on_dispatch = look;
  return biosrig::run_program(cpu, dir, GUEST_EXE, {}, o);
}

std::vector<fs::path> dumps(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) out.push_back(e.path());
  return out;
}

class WedgeFreeze : public testing::TestWithParam<uint32_t> {
 protected:
  void SetUp() override {
    old_ = fs::current_path();
    work_ = fs::path(dir_.path()) / "work";
    fs::create_directories(work_);
    fs::current_path(work_);
    unsetenv("PSX_DUMP_AT_FRAME");
    freeze_heartbeat_reset();
    freeze_heartbeat_set_clock(epoch_now);
    ASSERT_EQ(freeze_heartbeat_set_main_thread(), 1);
    debug_rings_init();
  }
  void TearDown() override {
    gpu_set_vblank_callback(nullptr);
    debug_server_set_cpu(nullptr);
    freeze_heartbeat_set_clock(nullptr);
    fs::current_path(old_);
  }
  discfix::TempDir dir_;
  fs::path old_, work_;
};

TEST_P(WedgeFreeze, ClassedDumpedCheckedAndLifted) {
  const uint32_t wedge = GetParam();

  BeatThread beats;
  g_run = WedgeRun{};
  g_run.wedge = wedge;
  g_run.beats_thread = &beats;
  CPUState cpu;
  const biosrig::Result res = run_wedges(cpu, dir_, on_dispatch);
  gpu_set_vblank_callback(nullptr);
  const WedgeRun& r = g_run;
  std::string seen;
  for (const auto& b : r.beats)
    seen += b["current_func"].dump() + " " + b["last_store_pc"].dump() + " " + b["dirty_ram_insns"].dump() + " " +
            b["spin_pinned_ticks"].dump() + " " + b["frame_count"].dump() + " " + b["automatic_freeze_dumps"].dump() + "\n";
  ASSERT_TRUE(res.tty_hit) << res.tty << seen.substr(0, 6000) << " lifted " << r.lifted_beat << " dump " << r.dump_beat;
  EXPECT_EQ(biosrig::check_mode(res), "");
  const std::vector<uint32_t> out = biosrig::results(4);
  EXPECT_EQ(out[0], wedge) << "the program ran the wedge it was given";
  EXPECT_GE(out[3], 60u);
  EXPECT_GE(out[1], out[3] + 30) << "it went on after the wedge";
  ASSERT_GE(r.dump_beat, 0) << "never classed; heartbeats:\n" << seen;
  ASSERT_LT(r.lifted_beat + 1, static_cast<int>(r.beats.size())) << "no heartbeat after the lift";

  // The heartbeat that wrote the dump: the 40th on one spot.
  const nlohmann::json& at = r.beats[r.dump_beat];
  EXPECT_EQ(r.kinds[r.dump_beat], FREEZE_WEDGE_SPIN);
  EXPECT_EQ(at.value("spin_pinned_ticks", 0u), 40u);
  for (int i = 0; i < r.dump_beat; ++i) EXPECT_EQ(r.kinds[i], FREEZE_WEDGE_NONE) << "heartbeat " << i;
  const int first_pinned = r.dump_beat - 39;
  ASSERT_GE(first_pinned, 1);
  // While stuck (first pinned heartbeat to the lift): the guest's marks
  // stand, the pinned run grows by one a heartbeat, the frames go on six
  // a heartbeat, and no second dump follows.
  const nlohmann::json& pin = r.beats[first_pinned];
  for (int i = first_pinned; i <= r.lifted_beat; ++i) {
    const nlohmann::json& b = r.beats[i];
    EXPECT_EQ(b["current_func"], pin["current_func"]) << i;
    EXPECT_EQ(b["last_store_pc"], pin["last_store_pc"]) << i;
    // Progress: interpreted instructions other than the kernel's own slots.
    EXPECT_EQ(b.value("dirty_ram_insns", 0ull) - b.value("spin_kernel_slot_insns", 0ull),
              pin.value("dirty_ram_insns", 0ull) - pin.value("spin_kernel_slot_insns", 0ull))
        << i;
    if (wedge != 4) {
      EXPECT_EQ(b["dirty_ram_insns"], pin["dirty_ram_insns"]) << i;
    }
    EXPECT_EQ(b.value("spin_pinned_ticks", 0), i - first_pinned + 1) << i;
    EXPECT_EQ(b.value("frame_count", 0ull), r.beats[i - 1].value("frame_count", 0ull) + kVblanksPerBeat) << i;
    EXPECT_EQ(b.value("automatic_freeze_dumps", -1), i >= r.dump_beat ? 1 : 0) << i;
    EXPECT_EQ(b.value("suppressed_freeze_events", -1), 0) << i;
  }
  // Lifted: the marks move on, the pinned run starts again, frames go on.
  const nlohmann::json& after = r.beats[r.lifted_beat + 1];
  EXPECT_EQ(after.value("spin_pinned_ticks", 0), 1);
  EXPECT_EQ(after.value("spin_waits_ended", -1), 0) << "a run of 45 is no wait of 20 to 39";
  EXPECT_EQ(after.value("frame_count", 0ull), r.beats[r.lifted_beat].value("frame_count", 0ull) + kVblanksPerBeat);
  EXPECT_EQ(r.beats.back().value("automatic_freeze_dumps", -1), 1);
  for (size_t i = r.lifted_beat + 1; i < r.kinds.size(); ++i) EXPECT_EQ(r.kinds[i], FREEZE_WEDGE_NONE) << i;

  // One dump, named for the injected clock, with every section in order.
  const auto files = dumps(work_);
  ASSERT_EQ(files.size(), 1u);
  const long long epoch = at.value("wall_clock_epoch", 0ll);
  EXPECT_EQ(files[0].filename().string(), "psx_freeze_dump_psx-runtime_" + std::to_string(epoch) + "_0.json");
  const auto d = nlohmann::ordered_json::parse(slurp(files[0]), nullptr, false);
  ASSERT_FALSE(d.is_discarded());
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> tail = {"caps",          "heartbeat_ring", "wtrace_all",   "wtrace",
                                         "frame_history", "sio_pc_trace",   "thread_trace", "restore_trace",
                                         "fn_entry",      "dirty_block",    "main_stack",   "main_stack_samples",
                                         "cpu",           "scratchpad",     "ram_peeks"};
  ASSERT_GE(keys.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(keys.end() - tail.size(), keys.end()), tail);
  EXPECT_EQ(d["wedge_kind"], FREEZE_WEDGE_SPIN);
  EXPECT_EQ(d["wedge_kind_name"], "spin_freeze");
  EXPECT_EQ(d["frame_count"], at["frame_count"]);
  EXPECT_EQ(d["current_func"], pin["current_func"]);
  EXPECT_EQ(d["heartbeat_ring"].size(), static_cast<size_t>(std::min(r.dump_beat + 1, 64)));
  EXPECT_EQ(d["heartbeat_ring"].back()["cur_fn"], pin["current_func"]);
  // Taken by the watchdog's thread: eight samples of the emulation thread,
  // which stood at the host frame meanwhile.
  ASSERT_EQ(d["main_stack_samples"].size(), 8u);
  size_t sampled = 0;
  for (const auto& s : d["main_stack_samples"]) sampled += s.empty() ? 0 : 1;
  EXPECT_GE(sampled, 1u);
  EXPECT_TRUE(d["main_stack"].empty());
  // The frame history holds the frames up to the dump, one row each.
  const auto& fh = d["frame_history"];
  ASSERT_GE(fh.size(), 100u);
  EXPECT_EQ(fh.back().value("frame", 0ull) + 1, d.value("frame_count", 0ull));
  for (size_t i = 1; i < fh.size(); ++i) ASSERT_EQ(fh[i].value("frame", 0ull), fh[i - 1].value("frame", 0ull) + 1);
  EXPECT_EQ(d["cpu"]["gpr"].size(), 32u);
  EXPECT_EQ(d["scratchpad"].get<std::string>().size(), 2048u);

  // freeze_check, asked at the host frame while the guest stood.
  const nlohmann::json& c = r.check;
  ASSERT_FALSE(c.is_discarded());
  EXPECT_EQ(c["id"], 7);
  EXPECT_EQ(c["window"], 256);
  EXPECT_EQ(c["current_func"], pin["current_func"]);
  EXPECT_EQ(c["last_store_pc"], pin["last_store_pc"]);
  EXPECT_EQ(c["dirty_ram_insns"], at["dirty_ram_insns"]);
  EXPECT_EQ(c["frame_count"], at["frame_count"]);
  EXPECT_EQ(r.check_window0["window"], 1);

  // With interrupts on, every blank still runs the kernel's acknowledge
  // slot through the interpreter: the raw count rises while the game
  // stands, by the slot's four instructions a blank, and the blanks go on
  // being delivered.
  if (wedge == 4) {
    const nlohmann::json& last = r.beats[r.lifted_beat];
    const uint64_t beats = static_cast<uint64_t>(r.lifted_beat - first_pinned);
    ASSERT_GT(beats, 0u);
    EXPECT_EQ(last.value("dirty_ram_insns", 0ull) - pin.value("dirty_ram_insns", 0ull), beats * kVblanksPerBeat * 4);
    EXPECT_EQ(last.value("spin_kernel_slot_insns", 0ull) - pin.value("spin_kernel_slot_insns", 0ull),
              beats * kVblanksPerBeat * 4);
    EXPECT_EQ(last.value("vblank_deliver_count", 0ull) - pin.value("vblank_deliver_count", 0ull),
              beats * kVblanksPerBeat);
  } else {
    EXPECT_EQ(r.beats[r.lifted_beat]["spin_kernel_slot_insns"], pin["spin_kernel_slot_insns"]);
  }

  // What holds each wedge, as the machine's own state shows it.
  if (wedge == 1) {
    EXPECT_EQ(c["i_mask"], "0x00000000");
    EXPECT_EQ(d["i_mask"], "0x00000000");
    EXPECT_NE(hex(c["i_stat"]) & 1u, 0u) << "the blank is raised, but masked";
  }
  if (wedge == 2) {
    EXPECT_EQ(hex(c["i_stat"]) & 0x10u, 0u) << "root counter 0's line never rises";
    EXPECT_EQ(hex(d["i_stat"]) & 0x10u, 0u);
    EXPECT_NE(hex(c["i_mask"]) & 1u, 0u) << "the controller passes the blank";
    EXPECT_EQ(d["cpu"]["iec"], 0) << "but the CPU holds interrupts off";
  }
  if (wedge == 4) {
    EXPECT_EQ(hex(c["i_stat"]) & 0x10u, 0u) << "root counter 0's line never rises";
    EXPECT_NE(hex(c["i_mask"]) & 1u, 0u);
    EXPECT_EQ(hex(c["i_mask"]) & 0x10u, 0u);
    EXPECT_EQ(d["cpu"]["iec"], 1) << "interrupts are on";
  }
  if (wedge == 3) {
    // The switch was refused: the target's block is not in use. Handle
    // 0xFF00000n names block n of the TCB array.
    bool refused = false;
    for (const auto& row : d["thread_trace"]) {
      if (row["name"] != "target_missing") continue;
      refused = true;
      EXPECT_NE(hex(row["target_state"]), 0x4000u);
      EXPECT_EQ((hex(row["target_tcb"]) - r.tcb_base) % 0xC0u, 0u);
      EXPECT_NE(hex(row["target_tcb"]), hex(row["current_tcb"]));
    }
    EXPECT_TRUE(refused) << d["thread_trace"].dump().substr(0, 800);
    EXPECT_EQ(d["cpu"]["iec"], 0);
    EXPECT_EQ(psx_read_word(kDeadDone), 1u);
  }
}

// The EvCB walk on the same program with no wedge (its word 0): with the
// function trace on from the game's first dispatch, the program's
// OpenEvent and EnableEvent calls are each bracketed by two snapshots of
// the BIOS's event table, and the block the call returned changed between
// them as the call's arguments say.
bool arm_function_trace(CPUState& cpu, const std::vector<std::string>&) {
  if (!g_run.started && fntrace_is_game_started()) {
    g_run.started = true;
    psx_write_word(kParam, 0);
    debug_server_set_cpu(&cpu);
    command("{\"cmd\":\"fn_filter\"}");
  }
  return false;
}

TEST(EvcbWalk, EventCallsAreBracketedBySnapshotsOfTheTable) {
  discfix::TempDir dir;
  debug_rings_init();
  g_run = WedgeRun{};
  CPUState cpu;
  const biosrig::Result res = run_wedges(cpu, dir, arm_function_trace);
  ASSERT_TRUE(res.tty_hit) << res.tty;
  const nlohmann::json stats = command("{\"cmd\":\"evcb_walk_stats\"}");
  const nlohmann::json walk = command("{\"cmd\":\"evcb_walk_dump\",\"count\":4096}");
  command("{\"cmd\":\"fn_disable\"}");
  debug_server_set_cpu(nullptr);
  ASSERT_EQ(walk["ok"], true);
  EXPECT_EQ(walk["shown"], std::min<uint64_t>(walk["total"].get<uint64_t>(), 4096));
  EXPECT_EQ(stats["ring_cap"], 4096);
  EXPECT_EQ(stats["entry_count"].get<uint64_t>(),
            stats["exit_count"].get<uint64_t>() + stats["unwound_count"].get<uint64_t>() +
                stats["pending_active"].get<uint64_t>());
  // Pairs by the function entry they belong to.
  std::map<uint64_t, nlohmann::json> entry_of, exit_of;
  for (const auto& snap : walk["snapshots"]) {
    const uint64_t call = snap["fn_entry_seq"];
    (snap["tag"] == "exit" ? exit_of : entry_of)[call] = snap;
  }
  auto block = [](const nlohmann::json& snap, uint32_t i) -> nlohmann::json {
    for (const auto& e : snap["entries"])
      if (e["i"] == i) return e;
    return nlohmann::json();
  };
  bool opened = false, enabled = false;
  uint32_t handle = 0;
  for (const auto& [call, in] : entry_of) {
    const auto out = exit_of.find(call);
    if (out == exit_of.end()) continue;
    // OpenEvent(EV_CLASS_VBLANK, EV_SPEC_INT, EV_MODE_CALL, on_vblank).
    if (!opened && hex(in["a0"]) == 0xF2000003u && hex(in["a1"]) == 0x2u) {
      handle = hex(out->second["v0"]);
      ASSERT_EQ(handle & 0xFFFF0000u, 0xF1000000u);
      const uint32_t i = handle & 0xFFFFu;
      EXPECT_EQ(hex(block(in, i)["status"]), 0x0000u) << "a free block before";
      const nlohmann::json after = block(out->second, i);
      EXPECT_EQ(hex(after["class"]), 0xF2000003u);
      EXPECT_EQ(hex(after["event_spec"]), 0x2u);
      EXPECT_EQ(hex(after["mode"]), 0x1000u);
      EXPECT_EQ(hex(after["status"]), 0x1000u) << "opened, disabled";
      EXPECT_NE(hex(after["fhandler"]), 0u);
      opened = true;
    } else if (opened && !enabled && hex(in["a0"]) == handle) {  // EnableEvent(handle)
      const uint32_t i = handle & 0xFFFFu;
      EXPECT_EQ(hex(block(in, i)["status"]), 0x1000u);
      EXPECT_EQ(hex(block(out->second, i)["status"]), 0x2000u);
      enabled = true;
    }
  }
  EXPECT_TRUE(opened) << walk.dump().substr(0, 1500);
  EXPECT_TRUE(enabled);
}

std::string wedge_name(const testing::TestParamInfo<uint32_t>& info) {
  static const char* const kNames[] = {"", "MaskedVblankWait", "CounterBitSpin", "SwitchToDeadThread",
                                       "CounterBitSpinInterruptsOn"};
  return kNames[info.param];
}

INSTANTIATE_TEST_SUITE_P(Wedges, WedgeFreeze, testing::Values(1u, 2u, 3u, 4u), wedge_name);

}  // namespace
