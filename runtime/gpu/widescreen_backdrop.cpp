// Widescreen engine: parallax backdrops drawn from code. A game that scrolls
// a backdrop by its camera divides the camera x by ten with a
// multiplication (MULT by 0x66666667, MFHI, SRA by 5) and adds the quotient
// to two constant column offsets, one for each side of the picture. Widened,
// those columns must reach further out: the detector finds the two add
// instructions by looking at the code around them, and the value function
// moves the left one left and the right one right by the margin, scaled to
// the distance between the two offsets. A ring of the last 512 substitutions
// is kept for tuning.
#include <cstdio>
#include <cstring>

#include "base/mips_decode.h"
#include "core/mod_memory.h"
#include "gpu/widescreen.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "widescreen_internal.h"

extern "C" {
int g_ws_bd_margin = 0;
int g_ws_bd_from_interp = 0;
uint32_t g_ws_backdrop_lo = 0, g_ws_backdrop_hi = 0;
int g_ws_bd_phase_mode = 1;
GpuWsDbgStretch g_ws_dbg_stretch = {0, 0, 0, 0, 0, 0, 0};
}

namespace tav_gpu::ws {
namespace {

constexpr uint32_t kDivTen = 0x66666667u;
constexpr uint32_t kCameraX = 0x1F800176u;
constexpr int kTraceDepth = 8;
constexpr int kMaxSites = 32;

using namespace mips;

// The register an instruction writes, 0 when none (or $zero).
uint32_t dest_of(uint32_t w) { return static_cast<uint32_t>(mips::dest_reg(mips::decode(w))); }

struct Window {
  const uint32_t* words;
  int count;
  uint32_t base;  // guest address of words[0]
};

// The instruction index of the single J that lands on index k, -1 when no
// jump or more than one control transfer of the window lands there.
int single_jump_into(const Window& win, int k) {
  const uint32_t target = win.base + 4u * static_cast<uint32_t>(k);
  int found = -1, n = 0;
  for (int i = 0; i < win.count; ++i) {
    const uint32_t w = win.words[i];
    const uint32_t pc = win.base + 4u * static_cast<uint32_t>(i);
    const mips::Op op = mips::decode_op(w);
    if (op == mips::Op::J && mips::jump_target(w, pc) == target) {
      found = i;
      ++n;
    } else if (mips::is_cond_branch(op) && mips::branch_target(w, pc) == target) {
      ++n;
    }
  }
  return n == 1 ? found : -1;
}

// The index of the last instruction before index from that writes reg,
// following a jump at a merge point; -1 when none is found.
int last_writer(const Window& win, int from, uint32_t reg, int depth) {
  for (int i = from - 1; i >= 0; --i) {
    if (dest_of(win.words[i]) == reg) return i;
    if (depth > 0) {
      const int j = single_jump_into(win, i);
      if (j >= 0 && j + 1 < win.count) {
        // The jump's delay slot runs before the merge point.
        if (dest_of(win.words[j + 1]) == reg) return j + 1;
        return last_writer(win, j, reg, depth - 1);
      }
    }
  }
  return -1;
}

// The constant reg holds before index from, when its writers are LUI, ORI
// and ADDIU on a traced base, or moves.
bool trace_constant(const Window& win, int from, uint32_t reg, int depth, uint32_t* out) {
  if (depth <= 0) return false;
  if (reg == 0) {
    *out = 0;
    return true;
  }
  const int i = last_writer(win, from, reg, depth);
  if (i < 0) return false;
  const uint32_t w = win.words[i];
  uint32_t base;
  switch (op_of(w)) {
    case opc::LUI: *out = mips::uimm_of(w) << 16; return true;
    case opc::ORI:
      if (!trace_constant(win, i, rs_of(w), depth - 1, &base)) return false;
      *out = base | mips::uimm_of(w);
      return true;
    case opc::ADDIU:
      if (!trace_constant(win, i, rs_of(w), depth - 1, &base)) return false;
      *out = base + mips::simm_of(w);
      return true;
    case opc::SPECIAL:
      if ((funct_of(w) == fn::ADDU || funct_of(w) == fn::OR) && (rt_of(w) == 0 || rs_of(w) == 0))
        return trace_constant(win, i, rt_of(w) == 0 ? rs_of(w) : rt_of(w), depth - 1, out);
      return false;
    default: return false;
  }
}

// reg holds a halfword loaded from the camera x before index from.
bool trace_camera(const Window& win, int from, uint32_t reg, int depth) {
  if (depth <= 0 || reg == 0) return false;
  const int i = last_writer(win, from, reg, depth);
  if (i < 0) return false;
  const uint32_t w = win.words[i];
  if (op_of(w) == opc::LH || op_of(w) == opc::LHU) {
    uint32_t base;
    return trace_constant(win, i, rs_of(w), depth - 1, &base) &&
           ((base + mips::simm_of(w)) & kPhys) == (kCameraX & kPhys);
  }
  if (op_of(w) == opc::SPECIAL && (funct_of(w) == fn::ADDU || funct_of(w) == fn::OR) &&
      (rt_of(w) == 0 || rs_of(w) == 0))
    return trace_camera(win, i, rt_of(w) == 0 ? rs_of(w) : rt_of(w), depth - 1);
  return false;
}

struct Site {
  uint32_t pc;
  int kind, magnitude;
};

// Every add site of the window.
int find_sites(const Window& win, Site* sites) {
  int n = 0;
  for (int m = 0; m < win.count && n < kMaxSites; ++m) {
    const uint32_t w = win.words[m];
    if (mips::decode_op(w) != mips::Op::MULT || rs_of(w) == rt_of(w)) continue;
    const uint32_t regs[2] = {rs_of(w), rt_of(w)};
    bool match = false;
    for (int o = 0; o < 2 && !match; ++o) {
      uint32_t k;
      match = trace_constant(win, m, regs[o], kTraceDepth, &k) && k == kDivTen &&
              trace_camera(win, m, regs[1 - o], kTraceDepth);
    }
    if (!match) continue;
    // MFHI of the product and its SRA by 5 within the next 16.
    int hi_reg = -1, q = -1, at = -1;
    for (int i = m + 1; i < win.count && i <= m + 16; ++i) {
      const uint32_t x = win.words[i];
      if (op_of(x) != opc::SPECIAL) continue;
      if (funct_of(x) == fn::MFHI && hi_reg < 0) hi_reg = static_cast<int>(rd_of(x));
      else if (hi_reg >= 0 && funct_of(x) == fn::SRA && mips::sa_of(x) == 5 && static_cast<int>(rt_of(x)) == hi_reg) {
        q = static_cast<int>(rd_of(x));
        at = i;
        break;
      }
    }
    if (q <= 0) continue;
    // The two adds of the quotient to constant offsets within the next 8.
    int found = 0;
    int idx[2] = {0, 0};
    int32_t off[2] = {0, 0};
    for (int i = at + 1; i < win.count && i <= at + 8 && found < 2; ++i) {
      const uint32_t x = win.words[i];
      if (op_of(x) == opc::ADDIU && static_cast<int>(rs_of(x)) == q) {
        idx[found] = i, off[found] = imm_i32(x), ++found;
      } else if (mips::decode_op(x) == mips::Op::ADDU &&
                 ((static_cast<int>(rs_of(x)) == q && rt_of(x) == 0) ||
                  (static_cast<int>(rt_of(x)) == q && rs_of(x) == 0))) {
        idx[found] = i, off[found] = 0, ++found;
      }
    }
    if (found < 2 || off[0] == off[1]) continue;
    const int mag = off[0] > off[1] ? off[0] - off[1] : off[1] - off[0];
    const int first = off[1] <= off[0] ? 2 : 1;
    for (int s = 0; s < 2 && n < kMaxSites; ++s)
      sites[n++] = {win.base + 4u * static_cast<uint32_t>(idx[s]), s == 0 ? first : 3 - first, mag};
  }
  return n;
}

// ---- the per-site cache --------------------------------------------------------
struct CacheEntry {
  uint32_t pc = 0xFFFFFFFFu, gen = 0, word = 0;
  uint16_t kind = 0, magnitude = 0;
};
CacheEntry s_cache[8192];

// ---- the ring ----------------------------------------------------------------
struct RingEntry {
  uint32_t frame, pc;
  int32_t o, fin;
  uint32_t base, dl;
  int32_t k, wc, ext, cam, cnt;
};
RingEntry s_ring[512];
uint32_t s_ring_seq = 0;

}  // namespace
}  // namespace tav_gpu::ws

