// The debug server's views of the render-pass, stereo and OpenXR records,
// written by their owner as JSON members (the server adds the id and the
// braces). Every writer formats into the space left and reports 0 when the
// reply did not fit.
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "psx_core_seams.h"
#include "render_pass_internal.h"
#include "vulkan/psx_openxr.h"
#include "vulkan/render_pass.h"

namespace {

// An append-only cursor over the caller's buffer that each writer below builds its reply with. len
// counts the characters kept and stays below size, so the text is terminated after every
// successful step. bad is sticky: after one piece fails to fit, later add calls do nothing, which
// lets a writer chain them unchecked and look at the outcome once, in result(). A null buffer or a
// size of zero or less starts out bad, so nothing is ever written through it.
struct Out {
  char* p;
  int size;
  int len = 0;
  bool bad = false;
  Out(char* b, int n) : p(b), size(n) {
    if (p && size > 0) p[0] = '\0';
    else bad = true;
  }
  // The attribute has the compiler check each format against its arguments. The format is
  // parameter 2 because the implicit this counts as parameter 1.
  void add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    if (bad) return;
    va_list ap;
    va_start(ap, fmt);
    const int n = std::vsnprintf(p + len, static_cast<size_t>(size - len), fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, without the NUL, so n equal to the space left
    // already means a cut. With size 10 and len 6, three characters fit and four do not; the NUL
    // then goes back to offset 6 and the half-written piece disappears.
    if (n < 0 || n >= size - len) {
      bad = true;
      p[len] = '\0';
      return;
    }
    len += n;
  }
  // A failed reply yields 0 even though the buffer still holds the pieces that fitted, so callers
  // must go by the return value and not by the text.
  int result() const { return bad ? 0 : len; }
};

// Text as a JSON string body: quotes, backslashes and controls escaped.
void add_text(Out& o, const char* s) {
  if (!s) s = "";
  for (; *s; ++s) {
    const unsigned char c = static_cast<unsigned char>(*s);
    if (c == '"' || c == '\\') o.add("\\%c", c);
    else if (c < 0x20) o.add("\\u%04x", c);
    else o.add("%c", c);
  }
}

const char* or_empty(const char* s) { return s ? s : ""; }

// uint64_t may be unsigned long on some platforms, while %llu needs unsigned long long. The cast
// keeps the variadic arguments correct on both.
unsigned long long ull(uint64_t v) { return static_cast<unsigned long long>(v); }

}  // namespace

