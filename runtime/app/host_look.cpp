// The session's look from the built-in enhancement packages' requests.
// Each requested block replaces only the fields it sets (-1 keeps the
// title's), at session start and, for the picture, live during play.
#include "app/host_look.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "app/host_frame_settings.h"
#include "app/host_setters.h"
#include "app/session_state.h"
#include "config/env_switches.h"
#include "devices/spu_shadow.h"
#include "gl/gl_postfx.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "mods/mod_enhancement_requests.h"

// Keeps the title's own look apart from the look in force and merges the packages' requests over
// it. title_look_from_session copies the session's globals into the two g_title structs;
// session_host_look and host_look_apply_live merge the current requests over those copies and
// write the result back to the same globals. The copy must be taken before the first merge, or a
// package's values would pass for the title's. As every merge starts from the copy, a withdrawn
// request falls back to the title's value.
PsxTitleLook g_title_look;
PsxTitlePostLook g_title_post_look;
int g_video_fmv_filter = 0;
int g_rewind_depth = 50;
int g_rewind_interval = 15;
// -1 means no override. In store_post any value from 0 up, 0 included, wins over both the title
// and the packages.
int g_video_post_aa_env = -1;

namespace {

bool gl_active() { return gr_backend() == 1 && gl_renderer_ready(); }

PsxHostEnhRequests current_requests() {
  PsxHostEnhRequests q{};
  psx_host_enh_requests(&q);
  return q;
}

// The CRT and image blocks over the title's look.
PsxTitleLook merged_picture(const PsxHostEnhRequests& q) {
  PsxTitleLook look = g_title_look;
  if (q.crt_requested) {
    if (q.crt_screen_kind != -1) look.screen_kind = q.crt_screen_kind;
    if (q.crt_scanlines != -1) {
      look.scanlines = q.crt_scanlines != 0 ? 1 : 0;
      // The strength counts only when the request turns scanlines on; a request for 0 turns them
      // off and leaves the title's strength in the result.
      if (q.crt_scanlines != 0) look.scanline_strength = q.crt_scanline_strength;
    }
  }
  if (q.image_requested) {
    if (q.image_smoothing != -1) look.smooth = q.image_smoothing != 0 ? 1 : 0;
    if (q.image_texture_filter != -1) look.texture_filter = q.image_texture_filter;
    if (q.image_fmv_filter != -1) look.fmv_filter = q.image_fmv_filter;
    if (q.image_dithering != -1) look.dithering = q.image_dithering;
  }
  return look;
}

// The post-processing block over the title's.
PsxTitlePostLook merged_post(const PsxHostEnhRequests& q) {
  PsxTitlePostLook post = g_title_post_look;
  if (q.post_requested) {
    if (q.post_antialiasing != -1) post.post_aa = q.post_antialiasing;
    // The request gives the strength in percent: on with 40 becomes 0.4, and off becomes 0.0
    // whatever strength came with it.
    if (q.post_bloom != -1) post.bloom = q.post_bloom != 0 ? static_cast<float>(q.post_bloom_strength) / 100.0f : 0.0f;
    if (q.post_shader != -1) post.shader = q.post_shader != 0 ? q.post_shader_path : "";
  }
  return post;
}

// PSX_DITHERING wins over every other dithering choice.
int dithering_in_force(int look) {
  // atoi gives 0 for text that is not a number, so such a value still overrides the look, with 0.
  const char* v = psx_env_value(PSX_ENV_DITHERING);
  return v ? std::atoi(v) : look;
}

void store_post(const PsxTitlePostLook& post) {
  g_video_bloom = post.bloom;
  g_video_post_aa = g_video_post_aa_env >= 0 ? g_video_post_aa_env : post.post_aa;
  g_video_post_shader = post.shader;
}

}  // namespace

