// Sound processor: registers, voices, envelopes, the sample clock, reverb,
// transfers, rings, private voices and the snapshot.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include "adpcm_encoder.h"
#include "../support/standin_core.h"
#include "devices/audio_trace.h"
#include "devices/spu.h"

namespace {

constexpr uint32_t kBase = 0x1F801C00;
constexpr uint32_t kMainVolL = 0x1F801D80, kMainVolR = 0x1F801D82;
constexpr uint32_t kRevVolL = 0x1F801D84;
constexpr uint32_t kKonLo = 0x1F801D88, kKoffLo = 0x1F801D8C;
constexpr uint32_t kEndxLo = 0x1F801D9C;
constexpr uint32_t kMbase = 0x1F801DA2, kIrqAddr = 0x1F801DA4, kTransferAddr = 0x1F801DA6;
constexpr uint32_t kSpucnt = 0x1F801DAA, kSpustat = 0x1F801DAE;
constexpr uint32_t kCdVolL = 0x1F801DB0;
constexpr uint32_t kCurMainL = 0x1F801DB8;
constexpr uint32_t kReverb = 0x1F801DC0;

constexpr uint16_t kEnable = 0x8000, kIrqEnable = 0x0040, kReverbWrites = 0x0080;
constexpr uint16_t kCdEnable = 0x0001, kCdReverb = 0x0004;

// Fast attack (rate 0), decay straight into a sustain that holds (rate 127),
// fastest release.
constexpr uint16_t kAdsr1Hold = 0x00FF;
constexpr uint16_t kAdsr2Hold = 0x1FC0;

uint32_t vreg(int v, int off) { return kBase + static_cast<uint32_t>(v) * 16 + static_cast<uint32_t>(off); }

class Spu : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake_cycles = 1000;
    g_fake_irqs.clear();
    spu_init();
    spu_set_output_gate(nullptr);
    spu_set_pcm_overlay(nullptr);
  }

  static void samples(uint64_t n) {
    g_fake_cycles += n * SPU_CYCLES_PER_SAMPLE;
    spu_catch_up();
  }

  static void upload(uint32_t addr, const std::vector<uint8_t>& bytes) {
    spu_write(kTransferAddr, addr / 8);
    for (size_t i = 0; i < bytes.size(); i += 4) {
      uint32_t w = 0;
      for (size_t k = 0; k < 4 && i + k < bytes.size(); ++k) w |= static_cast<uint32_t>(bytes[i + k]) << (8 * k);
      spu_dma_write(w);
    }
  }

  static void setup_voice(int v, uint32_t addr, uint16_t pitch, uint16_t adsr1 = kAdsr1Hold,
                          uint16_t adsr2 = kAdsr2Hold) {
    spu_write(vreg(v, 0), 0x3FFF);
    spu_write(vreg(v, 2), 0x3FFF);
    spu_write(vreg(v, 4), pitch);
    spu_write(vreg(v, 6), addr / 8);
    spu_write(vreg(v, 8), adsr1);
    spu_write(vreg(v, 10), adsr2);
  }

  static SpuVoiceState voice(int v) {
    SpuVoiceState st;
    spu_get_voice_state(v, &st);
    return st;
  }

  static std::vector<SpuEvent> events() {
    std::vector<SpuEvent> ev(256);
    ev.resize(spu_event_get(ev.data(), 256));
    return ev;
  }

  // n frames of CD audio at 1000 through the switched-on SPU, mixed.
  static void sound(uint32_t n) {
    spu_write(kSpucnt, kEnable | kCdEnable);
    spu_write(kCdVolL, 0x7FFF);
    spu_write(kMainVolL, 0x3FFF);
    const std::vector<int16_t> cd(2 * static_cast<size_t>(n), 1000);
    spu_cd_audio_push(cd.data(), n);
    samples(n);
  }

  static std::vector<int16_t> pop_all() {
    std::vector<int16_t> out(static_cast<size_t>(spu_output_available()) * 2);
    spu_output_pop(out.data(), static_cast<uint32_t>(out.size() / 2));
    return out;
  }
};

std::vector<uint8_t> dc_blocks(std::vector<uint8_t> flags, int16_t value = 7 << 12) {
  std::vector<int16_t> pcm(flags.size() * 28, value);
  return adpcm::encode(pcm, flags);
}

// ---- Sample clock ----

TEST_F(Spu, CatchUpMixesOneSamplePer768Cycles) {
  struct Case {
    uint64_t cycles;
    uint64_t frames;
    uint64_t blocks;
  } cases[] = {{767, 0, 0}, {768, 1, 1}, {768 * 2049ull, 2049, 2}, {768 * 3 + 767, 3, 1}};
  for (const Case& c : cases) {
    SetUp();
    uint64_t blocks0 = spu_render_blocks();
    g_fake_cycles += c.cycles;
    spu_catch_up();
    SpuDebugInfo info;
    spu_debug_info(&info);
    EXPECT_EQ(info.render_frames, c.frames) << c.cycles;
    EXPECT_EQ(spu_render_blocks() - blocks0, c.blocks) << c.cycles;
    EXPECT_EQ(static_cast<uint64_t>(spu_output_available()), c.frames);
  }
}

TEST_F(Spu, RemainderCarriesToTheNextCall) {
  g_fake_cycles += 767;
  spu_catch_up();
  g_fake_cycles += 1;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 1);
}

TEST_F(Spu, TimeGoingBackwardsReanchorsWithoutMixing) {
  g_fake_cycles -= 500;
  spu_catch_up();
  g_fake_cycles += 767;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 0);
  g_fake_cycles += 1;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 1);
}

// ---- ADPCM playback, flags and envelope ----

TEST_F(Spu, DcBlockDecodesThroughGaussianInterpolationAndVolumes) {
  upload(0x1000, dc_blocks({0, 0, 0, adpcm::kEnd | adpcm::kRepeat}));
  spu_write(kSpucnt, kEnable);
  spu_write(kMainVolL, 0x3FFF);
  spu_write(kMainVolR, 0x3FFF);
  setup_voice(0, 0x1000, 0x1000);
  spu_write(kKonLo, 1);
  samples(10);
  std::vector<int16_t> out = pop_all();
  ASSERT_EQ(out.size(), 20u);
  // Steady state: four equal samples of 0x7000 weighted by the table's
  // phase-0 sum (32640), the held envelope 0x7FFF, then voice and main
  // volumes of 0x7FFE.
  const int32_t voice_out = 28559;
  const int32_t dry = (0x7FFE * voice_out) >> 15;
  const int32_t expect = (dry * 0x7FFE) >> 15;
  for (int i = 4; i < 10; ++i) {
    EXPECT_EQ(out[i * 2], expect) << i;
    EXPECT_EQ(out[i * 2 + 1], expect) << i;
  }
  EXPECT_EQ(out[0], 0);  // the envelope starts at 0
  EXPECT_EQ(voice(0).env, 0x7FFF);
}

TEST_F(Spu, LoopStartAndEndRepeatLoopWithoutTouchingTheEnvelope) {
  upload(0x1000, dc_blocks({adpcm::kLoopStart, 0, adpcm::kEnd | adpcm::kRepeat}));
  spu_write(kSpucnt, kEnable);
  setup_voice(0, 0x1000, 0x4000);  // 4 samples per output sample: 7 outputs per block
  spu_write(kKonLo, 1);
  samples(15);  // third block fetched: end flag seen
  EXPECT_EQ(spu_read(kEndxLo) & 1, 1u);
  EXPECT_EQ(spu_read(vreg(0, 14)), 0x1000u / 8);  // loop start updated the repeat register
  samples(7);  // next fetch jumps to the loop start
  SpuVoiceState st = voice(0);
  EXPECT_EQ(st.active, 1u);
  EXPECT_EQ(st.cur_addr, 0x1010u);
  EXPECT_EQ(st.env, 0x7FFF);
  bool looped = false;
  for (const SpuEvent& e : events())
    if (e.kind == SPU_EVENT_END_LOOP && e.voice == 0 && e.address == 0x1000) looped = true;
  EXPECT_TRUE(looped);
}

TEST_F(Spu, EndWithoutRepeatSilencesAndEndsInTheSameSample) {
  upload(0x2000, dc_blocks({0, adpcm::kEnd}));
  spu_write(kSpucnt, kEnable);
  setup_voice(2, 0x2000, 0x4000);
  spu_write(kKonLo, 1 << 2);
  samples(14);
  EXPECT_EQ(voice(2).active, 1u);
  samples(1);
  SpuVoiceState st = voice(2);
  EXPECT_EQ(st.active, 0u);
  EXPECT_EQ(st.env, 0);
  EXPECT_EQ(st.env_phase, 3);
  ASSERT_FALSE(events().empty());
  EXPECT_EQ(events().back().kind, SPU_EVENT_END_STOP);
}

