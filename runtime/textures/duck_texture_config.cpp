// config.yaml of a DuckStation-layout pack: a fixed subset of YAML read line
// by line (top-level "key: value" settings and an Aliases block of nested
// "name: path" lines). A line it cannot use becomes a note, never a failure.
#include <cerrno>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "base/text.h"
#include "config/read_limits.h"
#include "duck_texture_internal.h"

namespace duck_tex {
namespace {

namespace fs = std::filesystem;

constexpr const TavrunV4::ReadLimits& kLimits = TavrunV4::kTexturePackConfigLimits;

// Returns the trimmed scalar. A matching pair of outer quotes is stripped and what stands between
// them is kept as it is, with no escapes handled; without such a pair a trailing comment is cut.
// So "a # b" in quotes stays a # b, while the plain text a # b becomes a.
std::string unquote(std::string_view text) {
  std::string t = trim_copy(text);
  if (t.size() >= 2 && ((t.front() == '\'' && t.back() == '\'') || (t.front() == '"' && t.back() == '"')))
    return t.substr(1, t.size() - 2);
  // The # counts as a comment only after a space, so a plain a#b.png is kept whole.
  size_t comment = t.find(" #");
  if (comment != std::string::npos) return trim_copy(std::string_view(t).substr(0, comment));
  return t;
}

// Needs the raw line: trimming removes the very blanks this looks for.
bool indented(const std::string& line) { return !line.empty() && (line[0] == ' ' || line[0] == '\t'); }

struct U16Field {
  const char* key;
  // A pointer to member, so one constant table serves any pack and set_option writes through
  // t.config.*f.field.
  uint16_t DuckTextureConfig::*field;
};
struct BoolField {
  const char* key;
  bool DuckTextureConfig::*field;
};

const U16Field kU16Fields[] = {
    {"MaxVRAMWriteSplits", &DuckTextureConfig::MaxVRAMWriteSplits},
    {"MaxVRAMWriteCoalesceWidth", &DuckTextureConfig::MaxVRAMWriteCoalesceWidth},
    {"MaxVRAMWriteCoalesceHeight", &DuckTextureConfig::MaxVRAMWriteCoalesceHeight},
    {"DumpTextureWidthThreshold", &DuckTextureConfig::DumpTextureWidthThreshold},
    {"DumpTextureHeightThreshold", &DuckTextureConfig::DumpTextureHeightThreshold},
    {"DumpVRAMWriteWidthThreshold", &DuckTextureConfig::DumpVRAMWriteWidthThreshold},
    {"DumpVRAMWriteHeightThreshold", &DuckTextureConfig::DumpVRAMWriteHeightThreshold},
};
const BoolField kBoolFields[] = {
    {"DumpTexturePages", &DuckTextureConfig::DumpTexturePages},
    {"DumpFullTexturePages", &DuckTextureConfig::DumpFullTexturePages},
    {"DumpTextureForceAlphaChannel", &DuckTextureConfig::DumpTextureForceAlphaChannel},
    {"DumpVRAMWriteForceAlphaChannel", &DuckTextureConfig::DumpVRAMWriteForceAlphaChannel},
    {"DumpC16Textures", &DuckTextureConfig::DumpC16Textures},
    {"ReducePaletteRange", &DuckTextureConfig::ReducePaletteRange},
    {"ConvertCopiesToWrites", &DuckTextureConfig::ConvertCopiesToWrites},
    {"ReplacementScaleLinearFilter", &DuckTextureConfig::ReplacementScaleLinearFilter},
};

// Looks the key up in the two tables, then among the three cache limits. A refused value adds a
// note and leaves the setting as it was; a repeated key overwrites the earlier value.
void set_option(DuckTexturePack& t, const std::string& key, const std::string& value) {
  for (const U16Field& f : kU16Fields) {
    if (key != f.key) continue;
    uint64_t v;
    if (number(value, 10, 0xFFFF, &v)) t.config.*f.field = uint16_t(v);
    else note(t, "invalid config.yaml integer: " + key);
    // Returns after a refusal too: the key is known, so it must not reach the unsupported note at
    // the end.
    return;
  }
  for (const BoolField& f : kBoolFields) {
    if (key != f.key) continue;
    const std::string v = ascii_lower(value);
    if (v == "true" || v == "1" || v == "yes" || v == "on") t.config.*f.field = true;
    else if (v == "false" || v == "0" || v == "no" || v == "off") t.config.*f.field = false;
    else note(t, "invalid config.yaml boolean: " + key);
    return;
  }
  if (key == "MaxHashCacheEntries" || key == "MaxHashCacheVRAMUsageMB" || key == "MaxReplacementCacheVRAMUsage") {
    uint64_t v;
    if (!number(value, 10, UINT32_MAX, &v)) {
      note(t, "invalid config.yaml cache limit: " + key);
    } else if (key == "MaxHashCacheEntries") {
      t.hash_cache_limit = v < kHashCacheLimitMax ? v : kHashCacheLimitMax;
    } else {
      // v is at most UINT32_MAX, so the product stays below 2^52 and cannot wrap before it is
      // clamped. A value of 512 becomes 536870912 bytes, or kByteBudgetMax if that is lower.
      const uint64_t bytes = v * (1ull << 20);
      (key == "MaxHashCacheVRAMUsageMB" ? t.snapshot_budget : t.decode_budget) =
          bytes < kByteBudgetMax ? bytes : kByteBudgetMax;
    }
    return;
  }
  note(t, "unsupported config.yaml option: " + key);
}

// A relative path of plain elements with an image extension.
bool usable_alias_path(const fs::path& p, const std::string& text) {
  if (text.empty() || p.has_root_name() || p.has_root_directory()) return false;
  // Whole elements are compared: a..b.png passes, a/../b.png does not. Links cannot be seen in the
  // text and are left to inside().
  for (const fs::path& element : p)
    if (element == "..") return false;
  return image_extension(text);
}

void alias(DuckTexturePack& t, std::istream& in, const std::string& key, std::string value) {
  DuckTextureKey k;
  if (!duck_texture_parse_name(key.c_str(), &k)) {
    note(t, "invalid alias key");
    return;
  }
  // The line read here is consumed, so the loop in read_config does not see it as an entry. Just
  // one line is taken; a second line of the block would be parsed as a nested line of its own.
  if (value == "|" || value == "|-" || value == ">" || value == ">-") {
    // The path stands on the next line, indented by at least four.
    std::string next;
    if (!std::getline(in, next)) {
      note(t, "unsupported alias block");
      return;
    }
    // A tab counts as one character. An all-blank line gives npos and passes this test, but its
    // trimmed value is empty and usable_alias_path refuses it.
    const size_t first = next.find_first_not_of(" \t");
    if (first != std::string::npos && first < 4) {
      note(t, "unsupported alias block");
      return;
    }
    value = trim_copy(next);
  }
  // Refusals name the alias, so that its author finds the line.
  const std::string named = ": " + key + " -> " + value;
  const fs::path path(value);
  if (!usable_alias_path(path, value)) {
    note(t, "unsupported alias path" + named);
    return;
  }
  const fs::path target = t.replacements_dir / path;
  std::error_code ec;
  // fs::status follows links, so a link to a regular file passes here. That is why inside() has to
  // run afterwards.
  if (!fs::is_regular_file(fs::status(target, ec)) || ec) {
    note(t, "alias target missing" + named);
    return;
  }
  // A link out of the pack would let a pack read any image of the host.
  if (!inside(t.replacements_dir, target)) {
    note(t, "unsupported alias path" + named);
    return;
  }
  // A stem that is already held wins over the alias, which is dropped without a note.
  if (t.stems.count(stem(k))) return;
  add_entry(t, k, target);
}

}  // namespace

// Both paths are made canonical, which resolves links and needs both to exist; a failure counts as
// outside. Comparing element by element keeps /a/pack2 from passing as a child of /a/pack, which a
// plain string prefix would allow. The directory itself counts as inside.
bool inside(const fs::path& dir, const fs::path& target) {
  std::error_code ec;
  const fs::path d = fs::canonical(dir, ec);
  if (ec) return false;
  const fs::path t = fs::canonical(target, ec);
  if (ec) return false;
  auto di = d.begin(), ti = t.begin();
  for (; di != d.end(); ++di, ++ti)
    if (ti == t.end() || *di != *ti) return false;
  return true;
}

void read_config(const fs::path& file, DuckTexturePack& t) {
  std::error_code ec;
  const fs::file_status st = fs::status(file, ec);
  // The file is optional: when it is absent, the settings already in t stand and no note is made.
  if (ec || !fs::exists(st)) return;
  std::string whole;
  const int err = TavrunV4::read_limited_text(file, kLimits.file_bytes, &whole);
  if (err) {
    note(t, err == EFBIG ? "config.yaml exceeds 1 MiB" : "config.yaml cannot be read");
    return;
  }
  // Lines past the bound are not read: the text ends after the last line
  // that is.
  size_t cut = 0;
  // cut moves just past each newline. With a bound of 2 lines, "a\nb\nc" gives cut 2, then 4, and
  // the c is dropped. A last line without a newline takes cut to the end of the text.
  for (size_t n = 0; n < kLimits.lines && cut < whole.size(); ++n) {
    const size_t nl = whole.find('\n', cut);
    cut = nl == std::string::npos ? whole.size() : nl + 1;
  }
  if (cut < whole.size()) {
    note(t, "config.yaml has more than " + TavrunV4::grouped_count(kLimits.lines) + " lines: the rest are not read");
    whole.resize(cut);
  }
  std::istringstream in(whole);
  bool aliases = false;
  std::string line;
  while (std::getline(in, line)) {
    const std::string text = trim_copy(line);
    // Blank and comment lines are skipped before the indentation is looked at, so they do not end
    // an Aliases block.
    if (text.empty() || text[0] == '#') continue;
    if (line.size() > kLimits.line_bytes) {
      note(t, "oversized config.yaml line");
      continue;
    }
    // Splits at the first colon, so a value may hold further colons.
    const size_t colon = text.find(':');
    if (colon == std::string::npos) {
      note(t, "unsupported config.yaml syntax");
      continue;
    }
    const std::string key = unquote(std::string_view(text).substr(0, colon));
    const std::string value = unquote(std::string_view(text).substr(colon + 1));
    if (indented(line)) {
      if (aliases) alias(t, in, key, value);
      else note(t, "unsupported nested config.yaml option: " + key);
      continue;
    }
    // An unindented key opens or closes the block: any key but Aliases makes later indented lines
    // unsupported again. A value on the Aliases line itself is ignored.
    aliases = key == "Aliases";
    if (aliases) continue;
    set_option(t, key, value);
  }
}

}  // namespace duck_tex
