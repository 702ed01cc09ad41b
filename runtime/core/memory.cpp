// Guest memory map and bus.
//
// Decode of a guest address A (P = A & 0x1FFFFFFF), tried in this order:
//   A == 0xFFFE0130          cache-control register (word accesses only)
//   A >  0xBFFFFFFF          KSEG2: reads 0, stores dropped, both counted
//   (A & 0x1F800000) == 0    main RAM, offset P & g_psx_ram_mask (mirrored)
//   P 0x00800000-0x00FFFFFF  mod GPU-DMA arena (used part only)
//   P ..0x1EFFFFFF           unmapped
//   P 0x1F000000-0x1F7FFFFF  mod memory arena (used part only)
//   P 0x1F800000-0x1F8003FF  scratchpad
//   P 0x1F801000-0x1F803FFF  device registers (mmio.cpp)
//   P 0x1FC00000-0x1FC7FFFF  BIOS ROM (stores dropped)
//   anything else            unmapped
//
// Multi-byte accesses are little-endian and not checked for alignment. An
// access whose bytes run past the end of RAM, the scratchpad or the ROM
// wraps each byte inside that array (RAM by the RAM mask, as its mirrors
// do), so no access ever reaches host memory outside the arrays.
#include "core/memory.h"
#include "core/wait_skip.h"
#include "config/env_switches.h"

#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/bios_backend.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "core/ls_shadow.h"
#include "core/latency.h"
#include "core/enhancements.h"
#include "core/mod_memory.h"
#include "core/ram_geometry.h"
#include "native_clock.h"

// The words a checked store reads besides the store ring: the program is
// one static link, so they are reached PC-relative rather than through the
// address table a position-independent object loads each of them from.
extern "C" {
extern CPUState* debug_cpu_ptr __attribute__((visibility("hidden")));
extern uint32_t g_debug_last_store_pc __attribute__((visibility("hidden")));
extern int g_debug_write_check_armed __attribute__((visibility("hidden")));
}

namespace {

alignas(64) uint8_t s_ram[PSX_RAM_BYTES];
alignas(64) uint8_t s_scratchpad[PSX_SCRATCHPAD_BYTES];
alignas(64) uint8_t s_bios_rom[PSX_BIOS_BYTES];

constexpr uint32_t kCacheCtrlAddr = 0xFFFE0130u;
constexpr uint32_t kSrIsolateCache = 1u << 16;
constexpr uint32_t kD44Offset = 0x79D44u;

// Set while a recorded access of the load/store shadow is in progress, so
// that nested bus calls are not recorded twice.
int s_ls_op_active = 0;

// Off: psx_write_word_run refuses every run (memory_set_word_runs).
int s_word_runs = 1;

struct BusState {
  uint32_t cache_ctrl = 0;
  uint32_t bios_checksum = 0;
  char init_error[512] = {};
};
BusState s_bus;
CPUState* s_bus_cpu = nullptr;

int width_index(int w) { return w == 1 ? 0 : (w == 2 ? 1 : 2); }

void count_width(int group, uint32_t a, int w) {
  g_psx_memory_width_stats[group * 12 + psx_region_class(a) * 3 + width_index(w)]++;
}

// Reads w bytes little-endian at off in an array of size `size` (a power of
// two), wrapping each byte inside it.
template <int w>
uint32_t load_wrapped(const uint8_t* base, uint32_t size, uint32_t off) {
  if (off + static_cast<uint32_t>(w) <= size) {
    uint32_t v = 0;
    std::memcpy(&v, base + off, static_cast<size_t>(w));
    return v;
  }
  uint32_t v = 0;
  for (int i = 0; i < w; ++i) v |= static_cast<uint32_t>(base[(off + i) & (size - 1)]) << (8 * i);
  return v;
}

template <int w>
void store_wrapped(uint8_t* base, uint32_t size, uint32_t off, uint32_t v) {
  if (off + static_cast<uint32_t>(w) <= size) {
    std::memcpy(base + off, &v, static_cast<size_t>(w));
    return;
  }
  for (int i = 0; i < w; ++i) base[(off + i) & (size - 1)] = static_cast<uint8_t>(v >> (8 * i));
}

uint32_t width_mask(int w) { return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu); }

uint32_t ram_word(uint32_t off) {
  return load_wrapped<4>(s_ram, g_psx_ram_mask + 1u, off & g_psx_ram_mask);
}
uint32_t rom_word(uint32_t off) { return load_wrapped<4>(s_bios_rom, PSX_BIOS_BYTES, off & 0x7FFFFu); }

bool shell_intact_at(uint32_t pc) {
  uint32_t off = pc & g_psx_ram_mask;
  if (off < 0x30000u) return false;
  return ram_word(off) == rom_word(off - 0x30000u + 0x18000u);
}

bool kernel_intact_at(uint32_t pc) {
  uint32_t off = pc & g_psx_ram_mask;
  if (off < 0x500u) return false;
  return ram_word(off) == rom_word(off - 0x500u + 0x10000u);
}

// Debug switch: keep a memory-card event control block whose status word
// is 0x4000 from being set back to 0x2000 by the kernel.
int s_card_ecb_guard = -1;
bool card_ecb_guard_on() {
  if (s_card_ecb_guard < 0) {
    s_card_ecb_guard = psx_env_flag(PSX_ENV_CARD_ECB_GUARD, 0);
  }
  return s_card_ecb_guard != 0;
}

