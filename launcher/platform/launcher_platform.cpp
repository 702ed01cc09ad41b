// The launcher window on SDL2 and OpenGL 3.3 core.
#include "launcher/platform/launcher_platform.h"
#include "launcher/platform/launcher_env.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/image_reader.h"
#include "launcher/platform/launcher_boot.h"

namespace {

constexpr unsigned kTexture2D = 0x0DE1, kUnpackAlignment = 0x0CF5, kMinFilter = 0x2801, kMagFilter = 0x2800,
                   kLinear = 0x2601, kWrapS = 0x2802, kWrapT = 0x2803, kClampToEdge = 0x812F, kRgba = 0x1908,
                   kUnsignedByte = 0x1401, kMaxTextureSize = 0x0D33;

int s_hidden_window = 0;
int s_quit_sdl = 1;
LauncherGl s_gl{};
bool s_gl_loaded = false;
unsigned long long s_presents = 0;
unsigned long long s_texture_generation = 0;

constexpr Uint32 kSubsystems = SDL_INIT_VIDEO | SDL_INIT_GAMECONTROLLER | SDL_INIT_SENSOR;

void quit_sdl() {
  if (s_quit_sdl)
    SDL_Quit();
  else
    SDL_QuitSubSystem(kSubsystems);
}

template <class F>
void load(F& slot, const char* name) {
  slot = reinterpret_cast<F>(SDL_GL_GetProcAddress(name));
}

void load_gl() {
  load(s_gl.GenTextures, "glGenTextures");
  load(s_gl.DeleteTextures, "glDeleteTextures");
  load(s_gl.BindTexture, "glBindTexture");
  load(s_gl.TexParameteri, "glTexParameteri");
  load(s_gl.PixelStorei, "glPixelStorei");
  load(s_gl.TexImage2D, "glTexImage2D");
  load(s_gl.GetIntegerv, "glGetIntegerv");
  load(s_gl.ReadPixels, "glReadPixels");
  load(s_gl.ClearColor, "glClearColor");
  load(s_gl.Clear, "glClear");
  load(s_gl.Viewport, "glViewport");
  load(s_gl.Finish, "glFinish");
  s_gl_loaded = s_gl.GenTextures && s_gl.TexImage2D && s_gl.ReadPixels;
}

bool forced_bounds(int* w, int* h) {
  const char* v = launcher_env_value(LAUNCHER_ENV_DAV_FORCE_USABLE_BOUNDS);
  int a = 0, b = 0;
  if (!v || std::sscanf(v, "%dx%d", &a, &b) != 2 || a <= 0 || b <= 0) return false;
  *w = a, *h = b;
  return true;
}

bool env_set(LauncherEnv which) {
  const char* v = launcher_env_value(which);
  return v && *v;
}

// Mesa's software rasteriser starts one thread per core for each display
// and hands every frame to all of them. For the launcher's frames that
// costs more than it saves: an idle PlayStation dashboard took 10.1 ms of
// CPU a frame with 4 threads, 9.4 with 2 and 6.2 drawn on the calling
// thread, the same pixels each time. The window's display is opened with
// the driver's thread count at 0 unless the user chose one; the setting is
// taken back once the context exists, so no later display of the process
// (the game's) inherits it. Other drivers do not read it.
constexpr const char* kRasterThreads = "LP_NUM_THREADS";

bool raster_threads_begin() {
  if (launcher_env_value(LAUNCHER_ENV_LP_NUM_THREADS)) return false;
  return setenv(kRasterThreads, "0", 0) == 0;
}

void raster_threads_end(bool set) {
  if (set) unsetenv(kRasterThreads);
}

}  // namespace

const LauncherGl* launcher_gl(void) { return s_gl_loaded ? &s_gl : nullptr; }

void launcher_platform_set_hidden_window(int hidden) { s_hidden_window = hidden ? 1 : 0; }
void launcher_platform_set_quit_sdl(int quit) { s_quit_sdl = quit ? 1 : 0; }

void launcher_platform_fit(int width, int height, int area_w, int area_h, int* out_w, int* out_h) {
  *out_w = width, *out_h = height;
  const int aw = area_w - 64, ah = area_h - 64;
  if (aw <= 0 || ah <= 0 || (height <= ah && width <= aw)) return;
  const float k = std::fmin(static_cast<float>(aw) / static_cast<float>(width),
                            static_cast<float>(ah) / static_cast<float>(height));
  const int sw = static_cast<int>(static_cast<float>(width) * k);
  const int sh = static_cast<int>(static_cast<float>(height) * k);
  int w = (aw > 819 && sw <= 819) ? 820 : (sw < aw ? sw : aw);
  int h = (ah > 599 && sh <= 599) ? 600 : (sh < ah ? sh : ah);
  *out_w = w ? w : width;
  *out_h = h ? h : height;
}

