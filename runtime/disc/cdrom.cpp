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
//
// This file holds the drive's time and position helpers, its diagnostics
// records, interrupts, the lid, register access and the public entry
// points; cdrom_commands.cpp the command handlers, cdrom_reader.cpp the
// data FIFO, the sector ring and read streams, cdrom_audio.cpp the XA and
// CD-DA paths, cdrom_snapshot.cpp the save-state section and cdrom_diag.cpp
// the debug views (cdrom_internal.h declares what they share).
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

// s_cd is the drive's own state: cdrom_init replaces it whole and the save-state boost works on
// it. s_cfg outlives a reset, so the mounted image, the roster and the host services stay; of its
// members cdrom_init clears only the warm routes.
CdromState s_cd;
CdromConfig s_cfg;

uint64_t now() { return psx_cycle_count; }

int32_t frame_now() { return static_cast<int32_t>(s_frame_count); }

// Holds for 0 to 99: 59 gives 0x59. From 100 on the tens digit passes 9 (100 gives 0xA0), which
// bcd_valid rejects.
uint8_t bcd(int v) { return static_cast<uint8_t>(((v / 10) << 4) | (v % 10)); }
int from_bcd(uint8_t b) { return (b >> 4) * 10 + (b & 15); }
bool bcd_valid(uint8_t b) { return (b & 15) <= 9 && (b >> 4) <= 9; }

// LBA to BCD minutes, seconds, sectors of LBA + 150 (negative clamped to 0).
void lba_to_bcd_msf(int32_t lba, uint8_t out[3]) {
  // The 150 is the two-second lead before LBA 0, and 4500 is 60 seconds of 75 sectors. LBA 16
  // becomes 166, which is 00:02:16.
  int32_t s = lba + 150;
  if (s < 0) s = 0;
  out[0] = bcd(s / 4500);
  out[1] = bcd((s % 4500) / 75);
  out[2] = bcd(s % 75);
}

// The read position is kept as plain binary minutes, seconds and sectors, not BCD, and counts the
// 150-sector lead. This undoes set_read_position for every LBA from -150 up.
int32_t read_position_lba() { return s_cd.read_min * 4500 + s_cd.read_sec * 75 + s_cd.read_sect - 150; }

// An LBA below -150 is clamped to 0:0:0, so reading it back through read_position_lba gives -150
// rather than the value passed in.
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

// While the lid timer runs the drive acts as empty even though the image is still open, so
// anything that needs the disc itself must test this and not just the image pointer.
bool disc_present() { return s_cfg.iso != nullptr && !s_cd.lid_timer_active; }

bool double_speed() { return (s_cd.mode_reg & kModeDoubleSpeed) != 0; }

int32_t native_period() { return double_speed() ? kPeriodDouble : kPeriodSingle; }

// The cycles of one sixtieth of a second shared out among the sectors allowed per frame, but not
// less than kMinStep. The inner max keeps a rate of zero from dividing by zero.
int32_t instant_step() { return std::max(kMinStep, kSixtieth / std::max(1, s_cd.instant_max_per_frame)); }

// A delay that the player's speed setting shortens (motor, seek, first sector).
int32_t speed_scaled(int64_t base) {
  // Divisor 0 is the instant setting and ignores the base delay altogether. Other values divide
  // it, so 4 makes a quarter of the delay, with kMinStep as the floor. The public setters turn a
  // negative divisor into 1.
  const int d = s_cd.disc_speed_divisor;
  if (d == 0) return instant_step();
  return static_cast<int32_t>(std::max<int64_t>(kMinStep, base / d));
}

// The mode bits alone are enough: with XA audio or the filter switched on, the drive keeps XA pace
// even before a stream counts as active.
bool xa_streaming_mode() { return s_cd.xa_stream_active || (s_cd.mode_reg & (kModeXaAdpcm | kModeXaFilter)); }

// The index is checked here because routes can be cleared or replaced while tracking state
// remains. The rate needs no check, since registration clamps it to at least 1.
int32_t warm_route_step() {
  const int idx = s_cd.warm_active_index;
  if (idx < 0 || idx >= s_cfg.warm_routes_count) return kWarmInvalidStep;
  return std::max(kMinStep, kSixtieth / s_cfg.warm_routes[idx].rate);
}

