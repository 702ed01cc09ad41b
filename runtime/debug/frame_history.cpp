// Per-frame records a client queries after the fact instead of stopping the
// game: the host frame counter, a frame history ring of CPU and device
// state with four RAM snapshot windows, a one-frame record of guest memory
// accesses, and a ring of per-frame write fingerprints that tells two runs
// apart frame by frame.
//
// Fingerprints hash the traced stores (address and value) and device
// register writes with the runtime's FNV variant; they never reset per
// frame, so two runs that agree up to frame F agree in every entry up to F.
#include <cstdlib>
#include <cstring>

#include "base/host_span_ring.h"
#include "core/cycles.h"
#include "core/interpreter.h"
#include "debug/host_sampler.h"
#include "debug/debug_protocol.h"
#include "debug/debug_server.h"
#include "debug/trace_hooks.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "debug_trace_internal.h"
#include "freeze_sections.h"
#include "devices/sio.h"
#include "gpu/gpu.h"
#include "psx_irq.h"

// The running fingerprint, copied into the ring at frame ends. The initialiser goes by position,
// so it must follow the field order of the struct, and dbg_fingerprint_reset must use the same
// list, or a run after a reset would start from other values than a fresh one.
DbgFingerprint g_dbg_fp = {kDbgFnvSeed, kDbgFnvSeed, 0, 0, kDbgFnvSeed, 0, kDbgFnvSeed, 0, 0};
// Null until a frame is first chosen for recording, then kept for later recordings.
DbgAccessRecord* g_dbg_rec_buf = nullptr;
// The frame whose accesses are recorded; -1 when none is chosen.
int64_t g_dbg_rec_frame = -1;
uint32_t g_dbg_rec_count = 0;
// Accesses that came after the buffer was full. Together with the count it gives the number of
// accesses offered.
uint32_t g_dbg_rec_overflow = 0;

namespace {

// Ten minutes at 60 frames a second. It is not a power of two, so slots are found with a remainder
// and not with a mask.
constexpr uint32_t kHistory = 36000;
// Has to stay a power of two, because debug_server_history_frame wraps the head with a mask.
constexpr uint32_t kFpRing = 32768;

// One slot of the history ring, at index frame % kHistory. The frame number inside it tells
// readers whether the slot still belongs to the frame they ask for.
struct FrameRecord {
  uint32_t frame;
  // -1 when the frame was not verified, which is what record_history writes; 0 is what
  // first_failure looks for.
  int32_t verify_pass;
  int32_t diff_count;
  uint32_t gpr[32];
  uint32_t hi, lo;
  uint32_t sr, cause, epc;
  uint32_t i_stat, i_mask;
  uint16_t disp_x, disp_y, disp_w, disp_h;
  uint8_t disp_disabled;
  uint16_t pad_buttons;
  uint16_t sio_stat, sio_ctrl;
  uint32_t dispatch_count;
  uint64_t total_dispatches;
  uint8_t reserved0[32];
  char last_func[32];
  // Each record keeps the window addresses in force at its own frame, so moving a window later
  // does not relabel old data. Address 0 marks an unused window.
  uint32_t snap_addr[4];
  uint8_t snap_data[4][128];
  uint8_t reserved1[128];
};

// A copy of g_dbg_fp at a frame's end, with the cycle count. As the values run on from frame to
// frame, the first entry that differs between two runs shows where they parted.
struct FpEntry {
  uint32_t frame;
  uint64_t wr, pc, wc, ws, mmio, mc, sp, sc, qc;
  uint64_t cyc;
};

FrameRecord* s_frame_history = nullptr;
// One past the last frame counted, and not the number of records: it also moves on for frames that
// left no record.
uint64_t s_history_count = 0;
uint64_t s_history_first = ~0ull;  // first frame recorded since the ring was set up
uint32_t s_snapshot_addrs[4];
uint32_t s_snapshot_active[4];
FpEntry s_fp_ring[kFpRing];
// The next slot to write, which is also the oldest entry once the ring has filled.
uint32_t s_fp_head = 0;
uint64_t s_fp_total = 0;
// Set by a client to have the fingerprints start over at the next savestate load; that load clears
// it.
int s_fp_reset_on_load = 0;

// The oldest frame held: the ring's window, but never a frame from before
// the ring was set up (its slots are empty, not frame 0's).
uint64_t history_oldest() {
  // After 36,100 frames the window starts at 100; if recording only began at frame 500, the answer
  // is 500.
  const uint64_t window = s_history_count < kHistory ? 0 : s_history_count - kHistory;
  return s_history_first != ~0ull && s_history_first > window ? s_history_first : window;
}

// The record of frame i when it is still held.
const FrameRecord* held(uint64_t i) {
  if (!s_frame_history || s_history_first == ~0ull || i < history_oldest() || i >= s_history_count) return nullptr;
  const FrameRecord& r = s_frame_history[i % kHistory];
  // The stored number catches slots that were passed over. Frame 36,005 belongs in slot 5; if it
  // left no record, slot 5 may still hold frame 5, which must not be shown as 36,005.
  return r.frame == static_cast<uint32_t>(i) ? &r : nullptr;
}

void handle_frame(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%llu}", id, static_cast<unsigned long long>(s_frame_count));
}

