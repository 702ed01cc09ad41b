// GPU state and command capture commands: the display and drawing
// registers with the widescreen engine's state, GP0 counts by class and by
// opcode, the GP0 command ring, the shaded-quad capture and the precise
// back-face test's statistics, and the GPU's histories of CPU-to-VRAM and
// VRAM-to-CPU transfers with the guest context that issued them. They only
// read, except that capture_quads
// arms a capture and nclip_stats may reset its tables or switch the exact
// test. The GP1 write trace (gp1_dump) lives with the device-register
// rings that feed it.
//
// The widescreen member here reads 0 but for the engine's mode (the engine's
// own record is ws_status); the vertical split is the GPU's trace.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "gpu/gpu.h"
#include "gpu/widescreen.h"
#include "psx_gte.h"

namespace {

// Collects the whole picture through the GPU's getters before any text is written. The locals
// start at neutral values, which is what the reply shows for anything a getter leaves alone.
void handle_gpu_state(int id, const char*) {
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  uint32_t x1 = 0, x2 = 0;
  int y1 = 0, y2 = 0, hres1 = 0, hres2 = 0;
  gpu_get_crtc_debug(&x1, &x2, &y1, &y2, &hres1, &hres2);
  // The same read the guest makes: it counts as one status poll.
  const uint32_t gpustat = gpu_read_gpustat();
  uint64_t nop = 0, fill = 0, draw = 0, env = 0, copy = 0;
  gpu_get_gp0_stats(&nop, &fill, &draw, &env, &copy);
  GpuDrawArea a{};
  gpu_get_draw_area(&a);
  int split = 0, left_age = 255, right_age = 255;
  gpu_vertical_split_debug(&split, &left_age, &right_age);
  DebugText t(4096);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  // The colour depth appears twice, as a number of bits (24 or 15) and as the plain flag. The
  // format and the arguments pair up by position alone, so a member added to one needs its value
  // at the same place in the other; the casts make each argument the type its conversion expects.
  t.add("{\"id\":%d,\"ok\":true,\"display_x\":%d,\"display_y\":%d,\"width\":%d,\"height\":%d,\"screen_offset_y\":%d,"
        "\"depth\":%d,\"depth24\":%d,\"disabled\":%d,\"h_display\":[%u,%u],\"v_display\":[%u,%u],\"hres1\":%u,"
        "\"hres2\":%u,\"gpustat\":\"0x%08X\",\"gp0_writes\":%llu,\"gp0_nop\":%llu,\"gp0_fill\":%llu,\"gp0_draw\":%llu,"
        "\"gp0_env\":%llu,\"gp0_copy\":%llu,\"draw_area\":[%u,%u,%u,%u],\"draw_offset\":[%d,%d],"
        "\"vertical_split\":{\"active\":%d,\"left_age\":%d,\"right_age\":%d},",
        id, static_cast<int>(d.display_x), static_cast<int>(d.display_y), static_cast<int>(d.width),
        static_cast<int>(d.height), d.screen_offset_y, d.depth24 ? 24 : 15, static_cast<int>(d.depth24),
        static_cast<int>(d.disabled), x1, x2, static_cast<uint32_t>(y1), static_cast<uint32_t>(y2),
        static_cast<uint32_t>(hres1), static_cast<uint32_t>(hres2), gpustat,
        static_cast<unsigned long long>(gpu_get_gp0_count()), static_cast<unsigned long long>(nop),
        static_cast<unsigned long long>(fill), static_cast<unsigned long long>(draw),
        static_cast<unsigned long long>(env), static_cast<unsigned long long>(copy), static_cast<uint32_t>(a.left),
        static_cast<uint32_t>(a.top), static_cast<uint32_t>(a.right), static_cast<uint32_t>(a.bottom), a.offset_x,
        a.offset_y, split, left_age, right_age);
  // The one live value in the "ws" object. "configured" is derived from it, 1 for any mode other
  // than 0; the remaining members are constants in the text, which keep the shape of the reply.
  const int mode = gpu_ws_mode();
  t.add("\"ws\":{\"configured\":%d,\"active\":0,\"game_mode\":0,\"present_native_43\":0,\"x_margin\":0,"
        "\"activation_margin\":0,\"squash\":[0,0],\"mode\":%d,\"nw_extra\":0,\"view_anchor\":0,\"view_left\":0,"
        "\"view_right\":0,\"view_shift\":0,\"view_padding\":[0,0],\"bg2d_generations\":0,\"cur_frame\":0,"
        "\"last_tag_frame\":0,\"last_3d_frame\":0,\"gte_verts\":0,\"last_world3d_frame\":0,\"ovh_prims\":0,"
        "\"last_ovh_frame\":0,\"auto_ui\":{\"configured\":0,\"in_place\":0,\"dense\":0,\"ot_rank\":0,\"candidates\":0,"
        "\"transforms\":0},\"aspect_cone\":{\"calls\":0,\"identity_43\":0,\"vanilla_keep\":0,\"visible_keep\":0,"
        "\"guard_keep\":0,\"hysteresis_keep\":0,\"outside_reject\":0,\"queue_reject\":0,\"queue_highwater\":[0,0,0]},"
        "\"terrain_angle\":{\"calls\":0,\"identity_43\":0,\"max_vanilla\":0,\"max_widened\":0},\"backdrop\":{\"veto\":0,"
        "\"eval_frame\":0,\"rects\":0,\"full\":0,\"short\":0,\"x\":[0,0],\"reveal\":0,\"canon_pct\":0,\"left_pct\":0,"
        "\"right_pct\":0,\"last_short\":0,\"evaluations\":0,\"short_frames\":0}}",
        mode != 0 ? 1 : 0, mode);
  // The "ws" text closes its own object, so only the reply is still open.
  t.close("}");
  t.send();
}

// Lists only opcodes that have been counted, so an opcode missing from the reply has a count of 0.
void handle_gpu_opcodes(int id, const char*) {
  char buf[4096];
  int n = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"opcodes\":{", id);
  bool first = true;
  for (unsigned op = 0; op < 256; ++op) {
    const uint32_t c = gpu_get_opcode_count(op);
    if (!c) continue;
    const int k = std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "%s\"0x%02X\":%u", first ? "" : ",", op, c);
    // An entry takes up to 18 characters, so 256 of them could need 4608 and overrun the 4096-byte
    // buffer. The test comes before n moves on: an entry that does not fit stays beyond n and is
    // overwritten by the closing braces, so the reply remains valid JSON, only shorter.
    if (k < 0 || static_cast<size_t>(n + k) >= sizeof buf - 3) break;
    n += k;
    first = false;
  }
  std::snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "}}");
  debug_server_send_line(buf);
}

