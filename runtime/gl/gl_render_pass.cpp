// Render passes as the OpenGL renderer answers them. This build's renderer
// keeps no backup targets for a pass, so it never begins one: a begin is
// refused with the reason "gl_status" and the availability answer, and the
// counters stay where no pass moved them. The stereo pair state is kept in
// full so that the debug server and a reset see the real values.
#include "gl/gl_render_pass.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "config/env_switches.h"
#include "gl/gl_renderer.h"
#include "gpu/gpu.h"

namespace {

int s_force_refuse = -1;  // -1 not yet read
uint32_t s_leaks = 0;
uint64_t s_journaled = 0, s_backups_reused = 0;
int s_verify_ok = 1;
RenderPassBackendDiag s_diag{};
char s_pass_dump_dir[400] = "";
int s_pass_dump_left = 0;

struct Pair {
  int staged_mask;
  int width, height;
  uint64_t pair_id, guest_cycle;
};
Pair s_pairs[2] = {};
int s_current = 0;
int s_valid = 0;
int s_mode = 0;
std::atomic<int> s_local_pair_canvas{0};
uint64_t s_presents = 0;
char s_dump_dir[400] = "";
int s_dump_left = 0;
RenderStereoCapture s_captures[100];
int s_capture_count = 0;

int forced() {
  if (s_force_refuse < 0) {
    s_force_refuse = psx_env_flag(PSX_ENV_RENDER_PASS_REFUSE, 0);
    if (s_force_refuse) psx_log_problem("tavrun: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)");
  }
  return s_force_refuse;
}

// The checks every kind shares: a context and a 16-bit display.
int cannot() {
  if (!gl_renderer_ready()) return 1;
  if (gpu_display_is_depth24()) return 1;
  return 0;
}

void drop_pairs() {
  s_valid = 0;
  s_pairs[0].staged_mask = s_pairs[1].staged_mask = 0;
}

}  // namespace

extern "C" {

int gl_renderer_pass_unavailable(void) { return 1; }

int gl_renderer_stereo_unavailable(void) {
  const int f = forced();
  if (const int c = cannot()) return c;
  return gl_renderer_cpu_auth_dual() || f ? 2 : 0;
}

int gl_renderer_local_view_unavailable(void) {
  const int f = forced();
  if (const int c = cannot()) return c;
  return !gl_renderer_cpu_auth_dual() || f ? 2 : 0;  // a local view needs dual CPU authority
}

int gl_renderer_local_pair_unavailable(void) {
  const int f = forced();
  if (const int c = cannot()) return c;
  return f ? 2 : 0;
}

int gl_renderer_pass_force_refuse(int on) {
  forced();
  s_force_refuse = on ? 1 : 0;
  return s_force_refuse;
}

uint32_t gl_renderer_pass_leaks(void) { return s_leaks; }
int gl_renderer_pass_verify_vram(void) { return s_verify_ok; }
uint64_t gl_renderer_pass_journaled(void) { return s_journaled; }
uint64_t gl_renderer_pass_backups_reused(void) { return s_backups_reused; }

void gl_renderer_pass_begin_diag(RenderPassBackendDiag* out) {
  if (out) *out = s_diag;
}

void gl_renderer_pass_dump_arm(const char* folder, int count) {
  if (!folder || !folder[0]) {
    s_pass_dump_left = 0;
    s_pass_dump_dir[0] = '\0';
    return;
  }
  std::snprintf(s_pass_dump_dir, sizeof s_pass_dump_dir, "%s", folder);
  s_pass_dump_left = count > 0 ? count : 0;
}

int gl_renderer_pass_dump_armed(char* folder, int size) {
  if (folder && size > 0) std::snprintf(folder, static_cast<size_t>(size), "%s", s_pass_dump_dir);
  return s_pass_dump_left;
}

void gl_renderer_stereo_stage_reset(void) { s_pairs[1 - s_current].staged_mask = 0; }

int gl_renderer_stereo_reset(void) {
  drop_pairs();
  s_mode = 0;
  const int was = s_local_pair_canvas.exchange(0);
  s_dump_left = 0;
  s_capture_count = 0;
  s_presents = 0;
  return was;
}

int gl_renderer_stereo_set_presentation(uint32_t mode) {
  if (mode > 1) return 0;
  s_mode = static_cast<int>(mode);
  s_local_pair_canvas.store(0);
  return 1;
}

int gl_renderer_local_pair_set_presentation(int on) {
  const int mode = on ? 2 : 0;
  if (mode != s_mode) drop_pairs();
  s_mode = mode;
  s_local_pair_canvas.store(on ? 1 : 0);
  return 1;
}

int gl_renderer_local_pair_presentation_active(void) { return s_local_pair_canvas.load(); }

void gl_renderer_pass_set_flip_shown(uint32_t) {}

int gl_renderer_stereo_diag(uint64_t out[8]) {
  if (!out) return 0;
  const Pair& p = s_pairs[s_current];
  out[0] = static_cast<uint64_t>(s_valid);
  out[1] = p.pair_id;
  out[2] = p.guest_cycle;
  out[3] = static_cast<uint64_t>(p.width);
  out[4] = static_cast<uint64_t>(p.height);
  out[5] = static_cast<uint64_t>(s_pairs[1 - s_current].staged_mask);
  out[6] = static_cast<uint64_t>(s_mode);
  out[7] = s_presents;
  return 1;
}

void gl_renderer_stereo_dump_arm(const char* folder, int count) {
  if (!folder || !folder[0] || count <= 0) {
    s_dump_left = 0;
    return;
  }
  std::snprintf(s_dump_dir, sizeof s_dump_dir, "%s", folder);
  s_capture_count = 0;
  s_dump_left = count < 100 ? count : 100;
}

int gl_renderer_stereo_dump_armed(char* folder, int size) {
  if (folder && size > 0) std::snprintf(folder, static_cast<size_t>(size), "%s", s_dump_dir);
  return s_dump_left;
}

int gl_renderer_stereo_capture_records(RenderStereoCapture* out, int max) {
  if (!out || max <= 0) return 0;
  const int n = s_capture_count < max ? s_capture_count : max;
  std::memcpy(out, s_captures, sizeof(RenderStereoCapture) * static_cast<size_t>(n));
  return n;
}

}  // extern "C"
