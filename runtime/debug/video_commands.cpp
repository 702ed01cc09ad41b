// Video configuration and render-option commands: thin wrappers that read
// their keys, call the owner's setter and getter through the video table
// and print the result. A key read with the default -1 leaves its setting
// as it is. Without an owner a report reads 0 and a setter changes nothing.
#include "debug/debug_video.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "debug_trace_internal.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"

namespace {

// Holds the owner's pointer, not a copy. It is null until debug_server_set_video_hooks is called.
const DebugVideoHooks* s_video = nullptr;
const DebugVideoHooks kNone{};
// Gives a valid table in both cases, so the handlers test only the single hook they are about to
// call, not the table itself.
const DebugVideoHooks& v() { return s_video ? *s_video : kNone; }

// Codes other than 1 and 2 are reported as software, so a new backend needs its own case here.
const char* backend_name(int b) { return b == 1 ? "opengl" : b == 2 ? "vulkan" : "software"; }

// An owner's members inserted after a comma (nothing when empty).
void send_members(int id, const char* members) {
  // The text is inserted as it is, so it must be a list of JSON members without outer braces. For
  // id 7, an empty string gives {"id":7,"ok":true} and "a":1 gives {"id":7,"ok":true,"a":1}.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

// Collects from the video hooks, the host hooks, the GPU's display registers and the renderer.
// Each group starts at zero, so a missing source still leaves its keys in the reply.
void handle_video_info(int id, const char*) {
  int dynamic = 0, level = 0, floor = 0;
  if (v().dynres_summary) v().dynres_summary(&dynamic, &level, &floor);
  // The floor has no meaning while dynamic scaling is off, so the value the hook wrote is dropped.
  if (!dynamic) floor = 0;
  DebugGlScaleInfo gl{};
  const int have_gl = v().gl_scale_info ? v().gl_scale_info(&gl) : 0;
  // A hook that reports failure may already have filled some fields; clearing the struct keeps
  // such partial values out of the reply.
  if (!have_gl) gl = DebugGlScaleInfo{};
  int preset = 0, ref = 0, requested = 0, hidpi = 0, ww = 0, wh = 0, dw = 0, dh = 0;
  const DebugHostHooks* h = debug_host();
  if (h && h->video_resolution_info) h->video_resolution_info(&preset, &ref, &requested, &hidpi, &ww, &wh, &dw, &dh);
  // A preset of -2 is reported as -1, so a client cannot tell these two apart from this reply.
  if (preset == -2) preset = -1;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  const int scale = gr_scale();
  // Scale times the guest's display height: scale 4 with 240 lines gives 960. A scale of 0 or less
  // counts as 1 here, while effective_scale prints the raw number.
  const unsigned lines = static_cast<unsigned>(std::max(1, scale)) * d.height;
  // The arguments must follow the order of the keys exactly. A swap interval of -2 means that no
  // hook could be asked, since 0 would read as a real setting.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"dynamic\":%d,\"level\":%d,\"floor\":%d,\"alloc_scale\":%d,\"backend\":\"%s\","
      "\"preset\":%d,\"reference_lines\":%d,\"requested_scale\":%d,\"effective_scale\":%d,\"texture_filter\":%d,"
      "\"internal_lines\":%u,\"gl\":%d,\"gl_max_dim\":%d,\"gl_max_scale\":%d,\"gl_swap_interval\":%d,"
      "\"gl_clamp_reason\":%d,\"gl_alloc_retries\":%d,\"gl_budget_mib\":%d,\"fbo_w\":%d,\"fbo_h\":%d,"
      "\"hidpi_window\":%d,\"window_w\":%d,\"window_h\":%d,\"drawable_w\":%d,\"drawable_h\":%d,\"display_x\":%u,"
      "\"display_y\":%u,\"display_w\":%u,\"display_h\":%u,\"hr_scale\":%d,\"windowed\":%d,\"hires_window_x\":%d,"
      "\"hires_window_w\":%d,\"hires_fbo_w\":%d,\"hires_fbo_h\":%d,\"hires_window_grows\":%d,"
      "\"hires_window_tiles\":%d,\"hires_window_mib\":%d}",
      id, dynamic, level, floor, gl.alloc_scale, backend_name(gr_backend()), preset, ref, requested, scale,
      gr_texture_filter(), lines, have_gl, gl.max_dim, gl.max_scale,
      v().gl_swap_interval ? v().gl_swap_interval() : -2, gl.clamp_reason, gl.alloc_retries, gl.budget_mib, gl.fbo_w,
      gl.fbo_h, hidpi, ww, wh, dw, dh, d.display_x, d.display_y, d.width, d.height, gl.hr_scale, gl.windowed,
      gl.hires_window_x, gl.hires_window_w, gl.hires_fbo_w, gl.hires_fbo_h, gl.hires_window_grows,
      gl.hires_window_tiles, gl.hires_window_mib);
}

// Both values are checked before the hook is called, so a request with one bad value changes
// nothing. The reply then gives the values the hook returned beside those actually applied, which
// can differ while a restart is pending.
void handle_video_set(int id, const char* line) {
  // The usual -1 cannot mean "absent" here because -1 and -2 are valid resolutions. The hook
  // receives this same number for an omitted key and has to recognise it.
  constexpr int kAbsent = -1000000;
  const int res = json_get_int(line, "internal_resolution", kAbsent);
  const int ss = json_get_int(line, "supersample", kAbsent);
  if (res == kAbsent && ss == kAbsent) return debug_reply_error(id, "video_set needs internal_resolution and/or supersample");
  // Zero and anything below -2 are refused; 1 to 8640 is taken as a line count.
  if (res != kAbsent && !(res == -1 || res == -2 || (res >= 1 && res <= 8640)))
    return debug_reply_error(id, "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)");
  // The factor is given in thousandths, so 1500 means 1.5 and the accepted range is 1.0 to 4.0.
  if (ss != kAbsent && (ss < 1000 || ss > 4000))
    return debug_reply_error(id, "invalid supersample (1000..4000 thousandths)");
  unsigned restart = 0;
  int out_res = 0, out_ss = 0;
  // A missing hook and a hook that refuses give the same error.
  if (!v().video_set || !v().video_set(res, ss, &restart, &out_res, &out_ss))
    return debug_reply_error(id, "video settings cannot change in this build");
  // Asked for only after the change, so that the reply describes the state after it. The four
  // values stay 0 without the hook.
  int applied_res = 0, applied_ss = 0, live = 0, pending = 0;
  if (v().video_applied) v().video_applied(&applied_res, &applied_ss, &live, &pending);
  // The reply ends in a line break of its own: the client sees an empty
  // line after it.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"restart\":%u,\"internal_resolution\":%d,\"supersample\":%d,"
                        "\"applied_internal_resolution\":%d,\"applied_supersample\":%d,\"live_capable\":%d,"
                        "\"restart_pending\":%d}\n",
                        id, restart, out_res, out_ss, applied_res, applied_ss, live, pending);
}

