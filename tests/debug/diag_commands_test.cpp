// The interrupt, event, thread and probe commands driven through the
// command table without a socket, on a machine with guest memory: replies
// checked against state the test put there by hand.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "core/scheduler.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/trace_hooks.h"
#include "gpu/gpu.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {

nlohmann::json run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r, n), nullptr, false);
}

void put32(uint8_t* ram, uint32_t at, uint32_t v) { std::memcpy(ram + at, &v, 4); }

class DiagCommands : public testing::Test {
 protected:
  void SetUp() override {
    memory_init("");
    std::memset(&cpu_, 0, sizeof cpu_);
    cpu_.read_word = psx_read_word;
    cpu_.write_word = psx_write_word;
    debug_cpu_ptr = &cpu_;
  }
  void TearDown() override { debug_cpu_ptr = nullptr; }
  CPUState cpu_;
};

TEST_F(DiagCommands, IrqStateSplitsTheStatusRegister) {
  g_psx_i_stat = 0x5;
  g_psx_i_mask = 0x1;
  cpu_.cop0[PSX_COP0_SR] = (1u << 22) | (1u << 10) | 1u;
  const auto r = run("{\"cmd\":\"irq_state\",\"id\":3}");
  EXPECT_EQ(r["id"], 3);
  EXPECT_EQ(r["pending"], "0x00000001");
  EXPECT_EQ(r["i_stat"], "0x00000005");
  EXPECT_EQ(r["IEc"], 1);
  EXPECT_EQ(r["IM2"], 1);
  EXPECT_EQ(r["BEV"], 1);
  cpu_.cop0[PSX_COP0_SR] = 1u << 10;
  const auto q = run("{\"cmd\":\"irq_state\"}");
  EXPECT_EQ(q["IEc"], 0);
  EXPECT_EQ(q["BEV"], 0);
  debug_cpu_ptr = nullptr;
  EXPECT_EQ(run("{\"cmd\":\"irq_state\"}")["cop0_sr"], "0x00000000");
  g_psx_i_stat = g_psx_i_mask = 0;
}

TEST_F(DiagCommands, EvcbSnapshotReadsTheTableTheBiosPointsAt) {
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t table = 0x8000E000u;
  put32(ram, 0x120, table);
  for (uint32_t i = 0; i < 40; ++i) {
    put32(ram, 0xE000 + 28 * i, 0xF0000000u + i);  // class
    put32(ram, 0xE000 + 28 * i + 4, 0x2000);       // status
    put32(ram, 0xE000 + 28 * i + 8, 0x100 + i);    // event_spec
    put32(ram, 0xE000 + 28 * i + 16, 0x80011110u); // handler
  }
  const struct {
    uint32_t bytes;
    size_t entries;
  } cases[] = {{20, 0}, {28, 1}, {923, 32}, {924, 32}, {2000, 32}, {56, 2}, {895, 31}};
  for (const auto& c : cases) {
    put32(ram, 0x124, c.bytes);
    const auto r = run("{\"cmd\":\"evcb_snapshot\"}");
    ASSERT_TRUE(r["ok"].get<bool>());
    const auto& s = r["snapshot"];
    EXPECT_EQ(s["entry_count"], c.entries) << c.bytes;
    EXPECT_EQ(s["entries"].size(), c.entries) << c.bytes;
    EXPECT_EQ(s["evcb_base"], "0x8000E000");
    if (c.entries) {
      EXPECT_EQ(s["entries"].back()["class"], "0x" + [&] {
        char b[16];
        std::snprintf(b, sizeof b, "%08X", 0xF0000000u + static_cast<uint32_t>(c.entries - 1));
        return std::string(b);
      }());
      EXPECT_EQ(s["entries"][0]["fhandler"], "0x80011110");
    }
  }
  // A table at the end of RAM: only the entries that fit are read.
  put32(ram, 0x120, 0x801FFFE0u);
  put32(ram, 0x124, 2000);
  const auto e = run("{\"cmd\":\"evcb_snapshot\"}");
  EXPECT_EQ(e["snapshot"]["entry_count"], 32);
  EXPECT_EQ(e["snapshot"]["entries"][1]["class"], "0x00000000") << "past the end of RAM";
  debug_cpu_ptr = nullptr;
  EXPECT_EQ(run("{\"cmd\":\"evcb_snapshot\"}")["error"], "no cpu ptr");
  const auto w = run("{\"cmd\":\"evcb_walk_dump\"}");
  EXPECT_EQ(w["shown"], 0);
  EXPECT_TRUE(w["snapshots"].empty());
}

