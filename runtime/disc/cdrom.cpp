// CD-ROM controller.
//
// Register map (bank = index register, bits 0-1 of 0x1F801800):
//   0x1F801800 R  any  status: 0-1 index, 3 parameter FIFO empty, 4 parameter
//                      FIFO not full, 5 response unread, 6 data available,
//                      7 busy (a command waits for the acknowledge)
//              W  any  index register (value & 3)
//   0x1F801801 R  any  next response byte (0 when all were read)
//              W  0    command; 3 right-to-right CD volume (staged)
//   0x1F801802 R  any  next data byte while the request register asks for data
//              W  0    parameter (dropped when 16 are held); 1 interrupt enable
//                      (value & 0x1F); 2 left-to-left volume; 3 right-to-left
//   0x1F801803 R  0,2  interrupt enable; 1,3 interrupt flag | 0xE0
//              W  0    request (bit 7 wants sector data); 1 interrupt
//                      acknowledge (bits 0-4 clear flags, bit 6 clears the
//                      parameter FIFO); 2 left-to-right volume; 3 bit 5 applies
//                      the staged volumes
//
// Drive status byte: 0 error, 1 motor on, 2 seek error, 3 id error, 4 shell
// open, 5 reading, 6 seeking, 7 playing audio.
//
// The drive sets an interrupt in irq_flag at once; it reaches line 2 of the
// interrupt controller 5000 cycles later, once per setting. A command written
// while an interrupt is unacknowledged waits in the queue; a command's second
// response waits until the first one was acknowledged. Read streams put data
// sectors into an eight-slot ring and expose the newest one through the data
// FIFO (register 2 and DMA channel 3); XA audio sectors and CD-DA tracks go
// to the SPU's CD audio ring.
#include "disc/cdrom.h"
#include "config/env_switches.h"
#include "disc/cdrom_diag.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "devices/audio_trace.h"
#include "disc/cdrom_xa.h"
#include "core/wait_skip.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "devices/dma.h"
#include "psx_irq.h"
#include "disc/iso.h"
#include "base/log.h"
#include "devices/spu.h"

#include "cdrom_internal.h"

