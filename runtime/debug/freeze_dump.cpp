// Freeze dumps and the freeze_check command. A dump freezes, at the moment
// of a wedge, what the diagnostic rings hold about the last seconds: the
// watchdog's counters and heartbeat ring, the recent guest stores, frame
// history, thread and restore traces, native stack samples of the
// emulation thread and its CPU, scratchpad and RAM-peek block. One dump is
// written at a time; the file goes to a temporary name in the working
// folder and is renamed when whole (nothing is followed through a link,
// and a failed write leaves no partial file).
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/fatal.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "core/interpreter.h"
#include "core/precise_slice.h"
#include "core/traps.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/freeze_heartbeat.h"
#include "debug_server_internal.h"
#include "devices/sio.h"
#include "freeze_internal.h"
#include "fn_entry_ring.h"
#include "freeze_sections.h"
#include "platform/file.h"
#include "platform/stack_sample.h"
#include "platform/thread.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_irq.h"

namespace {

// Turns the state of a stuck guest into one JSON file, and answers a live query about the same
// state. freeze_dump_write claims a flag, then passes write_dump as a callback to the file layer,
// which streams counters, rings, section writers and stack samples into a single object. The fatal
// path gathers its own values and runs once until the latches are reset. The static buffers are
// shared by successive dumps, so they depend on that flag. The freeze_check handler writes no
// file: it condenses the function entry ring into a short histogram and sends it with the current
// counters as one line.
constexpr uint32_t kCapWtraceAll = 262144, kCapWtrace = 65536, kCapFrames = 3600, kCapSioPc = 65536,
                   kCapThread = 65536, kCapRestore = 65536, kCapFnEntry = 65536, kCapDirtyBlock = 262144;
constexpr int kStackFrames = 128;
// With the 2 ms pause after each sample, eight samples spread over at least 16 ms.
constexpr int kStackSamples = 8;

// 1 while a dump is being written. It also guards the two static buffers below, which have no lock
// of their own.
int s_dump_in_progress = 0;
// Part of the file name, so two dumps with the same backend and epoch value still get different
// names.
uint32_t s_dump_sequence = 0;
// Latch for the fatal path: once set, further fatal calls return without a dump until
// freeze_dump_reset_latches clears it.
int s_fatal_dumped = 0;
// Handed to setvbuf, so it must outlive the stream. The stream is still open when write_dump
// returns, which rules out a local array there.
char s_dump_stdio[65536];
char s_cpu_block[6144];

// Writes the frames as a JSON array in the order sampled, with depth 0 first. Symbol and module
// are left out when the lookup gives an empty name, and a count of zero or less yields an empty
// array.
void stack_json_frames(FILE* f, const uintptr_t* frames, int n) {
  std::fputc('[', f);
  for (int i = 0; i < n; ++i) {
    char name[511], module[256];
    uintptr_t disp = 0, base = 0;
    plat_symbolize(frames[i], name, sizeof name, &disp, module, sizeof module, &base);
    std::fprintf(f, "%s{\"depth\":%d,\"addr\":\"0x%016llX\"", i ? "," : "", i,
                 static_cast<unsigned long long>(frames[i]));
    if (name[0]) {
      // Quotes, backslashes and control characters would break the JSON string, so each becomes an
      // underscore. The unsigned cast keeps bytes from 0x80 up out of the control range where char
      // is signed.
      for (char* c = name; *c; ++c)
        if (*c == '"' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) *c = '_';
      std::fprintf(f, ",\"symbol\":\"%s\",\"displacement\":%llu", name, static_cast<unsigned long long>(disp));
    }
    if (module[0]) {
      for (char* c = module; *c; ++c)
        if (*c == '"' || *c == '\\' || static_cast<unsigned char>(*c) < 0x20) *c = '_';
      // The offset from the module base does not depend on where the module was loaded: address
      // 0x7F0000001234 with base 0x7F0000000000 gives 0x1234.
      std::fprintf(f, ",\"module\":\"%s\",\"rva\":\"0x%llX\"", module,
                   static_cast<unsigned long long>(frames[i] - base));
    }
    std::fputc('}', f);
  }
  std::fputc(']', f);
}

// Carries the arguments of write_dump through the file layer's void pointer. The values are
// borrowed from the caller of freeze_dump_write and must stay alive until the write ends; the kind
// is a copy, so one dump uses the same kind throughout.
struct DumpContext {
  const HbValues* v;
  uint32_t kind;
};

// Callback that produces the whole file body. Each part leaves the comma the next one needs, so
// moving a part means checking the separators on both sides. Returns 1 when the stream shows no
// error, otherwise 0.
int write_dump(FILE* f, void* context) {
  const DumpContext& c = *static_cast<const DumpContext*>(context);
  const HbValues& v = *c.v;
  // setvbuf must come before any other operation on the stream.
  std::setvbuf(f, s_dump_stdio, _IOFBF, sizeof s_dump_stdio);
  // These fields come from the values gathered before the dump began, while the counters in the
  // next block are loaded as they stand now.
  std::fprintf(f,
               "{\n  \"backend\": \"%s\",\n  \"wall_clock_epoch\": %lld,\n  \"frame_count\": %llu,\n"
               "  \"psx_cycle_count\": %llu,\n  \"current_func\": \"0x%08X\",\n  \"last_store_pc\": \"0x%08X\",\n"
               "  \"total_checks\": %llu,\n  \"dispatch_count\": %u,\n  \"in_exception\": %u,\n"
               "  \"exception_entries\": %llu,\n  \"exception_reentry_blocks\": %llu,\n  \"sio_stat\": \"0x%04X\",\n"
               "  \"sio_ctrl\": \"0x%04X\",\n  \"sio_card_active\": %d,\n  \"i_stat\": \"0x%08X\",\n"
               "  \"i_mask\": \"0x%08X\",\n  \"mc_max_state\": %u,\n  \"tx_writes\": %u,\n",
               g_hb_backend, v.epoch, static_cast<unsigned long long>(v.frame_count),
               static_cast<unsigned long long>(v.cycle_count), v.current_func, v.last_store_pc,
               static_cast<unsigned long long>(v.total_checks), v.dispatch_count, v.in_exception,
               static_cast<unsigned long long>(v.exception_entries),
               static_cast<unsigned long long>(v.exception_reentry_blocks), v.sio_stat, v.sio_ctrl, v.sio_card_active,
               v.i_stat, v.i_mask, v.mc_max_state, v.tx_writes);
  std::fprintf(f,
               "  \"dirty_ram_blocks\": %llu,\n  \"dirty_ram_insns\": %llu,\n  \"dirty_pump_max_gap_insns\": %llu,\n"
               "  \"dirty_pump_count\": %llu,\n  \"tcp_send_stall_ms\": %llu,\n  \"tcp_clients_dropped\": %d,\n"
               "  \"bail_first\": %llu,\n  \"bail_resolved\": %llu,\n  \"bail_flattened\": %llu,\n"
               "  \"bail_anomaly\": %llu,\n  \"present_slow_count\": 0,\n  \"present_vsync_disabled\": 0,\n"
               "  \"wedge_kind\": %u,\n  \"wedge_kind_name\": \"%s\",\n",
               static_cast<unsigned long long>(dbg_load(g_dirty_ram_blocks_run)),
               static_cast<unsigned long long>(dbg_load(g_dirty_ram_insns_run)),
               static_cast<unsigned long long>(dbg_load(g_dirty_pump_max_gap_insns)),
               static_cast<unsigned long long>(dbg_load(g_dirty_pump_count)),
               static_cast<unsigned long long>(debug_server_get_tcp_stall_ms()), debug_server_get_tcp_drops(),
               static_cast<unsigned long long>(dbg_load(g_psx_bail_first)),
               static_cast<unsigned long long>(dbg_load(g_psx_bail_resolved)),
               static_cast<unsigned long long>(dbg_load(g_psx_bail_flattened)),
               static_cast<unsigned long long>(dbg_load(g_psx_bail_anomaly)), c.kind,
               freeze_wedge_kind_name(c.kind));
  // Records the limits passed to the section writers, so a reader can tell a section cut at its
  // limit from one that simply held less. A new row in kSections needs its limit added here by
  // hand.
  std::fprintf(f,
               "  \"caps\": {\"wtrace_all\":%u, \"wtrace\":%u, \"frames\":%u, \"sio_pc\":%u, \"thread\":%u, "
               "\"restore\":%u, \"fn_entry\":%u, \"dirty_block\":%u},\n",
               kCapWtraceAll, kCapWtrace, kCapFrames, kCapSioPc, kCapThread, kCapRestore, kCapFnEntry,
               kCapDirtyBlock);
  std::fputs("  \"heartbeat_ring\": [", f);
  const uint32_t count = g_hb_ring_count;
  for (uint32_t i = 0; i < count; ++i) {
    char row[512];
    // Walks from the oldest sample to the newest. With head 5 and count 3 the slots are 2, 3 and
    // 4; with head 1 the unsigned subtraction wraps and the mask brings it to the last two slots,
    // then 0. This needs kHbRing to be a power of two.
    hb_format_sample(row, sizeof row, g_hb_ring[(g_hb_ring_head - count + i) & (kHbRing - 1)]);
    std::fprintf(f, "%s\n    %s", i ? "," : "", row);
  }
  std::fputs("\n  ],\n", f);
  struct Section {
    const char* key;
    void (*write)(FILE*, uint32_t);
    uint32_t limit;
  };
  // Each writer must emit exactly one complete JSON value, because the loop below adds only the
  // key before it and the comma after it.
  static const Section kSections[] = {
      {"wtrace_all", debug_server_freeze_dump_wtrace_all_json, kCapWtraceAll},
      {"wtrace", debug_server_freeze_dump_wtrace_json, kCapWtrace},
      {"frame_history", debug_server_freeze_dump_frame_history_json, kCapFrames},
      {"sio_pc_trace", debug_server_freeze_dump_sio_pc_json, kCapSioPc},
      {"thread_trace", debug_server_freeze_dump_thread_trace_json, kCapThread},
      {"restore_trace", debug_server_freeze_dump_restore_trace_json, kCapRestore},
      {"fn_entry", debug_server_freeze_dump_fn_entry_json, kCapFnEntry},
      {"dirty_block", debug_server_freeze_dump_dirty_block_json, kCapDirtyBlock},
  };
  for (const Section& s : kSections) {
    std::fprintf(f, "  \"%s\": ", s.key);
    s.write(f, s.limit);
    std::fputs(",\n", f);
  }
  // A hard freeze gets one sample (the thread stands still); the other
  // kinds, whose guest still moves, get eight to show where it circles.
  std::fputs("  \"main_stack\": ", f);
  // Other kinds still get the key, with an empty array, so the shape of the file stays the same.
  if (c.kind == FREEZE_WEDGE_HARD)
    freeze_dump_main_stack_json(f);
  else
    std::fputs("[]", f);
  std::fputs(",\n  \"main_stack_samples\": [", f);
  // When the dump runs on the emulation thread itself, the guest cannot move between samples, so
  // the series is skipped. The id is compared only if the thread handle is valid.
  const bool on_main = g_hb_main_thread.valid && g_hb_main_thread.id == plat_thread_current_id();
  if ((c.kind == FREEZE_WEDGE_REENTRY || c.kind == FREEZE_WEDGE_SLOW || c.kind == FREEZE_WEDGE_SPIN) && !on_main) {
    for (int i = 0; i < kStackSamples; ++i) {
      std::fputs(i ? ",\n    " : "\n    ", f);
      freeze_dump_main_stack_json(f);
      // The 2 ms pause gives the guest time to move on, so that successive samples can differ.
      plat_sleep_ns(2000000);
    }
  }
  std::fputs("]\n", f);
  std::fputs(",\n", f);
  // The block is printed as members of the outer object and must not end in a comma, since the
  // closing brace follows directly.
  hb_format_cpu_scratchpad(s_cpu_block, sizeof s_cpu_block);
  std::fputs(s_cpu_block, f);
  std::fputs("\n}\n", f);
  // The stream's error flag is sticky, so this one test covers the earlier writes whose results
  // were not checked.
  return std::ferror(f) ? 0 : 1;
}

}  // namespace

