// Dirty-RAM, instruction-freeze and code-integrity commands: the
// interpreter's counters, per-PC table and logs, the dirty-page and text
// bitmaps, the instruction-log freeze, the kernel bless checks, function
// overrides, the static-call cache, direct memory access counts and the data
// shards.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/insn_log.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/overrides.h"
#include "debug/debug_protocol.h"
#include "debug/fntrace.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "platform/file.h"
#include "psx_core_seams.h"

namespace {

// A hexadecimal key ("0x" optional); def when absent.
uint32_t hex_key(const char* line, const char* key, uint32_t def) {
  // The return value of debug_get_hex, not the number, decides whether def is used, so an explicit
  // "0" from the client gives 0 and not the default.
  uint32_t v = 0;
  return debug_get_hex(line, key, &v) ? v : def;
}

// ---- Instruction-log freeze ----

void handle_insn_freeze(int id, const char* line) {
  // Without an addr key the earlier address stays armed. The mask drops the top three bits, so the
  // cached and uncached mirrors name the same place: 0x80012340 and 0xA0012340 both become
  // 0x00012340.
  uint32_t addr = 0;
  if (debug_get_hex(line, "addr", &addr)) g_insn_freeze_addr = addr & 0x1FFFFFFFu;
  // Unlike the address, nth does not persist: leaving it out sets it back to 1. The cast is
  // unsigned, so -1 becomes 4294967295.
  g_insn_freeze_nth = static_cast<uint32_t>(json_get_int(line, "nth", 1));
  // Clearing the count and the frozen flag re-arms the freeze, so a new request does not inherit
  // hits counted for an earlier one. The separate target set by insn_freeze_target is left as it
  // was.
  g_insn_freeze_count = 0;
  g_insn_log_frozen = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u}", id, g_insn_freeze_addr,
                        g_insn_freeze_nth);
}

// Reads the freeze state without altering it, so a client can poll it while waiting for frozen to
// change.
void handle_insn_freeze_status(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"freeze_addr\":\"0x%08X\",\"nth\":%u,\"count\":%u,\"frozen\":%d,\"insn_log_seq\":%llu}",
      id, g_insn_freeze_addr, g_insn_freeze_nth, g_insn_freeze_count, g_insn_log_frozen,
      static_cast<unsigned long long>(g_dirty_ram_insn_log_seq));
}

// Arms the freeze by target instead of by address and hit count. Without a target key nothing
// changes and the reply just reports the current value. The target is stored exactly as given,
// with no segment mask, unlike the address in insn_freeze.
void handle_insn_freeze_target(int id, const char* line) {
  uint32_t target = 0;
  if (debug_get_hex(line, "target", &target)) {
    g_insn_freeze_on_target = target;
    g_insn_log_frozen = 0;
    // Drops the validity of any earlier snapshot, so insn_freeze_snapshot cannot present registers
    // from a previous target as belonging to this one.
    g_freeze_snap_valid = 0;
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_on_target\":\"0x%08X\"}", id, g_insn_freeze_on_target);
}

void handle_insn_freeze_snapshot(int id, const char*) {
  // MIPS register names in register-number order. Index i here must name g_freeze_snap_gpr[i], so
  // the list cannot be reordered on its own: entry 29 is sp and entry 31 is ra.
  static const char* const kRegs[32] = {"zero", "at", "v0", "v1", "a0", "a1", "a2", "a3", "t0", "t1", "t2",
                                        "t3",   "t4", "t5", "t6", "t7", "s0", "s1", "s2", "s3", "s4", "s5",
                                        "s6",   "s7", "t8", "t9", "k0", "k1", "gp", "sp", "fp", "ra"};
  // Each register takes at most 20 characters (comma, quoted name, colon, quoted value), so all 32
  // need 640 and the whole reply fits well inside 2048.
  DebugText t(2048);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"valid\":%d,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"tcb\":\"0x%08X\","
        "\"target\":\"0x%08X\",\"regs\":{",
        id, g_freeze_snap_valid, g_freeze_snap_pc, g_freeze_snap_insn, g_freeze_snap_tcb, g_insn_freeze_on_target);
  // The registers are written even when valid is 0; the client has to check that flag before
  // relying on them.
  for (int i = 0; i < 32; ++i) t.add("%s\"%s\":\"0x%08X\"", i ? "," : "", kRegs[i], g_freeze_snap_gpr[i]);
  t.close("}}");
  t.send();
}

