// The launcher's window: an SDL window with an OpenGL 3.3 core context
// sized to fit the desktop, the logical-unit metrics the interface lays out
// in, the window icon, and pictures loaded into RGBA memory or textures.
#pragma once

struct SDL_Window;

struct LauncherPlatform {
  SDL_Window* window;
  void* gl_context;
  int logical_width, logical_height;
  int pixel_width, pixel_height;
  float ui_scale;
  float coord_scale;
};

struct LauncherTexture {
  unsigned id;
  int width, height;
};

// false when SDL, the window or the context could not be had, and when SDL
// has no display to show a window on (its offscreen or dummy driver): a
// window nobody can see would wait for ever.
bool launcher_platform_open(LauncherPlatform* platform, const char* title, int logical_width, int logical_height);
void launcher_platform_refresh_metrics(LauncherPlatform* platform);
void launcher_platform_present(LauncherPlatform* platform);
// The frames every launcher window of the process presented (swapped).
unsigned long long launcher_platform_presents(void);
void launcher_platform_close(LauncherPlatform* platform);
void launcher_platform_set_icon(LauncherPlatform* platform, const char* path);
void launcher_platform_set_hidden_window(int hidden);
void launcher_platform_set_quit_sdl(int quit);

// The first fit of a requested size on a usable desktop area (window
// units): 64 units are left on each axis; a size that fits is kept.
void launcher_platform_fit(int width, int height, int area_width, int area_height, int* out_width,
                           int* out_height);
// The logical metrics from the window size, its pixel size, the display
// scale and DAV_FORCE_SCALE's text (may be null).
void launcher_platform_metrics(int window_w, int window_h, int pixel_w, int pixel_h, float display_scale,
                               const char* force_scale, LauncherPlatform* out);

// A PNG, JPEG or TGA file as RGBA pixels (freed with launcher_image_free),
// or null when the file cannot be read, is over 128 MiB, holds more than
// 16,777,216 pixels or does not decode whole.
unsigned char* launcher_image_load_rgba(const char* path, int* width, int* height);
void launcher_image_free(unsigned char* rgba);

// The same pictures as textures; empty also when a side is longer than
// the GL's largest texture.
LauncherTexture* launcher_texture_load(LauncherTexture* texture, const char* path);
LauncherTexture* launcher_texture_load_colorkey(LauncherTexture* texture, const char* path, int tolerance);
LauncherTexture* launcher_texture_from_rgba(LauncherTexture* texture, const unsigned char* rgba, int width,
                                            int height);
void launcher_texture_free(LauncherTexture* texture);
// Counts every texture made or freed: a picture loaded under the id of a
// freed one changes what a frame shows while its draw data stays the same.
unsigned long long launcher_texture_generation(void);
// The colour key on RGBA pixels: alpha 0 wherever every channel lies within
// tolerance of the first pixel's colour.
void launcher_image_colorkey(unsigned char* rgba, int width, int height, int tolerance);

// The GL entry points the launcher's own code uses, from the current
// context (null until a context exists).
struct LauncherGl {
  void (*GenTextures)(int, unsigned*);
  void (*DeleteTextures)(int, const unsigned*);
  void (*BindTexture)(unsigned, unsigned);
  void (*TexParameteri)(unsigned, unsigned, int);
  void (*PixelStorei)(unsigned, int);
  void (*TexImage2D)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
  void (*GetIntegerv)(unsigned, int*);
  void (*ReadPixels)(int, int, int, int, unsigned, unsigned, void*);
  void (*ClearColor)(float, float, float, float);
  void (*Clear)(unsigned);
  void (*Viewport)(int, int, int, int);
  void (*Finish)(void);
};
const LauncherGl* launcher_gl(void);