void handle_display_timing(int id, const char*) {
  // Starts as an empty string, so without a hook send_members prints only id and ok.
  char buf[4096] = "";
  const DebugHostHooks* h = debug_host();
  if (h && h->display_timing_json) h->display_timing_json(buf, sizeof buf);
  send_members(id, buf);
}

void handle_window_size(int id, const char* line) {
  const int w = json_get_int(line, "w", -1), hgt = json_get_int(line, "h", -1);
  const DebugHostHooks* h = debug_host();
  // The checks run from left to right, so the host is called only with a size in range and a hook
  // that exists. A missing key reads as -1 and fails the lower bound. The reply repeats the
  // requested size; it does not measure the window.
  if (w < 64 || w > 16384 || hgt < 64 || hgt > 16384 || !h || !h->window_size ||
      !h->window_size(static_cast<unsigned>(w), static_cast<unsigned>(hgt)))
    return debug_reply_error(id, "need a window and 64<=w,h<=16384");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"w\":%d,\"h\":%d}", id, w, hgt);
}

void handle_dynres(int id, const char*) {
  char buf[2048] = "";
  if (v().dynres_status_json) v().dynres_status_json(buf, sizeof buf);
  send_members(id, buf);
}

// Scale 0 is a valid request that ends the forcing, and the reply then shows forced 0. A missing
// key and a negative scale are refused alike.
void handle_dynres_force(int id, const char* line) {
  const int scale = json_get_int(line, "scale", -1);
  if (scale < 0) return debug_reply_error(id, "need scale (0 releases)");
  // Without a hook the level is -1, so this case shares the error for a hook that returns a
  // negative level.
  const int level = v().dynres_force ? v().dynres_force(scale) : -1;
  if (level < 0) return debug_reply_error(id, "dynamic resolution is not on");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"level\":%d,\"forced\":%d}", id, level, scale != 0 ? 1 : 0);
}