TEST_F(DiagCommands, ImaskTraceAndD44RingShowTheStoresInOrder) {
  const auto none = run("{\"cmd\":\"imask_trace\"}");
  const int before = none["total"];
  // Three stores to I_MASK through the bus: 0x1, 0x85, 0x5.
  for (uint32_t v : {0x1u, 0x85u, 0x5u}) psx_write_word(0x1F801074u, v);
  const auto r = run("{\"cmd\":\"imask_trace\",\"count\":3}");
  EXPECT_EQ(r["total"], before + 3);
  ASSERT_EQ(r["entries"].size(), 3u);
  EXPECT_EQ(r["entries"][0]["new"], "0x001");
  EXPECT_EQ(r["entries"][1]["old"], "0x001");
  EXPECT_EQ(r["entries"][1]["new"], "0x085");
  EXPECT_EQ(r["entries"][1]["b7s"], 1);
  EXPECT_EQ(r["entries"][2]["b7c"], 1);
  const auto b7 = run("{\"cmd\":\"imask_trace\",\"count\":3,\"only_b7c\":1}");
  EXPECT_EQ(b7["count"], 3);
  ASSERT_EQ(b7["entries"].size(), 1u);
  EXPECT_EQ(b7["entries"][0]["new"], "0x005");
  // 40 stores to the watched word: the ring shows the last 32 (8..39).
  const uint64_t d0 = g_d44_seq;
  for (uint32_t i = 0; i < 40; ++i) psx_write_word(0x80079D44u, i);
  const auto d = run("{\"cmd\":\"d44_ring\"}");
  EXPECT_EQ(d["total"], d0 + 40);
  ASSERT_EQ(d["entries"].size(), 32u);
  EXPECT_EQ(d["entries"][0]["new"], "0x00000008");
  EXPECT_EQ(d["entries"][31]["new"], "0x00000027");
  EXPECT_EQ(d["entries"][31]["old"], "0x00000026");
  g_psx_i_mask = 0;
}

TEST_F(DiagCommands, ThreadContextRingKeepsTheLast256) {
  const uint64_t t0 = g_thread_ctx_ring_seq;
  for (int i = 0; i < 300; ++i) {
    cpu_.gpr[PSX_R_SP] = 0x801FF000u + static_cast<uint32_t>(i);
    psx_save_context_to_tcb(&cpu_, 0x8000E100u, 0x80010000u + 4u * static_cast<uint32_t>(i));
  }
  const auto r = run("{\"cmd\":\"thread_ctx_ring\",\"count\":256}");
  EXPECT_EQ(r["total"], t0 + 300);
  EXPECT_EQ(r["available"], 256);
  ASSERT_EQ(r["entries"].size(), 256u);
  EXPECT_EQ(r["entries"][0]["seq"], t0 + 44);
  EXPECT_EQ(r["entries"][255]["seq"], t0 + 299);
  EXPECT_EQ(r["entries"][255]["op"], "save");
  EXPECT_EQ(r["entries"][255]["tcb"], "0x8000E100");
  EXPECT_EQ(r["entries"][255]["sp"], "0x801FF12B");  // 0x801FF000 + 299
  EXPECT_EQ(run("{\"cmd\":\"thread_ctx_ring\",\"count\":-4}")["entries"].size(), 0u);
  const auto tt = run("{\"cmd\":\"thread_trace\",\"count\":5000}");
  EXPECT_TRUE(tt["ok"].get<bool>());
  EXPECT_TRUE(tt.contains("oldest_seq"));
}

