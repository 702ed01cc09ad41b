// Wait skip (core/wait_skip.h): the watcher, the pass comparison, the
// decode of a timeout counter's uses and the skip itself.
#include "core/wait_skip.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/crc32.h"
#include "base/mips_decode.h"
#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/latency.h"
#include "core/memory.h"
#include "core/netplay_hooks.h"
#include "core/render_pass.h"
#include "core/state_hooks.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

int g_psx_wait_watch = 0;
int32_t g_psx_wait_skip_enabled = -1;
uint32_t g_psx_wait_access_wait = 0;

namespace {

constexpr int kMaxPoints = 48;            // safe points of one pass after its first
constexpr uint32_t kMaxPassCycles = 8192;  // longest pass watched
constexpr int kMaxMisses = 6;             // passes in a row not repeatable before the watcher gives up
constexpr int kMaxTries = 4;              // repeatable passes whose counter bounds nothing: the loop is refused
constexpr int kRefusedSlots = 8;          // refused loops remembered
constexpr int kMaxBlockWords = 32;        // instructions decoded from one safe point
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kSrIec = 1u << 0;
constexpr uint32_t kSrIm2 = 1u << 10;
constexpr uint32_t kSoftMask = 0x300u;

// After the watcher gave up, arming waits: by a service at the deadline for
// this many guest cycles, by a quiet access for this many quiet accesses;
// both doubled on every give-up in a row, back to the least after a skip.
// A watch sends every safe point of the code it watches through the full
// check, so a loop that works rather than waits (its passes never repeat)
// pays for each arming: the longest pause, about two frames, keeps that
// under one pass in ten thousand.
constexpr uint64_t kBackoffMin = 2048;
constexpr uint64_t kBackoffMax = 1048576;
constexpr uint32_t kAccessBackoffMin = 8;
constexpr uint32_t kAccessBackoffMax = 512;

const PsxWaitPorts* s_ports = nullptr;

// What one pass did, from one visit of its first safe point to the next.
struct Pass {
  uint32_t points = 0;       // safe points after the first
  uint32_t accesses = 0;     // device-register accesses
  uint32_t writes = 0;       // of them stores
  bool quiet = true;         // every access quiet, no foreign check
  uint32_t cycles = 0;
  uint64_t stores = 0;       // guest stores of every kind
  uint32_t memory_stores = 0;  // of them to RAM or the scratchpad, seen
  bool memory_changed = false; // one of them wrote a new value
  uint64_t events = 0;       // device events and vertical blanks
  int32_t in_exception = 0;
};

// The safe points of the current pass after its first, apart from Pass so
// that starting a pass clears only its counts; read up to Pass::points.
uint32_t s_pcs[kMaxPoints];

// The parts of the CPU record a pass could carry state in, packed so that
// everything but the general registers compares as one run of bytes. The
// timing words are kept as the cycles still to wait. The CPU record's own
// runs (HI to the geometry engine's control registers; the load-delay
// state) are copied whole.
struct CpuImage {
  uint32_t gpr[32];  // gpr[0] kept 0
  uint64_t muldiv_left, gte_left;
  uint32_t hi, lo;
  uint32_t cop0[32];
  uint32_t gte_data[32];
  uint32_t gte_ctrl[32];
  uint8_t load_credit[33];
  uint8_t load_credit_reg, load_last_reg, load_pending_reg;
  uint32_t load_pending_latency;
  uint32_t devices;  // the registers a loop sets on every pass
  uint32_t zero;     // keeps the compared run free of padding
};

constexpr size_t kCpuRunBegin = offsetof(CPUState, hi);
constexpr size_t kCpuRunSize = offsetof(CPUState, gte_ctrl) + sizeof(CPUState::gte_ctrl) - kCpuRunBegin;
constexpr size_t kLoadRunBegin = offsetof(CPUState, load_credit);
constexpr size_t kLoadRunSize = offsetof(CPUState, load_pending_latency) + sizeof(uint32_t) - kLoadRunBegin;
constexpr size_t kRestBegin = offsetof(CpuImage, muldiv_left);
constexpr size_t kRestSize = sizeof(CpuImage) - kRestBegin;
static_assert(offsetof(CpuImage, gte_ctrl) + sizeof(CpuImage::gte_ctrl) - offsetof(CpuImage, hi) == kCpuRunSize &&
                  offsetof(CPUState, lo) == offsetof(CPUState, hi) + 4 &&
                  offsetof(CPUState, cop0) == offsetof(CPUState, lo) + 4 &&
                  offsetof(CPUState, gte_data) == offsetof(CPUState, cop0) + sizeof(CPUState::cop0) &&
                  offsetof(CPUState, gte_ctrl) == offsetof(CPUState, gte_data) + sizeof(CPUState::gte_data),
              "HI to the geometry engine's registers copy as one run");
static_assert(offsetof(CpuImage, load_pending_latency) + sizeof(uint32_t) - offsetof(CpuImage, load_credit) ==
                      kLoadRunSize &&
                  offsetof(CPUState, load_credit_reg) == offsetof(CPUState, load_credit) + 33 &&
                  offsetof(CPUState, load_last_reg) == offsetof(CPUState, load_credit_reg) + 1 &&
                  offsetof(CPUState, load_pending_reg) == offsetof(CPUState, load_last_reg) + 1,
              "the load-delay state copies as one run");
static_assert(offsetof(CpuImage, hi) == offsetof(CpuImage, gte_left) + 8 &&
                  offsetof(CpuImage, devices) == offsetof(CpuImage, load_pending_latency) + 4 &&
                  offsetof(CpuImage, zero) + 4 == sizeof(CpuImage) && kRestBegin == sizeof(CpuImage::gpr),
              "the compared run has no padding");

struct Watch {
  bool have_head = false;
  uint32_t head = 0;
  uint64_t start_cycle = 0;
  uint64_t start_stores = 0;
  uint64_t start_events = 0;
  Pass cur;
  CpuImage image{};  // the CPU record at the first safe point of the current pass
  int misses = 0;    // passes in a row that could not be repeated
  int tries = 0;     // repeatable passes since the last skip whose counter bounded nothing
  uint64_t rearm_at = 0;  // cycle from which a deadline may arm again
  uint64_t backoff_next = kBackoffMin;
  uint32_t access_backoff_next = kAccessBackoffMin;
};
Watch s_w;

// A loop the skip could not jump over however often its passes repeated
// (a timeout counter compared in a form the decode cannot bound): its safe
// points and the CRC-32 of its code. A watch that starts at one of them ends there at once, until
// the code at those addresses is another. Forgotten at boot and restore.
struct Refused {
  uint32_t pcs[kMaxPoints + 1];
  uint32_t count = 0;
  uint32_t crc = 0;
};
Refused s_refused[kRefusedSlots];
int s_refused_next = 0;

uint64_t s_skips = 0;
uint64_t s_skipped_cycles = 0;
uint64_t s_watched_passes = 0;
uint64_t s_refusals = 0;

bool skip_enabled() {
  if (g_psx_wait_skip_enabled < 0) g_psx_wait_skip_enabled = psx_env_flag(PSX_ENV_WAIT_SKIP, 1) ? 1 : 0;
  return g_psx_wait_skip_enabled > 0;
}


uint64_t event_count() {
  const uint64_t own = s_ports && s_ports->changes ? s_ports->changes() : 0;
  return g_psx_device_events + g_vblank_raise_count + own;
}

uint64_t now() { return psx_get_cycle_count(); }

uint64_t left_of(uint64_t ready, uint64_t t) { return ready > t ? ready - t : 0; }

// The image's words that follow guest time and the devices (t: the cycle
// count now).
void take_timing(CpuImage& im, const CPUState* cpu, uint64_t t) {
  im.muldiv_left = left_of(cpu->muldiv_ready_cycle, t);
  im.gte_left = left_of(cpu->gte_ready_cycle, t);
  im.devices = s_ports && s_ports->loop_state ? s_ports->loop_state() : 0;
}

void take_image(CpuImage& im, const CPUState* cpu, uint64_t t) {
  std::memcpy(im.gpr, cpu->gpr, sizeof im.gpr);
  im.gpr[0] = 0;
  std::memcpy(&im.hi, reinterpret_cast<const char*>(cpu) + kCpuRunBegin, kCpuRunSize);
  std::memcpy(im.load_credit, reinterpret_cast<const char*>(cpu) + kLoadRunBegin, kLoadRunSize);
  take_timing(im, cpu, t);
  im.zero = 0;
}

// Compares an image with the CPU record as it is at t, read in place:
// true when they are equal apart from at most one general register; *reg
// is that register (-1: none) and *step its move from the image. Most
// watched passes repeat, so the record is compared where it lives and an
// image is taken only of a pass that differs.
bool same_as_now(const CpuImage& a, const CPUState* cpu, uint64_t t, int* reg, int32_t* step) {
  *reg = -1;
  *step = 0;
  const char* rec = reinterpret_cast<const char*>(cpu);
  if (a.muldiv_left != left_of(cpu->muldiv_ready_cycle, t) || a.gte_left != left_of(cpu->gte_ready_cycle, t) ||
      std::memcmp(&a.hi, rec + kCpuRunBegin, kCpuRunSize) != 0 ||
      std::memcmp(a.load_credit, rec + kLoadRunBegin, kLoadRunSize) != 0)
    return false;
  if (a.devices != (s_ports && s_ports->loop_state ? s_ports->loop_state() : 0)) return false;
  // One bit per general register that differs; gpr[0] is not compared.
  uint32_t differ = 0;
#if defined(__SSE2__)
  for (int i = 0; i < 32; i += 4) {
    const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&a.gpr[i]));
    const __m128i vb = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&cpu->gpr[i]));
    const uint32_t same = static_cast<uint32_t>(_mm_movemask_ps(_mm_castsi128_ps(_mm_cmpeq_epi32(va, vb))));
    differ |= (~same & 0xFu) << i;
  }
