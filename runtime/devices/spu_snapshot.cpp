// The sound processor's snapshots: the state (registers, voices, reverb,
// capture and the private voices) and the CD audio ring.
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "base/snapshot.h"
#include "core/cycles.h"
#include "devices/spu.h"
#include "spu_internal.h"

using namespace tav_spu;

// ---- Snapshot ----
//
// Not saved here: sound RAM and the CD audio ring (sections of their own),
// sample banks (mods re-register them), the SPU event ring and statistics.
namespace {

// One field list serves counting, writing and reading.
void voice_fields(psx::SnapCursor& c, SpuVoice& vc, SpuSweep* sw) {
  c.u32(vc.state);
  c.u32(vc.cur_addr);
  c.u32(vc.repeat_addr);
  c.u32(vc.bank);
  c.u32(vc.next_bank);
  // The decoded block sits at samples[3..30] and the last three samples of the block before it at
  // samples[0..2]. The image stores the block first, so the two loops must keep this order.
  for (int i = 0; i < 28; ++i) c.u16(vc.samples[3 + i]);
  for (int i = 0; i < 3; ++i) c.u16(vc.samples[i]);
  c.u32(vc.sample_idx);
  c.u32(vc.phase);
  c.u16(vc.hist1);
  c.u16(vc.hist2);
  c.u8(vc.flags);
  c.u16(vc.env);
  c.u32(vc.env_counter);
  c.u8(vc.env_phase);
  for (int side = 0; side < 2; ++side) {
    c.u16(sw[side].level);
    c.u32(sw[side].counter);
  }
}

// Banks as the format requires; the rest keeps the mixer's indices in range.
bool voice_in_range(const SpuVoice& vc, const SpuSweep* sw) {
  // A sample_idx of 31 is legal: from index 27, a phase of 0xFFF plus the largest step 0x4000
  // gives 0x4FFF, an advance of 4, and fetch_block takes 28 off before the next read. env_phase
  // indexes the four phases of a plan, and env_apply zeroes a counter as soon as it reaches
  // 0x8000.
  return vc.bank >= 0 && vc.bank < kBanks && vc.next_bank >= 0 && vc.next_bank < kBanks &&
         (vc.state == 0 || vc.state == 1) && vc.sample_idx >= 0 && vc.sample_idx <= 31 &&
         vc.phase <= 0xFFF && vc.env >= 0 && vc.env_phase <= 3 && vc.env_counter < 0x8000 &&
         sw[0].counter < 0x8000 && sw[1].counter < 0x8000;
}

// The long form appends the private voices; the phase (cycles since the
// last mixed sample) comes last when the image carries it.
void state_fields(psx::SnapCursor& c, SpuState& st, bool long_form, bool has_phase, uint32_t& phase) {
  // The order of these calls is the image's layout. Moving, adding or resizing a field breaks
  // existing images and the fixed offsets in spu_snapshot_part_digests.
  for (uint16_t& reg : st.regs) c.u16(reg);
  for (int v = 0; v < kHwVoices; ++v) voice_fields(c, st.voices[v], st.sweep_voice[v]);
  c.u32(st.transfer_addr);
  c.u32(st.key_on_count);
  c.u32(st.endx_latch);
  c.u32(st.kon_latch);
  c.u32(st.koff_latch);
  c.u8(st.irq_flag);
  c.u16(st.noise_lfsr);
  c.u32(st.noise_timer);
  c.u32(st.rev_cur);
  c.u8(st.rev_phase);
  c.u32(st.rev_in_hold_l);
  c.u32(st.rev_in_hold_r);
  c.u32(st.rev_out_l);
  c.u32(st.rev_out_r);
  c.u32(st.capture_pos);
  for (int side = 0; side < 2; ++side) {
    c.u16(st.sweep_main[side].level);
    c.u32(st.sweep_main[side].counter);
  }
  // private_enabled has no field of its own: parse_state sets it from the length.
  if (long_form) {
    for (int v = 0; v < kHwVoices; ++v) {
      uint16_t* p = reinterpret_cast<uint16_t*>(&st.private_regs[v]);
      for (int i = 0; i < 8; ++i) c.u16(p[i]);
      c.u8(st.private_modes[v]);
      c.u64(st.private_owners[v]);
      voice_fields(c, st.voices[kHwVoices + v], st.sweep_voice[kHwVoices + v]);
    }
  }
  // Being last, the phase shifts no other field, so images with and without it share one layout up
  // to here.
  if (has_phase) c.u32(phase);
}

// Parses a blob into `out` (a copy of the live state); false when the
// length or any field is out of range.
bool parse_state(const uint8_t* src, uint32_t length, SpuState& out, uint32_t& phase) {
  if (!src || !spu_snapshot_len_ok(static_cast<int>(length))) return false;
  // Only the four accepted lengths get this far, so one comparison picks out both long forms.
  const bool long_form = length >= SPU_SNAPSHOT_LONG;
  const bool has_phase = length == SPU_SNAPSHOT_SHORT_PHASE || length == SPU_SNAPSHOT_LONG_PHASE;
  psx::SnapCursor c = psx::SnapCursor::reader(src, length);
  // An image without a phase leaves this at 0, and spu_snapshot_read then starts the sample clock
  // at the current cycle.
  phase = 0;
  state_fields(c, out, long_form, has_phase, phase);
  if (!c.done()) return false;
  for (int v = 0; v < kHwVoices; ++v)
    if (!voice_in_range(out.voices[v], out.sweep_voice[v])) return false;
  if (out.sweep_main[0].counter >= 0x8000 || out.sweep_main[1].counter >= 0x8000) return false;
  // These limits match how the mixer moves each value. capture_pos goes up by 2 and wraps at
  // 0x400, so the last capture byte is 0xC00 + 0x3FE + 1 = 0xFFF. noise_timer holds a 14-bit
  // accumulator and a 3-bit phase, 17 bits in all.
  if (out.transfer_addr > kRamMask || out.rev_cur > 0x7FFFE || (out.rev_cur & 1) || out.rev_phase > 1 ||
      out.capture_pos > 0x3FE || (out.capture_pos & 1) || out.noise_timer >= (1u << 17))
    return false;
  if (long_form) {
    out.private_enabled = 1;
    // build_plan reads two mode bits, 1 for noise and 2 for the reverb send, hence the limit of 3.
    for (int v = 0; v < kHwVoices; ++v)
      if (out.private_modes[v] > 3 || !voice_in_range(out.voices[kHwVoices + v], out.sweep_voice[kHwVoices + v]))
        return false;
  } else {
    // `out` began as a copy of the live state, so without this clearing a short image would keep
    // the private voices playing now.
    for (int v = kHwVoices; v < kAllVoices; ++v) {
      std::memset(&out.voices[v], 0, sizeof(SpuVoice));
      std::memset(&out.sweep_voice[v], 0, sizeof(out.sweep_voice[v]));
    }
    std::memset(out.private_regs, 0, sizeof(out.private_regs));
    std::memset(out.private_modes, 0, sizeof(out.private_modes));
    std::memset(out.private_owners, 0, sizeof(out.private_owners));
    out.private_enabled = 0;
  }
  return true;
}

// Candidate state for spu_snapshot_validate and spu_snapshot_read, which both overwrite it, so
// their calls must not overlap.
SpuState s_scratch;

}  // namespace

