// The interpreter detail report, its preload snapshot, and the BIOS phase
// line.
#include "debug/interp_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/interpreter.h"
#include "debug/debug_overlay.h"
#include "debug/fntrace.h"
#include "psx_debug.h"

// Splits interpreter activity into before and after game entry and reports both as JSON, along
// with one printed line on how the BIOS phase ended. At game load the running totals are frozen
// into this global and the per-address rows are folded into it by place and zeroed. A later report
// subtracts the frozen totals from the live ones, and its per-address rows hold only what came
// after. The phase line reads the same table, so its counts depend on whether it runs before or
// after that zeroing.
PsxInterpPreload dirty_ram_pc_table_preload;

namespace {

// The order is the index order of the miss counters. The 20-element arrays use it twice: i for the
// above-kernel half and 10 + i for the kernel half.
const char* const kMissReasons[10] = {"miss_cached",  "no_unit",   "stale_bytes", "outside_window", "device_touch",
                                      "native_off",   "diff_gate", "rank",        "bad_entry",      "mod_entry_hook"};
const char* const kPlaces[3] = {"kernel", "text", "overlay"};

// Returns an index into kPlaces. Only pc is stripped of its segment bits, so the bounds must be
// physical already: 0x80012340 and 0xA0012340 both compare as 0x00012340. The kernel test comes
// first and wins if the ranges overlap. Whatever is in neither range counts as overlay, ROM
// addresses included.
int place_of(uint32_t pc, uint32_t kernel_end, uint32_t text_lo, uint32_t text_hi) {
  const uint32_t a = pc & 0x1FFFFFFFu;
  if (a < kernel_end) return 0;
  if (a >= text_lo && a < text_hi) return 1;
  return 2;
}

// Appends pieces into a fixed buffer; once one does not fit the position
// turns negative for good.
class Writer {
 public:
  Writer(char* buf, int size) : buf_(buf), size_(size) {}
  // The format attribute counts the implicit this as argument 1, hence 2 and 3.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    if (pos_ < 0) return;
    const int room = size_ - pos_;
    va_list ap;
    va_start(ap, format);
    const int n = room > 0 ? std::vsnprintf(buf_ + pos_, static_cast<size_t>(room), format, ap) : -1;
    va_end(ap);
    // vsnprintf returns the length it wanted, without the terminator. With room for 10 bytes a
    // 9-character piece fits, while one of 10 was cut and counts as a failure.
    if (n < 0 || n >= room) {
      pos_ = -1;
      return;
    }
    pos_ += n;
  }
  int pos() const { return pos_; }

 private:
  char* buf_;
  int size_;
  int pos_ = 0;
};

void counters(Writer& w, const PsxInterpCounters& c) {
  w.add("{\"blocks_run\": %llu, \"insns_run\": %llu, \"aborts\": %llu, \"guard_yields\": %llu, "
        "\"native_handoffs\": %llu}",
        static_cast<unsigned long long>(c.blocks_run), static_cast<unsigned long long>(c.insns_run),
        static_cast<unsigned long long>(c.aborts), static_cast<unsigned long long>(c.guard_yields),
        static_cast<unsigned long long>(c.native_handoffs));
}

void places(Writer& w, const PsxInterpPlaces& p) {
  w.add("{");
  for (int i = 0; i < 3; ++i)
    w.add("%s\"%s\": {\"addresses\": %u, \"hits\": %llu, \"entries\": %llu}", i ? ", " : "", kPlaces[i],
          p.addresses[i], static_cast<unsigned long long>(p.hits[i]), static_cast<unsigned long long>(p.entries[i]));
  w.add("}");
}

// Expects 20 counters: the first ten are printed as above_kernel, the last ten as kernel.
void misses(Writer& w, const uint64_t* m) {
  w.add("{\"above_kernel\": {");
  for (int i = 0; i < 10; ++i)
    w.add("%s\"%s\": %llu", i ? ", " : "", kMissReasons[i], static_cast<unsigned long long>(m[i]));
  w.add("}, \"kernel\": {");
  for (int i = 0; i < 10; ++i)
    w.add("%s\"%s\": %llu", i ? ", " : "", kMissReasons[i], static_cast<unsigned long long>(m[10 + i]));
  w.add("}}");
}