// Sets either end of the gate independently and replies with both, so a request with neither key
// is a plain query. The values are stored unmasked, and sharing v is fine because it is read only
// after a successful parse.
void handle_dirty_insn_gate(int id, const char* line) {
  uint32_t v = 0;
  if (debug_get_hex(line, "lo", &v)) g_insn_gate_lo = v;
  if (debug_get_hex(line, "hi", &v)) g_insn_gate_hi = v;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"gate_lo\":\"0x%08X\",\"gate_hi\":\"0x%08X\"}", id, g_insn_gate_lo,
                        g_insn_gate_hi);
}

// ---- The last-record logs ----

void insn_row(DebugText& t, const PsxInsnLogRecord& r, bool full) {
  // The object is opened here and closed by the last add, with the optional fields between them,
  // so anything added must start with its own comma. Arguments follow the format string one for
  // one, and the 64-bit sequence number is cast to match %llu on platforms where uint64_t is a
  // different type.
  t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"insn\":\"0x%08X\",\"next_pc\":\"0x%08X\",\"target\":\"0x%08X\","
        "\"before_s0\":\"0x%08X\",\"after_s0\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\","
        "\"v1\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t0\":\"0x%08X\","
        "\"t1\":\"0x%08X\",\"t2\":\"0x%08X\"",
        static_cast<unsigned long long>(r.seq), r.pc, r.insn, r.next_pc, r.target, r.before_s0, r.after_s0, r.sp, r.ra,
        r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2);
  // The live log command asks for these extra fields; the file dump leaves them out.
  if (full)
    t.add(",\"at\":\"0x%08X\",\"k0\":\"0x%08X\",\"k1\":\"0x%08X\",\"current_tcb\":\"0x%08X\",\"task_ptr\":\"0x%08X\","
          "\"task_mode\":\"0x%08X\",\"task_submode\":\"0x%08X\"",
          r.at, r.k0, r.k1, r.current_tcb, r.task_ptr, r.task_mode, r.task_submode);
  t.add(",\"frame\":%u,\"transferred\":%u}", r.frame, r.transferred);
}

void handle_dirty_insn_log(int id, const char* line) {
  // The range is half open and compared with the recorded pc as it stands, without masking segment
  // bits. A pc of 0x80010000 therefore passes pc_lo=0x80010000 but not pc_hi=0x80010000, and does
  // not match bounds written around 0x00010000.
  const uint32_t lo = hex_key(line, "pc_lo", 0), hi = hex_key(line, "pc_hi", 0xFFFFFFFFu);
  const int changed = json_get_int(line, "changed_only", 0) != 0;
  DebugText t(16u << 20);
  if (!t.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
  // Read once so that the header and the decision to emit agree on the same count. Zero means
  // nothing has been logged, and the record is then not reported.
  const uint64_t total = g_dirty_ram_insn_log_seq;
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"pc_lo\":\"0x%08X\",\"pc_hi\":\"0x%08X\","
        "\"changed_only\":%d,\"entries\":[",
        id, static_cast<unsigned long long>(total), total ? 1 : 0, lo, hi, changed);
  const PsxInsnLogRecord& r = g_dirty_ram_insn_log;
  // There is one record, not a history, so entries holds zero or one row. changed_only looks at s0
  // alone: an instruction that altered only v0 is filtered out, while total in the header still
  // counts it.
  const bool emit = total && r.pc >= lo && r.pc < hi && (!changed || r.before_s0 != r.after_s0);
  if (emit) insn_row(t, r, true);
  debug_text_send_emitted(t, emit ? 1 : 0);
}

