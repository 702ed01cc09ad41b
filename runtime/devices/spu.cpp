// Sound processor (SPU): start-up, the registers, the sample clock, sound
// RAM transfers, the output and CD audio rings, sample banks and private
// voices, the SPU event ring and the state getters. The register map and
// the state are in spu_internal.h; the voices and the sample engine in
// spu_voices.cpp, the reverb in spu_reverb.cpp, the snapshots in
// spu_snapshot.cpp.
//
// The SPU has no clock of its own: spu_catch_up mixes every sample that has
// become due since the last call (one per 768 CPU cycles) and runs before
// every register access, DMA word, CD audio push and snapshot, so register
// changes always land between two output samples.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "devices/audio_trace.h"
#include "core/cycles.h"
#include "psx_irq.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "spu_internal.h"

namespace tav_spu {

// spu_init clears this with memset, so its members must stay plain data that is valid when all
// bytes are zero.
SpuState s;
alignas(64) uint8_t spu_ram[SPU_RAM_BYTES];

// CD audio ring.
int16_t cd_ring[SPU_CD_RING_FRAMES * 2];
// Positions count stereo frames, not 16-bit values, and stay below SPU_CD_RING_FRAMES. The frame
// count is needed as well: equal positions can mean an empty ring or a full one.
uint32_t cd_read_pos, cd_write_pos, cd_frame_count;
uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;

// Each filled bank owns a malloc copy that only free_banks releases. Bank 0 is never filled:
// registration starts at 1.
SampleBank sample_banks[kBanks];

// Hooks.
SpuPcmOverlayFn pcm_overlay;

// Not saved: the block the mixer fills and its statistics.
int16_t block[SPU_MAX_BLOCK_FRAMES * 2];
uint64_t g_spu_render_blocks;
// Also serves as the index of the next sample for the deferral: s_clear_until is measured on this
// count.
uint64_t render_frames;
uint64_t nonzero_frames;
int32_t last_peak;
int32_t peak;

// Works in units of 8 bytes, like the address register. A 4-byte access at 0x1006 touches units
// 0x200 and 0x201, so either value in the register hits. Once the flag is set, further hits are
// ignored until it is cleared. The length must be at least 1, and the enable state is not tested
// here: callers ask irq_armed first.
void irq_check(uint32_t address, uint32_t length) {
  if (s.irq_flag) return;
  uint32_t a = address & kRamMask;
  uint32_t first = a / 8;
  uint32_t last = (a + length - 1) / 8;
  uint32_t target = s.regs[R_IRQ_ADDR];
  if (target < first || target > last) return;
  s.irq_flag = 1;
  psx_irq_raise(PSX_IRQ_SPU, static_cast<int>(target * 8));
  spu_event_record(SPU_EVENT_IRQ, 255, target * 8);
}

// The pump's deferral (below): what was worked out still holds.
bool s_clear_known;

}  // namespace tav_spu

using namespace tav_spu;

