// Overlay loader, autocompile and menu-overlay commands. The switches write
// the loader's settings and take effect at the next dispatch; the reporters
// read the loader, capture and the background compiler through the overlay
// table start-up installs, and the menu panels through the host table.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "base/crc32.h"
#include "core/memory.h"
#include "debug/debug_overlay.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "platform/file.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_irq.h"

namespace {

// Only the pointer is kept, so the installed table must stay alive as long as commands can run.
const DebugOverlayHooks* s_overlay = nullptr;

// With nothing installed this returns a table of null hooks, so callers need to test only the hook
// they want and never the table itself.
const DebugOverlayHooks& ov() {
  static const DebugOverlayHooks kNone{};
  return s_overlay ? *s_overlay : kNone;
}

// ---- Switches ----

void native_exec(int id, int on) {
  if (ov().set_native_exec) ov().set_native_exec(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"native_exec\":%d}", id, on);
}
void handle_overlay_native_on(int id, const char*) { native_exec(id, 1); }
void handle_overlay_native_off(int id, const char*) { native_exec(id, 0); }

// Clear runs before add and the list is read last, so one request with both clear and addr
// replaces the whole list, and the reply shows the result.
void handle_overlay_native_block(int id, const char* line) {
  const DebugOverlayHooks& o = ov();
  if (json_get_int(line, "clear", 0) != 0 && o.native_block_clear) o.native_block_clear();
  uint32_t addr = 0;
  // The mask drops the top three address bits, so the mirrors of one location compare equal:
  // 0x80098000 and 0xA0098000 both become 0x00098000.
  if (debug_get_hex(line, "addr", &addr) && o.native_block_add) o.native_block_add(addr & 0x1FFFFFFFu);
  uint32_t list[64];
  // The clamp keeps the loop inside list and treats a negative result as empty. Sixty-four entries
  // of at most 13 characters are 832 bytes, which leaves room for the header in 1200.
  const int n = o.native_block_list ? std::clamp(o.native_block_list(list, 64), 0, 64) : 0;
  DebugText t(1200);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"count\":%d,\"hits\":%llu,\"blocked\":[", id, n,
        static_cast<unsigned long long>(o.native_block_hits ? o.native_block_hits() : 0));
  for (int i = 0; i < n; ++i) t.add("%s\"0x%08X\"", i ? "," : "", list[i]);
  t.close("]}");
  t.send();
}

void diff_mode(int id, int on) {
  if (ov().set_diff_mode) ov().set_diff_mode(on);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"diff_mode\":%d}", id, on);
}
void handle_overlay_diff_on(int id, const char*) { diff_mode(id, 1); }
void handle_overlay_diff_off(int id, const char*) { diff_mode(id, 0); }

// Passes a rate of 0, which sets plain suppression apart from the rate-limited form below.
void handle_overlay_irq_suppress_on(int id, const char*) {
  if (ov().set_irq_suppress) ov().set_irq_suppress(1, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1}", id);
}

void handle_overlay_irq_ratelimit(int id, const char* line) {
  int n = json_get_int(line, "n", 1);
  // Zero is what the plain switch passes as its rate, so a zero or negative n is raised to 1 to
  // remain a rate limit.
  if (n <= 0) n = 1;
  if (ov().set_irq_suppress) ov().set_irq_suppress(1, static_cast<uint32_t>(n));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":1,\"ratelimit\":%d}", id, n);
}

void handle_overlay_irq_suppress_off(int id, const char*) {
  int flag = 0;
  uint32_t rate = 0;
  uint64_t suppressed = 0;
  // Read before the switch goes off, so the reply carries the count as it stood while suppression
  // was still in force.
  if (ov().get_irq_suppress) ov().get_irq_suppress(&flag, &rate, &suppressed);
  if (ov().set_irq_suppress) ov().set_irq_suppress(0, 0);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"irq_suppress\":0,\"was_suppressed\":%llu}", id,
                        static_cast<unsigned long long>(suppressed));
}

void handle_overlay_native_event_granularity(int id, const char* line) {
  char mode[32];
  if (!json_get_str(line, "mode", mode, sizeof mode)) return debug_reply_error(id, "missing mode (conservative|normal)");
  // Any text other than "conservative" selects normal. The reply names the mode that resulted, so
  // a request for "fast" is answered with "normal".
  g_event_step_conservative = std::strcmp(mode, "conservative") == 0 ? 1 : 0;
  // Called after the flag is written, so whatever reacts to the change finds the new value.
  psx_native_gates_changed();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"event_granularity\":\"%s\"}", id,
                        g_event_step_conservative ? "conservative" : "normal");
}

