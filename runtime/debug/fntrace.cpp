// The function-entry trace and the game-start transition. Every guest
// target the dispatcher is about to run passes through here, which is the
// one place that sees the moment the game's own code starts after the BIOS
// has booted it: from then on the boot's scratch RAM is no longer the
// BIOS's, the drive reads at the game's speed and the interpreter closes
// its boot counters.
//
// The armed-function log records the calls of chosen functions (or of
// every function) with their arguments, for the debug server's fntrace
// commands. Its 4 Mi-record ring is allocated when something is first
// armed, so a run that arms nothing never pays for it.
#include "debug/fntrace.h"

#include <cstdlib>
#include <cstring>

#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/insn_log.h"
#include "core/scheduler.h"
#include "disc/cdrom.h"
#include "core/memory.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "debug_server_internal.h"
#include "fn_entry_ring.h"

void (*g_fntrace_game_entry_hook)(void) = nullptr;
void (*g_fntrace_game_load_hook)(void) = nullptr;
void (*g_fntrace_dispatch_observer)(uint32_t) = nullptr;
uint64_t g_fntrace_seq = 0;
FntraceDispRecord g_disp_tail[FNTRACE_DISP_TAIL] = {};
uint64_t g_disp_tail_seq = 0;
FntraceSpdomRecord g_spdom_ring[FNTRACE_SPDOM_RING] = {};
uint64_t g_spdom_seq = 0;

