// Code-integrity books of main RAM: which 4 KB pages were written since
// their native code was known good, a reference image of the game's text
// with modified / diverged / foreign page bitmaps, and per-page generations
// for RAM that holds native overlay code. A store forgets what the
// interpreter ran on a page only when it meets a word that ran (or was
// dispatched to).
//
// Page = RAM offset >> 12; every bitmap has 64 words (2048 pages, 8 MB),
// word = page >> 5, bit = page & 31. The bus calls dirty_ram_note_ram_store
// for every store that dirty_ram_store_wants_note selects; everything else
// is called by dispatch, DMA, mods and the save-state restore.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "psx_core_seams.h"
#include "config/env_switches.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core/overlay_hooks.h"
#include "core_internal.h"

namespace {

constexpr uint32_t kWords = 64;
constexpr uint32_t kPages = 2048;
constexpr uint32_t kTextCompareBytes = 256;

uint32_t s_dirty[kWords];
uint32_t s_modified[kWords];
uint32_t s_diverged[kWords];
uint32_t s_foreign[kWords];
uint32_t s_page_gen[kPages];

// The reference image: a private copy, so that accepted rewrites
// (dirty_ram_text_bless) never write into the caller's buffer.
std::vector<uint8_t> s_image;
bool s_image_registered = false;

uint64_t s_revision = 1;
uint64_t s_compare_calls = 0;

// Addresses whose functions must run interpreted (dirty_ram_set_interp_sites),
// physical, sorted; empty almost always.
std::vector<uint32_t> s_interp_sites;

// One of the ranges holds an address of s_interp_sites.
bool ranges_hold_interp_site(const uint32_t* ranges, uint32_t count) {
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = ranges[2 * i] & 0x1FFFFFFFu, len = ranges[2 * i + 1];
    if (len == 0) break;
    const auto it = std::lower_bound(s_interp_sites.begin(), s_interp_sites.end(), a);
    if (it != s_interp_sites.end() && *it - a < len) return true;
  }
  return false;
}

int s_force_interp = -1;
int s_shellwin_interp = -1;

bool force_interp() {
  if (s_force_interp < 0) s_force_interp = psx_env_flag(PSX_ENV_FORCE_INTERP, 0);
  return s_force_interp != 0;
}

bool shellwin_interp() {
  if (s_shellwin_interp < 0) s_shellwin_interp = psx_env_flag(PSX_ENV_SHELLWIN_INTERP, 0);
  return s_shellwin_interp != 0;
}

inline bool bit(const uint32_t* bm, uint32_t page) {
  return page < kPages && ((bm[page >> 5] >> (page & 31)) & 1u) != 0;
}
inline void set_bit(uint32_t* bm, uint32_t page) {
  if (page < kPages) bm[page >> 5] |= 1u << (page & 31);
}
inline void clear_bit(uint32_t* bm, uint32_t page) {
  if (page < kPages) bm[page >> 5] &= ~(1u << (page & 31));
}

uint32_t words_in_use() { return (g_psx_ram_size / 4096u + 31u) / 32u; }

// A guest address or RAM offset as the offset the books are kept in.
uint32_t ram_offset(uint32_t addr) {
  uint32_t p = addr & 0x1FFFFFFFu;
  if ((addr & 0x1F800000u) == 0) p &= g_psx_ram_mask;
  return p;
}

// The pages of the low 64 KB whose stores the books must see: the first
// (its guarded words reach the bus through this filter), every page not
// yet marked dirty, and those where a store may send a kernel verdict back.
// A store into any other low page changes nothing the books keep.
uint32_t low_note_pages() {
  return 1u | (~s_dirty[0] & 0xFFFFu) | (psx_kernel_bless_store_pages() & 0xFFFFu);
}

// Rebuilds the bus's quick page filter: the low 64 KB's pages above, the
// pages of the text window not yet marked modified (a store into a marked
// page changes nothing the books keep) and the watched pages.
void rebuild_store_note_pages() {
  std::memcpy(g_dirty_ram_store_note_bitmap, g_psx_overlay_watch_bitmap, sizeof g_dirty_ram_store_note_bitmap);
  g_dirty_ram_store_note_bitmap[0] |= low_note_pages();
  if (!s_image_registered || g_psx_text_write_hi <= g_psx_text_write_lo) return;
  for (uint32_t p = g_psx_text_write_lo >> 12; p <= (g_psx_text_write_hi - 1u) >> 12; ++p)
    if (!bit(s_modified, p)) set_bit(g_dirty_ram_store_note_bitmap, p);
}