// With addr the probe is moved first and then read; without it the command only reads, so a client
// can arm once and poll. Lacking a hook, the zeroed struct is reported.
void handle_overlay_cps_probe(int id, const char* line) {
  uint32_t addr = 0;
  if (debug_get_hex(line, "addr", &addr) && ov().cps_probe_set) ov().cps_probe_set(addr & 0x1FFFFFFFu);
  DebugCpsProbe p{};
  if (ov().cps_probe_get) ov().cps_probe_get(&p);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"probe_pc\":\"0x%08X\",\"count\":%llu,\"chosen_addr\":\"0x%08X\",\"ci\":%d,"
      "\"chosen_nranges\":%d,\"cands_in_range\":%d,\"crc_matched\":%d,\"outcome\":%d}",
      id, p.probe_pc, static_cast<unsigned long long>(p.count), p.chosen_addr, p.ci, p.chosen_nranges, p.cands_in_range,
      p.crc_matched, p.outcome);
}

void handle_overlay_rescan(int id, const char*) {
  if (ov().rescan) ov().rescan();
  debug_reply_ok(id);
}

void handle_autocompile_run(int id, const char*) {
  const char* backend = nullptr;
  const int started = ov().autocompile_run ? ov().autocompile_run(&backend) : 0;
  char shown[128];
  // The backend name may stay null when nothing supplies one; it is then shown as an empty string.
  json_escape_string(shown, sizeof shown, backend ? backend : "");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"started\":%d,\"backend\":\"%s\"}", id, started, shown);
}

// ---- Reporters ----

// text with every backslash and quote behind a backslash, cut to size.
void escape_slashes(char* out, size_t size, const char* text) {
  size_t n = 0;
  // One pass can write two characters, and the limit leaves room for both and the terminator, so a
  // cut never separates a backslash from the character it escapes.
  for (const char* p = text ? text : ""; *p && n + 3 < size; ++p) {
    // Where plain char is signed, bytes from 0x80 up would be negative and fall to the test below;
    // as unsigned they pass, so UTF-8 paths survive.
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20) continue;
    if (c == '\\' || c == '"') out[n++] = '\\';
    out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
}

