// The shadow comparison around guest thread switches and escapes, with a
// hand-written shard (shadow_fixture_shard.cpp) over small guest functions
// written into RAM here:
// - a native side that makes a ChangeThread the interpreted run did not
//   make is stopped short of the switch (no thread is switched, the
//   interpreter's result stands), recorded as kind 18 and blacklisted;
// - an escape out of the comparison while its native side runs gives back
//   every global the comparison changed, the trace and the cycle replay,
//   and marks the candidate never to run natively;
// - an escape into an exception entry armed inside the comparison leaves
//   the comparison running, and it finishes clean.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csetjmp>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "../support/hex.h"
#include "app/system.h"
#include "base/crc32.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/ls_shadow.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core/scheduler.h"
#include "overlay/overlay_loader.h"
#include "platform/crypto.h"
#include "psx_cpu.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRet = 0x8000FFF0u;
constexpr uint32_t kSwitchFn = 0x80100000u, kEscapeFn = 0x80100100u, kCleanFn = 0x80100200u;
constexpr uint32_t kPcb = 0x200u, kTcbBase = 0x1000u, kCurTcb = 0x1000u, kTargetTcb = 0x10C0u;

// MIPS encodings, by hand.
constexpr uint32_t addiu(uint32_t rt, uint32_t rs, uint32_t imm) { return 0x24000000u | rs << 21 | rt << 16 | imm; }
constexpr uint32_t lw_zero(uint32_t off) { return 0x8C000000u | off; }
constexpr uint32_t kJrRa = 0x03E00008u, kNop = 0;

// Reads the seven words, in order, that the scheduler reads for a ChangeThread
// from kCurTcb to kTargetTcb (the running TCB through the process table, the
// TCB array's base and size for each TCB, the target's status).
const std::vector<uint32_t> kSwitchCode = {addiu(PSX_R_A0, 0, 3), addiu(PSX_R_A1, 0, kTargetTcb),
                                           lw_zero(0x108),        lw_zero(kPcb),
                                           lw_zero(0x110),        lw_zero(0x114),
                                           lw_zero(0x110),        lw_zero(0x114),
                                           lw_zero(kTargetTcb),   kJrRa,
                                           kNop};
const std::vector<uint32_t> kEscapeCode = {addiu(PSX_R_V0, 0, 5), kJrRa, kNop};
const std::vector<uint32_t> kCleanCode = {addiu(PSX_R_V0, 0, 9), kJrRa, kNop};

uint32_t code_crc(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
  return crc32_compute(b.data(), b.size());
}

// What the hook of the running test does when the native side calls it.
enum class Hook { None, EscapeOut, EscapeInner, SafePoint };
Hook g_hook = Hook::None;
std::jmp_buf g_escape_jmp;
int g_in_shadow_after_inner = -1;

}  // namespace

// Called by the shard's native functions (resolved from this program).
extern "C" __attribute__((visibility("default"))) void tav_shadow_fixture_hook(CPUState* cpu, int) {
  if (g_hook == Hook::SafePoint) {
    // A safe point on the native side while a thread switch waits for one.
    psx_check_interrupts_at(cpu, kEscapeFn + 4);
    return;
  }
  if (g_hook == Hook::EscapeOut) {
    // The native side changes what a comparison saved, then leaves through
    // an escape into the exception entry that was live when it began, as
    // the core's escape does: the fixup with the entry's epoch, then the jump.
    g_exec_phase = 99;
    g_psx_call_bail = 1;
    g_shadow_mmio_watch = 55;
    g_debug_current_func_addr = 0xDEADBEEFu;
    overlay_loader_set_irq_suppress(1, 7);
    psx_overlay_escape_fixup(psx_exception_setjmp_epoch());
    std::longjmp(g_escape_jmp, 1);
  }
  if (g_hook == Hook::EscapeInner) {
    // An escape into an entry armed after the comparison began lands inside it.
    psx_overlay_escape_fixup(psx_exception_setjmp_epoch() + 1);
    g_in_shadow_after_inner = psx_overlay_shadow_diff_active();
  }
}