// Low-RAM write guards (word stores to RAM): true when the store is dropped.
__attribute__((noinline, cold)) bool low_ram_guarded(uint32_t off, uint32_t value) {
  const uint32_t pc = g_debug_last_store_pc;
  const bool started = fntrace_is_game_started() != 0;
  if (off <= 15 && pc == 0x00000F00u && psx_bios_scph1001_active() && kernel_intact_at(0xF00))
    return true;
  if (off == 0 && started) {
    switch (pc) {
      case 0xBFC04E90u: case 0xBFC04EF0u: case 0xBFC05164u:
      case 0xBFC0D634u: case 0x80012434u: case 0x800125ACu:
        return true;
      default: break;
    }
  }
  if (off == 0) {
    switch (pc) {
      case 0x80056EB4u: case 0x800585E4u: case 0x80058788u: case 0x80059C50u:
        if (psx_bios_scph1001_active() && shell_intact_at(pc)) return true;
        break;
      default: break;
    }
  }
  if (card_ecb_guard_on() && started && pc == 0x00001CE4u && psx_bios_scph1001_active() &&
      kernel_intact_at(0x1CE4) && value == 0x2000u && off >= 4 && off + 8 <= 0x7FFFFFu &&
      ram_word(off - 4) == 0xF0000011u && ram_word(off) == 0x4000u &&
      ram_word(off + 8) == 0x2000u) {
    uint32_t w4 = ram_word(off + 4);
    if (w4 == 0x4u || w4 == 0x8000u || w4 == 0x100u || w4 == 0x200u || w4 == 0x2000u) return true;
  }
  return false;
}

__attribute__((noinline, cold)) void d44_record(uint32_t old_value, uint32_t new_value) {
  PsxD44Entry& e = g_d44_ring[g_d44_seq & 31u];
  e.seq = g_d44_seq;
  e.new_value = new_value;
  e.old_value = old_value;
  e.store_pc = g_debug_last_store_pc;
  e.dma_depth = static_cast<uint32_t>(g_dma_exec_depth);
  e.dma_ch = g_dma_cur_ch;
  e.dma_madr = g_dma_cur_madr;
  e.dma_bcr = g_dma_cur_bcr;
  e.frame = static_cast<uint32_t>(s_frame_count);
  g_d44_seq++;
}

bool host_or_dma_store() { return g_host_store_depth > 0 || g_dma_exec_depth > 0; }

// The write check of a store of v at where (page: its byte in the store
// ring's page map) before the store is made: the common store appended to
// the store ring here, a store the check would only count (a movie
// playing) counted here, any other through the check, with the old value
// read at off of the memory at base. A render pass never gets here (the
// bus hands its stores to the pass), so the check's own render-pass test
// has nothing to add.
template <int w>
inline __attribute__((always_inline)) void write_check(uint32_t where, uint32_t page, const uint8_t* base,
                                                       uint32_t size, uint32_t off, uint32_t v) {
  const uint32_t nv = v & width_mask(w);
  const CPUState* cpu = debug_cpu_ptr;
  if (psx_store_ring_append(where, page, nv, w, g_debug_last_store_pc, cpu ? cpu->gpr[PSX_R_RA] : 0)) return;
  if (psx_store_ring_quiet(where)) return;
  g_psx_write_check(where, load_wrapped<w>(base, size, off), nv, w);
}

// The RAM store sequence with every hook, guard and trace.
template <int w>
__attribute__((noinline)) void ram_store_full(uint32_t off, uint32_t v) {
  // Only the words ram_store calls guarded can be refused or recorded (a
  // traced store takes this path for every word).
  if (w == 4 && (off <= 15 || off == kD44Offset || s_card_ecb_guard != 0)) {
    if (low_ram_guarded(off, v)) return;
    if (off == kD44Offset) d44_record(ram_word(off), v);
  }
  const uint32_t ram_span = g_psx_ram_mask + 1u;
  if (g_debug_write_check_armed) write_check<w>(off, off >> 12, s_ram, ram_span, off, v);
  if (g_parity_trace_armed) {
    uint32_t pc = (g_dma_exec_depth > 0 && g_dma_initiator_pc != 0) ? g_dma_initiator_pc
                                                                     : g_debug_last_store_pc;
    parity_trace_note_write(off, w, pc);
  }
  if (g_card_data_write_armed) card_data_writes_check(off, v, w);
  if (dirty_ram_store_wants_note(off, w)) dirty_ram_note_ram_store(off, w, v & width_mask(w));
  if (host_or_dma_store()) pgxp_invalidate_word(off);
  store_wrapped<w>(s_ram, ram_span, off, v);
}

// The common RAM store: no guard can apply (the guards concern the first 16
// bytes unless the card-ECB guard is on), not the watched word, no trace
// armed but the debug server's write check, neither a host store nor a DMA
// transfer. Everything else takes the full sequence; the write check alone
// is what the full sequence would do for it, called here.
template <int w>
inline __attribute__((always_inline)) void ram_store(uint32_t off, uint32_t v) {
  const bool guarded_word = w == 4 && (off <= 15 || off == kD44Offset || s_card_ecb_guard != 0);
  if (guarded_word || (g_parity_trace_armed | g_card_data_write_armed | g_host_store_depth | g_dma_exec_depth) != 0) {
    ram_store_full<w>(off, v);
    return;
  }
  const uint32_t ram_span = g_psx_ram_mask + 1u;
  if (g_debug_write_check_armed) write_check<w>(off, off >> 12, s_ram, ram_span, off, v);
  // Code-integrity books: dirty bits of the low 64 KB, text-image, executed
  // and watched pages.
  if (dirty_ram_store_wants_note(off, w)) dirty_ram_note_ram_store(off, w, v);
  store_wrapped<w>(s_ram, ram_span, off, v);
}

template <int w>
uint32_t raw_read(uint32_t a) {
  if (a == kCacheCtrlAddr && w == 4) return s_bus.cache_ctrl;
  if (a > 0xBFFFFFFFu) {
    g_kseg2_ignored_reads++;
    return 0;
  }
  const uint32_t p = a & 0x1FFFFFFFu;
  if ((a & 0x1F800000u) == 0) {
    uint32_t off = p & g_psx_ram_mask;
    uint32_t v = load_wrapped<w>(s_ram, g_psx_ram_mask + 1u, off);
    if (w == 4 && g_ram_read_watch_active) debug_server_trace_ram_read_watch(off, v);
    return v;
  }
  // The device registers next: the rows below share no address with them.
  if (p - 0x1F801000u <= 0x2FFFu) {
    if (w == 4) return mmio_read32(p);
    if (w == 2) return mmio_read16(p);
    return mmio_read8(p);
  }
  if (p - 0x00800000u <= 0x7FFFFFu) return psx_mod_arena_read(p, w);
  if (p <= 0x1EFFFFFFu) return 0;
  if (p <= 0x1F7FFFFFu) return psx_mod_arena_read(p, w) & width_mask(w);
  if (p <= 0x1F8003FFu) return load_wrapped<w>(s_scratchpad, PSX_SCRATCHPAD_BYTES, p - 0x1F800000u);
  if (p - 0x1FC00000u <= 0x7FFFFu) return load_wrapped<w>(s_bios_rom, PSX_BIOS_BYTES, p - 0x1FC00000u);
  return 0;
}

