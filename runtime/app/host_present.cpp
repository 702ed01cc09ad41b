// Host frame presentation: through the OpenGL renderer while it draws,
// otherwise on the software path through SDL's renderer. While the
// widescreen engine draws native wide, the software path presents the
// displayed buffer's wide surface over the window's whole (wide) width.
#include "app/host_present.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "app/frame_telemetry.h"
#include "app/host_dynres.h"
#include "app/host_resolution.h"
#include "app/host_deadline.h"
#include "app/host_frame_settings.h"
#include "app/host_look.h"
#include "app/host_window.h"
#include "debug/gpu_timeline.h"
#include "debug/present_image_ring.h"
#include "gl/present_vsync.h"
#include "psx_debug.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "vulkan/vk_renderer.h"
#include "app/host_overlay.h"
#include "app/menu_host.h"
#include "gl/gl_render_thread.h"
#include "config/env_switches.h"
#include "app/session_state.h"
#include "base/log.h"
#include "base/overlay_layout.h"
#include "menus/host_osd.h"
#include "menus/runtime_menu.h"
#include "saves/rewind.h"
#include "app/present_shot.h"
#include "gl/gl_screenshot.h"
#include "gl/gl_wide.h"
#include "devices/mdec.h"
#include "app/host_setters.h"
#include "base/files.h"
#include "base/runtime_files.h"
#include "textures/texture_image_decode.h"

extern "C" {
int s_force_present_after_load = 0;
int s_disabled_frame_presented = 0;
int s_sw_hold_valid = 0;
}

namespace {

constexpr int kRingBlank = 0;
constexpr int kRingNative43 = 1;
constexpr uint64_t kSlowPresentMs = 250;

int s_d24_prev_mdec = 0;
int s_gl_first_frame_done = 0;  // dynamic resolution set up, the render thread started when wanted
int s_d24_saw_gap = 1;

void cutover(const GpuDisplayInfo& info) {
  if (!info.depth24) {
    s_d24_prev_mdec = 0;
    s_d24_cutover_blank = 0;
    s_d24_saw_gap = 1;
    return;
  }
  const int recent = mdec_recently_active(3);
  int cut;
  if (!mdec_recently_active(30)) {
    s_d24_saw_gap = 1;
    cut = recent;
  } else {
    cut = recent && s_d24_saw_gap;
  }
  // The first two pictures of a movie are blanked: VRAM still holds the
  // previous scene until the MDEC has filled the 24-bit area.
  if (cut && !s_d24_prev_mdec) {
    s_d24_cutover_blank = 2;
    s_d24_saw_gap = 0;
  }
  s_d24_prev_mdec = recent;
}

}  // namespace

extern "C" void host_present_after_state_load(int prev_mdec) {
  s_d24_cutover_blank = 0;
  s_d24_saw_gap = 1;
  s_d24_prev_mdec = prev_mdec ? 1 : 0;
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 1;
}