// The saved-register trace: one record per thread event for the thread
// that was running, with its registers, its s0-s3 at its previous event
// and words of its stack, all set here by hand.
TEST_F(DiagCommands, SavedRegisterTraceFollowsEachThread) {
  debug_rings_init();  // the server's rings, as its start sets them up
  EXPECT_EQ(run("{\"cmd\":\"sreg_trace_clear\"}")["ok"], true);
  const auto empty = run("{\"cmd\":\"sreg_trace_find\"}");
  EXPECT_EQ(empty["found"], false);
  EXPECT_EQ(empty["total"], 0);
  uint8_t* ram = memory_get_ram_ptr();
  const uint32_t tcb_a = 0x8000E100u, tcb_b = 0x8000E1C0u;
  put32(ram, 0x108, 0x8000E000u);  // the process record, whose first word is the current thread
  put32(ram, 0xE000, tcb_a);
  put32(ram, 0xE100, 0x4000u);     // thread A in use
  put32(ram, 0xE1C0, 0x1000u);
  const uint32_t sp = 0x801FF000u;
  for (uint32_t off : {0x10u, 0x14u, 0x18u, 0x1Cu, 0x20u, 0x28u, 0x40u}) put32(ram, 0x1FF000 + off, 0xC0DE0000u + off);
  cpu_.gpr[PSX_R_SP] = sp;
  cpu_.gpr[PSX_R_RA] = 0x80012344u;
  for (int i = 0; i < 8; ++i) cpu_.gpr[16 + i] = 0x100u + static_cast<uint32_t>(i);
  for (int i = 0; i < 4; ++i) cpu_.gpr[4 + i] = 0xA0u + static_cast<uint32_t>(i);
  g_debug_current_func_addr = 0x80020000u;
  s_frame_count = 7;
  debug_server_log_thread_event(8, &cpu_, tcb_a, tcb_b, 0x80030000u);  // A switches to B
  cpu_.gpr[16] = cpu_.gpr[17] = 0;  // B runs with s0 = s1 = 0 at a yield point
  g_debug_current_func_addr = 0x800171D4u;
  s_frame_count = 8;
  debug_server_log_thread_event(9, &cpu_, tcb_b, tcb_a, 0x80030010u);
  cpu_.gpr[16] = 0x55u;
  g_debug_current_func_addr = 0x80020004u;
  s_frame_count = 9;
  debug_server_log_thread_event(8, &cpu_, tcb_a, tcb_b, 0x80030020u);  // A again

  const auto d = run("{\"cmd\":\"sreg_trace_dump\",\"count\":5000}");
  ASSERT_EQ(d["ok"], true);
  EXPECT_EQ(d["total"], 3);
  ASSERT_EQ(d["entries"].size(), 3u);
  const auto& a1 = d["entries"][0];
  EXPECT_EQ(a1["seq"], 0);
  EXPECT_EQ(a1["tcb"], "0x8000E100");
  EXPECT_EQ(a1["func"], "0x80020000");
  EXPECT_EQ(a1["ra"], "0x80012344");
  EXPECT_EQ(a1["sp"], "0x801FF000");
  EXPECT_EQ(a1["s0"], "0x00000100");
  EXPECT_EQ(a1["s7"], "0x00000107");
  EXPECT_EQ(a1["a3"], "0x000000A3");
  EXPECT_EQ(a1["prev_s0"], "0x00000000") << "no earlier event of A";
  EXPECT_EQ(a1["stk10"], "0xC0DE0010");
  EXPECT_EQ(a1["stk28"], "0xC0DE0028");
  EXPECT_EQ(a1["stk40"], "0xC0DE0040");
  EXPECT_EQ(a1["task_ptr"], "0x8000E100");
  EXPECT_EQ(a1["task_state"], "0x00004000");
  EXPECT_EQ(a1["frame"], 7);
  EXPECT_EQ(a1["reason"], 8);
  EXPECT_EQ(d["entries"][1]["tcb"], "0x8000E1C0");
  EXPECT_EQ(d["entries"][1]["task_state"], "0x00001000");
  const auto& a2 = d["entries"][2];
  EXPECT_EQ(a2["s0"], "0x00000055");
  EXPECT_EQ(a2["prev_s0"], "0x00000100") << "A's s0 at its previous event, not B's";
  EXPECT_EQ(a2["prev_s1"], "0x00000101");
  EXPECT_EQ(a2["s1"], "0x00000000");
  EXPECT_EQ(a2["prev_s3"], "0x00000103");

  // Filters: the thread, the function range (upper bound excluded), frames.
  EXPECT_EQ(run("{\"cmd\":\"sreg_trace_dump\",\"tcb\":\"8000E100\"}")["emitted"], 2);
  EXPECT_EQ(run("{\"cmd\":\"sreg_trace_dump\",\"func_lo\":\"0x80020000\",\"func_hi\":\"0x80020004\"}")["emitted"],
            1);
  EXPECT_EQ(run("{\"cmd\":\"sreg_trace_dump\",\"frame_lo\":\"8\"}")["emitted"], 2);
  const auto newest = run("{\"cmd\":\"sreg_trace_dump\",\"newest\":1,\"count\":1}");
  ASSERT_EQ(newest["entries"].size(), 1u);
  EXPECT_EQ(newest["entries"][0]["seq"], 2);

  // The first yield with s0 and s1 zero is B's, with its neighbours.
  const auto f = run("{\"cmd\":\"sreg_trace_find\",\"window\":1}");
  EXPECT_EQ(f["found"], true);
  EXPECT_EQ(f["match_seq"], 1);
  EXPECT_EQ(f["match_frame"], 8);
  EXPECT_EQ(f["entries"].size(), 3u);
  EXPECT_EQ(run("{\"cmd\":\"sreg_trace_find\",\"tcb\":\"8000E100\"}")["found"], false);
  EXPECT_EQ(run("{\"cmd\":\"sreg_trace_stats\"}")["total"], 3);
  EXPECT_EQ(run("{\"cmd\":\"sreg_trace_stats\"}")["capacity"], 262144);
  run("{\"cmd\":\"sreg_trace_clear\"}");
  EXPECT_EQ(run("{\"cmd\":\"sreg_trace_dump\"}")["total"], 0);
  g_debug_current_func_addr = 0;
}

