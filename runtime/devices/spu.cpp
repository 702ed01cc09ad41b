// Sound processor (SPU).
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
//
// The SPU has no clock of its own: spu_catch_up mixes every sample that has
// become due since the last call (one per 768 CPU cycles) and runs before
// every register access, DMA word, CD audio push and snapshot, so register
// changes always land between two output samples.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/crc32.h"
#include "base/snapshot.h"
#include "devices/audio_trace.h"
#include "core/cycles.h"
#include "psx_irq.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"

namespace {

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

// ADPCM prediction filters.
constexpr int32_t kF0[5] = {0, 60, 115, 98, 122};
constexpr int32_t kF1[5] = {0, 0, -52, -55, -60};

// Used when a voice's sample source is invalid: header 0, end flag, silence.
constexpr uint8_t kSilentBlock[16] = {0, 1};

// The console's Gaussian interpolation weights.
constexpr int16_t spu_gauss_table[512] = {
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001, -0x0001,
    0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000, 0x0001,
    0x0001, 0x0001, 0x0001, 0x0002, 0x0002, 0x0002, 0x0003, 0x0003,
    0x0003, 0x0004, 0x0004, 0x0005, 0x0005, 0x0006, 0x0007, 0x0007,
    0x0008, 0x0009, 0x0009, 0x000A, 0x000B, 0x000C, 0x000D, 0x000E,
    0x000F, 0x0010, 0x0011, 0x0012, 0x0013, 0x0015, 0x0016, 0x0018,
    0x0019, 0x001B, 0x001C, 0x001E, 0x0020, 0x0021, 0x0023, 0x0025,
    0x0027, 0x0029, 0x002C, 0x002E, 0x0030, 0x0033, 0x0035, 0x0038,
    0x003A, 0x003D, 0x0040, 0x0043, 0x0046, 0x0049, 0x004D, 0x0050,
    0x0054, 0x0057, 0x005B, 0x005F, 0x0063, 0x0067, 0x006B, 0x006F,
    0x0074, 0x0078, 0x007D, 0x0082, 0x0087, 0x008C, 0x0091, 0x0096,
    0x009C, 0x00A1, 0x00A7, 0x00AD, 0x00B3, 0x00BA, 0x00C0, 0x00C7,
    0x00CD, 0x00D4, 0x00DB, 0x00E3, 0x00EA, 0x00F2, 0x00FA, 0x0101,
    0x010A, 0x0112, 0x011B, 0x0123, 0x012C, 0x0135, 0x013F, 0x0148,
    0x0152, 0x015C, 0x0166, 0x0171, 0x017B, 0x0186, 0x0191, 0x019C,
    0x01A8, 0x01B4, 0x01C0, 0x01CC, 0x01D9, 0x01E5, 0x01F2, 0x0200,
    0x020D, 0x021B, 0x0229, 0x0237, 0x0246, 0x0255, 0x0264, 0x0273,
    0x0283, 0x0293, 0x02A3, 0x02B4, 0x02C4, 0x02D6, 0x02E7, 0x02F9,
    0x030B, 0x031D, 0x0330, 0x0343, 0x0356, 0x036A, 0x037E, 0x0392,
    0x03A7, 0x03BC, 0x03D1, 0x03E7, 0x03FC, 0x0413, 0x042A, 0x0441,
    0x0458, 0x0470, 0x0488, 0x04A0, 0x04B9, 0x04D2, 0x04EC, 0x0506,
    0x0520, 0x053B, 0x0556, 0x0572, 0x058E, 0x05AA, 0x05C7, 0x05E4,
    0x0601, 0x061F, 0x063E, 0x065C, 0x067C, 0x069B, 0x06BB, 0x06DC,
    0x06FD, 0x071E, 0x0740, 0x0762, 0x0784, 0x07A7, 0x07CB, 0x07EF,
    0x0813, 0x0838, 0x085D, 0x0883, 0x08A9, 0x08D0, 0x08F7, 0x091E,
    0x0946, 0x096F, 0x0998, 0x09C1, 0x09EB, 0x0A16, 0x0A40, 0x0A6C,
    0x0A98, 0x0AC4, 0x0AF1, 0x0B1E, 0x0B4C, 0x0B7A, 0x0BA9, 0x0BD8,
    0x0C07, 0x0C38, 0x0C68, 0x0C99, 0x0CCB, 0x0CFD, 0x0D30, 0x0D63,
    0x0D97, 0x0DCB, 0x0E00, 0x0E35, 0x0E6B, 0x0EA1, 0x0ED7, 0x0F0F,
    0x0F46, 0x0F7F, 0x0FB7, 0x0FF1, 0x102A, 0x1065, 0x109F, 0x10DB,
    0x1116, 0x1153, 0x118F, 0x11CD, 0x120B, 0x1249, 0x1288, 0x12C7,
    0x1307, 0x1347, 0x1388, 0x13C9, 0x140B, 0x144D, 0x1490, 0x14D4,
    0x1517, 0x155C, 0x15A0, 0x15E6, 0x162C, 0x1672, 0x16B9, 0x1700,
    0x1747, 0x1790, 0x17D8, 0x1821, 0x186B, 0x18B5, 0x1900, 0x194B,
    0x1996, 0x19E2, 0x1A2E, 0x1A7B, 0x1AC8, 0x1B16, 0x1B64, 0x1BB3,
    0x1C02, 0x1C51, 0x1CA1, 0x1CF1, 0x1D42, 0x1D93, 0x1DE5, 0x1E37,
    0x1E89, 0x1EDC, 0x1F2F, 0x1F82, 0x1FD6, 0x202A, 0x207F, 0x20D4,
    0x2129, 0x217F, 0x21D5, 0x222C, 0x2282, 0x22DA, 0x2331, 0x2389,
    0x23E1, 0x2439, 0x2492, 0x24EB, 0x2545, 0x259E, 0x25F8, 0x2653,
    0x26AD, 0x2708, 0x2763, 0x27BE, 0x281A, 0x2876, 0x28D2, 0x292E,
    0x298B, 0x29E7, 0x2A44, 0x2AA1, 0x2AFF, 0x2B5C, 0x2BBA, 0x2C18,
    0x2C76, 0x2CD4, 0x2D33, 0x2D91, 0x2DF0, 0x2E4F, 0x2EAE, 0x2F0D,
    0x2F6C, 0x2FCC, 0x302B, 0x308B, 0x30EA, 0x314A, 0x31AA, 0x3209,
    0x3269, 0x32C9, 0x3329, 0x3389, 0x33E9, 0x3449, 0x34A9, 0x3509,
    0x3569, 0x35C9, 0x3629, 0x3689, 0x36E8, 0x3748, 0x37A8, 0x3807,
    0x3867, 0x38C6, 0x3926, 0x3985, 0x39E4, 0x3A43, 0x3AA2, 0x3B00,
    0x3B5F, 0x3BBD, 0x3C1B, 0x3C79, 0x3CD7, 0x3D35, 0x3D92, 0x3DEF,
    0x3E4C, 0x3EA9, 0x3F05, 0x3F62, 0x3FBD, 0x4019, 0x4074, 0x40D0,
    0x412A, 0x4185, 0x41DF, 0x4239, 0x4292, 0x42EB, 0x4344, 0x439C,
    0x43F4, 0x444C, 0x44A3, 0x44FA, 0x4550, 0x45A6, 0x45FC, 0x4651,
    0x46A6, 0x46FA, 0x474E, 0x47A1, 0x47F4, 0x4846, 0x4898, 0x48E9,
    0x493A, 0x498A, 0x49D9, 0x4A29, 0x4A77, 0x4AC5, 0x4B13, 0x4B5F,
    0x4BAC, 0x4BF7, 0x4C42, 0x4C8D, 0x4CD7, 0x4D20, 0x4D68, 0x4DB0,
    0x4DF7, 0x4E3E, 0x4E84, 0x4EC9, 0x4F0E, 0x4F52, 0x4F95, 0x4FD7,
    0x5019, 0x505A, 0x509A, 0x50DA, 0x5118, 0x5156, 0x5194, 0x51D0,
    0x520C, 0x5247, 0x5281, 0x52BA, 0x52F3, 0x532A, 0x5361, 0x5397,
    0x53CC, 0x5401, 0x5434, 0x5467, 0x5499, 0x54CA, 0x54FA, 0x5529,
    0x5558, 0x5585, 0x55B2, 0x55DE, 0x5609, 0x5632, 0x565B, 0x5684,
    0x56AB, 0x56D1, 0x56F6, 0x571B, 0x573E, 0x5761, 0x5782, 0x57A3,
    0x57C3, 0x57E2, 0x57FF, 0x581C, 0x5838, 0x5853, 0x586D, 0x5886,
    0x589E, 0x58B5, 0x58CB, 0x58E0, 0x58F4, 0x5907, 0x5919, 0x592A,
    0x593A, 0x5949, 0x5958, 0x5965, 0x5971, 0x597C, 0x5986, 0x598F,
    0x5997, 0x599E, 0x59A4, 0x59A9, 0x59AD, 0x59B0, 0x59B2, 0x59B3,
};

// The four weights that one interpolation position applies to samples
// n-3, n-2, n-1 and n, gathered so that a position reads them in one go.
struct GaussRow {
  int16_t w[4];
};
constexpr auto make_gauss_rows() {
  struct Rows {
    GaussRow r[256];
  } rows{};
  for (int i = 0; i < 256; ++i) {
    rows.r[i].w[0] = spu_gauss_table[255 - i];
    rows.r[i].w[1] = spu_gauss_table[511 - i];
    rows.r[i].w[2] = spu_gauss_table[256 + i];
    rows.r[i].w[3] = spu_gauss_table[i];
  }
  return rows;
}
constexpr auto kGaussRows = make_gauss_rows();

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

SpuState s;
alignas(64) uint8_t spu_ram[SPU_RAM_BYTES];

// Output ring towards the host pump.
int16_t s_out[SPU_OUTPUT_RING_FRAMES * 2];
uint32_t s_out_head;
uint32_t s_out_count;
uint64_t s_out_drops;  // never reset

// CD audio ring.
int16_t cd_ring[SPU_CD_RING_FRAMES * 2];
uint32_t cd_read_pos, cd_write_pos, cd_frame_count;
uint64_t cd_push_frames, cd_overflow_frames, cd_underflow_frames;

// Sample banks (not saved: mods re-register them, the epoch tells them when).
struct SampleBank {
  uint8_t* data;
  uint32_t size;
};
SampleBank sample_banks[kBanks];
uint32_t sample_bank_epoch;

// Hooks.
SpuOutputGateFn s_output_gate;
SpuPcmOverlayFn pcm_overlay;

// ---- Not saved: mixing scratch, statistics, the event ring ----
int s_catching_up;
int16_t block[SPU_MAX_BLOCK_FRAMES * 2];
int16_t s_voice_sum[SPU_MAX_BLOCK_FRAMES * 2];
uint64_t g_spu_render_blocks;
uint64_t render_frames;
uint64_t nonzero_frames;
int32_t last_peak;
int32_t peak;

SpuEvent s_events[SPU_EVENT_RING_RECORDS];
uint64_t s_event_seq;
uint32_t s_event_idx;
uint32_t s_event_frame;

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

// ---- Envelope and sweep unit ----

// The step and counter increment of one envelope rate, with the variant
// that exponential increase uses above level 0x5FFF; max_rate is the highest
// rate the field can hold, at which the envelope stands still.
struct EnvParams {
  int32_t step, step_hi;
  uint32_t inc, inc_hi;
  bool exp_inc, exp_dec;
};

constexpr EnvParams env_params(int rate, bool decrease, bool exponential, int max_rate) {
  EnvParams p{};
  int32_t step = decrease ? (rate & 3) - 8 : 7 - (rate & 3);
  uint32_t inc;
  if (rate < 44) {
    step *= 1 << ((47 - rate) / 4);
    inc = 0x8000;
  } else if (rate < 48) {
    inc = 0x8000;
  } else {
    inc = 0x8000u >> (rate / 4 - 11);
  }
  int32_t step_hi = step;
  uint32_t inc_hi = inc;
  if (rate < 40) {
    step_hi >>= 2;
  } else if (rate < 44) {
    step_hi >>= 1;
    inc_hi = 0x4000;
  } else if (rate < 48) {
    inc_hi = 0x2000;
  } else {
    inc_hi >>= 2;
  }
  if (rate >= 48 && inc == 0 && rate != max_rate) inc = 1;
  if (rate >= 48 && inc_hi == 0 && rate != max_rate) inc_hi = 1;
  p.step = step;
  p.inc = inc;
  p.exp_inc = exponential && !decrease;
  p.exp_dec = exponential && decrease;
  p.step_hi = p.exp_inc ? step_hi : step;
  p.inc_hi = p.exp_inc ? inc_hi : inc;
  return p;
}

// One update of a level (0-0x7FFF). Most updates only advance the
// counter: the step is worked out only when the counter overflows.
inline int32_t env_apply(int32_t level, uint32_t& counter, const EnvParams& p) {
  const bool hi = (level & 0x7FFF) > 0x5FFF;
  counter += hi ? p.inc_hi : p.inc;
  if (!(counter & 0x8000)) return level;
  counter = 0;
  int32_t step = hi ? p.step_hi : p.step;
  if (p.exp_dec) step = (step * static_cast<int16_t>(level)) >> 15;
  int32_t n = level + step;
  return n < 0 ? 0 : (n > 0x7FFF ? 0x7FFF : n);
}

inline int32_t env_step(int32_t level, uint32_t& counter, int rate, bool decrease, bool exponential,
                        int max_rate) {
  return env_apply(level, counter, env_params(rate, decrease, exponential, max_rate));
}

void sweep_step(SpuSweep& sw, uint16_t reg) {
  bool neg = (reg & SWEEP_NEG) != 0;
  int32_t lvl = neg ? -static_cast<int32_t>(sw.level) : sw.level;
  lvl = std::clamp(lvl, 0, 0x7FFF);
  lvl = env_step(lvl, sw.counter, reg & 0x7F, (reg & SWEEP_DEC) != 0, (reg & SWEEP_EXP) != 0, 127);
  lvl = std::clamp(lvl, 0, 0x7FFF);
  sw.level = static_cast<int16_t>(neg ? -lvl : lvl);
}

// Derived per slot from its registers (not saved, rebuilt when a register
// of the slot changes): the envelope parameters of the four phases, the
// sustain level and the voice's routing.
struct VoicePlan {
  EnvParams phase[4];
  int32_t sustain_level;
  int32_t volume[2];  // fixed volume (register x 2), when that side does not sweep
  bool sweep[2];
  bool noise, send, pmon;
  uint8_t held;  // bit n: phase n (sustain or release) never moves, whatever the level
};

VoicePlan s_plans[kAllVoices];
constexpr uint64_t kAllSlots = (1ull << kAllVoices) - 1;
uint64_t s_plan_dirty = kAllSlots;
uint64_t s_sweep_slots;  // slots whose plan has a volume in sweep mode

void build_plan(int v);

inline void adsr_core(int16_t& env, uint32_t& counter, uint8_t& phase, const VoicePlan& p) {
  if ((p.held >> phase) & 1) return;
  switch (phase) {
    case 0:
      if (env != 0x7FFF) {
        env = static_cast<int16_t>(env_apply(env, counter, p.phase[0]));
        return;
      }
      phase = 1;
      [[fallthrough]];
    case 1:
      env = static_cast<int16_t>(env_apply(env, counter, p.phase[1]));
      if (env < p.sustain_level) phase = 2;
      return;
    case 2: env = static_cast<int16_t>(env_apply(env, counter, p.phase[2])); return;
    default: env = static_cast<int16_t>(env_apply(env, counter, p.phase[3])); return;
  }
}

inline void adsr_step(SpuVoice& vc, const VoicePlan& p) { adsr_core(vc.env, vc.env_counter, vc.env_phase, p); }

// Effective level of a volume register: the sweep level in sweep mode,
// else the register times two.
inline int32_t volume_of(uint16_t reg, const SpuSweep& sw) {
  return (reg & VOL_SWEEP) ? sw.level : static_cast<int16_t>(static_cast<uint16_t>(reg * 2));
}

void volume_written(SpuSweep& sw, uint16_t value) {
  if (!(value & VOL_SWEEP)) sw.level = static_cast<int16_t>(static_cast<uint16_t>(value * 2));
  sw.counter = 0;
}

// The noise generator's rate as SPUCNT sets it, taken once per block.
struct NoiseRate {
  uint32_t add, keep, mult;
};

inline NoiseRate noise_rate(uint16_t cnt) {
  const uint32_t shift = (cnt >> 10) & 0xF;
  const uint32_t a = 1u << shift;
  return {a, ~(a - 1), shift == 15 ? 4u : ((cnt >> 8) & 3) + 4};
}

inline void noise_clock(const NoiseRate& nr) {
  uint32_t acc = ((s.noise_timer & 0x3FFF) & nr.keep) + nr.add;
  uint32_t carry = acc >> 14;
  acc &= 0x3FFF;
  uint32_t ph = ((s.noise_timer >> 14) & 7) + carry * nr.mult;
  s.noise_timer = acc | ((ph & 7) << 14);
  if (ph > 7) {
    uint16_t l = s.noise_lfsr;
    uint32_t fb = ((l >> 15) ^ (l >> 12) ^ (l >> 11) ^ (l >> 10)) & 1;
    s.noise_lfsr = static_cast<uint16_t>((l << 1) | (~fb & 1));
  }
}

void build_plan(int v) {
  const uint16_t* r = slot_regs(v);
  const uint16_t a1 = r[V_ADSR1], a2 = r[V_ADSR2];
  VoicePlan& p = s_plans[v];
  p.phase[0] = env_params((a1 >> 8) & 0x7F, false, (a1 & 0x8000) != 0, 127);
  p.phase[1] = env_params(((a1 >> 4) & 0xF) * 4, true, true, 60);
  p.phase[2] = env_params((a2 >> 6) & 0x7F, (a2 & 0x4000) != 0, (a2 & 0x8000) != 0, 127);
  p.phase[3] = env_params((a2 & 0x1F) * 4, true, (a2 & 0x20) != 0, 124);
  p.sustain_level = static_cast<int32_t>(((a1 & 0xF) + 1) * 0x800);
  p.held = 0;
  for (int ph = 2; ph < 4; ++ph)
    if ((p.phase[ph].inc | p.phase[ph].inc_hi) == 0) p.held |= static_cast<uint8_t>(1u << ph);
  for (int side = 0; side < 2; ++side) {
    p.sweep[side] = (r[V_VOL_L + side] & VOL_SWEEP) != 0;
    p.volume[side] = static_cast<int16_t>(static_cast<uint16_t>(r[V_VOL_L + side] * 2));
  }
  if (p.sweep[0] || p.sweep[1])
    s_sweep_slots |= 1ull << v;
  else
    s_sweep_slots &= ~(1ull << v);
  if (v < kHwVoices) {
    const uint32_t non = s.regs[R_NON_LO] | (static_cast<uint32_t>(s.regs[R_NON_HI]) << 16);
    const uint32_t eon = s.regs[R_EON_LO] | (static_cast<uint32_t>(s.regs[R_EON_HI]) << 16);
    const uint32_t pmon = s.regs[R_PMON_LO] | (static_cast<uint32_t>(s.regs[R_PMON_HI]) << 16);
    p.noise = (non >> v) & 1;
    p.send = (eon >> v) & 1;
    p.pmon = v > 0 && ((pmon >> v) & 1);
  } else {
    p.noise = (s.private_modes[v - kHwVoices] & 1) != 0;
    p.send = (s.private_modes[v - kHwVoices] & 2) != 0;
    p.pmon = false;
  }
}

inline void refresh_plans(int slots) {
  const uint64_t in_use = (1ull << slots) - 1;
  for (uint64_t m = s_plan_dirty & in_use; m; m &= m - 1) build_plan(__builtin_ctzll(m));
  s_plan_dirty &= ~in_use;
}

// ---- Voices ----

void reset_voice(SpuVoice& vc) {
  int32_t nb = vc.next_bank;
  std::memset(&vc, 0, sizeof(vc));
  vc.bank = nb;
}

void key_on(uint32_t mask) {
  for (int v = 0; v < kHwVoices; ++v) {
    if (!(mask & (1u << v))) continue;
    s.endx_latch &= ~(1u << v);
    SpuVoice& vc = s.voices[v];
    reset_voice(vc);
    vc.state = 1;
    vc.sample_idx = 28;
    vc.cur_addr = (static_cast<uint32_t>(voice_regs(v)[V_START]) * 8) & 0x7FFF0;
    vc.repeat_addr = (static_cast<uint32_t>(voice_regs(v)[V_REPEAT]) * 8) & 0x7FFF0;
    ++s.key_on_count;
    spu_event_record(SPU_EVENT_KEYON, v, vc.cur_addr);
  }
}

void key_off(uint32_t mask) {
  for (int v = 0; v < kHwVoices; ++v) {
    if (!(mask & (1u << v)) || s.voices[v].state == 0) continue;
    spu_event_record(SPU_EVENT_KEYOFF, v, s.voices[v].cur_addr);
    s.voices[v].env_phase = 3;
    s.voices[v].env_counter = 0;
  }
}

void fetch_block(int v, SpuVoice& vc) {
  bool hw = v < kHwVoices;
  if (vc.flags & 1) {
    vc.cur_addr = vc.repeat_addr & kRamMask;
    if (vc.flags & 2) {
      if (vc.state) spu_event_record(SPU_EVENT_END_LOOP, v, vc.repeat_addr);
    } else {
      if (vc.state) spu_event_record(SPU_EVENT_END_STOP, v, vc.cur_addr);
      vc.env_phase = 3;
      vc.env_counter = 0;
      vc.env = 0;
    }
  }
  uint32_t addr = vc.cur_addr & kRamMask;
  uint32_t next = addr + 16;
  if (next > SPU_RAM_BYTES) {
    addr = 0;
    next = 16;
  }
  const uint8_t* src = kSilentBlock;
  if (vc.bank == 0) {
    if (irq_armed()) irq_check(addr, 16);
    src = &spu_ram[addr];
  } else if (vc.bank > 0 && vc.bank < kBanks && sample_banks[vc.bank].data &&
             sample_banks[vc.bank].size >= 16 && sample_banks[vc.bank].size - 16 >= addr) {
    src = sample_banks[vc.bank].data + addr;
  }
  uint8_t header = src[0];
  int shift = std::min(header & 0xF, 12);
  int filter = header >> 4;
  int32_t f0 = 0, f1 = 0;
  if (header <= 79) {
    f0 = kF0[filter];
    f1 = kF1[filter];
  }
  vc.samples[0] = vc.samples[28];
  vc.samples[1] = vc.samples[29];
  vc.samples[2] = vc.samples[30];
  int32_t h1 = vc.hist1, h2 = vc.hist2;
  int16_t* out = &vc.samples[3];
  for (int i = 0; i < 14; ++i) {
    uint8_t byte = src[2 + i];
    for (int n = 0; n < 2; ++n) {
      int32_t nib = (n == 0) ? (byte & 0xF) : (byte >> 4);
      int32_t smp = static_cast<int16_t>(static_cast<uint16_t>(nib << 12)) >> shift;
      smp += (f0 * h1 + f1 * h2 + 32) >> 6;
      smp = clamp16(smp);
      h2 = h1;
      h1 = smp;
      *out++ = static_cast<int16_t>(smp);
    }
  }
  vc.hist1 = static_cast<int16_t>(h1);
  vc.hist2 = static_cast<int16_t>(h2);
  vc.flags = src[1];
  if (vc.flags & 4) {
    vc.repeat_addr = addr;
    if (hw) voice_regs(v)[V_REPEAT] = static_cast<uint16_t>(addr / 8);
  }
  vc.cur_addr = next;
  if ((vc.flags & 1) && hw) s.endx_latch |= 1u << v;
  vc.sample_idx -= 28;
}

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

inline int32_t rreg(int r) { return static_cast<int16_t>(s.regs[R_REVERB + r]); }
inline int32_t rpos(int r) { return static_cast<int32_t>(s.regs[R_REVERB + r]) * 8; }
inline int32_t mul15(int32_t a, int32_t b) { return (a * b) >> 15; }

// A position in [0, size) congruent to m.
inline int32_t wrap_into(int32_t m, int32_t size) {
  m %= size;
  return m < 0 ? m + size : m;
}

void reverb_plan(ReverbPlan& p, bool check) {
  p.base = static_cast<int32_t>(s.regs[R_MBASE]) * 8;
  p.size = static_cast<int32_t>(SPU_RAM_BYTES) - p.base;
  p.check = check;
  struct Reflection {
    int dest, src;
  };
  static constexpr Reflection kRefl[4] = {{mLSAME, dLSAME}, {mRSAME, dRSAME}, {mLDIFF, dRDIFF}, {mRDIFF, dLDIFF}};
  int32_t* t = p.tap;
  for (const Reflection& r : kRefl) {
    *t++ = rpos(r.dest) - 2;
    *t++ = rpos(r.dest);
    *t++ = rpos(r.src);
  }
  for (int comb : {mLCOMB1, mLCOMB2, mLCOMB3, mLCOMB4, mRCOMB1, mRCOMB2, mRCOMB3, mRCOMB4}) *t++ = rpos(comb);
  struct Allpass {
    int pos, disp;
  };
  static constexpr Allpass kApf[4] = {{mLAPF1, dAPF1}, {mRAPF1, dAPF1}, {mLAPF2, dAPF2}, {mRAPF2, dAPF2}};
  for (const Allpass& a : kApf) {
    *t++ = rpos(a.pos);
    *t++ = rpos(a.pos) - rpos(a.disp);
  }
  for (int32_t& off : p.tap) off = wrap_into(off, p.size);
  p.viir = rreg(vIIR);
  p.vwall = rreg(vWALL);
  p.vlin = rreg(vLIN);
  p.vrin = rreg(vRIN);
  for (int i = 0; i < 4; ++i) p.vcomb[i] = rreg(vCOMB1 + i);
  p.vapf1 = rreg(vAPF1);
  p.vapf2 = rreg(vAPF2);
  p.vout_l = static_cast<int16_t>(s.regs[R_REV_VOL_L]);
  p.vout_r = static_cast<int16_t>(s.regs[R_REV_VOL_R]);
}

// The plan of the last block and the registers it was built from: with the
// SPU's interrupt enabled the sample event mixes one sample per block, and
// the taps' reductions would cost more than the sample itself. A block
// whose registers and check match reuses it.
struct ReverbPlanCache {
  uint16_t taps[kReverbRegs];
  uint16_t base, vol_l, vol_r;
  bool check;
  bool valid;
  ReverbPlan plan;
};
ReverbPlanCache s_rev_cache;

const ReverbPlan& reverb_plan_cached(bool check) {
  ReverbPlanCache& c = s_rev_cache;
  if (!c.valid || c.check != check || c.base != s.regs[R_MBASE] || c.vol_l != s.regs[R_REV_VOL_L] ||
      c.vol_r != s.regs[R_REV_VOL_R] || std::memcmp(c.taps, &s.regs[R_REVERB], sizeof(c.taps)) != 0) {
    reverb_plan(c.plan, check);
    std::memcpy(c.taps, &s.regs[R_REVERB], sizeof(c.taps));
    c.base = s.regs[R_MBASE];
    c.vol_l = s.regs[R_REV_VOL_L];
    c.vol_r = s.regs[R_REV_VOL_R];
    c.check = check;
    c.valid = true;
  }
  return c.plan;
}

// The work area as one reverb step sees it, addressed relative to the
// current position. The position normally lies inside the work area, so
// that a tap's address is its offset plus the position, less the area's
// length past its end; only a loaded image whose position lies below the
// area takes the general reduction. Plain: the position lies inside and no
// access runs the address check (the common case, decided per step); the
// step then reduces every tap's address at once, four lanes at a time.
template <bool Plain>
struct WorkArea;

template <>
struct WorkArea<true> {
  alignas(16) uint32_t a[kReverbTaps];