// Strict ordering by dispatches, with ties going to the lower address, so equal counts come out in
// the same order whatever their place in the table.
bool hotter(const PsxDirtyPcEntry& a, const PsxDirtyPcEntry& b) {
  return a.dispatches != b.dispatches ? a.dispatches > b.dispatches : a.entry_pc < b.entry_pc;
}

}  // namespace

extern "C" {

const char* psx_interp_miss_reason_name(unsigned reason) { return reason < 10 ? kMissReasons[reason] : "unknown"; }

// Gives 0 before the game has started, and also when the total is below its frozen value, where
// the unsigned subtraction would wrap. A total of 150 against 100 at entry gives 50; 40 against
// 100 gives 0.
uint64_t psx_interp_after_entry(uint64_t total, uint64_t at_entry, int started) {
  return started && total >= at_entry ? total - at_entry : 0;
}

// Has to run before psx_interp_preload_close: once game_started is set, the frozen values are left
// alone. The copy is sized by the destination, because the array parameter is really a pointer.
void psx_interp_preload_counters(PsxInterpPreload* out, const PsxInterpCounters* c, const uint64_t miss[20]) {
  if (!out || out->game_started) return;
  if (c) out->counters = *c;
  if (miss) std::memcpy(out->miss, miss, sizeof out->miss);
}

// Adds to whatever out->places already holds, so out should start zeroed. A null table still marks
// the game as started and records the frame.
void psx_interp_preload_close(PsxDirtyPcEntry* table, unsigned rows, uint32_t kernel_end, uint32_t text_lo,
                              uint32_t text_hi, uint64_t frame, PsxInterpPreload* out) {
  if (!out) return;
  for (unsigned i = 0; table && i < rows; ++i) {
    PsxDirtyPcEntry& e = table[i];
    if (!e.entry_pc || !e.dispatches) continue;
    const int p = place_of(e.entry_pc, kernel_end, text_lo, text_hi);
    out->places.addresses[p] += 1;
    out->places.hits[p] += e.dispatches;
    out->places.entries[p] += e.entries;
    // The row keeps its address; its counters start again.
    e.dispatches = e.insns = e.entries = 0;
    // The unit details and last caller go with the counts, so a row reported later shows only what
    // was stored since game entry.
    e.resident_crc = 0;
    e.resident_crc_valid = 0;
    e.last_entry_ra = 0;
  }
  out->game_started = 1;
  out->frame = frame;
}

// Zeroing first matters for the miss counters, which stay 0 when no overlay hook fills them. The
// table is passed as a pointer to the live rows, while the preload is copied.
void psx_interp_report_input(PsxInterpReportInput* in) {
  if (!in) return;
  std::memset(in, 0, sizeof *in);
  in->armed = dirty_ram_text_image_range(&in->lo, &in->hi);
  in->native_blocked = dirty_ram_text_native_blocked();
  in->diverged_pages = dirty_ram_text_diverged_pages();
  PsxTextMismatchRecord rec{};
  dirty_ram_text_exact_mismatch_stats(&in->exact_mismatches, &rec);
  in->mm_range = rec.range_start;
  in->mm_len = rec.range_length;
  in->mm_at = rec.mismatch_address;
  in->mm_live_byte = rec.live_byte;
  in->mm_image_byte = rec.reference_byte;
  // The same limit is passed to psx_interp_preload_close in psx_interp_game_loaded. If the two
  // differed, preload and current rows would be sorted into places by different rules.
  in->kernel_end = 0x10000;
  in->text_lo = g_text_image_lo;
  in->text_hi = g_overlay_region_floor;
  // Values are matched to fields by position, so their order must follow the struct.
  in->counters = PsxInterpCounters{g_dirty_ram_blocks_run, g_dirty_ram_insns_run, g_dirty_ram_aborts,
                                   g_dirty_ram_guard_yields, g_dirty_ram_native_handoffs};
  in->table = g_dirty_ram_pc_table;
  in->rows = PSX_DIRTY_PC_TABLE_ENTRIES;
  const DebugOverlayHooks* o = debug_overlay();
  if (o && o->miss_reasons) o->miss_reasons(in->miss, in->miss + 10);
  in->preload = dirty_ram_pc_table_preload;
}

// The order is fixed: read the totals, freeze them, then close. Closing sets game_started, after
// which psx_interp_preload_counters refuses to store anything.
void psx_interp_game_loaded(void) {
  PsxInterpReportInput in;
  psx_interp_report_input(&in);
  psx_interp_preload_counters(&dirty_ram_pc_table_preload, &in.counters, in.miss);
  psx_interp_preload_close(g_dirty_ram_pc_table, PSX_DIRTY_PC_TABLE_ENTRIES, 0x10000, in.text_lo, in.text_hi,
                           s_frame_count, &dirty_ram_pc_table_preload);
}

void psx_interp_preload_reset(void) { std::memset(&dirty_ram_pc_table_preload, 0, sizeof dirty_ram_pc_table_preload); }

// Returns the length written without the terminator, or -1 with an empty string if the text did
// not fit, so a caller never gets half a JSON object.
int psx_interp_report_json(char* buf, int size, const PsxInterpReportInput* in) {
  if (!buf || size < 1 || !in) return -1;
  // One pass over the table: the places and the 32 hottest rows.
  PsxInterpPlaces now{};
  uint32_t addresses = 0;
  constexpr int kHot = 32;
  PsxDirtyPcEntry hot[kHot];
  int nhot = 0;
  for (uint32_t i = 0; in->table && i < in->rows; ++i) {
    const PsxDirtyPcEntry& e = in->table[i];
    if (!e.entry_pc || !e.dispatches) continue;
    const int p = place_of(e.entry_pc, in->kernel_end, in->text_lo, in->text_hi);
    now.addresses[p] += 1;
    now.hits[p] += e.dispatches;
    now.entries[p] += e.entries;
    ++addresses;
    // hot is kept sorted, hottest first. Once it is full, a row that does not beat the last one
    // cannot enter.
    if (nhot == kHot && !hotter(e, hot[kHot - 1])) continue;
    // Insertion from the end: take a new slot, or give up the last one, and shift colder rows
    // down. With 9, 5, 3 held, a 7 starts at index 3, moves 3 and 5 down and lands at index 1.
    int at = nhot < kHot ? nhot++ : kHot - 1;
    while (at > 0 && hotter(e, hot[at - 1])) {
      hot[at] = hot[at - 1];
      --at;
    }
    hot[at] = e;
  }
  const PsxInterpPreload& pre = in->preload;
  const int started = pre.game_started != 0;
  const PsxInterpCounters& c = in->counters;
  const PsxInterpCounters after = {
      psx_interp_after_entry(c.blocks_run, pre.counters.blocks_run, started),
      psx_interp_after_entry(c.insns_run, pre.counters.insns_run, started),
      psx_interp_after_entry(c.aborts, pre.counters.aborts, started),
      psx_interp_after_entry(c.guard_yields, pre.counters.guard_yields, started),
      psx_interp_after_entry(c.native_handoffs, pre.counters.native_handoffs, started)};
  uint64_t miss_after[20];
  for (int i = 0; i < 20; ++i) miss_after[i] = psx_interp_after_entry(in->miss[i], pre.miss[i], started);

  Writer w(buf, size);
  w.add("{\n    \"text_guard\": {\"armed\": %d, \"lo\": \"0x%08X\", \"hi\": \"0x%08X\", \"native_blocked\": %llu, "
        "\"diverged_pages\": %u, \"exact_mismatches\": %llu, \"last_mismatch\": {\"range\": \"0x%08X\", \"len\": %u, "
        "\"at\": \"0x%08X\", \"live_byte\": %u, \"image_byte\": %u}},\n",
        in->armed ? 1 : 0, in->lo, in->hi, static_cast<unsigned long long>(in->native_blocked), in->diverged_pages,
        static_cast<unsigned long long>(in->exact_mismatches), in->mm_range, in->mm_len, in->mm_at, in->mm_live_byte,
        in->mm_image_byte);
  w.add("    \"ranges\": {\"kernel_end\": \"0x%08X\", \"text_lo\": \"0x%08X\", \"text_hi\": \"0x%08X\"},\n",
        in->kernel_end, in->text_lo, in->text_hi);
  w.add("    \"interpreter\": ");
  counters(w, c);
  w.add(",\n    \"interpreter_after_game_entry\": ");
  counters(w, after);
  // These rows were zeroed at game load, so by_place and hottest cover the time since then, unlike
  // the whole-run totals under interpreter.
  w.add(",\n    \"per_address\": {\"table_size\": %u, \"addresses\": %u, \"by_place\": ", in->rows, addresses);
  places(w, now);
  w.add(", \"preload\": {\"game_started\": %d, \"frame\": %llu, \"addresses\": %u, \"by_place\": ", started,
        static_cast<unsigned long long>(pre.frame),
        pre.places.addresses[0] + pre.places.addresses[1] + pre.places.addresses[2]);
  places(w, pre.places);
  w.add(", \"interpreter\": ");
  // Until the game starts nothing has been frozen, and the whole run so far is preload, so the
  // live totals are shown instead. The preload misses below follow the same rule.
  counters(w, started ? pre.counters : c);
  w.add("}, \"hottest_max\": %d, \"hottest\": [", kHot);
  for (int i = 0; i < nhot; ++i) {
    const PsxDirtyPcEntry& e = hot[i];
    w.add("%s\n      {\"pc\": \"0x%08X\", \"place\": \"%s\", \"hits\": %llu, \"entries\": %llu, \"insns\": %llu, "
          "\"last_caller_ra\": \"0x%08X\", \"unit_crc\": \"0x%08X\", \"unit_valid\": %u}",
          i ? "," : "", e.entry_pc, kPlaces[place_of(e.entry_pc, in->kernel_end, in->text_lo, in->text_hi)],
          static_cast<unsigned long long>(e.dispatches), static_cast<unsigned long long>(e.entries),
          static_cast<unsigned long long>(e.insns), e.last_entry_ra, e.resident_crc, e.resident_crc_valid);
  }
  w.add("]},\n    \"loader_miss\": ");
  misses(w, in->miss);
  w.add(",\n    \"loader_miss_after_game_entry\": ");
  misses(w, miss_after);
  w.add(",\n    \"loader_miss_preload\": ");
  misses(w, started ? pre.miss : in->miss);
  w.add("\n  }");
  // The writer stays negative after a failed piece, so this one check covers all the calls above.
  if (w.pos() < 0) {
    buf[0] = '\0';
    return -1;
  }
  return w.pos();
}

// ---- The BIOS phase line ----

int bios_phase_place(uint32_t address) {
  // Expects an address without segment bits. The shell ranges include both ends, and the gap from
  // 0x10000 to 0x2FFFF falls through to 3, as does 0x97FF0 and up.
  if (address < 0x10000u) return 0;
  if (address >= 0x30000u && address <= 0x5AFFFu) return 1;
  if (address >= 0x5B000u && address <= 0x97FEFu) return 2;
  return 3;
}

void bios_phase_count_table(const PsxDirtyPcEntry* rows, unsigned count, BiosPhaseSummary* out) {
  if (!out) return;
  std::memset(out, 0, sizeof *out);
  // Starts at the largest value so the first address seen becomes the minimum; places that saw
  // none go back to 0 at the end.
  for (int p = 0; p < 4; ++p) out->min[p] = 0xFFFFFFFFu;
  for (unsigned i = 0; rows && i < count; ++i) {
    if (!rows[i].entry_pc || !rows[i].dispatches) continue;
    const uint32_t a = rows[i].entry_pc & 0x1FFFFFFFu;
    const int p = bios_phase_place(a);
    out->hits[p] += rows[i].dispatches;
    out->count[p] += 1;
    if (a < out->min[p]) out->min[p] = a;
    if (a > out->max[p]) out->max[p] = a;
  }
  for (int p = 0; p < 4; ++p)
    if (!out->count[p]) out->min[p] = 0;
}

// A null summary gives the short form without counts. Returns the length, or -1 with an empty
// buffer when the line does not fit.
int bios_phase_format(char* buf, size_t size, const char* end, uint64_t frame, const BiosPhaseSummary* s) {
  if (!buf || size == 0) return -1;
  const char* e = end ? end : "?";
  int n = 0;
  if (!s) {
    n = std::snprintf(buf, size, "tavrun: bios phase: end=%s frame=%llu", e, static_cast<unsigned long long>(frame));
  } else {
    char rom[32];
    // Moves shell RAM addresses to where they lie in ROM: 0x30000 becomes 0x1FC18000 and 0x5AFFF
    // becomes 0x1FC42FFF. Without any shell row, min and max are just 0, so "none" is printed.
    if (s->count[1])
      std::snprintf(rom, sizeof rom, "0x%08X-0x%08X", s->min[1] + 0x1FBE8000u, s->max[1] + 0x1FBE8000u);
    else
      std::snprintf(rom, sizeof rom, "none");
    n = std::snprintf(buf, size,
                      "tavrun: bios phase: end=%s frame=%llu disp_interp=%llu kernel=%llu shell=%llu shell_tail=%llu "
                      "other=%llu shell_pcs=%u shell_rom=%s",
                      e, static_cast<unsigned long long>(frame),
                      static_cast<unsigned long long>(s->hits[0] + s->hits[1] + s->hits[2] + s->hits[3]),
                      static_cast<unsigned long long>(s->hits[0]), static_cast<unsigned long long>(s->hits[1]),
                      static_cast<unsigned long long>(s->hits[2]), static_cast<unsigned long long>(s->hits[3]),
                      s->count[1], rom);
  }
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return -1;
  }
  return n;
}

}  // extern "C"