// The step from one sector to the next.
int32_t sector_step() {
  // The order decides which rule wins. XA keeps the native period whatever the player's speed
  // setting or a warm route says, as its sound is tied to the sector rate; a warm route comes
  // next, and the speed divisor applies to what is left.
  if (xa_streaming_mode()) return native_period();
  if (s_cd.warm_active) return warm_route_step();
  return speed_scaled(native_period());
}

// The guest still holds a sector while an INT1 waits to be presented or a flag is unacknowledged.
// A running DMA transfer lifts the second condition, because the guest is then already taking the
// data.
bool guest_holds_previous_sector() {
  return s_cd.pending_dataready || (s_cd.irq_flag && !dma_cdrom_transfer_active());
}

// The early return keeps the unsigned subtraction from wrapping when the due cycle has passed. The
// cap at 0x7FFFFFFF lets callers such as pending_distance cast the result to a signed 32-bit
// value.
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

// Takes a snapshot of the registers and the pending work at the moment of the call, so where a
// caller places this call decides whether the record shows the state before or after its change.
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
  // The count moves on only after the record is filled, so the newest finished record is the one
  // at count minus 1, masked.
  s_diag.cdrom_trace_seq.store(seq + 1, std::memory_order_relaxed);
}

void record_command_history(uint8_t kind, uint8_t command, const uint8_t* params, int param_count) {
  const uint64_t seq = s_diag.command_history_seq.load(std::memory_order_relaxed);
  CdromCommandRecord& r = s_diag.command_history[seq & kCommandMask];
  // Clearing the whole slot first matters because the copies below write only as many parameter
  // and response bytes as exist; the rest would otherwise show bytes from the record that held
  // this slot before.
  r = CdromCommandRecord{};
  r.sequence = seq;
  r.cycle = now();
  r.frame = frame_now();
  r.func = static_cast<int32_t>(g_debug_current_func_addr);
  r.store_pc = static_cast<int32_t>(g_debug_last_store_pc);
  r.i_stat = static_cast<int32_t>(interrupts_get_stat());
  r.kind = kind;
  r.command = command;
  // With a count of zero the copy is skipped, so a caller without parameters may pass a null
  // pointer.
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
  // Both submode bits must be set, and only in a mode 2 sector, because the submode byte has this
  // meaning only there.
  r.realtime_audio = f.mode == 2 && (f.submode & kSubRealTime) && (f.submode & kSubAudio) ? 1 : 0;
  const int kept = std::clamp(f.length, 0, CDROM_SECTOR_HISTORY_BYTES);
  r.kept = static_cast<uint16_t>(kept);
  // A sector shorter than the kept size would leave the tail of an older sector in the slot, so
  // the buffer is zeroed before the copy.
  std::memset(r.data, 0, sizeof r.data);
  std::memcpy(r.data, s_cd.last_sector_buffer, static_cast<size_t>(kept));
  s_diag.sector_history_seq.store(seq + 1, std::memory_order_relaxed);
}

// A mark is the record's sequence plus one. The slot may since have been reused by a newer record,
// which the sequence test catches. The test against the total covers an empty ring: mark 1 means
// sequence 0, which a zeroed slot also shows, yet with a total of 0 the answer is null.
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
  // Without an expected cycle the record counts as exactly on time: due and produced are then the
  // same.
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
  // Must run after set_irq, not before, because set_irq drops the raise mark. Setting the mark
  // here is what lets raise_check credit the later raise to this sector.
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
  // The mark is used up even when its record has already been overwritten, so a later raise cannot
  // be written into the wrong sector's record.
  s_diag.raise_timing_seq = kNoTiming;
}

void note_probe(ProbeCounter& p, uint64_t delay) {
  p.count += 1;
  p.cycles += delay;
}

// Closes the stream's silent-read accounting: a stream that produced no
// sector timing record is a silent read.
void close_stream_accounting(bool count) {
  // The open flag makes a second close harmless, so a stream is counted once. With count false the
  // stream is closed without touching the silent totals or the current run.
  if (!s_diag.stream_open) return;
  s_diag.stream_open = 0;
  if (!count) return;
  // An unchanged total means that no sector came due since the stream opened. Two silent streams
  // followed by a delivering one leave silent_reads 2 higher and silent_run at 0, with
  // silent_run_max at least 2.
  if (s_diag.timing_total.load(std::memory_order_relaxed) == s_diag.stream_open_seq) {
    s_diag.silent_reads += 1;
    s_diag.silent_run += 1;
    s_diag.silent_run_max = std::max(s_diag.silent_run_max, s_diag.silent_run);
  } else {
    s_diag.silent_run = 0;
  }
}

