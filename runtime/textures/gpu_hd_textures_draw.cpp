// The draw path of the session: a textured draw of the OpenGL renderer is
// turned into a query, matched against the tracked uploads of the pack and
// answered with decoded pixels by reference (never copied), or with
// nothing while the image is still being decoded.
#include <new>

#include "gpu_hd_textures_internal.h"

namespace {

struct ImageHolder {
  HdTexturePixels beetle{};
};

// The smallest and largest coordinate of lo..hi after the texture window
// (mask and offset in 8-texel units); a zero mask leaves them.
void windowed_range(int lo, int hi, unsigned mask, unsigned off, unsigned& out_lo, unsigned& out_hi) {
  if (mask == 0) {
    out_lo = static_cast<unsigned>(lo), out_hi = static_cast<unsigned>(hi);
    return;
  }
  out_lo = 255, out_hi = 0;
  for (int t = lo; t <= hi; ++t) {
    const unsigned w = ((static_cast<unsigned>(t) & ~(mask * 8)) | ((off & mask) * 8)) & 255;
    out_lo = w < out_lo ? w : out_lo;
    out_hi = w > out_hi ? w : out_hi;
  }
}

bool build_query(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv, int window, HdTextureDrawQuery& q) {
  const uint16_t* vram = hd_session::state().native_vram;
  tpage &= 0xFFFF;
  const unsigned mode = (tpage >> 7) & 3;
  if (!vram || !uv || mode == 3) return false;
  if (uv[0] < 0 || uv[1] < 0 || uv[2] > 255 || uv[3] > 255 || uv[0] > uv[2] || uv[1] > uv[3]) return false;
  unsigned umin, umax, vmin, vmax;
  windowed_range(uv[0], uv[2], window & 31, (window >> 10) & 31, umin, umax);
  windowed_range(uv[1], uv[3], (window >> 5) & 31, (window >> 15) & 31, vmin, vmax);
  q = HdTextureDrawQuery{};
  q.page_x = static_cast<uint16_t>((tpage & 15) * 64);
  q.page_y = static_cast<uint16_t>(tpage & 16 ? 256 : 0);
  q.mode = static_cast<uint8_t>(mode);
  q.u_min = static_cast<uint8_t>(umin), q.u_max = static_cast<uint8_t>(umax);
  q.v_min = static_cast<uint8_t>(vmin), q.v_max = static_cast<uint8_t>(vmax);
  q.clut_x = static_cast<uint16_t>(clut_x);
  q.clut_y = static_cast<uint16_t>(clut_y);
  q.vram = vram;
  q.vram_words = 524288;
  return true;
}

int acquire(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect, int texture_window,
            GpuHdTextureImage* image) {
  if (!image) return 0;
  *image = GpuHdTextureImage{};
  hd_session::HdTextureSession* s = hd_session::state().session.get();
  if (!s) return 0;
  ++s->draw_queries;
  HdTextureDrawQuery q;
  if (!build_query(tpage, clut_x, clut_y, uv_rect, texture_window, q)) return 0;
  if (!s->replacements || !s->beetle_pack) return 0;
  HdTexturePackMatch m;
  if (hd_texture_pack_match(s->beetle_pack, &q, &m) != 1) return 0;
  ImageHolder* holder = new (std::nothrow) ImageHolder;
  if (!holder) return 0;
  ++s->matched_draws;
  hd_texture_pack_request_decode(s->beetle_pack, m.texture_crc, m.palette_crc);
  if (hd_texture_pack_acquire_decoded(s->beetle_pack, m.texture_crc, m.palette_crc, &holder->beetle) != 1) {
    hd_texture_pixels_release(&holder->beetle);
    delete holder;
    return 0;
  }
  const int t = static_cast<int>(hd_texels_per_word(q.mode));
  image->rgba = holder->beetle.rgba;
  image->width = holder->beetle.width;
  image->height = holder->beetle.height;
  image->stride = static_cast<int32_t>(holder->beetle.stride);
  image->source_width = m.upload_width * t;
  image->source_height = m.upload_height;
  image->source_u = q.u_min - (m.source_x * t + (q.u_min % t));
  image->source_v = q.v_min - m.source_y;
  image->key = (static_cast<uint64_t>(m.texture_crc) << 32) | m.palette_crc;
  image->mode = m.palette_crc == kHdPaletteIndex ? kHdImageIndexed : kHdImageBeetle;
  image->holder = holder;
  image->generation = hd_session::state().generation;
  ++s->ready_draws;
  return 1;
}

}  // namespace

int gpu_hd_textures_acquire_gl_draw(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                    int texture_window, int semi_transparent, GpuHdTextureImage* image) {
  (void)semi_transparent;
  return acquire(tpage, clut_x, clut_y, uv_rect, texture_window, image);
}

int gpu_hd_textures_acquire_draw(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                 int texture_window, int semi_transparent, GpuHdTextureImage* image) {
  (void)semi_transparent;
  return acquire(tpage, clut_x, clut_y, uv_rect, texture_window, image);
}

void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
  if (!image) return;
  if (ImageHolder* holder = static_cast<ImageHolder*>(image->holder)) {
    hd_texture_pixels_release(&holder->beetle);
    delete holder;
  }
  *image = GpuHdTextureImage{};
}

void gpu_hd_textures_note_applied(void) {
  if (hd_session::HdTextureSession* s = hd_session::state().session.get()) ++s->applied_draws;
}

void gpu_hd_textures_note_gl_cache(int evicted) {
  hd_session::HdTextureSession* s = hd_session::state().session.get();
  if (!s) return;
  if (evicted) ++s->gl_evictions;
  else ++s->gl_uploads;
}
