// The launcher's backdrops (see the header). The column scene is computed
// afresh every frame from the time; only the column field is kept.
#include "launcher/ui/launcher_ui_backdrops.h"

#include <imgui.h>

#include <algorithm>
#include <array>
#include <cmath>

#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace ps2_background_detail {

// Paints the window's backdrop into ImGui draw lists, choosing between a flat gradient and a 3D
// scene by the current theme. The scene has no depth buffer: faces of columns and cubes are
// gathered in a fixed array, sorted by distance and filled from far to near, with a column top's
// speckles and shadows added right after its own fill. One Camera per frame feeds both the
// projection and the depth order, so the two must describe the same eye. Variation comes from
// hashing fixed seeds, which keeps columns and speckles identical from frame to frame while time
// moves the camera, cubes and lights.
uint32_t scene_hash(uint32_t x) {
  x ^= x >> 16;
  x *= 0x7FEB352Du;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return x;
}

// Uses the low 16 bits, and both ends can occur: an input of 0 hashes to 0 and gives 0.0, while
// 0xFFFF gives 1.0.
float scene_unit(uint32_t x) { return static_cast<float>(scene_hash(x) & 0xFFFFu) / 65535.0f; }

float cell_value(uint32_t i) {
  uint32_t x = i * 0x7D7B7073u + 0x767F4D91u;
  x ^= x >> 15;
  x *= 0x846CA68Bu;
  x ^= x >> 16;
  return static_cast<float>(x & 0xFFFFu) / 65535.0f;
}

// Ranks the 120 cells of a 12 by 10 grid by their hash and keeps the first 90, which leaves 30
// scattered gaps. The initialiser of the static runs once, on the first call.
const Column* columns() {
  static const std::array<Column, kColumnCount> field = [] {
    std::array<int, 120> cells{};
    for (int i = 0; i < 120; ++i) cells[i] = i;
    std::sort(cells.begin(), cells.end(), [](int a, int b) {
      const float va = cell_value(static_cast<uint32_t>(a)), vb = cell_value(static_cast<uint32_t>(b));
      // Equal hashes fall back to the cell number, so the order, and with it the choice of cells,
      // does not depend on how the sort treats ties.
      return va != vb ? va < vb : a < b;
    });
    std::array<Column, kColumnCount> out{};
    for (int k = 0; k < kColumnCount; ++k) {
      const int c = cells[k];
      Column& col = out[k];
      // The grid is centred on the origin: cell 47 is column 11, row 3, so x = 5.5 * 2.25 = 12.375
      // and z = -1.5 * 1.72 = -2.58. The row needs the integer division.
      col.x = (c % 12 - 5.5f) * 2.25f;
      col.z = (c / 12 - 4.5f) * 1.72f;
      // Width and depth stay below the grid spacing of 2.25 and 1.72, so neighbouring columns do
      // not touch.
      col.width = 1.58f;
      col.depth = 1.36f;
      col.seed = static_cast<uint32_t>(47 * c + 809);
      // Heights run from 3.3 to 11.9.
      col.height = 3.3f + 8.6f * scene_unit(col.seed);
    }
    return out;
  }();
  return field.data();
}

Camera camera_at(float time, ImVec2 pos, ImVec2 size) {
  if (!std::isfinite(time)) time = 0.0f;
  Camera c{};
  c.yaw = 0.025f + 0.035f * std::sin(0.045f * time);
  // Eases the camera in over the first six seconds, from distance 31 to 30. At three seconds p is
  // 0.5, the eased part is 2 * 0.25 = 0.5 and the distance 30.5.
  const float p = std::min(1.0f, std::max(0.0f, time / 6.0f));
  c.distance = 31.0f - (3.0f - 2.0f * p) * p * p;
  // The eye sits `distance` above the aim point (0, 2.6, 0) and 1.65 to its side; this is the
  // straight line between them.
  c.length = std::sqrt(c.distance * c.distance + 1.65f * 1.65f);
  c.x0 = pos.x, c.y0 = pos.y, c.w = size.x, c.h = size.y;
  return c;
}

