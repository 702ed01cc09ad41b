// Widescreen engine: the guest-code site tables and the queries the
// interpreter and generated code ask at those sites.
//
// A 4:3 game culls against its own 320-pixel screen in its own code. Each
// culling test that matters is listed per game by the guest address of the
// instruction; at that instruction the caller hands the operands and its own
// result to one query here and uses the answer instead. Every answer comes
// from the x margin M; with M = 0 each query gives the unwidened result.
//
// Addresses are compared masked with 0x1FFFFFFF so that the KUSEG, KSEG0
// and KSEG1 views of one instruction are one site.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "base/mips_decode.h"
#include "core/enhancements.h"
#include "psx_cpu.h"
#include "gpu/widescreen.h"
#include "widescreen_internal.h"

namespace tav_gpu::ws {
namespace {

// Limit shared by the address lists and most of the tables below. The signed-bound and vertex
// tables hold 64 entries, the backdrop and viewport-width tables 16.
constexpr int kListCap = 256;

// The first n entries of a are masked with kPhys and ascending; store_list establishes both, and
// has() gives wrong answers without them. Duplicates do no harm to the search.
struct AddrList {
  uint32_t a[kListCap];
  int n = 0;
  // Finds the first entry not below the masked pc, then tests it for equality. An empty list
  // leaves lo equal to n, so no entry is read.
  bool has(uint32_t pc) const {
    const uint32_t k = pc & kPhys;
    int lo = 0, hi = n;
    while (lo < hi) {
      const int mid = lo + (hi - lo) / 2;
      if (a[mid] < k) lo = mid + 1;
      else hi = mid;
    }
    return lo < n && a[lo] == k;
  }
};

// Indexes s_lists; kListKinds sizes that array and so has to stay last.
enum ListKind {
  kScreenX, kBias, kSlti, kRange, kBiasLower, kSltiLower, kNegsub, kVxrange, kDepth, kPlaneNx,
  kXclipLoad, kBltz, kBgez, kBranchKeep, kClipEdge, kListKinds
};
AddrList s_lists[kListKinds];
// The loaded value that psx_ws_clip_edge_x treats as the right edge.
int s_clip_edge_width = 320;

// In this struct and the ones after it, word is the instruction expected at addr. A site answers
// only when both agree, so other code loaded at the same address is left alone.
struct MaskedReject { uint32_t addr, word, mask; };
struct PackedX { uint32_t addr, word; };
struct Keep { uint32_t addr, word, result; };
// A nonzero operand scales the rt side of the compare, zero the rs side. The factor is (half +
// M320) / half.
struct Scale { uint32_t addr, word, operand, half; };
struct Signed { uint32_t addr, word; };
struct Angle { uint32_t addr, word; };
// One off-screen test made of 3 or 4 AND instructions: reg[v] names the register that holds vertex
// v at addr[v]. The word at fold_addr must also match in guest memory before any of them counts.
struct Sxy {
  uint32_t count, addr[4], word[4], reg[4], fold_addr, fold_word;
};

MaskedReject s_masked[kListCap];
int s_masked_n = 0;
PackedX s_packed[kListCap];
int s_packed_n = 0;
Keep s_keep[kListCap];
int s_keep_n = 0;
Scale s_scale[kListCap];
int s_scale_n = 0;
Signed s_signed[64];
int s_signed_n = 0;
Angle s_angle[kListCap];
int s_angle_n = 0;
Sxy s_sxy[64];
int s_sxy_n = 0;
uint32_t s_backdrop_sites[16];
int s_backdrop_n = 0;
uint32_t s_lvw_sites[16];
int s_lvw_n = 0;
// Immediates that mark a compare as a screen width or height test. The first s_w_n and s_h_n
// entries are in use; gpu_ws_clear_sites writes these same defaults again.
uint32_t s_w_imms[8] = {320, 321}, s_h_imms[8] = {224, 241};
int s_w_n = 2, s_h_n = 2;

// Background-layer value sites: the instruction whose result the layer
// hooks widen.
struct Bg2dSites {
  // Zero means the site is unset. The refresh and configured checks walk the fields as seven
  // consecutive words starting at count, so a new field must be a uint32_t and both loop bounds
  // must change with it.
  uint32_t count = 0, startcol = 0, startx = 0, stream_left = 0, stream_right = 0, bufbase = 0, cap = 0;
} s_bg2d_sites;

// Statistics of psx_ws_angle_site since the last gpu_ws_set_angle_sites; identity counts the calls
// answered without a margin.
uint64_t s_angle_calls = 0, s_angle_identity = 0;
uint32_t s_angle_max_vanilla = 0, s_angle_max_widened = 0;

// Replaces a list and returns how many entries it now holds; a null pointer or a count of zero or
// less empties it. A null key suppresses the message about the cap. Every exit refreshes the site
// filter, since a removed site has to leave it too.
int store_list(AddrList& l, const uint32_t* sites, int count, const char* key, bool dedup) {
  l.n = 0;
  if (!sites || count <= 0) {
    gpu_ws_refresh_sites_live();
    return 0;
  }
  int n = count;
  if (n > kListCap) {
    if (key)
      std::fprintf(stderr,
                   "[widescreen] %s: %d sites exceed the interpreter cap of %d; sites past the cap stay vanilla in "
                   "interpreted code\n",
                   key, count, kListCap);
    // The cut comes before the sort, so the sites kept are the first in the caller's order, not
    // the lowest addresses.
    n = kListCap;
  }
  // Masking comes before sorting: 0x80012344 and 0xA0012344 both become 0x00012344, and only as
  // equal neighbours can std::unique merge them.
  for (int i = 0; i < n; ++i) l.a[i] = sites[i] & kPhys;
  std::sort(l.a, l.a + n);
  if (dedup) n = static_cast<int>(std::unique(l.a, l.a + n) - l.a);
  l.n = n;
  gpu_ws_refresh_sites_live();
  return n;
}

using namespace mips;
// The pc is masked here but a is not, so the tables must store masked addresses.
inline bool match(uint32_t a, uint32_t pc) { return a == (pc & kPhys); }

// Saturates instead of wrapping, so a very large bound keeps its sign after scaling.
int32_t clamp32(int64_t v) {
  return v < INT32_MIN ? INT32_MIN : (v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v));
}

bool is_w_imm(uint32_t v) {
  for (int i = 0; i < s_w_n; ++i)
    if (s_w_imms[i] == v) return true;
  return false;
}
bool is_h_imm(uint32_t v) {
  for (int i = 0; i < s_h_n; ++i)
    if (s_h_imms[i] == v) return true;
  return false;
}

}  // namespace
}  // namespace tav_gpu::ws