// The VRAM hash of the dynamic-resolution check: FNV-1a from the runtime's
// seed over every pixel, low byte first.
uint64_t vram_hash() {
  uint64_t h = kDbgFnvSeed;
  for (unsigned y = 0; y < 512; ++y)
    for (unsigned x = 0; x < 1024; ++x) {
      // Each pixel feeds two bytes: 0x1234 mixes in 0x34, then 0x12. One call covers 1024 by 512
      // pixels, or 1 MiB, and the 64-bit product is meant to wrap. Changing the byte order or the
      // scan order changes every hash.
      const uint16_t p = gpu_vram_peek(x, y);
      h = (h ^ (p & 0xFFu)) * kDbgFnvPrime;
      h = (h ^ (p >> 8)) * kDbgFnvPrime;
    }
  return h;
}

// Tests that changing the internal scale leaves the guest's VRAM as it was. It hashes VRAM once,
// steps through the comma-separated levels in seq, compares the hash after each step, then goes
// back to the starting level and compares again.
void handle_dynres_check(int id, const char* line) {
  char seq[256];
  if (!json_get_str(line, "seq", seq, sizeof seq)) return debug_reply_error(id, "need seq");
  DebugDynresStats s{};
  // Both required hooks are tested before dynres_stats is called. A ceiling of 1 or less leaves no
  // other scale to step to.
  if (!v().dynres_stats || !v().step_internal_scale_now || !v().dynres_stats(&s) || s.ceiling <= 1)
    return debug_reply_error(id, "runtime scale steps are not available");
  // Saved now because the loop overwrites s with the figures of each step.
  const int l0 = s.level;
  // Runs before each vram_hash call below, so rendered results are brought over before the pixels
  // are read. Leaving one out could compare stale contents. The hook is optional.
  const auto sync = [] {
    if (v().sync_cpu) v().sync_cpu();
  };
  sync();
  // Every later hash is compared with this first one, not with the step before. A change that
  // stays in VRAM is therefore counted again at each following step.
  const uint64_t h0 = vram_hash();
  DebugText steps(4096);
  int mismatches = 0, rows = 0;
  // Stops once the text reaches 3936 characters, which keeps 160 bytes of the 4096 for the last
  // row. Levels left in seq at that point are not run.
  for (char* p = seq; *p && steps.size() < 3936;) {
    // atoi stops at the comma, so "2,4,1" gives 2, then 4, then 1 as p moves on. An empty or
    // non-numeric item gives 0.
    const int to = std::atoi(p);
    const int ok = v().step_internal_scale_now(to);
    // Read again after the step because the level reached may differ from the one asked for; the
    // row prints both.
    v().dynres_stats(&s);
    sync();
    const bool same = vram_hash() == h0;
    if (!same) ++mismatches;
    steps.add("%s{\"to\":%d,\"ok\":%d,\"level\":%d,\"same\":%d,\"ms\":%.3f,\"rects\":%d}", rows++ ? "," : "", to, ok,
              s.level, same ? 1 : 0, s.last_ms, s.last_rects);
    char* comma = std::strchr(p, ',');
    if (!comma) break;
    p = comma + 1;
  }
  // Goes back to the level saved at the start. A mismatch found afterwards is added to the total
  // but has no row, so mismatches can be one higher than the number of rows with same 0. The
  // restored key carries the level asked for.
  v().step_internal_scale_now(l0);
  sync();
  if (vram_hash() != h0) ++mismatches;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"hash0\":\"%016llx\",\"mismatches\":%d,\"restored\":%d,\"steps\":[%s]}",
                        id, static_cast<unsigned long long>(h0), mismatches, l0, steps.c_str());
}