// "newest" is 0 both when nothing was counted and when only frame 0 was, so "count" has to be read
// to tell them apart.
void handle_history(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"count\":%llu,\"oldest\":%llu,\"newest\":%llu}", id,
                        static_cast<unsigned long long>(s_history_count),
                        static_cast<unsigned long long>(history_oldest()),
                        static_cast<unsigned long long>(s_history_count ? s_history_count - 1 : 0));
}

void handle_get_frame(int id, const char* line) {
  const int f = json_get_int(line, "frame", -1);
  if (f < 0) return debug_reply_error(id, "missing frame");
  const uint64_t i = static_cast<uint64_t>(f);
  // The same tests as held(), made apart here so that the client can tell a frame outside the
  // window from one whose slot holds something else.
  if (!s_frame_history || s_history_first == ~0ull || i < history_oldest() || i >= s_history_count)
    return debug_reply_error(id, "frame not in buffer");
  const FrameRecord& r = s_frame_history[i % kHistory];
  if (r.frame != static_cast<uint32_t>(i)) return debug_reply_error(id, "frame record mismatch");
  DebugText t(8192);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  char func[40];
  json_escape_string(func, sizeof func, r.last_func);
  t.add("{\"id\":%d,\"ok\":true,\"frame\":%u,\"verify_pass\":%d,\"diff_count\":%d,\"cop0_sr\":\"0x%08X\","
        "\"cop0_cause\":\"0x%08X\",\"cop0_epc\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\","
        "\"display\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"disabled\":%u},\"pad_buttons\":\"0x%04X\","
        "\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
        "\"last_func\":\"%s\",\"gpr\":[",
        id, r.frame, r.verify_pass, r.diff_count, r.sr, r.cause, r.epc, r.i_stat, r.i_mask, r.disp_x, r.disp_y,
        r.disp_w, r.disp_h, r.disp_disabled, r.pad_buttons, r.sio_stat, r.sio_ctrl, r.dispatch_count,
        static_cast<unsigned long long>(r.total_dispatches), func);
  for (int g = 0; g < 32; ++g) t.add("%s\"0x%08X\"", g ? "," : "", r.gpr[g]);
  t.close("]}");
  t.send();
}

