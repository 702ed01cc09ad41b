// Device register routing (physical 0x1F801000-0x1F803FFF).
//
//   0x1F801000-0x1F80103F  memory control, 16 words of plain storage
//   0x1F801040-0x1F80105F  serial ports (SIO0 below 0x1F801050, SIO1 above)
//   0x1F801060             RAM size register, plain storage
//   0x1F801070             I_STAT: stores acknowledge (clear) the zero bits
//   0x1F801074             I_MASK: kept within 0x7FF, every write traced
//   0x1F801080-0x1F8010FF  DMA controller
//   0x1F801100-0x1F80112F  timers
//   0x1F801800-0x1F80180F  CD-ROM, folded onto its four byte registers
//   0x1F801810             GP0 (store) / GPUREAD (read), words only
//   0x1F801814             GP1 (store) / GPUSTAT (read), words only
//   0x1F801820, 0x1F801824 MDEC command/data and control/status
//   0x1F801C00-0x1F801FFF  SPU (halfword and word accesses)
//   0x1F802000-0x1F802FFF  expansion 2: reads 0; a byte store to 0x1F802023
//                          (the serial transmit register) is a character of
//                          the guest's TTY, every other store is ignored
// Everything else is a hole: reads give 0 and stores are dropped, both
// counted as open-bus accesses.
//
// Every access first brings the devices to the current guest cycle (an
// access that no device's progress changes may leave them behind while
// stepping them would cross no event); after a write the deadline follows
// the device's next event wherever it moved. An
// access that moves no event (plain storage, the interrupt controller's
// registers, a read the device answers without a change) keeps the event
// its sync found.
#include <cstring>

#include "core/bios_backend.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_irq.h"
#include "core/latency.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "core/render_pass.h"
#include "core/wait_skip.h"
#include "native_clock.h"

uint64_t g_mmio_access_count = 0;
int32_t g_shadow_mmio_watch = 0;
uint64_t g_shadow_mmio_hits = 0;
uint64_t g_io_openbus_reads = 0;
uint64_t g_io_openbus_writes = 0;
uint64_t g_vblank_ack_count = 0;