TEST_F(Spu, EndedVoiceKeepsFetchingWhilePitchIsSet) {
  upload(0x2000, dc_blocks({adpcm::kEnd}));
  spu_write(kSpucnt, kEnable);
  setup_voice(3, 0x2000, 0x4000);
  spu_write(kKonLo, 1 << 3);
  samples(8);
  EXPECT_EQ(voice(3).active, 0u);
  uint32_t addr = voice(3).cur_addr;
  samples(7);
  EXPECT_NE(voice(3).cur_addr, addr);  // still fetching
  spu_write(vreg(3, 4), 0);
  addr = voice(3).cur_addr;
  samples(20);
  EXPECT_EQ(voice(3).cur_addr, addr);  // pitch 0: stands still
}

TEST_F(Spu, HeaderFilterAboveFourAndShiftAboveTwelveAreClamped) {
  // Header 0x5D: filter 5 (no prediction), shift 13 (acts as 12).
  std::vector<uint8_t> blk(16, 0x77);  // every nibble 7
  blk[0] = 0x5D;
  blk[1] = adpcm::kEnd | adpcm::kRepeat;
  std::vector<uint8_t> ref = blk;
  ref[0] = 0x0C;  // filter 0, shift 12
  upload(0x3000, blk);
  upload(0x3010, ref);
  spu_write(kSpucnt, kEnable);
  spu_write(kMainVolL, 0x3FFF);
  setup_voice(0, 0x3000, 0x1000);
  setup_voice(1, 0x3010, 0x1000);
  spu_write(vreg(1, 0), 0);  // voice 1 only reaches its capture buffer
  spu_write(vreg(1, 2), 0);
  spu_write(vreg(0, 2), 0);
  spu_write(kKonLo, 3);
  samples(8);
  // Voice 1's output sits in the capture buffer at 0x800.
  uint8_t cap[16];
  spu_ram_peek(0x800, cap, sizeof(cap));
  std::vector<int16_t> out = pop_all();
  int16_t last_cap = static_cast<int16_t>(cap[14] | (cap[15] << 8));
  // Both voices decode the same samples, so voice 0's dry output equals
  // voice 1's captured output after the same volumes.
  int32_t expect = (((0x7FFE * last_cap) >> 15) * 0x7FFE) >> 15;
  EXPECT_EQ(out[7 * 2], expect);
  EXPECT_NE(last_cap, 0);
}

// ---- Envelope edge cases ----

TEST_F(Spu, EnvelopeRatesThatNeverMove) {
  spu_write(kSpucnt, kEnable);
  upload(0x1000, dc_blocks({0, adpcm::kEnd | adpcm::kRepeat}));
  // Attack at rate 127 stays at 0.
  setup_voice(0, 0x1000, 0x1000, 0x7F00 | 0x00FF, kAdsr2Hold);
  spu_write(kKonLo, 1);
  samples(500);
  EXPECT_EQ(voice(0).env, 0);
  EXPECT_EQ(voice(0).env_phase, 0);
  // Release at rate 124 (field 31) stays where key off found it.
  setup_voice(1, 0x1000, 0x1000, kAdsr1Hold, 0x1FC0 | 0x1F);
  spu_write(kKonLo, 2);
  samples(10);
  spu_write(kKoffLo, 2);
  samples(500);
  EXPECT_EQ(voice(1).env, 0x7FFF);
  EXPECT_EQ(voice(1).env_phase, 3);
  EXPECT_EQ(voice(1).active, 1u);
}

TEST_F(Spu, SustainAtRate120CountsOnePerSample) {
  spu_write(kSpucnt, kEnable);
  upload(0x1000, dc_blocks({0, adpcm::kEnd | adpcm::kRepeat}));
  setup_voice(0, 0x1000, 0x1000, kAdsr1Hold, static_cast<uint16_t>(120 << 6));
  spu_write(kKonLo, 1);
  samples(5);  // attack done, decay falls straight into sustain
  ASSERT_EQ(voice(0).env_phase, 2);
  std::vector<uint8_t> a(SPU_SNAPSHOT_SHORT_PHASE), b(SPU_SNAPSHOT_SHORT_PHASE);
  spu_snapshot_write(a.data());
  samples(100);
  spu_snapshot_write(b.data());
  auto counter = [](const std::vector<uint8_t>& blob) {
    const uint8_t* p = &blob[512 + 97];  // voice 0's envelope counter
    return static_cast<uint32_t>(p[0] | (p[1] << 8) | (p[2] << 16) | (p[3] << 24));
  };
  EXPECT_EQ(counter(b) - counter(a), 100u);
}

TEST_F(Spu, KeyOffCases) {
  spu_write(kSpucnt, kEnable);
  upload(0x1000, dc_blocks({0, adpcm::kEnd | adpcm::kRepeat}));
  // A voice that is not keyed: key off records nothing.
  uint64_t before = spu_event_total();
  spu_write(kKoffLo, 1 << 5);
  EXPECT_EQ(spu_event_total(), before);
  EXPECT_EQ(voice(5).env_phase, 0);
  // A keyed voice whose level is still 0 ends at the next sample even with
  // the slowest release.
  setup_voice(4, 0x1000, 0x1000, 0x7F00, 0x1F);
  spu_write(kKonLo, 1 << 4);
  samples(3);
  ASSERT_EQ(voice(4).env, 0);
  spu_write(kKoffLo, 1 << 4);
  EXPECT_EQ(voice(4).active, 1u);
  samples(1);
  EXPECT_EQ(voice(4).active, 0u);
}

TEST_F(Spu, VolumeRegistersAndSweeps) {
  spu_write(kSpucnt, kEnable);
  // Fixed main volume reads back twice the register at DB8.
  spu_write(kMainVolL, 0x1234);
  EXPECT_EQ(spu_read(kCurMainL), 0x2468u);
  EXPECT_EQ(spu_read(kMainVolL), 0x1234u);
  // Sweep mode keeps the current level; a linear increase at rate 0 moves it.
  spu_write(vreg(0, 0), 0x2000);
  spu_write(vreg(0, 0), 0x8000 | 0x7F);  // sweep at rate 127: never moves
  EXPECT_EQ(spu_read(vreg(0, 0)), 0x4000u);
  samples(100);
  EXPECT_EQ(spu_read(vreg(0, 0)), 0x4000u);
  EXPECT_EQ(spu_read(0x1F801E00), 0x4000u);
  spu_write(vreg(0, 0), 0x8000 | 0x00);  // linear increase, fastest
  samples(1);
  EXPECT_EQ(spu_read(vreg(0, 0)), 0x4000u + (7u << 11));
  // Negative phase sweeps the magnitude and stores it negated.
  spu_write(vreg(1, 2), 0x1000);  // level 0x2000
  spu_write(vreg(1, 2), 0x8000 | 0x1000 | 0x00);
  samples(1);
  // The positive level clamps to 0 in negative phase, then steps up.
  EXPECT_EQ(static_cast<int16_t>(spu_read(vreg(1, 2))), -(7 << 11));
}

TEST_F(Spu, MainVolumeOfASampleIsTheLevelBeforeItsSweepStep) {
  spu_write(kSpucnt, kEnable);
  std::vector<int16_t> cd(4, 0x4000);
  spu_write(kCdVolL, 0x7FFF);
  spu_write(kSpucnt, kEnable | kCdEnable);
  spu_write(kMainVolL, 0);                // level 0
  spu_write(kMainVolL, 0x8000 | 0x00);    // then sweep up at rate 0
  spu_cd_audio_push(cd.data(), 2);
  samples(2);
  std::vector<int16_t> out = pop_all();
  EXPECT_EQ(out[0], 0);  // first sample: level 0 before the step
  EXPECT_EQ(out[2], (16383 * (7 << 11)) >> 15);
}

// ---- Status, interrupts ----

TEST_F(Spu, SpustatCaptureHalfTogglesEvery256Samples) {
  spu_write(kSpucnt, kEnable | 0x20 | 0x3);
  EXPECT_EQ(spu_read(kSpustat) & 0x800, 0u);
  EXPECT_EQ(spu_read(kSpustat) & 0xBF, 0x23u | 0x80u);
  samples(256);
  EXPECT_EQ(spu_read(kSpustat) & 0x800, 0x800u);
  samples(256);
  EXPECT_EQ(spu_read(kSpustat) & 0x800, 0u);
}

