// The parity trace: armed on request, a record per guest dispatch with the
// current guest thread, a watched thread's saved state and up to six
// watched memory words with the last writer of each; it freezes itself when
// a record's key reaches the trigger. Two runs that should agree can then be
// compared record by record up to the first difference.
//
// Its rings (26 MiB each) are allocated when the trace is first armed.
// Unarmed, it costs the flag test at every dispatch and store.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "config/env_switches.h"
#include "core/cycles.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "debug_trace_internal.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

// A power of two, so a sequence number turns into a slot by masking with kRecords - 1. Record
// 131072 lands in slot 0 again and replaces record 0, the oldest.
constexpr uint64_t kRecords = 131072;
constexpr int kWatch = 6;

// One layout serves both rings. In the dispatch ring, epc and state come from the watched thread's
// block and target is the record's key. In the read ring, epc holds the address read, target the
// value, and one watch slot is filled while the others stay zero.
struct ParityRecord {
  uint64_t seq;
  uint32_t frame, kind;
  uint64_t cycle;
  uint32_t cur_tcb, pc, ra, sp, epc, state, target;
  uint32_t w[kWatch], wwpc[kWatch];
  uint64_t wwcy[kWatch];
  uint32_t wwf[kWatch], wwt[kWatch];
};

ParityRecord* s_ring = nullptr;
ParityRecord* s_rring = nullptr;
// These count records written since the last reset, not slots in use, so they run past kRecords
// and a reader has to cap them.
uint64_t s_seq = 0, s_rseq = 0;
int s_frozen = 0;
// Zero switches off s_watched_tcb, which then lets every thread through, and s_trigger, which then
// freezes nothing. The two offsets are added to s_watched_tcb to find the saved words.
uint32_t s_watched_tcb = 0, s_trigger = 0, s_epc_off = 0x88, s_state_off = 0;
uint32_t s_watch[kWatch];
int s_watch_count = 0;
// Last writer of each watch slot, indexed like s_watch. They must be cleared whenever the slots
// change meaning.
uint32_t s_wpc[kWatch], s_wframe[kWatch], s_wtcb[kWatch];
uint64_t s_wcycle[kWatch];
// The write hook gets no memory reader, so it cannot look up the running thread. It uses the
// thread seen by the latest parity_trace_record call instead.
uint32_t s_last_current_tcb = 0;

// Each ring is allocated once and then kept, so arming again preserves old records. If one
// allocation fails, the next attempt retries just the missing ring.
bool rings_ready() {
  if (!s_ring) s_ring = static_cast<ParityRecord*>(dbg_ring_alloc("parity trace", kRecords, sizeof(ParityRecord)));
  if (!s_rring) s_rring = static_cast<ParityRecord*>(dbg_ring_alloc("parity reads", kRecords, sizeof(ParityRecord)));
  return s_ring && s_rring;
}

uint32_t frame_now() { return static_cast<uint32_t>(s_frame_count); }

void fill_last_writes(ParityRecord& r) {
  std::memcpy(r.wwpc, s_wpc, sizeof s_wpc);
  std::memcpy(r.wwcy, s_wcycle, sizeof s_wcycle);
  std::memcpy(r.wwf, s_wframe, sizeof s_wframe);
  std::memcpy(r.wwt, s_wtcb, sizeof s_wtcb);
}

// The caller passes a half-open physical range; the watched word is masked here. For watch
// 0x801FEB78, a byte write at 0x001FEB7B gives the range 7B to 7C and overlaps the word's 78 to
// 7C, while one at 0x001FEB7C does not.
bool overlaps(uint32_t word, uint32_t lo, uint32_t hi) {
  const uint32_t w = word & 0x1FFFFFFFu;
  return w < hi && lo < w + 4u;
}

const char* kind_name(uint32_t kind) {
  static const char* const kNames[7] = {"dispatch", "changethread", "rfe", "yield", "save", "restore", "trigger"};
  return kind < 7 ? kNames[kind] : "?";
}

}  // namespace

