// Boundary-crossing probe (core/xprobe.h).
//
// Only crossings whose physical target is watched are noted. Per host frame
// the probe counts them, follows the nesting depth of interpreted and
// compiled frames (g_mixed_depth) and the host stack, and pushes the
// finished frame into a summary ring of 512; every noted crossing, before
// and after the nested call, goes into a detail ring of 16384. Thresholds
// (PSX_XPROBE_FRAME_TRIP, PSX_XPROBE_STK_KB, PSX_XPROBE_WARMUP, read on the
// first note, or armed by the debug server) stop the emulation once.
#include "core/xprobe.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "config/env_switches.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {

// Each noted crossing takes one path: the target is checked against the watch list, the running
// totals of the frame are updated, a detail record is written, and the thresholds come last, so
// the crossing that trips them is already in the ring. A frame's totals are pushed when a noted
// crossing arrives in another frame or when a JSON dump is asked for. Ring positions are running
// 64-bit sequence numbers taken modulo the ring size, from which the readers derive the oldest
// entry still kept. kNone stands for a frame number not yet set.
constexpr uint32_t kNone = 0xFFFFFFFFu;
constexpr uint32_t kA954 = 0x8001A954u;
constexpr uint8_t kOpResume = 6;
constexpr uint8_t kSiteBefore = 20, kSiteAfter = 21;
constexpr const char* kOps[] = {"JAL", "JALR", "JR", "J", "DD", "BR", "RES"};

// ds depends on site: it holds a0 before the nested call and v0 after it.
struct Detail {
  uint32_t frame;
  uint64_t cycle;
  uint32_t src, tgt, ds, sp, ra, stk_kb, istat, imask;
  uint16_t depth;
  uint8_t op, site;
};

uint32_t s_watch[PSX_XPROBE_WATCH_MAX];
int s_watch_n = 0;
int s_watch_env_done = 0;
int s_frame_trip = 0, s_stk_kb = 0, s_warmup = 0;
int s_env_done = 0;
int s_tripped = 0;

uint32_t s_xf_frame = kNone, s_xf_crossings = 0, s_xf_a954 = 0, s_xf_stk_max_kb = 0;
int32_t s_xf_depth_max = 0;
uint64_t s_xf_cyc_start = 0;
uint32_t s_xf_first_depth_frame = kNone;
uint64_t s_xf_first_depth_cycle = 0;

PsxXprobeSummary s_sum[PSX_XPROBE_SUMMARY_RING];
uint64_t s_sum_seq = 0;
Detail s_det[PSX_XPROBE_DETAIL_RING];
uint64_t s_det_seq = 0;
// Detail sequence of the current frame's first record.
uint64_t s_frame_first_det = 0;

// Replaces the whole list, so null or empty text leaves nothing watched and nothing noted. Parsing
// stops at the first token that is not a number and keeps the entries before it. Base 0 means 0x
// for hex, a leading 0 for octal, otherwise decimal.
void parse_watch(const char* text) {
  s_watch_n = 0;
  if (!text) return;
  const char* p = text;
  while (*p && s_watch_n < PSX_XPROBE_WATCH_MAX) {
    while (*p == ' ' || *p == '\t' || *p == ',' || *p == ';') ++p;
    if (!*p) break;
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 0);
    if (end == p) break;
    // Dropping the top three bits makes the segment aliases equal: 0x8001A954 and 0xA001A954 both
    // become 0x0001A954. watched() masks the same way, and the two masks must stay alike.
    s_watch[s_watch_n++] = static_cast<uint32_t>(v) & 0x1FFFFFFFu;
    p = end;
  }
}

void watch_from_env() {
  if (s_watch_env_done) return;
  s_watch_env_done = 1;
  parse_watch(psx_env_value(PSX_ENV_XPROBE_WATCH));
}

int env_int(PsxEnvSwitch which, int fallback) {
  const char* v = psx_env_value(which);
  return v && *v ? static_cast<int>(std::strtol(v, nullptr, 10)) : fallback;
}

bool watched(uint32_t target) {
  const uint32_t p = target & 0x1FFFFFFFu;
  for (int i = 0; i < s_watch_n; ++i)
    if (s_watch[i] == p) return true;
  return false;
}

void push_summary() {
  if (s_xf_frame == kNone) return;
  PsxXprobeSummary& r = s_sum[s_sum_seq % PSX_XPROBE_SUMMARY_RING];
  // The cycle count runs up to the moment of the push. If frame 10 is followed by a noted crossing
  // only in frame 14, the entry for frame 10 spans the quiet frames too.
  r = {s_xf_frame, s_xf_crossings, s_xf_a954, s_xf_depth_max, s_xf_stk_max_kb, psx_cycle_count - s_xf_cyc_start};
  s_sum_seq++;
}

const char* op_name(uint8_t op, bool detail) {
  if (op < 7 && !(detail && op > 5)) return kOps[op];
  return "?";
}

