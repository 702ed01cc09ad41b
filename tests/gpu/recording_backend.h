// A renderer backend that records every seam call as one text line, so
// tests can assert exactly what the GP0/GP1 decoder asked for.
#pragma once
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace rec {

// The list is a local static of an inline function, so all test files linked together share one
// log, built on first use. Every note() call appends to it through this reference, and tests read
// the same object. Entries pile up until something clears them, as install() does.
inline std::vector<std::string>& log() {
  static std::vector<std::string> l;
  return l;
}

// Formats into a fixed buffer, so a line longer than 255 characters is cut off, not overrun.
// Arguments pass through varargs unconverted: the format must match them after promotion, with
// uint16_t arriving as int and float as double.
inline void note(const char* fmt, ...) {
  char buf[256];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  log().emplace_back(buf);
}

// Borrowed from whoever calls init(), never freed here. The drawing calls below only log, so none
// of them changes a pixel in it.
inline uint16_t* g_vram = nullptr;

inline void init(uint16_t* v) { g_vram = v; note("init"); }
// Answers 1 for any n but stores nothing: scale() still reports 1 after set_scale(4).
inline int set_scale(int n) { note("set_scale %d", n); return 1; }
inline int scale() { return 1; }
inline int set_texture_filter(int on) { note("set_texture_filter %d", on); return on; }
inline int texture_filter() { return 0; }
inline void set_semi(int e, int m) { note("semi %d %d", e, m); }
inline void set_mask(int s, int c) { note("mask %d %d", s, c); }
inline void set_tw(uint32_t w) { note("texwin %05X", w); }
inline void set_mod(int r, int g, int b, int raw) { note("mod %d %d %d %d", r, g, b, raw); }
// Only v reaches the log; the six other arguments are dropped, so a test cannot assert on them.
inline void set_precise(int v, int, int, int, int, int, int) { note("precise %d", v); }
inline void set_persp(int v, float a, float b, float c) { note("persp %d %g %g %g", v, a, b, c); }
inline void set_dither(int on) { note("dither %d", on); }
// When set, fills also sample it (the tests read the core's phase marker).
inline int (*fill_probe)() = nullptr;
// Stays -1 until a fill runs with a probe set, then holds the latest fill's sample. install()
// resets neither this nor the probe, so a test using them must restore both itself.
inline int fill_probe_seen = -1;
inline void fill(int x, int y, int w, int h, uint16_t c) {
  if (fill_probe) fill_probe_seen = fill_probe();
  note("fill %d %d %d %d %04X", x, y, w, h, c);
}
inline void copy(int sx, int sy, int dx, int dy, int w, int h) { note("copy %d %d %d %d %d %d", sx, sy, dx, dy, w, h); }
inline void flat_tri(int x0, int y0, int x1, int y1, int x2, int y2, uint16_t c) {
  note("flat_tri %d,%d %d,%d %d,%d %04X", x0, y0, x1, y1, x2, y2, c);
}
inline void g_tri(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1, int x2, int y2, uint16_t c2) {
  note("gouraud_tri %d,%d,%04X %d,%d,%04X %d,%d,%04X", x0, y0, c0, x1, y1, c1, x2, y2, c2);
}
inline void t_tri(int x0, int y0, int u0, int v0, int x1, int y1, int u1, int v1, int x2, int y2, int u2,
                  int v2, int cx, int cy, int tp) {
  note("tex_tri %d,%d,%d,%d %d,%d,%d,%d %d,%d,%d,%d clut %d %d page %03X", x0, y0, u0, v0, x1, y1, u1,
       v1, x2, y2, u2, v2, cx, cy, tp);
}
// Colours here are 32-bit values printed with at least six hex digits, unlike the 16-bit,
// four-digit ones of g_tri.
inline void st_tri(int x0, int y0, int u0, int v0, uint32_t c0, int x1, int y1, int u1, int v1, uint32_t c1,
                   int x2, int y2, int u2, int v2, uint32_t c2, int cx, int cy, int tp, int raw) {
  note("shaded_tex_tri %d,%d,%d,%d,%06X %d,%d,%d,%d,%06X %d,%d,%d,%d,%06X clut %d %d page %03X raw %d", x0,
       y0, u0, v0, c0, x1, y1, u1, v1, c1, x2, y2, u2, v2, c2, cx, cy, tp, raw);
}
inline void f_rect(int x, int y, int w, int h, uint16_t c) { note("flat_rect %d %d %d %d %04X", x, y, w, h, c); }
inline void t_rect(int x, int y, int w, int h, int u, int v, int cx, int cy, int tp) {
  note("tex_rect %d %d %d %d uv %d %d clut %d %d page %03X", x, y, w, h, u, v, cx, cy, tp);
}
inline void ts_rect(int x, int y, int w, int h, int u0, int v0, int u1, int v1, int cx, int cy, int tp) {
  note("tex_rect_scaled %d %d %d %d uv %d %d %d %d clut %d %d page %03X", x, y, w, h, u0, v0, u1, v1, cx, cy, tp);
}
inline void line(int x0, int y0, int x1, int y1, uint16_t c) { note("line %d,%d %d,%d %04X", x0, y0, x1, y1, c); }
inline void s_line(int x0, int y0, uint16_t c0, int x1, int y1, uint16_t c1) {
  note("shaded_line %d,%d,%04X %d,%d,%04X", x0, y0, c0, x1, y1, c1);
}
// Serves two slots of kTable and logs nothing, so presenting a picture leaves no line.
inline int render(uint32_t*, int, int, int, int, int) { return 0; }
inline void vram_write(int x, int y, uint16_t v) { note("vram_write %d %d %04X", x, y, v); }
// Coordinates wrap to 1024 x 512: (1025, 512) reads index 1. Reads are not logged.
inline uint16_t vram_read(int x, int y) { return g_vram ? g_vram[(y & 511) * 1024 + (x & 1023)] : 0; }
inline void xfer_in(int x, int y, int w, int h, const uint16_t* s) {
  // The first pixel is read only if there is one; a null source or an empty rectangle prints 0000.
  note("transfer_in %d %d %d %d first %04X", x, y, w, h, (s && w && h) ? s[0] : 0);
}
inline void xfer_out(int x, int y, int w, int h, uint16_t*) { note("transfer_out %d %d %d %d", x, y, w, h); }
inline void set_area(int x1, int y1, int x2, int y2) { note("draw_area %d %d %d %d", x1, y1, x2, y2); }
// Reports zeros, whatever set_area() was last given.
inline void get_area(int* a, int* b, int* c, int* d) { *a = *b = *c = *d = 0; }
inline void set_offset(int x, int y) { note("draw_offset %d %d", x, y); }
inline void upload_open(int o) { note("upload_open %d", o); }
inline void mode_changed() { note("display_mode_changed"); }

// Initialised by position, so the order must follow the fields of GpuBackendOps. Swapping entries
// of equal signature, such as set_semi and set_mask, would still compile and log the wrong names.
inline const GpuBackendOps kTable = {
    "recording", init, set_scale, scale, set_texture_filter, texture_filter, set_semi, set_mask, set_tw,
    set_mod, set_precise, set_persp, set_dither, fill, copy, flat_tri, g_tri, t_tri, st_tri, f_rect, t_rect,
    ts_rect, line, s_line, render, render, vram_write, vram_read, xfer_in, xfer_out, set_area, get_area,
    set_offset, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    upload_open, nullptr, mode_changed};

inline const GpuBackendOps* get_table() { return &kTable; }

// Selects the recording table through the OpenGL slot of the host hooks,
// resets the GPU and clears the log.
inline void install(GpuHostHooks* hooks) {
  hooks->gl_backend_get = get_table;
  gpu_set_host_hooks(hooks);
  gr_set_backend(1);
  gpu_init();
  // Cleared last, so lines logged during setup, such as "init", do not precede the test's own.
  log().clear();
}

}  // namespace rec
