// DMA controller, 0x1F801080-0x1F8010FF:
//   0x1F801080 + 0x10 x ch  +0 MADR  address (bits 0-23 used by transfers)
//                           +4 BCR   bits 0-15 block size BS, 16-31 block count BA
//                           +8 CHCR  0 from RAM, 1 step -4, 9-10 sync mode,
//                                    24 start/busy, 28 start trigger
//                           +C       reads 0, writes ignored
//   0x1F8010F0 DPCR  bit 4 x ch + 3 enables channel ch; priorities stored only
//   0x1F8010F4 DICR  0-6 r/w, 15 force, 16-22 channel IRQ enables, 23 master
//                    enable, 24-30 channel flags (write 1 to clear), 31 computed
// Channels: 0 MDEC in, 1 MDEC out, 2 GPU, 3 CD-ROM, 4 SPU, 5 PIO, 6 OTC.
// Interrupt line 3 rises on the 0 -> 1 edge of DICR bit 31.
//
// Some transfers finish inside the CHCR write that starts them; MDEC in and
// out, CD-ROM, the cycle-stepped GPU list walker and the delayed completions
// are stepped by dma_advance as guest time passes.
#include "devices/dma.h"

#include "base/snapshot.h"
#include "dma_internal.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "psx_cpu.h"
#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_core_seams.h"
#include "core/overlay_hooks.h"
#include "base/fatal.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "psx_irq.h"
#include "core/latency.h"
#include "devices/mdec.h"
#include "core/memory.h"
#include "core/mod_memory.h"
#include "psx_mods.h"
#include "devices/spu.h"
#include "devices/audio_trace.h"

namespace {

// Channel 3's drive (dma_set_cdrom_port).
const DmaCdromPort* s_cdrom_port = nullptr;

int cdrom_ready() { return s_cdrom_port && s_cdrom_port->dma_ready ? s_cdrom_port->dma_ready() : 0; }
uint32_t cdrom_read_word() { return s_cdrom_port && s_cdrom_port->dma_read ? s_cdrom_port->dma_read() : 0; }
int cdrom_sector_word_count() {
  return s_cdrom_port && s_cdrom_port->sector_word_count ? s_cdrom_port->sector_word_count() : 0;
}
int32_t cdrom_setloc_lba() { return s_cdrom_port && s_cdrom_port->setloc_lba ? s_cdrom_port->setloc_lba() : -1; }

constexpr uint32_t kBase = 0x1F801080u;
constexpr uint32_t kChannelEnd = 0x1F8010EFu;
constexpr uint32_t kDpcrAddr = 0x1F8010F0u;
constexpr uint32_t kDicrAddr = 0x1F8010F4u;
constexpr uint32_t kDpcrReset = 0x07654321u;

constexpr uint32_t kChcrFromRam = 1u << 0;
constexpr uint32_t kChcrStepBack = 1u << 1;
constexpr uint32_t kChcrModeShift = 9;
constexpr uint32_t kChcrBusy = 1u << 24;
constexpr uint32_t kChcrTrigger = 1u << 28;
constexpr uint32_t kChcrDoneMask = 0xEEFFFFFFu;  // clears busy and trigger

constexpr uint32_t kDicrForce = 1u << 15;
constexpr uint32_t kDicrMaster = 1u << 23;
constexpr uint32_t kDicrFlags = 0x7F000000u;
constexpr uint32_t kDicrWritable = 0x00FF807Fu;
constexpr uint32_t kDicrIrq = 1u << 31;

constexpr uint32_t kMaxWords = 0x80000u;  // longest transfer the bus can mean
constexpr uint32_t kGpuListEnd = 0xFFFFFFu;
constexpr uint32_t kGpuNodeLimit = 0x40000u;
constexpr uint32_t kHoldNodeLimit = 0x7FFFFu;
constexpr uint32_t kSpuCyclesPerWord = 48;
constexpr uint32_t kSpuMaxTimedWords = 89478485u;  // 0xFFFFFFFF / 48
constexpr uint32_t kMdecInCycles = 1;
constexpr uint32_t kMdecOutCycles = 14;
constexpr uint32_t kMdecBurst = 32;
constexpr uint32_t kCaptureWindowLo = 0x1C0000u;  // top 256 KiB of 2 MiB: never captured
constexpr uint32_t kCaptureWindowHi = 0x1FFFFFu;

}  // namespace

namespace tav_dma {

DmaState s_dma;
DmaDiag s_diag;
HostDrawRange s_host_draw[2];
const uint8_t* s_host_draw_view[2];

}  // namespace tav_dma

using namespace tav_dma;

namespace {

struct NativeGpuNode {
  uint32_t addr, header, offset;
};

// A grow-only array kept across lists: append(n) checks the room once and
// hands back n slots left for the caller to fill (never zeroed first). It
// doubles from 1024 entries, out of line; when the host has no memory left
// emulation stops.
template <typename T>
class KeptArray {
 public:
  T* append(size_t n) {
    if (size_ + n > cap_) grow(size_ + n);
    T* p = data_.get() + size_;
    size_ += n;
    return p;
  }
  void clear() { size_ = 0; }
  void release() {
    data_.reset();
    size_ = cap_ = 0;
  }
  size_t size() const { return size_; }
  T* data() { return data_.get(); }
  const T* begin() const { return data_.get(); }
  const T* end() const { return data_.get() + size_; }

 private:
  [[gnu::noinline]] void grow(size_t need) {
    size_t cap = cap_ ? cap_ : 1024u;
    while (cap < need) cap *= 2;
    T* bigger = new (std::nothrow) T[cap];
    if (!bigger) psx_fatal_halt("Native GPU submission allocation failed");
    if (size_) std::memcpy(bigger, data_.get(), sizeof(T) * size_);
    data_.reset(bigger);
    cap_ = cap;
  }
  std::unique_ptr<T[]> data_;
  size_t size_ = 0, cap_ = 0;
};
KeptArray<NativeGpuNode> s_native_nodes;
KeptArray<uint32_t> s_native_words;

// Walker callbacks, each taking a user pointer first; an empty slot is
// skipped (read is required).
struct DmaGpuLlOps {
  uint32_t (*resolve)(void* user, uint32_t address);
  uint32_t (*read)(void* user, uint32_t address);
  void (*observe_header)(void* user, uint32_t address, uint32_t header);
  int (*begin_node)(void* user, uint32_t address, uint32_t count);
  void (*emit_word)(void* user, uint32_t address, uint32_t word);
  void (*complete)(void* user, int stopped_early);
};

// Set whenever a transfer, the walker or a delayed completion becomes
// active; cleared only by refresh_live when none is. While it is clear the
// controller has nothing to step and no event to report, which is most of
// the time: the scheduler's queries then read one byte instead of the whole
// state.
uint8_t s_live;
void mark_live() { s_live = 1; }
void refresh_live() {
  uint8_t any = s_dma.mdec_async[0].active | s_dma.mdec_async[1].active | s_dma.cdrom_async.active | s_dma.walker.active;
  for (const DmaDelayedComplete& d : s_dma.delayed) any |= d.active;
  s_live = any != 0;
}

bool enabled(int ch) { return (s_dma.dpcr >> (4 * ch + 3)) & 1u; }
uint32_t mode_of(uint32_t chcr) { return (chcr >> kChcrModeShift) & 3u; }
uint32_t first_address(uint32_t madr) { return madr & g_psx_ram_mask & 0x7FFFFCu; }
uint32_t step_address(uint32_t a, uint32_t chcr) {
  uint32_t step = (chcr & kChcrStepBack) ? 0xFFFFFFFCu : 4u;
  return (a + step) & g_psx_ram_mask & 0x7FFFFFu;
}
bool in_capture_window(uint32_t a) { return a >= kCaptureWindowLo && a <= kCaptureWindowHi; }

bool irq_bit(uint32_t dicr) {
  return (dicr & kDicrForce) || ((dicr & kDicrMaster) && (dicr & kDicrFlags));
}

}  // namespace

uint32_t tav_dma::dicr_as_read() { return s_dma.dicr | (irq_bit(s_dma.dicr) ? kDicrIrq : 0u); }

