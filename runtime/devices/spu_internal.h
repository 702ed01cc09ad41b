// The sound processor's parts shared by its files: the register map and
// its constants, the architectural state (everything a snapshot carries),
// the rings and statistics the mixer fills, and the functions one file
// calls in another.
//   spu.cpp           start-up, registers, the sample clock, sound RAM
//                     transfers, the output and CD audio rings, sample banks
//                     and private voices, the event ring, state getters
//   spu_voices.cpp    envelopes and sweeps, voices, the sample engine and
//                     how long the interrupt address stays out of reach
//   spu_reverb.cpp    the reverb
//   spu_snapshot.cpp  the snapshots of the state and of the CD audio ring
//
// Register window (guest addresses, 16-bit registers):
//   1F801C00 + 16*v  voice v (0-23): +0 vol L, +2 vol R, +4 pitch (0x1000 = 44100 Hz),
//                    +6 start/8, +8 ADSR 1, +A ADSR 2, +C envelope level, +E repeat/8
//   1F801D80/D82     main volume L/R (bit 15: sweep mode)
//   1F801D84/D86     reverb output volume L/R
//   1F801D88/D8A     key on, voices 0-15 / 16-23
//   1F801D8C/D8E     key off, voices 0-15 / 16-23
//   1F801D90/D92     pitch modulation enable (PMON)
//   1F801D94/D96     noise enable (NON)
//   1F801D98/D9A     reverb send enable (EON)
//   1F801D9C/D9E     end flags (ENDX), read from the latch
//   1F801DA2         reverb work area start/8 (mBASE)
//   1F801DA4         interrupt address/8
//   1F801DA6         transfer address/8 (write mask 0x7FFF8 after scaling)
//   1F801DA8         transfer FIFO
//   1F801DAA         SPUCNT: 15 enable, 14 unmute, 10-13 noise shift, 8-9 noise step,
//                    7 reverb writes, 6 interrupt enable, 5 mirrored to SPUSTAT 7,
//                    2 CD audio reverb send, 0 CD audio enable
//   1F801DAC         transfer control (stored only)
//   1F801DAE         SPUSTAT, computed on read
//   1F801DB0/DB2     CD audio input volume L/R
//   1F801DB8/DBA     current main volume L/R (read only)
//   1F801DC0-DFF     reverb configuration
//   1F801E00-E5F     current voice volumes (read only)
#pragma once

#include <cstdint>

#include "devices/spu.h"

