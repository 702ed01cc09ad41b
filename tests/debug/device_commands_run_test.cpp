// The device diagnostic commands on the running demo: each family's reply
// holds what the demo's own code programmed into the device, worked out by
// hand from the demo's source.
#include <set>
#include <string>

#include "tavrun_client.h"

namespace {

using DeviceCommandsRun = TavrunRunTest;

uint32_t hex(const nlohmann::json& v) { return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16)); }

// A host pause that has taken hold: the frame counter stands still.
uint64_t pause_game(Tavrun& t) {
  t.cmd("{\"cmd\":\"host_pause\",\"on\":1}");
  uint64_t at = t.frame();
  for (int i = 0; i < 50; ++i) {
    plat_sleep_ns(50000000);
    const uint64_t f = t.frame();
    if (f == at) break;
    at = f;
  }
  return at;
}

TEST_F(DeviceCommandsRun, DmaCommandsShowTheChannelsTheDemoProgrammed) {
  Tavrun t(root_ / "dma");
  ASSERT_TRUE(t.ready()) << t.err();
  // Past the movie: every frame now clears an ordering table (channel 6)
  // and sends it as a linked list (channel 2); the movie used 0, 1 and 3.
  ASSERT_TRUE(t.reach(440)) << t.err();
  pause_game(t);

  const nlohmann::json s = t.cmd("{\"cmd\":\"dma_state\",\"id\":5}");
  ASSERT_EQ(s.value("id", 0), 5) << s.dump();
  ASSERT_EQ(s["channels"].size(), 7u) << s.dump();
  for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(s["channels"][ch].value("ch", -1), ch);
  // The reset priorities 0x07654321 with the enable bit the demo set for
  // channels 0, 1, 2, 3, 4 and 6.
  EXPECT_EQ(hex(s["dpcr"]), 0x0F6DCBA9u) << s.dump();
  const auto chcr = [&](int ch) { return hex(s["channels"][ch]["chcr"]); };
  // Each written with the busy bit, which the controller clears at the end.
  EXPECT_EQ(chcr(0), 0x00000201u);  // MDEC in: block, from RAM
  EXPECT_EQ(chcr(1), 0x00000200u);  // MDEC out: block, to RAM
  EXPECT_EQ(chcr(2), 0x00000401u);  // GPU: linked list, from RAM
  EXPECT_EQ(chcr(3), 0x00000000u);  // CD-ROM: 0x11000000, trigger and busy gone
  EXPECT_EQ(chcr(4), 0x00000201u);  // SPU: block, from RAM
  EXPECT_EQ(chcr(6), 0x00000002u);  // OT clear: step back, trigger and busy gone
  for (int ch = 0; ch < 7; ++ch) EXPECT_EQ(s["channels"][ch].value("active", 9), 0) << ch;
  const auto reg = [&](int ch, const char* key) { return hex(s["channels"][ch][key]); };
  EXPECT_EQ(reg(3, "bcr"), 0x00010200u);  // one block of 512 words, a sector
  EXPECT_EQ(reg(6, "bcr"), 256u);         // the ordering table's length
  EXPECT_EQ(reg(2, "madr"), 0x00FFFFFFu);  // the list walk ended on the end tag
  EXPECT_EQ(reg(5, "chcr"), 0u);           // channel 5 is never used
  const nlohmann::json& ot = s["gpu_ot"];
  // A list a frame (none while the movie is decoded), each walked to its end.
  EXPECT_GT(ot.value("starts", 0), 300) << s.dump();
  EXPECT_EQ(ot.value("completes", 0), ot.value("starts", 0));
  EXPECT_EQ(ot.value("cancels", 9), 0);
  EXPECT_EQ(s["gpu_ot_cancels"].size(), 0u);
  EXPECT_EQ(hex(s["gpu_ot_chcr"]["initiator_pc"]) >> 16, 0x8001u);  // a store in the demo's code
  EXPECT_EQ(ot.value("active", 9), 0);
  // The ordering table's 256 entries are nodes of their own; the torus's
  // packets hang between them.
  EXPECT_GT(ot.value("nodes_last", 0), 256) << s.dump();
  EXPECT_GE(ot.value("nodes_max", 0), ot.value("nodes_last", 0));

  // The trace: the newest eight records, oldest first, in sequence.
  const nlohmann::json tr = t.cmd("{\"cmd\":\"dma_trace_dump\",\"count\":8}");
  ASSERT_EQ(tr["entries"].size(), 8u) << tr.dump();
  EXPECT_EQ(tr.value("emitted", 0), 8);
  const uint64_t total = tr.value("total", 0ull);
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(tr["entries"][i].value("seq", 0ull), total - 8 + i);
  const std::set<std::string> kinds = {"start", "write", "complete"};
  for (const auto& e : tr["entries"]) EXPECT_TRUE(kinds.count(e.value("kind", ""))) << e.dump();
  // A count out of range is clamped: 0 gives one record.
  EXPECT_EQ(t.cmd("{\"cmd\":\"dma_trace_dump\",\"count\":0}")["entries"].size(), 1u);
  // Cleared while the game stands still: nothing is left.
  EXPECT_EQ(t.ask("dma_trace_clear"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.ask("dma_trace_dump"), "{\"id\":0,\"ok\":true,\"total\":0,\"oldest\":0,\"entries\":[],\"emitted\":0}\n");

  // Channel 3's history: the demo's own sector reads move 512 words each
  // (BCR 0x00010200) into RAM; the first records are the oldest held.
  const nlohmann::json h = t.cmd("{\"cmd\":\"dma_cdrom_history\",\"count\":2}");
  ASSERT_EQ(h["entries"].size(), 2u) << h.dump().substr(0, 600);
  EXPECT_EQ(h["entries"][0].value("seq", 9), 0);
  EXPECT_EQ(h["entries"][1].value("seq", 9), 1);
  const uint64_t htotal = h.value("total", 0ull);
  const nlohmann::json hn = t.cmd("{\"cmd\":\"dma_cdrom_history\",\"count\":2,\"newest\":1}");
  ASSERT_EQ(hn["entries"].size(), 2u);
  EXPECT_EQ(hn["entries"][1].value("seq", 0ull), htotal - 1);
  bool saw_demo_read = false;
  const nlohmann::json all = t.cmd("{\"cmd\":\"dma_cdrom_history\",\"count\":8192}");
  for (const auto& e : all["entries"]) {
    EXPECT_LE(e["first_words"].size(), 16u);
    if (hex(e["bcr"]) == 0x00010200u && e.value("moved_words", 0) == 512) saw_demo_read = true;
  }
  EXPECT_TRUE(saw_demo_read) << all.dump().substr(0, 1200);

  // The GPU holds: the ring's total is the statistics' count.
  const nlohmann::json hs = t.cmd("dma_hold_stats");
  EXPECT_EQ(hs.value("frame", 0ull), t.frame());
  const nlohmann::json hr = t.cmd("{\"cmd\":\"dma_hold_ring\",\"count\":4}");
  EXPECT_EQ(hr.value("total", -1), hs.value("count", -2)) << hs.dump();
  EXPECT_LE(hr["entries"].size(), 4u);

  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  EXPECT_EQ(t.ask("quit"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0) << t.err();
}

}  // namespace
