// Mod memory arenas and the store path of render passes.
//
// Two bump-allocated arenas outside the console's address space: mod memory
// (1 MB, physical 0x1F000000, guest 0x9F000000) and the GPU-DMA arena
// (8 MB, physical 0x00800000, guest 0x80800000). Only their used parts are
// mapped. During a render pass every arena page is copied into a journal
// before its first store so that the pass can be rolled back.
#include <cstdlib>
#include <cstring>

#include "psx_core_seams.h"
#include "core/latency.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "psx_mods.h"
#include "core/render_pass.h"

// Hands out guest-visible memory to mods, serves reads and writes to it, and saves, restores and
// hashes its contents. The two used counts drive nearly everything: allocation raises them, access
// checks compare against them, and snapshots must match them exactly. During a render pass, stores
// go through render_pass_store, which tries the arenas before passing the write on to the general
// pass store. Rollback then puts the journaled pages back and empties the journal for the next
// pass.
uint64_t g_render_pass_mod_pages = 0;
uint64_t g_render_pass_dropped_writes[6] = {};

namespace {

constexpr uint32_t kPage = 4096;
constexpr uint32_t kModBase = 0x9F000000u;
constexpr uint32_t kGpuBase = 0x80800000u;
constexpr uint32_t kModPhys = 0x1F000000u;
constexpr uint32_t kGpuPhys = 0x00800000u;
constexpr uint32_t kModPages = PSX_MOD_MEMORY_BYTES / kPage;  // 256
// Both arenas share one bitmap: bits 0 to 255 are mod pages and GPU pages follow, so GPU page 3 is
// bit 259.
constexpr uint32_t kGpuBitBase = kModPages;
constexpr uint32_t kJournalBits = kModPages + PSX_MOD_GPU_DMA_BYTES / kPage;  // 2304
constexpr uint32_t kSnapshotVersion = 1;

alignas(64) uint8_t s_mod_memory[PSX_MOD_MEMORY_BYTES];
alignas(64) uint8_t s_gpu_dma_memory[PSX_MOD_GPU_DMA_BYTES];

// Bytes handed out from the start of each arena, alignment gaps included. An access must end at or
// below this mark to count as mapped.
struct Arenas {
  uint32_t mod_used = 0;
  uint32_t gpu_used = 0;
};
Arenas s_arenas;

// One saved page. The page pointer aims into a static arena, so it stays valid when realloc moves
// the log itself.
struct JournalEntry {
  uint8_t* page;
  uint32_t bit;
  uint8_t copy[kPage];
};
uint8_t s_rp_mod_bits[kJournalBits / 8];
JournalEntry* s_rp_mod_log = nullptr;
uint32_t s_rp_mod_n = 0;
uint32_t s_rp_mod_cap = 0;

// Returns a guest address, or 0 for an empty request, an alignment that is not a power of two or
// exceeds a page, or lack of room. With used = 10, align = 16 and len = 20, the offset becomes 25
// & ~15 = 16 and used becomes 36.
uint32_t alloc_in(uint32_t& used, uint32_t capacity, uint8_t* base, uint32_t guest_base,
                  uint32_t len, uint32_t align) {
  if (len == 0) return 0;
  if (align == 0) align = 1;
  if (align > kPage || (align & (align - 1)) != 0) return 0;
  uint64_t offset = (static_cast<uint64_t>(used) + align - 1) & ~static_cast<uint64_t>(align - 1);
  // Testing offset first keeps the subtraction from wrapping, and subtracting instead of adding
  // len avoids overflow for huge requests.
  if (offset > capacity || capacity - offset < len) return 0;
  std::memset(base + offset, 0, len);
  used = static_cast<uint32_t>(offset + len);
  return guest_base + static_cast<uint32_t>(offset);
}

// The 64-bit sum cannot wrap for 32-bit inputs. An offset that wrapped because the address lay
// below the arena base is huge and therefore fails here.
bool fits(uint64_t offset, uint64_t len, uint32_t used) { return offset + len <= used; }

// Copies every page of [offset, offset + len) into the journal before its
// first store of the pass. False when the journal cannot grow.
bool rp_mod_journal(uint8_t* base, uint32_t bit_base, uint32_t offset, uint32_t len) {
  if (len == 0) return true;
  // A store can straddle pages: offset 4094 with len 4 covers pages 0 and 1.
  for (uint32_t page = offset / kPage; page <= (offset + len - 1) / kPage; ++page) {
    uint32_t bit = bit_base + page;
    // A second copy would capture bytes already changed by the pass and spoil the rollback.
    if (s_rp_mod_bits[bit >> 3] & (1u << (bit & 7))) continue;
    // Growth comes before the bit is set, so a failed realloc leaves the old log usable and this
    // page still marked as unsaved.
    if (s_rp_mod_n == s_rp_mod_cap) {
      uint32_t cap = s_rp_mod_cap ? s_rp_mod_cap * 2 : 64;
      void* grown = std::realloc(s_rp_mod_log, static_cast<size_t>(cap) * sizeof(JournalEntry));
      if (!grown) return false;
      s_rp_mod_log = static_cast<JournalEntry*>(grown);
      s_rp_mod_cap = cap;
    }
    s_rp_mod_bits[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7));
    JournalEntry& e = s_rp_mod_log[s_rp_mod_n++];
    e.page = base + static_cast<size_t>(page) * kPage;
    e.bit = bit;
    std::memcpy(e.copy, e.page, kPage);
    g_render_pass_mod_pages++;
  }
  return true;
}

