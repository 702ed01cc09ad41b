// The draw path of the session: a textured draw of the OpenGL renderer is
// turned into a query, matched against the tracked uploads of the pack and
// answered with decoded pixels by reference (never copied), with a
// composition when several replacements cover it together, or with
// nothing while the image is still being decoded.
#include <new>

#include "gpu_hd_textures_internal.h"
#include "textures/duck_texture_match.h"

namespace {

using hd_session::ImageHolder;

// The smallest and largest coordinate of lo..hi after the texture window
// (mask and offset in 8-texel units); a zero mask leaves them.
void windowed_range(int lo, int hi, unsigned mask, unsigned off, unsigned& out_lo, unsigned& out_hi) {
  if (mask == 0) {
    out_lo = static_cast<unsigned>(lo), out_hi = static_cast<unsigned>(hi);
    return;
  }
  // Every coordinate is tried because the window can fold the range: with mask 1 and offset 0, the
  // range 5..9 becomes 5, 6, 7, 0, 1, so the answer is 0..7 although the two ends map to 5 and 1.
  out_lo = 255, out_hi = 0;
  for (int t = lo; t <= hi; ++t) {
    const unsigned w = ((static_cast<unsigned>(t) & ~(mask * 8)) | ((off & mask) * 8)) & 255;
    out_lo = w < out_lo ? w : out_lo;
    out_hi = w > out_hi ? w : out_hi;
  }
}

// Checks a draw and unpacks it into a query; on false q is left untouched. The four values of uv
// are u min, v min, u max and v max, both ends inclusive and within 0..255. For example, tpage
// 0x9A gives page_x 640, page_y 256 and mode 1.
bool build_query(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv, int window, HdTextureDrawQuery& q) {
  const uint16_t* vram = hd_session::state().native_vram;
  tpage &= 0xFFFF;
  const unsigned mode = (tpage >> 7) & 3;
  if (!vram || !uv || mode == 3) return false;
  if (uv[0] < 0 || uv[1] < 0 || uv[2] > 255 || uv[3] > 255 || uv[0] > uv[2] || uv[1] > uv[3]) return false;
  unsigned umin, umax, vmin, vmax;
  // The window word packs four 5-bit fields, from bit 0 up: u mask, v mask, u offset, v offset.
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

// The DuckStation-layout answer: one part that covers the whole draw is
// handed out as it is (from the renderer's cache when it holds it);
// anything else is answered by a composition.
bool acquire_duck(hd_session::HdTextureSession& s, const HdTextureDrawQuery& q, int semi_transparent, bool gl,
                  ImageHolder*& holder, GpuHdTextureImage* image) {
  DuckTextureMatch parts[kDuckMatchPartsMax] = {};
  size_t count = 0;
  if (duck_texture_pack_match_parts(s.duck_pack, &q, semi_transparent, parts, kDuckMatchPartsMax, &count) != 1 ||
      count < 1)
    return false;
  // From here on a false return can leave the holder allocated and the image partly filled;
  // acquire releases the one and clears the other.
  holder = new (std::nothrow) ImageHolder;
  if (!holder) return false;
  ++s.matched_draws;
  const DuckTextureMatch& p = parts[0];
  // The query's ends are inclusive and a part's are not: a part at u 64 with width 32 reaches 95,
  // so a u_max of 96 sends the draw to compose_draw.
  if (count != 1 || p.part_u > q.u_min || p.part_v > q.v_min || q.u_max >= p.part_u + p.part_width ||
      q.v_max >= p.part_v + p.part_height)
    return hd_session::compose_draw(s, q, parts, count, *holder, image);
  const GpuHdTexturesRenderer* r = hd_session::state().renderer;
  int w = 0, h = 0;
  // A texture the renderer reports as cached for this generation needs no pixels from here: only
  // its size is filled in and no decode is requested. The question is put only for draws from the
  // GL entry point.
  if (gl && r && r->hd_texture_cached && r->hd_texture_cached(p.entry, hd_session::state().generation, &w, &h) == 1) {
    image->width = uint32_t(w);
    image->height = uint32_t(h);
    image->stride = w * 4;
  } else {
    // Requesting before acquiring gets a missing image under way; this draw is then answered with
    // nothing, and a later one can pick up the pixels.
    duck_texture_pack_request_decode(s.duck_pack, p.entry);
    if (duck_texture_pack_acquire_decoded(s.duck_pack, p.entry, &holder->duck) != 1) return false;
    image->rgba = holder->duck.rgba;
    image->width = holder->duck.width;
    image->height = holder->duck.height;
    image->stride = int32_t(holder->duck.stride);
  }
  image->source_u = p.origin_u;
  image->source_v = p.origin_v;
  image->source_width = p.image_width;
  image->source_height = p.image_height;
  image->key = p.entry;
  image->mode = p.key.semi_transparent ? kHdImageDuckSemi : kHdImageDuck;
  return true;
}

// Both pixel releases run whichever pack filled the holder, and the delete drops its share of a
// composition.
void release_holder(ImageHolder* holder) {
  if (!holder) return;
  hd_texture_pixels_release(&holder->beetle);
  duck_texture_pixels_release(&holder->duck);
  delete holder;
}

// Returns 1 with the image filled, or 0 with it cleared. After a 1 the caller owns image->holder
// and must hand it back through gpu_hd_textures_release_image.
int acquire(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect, int texture_window,
            int semi_transparent, bool gl, GpuHdTextureImage* image) {
  if (!image) return 0;
  *image = GpuHdTextureImage{};
  hd_session::HdTextureSession* s = hd_session::state().session.get();
  if (!s) return 0;
  ++s->draw_queries;
  HdTextureDrawQuery q;
  if (!build_query(tpage, clut_x, clut_y, uv_rect, texture_window, q)) return 0;
  // Dumping comes before the replacements check, so a session that only dumps still gets its draws
  // offered.
  hd_session::dump_query(*s, q, semi_transparent);
  if (!s->replacements) return 0;
  ImageHolder* holder = nullptr;
  if (!s->beetle_pack) {
    if (!acquire_duck(*s, q, semi_transparent, gl, holder, image)) {
      release_holder(holder);
      *image = GpuHdTextureImage{};
      return 0;
    }
  } else {
    HdTexturePackMatch m;
    if (hd_texture_pack_match(s->beetle_pack, &q, &m) != 1) return 0;
    holder = new (std::nothrow) ImageHolder;
    if (!holder) return 0;
    ++s->matched_draws;
    hd_texture_pack_request_decode(s->beetle_pack, m.texture_crc, m.palette_crc);
    if (hd_texture_pack_acquire_decoded(s->beetle_pack, m.texture_crc, m.palette_crc, &holder->beetle) != 1) {
      release_holder(holder);
      return 0;
    }
    // source_x and upload_width count VRAM words while the image record counts texels, so both are
    // scaled by the texels in one word.
    const int t = static_cast<int>(hd_texels_per_word(q.mode));
    image->rgba = holder->beetle.rgba;
    image->width = holder->beetle.width;
    image->height = holder->beetle.height;
    image->stride = static_cast<int32_t>(holder->beetle.stride);
    image->source_width = m.upload_width * t;
    image->source_height = m.upload_height;
    // The u coordinate at which the image's left edge lies. source_x only names a word, so the
    // texel inside that word is added back: with t 4, u_min 70 and source_x 2, the draw starts 10
    // texels into the image and source_u is 60.
    image->source_u = q.u_min - (m.source_x * t + (q.u_min % t));
    image->source_v = q.v_min - m.source_y;
    // Both checksums go into one key, texture above palette, so one texture under two palettes
    // gets two keys.
    image->key = (static_cast<uint64_t>(m.texture_crc) << 32) | m.palette_crc;
    image->mode = m.palette_crc == kHdPaletteIndex ? kHdImageIndexed : kHdImageBeetle;
  }
  image->holder = holder;
  image->generation = hd_session::state().generation;
  ++s->ready_draws;
  return 1;
}

}  // namespace

int gpu_hd_textures_acquire_gl_draw(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                    int texture_window, int semi_transparent, GpuHdTextureImage* image) {
  return acquire(tpage, clut_x, clut_y, uv_rect, texture_window, semi_transparent, true, image);
}

int gpu_hd_textures_acquire_draw(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                 int texture_window, int semi_transparent, GpuHdTextureImage* image) {
  return acquire(tpage, clut_x, clut_y, uv_rect, texture_window, semi_transparent, false, image);
}

// Clearing the record drops the pointer just freed. A copy of the record would still carry it, so
// only one copy may be released.
void gpu_hd_textures_release_image(GpuHdTextureImage* image) {
  if (!image) return;
  release_holder(static_cast<ImageHolder*>(image->holder));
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

namespace hd_session {

// The first failure sets dump_failed and keeps its message, which stops dumping instead of failing
// again on each draw.
void dump_query(HdTextureSession& s, const HdTextureDrawQuery& q, int semi_transparent) {
  if (!s.dump || s.dump_failed || state().dumps_suppressed) return;
  char message[256] = "";
  if (duck_texture_pack_dump_draw(s.duck_pack, &q, semi_transparent, message, sizeof message) < 0) {
    s.dump_failed = true;
    s.last_error = message;
  }
}

}  // namespace hd_session

// Offers a draw for dumping without asking for a replacement. acquire already does this itself, so
// a draw sent through both would be counted and offered twice.
void gpu_hd_textures_observe_draw(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                  int texture_window, int semi_transparent) {
  hd_session::HdTextureSession* s = hd_session::state().session.get();
  if (!s || !s->dump || s->dump_failed) return;
  HdTextureDrawQuery q;
  if (!build_query(tpage, clut_x, clut_y, uv_rect, texture_window, q)) return;
  ++s->draw_queries;
  hd_session::dump_query(*s, q, semi_transparent);
}