using namespace tav_gpu;
using namespace tav_gpu::ws;

extern "C" {

// Copy of s_sxy_n visible outside this file; it has to change together with that count.
// psx_ws_site_value reads it to skip the vertex lookup, which reads guest memory, when no entry
// exists.
int g_psx_ws_sxy_cull_n = 0;

// ---- setters ----------------------------------------------------------------

int gpu_ws_set_cull_screen_x_sites(const uint32_t* s, int n) { return store_list(s_lists[kScreenX], s, n, "screen_x_sites", true); }
// Sets three lists but returns the count of the range list alone.
int gpu_ws_set_explicit_cull_sites(const uint32_t* bias, int nb, const uint32_t* slti, int ns, const uint32_t* range,
                                   int nr) {
  store_list(s_lists[kBias], bias, nb, "bias_sites", true);
  store_list(s_lists[kSlti], slti, ns, "slti_sites", true);
  return store_list(s_lists[kRange], range, nr, "range_sites", true);
}
// Duplicates are kept here, so the returned count includes them, and exceeding the cap prints
// nothing.
int gpu_ws_set_bias_lower_cull_sites(const uint32_t* s, int n) { return store_list(s_lists[kBiasLower], s, n, nullptr, false); }
int gpu_ws_set_slti_lower_cull_sites(const uint32_t* s, int n) { return store_list(s_lists[kSltiLower], s, n, "slti_lower_sites", true); }
int gpu_ws_set_negsub_cull_sites(const uint32_t* s, int n) { return store_list(s_lists[kNegsub], s, n, "negsub_sites", true); }
int gpu_ws_set_vxrange_cull_sites(const uint32_t* s, int n) { return store_list(s_lists[kVxrange], s, n, "vxrange_sites", true); }
int gpu_ws_set_depth_cull_sites(const uint32_t* s, int n) { return store_list(s_lists[kDepth], s, n, "depth_sites", true); }
int gpu_ws_set_plane_nx_sites(const uint32_t* s, int n) { return store_list(s_lists[kPlaneNx], s, n, "plane_nx_sites", true); }
int gpu_ws_set_xclip_load_sites(const uint32_t* s, int n) { return store_list(s_lists[kXclipLoad], s, n, "xclip_load_sites", true); }
int gpu_ws_set_branch_cull_sites(const uint32_t* bltz, int nl, const uint32_t* bgez, int ng, const uint32_t* keep,
                                 int nk) {
  store_list(s_lists[kBltz], bltz, nl, "bltz_sites", true);
  store_list(s_lists[kBgez], bgez, ng, "bgez_sites", true);
  return store_list(s_lists[kBranchKeep], keep, nk, "branch_keep_sites", true);
}
// A width of 0 selects 320.
int gpu_ws_set_clip_edge_x_load_sites(const uint32_t* s, int n, int width) {
  s_clip_edge_width = width ? width : 320;
  return store_list(s_lists[kClipEdge], s, n, "clip_edge_x_load_sites", true);
}
int psx_ws_clip_edge_width(void) { return s_clip_edge_width; }

void gpu_ws_set_masked_reject_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* masks, int count) {
  // A longer table keeps its first entries (the loader refuses one, so
  // only a mod can pass it); the run goes on.
  if (count > kListCap) {
    std::fprintf(stderr, "tavrun: %d masked reject sites; keeping the first %d\n", count, kListCap);
    count = kListCap;
  }
  // Emptied first, so a null array leaves no sites at all instead of the old ones. Entries keep
  // the caller's order, and the first one that matches pc and word decides.
  s_masked_n = 0;
  for (int i = 0; addrs && expected && masks && i < count; ++i)
    s_masked[s_masked_n++] = {addrs[i] & kPhys, expected[i], masks[i]};
  gpu_ws_refresh_sites_live();
}
void gpu_ws_set_packed_x_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
  s_packed_n = 0;
  for (int i = 0; addrs && expected && i < count && i < kListCap; ++i) s_packed[s_packed_n++] = {addrs[i] & kPhys, expected[i]};
  gpu_ws_refresh_sites_live();
}
// The result is reduced to 0 or 1 because psx_ws_cull_keep_site hands it to the guest as the
// outcome of a compare.
void gpu_ws_set_cull_keep_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* results, int count) {
  s_keep_n = 0;
  for (int i = 0; addrs && expected && results && i < count && i < kListCap; ++i)
    s_keep[s_keep_n++] = {addrs[i] & kPhys, expected[i], results[i] != 0};
  gpu_ws_refresh_sites_live();
}
void gpu_ws_set_cull_scale_sites(const uint32_t* addrs, const uint32_t* expected, const uint32_t* operands,
                                 const uint32_t* halves, int count) {
  s_scale_n = 0;
  for (int i = 0; addrs && expected && operands && halves && i < count && i < kListCap; ++i)
    s_scale[s_scale_n++] = {addrs[i] & kPhys, expected[i], operands[i], halves[i]};
  gpu_ws_refresh_sites_live();
}
void gpu_ws_set_signed_x_bound_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
  s_signed_n = 0;
  for (int i = 0; addrs && expected && i < count && i < 64; ++i) s_signed[s_signed_n++] = {addrs[i] & kPhys, expected[i]};
  gpu_ws_refresh_sites_live();
}
// Also restarts the angle statistics, so they describe the new table alone. Returns the number of
// entries stored.
int gpu_ws_set_angle_sites(const uint32_t* addrs, const uint32_t* expected, int count) {
  s_angle_n = 0;
  for (int i = 0; addrs && expected && i < count && i < kListCap; ++i) s_angle[s_angle_n++] = {addrs[i] & kPhys, expected[i]};
  s_angle_calls = s_angle_identity = 0;
  s_angle_max_vanilla = s_angle_max_widened = 0;
  gpu_ws_refresh_sites_live();
  return s_angle_n;
}
// addrs4, words4 and regs4 hold four values per entry whatever its count: entry 2 occupies indices
// 8 to 11. An entry with a count other than 3 or 4 is skipped, so table positions can differ from
// the caller's.
void gpu_ws_set_sxy_cull_sites(const uint32_t* counts, const uint32_t* addrs4, const uint32_t* words4,
                               const uint32_t* regs4, const uint32_t* fold_addrs, const uint32_t* fold_words,
                               int count) {
  s_sxy_n = 0;
  for (int i = 0; counts && addrs4 && words4 && regs4 && fold_addrs && fold_words && i < count && i < 64; ++i) {
    if (counts[i] != 3 && counts[i] != 4) continue;
    Sxy& s = s_sxy[s_sxy_n++];
    s.count = counts[i];
    for (int v = 0; v < 4; ++v) {
      s.addr[v] = addrs4[4 * i + v] & kPhys;
      s.word[v] = words4[4 * i + v];
      // Keeps the value within the 32 general registers.
      s.reg[v] = regs4[4 * i + v] & 31u;
    }
    s.fold_addr = fold_addrs[i] & kPhys;
    s.fold_word = fold_words[i];
  }
  g_psx_ws_sxy_cull_n = s_sxy_n;
  gpu_ws_refresh_sites_live();
}
void psx_ws_set_backdrop_sites(const uint32_t* addrs, int count) {
  s_backdrop_n = 0;
  for (int i = 0; addrs && i < count && i < 16; ++i) s_backdrop_sites[s_backdrop_n++] = addrs[i] & kPhys;
  gpu_ws_refresh_sites_live();
}
void gpu_ws_set_local_viewport_width_sites(const uint32_t* addrs, int count) {
  s_lvw_n = 0;
  for (int i = 0; addrs && i < count && i < 16; ++i) s_lvw_sites[s_lvw_n++] = addrs[i] & kPhys;
  gpu_ws_refresh_sites_live();
}
// A null or empty list leaves the current immediates in place; a longer one is cut to eight. No
// refresh follows because these are values to compare, not site addresses.
void gpu_ws_set_cull_imms(const uint32_t* widths, int nw, const uint32_t* heights, int nh) {
  if (widths && nw > 0) {
    s_w_n = nw > 8 ? 8 : nw;
    for (int i = 0; i < s_w_n; ++i) s_w_imms[i] = widths[i];
  }
  if (heights && nh > 0) {
    s_h_n = nh > 8 ? 8 : nh;
    for (int i = 0; i < s_h_n; ++i) s_h_imms[i] = heights[i];
  }
}
// Replaces all seven sites at once; passing 0 turns one off.
void gpu_ws_set_bg2d_sites(uint32_t count_site, uint32_t startcol_site, uint32_t startx_site, uint32_t stream_left_site,
                           uint32_t stream_right_site, uint32_t bufbase_site, uint32_t cap_site) {
  s_bg2d_sites = {count_site & kPhys, startcol_site & kPhys, startx_site & kPhys, stream_left_site & kPhys,
                  stream_right_site & kPhys, bufbase_site & kPhys, cap_site & kPhys};
  gpu_ws_refresh_sites_live();
}