// Prints the given snapshot without asking the hooks again, so the caller decides whether it shows
// the state before or after a change. Root and diagnostic are free text and are escaped first.
void send_hd_textures(int id, const DebugHdTexturesDiag& d) {
  char root[1100], diag[600];
  json_escape_string(root, sizeof root, d.root);
  json_escape_string(diag, sizeof diag, d.diagnostic);
  // Read once, so the backend's name and the support flag agree. Only backend 1, OpenGL, is
  // reported as supporting replacements.
  const int b = gr_backend();
  const auto tf = [](int x) { return x ? "true" : "false"; };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"root\":\"%s\",\"active\":%s,\"replacements\":%s,\"dump\":%s,\"format\":%d,"
      "\"backend\":\"%s\",\"replacement_backend_supported\":%s,\"replacement_count\":%llu,\"draw_queries\":%llu,"
      "\"matched_draws\":%llu,\"ready_draws\":%llu,\"applied_draws\":%llu,\"dumped_textures\":%llu,"
      "\"pending_dump_sources\":%llu,\"composition_hits\":%llu,\"composition_builds\":%llu,"
      "\"composition_pixels\":%llu,\"gl_uploads\":%llu,\"gl_evictions\":%llu,\"decoded_images\":%llu,"
      "\"decode_evictions\":%llu,\"decoded_bytes\":%llu,\"diagnostic\":\"%s\"}",
      id, root, tf(d.active), tf(d.replacements), tf(d.dump), d.format, backend_name(b), tf(b == 1),
      static_cast<unsigned long long>(d.replacement_count), static_cast<unsigned long long>(d.draw_queries),
      static_cast<unsigned long long>(d.matched_draws), static_cast<unsigned long long>(d.ready_draws),
      static_cast<unsigned long long>(d.applied_draws), static_cast<unsigned long long>(d.dumped_textures),
      static_cast<unsigned long long>(d.pending_dump_sources), static_cast<unsigned long long>(d.composition_hits),
      static_cast<unsigned long long>(d.composition_builds), static_cast<unsigned long long>(d.composition_pixels),
      static_cast<unsigned long long>(d.gl_uploads), static_cast<unsigned long long>(d.gl_evictions),
      static_cast<unsigned long long>(d.decoded_images), static_cast<unsigned long long>(d.decode_evictions),
      static_cast<unsigned long long>(d.decoded_bytes), diag);
}

