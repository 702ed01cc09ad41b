// Widescreen census: while switched on, one record per drawing command the
// GP0 port executes (frame, packet address, the game's camera, the first
// vertex and the x extent, the draw area's left edge, opcode, whether the
// engine tagged it), kept in a ring for tuning a game's tables offline.
// The ring (48 MiB) is allocated the first time the census is switched on
// and kept for the rest of the run.
#include <algorithm>
#include <cstdio>
#include <new>

#include "gpu/widescreen.h"
#include "psx_cpu.h"
#include "widescreen_internal.h"

namespace tav_gpu::ws {

int g_census_on = 0;

namespace {

constexpr uint32_t kRing = 0x200000u;
// The game's camera position: two halfwords in the scratchpad.
constexpr uint32_t kCameraX = 0x1F800176u, kCameraY = 0x1F800186u;

struct CensusRecord {
  uint32_t frame, src;
  int16_t cam_x, cam_y, x, y, xmin, xmax, base_x;
  uint8_t opcode, tagged;
};
static_assert(sizeof(CensusRecord) == 24);

CensusRecord* s_ring = nullptr;
uint64_t s_seq = 0;

int16_t vertex_x(uint32_t w) { return static_cast<int16_t>(static_cast<int32_t>(w << 21) >> 21); }
int16_t vertex_y(uint32_t w) { return static_cast<int16_t>(static_cast<int32_t>(w << 5) >> 21); }

}  // namespace

// The vertex words of the drawing command in the buffer: polygons give 3 or
// 4, lines (poly-lines too) their first 2, rectangles their two x edges.
void census_note(uint32_t op) {
  if (!s_ring || op < 0x20 || op > 0x7F) return;
  const uint32_t* w = g_gpu.gp0_cmd_buf;
  int16_t xs[4] = {};
  int16_t y = 0;
  int n = 0;
  if (op < 0x40) {
    const uint32_t stride = 1 + ((op >> 4) & 1) + ((op >> 2) & 1);
    n = (op & 8) ? 4 : 3;
    for (int k = 0; k < n; ++k) xs[k] = vertex_x(w[1 + k * stride]);
    y = vertex_y(w[1]);
  } else if (op < 0x60) {
    const uint32_t stride = 1 + ((op >> 4) & 1);
    n = 2;
    xs[0] = vertex_x(w[1]);
    xs[1] = vertex_x(w[1 + stride]);
    y = vertex_y(w[1]);
  } else {
    static const int kSize[4] = {0, 1, 8, 16};
    const int size = kSize[(op >> 3) & 3];
    const int width = size ? size : static_cast<int>(w[(op & 4) ? 3 : 2] & 0x3FFu);
    n = 2;
    xs[0] = vertex_x(w[1]);
    xs[1] = static_cast<int16_t>(xs[0] + width);
    y = vertex_y(w[1]);
  }
  CensusRecord& r = s_ring[s_seq % kRing];
  r.frame = frame_now();
  r.src = g_gpu.gp0_cmd_source_addr;
  r.cam_x = static_cast<int16_t>(psx_read_half(kCameraX) & 0xFFFFu);
  r.cam_y = static_cast<int16_t>(psx_read_half(kCameraY) & 0xFFFFu);
  r.x = xs[0];
  r.y = y;
  r.xmin = *std::min_element(xs, xs + n);
  r.xmax = *std::max_element(xs, xs + n);
  r.base_x = static_cast<int16_t>(g_gpu.draw_area_left);
  r.opcode = static_cast<uint8_t>(op);
  r.tagged = prim_is_tagged() ? 1 : 0;
  ++s_seq;
}

}  // namespace tav_gpu::ws

using namespace tav_gpu::ws;

extern "C" {

int gpu_ws_census_set(int on) {
  if (on && !s_ring) s_ring = new (std::nothrow) CensusRecord[kRing];
  g_census_on = on && s_ring ? 1 : 0;
  return g_census_on;
}

uint64_t gpu_ws_census_seq(void) { return s_seq; }

int gpu_ws_census_write(FILE* f, uint32_t first_frame, uint32_t last_frame) {
  if (!s_ring || !f) return 0;
  std::fprintf(f, "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n");
  const uint64_t kept = std::min<uint64_t>(s_seq, kRing);
  int rows = 0;
  for (uint64_t i = s_seq - kept; i < s_seq; ++i) {
    const CensusRecord& r = s_ring[i % kRing];
    if (r.frame < first_frame || r.frame > last_frame) continue;
    std::fprintf(f, "%u,0x%08X,%d,%d,%d,%d,%d,%d,%d,0x%02X,%u\n", r.frame, r.src, r.cam_x, r.cam_y, r.x, r.y, r.xmin,
                 r.xmax, r.base_x, r.opcode, r.tagged);
    ++rows;
  }
  return rows;
}

int gpu_ws_census_dump(uint32_t first_frame, uint32_t last_frame, const char* path) {
  if (!s_ring) return 0;
  FILE* f = path ? std::fopen(path, "w") : nullptr;
  if (!f) return -1;
  const int rows = gpu_ws_census_write(f, first_frame, last_frame);
  std::fclose(f);
  return rows;
}

}  // extern "C"
