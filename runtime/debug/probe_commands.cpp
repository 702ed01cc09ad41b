// Armable instruments that watch guest code: a probe trace, PC probes on
// up to 16 guest addresses (with five built-in address sets of the game's
// intro code), a cycle watch that times an anchor block or the way from
// an anchor block to an end block, the call/return watch the RAM-code
// interpreter records into, and two one-shot register watches.
//
// Only the call/return watch has a recorder in this machine; the others
// arm and report their configuration with zero hits, so a client sees
// exactly what would be recorded.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/env_switches.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

constexpr uint64_t kProbeTrace = 65536;
// The largest built-in set has nine addresses, so a set leaves at least seven slots for addresses
// given by the request.
constexpr int kPcProbeSlots = 16;
constexpr int kPcProbeSamples = 64;
constexpr uint32_t kCycRing = 1024;

// ---- Probe trace (no recorder) ----

uint64_t s_probe_trace_seq = 0;

// ---- PC probes ----

struct PcProbeSlot {
  // Physical address, with the segment bits masked off by pc_probe_add.
  uint32_t pc;
  uint64_t count;
  uint32_t t0_zero, t0_nonzero, last_t0, last_fp, last_v0, last_mode, last_depth, last_ot_base, last_ot_index,
      last_frame;
};
struct PcProbeSample {
  uint32_t pc, frame, t0, fp, v0, mode, depth, ot_base, ot_index;
};
PcProbeSlot s_pc_probe[kPcProbeSlots];
int s_pc_probe_n = 0;
PcProbeSample s_pc_probe_samples[kPcProbeSamples];
int s_pc_probe_sample_n = 0;
// Set when the probes are armed and not cleared by pc_probe_reset, so a dump after a clear still
// shows the last limit.
int s_pc_probe_sample_max = 0;
int s_pc_probe_armed = 0;

// ---- Cycle watch ----

struct CycHit {
  uint32_t hit_index, pc;
  uint64_t cycles;
};
// The raw addresses are kept for the replies, the masked ones for matching. An end of 0 means
// there is no end block: the anchor block itself is timed.
uint32_t s_cyc_watch_anchor_raw = 0, s_cyc_watch_anchor_phys = 0, s_cyc_watch_end_raw = 0, s_cyc_watch_end_phys = 0;
uint32_t s_cyc_watch_max_hits = 0, s_cyc_watch_hits = 0;
int s_cyc_watch_armed = 0, s_cyc_watch_in_region = 0;
uint64_t s_cyc_watch_region_start = 0;
// All ones means no block seen yet. A masked address is at most 0x1FFFFFFF, so it cannot equal
// this value.
uint32_t s_cyc_watch_last_phys = 0xFFFFFFFFu;
uint64_t s_cyc_watch_last_cycle = ~0ull;
CycHit s_cyc_watch_ring[kCycRing];

// Arm bits: bit 0 the cycle watch, bit 1 the PC probes (bit 2 belongs to
// the interpreter's load/store window and is kept).
uint32_t s_block_interest = 0;
// Rebuilds bits 0 and 1 from the two armed flags and keeps the rest: a value of 4 becomes 5 when
// just the cycle watch is armed. Call it after every change to either flag, or the bits go stale.
void update_arm_bits() {
  s_block_interest = (s_block_interest & ~3u) | (s_cyc_watch_armed ? 1u : 0u) | (s_pc_probe_armed ? 2u : 0u);
}

// ---- Register watches (no recorder) ----

uint32_t s_s3_smear_lo = 0, s_s3_smear_hi = 0, s_s3_smear_excl = 0;
uint32_t s_s3_smear_valid = 0, s_s3_smear_pc = 0, s_s3_smear_insn = 0, s_s3_smear_old = 0, s_s3_smear_new = 0,
         s_s3_smear_tgt = 0, s_s3_smear_frame = 0;
// The value to watch for in ra, followed by the snapshot fields. The snapshot counts just while
// its valid flag is set.
uint32_t s_ra_load_watch = 0, s_ra_load_snap_valid = 0, s_ra_load_snap_pc = 0, s_ra_load_snap_insn = 0,
         s_ra_load_snap_before_ra = 0, s_ra_load_snap_srcaddr = 0;
uint32_t s_ra_load_snap_gpr[32];