// frame_range / frame_timeseries: one row per frame of start..end.
void frame_rows(int id, const char* line, bool compact) {
  const int start = json_get_int(line, "start", -1), end = json_get_int(line, "end", -1);
  if (start < 0 || end < 0) return debug_reply_error(id, "missing start/end");
  // The subtraction is done in 64 bits, and both ends belong to the range: 100 to 299 gives a
  // difference of 199 and is accepted with its 200 rows, 100 to 300 is refused. An end before the
  // start gives an empty list.
  if (static_cast<int64_t>(end) - start >= 200) return debug_reply_error(id, "max 200 frames per request");
  // Room for 200 rows of 320 bytes in the compact form or 256 in the other, plus 256 for the frame
  // around them.
  DebugText t(compact ? 64256 : 51456);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"%s\":[", id, compact ? "ts" : "frames");
  for (int64_t i = start; i <= end; ++i) {
    // The separator can go by position because each frame asked for gets a row, held or not.
    const char* sep = i == start ? "" : ",";
    const FrameRecord* r = held(static_cast<uint64_t>(i));
    if (!r) {
      // The null keeps the array aligned: element k stands for frame start + k.
      if (compact) t.add("%snull", sep);
      else t.add("%s{\"frame\":%lld,\"available\":false}", sep, static_cast<long long>(i));
    } else if (compact) {
      t.add("%s{\"f\":%u,\"v\":%d,\"sr\":\"0x%08X\",\"ist\":\"0x%08X\",\"imk\":\"0x%08X\",\"pad\":\"0x%04X\",\"dc\":%u}",
            sep, r->frame, r->verify_pass, r->sr, r->i_stat, r->i_mask, r->pad_buttons, r->dispatch_count);
    } else {
      t.add("%s{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"i_stat\":\"0x%08X\",\"pad\":\"0x%04X\"}", sep, r->frame,
            r->verify_pass, r->sr, r->i_stat, r->pad_buttons);
    }
  }
  t.close("]}");
  t.send();
}

void handle_frame_range(int id, const char* line) { frame_rows(id, line, false); }
void handle_frame_timeseries(int id, const char* line) { frame_rows(id, line, true); }

// Goes from the oldest frame held upwards, so the answer is the earliest failure still in the
// ring. Unverified frames, at -1, do not count as failures.
void handle_first_failure(int id, const char*) {
  for (uint64_t i = history_oldest(); i < s_history_count; ++i) {
    const FrameRecord* r = held(i);
    if (r && r->verify_pass == 0)
      return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%u,\"diff_count\":%d}", id, r->frame,
                                   r->diff_count);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":-1,\"message\":\"no failures found\"}", id);
}

// Answers from the windows saved with the frame, not from present memory. The range must lie
// within one window, and addresses are compared as given, so a window set at 0x80010000 is not
// found under 0x00010000.
void handle_read_frame_ram(int id, const char* line) {
  const int f = json_get_int(line, "frame", -1);
  if (f < 0) return debug_reply_error(id, "missing frame");
  if (!s_frame_history) return debug_reply_error(id, "ring buffer not allocated");
  uint32_t addr = 0;
  if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
  int len = json_get_int(line, "len", 1);
  if (len < 1) len = 1;
  if (len > 128) len = 128;
  const FrameRecord* r = held(static_cast<uint64_t>(f));
  if (!r) return debug_reply_error(id, "frame not in buffer");
  for (int s = 0; s < 4; ++s) {
    // Held in 64 bits so that neither end of the comparison wraps near the top of the address
    // space. For a window at 0x80010000, address 0x80010070 with length 16 ends exactly at its
    // limit and is accepted; length 17 is not.
    const uint64_t a = r->snap_addr[s];
    if (a == 0 || addr < a || static_cast<uint64_t>(addr) + static_cast<uint64_t>(len) > a + 128) continue;
    // Two digits for each of at most 128 bytes, and the terminator.
    char hex[257];
    debug_hex_bytes(hex, &r->snap_data[s][addr - a], static_cast<size_t>(len));
    hex[2 * len] = '\0';
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"frame\":%d,\"addr\":\"0x%08X\",\"len\":%d,\"hex\":\"%s\"}",
                                 id, f, addr, len, hex);
  }
  debug_reply_error(id, "address not in any snapshot region for this frame");
}

