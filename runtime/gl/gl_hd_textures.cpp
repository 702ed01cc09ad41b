// The OpenGL renderer's replacement textures: each textured draw asks the
// installed supplier for a replacement; the image becomes a GL texture kept
// under its (key, generation) in a cache of at most 4096 textures and a
// byte budget, least recently used first out, and the draw program samples
// it in place of VRAM while that primitive is drawn.
#include "gl_hd_textures.h"

#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include "config/env_switches.h"
#include "gl/gl_render_thread.h"
#include "gl/gl_renderer.h"
#include "gl_funcs.h"
#include "gl_internal.h"

namespace tav_gl {

namespace {

constexpr size_t kCacheSlots = 4096;
// Uploads and binds select this unit and then return to unit 0, so a texture bound on unit 0 stays
// undisturbed.
constexpr int kUnit = 2;  // the texture unit of the draw program's replacement sampler

struct CacheKey {
  uint64_t key, generation;
  bool operator==(const CacheKey& o) const { return key == o.key && generation == o.generation; }
};
struct CacheKeyHash {
  // The odd multiplier spreads the key's bits before the generation is mixed in. A collision costs
  // only time, since equality compares both fields.
  size_t operator()(const CacheKey& k) const { return std::hash<uint64_t>()(k.key * 0x9E3779B97F4A7C15ull ^ k.generation); }
};
struct Cached {
  GLuint tex = 0;
  int w = 0, h = 0;
  uint64_t bytes = 0, last_use = 0;
};

struct State {
  const GlHdTextureHooks* hooks = nullptr;
  std::unordered_map<CacheKey, Cached, CacheKeyHash> cache;
  // The clock is a use counter, not a time; a budget of 0 means the setting has not been read.
  uint64_t bytes = 0, clock = 0, budget = 0;
  // The replacement of the primitive being drawn.
  bool open = false;
  // Kept from acquire until release, because the uniforms read its mode and source rectangle while
  // the primitive is drawn.
  GlHdImageView image{};
  GLuint tex = 0;
  int w = 0, h = 0;
  // Uniform locations of the draw program.
  GLuint program = 0;
  GLint u_on = -1, u_src = -1, u_size = -1, u_tex = -1;
};
State s;

uint64_t budget() {
  if (s.budget == 0) {
    uint64_t mib = 512;
    if (const char* v = psx_env_value(PSX_ENV_HD_GL_CACHE_MIB)) {
      const long n = std::strtol(v, nullptr, 10);
      // A value of 1024 gives 1024 << 20 = 1073741824 bytes; 20, or text that is no number, leaves
      // the default 512 MiB.
      if (n >= 64 && n <= 16384) mib = static_cast<uint64_t>(n);
    }
    s.budget = mib << 20;
  }
  return s.budget;
}

// Scans the whole cache for the smallest last_use, a cost paid only when an upload needs room.
void evict_one() {
  auto victim = s.cache.end();
  for (auto it = s.cache.begin(); it != s.cache.end(); ++it)
    if (victim == s.cache.end() || it->second.last_use < victim->second.last_use) victim = it;
  if (victim == s.cache.end()) return;
  p_glDeleteTextures(1, &victim->second.tex);
  s.bytes -= victim->second.bytes;
  s.cache.erase(victim);
  if (s.hooks && s.hooks->note_gl_cache) s.hooks->note_gl_cache(1);
}

// The GL texture of the image: from the cache, or uploaded into it.
bool texture_for(const GlHdImageView& im, GLuint* tex, int* w, int* h) {
  // Looked up before the pixels are checked, so a cached image needs none.
  const CacheKey k{im.key, im.generation};
  auto it = s.cache.find(k);
  if (it != s.cache.end()) {
    it->second.last_use = ++s.clock;
    *tex = it->second.tex, *w = it->second.w, *h = it->second.h;
    return true;
  }
  // Rows must be tightly packed, as the upload sets no row length: a width of 256 requires a
  // stride of 1024.
  if (!im.rgba || im.width == 0 || im.height == 0 || im.stride != static_cast<int32_t>(im.width * 4) ||
      im.source_width <= 0 || im.source_height <= 0)
    return false;
  // Widened before multiplying to avoid 32-bit overflow. The loop below stops at an empty cache,
  // so an image larger than the whole budget is still uploaded, alone.
  const uint64_t bytes = static_cast<uint64_t>(im.width) * im.height * 4;
  while (!s.cache.empty() && (s.cache.size() >= kCacheSlots || s.bytes + bytes > budget())) evict_one();
  GLuint t = 0;
  p_glGenTextures(1, &t);
  p_glActiveTexture(GL_TEXTURE0 + kUnit);
  p_glBindTexture(GL_TEXTURE_2D, t);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
  p_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  p_glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
  p_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, static_cast<GLsizei>(im.width), static_cast<GLsizei>(im.height), 0,
                 GL_RGBA, GL_UNSIGNED_BYTE, im.rgba);
  p_glActiveTexture(GL_TEXTURE0);
  Cached c;
  c.tex = t, c.w = static_cast<int>(im.width), c.h = static_cast<int>(im.height), c.bytes = bytes;
  c.last_use = ++s.clock;
  s.cache.emplace(k, c);
  s.bytes += bytes;
  if (s.hooks && s.hooks->note_gl_cache) s.hooks->note_gl_cache(0);
  *tex = t, *w = c.w, *h = c.h;
  return true;
}

// Also runs when acquire refuses, so the supplier's release must accept an image that was not
// filled in.
void release_image() {
  if (s.hooks && s.hooks->release) s.hooks->release(&s.image);
  s.image = GlHdImageView{};
}

}  // namespace