// Reads the current state, applies a change if a key asks for one, then reads the state again for
// the reply. The first read is needed even for a change, because it supplies the root and the dump
// setting to keep.
void handle_hd_textures(int id, const char* line) {
  static DebugHdTexturesDiag d;
  // The struct is static and still holds the previous call's data, so it is cleared in case no
  // hook fills it.
  d = DebugHdTexturesDiag{};
  if (v().hd_textures_diag) v().hd_textures_diag(&d);
  const int repl = json_get_int(line, "replacements", -1), dump = json_get_int(line, "dump", -1);
  const int reload = json_get_int(line, "reload", 0);
  // With all three keys at their defaults this is a plain query and goes straight to the reply.
  if (repl != -1 || dump != -1 || reload != 0) {
    if (repl < -1 || repl > 1 || dump < -1 || dump > 1)
      return debug_reply_error(id, "replacements and dump must be 0 or 1");
    if (!d.root[0]) return debug_reply_error(id, "no texture pack is configured; enable the mod and click Play");
    char err[512] = "";
    // Without a replacements key, dump and reload are handled one by one; dump goes first, so a
    // failed reload does not undo it. With the key, a single configure call carries both settings
    // and the reload key is not consulted. For example, replacements 1 alone while dumping is on
    // passes 1 and 1.
    if (repl == -1) {
      if (dump != -1 && v().hd_textures_set_dump) v().hd_textures_set_dump(dump);
      if (reload != 0 && (!v().hd_textures_reload || !v().hd_textures_reload(err, sizeof err)))
        return debug_reply_error(id, err[0] ? err : "texture pack reload failed");
    } else if (!v().hd_textures_configure ||
               !v().hd_textures_configure(d.root, repl, dump != -1 ? dump : d.dump, err, sizeof err)) {
      char esc[600];
      // The message may hold quotes or a path with backslashes, which would break the JSON string
      // unescaped.
      json_escape_string(esc, sizeof esc, err[0] ? err : "texture pack configuration failed");
      return debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, esc);
    }
    // Reads again so that the reply shows what the owner now reports, not what the client asked
    // for.
    if (v().hd_textures_diag) v().hd_textures_diag(&d);
  }
  send_hd_textures(id, d);
}

void handle_hd_uploads(int id, const char* line) {
  static char buf[16384];
  // The buffer is static and keeps the last answer, so it must be emptied before each call.
  // Otherwise a request without a hook would repeat old uploads.
  buf[0] = '\0';
  const int n = v().hd_uploads_at ? v().hd_uploads_at(json_get_int(line, "x", 0), json_get_int(line, "y", 0), buf,
                                                      sizeof buf)
                                  : 0;
  // A negative result is shown as a count of 0. The hook's text goes between the brackets as it
  // is, so it must be a comma-separated list of JSON values.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%d,\"uploads\":[%s]}", id, std::max(n, 0), buf);
}

void handle_texture_filter(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1);
  // Only a mode of 0 or more reaches the setter. The reply asks the renderer for its filter, so it
  // shows the mode in force even if that is not the one requested.
  if (mode >= 0) gr_set_texture_filter(mode);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, gr_texture_filter());
}

void handle_texture_lod(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1), aniso = json_get_int(line, "aniso", -1);
  // Without a hook the report is mode 0 and an anisotropy of 1, which means no anisotropic
  // filtering.
  int m = 0, a = 1;
  if (v().texture_lod) v().texture_lod(mode, aniso, &m, &a);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"aniso\":%d}", id, m, a);
}

void handle_accurate_blending(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  // One hook both sets and reports. The -1 of an absent key is passed on, so the hook itself must
  // take it as a plain read; the dithering and gl_ handlers below work the same way.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, v().accurate_blending ? v().accurate_blending(on) : 0);
}

void handle_dithering(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, v().dithering ? v().dithering(mode) : 0);
}

void handle_post_aa(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1);
  uint64_t passes = 0;
  // Called in a statement of its own because it also writes passes. Inside the argument list of
  // the send, passes could be read before the hook had run.
  const int m = v().post_aa ? v().post_aa(mode, &passes) : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d,\"passes\":%llu,\"gpu_us\":0.0}", id, m,
                        static_cast<unsigned long long>(passes));
}