// Takes effect with the next frame recorded; earlier records keep the bytes and address they were
// made with. Address 0 switches the slot off.
void handle_set_snapshot(int id, const char* line) {
  const int slot = json_get_int(line, "slot", -1);
  if (slot < 0 || slot > 3) return debug_reply_error(id, "invalid slot (0-3)");
  uint32_t addr = 0;
  if (!debug_get_hex(line, "addr", &addr)) return debug_reply_error(id, "missing addr");
  s_snapshot_addrs[slot] = addr;
  s_snapshot_active[slot] = addr != 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"slot\":%d,\"addr\":\"0x%08X\"}", id, slot, addr);
}

void handle_get_snapshots(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"snapshots\":[{\"slot\":0,\"addr\":\"0x%08X\",\"active\":%u},{\"slot\":1,\"addr\":"
      "\"0x%08X\",\"active\":%u},{\"slot\":2,\"addr\":\"0x%08X\",\"active\":%u},{\"slot\":3,\"addr\":\"0x%08X\","
      "\"active\":%u}]}",
      id, s_snapshot_addrs[0], s_snapshot_active[0], s_snapshot_addrs[1], s_snapshot_active[1], s_snapshot_addrs[2],
      s_snapshot_active[2], s_snapshot_addrs[3], s_snapshot_active[3]);
}

// Chooses the one frame whose accesses are to be recorded; a missing or negative frame chooses
// none. Either way the previous recording is dropped by setting its count to 0, so it has to be
// dumped before this is called again.
void handle_record_frame(int id, const char* line) {
  const int f = json_get_int(line, "frame", -1);
  if (f >= 0 && !g_dbg_rec_buf)
    g_dbg_rec_buf = static_cast<DbgAccessRecord*>(dbg_ring_alloc("frame access record", kDbgRecCapacity,
                                                                  sizeof(DbgAccessRecord)));
  // Reported before any state changes, so a failed allocation leaves the earlier setting in force.
  if (f >= 0 && !g_dbg_rec_buf) return debug_reply_error(id, "oom");
  g_dbg_rec_frame = f < 0 ? -1 : f;
  g_dbg_rec_count = 0;
  g_dbg_rec_overflow = 0;
  // Follows the change of the frame number and counters, here as in
  // debug_frame_history_set_record_frame; another place that sets g_dbg_rec_frame needs the call
  // too.
  debug_trace_rearm();
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed_frame\":%lld,\"cur_frame\":%llu}", id,
                        static_cast<long long>(g_dbg_rec_frame), static_cast<unsigned long long>(s_frame_count));
}

const char* kind_name(uint8_t k) {
  // Indexed by the kind stored in a record, so the order is fixed by the callers of
  // dbg_rec_append. record_reads_dump relies on entry 3 being "mmior".
  static const char* const kNames[] = {"ramw", "spw", "mmiow", "mmior", "ramr"};
  return k < 5 ? kNames[k] : "?";
}

// Lists the recorded accesses in the order they were made. The offset is a position in the buffer
// even when a kind is given, so a client pages on from the last "i" it received plus one.
void handle_record_frame_dump(int id, const char* line) {
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  int count = json_get_int(line, "count", 1500);
  if (count < 1) count = 1;
  if (count > 4000) count = 4000;
  const int kind = json_get_int(line, "kind", -1);
  // A row takes at most 134 characters, so 160 for each of the rows asked for cannot run short.
  DebugText t(static_cast<size_t>(count) * 160 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"overflow\":%u,\"offset\":%d,\"entries\":[", id,
        static_cast<long long>(g_dbg_rec_frame), g_dbg_rec_count, g_dbg_rec_overflow, offset);
  int n = 0;
  for (uint32_t i = static_cast<uint32_t>(offset); g_dbg_rec_buf && i < g_dbg_rec_count && n < count; ++i) {
    const DbgAccessRecord& e = g_dbg_rec_buf[i];
    if (kind >= 0 && e.kind != kind) continue;
    t.add("%s{\"i\":%u,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\",\"ra\":\"0x%08X\","
          "\"cyc\":%llu}",
          n ? "," : "", i, kind_name(e.kind), e.addr, e.val, e.pc, e.ra, static_cast<unsigned long long>(e.cyc));
    ++n;
  }
  t.close("]}\n");
  t.send();
}