template <int w>
void scratchpad_store(uint32_t off, uint32_t v) {
  if (g_debug_write_check_armed)
    write_check<w>(0x1F800000u + off, PSX_STORE_RING_SCRATCHPAD_PAGE, s_scratchpad, PSX_SCRATCHPAD_BYTES, off, v);
  store_wrapped<w>(s_scratchpad, PSX_SCRATCHPAD_BYTES, off, v);
}

template <int w>
__attribute__((noinline)) void isolated_store(uint32_t a, uint32_t v) {
  if (g_ls_mode == 1) ls_shadow_record_unreplayable();
  psx_icache_isc_store(s_bus.cache_ctrl, a, v);
  if ((s_bus.cache_ctrl & 0x81u) != 0x80u) return;
  for (int i = 0; i < w; ++i) {
    uint32_t off = (a + static_cast<uint32_t>(i)) & 0x3FFu;
    if (g_debug_write_check_armed)
      g_psx_write_check(0x1F800000u + off, s_scratchpad[off], (v >> (8 * i)) & 0xFFu, 1);
    s_scratchpad[off] = static_cast<uint8_t>(v >> (8 * i));
  }
}

template <int w>
void other_store(uint32_t a, uint32_t v);

// A store the wait skip's watcher sees (core/wait_skip.h): main RAM and the
// scratchpad, with whether it changes what is there.
template <int w>
__attribute__((noinline)) void wait_note_store(uint32_t a, uint32_t v) {
  if (a > 0xBFFFFFFFu) return;
  const uint32_t p = a & 0x1FFFFFFFu;
  uint32_t old;
  if ((a & 0x1F800000u) == 0) {
    // A store the code-integrity books watch, or any into the low 64 KB,
    // counts as a change whatever it writes: the books may take the page's
    // code back to the interpreter.
    const uint32_t off = p & g_psx_ram_mask;
    if (off <= 0xFFFFu || dirty_ram_store_wants_note(off, w)) {
      psx_wait_note_memory_store(1);
      return;
    }
    old = load_wrapped<w>(s_ram, g_psx_ram_mask + 1u, off);
  } else if (p - 0x1F800000u <= 0x3FFu) old = load_wrapped<w>(s_scratchpad, PSX_SCRATCHPAD_BYTES, p - 0x1F800000u);
  else return;
  psx_wait_note_memory_store(old != (v & width_mask(w)));
}

template <int w>
inline __attribute__((always_inline)) void raw_store(uint32_t a, uint32_t v) {
  g_guest_store_count++;
  if (g_psx_track_last_store) {
    if (w == 4) {
      g_guest_last_store_addr = a;
      g_guest_last_store_val = v;
    } else {
      g_guest_last_store_addr = 0xFFFFFFFFu;
    }
  }
  // With the cache isolated, guest stores never reach the decode; they land
  // in the scratchpad only when the cache-control register selects it.
  if (g_psx_memory_sr_ptr && (*g_psx_memory_sr_ptr & kSrIsolateCache) && !host_or_dma_store()) {
    isolated_store<w>(a, v);
    return;
  }
  if (g_psx_wait_watch) wait_note_store<w>(a, v);
  // Main RAM first: its addresses can match none of the rows before it.
  if ((a & 0x1F800000u) == 0 && a <= 0xBFFFFFFFu) {
    ram_store<w>(a & g_psx_ram_mask & 0x1FFFFFFFu, v);
    return;
  }
  other_store<w>(a, v);
}

// Decode of every store that is not to main RAM.
template <int w>
__attribute__((noinline)) void other_store(uint32_t a, uint32_t v) {
  if (a == kCacheCtrlAddr && w == 4) {
    s_bus.cache_ctrl = v;
    return;
  }
  if (a > 0xBFFFFFFFu) {
    g_kseg2_ignored_writes++;
    return;
  }
  const uint32_t p = a & 0x1FFFFFFFu;
  // The device registers first: the rows below share no address with them.
  if (p - 0x1F801000u <= 0x2FFFu) {
    if (w == 4) mmio_write32(p, v);
    else if (w == 2) mmio_write16(p, v & 0xFFFFu);
    else mmio_write8(p, v & 0xFFu);
    return;
  }
  if (p - 0x00800000u <= 0x7FFFFFu || (p >= 0x1F000000u && p <= 0x1F7FFFFFu)) {
    if (host_or_dma_store()) pgxp_invalidate_word(p);
    psx_mod_arena_write(p, v, w);
    return;
  }
  if (p <= 0x1EFFFFFFu) return;
  if (p <= 0x1F8003FFu) {
    if (host_or_dma_store()) pgxp_invalidate_word(p);
    scratchpad_store<w>(p - 0x1F800000u, v);
  }
  // BIOS ROM and the remaining holes drop the store.
}

template <int w>
__attribute__((noinline)) uint32_t guest_read_hooked(uint32_t a) {
  if (g_ls_mode == 2) return ls_read_hook(a, w, 0);
  if (g_ds_recording && g_dma_exec_depth == 0 && !psx_get_in_exception()) ds_note_read(a, w);
  if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth == 0) {
    s_ls_op_active = 1;
    uint32_t v = raw_read<w>(a);
    s_ls_op_active = 0;
    if (!psx_get_in_exception()) ls_read_hook(a, w, v);
    return v;
  }
  return raw_read<w>(a);
}