int append(char* buf, int size, int at, const char* fmt, ...) __attribute__((format(printf, 4, 5)));
int append(char* buf, int size, int at, const char* fmt, ...) {
  if (at >= size) return at;
  va_list ap;
  va_start(ap, fmt);
  const int n = std::vsnprintf(buf + at, static_cast<size_t>(size - at), fmt, ap);
  va_end(ap);
  if (n < 0) return at;
  // On truncation vsnprintf returns the length it wanted, so the position is held at size - 1.
  // With size 100, at 90 and 20 characters to write, the result is 99, and later calls can write
  // just the terminator.
  return at + n < size ? at + n : size - 1;
}

int detail_json(char* buf, int size, int at, const Detail& d, bool with_irq, bool detail) {
  at = append(buf, size, at,
              "{\"f\":%u,\"cyc\":%llu,\"op\":\"%s\",\"site\":%u,\"src\":\"0x%08X\",\"tgt\":\"0x%08X\",\"ds\":\"0x%08X\","
              "\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"d\":%u,\"stk\":%u",
              d.frame, static_cast<unsigned long long>(d.cycle), op_name(d.op, detail), d.site, d.src, d.tgt, d.ds,
              d.sp, d.ra, d.depth, d.stk_kb);
  if (with_irq) at = append(buf, size, at, ",\"ist\":\"0x%X\",\"imk\":\"0x%X\"", d.istat, d.imask);
  return append(buf, size, at, "}");
}

}  // namespace

