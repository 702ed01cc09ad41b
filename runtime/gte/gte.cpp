// Geometry engine: register words, transfers, command dispatch and the
// replay bracket.
//
// Data registers (gte_data[n]):
//   0 VXY0, 2 VXY1, 4 VXY2   VX in bits 0-15, VY in 16-31
//   1 VZ0, 3 VZ1, 5 VZ2      signed 16, sign-extended
//   6 RGBC                   R, G, B, CODE bytes
//   7 OTZ                    unsigned 16, zero-extended
//   8 IR0, 9-11 IR1-IR3      signed 16, sign-extended
//   12-14 SXY0-SXY2          SX in bits 0-15, SY in 16-31; 15 SXYP = SXY2 (write pushes)
//   16-19 SZ0-SZ3            unsigned 16, zero-extended
//   20-22 RGB0-RGB2          colour FIFO
//   23 RES1                  as written
//   24 MAC0, 25-27 MAC1-MAC3 signed 32
//   28 IRGB, 29 ORGB         packed colour of IR1-IR3 (write of IRGB sets IR1-IR3; ORGB read-only)
//   30 LZCS, 31 LZCR         LZCR = leading-bit count of LZCS (read-only)
// Control registers (gte_ctrl[n]):
//   0-4 RT (RT33 alone in 4), 5-7 TRX-TRZ, 8-12 L (L33 in 12), 13-15 RBK-BBK,
//   16-20 LC (LB3 in 20), 21-23 RFC-BFC, 24-25 OFX/OFY (16.16), 26 H,
//   27 DQA, 28 DQB, 29 ZSF3, 30 ZSF4, 31 FLAG
//   4, 12, 20, 26, 27, 29, 30 are sign-extended from 16 bits (H included,
//   although commands use it unsigned).
#include <cstdio>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "gte_internal.h"
#include "base/fatal.h"
#include "psx_gte.h"
#include "core/latency.h"
#include "gte/pgxp.h"

