// The CD-ROM drive's data path: the data FIFO the guest reads through
// register 2 and DMA channel 3, the eight-slot ring of sectors a read
// stream fills, and the sector reader (a sector read at a position, its
// delivery, the held sector, read errors).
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

}  // namespace tav_cdrom