extern "C" {

// Changes what is watched without arming. Last-writer data is cleared because it belongs to the
// old addresses. The dispatch records and the frozen flag stay, so a frozen trace needs
// parity_trace_reset before it records again.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off, const uint32_t* watch,
                         int count) {
  s_trigger = trigger;
  s_epc_off = epc_off;
  s_watched_tcb = tcb;
  s_state_off = state_off;
  s_watch_count = std::clamp(count, 0, kWatch);
  // Slots without an address become 0, which the recording functions skip.
  for (int i = 0; i < kWatch; ++i) s_watch[i] = watch && i < s_watch_count ? watch[i] : 0;
  std::memset(s_wpc, 0, sizeof s_wpc);
  std::memset(s_wcycle, 0, sizeof s_wcycle);
  std::memset(s_wframe, 0, sizeof s_wframe);
  std::memset(s_wtcb, 0, sizeof s_wtcb);
  s_rseq = 0;
}

// Disarming allocates nothing, because rings_ready is called just when on is set, and it keeps the
// rings so that their records can still be dumped.
void parity_trace_arm(int on) {
  // Without its rings the trace stays unarmed.
  g_parity_trace_armed = on && rings_ready() ? 1 : 0;
  psx_native_gates_changed();
}

// Empties both rings and lifts the freeze, but keeps the configuration and the armed flag. It may
// run before the first arming, hence the null tests.
void parity_trace_reset(void) {
  s_seq = s_rseq = 0;
  if (s_ring) std::memset(static_cast<void*>(s_ring), 0, kRecords * sizeof(ParityRecord));
  if (s_rring) std::memset(static_cast<void*>(s_rring), 0, kRecords * sizeof(ParityRecord));
  s_frozen = 0;
  std::memset(s_wpc, 0, sizeof s_wpc);
  std::memset(s_wcycle, 0, sizeof s_wcycle);
  std::memset(s_wframe, 0, sizeof s_wframe);
  std::memset(s_wtcb, 0, sizeof s_wtcb);
  s_last_current_tcb = 0;
}

int parity_trace_is_frozen(void) { return s_frozen; }
uint64_t parity_trace_total(void) { return s_seq; }
uint64_t parity_trace_reads_total(void) { return s_rseq; }

void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t key,
                         uint32_t (*read)(void* user, uint32_t addr), void* user) {
  if (!g_parity_trace_armed || s_frozen || !read || !s_ring) return;
  // Two steps lead to the current thread: the word at 0x108 points to a word that holds the thread
  // block's address. A null pointer gives thread 0 rather than a read at address 0.
  const uint32_t t = read(user, 0x108);
  const uint32_t cur = t ? read(user, t) : 0;
  // Stored before the thread filter, so that writes are still credited to the running thread when
  // its dispatches are filtered out.
  s_last_current_tcb = cur;
  if (s_watched_tcb && cur != s_watched_tcb) return;
  ParityRecord& r = s_ring[s_seq & (kRecords - 1)];
  r.seq = s_seq;
  r.frame = frame_now();
  r.kind = kind;
  r.cycle = psx_get_cycle_count();
  r.cur_tcb = cur;
  r.pc = pc;
  r.ra = ra;
  r.sp = sp;
  r.target = key;
  // Read from the watched thread's block; as the filter has passed, that is also the current
  // thread. Without a watched thread both fields are 0.
  r.epc = s_watched_tcb ? read(user, s_watched_tcb + s_epc_off) : 0;
  r.state = s_watched_tcb ? read(user, s_watched_tcb + s_state_off) : 0;
  for (int i = 0; i < kWatch; ++i) r.w[i] = i < s_watch_count && s_watch[i] ? read(user, s_watch[i]) : 0;
  fill_last_writes(r);
  ++s_seq;
  // The test comes after the record is complete, so the triggering record is the last one in the
  // ring. Its kind is overwritten with 6; a key seen on a filtered thread does not get this far.
  if (s_trigger && key == s_trigger) {
    s_frozen = 1;
    r.kind = 6;
  }
}

void parity_trace_note_write_impl(uint32_t addr, int size, uint32_t pc) {
  if (!g_parity_trace_armed || s_frozen || s_watch_count == 0) return;
  const uint32_t lo = addr & 0x1FFFFFFFu;
  // A size of zero or less counts as one byte, which keeps the range from being empty.
  const uint32_t hi = lo + static_cast<uint32_t>(size > 0 ? size : 1);
  // No early exit: one write may touch several watched words, and each gets its new last writer.
  for (int i = 0; i < s_watch_count; ++i) {
    if (!s_watch[i] || !overlaps(s_watch[i], lo, hi)) continue;
    s_wpc[i] = pc;
    s_wcycle[i] = psx_get_cycle_count();
    s_wframe[i] = frame_now();
    s_wtcb[i] = s_last_current_tcb;
  }
}

