// GPU core: precise triangles. Before every polygon triangle the renderer is
// armed with sub-pixel 16.16 vertex positions (and, when the OpenGL
// renderer draws with depths, per-vertex depths) that precision geometry
// kept for the packet's vertex words, or disarmed when it knows none. The
// precise position moves with every offset and transform that moved the
// native one, so the triangle lands where the native one would have, to
// the sub-pixel.
#include "gpu_internal.h"
#include "gpu/gpu_backend.h"

namespace tav_gpu {

namespace {

inline int sext11(uint32_t v) { return static_cast<int>(static_cast<int32_t>(v << 21) >> 21); }

inline int geometry_correction() {
  return g_hooks && g_hooks->gte_geometry_correction_enabled ? g_hooks->gte_geometry_correction_enabled() : 0;
}

inline int render_wanted() { return g_hooks && g_hooks->gl_pgxp_render_wanted ? g_hooks->gl_pgxp_render_wanted() : 0; }

}  // namespace

void prepare_precise_triangle(int w0, int w1, int w2, const int* xs, const int* ys) {
  // Native-wide recovery of clamped vertices belongs to the widescreen
  // engine's native-wide mode, which this build does not have; geometry
  // correction alone arms precise triangles. Without it nothing is said to
  // the renderer: every backend disarms its precise, perspective and depth
  // state after each triangle, and the texture path arms perspective
  // itself, so the disarming calls would change nothing and cost a call
  // per triangle with precise geometry off.
  if (!geometry_correction() || !g_hooks || !g_hooks->pgxp_get_precise_vertex) return;
  const bool depth_wanted = render_wanted() != 0;
  if (depth_wanted) gr_set_depth_triangle(0, 0, 0, 0);
  const uint32_t src = g_gpu.gp0_cmd_source_addr;
  const int w[3] = {w0, w1, w2};
  GpuTriangleDetail rec{};
  rec.frame = history_frame();
  rec.source = src;
  rec.opcode = static_cast<uint8_t>(g_gpu.gp0_cmd_buf[0] >> 24);
  int32_t fx[3], fy[3];
  float depth[3];
  int hits = 0;
  for (int i = 0; i < 3; ++i) {
    const uint32_t word = g_gpu.gp0_cmd_buf[w[i] & (kCmdBufWords - 1)];
    const int nx = sext11(word & 0x7FFu), ny = sext11((word >> 16) & 0x7FFu);
    const uint32_t addr = src == kNoSource ? kNoSource : hook_packet_key(src + 4u * static_cast<uint32_t>(w[i]));
    int32_t px = nx * 65536, py = ny * 65536;
    uint16_t z = 0;
    const int r = g_hooks->pgxp_get_precise_vertex(addr, word, nx, ny, &px, &py, &z);
    if (r) ++hits;
    depth[i] = static_cast<float>(z);
    if (z == 0xFFFF && g_hooks->unclamped_depth) {
      const double u = g_hooks->unclamped_depth(addr, word);
      if (u > 0) depth[i] = static_cast<float>(u);
    }
    fx[i] = static_cast<int32_t>(static_cast<uint32_t>(xs[i] - nx) * 65536u + static_cast<uint32_t>(px));
    fy[i] = static_cast<int32_t>(static_cast<uint32_t>(ys[i] - ny) * 65536u + static_cast<uint32_t>(py));
    rec.result[i] = static_cast<uint8_t>(r);
    rec.index[i] = static_cast<uint8_t>(w[i]);
    rec.nx[i] = static_cast<int16_t>(nx);
    rec.ny[i] = static_cast<int16_t>(ny);
    rec.word[i] = word;
    rec.fx[i] = fx[i];
    rec.fy[i] = fy[i];
    rec.depth[i] = z;
  }
  if (g_hooks->pgxp_note_triangle) g_hooks->pgxp_note_triangle(hits);
  if (g_hooks->pgxp_note_triangle_detail) g_hooks->pgxp_note_triangle_detail(&rec);
  if (depth_wanted && depth[0] != 0 && depth[1] != 0 && depth[2] != 0) {
    gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
    gr_set_depth_triangle(1, depth[0], depth[1], depth[2]);
  } else if (hits) {
    gr_set_precise_triangle(1, fx[0], fy[0], fx[1], fy[1], fx[2], fy[2]);
  } else {
    gr_set_precise_triangle(0, 0, 0, 0, 0, 0, 0);
  }
}

}  // namespace tav_gpu
