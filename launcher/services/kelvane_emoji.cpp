// The emoji scanner and the renderer's choice of source.
#include "launcher/services/kelvane_emoji.h"

#include <cstdlib>
#include <cstring>

namespace {

// Finds emoji in UTF-8 text by code point and turns a flag sequence into a bitmap.
// kelvane_emoji_scan walks the text with step and asks element at each position how many bytes of
// one emoji start there, where 0 means plain text. It then joins further elements across
// zero-width joiners into one sequence. element reads code points through decode and at, and looks
// them up in two range tables, one for characters that are emoji by themselves and one for those
// that need a variation selector. Rendering is separate from scanning: it takes one sequence and
// hands flags to the flag sheet. Nothing here keeps state between calls.
struct Range {
  uint32_t lo, hi;
};

// These code points count as emoji with no selector after them. The ranges are inclusive at both
// ends and must not overlap kText, because element tests this table first.
const Range kEmoji[] = {
    {0x231A, 0x231B},   {0x23E9, 0x23EC},   {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},
    {0x2614, 0x2615},   {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
    {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},   {0x26D4, 0x26D4},
    {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},   {0x26FA, 0x26FA},   {0x26FD, 0x26FD},
    {0x2705, 0x2705},   {0x270A, 0x270B},   {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},
    {0x2753, 0x2755},   {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
    {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF},
    {0x1F18E, 0x1F18E}, {0x1F191, 0x1F19A}, {0x1F201, 0x1F201}, {0x1F21A, 0x1F21A}, {0x1F22F, 0x1F22F},
    {0x1F232, 0x1F236}, {0x1F238, 0x1F23A}, {0x1F250, 0x1F251}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
    {0x1F7E0, 0x1F7EB}, {0x1F900, 0x1F9FF}, {0x1FA70, 0x1FAFF}};

// These are shown as text by default, so element takes them only when U+FE0F follows. U+2764 alone
// is left to the text; U+2764 U+FE0F is an emoji of 6 bytes.
const Range kText[] = {
    {0x00A9, 0x00A9},   {0x00AE, 0x00AE},   {0x203C, 0x203C},   {0x2049, 0x2049}, {0x2122, 0x2122},
    {0x2139, 0x2139},   {0x2194, 0x2199},   {0x21A9, 0x21AA},   {0x2328, 0x2328}, {0x23CF, 0x23CF},
    {0x23ED, 0x23EF},   {0x23F1, 0x23F2},   {0x23F8, 0x23FA},   {0x24C2, 0x24C2}, {0x25AA, 0x25AB},
    {0x25B6, 0x25B6},   {0x25C0, 0x25C0},   {0x25FB, 0x25FC},   {0x2600, 0x2604}, {0x260E, 0x260E},
    {0x2611, 0x2611},   {0x2618, 0x2618},   {0x261D, 0x261D},   {0x2620, 0x2620}, {0x2622, 0x2623},
    {0x2626, 0x2626},   {0x262A, 0x262A},   {0x262E, 0x262F},   {0x2638, 0x263A}, {0x2640, 0x2640},
    {0x2642, 0x2642},   {0x265F, 0x2660},   {0x2663, 0x2663},   {0x2665, 0x2666}, {0x2668, 0x2668},
    {0x267B, 0x267B},   {0x267E, 0x267E},   {0x2692, 0x2692},   {0x2694, 0x2697}, {0x2699, 0x2699},
    {0x269B, 0x269C},   {0x26A0, 0x26A0},   {0x26A2, 0x26A7},   {0x26B0, 0x26B1}, {0x26C8, 0x26CD},
    {0x26CF, 0x26CF},   {0x26D1, 0x26D1},   {0x26D3, 0x26D3},   {0x26E9, 0x26E9}, {0x26EB, 0x26F1},
    {0x26F4, 0x26F4},   {0x26F7, 0x26F9},   {0x2702, 0x2704},   {0x2708, 0x2709}, {0x270C, 0x270D},
    {0x270F, 0x270F},   {0x2712, 0x2712},   {0x2714, 0x2714},   {0x2716, 0x2716}, {0x271D, 0x271D},
    {0x2721, 0x2721},   {0x2733, 0x2734},   {0x2744, 0x2744},   {0x2747, 0x2747}, {0x2763, 0x2764},
    {0x27A1, 0x27A1},   {0x2934, 0x2935},   {0x2B05, 0x2B07},   {0x3030, 0x3030}, {0x303D, 0x303D},
    {0x3297, 0x3297},   {0x3299, 0x3299},   {0x1F170, 0x1F171}, {0x1F17E, 0x1F17F}, {0x1F202, 0x1F202},
    {0x1F237, 0x1F237}};

template <size_t N>
bool in(const Range (&set)[N], uint32_t cp) {
  for (const Range& r : set)
    if (cp >= r.lo && cp <= r.hi) return true;
  return false;
}

// One code point at pos; its byte length in *n (U+FFFD and 1 when bad).
uint32_t decode(const unsigned char* s, size_t len, size_t pos, size_t* n) {
  const unsigned char b = s[pos];
  // need is the number of continuation bytes. For F0 9F 98 80 it is 3, and the payload bits 0, 1F,
  // 18 and 00 build up to U+1F600 with *n = 4.
  size_t need = 0;
  uint32_t cp = 0;
  if (b < 0x80) return *n = 1, b;
  if ((b & 0xE0) == 0xC0) need = 1, cp = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) need = 2, cp = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) need = 3, cp = b & 0x07;
  else return *n = 1, 0xFFFD;
  // The last byte needed is at pos + need, so that index itself must be below len.
  if (pos + need >= len) return *n = 1, 0xFFFD;  // cut off by the end
  for (size_t i = 1; i <= need; ++i) {
    if ((s[pos + i] & 0xC0) != 0x80) return *n = 1, 0xFFFD;
    cp = cp << 6 | (s[pos + i] & 0x3F);
  }
  *n = need + 1;
  return cp;
}

// *n is written even when the code point differs, so callers use it only after a true result.
bool at(const unsigned char* s, size_t len, size_t pos, uint32_t want, size_t* n) {
  if (pos >= len) return false;
  return decode(s, len, pos, n) == want;
}

bool skin(uint32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

size_t element(const unsigned char* s, size_t len, size_t pos) {
  if (pos >= len) return 0;
  size_t n = 0;
  const uint32_t cp = decode(s, len, pos, &n);
  size_t p = pos + n, k = 0;
  // Keycaps: a digit, # or * counts only when U+20E3 closes it, so ordinary numbers stay text. "1"
  // U+FE0F U+20E3 gives 1 + 3 + 3 = 7 bytes; the selector may be absent.
  if (cp == '#' || cp == '*' || (cp >= '0' && cp <= '9')) {
    if (at(s, len, p, 0xFE0F, &k)) p += k;
    if (!at(s, len, p, 0x20E3, &k)) return 0;
    return p + k - pos;
  }
  // Regional indicators pair up from the left, two to a flag, 8 bytes. One without a partner is
  // still an element, of 4 bytes.
  if (cp >= 0x1F1E6 && cp <= 0x1F1FF) {
    if (p < len) {
      const uint32_t next = decode(s, len, p, &k);
      if (next >= 0x1F1E6 && next <= 0x1F1FF) return p + k - pos;
    }
    return p - pos;
  }
  if (in(kEmoji, cp)) {
    if (at(s, len, p, 0xFE0F, &k)) p += k;
    // A skin tone attaches to the emoji before it, but a tone that stands first does not swallow a
    // second one.
    if (!skin(cp) && p < len && skin(decode(s, len, p, &k))) p += k;
    // A tag run closed by U+E007F.
    size_t q = p;
    bool tags = false;
    while (q < len) {
      const uint32_t t = decode(s, len, q, &k);
      if (t >= 0xE0020 && t <= 0xE007E) {
        q += k, tags = true;
        continue;
      }
      // p moves past the tags only when the run is closed and not empty; otherwise the element
      // ends before them.
      if (t == 0xE007F && tags) p = q + k;
      break;
    }
    return p - pos;
  }
  if (in(kText, cp)) {
    // Without the selector the character is plain text, and the scan moves on.
    if (!at(s, len, p, 0xFE0F, &k)) return 0;
    p += k;
    if (p < len && skin(decode(s, len, p, &k))) p += k;
    return p - pos;
  }
  return 0;
}

// One character forward: a well-formed multi-byte form whole, else a byte.
size_t step(const unsigned char* s, size_t len, size_t pos) {
  const unsigned char b = s[pos];
  size_t need = (b & 0xE0) == 0xC0 ? 1 : (b & 0xF0) == 0xE0 ? 2 : (b & 0xF8) == 0xF0 ? 3 : 0;
  // A cut-off or malformed form advances one byte only, so a valid character right after a bad
  // lead byte is still found.
  if (!need || pos + need >= len) return 1;
  for (size_t i = 1; i <= need; ++i)
    if ((s[pos + i] & 0xC0) != 0x80) return 1;
  return need + 1;
}

}  // namespace

// Gives 1 with the first sequence at or after start, or 0 with both outputs untouched. To list all
// sequences, call again with start set to *offset + *out_length.
int kelvane_emoji_scan(const char* text, size_t length, size_t start, size_t* offset, size_t* out_length) {
  if (!text || !offset || !out_length) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  for (size_t pos = start; pos < length; pos += step(s, length, pos)) {
    size_t n = element(s, length, pos);
    if (!n) continue;
    size_t end = pos + n, k = 0;
    while (at(s, length, end, 0x200D, &k)) {
      const size_t next = element(s, length, end + k);
      // A joiner with no emoji after it stays outside the sequence, since end has not moved yet.
      // U+1F468 U+200D U+1F4BB measures 4 + 3 + 4 = 11 bytes.
      if (!next) break;
      end += k + next;
    }
    *offset = pos;
    *out_length = end - pos;
    return 1;
  }
  return 0;
}

// No colour emoji font rasteriser in this build: the probe finds none.
const char* kelvane_emoji_backend_name(void) { return "none"; }
int kelvane_emoji_backend_available(void) { return 0; }

int kelvane_emoji_render(const char* text, size_t length, int32_t pixel_size, KelvaneEmojiBitmap* out) {
  // With bad arguments *out is not touched. After this check it is cleared before anything is
  // drawn, so a bitmap it still holds must be freed first.
  if (!text || !length || pixel_size <= 0 || !out) return 0;
  *out = KelvaneEmojiBitmap{};
  char a = 0, b = 0;
  if (kelvane_emoji_flags_code(text, length, &a, &b) && kelvane_emoji_flags_has(a, b))
    return kelvane_emoji_flags_render(a, b, pixel_size, out);
  return 0;
}

void kelvane_emoji_free(KelvaneEmojiBitmap* bitmap) {
  if (!bitmap) return;
  // The pixels come from calloc in the flag renderer, hence free. Clearing the struct makes a
  // second call on it harmless.
  std::free(bitmap->pixels);
  *bitmap = KelvaneEmojiBitmap{};
}