namespace {

constexpr uint32_t kIStat = 0x1F801070u;
constexpr uint32_t kIMask = 0x1F801074u;
constexpr uint32_t kRamSize = 0x1F801060u;
constexpr uint32_t kGp0 = 0x1F801810u;
constexpr uint32_t kGp1 = 0x1F801814u;
constexpr uint32_t kMdec0 = 0x1F801820u;
constexpr uint32_t kMdec1 = 0x1F801824u;
constexpr uint32_t kTtyTx = 0x1F802023u;

// Plain storage: the memory control registers and the RAM size, which no
// device reads.
bool plain_storage(uint32_t addr) { return addr - 0x1F801000u <= 0x3Fu || addr - kRamSize <= 0xFu; }

// The devices behind the window (memory_set_bus_ports).
const PsxBusPorts* s_ports = nullptr;

struct MmioState {
  uint32_t mem_ctrl[16] = {};
  uint32_t ram_size_reg = 0;
};
MmioState s_mmio;

// Diagnostics: never reset.
PsxImaskTraceEntry s_imask_trace[PSX_IMASK_TRACE_ENTRIES];
int32_t s_imask_trace_idx = 0;
uint32_t s_imask_trace_count = 0;
uint32_t s_imask_bit7_set = 0;
uint32_t s_imask_bit7_clear = 0;

uint32_t lane_shift(uint32_t addr, int w) {
  if (w == 1) return 8u * (addr & 3u);
  if (w == 2) return 16u * ((addr >> 1) & 1u);
  return 0;
}

uint32_t width_mask(int w) { return w == 4 ? 0xFFFFFFFFu : (w == 2 ? 0xFFFFu : 0xFFu); }

uint32_t lane_of(uint32_t reg, uint32_t addr, int w) {
  return (reg >> lane_shift(addr, w)) & width_mask(w);
}

uint32_t merge(uint32_t reg, uint32_t addr, uint32_t v, int w) {
  if (w == 4) return v;
  uint32_t s = lane_shift(addr, w);
  uint32_t m = width_mask(w) << s;
  return (reg & ~m) | ((v << s) & m);
}

uint32_t hole_read() {
  g_io_openbus_reads++;
  return 0;
}

void hole_write() { g_io_openbus_writes++; }

// A port the machine has not installed reads as a hole and drops stores.
uint32_t port_read(uint32_t (*PsxBusPorts::*slot)(uint32_t), uint32_t addr) {
  if (s_ports && s_ports->*slot) return (s_ports->*slot)(addr);
  return hole_read();
}

void port_write(void (*PsxBusPorts::*slot)(uint32_t, uint32_t), uint32_t addr, uint32_t v) {
  if (s_ports && s_ports->*slot) (s_ports->*slot)(addr, v);
  else hole_write();
}

uint32_t sio_read(uint32_t addr) { return port_read(&PsxBusPorts::sio_read, addr); }
void sio_write(uint32_t addr, uint32_t v) { port_write(&PsxBusPorts::sio_write, addr, v); }
uint32_t dma_read(uint32_t addr) { return port_read(&PsxBusPorts::dma_read, addr); }
void dma_write(uint32_t addr, uint32_t v) { port_write(&PsxBusPorts::dma_write, addr, v); }
uint32_t timers_read(uint32_t addr) { return port_read(&PsxBusPorts::timers_read, addr); }
void timers_write(uint32_t addr, uint32_t v) { port_write(&PsxBusPorts::timers_write, addr, v); }
uint32_t cdrom_read(uint32_t addr) { return port_read(&PsxBusPorts::cdrom_read, addr); }
void cdrom_write(uint32_t addr, uint32_t v) { port_write(&PsxBusPorts::cdrom_write, addr, v); }
uint32_t mdec_read(uint32_t addr) { return port_read(&PsxBusPorts::mdec_read, addr); }
void mdec_write(uint32_t addr, uint32_t v) { port_write(&PsxBusPorts::mdec_write, addr, v); }
uint32_t spu_read(uint32_t addr) { return port_read(&PsxBusPorts::spu_read, addr); }
void spu_write(uint32_t addr, uint32_t v) { port_write(&PsxBusPorts::spu_write, addr, v); }

void sio_tick(int reason) {
  if (s_ports && s_ports->sio_tick) s_ports->sio_tick(reason);
}

void sio_imask_changed(uint32_t old_mask, uint32_t new_mask) {
  if (s_ports && s_ports->sio_imask_changed) s_ports->sio_imask_changed(old_mask, new_mask);
}

void dma_write_masked(uint32_t addr, uint32_t v, uint32_t lane_mask) {
  if (s_ports && s_ports->dma_write_masked) s_ports->dma_write_masked(addr, v, lane_mask);
  else hole_write();
}

uint32_t gpu_read_gpuread() {
  if (s_ports && s_ports->gpu_read_gpuread) return s_ports->gpu_read_gpuread();
  return hole_read();
}

uint32_t gpu_read_gpustat() {
  if (s_ports && s_ports->gpu_read_gpustat) return s_ports->gpu_read_gpustat();
  return hole_read();
}

void gpu_write_gp0(uint32_t source, uint32_t v) {
  if (!s_ports || !s_ports->gpu_write_gp0) {
    hole_write();
    return;
  }
  if (s_ports->gpu_set_gp0_source) s_ports->gpu_set_gp0_source(source);
  s_ports->gpu_write_gp0(v);
}

void gpu_write_gp1(uint32_t v) {
  if (s_ports && s_ports->gpu_write_gp1) s_ports->gpu_write_gp1(v);
  else hole_write();
}

// The interrupt controller's two registers (addr within I_STAT or I_MASK),
// as a read answers them; a word read off either register's start is a hole.
uint32_t irq_register_read(uint32_t addr, int w) {
  const uint32_t reg = addr - kIStat <= 3u ? interrupts_get_stat() : interrupts_get_mask();
  if (w == 4) return (addr & 3u) == 0 ? reg : hole_read();
  return lane_of(reg, addr, w);
}

uint32_t route_read(uint32_t addr, int w) {
  if (addr - 0x1F801000u <= 0x3Fu) {
    uint32_t reg = s_mmio.mem_ctrl[(addr - 0x1F801000u) >> 2];
    return w == 4 ? reg : lane_of(reg, addr, w);
  }
  if (addr - 0x1F801040u <= 0x1Fu) {
    if (w != 1) return sio_read(addr);
    if (addr < 0x1F801050u) return sio_read(addr & ~3u) & 0xFFu;
    return hole_read();
  }
  if (addr - kRamSize <= 0xFu) {
    if (w == 4) return addr == kRamSize ? s_mmio.ram_size_reg : hole_read();
    if (addr - kRamSize <= 3u) return lane_of(s_mmio.ram_size_reg, addr, w);
    return hole_read();
  }
  if (addr - kIStat <= 7u) {
    if (addr - kIStat <= 3u && !g_psx_render_pass_active) sio_tick(0);
    return irq_register_read(addr, w);
  }
  if (addr - 0x1F801080u <= 0x7Fu) {
    if (w == 4) return dma_read(addr);
    return lane_of(dma_read(addr & ~3u), addr, w);
  }
  if (addr - 0x1F801100u <= 0x2Fu) {
    if (w != 1) return timers_read(addr);
    return hole_read();
  }
  if (addr - 0x1F801800u <= 0xFu) {
    if (w == 2) return hole_read();
    return cdrom_read(0x1F801800u + (addr & 3u));
  }
  if (addr == kGp0 && w == 4) return gpu_read_gpuread();
  if (addr == kGp1 && w == 4) return gpu_read_gpustat();
  if (addr - kMdec0 <= 7u) {
    if (w == 4) return (addr == kMdec0 || addr == kMdec1) ? mdec_read(addr) : hole_read();
    return lane_of(mdec_read(addr & ~3u), addr, w);
  }
  if (addr - 0x1F801C00u <= 0x3FFu) {
    if (w != 1) return spu_read(addr);
    return hole_read();
  }
  if (addr - 0x1F802000u <= 0xFFFu) {
    if (w == 2) return hole_read();
    return 0;
  }
  return hole_read();
}

void acknowledge(uint32_t addr, uint32_t v, int w) {
  uint32_t s = lane_shift(addr, w);
  uint32_t m = PSX_IRQ_LINES_MASK & (width_mask(w) << s);
  uint32_t old = interrupts_get_stat();
  uint32_t cleared = m & ~(v << s);
  uint32_t now = old & ~cleared;
  // The register alone: the refresh below takes the wake-up flags and IP2
  // from it once (interrupts_set_stat would take the flags twice).
  g_psx_i_stat = now;
  if ((old & 1u) && !(now & 1u)) g_vblank_ack_count++;
  psx_irq_refresh_cause_ip2();
}

// GP0 words normally come from the register itself. The retail SCPH1001
// shell's GPU command loop (its store at 0x80050B1C) feeds packets word by
// word from RAM; those words are keyed by their memory address (a0 - 4), as
// DMA packets are, while the shell code there is intact.
void gp0_store(uint32_t v) {
  uint32_t source = kGp0;
  constexpr uint32_t kShellGp0StorePc = 0x80050B1Cu;
  const CPUState* cpu = memory_get_cpu_ptr();
  if (g_debug_last_store_pc == kShellGp0StorePc && cpu && psx_bios_scph1001_active() &&
      memory_shell_code_intact_at(kShellGp0StorePc))
    source = psx_gpu_packet_key((cpu->gpr[PSX_R_A0] - 4u) & 0x1FFFFFFCu);
  gpu_write_gp0(source, v);
}

void route_write(uint32_t addr, uint32_t v, int w) {
  if (addr - 0x1F801000u <= 0x3Fu) {
    uint32_t& reg = s_mmio.mem_ctrl[(addr - 0x1F801000u) >> 2];
    reg = merge(reg, addr, v, w);
    return;
  }
  if (addr - 0x1F801040u <= 0x1Fu) {
    sio_write(w == 1 ? (addr & ~3u) : addr, v);
    return;
  }
  if (addr - kRamSize <= 0xFu) {
    if (w == 4) {
      if (addr == kRamSize) s_mmio.ram_size_reg = v;
      else hole_write();
    } else if (addr - kRamSize <= 3u) {
      s_mmio.ram_size_reg = merge(s_mmio.ram_size_reg, addr, v, w);
    } else {
      hole_write();
    }
    return;
  }
  if (addr - kIStat <= 3u) {
    acknowledge(addr, v, w);
    return;
  }
  if (addr - kIMask <= 3u) {
    uint32_t s = lane_shift(addr, w);
    interrupt_write_mask_masked(v << s, width_mask(w) << s, w * 8);
    return;
  }
  if (addr - 0x1F801080u <= 0x7Fu) {
    if (w == 4) {
      dma_write(addr, v);
    } else {
      uint32_t s = lane_shift(addr, w);
      dma_write_masked(addr & ~3u, v << s, width_mask(w) << s);
    }
    return;
  }
  if (addr - 0x1F801100u <= 0x2Fu) {
    if (w != 1) {
      timers_write(addr, v);
    } else {
      uint32_t a = addr & ~3u;
      timers_write(a, merge(timers_read(a), addr, v, 1));
    }
    return;
  }
  if (addr - 0x1F801800u <= 0xFu) {
    if (w == 2) hole_write();
    else cdrom_write(0x1F801800u + (addr & 3u), v);
    return;
  }
  if (addr == kGp0 && w == 4) {
    gp0_store(v);
    return;
  }
  if (addr == kGp1 && w == 4) {
    gpu_write_gp1(v);
    return;
  }
  if (addr - kMdec0 <= 7u) {
    if (w == 4) {
      if (addr == kMdec0 || addr == kMdec1) mdec_write(addr, v);
      else hole_write();
    } else {
      uint32_t a = addr & ~3u;
      mdec_write(a, merge(mdec_read(a), addr, v, w));
    }
    return;
  }
  if (addr - 0x1F801C00u <= 0x3FFu) {
    if (w != 1) spu_write(addr, v);
    else hole_write();
    return;
  }
  if (addr - 0x1F802000u <= 0xFFFu) {
    if (w == 2) hole_write();
    else if (w == 1 && addr == kTtyTx) psx_guest_tty_putchar(static_cast<int>(v & 0xFFu));
    return;
  }
  hole_write();
}

// Whether an access leaves the devices as they are (core/wait_skip.h), by
// the same decode as the routes above. Plain storage, the interrupt mask,
// DMA registers and the holes read without effect; the interrupt status
// read ticks the serial ports; the ports and the drive say for their own
// registers. Timers, the GPU, the MDEC and the SPU change with time or on
// access and never count as quiet.
int access_quiet(uint32_t addr, int w, int is_write) {
  const PsxWaitPorts* p = psx_wait_ports();
  if (!p) return 0;
  if (addr - 0x1F801040u <= 0x1Fu) {
    if (!p->sio_access_quiet) return 0;
    if (is_write) return p->sio_access_quiet(w == 1 ? (addr & ~3u) : addr, 1);
    if (w != 1) return p->sio_access_quiet(addr, 0);
    return addr < 0x1F801050u ? p->sio_access_quiet(addr & ~3u, 0) : 1;
  }
  if (addr - 0x1F801800u <= 0xFu) {
    if (w == 2) return 1;
    return p->cdrom_access_quiet ? p->cdrom_access_quiet(0x1F801800u + (addr & 3u), is_write) : 0;
  }
  if (is_write) return 0;
  if (addr - kIStat <= 3u) return p->sio_tick_quiet ? p->sio_tick_quiet() : 0;
  if (plain_storage(addr) || addr - kIMask <= 3u || addr - 0x1F801080u <= 0x7Fu)
    return 1;
  if (addr - 0x1F801100u <= 0x2Fu || addr == kGp0 || addr == kGp1 || addr - kMdec0 <= 7u ||
      addr - 0x1F801C00u <= 0x3FFu)
    return 0;
  return 1;  // expansion 2 and the holes read 0
}

// Whether the device-register read trace wants this load (psx_debug.h):
// no gate, no load.
inline bool read_gate_open(uint32_t addr, int w) {
  const uint8_t* const gate = g_psx_mmio_read_gate;
  if (!gate) return false;
  const uint32_t off = addr - PSX_MMIO_GATE_BASE;
  return off >= PSX_MMIO_GATE_BYTES || (gate[off] & w) != 0;
}

// A read that may move a device's next event: the serial ports' data and
// the interrupt status (whose read ticks the serial port), the timers (a
// mode read clears their reached flags), the drive's responses and data,
// the MDEC's output. The others (the GPU's status, the SPU, the DMA
// controller, plain storage) move none, and the guest polls them.
bool read_may_move_event(uint32_t addr) {
  return addr - 0x1F801040u <= 0x1Fu || addr - kIStat <= 3u || addr - 0x1F801100u <= 0x2Fu ||
         addr - 0x1F801800u <= 0xFu || addr - kMdec0 <= 7u;
}

// The interrupt status read ticks the serial ports; the tick moves nothing
// while no delayed interrupt of theirs counts those reads down (asked
// before the read, as the tick changes that).
bool status_read_ticks_quiet() {
  if (g_psx_render_pass_active || !s_ports || !s_ports->sio_tick) return true;
  const PsxWaitPorts* p = psx_wait_ports();
  return p && p->sio_tick_quiet && p->sio_tick_quiet();
}

// A write that may move a device's next event: everything but plain
// storage and the interrupt controller's two registers, which no device's
// distance reads (the vertical blank counts its own cycles).
bool write_may_move_event(uint32_t addr) {
  return !(plain_storage(addr) || addr - kIStat <= 7u);
}

// An access whose answer and effect no device's progress changes, so that
// its sync may leave the devices behind the clock: plain storage, the
// interrupt mask's read, the interrupt status's read while its tick of the
// serial ports moves nothing, an acknowledge. (The mask's write tells the
// serial ports.)
bool access_leaves_devices(uint32_t addr, bool is_write) {
  if (plain_storage(addr)) return true;
  if (addr - kIStat <= 3u) return is_write || status_read_ticks_quiet();
  return !is_write && addr - kIMask <= 3u;
}

void access_sync(uint32_t addr, bool is_write) {
  if (access_leaves_devices(addr, is_write)) psx_devices_mmio_sync_still();
  else psx_devices_mmio_sync();
}

// Every access's own counts.
void count_access() {
  g_mmio_access_count++;
  g_shadow_mmio_hits += static_cast<uint64_t>(static_cast<int64_t>(g_shadow_mmio_watch));
}

[[gnu::noinline]] uint32_t routed_read(uint32_t addr, int w) {
  if (g_psx_render_pass_active && !render_pass_mmio_read_allowed(addr, w)) return 0;
  access_sync(addr, false);
  count_access();
  const int watched = psx_wait_wants_access();
  const int quiet = watched ? access_quiet(addr, w, 0) : 0;
  if (watched) psx_wait_access_begin(quiet);
  const bool may_move = read_may_move_event(addr);
  const bool moves = may_move && !(addr - kIStat <= 3u && status_read_ticks_quiet());
  uint32_t v = route_read(addr, w) & width_mask(w);
  if (moves || (!psx_devices_mmio_unmoved() && may_move)) psx_devices_mmio_accessed();
  if (watched) psx_wait_access_end(0, quiet);
  if (read_gate_open(addr, w)) g_psx_mmio_read_trace[w >> 1](addr, v);
  return v;
}

// The end of a read of the interrupt controller's registers after its
// sync (quiet: its verdict for the wait detector): its count, the wait
// detector, the status read's tick where it moves an event, the register,
// the devices asked again where ask, the read trace.
inline uint32_t irq_read_rest(uint32_t addr, int w, int quiet, void (*tick)(int), bool ask) {
  count_access();
  const bool watching = g_psx_wait_watch != 0;
  if (watching) psx_wait_access_begin(quiet);
  else psx_wait_access_unwatched(quiet);
  if (tick) tick(0);
  const uint32_t v = irq_register_read(addr, w) & width_mask(w);
  if (ask) psx_devices_mmio_accessed();
  if (watching) psx_wait_access_end(0, quiet);
  if (read_gate_open(addr, w)) g_psx_mmio_read_trace[w >> 1](addr, v);
  return v;
}

// A status read whose tick of the serial ports moves an event: the full
// sync, and the devices asked again after the tick.
[[gnu::noinline]] uint32_t status_read_ticking(uint32_t addr, int w, void (*tick)(int)) {
  psx_devices_mmio_sync();
  return irq_read_rest(addr, w, 0, tick, true);
}

// A read of the interrupt controller's registers outside a render pass
// (kStat: the status, else the mask): the steps of routed_read decoded
// once and the ports asked once. The status read's tick moves an event
// unless the serial ports say it is quiet, and is left out then (a quiet
// tick has nothing to count down); the mask's read moves none. The wait
// detector, watching no loop, is asked inline. A read that moves nothing
// takes its sync and its taking back in one call
// (psx_devices_mmio_still_access): nothing the read does between them
// moves the clock. Its verdict for the wait detector is taken before the
// sync, so that only it stays live across the call.
template <bool kStat>
uint32_t irq_read(uint32_t addr, int w) {
  const PsxWaitPorts* p = psx_wait_ports();
  void (*const tick)(int) = kStat && s_ports ? s_ports->sio_tick : nullptr;
  const int tick_quiet = kStat && p && p->sio_tick_quiet ? p->sio_tick_quiet() : 0;
  if (kStat && tick && !tick_quiet) [[unlikely]]
    return status_read_ticking(addr, w, tick);
  const int quiet = p ? (kStat ? tick_quiet : 1) : 0;
  // 1: kept; 0: synced and taken back; -1: synced, not taken back (the
  // status read then asks the devices again).
  const int still = psx_devices_mmio_still_access();
  return irq_read_rest(addr, w, quiet, nullptr, kStat && still < 0);
}

inline uint32_t read_at(uint32_t addr, int w) {
  if (addr - kIStat <= 7u && !g_psx_render_pass_active)
    return addr - kIStat <= 3u ? irq_read<true>(addr, w) : irq_read<false>(addr, w);
  return routed_read(addr, w);
}

// An acknowledge, as routed_write makes it: it moves no event and leaves
// the devices as they are (its sync and taking back in one where they are
// the common ones), and is never quiet for the wait detector: only a
// detector already watching a loop counts it.
void acknowledge_store(uint32_t addr, uint32_t v, int w) {
  const bool kept = psx_devices_mmio_still_kept();
  if (!kept) psx_devices_mmio_sync_still();
  count_access();
  if (g_debug_mmio_trace_armed) g_psx_mmio_write_trace[w >> 1](addr, v);
  const bool watching = g_psx_wait_watch != 0;
  acknowledge(addr, v, w);
  if (!kept && !psx_devices_mmio_unmoved()) psx_devices_mmio_accessed();
  if (watching) psx_wait_access_end(1, 0);
}

void routed_write(uint32_t addr, uint32_t v, int w) {
  v &= width_mask(w);
  if (addr - kIStat <= 3u) {
    acknowledge_store(addr, v, w);
    return;
  }
  access_sync(addr, true);
  count_access();
  if (g_debug_mmio_trace_armed) g_psx_mmio_write_trace[w >> 1](addr, v);
  const int watched = psx_wait_wants_access();
  const int quiet = watched ? access_quiet(addr, w, 1) : 0;
  if (watched) psx_wait_access_begin(quiet);
  route_write(addr, v, w);
  if (write_may_move_event(addr) || !psx_devices_mmio_unmoved()) psx_devices_mmio_accessed();
  if (watched) psx_wait_access_end(1, quiet);
}

}  // namespace

