// Address-range lists of the traces, as the environment and the tools write
// them. Both parsers are strict: a list that is not exactly what they take
// arms nothing at all.
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "debug/trace_hooks.h"
#include "debug_text.h"

namespace {

constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr int kBootRangesMax = 8;

const char* skip_blanks(const char* p) {
  while (*p == ' ' || *p == '\t') ++p;
  return p;
}

// One number with automatic base; no sign, at most 32 bits.
bool read_number(const char** pp, uint32_t* out) {
  const char* p = skip_blanks(*pp);
  // strtoull would take a leading minus and wrap the value, so the first character must be a
  // digit.
  if (*p < '0' || *p > '9') return false;
  errno = 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(p, &end, 0);
  if (end == p || errno != 0 || v > 0xFFFFFFFFull) return false;
  *out = static_cast<uint32_t>(v);
  *pp = skip_blanks(end);
  return true;
}

// One hexadecimal number ("0x" optional).
bool read_hex(const char** pp, uint32_t* out) {
  const char* p = skip_blanks(*pp);
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint64_t v = 0;
  int digits = 0;
  for (;; ++p, ++digits) {
    const int h = debug_hex_digit(*p);
    if (h < 0) break;
    const unsigned d = static_cast<unsigned>(h);
    v = (v << 4) | d;
    // Tested at each digit, so v cannot wrap past 64 bits however long the input is; leading zeros
    // do no harm.
    if (v > 0xFFFFFFFFull) return false;
  }
  if (digits == 0) return false;
  *out = static_cast<uint32_t>(v);
  *pp = skip_blanks(p);
  return true;
}

}  // namespace

// Takes lo,hi pairs split by semicolons and returns their number, 0 for blank text, -1 for a
// malformed list or -2 for more pairs than capacity. Pairs are stored as they are parsed, so after
// a negative result out may hold the earlier ones.
extern "C" int psx_debug_parse_trace_ranges(const char* text, PsxTraceRange* out, int capacity) {
  if (!text || !out || capacity < 0) return -1;
  const char* p = skip_blanks(text);
  if (*p == '\0') return 0;
  int n = 0;
  for (;;) {
    uint32_t lo = 0, hi = 0;
    if (!read_number(&p, &lo) || *p != ',') return -1;
    ++p;
    if (!read_number(&p, &hi)) return -1;
    lo &= kPhysMask;
    hi &= kPhysMask;
    // Compared after masking: 0x1FFFFFF0,0x20000000 is refused because hi becomes 0.
    if (lo >= hi) return -1;
    if (n == capacity) return -2;
    out[n++] = {lo, hi};
    if (*p == '\0') return n;
    if (*p != ';') return -1;
    ++p;
  }
}

// Null or empty text is an error here, reported as range 1.
extern "C" int psx_debug_parse_boot_ranges(const char* text, PsxTraceRange* out, char why[96]) {
  why[0] = '\0';
  PsxTraceRange got[kBootRangesMax];
  int n = 0;
  const char* p = text ? text : "";
  for (int index = 1;; ++index) {
    uint32_t lo = 0, hi = 0;
    const bool pair = read_hex(&p, &lo) && *p == '-' && (++p, read_hex(&p, &hi)) && (*p == ',' || *p == '\0');
    // Only a well-formed ninth pair gets this message; a malformed one falls through to the syntax
    // error below.
    if (n == kBootRangesMax && pair) {
      std::snprintf(why, 96, "more than %d ranges", kBootRangesMax);
      return -1;
    }
    if (!pair) {
      std::snprintf(why, 96, "range %d: expected hex lo-hi", index);
      return -1;
    }
    lo &= kPhysMask;
    hi &= kPhysMask;
    if (hi <= lo) {
      std::snprintf(why, 96, "range %d: hi must exceed lo (physical)", index);
      return -1;
    }
    got[n++] = {lo, hi};
    if (*p == '\0') break;
    ++p;
  }
  // out is written only once the whole list has passed, so a failure leaves it untouched; it needs
  // room for up to eight ranges.
  for (int i = 0; i < n; ++i) out[i] = got[i];
  return n;
}