  WorkArea(const ReverbPlan& p, int32_t position) {
#if defined(__SSE2__)
    static_assert(kReverbTaps % 4 == 0, "taps come in whole lanes");
    const __m128i rel = _mm_set1_epi32(position);
    const __m128i last = _mm_set1_epi32(p.size - 1);
    const __m128i size = _mm_set1_epi32(p.size);
    const __m128i base = _mm_set1_epi32(p.base);
    const __m128i mask = _mm_set1_epi32(0x7FFFE);
    for (int t = 0; t < kReverbTaps; t += 4) {
      __m128i m = _mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&p.tap[t])), rel);
      m = _mm_sub_epi32(m, _mm_and_si128(_mm_cmpgt_epi32(m, last), size));
      _mm_store_si128(reinterpret_cast<__m128i*>(&a[t]), _mm_and_si128(_mm_add_epi32(m, base), mask));
    }
#else
    for (int t = 0; t < kReverbTaps; ++t) {
      int32_t m = position + p.tap[t];
      if (m >= p.size) m -= p.size;
      a[t] = static_cast<uint32_t>(p.base + m) & 0x7FFFE;
    }
#endif
  }

  int32_t read(int tap) const {
    int16_t v;
    std::memcpy(&v, &spu_ram[a[tap]], 2);
    return v;
  }

  void write(int tap, int32_t value) const {
    const int16_t v = clamp16(value);
    std::memcpy(&spu_ram[a[tap]], &v, 2);
  }
};

