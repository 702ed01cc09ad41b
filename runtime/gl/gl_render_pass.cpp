// Render passes as the OpenGL renderer runs them: a transaction over one
// VRAM rectangle. Begin backs the rectangle up wherever the renderer keeps
// pixels (the scaled colour and stencil target, the 16-bit words target,
// the widescreen surface starting at its left edge, the CPU copy) with the
// coherence bookkeeping; during the pass every VRAM write outside it is
// journalled first or refused; the end rolls the journal back, restores
// the rectangle and, when asked, proves VRAM is what it was. The stereo
// pair state is kept so that the debug server and a reset see the real
// values.
#include "gl/gl_render_pass.h"

#include <GL/glcorearb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/log.h"
#include "base/png_writer.h"
#include "config/env_switches.h"
#include "gl/gl_openxr.h"
#include "gl/gl_renderer.h"
#include "gl/gl_wide.h"
#include "gl_funcs.h"
#include "gl_internal.h"
#include "gl_wide_internal.h"
#include "core/render_pass.h"
#include "gpu/gpu.h"
#include "psx_cpu.h"

namespace {

using namespace tav_gl;

// Settled by the first call of forced() or by gl_renderer_pass_force_refuse; from then on it is 0
// or 1 and the environment is not read again.
int s_force_refuse = -1;  // -1 not yet read
// Write pieces turned away while a pass was open. gate_piece counts each one, but logs a line only
// for the first eight.
uint32_t s_leaks = 0;
uint64_t s_journaled = 0, s_backups_reused = 0;
// Result of the last check made at the end of a pass. It starts at 1 and can turn 0 only while
// verification is switched on, so 1 alone does not show that a comparison took place.
int s_verify_ok = 1;
RenderPassBackendDiag s_diag{};
char s_pass_dump_dir[400] = "";
int s_pass_dump_left = 0;

// One colour texture with its framebuffer (and a depth-stencil
// renderbuffer when the target has a stencil), and its size.
struct ColorTarget {
  GLuint tex = 0, rb = 0, fbo = 0;
  int w = 0, h = 0;
};

// A stereo (or local) pair: both eyes' images at the internal scale, the
// pass rectangle they come from and what publication gave them.
struct Pair {
  ColorTarget eye[2];
  int rect[4] = {};    // the pass rectangle the pair is captured from
  int capture_w = 0;   // VRAM pixels captured across (0: the rectangle's)
  int staged_mask = 0; // bit 0 left eye captured, bit 1 right eye
  int width = 0, height = 0;  // eye 0's image
  uint64_t pair_id = 0, guest_cycle = 0;
  int32_t views[2][3] = {};
};
// The staging slot is s_pairs[1 - s_current]. Publishing flips the index and copies no pixels, so
// the formerly published images become the next targets to capture into.
Pair s_pairs[2];  // the published one is s_current, the other is staged into
// The pair readback's framebuffer (it goes with the context, like the
// pairs: a name kept across contexts would name another object).
ColorTarget s_readback;
// A third pair that stands outside the published and staged slots. It is filled and emptied by
// swapping whole Pair values, so the GL names move with their sizes. A lease of 0 means nothing is
// parked.
Pair s_parked;
uint64_t s_parked_lease = 0, s_parked_next = 1;
int s_current = 0;
int s_valid = 0;
// 0 presents no pair, 1 the stereo pair, 2 the local pair. The mode also picks which availability
// check stereo_present applies.
int s_mode = 0;
std::atomic<int> s_local_pair_canvas{0};
uint64_t s_presents = 0;
char s_dump_dir[400] = "";
int s_dump_left = 0;
RenderStereoCapture s_captures[100];
int s_capture_count = 0;
// Once read: 0 no mirror, 1 left eye, 2 both eyes, 3 right eye, as xr_mirror_choice returns them.
int s_xr_mirror = -2;  // -2 not yet read
GLuint s_local_shared_tex = 0;
int s_local_shared_w = 0, s_local_shared_h = 0;
const GlXrBridgeOps* s_xr_bridge = nullptr;

// Reads the switch on the first call only, so the message is logged at most once and a later
// change of the environment has no effect.
int forced() {
  if (s_force_refuse < 0) {
    s_force_refuse = psx_env_flag(PSX_ENV_RENDER_PASS_REFUSE, 0);
    if (s_force_refuse) psx_log_problem("tavrun: render passes refused by the backend (PSX_RENDER_PASS_REFUSE, debug)");
  }
  return s_force_refuse;
}

// The checks every kind shares: a context drawing on the GPU with its
// scaled target, and a 16-bit display.
int cannot() {
  // Code 1 stands for a missing context or target, or a 24-bit display. The callers put their own
  // mode conditions under code 2, and test this one first.
  if (!gl_renderer_ready() || !tav_gl::context() || !tav_gl::raster_ok() || !tav_gl::vram_fbo()) return 1;
  if (gpu_display_is_depth24()) return 1;
  return 0;
}

// Clears the marks only. Textures and framebuffers stay allocated, so the next capture at the same
// size creates nothing. Zeroing the lease makes a ticket handed out earlier fail at publication.
void drop_pairs() {
  s_valid = 0;
  s_pairs[0].staged_mask = s_pairs[1].staged_mask = s_parked.staged_mask = 0;
  s_parked_lease = 0;
}

bool eyes_alike(const Pair& p) { return p.eye[0].w == p.eye[1].w && p.eye[0].h == p.eye[1].h; }

// ---- Transactions ----

struct Backup {
  ColorTarget hr, raw, wide;
  GLuint wide_src = 0;  // the widescreen surface's framebuffer copied (0: none)
  int wide_rows = 0, wide_scale = 1;
  std::vector<uint16_t> cpu;
  int x = 0, y = 0, w = 0, h = 0, scale = 0;
  int valid = 0;  // still equals the rectangle's live contents
};
Backup s_pb;

// GL half of one journalled rectangle: the scaled colour with stencil, and the 16-bit words.
// s_pj[i] belongs to rectangle i of s_pj_cpu, and both halves must keep the same index for the
// rollback to put pixels back where they came from.
struct JournalEntry {
  ColorTarget col, raw;
};
RenderPassJournal s_pj_cpu{};
JournalEntry s_pj[64];

int s_pass_active = 0, s_pass_kind = 0, s_pass_local = 0;
int s_pass_x = 0, s_pass_y = 0, s_pass_w = 0, s_pass_h = 0;
uint64_t s_local_commits = 0;
int s_pass_allocs = 0;
int s_pass_verify = -1;  // -1 not yet read
// Contents of the pass rectangle, and a hash of the whole CPU copy, taken at begin when
// verification is on. An empty vector means the read failed, which the end of the pass counts as a
// failed check.
std::vector<uint8_t> s_pv_hr;
std::vector<uint16_t> s_pv_raw;
uint64_t s_pv_cpu_hash = 0;

constexpr GLbitfield kColour = GL_COLOR_BUFFER_BIT, kBoth = GL_COLOR_BUFFER_BIT | GL_STENCIL_BUFFER_BIT;

// Zero names are skipped and the struct is reset afterwards, so a half-built or already deleted
// target can be passed again.
void delete_target(ColorTarget& t) {
  if (t.fbo) p_glDeleteFramebuffers(1, &t.fbo);
  if (t.rb) p_glDeleteRenderbuffers(1, &t.rb);
  if (t.tex) p_glDeleteTextures(1, &t.tex);
  t = ColorTarget{};
}

// t made (or kept, when it has this size) at w x h: 1 ready, 0 failed (the
// begin record says how).
int pass_make_color_fbo(ColorTarget& t, int w, int h, GLint internal, GLenum format, GLenum type, bool stencil) {
  // Only the size is compared, not the format or the stencil. Each ColorTarget must therefore be
  // requested with one fixed format for its whole life. A kept target leaves the diagnostic record
  // untouched.
  if (t.fbo && t.w == w && t.h == h) return 1;
  // Errors left by earlier GL calls are recorded and drained here. Otherwise the check after the
  // allocation would blame this target for them and delete it.
  GLenum e = p_glGetError();
  s_diag.gl_error_before = e;
  while (e != GL_NO_ERROR) e = p_glGetError();
  s_diag.fbo_status = 0;
  s_diag.gl_error = 0;
  delete_target(t);
  ++s_pass_allocs;
  t.tex = make_texture(w, h, internal, format, type);
  if (stencil) {
    p_glGenRenderbuffers(1, &t.rb);
    p_glBindRenderbuffer(GL_RENDERBUFFER, t.rb);
    p_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH24_STENCIL8, w, h);
    p_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  const bool ok = tav_gl::make_framebuffer(&t.fbo, t.tex, t.rb);
  p_glBindFramebuffer(GL_FRAMEBUFFER, t.fbo);
  s_diag.fbo_status = t.fbo ? p_glCheckFramebufferStatus(GL_FRAMEBUFFER) : 0;
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  e = p_glGetError();
  s_diag.gl_error = e;
  while (e != GL_NO_ERROR) e = p_glGetError();
  // A GL error such as out of memory fails the target even when the framebuffer was made. It is
  // deleted at once, so no target of unknown state carries a size that would match later.
  if (!ok || s_diag.gl_error != GL_NO_ERROR) {
    delete_target(t);
    return 0;
  }
  t.w = w, t.h = h;
  return 1;
}

// One unscaled nearest blit between two framebuffers.
void pass_blit(GLuint read_fbo, GLuint draw_fbo, int sx, int sy, int dx, int dy, int w, int h, GLbitfield mask) {
  // An enabled scissor would clip the copy, so it is switched off and stays off. The framebuffer
  // bindings end at 0, so callers cannot rely on what they had bound. Nearest filtering is
  // required here, since GL rejects linear filtering for integer colour and for stencil.
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, read_fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, draw_fbo);
  p_glDisable(GL_SCISSOR_TEST);
  p_glBlitFramebuffer(sx, sy, sx + w, sy + h, dx, dy, dx + w, dy + h, mask, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}

// The widescreen surface serving the display buffer at VRAM x (0: none).
const tav_gl::WideSlot* wide_slot_at(int x) {
  const tav_gl::WideState& w = tav_gl::wide_state();
  if (w.w <= 0) return nullptr;
  for (const tav_gl::WideSlot& s : w.slot)
    if (s.fbo && s.base == x) return &s;
  return nullptr;
}

// Folds the whole 1024 x 512 copy, four 16-bit words at a time, in 131,072 steps. The memcpy
// avoids an unaligned or wrongly typed read. A null copy hashes to 0, which matches itself at
// begin and end.
uint64_t vram_hash(const uint16_t* vram) {
  if (!vram) return 0;
  uint64_t h = 0x14650FB0739D0383ull;
  for (int i = 0; i < 1024 * 512 / 4; ++i) {
    uint64_t w;
    std::memcpy(&w, vram + 4 * i, 8);
    h = (h ^ w) * 0x100000001B3ull;
  }
  return h;
}

// The pass rectangle of both targets: scaled RGBA bytes and 16-bit words.
bool pass_verify_read(std::vector<uint8_t>& hr, std::vector<uint16_t>& raw) {
  const int s = tav_gl::vram_scale();
  try {
    // The scaled read takes four bytes per pixel: a 320 x 240 pass at scale 4 is 1280 x 960
    // pixels, or 4,915,200 bytes. The first factor is widened to size_t so that the product is not
    // formed in int.
    hr.resize(static_cast<size_t>(s) * s * s_pass_w * s_pass_h * 4);
    raw.resize(static_cast<size_t>(s_pass_w) * s_pass_h);
  } catch (const std::bad_alloc&) {
    hr.clear(), raw.clear();
    return false;
  }
  // With GL's usual alignment of 4, a row of 5 words (10 bytes) would be padded to 12 and overrun
  // the tightly sized vector. The value 4 is put back afterwards.
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tav_gl::vram_fbo());
  p_glReadPixels(s_pass_x * s, s_pass_y * s, s_pass_w * s, s_pass_h * s, GL_RGBA, GL_UNSIGNED_BYTE, hr.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tav_gl::raw_fbo());
  p_glReadPixels(s_pass_x, s_pass_y, s_pass_w, s_pass_h, GL_RED_INTEGER, GL_UNSIGNED_SHORT, raw.data());
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 4);
  return true;
}