template <int w>
inline __attribute__((always_inline)) uint32_t guest_read(uint32_t a) {
  count_width(1, a, w);
  if (g_ls_mode | g_ds_recording) return guest_read_hooked<w>(a);
  return raw_read<w>(a);
}

template <int w>
__attribute__((noinline)) void guest_store_hooked(uint32_t a, uint32_t v) {
  if (g_overlay_flush_pending_cycles) g_overlay_flush_pending_cycles();
  if (g_psx_render_pass_active) {
    render_pass_store(a, v, w);
    return;
  }
  if (g_ls_mode == 2) {
    ls_write_hook(a, w, v);
    return;
  }
  if (g_ds_recording) {
    if (g_dma_exec_depth > 0) ds_note_dma_write();
    else if (!psx_get_in_exception()) ds_note_write(a, w);
  }
  if (g_ls_mode == 1 && !s_ls_op_active && !g_ls_suppress_record && g_dma_exec_depth == 0) {
    if (!psx_get_in_exception()) ls_write_hook(a, w, v);
    s_ls_op_active = 1;
    raw_store<w>(a, v);
    s_ls_op_active = 0;
    return;
  }
  raw_store<w>(a, v);
}

template <int w>
inline __attribute__((always_inline)) void guest_store(uint32_t a, uint32_t v) {
  count_width(2, a, w);
  if (g_overlay_flush_pending_cycles || (g_psx_render_pass_active | g_ls_mode | g_ds_recording)) {
    guest_store_hooked<w>(a, v);
    return;
  }
  raw_store<w>(a, v);
}

}  // namespace

// ---- Bus variables ----
uint8_t* g_psx_ram = s_ram;
uint8_t* g_psx_scratchpad = s_scratchpad;
uint32_t g_psx_ram_mask = 0x1FFFFF;
uint32_t g_psx_ram_size = 0x200000;
uint32_t* g_psx_memory_sr_ptr = nullptr;
int32_t g_host_store_depth = 0;
uint64_t g_guest_store_count = 0;
int g_psx_track_last_store = 0;
uint32_t g_guest_last_store_addr = 0xFFFFFFFFu;
uint32_t g_guest_last_store_val = 0;
uint64_t g_kseg2_ignored_reads = 0;
uint64_t g_kseg2_ignored_writes = 0;
uint64_t g_psx_memory_width_stats[36] = {};
uint64_t g_psx_direct_memory_stats[12] = {};
uint64_t psx_hr_bus_callbacks[6] = {};
uint64_t psx_hr_runtime_fast_loads[6] = {};
void (*g_overlay_flush_pending_cycles)(void) = nullptr;
PsxD44Entry g_d44_ring[32] = {};
// The store PC: generated code and the interpreter write it before every
// store; the low-RAM guards, the GP0 source keying and the device records
// read it.
uint32_t g_debug_last_store_pc = 0;
// The bus master moving words, written by the DMA controller.
int32_t g_dma_exec_depth = 0;
uint32_t g_dma_initiator_pc = 0;
uint32_t g_dma_cur_ch = kDmaNoChannel;
uint32_t g_dma_cur_madr = 0;
uint32_t g_dma_cur_bcr = 0;
uint64_t g_d44_seq = 0;

namespace {

// The held word's bits beside the gates': the state's bits that only
// setters change (widescreen sites, precision hooks, load timing, at their
// places in the state's word), and one that stands for the clock's rare
// reasons not to be plain (load/store replay, conservative event stepping,
// blocks offered to the precise slice runner).
constexpr uint32_t kHeldGates = PSX_NATIVE_GATE_LOADS | PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED;
constexpr uint32_t kHeldStateBits = PSX_NATIVE_GATE_WS | PSX_NATIVE_GATE_PGXP | PSX_NATIVE_GATE_LTIME;
constexpr uint32_t kHeldClockRare = 1u << 31;
constexpr uint32_t kHeldStale = tav_core::kNativeHeldStale;
static_assert((kHeldGates & kHeldStateBits) == 0 && ((kHeldGates | kHeldStateBits) & kHeldClockRare) == 0 &&
              ((kHeldGates | kHeldStateBits | kHeldClockRare) & kHeldStale) == 0);

// The inputs that only their setters change (each calls
// psx_native_gates_changed after the change), folded into one word and held
// with the setters' generation: the read recomputes the word only when a
// setter ran since, which marks it stale. Held as one 64-bit value
// (generation above, word below): a refresh replaces only the stale value
// it read, so that a setter on another thread, which marks the word after
// its change, is seen at the next read even when it ran during a refresh.
[[gnu::noinline]] uint32_t native_held_of_flags() {
  uint32_t g = 0;
  if ((g_ls_mode | g_ls_replay_active | g_ds_recording | g_ram_read_watch_active) == 0) g |= PSX_NATIVE_GATE_LOADS;
  if (g_overlay_flush_pending_cycles == nullptr && !card_ecb_guard_on() &&
      (g_ls_mode | g_ds_recording | g_parity_trace_armed | g_card_data_write_armed | g_psx_wait_watch) == 0)
    g |= PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED;
  if (g_psx_ws_sites_live) g |= PSX_NATIVE_GATE_WS;
  if (g_psx_precision_hooks != nullptr) g |= PSX_NATIVE_GATE_PGXP;
  if (g_psx_native_load_timing) g |= PSX_NATIVE_GATE_LTIME;
  if ((g_ls_replay_active | g_event_step_conservative | g_psx_precise_slice) != 0) g |= kHeldClockRare;
  return g;
}

}  // namespace