namespace tav_cdrom {

CdromState s_cd;
CdromConfig s_cfg;

uint64_t now() { return psx_cycle_count; }

int32_t frame_now() { return static_cast<int32_t>(s_frame_count); }

uint8_t bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
bool bcd_valid(uint8_t b) { return (b & 15) <= 9 && (b >> 4) <= 9; }

// LBA to BCD minutes, seconds, sectors of LBA + 150 (negative clamped to 0).
void lba_to_bcd_msf(int32_t lba, uint8_t out[3]) {
  int32_t s = lba + 150;
  if (s < 0) s = 0;
  out[0] = bcd(s / 4500);
  out[1] = bcd((s % 4500) / 75);
  out[2] = bcd(s % 75);
}

int32_t read_position_lba() { return s_cd.read_min * 4500 + s_cd.read_sec * 75 + s_cd.read_sect - 150; }

void set_read_position(int32_t lba) {
  int32_t s = std::max(lba + 150, 0);
  s_cd.read_min = s / 4500;
  s_cd.read_sec = (s % 4500) / 75;
  s_cd.read_sect = s % 75;
}

void advance_read_position() {
  if (++s_cd.read_sect >= 75) {
    s_cd.read_sect = 0;
    if (++s_cd.read_sec >= 60) {
      s_cd.read_sec = 0;
      ++s_cd.read_min;
    }
  }
}

bool disc_present() { return s_cfg.iso != nullptr && !s_cd.lid_timer_active; }

bool double_speed() { return (s_cd.mode_reg & kModeDoubleSpeed) != 0; }

int32_t native_period() { return double_speed() ? kPeriodDouble : kPeriodSingle; }

int32_t instant_step() { return std::max(kMinStep, kSixtieth / std::max(1, s_cd.instant_max_per_frame)); }

// A delay that the player's speed setting shortens (motor, seek, first sector).
int32_t speed_scaled(int64_t base) {
  const int d = s_cd.disc_speed_divisor;
  if (d == 0) return instant_step();
  return static_cast<int32_t>(std::max<int64_t>(kMinStep, base / d));
}

bool xa_streaming_mode() { return s_cd.xa_stream_active || (s_cd.mode_reg & (kModeXaAdpcm | kModeXaFilter)); }

int32_t warm_route_step() {
  const int idx = s_cd.warm_active_index;
  if (idx < 0 || idx >= s_cfg.warm_routes_count) return kWarmInvalidStep;
  return std::max(kMinStep, kSixtieth / s_cfg.warm_routes[idx].rate);
}

// The step from one sector to the next.
int32_t sector_step() {
  if (xa_streaming_mode()) return native_period();
  if (s_cd.warm_active) return warm_route_step();
  return speed_scaled(native_period());
}

bool guest_holds_previous_sector() {
  return s_cd.pending_dataready || (s_cd.irq_flag && !dma_cdrom_transfer_active());
}

uint32_t clamp_distance(uint64_t due) {
  const uint64_t t = now();
  if (t >= due) return 0;
  return static_cast<uint32_t>(std::min<uint64_t>(due - t, 0x7FFFFFFFu));
}

// PSX_RB_CD_BISECT, read once: a line per read-stream start on standard error.
bool bisect_log_on() {
  static const int on = psx_env_flag(PSX_ENV_RB_CD_BISECT, 0);
  return on != 0;
}

// ---- Diagnostics ----
//
// What the drive did, for the debug server and the crash report. Recording
// never feeds back into emulation. Rings are fixed arrays indexed by their
// sequence AND the mask; the totals are atomics so that a reader on another
// thread sees a whole value, the records themselves are plain stores.

CdromDiag s_diag;
CdromStats& s_stats = s_diag.stats;

// PSX_CD_DMA_TRACE, read once: every DMA word goes to the trace.
bool dma_trace_on() {
  static const int on = psx_env_flag(PSX_ENV_CD_DMA_TRACE, 0);
  return on != 0;
}

uint8_t low_byte(int32_t v) { return static_cast<uint8_t>(v); }

int32_t pending_distance() {
  if (!s_cd.pending.active) return 0;
  return static_cast<int32_t>(clamp_distance(s_cd.pending.due));
}

int32_t data_available() { return s_cd.data_fifo.size > 0 && s_cd.data_fifo.pos < s_cd.data_fifo.size ? 1 : 0; }

void trace_cdrom(uint8_t kind, int32_t argument, int32_t value, uint8_t flag) {
  const uint64_t seq = s_diag.cdrom_trace_seq.load(std::memory_order_relaxed);
  CdromTraceRecord& r = s_diag.cdrom_trace[seq & kTraceMask];
  r.sequence = seq;
  r.argument = argument;
  r.value = value;
  r.func = static_cast<int32_t>(g_debug_current_func_addr);
  r.store_pc = static_cast<int32_t>(g_debug_last_store_pc);
  r.frame = frame_now();
  r.i_stat = static_cast<int32_t>(interrupts_get_stat());
  r.kind = kind;
  r.flag = flag;
  r.index_reg = s_cd.index_reg;
  r.stat_reg = s_cd.stat_reg;
  r.irq_enable = s_cd.irq_enable;
  r.irq_flag = s_cd.irq_flag;
  r.param_count = low_byte(s_cd.param_count);
  r.response_read = low_byte(s_cd.response_read);
  r.response_count = low_byte(s_cd.response_count);
  r.data_available = static_cast<uint8_t>(data_available());
  r.request_reg = s_cd.request_reg;
  r.mode_reg = s_cd.mode_reg;
  r.pending_cmd = s_cd.pending.cmd;
  r.pending_active = s_cd.pending.active ? 1 : 0;
  r.reading = s_cd.reading ? 1 : 0;
  r.read_cmd = s_cd.read_cmd;
  r.fifo_pos = s_cd.data_fifo.pos;
  r.fifo_size = s_cd.data_fifo.size;
  r.pending_cycles = pending_distance();
  r.read_delay = s_cd.read_delay;
  s_diag.cdrom_trace_seq.store(seq + 1, std::memory_order_relaxed);
}

void record_command_history(uint8_t kind, uint8_t command, const uint8_t* params, int param_count) {
  const uint64_t seq = s_diag.command_history_seq.load(std::memory_order_relaxed);
  CdromCommandRecord& r = s_diag.command_history[seq & kCommandMask];
  r = CdromCommandRecord{};
  r.sequence = seq;
  r.cycle = now();
  r.frame = frame_now();
  r.func = static_cast<int32_t>(g_debug_current_func_addr);
  r.store_pc = static_cast<int32_t>(g_debug_last_store_pc);
  r.i_stat = static_cast<int32_t>(interrupts_get_stat());
  r.kind = kind;
  r.command = command;
  const int n = std::clamp(param_count, 0, kFifoBytes);
  r.param_count = static_cast<uint8_t>(n);
  if (n) std::memcpy(r.params, params, static_cast<size_t>(n));
  copy_register_file(r);
  r.read_min = low_byte(s_cd.read_min);
  r.read_sec = low_byte(s_cd.read_sec);
  r.read_sect = low_byte(s_cd.read_sect);
  r.read_cmd = s_cd.read_cmd;
  r.reading = s_cd.reading ? 1 : 0;
  r.pending_cmd = s_cd.pending.cmd;
  r.pending_active = s_cd.pending.active ? 1 : 0;
  r.queued_cmd = s_cd.queued_cmd.cmd;
  r.queued_busy = s_cd.queued_cmd.busy ? 1 : 0;
  const int rn = std::clamp(s_cd.response_count, 0, kFifoBytes);
  r.response_count = static_cast<uint8_t>(rn);
  if (rn) std::memcpy(r.response, s_cd.response_fifo, static_cast<size_t>(rn));
  s_diag.command_history_seq.store(seq + 1, std::memory_order_relaxed);
}

struct SectorFacts {
  int32_t lba;
  int32_t length;
  uint8_t have_raw;
  uint8_t mode, file, channel, submode, coding;
  uint8_t data, played;
};

// Called once the last-sector buffer holds the sector as delivered.
void record_sector_history(const SectorFacts& f) {
  const uint64_t seq = s_diag.sector_history_seq.load(std::memory_order_relaxed);
  CdromSectorRecord& r = s_diag.sector_history[seq & kSectorMask];
  r.sequence = seq;
  r.lba = f.lba;
  r.length = f.length;
  r.frame = frame_now();
  r.mode_reg = s_cd.mode_reg;
  r.have_raw = f.have_raw;
  r.sector_mode = f.mode;
  r.file = f.file;
  r.channel = f.channel;
  r.submode = f.submode;
  r.coding = f.coding;
  r.delivered_as_data = f.data;
  r.played_as_xa = f.played;
  r.realtime_audio = f.mode == 2 && (f.submode & kSubRealTime) && (f.submode & kSubAudio) ? 1 : 0;
  const int kept = std::clamp(f.length, 0, CDROM_SECTOR_HISTORY_BYTES);
  r.kept = static_cast<uint16_t>(kept);
  std::memset(r.data, 0, sizeof r.data);
  std::memcpy(r.data, s_cd.last_sector_buffer, static_cast<size_t>(kept));
  s_diag.sector_history_seq.store(seq + 1, std::memory_order_relaxed);
}

CdromTimingRecord* timing_slot(uint64_t mark) {
  if (mark == kNoTiming) return nullptr;
  const uint64_t seq = mark - 1;
  CdromTimingRecord& r = s_diag.timing[seq & kTimingMask];
  return r.sequence == seq && seq < s_diag.timing_total.load(std::memory_order_relaxed) ? &r : nullptr;
}

// A sector is due: opens its timing record at the read position; its mark.
uint64_t open_timing_record(int32_t lba) {
  const uint64_t seq = s_diag.timing_total.load(std::memory_order_relaxed);
  CdromTimingRecord& r = s_diag.timing[seq & kTimingMask];
  r = CdromTimingRecord{};
  r.sequence = seq;
  r.produced_cycle = now();
  r.due_cycle = s_diag.next_due ? s_diag.next_due : r.produced_cycle;
  r.frame = frame_now();
  r.lba = lba;
  s_diag.open_timing_seq = seq + 1;
  s_diag.timing_total.store(seq + 1, std::memory_order_relaxed);
  return seq + 1;
}

void timing_flag(uint64_t mark, uint8_t flags) {
  if (CdromTimingRecord* r = timing_slot(mark)) r->flags |= flags;
}

// INT1 for the sector of this mark was just set; its raise is marked next.
void timing_int1_set(uint64_t mark) {
  if (CdromTimingRecord* r = timing_slot(mark)) {
    r->flags |= CDROM_TIMING_INT1_SET;
    r->int1_set_cycle = now();
    s_diag.raise_timing_seq = mark;
  }
}

void timing_int1_raised() {
  if (CdromTimingRecord* r = timing_slot(s_diag.raise_timing_seq)) {
    r->flags |= CDROM_TIMING_INT1_RAISED;
    r->int1_raised_cycle = now();
  }
  s_diag.raise_timing_seq = kNoTiming;
}

void note_probe(ProbeCounter& p, uint64_t delay) {
  p.count += 1;
  p.cycles += delay;
}

// Closes the stream's silent-read accounting: a stream that produced no
// sector timing record is a silent read.
void close_stream_accounting(bool count) {
  if (!s_diag.stream_open) return;
  s_diag.stream_open = 0;
  if (!count) return;
  if (s_diag.timing_total.load(std::memory_order_relaxed) == s_diag.stream_open_seq) {
    s_diag.silent_reads += 1;
    s_diag.silent_run += 1;
    s_diag.silent_run_max = std::max(s_diag.silent_run_max, s_diag.silent_run);
  } else {
    s_diag.silent_run = 0;
  }
}

void open_stream_accounting(int32_t first_delay) {
  close_stream_accounting(true);
  s_diag.stream_open = 1;
  s_diag.stream_open_seq = s_diag.timing_total.load(std::memory_order_relaxed);
  s_diag.stream_starts += 1;
  s_diag.timing_stream_starts += 1;
  note_probe(s_diag.probe_read, static_cast<uint64_t>(std::max(first_delay, 0)));
  s_diag.next_due = now() + static_cast<uint64_t>(std::max(first_delay, 0));
}

void reset_counters() {
  s_stats.c = CdromCounters{};
  s_stats.burst_count = 0;
  std::memset(s_stats.bursts, 0, sizeof s_stats.bursts);
}

void clear_trace() {
  std::memset(s_diag.cdrom_trace, 0, sizeof s_diag.cdrom_trace);
  s_diag.cdrom_trace_seq.store(0, std::memory_order_relaxed);
}

void clear_command_history() {
  std::memset(s_diag.command_history, 0, sizeof s_diag.command_history);
  s_diag.command_history_seq.store(0, std::memory_order_relaxed);
}

void clear_sector_history() {
  std::memset(s_diag.sector_history, 0, sizeof s_diag.sector_history);
  s_diag.sector_history_seq.store(0, std::memory_order_relaxed);
}

// ---- Interrupts ----

void raise_check() {
  if (!s_cd.irq_flag) return;
  if (!(s_cd.irq_flag & s_cd.irq_enable & 7)) {
    trace_cdrom('f', 0, s_cd.irq_flag, 0);
    return;
  }
  if (s_cd.irq_present_due && now() < s_cd.irq_present_due) return;
  if (s_cd.intc_request_latched) return;
  psx_irq_raise(PSX_IRQ_CDROM, s_cd.irq_flag);
  s_cd.intc_request_latched = 1;
  s_cd.intc_latched_generation = s_cd.irq_generation;
  event_ring_record(3, 2);
  trace_cdrom('F', 0, s_cd.irq_flag, 0);
  if (s_cd.irq_flag == kIntDataReady) timing_int1_raised();
}

// Writes the response and sets interrupt n; the caller runs the raise check.
void set_irq(uint8_t n, const uint8_t* bytes, int count) {
  count = std::clamp(count, 0, kFifoBytes);
  if (count) std::memcpy(s_cd.response_fifo, bytes, static_cast<size_t>(count));
  s_cd.response_count = count;
  s_cd.response_read = 0;
  s_cd.irq_flag = n;
  s_cd.irq_generation += 1;
  s_cd.intc_request_latched = 0;
  s_cd.irq_present_due = now() + kIrqPresentDelay;
  // Only a sector's own INT1 carries its timing record to the raise.
  s_diag.raise_timing_seq = kNoTiming;
  trace_cdrom('I', 0, n, 0);
  event_ring_record_aux(10, 19, n);
}

void set_irq_stat(uint8_t n) { set_irq(n, &s_cd.stat_reg, 1); }

void deliver_lid_irq() {
  const uint8_t resp[2] = {0x11, 0x08};
  s_cd.stat_reg = 0x11;
  set_irq(kIntError, resp, 2);
  s_cd.lid_irq_pending = 0;
}

// ---- Data FIFO and ring ----

bool fifo_exhausted() { return s_cd.data_fifo.size <= 0 || s_cd.data_fifo.pos >= s_cd.data_fifo.size; }

bool data_fifo_has_byte() {
  return (s_cd.request_reg & kRequestWantData) && s_cd.data_fifo.size > 0 && s_cd.data_fifo.pos < s_cd.data_fifo.size;
}

void load_fifo(RingSlot& slot) {
  std::memcpy(s_cd.data_fifo.data, slot.data, sizeof slot.data);
  s_cd.data_fifo.size = slot.size;
  s_cd.data_fifo.pos = 0;
  slot.consumed = slot.size;
}

// Loads the slot when the guest asks for data, the FIFO is used up and the
// slot was not loaded before.
void load_fifo_if_wanted(int slot_index) {
  RingSlot& slot = s_cd.ring[slot_index & 7];
  if (!(s_cd.request_reg & kRequestWantData) || !fifo_exhausted()) return;
  if (slot.size <= 0 || slot.consumed >= slot.size) return;
  load_fifo(slot);
}

void clear_ring() {
  for (RingSlot& r : s_cd.ring) {
    r.size = 0;
    r.consumed = 0;
  }
  s_cd.ring_read = s_cd.ring_write = 0;
}

void note_starvation() {
  if ((s_cd.request_reg & kRequestWantData) && fifo_exhausted() && s_cd.ring_read != s_cd.ring_write)
    ++s_stats.c.ring_starved;
}

// ---- Streams and audio paths ----

void reset_xa_stream() {
  s_cd.xa_stream_active = 0;
  s_cd.xa_stream_file = s_cd.xa_stream_channel = s_cd.xa_stream_coding = 0xFF;
  std::memset(s_cd.xa_hist, 0, sizeof s_cd.xa_hist);
}

void stop_cdda() {
  s_cd.cdda_playing = 0;
  s_cd.cdda_track = 0;
  s_cd.cdda_delay = 0;
  s_cd.cdda_data_end_pending = 0;
  s_cd.stat_reg &= static_cast<uint8_t>(~kStatPlaying);
}

void forget_held_int1() {
  s_cd.pending_dataready = 0;
  s_cd.pending_dataready_stat = 0;
  s_cd.pending_dataready_slot = 0;
  s_cd.pending_present_due = 0;
  s_diag.held_timing_seq = kNoTiming;
}

void end_read_stream() {
  close_stream_accounting(true);
  s_diag.next_due = 0;
  s_cd.reading = 0;
  s_cd.read_cmd = 0;
  s_cd.read_delay = 0;
  forget_held_int1();
}

// Stop, Pause, Init, the seeks and the lid: every read and playback ends.
void stop_everything() {
  end_read_stream();
  stop_cdda();
  reset_xa_stream();
  spu_cd_audio_reset();
}

const CdromBurstRecord* newest_burst() {
  return s_stats.burst_count > 0 ? &s_stats.bursts[static_cast<uint32_t>(s_stats.burst_count - 1) & kBurstMask] : nullptr;
}

int32_t warm_route_rate() {
  const int idx = s_cd.warm_active_index;
  return idx >= 0 && idx < s_cfg.warm_routes_count ? s_cfg.warm_routes[idx].rate : kSixtieth / kWarmInvalidStep;
}

// A data sector extends the newest burst when it came within 30 frames of
// that burst's last one, else it starts a new burst.
void note_burst() {
  const int32_t f = frame_now();
  const uint64_t ms = debug_host_clock_ns() / 1000000u;
  const CdromBurstRecord* last = newest_burst();
  CdromBurstRecord* b;
  if (!last || last->last_frame + kBurstGapFrames < f) {
    b = &s_stats.bursts[static_cast<uint32_t>(s_stats.burst_count) & kBurstMask];
    ++s_stats.burst_count;
    *b = CdromBurstRecord{};
    b->first_frame = f;
    b->first_ms = ms;
  } else {
    b = &s_stats.bursts[static_cast<uint32_t>(s_stats.burst_count - 1) & kBurstMask];
  }
  b->last_frame = f;
  b->last_ms = ms;
  b->sectors += 1;
  b->rate = s_cd.warm_active ? warm_route_rate() : s_cd.instant_max_per_frame;
  b->divisor = s_cd.warm_active ? 0 : s_cd.disc_speed_divisor;
}

// ---- XA audio ----

int16_t s_xa_decoded[CDROM_XA_MONO_FRAMES * 2];
int16_t s_xa_out[CDROM_XA_MAX_OUT * 2];

// Runs of 64 or more silent frames go to the audio trace: a decoder or
// stream fault shows up there as silence the disc does not hold.
void trace_silence_runs(const int16_t* frames, int n, int32_t lba, uint32_t pass_bit) {
  int run = 0;
  for (int i = 0; i <= n; ++i) {
    if (i < n && frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
      ++run;
      continue;
    }
    if (run >= 64) {
      const uint32_t first = static_cast<uint32_t>(i - run);
      audio_trace_event(AUDIO_EV_XA_ZERO, static_cast<uint32_t>(lba),
                        static_cast<uint32_t>(std::min(run, 0x3FFF)) | (first << 14) | pass_bit);
    }
    run = 0;
  }
}

int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba) {
  if (!raw || !(s_cd.mode_reg & kModeXaAdpcm) || s_cd.cd_muted) return 0;
  if (raw[15] != 2) return 0;
  const uint8_t file = raw[16], channel = raw[17], submode = raw[18], coding = raw[19];
  if ((submode & (kSubRealTime | kSubAudio)) != (kSubRealTime | kSubAudio)) return 0;
  const int32_t identity = (file << 16) | (channel << 8) | coding;
  if ((s_cd.mode_reg & kModeXaFilter) && (file != s_cd.filter_file || channel != s_cd.filter_channel)) {
    trace_cdrom('a', 0, identity, 0);
    return 0;
  }
  const int rate_code = (coding >> 2) & 3;
  const int bits_code = (coding >> 4) & 3;
  if (rate_code > 1 || bits_code != 0) {  // 8-bit XA is not played
    trace_cdrom('X', 0, identity, 0);
    return 0;
  }
  if (!(s_cd.xa_stream_active && s_cd.xa_stream_file == file && s_cd.xa_stream_channel == channel &&
        s_cd.xa_stream_coding == coding)) {
    std::memset(s_cd.xa_hist, 0, sizeof s_cd.xa_hist);
    s_cd.xa_stream_active = 1;
    s_cd.xa_stream_file = file;
    s_cd.xa_stream_channel = channel;
    s_cd.xa_stream_coding = coding;
  }
  const int stereo = coding & 1;
  const int frames = cdrom_xa_decode_sector(raw, stereo, s_cd.xa_hist, s_xa_decoded);
  trace_silence_runs(s_xa_decoded, frames, lba, 0);
  const int out = cdrom_xa_resample(s_xa_decoded, frames, rate_code ? 18900 : 37800, s_xa_out, CDROM_XA_MAX_OUT);
  trace_silence_runs(s_xa_out, out, lba, 0x10000000u);
  cdrom_apply_volume(s_xa_out, out, s_cd.cd_decode_vol);
  spu_cd_audio_push(s_xa_out, static_cast<uint32_t>(out));
  trace_cdrom('A', 0,
              static_cast<int32_t>((static_cast<uint32_t>(file) << 24) | (static_cast<uint32_t>(channel) << 16) |
                                   (static_cast<uint32_t>(coding) << 8) | ((static_cast<uint32_t>(out) >> 5) & 0xFF)),
              0);
  return 1;
}

