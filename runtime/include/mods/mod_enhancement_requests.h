// Presentation features the built-in packages switch on for the host (CRT
// look, image filtering, dithering, enhanced audio, rewind, internal
// resolution, post-processing). A package never touches the host's state:
// while plugins activate it fills this one record, and when the session
// starts the host reads the record and applies each requested block over
// its own settings, skipping fields that hold their keep value (-1 unless
// noted). A package may also change a request while the game runs and ask
// the host to apply it again at once. Everything here runs on the
// emulation thread.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PsxHostEnhRequests {
  int32_t crt_requested;
  int32_t crt_screen_kind;        // 0 raw, 1 crt, 2 composite, 3 trinitron
  int32_t crt_scanlines;          // 1 on, 0 off
  int32_t crt_scanline_strength;  // 1..100 (strength / 100)
  int32_t image_requested;
  int32_t image_smoothing;       // 1 smooth, 0 sharp
  int32_t image_texture_filter;  // 0 nearest, 1 bilinear, 3 xbr
  int32_t image_fmv_filter;      // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
  int32_t image_dithering;       // 0 off, 1 native, 2 fine
  int32_t audio_requested;
  int32_t rewind_requested;  // 0: the host turns rewind off (depth 50, interval 15)
  int32_t rewind_depth;      // 50, 100, 150 or 200
  int32_t rewind_interval;   // 1, 4, 8, 12 or 15
  int32_t resolution_requested;
  int32_t resolution;              // an internal-resolution code; 0 keep
  int32_t resolution_minimum;      // a preset code or a line count 2..8640; 0 keep
  int32_t resolution_supersample;  // thousandths 1000..4000; 0 keep
  int32_t resolution_dynamic;      // 0 keep, 1 off, 2 on
  int32_t post_requested;
  int32_t post_antialiasing;    // 0 off, 1 fxaa, 2 fxaa_hq
  int32_t post_bloom;           // 1 on, 0 off
  int32_t post_bloom_strength;  // 1..200 (strength / 100)
  int32_t post_shader;          // 1 use the chain file, 0 none
  char post_shader_path[4096];  // UTF-8, "" when none
} PsxHostEnhRequests;

// Internal-resolution codes by name: "1x".."32x" are -101..-132 (a whole
// scale of the native picture), "native" 1, "720p".."8k" a height in lines,
// "display" -1 (follow the display), "auto" -2 (the host chooses).
typedef struct PsxIrPreset {
  const char* name;
  const char* label;
  int32_t code;
} PsxIrPreset;
#define PSX_IR_PRESET_COUNT 41
extern const PsxIrPreset k_psx_ir_presets[PSX_IR_PRESET_COUNT];

// Zeroes the whole record: nothing requested.
void psx_host_enh_reset(void);
void psx_host_enh_request_crt(int32_t screen_kind, int32_t scanlines, int32_t strength);
// Also sets image_dithering to -1.
void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter);
// 0, 1 and 2 are stored; anything else keeps the host's (-1).
void psx_host_enh_request_image_dithering(int32_t dithering);
void psx_host_enh_request_audio(void);
void psx_host_enh_request_rewind(int32_t depth, int32_t interval);
void psx_host_enh_request_resolution(int32_t code);
void psx_host_enh_request_resolution_options(int32_t minimum, int32_t supersample, int32_t dynamic);
// The path is copied, cut to 4095 bytes; null gives "".
void psx_host_enh_request_post(int32_t antialiasing, int32_t bloom, int32_t bloom_strength, int32_t shader,
                               const char* path);
// A copy of the record (nothing for a null out).
void psx_host_enh_requests(PsxHostEnhRequests* out);

// The host's appliers, installed once the session's requests are applied;
// the apply calls answer 0 while none is installed.
void psx_host_enh_set_live_applier(void (*applier)(void));
int psx_host_enh_apply_live(void);
void psx_host_enh_set_resolution_applier(int (*applier)(void));
int psx_host_enh_apply_resolution_live(void);

// A mod's internal-resolution line count: 0 clears, 120..8192 is stored
// (both 1); any other value answers 0 and changes nothing.
int psx_mod_set_internal_resolution(uint32_t lines);
uint32_t psx_mod_internal_resolution_request(void);
void psx_mod_internal_resolution_reset(void);

// Option texts to request values; unknown texts (and null) give the keep
// value or the default named beside each.
int32_t psx_host_enh_parse_screen_kind(const char* text);   // raw crt composite trinitron; -1
int32_t psx_host_enh_parse_tristate(const char* text);      // on off; -1
int32_t psx_host_enh_parse_strength(const char* text);      // 1..100; 50
int32_t psx_host_enh_parse_smoothing(const char* text);     // smooth sharp; -1
int32_t psx_host_enh_parse_dithering(const char* text);     // off native fine; -1
int32_t psx_host_enh_parse_texture_filter(const char* text);  // nearest bilinear xbr; -1
int32_t psx_host_enh_parse_fmv_filter(const char* text);    // nearest bilinear sharp bicubic; -1
int32_t psx_host_enh_parse_rewind_depth(const char* text);  // 50 100 150 200; 50
int32_t psx_host_enh_parse_rewind_interval(const char* text);  // 1 4 8 12; 15
// "default" 0, a preset name exactly; -104 ("4x").
int32_t psx_host_enh_parse_internal_resolution(const char* text);
// A preset name in any case of A-Z ("auto" gives 0) or 2..8640 lines; 0.
int32_t psx_host_enh_parse_resolution_min(const char* text);
// A decimal 1 <= x <= 4 as thousandths rounded half up; "default" 0; 0.
int32_t psx_host_enh_parse_supersample(const char* text);
int32_t psx_host_enh_parse_post_aa(const char* text);  // off fxaa fxaa_hq; -1

#ifdef __cplusplus
}
#endif