// Returns 1 when the file was written, and 0 when another dump holds the flag, the name does not
// fit or the write fails. The kind is taken from g_hb_last_wedge_kind, so a caller must set that
// first.
int freeze_dump_write(const HbValues* v) {
  int expected = 0;
  // A caller that loses the exchange returns at once instead of waiting, so a fatal error raised
  // in the middle of a dump cannot hang here. The acquire pairs with the release store at the end.
  if (!__atomic_compare_exchange_n(&s_dump_in_progress, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE))
    return 0;
  // Taken after the claim, so a refused call uses up no number, while a failed write does.
  const uint32_t seq = __atomic_fetch_add(&s_dump_sequence, 1, __ATOMIC_RELAXED);
  char path[128];
  int ok = 0;
  if (freeze_dump_format_path(path, sizeof path, g_hb_backend, v->epoch, seq)) {
    DumpContext c{v, g_hb_last_wedge_kind};
    ok = plat_file_write_below(".", path, write_dump, &c);
    // Every dump names its file once, where the player sees it.
    char cwd[4096];
    if (ok)
      std::fprintf(stderr, "tavrun: freeze dump (%s) written to %s/%s\n", freeze_wedge_kind_name(c.kind),
                   getcwd(cwd, sizeof cwd) ? cwd : ".", path);
  }
  // Every path after the claim must reach this store; an early return in between would leave all
  // later dumps refused.
  __atomic_store_n(&s_dump_in_progress, 0, __ATOMIC_RELEASE);
  return ok;
}