namespace {

class OverlayShadow : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tav_shadow." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SystemPowerOn on = {};
    on.cpu = &cpu_;
    system_power_on(&on);
    fntrace_set_game_started(1);
    put(kSwitchFn, kSwitchCode);
    put(kEscapeFn, kEscapeCode);
    put(kCleanFn, kCleanCode);
    // Two TCBs, both active, the first running.
    psx_write_word(0x108, kPcb);
    psx_write_word(kPcb, kCurTcb);
    psx_write_word(0x110, kTcbBase);
    psx_write_word(0x114, 2 * PSX_TCB_SIZE);
    psx_write_word(kCurTcb, PSX_TCB_ACTIVE);
    psx_write_word(kTargetTcb, PSX_TCB_ACTIVE);
    psx_hle_scheduler_set_default(1);
    psx_hle_scheduler_reset_mode();
    publish_shard();
    overlay_loader_reset();
    overlay_loader_init(cache_.c_str(), "TEST", 0);
    overlay_loader_set_diff_mode(1);
    g_hook = Hook::None;
  }
  void TearDown() override {
    g_hook = Hook::None;
    overlay_loader_reset();
    fntrace_set_game_started(0);
    psx_hle_scheduler_set_default(0);
    psx_hle_scheduler_reset_mode();
    fs::remove_all(dir_);
  }

  static void put(uint32_t addr, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(addr + 4 * uint32_t(i), words[i]);
  }

  // The fixture shard in the cache, as the compiler publishes one: the
  // object, its manifest naming the guest code's CRCs and its SHA-256.
  void publish_shard() {
    cache_ = (dir_ / "cache").string();
    char tier[1024];
    ASSERT_EQ(overlay_cache_tier_dir(cache_.c_str(), "TEST", "gcc", 0, tier, sizeof tier), 1);
    ASSERT_EQ(overlay_cache_make_private_dir(tier), 1);
    const std::string so = std::string(tier) + "/00100000_00000000.so";
    std::ifstream in(SHADOW_FIXTURE_SHARD, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GT(bytes.size(), 1000u);
    std::ofstream(so, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    uint8_t md[32];
    ASSERT_TRUE(plat_sha256(bytes.data(), bytes.size(), md));
    std::ofstream(std::string(tier) + "/00100000_00000000.so.sha256") << hex(md, sizeof md) << "\n";
    char m[512];
    std::snprintf(m, sizeof m,
                  "S 80000000\nF 80100000 %08X\nR 80100000 %X\nF 80100100 %08X\nR 80100100 %X\n"
                  "F 80100200 %08X\nR 80100200 %X\n",
                  code_crc(kSwitchCode), unsigned(4 * kSwitchCode.size()), code_crc(kEscapeCode),
                  unsigned(4 * kEscapeCode.size()), code_crc(kCleanCode), unsigned(4 * kCleanCode.size()));
    std::ofstream(std::string(tier) + "/00100000_00000000.ranges") << m;
  }

  void call(uint32_t fn) {
    cpu_.gpr[PSX_R_RA] = kRet;
    cpu_.gpr[PSX_R_SP] = 0x801FFF00u;
    cpu_.cop0[PSX_COP0_SR] = 0;  // interrupts off: nothing but the call runs
    psx_dispatch_call(&cpu_, fn, kRet);
  }

  static nlohmann::json shadow() {
    std::vector<char> b(1 << 16);
    overlay_loader_dump_shadow(b.data(), b.size());
    return nlohmann::json::parse(b.data());
  }

  static nlohmann::json candidate_at(uint32_t phys) {
    std::vector<char> b(1 << 14);
    overlay_loader_dump_candidates_at(phys, b.data(), b.size());
    const auto j = nlohmann::json::parse(b.data());
    EXPECT_EQ(j.size(), 1u) << b.data();
    return j.empty() ? nlohmann::json::object() : j[0];
  }

  static uint64_t native_dispatches() {
    uint64_t n = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &n, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
    return n;
  }

  fs::path dir_;
  std::string cache_;
  CPUState cpu_{};
};

TEST_F(OverlayShadow, NativeSideThatWouldSwitchThreadsIsStoppedRecordedAndBlacklisted) {
  call(kSwitchFn);
  // The interpreted run stands and no thread was switched.
  EXPECT_EQ(cpu_.gpr[PSX_R_A0], 3u);
  EXPECT_EQ(cpu_.gpr[PSX_R_A1], kTargetTcb);
  EXPECT_EQ(cpu_.pc, 0u);
  EXPECT_EQ(psx_read_word(kPcb), kCurTcb) << "the running TCB changed";
  EXPECT_EQ(g_psx_call_bail, 0) << "the native side's bail outlived the comparison";
  EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);

  const auto s = shadow();
  EXPECT_EQ(s["shadow_calls"], 1);
  EXPECT_EQ(s["divergences"], 1);
  EXPECT_EQ(s["escapes"], 0);
  ASSERT_EQ(s["records"].size(), 1u) << s.dump();
  const auto& r = s["records"][0];
  EXPECT_EQ(r["addr"], "0x00100000");
  EXPECT_EQ(r["kind"], 18) << s.dump();
  EXPECT_EQ(r["trace_ops"], 7);
  EXPECT_EQ(r["replay_ops"], 7) << "the native side read what the scheduler reads, in order";
  EXPECT_STREQ(overlay_loader_last_msg(), "blacklist shadow scheduler divergence 0x00100000");
  const auto c = candidate_at(0x00100000u);
  EXPECT_EQ(c["state"], 2);
  EXPECT_EQ(c["device_touch"], 1);
  EXPECT_EQ(overlay_loader_registered_count(), 2) << "three registered, one blacklisted";

  // From now on the function runs in the interpreter, uncompared.
  const uint64_t native = native_dispatches();
  cpu_.gpr[PSX_R_A0] = cpu_.gpr[PSX_R_A1] = 0;
  call(kSwitchFn);
  EXPECT_EQ(cpu_.gpr[PSX_R_A1], kTargetTcb);
  EXPECT_EQ(shadow()["shadow_calls"], 1);
  EXPECT_EQ(native_dispatches(), native);
  EXPECT_EQ(psx_read_word(kPcb), kCurTcb);
}