// A hexadecimal request value (strtoul base 16, "0x" optional).
bool get_hex(const char* line, const char* key, uint32_t* out) { return debug_get_hex(line, key, out) != 0; }

// ---- PC probe arming ----

const uint32_t kIntroSet1[] = {0x80044580, 0x80044C80, 0x80044CB0, 0x80044CDC, 0x80044D10,
                               0x80044D18, 0x80044DA4, 0x80044E58, 0x80044EC8};
const uint32_t kIntroSet2[] = {0x80044580, 0x800440A0, 0x80044120, 0x80044154,
                               0x800441A8, 0x800441C0, 0x80044268, 0x80044DA4};
const uint32_t kIntroSet3[] = {0x8006A52C, 0x8006A564, 0x8006A57C, 0x8006A590,
                               0x8006A5B4, 0x8006A610, 0x8006A69C, 0x8006A6B8};
const uint32_t kIntroSet4[] = {0x8006A608, 0x80023094, 0x80053E10, 0x800440A0, 0x80044580,
                               0x800441A8, 0x80052F98, 0x800444EC, 0x80044DA4};
const uint32_t kIntroSet5[] = {0x8006AAF0, 0x8006AB58, 0x8006ACE0, 0x8006A52C,
                               0x8006A608, 0x8006AE90, 0x8006AD20, 0x80044580};

// Masking makes 0x80044580, 0xA0044580 and 0x00044580 the same probe, so the duplicate test works
// across segments. Zero, duplicates and anything beyond 16 slots are dropped without an error.
// Just pc is written; the counters rely on pc_probe_reset having zeroed the slot.
void pc_probe_add(uint32_t address) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys == 0 || s_pc_probe_n >= kPcProbeSlots) return;
  for (int i = 0; i < s_pc_probe_n; ++i)
    if (s_pc_probe[i].pc == phys) return;
  s_pc_probe[s_pc_probe_n++].pc = phys;
}

// Any number other than 2 to 5 selects the first set, so 1 needs no case of its own.
void pc_probe_add_set(int set) {
  const uint32_t* a = kIntroSet1;
  size_t n = sizeof kIntroSet1 / 4;
  switch (set) {
    case 2: a = kIntroSet2, n = sizeof kIntroSet2 / 4; break;
    case 3: a = kIntroSet3, n = sizeof kIntroSet3 / 4; break;
    case 4: a = kIntroSet4, n = sizeof kIntroSet4 / 4; break;
    case 5: a = kIntroSet5, n = sizeof kIntroSet5 / 4; break;
    default: break;
  }
  for (size_t i = 0; i < n; ++i) pc_probe_add(a[i]);
}

void pc_probe_parse_list(const char* text) {
  // strtok writes into its input, so it works on a copy. Text beyond 511 characters is cut off.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%s", text);
  for (char* tok = std::strtok(buf, ", \t\n"); tok; tok = std::strtok(nullptr, ", \t\n")) {
    char* end = nullptr;
    // Base 0, so an address needs its 0x here, unlike the hexadecimal request values read by
    // get_hex. A token that does not start with a number is skipped.
    const unsigned long long v = std::strtoull(tok, &end, 0);
    if (end != tok) pc_probe_add(static_cast<uint32_t>(v));
  }
}

// Disarms and forgets the addresses, counters and samples. Both ways of arming run it first, since
// pc_probe_add appends to what is there.
void pc_probe_reset() {
  s_pc_probe_armed = 0;
  s_pc_probe_n = 0;
  s_pc_probe_sample_n = 0;
  std::memset(s_pc_probe, 0, sizeof s_pc_probe);
  std::memset(s_pc_probe_samples, 0, sizeof s_pc_probe_samples);
  update_arm_bits();
}

// Drops the armed flag first and raises it again after all the state has been replaced, so the
// watch starts with no hits and no half-finished region.
void cyc_watch_arm(uint32_t anchor, uint32_t end, int n) {
  s_cyc_watch_armed = 0;
  s_cyc_watch_hits = 0;
  s_cyc_watch_in_region = 0;
  s_cyc_watch_region_start = 0;
  s_cyc_watch_last_phys = 0xFFFFFFFFu;
  s_cyc_watch_last_cycle = ~0ull;
  s_cyc_watch_anchor_raw = anchor;
  s_cyc_watch_anchor_phys = anchor & 0x1FFFFFFFu;
  s_cyc_watch_end_raw = end;
  s_cyc_watch_end_phys = end & 0x1FFFFFFFu;
  // At least one hit and at most the ring's 1024 entries, so hits can be stored from index 0
  // without wrapping.
  s_cyc_watch_max_hits = static_cast<uint32_t>(std::clamp(n, 1, static_cast<int>(kCycRing)));
  std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
  s_cyc_watch_armed = 1;
  update_arm_bits();
}

