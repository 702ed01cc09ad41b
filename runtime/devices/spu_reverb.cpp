// The sound processor's reverb: the work area [mBASE, 0x80000) with its
// 28 taps, the plan of one block, and the step that runs at every other
// sample.
#include <algorithm>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "devices/spu.h"
#include "spu_internal.h"

using namespace tav_spu;

namespace {

inline int32_t rreg(int r) { return static_cast<int16_t>(s.regs[R_REVERB + r]); }
inline int32_t rpos(int r) { return static_cast<int32_t>(s.regs[R_REVERB + r]) * 8; }
inline int32_t mul15(int32_t a, int32_t b) { return (a * b) >> 15; }

// A position in [0, size) congruent to m.
inline int32_t wrap_into(int32_t m, int32_t size) {
  m %= size;
  return m < 0 ? m + size : m;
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

}  // namespace

namespace tav_spu {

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

// The cached plan (above).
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

template void reverb_step<true>(const ReverbPlan& p, int32_t lin, int32_t rin, bool enabled);
template void reverb_step<false>(const ReverbPlan& p, int32_t lin, int32_t rin, bool enabled);

}  // namespace tav_spu