// Lists only kind 3, the "mmior" accesses. Its offset counts matching records, unlike that of
// record_frame_dump, so the next page starts at the old offset plus the rows received.
void handle_record_reads_dump(int id, const char* line) {
  int offset = json_get_int(line, "offset", 0);
  if (offset < 0) offset = 0;
  int count = json_get_int(line, "count", 1500);
  if (count < 1) count = 1;
  if (count > 4000) count = 4000;
  DebugText t(static_cast<size_t>(count) * 100 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"frame\":%lld,\"total\":%u,\"offset\":%d,\"entries\":[", id,
        static_cast<long long>(g_dbg_rec_frame), g_dbg_rec_count, offset);
  int seen = 0, n = 0;
  for (uint32_t i = 0; g_dbg_rec_buf && i < g_dbg_rec_count && n < count; ++i) {
    const DbgAccessRecord& e = g_dbg_rec_buf[i];
    // seen goes up only for records of kind 3, because the first test ends the condition for the
    // others. With offset 2 the first two matches are skipped and the third is shown.
    if (e.kind != 3 || seen++ < offset) continue;
    t.add("%s{\"i\":%u,\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"pc\":\"0x%08X\"}", n ? "," : "", i, e.addr, e.val,
          e.pc);
    ++n;
  }
  t.close("]}\n");
  t.send();
}

void handle_frame_fingerprint(int id, const char* line) {
  // This form only arms the reset and returns no entries; debug_server_note_savestate_loaded
  // carries it out.
  if (json_get_int(line, "reset_on_load", 0) != 0) {
    s_fp_reset_on_load = 1;
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":1}", id);
  }
  int count = json_get_int(line, "count", 1024);
  if (count < 1) count = 1;
  if (count > static_cast<int>(kFpRing)) count = kFpRing;
  const int lo = json_get_int(line, "frame_lo", -1), hi = json_get_int(line, "frame_hi", -1);
  const uint64_t available = s_fp_total < kFpRing ? s_fp_total : kFpRing;
  // Before the ring is full the oldest entry is in slot 0; afterwards it is the one the head is
  // about to overwrite.
  const uint32_t first = s_fp_total >= kFpRing ? s_fp_head : 0;
  DebugText t(static_cast<size_t>(count) * 260 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(s_fp_total), static_cast<unsigned long long>(available));
  int n = 0;
  // Goes from oldest to newest and stops at count, so with a small count the latest frames are
  // reached only by giving frame_lo.
  for (uint64_t k = 0; k < available && n < count; ++k) {
    const FpEntry& e = s_fp_ring[(first + k) % kFpRing];
    // Both frame bounds are inclusive, and a negative one is the same as none.
    if (lo >= 0) {
      if (e.frame < static_cast<uint32_t>(lo) || (hi >= 0 && e.frame > static_cast<uint32_t>(hi))) continue;
    } else if (hi >= 0 && e.frame > static_cast<uint32_t>(hi)) {
      continue;
    }
    t.add("%s{\"frame\":%u,\"wr\":\"0x%016llx\",\"pc\":\"0x%016llx\",\"wc\":%llu,\"ws\":\"0x%016llx\","
          "\"mmio\":\"0x%016llx\",\"mc\":%llu,\"sp\":\"0x%016llx\",\"sc\":%llu,\"qc\":%llu,\"cyc\":%llu}",
          n ? "," : "", e.frame, static_cast<unsigned long long>(e.wr), static_cast<unsigned long long>(e.pc),
          static_cast<unsigned long long>(e.wc), static_cast<unsigned long long>(e.ws),
          static_cast<unsigned long long>(e.mmio), static_cast<unsigned long long>(e.mc),
          static_cast<unsigned long long>(e.sp), static_cast<unsigned long long>(e.sc),
          static_cast<unsigned long long>(e.qc), static_cast<unsigned long long>(e.cyc));
    ++n;
  }
  t.close("]}\n");
  t.send();
}

