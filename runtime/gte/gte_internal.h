// Shared inside the geometry-engine module: the 44-bit accumulator rules,
// saturation helpers, the module's span state and the seams to modules
// that are not built yet.
#pragma once

#include <stdint.h>

#include "gte/gte_state.h"
#include "psx_gte.h"

namespace Tavrun::GTE {

// ---- Module state (emulation thread) ----
extern uint32_t s_gte_replay_sandbox;      // nonzero while a replay span runs
extern uint32_t s_gte_caller_ra;           // guest return address of the issuing code; 0 while unassigned
extern uint8_t s_nclip_last_zero_safe;     // cleared by every command and register write
extern int32_t g_pgxp_hooks_live;          // precision geometry wants engine-side notifications

extern uint32_t s_speculative_depth;      // open speculation spans (gte_precision.cpp)

// Precision timeline and the NCLIP latches it drops.
inline uint32_t gte_precision_speculative_depth(void) { return s_speculative_depth; }
uint32_t gte_precision_generation(void);   // current correction generation
// g_pgxp_hooks_live follows precision geometry's active flag and geometry
// correction; both call this when they change.
void gte_precise_notify_update(void);
// The mod GPU-DMA memory window as the machine's host hooks report it
// (false without them).
bool gte_precision_gpu_dma_memory_contains(uint32_t address, uint32_t len);
// A projected vertex offered to the geometry-correction table.
void gte_correction_write(int32_t sx2, int32_t sy2, int64_t x, int64_t y);
void gte_nclip_latches_drop_precise(void);

// Commands straight on canonical register words (the command path).
void gte_rtpt_on_words(CPUState* cpu, uint32_t word);
// RTPS when the translation is quiet (no accumulator sum can overflow);
// false, with nothing done, otherwise.
bool gte_rtps_on_words(CPUState* cpu, uint32_t word);
void gte_nclip_on_words(CPUState* cpu, uint32_t word);
void gte_avsz3_on_words(CPUState* cpu, uint32_t word);

inline bool replaying() { return s_gte_replay_sandbox != 0; }
// Precision geometry is told about engine results only while it tracks
// anything; switched off it holds no shadow that a notification could change.
inline bool pgxp_notify() { return g_pgxp_hooks_live != 0 && !replaying(); }

// ---- Seams to the widescreen engine ----
// The widescreen engine (a sibling floor) counts the perspective transforms
// of a frame, is told the screen positions they produce, and says whether
// the frame is presented plain 4:3; start-up installs its table
// (gte_set_widescreen_hooks). Without a table nothing is recorded and the
// frame counts as 4:3.
extern const GteWidescreenHooks* g_gte_ws_hooks;
inline void seam_ws_note_gte_project(uint32_t count) {
  if (g_gte_ws_hooks && g_gte_ws_hooks->note_project) g_gte_ws_hooks->note_project(count);
}
inline void seam_ws_note_gte_sxy(int32_t sx, int32_t sy) {
  if (g_gte_ws_hooks && g_gte_ws_hooks->note_sxy) g_gte_ws_hooks->note_sxy(sx, sy);
}
inline bool seam_ws_present_native_43() {
  return !g_gte_ws_hooks || !g_gte_ws_hooks->present_native_43 || g_gte_ws_hooks->present_native_43() != 0;
}
// Precise NCLIP of the widescreen engine: off.
inline bool seam_ws_precise_nclip_enabled() { return false; }

// ---- Projection enhancements ----
// The field-of-view scale of H and the widescreen horizontal factor of x
// (squash, near/far suppression, sky-dome widening; gte_rtp.cpp). While
// any of them is in use (g_gte_projection_enh) the transforms take their
// general path, which applies them.
extern int32_t g_gte_projection_enh;
extern int32_t s_h_scale_num, s_h_scale_den, s_ws_xnum, s_ws_xden;
// H' as every transform and NCLIP's records use it.
inline uint32_t gte_h_scaled(uint32_t h) {
  if (s_h_scale_num == s_h_scale_den || h == 0) return h;
  const int64_t v = static_cast<int64_t>(h) * s_h_scale_num / s_h_scale_den;
  return static_cast<uint32_t>(v < 1 ? 1 : (v > 0xFFFF ? 0xFFFF : v));
}
// ---- Seam to the overlay loader ----
// Its shadow comparison (a native overlay call run a second time) is not
// part of the loader yet: never active.
inline bool seam_overlay_shadow_diff_active() { return false; }

// ---- Accumulator arithmetic ----
constexpr int64_t kMacMax = 0x7FFFFFFFFFFll;     // 43 bits, positive
constexpr int64_t kMacMin = -0x80000000000ll;

inline int32_t sext16(uint32_t v) { return static_cast<int16_t>(static_cast<uint16_t>(v)); }
// A register word of two 16-bit halves (VXY, matrix pairs): lo in bits 0-15.
inline uint32_t pair(int16_t lo, int16_t hi) {
  return static_cast<uint16_t>(lo) | (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

// Leading-bit count of LZCS (LZCR): counting leading bits equal to the
// sign bit is counting leading zeros of the value with negative values
// inverted; 0 and -1 both give 32.
inline uint32_t lzcr_of(uint32_t lzcs) {
  const uint32_t v = (lzcs & 0x80000000u) ? ~lzcs : lzcs;
  return v == 0 ? 32u : static_cast<uint32_t>(__builtin_clz(v));
}

// Packed 5-5-5 colour of IR1-IR3 (IRGB/ORGB): each 0 when not positive,
// else IR >> 7 limited to 31.
inline uint32_t orgb_of_any(int32_t ir1, int32_t ir2, int32_t ir3) {
  auto c = [](int32_t v) -> uint32_t {
    const int32_t k = v >> 7;
    return static_cast<uint32_t>(k < 0 ? 0 : (k > 31 ? 31 : k));
  };
  return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10);
}

// The same for register values (-0x8000..0x7FFF), by table: the field of
// one value follows from its bits 7-15, its value >> 7 as a 9-bit number.
struct Orgb5Table {
  uint8_t e[512];
  constexpr Orgb5Table() : e() {
    for (int i = 0; i < 512; ++i) {
      const int k = i < 256 ? i : i - 512;
      e[i] = static_cast<uint8_t>(k < 0 ? 0 : (k > 31 ? 31 : k));
    }
  }
};
inline constexpr Orgb5Table kOrgb5{};

inline uint32_t orgb_of(int32_t ir1, int32_t ir2, int32_t ir3) {
  auto c = [](int32_t v) -> uint32_t { return kOrgb5.e[(static_cast<uint32_t>(v) >> 7) & 0x1FFu]; };
  return c(ir1) | (c(ir2) << 5) | (c(ir3) << 10);
}

// Keeps the low 44 bits, sign-extended from bit 43.
inline int64_t wrap44(int64_t v) {
  return static_cast<int64_t>(static_cast<uint64_t>(v) << 20) >> 20;
}

inline bool beyond44(int64_t v) { return (static_cast<uint64_t>(v - kMacMin) >> 44) != 0; }

// Flags are gathered in a local word and stored into FLAG once per command:
// FLAG shares its memory type with the MAC fields, so updating it in the
// record at every step would reload and store it again and again.

// One addition result of the 44-bit accumulator of row i (1..3): beyond
// 43 bits it sets the row's overflow flag and wraps. (A final sum needs no
// wrap, since only its low 32 bits after the shift are kept; wrapping it
// changes nothing.)
inline int64_t mac_check(uint32_t& f, int i, int64_t v) {
  if (__builtin_expect(beyond44(v), 0)) {
    f |= v > 0 ? kFlagMac1Pos >> (i - 1) : kFlagMac1Neg >> (i - 1);
    return wrap44(v);
  }
  return v;
}

// t + a + b + c as the accumulator adds them, each addition checked and
// wrapped on overflow. Overflow is rare: the plain sums are tested at once
// and the step-by-step path runs only when one of them left 43 bits.
[[gnu::cold, gnu::noinline]] int64_t mac_sum_overflowed(uint32_t& f, int i, int64_t t, int64_t a, int64_t b,
                                                         int64_t c);

inline int64_t mac_sum(uint32_t& f, int i, int64_t t, int64_t a, int64_t b, int64_t c) {
  const int64_t p1 = t + a, p2 = p1 + b, p3 = p2 + c;
  if (__builtin_expect(beyond44(p1) | beyond44(p2) | beyond44(p3), 0)) return mac_sum_overflowed(f, i, t, a, b, c);
  return p3;
}

// MAC value of a sum: shifted right by sh (0 or 12), low 32 bits.
inline int32_t mac_of(int64_t sum, int sh) { return static_cast<int32_t>(sum >> sh); }

// IRi (1..3) from a MAC value, clamped to lo..0x7FFF.
inline int16_t sat_ir(uint32_t& f, int i, int32_t v, int32_t lo) {
  const int32_t c = v < lo ? lo : (v > 0x7FFF ? 0x7FFF : v);
  f |= c != v ? kFlagIr1Sat >> (i - 1) : 0u;
  return static_cast<int16_t>(c);
}

// FLAG at the end of a command: the gathered bits and their summary.
inline uint32_t flag_with_summary(uint32_t f) { return (f & kFlagErrorMask) ? f | kFlagError : f; }

inline int shift_of(uint32_t word) { return (word & kCmdSf) ? 12 : 0; }
inline int32_t ir_lo_of(uint32_t word) { return (word & kCmdLm) ? 0 : -0x8000; }

}  // namespace Tavrun::GTE