void open_stream_accounting(int32_t first_delay) {
  // The previous stream has to be judged first: the lines below overwrite the total it is compared
  // with.
  close_stream_accounting(true);
  s_diag.stream_open = 1;
  s_diag.stream_open_seq = s_diag.timing_total.load(std::memory_order_relaxed);
  s_diag.stream_starts += 1;
  s_diag.timing_stream_starts += 1;
  note_probe(s_diag.probe_read, static_cast<uint64_t>(std::max(first_delay, 0)));
  // open_timing_record takes this as the due cycle of the stream's first sector. A negative delay
  // counts as zero, so it cannot wrap the unsigned sum.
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
  // The interrupt number is matched bit by bit with the enable register, not as a whole. Flag 5
  // passes with enable 1 or 4 but not with enable 2. A masked interrupt stays in the flag and is
  // tested again at the next check.
  if (!(s_cd.irq_flag & s_cd.irq_enable & 7)) {
    trace_cdrom('f', 0, s_cd.irq_flag, 0);
    return;
  }
  if (s_cd.irq_present_due && now() < s_cd.irq_present_due) return;
  // The latch gives one raise per setting, however often cdrom_advance gets here before the guest
  // acknowledges. set_irq and a full acknowledge both open it again.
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
  // A new response replaces the old one whole, including bytes the guest has not read. Callers
  // therefore need to see the flag clear first unless they mean to overwrite.
  s_cd.response_count = count;
  s_cd.response_read = 0;
  // The number is stored, not merged with an earlier one. The latch is opened and the presentation
  // delay started along with it, so that raise_check treats this as a fresh interrupt.
  s_cd.irq_flag = n;
  s_cd.irq_generation += 1;
  s_cd.intc_request_latched = 0;
  s_cd.irq_present_due = now() + kIrqPresentDelay;
  // Only a sector's own INT1 carries its timing record to the raise.
  s_diag.raise_timing_seq = kNoTiming;
  trace_cdrom('I', 0, n, 0);
  event_ring_record_aux(10, 19, n);
}

// The response is the status as it stands at the call, so a caller must update stat_reg before
// calling this.
void set_irq_stat(uint8_t n) { set_irq(n, &s_cd.stat_reg, 1); }

// The callers test that the flag is clear before coming here, since set_irq would otherwise wipe a
// response the guest has yet to read. Clearing the pending mark limits this to one interrupt per
// tray cycle.
void deliver_lid_irq() {
  const uint8_t resp[2] = {0x11, 0x08};
  s_cd.stat_reg = 0x11;
  set_irq(kIntError, resp, 2);
  s_cd.lid_irq_pending = 0;
}

// ---- Lid ----

void begin_tray_open_cycle() {
  // Reading and playing stop before the status changes. From here until process_lid_state sees the
  // deadline pass, disc_present reports an empty drive.
  stop_everything();
  s_cd.stat_reg = 0x11;
  s_cd.lid_deadline = now() + kLidCycle;
  s_cd.lid_timer_active = 1;
  s_cd.lid_shell_latch = 1;
  s_cd.lid_irq_pending = 1;
  // With another interrupt still unacknowledged the lid's own one stays pending; acknowledge or
  // process_lid_state delivers it once the flag is clear.
  if (s_cd.irq_flag == 0) {
    deliver_lid_irq();
    raise_check();
  }
  trace_cdrom('O', 0, static_cast<int32_t>(kLidCycle), 0);
}

// Two independent steps: delivering a lid interrupt that had to wait, and ending the tray cycle.
// The timer can run out while the interrupt is still waiting, and neither step holds up the other.
void process_lid_state() {
  if (s_cd.lid_irq_pending && s_cd.irq_flag == 0) {
    deliver_lid_irq();
    raise_check();
  }
  if (s_cd.lid_timer_active && now() >= s_cd.lid_deadline) {
    s_cd.lid_timer_active = 0;
    // Ending the cycle drops the error bit but leaves shell open set. From 0x11 an image gives
    // 0x12, with the motor on, and no image gives 0x10.
    if (s_cfg.iso)
      s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x0C) | 0x12);
    else
      s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x0E) | 0x10);
    trace_cdrom('w', 0, s_cfg.iso ? 1 : 0, 0);
  }
}