namespace {

bool s_phase_installed = false;
// Doubles as the latch: once a line is out, neither the entry hook nor the exit handler prints
// another.
int s_lines = 0;

void print_phase_line(const char* end, bool full) {
  char line[384];
  BiosPhaseSummary s;
  if (full) bios_phase_count_table(g_dirty_ram_pc_table, PSX_DIRTY_PC_TABLE_ENTRIES, &s);
  // A line that cannot be formatted leaves s_lines alone, so the exit handler may still print one.
  if (bios_phase_format(line, sizeof line, end, s_frame_count, full ? &s : nullptr) < 0) return;
  std::printf("%s\n", line);
  std::fflush(stdout);
  ++s_lines;
}

void on_exit_line() { bios_phase_on_exit(); }

}  // namespace

extern "C" {

void bios_phase_report_install(void) {
  // Without this check a second call would register the exit handler twice.
  if (s_phase_installed) return;
  s_phase_installed = true;
  g_fntrace_game_entry_hook = bios_phase_on_game_entry;
  std::atexit(on_exit_line);
}

// Counts come from the live table, so they span the BIOS phase only if this runs before
// psx_interp_game_loaded clears the rows.
void bios_phase_on_game_entry(void) {
  if (s_lines) return;
  print_phase_line("game_entry", true);
}

void bios_phase_on_exit(void) {
  if (s_lines) return;
  // If the game counts as started but the entry hook printed nothing, only the short line is
  // written, without table counts.
  if (fntrace_is_game_started()) print_phase_line("latch_without_entry", false);
  else print_phase_line("exit_no_game_entry", true);
}

int bios_phase_report_lines(void) { return s_lines; }

}  // extern "C"