// ---- Commands ----

// Nothing records into the trace, so whatever the count asks for, the
// reply lists no row.
void handle_probe_trace(int id, const char*) {
  // The total may exceed the capacity, but no more than 65536 rows could still be held.
  const uint64_t available = std::min(s_probe_trace_seq, kProbeTrace);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
                        static_cast<unsigned long long>(s_probe_trace_seq), static_cast<unsigned long long>(available));
  debug_server_send_line("]}");
}

void handle_probe_clear(int id, const char*) {
  // Zeroing the counter is enough to empty the trace, as both reported numbers derive from it.
  s_probe_trace_seq = 0;
  debug_reply_ok(id);
}

void handle_pc_probe_arm(int id, const char* line) {
  // The old probes go before the request is checked, so a request without usable addresses ends in
  // an error with nothing armed.
  pc_probe_reset();
  s_pc_probe_sample_max = std::clamp(json_get_int(line, "n", 32), 1, kPcProbeSamples);
  const int intro = json_get_int(line, "intro", 0);
  // A built-in set and an explicit list can be combined. The set takes its slots first, and
  // addresses already in it are not added twice.
  if (intro != 0) pc_probe_add_set(intro);
  char pcs[512];
  if (json_get_str(line, "pcs", pcs, sizeof pcs) && pcs[0]) pc_probe_parse_list(pcs);
  // Tests the resulting number of probes rather than the parameters, so a list in which nothing
  // parsed is refused too.
  if (s_pc_probe_n == 0) return debug_reply_error(id, "pc_probe_arm needs pcs=... and/or intro=1..5");
  s_pc_probe_armed = 1;
  update_arm_bits();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1,\"n_pcs\":%d,\"sample_max\":%d,\"intro\":%d}", id,
                        s_pc_probe_n, s_pc_probe_sample_max, intro);
}

// The reply is one JSON object sent in pieces: the header, then the slots, then the samples. Each
// entry after the first brings its own leading comma.
void handle_pc_probe_dump(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"n_pcs\":%d,\"sample_max\":%d,\"samples_n\":%d,"
                        "\"slots\":[",
                        id, s_pc_probe_armed, s_pc_probe_n, s_pc_probe_sample_max, s_pc_probe_sample_n);
  for (int i = 0; i < s_pc_probe_n; ++i) {
    const PcProbeSlot& s = s_pc_probe[i];
    debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"count\":%llu,\"t0_zero\":%u,\"t0_nonzero\":%u,\"last_t0\":\"0x%08X\","
                          "\"last_fp\":\"0x%08X\",\"last_v0\":\"0x%08X\",\"last_mode\":%u,\"last_depth\":%u,"
                          "\"last_ot_base\":\"0x%08X\",\"last_ot_index\":%u,\"last_frame\":%u}",
                          i ? "," : "", s.pc, static_cast<unsigned long long>(s.count), s.t0_zero, s.t0_nonzero,
                          s.last_t0, s.last_fp, s.last_v0, s.last_mode, s.last_depth, s.last_ot_base,
                          s.last_ot_index, s.last_frame);
  }
  debug_server_send_line("],\"samples\":[");
  for (int i = 0; i < s_pc_probe_sample_n && i < kPcProbeSamples; ++i) {
    const PcProbeSample& s = s_pc_probe_samples[i];
    debug_server_send_fmt("%s{\"pc\":\"0x%08X\",\"frame\":%u,\"t0\":\"0x%08X\",\"fp\":\"0x%08X\",\"v0\":\"0x%08X\","
                          "\"mode\":%u,\"depth\":%u,\"ot_base\":\"0x%08X\",\"ot_index\":%u}",
                          i ? "," : "", s.pc, s.frame, s.t0, s.fp, s.v0, s.mode, s.depth, s.ot_base, s.ot_index);
  }
  debug_server_send_line("]}");
}