void put_le(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }
uint32_t get_le(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Accepts a snapshot only if its header and length fit the present arenas, so the same amounts
// must be allocated before loading. With 100 mod bytes and 200 GPU bytes, size must be 316.
bool snapshot_acceptable(const void* buf, uint32_t size) {
  const uint32_t m = s_arenas.mod_used, g = s_arenas.gpu_used;
  if (!buf || size < 16 || (m == 0 && g == 0)) return false;
  if (static_cast<uint64_t>(size) != 16ull + m + g) return false;
  const auto* p = static_cast<const uint8_t*>(buf);
  return get_le(p) == kSnapshotVersion && get_le(p + 4) == PSX_MOD_GPU_DMA_BYTES &&
         get_le(p + 8) == m && get_le(p + 12) == g;
}

void write_le(uint8_t* dst, uint32_t v, int w) { std::memcpy(dst, &v, static_cast<size_t>(w)); }

}  // namespace

extern "C" {

uint32_t psx_mod_memory_alloc(uint32_t len, uint32_t align) {
  return alloc_in(s_arenas.mod_used, PSX_MOD_MEMORY_BYTES, s_mod_memory, kModBase, len, align);
}

uint32_t psx_mod_gpu_dma_memory_alloc(uint32_t len, uint32_t align) {
  return alloc_in(s_arenas.gpu_used, PSX_MOD_GPU_DMA_BYTES, s_gpu_dma_memory, kGpuBase, len, align);
}

uint32_t psx_mod_memory_used(void) { return s_arenas.mod_used; }
uint32_t psx_mod_gpu_dma_memory_used(void) { return s_arenas.gpu_used; }

int psx_mod_gpu_dma_memory_contains(uint32_t addr, uint32_t len) {
  if (len == 0) return 0;
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p < kGpuPhys) return 0;
  return fits(p - kGpuPhys, len, s_arenas.gpu_used) ? 1 : 0;
}

const uint8_t* psx_mod_gpu_dma_read_view(uint32_t addr, uint32_t len) {
  if (!psx_mod_gpu_dma_memory_contains(addr, len)) return nullptr;
  return s_gpu_dma_memory + ((addr & 0x1FFFFFFFu) - kGpuPhys);
}

// Keeps 24 address bits, word aligned. An address in the used GPU arena stays as it is; any other
// loses bit 23 and is folded into RAM.
uint32_t psx_mod_gpu_dma_resolve_address(uint32_t addr) {
  uint32_t a = addr & 0xFFFFFCu;
  if (psx_mod_gpu_dma_memory_contains(a, 4)) return a;
  return a & g_psx_ram_mask & 0x7FFFFFu;
}

// Tests 29 bits, not 24, so 0x01800010 is not taken for the arena address 0x00800010 but folds
// into RAM.
uint32_t psx_gpu_packet_key(uint32_t addr) {
  uint32_t a = addr & 0x1FFFFFFCu;
  if (psx_mod_gpu_dma_memory_contains(a, 4)) return a;
  return a & g_psx_ram_mask & 0x7FFFFFu;
}