// The reply is built up group by group, each from its own hook. A missing hook leaves the zeros
// its variables start with, so the keys of that group are still sent; only the "checked" list is
// left out when empty.
void handle_overlay_loader_status(int id, const char*) {
  const DebugOverlayHooks& o = ov();
  int active = 0, valid = 0, checked = 0, copied = 0, found = 0;
  char root[512] = "", game[64] = "";
  uint32_t regions[8] = {}, last_crc = 0;
  if (o.get_status)
    o.get_status(&active, &valid, &checked, root, sizeof root, game, sizeof game, regions, 8, &copied, &last_crc,
                 &found);
  DebugText t(4096);
  if (!t.ok()) return debug_reply_error(id, "oom");
  char root_text[768], game_text[64], msg[512];
  escape_slashes(root_text, sizeof root_text, root);
  escape_slashes(game_text, sizeof game_text, game);
  escape_slashes(msg, sizeof msg, o.last_msg ? o.last_msg() : "");
  t.add("{\"id\":%d,\"ok\":true,\"active\":%d,\"registered\":%d,\"regions_checked\":%d,\"last_crc\":\"0x%08X\","
        "\"file_found\":%d,\"cache_dir\":\"%s\",\"game_id\":\"%s\",\"last_msg\":\"%s\"",
        id, active, o.registered_count ? o.registered_count() : 0, checked, last_crc, found, root_text, game_text, msg);
  if (copied > 0) {
    t.add(",\"checked\":[");
    // The regions array holds eight entries, so the loop stops there even if the hook reports
    // more.
    for (int i = 0; i < copied && i < 8; ++i) t.add("%s\"0x%08X\"", i ? "," : "", regions[i]);
    t.add("]");
  }
  uint32_t loaded = 0, inval = 0, no_manifest = 0, wpc = 0, waddr = 0, wsize = 0, reval = 0;
  uint64_t native = 0, interp = 0, stale = 0;
  if (o.get_counters) o.get_counters(&loaded, &inval, &no_manifest, &native, &interp, &stale, &wpc, &waddr, &wsize, &reval);
  t.add(",\"regions\":%d,\"loads\":%u,\"invalidations\":%u,\"revalidations\":%u,\"unregistered_funcs\":%u,"
        "\"dispatch_native\":%llu,\"dispatch_interp_fallback\":%llu,\"stale_blocked\":%llu,"
        "\"last_write_pc\":\"0x%08X\",\"last_write_addr\":\"0x%08X\",\"last_write_size\":%u",
        valid, loaded, inval, reval, no_manifest, static_cast<unsigned long long>(native),
        static_cast<unsigned long long>(interp), static_cast<unsigned long long>(stale), wpc, waddr, wsize);
  // Several keys in this group are printed from literal zeros and measure nothing: range_links,
  // range_index_overflow, lazy_manifest_overflow, segment_alias_interp and segment_native. r_crc
  // fills both r0_crc_live and last_reval_crc.
  int r_valid = 0, cands = 0;
  uint32_t selfmod = 0, r_loaded = 0, r_crc = 0, rehashes = 0, rehash_miss = 0;
  if (o.get_reload_debug) o.get_reload_debug(&r_valid, &selfmod, &cands, &r_loaded, &r_crc, &rehashes, &rehash_miss);
  // The loader keeps no function bounds of its first region.
  t.add(",\"r0_valid\":%d,\"r0_writes_since_invalid\":%u,\"r0_fn_lo\":\"0x%08X\",\"r0_fn_hi\":\"0x%08X\","
        "\"r0_crc_live\":\"0x%08X\",\"reval_attempts\":%u,\"reval_crc_miss\":%u,\"last_reval_crc\":\"0x%08X\","
        "\"gen_fastpath\":%llu,\"range_links\":%d,\"range_index_overflow\":%d,\"lazy_manifests\":%d,"
        "\"lazy_manifest_overflow\":%d,\"candidate_overflow\":%llu,\"pair_aliases\":%llu,\"segment_alias_interp\":%llu,"
        "\"segment_native\":%llu",
        r_valid, selfmod, 0u, 0u, r_crc, rehashes, rehash_miss, r_crc,
        static_cast<unsigned long long>(o.gen_fastpath ? o.gen_fastpath() : 0), 0, 0,
        o.lazy_manifest_count ? o.lazy_manifest_count() : 0, 0,
        static_cast<unsigned long long>(o.candidate_overflow ? o.candidate_overflow() : 0),
        static_cast<unsigned long long>(o.pair_aliases ? o.pair_aliases() : 0), 0ull, 0ull);
  uint64_t d[6] = {};
  // Comes straight from the core and not through the overlay table, so these six counters are real
  // even when no loader is installed.
  psx_interrupt_delivery_diag(&d[0], &d[1], &d[2], &d[3], &d[4], &d[5]);
  t.add(",\"irq_need_defer\":%llu,\"irq_need_delivery\":%llu,\"irq_skip_none\":%llu,\"irq_skip_sr\":%llu,"
        "\"irq_skip_cooldown\":%llu,\"irq_skip_nested\":%llu",
        static_cast<unsigned long long>(d[0]), static_cast<unsigned long long>(d[1]),
        static_cast<unsigned long long>(d[2]), static_cast<unsigned long long>(d[3]),
        static_cast<unsigned long long>(d[4]), static_cast<unsigned long long>(d[5]));
  uint64_t ci[6] = {};
  if (o.get_ci_skip_diag) o.get_ci_skip_diag(&ci[0], &ci[1], &ci[2], &ci[3], &ci[4], &ci[5]);
  t.add(",\"ci_skip_unit\":%llu,\"ci_skip_supp\":%llu,\"ci_skip_none\":%llu,\"ci_skip_sr\":%llu,"
        "\"ci_skip_deliv\":%llu,\"ci_enter\":%llu,\"call_unit_depth\":%d",
        static_cast<unsigned long long>(ci[0]), static_cast<unsigned long long>(ci[1]),
        static_cast<unsigned long long>(ci[2]), static_cast<unsigned long long>(ci[3]),
        static_cast<unsigned long long>(ci[4]), static_cast<unsigned long long>(ci[5]),
        o.call_unit_depth ? o.call_unit_depth() : 0);
  // No overlay image warm-up runs in this build.
  t.add(",\"image_warm_loaded\":0,\"image_warm_pending\":0");
  t.close("}");
  t.send();
}