TEST_F(Spu, InterruptAddressChecks) {
  spu_write(kIrqAddr, 0x2001);  // byte address 0x10008
  // Interrupt enable clear: nothing, whatever the address.
  spu_write(kSpucnt, kEnable);
  spu_write(kTransferAddr, 0x2001);
  spu_dma_write(0);
  EXPECT_TRUE(g_fake_irqs.empty());
  // Armed: a DMA word spanning the unit raises line 9 with the unit's address.
  spu_write(kTransferAddr, 0x2000);
  spu_write(kSpucnt, kEnable | kIrqEnable);
  spu_dma_write(0);  // 0x10000-0x10003: unit 0x2000, no match
  EXPECT_TRUE(g_fake_irqs.empty());
  spu_dma_write(0);  // 0x10004-0x10007
  spu_dma_write(0);  // 0x10008: match
  ASSERT_EQ(g_fake_irqs.size(), 1u);
  EXPECT_EQ(g_fake_irqs[0].line, 9);
  EXPECT_EQ(g_fake_irqs[0].detail, 0x10008);
  EXPECT_EQ(spu_read(kSpustat) & 0x40, 0x40u);
  EXPECT_EQ(spu_irq_can_raise(), 0);
  // Flag set: a second match raises nothing until acknowledged.
  spu_write(kTransferAddr, 0x2001);
  spu_dma_write(0);
  EXPECT_EQ(g_fake_irqs.size(), 1u);
  spu_write(kSpucnt, kEnable);
  EXPECT_EQ(spu_read(kSpustat) & 0x40, 0u);
  spu_write(kSpucnt, kEnable | kIrqEnable);
  // Re-arming checks the transfer address, which now sits on the unit.
  EXPECT_EQ(g_fake_irqs.size(), 2u);
  SpuEvent ev = events().back();
  EXPECT_EQ(ev.kind, SPU_EVENT_IRQ);
  EXPECT_EQ(ev.voice, 255);
}

TEST_F(Spu, BlockFetchHitsTheInterruptAddress) {
  upload(0x4000, dc_blocks({0, adpcm::kEnd | adpcm::kRepeat}));
  spu_write(kIrqAddr, 0x4010 / 8);
  spu_write(kSpucnt, kEnable | kIrqEnable);
  setup_voice(0, 0x4000, 0x4000);
  spu_write(kKonLo, 1);
  samples(7);
  EXPECT_TRUE(g_fake_irqs.empty());
  samples(1);  // second block fetched
  ASSERT_EQ(g_fake_irqs.size(), 1u);
  EXPECT_EQ(g_fake_irqs[0].detail, 0x4010);
}