#else
  for (int r = 0; r < 32; ++r) differ |= static_cast<uint32_t>(a.gpr[r] != cpu->gpr[r]) << r;
#endif
  differ &= ~1u;
  if (differ == 0) return true;
  if ((differ & (differ - 1)) != 0) return false;  // two or more
  const int r = __builtin_ctz(differ);
  const uint32_t d = cpu->gpr[r] - a.gpr[r];
  if (d != 1u && d != 0xFFFFFFFFu) return false;
  *reg = r;
  *step = d == 1u ? 1 : -1;
  return true;
}


// ---- The timeout counter's uses in the loop's code ----

struct Use {
  bool reads_rs, reads_rt;
  int writes;  // register written, -1 none
  bool branch;  // ends a straight run (delay slot follows)
  bool ok;      // an instruction the decode knows
};

Use decode(uint32_t w) {
  using mips::Op;
  const mips::Insn in = mips::decode(w);
  Use u{mips::reads_rs(in.op), mips::reads_rt(in.op), mips::dest_reg(in), mips::has_delay_slot(in.op), true};
  switch (in.op) {
    case Op::Invalid: case Op::SYSCALL: case Op::BREAK: u.ok = false; break;
    // CFC0, CTC0 and the other COP0 forms that are neither a move nor RFE
    // reach no register (COP0 has no control registers); REGIMM aliases
    // decode as the branch the CPU runs. Both run so on every path.
    default: break;
  }
  if (u.writes == 0) u.writes = -1;
  return u;
}

