// The translator's diagnostics for the debug command "xlate": its state,
// a reload, the VRAM patches forced, the glyph labels, and the captured
// texts (all of them, or those still without a translation). The reply is
// JSON that stays well-formed within the caller's buffer: list items are
// started only while a margin remains and the closing brackets are always
// written; texts from the tables are JSON-escaped.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include <nlohmann/json.hpp>

#include "translation/text_xlate.h"
#include "text_xlate_internal.h"

namespace TavrunV4 {
namespace {

// Appends into buf, never past size - 1 characters (the caller's NUL).
struct Out {
  char* buf;
  int size;
  int n = 0;
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (n >= size - 1) return;
    va_list ap;
    va_start(ap, fmt);
    const int w = std::vsnprintf(buf + n, static_cast<size_t>(size - n), fmt, ap);
    va_end(ap);
    if (w > 0) n = n + w < size - 1 ? n + w : size - 1;
  }
  // Closing brackets are written even when the margin is gone: they take
  // the place of the last characters if they must.
  void close(const char* text) {
    const int len = static_cast<int>(std::strlen(text));
    if (n + len > size - 1) n = size - 1 - len < 0 ? 0 : size - 1 - len;
    std::memcpy(buf + n, text, static_cast<size_t>(len));
    n += len;
  }
};

// A JSON string literal of text, quotes included (invalid UTF-8 replaced).
std::string quoted(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

const char* tf(bool b) { return b ? "true" : "false"; }

void stats(Out& o) {
  const XlateState& s = g_xlate;
  size_t glyph_patched = 0, msg_patched = 0;
  unsigned long long vram_applied = 0;
  for (const GlyphLabel& g : s.glyph_labels) glyph_patched += g.patched;
  for (const MsgInplace& m : s.msg_inplace) msg_patched += m.patched;
  for (const VramPatch& p : s.vram_patches) vram_applied += p.applied;
  o.add("{\"lang\":%s,\"apply\":%s,\"capture\":%s,\"table_entries\":%zu,\"distinct_captured\":%zu,\"calls\":%llu,"
        "\"hits\":%llu,\"glyph_labels\":%zu,\"glyph_patched\":%zu,\"glyph_pending\":%d,\"vram_patches\":%zu,"
        "\"vram_applied\":%llu,\"msg_inplace\":%zu,\"msg_inplace_patched\":%zu,\"msg_inplace_pending\":%d}",
        quoted(s.lang).c_str(), tf(s.apply_armed.load()), tf(s.capture_on.load()), s.table.size(), s.inv.size(),
        static_cast<unsigned long long>(s.calls.load()), static_cast<unsigned long long>(s.hits.load()),
        s.glyph_labels.size(), glyph_patched, s.glyph_pending, s.vram_patches.size(), vram_applied,
        s.msg_inplace.size(), msg_patched, s.msg_inplace_pending);
}

void vpatch(Out& o) {
  const int now = g_xlate.apply_armed.load() ? vram_patches_apply_locked(0, 0, 0, 0, true) : 0;
  o.add("{\"applied_now\":%d,\"patches\":[", now);
  bool first = true;
  for (const VramPatch& p : g_xlate.vram_patches) {
    if (o.n >= o.size - 159) break;
    o.add("%s{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d,\"applied\":%llu}", first ? "" : ",", p.x, p.y, p.w, p.h,
          static_cast<unsigned long long>(p.applied));
    first = false;
  }
  o.close("]}");
}

void glyphs(Out& o) {
  o.add("[");
  bool first = true;
  for (const GlyphLabel& g : g_xlate.glyph_labels) {
    if (o.n >= o.size - 255) break;
    const std::string text = quoted(g.text);
    // A label too long for the margin left is cut off with the list.
    if (o.n + static_cast<int>(text.size()) + 96 >= o.size - 1) break;
    o.add("%s{\"addr\":\"%08x\",\"width\":%u,\"patched\":%s,\"en\":%s}", first ? "" : ",", g.addr, g.width,
          tf(g.patched), text.c_str());
    first = false;
  }
  o.close("]");
}

void captured(Out& o, bool untranslated_only) {
  o.add("[");
  bool first = true;
  for (const auto& kv : g_xlate.inv) {
    const CapturedText& c = kv.second;
    if (untranslated_only && c.xl) continue;
    if (o.n >= o.size - 511) break;
    o.add("%s{\"hash\":\"%016llx\",\"addr\":\"%08x\",\"pc\":\"%08x\",\"ra\":\"%08x\",\"len\":%u,\"count\":%llu,"
          "\"term\":\"%s\",\"xl\":%s,\"hex\":\"",
          first ? "" : ",", static_cast<unsigned long long>(kv.first), c.addr, c.pc, c.ra,
          static_cast<unsigned>(c.len), static_cast<unsigned long long>(c.count), c.term == TermFfff ? "ffff" : "nul",
          tf(c.xl));
    for (unsigned i = 0; i < c.stored && o.n < o.size - 4; ++i) o.add("%02x", c.bytes[i]);
    o.close("\"}");
    first = false;
  }
  o.close("]");
}

}  // namespace
}  // namespace TavrunV4

using namespace TavrunV4;

extern "C" int text_xlate_debug_json(const char* sub, char* buf, int size) {
  if (!buf || size <= 0) return 0;
  Out o{buf, size};
  const std::string s = sub ? sub : "stats";
  std::lock_guard<std::mutex> hold(g_xlate.mtx);
  if (s == "stats") {
    stats(o);
  } else if (s == "reload") {
    load_tables_locked();
    o.add("{\"reloaded\":true,\"entries\":%zu}", g_xlate.table.size());
  } else if (s == "vpatch") {
    vpatch(o);
  } else if (s == "glyph") {
    glyphs(o);
  } else {
    captured(o, s == "todo");  // "todo": only the texts still untranslated
  }
  return o.n;
}
