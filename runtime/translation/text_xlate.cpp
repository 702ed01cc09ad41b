// Translation tables: the translator's state, the choice of language and
// loading every ".toml" file of the translation folder.
//
// A file may hold four arrays of tables: "entry" (a record and its
// translation, optionally also patched in place at "ram_addr"),
// "glyph_label" (a fixed-width label in RAM), "vram_patch" (a rectangle of
// VRAM pixels) and "msg_sep" (a full-width space that becomes an FF FF
// separator). Text keys are looked up by the language key itself; "en" is
// the fallback only when the language's key is absent. A broken file or a
// broken table is skipped on its own.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>

#include <toml.hpp>

#include "config/env_switches.h"
#include "config/toml_text.h"
#include "core/memory.h"
#include "psx_core_seams.h"
#include "translation/sj_record.h"
#include "translation/text_xlate.h"
#include "text_xlate_internal.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

XlateState g_xlate;

namespace {

const toml::value* member(const toml::value& table, const char* key) {
  const auto& t = table.as_table();
  const auto it = t.find(key);
  return it == t.end() ? nullptr : &it->second;
}

// A string member, or empty text when absent or of another type.
std::string str_of(const toml::value& table, const std::string& key) {
  const toml::value* v = member(table, key.c_str());
  return v && v->is_string() ? v->as_string().str : std::string();
}

// An integer member's low 32 bits, or the default.
uint32_t u32_of(const toml::value& table, const char* key, uint32_t fallback) {
  const toml::value* v = member(table, key);
  return v && v->is_integer() ? static_cast<uint32_t>(static_cast<uint64_t>(v->as_integer())) : fallback;
}

// The language's text, or "en" only when the language's key is absent.
std::string lang_text(const toml::value& table, const std::string& suffix) {
  const std::string& lang = g_xlate.lang;
  if (member(table, (lang + suffix).c_str())) return str_of(table, lang + suffix);
  return str_of(table, "en" + suffix);
}

XlateTerm term_of(const toml::value& table) {
  const std::string t = str_of(table, "term");
  if (t == "ffff" || t == "FFFF") return TermFfff;
  if (t == "none") return TermNone;
  return TermNul;
}

struct Counts {
  size_t entries = 0, glyphs = 0, vram = 0, files = 0;
};

// Each table of one array; a member that is no array gives none, and an
// element that is no table is passed over.
template <typename Fn>
void each_table(const toml::value& doc, const char* key, Fn fn) {
  const toml::value* v = member(doc, key);
  if (!v || !v->is_array()) return;
  for (const toml::value& t : v->as_array())
    if (t.is_table()) fn(t);
}

void read_entries(const toml::value& doc, Counts& n) {
  each_table(doc, "entry", [&](const toml::value& t) {
    XlateBytes src = hex_to_bytes(str_of(t, "src_hex"));
    std::string text = lang_text(t, "");
    if (src.empty() || text.empty()) return;
    const XlateTerm term = term_of(t);
    if (const uint32_t at = u32_of(t, "ram_addr", 0)) g_xlate.msg_inplace.push_back({at, src, text, term, false});
    const uint64_t key = xlate_record_hash(src.data(), src.size());
    g_xlate.table[key] = XlateEntry{std::move(text), term, std::move(src)};
    ++n.entries;
  });
}

void read_glyph_labels(const toml::value& doc, Counts& n) {
  each_table(doc, "glyph_label", [&](const toml::value& t) {
    const uint32_t addr = u32_of(t, "addr", 0);
    XlateBytes src = hex_to_bytes(str_of(t, "src_hex"));
    std::string text = lang_text(t, "");
    if (!addr || src.empty() || text.empty()) return;
    const uint32_t width = u32_of(t, "width", static_cast<uint32_t>(src.size()));
    if (width == 0 || width < src.size()) return;
    g_xlate.glyph_labels.push_back({addr, width, std::move(src), std::move(text), false});
    ++n.glyphs;
  });
}

void read_vram_patches(const toml::value& doc, Counts& n) {
  each_table(doc, "vram_patch", [&](const toml::value& t) {
    VramPatch p;
    p.x = static_cast<int32_t>(u32_of(t, "x", 0xFFFFFFFFu));
    p.y = static_cast<int32_t>(u32_of(t, "y", 0xFFFFFFFFu));
    p.w = static_cast<int32_t>(u32_of(t, "w", 0));
    p.h = static_cast<int32_t>(u32_of(t, "h", 0));
    if (p.x < 0 || p.y < 0 || p.w < 1 || p.h < 1 || p.x + static_cast<int64_t>(p.w) > 1024 ||
        p.y + static_cast<int64_t>(p.h) > 512)
      return;
    const size_t pixels = static_cast<size_t>(p.w) * static_cast<size_t>(p.h);
    p.src = hex_to_halfwords(str_of(t, "src_hex"));
    p.data = hex_to_halfwords(lang_text(t, "_hex"));
    if (p.src.size() != pixels || p.data.size() != pixels) return;
    g_xlate.vram_patches.push_back(std::move(p));
    ++n.vram;
  });
}

void read_msg_seps(const toml::value& doc) {
  each_table(doc, "msg_sep", [&](const toml::value& t) {
    if (const uint32_t addr = u32_of(t, "addr", 0)) g_xlate.msg_seps.push_back({addr, false});
  });
}

// One file; false when it could not be read or parsed (nothing of it is
// kept then, and the log says which file and why).
bool read_file(const fs::path& path, bool apply, Counts& n) {
  std::string text;
  std::string why = read_text_within(path, path.string(), kTranslationTableLimits, &text);
  toml::value doc;
  if (why.empty()) {
    try {
      doc = parse_toml_text(text, path.string());
    } catch (const std::exception& e) {
      why = path.string() + ": " + e.what();
    }
  }
  if (!why.empty()) {
    std::fprintf(stderr, "[xlate] translation table not used: %s\n", why.c_str());
    return false;
  }
  read_entries(doc, n);
  if (apply) {
    read_glyph_labels(doc, n);
    read_vram_patches(doc, n);
    read_msg_seps(doc);
  }
  ++n.files;
  return true;
}

bool wants(bool capture, bool apply) { return capture || apply; }

}  // namespace