void flow_row(DebugText& t, const PsxFlowLogRecord& r) {
  t.add("{\"seq\":%llu,\"pc\":\"0x%08X\",\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
        "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
        static_cast<unsigned long long>(r.seq), r.pc, r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.frame);
}

// Both branches write the same fields; sp_last only moves sp from before t0 to after t2. The live
// log passes false and the file dump passes true. A new field has to be added to both format
// strings and both argument lists.
void block_row(DebugText& t, const PsxBlockLogRecord& r, bool sp_last) {
  if (sp_last)
    t.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
          "\"a3\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"sp\":\"0x%08X\",\"frame\":%u}",
          static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.t0, r.t1, r.t2, r.sp,
          r.frame);
  else
    t.add("{\"seq\":%llu,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\","
          "\"a3\":\"0x%08X\",\"sp\":\"0x%08X\",\"t0\":\"0x%08X\",\"t1\":\"0x%08X\",\"t2\":\"0x%08X\",\"frame\":%u}",
          static_cast<unsigned long long>(r.seq), r.target, r.ra, r.a0, r.a1, r.a2, r.a3, r.sp, r.t0, r.t1, r.t2,
          r.frame);
}

// Shared body of the flow and block log commands. The caller passes the count and the target of
// its single record by value for the header and the filter, and row appends the record itself,
// called at most once and only when the filter passes.
template <typename Row>
void target_log(int id, const char* line, size_t capacity, uint64_t total, uint32_t target, Row row) {
  const uint32_t lo = hex_key(line, "target_lo", 0), hi = hex_key(line, "target_hi", 0xFFFFFFFFu);
  DebugText t(capacity);
  if (!t.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%d,\"target_lo\":\"0x%08X\",\"target_hi\":\"0x%08X\","
        "\"entries\":[",
        id, static_cast<unsigned long long>(total), total ? 1 : 0, lo, hi);
  // Half open like the pc filter: with target_lo=0x80010000 and target_hi=0x80010010, a target of
  // 0x8001000C is shown and 0x80010010 is not. The default upper bound leaves out only 0xFFFFFFFF.
  const bool emit = total && target >= lo && target < hi;
  if (emit) row(t);
  debug_text_send_emitted(t, emit ? 1 : 0);
}

void handle_dirty_flow_log(int id, const char* line) {
  target_log(id, line, 2u << 20, g_dirty_ram_flow_log_seq, g_dirty_ram_flow_log.target,
             [](DebugText& t) { flow_row(t, g_dirty_ram_flow_log); });
}

void handle_dirty_block_log(int id, const char* line) {
  target_log(id, line, 4u << 20, g_dirty_ram_block_log_seq, g_dirty_ram_block_log.target,
             [](DebugText& t) { block_row(t, g_dirty_ram_block_log, false); });
}

// Carried through the void pointer of the file-writing callback: insn goes in to choose the log,
// entries comes back for the reply.
struct DumpFile {
  bool insn;
  int entries;
};

int write_log_file(FILE* f, void* context) {
  DumpFile* d = static_cast<DumpFile*>(context);
  const uint64_t total = d->insn ? g_dirty_ram_insn_log_seq : g_dirty_ram_block_log_seq;
  // The row stays empty when nothing was logged, so the file then holds an empty JSON array, "[]",
  // instead of no content.
  DebugText row(4096);
  if (total) {
    if (d->insn) insn_row(row, g_dirty_ram_insn_log, false);
    else block_row(row, g_dirty_ram_block_log, true);
  }
  d->entries = total ? 1 : 0;
  // fprintf returns a negative number on failure, which becomes 0 here; a successful write returns
  // 1.
  return std::fprintf(f, "[%s]\n", row.c_str()) > 0 ? 1 : 0;
}

