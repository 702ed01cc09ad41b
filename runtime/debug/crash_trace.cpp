// The run report writer and the handlers that call it at the end of the
// process.
//
// The same writer serves the orderly exit, the fatal halt and the crash
// note of the fatal-signal hook, so it keeps to what a signal handler may
// do: a static buffer, its own formatting of numbers and texts, reads of
// plain counters without locks, and open/write/fsync/rename/close. A
// reentrancy guard makes a crash inside the writer (or a second thread
// crashing at the same time) write nothing rather than a torn file.
//
// Every piece is appended whole or not at all, and the buffer keeps room
// for the closing brackets, so the file is valid JSON whatever is left out.
// The report is written twice: once up to the native stack section with
// that section null (a checkpoint that survives a fault in the stack walk),
// then in full.
#include "debug/crash_trace.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "base/fatal.h"
#include "base/mips_decode.h"
#include "core/memory.h"
#include "core/scheduler.h"
#include "core/traps.h"
#include "core/netplay_hooks.h"
#include "core/overlay_hooks.h"
#include "debug/debug_overlay.h"
#include "debug/dispatch_history.h"
#include "debug/interp_report.h"
#include "debug_server_internal.h"
#include "debug/run_report.h"
#include "disc/cdrom_diag.h"
#include "platform/crash.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_dispatch.h"

namespace {

constexpr size_t kReportCap = 8u << 20;
constexpr size_t kCloseReserve = 256;  // the closing members always fit
constexpr const char* kReportName = "psx_last_run_report.json";
constexpr const char* kReportTemp = "psx_last_run_report.json.tmp";
constexpr int kNativeFrames = 256;

char s_report[kReportCap];
std::atomic<int> s_writing{0};
bool s_installed = false;

// The main program's text, noted at installation (dladdr is not safe in a
// signal handler).
uintptr_t s_module_base = 0;
void* s_frames[kNativeFrames];

// ---- Appending without the C library's formatting ----

class Report {
 public:
  explicit Report(char* buf, size_t cap) : buf_(buf), cap_(cap - kCloseReserve) {}

  size_t mark() const { return len_; }
  // Drops everything after m (a piece that did not fit).
  void rewind(size_t m) {
    len_ = m;
    full_ = false;
    buf_[len_] = '\0';
  }
  bool full() const { return full_; }
  // A piece: closes it when everything fit, else takes it out whole.
  bool end_piece(size_t m) {
    if (!full_) return true;
    rewind(m);
    return false;
  }