namespace {

DmaTraceEntry& trace_slot() {
  DmaTraceEntry& e = s_diag.trace[s_diag.trace_seq & (DMA_TRACE_ENTRIES - 1)];
  e = DmaTraceEntry{};
  e.seq = s_diag.trace_seq++;
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.dpcr = s_dma.dpcr;
  e.func = g_debug_current_func_addr;
  e.pc = g_debug_last_store_pc;
  return e;
}

// A start ('S') or completion ('C') record; the "after" values are read now.
void trace_dma(uint32_t kind, int ch, uint32_t words, uint32_t dicr_before, uint32_t istat_before) {
  DmaTraceEntry& e = trace_slot();
  e.kind = kind;
  e.ch = static_cast<uint32_t>(ch);
  e.words = words;
  e.madr = s_dma.ch[ch].madr;
  e.bcr = s_dma.ch[ch].bcr;
  e.chcr = s_dma.ch[ch].chcr;
  e.dicr_before = dicr_before;
  e.dicr_after = dicr_as_read();
  e.i_stat_before = istat_before;
  e.i_stat_after = interrupts_get_stat();
}

// ---- CD-ROM transfer history and load log ----------------------------------------

// The drive's side, from its state record: the last sector's LBA, the data
// FIFO's size (else the last sector's) and read position, and the last
// sector's mode byte (else the mode register).
void drive_sector_state(DmaCdromSectorState* d) {
  *d = DmaCdromSectorState{};
  if (s_cdrom_port && s_cdrom_port->sector_state) s_cdrom_port->sector_state(d);
}

void fill_drive_start(CdromDmaHistoryEntry& e) {
  DmaCdromSectorState d;
  drive_sector_state(&d);
  e.lba = d.lba;
  e.sector_size = d.sector_size;
  e.sector_read_pos_start = d.read_pos;
  e.sector_available_start = d.available;
  e.mode = d.mode;
}

void open_cdrom_dma_capture(uint32_t n) {
  CdromDmaHistoryEntry& e = s_diag.history_open;
  const DmaChannelRegs& r = s_dma.ch[kChCdrom];
  e = CdromDmaHistoryEntry{};
  e.seq = s_diag.history_seq++;
  e.frame_start = static_cast<uint32_t>(s_frame_count);
  e.start_addr = e.final_addr = first_address(r.madr);
  e.requested_words = n;
  e.bcr = r.bcr;
  e.chcr = r.chcr;
  e.dpcr = s_dma.dpcr;
  e.dicr_start = dicr_as_read();
  e.i_stat_start = interrupts_get_stat();
  e.func = g_debug_current_func_addr;
  e.pc = g_debug_last_store_pc;
  fill_drive_start(e);
  s_diag.history_active = 1;
}

void capture_cdrom_word(uint32_t w) {
  CdromDmaHistoryEntry& e = s_diag.history_open;
  e.moved_words++;
  if (e.first_count < 16) e.first_words[e.first_count++] = w;
  if (e.last_count < 16) {
    e.last_words[e.last_count++] = w;
  } else {
    std::memmove(e.last_words, e.last_words + 1, sizeof(uint32_t) * 15);
    e.last_words[15] = w;
  }
}

void finish_cdrom_dma_capture(uint32_t final_addr, bool completed) {
  CdromDmaHistoryEntry& e = s_diag.history_open;
  e.frame_end = static_cast<uint32_t>(s_frame_count);
  e.final_addr = final_addr & g_psx_ram_mask;
  e.dicr_end = dicr_as_read();
  e.i_stat_end = interrupts_get_stat();
  DmaCdromSectorState d;
  drive_sector_state(&d);
  e.sector_read_pos_end = d.read_pos;
  e.sector_available_end = d.available;
  e.completed = completed ? 1 : 0;
  s_diag.history[e.seq & (CDROM_DMA_HISTORY_ENTRIES - 1)] = e;
  s_diag.history_active = 0;
}

}  // namespace

void tav_dma::clear_cdrom_history() {
  std::memset(s_diag.history, 0, sizeof s_diag.history);
  s_diag.history_open = CdromDmaHistoryEntry{};
  s_diag.history_active = 0;
  s_diag.history_seq = 0;
}