TEST_F(Spu, CaptureBufferWritesHitTheInterruptAddress) {
  // Sample j writes each capture buffer at its start + 2j: the unit 16 bytes
  // in is first written by sample 8 (the ninth). Past the four buffers
  // nothing is written, however long the SPU runs.
  struct Case {
    uint32_t target;  // byte address of the unit
    bool hit;
  };
  const Case cases[] = {{0x010, true}, {0x410, true}, {0x810, true}, {0xC10, true}, {0x1000, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    SetUp();
    spu_write(kMbase, 0xFFFF);  // the reverb's work area: the last 8 bytes
    spu_write(kIrqAddr, c.target / 8);
    spu_write(kSpucnt, kEnable | kIrqEnable);
    samples(8);
    EXPECT_TRUE(g_fake_irqs.empty());
    samples(c.hit ? 1 : 1024);
    ASSERT_EQ(g_fake_irqs.size(), c.hit ? 1u : 0u);
    if (c.hit) {
      EXPECT_EQ(g_fake_irqs[0].detail, static_cast<int>(c.target));
    }
  }
}

// ---- Transfers ----

TEST_F(Spu, TransfersAtTheEndOfSoundRam) {
  auto peek = [](uint32_t a, int n) {
    std::vector<uint8_t> b(static_cast<size_t>(n));
    spu_ram_peek(a, b.data(), static_cast<uint32_t>(n));
    return b;
  };
  spu_write(kTransferAddr, 0x7FFF8 / 8);
  spu_dma_write(0x01020304);
  spu_dma_write(0xAABBCCDD);  // at 0x7FFFC: all four bytes land
  EXPECT_EQ(peek(0x7FFFC, 4), (std::vector<uint8_t>{0xDD, 0xCC, 0xBB, 0xAA}));
  spu_dma_write(0x11223344);  // the address wrapped to 0
  EXPECT_EQ(peek(0, 4), (std::vector<uint8_t>{0x44, 0x33, 0x22, 0x11}));
  // FIFO writes move by 2; a word at 0x7FFFE is dropped and the address wraps to 2.
  spu_write(kTransferAddr, 0x7FFF8 / 8);
  spu_write(0x1F801DA8, 0x1111);
  spu_write(0x1F801DA8, 0x2222);
  spu_write(0x1F801DA8, 0x3333);
  spu_dma_write(0xFFFFFFFF);
  EXPECT_EQ(peek(0x7FFF8, 8), (std::vector<uint8_t>{0x11, 0x11, 0x22, 0x22, 0x33, 0x33, 0xBB, 0xAA}));
  spu_dma_write(0x55667788);
  EXPECT_EQ(peek(0, 6), (std::vector<uint8_t>{0x44, 0x33, 0x88, 0x77, 0x66, 0x55}));
  spu_write(kTransferAddr, 0);
  EXPECT_EQ(spu_dma_read(), 0x77883344u);
  std::vector<uint8_t> big(64);
  EXPECT_EQ(spu_ram_peek(0x7FFF0, big.data(), 64), 16u);
  EXPECT_EQ(spu_ram_peek(0x80000, big.data(), 4), 0u);
  EXPECT_EQ(spu_ram_peek(0, nullptr, 4), 0u);
  EXPECT_EQ(spu_get_ram_bytes(), 0x80000u);
}

// ---- Output ring and gate ----

TEST_F(Spu, OutputRingKeepsTheNewestFrames) {
  uint64_t drops0 = spu_output_overflow_drops();
  samples(20000);
  EXPECT_EQ(spu_output_available(), 16384);
  EXPECT_EQ(spu_output_overflow_drops() - drops0, 3616u);
  std::vector<int16_t> buf(2 * 20000);
  EXPECT_EQ(spu_output_pop(buf.data(), 100), 100u);
  spu_output_drop(1000000);
  EXPECT_EQ(spu_output_available(), 0);
  EXPECT_EQ(spu_output_pop(buf.data(), 10), 0u);
}

// A switched-off SPU puts out silence, also right after it sounded (its
// blocks are cleared once, then kept clear).
TEST_F(Spu, SwitchedOffOutputIsSilentAfterSound) {
  sound(3000);
  std::vector<int16_t> loud = pop_all();
  ASSERT_EQ(loud.size(), 2u * 3000);
  EXPECT_NE(loud[2 * 2999], 0);
  spu_write(kSpucnt, 0);
  for (int round = 0; round < 3; ++round) {
    samples(2500);
    const std::vector<int16_t> quiet = pop_all();
    ASSERT_EQ(quiet.size(), 2u * 2500);
    EXPECT_EQ(std::count(quiet.begin(), quiet.end(), 0), 2 * 2500) << round;
  }
}

// A switched-off SPU's blocks are owed to the output ring, not copied: they
// still read back as zeros where the ring held sound on its last lap, when
// popped after a drop, ahead of sound, and after the ring overflowed.
TEST_F(Spu, SilentBlocksReadBackAsZerosOverOlderSound) {
  auto zeros = [](const std::vector<int16_t>& v, size_t from, size_t to) {
    return std::count(v.begin() + static_cast<std::ptrdiff_t>(2 * from), v.begin() + static_cast<std::ptrdiff_t>(2 * to), 0);
  };
  sound(16500);  // every slot of the ring holds sound
  ASSERT_EQ(pop_all().size(), 2u * 16384);
  spu_write(kSpucnt, 0);
  samples(2500);
  spu_output_drop(1000);
  std::vector<int16_t> out = pop_all();
  ASSERT_EQ(out.size(), 2u * 1500);
  EXPECT_EQ(zeros(out, 0, 1500), 2 * 1500);

  samples(100);
  sound(100);
  out = pop_all();
  ASSERT_EQ(out.size(), 2u * 200);
  EXPECT_EQ(zeros(out, 0, 100), 2 * 100) << "the silence ahead of the sound";
  EXPECT_NE(out[2 * 199], 0);

  sound(16384);
  spu_write(kSpucnt, 0);
  const uint64_t drops0 = spu_output_overflow_drops();
  samples(20000);
  EXPECT_EQ(spu_output_overflow_drops() - drops0, 20000u);  // the sound and 3616 silent frames
  out = pop_all();
  ASSERT_EQ(out.size(), 2u * 16384);
  EXPECT_EQ(zeros(out, 0, 16384), 2 * 16384);
}

// A switched-off SPU's blocks reach the trace's mix tap as silence: counted
// at once, and zeros in the dump where an older lap of the ring held sound.
TEST_F(Spu, SwitchedOffBlocksReachTheTraceAsSilence) {
  namespace fs = std::filesystem;
  const fs::path old = fs::current_path();
  const fs::path dir = fs::temp_directory_path() / ("tav_spu_trace_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  fs::current_path(dir);
  audio_trace_init();
  const std::vector<int16_t> sevens(2 * static_cast<size_t>(AUDIO_TRACE_TAP_FRAMES), 7);
  audio_trace_pcm(0, sevens.data(), static_cast<int>(AUDIO_TRACE_TAP_FRAMES));  // an older lap
  sound(3000);
  spu_write(kSpucnt, 0);
  AudioTraceStats before;
  audio_trace_get_stats(&before);
  samples(2500);
  AudioTraceStats after;
  audio_trace_get_stats(&after);
  EXPECT_EQ(after.taps[0].total - before.taps[0].total, 2500u);
  EXPECT_EQ(after.taps[0].nonzero, before.taps[0].nonzero);
  const int64_t from = static_cast<int64_t>(after.taps[0].total) - 2501;
  ASSERT_EQ(audio_trace_dump_wav(0, "mix.wav", from, 0), 2501);
  std::ifstream in(fs::path(AUDIO_DUMP_DIR) / "mix.wav", std::ios::binary);
  std::vector<uint8_t> f((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(f.size(), 44u + 4u * 2501);
  EXPECT_NE(f[44] | f[45], 0) << "the last sounding frame";
  EXPECT_EQ(std::count(f.begin() + 48, f.end(), 0), 4 * 2500);
  fs::current_path(old);
  fs::remove_all(dir);
}

TEST_F(Spu, OutputRingOrderAcrossTheWrap) {
  spu_write(kSpucnt, kEnable | kCdEnable);
  spu_write(kCdVolL, 0x7FFF);
  spu_write(kMainVolL, 0x3FFF);
  std::vector<int16_t> cd(2 * 16500);
  for (int i = 0; i < 16500; ++i) cd[i * 2] = static_cast<int16_t>(i);
  spu_cd_audio_push(cd.data(), 16500);
  samples(16500);
  std::vector<int16_t> out = pop_all();
  ASSERT_EQ(out.size(), 2u * 16384);
  // The oldest kept frame is sample 116; levels pass CD and main volume.
  auto level = [](int x) { return ((x * 0x7FFF >> 15) * 0x7FFE) >> 15; };
  EXPECT_EQ(out[0], level(116));
  EXPECT_EQ(out[2 * 16383], level(16499));
}

int s_gate_answer;
int test_gate() { return s_gate_answer; }
int s_overlay_calls;
void test_overlay(int16_t* frames, uint32_t n) {
  ++s_overlay_calls;
  for (uint32_t i = 0; i < n * 2; ++i) frames[i] = static_cast<int16_t>(frames[i] + 100);
}

TEST_F(Spu, GateSuppressesDeliveryButNotMixingOrOverlay) {
  spu_set_output_gate(test_gate);
  spu_set_pcm_overlay(test_overlay);
  s_gate_answer = 1;
  s_overlay_calls = 0;
  samples(100);
  EXPECT_EQ(spu_output_available(), 0);
  EXPECT_EQ(s_overlay_calls, 1);
  s_gate_answer = 0;
  samples(10);
  std::vector<int16_t> out = pop_all();
  ASSERT_EQ(out.size(), 20u);
  EXPECT_EQ(out[0], 100);  // the overlay mixes into the delivered block
}

// ---- CD audio ring ----

TEST_F(Spu, CdRingOverflowAndSnapshot) {
  std::vector<int16_t> big(2 * 400000);
  for (int i = 0; i < 400000; ++i) big[i * 2] = static_cast<int16_t>(i & 0x7FFF);
  spu_cd_audio_push(big.data(), 400000);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 352800u);
  EXPECT_EQ(info.cd_overflow_frames, 47200u);
  ASSERT_EQ(spu_cd_snapshot_bytes(), 4 + 4 * 352800);
  std::vector<uint8_t> snap(static_cast<size_t>(spu_cd_snapshot_bytes()));
  spu_cd_snapshot_write(snap.data());
  EXPECT_EQ(snap[4] | (snap[5] << 8), 47200 & 0x7FFF);  // oldest kept frame first
  // Refusals change nothing; an empty ring restores from 4 bytes.
  uint8_t empty[4] = {0, 0, 0, 0};
  EXPECT_EQ(spu_cd_snapshot_read(nullptr, 4), 0);
  EXPECT_EQ(spu_cd_snapshot_read(empty, 3), 0);
  EXPECT_EQ(spu_cd_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size() - 1)), 0);
  EXPECT_EQ(spu_cd_snapshot_bytes(), 4 + 4 * 352800);
  EXPECT_EQ(spu_cd_snapshot_read(empty, 4), 1);
  EXPECT_EQ(spu_cd_snapshot_bytes(), 4);
  EXPECT_EQ(spu_cd_snapshot_read(snap.data(), static_cast<uint32_t>(snap.size())), 1);
  EXPECT_EQ(spu_cd_snapshot_bytes(), 4 + 4 * 352800);
}

TEST_F(Spu, CdConsumptionFollowsTheEnableBits) {
  std::vector<int16_t> cd(2 * 100, 1000);
  spu_cd_audio_push(cd.data(), 100);
  // SPU disabled: nothing is consumed.
  samples(10);
  SpuDebugInfo info;
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 100u);
  // Enabled, CD input off: consumed but not heard, no underflow counted.
  spu_write(kSpucnt, kEnable);
  spu_write(kMainVolL, 0x3FFF);
  spu_write(kCdVolL, 0x7FFF);
  samples(150);
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_frames, 0u);
  EXPECT_EQ(info.cd_underflow_frames, 0u);
  EXPECT_EQ(info.nonzero_frames, 0u);
  // CD input on with the ring empty counts underflows.
  spu_write(kSpucnt, kEnable | kCdEnable);
  samples(5);
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_underflow_frames, 5u);
  spu_cd_audio_reset();
  samples(5);
  spu_debug_info(&info);
  EXPECT_EQ(info.cd_underflow_frames, 0u);  // nothing pushed since the reset
}

// ---- Reverb ----

void write_reverb(int reg, uint16_t v) { spu_write(kReverb + static_cast<uint32_t>(reg) * 2, v); }

TEST_F(Spu, ReverbImpulseGivesTheExpectedFirstEchoes) {
  enum { dAPF1 = 0, dAPF2 = 1, vIIR = 2, vCOMB1 = 3, vWALL = 7, vAPF1 = 8, vAPF2 = 9, mLSAME = 10,
         mLCOMB1 = 12, dLSAME = 16, mLAPF1 = 26, mLAPF2 = 28, vLIN = 30 };
  // Left side: a same-side reflection whose wall tap trails it by 8 steps
  // (16 output samples) at half level, read back by comb 1 at the same
  // position, with both all-pass stages transparent (coefficient 0,
  // displacement 0). Every other register is 0.
  spu_write(kMbase, 0xF000);
  write_reverb(mLSAME, 0x100);
  write_reverb(mLCOMB1, 0x100);
  write_reverb(dLSAME, 0xFE);
  write_reverb(mLAPF1, 0x200);
  write_reverb(mLAPF2, 0x300);
  write_reverb(dAPF1, 0);
  write_reverb(dAPF2, 0);
  write_reverb(vIIR, 0x7FFF);
  write_reverb(vWALL, 0x4000);
  write_reverb(vLIN, 0x7FFF);
  write_reverb(vCOMB1, 0x7FFF);
  write_reverb(vAPF1, 0);
  write_reverb(vAPF2, 0);
  spu_write(kRevVolL, 0x7FFF);
  spu_write(kMainVolL, 0x3FFF);
  spu_write(kMainVolR, 0);
  spu_write(kCdVolL, 0x7FFF);
  spu_write(kSpucnt, kEnable | kReverbWrites | kCdEnable | kCdReverb);
  std::vector<int16_t> cd(2 * 64, 0);
  cd[0] = 0x4000;
  spu_cd_audio_push(cd.data(), 64);
  samples(52);
  std::vector<int16_t> out = pop_all();
  const int16_t expect[52] = {16382, 4092, 8186, 4092, 0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    0,    0, 2044,
                              4090,  2044, 0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0,    1020, 2042, 1020,
                              0,     0,    0,    0,    0, 0, 0, 0, 0, 0, 0, 0, 0,    508,  1018, 508};
  for (int i = 0; i < 52; ++i) {
    EXPECT_EQ(out[i * 2], expect[i]) << "sample " << i;
    EXPECT_EQ(out[i * 2 + 1], 0) << "sample " << i;
  }
}

