// The capture freeze (the write and device rings stop at a chosen frame, so
// that what led up to it stays in them), the dirty break and the call focus
// ring. Nothing in this build feeds the call focus ring or asks the dirty
// break, so the ring stays unallocated and the break never fires.
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_trace_internal.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

struct DirtyBreak {
  bool active = false;
  uint32_t lo = 0, hi = 0;
  uint64_t hits = 0;
  uint32_t target = 0, ra = 0, a0 = 0, a1 = 0, a2 = 0, a3 = 0, sp = 0, frame = 0;
} s_break;

void handle_capture_freeze(int id, const char* line) {
  const int frame = json_get_int(line, "frame", -1);
  if (frame >= 0) g_capture_freeze_frame = static_cast<uint32_t>(frame);
  debug_mmio_path_update();
  const uint32_t now = static_cast<uint32_t>(s_frame_count);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"freeze_frame\":%u,\"cur_frame\":%u,\"frozen\":%d}", id,
                        g_capture_freeze_frame, now, g_capture_freeze_frame != 0 && g_capture_freeze_frame <= now);
}

void handle_call_focus_stats(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"capacity\":1048576,\"oldest_seq\":0,\"newest_seq\":0}", id);
}

void handle_call_focus_reset(int id, const char*) { debug_reply_ok(id); }

void handle_call_focus_dump(int id, const char*) { debug_reply_error(id, "call_focus not initialized"); }

void handle_dirty_break_range(int id, const char* line) {
  uint32_t lo = 0, hi = 0;
  if (!debug_get_hex(line, "lo", &lo)) return debug_reply_error(id, "missing lo");
  if (!debug_get_hex(line, "hi", &hi)) return debug_reply_error(id, "missing hi");
  if (lo >= hi) return debug_reply_error(id, "invalid range");
  const uint64_t hits = s_break.hits;
  s_break = DirtyBreak{};
  s_break.active = true;
  s_break.lo = lo;
  s_break.hi = hi;
  s_break.hits = hits;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"active\":true,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\"}", id, lo, hi);
}

void handle_dirty_break_clear(int id, const char*) {
  s_break.active = false;
  debug_reply_ok(id);
}

void handle_dirty_break_state(int id, const char*) {
  const DirtyBreak& b = s_break;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%s,\"lo\":\"0x%08X\",\"hi\":\"0x%08X\",\"hits\":%llu,\"target\":\"0x%08X\","
      "\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sp\":\"0x%08X\","
      "\"frame\":%u,\"paused\":false}",
      id, b.active ? "true" : "false", b.lo, b.hi, static_cast<unsigned long long>(b.hits), b.target, b.ra, b.a0, b.a1,
      b.a2, b.a3, b.sp, b.frame);
}

}  // namespace

// One shot: 1 when target falls in the armed range (the break disarms and
// keeps the context). Nothing in this build asks it.
int debug_server_dirty_break_maybe_pause(uint32_t target, const CPUState* cpu) {
  if (!s_break.active || target < s_break.lo || target >= s_break.hi) return 0;
  ++s_break.hits;
  s_break.active = false;
  s_break.target = target;
  s_break.ra = cpu ? cpu->gpr[PSX_R_RA] : 0;
  s_break.a0 = cpu ? cpu->gpr[4] : 0;
  s_break.a1 = cpu ? cpu->gpr[5] : 0;
  s_break.a2 = cpu ? cpu->gpr[6] : 0;
  s_break.a3 = cpu ? cpu->gpr[7] : 0;
  s_break.sp = cpu ? cpu->gpr[PSX_R_SP] : 0;
  s_break.frame = static_cast<uint32_t>(s_frame_count);
  return 1;
}

extern const DebugCommand kCaptureCommands[] = {
    {"call_focus_dump", handle_call_focus_dump},
    {"call_focus_stats", handle_call_focus_stats},
    {"call_focus_reset", handle_call_focus_reset},
    {"capture_freeze", handle_capture_freeze},
    {"dirty_break_range", handle_dirty_break_range},
    {"dirty_break_clear", handle_dirty_break_clear},
    {"dirty_break_state", handle_dirty_break_state},
    {nullptr, nullptr},
};