namespace {

void cd_dma_log_append(int32_t lba, uint32_t dest, uint32_t size) {
  s_diag.cd_log[s_diag.cd_log_head++] = CdDmaLogEntry{lba, dest, size};
  s_diag.cd_log_total++;
}

// Sets channel ch's flag when enabled; raises line 3 on the edge of bit 31.
void signal_channel(int ch, int detail_override) {
  uint32_t old = s_dma.dicr;
  if ((old & kDicrMaster) && (old & (1u << (16 + ch)))) {
    s_dma.dicr |= 1u << (24 + ch);
    if (!(old & kDicrForce) && !(old & kDicrFlags)) {
      int detail = detail_override >= 0 ? detail_override : static_cast<int>((s_dma.dicr >> 24) & 0x7Fu);
      psx_irq_raise(PSX_IRQ_DMA, detail);
    }
  }
}

void complete_transfer(int ch) {
  const uint32_t dicr_before = dicr_as_read(), istat_before = interrupts_get_stat();
  s_dma.ch[ch].chcr &= kChcrDoneMask;
  signal_channel(ch, -1);
  trace_dma('C', ch, 0, dicr_before, istat_before);
  event_ring_record_aux(kEvDone, static_cast<uint32_t>(ch), s_dma.ch[ch].chcr);
  event_ring_record_aux(kEvDeq, static_cast<uint32_t>(ch + 1), s_dma.ch[ch].chcr);
}

// RAII-free execution context: set before a channel moves words, restored
// strictly nested after.
struct ExecContext {
  int32_t depth;
  explicit ExecContext(int ch) : depth(g_dma_exec_depth) {
    g_dma_cur_ch = static_cast<uint32_t>(ch);
    g_dma_cur_bcr = s_dma.ch[ch].bcr;
    g_dma_initiator_pc = s_dma.initiator_pc[ch];
    g_dma_exec_depth = depth + 1;
  }
  ~ExecContext() {
    g_dma_exec_depth = depth;
    g_dma_cur_ch = kDmaNoChannel;
  }
  ExecContext(const ExecContext&) = delete;
  ExecContext& operator=(const ExecContext&) = delete;
};

// ---- Charging guest time from inside a register write ----------------------

void charge_guest_cycles(uint32_t c) {
  if (g_psx_cyc_batch != 0) {
    uint32_t b = g_psx_cyc_batch;
    g_psx_cyc_batch = 0;
    g_psx_cyc_batch_limit = 0;
    if (static_cast<uint64_t>(b) + c > 0xFFFFFFFFull) psx_cycle_count += b;
    else c += b;
  }
  if (c > 0) {
    if (g_ls_replay_active || g_event_step_conservative) {
      psx_advance_cycles_slow(c);
    } else {
      psx_cycle_count += c;
      if (!psx_in_device_service && psx_cycle_count >= psx_next_service_cycle) psx_devices_service_to_now();
    }
  }
  psx_devices_service_to_now_cause(1);
}

// ---- GPU linked list --------------------------------------------------------

void dma_gpu_ll_start(DmaGpuLlState& st, uint32_t start, uint32_t node_limit) {
  st = DmaGpuLlState{};
  st.active = 1;
  mark_live();
  st.phase = 1;
  st.start = st.current = start;
  st.countdown = 1;
  st.node_limit = node_limit;
  st.ot_rank = -1;
}

void dma_gpu_ll_cancel(DmaGpuLlState& st) { st = DmaGpuLlState{}; }

uint32_t dma_gpu_ll_cycles_to_event(const DmaGpuLlState& st) {
  if (!st.active) return 0xFFFFFFFFu;
  return st.countdown ? st.countdown : 1u;
}

uint32_t ll_resolve(const DmaGpuLlOps* ops, void* user, uint32_t a) {
  return ops->resolve ? ops->resolve(user, a) : a;
}

// One CPU cycle per header and per payload word; the first header falls one
// cycle after the start.
void dma_gpu_ll_advance(DmaGpuLlState& st, uint32_t budget, const DmaGpuLlOps* ops, void* user) {
  if (!st.active || budget == 0 || !ops || !ops->read) return;
  if (budget < st.countdown) {
    st.countdown -= budget;
    return;
  }
  budget -= st.countdown;
  for (;;) {
    st.countdown = 0;
    bool ended = false;
    switch (st.phase) {
      case 1: {
        st.current = ll_resolve(ops, user, st.current);
        uint32_t header = ops->read(user, st.current);
        if (ops->observe_header) ops->observe_header(user, st.current, header);
        st.nodes++;
        st.words++;
        st.count = header >> 24;
        st.index = 0;
        st.next = header & kGpuListEnd;
        if (st.count > 0) {
          // The node-begin step follows at once at no cost.
          st.emit = ops->begin_node ? (ops->begin_node(user, st.current, st.count) != 0) : 1;
          st.phase = 3;
          st.countdown = 1;
        } else {
          st.ot_rank = st.ot_rank < 0 ? 0 : st.ot_rank + 1;
          st.emit = ops->begin_node ? (ops->begin_node(user, st.current, 0) != 0) : 1;
          if (st.next == kGpuListEnd) {
            ended = true;
          } else {
            st.current = ll_resolve(ops, user, st.next);
            st.countdown = 1;
          }
        }
        break;
      }
      case 2:
        st.emit = ops->begin_node ? (ops->begin_node(user, st.current, st.count) != 0) : 1;
        st.phase = 3;
        st.countdown = 1;
        break;
      case 3: {
        uint32_t a = ll_resolve(ops, user, st.current + 4 * st.index + 4);
        if (st.emit) {
          uint32_t w = ops->read(user, a);
          if (ops->emit_word) ops->emit_word(user, a, w);
        }
        st.index++;
        st.words++;
        if (st.index >= st.count) {
          if (st.next == kGpuListEnd) {
            ended = true;
            break;
          }
          st.phase = 1;
          st.current = ll_resolve(ops, user, st.next);
        }
        st.countdown = 1;
        break;
      }
      default:
        st.aborted = 1;
        st.active = 0;
        st.phase = 0;
        if (ops->complete) ops->complete(user, 1);
        return;
    }
    if (ended) {
      st.countdown = 0;
      st.active = 0;
      st.phase = 0;
      if (ops->complete) ops->complete(user, st.aborted);
      return;
    }
    if (!st.active) return;  // a callback ended the walk
    if (budget == 0) return;
    budget -= 1;
  }
}

// ---- Host draw ranges ---------------------------------------------------------

// Word at x inside slot k: view set, base <= x and x - base <= size - 4.
const uint8_t* host_range_word(uint32_t x) {
  for (int k = 0; k < 2; ++k) {
    const HostDrawRange& r = s_host_draw[k];
    if (s_host_draw_view[k] && r.size >= 4 && x >= r.base && x - r.base <= r.size - 4)
      return s_host_draw_view[k] + (x - r.base);
  }
  return nullptr;
}

uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Node of count payload words at a lies wholly inside a host draw slot.
bool node_in_host_range(uint32_t a, uint32_t count) {
  for (const HostDrawRange& r : s_host_draw) {
    if (r.size <= 3 || a < r.base || a - r.base > r.size - 4) continue;
    if (static_cast<uint64_t>(r.base) + r.size - a >= 4ull * (count + 1)) return true;
  }
  return false;
}

// A payload made only of whole draw-mode settings (E1-E6) and polygons is
// drawn by the host for free; anything else is a guest packet.
bool host_safe_payload(const uint32_t* words, uint32_t count) {
  uint32_t i = 0;
  while (i < count) {
    const uint32_t op = words[i] >> 24;
    if (!(op >= 0xE1 && op <= 0xE6) && !(op >= 0x20 && op <= 0x3F)) return false;
    const uint32_t len = static_cast<uint32_t>(gp0_command_word_count(op));
    if (count - i < len) return false;
    i += len;
  }
  return true;
}

// ---- GPU list: walker callbacks, completion, statistics --------------------------

uint32_t gpu_ll_read_word(void*, uint32_t a) {
  if (const uint8_t* p = host_range_word(a)) return le32(p);
  return psx_read_word(a);
}

// Whole-list reads go straight to guest RAM unless a recorder or watch must
// see them.
uint32_t list_read_direct(uint32_t a) {
  if (a > 0x7FFFFFu) {
    if (const uint8_t* v = psx_mod_gpu_dma_read_view(a, 4)) return le32(v);
  }
  return le32(memory_get_ram_ptr() + (a & g_psx_ram_mask & 0x7FFFFCu));
}

uint32_t gpu_ll_resolve_address(void*, uint32_t a) { return psx_mod_gpu_dma_resolve_address(a); }
// The widescreen engine checks every node the walker visits against its
// walk of the list (a cheap no-op unless it kept HUD items).
void gpu_ll_observe_header(void*, uint32_t a, uint32_t header) { gpu_ws_validate_linked_list_header(a, header); }
int gpu_ll_begin_node(void*, uint32_t a, uint32_t count) {
  gpu_ws_validate_linked_list_node(a, count);
  gpu_set_gp0_linked_list_node(a, static_cast<int>(count));
  return 1;
}
void gpu_ll_emit_word(void*, uint32_t a, uint32_t w) {
  gpu_set_gp0_source(a);
  gpu_write_gp0(w);
}

void note_walk_end() {
  const DmaGpuLlState& st = s_dma.walker;
  GpuOtStats& o = s_diag.ot;
  o.nodes_last = st.nodes;
  o.words_last = st.words;
  o.cycles_last = psx_cycle_count - s_diag.ot_start_cycle;
  if (o.nodes_last > o.nodes_max) o.nodes_max = o.nodes_last;
  if (o.words_last > o.words_max) o.words_max = o.words_last;
  if (o.cycles_last > o.cycles_max) o.cycles_max = o.cycles_last;
}

// The guest cleared channel 2's start bit during a walk.
void note_walk_cancel() {
  const DmaGpuLlState& st = s_dma.walker;
  GpuOtStats& o = s_diag.ot;
  o.cancels++;
  note_walk_end();
  GpuOtCancelRecord& c = o.cancel_ring[o.cancel_ring_count & 7u];
  c.pc = g_debug_last_store_pc;
  c.chcr = s_dma.ch[kChGpu].chcr;
  c.nodes = st.nodes;
  c.words = st.words;
  c.cycles = o.cycles_last > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(o.cycles_last);
  c.polls = s_diag.polls_this_walk;
  o.cancel_ring_count++;
}

// The end of a list, from the walker or the whole-list submission.
void gpu_ll_complete(void*, int stopped_early) {
  DmaGpuLlState& st = s_dma.walker;
  s_diag.ot.completes++;
  note_walk_end();
  gpu_timeline_note(5, st.nodes, st.words);
  s_dma.ch[kChGpu].madr = stopped_early ? st.current : 0x00FFFFFFu;
  gpu_ws_end_linked_list();
  const uint32_t dicr_before = dicr_as_read(), istat_before = interrupts_get_stat();
  s_dma.ch[kChGpu].chcr &= kChcrDoneMask;
  signal_channel(kChGpu, 4);
  trace_dma('C', kChGpu, 0, dicr_before, istat_before);
  event_ring_record_aux(kEvDone, kChGpu, s_dma.ch[kChGpu].chcr);
  event_ring_record_aux(kEvDeq, kChGpu + 1, s_dma.ch[kChGpu].chcr);
}

const DmaGpuLlOps gpu_ll_ops = {gpu_ll_resolve_address, gpu_ll_read_word, gpu_ll_observe_header,
                                gpu_ll_begin_node,      gpu_ll_emit_word, gpu_ll_complete};

uint32_t clamp32(uint64_t v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(v); }

void record_gpu_hold(uint64_t start_cycle, uint64_t start_ns, uint32_t words_at_start, uint32_t steps) {
  const uint64_t host_us = (debug_host_clock_ns() - start_ns) / 1000u;
  const uint32_t held = static_cast<uint32_t>(psx_cycle_count) - static_cast<uint32_t>(start_cycle);
  const uint32_t words = s_dma.walker.words - words_at_start;
  const bool in_exc = psx_get_in_exception() != 0;
  GpuHoldStats& h = s_diag.hold;
  GpuHoldRecord& r = s_diag.hold_ring[h.count & (GPU_HOLD_RING_ENTRIES - 1)];
  r = GpuHoldRecord{};
  r.seq = h.count;
  r.cycle = start_cycle;
  r.held_cycles = held;
  r.words = words;
  r.steps = steps;
  r.host_us = clamp32(host_us);
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.kick_pc = g_debug_last_store_pc;
  r.madr = s_dma.ch[kChGpu].madr;
  r.in_exc = in_exc ? 1 : 0;
  r.still_active = s_dma.walker.active;
  h.count++;
  h.held_cycles += held;
  h.host_us += host_us;
  h.words += words;
  h.steps += steps;
  if (in_exc) {
    h.exc_count++;
    h.exc_held_cycles += held;
    h.exc_host_us += host_us;
  }
}

// The nodes of the list from madr, gathered into s_native_nodes and
// s_native_words; resolve maps a list address to the word read, read(x)
// reads the word at a resolved address and payload(a, count, out) reads a
// node's count payload words after its header at a. Returns whether the
// list reached its end; a is where the walk stopped, header its last header.
struct ListWalk {
  uint32_t first, a, header, payload, charged, host_nodes, host_words;
  int32_t rank;
  bool reached_end;
};

template <typename Resolve, typename Read, typename Payload>
ListWalk gather_list(uint32_t madr, Resolve resolve, Read read, Payload payload_of) {
  ListWalk w{};
  w.rank = -1;
  uint32_t a = resolve(madr);
  w.first = a;
  s_native_nodes.clear();
  s_native_words.clear();
  for (;;) {
    a = resolve(a);
    const uint32_t header = read(a);
    w.header = header;
    const uint32_t count = header >> 24;
    *s_native_nodes.append(1) = NativeGpuNode{a, header, w.payload};
    uint32_t* words = s_native_words.append(count);
    payload_of(a, count, words);
    if (node_in_host_range(a, count) && (count == 0 || host_safe_payload(words, count))) {
      w.host_nodes++;
      w.host_words += count + 1;
    } else {
      w.charged += count + 1;
    }
    if (count == 0) w.rank = w.rank < 0 ? 0 : w.rank + 1;
    w.payload += count;
    const uint32_t next = header & kGpuListEnd;
    if (next == kGpuListEnd) {
      w.reached_end = true;
      break;
    }
    a = resolve(next);
    if (s_native_nodes.size() >= kGpuNodeLimit) break;
  }
  w.a = a;
  return w;
}

// The load/store shadow, a data-shard recording or a RAM read watch must see
// the channel's reads one by one, through the bus.
bool ram_reads_observed() { return g_ls_mode || g_ds_recording || g_ram_read_watch_active; }

// The list's words as the bus reads them: through the mod arena's remap and
// the host draw ranges, or straight from RAM unless a recorder or watch must
// see them.
ListWalk gather_list_general(uint32_t madr, bool observed) {
  auto read = [observed](uint32_t a) { return observed ? gpu_ll_read_word(nullptr, a) : list_read_direct(a); };
  return gather_list(madr, psx_mod_gpu_dma_resolve_address, read, [&read](uint32_t a, uint32_t count, uint32_t* out) {
    for (uint32_t i = 0; i < count; ++i) out[i] = read(psx_mod_gpu_dma_resolve_address(a + 4 + 4 * i));
  });
}

// No mod arena and no observer: every address resolves into RAM (wrapping
// at its end) and every word is read from there.
ListWalk gather_list_ram(uint32_t madr) {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t m = g_psx_ram_mask & 0x7FFFFCu;
  auto resolve = [m](uint32_t a) { return a & m; };
  auto read = [ram](uint32_t a) { return le32(ram + a); };
  return gather_list(madr, resolve, read, [ram, m](uint32_t a, uint32_t count, uint32_t* out) {
    const uint32_t p = a + 4;
    if (static_cast<uint64_t>(p) + 4ull * count <= static_cast<uint64_t>(m) + 4u) {
      for (uint32_t i = 0; i < count; ++i) out[i] = le32(ram + p + 4 * i);
    } else {
      for (uint32_t i = 0; i < count; ++i) out[i] = le32(ram + ((p + 4 * i) & m));
    }
  });
}

// Whole list at once: every node reaches the GPU now; the guest then waits
// one cycle per word read (host nodes excepted) before the channel completes.
void gpu_list_submit_whole() {
  const uint64_t start_cycle = psx_cycle_count;
  const uint64_t start_ns = debug_host_clock_ns();
  const bool observed = ram_reads_observed();
  const ListWalk w = !observed && psx_mod_gpu_dma_memory_used() == 0
                         ? gather_list_ram(s_dma.ch[kChGpu].madr)
                         : gather_list_general(s_dma.ch[kChGpu].madr, observed);
  const uint32_t first = w.first, a = w.a, header = w.header, payload = w.payload, charged = w.charged;
  const uint32_t host_nodes = w.host_nodes, host_words = w.host_words;
  const int32_t rank = w.rank;
  const bool reached_end = w.reached_end;
  const uint32_t nodes = static_cast<uint32_t>(s_native_nodes.size());

  // The widescreen engine's look at the whole list before it runs.
  if (gpu_ws_native_list_begin()) {
    for (const NativeGpuNode& n : s_native_nodes)
      gpu_ws_native_list_node(n.addr, n.header, s_native_words.data() + n.offset);
    gpu_ws_native_list_end();
  }
  gpu_ws_begin_linked_list();
  DmaGpuLlState& st = s_dma.walker;
  dma_gpu_ll_start(st, first, kGpuNodeLimit);
  gpu_timeline_note(4, first, 0);
  event_ring_record_aux(kEvSched, kChGpu, s_dma.ch[kChGpu].chcr);
  s_diag.ot.starts++;
  s_diag.polls_this_walk = 0;
  s_diag.ot_start_cycle = start_cycle;

  for (const NativeGpuNode& n : s_native_nodes)
    gpu_submit_gp0_node(n.addr, n.header >> 24, s_native_words.data() + n.offset);

  // The walker record shows the finished walk.
  st.active = 0;
  st.phase = 0;
  st.emit = 1;
  st.aborted = reached_end ? 0 : 1;
  st.current = a;
  st.next = header & kGpuListEnd;
  st.count = header >> 24;
  st.index = st.count;
  st.countdown = 0;
  st.nodes = nodes;
  st.words = payload + nodes;
  st.ot_rank = rank;

  s_diag.host_draw_nodes += host_nodes;
  s_diag.host_draw_words += host_words;
  GpuNativeStats& ns = s_diag.native;
  ns.native_lists++;
  ns.native_nodes += nodes;
  ns.native_words += payload + nodes;
  if (observed) ns.native_observed_words += payload + nodes;
  else ns.native_direct_words += payload + nodes;

  psx_hr_gpu_hold_depth++;
  charge_guest_cycles(charged);
  if (psx_hr_gpu_hold_depth > 0) psx_hr_gpu_hold_depth--;
  ns.native_service_requests++;

  gpu_ll_complete(nullptr, st.aborted);
  record_gpu_hold(start_cycle, start_ns, 0, charged ? 1u : 0u);
}

// Payload of the walker's current node, read as the hold sees it.
uint32_t hold_read(uint32_t a) {
  if (const uint8_t* p = host_range_word(a)) return le32(p);
  return psx_read_word(a);
}

// Cycles the walker may skip for free at its current node, 0 when the node
// is a guest node.
uint32_t host_node_skip() {
  const DmaGpuLlState& st = s_dma.walker;
  if (st.phase < 1 || st.phase > 3) return 0;
  const uint32_t a = psx_mod_gpu_dma_resolve_address(st.current);
  const uint32_t header = hold_read(a);
  const uint32_t count = st.phase == 1 ? header >> 24 : st.count;
  if (!node_in_host_range(a, count)) return 0;
  uint32_t words[255];
  for (uint32_t i = 0; i < count; ++i) words[i] = hold_read(psx_mod_gpu_dma_resolve_address(a + 4 + 4 * i));
  if (count != 0 && !host_safe_payload(words, count)) return 0;
  if (st.phase == 1) return count + 1;
  return st.index < count ? count - st.index : 0;
}

bool host_ranges_set() { return s_host_draw[0].size != 0 || s_host_draw[1].size != 0; }

// A second start while the walker runs: the CPU waits until the list is done.
void gpu_list_hold() {
  DmaGpuLlState& st = s_dma.walker;
  const uint64_t start_cycle = psx_cycle_count;
  const uint64_t start_ns = debug_host_clock_ns();
  const uint32_t words_at_start = st.words;
  psx_hr_gpu_hold_depth++;
  uint32_t steps = 0;
  while (st.active && (s_dma.ch[kChGpu].chcr & kChcrBusy) && enabled(kChGpu) && st.nodes <= kHoldNodeLimit) {
    const uint32_t w0 = st.words;
    if (host_ranges_set()) {
      if (uint32_t skip = host_node_skip()) {
        dma_gpu_ll_advance(st, skip, &gpu_ll_ops, nullptr);
        s_diag.host_draw_nodes++;
        s_diag.host_draw_words += st.words - w0;
        if (st.words != w0) continue;
      }
    }
    charge_guest_cycles(dma_gpu_ll_cycles_to_event(st));
    steps++;
    if (!st.active || st.words == w0) break;
  }
  if (psx_hr_gpu_hold_depth > 0) psx_hr_gpu_hold_depth--;
  record_gpu_hold(start_cycle, start_ns, words_at_start, steps);
}

void gpu_list_start() {
  DmaGpuLlState& st = s_dma.walker;
  const bool deferred = psx_in_device_service || g_ls_replay_active || g_psx_guest_time_frozen;
  if (st.active) {
    s_diag.ot.starts_dropped++;
    s_diag.native.native_fallbacks++;
  } else if (deferred) {
    // No guest time may be charged from here: the walker takes the list and
    // dma_advance steps it.
    s_diag.native.native_fallbacks++;
    uint32_t s = psx_mod_gpu_dma_resolve_address(s_dma.ch[kChGpu].madr);
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(s);
    dma_gpu_ll_start(st, s, kGpuNodeLimit);
    gpu_timeline_note(4, s, 0);
    event_ring_record_aux(kEvSched, kChGpu, s_dma.ch[kChGpu].chcr);
    s_diag.polls_this_walk = 0;
    s_diag.ot.starts++;
    s_diag.ot_start_cycle = psx_cycle_count;
  } else {
    gpu_list_submit_whole();
    return;
  }
  if (g_psx_render_pass_active && st.active) dma_gpu_ll_advance(st, 0xFFFFFFFFu, &gpu_ll_ops, nullptr);
  if (deferred) return;
  gpu_list_hold();
}
// ---- Channel start ----------------------------------------------------------

uint32_t or_full(uint32_t bs) { return bs ? bs : 0x10000u; }

[[noreturn]] void insane_length(int ch, uint32_t n) {
  char msg[160];
  const DmaChannelRegs& r = s_dma.ch[ch];
  std::snprintf(msg, sizeof msg, "DMA ch%d insane transfer length 0x%X words (MADR=0x%08X BCR=0x%08X CHCR=0x%08X)",
                ch, n, r.madr, r.bcr, r.chcr);
  psx_fatal_halt(msg);
}

void arm_delayed(int ch, uint32_t words, uint32_t cycles) {
  s_dma.delayed[ch] = DmaDelayedComplete{1, words, cycles};
  mark_live();
  event_ring_record_aux(kEvSched, static_cast<uint32_t>(ch), s_dma.ch[ch].chcr);
}

// ---- Words into RAM in runs -----------------------------------------------------

constexpr uint32_t kRunWords = 256;

// The words a channel stores into RAM from address a on, in order, gathered
// into runs that the bus stores at once (psx_write_word_run) or, when it
// refuses one, word by word as psx_write_word. A run never wraps at the end
// of RAM: the next word then starts the next run. The channel's device
// calls (ready tests, reads) keep their order, but the RAM stores of a run
// follow its last read: no device a channel reads from reads guest RAM, so
// none can tell. g_dma_cur_madr names each word while the bus stores it one
// by one (the watched word's record reads it; a run never holds that word)
// and the last word after a run, as the word-by-word loop leaves it; nothing
// else reads it. after(address, word) runs after each word's store, in
// order: for a run, after its last word is stored, so it must not be
// anything a store of the run would see.
template <typename After>
class RamRun {
 public:
  RamRun(uint32_t a, bool back, After after) : a_(a), back_(back), after_(after) { cap_ = room(); }
  void put(uint32_t w) {
    buf_[n_++] = w;
    if (n_ == cap_) flush();
  }
  // Stores what is left; the address after the last word.
  uint32_t end() {
    flush();
    return a_;
  }