// Steps of `step` (+1 or -1) from x to t, modulo 2^32; 0 when x == t.
uint64_t steps_to(uint32_t x, uint32_t t, int32_t step) { return step > 0 ? static_cast<uint32_t>(t - x) : static_cast<uint32_t>(x - t); }

// The least number of passes J >= 1 after which a compare of the counter
// (x at the first safe point, moving by step) could come out otherwise,
// for the compare values t: J is the nearest step count that lands on one.
void nearest_flip(uint64_t* best, uint32_t x, int32_t step, std::initializer_list<uint32_t> targets) {
  for (uint32_t t : targets) {
    const uint64_t s = steps_to(x, t, step);
    if (s >= 1 && s < *best) *best = s;
  }
}

// The code of a pass: the straight run from every safe point (starts[0]
// the head) to its branch and delay slot, each word once. `whole` is false
// when a run could not be read to its end (an unreadable word, an
// instruction the decode does not know, no branch within kMaxBlockWords);
// the words up to there are read all the same.
// Each word is decoded once: uses[j] holds its decode when decoded[j],
// kept from read to read while addrs[j] and words[j] stay the same.
struct PassCode {
  uint32_t addrs[(kMaxPoints + 1) * kMaxBlockWords];
  uint32_t words[(kMaxPoints + 1) * kMaxBlockWords];
  Use uses[(kMaxPoints + 1) * kMaxBlockWords];
  bool decoded[(kMaxPoints + 1) * kMaxBlockWords];
  int count = 0;
  bool whole = true;
};

