// The texture-replacement session: the one object through which the rest
// of the program uses a texture pack. It owns the packs opened on one
// folder (a Beetle-layout one when the folder is one, and always a
// DuckStation-layout one, which also takes the dumps), receives every VRAM
// upload, copy and write the renderer seam reports, answers the OpenGL
// renderer's textured draws with decoded replacement images, and carries
// the upload tracking through save states ("PHDR" chunks) and reloads.
//
// The hooks and the draw path run on the thread that executes the
// renderer's commands; opening, closing and switching run on the emulation
// thread and take the renderer first through the installed services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "textures/hd_texture_records.h"

// What the session asks of the OpenGL renderer. Installed by start-up (the
// renderer lives on the same floor); every slot is optional.
struct GpuHdTexturesRenderer {
  void (*render_thread_sync)(const char* reason);
  void (*set_hd_texture_mode)(int mode);
  void (*clear_hd_texture_cache)(void);
  int (*hd_texture_cached)(uint64_t key, uint64_t generation, int* width, int* height);
};
void gpu_hd_textures_set_renderer(const GpuHdTexturesRenderer* renderer);

struct GpuHdTexturesDiag {
  const char* root;
  int32_t active;
  int32_t replacements;
  int32_t dump;
  int32_t format;  // 1 Beetle layout, 2 DuckStation layout, 0 no session
  uint64_t draw_queries;
  uint64_t matched_draws;
  uint64_t ready_draws;
  uint64_t applied_draws;
  uint64_t dumped_textures;
  uint64_t replacement_count;
  const char* diagnostic;
  uint64_t pending_dump_sources;
  uint64_t composition_hits;
  uint64_t composition_builds;
  uint64_t composition_pixels;
  uint64_t gl_uploads;
  uint64_t gl_evictions;
  uint64_t decoded_images;
  uint64_t decode_evictions;
  uint64_t decoded_bytes;
};

// --- the session -----------------------------------------------------------------
int gpu_hd_textures_configure(const char* root, int replacements, int dump, char* error, size_t error_size);
int gpu_hd_textures_reload(char* error, size_t error_size);
void gpu_hd_textures_shutdown(void);
// 1 while a session is open (whatever its switches).
int gpu_hd_textures_open(void);
// The generation of the renderer's cache keys (grows at every open and close).
uint64_t gpu_hd_textures_generation(void);

// --- draws -------------------------------------------------------------------------
int gpu_hd_textures_acquire_gl_draw(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                    int texture_window, int semi_transparent, GpuHdTextureImage* image);
int gpu_hd_textures_acquire_draw(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                 int texture_window, int semi_transparent, GpuHdTextureImage* image);
void gpu_hd_textures_release_image(GpuHdTextureImage* image);
void gpu_hd_textures_note_applied(void);
void gpu_hd_textures_note_gl_cache(int evicted);

// --- queries and hooks ---------------------------------------------------------------
int gpu_hd_textures_active(void);
int gpu_hd_textures_replacements_enabled(void);
int gpu_hd_textures_dump_enabled(void);
void gpu_hd_textures_set_vram(uint16_t* vram);
void gpu_hd_textures_bind_vram(void* vram);
void gpu_hd_textures_begin_upload(unsigned x, unsigned y, int w, int h);
void gpu_hd_textures_invalidate(unsigned x, unsigned y, int w, int h);
void gpu_hd_textures_track_upload(unsigned x, unsigned y, unsigned w, unsigned h);
void gpu_hd_textures_begin_copy(unsigned src_x, unsigned src_y, unsigned dst_x, unsigned dst_y, unsigned w,
                                unsigned h);
void gpu_hd_textures_end_copy(void);
void gpu_hd_textures_restage(void);
void gpu_hd_textures_reset_tracking(void);
void gpu_hd_textures_suppress_dumps(int suppress);
void gpu_hd_textures_set_dump_enabled(int enabled);
void gpu_hd_textures_observe_draw(unsigned tpage, unsigned clut_x, unsigned clut_y, const int* uv_rect,
                                  int texture_window, int semi_transparent);

// --- save states ------------------------------------------------------------------------
int gpu_hd_textures_residency_save(void** data, size_t* size);
int gpu_hd_textures_residency_load(const void* data, size_t size);

// --- diagnostics ----------------------------------------------------------------------------
void gpu_hd_textures_get_diag(GpuHdTexturesDiag* out);
unsigned gpu_hd_textures_debug_uploads_at(int x, int y, char* text, size_t text_size);

// --- installing a pack -------------------------------------------------------------------
// Checks a folder the user chose (or the one pack below it) as a
// DuckStation-layout pack for `game_id` whose every replacement image
// decodes at a whole multiple of its texture's size. 1 installed, with the
// pack's absolute path in out_path; 0 not. `status` receives the verdict
// for the user either way. Reads only; the open session is not touched.
int gpu_hd_textures_validate_install(const char* folder, const char* game_id, char* out_path, size_t out_path_size,
                                     char* status, size_t status_size);
