// The freeze watchdog on the real headless program: the heartbeat file
// follows the running demo, stands in a host pause, and a wedge made on
// purpose (every interrupt masked while the demo waits for its vblank
// event, so it spins on one spot while frames go on) is classed as a spin
// with one dump holding every section; unmasking ends it. The interrupt
// and thread commands are checked against the machine's own registers.
#include <algorithm>
#include <set>
#include <string>

#include "tavrun_client.h"

namespace {

using FreezeWatchRun = TavrunRunTest;

// A reply sent in several lines (header, rows, closing), read whole.
nlohmann::json lines(Tavrun& t, const std::string& request) {
  return nlohmann::json::parse(t.ask(request), nullptr, false);
}

uint32_t hex(const nlohmann::json& v) { return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16)); }

nlohmann::ordered_json read_json(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return nlohmann::ordered_json::parse(text, nullptr, false);
}

// The heartbeat as last written; discarded when there is none yet.
nlohmann::ordered_json heartbeat(Tavrun& t) { return read_json(t.dir() / "psx_freeze_heartbeat.json"); }

// The dumps written whole (one being written has a temporary name).
std::vector<fs::path> dumps(const fs::path& dir) {
  std::vector<fs::path> out;
  for (auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0 && e.path().extension() == ".json")
      out.push_back(e.path());
  return out;
}

// Polls (every 100 ms, at most 30 s) until pred holds for the heartbeat.
template <typename Pred>
bool heartbeat_until(Tavrun& t, Pred pred) {
  for (int i = 0; i < 300 && t.running(); ++i) {
    const auto hb = heartbeat(t);
    if (!hb.is_discarded() && pred(hb)) return true;
    plat_sleep_ns(100000000);
  }
  return false;
}