const Use& use_at(PassCode& c, int j) {
  if (!c.decoded[j]) {
    c.uses[j] = decode(c.words[j]);
    c.decoded[j] = true;
  }
  return c.uses[j];
}

void read_pass_code(const uint32_t* starts, int n, PassCode& c) {
  c.count = 0;
  c.whole = true;
  for (int s = 0; s < n; ++s) {
    uint32_t pc = starts[s];
    bool in_delay = false;
    for (int k = 0; k < kMaxBlockWords; ++k, pc += 4) {
      int at = -1;
      for (int j = 0; j < c.count && at < 0; ++j)
        if (c.addrs[j] == pc) at = j;
      if (at < 0) {
        uint32_t w = 0;
        if (!psx_peek_word(pc, &w)) {
          c.whole = false;
          return;
        }
        at = c.count++;
        // A word read at the same place in the last read of a pass keeps
        // its decode: a loop's code is read again on every try.
        if (c.addrs[at] != pc || c.words[at] != w) {
          c.addrs[at] = pc;
          c.words[at] = w;
          c.decoded[at] = false;
        }
      }
      if (in_delay) break;
      const Use& u = use_at(c, at);
      if (!u.ok) {
        c.whole = false;
        return;
      }
      if (u.branch) in_delay = true;
      if (k == kMaxBlockWords - 1) {  // no end of the run found
        c.whole = false;
        return;
      }
    }
  }
}

// The safe points of a pass, its head first.
int pass_starts(const Pass& p, uint32_t head, uint32_t* starts) {
  int n = 0;
  starts[n++] = head;
  for (uint32_t i = 0; i < p.points; ++i) starts[n++] = s_pcs[i];
  return n;
}

PassCode s_code;  // the pass whose code was read last

// The CRC-32 of the code from these safe points.
uint32_t code_crc(const uint32_t* starts, int n) {
  read_pass_code(starts, n, s_code);
  return crc32_compute(s_code.words, static_cast<uint32_t>(s_code.count) * 4u);
}

// Passes that may be skipped with register r moving by step, from the
// loop's code at the safe points of pass p; 0 when its uses are not the
// simple ones.
uint64_t counter_passes(const CPUState* cpu, const Pass& p, uint32_t head, int r, int32_t step) {
  uint32_t starts[kMaxPoints + 1];
  const int n = pass_starts(p, head, starts);
  read_pass_code(starts, n, s_code);
  if (!s_code.whole) return 0;
  const uint32_t* words = s_code.words;
  const int count = s_code.count;
  // Registers written by the loop, and r's own uses.
  bool written[32] = {};
  int increments = 0;
  for (int j = 0; j < count; ++j) {
    const Use& u = use_at(s_code, j);
    if (u.writes >= 0) written[u.writes] = true;
  }
  uint64_t best = ~0ull;
  for (int j = 0; j < count; ++j) {
    const uint32_t w = words[j];
    const mips::Op op = mips::decode_op(w);
    const uint32_t rs = mips::rs_of(w), rt = mips::rt_of(w);
    const Use& u = s_code.uses[j];
    const bool uses_rs = u.reads_rs && static_cast<int>(rs) == r, uses_rt = u.reads_rt && static_cast<int>(rt) == r;
    if (op == mips::Op::ADDIU && static_cast<int>(rs) == r && static_cast<int>(rt) == r) {
      if (mips::imm_i32(w) != step) return 0;
      ++increments;
      continue;
    }
    if (u.writes == r) return 0;
    if (!uses_rs && !uses_rt) continue;
    const uint32_t x = cpu->gpr[r];
    if ((op == mips::Op::BEQ || op == mips::Op::BNE) && (uses_rs != uses_rt)) {
      const uint32_t other = uses_rs ? rt : rs;
      if (other != 0 && written[other]) return 0;
      const uint32_t v = other == 0 ? 0u : cpu->gpr[other];
      nearest_flip(&best, x, step, {v, v + static_cast<uint32_t>(step)});
      continue;
    }
    if ((op == mips::Op::BLEZ || op == mips::Op::BGTZ) && uses_rs) {  // the edge between 0 and 1
      if (step > 0) nearest_flip(&best, x, step, {1u, 0x80000000u});
      else nearest_flip(&best, x, step, {0u, 0x7FFFFFFFu});
      continue;
    }
    if ((op == mips::Op::BLTZ || op == mips::Op::BGEZ) && uses_rs) {
      // BLTZ, BGEZ: the edge between -1 and 0
      if (step > 0) nearest_flip(&best, x, step, {0u, 0x80000000u});
      else nearest_flip(&best, x, step, {0xFFFFFFFFu, 0x7FFFFFFFu});
      continue;
    }
    return 0;
  }
  if (increments != 1) return 0;
  // A counter no compare reads only counts the passes.
  if (best == ~0ull) return 0x7FFFFFFFu;
  return best - 1;
}