void launcher_platform_metrics(int w, int h, int pw, int ph, float s, const char* force, LauncherPlatform* p) {
  p->pixel_width = pw, p->pixel_height = ph;
  p->ui_scale = s > 0 ? s : 1.0f;
  if (force && *force) {
    const float f = std::strtof(force, nullptr);
    if (f > 1.0f && f <= 4.0f) p->ui_scale = f;
  }
  p->logical_width = w, p->logical_height = h;
  p->coord_scale = 1.0f;
  if (w > 0 && p->ui_scale > 1.0f && w == pw) {
    p->logical_width = static_cast<int>(static_cast<float>(pw) / p->ui_scale);
    p->logical_height = static_cast<int>(static_cast<float>(ph) / p->ui_scale);
    if (p->logical_width > 0) p->coord_scale = static_cast<float>(w) / static_cast<float>(p->logical_width);
  }
}

void launcher_platform_refresh_metrics(LauncherPlatform* p) {
  if (!p || !p->window) return;
  int w = 0, h = 0, pw = 0, ph = 0;
  SDL_GetWindowSize(p->window, &w, &h);
  SDL_GL_GetDrawableSize(p->window, &pw, &ph);
  float scale = 1.0f;
  // SDL2 reports no display scale of its own; a drawable larger than the
  // window is the high-density case.
  if (w > 0 && pw > w) scale = static_cast<float>(pw) / static_cast<float>(w);
  launcher_platform_metrics(w, h, pw, ph, scale, launcher_env_value(LAUNCHER_ENV_DAV_FORCE_SCALE), p);
}

