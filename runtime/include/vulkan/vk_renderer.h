// The Vulkan backend of the renderer table. The device draws every
// primitive itself: the span program (SPIR-V built from our GLSL) writes
// the scaled RGBA8 VRAM image with dual-source blending for the four semi-
// transparency modes, the mask bits, and 4-, 8- and 15-bit texels fetched
// from the R16_UINT raw mirror. The software rasteriser draws the same
// primitives into the CPU copy of VRAM, which stays authoritative for reads;
// CPU writes (transfers, fills, copies) are mirrored into both device
// images before the next draw. The software rasteriser also keeps the
// widescreen surfaces. Presentation letterboxes the VRAM picture (or a
// widescreen surface, a CPU picture, or black) into the window's swapchain
// and closes one record of a 256-record performance ring. Vulkan 1.1 is
// loaded through SDL.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SDL_Window;
struct GpuBackendOps;

const struct GpuBackendOps* vk_backend_get(void);

// Services of higher floors (video telemetry, the overlay images drawn
// over every present); every slot optional. An image service answers 1
// with 0xAARRGGBB pixels, their width and height, else 0.
typedef int (*VkOverlayImageFn)(const uint32_t** pixels, int* width, int* height);
typedef struct VkRendererHostHooks {
  void (*telemetry_compose)(int backend, int scale, int x, int y, int w, int h, int a, int b);
  void (*telemetry_present)(int ok);
  VkOverlayImageFn osd_image;     // the on-screen message, at (8, 8)
  VkOverlayImageFn volume_image;  // the volume indicator, right, centred vertically
  VkOverlayImageFn rewind_image;  // the rewind strip, centred, sliding up from the bottom
  float (*rewind_slide)(void);    // how far the strip is shown (0..1)
  VkOverlayImageFn menu_image;    // the in-game menu, centred
} VkRendererHostHooks;
void vk_renderer_set_host_hooks(const VkRendererHostHooks* hooks);
// Loads the Vulkan library through SDL (a window made for Vulkan needs it
// first): 1 loaded, 0 after the one message.
int vk_renderer_load_library(void);
// 1 once started (every message of the module is one "tavrun: vulkan: "
// line on standard output); 0 after one message (vk_renderer_last_message),
// the caller then starts another renderer.
int vk_renderer_init_context(struct SDL_Window* window);
// The text of the module's last line (after a failed start: why it
// failed); "" before any.
const char* vk_renderer_last_message(void);
// Whether Vulkan can start on this machine, asked before any window
// exists: the library loads, a Vulkan 1.1 instance is made and a device
// draws graphics with dual-source blending. 1 yes; 0 with the reason for
// the player in reason (size bytes). Prints nothing.
int vk_renderer_probe(char* reason, int size);
void vk_renderer_shutdown(void);
int vk_renderer_ready(void);
// 1 once a failed submit, wait or acquire stopped the device; it then
// draws nothing further.
int vk_renderer_device_lost(void);
// Swap interval of the frame loop (0 immediate, else mailbox when listed,
// FIFO otherwise); takes effect when the swapchain is next made.
void vk_renderer_set_present_mode(int swap_interval);
void vk_renderer_set_display_aspect(int num, int den);

// Presents the VRAM area (x, y, w, h); 0 when not started.
int vk_renderer_present_vram(int x, int y, int w, int h, int linear, int force_4_3);
// A CPU picture of 0xAARRGGBB pixels (byte order B, G, R, A); black when
// there is none.
void vk_renderer_present_cpu(const uint32_t* pixels, int w, int h, int linear, int force_4_3);
// Rows y .. y + h of the widescreen surface of the frame buffer at VRAM x
// base, letterboxed so that its part between the margins shows as 4:3.
// 0 (nothing presented: the caller presents the VRAM area) when not
// started, widescreen is off or no surface has that base; else 1.
int vk_renderer_present_wide(int base, int y, int h, int linear);
void vk_renderer_present_blank(void);
// The destination rectangle of the last present, in swapchain pixels.
void vk_renderer_last_present_rect(int* x0, int* y0, int* x1, int* y1);
// The swapchain's size.
void vk_renderer_extent(int* w, int* h);

// Uploads every pending rectangle and waits for the device.
void vk_renderer_sync_cpu(void);
// After a state load replaced the CPU VRAM: the whole VRAM is uploaded.
void vk_renderer_restage_vram_after_savestate(void);
// The device copy of VRAM as 16-bit words (1024 x 512): packed from the
// scaled colour image (top-left sample of each block), or read from the
// raw mirror. 1 read; 0 when not started or the read failed (logged once).
int vk_renderer_read_gpu_vram(uint16_t* out);
int vk_renderer_read_raw_mirror(uint16_t* out);
// Every pixel of the scaled colour image as words, (1024 s) x (512 s).
int vk_renderer_read_scaled_vram(uint16_t* out);
// The VRAM area (x, y, w, h) as drawn at the internal scale s: (w s) x
// (h s) pixels 0xFFRRGGBB (each channel widened as the window shows it)
// into out (capacity pixels), their width and height in out_w and out_h.
// The pixel count; 0 when the area leaves VRAM, out is too small, or the
// read failed.
int vk_renderer_read_display_hires(int x, int y, int w, int h, uint32_t* out, int capacity, int* out_w, int* out_h);

int vk_perf_json(char* buffer, int size, int max_records);
// Errors the validation layer reported (PSX_VK_VALIDATE switches the layer
// and its messenger on).
uint64_t vk_renderer_validation_errors(void);
int vk_renderer_validation_active(void);

#ifdef __cplusplus
}
#endif