// Returns the tables, immediates and clip width to their start values and empties the cone table
// through its own setter. The refresh comes last so that filter and gates are built from the
// emptied state.
void gpu_ws_clear_sites(void) {
  for (auto& l : s_lists) l.n = 0;
  s_masked_n = s_packed_n = s_keep_n = s_scale_n = s_signed_n = s_angle_n = s_sxy_n = 0;
  s_backdrop_n = s_lvw_n = 0;
  g_psx_ws_sxy_cull_n = 0;
  s_bg2d_sites = {};
  s_clip_edge_width = 320;
  s_w_n = s_h_n = 2;
  s_w_imms[0] = 320, s_w_imms[1] = 321, s_h_imms[0] = 224, s_h_imms[1] = 241;
  gpu_ws_set_aspect_cone(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, nullptr, 0, 0, 0,
                         nullptr, nullptr, nullptr);
  gpu_ws_refresh_sites_live();
}

// The gate of every site hook: sites are live while some site is configured
// and the engine can produce a margin (a widescreen mode or a forced margin).
int gpu_ws_sites_configured(void) {
  for (const auto& l : s_lists)
    if (l.n) return 1;
  const uint32_t* b = &s_bg2d_sites.count;
  for (int i = 0; i < 7; ++i)
    if (b[i]) return 1;
  return s_masked_n || s_packed_n || s_keep_n || s_scale_n || s_signed_n || s_angle_n || s_sxy_n || s_backdrop_n ||
         s_lvw_n || cone_site_count();
}
// Rebuilds the site filter and the two live flags from the current tables and g_cfg, so it has to
// run after a change to the sites, the mode, margin_override or auto_backdrop.
void gpu_ws_refresh_sites_live(void) {
  std::memset(g_psx_ws_site_filter, 0, sizeof g_psx_ws_site_filter);
  auto mark = [](uint32_t a) {
    // One bit per instruction word, repeating every 256 KiB: 0x00012344 sets bit 17 of entry
    // 0x246, and so does 0x00052344. A clear bit rules a site out, a set bit only permits one, so
    // the queries still compare the full address. Zero is skipped because it marks an unset site.
    if (a) g_psx_ws_site_filter[(a >> 7) & 2047u] |= 1u << ((a >> 2) & 31u);
  };
  for (const auto& l : s_lists)
    for (int i = 0; i < l.n; ++i) mark(l.a[i]);
  for (int i = 0; i < s_masked_n; ++i) mark(s_masked[i].addr);
  for (int i = 0; i < s_packed_n; ++i) mark(s_packed[i].addr);
  for (int i = 0; i < s_keep_n; ++i) mark(s_keep[i].addr);
  for (int i = 0; i < s_scale_n; ++i) mark(s_scale[i].addr);
  for (int i = 0; i < s_signed_n; ++i) mark(s_signed[i].addr);
  for (int i = 0; i < s_angle_n; ++i) mark(s_angle[i].addr);
  // Entries with three vertices mark three addresses. The fold address gets no bit: it is read for
  // verification and no hook answers there.
  for (int i = 0; i < s_sxy_n; ++i)
    for (uint32_t v = 0; v < s_sxy[i].count; ++v) mark(s_sxy[i].addr[v]);
  for (int i = 0; i < s_backdrop_n; ++i) mark(s_backdrop_sites[i]);
  for (int i = 0; i < s_lvw_n; ++i) mark(s_lvw_sites[i]);
  cone_mark_sites(mark);
  const uint32_t* b = &s_bg2d_sites.count;
  for (int i = 0; i < 7; ++i) mark(b[i]);
  // margin_override defaults to -1, meaning none; 0 or more forces the sites live even with mode
  // 0.
  g_psx_ws_sites_live = gpu_ws_sites_configured() && (g_cfg.mode != 0 || g_cfg.margin_override >= 0) ? 1 : 0;
  // Looking for backdrop adds in the code sends the interpreter through its
  // one-at-a-time handlers, which ask.
  g_psx_ws_backdrop_live = g_cfg.auto_backdrop && g_cfg.mode == 2 ? 1 : 0;
  // Backdrop detection needs the hooks even when no site is listed. The gate notification follows
  // once both flags have their final values.
  g_psx_ws_sites_live |= g_psx_ws_backdrop_live;
  psx_native_gates_changed();
}