// The function entry and exit rings fed by hand: calls reported by the
// code that makes them, BIOS vector calls and returns through the
// dispatcher's recorder, the filter, and off again.
TEST_F(DiagCommands, FunctionRingsTakeReportedAndDispatchedCalls) {
  run("{\"cmd\":\"fn_disable\"}");
  EXPECT_EQ(g_debug_call_entry_armed, 0);
  EXPECT_EQ(run("{\"cmd\":\"fn_filter\",\"lo\":\"0xA0\",\"hi\":\"0x80020000\"}")["active"], 1);
  EXPECT_EQ(g_debug_call_entry_armed, 1) << "code that calls past the dispatcher reports now";
  run("{\"cmd\":\"fn_clear\"}");
  cpu_.gpr[PSX_R_SP] = 0x801FFE00u;
  cpu_.gpr[PSX_R_RA] = 0x80011008u;
  cpu_.gpr[4] = 0x1234u;
  debug_server_log_call_entry_cpu(&cpu_, 0x80012000u);  // an interpreted JAL
  fntrace_record(&cpu_, 0x80012000u);                   // the same call dispatched right after
  debug_server_log_call_entry_cpu(&cpu_, 0x80030000u);  // outside the filter
  debug_server_log_call_entry_cpu(nullptr, 0x80012000u);
  // Inside the first: a BIOS call through the B0 vector, and its return.
  cpu_.gpr[PSX_R_SP] = 0x801FFDE0u;
  cpu_.gpr[PSX_R_RA] = 0x80012010u;
  cpu_.gpr[9] = 0x3Fu;
  fntrace_record(&cpu_, 0xB0u);
  cpu_.gpr[2] = 0x77u;
  fntrace_record(&cpu_, 0x80012010u);  // jr ra, with the stack it was called with
  auto st = run("{\"cmd\":\"fn_stats\"}");
  EXPECT_EQ(st["entry_total"], 2);
  EXPECT_EQ(st["exit_total"], 1);
  EXPECT_EQ(st["direct_seen"], 3);
  EXPECT_EQ(st["direct_no_cpu"], 1);
  EXPECT_EQ(st["direct_filtered"], 1);
  EXPECT_EQ(st["filter_lo"], "0x000000A0");
  const auto in = run("{\"cmd\":\"fn_entry_dump\"}");
  ASSERT_EQ(in["entries"].size(), 2u);
  EXPECT_EQ(in["entries"][0]["func"], "0x80012000");
  EXPECT_EQ(in["entries"][0]["a0"], "0x00001234");
  EXPECT_EQ(in["entries"][1]["func"], "0x000000B0");
  EXPECT_EQ(in["entries"][1]["t1"], "0x0000003F");
  EXPECT_EQ(in["entries"][1]["exit_seq"], 0);
  const auto out = run("{\"cmd\":\"fn_exit_dump\"}");
  ASSERT_EQ(out["entries"].size(), 1u);
  EXPECT_EQ(out["entries"][0]["entry_seq"], 1);
  EXPECT_EQ(out["entries"][0]["v0"], "0x00000077");
  EXPECT_EQ(out["entries"][0]["depth"], in["entries"][1]["depth"]);
  // A return nobody called for.
  cpu_.gpr[PSX_R_RA] = 0x80055550u;
  fntrace_record(&cpu_, 0x80055550u);
  EXPECT_EQ(run("{\"cmd\":\"fn_stats\"}")["unmatched_returns"], 1);
  EXPECT_EQ(run("{\"cmd\":\"fn_entry_tail\",\"count\":1}")["entries"][0]["seq"], 1);

  run("{\"cmd\":\"fn_disable\"}");
  EXPECT_EQ(g_debug_call_entry_armed, 0);
  debug_server_log_call_entry_cpu(&cpu_, 0x80012000u);
  EXPECT_EQ(run("{\"cmd\":\"fn_stats\"}")["entry_total"], 2) << "off: nothing recorded";
  run("{\"cmd\":\"fn_clear\"}");
  EXPECT_EQ(run("{\"cmd\":\"fn_stats\"}")["entry_total"], 0);
}

