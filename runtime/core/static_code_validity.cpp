// The game's dispatch tables and the validity of its compiled code.
//
// The code generator emits, beside the game's native functions, a dispatch
// file with the rows that map guest addresses to native functions, a word
// index over the indexed part of the text, the code ranges each function
// was compiled from and the CRC-32 of every page piece of the compiled
// text. The references below are weak: a program without a game
// translation links none of them and every lookup answers "no row".
#include <cstring>
#include <vector>

#include "core/bios_backend.h"
#include "base/crc32.h"
#include "psx_core_seams.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "psx_mods.h"
#include "core/vsync_query.h"

extern "C" {
typedef struct PsxGameDispatchEntry {
  uint32_t entry_pc;     // KSEG0 address of an entry or continuation
  uint32_t entry_label;  // pc before the call: 0 for an entry, entry_pc for a continuation
  uint32_t first_range;
  uint32_t range_count;
  PsxGuestFn fn;
} PsxGameDispatchEntry;

extern const PsxGameDispatchEntry k_psx_game_dispatch[] __attribute__((weak));
extern const uint32_t k_psx_game_dispatch_count __attribute__((weak));
extern const uint16_t k_psx_game_dispatch_index[] __attribute__((weak));
extern const uint32_t k_psx_game_dispatch_index_base __attribute__((weak));
extern const uint32_t k_psx_game_dispatch_index_count __attribute__((weak));
extern const uint32_t k_psx_game_code_ranges[] __attribute__((weak));  // {start, length} pairs
extern const uint32_t k_psx_game_source_page_crc32[] __attribute__((weak));
extern const uint32_t k_psx_game_source_page_count __attribute__((weak));
extern const uint32_t k_psx_game_text_base __attribute__((weak));
extern const uint32_t k_psx_game_text_size __attribute__((weak));
extern const uint32_t k_psx_game_blocks[] __attribute__((weak));  // {pc, words, cycles | timed << 16}
extern const uint32_t k_psx_game_block_count __attribute__((weak));
}

namespace {

// The window of this game's compiled text and its indexed part, used when
// the generated file does not state its own.
constexpr uint32_t kTextBase = 0x10100u;
constexpr uint32_t kTextSize = 0xC000u;
constexpr uint32_t kIndexBase = 0x10CD8u;
constexpr uint32_t kIndexWords = 10016u;
constexpr uint32_t kTextPieces = 13u;

bool tables() { return &k_psx_game_dispatch != nullptr && &k_psx_game_dispatch_index != nullptr; }

uint32_t text_base() { return &k_psx_game_text_base ? k_psx_game_text_base & 0x1FFFFFFFu : kTextBase; }
uint32_t text_size() { return &k_psx_game_text_size ? k_psx_game_text_size : kTextSize; }
uint32_t index_base() {
  return &k_psx_game_dispatch_index_base ? k_psx_game_dispatch_index_base & 0x1FFFFFFFu : kIndexBase;
}
uint32_t index_words() { return &k_psx_game_dispatch_index_count ? k_psx_game_dispatch_index_count : kIndexWords; }

// The row that answers for A exactly (the rows hold KSEG0 addresses, so the
// same code asked for under KUSEG or KSEG1 has none).
const PsxGameDispatchEntry* row_for(uint32_t a) {
  if (!tables() || (a & 3u) != 0) return nullptr;
  const uint32_t off = (a & 0x1FFFFFFFu) - index_base();
  if (off >= index_words() * 4u) return nullptr;
  const uint32_t i = k_psx_game_dispatch_index[off >> 2];
  if (i == 0) return nullptr;
  if (&k_psx_game_dispatch_count && i > k_psx_game_dispatch_count) return nullptr;
  const PsxGameDispatchEntry* row = &k_psx_game_dispatch[i - 1u];
  return row->entry_pc == a ? row : nullptr;
}

const uint32_t* ranges_of(const PsxGameDispatchEntry* row) {
  return &k_psx_game_code_ranges ? &k_psx_game_code_ranges[2u * row->first_range] : nullptr;
}

PsxStaticCallStats s_stats;

// One bit per word of the text window: the word lies in the code ranges of
// some row. Built on first use (the tables are constant).
std::vector<uint32_t> s_compiled_words;
bool s_compiled_built = false;

void build_compiled_words() {
  s_compiled_built = true;
  const uint32_t size = text_size();
  if (!tables() || !&k_psx_game_code_ranges || !&k_psx_game_dispatch_count || size == 0) return;
  const uint32_t base = text_base();
  const uint32_t words = (size + 3u) / 4u;
  s_compiled_words.assign((words + 31u) / 32u, 0u);
  for (uint32_t r = 0; r < k_psx_game_dispatch_count; ++r) {
    const PsxGameDispatchEntry& row = k_psx_game_dispatch[r];
    const uint32_t* ranges = &k_psx_game_code_ranges[2u * row.first_range];
    for (uint32_t k = 0; k < row.range_count; ++k) {
      const uint32_t a = ranges[2u * k] & 0x1FFFFFFFu;
      const uint32_t len = ranges[2u * k + 1u];
      if (len == 0) break;
      for (uint32_t off = 0; off < len; off += 4u) {
        const uint32_t w = (a + off - base) >> 2;
        if (a + off < base || w >= words) continue;
        s_compiled_words[w >> 5] |= 1u << (w & 31u);
      }
    }
  }
}

// One word per word of the text window: its native block's timing
// (psx_game_block_at). Built on first use.
std::vector<uint32_t> s_block_words;
bool s_blocks_built = false;

void build_block_words() {
  s_blocks_built = true;
  const uint32_t size = text_size();
  if (!&k_psx_game_blocks || !&k_psx_game_block_count || size == 0) return;
  const uint32_t base = text_base();
  const uint32_t words = (size + 3u) / 4u;
  s_block_words.assign(words, 0u);
  for (uint32_t b = 0; b < k_psx_game_block_count; ++b) {
    const uint32_t* row = &k_psx_game_blocks[3u * b];
    const uint32_t first = ((row[0] & 0x1FFFFFFFu) - base) >> 2;
    const uint32_t n = row[1], timed = row[2] >> 16;
    if ((row[0] & 0x1FFFFFFFu) < base || n == 0 || n > 0xFFFFu || timed > 0x7FFFu) continue;
    for (uint32_t k = 0; k < n && first + k < words; ++k) {
      uint32_t& w = s_block_words[first + k];
      if (w != 0) continue;  // a word of an earlier block keeps that block
      w = (n - k) | (k == 0 ? 0x80000000u | timed << 16 : 0u);
    }
  }
}

}  // namespace

