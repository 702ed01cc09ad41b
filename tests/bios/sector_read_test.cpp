// The native sector-read routine against the ROM's own (its literal
// translation): driven through the same scripted answers of the table
// functions, both make the same calls with the same arguments and return
// addresses, and leave the same result, registers and frame.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "app/session.h"
#include "core/memory.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

extern "C" {
extern const PsxDispatchEntry dispatch_table[];
extern const uint32_t dispatch_table_count;
void psx_lle_OpenBIOS_func_1FC03A78(CPUState* cpu);
void OpenBIOS_func_1FC03A78(CPUState* cpu);
extern uint64_t g_psx_openbios_read_jobs[5];
}

namespace {

constexpr uint32_t kEntry = 0xBFC03A78u, kEnd = 0xBFC03CF4u, kRet = 0x8000FFF0u, kSp = 0x801FFF00u;
constexpr uint32_t kDone = 0xF1000003u, kError = 0xF1000004u, kFail = 0xF1000005u;

struct Call {
  uint32_t vec, fn, a0, a1, a2, ra;
  // The arguments a function takes: a0 always; a1 for the read and the
  // error report; a2 for the read.
  bool operator==(const Call& o) const {
    const bool read = vec == 0xA0 && fn == 0x7E, report = vec == 0xA0 && fn == 0xA1;
    return vec == o.vec && fn == o.fn && a0 == o.a0 && ra == o.ra && (!(read || report) || a1 == o.a1) &&
           (!read || a2 == o.a2);
  }
};

// The answer of the table function to call c, given the calls before it
// (the script keeps no state of its own, so that both routines meet the
// same answers).
using Script = std::function<uint32_t(const Call& c, const std::vector<Call>& before)>;

// Whether the last start in calls was a read (else a seek or nothing).
bool reading(const std::vector<Call>& calls) {
  for (size_t i = calls.size(); i-- > 0;)
    if (calls[i].vec == 0xA0 && (calls[i].fn == 0x78 || calls[i].fn == 0x7E)) return calls[i].fn == 0x7E;
  return false;
}

// TestEvent calls on the completion event since the last start.
size_t polls_since_start(const std::vector<Call>& calls) {
  size_t n = 0;
  for (size_t i = calls.size(); i-- > 0;) {
    if (calls[i].vec == 0xA0 && (calls[i].fn == 0x78 || calls[i].fn == 0x7E)) break;
    if (calls[i].vec == 0xB0 && calls[i].a0 == kDone) ++n;
  }
  return n;
}

struct Outcome {
  std::vector<Call> calls;
  uint32_t v0 = 0, sp = 0, ra = 0;
  uint32_t s[8] = {};
  uint8_t msf[3] = {};
};

const PsxDispatchEntry* row(uint32_t key) {
  for (uint32_t i = 0; i < dispatch_table_count; ++i)
    if (dispatch_table[i].key == key) return &dispatch_table[i];
  return nullptr;
}

void setup_kernel_words(bool b0_intact) {
  const uint32_t b0[8] = {0x3C080000u, 0x250849CCu, 0x00095080u, 0x01485020u,
                          0x8D4A0000u, 0x240800B0u, 0x01400008u, 0x00000000u};
  psx_write_word(0xB0, 0x24082AA0u);
  psx_write_word(0xB4, 0x01000008u);
  psx_write_word(0xB8, 0);
  for (uint32_t i = 0; i < 8; ++i) psx_write_word(0x2AA0 + 4 * i, b0[i]);
  psx_write_word(0x49F8, b0_intact ? 0xBFC0574Cu : 0x80012345u);
  psx_write_word(0x4BE0, kDone);
  psx_write_word(0x4BD4, kError);
  psx_write_word(0x4BD8, kFail);
}

Outcome run(bool native, uint32_t count, uint32_t lba, const Script& script, bool b0_intact = true) {
  static CPUState cpu;  // the bus keeps pointers into it
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  memory_init(nullptr);
  psx_session_cpu_init(&cpu);
  setup_kernel_words(b0_intact);
  for (int i = 0; i < 8; ++i) cpu.gpr[16 + i] = 0x11110000u * (i + 1);
  cpu.gpr[PSX_R_SP] = kSp;
  cpu.gpr[PSX_R_RA] = kRet;
  cpu.gpr[PSX_R_A0] = count;
  cpu.gpr[PSX_R_A1] = lba;
  cpu.gpr[PSX_R_A2] = 0x80100000u;
  Outcome o;
  uint32_t target = kEntry;
  for (int steps = 0; steps < 5000000; ++steps) {
    if (target == kRet) break;
    if (target == 0xA0u || target == 0xB0u) {
      const Call c{target, cpu.gpr[PSX_R_T1], cpu.gpr[PSX_R_A0], cpu.gpr[PSX_R_A1], cpu.gpr[PSX_R_A2], cpu.gpr[PSX_R_RA]};
      if (c.vec == 0xA0 && c.fn == 0x78)
        for (int i = 0; i < 3; ++i) o.msf[i] = static_cast<uint8_t>(psx_read_byte(c.a0 + i));
      cpu.gpr[PSX_R_V0] = script(c, o.calls);
      o.calls.push_back(c);
      target = cpu.gpr[PSX_R_RA];
      continue;
    }
    if (target >= kEntry && target < kEnd) {
      cpu.pc = target == kEntry ? 0 : target;
      if (native) OpenBIOS_func_1FC03A78(&cpu);
      else psx_lle_OpenBIOS_func_1FC03A78(&cpu);
    } else {
      const PsxDispatchEntry* r = row(target & 0x1FFFFFFFu);
      if (!r) {
        ADD_FAILURE() << "no row for " << std::hex << target;
        break;
      }
      cpu.pc = 0;
      r->fn(&cpu);
    }
    target = cpu.pc;
  }
  o.v0 = cpu.gpr[PSX_R_V0];
  o.sp = cpu.gpr[PSX_R_SP];
  o.ra = cpu.gpr[PSX_R_RA];
  for (int i = 0; i < 8; ++i) o.s[i] = cpu.gpr[16 + i];
  return o;
}

void expect_same(const Outcome& a, const Outcome& b) {
  ASSERT_EQ(a.calls.size(), b.calls.size());
  for (size_t i = 0; i < a.calls.size(); ++i) {
    ASSERT_TRUE(a.calls[i] == b.calls[i]) << "call " << i << ": " << std::hex << a.calls[i].vec << ":" << a.calls[i].fn
                                          << " ra " << a.calls[i].ra << " vs " << b.calls[i].vec << ":"
                                          << b.calls[i].fn << " ra " << b.calls[i].ra;
  }
  EXPECT_EQ(a.v0, b.v0);
  EXPECT_EQ(a.sp, b.sp);
  EXPECT_EQ(a.ra, b.ra);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(a.s[i], b.s[i]) << "s" << i;
}

// Both routines on one script; the native outcome.
Outcome both(uint32_t count, uint32_t lba, const Script& s) {
  const Outcome lit = run(false, count, lba, s);
  const Outcome nat = run(true, count, lba, s);
  expect_same(lit, nat);
  EXPECT_EQ(nat.sp, kSp);
  EXPECT_EQ(nat.ra, kRet);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(nat.s[i], 0x11110000u * (i + 1)) << "s" << i << " restored";
  return nat;
}

// Starts at once; the completion after `wait` unanswered polls.
Script ok_after(size_t wait) {
  return [wait](const Call& c, const std::vector<Call>& before) -> uint32_t {
    if (c.vec == 0xA0) return 1;
    if (c.a0 == kDone) return polls_since_start(before) >= wait ? 1u : 0u;
    return 0;
  };
}

TEST(SectorRead, ReadsAfterTheSameCallsAsTheRomRoutine) {
  const uint64_t started = g_psx_openbios_read_jobs[0], skips = g_psx_openbios_read_jobs[3];
  const Outcome o = both(3, 0, ok_after(4));
  EXPECT_EQ(o.v0, 3u);
  EXPECT_EQ(o.msf[0], 0x00);
  EXPECT_EQ(o.msf[1], 0x02);
  EXPECT_EQ(o.msf[2], 0x00);
  ASSERT_GE(o.calls.size(), 3u);
  EXPECT_EQ(o.calls[0].ra, 0xBFC03B78u);
  EXPECT_EQ(o.calls[0].a0, kSp - 64 + 16);
  bool read_seen = false;
  for (const Call& c : o.calls)
    if (c.vec == 0xA0 && c.fn == 0x7E) {
      read_seen = true;
      EXPECT_EQ(c.a0, 3u);
      EXPECT_EQ(c.a1, 0x80100000u);
      EXPECT_EQ(c.a2, 0x80u);
      EXPECT_EQ(c.ra, 0xBFC03BC4u);
    }
  EXPECT_TRUE(read_seen);
  EXPECT_EQ(g_psx_openbios_read_jobs[0], started + 1) << "one job for the native routine";
  EXPECT_GT(g_psx_openbios_read_jobs[3], skips) << "the waits skipped ahead";
}

TEST(SectorRead, PositionOfBlock4350IsOneMinute) {
  const Outcome o = both(1, 4350, ok_after(0));
  EXPECT_EQ(o.msf[0], 0x01);
  EXPECT_EQ(o.msf[1], 0x00);
  EXPECT_EQ(o.msf[2], 0x00);
}

TEST(SectorRead, ASeekThatNeverStartsEndsWithDiscErrorB) {
  const uint64_t failed = g_psx_openbios_read_jobs[2];
  const Outcome o = both(1, 16, [](const Call&, const std::vector<Call>&) { return 0u; });
  EXPECT_EQ(o.v0, 0xFFFFFFFFu);
  ASSERT_EQ(o.calls.size(), 99999u + 1u);
  EXPECT_EQ(o.calls.back().fn, 0xA1u);
  EXPECT_EQ(o.calls.back().a0, 0x44u);
  EXPECT_EQ(o.calls.back().a1, 0x0Bu);
  EXPECT_EQ(g_psx_openbios_read_jobs[2], failed + 1);
}

TEST(SectorRead, TenReadErrorsEndWithDiscErrorC) {
  // Seeks and reads start and the seek completes; every read reports an
  // error.
  const Outcome o = both(2, 100, [](const Call& c, const std::vector<Call>& before) -> uint32_t {
    if (c.vec == 0xA0) return 1;
    if (c.a0 == kDone) return reading(before) ? 0 : 1;
    if (c.a0 == kError) return reading(before) ? 1 : 0;
    return 0;
  });
  EXPECT_EQ(o.v0, 0xFFFFFFFFu);
  std::vector<uint32_t> codes;
  for (const Call& c : o.calls)
    if (c.fn == 0xA1 && c.vec == 0xA0) codes.push_back(c.a1);
  ASSERT_EQ(codes.size(), 11u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(codes[i], 0x16u);
  EXPECT_EQ(codes[10], 0x0Cu);
}

TEST(SectorRead, ErrorsWhileSeekingAndAStoppedRead) {
  // An error event during the seek: D 0x0C.
  Outcome o = both(1, 0, [](const Call& c, const std::vector<Call>&) -> uint32_t {
    if (c.vec == 0xA0) return 1;
    return c.a0 == kError ? 1u : 0u;
  });
  EXPECT_EQ(o.v0, 0xFFFFFFFFu);
  EXPECT_EQ(o.calls.back().a1, 0x0Cu);
  EXPECT_EQ(o.calls.back().ra, 0xBFC03C90u);
  // The third event during the read: D 0x17.
  o = both(1, 0, [](const Call& c, const std::vector<Call>& before) -> uint32_t {
    if (c.vec == 0xA0) return 1;
    if (c.a0 == kDone) return reading(before) ? 0 : 1;
    return c.a0 == kFail ? 1u : 0u;
  });
  EXPECT_EQ(o.v0, 0xFFFFFFFFu);
  EXPECT_EQ(o.calls.back().a1, 0x17u);

}

// With the program's own TestEvent in the B0 table the waits do not skip
// ahead (each charges 32 cycles).
TEST(SectorRead, HookedTestEventStopsTheSkipAhead) {
  const uint64_t skips = g_psx_openbios_read_jobs[3];
  const Outcome o = run(true, 1, 0, ok_after(5), false);
  EXPECT_EQ(o.v0, 1u);
  EXPECT_EQ(g_psx_openbios_read_jobs[3], skips);
}

// The continuation after the position helper is one the native routine
// never makes itself: it runs in the literal translation.
TEST(SectorRead, TheHelpersContinuationRunsLiterally) {
  const Outcome a = run(true, 1, 0, ok_after(0));
  // Entered at 0xBFC03A88 straight after the helper: the same job.
  static CPUState cpu;
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  memory_init(nullptr);
  psx_session_cpu_init(&cpu);
  setup_kernel_words(true);
  cpu.gpr[PSX_R_SP] = kSp - 64;
  cpu.gpr[PSX_R_A0] = 1;
  cpu.pc = 0xBFC03A88u;
  OpenBIOS_func_1FC03A78(&cpu);
  EXPECT_EQ(cpu.pc, 0xA0u) << "the seek call";
  EXPECT_EQ(cpu.gpr[PSX_R_T1], 0x78u);
  EXPECT_EQ(cpu.gpr[PSX_R_RA], 0xBFC03B78u);
  EXPECT_EQ(a.v0, 1u);
}

}  // namespace