namespace Tavrun::GTE {

// Set to 1 by gte_replay_side_effects_begin and back to 0 by gte_replay_side_effects_end. While it
// is set a second begin does nothing, so replay brackets do not nest.
uint32_t s_gte_replay_sandbox = 0;
// Saved when a replay bracket opens and restored when it closes, so a value written during a
// replay does not outlast it.
uint32_t s_gte_caller_ra = 0;
// Cleared before a command is dispatched and on a write to a data or control register, so a
// nonzero value describes the latest command with no register change since.
uint8_t s_nclip_last_zero_safe = 0;

namespace {

// Holds s_gte_caller_ra for the open replay bracket. One slot is enough because a nested begin is
// refused before it can overwrite this.
uint32_t s_gte_replay_saved_caller_ra = 0;

// Data registers.
enum : uint32_t {
  D_VXY0 = 0, D_VZ0 = 1, D_VXY1 = 2, D_VZ1 = 3, D_VXY2 = 4, D_VZ2 = 5, D_RGBC = 6, D_OTZ = 7,
  D_IR0 = 8, D_IR1 = 9, D_IR2 = 10, D_IR3 = 11, D_SXY0 = 12, D_SXY1 = 13, D_SXY2 = 14,
  D_SXYP = 15, D_SZ0 = 16, D_SZ1 = 17, D_SZ2 = 18, D_SZ3 = 19, D_RGB0 = 20, D_RGB1 = 21,
  D_RGB2 = 22, D_RES1 = 23, D_MAC0 = 24, D_MAC1 = 25, D_MAC2 = 26, D_MAC3 = 27, D_IRGB = 28,
  D_ORGB = 29, D_LZCS = 30, D_LZCR = 31
};
// Control registers.
enum : uint32_t {
  // Vectors are named by their first word and matrices by their first and fifth; the code reaches
  // the words between by offset, for example C_TRX + 2 for TRZ.
  C_RT0 = 0, C_RT33 = 4, C_TRX = 5, C_L0 = 8, C_L33 = 12, C_RBK = 13, C_LC0 = 16, C_LB3 = 20,
  C_RFC = 21, C_OFX = 24, C_OFY = 25, C_H = 26, C_DQA = 27, C_DQB = 28, C_ZSF3 = 29,
  C_ZSF4 = 30, C_FLAG = 31
};

// Registers kept as 16-bit values in their words.
constexpr uint32_t kDataSext16 = 0xF2Au;       // VZ0-VZ2, IR0-IR3
// Bit n stands for register n: 0x80 is bit 7 (OTZ) and 0xF0000 is bits 16-19 (SZ0-SZ3). The
// register numbers must stay below 32 for these masks to work.
constexpr uint32_t kDataZext16 = 0xF0080u;     // OTZ, SZ0-SZ3
// Bits 4, 12 and 20 are the fifth words of the three matrices; 0x6C000000 is bits 26, 27, 29 and
// 30.
constexpr uint32_t kCtrlSext16 = 0x6C101010u;  // RT33, L33, LB3, H, DQA, ZSF3, ZSF4
static_assert((kDataSext16 & kDataZext16) == 0);

// Replaces the upper half with copies of bit 15: 0x12348000 becomes 0xFFFF8000, and 0x12347FFF
// becomes 0x00007FFF.
inline uint32_t sx(uint32_t v) { return static_cast<uint32_t>(sext16(v)); }
inline uint32_t zx(uint32_t v) { return v & 0xFFFFu; }
inline int16_t lo16(uint32_t v) { return static_cast<int16_t>(v & 0xFFFFu); }
inline int16_t hi16(uint32_t v) { return static_cast<int16_t>(v >> 16); }

// The error summary is worked out from the error bits of the written value, so a write that sets
// one of them also sets kFlagError.
inline uint32_t flag_of_write(uint32_t v) {
  uint32_t f = v & kFlagWriteMask;
  return (v & kFlagErrorMask) ? f | kFlagError : f;
}

// Sign-extends the low halves itself, so the result is right even when the IR words are not
// canonical yet. words_canonical depends on that.
inline uint32_t orgb_of_words(const uint32_t* d) {
  return orgb_of(sext16(d[D_IR1]), sext16(d[D_IR2]), sext16(d[D_IR3]));
}

// A 3x3 matrix of 16-bit elements in five words (the ninth alone in the fifth).
void unpack_matrix(int16_t m[3][3], const uint32_t* w) {
  // Elements run on in row-major order, two to a word with the earlier one in the low half, so a
  // word can straddle rows: w[1] holds the end of row 0 and the start of row 1.
  m[0][0] = lo16(w[0]); m[0][1] = hi16(w[0]);
  m[0][2] = lo16(w[1]); m[1][0] = hi16(w[1]);
  m[1][1] = lo16(w[2]); m[1][2] = hi16(w[2]);
  m[2][0] = lo16(w[3]); m[2][1] = hi16(w[3]);
  // The upper half of the fifth word is ignored.
  m[2][2] = lo16(w[4]);
}

// Inverse of unpack_matrix. It writes all five words, so every element of m must be set
// beforehand.
void pack_matrix(uint32_t* w, const int16_t m[3][3]) {
  w[0] = pair(m[0][0], m[0][1]);
  w[1] = pair(m[0][2], m[1][0]);
  w[2] = pair(m[1][1], m[1][2]);
  w[3] = pair(m[2][0], m[2][1]);
  // Sign-extended to match kCtrlSext16: an element of -1 is stored as 0xFFFFFFFF, not 0x0000FFFF.
  w[4] = static_cast<uint32_t>(static_cast<int32_t>(m[2][2]));
}

// Element k (0..8 row-major) of a matrix word pair index.
void ctc2_matrix(int16_t m[3][3], uint32_t k, uint32_t value) {
  // Views the matrix as nine elements in a row. Word k holds elements 2k and 2k + 1, so k = 1 sets
  // e[2] and e[3], which are m[0][2] and m[1][0].
  int16_t* e = &m[0][0];
  if (k < 4) {
    e[2 * k] = lo16(value);
    e[2 * k + 1] = hi16(value);
  } else {
    // Reached with k = 4: gte_ctc2 checks the index against the first and fifth word before
    // subtracting the base.
    e[8] = lo16(value);
  }
}

// Reads back the layout ctc2_matrix writes, with the lone ninth element sign-extended as a control
// read expects.
uint32_t cfc2_matrix(const int16_t m[3][3], uint32_t k) {
  const int16_t* e = &m[0][0];
  if (k < 4) return pair(e[2 * k], e[2 * k + 1]);
  return static_cast<uint32_t>(static_cast<int32_t>(e[8]));
}

// Puts every register word into canonical form.
[[gnu::noinline]] void canonicalize_words(CPUState* cpu) {
  uint32_t* d = cpu->gte_data;
  uint32_t* c = cpu->gte_ctrl;
  // Registers narrower than their word come first: the unsigned ones lose their upper half, the
  // signed ones get theirs refilled from bit 15.
  d[D_OTZ] = zx(d[D_OTZ]);
  d[D_SZ0] = zx(d[D_SZ0]);
  d[D_SZ1] = zx(d[D_SZ1]);
  d[D_SZ2] = zx(d[D_SZ2]);
  d[D_SZ3] = zx(d[D_SZ3]);
  d[D_VZ0] = sx(d[D_VZ0]);
  d[D_VZ1] = sx(d[D_VZ1]);
  d[D_VZ2] = sx(d[D_VZ2]);
  d[D_IR0] = sx(d[D_IR0]);
  d[D_IR1] = sx(d[D_IR1]);
  d[D_IR2] = sx(d[D_IR2]);
  d[D_IR3] = sx(d[D_IR3]);
  // From here the derived words are rebuilt from their sources. Whatever SXYP, IRGB, ORGB and LZCR
  // held is discarded, so SXY2, IR1-IR3 and LZCS decide when the two disagree.
  d[D_SXYP] = d[D_SXY2];
  d[D_IRGB] = d[D_ORGB] = orgb_of_words(d);
  d[D_LZCR] = lzcr_of(d[D_LZCS]);
  // Only the 16-bit control registers need work; the others use all 32 bits, and FLAG is left as
  // it is.
  c[C_RT33] = sx(c[C_RT33]);
  c[C_L33] = sx(c[C_L33]);
  c[C_LB3] = sx(c[C_LB3]);
  c[C_H] = sx(c[C_H]);
  c[C_DQA] = sx(c[C_DQA]);
  c[C_ZSF3] = sx(c[C_ZSF3]);
  c[C_ZSF4] = sx(c[C_ZSF4]);
}

// Whether the words already hold canonical form. Every entry point of this
// module leaves them so; only words put in from outside (a restored state
// before its canonicalisation, a zeroed record) fail. Testing is cheaper
// than rewriting: it stores nothing.
//
// The upper half of a sign-extended register repeats its sign, so adding
// 0x8000 clears it; that of a zero-extended one is 0.
inline bool words_canonical(const CPUState* cpu) {
  const uint32_t* d = cpu->gte_data;
  const uint32_t* c = cpu->gte_ctrl;
  const uint32_t orgb = orgb_of_words(d);
  // Each XOR is 0 when a derived word equals the value recomputed from its source, so the OR of
  // them is 0 only if all four agree.
  const uint32_t derived = (d[D_SXYP] ^ d[D_SXY2]) | (d[D_LZCR] ^ lzcr_of(d[D_LZCS])) | (d[D_IRGB] ^ orgb) |
                           (d[D_ORGB] ^ orgb);
  // For example, 0xFFFF8000 + 0x8000 wraps to 0 and 0x00007FFF + 0x8000 is 0xFFFF, both with a
  // clear upper half; the unextended 0x00008000 gives 0x00010000 and is caught.
  constexpr uint32_t S = 0x8000u;
  // The vertex words and OTZ one by one: transfers store the vertex words
  // singly just before, and a wider load over a fresh narrower store waits
  // for the store to retire.
  const uint32_t vertex = (d[D_VZ0] + S) | (d[D_VZ1] + S) | (d[D_VZ2] + S) | d[D_OTZ];
#if defined(__SSE2__)
  // The rest four words at a time, the other lanes masked out.
  constexpr int kS = static_cast<int>(S), kM = static_cast<int>(0xFFFF0000u);
  // Returns four lanes that are 0 where the word is canonical. A lane with a zero mask comes out 0
  // whatever it holds, which lets a load cover full 32-bit registers too. The load is the
  // unaligned form because the groups start at arbitrary words.
  auto upper = [](const uint32_t* w, __m128i add, __m128i mask) {
    return _mm_and_si128(_mm_add_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)), add), mask);
  };
  // For loads that start at the fifth word of a matrix: only lane 0 is a 16-bit register, and the
  // three words after it are a full 32-bit vector (TR, BK or FC).
  const __m128i first_add = _mm_setr_epi32(kS, 0, 0, 0), first = _mm_setr_epi32(kM, 0, 0, 0);
  // The load from OFX covers OFX, OFY, H and DQA, so lanes 2 and 3 are tested.
  const __m128i h_dqa_add = _mm_setr_epi32(0, 0, kS, kS), h_dqa = _mm_setr_epi32(0, 0, kM, kM);
  // The load from DQB covers DQB, ZSF3, ZSF4 and FLAG, so lanes 1 and 2 are tested. It ends
  // exactly at the last control register.
  const __m128i zsf_add = _mm_setr_epi32(0, kS, kS, 0), zsf = _mm_setr_epi32(0, kM, kM, 0);
  __m128i e = upper(d + D_IR0, _mm_set1_epi32(kS), _mm_set1_epi32(kM));            // IR0-IR3
  // Nothing is added for the zero-extended registers, whose upper half must already be 0.
  e = _mm_or_si128(e, upper(d + D_SZ0, _mm_setzero_si128(), _mm_set1_epi32(kM)));  // SZ0-SZ3
  e = _mm_or_si128(e, upper(c + C_RT33, first_add, first));
  e = _mm_or_si128(e, upper(c + C_L33, first_add, first));
  e = _mm_or_si128(e, upper(c + C_LB3, first_add, first));
  e = _mm_or_si128(e, upper(c + C_OFX, h_dqa_add, h_dqa));  // H, DQA
  e = _mm_or_si128(e, upper(c + C_DQB, zsf_add, zsf));      // ZSF3, ZSF4
  // The compare fills a lane with ones when it is 0, and the byte mask is 0xFFFF when all four
  // lanes are. The XOR turns that into 0 for canonical and nonzero otherwise.
  const uint32_t rest = static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi32(e, _mm_setzero_si128()))) ^ 0xFFFFu;
  // Any differing bit in derived counts, but in vertex only the upper half does, because the low
  // half holds the register's own value.
  return (derived | (vertex & 0xFFFF0000u) | rest) == 0;