// ---- Reading sectors ----

uint8_t s_raw[kRawBytes];

// The drive's answer to a sector it cannot read: the error bit in the
// status and error code 0x04.
constexpr uint8_t kReadErrorCode = 0x04;
// A damaged image is named once a disc, not once a sector.
bool s_read_error_logged = false;

// A sector the image cannot deliver (past the end of a file cut short)
// ends the read with the drive's error: the guest sees INT5, never a
// sector of zeros it would take for data.
void end_read_with_error(int32_t lba) {
  if (!s_read_error_logged) {
    s_read_error_logged = true;
    uint8_t msf[3];
    lba_to_bcd_msf(lba, msf);
    psx_log_problem("tavrun: cdrom: sector %d (%02X:%02X:%02X) cannot be read from the disc image; the read ends with "
                    "the drive's read error (further ones on this disc are not logged)",
                    lba, msf[0], msf[1], msf[2]);
  }
  end_read_stream();
  s_cd.stat_reg = static_cast<uint8_t>(s_cd.stat_reg & ~(kStatReading | kStatSeeking | kStatPlaying));
  const uint8_t r[2] = {static_cast<uint8_t>(s_cd.stat_reg | kStatError), kReadErrorCode};
  set_irq(kIntError, r, 2);
  raise_check();
  trace_cdrom('E', 0, lba, kReadErrorCode);
}

// Reads the sector at the given plain-number MSF (raw sector from the caller
// or the image); 1 for a data sector placed in the ring, else 0.
int read_sector_at_with_raw(int minute, int second, int sector, const uint8_t* raw_in) {
  const int32_t lba = minute * 4500 + second * 75 + sector - 150;
  const uint8_t* raw = nullptr;
  uint8_t data[kDataBytes];
  if (raw_in) {
    raw = raw_in;
  } else if (s_cfg.iso && iso_read_raw_sector(s_cfg.iso, lba, s_raw, kRawBytes)) {
    raw = s_raw;
  }
  if (raw) {
    std::memcpy(data, raw + 24, kDataBytes);
  } else if (!s_cfg.iso) {
    std::memset(data, 0, sizeof data);
  } else if (!iso_read_sector(s_cfg.iso, lba, data, kDataBytes)) {
    end_read_with_error(lba);
    return 0;
  }
  const uint8_t mode = raw ? raw[15] : 0;
  uint8_t file = 0, channel = 0, submode = 0, coding = 0;
  if (mode == 2) {
    file = raw[16];
    channel = raw[17];
    submode = raw[18];
    coding = raw[19];
  }

  const bool played = maybe_deliver_xa_audio(raw, lba) != 0;
  const bool end_of_file = (submode & (kSubEndOfFile | kSubAudio)) == (kSubEndOfFile | kSubAudio);
  const bool filter_on = (s_cd.mode_reg & kModeXaFilter) != 0;
  const bool matches = file == s_cd.filter_file && channel == s_cd.filter_channel;
  bool is_data;
  bool mark_end;
  if (played) {
    is_data = false;
    mark_end = end_of_file && (!filter_on || matches);
  } else if (filter_on) {
    const bool realtime_audio = mode == 2 && (submode & kSubRealTime) && (submode & kSubAudio);
    is_data = !realtime_audio;
    mark_end = end_of_file && matches;
  } else {
    is_data = true;
    mark_end = end_of_file;
  }
  if (mark_end) {
    s_cd.xa_data_end_pending = 1;
    if (s_cd.mode_reg & kModeAutoPause) end_read_stream();
  }

  if (is_data) {
    const int slot_index = (s_cd.ring_write + 1) & 7;
    RingSlot& slot = s_cd.ring[slot_index];
    if (slot.size > 0 && slot.consumed < slot.size) ++s_stats.c.ring_dropped;
    std::memset(slot.data, 0, sizeof slot.data);
    if ((s_cd.mode_reg & kModeWholeSector) && raw) {
      std::memcpy(slot.data, raw + 12, kSectorBytes);
      slot.size = kSectorBytes;
    } else if (s_cd.mode_reg & kModeWholeSector) {
      uint8_t msf[3];
      lba_to_bcd_msf(lba, msf);
      slot.data[0] = msf[0];
      slot.data[1] = msf[1];
      slot.data[2] = msf[2];
      slot.data[3] = 2;
      std::memcpy(slot.data + 12, data, kDataBytes);
      slot.size = 12 + kDataBytes;
    } else {
      std::memcpy(slot.data, data, kDataBytes);
      slot.size = kDataBytes;
    }
    slot.consumed = 0;
    s_cd.ring_write = slot_index;
    std::memcpy(s_cd.last_sector_buffer, slot.data, sizeof slot.data);
    s_cd.last_sector_size = slot.size;
    note_burst();
  } else {
    std::memcpy(s_cd.last_sector_buffer, data, kDataBytes);
    std::memset(s_cd.last_sector_buffer + kDataBytes, 0, kSectorBytes - kDataBytes);
    s_cd.last_sector_size = kDataBytes;
  }
  s_cd.last_sector_lba = lba;
  s_cd.last_sector_header_stale = 0;
  if (s_cd.stat_reg & kStatSeeking) s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x9F) | kStatReading);
  s_cd.last_sector_frame = frame_now();
  s_cd.last_sector_mode = s_cd.mode_reg;
  s_cd.last_sector_have_raw = raw ? 1 : 0;
  s_cd.last_sector_raw_mode = mode;
  s_cd.last_sector_xa_file = file;
  s_cd.last_sector_xa_channel = channel;
  s_cd.last_sector_xa_submode = submode;
  s_cd.last_sector_xa_coding = coding;
  if (is_data) timing_flag(s_diag.open_timing_seq, CDROM_TIMING_DATA);
  record_sector_history(SectorFacts{lba, s_cd.last_sector_size, static_cast<uint8_t>(raw ? 1 : 0), mode, file, channel,
                                    submode, coding, static_cast<uint8_t>(is_data ? 1 : 0),
                                    static_cast<uint8_t>(played ? 1 : 0)});
  trace_cdrom('S', 0, lba, 0);
  if (!is_data)
    trace_cdrom('s', 0,
                static_cast<int32_t>((static_cast<uint32_t>(file) << 24) | (static_cast<uint32_t>(channel) << 16) |
                                     (static_cast<uint32_t>(submode) << 8) | coding),
                0);
  return is_data ? 1 : 0;
}

int read_current_sector(const uint8_t* raw) {
  const int r = read_sector_at_with_raw(s_cd.read_min, s_cd.read_sec, s_cd.read_sect, raw);
  advance_read_position();
  return r;
}

// Reads the sector at the read position and hands it to the guest.
int deliver_read_sector_with_raw(const uint8_t* raw) {
  const int data = read_current_sector(raw);
  if (s_cd.xa_data_end_pending) {
    s_cd.xa_data_end_pending = 0;
    set_irq_stat(kIntDataEnd);
    raise_check();
    return 1;
  }
  if (!data) return 0;
  s_cd.ring_read = s_cd.ring_write;
  load_fifo_if_wanted(s_cd.ring_read);
  set_irq_stat(kIntDataReady);
  timing_int1_set(s_diag.open_timing_seq);
  raise_check();
  ++s_stats.c.dataready_fires;
  return 1;
}

void start_read_stream(uint8_t command) {
  stop_cdda();
  s_cd.data_fifo.size = s_cd.data_fifo.pos = 0;
  s_cd.request_reg &= static_cast<uint8_t>(~kRequestWantData);
  clear_ring();
  forget_held_int1();
  if (s_cd.mode_reg & kModeXaAdpcm) {
    reset_xa_stream();
    spu_cd_audio_reset();
  }
  if (s_cd.setloc_pending) {
    set_read_position(s_cd.setloc_lba);
    s_cd.last_sector_header_stale = 1;
  }
  s_cd.setloc_pending = 0;
  s_cd.read_cmd = command;
  int32_t delay = double_speed() ? kFirstSectorDouble : kFirstSectorSingle;
  if (!xa_streaming_mode()) delay = s_cd.warm_active ? warm_route_step() : speed_scaled(delay);
  s_cd.read_delay = delay;
  open_stream_accounting(delay);
  s_cd.reading = 1;
  if (s_cd.last_sector_header_stale)
    s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x9F) | kStatSeeking | kStatMotorOn);
  else
    s_cd.stat_reg |= kStatReading | kStatMotorOn;
  event_ring_record_aux(9, 18, static_cast<uint32_t>(delay));
  if (bisect_log_on()) {
    const CdromHostServices* h = s_cfg.services;
    const uint32_t csv = h && h->cycles_since_vblank ? h->cycles_since_vblank(h->user) : 0;
    const int present = s_cd.irq_present_due > now() ? static_cast<int>(clamp_distance(s_cd.irq_present_due)) : 0;
    psx_log_problem(
                 "tavrun: rb cd-bisect ReadN-arm cyc=%llu csv=%u rd0=%d mode=%02x div=%d cmd=%02x lba=%d "
                 "seek=%02d:%02d:%02d irq_f=%02x present_d=%d",
                 static_cast<unsigned long long>(now()), csv, delay, s_cd.mode_reg, s_cd.disc_speed_divisor, command,
                 s_cd.setloc_lba, s_cd.seek_min, s_cd.seek_sec, s_cd.seek_sect, s_cd.irq_flag, present);
  }
}

