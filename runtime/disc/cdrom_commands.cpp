// The CD-ROM drive's commands: one handler per command byte in a table
// (its length checked against the byte range), their first and second
// responses, and the pending command the drive finishes later and the one
// queued behind an unacknowledged interrupt.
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

// ---- Commands ----

// Parameters of the command being executed.
uint8_t s_params[kFifoBytes];
// Handlers must check this before reading s_params: the whole FIFO is copied, so bytes past the
// count can be left over from an earlier command.
int s_param_n;

void answer(const uint8_t* bytes, int count) { set_irq(kIntAcknowledge, bytes, count); }
void answer_stat() { answer(&s_cd.stat_reg, 1); }
// The error bits go into the reply only; stat_reg itself does not change.
void answer_error(uint8_t e) {
  const uint8_t r = static_cast<uint8_t>(s_cd.stat_reg | e);
  set_irq(kIntError, &r, 1);
}
void answer_error_code(uint8_t code) {
  const uint8_t r[2] = {static_cast<uint8_t>(s_cd.stat_reg | kStatError), code};
  set_irq(kIntError, r, 2);
}

// There is one slot for a second response, and due is an absolute time. process_pending later
// picks the response by cmd, so a handler passes on the byte it was called with.
void arm_pending(uint8_t cmd, uint64_t delay) {
  s_cd.pending.cmd = cmd;
  s_cd.pending.active = 1;
  s_cd.pending.armed = 1;
  s_cd.pending.due = now() + delay;
}

// An active XA stream gets the unscaled delay. Callers that reset the stream must sample the flag
// first, as cmd_stop does.
uint64_t motor_delay(bool xa_playing) {
  if (xa_playing) return kMotorDelay;
  return static_cast<uint64_t>(speed_scaled(kMotorDelay));
}

void cmd_invalid(uint8_t) { answer_error(kStatError); }

void cmd_getstat(uint8_t) {
  s_cd.stat_reg |= disc_present() ? kStatMotorOn : kStatShellOpen;
  // Answered before the latch is handled, so this reply still carries the shell-open bit that is
  // cleared below.
  answer_stat();
  if (!s_cd.lid_timer_active && s_cd.lid_shell_latch) {
    // The shell-open bit is reported once after the lid closed.
    s_cd.lid_shell_latch = 0;
    s_cd.stat_reg &= static_cast<uint8_t>(~kStatShellOpen);
  }
}

// Only records the target: the head moves when a seek or read uses it. Fewer than three parameters
// leave the old target in place, and so does a bad time.
void cmd_setloc(uint8_t) {
  if (s_param_n < 3) {
    answer_stat();
    return;
  }
  const uint8_t m = s_params[0], s = s_params[1], f = s_params[2];
  // Each byte must be valid BCD, with seconds up to 59 and frames up to 74.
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
  // Disc time starts 150 frames before LBA 0, so 00:02:16 gives 150 + 16 - 150 = 16, and times
  // under two seconds come out negative.
  s_cd.setloc_lba = s_cd.seek_min * 4500 + s_cd.seek_sec * 75 + s_cd.seek_sect - 150;
  // Distance is measured from the last sector read, or from the previous target if there is none,
  // which is why that one is saved before being overwritten. cmd_seek picks its delay by the flag.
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
    // Invalid BCD becomes a number past the last track, so the check below rejects it like any
    // other missing track.
    track = bcd_valid(s_params[0]) ? from_bcd(s_params[0]) : count + 1;
    if (track > count || !iso_cdda_track_is_audio(s_cfg.iso, track)) {
      answer_error_code(0x10);
      return;
    }
    start = static_cast<int32_t>(iso_cdda_track_start_lba(s_cfg.iso, track));
  } else {
    // Without a track number, play starts at the Setloc target, or at the read position when no
    // target is set.
    start = std::max(0, s_cd.setloc_lba >= 0 ? s_cd.setloc_lba : read_position_lba());
    // Keeps the last track whose pregap begins at or before start; 0 means start lies ahead of
    // them all.
    for (int t = 1; t <= count; ++t)
      if (static_cast<int32_t>(iso_cdda_track_pregap_lba(s_cfg.iso, t)) <= start) track = t;
    if (track == 0 || !iso_cdda_track_is_audio(s_cfg.iso, track)) {
      end_read_stream();
      // On a data track the status takes the same form as in real playback, but cdda_playing is
      // not set, so no sectors are played. The mask keeps bits 0 and 2-4, dropping bits 5-7 before
      // 0x82 is set.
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
  // The first sector is due one full sector time from now, not at once.
  s_cd.cdda_delay = kCddaSectorDelay;
  s_cd.cdda_data_end_pending = 0;
  s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & 0x1D) | 0x82);
  answer_stat();
}

// True only when every track is audio and the mode does not allow CD-DA sectors to be read as
// data. A disc without a track list is not rejected.
bool reject_audio_disc_data_read() {
  if (s_cd.mode_reg & kModeCddaData) return false;
  const int n = iso_track_count(s_cfg.iso);
  if (n < 1) return false;
  for (int t = 1; t <= n; ++t)
    if (!iso_track_is_audio(s_cfg.iso, t)) return false;
  return true;
}