#else
  // The sums can be ORed before masking: each addition is done separately, so no carry passes
  // between registers, and one bad upper half is enough to leave a bit set.
  const uint32_t sext = (d[D_IR0] + S) | (d[D_IR1] + S) | (d[D_IR2] + S) | (d[D_IR3] + S) | (c[C_RT33] + S) |
                        (c[C_L33] + S) | (c[C_LB3] + S) | (c[C_H] + S) | (c[C_DQA] + S) | (c[C_ZSF3] + S) |
                        (c[C_ZSF4] + S);
  const uint32_t zext = d[D_SZ0] | d[D_SZ1] | d[D_SZ2] | d[D_SZ3];
  return (derived | ((vertex | sext | zext) & 0xFFFF0000u)) == 0;
#endif
}

// Brings the words into canonical form before a transfer changes one.
inline void canonicalize_backing(CPUState* cpu) {
  // A transfer updates one register and the words derived from it. Without this step other
  // non-canonical words would stay, and run_on_words relies on every word being canonical between
  // commands.
  if (__builtin_expect(!words_canonical(cpu), 0)) canonicalize_words(cpu);
}

// Does not return, so the default case of run_command_on_words needs no result. The message gives
// both the command number and the whole word, whose other bits may help to find the caller.
[[noreturn]] void unassigned_command(uint32_t word) {
  char text[96];
  std::snprintf(text, sizeof text, "GTE unassigned command 0x%02X (word 0x%08X)",
                static_cast<unsigned>(word & kCmdNumberMask), static_cast<unsigned>(word));
  psx_fatal_halt(text);
}

}  // namespace

uint32_t gte_lzcr(uint32_t lzcs) { return lzcr_of(lzcs); }

// Takes full 32-bit components and so goes through orgb_of_any, while the register paths pass
// 16-bit values to orgb_of.
uint32_t gte_orgb(int32_t ir1, int32_t ir2, int32_t ir3) { return orgb_of_any(ir1, ir2, ir3); }