// Step 5 of the advance: the read stream's sector clock.
void produce_sectors(uint32_t n) {
  if (s_cd.warm_active && guest_holds_previous_sector()) {
    ++s_stats.c.warm_route_consumer_waits;
    s_stats.c.warm_route_consumer_wait_cycles += n;
    return;
  }
  bool held = false;
  if (!s_cd.warm_active && !s_cd.xa_stream_active && !(s_cd.mode_reg & (kModeXaAdpcm | kModeWholeSector | kModeXaFilter)) &&
      s_cd.disc_speed_divisor != 1 && guest_holds_previous_sector() && s_cd.accel_block_accum < native_period()) {
    // A faster drive never runs more than one native period ahead of a
    // guest that has not taken the previous sector.
    ++s_stats.c.accel_consumer_waits;
    s_stats.c.accel_consumer_wait_cycles += n;
    s_cd.accel_block_accum += static_cast<int32_t>(n);
    held = true;
  }
  if (!held) s_cd.read_delay -= static_cast<int32_t>(std::min<uint32_t>(n, 0x7FFFFFFF));
  if (s_cd.read_delay >= 1) return;

  if (s_cd.warm_active) ++s_stats.c.warm_route_sectors;
  const uint64_t timing = open_timing_record(read_position_lba());
  if (s_cd.irq_flag) {
    if (dma_cdrom_transfer_active()) {
      if (read_current_sector(nullptr)) {
        timing_flag(timing, CDROM_TIMING_DMA_REFILL);
        s_cd.ring_read = s_cd.ring_write;
        load_fifo_if_wanted(s_cd.ring_read);
      }
    } else if (read_current_sector(nullptr)) {
      timing_flag(timing, CDROM_TIMING_INT1_HELD);
      if (s_cd.pending_dataready) {
        ++s_stats.c.int1_lost;
        timing_flag(s_diag.held_timing_seq, CDROM_TIMING_INT1_LOST);
        trace_cdrom('P', 0, s_cd.last_sector_lba, 0);
      }
      ++s_stats.c.int1_pended;
      s_cd.pending_dataready = 1;
      s_cd.pending_dataready_stat = s_cd.stat_reg;
      s_cd.pending_dataready_slot = s_cd.ring_write;
      s_diag.held_timing_seq = timing;
    }
  } else {
    if (data_available()) trace_cdrom('O', 0, s_cd.data_fifo.pos, 0);
    deliver_read_sector_with_raw(nullptr);
  }
  s_diag.open_timing_seq = kNoTiming;
  if (!s_cd.reading) return;  // auto-pause ended the stream
  s_cd.accel_block_accum = 0;
  s_cd.read_delay += sector_step();
  if (s_cd.read_delay <= 0) s_cd.read_delay = sector_step();
  s_diag.next_due = now() + static_cast<uint64_t>(s_cd.read_delay);
}

// Step 4 of the advance: a data-ready interrupt held back for the guest.
void present_held_sector() {
  if (s_cd.pending_present_due && now() >= s_cd.pending_present_due) {
    s_cd.pending_present_due = 0;
    if (s_cd.pending_dataready && s_cd.irq_flag == 0) {
      const uint8_t st = s_cd.pending_dataready_stat;
      s_cd.ring_read = s_cd.pending_dataready_slot & 7;
      load_fifo_if_wanted(s_cd.ring_read);
      s_cd.pending_dataready = 0;
      set_irq(kIntDataReady, &st, 1);
      timing_int1_set(s_diag.held_timing_seq);
      s_diag.held_timing_seq = kNoTiming;
      raise_check();
      ++s_stats.c.dataready_fires;
    }
  }
}

// ---- CD-DA ----

uint8_t s_cdda_raw[kRawBytes];

int32_t track_end_lba(int track) {
  const int count = iso_cdda_track_count(s_cfg.iso);
  if (track < count) return static_cast<int32_t>(iso_cdda_track_pregap_lba(s_cfg.iso, track + 1));
  return static_cast<int32_t>(iso_cdda_sector_count(s_cfg.iso));
}

void cdda_report(const int16_t* frames) {
  const int32_t s = std::max(0, s_cd.cdda_lba + 150);
  const int f = (s % 4500) % 75;
  if (f % 10 != 0 || s_cd.irq_flag != 0) return;
  const int32_t track_start = static_cast<int32_t>(iso_cdda_track_start_lba(s_cfg.iso, s_cd.cdda_track));
  uint8_t r[8];
  r[0] = s_cd.stat_reg;
  r[1] = bcd(s_cd.cdda_track);
  r[2] = s_cd.cdda_lba >= track_start ? 1 : 0;
  if ((f / 10) & 1) {
    const int32_t rel = std::max(0, s_cd.cdda_lba - track_start);
    r[3] = bcd(rel / 4500);
    r[4] = static_cast<uint8_t>(bcd((rel % 4500) / 75) | 0x80);
    r[5] = bcd(rel % 75);
  } else {
    r[3] = bcd(s / 4500);
    r[4] = bcd((s % 4500) / 75);
    r[5] = bcd(s % 75);
  }
  int peak = 0;
  for (int i = 0; i < kRawBytes / 4; ++i) peak = std::max(peak, std::abs(static_cast<int>(frames[2 * i])));
  peak = std::min(peak, 0x7FFF);
  r[6] = static_cast<uint8_t>(peak);
  r[7] = static_cast<uint8_t>(peak >> 8);
  set_irq(kIntDataReady, r, 8);
  raise_check();
}

void cdda_finish() {
  s_cd.cdda_playing = 0;
  s_cd.cdda_track = 0;
  s_cd.cdda_delay = 0;
  s_cd.stat_reg &= static_cast<uint8_t>(~kStatPlaying);
  if (s_cd.irq_flag == 0) {
    set_irq_stat(kIntDataEnd);
    raise_check();
  } else {
    s_cd.cdda_data_end_pending = 1;
  }
}

void process_cdda_stream(uint32_t n) {
  if (s_cd.cdda_playing) {
    s_cd.cdda_delay -= static_cast<int32_t>(std::min<uint32_t>(n, 0x7FFFFFFF));
    for (int k = 0; k < kCddaSectorsPerCall && s_cd.cdda_playing && s_cd.cdda_delay <= 0; ++k) {
      int16_t frames[kRawBytes / 2];
      if (!iso_read_cdda_sector(s_cfg.iso, s_cd.cdda_lba, s_cdda_raw, kRawBytes)) std::memset(s_cdda_raw, 0, kRawBytes);
      for (int i = 0; i < kRawBytes / 2; ++i)
        frames[i] = static_cast<int16_t>(s_cdda_raw[2 * i] | (s_cdda_raw[2 * i + 1] << 8));
      if (s_cd.mode_reg & kModeReport) cdda_report(frames);
      if (s_cd.cd_muted) std::memset(frames, 0, sizeof frames);
      cdrom_apply_volume(frames, kRawBytes / 4, s_cd.cd_decode_vol);
      spu_cd_audio_push(frames, kRawBytes / 4);
      ++s_cd.cdda_sectors_played;
      trace_cdrom('d', 0, s_cd.cdda_lba, static_cast<uint8_t>(s_cd.cdda_track));
      s_cd.cdda_delay += kCddaSectorDelay;
      s_cd.cdda_lba += 1;
      if (s_cd.cdda_lba >= track_end_lba(s_cd.cdda_track)) {
        const int next = s_cd.cdda_track + 1;
        if ((s_cd.mode_reg & kModeAutoPause) || next > iso_cdda_track_count(s_cfg.iso) ||
            !iso_cdda_track_is_audio(s_cfg.iso, next)) {
          cdda_finish();
        } else {
          s_cd.cdda_track = next;
        }
      }
    }
    if (s_cd.cdda_playing && s_cd.cdda_delay <= 0) s_cd.cdda_delay = kCddaSectorDelay;
  }
  if (s_cd.cdda_data_end_pending && s_cd.irq_flag == 0) {
    s_cd.cdda_data_end_pending = 0;
    set_irq_stat(kIntDataEnd);
    raise_check();
  }
}

// ---- Lid ----

void begin_tray_open_cycle() {
  stop_everything();
  s_cd.stat_reg = 0x11;
  s_cd.lid_deadline = now() + kLidCycle;
  s_cd.lid_timer_active = 1;
  s_cd.lid_shell_latch = 1;
  s_cd.lid_irq_pending = 1;
  if (s_cd.irq_flag == 0) {
    deliver_lid_irq();
    raise_check();
  }
  trace_cdrom('O', 0, static_cast<int32_t>(kLidCycle), 0);
}

void process_lid_state() {
  if (s_cd.lid_irq_pending && s_cd.irq_flag == 0) {
    deliver_lid_irq();
    raise_check();
  }
  if (s_cd.lid_timer_active && now() >= s_cd.lid_deadline) {
    s_cd.lid_timer_active = 0;
    if (s_cfg.iso)
      s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x0C) | 0x12);
    else
      s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x0E) | 0x10);
    trace_cdrom('w', 0, s_cfg.iso ? 1 : 0, 0);
  }
}

void reset_warm_tracking() {
  s_cd.warm_armed = 0;
  s_cd.warm_armed_lba = -1;
  s_cd.warm_active = 0;
  s_cd.warm_active_index = -1;
  s_cd.warm_next = 0;
  s_cd.warm_last_lba = -1;
}

void warm_route_match(int32_t t) {
  if (!s_cfg.warm_configured || !s_cfg.warm_enabled || s_cfg.warm_routes_count < 1) return;
  for (int i = 0; i < s_cfg.warm_routes_count; ++i) {
    if (s_cfg.warm_routes[i].arm_lba == t) {
      s_cd.warm_armed = 1;
      s_cd.warm_armed_lba = t;
      s_cd.warm_active = 0;
      s_cd.warm_active_index = -1;
      s_cd.warm_next = 0;
      s_cd.warm_last_lba = t;
      return;
    }
  }
  if (s_cd.warm_active) {
    const int idx = s_cd.warm_active_index;
    const bool valid = idx >= 0 && idx < s_cfg.warm_routes_count;
    if (t == s_cd.warm_last_lba) return;
    if (valid && s_cd.warm_next < s_cfg.warm_routes[idx].entry_count && s_cfg.warm_routes[idx].entries[s_cd.warm_next] == t) {
      s_cd.warm_last_lba = t;
      ++s_cd.warm_next;
      return;
    }
    reset_warm_tracking();
    ++s_stats.c.warm_route_mismatches;
    return;
  }
  if (s_cd.warm_armed) {
    for (int i = 0; i < s_cfg.warm_routes_count; ++i) {
      const WarmRoute& r = s_cfg.warm_routes[i];
      if (r.arm_lba == s_cd.warm_armed_lba && r.entries[0] == t) {
        s_cd.warm_active_index = i;
        ++s_stats.c.warm_route_matches;
        s_cd.warm_armed = 0;
        s_cd.warm_armed_lba = -1;
        s_cd.warm_active = 1;
        s_cd.warm_next = 1;
        s_cd.warm_last_lba = t;
        return;
      }
    }
    ++s_stats.c.warm_route_mismatches;
    s_cd.warm_armed = 0;
    s_cd.warm_armed_lba = -1;
  }
}

// ---- Commands ----

// Parameters of the command being executed.
uint8_t s_params[kFifoBytes];
int s_param_n;

void answer(const uint8_t* bytes, int count) { set_irq(kIntAcknowledge, bytes, count); }
void answer_stat() { answer(&s_cd.stat_reg, 1); }
void answer_error(uint8_t e) {
  const uint8_t r = static_cast<uint8_t>(s_cd.stat_reg | e);
  set_irq(kIntError, &r, 1);
}
void answer_error_code(uint8_t code) {
  const uint8_t r[2] = {static_cast<uint8_t>(s_cd.stat_reg | kStatError), code};
  set_irq(kIntError, r, 2);
}

void arm_pending(uint8_t cmd, uint64_t delay) {
  s_cd.pending.cmd = cmd;
  s_cd.pending.active = 1;
  s_cd.pending.armed = 1;
  s_cd.pending.due = now() + delay;
}