// A loader dump spliced into the reply under key.
void dump_reply(int id, const char* key, size_t size, size_t (*dump)(char*, size_t), const char* empty) {
  // One buffer serves all the dump commands. It grows to the largest size asked for and is kept,
  // so after a native ring dump it stays at 2 MiB. Calls must not overlap, since each overwrites
  // the text of the last.
  static char* s_buf = nullptr;
  static size_t s_size = 0;
  if (s_size < size) {
    // The old text is not needed, so it is freed before the larger block is requested. If that
    // fails the size is set to 0, and the next call tries again.
    std::free(s_buf);
    s_buf = static_cast<char*>(std::malloc(size));
    s_size = s_buf ? size : 0;
  }
  if (!s_buf) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
  size_t n = dump ? dump(s_buf, size) : 0;
  // A dump that fills the whole buffer leaves no room for the terminator written next, so n equal
  // to size is replaced by the empty text just like n of 0. The empty text must itself be valid
  // JSON, as it is spliced in unquoted.
  if (n == 0 || n >= size) n = static_cast<size_t>(std::snprintf(s_buf, size, "%s", empty));
  s_buf[n] = '\0';
  DebugText t(n + 128);
  if (!t.ok()) return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"oom\"}\n", id);
  t.add("{\"id\":%d,\"ok\":true,\"%s\":", id, key);
  // Appended by length rather than through a format, so percent signs in the dump are plain text.
  t.append(s_buf, n);
  t.close("}");
  t.send();
}

// The dump callback takes only a buffer and a size, so the address travels to dump_at and
// dump_lazy through this variable. It must be set before dump_reply is called.
uint32_t s_candidates_pc = 0;
size_t dump_at(char* buf, size_t size) {
  return ov().dump_candidates_at ? ov().dump_candidates_at(s_candidates_pc, buf, size) : 0;
}
size_t dump_lazy(char* buf, size_t size) { return ov().dump_lazy_at ? ov().dump_lazy_at(s_candidates_pc, buf, size) : 0; }

// Without pc the full candidate list is dumped and lazy is ignored. With pc, a nonzero lazy picks
// the lazy dump for that address and otherwise the normal one is used.
void handle_overlay_candidates(int id, const char* line) {
  uint32_t pc = 0;
  const bool at = debug_get_hex(line, "pc", &pc) != 0;
  s_candidates_pc = pc;
  if (!at) return dump_reply(id, "candidates", 64u << 10, ov().dump_candidates, "[]");
  return dump_reply(id, "candidates", 64u << 10, json_get_int(line, "lazy", 0) ? dump_lazy : dump_at, "[]");
}

void handle_overlay_native_ring(int id, const char*) {
  dump_reply(id, "ring", 2u << 20, ov().dump_native_ring, "{\"total\":0,\"entries\":[]}");
}
void handle_overlay_shadow_dump(int id, const char*) {
  dump_reply(id, "shadow", 256u << 10, ov().dump_shadow, "{\"calls\":0,\"divergences\":0,\"records\":[]}");
}
void handle_overlay_shadow_detail(int id, const char*) {
  dump_reply(id, "detail", 8u << 10, ov().dump_shadow_detail, "{}");
}

// File callback: the entry count goes back through the context pointer, and the return value says
// whether the write worked. A log with no entries still counts as success; a negative result is
// reported as failure with zero entries.
int write_fp_log(FILE* f, void* entries) {
  const int n = ov().write_fp_log(f);
  *static_cast<int*>(entries) = n < 0 ? 0 : n;
  return n >= 0 ? 1 : 0;
}

void handle_overlay_fp_dump(int id, const char* line) {
  // The initial value is the file name used when the request has no path.
  char path[512] = "overlay_fp.json";
  json_get_str(line, "path", path, sizeof path);
  // Client-named files stay inside the dumps folder.
  if (!plat_path_stays_below(path)) return debug_reply_error(id, "path must stay inside the dumps folder");
  // Without a fingerprint log nothing is written: zero entries.
  int entries = 0;
  // entries is set only inside the callback, so it stays 0 if the callback does not run.
  if (ov().write_fp_log) plat_file_write_below(debug_dumps_folder(), path, write_fp_log, &entries);
  char shown[600];
  json_escape_string(shown, sizeof shown, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s/%s\",\"entries\":%d}", id, debug_dumps_folder(), shown,
                        entries);
}

