// Pictures for a debugging client: what the console displays (from VRAM at
// native size), what the renderer drew at its scale, the widescreen
// surfaces, the window's last image, the host OSD text layer and any
// 512 x 240 window of VRAM, each written through the program's one PNG
// writer. capture_mark takes a picture and freezes the picture rings so
// the moment can be read at leisure.
//
// The client names the file, but only below the dumps folder: an absolute
// name or a ".." component is refused, no link on the way is followed, and
// the file appears whole or not at all (temporary name, then rename).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/png_writer.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "platform/file.h"
#include "psx_debug.h"

namespace {

// Pixels are packed as three bytes each, red first, in rows from the top with no padding. Whoever
// fills one keeps px.size() equal to w * h * 3, since write_png hands the bare pointer and the
// sizes to the encoder.
struct Rgb {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
};

// The callback plat_file_write_below runs on the open file; context is the Rgb that write_below or
// the OSD handler passed in.
int write_png(FILE* f, void* context) {
  const Rgb& img = *static_cast<const Rgb*>(context);
  return png_write_channels(f, img.px.data(), img.w, img.h, 3);
}

// The client's path (or the default) below the dumps folder. null when
// written, else the error text.
const char* write_below(const char* line, const char* def, const Rgb& img, char* path, size_t path_size) {
  // A missing and an empty "path" both fall back to def. The chosen name stays in the caller's
  // buffer, so the handler can echo it in its reply.
  if (!json_get_str(line, "path", path, path_size) || !path[0]) std::snprintf(path, path_size, "%s", def);
  if (!plat_path_stays_below(path)) return "path must stay inside the dumps folder";
  // The const_cast is needed only because the callback's context is a plain void*; write_png takes
  // the image back as const.
  if (!plat_file_write_below(debug_dumps_folder(), path, write_png, const_cast<Rgb*>(&img))) return "png encode failed";
  return nullptr;
}

// A zero width or height counts as disabled too, so the handlers that ask here go on with at least
// one pixel.
bool display_disabled(const GpuDisplayInfo& d) { return d.disabled || d.width == 0 || d.height == 0; }

// The hook is optional: with no host, or a host without it, this does nothing. Handlers call it
// before they read pixels that a renderer may have drawn.
void sync_renderers() {
  const DebugHostHooks* h = debug_host();
  if (h && h->sync_renderers) h->sync_renderers();
}

// Drops the top byte and turns each word into R, G, B order: 0xFF102030 becomes 10 20 30. out must
// have room for 3 * n bytes.
void argb_to_rgb(const uint32_t* in, size_t n, uint8_t* out) {
  for (size_t i = 0; i < n; ++i) {
    out[3 * i] = static_cast<uint8_t>(in[i] >> 16);
    out[3 * i + 1] = static_cast<uint8_t>(in[i] >> 8);
    out[3 * i + 2] = static_cast<uint8_t>(in[i]);
  }
}

// esc is larger than the handlers' 512-byte path because escaping lengthens it: 511 characters
// that each become two take 1022 bytes.
void reply_path(int id, const char* path, int w, int h) {
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%u,\"height\":%u}", id, esc,
                        static_cast<unsigned>(w), static_cast<unsigned>(h));
}

// The displayed picture as the console shows it: at most 640 x 512.
bool display_image(const GpuDisplayInfo& d, Rgb* img) {
  // The clamp crops and does not scale: a width of 700 keeps the left 640 columns. The largest
  // picture is 640 * 512 * 3 = 983040 bytes.
  img->w = static_cast<int>(std::min<uint32_t>(d.width, 640));
  img->h = static_cast<int>(std::min<uint32_t>(d.height, 512));
  img->px.resize(static_cast<size_t>(img->w) * img->h * 3);
  for (int y = 0; y < img->h; ++y)
    for (int x = 0; x < img->w; ++x) {
      // With a width of 320, the pixel at x = 2, y = 1 starts at byte (320 + 2) * 3 = 966.
      uint8_t* p = &img->px[(static_cast<size_t>(y) * img->w + x) * 3];
      gpu_display_pixel_rgb(&d, static_cast<uint32_t>(x), static_cast<uint32_t>(y), p, p + 1, p + 2);
    }
  return true;
}