void handle_pc_probe_clear(int id, const char*) {
  pc_probe_reset();
  debug_reply_ok(id);
}

void handle_cyc_watch(int id, const char* line) {
  uint32_t pc = 0, end = 0;
  // Checked before anything changes, so a request without pc leaves a running watch as it was.
  if (!get_hex(line, "pc", &pc)) return debug_reply_error(id, "cyc_watch requires pc");
  // The end is optional. If it is missing it stays 0, and the reply reports region 0.
  get_hex(line, "end", &end);
  cyc_watch_arm(pc, end, json_get_int(line, "n", 16));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                        "\"end_phys\":\"0x%08X\",\"region\":%d,\"max_hits\":%u}",
                        id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                        s_cyc_watch_end_phys, s_cyc_watch_end_phys ? 1 : 0, s_cyc_watch_max_hits);
}

void handle_cyc_watch_dump(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"anchor\":\"0x%08X\",\"anchor_phys\":\"0x%08X\",\"end\":\"0x%08X\","
                        "\"end_phys\":\"0x%08X\",\"region\":%d,\"armed\":%d,\"max_hits\":%u,\"hits\":%u,\"entries\":[",
                        id, s_cyc_watch_anchor_raw, s_cyc_watch_anchor_phys, s_cyc_watch_end_raw,
                        s_cyc_watch_end_phys, s_cyc_watch_end_phys ? 1 : 0, s_cyc_watch_armed, s_cyc_watch_max_hits,
                        s_cyc_watch_hits);
  // Entries are read straight from index 0, because the hit limit never exceeds the ring size.
  for (uint32_t i = 0; i < s_cyc_watch_hits && i < kCycRing; ++i)
    debug_server_send_fmt("%s{\"hit_index\":%u,\"pc\":\"0x%08X\",\"cycles\":%llu}", i ? "," : "",
                          s_cyc_watch_ring[i].hit_index, s_cyc_watch_ring[i].pc,
                          static_cast<unsigned long long>(s_cyc_watch_ring[i].cycles));
  debug_server_send_line("]}");
}

void handle_cyc_watch_clear(int id, const char*) {
  s_cyc_watch_anchor_raw = s_cyc_watch_anchor_phys = s_cyc_watch_end_raw = s_cyc_watch_end_phys = 0;
  s_cyc_watch_max_hits = s_cyc_watch_hits = 0;
  s_cyc_watch_armed = s_cyc_watch_in_region = 0;
  s_cyc_watch_region_start = 0;
  // Zero here rather than all ones; cyc_watch_arm restores the all-ones markers before the watch
  // runs again.
  s_cyc_watch_last_phys = 0;
  s_cyc_watch_last_cycle = 0;
  std::memset(s_cyc_watch_ring, 0, sizeof s_cyc_watch_ring);
  update_arm_bits();
  debug_reply_ok(id);
}

// An empty window stops the recording. Resetting the sequence hides the old rows from later
// queries, though the ring's words stay in place.
void callret_disarm() {
  g_callret_lo = g_callret_hi = 0;
  g_callret_seq = 0;
}