// ---- membership queries -----------------------------------------------------

#define TAV_WS_LIST_QUERY(name, kind) \
  int name(uint32_t pc) { return s_lists[kind].has(pc) ? 1 : 0; }
// These lists carry no instruction word, so they match on the address alone.
TAV_WS_LIST_QUERY(psx_ws_is_cull_screen_x_site, kScreenX)
TAV_WS_LIST_QUERY(psx_ws_is_cull_bias_site, kBias)
TAV_WS_LIST_QUERY(psx_ws_is_cull_slti_site, kSlti)
TAV_WS_LIST_QUERY(psx_ws_is_cull_range_site, kRange)
TAV_WS_LIST_QUERY(psx_ws_is_cull_bias_lower_site, kBiasLower)
TAV_WS_LIST_QUERY(psx_ws_is_cull_slti_lower_site, kSltiLower)
TAV_WS_LIST_QUERY(psx_ws_is_cull_negsub_site, kNegsub)
TAV_WS_LIST_QUERY(psx_ws_is_cull_vxrange_site, kVxrange)
TAV_WS_LIST_QUERY(psx_ws_is_cull_depth_site, kDepth)
TAV_WS_LIST_QUERY(psx_ws_is_cull_plane_nx_site, kPlaneNx)
TAV_WS_LIST_QUERY(psx_ws_is_cull_xclip_load_site, kXclipLoad)
TAV_WS_LIST_QUERY(psx_ws_is_cull_bltz_site, kBltz)
TAV_WS_LIST_QUERY(psx_ws_is_cull_bgez_site, kBgez)
TAV_WS_LIST_QUERY(psx_ws_is_cull_branch_keep_site, kBranchKeep)
TAV_WS_LIST_QUERY(psx_ws_is_cull_clip_edge_x_load_site, kClipEdge)
#undef TAV_WS_LIST_QUERY

int psx_ws_is_backdrop_site(uint32_t pc) {
  for (int i = 0; i < s_backdrop_n; ++i)
    if (match(s_backdrop_sites[i], pc)) return 1;
  return 0;
}
int psx_ws_is_local_viewport_width_site(uint32_t pc) {
  for (int i = 0; i < s_lvw_n; ++i)
    if (match(s_lvw_sites[i], pc)) return 1;
  return 0;
}
int psx_ws_is_signed_x_bound_site(uint32_t pc, uint32_t word) {
  for (int i = 0; i < s_signed_n; ++i)
    if (match(s_signed[i].addr, pc) && s_signed[i].word == word) return 1;
  return 0;
}
int psx_ws_is_cull_w_imm(uint32_t value) { return is_w_imm(value) ? 1 : 0; }
int psx_ws_auto_cull_on(void) { return g_cfg.auto_cull; }

// Returns the register holding the vertex x for the AND at pc, or 0 when no entry applies; a
// configured register 0 therefore reads as no match. The other vertex instructions and the fold
// word must also be present in guest memory, so a partly replaced routine is not altered.
int psx_ws_sxy_cull_vertex_reg(uint32_t pc, uint32_t word, uint32_t (*read_word)(uint32_t)) {
  const uint32_t k = pc & kPhys;
  for (int i = 0; i < s_sxy_n; ++i) {
    const Sxy& s = s_sxy[i];
    int v = -1;
    for (uint32_t j = 0; j < s.count; ++j)
      if (s.addr[j] == k && s.word[j] == word) v = static_cast<int>(j);
    // Moves on instead of returning because a later entry may list the same address with another
    // word.
    if (v < 0 || !read_word) continue;
    bool ok = read_word(s.fold_addr) == s.fold_word;
    // Vertex v is left out: its word was already compared with the one the caller passed.
    for (uint32_t j = 0; ok && j < s.count; ++j)
      if (static_cast<int>(j) != v && read_word(s.addr[j]) != s.word[j]) ok = false;
    if (ok) return static_cast<int>(s.reg[v]);
  }
  return 0;
}

// True when the words hold both a width and a height compare, in either order, for example SLTI
// with 320 and later SLTIU with 224. One kind alone is not enough, since such a constant can occur
// in unrelated code.
int psx_ws_func_has_screen_cull(const uint32_t* words, int count) {
  bool w = false, h = false;
  for (int i = 0; words && i < count; ++i) {
    const uint32_t op = op_of(words[i]);
    if (op != opc::SLTI && op != opc::SLTIU) continue;
    const uint32_t imm = uimm_of(words[i]);
    if (is_w_imm(imm)) w = true;
    if (is_h_imm(imm)) h = true;
    if (w && h) return 1;
  }
  return 0;
}

// Recognises BLTZ as the left half of a screen test in two shapes: a width compare in the very
// next word, or a sum a + b tested for below zero, followed by a - b compared with the width.
// Anything else, including a bad index, gives 0.
int psx_ws_cull_bltz_at(const uint32_t* words, int count, int index) {
  if (!words || index < 0 || index >= count) return 0;
  const uint32_t b = words[index];
  if (op_of(b) != opc::REGIMM || rt_of(b) != mips::regimm::BLTZ) return 0;
  const uint32_t src = rs_of(b);
  // Does its own bounds check, so the searches below may step past either end of words.
  auto width_test = [&](int i) {
    if (i < 0 || i >= count) return false;
    const uint32_t op = op_of(words[i]);
    return (op == opc::SLTI || op == opc::SLTIU) && is_w_imm(uimm_of(words[i]));
  };
  if (width_test(index + 1)) return 1;
  if (index < 1) return 0;
  const uint32_t add = words[index - 1];
  // The add must directly precede the branch and produce the register it tests; otherwise the sign
  // test belongs to some other value.
  if (mips::decode_op(add) != mips::Op::ADDU || rd_of(add) != src) return 0;
  const uint32_t ars = rs_of(add), art = rt_of(add);
  // Example with index 1: ADDU t0,a,b at 0, BLTZ t0 at 1, NOP at 2, SUBU t1,a,b at 3, SLTI t1,320
  // at 4. The SUBU matches at j = 3 and the width compare at k = 4, so the answer is 1.
  for (int j = index + 1; j <= index + 4 && j < count; ++j) {
    const uint32_t s = words[j];
    // Operand order matters: b - a would not be the opposite edge of a + b.
    if (mips::decode_op(s) == mips::Op::SUBU && rs_of(s) == ars && rt_of(s) == art)
      for (int k = j + 1; k <= j + 2; ++k)
        if (width_test(k)) return 1;
  }
  return 0;
}

// ---- value queries ----------------------------------------------------------