// Returns 0 so that a begin can record its reason and leave in one statement. The resource field,
// set before each allocation, is left as it is.
int refuse(const char* reason) {
  s_diag.reason = reason;
  return 0;
}

// Opens a pass of kind 1 (stereo eye), 2 (local view) or 3 (one eye of a local pair). Every step
// that can refuse comes before s_pass_active is set, so a refused begin leaves no pass to end. The
// diagnostic record is rebuilt on each call and describes the latest attempt, refused or not.
int transaction_begin(int x, int y, int w, int h, int reuse, int kind) {
  s_diag = RenderPassBackendDiag{};
  const int status = kind == 2   ? gl_renderer_local_view_unavailable()
                     : kind == 3 ? gl_renderer_local_pair_unavailable()
                                 : gl_renderer_stereo_unavailable();
  // Marks the passes gl_renderer_local_view_end may close: each local view, and a local pair only
  // under dual CPU authority.
  const int local = kind == 2 ? 1 : kind == 3 ? tav_gl::cpu_auth_dual() : 0;
  const int s = tav_gl::vram_scale();
  s_diag.status = static_cast<uint32_t>(status);
  s_diag.active = s_pass_active;
  s_diag.hr_scale = s;
  s_diag.out_scale = tav_gl::out_scale();
  if (status) return refuse("gl_status");
  if (s_pass_active) return refuse("gl_active");
  // Compared as x > 1024 - w so that no sum can overflow. With w = 24 the last column allowed is
  // 1000; with w = 25 it is 999. Unlike a VRAM write, a pass rectangle may not wrap.
  if (x < 0 || y < 0 || w < 1 || h < 1 || x > 1024 - w || y > 512 - h) return refuse("rect_range");
  s_diag.requested_w = s_diag.capture_w = w * s;
  s_diag.requested_h = s_diag.capture_h = h * s;
  // Drawing still queued belongs to the time before the pass. It has to reach the targets before
  // they are copied, or the backup would lack it and the restore would erase it.
  tav_gl::flush_pending();
  // The staging pair remembers the rectangle because presentation and the publication of a parked
  // pair later check the image size against it.
  if (kind == 1 || kind == 3) {
    int* r = s_pairs[1 - s_current].rect;
    r[0] = x, r[1] = y, r[2] = w, r[3] = h;
  }
  const tav_gl::WideSlot* wide = wide_slot_at(x);
  const GLuint wide_src = wide ? wide->fbo : 0;
  // The second eye normally opens on the same rectangle right after the first was restored, so its
  // backup can be used again. Place, size, scale and widescreen surface must all match. valid is
  // cleared by an overlapping write or by a draw outside a pass.
  if (reuse && s_pb.valid && s_pb.x == x && s_pb.y == y && s_pb.w == w && s_pb.h == h && s_pb.scale == s &&
      s_pb.wide_src == wide_src) {
    ++s_backups_reused;
  } else {
    // Cleared before the first target is touched. If a later step refuses, the backup is a mix of
    // old and new contents and must not pass the reuse test next time.
    s_pb.valid = 0;
    s_diag.resource = "backup_hr";
    if (!pass_make_color_fbo(s_pb.hr, w * s, h * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true))
      return refuse("backup_hr");
    s_diag.resource = "backup_raw";
    if (!pass_make_color_fbo(s_pb.raw, w, h, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false))
      return refuse("backup_raw");
    pass_blit(tav_gl::vram_fbo(), s_pb.hr.fbo, x * s, y * s, 0, 0, w * s, h * s, kBoth);
    pass_blit(tav_gl::raw_fbo(), s_pb.raw.fbo, x, y, 0, 0, w, h, kColour);
    // 0 tells the restore to leave the widescreen surface alone. The name is stored only after the
    // copy has been made.
    s_pb.wide_src = 0;
    if (wide) {
      // The surface is kept at its own scale.
      const int k = wide->scale, W = tav_gl::wide_state().w * k;
      s_diag.resource = "backup_wide";
      if (!pass_make_color_fbo(s_pb.wide, W, h * k, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true))
        return refuse("backup_wide");
      // The surface has its own columns, so its full width is copied from column 0, and only the
      // pass's rows are selected. The row offset uses the surface's scale k, not the VRAM scale.
      pass_blit(wide->fbo, s_pb.wide.fbo, 0, y * k, 0, 0, W, h * k, kBoth);
      s_pb.wide_src = wide->fbo;
      s_pb.wide_scale = k;
    }
    const uint16_t* vram = tav_gl::cpu_vram();
    try {
      s_pb.cpu.resize(static_cast<size_t>(w) * h);
    } catch (const std::bad_alloc&) {
      // Swapping with an empty vector really frees the old block, where clear() would keep it.
      std::vector<uint16_t>().swap(s_pb.cpu);
      return refuse("backup_cpu");
    }
    if (vram)
      for (int r = 0; r < h; ++r)
        std::memcpy(s_pb.cpu.data() + static_cast<size_t>(r) * w, vram + (y + r) * 1024 + x, w * sizeof(uint16_t));
    s_pb.x = x, s_pb.y = y, s_pb.w = w, s_pb.h = h, s_pb.scale = s;
  }
  // The bookkeeping is that of this moment even when the pixels are reused:
  // what changed elsewhere since the last pass must survive this one.
  tav_gl::pass_book_save();
  s_pass_x = x, s_pass_y = y, s_pass_w = w, s_pass_h = h;
  if (s_pass_verify < 0) s_pass_verify = psx_env_flag(PSX_ENV_RENDER_PASS_VERIFY, 0);
  if (s_pass_verify) {
    pass_verify_read(s_pv_hr, s_pv_raw);
    s_pv_cpu_hash = vram_hash(tav_gl::cpu_vram());
  }
  s_pass_local = local;
  // The journal starts empty for each pass. Its 64 GL slots keep their textures from earlier
  // passes and are reused when a size matches.
  s_pj_cpu.count = 0;
  s_pass_active = 1;
  s_pass_kind = kind;
  return 1;
}