template <>
struct WorkArea<false> {
  const ReverbPlan& p;
  int32_t rel;
  bool inside;

  WorkArea(const ReverbPlan& plan, int32_t position)
      : p(plan), rel(position), inside(static_cast<uint32_t>(position) < static_cast<uint32_t>(plan.size)) {}

  uint32_t addr(int tap) const {
    int32_t m = rel + p.tap[tap];
    if (m >= p.size) m -= p.size;
    if (!inside) m = wrap_into(m, p.size);
    return static_cast<uint32_t>(p.base + m) & 0x7FFFE;
  }

  int32_t read(int tap) const {
    const uint32_t a = addr(tap);
    if (p.check) irq_check(a, 2);
    int16_t v;
    std::memcpy(&v, &spu_ram[a], 2);
    return v;
  }

  void write(int tap, int32_t value) const {
    const uint32_t a = addr(tap);
    if (p.check) irq_check(a, 2);
    const int16_t v = clamp16(value);
    std::memcpy(&spu_ram[a], &v, 2);
  }
};

template <bool Plain>
void reverb_step(const ReverbPlan& p, int32_t lin, int32_t rin, bool enabled) {
  const WorkArea<Plain> wa(p, static_cast<int32_t>(s.rev_cur) - p.base);
  const int32_t in_l = mul15(lin, p.vlin);
  const int32_t in_r = mul15(rin, p.vrin);
  for (int r = 0; r < 4; ++r) {
    const int t = r * 3;
    int32_t prev = wa.read(t);
    int32_t wall = wa.read(t + 2);
    if (enabled) {
      int32_t inner = ((r & 1) ? in_r : in_l) + mul15(wall, p.vwall) - prev;
      wa.write(t + 1, prev + mul15(inner, p.viir));
    }
  }
  int32_t L = 0, R = 0;
  for (int i = 0; i < 4; ++i) L += mul15(wa.read(tCOMB1_L + i), p.vcomb[i]);
  for (int i = 0; i < 4; ++i) R += mul15(wa.read(tCOMB1_R + i), p.vcomb[i]);
  // The second read of the source may see the write when the two coincide.
  auto allpass = [&](int32_t x, int tap, int32_t v) {
    int32_t x1 = x - mul15(wa.read(tap + 1), v);
    if (enabled) wa.write(tap, x1);
    return wa.read(tap + 1) + mul15(clamp16(x1), v);
  };
  L = allpass(L, tAPF1_L, p.vapf1);
  R = allpass(R, tAPF1_R, p.vapf1);
  L = allpass(L, tAPF2_L, p.vapf2);
  R = allpass(R, tAPF2_R, p.vapf2);
  s.rev_out_l = mul15(clamp16(L), p.vout_l);
  s.rev_out_r = mul15(clamp16(R), p.vout_r);
  s.rev_cur = std::max(static_cast<uint32_t>(p.base), (s.rev_cur + 2) & 0x7FFFE);
}