void handle_overlay_capture_dump(int id, const char*) {
  // Written before the count is taken, so the number in the reply is the one after the write.
  if (ov().capture_write_json) ov().capture_write_json();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"capture_entries\":%d}", id,
                        ov().capture_count ? ov().capture_count() : 0);
}

// Answers with the same error each time, so the command name is still known to clients.
void handle_overlay_static_entries(int id, const char*) {
  debug_reply_error(id, "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
}

// Context handed through the file writer to write_region. It borrows a stretch of guest RAM
// without copying it.
struct RegionFile {
  const uint8_t* data;
  uint32_t size;
};

int write_region(FILE* f, void* context) {
  const RegionFile* r = static_cast<const RegionFile*>(context);
  // A short write counts as failure.
  return std::fwrite(r->data, 1, r->size, f) == r->size ? 1 : 0;
}

void handle_overlay_dump(int id, const char* line) {
  char lo_text[32] = "";
  uint32_t lo = 0x98000;
  // Base 0 lets the prefix decide, so "0x98000" and "622592" give the same start address, while a
  // leading 0 alone means octal.
  if (json_get_str(line, "lo", lo_text, sizeof lo_text)) lo = static_cast<uint32_t>(std::strtoul(lo_text, nullptr, 0));
  char dir[512] = "overlays";
  json_get_str(line, "dir", dir, sizeof dir);
  // Client-named folders stay inside the dumps folder.
  if (!plat_path_stays_below(dir)) return debug_reply_error(id, "dir must stay inside the dumps folder");
  // The folder is made first; an existing one (or a failure) is not an
  // error, the files are then skipped.
  plat_make_dir_below(debug_dumps_folder(), dir);
  DebugText t(64u << 10);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"regions\":[", id);
  const uint8_t* ram = memory_get_ram_ptr();
  // Each bitmap word covers 32 pages of 4096 bytes. The smaller of the two limits keeps the scan
  // inside both the bitmap and RAM: 2 MiB of RAM is 512 pages, or 16 words.
  const uint32_t pages = std::min(dirty_ram_get_bitmap_word_count() * 32u, g_psx_ram_size >> 12);
  // Page 152, the default start 0x98000, is bit 24 of word 4.
  auto dirty = [](uint32_t page) { return (dirty_ram_get_bitmap_word(page / 32u) >> (page % 32u)) & 1u; };
  int rows = 0;
  // The start is rounded down to its page. Without RAM, or with lo past the end, the loop does not
  // run and the reply lists no regions.
  for (uint32_t page = lo >> 12; ram && page < pages;) {
    if (!dirty(page)) {
      ++page;
      continue;
    }
    // Neighbouring dirty pages are joined into one region: pages 152 to 154 give address 0x98000
    // and size 0x3000. The inner loop consumes at least one page, so the scan moves on each time.
    const uint32_t first = page;
    while (page < pages && dirty(page)) ++page;
    const uint32_t addr = first << 12, size = (page - first) << 12;
    const uint32_t crc = crc32_compute(ram + addr, size);
    char name[16], rel[560];
    // Named after its content, so dumping an unchanged region again reuses the same name and a
    // changed one gets a new file.
    std::snprintf(name, sizeof name, "%08X.bin", crc);
    std::snprintf(rel, sizeof rel, "%s/%s", dir, name);
    // A file that cannot be written is skipped; its region is still listed.
    RegionFile region{ram + addr, size};
    plat_file_write_below(debug_dumps_folder(), rel, write_region, &region);
    char row[160];
    const int n = std::snprintf(row, sizeof row, "%s{\"addr\":\"0x%08X\",\"size\":%u,\"crc32\":\"0x%08X\",\"file\":\"%s\"}",
                                rows ? "," : "", addr, size, crc, name);
    // The row is built apart and counted only if the reply took it, so the next row's comma
    // depends on what is really in the list.
    if (t.append(row, static_cast<size_t>(n))) ++rows;
  }
  t.close("]}");
  t.send();
  debug_server_send_line("");
}