namespace {
std::atomic<uint64_t>& s_gates_held = tav_core::g_native_gates_held;

[[gnu::noinline, gnu::cold]] uint32_t native_held_refresh(uint64_t stale) {
  const uint32_t g = native_held_of_flags();
  s_gates_held.compare_exchange_strong(stale, (stale & ~uint64_t{kHeldStale}) | g, std::memory_order_acq_rel,
                                       std::memory_order_relaxed);
  return g;
}

inline uint32_t native_held() {
  const uint64_t held = s_gates_held.load(std::memory_order_acquire);
  if ((held & kHeldStale) == 0) [[likely]]
    return static_cast<uint32_t>(held);
  return native_held_refresh(held);
}

// The rest: the CPU's bus routines, the cache isolation of SR, and what
// changes too often (or through pointers) to pass through a setter: the
// bus masters' depths, the idle skip's store tracking, the render pass, the
// write check.
inline uint32_t native_gates_with(const CPUState* cpu, uint32_t held) {
  uint32_t g = held & kHeldGates;
  // Compared without a branch per routine: one test of the differences.
  const auto differs = [](auto have, auto want) {
    return reinterpret_cast<uintptr_t>(have) ^ reinterpret_cast<uintptr_t>(want);
  };
  if ((differs(cpu->read_word, psx_read_word) | differs(cpu->read_half, psx_read_half) |
       differs(cpu->read_byte, psx_read_byte) | static_cast<uint32_t>(g_dma_exec_depth)) != 0)
    g &= ~PSX_NATIVE_GATE_LOADS;
  const bool isolated = g_psx_memory_sr_ptr && (*g_psx_memory_sr_ptr & kSrIsolateCache);
  if ((differs(cpu->write_word, psx_write_word) | differs(cpu->write_half, psx_write_half) |
       differs(cpu->write_byte, psx_write_byte) | static_cast<uintptr_t>(isolated) |
       static_cast<uint32_t>(g_psx_render_pass_active | g_host_store_depth | g_dma_exec_depth |
                             g_psx_track_last_store)) != 0)
    g &= ~(PSX_NATIVE_GATE_STORES | PSX_NATIVE_GATE_STORES_CHECKED);
  // The write check alone leaves the checked gate open: generated code
  // calls the check itself on its direct stores.
  if (g_debug_write_check_armed) g &= ~PSX_NATIVE_GATE_STORES;
  return g;
}

inline uint32_t native_gates(const CPUState* cpu) {
  const uint32_t g = native_gates_with(cpu, native_held());
  assert(g == native_gates_with(cpu, native_held_of_flags()) &&
         "a gates input changed without psx_native_gates_changed");
  return g;
}

// The whole state from every input, the held word giving the bits only
// setters change; the clock as psx_native_clock takes it.
[[gnu::noinline]] PsxNativeState native_state_full(const CPUState* cpu, uint32_t held) {
  const PsxNativeClock c = tav_core::native_clock(cpu);
  const uint32_t g = native_gates_with(cpu, held) | (held & kHeldStateBits) | tav_core::native_moving_bits(cpu, c.lim);
  return PsxNativeState{c.clk, c.lim, (g & PSX_NATIVE_GATE_BUSY) ? 0u : g_psx_sp_fast_left, g};
}

// psx_native_state off its common case: the held word refreshed if stale.
[[gnu::noinline, gnu::cold]] PsxNativeState native_state_slow(const CPUState* cpu) {
  return native_state_full(cpu, native_held());
}

// psx_native_state_kept with the clock as native_clock takes it.
[[gnu::noinline, gnu::cold]] int native_state_kept_slow(const CPUState* cpu, uint64_t lim, uint32_t gate) {
  return tav_core::native_state_kept_with(cpu, tav_core::native_clock(cpu).lim, lim, gate);
}

[[maybe_unused]] bool same_state(const PsxNativeState& a, const PsxNativeState& b) {
  return a.clk == b.clk && a.lim == b.lim && a.spl == b.spl && a.gate == b.gate;
}

// The bus routines a CPU has while nothing hooks the bus, in CPUState's
// order, for one compare of all six.
struct BusRoutines {
  PsxBusReadFn read_word;
  PsxBusWriteFn write_word;
  PsxBusReadFn read_half;
  PsxBusWriteFn write_half;
  PsxBusReadFn read_byte;
  PsxBusWriteFn write_byte;
};
static_assert(offsetof(CPUState, write_byte) - offsetof(CPUState, read_word) ==
                  offsetof(BusRoutines, write_byte) - offsetof(BusRoutines, read_word) &&
              offsetof(CPUState, read_half) - offsetof(CPUState, read_word) == offsetof(BusRoutines, read_half) &&
              offsetof(CPUState, write_word) - offsetof(CPUState, read_word) == offsetof(BusRoutines, write_word) &&
              sizeof(BusRoutines) == 48);
alignas(16) const BusRoutines kPlainBus = {psx_read_word, psx_write_word, psx_read_half,
                                           psx_write_half, psx_read_byte, psx_write_byte};

// Nonzero unless every bus routine of cpu is the plain one: three compares
// of two routines each where the host has them.
inline uint64_t bus_hooked(const CPUState* cpu) {
#if defined(__SSE2__)
  const auto* have = reinterpret_cast<const __m128i*>(&cpu->read_word);
  const auto* want = reinterpret_cast<const __m128i*>(&kPlainBus);
  const __m128i same = _mm_and_si128(
      _mm_and_si128(_mm_cmpeq_epi32(_mm_loadu_si128(have), _mm_load_si128(want)),
                    _mm_cmpeq_epi32(_mm_loadu_si128(have + 1), _mm_load_si128(want + 1))),
      _mm_cmpeq_epi32(_mm_loadu_si128(have + 2), _mm_load_si128(want + 2)));
  return static_cast<uint32_t>(_mm_movemask_epi8(same)) ^ 0xFFFFu;
#else
  uint64_t have[6], want[6];
  std::memcpy(have, &cpu->read_word, sizeof have);
  std::memcpy(want, &kPlainBus, sizeof want);
  return (have[0] ^ want[0]) | (have[1] ^ want[1]) | (have[2] ^ want[2]) | (have[3] ^ want[3]) |
         (have[4] ^ want[4]) | (have[5] ^ want[5]);
#endif
}

// The busy bit for SR sr and the limit lim. psx_sp_woken: its first test
// (either word set) only saves work, the wake reasons for SR and the host
// request decide; psx_sp_wakes as one mask: the in-exception line bit
// counts only with IEc set in SR.
inline bool sp_busy(uint32_t sr, uint64_t lim) {
  static_assert(PSX_SP_WAKE_PENDING_IN_EXCEPTION == 0x100u);
  return ((g_psx_sp_wake & (~PSX_SP_WAKE_PENDING_IN_EXCEPTION | (sr << 8))) |
          static_cast<uint32_t>(g_psx_host_request_pending)) != 0 ||
         lim == 0;
}

}  // namespace