void dump_log_file(int id, const char* line, bool insn) {
  char path[512];
  // The default name goes in first because the result of json_get_str is not checked: it stands
  // when that call leaves the buffer alone. The path check below therefore covers the default and
  // client names alike.
  std::snprintf(path, sizeof path, "%s", insn ? "dirty_insn_log.json" : "dirty_block_log.json");
  json_get_str(line, "path", path, sizeof path);
  // Client-named files stay inside the dumps folder.
  if (!plat_path_stays_below(path)) return debug_reply_error(id, "path must stay inside the dumps folder");
  // Lives on this stack frame and is passed by address, so the callback has to finish before
  // plat_file_write_below returns; entries is read only after that call succeeds.
  DumpFile d{insn, 0};
  if (!plat_file_write_below(debug_dumps_folder(), path, write_log_file, &d))
    return debug_reply_error(id, "open failed");
  char shown[600];
  // The name comes from the client and may hold quotes or backslashes, which would break the JSON
  // reply if copied in raw.
  json_escape_string(shown, sizeof shown, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s/%s\",\"entries\":%d}", id, debug_dumps_folder(), shown,
                        d.entries);
}

void handle_dirty_insn_dump_file(int id, const char* line) { dump_log_file(id, line, true); }
void handle_dirty_block_dump_file(int id, const char* line) { dump_log_file(id, line, false); }

// ---- Interpreter counters and the bitmaps ----

void handle_dirty_ram_unsupported(int id, const char*) {
  // The reason pointer may be null, so an empty string replaces it before escaping.
  char reason[256];
  json_escape_string(reason, sizeof reason, g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "");
  // The interpreter keeps no record of the block an abort happened in.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"aborts\":%llu,\"midblock\":%llu,\"entry\":\"0x%08X\",\"entry_ra\":\"0x%08X\","
      "\"entry_sp\":\"0x%08X\",\"entry_insns\":%u,\"last_pc\":\"0x%08X\",\"last_insn\":\"0x%08X\",\"reason\":\"%s\"}",
      id, static_cast<unsigned long long>(g_dirty_ram_aborts),
      static_cast<unsigned long long>(g_dirty_ram_unsupported_midblock), 0u, 0u, 0u, 0u,
      g_dirty_ram_last_unsupported_pc, g_dirty_ram_last_unsupported_insn, reason);
}