// Forgets how far a route was followed but keeps the registered routes, so a later read of an arm
// LBA starts tracking afresh.
void reset_warm_tracking() {
  s_cd.warm_armed = 0;
  s_cd.warm_armed_lba = -1;
  s_cd.warm_active = 0;
  s_cd.warm_active_index = -1;
  s_cd.warm_next = 0;
  s_cd.warm_last_lba = -1;
}

// Follows target LBAs through a route: the arm LBA arms it, the first entry makes it active, and
// later entries must come in order. With arm 100 and entries 200 and 300, the targets 100, 200,
// 300 arm it, set warm_next to 1, then to 2. Any further new target that arms nothing ends the
// route and counts as a mismatch.
void warm_route_match(int32_t t) {
  if (!s_cfg.warm_configured || !s_cfg.warm_enabled || s_cfg.warm_routes_count < 1) return;
  // Arm LBAs are tested before all else, so reaching one restarts tracking even in the middle of
  // an active route.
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
    // A repeat of the last target is let through without moving on, so a retry of the same read
    // does not break the route.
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
    // Several routes may share an arm LBA. Which one is meant shows only at the next target, where
    // the first registered route whose first entry fits is taken. entries[0] exists because
    // registration refuses an empty list.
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

// ---- Register writes ----

void write_command(uint8_t cmd) {
  if (s_cd.irq_flag == 0) {
    exec_command(cmd);
    return;
  }
  // Held until the guest acknowledges the interrupt; a second command
  // written meanwhile replaces the first.
  QueuedCommand& q = s_cd.queued_cmd;
  // The parameters are copied and the FIFO is emptied, so bytes the guest writes afterwards do not
  // change the waiting command. The whole array is copied, and param_count tells which bytes
  // count.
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
    // Data is loaded only when the FIFO is used up, so setting the bit again in the middle of a
    // sector does not restart it. A slot of size 0 holds no sector and is passed over.
    if (fifo_exhausted()) {
      RingSlot& slot = s_cd.ring[s_cd.ring_read & 7];
      if (slot.size > 0) load_fifo(slot);
    }
  } else {
    // Dropping the request throws away the unread bytes of the FIFO but leaves the ring slot, from
    // which a later request can load again.
    s_cd.data_fifo.size = 0;
    s_cd.data_fifo.pos = 0;
  }
}