bool launcher_platform_open(LauncherPlatform* p, const char* title, int lw, int lh) {
  if (!p) return false;
  std::memset(p, 0, sizeof *p);
  launcher_boot_timing_mark("kvu:platform_open:begin");
  SDL_SetMainReady();
  SDL_SetHint("SDL_JOYSTICK_HIDAPI_PS5", "1");
  if (SDL_InitSubSystem(kSubsystems) != 0) {
    std::fprintf(stderr, "[launcher] SDL_Init failed: %s\n", SDL_GetError());
    return false;
  }
  const bool threads_set = raster_threads_begin();
  SDL_version v{};
  SDL_GetVersion(&v);
  std::fprintf(stderr, "[launcher] SDL runtime %d.%d.%d (%s)\n", v.major, v.minor, v.patch, SDL_GetRevision());
  // Without a display SDL falls back to a driver that draws nowhere; the
  // window would open unseen and the start wait for ever on it.
  const char* driver = SDL_GetCurrentVideoDriver();
  if (driver && (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
    std::fprintf(stderr, "[launcher] no display to show the window on (SDL video driver %s)\n", driver);
    raster_threads_end(threads_set);
    quit_sdl();
    return false;
  }
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, 3);
  SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_CORE);
  SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
  SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 0);
  Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
  const bool hidden = s_hidden_window || (env_set(LAUNCHER_ENV_DAV_SCRIPT) && env_set(LAUNCHER_ENV_DAV_TEST_HIDDEN));
  if (hidden) flags |= SDL_WINDOW_HIDDEN;
  int w = lw, h = lh;
  if (lw > 0 && lh > 0) {
    int aw = 0, ah = 0;
    SDL_Rect r{};
    if (!forced_bounds(&aw, &ah) && SDL_GetDisplayUsableBounds(0, &r) == 0) aw = r.w, ah = r.h;
    if (aw > 0 && ah > 0) launcher_platform_fit(lw, lh, aw, ah, &w, &h);
  }
  p->window = SDL_CreateWindow(title && *title ? title : "Launcher", SDL_WINDOWPOS_CENTERED,
                               SDL_WINDOWPOS_CENTERED, w > 0 ? w : 1100, h > 0 ? h : 880, flags);
  if (!p->window) {
    std::fprintf(stderr, "[launcher] SDL_CreateWindow failed: %s\n", SDL_GetError());
    raster_threads_end(threads_set);
    quit_sdl();
    return false;
  }
  p->gl_context = SDL_GL_CreateContext(p->window);
  raster_threads_end(threads_set);
  if (!p->gl_context) {
    std::fprintf(stderr, "[launcher] SDL_GL_CreateContext failed: %s\n", SDL_GetError());
    SDL_DestroyWindow(p->window);
    p->window = nullptr;
    quit_sdl();
    return false;
  }
  SDL_GL_MakeCurrent(p->window, p->gl_context);
  SDL_GL_SetSwapInterval(1);
  load_gl();
  launcher_platform_refresh_metrics(p);
  // Second fit in the window's own units once the display scale is known.
  if (!hidden && lw > 0 && lh > 0) {
    const float m = p->coord_scale > 0 ? p->coord_scale : 1.0f;
    const int tw = static_cast<int>(lw * m), th = static_cast<int>(lh * m);
    int ax = 0, ay = 0, aw = 0, ah = 0;
    SDL_Rect r{};
    if (forced_bounds(&aw, &ah)) {
    } else if (SDL_GetDisplayUsableBounds(SDL_GetWindowDisplayIndex(p->window), &r) == 0) {
      ax = r.x, ay = r.y, aw = r.w, ah = r.h;
    }
    if (aw > 0 && ah > 0) {
      int top = 0, left = 0, bottom = 0, right = 0;
      SDL_GetWindowBordersSize(p->window, &top, &left, &bottom, &right);
      const int margin = 2 * static_cast<int>(16 * m);
      const int room_w = aw - left - right - margin, room_h = ah - top - bottom - margin;
      const bool too_big = room_w > 0 && room_h > 0 && (tw > room_w || th > room_h);
      const int sw = too_big ? (tw < room_w ? tw : room_w) : tw;
      const int sh = too_big ? (th < room_h ? th : room_h) : th;
      SDL_SetWindowSize(p->window, sw, sh);
      int px = ax + left + (aw - sw - left - right) / 2, py = ay + top + (ah - sh - top - bottom) / 2;
      if (px < ax + left) px = ax + left;
      if (py < ay + top) py = ay + top;
      SDL_SetWindowPosition(p->window, px, py);
      if (too_big) SDL_MaximizeWindow(p->window);
      launcher_platform_refresh_metrics(p);
    } else if (m != 1.0f) {
      SDL_SetWindowSize(p->window, tw, th);
      SDL_SetWindowPosition(p->window, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
      launcher_platform_refresh_metrics(p);
    }
  }
  launcher_boot_timing_mark("kvu:platform_open:window+gl_ready");
  return true;
}

void launcher_platform_present(LauncherPlatform* p) {
  if (!p || !p->window) return;
  SDL_GL_SwapWindow(p->window);
  ++s_presents;
}

unsigned long long launcher_platform_presents(void) { return s_presents; }
unsigned long long launcher_texture_generation(void) { return s_texture_generation; }

void launcher_platform_close(LauncherPlatform* p) {
  if (!p) return;
  if (p->gl_context) SDL_GL_DeleteContext(static_cast<SDL_GLContext>(p->gl_context));
  if (p->window) SDL_DestroyWindow(p->window);
  const bool had = p->window != nullptr;
  std::memset(p, 0, sizeof *p);
  s_gl_loaded = false;
  if (had) quit_sdl();
}

namespace {

// The largest picture the launcher decodes, and the largest file it reads
// for one: twice that picture's RGBA bytes, room for a PNG or TGA stored
// without compression and the chunks beside it.
constexpr uint64_t kPictureMaxPixels = 16777216;
constexpr size_t kPictureMaxFileBytes = size_t(kPictureMaxPixels) * 8;

// A picture file read whole, with the size its header gives.
struct PictureFile {
  std::vector<uint8_t> bytes;
  psx::ImageKind kind = psx::ImageKind::kPng;
  uint32_t width = 0, height = 0;
};

// Reads the file at path and its header: a PNG or JPEG by its signature,
// any other bytes as a TGA. False when the file cannot be read whole
// within the bound or its header names no picture.
bool picture_open(const char* path, PictureFile* f) {
  bool more = false;
  if (!path || !*path || psx::read_file_head(path, kPictureMaxFileBytes, &f->bytes, &more, nullptr) != 0 || more)
    return false;
  if (!psx::image_kind_of(f->bytes.data(), f->bytes.size(), &f->kind)) f->kind = psx::ImageKind::kTga;
  return psx::image_read_size(f->kind, f->bytes.data(), f->bytes.size(), &f->width, &f->height);
}

// The picture's pixels (freed with launcher_image_free), or null when it
// is larger than the launcher decodes or does not decode whole.
unsigned char* picture_pixels(const PictureFile& f) {
  if (uint64_t(f.width) * f.height > kPictureMaxPixels) return nullptr;
  auto* px = static_cast<unsigned char*>(std::malloc(size_t(f.width) * f.height * 4));
  if (px && psx::image_read_rgba(f.kind, f.bytes.data(), f.bytes.size(), f.width, f.height, px) == psx::kImageRead)
    return px;
  std::free(px);
  return nullptr;
}

}  // namespace

unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height) {
  if (!path || !width || !height) return nullptr;
  PictureFile f;
  if (!picture_open(path, &f)) return nullptr;
  unsigned char* px = picture_pixels(f);
  if (px) *width = static_cast<int>(f.width), *height = static_cast<int>(f.height);
  return px;
}

void launcher_image_free(unsigned char* rgba) { std::free(rgba); }

void launcher_platform_set_icon(LauncherPlatform* p, const char* path) {
  if (!p || !p->window || !path || !*path) return;
  int w = 0, h = 0;
  unsigned char* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return;
  SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, w * 4, SDL_PIXELFORMAT_RGBA32);
  if (s) {
    SDL_SetWindowIcon(p->window, s);
    SDL_FreeSurface(s);
  }
  launcher_image_free(px);
}

void launcher_image_colorkey(unsigned char* px, int w, int h, int tolerance) {
  if (!px || w <= 0 || h <= 0) return;
  const int kr = px[0], kg = px[1], kb = px[2];
  const size_t n = static_cast<size_t>(w) * static_cast<size_t>(h);
  for (size_t i = 0; i < n; ++i) {
    unsigned char* q = px + i * 4;
    const int d = std::max({std::abs(q[0] - kr), std::abs(q[1] - kg), std::abs(q[2] - kb)});
    if (d <= tolerance) q[3] = 0;
  }
}

LauncherTexture* launcher_texture_from_rgba(LauncherTexture* t, const unsigned char* rgba, int w, int h) {
  if (!t) return t;
  *t = LauncherTexture{};
  const LauncherGl* gl = launcher_gl();
  if (!gl || !rgba || w <= 0 || h <= 0) return t;
  unsigned id = 0;
  gl->GenTextures(1, &id);
  gl->BindTexture(kTexture2D, id);
  gl->PixelStorei(kUnpackAlignment, 1);
  gl->TexParameteri(kTexture2D, kMinFilter, kLinear);
  gl->TexParameteri(kTexture2D, kMagFilter, kLinear);
  gl->TexParameteri(kTexture2D, kWrapS, kClampToEdge);
  gl->TexParameteri(kTexture2D, kWrapT, kClampToEdge);
  gl->TexImage2D(kTexture2D, 0, kRgba, w, h, 0, kRgba, kUnsignedByte, rgba);
  gl->BindTexture(kTexture2D, 0);
  ++s_texture_generation;
  *t = LauncherTexture{id, w, h};
  return t;
}

namespace {

LauncherTexture* texture_load(LauncherTexture* t, const char* path, int tolerance) {
  if (!t) return t;
  *t = LauncherTexture{};
  PictureFile f;
  if (!picture_open(path, &f)) return t;
  int max_size = 0;
  if (const LauncherGl* gl = launcher_gl()) gl->GetIntegerv(kMaxTextureSize, &max_size);
  if (max_size > 0 && std::max(f.width, f.height) > uint32_t(max_size)) return t;
  unsigned char* px = picture_pixels(f);
  if (!px) return t;
  const int w = static_cast<int>(f.width), h = static_cast<int>(f.height);
  if (tolerance >= 0) launcher_image_colorkey(px, w, h, tolerance);
  launcher_texture_from_rgba(t, px, w, h);
  launcher_image_free(px);
  return t;
}

}  // namespace

LauncherTexture* launcher_texture_load(LauncherTexture* t, const char* path) { return texture_load(t, path, -1); }
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* t, const char* path, int tolerance) {
  return texture_load(t, path, tolerance < 0 ? 0 : tolerance);
}

void launcher_texture_free(LauncherTexture* t) {
  if (!t || !t->id) return;
  if (const LauncherGl* gl = launcher_gl()) gl->DeleteTextures(1, &t->id);
  ++s_texture_generation;
  t->id = 0;
}