// Undoes the open pass. With keep set, the scaled colour drawn inside the rectangle stays, on the
// widescreen surface too, while stencil, 16-bit words, CPU copy and bookkeeping still go back.
// Writes outside the rectangle are rolled back either way. Callers flush queued drawing first, or
// it would land on top of the restored pixels.
void transaction_restore_ex(int keep) {
  if (!s_pass_active) return;
  const int s = s_pb.scale;
  const GLbitfield mask = keep ? GL_STENCIL_BUFFER_BIT : kBoth;
  // Newest first: if two entries overlap, the later one holds pixels already changed by the pass,
  // and the earlier one must be written last to bring back the state before it.
  for (int i = s_pj_cpu.count - 1; i >= 0; --i) {
    const int x = s_pj_cpu.x[i], y = s_pj_cpu.y[i], w = s_pj_cpu.w[i], h = s_pj_cpu.h[i];
    pass_blit(s_pj[i].col.fbo, tav_gl::vram_fbo(), 0, 0, x * s, y * s, w * s, h * s, kBoth);
    pass_blit(s_pj[i].raw.fbo, tav_gl::raw_fbo(), 0, 0, x, y, w, h, kColour);
  }
  uint16_t* vram = tav_gl::cpu_vram();
  if (vram) render_pass_journal_rollback(&s_pj_cpu, vram, 1024);
  s_pj_cpu.count = 0;
  pass_blit(s_pb.hr.fbo, tav_gl::vram_fbo(), 0, 0, s_pb.x * s, s_pb.y * s, s_pb.w * s, s_pb.h * s, mask);
  pass_blit(s_pb.raw.fbo, tav_gl::raw_fbo(), 0, 0, s_pb.x, s_pb.y, s_pb.w, s_pb.h, kColour);
  // The surface is looked up again and its framebuffer compared with the one copied at begin. If
  // the display's surface was replaced during the pass, the old pixels are not written into the
  // new one.
  const tav_gl::WideSlot* wide = wide_slot_at(s_pass_x);
  if (s_pb.wide_src && wide && wide->fbo == s_pb.wide_src)
    pass_blit(s_pb.wide.fbo, s_pb.wide_src, 0, 0, 0, s_pb.y * s_pb.wide_scale, s_pb.wide.w, s_pb.wide.h, mask);
  if (vram)
    for (int r = 0; r < s_pb.h; ++r)
      std::memcpy(vram + (s_pb.y + r) * 1024 + s_pb.x, s_pb.cpu.data() + static_cast<size_t>(r) * s_pb.w,
                  s_pb.w * sizeof(uint16_t));
  tav_gl::pass_book_restore();
  s_pass_active = s_pass_local = s_pass_kind = 0;
  // After a full restore the backup equals the live rectangle and may serve the next begin. After
  // keep the colours differ, so it may not.
  s_pb.valid = keep == 0;
  // A kept pass is meant to change the picture, so comparing it would report a false failure.
  // Otherwise both targets must match byte for byte and the CPU hash must agree; a failed read at
  // either end gives 0.
  if (keep) {
    s_verify_ok = 1;
  } else if (s_pass_verify > 0) {
    static std::vector<uint8_t> after_hr;
    static std::vector<uint16_t> after_raw;
    const bool read = pass_verify_read(after_hr, after_raw) && !s_pv_hr.empty() && !s_pv_raw.empty();
    s_verify_ok = read && after_hr == s_pv_hr && after_raw == s_pv_raw && vram_hash(vram) == s_pv_cpu_hash ? 1 : 0;
  }
}