// Allows another fatal dump and restarts the numbering at 0. The in-progress flag is left alone,
// so a dump being written keeps its claim.
void freeze_dump_reset_latches() {
  __atomic_store_n(&s_fatal_dumped, 0, __ATOMIC_RELEASE);
  __atomic_store_n(&s_dump_sequence, 0, __ATOMIC_RELEASE);
}

// Samples the emulation thread through its stored handle, keeping at most 128 frames, and writes
// them as one JSON array.
void freeze_dump_main_stack_json(FILE* f) {
  uintptr_t frames[kStackFrames];
  const int n = plat_thread_sample_stack(&g_hb_main_thread, frames, kStackFrames);
  stack_json_frames(f, frames, n);
}

extern "C" {

void freeze_heartbeat_fatal_dump(const char*) {
  // Without the watchdog (tools, tests of other parts) nothing is dumped.
  if (!hb_started()) return;
  int expected = 0;
  // The latch is taken before the dump starts, so a second fatal error raised while dumping
  // returns here instead of recursing.
  if (!__atomic_compare_exchange_n(&s_fatal_dumped, &expected, 1, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE)) return;
  HbValues v;
  hb_gather(&v);
  // Must be set before the call, because freeze_dump_write reads the kind from this global.
  g_hb_last_wedge_kind = FREEZE_WEDGE_FATAL;
  freeze_dump_write(&v);
}

// ---- Sections without a recorder in this machine ----

void debug_server_freeze_dump_sio_pc_json(FILE* f, uint32_t) {
  // The key is already written when this runs, so an empty array is needed to keep the file valid
  // JSON.
  if (f) std::fputs("[]", f);
}
// The function entry ring (empty until the function trace was turned on);
// the RAM-code interpreter keeps no block log.
void debug_server_freeze_dump_fn_entry_json(FILE* f, uint32_t limit) {
  if (!f) return;
  const FnEntryRecord* ring = dbg_load(g_fn_ring.entry);
  // The end is read once, so entries added during the walk do not prolong it.
  const uint64_t end = dbg_load(g_fn_ring.entry_seq);
  std::fputc('[', f);
  if (ring) {
    // With end 100000 and limit 65536 the walk starts at 34464; with end 500 it starts at 0, which
    // avoids an unsigned wrap.
    uint64_t first = end > limit ? end - limit : 0;
    // Numbers further back than the ring's size have had their slots reused, so the start moves up
    // to the oldest one that can still be there.
    if (end > kFnRingRecords && end - kFnRingRecords > first) first = end - kFnRingRecords;
    // Tracks whether a record was printed rather than testing the index, since the first records
    // may be skipped and must not leave a leading comma.
    bool comma = false;
    for (uint64_t n = first; n < end; ++n) {
      const FnEntryRecord& r = ring[n & (kFnRingRecords - 1)];
      if (dbg_load(r.seq) != n) continue;  // being rewritten
      std::fprintf(f,
                   "%s\n    {\"seq\":%llu,\"func\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
                   "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"t1\":\"0x%08X\",\"frame\":%u}",
                   comma ? "," : "", static_cast<unsigned long long>(n), dbg_load(r.func), dbg_load(r.ra),
                   dbg_load(r.a0), dbg_load(r.a1), dbg_load(r.a2), dbg_load(r.a3), dbg_load(r.t1), dbg_load(r.frame));
      comma = true;
    }
  }
  std::fputc(']', f);
}
void debug_server_freeze_dump_dirty_block_json(FILE* f, uint32_t) {
  if (f) std::fputs("[]", f);
}

}  // extern "C"