void handle_post_shader(int id, const char* line) {
  char path[512];
  // Tells a missing path from an empty one: a missing key passes null, while an empty string is
  // passed on as a path.
  const bool given = json_get_str(line, "path", path, sizeof path) != nullptr;
  char members[1536] = "";
  const int loaded = v().post_shader ? v().post_shader(given ? path : nullptr, members, sizeof members) : 0;
  // This code has its own message, so it must be tested before the general check for negative
  // results.
  if (loaded == -2) return debug_reply_error(id, "path must name a chain inside the shader folders");
  if (loaded < 0) return debug_reply_error(id, "post shader diagnostics exceed response capacity");
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"loaded\":%d%s%s}", id, loaded, members[0] ? "," : "", members);
}

// Reads a number with a fraction by taking the value as text and parsing it. When strtod consumes
// nothing, end still equals text and the default is returned: "0.75" gives 0.75, "abc" gives def,
// and "0.5x" gives 0.5.
double json_get_number(const char* line, const char* key, double def) {
  char text[64];
  if (!json_get_str(line, key, text, sizeof text)) return def;
  char* end = nullptr;
  const double d = std::strtod(text, &end);
  return end != text ? d : def;
}

void handle_bloom(int id, const char* line) {
  DebugBloom b{};
  if (v().bloom) v().bloom(json_get_number(line, "strength", -1), json_get_number(line, "threshold", -1), &b);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"strength\":%.3f,\"threshold\":%.3f,\"passes\":%llu,\"timed\":%llu,"
                        "\"us_mean\":%.1f,\"gen_timed\":%llu,\"gen_us_mean\":%.1f,\"reused\":%llu}",
                        id, b.strength, b.threshold, static_cast<unsigned long long>(b.passes),
                        static_cast<unsigned long long>(b.timed), b.us_mean, static_cast<unsigned long long>(b.gen_timed),
                        b.gen_us_mean, static_cast<unsigned long long>(b.reused));
}

void handle_scanline(int id, const char* line) {
  const int on = json_get_int(line, "on", -1), pct = json_get_int(line, "pct", -1);
  int out_on = 0;
  double strength = 0;
  // The client speaks in percent and the hook in fractions, so 25 becomes 0.25. A value outside 0
  // to 100 becomes -1.0, the same as a missing key.
  if (v().scanlines) v().scanlines(on, pct >= 0 && pct <= 100 ? pct / 100.0 : -1.0, &out_on, &strength);
  // Adding 0.5 rounds to the nearest percent. Without it a strength of 0.29, which multiplies to
  // just under 29, would be cut to 28.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"scanlines\":%d,\"strength_pct\":%d}", id, out_on ? 1 : 0,
                        static_cast<int>(100 * strength + 0.5));
}

void handle_fmv_chroma(int id, const char* line) {
  uint64_t frames = 0;
  // A separate statement again, so that frames is filled before the send reads it.
  const int on = v().fmv_chroma ? v().fmv_chroma(json_get_int(line, "on", -1), &frames) : 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d,\"frames\":%llu}", id, on,
                        static_cast<unsigned long long>(frames));
}

void handle_fmv_hd(int id, const char*) {
  char buf[512] = "";
  if (v().fmv_hd_json) v().fmv_hd_json(buf, sizeof buf);
  send_members(id, buf);
}

void handle_gl_wide_fast(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, v().wide_fast ? v().wide_fast(on) : 0);
}

void handle_gl_ws_ablate(int id, const char* line) {
  const int mode = json_get_int(line, "mode", -1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"mode\":%d}", id, v().ws_ablate ? v().ws_ablate(mode) : 0);
}

void handle_gl_texwin_batch(int id, const char* line) {
  const int on = json_get_int(line, "on", -1);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"on\":%d}", id, v().texwin_batch ? v().texwin_batch(on) : 0);
}

void handle_gl_interp(int id, const char*) {
  // Frame interpolation is not part of this system.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":0,\"suspended\":0,\"history\":0,\"host_hz\":0.000,"
                        "\"target_hz\":0.000,\"swaps\":0,\"source\":\"vblank\",\"flip_period\":0,\"captures\":0,"
                        "\"duplicates\":0}",
                        id);
}