// Where an eye is captured from: the scaled colour target at the pass's
// column, or for a local pair whose display has a wider surface, that
// surface from its left edge.
struct CaptureSource {
  GLuint fbo = 0;
  int x = 0, w = 0, scale = 1;
};

CaptureSource capture_source() {
  CaptureSource src{tav_gl::vram_fbo(), s_pass_x, s_pass_w, tav_gl::vram_scale()};
  const tav_gl::WideState& ws = tav_gl::wide_state();
  if (s_pass_kind != 3 || ws.w <= 0 || ws.w <= s_pass_w) return src;
  const tav_gl::WideSlot* wide = wide_slot_at(s_pass_x);
  if (!wide) return src;
  // The band is what remains between the two side margins: a surface 426 wide with off = 53 leaves
  // 426 - 106 = 320 columns, starting at column 53. A scale that is not positive is taken as 1.
  const int k = wide->scale > 0 ? wide->scale : 1, band = ws.w - 2 * ws.off;
  // The centre band shows the pass's own drawing: copy it over first.
  if (gl_renderer_get_wide_fast() && !ws.view_en && band > 0) {
    const int s = tav_gl::vram_scale();
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, tav_gl::vram_fbo());
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, wide->fbo);
    p_glDisable(GL_SCISSOR_TEST);
    p_glBlitFramebuffer(s_pass_x * s, s_pass_y * s, (s_pass_x + band) * s, (s_pass_y + s_pass_h) * s, ws.off * k,
                        s_pass_y * k, (ws.off + band) * k, (s_pass_y + s_pass_h) * k, kColour, GL_NEAREST);
    p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  }
  // Starts at column 0 and not at the pass's column, because the surface is a separate image with
  // its own margins.
  return CaptureSource{wide->fbo, 0, ws.w, k};
}

// The open pass's rectangle as one eye of the staged pair: 1 captured.
// Both eyes must be as wide; an image above 16,777,216 pixels is refused.
int capture_eye(uint32_t eye) {
  // Writes to the staging pair only, so the published pair can still be shown while new eyes
  // arrive. Eye 0 sets the width that eye 1 is compared with, so the left eye has to be captured
  // first.
  Pair& st = s_pairs[1 - s_current];
  const CaptureSource src = capture_source();
  const int s = src.scale, cw = src.w;
  if (eye == 0) st.capture_w = cw;
  else if (st.capture_w != cw) return 0;
  // The 64-bit factor keeps the product from overflowing. A full 1024 x 512 capture at scale 4 is
  // 8,388,608 pixels and passes; at scale 8 it is 33,554,432 and is refused.
  if (16ll * cw * s * s_pass_h * s > 268435456ll) return 0;
  if (!pass_make_color_fbo(st.eye[eye], cw * s, s_pass_h * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false)) return 0;
  // Old errors are drained first, so an error seen after the blit can only come from the blit. A
  // failed copy does not set the eye's staged bit.
  while (p_glGetError() != GL_NO_ERROR) {
  }
  pass_blit(src.fbo, st.eye[eye].fbo, src.x * s, s_pass_y * s, 0, 0, cw * s, s_pass_h * s, kColour);
  bool failed = false;
  while (p_glGetError() != GL_NO_ERROR) failed = true;
  if (failed) return 0;
  st.staged_mask |= 1 << eye;
  if (eye == 0) st.width = st.eye[0].w, st.height = st.eye[0].h;
  return 1;
}

// The eye images of a just-published pair as PNG files in the dump folder
// (left, right and both side by side), and its capture record.
void stereo_dump(const Pair& p) {
  const int W = p.eye[0].w, H = p.eye[0].h;
  if (W <= 0 || H <= 0) return;
  const size_t bytes = static_cast<size_t>(2) * W * H * 3;
  std::unique_ptr<uint8_t[]> eyes(new (std::nothrow) uint8_t[bytes]);
  std::unique_ptr<uint8_t[]> sbs(new (std::nothrow) uint8_t[bytes]);
  if (!eyes || !sbs) return;
  // Publication may happen between other GL work, so the read binding and pack alignment are saved
  // here and put back after the reads.
  GLint read_fbo = 0, align = 4;
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
  const size_t eye_bytes = static_cast<size_t>(W) * H * 3;
  for (int e = 0; e < 2; ++e) {
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, p.eye[e].fbo);
    p_glReadPixels(0, 0, W, H, GL_RGB, GL_UNSIGNED_BYTE, eyes.get() + e * eye_bytes);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
  p_glPixelStorei(GL_PACK_ALIGNMENT, align);
  const auto write = [&](const char* side, const uint8_t* rgb, int w) {
    char path[512];
    // Pair 42 gives p000042_left.png, p000042_right.png and p000042_sbs.png. Captures are not
    // flipped, so the first row read is the top VRAM row and the PNG needs no reordering.
    std::snprintf(path, sizeof path, "%s/p%06llu_%s.png", s_dump_dir, static_cast<unsigned long long>(p.pair_id), side);
    if (FILE* f = std::fopen(path, "wb")) {
      png_write_channels(f, rgb, w, H, 3);
      std::fclose(f);
    }
  };
  write("left", eyes.get(), W);
  write("right", eyes.get() + eye_bytes, W);
  const size_t row = static_cast<size_t>(W) * 3;
  for (int y = 0; y < H; ++y) {
    std::memcpy(sbs.get() + y * 2 * row, eyes.get() + y * row, row);
    std::memcpy(sbs.get() + y * 2 * row + row, eyes.get() + eye_bytes + y * row, row);
  }
  write("sbs", sbs.get(), 2 * W);
  // The record is added even if a file could not be opened. gl_renderer_stereo_dump_arm limits a
  // run to 100 pairs, the size of this array.
  if (s_capture_count < 100) {
    RenderStereoCapture& c = s_captures[s_capture_count++];
    c.pair_id = p.pair_id;
    c.guest_cycle = p.guest_cycle;
    c.width = static_cast<uint32_t>(W);
    c.height = static_cast<uint32_t>(H);
    std::memcpy(c.view_offset, p.views, sizeof c.view_offset);
  }
  --s_dump_left;
}