// ---- The watcher ----

[[gnu::noinline]] void stop_watching(bool gave_up) {
  g_psx_wait_watch = 0;
  psx_native_gates_changed();
  psx_sp_wake_refresh();
  s_w.have_head = false;
  s_w.misses = 0;
  s_w.tries = 0;
  if (gave_up) {
    s_w.rearm_at = psx_cycle_count + s_w.backoff_next;
    if (s_w.backoff_next < kBackoffMax) s_w.backoff_next *= 2;
    g_psx_wait_access_wait = s_w.access_backoff_next;
    if (s_w.access_backoff_next < kAccessBackoffMax) s_w.access_backoff_next *= 2;
  }
}

void start_watching() {
  // Compiled code sees every safe point of a watched pass through the full
  // check (the safe-point summary) and sends its stores to the bus (the
  // store gate), which tells the watcher about them.
  g_psx_wait_watch = 1;
  psx_native_gates_changed();
  psx_sp_wake_refresh();
  s_w.have_head = false;
  s_w.misses = 0;
  s_w.tries = 0;
}

// Whether pc is a safe point of a refused loop whose code is still the
// code it was refused for; a loop whose code changed is forgotten.
bool refused_at(uint32_t pc) {
  for (Refused& r : s_refused) {
    bool at = false;
    for (uint32_t i = 0; i < r.count && !at; ++i) at = r.pcs[i] == pc;
    if (!at) continue;
    if (code_crc(r.pcs, static_cast<int>(r.count)) == r.crc) return true;
    r.count = 0;
  }
  return false;
}

void refuse_loop(const Pass& p, uint32_t head) {
  Refused& r = s_refused[s_refused_next];
  s_refused_next = (s_refused_next + 1) % kRefusedSlots;
  r.count = static_cast<uint32_t>(pass_starts(p, head, r.pcs));
  r.crc = code_crc(r.pcs, static_cast<int>(r.count));
  ++s_refusals;
}

bool may_arm_by_deadline() { return !g_psx_wait_watch && psx_cycle_count >= s_w.rearm_at && skip_enabled(); }

// imaged: s_w.image already holds the CPU record as it is now, t.
void begin_pass(const CPUState* cpu, uint32_t pc, bool imaged = false, uint64_t t = 0) {
  s_w.have_head = true;
  s_w.head = pc;
  s_w.cur = Pass{};
  s_w.cur.in_exception = g_psx_in_exception;
  if (!imaged) t = now();
  s_w.start_cycle = t;
  s_w.start_stores = g_guest_store_count;
  s_w.start_events = event_count();
  if (!imaged) take_image(s_w.image, cpu, t);
}

