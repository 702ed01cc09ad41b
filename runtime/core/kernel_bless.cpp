// Kernel-bless verdicts: the BIOS copies its kernel from ROM into low RAM
// and runs it there, so a kernel row of the BIOS dispatch table may run
// natively only while the RAM copy of its body still equals the ROM bytes
// it was translated from. The kernel rewrites a few words of itself at run
// time (the backend's patch ranges); the compare skips them.
//
// A verdict per body of the active backend's table: 0 not yet compared,
// 1 clean, 2 mismatch. A store inside a body, a range note meeting the
// window and a restore send verdicts back to 0.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/bios_backend.h"
#include "core_internal.h"
#include "config/env_switches.h"
#include "psx_core_seams.h"
#include "base/log.h"
#include "core/memory.h"

namespace {

constexpr uint32_t kMaxBodies = 4096;
constexpr uint32_t kParanoidReports = 16;

int32_t s_enabled = -1;  // -1 undecided, 0 off, 1 on
uint32_t s_kb_lo = 0, s_kb_span = 0, s_kb_rom_off = 0;
const PsxKernelBody* s_bodies = nullptr;
uint32_t s_body_count = 0;
const PsxKernelPatchRange* s_kb_pr = nullptr;
uint32_t s_kb_pr_n = 0;
int32_t s_paranoid = 0;
uint8_t s_state[kMaxBodies];
uint32_t s_nonzero = 0;  // verdicts that are not 0

uint64_t s_native_hits = 0, s_verifies = 0, s_mismatches = 0, s_invalidations = 0, s_patch_skips = 0;
uint64_t s_paranoid_checks = 0, s_paranoid_bytes = 0, s_stale_clean = 0, s_stale_mismatch = 0;
uint32_t s_paranoid_reports = 0;

// The keys looked up last, one per slot of the key's word bits, with the
// index of their body or kNoBody for a key that has none. A slot holds the
// key inverted, so that 0 is empty (key 0xFFFFFFFF is never kept); all are
// emptied whenever the body table, the window or the paranoid switch is
// chosen again. A slot is only filled while the answer rests on the body
// table alone: bless on, the key inside the window, a body table, not
// paranoid.
constexpr uint32_t kBodyCacheSlots = 256;
constexpr uint16_t kNoBody = 0xFFFFu;
static_assert(kMaxBodies < kNoBody, "a body index fits a slot");
uint32_t s_slot_key[kBodyCacheSlots];
uint16_t s_slot_body[kBodyCacheSlots];

void forget_slots() { std::memset(s_slot_key, 0, sizeof s_slot_key); }

// The last answer of kernel_patch_range_next_end: the address asked (odd,
// so never asked, while none is kept) and the range end found. The ranges
// are chosen again only in decide(), which forgets it.
uint32_t s_next_end_addr = 1u, s_next_end = 0;

// Counts the times decide() chose the ranges (kernel_patch_ranges_generation).
uint32_t s_ranges_gen = 0;

// The active backend, or the built-in one while none is active (the
// dispatcher falls back the same way).
const PsxBiosBackend* backend() { return psx_bios_active ? psx_bios_active : &OpenBIOS_psx_bios_backend; }

void decide() {
  const PsxBiosBackend* b = backend();
  const PsxBiosImage* img = psx_bios_active ? &psx_bios_image : b->image;
  s_bodies = psx_bios_active ? psx_bios_kernel_bodies : b->kernel_bodies;
  s_body_count = psx_bios_active ? psx_bios_kernel_body_count : b->kernel_body_count;
  forget_slots();
  s_next_end_addr = 1u;
  s_ranges_gen++;
  s_kb_pr = psx_bios_active ? psx_bios_kernel_patch_ranges : b->kernel_patch_ranges;
  s_kb_pr_n = psx_bios_active ? psx_bios_kernel_patch_range_count : b->kernel_patch_range_count;
  if (!psx_env_flag(PSX_ENV_KERNEL_PATCH_RANGES, 1) || !s_kb_pr) {
    s_kb_pr = nullptr;
    s_kb_pr_n = 0;
  }
  s_enabled = (psx_env_flag(PSX_ENV_KERNEL_BLESS, 1) && s_body_count <= kMaxBodies) ? 1 : 0;
  s_kb_lo = img ? img->kbless_ram_lo : 0;
  s_kb_span = img && img->kbless_ram_hi > img->kbless_ram_lo ? img->kbless_ram_hi - img->kbless_ram_lo : 0;
  s_kb_rom_off = img ? img->kbless_rom_off : 0;
  if (s_kb_span == 0) s_enabled = 0;
  if (s_enabled && static_cast<uint64_t>(s_kb_rom_off) + s_kb_span > PSX_BIOS_BYTES) {
    // A window outside the ROM cannot be compared: report it and run every
    // kernel body through the interpreter rather than stopping here.
    psx_log_problem("FATAL: psx_bios_image kbless window [0x%X,+0x%X) exceeds the %u-byte ROM\n", s_kb_rom_off,
                    s_kb_span, static_cast<unsigned>(PSX_BIOS_BYTES));
    s_enabled = 0;
  }
  s_paranoid = s_enabled && psx_env_flag(PSX_ENV_KERNEL_BLESS_PARANOID, 0) ? 1 : 0;
  if (s_paranoid)
    std::fputs("tavrun: kernel-bless paranoid mode ON (diagnostic: every kernel dispatch re-compares its body)\n",
               stderr);
  // The window's pages join the bus's store filter.
  dirty_ram_store_note_pages_changed();
}

// The body's RAM bytes differ from the ROM outside the patch ranges.
bool body_differs(const PsxKernelBody& body) {
  const uint32_t ram_size = g_psx_ram_size;
  if (body.body_start >= body.body_end || body.body_end > ram_size || body.body_start < s_kb_lo ||
      body.body_end - s_kb_lo > s_kb_span)
    return true;
  return psx_kernel_patch_cmp(s_kb_pr, s_kb_pr_n, memory_get_ram_ptr(), memory_get_bios_ptr(), s_kb_lo,
                              s_kb_rom_off, body.body_start, body.body_end, &s_patch_skips) != 0;
}

int find_body(uint32_t key) {
  uint32_t lo = 0, hi = s_body_count;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    if (s_bodies[mid].key < key) lo = mid + 1;
    else hi = mid;
  }
  return lo < s_body_count && s_bodies[lo].key == key ? static_cast<int>(lo) : -1;
}