// Needs both eyes staged (mask 3) and equal in size; otherwise nothing changes and the previous
// pair stays published. A null views leaves the offsets already stored in the slot.
int publish_staged(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
  Pair& st = s_pairs[1 - s_current];
  if (st.staged_mask != 3 || !eyes_alike(st)) return 0;
  st.pair_id = pair_id;
  st.guest_cycle = guest_cycle;
  if (views) std::memcpy(st.views, views, sizeof st.views);
  s_current = 1 - s_current;
  // A new publication voids a parked pair, so an older picture cannot replace a newer one: its
  // lease no longer matches.
  s_parked.staged_mask = 0;
  s_parked_lease = 0;
  s_valid = 1;
  if (s_dump_left > 0 && s_dump_dir[0]) stereo_dump(s_pairs[s_current]);
  return 1;
}

}  // namespace

namespace tav_gl {

namespace {

// One piece of a write that lies within VRAM: 0 proceed (journalled first
// when it is outside the pass), 1 refused.
int gate_piece(const char* name, int x, int y, int w, int h) {
  int cx = x, cy = y, cw = w, ch = h;
  const int policy = render_pass_vram_policy(&s_pj_cpu, s_pass_x, s_pass_y, s_pass_w, s_pass_h, 1024, 512, 1, &cx, &cy,
                                             &cw, &ch);
  if (policy == 0) return 0;
  // The index the new entry will get. Its GL targets are made first, and the CPU journal must then
  // return this same index, or the two halves would describe different rectangles.
  const int i = s_pj_cpu.count;
  const int s = s_pb.scale;
  if (policy == 1 && i < 64 &&
      pass_make_color_fbo(s_pj[i].col, cw * s, ch * s, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, true) &&
      pass_make_color_fbo(s_pj[i].raw, cw, ch, GL_R16UI, GL_RED_INTEGER, GL_UNSIGNED_SHORT, false)) {
    // Queued drawing must be in the targets before they are copied. The flush also comes before
    // the caller's write, so the journal holds the contents just ahead of it.
    flush_pending();
    const uint16_t* vram = cpu_vram();
    if (vram && render_pass_journal_add(&s_pj_cpu, vram, 1024, cx, cy, cw, ch) == i) {
      pass_blit(vram_fbo(), s_pj[i].col.fbo, cx * s, cy * s, 0, 0, cw * s, ch * s, kBoth);
      pass_blit(raw_fbo(), s_pj[i].raw.fbo, cx, cy, 0, 0, cw, ch, kColour);
      ++s_journaled;
      return 0;
    }
  }
  if (s_leaks < 8)
    psx_log_problem("tavrun: render pass refused %s %d,%d %dx%d outside %d,%d %dx%d", name, cx, cy, cw, ch, s_pass_x,
                    s_pass_y, s_pass_w, s_pass_h);
  ++s_leaks;
  return 1;
}

}  // namespace

// VRAM writes wrap at its edges (a fill from column -8 also writes columns
// 1016-1023): each wrapped piece is gated, so none escapes the journal.
int pass_refuse_write(const char* name, int x, int y, int w, int h) {
  if (w <= 0 || h <= 0) return 0;
  // A write wider or taller than VRAM would pass over the same cells again after wrapping, so one
  // full width and height covers all it can touch.
  w = std::min(w, 1024), h = std::min(h, 512);
  // The masks wrap negative coordinates as well: -8 & 1023 is 1016. With a width of 20, the pieces
  // below are columns 1016-1023 (8 wide) and 0-11 (1016 + 20 - 1024 = 12 wide).
  x &= 1023, y &= 511;
  int refused = 0;
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) {
      const int px = c ? 0 : x, py = r ? 0 : y;
      const int pw = c ? x + w - 1024 : std::min(w, 1024 - x), ph = r ? y + h - 512 : std::min(h, 512 - y);
      if (pw <= 0 || ph <= 0) continue;
      if (s_pass_active) {
        // Results are combined instead of returning at the first refusal, so each remaining piece
        // is still checked. One refused piece refuses the whole write.
        refused |= gate_piece(name, px, py, pw, ph);
      } else if (s_pb.valid && px < s_pb.x + s_pb.w && s_pb.x < px + pw && py < s_pb.y + s_pb.h && s_pb.y < py + ph) {
        // Written over outside a pass: the backup no longer equals VRAM.
        s_pb.valid = 0;
      }
    }
  return refused;
}

// No rectangle is given, so any draw outside a pass drops the backup, wherever it lands. Draws
// during a pass are left out, because the end of the pass puts the rectangle back.
void pass_note_draw() {
  if (!s_pass_active) s_pb.valid = 0;
}

namespace {

// The num:den box fitted into a window (top-left origin): full width and
// letterboxed when the window is tall enough, else full height and
// pillarboxed; centred, divisions truncated.
void fit_box(int num, int den, int ww, int wh, int* x, int* y, int* w, int* h) {
  *x = 0, *y = 0, *w = ww, *h = static_cast<int>(static_cast<int64_t>(ww) * den / num);
  // For 8:3 in a 1920 x 1080 window the height is 720, which fits, so y = 180. In 1600 x 500 it
  // would be 600, so the height becomes 500, the width 1333 and x = 133.
  if (*h <= wh) {
    *y = (wh - *h) / 2;
  } else {
    *h = wh;
    *w = static_cast<int>(static_cast<int64_t>(wh) * num / den);
    *x = (ww - *w) / 2;
  }
}

int xr_session_running() {
  GlXrStatus st{};
  return s_xr_bridge && s_xr_bridge->status && s_xr_bridge->status(&st) ? static_cast<int>(st.running != 0) : 0;
}

}  // namespace