void handle_dirty_ram_stats(int id, const char* line) {
  // Both bounds lose their segment bits, as the table's pc does below, so 0x80010000 and
  // 0x00010000 select the same rows. The default upper bound becomes 0x1FFFFFFF, exclusive. An
  // upper bound of 0x80000000 masks to 0 and matches nothing.
  const uint32_t lo = hex_key(line, "lo", 0) & 0x1FFFFFFFu;
  const uint32_t hi = hex_key(line, "hi", 0xFFFFFFFFu) & 0x1FFFFFFFu;
  // Negative values are clamped because skip is later cast to an unsigned 64-bit number, where -1
  // would skip every row.
  const int skip = std::max(json_get_int(line, "skip", 0), 0);
  DebugText t(64u << 10);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"blocks_run\":%llu,\"insns_run\":%llu,\"aborts\":%llu,\"guard_yields\":%llu,"
        "\"native_handoffs\":%llu,\"dirty_bitmap\":\"0x%08X\",\"per_pc\":[",
        id, static_cast<unsigned long long>(g_dirty_ram_blocks_run),
        static_cast<unsigned long long>(g_dirty_ram_insns_run), static_cast<unsigned long long>(g_dirty_ram_aborts),
        static_cast<unsigned long long>(g_dirty_ram_guard_yields),
        static_cast<unsigned long long>(g_dirty_ram_native_handoffs), dirty_ram_get_bitmap());
  uint64_t matching = 0, emitted = 0;
  for (uint32_t i = 0; i < PSX_DIRTY_PC_TABLE_ENTRIES; ++i) {
    const PsxDirtyPcEntry& e = g_dirty_ram_pc_table[i];
    // Slots with no pc or no dispatches are passed over and do not count as matching.
    if (!e.entry_pc || !e.dispatches) continue;
    const uint32_t m = e.entry_pc & 0x1FFFFFFFu;
    if (m < lo || m >= hi) continue;
    // The post-increment counts every match, including skipped ones. With skip=2 the comparisons
    // see 0, 1 and 2, so the third match is the first one written.
    if (matching++ < static_cast<uint64_t>(skip)) continue;
    char row[256];
    // The row is built on the side so its length is known before it is committed. Even with
    // 20-digit counters it needs about 173 characters, so it is not cut and n is the true length.
    const int n = std::snprintf(row, sizeof row,
                                "%s{\"pc\":\"0x%08X\",\"hits\":%llu,\"insns\":%llu,\"entries\":%llu,"
                                "\"occ_crc\":\"0x%08X\",\"occ_ok\":%u,\"ext_ra\":\"0x%08X\"}",
                                emitted ? "," : "", e.entry_pc, static_cast<unsigned long long>(e.dispatches),
                                static_cast<unsigned long long>(e.insns), static_cast<unsigned long long>(e.entries),
                                e.resident_crc, e.resident_crc_valid, e.last_entry_ra);
    // Keeps 2049 of the buffer's 65536 bytes for the totals and bitmaps that follow. Going on with
    // the loop instead of leaving it keeps per_pc_matching a full count: 100 matching, 10 skipped
    // and 60 emitted tells the client that 30 did not fit.
    if (t.size() + static_cast<size_t>(n) > 63487) continue;
    t.append(row, static_cast<size_t>(n));
    ++emitted;
  }
  t.add("],\"per_pc_matching\":%llu,\"per_pc_skipped\":%llu,\"per_pc_emitted\":%llu,\"dirty_bitmap_words\":[",
        static_cast<unsigned long long>(matching),
        static_cast<unsigned long long>(std::min<uint64_t>(static_cast<uint64_t>(skip), matching)),
        static_cast<unsigned long long>(emitted));
  // One word count serves all three bitmaps below, so their arrays line up index for index unless
  // space runs out.
  const uint32_t words = dirty_ram_get_bitmap_word_count();
  // A word takes at most 13 characters with its comma, so stopping past 65407 leaves room to
  // finish the JSON. The later loops use the same limit, since below 0xFFC0 - 64 means at most
  // 65407. A full buffer shortens the array without breaking the reply.
  for (uint32_t i = 0; i < words && t.size() <= 65471 - 64; ++i)
    t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_get_bitmap_word(i));
  uint64_t mismatches = 0;
  // Zeroed first, so the last-mismatch fields read as zero if the call does not fill them in.
  PsxTextMismatchRecord rec{};
  dirty_ram_text_exact_mismatch_stats(&mismatches, &rec);
  t.add("],\"text_native_blocked\":%llu,\"text_diverged_pages\":%u,\"text_exact_mismatches\":%llu,"
        "\"text_exact_last_range\":\"0x%08X\",\"text_exact_last_len\":%u,\"text_exact_last_mismatch\":\"0x%08X\","
        "\"text_exact_last_live\":%u,\"text_exact_last_ref\":%u,\"text_modified_bitmap_words\":[",
        static_cast<unsigned long long>(dirty_ram_text_native_blocked()), dirty_ram_text_diverged_pages(),
        static_cast<unsigned long long>(mismatches), rec.range_start, rec.range_length, rec.mismatch_address,
        rec.live_byte, rec.reference_byte);
  for (uint32_t i = 0; i < words && t.size() < 0xFFC0 - 64; ++i)
    t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_text_modified_bitmap_word(i));
  t.add("],\"text_diverged_bitmap_words\":[");
  for (uint32_t i = 0; i < words && t.size() < 0xFFC0 - 64; ++i)
    t.add("%s\"0x%08X\"", i ? "," : "", dirty_ram_text_diverged_bitmap_word(i));
  t.close("]}");
  t.send();
}