using namespace tav_gpu;
using namespace tav_gpu::ws;

extern "C" {

int psx_ws_backdrop_kind_at(const uint32_t* words, int count, uint32_t window_base, uint32_t site, int* magnitude) {
  if (magnitude) *magnitude = 0;
  if (!words || count <= 0) return 0;
  Site sites[kMaxSites];
  const int n = find_sites(Window{words, count, window_base}, sites);
  for (int i = 0; i < n; ++i)
    if ((sites[i].pc & kPhys) == (site & kPhys)) {
      if (magnitude) *magnitude = sites[i].magnitude;
      return sites[i].kind;
    }
  return 0;
}

int psx_ws_backdrop_preload(uint32_t, uint32_t) { return g_cfg.auto_backdrop && native_wide_active() ? 1 : 0; }

void gpu_ws_set_adaptive_backdrop_preload(int on) { g_ws_bd_margin = on ? -2 : 0; }

int32_t psx_ws_backdrop_value(int32_t v, int right, int32_t magnitude) {
  if (!g_cfg.auto_backdrop || !native_wide_active()) return v;
  const int from_interp = g_ws_bd_from_interp;
  g_ws_bd_from_interp = 0;
  if (g_ws_bd_margin == 0) return v;
  const int64_t M = x_margin(), D = display_width();
  const int64_t c = magnitude < 0 ? -static_cast<int64_t>(magnitude) : magnitude;
  int64_t h = 0;
  if (M > 0 && c != 0 && D > 0) h = (c * M + D - 1) / D;
  if (h > 0x3FFF) h = 0x3FFF;
  int64_t r = right ? v + h : v - h;
  r = r < 0 ? 0 : (r > 0x7FFF ? 0x7FFF : r);
  if (!from_interp)
    psx_ws_backdrop_ring_note(0, right ? 2 : 1, static_cast<int32_t>(c), v, static_cast<int32_t>(r), 0, 0, 0, 0, 0);
  return static_cast<int32_t>(r);
}

void psx_ws_backdrop_ring_note(uint32_t pc, int32_t k, int32_t wc, int32_t o, int32_t fin, int32_t ext, int32_t cam,
                               int32_t cnt, uint32_t base, uint32_t dl) {
  s_ring[s_ring_seq & 511u] = {frame_now(), pc, static_cast<int16_t>(o), static_cast<int16_t>(fin), base, dl, k, wc,
                               ext, cam, cnt};
  ++s_ring_seq;
}

int psx_ws_backdrop_ring_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const int count = s_ring_seq < 512u ? static_cast<int>(s_ring_seq) : 512;
  int n = std::snprintf(buf, static_cast<size_t>(size), "\"seq\":%u,\"n\":%d,\"ents\":[", s_ring_seq, count);
  if (n < 0 || n >= size) return n < 0 ? 0 : size - 1;
  for (int i = 0; i < count && size - n >= 200; ++i) {
    const RingEntry& e = s_ring[(s_ring_seq - static_cast<uint32_t>(count) + static_cast<uint32_t>(i)) & 511u];
    const int m = std::snprintf(buf + n, static_cast<size_t>(size - n),
                                "%s{\"f\":%u,\"pc\":\"%08x\",\"k\":%d,\"wc\":%d,\"o\":%d,\"fin\":%d,\"ext\":%d,"
                                "\"cam\":%d,\"cnt\":%d,\"base\":\"%08x\",\"dl\":\"%08x\"}",
                                i ? "," : "", e.frame, e.pc, e.k, e.wc, e.o, e.fin, e.ext, e.cam, e.cnt, e.base, e.dl);
    if (m < 0 || m >= size - n) break;
    n += m;
  }
  if (size - n >= 2) buf[n++] = ']', buf[n] = '\0';
  return n;
}