// ---- Output ring ----

void output_append(const int16_t* frames, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t slot;
    if (s_out_count < SPU_OUTPUT_RING_FRAMES) {
      slot = (s_out_head + s_out_count) & kOutMask;
      ++s_out_count;
    } else {
      s_out_head = (s_out_head + 1) & kOutMask;
      ++s_out_drops;
      slot = (s_out_head - 1) & kOutMask;
    }
    s_out[slot * 2] = frames[i * 2];
    s_out[slot * 2 + 1] = frames[i * 2 + 1];
  }
}

// ---- Sample engine ----

inline void capture_write(uint32_t offset, int16_t value) {
  uint32_t a = offset + s.capture_pos;
  if (irq_armed()) irq_check(a, 2);
  spu_ram[a] = static_cast<uint8_t>(value);
  spu_ram[a + 1] = static_cast<uint8_t>(static_cast<uint16_t>(value) >> 8);
}

// Gaussian interpolation at block position x[3] (x[0..2] are the three
// samples before it), then the envelope. A 16-bit value times a level of at
// most 0x7FFF, shifted by 15, always fits 16 bits: no clamp is needed.
inline int32_t interpolate(const int16_t* x, uint32_t phase, int16_t env) {
  const int16_t* g = kGaussRows.r[(phase >> 4) & 0xFF].w;
  // |acc| stays below 2^31: the weights of a row sum to less than 0x8000.
#if defined(__SSE2__)
  __m128i prod = _mm_madd_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x)),
                                _mm_loadl_epi64(reinterpret_cast<const __m128i*>(g)));
  int32_t acc = _mm_cvtsi128_si32(_mm_add_epi32(prod, _mm_srli_si128(prod, 4)));
#else
  int32_t acc = g[0] * x[0] + g[1] * x[1] + g[2] * x[2] + g[3] * x[3];
#endif
  return (static_cast<int16_t>(acc >> 15) * static_cast<int32_t>(static_cast<uint16_t>(env))) >> 15;
}

inline uint32_t pitch_step(uint16_t pitch, bool pmon, int32_t prev_out) {
  uint32_t step = pitch;
  if (pmon) step = static_cast<uint16_t>((static_cast<int16_t>(pitch) * (prev_out + 0x8000)) >> 15);
  return std::min<uint32_t>(step, 0x4000);
}

// The enhanced mix's record of a voice about to produce a sample: the four
// samples of the current block around the playback position (clamped to
// the block), the phase and the envelope before its step.
inline void shadow_tap_voice(int v, const SpuVoice& vc) {
  SpuShadowTapVoice* t = spu_shadow_tap_voice(v);
  if (!t) return;
  const int n = static_cast<int>(vc.sample_idx);
  for (int k = 0; k < 4; ++k) t->x[k] = vc.samples[3 + std::clamp(n + k - 1, 0, 27)];
  t->t = static_cast<float>(vc.phase) / 4096.0f;
  t->env = static_cast<uint16_t>(vc.env);
  t->valid = 1;
}

// What a block of samples holds constant (rebuilt at every block: every
// register write, key on, DMA word and CD audio push catches up first, so
// none lands inside a block).
struct BlockConsts {
  uint16_t cnt;
  int32_t cd_vol_l, cd_vol_r;
  // The address check can fire in this block (interrupts armed, the flag
  // clear): where the target lies, the capture buffers' writes and the
  // reverb's accesses run it. Capture writes stay below 0x1000 and reverb
  // accesses inside the work area, so a target elsewhere spares them.
  bool capture_check;
  bool tap;    // the enhanced mix records this block
  bool main_sweep[2];
  int32_t main_vol[2];  // fixed main volume (register x 2), when that side does not sweep
  NoiseRate noise;
  int slots;
  uint64_t sweeping;  // slots with a volume in sweep mode
  // Slots that can sound or move: a voice that is neither keyed nor
  // stepping (pitch 0, no block due) stays so until a register changes.
  uint64_t running;
  uint16_t step[kAllVoices];  // pitch step of each slot without modulation
  const ReverbPlan* rev;
};

inline bool slot_runs(int v) {
  const SpuVoice& vc = s.voices[v];
  if (v >= kHwVoices) return vc.state != 0;
  return !(vc.state == 0 && voice_regs(v)[V_PITCH] == 0 && vc.sample_idx <= 27);
}

inline uint16_t slot_pitch(int v) {
  return v < kHwVoices ? s.regs[v * 8 + V_PITCH] : s.private_regs[v - kHwVoices].pitch;
}