int hd_draw_begin(int texpage, int clut_x, int clut_y, const int* uv_limits, int texture_window, int semi,
                  void (*flush)()) {
  if (s.open || !s.hooks || !s.hooks->acquire || !gl_renderer_hd_texture_mode()) return 0;
  s.image = GlHdImageView{};
  if (!s.hooks->acquire(static_cast<unsigned>(texpage), static_cast<unsigned>(clut_x), static_cast<unsigned>(clut_y),
                        uv_limits, texture_window, semi, &s.image)) {
    release_image();
    return 0;
  }
  const bool drawable = s.image.mode >= 1 && s.image.mode <= 5;
  if (!drawable || !texture_for(s.image, &s.tex, &s.w, &s.h)) {
    release_image();
    return 0;
  }
  // Must precede setting open: uniforms bound during the flush then still get mode 0, and the
  // earlier batch is drawn without the replacement.
  flush();
  s.open = true;
  return 1;
}

void hd_draw_end() {
  if (!s.open) return;
  // Cleared first, so later uniform binds turn the replacement off before the image is given back.
  s.open = false;
  if (s.hooks && s.hooks->note_applied) s.hooks->note_applied();
  release_image();
}

bool hd_draw_open() { return s.open; }

void hd_bind_uniforms(GLuint program) {
  // Locations belong to one program and are looked up again only when it changes.
  if (program != s.program) {
    s.program = program;
    s.u_on = p_glGetUniformLocation(program, "u_hd_mode");
    s.u_src = p_glGetUniformLocation(program, "u_hd_src");
    s.u_size = p_glGetUniformLocation(program, "u_hd_size");
    s.u_tex = p_glGetUniformLocation(program, "u_hd");
  }
  // Set even with no replacement open, so the sampler does not stay on its default unit 0.
  p_glUniform1i(s.u_tex, kUnit);
  if (!s.open) {
    p_glUniform1i(s.u_on, 0);
    return;
  }
  p_glActiveTexture(GL_TEXTURE0 + kUnit);
  p_glBindTexture(GL_TEXTURE_2D, s.tex);
  p_glActiveTexture(GL_TEXTURE0);
  p_glUniform1i(s.u_on, s.image.mode);
  p_glUniform4f(s.u_src, static_cast<float>(s.image.source_u), static_cast<float>(s.image.source_v),
                static_cast<float>(s.image.source_width), static_cast<float>(s.image.source_height));
  p_glUniform2f(s.u_size, static_cast<float>(s.w), static_cast<float>(s.h));
}

void hd_note(int kind, int x, int y, int w, int h, int src_x, int src_y) {
  if (s.hooks && s.hooks->note) s.hooks->note(kind, x, y, w, h, src_x, src_y);
}

void hd_bind_vram(void* vram) {
  if (s.hooks && s.hooks->bind_vram) s.hooks->bind_vram(vram);
}

// Deletes no textures, because their names end with the context. Zeroing the program forces a new
// location lookup even if the next context reuses the same number.
void hd_context_lost() {
  s.cache.clear();
  s.bytes = 0;
  s.program = 0;
}

}  // namespace tav_gl

using namespace tav_gl;

void gl_renderer_set_hd_texture_hooks(const GlHdTextureHooks* hooks) { s.hooks = hooks; }

// Leaves last_use alone, so asking about a texture does not protect it from eviction.
int gl_renderer_hd_texture_cached(uint64_t key, uint64_t generation, int* width, int* height) {
  auto it = s.cache.find(CacheKey{key, generation});
  if (it == s.cache.end()) {
    if (width) *width = 0;
    if (height) *height = 0;
    return 0;
  }
  if (width) *width = it->second.w;
  if (height) *height = it->second.h;
  return 1;
}

void gl_renderer_clear_hd_texture_cache(void) {
  tav_gl::rth_take("clear_hd_texture_cache");
  // Pending batches are drawn before the textures are deleted.
  flush_pending();
  for (auto& kv : s.cache) {
    if (tav_gl::raster_ok()) p_glDeleteTextures(1, &kv.second.tex);
    if (s.hooks && s.hooks->note_gl_cache) s.hooks->note_gl_cache(1);
  }
  s.cache.clear();
  s.bytes = 0;
}