// Fills the slot of frame f from the machine's state at the moment of the call. Without a ring or
// a CPU it writes nothing, and the slot keeps what it held.
void record_history(uint64_t f) {
  CPUState* cpu = debug_cpu();
  if (!s_frame_history || !cpu) return;
  // Set only past the check above, so it names a frame that really has a record.
  if (s_history_first == ~0ull) s_history_first = f;
  FrameRecord& r = s_frame_history[f % kHistory];
  // The slot may hold a frame from one lap earlier; clearing it keeps that frame's snapshots out
  // of windows that are switched off now.
  std::memset(&r, 0, sizeof r);
  r.frame = static_cast<uint32_t>(f);
  r.verify_pass = -1;
  std::memcpy(r.gpr, cpu->gpr, sizeof r.gpr);
  r.hi = cpu->hi;
  r.lo = cpu->lo;
  r.sr = cpu->cop0[PSX_COP0_SR];
  r.cause = cpu->cop0[PSX_COP0_CAUSE];
  r.epc = cpu->cop0[PSX_COP0_EPC];
  r.i_stat = g_psx_i_stat;
  r.i_mask = g_psx_i_mask;
  GpuDisplayInfo d{};
  gpu_get_display_info(&d);
  r.disp_x = static_cast<uint16_t>(d.display_x);
  r.disp_y = static_cast<uint16_t>(d.display_y);
  r.disp_w = static_cast<uint16_t>(d.width);
  r.disp_h = static_cast<uint16_t>(d.height);
  r.disp_disabled = static_cast<uint8_t>(d.disabled);
  r.pad_buttons = sio_get_pad_buttons();
  r.sio_stat = sio_peek_stat();
  r.sio_ctrl = sio_peek_ctrl();
  r.total_dispatches = f;
  // Thirteen characters and the terminator, within the 32 bytes of the field.
  std::strcpy(r.last_func, "(no tracking)");
  for (int s = 0; s < 4; ++s) {
    r.snap_addr[s] = s_snapshot_addrs[s];
    if (!s_snapshot_active[s]) continue;
    // The copy is made once, at the time of the record, so a value that changed and changed back
    // within the frame leaves no sign of it.
    for (uint32_t b = 0; b < 128; ++b) r.snap_data[s][b] = debug_peek_byte(s_snapshot_addrs[s] + b);
  }
}

}  // namespace

// Puts every hash back to its seed and every count to 0, so that two runs can be compared from a
// common point.
void dbg_fingerprint_reset() {
  dbg_fp_fold();  // the stores before the reset leave with it
  g_dbg_fp = {kDbgFnvSeed, kDbgFnvSeed, 0, 0, kDbgFnvSeed, 0, kDbgFnvSeed, 0, 0};
}

void dbg_rec_append(uint8_t kind, uint32_t addr, uint32_t val, uint32_t pc, uint32_t ra) {
  if (!g_dbg_rec_buf) return;
  // When the buffer is full the first accesses of the frame are kept and the later ones only
  // counted.
  if (g_dbg_rec_count >= kDbgRecCapacity) {
    ++g_dbg_rec_overflow;
    return;
  }
  DbgAccessRecord& e = g_dbg_rec_buf[g_dbg_rec_count++];
  e.kind = kind;
  e.addr = addr;
  e.val = val;
  e.pc = pc;
  e.ra = ra;
  // The cycle count is read at the append, so a caller has to append at the access itself for the
  // time to be right.
  e.cyc = psx_get_cycle_count();
}