// Distance from the eye measured along the view direction. The aim point gives exactly `length`,
// and higher points give less, being nearer to the eye.
float depth_of(const Camera& c, float x, float y, float z) {
  const float along = x * std::sin(c.yaw) + z * std::cos(c.yaw);
  return c.length - (1.65f / c.length) * along - (c.distance / c.length) * (y - 2.6f);
}

ImVec2 project(const Camera& c, float x, float y, float z) {
  // The depth is held at 2 or more, so a point close to or behind the eye neither divides by zero
  // nor flips over. The scale follows the height alone; a wider window shows more of the scene at
  // the same size.
  const float s = 0.92f * c.h / std::max(2.0f, depth_of(c, x, y, z));
  const float sn = std::sin(c.yaw), cs = std::cos(c.yaw);
  const float along = x * sn + z * cs;
  return ImVec2(c.x0 + c.w * 0.5f + (x * cs - z * sn) * s,
                c.y0 + c.h * 0.5f - ((y - 2.6f) * (1.65f / c.length) - along * (c.distance / c.length)) * s);
}

bool shadow_on(const Column& top, const Column& other, float* ox0, float* oz0, float* ox1, float* oz1) {
  const float diff = other.height - top.height;
  if (diff <= 0.0f) return false;
  // The shadow slides by the height difference: a column 4 taller casts it 1.24 along x and -0.68
  // along z. These factors must agree with the light direction in add_cube. The shadow keeps the
  // caster's full size.
  const float sx = other.x + 0.31f * diff, sz = other.z - 0.17f * diff;
  const float x0 = std::max(top.x - top.width * 0.5f, sx - other.width * 0.5f);
  const float x1 = std::min(top.x + top.width * 0.5f, sx + other.width * 0.5f);
  const float z0 = std::max(top.z - top.depth * 0.5f, sz - other.depth * 0.5f);
  const float z1 = std::min(top.z + top.depth * 0.5f, sz + other.depth * 0.5f);
  // Rectangles that merely touch cast nothing, and the outputs are then left unwritten.
  if (x0 >= x1 || z0 >= z1) return false;
  *ox0 = x0, *oz0 = z0, *ox1 = x1, *oz1 = z1;
  return true;
}

}  // namespace ps2_background_detail

