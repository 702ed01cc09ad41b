// Value readers shared by game.toml, settings.toml, game_options.toml and the
// BIOS profiles: project root, output stem, aspect ratio, resolution presets,
// hexadecimal words, numbers in the C locale and atomic file replacement.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <sstream>
#include <stdexcept>

#include <locale.h>

#include <fmt/format.h>

#include "config_internal.h"
#include "base/files.h"
#include "base/runtime_files.h"
#include "config/config_values.h"
#include "config/read_limits.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

// Turns configuration text into checked values, and reads and writes whole files. The number
// readers return false and leave their output untouched when they refuse a text, while parse_hex,
// toml_number, parse_toml_text and read_text_file throw. A whole document goes through
// parse_toml_text, which tests its UTF-8 and bracket depth before toml11 sees it. The only state
// built at run time and kept between calls is the "C" locale object. psx_ir_parse compares
// lower-cased input with the first field of each preset row, so a name holding a capital would
// never match.
const IrPreset k_psx_ir_presets[41] = {
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},   {"3x", "3x", -103},
    {"4x", "4x", -104},          {"5x", "5x", -105},   {"6x", "6x", -106},
    {"7x", "7x", -107},          {"8x", "8x", -108},   {"9x", "9x", -109},
    {"10x", "10x", -110},        {"11x", "11x", -111}, {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114}, {"15x", "15x", -115},
    {"16x", "16x", -116},        {"17x", "17x", -117}, {"18x", "18x", -118},
    {"19x", "19x", -119},        {"20x", "20x", -120}, {"21x", "21x", -121},
    {"22x", "22x", -122},        {"23x", "23x", -123}, {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126}, {"27x", "27x", -127},
    {"28x", "28x", -128},        {"29x", "29x", -129}, {"30x", "30x", -130},
    {"31x", "31x", -131},        {"32x", "32x", -132}, {"native", "Native", 1},
    {"720p", "720p", 720},       {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},          {"5k", "5K", 2880},   {"8k", "8K", 4320},
    {"display", "Match display", -1}, {"auto", "Auto", -2},
};

// Changes only A-Z and leaves bytes of multi-byte UTF-8 characters alone, so the result does not
// depend on the process locale.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

namespace {

bool marker_exists(const fs::path& p) {
  // status() throws only when the query itself fails; "not found" is an answer.
  return fs::status(p).type() != fs::file_type::not_found;
}

// Decimal integer the way strtol reads one: blanks, a sign, digits; the whole
// text must be used.
bool whole_decimal(std::string_view s, long long& out) {
  size_t i = 0;
  while (i < s.size() && c_space(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  if (i >= s.size()) return false;
  unsigned long long v = 0;
  size_t digits = 0;
  for (; i < s.size(); ++i, ++digits) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + static_cast<unsigned>(s[i] - '0');
    if (v > static_cast<unsigned long long>(LLONG_MAX)) return false;
  }
  if (digits == 0) return false;
  // The sign is applied last, to a magnitude no greater than LLONG_MAX, so the negation cannot
  // overflow. The price is that LLONG_MIN itself is refused.
  out = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
  return true;
}

locale_t c_locale() {
  // Created on the first call and kept for the life of the process; callers must not free it.
  static locale_t loc = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return loc;
}

}  // namespace

fs::path find_project_root(const fs::path& config_file) {
  fs::path p = config_file.is_absolute() ? config_file : fs::absolute(config_file);
  fs::path dir = p.parent_path();
  // The licence marker is looked for only beside the config file and before the walk, so a
  // directory that has it wins over a parent that has .git.
  if (marker_exists(dir / "licenses" / "tavrun-LICENSE")) return dir;
  static const char* const kMarkers[] = {".gitignore", ".git", "CMakeLists.txt"};
  fs::path cur = dir;
  // Looks at the config file's own directory and at most seven above it. When no marker turns up,
  // the result is the config file's directory, not the last one visited.
  for (int i = 0; i < 8; ++i) {
    for (const char* m : kMarkers)
      if (marker_exists(cur / m)) return cur;
    fs::path parent = cur.parent_path();
    // The parent of a filesystem root is the root itself, so this ends the walk there.
    if (parent == cur) break;
    cur = parent;
  }
  return dir;
}

std::string derive_out_stem(const std::string& name) {
  if (name.size() > 3) {
    // The comparison ignores case but the stem keeps its own: "Game.BIN" gives "Game". Other
    // extensions stay part of the stem.
    std::string tail = ascii_lower(std::string_view(name).substr(name.size() - 4));
    if (tail == ".bin" || tail == ".exe") return name.substr(0, name.size() - 4);
  }
  return name;
}

bool parse_aspect_ratio(const std::string& text, int32_t& w, int32_t& h) {
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 >= text.size()) return false;
  long long a = 0, b = 0;
  if (!whole_decimal(std::string_view(text).substr(0, colon), a)) return false;
  if (!whole_decimal(std::string_view(text).substr(colon + 1), b)) return false;
  if (a < 1 || a > 99 || b < 1 || b > 99) return false;
  // Cross-multiplied to stay in integers: the ratio must lie from 4:3 to 32:9, both ends included.
  // 16:9 passes, since 48 >= 36 and 288 >= 144; 5:4 fails, since 15 < 16.
  if (a * 3 < b * 4 || b * 32 < a * 9) return false;
  w = static_cast<int32_t>(a);
  h = static_cast<int32_t>(b);
  return true;
}

