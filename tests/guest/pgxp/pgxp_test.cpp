// The precision hooks of translated code against the interpreter's: a
// guest program (pgxp.S) moves screen positions through loads, stores,
// register moves, shifts, a multiply and a divide and the geometry
// engine's transfers around RTPT and RTPS. Run translated and then with
// every dispatch interpreted, it makes the same hook calls in the same
// order with the same arguments, and leaves the same precise shadows on
// its result words; those shadows are the precise projection of the
// vertices, computed here in floating point. With the hooks installed the
// translated run charges the same guest cycles and computes the same words
// as without them. The same program loaded as an overlay and run from its
// shard (native code that reaches the hooks through the service table)
// makes the interpreter's calls too.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/cycles.h"
#include "core/enhancements.h"
#include "gte/pgxp.h"
#include "guest_core.h"
#include "overlay/overlay_loader.h"
#include "psx_core_seams.h"
#include "psx_dispatch.h"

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
const PsxPrecisionHooks kRecorder = {rec_load, rec_store, rec_alu, rec_muldiv, rec_cop2, pgxp_shadow_invalidate_word, {}};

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

void read_shadows(GuestResult& out) {
  for (size_t k = 0; k < kWords; ++k) {
    Shadow s;
    pgxp_debug_shadow(0, kResults + 4u * static_cast<uint32_t>(k), &s.live, &s.value, &s.flags, &s.x, &s.y, &s.z);
    out.shadows.push_back(s);
  }
}

// The engine on with the recorder in front of it (hooks), otherwise off;
// every run starts from no shadow.
void arm(bool hooks, bool cpu_mode) {
  pgxp_set_enabled(hooks ? 1 : 0);
  pgxp_set_cpu_mode(cpu_mode ? 1 : 0);
  pgxp_invalidate_all();
  if (hooks) psx_set_precision_hooks(&kRecorder);
}

// hooks: the engine on with the recorder in front of it; otherwise off.
GuestResult run(CPUState* cpu, bool interpreted, bool hooks, bool cpu_mode) {
  GuestResult out;
  arm(hooks, cpu_mode);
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
  read_shadows(out);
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

// The translated run's calls, one by one, against the interpreted run's.
void expect_same_calls(const GuestResult& t, const GuestResult& i) {
  ASSERT_GT(t.calls.size(), 100u);
  ASSERT_EQ(t.calls.size(), i.calls.size());
  for (size_t k = 0; k < t.calls.size(); ++k)
    ASSERT_TRUE(t.calls[k] == i.calls[k]) << "call " << k << ": hook " << t.calls[k].hook << " word 0x" << std::hex
                                          << t.calls[k].word << " translated (" << t.calls[k].a << ", " << t.calls[k].b
                                          << ", " << t.calls[k].c << ", " << t.calls[k].d << "), interpreted ("
                                          << i.calls[k].a << ", " << i.calls[k].b << ", " << i.calls[k].c << ", "
                                          << i.calls[k].d << ")";
}

void expect_same_shadows(const GuestResult& t, const GuestResult& i) {
  for (size_t k = 0; k < kWords; ++k) EXPECT_TRUE(t.shadows[k] == i.shadows[k]) << "result word " << k;
}

// Without the hooks and with them: the same words, guest cycles and native
// calls, and calls only with them.
void expect_unchanged_by_hooks(const GuestResult& off, const GuestResult& on) {
  ASSERT_TRUE(off.ok && on.ok);
  EXPECT_TRUE(off.calls.empty());
  EXPECT_FALSE(on.calls.empty());
  EXPECT_EQ(off.words, on.words);
  EXPECT_EQ(off.cycles, on.cycles);
  EXPECT_EQ(off.native_calls, on.native_calls);
}

// The shadows that must be the precise projection of the vertices, within
// 1/16 pixel, with integer words the console's rounding of the same points.
void expect_precise(const GuestResult& t) {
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
    EXPECT_NEAR(static_cast<int16_t>(t.words[p.word] & 0xFFFFu), p.want.x, 1.0) << "result word " << p.word;
    EXPECT_NEAR(static_cast<int16_t>(t.words[p.word] >> 16), p.want.y, 1.0) << "result word " << p.word;
  }
  // A byte stored over SXY1's low byte leaves its precise y only.
  EXPECT_EQ(t.shadows[12].flags & 3u, 2u);
  EXPECT_NEAR(t.shadows[12].y / 65536.0, v1.y, 1.0 / 16);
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
  expect_same_calls(t, i);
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
  expect_same_shadows(t, i);
  expect_precise(t);
}

