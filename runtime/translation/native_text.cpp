// The native text catalog and glyph encoder (see translation/native_text.h).
#include <cstdio>
#include <exception>

#include <nlohmann/json.hpp>

#include "translation/native_text.h"

namespace TavrunV4 {
namespace {

constexpr size_t kCatalogMax = 8u << 20;
constexpr size_t kIdMax = 160;
constexpr size_t kGlyphMax = 32768;

// A member's text; a missing or non-string member reads as empty.
std::string text_of(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only lower-case digits pass; a digest written in capitals is refused.
bool sha256_hex(const std::string& s) {
  if (s.size() != 64) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

// Entries are gathered in a local map and moved in only when all of them have passed. The old ones
// are dropped at the start, so a failed load leaves the catalog empty.
bool NativeTextCatalog::load(std::string_view text, const std::string& language, std::string& error) {
  entries_.clear();
  error.clear();
  if (text.size() > kCatalogMax) {
    error = "Translation catalog exceeds 8 MiB";
    return false;
  }
  nlohmann::json root;
  try {
    root = nlohmann::json::parse(text.begin(), text.end());
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  const std::string schema_message = "Expected native-text schema 1 and the selected language";
  if (!root.is_object()) {
    error = schema_message;
    return false;
  }
  const auto schema = root.find("schema");
  const std::string lang = text_of(root, "language");
  const auto list = root.find("entries");
  // The schema is compared as a double, so 1 and 1.0 both pass. An empty language argument accepts
  // a catalog of any named language.
  if (schema == root.end() || !schema->is_number() || schema->get<double>() != 1.0 || lang.empty() ||
      (!language.empty() && lang != language) || list == root.end() || !list->is_array()) {
    error = schema_message;
    return false;
  }
  std::map<std::string, NativeTextEntry> made;
  for (const nlohmann::json& e : *list) {
    const std::string id = e.is_object() ? text_of(e, "id") : std::string();
    // Looked up directly instead of through text_of, because an empty translation is allowed here
    // while a missing or non-string one is not.
    const auto translation = e.is_object() ? e.find("translation") : e.end();
    if (!e.is_object() || id.empty() || id.size() > kIdMax || text_of(e, "original").empty() ||
        translation == e.end() || !translation->is_string() || made.count(id)) {
      error = "Invalid or duplicate translation ID: " + id;
      return false;
    }
    NativeTextEntry& entry = made[id];
    entry = {id, text_of(e, "original"), translation->get<std::string>(), text_of(e, "source_sha256")};
    if (!sha256_hex(entry.source_sha256)) {
      error = "Missing source SHA-256: " + id;
      return false;
    }
    std::vector<uint32_t> cps;
    std::string why;
    // The code points are thrown away; this only proves that both texts decode, so a bad one is
    // reported with its ID at load time.
    if (!native_text_utf8(entry.original, cps, why) || !native_text_utf8(entry.translation, cps, why)) {
      error = id + ": " + why;
      return false;
    }
  }
  entries_ = std::move(made);
  return true;
}

// The pointer leads into the catalog's own map and must not be kept across another load.
const NativeTextEntry* NativeTextCatalog::find(const std::string& id) const {
  const auto it = entries_.find(id);
  return it == entries_.end() ? nullptr : &it->second;
}

// On failure, out still holds the code points read before the bad one, so callers must go by the
// return value.
bool native_text_utf8(std::string_view text, std::vector<uint32_t>& out, std::string& error) {
  out.clear();
  error.clear();
  for (size_t i = 0; i < text.size();) {
    const uint8_t c = static_cast<uint8_t>(text[i]);
    size_t more;
    uint32_t cp, min;
    // A zero byte is refused along with stray continuation bytes. C0 and C1 could only begin
    // overlong forms, and F5 and above lie past U+10FFFF.
    if (c >= 0x01 && c <= 0x7F) {
      out.push_back(c);
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1, cp = c & 0x1Fu, min = 0x80;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2, cp = c & 0x0Fu, min = 0x800;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3, cp = c & 0x07u, min = 0x10000;
    } else {
      error = "Invalid UTF-8 text";
      return false;
    }
    if (text.size() - i - 1 < more) {
      error = "Truncated UTF-8 text";
      return false;
    }
    for (size_t k = 1; k <= more; ++k) {
      const uint8_t t = static_cast<uint8_t>(text[i + k]);
      if (t < 0x80 || t > 0xBF) {
        error = "Invalid UTF-8 continuation";
        return false;
      }
      // Each continuation byte adds six bits: C3 A9 gives 3, then 3 * 64 + 41 = 233, which is
      // U+00E9.
      cp = cp << 6 | (t & 0x3Fu);
    }
    // min catches overlong forms: E0 80 80 decodes to 0, below the 0x800 that three bytes must
    // reach.
    if (cp < min || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) {
      error = "Invalid Unicode scalar";
      return false;
    }
    out.push_back(cp);
    i += more + 1;
  }
  return true;
}

// Breaks are not codes of their own: they are flags set on the last glyph before them, so each
// line needs at least one glyph.
bool native_text_encode(std::string_view text, const NativeGlyphMap& glyph_map, const NativeTextLayout& layout,
                        std::vector<uint16_t>& glyphs, std::string& error) {
  glyphs.clear();
  error.clear();
  auto fail = [&](const std::string& why) {
    error = why;
    return false;
  };
  if (layout.line_width == 0 || layout.line_width > 1024 || layout.lines_per_page < 1 || layout.lines_per_page > 128)
    return fail("Invalid native text layout");
  std::vector<uint32_t> cps;
  if (!native_text_utf8(text, cps, error)) return false;
  if (cps.empty()) return fail("Empty translated message");
  const uint16_t every = static_cast<uint16_t>(layout.glyph_flags_a | layout.glyph_flags_b);
  uint32_t j = 0, line = 0;
  auto end_line = [&] {
    if (++line < layout.lines_per_page) {
      glyphs.back() |= layout.line_break_flag;
    } else {
      line = 0;
      glyphs.back() |= layout.page_break_flag;
    }
    j = 0;
  };
  auto emit = [&](uint16_t code) {
    glyphs.push_back(static_cast<uint16_t>(code | every));
    ++j;
    return glyphs.size() <= kGlyphMax;
  };
  for (size_t i = 0; i < cps.size(); ++i) {
    const uint32_t cp = cps[i];
    if (cp == 0x0A || cp == 0x0C) {
      if (glyphs.empty() || j == 0) return fail("Empty translated line/page");
      if (cp == 0x0C) {
        line = 0;
        glyphs.back() |= layout.page_break_flag;
        j = 0;
      } else {
        end_line();
      }
      continue;
    }
    if (cp == 0x20) {
      uint32_t k = 0;
      // Measures the word after the space, so that the choice to wrap is made before any of it is
      // emitted.
      for (size_t n = i + 1; n < cps.size() && cps[n] != 0x20 && cps[n] != 0x0A && cps[n] != 0x0C; ++n) ++k;
      if (k > layout.line_width) return fail("A translated word exceeds the native line width");
      // A space at the start of a line is dropped.
      if (j == 0) continue;
      // At width 10 with 6 glyphs placed, a word of 3 fits exactly (6 + 1 + 3), while a word of 4
      // wraps and the break takes the place of the space.
      if (j + 1 + k > layout.line_width) {
        end_line();
        continue;
      }
      if (!emit(layout.space_glyph)) return fail("Translated message exceeds native buffer limit");
      continue;
    }
    // Catches a word not measured in the space branch: one that opens the text or directly follows
    // a line or page break character.
    if (j >= layout.line_width) return fail("A translated word exceeds the native line width");
    const auto it = glyph_map.find(cp);
    if (it == glyph_map.end()) {
      char u[16];
      std::snprintf(u, sizeof u, "U+%04X", cp);
      return fail(std::string("Unsupported native glyph ") + u);
    }
    if (!emit(it->second)) return fail("Translated message exceeds native buffer limit");
  }
  if (glyphs.empty() || j == 0) return fail("Translation ends with an empty line/page");
  // The last glyph closes its page as well as the message, so it carries both flags.
  glyphs.back() |= static_cast<uint16_t>(layout.end_flag | layout.page_break_flag);
  return true;
}

}  // namespace TavrunV4