void xlate_set_switches(bool capture, bool apply) {
  const bool before = wants(g_xlate.capture_on.load(std::memory_order_relaxed),
                            g_xlate.apply_armed.load(std::memory_order_relaxed));
  g_xlate.capture_on.store(capture ? 1 : 0, std::memory_order_relaxed);
  g_xlate.apply_armed.store(apply ? 1 : 0, std::memory_order_relaxed);
  // Compiled functions call each other directly while no dispatch observer
  // wants to see the call, or show it through the call watch the function
  // trace sets while only this translator does; the verdicts (and with
  // them the watch) are taken again after this.
  if (wants(capture, apply) != before) psx_native_epoch_bump();
}

void load_tables_locked() {
  XlateState& s = g_xlate;
  s.table.clear();
  std::fill(std::begin(s.first_pairs), std::end(s.first_pairs), 0);
  s.glyph_labels.clear();
  s.vram_patches.clear();
  s.msg_inplace.clear();
  s.msg_seps.clear();
  s.glyph_pending = s.msg_inplace_pending = s.msg_sep_pending = 0;
  s.vram_patch_n.store(0, std::memory_order_relaxed);
  for (auto& kv : s.inv) kv.second.xl = false;
  const bool capture = s.capture_on.load(std::memory_order_relaxed) != 0;

  std::error_code ec;
  const fs::path dir(s.dir);
  const fs::file_status st = s.dir.empty() ? fs::file_status() : fs::status(dir, ec);
  if (s.dir.empty() || st.type() == fs::file_type::not_found || st.type() == fs::file_type::none) {
    xlate_set_switches(capture, false);
    return;
  }
  const bool apply = !(s.lang.empty() || s.lang == "jp" || s.lang == "off");
  Counts n;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (it->path().extension() != ".toml" || !fs::is_regular_file(it->path(), fe)) continue;
    read_file(it->path(), apply, n);
  }
  s.glyph_pending = static_cast<int32_t>(s.glyph_labels.size());
  s.vram_patch_n.store(static_cast<int32_t>(s.vram_patches.size()), std::memory_order_relaxed);
  s.msg_inplace_pending = static_cast<int32_t>(s.msg_inplace.size());
  s.msg_sep_pending = static_cast<int32_t>(s.msg_seps.size());
  // A record has at least three bytes, so a source of one byte never
  // matches and needs no bit.
  for (const auto& kv : s.table)
    if (kv.second.src.size() >= 2) {
      const uint32_t pair = kv.second.src[0] << 8 | kv.second.src[1];
      s.first_pairs[pair >> 6] |= 1ull << (pair & 63);
    }
  const bool armed = apply && (!s.table.empty() || !s.glyph_labels.empty() || !s.vram_patches.empty() ||
                               !s.msg_inplace.empty() || !s.msg_seps.empty());
  for (auto& kv : s.inv) kv.second.xl = s.table.count(kv.first) != 0;
  xlate_set_switches(capture, armed);
  std::fprintf(stderr,
               "[xlate] loaded %zu entries + %zu glyph-labels + %zu vram-patches + %zu msg-inplace from %zu file(s) "
               "in %s (lang=%s apply=%s)\n",
               n.entries, n.glyphs, n.vram, s.msg_inplace.size(), n.files, s.dir.c_str(), s.lang.c_str(),
               armed ? "on" : "off");
}