extern "C" {

// The common case first: every input that could close a gate or take the
// clock off its plain path at its quiet value, tested together; the state
// is then the clock, the deadline, the held word's bits and the busy bit
// from the wake reasons and host request (the countdown unless busy). Any of
// them off, the state comes from every input.
#if defined(__GNUC__) && !defined(__clang__)
// Four plain stores of the answer, not a shuffle into vector registers.
[[gnu::optimize("no-tree-slp-vectorize")]]
#endif
PsxNativeState psx_native_state(const CPUState* cpu) {
  // The held word as native_held reads it, a stale one sent to the full path
  // (which refreshes it) with the rest.
  const uint32_t held = static_cast<uint32_t>(s_gates_held.load(std::memory_order_acquire));
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  const uint32_t quiet =
      static_cast<uint32_t>(g_psx_cyc_batch | static_cast<uint32_t>(psx_in_device_service) |
                            static_cast<uint32_t>(g_dma_exec_depth | g_host_store_depth | g_psx_render_pass_active |
                                                  g_psx_track_last_store | g_debug_write_check_armed) |
                            (g_psx_gcs_recip_q16 ^ 0x10000u) | (held & (kHeldClockRare | kHeldStale)) |
                            (sr & (kSrIsolateCache | (cpu->cop0[PSX_COP0_CAUSE] & 0x300u))) |
                            cpu->load_credit[cpu->load_credit_reg <= 32u ? cpu->load_credit_reg : 32u]);
  // The bus reads the cache isolation from cpu's own SR in the common case;
  // an SR pointer elsewhere takes the full path.
  if ((quiet | bus_hooked(cpu) | reinterpret_cast<uintptr_t>(g_psx_cyc_local_acc) |
       (reinterpret_cast<uintptr_t>(g_psx_memory_sr_ptr) ^ reinterpret_cast<uintptr_t>(&cpu->cop0[PSX_COP0_SR]))) !=
      0) [[unlikely]]
    return native_state_slow(cpu);
  const uint64_t lim = psx_next_service_cycle;
  const bool busy = sp_busy(sr, lim);
  const PsxNativeState s{psx_cycle_count, lim, busy ? 0u : g_psx_sp_fast_left,
                         (held & (kHeldGates | kHeldStateBits)) | (busy ? PSX_NATIVE_GATE_BUSY : 0u)};
  assert(same_state(s, native_state_full(cpu, native_held_of_flags())) &&
         "an input of the state changed without psx_native_gates_changed");
  return s;
}

int psx_native_state_kept(const CPUState* cpu, uint64_t lim, uint32_t gate, uint32_t gen) {
  if (tav_core::g_native_gates_gen.load(std::memory_order_acquire) != gen) return 0;
  // The clock plain with no local accumulator, tested together: its limit
  // is the deadline. Otherwise the clock as native_clock takes it.
  const uint32_t sr = cpu->cop0[PSX_COP0_SR];
  const uintptr_t plain = static_cast<uint32_t>(g_psx_gcs_recip_q16 ^ 0x10000u) |
                          static_cast<uint32_t>(g_psx_precise_slice | g_psx_cyc_batch | g_ls_replay_active |
                                                g_event_step_conservative | psx_in_device_service) |
                          (sr & cpu->cop0[PSX_COP0_CAUSE] & 0x300u) | reinterpret_cast<uintptr_t>(g_psx_cyc_local_acc);
  if (plain != 0) [[unlikely]]
    return native_state_kept_slow(cpu, lim, gate);
  return tav_core::native_state_kept_with(cpu, psx_next_service_cycle, lim, gate);
}

uint32_t psx_native_gates_recomputed(const CPUState* cpu) {
  return native_gates_with(cpu, native_held_of_flags());
}

}  // extern "C"

namespace {

// The common case of the gates with one test, as psx_native_state's: the
// held word current, every bus routine the plain one, no bus master, host
// store, render pass, store tracking or write check, and the bus reading
// cpu's own SR with the cache not isolated; the held gates are then the
// answer.
inline bool gates_held_answer(const CPUState* cpu, uint32_t held) {
  return ((held & kHeldStale) |
          static_cast<uint32_t>(g_dma_exec_depth | g_host_store_depth | g_psx_render_pass_active |
                                g_psx_track_last_store | g_debug_write_check_armed) |
          (cpu->cop0[PSX_COP0_SR] & kSrIsolateCache) | bus_hooked(cpu) |
          (reinterpret_cast<uintptr_t>(g_psx_memory_sr_ptr) ^ reinterpret_cast<uintptr_t>(&cpu->cop0[PSX_COP0_SR]))) ==
         0;
}

// psx_native_gate_word off its common case.
[[gnu::noinline, gnu::cold]] uint32_t native_gate_word_slow(const CPUState* cpu, uint64_t lim) {
  return native_gates(cpu) | (native_held() & kHeldStateBits) | tav_core::native_moving_bits(cpu, lim);
}

}  // namespace

