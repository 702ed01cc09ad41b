// Option values are text in every layer of the mod system: the manifest's
// defaults, the player's choices in state.toml, conditions and migrated
// settings are all judged by the same rules here.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "mods/mod_package.h"

namespace TavrunV4 {

namespace {

// One to three decimal digits, the first 1 to 9, within [1, max].
bool small_number(std::string_view digits, int max) {
  // Three digits at most keep v below 1000, so the sum cannot overflow. The first-digit test
  // refuses "0" as well as padded forms such as "007".
  if (digits.empty() || digits.size() > 3 || digits[0] < '1' || digits[0] > '9') return false;
  int v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  return v <= max;
}

// With these limits "key:511" and "mouse:5" pass, while "key:512" and "mouse:6" do not. Wheel
// tokens depend on the option's allow_wheel.
bool valid_binding_token(const ModOption& o, std::string_view t) {
  if (t.empty() || t.size() > 23) return false;
  if (t == "none") return true;
  if (t == "wheel:up" || t == "wheel:down") return o.allow_wheel;
  if (t.substr(0, 4) == "key:") return small_number(t.substr(4), 511);
  if (t.substr(0, 6) == "mouse:") return small_number(t.substr(6), 5);
  return false;
}

bool valid_binding(const ModOption& o, std::string_view text) {
  int parts = 0;
  size_t start = 0;
  // The index runs one past the last character so that the end of the text closes the final token
  // like a comma. An empty text or a trailing comma therefore gives an empty token, which is
  // refused, and so is a fourth token.
  for (size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != ',') continue;
    if (++parts > 3 || !valid_binding_token(o, text.substr(start, i - start))) return false;
    start = i + 1;
  }
  return true;
}

bool valid_decimal(const ModOption& o, std::string_view text) {
  if (text == "default") return o.default_value == "default";
  // Requiring a leading digit shuts out signs, spaces, "inf", "nan" and ".5", which strtod would
  // accept.
  if (text.empty() || text.size() > 32 || text[0] < '0' || text[0] > '9') return false;
  // strtod needs a terminating zero, which a string_view does not promise.
  const std::string copy(text);
  char* end = nullptr;
  const double v = std::strtod(copy.c_str(), &end);
  if (end != copy.c_str() + copy.size() || !std::isfinite(v)) return false;
  return v >= static_cast<double>(o.min) && v <= static_cast<double>(o.max);
}

uint64_t encoding_limit(ModValueEncoding e) {
  switch (e) {
    case ModValueEncoding::u8:
      return 0xFFu;
    case ModValueEncoding::u16le:
      return 0xFFFFu;
    default:
      return 0xFFFFFFFFu;
  }
}

}  // namespace

// Accepts a number only in the form to_chars would print, so "007" and "-0" fail although they
// parse.
bool parse_canonical_int64(std::string_view text, int64_t& value) {
  int64_t v = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto r = std::from_chars(first, last, v, 10);
  if (r.ec != std::errc() || r.ptr == first) return false;
  // Written before the remaining checks: "12x" returns false but leaves 12 in value. Callers must
  // go by the result.
  value = v;
  if (r.ptr != last) return false;
  // Only the exact text the number prints as: no leading zero, no minus zero.
  char buf[24];
  const auto w = std::to_chars(buf, buf + sizeof buf, v);
  return std::string_view(buf, static_cast<size_t>(w.ptr - buf)) == text;
}

bool valid_option_value(const ModOption& o, std::string_view value) {
  switch (o.type) {
    case ModOptionType::boolean:
      return value == "true" || value == "false";
    case ModOptionType::choice:
      for (const ModChoice& c : o.choices)
        if (c.value == value) return true;
      return false;
    case ModOptionType::decimal:
      return valid_decimal(o, value);
    case ModOptionType::binding:
      return valid_binding(o, value);
    default:
      break;
  }
  int64_t v = 0;
  // The step test also keeps the remainder below from dividing by zero. Steps count from min, not
  // from zero: with min 1 and step 4, 5 is valid and 4 is not.
  if (!parse_canonical_int64(value, v) || v < o.min || v > o.max || o.step < 1) return false;
  // v >= min, so the unsigned difference is exact.
  const uint64_t offset = static_cast<uint64_t>(v) - static_cast<uint64_t>(o.min);
  return offset % static_cast<uint64_t>(o.step) == 0;
}

// Checks both ends of the range after the addend, which covers the values between them. For u8 a
// range of 0 to 200 fits with addend 55 (at most 255) but not with 56.
bool option_range_fits_encoding(const ModOption& o, ModValueEncoding encoding, int64_t addend) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  // Compares against the limit minus the addend, since adding first could overflow a signed
  // integer.
  if (addend > 0 && (o.min > kMax - addend || o.max > kMax - addend)) return false;
  if (addend < 0 && (o.min < kMin - addend || o.max < kMin - addend)) return false;
  if (o.min + addend < 0) return false;
  return static_cast<uint64_t>(o.max + addend) <= encoding_limit(encoding);
}

// Separators are skipped even inside a pair, so "3C_0a" and "3 C0 a" both give the bytes 3C 0A.
// Empty text succeeds with no bytes. After a failure, out still holds the bytes read so far.
bool parse_hex_bytes(std::string_view text, std::vector<uint8_t>& out) {
  out.clear();
  int high = -1;
  for (char c : text) {
    if (c == '_' || std::isspace(static_cast<unsigned char>(c))) continue;
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    if (high < 0) {
      high = d;
    } else {
      out.push_back(static_cast<uint8_t>(high << 4 | d));
      high = -1;
    }
  }
  // A high digit still waiting means an odd number of digits, which is refused.
  return high < 0;
}

}  // namespace TavrunV4