void handle_render_thread(int id, const char*) {
  char buf[4096] = "";
  const int n = v().render_thread_json ? v().render_thread_json(buf, sizeof buf) : 0;
  // The owner's text is used only when the hook returns a positive number and wrote something.
  // Otherwise the reply says active 0, so that key is present even without a render thread.
  send_members(id, n > 0 && buf[0] ? buf : "\"active\":0");
}

void handle_frame_gen(int id, const char*) {
  send_members(id, "\"enabled\":0,\"active\":0,\"generated\":0,\"retired\":true");
}

void handle_vk_perf(int id, const char* line) {
  static char buf[49152];
  // The static buffer keeps the previous reply, so it is set to an empty array on each call. The
  // test in the send covers a hook that leaves the text empty, since a bare "vk_perf": would not
  // be valid JSON.
  std::strcpy(buf, "[]");
  if (v().vk_perf_json) v().vk_perf_json(buf, sizeof buf, json_get_int(line, "count", 60));
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"vk_perf\":%s}", id, buf[0] ? buf : "[]");
}

void handle_batch_sites(int id, const char*) {
  DebugText t(8192);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true", id);
  // Kind 0 fills the "tex" list and kind 1 the "flat" list, both in one text buffer.
  for (int kind = 0; kind < 2; ++kind) {
    int sites[128];
    uint64_t counts[128];
    // The hook's return value becomes the loop bound over two arrays of 128, so it is held to 0 to
    // 128 whatever the hook reports.
    const int n = v().batch_sites ? std::clamp(v().batch_sites(kind, sites, counts, 128), 0, 128) : 0;
    t.add(kind ? ",\"flat\":[" : ",\"tex\":[");
    // The longest pair with its comma takes 35 characters, so stopping at 8128 of 8192 leaves room
    // for one more pair and the closing brackets. Both lists share this limit, so a long first
    // list can shorten the second.
    for (int i = 0; i < n && t.size() < 8128; ++i)
      t.add("%s[%d,%llu]", i ? "," : "", sites[i], static_cast<unsigned long long>(counts[i]));
    t.add("]");
  }
  t.close("}");
  t.send();
}

}  // namespace

// Stores the pointer alone, so the table must stay alive while it is set. Passing null puts the
// handlers back on the empty table.
extern "C" void debug_server_set_video_hooks(const DebugVideoHooks* hooks) { s_video = hooks; }

// Ends with a null pair like the other command tables, so new rows go above it. Each handler above
// is reached through its row here.
extern const DebugCommand kVideoCommands[] = {
    {"video_info", handle_video_info},
    {"video_set", handle_video_set},
    {"display_timing", handle_display_timing},
    {"window_size", handle_window_size},
    {"dynres", handle_dynres},
    {"dynres_force", handle_dynres_force},
    {"dynres_check", handle_dynres_check},
    {"hd_textures", handle_hd_textures},
    {"hd_uploads", handle_hd_uploads},
    {"texture_filter", handle_texture_filter},
    {"texture_lod", handle_texture_lod},
    {"accurate_blending", handle_accurate_blending},
    {"dithering", handle_dithering},
    {"post_aa", handle_post_aa},
    {"post_shader", handle_post_shader},
    {"bloom", handle_bloom},
    {"scanline", handle_scanline},
    {"fmv_chroma", handle_fmv_chroma},
    {"fmv_hd", handle_fmv_hd},
    {"gl_wide_fast", handle_gl_wide_fast},
    {"gl_ws_ablate", handle_gl_ws_ablate},
    {"gl_texwin_batch", handle_gl_texwin_batch},
    {"gl_interp", handle_gl_interp},
    {"render_thread", handle_render_thread},
    {"frame_gen", handle_frame_gen},
    {"vk_perf", handle_vk_perf},
    {"batch_sites", handle_batch_sites},
    {nullptr, nullptr},
};