const uint8_t* ram() { return memory_get_ram_ptr(); }

// RAM [addr, addr + n) equals the reference there (addr inside the window).
bool equals_reference(uint32_t addr, uint32_t n, uint32_t* first_diff) {
  const uint8_t* live = ram() + addr;
  const uint8_t* ref = s_image.data() + (addr - g_psx_text_write_lo);
  if (std::memcmp(live, ref, n) == 0) return true;
  if (first_diff) {
    uint32_t i = 0;
    while (i < n && live[i] == ref[i]) ++i;
    *first_diff = addr + i;
  }
  return false;
}

// The page is to be treated as rewritten by the rules of dirty_ram_is_dirty,
// for an offset already reduced to RAM.
bool offset_dirty(uint32_t p) {
  if (p >= g_psx_ram_size) return false;
  if (force_interp() && p > 0xFFFFu) return true;
  if (shellwin_interp() && p >= 0x30000u && p <= 0x5AFFFu) return true;
  if (p >= g_overlay_region_floor) return true;
  if (p >= 0x10000u && p < g_text_image_lo) return true;
  return bit(s_dirty, p >> 12);
}

void clear_exec_slices(uint32_t page) {
  // 128 bytes = 32 words of one bit per RAM word: one 4 KB page.
  const uint32_t w = page * 32u;
  std::memset(&g_dirty_ram_exec_pc_bitmap[w], 0, 128);
  std::memset(&g_dirty_ram_dispatch_pc_bitmap[w], 0, 128);
  for (uint32_t plane = 0; plane < 3; ++plane)
    std::memset(&g_dirty_ram_dispatch_seg_bitmap[plane * PSX_INTERP_PC_BITMAP_WORDS + w], 0, 128);
  clear_bit(g_dirty_ram_exec_page_bitmap, page);
}

// The store's bytes [lo, hi] (RAM offsets, one page) meet a word that ran
// as code or was dispatched to: one bit per RAM word in each bitmap.
bool store_meets_code(uint32_t lo, uint32_t hi) {
  for (uint32_t wi = lo >> 2; wi <= hi >> 2; ++wi)
    if (tav_core::ram_word_held_code(wi)) return true;
  return false;
}

// A page that ran code forgets what ran there only when the store meets
// one of those words: data kept beside code (a table after a loop, a
// literal pool) leaves the page's record as it is, since every word that
// ran still holds what ran.
void page_store_effects(uint32_t page, uint32_t lo, uint32_t hi) {
  if (page * 4096u >= g_psx_ram_size) return;
  if (bit(g_dirty_ram_exec_page_bitmap, page) && store_meets_code(lo, hi)) clear_exec_slices(page);
  if (bit(g_psx_overlay_watch_bitmap, page)) {
    if (++s_page_gen[page] == 0) s_revision++;
  }
}

}  // namespace

uint32_t g_dirty_ram_code_gen = 1;
int g_psx_text_as_compiled_live = 0;
int tav_core::g_interp_as_compiled = 0;
uint32_t g_psx_text_write_lo = 0;
uint32_t g_psx_text_write_hi = 0;
uint32_t g_psx_overlay_watch_bitmap[64] = {};
uint32_t g_dirty_ram_exec_page_bitmap[64] = {};
uint32_t g_dirty_ram_store_note_bitmap[64] = {0xFFFFu};
uint32_t g_text_foreign_pages = 0;
uint32_t g_text_diverged_pages = 0;
uint64_t g_text_native_blocked = 0;
uint64_t g_text_exact_mismatches = 0;
uint32_t g_text_exact_last_range_lo = 0;
uint32_t g_text_exact_last_range_len = 0;
uint32_t g_text_exact_last_mismatch = 0;
uint32_t g_text_exact_last_live = 0;
uint32_t g_text_exact_last_ref = 0;