bool psx_ir_parse(const char* text, int32_t* value) {
  if (text == nullptr || *text == '\0') return false;
  std::string lower = ascii_lower(text);
  // Preset names are tried before plain numbers, because names such as "4x" or "720p" hold letters
  // the digit loop refuses. "4X" gives -104 here, while "1440" falls through and gives 1440.
  for (const IrPreset& p : k_psx_ir_presets) {
    if (lower == p.name) {
      *value = p.value;
      return true;
    }
  }
  long v = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    v = v * 10 + (*c - '0');
    // Tested after each digit, so v never grows past 86409 however long the text is.
    if (v > 8640) return false;
  }
  // 0 and 1 are refused as plain numbers; the value 1 is reached only through the name "native".
  if (v < 2) return false;
  *value = static_cast<int32_t>(v);
  return true;
}

bool hex_word_from_text(std::string_view s, uint32_t& out) {
  size_t i = 0;
  while (i < s.size() && c_space(s[i])) ++i;
  bool neg = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) neg = s[i++] == '-';
  // "0x" counts as a prefix only when a hexadecimal digit follows it, as
  // strtoul reads it; "0xg" is the number 0.
  auto hexval = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  if (i + 2 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X') &&
      hexval(s[i + 2]) >= 0)
    i += 2;
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < s.size(); ++i) {
    int d = hexval(s[i]);
    // Reading stops at the first character that is not a hexadecimal digit and the rest is
    // ignored, so "1F zz" gives 0x1F. Callers that need the whole text used must check that
    // themselves.
    if (d < 0) break;
    v = (v << 4) | static_cast<uint64_t>(d);
    // Tested after each digit, so v never exceeds 36 bits and the shift loses nothing. Leading
    // zeros do not count against the limit.
    if (v > 0xFFFFFFFFull) return false;
    ++digits;
  }
  if (digits == 0) return false;
  uint32_t w = static_cast<uint32_t>(v);
  // A minus sign wraps modulo 2^32 as in strtoul: "-1" gives 0xFFFFFFFF.
  out = neg ? static_cast<uint32_t>(0u - w) : w;
  return true;
}

uint32_t parse_hex(const std::string& text, const std::string& field) {
  uint32_t v = 0;
  if (!hex_word_from_text(text, v))
    throw std::runtime_error(
        fmt::format("config field '{}': expected hex string, got '{}' ({})", field, text, "stoul"));
  return v;
}

double toml_number(const toml::value& table, const std::string& key) {
  const toml::value& v = toml::find(table, key);
  // Lets a file say 2 where 2.0 is meant; toml11 does not convert an integer to double by itself.
  // A missing key or another type throws from toml11.
  if (v.is_integer()) return static_cast<double>(v.as_integer());
  return toml::get<double>(v);
}

bool c_locale_strtod(const std::string& text, double& out) {
  if (text.empty()) return false;
  const char* begin = text.c_str();
  char* end = nullptr;
  errno = 0;
  // The explicit locale keeps '.' as the decimal point whatever locale the process has set. strtod
  // also reads "inf" and "nan", so out need not be finite.
  double v = strtod_l(begin, &end, c_locale());
  if (end == begin || *end != '\0' || errno == ERANGE) return false;
  out = v;
  return true;
}

bool valid_utf8(std::string_view s, size_t* bad_offset) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the sequence length; 0 marks a stray continuation byte or a lead byte
    // that UTF-8 does not have.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    bool ok = len != 0 && i + len <= s.size();
    uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; ok && k < len; ++k) {
      unsigned char cc = static_cast<unsigned char>(s[i + k]);
      ok = (cc & 0xC0) == 0x80;
      cp = (cp << 6) | (cc & 0x3F);
    }
    // No overlong forms, no surrogates, nothing past U+10FFFF.
    if (ok) {
      static const uint32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
      // The smallest code point allowed for each length catches overlong forms: C0 80 decodes to
      // 0, below 0x80, and is refused. E2 82 AC decodes to 0x20AC and passes.
      ok = cp >= kMin[len] && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
    }
    if (!ok) {
      // The offset is that of the sequence's first byte, even when a later byte is the wrong one.
      if (bad_offset) *bad_offset = i;
      return false;
    }
    i += len;
  }
  return true;
}