// Nothing but the devices' next event may end a skip: no interrupt can be
// taken, nothing waits for the safe point and time runs plainly.
bool machine_allows_skip(const CPUState* cpu) {
  if (g_psx_guest_time_frozen || psx_in_device_service || g_ls_replay_active || g_ls_mode || g_ds_recording ||
      g_psx_precise_slice || g_psx_call_bail || g_event_step_conservative || g_psx_gcs_recip_q16 != 0x10000u ||
      g_psx_render_pass_active)
    return false;
  if (psx_defer_switch_pending || g_psx_savestate_pending || g_psx_host_request_pending || g_rfe_escape_pending ||
      g_exc_escape_reason)
    return false;
  if (psx_netplay_active() || psx_selfcheck_enabled()) return false;
  // A debugger watching reads or writes sees every pass.
  if (g_ram_read_watch_active || g_debug_store_watch_exact || g_parity_trace_armed) return false;
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  if (cpu->cop0[PSX_COP0_CAUSE] & sr & kSoftMask) return false;
  const uint32_t hw = interrupts_get_stat() & interrupts_get_mask() & PSX_IRQ_LINES_MASK;
  const bool masked = !(sr & kSrIec) || !(sr & kSrIm2);
  if (hw != 0 && !masked) return false;
  if (g_psx_in_exception && (sr & kSrIec)) return false;
  return true;
}

// Passes that end before the devices could change what the loop sees.
uint64_t passes_before_event(const Pass& p) {
  const uint64_t t = now();
  if (psx_next_service_cycle <= t) return 0;
  uint64_t e = psx_next_service_cycle - t;
  if (p.accesses > 0 && s_ports && s_ports->quiet_cycles) {
    const uint32_t own = s_ports->quiet_cycles();
    if (own != kNone) {
      const uint64_t synced = psx_cycles_devices_synced();
      const uint64_t lag = t > synced ? t - synced : 0;
      if (own <= lag) return 0;
      if (own - lag < e) e = own - lag;
    }
  }
  return (e - 1) / p.cycles;
}

// What a try at a repeatable pass came to.
enum class Try {
  Skipped,
  NotRepeated,  // the pass cannot be repeated, or the machine does not let it skip
  NearEvent,    // the devices' next event is less than a pass away
  Unbounded,    // the counter's uses bound no pass
};

Try try_skip(CPUState* cpu, int reg, int32_t step) {
  const Pass& p = s_w.cur;
  uint64_t n = passes_before_event(p);
  if (n == 0) return Try::NearEvent;
  if (reg >= 0) {
    const uint64_t c = counter_passes(cpu, p, s_w.head, reg, step);
    if (c < n) n = c;
    if (n == 0) return Try::Unbounded;
  }
  if (n * p.cycles > 0x7FFFFFFFull) n = 0x7FFFFFFFull / p.cycles;
  const uint32_t cycles = static_cast<uint32_t>(n * p.cycles);
  if (reg >= 0) cpu->gpr[reg] += static_cast<uint32_t>(static_cast<int64_t>(step) * static_cast<int64_t>(n));
  psx_advance_cycles(cycles);
  ++s_skips;
  s_skipped_cycles += cycles;
  s_w.backoff_next = kBackoffMin;
  s_w.access_backoff_next = kAccessBackoffMin;
  return Try::Skipped;
}