void set_verdict(uint32_t i, uint8_t v) {
  if ((s_state[i] != 0) != (v != 0)) s_nonzero += v != 0 ? 1u : static_cast<uint32_t>(-1);
  s_state[i] = v;
}

// Without a body table the entry word alone is compared, every time.
int word_compare(uint32_t key) {
  if (key < s_kb_lo || key + 4u > s_kb_lo + s_kb_span) return 0;
  uint32_t rom = 0, ram = 0;
  if (!psx_peek_word(0x1FC00000u + s_kb_rom_off + (key - s_kb_lo), &rom)) return 0;
  if (!psx_peek_word(key, &ram)) return 0;
  return ram == rom;
}

// The verdict with every check; a key the body table answers for is kept
// in its slot.
[[gnu::noinline]] int dispatchable_checked(uint32_t key) {
  if (s_enabled < 0) decide();
  if (!s_enabled || key - s_kb_lo >= s_kb_span) return 0;
  if (s_body_count == 0 || !s_bodies) return word_compare(key);
  const int i = find_body(key);
  if (!s_paranoid && key != 0xFFFFFFFFu) {
    const uint32_t slot = (key >> 2) & (kBodyCacheSlots - 1);
    s_slot_key[slot] = ~key;
    s_slot_body[slot] = i < 0 ? kNoBody : static_cast<uint16_t>(i);
  }
  if (i < 0) return 0;
  const PsxKernelBody& body = s_bodies[i];
  const uint8_t v = s_state[i];
  if (v != 0 && s_paranoid) {
    s_paranoid_checks++;
    s_paranoid_bytes += body.body_end > body.body_start ? body.body_end - body.body_start : 0;
    const bool differs = body_differs(body);
    if (v == 1 && differs) {
      s_stale_clean++;
      if (s_paranoid_reports++ < kParanoidReports)
        std::fprintf(stderr, "KBLESS PARANOID: key %08X body [%08X,%08X) is marked clean but differs from the ROM\n",
                     key, body.body_start, body.body_end);
      set_verdict(static_cast<uint32_t>(i), 2);
      s_mismatches++;
      return 0;
    }
    if (v == 2 && !differs) s_stale_mismatch++;
  }
  if (v == 1) {
    s_native_hits++;
    return 1;
  }
  if (v == 2) return 0;
  s_verifies++;
  if (body_differs(body)) {
    set_verdict(static_cast<uint32_t>(i), 2);
    s_mismatches++;
    return 0;
  }
  set_verdict(static_cast<uint32_t>(i), 1);
  s_native_hits++;
  return 1;
}

}  // namespace