namespace {

// Register groups, for moving only what a command reads and writes.
enum Group : uint32_t {
  G_V = 1u << 0,       // VXY0-VZ2
  G_RGBC = 1u << 1,
  G_OTZ = 1u << 2,
  G_IR0 = 1u << 3,
  G_IR = 1u << 4,      // IR1-IR3; stored with IRGB/ORGB
  G_SXY = 1u << 5,     // SXY0-SXYP
  G_SZ = 1u << 6,
  G_RGB = 1u << 7,     // RGB0-RGB2
  G_RES1 = 1u << 8,
  G_MAC0 = 1u << 9,
  G_MAC = 1u << 10,    // MAC1-MAC3
  G_LZ = 1u << 11,     // LZCS, LZCR
  G_RT = 1u << 12,
  G_TR = 1u << 13,
  G_L = 1u << 14,
  G_BK = 1u << 15,
  G_LC = 1u << 16,
  G_FC = 1u << 17,
  G_PROJ = 1u << 18,   // OFX, OFY, H, DQA, DQB
  G_ZSF = 1u << 19,
  G_FLAG = 1u << 20,
  // Covers bits 0 to 20. A new group needs a larger shift here, or gte_unpack and gte_pack will
  // skip it.
  G_ALL = (1u << 21) - 1
};

// Copies the chosen groups from the register words into the record. The tests are resolved at
// compile time, so a group outside G costs nothing and its fields are left untouched.
template <uint32_t G>
[[gnu::always_inline]] inline void load(GTEState& s, const CPUState& cpu) {
  const uint32_t* d = cpu.gte_data;
  const uint32_t* c = cpu.gte_ctrl;
  if constexpr ((G & G_V) != 0) {
    s.VX0 = lo16(d[D_VXY0]); s.VY0 = hi16(d[D_VXY0]); s.VZ0 = lo16(d[D_VZ0]);
    s.VX1 = lo16(d[D_VXY1]); s.VY1 = hi16(d[D_VXY1]); s.VZ1 = lo16(d[D_VZ1]);
    s.VX2 = lo16(d[D_VXY2]); s.VY2 = hi16(d[D_VXY2]); s.VZ2 = lo16(d[D_VZ2]);
  }
  if constexpr ((G & G_RGBC) != 0) s.RGBC = d[D_RGBC];
  if constexpr ((G & G_OTZ) != 0) s.OTZ = static_cast<uint16_t>(d[D_OTZ]);
  if constexpr ((G & G_IR0) != 0) s.IR0 = lo16(d[D_IR0]);
  if constexpr ((G & G_IR) != 0) {
    s.IR1 = lo16(d[D_IR1]);
    s.IR2 = lo16(d[D_IR2]);
    s.IR3 = lo16(d[D_IR3]);
  }
  if constexpr ((G & G_SXY) != 0) {
    s.SXY0 = d[D_SXY0];
    s.SXY1 = d[D_SXY1];
    s.SXY2 = d[D_SXY2];
    // Taken from SXY2 and not from the SXYP word, so the two agree in the record whatever the word
    // held.
    s.SXYP = d[D_SXY2];
  }
  if constexpr ((G & G_SZ) != 0) {
    s.SZ0 = static_cast<uint16_t>(d[D_SZ0]);
    s.SZ1 = static_cast<uint16_t>(d[D_SZ1]);
    s.SZ2 = static_cast<uint16_t>(d[D_SZ2]);
    s.SZ3 = static_cast<uint16_t>(d[D_SZ3]);
  }
  if constexpr ((G & G_RGB) != 0) {
    s.RGB0 = d[D_RGB0];
    s.RGB1 = d[D_RGB1];
    s.RGB2 = d[D_RGB2];
  }
  if constexpr ((G & G_RES1) != 0) s.RES1 = d[D_RES1];
  if constexpr ((G & G_MAC0) != 0) s.MAC0 = static_cast<int32_t>(d[D_MAC0]);
  if constexpr ((G & G_MAC) != 0) {
    s.MAC1 = static_cast<int32_t>(d[D_MAC1]);
    s.MAC2 = static_cast<int32_t>(d[D_MAC2]);
    s.MAC3 = static_cast<int32_t>(d[D_MAC3]);
  }
  if constexpr ((G & G_LZ) != 0) {
    s.LZCS = static_cast<int32_t>(d[D_LZCS]);
    // Recomputed from LZCS, so a stale LZCR word has no effect.
    s.LZCR = lzcr_of(d[D_LZCS]);
  }
  if constexpr ((G & G_RT) != 0) {
    unpack_matrix(s.RT, c + C_RT0);
  }
  if constexpr ((G & G_TR) != 0) {
    s.TRX = static_cast<int32_t>(c[C_TRX]);
    s.TRY = static_cast<int32_t>(c[C_TRX + 1]);
    s.TRZ = static_cast<int32_t>(c[C_TRX + 2]);
  }
  if constexpr ((G & G_L) != 0) {
    unpack_matrix(s.L, c + C_L0);
  }
  if constexpr ((G & G_BK) != 0) {
    s.RBK = static_cast<int32_t>(c[C_RBK]);
    s.GBK = static_cast<int32_t>(c[C_RBK + 1]);
    s.BBK = static_cast<int32_t>(c[C_RBK + 2]);
  }
  if constexpr ((G & G_LC) != 0) {
    unpack_matrix(s.LC, c + C_LC0);
  }
  if constexpr ((G & G_FC) != 0) {
    s.RFC = static_cast<int32_t>(c[C_RFC]);
    s.GFC = static_cast<int32_t>(c[C_RFC + 1]);
    s.BFC = static_cast<int32_t>(c[C_RFC + 2]);
  }
  if constexpr ((G & G_PROJ) != 0) {
    s.OFX = static_cast<int32_t>(c[C_OFX]);
    s.OFY = static_cast<int32_t>(c[C_OFY]);
    // H is unsigned in the record although its word is sign-extended: the word 0xFFFF8000 gives
    // 32768 here.
    s.H = static_cast<uint16_t>(c[C_H]);
    s.DQA = lo16(c[C_DQA]);
    s.DQB = static_cast<int32_t>(c[C_DQB]);
  }
  if constexpr ((G & G_ZSF) != 0) {
    s.ZSF3 = lo16(c[C_ZSF3]);
    s.ZSF4 = lo16(c[C_ZSF4]);
  }
  if constexpr ((G & G_FLAG) != 0) s.FLAG = c[C_FLAG] & kFlagWriteMask;
}

// Counterpart of load. A group is written back whole, so a command that changes only part of one
// must also have loaded it, or unset fields would reach the register words.
template <uint32_t G>
[[gnu::always_inline]] inline void store(CPUState& cpu, const GTEState& s) {
  uint32_t* d = cpu.gte_data;
  uint32_t* c = cpu.gte_ctrl;
  if constexpr ((G & G_V) != 0) {
    d[D_VXY0] = pair(s.VX0, s.VY0);
    d[D_VZ0] = static_cast<uint32_t>(static_cast<int32_t>(s.VZ0));
    d[D_VXY1] = pair(s.VX1, s.VY1);
    d[D_VZ1] = static_cast<uint32_t>(static_cast<int32_t>(s.VZ1));
    d[D_VXY2] = pair(s.VX2, s.VY2);
    d[D_VZ2] = static_cast<uint32_t>(static_cast<int32_t>(s.VZ2));
  }
  if constexpr ((G & G_RGBC) != 0) d[D_RGBC] = s.RGBC;
  // OTZ and SZ0-SZ3 are unsigned 16-bit fields, so plain assignment leaves the upper half 0, as
  // canonical form needs.
  if constexpr ((G & G_OTZ) != 0) d[D_OTZ] = s.OTZ;
  if constexpr ((G & G_IR0) != 0) d[D_IR0] = static_cast<uint32_t>(static_cast<int32_t>(s.IR0));
  if constexpr ((G & G_IR) != 0) {
    d[D_IR1] = static_cast<uint32_t>(static_cast<int32_t>(s.IR1));
    d[D_IR2] = static_cast<uint32_t>(static_cast<int32_t>(s.IR2));
    d[D_IR3] = static_cast<uint32_t>(static_cast<int32_t>(s.IR3));
    // IRGB and ORGB depend on IR1-IR3 and must be refreshed with them, or words_canonical would
    // fail after the command.
    d[D_IRGB] = d[D_ORGB] = orgb_of(s.IR1, s.IR2, s.IR3);
  }
  if constexpr ((G & G_SXY) != 0) {
    d[D_SXY0] = s.SXY0;
    d[D_SXY1] = s.SXY1;
    d[D_SXY2] = s.SXY2;
    // The record's own SXYP is stored, so code that changes SXY2 in the record must change SXYP as
    // well.
    d[D_SXYP] = s.SXYP;
  }
  if constexpr ((G & G_SZ) != 0) {
    d[D_SZ0] = s.SZ0;
    d[D_SZ1] = s.SZ1;
    d[D_SZ2] = s.SZ2;
    d[D_SZ3] = s.SZ3;
  }
  if constexpr ((G & G_RGB) != 0) {
    d[D_RGB0] = s.RGB0;
    d[D_RGB1] = s.RGB1;
    d[D_RGB2] = s.RGB2;
  }
  if constexpr ((G & G_RES1) != 0) d[D_RES1] = s.RES1;
  if constexpr ((G & G_MAC0) != 0) d[D_MAC0] = static_cast<uint32_t>(s.MAC0);
  if constexpr ((G & G_MAC) != 0) {
    d[D_MAC1] = static_cast<uint32_t>(s.MAC1);
    d[D_MAC2] = static_cast<uint32_t>(s.MAC2);
    d[D_MAC3] = static_cast<uint32_t>(s.MAC3);
  }
  if constexpr ((G & G_LZ) != 0) {
    d[D_LZCS] = static_cast<uint32_t>(s.LZCS);
    d[D_LZCR] = s.LZCR;
  }
  if constexpr ((G & G_RT) != 0) pack_matrix(c + C_RT0, s.RT);
  if constexpr ((G & G_TR) != 0) {
    c[C_TRX] = static_cast<uint32_t>(s.TRX);
    c[C_TRX + 1] = static_cast<uint32_t>(s.TRY);
    c[C_TRX + 2] = static_cast<uint32_t>(s.TRZ);
  }
  if constexpr ((G & G_L) != 0) pack_matrix(c + C_L0, s.L);
  if constexpr ((G & G_BK) != 0) {
    c[C_RBK] = static_cast<uint32_t>(s.RBK);
    c[C_RBK + 1] = static_cast<uint32_t>(s.GBK);
    c[C_RBK + 2] = static_cast<uint32_t>(s.BBK);
  }
  if constexpr ((G & G_LC) != 0) pack_matrix(c + C_LC0, s.LC);
  if constexpr ((G & G_FC) != 0) {
    c[C_RFC] = static_cast<uint32_t>(s.RFC);
    c[C_RFC + 1] = static_cast<uint32_t>(s.GFC);
    c[C_RFC + 2] = static_cast<uint32_t>(s.BFC);
  }
  if constexpr ((G & G_PROJ) != 0) {
    c[C_OFX] = static_cast<uint32_t>(s.OFX);
    c[C_OFY] = static_cast<uint32_t>(s.OFY);
    // Returns H to its sign-extended word form: 32768 in the record becomes 0xFFFF8000.
    c[C_H] = sx(s.H);
    c[C_DQA] = static_cast<uint32_t>(static_cast<int32_t>(s.DQA));
    c[C_DQB] = static_cast<uint32_t>(s.DQB);
  }
  if constexpr ((G & G_ZSF) != 0) {
    c[C_ZSF3] = static_cast<uint32_t>(static_cast<int32_t>(s.ZSF3));
    c[C_ZSF4] = static_cast<uint32_t>(static_cast<int32_t>(s.ZSF4));
  }
  if constexpr ((G & G_FLAG) != 0) c[C_FLAG] = s.FLAG;
}

// One command on the register words: the record receives the groups the
// command reads, and the groups it writes go back. Between commands every
// word is canonical (transfers, commands and the load of a saved state
// keep it so), so leaving the other words alone gives exactly what a
// complete unpack and pack would.
template <uint32_t Reads, uint32_t Writes, void (*Command)(GTEState&, uint32_t)>
void run_on_words(CPUState* cpu, uint32_t word) {
  // Only the groups in Reads are filled from the registers, so a command that starts to use
  // another group needs it added to its list in run_command_on_words.
  GTEState s;
  load<Reads>(s, *cpu);
  Command(s, word);
  // FLAG goes back after every command but is in none of the Reads lists, so the command has to
  // set s.FLAG itself and cannot build on the previous value.
  store<Writes | G_FLAG>(*cpu, s);
}

// What each command reads and writes. Commands that push the colour FIFO
// read it (the push moves entries) and read RGBC (its CODE byte).
constexpr uint32_t kProjectReads = G_V | G_SXY | G_SZ | G_RT | G_TR | G_PROJ;
// SXY and SZ are among both the reads and the writes because projection pushes these FIFOs: older
// entries move down and must have been loaded before the group is stored whole.
constexpr uint32_t kProjectWrites = G_IR0 | G_IR | G_SXY | G_SZ | G_MAC0 | G_MAC;
constexpr uint32_t kColourWrites = G_MAC | G_IR | G_RGB;
// Every command that writes G_RGB includes this in its reads; leaving it out would store FIFO
// entries that were never loaded.
constexpr uint32_t kPush = G_RGBC | G_RGB;
constexpr uint32_t kLight = G_V | G_L | G_BK | G_LC;

// Every command but the three of each triangle (RTPT, NCLIP, AVSZ3), which
// execute_impl calls directly; kept out of line so that the hot entry has
// no frame to build.
[[gnu::noinline]] void run_command_on_words(CPUState* cpu, uint32_t word) {
  switch (word & kCmdNumberMask) {
    case kRTPS:
      // The direct version returns true when it has done the whole command. Otherwise the general
      // version runs on a record.
      if (gte_rtps_on_words(cpu, word)) return;
      return run_on_words<kProjectReads, kProjectWrites, gte_rtps>(cpu, word);
    case kNCLIP: return gte_nclip_on_words(cpu, word);
    case kOP: return run_on_words<G_RT | G_IR, G_MAC | G_IR, gte_op>(cpu, word);
    case kDPCS: return run_on_words<kPush | G_IR0 | G_FC, kColourWrites, gte_dpcs>(cpu, word);
    case kINTPL: return run_on_words<kPush | G_IR0 | G_IR | G_FC, kColourWrites, gte_intpl>(cpu, word);
    case kMVMVA:
      // The command word selects the matrix, vector and translation at run time, so every
      // candidate is loaded.
      return run_on_words<G_V | G_RGBC | G_IR0 | G_IR | G_RT | G_TR | G_L | G_BK | G_LC | G_FC, G_MAC | G_IR,
                          gte_mvmva>(cpu, word);
    case kNCDS: return run_on_words<kPush | kLight | G_IR0 | G_FC, kColourWrites, gte_ncds>(cpu, word);
    // Starts from the light intensities already in IR1-IR3, so unlike the normal-based commands it
    // needs neither the vertices nor the light matrix.
    case kCDP: return run_on_words<kPush | G_IR0 | G_IR | G_BK | G_LC | G_FC, kColourWrites, gte_cdp>(cpu, word);
    case kNCDT: return run_on_words<kPush | kLight | G_IR0 | G_FC, kColourWrites, gte_ncdt>(cpu, word);
    case kNCCS: return run_on_words<kPush | kLight, kColourWrites, gte_nccs>(cpu, word);
    case kCC: return run_on_words<kPush | G_IR | G_BK | G_LC, kColourWrites, gte_cc>(cpu, word);
    case kNCS: return run_on_words<kPush | kLight, kColourWrites, gte_ncs>(cpu, word);
    case kNCT: return run_on_words<kPush | kLight, kColourWrites, gte_nct>(cpu, word);
    case kSQR: return run_on_words<G_IR, G_MAC | G_IR, gte_sqr>(cpu, word);
    case kDPCL: return run_on_words<kPush | G_IR0 | G_IR | G_FC, kColourWrites, gte_dpcl>(cpu, word);
    case kDPCT: return run_on_words<kPush | G_IR0 | G_FC, kColourWrites, gte_dpct>(cpu, word);
    case kAVSZ3: return gte_avsz3_on_words(cpu, word);
    case kAVSZ4: return run_on_words<G_SZ | G_ZSF, G_MAC0 | G_OTZ, gte_avsz4>(cpu, word);
    case kRTPT: return gte_rtpt_on_words(cpu, word);
    case kGPF: return run_on_words<kPush | G_IR0 | G_IR, kColourWrites, gte_gpf>(cpu, word);
    // Adds to the present MAC1-MAC3, which is why they are read here and not for GPF.
    case kGPL: return run_on_words<kPush | G_IR0 | G_IR | G_MAC, kColourWrites, gte_gpl>(cpu, word);
    case kNCCT: return run_on_words<kPush | kLight, kColourWrites, gte_ncct>(cpu, word);
    default: unassigned_command(word);
  }
}

}  // namespace

