// The game window and the objects that show a picture through SDL's
// renderer: window size, icon, the three fullscreen modes, the streaming
// texture and CPU pixel buffer, 24-bit staging, the final software present
// and the present ring (a diagnostic record of every present).
#pragma once

#include <stdint.h>

#include "app/host_frame_settings.h"
#include "gpu/gpu.h"

typedef struct SDL_Window SDL_Window;
typedef struct SDL_Renderer SDL_Renderer;
typedef struct SDL_Texture SDL_Texture;
typedef struct SDL_Rect SDL_Rect;

#ifdef __cplusplus
extern "C" {
#endif

extern SDL_Window* sdl_window;      // null when headless
extern SDL_Renderer* sdl_renderer;  // the software present's renderer
extern SDL_Texture* sdl_texture;
extern int sdl_texture_width;
extern int sdl_texture_height;
extern uint32_t* sdl_pixel_buf;  // ARGB pixels, rows packed at the picture width
extern uint64_t sdl_pixel_buf_capacity;
extern int g_logical_w;  // logical width; the logical height is 480 x scale
extern uint8_t g_video_hidpi_window;
extern int32_t s_d24_cutover_blank;
// Set before host_window_create when the OpenGL renderer draws into the
// window (the window then carries an OpenGL surface).
extern int g_host_window_opengl;
// The window is made for a Vulkan surface.
extern int g_host_window_vulkan;

typedef struct PsxWindowFullscreen {
  int32_t mode;  // 0 windowed, 1 borderless desktop, 2 exclusive
  int32_t x, y, w, h;
  uint8_t maximized, bordered, resizable, cursor_visible;
} PsxWindowFullscreen;
extern PsxWindowFullscreen s_window_fullscreen;

// The window size from the wanted width, the aspect and the usable size of
// the primary display (0 when unknown). All divisions are integer.
void window_size_for_bounds(int* w, int* h, int aspect_num, int aspect_den, int usable_w, int usable_h);
void clamp_window_aspect(int* w, int* h, int aspect_num, int aspect_den);
// Creates the game window with the configured size, icon and fullscreen
// mode; hidden keeps it unmapped (and windowed). 0 done, -1 failure.
int host_window_create(const char* title, int hidden, const char* argv0);
// Destroys the texture, renderer and window and frees the pixel buffer.
void host_window_destroy(void);
int host_window_exists(void);
// The window's display index (-1 unknown), its current refresh rate and the
// highest rate at the current size (0 unknown). 0 without a window.
int host_window_probe_display(int* display, double* refresh, double* maximum);
// The window's title ("" without a window) and a new one.
const char* host_window_get_title(void);
void host_window_set_title(const char* title);
// The window's size in screen units (0 x 0 without a window).
void host_window_size(int* w, int* h);
// The software renderer's logical presentation for an aspect and scale:
// g_logical_w = num x scale x 480 / den, 480 x scale lines, letterboxed.
void host_window_set_logical_aspect(int num, int den, int scale);
// Switches the software renderer's vsync (nothing without one).
void host_window_set_renderer_vsync(int on);

const char* psx_window_icon_path(const char* argv0);
void psx_apply_window_icon(SDL_Window* window, const char* argv0);
// 0 done (or already in that mode), -1 failure (the mode stays).
int psx_window_fullscreen_set(SDL_Window* window, int mode);
// mode 1: no vsync; otherwise vsync on.
SDL_Renderer* psx_sdl_create_renderer(SDL_Window* window, int mode);
int ensure_sdl_present_texture(int w, int h);
int ensure_sdl_pixel_buf_capacity(uint64_t pixels);
int ensure_sw_sdl_present(void);
int psx_sdl_display_pixel_height(SDL_Window* window);
void psx_sdl_render_copy(SDL_Renderer* renderer, SDL_Texture* texture, const SDL_Rect* src, const SDL_Rect* dst);
// Stages the displayed 24-bit area as opaque pixels; the first two pictures
// of a movie are blanked. Returns the pixels staged.
uint32_t depth24_stage_scanout(const GpuDisplayInfo* info, uint32_t* buffer, unsigned width);
// Uploads a w x h ARGB picture (rows of w pixels) and presents it at the
// destination over black, the on-screen display on top. A picture shorter
// than 576 x scale lines gets one black row below it so that smooth scaling
// fades to black at the bottom edge. -1 when the renderer or texture cannot
// be made.
int host_window_present_picture(const uint32_t* pixels, int w, int h, int dst_x, int dst_y, int dst_w, int dst_h,
                                int nearest, int scale);
// Presents the last picture again at the same place (pause loops).
int host_window_present_again(void);
// Clears to black, draws the on-screen display and presents.
int host_window_present_blank(void);
// Takes a pending screenshot of the renderer's target, then presents.
void software_present_with_telemetry(SDL_Renderer* renderer);
// The software path's screenshot: a pending request is read back from the
// renderer and written; every taken request advances the sequence.
void software_present_capture(SDL_Renderer* renderer);

typedef struct PresentRingEntry {
  uint32_t frame;
  uint16_t display_width, source_height, present_width;
  uint16_t native_wide_offset;
  uint8_t kind;  // 0 blank, 1 native 4:3, 2 wide, 3 canonical
  uint8_t fallback;
  uint8_t ws_game_mode, ws_native43;
  int32_t frames_since_ws_tag;
  uint16_t gte_vertices, overlay_draws;
  uint8_t backdrop_seen;
} PresentRingEntry;

PresentRingEntry* present_ring_commit(uint8_t kind, uint16_t display_width, uint16_t source_height,
                                      uint16_t present_width);
uint64_t present_ring_total(void);
int present_ring_get(uint64_t n, PresentRingEntry* out);

#ifdef __cplusplus
}
#endif
