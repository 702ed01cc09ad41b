// The drive's state image: a little-endian byte stream with no header,
// grown three times by appended blocks ("CDF2" the sector ring and the held
// INT1, "CDF4" the seek flags, "CDF5" the volume matrices); every older
// length still loads. Times are stored as cycles remaining, so an image
// restores at any absolute cycle. The mounted image is not part of it (a
// state of another disc is loaded through the tentative mount), nor are the
// diagnostics, the warm-route tracking or the post-load boost.
#include <algorithm>
#include <cstring>

#include "base/snapshot.h"
#include "cdrom_internal.h"

namespace tav_cdrom {
namespace {

constexpr uint32_t kBaseBytes = 4935;
constexpr uint32_t kCdf2Bytes = 23739;
constexpr uint32_t kCdf4Bytes = 23745;
constexpr uint32_t kImageBytes = 23757;
constexpr uint32_t kTagCdf2 = 0x32464443u;  // "CDF2"
constexpr uint32_t kTagCdf4 = 0x34464443u;
constexpr uint32_t kTagCdf5 = 0x35464443u;
constexpr uint32_t kMaxHeldPresent = kHeldInt1Delay + 1;

// The image as one record: the drive's state plus the times and tags as
// they are stored.
struct Image {
  CdromState cd;
  uint32_t present_rel;    // cycles until the line-2 presentation, 0 none
  uint32_t second_rel;     // cycles until the second response, 0 none
  uint32_t held_present;   // held-back INT1: 0 none, else cycles remaining + 1
  uint32_t tag2, tag4, tag5;
};

// One field list serves counting, writing and reading; end is the length of
// the layout (4935, 23739, 23745 or 23757).
void image_fields(psx::SnapCursor& c, Image& m, uint32_t end) {
  CdromState& s = m.cd;
  c.u8(s.index_reg), c.u8(s.stat_reg), c.u8(s.request_reg), c.u8(s.irq_enable), c.u8(s.irq_flag);
  c.u32(s.intc_request_latched), c.u32(s.irq_generation), c.u32(s.intc_latched_generation);
  c.u32(m.present_rel);
  for (uint8_t& b : s.param_fifo) c.u8(b);
  c.u32(s.param_count);
  for (uint8_t& b : s.response_fifo) c.u8(b);
  c.u32(s.response_read), c.u32(s.response_count);
  for (uint8_t& b : s.data_fifo.data) c.u8(b);
  c.u32(s.data_fifo.pos);
  c.value(s.data_fifo.pos < s.data_fifo.size ? 1 : 0, 4);  // unread bytes (derived)
  c.u32(s.data_fifo.size);
  for (uint8_t& b : s.last_sector_buffer) c.u8(b);
  c.u32(s.last_sector_lba), c.u32(s.last_sector_size);
  for (int i = 0; i < 4; ++i) c.value(0, 4);  // reserved
  c.value(0, 4);                              // the last sector's frame: diagnostics
  c.u8(s.last_sector_mode), c.u8(s.last_sector_have_raw), c.u8(s.last_sector_raw_mode);
  c.u8(s.last_sector_xa_file), c.u8(s.last_sector_xa_channel), c.u8(s.last_sector_xa_submode);
  c.u8(s.last_sector_xa_coding);
  c.u8(s.seek_min), c.u8(s.seek_sec), c.u8(s.seek_sect);
  c.u32(s.setloc_lba), c.u32(s.setloc_seek_far), c.u32(s.reading);
  c.u32(s.read_min), c.u32(s.read_sec), c.u32(s.read_sect);
  c.u8(s.mode_reg), c.u8(s.read_cmd), c.u32(s.read_delay);
  c.u8(s.filter_file), c.u8(s.filter_channel), c.u8(s.cd_muted);
  c.u32(s.cdda_playing), c.u32(s.cdda_track), c.u32(s.cdda_lba), c.u32(s.cdda_delay), c.u32(s.cdda_data_end_pending);
  c.u32(s.xa_data_end_pending);
  c.u64(s.cdda_sectors_played);
  for (int32_t& h : s.xa_hist) c.u32(h);
  c.u8(s.xa_stream_file), c.u8(s.xa_stream_channel), c.u8(s.xa_stream_coding);
  c.u32(s.xa_stream_active);
  c.u32(s.disc_speed_divisor), c.u32(s.game_divisor), c.u32(s.instant_max_per_frame);
  c.u8(s.pending.cmd), c.u32(s.pending.active), c.u32(m.second_rel), c.u32(s.pending.armed);
  c.u8(s.queued_cmd.cmd);
  for (uint8_t& b : s.queued_cmd.params) c.u8(b);
  c.u32(s.queued_cmd.param_count), c.u32(s.queued_cmd.busy);
  c.u8(s.pending_dataready), c.u8(s.pending_dataready_stat);
  if (end < kCdf2Bytes) return;
  c.u32(m.tag2);
  c.u32(s.ring_read), c.u32(s.ring_write), c.u32(s.pending_dataready_slot);
  c.u32(m.held_present);
  for (RingSlot& r : s.ring) {
    for (uint8_t& b : r.data) c.u8(b);
    c.u32(r.consumed);
    c.u32(r.size);
  }
  if (end < kCdf4Bytes) return;
  c.u32(m.tag4);
  c.u8(s.setloc_pending), c.u8(s.last_sector_header_stale);
  if (end < kImageBytes) return;
  c.u32(m.tag5);
  for (uint8_t& b : s.cd_pending_vol) c.u8(b);
  for (uint8_t& b : s.cd_decode_vol) c.u8(b);
}

void live_image(Image& m) {
  m.cd = s_cd;
  m.present_rel = s_cd.irq_present_due ? clamp_distance(s_cd.irq_present_due) : 0;
  m.second_rel = s_cd.pending.active ? clamp_distance(s_cd.pending.due) : 0;
  m.held_present = s_cd.pending_present_due
                       ? std::min<uint32_t>(clamp_distance(s_cd.pending_present_due), kHeldInt1Delay) + 1
                       : 0;
  m.tag2 = kTagCdf2, m.tag4 = kTagCdf4, m.tag5 = kTagCdf5;
}

// The one working record (24 KB, kept off the stack of the guest's
// threads); emulation thread only.
Image s_image;

bool known_length(uint32_t n) { return n == kBaseBytes || n == kCdf2Bytes || n == kCdf4Bytes || n == kImageBytes; }

// Parses an image over a copy of the live state with the defaults of the
// shorter layouts, and checks every tag, index, count and flag.
bool parse_image(const uint8_t* blob, uint32_t length, Image& m) {
  if (!blob || !known_length(length)) return false;
  live_image(m);
  CdromState& s = m.cd;
  psx::SnapCursor c = psx::SnapCursor::reader(blob, length);
  // Defaults for the blocks a shorter image lacks: the ring holds the data
  // FIFO in slot 0, nothing is held back, the seek flags are clear and the
  // volumes stay as they are.
  std::memset(s.ring, 0, sizeof s.ring);
  s.ring_read = s.ring_write = s.pending_dataready_slot = 0;
  m.held_present = 0;
  s.setloc_pending = 0;
  s.last_sector_header_stale = 0;
  image_fields(c, m, length);
  if (!c.done()) return false;
  if (s.param_count < 0 || s.param_count > kFifoBytes || s.response_count < 0 || s.response_count > kFifoBytes ||
      s.response_read < 0 || s.queued_cmd.param_count < 0 || s.queued_cmd.param_count > kFifoBytes)
    return false;
  if (s.data_fifo.size < 0 || s.data_fifo.size > kSectorBytes) s.data_fifo.size = 0;
  if (s.data_fifo.pos < 0 || s.data_fifo.pos > s.data_fifo.size) s.data_fifo.pos = 0;
  if (length == kBaseBytes) {
    std::memcpy(s.ring[0].data, s.data_fifo.data, sizeof s.ring[0].data);
    s.ring[0].size = s.data_fifo.size;
    s.ring[0].consumed = s.data_fifo.pos;
    return true;
  }
  if (m.tag2 != kTagCdf2 || s.ring_read < 0 || s.ring_read >= kRingSlots || s.ring_write < 0 ||
      s.ring_write >= kRingSlots || s.pending_dataready_slot < 0 || s.pending_dataready_slot >= kRingSlots ||
      m.held_present > kMaxHeldPresent)
    return false;
  for (const RingSlot& r : s.ring)
    if (r.consumed < 0 || r.size < 0 || r.size > kSectorBytes || r.consumed > r.size) return false;
  if (length >= kCdf4Bytes && (m.tag4 != kTagCdf4 || s.setloc_pending > 1 || s.last_sector_header_stale > 1))
    return false;
  if (length == kImageBytes && m.tag5 != kTagCdf5) return false;
  return true;
}

}  // namespace
}  // namespace tav_cdrom