namespace {

int present_blank(const GpuDisplayInfo& info) {
  present_ring_commit(kRingBlank, static_cast<uint16_t>(info.width), static_cast<uint16_t>(info.height), 0);
  if (s_disabled_frame_presented && !s_force_present_after_load) return 1;
  s_disabled_frame_presented = 1;
  s_force_present_after_load = 0;
  host_window_present_blank();
  return 1;
}

// The window's 4:3 picture area (pixels, top-left origin), centred.
PresentRect gl_destination() {
  int w = 0, h = 0;
  gl_renderer_window_size(&w, &h);
  PresentRect r{0, 0, w, h};
  if (w <= 0 || h <= 0) return r;
  if (static_cast<int64_t>(w) * 3 > static_cast<int64_t>(h) * 4) r.w = h * 4 / 3;
  else r.h = w * 3 / 4;
  r.x = (w - r.w) / 2;
  r.y = (h - r.h) / 2;
  return r;
}

// An overlay image drawn k times its size (nearest) at (x, y).
void gl_overlay(const uint32_t* px, int w, int h, int x, int y, int k) {
  if (!px || w <= 0 || h <= 0) return;
  if (k <= 1) {
    gl_renderer_draw_overlay(px, w, h, x, y);
    return;
  }
  static std::vector<uint32_t> scaled;
  scaled.resize(static_cast<size_t>(w) * k * h * k);
  for (int yy = 0; yy < h * k; ++yy)
    for (int xx = 0; xx < w * k; ++xx) scaled[static_cast<size_t>(yy) * w * k + xx] = px[(yy / k) * w + xx / k];
  gl_renderer_draw_overlay(scaled.data(), w * k, h * k, x, y);
}

// What every present shows over the picture: the on-screen display's text
// and volume images (at the window's 480-line multiple, 8 pixels of it in
// from the corner), the rewind strip sliding up from the bottom, the menu
// picture (the fallback or slot menu, at the largest whole multiple that
// fits, centred) and an attached menu provider's own drawing.
void gl_compose_overlays() {
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  if (ww <= 0 || wh <= 0) return;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  auto lay = [&](int kind, float slide) {
    const OverlayPlace p = overlay_place(kind, ww, wh, w, h, slide);
    gl_overlay(px, w, h, p.x, p.y, p.k);
  };
  if (host_osd_image(&px, &w, &h)) lay(OVERLAY_MESSAGE, 0.0f);
  if (host_osd_volume_image(&px, &w, &h)) lay(OVERLAY_VOLUME, 0.0f);
  host_osd_present_done();
  if (psx_rewind_overlay_image(&px, &w, &h) && px) lay(OVERLAY_REWIND, psx_rewind_slide());
  if (psx_host_menu_overlay_image(&px, &w, &h) && px) lay(OVERLAY_MENU, 0.0f);
  if (menu_host_overlay_drawing()) {
    // The provider draws with OpenGL itself: on this thread, with the
    // renderer taken from the render thread until the frame's boundary.
    if (gl_renderer_render_thread_active()) gl_renderer_render_thread_sync("menu overlay");
    psx_host_overlay_draw(ww, wh);
  }
}

// The overlays over the picture, a pending screenshot of the composed
// window, then the swap.
void gl_capture_and_swap() {
  gl_compose_overlays();
  static const GlShotHost kShots = {present_shot_take, present_shot_done, present_shot_write_rgb};
  gl_renderer_serve_screenshots(&kShots);
  gl_renderer_swap();
}

// One frame through the OpenGL renderer.
// The player's post-processing chain, when it does not come to draw (a
// file that does not parse, a pass whose shader does not compile), says
// why on the screen once: the passes are built with the first frame that
// runs the chain, so the answer is asked after each present until known.
void post_shader_notice() {
  static std::string settled;  // the chain whose answer is known
  static int asked = 0;
  if (g_video_post_shader.empty() || settled == g_video_post_shader) return;
  char why[192];
  const int r = gl_renderer_post_shader_problem(why, sizeof why);
  if (r < 0 && ++asked < 600) return;
  settled = g_video_post_shader;
  asked = 0;
  if (r != 1) return;
  const std::string text = std::string("Shader preset not loaded: ") + why;
  psx_log_problem("tavrun: %s (%s)", text.c_str(), g_video_post_shader.c_str());
  host_osd_push(text.c_str(), 8000);
}

int gl_present(const GpuDisplayInfo& info) {
  if (info.disabled || info.width == 0 || info.height == 0) {
    present_ring_commit(kRingBlank, static_cast<uint16_t>(info.width), static_cast<uint16_t>(info.height), 0);
    if (s_disabled_frame_presented && !s_force_present_after_load) return 1;
    s_disabled_frame_presented = 1;
    s_force_present_after_load = 0;
    gl_renderer_present_blank();
    gl_capture_and_swap();
    return 1;
  }
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 0;
  const uint32_t source_height = info.depth24 && info.frame_height ? info.frame_height : info.height;
  present_ring_commit(kRingNative43, static_cast<uint16_t>(info.width), static_cast<uint16_t>(source_height),
                      static_cast<uint16_t>(info.width));
  PresentRect dst = gl_destination();
  const int smooth = info.depth24 ? 0 : (g_video_aa ? 1 : 0);
  const int wide_w = !info.depth24 && ws_native_wide_active() && gr_wide_supported() ? ws_nw_present_width() : 0;
  int ww = 0, wh = 0;
  if (wide_w > 0) gl_renderer_window_size(&ww, &wh);
  if (wide_w > 0 && gl_renderer_present_wide(ws_nw_present_x(static_cast<int>(info.display_x)),
                                             static_cast<int>(info.display_y), static_cast<int>(info.height), 0, 0, ww,
                                             wh, smooth)) {
    // Native wide: the wide surface over the window's whole width.
    dst = PresentRect{0, 0, ww, wh};
  } else if (info.depth24) {
    // A 24-bit picture is staged on the CPU from the CPU copy and, with
    // smoothing on, filtered as the FMV filter in force says.
    gl_renderer_sync_cpu();
    if (!ensure_sdl_pixel_buf_capacity(static_cast<uint64_t>(info.width) * info.frame_height)) return 1;
    depth24_stage_scanout(&info, sdl_pixel_buf, info.width);
    gl_renderer_set_fmv_filter(g_video_fmv_filter);
    gl_renderer_present_pixels(sdl_pixel_buf, static_cast<int>(info.width), static_cast<int>(info.frame_height),
                               dst.x, dst.y, dst.w, dst.h, g_video_aa ? 1 : 0);
  } else {
    gl_renderer_present_vram(static_cast<int>(info.display_x), static_cast<int>(info.display_y),
                             static_cast<int>(info.width), static_cast<int>(info.height), dst.x, dst.y, dst.w, dst.h,
                             smooth);
    gpu_timeline_note(GPU_TL_PRESENT, 5, info.display_y << 16 | info.display_x);
  }
  gl_capture_and_swap();
  s_sw_hold_valid = 0;
  post_shader_notice();
  return 1;
}

// One frame through the Vulkan renderer: black for a disabled display, the
// wide surface when native wide is on, a 24-bit picture staged on the CPU,
// else the displayed VRAM area.
int vk_present(const GpuDisplayInfo& info) {
  if (info.disabled || info.width == 0 || info.height == 0) {
    present_ring_commit(kRingBlank, static_cast<uint16_t>(info.width), static_cast<uint16_t>(info.height), 0);
    vk_renderer_present_blank();
    host_osd_present_done();
    return 1;
  }
  const uint32_t source_height = info.depth24 && info.frame_height ? info.frame_height : info.height;
  present_ring_commit(kRingNative43, static_cast<uint16_t>(info.width), static_cast<uint16_t>(source_height),
                      static_cast<uint16_t>(info.width));
  const int smooth = info.depth24 ? 0 : (g_video_aa ? 1 : 0);
  const int wide = !info.depth24 && ws_native_wide_active() && gr_wide_supported() && ws_nw_present_width() > 0;
  if (wide && vk_renderer_present_wide(ws_nw_present_x(static_cast<int>(info.display_x)),
                                       static_cast<int>(info.display_y), static_cast<int>(info.height), smooth)) {
    // Native wide: the wide surface of the displayed buffer.
  } else if (info.depth24) {
    if (!ensure_sdl_pixel_buf_capacity(static_cast<uint64_t>(info.width) * info.frame_height)) return 1;
    depth24_stage_scanout(&info, sdl_pixel_buf, info.width);
    // The movie filter with smoothing on: the picture is blitted, so every
    // filter but "nearest" shows as the blit's bilinear filtering.
    const int movie_linear = g_video_aa && g_video_fmv_filter >= 1 ? 1 : 0;
    vk_renderer_present_cpu(sdl_pixel_buf, static_cast<int>(info.width), static_cast<int>(info.frame_height),
                            movie_linear, 1);
  } else {
    vk_renderer_present_vram(static_cast<int>(info.display_x), static_cast<int>(info.display_y),
                             static_cast<int>(info.width), static_cast<int>(info.height), smooth, 1);
    gpu_timeline_note(GPU_TL_PRESENT, 6, info.display_y << 16 | info.display_x);
  }
  host_osd_present_done();
  return 1;
}

}  // namespace