TEST_F(FreezeWatchRun, SpinWedgeIsClassedDumpedAndEndsWhenUnmasked) {
  // The wedge is watched for seconds of host time while the headless frames
  // go on at whatever speed the host gives them; no frame limit may end the
  // run first (the test quits it).
  Tavrun t(root_ / "spin", {{"PSX_EXIT_AFTER_FRAMES", "1000000000"}});
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  ASSERT_TRUE(t.reach(440));  // the end card: the demo waits for vblanks
  // The heartbeat follows the game.
  const uint64_t f0 = t.frame();
  ASSERT_TRUE(heartbeat_until(t, [&](const auto& hb) { return hb.value("frame_count", 0ull) > f0 + 5; }));
  const auto hb0 = heartbeat(t);
  EXPECT_EQ(hb0.value("backend", ""), "psx-runtime");
  // A slow start (the sanitizer build on a loaded machine) may already have
  // spent the dump of the class a spin belongs to: count both outcomes.
  const int dumps0 = hb0.value("automatic_freeze_dumps", 0);
  const int events0 = dumps0 + hb0.value("suppressed_freeze_events", 0);
  const size_t files0 = dumps(t.dir()).size();
  ASSERT_EQ(files0, static_cast<size_t>(dumps0));

  // No interrupt reaches the guest any more.
  const auto before = t.cmd("{\"cmd\":\"get_registers\"}");
  const uint32_t mask = hex(before["i_mask"]);
  ASSERT_NE(mask & 1u, 0u) << "the demo runs with the vblank unmasked";
  t.cmd("{\"cmd\":\"write_ram\",\"addr\":\"0x1F801074\",\"val\":\"0x00\"}");
  t.cmd("{\"cmd\":\"write_ram\",\"addr\":\"0x1F801075\",\"val\":\"0x00\"}");
  const auto irq = t.cmd("{\"cmd\":\"irq_state\"}");
  const auto regs = t.cmd("{\"cmd\":\"get_registers\"}");
  EXPECT_EQ(irq["i_mask"], "0x00000000");
  EXPECT_EQ(irq["i_mask"], regs["i_mask"]);
  EXPECT_EQ(hex(irq["pending"]), hex(irq["i_stat"]) & hex(irq["i_mask"]));
  EXPECT_EQ(hex(irq["cop0_sr"]) & 1u, irq.value("IEc", 9u));
  // The store is in the I_MASK trace: the old mask and the new one.
  const auto im = lines(t, "{\"cmd\":\"imask_trace\",\"count\":4}");
  ASSERT_TRUE(im["entries"].is_array());
  ASSERT_GE(im["entries"].size(), 1u);
  EXPECT_EQ(im["entries"].back()["new"], "0x000");

  // The guest stands on one spot: after 40 pinned samples the wedge is
  // classed and dumped (or counted as suppressed when its class is spent).
  ASSERT_TRUE(heartbeat_until(t, [&](const auto& hb) {
    return hb.value("spin_pinned_ticks", 0u) >= 40u &&
           hb.value("automatic_freeze_dumps", 0) + hb.value("suppressed_freeze_events", 0) > events0;
  })) << heartbeat(t).dump().substr(0, 600);
  const auto hb1 = heartbeat(t);
  EXPECT_EQ(hb1["i_mask"], "0x00000000");
  auto files = dumps(t.dir());
  ASSERT_GE(files.size(), 1u) << "no dump at all";
  std::sort(files.begin(), files.end(), [](const fs::path& x, const fs::path& y) {
    auto seq = [](const fs::path& p) {
      const std::string n = p.stem().string();
      return std::stoul(n.substr(n.rfind('_') + 1));
    };
    return seq(x) < seq(y);
  });
  // psx_freeze_dump_psx-runtime_<epoch>_<seq>.json
  const std::string name = files.back().filename().string();
  const std::string prefix = "psx_freeze_dump_psx-runtime_";
  ASSERT_EQ(name.rfind(prefix, 0), 0u) << name;
  const std::string rest = name.substr(prefix.size());
  EXPECT_GT(std::stoll(rest.substr(0, rest.find('_'))), 1600000000ll) << "wall-clock seconds";
  const auto d = read_json(files.back());
  ASSERT_FALSE(d.is_discarded());
  std::vector<std::string> keys;
  for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
  const std::vector<std::string> tail = {"heartbeat_ring", "wtrace_all",    "wtrace",        "frame_history",
                                         "sio_pc_trace",   "thread_trace",  "restore_trace", "fn_entry",
                                         "dirty_block",    "main_stack",    "main_stack_samples", "cpu",
                                         "scratchpad",     "ram_peeks"};
  ASSERT_GE(keys.size(), tail.size());
  EXPECT_EQ(std::vector<std::string>(keys.end() - tail.size(), keys.end()), tail);
  EXPECT_EQ(d["cpu"]["gpr"].size(), 32u);
  EXPECT_EQ(d["scratchpad"].get<std::string>().size(), 2048u);
  const std::string kind = d.value("wedge_kind_name", "");
  if (files.size() > files0) {
    // The wedge's own dump: taken by the watchdog, eight stack samples.
    EXPECT_TRUE(kind == "spin_freeze" || kind == "slow_frames") << kind;
    EXPECT_EQ(d["i_mask"], "0x00000000");
    ASSERT_EQ(d["main_stack_samples"].size(), 8u);
    for (const auto& s : d["main_stack_samples"]) EXPECT_GE(s.size(), 1u);
    EXPECT_GT(d["wtrace_all"].size(), 1000u) << "every store is traced while the server listens";
    EXPECT_EQ(d["current_func"], hb1["current_func"]) << "the guest stands where the heartbeat says";
  } else {
    // The class was spent before the wedge by a dump of the same class.
    EXPECT_TRUE(kind == "slow_frames" || kind == "reentry_storm" || kind == "spin_freeze") << kind;
    EXPECT_GT(hb1.value("suppressed_freeze_events", 0), hb0.value("suppressed_freeze_events", 0));
  }

  const auto fc = t.cmd("{\"cmd\":\"freeze_check\",\"window\":0}");
  EXPECT_EQ(fc["window"], 1);
  EXPECT_EQ(fc["i_mask"], "0x00000000");
  EXPECT_EQ(fc["current_func"], heartbeat(t)["current_func"]);
  EXPECT_EQ(t.cmd("{\"cmd\":\"freeze_check\",\"window\":100000}")["window"], 65536);

  // Unmasked again: the guest moves on and no second dump follows.
  t.cmd("{\"cmd\":\"write_ram\",\"addr\":\"0x1F801074\",\"val\":\"" + std::to_string(mask & 0xFFu) + "\"}");
  t.cmd("{\"cmd\":\"write_ram\",\"addr\":\"0x1F801075\",\"val\":\"" + std::to_string((mask >> 8) & 0xFFu) + "\"}");
  ASSERT_TRUE(heartbeat_until(t, [](const auto& hb) { return hb.value("spin_pinned_ticks", 99u) < 5u; }));
  const auto hb2 = heartbeat(t);
  EXPECT_EQ(hb2.value("automatic_freeze_dumps", 0), hb1.value("automatic_freeze_dumps", 0));
  EXPECT_EQ(dumps(t.dir()).size(), files.size());
  EXPECT_GT(hb2.value("frame_count", 0ull), hb1.value("frame_count", 0ull));
  t.cmd("{\"cmd\":\"quit\"}");
  EXPECT_EQ(t.finish(), 0);
}