extern "C" {

namespace {
// Interpreted compiled text can stand for its compiled code only with a
// reference image and compiled dispatch in use.
void refresh_as_compiled_gate() { g_psx_text_as_compiled_live = s_image_registered && !force_interp() ? 1 : 0; }
}  // namespace

void dirty_ram_set_force_interp(int on) {
  s_force_interp = on ? 1 : 0;
  refresh_as_compiled_gate();
  psx_native_epoch_bump();
}
int dirty_ram_force_interp(void) { return force_interp() ? 1 : 0; }

void dirty_ram_note_ram_store(uint32_t off, uint32_t width, uint32_t value) {
  if (off <= 0xFFFFu) {
    const uint32_t page = off >> 12;
    if (!bit(s_dirty, page)) {
      set_bit(s_dirty, page);
      psx_native_epoch_bump();
      g_dirty_ram_code_gen++;
      rebuild_store_note_pages();
    }
    psx_kernel_bless_note_store(off);
  }
  if (s_image_registered && off >= g_psx_text_write_lo && off + width <= g_psx_text_write_hi) {
    const uint8_t* ref = s_image.data() + (off - g_psx_text_write_lo);
    for (uint32_t i = 0; i < width; ++i) {
      if (ref[i] != static_cast<uint8_t>(value >> (8 * i))) {
        if (!bit(s_modified, off >> 12)) {
          psx_native_epoch_bump();
          set_bit(s_modified, off >> 12);
          rebuild_store_note_pages();
        }
        break;
      }
    }
  }
  const uint32_t first = off >> 12;
  const uint32_t end = off + width - 1u;
  const uint32_t last = end >> 12;
  if (last != first) {
    page_store_effects(last, last << 12, end);
    page_store_effects(first, off, (last << 12) - 1u);
  } else {
    page_store_effects(first, off, end);
  }
  // Native overlay code under the store: the loader re-checks it.
  if (bit(g_psx_overlay_watch_bitmap, first) || bit(g_psx_overlay_watch_bitmap, last))
    psx_overlay_watched_code_write(off, width);
}

void dirty_ram_store_note_pages_changed(void) { rebuild_store_note_pages(); }

int dirty_ram_is_dirty(uint32_t addr) { return offset_dirty(ram_offset(addr)) ? 1 : 0; }

void dirty_ram_mark_executable_range(uint32_t addr, uint32_t len) {
  if (len == 0) return;
  const uint32_t lo = ram_offset(addr);
  if (lo >= g_psx_ram_size) return;
  uint32_t last = lo + (len - 1u);
  if (last < lo || last >= g_psx_ram_size) last = g_psx_ram_size - 1u;
  for (uint32_t p = lo >> 12; p <= last >> 12; ++p) set_bit(s_dirty, p);
  g_dirty_ram_code_gen++;
  psx_native_epoch_bump();
  if (lo <= 0xFFFFu) rebuild_store_note_pages();
}

int dirty_ram_text_native_ok(uint32_t addr) {
  if (force_interp() && addr > 0xFFFFu) return 0;
  if (!s_image_registered || addr < g_psx_text_write_lo || addr >= g_psx_text_write_hi)
    return 1 - dirty_ram_is_dirty(addr);
  const uint32_t page = addr >> 12;
  if ((g_text_foreign_pages != 0 && bit(s_foreign, page)) || bit(s_diverged, page)) {
    g_text_native_blocked++;
    return 0;
  }
  if (!bit(s_modified, page) && !dirty_ram_is_dirty(addr)) return 1;
  s_compare_calls++;
  const uint32_t n = g_psx_text_write_hi - addr < kTextCompareBytes ? g_psx_text_write_hi - addr
                                                                    : kTextCompareBytes;
  if (equals_reference(addr, n, nullptr)) return 1;
  set_bit(s_diverged, page);
  psx_native_epoch_bump();
  g_text_diverged_pages++;
  g_text_native_blocked++;
  return 0;
}

int dirty_ram_text_pristine(uint32_t pc) {
  // Uncached fetches (KSEG1, KSEG2) are timed the same on every path, and
  // only main RAM holds compiled text.
  if (pc >= 0xA0000000u || (pc & 0x1F800000u) != 0 || (pc & 3u) != 0) return 0;
  if (force_interp() || !s_image_registered) return 0;
  const uint32_t off = ram_offset(pc);
  if (off < g_psx_text_write_lo || off >= g_psx_text_write_hi || g_psx_text_write_hi - off < 4u) return 0;
  if (!psx_game_text_compiled(pc)) return 0;
  const uint32_t page = off >> 12;
  if ((g_text_foreign_pages != 0 && bit(s_foreign, page)) || bit(s_diverged, page)) return 0;
  if (!bit(s_modified, page) && !offset_dirty(off)) return 1;
  return equals_reference(off, 4u, nullptr) ? 1 : 0;
}

int dirty_ram_text_native_ok_ranges_from(const uint32_t* ranges, uint32_t count, uint32_t ignored) {
  (void)ignored;
  if (!s_image_registered || !ranges || count == 0) return 0;
  if (force_interp()) return 0;
  if (!s_interp_sites.empty() && ranges_hold_interp_site(ranges, count)) return 0;
  const uint32_t lo = g_psx_text_write_lo, hi = g_psx_text_write_hi;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = ranges[2 * i] & 0x1FFFFFFFu;
    const uint32_t len = ranges[2 * i + 1];
    if (len == 0) break;
    if (a < lo || a >= hi || hi - a < len) {
      g_text_native_blocked++;
      return 0;
    }
    const uint32_t p0 = a >> 12, p1 = (a + len - 1u) >> 12;
    bool touched = false;
    for (uint32_t p = p0; p <= p1; ++p) {
      if (g_text_foreign_pages != 0 && bit(s_foreign, p)) {
        g_text_native_blocked++;
        return 0;
      }
      if (bit(s_modified, p) || offset_dirty(ram_offset(p << 12))) touched = true;
    }
    if (!touched) continue;
    s_compare_calls++;
    uint32_t diff = 0;
    if (!equals_reference(a, len, &diff)) {
      g_text_exact_mismatches++;
      g_text_exact_last_range_lo = a;
      g_text_exact_last_range_len = len;
      g_text_exact_last_mismatch = diff;
      g_text_exact_last_live = ram()[diff];
      g_text_exact_last_ref = s_image[diff - lo];
      g_text_native_blocked++;
      return 0;
    }
  }
  return 1;
}