TEST_F(Spu, ReverbWithWritesOffReadsButNeverWrites) {
  spu_write(kMbase, 0xFFFF);  // an 8-byte work area
  write_reverb(30, 0x7FFF);
  write_reverb(2, 0x7FFF);
  spu_write(kIrqAddr, 0xFFFF);
  spu_write(kCdVolL, 0x7FFF);
  spu_write(kSpucnt, kEnable | kIrqEnable | kCdEnable | kCdReverb);
  std::vector<int16_t> cd(2 * 8, 0x4000);
  spu_cd_audio_push(cd.data(), 8);
  samples(8);
  const uint8_t* ram = spu_get_ram_ptr();
  for (uint32_t a = 0x7FFF8; a < 0x80000; ++a) EXPECT_EQ(ram[a], 0) << a;
  // The reads still ran the interrupt check on the work area.
  ASSERT_FALSE(g_fake_irqs.empty());
  EXPECT_EQ(g_fake_irqs[0].detail, 0x7FFF8);
  SpuGlobalState gs;
  spu_get_global_state(&gs);
  EXPECT_GE(gs.rev_cur, 0x7FFF8u);
  EXPECT_LE(gs.rev_cur, 0x7FFFEu);
}

// ---- Banks and private voices ----

TEST_F(Spu, SampleBankRegistration) {
  std::vector<uint8_t> a = dc_blocks({0, adpcm::kEnd}), b = dc_blocks({0, adpcm::kEnd}, 100);
  EXPECT_EQ(spu_register_sample_bank(0, a.data(), 32), 0);
  EXPECT_EQ(spu_register_sample_bank(32, a.data(), 32), 0);
  EXPECT_EQ(spu_register_sample_bank(1, a.data(), 17), 0);
  EXPECT_EQ(spu_register_sample_bank(1, nullptr, 32), 0);
  EXPECT_EQ(spu_register_sample_bank(1, a.data(), 32), 1);
  EXPECT_EQ(spu_register_sample_bank(1, a.data(), 32), 1);  // same bytes again
  EXPECT_EQ(spu_register_sample_bank(1, b.data(), 32), 0);  // different bytes refused
  EXPECT_EQ(spu_bind_next_voice_bank(0, 1), 1);
  EXPECT_EQ(spu_bind_next_voice_bank(0, 2), 0);  // never registered
  EXPECT_EQ(spu_bind_next_voice_bank(24, 1), 0);
  uint32_t epoch = spu_sample_bank_epoch();
  spu_init();
  EXPECT_NE(spu_sample_bank_epoch(), epoch);
  EXPECT_NE(spu_sample_bank_epoch(), 0u);
  EXPECT_EQ(spu_bind_next_voice_bank(0, 1), 0);  // banks were freed
}

TEST_F(Spu, VoiceReadingPastItsBankPlaysTheSilentEndBlock) {
  std::vector<uint8_t> a = dc_blocks({adpcm::kEnd});
  ASSERT_EQ(spu_register_sample_bank(3, a.data(), 16), 1);
  ASSERT_EQ(spu_bind_next_voice_bank(0, 3), 1);
  spu_write(kSpucnt, kEnable);
  setup_voice(0, 0x100, 0x1000);  // start 0x100 lies beyond the 16-byte bank
  spu_write(kKonLo, 1);
  samples(1);
  EXPECT_EQ(voice(0).bank, 3);
  EXPECT_EQ(voice(0).next_bank, 0);
  EXPECT_EQ(spu_read(kEndxLo) & 1, 1u);
  samples(28);
  EXPECT_EQ(voice(0).active, 0u);
  EXPECT_EQ(events().back().kind, SPU_EVENT_END_STOP);
}

TEST_F(Spu, PrivateVoicesMixAfterHardwareVoicesAndRespectOwners) {
  std::vector<uint8_t> snd = dc_blocks({0, 0, adpcm::kEnd});
  ASSERT_EQ(spu_register_sample_bank(1, snd.data(), static_cast<uint32_t>(snd.size())), 1);
  spu_write(kSpucnt, kEnable);
  spu_write(kMainVolL, 0x3FFF);
  // Release at rate 124: a stopped voice only ends at its end block.
  SpuPrivateVoiceParams p{0x3FFF, 0x3FFF, 0x1000, 0, kAdsr1Hold, 0x1FC0 | 0x1F, 0, 0};
  EXPECT_EQ(spu_private_voice_play(0, 2, &p, 0), 0);  // bank not registered
  EXPECT_EQ(spu_private_voice_play(0, 1, &p, 4), 0);  // bad mode
  EXPECT_EQ(spu_private_voice_play(0, 1, nullptr, 0), 0);
  ASSERT_EQ(spu_private_voice_play(0, 1, &p, 0), 1);
  EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_LONG_PHASE);
  samples(10);
  EXPECT_EQ(spu_private_voice_active(), 1u);
  EXPECT_EQ(voice(0).active, 0u);  // hardware voice 0 untouched
  std::vector<int16_t> out = pop_all();
  EXPECT_NE(out[18], 0);
  // Playing and unowned: a claim fails; after the voice ends it succeeds.
  const uint64_t owner = 0x1234, other = 0x5678;
  EXPECT_EQ(spu_private_voice_claim(owner, 1), 0);
  spu_private_voice_stop(1);
  samples(1);
  SpuVoiceState pv;
  ASSERT_EQ(spu_get_private_voice_state(0, &pv), 1);
  EXPECT_EQ(pv.env_phase, 3);
  EXPECT_EQ(spu_private_voice_active(), 1u);
  samples(100);  // three blocks of 28 samples, the last one ends it
  EXPECT_EQ(spu_private_voice_active(), 0u);
  ASSERT_EQ(spu_private_voice_claim(owner, 1), 1);
  EXPECT_EQ(spu_private_voice_owner(0), owner);
  EXPECT_EQ(spu_private_voice_claim(other, 1), 0);
  EXPECT_EQ(spu_private_voice_volume(0, 0x1000, 0x1000), 0);
  EXPECT_EQ(spu_private_voice_volume_owned(owner, 0, 0x1000, 0x1000), 1);
  // Owned voices refuse the plain operations and foreign owners.
  EXPECT_EQ(spu_private_voice_play(0, 1, &p, 0), 0);
  EXPECT_EQ(spu_private_voice_play_owned(other, 0, 1, &p, 0), 0);
  ASSERT_EQ(spu_private_voice_play_owned(owner, 0, 1, &p, 2), 1);
  EXPECT_EQ(spu_private_voice_release(owner, 1), 0);  // still sounding
  spu_private_voice_stop(1);                           // skips owned voices silently
  ASSERT_EQ(spu_get_private_voice_state(0, &pv), 1);
  EXPECT_NE(pv.env_phase, 3);
  EXPECT_EQ(spu_private_voice_stop_owned(owner, 3), 0);  // voice 1 is not ours: nothing stops
  ASSERT_EQ(spu_get_private_voice_state(0, &pv), 1);
  EXPECT_NE(pv.env_phase, 3);
  EXPECT_EQ(spu_private_voice_stop_owned(owner, 1), 1);
  ASSERT_EQ(spu_get_private_voice_state(0, &pv), 1);
  EXPECT_EQ(pv.env_phase, 3);
  samples(100);
  EXPECT_EQ(spu_private_voice_release(owner, 1), 1);
  EXPECT_EQ(spu_private_voice_owner(0), 0u);
  EXPECT_EQ(spu_private_voice_claim(owner, 0x1000000), 0);
  EXPECT_EQ(spu_private_voice_claim(0, 1), 0);
  EXPECT_EQ(spu_get_private_voice_state(24, &pv), 0);
}

// ---- Snapshot ----