void block_consts(BlockConsts& bc) {
  bc.cnt = s.regs[R_SPUCNT];
  bc.cd_vol_l = static_cast<int16_t>(s.regs[R_CD_VOL_L]);
  bc.cd_vol_r = static_cast<int16_t>(s.regs[R_CD_VOL_R]);
  const bool can_fire = irq_armed() && !s.irq_flag;
  const uint32_t target = s.regs[R_IRQ_ADDR];
  bc.capture_check = can_fire && target < 0x1000 / 8;
  bc.tap = g_spu_shadow_tap_on != 0;
  for (int side = 0; side < 2; ++side) {
    const uint16_t reg = s.regs[R_MAIN_VOL_L + side];
    bc.main_sweep[side] = (reg & VOL_SWEEP) != 0;
    bc.main_vol[side] = static_cast<int16_t>(static_cast<uint16_t>(reg * 2));
  }
  bc.noise = noise_rate(bc.cnt);
  bc.slots = s.private_enabled ? kAllVoices : kHwVoices;
  // The plans are fresh (refresh_plans ran): their sweep flags are the
  // volume registers'.
  bc.sweeping = s_sweep_slots & ((1ull << bc.slots) - 1);
  bc.running = 0;
  for (int v = 0; v < bc.slots; ++v)
    if (slot_runs(v)) bc.running |= 1ull << v;
  // While anything runs, the enhanced mix records every slot's volumes,
  // sounding or not.
  if (bc.running && bc.tap) bc.running = (1ull << bc.slots) - 1;
  for (uint64_t m = bc.running; m; m &= m - 1) {
    const int v = __builtin_ctzll(m);
    bc.step[v] = static_cast<uint16_t>(std::min<uint32_t>(slot_pitch(v), 0x4000));
  }
  bc.rev = &reverb_plan_cached(can_fire && target >= s.regs[R_MBASE]);
}

// One voice slot for one sample: fetch, interpolation or noise, envelope
// and pitch; returns the voice's output before its volumes. `noise` is the
// generator's value for this sample, `prev_out` the previous slot's output
// (pitch modulation, hardware voices only).
template <bool HW, bool Tap>
inline int32_t voice_sample(int v, SpuVoice& vc, const VoicePlan& plan, uint16_t step, int16_t noise,
                            int32_t prev_out) {
  // A hardware voice that stopped inside the block runs on: with no pitch
  // and no block due, nothing below changes it.
  if (!HW && vc.state == 0) return 0;
  if (vc.sample_idx >= 28) fetch_block(v, vc);
  int32_t out = 0;
  if (vc.state) {
    if (Tap) shadow_tap_voice(v, vc);
    out = plan.noise ? (noise * vc.env) >> 15 : interpolate(&vc.samples[vc.sample_idx], vc.phase, vc.env);
    adsr_step(vc, plan);
  }
  if (vc.env_phase == 3 && vc.env == 0) vc.state = 0;
  vc.phase += (HW && plan.pmon) ? pitch_step(slot_pitch(v), true, prev_out) : step;
  vc.sample_idx += static_cast<int32_t>(vc.phase >> 12);
  vc.phase &= 0xFFF;
  return out;
}

// What the voices of one sample hand to the rest of the pipeline, in two
// small structs that travel in registers: read back from memory right
// after the voice stage wrote them, the sums stalled on store forwarding.
struct VoiceSums {
  int32_t dry_l = 0, dry_r = 0, send_l = 0, send_r = 0;
};
struct CaptureOuts {
  int16_t out1 = 0, out3 = 0;  // voices 1 and 3, for the capture buffers
};

inline void sweep_slots(uint64_t sweeping) {
  for (uint64_t m = sweeping; m; m &= m - 1) {
    const int v = __builtin_ctzll(m);
    const uint16_t* r = slot_regs(v);
    if (r[V_VOL_L] & VOL_SWEEP) sweep_step(s.sweep_voice[v][0], r[V_VOL_L]);
    if (r[V_VOL_R] & VOL_SWEEP) sweep_step(s.sweep_voice[v][1], r[V_VOL_R]);
  }
}

// The voice stage of one sample: sweeps of every slot, then every running
// voice in slot order, then the noise clock (step 8; nothing between steps
// 4 and 8 reads it). Tap: the enhanced mix records this block. The sums
// live in locals, not in the returned struct, so that they stay in
// registers across the calls to fetch_block.
template <bool Tap>
inline VoiceSums voices_one_sample(const BlockConsts& bc, CaptureOuts& cap) {
  sweep_slots(bc.sweeping);
  const int16_t noise = static_cast<int16_t>(s.noise_lfsr);
  int32_t dry_l = 0, dry_r = 0, send_l = 0, send_r = 0;
  auto add = [&](int v, const VoicePlan& plan, int32_t out) {
    const int32_t vl = plan.sweep[0] ? s.sweep_voice[v][0].level : plan.volume[0];
    const int32_t vr = plan.sweep[1] ? s.sweep_voice[v][1].level : plan.volume[1];
    if (Tap) {
      if (SpuShadowTapVoice* t = spu_shadow_tap_voice(v)) {
        t->vol_l = static_cast<int16_t>(vl / 2);
        t->vol_r = static_cast<int16_t>(vr / 2);
      }
    }
    const int32_t l = (vl * out) >> 15, r = (vr * out) >> 15;
    dry_l += l;
    dry_r += r;
    const int32_t send = -static_cast<int32_t>(plan.send);
    send_l += l & send;
    send_r += r & send;
  };
  // Hardware voice v's output (0 when it does not run) feeds voice v + 1's
  // pitch modulation; voices 1 and 3 feed the capture buffers.
  int32_t prev_out = 0;
  int32_t out1 = 0, out3 = 0;
  const uint32_t hw_running = static_cast<uint32_t>(bc.running & ((1ull << kHwVoices) - 1));
  const int hw_end = hw_running ? 32 - __builtin_clz(hw_running) : 0;
  for (int v = 0; v < hw_end; ++v) {
    if (!((hw_running >> v) & 1)) {
      prev_out = 0;
      continue;
    }
    const VoicePlan& plan = s_plans[v];
    const int32_t out = voice_sample<true, Tap>(v, s.voices[v], plan, bc.step[v], noise, prev_out);
    prev_out = out;
    if (v == 1) out1 = out;
    if (v == 3) out3 = out;
    add(v, plan, out);
  }
  for (uint64_t m = bc.running >> kHwVoices; m; m &= m - 1) {
    const int v = kHwVoices + __builtin_ctzll(m);
    const VoicePlan& plan = s_plans[v];
    add(v, plan, voice_sample<false, Tap>(v, s.voices[v], plan, bc.step[v], noise, 0));
  }
  noise_clock(bc.noise);
  cap = {static_cast<int16_t>(out1), static_cast<int16_t>(out3)};
  return {dry_l, dry_r, send_l, send_r};
}

inline void capture_write(const BlockConsts& bc, uint32_t offset, int16_t value) {
  uint32_t a = offset + s.capture_pos;
  if (bc.capture_check) irq_check(a, 2);
  std::memcpy(&spu_ram[a], &value, 2);
}

// Steps 1 and 5-11 of sample i of the block, after its voices: main volume, voice sum,
// CD input, capture buffers, reverb and the output. Returns the sample's
// peak magnitude. Inlined into both loops of mix_block: as a call, with the
// sums passed through the stack, it cost about 5% of a three-voice block.
[[gnu::always_inline]] inline int32_t finish_sample(const BlockConsts& bc, VoiceSums vs, CaptureOuts cap,
                                                    uint32_t i) {
  const uint16_t cnt = bc.cnt;
  int32_t mvol[2] = {bc.main_vol[0], bc.main_vol[1]};
  for (int side = 0; side < 2; ++side) {
    if (!bc.main_sweep[side]) continue;
    mvol[side] = s.sweep_main[side].level;
    sweep_step(s.sweep_main[side], s.regs[R_MAIN_VOL_L + side]);
  }
  if (bc.tap)
    spu_shadow_tap_end_frame(static_cast<int16_t>(mvol[0] / 2), static_cast<int16_t>(mvol[1] / 2), cnt & CNT_ENABLE);
  int32_t dry_l = vs.dry_l, dry_r = vs.dry_r, send_l = vs.send_l, send_r = vs.send_r;
  s_voice_sum[i * 2] = clamp16(dry_l);
  s_voice_sum[i * 2 + 1] = clamp16(dry_r);
  int16_t cd_l = 0, cd_r = 0;
  if (cd_frame_count) {
    cd_l = cd_ring[cd_read_pos * 2];
    cd_r = cd_ring[cd_read_pos * 2 + 1];
    --cd_frame_count;
    cd_read_pos = (cd_read_pos + 1 == SPU_CD_RING_FRAMES) ? 0 : cd_read_pos + 1;
  } else if ((cnt & CNT_CD_ENABLE) && cd_push_frames > 0) {
    ++cd_underflow_frames;
  }
  if (cnt & CNT_CD_ENABLE) {
    int32_t l = (cd_l * bc.cd_vol_l) >> 15;
    int32_t r = (cd_r * bc.cd_vol_r) >> 15;
    dry_l += l;
    dry_r += r;
    if (cnt & CNT_CD_REVERB) {
      send_l += l;
      send_r += r;
    }
  }
  capture_write(bc, 0x000, cd_l);
  capture_write(bc, 0x400, cd_r);
  capture_write(bc, 0x800, cap.out1);
  capture_write(bc, 0xC00, cap.out3);
  s.capture_pos = (s.capture_pos + 2) & 0x3FF;
  int32_t rev_l, rev_r;
  if (s.rev_phase == 0) {
    s.rev_in_hold_l = send_l;
    s.rev_in_hold_r = send_r;
    rev_l = s.rev_out_l;
    rev_r = s.rev_out_r;
    s.rev_phase = 1;
  } else {
    int32_t old_l = s.rev_out_l, old_r = s.rev_out_r;
    const int32_t in_l = clamp16((send_l + s.rev_in_hold_l) >> 1);
    const int32_t in_r = clamp16((send_r + s.rev_in_hold_r) >> 1);
    const bool writes = (cnt & CNT_REVERB_WRITES) != 0;
    if (!bc.rev->check && s.rev_cur >= static_cast<uint32_t>(bc.rev->base))
      reverb_step<true>(*bc.rev, in_l, in_r, writes);
    else
      reverb_step<false>(*bc.rev, in_l, in_r, writes);
    rev_l = (old_l + s.rev_out_l) >> 1;
    rev_r = (old_r + s.rev_out_r) >> 1;
    s.rev_phase = 0;
  }
  int32_t ol = std::min((clamp16(dry_l + rev_l) * mvol[0]) >> 15, 0x7FFF);
  int32_t orr = std::min((clamp16(dry_r + rev_r) * mvol[1]) >> 15, 0x7FFF);
  block[i * 2] = static_cast<int16_t>(ol);
  block[i * 2 + 1] = static_cast<int16_t>(orr);
  if (ol == 0 && orr == 0) return -1;
  ++nonzero_frames;
  return std::max(std::abs(ol), std::abs(orr));
}