// No size is passed, so a read counts as four bytes wide. It leaves at most one record, for the
// first watch slot it overlaps.
void parity_trace_note_read(uint32_t addr, uint32_t value, uint32_t pc) {
  if (!g_parity_trace_armed || s_frozen || !s_rring) return;
  const uint32_t lo = addr & 0x1FFFFFFFu;
  for (int i = 0; i < s_watch_count; ++i) {
    if (!s_watch[i] || !overlaps(s_watch[i], lo, lo + 4u)) continue;
    ParityRecord& r = s_rring[s_rseq & (kRecords - 1)];
    // A reused slot may hold another watch index from an earlier lap, and just index i is filled
    // below.
    std::memset(&r, 0, sizeof r);
    r.seq = s_rseq;
    r.frame = frame_now();
    r.cycle = psx_get_cycle_count();
    r.pc = pc;
    r.target = value;
    r.epc = addr;
    r.w[i] = value;
    r.wwpc[i] = s_wpc[i];
    r.wwcy[i] = s_wcycle[i];
    r.wwf[i] = s_wframe[i];
    r.wwt[i] = s_wtcb[i];
    ++s_rseq;
    return;
  }
}

}  // extern "C"

namespace {

// Copies the newest records, oldest of them first. With total 131075 and n 4, k is 4 and the slots
// read are 131071, 0, 1 and 2. A ring not yet allocated yields 0.
uint32_t copy_newest(const ParityRecord* ring, uint64_t total, ParityRecord* out, uint32_t n) {
  if (!ring || !out || n == 0) return 0;
  const uint64_t k = std::min<uint64_t>({n, total, kRecords});
  for (uint64_t i = 0; i < k; ++i) out[i] = ring[(total - k + i) & (kRecords - 1)];
  return static_cast<uint32_t>(k);
}

uint32_t peek_for_parity(void*, uint32_t addr) { return debug_peek_word(addr); }

// The reset runs before the arming, so one request can start a clean trace. An arm value other
// than 0 or 1 leaves the flag as it is, and the reply shows the state actually reached.
void handle_parity_ctl(int id, const char* line) {
  if (json_get_int(line, "reset", 0) != 0) parity_trace_reset();
  const int arm = json_get_int(line, "arm", -1);
  if (arm == 0 || arm == 1) parity_trace_arm(arm);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"frozen\":%d,\"total\":%llu}", id, g_parity_trace_armed,
                        s_frozen, static_cast<unsigned long long>(s_seq));
}

// Compares just the watched thread's state and the memory words. Differences in pc, ra, sp, target
// or cycle do not break a run, but a kind other than 0 does.
bool same_dispatch(const ParityRecord& a, const ParityRecord& b) {
  return a.kind == 0 && b.kind == 0 && a.epc == b.epc && a.state == b.state && std::memcmp(a.w, b.w, sizeof a.w) == 0;
}