// Fills the whole record, for callers that run several transfers or commands on it before
// gte_pack. The register words do not follow changes to the record in between.
void gte_unpack(GTEState& s, const CPUState& cpu) { load<G_ALL>(s, cpu); }

// Overwrites every register word, including any changed since the matching gte_unpack.
void gte_pack(CPUState& cpu, const GTEState& s) { store<G_ALL>(cpu, s); }

// The record's counterpart of gte_write_data, with the same register rules but without the
// canonical check or the PGXP notice. Only the low 8 bits of index count.
void gte_mtc2(GTEState& s, uint32_t index, uint32_t value) {
  switch (index & 0xFFu) {
    case D_VXY0: s.VX0 = lo16(value); s.VY0 = hi16(value); break;
    case D_VZ0: s.VZ0 = lo16(value); break;
    case D_VXY1: s.VX1 = lo16(value); s.VY1 = hi16(value); break;
    case D_VZ1: s.VZ1 = lo16(value); break;
    case D_VXY2: s.VX2 = lo16(value); s.VY2 = hi16(value); break;
    case D_VZ2: s.VZ2 = lo16(value); break;
    case D_RGBC: s.RGBC = value; break;
    case D_OTZ: s.OTZ = static_cast<uint16_t>(value); break;
    case D_IR0: s.IR0 = lo16(value); break;
    case D_IR1: s.IR1 = lo16(value); break;
    case D_IR2: s.IR2 = lo16(value); break;
    case D_IR3: s.IR3 = lo16(value); break;
    case D_SXY0: s.SXY0 = value; break;
    case D_SXY1: s.SXY1 = value; break;
    // Writing SXY2 replaces the newest entry in place; only a write to SXYP pushes.
    case D_SXY2: s.SXY2 = s.SXYP = value; break;
    case D_SXYP:
      // Oldest first, since each entry must be copied before it is overwritten. With A, B, C in
      // the FIFO, pushing D leaves B, C, D.
      s.SXY0 = s.SXY1;
      s.SXY1 = s.SXY2;
      s.SXY2 = s.SXYP = value;
      break;
    case D_SZ0: s.SZ0 = static_cast<uint16_t>(value); break;
    case D_SZ1: s.SZ1 = static_cast<uint16_t>(value); break;
    case D_SZ2: s.SZ2 = static_cast<uint16_t>(value); break;
    case D_SZ3: s.SZ3 = static_cast<uint16_t>(value); break;
    case D_RGB0: s.RGB0 = value; break;
    case D_RGB1: s.RGB1 = value; break;
    case D_RGB2: s.RGB2 = value; break;
    case D_RES1: s.RES1 = value; break;
    case D_MAC0: s.MAC0 = static_cast<int32_t>(value); break;
    case D_MAC1: s.MAC1 = static_cast<int32_t>(value); break;
    case D_MAC2: s.MAC2 = static_cast<int32_t>(value); break;
    case D_MAC3: s.MAC3 = static_cast<int32_t>(value); break;
    case D_IRGB:
      // Each 5-bit field becomes a multiple of 128: 31 gives 3968 (0xF80). The result is never
      // negative.
      s.IR1 = static_cast<int16_t>((value & 0x1Fu) << 7);
      s.IR2 = static_cast<int16_t>(((value >> 5) & 0x1Fu) << 7);
      s.IR3 = static_cast<int16_t>(((value >> 10) & 0x1Fu) << 7);
      break;
    case D_LZCS:
      s.LZCS = static_cast<int32_t>(value);
      // LZCR is kept in step at once because store writes the field as it stands.
      s.LZCR = lzcr_of(value);
      break;
    default: break;  // ORGB and LZCR are read-only; 32-255 do not exist
  }
}