int dirty_ram_text_ranges_pristine(const uint32_t* ranges, uint32_t count) {
  if (!s_image_registered || !ranges || count == 0 || force_interp()) return 0;
  if (!s_interp_sites.empty() && ranges_hold_interp_site(ranges, count)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    const uint32_t a = ranges[2 * i] & 0x1FFFFFFFu, len = ranges[2 * i + 1];
    if (len == 0) break;
    if (a < g_psx_text_write_lo || a >= g_psx_text_write_hi || g_psx_text_write_hi - a < len) return 0;
    for (uint32_t p = a >> 12; p <= (a + len - 1u) >> 12; ++p)
      if (bit(s_foreign, p) || bit(s_diverged, p) || bit(s_modified, p) || offset_dirty(ram_offset(p << 12))) return 0;
  }
  return 1;
}

int dirty_ram_text_native_ok_ranges(const uint32_t* ranges, uint32_t count) {
  return dirty_ram_text_native_ok_ranges_from(ranges, count, 0);
}

void dirty_ram_set_interp_sites(const uint32_t* addresses, uint32_t count) {
  std::vector<uint32_t> next;
  for (uint32_t i = 0; addresses && i < count; ++i) next.push_back(addresses[i] & 0x1FFFFFFFu);
  std::sort(next.begin(), next.end());
  if (next == s_interp_sites) return;
  s_interp_sites.swap(next);
  // The cached verdicts (direct calls, static call caches) are asked again.
  s_revision++;
  psx_native_epoch_bump();
}

void dirty_ram_clear_image_baseline(void) {
  if (g_overlay_region_floor <= 0x10000u) return;
  const uint32_t from = g_text_image_lo > 0x10000u ? g_text_image_lo : 0x10000u;
  const uint32_t to = g_overlay_region_floor < g_psx_ram_size ? g_overlay_region_floor : g_psx_ram_size;
  for (uint32_t p = from >> 12; p * 4096u < to; ++p) clear_bit(s_dirty, p);
  psx_native_epoch_bump();
}

void dirty_ram_register_text_image(uint32_t addr, const void* data, uint32_t size) {
  if (!data || size == 0 || addr >= g_psx_ram_size) return;
  s_revision++;
  psx_native_epoch_bump();
  const uint32_t n = size < g_psx_ram_size - addr ? size : g_psx_ram_size - addr;
  s_image.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + n);
  s_image_registered = true;
  refresh_as_compiled_gate();
  g_psx_text_write_lo = addr;
  g_psx_text_write_hi = addr + n;
  std::memset(s_modified, 0, sizeof s_modified);
  std::memset(s_diverged, 0, sizeof s_diverged);
  std::memset(s_foreign, 0, sizeof s_foreign);
  g_text_foreign_pages = 0;
  g_text_diverged_pages = 0;
  g_text_native_blocked = 0;
  s_compare_calls = 0;
  g_text_exact_mismatches = 0;
  g_text_exact_last_range_lo = g_text_exact_last_range_len = g_text_exact_last_mismatch = 0;
  g_text_exact_last_live = g_text_exact_last_ref = 0;
  rebuild_store_note_pages();
}

