// IPS, IPS32 and BPS.
#include "launcher/services/rom_patch.h"

#include <cstdlib>
#include <cstring>

#include "launcher/services/kelvaneui_hash.h"

namespace {

// Applies a patch held in memory to a source held in memory. rom_patch_apply picks the format from
// the leading bytes and hands BPS to a checksum-verified command decoder and the rest to the IPS
// record loop. Both build the result in a malloc buffer that the caller must free, and set the
// outputs only on success; a failure frees the buffer. Lengths and offsets are compared with the
// space that remains before bytes are copied.
uint32_t le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// A BPS number ending before end; false when it runs past, is longer than
// 10 bytes or overflows.
bool number(const uint8_t* p, uint64_t end, uint64_t* pos, uint64_t* out) {
  uint64_t value = 0, unit = 1;
  for (int i = 0; i < 10; ++i) {
    if (*pos >= end) return false;
    const uint8_t b = p[(*pos)++];
    const uint64_t add = static_cast<uint64_t>(b & 0x7F);
    // Testing add first avoids a division by zero.
    if (add && unit > UINT64_MAX / add) return false;
    if (value > UINT64_MAX - add * unit) return false;
    value += add * unit;
    if (b & 0x80) {
      *out = value;
      return true;
    }
    if (unit > UINT64_MAX / 128) return false;
    unit *= 128;
    if (value > UINT64_MAX - unit) return false;
    // Adding the unit gives longer forms their own range, so each value has one encoding: 0x80 is
    // 0, and the two bytes 0x00 0x80 are 128.
    value += unit;
  }
  return false;
}

bool bps(const uint8_t* src, uint64_t src_len, const uint8_t* p, uint64_t n, uint8_t** out, uint64_t* out_len) {
  if (n < 19 || std::memcmp(p, "BPS1", 4) != 0) return false;
  // The last 12 bytes are three CRCs, of source, target and patch. Numbers and commands must end
  // before them.
  const uint64_t footer = n - 12;
  // The patch CRC covers everything except its own four bytes.
  if (le32(p + n - 4) != kelvaneui_crc32_compute(p, n - 4)) return false;
  if (le32(p + footer) != kelvaneui_crc32_compute(src, src_len)) return false;
  uint64_t pos = 4, source_size = 0, target_size = 0, meta = 0;
  if (!number(p, footer, &pos, &source_size) || !number(p, footer, &pos, &target_size) ||
      !number(p, footer, &pos, &meta))
    return false;
  // number never moves pos beyond footer, so this subtraction cannot wrap.
  if (source_size != src_len || meta > footer - pos) return false;
  pos += meta;
  if (target_size > kRomPatchMaxOutput) return false;
  // An empty target still gets one byte, so that a null pointer means only that allocation failed.
  uint8_t* t = static_cast<uint8_t*>(std::malloc(target_size ? target_size : 1));
  if (!t) return false;
  const uint32_t target_crc = le32(p + n - 8);
  if (target_size == 0) {
    if (pos != footer || target_crc != kelvaneui_crc32_compute(nullptr, 0)) {
      std::free(t);
      return false;
    }
    *out = t, *out_len = 0;
    return true;
  }
  uint64_t o = 0, src_cursor = 0, dst_cursor = 0;
  bool ok = true;
  while (ok && pos < footer && o < target_size) {
    uint64_t cmd = 0;
    if (!number(p, footer, &pos, &cmd)) {
      ok = false;
      break;
    }
    const unsigned action = static_cast<unsigned>(cmd & 3);
    // The low two bits choose the action and the rest hold the length minus one: 14 is action 2
    // with 4 bytes.
    const uint64_t len = (cmd >> 2) + 1;
    if (len > target_size - o) {
      ok = false;
      break;
    }
    if (action == 0) {
      // Action 0 copies from the source at the current output offset and moves neither cursor.
      if (o > src_len || len > src_len - o) ok = false;
      else std::memcpy(t + o, src + o, len), o += len;
    } else if (action == 1) {
      if (len > footer - pos) ok = false;
      else std::memcpy(t + o, p + pos, len), o += len, pos += len;
    } else {
      uint64_t d = 0;
      if (!number(p, footer, &pos, &d)) {
        ok = false;
        break;
      }
      const uint64_t mag = d >> 1;
      // Each cursor keeps its place between commands, and the number read moves it relative to
      // that place.
      uint64_t& cursor = action == 2 ? src_cursor : dst_cursor;
      if (mag > static_cast<uint64_t>(INT64_MAX)) {
        ok = false;
        break;
      }
      // The low bit is the sign: 7 moves back by 3, 6 moves forward by 3.
      if (d & 1) {
        if (mag > cursor) ok = false;
        else cursor -= mag;
      } else {
        if (cursor > static_cast<uint64_t>(INT64_MAX) - mag) ok = false;
        else cursor += mag;
      }
      for (uint64_t i = 0; ok && i < len; ++i) {
        if (action == 2) {
          if (cursor >= src_len) ok = false;
          else t[o++] = src[cursor++];
        } else {
          // Copying byte by byte lets a copy read what it has just written. A cursor one behind o
          // with length 5 repeats the last byte five times, which memcpy could not do.
          if (cursor >= o) ok = false;
          else t[o++] = t[cursor++];
        }
      }
    }
  }
  // Success needs a full target, no leftover commands and a matching CRC.
  ok = ok && o == target_size && pos == footer && kelvaneui_crc32_compute(t, target_size) == target_crc;
  if (!ok) {
    std::free(t);
    return false;
  }
  *out = t, *out_len = target_size;
  return true;
}

}  // namespace