extern "C" {

// A key met before answers from its slot while its verdict is held: no
// body, or a clean or mismatched verdict (a verdict sent back to 0 takes
// the checked path, which compares the body again).
int psx_kernel_bless_dispatchable(uint32_t key) {
  const uint32_t slot = (key >> 2) & (kBodyCacheSlots - 1);
  if (s_slot_key[slot] == ~key) {
    const uint16_t i = s_slot_body[slot];
    if (i == kNoBody) return 0;
    const uint8_t v = s_state[i];
    if (v == 1) {
      s_native_hits++;
      return 1;
    }
    if (v == 2) return 0;
  }
  return dispatchable_checked(key);
}

void psx_kernel_bless_reset_for_boot(void) {
  forget_slots();
  s_enabled = -1;
  std::memset(s_state, 0, sizeof s_state);
  s_nonzero = 0;
  dirty_ram_store_note_pages_changed();
}

void psx_kernel_bless_resync_after_restore(void) { psx_kernel_bless_forget_verdicts(); }

void psx_kernel_bless_forget_verdicts(void) {
  if (s_nonzero == 0) return;
  for (uint32_t i = 0; i < kMaxBodies; ++i)
    if (s_state[i] != 0) s_invalidations++;
  std::memset(s_state, 0, sizeof s_state);
  s_nonzero = 0;
}

void psx_kernel_bless_note_store(uint32_t off) {
  if (s_enabled != 1 || s_nonzero == 0 || off - s_kb_lo >= s_kb_span || s_body_count == 0 ||
      s_body_count > kMaxBodies)
    return;
  for (uint32_t i = 0; i < s_body_count; ++i) {
    if (s_state[i] != 0 && s_bodies[i].body_start <= off && off < s_bodies[i].body_end) {
      set_verdict(i, 0);
      s_invalidations++;
    }
  }
}

uint32_t psx_kernel_bless_store_pages(void) {
  if (s_enabled != 1 || s_body_count == 0 || s_body_count > kMaxBodies || s_kb_lo > 0xFFFFu) return 0;
  const uint32_t first = s_kb_lo >> 12;
  const uint64_t end = static_cast<uint64_t>(s_kb_lo) + s_kb_span;  // s_kb_span > 0 while on
  const uint32_t last = end > 0x10000u ? 15u : static_cast<uint32_t>((end - 1u) >> 12);
  return ((2u << last) - 1u) & ~((1u << first) - 1u);
}

void psx_kernel_bless_note_range(uint32_t addr, uint32_t len) {
  if (len == 0 || s_enabled != 1) return;
  const uint32_t end = addr + len < addr ? 0xFFFFFFFFu : addr + len;
  if (end <= s_kb_lo || addr >= s_kb_lo + s_kb_span) return;
  psx_kernel_bless_forget_verdicts();
}

int psx_kernel_patch_range_ends_at(uint32_t addr) {
  if (s_enabled < 0) decide();
  return psx_kernel_patch_ends_at(s_kb_pr, s_kb_pr_n, addr);
}

int psx_kernel_bless_state(void) { return s_enabled; }

int psx_kernel_bless_table_fits(uint32_t* count, uint32_t* capacity) {
  const uint32_t n = psx_bios_active ? psx_bios_kernel_body_count : backend()->kernel_body_count;
  if (count) *count = n;
  if (capacity) *capacity = kMaxBodies;
  return n <= kMaxBodies ? 1 : 0;
}

void psx_kernel_bless_stats(uint64_t* out) {
  if (!out) return;
  uint64_t clean = 0, mismatch = 0;
  for (uint32_t i = 0; i < kMaxBodies; ++i) {
    clean += s_state[i] == 1;
    mismatch += s_state[i] == 2;
  }
  const uint64_t v[8] = {s_body_count, clean, mismatch, s_native_hits, s_verifies, s_invalidations, s_kb_pr_n,
                         s_patch_skips};
  std::memcpy(out, v, sizeof v);
}

void psx_kernel_bless_paranoid_stats(uint64_t* out) {
  if (!out) return;
  const uint64_t v[5] = {static_cast<uint64_t>(s_paranoid), s_paranoid_checks, s_paranoid_bytes, s_stale_clean,
                         s_stale_mismatch};
  std::memcpy(out, v, sizeof v);
}

}  // extern "C"

uint32_t tav_core::kernel_patch_range_next_end(uint32_t addr) {
  if (s_enabled < 0) decide();
  if (addr == s_next_end_addr) return s_next_end;
  uint32_t best = 0;
  for (uint32_t i = 0; i < s_kb_pr_n && s_kb_pr; ++i) {
    const uint32_t e = s_kb_pr[i].end;
    if (e > addr && ((e - addr) & 3u) == 0 && (best == 0 || e < best)) best = e;
  }
  if ((addr & 3u) == 0) {
    s_next_end_addr = addr;
    s_next_end = best;
  }
  return best;
}

uint32_t tav_core::kernel_patch_ranges_generation() {
  if (s_enabled < 0) decide();
  return s_ranges_gen;
}