int psx_ws_cull_slti(int32_t rs, int32_t imm) { return static_cast<int64_t>(rs) < static_cast<int64_t>(imm) + x_margin() ? 1 : 0; }
// Moves a left bound outward, where psx_ws_cull_slti moves a right one. With immediate 0 and M =
// 53, x = -40 now gives 0 and x = -54 still gives 1. The 64-bit sums cannot wrap.
int psx_ws_cull_slti_lower(int32_t rs, uint32_t word) {
  return static_cast<int64_t>(rs) < static_cast<int64_t>(imm_i32(word)) - x_margin() ? 1 : 0;
}
// Turns the window [0, imm) into [-M, imm + M) with one unsigned compare. For imm 320 and M = 53:
// x = -40 gives 13 < 426, true; x = 373 gives 426, false; x = -54 wraps to a huge value, false.
int psx_ws_cull_sltiu(uint32_t rs, int32_t imm) {
  const int M = x_margin();
  const uint32_t x = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(rs & 0xFFFFu)));
  return x + static_cast<uint32_t>(M) < static_cast<uint32_t>(imm) + 2u * static_cast<uint32_t>(M) ? 1 : 0;
}
// Like psx_ws_cull_sltiu, but the sum wraps at 16 bits, so whatever sits in the upper half of rs,
// and any carry into it, is dropped. With M = 53 and imm 320, rs = 0x0001FFD8 gives 13 < 426,
// true.
int psx_ws_cull_vxrange(uint32_t rs, int32_t imm) {
  const int M = x_margin();
  const uint32_t imm16 = static_cast<uint32_t>(static_cast<int32_t>(static_cast<int16_t>(imm & 0xFFFF)));
  return ((rs + static_cast<uint32_t>(M)) & 0xFFFFu) < imm16 + 2u * static_cast<uint32_t>(M) ? 1 : 0;
}
int psx_ws_cull_bltz(int32_t rs) { return static_cast<int64_t>(rs) < -static_cast<int64_t>(x_margin()) ? 1 : 0; }
// A negative margin counts as 0 and so cannot narrow the test. With M = 53 the branch is taken
// from -53 upward.
int psx_ws_cull_bgez(int32_t rs) { return static_cast<int64_t>(rs) >= -static_cast<int64_t>(std::max(x_margin(), 0)) ? 1 : 0; }
// For an x held in the upper halfword, hence the factor 65536. With M = 53 the value 0xFFCB0000,
// which is -53 there, is not below the limit and gives 0.
int psx_ws_cull_bltz_hi(int32_t rs) {
  return static_cast<int64_t>(rs) < -(static_cast<int64_t>(std::max(x_margin(), 0)) * 65536) ? 1 : 0;
}
// With a margin, the low half of rs is read as signed and accepted from -4 * M up to but excluding
// rt. For rt = 320 and M = 53, -212 passes and -213 does not. The upper bound stays as passed in.
int psx_ws_cull_sltu_band(uint32_t rs, uint32_t rt) {
  const int M = x_margin();
  if (M <= 0) return rs < rt ? 1 : 0;
  const int32_t x = static_cast<int16_t>(rs & 0xFFFFu);
  return x < static_cast<int32_t>(rt) && x >= -4 * M ? 1 : 0;
}
// Pushes a bound kept in the upper halfword away from zero. With M = 53, 0x0140 becomes 0x01750000
// (320 to 373) and 0xFF60 becomes 0xFF2B0000 (-160 to -213). Zero has no outward side and stays 0.
uint32_t psx_ws_cull_lui_hi(uint32_t imm16, uint32_t unused, uint32_t plain) {
  (void)unused;
  const int M = x_margin();
  if (M <= 0) return plain;
  const int32_t s = static_cast<int16_t>(imm16 & 0xFFFFu);
  if (s > 0) return static_cast<uint32_t>(s + M) << 16;
  if (s < 0) return static_cast<uint32_t>(s - M) << 16;
  return 0;
}
// Same outward move as psx_ws_cull_lui_hi, for a bound held as a plain integer.
int32_t psx_ws_screen_x_bound(int32_t v) {
  const int M = x_margin();
  return v < 0 ? v - M : (v == 0 ? 0 : v + M);
}
// Scales by (320 + 2 * M320) / 320 instead of adding, so it works at any fixed-point position:
// with M320 = 53, 0x00A00000 (160 in the upper half) becomes 0x00D50000 (213). The product needs
// 64 bits.
uint32_t psx_ws_player_x_bound(uint32_t v) {
  const int M = x_margin_320();
  if (M <= 0) return v;
  const int64_t r = (2 * static_cast<int64_t>(M) + 320) * static_cast<int64_t>(static_cast<int32_t>(v)) / 320;
  return static_cast<uint32_t>(r);
}
// With a margin the bound becomes the largest signed value, so no signed x lies beyond it.
uint32_t psx_ws_xclip_bound(uint32_t v) { return x_margin() <= 0 ? v : 0x7FFFFFFFu; }
// Only the two exact edge values move. With w = 320 and M = 53, 0 becomes -53 and 320 becomes 373,
// while 160 passes through as an interior edge.
uint32_t psx_ws_clip_edge_x(uint32_t v, int32_t w) {
  const int M = x_margin();
  if (M <= 0) return v;
  if (v == 0) return static_cast<uint32_t>(-M);
  if (static_cast<int32_t>(v) == w) return static_cast<uint32_t>(w + M);
  return v;
}
// Multiplies by (4/3) / (num/den), which tilts a side plane outward for the wider view: at 16:9
// the factor is 36/48, so 4096 becomes 3072.
int32_t psx_ws_plane_nx(int32_t v) {
  if (x_margin() <= 0) return v;
  return static_cast<int32_t>(div_round(static_cast<int64_t>(v) * 4 * g_cfg.cfg_den, 3 * static_cast<int64_t>(g_cfg.cfg_num)));
}
// The reciprocal ratio of psx_ws_plane_nx: at 16:9 a bound of 3000 becomes 4000. It grows the
// value, hence the clamp.
int32_t psx_ws_depth_bound(int32_t v) {
  if (x_margin() > 0 && 4 * g_cfg.cfg_den > 0)
    return clamp32(div_round(static_cast<int64_t>(v) * 3 * g_cfg.cfg_num, 4 * static_cast<int64_t>(g_cfg.cfg_den)));
  return v;
}
// a is the running AND of the vertices and b the vertex being folded in; bit 15 survives only
// while every x is negative. A vertex at -M or right of it clears that bit: with M = 53, -40
// clears it and -60 does not. The upper halfword is untouched.
uint32_t psx_ws_cull_sxy_and(uint32_t a, uint32_t b) {
  uint32_t r = a & b;
  if (x_margin() > 0 && (r & 0x8000u) && static_cast<int16_t>(b & 0xFFFFu) >= -x_margin()) r &= ~0x8000u;
  return r;
}
int psx_ws_cull_keep_result(int guest_result, int forced) { return x_margin() > 0 ? (forced != 0) : guest_result; }
int psx_ws_masked_reject(uint32_t value, uint32_t mask) { return x_margin() > 0 ? (value & mask) != 0 : value != 0; }