uint32_t dirty_ram_text_note_source_image(const void* data, uint32_t len, uint32_t addr,
                                          const uint32_t* page_crcs, uint32_t page_count,
                                          uint32_t text_addr, uint32_t text_len,
                                          uint32_t* first_page_out) {
  std::memset(s_foreign, 0, sizeof s_foreign);
  if (len >= g_psx_ram_size) {
    g_text_foreign_pages = 0;
    if (first_page_out) *first_page_out = 0;
    return 0;
  }
  uint32_t at = addr & 0x1FFFFFFFu;
  if (at > g_psx_ram_size - len) at = g_psx_ram_size - len;
  psx_native_epoch_bump();
  g_text_foreign_pages = psx_text_source_mismatch(static_cast<const uint8_t*>(data), at, len, page_crcs,
                                                  page_count, text_addr & 0x1FFFFFFFu, text_len, s_foreign,
                                                  kWords, first_page_out);
  return g_text_foreign_pages;
}

void dirty_ram_text_bless(uint32_t addr, const void* data, uint32_t len) {
  if (!s_image_registered || !data || len == 0) return;
  uint32_t lo = addr, hi = addr + len;
  if (hi < lo) hi = 0xFFFFFFFFu;
  const uint8_t* src = static_cast<const uint8_t*>(data);
  if (lo < g_psx_text_write_lo) {
    if (hi <= g_psx_text_write_lo) return;
    src += g_psx_text_write_lo - lo;
    lo = g_psx_text_write_lo;
  }
  if (hi > g_psx_text_write_hi) hi = g_psx_text_write_hi;
  if (lo >= hi) return;
  uint8_t* ref = s_image.data() + (lo - g_psx_text_write_lo);
  if (std::memcmp(ref, src, hi - lo) == 0) return;
  std::memcpy(ref, src, hi - lo);
  s_revision++;
  psx_native_epoch_bump();
  for (uint32_t p = lo >> 12; p <= (hi - 1u) >> 12; ++p) clear_bit(s_diverged, p);
}

void overlay_watch_set_range(uint32_t addr, uint32_t len) {
  if (len == 0 || addr >= g_psx_ram_size) return;
  uint32_t last = addr + (len - 1u);
  if (last < addr || last >= g_psx_ram_size) last = g_psx_ram_size - 1u;
  for (uint32_t p = addr >> 12; p <= last >> 12; ++p) set_bit(g_psx_overlay_watch_bitmap, p);
  rebuild_store_note_pages();
}

void overlay_watch_clear_range(uint32_t addr, uint32_t len) {
  if (len == 0 || addr >= g_psx_ram_size) return;
  uint32_t last = addr + (len - 1u);
  if (last < addr || last >= g_psx_ram_size) last = g_psx_ram_size - 1u;
  for (uint32_t p = addr >> 12; p <= last >> 12; ++p) clear_bit(g_psx_overlay_watch_bitmap, p);
  rebuild_store_note_pages();
  s_revision++;
  psx_native_epoch_bump();
}

uint64_t overlay_watch_pagegen_sum64(uint32_t addr, uint32_t len) {
  if (len == 0 || addr >= g_psx_ram_size) return 0;
  uint32_t last = addr + (len - 1u);
  if (last < addr || last >= g_psx_ram_size) last = g_psx_ram_size - 1u;
  uint64_t sum = 0;
  for (uint32_t p = addr >> 12; p <= last >> 12; ++p) sum += s_page_gen[p];
  return sum;
}

uint32_t overlay_watch_pagegen_sum(uint32_t addr, uint32_t len) {
  return static_cast<uint32_t>(overlay_watch_pagegen_sum64(addr, len));
}

uint32_t overlay_watch_page_gen(uint32_t page) { return page < kPages ? s_page_gen[page] : 0; }