void title_look_from_session(void) {
  g_title_look.screen_kind = g_video_screen;
  g_title_look.scanlines = g_video_scanlines ? 1 : 0;
  // Kept as whole percent, so 0.35 becomes 35. Rounding stops a product just below a whole number
  // from losing a percent.
  g_title_look.scanline_strength = static_cast<int32_t>(std::lround(g_video_scanline_strength * 100.0f));
  g_title_look.smooth = g_video_aa ? 1 : 0;
  g_title_look.texture_filter = g_video_texfilter;
  g_title_look.fmv_filter = g_video_fmv_filter;
  g_title_look.enhanced_audio = g_audio_spu_hq ? 1 : 0;
  g_title_look.dithering = g_video_dithering;
  g_title_post_look = {g_video_post_aa, g_video_bloom, g_video_post_shader};
}

// Sets globals and the SPU switch but makes no renderer call; host_look_apply_live is the one that
// hands values to a running renderer.
void session_host_look(void) {
  const PsxHostEnhRequests q = current_requests();
  PsxTitleLook look = merged_picture(q);
  if (q.audio_requested) look.enhanced_audio = 1;
  g_video_scanline_strength = static_cast<float>(look.scanline_strength) / 100.0f;
  g_video_screen = look.screen_kind;
  g_video_scanlines = look.scanlines;
  g_video_texfilter = look.texture_filter;
  g_video_aa = look.smooth;
  g_video_fmv_filter = look.fmv_filter;
  g_video_dithering = dithering_in_force(look.dithering);
  g_audio_spu_hq = look.enhanced_audio;
  spu_shadow_set_enabled(g_audio_spu_hq);
  store_post(merged_post(q));
  if (q.rewind_requested) {
    g_rewind_enabled = 1;
    g_rewind_depth = q.rewind_depth;
    g_rewind_interval = q.rewind_interval;
  } else {
    // Rewind has no title value to return to, so without a request it goes off and both numbers
    // return to their initial values.
    g_rewind_enabled = 0;
    g_rewind_depth = 50;
    g_rewind_interval = 15;
  }
  if (q.crt_requested || q.image_requested || q.audio_requested || q.rewind_requested) {
    std::fprintf(stdout, "tavrun: host enhancements:%s%s%s%s\n", q.crt_requested ? " CRT Filter" : "",
                 q.image_requested ? " Image Filtering" : "", q.audio_requested ? " Enhanced Audio" : "",
                 q.rewind_requested ? " Rewind" : "");
    std::fflush(stdout);
  }
}

// Repeats the merge during play and leaves rewind as the session start set it.
void host_look_apply_live(void) {
  const PsxHostEnhRequests q = current_requests();
  const PsxTitleLook look = merged_picture(q);
  // A strength outside 0..1 is refused and the previous one stays; the
  // switch applies either way.
  psx_video_set_scanlines(look.scanlines, static_cast<float>(look.scanline_strength) / 100.0f);
  g_video_screen = look.screen_kind;
  gpu_set_screen_kind(static_cast<uint32_t>(look.screen_kind));
  g_video_texfilter = look.texture_filter;
  g_video_aa = look.smooth;
  // A mod's own texture filter keeps the GPU's.
  if (g_mod_texfilter < 0) gr_set_texture_filter(look.texture_filter);
  g_video_fmv_filter = look.fmv_filter;
  g_video_dithering = dithering_in_force(look.dithering);
  const bool gl = gl_active();
  if (gl) gl_renderer_set_fmv_filter(g_video_fmv_filter);
  if (gl) gl_renderer_set_dithering(g_video_dithering);
  // The enhanced-audio package's request, else the title's choice: the SPU
  // switches its mix at its next block.
  g_audio_spu_hq = q.audio_requested ? 1 : g_title_look.enhanced_audio;
  spu_shadow_set_enabled(g_audio_spu_hq);
  // Must come before the renderer calls below, which read the globals it sets, with the
  // environment's antialiasing override already applied.
  store_post(merged_post(q));
  if (gl) {
    gl_renderer_set_post_aa(g_video_post_aa);
    gl_renderer_set_bloom(g_video_bloom);
    gl_renderer_set_post_shader(g_video_post_shader.empty() ? nullptr : g_video_post_shader.c_str());
  }
}