int psx_mod_write_gpu_draw_memory(uint32_t addr, const void* src, uint32_t len) {
  if (psx_mod_host_output_scope()) return 0;
  // Without the upper limit, the mask below would fold 0xC0800000 onto the start of the arena.
  if (addr >= 0xC0000000u || !src || len == 0) return 0;
  uint32_t p = addr & 0x1FFFFFFFu;
  if (p < kGpuPhys || !fits(p - kGpuPhys, len, s_arenas.gpu_used)) return 0;
  uint32_t off = p - kGpuPhys;
  // The old page must be saved before the copy; if that fails, the write is refused with memory
  // unchanged.
  if (g_psx_render_pass_active && !rp_mod_journal(s_gpu_dma_memory, kGpuBitBase, off, len)) return 0;
  std::memcpy(s_gpu_dma_memory + off, src, len);
  return 1;
}

uint32_t psx_mod_memory_snapshot_bytes(void) {
  if (s_arenas.mod_used == 0 && s_arenas.gpu_used == 0) return 0;
  return 16u + s_arenas.mod_used + s_arenas.gpu_used;
}

// The caller must supply at least psx_mod_memory_snapshot_bytes() bytes, as no size is passed.
// Layout is four header words, then mod bytes, then GPU bytes.
int psx_mod_memory_snapshot_write(void* buf) {
  const uint32_t m = s_arenas.mod_used, g = s_arenas.gpu_used;
  if (!buf || (m == 0 && g == 0)) return 0;
  auto* p = static_cast<uint8_t*>(buf);
  put_le(p, kSnapshotVersion);
  put_le(p + 4, PSX_MOD_GPU_DMA_BYTES);
  put_le(p + 8, m);
  put_le(p + 12, g);
  std::memcpy(p + 16, s_mod_memory, m);
  std::memcpy(p + 16 + m, s_gpu_dma_memory, g);
  return 1;
}

int psx_mod_memory_snapshot_validate(const void* buf, uint32_t size) {
  return snapshot_acceptable(buf, size) ? 1 : 0;
}

int psx_mod_memory_snapshot_read(const void* buf, uint32_t size) {
  if (!snapshot_acceptable(buf, size)) return 0;
  const uint32_t m = s_arenas.mod_used, g = s_arenas.gpu_used;
  // Both ranges are journaled before either is overwritten, so a failure here leaves the arena
  // contents as they were.
  if (g_psx_render_pass_active) {
    if (!rp_mod_journal(s_mod_memory, 0, 0, m)) return 0;
    if (!rp_mod_journal(s_gpu_dma_memory, kGpuBitBase, 0, g)) return 0;
  }
  const auto* p = static_cast<const uint8_t*>(buf);
  std::memcpy(s_mod_memory, p + 16, m);
  std::memcpy(s_gpu_dma_memory, p + 16 + m, g);
  return 1;
}

// Depends on the two used sizes alone, not on contents. Multiplying one of them keeps swapped
// sizes from simply cancelling out to the same value.
uint32_t psx_mod_memory_layout_cookie(void) {
  const uint32_t m = s_arenas.mod_used, g = s_arenas.gpu_used;
  if (m == 0 && g == 0) return 0;
  return g ^ (m * 16777619u) ^ 0x4D4F4402u;
}

// Refused during a pass, because the journal is still needed. Afterwards allocation restarts at
// the arena bases, so guest addresses handed out earlier are no longer mapped.
int psx_mod_memory_reset_session(void) {
  if (g_psx_render_pass_active) return 0;
  render_pass_mod_arenas_rollback();
  std::memset(s_rp_mod_bits, 0, sizeof s_rp_mod_bits);
  std::memset(s_mod_memory, 0, sizeof s_mod_memory);
  std::memset(s_gpu_dma_memory, 0, sizeof s_gpu_dma_memory);
  s_arenas = Arenas{};
  g_render_pass_mod_pages = 0;
  return 1;
}

// A zero flag keeps the arenas and still reports success.
int psx_mod_memory_begin_session(int flag) {
  if (!flag) return 1;
  return psx_mod_memory_reset_session();
}

// Expects a physical address and a width of at most 4. Unmapped reads give all ones from the mod
// range and 0 from the GPU range.
uint32_t psx_mod_arena_read(uint32_t phys, int width) {
  if (phys >= kModPhys) {
    uint32_t off = phys - kModPhys;
    if (!fits(off, static_cast<uint32_t>(width), s_arenas.mod_used)) return 0xFFFFFFFFu;
    uint32_t v = 0;
    std::memcpy(&v, s_mod_memory + off, static_cast<size_t>(width));
    return v;
  }
  uint32_t off = phys - kGpuPhys;
  if (!fits(off, static_cast<uint32_t>(width), s_arenas.gpu_used)) return 0;
  uint32_t v = 0;
  std::memcpy(&v, s_gpu_dma_memory + off, static_cast<size_t>(width));
  return v;
}