// A repeated read with no new target, or with a target equal to the current position, lets the
// running stream go on instead of restarting it.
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
    // The target is already the read position; left pending, it would be taken for a move still to
    // be made.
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
  // Sampled first, since stop_everything clears the stream flag that motor_delay depends on.
  const bool xa = s_cd.xa_stream_active != 0;
  stop_everything();
  // Bit 1 survives here and is cleared by process_pending, when the delayed second response comes.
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
  // The position and state must be read before stop_everything wipes them. A drive that is neither
  // reading nor playing gets the short idle delay.
  if (s_cd.reading) {
    p = read_position_lba();
    have_p = true;
  } else if (s_cd.stat_reg & (kStatPlaying | kStatReading)) {
    p = s_cd.last_sector_lba;
    have_p = true;
  }
  if (have_p) {
    // The delay grows with the distance into the disc: sector 4500 adds 42596 to kPauseBase and
    // sector 9000 adds 85192. The 64-bit product cannot overflow, and single speed doubles the
    // result.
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
  // Until a sector sets this again, GetlocL has no header to report and answers with an error.
  s_cd.last_sector_have_raw = kRawFlagUnknown;
  answer_stat();
  arm_pending(cmd, kInitDelay);
}

// Muted XA sectors are dropped undecoded, while CD-DA keeps playing and pushes silence, so its
// position and reports go on.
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
    // The next sector that passes the new filter then starts with clean decoder history.
    reset_xa_stream();
  }
  answer_stat();
}

void cmd_setmode(uint8_t) {
  if (s_param_n >= 1) {
    s_cd.mode_reg = s_params[0];
    // Turning XA off also discards audio already queued in the SPU, which would otherwise play on.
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
  // Refused while seeking, during CD-DA playback, or when no current data sector header is held.
  if ((s_cd.stat_reg & kStatSeeking) || s_cd.last_sector_header_stale || s_cd.cdda_playing ||
      s_cd.last_sector_have_raw == kRawFlagUnknown) {
    answer_error_code(0x80);
    return;
  }
  uint8_t r[8];
  lba_to_bcd_msf(s_cd.last_sector_lba >= 0 ? s_cd.last_sector_lba : read_position_lba(), r);
  // A stored mode of 0 is reported as Mode 2.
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
  // During playback the track and relative time come from the CD-DA position; otherwise the disc
  // is treated as a single track 1, with the relative time equal to the position.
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
  // Two BCD digits hold at most 99, and a missing or empty track list still reports one track.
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
  // Track 0 and 0xAA ask for the end of the disc. The reply carries minutes and seconds only; the
  // frame is left out.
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
  // The position moves at once and only the response is delayed. The seeking bit stays set until
  // process_pending clears it.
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

// The position in kCommands is the command byte itself. Handlers receive that byte because ReadN
// and ReadS, and SeekL and SeekP, share a function.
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
// This catches a missing or extra entry, but not two entries in the wrong order.
static_assert(sizeof kCommands / sizeof kCommands[0] == kCmdCount, "one entry per command byte 0x00-0x1F");

void exec_command(uint8_t cmd) {
  trace_cdrom('C', 0, cmd, 0);
  event_ring_record_aux(9, 17, cmd);
  // A new command cancels the second response still owed to the previous one, so that response
  // never arrives.
  if (s_cd.pending.active) {
    trace_cdrom('X', 0, s_cd.pending.cmd, 0);
    s_cd.pending = PendingResponse{};
  }
  s_param_n = std::clamp(s_cd.param_count, 0, kFifoBytes);
  std::memcpy(s_params, s_cd.param_fifo, sizeof s_params);
  // The old response is emptied before the handler runs, since the handler fills in the new one.
  s_cd.response_read = 0;
  s_cd.response_count = 0;
  const CommandFn fn = cmd < kCmdCount ? kCommands[cmd].fn : cmd_invalid;
  fn(cmd);
  // Cleared only after the handler, so the next command starts with no parameters; the history
  // below uses the copy in s_params.
  s_cd.param_count = 0;
  raise_check();
  record_command_history('C', cmd, s_params, s_param_n);
}

// Does not check the due time itself, so it must be called only once the pending command is due.
// The slot is freed first, then the response for that command is built.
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
      // The header of the sector read before the seek no longer matches the position. The Setloc
      // target is used up, so a read that follows goes on from where the seek landed.
      s_cd.last_sector_have_raw = kRawFlagUnknown;
      s_cd.setloc_seek_far = 0;
      s_cd.setloc_pending = 0;
      s_cd.stat_reg = static_cast<uint8_t>((s_cd.stat_reg & ~kStatSeeking) | kStatReading);
      set_irq_stat(kIntComplete);
      break;
    case kCmdGetID:
      // Disc presence is tested when the reply is due, not when GetID was issued, so a change in
      // between shows in the result.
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
      // The data-ready interrupt is raised only if the read is still running and the sector could
      // be read; otherwise the command ends without one.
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
  // The slot is copied and emptied before the command runs, so it is free again and the same
  // command cannot run twice. The queued parameters replace whatever the FIFO holds now.
  QueuedCommand q = s_cd.queued_cmd;
  s_cd.queued_cmd = QueuedCommand{};
  s_cd.param_count = std::clamp(q.param_count, 0, kFifoBytes);
  std::memcpy(s_cd.param_fifo, q.params, sizeof q.params);
  exec_command(q.cmd);
}

}  // namespace tav_cdrom