// ---- Kernel, overrides, the static-call cache, direct memory ----

void handle_kernel_bless(int id, const char*) {
  // The counters have no names, only positions: the order filled in by psx_kernel_bless_stats must
  // match the keys in the format below, from entries at 0 to patch_skips at 7.
  uint64_t s[8] = {};
  psx_kernel_bless_stats(s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"entries\":%llu,\"clean\":%llu,\"mismatch\":%llu,\"native_hits\":%llu,\"verifies\":%llu,"
      "\"invalidations\":%llu,\"patch_ranges\":%llu,\"patch_skips\":%llu}",
      id, static_cast<unsigned long long>(s[0]), static_cast<unsigned long long>(s[1]),
      static_cast<unsigned long long>(s[2]), static_cast<unsigned long long>(s[3]),
      static_cast<unsigned long long>(s[4]), static_cast<unsigned long long>(s[5]),
      static_cast<unsigned long long>(s[6]), static_cast<unsigned long long>(s[7]));
}

void handle_func_override(int id, const char*) {
  const int count = func_override_count();
  DebugText t(16u << 10);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"overrides\":[", id, count);
  int written = 0;
  // The list stops growing near the end of the 16384-byte buffer, while count in the header
  // remains the full number, so a client can tell that rows were left out.
  for (int i = 0; i < count && t.size() <= 16127; ++i) {
    char name[64] = "", shown[400];
    uint32_t addr = 0;
    uint64_t calls = 0, misses = 0;
    int guarded = 0, credit = 0;
    // An index that cannot be read is skipped, which is why the comma depends on written and not
    // on i: if entry 0 fails, entry 1 becomes the first row and must have no comma before it.
    if (!func_override_get_ex(i, name, sizeof name, &addr, &calls, &misses, &guarded, &credit)) continue;
    json_escape_string(shown, sizeof shown, name);
    char credit_text[24];
    // A negative credit is sent as the string "self", with the quotes inside the text, and other
    // values as bare numbers, so clients must accept both JSON types for this key.
    if (credit < 0) std::snprintf(credit_text, sizeof credit_text, "\"self\"");
    else std::snprintf(credit_text, sizeof credit_text, "%d", credit);
    t.add("%s{\"id\":\"%s\",\"addr\":\"0x%08X\",\"calls\":%llu,\"guard_misses\":%llu,\"guarded\":%d,\"credit\":%s}",
          written ? "," : "", shown, addr, static_cast<unsigned long long>(calls),
          static_cast<unsigned long long>(misses), guarded, credit_text);
    ++written;
  }
  t.close("]}");
  t.send();
}

void handle_static_call_stats(int id, const char*) {
  // The reply's keys differ from the field names: checks is sent as validity_queries, full_checks
  // as validity_verifies, and the nonzero and zero kinds as fast_entries and fast_misses. The last
  // two values come from outside this structure, from the text comparison counter and
  // g_disp_tail_seq.
  PsxStaticCallStats s{};
  psx_static_call_get_stats(&s);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"validity_queries\":%llu,\"validity_hits\":%llu,\"validity_verifies\":%llu,"
      "\"fast_entries\":%llu,\"fast_misses\":%llu,\"text_memcmp_calls\":%llu,\"dispatch_iterations\":%llu}",
      id, static_cast<unsigned long long>(s.checks), static_cast<unsigned long long>(s.cache_hits),
      static_cast<unsigned long long>(s.full_checks), static_cast<unsigned long long>(s.entries_kind_nonzero),
      static_cast<unsigned long long>(s.entries_kind_zero),
      static_cast<unsigned long long>(dirty_ram_text_compare_calls()),
      static_cast<unsigned long long>(g_disp_tail_seq));
}