namespace {

// Deepest nesting of arrays and inline tables, strings and comments skipped.
// toml11 parses nested values recursively, so a few thousand brackets would
// exhaust the stack.
size_t toml_nesting_depth(std::string_view s) {
  size_t depth = 0, deepest = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '#') {
      while (i < s.size() && s[i] != '\n') ++i;
    } else if (c == '"' || c == '\'') {
      const bool multi = s.compare(i, 3, std::string(3, c)) == 0;
      i += multi ? 3 : 1;
      while (i < s.size()) {
        // Only double-quoted strings have escapes; in a single-quoted one a backslash is plain
        // text and must not hide the closing quote.
        if (c == '"' && s[i] == '\\') {
          i += 2;
          continue;
        }
        // An unclosed one-line string ends at the line break, so brackets on the following lines
        // are still counted.
        if (multi ? s.compare(i, 3, std::string(3, c)) == 0 : (s[i] == c || s[i] == '\n')) break;
        ++i;
      }
      // Steps over two of the three closing quotes; the outer loop's increment takes the third.
      if (multi) i += 2;
    } else if (c == '[' || c == '{') {
      // Brackets of table headers count too, so "[[option]]" reaches depth 2.
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// A depth of exactly 64 is accepted and 65 is refused.
constexpr size_t kMaxTomlNesting = 64;

// The parser's message quotes the line it stopped at, whole: each of its
// lines is cut to what a message may quote.
std::string quoted_lines(std::string_view message) {
  std::string out;
  for (size_t at = 0; at <= message.size();) {
    size_t end = message.find('\n', at);
    if (end == std::string_view::npos) end = message.size();
    out += quoted_excerpt(message.substr(at, end - at));
    if (end < message.size()) out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace

toml::value parse_toml_text(const std::string& text, const std::string& name) {
  size_t bad = 0;
  if (!valid_utf8(text, &bad))
    throw TomlSyntaxError(fmt::format("the text is not valid UTF-8 (byte offset {})", bad));
  if (toml_nesting_depth(text) > kMaxTomlNesting)
    throw TomlSyntaxError(
        fmt::format("arrays and inline tables nest deeper than {} levels", kMaxTomlNesting));
  try {
    std::istringstream src(text);
    return toml::parse(src, name);
  } catch (const toml::syntax_error& e) {
    throw TomlSyntaxError(quoted_lines(e.what()));
  }
}

bool toml_same_document(const toml::value& a, const toml::value& b) {
  if (a.type() != b.type()) return false;
  if (a.is_table()) {
    const toml::table &ta = a.as_table(), &tb = b.as_table();
    if (ta.size() != tb.size()) return false;
    // Looking up one way is enough: the sizes are equal and keys are unique, so no key of b can be
    // left over. Key order does not matter, unlike the order of array elements.
    for (const auto& [k, v] : ta) {
      const auto it = tb.find(k);
      if (it == tb.end() || !toml_same_document(v, it->second)) return false;
    }
    return true;
  }
  if (a.is_array()) {
    const toml::array &xa = a.as_array(), &xb = b.as_array();
    if (xa.size() != xb.size()) return false;
    for (size_t i = 0; i < xa.size(); ++i)
      if (!toml_same_document(xa[i], xb[i])) return false;
    return true;
  }
  if (a.is_floating()) {
    const double x = a.as_floating(), y = b.as_floating();
    // NaN differs from itself, so without the second test a document holding nan would not equal
    // its own copy.
    return x == y || (x != x && y != y);
  }
  return a == b;
}

std::string read_text_file(const fs::path& path, const ReadLimits& limits) {
  std::string text;
  // An empty answer means success, even for an empty file; otherwise it is the message to throw.
  const std::string refused = read_text_within(path, path.string(), limits, &text);
  if (!refused.empty()) throw std::runtime_error(refused);
  return text;
}

fs::path resolve_config_path(const fs::path& base, const fs::path& p) { return host_resolve(base, p); }

bool write_file_atomically(const fs::path& target, std::string_view bytes, bool make_parents,
                           std::string& error) {
  fs::path dir = target.parent_path();
  if (make_parents && !dir.empty()) {
    std::error_code ec;
    // The error code is not examined here: the result and the message come from the write alone.
    fs::create_directories(dir, ec);
  }
  std::string reason;
  if (psx::atomic_write_file(target, bytes.data(), bytes.size(), &reason)) return true;
  error = fmt::format("{}: {}", target.string(), reason);
  return false;
}

}  // namespace TavrunV4