TEST_P(GuestPgxp, TheHooksChangeNoWordAndNoCycle) {
  const bool cpu_mode = GetParam();
  CPUState cpu;
  core_boot(&cpu);
  expect_unchanged_by_hooks(run(&cpu, false, false, cpu_mode), run(&cpu, false, true, cpu_mode));
}

INSTANTIATE_TEST_SUITE_P(CpuMode, GuestPgxp, ::testing::Bool());

// The program as an overlay: its bytes (linked at 0x80100000, outside the
// game's text) are put into RAM and its entry called through the
// dispatcher, which runs it from the shard in the overlay cache or, with
// no loader, in the interpreter.
class GuestPgxpShard : public ::testing::TestWithParam<bool> {
 protected:
  static constexpr uint32_t kEntry = 0x80100000u, kReturn = 0x8000FFF0u;

  void SetUp() override {
    std::ifstream f(PGXP_BLOB, std::ios::binary);
    blob_.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    ASSERT_GT(blob_.size(), 64u);
    ASSERT_EQ(blob_.size() % 4, 0u);
    char t[] = "/tmp/pgxp_shard_XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir_ = t;
    cache_ = dir_ + "/cache";
    char tier[1024];
    ASSERT_EQ(overlay_cache_tier_dir(cache_.c_str(), "TEST", "gcc", 0, tier, sizeof tier), 1);
    ASSERT_EQ(overlay_cache_make_private_dir(tier), 1);
    for (const char* name : {"00100000_00000000.so", "00100000_00000000.so.sha256", "00100000_00000000.ranges"})
      std::filesystem::copy_file(std::string(PGXP_SHARD_DIR) + "/" + name, std::string(tier) + "/" + name);
    overlay_loader_reset();
  }
  void TearDown() override {
    overlay_loader_reset();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // One run on a freshly booted machine: from the shard (native) or with
  // every dispatch interpreted.
  GuestResult run(bool native, bool hooks, bool cpu_mode) {
    GuestResult out;
    core_boot(&cpu_);
    if (native) overlay_loader_init(cache_.c_str(), "TEST", 0);
    for (size_t i = 0; i < blob_.size(); i += 4)
      psx_write_word(kEntry + static_cast<uint32_t>(i), uint32_t(blob_[i]) | uint32_t(blob_[i + 1]) << 8 |
                                                            uint32_t(blob_[i + 2]) << 16 | uint32_t(blob_[i + 3]) << 24);
    arm(hooks, cpu_mode);
    s_calls = &out.calls;
    dirty_ram_set_force_interp(native ? 0 : 1);
    uint64_t before_native = 0, after_native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &before_native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    cpu_.gpr[PSX_R_RA] = kReturn;
    cpu_.gpr[PSX_R_SP] = kStack;
    const uint64_t before = psx_get_cycle_count();
    psx_dispatch_call(&cpu_, kEntry, kReturn);
    out.cycles = psx_get_cycle_count() - before;
    dirty_ram_set_force_interp(0);
    s_calls = nullptr;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &after_native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    out.native_calls = after_native - before_native;
    EXPECT_EQ(out.native_calls != 0, native) << "the run took the path asked for: " << overlay_loader_last_msg();
    EXPECT_EQ(cpu_.gpr[2], 13u);
    EXPECT_EQ(cpu_.gpr[PSX_R_SP], kStack);
    out.ok = cpu_.gpr[2] == 13u;
    for (size_t k = 0; k < kWords; ++k) out.words.push_back(psx_read_word(kResults + 4u * static_cast<uint32_t>(k)));
    read_shadows(out);
    pgxp_set_enabled(0);
    overlay_loader_reset();
    return out;
  }

  CPUState cpu_;
  std::vector<uint8_t> blob_;
  std::string dir_, cache_;
};

TEST_P(GuestPgxpShard, ShardCodeMakesTheInterpretersHookCalls) {
  const bool cpu_mode = GetParam();
  const GuestResult t = run(true, true, cpu_mode);
  const GuestResult i = run(false, true, cpu_mode);
  ASSERT_TRUE(t.ok && i.ok);
  EXPECT_EQ(t.words, i.words);
  expect_same_calls(t, i);
  expect_same_shadows(t, i);
  expect_precise(t);
}

TEST_P(GuestPgxpShard, TheHooksChangeNoWordAndNoCycleOfShardCode) {
  const bool cpu_mode = GetParam();
  expect_unchanged_by_hooks(run(true, false, cpu_mode), run(true, true, cpu_mode));
}

INSTANTIATE_TEST_SUITE_P(CpuMode, GuestPgxpShard, ::testing::Bool());

}  // namespace