void debug_frame_history_init() {
  // The ring is allocated once and kept over later calls. Its contents are not cleared; setting
  // s_history_first back is what makes the old records unreachable.
  if (!s_frame_history)
    s_frame_history = static_cast<FrameRecord*>(dbg_ring_alloc("frame history", kHistory, sizeof(FrameRecord)));
  s_history_count = 0;
  s_history_first = ~0ull;
  std::memset(s_snapshot_addrs, 0, sizeof s_snapshot_addrs);
  std::memset(s_snapshot_active, 0, sizeof s_snapshot_active);
}

// Does the work of the record_frame command without a client to answer.
void debug_frame_history_set_record_frame(int64_t frame) {
  if (frame >= 0 && !g_dbg_rec_buf)
    g_dbg_rec_buf = static_cast<DbgAccessRecord*>(dbg_ring_alloc("frame access record", kDbgRecCapacity,
                                                                  sizeof(DbgAccessRecord)));
  // If the buffer could not be had, no frame is chosen, so recording stays off instead of being
  // armed without storage.
  g_dbg_rec_frame = frame >= 0 && g_dbg_rec_buf ? frame : -1;
  g_dbg_rec_count = 0;
  g_dbg_rec_overflow = 0;
  debug_trace_rearm();
}

extern const DebugCommand kFrameHistoryCommands[] = {
    {"frame", handle_frame},
    {"frame_fingerprint", handle_frame_fingerprint},
    {"record_frame", handle_record_frame},
    {"record_frame_dump", handle_record_frame_dump},
    {"record_reads_dump", handle_record_reads_dump},
    {"history", handle_history},
    {"get_frame", handle_get_frame},
    {"frame_range", handle_frame_range},
    {"frame_timeseries", handle_frame_timeseries},
    {"first_failure", handle_first_failure},
    {"read_frame_ram", handle_read_frame_ram},
    {"set_snapshot", handle_set_snapshot},
    {"get_snapshots", handle_get_snapshots},
    {nullptr, nullptr},
};

extern "C" {

void debug_server_history_frame(void) {
  // Such a frame gets no entry, so frame numbers in the fingerprint ring can have gaps and entries
  // should be matched by number, not by position.
  if (g_dbg_fmv_quiet) return;
  // Brings the stores not yet hashed into the fingerprint before it is copied.
  dbg_fp_fold();
  FpEntry& e = s_fp_ring[s_fp_head];
  // debug_server_record_frame calls this after it has advanced the counter, so the entry made at
  // the end of frame f carries f + 1, while the history record of the same moment carries f.
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.wr = g_dbg_fp.wr;
  e.pc = g_dbg_fp.pc;
  e.wc = g_dbg_fp.wc;
  e.ws = g_dbg_fp.ws;
  e.mmio = g_dbg_fp.mmio;
  e.mc = g_dbg_fp.mc;
  e.sp = g_dbg_fp.sp;
  e.sc = g_dbg_fp.sc;
  e.qc = g_dbg_fp.qc;
  e.cyc = psx_get_cycle_count();
  ++s_fp_total;
  s_fp_head = (s_fp_head + 1) & (kFpRing - 1);
}

// Closes one frame. The display record, the stamps and the history record are made while the
// counter still has the frame's own number; only then does the counter move and the trace learn of
// it.
void debug_server_record_frame(void) {
#ifdef TAVRUN_DEBUG_SERVER_ABSENT
  ++s_frame_count;
  return;
#endif
  debug_server_record_display_frame();
  const uint64_t f = s_frame_count;
  // The frame's work counters and wall-clock stamp, under the frame number
  // they belong to.
  psx_headroom_record_frame();
  host_frame_stamp(static_cast<uint32_t>(f), static_cast<uint32_t>(g_dirty_ram_insns_run), 0);
  if (!g_dbg_fmv_quiet) record_history(f);
  // Advances even when the record was skipped just above, which is why readers check the frame
  // number stored in the slot.
  if (s_frame_history) s_history_count = f + 1;
  s_frame_count = f + 1;
  debug_trace_frame_moved();
  debug_server_history_frame();
}

// Returns 1 when the fingerprints were started over by this load and 0 otherwise. The release of
// the input route is done in both cases.
uint32_t debug_server_note_savestate_loaded(void) {
  debug_input_route_release_load();
  if (!s_fp_reset_on_load) return 0;
  s_fp_reset_on_load = 0;
  dbg_fingerprint_reset();
  // The entries are not erased; with the total at 0 the frame_fingerprint command counts none as
  // available.
  s_fp_head = 0;
  s_fp_total = 0;
  return 1;
}

}  // extern "C"