// The parameters choose the action. disarm wins over everything, lo with hi sets the window, lo
// alone is refused unless it is 0, which disarms, and without lo the recorded rows are listed. A
// request with hi alone is therefore a query too.
void handle_callret_watch(int id, const char* line) {
  if (json_get_int(line, "disarm", 0) != 0) {
    callret_disarm();
    return debug_server_send_fmt(
        "{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\"}", id);
  }
  uint32_t lo = 0, hi = 0;
  const bool has_lo = get_hex(line, "lo", &lo);
  const bool has_hi = get_hex(line, "hi", &hi);
  if (has_lo && has_hi) {
    // The window is stored even if it is empty, and the sequence restarts either way, so rows from
    // the former window are no longer listed.
    g_callret_lo = lo;
    g_callret_hi = hi;
    g_callret_seq = 0;
    // hi must lie above lo: 0x80010000 to 0x80020000 is armed, two equal addresses are not. The
    // reply spells that out, so a client does not wait for rows.
    if (hi > lo)
      return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":true}", id, lo,
                                   hi);
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"armed\":false,"
                                 "\"note\":\"empty window (hi <= lo) - NOT recording\"}",
                                 id, lo, hi);
  }
  // Half a window is an error and leaves the current one running; the reply repeats the window
  // still in force.
  if (has_lo && lo != 0)
    return debug_server_send_fmt(
        "{\"id\":%d,\"ok\":false,\"error\":\"lo without hi\",\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\","
        "\"note\":\"pass BOTH lo and hi (hi > lo) to arm, or disarm=true to stop; window left unchanged\"}",
        id, callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi);
  if (has_lo) {
    callret_disarm();
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":false,\"lo\":\"0x00000000\",\"hi\":\"0x00000000\","
                                 "\"note\":\"disarmed (legacy lo=0 spelling; prefer disarm=true)\"}",
                                 id);
  }
  const uint64_t total = g_callret_seq;
  // The ring holds 64 rows, so a larger total means the earliest have been overwritten.
  const uint64_t rows = std::min<uint64_t>(total, 64);
  // 512 bytes for each row and one share for the header: 64 rows reserve 65 * 512 = 33280 bytes.
  // The loop below also stops once fewer than 600 bytes are left.
  DebugText t((rows + 1) * 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"total\":%llu,\"entries\":[", id,
        callret_armed() ? "true" : "false", g_callret_lo, g_callret_hi, static_cast<unsigned long long>(total));
  for (uint64_t k = 0; k < rows && t.capacity() - t.size() >= 600; ++k) {
    // Oldest row first. With a total of 70, rows 6 to 69 are listed, starting at slot 6 and ending
    // at slot 5.
    const uint32_t* w = g_callret_ring[(total - rows + k) & 63];
    // The cycle count is stored as two 32-bit words, low half first.
    const uint64_t cyc = static_cast<uint64_t>(w[0]) | (static_cast<uint64_t>(w[1]) << 32);
    // The arguments are not in ring order: "path" is word 9 and is printed before words 5 to 8.
    // Keep the format and the word indexes in step when changing either.
    t.add("%s{\"cyc\":%llu,\"f\":%u,\"pc\":\"0x%08X\",\"tgt\":\"0x%08X\",\"path\":%u,\"sp_b\":\"0x%08X\","
          "\"ra_b\":\"0x%08X\",\"s0_b\":\"0x%08X\",\"s3_b\":\"0x%08X\",\"pc_a\":\"0x%08X\",\"ra_a\":\"0x%08X\","
          "\"sp_a\":\"0x%08X\",\"s0_a\":\"0x%08X\",\"s3_a\":\"0x%08X\",\"v0_a\":\"0x%08X\",\"bail\":%u,\"rfe\":%u,"
          "\"esc\":%u,\"in_exc\":%u,\"dstatic\":%u,\"dblocks\":%u,\"dexc\":%u,\"last_func\":\"0x%08X\"}",
          k ? "," : "", static_cast<unsigned long long>(cyc), w[2], w[3], w[4], w[9], w[5], w[6], w[7], w[8], w[10],
          w[11], w[12], w[13], w[14], w[15], w[16], w[17], w[18], w[19], w[20], w[21], w[22], w[23]);
  }
  t.close("]}");
  t.send();
}

// With lo the window is replaced; without it the request is just a query. Leaving out hi makes it
// 0, which yields an unarmed window, so lo=0 alone switches the watch off.
void handle_s3_smear_watch(int id, const char* line) {
  uint32_t lo = 0;
  if (get_hex(line, "lo", &lo)) {
    uint32_t hi = 0, excl = 0;
    get_hex(line, "hi", &hi);
    get_hex(line, "excl", &excl);
    s_s3_smear_lo = lo;
    s_s3_smear_hi = hi;
    s_s3_smear_excl = excl;
    // A snapshot taken under the old window must not be read as a hit of the new one.
    s_s3_smear_valid = 0;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"excl\":\"0x%08X\","
                        "\"valid\":%u,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"s3_old\":\"0x%08X\",\"s3_new\":\"0x%08X\","
                        "\"call_target\":\"0x%08X\",\"frame\":%u}",
                        id, s_s3_smear_lo < s_s3_smear_hi ? "true" : "false", s_s3_smear_lo, s_s3_smear_hi,
                        s_s3_smear_excl, s_s3_smear_valid, s_s3_smear_pc, s_s3_smear_insn, s_s3_smear_old,
                        s_s3_smear_new, s_s3_smear_tgt, s_s3_smear_frame);
}

