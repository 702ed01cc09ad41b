// The precision hooks of translated code against the interpreter's: a
// guest program (pgxp.S) moves screen positions through loads, stores,
// register moves, shifts, a multiply and a divide and the geometry
// engine's transfers around RTPT and RTPS. Run translated and then with
// every dispatch interpreted, it makes the same hook calls in the same
// order with the same arguments, and leaves the same precise shadows on
// its result words; those shadows are the precise projection of the
// vertices, computed here in floating point. With the hooks installed the
// translated run charges the same guest cycles and computes the same words
// as without them.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/cycles.h"
#include "core/enhancements.h"
#include "gte/pgxp.h"
#include "guest_core.h"
#include "psx_core_seams.h"

namespace {

constexpr uint32_t kStack = 0x801FFF00u;
constexpr uint32_t kResults = 0x80180010u;
constexpr size_t kWords = 13;

// One hook call: which hook, the instruction word and its arguments.
struct Call {
  int hook;
  uint32_t word, a, b, c, d;
  bool operator==(const Call& o) const {
    return hook == o.hook && word == o.word && a == o.a && b == o.b && c == o.c && d == o.d;
  }
};
std::vector<Call>* s_calls = nullptr;

void note(int hook, uint32_t w, uint32_t a, uint32_t b, uint32_t c = 0, uint32_t d = 0) {
  if (s_calls) s_calls->push_back({hook, w, a, b, c, d});
}
// The engine's own hooks, each call noted first.
void rec_load(CPUState* cpu, uint32_t w, uint32_t a, uint32_t v) {
  note(0, w, a, v);
  pgxp_hook_load(cpu, w, a, v);
}
void rec_store(CPUState* cpu, uint32_t w, uint32_t a, uint32_t v) {
  note(1, w, a, v);
  pgxp_hook_store(cpu, w, a, v);
}
void rec_alu(CPUState* cpu, uint32_t w, uint32_t r, uint32_t a, uint32_t b) {
  note(2, w, r, a, b);
  pgxp_hook_alu(cpu, w, r, a, b);
}
void rec_muldiv(CPUState* cpu, uint32_t w, uint32_t hi, uint32_t lo, uint32_t a, uint32_t b) {
  note(3, w, hi, lo, a, b);
  pgxp_hook_muldiv(cpu, w, hi, lo, a, b);
}
void rec_cop2(CPUState* cpu, uint32_t w, uint32_t v, uint32_t a) {
  note(4, w, v, a);
  pgxp_hook_cop2(cpu, w, v, a);
}
const PsxPrecisionHooks kRecorder = {rec_load, rec_store, rec_alu, rec_muldiv, rec_cop2, pgxp_shadow_invalidate_word};

struct Shadow {
  int32_t live = 0, x = 0, y = 0;
  uint32_t value = 0, flags = 0, z = 0;
  bool operator==(const Shadow& o) const {
    return live == o.live && x == o.x && y == o.y && value == o.value && flags == o.flags && z == o.z;
  }
};

struct GuestResult {
  bool ok = false;
  uint64_t native_calls = 0, cycles = 0;
  std::vector<uint32_t> words;
  std::vector<Call> calls;
  std::vector<Shadow> shadows;
};

// hooks: the engine on with the recorder in front of it; otherwise off.
GuestResult run(CPUState* cpu, bool interpreted, bool hooks, bool cpu_mode) {
  GuestResult out;
  pgxp_set_enabled(hooks ? 1 : 0);
  pgxp_set_cpu_mode(cpu_mode ? 1 : 0);
  pgxp_invalidate_all();  // nothing left from an earlier run
  if (hooks) psx_set_precision_hooks(&kRecorder);
  s_calls = &out.calls;
  dirty_ram_set_force_interp(interpreted ? 1 : 0);
  const uint64_t before = psx_get_cycle_count();
  const GuestRun r = core_run_exe(cpu, GUEST_EXE, kStack, kWords);
  out.cycles = psx_get_cycle_count() - before;
  dirty_ram_set_force_interp(0);
  s_calls = nullptr;
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.result, 13u);
  EXPECT_EQ(r.native_calls == 0, interpreted) << "the run took the path asked for";
  if (hooks) {
    EXPECT_EQ(g_psx_precision_hooks, &kRecorder) << "the engine replaced the table during the run";
  }
  out.ok = r.ok;
  out.native_calls = r.native_calls;
  out.words = r.results;
  for (size_t k = 0; k < kWords; ++k) {
    Shadow s;
    pgxp_debug_shadow(0, kResults + 4u * static_cast<uint32_t>(k), &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z);
    out.shadows.push_back(s);
  }
  pgxp_set_enabled(0);
  return out;
}

// The vertices of pgxp.S through the identity rotation, translation
// (13, -7, 900), offsets (160, 120) and H = 300, in floating point.
struct Screen {
  double x, y;
};
Screen project(double vx, double vy, double vz) {
  const double z = vz + 900.0;
  return {160.0 + 300.0 * (vx + 13.0) / z, 120.0 + 300.0 * (vy - 7.0) / z};
}