// Hidden, so that the files reach this state and these functions as one
// file would: PC-relative, never through the GOT or the PLT.
namespace tav_spu __attribute__((visibility("hidden"))) {

// ---- Register indices (halfword index into regs) ----
constexpr uint32_t kRegBase = 0x1F801C00u;
constexpr int R_MAIN_VOL_L = 0x180 / 2;
constexpr int R_MAIN_VOL_R = 0x182 / 2;
constexpr int R_REV_VOL_L = 0x184 / 2;
constexpr int R_REV_VOL_R = 0x186 / 2;
constexpr int R_KON_LO = 0x188 / 2;
constexpr int R_KON_HI = 0x18A / 2;
constexpr int R_KOFF_LO = 0x18C / 2;
constexpr int R_KOFF_HI = 0x18E / 2;
constexpr int R_PMON_LO = 0x190 / 2;
constexpr int R_PMON_HI = 0x192 / 2;
constexpr int R_NON_LO = 0x194 / 2;
constexpr int R_NON_HI = 0x196 / 2;
constexpr int R_EON_LO = 0x198 / 2;
constexpr int R_EON_HI = 0x19A / 2;
constexpr int R_ENDX_LO = 0x19C / 2;
constexpr int R_ENDX_HI = 0x19E / 2;
constexpr int R_MBASE = 0x1A2 / 2;
constexpr int R_IRQ_ADDR = 0x1A4 / 2;
constexpr int R_TRANSFER_ADDR = 0x1A6 / 2;
constexpr int R_FIFO = 0x1A8 / 2;
constexpr int R_SPUCNT = 0x1AA / 2;
constexpr int R_SPUSTAT = 0x1AE / 2;
constexpr int R_CD_VOL_L = 0x1B0 / 2;
constexpr int R_CD_VOL_R = 0x1B2 / 2;
constexpr int R_CUR_MAIN_L = 0x1B8 / 2;
constexpr int R_CUR_MAIN_R = 0x1BA / 2;
constexpr int R_REVERB = 0x1C0 / 2;

// Voice register slots (+0 .. +E) inside a voice block.
constexpr int V_VOL_L = 0, V_VOL_R = 1, V_PITCH = 2, V_START = 3, V_ADSR1 = 4, V_ADSR2 = 5,
              V_ENV = 6, V_REPEAT = 7;

// SPUCNT bits.
constexpr uint16_t CNT_ENABLE = 0x8000;
constexpr uint16_t CNT_REVERB_WRITES = 0x0080;
constexpr uint16_t CNT_IRQ_ENABLE = 0x0040;
constexpr uint16_t CNT_CD_REVERB = 0x0004;
constexpr uint16_t CNT_CD_ENABLE = 0x0001;
constexpr uint16_t CNT_ARMED = CNT_ENABLE | CNT_IRQ_ENABLE;

// Volume register bits (voice, main and private volumes).
constexpr uint16_t VOL_SWEEP = 0x8000;
constexpr uint16_t SWEEP_EXP = 0x4000;
constexpr uint16_t SWEEP_DEC = 0x2000;
constexpr uint16_t SWEEP_NEG = 0x1000;

// Reverb registers, in the order of 1F801DC0..DFE.
enum ReverbReg {
  dAPF1, dAPF2, vIIR, vCOMB1, vCOMB2, vCOMB3, vCOMB4, vWALL, vAPF1, vAPF2,
  mLSAME, mRSAME, mLCOMB1, mRCOMB1, mLCOMB2, mRCOMB2, dLSAME, dRSAME, mLDIFF, mRDIFF,
  mLCOMB3, mRCOMB3, mLCOMB4, mRCOMB4, dLDIFF, dRDIFF, mLAPF1, mRAPF1, mLAPF2, mRAPF2,
  vLIN, vRIN, kReverbRegs
};
static_assert(kReverbRegs == 32, "the reverb block is 32 registers");

constexpr uint32_t kRamMask = SPU_RAM_BYTES - 1;
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "sound RAM halfwords are copied in host order");
constexpr int kHwVoices = 24;
constexpr int kAllVoices = 48;
constexpr int kBanks = 32;
constexpr uint32_t kOutMask = SPU_OUTPUT_RING_FRAMES - 1;
static_assert((SPU_OUTPUT_RING_FRAMES & kOutMask) == 0, "output ring size is a power of two");

// ---- Architectural state (everything a snapshot carries lives here) ----
struct SpuVoice {
  int32_t state;        // 0 not keyed, 1 keyed on
  uint32_t cur_addr;    // next 16-byte block
  uint32_t repeat_addr;
  int32_t bank;         // 0 sound RAM, 1-31 sample bank
  int32_t next_bank;    // adopted by the next key on
  int16_t samples[31];  // [0..2] tail (samples 25-27 of the previous block), [3..30] current block
  int32_t sample_idx;   // 28 or more: fetch a block
  uint32_t phase;       // pitch counter fraction, 12 bits
  int16_t hist1, hist2;
  uint8_t flags;        // bit 0 end, bit 1 repeat, bit 2 loop start
  int16_t env;
  uint32_t env_counter;
  uint8_t env_phase;    // 0 attack, 1 decay, 2 sustain, 3 release
};

struct SpuSweep {
  int16_t level;
  uint32_t counter;
};

struct SpuState {
  uint16_t regs[256];
  SpuVoice voices[kAllVoices];
  SpuSweep sweep_voice[kAllVoices][2];
  SpuSweep sweep_main[2];
  uint32_t transfer_addr;
  uint32_t key_on_count;
  uint32_t endx_latch;
  uint32_t kon_latch;
  uint32_t koff_latch;
  uint8_t irq_flag;
  uint16_t noise_lfsr;
  uint32_t noise_timer;  // bits 0-13 accumulator, 14-16 phase
  uint32_t rev_cur;
  uint8_t rev_phase;
  int32_t rev_in_hold_l, rev_in_hold_r;
  int32_t rev_out_l, rev_out_r;
  uint32_t capture_pos;
  SpuPrivateVoiceParams private_regs[kHwVoices];
  uint8_t private_modes[kHwVoices];
  uint64_t private_owners[kHwVoices];
  int private_enabled;
  uint64_t clock;        // guest cycle of the last mixed sample boundary
  int clock_valid;
};

extern SpuState s;
extern uint8_t spu_ram[SPU_RAM_BYTES];

// CD audio ring.
extern int16_t cd_ring[SPU_CD_RING_FRAMES * 2];
extern uint32_t cd_read_pos, cd_write_pos, cd_frame_count;
extern uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;