uint64_t g_game_compiled_dispatches = 0;

extern "C" {

const uint32_t g_psx_game_text_base = text_base(), g_psx_game_text_size = text_size();

int psx_game_address_in_text(uint32_t address) {
  return (address & 0x1FFFFFFFu) - g_psx_game_text_base < g_psx_game_text_size;
}

int psx_game_text_compiled(uint32_t address) {
  if (!s_compiled_built) build_compiled_words();
  const uint32_t w = ((address & 0x1FFFFFFFu) - text_base()) >> 2;
  if (!psx_game_address_in_text(address) || (w >> 5) >= s_compiled_words.size()) return 0;
  return (s_compiled_words[w >> 5] >> (w & 31u)) & 1u;
}

uint32_t psx_game_block_at(uint32_t pc) {
  if (!s_blocks_built) build_block_words();
  const uint32_t w = ((pc & 0x1FFFFFFFu) - text_base()) >> 2;
  if ((pc & 3u) != 0 || !psx_game_address_in_text(pc) || w >= s_block_words.size()) return 0;
  return s_block_words[w];
}

int psx_game_resume_exact(uint32_t pc) {
  if (!psx_game_text_compiled(pc)) return 1;
  const PsxGameDispatchEntry* row = row_for(pc);
  return row && row->range_count != 0 && dirty_ram_text_native_ok_ranges_from(ranges_of(row), row->range_count, pc);
}

int psx_game_is_function_entry(uint32_t address) { return row_for(address) ? 1 : 0; }

int psx_game_text_native_ok(uint32_t address) {
  const PsxGameDispatchEntry* row = row_for(address);
  if (!row || row->range_count == 0) return 0;
  return dirty_ram_text_native_ok_ranges_from(ranges_of(row), row->range_count, address);
}

int psx_game_text_native_ok_full(uint32_t address) {
  const PsxGameDispatchEntry* row = row_for(address);
  if (!row || row->range_count == 0) return 0;
  return dirty_ram_text_native_ok_ranges(ranges_of(row), row->range_count);
}

int psx_dispatch_game_compiled(CPUState* cpu, uint32_t address) {
  const PsxGameDispatchEntry* row = row_for(address);
  if (!row || row->range_count == 0 ||
      !dirty_ram_text_native_ok_ranges_from(ranges_of(row), row->range_count, address))
    return 0;
  psx_check_interrupts_dispatch_entry(cpu, address);
  cpu->pc = row->entry_label;
  if (!psx_vsync_query_hle_try(cpu, address)) row->fn(cpu);
  g_game_compiled_dispatches++;
  return 1;
}

int psx_native_call_ok(uint32_t target) {
  // Everything the dispatcher would do first for a target in the compiled
  // text: the mods' replacements, the function overrides, the BIOS hook
  // (it claims the shell's entry before the game starts), the function
  // trace, the shell's window before the game starts, the two entries whose
  // dispatches are counted per frame, the vsync-query acceleration.
  if (g_psx_mod_guest_functions || g_psx_func_override_hook) return 0;
  if (target != 0 && target == psx_vsync_query_hle_function()) return 0;
  const int started = fntrace_is_game_started();
  // Not quiet only for an observer that takes the direct calls through the
  // call watch (the trace set it while answering): the call stays direct.
  if ((g_psx_bios_hle_hook && !started) || (!fntrace_dispatch_quiet() && !g_psx_call_watch)) return 0;
  const uint32_t p = target & 0x1FFFFFFFu;
  if ((!started && p - 0x30000u <= 0x13D43u) || target == 0x8001A954u || target == 0x80046264u) return 0;
  const PsxGameDispatchEntry* row = row_for(target);
  if (!row || row->range_count == 0 ||
      !dirty_ram_text_native_ok_ranges_from(ranges_of(row), row->range_count, target))
    return 0;
  return dirty_ram_text_ranges_pristine(ranges_of(row), row->range_count) ? 2 : 1;
}

int psx_bios_native_call_ok(uint32_t target) {
  // What the BIOS dispatcher would do first for a target with a row of its
  // own: the mods' replacements, the function overrides, the function trace
  // and the dispatch trace (the BIOS hook's claims the generated code asks
  // itself), the call vectors, the shell's window once the game has started
  // and written game text (the dirty-RAM runs), the kernel's RAM copy.
  if (g_psx_mod_guest_functions || g_psx_func_override_hook || g_psx_trace_dispatch || !fntrace_dispatch_quiet())
    return 0;
  const uint32_t p = target & 0x1FFFFFFFu;
  if ((target & 0x1FFFFFEFu) == 0xA0u || p == 0xC0u) return 0;
  // The ROM does not change: the verdict holds until the epoch moves.
  if (p - 0x1FC00000u <= 0x7FFFFu) return 2;
  if (p - 0x30000u <= 0x13D43u && fntrace_is_game_started()) return 0;
  if (psx_game_address_in_text(target) && dirty_ram_is_dirty(p)) return 0;
  // A kernel body is compared (and counted) on each call, as the
  // dispatcher does on each dispatch.
  const uint32_t key = p & g_psx_ram_mask;
  if (key - 0x500u <= 0x469Fu) return psx_kernel_bless_dispatchable(key) ? 1 : 0;
  return 1;
}

const uint32_t* psx_game_source_page_crc32(uint32_t* count, uint32_t* base, uint32_t* size) {
  if (count) *count = &k_psx_game_source_page_count ? k_psx_game_source_page_count : kTextPieces;
  if (base) *base = text_base();
  if (size) *size = text_size();
  return &k_psx_game_source_page_crc32 ? k_psx_game_source_page_crc32 : nullptr;
}

uint32_t psx_text_source_mismatch(const uint8_t* src, uint32_t src_addr, uint32_t src_len,
                                  const uint32_t* page_crcs, uint32_t page_count, uint32_t text_addr,
                                  uint32_t text_len, uint32_t* bitmap, uint32_t bitmap_words,
                                  uint32_t* first_page_out) {
  if (first_page_out) *first_page_out = 0;
  if (!src || src_len == 0 || !bitmap || bitmap_words == 0 || !page_crcs || page_count == 0 || text_len == 0)
    return 0;
  uint32_t marked = 0;
  auto mark = [&](uint32_t a) {
    if ((a >> 17) >= bitmap_words) return;
    const uint32_t page = a >> 12;
    uint32_t& w = bitmap[page >> 5];
    const uint32_t m = 1u << (page & 31);
    if (w & m) return;
    w |= m;
    if (marked++ == 0 && first_page_out) *first_page_out = a & 0xFFFFF000u;
  };
  // Page pieces of [start, start + len): each ends at the next 4 KB
  // boundary or at the end.
  if (src_addr != text_addr) {
    const uint64_t end = static_cast<uint64_t>(src_addr) + src_len;
    for (uint64_t a = src_addr; a < end; a = (a & ~0xFFFull) + 0x1000u) mark(static_cast<uint32_t>(a));
    return marked;
  }
  const uint64_t end = static_cast<uint64_t>(text_addr) + text_len;
  uint32_t piece = 0;
  for (uint64_t a = text_addr; a < end && piece < page_count; ++piece) {
    uint64_t next = (a & ~0xFFFull) + 0x1000u;
    if (next > end) next = end;
    const uint32_t o = static_cast<uint32_t>(a - text_addr);
    const uint32_t n = static_cast<uint32_t>(next - a);
    if (src_len < static_cast<uint64_t>(o) + n || crc32_compute(src + o, n) != page_crcs[piece])
      mark(static_cast<uint32_t>(a));
    a = next;
  }
  return marked;
}

int psx_static_code_valid(PsxStaticCallCache* cache, const uint32_t* ranges, uint32_t count, uint32_t address) {
  s_stats.checks++;
  if (!cache || !ranges || count == 0 || count > 4096u) {
    s_stats.full_checks++;
    return dirty_ram_text_native_ok_ranges_from(ranges, count, address);
  }
  const uint64_t rev = dirty_ram_text_validation_revision();
  const bool current = cache->ranges == ranges && cache->count == count && cache->revision == rev &&
                       cache->ram_mask == g_psx_ram_mask;
  uint64_t sum = 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t start = ranges[2 * i], length = ranges[2 * i + 1];
    const uint32_t off = start & g_psx_ram_mask & 0x1FFFFFFFu;
    if ((start & 0x1F800000u) != 0 || length == 0 || off >= g_psx_ram_size || g_psx_ram_size - off < length) {
      s_stats.full_checks++;
      return dirty_ram_text_native_ok_ranges_from(ranges, count, address);
    }
    if (!current) overlay_watch_set_range(off, length);
    sum += overlay_watch_pagegen_sum64(off, length);
  }
  if (current && sum == cache->pagegen_sum) {
    s_stats.cache_hits++;
    return cache->verdict;
  }
  s_stats.full_checks++;
  const int r = dirty_ram_text_native_ok_ranges_from(ranges, count, address);
  cache->ranges = ranges;
  cache->count = count;
  cache->ram_mask = g_psx_ram_mask;
  cache->revision = rev;
  cache->pagegen_sum = sum;
  cache->verdict = r != 0;
  return r;
}