namespace {

// Output ring towards the host pump.
int16_t s_out[SPU_OUTPUT_RING_FRAMES * 2];
// Slot of the oldest frame. There is no write position: the end is always worked out as head plus
// count, wrapped by kOutMask.
uint32_t s_out_head;
// Includes the owed silent frames, so readers see them as available before they are written.
uint32_t s_out_count;
// The newest s_out_zeros of the s_out_count frames are silent and not yet
// written into the ring: a silent block costs no copy. They are written
// when sounding frames follow or the ring is read.
uint32_t s_out_zeros;
uint64_t s_out_drops;  // never reset

// Raised at every start-up: mods register their sample banks again.
uint32_t sample_bank_epoch;

SpuOutputGateFn s_output_gate;

// ---- Not saved: the catch-up flag, the event ring ----
int s_catching_up;

SpuEvent s_events[SPU_EVENT_RING_RECORDS];
// Counts the records since the last reset and numbers the next one; s_event_idx is the slot that
// record goes to.
uint64_t s_event_seq;
uint32_t s_event_idx;
uint32_t s_event_frame;

// ---- Output ring ----

// Frames [0, n) to the ring's slots from `slot` on, wrapping at its end.
void ring_put(uint32_t slot, const int16_t* frames, uint32_t n) {
  // A frame is two 16-bit values, hence 4 bytes. With 3 slots left before the end, 5 frames split
  // into 3 at the end and 2 at the start. n must not exceed the ring's size, or the second piece
  // would run over the first.
  const uint32_t first = std::min(n, SPU_OUTPUT_RING_FRAMES - slot);
  std::memcpy(&s_out[slot * 2], frames, first * 4ull);
  std::memcpy(&s_out[0], frames + first * 2, (n - first) * 4ull);
}

// Frames [0, n) from the ring's slots from `slot` on.
void ring_get(uint32_t slot, int16_t* frames, uint32_t n) {
  const uint32_t first = std::min(n, SPU_OUTPUT_RING_FRAMES - slot);
  std::memcpy(frames, &s_out[slot * 2], first * 4ull);
  std::memcpy(frames + first * 2, &s_out[0], (n - first) * 4ull);
}

// Writes the owed silent frames into the ring.
void settle_out_zeros() {
  const uint32_t n = s_out_zeros;
  if (n == 0) return;
  s_out_zeros = 0;
  // The owed frames are the newest, so they start n slots before the end. With head 10, count 100
  // and 20 owed, slots 90 to 109 are cleared.
  const uint32_t slot = (s_out_head + s_out_count - n) & kOutMask;
  const uint32_t first = std::min(n, SPU_OUTPUT_RING_FRAMES - slot);
  std::memset(&s_out[slot * 2], 0, first * 4ull);
  std::memset(&s_out[0], 0, (n - first) * 4ull);
}

// n more frames at the ring's end; a full ring drops its oldest.
void output_grow(uint32_t n) {
  // Summed in 64 bits so that a huge n cannot wrap around and pass for a small total.
  const uint64_t total = static_cast<uint64_t>(s_out_count) + n;
  if (total > SPU_OUTPUT_RING_FRAMES) {
    const uint64_t dropped = total - SPU_OUTPUT_RING_FRAMES;
    s_out_head = static_cast<uint32_t>((s_out_head + dropped) & kOutMask);
    s_out_drops += dropped;
    s_out_count = SPU_OUTPUT_RING_FRAMES;
  } else {
    s_out_count = static_cast<uint32_t>(total);
  }
}

// Appends n frames. Frame i lands in the slot after frame i - 1's whether
// or not the ring was full, so only the newest ring's worth is copied, in
// at most two pieces.
void output_append(const int16_t* frames, uint32_t n) {
  // Has to come first: the owed frames are located by counting back from the ring's end, and
  // output_grow below moves that end.
  settle_out_zeros();
  const uint32_t skip = n > SPU_OUTPUT_RING_FRAMES ? n - SPU_OUTPUT_RING_FRAMES : 0;
  // The slot is taken before output_grow changes head and count. If n exceeds the ring by 10, the
  // first 10 frames are skipped and the rest land where they would have after writing all of them
  // in turn.
  ring_put((s_out_head + s_out_count + skip) & kOutMask, frames + skip * 2, n - skip);
  output_grow(n);
}

// Appends n silent frames, owed to the ring.
void output_append_silence(uint32_t n) {
  output_grow(n);
  // A full ring loses its oldest frames first, so the debt can grow until the whole ring is
  // silent, but never beyond the frames it holds.
  s_out_zeros = static_cast<uint32_t>(std::min<uint64_t>(uint64_t{s_out_zeros} + n, s_out_count));
}

// The pump's deferral: samples with an index (render_frames) below
// s_clear_until cannot hit the interrupt address, as worked out from the
// state of the last change (s_clear_known).
constexpr uint32_t kDeferFrames = 256;
// Has a meaning only while s_clear_known is set.
uint64_t s_clear_until;

// Clearing the pointer matters as much as the free: registration takes a non-null pointer as a
// bank already filled.
void free_banks() {
  for (SampleBank& b : sample_banks) {
    std::free(b.data);
    b.data = nullptr;
    b.size = 0;
  }
}

// One bit per voice, bits 0 to 23. An empty mask is refused, so an owned call that names no voice
// fails instead of succeeding without effect.
bool valid_mask(uint32_t mask) { return mask != 0 && mask <= 0xFFFFFFu; }

}  // namespace