// Reads the display registers first, so a disabled display is refused before any renderer sync or
// allocation.
void handle_screenshot_file(int id, const char* line) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (display_disabled(d)) return debug_reply_error(id, "display disabled");
  // A 24-bit display holds movie frames the CPU wrote: VRAM is current.
  if (!d.depth24) sync_renderers();
  Rgb img;
  display_image(d, &img);
  char path[512];
  if (const char* why = write_below(line, "psx_screenshot.png", img, path, sizeof path)) return debug_reply_error(id, why);
  reply_path(id, path, img.w, img.h);
}

// Tries the renderer's scaled picture first and falls back to its native-size one. The reply's
// width, height and scale describe the picture actually written.
void handle_screenshot_hires(int id, const char* line) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (display_disabled(d)) return debug_reply_error(id, "display disabled");
  if (d.depth24) return debug_reply_error(id, "24bpp scanout (unsupported)");
  sync_renderers();
  const int s = gr_scale();
  // A scale below 1 is raised to 1, which keeps the buffer at least native size for the fallback
  // below.
  int scale = std::max(1, s);
  const int w = static_cast<int>(std::min<uint32_t>(d.width, 640)), h = static_cast<int>(std::min<uint32_t>(d.height, 512));
  // The cast comes first so the whole product is computed in size_t. A 320 x 240 display at scale
  // 4 needs 1280 * 960 = 1228800 words.
  std::vector<uint32_t> buf(static_cast<size_t>(scale) * w * scale * h, 0);
  int W = scale * w, H = scale * h;
  // The pitch is in bytes, four per pixel. A result below W * H counts as failure, so a partly
  // filled picture is not written.
  bool ok = gr_render_display_hires(buf.data(), W * 4, static_cast<int>(d.display_x), static_cast<int>(d.display_y),
                                    w, h) >= W * H;
  // The same buffer is reused with a pitch of w * 4, so the native rows lie packed at its start.
  // W, H and scale must then shrink together, because the conversion below reads W * H consecutive
  // words.
  if (!ok) {
    ok = gr_render_display(buf.data(), w * 4, static_cast<int>(d.display_x), static_cast<int>(d.display_y), w, h) >=
         w * h;
    if (!ok) return debug_reply_error(id, "no display surface");
    W = w;
    H = h;
    scale = 1;
  }
  Rgb img;
  img.w = W;
  img.h = H;
  img.px.resize(static_cast<size_t>(W) * H * 3);
  argb_to_rgb(buf.data(), static_cast<size_t>(W) * H, img.px.data());
  char path[512];
  if (const char* why = write_below(line, "psx_screenshot_hires.png", img, path, sizeof path))
    return debug_reply_error(id, why);
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"width\":%d,\"height\":%d,\"scale\":%d}", id, esc, W,
                        H, scale);
}

// This build draws no native-wide frame: there are never extra columns.
int native_wide_extra() { return 0; }

// With native_wide_extra at 0 both outcomes are errors; the backend test comes first so the client
// learns which condition failed.
void handle_wide_shot(int id, const char*) {
  sync_renderers();
  if (!gr_wide_supported()) return debug_reply_error(id, "active backend has no wide compositor");
  if (native_wide_extra() <= 0)
    return debug_reply_error(id, "native-wide not engaged (extra=0; need a wide game frame)");
}

void handle_wide_full(int id, const char*) {
  sync_renderers();
  return debug_reply_error(id, "no wide surface (SW backend? native-wide engaged?)");
}

// Tests only the disabled flag and the height, not the width as display_disabled does.
void handle_screenshot_wide_hires(int id, const char*) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  if (d.disabled || d.height == 0) return debug_reply_error(id, "display disabled");
  return debug_reply_error(id, "no wide surface (native-wide not engaged?)");
}