 private:
  uint32_t room() const {
    const uint32_t left = back_ ? a_ / 4 + 1 : ((g_psx_ram_mask & 0x7FFFFFu) + 1 - a_) / 4;
    return left < kRunWords ? left : kRunWords;
  }
  void flush() {
    if (n_ == 0) return;
    const uint32_t step = back_ ? 0xFFFFFFFCu : 4u;
    uint32_t a = a_;
    if (psx_write_word_run(a_, static_cast<int32_t>(step), buf_, n_)) {
      for (uint32_t i = 0; i < n_; ++i, a += step) after_(a, buf_[i]);
    } else {
      for (uint32_t i = 0; i < n_; ++i, a += step) {
        g_dma_cur_madr = a;
        psx_write_word(a, buf_[i]);
        after_(a, buf_[i]);
      }
    }
    g_dma_cur_madr = a - step;
    a_ = a & g_psx_ram_mask & 0x7FFFFFu;
    n_ = 0;
    cap_ = room();
  }
  uint32_t a_;
  bool back_;
  After after_;
  uint32_t n_ = 0, cap_;
  uint32_t buf_[kRunWords];
};

struct NoAfter {
  void operator()(uint32_t, uint32_t) const {}
};
RamRun<NoAfter> ram_run(uint32_t a, bool back) { return {a, back, NoAfter{}}; }

// Block words to GP0 straight from RAM, for when no recorder or watch must
// see the reads one by one: runs up to the end of RAM (where the address
// wraps) go over in pieces of kRunWords, each word with its own source
// address as the bus loop gives it. g_dma_cur_madr is left at the last
// word, as that loop leaves it. Returns the address after the last word.
uint32_t gpu_block_from_ram(uint32_t a, uint32_t n) {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t m = g_psx_ram_mask & 0x7FFFFFu;
  uint32_t buf[kRunWords];
  while (n) {
    const uint32_t room = (m + 1 - a) / 4;
    uint32_t k = n < room ? n : room;
    if (k > kRunWords) k = kRunWords;
    std::memcpy(buf, ram + a, 4u * k);
    gpu_dma_write_block(a, buf, k);
    g_dma_cur_madr = a + 4 * (k - 1);
    a = (a + 4 * k) & m;
    n -= k;
  }
  return a;
}

void run_gpu_block(uint32_t n) {
  DmaChannelRegs& r = s_dma.ch[kChGpu];
  uint32_t mode = mode_of(r.chcr);
  uint32_t a = first_address(r.madr);
  if (!(r.chcr & kChcrFromRam)) {
    if (mode != 1) {
      complete_transfer(kChGpu);
      return;
    }
    auto run = ram_run(a, r.chcr & kChcrStepBack);
    for (uint32_t i = 0; i < n; ++i) run.put(gpu_read_gpuread());
    a = run.end();
  } else if (ram_reads_observed() || (r.chcr & kChcrStepBack)) {
    for (uint32_t i = 0; i < n; ++i) {
      g_dma_cur_madr = a;
      uint32_t w = psx_read_word(a);
      gpu_set_gp0_source(a);
      gpu_write_gp0(w);
      a = step_address(a, r.chcr);
    }
  } else {
    a = gpu_block_from_ram(a, n);
  }
  r.madr = a;
  if (n == 0 || g_psx_render_pass_active) complete_transfer(kChGpu);
  else arm_delayed(kChGpu, n, n);
}

void run_spu(uint32_t n) {
  DmaChannelRegs& r = s_dma.ch[kChSpu];
  uint32_t a = first_address(r.madr);
  uint32_t first = a;
  bool to_spu = r.chcr & kChcrFromRam;
  if (to_spu) {
    for (uint32_t i = 0; i < n; ++i) {
      g_dma_cur_madr = a;
      spu_dma_write(psx_read_word(a));
      a = step_address(a, r.chcr);
    }
  } else {
    auto run = ram_run(a, r.chcr & kChcrStepBack);
    for (uint32_t i = 0; i < n; ++i) run.put(spu_dma_read());
    a = run.end();
  }
  audio_trace_event(to_spu ? 8 : 11, n, first);
  r.madr = a;
  if (g_psx_render_pass_active) complete_transfer(kChSpu);
  else arm_delayed(kChSpu, n, n > kSpuMaxTimedWords ? 0xFFFFFFFFu : n * kSpuCyclesPerWord);
}

void run_pio(uint32_t n) {
  DmaChannelRegs& r = s_dma.ch[kChPio];
  uint32_t a = first_address(r.madr);
  if (r.chcr & kChcrFromRam) {
    for (uint32_t i = 0; i < n; ++i) {
      g_dma_cur_madr = a;
      (void)psx_read_word(a);
      a = step_address(a, r.chcr);
    }
  } else {
    auto run = ram_run(a, r.chcr & kChcrStepBack);
    for (uint32_t i = 0; i < n; ++i) run.put(0);
    a = run.end();
  }
  r.madr = a;
  complete_transfer(kChPio);
}

// Ordering-table clear: a backward chain of empty nodes ending in the
// terminator at the lowest address.
void run_otc(uint32_t n) {
  DmaChannelRegs& r = s_dma.ch[kChOtc];
  uint32_t a = first_address(r.madr);
  auto run = ram_run(a, true);
  for (uint32_t i = 0; i < n; ++i) {
    run.put(i == n - 1 ? 0x00FFFFFFu : ((a - 4) & 0x00FFFFFFu));
    a = (a - 4) & g_psx_ram_mask & 0x7FFFFFu;
  }
  run.end();
  complete_transfer(kChOtc);
}

void start_mdec(int ch, uint32_t n) {
  DmaAsyncTransfer& t = s_dma.mdec_async[ch];
  if (t.active) return;
  t = DmaAsyncTransfer{1, 0, n, n, 0, 0};
  mark_live();
  if (ch == kChMdecIn) mdec_debug_dma_in_start(first_address(s_dma.ch[ch].madr));
  else mdec_debug_dma_out_start(first_address(s_dma.ch[ch].madr));
  t.started = 1;
}

void start_cdrom(uint32_t n) {
  DmaChannelRegs& r = s_dma.ch[kChCdrom];
  if (r.chcr & kChcrFromRam) {
    // The drive takes no data: busy clears without a completion.
    r.chcr &= ~(kChcrBusy | kChcrTrigger);
    return;
  }
  DmaAsyncTransfer& t = s_dma.cdrom_async;
  if (t.active) return;
  t = DmaAsyncTransfer{1, 0, n, n, 0, first_address(r.madr)};
  mark_live();
  open_cdrom_dma_capture(n);
  if (n == 0) {
    finish_cdrom_dma_capture(t.start_addr, true);
    t = DmaAsyncTransfer{};
    s_dma.delayed[kChCdrom] = DmaDelayedComplete{};
    complete_transfer(kChCdrom);
  }
}

void try_execute(int ch) {
  DmaChannelRegs& r = s_dma.ch[ch];
  if (!(r.chcr & kChcrBusy) || !enabled(ch)) return;
  if (ch == kChOtc && !(r.chcr & kChcrTrigger)) return;
  r.chcr &= ~kChcrTrigger;

  uint32_t bs = r.bcr & 0xFFFFu, ba = r.bcr >> 16;
  uint32_t mode = mode_of(r.chcr);
  uint64_t checked = 0;  // word count subject to the length limit, 0 = none
  uint32_t n;
  if (ch == kChCdrom && bs == 0) {
    int w = cdrom_sector_word_count();
    n = w > 0 ? static_cast<uint32_t>(w) : 0u;
    checked = n;
  } else if (ch == kChCdrom) {
    n = mode == 1 ? bs * (ba ? ba : 1u) : bs;
    if (mode == 1) checked = n;
  } else if (ch == kChGpu && mode == 1) {
    n = bs * ba;
    checked = static_cast<uint64_t>(or_full(bs)) * (ba ? ba : 1u);
  } else if (ch != kChOtc && mode == 1) {
    checked = static_cast<uint64_t>(or_full(bs)) * (ba ? ba : 1u);
    n = static_cast<uint32_t>(checked);
  } else {
    n = or_full(bs);
  }
  uint32_t trace_n = n;
  if (ch == kChGpu && mode == 1) trace_n = static_cast<uint32_t>(checked);
  if (ch == kChGpu && mode == 2) trace_n = or_full(bs);
  trace_dma('S', ch, trace_n, dicr_as_read(), interrupts_get_stat());
  event_ring_record_aux(kEvKick, static_cast<uint32_t>(ch), r.chcr);
  event_ring_record_aux(kEvEnq, static_cast<uint32_t>(ch + 1), trace_n);

  bool gpu_list = ch == kChGpu && mode == 2;
  if (gpu_list && !(r.chcr & kChcrFromRam)) {
    complete_transfer(kChGpu);  // the GPU is read in block mode only
    return;
  }
  if (!gpu_list && checked > kMaxWords) insane_length(ch, static_cast<uint32_t>(checked > 0xFFFFFFFFull ? 0xFFFFFFFFull : checked));

  s_dma.initiator_pc[ch] = g_debug_last_store_pc;
  ExecContext ctx(ch);
  g_dma_cur_madr = r.madr;
  switch (ch) {
    case kChMdecIn:
    case kChMdecOut: start_mdec(ch, n); break;
    case kChGpu:
      if (gpu_list) gpu_list_start();
      else run_gpu_block(n);
      break;
    case kChCdrom: start_cdrom(n); break;
    case kChSpu: run_spu(n); break;
    case kChPio: run_pio(n); break;
    default: run_otc(n); break;
  }
}

void cancel_async_transfer(int ch) {
  if (ch == kChMdecIn || ch == kChMdecOut) s_dma.mdec_async[ch] = DmaAsyncTransfer{};
  if (ch == kChCdrom) {
    if (s_diag.history_active) finish_cdrom_dma_capture(first_address(s_dma.ch[kChCdrom].madr), false);
    s_dma.cdrom_async = DmaAsyncTransfer{};
  }
  if (ch == kChGpu && s_dma.walker.active) {
    note_walk_cancel();
    gpu_ws_end_linked_list();
    dma_gpu_ll_cancel(s_dma.walker);
  }
  s_dma.delayed[ch] = DmaDelayedComplete{};
}

// ---- Stepping ---------------------------------------------------------------

bool mdec_wrong_direction(int ch) {
  bool from_ram = s_dma.ch[ch].chcr & kChcrFromRam;
  return ch == kChMdecIn ? !from_ram : from_ram;
}
bool mdec_ready(int ch) { return ch == kChMdecIn ? mdec_dma_write_ready() : mdec_dma_read_ready(); }

void finish_mdec(int ch, uint32_t address) {
  DmaAsyncTransfer& t = s_dma.mdec_async[ch];
  if (ch == kChMdecIn) mdec_debug_dma_in_end(address, t.total);
  else mdec_debug_dma_out_end(address, t.total);
  t = DmaAsyncTransfer{};
  s_dma.delayed[ch] = DmaDelayedComplete{};
  complete_transfer(ch);
}

void advance_mdec_channel(int ch, uint32_t n) {
  DmaChannelRegs& r = s_dma.ch[ch];
  DmaAsyncTransfer& t = s_dma.mdec_async[ch];
  if (!(r.chcr & kChcrBusy) || !enabled(ch)) return;
  if (mdec_wrong_direction(ch)) {
    finish_mdec(ch, r.madr & g_psx_ram_mask & 0x7FFFFCu);
    return;
  }
  if (!mdec_ready(ch)) return;
  uint32_t per_word = ch == kChMdecIn ? kMdecInCycles : kMdecOutCycles;
  uint32_t allowance;
  if (static_cast<uint64_t>(t.credit) + n > 0xFFFFFFFFull) {
    t.credit = 0xFFFFFFFFu;
    allowance = ch == kChMdecIn ? 0xFFFFFFFFu : 0x12492492u;
  } else {
    t.credit += n;
    allowance = t.credit / per_word;
  }
  uint32_t burst = t.remaining < kMdecBurst ? t.remaining : kMdecBurst;
  if (allowance < burst) return;  // a whole burst must be paid for

  uint32_t a = first_address(r.madr);
  uint32_t moved = 0;
  ExecContext ctx(ch);
  if (ch == kChMdecOut) {
    auto run = ram_run(a, r.chcr & kChcrStepBack);
    while (moved < allowance && t.remaining > 0 && mdec_dma_read_ready()) {
      run.put(mdec_dma_read_word());
      t.remaining--;
      moved++;
    }
    a = run.end();
  } else if (!(r.chcr & kChcrStepBack)) {
    const uint8_t* ram = memory_get_ram_ptr();
    while (allowance > 0 && t.remaining > 0 && mdec_dma_write_ready()) {
      uint32_t k = t.remaining < allowance ? t.remaining : allowance;
      uint32_t left = a < g_psx_ram_size ? (g_psx_ram_size - a) / 4 : 0;
      if (left < k) k = left;
      if (k == 0) break;
      g_dma_cur_madr = a;
      uint32_t took = mdec_dma_write_words(reinterpret_cast<const uint32_t*>(ram + a), k);
      if (took == 0) break;
      a = (a + 4 * took) & g_psx_ram_mask & 0x7FFFFFu;
      allowance -= took;
      t.remaining -= took;
      moved += took;
    }
  } else {
    while (moved < allowance && t.remaining > 0 && mdec_dma_write_ready()) {
      g_dma_cur_madr = a;
      mdec_dma_write_word(psx_read_word(a));
      a = step_address(a, r.chcr);
      t.remaining--;
      moved++;
    }
  }
  if (moved == 0) return;
  t.credit -= per_word * moved;
  r.madr = a;
  if (t.remaining == 0) finish_mdec(ch, a);
}

void advance_cdrom(uint32_t n) {
  DmaChannelRegs& r = s_dma.ch[kChCdrom];
  DmaAsyncTransfer& t = s_dma.cdrom_async;
  if (!enabled(kChCdrom) || !cdrom_ready()) return;
  t.credit = static_cast<uint64_t>(t.credit) + n > 0xFFFFFFFFull ? 0xFFFFFFFFu : t.credit + n;
  ExecContext ctx(kChCdrom);
  uint32_t a = first_address(r.madr);
  if (t.remaining == t.total && t.credit != 0 && !in_capture_window(a)) {
    uint64_t len = static_cast<uint64_t>(t.total) * 4;
    if (len > g_psx_ram_size - a) len = g_psx_ram_size - a;
    overlay_capture_before_dma(a, static_cast<uint32_t>(len));
  }
  uint32_t moved = 0;
  // The history capture and the executable marks of a run's words follow
  // its stores: no store of a run is one the books note (the marks change
  // no page's note) and none reads the history.
  const auto after = [](uint32_t at, uint32_t w) {
    if (s_diag.history_active) capture_cdrom_word(w);
    dirty_ram_mark_executable_range(at, 4);
  };
  RamRun<decltype(after)> run(a, r.chcr & kChcrStepBack, after);
  // The drive was found ready above and nothing since has read from it:
  // the first word does not ask again.
  while (moved < t.credit && t.remaining > 0 && (moved == 0 || cdrom_ready())) {
    run.put(cdrom_read_word());
    t.remaining--;
    moved++;
  }
  a = run.end();
  if (moved == 0) return;
  t.credit -= moved;
  r.madr = a;
  if (t.remaining != 0) return;
  if (s_diag.history_active) finish_cdrom_dma_capture(a, true);
  if (!(r.chcr & kChcrStepBack) && t.total > 0 && !in_capture_window(t.start_addr) &&
      t.start_addr < g_psx_ram_size) {
    uint64_t len = static_cast<uint64_t>(t.total) * 4;
    if (len > g_psx_ram_size - t.start_addr) len = g_psx_ram_size - t.start_addr;
    const int32_t lba = cdrom_setloc_lba();
    if (lba >= 0) cd_dma_log_append(lba, t.start_addr, static_cast<uint32_t>(len));
    overlay_capture_on_dma(t.start_addr, static_cast<uint32_t>(len), memory_get_ram_ptr() + t.start_addr);
  }
  t = DmaAsyncTransfer{};
  s_dma.delayed[kChCdrom] = DmaDelayedComplete{};
  complete_transfer(kChCdrom);
}

uint32_t min_u32(uint32_t a, uint32_t b) { return a < b ? a : b; }

// Lower bound on cycles until a completion, over the channels keep() admits.
template <typename Keep>
uint32_t cycles_to_completion(Keep keep) {
  uint32_t best = 0xFFFFFFFFu;
  if (!s_live) return best;
  auto async_bound = [](const DmaAsyncTransfer& t) {
    return t.credit >= t.remaining ? 0u : t.remaining - t.credit;
  };
  for (int ch = 0; ch < 2; ++ch) {
    const DmaAsyncTransfer& t = s_dma.mdec_async[ch];
    if (keep(ch) && t.active && t.remaining > 0) best = min_u32(best, async_bound(t));
  }
  const DmaAsyncTransfer& cd = s_dma.cdrom_async;
  if (keep(kChCdrom) && cd.active && cd.remaining > 0) best = min_u32(best, async_bound(cd));
  if (keep(kChGpu) && s_dma.walker.active) best = min_u32(best, dma_gpu_ll_cycles_to_event(s_dma.walker));
  for (int ch = 0; ch < 7; ++ch)
    if (keep(ch) && s_dma.delayed[ch].active) best = min_u32(best, s_dma.delayed[ch].cycles);
  return best;
}

}  // namespace

