// Widescreen engine: the automatic HUD of squash mode. A squashed frame is
// stretched on presentation, so the game's 2D interface would come out too
// wide; its primitives are narrowed back by the squash ratio towards an
// anchor (the left edge, the centre or the right edge of the picture).
//
// The interface is found before the GPU runs a frame's ordering table: a
// walk of the list offers every drawing command to the prepass, which keeps
// the small axis-aligned ones drawn in the last slot that holds drawing and
// the panels right behind them, groups them and gives every item a
// horizontal and a vertical anchor. When the decoder later draws such a
// packet it asks for its item, and the item is only trusted while the
// packet's words still hash to what the walk saw; while the list runs, every
// node the DMA visits is checked against the walk's record, and the first
// difference throws the prepass away for the rest of that list.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/mod_memory.h"
#include "gpu/widescreen.h"
#include "widescreen_internal.h"

namespace tav_gpu::ws {
namespace {

// Items past this cap are counted under kCap and dropped one by one, whereas running past
// kMaxNodes throws away the whole record of the list.
constexpr int kMaxItems = 2048;
constexpr int kMaxNodes = 8192;
// Upper bound on the links one walk follows, so that a list without an end marker cannot hang the
// prepass.
constexpr uint32_t kFollowLimit = 0x40001u;
constexpr int kJoinGap = 24;  // band height
constexpr uint16_t kNoRank = 0xFFFFu;
// Stands in for the hash of a node without words. The walk and the later check both use it, so two
// empty nodes compare equal.
constexpr uint64_t kEmptySignature = 0x44BD2BD473CCF799ull;

// The order matters: start_walk clears everything up to kStale in one loop and the last two by
// hand. kBacking and kEnclosed count items that were kept, not refused.
enum Reject { kOpcode, kNotAxis, kDegenerate, kTooBig, kCap, kRank, kStale, kBacking, kEnclosed, kRejects };

// One drawing command that may belong to the interface. x is measured from the left edge of the
// picture, with the draw offset applied, while y is the command's own coordinate. anchor_x and
// vanchor are filled in by ws_ui_prepass_finalize, in the command's own coordinates, so they can
// be applied to raw vertices.
struct Item {
  uint32_t key;
  int32_t x, w, y, h, anchor_x;
  // root is the item's own index until grouping, then the index that names its group. source is
  // the packet key by which the decoder finds the item again.
  uint32_t root, source;
  uint16_t rank;
  // delta is the draw offset minus the framebuffer base: add it to a vertex x to get a display x,
  // subtract it to go back.
  int32_t y2, h2, delta;
  uint8_t opcode, full_width, shared, not_axis;
  int32_t vanchor;
  uint32_t words;
  uint64_t signature;
};

// A list node as the walk saw it. The header is kept whole, so a changed link is noticed as well
// as a changed word count.
struct Node {
  uint32_t key, header, count;
  uint64_t signature;
};

// The first few items that finalize dropped, kept for the JSON report alone.
struct RankDrop {
  int32_t x, y, w, h;
  uint16_t rank;
  uint8_t opcode;
};

// Drawing state followed during the walk. It starts from the GPU's current state and is updated by
// the list's own commands, because the walk runs before the GPU has executed any of them.
struct Walk {
  bool active = false;
  int area_left = 0, area_right = 0, offset_x = 0;
  uint16_t rank = kNoRank, top = kNoRank;
  GpuDisplayInfo di{};
};

struct Prepass {
  Item items[kMaxItems];
  int count = 0;
  int rank = -1;
  // Bumped whenever the record is restarted or thrown away, which tells ws_ui_prepass_find_node
  // that its sorted index is out of date.
  uint32_t gen = 0;
  Node nodes[kMaxNodes];
  int node_count = 0;
  uint16_t order[kMaxNodes];
  uint32_t order_gen = 0xFFFFFFFFu;
  int order_count = -1;
  int dense = 0;
  uint64_t reject[kRejects] = {};
  // Indexed by reason minus one: 1 packet words differ at draw time, 2 node not in the record, 3
  // header differs, 4 word count differs, 5 node words differ. Unlike reject[], these are not
  // cleared at the start of a walk.
  uint64_t stale_why[5] = {};
  uint32_t stale_addr = 0;
  RankDrop rankdrop[8];
  int rankdrop_count = 0;
  uint64_t candidates = 0, transforms = 0;
  Walk walk;
};
Prepass s_pp;
// Which viewport's copy of a shared interface is being drawn; a negative value means none, and
// map_vertex then adds no shift.
int s_shared_copy = -1;

int display_height() {
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  return di.height ? static_cast<int>(di.height) : 240;
}

// Sign-extends an 11-bit coordinate: the shift puts bit 10 in the sign position of a 16-bit value
// and the arithmetic shift brings it back. 0x7FF gives -1 and 0x400 gives -1024.
int32_t vx(uint32_t w) { return static_cast<int32_t>(static_cast<int16_t>(static_cast<uint16_t>(w << 5)) >> 5); }
int32_t vy(uint32_t w) { return vx(w >> 16); }

// The prepass trusts nothing once the list differs from what the walk saw.
void invalidate_prepass(int reason, uint32_t key) {
  if (reason >= 1 && reason <= 5) ++s_pp.stale_why[reason - 1];
  ++s_pp.reject[kStale];
  s_pp.stale_addr = key;
  ++s_pp.gen;
  // With no items left the lookups and both validators return early, so one list adds at most one
  // stale count.
  s_pp.count = 0;
  s_pp.node_count = 0;
  s_pp.dense = 0;
  s_pp.rank = -1;
}

bool ui_gate() { return squash_active() && (g_cfg.mode == 0 || no_veto()); }

// squash(v, A): v moved towards A by the squash ratio, rounded to nearest.
int32_t squash(int64_t v, int64_t a) { return static_cast<int32_t>(a + div_round(g_cfg.xnum * (v - a), g_cfg.xden)); }
// Rounds to nearest and never returns less than 1, so a thin element does not vanish. At a ratio
// of 3/4 a width of 10 gives (30 + 2) / 4 = 8.
int32_t squash_width(int64_t w) {
  const int64_t s = (g_cfg.xnum * w + g_cfg.xden / 2) / g_cfg.xden;
  return static_cast<int32_t>(s < 1 ? 1 : s);
}

// Clears the previous list's record before testing whether the feature is on, so switching it off
// cannot leave old items behind for the decoder to match.
void start_walk() {
  Prepass& p = s_pp;
  ++p.gen;
  p.count = p.node_count = 0;
  p.reject[kEnclosed] = 0;
  p.rank = -1;
  p.dense = 0;
  p.rankdrop_count = 0;
  for (int i = 0; i <= kStale; ++i) p.reject[i] = 0;
  p.reject[kBacking] = 0;
  Walk& w = p.walk;
  w.active = g_cfg.auto_ui_squash && ui_gate();
  if (!w.active) return;
  w.area_left = static_cast<int>(g_gpu.draw_area_left);
  w.area_right = static_cast<int>(g_gpu.draw_area_right);
  w.offset_x = g_gpu.draw_offset_x;
  w.rank = kNoRank;
  w.top = kNoRank;
  gpu_get_display_info(&w.di);
}

// The framebuffer a command draws into: the draw area itself when it is as
// wide as the display, else the display start it belongs to.
int framebuffer_base(const Walk& w) {
  const int dw = static_cast<int>(w.di.width ? w.di.width : 320);
  if (w.area_right - w.area_left + 1 == dw) return w.area_left;
  // An exact match is tried over all framebuffers before a containing one, because wide buffers
  // can overlap. With bases 0 and 320 and a display 640 wide, an area starting at 320 lies inside
  // both, and the first loop picks 320.
  int fb[4];
  const int n = std::min(gpu_ws_framebuffers(fb), 4);
  int base = -1;
  for (int i = 0; i < n && base < 0; ++i)
    if (fb[i] == w.area_left) base = fb[i];
  for (int i = 0; i < n && base < 0; ++i)
    if (w.area_left >= fb[i] && w.area_left < fb[i] + dw) base = fb[i];
  return base < 0 ? static_cast<int>(w.di.display_x) : base;
}

// One node's commands offered to the prepass; words[] holds its count words.
void walk_node_words(const uint32_t* words, uint32_t count, uint32_t node_address) {
  Walk& w = s_pp.walk;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t op = words[i] >> 24;
    const int n = gp0_command_word_count(op);
    // Stops at a command of unknown length, at one that runs past the node's end, and at an upload
    // to video memory, whose following words are pixels and must not be read as commands.
    if (n <= 0 || i + static_cast<uint32_t>(n) > count || (op >= 0xA0 && op <= 0xBF)) break;
    // Noted before the command is offered, so a drawing command the prepass refuses still decides
    // which slot is the last one with drawing.
    if (op >= 0x20 && op <= 0x7F && w.rank != kNoRank && (w.top == kNoRank || w.rank > w.top)) w.top = w.rank;
    // Twelve words hold the longest quad, shaded and textured. Longer commands are cut to twelve.
    uint32_t cmd[12] = {};
    const int m = std::min(n, 12);
    for (int k = 0; k < m; ++k) cmd[k] = words[i + static_cast<uint32_t>(k)];
    // The command's own address: the node's header takes the first 4 bytes, then each word takes
    // 4. It has to lead to the same packet key as the source address the decoder reports later.
    const uint32_t address = hook_resolve(node_address + 4 + 4 * i);
    const int dw = static_cast<int>(w.di.width ? w.di.width : 320);
    ws_ui_prepass_add(cmd, m, address, w.rank == kNoRank ? -1 : w.rank, w.area_right - w.area_left + 1 >= dw,
                      w.offset_x, framebuffer_base(w));
    // State changes are applied after the command was offered and affect the ones behind it. The
    // draw offset is an 11-bit signed field, so 0x0A0 is 160 and 0x7FF is -1.
    if (op == 0xE3) w.area_left = static_cast<int>(words[i] & 0x3FFu);
    else if (op == 0xE4) w.area_right = static_cast<int>(words[i] & 0x3FFu);
    else if (op == 0xE5) w.offset_x = static_cast<int32_t>(words[i] << 21) >> 21;
    i += static_cast<uint32_t>(n);
  }
}

// Counts the node and walks its words; false when the walk must stop.
bool walk_node(uint32_t node_address, uint32_t header, const uint32_t* words) {
  Prepass& p = s_pp;
  if (!p.walk.active) return false;
  // A partial record would make the validators report the remaining nodes as unknown, so the
  // record is dropped whole and the walk ends. With active cleared, the later node and end calls
  // do nothing.
  if (p.node_count >= kMaxNodes) {
    ++p.reject[kCap];
    ++p.gen;
    p.count = p.node_count = 0;
    p.walk.active = false;
    return false;
  }
  // The top byte of the header is the word count, hence at most 255, which is the size of the word
  // buffers used with it.
  const uint32_t count = header >> 24;
  p.nodes[p.node_count++] = {hook_packet_key(node_address), header, count,
                             count ? packet_signature(words, count) : kEmptySignature};
  if (count == 0) {
    ++p.walk.rank;  // 0xFFFF + 1 = 0: the first empty node is slot 0
    return true;
  }
  walk_node_words(words, count, node_address);
  return true;
}

// Untextured quads, flat or shaded, and untextured rectangles of free size: the shapes that
// finalize accepts as a backing panel.
bool solid_panel(uint8_t op) {
  return (op >= 0x28 && op <= 0x2B) || (op >= 0x38 && op <= 0x3B) || (op >= 0x60 && op <= 0x63);
}
bool encloses(const Item& a, const Item& b) {
  return a.x <= b.x && a.x + a.w >= b.x + b.w && a.y <= b.y && a.y + a.h >= b.y + b.h;
}
bool overlaps_x(const Item& a, const Item& b) { return a.x < b.x + b.w && b.x < a.x + a.w; }
// The gap is negative when the two overlap vertically. An item ending at y 20 is near one starting
// at 24, but not near one starting at 25.
bool near_y(const Item& a, const Item& b) {
  const int gap = std::max(a.y, b.y) - std::min(a.y + a.h, b.y + b.h);
  return gap < 5;
}

bool state_word_matches(uint32_t addr, const uint32_t* values, int count) {
  const uint32_t v = psx_read_word(addr);
  for (int i = 0; i < count; ++i)
    if (values[i] == v) return true;
  return false;
}

bool split_recent() { return g_split.left_age <= 8 && g_split.right_age <= 8; }

// Squash (or proportional sizing) of one vertex about the item's anchors.
void map_vertex(const Item& it, double s, int32_t* x, int32_t* y) {
  // The exact comparison works because item_scale returns the literal 1.0 when no resizing
  // applies. In that case y stays untouched and x goes through the integer rounding of squash.
  if (s == 1.0) {
    *x = squash(*x, it.anchor_x);
  } else {
    const double a = it.anchor_x, v = it.vanchor;
    *x = static_cast<int32_t>(it.anchor_x + std::lround((*x - a) * g_cfg.xnum / g_cfg.xden * s));
    *y = static_cast<int32_t>(it.vanchor + std::lround((*y - v) * s));
  }
  // Moves the finished position from the middle of the frame to the middle of one half. With a
  // display 320 wide, copy 1 moves by +80 and copy 0 by -80. The test does not look at the item's
  // shared flag, so the copy number must be reset to a negative value after the shared items are
  // drawn.
  if (s_shared_copy >= 0) {
    const int D = display_width();
    *x += (s_shared_copy == 1 ? 3 * D / 4 : D / 4) - D / 2;
  }
}

// Extra size factor for both axes. A ratio of 3/4 gives p = 1 and no change; a ratio of 1/2 gives
// p = 0.667 and a factor of about 0.816.
double item_scale() {
  if (!g_cfg.auto_ui_proportional || g_cfg.mode == 2 || g_cfg.xden <= 0) return 1.0;
  const double p = 4.0 / 3.0 * g_cfg.xnum / g_cfg.xden;
  return p < 1.0 ? std::sqrt(p) : 1.0;
}

// Step 1 of every transform: a mod's explicit anchor. Returns the anchor x
// (and whether the element follows the projection) when one applies.
bool explicit_anchor(int32_t* anchor, int* projected) {
  if (!ui_gate()) return false;
  int side = 0, proj = 0;
  if (!ws_explicit_hud_anchor_ex(&side, &proj)) return false;
  // A positive side is the right edge, zero the centre and a negative one the left edge.
  const int X = display_x(), D = display_width();
  *anchor = side > 0 ? X + D : (side == 0 ? X + D / 2 : X);
  *projected = proj;
  return true;
}

enum Shape { kPart, kQuad };

// The shared steps of the part and quad forms.
void transform_vertices(int32_t* xs, int32_t* ys, int n, Shape shape) {
  if (!squash_active()) return;
  int32_t a;
  int projected;
  if (explicit_anchor(&a, &projected)) {
    // A projected element is moved as a whole by one shift and keeps its width; any other is
    // narrowed vertex by vertex towards the anchor.
    const int32_t shift = projected ? ws_projected_hud_shift(a) : 0;
    for (int i = 0; i < n; ++i) xs[i] = projected ? xs[i] + shift : squash(xs[i], a);
    return;
  }
  if (g_cfg.mode != 0 && prim_is_tagged()) return;
  if (shape == kQuad && ws_axis_aligned_quad(xs, ys)) {
    const int X = display_x(), D = display_width(), Hd = display_height();
    const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
    const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
    // A quad covering the whole picture keeps its size. The next test also leaves out big ones: on
    // a 320 by 240 display, wider than 160 and taller than 60.
    if (x0 <= X && x1 >= X + D && y0 <= 0 && y1 >= Hd) return;
    if (x1 - x0 > D / 2 && y1 - y0 > Hd / 4) return;
  }
  int idx = -1;
  if (!ws_auto_ui_item_index(&idx)) return;
  const Item* it = &s_pp.items[idx];
  const double s = item_scale();
  for (int i = 0; i < n; ++i) map_vertex(*it, s, &xs[i], &ys[i]);
  ++s_pp.transforms;
}

}  // namespace