// At a listed site with a margin, the branch outcome is recomputed from the masked bits alone. If
// the mask is 0xC, a value of 1 no longer takes the branch, while 4 still does.
int psx_ws_masked_reject_site(uint32_t pc, uint32_t word, uint32_t value, int taken) {
  if (x_margin() <= 0) return taken;
  for (int i = 0; i < s_masked_n; ++i)
    if (match(s_masked[i].addr, pc) && s_masked[i].word == word) return (value & s_masked[i].mask) != 0;
  return taken;
}
int psx_ws_nclip_branch(uint32_t pc, uint32_t word, int32_t value, int taken) {
  (void)pc, (void)word, (void)value;
  return taken;  // no native-wide NCLIP sites in this build (a mod interface)
}
// Returns 1 when the site is listed, even if the answer is the plain compare; a null out only asks
// whether it is. The operands carry x and the bound in their upper halfwords.
int psx_ws_cull_packed_x_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out) {
  for (int i = 0; i < s_packed_n; ++i) {
    if (!match(s_packed[i].addr, pc) || s_packed[i].word != word) continue;
    if (!out) return 1;
    const int M = x_margin();
    // Widening needs both low halves to be zero; otherwise the words are not pure packed
    // coordinates and the plain unsigned compare stands.
    if (M > 0 && (rs & 0xFFFFu) == 0 && (rt & 0xFFFFu) == 0) {
      // An empty range stays empty; adding 2 * M to it would let coordinates through.
      if (rt == 0) *out = 0;
      else if (rt <= 0x0400FFFFu) {
        // Reached for bounds up to 1024. With M = 53, rs = 0xFFD80000 (-40) and rt = 0x01400000
        // (320) give 13 < 426, true, where the plain compare gives false.
        const int64_t x = static_cast<int16_t>(rs >> 16), rh = rt >> 16;
        *out = static_cast<uint64_t>(x + M) < static_cast<uint64_t>(rh + 2 * M) ? 1 : 0;
      } else {
        *out = rs < rt ? 1 : 0;
      }
    } else {
      *out = rs < rt ? 1 : 0;
    }
    return 1;
  }
  return 0;
}
// Claims the site with or without a margin. Without one it writes the guest's own result, so the
// caller's chain of queries ends here either way.
int psx_ws_cull_keep_site(uint32_t pc, uint32_t word, uint32_t guest, uint32_t* out) {
  for (int i = 0; i < s_keep_n; ++i) {
    if (!match(s_keep[i].addr, pc) || s_keep[i].word != word) continue;
    if (out) *out = x_margin() > 0 ? s_keep[i].result : guest;
    return 1;
  }
  return 0;
}
// Scales by (half + M320) / half, cut toward zero: with half 160 and M320 = 53, 160 becomes 213. A
// half of zero or less returns the value unchanged, which also avoids the division by zero.
int32_t psx_ws_cull_scale(int32_t value, int32_t half) {
  const int M = x_margin_320();
  if (M <= 0 || half <= 0) return value;
  return clamp32(static_cast<int64_t>(value) * (half + M) / half);
}
// Widens one side, then repeats the compare itself; the guest's result was made from unscaled
// operands and cannot be reused. The function code picks signed or unsigned order.
int psx_ws_cull_scale_site(uint32_t pc, uint32_t word, uint32_t rs, uint32_t rt, uint32_t* out) {
  for (int i = 0; i < s_scale_n; ++i) {
    if (!match(s_scale[i].addr, pc) || s_scale[i].word != word) continue;
    if (!out) return 1;
    const int32_t h = static_cast<int32_t>(s_scale[i].half);
    if (s_scale[i].operand) rt = static_cast<uint32_t>(psx_ws_cull_scale(static_cast<int32_t>(rt), h));
    else rs = static_cast<uint32_t>(psx_ws_cull_scale(static_cast<int32_t>(rs), h));
    *out = funct_of(word) == fn::SLT ? (static_cast<int32_t>(rs) < static_cast<int32_t>(rt)) : (rs < rt);
    return 1;
  }
  return 0;
}
// Angles count 4096 to a full turn. The tangent, not the angle, is stretched by (160 + margin) /
// 160, as the screen edge moves along a flat plane: 512 (45 degrees) with margin 53 becomes 604.
int32_t psx_ws_widen_angle_q12(int32_t angle, int32_t margin) {
  if (margin <= 0 || angle == 0) return angle;
  // The unsigned compare catches negative angles as well as those of a quarter turn (1024) or
  // more, where the tangent no longer describes an edge.
  if (static_cast<uint32_t>(angle) > 1023u) return 1023;
  const double kPi = 3.14159265358979323846;
  const double a = angle * 2.0 * kPi / 4096.0;
  const double w = std::atan((margin + 160.0) / 160.0 * std::tan(a));
  const double q = w * 4096.0 / (2.0 * kPi);
  const long r = std::lround(q);
  // Stays strictly between zero and a quarter turn after rounding.
  return static_cast<int32_t>(r < 1 ? 1 : (r > 1023 ? 1023 : r));
}
int psx_ws_angle_site(uint32_t pc, uint32_t word, uint32_t* out) {
  for (int i = 0; i < s_angle_n; ++i) {
    if (!match(s_angle[i].addr, pc) || s_angle[i].word != word) continue;
    // A probe without out leaves before the counters, so the statistics cover only answers that
    // were used.
    if (!out) return 1;
    ++s_angle_calls;
    const int32_t imm = imm_i32(word);
    const int M = x_margin_320();
    if (M <= 0) {
      ++s_angle_identity;
      *out = static_cast<uint32_t>(imm);
      return 1;
    }
    const int32_t w = psx_ws_widen_angle_q12(imm, M);
    s_angle_max_vanilla = std::max(s_angle_max_vanilla, static_cast<uint32_t>(imm));
    s_angle_max_widened = std::max(s_angle_max_widened, static_cast<uint32_t>(w));
    *out = static_cast<uint32_t>(w);
    return 1;
  }
  return 0;
}
// Tests an offset against a view direction whose components are scaled by 4096, with fx paired
// with ox, fz with oy and fy with oz. The height limit is the original one and only the sideways
// limit is widened, so the region is a rectangular pyramid. A cosine of 0 would divide by zero and
// 1024 has no width, hence the range check.
int psx_ws_aspect_cone_contains(int32_t ox, int32_t oy, int32_t oz, int32_t fx, int32_t fz, int32_t fy, int32_t cosine,
                                int32_t margin) {
  if (cosine < 1 || cosine > 1023 || margin < 0) return 0;
  const double H = std::hypot(static_cast<double>(fx), static_cast<double>(fz));
  // A direction straight along the fy axis has no sideways axis, and H divides below.
  if (H < 1) return 0;
  const double v = (static_cast<double>(fx) * ox + static_cast<double>(fz) * oy + static_cast<double>(fy) * oz) / 4096.0;
  // Points level with or behind the viewer are outside; v is the depth along the view direction.
  if (v <= 0) return 0;
  const double c = cosine / 1024.0;
  // Depth times the tangent of the half angle, derived from its cosine. For v = 1000 and cosine
  // 724 it is about 1000.
  const double limit = v * std::sqrt((1 - c * c) / (c * c));
  const double dv = (static_cast<double>(fx) * fy * ox - H * H * oz + static_cast<double>(fy) * fz * oy) / (4096.0 * H);
  if (std::fabs(dv) > limit) return 0;
  const double dh = std::fabs((static_cast<double>(fz) * ox - static_cast<double>(oy) * fx) / H);
  // Continuing with v = 1000: margin 53 raises the sideways limit to about 1331, so an offset of
  // 1200 is inside, though it is outside with margin 0.
  return (margin + 160.0) / 160.0 * limit >= dh ? 1 : 0;
}
void gpu_ws_get_angle_stats(uint64_t* calls, uint64_t* identity, uint32_t* max_vanilla, uint32_t* max_widened) {
  if (calls) *calls = s_angle_calls;
  if (identity) *identity = s_angle_identity;
  if (max_vanilla) *max_vanilla = s_angle_max_vanilla;
  if (max_widened) *max_widened = s_angle_max_widened;
}

