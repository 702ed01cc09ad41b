// A0:0B atof and A0:32 strtod against IEEE 754 doubles worked out by hand
// (and checked against the host's own conversion): exact values, the
// nearest double of an inexact one, a tie rounded to even (2^53 + 1), the
// least normal and the least subnormal, the largest double, overflow to
// infinity, underflow to zero, and where the end pointer stops.
#include <gtest/gtest.h>

#include "bios_machine.h"
#include "psx_cpu.h"

namespace {

struct Case {
  const char* text;
  uint64_t bits;
  uint32_t used;  // characters strtod took
};

const Case kCases[] = {
    {"1", 0x3FF0000000000000ull, 1},
    {"-2.5", 0xC004000000000000ull, 4},
    {"0.1", 0x3FB999999999999Aull, 3},
    {"  +12.5e-1xyz", 0x3FF4000000000000ull, 10},
    {"1e10", 0x4202A05F20000000ull, 4},
    {"3.14159", 0x400921F9F01B866Eull, 7},
    {".5", 0x3FE0000000000000ull, 2},
    {"-0", 0x8000000000000000ull, 2},
    {"123456789012345678901234567890", 0x45F8EE90FF6C373Eull, 30},
    {"2.2250738585072014e-308", 0x0010000000000000ull, 23},
    {"4.9e-324", 0x0000000000000001ull, 8},
    {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFFull, 22},
    {"1e400", 0x7FF0000000000000ull, 5},
    {"1e-400", 0, 6},
    {"9007199254740993", 0x4340000000000000ull, 16},
    {"5e", 0x4014000000000000ull, 1},
    {"abc", 0, 0},
    {"0.30000000000000004", 0x3FD3333333333334ull, 19},
};
constexpr size_t kCount = sizeof kCases / sizeof kCases[0];

uint64_t bits_at(const std::vector<uint32_t>& v, size_t i) { return uint64_t(v[i + 1]) << 32 | v[i]; }

TEST(GuestBiosFloat, StrtodAndAtofGiveTheNearestDouble) {
  discfix::TempDir dir;
  CPUState cpu;
  const biosrig::Result r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, {});
  ASSERT_TRUE(r.tty_hit) << r.tty;
  EXPECT_EQ(biosrig::check_mode(r), "");
  ASSERT_TRUE(biosrig::has_line(r, "float: done")) << r.tty;
  EXPECT_FALSE(biosrig::has_line(r, "kernel: no function A0:0B")) << r.tty;
  const std::vector<uint32_t> v = biosrig::results(3 * kCount + 4);
  for (size_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(bits_at(v, 3 * i), kCases[i].bits) << '"' << kCases[i].text << '"' << std::hex;
    EXPECT_EQ(v[3 * i + 2], kCases[i].used) << '"' << kCases[i].text << '"';
  }
  EXPECT_EQ(bits_at(v, 3 * kCount), kCases[0].bits) << "atof";
  EXPECT_EQ(bits_at(v, 3 * kCount + 2), kCases[kCount - 1].bits) << "atof";
}

}  // namespace