// Describes the ring without reading its records. The frame span starts as 0 to 0 and stays so if
// the GPU fills nothing in.
void handle_gpu_ring_stats(int id, const char*) {
  uint32_t lo = 0, hi = 0;
  gpu_gp0_ring_frame_span(&lo, &hi);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"capacity\":%u,\"max_words\":%d,\"oldest_frame\":%u,"
                        "\"newest_frame\":%u}",
                        id, static_cast<unsigned long long>(gpu_gp0_ring_total()), gpu_gp0_ring_capacity(),
                        gpu_gp0_ring_max_words(), lo, hi);
}

void handle_gpu_frame_dump(int id, const char* line) {
  const int frame = json_get_int(line, "frame", -1);
  // frame has no usable default: an absent one reads as -1 and is refused together with negative
  // ones.
  if (frame < 0) return debug_reply_error(id, "missing frame");
  const int count = std::clamp(json_get_int(line, "count", 8192), 1, 65536);
  const int max_words = gpu_gp0_ring_max_words();
  // One record: seq, opcode, word count, source, ordering-table index, pc,
  // function, ra, then the command words.
  const size_t record_words = 8 + static_cast<size_t>(max_words > 0 ? max_words : 12);
  uint32_t* records = static_cast<uint32_t*>(std::calloc(static_cast<size_t>(count), record_words * 4));
  DebugText t(256 + static_cast<size_t>(count) * 16);
  // Either allocation may have failed. Freeing a null pointer does nothing, so one path serves
  // both cases.
  if (!records || !t.ok()) {
    std::free(records);
    return debug_reply_error(id, "alloc failed");
  }
  // This build's GP0 ring keeps nothing: the dump has no entries.
  const int got = std::max(0, gpu_gp0_ring_dump_frame(static_cast<uint32_t>(frame), records, count));
  t.add("{\"id\":%d,\"ok\":true,\"frame\":%d,\"count\":%d,\"max_words\":%d,\"entries\":[", id, frame, got, max_words);
  std::free(records);
  t.close("]}");
  t.send();
}