  void text(const char* s) {
    for (; s && *s; ++s) ch(*s);
  }
  void ch(char c) {
    if (len_ + 1 >= cap_) {
      full_ = true;
      return;
    }
    buf_[len_++] = c;
    buf_[len_] = '\0';
  }
  void u64(uint64_t v) {
    char t[24];
    int n = 0;
    do {
      t[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    while (n) ch(t[--n]);
  }
  void i64(int64_t v) {
    if (v < 0) {
      ch('-');
      u64(static_cast<uint64_t>(-(v + 1)) + 1);
    } else {
      u64(static_cast<uint64_t>(v));
    }
  }
  // digits hexadecimal digits, upper case unless lower.
  void hex(uint64_t v, int digits, bool lower = false) {
    const char* k = lower ? "0123456789abcdef" : "0123456789ABCDEF";
    for (int s = (digits - 1) * 4; s >= 0; s -= 4) ch(k[(v >> s) & 15]);
  }
  // "0x%08X" in quotes.
  void addr(uint32_t v) {
    text("\"0x");
    hex(v, 8);
    ch('"');
  }
  // Backslash and quote escaped, control characters dropped.
  void escaped(const char* s, size_t limit) {
    size_t n = 0;
    for (; s && *s && n < limit; ++s) {
      const unsigned char c = static_cast<unsigned char>(*s);
      if (c < 0x20) continue;
      if (c == '"' || c == '\\') ch('\\');
      ch(static_cast<char>(c));
      ++n;
    }
  }
  // Text that is put in a JSON string whole: quote, backslash and control
  // characters become escapes.
  void json_text(const char* s) {
    for (; s && *s; ++s) {
      const unsigned char c = static_cast<unsigned char>(*s);
      if (c == '"' || c == '\\') {
        ch('\\');
        ch(static_cast<char>(c));
      } else if (c < 0x20) {
        text("\\u00");
        hex(c, 2);
      } else {
        ch(static_cast<char>(c));
      }
    }
  }
  // A top-level key: two blanks, the quoted name, a colon and a blank.
  void key(const char* name) {
    text(",\n  \"");
    text(name);
    text("\": ");
  }
  size_t size() const { return len_; }
  const char* data() const { return buf_; }

 private:
  char* buf_;
  size_t cap_;
  size_t len_ = 0;
  bool full_ = false;
};

bool write_all(int fd, const char* p, size_t n) {
  while (n > 0) {
    const ssize_t w = write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

// The text and a tail, written by temporary file and rename so that a
// reader never sees half a report. An unopenable file is skipped.
bool write_file(const char* body, size_t n, const char* tail) {
  const int fd = open(kReportTemp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  bool ok = write_all(fd, body, n) && write_all(fd, tail, std::strlen(tail));
  ok = close(fd) == 0 && ok;
  if (!ok || rename(kReportTemp, kReportName) != 0) {
    unlink(kReportTemp);
    return false;
  }
  return true;
}

// Civil date from days since 1970-01-01 (proleptic Gregorian).
void utc_stamp(Report& r) {
  const time_t now = time(nullptr);
  if (now < 0) return;
  const int64_t secs = static_cast<int64_t>(now);
  int64_t z = secs / 86400 + 719468;
  const int64_t era = z / 146097;
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  const int64_t y = yoe + era * 400 + (m <= 2 ? 1 : 0);
  const int64_t sod = secs % 86400;
  auto two = [&](int64_t v) {
    r.ch(static_cast<char>('0' + v / 10));
    r.ch(static_cast<char>('0' + v % 10));
  };
  r.i64(y);
  r.ch('-');
  two(m);
  r.ch('-');
  two(d);
  r.ch('T');
  two(sod / 3600);
  r.ch(':');
  two(sod / 60 % 60);
  r.ch(':');
  two(sod % 60);
  r.ch('Z');
}

void peek_member(Report& r, const char* sep, const char* name, uint32_t address, uint32_t len) {
  static uint8_t bytes[1024];
  const uint32_t n = len ? crash_peek_guest(address, bytes, len > sizeof bytes ? sizeof bytes : len) : 0;
  r.text(sep);
  r.ch('"');
  r.text(name);
  r.text("\":{\"addr\":");
  r.addr(address);
  r.text(",\"len\":");
  r.u64(n);
  r.text(",\"hex\":\"");
  for (uint32_t i = 0; i < n; ++i) r.hex(bytes[i], 2, true);
  r.text("\"}");
}

void cpu_member(Report& r, const CPUState* c) {
  if (!c) {
    r.text("null");
    return;
  }
  r.text("{\"pc\":");
  r.addr(c->pc);
  r.text(",\"hi\":");
  r.addr(c->hi);
  r.text(",\"lo\":");
  r.addr(c->lo);
  r.text(",\"sr\":");
  r.addr(c->cop0[PSX_COP0_SR]);
  r.text(",\"cause\":");
  r.addr(c->cop0[PSX_COP0_CAUSE]);
  r.text(",\"epc\":");
  r.addr(c->cop0[PSX_COP0_EPC]);
  r.text(",\"iec\":");
  r.u64(c->cop0[PSX_COP0_SR] & 1u);
  r.text(",\"im2\":");
  r.u64((c->cop0[PSX_COP0_SR] >> 10) & 1u);
  r.text(",\"gpr\":[");
  for (int i = 0; i < 32; ++i) {
    if (i) r.ch(',');
    r.addr(c->gpr[i]);
  }
  r.text("]}");
}

void ram_peeks_member(Report& r, const CPUState* c) {
  const uint32_t ra = c ? c->gpr[31] & ~3u : 0;
  const uint32_t s0 = c ? c->gpr[16] & ~3u : 0;
  r.ch('{');
  peek_member(r, "", "ra", ra >= 32 ? ra - 32 : ra, 64);
  peek_member(r, ",", "s0", s0 >= 16 ? s0 - 16 : s0, 48);
  uint32_t word = 0;
  uint8_t w[4];
  const bool jal = ra >= 8 && crash_peek_guest(ra - 8, w, 4) == 4 &&
                   ((word = static_cast<uint32_t>(w[0]) | w[1] << 8 | w[2] << 16 | static_cast<uint32_t>(w[3]) << 24),
                    mips::decode_op(word) == mips::Op::J || mips::decode_op(word) == mips::Op::JAL);
  if (jal) peek_member(r, ",", "jal_target", mips::jump_target(word, ra - 8), 64);
  else peek_member(r, ",", "jal_target", 0, 0);
  peek_member(r, ",", "overlay_80165000", 0x80165000u, 64);
  peek_member(r, ",", "scratchpad", 0x1F800000u, memory_get_scratchpad_ptr() ? 1024 : 0);
  r.ch('}');
}

// The native fault of a crash: the signal and the faulting address.
void fault_member(Report& r, const PsxCrashFault* f) {
  r.text("{\"signal\":");
  r.i64(f->signal);
  r.text(",\"name\":\"");
  r.text(plat_crash_signal_name(f->signal));
  r.text("\",\"fault_addr\":\"0x");
  r.hex(reinterpret_cast<uintptr_t>(f->fault_address), 16);
  r.text("\",\"thread_id\":");
  r.i64(static_cast<int64_t>(syscall(SYS_gettid)));
  r.ch('}');
}

// The native call chain of the writing thread, as offsets into the main
// program (runs of equal offsets folded, as a stack scan would give them).
void native_stack_member(Report& r) {
  const int n = s_installed ? backtrace(s_frames, kNativeFrames) : 0;
  r.text("{\"module_base\":\"0x");
  r.hex(s_module_base, 1);
  r.text("\",\"frames\":[");
  int runs = 0;
  for (int i = 0; i < n;) {
    const uintptr_t v = reinterpret_cast<uintptr_t>(s_frames[i]);
    int k = 1;
    while (i + k < n && s_frames[i + k] == s_frames[i]) ++k;
    if (runs) r.ch(',');
    r.text("{\"rva\":\"0x");
    r.hex(v >= s_module_base ? v - s_module_base : v, 1);
    r.text("\",\"n\":");
    r.u64(static_cast<uint64_t>(k));
    r.ch('}');
    ++runs;
    i += k;
  }
  r.text("],\"total_frames\":");
  r.u64(static_cast<uint64_t>(n));
  r.text(",\"runs_emitted\":");
  r.u64(static_cast<uint64_t>(runs));
  r.ch('}');
}

void tails(Report& r) {
  size_t m = r.mark();
  const uint64_t dtotal = crash_trace_dispatch_seq_get();
  const uint64_t dcount = dtotal < 256 ? dtotal : 256;
  r.key("dispatch_tail");
  r.text("{\"total\":");
  r.u64(dtotal);
  r.text(",\"count\":");
  r.u64(dcount);
  r.text(",\"addrs\":[");
  for (uint64_t i = 0; i < dcount; ++i) {
    if (i) r.ch(',');
    r.addr(crash_trace_dispatch_ring_get(static_cast<uint32_t>(dtotal - dcount + i)));
  }
  r.text("]}");
  r.end_piece(m);

  m = r.mark();
  const uint64_t utotal = crash_trace_unknown_seq_get();
  const uint64_t ucount = utotal < 50 ? utotal : 50;
  r.key("unknown_dispatch_tail");
  r.text("{\"total\":");
  r.u64(utotal);
  r.text(",\"count\":");
  r.u64(ucount);
  r.text(",\"entries\":[");
  for (uint64_t i = 0; i < ucount; ++i) {
    PsxUnknownDispatchRecord e{};
    crash_trace_unknown_get(&e, utotal - ucount + i);
    r.text(i ? ",{\"seq\":" : "{\"seq\":");
    r.u64(e.seq);
    r.text(",\"addr\":");
    r.addr(e.addr);
    r.text(",\"phys\":");
    r.addr(e.phys);
    r.text(",\"ra\":");
    r.addr(e.ra);
    r.text(",\"a0\":");
    r.addr(e.a0);
    r.text(",\"a1\":");
    r.addr(e.a1);
    r.text(",\"frame\":");
    r.u64(e.frame);
    r.ch('}');
  }
  r.text("]}");
  r.end_piece(m);

  m = r.mark();
  static uint32_t pcs[50], homes[50], kinds[50];
  static uint64_t counts[50];
  const uint32_t rows = psx_segment_miss_summary(pcs, homes, counts, kinds, 50);
  r.key("segment_misses");
  r.text("{\"total\":");
  r.u64(psx_segment_miss_total());
  r.text(",\"unique\":");
  r.u64(psx_segment_miss_unique());
  r.text(",\"top\":[");
  for (uint32_t i = 0; i < rows && i < 50; ++i) {
    r.text(i ? ",{\"pc\":" : "{\"pc\":");
    r.addr(pcs[i]);
    r.text(",\"home\":");
    r.addr(homes[i]);
    r.text(",\"count\":");
    r.u64(counts[i]);
    r.text(",\"kind\":\"");
    r.json_text(psx_segment_miss_kind_name(kinds[i]));
    r.text("\"}");
  }
  r.text("]}");
  r.end_piece(m);

  // No dirty-block log is kept in this build.
  m = r.mark();
  r.key("dirty_block_tail");
  r.text("{\"total\":0,\"count\":0,\"entries\":[]}");
  r.end_piece(m);
}

// The overlay loader's state; from a signal handler (live false) only what
// the core's words say, the loader's own getters are not called there.
void overlay_loader_member(Report& r, bool live) {
  const DebugOverlayHooks* o = live ? debug_overlay() : nullptr;
  const uint32_t inprogress = o && o->native_inprogress ? o->native_inprogress() : psx_overlay_native_inprogress();
  const int frozen = o && o->load_frozen ? o->load_frozen() : 0;
  const int resim = psx_netplay_is_resimulating();
  int active = 0, valid = 0, checked = 0, copied = 0, found = 0;
  uint32_t last_crc = 0, loaded = 0, inval = 0, no_manifest = 0, wpc = 0, waddr = 0, wsize = 0, reval = 0;
  uint64_t native = 0, interp = 0, stale = 0;
  if (o && o->get_status)
    o->get_status(&active, &valid, &checked, nullptr, 0, nullptr, 0, nullptr, 0, &copied, &last_crc, &found);
  if (o && o->get_counters)
    o->get_counters(&loaded, &inval, &no_manifest, &native, &interp, &stale, &wpc, &waddr, &wsize, &reval);
  const PsxInterpPreload& pre = dirty_ram_pc_table_preload;
  uint64_t preload = interp;
  if (pre.game_started) {
    preload = 0;
    for (uint64_t m : pre.miss) preload += m;
  }
  r.text("{\"inprogress\":");
  r.addr(inprogress);
  r.text(",\"load_freeze\":");
  r.i64(frozen);
  r.text(",\"resimulating\":");
  r.i64(resim);
  r.text(",\"loads_allowed\":");
  r.i64(!frozen && !resim ? 1 : 0);
  r.text(",\"active\":");
  r.i64(active);
  r.text(",\"valid_count\":");
  r.i64(valid);
  r.text(",\"registered\":");
  r.i64(o && o->registered_count ? o->registered_count() : 0);
  r.text(",\"regions_checked\":");
  r.i64(checked);
  r.text(",\"last_crc\":");
  r.addr(last_crc);
  r.text(",\"last_file_found\":");
  r.i64(found);
  r.text(",\"loads\":");
  r.u64(loaded);
  r.text(",\"invalidations\":");
  r.u64(inval);
  r.text(",\"revalidations\":");
  r.u64(reval);
  r.text(",\"stale_blocked\":");
  r.u64(stale);
  r.text(",\"disp_native\":");
  r.u64(native);
  r.text(",\"disp_interp\":");
  r.u64(interp);
  r.text(",\"disp_interp_preload\":");
  r.u64(preload);
  r.text(",\"disp_interp_after_game_entry\":");
  r.u64(psx_interp_after_entry(interp, preload, pre.game_started));
  r.ch('}');
}

void build_head(Report& r, const char* reason, const PsxCrashFault* fault) {
  static char escaped[384];
  psx_crash_trace_escape_reason(escaped, sizeof escaped, reason);
  r.text("{\n  \"reason\": \"");
  r.text(escaped);
  r.text("\",\n  \"exit_origin\": \"");
  r.text(psx_crash_trace_exit_origin());
  r.ch('"');
  const DebugHostHooks* host = debug_host();
  const char* degraded = host && host->autocompile_degraded_reason ? host->autocompile_degraded_reason() : nullptr;
  r.key("autocompile_degraded");
  r.text(degraded ? "1" : "0");
  r.key("autocompile_degraded_reason");
  r.ch('"');
  // Escaped as the reason is, control characters as blanks, 639 at most.
  for (size_t n = 0; degraded && degraded[n] && n < 639; ++n) {
    const unsigned char c = static_cast<unsigned char>(degraded[n]);
    if (c == '"' || c == '\\') r.ch('\\');
    r.ch(c < 0x20 ? ' ' : static_cast<char>(c));
  }
  r.ch('"');
  r.key("build");
  r.text("\"nightly (" __DATE__ " " __TIME__ ")\"");
  r.key("timestamp");
  r.ch('"');
  utc_stamp(r);
  r.ch('"');
  r.key("frame");
  r.u64(s_frame_count);
  r.key("dispatch_depth");
  r.i64(g_psx_dispatch_depth);
  r.key("last_func_addr");
  r.addr(g_debug_current_func_addr);
  r.key("last_store_pc");
  r.addr(g_debug_last_store_pc);
  // The interpreter keeps the refused instruction, not the block it was in.
  r.key("interp_unsupported");
  r.text("{\"midblock_count\":");
  r.u64(g_dirty_ram_unsupported_midblock);
  r.text(",\"pc\":");
  r.addr(g_dirty_ram_last_unsupported_pc);
  r.text(",\"insn\":");
  r.addr(g_dirty_ram_last_unsupported_insn);
  r.text(",\"reason\":\"");
  r.escaped(g_dirty_ram_last_unsupported_reason && *g_dirty_ram_last_unsupported_reason
                ? g_dirty_ram_last_unsupported_reason
                : "(none)",
            255);
  r.text("\",\"block_entry\":\"0x00000000\",\"entry_ra\":\"0x00000000\",\"entry_sp\":\"0x00000000\","
         "\"insns_into_block\":0}");
  r.key("overlay_compile");
  r.text("{}");

  uint32_t ct[6] = {};
  psx_changethread_in_handler_stats(ct);
  r.key("changethread_in_handler");
  r.text("{\"switches\":");
  r.u64(ct[0]);
  r.text(",\"same_thread\":");
  r.u64(ct[1]);
  r.text(",\"not_taken\":");
  r.u64(ct[2]);
  r.text(",\"first_epc\":");
  r.addr(ct[3]);
  r.text(",\"first_frame\":");
  r.u64(ct[4]);
  r.text(",\"first_target\":");
  r.addr(ct[5]);
  r.ch('}');

  uint32_t bv[3] = {};
  psx_break_guest_vector_stats(bv);
  r.key("break_guest_vector");
  r.text("{\"count\":");
  r.u64(bv[0]);
  r.text(",\"first_pc\":");
  r.addr(bv[1]);
  r.text(",\"first_code\":\"0x");
  r.hex(bv[2], 5);
  r.text("\"}");

  // The start refusal's records, whole or null.
  static char section[7072];
  auto member = [&](const char* name, size_t (*writer)(char*, size_t), size_t size) {
    const size_t at = r.mark();
    writer(section, size);
    r.key(name);
    r.text(section[0] ? section : "null");
    if (!r.end_piece(at)) {
      r.key(name);
      r.text("null");
    }
  };
  member("start_refused", psx_start_refusal_json, sizeof section);
  member("launcher_status", psx_start_launcher_status_json, 3904);
  member("disc_warning", psx_disc_warning_json, 6148);
  size_t m = 0;
  if (fault) {
    r.key("seh");
    fault_member(r, fault);
  }

  uint32_t bless_count = 0, bless_cap = 0;
  const int fits = psx_kernel_bless_table_fits(&bless_count, &bless_cap);
  uint64_t bs[8] = {}, ps[5] = {};
  psx_kernel_bless_stats(bs);
  psx_kernel_bless_paranoid_stats(ps);
  r.key("kbless");
  r.text("{\"table_entries\":");
  r.u64(bless_count);
  r.text(",\"capacity\":");
  r.u64(bless_cap);
  r.text(",\"disabled_by_overflow\":");
  r.u64(fits ? 0 : 1);
  r.text(",\"state\":");
  r.i64(psx_kernel_bless_state());
  const char* names[] = {"clean", "mismatch", "native_hits", "verifies", "invalidations"};
  for (int i = 0; i < 5; ++i) {
    r.text(",\"");
    r.text(names[i]);
    r.text("\":");
    r.u64(bs[i + 1]);
  }
  const char* pnames[] = {"paranoid", "paranoid_checks", "paranoid_bytes", "paranoid_stale_clean",
                          "paranoid_stale_mismatch"};
  for (int i = 0; i < 5; ++i) {
    r.text(",\"");
    r.text(pnames[i]);
    r.text("\":");
    r.u64(ps[i]);
  }
  r.ch('}');

  const CPUState* cpu = debug_cpu_ptr;
  r.key("cpu");
  cpu_member(r, cpu);
  m = r.mark();
  r.key("ram_peeks");
  ram_peeks_member(r, cpu);
  r.end_piece(m);

  uint32_t starts = 0, silent = 0, run_max = 0;
  cdrom_silent_read_stats(&starts, &silent, &run_max);
  r.key("cdrom");
  r.text("{\"read_starts\": ");
  r.u64(starts);
  r.text(", \"silent_reads\": ");
  r.u64(silent);
  r.text(", \"silent_run_max\": ");
  r.u64(run_max);
  r.ch('}');
  r.key("overlay_loader");
  overlay_loader_member(r, fault == nullptr);
  // The detail report formats with the C library: not from a signal
  // handler, where it stays empty.
  r.key("interp_detail");
  static char detail[16384];
  static PsxInterpReportInput input;
  if (!fault) psx_interp_report_input(&input);
  r.text(!fault && psx_interp_report_json(detail, sizeof detail, &input) > 0 ? detail : "{}");
  r.key("recursion_func");
  r.addr(0);
  r.key("recent_fn");
  r.text("{\"total\":0,\"count\":0,\"addrs\":[]}");
  // The sections their owners format with the C library: not from a signal
  // handler.
  if (!fault) {
    static char section_text[24576];
    if (host && host->stack_profile_json && host->stack_profile_json(section_text, sizeof section_text) > 0) {
      const size_t at = r.mark();
      r.key("stack_profile");
      r.text(section_text);
      r.end_piece(at);
    }
    if (host && host->xprobe_json && host->xprobe_json(section_text, sizeof section_text) > 0) {
      const size_t at = r.mark();
      r.key("xprobe");
      r.text(section_text);
      r.end_piece(at);
    }
  }
  // The call-entry profile has no producer in this build: its constant form.
  r.key("ce_profile");
  r.text(kDebugCeProfileJson);
}

}  // namespace

extern "C" {

uint32_t crash_peek_guest(uint32_t address, void* dst, uint32_t len) {
  const uint32_t phys = address & 0x1FFFFFFFu;
  if (phys - 0x1F800000u < 0x400u) {
    const uint8_t* sp = memory_get_scratchpad_ptr();
    if (!sp) return 0;
    const uint32_t off = phys - 0x1F800000u;
    const uint32_t n = len < 0x400u - off ? len : 0x400u - off;
    std::memcpy(dst, sp + off, n);
    return n;
  }
  if (address & 0x1F800000u) return 0;
  const uint8_t* ram = g_psx_ram;
  if (!ram) return 0;
  const uint32_t off = phys & g_psx_ram_mask;
  if (off >= g_psx_ram_size) return 0;
  const uint32_t n = len < g_psx_ram_size - off ? len : g_psx_ram_size - off;
  std::memcpy(dst, ram + off, n);
  return n;
}

void psx_crash_trace_escape_reason(char* out, size_t size, const char* reason) {
  if (!out || size == 0) return;
  size_t n = 0;
  for (const char* p = reason ? reason : ""; *p; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c < 0x20) continue;
    const size_t need = (c == '"' || c == '\\') ? 2 : 1;
    if (n + need + 1 > size) break;
    if (need == 2) out[n++] = '\\';
    out[n++] = static_cast<char>(c);
  }
  out[n] = '\0';
  if (n == 0 && size > 9) std::memcpy(out, "(unknown)", 10);
}

int psx_crash_trace_dump(const char* reason, const PsxCrashFault* fault) {
  int idle = 0;
  if (!s_writing.compare_exchange_strong(idle, 1)) return 0;
  Report r(s_report, sizeof s_report);
  build_head(r, reason, fault);
  // The checkpoint: everything so far, the stack section null.
  const size_t before_stack = r.mark();
  r.key("native_stack");
  r.text("null");
  r.text("\n}\n");
  bool ok = write_file(r.data(), r.size(), "");
  r.rewind(before_stack);
  size_t m = r.mark();
  r.key("native_stack");
  native_stack_member(r);
  if (!r.end_piece(m)) {
    r.key("native_stack");
    r.text("null");
  }
  tails(r);
  // The reserve keeps room for this even when the buffer filled.
  r.rewind(r.size());
  r.text("\n}\n");
  ok = write_file(r.data(), r.size(), "") || ok;
  s_writing.store(0);
  return ok ? 1 : 0;
}

void psx_crash_trace_note_stop_signal(int sig) {
  psx_crash_trace_set_exit_origin(sig == SIGINT ? "signal_sigint" : sig == SIGTERM ? "signal_sigterm" : "signal_soft");
}

const char* psx_crash_trace_report_name(void) { return kReportName; }

}  // extern "C"

namespace {

void atexit_handler() {
  // A fatal report is never overwritten by the exit that follows it.
  if (!psx_fatal_reason()) psx_crash_trace_dump("atexit", nullptr);
}

char s_signal_reason[64];

void crash_note(int sig, void* fault_address, int) {
  // "signal_%d" without the C library.
  const char* head = "signal_";
  size_t n = 0;
  for (; head[n]; ++n) s_signal_reason[n] = head[n];
  char digits[12];
  int k = 0;
  unsigned v = static_cast<unsigned>(sig);
  do {
    digits[k++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v);
  while (k) s_signal_reason[n++] = digits[--k];
  s_signal_reason[n] = '\0';
  const char* reason = psx_fatal_record_reason(s_signal_reason);
  const PsxCrashFault fault = {sig, fault_address};
  psx_crash_trace_dump(reason == s_signal_reason ? reason : s_signal_reason, &fault);
}

}  // namespace

extern "C" void psx_crash_trace_install_handlers(void) {
  if (!s_installed) {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&atexit_handler), &info) && info.dli_fbase)
      s_module_base = reinterpret_cast<uintptr_t>(info.dli_fbase);
    // The unwinder loads itself on first use; do it now, outside any
    // signal handler.
    backtrace(s_frames, 1);
    std::atexit(atexit_handler);
    s_installed = true;
  }
  plat_crash_hook_install(-1, crash_note);
}