extern "C" {

void memory_set_bus_ports(const PsxBusPorts* ports) { s_ports = ports; }

// A word load of translated code from a device register (a below
// 0xC0000000, its physical address in 0x1F801000-0x1F803FFF), the clock
// handed over: the word as psx_native_span_word gives it, counted as it
// counts it, in bits 0-31, and psx_native_state_kept's answer for lim and
// gate in bits 32 and up. Declared where the translated code's prelude
// calls it (TAV_IO_WORD). One frame for the whole read (flatten).
uint64_t psx_native_io_word(CPUState* cpu, uint32_t a, uint64_t lim, uint32_t gate);
[[gnu::flatten]] uint64_t psx_native_io_word(CPUState* cpu, uint32_t a, uint64_t lim, uint32_t gate) {
  const uint32_t gen = tav_core::g_native_gates_gen.load(std::memory_order_acquire);
  // psx_native_span_word past its direct path, which no device register
  // takes: the device region's count, then the CPU's read.
  g_psx_direct_memory_stats[2 + 2]++;
  uint32_t v;
  if (cpu->read_word != psx_read_word) {
    psx_hr_bus_callbacks[2]++;
    v = cpu->read_word(a);
  } else if ((g_ls_mode | g_ds_recording) != 0) {
    v = psx_read_word(a);
  } else {
    // psx_read_word's count (the bus's reads, the device region, words)
    // and its decode of a device register.
    g_psx_memory_width_stats[1 * 12 + 2 * 3 + 2]++;
    v = read_at(a & 0x1FFFFFFFu, 4);
  }
  const int kept = tav_core::native_state_kept_after(cpu, tav_core::native_clock(cpu).lim, lim, gate, gen);
  return static_cast<uint64_t>(static_cast<uint32_t>(kept)) << 32 | v;
}

uint32_t mmio_read32(uint32_t phys) { return read_at(phys, 4); }
uint32_t mmio_read16(uint32_t phys) { return read_at(phys, 2); }
uint32_t mmio_read8(uint32_t phys) { return read_at(phys, 1); }
void mmio_write32(uint32_t phys, uint32_t value) { routed_write(phys, value, 4); }
void mmio_write16(uint32_t phys, uint32_t value) { routed_write(phys, value, 2); }
void mmio_write8(uint32_t phys, uint32_t value) { routed_write(phys, value, 1); }

void render_pass_mmio_write(uint32_t phys, uint32_t value, int width) {
  if (width == 4) mmio_write32(phys, value);
  else if (width == 2) mmio_write16(phys, value);
  else mmio_write8(phys, value);
}

void interrupt_write_mask_masked(uint32_t value, uint32_t lane_mask, int width_bits) {
  const uint32_t old = interrupts_get_mask();
  const uint32_t now = (((old ^ value) & lane_mask) ^ old) & PSX_IRQ_LINES_MASK;
  interrupts_set_mask(now);
  PsxImaskTraceEntry& e = s_imask_trace[s_imask_trace_idx];
  e.old_mask = old;
  e.new_mask = now;
  e.func_addr = g_debug_current_func_addr;
  e.store_pc = g_debug_last_store_pc;
  e.width_bits = static_cast<uint8_t>(width_bits);
  e.bit7_set = (now & 0x80u) && !(old & 0x80u);
  e.bit7_cleared = !(now & 0x80u) && (old & 0x80u);
  e.in_exception = psx_get_in_exception() ? 1 : 0;
  if (e.bit7_set) s_imask_bit7_set++;
  if (e.bit7_cleared) s_imask_bit7_clear++;
  s_imask_trace_idx = (s_imask_trace_idx + 1) % PSX_IMASK_TRACE_ENTRIES;
  s_imask_trace_count++;
  sio_imask_changed(old, now);
  psx_irq_refresh_cause_ip2();
}

void mmio_reset_for_boot(void) {
  s_mmio = MmioState{};
  interrupts_set_stat(0);
  interrupts_set_mask(0);
  psx_irq_refresh_cause_ip2();
}

void memory_control_get(PsxMemoryControl* out) {
  if (!out) return;
  std::memcpy(out->mem_ctrl, s_mmio.mem_ctrl, sizeof s_mmio.mem_ctrl);
  out->ram_size_reg = s_mmio.ram_size_reg;
  out->cache_ctrl = memory_get_cache_ctrl();
}

void memory_control_set(const PsxMemoryControl* in) {
  if (!in) return;
  std::memcpy(s_mmio.mem_ctrl, in->mem_ctrl, sizeof s_mmio.mem_ctrl);
  s_mmio.ram_size_reg = in->ram_size_reg;
  memory_set_cache_ctrl(in->cache_ctrl);
}

const PsxImaskTraceEntry* memory_get_imask_trace(int32_t* index, int32_t* count) {
  if (index) *index = s_imask_trace_idx;
  if (count) *count = static_cast<int32_t>(s_imask_trace_count);
  return s_imask_trace;
}

uint32_t memory_get_imask_bit7_set_count(void) { return s_imask_bit7_set; }
uint32_t memory_get_imask_bit7_clear_count(void) { return s_imask_bit7_clear; }

}  // extern "C"
