// In-place RAM patches and VRAM patches. Labels and messages the game keeps
// in RAM never pass through a call argument, and some text is drawn into
// VRAM ahead of time (font pages, captions): the tables name their
// addresses and pixel rectangles, and the translator overwrites them once
// the game's own bytes or pixels are there. The RAM passes run every 512th
// dispatch while anything is pending; a VRAM patch is checked after every
// CPU-to-VRAM upload that covers it.
#include <cstring>

#include "gpu/gpu_backend.h"
#include "psx_core_seams.h"
#include "translation/sj_record.h"
#include "translation/text_xlate.h"
#include "text_xlate_internal.h"

namespace TavrunV4 {
namespace {

uint32_t phys_of(uint32_t addr) { return addr & g_psx_ram_mask & 0x1FFFFFFFu; }

bool ram_matches(const uint8_t* ram, uint32_t addr, const XlateBytes& src) {
  for (size_t i = 0; i < src.size(); ++i)
    if (xlate_ram_byte(ram, addr + static_cast<uint32_t>(i)) != src[i]) return false;
  return true;
}

void write_bytes(uint8_t* ram, uint32_t addr, const XlateBytes& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) xlate_ram_write(ram, addr + static_cast<uint32_t>(i), bytes[i]);
}

// The code-integrity books take the rewritten bytes as the game's own.
void bless(uint8_t* ram, uint32_t addr, uint32_t len) {
  if (xlate_in_ram(addr)) dirty_ram_text_bless(phys_of(addr), ram + phys_of(addr), len);
}

void glyph_pass(uint8_t* ram) {
  std::lock_guard<std::mutex> hold(g_xlate.mtx);
  int32_t pending = 0;
  for (GlyphLabel& g : g_xlate.glyph_labels) {
    if (g.patched || g.text.empty() || g.width == 0) continue;
    if (!xlate_in_ram(g.addr) || !xlate_in_ram(g.addr + g.width - 1) || g.width < g.src.size() ||
        !ram_matches(ram, g.addr, g.src)) {
      ++pending;
      continue;
    }
    const XlateBytes out = label_code_encode(g.text, g.width);
    if (out.empty()) {
      ++pending;
      continue;
    }
    write_bytes(ram, g.addr, out);
    bless(ram, g.addr, static_cast<uint32_t>(out.size()));
    g.patched = true;
  }
  g_xlate.glyph_pending = pending;
}

void message_pass(uint8_t* ram) {
  std::lock_guard<std::mutex> hold(g_xlate.mtx);
  int32_t pending = 0;
  for (MsgInplace& m : g_xlate.msg_inplace) {
    if (m.patched || m.text.empty() || m.src.empty()) continue;
    const uint32_t last = m.addr + static_cast<uint32_t>(m.src.size()) - 1;
    if (!xlate_in_ram(m.addr) || !xlate_in_ram(last) || !ram_matches(ram, m.addr, m.src)) {
      ++pending;
      continue;
    }
    XlateBytes out = msg_code_encode(m.text);
    while (out.size() > m.src.size()) out.resize(out.size() >= 2 ? out.size() - 2 : 0);
    if (out.empty()) {
      m.patched = true;
      continue;
    }
    if (m.term != TermNone)
      while (out.size() + 2 <= m.src.size()) out.insert(out.end(), {0x40, 0x81});
    write_bytes(ram, m.addr, out);
    const uint32_t n = static_cast<uint32_t>(out.size());
    if (m.term == TermFfff) {
      xlate_ram_write(ram, m.addr + n, 0xFF);
      xlate_ram_write(ram, m.addr + n + 1, 0xFF);
    } else if (m.term == TermNul) {
      xlate_ram_write(ram, m.addr + n, 0x00);
    }
    bless(ram, m.addr, n + 2);
    m.patched = true;
  }
  g_xlate.msg_inplace_pending = pending;
}

void separator_pass(uint8_t* ram) {
  std::lock_guard<std::mutex> hold(g_xlate.mtx);
  int32_t pending = 0;
  for (MsgSep& s : g_xlate.msg_seps) {
    if (s.done) continue;
    // The full-width space as the message format stores it, low byte first.
    if (!xlate_in_ram(s.addr) || !xlate_in_ram(s.addr + 1) || xlate_ram_byte(ram, s.addr) != 0x40 ||
        xlate_ram_byte(ram, s.addr + 1) != 0x81) {
      ++pending;
      continue;
    }
    xlate_ram_write(ram, s.addr, 0xFF);
    xlate_ram_write(ram, s.addr + 1, 0xFF);
    bless(ram, s.addr, 2);
    s.done = true;
  }
  g_xlate.msg_sep_pending = pending;
}

}  // namespace

void xlate_inplace_passes() {
  uint8_t* ram = xlate_ram();
  if (!ram) return;
  // The counts are read without the mutex: the emulation thread is the
  // only writer apart from a reload, which runs on this thread too.
  if (g_xlate.glyph_pending > 0) glyph_pass(ram);
  if (g_xlate.msg_inplace_pending > 0) message_pass(ram);
  if (g_xlate.msg_sep_pending > 0) separator_pass(ram);
}

int vram_patches_apply_locked(int ux, int uy, int uw, int uh, bool force) {
  int applied = 0;
  for (VramPatch& p : g_xlate.vram_patches) {
    if (!force && !(p.x >= ux && p.y >= uy && static_cast<int64_t>(p.x) + p.w <= static_cast<int64_t>(ux) + uw &&
                    static_cast<int64_t>(p.y) + p.h <= static_cast<int64_t>(uy) + uh))
      continue;
    bool same = true;
    for (int r = 0; r < p.h && same; ++r)
      for (int c = 0; c < p.w && same; ++c)
        same = gr_vram_read(p.x + c, p.y + r) == p.src[static_cast<size_t>(r) * p.w + c];
    if (!same) continue;
    for (int r = 0; r < p.h; ++r)
      for (int c = 0; c < p.w; ++c) gr_vram_write(p.x + c, p.y + r, p.data[static_cast<size_t>(r) * p.w + c]);
    ++p.applied;
    ++applied;
  }
  return applied;
}

}  // namespace TavrunV4

using namespace TavrunV4;

extern "C" void text_xlate_vram_upload(int x, int y, int w, int h) {
  if (g_xlate.vram_patch_n.load(std::memory_order_relaxed) <= 0 ||
      !g_xlate.apply_armed.load(std::memory_order_relaxed))
    return;
  std::lock_guard<std::mutex> hold(g_xlate.mtx);
  vram_patches_apply_locked(x, y, w, h, false);
}
