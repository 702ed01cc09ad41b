// Post-processing settings of the OpenGL renderer: the anti-aliasing mode,
// the bloom strength and the player's chain file ("pfx 1", see
// gl/postfx_chain.h). The stages run at every VRAM present.
#pragma once

#include <stddef.h>

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 off, 1 FXAA, 2 FXAA HQ; other values store 0. Returns 1.
int gl_renderer_set_post_aa(int mode);
int gl_renderer_post_aa(void);
uint64_t gl_renderer_post_aa_passes(void);
double gl_renderer_post_aa_gpu_us(void);
uint64_t gl_renderer_bloom_passes(void);
// Pass programs built so far.
uint64_t gl_renderer_post_builds(void);
// 0..2 (PSX_BLOOM overrides the argument); returns 1 while bloom is on.
int gl_renderer_set_bloom(float strength);
float gl_renderer_get_bloom(void);
// The player's chain file (null or empty: none). PSX_POST_SHADER, when set
// at the first call, pins the path for the whole run. Every call reloads
// the file.
void gl_renderer_set_post_shader(const char* path);
int gl_renderer_post_shader_loaded(void);
// "parsed: N passes", "not loaded: ...", "pass '...' did not compile".
const char* gl_renderer_post_shader_status(void);
// Whether the player's chain came to draw: 0 it draws (or none is set), 1
// it failed (why, when given, takes the status text), -1 not known yet
// (its passes are built with the first frame that runs the chain). Waits
// for the render thread to stand.
int gl_renderer_post_shader_problem(char* why, size_t size);

#ifdef __cplusplus
}
#endif