extern "C" {

// ---- Start-up ----

void spu_init(void) {
  // Zero is skipped when the counter wraps, so it can only be read before the first start-up.
  if (++sample_bank_epoch == 0) sample_bank_epoch = 1;
  // Voices may still refer to these banks, but nothing is mixed before the state is cleared two
  // lines on, which drops those references.
  free_banks();
  std::memset(spu_ram, 0, sizeof(spu_ram));
  std::memset(&s, 0, sizeof(s));
  spu_event_reset();
  g_spu_render_blocks = 0;
  render_frames = 0;
  nonzero_frames = 0;
  last_peak = 0;
  peak = 0;
  std::memset(cd_ring, 0, sizeof(cd_ring));
  cd_read_pos = cd_write_pos = cd_frame_count = 0;
  cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
  s_catching_up = 0;
  // The clock starts at the current cycle, not at zero; otherwise the first catch-up would mix
  // every sample since cycle 0.
  s.clock = psx_get_cycle_count();
  s.clock_valid = 1;
  // One bit per slot: hardware voices from bit 0, private voices from bit kHwVoices. With all
  // registers cleared, no slot's plan holds any more.
  s_plan_dirty = kAllSlots;
  state_changed();
  // Empties the ring but leaves s_out_drops, which counts across start-ups.
  spu_output_flush();
  spu_shadow_reset();
}

// ---- Registers ----

uint32_t spu_read(uint32_t address) {
  spu_catch_up();
  if (address < kRegBase || address > 0x1F801E5Fu) return 0;
  uint32_t off = address - kRegBase;
  // The current volumes take 4 bytes per voice, left before right. Offset 0x20A gives voice 2,
  // right side.
  if (off >= 0x200) {
    uint32_t voice = (off - 0x200) / 4;
    int side = (off >> 1) & 1;
    uint16_t reg = voice_regs(static_cast<int>(voice))[V_VOL_L + side];
    return static_cast<uint16_t>(volume_of(reg, s.sweep_voice[voice][side]));
  }
  int idx = static_cast<int>(off / 2);
  if (idx < R_MAIN_VOL_L) {
    // Each voice has eight 16-bit registers, so index 19 is voice 2, slot 3.
    int v = idx / 8, slot = idx & 7;
    if (slot == V_VOL_L || slot == V_VOL_R) {
      uint16_t reg = s.regs[idx];
      // A sweeping volume reads back as its present level, a fixed one as the value written. The
      // slot doubles as the side index, which relies on V_VOL_L and V_VOL_R being 0 and 1.
      if (reg & VOL_SWEEP) return static_cast<uint16_t>(s.sweep_voice[v][slot].level);
      return reg;
    }
    // The envelope comes from the running voice; the stored register does not follow it.
    if (slot == V_ENV) return static_cast<uint16_t>(s.voices[v].env);
    return s.regs[idx];
  }
  switch (idx) {
    case R_SPUSTAT: {
      uint16_t cnt = s.regs[R_SPUCNT];
      // The low six bits repeat SPUCNT, and its bit 5 appears again as bit 7. Bit 6 is the
      // interrupt flag, and bit 11 tells which half of the capture buffer is in use. SPUCNT bit 5
      // alone gives 0xA0, or 0xE0 with the interrupt flag set.
      uint32_t st = (cnt & 0x3F) | ((cnt & 0x20) << 2) | (s.irq_flag ? 0x40 : 0) |
                    ((s.capture_pos & 0x200) ? 0x800 : 0);
      return st;
    }
    case R_CUR_MAIN_L:
    case R_CUR_MAIN_R: {
      int side = idx - R_CUR_MAIN_L;
      return static_cast<uint16_t>(volume_of(s.regs[R_MAIN_VOL_L + side], s.sweep_main[side]));
    }
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R: {
      int side = idx - R_MAIN_VOL_L;
      uint16_t reg = s.regs[idx];
      return (reg & VOL_SWEEP) ? static_cast<uint16_t>(s.sweep_main[side].level) : reg;
    }
    // Taken from the latch, since the mixer's end flags never pass through s.regs. The high half
    // carries only the 8 bits for voices 16 to 23.
    case R_ENDX_LO: return s.endx_latch & 0xFFFF;
    case R_ENDX_HI: return (s.endx_latch >> 16) & 0xFF;
    default: return s.regs[idx];
  }
}

// Stores the raw value in s.regs, then applies the side effects of the registers that have some.
// The current volumes above 0x1F801DFF can be read but not written.
void spu_write(uint32_t address, uint32_t value) {
  spu_catch_up();
  state_changed();
  if (address < kRegBase || address > 0x1F801DFFu) return;
  const uint16_t v16 = static_cast<uint16_t>(value);
  const int idx = static_cast<int>((address - kRegBase) / 2);
  audio_trace_event(AUDIO_EV_REG, address, v16);
  s.regs[idx] = v16;
  // A voice's own registers affect only its slot: a write to voice 5 marks bit 5.
  if (idx < R_MAIN_VOL_L) s_plan_dirty |= 1ull << (idx / 8);
  // These registers hold one bit per voice, so a single write may change any hardware voice.
  // Private voices keep their mode elsewhere and are not marked.
  if (idx >= R_PMON_LO && idx <= R_EON_HI) s_plan_dirty |= (1ull << kHwVoices) - 1;
  if (idx < R_MAIN_VOL_L) {
    int v = idx / 8, slot = idx & 7;
    // The register counts 8-byte units, but sample blocks are 16 bytes, so the mask rounds down to
    // a block: 0x1003 becomes 0x8018 and then 0x8010.
    if (slot == V_REPEAT) s.voices[v].repeat_addr = (static_cast<uint32_t>(v16) * 8) & 0x7FFF0;
    if (slot == V_VOL_L || slot == V_VOL_R) volume_written(s.sweep_voice[v][slot], v16);
    return;
  }
  switch (idx) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R: volume_written(s.sweep_main[idx - R_MAIN_VOL_L], v16); break;
    case R_KON_LO:
      // The latch gathers both halves for the state getters, while key_on receives just the bits
      // of this write. Passing the latch instead would restart voices keyed by an earlier write to
      // the other half.
      s.kon_latch = (s.kon_latch & 0xFFFF0000u) | v16;
      key_on(v16);
      break;
    case R_KON_HI:
      s.kon_latch = (s.kon_latch & 0xFFFFu) | (static_cast<uint32_t>(v16) << 16);
      key_on(static_cast<uint32_t>(v16) << 16);
      break;
    case R_KOFF_LO:
      s.koff_latch = (s.koff_latch & 0xFFFF0000u) | v16;
      key_off(v16);
      break;
    case R_KOFF_HI:
      s.koff_latch = (s.koff_latch & 0xFFFFu) | (static_cast<uint32_t>(v16) << 16);
      // Bit 0 of the high half is voice 16. As with key on, only the bits written now take effect.
      key_off(static_cast<uint32_t>(v16) << 16);
      break;
    // Setting the base also restarts the reverb's running position there.
    case R_MBASE: s.rev_cur = static_cast<uint32_t>(v16) * 8; break;
    case R_IRQ_ADDR:
      // The new address is compared at once with the current transfer address, so this write can
      // raise the interrupt without any data moving.
      if (irq_armed()) irq_check(s.transfer_addr, 2);
      break;
    case R_TRANSFER_ADDR:
      s.transfer_addr = (static_cast<uint32_t>(v16) * 8) & 0x7FFF8;
      if (irq_armed()) irq_check(s.transfer_addr, 2);
      break;
    case R_FIFO:
      // Tested while the address still points at this half-word; after the advance below it would
      // test the next one.
      if (irq_armed()) irq_check(s.transfer_addr, 2);
      // The half-word goes straight into sound RAM, low byte first, with no queue in between.
      if (s.transfer_addr + 1 <= kRamMask) {
        spu_ram[s.transfer_addr] = static_cast<uint8_t>(v16);
        spu_ram[s.transfer_addr + 1] = static_cast<uint8_t>(v16 >> 8);
      }
      s.transfer_addr = (s.transfer_addr + 2) & kRamMask;
      break;
    case R_SPUCNT:
      // Clearing the enable bit is how the guest acknowledges the interrupt. A write that keeps
      // the bit set leaves a raised flag alone, so a further interrupt needs the bit cleared and
      // then set again.
      if (!(v16 & CNT_IRQ_ENABLE)) {
        s.irq_flag = 0;
      } else if (irq_armed()) {
        irq_check(s.transfer_addr, 2);
      }
      break;
    default: break;
  }
}