// Arms the capture and answers at once, so the reply confirms the arming and carries no quads.
// They are fetched afterwards with get_quads.
void handle_capture_quads(int id, const char*) {
  gpu_arm_shaded_quad_capture();
  debug_reply_ok(id);
}

void handle_get_quads(int id, const char*) {
  GpuShadedQuadCapture* rows = nullptr;
  // The GPU lends its own rows, so they are not freed here. The number is held to 0 to 32 whatever
  // the GPU returns, and the loop below also tests rows, so a null pointer gives an empty list.
  const int n = std::clamp(gpu_get_shaded_quad_capture(&rows), 0, 32);
  char buf[8192];
  int len = std::snprintf(buf, sizeof buf, "{\"id\":%d,\"ok\":true,\"count\":%d,\"quads\":[", id, n);
  for (int i = 0; rows && i < n && len < 7936; ++i) {
    const GpuShadedQuadCapture& q = rows[i];
    const int k = std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len),
                                "%s{\"v\":[%d,%d,%d,%d,%d,%d,%d,%d],\"c\":[\"0x%06X\",\"0x%06X\",\"0x%06X\",\"0x%06X\"]}",
                                i ? "," : "", q.x[0], q.y[0], q.x[1], q.y[1], q.x[2], q.y[2], q.x[3], q.y[3],
                                q.colour[0] & 0xFFFFFFu, q.colour[1] & 0xFFFFFFu, q.colour[2] & 0xFFFFFFu,
                                q.colour[3] & 0xFFFFFFu);
    // As with the opcodes, len moves on only after an entry is known to fit, so a cut one is
    // overwritten by the closing brackets. The loop also stops starting entries once fewer than
    // 257 bytes remain.
    if (k < 0 || len + k >= static_cast<int>(sizeof buf) - 3) break;
    len += k;
  }
  std::snprintf(buf + len, sizeof buf - static_cast<size_t>(len), "]}");
  debug_server_send_line(buf);
}

// Adds one named list to an object that already has a member, hence the leading comma. Each row is
// positional: key, total, changed, other, frame. A count of 0 gives an empty list.
void add_rows(DebugText& t, const char* name, const GteNclipStat* rows, int n) {
  t.add(",\"%s\":[", name);
  for (int i = 0; i < n; ++i)
    t.add("%s[\"0x%08X\",%u,%u,%u,%u]", i ? "," : "", rows[i].key, rows[i].total, rows[i].changed, rows[i].other,
          rows[i].frame);
  t.add("]");
}

// Reads everything, formats the reply, applies the requested changes and only then sends. A failed
// allocation returns before the changes, so a request answered with an error has altered nothing.
void handle_nclip_stats(int id, const char* line) {
  const int reset = json_get_int(line, "reset", 0);
  const int exact = json_get_int(line, "exact", -1);
  uint64_t hits = 0, fallbacks = 0, disagreements = 0;
  gte_nclip_precise_stats(&hits, &fallbacks, &disagreements);
  // 256 rows is both the size of each vector and the limit passed to the GPU side. The results are
  // clamped to the same range, so a negative or larger count cannot send add_rows outside the
  // vectors.
  std::vector<GteNclipStat> funcs(256), sites(256);
  const int nf = std::clamp(gte_nclip_func_stats(funcs.data(), 256), 0, 256);
  const int ns = std::clamp(gte_nclip_site_stats(sites.data(), 256), 0, 256);
  // A row with its comma takes at most 59 characters: 12 for the quoted key, 44 for four numbers
  // with their commas, and 3 for the brackets and the separator. The 72 bytes a row leave some to
  // spare.
  DebugText t(static_cast<size_t>(nf + ns) * 72 + 256);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"exact\":%d,\"hits\":%llu,\"fallbacks\":%llu,\"disagreements\":%llu", id,
        gpu_ws_precise_nclip_enabled(), gte_nclip_exact_enabled(), static_cast<unsigned long long>(hits),
        static_cast<unsigned long long>(fallbacks), static_cast<unsigned long long>(disagreements));
  add_rows(t, "funcs", funcs.data(), nf);
  add_rows(t, "sites", sites.data(), ns);
  t.close("}");
  // The reply shows the state before the changes the request asks for.
  if (reset != 0) gte_nclip_stats_reset();
  // The default of -1 means "leave as it is"; 0 switches the exact test off and a positive value
  // on.
  if (exact >= 0) gte_nclip_exact_set_enabled(exact != 0);
  t.send();
}