int ips_detect_format(const uint8_t* p, uint64_t n) {
  if (!p || n < 4) return 0;
  if (n >= 5 && std::memcmp(p, "PATCH", 5) == 0) return 1;
  if (n >= 5 && std::memcmp(p, "IPS32", 5) == 0) return 2;
  if (std::memcmp(p, "BPS1", 4) == 0) return 3;
  return 0;
}

bool ips_apply(const uint8_t* src, uint64_t src_len, const uint8_t* p, uint64_t n, uint8_t** out,
               uint64_t* out_len) {
  if (!out || !out_len || (src_len && !src) || !p || n <= 4) return false;
  const int fmt = ips_detect_format(p, n);
  if (fmt != 1 && fmt != 2) return false;
  // The offset field and the end marker have the same width.
  const uint64_t width = fmt == 1 ? 3 : 4;
  const char* eof = fmt == 1 ? "EOF" : "EEOF";
  if (n < 5 + width) return false;
  if (src_len > kRomPatchMaxOutput) return false;
  // The starting room is never 0, since doubling 0 would loop forever.
  uint64_t room = src_len ? src_len : 4096, len = src_len;
  uint8_t* o = static_cast<uint8_t*>(std::malloc(room));
  if (!o) return false;
  if (src_len) std::memcpy(o, src, src_len);
  uint64_t pos = 5;
  for (;;) {
    // The length test before the loop and the one at its end ensure that width bytes are readable
    // here.
    if (std::memcmp(p + pos, eof, width) == 0) break;
    uint64_t off = 0;
    for (uint64_t i = 0; i < width; ++i) off = off << 8 | p[pos + i];
    pos += width;
    if (n - pos < 2) goto fail;
    {
      const uint64_t size = static_cast<uint64_t>(p[pos]) << 8 | p[pos + 1];
      pos += 2;
      uint64_t count = size;
      uint8_t fill = 0;
      const uint8_t* data = nullptr;
      // Size 0 marks a run: two bytes of count and one fill value follow, so 00 10 FF writes
      // sixteen 0xFF bytes.
      if (size) {
        if (n - pos < size) goto fail;
        data = p + pos;
        pos += size;
      } else {
        if (n - pos < 3) goto fail;
        count = static_cast<uint64_t>(p[pos]) << 8 | p[pos + 1];
        fill = p[pos + 2];
        pos += 3;
      }
      const uint64_t end = off + count;
      if (end > kRomPatchMaxOutput) goto fail;
      if (end > room) {
        while (room < end) room *= 2;
        uint8_t* grown = static_cast<uint8_t*>(std::realloc(o, room));
        if (!grown) goto fail;
        o = grown;
      }
      if (end > len) {
        // Clears any gap between the old end and the record. With 100 bytes and a 4-byte record at
        // 110, bytes 100 to 109 stay zero.
        std::memset(o + len, 0, end - len);
        len = end;
      }
      if (data)
        std::memcpy(o + off, data, count);
      else
        std::memset(o + off, fill, count);
    }
    if (n - pos < width) break;
  }
  *out = o, *out_len = len;
  return true;
fail:
  std::free(o);
  return false;
}

bool bps_apply(const uint8_t* src, uint64_t src_len, const uint8_t* p, uint64_t n, uint8_t** out,
               uint64_t* out_len) {
  if (!out || !out_len || (!src && src_len) || !p || n < 19) return false;
  return bps(src, src_len, p, n, out, out_len);
}

bool rom_patch_apply(const uint8_t* src, uint64_t src_len, const uint8_t* p, uint64_t n, uint8_t** out,
                     uint64_t* out_len) {
  // Detection gives 0 for a null, short or unknown patch, which ips_apply then refuses.
  if (ips_detect_format(p, n) == 3) return bps_apply(src, src_len, p, n, out, out_len);
  return ips_apply(src, src_len, p, n, out, out_len);
}