uint64_t motor_delay(bool xa_playing) {
  if (xa_playing) return kMotorDelay;
  return static_cast<uint64_t>(speed_scaled(kMotorDelay));
}

void cmd_invalid(uint8_t) { answer_error(kStatError); }

void cmd_getstat(uint8_t) {
  s_cd.stat_reg |= disc_present() ? kStatMotorOn : kStatShellOpen;
  answer_stat();
  if (!s_cd.lid_timer_active && s_cd.lid_shell_latch) {
    // The shell-open bit is reported once after the lid closed.
    s_cd.lid_shell_latch = 0;
    s_cd.stat_reg &= static_cast<uint8_t>(~kStatShellOpen);
  }
}

void cmd_setloc(uint8_t) {
  if (s_param_n < 3) {
    answer_stat();
    return;
  }
  const uint8_t m = s_params[0], s = s_params[1], f = s_params[2];
  const bool bad = (m & 15) > 9 || m > 0x99 || (s & 15) > 9 || s > 0x59 || f > 0x74 || (f & 15) > 9;
  if (bad) {
    answer_error_code(0x10);
    return;
  }
  s_cd.stream_generation += 1;
  s_cd.setloc_pending = 1;
  s_cd.seek_min = static_cast<uint8_t>(from_bcd(m));
  s_cd.seek_sec = static_cast<uint8_t>(from_bcd(s));
  s_cd.seek_sect = static_cast<uint8_t>(from_bcd(f));
  const int32_t previous = s_cd.setloc_lba;
  s_cd.setloc_lba = s_cd.seek_min * 4500 + s_cd.seek_sec * 75 + s_cd.seek_sect - 150;
  const int32_t ref = s_cd.last_sector_lba >= 0 ? s_cd.last_sector_lba : previous;
  s_cd.setloc_seek_far = std::abs(s_cd.setloc_lba - ref) > kFarSeekSectors ? 1 : 0;
  warm_route_match(s_cd.setloc_lba);
  answer_stat();
}

void cmd_play(uint8_t) {
  if (!disc_present()) {
    answer_error(kStatError);
    return;
  }
  const int count = iso_cdda_track_count(s_cfg.iso);
  int track = 0;
  int32_t start = 0;
  const bool given = s_param_n >= 1 && s_params[0] != 0;
  if (given) {
    track = bcd_valid(s_params[0]) ? from_bcd(s_params[0]) : count + 1;
    if (track > count || !iso_cdda_track_is_audio(s_cfg.iso, track)) {
      answer_error_code(0x10);
      return;
    }
    start = static_cast<int32_t>(iso_cdda_track_start_lba(s_cfg.iso, track));
  } else {
    start = std::max(0, s_cd.setloc_lba >= 0 ? s_cd.setloc_lba : read_position_lba());
    for (int t = 1; t <= count; ++t)
      if (static_cast<int32_t>(iso_cdda_track_pregap_lba(s_cfg.iso, t)) <= start) track = t;
    if (track == 0 || !iso_cdda_track_is_audio(s_cfg.iso, track)) {
      end_read_stream();
      s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x1D) | 0x82);
      answer_stat();
      return;
    }
  }
  end_read_stream();
  spu_cd_audio_reset();
  s_cd.cdda_playing = 1;
  s_cd.cdda_track = track;
  s_cd.cdda_lba = start;
  s_cd.cdda_delay = kCddaSectorDelay;
  s_cd.cdda_data_end_pending = 0;
  s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x1D) | 0x82);
  answer_stat();
}

bool reject_audio_disc_data_read() {
  if (s_cd.mode_reg & kModeCddaData) return false;
  const int n = iso_track_count(s_cfg.iso);
  if (n < 1) return false;
  for (int t = 1; t <= n; ++t)
    if (!iso_track_is_audio(s_cfg.iso, t)) return false;
  return true;
}

bool read_continues_current_stream() {
  return s_cd.reading && (!s_cd.setloc_pending || s_cd.setloc_lba == read_position_lba());
}

void cmd_read(uint8_t cmd) {
  if (!disc_present()) {
    answer_error(kStatError);
    return;
  }
  if (reject_audio_disc_data_read()) {
    answer_error_code(0x40);
    return;
  }
  if (read_continues_current_stream()) {
    s_cd.setloc_pending = 0;
    answer_stat();
    return;
  }
  start_read_stream(cmd);
  answer_stat();
}

void cmd_motor_on(uint8_t cmd) {
  if (s_cd.stat_reg & kStatMotorOn) {
    answer_error_code(0x20);
    return;
  }
  answer_stat();
  const uint64_t delay = motor_delay(s_cd.xa_stream_active != 0);
  note_probe(s_diag.probe_motor, delay);
  arm_pending(cmd, delay);
}

void cmd_stop(uint8_t cmd) {
  const bool xa = s_cd.xa_stream_active != 0;
  stop_everything();
  s_cd.stat_reg &= 0x1F;
  answer_stat();
  const uint64_t delay = motor_delay(xa);
  note_probe(s_diag.probe_stop, delay);
  arm_pending(cmd, delay);
}

void cmd_pause(uint8_t cmd) {
  uint64_t delay = kPauseIdleDelay;
  bool have_p = false;
  int32_t p = 0;
  if (s_cd.reading) {
    p = read_position_lba();
    have_p = true;
  } else if (s_cd.stat_reg & (kStatPlaying | kStatReading)) {
    p = s_cd.last_sector_lba;
    have_p = true;
  }
  if (have_p) {
    const uint64_t base = static_cast<uint64_t>(std::max(p, 0)) * 42596u / 4500u + kPauseBase;
    delay = double_speed() ? base : 2 * base;
  }
  stop_everything();
  s_cd.stat_reg &= 0x1F;
  answer_stat();
  note_probe(s_diag.probe_pause, delay);
  arm_pending(cmd, delay);
}

void cmd_init(uint8_t cmd) {
  stop_everything();
  s_cd.stat_reg = disc_present() ? kStatMotorOn : kStatShellOpen;
  s_cd.last_sector_have_raw = kRawFlagUnknown;
  answer_stat();
  arm_pending(cmd, kInitDelay);
}

void cmd_mute(uint8_t) {
  s_cd.cd_muted = 1;
  answer_stat();
}

void cmd_demute(uint8_t) {
  s_cd.cd_muted = 0;
  answer_stat();
}

void cmd_setfilter(uint8_t) {
  if (s_param_n >= 2) {
    s_cd.filter_file = s_params[0];
    s_cd.filter_channel = s_params[1];
    reset_xa_stream();
  }
  answer_stat();
}

void cmd_setmode(uint8_t) {
  if (s_param_n >= 1) {
    s_cd.mode_reg = s_params[0];
    if (!(s_cd.mode_reg & kModeXaAdpcm)) {
      reset_xa_stream();
      spu_cd_audio_reset();
    }
  }
  answer_stat();
}

void cmd_getparam(uint8_t) {
  const uint8_t r[5] = {s_cd.stat_reg, s_cd.mode_reg, 0x00, s_cd.filter_file, s_cd.filter_channel};
  answer(r, 5);
}

void cmd_getlocl(uint8_t) {
  if ((s_cd.stat_reg & kStatSeeking) || s_cd.last_sector_header_stale || s_cd.cdda_playing ||
      s_cd.last_sector_have_raw == kRawFlagUnknown) {
    answer_error_code(0x80);
    return;
  }
  uint8_t r[8];
  lba_to_bcd_msf(s_cd.last_sector_lba >= 0 ? s_cd.last_sector_lba : read_position_lba(), r);
  r[3] = s_cd.last_sector_raw_mode ? s_cd.last_sector_raw_mode : 2;
  r[4] = s_cd.last_sector_xa_file;
  r[5] = s_cd.last_sector_xa_channel;
  r[6] = s_cd.last_sector_xa_submode;
  r[7] = s_cd.last_sector_xa_coding;
  answer(r, 8);
}

void cmd_getlocp(uint8_t) {
  uint8_t r[8];
  int32_t pos;
  int32_t rel;
  int track;
  if (s_cd.cdda_playing) {
    track = s_cd.cdda_track;
    pos = s_cd.cdda_lba;
    rel = std::max(0, pos - static_cast<int32_t>(iso_cdda_track_start_lba(s_cfg.iso, track)));
  } else {
    track = 1;
    pos = read_position_lba();
    rel = pos;
  }
  r[0] = bcd(track);
  r[1] = 0x01;
  rel = std::max(rel, 0);
  r[2] = bcd(rel / 4500);
  r[3] = bcd((rel % 4500) / 75);
  r[4] = bcd(rel % 75);
  lba_to_bcd_msf(pos, r + 5);
  answer(r, 8);
}

void cmd_gettn(uint8_t) {
  const int n = s_cfg.iso ? std::max(1, iso_cdda_track_count(s_cfg.iso)) : 1;
  const uint8_t r[3] = {s_cd.stat_reg, 0x01, bcd(std::min(n, 99))};
  answer(r, 3);
}

void cmd_gettd(uint8_t) {
  if (!disc_present()) {
    answer_error_code(0x80);
    return;
  }
  int32_t lba;
  const uint8_t t = s_param_n >= 1 ? s_params[0] : 0;
  if (t == 0 || t == 0xAA)
    lba = static_cast<int32_t>(iso_cdda_sector_count(s_cfg.iso));
  else
    lba = static_cast<int32_t>(iso_cdda_track_start_lba(s_cfg.iso, from_bcd(t)));
  uint8_t msf[3];
  lba_to_bcd_msf(lba, msf);
  const uint8_t r[3] = {s_cd.stat_reg, msf[0], msf[1]};
  answer(r, 3);
}

void cmd_seek(uint8_t cmd) {
  if (!disc_present()) {
    answer_error(0x05);
    return;
  }
  const bool xa = s_cd.xa_stream_active != 0;
  s_cd.stream_generation += 1;
  end_read_stream();
  reset_xa_stream();
  spu_cd_audio_reset();
  stop_cdda();
  set_read_position(s_cd.setloc_lba);
  s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x7F) | kStatSeeking);
  answer_stat();
  const uint64_t base = s_cd.setloc_seek_far ? kSeekFar : kSeekNear;
  const uint64_t delay = xa ? base : static_cast<uint64_t>(speed_scaled(static_cast<int64_t>(base)));
  note_probe(s_diag.probe_seek, delay);
  arm_pending(cmd, delay);
}

void cmd_test(uint8_t) {
  if (s_param_n >= 1 && s_params[0] == 0x20) {
    const uint8_t r[4] = {0x94, 0x09, 0x19, 0xC0};
    answer(r, 4);
    return;
  }
  answer_stat();
}

void cmd_getid(uint8_t cmd) {
  answer_stat();
  arm_pending(cmd, kGetIdDelay);
}

void cmd_readtoc(uint8_t cmd) {
  answer_stat();
  arm_pending(cmd, kReadTocDelay);
}

using CommandFn = void (*)(uint8_t cmd);

struct CommandInfo {
  const char* name;
  CommandFn fn;
};