void psx_static_call_note_entry(int kind) {
  if (kind != 0) s_stats.entries_kind_nonzero++;
  else s_stats.entries_kind_zero++;
}

int psx_game_translation_linked(void) {
  return tables() && &k_psx_game_dispatch_count && k_psx_game_dispatch_count > 0 ? 1 : 0;
}

void psx_static_call_get_stats(PsxStaticCallStats* out) {
  if (out) *out = s_stats;
}

int psx_kernel_patch_cmp(const PsxKernelPatchRange* ranges, uint32_t n, const uint8_t* ram, const uint8_t* rom,
                         uint32_t ram_base, uint32_t rom_off, uint32_t start, uint32_t end, uint64_t* skipped) {
  if (start >= end) return 0;
  auto differs = [&](uint32_t a, uint32_t b) {
    return std::memcmp(ram + a, rom + rom_off + (a - ram_base), b - a) != 0;
  };
  for (uint32_t i = 0; i < n && ranges; ++i) {
    if (start >= ranges[i].end) continue;
    if (ranges[i].start >= end) break;
    if (start < ranges[i].start && differs(start, ranges[i].start)) return 1;
    if (skipped) (*skipped)++;
    start = ranges[i].end < end ? ranges[i].end : end;
    if (start >= end) return 0;
  }
  return differs(start, end) ? 1 : 0;
}

int psx_kernel_patch_ends_at(const PsxKernelPatchRange* ranges, uint32_t n, uint32_t address) {
  for (uint32_t i = 0; i < n && ranges; ++i)
    if (ranges[i].end == address) return 1;
  return 0;
}

}  // extern "C"
