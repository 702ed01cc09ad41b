// Register transfers, canonical form, dispatch, timing and the replay
// bracket of the geometry engine.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "../support/standin_core.h"
#include "gte_reference.h"
#include "psx_gte.h"
#include "gte/gte_state.h"
#include "core/latency.h"

namespace {

using namespace Tavrun::GTE;

struct Cpu {
  CPUState cpu;
  Cpu() { std::memset(&cpu, 0, sizeof cpu); }
  uint32_t d(uint32_t i) { return gte_read_data(&cpu, i); }
  uint32_t c(uint32_t i) { return gte_read_ctrl(&cpu, i); }
  void md(uint32_t i, uint32_t v) { gte_write_data(&cpu, i, v); }
  void mc(uint32_t i, uint32_t v) { gte_write_ctrl(&cpu, i, v); }
};

enum : uint32_t { SZ1 = 17, IR1 = 9, IR2 = 10, IR3 = 11, SXY0 = 12, SXY1 = 13, SXY2 = 14, SXYP = 15,
                  IRGB = 28, ORGB = 29, LZCS = 30, LZCR = 31, H = 26, FLAG = 31 };

TEST(GteTransfer, DataWritesKeepTheRegisterWidths) {
  struct Case {
    uint32_t reg, value, expect;
  } cases[] = {
      {SZ1, 0x12345u, 0x2345u},          // zero-extended 16 bits
      {7, 0xFFFF8001u, 0x8001u},          // OTZ
      {IR1, 0x8000u, 0xFFFF8000u},        // sign-extended
      {1, 0x00017FFFu, 0x7FFFu},          // VZ0
      {3, 0xABCD8000u, 0xFFFF8000u},      // VZ1
      {8, 0x1234F000u, 0xFFFFF000u},      // IR0
      {0, 0x80017FFFu, 0x80017FFFu},      // VXY0 holds both halves
      {23, 0xDEADBEEFu, 0xDEADBEEFu},     // RES1 as written
      {25, 0x80000000u, 0x80000000u},     // MAC1
      {20, 0x01020304u, 0x01020304u},     // RGB0
  };
  for (const Case& k : cases) {
    Cpu t;
    t.md(k.reg, k.value);
    EXPECT_EQ(t.d(k.reg), k.expect) << "register " << k.reg;
    EXPECT_EQ(t.cpu.gte_data[k.reg], k.expect) << "stored word of register " << k.reg;
  }
}

TEST(GteTransfer, IrWritesDeriveThePackedColour) {
  Cpu t;
  t.md(IR1, 0x8000);
  EXPECT_EQ(t.d(ORGB), 0u);
  t.md(IR1, 0x0F80);
  t.md(IR2, 0x1000);  // 0x20 clamps to 31
  t.md(IR3, 0x0080);
  EXPECT_EQ(t.d(ORGB), 0x1Fu | (31u << 5) | (1u << 10));
  EXPECT_EQ(t.d(IRGB), t.d(ORGB));
  EXPECT_EQ(t.cpu.gte_data[ORGB], t.d(ORGB));
}

TEST(GteTransfer, IrgbSetsIrAndOrgbIsReadOnly) {
  Cpu t;
  t.md(IRGB, 0xFFFF7FFFu);
  EXPECT_EQ(t.d(IR1), 0xF80u);
  EXPECT_EQ(t.d(IR2), 0xF80u);
  EXPECT_EQ(t.d(IR3), 0xF80u);
  EXPECT_EQ(t.d(ORGB), 0x7FFFu);
  EXPECT_EQ(t.d(IRGB), 0x7FFFu);
  t.md(ORGB, 0);
  EXPECT_EQ(t.d(ORGB), 0x7FFFu);
  EXPECT_EQ(t.d(IR1), 0xF80u);
}

TEST(GteTransfer, SxypWritePushesTheFifo) {
  Cpu t;
  t.md(SXY0, 0xA);
  t.md(SXY1, 0xB);
  t.md(SXY2, 0xC);
  EXPECT_EQ(t.d(SXYP), 0xCu);
  t.md(SXYP, 0xD);
  EXPECT_EQ(t.d(SXY0), 0xBu);
  EXPECT_EQ(t.d(SXY1), 0xCu);
  EXPECT_EQ(t.d(SXY2), 0xDu);
  EXPECT_EQ(t.d(SXYP), 0xDu);
}

TEST(GteTransfer, LeadingBitCount) {
  struct Case {
    uint32_t lzcs, lzcr;
  } cases[] = {{0, 32}, {0xFFFFFFFFu, 32}, {1, 31}, {0x00010000u, 15}, {0x40000000u, 1},
               {0x80000000u, 1}, {0xFFFF0000u, 16}, {0x7FFFFFFFu, 1}, {0xFFFFFFFEu, 31}};
  for (const Case& k : cases) {
    Cpu t;
    t.md(LZCS, k.lzcs);
    EXPECT_EQ(t.d(LZCR), k.lzcr) << std::hex << k.lzcs;
    EXPECT_EQ(t.d(LZCS), k.lzcs);
    t.md(LZCR, 5);  // read-only
    EXPECT_EQ(t.d(LZCR), k.lzcr);
  }
}

TEST(GteTransfer, ControlWrites) {
  struct Case {
    uint32_t reg, value, expect;
  } cases[] = {
      {H, 0xFFFFu, 0xFFFFFFFFu},          // H reads sign-extended
      {FLAG, 0x00000FFFu, 0u},            // bits 0-11 never stick
      {FLAG, 0x00001FFFu, 0x00001000u},   // IR0 saturation is not an error
      {FLAG, 0x00040000u, 0x80040000u},   // SZ3/OTZ saturation is an error
      {FLAG, 0x00400000u, 0x00400000u},   // IR3 saturation is not
      {FLAG, 0x80000000u, 0u},            // the summary follows the other bits
      {4, 0x12348000u, 0xFFFF8000u},      // RT33
      {27, 0x00017FFFu, 0x7FFFu},         // DQA
      {29, 0x0000F000u, 0xFFFFF000u},     // ZSF3
      {0, 0x80007FFFu, 0x80007FFFu},      // RT11RT12
      {24, 0x80000000u, 0x80000000u},     // OFX
  };
  for (const Case& k : cases) {
    Cpu t;
    t.mc(k.reg, k.value);
    EXPECT_EQ(t.c(k.reg), k.expect) << "control register " << k.reg;
  }
}

TEST(GteTransfer, CommandsUseHUnsigned) {
  // H = 0xFFFF reads back as -1 yet divides as 65535: with SZ3 = 0x8000
  // the quotient is 65535 / 32768 in 16.16, just under 2.
  Cpu t;
  t.mc(H, 0xFFFF);
  t.mc(0, 0x1000);       // RT11 = 1.0
  t.mc(2, 0x1000);       // RT22
  t.mc(4, 0x1000);       // RT33
  t.md(1, 0x7FFF);       // VZ0
  t.mc(7, 1);            // TRZ: z = 0x8000
  t.md(0, 0x00000100);   // VX0 = 0x100
  psx_hle_gte_execute(&t.cpu, 0x00080001);  // RTPS sf
  EXPECT_EQ(t.d(19), 0x8000u);
  const uint32_t w = gte_ref::divide(0xFFFF, 0x8000);
  EXPECT_GE(w, 0x1FFFEu);
  EXPECT_EQ(t.d(14) & 0xFFFFu, (0x100u * w) >> 16);
  EXPECT_EQ(t.c(FLAG) & (1u << 17), 0u);
}

TEST(GteTransfer, IndicesOutsideTheFileReadZeroAndIgnoreWrites) {
  Cpu t;
  Cpu before;
  gte_canonicalize_cpu_state(&t.cpu);
  gte_canonicalize_cpu_state(&before.cpu);
  for (uint32_t i : {32u, 33u, 255u}) {
    EXPECT_EQ(t.d(i), 0u);
    EXPECT_EQ(t.c(i), 0u);
    t.md(i, 0xFFFFFFFFu);
    t.mc(i, 0xFFFFFFFFu);
  }
  // Only the low 8 bits count: 0x100 + 9 is IR1.
  t.md(0x109, 0x1234);
  EXPECT_EQ(t.d(IR1), 0x1234u);
  t.md(IR1, 0);
  EXPECT_EQ(std::memcmp(t.cpu.gte_data, before.cpu.gte_data, sizeof t.cpu.gte_data), 0);
  EXPECT_EQ(std::memcmp(t.cpu.gte_ctrl, before.cpu.gte_ctrl, sizeof t.cpu.gte_ctrl), 0);
}

TEST(GteTransfer, CanonicalizeRepairsRestoredWords) {
  Cpu t;
  gte_ref::Regs raw;
  for (int i = 0; i < 32; ++i) {
    raw.d[i] = 0x9ABC8765u * static_cast<uint32_t>(i + 1);
    raw.c[i] = 0x13578ACEu * static_cast<uint32_t>(i + 3);
  }
  std::memcpy(t.cpu.gte_data, raw.d, sizeof raw.d);
  std::memcpy(t.cpu.gte_ctrl, raw.c, sizeof raw.c);
  gte_canonicalize_cpu_state(&t.cpu);
  const gte_ref::Regs want = gte_ref::canonical(raw);
  for (int i = 0; i < 32; ++i) {
    EXPECT_EQ(t.cpu.gte_data[i], want.d[i]) << "data " << i;
    EXPECT_EQ(t.cpu.gte_ctrl[i], want.c[i]) << "control " << i;
    // Reads of canonical words are the words themselves.
    EXPECT_EQ(t.d(i), t.cpu.gte_data[i]) << "data " << i;
    EXPECT_EQ(t.c(i), t.cpu.gte_ctrl[i]) << "control " << i;
  }
}

// A transfer first brings every word into canonical form: on words left
// raw (a restored state, junk in the upper halves of one register or
// several) a write gives exactly what canonicalising and then writing
// gives, and on canonical words it changes only what the write names.
TEST(GteTransfer, WritesCanonicaliseRawWordsFirst) {
  std::mt19937 rng(2024);
  for (int n = 0; n < 100000; ++n) {
    Cpu raw;
    for (int i = 0; i < 32; ++i) {
      raw.cpu.gte_data[i] = rng();
      raw.cpu.gte_ctrl[i] = rng();
    }
    // Every other case: canonical words with one or two raw ones, so that
    // each word alone must be noticed.
    if (n % 2) {
      gte_canonicalize_cpu_state(&raw.cpu);
      for (int k = 0, m = 1 + static_cast<int>(rng() % 2); k < m; ++k) {
        const uint32_t i = rng() % 64;
        uint32_t& w = i < 32 ? raw.cpu.gte_data[i] : raw.cpu.gte_ctrl[i - 32];
        w ^= 1u << (rng() % 32);
      }
    }
    const bool control = rng() % 2;
    const uint32_t index = rng() % 32, value = rng();
    Cpu want = raw;
    gte_canonicalize_cpu_state(&want.cpu);
    if (control) {
      raw.mc(index, value);
      want.mc(index, value);
    } else {
      raw.md(index, value);
      want.md(index, value);
    }
    ASSERT_EQ(std::memcmp(raw.cpu.gte_data, want.cpu.gte_data, sizeof raw.cpu.gte_data), 0) << n;
    ASSERT_EQ(std::memcmp(raw.cpu.gte_ctrl, want.cpu.gte_ctrl, sizeof raw.cpu.gte_ctrl), 0) << n;
  }
}

TEST(GteTransfer, WorkingRecordTransfersMatchTheRegisterFile) {
  // Every register written through the record and through CPUState reads
  // back alike.
  const uint32_t values[] = {0, 1, 0x7FFF, 0x8000, 0xFFFF, 0x12345678u, 0x80000000u, 0xFFFFFFFFu, 0x00017FFFu};
  for (uint32_t reg = 0; reg < 32; ++reg) {
    for (uint32_t v : values) {
      Cpu t;
      GTEState s{};
      gte_unpack(s, t.cpu);
      t.md(reg, v);
      gte_mtc2(s, reg, v);
      for (uint32_t r = 0; r < 32; ++r) ASSERT_EQ(gte_mfc2(s, r), t.d(r)) << "mtc2 " << reg << " read " << r;
      Cpu u;
      GTEState w{};
      gte_unpack(w, u.cpu);
      u.mc(reg, v);
      gte_ctc2(w, reg, v);
      for (uint32_t r = 0; r < 32; ++r) ASSERT_EQ(gte_cfc2(w, r), u.c(r)) << "ctc2 " << reg << " read " << r;
    }
  }
}

TEST(GteDispatch, TimingFollowsTheCommandLatency) {
  Cpu t;
  g_gte_fake_timing = {};
  gte_execute(&t.cpu, 0x0140006);  // NCLIP with stray upper bits
  EXPECT_EQ(g_gte_fake_timing.set_calls, 1);
  EXPECT_EQ(g_gte_fake_timing.last_latency, psx_gte_cmd_latency(0x06));
  psx_hle_gte_execute(&t.cpu, 0x0000006);
  EXPECT_EQ(g_gte_fake_timing.set_calls, 1);
}

TEST(GteDispatch, CommandClearsStaleFlag) {
  Cpu t;
  t.mc(FLAG, 0x7FFFF000u);
  psx_hle_gte_execute(&t.cpu, 0x06);  // NCLIP of a zero triangle
  EXPECT_EQ(t.c(FLAG), 0u);
  EXPECT_EQ(t.d(24), 0u);
}

TEST(GteDispatch, UnassignedCommandsStopWithTheirNumber) {
  int unassigned = 0;
  for (uint32_t n = 0; n < 64; ++n) {
    Cpu before;
    before.mc(FLAG, 0x00400000u);
    before.md(IR1, 0x1234);
    GTEState s;
    gte_unpack(s, before.cpu);
    if (gte_run_command(s, n) == 0) {
      ++unassigned;
      Cpu after;
      gte_pack(after.cpu, s);
      EXPECT_EQ(std::memcmp(after.cpu.gte_data, before.cpu.gte_data, sizeof after.cpu.gte_data), 0) << n;
      EXPECT_EQ(std::memcmp(after.cpu.gte_ctrl, before.cpu.gte_ctrl, sizeof after.cpu.gte_ctrl), 0) << n;
    }
  }
  EXPECT_EQ(unassigned, 42);
}

using GteDispatchDeathTest = ::testing::Test;

TEST_F(GteDispatchDeathTest, UnassignedCommandIsAFatalStop) {
  for (uint32_t n : {0x00u, 0x02u, 0x1Au, 0x3Cu}) {
    char want[64];
    std::snprintf(want, sizeof want, "GTE unassigned command 0x%02X", n);
    Cpu t;
    EXPECT_EXIT(gte_execute(&t.cpu, 0x00080000u | n), ::testing::ExitedWithCode(1), want);
  }
}

TEST(GteReplay, SpansDoNotNest) {
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  EXPECT_EQ(gte_replay_side_effects_begin(), 0);
  // Commands still compute while replaying.
  Cpu t;
  t.md(SXY1, 10);
  t.md(SXY2, 10u << 16);
  psx_hle_gte_execute(&t.cpu, 0x06);
  EXPECT_EQ(t.d(24), 100u);
  gte_replay_side_effects_end();
  gte_replay_side_effects_end();  // harmless without a span
  EXPECT_EQ(gte_replay_side_effects_begin(), 1);
  gte_replay_side_effects_end();
}

TEST(GtePrecision, SwitchedOffAnswers) {
  int32_t x = 7, y = 8;
  uint16_t z = 9;
  EXPECT_EQ(gte_precision_load_word(0x80010000u, 0x00100010u, &x, &y, &z), 0);
  EXPECT_EQ(x, 7);
  EXPECT_EQ(y, 8);
  EXPECT_EQ(z, 9);
  EXPECT_EQ(gte_precision_load_word(0, 0, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(gte_geometry_correction_enabled(), 0);
  gte_precision_speculative_end();  // without a begin: harmless
  gte_precision_speculative_begin();
  gte_precision_timeline_invalidate();
  gte_precision_speculative_end();
  gte_precision_store_word(0x80010000u, 14);
}

TEST(GteNclipSign, PlainSignWithoutPreciseData) {
  Cpu t;
  t.md(SXY1, 10);
  t.md(SXY2, 10u << 16);
  psx_hle_gte_execute(&t.cpu, 0x06);
  for (int on : {1, 0}) {
    gte_nclip_exact_set_enabled(on);
    EXPECT_EQ(gte_nclip_exact_enabled(), on);
    EXPECT_EQ(gte_nclip_exact_sign(100, 0x80012340u), 1);
    EXPECT_EQ(gte_nclip_exact_sign(0, 0), 0);
    EXPECT_EQ(gte_nclip_exact_sign(-5, 0), -1);
    EXPECT_EQ(gte_nclip_exact_sign(INT32_MIN, 0), -1);
  }
  gte_nclip_exact_set_enabled(7);
  EXPECT_EQ(gte_nclip_exact_enabled(), 1);
}

TEST(GtePacket, OnlyThePacketCommandsRun) {
  Cpu t;
  t.md(SXY1, 10);
  t.md(SXY2, 10u << 16);
  GTEState s;
  psx_hle_gte_packet_load(s, t.cpu);
  EXPECT_EQ(psx_hle_gte_packet_command(s, 0x01), 0);  // RTPS is not offered
  EXPECT_EQ(s.SZ3, 0u);
  EXPECT_EQ(psx_hle_gte_packet_command(s, 0x06), 1);
  psx_hle_gte_packet_store(t.cpu, s);
  EXPECT_EQ(t.d(24), 100u);
  for (uint32_t n = 0; n < 64; ++n) {
    GTEState w{};
    const bool offered = n == 0x06 || n == 0x10 || n == 0x12 || n == 0x2A || n == 0x2D || n == 0x2E;
    EXPECT_EQ(psx_hle_gte_packet_command(w, n), offered ? 1 : 0) << n;
  }
}

}  // namespace
