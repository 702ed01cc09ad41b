// The session's look: what the built-in enhancement packages ask of the
// host (CRT screen kind and scanlines, texture, movie and output filtering,
// dithering, post-processing, enhanced audio, rewind) merged over the
// title's and the player's defaults, once at session start and again, live,
// when the player changes an enhancement during play. All on the emulation
// thread.
#pragma once

#include <stdint.h>

#include <string>

// The title's look as game.toml and settings.toml leave it.
struct PsxTitleLook {
  int32_t screen_kind = 0;           // 0 raw, 1 crt, 2 composite, 3 trinitron
  int32_t scanlines = 0;             // on
  int32_t scanline_strength = 50;    // percent
  int32_t smooth = 1;                // smooth scaling
  int32_t texture_filter = 0;
  int32_t fmv_filter = 0;
  int32_t enhanced_audio = 0;
  int32_t dithering = 1;
};
// The title's post-processing: anti-aliasing mode, bloom strength and the
// shader chain file (empty: none). The text is held by value so that it
// outlives the configuration it came from.
struct PsxTitlePostLook {
  int32_t post_aa = 0;
  float bloom = 0.0f;
  std::string shader;
};
extern PsxTitleLook g_title_look;
extern PsxTitlePostLook g_title_post_look;

// The look in force that no other module holds.
extern int g_video_fmv_filter;   // 0 nearest, 1 bilinear, 2 sharp, 3 bicubic
extern int g_rewind_depth;       // snapshots kept
extern int g_rewind_interval;    // frames between snapshots
extern int g_video_post_aa_env;  // PSX_AA_MODE's mode, -1 unset

// The start-up records the look the configuration and the player's
// settings chose as the title's, before any request is merged over it.
void title_look_from_session(void);

// The session's look from the enhancement requests (once per session,
// after the session's internal resolution); logs the blocks requested.
void session_host_look(void);
// The live look: the CRT, image, dithering and post-processing merges
// again, applied to the renderer at once (enhanced audio and rewind stay
// as the session started).
void host_look_apply_live(void);