uint16_t spu_ctrl_read(void) { return s.regs[R_SPUCNT]; }

int spu_irq_can_raise(void) { return irq_armed() && !s.irq_flag; }

// ---- Sample clock ----

void spu_catch_up(void) {
  uint64_t now = psx_get_cycle_count();
  // Without a valid starting point no elapsed time can be worked out, so this call only sets the
  // clock and mixes nothing.
  if (!s.clock_valid) {
    s.clock = now;
    s.clock_valid = 1;
    return;
  }
  // The cycle counter has gone back. The unsigned difference would be enormous, so the clock is
  // set anew and no sample is mixed.
  if (now < s.clock) {
    s.clock = now;
    return;
  }
  uint64_t elapsed = now - s.clock;
  // The flag turns away a call that arrives while mix_block is still running, which would
  // otherwise overwrite the shared block.
  if (elapsed < SPU_CYCLES_PER_SAMPLE || s_catching_up) return;
  s_catching_up = 1;
  uint64_t n = elapsed / SPU_CYCLES_PER_SAMPLE;
  // Only whole samples are taken off; the rest counts towards the next call. 2000 elapsed cycles
  // give 2 samples, and 464 cycles remain.
  s.clock += n * SPU_CYCLES_PER_SAMPLE;
  // The gate is asked once per catch-up, and 0 or no gate means deliver. With the gate closed the
  // mixing still runs, so voices and interrupts keep their timing; the frames are left out of the
  // ring and not counted as drops.
  const bool deliver = !s_output_gate || s_output_gate() == 0;
  while (n > 0) {
    uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, SPU_MAX_BLOCK_FRAMES));
    mix_block(k);
    if (deliver && block_known_silent(k)) output_append_silence(k);
    else if (deliver) output_append(block, k);
    n -= k;
  }
  // The span worked out for the deferral is used up, so the next deferred call has to look ahead
  // again.
  if (render_frames >= s_clear_until) s_clear_known = false;
  s_catching_up = 0;
}

// Puts off mixing while the due samples cannot raise the interrupt, so they can later be mixed in
// larger blocks. Any case it cannot judge, such as an invalid clock or a counter that went back,
// falls through to the full catch-up.
void spu_catch_up_deferred(void) {
  const uint64_t now = psx_get_cycle_count();
  // Only while the interrupt is enabled does the pump come at every sample.
  if ((s.regs[R_SPUCNT] & CNT_IRQ_ENABLE) && s.clock_valid && now >= s.clock && !s_catching_up) {
    const uint64_t due = (now - s.clock) / SPU_CYCLES_PER_SAMPLE;
    if (due == 0) return;
    // Limits the backlog: with 256 or more samples due, they are mixed whatever the look-ahead
    // says.
    if (due < kDeferFrames) {
      if (!s_clear_known) {
        s_clear_until = render_frames + samples_clear_of_irq(kDeferFrames);
        s_clear_known = true;
      }
      // The due samples have indices up to render_frames + due - 1, so equality still lies inside
      // the clear span. From 1000 with 100 clear samples the limit is 1100: 100 due samples wait,
      // 101 are mixed.
      if (render_frames + due <= s_clear_until) return;
    }
  }
  spu_catch_up();
}

// ---- Sound RAM transfers ----

void spu_dma_write(uint32_t word) {
  spu_catch_up();
  state_changed();
  if (irq_armed()) irq_check(s.transfer_addr, 4);
  // A word that would cross the end of sound RAM is not stored, yet the address still advances and
  // wraps: from 0x7FFFE it goes to 2.
  if (s.transfer_addr + 3 <= kRamMask) {
    uint8_t* p = &spu_ram[s.transfer_addr];
    p[0] = static_cast<uint8_t>(word);
    p[1] = static_cast<uint8_t>(word >> 8);
    p[2] = static_cast<uint8_t>(word >> 16);
    p[3] = static_cast<uint8_t>(word >> 24);
  }
  s.transfer_addr = (s.transfer_addr + 4) & kRamMask;
}

// Reading moves the shared transfer address and can raise the interrupt just as writing does. A
// word crossing the end of sound RAM reads as 0.
uint32_t spu_dma_read(void) {
  spu_catch_up();
  if (irq_armed()) irq_check(s.transfer_addr, 4);
  uint32_t w = 0;
  if (s.transfer_addr + 3 <= kRamMask) {
    const uint8_t* p = &spu_ram[s.transfer_addr];
    w = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
  }
  s.transfer_addr = (s.transfer_addr + 4) & kRamMask;
  return w;
}

// Each word is transferred within its own call, so there is never anything to wait for.
int spu_dma_ready(void) { return 1; }