namespace {

constexpr uint64_t kLogRecords = 0x400000;
constexpr int kArmMax = 32;

uint32_t s_game_entry_phys = 0;  // 0: no entry configured
uint64_t s_last_flat = 0;        // bail watermark

FntraceRecord* s_log = nullptr;  // null until something is armed
uint32_t s_arm_targets[kArmMax];
int s_arm_count = 0;
int s_arm_record_all = 0;
int s_record_all_env = -1;  // PSX_FNTRACE_ALL, read on the first dispatch

const FntraceTextHooks* s_text = nullptr;

// Nonzero while a dispatch has more to do here than the two rings for a
// reason this file owns: the translator's hooks, the switch not yet read,
// or the armed-function log armed. Set again by every change of those.
int s_more = 1;

// The epoch of direct-call verdicts (g_psx_native_epoch, never 0) at which a
// dispatch last found s_more clear and the game's start not awaited; 0 when
// it did not. Every change of either clears it or bumps the epoch (the
// game-start mark does), so while it equals the epoch the dispatch asks
// neither.
uint32_t s_quiet_epoch = 0;

void note_more() {
  s_more = s_text != nullptr || s_record_all_env < 0 ||
           (s_log != nullptr && (s_arm_count != 0 || s_arm_record_all != 0 || s_record_all_env == 1));
  s_quiet_epoch = 0;
}

bool awaiting_game_start() { return s_game_entry_phys != 0 && !g_fntrace_game_started; }

void note_quiet_epoch() { s_quiet_epoch = s_more || awaiting_game_start() ? 0 : g_psx_native_epoch; }

// The ring for the armed-function log; false when it cannot be had.
bool log_ready() {
  if (!s_log) s_log = static_cast<FntraceRecord*>(std::calloc(kLogRecords, sizeof(FntraceRecord)));
  note_more();
  return s_log != nullptr;
}

// PSX_FNTRACE_ALL, read once.
void read_record_all_env() {
  if (s_record_all_env < 0) s_record_all_env = psx_env_flag(PSX_ENV_FNTRACE_ALL, 0) && log_ready() ? 1 : 0;
  note_more();
}

void log_record(const CPUState* cpu, uint32_t target) {
  FntraceRecord& r = s_log[g_fntrace_seq & (kLogRecords - 1)];
  ++g_fntrace_seq;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.target = target;
  r.ra = cpu->gpr[PSX_R_RA];
  r.a0 = cpu->gpr[4];
  r.a1 = cpu->gpr[5];
  r.a2 = cpu->gpr[6];
  r.a3 = cpu->gpr[7];
  r.s3 = cpu->gpr[19];
  r.sp = cpu->gpr[PSX_R_SP];
}

// A direct call of compiled game code, shown to the translator as the
// dispatcher shows it the others.
void text_call_watch(CPUState* cpu, uint32_t target) {
  if (s_text) s_text->on_dispatch(cpu, target);
}

uint32_t s_spdom_prev_sp = 0;

// The guest word at address, without side effects (RAM only).
uint32_t ram_word(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (!g_psx_ram || phys >= 0x800000u) return 0;
  uint32_t v;
  std::memcpy(&v, g_psx_ram + (phys & g_psx_ram_mask & ~3u), 4);
  return v;
}

// The stack-segment ring's record of a move to another 64 KiB window.
[[gnu::noinline]] void note_stack_move(const CPUState* cpu, uint32_t target, uint32_t sp, uint64_t cycle) {
  FntraceSpdomRecord& r = g_spdom_ring[g_spdom_seq & (FNTRACE_SPDOM_RING - 1)];
  r.seq = g_spdom_seq;
  r.cycle = cycle;
  r.prev_sp = s_spdom_prev_sp;
  r.new_sp = sp;
  r.target = target;
  r.ra = cpu->gpr[PSX_R_RA];
  ++g_spdom_seq;
  const uint32_t process = ram_word(0x108);
  r.tcb = process ? ram_word(process) : 0;
  r.frame = static_cast<uint32_t>(s_frame_count);
  s_spdom_prev_sp = sp;
}

// The call ring's record; answers the cycle it holds.
inline uint64_t note_call(const CPUState* cpu, uint32_t target, uint32_t sp) {
  FntraceDispRecord& d = g_disp_tail[g_disp_tail_seq & (FNTRACE_DISP_TAIL - 1)];
  d.target = target;
  d.ra = cpu->gpr[PSX_R_RA];
  d.sp = sp;
  ++g_disp_tail_seq;
  const uint64_t cycle = psx_cycle_count_now();
  d.cycle = cycle;
  return cycle;
}

inline void note_stack(const CPUState* cpu, uint32_t target, uint32_t sp, uint64_t cycle) {
  const uint32_t prev = s_spdom_prev_sp;
  if ((prev ^ sp) > 0xFFFFu && prev != 0) return note_stack_move(cpu, target, sp, cycle);
  s_spdom_prev_sp = sp;
}

inline void note_dispatch_rings(const CPUState* cpu, uint32_t target) {
  const uint32_t sp = cpu->gpr[PSX_R_SP];
  note_stack(cpu, target, sp, note_call(cpu, target, sp));
}

bool armed_for(uint32_t target) {
  if (s_arm_record_all || s_record_all_env == 1) return true;
  for (int i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == target) return true;
  return false;
}

// Everything after the rings, in order.
[[gnu::noinline]] void record_more(CPUState* cpu, uint32_t target) {
  if (s_text) s_text->on_dispatch(cpu, target);
  // Each new bail is charged to the first dispatch after it.
  if (g_psx_bail_flattened != s_last_flat) {
    s_last_flat = g_psx_bail_flattened;
    psx_bail_record(g_debug_current_func_addr, cpu->gpr[PSX_R_SP], target, cpu->gpr[PSX_R_RA]);
  }
  if (awaiting_game_start()) fntrace_maybe_mark_game_started(cpu, target);
  if (g_parity_trace_armed) parity_trace_dispatch(cpu, target);
  if (g_fn_ring.active) fn_ring_dispatch(cpu, target);
  read_record_all_env();
  // A frozen instruction log holds the armed-function log too.
  if (s_log && (s_arm_count || s_arm_record_all || s_record_all_env == 1) && !g_insn_log_frozen && armed_for(target))
    log_record(cpu, target);
  note_quiet_epoch();
}

// The observer, the rings, then the rest; what the rest would find nothing
// to do for is not asked one by one.
[[gnu::noinline]] void record_observed(CPUState* cpu, uint32_t target) {
  g_fntrace_dispatch_observer(target);
  note_dispatch_rings(cpu, target);
  record_more(cpu, target);
}

[[gnu::noinline]] void record_stack_and_more(CPUState* cpu, uint32_t target, uint32_t sp, uint64_t cycle) {
  note_stack(cpu, target, sp, cycle);
  record_more(cpu, target);
}

}  // namespace