extern "C" {

uint32_t psx_native_gates(const CPUState* cpu) {
  const uint32_t held = static_cast<uint32_t>(s_gates_held.load(std::memory_order_acquire));
  if (!gates_held_answer(cpu, held)) [[unlikely]]
    return native_gates(cpu);
  assert((held & kHeldGates) == native_gates_with(cpu, native_held_of_flags()) &&
         "a gates input changed without psx_native_gates_changed");
  return held & kHeldGates;
}

// The common case as psx_native_gates's, the moving bits as
// psx_native_state's: the load credit of the credit register, the busy bit
// from the wake reasons for SR, the host request and the limit.
uint32_t psx_native_gate_word(const CPUState* cpu, uint64_t lim) {
  const uint32_t held = static_cast<uint32_t>(s_gates_held.load(std::memory_order_acquire));
  if (!gates_held_answer(cpu, held)) [[unlikely]]
    return native_gate_word_slow(cpu, lim);
  const uint32_t g = (held & (kHeldGates | kHeldStateBits)) |
                     (cpu->load_credit[cpu->load_credit_reg <= 32u ? cpu->load_credit_reg : 32u] != 0
                          ? PSX_NATIVE_GATE_CREDIT
                          : 0u) |
                     (sp_busy(cpu->cop0[PSX_COP0_SR], lim) ? PSX_NATIVE_GATE_BUSY : 0u);
  assert(g == native_gate_word_slow(cpu, lim) && "a gates input changed without psx_native_gates_changed");
  return g;
}

void psx_write_check_ram(uint32_t off, uint32_t v, uint32_t width) {
  const CPUState* cpu = debug_cpu_ptr;
  if (psx_store_ring_append(off, off >> 12, v, width, g_debug_last_store_pc, cpu ? cpu->gpr[PSX_R_RA] : 0)) return;
  uint32_t old = 0;
  std::memcpy(&old, s_ram + off, width);
  g_psx_write_check(off, old, v, static_cast<int>(width));
}

// A bus master's run of word stores (the words a DMA channel has read from
// its device or computed, in order) as psx_write_word would make them one
// by one, made here when no word of the run meets anything the bus does for
// a single word but note, count, check and store it: no hooked store
// (render pass, replay or recording, an overlay's cycle flush), nothing in
// the low 64 KB (its guards, the kernel's books) nor the watched word, no
// parity trace or card-data watch, no page the code-integrity books note.
// Otherwise nothing is stored. With the write check armed, a run of common
// stores of the store ring is appended and copied in one loop; else each
// word takes the check before its own store, as the bus makes them (the
// check may read RAM). The wait watcher's notes (a word's old value against
// its new one), PGXP invalidation and the counters follow for the whole
// run: none of them is read by the check or by a store.
int psx_write_word_run(uint32_t off, int32_t step, const uint32_t* words, uint32_t n) {
  if (n == 0) return 1;
  if (!s_word_runs || !host_or_dma_store()) return 0;
  if (g_overlay_flush_pending_cycles || (g_psx_render_pass_active | g_ls_mode | g_ds_recording) != 0) return 0;
  if ((g_parity_trace_armed | g_card_data_write_armed | s_card_ecb_guard) != 0) return 0;
  const uint32_t lo = step < 0 ? off - 4u * (n - 1u) : off;
  const uint32_t hi = lo + 4u * n - 1u;
  if ((lo & 3u) != 0 || hi < lo || hi > g_psx_ram_mask || lo <= 0xFFFFu || (lo <= kD44Offset && kD44Offset <= hi))
    return 0;
  for (uint32_t p = lo >> 12; p <= hi >> 12; ++p)
    if (dirty_ram_page_wants_note(p << 12)) return 0;
  if (g_psx_wait_watch)
    for (uint32_t i = 0; i < n; ++i)
      psx_wait_note_memory_store(ram_word(off + static_cast<uint32_t>(step) * i) != words[i]);
  if (g_debug_write_check_armed) {
    // A run of one word (the CD-ROM drive's, mostly) is checked as the bus
    // checks a single store: the same append with a shorter test.
    const CPUState* cpu = debug_cpu_ptr;
    if (n == 1 ||
        !psx_store_ring_append_run(off, step, words, n, g_debug_last_store_pc, cpu ? cpu->gpr[PSX_R_RA] : 0, s_ram)) {
      const uint32_t ram_span = g_psx_ram_mask + 1u;
      for (uint32_t i = 0, a = off; i < n; ++i, a += static_cast<uint32_t>(step)) {
        write_check<4>(a, a >> 12, s_ram, ram_span, a, words[i]);
        std::memcpy(s_ram + a, &words[i], 4);
      }
    }
  } else if (step > 0) {
    std::memcpy(s_ram + off, words, 4u * n);
  } else {
    for (uint32_t i = 0; i < n; ++i) std::memcpy(s_ram + off - 4u * i, &words[i], 4);
  }
  g_psx_memory_width_stats[2 * 12 + psx_region_class(off) * 3 + width_index(4)] += n;
  g_guest_store_count += n;
  const uint32_t last = off + static_cast<uint32_t>(step) * (n - 1u);
  if (g_psx_track_last_store) {
    g_guest_last_store_addr = last;
    g_guest_last_store_val = words[n - 1];
  }
  const PsxPrecisionHooks* h = g_psx_precision_hooks;
  if (h && h->invalidate_word)
    for (uint32_t i = 0; i < n; ++i) h->invalidate_word(off + static_cast<uint32_t>(step) * i);
  return 1;
}

void memory_set_word_runs(int on) { s_word_runs = on ? 1 : 0; }

uint32_t psx_read_word(uint32_t a) { return guest_read<4>(a); }
uint32_t psx_read_half(uint32_t a) { return guest_read<2>(a) & 0xFFFFu; }
uint32_t psx_read_byte(uint32_t a) { return guest_read<1>(a) & 0xFFu; }
uint32_t psx_guest_read_word(uint32_t a) { return psx_read_word(a); }
uint32_t psx_guest_read_half(uint32_t a) { return psx_read_half(a); }
uint32_t psx_guest_read_byte(uint32_t a) { return psx_read_byte(a); }

void psx_write_word(uint32_t a, uint32_t v) { guest_store<4>(a, v); }
void psx_write_half(uint32_t a, uint32_t v) { guest_store<2>(a, v & 0xFFFFu); }
void psx_write_byte(uint32_t a, uint32_t v) { guest_store<1>(a, v & 0xFFu); }

void psx_write_word_raw(uint32_t a, uint32_t v) { raw_store<4>(a, v); }
void psx_write_half_raw(uint32_t a, uint32_t v) { raw_store<2>(a, v & 0xFFFFu); }
void psx_write_byte_raw(uint32_t a, uint32_t v) { raw_store<1>(a, v & 0xFFu); }

void psx_host_write_word(uint32_t a, uint32_t v) {
  g_host_store_depth++;
  psx_write_word(a, v);
  g_host_store_depth--;
}
void psx_host_write_half(uint32_t a, uint32_t v) {
  g_host_store_depth++;
  psx_write_half(a, v);
  g_host_store_depth--;
}
void psx_host_write_byte(uint32_t a, uint32_t v) {
  g_host_store_depth++;
  psx_write_byte(a, v);
  g_host_store_depth--;
}

int psx_peek_word(uint32_t a, uint32_t* out) {
  if (a > 0xBFFFFFFFu || (a & 3u) != 0) return 0;
  const uint32_t p = a & 0x1FFFFFFFu;
  uint32_t v;
  if ((a & 0x1F800000u) == 0) {
    if (p + 4u > g_psx_ram_size) return 0;
    std::memcpy(&v, s_ram + p, 4);
  } else if (p - 0x1F800000u <= 0x3FCu) {
    std::memcpy(&v, s_scratchpad + (p - 0x1F800000u), 4);
  } else if (p - 0x1FC00000u <= 0x7FFFCu) {
    std::memcpy(&v, s_bios_rom + (p - 0x1FC00000u), 4);
  } else {
    return 0;
  }
  if (out) *out = v;
  return 1;
}

uint32_t psx_peek_word_untraced(uint32_t a) { return raw_read<4>(a); }

uint8_t* memory_get_ram_ptr(void) { return s_ram; }
uint8_t* memory_get_scratchpad_ptr(void) { return s_scratchpad; }
const uint8_t* memory_get_bios_ptr(void) { return s_bios_rom; }
void memory_set_sr_ptr(uint32_t* sr) { g_psx_memory_sr_ptr = sr; }

void memory_set_cpu_ptr(CPUState* cpu) { s_bus_cpu = cpu; }
CPUState* memory_get_cpu_ptr(void) { return s_bus_cpu; }
uint32_t memory_get_sr(void) { return g_psx_memory_sr_ptr ? *g_psx_memory_sr_ptr : 0; }
uint32_t memory_get_bios_checksum(void) { return s_bus.bios_checksum; }
uint32_t memory_get_cache_ctrl(void) { return s_bus.cache_ctrl; }
void memory_set_cache_ctrl(uint32_t value) { s_bus.cache_ctrl = value; }
void memory_clear_low_boot_scratch(void) {
  std::memset(s_ram, 0, 16);
  psx_kernel_bless_note_range(0, 16);  // forgets kernel verdicts when the window reaches in
}
int memory_shell_code_intact_at(uint32_t pc) { return shell_intact_at(pc) ? 1 : 0; }
int memory_kernel_code_intact_at(uint32_t pc) { return kernel_intact_at(pc) ? 1 : 0; }
const char* memory_init_error(void) { return s_bus.init_error; }

int memory_init(const char* bios_path) {
  card_ecb_guard_on();  // read the switch once, before the first store
  psx_ram_apply_size_request();
  std::memset(s_ram, 0, sizeof s_ram);
  std::memset(s_scratchpad, 0, sizeof s_scratchpad);
  mmio_reset_for_boot();
  dirty_ram_reset_for_boot();
  psx_kernel_bless_reset_for_boot();
  s_bus.init_error[0] = '\0';

  std::FILE* f = bios_path ? std::fopen(bios_path, "rb") : nullptr;
  if (!f) {
    std::memset(s_bios_rom, 0, sizeof s_bios_rom);
    s_bus.bios_checksum = 0;
    std::snprintf(s_bus.init_error, sizeof s_bus.init_error, "cannot open BIOS file: %s",
                  bios_path ? bios_path : "(none)");
    return 0;
  }
  size_t got = std::fread(s_bios_rom, 1, sizeof s_bios_rom, f);
  std::fclose(f);
  if (got != sizeof s_bios_rom) {
    std::memset(s_bios_rom, 0, sizeof s_bios_rom);
    s_bus.bios_checksum = 0;
    std::snprintf(s_bus.init_error, sizeof s_bus.init_error, "BIOS file %s is %zu bytes (expected %d)",
                  bios_path, got, static_cast<int>(PSX_BIOS_BYTES));
    return 0;
  }
  uint32_t sum = 0;
  for (uint32_t off = 0; off < PSX_BIOS_BYTES; off += 4) {
    uint32_t w;
    std::memcpy(&w, s_bios_rom + off, 4);
    sum += w;
  }
  s_bus.bios_checksum = sum;
  return 1;
}

void psx_memory_get_width_stats(void* out) {
  if (out) std::memcpy(out, g_psx_memory_width_stats, sizeof g_psx_memory_width_stats);
}

void psx_direct_memory_get_stats(void* out) {
  if (out) std::memcpy(out, g_psx_direct_memory_stats, sizeof g_psx_direct_memory_stats);
}

const PsxDirectMemoryView* psx_direct_memory_host_view(void) {
  static const PsxDirectMemoryView view = {
      sizeof(PsxDirectMemoryView), 1, 0,
      s_ram, s_scratchpad, &g_psx_ram_mask, &g_psx_text_write_lo, &g_psx_text_write_hi,
      &g_psx_memory_sr_ptr, &g_parity_trace_armed, &g_card_data_write_armed,
      &g_host_store_depth, &g_dma_exec_depth, &g_psx_render_pass_active, &g_ls_mode,
      &g_ls_replay_active, &g_ds_recording, &g_ram_read_watch_active, &g_guest_store_count,
      &g_psx_track_last_store, &g_guest_last_store_addr, &g_guest_last_store_val,
      g_psx_direct_memory_stats, g_psx_overlay_watch_bitmap, g_dirty_ram_exec_page_bitmap,
      &g_overlay_flush_pending_cycles, g_psx_memory_width_stats, debug_server_trace_write_check};
  return &view;
}

}  // extern "C"

static_assert(sizeof(PsxDirectMemoryView) == 216, "the overlay ABI fixes the view at 216 bytes");