// Draws the published pair into the window. 0 means the window was not touched and the caller has
// to present in another way: the checks up to the window size run before the first GL call, so a
// stale or mismatched pair leaves no half-drawn frame.
int stereo_present(int display_w, int display_h) {
  if (!s_valid || s_mode == 0 || s_pass_active) return 0;
  const Pair& p = s_pairs[s_current];
  const uint64_t now = psx_cycle_count;
  if (!render_pass_stereo_pair_fresh(p.guest_cycle, now, g_psx_vblank_cycles)) return 0;
  if (p.rect[2] != display_w || p.rect[3] != display_h) return 0;
  const int scale = vram_scale();
  // Catches a change of internal scale since the capture: a 320-wide eye taken at scale 4 is 1280
  // wide, but at scale 2 an image of 640 is expected, so the pair is not shown.
  if (p.eye[0].w != scale * (p.capture_w ? p.capture_w : display_w)) return 0;
  if ((s_mode == 2 ? gl_renderer_local_pair_unavailable() : gl_renderer_stereo_unavailable()) != 0) return 0;
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  if (ww <= 0 || wh <= 0) return 0;
  perf_present_enter();
  // Two 4:3 images side by side, or one eye alone for the desktop mirror.
  int num = 8, den = 3, one_eye = -1;
  if (s_mode == 2 && p.capture_w > display_w) num = 2 * 4, den = 3;
  // xr_mirror_active() has to run before s_xr_mirror is read below, since its first call replaces
  // the -2. Local pairs captured from a wider surface (capture_w set) are not reduced to one eye
  // here unless the mode is 1.
  if ((s_mode == 1 || (s_mode == 2 && p.capture_w == 0)) && xr_mirror_active()) {
    const int m = s_xr_mirror;
    if (m == 1 || m == 3) {
      one_eye = m == 1 ? 0 : 1;
      num = p.eye[one_eye].w, den = p.eye[one_eye].h;
    }
  }
  int bx = 0, by = 0, bw = 0, bh = 0;
  fit_box(num, den, ww, wh, &bx, &by, &bw, &bh);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  p_glViewport(0, 0, ww, wh);
  p_glClearColor(0, 0, 0, 1);
  p_glClear(GL_COLOR_BUFFER_BIT);
  if (one_eye >= 0) {
    draw_texture_rect(p.eye[one_eye].tex, 0, 0, 1, 1, bx, by, bw, bh, 1, 1);
  } else {
    // The right image takes what the division leaves, so an odd box has no gap: 1333 splits into
    // 666 and 667.
    const int half = bw / 2;
    draw_texture_rect(p.eye[0].tex, 0, 0, 1, 1, bx, by, half, bh, 1, 1);
    draw_texture_rect(p.eye[1].tex, 0, 0, 1, 1, bx + half, by, bw - half, bh, 1, 1);
  }
  pres_record(5, p.rect[0], p.rect[1], display_w, display_h, bx, wh - by - bh, bw, bh, p.eye[0].fbo, p.eye[0].w / 2,
              p.eye[0].h / 2);
  ++s_presents;
  perf_present_exit(0);
  return 1;
}

// Shows one finished picture to both eyes: the given window area is copied to a texture, the
// window is cleared, and the copy is drawn twice in an 8:3 box. The copy must come before the
// clear. The rectangle is read and written with a bottom-left origin, and is left as it was on an
// early return.
void local_pair_present_shared(int* x, int* y, int* w, int* h) {
  if (!x || !y || !w || !h || s_mode != 2 || s_pass_active || !context() || !window()) return;
  int ww = 0, wh = 0;
  gl_renderer_window_size(&ww, &wh);
  const int rx = *x, ry = *y, rw = *w, rh = *h;
  if (rw <= 0 || rh <= 0 || rx < 0 || ry < 0 || rx > ww - rw || ry > wh - rh) return;
  // The texture is kept between frames and made again only when the area changes size.
  if (!s_local_shared_tex || s_local_shared_w != rw || s_local_shared_h != rh) {
    if (s_local_shared_tex) p_glDeleteTextures(1, &s_local_shared_tex);
    s_local_shared_tex = make_texture(rw, rh, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE);
    s_local_shared_w = rw, s_local_shared_h = rh;
  }
  if (!s_local_shared_tex) return;
  // The window rows run bottom-up; the copy is flipped back to the
  // top-down rows the presentation program expects.
  GLuint fbo = 0;
  p_glGenFramebuffers(1, &fbo);
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, fbo);
  p_glFramebufferTexture2D(GL_DRAW_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, s_local_shared_tex, 0);
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
  p_glDisable(GL_SCISSOR_TEST);
  cap_blend(false);
  p_glBlitFramebuffer(rx, ry, rx + rw, ry + rh, 0, rh, rw, 0, kColour, GL_NEAREST);
  p_glBindFramebuffer(GL_FRAMEBUFFER, 0);
  p_glDeleteFramebuffers(1, &fbo);
  p_glViewport(0, 0, ww, wh);
  p_glClearColor(0, 0, 0, 1);
  p_glClear(GL_COLOR_BUFFER_BIT);
  int bx = 0, by = 0, bw = 0, bh = 0;
  fit_box(8, 3, ww, wh, &bx, &by, &bw, &bh);
  const int half = bw / 2;
  draw_texture_rect(s_local_shared_tex, 0, 0, 1, 1, bx, wh - by - bh, half, bh, 0, 0);
  draw_texture_rect(s_local_shared_tex, 0, 0, 1, 1, bx + half, wh - by - bh, bw - half, bh, 0, 0);
  *x = bx, *y = wh - by - bh, *w = bw, *h = bh;
}

int stereo_published(uint64_t* pair_id, uint64_t* guest_cycle) {
  if (!s_valid) return 0;
  if (pair_id) *pair_id = s_pairs[s_current].pair_id;
  if (guest_cycle) *guest_cycle = s_pairs[s_current].guest_cycle;
  return 1;
}

// Lends the names of the current slot; ownership stays here. It does not test whether a pair is
// published, and the names may be captured over once a later pair takes its place.
StereoEye stereo_eye(int eye) {
  if (eye < 0 || eye > 1) return StereoEye{};
  const ColorTarget& t = s_pairs[s_current].eye[eye];
  return StereoEye{t.tex, t.fbo, t.w, t.h};
}