namespace {

using namespace ps2_background_detail;

struct V3 {
  float x, y, z;
};
// One quad waiting to be sorted. For a side, corners 0 and 1 are the ground edge and 2 and 3 the
// top edge, an order recolour_side relies on. The depth is the mean over the corners.
struct Face {
  V3 corner[4];
  ImU32 colour;
  float depth;
  int column;  // -1 unless this is a column's top
  bool side;
};

ImU32 rgb(float r, float g, float b, int a = 255) {
  auto c = [](float v) { return static_cast<int>(std::min(255.0f, std::max(0.0f, v))); };
  return IM_COL32(c(r), c(g), c(b), a);
}

float signed_area(ImVec2 a, ImVec2 b, ImVec2 c) { return (b.x - a.x) * (c.y - a.y) - (c.x - a.x) * (b.y - a.y); }

// ImGui's anti-aliased fill expects one winding direction, and projection can turn a quad either
// way round, so the corner order is reversed when the signed area is negative.
void quad(ImDrawList* dl, const Camera& cam, const V3* k, ImU32 colour) {
  ImVec2 p[4];
  for (int i = 0; i < 4; ++i) p[i] = project(cam, k[i].x, k[i].y, k[i].z);
  if (signed_area(p[0], p[1], p[2]) < 0)
    dl->AddQuadFilled(p[0], p[3], p[2], p[1], colour);
  else
    dl->AddQuadFilled(p[0], p[1], p[2], p[3], colour);
}

void top_rect(ImDrawList* dl, const Camera& cam, float y, float x0, float z0, float x1, float z1, ImU32 colour) {
  const V3 k[4] = {{x0, y, z0}, {x1, y, z0}, {x1, y, z1}, {x0, y, z1}};
  quad(dl, cam, k, colour);
}

// The side faces darken towards the ground: every vertex the quad produced
// takes the face colour faded to the floor by its place between the
// ground edge and the top edge.
void recolour_side(ImDrawList* dl, int from, const Camera& cam, const Face& f) {
  const ImVec2 a = project(cam, f.corner[0].x, f.corner[0].y, f.corner[0].z);
  const ImVec2 b = project(cam, f.corner[1].x, f.corner[1].y, f.corner[1].z);
  const ImVec2 c = project(cam, f.corner[2].x, f.corner[2].y, f.corner[2].z);
  const ImVec2 d = project(cam, f.corner[3].x, f.corner[3].y, f.corner[3].z);
  // The gradient runs on screen from the middle of the ground edge to the middle of the top edge.
  const ImVec2 m0((a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f), m1((c.x + d.x) * 0.5f, (c.y + d.y) * 0.5f);
  const ImVec2 dir(m1.x - m0.x, m1.y - m0.y);
  const float len2 = dir.x * dir.x + dir.y * dir.y;
  const float R = static_cast<float>(f.colour & 0xFF), G = static_cast<float>((f.colour >> 8) & 0xFF),
              B = static_cast<float>((f.colour >> 16) & 0xFF);
  // Starts at the vertex count taken before the quad was added, so earlier shapes keep their
  // colours.
  for (int i = from; i < dl->VtxBuffer.Size; ++i) {
    ImDrawVert& v = dl->VtxBuffer[i];
    // An edge pair that projects to almost one point has no usable direction; the face then keeps
    // its full colour.
    float t = 1.0f;
    if (len2 >= 0.001f * 0.001f) {
      t = ((v.pos.x - m0.x) * dir.x + (v.pos.y - m0.y) * dir.y) / len2;
      t = std::min(1.0f, std::max(0.0f, t));
      t = t * t * (3.0f - 2.0f * t);
    }
    // The vertex's own alpha is kept because the anti-aliasing fringe has transparent outer
    // vertices, which would otherwise become a hard rim.
    const ImU32 alpha = v.col & 0xFF000000u;
    // At t = 0 the colour equals the scene's background fill, so columns sink into the floor. A
    // red of 122 at t = 0.5 becomes 72.
    v.col = (rgb(22 + (R - 22) * t, 22 + (G - 22) * t, 24 + (B - 24) * t) & 0x00FFFFFFu) | alpha;
  }
}

V3 turn(V3 v, float a, float b, float y) {
  // about x by b, then about y by a, then about z by y
  V3 r{v.x, v.y * std::cos(b) - v.z * std::sin(b), v.y * std::sin(b) + v.z * std::cos(b)};
  r = {r.x * std::cos(a) + r.z * std::sin(a), r.y, -r.x * std::sin(a) + r.z * std::cos(a)};
  return {r.x * std::cos(y) - r.y * std::sin(y), r.x * std::sin(y) + r.y * std::cos(y), r.z};
}

void add_cube(Face* faces, int& n, const Camera& cam, V3 centre, float half, float a, float b, float y, int front,
              int back) {
  // Corner numbers are bits: 1 is +x, 2 is +y, 4 is +z, so corner 5 is (+, -, +). The rows must
  // stay in step with kNormals.
  static const int kFaces[6][4] = {{0, 1, 3, 2}, {4, 6, 7, 5}, {0, 4, 5, 1}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 5, 7, 3}};
  static const V3 kNormals[6] = {{0, 0, -1}, {0, 0, 1}, {0, -1, 0}, {0, 1, 0}, {-1, 0, 0}, {1, 0, 0}};
  const V3 eye{1.65f * std::sin(cam.yaw), 2.6f + cam.distance, 1.65f * std::cos(cam.yaw)};
  for (int f = 0; f < 6 && n < kMaxFaces; ++f) {
    Face& out = faces[n++];
    float depth = 0;
    for (int k = 0; k < 4; ++k) {
      const int c = kFaces[f][k];
      const V3 local{(c & 1) ? half : -half, (c & 2) ? half : -half, (c & 4) ? half : -half};
      const V3 w = turn(local, a, b, y);
      out.corner[k] = {centre.x + w.x, centre.y + w.y, centre.z + w.z};
      depth += depth_of(cam, out.corner[k].x, out.corner[k].y, out.corner[k].z);
    }
    const V3 nn = turn(kNormals[f], a, b, y);
    const float l = std::max(0.0f, nn.x * -0.31f + nn.y * 0.93f + nn.z * 0.17f);
    // Picks the opacity, not whether to draw: faces turned away are kept, fainter, so the cube
    // looks like glass.
    const bool facing = nn.x * (eye.x - centre.x) + nn.y * (eye.y - centre.y) + nn.z * (eye.z - centre.z) > 0;
    out.colour = rgb(std::min(255.0f, 61 + 62 * l), std::min(255.0f, 71 + 62 * l), std::min(255.0f, 97 + 71 * l),
                     facing ? front : back);
    out.depth = depth / 4;
    out.column = -1;
    out.side = false;
  }
}

void set_face(Face& f, const Camera& cam, const V3 (&k)[4], ImU32 colour, int column, bool side) {
  float depth = 0;
  for (int i = 0; i < 4; ++i) {
    f.corner[i] = k[i];
    depth += depth_of(cam, k[i].x, k[i].y, k[i].z);
  }
  f.colour = colour;
  f.depth = depth / 4;
  f.column = column;
  f.side = side;
}

}  // namespace

