// Motion decoder (MDEC):
//   0x1F801820 write  command / parameter word
//   0x1F801820 read   next output word
//   0x1F801824 write  control: 31 reset, 30 enable DMA in, 29 enable DMA out
//   0x1F801824 read   status: 0-15 parameter words missing - 1 (0xFFFF none),
//                     16-18 current block, 23 bit 15, 24 signed, 25-26 depth,
//                     27 out request, 28 in request, 29 busy, 30 output or
//                     command running, 31 output empty
// Command word: 29-31 command (1 decode, 2 quantisation tables, 3 transform
// matrix), 27-28 depth (0 4-bit, 1 8-bit, 2 24-bit, 3 15-bit), 26 signed,
// 25 bit 15, 0-15 parameter words of a decode.
//
// The MDEC has no clock: a command runs completely inside the write that
// brings its last parameter halfword, and its whole output waits until it is
// read. Pacing comes from DMA channels 0 and 1 only, and from the rule that
// no input is taken while output waits. The arithmetic is bit-exact,
// including the 9-bit wrap before every clamp.
#include "devices/mdec.h"

#include <cstring>
#include <new>
#include <vector>

#include "psx_cpu.h"
#include "psx_debug.h"
#include "base/log.h"
#include "base/snapshot.h"

namespace {

constexpr uint32_t kDataPort = 0;  // address AND 7
constexpr uint32_t kCtrlReset = 1u << 31;
constexpr uint32_t kCtrlDmaIn = 1u << 30;
constexpr uint32_t kCtrlDmaOut = 1u << 29;

constexpr uint32_t kCmdShift = 29;
constexpr uint32_t kDepthShift = 27;
constexpr uint32_t kSignedBit = 1u << 26;
constexpr uint32_t kBit15Bit = 1u << 25;
constexpr uint32_t kCountMask = 0xFFFFu;

constexpr uint32_t kDepth4 = 0, kDepth8 = 1, kDepth24 = 2, kDepth15 = 3;
// As a coefficient halfword this would be a run of 63 with level -512. decode_rle_block takes it
// as the end of a block, and skips any number of them in front of a block as padding.
constexpr uint16_t kEndOfBlock = 0xFE00u;
constexpr uint32_t kParamInitial = 256;    // halfwords
constexpr uint32_t kOutputInitial = 4096;  // bytes
constexpr uint64_t kFrameCycles = 338688;  // 1/100 s, the "recently active" unit
constexpr uint64_t kHalfFrameCycles = 169344;

// A colour decode also stores k + 2 directly, where k (0 to 5) is the block that found no input,
// so values 2 to 7 occur without an enumerator of their own.
enum StopReason : uint32_t { kStopNone = 0, kStopInputEnd = 1, kStopMonoBlock = 4 };

// The vectors' size() serves as capacity, while the live amounts are input_count and output_size.
// Code that indexes them relies on output_pos <= output_size <= output.size(), and on params
// holding expected_halfwords entries before the first parameter is stored. Output is waiting
// exactly while output_pos < output_size.
struct MdecState {
  uint32_t command;
  uint32_t expected_halfwords;
  uint32_t input_count;
  std::vector<uint16_t> params;  // grows by doubling, never shrinks
  std::vector<uint8_t> output;   // likewise
  uint32_t output_size;
  uint32_t output_pos;
  uint8_t lum_table[64];
  uint8_t color_table[64];
  int16_t matrix[64];  // stored transposed and divided by 8
  uint8_t output_bit15;
  uint8_t output_signed;
  uint8_t output_depth;
  uint8_t current_block;
  uint8_t busy;
  uint8_t input_full;  // always 0
  uint8_t enable_dma_in;
  uint8_t enable_dma_out;
  uint32_t last_status;
  uint32_t decode_macroblocks;
  uint32_t decode_blocks;
  uint32_t decode_stop_reason;
  uint32_t decode_input_pos;
  uint32_t decode_input_end;
  uint32_t dma_in_words;
  uint32_t dma_out_words;
  uint32_t dma_read_underflows;
};
MdecState s_mdec;

// Counts decode commands. It survives mdec_init, a control reset and the loading of a state image.
uint32_t g_mdec_decode_count;
bool s_have_color_decode;
uint64_t s_last_color_decode_cycle;

// Chosen at start-up by the self-check; not saved, rebuilt by mdec_init.
bool s_fast_paths = true;

// The event ring of the debug server (cleared by mdec_init and
// mdec_debug_clear; not part of the state image).
MdecTraceEntry s_trace[MDEC_TRACE_ENTRIES];
uint64_t s_trace_seq;

// Event kinds of the ring.
enum TraceKind : uint32_t {
  kEvReset = 1,
  kEvCtrlWrite = 2,
  kEvCmdBegin = 3,
  kEvCmdDone = 4,
  kEvDecodeDone = 5,
  kEvDmaInStart = 6,
  kEvDmaInEnd = 7,
  kEvDmaOutStart = 8,
  kEvDmaOutEnd = 9,
  kEvOutputDrained = 10,
  kEvReadUnderflow = 11
};

// The entry copies the decoder state as it is at the call, so a caller's position relative to its
// own updates decides what is logged. run_command logs before go_idle clears the counts, and a
// drained output is logged before its size is zeroed. The AND works as a modulo only while
// MDEC_TRACE_ENTRIES is a power of two.
void trace_event(uint32_t kind, uint32_t value) {
  MdecTraceEntry& e = s_trace[s_trace_seq & (MDEC_TRACE_ENTRIES - 1)];
  e.seq = s_trace_seq++;
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.kind = kind;
  e.value = value;
  e.command = s_mdec.command;
  e.input_count = s_mdec.input_count;
  e.expected_halfwords = s_mdec.expected_halfwords;
  e.output_size = s_mdec.output_size;
  e.output_pos = s_mdec.output_pos;
  e.macroblocks = s_mdec.decode_macroblocks;
  e.blocks = s_mdec.decode_blocks;
  e.stop_reason = s_mdec.decode_stop_reason;
  e.underruns = s_mdec.dma_read_underflows;
}

// Entry k: 8 x column + row of the k-th zig-zag position, so coefficient
// blocks are held column by column.
constexpr uint8_t kZigzagToLinear[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40, 33, 26, 19, 12, 5,  6,
    13, 20, 27, 34, 41, 48, 56, 49, 42, 35, 28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58,
    51, 44, 37, 30, 23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// Flipping the sign bit and subtracting its weight extends the sign: 0x3FF becomes 0x1FF - 0x200 =
// -1, and 0x200 becomes 0 - 0x200 = -512. Higher bits are masked off first, so callers can pass
// the whole halfword.
int32_t sext10(uint32_t v) { return static_cast<int32_t>((v & 0x3FFu) ^ 0x200u) - 0x200; }
// The wrap makes overflow change sign: 200 fits in 9 bits and wrap_clamp then saturates it to 127,
// but 300 becomes -212 and ends as -128. Clamping without this step would give 127 for both.
int32_t sext9(int32_t v) { return static_cast<int32_t>((static_cast<uint32_t>(v) & 0x1FFu) ^ 0x100u) - 0x100; }
int32_t clamp(int32_t v, int32_t lo, int32_t hi) { return v < lo ? lo : (v > hi ? hi : v); }
// Wrap to 9 bits, then saturate to a signed byte.
int32_t wrap_clamp(int32_t v) { return clamp(sext9(v), -128, 127); }

bool output_waiting() { return s_mdec.output_pos < s_mdec.output_size; }

// ---- Inverse transform -------------------------------------------------------

void idct_reference(const int32_t* b, const int16_t* m, int8_t* out) {
  // The input is held by columns and the matrix is transposed, so b[8 * r + u] is row u of column
  // r, and m[8 * k + u] weights frequency u for sample k. The first pass works down the columns
  // and stores t by rows; the second works along the rows, so the samples come out row by row.
  int16_t t[64];
  for (int r = 0; r < 8; ++r)
    for (int k = 0; k < 8; ++k) {
      int32_t s = 0;
      for (int u = 0; u < 8; ++u) s += b[8 * r + u] * m[8 * k + u];
      // Adding 0x4000 rounds to nearest before the shift by 15. Coefficients are clamped to
      // -16384..16383 and command 3 loads matrix entries of -4096..4095, so eight products reach
      // at most 2^29 and the 32-bit sum holds.
      t[8 * k + r] = static_cast<int16_t>((s + 0x4000) >> 15);
    }
  for (int k = 0; k < 8; ++k)
    for (int c = 0; c < 8; ++c) {
      int32_t s = 0;
      for (int u = 0; u < 8; ++u) s += t[8 * k + u] * m[8 * c + u];
      out[8 * k + c] = static_cast<int8_t>(wrap_clamp((s + 0x4000) >> 15));
    }
}

// The same two passes arranged so the inner loops run across eight
// independent lanes, plus the shortcut for a block with only a DC term.
void idct_fast(const int32_t* b, const int16_t* m, int8_t* out) {
  bool dc_only = true;
  for (int i = 1; i < 64 && dc_only; ++i) dc_only = b[i] == 0;
  if (dc_only) {
    for (int k = 0; k < 8; ++k) {
      // With b[0] alone, the first pass leaves values only in column 0 of t, since an empty sum
      // gives (0 + 0x4000) >> 15 = 0. One product per pass is therefore enough, with the same
      // rounding and narrowing as the full form.
      int32_t t0 = static_cast<int16_t>((b[0] * m[8 * k] + 0x4000) >> 15);
      for (int c = 0; c < 8; ++c) out[8 * k + c] = static_cast<int8_t>(wrap_clamp((t0 * m[8 * c] + 0x4000) >> 15));
    }
    return;
  }
  // Integer sums do not depend on the order of their terms, so swapping the loops keeps the result
  // bit for bit. The elements are 32-bit here, but each value still passes through int16_t when
  // stored, as in the reference.
  int32_t t[64];
  for (int k = 0; k < 8; ++k) {
    int32_t acc[8] = {};
    for (int u = 0; u < 8; ++u) {
      const int32_t mk = m[8 * k + u];
      for (int r = 0; r < 8; ++r) acc[r] += b[8 * r + u] * mk;
    }
    for (int r = 0; r < 8; ++r) t[8 * k + r] = static_cast<int16_t>((acc[r] + 0x4000) >> 15);
  }
  for (int k = 0; k < 8; ++k) {
    int32_t acc[8] = {};
    for (int u = 0; u < 8; ++u) {
      const int32_t tk = t[8 * k + u];
      for (int c = 0; c < 8; ++c) acc[c] += tk * m[8 * c + u];
    }
    for (int c = 0; c < 8; ++c) out[8 * k + c] = static_cast<int8_t>(wrap_clamp((acc[c] + 0x4000) >> 15));
  }
}

// fast_paths_agree calls the two transforms directly and not through here, so its verdict does not
// depend on the current value of s_fast_paths.
void idct_block(const int32_t* b, int8_t* out) {
  if (s_fast_paths) idct_fast(b, s_mdec.matrix, out);
  else idct_reference(b, s_mdec.matrix, out);
}

// ---- Colour conversion -------------------------------------------------------

struct Rgb {
  int32_t r, g, b;  // -128..127
};

// Inputs are signed samples centred on zero, and the factors are in 1/256 units: 359 is about
// 1.402 and 454 about 1.773. The +128 rounds the chroma term before luma is added. Note the
// parameter order, cr before cb.
Rgb yuv_to_rgb(int32_t y, int32_t cr, int32_t cb) {
  int32_t r = wrap_clamp(y + ((359 * cr + 128) >> 8));
  // The two products are cut down to multiples of 32 and 8 before they are added, which can change
  // the result. For cb = 1, cr = 3 the sum is -96 - 552 + 128 = -520, giving -3; without the masks
  // it would be -88 - 549 + 128 = -509, giving -2.
  int32_t g = wrap_clamp(y + ((((-88 * cb) & ~31) + ((-183 * cr) & ~7) + 128) >> 8));
  int32_t b = wrap_clamp(y + ((454 * cb + 128) >> 8));
  return {r, g, b};
}

// The sample of the macroblock pixel at row r, column c (0..15).
struct Macroblock {
  int8_t cr[64], cb[64], y[4][64];
};
// Luma blocks are numbered left to right, then top to bottom, matching the order in which
// run_decode fills them. Row 9, column 3 is block 2, sample 8 * 1 + 3 = 11.
int32_t luma_at(const Macroblock& mb, int r, int c) {
  int q = (r >= 8 ? 2 : 0) + (c >= 8 ? 1 : 0);
  return mb.y[q][8 * (r & 7) + (c & 7)];
}

// The reference for one pixel, used when the fast path is off and by the self-check. It takes the
// sign mode from s_mdec rather than from a parameter, which is why other code changes that field
// temporarily around conversions.
void emit_rgb_pixel(const Macroblock& mb, int r, int c, uint8_t* out3) {
  // One chroma sample covers 2 x 2 pixels: row 5, column 9 uses sample 8 * 2 + 4 = 20.
  int ci = 8 * (r >> 1) + (c >> 1);
  Rgb p = yuv_to_rgb(luma_at(mb, r, c), mb.cr[ci], mb.cb[ci]);
  // Adding 128 gives an unsigned byte; flipping its top bit turns it back into two's complement. A
  // channel value of 0 is stored as 128 unsigned and as 0 signed.
  uint8_t x = s_mdec.output_signed ? 0x80 : 0x00;
  out3[0] = static_cast<uint8_t>((p.r + 128) ^ x);
  out3[1] = static_cast<uint8_t>((p.g + 128) ^ x);
  out3[2] = static_cast<uint8_t>((p.b + 128) ^ x);
}

// Eight pixels of one row (columns c0..c0+7) into 24 bytes: the chroma terms
// are computed once per pair of pixels that share them.
void encode_row24(const Macroblock& mb, int r, int c0, uint8_t* out) {
  int32_t rd[4], gd[4], bd[4];
  for (int i = 0; i < 4; ++i) {
    // c0 is 0 or 8, so the four chroma samples are columns 0-3 or 4-7 of the chroma row. An odd c0
    // would break the pairing by i >> 1 below.
    int ci = 8 * (r >> 1) + (c0 >> 1) + i;
    int32_t cr = mb.cr[ci], cb = mb.cb[ci];
    // These three terms must stay identical to those in yuv_to_rgb. If they drift apart, the
    // comparison in fast_paths_agree is what can notice it, and it then turns off the fast
    // transform as well.
    rd[i] = (359 * cr + 128) >> 8;
    gd[i] = (((-88 * cb) & ~31) + ((-183 * cr) & ~7) + 128) >> 8;
    bd[i] = (454 * cb + 128) >> 8;
  }
  const int32_t x = s_mdec.output_signed ? 0x80 : 0x00;
  for (int i = 0; i < 8; ++i) {
    int32_t y = luma_at(mb, r, c0 + i);
    out[3 * i + 0] = static_cast<uint8_t>((wrap_clamp(y + rd[i >> 1]) + 128) ^ x);
    out[3 * i + 1] = static_cast<uint8_t>((wrap_clamp(y + gd[i >> 1]) + 128) ^ x);
    out[3 * i + 2] = static_cast<uint8_t>((wrap_clamp(y + bd[i >> 1]) + 128) ^ x);
  }
}

// Writes 768 bytes: 16 rows of 48, three bytes per pixel in the order r, g, b. Both branches fill
// the same layout.
void convert_macroblock24(const Macroblock& mb, uint8_t* out) {
  for (int r = 0; r < 16; ++r) {
    if (s_fast_paths) {
      encode_row24(mb, r, 0, out + 48 * r);
      encode_row24(mb, r, 8, out + 48 * r + 24);
    } else {
      for (int c = 0; c < 16; ++c) emit_rgb_pixel(mb, r, c, out + 48 * r + 3 * c);
    }
  }
}

void convert_macroblock15(const Macroblock& mb, uint8_t* out) {
  // The 15-bit form is taken from unsigned channel bytes.
  const uint8_t saved_signed = s_mdec.output_signed;
  // Clearing the field makes the shared 24-bit conversion give bytes of 0 to 255, which the
  // rounding below expects. The old value must be put back, because the status word and later
  // macroblocks use it.
  s_mdec.output_signed = 0;
  uint8_t rgb[768];
  convert_macroblock24(mb, rgb);
  s_mdec.output_signed = saved_signed;
  // Rounds 8 bits to 5: 3 gives 0, 4 gives 1, 251 gives 31. From 252 up the sum reaches 256 and
  // would give 32, which would spill into the next channel's field, hence the limit at 31.
  auto five = [](uint8_t v) { return static_cast<uint32_t>(v + 4 >= 256 ? 31 : (v + 4) >> 3); };
  for (int i = 0; i < 256; ++i) {
    uint32_t h = five(rgb[3 * i]) | (five(rgb[3 * i + 1]) << 5) | (five(rgb[3 * i + 2]) << 10);
    if (s_mdec.output_bit15) h ^= 0x8000u;
    // 0x4210 holds bits 4, 9 and 14, the top bit of each 5-bit field, so the XOR converts all
    // three channels to signed form at once.
    if (saved_signed) h ^= 0x4210u;
    out[2 * i] = static_cast<uint8_t>(h);
    out[2 * i + 1] = static_cast<uint8_t>(h >> 8);
  }
}

// ---- Decode -------------------------------------------------------------------

int32_t coefficient(int32_t v, int32_t q) {
  int32_t c;
  // A zero quantiser bypasses scaling and gives v * 32. Since q is the table entry times the
  // block's scale, a scale of 0 leads here too.
  if (q == 0) {
    c = v * 32;
  } else {
    // The result is pulled 8 towards zero after scaling. The shift rounds down, so the signs are
    // not symmetric: v = 5, q = 20 gives 12 * 16 - 8 = 184, while v = -5 gives -13 * 16 + 8 =
    // -200.
    c = ((v * q) >> 3) * 16;
    if (v > 0) c -= 8;
    else if (v < 0) c += 8;
  }
  return clamp(c, -16384, 16383);
}

// Reads one run-length coded block at *pos; false when the parameters end
// before a block starts.
bool decode_rle_block(const uint8_t* q, uint32_t* pos, uint32_t end, int8_t* samples) {
  const uint16_t* p = s_mdec.params.data();
  while (*pos < end && p[*pos] == kEndOfBlock) ++*pos;
  // Reached with nothing but padding left. *pos then equals end, so the caller sees the input as
  // used up.
  if (*pos >= end) return false;
  // Counted as soon as a first halfword exists. A block that the end of the input cuts short is
  // still transformed, with its remaining coefficients at 0.
  s_mdec.decode_blocks++;
  int32_t b[64] = {};
  // The first halfword of a block carries the scale in bits 10-15 and the signed DC level in bits
  // 0-9.
  uint16_t h = p[(*pos)++];
  int32_t q_scale = h >> 10;
  int32_t dc = sext10(h);
  // The DC term uses Q[0] without the scale.
  int32_t c0 = q[0] == 0 ? dc * 32 : dc * q[0] * 16;
  // The same pull towards zero as in coefficient, but with no division by 8 beforehand: dc = 10
  // with Q[0] = 2 gives 320 - 8 = 312.
  if (q[0] != 0 && dc > 0) c0 -= 8;
  if (q[0] != 0 && dc < 0) c0 += 8;
  b[0] = clamp(c0, -16384, 16383);
  int k = 0;
  // A block that fills position 63 ends without a marker. If one follows anyway, the skip loop at
  // the start of the next call takes it as padding.
  while (k < 63 && *pos < end) {
    uint16_t f = p[(*pos)++];
    if (f == kEndOfBlock) break;
    // The upper six bits are the number of zero positions to pass over. From k = 0 a run of 2
    // leads to k = 3, which kZigzagToLinear places in slot 2.
    k += (f >> 10) + 1;
    // A run past the last position ends the block: the halfword is consumed but not stored, so
    // neither table is indexed beyond 63.
    if (k > 63) break;
    // The quantiser is indexed by zig-zag position, because the tables are kept in the order they
    // were uploaded; the coefficient itself goes to its linear slot.
    b[kZigzagToLinear[k]] = coefficient(sext10(f), q[k] * q_scale);
  }
  idct_block(b, samples);
  return true;
}

// Makes room for extra bytes after the live output. Growing keeps the bytes already written, and a
// failed allocation leaves the buffer as it was. The sum is 64-bit so that it cannot wrap.
bool reserve_output(uint32_t extra) {
  uint64_t need = static_cast<uint64_t>(s_mdec.output_size) + extra;
  size_t cap = s_mdec.output.size();
  if (need <= cap) return true;
  size_t n = cap ? cap : kOutputInitial;
  while (n < need) n *= 2;
  try {
    s_mdec.output.resize(n);
  } catch (const std::bad_alloc&) {
    return false;
  }
  return true;
}

void append_output(const uint8_t* bytes, uint32_t n) {
  if (!reserve_output(n)) return;  // the block is skipped but counted
  std::memcpy(s_mdec.output.data() + s_mdec.output_size, bytes, n);
  s_mdec.output_size += n;
}

// Runs once the last parameter is in. Resetting both output offsets drops what was left unread
// from an earlier decode, and the output counters restart, while dma_in_words keeps adding up.
void run_decode() {
  g_mdec_decode_count++;
  s_mdec.decode_macroblocks = s_mdec.decode_blocks = s_mdec.decode_stop_reason = 0;
  s_mdec.decode_input_pos = 0;
  s_mdec.output_size = s_mdec.output_pos = 0;
  s_mdec.dma_out_words = s_mdec.dma_read_underflows = 0;
  s_mdec.decode_input_end = s_mdec.input_count;
  uint32_t pos = 0;
  const uint32_t end = s_mdec.input_count;
  const uint32_t depth = s_mdec.output_depth;
  if (depth == kDepth4 || depth == kDepth8) {
    // Monochrome input has no macroblock structure: each luminance block stands alone, is counted
    // as one macroblock, and gives 64 bytes at 8 bits or 32 bytes at 4 bits.
    while (pos < end) {
      int8_t s[64];
      if (!decode_rle_block(s_mdec.lum_table, &pos, end, s)) {
        s_mdec.decode_stop_reason = pos < end ? kStopMonoBlock : kStopInputEnd;
        break;
      }
      uint8_t out[64];
      if (depth == kDepth8) {
        for (int i = 0; i < 64; ++i)
          out[i] = static_cast<uint8_t>(s_mdec.output_signed ? s[i] : s[i] + 128);
        append_output(out, 64);
      } else {
        // Rounds to 4 bits with 128 as offset and 8 as half a step: -128 gives 0, -120 gives 1,
        // and 127 gives 263 >> 4 = 16, which the clamp brings back to 15.
        auto nib = [](int32_t x) { return static_cast<uint32_t>(clamp((x + 136) >> 4, 0, 15)); };
        for (int i = 0; i < 32; ++i) {
          // The left pixel goes into the low nibble. For signed output, 0x88 then flips the top
          // bit of both nibbles.
          uint32_t v = nib(s[2 * i]) | (nib(s[2 * i + 1]) << 4);
          if (s_mdec.output_signed) v ^= 0x88u;
          out[i] = static_cast<uint8_t>(v);
        }
        append_output(out, 32);
      }
      s_mdec.decode_macroblocks++;
      if (pos >= end) s_mdec.decode_stop_reason = kStopInputEnd;
    }
  } else {
    while (pos < end) {
      Macroblock mb;
      // The stream order is Cr, Cb, then the four luma blocks. One position runs through all six
      // calls, so a change of order here would decode blocks with the wrong table and into the
      // wrong plane.
      int8_t* blocks[6] = {mb.cr, mb.cb, mb.y[0], mb.y[1], mb.y[2], mb.y[3]};
      bool whole = true;
      for (int k = 0; k < 6; ++k) {
        const uint8_t* q = k < 2 ? s_mdec.color_table : s_mdec.lum_table;
        if (!decode_rle_block(q, &pos, end, blocks[k])) {
          // A macroblock missing a whole block gives no output, though its decoded blocks stay in
          // decode_blocks. Padding after the last full macroblock also ends here, with k = 0 and
          // so reason 2.
          s_mdec.decode_stop_reason = static_cast<uint32_t>(k + 2);
          whole = false;
          break;
        }
      }
      if (!whole) break;
      if (depth == kDepth24) {
        uint8_t out[768];
        convert_macroblock24(mb, out);
        append_output(out, sizeof out);
      } else {
        uint8_t out[512];
        convert_macroblock15(mb, out);
        append_output(out, sizeof out);
      }
      s_mdec.decode_macroblocks++;
      if (pos >= end && s_mdec.decode_stop_reason == kStopNone) s_mdec.decode_stop_reason = kStopInputEnd;
    }
  }
  s_mdec.decode_input_pos = pos;
  trace_event(kEvDecodeDone, s_mdec.output_size);
  // Monochrome decodes do not touch this time stamp, so mdec_recently_active and
  // mdec_color_age_cycles answer for colour output alone.
  if (depth == kDepth24 || depth == kDepth15) {
    s_have_color_decode = true;
    s_last_color_decode_cycle = psx_cycle_count;
  }
}

// With busy clear, the next word on the data port is taken as a command. Unread output is left in
// place.
void go_idle() {
  s_mdec.expected_halfwords = s_mdec.input_count = 0;
  s_mdec.busy = 0;
}

void run_command() {
  const uint16_t* p = s_mdec.params.data();
  switch (s_mdec.command >> kCmdShift) {
    case 1: run_decode(); break;
    case 2:
      // Each halfword brings two table bytes, low byte first: entry 5 is the high byte of p[2].
      for (int i = 0; i < 64; ++i) s_mdec.lum_table[i] = static_cast<uint8_t>(p[i / 2] >> (8 * (i & 1)));
      if (s_mdec.command & 1u) {
        for (int i = 0; i < 64; ++i)
          s_mdec.color_table[i] = static_cast<uint8_t>(p[32 + i / 2] >> (8 * (i & 1)));
      } else {
        // With bit 0 clear only 32 halfwords were expected, so there is no second table to read
        // and the colour table becomes a copy of the luminance table.
        std::memcpy(s_mdec.color_table, s_mdec.lum_table, 64);
      }
      break;
    case 3:
      // Swaps row and column: p[10] (row 1, column 2) goes to slot 8 * 2 + 1 = 17. The shift keeps
      // the sign, so 23170 becomes 2896 and -32768 becomes -4096, the range the transform's 32-bit
      // sums rely on.
      for (int i = 0; i < 64; ++i)
        s_mdec.matrix[8 * (i % 8) + i / 8] = static_cast<int16_t>(static_cast<int16_t>(p[i]) >> 3);
      break;
    default: break;
  }
  trace_event(kEvCmdDone, s_mdec.command >> kCmdShift);
  go_idle();
}

// Called from write_data for a word that is not a parameter. The format bits are latched for any
// command number, so even a command without parameters changes the depth and sign shown in the
// status.
void start_command(uint32_t word) {
  s_mdec.command = word;
  s_mdec.current_block = 4;
  s_mdec.busy = 1;
  s_mdec.input_full = 0;
  s_mdec.input_count = 0;
  s_mdec.output_bit15 = (word & kBit15Bit) ? 1 : 0;
  s_mdec.output_signed = (word & kSignedBit) ? 1 : 0;
  s_mdec.output_depth = static_cast<uint8_t>((word >> kDepthShift) & 3u);
  switch (word >> kCmdShift) {
    // The count is in words, so at most 0xFFFF * 2 = 131070 halfwords. A count of 0 takes the
    // early exit below: no decode runs and older output stays readable.
    case 1: s_mdec.expected_halfwords = (word & kCountMask) * 2; break;
    case 2: s_mdec.expected_halfwords = (word & 1u) ? 64 : 32; break;
    case 3: s_mdec.expected_halfwords = 64; break;
    default: s_mdec.expected_halfwords = 0; break;
  }
  trace_event(kEvCmdBegin, word);
  if (s_mdec.expected_halfwords == 0) {
    go_idle();
    return;
  }
  size_t cap = s_mdec.params.size();
  // The full size is reserved before the first parameter arrives, because write_data stores by
  // index without checking the vector. Growth starts at 256, so 131070 halfwords need 131072
  // entries.
  if (cap < s_mdec.expected_halfwords) {
    size_t n = cap ? cap : kParamInitial;
    while (n < s_mdec.expected_halfwords) n *= 2;
    try {
      s_mdec.params.resize(n);
    } catch (const std::bad_alloc&) {
      go_idle();  // the command is dropped
    }
  }
}

// Splits a word into two halfwords, low half first. start_command sets only even counts, so the
// second bound check matters for an odd count taken from a state image. The last halfword runs the
// command before this returns, so output can be waiting right after the write.
void write_data(uint32_t word) {
  if (s_mdec.busy && s_mdec.input_count < s_mdec.expected_halfwords) {
    s_mdec.params[s_mdec.input_count++] = static_cast<uint16_t>(word);
    if (s_mdec.input_count < s_mdec.expected_halfwords)
      s_mdec.params[s_mdec.input_count++] = static_cast<uint16_t>(word >> 16);
    if (s_mdec.input_count == s_mdec.expected_halfwords) run_command();
    return;
  }
  start_command(word);
}

uint32_t read_status() {
  const bool waiting = output_waiting();
  const bool missing = s_mdec.busy && s_mdec.input_count < s_mdec.expected_halfwords;
  // Rounds the missing halfwords up to words and subtracts one: 64 expected with 2 received leaves
  // 31 words and reads as 30. One missing word reads as 0, and 0xFFFF means none.
  uint32_t v = missing ? ((((s_mdec.expected_halfwords - s_mdec.input_count + 1) >> 1) - 1) & 0xFFFFu) : 0xFFFFu;
  v |= static_cast<uint32_t>(s_mdec.current_block & 7u) << 16;
  v |= static_cast<uint32_t>(s_mdec.output_bit15) << 23;
  v |= static_cast<uint32_t>(s_mdec.output_signed) << 24;
  v |= static_cast<uint32_t>(s_mdec.output_depth & 3u) << 25;
  if (waiting && s_mdec.enable_dma_out) v |= 1u << 27;
  // Unread output withdraws the input request even when the DMA-in enable is set, the same
  // condition that mdec_dma_write_ready reports.
  if (!waiting && s_mdec.enable_dma_in && (!s_mdec.busy || missing)) v |= 1u << 28;
  // More than 128 unread bytes also count as busy. The unsigned subtraction relies on output_pos
  // <= output_size.
  if (s_mdec.busy || s_mdec.output_size - s_mdec.output_pos > 128) v |= 1u << 29;
  if (waiting || (s_mdec.busy && !missing)) v |= 1u << 30;
  if (!waiting) v |= 1u << 31;
  s_mdec.last_status = v;
  return v;
}

// A reset drops the running command, unread output and counters, but carries over both tables, the
// matrix and the buffers, so a program need not upload them again. The time of the last colour
// decode lies outside s_mdec and is kept as well.
void control_write(uint32_t v) {
  if (v & kCtrlReset) {
    MdecState keep;
    keep.params.swap(s_mdec.params);
    keep.output.swap(s_mdec.output);
    std::memcpy(keep.lum_table, s_mdec.lum_table, 64);
    std::memcpy(keep.color_table, s_mdec.color_table, 64);
    std::memcpy(keep.matrix, s_mdec.matrix, sizeof keep.matrix);
    MdecState fresh{};
    fresh.params.swap(keep.params);
    fresh.output.swap(keep.output);
    std::memcpy(fresh.lum_table, keep.lum_table, 64);
    std::memcpy(fresh.color_table, keep.color_table, 64);
    std::memcpy(fresh.matrix, keep.matrix, sizeof fresh.matrix);
    fresh.output_depth = kDepth15;
    fresh.current_block = 4;
    s_mdec = std::move(fresh);
    trace_event(kEvReset, v);
  }
  // Taken from the same word as the reset bit, so one write can reset the decoder and enable DMA.
  // These lines must follow the reset, which zeroes both flags.
  s_mdec.enable_dma_in = (v & kCtrlDmaIn) ? 1 : 0;
  s_mdec.enable_dma_out = (v & kCtrlDmaOut) ? 1 : 0;
  trace_event(kEvCtrlWrite, v);
}

// ---- Start-up check of the fast paths ----------------------------------------

uint32_t lcg(uint32_t& x) {
  // Relies on unsigned wrap-around. With the fixed seeds below, the self-check uses the same data
  // on each run.
  x = x * 1664525u + 1013904223u;
  return x;
}

bool fast_paths_agree() {
  int16_t m[64];
  uint32_t x = 0x5EED1234u;
  // Entries lie in -2048..2047. With test coefficients down to -32768 the sums stay within 8 *
  // 2^15 * 2^11 = 2^29, so neither transform can overflow during the check.
  for (int16_t& v : m) v = static_cast<int16_t>(static_cast<int32_t>(lcg(x) >> 20) - 2048);
  x = 0xC0FFEEu;
  for (int n = 0; n < 512; ++n) {
    int32_t b[64] = {};
    // The first eight blocks have a DC term of 0 to 700 and nothing else, which exercises the
    // shortcut of idct_fast; the random blocks after them take the full passes.
    if (n < 8) {
      b[0] = 100 * n;
    } else {
      for (int32_t& v : b) v = static_cast<int32_t>(lcg(x) >> 16) - 0x8000;
    }
    int8_t a[64], c[64];
    idct_fast(b, m, a);
    idct_reference(b, m, c);
    if (std::memcmp(a, c, 64) != 0) return false;
  }
  const uint8_t saved = s_mdec.output_signed;
  x = 0xBADC0DEEu;
  bool same = true;
  for (int round = 0; round < 320 && same; ++round) {
    // 256 rounds test unsigned output and 64 signed. Both converters read this field, so it is
    // saved first and restored after the loop, whatever the outcome.
    s_mdec.output_signed = round < 256 ? 0 : 1;
    Macroblock mb;
    int8_t* blocks[6] = {mb.cr, mb.cb, mb.y[0], mb.y[1], mb.y[2], mb.y[3]};
    for (int8_t* blk : blocks)
      for (int i = 0; i < 64; ++i) blk[i] = static_cast<int8_t>(static_cast<int32_t>(lcg(x) % 255u) - 128);
    for (int r = 0; r < 16 && same; ++r) {
      uint8_t fast[48], ref[48];
      encode_row24(mb, r, 0, fast);
      encode_row24(mb, r, 8, fast + 24);
      for (int c = 0; c < 16; ++c) emit_rgb_pixel(mb, r, c, ref + 3 * c);
      same = std::memcmp(fast, ref, sizeof fast) == 0;
    }
  }
  s_mdec.output_signed = saved;
  return same;
}

}  // namespace

extern "C" {

// Keeps the buffers but puts the rest of the decoder into its start state, then picks the fast or
// reference paths. The check runs after the state is replaced because it borrows output_signed.
// Any output left unread is lost.
void mdec_init(void) {
  MdecState fresh{};
  fresh.params.swap(s_mdec.params);
  fresh.output.swap(s_mdec.output);
  s_mdec = std::move(fresh);
  s_mdec.output_depth = kDepth15;
  s_mdec.current_block = 4;
  std::memset(s_mdec.lum_table, 1, 64);
  std::memset(s_mdec.color_table, 1, 64);
  s_have_color_decode = false;
  s_last_color_decode_cycle = 0;
  mdec_debug_clear();
  s_fast_paths = fast_paths_agree();
  if (!s_fast_paths)
    psx_log_problem("tavrun: mdec: fast transform or colour path disagrees with the reference; using the reference");
  s_mdec.output_signed = 0;
  s_mdec.output_depth = kDepth15;
  // With a zero matrix the transform gives samples of 0, so a decode before command 3 has loaded
  // one yields uniform output, for example bytes of 128 in unsigned 24-bit form.
  std::memset(s_mdec.matrix, 0, sizeof s_mdec.matrix);
}

uint32_t mdec_read(uint32_t address) {
  // A read of the data port consumes output and goes through the DMA routine, so it also advances
  // dma_out_words and can record an underflow.
  if ((address & 7u) == kDataPort) return mdec_dma_read_word();
  return read_status();
}

void mdec_write(uint32_t address, uint32_t value) {
  if ((address & 7u) == kDataPort) write_data(value);
  else control_write(value);
}

int mdec_dma_write_ready(void) { return output_waiting() ? 0 : 1; }

void mdec_dma_write_word(uint32_t word) { write_data(word); }

// Stops at the word whose command leaves output waiting, and returns how many were taken: if the
// sixth of ten completes a decode with output, the result is 6. The caller has to keep the rest
// and offer it again once the output is drained.
uint32_t mdec_dma_write_words(const uint32_t* words, uint32_t n) {
  if (!words) return 0;
  uint32_t taken = 0;
  while (taken < n && !output_waiting()) write_data(words[taken++]);
  return taken;
}

int mdec_dma_read_ready(void) { return output_waiting() ? 1 : 0; }

uint32_t mdec_dma_read_word(void) {
  // Counts the attempt before looking for data, so underflowing reads, which return 0, are
  // included.
  s_mdec.dma_out_words++;
  if (!output_waiting()) {
    s_mdec.dma_read_underflows++;
    s_mdec.output_size = s_mdec.output_pos = 0;
    trace_event(kEvReadUnderflow, 0);
    return 0;
  }
  uint32_t v = 0;
  // Assembles the word low byte first. If fewer than four bytes remain, the upper bytes stay 0.
  for (int i = 0; i < 4 && s_mdec.output_pos < s_mdec.output_size; ++i)
    v |= static_cast<uint32_t>(s_mdec.output[s_mdec.output_pos++]) << (8 * i);
  // Clearing the offsets with the last byte is what lets input in again. The event comes first so
  // that it still records the size.
  if (s_mdec.output_pos >= s_mdec.output_size) {
    trace_event(kEvOutputDrained, s_mdec.output_size);
    s_mdec.output_size = s_mdec.output_pos = 0;
  }
  return v;
}

// Checks before each word, so running dry ends the copy with a short count and no underflow is
// recorded.
uint32_t mdec_dma_read_words(uint32_t* out, uint32_t n) {
  if (!out) return 0;
  uint32_t i = 0;
  for (; i < n && output_waiting(); ++i) out[i] = mdec_dma_read_word();
  return i;
}

void mdec_debug_dma_in_start(uint32_t address) { trace_event(kEvDmaInStart, address); }
void mdec_debug_dma_in_end(uint32_t, uint32_t words) {
  // Input words are added up from what the caller reports here, while output words are counted one
  // by one in mdec_dma_read_word; the matching output call therefore only logs.
  s_mdec.dma_in_words += words;
  trace_event(kEvDmaInEnd, words);
}
void mdec_debug_dma_out_start(uint32_t address) { trace_event(kEvDmaOutStart, address); }
void mdec_debug_dma_out_end(uint32_t, uint32_t words) { trace_event(kEvDmaOutEnd, words); }

uint32_t mdec_get_decode_count(void) { return g_mdec_decode_count; }

int mdec_recently_active(uint32_t n) {
  if (!s_have_color_decode || psx_cycle_count < s_last_color_decode_cycle) return 0;
  // The window is n units plus a half: n = 2 allows 2 * 338688 + 169344 = 846720 cycles. The test
  // above rejects a cycle counter that has gone back behind the stamp, which would make the
  // unsigned difference huge.
  return psx_cycle_count - s_last_color_decode_cycle <= n * kFrameCycles + kHalfFrameCycles ? 1 : 0;
}

uint64_t mdec_color_age_cycles(void) {
  // UINT64_MAX stands for "no colour decode". It equals kNoDecode, so live_head can store the
  // value as it is.
  if (!s_have_color_decode || psx_cycle_count < s_last_color_decode_cycle) return UINT64_MAX;
  return psx_cycle_count - s_last_color_decode_cycle;
}

int mdec_fast_paths_active(void) { return s_fast_paths ? 1 : 0; }

void mdec_get_decode_info(MdecDecodeInfo* out) {
  if (!out) return;
  out->macroblocks = s_mdec.decode_macroblocks;
  out->blocks = s_mdec.decode_blocks;
  out->stop_reason = s_mdec.decode_stop_reason;
  out->input_pos = s_mdec.decode_input_pos;
  out->input_end = s_mdec.decode_input_end;
  out->dma_in_words = s_mdec.dma_in_words;
  out->dma_out_words = s_mdec.dma_out_words;
  out->dma_read_underflows = s_mdec.dma_read_underflows;
}

}  // extern "C"

// ---- State image ------------------------------------------------------------------

namespace {

constexpr uint32_t kImageVersion = 2;
// Must equal what head_fields walks through: 52 bytes up to output_pos, 8 reserved, 8 flags, 128
// for the two tables, 128 for the matrix, 8 for the counts and 8 for the age, 340 in all. A new
// field changes this number and the layout of existing images.
constexpr uint32_t kImageHead = 340;  // everything before the halfwords and the output
constexpr uint32_t kMaxHalfwords = 0x400000;
constexpr uint32_t kMaxOutput = 0x800000;
constexpr uint64_t kNoDecode = ~0ull;
// Version-1 writers stored this age for "no colour decode yet".
constexpr uint64_t kV1NoDecodeAge = 1000;

// The fixed part of the image: every field of the decoder but the
// parameter halfwords and the output bytes, which follow it.
struct ImageHead {
  uint32_t version;
  uint32_t command, expected_halfwords, last_status;
  uint32_t decode_macroblocks, decode_blocks, decode_stop_reason, decode_input_pos, decode_input_end;
  uint32_t dma_in_words, dma_out_words, dma_read_underflows;
  uint32_t output_pos;
  uint8_t output_bit15, output_signed, output_depth, current_block, busy, input_full, enable_dma_in,
      enable_dma_out;
  uint8_t lum_table[64], color_table[64];
  int16_t matrix[64];
  uint32_t input_count, output_size;
  uint64_t age;  // cycles since the last colour decode, kNoDecode for none
};

// One field list for counting, writing and reading.
void head_fields(psx::SnapCursor& c, ImageHead& h) {
  // The order of these calls is the image layout. Going field by field keeps padding inside
  // ImageHead out of the image, so the struct may be rearranged but this list may not.
  c.u32(h.version);
  c.u32(h.command), c.u32(h.expected_halfwords), c.u32(h.last_status);
  c.u32(h.decode_macroblocks), c.u32(h.decode_blocks), c.u32(h.decode_stop_reason);
  c.u32(h.decode_input_pos), c.u32(h.decode_input_end);
  c.u32(h.dma_in_words), c.u32(h.dma_out_words), c.u32(h.dma_read_underflows);
  c.u32(h.output_pos);
  c.value(0, 4), c.value(0, 4);  // reserved
  c.u8(h.output_bit15), c.u8(h.output_signed), c.u8(h.output_depth), c.u8(h.current_block);
  c.u8(h.busy), c.u8(h.input_full), c.u8(h.enable_dma_in), c.u8(h.enable_dma_out);
  for (uint8_t& b : h.lum_table) c.u8(b);
  for (uint8_t& b : h.color_table) c.u8(b);
  for (int16_t& m : h.matrix) c.u16(m);
  c.u32(h.input_count), c.u32(h.output_size);
  c.u64(h.age);
}

ImageHead live_head() {
  const MdecState& m = s_mdec;
  ImageHead h{};
  h.version = kImageVersion;
  h.command = m.command, h.expected_halfwords = m.expected_halfwords, h.last_status = m.last_status;
  h.decode_macroblocks = m.decode_macroblocks, h.decode_blocks = m.decode_blocks;
  h.decode_stop_reason = m.decode_stop_reason, h.decode_input_pos = m.decode_input_pos;
  h.decode_input_end = m.decode_input_end;
  h.dma_in_words = m.dma_in_words, h.dma_out_words = m.dma_out_words, h.dma_read_underflows = m.dma_read_underflows;
  h.output_pos = m.output_pos;
  h.output_bit15 = m.output_bit15, h.output_signed = m.output_signed, h.output_depth = m.output_depth;
  h.current_block = m.current_block, h.busy = m.busy, h.input_full = m.input_full;
  h.enable_dma_in = m.enable_dma_in, h.enable_dma_out = m.enable_dma_out;
  std::memcpy(h.lum_table, m.lum_table, 64);
  std::memcpy(h.color_table, m.color_table, 64);
  std::memcpy(h.matrix, m.matrix, sizeof h.matrix);
  h.input_count = m.input_count, h.output_size = m.output_size;
  // Stored as an age, not as an absolute cycle, and turned back into a cycle against
  // psx_cycle_count on reading.
  h.age = mdec_color_age_cycles();
  return h;
}

uint64_t image_size(uint32_t input_count, uint32_t output_size) {
  return kImageHead + 2ull * input_count + output_size;
}

// Parses the fixed part and checks every count and offset against the
// blob; the payload is not touched.
bool parse_head(const uint8_t* buf, uint32_t length, ImageHead& h) {
  if (!buf || length < kImageHead) return false;
  psx::SnapCursor c = psx::SnapCursor::reader(buf, kImageHead);
  head_fields(c, h);
  // The flags must be 0 or 1 because read_status shifts them into place unmasked: a 2 in
  // output_bit15 would show up as the signed bit. The order of the two output offsets protects the
  // subtractions on them. A blob longer than the image is accepted.
  return c.done() && (h.version == 1 || h.version == kImageVersion) && h.input_count <= kMaxHalfwords &&
         h.expected_halfwords <= kMaxHalfwords && h.output_size <= kMaxOutput && h.output_pos <= h.output_size &&
         length >= image_size(h.input_count, h.output_size) && h.output_depth <= 3 && h.current_block <= 7 &&
         h.output_bit15 <= 1 && h.output_signed <= 1 && h.busy <= 1 && h.input_full <= 1 &&
         h.enable_dma_in <= 1 && h.enable_dma_out <= 1;
}

// Capacity for n elements, grown from `from` (or `initial`) by doubling.
size_t grown(size_t have, size_t initial, size_t need) {
  // The start value must not be 0, or the doubling would never reach need; callers pass 256 or
  // 4096 for an empty buffer.
  size_t n = have ? have : initial;
  while (n < need) n *= 2;
  return n;
}

}  // namespace

extern "C" {

uint32_t mdec_snapshot_bytes(void) {
  const uint64_t n = image_size(s_mdec.input_count, s_mdec.output_size);
  // 0 reports an image too large for a 32-bit length, and mdec_snapshot_write then writes nothing.
  return n > 0xFFFFFFFFull ? 0 : static_cast<uint32_t>(n);
}

void mdec_snapshot_write(uint8_t* buffer) {
  // The buffer must hold at least this many bytes, and the decoder must not run between asking for
  // the size and writing.
  const uint32_t size = mdec_snapshot_bytes();
  if (!buffer || size == 0) return;
  ImageHead h = live_head();
  psx::SnapCursor c = psx::SnapCursor::writer(buffer, size);
  head_fields(c, h);
  for (uint32_t i = 0; i < h.input_count; ++i) {
    uint16_t v = i < s_mdec.params.size() ? s_mdec.params[i] : 0;
    c.u16(v);
  }
  if (h.output_size) std::memcpy(buffer + c.pos(), s_mdec.output.data(), h.output_size);
}

int mdec_snapshot_validate(const uint8_t* buffer, uint32_t length) {
  ImageHead h;
  return parse_head(buffer, length, h) ? 1 : 0;
}

// Everything is read into fresh buffers first; the decoder changes only
// once the whole image has been taken. Not in the image: the decode count
// and the fast-path choice.
int mdec_snapshot_read(const uint8_t* buffer, uint32_t length) {
  ImageHead h;
  if (!parse_head(buffer, length, h)) return 0;
  std::vector<uint16_t> params;
  std::vector<uint8_t> output;
  try {
    // Sized for the larger count, so that a command saved halfway through its parameters can go on
    // filling the buffer, which write_data does not grow.
    const size_t want = h.expected_halfwords > h.input_count ? h.expected_halfwords : h.input_count;
    const size_t have = s_mdec.params.size();
    params.resize(have >= want && have ? have : grown(have, kParamInitial, want));
    output.resize(grown(s_mdec.output.size(), kOutputInitial, h.output_size ? h.output_size : 1));
  } catch (const std::bad_alloc&) {
    return 0;
  }
  // This cursor starts after the fixed part, so its position is relative to that point and
  // kImageHead is added again for the output bytes.
  psx::SnapCursor c = psx::SnapCursor::reader(buffer + kImageHead, length - kImageHead);
  for (uint32_t i = 0; i < h.input_count; ++i) c.u16(params[i]);
  if (h.output_size) std::memcpy(output.data(), buffer + kImageHead + c.pos(), h.output_size);

  MdecState& m = s_mdec;
  m.command = h.command, m.expected_halfwords = h.expected_halfwords, m.last_status = h.last_status;
  m.decode_macroblocks = h.decode_macroblocks, m.decode_blocks = h.decode_blocks;
  m.decode_stop_reason = h.decode_stop_reason, m.decode_input_pos = h.decode_input_pos;
  m.decode_input_end = h.decode_input_end;
  m.dma_in_words = h.dma_in_words, m.dma_out_words = h.dma_out_words, m.dma_read_underflows = h.dma_read_underflows;
  m.output_pos = h.output_pos;
  m.output_bit15 = h.output_bit15, m.output_signed = h.output_signed, m.output_depth = h.output_depth;
  m.current_block = h.current_block, m.busy = h.busy, m.input_full = h.input_full;
  m.enable_dma_in = h.enable_dma_in, m.enable_dma_out = h.enable_dma_out;
  std::memcpy(m.lum_table, h.lum_table, 64);
  std::memcpy(m.color_table, h.color_table, 64);
  std::memcpy(m.matrix, h.matrix, sizeof m.matrix);
  // Swapping cannot fail, unlike the allocations above. The previous buffers are released when the
  // locals go out of scope.
  m.params.swap(params);
  m.output.swap(output);
  m.input_count = h.input_count;
  m.output_size = h.output_size;
  // psx_cycle_count must already hold the value belonging to the image. At 5,000,000 cycles an age
  // of 1,000,000 restores the stamp 4,000,000; an age beyond the counter would wrap and is treated
  // as no decode.
  const bool none = h.age == kNoDecode || psx_cycle_count < h.age || (h.version == 1 && h.age == kV1NoDecodeAge);
  s_have_color_decode = !none;
  s_last_color_decode_cycle = none ? 0 : psx_cycle_count - h.age;
  return 1;
}

// ---- Diagnostics ------------------------------------------------------------------

void mdec_debug_get_state(MdecDebugState* out) {
  if (!out) return;
  const MdecState& m = s_mdec;
  const uint32_t v[] = {m.command,        m.expected_halfwords, m.input_count,       m.output_size,
                        m.output_pos,     m.output_depth,       m.output_signed,     m.output_bit15,
                        m.busy,           m.input_full,         m.enable_dma_in,     m.enable_dma_out,
                        m.last_status,    m.decode_macroblocks, m.decode_blocks,     m.decode_stop_reason,
                        m.decode_input_pos, m.decode_input_end, m.dma_in_words,      m.dma_out_words,
                        m.dma_read_underflows};
  // This compares sizes only. The values above must also follow the field order of MdecDebugState,
  // since they are copied as raw bytes.
  static_assert(sizeof v == sizeof(MdecDebugState), "one value per field of the record");
  std::memcpy(out, v, sizeof v);
}

uint64_t mdec_debug_get_event_total(void) { return s_trace_seq; }

uint32_t mdec_debug_copy_events(uint64_t first, uint64_t end, MdecTraceEntry* out, uint32_t max) {
  if (!out || max == 0) return 0;
  const uint64_t total = s_trace_seq;
  // The oldest entry still in the ring. A request for earlier events starts here instead, so a
  // caller sees the gap from seq in the first entry returned. Entries come oldest first, and the
  // end is limited to what has been recorded.
  uint64_t from = total > MDEC_TRACE_ENTRIES ? total - MDEC_TRACE_ENTRIES : 0;
  if (first > from) from = first;
  const uint64_t to = end < total ? end : total;
  uint32_t n = 0;
  for (uint64_t s = from; s < to && n < max; ++s) out[n++] = s_trace[s & (MDEC_TRACE_ENTRIES - 1)];
  return n;
}

void mdec_debug_clear(void) {
  std::memset(s_trace, 0, sizeof s_trace);
  // Numbering restarts at 0, so a reader that asks from an older, higher sequence number gets
  // nothing until the count passes it again.
  s_trace_seq = 0;
}

}  // extern "C"