void handle_direct_memory_stats(int id, const char*) {
  // Each name labels the counter at the same index in s, so this order must follow the one
  // psx_direct_memory_get_stats fills in: loads first, then stores, with the inline paths before
  // the helper ones.
  static const char* const kNames[12] = {"load_inline_ram",     "load_inline_scratch", "load_helper_ram",
                                         "load_helper_scratch", "load_helper_mmio",    "load_helper_other",
                                         "store_inline_ram",    "store_inline_scratch", "store_helper_ram",
                                         "store_helper_scratch", "store_helper_mmio",  "store_helper_other"};
  uint64_t s[12] = {};
  psx_direct_memory_get_stats(s);
  // The longest entry is 44 characters, a 20-letter name plus a 20-digit count and punctuation, so
  // twelve of them and the header stay under 1024.
  DebugText t(1024);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"scope\":\"generated-native-span-accesses\",\"widths\":\"byte-half-word\"", id);
  for (int i = 0; i < 12; ++i) t.add(",\"%s\":%llu", kNames[i], static_cast<unsigned long long>(s[i]));
  t.close("}");
  t.send();
}

void handle_data_shards(int id, const char* line) {
  // -1 stands for no change, so a request without the key only reads the statistics.
  const int enable = json_get_int(line, "enable", -1);
  const DebugHostHooks* h = debug_host();
  // Starts empty so that a hook which writes nothing still gives valid JSON: the reply then ends
  // after "ok":true.
  char stats[1024] = "";
  if (h && h->data_shards) {
    // Only 0 and 1 reach the hook as a switch; a value such as 5 is turned into -1 and treated as
    // a query.
    h->data_shards(enable == 0 || enable == 1 ? enable : -1, stats, sizeof stats);
  } else {
    // No data shards in this build: never enabled, nothing recorded.
    std::snprintf(stats, sizeof stats,
                  "\"enabled\":0,\"enters\":0,\"replays\":0,\"captures_armed\":0,\"captures_ok\":0,"
                  "\"captures_poisoned\":0,\"verify_fail\":0,\"shards\":0,\"bytes_replayed\":0,\"cyc_credited\":0,"
                  "\"recording\":0,\"last_key\":\"0x00000000\",\"last_poison_key\":\"0x00000000\",\"poison_mmio\":0,"
                  "\"poison_dma\":0,\"poison_thread\":0,\"poison_budget\":0,\"poison_stale\":0");
  }
  // stats is a bare run of key and value pairs with no braces and no leading comma. The comma is
  // added here only when there is text, so the hook must keep to that form.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

}  // namespace

// A const array at namespace scope is private to its source file by default in C++, so extern is
// what lets other code link to it. The pair of null pointers marks the end, and new commands
// belong above it.
extern const DebugCommand kDirtyCommands[] = {
    {"data_shards", handle_data_shards},
    {"static_call_stats", handle_static_call_stats},
    {"direct_memory_stats", handle_direct_memory_stats},
    {"kernel_bless", handle_kernel_bless},
    {"func_override", handle_func_override},
    {"dirty_ram_stats", handle_dirty_ram_stats},
    {"dirty_ram_unsupported", handle_dirty_ram_unsupported},
    {"dirty_block_log", handle_dirty_block_log},
    {"dirty_flow_log", handle_dirty_flow_log},
    {"dirty_insn_log", handle_dirty_insn_log},
    {"dirty_insn_dump_file", handle_dirty_insn_dump_file},
    {"dirty_block_dump_file", handle_dirty_block_dump_file},
    {"dirty_insn_gate", handle_dirty_insn_gate},
    {"insn_freeze", handle_insn_freeze},
    {"insn_freeze_status", handle_insn_freeze_status},
    {"insn_freeze_target", handle_insn_freeze_target},
    {"insn_freeze_snapshot", handle_insn_freeze_snapshot},
    {nullptr, nullptr},
};