uint8_t* xlate_ram() { return memory_get_ram_ptr(); }

uint8_t xlate_ram_byte(const uint8_t* ram, uint32_t addr) {
  return xlate_in_ram(addr) ? ram[addr & g_psx_ram_mask & 0x1FFFFFFFu] : 0;
}

void xlate_ram_write(uint8_t* ram, uint32_t addr, uint8_t value) {
  if (!xlate_in_ram(addr)) return;
  const uint32_t phys = addr & g_psx_ram_mask & 0x1FFFFFFFu;
  ram[phys] = value;
  psx_kernel_bless_note_range(phys, 1);
}

}  // namespace TavrunV4

using namespace TavrunV4;

namespace {

// PSX_XLATE_SCRATCH: "addr,size" in hex.
void scratch_from_env() {
  const char* v = psx_env_value(PSX_ENV_XLATE_SCRATCH);
  if (!v || !*v) return;
  char* end = nullptr;
  const unsigned long addr = std::strtoul(v, &end, 16);
  if (!end || *end != ',') {
    std::fprintf(stderr, "[xlate] PSX_XLATE_SCRATCH \"%s\" is not \"addr,size\"; the stack area is used\n", v);
    return;
  }
  const unsigned long size = std::strtoul(end + 1, nullptr, 16);
  if (!text_xlate_set_scratch_window(static_cast<uint32_t>(addr), static_cast<uint32_t>(size)))
    std::fprintf(stderr, "[xlate] PSX_XLATE_SCRATCH \"%s\" is outside RAM or too small; the stack area is used\n", v);
}

}  // namespace

extern "C" {

void text_xlate_init(const char* base, const char* lang) {
  XlateState& s = g_xlate;
  const char* env_lang = psx_env_value(PSX_ENV_LANG);
  if (env_lang && *env_lang) s.lang = env_lang;
  else if (lang && *lang) s.lang = lang;
  if (base && *base) s.dir = (fs::path(base) / "translations").string();
  const char* cap = psx_env_value(PSX_ENV_XLATE_CAPTURE);
  if (cap && cap[0] == '0') xlate_set_switches(false, s.apply_armed.load(std::memory_order_relaxed) != 0);
  if (cap && cap[0] == '1') xlate_set_switches(true, s.apply_armed.load(std::memory_order_relaxed) != 0);
  scratch_from_env();
  std::lock_guard<std::mutex> hold(s.mtx);
  load_tables_locked();
}

void text_xlate_set_language(const char* lang) {
  XlateState& s = g_xlate;
  const char* env_lang = psx_env_value(PSX_ENV_LANG);
  const std::string next = env_lang && *env_lang ? env_lang : lang ? lang : "";
  std::lock_guard<std::mutex> hold(s.mtx);
  if (next == s.lang) return;
  s.lang = next;
  load_tables_locked();
}

int text_xlate_wants_dispatch(void) {
  return g_xlate.capture_on.load(std::memory_order_relaxed) | g_xlate.apply_armed.load(std::memory_order_relaxed);
}

int text_xlate_set_scratch_window(uint32_t addr, uint32_t size) {
  std::lock_guard<std::mutex> hold(g_xlate.mtx);
  if (size == 0) {
    g_xlate.scratch_addr = g_xlate.scratch_size = 0;
    return 1;
  }
  // Aligned as the stack area is; a record and its terminator must fit.
  const uint32_t start = (addr + 7u) & ~7u;
  const uint32_t lost = start - addr;
  if (size < lost + kSjRecordMax + 1 + 8 || !xlate_in_ram(start) || !xlate_in_ram(start + (size - lost) - 1) ||
      ((start ^ (start + (size - lost) - 1)) & 0xE0000000u))
    return 0;
  g_xlate.scratch_addr = start;
  g_xlate.scratch_size = size - lost;
  return 1;
}

void text_xlate_reset_for_tests(void) {
  XlateState& s = g_xlate;
  std::lock_guard<std::mutex> hold(s.mtx);
  s.dir.clear();
  s.lang = "en";
  s.table.clear();
  std::fill(std::begin(s.first_pairs), std::end(s.first_pairs), 0);
  s.inv.clear();
  s.glyph_labels.clear();
  s.vram_patches.clear();
  s.msg_inplace.clear();
  s.msg_seps.clear();
  s.glyph_pending = s.msg_inplace_pending = s.msg_sep_pending = 0;
  s.vram_patch_n.store(0);
  s.calls.store(0);
  s.hits.store(0);
  for (uint32_t& e : s.scratch_ring) e = 0;
  s.scratch_pos.store(0);
  s.scratch_addr = s.scratch_size = 0;
  s.allow_nul = -1;
  xlate_set_switches(false, false);
  text_codec_reread_switches();
}

}  // extern "C"