void mix_block(uint32_t k) {
  ++g_spu_render_blocks;
  spu_shadow_tap_begin();
  BlockConsts bc;
  int32_t block_peak = 0;
  const uint16_t cnt = s.regs[R_SPUCNT];
  if (!(cnt & CNT_ENABLE)) {
    std::memset(block, 0, k * 4);
  } else {
    refresh_plans(s.private_enabled ? kAllVoices : kHwVoices);
    block_consts(bc);
    if (bc.running == 0) {
      // Nothing can sound: only sweeps and the noise generator move.
      for (uint32_t i = 0; i < k; ++i) {
        sweep_slots(bc.sweeping);
        noise_clock(bc.noise);
        block_peak = std::max(block_peak, finish_sample(bc, VoiceSums{}, CaptureOuts{}, i));
      }
    } else {
      // Sample by sample, so that every sound RAM access and address check
      // happens in the console's order.
      for (uint32_t i = 0; i < k; ++i) {
        CaptureOuts cap;
        const VoiceSums vs = bc.tap ? voices_one_sample<true>(bc, cap) : voices_one_sample<false>(bc, cap);
        block_peak = std::max(block_peak, finish_sample(bc, vs, cap, i));
      }
    }
  }
  render_frames += k;
  last_peak = block_peak;
  peak = std::max(peak, last_peak);
  if (cnt & CNT_ENABLE) audio_trace_pcm(3, s_voice_sum, static_cast<int>(k));
  spu_shadow_process(block, static_cast<int>(k));
  if (pcm_overlay) pcm_overlay(block, k);
  audio_trace_pcm(0, block, static_cast<int>(k));
}

// ---- How long the interrupt address stays out of reach ----
//
// While the interrupt is armed the host pump asks for the output at every
// sample. Samples that cannot hit the interrupt address may wait and be
// mixed later in one block: nothing the guest can see depends on when they
// are mixed, since every register access, transfer and snapshot catches up
// first. A hit can only come from a voice's block fetch, a capture buffer
// write or a reverb access; each is worked out below from the state as it
// is now, as a number of samples, counted from the next one to mix, before
// which that source cannot hit. A bound that is too low only mixes early.

// Samples before slot v can fetch a block holding the target unit, up to
// `limit`.
uint32_t voice_samples_to_hit(int v, uint32_t target, uint32_t limit) {
  const SpuVoice& vc = s.voices[v];
  if (vc.bank != 0 || !slot_runs(v)) return limit;  // sample banks never run the check
  // With pitch modulation the step depends on the previous voice's output:
  // the largest step gives the earliest fetches.
  const bool pmon = v > 0 && v < kHwVoices &&
                    (((s.regs[R_PMON_LO] | (static_cast<uint32_t>(s.regs[R_PMON_HI]) << 16)) >> v) & 1);
  const uint32_t step = pmon ? 0x4000u : std::min<uint32_t>(slot_pitch(v), 0x4000);
  // Sound RAM the mixer itself writes in the meantime: its flags may change
  // before the voice reads them.
  const uint32_t reverb_from =
      (s.regs[R_SPUCNT] & CNT_REVERB_WRITES) ? static_cast<uint32_t>(s.regs[R_MBASE]) * 8 : SPU_RAM_BYTES;
  uint32_t cur = vc.cur_addr, rep = vc.repeat_addr;
  uint8_t flags = vc.flags;
  // Fetch k (from 1) comes at the first sample j whose index has advanced
  // to 28k: sample_idx + (phase + j * step) / 4096 >= 28k.
  for (uint32_t k = 1;; ++k) {
    const int64_t need = 28 * static_cast<int64_t>(k) - vc.sample_idx;
    uint64_t j = 0;
    if (need > 0) {
      if (step == 0) return limit;
      j = (static_cast<uint64_t>(need) * 4096 - vc.phase + step - 1) / step;
    }
    if (j >= limit) return limit;
    if (flags & 1) cur = rep & kRamMask;
    uint32_t addr = cur & kRamMask;
    if (addr + 16 > SPU_RAM_BYTES) addr = 0;
    if (target >= addr / 8 && target <= (addr + 15) / 8) return static_cast<uint32_t>(j);
    if (addr < 0x1000 || addr + 16 > reverb_from) return static_cast<uint32_t>(j) + 1;
    flags = spu_ram[addr + 1];
    if (flags & 4) rep = addr;
    cur = addr + 16;
  }
}

// Samples before a capture buffer write lands in the target unit. Sample j
// writes each buffer at its start + capture_pos + 2j (modulo 0x400).
uint32_t capture_samples_to_hit(uint32_t target) {
  if (target >= 0x1000 / 8) return UINT32_MAX;
  const uint32_t unit = (target * 8) & 0x3F8;
  if ((s.capture_pos & 0x3F8) == unit) return 0;
  return ((unit - s.capture_pos) & 0x3FF) / 2;
}

// Samples before a reverb access lands in the target unit. The reverb runs
// at every other sample; each step moves the position two bytes on through
// the work area, and every tap follows it at its own offset.
uint32_t reverb_samples_to_hit(uint32_t target) {
  const uint32_t base = static_cast<uint32_t>(s.regs[R_MBASE]) * 8;
  if (target * 8 < base) return UINT32_MAX;
  if (s.rev_cur < base) return 0;
  ReverbPlan p;
  reverb_plan(p, true);
  const uint32_t size = static_cast<uint32_t>(p.size);
  const uint32_t pos = s.rev_cur - base;
  const uint32_t unit = target * 8 - base;
  uint32_t steps = UINT32_MAX;
  for (int32_t tap : p.tap) {
    // The positions at which this tap reads or writes the unit: [lo, lo + 8).
    const uint32_t lo = (unit + size - static_cast<uint32_t>(tap)) % size;
    const uint32_t n = ((pos + size - lo) % size) < 8 ? 0 : ((lo + size - pos) % size) / 2;
    steps = std::min(steps, n);
  }
  return steps * 2 + (s.rev_phase ? 0 : 1);
}

// Samples, from the next one to mix and up to `limit`, that certainly do not
// hit the interrupt address.
uint32_t samples_clear_of_irq(uint32_t limit) {
  if (!irq_armed() || s.irq_flag) return limit;
  const uint32_t target = s.regs[R_IRQ_ADDR];
  uint32_t clear = std::min({limit, capture_samples_to_hit(target), reverb_samples_to_hit(target)});
  const int slots = s.private_enabled ? kAllVoices : kHwVoices;
  for (int v = 0; v < slots && clear > 0; ++v) clear = std::min(clear, voice_samples_to_hit(v, target, clear));
  return clear;
}

// The pump's deferral: samples with an index (render_frames) below
// s_clear_until cannot hit the interrupt address, as worked out from the
// state of the last change (s_clear_known).
constexpr uint32_t kDeferFrames = 256;
bool s_clear_known;
uint64_t s_clear_until;

inline void state_changed() { s_clear_known = false; }

void free_banks() {
  for (SampleBank& b : sample_banks) {
    std::free(b.data);
    b.data = nullptr;
    b.size = 0;
  }
}

bool valid_mask(uint32_t mask) { return mask != 0 && mask <= 0xFFFFFFu; }

}  // namespace