TEST_F(Spu, SnapshotRoundTripsAndRefusesDamage) {
  upload(0x1000, dc_blocks({adpcm::kLoopStart, 0, adpcm::kEnd | adpcm::kRepeat}));
  spu_write(kSpucnt, kEnable | kReverbWrites);
  spu_write(kMbase, 0xE000);
  setup_voice(0, 0x1000, 0x1234);
  spu_write(kKonLo, 1);
  samples(50);
  g_fake_cycles += 300;
  std::vector<uint8_t> a(static_cast<size_t>(spu_snapshot_bytes()));
  ASSERT_EQ(a.size(), static_cast<size_t>(SPU_SNAPSHOT_SHORT_PHASE));
  spu_snapshot_write(a.data());
  EXPECT_EQ(a[a.size() - 4] | (a[a.size() - 3] << 8), 300);
  samples(77);
  ASSERT_EQ(spu_snapshot_read(a.data(), static_cast<uint32_t>(a.size())), 1);
  EXPECT_EQ(spu_output_available(), 0);
  std::vector<uint8_t> b(a.size());
  spu_snapshot_write(b.data());
  EXPECT_EQ(a, b);
  // Damaged blobs are refused and change nothing.
  std::vector<uint8_t> bad = a;
  bad[512 + 12] = 40;  // voice 0 bank 40
  EXPECT_EQ(spu_snapshot_validate(bad.data(), static_cast<uint32_t>(bad.size())), 0);
  EXPECT_EQ(spu_snapshot_read(bad.data(), static_cast<uint32_t>(bad.size())), 0);
  EXPECT_EQ(spu_snapshot_read(a.data(), static_cast<uint32_t>(a.size() - 1)), 0);
  EXPECT_EQ(spu_snapshot_read(nullptr, static_cast<uint32_t>(a.size())), 0);
  spu_snapshot_write(b.data());
  EXPECT_EQ(a, b);
  EXPECT_EQ(spu_snapshot_validate(a.data(), static_cast<uint32_t>(a.size())), 1);
  for (int len : {3312, 3316, 6648, 6652}) EXPECT_TRUE(spu_snapshot_len_ok(len));
  EXPECT_FALSE(spu_snapshot_len_ok(3315));
}

// CRC-32 a bit at a time, as a model of the part digests.
uint32_t model_crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
  }
  return ~c;
}

// The three part digests cover the register file, the voices and the rest
// of the blob; a pitch register written while the voice is silent moves
// only the register file's digest.
TEST_F(Spu, PartDigestsNameThePartThatDiffers) {
  spu_write(kSpucnt, kEnable);
  setup_voice(3, 0x1000, 0x0800);
  std::vector<uint8_t> a(static_cast<size_t>(spu_snapshot_bytes()));
  spu_snapshot_write(a.data());
  SpuSnapshotDigests d{};
  spu_snapshot_part_digests(&d);
  EXPECT_EQ(d.registers, model_crc32(a.data(), 512));
  EXPECT_EQ(d.voices, model_crc32(a.data() + 512, 3248 - 512));
  EXPECT_EQ(d.rest, model_crc32(a.data() + 3248, a.size() - 3248));
  spu_write(vreg(3, 4), 0x0900);  // voice 3 pitch
  SpuSnapshotDigests e{};
  spu_snapshot_part_digests(&e);
  EXPECT_NE(e.registers, d.registers);
  EXPECT_EQ(e.voices, d.voices);
  EXPECT_EQ(e.rest, d.rest);
  spu_snapshot_part_digests(nullptr);
}

TEST_F(Spu, ShortSnapshotClearsPrivateVoicesAndAnchorsTheClock) {
  std::vector<uint8_t> a(SPU_SNAPSHOT_SHORT_PHASE);
  spu_snapshot_write(a.data());
  std::vector<uint8_t> snd = dc_blocks({0, adpcm::kEnd | adpcm::kRepeat});
  ASSERT_EQ(spu_register_sample_bank(1, snd.data(), 32), 1);
  SpuPrivateVoiceParams p{0x3FFF, 0x3FFF, 0x1000, 0, kAdsr1Hold, kAdsr2Hold, 0, 0};
  ASSERT_EQ(spu_private_voice_play(5, 1, &p, 0), 1);
  ASSERT_EQ(spu_private_voice_claim(9, 1 << 7), 1);
  samples(3);
  // The 3312-byte form has no phase: the sample boundary is the current cycle.
  ASSERT_EQ(spu_snapshot_read(a.data(), SPU_SNAPSHOT_SHORT), 1);
  EXPECT_EQ(spu_private_voice_active(), 0u);
  EXPECT_EQ(spu_private_voice_owner(7), 0u);
  EXPECT_EQ(spu_snapshot_bytes(), SPU_SNAPSHOT_SHORT_PHASE);
  g_fake_cycles += 767;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 0);
  g_fake_cycles += 1;
  spu_catch_up();
  EXPECT_EQ(spu_output_available(), 1);
}

TEST_F(Spu, RegisterWindowEdges) {
  EXPECT_EQ(spu_read(0x1F801BFE), 0u);
  EXPECT_EQ(spu_read(0x1F801E60), 0u);
  spu_write(0x1F801E00, 0x1234);  // read-only area: ignored
  EXPECT_EQ(spu_read(0x1F801E00), 0u);
  spu_write(0x1F801DAC, 0x0004);  // transfer control: stored only
  EXPECT_EQ(spu_read(0x1F801DAC), 4u);
  spu_write(kSpucnt, 0xC0DE);
  EXPECT_EQ(spu_ctrl_read(), 0xC0DE);
}

// ---- A busy scene ----

struct MixRun {
  std::vector<int16_t> out;
  std::vector<uint8_t> snap;
  std::vector<uint8_t> ram;
  std::vector<SpuEvent> events;
};

// A busy scene: 24 voices with loops, ends, noise, pitch modulation, sweeps
// and reverb sends, two private voices, reverb writes on, mixed in uneven
// catch-up chunks with key offs on the way. With `armed` the SPU interrupt
// is enabled at an address nothing touches: every sound RAM access then runs
// the address check, which must not change anything else.
MixRun busy_scene(bool armed) {
  g_fake_cycles = 1000;
  spu_init();
  std::vector<uint8_t> snd;
  for (int s = 0; s < 6; ++s) {
    std::vector<int16_t> pcm(28 * 12);
    for (size_t i = 0; i < pcm.size(); ++i)
      pcm[i] = static_cast<int16_t>(9000 * std::sin(0.05 * (s + 1) * static_cast<double>(i)) + 300 * s);
    std::vector<uint8_t> flags(12, 0);
    flags[1] = adpcm::kLoopStart;
    flags[11] = (s % 3 == 0) ? adpcm::kEnd : (adpcm::kEnd | adpcm::kRepeat);
    std::vector<uint8_t> enc = adpcm::encode(pcm, flags);
    snd.insert(snd.end(), enc.begin(), enc.end());
  }
  const uint32_t base = 0x2000;
  spu_write(0x1F801DA6, base / 8);
  for (size_t i = 0; i < snd.size(); i += 4)
    spu_dma_write(snd[i] | (snd[i + 1] << 8) | (snd[i + 2] << 16) | (static_cast<uint32_t>(snd[i + 3]) << 24));
  spu_register_sample_bank(2, snd.data(), static_cast<uint32_t>(snd.size()));
  spu_write(0x1F801DA4, 0x60000 / 8);
  spu_write(0x1F801DA2, 0x70000 / 8);
  static const uint16_t kRev[32] = {0x33, 0x25, 0x70F0, 0x4FA8, 0xBCE0, 0x4410, 0xC0F0, 0x9C00, 0x5280, 0x4EC0,
                                    0x3E4, 0x31B, 0x3A4, 0x2AF, 0x372, 0x266, 0x31C, 0x25D, 0x25C, 0x18E,
                                    0x22F, 0x135, 0x1D2, 0xB7, 0x18F, 0xB5, 0xB4, 0x80, 0x4C, 0x26, 0x6000, 0x6000};
  for (int i = 0; i < 32; ++i) spu_write(0x1F801DC0 + 2 * i, kRev[i]);
  spu_write(0x1F801D84, 0x3000);
  spu_write(0x1F801D86, 0x3000);
  spu_write(0x1F801D80, 0x8000 | 0x40);  // main volume sweeping up, exponential off
  spu_write(0x1F801D82, 0x3FFF);
  for (int v = 0; v < 24; ++v) {
    const uint32_t start = base + static_cast<uint32_t>(v % 6) * 12 * 16;
    spu_write(vreg(v, 0), v % 5 == 0 ? 0x8000 | 0x4000 | (30 + v) : 0x1800 + v * 16);
    spu_write(vreg(v, 2), v % 7 == 0 ? 0x8000 | 0x2000 | 0x1000 | (40 + v) : 0x2000 - v * 16);
    spu_write(vreg(v, 4), 0x0600 + v * 0x1B0);
    spu_write(vreg(v, 6), start / 8);
    spu_write(vreg(v, 8), static_cast<uint16_t>(((v * 5) % 0x80) << 8 | (v % 16) << 4 | (v % 16) | (v & 1) << 15));
    spu_write(vreg(v, 10), static_cast<uint16_t>((v * 3 % 0x80) << 6 | (v & 2) << 13 | (v % 32) | (v & 4) << 3));
  }
  spu_write(0x1F801D90, 0x2244);  // pitch modulation
  spu_write(0x1F801D94, 0x0810);  // noise
  spu_write(0x1F801D98, 0xF0F3);  // reverb sends
  spu_write(0x1F801D9A, 0x00A5);
  spu_write(0x1F801DAA, static_cast<uint16_t>(0xC000 | 0x80 | (5 << 10) | (2 << 8) | (armed ? 0x40 : 0)));
  spu_write(0x1F801D88, 0xFFFF);
  spu_write(0x1F801D8A, 0x00FF);
  SpuPrivateVoiceParams p1{0x3000, 0x1000, 0x0C00, 0, 0x0F0F, 0x1FC4, 0, 0};
  SpuPrivateVoiceParams p2{0x8000 | 0x20, 0x2000, 0x1400, 24, 0x2F5A, 0x0E08, 0, 24};
  spu_private_voice_play(3, 2, &p1, 2);
  spu_private_voice_play(9, 2, &p2, 1);
  MixRun run;
  const uint32_t chunks[] = {1, 7, 2048, 300, 2, 4000, 513, 64, 1500, 3000};
  int n = 0;
  for (uint32_t c : chunks) {
    g_fake_cycles += static_cast<uint64_t>(c) * SPU_CYCLES_PER_SAMPLE;
    spu_catch_up();
    if (++n == 5) spu_write(0x1F801D8C, 0x1111);  // some key offs on the way
    if (n == 7) spu_private_voice_stop(1u << 3);
    std::vector<int16_t> part(static_cast<size_t>(spu_output_available()) * 2);
    spu_output_pop(part.data(), static_cast<uint32_t>(part.size() / 2));
    run.out.insert(run.out.end(), part.begin(), part.end());
  }
  run.snap.resize(static_cast<size_t>(spu_snapshot_bytes()));
  spu_snapshot_write(run.snap.data());
  run.snap[0x1AA] &= static_cast<uint8_t>(~0x40);  // SPUCNT differs by the interrupt enable
  run.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  run.events.resize(spu_event_total());
  run.events.resize(spu_event_get(run.events.data(), static_cast<uint32_t>(run.events.size())));
  return run;
}