// Returns what the register word would hold: signed 16-bit fields are sign-extended, unsigned ones
// zero-extended, and an index without a register reads as 0.
uint32_t gte_mfc2(const GTEState& s, uint32_t index) {
  switch (index & 0xFFu) {
    case D_VXY0: return pair(s.VX0, s.VY0);
    case D_VZ0: return static_cast<uint32_t>(static_cast<int32_t>(s.VZ0));
    case D_VXY1: return pair(s.VX1, s.VY1);
    case D_VZ1: return static_cast<uint32_t>(static_cast<int32_t>(s.VZ1));
    case D_VXY2: return pair(s.VX2, s.VY2);
    case D_VZ2: return static_cast<uint32_t>(static_cast<int32_t>(s.VZ2));
    case D_RGBC: return s.RGBC;
    case D_OTZ: return s.OTZ;
    case D_IR0: return static_cast<uint32_t>(static_cast<int32_t>(s.IR0));
    case D_IR1: return static_cast<uint32_t>(static_cast<int32_t>(s.IR1));
    case D_IR2: return static_cast<uint32_t>(static_cast<int32_t>(s.IR2));
    case D_IR3: return static_cast<uint32_t>(static_cast<int32_t>(s.IR3));
    case D_SXY0: return s.SXY0;
    case D_SXY1: return s.SXY1;
    case D_SXY2: return s.SXY2;
    // Reading SXYP does not pop or shift the FIFO.
    case D_SXYP: return s.SXY2;
    case D_SZ0: return s.SZ0;
    case D_SZ1: return s.SZ1;
    case D_SZ2: return s.SZ2;
    case D_SZ3: return s.SZ3;
    case D_RGB0: return s.RGB0;
    case D_RGB1: return s.RGB1;
    case D_RGB2: return s.RGB2;
    case D_RES1: return s.RES1;
    case D_MAC0: return static_cast<uint32_t>(s.MAC0);
    case D_MAC1: return static_cast<uint32_t>(s.MAC1);
    case D_MAC2: return static_cast<uint32_t>(s.MAC2);
    case D_MAC3: return static_cast<uint32_t>(s.MAC3);
    case D_IRGB:
    case D_ORGB: return orgb_of(s.IR1, s.IR2, s.IR3);
    case D_LZCS: return static_cast<uint32_t>(s.LZCS);
    case D_LZCR: return lzcr_of(static_cast<uint32_t>(s.LZCS));
    default: return 0;
  }
}

void gte_ctc2(GTEState& s, uint32_t index, uint32_t value) {
  index &= 0xFFu;
  // No lower bound is needed because RT starts at register 0 and index is unsigned. The three
  // matrix ranges are handled first, which leaves single registers for the switch.
  if (index <= C_RT33) return ctc2_matrix(s.RT, index - C_RT0, value);
  if (index >= C_L0 && index <= C_L33) return ctc2_matrix(s.L, index - C_L0, value);
  if (index >= C_LC0 && index <= C_LB3) return ctc2_matrix(s.LC, index - C_LC0, value);
  const int32_t v = static_cast<int32_t>(value);
  switch (index) {
    case C_TRX: s.TRX = v; break;
    case C_TRX + 1: s.TRY = v; break;
    case C_TRX + 2: s.TRZ = v; break;
    case C_RBK: s.RBK = v; break;
    case C_RBK + 1: s.GBK = v; break;
    case C_RBK + 2: s.BBK = v; break;
    case C_RFC: s.RFC = v; break;
    case C_RFC + 1: s.GFC = v; break;
    case C_RFC + 2: s.BFC = v; break;
    case C_OFX: s.OFX = v; break;
    case C_OFY: s.OFY = v; break;
    case C_H: s.H = static_cast<uint16_t>(value); break;
    case C_DQA: s.DQA = lo16(value); break;
    case C_DQB: s.DQB = v; break;
    case C_ZSF3: s.ZSF3 = lo16(value); break;
    case C_ZSF4: s.ZSF4 = lo16(value); break;
    // Goes through the same filter as gte_write_ctrl, so both paths store the same FLAG for a
    // given value.
    case C_FLAG: s.FLAG = flag_of_write(value); break;
    default: break;
  }
}

