// Full-width encoders of translated text, the hex form of the tables and
// the record key. See translation/text_codec.h.
#include "translation/text_codec.h"

#include <atomic>

#include "config/env_switches.h"

namespace TavrunV4 {
namespace {

constexpr uint16_t kFullSpace = 0x8140;
constexpr uint32_t kBadCodePoint = 0xFFFFFFFFu;  // maps to the full-width space

// ASCII 0x21..0x5F that are not letters or digits: their full-width code
// (0 marks the digits and capitals, handled by range). The number sign,
// reverse solidus and circumflex have no form the game's font draws and
// stay spaces; the quotes become the closing curly quotes.
constexpr uint16_t kPunct[0x60 - 0x21] = {
    0x8149, 0x8168, 0x8140, 0x8190, 0x8193, 0x8195, 0x8166, 0x8169, 0x816A, 0x8196, 0x817B, 0x8143,
    0x817C, 0x8144, 0x815E,                                                  // 0x21..0x2F
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0,                                            // 0x30..0x39
    0x8146, 0x8147, 0x8183, 0x8181, 0x8184, 0x8148, 0x8197,                  // 0x3A..0x40
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,  // 0x41..0x5A
    0x816D, 0x8140, 0x816E, 0x8140, 0x8151,                                  // 0x5B..0x5F
};
static_assert(sizeof kPunct / sizeof kPunct[0] == 0x5F - 0x21 + 1, "one code per character 0x21..0x5F");

// Lenient UTF-8: one code point from text at i (advancing i). Continuation
// bits are taken without checking their tags; a lead byte without its
// continuation bytes, a stray continuation and 0xF0..0xFF are one byte each
// that maps to the full-width space.
uint32_t next_code_point(std::string_view text, size_t& i) {
  const uint8_t c = static_cast<uint8_t>(text[i]);
  if (c < 0x80) {
    ++i;
    return c;
  }
  if (c >= 0xC0 && c <= 0xDF && i + 1 < text.size()) {
    const uint32_t cp = (c & 0x1Fu) << 6 | (static_cast<uint8_t>(text[i + 1]) & 0x3Fu);
    i += 2;
    return cp;
  }
  if (c >= 0xE0 && c <= 0xEF && i + 2 < text.size()) {
    const uint32_t cp = (c & 0x0Fu) << 12 | (static_cast<uint8_t>(text[i + 1]) & 0x3Fu) << 6 |
                        (static_cast<uint8_t>(text[i + 2]) & 0x3Fu);
    i += 3;
    return cp;
  }
  ++i;
  return kBadCodePoint;
}

void push_le(XlateBytes& out, uint16_t code) {
  out.push_back(static_cast<uint8_t>(code & 0xFF));
  out.push_back(static_cast<uint8_t>(code >> 8));
}

// The message format's two-byte control codes, in memory order.
bool control_code(uint32_t cp, uint8_t out[2]) {
  switch (cp) {
    case 0x0A: out[0] = 0xFE, out[1] = 0xFF; return true;
    case 0x0C: out[0] = 0x30, out[1] = 0xFC; return true;
    case 0x0D: out[0] = 0x10, out[1] = 0xFC; return true;
    default: return false;
  }
}

// PSX_XLATE_LE: -1 not read yet, else 0 or 1.
std::atomic<int> s_little_endian{-1};

bool little_endian() {
  int v = s_little_endian.load(std::memory_order_relaxed);
  if (v < 0) {
    const char* e = psx_env_value(PSX_ENV_XLATE_LE);
    v = e && e[0] == '1' ? 1 : 0;
    s_little_endian.store(v, std::memory_order_relaxed);
  }
  return v == 1;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

uint16_t fullwidth_code(uint32_t cp) {
  if (cp >= 0xFF01 && cp <= 0xFF5E) cp -= 0xFEE0;
  if (cp >= 'A' && cp <= 'Z') return static_cast<uint16_t>(0x8260 + (cp - 'A'));
  if (cp >= 'a' && cp <= 'z') return static_cast<uint16_t>(0x8281 + (cp - 'a'));
  if (cp >= '0' && cp <= '9') return static_cast<uint16_t>(0x824F + (cp - '0'));
  if (cp >= 0x21 && cp <= 0x5F && kPunct[cp - 0x21]) return kPunct[cp - 0x21];
  return kFullSpace;
}

void sj_transcode(std::string_view text, XlateBytes& out) {
  const bool le = little_endian();
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = next_code_point(text, i);
    if (cp == 0x0A || cp == 0x0C || cp == 0x0D) {
      out.push_back(static_cast<uint8_t>(cp));
      continue;
    }
    const uint16_t code = fullwidth_code(cp);
    if (le) {
      push_le(out, code);
    } else {
      out.push_back(static_cast<uint8_t>(code >> 8));
      out.push_back(static_cast<uint8_t>(code & 0xFF));
    }
  }
}

XlateBytes sj_control_pass(const XlateBytes& in, XlateTerm term) {
  XlateBytes out;
  out.reserve(in.size() + 8);
  for (uint8_t b : in) {
    uint8_t two[2];
    if (b == 0x0A && term != TermFfff) continue;
    if (control_code(b, two)) {
      out.push_back(two[0]);
      out.push_back(two[1]);
    } else {
      out.push_back(b);
    }
  }
  return out;
}

XlateBytes msg_code_encode(std::string_view text) {
  XlateBytes out;
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = next_code_point(text, i);
    uint8_t two[2];
    if (control_code(cp, two)) {
      out.push_back(two[0]);
      out.push_back(two[1]);
    } else {
      push_le(out, fullwidth_code(cp));
    }
  }
  return out;
}

XlateBytes label_code_encode(std::string_view text, uint32_t width) {
  const size_t budget = width & ~1u;
  XlateBytes out;
  for (size_t i = 0; out.size() + 2 <= budget && i < text.size();) push_le(out, fullwidth_code(next_code_point(text, i)));
  while (out.size() + 2 <= budget) push_le(out, kFullSpace);
  return out;
}

XlateBytes hex_to_bytes(std::string_view hex) {
  XlateBytes out;
  out.reserve(hex.size() / 2);
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]), lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return {};
    out.push_back(static_cast<uint8_t>(hi << 4 | lo));
  }
  // The lone trailing character is ignored, but it too must be a digit.
  if (hex.size() % 2 && hex_digit(hex.back()) < 0) return {};
  return out;
}

std::vector<uint16_t> hex_to_halfwords(std::string_view hex) {
  const XlateBytes b = hex_to_bytes(hex);
  if (b.empty() || b.size() % 2) return {};
  std::vector<uint16_t> out(b.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint16_t>(b[2 * i] | b[2 * i + 1] << 8);
  return out;
}

uint64_t xlate_record_hash(const uint8_t* bytes, size_t len) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (size_t i = 0; i < len; ++i) {
    h ^= bytes[i];
    h *= 0x100000001B3ull;
  }
  return h;
}

void text_codec_reread_switches() { s_little_endian.store(-1, std::memory_order_relaxed); }

}  // namespace TavrunV4