extern "C" {

void dma_set_cdrom_port(const DmaCdromPort* port) { s_cdrom_port = port; }

void dma_init(void) {
  s_native_nodes.release();
  s_native_words.release();
  s_dma = DmaState{};
  s_dma.dpcr = kDpcrReset;
  refresh_live();
  for (int k = 0; k < 2; ++k) {
    s_host_draw[k] = HostDrawRange{};
    s_host_draw_view[k] = nullptr;
  }
  std::memset(s_diag.trace, 0, sizeof s_diag.trace);
  s_diag.trace_seq = 0;
  clear_cdrom_history();
  g_dma_cur_ch = kDmaNoChannel;
}

uint32_t dma_read(uint32_t address) {
  if (address == kDpcrAddr) return s_dma.dpcr;
  if (address == kDicrAddr) return dicr_as_read();
  if (address >= kBase && address <= kChannelEnd) {
    const DmaChannelRegs& r = s_dma.ch[(address - kBase) >> 4];
    switch (address & 0xFu) {
      case 0x0: return r.madr;
      case 0x4: return r.bcr;
      case 0x8:
        if (&r == &s_dma.ch[kChGpu]) {
          s_diag.ot.reads_total++;
          if (s_dma.walker.active) {
            s_diag.ot.reads_in_walk++;
            s_diag.polls_this_walk++;
          }
        }
        return r.chcr;
      case 0xC: return 0;
      default: break;
    }
  }
  g_io_openbus_reads++;
  return 0;
}

void dma_write(uint32_t address, uint32_t value) { dma_write_masked(address, value, 0xFFFFFFFFu); }

void dma_write_masked(uint32_t address, uint32_t value, uint32_t mask) {
  auto merge = [mask, value](uint32_t old) { return (old & ~mask) | (value & mask); };
  if (address == kDpcrAddr) {
    s_dma.dpcr = merge(s_dma.dpcr);
    return;
  }
  if (address == kDicrAddr) {
    const uint32_t old = s_dma.dicr;
    const uint32_t dicr_before = dicr_as_read(), istat_before = interrupts_get_stat();
    uint32_t acknowledged = value & mask & kDicrFlags;
    uint32_t writable = kDicrWritable & mask;
    uint32_t now = ((old & ~writable) | (value & writable)) & ~acknowledged;
    s_dma.dicr = now;
    if (!irq_bit(old) && irq_bit(now)) psx_irq_raise(PSX_IRQ_DMA, static_cast<int>((now >> 24) & 0x7Fu));
    DmaTraceEntry& e = trace_slot();
    e.kind = 'W';
    e.ch = 0xFFFFFFFFu;
    e.address = kDicrAddr;
    e.value = value;
    e.mask = mask;
    e.dicr_before = dicr_before;
    e.dicr_after = dicr_as_read();
    e.i_stat_before = istat_before;
    e.i_stat_after = interrupts_get_stat();
    return;
  }
  if (address < kBase || address > kChannelEnd) {
    g_io_openbus_writes++;
    return;
  }
  int ch = static_cast<int>((address - kBase) >> 4);
  DmaChannelRegs& r = s_dma.ch[ch];
  switch (address & 0xFu) {
    case 0x0: r.madr = merge(r.madr); return;
    case 0x4: r.bcr = merge(r.bcr); return;
    case 0x8:
      r.chcr = merge(r.chcr);
      if (!(mask & kChcrBusy)) return;
      if (r.chcr & kChcrBusy) try_execute(ch);
      else cancel_async_transfer(ch);
      refresh_live();
      return;
    case 0xC: return;
    default: g_io_openbus_writes++; return;
  }
}

uint32_t dma_get_dicr(void) { return dicr_as_read(); }
uint32_t dma_get_dpcr(void) { return s_dma.dpcr; }

uint32_t dma_cycles_to_internal_event(void) {
  if (!s_live) return 0xFFFFFFFFu;
  uint32_t best = 0xFFFFFFFFu;
  for (int ch = 0; ch < 2; ++ch) {
    const DmaAsyncTransfer& t = s_dma.mdec_async[ch];
    const DmaChannelRegs& r = s_dma.ch[ch];
    if (!t.active || t.remaining == 0 || !(r.chcr & kChcrBusy) || !enabled(ch)) continue;
    if (mdec_wrong_direction(ch)) return 1;
    if (!mdec_ready(ch)) continue;
    uint32_t per_word = ch == kChMdecIn ? kMdecInCycles : kMdecOutCycles;
    uint32_t need = min_u32(t.remaining, kMdecBurst) * per_word;
    best = min_u32(best, t.credit >= need ? 1u : need - t.credit);
  }
  const DmaAsyncTransfer& cd = s_dma.cdrom_async;
  const DmaChannelRegs& r3 = s_dma.ch[kChCdrom];
  if (cd.active && cd.remaining > 0 && (r3.chcr & kChcrBusy) && enabled(kChCdrom)) {
    if (r3.chcr & kChcrFromRam) return 1;
    if (cdrom_ready()) best = min_u32(best, 1u);
  }
  if (s_dma.walker.active && (s_dma.ch[kChGpu].chcr & kChcrBusy) && enabled(kChGpu))
    best = min_u32(best, dma_gpu_ll_cycles_to_event(s_dma.walker));
  for (const DmaDelayedComplete& d : s_dma.delayed)
    if (d.active) best = min_u32(best, d.cycles);
  return best;
}

uint32_t dma_cycles_to_irq(uint32_t mask) {
  if (!(mask & (1u << PSX_IRQ_DMA))) return 0xFFFFFFFFu;
  return cycles_to_completion([](int) { return true; });
}

uint32_t dma_cycles_to_deliverable_irq(uint32_t mask) {
  if (!(mask & (1u << PSX_IRQ_DMA))) return 0xFFFFFFFFu;
  return cycles_to_completion(
      [](int ch) { return (s_dma.dicr & kDicrMaster) && (s_dma.dicr & (1u << (16 + ch))); });
}

void dma_advance(uint32_t n) {
  if (n == 0) return;
  if (!s_live) {
    g_dma_cur_ch = kDmaNoChannel;
    return;
  }
  g_dma_exec_depth++;
  for (int ch = 0; ch < 2; ++ch)
    if (s_dma.mdec_async[ch].active) advance_mdec_channel(ch, n);
  if (s_dma.walker.active && (s_dma.ch[kChGpu].chcr & kChcrBusy) && enabled(kChGpu)) {
    g_dma_cur_ch = kChGpu;
    g_dma_cur_madr = s_dma.walker.current;
    g_dma_cur_bcr = s_dma.ch[kChGpu].bcr;
    g_dma_initiator_pc = s_dma.initiator_pc[kChGpu];
    dma_gpu_ll_advance(s_dma.walker, n, &gpu_ll_ops, nullptr);
  }
  const DmaChannelRegs& r3 = s_dma.ch[kChCdrom];
  if (s_dma.cdrom_async.active && (r3.chcr & kChcrBusy) && !(r3.chcr & kChcrFromRam)) advance_cdrom(n);
  for (int ch = 0; ch < 7; ++ch) {
    DmaDelayedComplete& d = s_dma.delayed[ch];
    if (!d.active) continue;
    if (n >= d.cycles) {
      d = DmaDelayedComplete{};
      complete_transfer(ch);
    } else {
      d.cycles -= n;
    }
  }
  g_dma_exec_depth--;
  g_dma_cur_ch = kDmaNoChannel;
  refresh_live();
}

int dma_gpu_linked_list_active(void) { return s_dma.walker.active ? 1 : 0; }

int dma_cdrom_transfer_active(void) {
  const uint32_t chcr = s_dma.ch[kChCdrom].chcr;
  return s_dma.cdrom_async.active && (chcr & kChcrBusy) && !(chcr & kChcrFromRam) && enabled(kChCdrom);
}

int dma_host_cdrom_write(uint32_t address, const uint8_t* data, uint32_t length, int32_t lba) {
  if ((address & 3u) || (length & 3u) || (!data && length != 0)) return 0;
  uint32_t a = address & g_psx_ram_mask & 0x7FFFFCu;
  if (a >= g_psx_ram_size || g_psx_ram_size - a < length) return 0;
  if (length == 0) return 1;
  uint32_t saved_ch = g_dma_cur_ch, saved_madr = g_dma_cur_madr, saved_bcr = g_dma_cur_bcr;
  g_dma_exec_depth++;
  g_dma_cur_ch = kChCdrom;
  g_dma_cur_bcr = length / 4;
  if (!in_capture_window(a)) overlay_capture_before_dma(a, length);
  auto run = ram_run(a, false);
  for (uint32_t off = 0; off < length; off += 4)
    run.put(static_cast<uint32_t>(data[off]) | (data[off + 1] << 8) | (data[off + 2] << 16) |
            (static_cast<uint32_t>(data[off + 3]) << 24));
  run.end();
  dirty_ram_mark_executable_range(a, length);
  if (!in_capture_window(a)) {
    if (lba >= 0) cd_dma_log_append(lba, a, length);
    overlay_capture_on_dma(a, length, memory_get_ram_ptr() + a);
  }
  g_dma_cur_ch = saved_ch;
  g_dma_cur_madr = saved_madr;
  g_dma_cur_bcr = saved_bcr;
  g_dma_exec_depth--;
  return 1;
}

}  // extern "C"

