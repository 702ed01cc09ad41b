// The SPU and audio commands on the running demo: the registers and voices
// the demo's sound code programmed (demo/sound.c), its key-on events, and a
// WAV capture of the SPU's mix read back by Python's standard wave module,
// whose own counts of the samples must equal the audio trace's counters.
#include <sstream>
#include <string>

#include "tavrun_client.h"

namespace {

using SpuCommandsRun = TavrunRunTest;

TEST_F(SpuCommandsRun, RegistersVoicesEventsAndTheWavCapture) {
  Tavrun t(root_ / "spu");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  // Frame 160: the demo's start-up (pads, cards, DATA.BIN through the
  // kernel) takes the guest time its code takes, load waits included, and
  // the tune starts after it: by frame 120 the hi-hat has been keyed 3
  // times, one short of what the key-on check below asks, by 160 6 times.
  ASSERT_TRUE(t.reach(160));
  t.pause();

  // sound_init: on, unmuted, reverb writes, CD audio in (0xC081); main
  // volume 0x3FFF a side, CD volume 0x7FFF, lead and hi-hat into the
  // reverb, no noise, the reverb's work area at 0x7D000.
  const auto s = t.cmd("{\"cmd\":\"spu_status\"}");
  EXPECT_EQ(s["ctrl"], "0xC081");
  EXPECT_EQ(s["main_l"], 0x3FFF);
  EXPECT_EQ(s["main_r"], 0x3FFF);
  EXPECT_EQ(s["cd_l"], 0x7FFF);
  EXPECT_EQ(s["eon"], "0x000005");
  EXPECT_EQ(s["non"], "0x000000");
  EXPECT_EQ(s["reverb_on"], 1);
  EXPECT_EQ(s["reverb_mbase"], "0x7D000");
  EXPECT_EQ(s["sweep_main"], 0);

  // The three voices with their volumes and envelopes; the lead's sound is
  // the first in SPU RAM (0x1000).
  const auto v = t.cmd("{\"cmd\":\"spu_voices\"}");
  ASSERT_EQ(v["voices"].size(), 24u);
  const struct {
    int v;
    unsigned vol;
    const char *adsr_lo, *adsr_hi;
  } want[] = {{0, 0x1800, "0x008A", "0xD80E"}, {1, 0x2400, "0x00CF", "0xC80A"}, {2, 0x0E00, "0x000F", "0x1FC0"}};
  for (const auto& w : want) {
    const auto& e = v["voices"][w.v];
    EXPECT_EQ(e["vol_l"], w.vol) << w.v;
    EXPECT_EQ(e["vol_r"], w.vol) << w.v;
    EXPECT_EQ(e["adsr_lo"], w.adsr_lo) << w.v;
    EXPECT_EQ(e["adsr_hi"], w.adsr_hi) << w.v;
  }
  EXPECT_EQ(v["voices"][0]["start"], "0x01000");
  EXPECT_EQ(v["main_l"], "0x3FFF") << "the raw register";

  // Key-ons: voice 2 (the hi-hat) every other step of 8 frames, at the
  // same pitch (note 79) each time.
  const auto ev = t.cmd("{\"cmd\":\"spu_events\",\"count\":4096}");
  int hats = 0;
  std::string hat_pitch;
  for (const auto& e : ev["events"])
    if (e["kind"] == "KEYON" && e["v"] == 2) {
      if (hats++ == 0) hat_pitch = e["pitch"];
      EXPECT_EQ(e["pitch"], hat_pitch);
    }
  EXPECT_GT(hats, 3);
  EXPECT_EQ(ev["count"], std::min<uint64_t>(ev.value("total", 0ull), 4096));

  // SPU RAM: reads stop at its end.
  const auto r = t.cmd("{\"cmd\":\"spu_ram\",\"addr\":\"0x7FFF0\",\"len\":64}");
  EXPECT_EQ(r["len"], 16);
  EXPECT_EQ(r["hex"].get<std::string>().size(), 32u);
  EXPECT_EQ(t.cmd("{\"cmd\":\"spu_ram\",\"addr\":\"0x80000\"}")["hex"], "");

  // Bad requests: the family's own error key, and nothing written.
  EXPECT_EQ(t.cmd("{\"cmd\":\"audio_wav\"}")["err"], "missing path");
  for (const char* bad : {"{\"cmd\":\"audio_wav\",\"path\":\"x.wav\",\"tap\":4}",
                          "{\"cmd\":\"audio_wav\",\"path\":\"../x.wav\"}", "{\"cmd\":\"audio_wav\",\"path\":\"/tmp/x.wav\"}",
                          "{\"cmd\":\"audio_wav\",\"path\":\"x.wav\",\"start\":\"0x7FFFFFFFFFFF\"}"})
    EXPECT_EQ(t.cmd(bad)["err"], "dump failed (bad tap/path or empty ring)") << bad;
  EXPECT_FALSE(fs::exists(t.dir() / "x.wav"));
  EXPECT_FALSE(fs::exists(t.dir().parent_path() / "x.wav"));

  // The whole SPU mix so far, and its first 1000 frames.
  const auto stats = t.cmd("{\"cmd\":\"audio_stats\"}");
  const auto& tap0 = stats["taps"][0];
  ASSERT_EQ(tap0["name"], "spu_out");
  const auto w = t.cmd("{\"cmd\":\"audio_wav\",\"path\":\"mix.wav\"}");
  ASSERT_TRUE(w.value("ok", false)) << w.dump();
  EXPECT_EQ(w["frames"], tap0["frames"]);
  EXPECT_EQ(w["rate"], 44100);
  const auto w1000 = t.cmd("{\"cmd\":\"audio_wav\",\"path\":\"first.wav\",\"count\":1000}");
  EXPECT_EQ(w1000["frames"], 1000);

  // Python's wave module reads the files; its counts of nonzero, audible
  // (above 256) frames and the peak equal the trace's own counters.
  const std::string script =
      "import wave,struct,sys\n"
      "def read(p):\n"
      "  w=wave.open(p,'rb'); n=w.getnframes()\n"
      "  d=struct.unpack('<%dh'%(2*n), w.readframes(n))\n"
      "  return w.getnchannels(), w.getsampwidth(), w.getframerate(), n, d\n"
      "c,sw,r,n,d=read(sys.argv[1])\n"
      "m=[max(abs(d[2*i]),abs(d[2*i+1])) for i in range(n)]\n"
      "print(c,sw,r,n,sum(1 for x in m if x),sum(1 for x in m if x>256),max(m))\n"
      "c2,sw2,r2,n2,d2=read(sys.argv[2])\n"
      "print(n2, 1 if d2==d[:2*n2] else 0)\n";
  const fs::path py = t.dir() / "check.py";
  std::ofstream(py) << script;
  std::string error;
  PlatSpawnOptions o;
  o.search_path = 1;
  PlatProcess* p = plat_process_spawn({"python3", py.string(), (t.dir() / "audio_dumps" / "mix.wav").string(),
                                       (t.dir() / "audio_dumps" / "first.wav").string()},
                                      &o, &error);
  ASSERT_NE(p, nullptr) << error;
  int code = -1;
  ASSERT_EQ(plat_process_wait(p, 120000, &code), 1);
  EXPECT_EQ(code, 0) << plat_process_stderr(p);
  std::istringstream out(plat_process_stdout(p));
  plat_process_release(p);
  int channels = 0, width = 0, rate = 0, match = 0;
  uint64_t frames = 0, nonzero = 0, audible = 0, first = 0;
  int peak = 0;
  out >> channels >> width >> rate >> frames >> nonzero >> audible >> peak >> first >> match;
  EXPECT_EQ(channels, 2);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(rate, 44100);
  EXPECT_EQ(frames, tap0["frames"].get<uint64_t>());
  EXPECT_EQ(nonzero, tap0["nonzero"].get<uint64_t>());
  EXPECT_EQ(audible, tap0["audible"].get<uint64_t>());
  EXPECT_EQ(peak, tap0["peak"].get<int>());
  EXPECT_GT(audible, frames / 4) << "the tune plays";
  EXPECT_EQ(first, 1000u);
  EXPECT_EQ(match, 1) << "the first 1000 frames are the start of the whole capture";

  EXPECT_EQ(t.cmd("{\"cmd\":\"spu_events_reset\"}")["ok"], true);
  const auto after = t.cmd("{\"cmd\":\"spu_events\"}");
  EXPECT_EQ(after["total"], 0);
  EXPECT_EQ(after["count"], 0);
  EXPECT_TRUE(after["events"].empty());
  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  t.cmd("{\"cmd\":\"quit\"}");
  EXPECT_EQ(t.finish(), 0);
}

// The enhanced mix on the demo's tune: while CD audio and XA play the
// canonical mix is kept; once only the SPU's voices sound, the verifier
// compares the two mixes window by window and proves them alike.
TEST_F(SpuCommandsRun, EnhancedMixPassesItsVerifierOnTheDemoTune) {
  Tavrun t(root_ / "hq", {{"PSX_AUDIO_SHADOW", "1"}});
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  // The enhanced mix reports in the display timing.
  const auto early = t.cmd("{\"cmd\":\"display_timing\"}");
  EXPECT_EQ(early["spu_hq_enabled"], 1) << early.dump();
  // About 15 seconds of tune after the last XA sector (frame 250).
  bool proven = false;
  nlohmann::json s;
  for (uint64_t f = 400; f <= 1400 && !proven; f += 100) {
    ASSERT_TRUE(t.reach(f));
    s = t.cmd("{\"cmd\":\"display_timing\"}");
    proven = s.value("spu_hq_proven", 0) == 1;
  }
  EXPECT_TRUE(proven) << s.dump();
  EXPECT_EQ(s["spu_hq_reverts"], 0);
  EXPECT_GE(s.value("spu_hq_correlation", 0.0), 0.5);
  EXPECT_GE(s.value("spu_hq_level_ratio", 0.0), 0.55);
  EXPECT_LE(s.value("spu_hq_level_ratio", 9.0), 1.6);
  EXPECT_NE(t.err().find("[spu_shadow] CD/XA input: canonical mix immediately"), std::string::npos)
      << "the demo's CD audio kept the canonical mix";
  EXPECT_EQ(t.err().find("DEGRADED"), std::string::npos);
  t.cmd("{\"cmd\":\"quit\"}");
  EXPECT_EQ(t.finish(), 0);
}

}  // namespace