// Jumps and returns made past the dispatcher, fed by hand as the
// interpreter, a nested dispatch and the interpreter's call hook report
// them: a return closes its call with the results after the delay slot, a
// jump through a table is no return, the same return arriving from three
// places counts once, a jump into a function ends its caller's call, and
// a call that came back in a nested dispatch closes whatever ra holds.
TEST_F(DiagCommands, TransfersPastTheDispatcherEndCallsOnce) {
  run("{\"cmd\":\"fn_filter\"}");
  run("{\"cmd\":\"fn_clear\"}");
  constexpr uint32_t kOuterSp = 0x801FFE00u, kInnerSp = 0x801FFDD0u;
  cpu_.gpr[PSX_R_SP] = kOuterSp;
  cpu_.gpr[PSX_R_RA] = 0x80011008u;
  debug_server_log_call_entry_cpu(&cpu_, 0x80012000u);  // F, from 0x80011000
  cpu_.gpr[PSX_R_SP] = kInnerSp;
  cpu_.gpr[PSX_R_RA] = 0x80012010u;
  debug_server_log_call_entry_cpu(&cpu_, 0x80013000u);  // G, from F
  debug_server_log_transfer_cpu(&cpu_, 0x80013040u, 0);  // G's jump table
  cpu_.gpr[2] = 0x55u;
  debug_server_log_transfer_cpu(&cpu_, 0x80012010u, 0);  // G: jr ra
  debug_server_log_transfer_cpu(&cpu_, 0x80012010u, 1);  // the nested dispatch that ran G
  debug_server_log_transfer_cpu(&cpu_, 0x80012010u, 1);  // the call hook that made the call
  auto st = run("{\"cmd\":\"fn_stats\"}");
  EXPECT_EQ(st["entry_total"], 2);
  EXPECT_EQ(st["exit_total"], 1);
  EXPECT_EQ(st["stack_top"], 1);
  EXPECT_EQ(st["unmatched_returns"], 0);

  // F jumps on to the B0 vector with its own return address and stack:
  // F ends unseen, the BIOS call takes its place and comes back to F's
  // caller inside a nested dispatch (ra no longer the return address).
  cpu_.gpr[PSX_R_SP] = kOuterSp;
  cpu_.gpr[PSX_R_RA] = 0x80011008u;
  cpu_.gpr[9] = 0x3Fu;
  debug_server_log_transfer_cpu(&cpu_, 0xB0u, 0);
  st = run("{\"cmd\":\"fn_stats\"}");
  EXPECT_EQ(st["entry_total"], 3);
  EXPECT_EQ(st["tail_calls"], 1);
  EXPECT_EQ(st["stack_top"], 1);
  cpu_.gpr[PSX_R_RA] = 0xBFC01234u;
  cpu_.gpr[2] = 0x66u;
  debug_server_log_transfer_cpu(&cpu_, 0x80011008u, 1);
  st = run("{\"cmd\":\"fn_stats\"}");
  EXPECT_EQ(st["exit_total"], 2);
  EXPECT_EQ(st["stack_top"], 0);
  EXPECT_EQ(st["unmatched_returns"], 0);
  const auto in = run("{\"cmd\":\"fn_entry_dump\"}");
  ASSERT_EQ(in["entries"].size(), 3u);
  EXPECT_EQ(in["entries"][0]["exit_seq"].get<uint64_t>(), ~0ull) << "F ended unseen";
  EXPECT_EQ(in["entries"][1]["exit_seq"], 0);
  EXPECT_EQ(in["entries"][2]["func"], "0x000000B0");
  EXPECT_EQ(in["entries"][2]["depth"], 0);
  EXPECT_EQ(in["entries"][2]["exit_seq"], 1);
  const auto out = run("{\"cmd\":\"fn_exit_dump\"}");
  ASSERT_EQ(out["entries"].size(), 2u);
  EXPECT_EQ(out["entries"][0]["func"], "0x80013000");
  EXPECT_EQ(out["entries"][0]["v0"], "0x00000055");
  EXPECT_EQ(out["entries"][0]["depth"], 1);
  EXPECT_EQ(out["entries"][1]["func"], "0x000000B0");
  EXPECT_EQ(out["entries"][1]["v0"], "0x00000066");

  // A return nobody called for still counts; off, nothing is taken.
  debug_server_log_transfer_cpu(&cpu_, 0x80011008u, 1);
  EXPECT_EQ(run("{\"cmd\":\"fn_stats\"}")["unmatched_returns"], 0) << "the same return again, right after";
  cpu_.gpr[PSX_R_RA] = 0x80077770u;
  debug_server_log_transfer_cpu(&cpu_, 0x80077770u, 0);
  EXPECT_EQ(run("{\"cmd\":\"fn_stats\"}")["unmatched_returns"], 1);
  run("{\"cmd\":\"fn_disable\"}");
  debug_server_log_transfer_cpu(&cpu_, 0x80077770u, 1);
  EXPECT_EQ(run("{\"cmd\":\"fn_stats\"}")["unmatched_returns"], 1);
  run("{\"cmd\":\"fn_clear\"}");
}