extern "C" {

PresentRect present_destination(int four_by_three, int source_height, int scale, int logical_w) {
  PresentRect r{0, 0, logical_w, 480 * scale};
  if (!four_by_three) return r;
  r.x = (logical_w - 640 * scale) / 2;
  r.w = 640 * scale;
  if (source_height > 0 && source_height < 240) {
    const int h = source_height * 480 * scale / 240;
    r.h = h > 1 ? h : 1;
    r.y = (480 * scale - r.h) / 2;
  }
  return r;
}

int host_frame_present(void) {
  const uint64_t start = runtime_perf_enabled() ? psx_host_counter() : 0;
  GpuDisplayInfo info;
  gpu_get_display_info(&info);
  cutover(info);
  if (gr_backend() == 1 && gl_renderer_ready()) {
    const int r = gl_present(info);
    if (start) runtime_perf_add(PERF_PRESENT, psx_host_counter() - start);
    return r;
  }
  if (gr_backend() == 2 && vk_renderer_ready()) {
    const int r = vk_present(info);
    if (start) runtime_perf_add(PERF_PRESENT, psx_host_counter() - start);
    return r;
  }
  if (info.disabled || info.width == 0 || info.height == 0) return present_blank(info);
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 0;
  const uint32_t source_height = info.depth24 && info.frame_height ? info.frame_height : info.height;
  const uint32_t present_width = info.width;

  const int s = gr_scale() > g_video_scale ? gr_scale() : g_video_scale;
  const uint64_t factor = s > 4 ? 16u : (s >= 2 ? static_cast<uint64_t>(s) * s : 1u);
  const uint64_t rows = info.height > source_height ? info.height : source_height;
  // The renderer's own scale decides the size of a high-resolution picture.
  const int k = gr_scale() > 1 ? gr_scale() : 1;
  uint64_t need = rows * present_width * factor;
  const uint64_t hires = static_cast<uint64_t>(k) * k * present_width * source_height;
  if (hires > need) need = hires;
  if (!ensure_sdl_pixel_buf_capacity(need)) return 1;
  present_ring_commit(kRingNative43, static_cast<uint16_t>(info.width), static_cast<uint16_t>(source_height),
                      static_cast<uint16_t>(present_width));

  uint32_t* buf = sdl_pixel_buf;
  int pw = static_cast<int>(present_width), ph = static_cast<int>(info.height);
  int four_by_three = 1;
  const int wide_w = !info.depth24 && ws_native_wide_active() && gr_wide_supported() ? ws_nw_present_width() : 0;
  // The wide surface holds k x k pixels for each 1x pixel.
  const int wide_px = wide_w * k * k * static_cast<int>(info.height);
  if (wide_w > 0 && ensure_sdl_pixel_buf_capacity(static_cast<uint64_t>(wide_px)) &&
      gr_render_wide_display(sdl_pixel_buf, 4 * wide_w * k, ws_nw_present_x(static_cast<int>(info.display_x)),
                             static_cast<int>(info.display_y), static_cast<int>(info.height)) == wide_px) {
    buf = sdl_pixel_buf;
    pw = wide_w * k;
    ph = static_cast<int>(info.height) * k;
    four_by_three = 0;
  } else if (info.depth24) {
    depth24_stage_scanout(&info, buf, present_width);
    ph = static_cast<int>(info.frame_height);
  } else if (g_video_scale >= 2 && k >= 2) {
    if (gr_render_display_hires(buf, 4 * k * pw, static_cast<int>(info.display_x), static_cast<int>(info.display_y), pw,
                                ph) > 0) {
      pw *= k;
      ph = k * static_cast<int>(source_height);
    }
  } else {
    for (uint32_t y = 0; y < info.height; ++y) gpu_display_row_argb(&info, y, buf + y * present_width, present_width);
  }

  const int scale = g_video_scale > 0 ? g_video_scale : 1;
  const PresentRect dst = present_destination(four_by_three, static_cast<int>(source_height), scale, g_logical_w);
  const int nearest = info.depth24 ? 1 : (g_video_aa ? 0 : 1);
  const uint64_t before = psx_host_ticks_ms();
  if (host_window_present_picture(buf, pw, ph, dst.x, dst.y, dst.w, dst.h, nearest, scale) != 0) return 1;
  s_sw_hold_valid = 1;
  gpu_timeline_note(GPU_TL_PRESENT, 3, info.display_y << 16 | info.display_x);
  if (present_image_ring_accepting())
    present_image_ring_push_argb(static_cast<uint32_t>(s_frame_count), buf, pw, ph, pw);
  if (psx_host_ticks_ms() - before > kSlowPresentMs && !psx_present_vsync_disabled() && psx_present_note_slow() > 2) {
    // The driver keeps blocking in its swap: pace on the wall clock alone.
    host_window_set_renderer_vsync(0);
    psx_present_disable_vsync();
  }
  if (start) runtime_perf_add(PERF_PRESENT, psx_host_counter() - start);
  return 1;
}

int host_present_load_bezel(const char* exe_dir) {
  if (g_bezel_path.empty() || gr_backend() != 1 || !gl_renderer_ready()) return 0;
  std::string path = g_bezel_path;
  std::vector<uint8_t> bytes;
  bool more = false;
  DecodedTextureImage image;
  std::string error;
  try {
    path = TavrunV4::host_resolve(exe_dir && *exe_dir ? exe_dir : ".", g_bezel_path).string();
  } catch (const std::exception&) {
    // No absolute form: the path is tried as it was given.
  }
  const bool read = psx::read_file_head(path, kTextureImageMaxEncoded, &bytes, &more, nullptr) == 0 && !more &&
                    !bytes.empty();
  if (!read || !texture_image_decode(bytes.data(), bytes.size(), kTextureImageMaxRgba, image, error) ||
      !gl_renderer_set_bezel(image.rgba.data(), image.width, static_cast<int>(image.height))) {
    psx_log_problem("tavrun: bezel artwork not loaded: %s", path.c_str());
    return 0;
  }
  psx_log_progress("tavrun: bezel artwork %dx%d from %s", image.width, static_cast<int>(image.height), path.c_str());
  return 1;
}

int host_present_hold_again(void) { return s_sw_hold_valid ? host_window_present_again() : 0; }

int host_present_paused(void) {
  if (gr_backend() == 1 && gl_renderer_ready()) {
    // Guest time stands still while paused, so VRAM still holds the picture
    // last shown: it is presented again with the overlays of this moment.
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    if (info.disabled || info.width == 0 || info.height == 0) {
      gl_renderer_present_blank();
      gl_capture_and_swap();
      return 1;
    }
    const int force = s_force_present_after_load;
    gl_present(info);
    s_force_present_after_load = force;
    return 1;
  }
  if (gr_backend() == 2 && vk_renderer_ready()) {
    // The same for Vulkan: VRAM's picture again, with the overlays (the
    // menus among them) drawn over it in this present.
    GpuDisplayInfo info;
    gpu_get_display_info(&info);
    const int force = s_force_present_after_load;
    vk_present(info);
    s_force_present_after_load = force;
    return 1;
  }
  if (!sdl_renderer) return 0;
  if (host_window_present_again()) return 1;
  return host_window_present_blank() == 0 ? 1 : 0;
}

void host_present_render_thread_step(void) {
  if (gr_backend() != 1 || !gl_renderer_ready()) return;
  if (!s_gl_first_frame_done) {
    s_gl_first_frame_done = 1;
    dynres_setup();
    // The settings the renderer started with: every later restart decision
    // compares with them.
    g_video_scale = gl_renderer_scale();
    PsxHostVideoSettings boot{};
    psx_video_current(&boot);
    const char* env = psx_env_value(PSX_ENV_RENDER_THREAD);
    const int want = env && *env ? psx_env_on(env) : g_render_thread;
    if (want) {
      const char* pt = psx_env_value(PSX_ENV_PRESENT_THREAD);
      int slots = 3;
      if (const char* v = psx_env_value(PSX_ENV_PRESENT_THREAD_SLOTS)) {
        const int n = std::atoi(v);
        if (n >= 1) slots = n;
      }
      gl_renderer_set_present_thread(pt && *pt ? psx_env_on(pt) : g_present_thread, slots);
      int frames = 2;
      if (const char* v = psx_env_value(PSX_ENV_RENDER_THREAD_FRAMES)) {
        char* end = nullptr;
        const long n = std::strtol(v, &end, 10);
        if (end != v && *end == '\0' && n >= 1) frames = n > 8 ? 8 : static_cast<int>(n);
      }
      if (!gl_renderer_render_thread_start(frames))
        psx_log_progress("tavrun: render thread requested but not started (needs the OpenGL backend without "
                         "netplay, frame interpolation or a 24-bit display)");
    }
  }
  gl_renderer_render_thread_frame_boundary();
  dynres_tick();
}

void host_present_reset(void) {
  s_gl_first_frame_done = 0;
  s_disabled_frame_presented = 0;
  s_force_present_after_load = 0;
  s_sw_hold_valid = 0;
  s_d24_prev_mdec = 0;
  s_d24_saw_gap = 0;
  s_d24_cutover_blank = 0;
}

}  // extern "C"