// The CPU-to-VRAM uploads the GPU recorded (the first 128 of the run), each
// with the guest context that issued it.
void handle_a0_history(int id, const char*) {
  DebugText t(64u << 10);
  if (!t.ok()) return debug_reply_error(id, "OOM");
  // Sent as "count" before the rows are written, so it gives the number recorded even when the
  // list below ends early.
  const uint32_t count = gpu_get_a0_count();
  t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"uploads\":[", id, count);
  // A row is started only while at least 501 of the 65536 bytes are free, and a row that t.add
  // cannot take ends the list as well. Either way the text is closed and sent.
  for (uint32_t i = 0; i < count && t.size() <= 65035; ++i) {
    uint32_t x = 0, y = 0, w = 0, h = 0, fw0 = 0, fw1 = 0, words = 0;
    uint32_t func = 0, sp = 0, ra = 0, s1 = 0, s2 = 0, a0 = 0, a1 = 0, frame = 0, stk[10] = {};
    // Three calls with the same index fill one row: the rectangle and its words, the calling
    // context with ten stack words, and the remaining registers with the frame. Only the first
    // decides whether the entry exists.
    if (!gpu_get_a0_history(i, &x, &y, &w, &h, &fw0, &fw1, &words)) break;
    gpu_get_a0_extra(i, &func, &sp, &ra, &s1, stk);
    gpu_get_a0_src(i, &s2, &a0, &a1, &frame);
    // Ten quoted words of 12 characters with nine commas make 129, so 131 bytes hold them and the
    // terminator.
    char stack[10 * 13 + 1];
    int at = 0;
    for (int k = 0; k < 10; ++k)
      at += std::snprintf(stack + at, sizeof stack - static_cast<size_t>(at), "%s\"0x%08X\"", k ? "," : "", stk[k]);
    if (!t.add("%s{\"i\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"words\":%u,"
               "\"func\":\"0x%08X\",\"sp\":\"0x%08X\",\"ra\":\"0x%08X\",\"s1\":\"0x%08X\",\"s2\":\"0x%08X\","
               "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"frame\":%u,\"stk\":[%s]}",
               i ? "," : "", i, x, y, w, h, fw0, fw1, words, func, sp, ra, s1, s2, a0, a1, frame, stack))
      break;
  }
  t.close("]}");
  t.send();
}

// The VRAM-to-CPU reads the GPU recorded (the newest 256), oldest first.
void handle_c0_history(int id, const char*) {
  DebugText t(64u << 10);
  if (!t.ok()) return debug_reply_error(id, "oom");
  const uint32_t count = gpu_get_c0_count();
  // "count" is how many reads can be listed now, "total" how many were recorded in all; once the
  // history has wrapped, total is the larger one.
  t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"total\":%llu,\"reads\":[", id, count,
        static_cast<unsigned long long>(gpu_get_c0_total()));
  // Index 0 is the oldest read still held, so i is a position in the current history and not a
  // lasting number: the same read moves to a lower index as newer ones push old ones out.
  for (uint32_t i = 0; i < count && t.size() <= 65235; ++i) {
    uint32_t x = 0, y = 0, w = 0, h = 0, func = 0, sp = 0, s1 = 0, fw0 = 0, fw1 = 0, reads = 0;
    if (!gpu_get_c0_history(i, &x, &y, &w, &h, &func, &sp, &s1, &fw0, &fw1, &reads)) break;
    if (!t.add("%s{\"i\":%u,\"frame\":%u,\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"func\":\"0x%08X\",\"sp\":\"0x%08X\","
               "\"s1\":\"0x%08X\",\"fw0\":\"0x%08X\",\"fw1\":\"0x%08X\",\"reads\":%u}",
               i ? "," : "", i, gpu_get_c0_frame(i), x, y, w, h, func, sp, s1, fw0, fw1, reads))
      break;
  }
  t.close("]}");
  t.send();
}

}  // namespace

// Ends with a null pair like the other command tables, and is declared extern so that the const
// array is visible outside this file.
extern const DebugCommand kGpuCommands[] = {
    {"gpu_state", handle_gpu_state},
    {"gpu_opcodes", handle_gpu_opcodes},
    {"gpu_ring_stats", handle_gpu_ring_stats},
    {"gpu_frame_dump", handle_gpu_frame_dump},
    {"capture_quads", handle_capture_quads},
    {"get_quads", handle_get_quads},
    {"nclip_stats", handle_nclip_stats},
    {"a0_history", handle_a0_history},
    {"c0_history", handle_c0_history},
    {nullptr, nullptr},
};