extern "C" {

void fntrace_set_game_range(uint32_t entry, uint32_t) {
  fntrace_set_game_started(0);
  s_game_entry_phys = entry & 0x1FFFFFFFu;
  s_quiet_epoch = 0;
}

void fntrace_mark_game_started(CPUState* cpu) {
  (void)cpu;
  // The mark goes first, so a dispatch from inside a hook does not start
  // the sequence again.
  fntrace_set_game_started(1);
  if (g_fntrace_game_entry_hook) g_fntrace_game_entry_hook();
  dirty_ram_clear_image_baseline();
  memory_clear_low_boot_scratch();
  if (g_fntrace_game_load_hook) g_fntrace_game_load_hook();
  cdrom_notify_game_started();
}

void fntrace_maybe_mark_game_started(CPUState* cpu, uint32_t target) {
  if (fntrace_is_game_started() || s_game_entry_phys == 0) return;
  const bool entry = (target & 0x1FFFFFFFu) == s_game_entry_phys;
  if (!entry && !(dirty_ram_text_image_registered() && psx_game_address_in_text(target) &&
                  psx_game_text_native_ok(target)))
    return;
  fntrace_mark_game_started(cpu);
}

void fntrace_restore_game_started(int started) {
  if (started && !fntrace_is_game_started() && g_fntrace_game_load_hook) g_fntrace_game_load_hook();
  fntrace_set_game_started(started);
}

void fntrace_record_dispatch(CPUState* cpu, uint32_t target) {
  if (g_fntrace_dispatch_observer) return record_observed(cpu, target);
  const uint32_t sp = cpu->gpr[PSX_R_SP];
  const uint64_t cycle = note_call(cpu, target, sp);
  if ((s_quiet_epoch ^ g_psx_native_epoch) | g_parity_trace_armed | g_fn_ring.active ||
      g_psx_bail_flattened != s_last_flat)
    return record_stack_and_more(cpu, target, sp, cycle);
  note_stack(cpu, target, sp, cycle);
}

int fntrace_ring_get(uint64_t n, FntraceRecord* out) {
  if (!s_log || n >= g_fntrace_seq || g_fntrace_seq - n > kLogRecords) return 0;
  if (out) *out = s_log[n & (kLogRecords - 1)];
  return 1;
}

void fntrace_set_text_hooks(const FntraceTextHooks* hooks) {
  s_text = hooks && hooks->on_dispatch ? hooks : nullptr;
  note_more();
  g_psx_call_watch = nullptr;
  psx_native_epoch_bump();
}

int fntrace_dispatch_quiet_impl(void) {
  bool quiet = !(g_fntrace_dispatch_observer || g_fn_ring.active ||
                 (s_game_entry_phys != 0 && !fntrace_is_game_started()));
  if (quiet) {
    read_record_all_env();
    quiet = !(s_log && (s_arm_count || s_arm_record_all || s_record_all_env == 1));
  }
  const bool text = s_text && s_text->wants_dispatch && s_text->wants_dispatch();
  // The translator alone wants the calls: with hooks that take the watch,
  // compiled game code may still call directly and shows those calls
  // through it (psx_native_call_ok asks). Every change of the wants bumps
  // the epoch of direct-call verdicts and each site asks again before its
  // next direct call, which lands here: the watch is set or cleared first.
  g_psx_call_watch = quiet && text && s_text->watch_calls ? text_call_watch : nullptr;
  return quiet && !text;
}

int fntrace_arm(uint32_t target) {
  psx_native_epoch_bump();
  if (target == 0) {
    fntrace_arm_clear();
    return 1;
  }
  if (!log_ready()) return 0;
  if (target == 0xFFFFFFFFu) {
    s_arm_record_all = 1;
    note_more();
    return 1;
  }
  for (int i = 0; i < s_arm_count; ++i)
    if (s_arm_targets[i] == target) return 1;
  if (s_arm_count < kArmMax) s_arm_targets[s_arm_count++] = target;
  note_more();
  return 1;
}

void fntrace_arm_clear(void) {
  psx_native_epoch_bump();
  std::memset(s_arm_targets, 0, sizeof s_arm_targets);
  s_arm_count = 0;
  s_arm_record_all = 0;
  note_more();
}

int fntrace_arm_count(void) { return s_arm_count; }
uint32_t fntrace_arm_get(int i) { return i >= 0 && i < s_arm_count ? s_arm_targets[i] : 0; }
int fntrace_record_all(void) { return s_arm_record_all || s_record_all_env == 1; }
void fntrace_clear(void) { g_fntrace_seq = 0; }

void fntrace_arm_list(const char* v) {
  if (!v) return;
  auto sep = [](char c) { return c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ',' || c == ';'; };
  for (const char* p = v; *p;) {
    while (*p && sep(*p)) ++p;
    if (!*p) break;
    const char* end = p;
    while (*end && !sep(*end)) ++end;
    if (end - p == 3 && (p[0] | 0x20) == 'a' && (p[1] | 0x20) == 'l' && (p[2] | 0x20) == 'l') {
      fntrace_arm(0xFFFFFFFFu);
    } else {
      char* stop = nullptr;
      const unsigned long long n = std::strtoull(p, &stop, 0);
      if (stop != p && n <= 0xFFFFFFFFull) fntrace_arm(static_cast<uint32_t>(n));
    }
    p = end;
  }
}

}  // extern "C"