// The interpreter's backdrop substitution at ADDI, ADDIU, ADDU and OR: the
// site's kind from the cache (classified once per code generation and
// word), and when it is a backdrop add the destination's new value.
int psx_ws_backdrop_site(CPUState* cpu, uint32_t pc, uint32_t word, uint32_t* value) {
  if (!cpu || !psx_ws_backdrop_preload(pc, word)) return 0;
  const uint32_t op = op_of(word);
  // ADDI, ADDIU, and ADDU or OR (functions 0x21 and 0x25).
  if (!(op == opc::ADDI || op == opc::ADDIU || (op == opc::SPECIAL && (funct_of(word) & 0x3Bu) == fn::ADDU))) return 0;
  const uint32_t phys = pc & kPhys & g_psx_ram_mask;
  CacheEntry& e = s_cache[(pc >> 2) & 8191u];
  if (e.pc != pc || e.gen != g_dirty_ram_code_gen || e.word != word) {
    const uint32_t lo = (phys > 512 ? phys : 512) - 512;
    uint32_t hi = phys + 516;
    if (hi > g_psx_ram_size) hi = g_psx_ram_size;
    uint32_t words[264];
    int count = 0;
    for (uint32_t a = lo; a < hi && count < 258; a += 4) words[count++] = psx_read_word(0x80000000u | a);
    int mag = 0;
    const int kind = psx_ws_backdrop_kind_at(words, count, 0x80000000u | lo, 0x80000000u | phys, &mag);
    e = {pc, g_dirty_ram_code_gen, word, static_cast<uint16_t>(kind), static_cast<uint16_t>(mag)};
  }
  if (e.kind == 0) return 0;
  const uint32_t source = op != opc::SPECIAL ? cpu->gpr[rs_of(word)] + mips::simm_of(word)
                                  : (rt_of(word) == 0 ? cpu->gpr[rs_of(word)] : cpu->gpr[rt_of(word)]);
  g_ws_bd_from_interp = 1;
  const int32_t v = psx_ws_backdrop_value(static_cast<int32_t>(source), e.kind == 2, e.magnitude);
  *value = static_cast<uint32_t>(v);
  const uint32_t s0 = cpu->gpr[16], s4 = cpu->gpr[20];
  const int32_t n = static_cast<int16_t>(cpu->gpr[23] & 0xFFFFu);
  const uint32_t b = psx_read_word((s0 + 3) & ~3u) >> (8 * ((s0 + 3) & 3u));
  psx_ws_backdrop_ring_note(pc, e.kind, e.magnitude, static_cast<int32_t>(source), v, n,
                            static_cast<int16_t>(psx_read_word(0x1F800174u) >> 16), static_cast<int32_t>(b & 0xFFu),
                            s4, s0);
  if (n >= 1 && n <= 256) {
    g_ws_backdrop_lo = s4;
    g_ws_backdrop_hi = s4 + psx_read_word(s4 + 4u * static_cast<uint32_t>(n)) + 1024u;
  }
  return 1;
}

}  // extern "C"