// Every counter starts at zero and each group has its own hook, so the reply keeps its full set of
// keys even with no overlay table installed.
void handle_autocompile_status(int id, const char*) {
  const DebugOverlayHooks& o = ov();
  uint32_t enabled = 0, triggers = 0, backoff = 0, futile = 0, write_attempts = 0, provider_attempts = 0;
  uint64_t last_pressure = 0;
  int capture_active = 0, write_state = 0, write_pending = 0, provider_pending = 0;
  if (o.autocapture_status) o.autocapture_status(&enabled, &triggers, &last_pressure);
  if (o.autocapture_futility) o.autocapture_futility(&backoff, &futile);
  if (o.autocapture_gates)
    o.autocapture_gates(&capture_active, &write_state, &write_pending, &write_attempts, &provider_pending,
                        &provider_attempts);
  // Feeds the "wedged" flag below, which is 1 only when autocapture is enabled and more than
  // 30,000 ms have passed since the last sample; exactly 30,000 is not yet wedged. Without the
  // hook this is 0, so the flag stays 0.
  const uint64_t since = o.autocapture_ms_since_sample ? o.autocapture_ms_since_sample() : 0;
  char gate[128];
  json_escape_string(gate, sizeof gate, o.autocapture_gate_name ? o.autocapture_gate_name() : "");
  char compile[4096] = "";
  // The text is spliced in unquoted as the value of "compile", so a missing hook, a result of 0 or
  // less, or an empty text is replaced by {} to keep the reply valid JSON.
  if (!o.autocompile_status_json || o.autocompile_status_json(compile, sizeof compile) <= 0 || !compile[0])
    std::snprintf(compile, sizeof compile, "{}");
  DebugText t(8192);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"autocapture_enabled\":%u,\"triggers\":%u,\"futile_skips\":%u,\"backoff_mult\":%u,"
        "\"last_pressure\":%llu,\"last_insns_pressure\":%llu,\"autocapture\":{\"wedged\":%d,\"gate\":\"%s\","
        "\"ms_since_sample\":%llu,\"capture_active\":%d,\"write_state\":%d,\"write_job_pending\":%d,"
        "\"write_job_attempts\":%u,\"provider_pending\":%d,\"provider_attempts\":%u},\"compile\":",
        id, enabled, triggers, futile, backoff, static_cast<unsigned long long>(last_pressure),
        static_cast<unsigned long long>(o.autocapture_last_insns_delta ? o.autocapture_last_insns_delta() : 0),
        enabled && since > 30000 ? 1 : 0, gate, static_cast<unsigned long long>(since), capture_active, write_state,
        write_pending, write_attempts, provider_pending, provider_attempts);
  t.append(compile, std::strlen(compile));
  t.close("}");
  t.send();
}

// Reports the save-state and rewind panels from the host table, not the code overlay loader.
// Without the host hooks the panels show as closed.
void handle_overlay_status(int id, const char*) {
  const DebugHostHooks* h = debug_host();
  int open = 0, slot = 0, unavailable = 0;
  if (h && h->savestate_menu_state) h->savestate_menu_state(&open, &slot, &unavailable);
  int enabled = 0, rewind_open = 0, blocked = 0, snaps = 0;
  uint64_t bytes = 0;
  if (h && h->rewind_status) h->rewind_status(&enabled, &rewind_open, &blocked, &snaps, &bytes);
  // The hooks report plain ints, while the reply needs the JSON words true and false.
  auto b = [](int v) { return v ? "true" : "false"; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"save_menu_open\":%s,\"save_slot\":%d,\"save_unavailable\":%s,\"rewind_open\":%s,"
      "\"rewind_blocked\":%s}",
      id, b(open), slot, b(unavailable), b(rewind_open), b(blocked));
}

// Carries the pixels and the host's encoder through the single context pointer of the file writer.
// It owns nothing; rgb must outlive the write.
struct PngJob {
  const uint8_t* rgb;
  int w, h;
  int (*png)(FILE*, const uint8_t*, int, int);
};

int write_png(FILE* f, void* context) {
  const PngJob* j = static_cast<const PngJob*>(context);
  return j->png(f, j->rgb, j->w, j->h);
}