void handle_parity_dump(int id, const char* line) {
  const uint32_t want = static_cast<uint32_t>(std::clamp(json_get_int(line, "count", 131072), 1, 131072));
  const bool transitions = json_get_int(line, "transitions", 0) != 0;
  std::unique_ptr<ParityRecord[]> recs(new (std::nothrow) ParityRecord[want]);
  DebugText t(12u << 20);
  if (!recs || !t.ok()) return debug_reply_error(id, "oom");
  const uint32_t n = copy_newest(s_ring, s_seq, recs.get(), want);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"frozen\":%d,\"count\":%u,\"entries\":[", id,
        static_cast<unsigned long long>(s_seq), g_parity_trace_armed, s_frozen, n);
  unsigned emitted = 0;
  // The limit lies 2048 bytes below the 12 MiB buffer, leaving room for one more entry. The
  // "count" already written is the number copied, which can exceed the entries shown.
  for (uint32_t i = 0; i < n && t.size() <= 0xBFF800u; ++i) {
    // Five equal records with seq 10 to 14 come out as one entry with seq 14 and reps 5.
    uint32_t reps = 1;
    // A run of equal dispatch records is shown once, as its last record.
    if (transitions)
      while (i + 1 < n && same_dispatch(recs[i], recs[i + 1])) ++i, ++reps;
    const ParityRecord& r = recs[i];
    t.add("%s{\"seq\":%llu,\"frame\":%u,\"cycle\":%llu,\"reps\":%u,\"kind\":\"%s\",\"cur_tcb\":\"0x%08X\","
          "\"pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"epc\":\"0x%08X\",\"state\":\"0x%08X\","
          "\"target\":\"0x%08X\",\"w\":[",
          emitted ? "," : "", static_cast<unsigned long long>(r.seq), r.frame, static_cast<unsigned long long>(r.cycle),
          reps, kind_name(r.kind), r.cur_tcb, r.pc, r.ra, r.sp, r.epc, r.state, r.target);
    for (int k = 0; k < kWatch; ++k) t.add("%s\"0x%08X\"", k ? "," : "", r.w[k]);
    t.add("],\"wwpc\":[");
    for (int k = 0; k < kWatch; ++k) t.add("%s\"0x%08X\"", k ? "," : "", r.wwpc[k]);
    t.add("],\"wwcy\":[");
    for (int k = 0; k < kWatch; ++k) t.add("%s%llu", k ? "," : "", static_cast<unsigned long long>(r.wwcy[k]));
    t.add("],\"wwf\":[");
    for (int k = 0; k < kWatch; ++k) t.add("%s%u", k ? "," : "", r.wwf[k]);
    t.add("],\"wwt\":[");
    for (int k = 0; k < kWatch; ++k) t.add("%s\"0x%08X\"", k ? "," : "", r.wwt[k]);
    if (!t.add("]}")) break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

}  // namespace

// The dispatch record of the function-entry recorder.
void parity_trace_dispatch(const CPUState* cpu, uint32_t target) {
  // The target serves as both pc and key, so the trigger is compared with the address being
  // dispatched.
  parity_trace_record(0, target, cpu->gpr[PSX_R_RA], cpu->gpr[PSX_R_SP], target, peek_for_parity, nullptr);
}

// Start-up: PSX_PARITY_TRACE and its settings.
void debug_parity_boot() {
  if (!psx_env_flag(PSX_ENV_PARITY_TRACE, 0)) return;
  // Base 0 accepts 0x for hexadecimal and reads a leading 0 as octal. An unset or empty value
  // takes the default.
  auto number = [](PsxEnvSwitch which, uint32_t def) {
    const char* v = psx_env_value(which);
    if (!v || !*v) return def;
    return static_cast<uint32_t>(std::strtoul(v, nullptr, 0));
  };
  const uint32_t tcb = number(PSX_ENV_PARITY_TCB, 0xA000E35Cu);
  const uint32_t trigger = number(PSX_ENV_PARITY_TRIGGER, 0x800CD3F8u);
  uint32_t watch[kWatch] = {0x801FEB78u, 0x8006D9ACu, 0x800CD3F8u, 0x800CD3FCu, 0x800CD404u, 0x800200F4u};
  int count = kWatch;
  // A given list replaces the defaults: two addresses give count 2, and parity_trace_config zeroes
  // the remaining slots. Parsing stops at the first item that is not a number, or after six.
  if (const char* v = psx_env_value(PSX_ENV_PARITY_WATCH); v && *v) {
    count = 0;
    for (const char* p = v; *p && count < kWatch;) {
      char* end = nullptr;
      const unsigned long n = std::strtoul(p, &end, 0);
      if (end == p) break;
      watch[count++] = static_cast<uint32_t>(n);
      p = *end == ',' ? end + 1 : end;
      if (*end != ',') break;
    }
  }
  // Configured first and armed last, so the first record already uses these settings.
  parity_trace_config(tcb, trigger, 0x88, 0, watch, count);
  parity_trace_arm(1);
  std::printf("tavrun: parity trace ARMED tcb=0x%08X trigger=0x%08X (%d watch)\n", tcb, trigger, count);
}

// A const array has internal linkage unless declared extern. The null pair marks its end.
extern const DebugCommand kParityCommands[] = {
    {"parity_dump", handle_parity_dump},
    {"parity_ctl", handle_parity_ctl},
    {nullptr, nullptr},
};