// ---- Freeze dump section ----

void debug_server_freeze_dump_frame_history_json(FILE* f, uint32_t limit) {
  if (!f) return;
  std::fputc('[', f);
  // The ring pointer and the count are read once, which fixes the bounds of the loop even if the
  // count moves on during the dump.
  const FrameRecord* ring = dbg_load(s_frame_history);
  const uint64_t count = dbg_load(s_history_count);
  uint64_t from = count > limit ? count - limit : 0;
  // With 50,000 frames counted and a limit of 40,000, the start is first 10,000 and is then raised
  // to 14,000, the oldest frame the ring can hold.
  if (count > kHistory && count - kHistory > from) from = count - kHistory;
  // Nothing from before the first frame recorded since the ring was set up:
  // those slots are empty (frames counted without a CPU record leave them
  // so), and an empty slot would pass for frame 0.
  const uint64_t first_recorded = dbg_load(s_history_first);
  // Nothing was ever recorded: start and end become equal and the output is an empty array.
  if (first_recorded == ~0ull) from = count;
  else if (first_recorded > from) from = first_recorded;
  bool first = true;
  for (uint64_t i = from; ring && i < count; ++i) {
    const FrameRecord& r = ring[i % kHistory];
    // A slot that holds another frame by now (or none) is skipped.
    if (dbg_load(r.frame) != static_cast<uint32_t>(i)) continue;
    // One byte longer than the field, so the copy is terminated even if the field is full.
    char last_func[sizeof r.last_func + 1];
    for (size_t k = 0; k < sizeof r.last_func; ++k) {
      const char c = dbg_load(r.last_func[k]);
      // Quotes, backslashes and control characters would break the JSON string. The zero byte is
      // let through, as it ends the text.
      last_func[k] = c == '"' || c == '\\' || (c > 0 && c < 0x20) ? '_' : c;
    }
    last_func[sizeof r.last_func] = '\0';
    std::fprintf(f,
                 "%s\n{\"frame\":%u,\"verify\":%d,\"sr\":\"0x%08X\",\"cause\":\"0x%08X\",\"epc\":\"0x%08X\","
                 "\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"pad\":\"0x%04X\",\"sio_stat\":\"0x%04X\","
                 "\"sio_ctrl\":\"0x%04X\",\"dispatch_count\":%u,\"total_dispatches\":%llu,"
                 "\"disp\":{\"x\":%u,\"y\":%u,\"w\":%u,\"h\":%u,\"off\":%u},\"last_func\":\"%s\"}",
                 first ? "" : ",", dbg_load(r.frame), dbg_load(r.verify_pass), dbg_load(r.sr), dbg_load(r.cause),
                 dbg_load(r.epc), dbg_load(r.i_stat), dbg_load(r.i_mask), dbg_load(r.pad_buttons),
                 dbg_load(r.sio_stat), dbg_load(r.sio_ctrl), dbg_load(r.dispatch_count),
                 static_cast<unsigned long long>(dbg_load(r.total_dispatches)), dbg_load(r.disp_x),
                 dbg_load(r.disp_y), dbg_load(r.disp_w), dbg_load(r.disp_h),
                 static_cast<unsigned>(dbg_load(r.disp_disabled)), last_func);
    // Cleared only once a row is written, so slots skipped at the start leave no comma without a
    // row before it.
    first = false;
  }
  std::fputc(']', f);
}