// ---- freeze_check ----

namespace {

// The functions entered most recently: 16 slots {func, count} in
// first-seen order; once all are taken a new function replaces the first
// slot of the smallest count only when that count is 1. Sorted by count,
// highest first (first-seen order among equals).
struct RecentFunctions {
  // Only the first "used" slots carry meaning.
  uint32_t func[16], count[16];
  int used = 0;
  // Lowest and highest function address over the whole window, including functions that got no
  // slot.
  uint32_t lo = 0, hi = 0;
  uint64_t examined = 0;
};

// Walks the window from oldest to newest and returns an all-zero result when there is no ring or
// nothing was recorded. The window must be positive because it is cast to unsigned; the caller
// clamps it.
RecentFunctions recent_functions(int window) {
  RecentFunctions h{};
  const FnEntryRecord* ring = g_fn_ring.entry;
  const uint64_t end = g_fn_ring.entry_seq;
  if (!ring || end == 0) return h;
  // With window 256, end 1000 gives start 744 and 256 records examined; end 100 gives start 0 and
  // 100 examined.
  const uint64_t start = static_cast<uint64_t>(window) >= end ? 0 : end - static_cast<uint64_t>(window);
  h.examined = end - start;
  for (uint64_t n = start; n < end; ++n) {
    const uint32_t f = ring[n & (kFnRingRecords - 1)].func;
    // The first record seeds both bounds; starting from the initial 0, lo could never move up to a
    // real address.
    if (n == start || f < h.lo) h.lo = f;
    if (n == start || f > h.hi) h.hi = f;
    int i = 0;
    while (i < h.used && h.func[i] != f) ++i;
    if (i < h.used) {
      ++h.count[i];
    } else if (h.used < 16) {
      h.func[h.used] = f;
      h.count[h.used++] = 1;
    } else {
      int least = 0;
      for (int j = 1; j < 16; ++j)
        if (h.count[j] < h.count[least]) least = j;
      // The newcomer inherits the count of 1, which is already right for it. If the smallest count
      // is 2 or more, the entry gets no slot but still counts in examined, lo and hi.
      if (h.count[least] == 1) h.func[least] = f;
    }
  }
  for (int i = 1; i < h.used; ++i)  // stable: insertion sort by count, highest first
    for (int j = i; j > 0 && h.count[j] > h.count[j - 1]; --j) {
      std::swap(h.func[j], h.func[j - 1]);
      std::swap(h.count[j], h.count[j - 1]);
    }
  return h;
}

// Builds the reply in one fixed buffer: the counters first, then as many histogram entries as fit,
// then the closing brackets.
void handle_freeze_check(int id, const char* line) {
  // The clamp keeps the window positive for the unsigned arithmetic in recent_functions and bounds
  // the walk to 65536 entries.
  const int window = std::clamp(json_get_int(line, "window", 256), 1, 65536);
  const RecentFunctions recent = recent_functions(window);
  uint64_t total_checks = 0, entries = 0, reentry = 0;
  uint32_t dispatch_count = 0, in_exc = 0, cooldown = 0;
  psx_get_freeze_diag(&total_checks, &dispatch_count, &in_exc, &cooldown, &entries, &reentry);
  int sio_pending = 0, card = 0;
  int32_t countdown = 0;
  uint16_t stat = 0, ctrl = 0;
  sio_get_freeze_diag(&sio_pending, &countdown, &stat, &ctrl, &card);
  const SioIrqRecord* irq_ring = nullptr;
  uint32_t irq_index = 0;
  const uint32_t sio_irq_total = sio_get_irq_ring(&irq_ring, &irq_index);
  char buf[8192];
  // Format and arguments are matched by position only, so a new field needs its specifier and its
  // argument at the same place in both lists. The 64-bit counters are cast to fit %llu.
  int n = std::snprintf(
      buf, sizeof buf,
      "{\"id\":%d,\"ok\":true,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"total_checks\":%llu,"
      "\"dispatch_count\":%u,\"in_exception\":%u,\"post_exception_cooldown\":%u,\"exception_entries\":%llu,"
      "\"exception_reentry_blocks\":%llu,\"sio_irq_pending\":%d,\"sio_irq_countdown\":%d,\"sio_stat\":\"0x%04X\","
      "\"sio_ctrl\":\"0x%04X\",\"sio_card_active\":%d,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
      "\"async_rfe_resume_pc\":\"0x%08X\",\"dirty_safe_resume_pc\":\"0x%08X\",\"async_rfe_set\":0,"
      "\"async_rfe_fire\":%llu,\"reach_dirty\":%llu,\"reach_traps\":%llu,\"reach_async\":\"0x%08X\","
      "\"dirty_ram_blocks\":%llu,\"dirty_ram_insns\":%llu,\"dirty_ram_aborts\":%llu,\"dirty_ram_guard_yields\":%llu,"
      "\"slice_fired\":%llu,\"slice_irq_taken\":%llu,\"slice_block\":\"0x%08X\",\"slice_first_pc\":\"0x%08X\","
      "\"slice_first_insn\":\"0x%08X\",\"slice_committed\":\"0x%08X\",\"slice_istat\":\"0x%08X\","
      "\"slice_imask\":\"0x%08X\",\"slice_sr\":\"0x%08X\",\"slice_entry_deliverable\":%u,"
      "\"fn_entry_total\":%llu,\"sio_irq_total\":%u,\"sio_byte_seq\":%u,\"mc_max_state\":%u,\"mc_aborts\":%u,"
      "\"mc_read_done\":%u,\"tx_writes\":%u,\"psx_cycle_count\":%llu,\"frame_count\":%llu,\"paused\":0,"
      "\"step_count\":0,\"run_to\":0,\"client_connected\":%d,\"window\":%d,\"recent_func_min\":\"0x%08X\","
      "\"recent_func_max\":\"0x%08X\",\"recent_total\":%llu,\"pczero_count\":%llu,\"pczero_addr\":\"0x%08X\","
      "\"pczero_ra\":\"0x%08X\",\"pczero_in_exc\":%u,\"pczero_async_rfe\":\"0x%08X\","
      "\"pczero_dirty_safe\":\"0x%08X\",\"nestgate_depth\":0,\"nestgate_rfepend\":0,\"nestgate_escreason\":0,"
      "\"nestgate_iec\":0,\"hist\":[",
      id, g_debug_current_func_addr, g_debug_last_store_pc, static_cast<unsigned long long>(total_checks),
      dispatch_count, in_exc, cooldown, static_cast<unsigned long long>(entries),
      static_cast<unsigned long long>(reentry), sio_pending, countdown, stat, ctrl, card, g_psx_i_stat, g_psx_i_mask,
      g_async_rfe_resume_pc, g_dirty_safe_resume_pc, static_cast<unsigned long long>(g_async_rfe_fire_count),
      static_cast<unsigned long long>(g_sentinel_reach_dirty), static_cast<unsigned long long>(g_sentinel_reach_traps),
      g_sentinel_reach_async, static_cast<unsigned long long>(g_dirty_ram_blocks_run),
      static_cast<unsigned long long>(g_dirty_ram_insns_run), static_cast<unsigned long long>(g_dirty_ram_aborts),
      static_cast<unsigned long long>(g_dirty_ram_guard_yields), static_cast<unsigned long long>(g_slice_fired),
      static_cast<unsigned long long>(g_slice_irq_taken), g_slice_last_block, g_slice_last_first_pc,
      g_slice_last_first_insn, g_slice_last_committed, g_slice_last_istat, g_slice_last_imask, g_slice_last_sr,
      g_slice_entry_deliverable, static_cast<unsigned long long>(g_fn_ring.entry_seq), sio_irq_total, sio_get_seq(),
      sio_get_mc_max_state(), sio_get_mc_abort_count(), sio_get_mc_read_done(), sio_get_tx_writes(),
      static_cast<unsigned long long>(psx_get_cycle_count()), static_cast<unsigned long long>(s_frame_count),
      debug_server_is_connected(), window, recent.lo, recent.hi,
      static_cast<unsigned long long>(recent.examined), static_cast<unsigned long long>(g_pczero_count), g_pczero_addr,
      g_pczero_ra, g_pczero_in_exc, g_pczero_async_rfe, g_pczero_dirty_safe);
  // snprintf returns the length it needed, so 8192 or more means the text was cut. An error is
  // sent then, as cut JSON could not be parsed.
  if (n < 0 || static_cast<size_t>(n) >= sizeof buf) return debug_reply_error(id, "reply too large");
  size_t len = static_cast<size_t>(n);
  // An entry takes at most 41 characters, comma included, so starting below 8128 leaves room for
  // it and for the ending.
  for (int i = 0; i < recent.used && len < 8128; ++i) {
    const int k = std::snprintf(buf + len, sizeof buf - len, "%s{\"func\":\"0x%08X\",\"count\":%u}", i ? "," : "",
                                recent.func[i], recent.count[i]);
    // The 3 reserves space for the two closing brackets and the terminator. On a break, len still
    // points before the rejected entry, which the ending then overwrites.
    if (k < 0 || len + static_cast<size_t>(k) + 3 > sizeof buf) break;
    len += static_cast<size_t>(k);
  }
  // Copies three bytes so that the terminating null comes along.
  std::memcpy(buf + len, "]}", 3);
  debug_server_send_line(buf);
}

}  // namespace

extern const DebugCommand kFreezeCommands[] = {
    {"freeze_check", handle_freeze_check},
    {nullptr, nullptr},
};