TEST(SpuMixScene, ArmedCheckAtAnUntouchedAddressChangesNothing) {
  g_fake_irqs.clear();
  MixRun a = busy_scene(true);
  EXPECT_TRUE(g_fake_irqs.empty());
  MixRun b = busy_scene(false);
  ASSERT_EQ(a.out.size(), b.out.size());
  ASSERT_GT(a.out.size(), 20000u);
  size_t nonzero = 0, first_diff = a.out.size();
  for (size_t i = 0; i < a.out.size(); ++i) {
    nonzero += a.out[i] != 0;
    if (a.out[i] != b.out[i] && first_diff == a.out.size()) first_diff = i;
  }
  EXPECT_EQ(first_diff, a.out.size()) << "outputs differ from frame " << first_diff / 2;
  EXPECT_GT(nonzero, a.out.size() / 2);
  EXPECT_EQ(a.snap, b.snap);
  EXPECT_TRUE(a.ram == b.ram);
  ASSERT_EQ(a.events.size(), b.events.size());
  size_t ends = 0;
  for (size_t i = 0; i < a.events.size(); ++i) {
    EXPECT_EQ(a.events[i].kind, b.events[i].kind) << i;
    EXPECT_EQ(a.events[i].voice, b.events[i].voice) << i;
    EXPECT_EQ(a.events[i].address, b.events[i].address) << i;
    ends += a.events[i].kind == SPU_EVENT_END_LOOP || a.events[i].kind == SPU_EVENT_END_STOP;
  }
  EXPECT_GT(ends, 50u);
}

// ---- The pump's deferral while the interrupt is enabled ----