TEST_F(DiagCommands, ProbeArmingFollowsItsRules) {
  // One address twice and a zero: one probe.
  auto r = run("{\"cmd\":\"pc_probe_arm\",\"pcs\":\"0x80012340, 0x80012340 0 0x00012340\"}");
  EXPECT_EQ(r["n_pcs"], 1);
  EXPECT_EQ(r["sample_max"], 32);
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_arm\",\"intro\":4}")["n_pcs"], 9);
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_arm\",\"intro\":7}")["n_pcs"], 9) << "any other set is set 1";
  // Set 4 plus ten more addresses stops at 16.
  r = run("{\"cmd\":\"pc_probe_arm\",\"intro\":4,\"pcs\":\"1,2,3,4,5,6,7,8,9,10\",\"n\":0}");
  EXPECT_EQ(r["n_pcs"], 16);
  EXPECT_EQ(r["sample_max"], 1);
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_arm\",\"intro\":2,\"n\":500}")["sample_max"], 64);
  const auto d = run("{\"cmd\":\"pc_probe_dump\"}");
  EXPECT_EQ(d["armed"], 1);
  ASSERT_EQ(d["slots"].size(), 8u);
  EXPECT_EQ(d["slots"][1]["pc"], "0x000440A0") << "kept as physical addresses";
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_arm\"}")["error"], "pc_probe_arm needs pcs=... and/or intro=1..5");
  EXPECT_EQ(run("{\"cmd\":\"pc_probe_dump\"}")["armed"], 0) << "a refused arm leaves the probes off";

  EXPECT_EQ(run("{\"cmd\":\"cyc_watch\"}")["error"], "cyc_watch requires pc");
  r = run("{\"cmd\":\"cyc_watch\",\"pc\":\"0x80045000\",\"end\":\"0x80045100\",\"n\":5000}");
  EXPECT_EQ(r["max_hits"], 1024);
  EXPECT_EQ(r["anchor_phys"], "0x00045000");
  EXPECT_EQ(r["region"], 1);
  EXPECT_EQ(run("{\"cmd\":\"cyc_watch_dump\"}")["armed"], 1);
  run("{\"cmd\":\"cyc_watch_clear\"}");
  EXPECT_EQ(run("{\"cmd\":\"cyc_watch_dump\"}")["armed"], 0);

  r = run("{\"cmd\":\"callret_watch\",\"lo\":\"80010000\",\"hi\":\"80010000\"}");
  EXPECT_EQ(r["armed"], false);
  EXPECT_EQ(r["note"], "empty window (hi <= lo) - NOT recording");
  run("{\"cmd\":\"callret_watch\",\"lo\":\"80010000\",\"hi\":\"80020000\"}");
  r = run("{\"cmd\":\"callret_watch\",\"lo\":\"80030000\"}");
  EXPECT_EQ(r["error"], "lo without hi");
  EXPECT_EQ(r["lo"], "0x80010000") << "window left unchanged";
  EXPECT_EQ(g_callret_hi, 0x80020000u);
  r = run("{\"cmd\":\"callret_watch\"}");
  EXPECT_EQ(r["armed"], true);
  EXPECT_EQ(r["total"], 0);
  run("{\"cmd\":\"callret_watch\",\"disarm\":1}");
  EXPECT_EQ(g_callret_hi, 0u);

  r = run("{\"cmd\":\"s3_smear_watch\"}");
  EXPECT_EQ(r["armed"], false);
  r = run("{\"cmd\":\"s3_smear_watch\",\"lo\":\"80010000\",\"hi\":\"80020000\"}");
  EXPECT_EQ(r["armed"], true);
  EXPECT_EQ(run("{\"cmd\":\"s3_smear_watch\"}")["hi"], "0x80020000");
  r = run("{\"cmd\":\"ra_load_watch\",\"value\":\"8001ABCD\"}");
  EXPECT_EQ(r["watch"], "0x8001ABCD");
  EXPECT_EQ(r["regs"].size(), 32u);
}