void acknowledge(uint8_t v) {
  // The order below sets who gets the freed flag: the lid interrupt first, then the due second
  // response, then the waiting command. Each step can set the flag again, which is why the later
  // ones test it anew.
  const uint8_t before = s_cd.irq_flag & 0x1F;
  s_cd.irq_flag &= static_cast<uint8_t>(~(v & 0x1F));
  // Only the step from set to clear counts. Flag 3 acknowledged with 1 leaves 2, so the interrupt
  // stays outstanding and keeps its latch.
  if (before != 0 && (s_cd.irq_flag & 0x1F) == 0) {
    s_cd.intc_request_latched = 0;
    if (s_cd.lid_irq_pending && s_cd.irq_flag == 0) {
      deliver_lid_irq();
      raise_check();
    }
  }
  if (v & kAckClearParams) s_cd.param_count = 0;
  // A held INT1 gets its presentation time at an acknowledge write. One that already has a time
  // keeps it, so repeated writes cannot push it back.
  if (s_cd.pending_dataready && s_cd.pending_present_due == 0) s_cd.pending_present_due = now() + kHeldInt1Delay;
  if (s_cd.pending.active && now() >= s_cd.pending.due) {
    // The flag is still set after a partial acknowledge, or set again by the lid interrupt. The
    // second response stays due, and cdrom_advance or a later acknowledge picks it up.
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
  // XA streams are left out because their sectors have to keep the native pace.
  if (s_cd.reading && !s_cd.xa_stream_active && s_cd.read_delay > kBoostCap) s_cd.read_delay = kBoostCap;
  if (s_cd.irq_present_due > cap) s_cd.irq_present_due = cap;
}

bool post_load_probe() { return psx_env_flag(PSX_ENV_POST_LOAD_PROBE, 0) != 0; }

// Opens an image for the drive and reports at once what its layout lacks
// (a track past the end of its file: a copy cut short).
IsoHandle* open_disc(const char* path) {
  IsoHandle* h = iso_open(path);
  // Lets the first read error of the newly opened image be logged even if one was already reported
  // for the image before it.
  s_read_error_logged = false;
  iso_report_layout(h, path);
  return h;
}

void close_mounted() {
  if (s_cfg.iso) iso_close(s_cfg.iso);
  s_cfg.iso = nullptr;
}

void set_disc_scope(int disc) {
  // With fewer than two discs the scope is 0. Otherwise it is the disc's token, or the disc number
  // where the token is missing or below 1: tokens 0 and 7 give scope 1 for disc 1 and 7 for disc
  // 2.
  int scope = s_cfg.roster_count < 2 ? 0 : disc;
  if (scope && disc >= 1 && disc <= s_cfg.scope_token_count && s_cfg.scope_tokens[disc - 1] >= 1)
    scope = s_cfg.scope_tokens[disc - 1];
  const CdromHostServices* h = s_cfg.services;
  if (h && h->set_disc_scope) h->set_disc_scope(h->user, scope);
}

// Sector details a resident read compares with the disc.
bool resident_sector_matches(int32_t lba, const uint8_t* data, uint8_t* raw) {
  // Accepts only a mode 2 sector whose two subheader copies agree and whose 2048 data bytes, after
  // 12 sync, 4 header and 8 subheader bytes, equal the given ones. On success raw holds the full
  // sector, which both callers go on to use.
  if (!iso_read_raw_sector(s_cfg.iso, lba, raw, kRawBytes)) return false;
  if (raw[15] != 2) return false;
  if (std::memcmp(raw + 16, raw + 20, 4) != 0) return false;
  // The mask keeps the video, audio, data, form 2 and real-time bits, of which only data may be
  // set. The end-of-record, trigger and end-of-file bits do not matter: 0x89 passes, 0x48 does
  // not.
  if ((raw[18] & 0x6E) != 0x08) return false;
  return std::memcmp(raw + 24, data, kDataBytes) == 0;
}

// Both resident paths change the drive outside its normal timing, so they are allowed only in a
// plain ReadN stream standing exactly at the first sector, with nothing unacknowledged, unread,
// queued or in transfer.
bool resident_common_ok(int32_t first, int32_t last) {
  if (!disc_present()) return false;
  const int64_t sectors = iso_sector_count(s_cfg.iso);
  // The upper limit leaves room below the 32-bit maximum for the additions made later, such as
  // last + 1 + 150 when the read position is set.
  if (first < 0 || last < first || last >= sectors || last > 0x7FFFFF00) return false;
  // The mask ignores bit 5, so modes 0x80 and 0xA0 both pass and any other mode is refused.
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
  // The first delivered sector ends the seek: bits 5 and 6 are cleared and reading is set, so 0x42
  // becomes 0x22. A status without the seek bit is left alone.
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

// Something that a polling guest can see but that is absent here would let the wait skip take a
// changed drive for an idle one. New visible state belongs in this signature.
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
  // The open stream is judged before the timing marks and the drive state are wiped.
  close_stream_accounting(true);
  s_diag.next_due = 0;
  s_diag.open_timing_seq = s_diag.held_timing_seq = s_diag.raise_timing_seq = kNoTiming;
  // The two speed settings chosen by the host survive the reset. The active divisor does not: it
  // returns to 1 until cdrom_notify_game_started or cdrom_set_speed changes it.
  const int32_t game_divisor = s_cd.game_divisor;
  const int32_t instant = s_cd.instant_max_per_frame;
  s_cd = CdromState{};
  s_cd.game_divisor = game_divisor;
  s_cd.instant_max_per_frame = instant;
  s_cd.irq_enable = kIrqEnableMask;
  // The order is left-to-left, left-to-right, right-to-left, right-to-right, with 0x80 as full
  // volume, so each side starts out feeding only itself. cdrom_write stores the volume registers
  // by the same order.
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
  // Routes do not outlive a reset, so they have to be registered after this call.
  s_cfg.warm_routes_count = 0;
  s_cfg.warm_configured = 0;
  s_cfg.warm_enabled = 0;
  reset_counters();
  clear_sector_history();
  // A null path resets the drive and keeps the image that is already mounted.
  if (path) {
    close_mounted();
    s_cfg.iso = open_disc(path);
  }
  // Must follow the mount above, because the first status depends on whether an image is open. The
  // lid timer was already cleared along with the state.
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
      // Each read takes one byte and moves the position on. Only the next set_irq brings the
      // position back to 0.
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
  // The bank comes from the index as it was before this write, so a new index takes effect from
  // the next access.
  const int bank = s_cd.index_reg & 3;
  // The subtraction is unsigned, so an address below the base wraps to a large number and a single
  // comparison covers both ends.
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
        // Volumes go to a staging copy and take effect together when the apply bit is written, so
        // the sound path does not work with a half-changed set.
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
  // With fewer than four bytes left it returns 0 and leaves the position alone, so the tail can
  // still be read byte by byte. Bytes are joined with the lowest first: 01 02 03 04 gives
  // 0x04030201.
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
  // The FIFO is refilled from the ring only during a running transfer, and only from a slot with
  // bytes left to consume, so a finished sector is not handed out twice.
  if (dma_cdrom_transfer_active() && fifo_exhausted()) {
    RingSlot& slot = s_cd.ring[s_cd.ring_read & 7];
    if (slot.size > 0 && slot.consumed < slot.size) load_fifo(slot);
  }
  if (s_cd.data_fifo.pos + 3 < s_cd.data_fifo.size) return 1;
  // The ring has moved on but the FIFO has no full word to give. This counts polls, not sectors,
  // so one shortage can add several.
  if (s_cd.ring_read != s_cd.ring_write) ++s_stats.c.ring_starved;
  return 0;
}

int cdrom_dma_sector_word_count(void) {
  // A loaded FIFO gives its own size, rounded up to whole words. When it is empty the mode
  // decides: 512 words are 2048 bytes, and 585 words are 2340.
  if (s_cd.data_fifo.size > 0) return (s_cd.data_fifo.size + 3) / 4;
  return (s_cd.mode_reg & kModeWholeSector) ? 585 : 512;
}

// ---- Time ----

uint32_t cdrom_cycles_to_irq(uint32_t line_mask) {
  constexpr uint32_t kNone = 0xFFFFFFFFu;
  if (!(line_mask & (1u << PSX_IRQ_CDROM))) return kNone;
  uint32_t best = kNone;
  // Takes the nearest of the raise, the second response, a held INT1 and the next sector. A second
  // response that is overdue while the flag is set adds no deadline, since only the guest's
  // acknowledge can release it.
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
  // On a warm route a sector the guest has not yet taken removes the read delay from the
  // deadlines; what happens next then depends on the guest, not on time.
  if (s_cd.reading && s_cd.read_delay > 0 && static_cast<uint32_t>(s_cd.read_delay) < best &&
      !(s_cd.warm_active && guest_holds_previous_sector()))
    best = static_cast<uint32_t>(s_cd.read_delay);
  return best;
}

// ---- Waits ----

int cdrom_wait_access_quiet(uint32_t address, int is_write) {
  if (is_write) return address == kRegBase + 0 ? 1 : 0;  // the bank index only
  // An access is quiet when it takes nothing from the drive. Reading the response or data register
  // is quiet only while it is empty, since otherwise the read moves a position.
  switch (address) {
    case kRegBase + 0: return 1;
    case kRegBase + 1: return s_cd.response_read < s_cd.response_count ? 0 : 1;
    case kRegBase + 2: return data_fifo_has_byte() ? 0 : 1;
    case kRegBase + 3: return 1;
    default: return 0;
  }
}

// The same address reaches different registers in different banks, so a loop repeats itself
// exactly only if the index is also the same.
uint32_t cdrom_wait_loop_state(void) { return s_cd.index_reg; }

uint32_t cdrom_wait_quiet_cycles(void) {
  // Gives the cycles until the advance's own counters next do something. The due cycles of the
  // second response, the raise and a held INT1 are not included; cdrom_cycles_to_irq reports
  // those.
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
  // The lid goes first: its interrupt may take the flag, and then the second response and the
  // waiting command below hold back.
  process_lid_state();
  raise_check();
  bool skip_queue = false;
  // An earlier command's second response comes before a new command starts. If it sets the flag,
  // the waiting command stays queued until the guest acknowledges.
  if (s_cd.pending.active && now() >= s_cd.pending.due) {
    if (s_cd.irq_flag == 0) process_pending();
    else skip_queue = true;
  }
  if (!skip_queue && s_cd.queued_cmd.busy && s_cd.irq_flag == 0) run_queued_command();
  // A sector whose INT1 was held is offered before new ones are produced, which keeps the sectors
  // in order for the guest.
  present_held_sector();
  if (s_cd.reading) produce_sectors(n);
  process_cdda_stream(n);
  if (s_cd.xa_data_end_pending && s_cd.irq_flag == 0) {
    s_cd.xa_data_end_pending = 0;
    set_irq_stat(kIntDataEnd);
  }
  // A second pass lets work done in this advance, such as a stream ending and freeing the flag,
  // reach the lid and the interrupt controller without waiting for the next call.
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
  // Null and overlong paths are skipped and the following ones move up, so disc numbers count the
  // kept paths from 1. The length test leaves room for the terminating zero that strcpy writes.
  for (int i = 0; i < std::min(count, kRosterMax); ++i) {
    const char* p = paths[i];
    if (!p || std::strlen(p) >= static_cast<size_t>(kRosterPathMax)) continue;
    std::strcpy(s_cfg.roster[s_cfg.roster_count++], p);
  }
  if (selected > 0 && selected <= s_cfg.roster_count) s_cfg.selected = selected;
}

int cdrom_disc_roster_count(void) { return s_cfg.roster_count; }

// Disc numbers start at 1. The pointer leads into the roster itself, so its text changes when a
// new roster is set.
const char* cdrom_disc_roster_path(int n) {
  if (n < 1 || n > s_cfg.roster_count) return nullptr;
  return s_cfg.roster[n - 1];
}

int cdrom_disc_selected(void) { return s_cfg.selected; }

// Token 0 belongs to disc 1. The tokens are copied, so the caller's array may go away; they are
// used at the next disc selection.
void cdrom_disc_scope_tokens_set(const int32_t* tokens, int count) {
  s_cfg.scope_token_count = 0;
  if (!tokens || count < 1) return;
  s_cfg.scope_token_count = std::min(count, kRosterMax);
  std::memcpy(s_cfg.scope_tokens, tokens, sizeof(int32_t) * static_cast<size_t>(s_cfg.scope_token_count));
}

int cdrom_disc_select(int n) {
  if (n < 1 || n > s_cfg.roster_count || s_cfg.roster[n - 1][0] == '\0') return 0;
  // The tray cycle stops the drive while the old image is still open, and the guest sees the lid
  // open as it would in a real swap.
  begin_tray_open_cycle();
  close_mounted();
  s_cfg.iso = open_disc(s_cfg.roster[n - 1]);
  // The old image is already closed at this point, so a failed open leaves the drive empty with no
  // disc selected, and the tray cycle ends in the no-disc status.
  if (!s_cfg.iso) {
    s_cfg.selected = 0;
    return 0;
  }
  // Nothing read from the old disc may reach the guest as data of the new one: FIFO, request bit,
  // ring and last-sector record are dropped, and the generation count changes so that observers
  // can tell the streams apart.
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

// First half of a swap without a tray cycle, which must be followed by cdrom_disc_restore_end. The
// old image stays open so that it can be put back. A second begin before the end is refused, and a
// refusal or a failed open changes nothing.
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
  // Exactly one of the two images is closed: the old one on commit, the new one on rollback. A
  // rollback also brings back the old selection, even when that was an empty drive.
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

// Only the pointer is kept, so the table must live for as long as it is set.
void cdrom_set_host_services(const CdromHostServices* services) { s_cfg.services = services; }
const CdromHostServices* cdrom_host_services(void) { return s_cfg.services; }

// ---- Speed, warm routes, post-load boost ----

void cdrom_set_game_speed(int divisor) { s_cd.game_divisor = divisor < 0 ? 1 : divisor; }

// The game's divisor is only stored until this call, so what runs before the game uses the speed
// set at reset.
void cdrom_notify_game_started(void) { s_cd.disc_speed_divisor = s_cd.game_divisor; }

void cdrom_set_speed(int divisor) { s_cd.disc_speed_divisor = divisor < 0 ? 1 : divisor; }

void cdrom_set_instant_rate(int rate) { s_cd.instant_max_per_frame = std::clamp(rate, 1, 4096); }

int cdrom_get_instant_rate(void) { return s_cd.instant_max_per_frame; }

void cdrom_register_warm_route(int32_t arm_lba, const int32_t* entries, int entry_count, int rate) {
  // A bad or surplus route is dropped without a report. An accepted one switches the routes on
  // even if they had been disabled, and restarts tracking.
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

// Switching off also ends a route that is being followed, so sector_step returns to the speed
// setting at once. The routes themselves stay registered.
int cdrom_warm_route_set_enabled(int enabled) {
  s_cfg.warm_enabled = enabled ? 1 : 0;
  if (!enabled) reset_warm_tracking();
  return s_cfg.warm_enabled;
}

void cdrom_accelerate_after_savestate(void) {
  const bool probe = post_load_probe();
  s_cd.savestate_cd_boost_vblanks = kBoostVblanks;
  // Second response and raise are stored as absolute cycles and compared with now plus the cap,
  // while read_delay is a countdown and is compared with the cap itself.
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
  // The caps are applied again at every vertical blank while the boost lasts, because the guest
  // keeps starting new commands and reads with full delays.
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
  // Both are simply dropped, so after a restore a mounted disc is present at once and no lid
  // interrupt follows.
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
  // An XA stream is playback, not loading. After plain reads have stopped, a burst that ended no
  // more than kBurstGapFrames ago still counts, so the answer does not flicker between the pieces
  // of one load.
  if (s_cd.xa_stream_active) return 0;
  if (s_cd.reading) return 1;
  const CdromBurstRecord* b = newest_burst();
  return b && b->last_frame + kBurstGapFrames >= frame_now() ? 1 : 0;
}

int cdrom_data_read_active(void) { return s_cd.reading && !s_cd.xa_stream_active ? 1 : 0; }

int cdrom_data_load_read_now(void) {
  // Stricter than cdrom_data_read_active: XA mode without a running stream, or CD audio playing,
  // also rules it out.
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
  // Computed in 64 bits so that a large count cannot overflow before it is checked.
  const int64_t last64 = static_cast<int64_t>(first_lba) + count - 1;
  if (last64 > 0x7FFFFF00) return 0;
  const int32_t last = static_cast<int32_t>(last64);
  if (!resident_common_ok(first_lba, last)) return 0;
  // The target must be the one the guest last set and the FIFO must be used up, so a read that is
  // already partly taken is not completed a second time.
  if (s_cd.setloc_lba != first_lba || !fifo_exhausted()) return 0;
  // Every sector must equal the disc: resident data that matches only at the
  // end would hand the guest wrong bytes for the rest of the read.
  uint8_t raw[kRawBytes];
  for (int32_t i = 0; i < count; ++i)
    if (!resident_sector_matches(first_lba + i, data + static_cast<size_t>(i) * kDataBytes, raw)) return 0;
  // raw now holds the last sector.
  if (!callback(user)) return 0;

  close_stream_accounting(false);  // the stream did deliver, all at once
  // Nothing in the drive has changed up to the callback, so a refusal leaves the stream running
  // normally. From here on the state is built to look as if the last sector had just been read
  // out.
  end_read_stream();
  s_cd.data_fifo.size = s_cd.data_fifo.pos = 0;
  clear_ring();
  // The ring stands where it would after count sectors starting at slot 0: 10 sectors end in slot
  // 2.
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
  // Marking the slot as consumed keeps cdrom_dma_ready from loading this sector again.
  slot.consumed = slot.size;
  s_cd.ring_read = s_cd.ring_write = slot_index;
  std::memcpy(s_cd.data_fifo.data, slot.data, sizeof slot.data);
  s_cd.data_fifo.size = slot.size;
  // In whole-sector mode the position stops after 12 header bytes and 2048 data bytes, at 2060, as
  // if the guest had left the trailing bytes unread.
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

// Hands over one sector through the normal delivery path, so the guest still gets its interrupt
// and the stream goes on; cdrom_resident_complete_read ends the stream instead.
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data) {
  if (!data || !resident_common_ok(lba, lba)) return 0;
  if (s_cd.xa_data_end_pending || s_cd.cdda_data_end_pending) return 0;
  if (!fifo_exhausted()) {
    // One kind of leftover is allowed: in mode 0xA0 the guest took header and data of the sector
    // just before this one and left the tail. Anything else in the FIFO is data still to be read,
    // and the feed is refused.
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
  // The sector's own header must name this position. LBA 16 has to carry 00 02 16 in BCD.
  if (raw[12] != msf[0] || raw[13] != msf[1] || raw[14] != msf[2]) return 0;
  // Opened before the delivery so that an interrupt set there can be tied to this sector, and
  // closed afterwards so that later work does not write to the record.
  const uint64_t timing = open_timing_record(lba);
  deliver_read_sector_with_raw(raw);
  timing_flag(timing, CDROM_TIMING_DATA);
  s_diag.open_timing_seq = kNoTiming;
  s_cd.accel_block_accum = 0;
  // The next sector is counted from this delivery by a full step, replacing what was left of the
  // old delay, so the drive does not follow up at once with the next one.
  s_cd.read_delay = sector_step();
  s_diag.next_due = now() + static_cast<uint64_t>(s_cd.read_delay);
  trace_cdrom('H', lba, 1, 0);
  return 1;
}

}  // extern "C"