uint32_t gte_cfc2(const GTEState& s, uint32_t index) {
  index &= 0xFFu;
  if (index <= C_RT33) return cfc2_matrix(s.RT, index - C_RT0);
  if (index >= C_L0 && index <= C_L33) return cfc2_matrix(s.L, index - C_L0);
  if (index >= C_LC0 && index <= C_LB3) return cfc2_matrix(s.LC, index - C_LC0);
  switch (index) {
    case C_TRX: return static_cast<uint32_t>(s.TRX);
    case C_TRX + 1: return static_cast<uint32_t>(s.TRY);
    case C_TRX + 2: return static_cast<uint32_t>(s.TRZ);
    case C_RBK: return static_cast<uint32_t>(s.RBK);
    case C_RBK + 1: return static_cast<uint32_t>(s.GBK);
    case C_RBK + 2: return static_cast<uint32_t>(s.BBK);
    case C_RFC: return static_cast<uint32_t>(s.RFC);
    case C_RFC + 1: return static_cast<uint32_t>(s.GFC);
    case C_RFC + 2: return static_cast<uint32_t>(s.BFC);
    case C_OFX: return static_cast<uint32_t>(s.OFX);
    case C_OFY: return static_cast<uint32_t>(s.OFY);
    // Sign-extended on reading even though the commands use H unsigned, so H = 0x8000 reads as
    // 0xFFFF8000.
    case C_H: return sx(s.H);
    case C_DQA: return static_cast<uint32_t>(static_cast<int32_t>(s.DQA));
    case C_DQB: return static_cast<uint32_t>(s.DQB);
    case C_ZSF3: return static_cast<uint32_t>(static_cast<int32_t>(s.ZSF3));
    case C_ZSF4: return static_cast<uint32_t>(static_cast<int32_t>(s.ZSF4));
    case C_FLAG: return s.FLAG;
    default: return 0;
  }
}

// Runs a command on a record the caller has filled. It returns 0 for an unassigned number and
// leaves the record alone, where the register-word path stops with a fatal error.
int gte_run_command(GTEState& s, uint32_t word) {
  s_nclip_last_zero_safe = 0;
  switch (word & kCmdNumberMask) {
    case kRTPS: gte_rtps(s, word); return 1;
    case kNCLIP: gte_nclip(s, word); return 1;
    case kOP: gte_op(s, word); return 1;
    case kDPCS: gte_dpcs(s, word); return 1;
    case kINTPL: gte_intpl(s, word); return 1;
    case kMVMVA: gte_mvmva(s, word); return 1;
    case kNCDS: gte_ncds(s, word); return 1;
    case kCDP: gte_cdp(s, word); return 1;
    case kNCDT: gte_ncdt(s, word); return 1;
    case kNCCS: gte_nccs(s, word); return 1;
    case kCC: gte_cc(s, word); return 1;
    case kNCS: gte_ncs(s, word); return 1;
    case kNCT: gte_nct(s, word); return 1;
    case kSQR: gte_sqr(s, word); return 1;
    case kDPCL: gte_dpcl(s, word); return 1;
    case kDPCT: gte_dpct(s, word); return 1;
    case kAVSZ3: gte_avsz3(s, word); return 1;
    case kAVSZ4: gte_avsz4(s, word); return 1;
    case kRTPT: gte_rtpt(s, word); return 1;
    case kGPF: gte_gpf(s, word); return 1;
    case kGPL: gte_gpl(s, word); return 1;
    case kNCCT: gte_ncct(s, word); return 1;
    default: return 0;
  }
}

}  // namespace Tavrun::GTE

using namespace Tavrun::GTE;

// Opens a packet: load once, run commands on the record, then store once. This saves the moves to
// and from the register words between commands.
void psx_hle_gte_packet_load(GTEState& s, const CPUState& cpu) { gte_unpack(s, cpu); }

int psx_hle_gte_packet_command(GTEState& s, uint32_t word) {
  // NCLIP, DPCS, MVMVA, DPCT, AVSZ3, AVSZ4.
  constexpr uint64_t kPacketCommands = 0x640000050040ull;
  // Serves as a bit position in the 64-bit mask: NCLIP is number 6, so its bit is 0x40.
  const uint32_t number = word & kCmdNumberMask;
  // A 0 tells the caller that the command was not run and the record is unchanged.
  if (((kPacketCommands >> number) & 1u) == 0) return 0;
  // The result can be ignored because every number let through by the mask has a case there.
  gte_run_command(s, word);
  if (g_pgxp_hooks_live) pgxp_gte_op_end(number);
  return 1;
}

void psx_hle_gte_packet_store(CPUState& cpu, const GTEState& s) { gte_pack(cpu, s); }

namespace {

// Shared path of the three execute entries. The notice about projections comes before the command,
// the PGXP notice and the timing after it, when the results are in the register words.
[[gnu::always_inline]] inline void execute_impl(CPUState* cpu, uint32_t word, bool with_timing) {
  const uint32_t number = word & kCmdNumberMask;
  // Reports how many vertices are about to be projected, three for RTPT and one for RTPS. A replay
  // is left out so that the same vertices are not reported twice.
  if (!replaying() && (number == kRTPS || number == kRTPT))
    seam_ws_note_gte_project(number == kRTPT ? 3u : 1u);
  // Must come before the dispatch, so that a value set by the command itself survives it.
  s_nclip_last_zero_safe = 0;
  // An unassigned number reaches the fatal stop in run_command_on_words.
  switch (number) {
    case kRTPT: gte_rtpt_on_words(cpu, word); break;
    case kNCLIP: gte_nclip_on_words(cpu, word); break;
    case kAVSZ3: gte_avsz3_on_words(cpu, word); break;
    default: run_command_on_words(cpu, word); break;
  }
  if (g_pgxp_hooks_live) pgxp_gte_op_end(number);
  // The latency depends on the command word alone, so it can be looked up after the command has
  // run.
  if (with_timing) psx_gte_set(cpu, psx_gte_cmd_latency(word));
}

}  // namespace