// Looks without side effects: no catch-up, no interrupt check, no change to the transfer address.
// The length is cut at the end of RAM, so 32 bytes from 0x7FFF0 return 16.
uint32_t spu_ram_peek(uint32_t position, void* destination, uint32_t length) {
  if (!destination || position > kRamMask) return 0;
  uint32_t n = std::min(length, SPU_RAM_BYTES - position);
  std::memcpy(destination, &spu_ram[position], n);
  return n;
}

// Hands out the live memory, not a copy. Writes through it skip the interrupt check and
// state_changed.
uint8_t* spu_get_ram(void) { return spu_ram; }
uint8_t* spu_get_ram_ptr(void) { return spu_ram; }
uint32_t spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

// ---- Output ring ----

int spu_output_available(void) { return static_cast<int>(s_out_count); }

uint32_t spu_output_pop(int16_t* destination, uint32_t n) {
  if (!destination) return 0;
  uint32_t m = std::min(n, s_out_count);
  // ring_get reads the slots directly, so owed silence must be written first, and before the count
  // changes, because its place is derived from the count.
  settle_out_zeros();
  ring_get(s_out_head, destination, m);
  s_out_head = (s_out_head + m) & kOutMask;
  s_out_count -= m;
  return m;
}

void spu_output_drop(uint32_t n) {
  uint32_t m = std::min(n, s_out_count);
  s_out_head = (s_out_head + m) & kOutMask;
  s_out_count -= m;
  // Frames leave from the old end, so owed silence is touched only once the sounding frames are
  // gone. With 100 frames, 30 of them owed, dropping 80 leaves 20, all owed.
  s_out_zeros = std::min(s_out_zeros, s_out_count);
}

void spu_output_flush(void) {
  s_out_head = 0;
  s_out_count = 0;
  s_out_zeros = 0;
}

uint64_t spu_output_overflow_drops(void) { return s_out_drops; }
void spu_set_output_gate(SpuOutputGateFn gate) { s_output_gate = gate; }
void spu_set_pcm_overlay(SpuPcmOverlayFn overlay) { pcm_overlay = overlay; }

// ---- CD audio ring ----

void spu_cd_audio_push(const int16_t* frames, uint32_t n) {
  // Samples already due must draw on the frames queued before this push, not on the new ones.
  spu_catch_up();
  if (!frames || n == 0) return;
  const int16_t* p = frames;
  // Of a push larger than the ring only the newest frames can survive, so the older ones are
  // skipped and counted as overflow.
  if (n > SPU_CD_RING_FRAMES) {
    cd_overflow_frames += n - SPU_CD_RING_FRAMES;
    p += static_cast<size_t>(n - SPU_CD_RING_FRAMES) * 2;
    n = SPU_CD_RING_FRAMES;
  }
  uint64_t count = static_cast<uint64_t>(cd_frame_count) + n;
  // When old and new frames together do not fit, the oldest queued ones make room by moving the
  // read position forward.
  if (count > SPU_CD_RING_FRAMES) {
    uint32_t excess = static_cast<uint32_t>(count - SPU_CD_RING_FRAMES);
    cd_overflow_frames += excess;
    cd_read_pos = (cd_read_pos + excess) % SPU_CD_RING_FRAMES;
    count = SPU_CD_RING_FRAMES;
  }
  uint32_t first = std::min(n, SPU_CD_RING_FRAMES - cd_write_pos);
  std::memcpy(&cd_ring[cd_write_pos * 2], p, static_cast<size_t>(first) * 4);
  if (n > first) std::memcpy(&cd_ring[0], p + first * 2, static_cast<size_t>(n - first) * 4);
  cd_write_pos = (cd_write_pos + n) % SPU_CD_RING_FRAMES;
  // n was cut to the ring's size above, so frames skipped there count as overflow but not as
  // pushed.
  cd_push_frames += n;
  cd_frame_count = static_cast<uint32_t>(count);
  audio_trace_pcm(1, p, static_cast<int>(n));
  audio_trace_event(AUDIO_EV_CD_PUSH, static_cast<uint32_t>(psx_get_cycle_count()), cd_frame_count);
}

void spu_cd_audio_reset(void) {
  // Lets the samples already due use the queued frames before the ring is emptied.
  spu_catch_up();
  std::memset(cd_ring, 0, sizeof(cd_ring));
  cd_read_pos = cd_write_pos = cd_frame_count = 0;
  cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

// ---- Sample banks and private voices ----

int spu_register_sample_bank(int bank, const void* data, uint32_t length) {
  // ADPCM blocks are 16 bytes, so a length with a partial block is refused.
  if (bank < 1 || bank >= kBanks || !data || length == 0 || length > SPU_RAM_BYTES || (length % 16) != 0)
    return 0;
  SampleBank& b = sample_banks[bank];
  // Registering the same contents again succeeds without doing anything, but different contents
  // are refused. A filled bank therefore never changes or moves under a playing voice until the
  // next start-up.
  if (b.data) return (b.size == length && std::memcmp(b.data, data, length) == 0) ? 1 : 0;
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(length));
  if (!copy) return 0;
  std::memcpy(copy, data, length);
  b.data = copy;
  b.size = length;
  return 1;
}

uint32_t spu_sample_bank_epoch(void) { return sample_bank_epoch; }

int spu_bind_next_voice_bank(int voice, int bank) {
  if (voice < 0 || voice >= kHwVoices || bank < 0 || bank >= kBanks) return 0;
  // Bank 0 needs no registered data, so binding it is always allowed.
  if (bank != 0 && !sample_banks[bank].data) return 0;
  s.voices[voice].next_bank = bank;
  return 1;
}