// The pump comes at every sample boundary; samples that cannot hit the
// interrupt address wait, and the one that can is mixed at its own
// boundary. Worked by hand: a voice keyed at pitch 0x1000 fetches block k
// (from 0) at sample 28k, and sample j is mixed at the boundary (j + 1) * 768
// after the start; capture sample j writes offset 2j of each buffer.
TEST_F(Spu, DeferredPumpMixesTheSampleThatCanHitAtItsOwnBoundary) {
  struct Case {
    const char* name;
    uint32_t irq_addr;       // byte address of the unit
    bool voice;              // a voice plays from 0x2000
    int move_at;             // boundary at which the address moves, or -1
    uint32_t moved_addr;
    uint32_t hit_sample;     // the sample that hits
    int arm_at = 0;          // boundary at which the interrupt is enabled
    int dma_at = -1;         // boundary at which a transfer ends the block at 0x2010
    uint32_t voice_at = 0x2000;
    bool cd = false;         // CD frames 0x0300: capture buffer 0 gets end flags
  };
  const Case cases[] = {
      {"fourth block", 0x2030, true, -1, 0, 84},
      {"second unit of the first block", 0x2008, true, -1, 0, 0},
      {"capture buffer 2, offset 0x10", 0x0810, false, -1, 0, 8},
      {"capture buffer 0, offset 0x3F8", 0x03F8, false, -1, 0, 508},
      {"moved to the third block while waiting", 0x2030, true, 40, 0x2020, 56},
      {"moved past a fetched block", 0x2030, true, 40, 0x2010, 1000},
      // Sample 9 writes offset 0x12, inside the unit at 0x10.
      {"enabled with the capture position inside the unit", 0x0810, false, -1, 0, 9, 9},
      // The voice repeats from 0x6000 after a block that ends: fetched at 28,
      // the jump's fetch at 56.
      {"a transfer ends the second block", 0x6000, true, -1, 0, 56, 0, 10},
      {"the capture buffer ends the second block", 0x6000, true, -1, 0, 56, 0, -1, 0x0000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    upload(0x2000, dc_blocks(std::vector<uint8_t>(40, 0)));
    spu_write(kMbase, 0xFFFF);  // the reverb's work area: the last 8 bytes
    spu_write(kIrqAddr, c.irq_addr / 8);
    if (c.dma_at >= 0) spu_write(kTransferAddr, 0x2010 / 8);
    if (c.cd) spu_cd_audio_push(std::vector<int16_t>(2000, 0x0300).data(), 1000);
    if (c.voice) {
      setup_voice(0, c.voice_at, 0x1000);
      spu_write(vreg(0, 14), 0x6000 / 8);
    }
    spu_write(kSpucnt, c.arm_at == 0 ? kEnable | kIrqEnable : kEnable);
    if (c.voice) spu_write(kKonLo, 1);
    const uint64_t start = g_fake_cycles;
    uint64_t most_waiting = 0;
    const uint32_t boundaries = std::min<uint32_t>(c.hit_sample + 1, 1000);
    for (uint32_t b = 1; b <= boundaries; ++b) {
      g_fake_cycles = start + static_cast<uint64_t>(b) * SPU_CYCLES_PER_SAMPLE;
      if (static_cast<int>(b) == c.move_at) spu_write(kIrqAddr, c.moved_addr / 8);
      if (static_cast<int>(b) == c.arm_at) spu_write(kSpucnt, kEnable | kIrqEnable);
      if (static_cast<int>(b) == c.dma_at) spu_dma_write(0x0300);
      spu_catch_up_deferred();
      SpuDebugInfo info;
      spu_debug_info(&info);
      most_waiting = std::max(most_waiting, b - info.render_frames);
      if (b <= c.hit_sample) {
        EXPECT_TRUE(g_fake_irqs.empty()) << b;
      }
    }
    if (c.hit_sample >= 1000) {
      EXPECT_TRUE(g_fake_irqs.empty());
    } else {
      ASSERT_EQ(g_fake_irqs.size(), 1u);
      EXPECT_EQ(g_fake_irqs[0].cycle, start + (c.hit_sample + 1) * SPU_CYCLES_PER_SAMPLE);
      EXPECT_EQ(static_cast<uint32_t>(spu_output_available()), c.hit_sample + 1);
    }
    // Samples did wait (at most 255 at a time) wherever a hit lay ahead.
    // Until the interrupt is enabled the pump mixes every sample at once.
    const int change = std::max(c.move_at, c.dma_at);
    const uint64_t free_run = c.arm_at > 0 || c.cd ? 0 : change > 0 ? static_cast<uint64_t>(change - 1) : 200;
    if (c.hit_sample >= 8) {
      EXPECT_GE(most_waiting, std::min<uint64_t>(c.hit_sample, free_run));
    }
    EXPECT_LE(most_waiting, 255u);
  }
}

// Random programmes (voices looping through blocks that hold the interrupt
// address, pitch modulation, capture, reverb, register writes and transfers
// at random boundaries, the interrupt acknowledged and re-armed) run once
// with the exact catch-up at every boundary and once with the deferred one:
// the same samples, the same interrupts at the same cycles, the same state.
struct Programme {
  struct Step {
    uint32_t boundary;
    uint32_t address;  // a register, or 0 for a transfer word
    uint32_t value;
  };
  std::vector<Step> steps;
  uint32_t boundaries;
};

Programme random_programme(uint32_t seed) {
  uint32_t x = seed * 2654435761u + 1;
  auto rnd = [&x](uint32_t n) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x % n;
  };
  Programme p;
  p.boundaries = 3000;
  auto at = [&p](uint32_t b, uint32_t a, uint32_t v) { p.steps.push_back({b, a, v}); };
  // Sound at 0-0x3000 (blocks with random flags; the first 0x1000 bytes
  // are the capture buffers) and a reverb set-up.
  at(0, kTransferAddr, 0);
  for (uint32_t blk = 0; blk < 0x300; ++blk) {
    const uint32_t flags = rnd(6) == 0 ? (rnd(2) ? 3 : 1) : (rnd(8) == 0 ? 4 : 0);
    at(0, 0, (rnd(0x60)) | (flags << 8) | (rnd(0x10000) << 16));
    for (int w = 0; w < 3; ++w) at(0, 0, rnd(0xFFFFFFFFu));
  }
  // The work area over the sounds, high in sound RAM, or small.
  const uint32_t mbase[3] = {0x0100 + rnd(0x300), 0x7000 + rnd(0x8000), 0xFE00 + rnd(0x1F0)};
  const uint32_t area = mbase[rnd(3)];
  at(0, kMbase, area);
  for (int r = 0; r < 32; ++r) at(0, kReverb + 2 * r, rnd(4) ? rnd(0x800) : rnd(0x10000));
  at(0, kRevVolL, 0x2000);
  at(0, kMainVolL, 0x3FFF);
  at(0, kMainVolR, 0x3FFF);
  at(0, 0x1F801D90, rnd(2) == 0 ? rnd(0x100) & 0xFE : 0);  // pitch modulation
  at(0, 0x1F801D98, rnd(0x10000));                    // reverb sends
  auto irq_addr = [&]() -> uint32_t {
    switch (rnd(5)) {
      case 0: return rnd(0x1000) / 8;                   // a capture buffer
      case 1: return 0x1000 / 8 + rnd(0x2000 / 8);      // the sounds
      case 2: return area + rnd(0x10000 - area);        // the work area
      default: return rnd(0x80000 / 8);
    }
  };
  at(0, kIrqAddr, irq_addr());
  at(0, kSpucnt, kEnable | kIrqEnable | (rnd(2) ? kReverbWrites : 0));
  // Writes that change nothing the mixer does, so that the bound is worked
  // out again at many positions.
  for (uint32_t b = rnd(40); b < p.boundaries; b += 1 + rnd(40)) at(b, kMainVolL, 0x3FFF);
  const uint32_t events = 20 + rnd(30);
  for (uint32_t e = 0; e < events; ++e) {
    const uint32_t b = rnd(p.boundaries);
    const int v = static_cast<int>(rnd(8));
    switch (rnd(8)) {
      case 0:
        at(b, vreg(v, 0), 0x3FFF);
        at(b, vreg(v, 4), rnd(3) == 0 ? rnd(0x4800) : 0x800 + rnd(0x1800));
        at(b, vreg(v, 6), (rnd(8) == 0 ? rnd(0x100) * 16 : 0x1000 + rnd(0x200) * 16) / 8);
        at(b, vreg(v, 8), 0x00FF);
        at(b, vreg(v, 10), rnd(2) ? 0x1FC0 : rnd(0x10000));
        at(b, kKonLo, 1u << v);
        break;
      case 1: at(b, kKoffLo, 1u << v); break;
      case 2: at(b, kIrqAddr, irq_addr()); break;
      case 3:  // acknowledge and re-arm
        at(b, kSpucnt, kEnable | kReverbWrites);
        at(b, kSpucnt, kEnable | kIrqEnable | kReverbWrites);
        break;
      case 4: at(b, vreg(v, 14), (0x1000 + rnd(0x200) * 16) / 8); break;
      case 5:  // blocks that end and jump to their repeat address
        at(b, kTransferAddr, (0x1000 + rnd(0x200) * 16) / 8);
        for (int blk = 0; blk < 16; ++blk) {
          at(b, 0, rnd(0x60) | ((rnd(3) == 0 ? 3u : rnd(2) ? 4u : 0u) << 8) | (rnd(0x10000) << 16));
          for (int w = 0; w < 3; ++w) at(b, 0, rnd(0xFFFFFFFFu));
        }
        break;
      case 6:  // a transfer that goes on over the next boundaries
        at(b, kTransferAddr, (0x1000 + rnd(0x200) * 16) / 8);
        for (uint32_t blk = 0; blk < 8; ++blk) {
          at(b + 1 + blk, 0, rnd(0x60) | ((rnd(3) == 0 ? 3u : rnd(2) ? 4u : 0u) << 8) | (rnd(0x10000) << 16));
          for (int w = 0; w < 3; ++w) at(b + 1 + blk, 0, rnd(0xFFFFFFFFu));
        }
        break;
      default: at(b, vreg(v, 4), rnd(0x4000)); break;
    }
  }
  std::stable_sort(p.steps.begin(), p.steps.end(),
                   [](const Programme::Step& a, const Programme::Step& b) { return a.boundary < b.boundary; });
  return p;
}

struct ProgrammeRun {
  std::vector<int16_t> out;
  std::vector<uint64_t> irq_cycles;
  std::vector<uint8_t> snap, ram;
  uint64_t blocks;
};

ProgrammeRun run_programme(const Programme& p, bool deferred) {
  g_fake_cycles = 1000;
  g_fake_irqs.clear();
  spu_init();
  spu_set_output_gate(nullptr);
  spu_set_pcm_overlay(nullptr);
  const uint64_t start = g_fake_cycles;
  ProgrammeRun run;
  size_t next = 0;
  const uint64_t blocks0 = spu_render_blocks();
  for (uint32_t b = 0; b <= p.boundaries; ++b) {
    g_fake_cycles = start + static_cast<uint64_t>(b) * SPU_CYCLES_PER_SAMPLE;
    if (deferred) spu_catch_up_deferred();
    else spu_catch_up();
    g_fake_cycles += 5;  // the guest's accesses come a little after the boundary
    for (; next < p.steps.size() && p.steps[next].boundary == b; ++next) {
      if (p.steps[next].address) spu_write(p.steps[next].address, p.steps[next].value);
      else spu_dma_write(p.steps[next].value);
    }
    const size_t n = static_cast<size_t>(spu_output_available());
    const size_t at = run.out.size();
    run.out.resize(at + n * 2);
    spu_output_pop(run.out.data() + at, static_cast<uint32_t>(n));
  }
  g_fake_cycles = start + static_cast<uint64_t>(p.boundaries + 1) * SPU_CYCLES_PER_SAMPLE;
  spu_catch_up();
  const size_t n = static_cast<size_t>(spu_output_available());
  const size_t at = run.out.size();
  run.out.resize(at + n * 2);
  spu_output_pop(run.out.data() + at, static_cast<uint32_t>(n));
  for (const FakeIrq& irq : g_fake_irqs) run.irq_cycles.push_back(irq.cycle);
  run.snap.resize(static_cast<size_t>(spu_snapshot_bytes()));
  spu_snapshot_write(run.snap.data());
  run.ram.assign(spu_get_ram_ptr(), spu_get_ram_ptr() + spu_get_ram_bytes());
  run.blocks = spu_render_blocks() - blocks0;
  return run;
}

TEST(SpuDeferredPump, RandomProgrammesGiveTheSameSamplesAndInterrupts) {
  size_t irqs = 0;
  uint64_t blocks_exact = 0, blocks_deferred = 0;
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    SCOPED_TRACE(seed);
    const Programme p = random_programme(seed);
    const ProgrammeRun a = run_programme(p, false);
    const ProgrammeRun b = run_programme(p, true);
    ASSERT_EQ(a.out.size(), b.out.size());
    EXPECT_TRUE(a.out == b.out);
    EXPECT_EQ(a.irq_cycles, b.irq_cycles);
    EXPECT_TRUE(a.snap == b.snap);
    EXPECT_TRUE(a.ram == b.ram);
    irqs += a.irq_cycles.size();
    blocks_exact += a.blocks;
    blocks_deferred += b.blocks;
  }
  // The programmes do raise interrupts, and the deferral does mix fewer,
  // larger blocks.
  EXPECT_GT(irqs, 60u);
  EXPECT_LT(blocks_deferred * 2, blocks_exact);
}

}  // namespace