// Hashes the words byte by byte, low byte first, so the order of words matters. The word count is
// mixed in at the end. The walk, the draw-time lookup and the node check must all use this same
// function.
uint64_t packet_signature(const uint32_t* w, uint32_t n) {
  uint64_t h = 0x14650FB0739D0383ull;
  for (uint32_t i = 0; i < n; ++i)
    for (int b = 0; b < 4; ++b) {
      h ^= (w[i] >> (8 * b)) & 0xFFu;
      h *= 0x100000001B3ull;
    }
  return (h ^ n) * 0x100000001B3ull;
}

void ui_prepass_reset() {
  Prepass& p = s_pp;
  p.count = p.node_count = 0;
  p.candidates = p.transforms = 0;
  p.dense = 0;
  ++p.gen;
  // The statistics and the JSON report turn this value into -1.
  p.rank = kNoRank;
  p.walk.active = false;
}


}  // namespace tav_gpu::ws

using namespace tav_gpu;
using namespace tav_gpu::ws;

extern "C" {

// Accepts the four vertices in any order, provided each sits on a different corner of their
// bounding box. (0,0), (10,0), (0,5), (10,5) give corners 0, 1, 2 and 3.
int ws_axis_aligned_quad(const int32_t* xs, const int32_t* ys) {
  const int32_t x0 = *std::min_element(xs, xs + 4), x1 = *std::max_element(xs, xs + 4);
  const int32_t y0 = *std::min_element(ys, ys + 4), y1 = *std::max_element(ys, ys + 4);
  int seen = 0;
  for (int i = 0; i < 4; ++i) {
    const bool l = xs[i] == x0, r = xs[i] == x1, t = ys[i] == y0, b = ys[i] == y1;
    if (!(l || r) || !(t || b)) return 0;
    // Bit 0 means right and bit 1 bottom. In a quad of zero width every vertex is both left and
    // right and counts as left, so a corner repeats and the quad is refused.
    const int corner = (r && !l ? 1 : 0) | (b && !t ? 2 : 0);
    if (seen & (1 << corner)) return 0;
    seen |= 1 << corner;
  }
  return seen == 15 ? 1 : 0;
}

// Gives callers outside the same factor that item_scale applies here, so the two formulas must
// stay in step.
double ws_auto_ui_size(void) {
  if (!g_cfg.auto_ui_proportional || g_cfg.mode == 2 || g_cfg.xden <= 0) return 1.0;
  const double x = g_cfg.xnum * (4.0 / 3.0) / g_cfg.xden;
  return x >= 1.0 ? 1.0 : std::sqrt(x);
}

void ws_ui_prepass_add(const uint32_t* words, int n, uint32_t address, int rank, int full_width, int draw_offset_x,
                       int fb_base_x) {
  Prepass& p = s_pp;
  // Rank -1 marks commands met before the first empty node, which belong to no slot.
  if (rank == -1 || !words || n < 1 || n > 12) return;
  if (p.count >= kMaxItems) {
    ++p.reject[kCap];
    return;
  }
  const uint32_t op = words[0] >> 24;
  // Reads past the command's end yield 0, so short commands need no checks of their own below.
  const auto word = [&](int i) { return i < n ? words[i] : 0u; };
  int32_t xs[4], ys[4];
  int nv = 0;
  bool not_axis = false, textured = false, polygon = false;
  int32_t bx0 = 0, by0 = 0, bw = 0, bh = 0;
  if (op >= 0x20 && op <= 0x3F) {
    polygon = true;
    const bool shaded = op & 0x10u;
    textured = op & 0x04u;
    if (op & 0x08u) {
      // Words from one vertex to the next: colour and texture coordinates each add one. A shaded
      // textured quad has its vertices at words 1, 4, 7 and 10.
      const int stride = shaded && textured ? 3 : (shaded || textured ? 2 : 1);
      nv = 4;
      for (int i = 0; i < 4; ++i) xs[i] = vx(word(1 + stride * i)), ys[i] = vy(word(1 + stride * i));
      if (!ws_axis_aligned_quad(xs, ys)) {
        ++p.reject[kNotAxis];
        // Counted as a reject but still stored: finalize may keep a slanted part when the
        // interface around it encloses it. Triangles are stored the same way, without being
        // counted.
        not_axis = true;
      }
    } else {
      const int stride = shaded && textured ? 3 : (shaded || textured ? 2 : 1);
      nv = 3;
      for (int i = 0; i < 3; ++i) xs[i] = vx(word(1 + stride * i)), ys[i] = vy(word(1 + stride * i));
      not_axis = true;
    }
    bx0 = *std::min_element(xs, xs + nv);
    by0 = *std::min_element(ys, ys + nv);
    bw = *std::max_element(xs, xs + nv) - bx0;
    bh = *std::max_element(ys, ys + nv) - by0;
  } else if (op >= 0x60 && op <= 0x7F) {
    bx0 = vx(word(1));
    by0 = vy(word(1));
    textured = op & 0x04u;
    // Bits 3 and 4 of the opcode choose a fixed size: 0x74 is 8 by 8 and 0x7C is 16 by 16. Zero
    // means the size is in the packet.
    switch ((op >> 3) & 3u) {
      case 1: bw = bh = 1; break;
      case 2: bw = bh = 8; break;
      case 3: bw = bh = 16; break;
      default:
        // Textured sizes are masked and untextured ones clamped. A width of 1024 becomes 0 and is
        // refused when textured, but becomes 1023 when untextured.
        if (textured) {
          bw = static_cast<int32_t>(word(3) & 0x3FFu);
          bh = static_cast<int32_t>((word(3) >> 16) & 0x1FFu);
        } else {
          bw = static_cast<int32_t>(word(2) & 0xFFFFu);
          bh = std::min<int32_t>(static_cast<int32_t>(word(2) >> 16), 511);
          if (bw >= 1024) bw = 1023;
        }
        if (bw == 0 || bh == 0) {
          ++p.reject[kDegenerate];
          return;
        }
    }
  } else {
    ++p.reject[kOpcode];
    return;
  }
  const int X = display_x(), D = display_width(), Hd = display_height();
  // The left edge as a display coordinate: the offset moves the vertex into video memory and the
  // framebuffer base is taken off again, so both buffers of a double-buffered game give the same
  // x.
  const int32_t e = draw_offset_x + bx0 - fb_base_x;
  // Too big for an interface element. With X = 0 on a 320 by 240 display: reaching from x 5 or
  // less to 315 or more, wider than 160 and taller than 60, or at least 80 wide and 120 tall.
  if ((e <= X + D / 64 && e + bw >= X + D - D / 64) || (bw > D / 2 && bh > Hd / 4) || (bw >= D / 4 && bh >= Hd / 2)) {
    ++p.reject[kTooBig];
    return;
  }
  const int32_t c = by0 + bh / 2;
  // The vertical band of the item's centre, in steps of 8. A centre at y 108 gives 108 / 24 = 4,
  // hence 32. A centre above the screen counts as band 0.
  const uint32_t band = c >= 0 ? static_cast<uint32_t>((c / kJoinGap) * 8) & 0xFFu : 0u;
  uint32_t key;
  if (polygon && !textured) {
    key = c < 0 ? 1u : band + 1u;
  } else if (polygon) {
    // The texture page sits in the second vertex's texture word, which is word 5 when shaded, as a
    // colour word comes before each later vertex, and word 4 otherwise.
    const uint32_t page = (((op & 0x10u) ? word(5) : word(4)) >> 16) & 0x1FFu;
    const uint32_t k = band ^ (page << 11) ^ ((word(2) >> 16) * 0x9E3779B1u);
    // Flipping bit 0 would turn a value of 1 into 0, so that case is kept as it is and the key is
    // never zero. Rectangles do the same with bit 1.
    key = k == 1u ? 1u : k ^ 1u;
  } else {
    const uint32_t k = band ^ ((word(2) >> 16) * 0x9E3779B1u);
    key = k == 2u ? 2u : k ^ 2u;
  }
  Item& it = p.items[p.count];
  it = Item{key,
            e - X,
            bw,
            by0,
            bh,
            0,
            static_cast<uint32_t>(p.count),
            hook_packet_key(address),
            static_cast<uint16_t>(rank),
            by0,
            bh,
            draw_offset_x - fb_base_x,
            static_cast<uint8_t>(op),
            static_cast<uint8_t>(full_width ? 1 : 0),
            0,
            static_cast<uint8_t>(not_axis ? 1 : 0),
            0,
            static_cast<uint32_t>(n),
            packet_signature(words, static_cast<uint32_t>(n))};
  ++p.count;
}

// Decides which collected items are interface, then groups and anchors them. Marking starts from
// the top slot, spreads to the slot behind it, and finally takes in slanted parts. It must run
// once per walk, after the last node, because it compacts the item array in place.
void ws_ui_prepass_finalize(int top_rank) {
  Prepass& p = s_pp;
  const int n = p.count;
  if (n == 0) return;
  if (top_rank == 0xFFFF || top_rank < 0) {
    p.reject[kRank] = static_cast<uint64_t>(n);
    p.count = 0;
    return;
  }
  p.rank = top_rank;
  const int X = display_x(), D = display_width();
  GpuDisplayInfo di;
  gpu_get_display_info(&di);
  const int Hd = di.height ? static_cast<int>(di.height) : 240;
  const int short_limit = di.height ? static_cast<int>(di.height) / 4 : 60;
  // S becomes the nearest slot behind the top one that holds an axis-aligned item. Slots without
  // such items are passed over.
  int S = -1;
  for (int i = 0; i < n; ++i) {
    const Item& it = p.items[i];
    if (!it.not_axis && it.rank < top_rank && static_cast<int>(it.rank) > S) S = it.rank;
  }
  static uint8_t marked[kMaxItems];
  for (int i = 0; i < n; ++i) marked[i] = !p.items[i].not_axis && p.items[i].rank == top_rank;
  if (S >= 0) {
    // Repeats until a pass marks nothing new, since an item may touch the interface only through
    // another item marked later. Marks are never removed, so the loop ends.
    for (bool again = true; again;) {
      again = false;
      for (int q = 0; q < n; ++q) {
        const Item& it = p.items[q];
        if (marked[q] || it.not_axis || it.rank != S) continue;
        bool is_short;
        // An item wider than a quarter of the display can only join as a solid panel around a
        // marked item. A narrower one can also join by lying close to a marked item, if it is no
        // taller than a quarter of the display.
        if (it.w > D / 4) {
          if (it.opcode < 0x28 || it.opcode > 0x63) continue;
          is_short = false;
        } else {
          is_short = it.h <= short_limit;
        }
        const bool panel = solid_panel(it.opcode);
        bool mark = false;
        for (int m = 0; m < n && !mark; ++m) {
          if (!marked[m] || m == q) continue;
          const Item& o = p.items[m];
          if (panel && encloses(it, o)) mark = true;
          else if (is_short && overlaps_x(it, o) && near_y(it, o)) mark = true;
        }
        if (mark) {
          marked[q] = 1;
          ++p.reject[kBacking];
          again = true;
        }
      }
    }
  }
  for (int t = 0; t < n; ++t) {
    const Item& it = p.items[t];
    if (!it.not_axis || it.rank != top_rank || marked[t]) continue;
    bool any = false;
    int32_t ux0 = 0, uy0 = 0, ux1 = 0, uy1 = 0;
    for (int m = 0; m < n; ++m) {
      const Item& o = p.items[m];
      // Slanted parts are never used as support for each other, so the outcome does not depend on
      // their order.
      if (!marked[m] || o.not_axis) continue;
      if (!(overlaps_x(o, it) && o.y < it.y + it.h && it.y < o.y + o.h)) continue;
      if (!any) ux0 = o.x, uy0 = o.y, ux1 = o.x + o.w, uy1 = o.y + o.h, any = true;
      ux0 = std::min(ux0, o.x), uy0 = std::min(uy0, o.y);
      ux1 = std::max(ux1, o.x + o.w), uy1 = std::max(uy1, o.y + o.h);
    }
    // The test is against the common box of all overlapping items, not any single one. Items
    // covering x 0 to 50 and 50 to 100 together enclose a part from 40 to 60 if their heights
    // cover it too.
    if (any && ux0 <= it.x && ux1 >= it.x + it.w && uy0 <= it.y && uy1 >= it.y + it.h) {
      marked[t] = 1;
      ++p.reject[kEnclosed];
    }
  }
  int kept = 0, dropped = 0;
  for (int i = 0; i < n; ++i) {
    if (marked[i]) {
      // kept never runs ahead of i, so compacting in place overwrites no item that is still to be
      // read.
      p.items[kept++] = p.items[i];
      continue;
    }
    ++dropped;
    if (p.rankdrop_count < 8) {
      const Item& it = p.items[i];
      p.rankdrop[p.rankdrop_count++] = {it.x, it.y, it.w, it.h, it.rank, it.opcode};
    }
  }
  p.reject[kRank] = static_cast<uint64_t>(dropped);
  p.count = kept;
  // Fewer than 32 items are never treated as dense. From 32 on the layout is dense, except in GTE
  // game mode and in a recent native split screen, where it needs a configured state word that
  // matches none of the listed values.
  if (kept < 32) {
    p.dense = 0;
    if (kept == 0) return;
  } else if (g_cfg.gte_game_mode) {
    p.dense = 0;
  } else if (g_local.cfg && g_local.native && split_recent()) {
    p.dense = g_local.state_addr && g_local.state_count > 0 &&
              !state_word_matches(g_local.state_addr, g_local.state_values, g_local.state_count);
  } else {
    p.dense = 1;
  }
  // Static because of its size, so finalize must not run on two threads at once.
  static WsUiItem boxes[kMaxItems];
  for (int i = 0; i < kept; ++i) {
    const Item& it = p.items[i];
    boxes[i] = WsUiItem{static_cast<int>(it.key), it.x, it.w, it.y2, it.h2, 0, i};
  }
  ws_ui_group_assign(boxes, kept, D, p.dense, g_cfg.auto_ui_in_place);
  for (int i = 0; i < kept; ++i) {
    // Turns an anchor measured from the picture's left edge into the command's own coordinates.
    // With X = 0 and a delta of 160, an anchor at 320 becomes 160, the value squash needs for raw
    // vertices.
    p.items[i].anchor_x = X + boxes[i].anchor_x - p.items[i].delta;
    p.items[i].root = static_cast<uint32_t>(boxes[i].group);
  }
  // The extent is taken over the whole group so that its members scale about the same line. On a
  // display 240 high, a group from 10 to 30 gets 10 and one from 200 to 230 gets 230.
  for (int i = 0; i < kept; ++i) {
    int32_t top = p.items[i].y, bottom = p.items[i].y + p.items[i].h;
    for (int j = 0; j < kept; ++j)
      if (p.items[j].root == p.items[i].root)
        top = std::min(top, p.items[j].y), bottom = std::max(bottom, p.items[j].y + p.items[j].h);
    // Above the middle of the screen a group scales about its top, below
    // it about its bottom.
    p.items[i].vanchor = top + bottom < 2 * (Hd / 2) ? top : bottom;
  }
  // A split screen's shared interface: a small group across the middle of
  // the whole frame, drawn with a full-width draw area, is drawn once per
  // player's viewport, centred on it.
  if (!(g_cfg.mode != 2 && split_gate())) return;
  for (int g = 0; g < kept; ++g) {
    // Each group is handled once, at the item whose index is the group's root.
    if (p.items[g].root != static_cast<uint32_t>(g)) continue;
    int32_t x0 = INT32_MAX, x1 = INT32_MIN, y0 = INT32_MAX, y1 = INT32_MIN;
    bool full = true, any = false;
    for (int j = 0; j < kept; ++j) {
      const Item& it = p.items[j];
      if (it.root != static_cast<uint32_t>(g)) continue;
      any = true;
      x0 = std::min(x0, it.x), x1 = std::max(x1, it.x + it.w);
      y0 = std::min(y0, it.y), y1 = std::max(y1, it.y + it.h);
      full = full && it.full_width;
    }
    // With a display 320 wide and 240 high, the group must cross x 160, be at most 160 wide and 60
    // high, and every member must have been drawn with the full-width area.
    if (!any || !full || !(x0 < D / 2 && x1 > D / 2 && x1 - x0 <= D / 2 && y1 - y0 <= Hd / 4)) continue;
    for (int j = 0; j < kept; ++j)
      if (p.items[j].root == static_cast<uint32_t>(g)) {
        p.items[j].shared = 1;
        p.items[j].anchor_x = X + D / 2 - p.items[j].delta;
      }
  }
}

void gpu_ws_set_shared_ui_copy(int copy) { s_shared_copy = copy; }

// Tells the caller whether the current command belongs to a shared group and so has to be drawn
// for each viewport. The lookup reads the GPU's command buffer, so the question must be asked
// while that command is still in it.
int gpu_ws_shared_ui_item(uint32_t op) {
  const bool quad = (op >= 0x28 && op <= 0x2F) || (op >= 0x38 && op <= 0x3F);
  if (!(quad || (op >= 0x60 && op <= 0x7F)) || g_cfg.mode == 2 || !split_gate() || prim_is_tagged()) return 0;
  int idx;
  if (!ws_auto_ui_item_index(&idx)) return 0;
  const uint32_t key = s_pp.items[idx].source;
  for (int i = 0; i < s_pp.count; ++i)
    if (s_pp.items[i].source == key) return s_pp.items[i].shared;
  return 0;
}

// Finds the item of the command now being decoded, by packet key and then by word count and hash.
// A key that matches with different words means the packet was rewritten after the walk, and that
// discards the whole prepass, not just this item.
int ws_auto_ui_item_index(int* index) {
  Prepass& p = s_pp;
  if (!g_cfg.auto_ui_squash || !ui_gate() || p.count == 0) return 0;
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  if (src == kNoSource) return 0;
  const uint32_t key = hook_packet_key(src);
  for (int i = 0; i < p.count; ++i) {
    const Item& it = p.items[i];
    if (it.source != key) continue;
    const uint32_t n = g_gpu.gp0_words_needed;
    if (n >= 1 && n <= 12 && it.words == n && it.signature == packet_signature(g_gpu.gp0_cmd_buf, n)) {
      ++p.candidates;
      if (index) *index = i;
      return 1;
    }
    invalidate_prepass(1, key);
    return 0;
  }
  return 0;
}

void ws_auto_ui_transform_part(int32_t* xs, int32_t* ys) { transform_vertices(xs, ys, 3, kPart); }
void ws_auto_ui_transform_quad(int32_t* xs, int32_t* ys) { transform_vertices(xs, ys, 4, kQuad); }

// Returns 1 when the rectangle was handled and 0 when the caller should draw it as it is. The
// order of the tests follows transform_vertices.
int ws_auto_ui_transform_rect(int32_t* x, int32_t* y, int32_t* w, int32_t* h) {
  if (!squash_active()) return 0;
  int32_t a;
  int projected;
  if (explicit_anchor(&a, &projected)) {
    if (projected) {
      *x += ws_projected_hud_shift(a);
    } else {
      *x = squash(*x, a);
      *w = squash_width(*w);
    }
    return 1;
  }
  if (g_cfg.mode != 0 && prim_is_tagged()) return 0;
  const int X = display_x(), D = display_width(), Hd = display_height();
  if (*x <= X && *x + *w >= X + D && *y <= 0 && *y + *h >= Hd) return 0;
  if (!(*w <= D / 2 || *h <= Hd / 4)) return 0;
  int idx;
  if (!ws_auto_ui_item_index(&idx)) return 0;
  const Item& it = s_pp.items[idx];
  const double s = item_scale();
  // Both corners are mapped and the size is taken from the result, so neighbours in one group
  // still meet after rounding. At 3/4 about 0, rectangles 0 to 11 and 11 to 21 share the edge at
  // 8. The size is held at 1 or more.
  int32_t x0 = *x, y0 = *y, x1 = *x + *w, y1 = *y + *h;
  map_vertex(it, s, &x0, &y0);
  map_vertex(it, s, &x1, &y1);
  *x = x0;
  *y = y0;
  *w = std::max(1, x1 - x0);
  *h = std::max(1, y1 - y0);
  ++s_pp.transforms;
  return 1;
}

int ws_tagged_anchor(int32_t* out) {
  if (!ui_gate() || g_gpu.gp0_cmd_source_addr == kNoSource) return 0;
  // An explicit anchor takes precedence over the tag, except when the picture is presented at
  // native 4:3.
  if (!present_native_43()) {
    int side, proj;
    if (ws_explicit_hud_anchor_ex(&side, &proj)) return 0;
  }
  int anchor;
  if (!tagged_anchor(&anchor)) return 0;
  if (out) *out = anchor;
  return 1;
}

// Returns the new width, or 0 when the sprite was left alone. A tagged anchor comes first, then
// the automatic item, and last, if hud_sprt is set, a guess from the sprite's position.
int ws_sprt_fixed_transform(int32_t* x, int32_t* y, int32_t w, int32_t* h) {
  if (!ui_gate()) return 0;
  int32_t a;
  if (!ws_tagged_anchor(&a)) {
    int32_t ww = w;
    if (ws_auto_ui_transform_rect(x, y, &ww, h)) return ww;
    if (!g_cfg.hud_sprt) return 0;
    const int X = display_x(), D = display_width();
    // c is six times the sprite's centre, which compares it with the thirds of the display without
    // dividing. With D = 320, x = 90 and w = 16 give 588, below 640, so the left edge; x = 100
    // gives 648, so the centre.
    const int64_t c = 3 * (static_cast<int64_t>(w) + 2 * (*x - X));
    a = c < 2 * D ? X : (c > 4 * D ? X + D : X + D / 2);
  }
  *x = squash(*x, a);
  return squash_width(w);
}

// The distance between the anchor and the place where squashing about the centre puts it. At 3/4
// with the centre at 160, an anchor at 320 lands on 280 and the shift is (320 - 240) - (160 - 120)
// = 40. The left edge gets -40 and the centre 0.
int32_t ws_projected_hud_shift(int32_t a) {
  LocalLayout l;
  const int64_t c = (local_layout(&l) ? display_x() : 0) + display_width() / 2;
  const auto r = [](int64_t v) { return div_round(g_cfg.xnum * v, g_cfg.xden); };
  return static_cast<int32_t>((a - r(a)) - (c - r(c)));
}

// ---- the ordering-table walk --------------------------------------------------

int gpu_ws_native_list_begin(void) {
  start_walk();
  return s_pp.walk.active ? 1 : 0;
}

void gpu_ws_native_list_node(uint32_t node_address, uint32_t header, const uint32_t* words) {
  walk_node(node_address, header, words);
}

void gpu_ws_native_list_end(void) {
  if (!s_pp.walk.active) return;
  // Cleared first, so a second end call cannot finalize the already compacted items again.
  s_pp.walk.active = false;
  ws_ui_prepass_finalize(s_pp.walk.top);
}

// Does the same walk by reading the list from the console's memory. A low header part of all ones
// ends the list, and only then are the items finalized.
void gpu_ws_prepass_linked_list(uint32_t list_address) {
  start_walk();
  Prepass& p = s_pp;
  if (!p.walk.active) return;
  uint32_t a = hook_resolve(list_address);
  uint32_t words[255];
  for (uint32_t followed = 0; followed < kFollowLimit; ++followed) {
    const uint32_t header = psx_read_word(a);
    const uint32_t count = header >> 24;
    for (uint32_t i = 0; i < count; ++i) words[i] = psx_read_word(hook_resolve(a + 4 + 4 * i));
    // walk_node refuses a node when the record is full; control then reaches the clean-up below,
    // which leaves no items.
    if (!walk_node(a, header, words)) break;
    if ((header & 0xFFFFFFu) == 0xFFFFFFu) {
      p.walk.active = false;
      ws_ui_prepass_finalize(p.walk.top);
      return;
    }
    a = hook_resolve(header & 0xFFFFFFu);
  }
  // No end in sight (a cyclic list): no prepass for this list.
  p.walk.active = false;
  p.count = p.node_count = 0;
  ++p.gen;
}

// Binary search over an index that is sorted on first use after the record changes. Nodes with the
// same key are ordered by visit, so the earliest one is returned; -1 means the key is not in the
// record.
int ws_ui_prepass_find_node(uint32_t key) {
  Prepass& p = s_pp;
  if (p.order_gen != p.gen || p.order_count != p.node_count) {
    for (int i = 0; i < p.node_count; ++i) p.order[i] = static_cast<uint16_t>(i);
    std::sort(p.order, p.order + p.node_count, [&](uint16_t a, uint16_t b) {
      return p.nodes[a].key != p.nodes[b].key ? p.nodes[a].key < p.nodes[b].key : a < b;
    });
    p.order_gen = p.gen;
    p.order_count = p.node_count;
  }
  const uint16_t* it = std::lower_bound(p.order, p.order + p.node_count, key,
                                        [&](uint16_t i, uint32_t k) { return p.nodes[i].key < k; });
  if (it == p.order + p.node_count || p.nodes[*it].key != key) return -1;
  return *it;
}

// Compares the header alone, which covers both the link and the word count. With no items there is
// nothing to protect, and the check is skipped.
void gpu_ws_validate_linked_list_header(uint32_t node_address, uint32_t header) {
  Prepass& p = s_pp;
  if (p.count == 0) return;
  const uint32_t key = hook_packet_key(hook_resolve(node_address));
  const int i = ws_ui_prepass_find_node(key);
  if (i < 0) return invalidate_prepass(2, key);
  if (p.nodes[i].header != header) invalidate_prepass(3, key);
}

// Reads the node's words again and compares their hash with the walk's. This catches a packet
// changed between the walk and the moment the DMA reaches it.
void gpu_ws_validate_linked_list_node(uint32_t node_address, uint32_t word_count) {
  Prepass& p = s_pp;
  if (p.count == 0) return;
  const uint32_t a = hook_resolve(node_address);
  const uint32_t key = hook_packet_key(a);
  const int i = ws_ui_prepass_find_node(key);
  if (i < 0) return invalidate_prepass(2, key);
  const Node& nd = p.nodes[i];
  if (nd.count != word_count) return invalidate_prepass(4, key);
  uint64_t sig = kEmptySignature;
  if (word_count) {
    uint32_t words[255];
    const uint32_t n = std::min<uint32_t>(word_count, 255);
    for (uint32_t k = 0; k < n; ++k) words[k] = psx_read_word(hook_resolve(a + 4 + 4 * k));
    sig = packet_signature(words, n);
  }
  if (sig != nd.signature) invalidate_prepass(5, key);
}

void gpu_ws_get_auto_ui_stats(GpuWsAutoUiStats* out) {
  if (!out) return;
  const Prepass& p = s_pp;
  std::memset(out, 0, sizeof *out);
  out->count = p.count;
  out->rank = p.rank == kNoRank ? -1 : p.rank;
  out->dense = p.dense;
  out->node_count = p.node_count;
  out->gen = p.gen;
  for (int i = 0; i < kRejects; ++i) out->reject[i] = p.reject[i];
  for (int i = 0; i < 5; ++i) out->stale_why[i] = p.stale_why[i];
  out->stale_addr = p.stale_addr;
  out->candidates = p.candidates;
  out->shared_copy = s_shared_copy;
  out->transforms = p.transforms;
}

int gpu_ws_auto_ui_item_at(int index, GpuWsAutoUiItem* out) {
  const Prepass& p = s_pp;
  if (index < 0 || index >= p.count || !out) return 0;
  const Item& it = p.items[index];
  *out = GpuWsAutoUiItem{it.key, it.x, it.w, it.y, it.h, it.anchor_x, it.vanchor, it.root, it.source, it.rank,
                         it.opcode, it.shared};
  return 1;
}

// Writes the members of a JSON object without the outer braces and returns the length written. n
// is the full item count, so a reader can tell when the list was cut short by the buffer.
int psx_ws_ui_groups_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const Prepass& p = s_pp;
  int n = 0;
  const auto put = [&](const char* fmt, auto... args) {
    if (n >= size) return;
    const int m = std::snprintf(buf + n, static_cast<size_t>(size - n), fmt, args...);
    // snprintf returns the length it wanted, so n is held at size - 1, where the terminating zero
    // stands.
    n = m < 0 ? n : std::min(size - 1, n + m);
  };
  const auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  const int active = squash_active() && (g_cfg.mode == 0 || no_veto());
  put("\"active\":%d,\"squash\":%d,\"dense\":%d,\"rank\":%d,\"disp_x\":%d,\"disp_w\":%d,\"join_gap\":%d,"
      "\"rejected\":{\"opcode\":%llu,\"not_axis\":%llu,\"degenerate\":%llu,\"too_big\":%llu,\"cap\":%llu,"
      "\"rank\":%llu,\"stale\":%llu},\"stale_why\":[%llu,%llu,%llu,%llu,%llu],\"stale_addr\":\"0x%08X\","
      "\"backing_panels\":%llu,\"enclosed_parts\":%llu,\"n\":%d,\"rank_dropped\":[",
      active, g_cfg.auto_ui_squash, p.dense, p.rank == kNoRank ? -1 : p.rank, display_x(), display_width(), kJoinGap,
      u(p.reject[kOpcode]), u(p.reject[kNotAxis]), u(p.reject[kDegenerate]), u(p.reject[kTooBig]), u(p.reject[kCap]),
      u(p.reject[kRank]), u(p.reject[kStale]), u(p.stale_why[0]), u(p.stale_why[1]), u(p.stale_why[2]),
      u(p.stale_why[3]), u(p.stale_why[4]), p.stale_addr, u(p.reject[kBacking]), u(p.reject[kEnclosed]), p.count);
  // An entry is begun only with 120 bytes left, 220 for items, so that entries are left out whole
  // and not cut in the middle.
  for (int i = 0; i < p.rankdrop_count && size - n >= 120; ++i) {
    const RankDrop& r = p.rankdrop[i];
    put("%s{\"op\":\"%02x\",\"rank\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d}", i ? "," : "", r.opcode, r.rank, r.x,
        r.w, r.y, r.h);
  }
  put("],\"items\":[");
  for (int i = 0; i < p.count && size - n >= 220; ++i) {
    const Item& it = p.items[i];
    const int c = it.y + it.h / 2;
    // The band number itself, 0 to 31, where the item key holds it times 8: a centre at y 108
    // shows 4 here.
    const int band = c < 0 ? 0 : (c / kJoinGap) & 0x1F;
    const int family = it.opcode >= 0x60 ? 2 : 1;
    put("%s{\"i\":%d,\"op\":\"%02x\",\"key\":\"%08x\",\"root\":%u,\"x\":%d,\"w\":%d,\"y\":%d,\"h\":%d,\"band\":%d,"
        "\"family\":%d,\"anchor\":%d,\"src\":\"%08x\"}",
        i ? "," : "", i, it.opcode, it.key, it.root, it.x, it.w, it.y, it.h, band, family, it.anchor_x, it.source);
  }
  put("]");
  return n;
}

}  // extern "C"