extern "C" {

// Writes a snapshot of the pass counters, the last failure and the last span failure as one run of
// members. Each piece but the final one ends in a comma, so a member added at the end must move
// that comma too. Keys and arguments are matched by position alone: a new key needs its conversion
// and its argument at the same place in both lists.
int render_pass_stats_json(char* out, int size) {
  Out o(out, size);
  RenderPassStats s;
  render_pass_get_stats(&s);
  const RenderPassBackendOps& b = tav_rp::backend();
  o.add("\"plans\":%llu,\"planned\":%llu,\"wanted\":%llu,\"refused\":%llu,\"passes\":%llu,\"aborted\":%llu,"
        "\"discarded\":%llu,\"watchdog\":%llu,\"vram_leaks\":%llu,\"nesting_repairs\":%llu,\"device_reads\":%llu,"
        "\"last_device_read\":\"0x%08X\",\"last_device_read_width\":%u,\"verify_checks\":%llu,\"verify_mismatch\":%llu,",
        ull(s.plans), ull(s.planned), ull(s.wanted), ull(s.refused), ull(s.passes), ull(s.aborted), ull(s.discarded),
        ull(s.watchdog), ull(s.vram_leaks), ull(s.nesting_repairs), ull(s.device_reads), s.last_device_read,
        s.last_device_read_width, ull(s.verify_checks), ull(s.verify_mismatch));
  // The index into dropped is fixed by position, from 0 for spu to 5 for other, so reordering the
  // array's slots would silently relabel the counts.
  o.add("\"dropped\":{\"spu\":%llu,\"cd\":%llu,\"timer\":%llu,\"dma\":%llu,\"gpu\":%llu,\"other\":%llu},",
        ull(s.dropped[0]), ull(s.dropped[1]), ull(s.dropped[2]), ull(s.dropped[3]), ull(s.dropped[4]),
        ull(s.dropped[5]));
  o.add("\"last_pass_ms\":%.3f,\"avg_pass_ms\":%.3f,\"avg_begin_ms\":%.3f,\"avg_guest_ms\":%.3f,\"avg_end_ms\":%.3f,"
        "\"avg_restore_ms\":%.3f,\"guest_cycles_last\":%llu,\"disabled\":%d,",
        s.last_pass_ms, s.avg_pass_ms, s.avg_begin_ms, s.avg_guest_ms, s.avg_end_ms, s.avg_restore_ms,
        ull(s.guest_cycles_last), s.disabled);
  // The renderer's pass-presentation and plan counters: this build's
  // OpenGL renderer presents no pass images, so they stay 0.
  o.add("\"promotions\":0,\"pass_presents\":0,\"blended_presents\":0,\"expired\":0,\"late_presents\":0,"
        "\"unmatched_flips\":0,\"early_presents\":0,\"cost_us\":0,\"cost_rewarms\":0,\"frame_images\":0,");
  // The two backend counters are optional hooks. A backend that leaves the pointer null reports 0
  // instead of being called.
  o.add("\"journaled\":%llu,\"image_textures\":0,\"image_bytes\":0,\"status\":%d,\"backups_reused\":%llu,",
        ull(b.pass_journaled ? b.pass_journaled() : 0), psx_mod_render_pass_status(),
        ull(b.pass_backups_reused ? b.pass_backups_reused() : 0));
  o.add("\"pass_attempts\":%llu,\"argument_refused\":%llu,\"status_refused\":%llu,\"begin_refused\":%llu,"
        "\"checkpoint_refused\":%llu,\"spans\":%llu,\"span_failures\":%llu,\"local_views\":%llu,"
        "\"local_attempts\":%llu,\"local_status\":%d,",
        ull(s.pass_attempts), ull(s.argument_refused), ull(s.status_refused), ull(s.begin_refused),
        ull(s.checkpoint_refused), ull(s.spans), ull(s.span_failures), ull(s.local_views), ull(s.local_attempts),
        psx_mod_render_local_view_status());
  o.add("\"admission\":{\"plans\":0,\"frame\":0,\"zero_credit_refusals\":0,\"idle_ms\":0.000,\"present_ms\":0.000,"
        "\"prior_pass_ms\":0.000,\"present_reserve_ms\":0.000,\"spare_ms\":0.000,\"frame_ms\":0.000,"
        "\"cost_ms\":0.000,\"budget_ms\":0.000,\"wanted\":0,\"planned\":0},");
  const RenderPassAttempt& f = s.last_failure;
  // A null reason is the mark that no failure is recorded; the other fields of the record are then
  // not read, and the member becomes a JSON null instead of an object.
  if (!f.reason) {
    o.add("\"last_failure\":null,");
  } else {
    // Strings are written in three steps here: one add ends with the opening quote, add_text
    // supplies the escaped body, and the next add begins with the closing quote. Putting the text
    // through %s would let a quote inside it end the string early.
    o.add("\"last_failure\":{\"reason\":\"");
    add_text(o, f.reason);
    o.add("\",\"attempt\":%llu,\"plan\":%llu,\"guest_cycle\":%llu,\"status\":%u,\"alpha_q16\":%u,\"struct_size\":%u,"
          "\"rect\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u},\"gl\":{\"reason\":\"",
          ull(f.attempt), ull(f.plan), ull(f.guest_cycle), f.status, f.argument, f.struct_size, f.rect.x, f.rect.y,
          f.rect.w, f.rect.h);
    add_text(o, or_empty(f.gl.reason));
    o.add("\",\"resource\":\"");
    add_text(o, or_empty(f.gl.resource));
    const RenderPassBackendDiag& g = f.gl;
    // The doubled brace at the end closes gl first and then last_failure, which the earlier pieces
    // left open.
    o.add("\",\"status\":%u,\"active\":%d,\"open_gen\":%d,\"generation\":%d,\"valid\":%d,\"promoted\":%d,"
          "\"hr_scale\":%d,\"out_scale\":%d,\"source_path\":%d,\"wide\":%d,\"requested_w\":%d,\"requested_h\":%d,"
          "\"capture_w\":%d,\"capture_h\":%d,\"generation_rect\":{\"x\":%d,\"y\":%d,\"w\":%d,\"h\":%d},"
          "\"fbo_status\":%u,\"gl_error_before\":%u,\"gl_error\":%u}},",
          g.status, g.active, g.open_gen, g.generation, g.valid, g.promoted, g.hr_scale, g.out_scale, g.source_path,
          g.wide, g.requested_w, g.requested_h, g.capture_w, g.capture_h, g.generation_rect[0], g.generation_rect[1],
          g.generation_rect[2], g.generation_rect[3], g.fbo_status, g.gl_error_before, g.gl_error);
  }
  o.add("\"last_abort_detail\":\"");
  add_text(o, s.last_abort_detail);
  // Zeroed first, so any field the call leaves alone is reported as 0 instead of as stack
  // contents. Some keys differ from the field names: entry is written as start, end as stop and
  // detail as after.
  PsxSpanFailure sf{};
  dirty_ram_span_last_failure(&sf);
  o.add("\",\"span_fail\":{\"reason\":\"0x%08X\",\"pc\":\"0x%08X\",\"start\":\"0x%08X\",\"stop\":\"0x%08X\","
        "\"ra\":\"0x%08X\",\"after\":\"0x%08X\",\"insns\":%llu}",
        sf.reason, sf.pc, sf.entry, sf.end, sf.ra, sf.detail, ull(sf.insns));
  return o.result();
}

// Builds the capture list in a separate buffer, then places it as the last member of the reply.
// There are two failure values: -1 when the list outgrows its own buffer, in which case out has
// not been touched, and 0 when the reply outgrows out. The list and the records are static, which
// keeps them off the stack but means calls must not overlap.
int render_stereo_stats_json(char* out, int size) {
  // The capture objects first, in their own 32 KB array.
  static char caps[32768];
  static RenderStereoCapture rec[100];
  const RenderPassBackendOps& b = tav_rp::backend();
  // A backend without the hook gives n = 0, and the list comes out as an empty array.
  const int n = b.stereo_capture_records ? b.stereo_capture_records(rec, 100) : 0;
  Out c(caps, sizeof caps);
  c.add("[");
  for (int i = 0; i < n; ++i) {
    const RenderStereoCapture& r = rec[i];
    c.add("%s{\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%u,\"height\":%u,\"left_eye\":0,\"right_eye\":1,"
          "\"view_offset\":[[%d,%d,%d],[%d,%d,%d]]}",
          i ? "," : "", ull(r.pair_id), ull(r.guest_cycle), r.width, r.height, r.view_offset[0][0],
          r.view_offset[0][1], r.view_offset[0][2], r.view_offset[1][0], r.view_offset[1][1], r.view_offset[1][2]);
    // Checked per record, so the loop stops at the first overflow. The limit keeps two bytes free
    // for the closing bracket and the NUL: with 32768 bytes, len may reach 32766 at most.
    if (c.bad || c.len > c.size - 2) return -1;
  }
  c.add("]");
  if (c.bad) return -1;
  RenderStereoStats s;
  render_stereo_get_stats(&s);
  // Stays all zero when the backend has no stereo_diag hook, so published then shows valid as 0.
  // The slots are read by position, 0 for valid up to 7 for presents.
  uint64_t pub[8] = {};
  if (b.stereo_diag) b.stereo_diag(pub);
  Out o(out, size);
  // The eye hashes are written as 16-digit hex strings, not numbers, because many JSON readers
  // hold numbers as doubles and would lose bits above 2^53.
  o.add("\"attempts\":%llu,\"pairs\":%llu,\"refused\":%llu,\"failed\":%llu,\"shed\":%llu,\"status\":%d,"
        "\"last_pair_id\":%llu,\"last_guest_cycle\":%llu,\"eye_cycles\":[%llu,%llu],"
        "\"eye_hashes\":[\"%016llx\",\"%016llx\"],\"eye_view\":[[%d,%d,%d],[%d,%d,%d]],\"last_eye\":%d,"
        "\"last_failure\":\"",
        ull(s.attempts), ull(s.pairs), ull(s.refused), ull(s.failed), ull(s.shed), psx_mod_render_stereo_status(),
        ull(s.last_pair_id), ull(s.last_guest_cycle), ull(s.eye_cycles[0]), ull(s.eye_cycles[1]),
        ull(s.eye_hashes[0]), ull(s.eye_hashes[1]), s.eye_view[0][0], s.eye_view[0][1], s.eye_view[0][2],
        s.eye_view[1][0], s.eye_view[1][1], s.eye_view[1][2], s.last_eye);
  add_text(o, or_empty(s.last_failure));
  o.add("\",\"last_failed_attempt\":%llu,\"last_failed_eye\":%d,\"last_failed_reason\":\"", ull(s.last_failed_attempt),
        s.last_failed_eye);
  add_text(o, or_empty(s.last_failed_reason));
  o.add("\",\"retained_pair_id\":%llu,\"shedding\":%d,\"shed_streak\":%llu,\"shed_streak_ms\":%u,"
        "\"shed_streak_max\":%llu,\"stale_frames\":%llu,\"budget_resets\":%llu,\"budget_ms\":%.3f,"
        "\"budget_source\":%u,\"checkpoint_saves\":%llu,\"checkpoint_reuses\":%llu,\"checkpoint_ram_bytes\":%llu,"
        "\"last_pair_age_ms\":%llu,\"last_pair_ms\":%.3f,\"avg_pair_ms\":%.3f,",
        ull(s.retained_pair_id), s.shedding, ull(s.shed_streak), s.shed_streak_ms, ull(s.shed_streak_max),
        ull(s.stale_frames), ull(s.budget_resets), s.budget_ms, s.budget_source, ull(s.checkpoint_saves),
        ull(s.checkpoint_reuses), ull(s.checkpoint_ram_bytes), ull(s.last_pair_age_ms), s.last_pair_ms,
        s.avg_pair_ms);
  // caps is already finished JSON, so it goes in through %s. Passing it through add_text would
  // escape its quotes and turn the array into broken text.
  o.add("\"published\":{\"valid\":%llu,\"pair_id\":%llu,\"guest_cycle\":%llu,\"width\":%llu,\"height\":%llu,"
        "\"staged_mask\":%llu,\"mode\":%llu,\"presents\":%llu},\"captures\":%s",
        ull(pub[0]), ull(pub[1]), ull(pub[2]), ull(pub[3]), ull(pub[4]), ull(pub[5]), ull(pub[6]), ull(pub[7]), caps);
  return o.result();
}

// Takes one snapshot and formats it, with the three text fields escaped between the numeric runs.
// It has no early exit, so a result of 0 can only mean that the reply did not fit.
int psx_openxr_stats_json(char* out, int size) {
  PsxOpenXrStats s;
  psx_openxr_stats(&s);
  Out o(out, size);
  o.add("\"compiled\":%u,\"enabled\":%u,\"initialized\":%u,\"running\":%u,\"state\":%u,\"tracking\":%u,"
        "\"frame_open\":%u,\"result\":%d,\"stage\":\"",
        s.compiled, s.enabled, s.initialized, s.running, s.state, s.tracking, s.frame_open, s.result);
  add_text(o, s.stage ? s.stage : "off");
  o.add("\",\"runtime\":\"");
  // An empty name is written as the quoted text (null), so readers see a string here and not a
  // JSON null.
  add_text(o, s.runtime[0] ? s.runtime : "(null)");
  o.add("\",\"last_failure\":\"");
  add_text(o, or_empty(s.last_failure));
  o.add("\",\"last_failure_result\":%d,\"view_flags\":%llu,\"waits\":%llu,\"submitted\":%llu,\"empty\":%llu,"
        "\"failures\":%llu,\"session_generation\":%llu,\"submitted_session_generation\":%llu,\"predicted_time\":%llu,"
        "\"ipd_m\":%f,\"origin_up_dot\":%.6f,\"origin_inversion_streak\":%u,\"origin_ambiguous\":%u,"
        "\"units_per_meter\":%.6f,\"gl_version\":%llu,\"min_gl_version\":%llu,\"max_gl_version\":%llu,"
        "\"swapchain_format\":%lld,\"submitted_layer\":%u,\"quad_submitted\":%llu,\"submitted_source\":%u,"
        "\"native_submitted\":%llu,\"submitted_native_frame\":%llu,\"quad_distance_m\":%.6f,\"quad_width_m\":%.6f,"
        "\"quad_height_m\":%.6f,\"losses\":%llu,\"submitted_surfaces\":%u,\"surface_uploads\":%llu,"
        "\"surface_failures\":%llu",
        s.last_failure_result, ull(s.view_flags), ull(s.waits), ull(s.submitted), ull(s.empty), ull(s.failures),
        ull(s.session_generation), ull(s.submitted_session_generation), ull(s.predicted_time), s.ipd_m,
        s.origin_up_dot, s.origin_inversion_streak, s.origin_ambiguous, s.units_per_meter, ull(s.gl_version),
        ull(s.min_gl_version), ull(s.max_gl_version), static_cast<long long>(s.swapchain_format), s.submitted_layer,
        ull(s.quad_submitted), s.submitted_source, ull(s.native_submitted), ull(s.submitted_native_frame),
        s.quad_distance_m, s.quad_width_m, s.quad_height_m, ull(s.losses), s.submitted_surfaces,
        ull(s.surface_uploads), ull(s.surface_failures));
  return o.result();
}

// Both eyes come from the same snapshot as the submitted ids and times, so the members of one
// reply belong together.
int psx_openxr_views_json(char* out, int size) {
  PsxOpenXrStats s;
  psx_openxr_stats(&s);
  Out o(out, size);
  o.add("\"predicted_time\":%llu,\"submitted_pair_id\":%llu,\"submitted_guest_cycle\":%llu,"
        "\"submitted_predicted_time\":%llu,\"eyes\":[",
        ull(s.predicted_time), ull(s.submitted_pair_id), ull(s.submitted_guest_cycle), ull(s.submitted_predicted_time));
  for (int e = 0; e < 2; ++e) {
    const PsxOpenXrEyeView& v = s.eye_view[e];
    const GteRenderPose& p = s.eye_pose[e];
    // Each eye joins three sources: the pose from eye_view, the field of view from eye_fov and the
    // integer matrices from eye_pose. The integers are written raw, without scaling; under the Q12
    // format that the key names, 4096 stands for 1.0. The separator is chosen by index, so the
    // comma comes before the second object and none trails.
    o.add("%s{\"eye\":%d,\"position_m\":[%.6f,%.6f,%.6f],\"orientation_xyzw\":[%.6f,%.6f,%.6f,%.6f],"
          "\"fov_lrud\":[%.6f,%.6f,%.6f,%.6f],\"rotation_q12\":[%d,%d,%d,%d,%d,%d,%d,%d,%d],"
          "\"translation\":[%d,%d,%d],\"projection_q16\":[%d,%d,%d,%d]}",
          e ? "," : "", e, v.position_m[0], v.position_m[1], v.position_m[2], v.orientation_xyzw[0],
          v.orientation_xyzw[1], v.orientation_xyzw[2], v.orientation_xyzw[3], s.eye_fov[e][0], s.eye_fov[e][1],
          s.eye_fov[e][2], s.eye_fov[e][3], p.rotation[0], p.rotation[1], p.rotation[2], p.rotation[3], p.rotation[4],
          p.rotation[5], p.rotation[6], p.rotation[7], p.rotation[8], p.translation[0], p.translation[1],
          p.translation[2], p.projection[0], p.projection[1], p.projection[2], p.projection[3]);
  }
  o.add("]");
  return o.result();
}

// p1_source comes from the caller and is not part of the snapshot. It is reduced to a flag on
// output, so 7 is reported as 1.
int psx_openxr_input_json(char* out, int size, int p1_source) {
  PsxOpenXrInput in;
  psx_openxr_input_snapshot(&in);
  Out o(out, size);
  o.add("\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"active\":[%u,%u],"
        "\"stick\":[[%.6f,%.6f],[%.6f,%.6f]],\"trigger\":[%.6f,%.6f],\"squeeze\":[%.6f,%.6f],"
        "\"trigger_active\":[%u,%u],\"squeeze_active\":[%u,%u],\"buttons\":[%u,%u],\"buttons_active\":[%u,%u],"
        "\"p1_source\":%d",
        ull(in.sequence), in.synthetic, in.focused, in.active[0], in.active[1], in.stick[0][0], in.stick[0][1],
        in.stick[1][0], in.stick[1][1], in.trigger[0], in.trigger[1], in.squeeze[0], in.squeeze[1],
        in.trigger_active[0], in.trigger_active[1], in.squeeze_active[0], in.squeeze_active[1], in.buttons[0],
        in.buttons[1], in.buttons_active[0], in.buttons_active[1], p1_source ? 1 : 0);
  return o.result();
}

// A result of 0 has two causes here: the hand query returned 0, or the reply did not fit. In the
// first case out is left untouched, without even a NUL, so its contents must not be read after a
// 0.
int psx_openxr_hands_json(char* out, int size) {
  PsxOpenXrHands h;
  std::memset(&h, 0, sizeof h);
  // Has to follow the memset, which would wipe it, and come before the call, which receives the
  // structure with its size filled in.
  h.size = sizeof h;
  if (!psx_openxr_hands(&h)) return 0;
  Out o(out, size);
  o.add("\"sequence\":%llu,\"synthetic\":%u,\"focused\":%u,\"origin_valid\":%u,\"predicted_time\":%llu,\"age_ms\":%u,"
        "\"origin_position_m\":[%.9f,%.9f,%.9f],\"origin_orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f],\"pose\":[",
        ull(h.sequence), h.synthetic, h.focused, h.origin_valid, ull(h.predicted_time), h.age_ms,
        h.origin_position_m[0], h.origin_position_m[1], h.origin_position_m[2], h.origin_orientation_xyzw[0],
        h.origin_orientation_xyzw[1], h.origin_orientation_xyzw[2], h.origin_orientation_xyzw[3]);
  // Produces a two-by-two nested array, [[a,b],[c,d]], in the index order of h.hands. The outer
  // and inner separators are chosen independently, so each level places its own commas.
  for (int a = 0; a < 2; ++a) {
    o.add("%s[", a ? "," : "");
    for (int k = 0; k < 2; ++k) {
      const PsxOpenXrHandPose& p = h.hands[a][k];
      o.add("%s{\"active\":%u,\"flags\":%u,\"position_m\":[%.9f,%.9f,%.9f],\"orientation_xyzw\":[%.9f,%.9f,%.9f,%.9f]}",
            k ? "," : "", p.active, p.flags, p.position_m[0], p.position_m[1], p.position_m[2], p.orientation_xyzw[0],
            p.orientation_xyzw[1], p.orientation_xyzw[2], p.orientation_xyzw[3]);
    }
    o.add("]");
  }
  o.add("]");
  return o.result();
}

}  // extern "C"
