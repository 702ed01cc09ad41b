// Post-processing chains: full-screen passes described in a line-oriented
// text whose first line is "pfx 1". Each pass names its fragment-shader
// body, the textures it samples, its target's size and format, a blend mode
// and constant uniforms. The parser is pure text processing; it creates no
// GL objects and compiles nothing.
//
//   pfx 1
//   pass bright
//   shader builtin:bloom_bright      # or a file beside the chain
//   input u_tex source_down
//   scale 0.25
//   format rgba16f
//   uniform u_thr 0.55
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  PFX_MAX_PASSES = 16,
  PFX_MAX_INPUTS = 4,
  PFX_MAX_UNIFORMS = 8,
  PFX_SRC_SOURCE = -1,
  PFX_SRC_MASK = -2,
  PFX_SRC_SOURCE_DOWN = -3,
  PFX_SRC_DEPTH = -4,
  PFX_SRC_HISTORY = -5,
  PFX_MAX_FILE_BYTES = 1048576,
};

typedef struct PostFxInput {
  char sampler[32];
  int32_t source;  // PFX_SRC_* or the index of an earlier pass
} PostFxInput;

typedef struct PostFxUniform {
  char name[32];
  int32_t count;  // 1..4
  float values[4];
} PostFxUniform;

typedef struct PostFxPass {
  char name[32];
  char* shader;     // owned, NUL-terminated body
  float scale;      // (0, 4] of the output rectangle
  int32_t format;   // 0 rgba8, 1 rgba16f
  int32_t filter;   // 0 linear, 1 nearest
  int32_t generated;  // 0 run, 1 reuse
  int32_t blend;    // 0 replace, 1 screen
  int32_t input_count, uniform_count;
  PostFxInput inputs[PFX_MAX_INPUTS];
  PostFxUniform uniforms[PFX_MAX_UNIFORMS];
} PostFxPass;

typedef struct PostFxChain {
  char name[32];
  int32_t pass_count;
  int32_t mask_wanted, depth_wanted;
  PostFxPass passes[PFX_MAX_PASSES];
} PostFxChain;

// Turns a "shader" argument into a heap body the chain then owns; null with
// a message on failure.
typedef char* (*PostFxShaderLoader)(const char* arg, const char* folder, char* error, size_t error_size);

// 1 parsed; 0 with a message ("line N: ..." for a line's fault) and the
// chain left with no passes and no owned texts. A null loader takes
// built-in shaders only.
int pfx_chain_parse(const char* text, const char* name, PostFxShaderLoader loader, const char* folder,
                    PostFxChain* chain, char* error, size_t error_size);
// Built-in shaders ("builtin:NAME") only.
char* pfx_builtin_only(const char* arg, const char* folder, char* error, size_t error_size);
// Chain files: "builtin:NAME", or a file inside the chain's folder (a path
// that is absolute or climbs out of the folder with ".." is refused).
char* pfx_file_loader(const char* arg, const char* folder, char* error, size_t error_size);
// The whole shader file plus a NUL, within config/read_limits.h's bounds
// for a shader (1 MiB, 100,000 lines); a chain file is held to a shader
// preset's.
char* pfx_read_file(const char* path, char* error, size_t error_size);
int pfx_chain_load_file(const char* path, PostFxChain* chain, char* error, size_t error_size);
// "bloom", "fxaa" or "fxaa_hq".
int pfx_chain_builtin(const char* name, PostFxChain* chain, char* error, size_t error_size);
// The text of a built-in chain, or null.
const char* pfx_builtin_chain_text(const char* name);
// "fxaa", "bloom_bright", "blur", "bloom_composite"; null for other names.
const char* pfx_builtin_shader(const char* name);
void pfx_chain_free(PostFxChain* chain);
int pfx_chain_set_uniform(PostFxChain* chain, const char* name, int count, const float* values);

#ifdef __cplusplus
}
#endif