// Starts a private voice from scratch. Callers have already checked the arguments and the
// ownership and caught up; nothing is checked here. Voice numbers run from 0, and the matching
// slot is kHwVoices higher.
static int private_play(int voice, int bank, const SpuPrivateVoiceParams* params, int mode) {
  s.private_enabled = 1;
  s.private_regs[voice] = *params;
  s.private_modes[voice] = static_cast<uint8_t>(mode);
  s_plan_dirty |= 1ull << (kHwVoices + voice);
  SpuVoice& vc = s.voices[kHwVoices + voice];
  std::memset(&vc, 0, sizeof(vc));
  vc.state = 1;
  vc.bank = bank;
  // One past the last of a block's 28 samples, 0 to 27, so the voice starts with no decoded
  // samples left over.
  vc.sample_idx = 28;
  vc.cur_addr = (static_cast<uint32_t>(params->start) * 8) & 0x7FFF0;
  vc.repeat_addr = (static_cast<uint32_t>(params->repeat) * 8) & 0x7FFF0;
  SpuSweep* sw = s.sweep_voice[kHwVoices + voice];
  volume_written(sw[0], params->volume_left);
  volume_written(sw[1], params->volume_right);
  ++s.key_on_count;
  // Recorded after the parameters are stored, because the event copies pitch, envelope and volume
  // settings from the slot's registers.
  spu_event_record(SPU_EVENT_KEYON, kHwVoices + voice, vc.cur_addr);
  return 1;
}

static bool play_args_ok(int voice, int bank, const SpuPrivateVoiceParams* params, int mode) {
  return voice >= 0 && voice < kHwVoices && bank >= 1 && bank < kBanks && sample_banks[bank].data &&
         params && mode >= 0 && mode <= 3;
}

int spu_private_voice_play(int voice, int bank, const SpuPrivateVoiceParams* params, int mode) {
  // Refused before the catch-up, so a failed call changes nothing. A claimed voice is out of reach
  // here, even for its owner, who must use the owned call.
  if (!play_args_ok(voice, bank, params, mode) || s.private_owners[voice] != 0) return 0;
  spu_catch_up();
  return private_play(voice, bank, params, mode);
}

int spu_private_voice_play_owned(uint64_t owner, int voice, int bank, const SpuPrivateVoiceParams* params,
                                 int mode) {
  // Owner 0 marks an unclaimed voice. Without this test, a caller passing 0 would match every free
  // voice.
  if (owner == 0 || !play_args_ok(voice, bank, params, mode) || s.private_owners[voice] != owner) return 0;
  spu_catch_up();
  return private_play(voice, bank, params, mode);
}

// Starts the release and does not silence the voice at once: its state stays set, so it still
// counts as active until the envelope has run out.
static void private_stop(int voice) {
  SpuVoice& vc = s.voices[kHwVoices + voice];
  spu_event_record(SPU_EVENT_KEYOFF, kHwVoices + voice, vc.cur_addr);
  vc.env_phase = 3;
  vc.env_counter = 0;
}

void spu_private_voice_stop(uint32_t mask) {
  spu_catch_up();
  for (int v = 0; v < kHwVoices; ++v) {
    // Claimed voices in the mask are passed over without an error; the owned call refuses the
    // whole mask instead.
    if ((mask & (1u << v)) && s.voices[kHwVoices + v].state && s.private_owners[v] == 0) private_stop(v);
  }
}

int spu_private_voice_stop_owned(uint64_t owner, uint32_t mask) {
  if (owner == 0 || !valid_mask(mask)) return 0;
  // All or nothing: ownership is checked for the whole mask before any voice is stopped. With mask
  // 0x5 and only voice 0 owned, voice 0 plays on too.
  for (int v = 0; v < kHwVoices; ++v)
    if ((mask & (1u << v)) && s.private_owners[v] != owner) return 0;
  spu_catch_up();
  for (int v = 0; v < kHwVoices; ++v)
    if ((mask & (1u << v)) && s.voices[kHwVoices + v].state) private_stop(v);
  return 1;
}

static int private_volume(int voice, int16_t left, int16_t right) {
  // The samples already due are mixed at the old volume first.
  spu_catch_up();
  s_plan_dirty |= 1ull << (kHwVoices + voice);
  // The volume is kept twice, as the register value and in the sweep state, and both must change
  // together. The cast keeps the bits: -1 is stored as 0xFFFF.
  s.private_regs[voice].volume_left = static_cast<uint16_t>(left);
  s.private_regs[voice].volume_right = static_cast<uint16_t>(right);
  volume_written(s.sweep_voice[kHwVoices + voice][0], static_cast<uint16_t>(left));
  volume_written(s.sweep_voice[kHwVoices + voice][1], static_cast<uint16_t>(right));
  return 1;
}

int spu_private_voice_volume(int voice, int16_t left, int16_t right) {
  if (voice < 0 || voice >= kHwVoices || s.private_owners[voice] != 0) return 0;
  return private_volume(voice, left, right);
}

int spu_private_voice_volume_owned(uint64_t owner, int voice, int16_t left, int16_t right) {
  if (owner == 0 || voice < 0 || voice >= kHwVoices || s.private_owners[voice] != owner) return 0;
  return private_volume(voice, left, right);
}