// Moves x away from or toward the display centre c, which itself stays fixed. The rounding is
// symmetric about c, so left and right edges move by equal amounts.
int32_t psx_ws_backdrop_x(int32_t v) {
  const int X = display_x(), D = display_width();
  const int c = X + D / 2, d = v - c;
  auto sdiv = [](int64_t n, int64_t den, int64_t half) { return n >= 0 ? (n + half) / den : (n - half) / den; };
  if (g_cfg.mode == 2 && no_veto()) {
    // With X = 0, D = 320 and a configured offset of 53, Dw is 426: x = 0 becomes -53 and x = 320
    // becomes 373.
    const int Dw = D + 2 * configured_offset();
    return static_cast<int32_t>(c + sdiv(static_cast<int64_t>(Dw) * d, D, D / 2));
  }
  // Squash ratio instead: 3/4 on a 320 display takes x = 0 to 40. Mode 0 does not consult the
  // veto.
  if (g_cfg.xnum != g_cfg.xden && (g_cfg.mode == 0 || no_veto()))
    return static_cast<int32_t>(c + sdiv(static_cast<int64_t>(g_cfg.xnum) * d, g_cfg.xden, g_cfg.xden / 2));
  return v;
}

// ---- the site hooks of the interpreter and generated code -------------------

// SLT, SLTU, SLTI, SLTIU: the first query that claims the site decides.
uint32_t psx_ws_site_compare(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t result) {
  // Queries that claim a site write out themselves, possibly with the plain result, so the order
  // below decides when an address is in several tables. a and b are the compared registers; for
  // SLTI and SLTIU the bound comes from the word.
  uint32_t out = result;
  const uint32_t op = op_of(word);
  if (op == opc::SPECIAL) {
    if (funct_of(word) == fn::SLT) {
      if (psx_ws_cull_scale_site(pc, word, a, b, &out) || psx_ws_aspect_cone_site(pc, word, result, &out) ||
          psx_ws_cull_keep_site(pc, word, result, &out))
        return out;
      return result;
    }
    if (psx_ws_cull_packed_x_site(pc, word, a, b, &out) || psx_ws_cull_scale_site(pc, word, a, b, &out) ||
        psx_ws_cull_keep_site(pc, word, result, &out))
      return out;
    if (psx_ws_is_cull_screen_x_site(pc)) return static_cast<uint32_t>(psx_ws_cull_sltu_band(a, b));
    return result;
  }
  const int32_t imm = imm_i32(word);
  if (op == opc::SLTI && psx_ws_aspect_cone_site(pc, word, result, &out)) return out;
  // The second half keeps an unset site, stored as 0, from matching code at address 0.
  if ((pc & kPhys) == s_bg2d_sites.cap && s_bg2d_sites.cap)
    return static_cast<uint32_t>(psx_ws_bg2d_undercap(static_cast<int32_t>(a), imm));
  if (psx_ws_cull_keep_site(pc, word, result, &out)) return out;
  if (op == opc::SLTI) {
    if (psx_ws_is_cull_depth_site(pc)) return static_cast<int32_t>(a) < psx_ws_depth_bound(imm) ? 1u : 0u;
    // A compare with 0 at a screen-x site is a sign test on an x in the upper halfword; other
    // immediates fall through to the lists below.
    if (imm == 0 && psx_ws_is_cull_screen_x_site(pc)) return static_cast<uint32_t>(psx_ws_cull_bltz_hi(static_cast<int32_t>(a)));
    if (psx_ws_is_cull_slti_lower_site(pc)) return static_cast<uint32_t>(psx_ws_cull_slti_lower(static_cast<int32_t>(a), word));
    if (psx_ws_is_cull_slti_site(pc)) return static_cast<uint32_t>(psx_ws_cull_slti(static_cast<int32_t>(a), imm));
    return result;
  }
  if (psx_ws_is_cull_depth_site(pc)) return a < static_cast<uint32_t>(psx_ws_depth_bound(imm)) ? 1u : 0u;
  if (psx_ws_is_cull_vxrange_site(pc)) return static_cast<uint32_t>(psx_ws_cull_vxrange(a, imm));
  // Adds 2 * m to the bound without shifting a, as the shift by m comes from a bias site on the
  // instruction that made a. With m = 53, x = -40 arrives as 13 and is tested against 426. Listing
  // one without the other moves the window off centre.
  if (psx_ws_is_cull_range_site(pc))
    return a < static_cast<uint32_t>(imm) + 2u * static_cast<uint32_t>(psx_ws_activation_margin()) ? 1u : 0u;
  // Does its own shift, unlike the range case, so its operand must not come from a bias site.
  if (psx_ws_is_cull_screen_x_site(pc)) return static_cast<uint32_t>(psx_ws_cull_sltiu(a, imm));
  return result;
}