void draw_ps2_startup_background(ImDrawList* dl, ImVec2 pos, ImVec2 size, float time) {
  // Written as negated comparisons so that a NaN size is refused as well.
  if (!dl || !(size.x > 0) || !(size.y > 0)) return;
  // Repeated here although camera_at checks its own copy: the cubes and lights use time directly,
  // and NaN depths would break the ordering std::sort needs.
  if (!std::isfinite(time)) time = 0.0f;
  const Camera cam = camera_at(time, pos, size);
  const ImVec2 end(pos.x + size.x, pos.y + size.y);
  dl->PushClipRect(pos, end, true);
  dl->AddRectFilled(pos, end, IM_COL32(22, 22, 24, 255));
  const ImVec2 glow = project(cam, 0, 4, 0);
  // Eight nearly transparent discs, from 0.376 down to 0.152 of the height, pile up towards the
  // centre and form a soft glow.
  for (int n = 8; n >= 1; --n) dl->AddCircleFilled(glow, (0.12f + 0.032f * n) * size.y, IM_COL32(29, 45, 102, 5), 32);

  const Column* cols = columns();
  const float camx = 1.65f * std::sin(cam.yaw), camz = 1.65f * std::cos(cam.yaw);
  // The array holds every face: 90 columns with at most two sides and a top make 270, and eight
  // cubes add 48, which is 318 of 320. Adding columns or cubes means raising kMaxFaces.
  Face faces[kMaxFaces];
  int n = 0;
  for (int i = 0; i < kColumnCount; ++i) {
    const Column& c = cols[i];
    const float xl = c.x - c.width / 2, xr = c.x + c.width / 2, zn = c.z - c.depth / 2, zf = c.z + c.depth / 2;
    const float h = c.height, r = std::hypot(c.x, c.z);
    // A seeded brightness of 0.66 to 1.05, dimmed with distance from the centre beyond 7. At r =
    // 10 the dimming factor is 1 - 0.38 / 3, about 0.87.
    const float u = (0.66f + 0.39f * scene_unit(c.seed + 5)) * (1 - 0.38f * std::min(1.0f, std::max(0.0f, (r - 7) / 9)));
    const float g = std::max(0.0f, 1 - r / 14);
    const ImU32 A = rgb(48 * u, 53 * u, 65 * u + 14 * g), B = rgb(69 * u, 74 * u, 87 * u + 15 * g);
    // A wall is added just when the eye lies beyond it. An eye between xl and xr sees neither of
    // the two x walls.
    if (n < kMaxFaces && (xr < camx || xl > camx)) {
      const float x = xr < camx ? xr : xl;
      const V3 k[4] = {{x, 0, zn}, {x, 0, zf}, {x, h, zf}, {x, h, zn}};
      set_face(faces[n++], cam, k, xr < camx ? A : B, -1, true);
    }
    if (n < kMaxFaces && (zf < camz || zn > camz)) {
      const float z = zf < camz ? zf : zn;
      const V3 k[4] = {{xl, 0, z}, {xr, 0, z}, {xr, h, z}, {xl, h, z}};
      set_face(faces[n++], cam, k, zf < camz ? B : A, -1, true);
    }
    if (n < kMaxFaces) {
      const V3 k[4] = {{xl, h, zn}, {xr, h, zn}, {xr, h, zf}, {xl, h, zf}};
      set_face(faces[n++], cam, k, rgb(174 * u, 180 * u, 195 * u), i, false);
    }
  }
  static const V3 kCubes[4] = {{-8.5f, 11, -4.7f}, {7.6f, 11.3f, -4}, {-7.8f, 11.4f, 6.3f}, {-1, 12.1f, -0.3f}};
  for (int j = 0; j < 4; ++j) {
    const V3 centre{kCubes[j].x, kCubes[j].y + 0.25f * std::sin(1.6f * j + 0.5f * time), kCubes[j].z};
    const float y = 0.42f * j + 0.11f * time;
    // Each site has two nested cubes; the fainter outer one and the inner one turn in opposite
    // directions about x.
    add_cube(faces, n, cam, centre, 1.37f, 0.29f * time + 1.4f * j, 0.2f * time + 1.4f * j, y, 63, 31);
    add_cube(faces, n, cam, centre, 0.86f, 0.21f * time + 1.4f * j, -0.17f * time + 1.4f * j, y, 104, 56);
  }
  // Larger depth first, so nearer faces cover farther ones and translucent cubes blend over what
  // lies behind them.
  std::sort(faces, faces + n, [](const Face& a, const Face& b) { return a.depth > b.depth; });
  for (int i = 0; i < n; ++i) {
    const Face& f = faces[i];
    const int from = dl->VtxBuffer.Size;
    quad(dl, cam, f.corner, f.colour);
    if (f.side) recolour_side(dl, from, cam, f);
    if (f.column < 0) continue;
    const Column& c = cols[f.column];
    const float xl = c.x - c.width / 2, zn = c.z - c.depth / 2;
    for (int s = 0; s < 24; ++s) {
      const uint32_t k = 173u * static_cast<uint32_t>(s);
      // A speckle starts at most 0.92 across and is at most 0.05 wide, so it ends by 0.97 and
      // stays on the top.
      const float sx = xl + (0.04f + 0.88f * scene_unit(c.seed + k + 1)) * c.width;
      const float sz = zn + (0.04f + 0.88f * scene_unit(c.seed + k + 2)) * c.depth;
      const float ex = (0.018f + 0.032f * scene_unit(c.seed + k + 3)) * c.width;
      const float ez = (0.018f + 0.032f * scene_unit(c.seed + k + 4)) * c.depth;
      top_rect(dl, cam, c.height, sx, sz, sx + ex, sz + ez,
               s % 2 == 0 ? IM_COL32(9, 12, 20, 22) : IM_COL32(235, 237, 244, 18));
    }
    int shadows = 0;
    // Stops after four shadows, taken in column order, which bounds how dark a top can get.
    for (int o = 0; o < kColumnCount && shadows < 4; ++o) {
      float x0, z0, x1, z1;
      if (o == f.column || !shadow_on(c, cols[o], &x0, &z0, &x1, &z1)) continue;
      top_rect(dl, cam, c.height, x0, z0, x1, z1, IM_COL32(8, 12, 25, 92));
      ++shadows;
    }
  }
  // Seven circling lights, each made of three discs. They are drawn after the sorted faces, so no
  // column hides them.
  for (int j = 0; j < 7; ++j) {
    const float a = (0.4f + 0.033f * j) * time + 0.897f * j, r = 4 + 0.38f * j;
    const ImVec2 p = project(cam, r * std::cos(a), 10.3f + 1.5f * std::sin(1.3f * a), r * std::sin(a));
    const bool warm = j == 1 || j == 5;
    dl->AddCircleFilled(p, 7, warm ? IM_COL32(188, 80, 66, 10) : IM_COL32(123, 157, 230, 12), 12);
    dl->AddCircleFilled(p, 3.2f, warm ? IM_COL32(220, 108, 87, 35) : IM_COL32(161, 190, 244, 45), 10);
    dl->AddCircleFilled(p, 1.3f, IM_COL32(225, 228, 242, 130), 8);
  }
  // Darkens the four borders. Colours are given from the upper left clockwise, so dark, clear,
  // clear, dark fades from left to right. The strips overlap in the corners, which come out
  // darkest.
  const ImU32 dark = IM_COL32(0, 0, 0, 155), clear = IM_COL32(0, 0, 0, 0);
  const float vx = 0.18f * size.x, vy = 0.16f * size.y;
  dl->AddRectFilledMultiColor(pos, ImVec2(pos.x + vx, end.y), dark, clear, clear, dark);
  dl->AddRectFilledMultiColor(ImVec2(end.x - vx, pos.y), end, clear, dark, dark, clear);
  dl->AddRectFilledMultiColor(pos, ImVec2(end.x, pos.y + vy), dark, dark, clear, clear);
  dl->AddRectFilledMultiColor(ImVec2(pos.x, end.y - vy), end, clear, clear, dark, dark);
  dl->PopClipRect();
}