int spu_private_voice_claim(uint64_t owner, uint32_t mask) {
  if (owner == 0 || !valid_mask(mask)) return 0;
  // A voice may reach its end within the samples still due, so its state is tested only after they
  // are mixed.
  spu_catch_up();
  for (int v = 0; v < kHwVoices; ++v) {
    if (!(mask & (1u << v))) continue;
    uint64_t o = s.private_owners[v];
    if (o != 0 && o != owner) return 0;
    // An unclaimed voice that is still sounding cannot be taken over. Claiming again what one
    // already owns succeeds, even while it plays.
    if (o == 0 && s.voices[kHwVoices + v].state) return 0;
  }
  for (int v = 0; v < kHwVoices; ++v)
    if (mask & (1u << v)) s.private_owners[v] = owner;
  s.private_enabled = 1;
  return 1;
}

int spu_private_voice_release(uint64_t owner, uint32_t mask) {
  if (owner == 0 || !valid_mask(mask)) return 0;
  spu_catch_up();
  for (int v = 0; v < kHwVoices; ++v) {
    if (!(mask & (1u << v))) continue;
    // A sounding voice cannot be given back. After a stop the owner has to wait for the release to
    // finish and then call again.
    if (s.private_owners[v] != owner || s.voices[kHwVoices + v].state) return 0;
  }
  for (int v = 0; v < kHwVoices; ++v)
    if (mask & (1u << v)) s.private_owners[v] = 0;
  return 1;
}

uint64_t spu_private_voice_owner(int voice) {
  // A voice number out of range gives the same answer as an unclaimed voice.
  return (voice < 0 || voice >= kHwVoices) ? 0 : s.private_owners[voice];
}

// Does not catch up, so the answer is as of the last mixed sample.
uint32_t spu_private_voice_active(void) {
  uint32_t m = 0;
  for (int v = 0; v < kHwVoices; ++v)
    if (s.voices[kHwVoices + v].state) m |= 1u << v;
  return m;
}

// ---- SPU event ring ----

void spu_event_record(int kind, int voice, uint32_t address) {
  SpuEvent& e = s_events[s_event_idx];
  e.seq = s_event_seq++;
  e.frame = s_event_frame;
  e.kind = static_cast<uint8_t>(kind);
  e.voice = static_cast<uint8_t>(voice);
  e.address = address;
  // Interrupts belong to no voice and carry 255, and slot_regs must not be given a slot out of
  // range, so the settings are zeroed in these cases.
  if (kind == SPU_EVENT_IRQ || voice < 0 || voice >= kAllVoices) {
    e.pitch = e.adsr1 = e.adsr2 = e.volume_left = e.volume_right = 0;
  } else {
    const uint16_t* r = slot_regs(voice);
    e.pitch = r[V_PITCH];
    e.adsr1 = r[V_ADSR1];
    e.adsr2 = r[V_ADSR2];
    e.volume_left = r[V_VOL_L];
    e.volume_right = r[V_VOL_R];
  }
  s_event_idx = (s_event_idx + 1) & (SPU_EVENT_RING_RECORDS - 1);
}

uint64_t spu_event_total(void) { return s_event_seq; }

// Copies the newest records, oldest first, and leaves them in the ring, so repeated calls can
// return the same ones.
uint32_t spu_event_get(SpuEvent* out, uint32_t n) {
  if (!out) return 0;
  uint64_t avail = std::min<uint64_t>(s_event_seq, SPU_EVENT_RING_RECORDS);
  uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(n, avail));
  // The subtraction may go below zero; the mask brings it back into the ring. With index 3 and 5
  // records it starts 2 slots before the ring's end.
  uint32_t start = (s_event_idx - m) & (SPU_EVENT_RING_RECORDS - 1);
  for (uint32_t i = 0; i < m; ++i) out[i] = s_events[(start + i) & (SPU_EVENT_RING_RECORDS - 1)];
  return m;
}

void spu_event_reset(void) {
  // Only the records written since the last reset (the ring fills from its
  // start) are cleared: the rest never left zero, and clearing the whole
  // ring would touch every page of it at every boot.
  const uint64_t used = std::min<uint64_t>(s_event_seq, SPU_EVENT_RING_RECORDS);
  std::memset(s_events, 0, static_cast<size_t>(used) * sizeof(SpuEvent));
  // Numbering starts again at 0, while the frame number stamped on new records stays as last
  // noted.
  s_event_seq = 0;
  s_event_idx = 0;
}

void spu_event_note_frame(uint32_t frame) { s_event_frame = frame; }

// ---- State getters ----

static void fill_voice_state(int slot, SpuVoiceState* out) {
  // Serves both kinds of voice. The slot must already be valid: private voices follow the hardware
  // ones.
  const SpuVoice& vc = s.voices[slot];
  const uint16_t* r = slot_regs(slot);
  out->active = static_cast<uint32_t>(vc.state);
  out->volume_left = r[V_VOL_L];
  out->volume_right = r[V_VOL_R];
  out->pitch = r[V_PITCH];
  out->start = r[V_START];
  out->adsr1 = r[V_ADSR1];
  out->adsr2 = r[V_ADSR2];
  out->repeat = r[V_REPEAT];
  out->cur_addr = vc.cur_addr;
  out->repeat_addr = vc.repeat_addr;
  out->flags = vc.flags;
  out->sample_idx = static_cast<uint8_t>(vc.sample_idx);
  out->phase = static_cast<uint16_t>(vc.phase);
  out->env = vc.env;
  out->env_phase = vc.env_phase;
  // volume_left holds the setting as written; this is the level in effect now, which differs while
  // a sweep runs.
  out->cur_volume_left = static_cast<int16_t>(volume_of(r[V_VOL_L], s.sweep_voice[slot][0]));
  out->cur_volume_right = static_cast<int16_t>(volume_of(r[V_VOL_R], s.sweep_voice[slot][1]));
  out->bank = vc.bank;
  out->next_bank = vc.next_bank;
  if (slot < kHwVoices) {
    uint32_t eon = s.regs[R_EON_LO] | (static_cast<uint32_t>(s.regs[R_EON_HI]) << 16);
    uint32_t non = s.regs[R_NON_LO] | (static_cast<uint32_t>(s.regs[R_NON_HI]) << 16);
    // Bit 1 is reverb and bit 0 noise, the layout private voices store directly. A voice with only
    // its EON bit set reports 2.
    out->mode = static_cast<uint8_t>((((eon >> slot) & 1) << 1) | ((non >> slot) & 1));
  } else {
    out->mode = s.private_modes[slot - kHwVoices];
  }
}

