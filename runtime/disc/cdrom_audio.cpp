// The CD-ROM drive's audio paths: how streams end and stop, XA-ADPCM
// sectors decoded into the SPU's CD audio ring, and CD-DA tracks played
// from the disc.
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

// ---- Streams and audio paths ----

void reset_xa_stream() {
  // Clearing the active flag is enough to make the next XA sector count as a new stream. The
  // history goes too, because ADPCM builds each sample on earlier ones and old values would
  // distort the start of the next stream.
  s_cd.xa_stream_active = 0;
  s_cd.xa_stream_file = s_cd.xa_stream_channel = s_cd.xa_stream_coding = 0xFF;
  std::memset(s_cd.xa_hist, 0, sizeof s_cd.xa_hist);
}

// Also drops a data-end interrupt still waiting to be raised, so playback ended by a command does
// not report a track end afterwards. cdda_finish is the path that does report it.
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

// Leaves CD-DA and the XA stream alone, so Play can end a read without the full stop_everything.
// The held data-ready goes as well, or a sector of the ended read could still be announced.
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

// burst_count keeps counting past the table's size and the mask folds it to a slot, so old records
// are overwritten in turn. Null until the first burst is noted.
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
  // With the last sector at frame 100, one at frame 130 still extends the burst and one at 131
  // opens a new record.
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
  // Rewritten by each sector, so a burst shows the pacing of its latest one. Under a warm route
  // the divisor is stored as 0.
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
  // Runs one step past the last frame, so a run that reaches the end of the buffer is reported
  // too.
  for (int i = 0; i <= n; ++i) {
    if (i < n && frames[2 * i] == 0 && frames[2 * i + 1] == 0) {
      ++run;
      continue;
    }
    if (run >= 64) {
      // The event packs the run length into the low 14 bits and its first frame above them: 64
      // silent frames ending just before frame 100 start at 36 and give 0x90040. Bit 28, from
      // pass_bit, marks the resampled pass.
      const uint32_t first = static_cast<uint32_t>(i - run);
      audio_trace_event(AUDIO_EV_XA_ZERO, static_cast<uint32_t>(lba),
                        static_cast<uint32_t>(std::min(run, 0x3FFF)) | (first << 14) | pass_bit);
    }
    run = 0;
  }
}

// Returns 1 only when the sector was decoded and pushed to the SPU. A 0 leaves the decoder history
// and stream identity untouched, so skipped sectors between two of the same stream do not break
// its sound.
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba) {
  if (!raw || !(s_cd.mode_reg & kModeXaAdpcm) || s_cd.cd_muted) return 0;
  // Byte 15 is the mode in the sector header; the subheader in bytes 16-19 exists only in Mode 2
  // sectors.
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
  // A coding of 0x05 gives rate code 1 (18900 Hz), bits code 0 and stereo 1; rate code 0 is 37800
  // Hz.
  if (rate_code > 1 || bits_code != 0) {  // 8-bit XA is not played
    trace_cdrom('X', 0, identity, 0);
    return 0;
  }
  // A change of file, channel or coding starts a new stream, whose first samples must not be
  // predicted from the old one's history.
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
  // The frame count is divided by 32 to fit the low byte: 2352 frames are traced as 73.
  trace_cdrom('A', 0,
              static_cast<int32_t>((static_cast<uint32_t>(file) << 24) | (static_cast<uint32_t>(channel) << 16) |
                                   (static_cast<uint32_t>(coding) << 8) | ((static_cast<uint32_t>(out) >> 5) & 0xFF)),
              0);
  return 1;
}

// ---- CD-DA ----

uint8_t s_cdda_raw[kRawBytes];

// The end is exclusive and lies where the next track's pregap begins, so a pregap belongs to the
// track after it, as in the track search of cmd_play.
int32_t track_end_lba(int track) {
  const int count = iso_cdda_track_count(s_cfg.iso);
  if (track < count) return static_cast<int32_t>(iso_cdda_track_pregap_lba(s_cfg.iso, track + 1));
  return static_cast<int32_t>(iso_cdda_sector_count(s_cfg.iso));
}

// Reports fall on frames 0, 10, 20 and so on of each second of disc time: even tens carry the
// absolute time, odd tens the time within the track with bit 7 set in the seconds. LBA 1005 is
// 1155 with the 150 lead, frame 30, so relative; LBA 1015 is frame 40, so absolute 00:15:40. A
// report that meets an unacknowledged interrupt is dropped, not held.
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
  // Taken from the first sample of each pair only. The absolute value of -32768 is 32768, hence
  // the cap at 0x7FFF.
  int peak = 0;
  for (int i = 0; i < kRawBytes / 4; ++i) peak = std::max(peak, std::abs(static_cast<int>(frames[2 * i])));
  peak = std::min(peak, 0x7FFF);
  r[6] = static_cast<uint8_t>(peak);
  r[7] = static_cast<uint8_t>(peak >> 8);
  set_irq(kIntDataReady, r, 8);
  raise_check();
}

// The natural end of playback, which must be reported. If another interrupt is unacknowledged, the
// report waits for process_cdda_stream, so it does not overwrite that one.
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
    // The clamp keeps a huge n from turning negative in the cast, which would lengthen the delay.
    s_cd.cdda_delay -= static_cast<int32_t>(std::min<uint32_t>(n, 0x7FFFFFFF));
    for (int k = 0; k < kCddaSectorsPerCall && s_cd.cdda_playing && s_cd.cdda_delay <= 0; ++k) {
      int16_t frames[kRawBytes / 2];
      // An unreadable sector plays as silence, so the position and timing still move on.
      if (!iso_read_cdda_sector(s_cfg.iso, s_cd.cdda_lba, s_cdda_raw, kRawBytes)) std::memset(s_cdda_raw, 0, kRawBytes);
      for (int i = 0; i < kRawBytes / 2; ++i)
        frames[i] = static_cast<int16_t>(s_cdda_raw[2 * i] | (s_cdda_raw[2 * i + 1] << 8));
      // The report comes before mute and volume, so its peak is that of the disc's own samples.
      if (s_cd.mode_reg & kModeReport) cdda_report(frames);
      if (s_cd.cd_muted) std::memset(frames, 0, sizeof frames);
      cdrom_apply_volume(frames, kRawBytes / 4, s_cd.cd_decode_vol);
      spu_cd_audio_push(frames, kRawBytes / 4);
      ++s_cd.cdda_sectors_played;
      trace_cdrom('d', 0, s_cd.cdda_lba, static_cast<uint8_t>(s_cd.cdda_track));
      // Added, not assigned: the overshoot of a late call shortens the wait for the next sector
      // and the average rate holds.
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
    // Still due after the per-call limit: the remaining debt is dropped, so a long gap does not
    // cause a burst of sectors over many calls.
    if (s_cd.cdda_playing && s_cd.cdda_delay <= 0) s_cd.cdda_delay = kCddaSectorDelay;
  }
  // Outside the playing branch because cdda_finish has already cleared cdda_playing by the time
  // this flag is set.
  if (s_cd.cdda_data_end_pending && s_cd.irq_flag == 0) {
    s_cd.cdda_data_end_pending = 0;
    set_irq_stat(kIntDataEnd);
    raise_check();
  }
}

}  // namespace tav_cdrom