// Every check of the request comes before the panel is fetched, and the file is opened only after
// the pixels are converted, so a refused request writes nothing.
void handle_overlay_image(int id, const char* line) {
  char panel[32], path[1024];
  if (!json_get_str(line, "panel", panel, sizeof panel) || !json_get_str(line, "path", path, sizeof path))
    return debug_reply_error(id, "panel and path required");
  const bool saves = std::strcmp(panel, "save_states") == 0;
  if (!saves && std::strcmp(panel, "rewind") != 0) return debug_reply_error(id, "panel must be save_states or rewind");
  // Client-named files stay inside the dumps folder.
  if (!plat_path_stays_below(path)) return debug_reply_error(id, "path must stay inside the dumps folder");
  const DebugHostHooks* h = debug_host();
  const uint32_t* pixels = nullptr;
  int w = 0, ht = 0;
  // The host numbers the panels 0 for save_states and 1 for rewind. A size outside 1 to 2048 is
  // answered like a closed panel; the limit also bounds the copy below to 2048 * 2048 * 3 =
  // 12,582,912 bytes.
  if (!h || !h->panel_image || !h->panel_image(saves ? 0 : 1, &pixels, &w, &ht) || !pixels || w < 1 || ht < 1 ||
      w > 2048 || ht > 2048)
    return debug_reply_error(id, "overlay is not open");
  std::unique_ptr<uint8_t[]> rgb(new (std::nothrow) uint8_t[static_cast<size_t>(w) * static_cast<size_t>(ht) * 3]);
  if (!rgb) return debug_reply_error(id, "overlay allocation failed");
  for (size_t i = 0; i < static_cast<size_t>(w) * static_cast<size_t>(ht); ++i) {
    // Pixels hold red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; the top byte is
    // dropped. 0xFF102030 becomes the bytes 10 20 30 in hex.
    rgb[3 * i] = static_cast<uint8_t>(pixels[i] >> 16);
    rgb[3 * i + 1] = static_cast<uint8_t>(pixels[i] >> 8);
    rgb[3 * i + 2] = static_cast<uint8_t>(pixels[i]);
  }
  PngJob job{rgb.get(), w, ht, h->png_write};
  // The encoder is tested first, so write_png is never reached with a null function.
  if (!h->png_write || !plat_file_write_below(debug_dumps_folder(), path, write_png, &job))
    return debug_reply_error(id, "overlay PNG write failed");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, ht);
}

}  // namespace

extern "C" void debug_server_set_overlay_hooks(const DebugOverlayHooks* hooks) { s_overlay = hooks; }
// Unlike ov(), this returns null when nothing is installed, so its callers must test the table
// before using a hook.
extern "C" const DebugOverlayHooks* debug_overlay(void) { return s_overlay; }

// Names are matched to handlers here, and the null pair marks the end, so new commands go above
// it.
extern const DebugCommand kOverlayCommands[] = {
    {"overlay_status", handle_overlay_status},
    {"overlay_image", handle_overlay_image},
    {"overlay_dump", handle_overlay_dump},
    {"overlay_loader_status", handle_overlay_loader_status},
    {"overlay_candidates", handle_overlay_candidates},
    {"overlay_static_entries", handle_overlay_static_entries},
    {"overlay_native_ring", handle_overlay_native_ring},
    {"overlay_irq_suppress_on", handle_overlay_irq_suppress_on},
    {"overlay_irq_suppress_off", handle_overlay_irq_suppress_off},
    {"overlay_irq_ratelimit", handle_overlay_irq_ratelimit},
    {"overlay_native_event_granularity", handle_overlay_native_event_granularity},
    {"overlay_diff_on", handle_overlay_diff_on},
    {"overlay_diff_off", handle_overlay_diff_off},
    {"overlay_shadow_dump", handle_overlay_shadow_dump},
    {"overlay_shadow_detail", handle_overlay_shadow_detail},
    {"overlay_fp_dump", handle_overlay_fp_dump},
    {"overlay_native_on", handle_overlay_native_on},
    {"overlay_native_off", handle_overlay_native_off},
    {"overlay_native_block", handle_overlay_native_block},
    {"overlay_cps_probe", handle_overlay_cps_probe},
    {"overlay_capture_dump", handle_overlay_capture_dump},
    {"autocompile_status", handle_autocompile_status},
    {"autocompile_run", handle_autocompile_run},
    {"overlay_rescan", handle_overlay_rescan},
    {nullptr, nullptr},
};