extern "C" {

// ---- CD audio ring ----

int spu_cd_snapshot_bytes(void) { return static_cast<int>(4 + 4 * cd_frame_count); }

// Writes the frame count, then the frames from the oldest on. The destination must hold
// spu_cd_snapshot_bytes() bytes.
void spu_cd_snapshot_write(uint8_t* destination) {
  if (!destination) return;
  psx::SnapCursor c = psx::SnapCursor::writer(destination, static_cast<size_t>(spu_cd_snapshot_bytes()));
  uint32_t n = cd_frame_count;
  c.u32(n);
  uint32_t pos = cd_read_pos;
  for (uint32_t i = 0; i < n; ++i) {
    c.u16(cd_ring[pos * 2]);
    c.u16(cd_ring[pos * 2 + 1]);
    pos = (pos + 1 == SPU_CD_RING_FRAMES) ? 0 : pos + 1;
  }
}

int spu_cd_snapshot_validate(const uint8_t* source, uint32_t size) {
  if (!source || size < 4) return 0;
  psx::SnapCursor c = psx::SnapCursor::reader(source, size);
  uint32_t n = 0;
  c.u32(n);
  // The size must match exactly: 2 frames need 4 + 8 = 12 bytes.
  return n <= SPU_CD_RING_FRAMES && size == 4 + 4ull * n ? 1 : 0;
}

int spu_cd_snapshot_read(const uint8_t* source, uint32_t size) {
  if (!spu_cd_snapshot_validate(source, size)) return 0;
  psx::SnapCursor c = psx::SnapCursor::reader(source, size);
  uint32_t n = 0;
  c.u32(n);
  for (uint32_t i = 0; i < n; ++i) {
    c.u16(cd_ring[i * 2]);
    c.u16(cd_ring[i * 2 + 1]);
  }
  // The frames were stored oldest first, so they now start at index 0. A full ring wraps the write
  // position to 0 as well, and only the count tells it from an empty one.
  cd_read_pos = 0;
  cd_frame_count = n;
  cd_write_pos = n % SPU_CD_RING_FRAMES;
  return 1;
}

// ---- State ----

int spu_snapshot_bytes(void) { return s.private_enabled ? SPU_SNAPSHOT_LONG_PHASE : SPU_SNAPSHOT_SHORT_PHASE; }

void spu_snapshot_write(uint8_t* destination) {
  if (!destination) return;
  // Pending samples are mixed first, so that the saved fields and the phase describe the same
  // moment.
  spu_catch_up();
  uint32_t phase = static_cast<uint32_t>(psx_get_cycle_count() - s.clock);
  psx::SnapCursor c = psx::SnapCursor::writer(destination, static_cast<size_t>(spu_snapshot_bytes()));
  state_fields(c, s, s.private_enabled != 0, true, phase);
}

void spu_snapshot_part_digests(SpuSnapshotDigests* out) {
  if (!out) return;
  static std::vector<uint8_t> blob;  // grows to the long form once
  blob.resize(static_cast<size_t>(spu_snapshot_bytes()));
  spu_snapshot_write(blob.data());
  const auto part = [&](size_t from, size_t to) {
    return crc32_compute(blob.data() + from, static_cast<uint32_t>(to - from));
  };
  // The offsets follow state_fields: 512 bytes of registers, then 24 hardware voices of 114 bytes,
  // 512 + 2736 = 3248. The rest includes any private voices and the phase.
  out->registers = part(0, 512);
  out->voices = part(512, 3248);
  out->rest = part(3248, blob.size());
}

int spu_snapshot_len_ok(int length) {
  return length == SPU_SNAPSHOT_SHORT || length == SPU_SNAPSHOT_SHORT_PHASE || length == SPU_SNAPSHOT_LONG ||
         length == SPU_SNAPSHOT_LONG_PHASE;
}

int spu_snapshot_validate(const uint8_t* source, uint32_t length) {
  uint32_t phase = 0;
  // Parsing works on a copy, so the live state stays as it is whatever the result.
  s_scratch = s;
  return parse_state(source, length, s_scratch, phase) ? 1 : 0;
}

// A blob that fails any check changes nothing.
int spu_snapshot_read(const uint8_t* source, uint32_t length) {
  uint32_t phase = 0;
  s_scratch = s;
  if (!parse_state(source, length, s_scratch, phase)) return 0;
  s = s_scratch;
  // Plans are not in the image, so every slot is marked for refresh_plans to rebuild from the
  // restored registers.
  s_plan_dirty = kAllSlots;
  state_changed();
  uint64_t now = psx_get_cycle_count();
  uint64_t rem = phase % SPU_CYCLES_PER_SAMPLE;
  // Puts the last mixed sample `rem` cycles back, so the next one falls due as it would have: now
  // 1000 and rem 300 give 700. If now is smaller than rem, the subtraction would wrap, so now is
  // used.
  s.clock = now >= rem ? now - rem : now;
  s.clock_valid = 1;
  spu_output_flush();
  return 1;
}

}  // extern "C"