// ---- State image ----------------------------------------------------------------

namespace {

// One field list serves writing and reading, in image order.
void async_fields(psx::SnapCursor& c, DmaAsyncTransfer& t) {
  c.u8(t.active);
  c.u8(t.started);
  c.u32(t.total);
  c.u32(t.remaining);
  c.u32(t.credit);
  c.u32(t.start_addr);
}

void image_fields(psx::SnapCursor& c, DmaState& d) {
  for (DmaChannelRegs& ch : d.ch) {
    c.u32(ch.madr);
    c.u32(ch.bcr);
    c.u32(ch.chcr);
  }
  c.u32(d.dpcr);
  c.u32(d.dicr);
  async_fields(c, d.mdec_async[0]);
  async_fields(c, d.mdec_async[1]);
  async_fields(c, d.cdrom_async);
  DmaGpuLlState& g = d.walker;
  c.u8(g.active);
  c.u8(g.phase);
  c.u8(g.emit);
  c.u8(g.aborted);
  c.u32(g.start);
  c.u32(g.current);
  c.u32(g.next);
  c.u32(g.count);
  c.u32(g.index);
  c.u32(g.countdown);
  c.u32(g.nodes);
  c.u32(g.node_limit);
  c.u32(g.words);
  c.u32(g.ot_rank);
  for (DmaDelayedComplete& dl : d.delayed) {
    c.u8(dl.active);
    c.u32(dl.words);
    c.u32(dl.cycles);
  }
}

// Parses an image over a copy of the live state.
bool parse_image(const uint8_t* buffer, uint32_t length, DmaState& n) {
  if (!buffer || length != DMA_SNAPSHOT_BYTES) return false;
  n = s_dma;
  psx::SnapCursor c = psx::SnapCursor::reader(buffer, length);
  image_fields(c, n);
  n.dicr &= ~kDicrIrq;
  return c.done() && n.walker.index <= n.walker.count && n.walker.phase <= 3;
}

}  // namespace

extern "C" {

uint32_t dma_snapshot_bytes(void) { return DMA_SNAPSHOT_BYTES; }

void dma_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  psx::SnapCursor c = psx::SnapCursor::writer(buffer, DMA_SNAPSHOT_BYTES);
  image_fields(c, s_dma);
}

// The image is parsed into a scratch copy and committed only when every
// field passed, so a refused image leaves the controller as it was. Not in
// the image: initiator PCs (diagnostic), the trace and statistics.
int dma_snapshot_validate(const uint8_t* buffer, uint32_t length) {
  DmaState n;
  return parse_image(buffer, length, n) ? 1 : 0;
}

int dma_snapshot_read(const uint8_t* buffer, uint32_t length) {
  DmaState n;
  if (!parse_image(buffer, length, n)) return 0;
  const bool was_active = s_dma.walker.active;
  s_dma = n;
  refresh_live();
  if (was_active) gpu_ws_end_linked_list();
  if (s_dma.walker.active) {
    gpu_ws_begin_linked_list();
    gpu_ws_prepass_linked_list(s_dma.walker.start);
    gpu_ws_restore_linked_list_rank(s_dma.walker.ot_rank);
  }
  return 1;
}

}  // extern "C"