void dirty_ram_text_guard_resync_after_restore(void) {
  s_revision++;
  psx_native_epoch_bump();
  std::memset(s_modified, 0, sizeof s_modified);
  std::memset(s_diverged, 0, sizeof s_diverged);
  g_text_diverged_pages = 0;
  if (s_image_registered) {
    const uint32_t hi = g_psx_text_write_hi < g_psx_ram_size ? g_psx_text_write_hi : g_psx_ram_size;
    for (uint32_t a = g_psx_text_write_lo; a < hi;) {
      const uint32_t end = ((a >> 12) + 1u) << 12;
      const uint32_t n = (end < hi ? end : hi) - a;
      if (!equals_reference(a, n, nullptr)) set_bit(s_modified, a >> 12);
      a += n;
    }
  }
  rebuild_store_note_pages();
}

void overlay_watch_invalidate_after_ram_restore(void) {
  uint32_t wrapped = 0;
  for (uint32_t p = 0; p < kPages; ++p)
    if (++s_page_gen[p] == 0) wrapped++;
  s_revision += wrapped;
  dirty_ram_text_guard_resync_after_restore();
  psx_kernel_bless_forget_verdicts();
}

void dirty_ram_set_bitmap_words(const uint32_t* words, uint32_t n) {
  s_revision++;
  psx_native_epoch_bump();
  std::memset(s_dirty, 0, sizeof s_dirty);
  const uint32_t use = words_in_use();
  if (words) std::memcpy(s_dirty, words, (n < use ? n : use) * sizeof(uint32_t));
  g_dirty_ram_code_gen++;
  rebuild_store_note_pages();
}

void dirty_ram_reset_for_boot(void) {
  s_revision++;
  psx_native_epoch_bump();
  std::memset(s_dirty, 0, sizeof s_dirty);
  std::memset(s_modified, 0, sizeof s_modified);
  std::memset(s_diverged, 0, sizeof s_diverged);
  std::memset(g_psx_overlay_watch_bitmap, 0, sizeof g_psx_overlay_watch_bitmap);
  rebuild_store_note_pages();
  g_text_diverged_pages = 0;
  std::memset(s_page_gen, 0, sizeof s_page_gen);
  std::memset(g_dirty_ram_exec_page_bitmap, 0, sizeof g_dirty_ram_exec_page_bitmap);
  std::memset(g_dirty_ram_exec_pc_bitmap, 0, sizeof g_dirty_ram_exec_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_pc_bitmap, 0, sizeof g_dirty_ram_dispatch_pc_bitmap);
  std::memset(g_dirty_ram_dispatch_seg_bitmap, 0, sizeof g_dirty_ram_dispatch_seg_bitmap);
  g_dirty_ram_code_gen++;
}

uint32_t dirty_ram_get_bitmap(void) { return s_dirty[0]; }
uint32_t dirty_ram_get_bitmap_word(uint32_t i) { return i < kWords ? s_dirty[i] : 0; }
uint32_t dirty_ram_text_modified_bitmap_word(uint32_t i) { return i < kWords ? s_modified[i] : 0; }
uint32_t dirty_ram_text_diverged_bitmap_word(uint32_t i) { return i < kWords ? s_diverged[i] : 0; }
uint32_t dirty_ram_text_foreign_bitmap_word(uint32_t i) { return i < kWords ? s_foreign[i] : 0; }
uint32_t dirty_ram_get_bitmap_word_count(void) { return words_in_use(); }
uint64_t dirty_ram_text_validation_revision(void) { return s_revision; }
uint64_t dirty_ram_text_compare_calls(void) { return s_compare_calls; }
int dirty_ram_text_image_registered(void) { return s_image_registered ? 1 : 0; }
int dirty_ram_text_image_range(uint32_t* lo, uint32_t* hi) {
  if (lo) *lo = g_psx_text_write_lo;
  if (hi) *hi = g_psx_text_write_hi;
  return s_image_registered ? 1 : 0;
}
uint32_t dirty_ram_text_foreign_pages(void) { return g_text_foreign_pages; }
uint64_t dirty_ram_text_native_blocked(void) { return g_text_native_blocked; }
uint32_t dirty_ram_text_diverged_pages(void) { return g_text_diverged_pages; }
void dirty_ram_text_exact_mismatch_stats(uint64_t* count, PsxTextMismatchRecord* rec) {
  if (count) *count = g_text_exact_mismatches;
  if (rec) {
    rec->range_start = g_text_exact_last_range_lo;
    rec->range_length = g_text_exact_last_range_len;
    rec->mismatch_address = g_text_exact_last_mismatch;
    rec->live_byte = g_text_exact_last_live;
    rec->reference_byte = g_text_exact_last_ref;
  }
}

}  // extern "C"