using namespace tav_cdrom;

extern "C" {

int cdrom_snapshot_bytes(void) {
  live_image(s_image);
  psx::SnapCursor c = psx::SnapCursor::counter();
  image_fields(c, s_image, kImageBytes);
  return static_cast<int>(c.pos());
}

void cdrom_snapshot_write(uint8_t* buffer) {
  if (!buffer) return;
  live_image(s_image);
  psx::SnapCursor c = psx::SnapCursor::writer(buffer, kImageBytes);
  image_fields(c, s_image, kImageBytes);
}

int cdrom_snapshot_validate(const uint8_t* blob, uint32_t length) {
  return parse_image(blob, length, s_image) ? 1 : 0;
}

int cdrom_snapshot_read(const uint8_t* blob, uint32_t length) {
  Image& m = s_image;
  if (!parse_image(blob, length, m)) return 0;
  const uint64_t t = now();
  CdromState& s = m.cd;
  s.irq_present_due = m.present_rel ? t + m.present_rel : 0;
  s.pending.due = s.pending.active ? t + m.second_rel : 0;
  s.pending_present_due = m.held_present ? t + m.held_present - 1 : 0;
  // What the image does not carry keeps the drive's own value (the record
  // started as a copy of it).
  s_cd = s;
  // The timing records describe sectors of the run before the load.
  s_diag.open_timing_seq = s_diag.held_timing_seq = s_diag.raise_timing_seq = kNoTiming;
  s_diag.next_due = s_cd.reading && s_cd.read_delay > 0 ? t + static_cast<uint64_t>(s_cd.read_delay) : 0;
  // The lid: a state taken while the lid cycled (status 0x11) closes it
  // again two seconds after the load; an open-shell status reports once.
  s_cd.lid_timer_active = 0;
  s_cd.lid_irq_pending = 0;
  s_cd.lid_shell_latch = 0;
  if (s_cfg.iso) {
    if ((s_cd.stat_reg & 0x11) == 0x11) {
      s_cd.lid_deadline = t + kLidCycle;
      s_cd.lid_timer_active = 1;
      s_cd.lid_shell_latch = 1;
    } else if (s_cd.stat_reg & kStatShellOpen) {
      s_cd.lid_shell_latch = 1;
    }
  }
  return 1;
}

}  // extern "C"