TEST_F(OverlayShadow, EscapeOutOfTheNativeSideGivesBackEverythingTheComparisonHeld) {
  g_shadow_mmio_watch = 0;
  g_psx_call_bail = 0;
  overlay_loader_set_irq_suppress(0, 0);
  g_debug_current_func_addr = 0x00C0FFEEu;
  const int depth_before = g_psx_dispatch_depth;
  g_hook = Hook::EscapeOut;
  if (setjmp(g_escape_jmp) == 0) {
    call(kEscapeFn);
    FAIL() << "the native side's escape came back";
  }
  g_hook = Hook::None;
  // The jump skipped the dispatcher's frames, as an escape into an entry does.
  g_psx_dispatch_depth = depth_before;

  EXPECT_EQ(psx_overlay_shadow_diff_active(), 0);
  EXPECT_EQ(overlay_loader_get_native_exec(), 1);
  EXPECT_EQ(g_shadow_mmio_watch, 0);
  EXPECT_EQ(g_psx_call_bail, 0);
  EXPECT_EQ(g_exec_phase, 1) << "the dispatching interpreter's phase, as it was when the comparison began";
  EXPECT_EQ(g_debug_current_func_addr, 0x00C0FFEEu);
  int flag = -1;
  uint64_t suppressed = 1;
  overlay_loader_get_irq_suppress(&flag, nullptr, &suppressed);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(suppressed, 0u);
  // The trace and the cycle replay are free again.
  EXPECT_EQ(g_ls_mode, 0);
  EXPECT_EQ(g_ls_replay_active, 0);
  ASSERT_EQ(ls_shadow_record_begin(), 1) << "the trace is still held";
  ls_shadow_record_end(nullptr, nullptr);
  ASSERT_EQ(ls_shadow_replay_begin(), 1);
  EXPECT_EQ(psx_cycle_replay_begin(psx_cycle_count), 1) << "the cycle replay is still running";
  psx_cycle_replay_end();
  ls_shadow_abort();
  // No native frame is left on the loader's stack.
  int depth = -1;
  uint32_t inprogress = 1;
  overlay_loader_native_nesting(&depth, &inprogress);
  EXPECT_EQ(depth, 0);
  EXPECT_EQ(inprogress, 0u);

  const auto s = shadow();
  EXPECT_EQ(s["escapes"], 1);
  EXPECT_EQ(s["escapes_native"], 1);
  EXPECT_EQ(s["in_shadow"], 0);
  EXPECT_EQ(s["divergences"], 0);
  const auto c = candidate_at(0x00100100u);
  EXPECT_EQ(c["device_touch"], 1) << "a candidate escaped from must not run natively";
  EXPECT_EQ(c["diff_passes"], 0);

  // The next call runs interpreted and gives the guest code's result.
  cpu_.gpr[PSX_R_V0] = 0;
  const uint64_t native = native_dispatches();
  call(kEscapeFn);
  EXPECT_EQ(cpu_.gpr[PSX_R_V0], 5u);
  EXPECT_EQ(native_dispatches(), native);
  EXPECT_EQ(shadow()["shadow_calls"], 1);
  // The loader took the abandoned dispatch off its depth: it can be
  // started again.
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  EXPECT_EQ(overlay_loader_active(), 1);
  EXPECT_EQ(shadow()["escapes"], 0) << "a fresh start counts afresh";
}