// Command bytes 0x00-0x1F; every byte above answers error 1 as the
// unassigned ones do.
constexpr CommandInfo kCommands[] = {
    {"Sync", cmd_invalid},        {"Getstat", cmd_getstat},   {"Setloc", cmd_setloc},
    {"Play", cmd_play},           {"Forward", cmd_invalid},   {"Backward", cmd_invalid},
    {"ReadN", cmd_read},          {"MotorOn", cmd_motor_on},  {"Stop", cmd_stop},
    {"Pause", cmd_pause},         {"Init", cmd_init},         {"Mute", cmd_mute},
    {"Demute", cmd_demute},       {"Setfilter", cmd_setfilter}, {"Setmode", cmd_setmode},
    {"Getparam", cmd_getparam},   {"GetlocL", cmd_getlocl},   {"GetlocP", cmd_getlocp},
    {"SetSession", cmd_invalid},  {"GetTN", cmd_gettn},       {"GetTD", cmd_gettd},
    {"SeekL", cmd_seek},          {"SeekP", cmd_seek},        {"SetClock", cmd_invalid},
    {"GetClock", cmd_invalid},    {"Test", cmd_test},         {"GetID", cmd_getid},
    {"ReadS", cmd_read},          {"Reset", cmd_invalid},     {"GetQ", cmd_invalid},
    {"ReadTOC", cmd_readtoc},     {"VideoCD", cmd_invalid},
};
static_assert(sizeof kCommands / sizeof kCommands[0] == kCmdCount, "one entry per command byte 0x00-0x1F");

void exec_command(uint8_t cmd) {
  trace_cdrom('C', 0, cmd, 0);
  event_ring_record_aux(9, 17, cmd);
  if (s_cd.pending.active) {
    trace_cdrom('X', 0, s_cd.pending.cmd, 0);
    s_cd.pending = PendingResponse{};
  }
  s_param_n = std::clamp(s_cd.param_count, 0, kFifoBytes);
  std::memcpy(s_params, s_cd.param_fifo, sizeof s_params);
  s_cd.response_read = 0;
  s_cd.response_count = 0;
  const CommandFn fn = cmd < kCmdCount ? kCommands[cmd].fn : cmd_invalid;
  fn(cmd);
  s_cd.param_count = 0;
  raise_check();
  record_command_history('C', cmd, s_params, s_param_n);
}

void process_pending() {
  const uint8_t cmd = s_cd.pending.cmd;
  s_cd.pending.active = 0;
  s_cd.pending.due = 0;
  s_cd.response_count = 0;
  s_cd.response_read = 0;
  switch (cmd) {
    case kCmdMotorOn:
      s_cd.stat_reg |= kStatMotorOn;
      set_irq_stat(kIntComplete);
      break;
    case kCmdStop:
      s_cd.stat_reg &= 0x1D;
      set_irq_stat(kIntComplete);
      break;
    case kCmdPause:
      s_cd.stat_reg &= 0xDF;
      set_irq_stat(kIntComplete);
      break;
    case kCmdInit:
    case kCmdReadTOC:
      set_irq_stat(kIntComplete);
      break;
    case kCmdSeekL:
    case kCmdSeekP:
      s_cd.last_sector_have_raw = kRawFlagUnknown;
      s_cd.setloc_seek_far = 0;
      s_cd.setloc_pending = 0;
      s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & ~kStatSeeking) | kStatReading);
      set_irq_stat(kIntComplete);
      break;
    case kCmdGetID:
      if (disc_present()) {
        // The licence text of the reply is fixed: the drive does not tell
        // regions apart.
        const uint8_t r[8] = {s_cd.stat_reg, 0x00, 0x20, 0x00, 'S', 'C', 'E', 'A'};
        set_irq(kIntComplete, r, 8);
      } else {
        const uint8_t r[2] = {static_cast<uint8_t>(s_cd.stat_reg | kStatIdError), 0x80};
        set_irq(kIntError, r, 2);
      }
      break;
    case kCmdReadN:
    case kCmdReadS:
      if (s_cd.reading && read_current_sector(nullptr)) {
        s_cd.ring_read = s_cd.ring_write;
        load_fifo_if_wanted(s_cd.ring_read);
        set_irq_stat(kIntDataReady);
      }
      break;
    default:
      break;
  }
  raise_check();
}

void run_queued_command() {
  QueuedCommand q = s_cd.queued_cmd;
  s_cd.queued_cmd = QueuedCommand{};
  s_cd.param_count = std::clamp(q.param_count, 0, kFifoBytes);
  std::memcpy(s_cd.param_fifo, q.params, sizeof q.params);
  exec_command(q.cmd);
}

// ---- Register writes ----

void write_command(uint8_t cmd) {
  if (s_cd.irq_flag == 0) {
    exec_command(cmd);
    return;
  }
  // Held until the guest acknowledges the interrupt; a second command
  // written meanwhile replaces the first.
  QueuedCommand& q = s_cd.queued_cmd;
  q.cmd = cmd;
  q.param_count = std::clamp(s_cd.param_count, 0, kFifoBytes);
  std::memcpy(q.params, s_cd.param_fifo, sizeof q.params);
  q.busy = 1;
  s_cd.param_count = 0;
  trace_cdrom('Q', 0, cmd, 0);
  record_command_history('Q', cmd, q.params, q.param_count);
}

void write_request(uint8_t v) {
  s_cd.request_reg = v;
  if (v & kRequestWantData) {
    if (fifo_exhausted()) {
      RingSlot& slot = s_cd.ring[s_cd.ring_read & 7];
      if (slot.size > 0) load_fifo(slot);
    }
  } else {
    s_cd.data_fifo.size = 0;
    s_cd.data_fifo.pos = 0;
  }
}

void acknowledge(uint8_t v) {
  const uint8_t before = s_cd.irq_flag & 0x1F;
  s_cd.irq_flag &= static_cast<uint8_t>(~(v & 0x1F));
  if (before != 0 && (s_cd.irq_flag & 0x1F) == 0) {
    s_cd.intc_request_latched = 0;
    if (s_cd.lid_irq_pending && s_cd.irq_flag == 0) {
      deliver_lid_irq();
      raise_check();
    }
  }
  if (v & kAckClearParams) s_cd.param_count = 0;
  if (s_cd.pending_dataready && s_cd.pending_present_due == 0) s_cd.pending_present_due = now() + kHeldInt1Delay;
  if (s_cd.pending.active && now() >= s_cd.pending.due) {
    if (s_cd.irq_flag != 0) return;
    process_pending();
  }
  if (s_cd.queued_cmd.busy && s_cd.irq_flag == 0) run_queued_command();
}

uint8_t read_status() {
  uint8_t v = s_cd.index_reg & 3;
  if (s_cd.param_count == 0) v |= kStatusParamEmpty;
  if (s_cd.param_count < kFifoBytes) v |= kStatusParamNotFull;
  if (s_cd.response_read < s_cd.response_count) v |= kStatusResponseUnread;
  if (data_fifo_has_byte()) v |= kStatusDataAvailable;
  if (s_cd.queued_cmd.busy) v |= kStatusBusy;
  return v;
}

// Post-load caps on the outstanding delays.
void apply_boost_caps() {
  const uint64_t cap = now() + kBoostCap;
  if (s_cd.pending.active && s_cd.pending.due > cap) s_cd.pending.due = cap;
  if (s_cd.reading && !s_cd.xa_stream_active && s_cd.read_delay > kBoostCap) s_cd.read_delay = kBoostCap;
  if (s_cd.irq_present_due > cap) s_cd.irq_present_due = cap;
}

bool post_load_probe() { return psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 0) != 0; }

// Opens an image for the drive and reports at once what its layout lacks
// (a track past the end of its file: a copy cut short).
IsoHandle* open_disc(const char* path) {
  IsoHandle* h = iso_open(path);
  s_read_error_logged = false;
  iso_report_layout(h, path);
  return h;
}

void close_mounted() {
  if (s_cfg.iso) iso_close(s_cfg.iso);
  s_cfg.iso = nullptr;
}

void set_disc_scope(int disc) {
  int scope = s_cfg.roster_count < 2 ? 0 : disc;
  if (scope && disc >= 1 && disc <= s_cfg.scope_token_count && s_cfg.scope_tokens[disc - 1] >= 1)
    scope = s_cfg.scope_tokens[disc - 1];
  const CdromHostServices* h = s_cfg.services;
  if (h && h->set_disc_scope) h->set_disc_scope(h->user, scope);
}

// Sector details a resident read compares with the disc.
bool resident_sector_matches(int32_t lba, const uint8_t* data, uint8_t* raw) {
  if (!iso_read_raw_sector(s_cfg.iso, lba, raw, kRawBytes)) return false;
  if (raw[15] != 2) return false;
  if (std::memcmp(raw + 16, raw + 20, 4) != 0) return false;
  if ((raw[18] & 0x6E) != 0x08) return false;
  return std::memcmp(raw + 24, data, kDataBytes) == 0;
}

bool resident_common_ok(int32_t first, int32_t last) {
  if (!disc_present()) return false;
  const int64_t sectors = iso_sector_count(s_cfg.iso);
  if (first < 0 || last < first || last >= sectors || last > 0x7FFFFF00) return false;
  if (!s_cd.reading || s_cd.read_cmd != kCmdReadN || (s_cd.mode_reg & 0xDF) != 0x80) return false;
  if (s_cd.xa_stream_active || s_cd.cdda_playing || s_cd.setloc_pending) return false;
  if (read_position_lba() != first) return false;
  if (s_cd.irq_flag || s_cd.pending_dataready || s_cd.pending_present_due) return false;
  if (s_cd.pending.active || s_cd.queued_cmd.busy || s_cd.param_count != 0) return false;
  if (s_cd.response_read < s_cd.response_count) return false;
  return !dma_cdrom_transfer_active();
}

void record_last_sector_details(int32_t lba, const uint8_t* raw, int32_t size) {
  s_cd.last_sector_lba = lba;
  s_cd.last_sector_size = size;
  s_cd.last_sector_have_raw = 1;
  s_cd.last_sector_frame = frame_now();
  s_cd.last_sector_mode = s_cd.mode_reg;
  s_cd.last_sector_raw_mode = raw[15];
  s_cd.last_sector_xa_file = raw[16];
  s_cd.last_sector_xa_channel = raw[17];
  s_cd.last_sector_xa_submode = raw[18];
  s_cd.last_sector_xa_coding = raw[19];
  s_cd.last_sector_header_stale = 0;
  if (s_cd.stat_reg & kStatSeeking) s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x9F) | kStatReading);
}

// What a loop polling the drive could see change, or the SPU hear: the
// interrupt flag and its raises, the status, the FIFOs, the sector ring,
// the play and read positions, the lid and the work waiting for the flag.
struct DriveSignature {
  int32_t irq_generation, ring_write, data_size, data_pos, read_sect, cdda_lba;
  uint64_t cdda_played;
  uint8_t irq_flag, stat_reg, flags;
  bool operator==(const DriveSignature&) const = default;
};

DriveSignature drive_signature() {
  DriveSignature d;
  d.irq_generation = s_cd.irq_generation;
  d.ring_write = s_cd.ring_write;
  d.data_size = s_cd.data_fifo.size;
  d.data_pos = s_cd.data_fifo.pos;
  d.read_sect = s_cd.read_sect;
  d.cdda_lba = s_cd.cdda_lba;
  d.cdda_played = s_cd.cdda_sectors_played;
  d.irq_flag = s_cd.irq_flag;
  d.stat_reg = s_cd.stat_reg;
  d.flags = static_cast<uint8_t>((s_cd.lid_timer_active ? 1 : 0) | (s_cd.pending.active ? 2 : 0) |
                                 (s_cd.queued_cmd.busy ? 4 : 0) | (s_cd.pending_dataready ? 8 : 0) |
                                 (s_cd.xa_data_end_pending ? 16 : 0) | (s_cd.cdda_data_end_pending ? 32 : 0) |
                                 (s_cd.reading ? 64 : 0) | (s_cd.cdda_playing ? 128 : 0));
  return d;
}