extern "C" {

void dirty_ram_xprobe_call_note(CPUState* cpu, uint32_t target, uint32_t ret, int after) {
  watch_from_env();
  if (!cpu || !watched(target)) return;
  const uint32_t frame = static_cast<uint32_t>(s_frame_count);
  const uint32_t stk_kb = interp_host_stack_in_use() / 1024u;
  if (frame == s_xf_frame) {
    // A nested call noted on both sides adds two here, which matters when choosing a frame
    // threshold.
    s_xf_crossings++;
    if (target == kA954) s_xf_a954++;
    if (g_mixed_depth > s_xf_depth_max) s_xf_depth_max = g_mixed_depth;
  } else {
    // The finished frame must be pushed before its totals are overwritten below.
    push_summary();
    s_xf_frame = frame;
    s_xf_cyc_start = psx_cycle_count;
    s_xf_depth_max = 0;
    s_xf_stk_max_kb = 0;
    s_xf_crossings = 1;
    s_xf_a954 = target == kA954 ? 1u : 0u;
    s_frame_first_det = s_det_seq;
    // Nesting depth starts again at zero with the first noted crossing of a frame, so depth left
    // over from an earlier frame does not carry on.
    g_mixed_depth = 0;
  }
  // Latches the first nonzero depth seen and is not cleared again, not even by arming.
  if (g_mixed_depth > 0 && s_xf_first_depth_frame == kNone) {
    s_xf_first_depth_frame = frame;
    s_xf_first_depth_cycle = psx_cycle_count;
  }
  if (stk_kb > s_xf_stk_max_kb) s_xf_stk_max_kb = stk_kb;

  Detail& d = s_det[s_det_seq % PSX_XPROBE_DETAIL_RING];
  d = {frame,
       psx_cycle_count,
       ret,
       target,
       after ? cpu->gpr[PSX_R_V0] : cpu->gpr[PSX_R_A0],
       cpu->gpr[PSX_R_SP],
       cpu->gpr[PSX_R_RA],
       stk_kb,
       interrupts_get_stat(),
       interrupts_get_mask(),
       static_cast<uint16_t>(g_mixed_depth > 0xFFFF ? 0xFFFF : (g_mixed_depth < 0 ? 0 : g_mixed_depth)),
       kOpResume,
       after ? kSiteAfter : kSiteBefore};
  s_det_seq++;

  // The environment is read once, and not at all if dirty_ram_xprobe_arm came first, so armed
  // values are not overwritten.
  if (!s_env_done) {
    s_env_done = 1;
    s_frame_trip = env_int(PSX_ENV_XPROBE_FRAME_TRIP, s_frame_trip);
    s_stk_kb = env_int(PSX_ENV_XPROBE_STK_KB, s_stk_kb);
    s_warmup = env_int(PSX_ENV_XPROBE_WARMUP, s_warmup);
  }
  // The cast to a signed 64-bit value keeps a negative warmup from turning into a huge unsigned
  // number. Recording goes on during warmup; just the trip is held back.
  if (s_tripped || static_cast<int64_t>(frame) < s_warmup) return;
  // Zero or a negative threshold switches that test off. The comparison is strict: with a frame
  // threshold of 100, crossing 101 trips.
  if ((s_frame_trip > 0 && s_xf_crossings > static_cast<uint32_t>(s_frame_trip)) ||
      (s_stk_kb > 0 && stk_kb > static_cast<uint32_t>(s_stk_kb))) {
    // Set before the halt so that later notes do not halt again until the probe is re-armed.
    s_tripped = 1;
    psx_fatal_halt(
        "xprobe: interp<->compiled boundary onset trip (per-frame crossings/host-stack over armed threshold "
        "\xE2\x80\x94 see xprobe rings)");
  }
}

void dirty_ram_xprobe_arm(int frame_trip, int stk_kb, int warmup) {
  s_tripped = 0;
  s_frame_trip = frame_trip;
  s_stk_kb = stk_kb;
  s_warmup = warmup;
  s_env_done = 1;
}

void dirty_ram_xprobe_watch_set(const char* text) {
  // Marks the environment as read, so a list set here is not replaced by it later.
  s_watch_env_done = 1;
  parse_watch(text);
}

int dirty_ram_xprobe_watch_get(int index, uint32_t* out) {
  if (!out) return 0;
  if (index < 0 || index >= s_watch_n) {
    *out = 0;
    return 0;
  }
  *out = s_watch[index];
  return 1;
}

// Stays 0 until a note, a JSON dump or a set call has loaded the list.
int dirty_ram_xprobe_watch_count(void) { return s_watch_n; }
int dirty_ram_xprobe_tripped(void) { return s_tripped; }
uint64_t dirty_ram_xprobe_summary_seq(void) { return s_sum_seq; }
uint64_t dirty_ram_xprobe_detail_seq(void) { return s_det_seq; }

int dirty_ram_xprobe_summary_at(uint32_t i, PsxXprobeSummary* out) {
  // Index 0 is the oldest kept entry. After 600 pushes 512 are kept, so index 0 is sequence 88 and
  // index 511 is sequence 599.
  const uint64_t kept = s_sum_seq < PSX_XPROBE_SUMMARY_RING ? s_sum_seq : PSX_XPROBE_SUMMARY_RING;
  if (!out || i >= kept) return 0;
  *out = s_sum[(s_sum_seq - kept + i) % PSX_XPROBE_SUMMARY_RING];
  return 1;
}

int dirty_ram_xprobe_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  watch_from_env();
  // Pushes the running frame so that the dump includes it. Its totals are kept, so the same frame
  // is pushed again, with newer figures, when it ends or at the next dump.
  push_summary();
  int at = append(buf, size, 0,
                  "{\n  \"tripped\":%d,\n  \"trip_frame\":%u,\n  \"mixed_depth_now\":%d,\n  \"first_depth_frame\":%u,\n"
                  "  \"first_depth_cycle\":%llu,\n  \"frame_trip\":%d,\n  \"stk_kb_trip\":%d,\n  \"warmup\":%d,\n",
                  s_tripped, s_xf_frame, g_mixed_depth, s_xf_first_depth_frame,
                  static_cast<unsigned long long>(s_xf_first_depth_cycle), s_frame_trip, s_stk_kb, s_warmup);
  const uint64_t det_kept = s_det_seq < PSX_XPROBE_DETAIL_RING ? s_det_seq : PSX_XPROBE_DETAIL_RING;
  const uint64_t det_first = s_det_seq - det_kept;

  at = append(buf, size, at, "  \"watched\":[");
  bool first = true;
  // Runs from oldest to newest, so when the buffer gets short it is the newest records that are
  // left out.
  for (uint64_t q = det_first; q < s_det_seq && size - at >= 240; ++q) {
    const Detail& d = s_det[q % PSX_XPROBE_DETAIL_RING];
    // Records written here carry kOpResume and pass without a list check, so those noted under an
    // earlier watch list still appear.
    if (d.op != kOpResume && !watched(d.tgt)) continue;
    if (!first) at = append(buf, size, at, ",");
    first = false;
    at = detail_json(buf, size, at, d, false, false);
  }
  at = append(buf, size, at, "],\n  \"summary\":[");
  const uint64_t sum_kept = s_sum_seq < PSX_XPROBE_SUMMARY_RING ? s_sum_seq : PSX_XPROBE_SUMMARY_RING;
  for (uint64_t q = s_sum_seq - sum_kept; q < s_sum_seq && size - at >= 160; ++q) {
    const PsxXprobeSummary& r = s_sum[q % PSX_XPROBE_SUMMARY_RING];
    at = append(buf, size, at, "%s{\"f\":%u,\"cr\":%u,\"a954\":%u,\"dmax\":%d,\"stk\":%u,\"cyc\":%llu}",
                q == s_sum_seq - sum_kept ? "" : ",", r.frame, r.crossings, r.crossings_a954, r.depth_max,
                r.stack_max_kb, static_cast<unsigned long long>(r.cycles));
  }
  at = append(buf, size, at, "],\n  \"detail\":[");
  // From 24 records before the current frame's first one, or the newest 24.
  uint64_t from = s_xf_frame != kNone && s_frame_first_det < s_det_seq ? s_frame_first_det : s_det_seq;
  from = from >= 24 ? from - 24 : 0;
  // Older records have been overwritten. With 20000 written, the oldest kept is 3616, so a start
  // of 2976 moves up to it.
  if (from < det_first) from = det_first;
  first = true;
  for (uint64_t q = from; q < s_det_seq && size - at >= 240; ++q) {
    if (!first) at = append(buf, size, at, ",");
    first = false;
    at = detail_json(buf, size, at, s_det[q % PSX_XPROBE_DETAIL_RING], true, true);
  }
  at = append(buf, size, at, "]\n}");
  return at;
}

}  // extern "C"