TEST_F(FreezeWatchRun, HeartbeatStandsInAPauseAndDumpAtFrame) {
  Tavrun t(root_ / "pause", {{"PSX_DUMP_AT_FRAME", "40"}});
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  ASSERT_TRUE(t.reach(60));
  ASSERT_TRUE(heartbeat_until(t, [](const auto& hb) { return hb.value("requested_dumps", 0) == 1; }));
  nlohmann::ordered_json d;
  int requested = 0;
  for (const auto& f : dumps(t.dir())) {
    const auto j = read_json(f);
    if (j.value("wedge_kind_name", "") == "requested") {
      d = j;
      ++requested;
    }
  }
  ASSERT_EQ(requested, 1);
  EXPECT_GE(d.value("frame_count", 0ull), 40u);

  const int auto_before = heartbeat(t).value("automatic_freeze_dumps", 0);
  t.cmd("{\"cmd\":\"host_pause\",\"on\":1}");
  // The pause holds: the heartbeat's frame stands and its ring empties.
  ASSERT_TRUE(heartbeat_until(t, [](const auto& hb) { return hb["ring"].empty(); }));
  const uint64_t held = heartbeat(t).value("frame_count", 0ull);
  plat_sleep_ns(500000000);
  EXPECT_EQ(heartbeat(t).value("frame_count", 0ull), held);
  EXPECT_TRUE(heartbeat(t)["ring"].empty());
  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  ASSERT_TRUE(heartbeat_until(t, [&](const auto& hb) { return hb.value("frame_count", 0ull) > held + 10; }));
  EXPECT_EQ(heartbeat(t).value("automatic_freeze_dumps", 0), auto_before) << "a pause is no freeze";

  // The thread and interrupt rings as the BIOS and the demo fed them.
  const auto ctx = t.cmd("{\"cmd\":\"thread_ctx_ring\",\"count\":300}");
  EXPECT_LE(ctx.value("available", 0ull), 256u);
  EXPECT_EQ(ctx["entries"].size(), ctx.value("available", 0ull));
  const auto tt = t.cmd("{\"cmd\":\"thread_trace\",\"count\":-1}");
  EXPECT_EQ(tt["entries"].size(), 0u);
  EXPECT_TRUE(tt.contains("oldest_seq"));
  EXPECT_EQ(t.cmd("{\"cmd\":\"restore_trace_window\"}")["error"], "missing byte_seq");
  EXPECT_EQ(t.cmd("{\"cmd\":\"sreg_trace_stats\"}")["capacity"], 262144);
  const auto st = t.cmd("{\"cmd\":\"irq_exc_stats\"}");
  EXPECT_GT(st["src"]["vblank"]["n"].get<uint64_t>(), 30u) << "the demo takes its vblank interrupts";
  const auto ring = t.cmd("{\"cmd\":\"irqctx_ring\",\"count\":8}");
  ASSERT_EQ(ring["entries"].size(), 8u);
  EXPECT_GE(ring.value("total", 0ull), st.value("deliveries", 0ull)) << "the same count, read a moment later";
  const auto dr = t.cmd("{\"cmd\":\"disp_ring\",\"count\":500}");
  EXPECT_EQ(dr["entries"].size(), 128u);
  // The demo's vblank event is open in the BIOS's event table.
  const auto ev = lines(t, "{\"cmd\":\"evcb_snapshot\"}");
  bool found = false;
  for (const auto& e : ev["snapshot"]["entries"])
    if (e["class"] == "0xF2000003") found = true;
  EXPECT_TRUE(found) << ev.dump().substr(0, 600);
  t.cmd("{\"cmd\":\"quit\"}");
  EXPECT_EQ(t.finish(), 0);
  // Once the program has ended no dump is being written: none is left half.
  for (auto& e : fs::directory_iterator(t.dir())) {
    if (e.path().filename().string().rfind("psx_freeze_dump_", 0) == 0) {
      EXPECT_EQ(e.path().extension(), ".json") << "a temporary file left: " << e.path();
    }
  }
}

}  // namespace