extern "C" {

void gte_execute(CPUState* cpu, uint32_t command) { execute_impl(cpu, command, true); }

// For callers that do not want the command to touch the GTE timing.
void psx_hle_gte_execute(CPUState* cpu, uint32_t command) { execute_impl(cpu, command, false); }

// For callers that already know the current cycle. The ready time is set directly: with now = 1000
// and a latency of 8 it becomes 1008.
void gte_execute_ready(CPUState* cpu, uint32_t command, uint64_t now) {
  execute_impl(cpu, command, false);
  cpu->gte_ready_cycle = now + psx_gte_cmd_latency(command);
}

// Stores nothing and does not need canonical words: narrow registers are extended and derived ones
// recomputed on each read.
uint32_t gte_read_data(CPUState* cpu, uint32_t index) {
  index &= 0xFFu;
  // Indexes 32 to 255 have no register and would run past the 32 words.
  if (index > 31) return 0;
  const uint32_t* d = cpu->gte_data;
  const uint32_t w = d[index];
  if ((kDataSext16 >> index) & 1u) return sx(w);
  if ((kDataZext16 >> index) & 1u) return zx(w);
  switch (index) {
    case D_SXYP: return d[D_SXY2];
    case D_IRGB:
    case D_ORGB: return orgb_of_words(d);
    case D_LZCR: return lzcr_of(d[D_LZCS]);
    default: return w;
  }
}

uint32_t gte_read_ctrl(CPUState* cpu, uint32_t index) {
  index &= 0xFFu;
  if (index > 31) return 0;
  const uint32_t w = cpu->gte_ctrl[index];
  // Covers the fifth matrix words, H, DQA, ZSF3 and ZSF4; the rest, FLAG included, are returned as
  // stored.
  return ((kCtrlSext16 >> index) & 1u) ? sx(w) : w;
}

// Besides the written register, this updates each word derived from it, so the words are canonical
// again on return.
void gte_write_data(CPUState* cpu, uint32_t index, uint32_t value) {
  index &= 0xFFu;
  if (index > 31) return;
  s_nclip_last_zero_safe = 0;
  // Must run before the write: canonicalize_words rebuilds derived words from their sources and
  // would undo a derived value stored first.
  canonicalize_backing(cpu);
  uint32_t* d = cpu->gte_data;
  switch (index) {
    case D_VZ0:
    case D_VZ1:
    case D_VZ2:
    case D_IR0: d[index] = sx(value); break;
    case D_IR1:
    case D_IR2:
    case D_IR3:
      d[index] = sx(value);
      // Uses the component just stored, so the write to d[index] has to come first.
      d[D_IRGB] = d[D_ORGB] = orgb_of_words(d);
      break;
    case D_OTZ:
    case D_SZ0:
    case D_SZ1:
    case D_SZ2:
    case D_SZ3: d[index] = zx(value); break;
    case D_SXY0:
    case D_SXY1:
      d[index] = value;
      break;
    case D_SXY2:
      // Both words change together, since words_canonical compares them.
      d[D_SXY2] = d[D_SXYP] = value;
      break;
    case D_SXYP:
      // Each entry is copied before its slot is reused. Starting at the newest end would spread
      // the new value through the whole FIFO.
      d[D_SXY0] = d[D_SXY1];
      d[D_SXY1] = d[D_SXY2];
      d[D_SXY2] = d[D_SXYP] = value;
      break;
    case D_IRGB:
      // The largest result is 0xF80, so bit 15 is clear and no sign extension is needed.
      d[D_IR1] = (value & 0x1Fu) << 7;
      d[D_IR2] = ((value >> 5) & 0x1Fu) << 7;
      d[D_IR3] = ((value >> 10) & 0x1Fu) << 7;
      // Equals what orgb_of_words would return, since each component is its 5-bit field times 128
      // and packs back to that field. Bit 15 and above are dropped.
      d[D_IRGB] = d[D_ORGB] = value & 0x7FFFu;
      break;
    // The written value is ignored; the word keeps the colour derived from IR1-IR3.
    case D_ORGB: d[D_IRGB] = d[D_ORGB] = orgb_of_words(d); break;
    case D_LZCS:
      d[D_LZCS] = value;
      d[D_LZCR] = lzcr_of(value);
      break;
    // Read-only like ORGB: the count of the current LZCS is stored in place of the value.
    case D_LZCR: d[D_LZCR] = lzcr_of(d[D_LZCS]); break;
    // Vertex XY pairs, RGBC, the colour FIFO entries, RES1 and the MAC registers use all 32 bits
    // and have no derived words. A write to RGB2 does not push.
    default: d[index] = value; break;
  }
  // The written register's shadow becomes bare (a push for SXYP); the CPU
  // hook that follows a guest transfer copies the source's shadow into it.
  if (pgxp_notify()) pgxp_gte_reg_written(index, value);
}

// Control registers feed no derived words, so storing the one register is enough to keep the
// canonical form.
void gte_write_ctrl(CPUState* cpu, uint32_t index, uint32_t value) {
  index &= 0xFFu;
  if (index > 31) return;
  s_nclip_last_zero_safe = 0;
  canonicalize_backing(cpu);
  // FLAG is tested first because it needs its own filter; it is not in kCtrlSext16.
  if (index == C_FLAG) cpu->gte_ctrl[C_FLAG] = flag_of_write(value);
  else if ((kCtrlSext16 >> index) & 1u) cpu->gte_ctrl[index] = sx(value);
  else cpu->gte_ctrl[index] = value;
}

// For register words put in from outside, such as a restored state. It rewrites them without
// testing first, and also drops the precision data, which belongs to the values held before.
void gte_canonicalize_cpu_state(CPUState* cpu) {
  canonicalize_words(cpu);
  gte_precision_timeline_invalidate();
}

// No count is kept, so callers get 0 whatever has run.
uint64_t gte_get_exec_count(void) { return 0; }

// Returns 1 if this call opened the bracket and 0 if one was already open. A caller that gets 0
// must not call the end function, because that would close the outer bracket early.
int32_t gte_replay_side_effects_begin(void) {
  if (s_gte_replay_sandbox) return 0;
  s_gte_replay_sandbox = 1;
  s_gte_replay_saved_caller_ra = s_gte_caller_ra;
  // Keeps PGXP tracking from following the replayed commands until the matching pgxp_suppress_end.
  pgxp_suppress_begin();
  return 1;
}

// Does nothing when no bracket is open, so an extra call neither unbalances the PGXP suppression
// nor restores an old caller value.
void gte_replay_side_effects_end(void) {
  if (!s_gte_replay_sandbox) return;
  pgxp_suppress_end();
  s_gte_caller_ra = s_gte_replay_saved_caller_ra;
  // Cleared last, once suppression has ended and the saved value is back; after this a new bracket
  // can open and reuse the slot.
  s_gte_replay_sandbox = 0;
}

}  // extern "C"