class GuestPgxp : public ::testing::TestWithParam<bool> {};

TEST_P(GuestPgxp, TranslatedCodeMakesTheInterpretersHookCalls) {
  const bool cpu_mode = GetParam();
  CPUState cpu;
  core_boot(&cpu);
  const GuestResult t = run(&cpu, false, true, cpu_mode);
  const GuestResult i = run(&cpu, true, true, cpu_mode);
  ASSERT_TRUE(t.ok && i.ok);
  EXPECT_EQ(t.words, i.words);
  ASSERT_GT(t.calls.size(), 100u);
  ASSERT_EQ(t.calls.size(), i.calls.size());
  for (size_t k = 0; k < t.calls.size(); ++k)
    ASSERT_TRUE(t.calls[k] == i.calls[k]) << "call " << k << ": hook " << t.calls[k].hook << " word 0x" << std::hex
                                          << t.calls[k].word << " translated (" << t.calls[k].a << ", " << t.calls[k].b
                                          << ", " << t.calls[k].c << ", " << t.calls[k].d << "), interpreted ("
                                          << i.calls[k].a << ", " << i.calls[k].b << ", " << i.calls[k].c << ", "
                                          << i.calls[k].d << ")";
  // A few calls worked by hand: the multiply 7 * 60, the divide 420 / 2
  // and LWC2 of vertex 1's word (-123, 77).
  auto find = [&](uint32_t word) -> const Call* {
    for (const Call& c : t.calls)
      if (c.word == word) return &c;
    return nullptr;
  };
  const Call* mult = find(0x01090018u);  // mult $t0, $t1
  ASSERT_NE(mult, nullptr);
  EXPECT_TRUE((*mult == Call{3, 0x01090018u, 0u, 420u, 7u, 60u}));
  const Call* div = find(0x0149001Au);  // div $t2, $t1
  ASSERT_NE(div, nullptr);
  EXPECT_TRUE((*div == Call{3, 0x0149001Au, 0u, 210u, 420u, 2u}));
  const Call* lwc2 = find(0xCA420008u);  // lwc2 $2, 8($s2)
  ASSERT_NE(lwc2, nullptr);
  EXPECT_EQ(lwc2->hook, 4);
  EXPECT_EQ(lwc2->a, 0x004DFF85u);
  EXPECT_EQ(lwc2->b & 3u, 0u);

  // The same shadows either way, and they are the precise projection.
  for (size_t k = 0; k < kWords; ++k) EXPECT_TRUE(t.shadows[k] == i.shadows[k]) << "result word " << k;
  const Screen v0 = project(100, -50, 200), v1 = project(-123, 77, 150), v2 = project(37, 91, 210);
  const struct {
    size_t word;
    Screen want;
  } precise[] = {{0, v0}, {1, v1}, {2, v2}, {3, v2}, {4, v0}, {7, v0}, {11, v0}};
  for (const auto& p : precise) {
    const Shadow& s = t.shadows[p.word];
    ASSERT_TRUE(s.live) << "result word " << p.word;
    EXPECT_EQ(s.value, t.words[p.word]) << "result word " << p.word;
    EXPECT_EQ(s.flags & 3u, 3u) << "result word " << p.word << ": both halves precise";
    EXPECT_NEAR(s.x / 65536.0, p.want.x, 1.0 / 16) << "result word " << p.word;
    EXPECT_NEAR(s.y / 65536.0, p.want.y, 1.0 / 16) << "result word " << p.word;
    // The integer word is the console's own rounding of the same point.
    EXPECT_NEAR(static_cast<int16_t>(t.words[p.word] & 0xFFFFu), p.want.x, 1.0) << "result word " << p.word;
    EXPECT_NEAR(static_cast<int16_t>(t.words[p.word] >> 16), p.want.y, 1.0) << "result word " << p.word;
  }
  // A byte stored over SXY1's low byte leaves its precise y only.
  EXPECT_EQ(t.shadows[12].flags & 3u, 2u);
  EXPECT_NEAR(t.shadows[12].y / 65536.0, v1.y, 1.0 / 16);
}

TEST_P(GuestPgxp, TheHooksChangeNoWordAndNoCycle) {
  const bool cpu_mode = GetParam();
  CPUState cpu;
  core_boot(&cpu);
  const GuestResult off = run(&cpu, false, false, cpu_mode);
  const GuestResult on = run(&cpu, false, true, cpu_mode);
  ASSERT_TRUE(off.ok && on.ok);
  EXPECT_TRUE(off.calls.empty());
  EXPECT_FALSE(on.calls.empty());
  EXPECT_EQ(off.words, on.words);
  EXPECT_EQ(off.cycles, on.cycles);
  EXPECT_EQ(off.native_calls, on.native_calls);
}

INSTANTIATE_TEST_SUITE_P(CpuMode, GuestPgxp, ::testing::Bool());

}  // namespace