extern "C" {

// ---- Start-up ----

void spu_init(void) {
  if (++sample_bank_epoch == 0) sample_bank_epoch = 1;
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
  s.clock = psx_get_cycle_count();
  s.clock_valid = 1;
  s_plan_dirty = kAllSlots;
  state_changed();
  spu_output_flush();
  spu_shadow_reset();
}

// ---- Registers ----

uint32_t spu_read(uint32_t address) {
  spu_catch_up();
  if (address < kRegBase || address > 0x1F801E5Fu) return 0;
  uint32_t off = address - kRegBase;
  if (off >= 0x200) {
    uint32_t voice = (off - 0x200) / 4;
    int side = (off >> 1) & 1;
    uint16_t reg = voice_regs(static_cast<int>(voice))[V_VOL_L + side];
    return static_cast<uint16_t>(volume_of(reg, s.sweep_voice[voice][side]));
  }
  int idx = static_cast<int>(off / 2);
  if (idx < R_MAIN_VOL_L) {
    int v = idx / 8, slot = idx & 7;
    if (slot == V_VOL_L || slot == V_VOL_R) {
      uint16_t reg = s.regs[idx];
      if (reg & VOL_SWEEP) return static_cast<uint16_t>(s.sweep_voice[v][slot].level);
      return reg;
    }
    if (slot == V_ENV) return static_cast<uint16_t>(s.voices[v].env);
    return s.regs[idx];
  }
  switch (idx) {
    case R_SPUSTAT: {
      uint16_t cnt = s.regs[R_SPUCNT];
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
    case R_ENDX_LO: return s.endx_latch & 0xFFFF;
    case R_ENDX_HI: return (s.endx_latch >> 16) & 0xFF;
    default: return s.regs[idx];
  }
}

void spu_write(uint32_t address, uint32_t value) {
  spu_catch_up();
  state_changed();
  if (address < kRegBase || address > 0x1F801DFFu) return;
  const uint16_t v16 = static_cast<uint16_t>(value);
  const int idx = static_cast<int>((address - kRegBase) / 2);
  audio_trace_event(AUDIO_EV_REG, address, v16);
  s.regs[idx] = v16;
  if (idx < R_MAIN_VOL_L) s_plan_dirty |= 1ull << (idx / 8);
  if (idx >= R_PMON_LO && idx <= R_EON_HI) s_plan_dirty |= (1ull << kHwVoices) - 1;
  if (idx < R_MAIN_VOL_L) {
    int v = idx / 8, slot = idx & 7;
    if (slot == V_REPEAT) s.voices[v].repeat_addr = (static_cast<uint32_t>(v16) * 8) & 0x7FFF0;
    if (slot == V_VOL_L || slot == V_VOL_R) volume_written(s.sweep_voice[v][slot], v16);
    return;
  }
  switch (idx) {
    case R_MAIN_VOL_L:
    case R_MAIN_VOL_R: volume_written(s.sweep_main[idx - R_MAIN_VOL_L], v16); break;
    case R_KON_LO:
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
      key_off(static_cast<uint32_t>(v16) << 16);
      break;
    case R_MBASE: s.rev_cur = static_cast<uint32_t>(v16) * 8; break;
    case R_IRQ_ADDR:
      if (irq_armed()) irq_check(s.transfer_addr, 2);
      break;
    case R_TRANSFER_ADDR:
      s.transfer_addr = (static_cast<uint32_t>(v16) * 8) & 0x7FFF8;
      if (irq_armed()) irq_check(s.transfer_addr, 2);
      break;
    case R_FIFO:
      if (irq_armed()) irq_check(s.transfer_addr, 2);
      if (s.transfer_addr + 1 <= kRamMask) {
        spu_ram[s.transfer_addr] = static_cast<uint8_t>(v16);
        spu_ram[s.transfer_addr + 1] = static_cast<uint8_t>(v16 >> 8);
      }
      s.transfer_addr = (s.transfer_addr + 2) & kRamMask;
      break;
    case R_SPUCNT:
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
  if (!s.clock_valid) {
    s.clock = now;
    s.clock_valid = 1;
    return;
  }
  if (now < s.clock) {
    s.clock = now;
    return;
  }
  uint64_t elapsed = now - s.clock;
  if (elapsed < SPU_CYCLES_PER_SAMPLE || s_catching_up) return;
  s_catching_up = 1;
  uint64_t n = elapsed / SPU_CYCLES_PER_SAMPLE;
  s.clock += n * SPU_CYCLES_PER_SAMPLE;
  const bool deliver = !s_output_gate || s_output_gate() == 0;
  while (n > 0) {
    uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(n, SPU_MAX_BLOCK_FRAMES));
    mix_block(k);
    if (deliver) output_append(block, k);
    n -= k;
  }
  if (render_frames >= s_clear_until) s_clear_known = false;
  s_catching_up = 0;
}

void spu_catch_up_deferred(void) {
  const uint64_t now = psx_get_cycle_count();
  // Only while the interrupt is enabled does the pump come at every sample.
  if ((s.regs[R_SPUCNT] & CNT_IRQ_ENABLE) && s.clock_valid && now >= s.clock && !s_catching_up) {
    const uint64_t due = (now - s.clock) / SPU_CYCLES_PER_SAMPLE;
    if (due == 0) return;
    if (due < kDeferFrames) {
      if (!s_clear_known) {
        s_clear_until = render_frames + samples_clear_of_irq(kDeferFrames);
        s_clear_known = true;
      }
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
  if (s.transfer_addr + 3 <= kRamMask) {
    uint8_t* p = &spu_ram[s.transfer_addr];
    p[0] = static_cast<uint8_t>(word);
    p[1] = static_cast<uint8_t>(word >> 8);
    p[2] = static_cast<uint8_t>(word >> 16);
    p[3] = static_cast<uint8_t>(word >> 24);
  }
  s.transfer_addr = (s.transfer_addr + 4) & kRamMask;
}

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

int spu_dma_ready(void) { return 1; }

uint32_t spu_ram_peek(uint32_t position, void* destination, uint32_t length) {
  if (!destination || position > kRamMask) return 0;
  uint32_t n = std::min(length, SPU_RAM_BYTES - position);
  std::memcpy(destination, &spu_ram[position], n);
  return n;
}

uint8_t* spu_get_ram(void) { return spu_ram; }
uint8_t* spu_get_ram_ptr(void) { return spu_ram; }
uint32_t spu_get_ram_bytes(void) { return SPU_RAM_BYTES; }

// ---- Output ring ----

int spu_output_available(void) { return static_cast<int>(s_out_count); }

uint32_t spu_output_pop(int16_t* destination, uint32_t n) {
  if (!destination) return 0;
  uint32_t m = std::min(n, s_out_count);
  for (uint32_t i = 0; i < m; ++i) {
    uint32_t slot = (s_out_head + i) & kOutMask;
    destination[i * 2] = s_out[slot * 2];
    destination[i * 2 + 1] = s_out[slot * 2 + 1];
  }
  s_out_head = (s_out_head + m) & kOutMask;
  s_out_count -= m;
  return m;
}

void spu_output_drop(uint32_t n) {
  uint32_t m = std::min(n, s_out_count);
  s_out_head = (s_out_head + m) & kOutMask;
  s_out_count -= m;
}

void spu_output_flush(void) {
  s_out_head = 0;
  s_out_count = 0;
}

uint64_t spu_output_overflow_drops(void) { return s_out_drops; }
void spu_set_output_gate(SpuOutputGateFn gate) { s_output_gate = gate; }
void spu_set_pcm_overlay(SpuPcmOverlayFn overlay) { pcm_overlay = overlay; }

// ---- CD audio ring ----

void spu_cd_audio_push(const int16_t* frames, uint32_t n) {
  spu_catch_up();
  if (!frames || n == 0) return;
  const int16_t* p = frames;
  if (n > SPU_CD_RING_FRAMES) {
    cd_overflow_frames += n - SPU_CD_RING_FRAMES;
    p += static_cast<size_t>(n - SPU_CD_RING_FRAMES) * 2;
    n = SPU_CD_RING_FRAMES;
  }
  uint64_t count = static_cast<uint64_t>(cd_frame_count) + n;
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
  cd_push_frames += n;
  cd_frame_count = static_cast<uint32_t>(count);
  audio_trace_pcm(1, p, static_cast<int>(n));
  audio_trace_event(AUDIO_EV_CD_PUSH, static_cast<uint32_t>(psx_get_cycle_count()), cd_frame_count);
}

void spu_cd_audio_reset(void) {
  spu_catch_up();
  std::memset(cd_ring, 0, sizeof(cd_ring));
  cd_read_pos = cd_write_pos = cd_frame_count = 0;
  cd_push_frames = cd_overflow_frames = cd_underflow_frames = 0;
}

int spu_cd_snapshot_bytes(void) { return static_cast<int>(4 + 4 * cd_frame_count); }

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
  cd_read_pos = 0;
  cd_frame_count = n;
  cd_write_pos = n % SPU_CD_RING_FRAMES;
  return 1;
}

// ---- Sample banks and private voices ----

int spu_register_sample_bank(int bank, const void* data, uint32_t length) {
  if (bank < 1 || bank >= kBanks || !data || length == 0 || length > SPU_RAM_BYTES || (length % 16) != 0)
    return 0;
  SampleBank& b = sample_banks[bank];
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
  if (bank != 0 && !sample_banks[bank].data) return 0;
  s.voices[voice].next_bank = bank;
  return 1;
}

static int private_play(int voice, int bank, const SpuPrivateVoiceParams* params, int mode) {
  s.private_enabled = 1;
  s.private_regs[voice] = *params;
  s.private_modes[voice] = static_cast<uint8_t>(mode);
  s_plan_dirty |= 1ull << (kHwVoices + voice);
  SpuVoice& vc = s.voices[kHwVoices + voice];
  std::memset(&vc, 0, sizeof(vc));
  vc.state = 1;
  vc.bank = bank;
  vc.sample_idx = 28;
  vc.cur_addr = (static_cast<uint32_t>(params->start) * 8) & 0x7FFF0;
  vc.repeat_addr = (static_cast<uint32_t>(params->repeat) * 8) & 0x7FFF0;
  SpuSweep* sw = s.sweep_voice[kHwVoices + voice];
  volume_written(sw[0], params->volume_left);
  volume_written(sw[1], params->volume_right);
  ++s.key_on_count;
  spu_event_record(SPU_EVENT_KEYON, kHwVoices + voice, vc.cur_addr);
  return 1;
}

static bool play_args_ok(int voice, int bank, const SpuPrivateVoiceParams* params, int mode) {
  return voice >= 0 && voice < kHwVoices && bank >= 1 && bank < kBanks && sample_banks[bank].data &&
         params && mode >= 0 && mode <= 3;
}

int spu_private_voice_play(int voice, int bank, const SpuPrivateVoiceParams* params, int mode) {
  if (!play_args_ok(voice, bank, params, mode) || s.private_owners[voice] != 0) return 0;
  spu_catch_up();
  return private_play(voice, bank, params, mode);
}

int spu_private_voice_play_owned(uint64_t owner, int voice, int bank, const SpuPrivateVoiceParams* params,
                                 int mode) {
  if (owner == 0 || !play_args_ok(voice, bank, params, mode) || s.private_owners[voice] != owner) return 0;
  spu_catch_up();
  return private_play(voice, bank, params, mode);
}

static void private_stop(int voice) {
  SpuVoice& vc = s.voices[kHwVoices + voice];
  spu_event_record(SPU_EVENT_KEYOFF, kHwVoices + voice, vc.cur_addr);
  vc.env_phase = 3;
  vc.env_counter = 0;
}

void spu_private_voice_stop(uint32_t mask) {
  spu_catch_up();
  for (int v = 0; v < kHwVoices; ++v) {
    if ((mask & (1u << v)) && s.voices[kHwVoices + v].state && s.private_owners[v] == 0) private_stop(v);
  }
}

int spu_private_voice_stop_owned(uint64_t owner, uint32_t mask) {
  if (owner == 0 || !valid_mask(mask)) return 0;
  for (int v = 0; v < kHwVoices; ++v)
    if ((mask & (1u << v)) && s.private_owners[v] != owner) return 0;
  spu_catch_up();
  for (int v = 0; v < kHwVoices; ++v)
    if ((mask & (1u << v)) && s.voices[kHwVoices + v].state) private_stop(v);
  return 1;
}

static int private_volume(int voice, int16_t left, int16_t right) {
  spu_catch_up();
  s_plan_dirty |= 1ull << (kHwVoices + voice);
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
  spu_catch_up();
  for (int v = 0; v < kHwVoices; ++v) {
    if (!(mask & (1u << v))) continue;
    uint64_t o = s.private_owners[v];
    if (o != 0 && o != owner) return 0;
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
    if (s.private_owners[v] != owner || s.voices[kHwVoices + v].state) return 0;
  }
  for (int v = 0; v < kHwVoices; ++v)
    if (mask & (1u << v)) s.private_owners[v] = 0;
  return 1;
}

uint64_t spu_private_voice_owner(int voice) {
  return (voice < 0 || voice >= kHwVoices) ? 0 : s.private_owners[voice];
}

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

uint32_t spu_event_get(SpuEvent* out, uint32_t n) {
  if (!out) return 0;
  uint64_t avail = std::min<uint64_t>(s_event_seq, SPU_EVENT_RING_RECORDS);
  uint32_t m = static_cast<uint32_t>(std::min<uint64_t>(n, avail));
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
  s_event_seq = 0;
  s_event_idx = 0;
}

void spu_event_note_frame(uint32_t frame) { s_event_frame = frame; }

// ---- State getters ----

static void fill_voice_state(int slot, SpuVoiceState* out) {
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
  out->cur_volume_left = static_cast<int16_t>(volume_of(r[V_VOL_L], s.sweep_voice[slot][0]));
  out->cur_volume_right = static_cast<int16_t>(volume_of(r[V_VOL_R], s.sweep_voice[slot][1]));
  out->bank = vc.bank;
  out->next_bank = vc.next_bank;
  if (slot < kHwVoices) {
    uint32_t eon = s.regs[R_EON_LO] | (static_cast<uint32_t>(s.regs[R_EON_HI]) << 16);
    uint32_t non = s.regs[R_NON_LO] | (static_cast<uint32_t>(s.regs[R_NON_HI]) << 16);
    out->mode = static_cast<uint8_t>((((eon >> slot) & 1) << 1) | ((non >> slot) & 1));
  } else {
    out->mode = s.private_modes[slot - kHwVoices];
  }
}

void spu_get_voice_state(int voice, SpuVoiceState* out) {
  if (!out) return;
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
  out->main_sweep_mode = ((s.regs[R_MAIN_VOL_L] & VOL_SWEEP) ? 1u : 0u) | ((s.regs[R_MAIN_VOL_R] & VOL_SWEEP) ? 2u : 0u);
}

void spu_debug_info(SpuDebugInfo* out) {
  if (!out) return;
  std::memset(out, 0, sizeof(*out));
  out->spucnt = s.regs[R_SPUCNT];
  out->active_mask = hw_active_mask();
  for (int side = 0; side < 2; ++side) {
    uint16_t reg = s.regs[R_MAIN_VOL_L + side];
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
  return vc.bank >= 0 && vc.bank < kBanks && vc.next_bank >= 0 && vc.next_bank < kBanks &&
         (vc.state == 0 || vc.state == 1) && vc.sample_idx >= 0 && vc.sample_idx <= 31 &&
         vc.phase <= 0xFFF && vc.env >= 0 && vc.env_phase <= 3 && vc.env_counter < 0x8000 &&
         sw[0].counter < 0x8000 && sw[1].counter < 0x8000;
}

// The long form appends the private voices; the phase (cycles since the
// last mixed sample) comes last when the image carries it.
void state_fields(psx::SnapCursor& c, SpuState& st, bool long_form, bool has_phase, uint32_t& phase) {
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
  if (long_form) {
    for (int v = 0; v < kHwVoices; ++v) {
      uint16_t* p = reinterpret_cast<uint16_t*>(&st.private_regs[v]);
      for (int i = 0; i < 8; ++i) c.u16(p[i]);
      c.u8(st.private_modes[v]);
      c.u64(st.private_owners[v]);
      voice_fields(c, st.voices[kHwVoices + v], st.sweep_voice[kHwVoices + v]);
    }
  }
  if (has_phase) c.u32(phase);
}

// Parses a blob into `out` (a copy of the live state); false when the
// length or any field is out of range.
bool parse_state(const uint8_t* src, uint32_t length, SpuState& out, uint32_t& phase) {
  if (!src || !spu_snapshot_len_ok(static_cast<int>(length))) return false;
  const bool long_form = length >= SPU_SNAPSHOT_LONG;
  const bool has_phase = length == SPU_SNAPSHOT_SHORT_PHASE || length == SPU_SNAPSHOT_LONG_PHASE;
  psx::SnapCursor c = psx::SnapCursor::reader(src, length);
  phase = 0;
  state_fields(c, out, long_form, has_phase, phase);
  if (!c.done()) return false;
  for (int v = 0; v < kHwVoices; ++v)
    if (!voice_in_range(out.voices[v], out.sweep_voice[v])) return false;
  if (out.sweep_main[0].counter >= 0x8000 || out.sweep_main[1].counter >= 0x8000) return false;
  if (out.transfer_addr > kRamMask || out.rev_cur > 0x7FFFE || (out.rev_cur & 1) || out.rev_phase > 1 ||
      out.capture_pos > 0x3FE || (out.capture_pos & 1) || out.noise_timer >= (1u << 17))
    return false;
  if (long_form) {
    out.private_enabled = 1;
    for (int v = 0; v < kHwVoices; ++v)
      if (out.private_modes[v] > 3 || !voice_in_range(out.voices[kHwVoices + v], out.sweep_voice[kHwVoices + v]))
        return false;
  } else {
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

SpuState s_scratch;

}  // namespace

extern "C" {

int spu_snapshot_bytes(void) { return s.private_enabled ? SPU_SNAPSHOT_LONG_PHASE : SPU_SNAPSHOT_SHORT_PHASE; }

void spu_snapshot_write(uint8_t* destination) {
  if (!destination) return;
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
  s_scratch = s;
  return parse_state(source, length, s_scratch, phase) ? 1 : 0;
}

// A blob that fails any check changes nothing.
int spu_snapshot_read(const uint8_t* source, uint32_t length) {
  uint32_t phase = 0;
  s_scratch = s;
  if (!parse_state(source, length, s_scratch, phase)) return 0;
  s = s_scratch;
  s_plan_dirty = kAllSlots;
  state_changed();
  uint64_t now = psx_get_cycle_count();
  uint64_t rem = phase % SPU_CYCLES_PER_SAMPLE;
  s.clock = now >= rem ? now - rem : now;
  s.clock_valid = 1;
  spu_output_flush();
  return 1;
}

}  // extern "C"