// Deletes the GL objects and zeroes their sizes, so the next begin cannot take an old name for a
// ready target. An open pass is dropped without a restore, since its backup textures go too. The
// CPU journal is freed without being rolled back.
void pass_context_lost() {
  if (s_local_shared_tex) p_glDeleteTextures(1, &s_local_shared_tex);
  s_local_shared_tex = 0;
  s_local_shared_w = s_local_shared_h = 0;
  for (ColorTarget* t : {&s_pb.hr, &s_pb.raw, &s_pb.wide}) delete_target(*t);
  for (JournalEntry& e : s_pj) delete_target(e.col), delete_target(e.raw);
  for (Pair* p : {&s_pairs[0], &s_pairs[1], &s_parked})
    for (ColorTarget& e : p->eye) delete_target(e);
  delete_target(s_readback);
  drop_pairs();
  render_pass_journal_free(&s_pj_cpu);
  s_pb.valid = 0;
  s_pb.wide_src = 0;
  s_pass_active = s_pass_local = s_pass_kind = 0;
}

}  // namespace tav_gl

extern "C" {

// A fixed refusal. Passes are opened through the stereo, local view and local pair entries, each
// with its own check.
int gl_renderer_pass_unavailable(void) { return 1; }

int gl_renderer_stereo_unavailable(void) {
  tav_gl::rth_take("stereo_unavailable");
  // Asked before the other checks, so the switch is read and its message logged even when there is
  // no usable context.
  const int f = forced();
  if (const int c = cannot()) return c;
  return tav_gl::cpu_auth_dual() || tav_gl::hd_native_authority() || tav_gl::window_mode() ||
                 tav_gl::wide_state().w > 0 || f
             ? 2
             : 0;
}

int gl_renderer_local_view_unavailable(void) {
  const int f = forced();
  if (const int c = cannot()) return c;
  // A local view needs dual CPU authority.
  return !tav_gl::cpu_auth_dual() || tav_gl::window_mode() || f ? 2 : 0;
}

// Accepts what the stereo check refuses: dual CPU authority and an active widescreen surface.
// capture_source relies on the latter to capture the wider image.
int gl_renderer_local_pair_unavailable(void) {
  tav_gl::rth_take("local_pair_unavailable");
  const int f = forced();
  if (const int c = cannot()) return c;
  return tav_gl::hd_native_authority() || tav_gl::window_mode() || f ? 2 : 0;
}

int gl_renderer_local_view_begin(int32_t x, int32_t y, int32_t w, int32_t h) {
  tav_gl::rth_take("local_view_begin");
  // Reuse is always 0 here, so a local view takes a fresh backup each time.
  return transaction_begin(x, y, w, h, 0, 2);
}

int gl_renderer_stereo_begin(int32_t x, int32_t y, int32_t w, int32_t h, int reuse) {
  tav_gl::rth_take("stereo_begin");
  return transaction_begin(x, y, w, h, reuse, 1);
}

int gl_renderer_local_pair_begin(int32_t x, int32_t y, int32_t w, int32_t h, int reuse) {
  tav_gl::rth_take("local_pair_begin");
  // Runs before the backup, and only when no pass is open and the kind is available, so a begin
  // refused on those grounds does not reach it.
  if (!s_pass_active && gl_renderer_local_pair_unavailable() == 0) tav_gl::ensure_cpu_direct();
  return transaction_begin(x, y, w, h, reuse, 3);
}

int gl_renderer_local_view_end(int keep) {
  tav_gl::rth_take("local_view_end");
  if (!s_pass_active || !s_pass_local) return 0;
  tav_gl::flush_pending();
  transaction_restore_ex(keep ? 1 : 0);
  if (keep) ++s_local_commits;
  return 1;
}

int gl_renderer_stereo_end(uint32_t eye, int ok) {
  tav_gl::rth_take("stereo_end");
  if (!s_pass_active) return 0;
  tav_gl::flush_pending();
  // Capture must come before the restore, which overwrites the picture just drawn. With ok = 0 the
  // pass is only undone and 1 is returned; with ok set and an eye above 1, the pass is undone as
  // well but 0 is returned.
  const int captured = ok && eye <= 1 ? capture_eye(eye) : 0;
  // The view is always put back.
  transaction_restore_ex(0);
  return ok ? captured : 1;
}

// Sets a complete staged pair aside so that another can be staged meanwhile. Only one can be
// parked at a time. The returned lease is its ticket for publishing or cancelling; 0 means nothing
// was parked.
uint64_t gl_renderer_stereo_stage_park(void) {
  tav_gl::rth_take("stereo_stage_park");
  Pair& st = s_pairs[1 - s_current];
  if (!tav_gl::context() || s_pass_active || s_parked_lease || st.staged_mask != 3 || !eyes_alike(st)) return 0;
  // The parked pair's objects go back to the staging slot for reuse.
  std::swap(st, s_parked);
  st.staged_mask = 0;
  // 0 stands for no lease, so the counter skips it if it ever wraps.
  if (s_parked_next == 0) s_parked_next = 1;
  s_parked_lease = s_parked_next++;
  return s_parked_lease;
}

void gl_renderer_stereo_parked_cancel(uint64_t lease) {
  tav_gl::rth_take("stereo_parked_cancel");
  // An old or zero lease is ignored, so a late cancel cannot drop a pair parked since.
  if (lease && lease == s_parked_lease) s_parked_lease = 0, s_parked.staged_mask = 0;
}

int gl_renderer_stereo_parked_publish(uint64_t lease, uint64_t pair_id, uint64_t guest_cycle,
                                      const int32_t views[2][3]) {
  tav_gl::rth_take("stereo_parked_publish");
  if (!lease || lease != s_parked_lease || !tav_gl::context() || s_pass_active || s_parked.staged_mask != 3) return 0;
  const int s = tav_gl::vram_scale();
  const int cw = s_parked.capture_w ? s_parked.capture_w : s_parked.rect[2];
  // Refused if the internal scale has changed since the capture. The pair stays parked in that
  // case and its lease remains good.
  if (s_parked.eye[0].w != s * cw || s_parked.eye[0].h != s * s_parked.rect[3]) return 0;
  // The parked pair moves into the staging slot and is published from there. Whatever was staged
  // goes the other way, and clearing its mask below discards it while keeping its textures.
  std::swap(s_pairs[1 - s_current], s_parked);
  s_parked_lease = 0;
  s_parked.staged_mask = 0;
  return publish_staged(pair_id, guest_cycle, views);
}

int gl_renderer_stereo_publish(uint64_t pair_id, uint64_t guest_cycle, const int32_t views[2][3]) {
  tav_gl::rth_take("stereo_publish");
  return publish_staged(pair_id, guest_cycle, views);
}

// Writes both staged eyes, resized to width x height, as RGBA rows: the left eye first, the right
// eye directly after it. out must hold width * height * 8 bytes, so 4,194,304 for 1024 x 512. It
// is not written when 0 is returned.
int gl_renderer_stereo_stage_readback_pair(uint32_t width, uint32_t height, void* out) {
  tav_gl::rth_take("capture_readback_pair");
  const Pair& st = s_pairs[1 - s_current];
  if (width < 1 || width > 1024 || height < 1 || height > 512 || !out || st.staged_mask != 3) return 0;
  ColorTarget& rb = s_readback;
  const int w = static_cast<int>(width), h = static_cast<int>(height);
  GLint read_fbo = 0, draw_fbo = 0, align = 4;
  // Saved before the target is made, because pass_make_color_fbo itself leaves the framebuffer
  // binding at 0.
  p_glGetIntegerv(GL_READ_FRAMEBUFFER_BINDING, &read_fbo);
  p_glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &draw_fbo);
  p_glGetIntegerv(GL_PACK_ALIGNMENT, &align);
  const GLboolean scissor = p_glIsEnabled(GL_SCISSOR_TEST);
  int made = pass_make_color_fbo(rb, w, 2 * h, GL_RGBA8, GL_RGBA, GL_UNSIGNED_BYTE, false);
  if (made) {
    p_glDisable(GL_SCISSOR_TEST);
    p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, rb.fbo);
    for (int e = 0; e < 2; ++e) {
      p_glBindFramebuffer(GL_READ_FRAMEBUFFER, st.eye[e].fbo);
      p_glBlitFramebuffer(0, 0, st.eye[e].w, st.eye[e].h, 0, e * h, w, e * h + h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
    p_glBindFramebuffer(GL_READ_FRAMEBUFFER, rb.fbo);
    p_glPixelStorei(GL_PACK_ALIGNMENT, 1);
    p_glReadPixels(0, 0, w, 2 * h, GL_RGBA, GL_UNSIGNED_BYTE, out);
  }
  p_glBindFramebuffer(GL_READ_FRAMEBUFFER, static_cast<GLuint>(read_fbo));
  p_glBindFramebuffer(GL_DRAW_FRAMEBUFFER, static_cast<GLuint>(draw_fbo));
  p_glPixelStorei(GL_PACK_ALIGNMENT, align);
  if (scissor) p_glEnable(GL_SCISSOR_TEST);
  return made;
}

int gl_renderer_pass_force_refuse(int on) {
  // Reads the environment first so that its message is still given. The value set next then wins,
  // as forced() reads the switch only while it is -1.
  forced();
  s_force_refuse = on ? 1 : 0;
  return s_force_refuse;
}

uint32_t gl_renderer_pass_leaks(void) {
  tav_gl::rth_take("pass_leaks");
  return s_leaks;
}
int gl_renderer_pass_verify_vram(void) {
  tav_gl::rth_take("pass_verify_vram");
  return s_verify_ok;
}
uint64_t gl_renderer_pass_journaled(void) {
  tav_gl::rth_take("pass_journaled");
  return s_journaled;
}
uint64_t gl_renderer_pass_backups_reused(void) {
  tav_gl::rth_take("pass_backups_reused");
  return s_backups_reused;
}
uint64_t gl_renderer_pass_local_commits(void) { return s_local_commits; }
int gl_renderer_pass_active(void) { return s_pass_active; }

void gl_renderer_pass_begin_diag(RenderPassBackendDiag* out) {
  tav_gl::rth_take("pass_begin_diag");
  if (out) *out = s_diag;
}

// A null or empty folder disarms and clears the name. A count below 1 stores the folder with
// nothing left to dump.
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

// Clears both eye bits, so publishing and parking refuse until both eyes are captured anew.
// Publication does not do this: the slot that becomes the staging one keeps the mask of its own
// earlier capture.
void gl_renderer_stereo_stage_reset(void) { s_pairs[1 - s_current].staged_mask = 0; }

// Returns whether the local pair presentation was on. Image objects are kept for reuse, and an
// open pass is not affected.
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
  // Mode 2 is refused here because it must be set together with the local pair flag, which
  // gl_renderer_local_pair_set_presentation does.
  if (mode > 1) return 0;
  s_mode = static_cast<int>(mode);
  s_local_pair_canvas.store(0);
  return 1;
}

