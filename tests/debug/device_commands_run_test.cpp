// The device diagnostic commands on the running demo: each family's reply
// holds what the demo's own code programmed into the device, worked out by
// hand from the demo's source.
#include <algorithm>
#include <set>
#include <string>

#include "tavrun_client.h"

namespace {

using DeviceCommandsRun = TavrunRunTest;

uint32_t hex(const nlohmann::json& v) { return static_cast<uint32_t>(std::stoul(v.get<std::string>(), nullptr, 16)); }


TEST_F(DeviceCommandsRun, DmaCommandsShowTheChannelsTheDemoProgrammed) {
  Tavrun t(root_ / "dma");
  ASSERT_TRUE(t.ready()) << t.err();
  // Well into the end card: every frame now clears an ordering table
  // (channel 6) and sends it as a linked list (channel 2); the movie used 0,
  // 1 and 3, and 2 in block mode for its frames' uploads. Its last upload
  // falls a few vblanks after the demo's own end-card frame count (the demo
  // misses vblanks while it decodes), at vblank 445 today: the pause lands
  // at whatever frame the host is at once it arrives, so the frame asked
  // for leaves that margin.
  ASSERT_TRUE(t.reach(520)) << t.err();
  t.pause();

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

TEST_F(DeviceCommandsRun, SioCommandsShowThePadAndCardExchanges) {
  Tavrun t(root_ / "sio");
  ASSERT_TRUE(t.ready()) << t.err();
  ASSERT_TRUE(t.reach(60)) << t.err();
  t.pause();

  // Nothing held on the pad: every button reads 1 (active low). The demo
  // saved and loaded its card file at start-up.
  const nlohmann::json st = t.cmd("sio_state");
  EXPECT_EQ(st.value("pad_buttons", ""), "0xFFFF") << st.dump();
  EXPECT_GT(st.value("mc_cmds", 0), 0) << st.dump();
  EXPECT_GT(st.value("tx_writes", 0), 0);

  // The pad's poll, byte by byte: the host sends 01 42 00 ... and the pad
  // (player 1's seat, the keyboard's digital pad, as a window presents it)
  // answers its id 0x41, then 0x5A, then the two button bytes.
  const nlohmann::json tr = t.cmd("{\"cmd\":\"sio_trace\",\"count\":64}");
  ASSERT_EQ(tr.value("count", 0), 64) << tr.dump().substr(0, 400);
  const auto& e = tr["entries"];
  ASSERT_EQ(e.size(), 64u);
  const uint32_t total = tr.value("total", 0u);
  // The device numbers its bytes from 1: the newest is the total.
  EXPECT_EQ(e[63].value("seq", 0u), total);
  bool saw_poll = false;
  for (size_t i = 0; i + 4 < e.size(); ++i) {
    if (e[i].value("tx", "") != "0x01" || e[i + 1].value("tx", "") != "0x42") continue;
    saw_poll = true;
    EXPECT_EQ(e[i + 1].value("rx", ""), "0x41") << e[i + 1].dump();
    EXPECT_EQ(e[i + 2].value("rx", ""), "0x5A");
    EXPECT_EQ(e[i + 3].value("rx", ""), "0xFF");
    EXPECT_EQ(e[i + 4].value("rx", ""), "0xFF");
    EXPECT_EQ(e[i + 1].value("seq", 0u), e[i].value("seq", 0u) + 1);
  }
  EXPECT_TRUE(saw_poll) << tr.dump().substr(0, 1200);

  // Windows: a start before the first byte is the oldest held; an end past
  // the newest stops there.
  const nlohmann::json w = t.cmd("{\"cmd\":\"sio_trace_window\",\"seq\":5,\"before\":8,\"after\":2}");
  EXPECT_EQ(w.value("oldest", 9), 1) << w.dump().substr(0, 300);
  ASSERT_EQ(w.value("emitted", 0), 7) << w.dump().substr(0, 300);
  EXPECT_EQ(w["entries"][0].value("seq", 9u), 1u);
  EXPECT_EQ(w["entries"][6].value("seq", 0u), 7u);
  const nlohmann::json end = t.cmd("{\"cmd\":\"sio_trace_window\",\"seq\":" + std::to_string(total - 1) +
                                   ",\"before\":0,\"after\":100}");
  ASSERT_EQ(end.value("emitted", 0), 2) << end.dump().substr(0, 300);
  EXPECT_EQ(end["entries"][1].value("seq", 0u), total);
  EXPECT_EQ(end["entries"][1], e[63]);

  // The acknowledge audit counts only the synchronous transfer path, which
  // the demo's kernel does not take; its three groups are there in order.
  const nlohmann::json a = t.cmd("sio_arm_audit");
  ASSERT_EQ(a["by_device"].size(), 3u) << a.dump();
  for (const char* g : {"card", "pad", "none"}) {
    EXPECT_EQ(a["by_device"][g].size(), 7u) << g;
    EXPECT_GE(a["by_device"][g].value("tx_total", -1), a["by_device"][g].value("armed", 0)) << g;
  }
  // The interrupts filtered to the pad are the pad's.
  const nlohmann::json irq = t.cmd("{\"cmd\":\"sio_irq_dump\",\"count\":10,\"src\":2}");
  EXPECT_EQ(irq.value("shown", 0), 10) << irq.dump().substr(0, 400);
  EXPECT_GT(irq.value("emitted", 0), 0);
  for (const auto& r : irq["entries"]) EXPECT_EQ(r.value("src", ""), "pad");
  const uint32_t byte = irq["entries"].back().value("byte_seq", 0u);
  const nlohmann::json iw = t.cmd("{\"cmd\":\"sio_irq_window\",\"byte_seq\":" + std::to_string(byte) +
                                  ",\"before\":0,\"after\":0}");
  ASSERT_GE(iw["entries"].size(), 1u) << iw.dump();
  for (const auto& r : iw["entries"]) EXPECT_EQ(r.value("byte_seq", 0u), byte);

  // The sources without a producer answer in their shapes; the required
  // keys are still required.
  EXPECT_EQ(t.ask("{\"cmd\":\"sio_ctrl_reg_trace\",\"count\":0}"),
            "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");
  EXPECT_EQ(t.ask("sio_pc_window"), "{\"id\":0,\"ok\":false,\"error\":\"missing byte_seq\"}\n");
  EXPECT_EQ(t.ask("sio_trace_window"), "{\"id\":0,\"ok\":false,\"error\":\"missing seq\"}\n");
  EXPECT_EQ(t.cmd("sio_burst_stats").value("last_break_reason", ""), "n/a");

  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  EXPECT_EQ(t.ask("quit"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0) << t.err();
}

}  // namespace

namespace {

TEST_F(DeviceCommandsRun, TimingCommandsShowCountersVideoTimingAndPacing) {
  Tavrun t(root_ / "timing");
  ASSERT_TRUE(t.ready()) << t.err();
  ASSERT_TRUE(t.reach(60)) << t.err();
  const uint64_t at = t.pause();

  const nlohmann::json tm = t.cmd("timers_state");
  ASSERT_EQ(tm["timers"].size(), 3u) << tm.dump();
  for (int ch = 0; ch < 3; ++ch) {
    EXPECT_EQ(tm["timers"][ch].value("ch", -1), ch);
    EXPECT_EQ(hex(tm["timers"][ch]["mode"]) & 0xE000u, 0u) << tm.dump();
    // Nothing programs the counters: each counts the system clock from
    // reset with no interrupt requested (bit 10 high) and target 0.
    EXPECT_EQ(hex(tm["timers"][ch]["mode"]) & 0x03FFu, 0u) << tm.dump();
    EXPECT_EQ(hex(tm["timers"][ch]["mode"]) & 0x0400u, 0x0400u) << tm.dump();
    EXPECT_EQ(tm["timers"][ch].value("target", -1), 0);
    EXPECT_EQ(tm["timers"][ch].value("counter", -1), tm["timers"][0].value("counter", -2));
  }

  // NTSC: 263 lines of 2146 cycles, 564480 cycles a frame (33.8688 MHz / 60).
  const nlohmann::json v = t.cmd("vblank_rate");
  EXPECT_EQ(v.value("video_standard", ""), "NTSC") << v.dump();
  EXPECT_EQ(v.value("vblank_cycles", 0), 564480);
  EXPECT_EQ(v.value("lines_per_frame", 0), 263);
  EXPECT_EQ(v.value("hblank_cycles", 0), 2146);
  EXPECT_GE(v.value("cycle_paced_raise", 0ull), at);
  EXPECT_LE(v.value("delivered", 0ull), v.value("cycle_paced_raise", 0ull));
  EXPECT_GT(v.value("delivered", 0ull), at / 2);  // the demo counts frames in its vblank handler

  // The vblank is unmasked: the next event is at most a frame away.
  const nlohmann::json c = t.cmd("cycles_to_next_event");
  EXPECT_EQ(hex(c["i_mask"]) & 1u, 1u) << c.dump();
  EXPECT_LE(c.value("cycles_to_next_event", 0xFFFFFFFFu), 564480u) << c.dump();
  // Nothing else is pending: no timer, drive, channel or port interrupt
  // is unmasked.
  for (const char* k : {"timers", "cdrom", "dma", "sio"})
    if (!(hex(c["i_mask"]) & 0x7FEu)) {
      EXPECT_EQ(c.value(k, 0u), 4294967295u) << k;
    }

  const nlohmann::json p = t.cmd("pace_state");
  EXPECT_EQ(p.value("sio_model", ""), "cycle_paced") << p.dump();
  EXPECT_EQ(p.value("sio_quantum_cycles", 0), 64);
  EXPECT_EQ(p.value("tx_writes_dropped_cross_device", 9), 0);
  EXPECT_EQ(t.ask("chain_trace"), "{\"id\":0,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}\n");

  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  EXPECT_EQ(t.ask("quit"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0) << t.err();
}

}  // namespace

namespace {

TEST_F(DeviceCommandsRun, MdecCommandsShowTheMovieDecodes) {
  Tavrun t(root_ / "mdec");
  ASSERT_TRUE(t.ready()) << t.err();
  ASSERT_TRUE(t.reach(430)) << t.err();  // the movie is over
  t.pause();

  // Each movie frame: 192x128 pixels, 12 x 8 = 96 macroblocks of six
  // blocks, decoded to 15-bit pixels (command 0x38000000 | words), the
  // 192 x 128 x 2 bytes read out by channel 1.
  const nlohmann::json m = t.cmd("mdec_state");
  EXPECT_EQ(hex(m["command"]) & 0xFFFF0000u, 0x38000000u) << m.dump();
  EXPECT_EQ(m.value("decode_macroblocks", 0), 96) << m.dump();
  EXPECT_EQ(m.value("decode_blocks", 0), 96 * 6);
  EXPECT_EQ(m.value("output_depth", 9), 3);  // command bits 27-28: 15-bit
  EXPECT_EQ(m.value("dma_out_words", 0), 192 * 128 / 2);
  EXPECT_EQ(m.value("dma_read_underflows", 9), 0);
  EXPECT_EQ(m.value("busy", 9), 0);
  EXPECT_EQ(m.value("enable_dma_in", 0), 1);  // the demo's control word 0x60000000
  EXPECT_EQ(m.value("enable_dma_out", 0), 1);
  const uint64_t total = m.value("trace_total", 0ull);
  ASSERT_GT(total, 30u * 6);

  // The newest events: the last decode's command, input and output.
  const nlohmann::json tr = t.cmd("{\"cmd\":\"mdec_trace\",\"count\":4096,\"seq_lo\":\"0\"}");
  EXPECT_EQ(tr.value("seq_hi", 0ull), total);
  EXPECT_EQ(tr.value("seq_lo", 1ull), total > 4096 ? total - 4096 : 0);
  const auto& ev = tr["entries"];
  ASSERT_EQ(static_cast<uint64_t>(tr.value("emitted", 0)), std::min<uint64_t>(total, 4096));
  int decodes = 0;
  for (const auto& e : ev)
    if (e.value("kind", "") == "decode_done") {
      ++decodes;
      EXPECT_EQ(e.value("macroblocks", 0), 96) << e.dump();
      EXPECT_EQ(e.value("value", 0), 192 * 128 * 2) << e.dump();  // output bytes
    }
  EXPECT_GE(decodes, 1);
  EXPECT_EQ(ev.back().value("seq", 0ull), total - 1);
  // A range ending past the total is cut to it; a range at or past its end
  // is empty.
  const nlohmann::json cut = t.cmd("{\"cmd\":\"mdec_trace\",\"seq_lo\":" + std::to_string(total - 2) +
                                   ",\"seq_hi\":\"0xFFFFFFFFFF\"}");
  EXPECT_EQ(cut.value("seq_hi", 0ull), total);
  EXPECT_EQ(cut.value("emitted", 0), 2);
  EXPECT_EQ(t.cmd("{\"cmd\":\"mdec_trace\",\"seq_lo\":5,\"seq_hi\":5}").value("emitted", 9), 0);
  EXPECT_EQ(t.ask("mdec_trace_clear"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.cmd("mdec_state").value("trace_total", 9), 0);

  // The FMV view: the decodes counted, the same pad, the demo's own
  // game.toml beside the program.
  const nlohmann::json f = t.cmd("fmv_state");
  // (Frames whose sectors did not all arrive are not decoded.)
  EXPECT_GT(f.value("mdec_decode_count", 0), 20) << f.dump();
  EXPECT_LE(f.value("mdec_decode_count", 0), 30) << f.dump();
  const std::string path = f.value("config_path", "");
  ASSERT_GE(path.size(), 10u) << f.dump();
  EXPECT_EQ(path.substr(path.size() - 10), "/game.toml") << f.dump();
  EXPECT_EQ(f.value("mdec_decode_macroblocks", 0), 96);
  EXPECT_EQ(f.value("pad1", ""), "0xFFFF");
  EXPECT_GT(f.value("cd_irq_delivered", 0ull), 0u);
  EXPECT_GT(f.value("cd_dataready_fires", 0ull), 0u);

  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  EXPECT_EQ(t.ask("quit"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0) << t.err();
}

}  // namespace

namespace {

uint8_t bcd(uint32_t v) { return static_cast<uint8_t>((v / 10) << 4 | (v % 10)); }

TEST_F(DeviceCommandsRun, CdromCommandsShowTheControllerAndItsRings) {
  Tavrun t(root_ / "cdrom");
  ASSERT_TRUE(t.ready()) << t.err();
  ASSERT_TRUE(t.reach(430)) << t.err();  // the movie has been read
  t.pause();

  // The demo prints where the movie lies; its Setloc carries that place as
  // minute, second and sector in BCD (150 sectors of lead-in added).
  const std::string err = t.err();
  const size_t at = err.find("MOVIE.STR lba=");
  ASSERT_NE(at, std::string::npos) << err;
  const uint32_t lba = static_cast<uint32_t>(std::stoul(err.substr(at + 14)));
  const uint32_t a = lba + 150;
  char want[64];
  std::snprintf(want, sizeof want, "[\"0x%02X\",\"0x%02X\",\"0x%02X\"]", bcd(a / 4500), bcd(a / 75 % 60),
                bcd(a % 75));

  const nlohmann::json st = t.cmd("cdrom_state");
  EXPECT_EQ(st.value("has_disc", 0), 1) << st.dump();
  EXPECT_EQ(st["read_msf"].size(), 3u);
  EXPECT_EQ(st["pending"].size(), 4u);

  const nlohmann::json h = t.cmd("{\"cmd\":\"cdrom_command_history\",\"count\":8192}");
  const auto& e = h["entries"];
  ASSERT_GT(e.size(), 2u) << h.dump().substr(0, 400);
  EXPECT_GT(e[0].value("seq", 0ull), e[1].value("seq", 0ull));  // newest first
  bool saw_setloc = false;
  for (const auto& r : e)
    if (r.value("cmd", "") == "0x02" && r.value("kind", "") == "exec" && r["params"].dump() == want)
      saw_setloc = true;
  EXPECT_TRUE(saw_setloc) << want << " " << h.dump().substr(0, 2000);
  EXPECT_EQ(t.cmd("{\"cmd\":\"cdrom_command_history\",\"count\":0}")["entries"].size(), 1u);

  // The movie's sectors: each starts with the stream header 0x0160, 0x8001.
  const nlohmann::json sh = t.cmd("{\"cmd\":\"cdrom_sector_history\",\"count\":1,\"lba\":" +
                                  std::to_string(lba) + "}");
  ASSERT_EQ(sh["entries"].size(), 1u) << sh.dump().substr(0, 600);
  EXPECT_EQ(sh["entries"][0].value("lba", 0), static_cast<int>(lba));
  // A quoted value is hexadecimal.
  char quoted[32];
  std::snprintf(quoted, sizeof quoted, "\"%X\"", lba);
  const nlohmann::json sq =
      t.cmd(std::string("{\"cmd\":\"cdrom_sector_history\",\"count\":1,\"lba\":") + quoted + "}");
  ASSERT_EQ(sq["entries"].size(), 1u) << sq.dump().substr(0, 300);
  EXPECT_EQ(sq["entries"][0].value("lba", 0), static_cast<int>(lba));

  const nlohmann::json tr = t.cmd("{\"cmd\":\"cdrom_trace_dump\",\"count\":16}");
  EXPECT_EQ(tr.value("emitted", 0), 16) << tr.dump().substr(0, 400);
  EXPECT_EQ(tr["entries"][15].value("seq", 0ull), tr.value("total", 0ull) - 1);
  EXPECT_LE(t.cmd("{\"cmd\":\"cdrom_trace_dump\",\"count\":-5}")["entries"].size(), 1u);

  const nlohmann::json d = t.cmd("{\"cmd\":\"cdrom_sector_dump\",\"offset\":99999}");
  EXPECT_EQ(d.value("len", 9), 0) << d.dump();
  EXPECT_EQ(d.value("hex", "x"), "");
  const nlohmann::json d8 = t.cmd("{\"cmd\":\"cdrom_sector_dump\",\"len\":8}");
  EXPECT_EQ(d8.value("len", 0), 8) << d8.dump();
  EXPECT_EQ(d8.value("hex", "").size(), 16u);

  EXPECT_EQ(t.cmd("cd_overwrite").value("overwrites", 9), 0);
  EXPECT_EQ(t.cmd("cdrom_timing").value("ok", false), true);
  EXPECT_LE(t.cmd("{\"cmd\":\"cdrom_timing_dump\",\"tail\":4}")["entries"].size(), 4u);
  EXPECT_EQ(t.ask("cdrom_sector_history_clear"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.cmd("cdrom_sector_history").value("total", 9), 0);

  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  EXPECT_EQ(t.ask("quit"), "{\"id\":0,\"ok\":true}\n");
  EXPECT_EQ(t.finish(), 0) << t.err();
}

}  // namespace