[[gnu::noinline]] void end_pass(CPUState* cpu) {
  Pass& p = s_w.cur;
  const uint64_t t_end = now();
  p.cycles = static_cast<uint32_t>(t_end - s_w.start_cycle);
  p.stores = g_guest_store_count - s_w.start_stores;
  p.events = event_count() - s_w.start_events;
  // A pass that left the machine as it found it (every store rewrote what
  // was there, every access was quiet, no device event came) and the CPU
  // record as it found it, bar the counter: the next passes repeat it
  // until the devices' next event.
  const bool clean = p.quiet && p.cycles > 0 && p.stores == p.writes + p.memory_stores && !p.memory_changed &&
                     p.events == 0 && p.in_exception == g_psx_in_exception;
  int reg = -1;
  int32_t step = 0;
  ++s_watched_passes;
  // Only a skip keeps a watch going: a pass that cannot be repeated, one
  // the machine does not let skip and one too near the devices' next event
  // are misses, and a loop that is never skipped is not watched for ever.
  // A repeatable pass whose counter bounds no pass is a try; a loop whose
  // tries keep coming to nothing is refused, for watching it costs every
  // pass a full safe point and every store a trip through the bus.
  // Only a clean pass is compared, with the CPU record where it lives; the
  // image becomes the record as it is now for the next pass: retaken
  // whole after a pass that differs, else moved by the counter and, after
  // a skip, the timing words read at the new time (a skip moves nothing
  // else: it ends short of the devices' next service).
  Try t = Try::NotRepeated;
  bool imaged = false;
  uint64_t t_next = t_end;
  if (clean) {
    CpuImage& im = s_w.image;
    if (same_as_now(im, cpu, t_end, &reg, &step)) {
      if (machine_allows_skip(cpu)) t = try_skip(cpu, reg, step);
      if (reg >= 0) im.gpr[reg] = cpu->gpr[reg];
      if (t == Try::Skipped) {
        t_next = now();
        take_timing(im, cpu, t_next);
      }
    } else {
      take_image(im, cpu, t_end);
    }
    imaged = true;
  }
  if (t == Try::Skipped) {
    s_w.misses = 0;
    s_w.tries = 0;
  } else if (t == Try::Unbounded) {
    if (++s_w.tries >= kMaxTries) {
      refuse_loop(p, s_w.head);
      stop_watching(true);
      return;
    }
  } else if (++s_w.misses > kMaxMisses) {
    stop_watching(true);
    return;
  }
  begin_pass(cpu, s_w.head, imaged, t_next);
}

// The first safe point of a watch: a refused loop ends it, else a pass
// starts.
[[gnu::noinline]] void first_point(CPUState* cpu, uint32_t pc) {
  if (refused_at(pc)) {
    stop_watching(true);
    return;
  }
  begin_pass(cpu, pc);
}

}  // namespace

extern "C" {

void psx_wait_set_ports(const PsxWaitPorts* ports) { s_ports = ports; }

const PsxWaitPorts* psx_wait_ports(void) { return s_ports; }

int psx_wait_wants_access(void) { return g_psx_wait_watch || (s_ports != nullptr && skip_enabled()); }

void psx_wait_access_begin(int quiet) {
  if (g_psx_wait_watch || !quiet) return;
  if (g_psx_wait_access_wait > 0) {
    --g_psx_wait_access_wait;
    return;
  }
  start_watching();
}

void psx_wait_access_end(int is_write, int quiet) {
  if (!g_psx_wait_watch || !s_w.have_head) return;
  Pass& p = s_w.cur;
  p.accesses++;
  if (is_write) p.writes++;
  if (!quiet) p.quiet = false;
}

void psx_wait_note_memory_store(int changed) {
  if (!s_w.have_head) return;
  s_w.cur.memory_stores++;
  if (changed) s_w.cur.memory_changed = true;
}

void psx_wait_note_deadline(void) {
  if (may_arm_by_deadline()) start_watching();
}

void psx_wait_note_safe_point(CPUState* cpu, uint32_t pc) {
  if (!g_psx_wait_watch) return;
  psx_cyc_batch_flush();
  if (!s_w.have_head) {
    first_point(cpu, pc);
    return;
  }
  if (pc != s_w.head) {
    Pass& p = s_w.cur;
    if (p.points >= static_cast<uint32_t>(kMaxPoints) || now() - s_w.start_cycle > kMaxPassCycles) {
      stop_watching(true);
      return;
    }
    s_pcs[p.points++] = pc;
    return;
  }
  end_pass(cpu);
}

void psx_wait_note_foreign_check(void) {
  if (g_psx_wait_watch && s_w.have_head) s_w.cur.quiet = false;
}

void psx_wait_reset(void) {
  const uint64_t skips = s_skips, cycles = s_skipped_cycles;
  stop_watching(false);
  s_w = Watch{};
  g_psx_wait_access_wait = 0;
  for (Refused& r : s_refused) r.count = 0;
  s_refused_next = 0;
  s_skips = skips;
  s_skipped_cycles = cycles;
}

uint64_t psx_wait_skip_count(void) { return s_skips; }
uint64_t psx_wait_skip_cycles(void) { return s_skipped_cycles; }
uint64_t psx_wait_watched_passes(void) { return s_watched_passes; }
uint64_t psx_wait_refused_loops(void) { return s_refusals; }

}  // extern "C"