void draw_crt_background(ImVec2 pos, ImVec2 size) {
  if (!g_th) return;
  const LauncherTheme& t = *g_th;
  // The scene returns early, so the theme's gradient, glow and scanlines do not apply to it.
  if (t.backdrop == 1) {
    draw_ps2_startup_background(ImGui::GetBackgroundDrawList(), pos, size, static_cast<float>(ImGui::GetTime()));
    return;
  }
  ImDrawList* dl = ImGui::GetBackgroundDrawList();
  const float x0 = pos.x, y0 = pos.y, w = size.x, h = size.y;
  const ImU32 bg = ImGui::GetColorU32(theme_colour(t.background));
  const ImU32 bg2 = ImGui::GetColorU32(theme_colour(t.background2));
  // Both bands share bg2 at 42% of the height, which hides the seam.
  dl->AddRectFilledMultiColor(ImVec2(x0, y0), ImVec2(x0 + w, y0 + 0.42f * h), bg, bg, bg2, bg2);
  dl->AddRectFilledMultiColor(ImVec2(x0, y0 + 0.42f * h), ImVec2(x0 + w, y0 + h), bg2, bg2, bg, bg);
  const DavColor& a = t.accent;
  // The faded end keeps the accent's hue at zero alpha, so the blend does not pass through black.
  const ImU32 glow = ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, 0.1f * a.a)), none = ImGui::GetColorU32(ImVec4(a.r, a.g, a.b, 0));
  dl->AddRectFilledMultiColor(ImVec2(x0, y0), ImVec2(x0 + w, y0 + 90), glow, glow, none, none);
  if (!t.scanlines) return;
  // The foreground list puts the lines over the widgets too, one unit thick in every three.
  ImDrawList* fg = ImGui::GetForegroundDrawList();
  const ImU32 line = ImGui::GetColorU32(theme_colour(t.scanline_color));
  for (float y = y0; y < y0 + h; y += 3) fg->AddRectFilled(ImVec2(x0, y), ImVec2(x0 + w, y + 1), line);
}