// Conditional branches on one register (and BEQ/BNE): the site's own test,
// the keep rule, then the masked reject.
int psx_ws_site_branch(uint32_t pc, uint32_t word, uint32_t rs_value, int taken) {
  const uint32_t op = op_of(word);
  const int32_t v = static_cast<int32_t>(rs_value);
  bool link = false;
  if (op == opc::REGIMM) {
    link = mips::regimm_links(word);
    if (!mips::regimm_gez(word)) {
      if (psx_ws_is_cull_bltz_site(pc)) taken = psx_ws_cull_bltz(v);
      else if (psx_ws_is_cull_screen_x_site(pc)) taken = psx_ws_cull_bltz_hi(v);
    } else if (psx_ws_is_cull_bgez_site(pc)) {
      taken = psx_ws_cull_bgez(v);
    }
  }
  // Forces the fall-through path once there is a margin. Linking branches are exempt, since they
  // are calls as well as tests.
  if (!link && taken && x_margin() >= 1 && psx_ws_is_cull_branch_keep_site(pc)) taken = 0;
  // Runs last and recomputes the outcome at its own sites, so it overrides the keep rule where
  // both list the same branch.
  if (op == opc::REGIMM || op == opc::BNE) taken = psx_ws_masked_reject_site(pc, word, rs_value, taken);
  return taken;
}

// ADDI, ADDIU, ORI, LUI, the loads, AND, SUB/SUBU: the value the
// instruction's destination receives.
uint32_t psx_ws_site_value(uint32_t pc, uint32_t word, uint32_t a, uint32_t b, uint32_t result) {
  const uint32_t op = op_of(word), k = pc & kPhys;
  // The layer sites are checked before the opcode, so they work on whichever instruction produces
  // the value.
  if (k == s_bg2d_sites.count && k) return static_cast<uint32_t>(psx_ws_bg2d_cols(static_cast<int32_t>(result)));
  if (k == s_bg2d_sites.startx && k) return static_cast<uint32_t>(psx_ws_bg2d_startx(static_cast<int32_t>(result)));
  if (k == s_bg2d_sites.startcol && k) return static_cast<uint32_t>(psx_ws_bg2d_startcol(static_cast<int32_t>(result), -1));
  if (k == s_bg2d_sites.stream_left && k) return static_cast<uint32_t>(psx_ws_bg2d_stream_left(static_cast<int32_t>(result)));
  if (k == s_bg2d_sites.stream_right && k) return static_cast<uint32_t>(psx_ws_bg2d_stream_right(static_cast<int32_t>(result)));
  const uint32_t rs = rs_of(word), rt = rt_of(word);
  switch (op) {
    case opc::ADDI:
    case opc::ADDIU: {
      uint32_t out;
      if (psx_ws_angle_site(pc, word, &out)) return out;
      // With rs zero the immediate is the whole loaded constant and can be replaced by a widened
      // one; register 0 as the destination would discard it.
      if (op == opc::ADDIU && rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
        return static_cast<uint32_t>(psx_ws_screen_x_bound(imm_i32(word)));
      // The bias pair uses the activation margin, matching the range compare in
      // psx_ws_site_compare. The lower list is tried first, so an address in both is lowered.
      if (const int m = psx_ws_activation_margin()) {
        if (psx_ws_is_cull_bias_lower_site(pc)) return result - static_cast<uint32_t>(m);
        if (psx_ws_is_cull_bias_site(pc)) return result + static_cast<uint32_t>(m);
      }
      return result;
    }
    // ORI zero-extends its immediate, so a bound loaded this way is never negative and can only
    // move right.
    case opc::ORI:
      if (rs == 0 && rt != 0 && psx_ws_is_signed_x_bound_site(pc, word))
        return static_cast<uint32_t>(psx_ws_screen_x_bound(static_cast<int32_t>(uimm_of(word))));
      return result;
    case opc::LUI:
      // Signed-bound sites scale the constant while screen-x sites add M to its upper half; the
      // scaling wins if an address is in both.
      if (psx_ws_is_signed_x_bound_site(pc, word)) return psx_ws_player_x_bound(uimm_of(word) << 16);
      if (psx_ws_is_cull_screen_x_site(pc)) return psx_ws_cull_lui_hi(uimm_of(word), 0, uimm_of(word) << 16);
      return result;
    case opc::LW:
      if (s_lvw_n && psx_ws_is_local_viewport_width_site(pc))
        return static_cast<uint32_t>(psx_ws_local_viewport_width(static_cast<int32_t>(result)));
      if (psx_ws_is_cull_plane_nx_site(pc)) return static_cast<uint32_t>(psx_ws_plane_nx(static_cast<int32_t>(result)));
      if (psx_ws_is_cull_xclip_load_site(pc)) return psx_ws_xclip_bound(result);
      [[fallthrough]];
    // LW also arrives here when none of its own lists matched, so clip edges may be loaded as
    // words or halfwords.
    case opc::LH:
    case opc::LHU:
      if (psx_ws_is_cull_clip_edge_x_load_site(pc)) return psx_ws_clip_edge_x(result, s_clip_edge_width);
      return result;
    case opc::SPECIAL:
      if (funct_of(word) == fn::AND && g_psx_ws_sxy_cull_n > 0) {
        const int v = psx_ws_sxy_cull_vertex_reg(pc, word, psx_read_word);
        // AND does not care about operand order but psx_ws_cull_sxy_and does: the vertex goes
        // second, so the operands are swapped when it sits in rs.
        if (v) return psx_ws_cull_sxy_and(rs == static_cast<uint32_t>(v) ? b : a, rs == static_cast<uint32_t>(v) ? a : b);
        return result;
      }
      // Negating a half extent gives a left limit, which moves out by M: b = 20 with M = 53 yields
      // -73 instead of -20. Unsigned arithmetic wraps without overflow.
      if ((funct_of(word) == fn::SUB || funct_of(word) == fn::SUBU) && rs == 0 && psx_ws_is_cull_negsub_site(pc))
        return 0u - static_cast<uint32_t>(x_margin()) - b;
      return result;
    default:
      return result;
  }
}

// SH: the halfword stored.
uint32_t psx_ws_site_store(uint32_t pc, uint32_t word, uint32_t value) {
  (void)word;
  // The stored halfword is a signed x, so it is sign-extended before the stretch around the centre
  // and cut back to 16 bits after it.
  if (psx_ws_is_backdrop_site(pc))
    return static_cast<uint32_t>(psx_ws_backdrop_x(static_cast<int16_t>(value & 0xFFFFu))) & 0xFFFFu;
  return value;
}

}  // extern "C"
