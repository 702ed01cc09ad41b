// The sound processor's voices: the envelope and sweep unit, the plans
// derived from each slot's registers, key on and off, block fetch and
// ADPCM decoding, the sample engine that mixes a block, and how long the
// interrupt address stays out of reach of the samples still to mix.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devices/audio_trace.h"
#include "devices/spu.h"
#include "devices/spu_shadow.h"
#include "spu_internal.h"

using namespace tav_spu;

namespace {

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

// ---- Not saved: mixing scratch ----
int16_t s_voice_sum[SPU_MAX_BLOCK_FRAMES * 2];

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

}  // namespace

// ---- What the other files call ----
namespace tav_spu {

uint64_t s_plan_dirty = kAllSlots;

void volume_written(SpuSweep& sw, uint16_t value) {
  if (!(value & VOL_SWEEP)) sw.level = static_cast<int16_t>(static_cast<uint16_t>(value * 2));
  sw.counter = 0;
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

// Frames at the start of the block known to be zero: a switched-off SPU's
// blocks after the first need no clearing while nothing else writes them.
uint32_t s_block_zeros;

bool block_known_silent(uint32_t k) { return s_block_zeros >= k; }

void mix_block(uint32_t k) {
  ++g_spu_render_blocks;
  spu_shadow_tap_begin();
  BlockConsts bc;
  int32_t block_peak = 0;
  const uint16_t cnt = s.regs[R_SPUCNT];
  if (!(cnt & CNT_ENABLE)) {
    if (k > s_block_zeros) {
      std::memset(block + s_block_zeros * 2, 0, (k - s_block_zeros) * 4ull);
      s_block_zeros = k;
    }
  } else {
    s_block_zeros = 0;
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
  // The enhanced mix and an overlay write the block.
  if (g_spu_shadow_tap_on || pcm_overlay) s_block_zeros = 0;
  spu_shadow_process(block, static_cast<int>(k));
  if (pcm_overlay) pcm_overlay(block, k);
  // A block known to be zero goes to the trace without a look at it.
  if (block_known_silent(k)) audio_trace_silence(0, static_cast<int>(k));
  else audio_trace_pcm(0, block, static_cast<int>(k));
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

}  // namespace tav_spu