void spu_get_voice_state(int voice, SpuVoiceState* out) {
  if (!out) return;
  // Cleared before the range check, so a bad voice number yields an all-zero state. The private
  // version returns 0 and leaves the output untouched.
  std::memset(out, 0, sizeof(*out));
  if (voice < 0 || voice >= kHwVoices) return;
  fill_voice_state(voice, out);
}

int spu_get_private_voice_state(int voice, SpuVoiceState* out) {
  if (!out || voice < 0 || voice >= kHwVoices) return 0;
  std::memset(out, 0, sizeof(*out));
  fill_voice_state(kHwVoices + voice, out);
  return 1;
}

static uint32_t hw_active_mask() {
  uint32_t m = 0;
  for (int v = 0; v < kHwVoices; ++v)
    if (s.voices[v].state) m |= 1u << v;
  return m;
}

void spu_get_global_state(SpuGlobalState* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  out->spucnt = s.regs[R_SPUCNT];
  out->main_volume_left = s.regs[R_MAIN_VOL_L];
  out->main_volume_right = s.regs[R_MAIN_VOL_R];
  // The latches keep all 32 written bits; only the 24 that stand for voices are reported.
  out->kon_latch = s.kon_latch & 0xFFFFFF;
  out->koff_latch = s.koff_latch & 0xFFFFFF;
  out->pmon = s.regs[R_PMON_LO] | (static_cast<uint32_t>(s.regs[R_PMON_HI]) << 16);
  out->non = s.regs[R_NON_LO] | (static_cast<uint32_t>(s.regs[R_NON_HI]) << 16);
  out->eon = s.regs[R_EON_LO] | (static_cast<uint32_t>(s.regs[R_EON_HI]) << 16);
  out->endx = s.endx_latch & 0xFFFFFF;
  out->active_mask = hw_active_mask();
  out->irq_flag = s.irq_flag;
  out->reverb_on = (s.regs[R_SPUCNT] & CNT_REVERB_WRITES) ? 1 : 0;
  out->irq_address = static_cast<uint32_t>(s.regs[R_IRQ_ADDR]) * 8;
  out->reverb_base = static_cast<uint32_t>(s.regs[R_MBASE]) * 8;
  out->rev_cur = s.rev_cur;
  out->capture_pos = s.capture_pos;
  out->noise_lfsr = s.noise_lfsr;
  for (int v = 0; v < kHwVoices; ++v) {
    if (voice_regs(v)[V_VOL_L] & VOL_SWEEP) out->sweep_left_mask |= 1u << v;
    if (voice_regs(v)[V_VOL_R] & VOL_SWEEP) out->sweep_right_mask |= 1u << v;
  }
  // Bit 0 is the left side, bit 1 the right; 3 means both sweep.
  out->main_sweep_mode = ((s.regs[R_MAIN_VOL_L] & VOL_SWEEP) ? 1u : 0u) | ((s.regs[R_MAIN_VOL_R] & VOL_SWEEP) ? 2u : 0u);
}

void spu_debug_info(SpuDebugInfo* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  out->spucnt = s.regs[R_SPUCNT];
  out->active_mask = hw_active_mask();
  for (int side = 0; side < 2; ++side) {
    uint16_t reg = s.regs[R_MAIN_VOL_L + side];
    // Brings both kinds of volume to one scale. A fixed volume is a signed 15-bit value, and the
    // shift pair extends its sign: 0x3FFF stays 0x3FFF, 0x7FFF becomes -1. A sweep level spans 16
    // bits and is halved to match.
    int16_t v = (reg & VOL_SWEEP) ? static_cast<int16_t>(s.sweep_main[side].level / 2)
                                  : static_cast<int16_t>(static_cast<int16_t>(reg << 1) >> 1);
    (side ? out->main_volume_right : out->main_volume_left) = v;
  }
  out->cd_volume_left = static_cast<int16_t>(s.regs[R_CD_VOL_L]);
  out->cd_volume_right = static_cast<int16_t>(s.regs[R_CD_VOL_R]);
  out->key_on_count = s.key_on_count;
  out->render_frames = render_frames;
  out->nonzero_frames = nonzero_frames;
  out->last_peak = last_peak;
  out->peak = peak;
  out->cd_frames = cd_frame_count;
  out->cd_push_frames = cd_push_frames;
  out->cd_overflow_frames = cd_overflow_frames;
  out->cd_underflow_frames = cd_underflow_frames;
}

uint64_t spu_render_blocks(void) { return g_spu_render_blocks; }

}  // extern "C"
