// Text capture and replacement at dispatch. The game passes its texts to
// functions as pointers in a0..a3; where one points at a Shift-JIS record
// in RAM the hook remembers it (capture, so translators can list the texts
// the tables do not cover yet)
// and, when the table has it, writes the translation below the stack
// pointer (or into the reserved window) and points the register there. The
// game's own copy stays as it is.
#include <cstring>

#include "config/env_switches.h"
#include "core/memory.h"
#include "translation/sj_record.h"
#include "translation/text_xlate.h"
#include "text_xlate_internal.h"

namespace TavrunV4 {

bool sj_read_record(const uint8_t* ram, uint32_t mask, uint32_t v, uint8_t* out, size_t* out_len,
                    XlateTerm* out_term) {
  auto byte_at = [&](uint32_t a) { return ram[a & mask & 0x1FFFFFFFu]; };
  if (!xlate_in_ram(v) || !sj_first_byte_textish(byte_at(v))) return false;
  size_t n = 0, chars = 0, wide = 0;
  XlateTerm term = TermNul;
  for (uint32_t i = 0;; ++i) {
    if (i > kSjRecordMax) return false;
    const uint32_t a = v + i;
    if (!xlate_in_ram(a)) break;  // the end of the window reads as a 0x00
    const uint8_t c = byte_at(a);
    if (c == 0x00) break;
    if (c == 0xFF) {
      if (xlate_in_ram(a + 1) && byte_at(a + 1) == 0xFF) {
        term = TermFfff;
        break;
      }
      out[n++] = c;
      continue;
    }
    if (sj_lead_byte(c)) {
      if (xlate_in_ram(a + 1) && sj_trail_byte(byte_at(a + 1))) {
        // Both bytes of the character count against the 511.
        if (i + 1 > kSjRecordMax) return false;
        out[n++] = c;
        out[n++] = byte_at(a + 1);
        ++chars, ++wide, ++i;
      } else {
        out[n++] = c;
      }
      continue;
    }
    out[n++] = c;
    if ((c >= 0xA1 && c <= 0xDF) || (c >= 0x20 && c <= 0x7E)) ++chars;
  }
  if (wide < 2 && chars < 3) return false;
  *out_len = n;
  *out_term = term;
  return true;
}

bool sj_capture_worthy(const uint8_t* b, size_t len) {
  if (len <= 3) return false;
  size_t j = 0, std_chars = 0, kana = 0;
  for (size_t i = 0; i + 1 < len;) {
    const uint8_t lead = b[i], trail = b[i + 1];
    if (sj_lead_byte(lead) && sj_trail_byte(trail)) {
      ++j;
      if ((lead >= 0x81 && lead <= 0x83) || (lead >= 0x88 && lead <= 0x9F) || (lead >= 0xE0 && lead <= 0xEA))
        ++std_chars;
      if (lead == 0x83 || (lead == 0x82 && trail > 0x4E)) ++kana;
      i += 2;
    } else {
      ++i;
    }
  }
  return kana >= 2 && j >= 1 && 5 * std_chars >= 4 * j && 4 * std_chars >= len;
}

namespace {

struct Record {
  uint32_t addr;
  uint8_t bytes[kSjRecordMax + 1];
  size_t len;
  XlateTerm term;
  uint64_t hash;
};

bool in_scratch_shadow(uint32_t v) {
  for (uint32_t e : g_xlate.scratch_ring)
    if (e != 0 && v >= e && v - e < kScratchShadow) return true;
  return false;
}

void capture(const uint8_t* ram, const Record& r, uint32_t pc, const CPUState* cpu) {
  // Only a record that starts right after a terminator is a text of its own
  // rather than the tail of another.
  const uint32_t v = r.addr;
  if (xlate_in_ram(v - 1)) {
    const uint8_t before = xlate_ram_byte(ram, v - 1);
    const bool after_ffff = before == 0xFF && xlate_in_ram(v - 2) && xlate_ram_byte(ram, v - 2) == 0xFF;
    if (before != 0x00 && !after_ffff) return;
  }
  if (!sj_capture_worthy(r.bytes, r.len)) return;
  std::lock_guard<std::mutex> hold(g_xlate.mtx);
  auto it = g_xlate.inv.find(r.hash);
  if (it != g_xlate.inv.end()) {
    CapturedText& c = it->second;
    ++c.count;
    c.addr = v, c.pc = pc, c.ra = cpu->gpr[PSX_R_RA];
    return;
  }
  if (g_xlate.inv.size() >= kCaptureMax) return;
  CapturedText c;
  c.stored = static_cast<uint8_t>(r.len < sizeof c.bytes ? r.len : sizeof c.bytes);
  std::memcpy(c.bytes, r.bytes, c.stored);
  c.len = static_cast<uint16_t>(r.len);
  c.addr = v, c.pc = pc, c.ra = cpu->gpr[PSX_R_RA];
  c.count = 1;
  c.term = r.term;
  c.xl = g_xlate.table.count(r.hash) != 0;
  g_xlate.inv.emplace(r.hash, c);
}

bool allow_nul() {
  if (g_xlate.allow_nul < 0) {
    const char* e = psx_env_value(PSX_ENV_XLATE_ALLOW_NUL);
    g_xlate.allow_nul = e && e[0] == '1' ? 1 : 0;
  }
  return g_xlate.allow_nul == 1;
}

// A NUL-terminated record holding control bytes other than line feed and
// 0x10 is probably not text the print routine draws (a table of values
// that looked like text): it keeps its bytes.
bool control_bytes_ok(const uint8_t* b, size_t len) {
  for (size_t i = 0; i < len; ++i) {
    if (sj_lead_byte(b[i])) {
      if (i + 1 >= len) return true;
      if (sj_trail_byte(b[i + 1])) ++i;
      continue;
    }
    if (b[i] <= 0x1F && b[i] != 0x0A && b[i] != 0x10) return false;
  }
  return true;
}

// How many line feeds close the record (a carriage return never gets this
// far: the control-byte guard keeps such a record as it is).
size_t line_end(const uint8_t* b, size_t len) {
  size_t n = 0;
  while (n < len && b[len - 1 - n] == 0x0A) ++n;
  return n;
}

// Where this call's replacements go: one after the other, so that two
// registers with different texts never share one copy, and a record seen
// again through another register reuses its copy.
struct Placement {
  int count = 0;
  uint64_t hash[4];
  uint32_t dst[4];
  uint32_t end = 0;  // first free byte after the last copy
};

// The scratch address for n bytes plus terminator; 0 when there is no room.
uint32_t place(Placement& p, uint64_t hash, size_t n, uint32_t sp) {
  for (int i = 0; i < p.count; ++i)
    if (p.hash[i] == hash) return p.dst[i];
  uint32_t dst;
  if (g_xlate.scratch_size) {
    dst = p.count ? p.end : g_xlate.scratch_addr;
    if (dst - g_xlate.scratch_addr + n + 2 > g_xlate.scratch_size) return 0;
  } else {
    if (sp < 0x80001000u || !xlate_in_ram(sp - 0x900u)) return 0;
    dst = p.count ? p.end : (sp - 0x900u) & ~7u;
    // The area below the stack pointer is free only up to sp.
    if (dst + n + 2 > sp || !xlate_in_ram(static_cast<uint32_t>(dst + n + 2))) return 0;
  }
  return dst;
}

void replace(uint8_t* ram, const Record& r, uint32_t& reg, Placement& p, uint32_t sp) {
  std::string text;
  XlateTerm term;
  {
    std::lock_guard<std::mutex> hold(g_xlate.mtx);
    const auto it = g_xlate.table.find(r.hash);
    if (it == g_xlate.table.end()) return;
    // The key is only a hash: the record must be the entry's own bytes.
    const XlateBytes& src = it->second.src;
    if (src.size() != r.len || std::memcmp(src.data(), r.bytes, r.len) != 0) return;
    text = it->second.text;
    term = it->second.term;
  }
  if (r.term == TermNul && !allow_nul() && !control_bytes_ok(r.bytes, r.len)) return;
  XlateBytes encoded;
  sj_transcode(text, encoded);
  if (encoded.empty()) return;
  const XlateTerm effective = term == TermNul ? r.term : term;
  XlateBytes out = sj_control_pass(encoded, effective);
  // The pass drops the translation's own line feeds from a zero-ended
  // record; a line the game ends (a TTY line, "demo: start\n") keeps its
  // end, or the next line would be glued on.
  if (effective != TermFfff) out.insert(out.end(), r.bytes + r.len - line_end(r.bytes, r.len), r.bytes + r.len);
  const size_t n = out.size();
  if (n < 1 || n > 512) return;
  const uint32_t dst = place(p, r.hash, n, sp);
  if (!dst) return;
  for (size_t i = 0; i < n; ++i) xlate_ram_write(ram, dst + static_cast<uint32_t>(i), out[i]);
  if (effective == TermFfff) {
    xlate_ram_write(ram, dst + static_cast<uint32_t>(n), 0xFF);
    xlate_ram_write(ram, dst + static_cast<uint32_t>(n) + 1, 0xFF);
  } else {
    xlate_ram_write(ram, dst + static_cast<uint32_t>(n), 0x00);
  }
  bool known = false;
  for (int i = 0; i < p.count; ++i) known |= p.dst[i] == dst;
  if (!known && p.count < 4) {
    p.hash[p.count] = r.hash;
    p.dst[p.count] = dst;
    ++p.count;
    p.end = (dst + static_cast<uint32_t>(n) + 2 + 7u) & ~7u;
  }
  g_xlate.scratch_ring[g_xlate.scratch_pos.fetch_add(1, std::memory_order_relaxed) & (kScratchRing - 1)] = dst;
  reg = dst;
  g_xlate.hits.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

}  // namespace TavrunV4

using namespace TavrunV4;

extern "C" void text_xlate_on_dispatch(CPUState* cpu, uint32_t pc) {
  const bool capture_on = g_xlate.capture_on.load(std::memory_order_relaxed) != 0;
  const bool apply = g_xlate.apply_armed.load(std::memory_order_relaxed) != 0;
  if (!capture_on && !apply) return;
  uint8_t* ram = xlate_ram();
  if (!ram) return;
  const uint64_t call = g_xlate.calls.fetch_add(1, std::memory_order_relaxed);
  if (apply && call % 512 == 0) xlate_inplace_passes();
  const uint32_t mask = g_psx_ram_mask;
  const uint32_t sp = cpu->gpr[PSX_R_SP];
  Placement placement;
  Record r;
  for (int reg = 4; reg <= 7; ++reg) {
    const uint32_t v = cpu->gpr[reg];
    if (!xlate_in_ram(v)) continue;
    const uint8_t first = ram[v & mask & 0x1FFFFFFFu];
    if (!sj_first_byte_textish(first)) continue;
    if (!capture_on) {
      // Only a record the table may hold is worth reading. The text-start
      // test goes first: it rejects most argument values (counts, zeroes,
      // pointers at binary data) with no second load.
      const uint32_t pair = first << 8 | (xlate_in_ram(v + 1) ? ram[(v + 1) & mask & 0x1FFFFFFFu] : 0);
      if (!(g_xlate.first_pairs[pair >> 6] >> (pair & 63) & 1)) continue;
    }
    if (in_scratch_shadow(v)) continue;
    if (!sj_read_record(ram, mask, v, r.bytes, &r.len, &r.term)) continue;
    r.addr = v;
    r.hash = xlate_record_hash(r.bytes, r.len);
    if (capture_on) capture(ram, r, pc, cpu);
    if (apply) replace(ram, r, cpu->gpr[reg], placement, sp);
  }
}