// Passing value sets a new watch and invalidates the old snapshot; without it the request reports
// the current state. The register values are listed either way, so a client has to look at "valid"
// first.
void handle_ra_load_watch(int id, const char* line) {
  uint32_t value = 0;
  if (get_hex(line, "value", &value)) {
    s_ra_load_watch = value;
    s_ra_load_snap_valid = 0;
  }
  // Ordered by MIPS register number, so index i names the register in s_ra_load_snap_gpr[i].
  static const char* const kNames[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                         "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                         "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  DebugText t(2048);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"watch\":\"0x%08X\",\"valid\":%u,\"load_pc\":\"0x%08X\",\"insn\":\"0x%08X\","
        "\"before_ra\":\"0x%08X\",\"src_addr\":\"0x%08X\",\"regs\":{",
        id, s_ra_load_watch, s_ra_load_snap_valid, s_ra_load_snap_pc, s_ra_load_snap_insn, s_ra_load_snap_before_ra,
        s_ra_load_snap_srcaddr);
  for (int i = 0; i < 32; ++i) t.add("%s\"%s\":\"0x%08X\"", i ? "," : "", kNames[i], s_ra_load_snap_gpr[i]);
  t.close("}}");
  t.send();
}

}  // namespace

// PSX_INTRO_PROBE / PSX_PC_PROBE and PSX_CYC_WATCH / PSX_CYC_WATCH_N when
// the server starts.
void debug_probe_boot() {
  // This variable is both the switch and the set number: 3 picks the third set, and text that is
  // not a number parses as 0 and so picks the first.
  const char* intro = psx_env_value(PSX_ENV_INTRO_PROBE);
  const char* pcs = psx_env_value(PSX_ENV_PC_PROBE);
  const bool intro_on = psx_env_on(intro) != 0;
  if (intro_on || (pcs && *pcs)) {
    pc_probe_reset();
    // Start-up keeps up to 48 samples, where the command's default is 32; both are within the 64
    // available.
    s_pc_probe_sample_max = 48;
    if (intro_on) pc_probe_add_set(static_cast<int>(std::strtol(intro, nullptr, 0)));
    if (pcs && *pcs) pc_probe_parse_list(pcs);
    // Nothing is armed if no address could be parsed, which avoids a watch without probes.
    if (s_pc_probe_n > 0) {
      s_pc_probe_armed = 1;
      update_arm_bits();
      std::printf("tavrun: pc_probe armed (%d pcs)\n", s_pc_probe_n);
    }
  }
  const char* cyc = psx_env_value(PSX_ENV_CYC_WATCH);
  if (cyc && *cyc) {
    char* end = nullptr;
    const uint32_t anchor = static_cast<uint32_t>(std::strtoul(cyc, &end, 0));
    uint32_t stop = 0;
    // The value may be a range. In 0x80010000-0x80020000 the first strtoul stops at the dash and
    // the second number becomes the end block. Without a dash the end stays 0 and just the anchor
    // block is timed.
    if (end && *end == '-') stop = static_cast<uint32_t>(std::strtoul(end + 1, nullptr, 0));
    const char* nv = psx_env_value(PSX_ENV_CYC_WATCH_N);
    const int n = nv && *nv ? static_cast<int>(std::strtol(nv, nullptr, 0)) : 16;
    cyc_watch_arm(anchor, stop, n);
    // Prints the stored limit, so a requested 5000 shows up as 1024.
    std::printf("tavrun: cyc_watch armed from boot pc=0x%08X end=0x%08X n=%u\n", anchor, stop, s_cyc_watch_max_hits);
  }
}

// extern gives the const array external linkage, and the null pair ends it. A new command has to
// be added before that pair.
extern const DebugCommand kProbeCommands[] = {
    {"probe_trace", handle_probe_trace},
    {"probe_clear", handle_probe_clear},
    {"pc_probe_arm", handle_pc_probe_arm},
    {"pc_probe_dump", handle_pc_probe_dump},
    {"pc_probe_clear", handle_pc_probe_clear},
    {"cyc_watch", handle_cyc_watch},
    {"cyc_watch_dump", handle_cyc_watch_dump},
    {"cyc_watch_clear", handle_cyc_watch_clear},
    {"callret_watch", handle_callret_watch},
    {"s3_smear_watch", handle_s3_smear_watch},
    {"ra_load_watch", handle_ra_load_watch},
    {nullptr, nullptr},
};