// The native side reads guest memory from the trace, so the scheduler's
// view of the running thread there is not the machine's: a switch waiting
// for a safe point is neither completed nor dropped by it.
TEST_F(OverlayShadow, ADeferredSwitchOutlivesASafePointOnTheNativeSide) {
  psx_defer_switch_pending = 1;
  s_defer_switch_from = kCurTcb;
  s_defer_switch_target = kTargetTcb;
  g_hook = Hook::SafePoint;
  call(kEscapeFn);
  g_hook = Hook::None;
  EXPECT_EQ(cpu_.gpr[PSX_R_V0], 5u);
  EXPECT_EQ(psx_defer_switch_pending, 1);
  EXPECT_EQ(s_defer_switch_from, kCurTcb);
  EXPECT_EQ(s_defer_switch_target, kTargetTcb);
  EXPECT_EQ(psx_read_word(kPcb), kCurTcb);
  const auto s = shadow();
  ASSERT_EQ(s["records"].size(), 1u) << s.dump();
  EXPECT_EQ(s["records"][0]["kind"], 18);
  EXPECT_EQ(candidate_at(0x00100100u)["state"], 2);
  psx_defer_switch_pending = 0;
  s_defer_switch_from = s_defer_switch_target = 0;
}

TEST_F(OverlayShadow, EscapeIntoAnEntryArmedInsideTheComparisonLeavesItRunning) {
  g_hook = Hook::EscapeInner;
  g_in_shadow_after_inner = -1;
  call(kCleanFn);
  g_hook = Hook::None;
  EXPECT_EQ(g_in_shadow_after_inner, 1) << "the comparison was given up by an escape that landed inside it";
  EXPECT_EQ(cpu_.gpr[PSX_R_V0], 9u);
  const auto s = shadow();
  EXPECT_EQ(s["shadow_calls"], 1);
  EXPECT_EQ(s["divergences"], 0) << s.dump();
  EXPECT_EQ(s["escapes"], 0);
  const auto c = candidate_at(0x00100200u);
  EXPECT_EQ(c["diff_passes"], 1);
  EXPECT_EQ(c["device_touch"], 0);
  EXPECT_EQ(c["state"], 0);
}

}  // namespace