// Since native_wide_extra returns 0, this goes to handle_screenshot_file whatever the backend
// supports.
void handle_screenshot(int id, const char* line) {
  if (gr_wide_supported() && native_wide_extra() > 0) return handle_wide_shot(id, line);
  handle_screenshot_file(id, line);
}

// Only stages the request: the reply says "staged", not written, and carries the host's sequence
// number. present_shot_seq reads the same counter, so a client can follow up there.
void handle_present_shot(int id, const char* line) {
  char path[512];
  if (!json_get_str(line, "path", path, sizeof path) || !path[0])
    std::snprintf(path, sizeof path, "%s", "psx_present_shot.png");
  const DebugHostHooks* h = debug_host();
  if (!h || !h->present_shot_request || !h->present_shot_request(path))
    return debug_reply_error(id, "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"staged\":true,\"seq\":%d}", id, esc,
                        h->present_shot_seq ? h->present_shot_seq() : 0);
}

// Absent hooks report 0 rather than an error, so the reply keeps its shape on a host without
// present shots.
void handle_present_shot_seq(int id, const char*) {
  const DebugHostHooks* h = debug_host();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"seq\":%d,\"wrote\":%d}", id,
                        h && h->present_shot_seq ? h->present_shot_seq() : 0,
                        h && h->present_shot_ok ? h->present_shot_ok() : 0);
}

// Unlike the other picture commands this one has no default name: a missing or empty path is an
// error.
void handle_host_osd_shot(int id, const char* line) {
  char path[512];
  if (!json_get_str(line, "path", path, sizeof path) || !path[0]) return debug_reply_error(id, "need path");
  const DebugHostHooks* h = debug_host();
  uint32_t* pixels = nullptr;
  int w = 0, hh = 0;
  // The order matters: each pointer is tested before it is called, and the image is used only when
  // the hook succeeds with pixels and positive sizes.
  if (!h || !h->host_osd_image || !h->host_osd_image(&pixels, &w, &hh) || !pixels || w <= 0 || hh <= 0)
    return debug_reply_error(id, "no host OSD text image");
  Rgb img;
  img.w = w;
  img.h = hh;
  img.px.resize(static_cast<size_t>(w) * hh * 3);
  argb_to_rgb(pixels, static_cast<size_t>(w) * hh, img.px.data());
  if (!plat_path_stays_below(path)) return debug_reply_error(id, "path must stay inside the dumps folder");
  if (!plat_file_write_below(debug_dumps_folder(), path, write_png, &img)) return debug_reply_error(id, "png write failed");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"width\":%d,\"height\":%d}", id, w, hh);
}

// Builds a display description by hand so that display_image reads VRAM from column 0 and row y,
// wherever the real display is. depth24 stays zero, and 512 x 240 lies under the size clamp, so
// nothing is cropped.
void handle_dump_buffer(int id, const char* line) {
  sync_renderers();
  const int y = json_get_int(line, "y", 0);
  GpuDisplayInfo d{};
  d.display_x = 0;
  d.display_y = static_cast<uint32_t>(y);
  d.width = 512;
  d.height = 240;
  d.frame_height = 240;
  Rgb img;
  display_image(d, &img);
  char path[512];
  if (const char* why = write_below(line, "psx_buffer.png", img, path, sizeof path)) return debug_reply_error(id, why);
  char esc[1100];
  json_escape_string(esc, sizeof esc, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"path\":\"%s\",\"y\":%d}", id, esc, y);
}

}  // namespace

// The null pair marks the end and must stay last. extern is needed because a const object at
// namespace scope would otherwise be local to this file.
extern const DebugCommand kScreenshotCommands[] = {
    {"screenshot", handle_screenshot},
    {"screenshot_file", handle_screenshot_file},
    {"screenshot_hires", handle_screenshot_hires},
    {"screenshot_wide_hires", handle_screenshot_wide_hires},
    {"wide_shot", handle_wide_shot},
    {"wide_full", handle_wide_full},
    {"present_shot", handle_present_shot},
    {"present_shot_seq", handle_present_shot_seq},
    {"host_osd_shot", handle_host_osd_shot},
    {"dump_buffer", handle_dump_buffer},
    {nullptr, nullptr},
};