// Takes no journal copy, so rollback undoes this store only if the page was already saved. Stores
// outside the used part are dropped.
void psx_mod_arena_write(uint32_t phys, uint32_t value, int width) {
  if (phys >= kModPhys) {
    uint32_t off = phys - kModPhys;
    if (fits(off, static_cast<uint32_t>(width), s_arenas.mod_used))
      write_le(s_mod_memory + off, value, width);
    return;
  }
  uint32_t off = phys - kGpuPhys;
  if (fits(off, static_cast<uint32_t>(width), s_arenas.gpu_used))
    write_le(s_gpu_dma_memory + off, value, width);
}

void render_pass_store(uint32_t addr, uint32_t value, int width) {
  const uint32_t p = addr & 0x1FFFFFFFu;
  const uint32_t w = static_cast<uint32_t>(width);
  if (addr <= 0xBFFFFFFFu && p >= g_psx_ram_size && (addr & 0x1F800000u) != 0) {
    if (p - kGpuPhys <= 0x7FFFFFu && fits(p - kGpuPhys, w, s_arenas.gpu_used)) {
      // If the page cannot be saved, the store is dropped, since it could not be rolled back.
      if (rp_mod_journal(s_gpu_dma_memory, kGpuBitBase, p - kGpuPhys, w))
        write_le(s_gpu_dma_memory + (p - kGpuPhys), value, width);
      return;
    }
    if (p >= kModPhys && fits(p - kModPhys, w, s_arenas.mod_used)) {
      if (rp_mod_journal(s_mod_memory, 0, p - kModPhys, w))
        write_le(s_mod_memory + (p - kModPhys), value, width);
      return;
    }
  }
  const uint32_t sr = memory_get_sr();
  // Status bit 16 isolates the cache for CPU stores; host and DMA stores are exempt.
  const int isolated =
      (sr & (1u << 16)) && g_host_store_depth <= 0 && g_dma_exec_depth <= 0 ? 1 : 0;
  if (isolated) {
    psx_icache_isc_store(memory_get_cache_ctrl(), addr, value);
    if ((memory_get_cache_ctrl() & 0x81u) == 0x80u) {
      uint8_t* sp = memory_get_scratchpad_ptr();
      // Writes low byte first and wraps within 1 KB: four bytes at offset 0x3FE land at 0x3FE,
      // 0x3FF, 0 and 1.
      for (uint32_t i = 0; i < w; ++i) sp[(addr + i) & 0x3FFu] = static_cast<uint8_t>(value >> (8 * i));
    }
  }
  PsxRenderPassStoreContext ctx = {memory_get_ram_ptr(), g_psx_ram_size,
                                   memory_get_scratchpad_ptr(), PSX_SCRATCHPAD_BYTES, isolated,
                                   render_pass_mmio_write};
  int r = render_pass_store_to(&ctx, addr, value, width);
  if (r >= 0 && r < 6) g_render_pass_dropped_writes[r]++;
}

// Restores contents but not the used counts, and clears the bits so the next pass saves these
// pages afresh. The log buffer is kept for reuse.
void render_pass_mod_arenas_rollback(void) {
  for (uint32_t i = s_rp_mod_n; i-- > 0;) {
    JournalEntry& e = s_rp_mod_log[i];
    std::memcpy(e.page, e.copy, kPage);
    s_rp_mod_bits[e.bit >> 3] &= static_cast<uint8_t>(~(1u << (e.bit & 7)));
  }
  s_rp_mod_n = 0;
}

// 64-bit FNV-1a over the used bytes, mod arena first; with nothing allocated it returns the
// starting value.
uint64_t render_pass_mod_arenas_hash(void) {
  uint64_t h = 0xCBF29CE484222325ull;
  for (uint32_t i = 0; i < s_arenas.mod_used; ++i) h = (h ^ s_mod_memory[i]) * 0x100000001B3ull;
  for (uint32_t i = 0; i < s_arenas.gpu_used; ++i) h = (h ^ s_gpu_dma_memory[i]) * 0x100000001B3ull;
  return h;
}

}  // extern "C"