// The GPU's transfer histories through a0_history and c0_history: the
// context of each transfer is what the test set by hand, the upload
// history stops at 128 entries, the read ring keeps the newest 256.
TEST_F(DiagCommands, TransferHistoriesRecordTheIssuingContext) {
  const uint32_t first = gpu_get_a0_count();
  ASSERT_LT(first, 128u) << "the upload history is recorded once per run";
  uint8_t* ram = memory_get_ram_ptr();
  for (uint32_t k = 0; k < 10; ++k) put32(ram, 0x1FFE00 + 4 * k, 0xC0DE0000u + k);
  cpu_.gpr[PSX_R_SP] = 0x801FFE00u;
  cpu_.gpr[31] = 0x80012345u;
  cpu_.gpr[17] = 0x11u;
  cpu_.gpr[18] = 0x22u;
  cpu_.gpr[4] = 0x44u;
  cpu_.gpr[5] = 0x55u;
  g_debug_current_func_addr = 0x80034560u;
  s_frame_count = 0x100000007ull;  // the histories keep the low 32 bits
  // A 4 x 3 upload: six data words, of which the first four are kept.
  for (uint32_t w : {0xA0000000u, (2u << 16) | 5u, (3u << 16) | 4u, 0x11112222u, 0x33334444u, 5u, 6u, 7u, 8u})
    gpu_write_gp0(w);
  // Then uploads of one pixel each until the history is full, and five more.
  uint32_t sent = first + 1;
  for (uint32_t x = 100; sent < 128 + 5; ++x, ++sent)
    for (uint32_t w : {0xA0000000u, x, 0x00010001u, 0u}) gpu_write_gp0(w);
  EXPECT_EQ(gpu_get_a0_count(), 128u);
  auto r = run("{\"cmd\":\"a0_history\"}");
  ASSERT_EQ(r["count"], 128);
  ASSERT_EQ(r["uploads"].size(), 128u);
  const auto& u = r["uploads"][first];
  EXPECT_EQ(u["i"], first);
  EXPECT_EQ(u["x"], 5);
  EXPECT_EQ(u["y"], 2);
  EXPECT_EQ(u["w"], 4);
  EXPECT_EQ(u["h"], 3);
  EXPECT_EQ(u["fw0"], "0x11112222");
  EXPECT_EQ(u["fw1"], "0x33334444");
  EXPECT_EQ(u["words"], 6);
  EXPECT_EQ(u["func"], "0x80034560");
  EXPECT_EQ(u["sp"], "0x801FFE00");
  EXPECT_EQ(u["ra"], "0x80012345");
  EXPECT_EQ(u["s1"], "0x00000011");
  EXPECT_EQ(u["s2"], "0x00000022");
  EXPECT_EQ(u["a0"], "0x00000044");
  EXPECT_EQ(u["a1"], "0x00000055");
  EXPECT_EQ(u["frame"], 7);
  ASSERT_EQ(u["stk"].size(), 10u);
  EXPECT_EQ(u["stk"][0], "0xC0DE0000");
  EXPECT_EQ(u["stk"][9], "0xC0DE0009");
  // Entry 127 is the 128th upload of the run; the five after it are lost.
  EXPECT_EQ(r["uploads"][127]["x"], 100 + (127 - first - 1));
  EXPECT_EQ(r["uploads"][127]["words"], 1);
  // Indices -1 and count are refused and leave every output as it was.
  uint32_t v[8];
  uint32_t stk[10];
  for (uint32_t& e : v) e = 0xDEADBEEFu;
  for (uint32_t& e : stk) e = 0xDEADBEEFu;
  for (uint32_t i : {0xFFFFFFFFu, 128u}) {
    EXPECT_EQ(gpu_get_a0_history(i, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6]), 0);
    EXPECT_EQ(gpu_get_a0_extra(i, &v[0], &v[1], &v[2], &v[3], stk), 0);
    EXPECT_EQ(gpu_get_a0_src(i, &v[0], &v[1], &v[2], &v[3]), 0);
    EXPECT_EQ(gpu_get_c0_history(i + 0x1000u, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[0], &v[1]), 0);
  }
  for (uint32_t e : v) EXPECT_EQ(e, 0xDEADBEEFu);
  for (uint32_t e : stk) EXPECT_EQ(e, 0xDEADBEEFu);

  const uint64_t total = gpu_get_c0_total();
  for (uint32_t j = 0; j < 300; ++j) {
    s_frame_count = 1000 + j;
    for (uint32_t w : {0xC0000000u, j, j == 299 ? 0x00010002u : 0x00010001u}) gpu_write_gp0(w);
  }
  // The read returns the two pixels as the renderer holds them.
  const uint32_t word = gpu_read_gpuread();
  EXPECT_EQ(word, static_cast<uint32_t>(gpu_vram_peek(299, 0)) | static_cast<uint32_t>(gpu_vram_peek(300, 0)) << 16);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", word);
  r = run("{\"cmd\":\"c0_history\"}");
  EXPECT_EQ(r["count"], 256);
  EXPECT_EQ(r["total"], total + 300);
  ASSERT_EQ(r["reads"].size(), 256u);
  if (total == 0) {  // the oldest kept is transfer 44
    EXPECT_EQ(r["reads"][0]["x"], 44);
    EXPECT_EQ(r["reads"][0]["frame"], 1044);
  }
  const auto& last = r["reads"][255];
  EXPECT_EQ(last["i"], 255);
  EXPECT_EQ(last["x"], 299);
  EXPECT_EQ(last["w"], 2);
  EXPECT_EQ(last["frame"], 1299);
  EXPECT_EQ(last["func"], "0x80034560");
  EXPECT_EQ(last["sp"], "0x801FFE00");
  EXPECT_EQ(last["s1"], "0x00000011");
  EXPECT_EQ(last["fw0"], hex);
  EXPECT_EQ(last["reads"], 1);
  EXPECT_EQ(r["reads"][254]["reads"], 0);
  // A read after the transfer ended counts for no entry.
  gpu_read_gpuread();
  EXPECT_EQ(run("{\"cmd\":\"c0_history\"}")["reads"][255]["reads"], 1);
  g_debug_current_func_addr = 0;
  s_frame_count = 0;
}

}  // namespace
