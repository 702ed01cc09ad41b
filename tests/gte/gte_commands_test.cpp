// Arithmetic of every geometry-engine command against the reference model:
// documented examples with literal results, a table of vectors per command,
// and random register files compared word by word.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "../support/standin_core.h"
#include "gte_reference.h"
#include "psx_gte.h"
#include "gte/gte_state.h"

namespace {

using gte_ref::Regs;

// Random register files per command, in every build (sanitizers included).
constexpr int kRandomCases = 100000;

constexpr uint32_t kSf = 1u << 19;
constexpr uint32_t kLm = 1u << 10;

// The runtime keeps the register words canonical between commands (a
// loaded state is canonicalised first), so commands start from canonical
// words; the reference reads the same values from raw or canonical words.
Regs run_runtime(const Regs& raw, uint32_t word) {
  const Regs in = gte_ref::canonical(raw);
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  std::memcpy(cpu.gte_data, in.d, sizeof in.d);
  std::memcpy(cpu.gte_ctrl, in.c, sizeof in.c);
  psx_hle_gte_execute(&cpu, word);
  Regs out;
  std::memcpy(out.d, cpu.gte_data, sizeof out.d);
  std::memcpy(out.c, cpu.gte_ctrl, sizeof out.c);
  return out;
}

// The same on a working record: unpack, the command table, pack.
Regs run_record(const Regs& raw, uint32_t word) {
  const Regs in = gte_ref::canonical(raw);
  CPUState cpu;
  std::memset(&cpu, 0, sizeof cpu);
  std::memcpy(cpu.gte_data, in.d, sizeof in.d);
  std::memcpy(cpu.gte_ctrl, in.c, sizeof in.c);
  Tavrun::GTE::GTEState s;
  Tavrun::GTE::gte_unpack(s, cpu);
  EXPECT_EQ(Tavrun::GTE::gte_run_command(s, word), 1) << std::hex << word;
  Tavrun::GTE::gte_pack(cpu, s);
  Regs out;
  std::memcpy(out.d, cpu.gte_data, sizeof out.d);
  std::memcpy(out.c, cpu.gte_ctrl, sizeof out.c);
  return out;
}

Regs run_reference(const Regs& in, uint32_t word) {
  Regs out{};
  EXPECT_TRUE(gte_ref::execute(in, word, out)) << std::hex << word;
  return out;
}

// Empty when equal, else the first differing registers.
std::string diff(const Regs& got, const Regs& want) {
  std::string s;
  char line[96];
  for (int i = 0; i < 64; ++i) {
    uint32_t g = i < 32 ? got.d[i] : got.c[i - 32];
    uint32_t w = i < 32 ? want.d[i] : want.c[i - 32];
    if (g != w) {
      std::snprintf(line, sizeof line, " %s%d: got %08X want %08X;", i < 32 ? "d" : "c", i % 32, g, w);
      s += line;
    }
  }
  return s;
}

// A register file built from named writes of raw words.
struct Rig {
  Regs r{};
  Rig& d(int i, uint32_t v) { r.d[i] = v; return *this; }
  Rig& c(int i, uint32_t v) { r.c[i] = v; return *this; }
  Rig& v(int n, int16_t x, int16_t y, int16_t z) {
    r.d[2 * n] = static_cast<uint16_t>(x) | (static_cast<uint32_t>(static_cast<uint16_t>(y)) << 16);
    r.d[2 * n + 1] = static_cast<uint32_t>(static_cast<int32_t>(z));
    return *this;
  }
  Rig& ir(int16_t a, int16_t b, int16_t c3) {
    r.d[9] = static_cast<uint32_t>(static_cast<int32_t>(a));
    r.d[10] = static_cast<uint32_t>(static_cast<int32_t>(b));
    r.d[11] = static_cast<uint32_t>(static_cast<int32_t>(c3));
    return *this;
  }
  Rig& matrix(int base, int16_t e) {
    for (int k = 0; k < 4; ++k) r.c[base + k] = static_cast<uint16_t>(e) * 0x10001u;
    r.c[base + 4] = static_cast<uint32_t>(static_cast<int32_t>(e));
    return *this;
  }
  Rig& identity_rt() {
    r.c[0] = 0x1000; r.c[1] = 0; r.c[2] = 0x1000; r.c[3] = 0; r.c[4] = 0x1000;
    return *this;
  }
};

Regs both(const Regs& in, uint32_t word) {
  Regs got = run_runtime(in, word);
  Regs want = run_reference(in, word);
  EXPECT_EQ(diff(got, want), "") << "command word " << std::hex << word;
  return got;
}

constexpr uint32_t FLAG = 31;
uint32_t bit(int b) { return 1u << b; }

// ---- Documented examples with literal results (they check the reference too) ----

TEST(GteCommandExamples, SqrSaturatesIr) {
  Regs out = both(Rig{}.ir(0x7FFF, 2, -3).r, 0x28);
  EXPECT_EQ(out.d[25], 0x7FFFu * 0x7FFFu);
  EXPECT_EQ(out.d[9], 0x7FFFu);
  EXPECT_EQ(out.d[26], 4u);
  EXPECT_EQ(out.d[27], 9u);
  EXPECT_EQ(out.c[FLAG], bit(31) | bit(24));
}

TEST(GteCommandExamples, AverageZ) {
  Regs out = both(Rig{}.c(29, 0x155).d(17, 0x1000).d(18, 0x1000).d(19, 0x1000).r, 0x2D);
  EXPECT_EQ(out.d[24], 0x3FF000u);
  EXPECT_EQ(out.d[7], 0x3FFu);
  EXPECT_EQ(out.c[FLAG], 0u);

  out = both(Rig{}.c(30, 0xFFFFF000u).d(16, 5).d(17, 5).d(18, 5).d(19, 5).r, 0x2E);
  EXPECT_EQ(out.d[7], 0u);
  EXPECT_EQ(out.c[FLAG], bit(31) | bit(18));

  // M beyond 31 bits: MAC0 keeps the low bits, OTZ saturates.
  out = both(Rig{}.c(29, 0x7FFF).d(17, 0xFFFF).d(18, 0xFFFF).d(19, 0xFFFF).r, 0x2D);
  EXPECT_EQ(out.d[24], static_cast<uint32_t>(0x7FFFll * 3 * 0xFFFF));
  EXPECT_EQ(out.d[7], 0xFFFFu);
  EXPECT_EQ(out.c[FLAG], bit(31) | bit(18) | bit(16));
}

TEST(GteCommandExamples, MvmvaFarColourDefect) {
  // cv = 2: FC and the first column only raise flags.
  Rig s;
  s.matrix(0, 0x1000).v(0, 0x7FFF, 3, 4).c(21, 0x7FFFFFFF).c(22, 0x80000000u).c(23, 7);
  s.c(1, 0xF0001000u);  // RT21 = -1.0 drives row 2 below the limit
  const uint32_t word = 0x12 | (2u << 13);  // RT x V0 + FC, sf clear
  Regs out = both(s.r, word);
  const int64_t tail = 0x1000ll * 3 + 0x1000ll * 4;
  EXPECT_EQ(out.d[25], static_cast<uint32_t>(tail));
  EXPECT_EQ(out.d[26], static_cast<uint32_t>(tail));
  EXPECT_EQ(out.d[27], static_cast<uint32_t>(tail));
  EXPECT_TRUE(out.c[FLAG] & bit(30)) << std::hex << out.c[FLAG];  // MAC1 positive overflow
  EXPECT_TRUE(out.c[FLAG] & bit(26)) << std::hex << out.c[FLAG];  // MAC2 negative overflow
  EXPECT_TRUE(out.c[FLAG] & bit(31));
  // Same without the defect (cv = 0 with TR = FC) gives a different result.
  s.c(5, 0x7FFFFFFF).c(6, 0x80000000u).c(7, 7);
  Regs tr = both(s.r, 0x12);
  EXPECT_NE(tr.d[25], out.d[25]);
}

TEST(GteCommandExamples, DepthCueTowardsFarColour) {
  Rig s;
  s.d(6, 0x00102030u).c(21, 0x800).c(22, 0xA00).c(23, 0x10000).d(8, 0x1000);
  Regs out = both(s.r, 0x10 | kSf);
  // IR0 = 1.0: the far colour / 16; blue saturates the intermediate IR3
  // and then the FIFO.
  EXPECT_EQ(out.d[22], 0x00FFA080u);
  EXPECT_EQ(out.c[FLAG], bit(22) | bit(19));  // neither counts as an error
  s.d(8, 0);
  out = both(s.r, 0x10 | kSf);
  EXPECT_EQ(out.d[22], 0x00102030u);
}

TEST(GteCommandExamples, GplAccumulates) {
  Rig s;
  s.d(25, 100).d(26, static_cast<uint32_t>(-100)).d(27, 0).ir(0x100, -0x100, 0x7FFF).d(8, 0x10);
  Regs out = both(s.r, 0x3E);
  EXPECT_EQ(static_cast<int32_t>(out.d[25]), 100 + 0x1000);
  EXPECT_EQ(static_cast<int32_t>(out.d[26]), -100 - 0x1000);
  EXPECT_EQ(static_cast<int32_t>(out.d[27]), 0x7FFF * 0x10);
  out = both(s.r, 0x3E | kSf);
  EXPECT_EQ(static_cast<int32_t>(out.d[25]), 100 + 1);
  EXPECT_EQ(static_cast<int32_t>(out.d[26]), -100 - 1);
  EXPECT_EQ(static_cast<int32_t>(out.d[27]), (0x7FFF * 0x10) >> 12);
  // A MAC near the 32-bit limit overflows the accumulator once shifted.
  s.d(25, 0x7FFFFFFF).ir(0x7FFF, 0, 0).d(8, 0x7FFF);
  out = both(s.r, 0x3E | kSf);
  EXPECT_TRUE(out.c[FLAG] & bit(30)) << std::hex << out.c[FLAG];
}

TEST(GteCommandExamples, ColourFifoSaturation) {
  // GPL with IR0 = 0 pushes MAC >> 4 unchanged.
  Regs out = both(Rig{}.d(25, static_cast<uint32_t>(-1)).d(26, 0x1000).d(27, 0x7F0).d(6, 0xAB000000u).r, 0x3E);
  EXPECT_EQ(out.d[22], 0xAB7FFF00u);
  EXPECT_EQ(out.c[FLAG], bit(21) | bit(20));  // colour saturation is no error
}

TEST(GteCommandExamples, RtpsDepthAndIr3Flag) {
  Rig s;
  s.identity_rt().v(0, 0, 0, 16);
  Regs out = both(s.r, 0x01);
  EXPECT_EQ(out.d[27], 0x10000u);
  EXPECT_EQ(out.d[11], 0x7FFFu);
  EXPECT_EQ(out.d[19], 16u);
  EXPECT_EQ(out.c[FLAG] & bit(22), 0u);
  EXPECT_EQ(out.c[FLAG] & bit(17), 0u);  // H = 0 < 32: w = 0

  s.v(0, 0, 0, -16);
  out = both(s.r, 0x01 | kSf);
  EXPECT_EQ(out.d[19], 0u);
  EXPECT_EQ(static_cast<int32_t>(out.d[11]), -16);
  EXPECT_EQ(out.c[FLAG] & (bit(18) | bit(17) | bit(22)), bit(18) | bit(17));
}

TEST(GteCommandExamples, RtpsDivision) {
  // SZ3 = 0 overflows the divider whatever H is.
  Rig s;
  s.identity_rt().v(0, 0x20, 0x10, 0).c(26, 0x100).c(24, 0x00A00000).c(25, 0x00780000);
  Regs out = both(s.r, 0x01 | kSf);
  EXPECT_EQ(out.c[FLAG] & bit(17), bit(17));
  EXPECT_EQ(out.c[FLAG] & bit(31), bit(31));
  // w = 0x1FFFF: SX = 0xA0 + 0x20 x 0x1FFFF >> 16.
  EXPECT_EQ(out.d[14] & 0xFFFF, (0x00A00000u + 0x20u * 0x1FFFFu) >> 16);
  // H = 0 with SZ3 > 0 gives w = 0: the screen offset alone.
  s.c(26, 0).v(0, 0x20, 0x10, 0x100);
  out = both(s.r, 0x01 | kSf);
  EXPECT_EQ(out.d[14], 0x007800A0u);
  EXPECT_EQ(out.c[FLAG], 0u);
  // A plain projection: H = 0x100 at depth 0x200 halves x and y.
  s.c(26, 0x100).v(0, 0x40, -0x20, 0x200).c(28, 0x01000000).c(27, 0xFFFFFF00u);
  out = both(s.r, 0x01 | kSf);
  EXPECT_EQ(out.d[14], (static_cast<uint32_t>(0x78 - 0x10) << 16) | (0xA0 + 0x20));
  EXPECT_EQ(out.d[8], static_cast<uint32_t>((0x01000000 - 0x100 * 0x8000) >> 12));
  EXPECT_EQ(out.c[FLAG], 0u);
}

// Translations on both sides of the largest one whose accumulator sums can
// never leave 43 bits, with matrix and vectors at the product extremes
// (every product 2^30, or the most negative one), in every mode.
TEST(GteCommandExamples, RtptAroundTheTranslationBound) {
  const uint32_t translations[] = {0, 1, 0xFFFFFFFFu, 0x7FEFFFFFu, 0x7FF00000u, 0x7FF00001u, 0x7FF40000u,
                                   0x80100000u, 0x800FFFFFu, 0x80100001u, 0x7FFFFFFFu, 0x80000000u};
  const int16_t elements[] = {-0x8000, 0x7FFF, 0x1000, -1};
  uint32_t seen = 0;
  for (uint32_t tr : translations) {
    for (int16_t m : elements) {
      for (int16_t v : elements) {
        Rig s;
        s.matrix(0, m).v(0, v, v, v).v(1, -0x8000, 0x7FFF, v).v(2, v, -0x8000, 0x7FFF);
        s.c(5, tr).c(6, ~tr).c(7, tr).c(24, 0x7FFF0000u).c(25, 0x80010000u).c(26, 0x1FF);
        s.c(27, 0x7FFF).c(28, 0x7FFFFFFFu);
        for (uint32_t mode : {0u, kSf, kLm, kSf | kLm}) {
          Regs out = both(s.r, 0x30 | mode);
          seen |= out.c[FLAG];
        }
      }
    }
  }
  // The extremes overflow the accumulators of all three rows both ways.
  EXPECT_EQ(seen & 0x7E000000u, 0x7E000000u);
}

TEST(GteCommandExamples, Nclip) {
  Regs out = both(Rig{}.d(12, 0).d(13, 10).d(14, 10u << 16).r, 0x06);
  EXPECT_EQ(out.d[24], 100u);
  EXPECT_EQ(out.c[FLAG], 0u);
  // Extreme coordinates overflow 32 bits.
  out = both(Rig{}.d(12, 0x80008000u).d(13, 0x80007FFFu).d(14, 0x7FFF8000u).r, 0x06);
  EXPECT_EQ(out.c[FLAG], bit(31) | bit(16));
}

TEST(GteDivider, ReciprocalTable) {
  // The first entries of the console's table.
  const uint8_t head[] = {0xFF, 0xFD, 0xFB, 0xF9, 0xF7, 0xF5, 0xF3, 0xF1,
                          0xEF, 0xEE, 0xEC, 0xEA, 0xE8, 0xE6, 0xE4, 0xE3};
  const uint8_t* t = Tavrun::GTE::gte_div_table();
  for (uint32_t i = 0; i < sizeof head; ++i) EXPECT_EQ(t[i], head[i]) << i;
  for (uint32_t i = 0; i < 257; ++i) ASSERT_EQ(t[i], gte_ref::div_table(i)) << i;
  EXPECT_EQ(t[255], 0u);
  EXPECT_EQ(t[256], 0u);
}

// One table lookup and one refinement step leave the quotient within a
// few units of the rounded true value H x 0x10000 / SZ3.
TEST(GteDivider, QuotientIsCloseToTheTrueValue) {
  std::mt19937 rng(12345);
  for (uint32_t sz3 = 1; sz3 <= 0xFFFF; sz3 += (sz3 < 512 ? 1 : 97)) {
    for (int k = 0; k < 64; ++k) {
      uint32_t h = k == 0 ? 2 * sz3 - 1 : rng() % std::min<uint32_t>(2 * sz3, 0x10000);
      if (h > 0xFFFF) h = 0xFFFF;
      const uint32_t w = Tavrun::GTE::gte_divide(h, sz3);
      ASSERT_EQ(w, gte_ref::divide(h, sz3)) << h << "/" << sz3;
      const uint64_t exact = std::min<uint64_t>(0x1FFFF, ((uint64_t{h} << 17) / sz3 + 1) / 2);
      ASSERT_LE(w, exact + 3) << h << "/" << sz3;
      ASSERT_GE(w + 3, exact) << h << "/" << sz3;
    }
  }
}

// ---- A table of vectors for every command ----

struct Command {
  uint32_t number;
  const char* name;
  uint32_t flags;  // FLAG bits the command can raise; the random run must see each
};

const uint32_t kColourFlags = 0xFFF80000u;   // MAC1-3, IR1-3, colour FIFO, summary
// Depth cue of a colour byte << 16: (FC << 12) - p with p >= 0 cannot
// overflow upwards.
const uint32_t kDepthCueFlags = 0x8FF80000u;
const uint32_t kProjectFlags = 0xFFC7F000u;  // everything but the colour FIFO
const Command kCommands[] = {
    {0x01, "RTPS", kProjectFlags}, {0x06, "NCLIP", 0x80018000u}, {0x0C, "OP", 0x81C00000u},
    {0x10, "DPCS", kDepthCueFlags}, {0x11, "INTPL", kColourFlags}, {0x12, "MVMVA", 0xFFC00000u},
    {0x13, "NCDS", kColourFlags}, {0x14, "CDP", kColourFlags}, {0x16, "NCDT", kColourFlags},
    {0x1B, "NCCS", kColourFlags}, {0x1C, "CC", kColourFlags}, {0x1E, "NCS", kColourFlags},
    {0x20, "NCT", kColourFlags}, {0x28, "SQR", 0x81C00000u}, {0x29, "DPCL", kColourFlags},
    {0x2A, "DPCT", kDepthCueFlags}, {0x2D, "AVSZ3", 0x80058000u}, {0x2E, "AVSZ4", 0x80058000u},
    {0x30, "RTPT", kProjectFlags}, {0x3D, "GPF", 0x81F80000u}, {0x3E, "GPL", kColourFlags},
    {0x3F, "NCCT", kColourFlags},
};

// Register files for the table: everything zero, moderate values, the
// extremes of every field, and the extremes with the opposite signs.
Regs preset(int kind) {
  Rig s;
  switch (kind) {
    case 0: break;
    case 1:
      s.v(0, 100, -200, 300).v(1, -0x400, 0x300, 0x800).v(2, 0x7F, 0x1FF, -0x100);
      s.d(6, 0x40806020u).d(8, 0x800).ir(0x400, -0x300, 0x7FF);
      s.d(12, 0x00100010u).d(13, 0x00200080u).d(14, 0xFFF00040u);
      s.d(16, 0x100).d(17, 0x200).d(18, 0x300).d(19, 0x400).d(20, 0x11223344u).d(21, 0x55667788u);
      s.d(25, 0x1234).d(26, static_cast<uint32_t>(-0x4321)).d(27, 0x777);
      s.c(0, 0x0F000100u).c(1, 0xFF000200u).c(2, 0x0E00F100u).c(3, 0x00300040u).c(4, 0x0C00u);
      s.c(5, 1000).c(6, static_cast<uint32_t>(-2000)).c(7, 3000);
      s.c(8, 0x08000400u).c(9, 0xFC000200u).c(10, 0x06000100u).c(11, 0x02000300u).c(12, 0x0700u);
      s.c(13, 0x100).c(14, 0x200).c(15, 0x300);
      s.c(16, 0x10000800u).c(17, 0x04000C00u).c(18, 0x02000A00u).c(19, 0x01000F00u).c(20, 0x0900u);
      s.c(21, 0x400).c(22, 0x800).c(23, 0xC00);
      s.c(24, 160u << 16).c(25, 120u << 16).c(26, 0x200).c(27, static_cast<uint32_t>(-0x1234)).c(28, 0x1400000u);
      s.c(29, 0x155).c(30, 0x100);
      break;
    case 2:
    case 3: {
      const bool flip = kind == 3;
      const int16_t hi = flip ? -0x8000 : 0x7FFF, lo = flip ? 0x7FFF : -0x8000;
      s.v(0, hi, lo, hi).v(1, lo, hi, lo).v(2, hi, hi, hi);
      s.d(6, 0xFFFFFFFFu).d(8, static_cast<uint32_t>(hi)).ir(hi, lo, hi);
      s.d(12, 0x80007FFFu).d(13, 0x7FFF8000u).d(14, 0x80008000u);
      for (int i = 16; i < 20; ++i) s.d(i, 0xFFFF);
      s.d(25, flip ? 0x80000000u : 0x7FFFFFFFu).d(26, flip ? 0x7FFFFFFFu : 0x80000000u).d(27, 0x7FFFFFFFu);
      s.matrix(0, hi).matrix(8, lo).matrix(16, hi);
      for (int i : {5, 13, 21, 24, 28}) s.c(i, flip ? 0x80000000u : 0x7FFFFFFFu);
      for (int i : {6, 14, 22, 25}) s.c(i, flip ? 0x7FFFFFFFu : 0x80000000u);
      for (int i : {7, 15, 23}) s.c(i, 0x7FFFFFFFu);
      s.c(26, 0xFFFF).c(27, static_cast<uint32_t>(hi)).c(29, static_cast<uint32_t>(hi)).c(30, static_cast<uint32_t>(lo));
      break;
    }
  }
  return s.r;
}

class GteCommandTable : public ::testing::TestWithParam<Command> {};

TEST_P(GteCommandTable, VectorsMatchTheReference) {
  const Command cmd = GetParam();
  uint32_t seen = 0;
  for (int kind = 0; kind < 4; ++kind) {
    const Regs in = preset(kind);
    // MVMVA over every matrix, vector and translation selector.
    const uint32_t selectors = cmd.number == 0x12 ? 64 : 1;
    for (uint32_t sel = 0; sel < selectors; ++sel) {
      for (uint32_t mode : {0u, kSf, kLm, kSf | kLm}) {
        const uint32_t word = cmd.number | mode | (sel << 13);
        Regs got = run_runtime(in, word);
        Regs want = run_reference(in, word);
        ASSERT_EQ(diff(got, want), "") << cmd.name << " preset " << kind << " word " << std::hex << word;
        seen |= got.c[FLAG];
      }
    }
  }
  // The extremes saturate something in every command.
  EXPECT_NE(seen & 0x7FFFF000u, 0u) << cmd.name;
}

// ---- Random register files ----

struct Gen {
  std::mt19937_64 rng;
  explicit Gen(uint64_t seed) : rng(seed) {}
  uint32_t any() { return static_cast<uint32_t>(rng()); }
  uint32_t half() {
    static const uint16_t edge[] = {0, 1, 0xFFFF, 0x7FFF, 0x8000, 0x1000, 0xF000, 0x0FFF, 0x7FFE, 0x8001};
    switch (rng() % 4) {
      case 0: return edge[rng() % (sizeof edge / sizeof edge[0])];
      case 1: return static_cast<uint16_t>(static_cast<int32_t>(rng() % 0x2001) - 0x1000);
      default: return static_cast<uint16_t>(rng());
    }
  }
  // A 16-bit register word, sometimes with junk in its upper half.
  uint32_t half_word() { return half() | ((rng() % 4 == 0) ? (any() & 0xFFFF0000u) : 0u); }
  uint32_t pair() { return half() | (half() << 16); }
  uint32_t word() {
    static const uint32_t edge[] = {0, 1, 0xFFFFFFFFu, 0x7FFFFFFFu, 0x80000000u, 0x00FFFFFFu, 0xFF000000u};
    switch (rng() % 4) {
      case 0: return edge[rng() % (sizeof edge / sizeof edge[0])];
      case 1: return static_cast<uint32_t>(static_cast<int32_t>(rng() % 0x200001) - 0x100000);
      default: return any();
    }
  }
  Regs regs() {
    Regs r;
    for (int i = 0; i < 32; ++i) r.d[i] = any();
    for (int i : {0, 2, 4, 12, 13, 14, 15}) r.d[i] = pair();
    for (int i : {1, 3, 5, 7, 8, 9, 10, 11, 16, 17, 18, 19}) r.d[i] = half_word();
    // Moderate depths often enough for the divider to run.
    if (rng() % 2) for (int i = 16; i < 20; ++i) r.d[i] = rng() % 0x2000;
    for (int i : {24, 25, 26, 27}) r.d[i] = word();
    for (int i = 0; i < 32; ++i) r.c[i] = word();
    for (int i : {0, 1, 2, 3, 8, 9, 10, 11, 16, 17, 18, 19}) r.c[i] = pair();
    for (int i : {4, 12, 20, 26, 27, 29, 30}) r.c[i] = half_word();
    if (rng() % 2) r.c[26] = rng() % 0x400;
    if (rng() % 2) for (int i : {5, 6, 7, 13, 14, 15, 21, 22, 23}) r.c[i] = static_cast<uint32_t>(static_cast<int32_t>(rng() % 0x20001) - 0x10000);
    return r;
  }
  uint32_t command_word(uint32_t number) {
    // sf, mx, v, cv, lm and the bits the engine ignores.
    return number | (any() & 0x01FFFFC0u);
  }
};

TEST_P(GteCommandTable, RandomRegisterFilesMatchTheReference) {
  const Command cmd = GetParam();
  Gen g(0x9E3779B97F4A7C15ull ^ cmd.number);
  uint32_t seen = 0;
  int failures = 0;
  int ran = 0;
  for (int n = 0; n < kRandomCases && failures < 5; ++n, ++ran) {
    const Regs in = g.regs();
    const uint32_t word = g.command_word(cmd.number);
    Regs got = run_runtime(in, word);
    Regs want = run_reference(in, word);
    std::string d = diff(got, want);
    if (!d.empty()) {
      ++failures;
      ADD_FAILURE() << cmd.name << " case " << n << " word " << std::hex << word << ":" << d;
    }
    d = diff(run_record(in, word), want);
    if (!d.empty()) {
      ++failures;
      ADD_FAILURE() << cmd.name << " on a record, case " << n << " word " << std::hex << word << ":" << d;
    }
    seen |= got.c[FLAG];
  }
  EXPECT_EQ(ran, kRandomCases) << cmd.name;
  EXPECT_EQ(seen & cmd.flags, cmd.flags) << cmd.name << " never raised " << std::hex << (cmd.flags & ~seen);
  EXPECT_EQ(seen & ~cmd.flags, 0u) << cmd.name << " raised " << std::hex << (seen & ~cmd.flags);
}

INSTANTIATE_TEST_SUITE_P(AllCommands, GteCommandTable, ::testing::ValuesIn(kCommands),
                         [](const ::testing::TestParamInfo<Command>& i) { return std::string(i.param.name); });

// Two records hold the same registers (compared through their packed words,
// which leaves struct padding out).
bool same_registers(const Tavrun::GTE::GTEState& a, const Tavrun::GTE::GTEState& b) {
  CPUState x, y;
  std::memset(&x, 0, sizeof x);
  std::memset(&y, 0, sizeof y);
  Tavrun::GTE::gte_pack(x, a);
  Tavrun::GTE::gte_pack(y, b);
  return std::memcmp(x.gte_data, y.gte_data, sizeof x.gte_data) == 0 &&
         std::memcmp(x.gte_ctrl, y.gte_ctrl, sizeof x.gte_ctrl) == 0;
}

TEST(GteCommandRecord, RtptIsThreeSingleTransforms) {
  using namespace Tavrun::GTE;
  Gen g(91);
  for (int n = 0; n < 2000; ++n) {
    CPUState cpu;
    std::memset(&cpu, 0, sizeof cpu);
    const Regs in = gte_ref::canonical(g.regs());
    std::memcpy(cpu.gte_data, in.d, sizeof in.d);
    std::memcpy(cpu.gte_ctrl, in.c, sizeof in.c);
    const uint32_t word = g.command_word(0x30);
    GTEState a, b;
    gte_unpack(a, cpu);
    b = a;
    gte_rtpt(a, word);
    b.FLAG = 0;
    gte_rtps_internal(b, 0, false, word);
    gte_rtps_internal(b, 1, false, word);
    gte_rtps_internal(b, 2, true, word);
    if (b.FLAG & kFlagErrorMask) b.FLAG |= kFlagError;
    ASSERT_TRUE(same_registers(a, b)) << n;
  }
  EXPECT_EQ(gte_divide(5, 2), 0x1FFFFu);  // h >= 2 x sz3 overflows
  EXPECT_EQ(gte_divide(0, 0), 0x1FFFFu);
}

TEST(GteCommandRecord, StandaloneRoutinesMatchTheDispatcher) {
  using namespace Tavrun::GTE;
  using Fn = void (*)(GTEState&, uint32_t);
  const struct {
    uint32_t number;
    Fn fn;
  } routines[] = {{0x01, gte_rtps}, {0x06, gte_nclip}, {0x0C, gte_op}, {0x10, gte_dpcs},
                  {0x11, gte_intpl}, {0x12, gte_mvmva}, {0x13, gte_ncds}, {0x14, gte_cdp},
                  {0x16, gte_ncdt}, {0x1B, gte_nccs}, {0x1C, gte_cc}, {0x1E, gte_ncs},
                  {0x20, gte_nct}, {0x28, gte_sqr}, {0x29, gte_dpcl}, {0x2A, gte_dpct},
                  {0x2D, gte_avsz3}, {0x2E, gte_avsz4}, {0x30, gte_rtpt}, {0x3D, gte_gpf},
                  {0x3E, gte_gpl}, {0x3F, gte_ncct}};
  Gen g(77);
  for (const auto& r : routines) {
    for (int n = 0; n < 200; ++n) {
      CPUState cpu;
      std::memset(&cpu, 0, sizeof cpu);
      const Regs in = gte_ref::canonical(g.regs());
      std::memcpy(cpu.gte_data, in.d, sizeof in.d);
      std::memcpy(cpu.gte_ctrl, in.c, sizeof in.c);
      const uint32_t word = g.command_word(r.number);
      GTEState a, b;
      gte_unpack(a, cpu);
      b = a;
      ASSERT_EQ(gte_run_command(a, word), 1);
      r.fn(b, word);
      ASSERT_TRUE(same_registers(a, b)) << std::hex << r.number;
    }
  }
}

}  // namespace