int gl_renderer_local_pair_set_presentation(int on) {
  const int mode = on ? 2 : 0;
  // Pairs are dropped only on a real change, so a stereo pair is not shown as a local one, and
  // repeating the same call keeps the current picture.
  if (mode != s_mode) drop_pairs();
  s_mode = mode;
  s_local_pair_canvas.store(on ? 1 : 0);
  return 1;
}

int gl_renderer_local_pair_presentation_active(void) { return s_local_pair_canvas.load(); }

int xr_mirror_active(void) {
  if (s_xr_mirror == -2) {
    const char* v = psx_env_value(PSX_ENV_VR_DESKTOP_MIRROR);
    s_xr_mirror = xr_mirror_choice(v);
  }
  return s_xr_mirror != 0 && xr_session_running();
}

int xr_mirror_choice(const char* v) {
  // Unset or empty gives the left eye. Only the first character is tested for 0, so "0" and "01"
  // both switch the mirror off. A value that matches nothing, such as "left", also gives 1.
  if (!v || !v[0]) return 1;
  if (v[0] == '0') return 0;
  if (!std::strcmp(v, "sbs") || !std::strcmp(v, "both") || !std::strcmp(v, "2")) return 2;
  if (!std::strcmp(v, "right") || !std::strcmp(v, "r") || !std::strcmp(v, "3")) return 3;
  return 1;
}

// The pointer is kept and the table is not copied, so it must outlive its use here. Null removes
// the bridge, and the session then counts as not running.
void gl_renderer_set_xr_bridge(const GlXrBridgeOps* ops) { s_xr_bridge = ops; }
const GlXrBridgeOps* gl_renderer_xr_bridge(void) { return s_xr_bridge; }

void gl_renderer_pass_set_flip_shown(uint32_t) {}

// Fills eight slots in a fixed order. Slot 5 is the mask of the staging pair; the identity and
// size slots describe the current one, and are meaningful only when slot 0 is 1.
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
  // Arming starts a new list of records. Disarming leaves the folder and the records already
  // taken, so they can still be fetched.
  s_capture_count = 0;
  s_dump_left = count < 100 ? count : 100;
}

int gl_renderer_stereo_dump_armed(char* folder, int size) {
  if (folder && size > 0) std::snprintf(folder, static_cast<size_t>(size), "%s", s_dump_dir);
  return s_dump_left;
}

int gl_renderer_stereo_capture_records(RenderStereoCapture* out, int max) {
  if (!out || max <= 0) return 0;
  // Copies from the oldest record on. When max is smaller than the count, the newest ones are left
  // out.
  const int n = s_capture_count < max ? s_capture_count : max;
  std::memcpy(out, s_captures, sizeof(RenderStereoCapture) * static_cast<size_t>(n));
  return n;
}

}  // extern "C"