// Advances that changed any of it (the wait skip's view of the drive).
uint64_t s_drive_changes = 0;

}  // namespace tav_cdrom

using namespace tav_cdrom;

extern "C" {

// ---- Reset ----

void cdrom_init(const char* path) {
  close_stream_accounting(true);
  s_diag.next_due = 0;
  s_diag.open_timing_seq = s_diag.held_timing_seq = s_diag.raise_timing_seq = kNoTiming;
  const int32_t game_divisor = s_cd.game_divisor;
  const int32_t instant = s_cd.instant_max_per_frame;
  s_cd = CdromState{};
  s_cd.game_divisor = game_divisor;
  s_cd.instant_max_per_frame = instant;
  s_cd.irq_enable = kIrqEnableMask;
  const uint8_t unity[4] = {0x80, 0x00, 0x00, 0x80};
  std::memcpy(s_cd.cd_pending_vol, unity, 4);
  std::memcpy(s_cd.cd_decode_vol, unity, 4);
  s_cd.disc_speed_divisor = 1;
  s_cd.last_sector_lba = -1;
  s_cd.last_sector_have_raw = kRawFlagUnknown;
  s_cd.setloc_lba = -1;
  s_cd.stream_generation = 1;
  reset_xa_stream();
  reset_warm_tracking();
  spu_cd_audio_reset();
  s_cfg.warm_routes_count = 0;
  s_cfg.warm_configured = 0;
  s_cfg.warm_enabled = 0;
  reset_counters();
  clear_sector_history();
  if (path) {
    close_mounted();
    s_cfg.iso = open_disc(path);
  }
  s_cd.stat_reg = disc_present() ? kStatMotorOn : kStatShellOpen;
  clear_trace();
  clear_command_history();
  trace_cdrom('N', 0, disc_present() ? 1 : 0, 0);
}

// ---- Registers ----

uint32_t cdrom_read(uint32_t address) {
  uint32_t v = 0;
  switch (address) {
    case kRegBase + 0:
      note_starvation();
      v = read_status();
      break;
    case kRegBase + 1:
      if (s_cd.response_read < s_cd.response_count) v = s_cd.response_fifo[s_cd.response_read++];
      break;
    case kRegBase + 2:
      note_starvation();
      if (data_fifo_has_byte()) v = s_cd.data_fifo.data[s_cd.data_fifo.pos++];
      break;
    case kRegBase + 3:
      v = (s_cd.index_reg & 1) ? (s_cd.irq_flag | kIrqFlagReadBits) : s_cd.irq_enable;
      break;
    default:
      return 0;
  }
  trace_cdrom('R', static_cast<int32_t>(address), static_cast<int32_t>(v), 1);
  return v;
}

void cdrom_write(uint32_t address, uint32_t value) {
  const uint8_t v = static_cast<uint8_t>(value);
  const int bank = s_cd.index_reg & 3;
  if (address - kRegBase < 4) trace_cdrom('W', static_cast<int32_t>(address), v, 1);
  switch (address) {
    case kRegBase + 0:
      s_cd.index_reg = v & 3;
      break;
    case kRegBase + 1:
      if (bank == 0) write_command(v);
      else if (bank == 3) s_cd.cd_pending_vol[3] = v;
      break;
    case kRegBase + 2:
      if (bank == 0) {
        if (s_cd.param_count < kFifoBytes) s_cd.param_fifo[s_cd.param_count++] = v;
      } else if (bank == 1) {
        s_cd.irq_enable = v & kIrqEnableMask;
      } else if (bank == 2) {
        s_cd.cd_pending_vol[0] = v;
      } else {
        s_cd.cd_pending_vol[2] = v;
      }
      break;
    case kRegBase + 3:
      if (bank == 0) write_request(v);
      else if (bank == 1) acknowledge(v);
      else if (bank == 2) s_cd.cd_pending_vol[1] = v;
      else if (v & kVolumeApply) std::memcpy(s_cd.cd_decode_vol, s_cd.cd_pending_vol, 4);
      break;
    default:
      break;
  }
}

// ---- DMA channel 3 ----

uint32_t cdrom_dma_read(void) {
  DataFifo& f = s_cd.data_fifo;
  if (!(s_cd.request_reg & kRequestWantData) || f.pos + 4 > f.size) return 0;
  const uint8_t* p = f.data + f.pos;
  f.pos += 4;
  const uint32_t w = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
                     (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  if (dma_trace_on()) trace_cdrom('D', 0, static_cast<int32_t>(w), 4);
  return w;
}

int cdrom_dma_ready(void) {
  if (!(s_cd.request_reg & kRequestWantData)) return 0;
  if (dma_cdrom_transfer_active() && fifo_exhausted()) {
    RingSlot& slot = s_cd.ring[s_cd.ring_read & 7];
    if (slot.size > 0 && slot.consumed < slot.size) load_fifo(slot);
  }
  if (s_cd.data_fifo.pos + 3 < s_cd.data_fifo.size) return 1;
  if (s_cd.ring_read != s_cd.ring_write) ++s_stats.c.ring_starved;
  return 0;
}

int cdrom_dma_sector_word_count(void) {
  if (s_cd.data_fifo.size > 0) return (s_cd.data_fifo.size + 3) / 4;
  return (s_cd.mode_reg & kModeWholeSector) ? 585 : 512;
}

// ---- Time ----

uint32_t cdrom_cycles_to_irq(uint32_t line_mask) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  if (!(line_mask & (1u << PSX_IRQ_CDROM))) return kNone;
  uint32_t best = kNone;
  const uint64_t t = now();
  if (s_cd.irq_flag & s_cd.irq_enable & 7) {
    // Once raised, the interrupt waits for the guest's acknowledge and asks
    // for no service of its own.
    if (!s_cd.intc_request_latched) best = s_cd.irq_present_due ? clamp_distance(s_cd.irq_present_due) : 0;
    if (s_cd.pending.active && t < s_cd.pending.due) best = std::min(best, clamp_distance(s_cd.pending.due));
  } else if (s_cd.pending.active) {
    if (t < s_cd.pending.due) best = clamp_distance(s_cd.pending.due);
    else if (s_cd.irq_flag == 0) best = 0;
  }
  if (s_cd.pending_dataready && s_cd.pending_present_due) best = std::min(best, clamp_distance(s_cd.pending_present_due));
  if (s_cd.reading && s_cd.read_delay > 0 && static_cast<uint32_t>(s_cd.read_delay) < best &&
      !(s_cd.warm_active && guest_holds_previous_sector()))
    best = static_cast<uint32_t>(s_cd.read_delay);
  return best;
}

// ---- Waits ----

int cdrom_wait_access_quiet(uint32_t address, int is_write) {
  if (is_write) return address == kRegBase + 0 ? 1 : 0;  // the bank index only
  switch (address) {
    case kRegBase + 0: return 1;
    case kRegBase + 1: return s_cd.response_read < s_cd.response_count ? 0 : 1;
    case kRegBase + 2: return data_fifo_has_byte() ? 0 : 1;
    case kRegBase + 3: return 1;
    default: return 0;
  }
}

uint32_t cdrom_wait_loop_state(void) { return s_cd.index_reg; }

uint32_t cdrom_wait_quiet_cycles(void) {
  uint32_t best = 0xFFFFFFFFu;
  auto take = [&best](int64_t v) {
    const uint32_t c = v <= 0 ? 0u : static_cast<uint32_t>(std::min<int64_t>(v, 0x7FFFFFFF));
    if (c < best) best = c;
  };
  // Work the next advance does whatever the time: it waits only for the
  // interrupt flag to be clear.
  if (s_cd.irq_flag == 0 &&
      (s_cd.queued_cmd.busy || s_cd.xa_data_end_pending || s_cd.cdda_data_end_pending || s_cd.lid_irq_pending))
    take(0);
  // The counters of the advance: sectors read and played, the faster
  // drive's hold and the lid.
  if (s_cd.reading) take(s_cd.read_delay);
  if (s_cd.reading && s_cd.disc_speed_divisor != 1) take(static_cast<int64_t>(native_period()) - s_cd.accel_block_accum);
  if (s_cd.cdda_playing) take(s_cd.cdda_delay);
  // The lid's deadline is a cycle: its distance from the current cycle is
  // the shorter one.
  if (s_cd.lid_timer_active) take(clamp_distance(s_cd.lid_deadline));
  return best;
}

uint64_t cdrom_wait_changes(void) { return s_drive_changes; }

void cdrom_advance(uint32_t n) {
  // A drive with nothing raised, running, due or waiting has no step to take.
  if (!s_cd.irq_flag && !s_cd.lid_irq_pending && !s_cd.lid_timer_active && !s_cd.pending.active &&
      !s_cd.queued_cmd.busy && !s_cd.pending_present_due && !s_cd.reading && !s_cd.cdda_playing &&
      !s_cd.cdda_data_end_pending && !s_cd.xa_data_end_pending)
    return;
  // Changes are counted only while the wait skip watches a loop.
  const bool watched = g_psx_wait_watch != 0;
  DriveSignature before{};
  if (watched) before = drive_signature();
  process_lid_state();
  raise_check();
  bool skip_queue = false;
  if (s_cd.pending.active && now() >= s_cd.pending.due) {
    if (s_cd.irq_flag == 0) process_pending();
    else skip_queue = true;
  }
  if (!skip_queue && s_cd.queued_cmd.busy && s_cd.irq_flag == 0) run_queued_command();
  present_held_sector();
  if (s_cd.reading) produce_sectors(n);
  process_cdda_stream(n);
  if (s_cd.xa_data_end_pending && s_cd.irq_flag == 0) {
    s_cd.xa_data_end_pending = 0;
    set_irq_stat(kIntDataEnd);
  }
  process_lid_state();
  raise_check();
  if (watched && !(drive_signature() == before)) ++s_drive_changes;
}

// ---- Disc, lid and roster ----

int cdrom_has_disc(void) { return disc_present() ? 1 : 0; }

int cdrom_mounted_sector_count(void) {
  return s_cfg.iso ? static_cast<int>(std::min<uint32_t>(iso_sector_count(s_cfg.iso), 0x7FFFFFFF)) : 0;
}

int cdrom_mounted_track_count(void) { return s_cfg.iso ? iso_track_count(s_cfg.iso) : 0; }

void debug_force_cd_reinsert(void) { begin_tray_open_cycle(); }

void cdrom_disc_roster_set(const char* const* paths, int count, int selected) {
  s_cfg.roster_count = 0;
  s_cfg.selected = 0;
  if (!paths || count <= 0) return;
  for (int i = 0; i < std::min(count, kRosterMax); ++i) {
    const char* p = paths[i];
    if (!p || std::strlen(p) >= static_cast<size_t>(kRosterPathMax)) continue;
    std::strcpy(s_cfg.roster[s_cfg.roster_count++], p);
  }
  if (selected > 0 && selected <= s_cfg.roster_count) s_cfg.selected = selected;
}

int cdrom_disc_roster_count(void) { return s_cfg.roster_count; }

const char* cdrom_disc_roster_path(int n) {
  if (n < 1 || n > s_cfg.roster_count) return nullptr;
  return s_cfg.roster[n - 1];
}

int cdrom_disc_selected(void) { return s_cfg.selected; }

void cdrom_disc_scope_tokens_set(const int32_t* tokens, int count) {
  s_cfg.scope_token_count = 0;
  if (!tokens || count < 1) return;
  s_cfg.scope_token_count = std::min(count, kRosterMax);
  std::memcpy(s_cfg.scope_tokens, tokens, sizeof(int32_t) * static_cast<size_t>(s_cfg.scope_token_count));
}

int cdrom_disc_select(int n) {
  if (n < 1 || n > s_cfg.roster_count || s_cfg.roster[n - 1][0] == '\0') return 0;
  begin_tray_open_cycle();
  close_mounted();
  s_cfg.iso = open_disc(s_cfg.roster[n - 1]);
  if (!s_cfg.iso) {
    s_cfg.selected = 0;
    return 0;
  }
  s_cd.data_fifo.size = s_cd.data_fifo.pos = 0;
  s_cd.request_reg &= static_cast<uint8_t>(~kRequestWantData);
  s_cd.stream_generation += 1;
  clear_ring();
  s_cd.last_sector_lba = -1;
  s_cd.last_sector_header_stale = 0;
  s_cd.last_sector_size = 0;
  s_cd.setloc_lba = -1;
  reset_warm_tracking();
  s_cfg.selected = n;
  set_disc_scope(n);
  trace_cdrom('M', n, 1, 0);
  return 1;
}

int cdrom_disc_restore_begin(int n) {
  if (n < 1 || n > s_cfg.roster_count || s_cfg.roster[n - 1][0] == '\0' || s_cfg.restore_open) return 0;
  IsoHandle* h = open_disc(s_cfg.roster[n - 1]);
  if (!h) return 0;
  s_cfg.restore_previous = s_cfg.iso;
  s_cfg.restore_previous_selected = s_cfg.selected;
  s_cfg.iso = h;
  s_cfg.restore_open = 1;
  s_cfg.restore_index = n;
  return 1;
}

void cdrom_disc_restore_end(int commit) {
  if (!s_cfg.restore_open) return;
  if (commit) {
    if (s_cfg.restore_previous) iso_close(s_cfg.restore_previous);
    reset_warm_tracking();
    s_cfg.selected = s_cfg.restore_index;
    trace_cdrom('M', s_cfg.restore_index, 2, 0);
  } else {
    close_mounted();
    s_cfg.iso = s_cfg.restore_previous;
    s_cfg.selected = s_cfg.restore_previous_selected;
  }
  s_cfg.restore_previous = nullptr;
  s_cfg.restore_open = 0;
  s_cfg.restore_index = 0;
}

void cdrom_set_host_services(const CdromHostServices* services) { s_cfg.services = services; }
const CdromHostServices* cdrom_host_services(void) { return s_cfg.services; }

// ---- Speed, warm routes, post-load boost ----

void cdrom_set_game_speed(int divisor) { s_cd.game_divisor = divisor < 0 ? 1 : divisor; }

void cdrom_notify_game_started(void) { s_cd.disc_speed_divisor = s_cd.game_divisor; }

void cdrom_set_speed(int divisor) { s_cd.disc_speed_divisor = divisor < 0 ? 1 : divisor; }

void cdrom_set_instant_rate(int rate) { s_cd.instant_max_per_frame = std::clamp(rate, 1, 4096); }

int cdrom_get_instant_rate(void) { return s_cd.instant_max_per_frame; }

void cdrom_register_warm_route(int32_t arm_lba, const int32_t* entries, int entry_count, int rate) {
  if (entry_count <= 0 || entry_count > kWarmEntriesMax || !entries || arm_lba < 0 ||
      s_cfg.warm_routes_count >= kWarmRoutesMax)
    return;
  WarmRoute& r = s_cfg.warm_routes[s_cfg.warm_routes_count++];
  r.arm_lba = arm_lba;
  std::memcpy(r.entries, entries, sizeof(int32_t) * static_cast<size_t>(entry_count));
  r.entry_count = entry_count;
  r.rate = std::clamp(rate, 1, 4096);
  s_cfg.warm_configured = 1;
  s_cfg.warm_enabled = 1;
  reset_warm_tracking();
}

int cdrom_warm_route_set_enabled(int enabled) {
  s_cfg.warm_enabled = enabled ? 1 : 0;
  if (!enabled) reset_warm_tracking();
  return s_cfg.warm_enabled;
}

void cdrom_accelerate_after_savestate(void) {
  const bool probe = post_load_probe();
  s_cd.savestate_cd_boost_vblanks = kBoostVblanks;
  const uint64_t cap = now() + kBoostCap;
  if (s_cd.pending.active && s_cd.pending.due > cap) {
    if (probe)
      psx_log_problem("cdrom: savestate clamped pending cmd=0x%02X delay %d -> %d", s_cd.pending.cmd,
                   static_cast<int>(std::min<uint64_t>(s_cd.pending.due - now(), 0x7FFFFFFF)), kBoostCap);
    s_cd.pending.due = cap;
  }
  if (s_cd.reading && !s_cd.xa_stream_active && s_cd.read_delay > kBoostCap) {
    if (probe) psx_log_problem("cdrom: savestate clamped read_delay %d -> %d", s_cd.read_delay, kBoostCap);
    s_cd.read_delay = kBoostCap;
  }
  if (s_cd.irq_present_due > cap) s_cd.irq_present_due = cap;
  if (probe) psx_log_problem("cdrom: savestate boost armed for %d vblanks (delay cap %d)", kBoostVblanks, kBoostCap);
}

void cdrom_savestate_boost_vblank(void) {
  if (s_cd.savestate_cd_boost_vblanks <= 0) return;
  apply_boost_caps();
  s_cd.savestate_cd_boost_vblanks -= 1;
}

int cdrom_savestate_cd_wait_active(void) {
  if (s_cd.savestate_cd_boost_vblanks <= 0) return 0;
  if (s_cd.pending.active && s_cd.pending.due > now()) return 1;
  return s_cd.reading && !s_cd.xa_stream_active ? 1 : 0;
}

int cdrom_savestate_boost_vblanks_remaining(void) { return s_cd.savestate_cd_boost_vblanks; }

void cdrom_resync_deadlines_after_restore(void) {
  s_cd.lid_timer_active = 0;
  s_cd.lid_irq_pending = 0;
}

// ---- Load activity ----

int cdrom_xa_stream_active(void) { return s_cd.xa_stream_active ? 1 : 0; }

int cdrom_fmv_stream_pending(void) {
  return s_cd.xa_stream_active || (s_cd.reading && (s_cd.mode_reg & (kModeXaAdpcm | kModeWholeSector | kModeXaFilter)))
             ? 1
             : 0;
}

int cdrom_load_in_progress(void) {
  if (s_cd.xa_stream_active) return 0;
  if (s_cd.reading) return 1;
  const CdromBurstRecord* b = newest_burst();
  return b && b->last_frame + kBurstGapFrames >= frame_now() ? 1 : 0;
}

int cdrom_data_read_active(void) { return s_cd.reading && !s_cd.xa_stream_active ? 1 : 0; }

int cdrom_data_load_read_now(void) {
  return s_cd.reading && !(s_cd.mode_reg & kModeXaAdpcm) && !s_cd.xa_stream_active && !s_cd.cdda_playing ? 1 : 0;
}

int cdrom_xa_mode_enabled(void) { return (s_cd.mode_reg & kModeXaAdpcm) ? 1 : 0; }

int32_t cdrom_get_setloc_lba(void) { return s_cd.setloc_lba; }
int32_t cdrom_get_stream_start_lba(void) { return s_cd.setloc_lba; }
int32_t cdrom_get_delivered_lba(void) { return s_cd.last_sector_lba; }
uint64_t cdrom_get_stream_generation(void) { return s_cd.stream_generation; }

// ---- Resident (mod) reads ----

int cdrom_resident_complete_read(int32_t first_lba, int32_t count, const uint8_t* data,
                                 int (*callback)(void* user), void* user) {
  if (count < 1 || !data || !callback) return 0;
  const int64_t last64 = static_cast<int64_t>(first_lba) + count - 1;
  if (last64 > 0x7FFFFF00) return 0;
  const int32_t last = static_cast<int32_t>(last64);
  if (!resident_common_ok(first_lba, last)) return 0;
  if (s_cd.setloc_lba != first_lba || !fifo_exhausted()) return 0;
  // Every sector must equal the disc: resident data that matches only at the
  // end would hand the guest wrong bytes for the rest of the read.
  uint8_t raw[kRawBytes];
  for (int32_t i = 0; i < count; ++i)
    if (!resident_sector_matches(first_lba + i, data + static_cast<size_t>(i) * kDataBytes, raw)) return 0;
  // raw now holds the last sector.
  if (!callback(user)) return 0;

  close_stream_accounting(false);  // the stream did deliver, all at once
  end_read_stream();
  s_cd.data_fifo.size = s_cd.data_fifo.pos = 0;
  clear_ring();
  const int slot_index = count & 7;
  RingSlot& slot = s_cd.ring[slot_index];
  std::memset(slot.data, 0, sizeof slot.data);
  const bool whole = (s_cd.mode_reg & kModeWholeSector) != 0;
  if (whole) {
    std::memcpy(slot.data, raw + 12, kSectorBytes);
    slot.size = kSectorBytes;
  } else {
    std::memcpy(slot.data, raw + 24, kDataBytes);
    slot.size = kDataBytes;
  }
  slot.consumed = slot.size;
  s_cd.ring_read = s_cd.ring_write = slot_index;
  std::memcpy(s_cd.data_fifo.data, slot.data, sizeof slot.data);
  s_cd.data_fifo.size = slot.size;
  s_cd.data_fifo.pos = whole ? 12 + kDataBytes : kDataBytes;
  s_cd.request_reg |= kRequestWantData;
  std::memcpy(s_cd.last_sector_buffer, slot.data, sizeof slot.data);
  record_last_sector_details(last, raw, slot.size);
  set_read_position(first_lba + count);
  s_cd.setloc_pending = 0;
  note_burst();
  record_sector_history(SectorFacts{last, slot.size, 1, raw[15], raw[16], raw[17], raw[18], raw[19], 1, 0});
  trace_cdrom('H', first_lba, count, 0);
  return 1;
}

int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data) {
  if (!data || !resident_common_ok(lba, lba)) return 0;
  if (s_cd.xa_data_end_pending || s_cd.cdda_data_end_pending) return 0;
  if (!fifo_exhausted()) {
    const bool after_whole_header_and_data = s_cd.mode_reg == 0xA0 && s_cd.data_fifo.size == kSectorBytes &&
                                             s_cd.data_fifo.pos == 12 + kDataBytes &&
                                             s_cd.last_sector_mode == 0xA0 && s_cd.last_sector_have_raw == 1 &&
                                             lba == s_cd.last_sector_lba + 1;
    if (!after_whole_header_and_data) return 0;
  }
  uint8_t raw[kRawBytes];
  if (!resident_sector_matches(lba, data, raw)) return 0;
  uint8_t msf[3];
  lba_to_bcd_msf(lba, msf);
  if (raw[12] != msf[0] || raw[13] != msf[1] || raw[14] != msf[2]) return 0;
  const uint64_t timing = open_timing_record(lba);
  deliver_read_sector_with_raw(raw);
  timing_flag(timing, CDROM_TIMING_DATA);
  s_diag.open_timing_seq = kNoTiming;
  s_cd.accel_block_accum = 0;
  s_cd.read_delay = sector_step();
  s_diag.next_due = now() + static_cast<uint64_t>(s_cd.read_delay);
  trace_cdrom('H', lba, 1, 0);
  return 1;
}

}  // extern "C"
