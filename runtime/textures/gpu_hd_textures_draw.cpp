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

bool build_query(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv, int window, HdTextureDrawQuery& q) {
  const uint16_t* vram = hd_session::state().native_vram;
  tpage &= 0xFFFF;
  const unsigned mode = (tpage >> 7) & 3;
  if (!vram || !uv || mode == 3) return false;
  if (uv[0] < 0 || uv[1] < 0 || uv[2] > 255 || uv[3] > 255 || uv[0] > uv[2] || uv[1] > uv[3]) return false;
  const unsigned mx = window & 31, my = (window >> 5) & 31, ox = (window >> 10) & 31, oy = (window >> 15) & 31;
  auto apply = [](int t, unsigned mask, unsigned off) {
    return (static_cast<unsigned>(t) & ~(mask * 8)) | ((off & mask) * 8);
  };
  unsigned umin = 255, umax = 0, vmin = 255, vmax = 0;
  if (mx == 0) {
    umin = uv[0], umax = uv[2];
  } else {
    for (int u = uv[0]; u <= uv[2]; ++u) {
      const unsigned w = apply(u, mx, ox) & 255;
      umin = w < umin ? w : umin;
      umax = w > umax ? w : umax;
    }
  }
  if (my == 0) {
    vmin = uv[1], vmax = uv[3];
  } else {
    for (int v = uv[1]; v <= uv[3]; ++v) {
      const unsigned w = apply(v, my, oy) & 255;
      vmin = w < vmin ? w : vmin;
      vmax = w > vmax ? w : vmax;
    }
  }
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