// Sample banks (not saved: mods re-register them, the epoch tells them when).
struct SampleBank {
  uint8_t* data;
  uint32_t size;
};
extern SampleBank sample_banks[kBanks];

extern SpuPcmOverlayFn pcm_overlay;

// Not saved: the block the mixer fills and its statistics.
extern int16_t block[SPU_MAX_BLOCK_FRAMES * 2];
extern uint64_t g_spu_render_blocks;
extern uint64_t render_frames;
extern uint64_t nonzero_frames;
extern int32_t last_peak;
extern int32_t peak;

inline int16_t clamp16(int32_t v) {
  return static_cast<int16_t>(v < -0x8000 ? -0x8000 : (v > 0x7FFF ? 0x7FFF : v));
}

inline bool irq_armed() { return (s.regs[R_SPUCNT] & CNT_ARMED) == CNT_ARMED; }

inline uint16_t* voice_regs(int v) { return &s.regs[v * 8]; }

// Registers of slot v: the guest's voice registers, or a private voice's
// parameter block (laid out the same way).
inline const uint16_t* slot_regs(int v) {
  return v < kHwVoices ? &s.regs[v * 8]
                       : reinterpret_cast<const uint16_t*>(&s.private_regs[v - kHwVoices]);
}
static_assert(sizeof(SpuPrivateVoiceParams) == 16, "parameter block is eight halfwords");

// The interrupt-address check over [address, address + length); callers
// test irq_armed() first.
void irq_check(uint32_t address, uint32_t length);

// Effective level of a volume register: the sweep level in sweep mode,
// else the register times two.
inline int32_t volume_of(uint16_t reg, const SpuSweep& sw) {
  return (reg & VOL_SWEEP) ? sw.level : static_cast<int16_t>(static_cast<uint16_t>(reg * 2));
}
void volume_written(SpuSweep& sw, uint16_t value);

// Every voice slot, and the slots whose plans (spu_voices.cpp: what the
// mixer derives from a slot's registers) must be rebuilt before the next
// block.
constexpr uint64_t kAllSlots = (1ull << kAllVoices) - 1;
extern uint64_t s_plan_dirty;

// Key on and off of the hardware voices in mask.
void key_on(uint32_t mask);
void key_off(uint32_t mask);
// Mixes k samples into block.
void mix_block(uint32_t k);
// Whether the first k frames of block are known to be zero (a switched-off
// SPU with nothing else writing the block): they need no look and no copy.
bool block_known_silent(uint32_t k);
// Samples, from the next one to mix and up to `limit`, that certainly do
// not hit the interrupt address.
uint32_t samples_clear_of_irq(uint32_t limit);

// ---- Reverb ----

// One block's reverb set-up (not saved, rebuilt at every block: the
// registers cannot change inside one): the work area [base, 0x80000), each
// tap's offset reduced into it, and the volumes.
enum ReverbTap {
  tSAME_L_PREV, tSAME_L, tSAME_L_SRC, tSAME_R_PREV, tSAME_R, tSAME_R_SRC,
  tDIFF_L_PREV, tDIFF_L, tDIFF_L_SRC, tDIFF_R_PREV, tDIFF_R, tDIFF_R_SRC,
  tCOMB1_L, tCOMB2_L, tCOMB3_L, tCOMB4_L, tCOMB1_R, tCOMB2_R, tCOMB3_R, tCOMB4_R,
  tAPF1_L, tAPF1_L_SRC, tAPF1_R, tAPF1_R_SRC, tAPF2_L, tAPF2_L_SRC, tAPF2_R, tAPF2_R_SRC,
  kReverbTaps
};
static_assert(kReverbTaps == 28, "four reflections of three taps, eight combs, four all-passes of two");

struct ReverbPlan {
  int32_t base, size;
  bool check;  // every access runs the address check
  int32_t tap[kReverbTaps];
  int32_t viir, vwall, vlin, vrin, vcomb[4], vapf1, vapf2, vout_l, vout_r;
};

void reverb_plan(ReverbPlan& p, bool check);
// The plan of the current registers, reused while they stay the same.
const ReverbPlan& reverb_plan_cached(bool check);
// One reverb step from the inputs lin, rin (the work area written when
// enabled). Plain: the position lies inside the work area and no access
// runs the address check.
template <bool Plain>
void reverb_step(const ReverbPlan& p, int32_t lin, int32_t rin, bool enabled);

// The pump's deferral (spu.cpp): the state changed, what was worked out no
// longer holds.
extern bool s_clear_known;
inline void state_changed() { s_clear_known = false; }

}  // namespace tav_spu
