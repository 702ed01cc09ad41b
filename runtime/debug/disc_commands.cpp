// Disc tray, disc-load and acceleration commands: the CD-ROM DMA log, the
// tray log, reinsertion and selection of discs, the host frame's load
// edges, the read bursts and the instant-speed rate, the warm read routes
// and the turbo frames during loads with their sound sink. Only the
// switches named in each command change anything: the instant rate, a lid
// cycle, the disc, the warm routes and the two turbo switches.
#include <algorithm>
#include <cstdio>
#include <vector>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "devices/dma.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "psx_debug.h"

namespace {

// Tray origins this family passes.
constexpr int kOriginDebugSelect = 3, kOriginDebugReinsert = 4;

// Two limits act one after the other: tail picks a window of the newest records, then the LBA
// bounds filter it and max_entries caps the rows written. A negative bound is off and both bounds
// are inclusive. "count" in the reply is the size of the window, not the number of rows.
void handle_cd_read_log(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 256);
  const int lba_lo = json_get_int(line, "lba_lo", -1), lba_hi = json_get_int(line, "lba_hi", -1);
  const int max_entries = json_get_int(line, "max_entries", 65536);
  const uint32_t total = cd_dma_log_get_total();
  // The cast turns a negative tail into a huge number, so it asks for the whole window of up to
  // 65536 records, while 0 asks for none. With total 70000 and tail 256 the count is 256 and the
  // walk starts at record 69744.
  const uint32_t count = std::min<uint32_t>({total, 65536u, static_cast<uint32_t>(tail)});
  // A row takes at most 57 characters with its comma, so 64 bytes a row plus 256 for the header
  // hold the full list. A negative max_entries is raised to 0 before the cast, which would
  // otherwise make it huge.
  DebugText t(static_cast<size_t>(std::min<uint32_t>(count, static_cast<uint32_t>(std::max(max_entries, 0)))) * 64 +
              256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, count);
  int written = 0;
  // The walk runs from oldest to newest, so when max_entries is reached first, the newest matches
  // of the window are the ones left out.
  for (uint32_t i = total - count; i < total && written < max_entries; ++i) {
    int32_t lba = -1;
    uint32_t dest = 0, size = 0;
    cd_dma_log_get_entry(i, &lba, &dest, &size);
    // lba starts at -1, so a record the call leaves unfilled is dropped here along with any that
    // holds a negative sector.
    if (lba < 0) continue;
    if ((lba_lo >= 0 && lba < lba_lo) || (lba_hi >= 0 && lba > lba_hi)) continue;
    // The comma depends on the rows written, not on i, because skipped records would otherwise
    // leave a leading comma.
    t.add("%s{\"lba\":%d,\"dest\":\"0x%08X\",\"size\":%u}", written ? "," : "", lba, dest, size);
    ++written;
  }
  t.close("]}");
  t.send();
}

// A host without the tray hook still gets an ok reply, with total 0 and an empty list. One reply
// carries at most 32 events, and the 12288-byte text gives each about 384 bytes.
void handle_disc_tray_log(int id, const char*) {
  const DebugHostHooks* h = debug_host();
  DebugTrayRecord rec[32];
  uint64_t total = 0;
  const int n = h && h->disc_tray_log ? h->disc_tray_log(rec, 32, &total) : 0;
  DebugText t(12288);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(total));
  for (int i = 0; i < n; ++i) {
    // h is used without a test in this loop because n can be above 0 only when h and its log hook
    // were present. The two name hooks are separate and are tested for each row.
    const DebugTrayRecord& r = rec[i];
    t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"origin\":\"%s\",\"requested\":%d,\"from\":%d,\"to\":%d,\"result\":\"%s\","
          "\"rewind_dropped\":%d}",
          i ? "," : "", static_cast<unsigned long long>(r.sequence), static_cast<unsigned long long>(r.cycle),
          h->disc_tray_origin_name ? h->disc_tray_origin_name(r.origin) : "unknown", r.requested, r.before, r.after,
          h->disc_tray_result_name ? h->disc_tray_result_name(r.result) : "?", r.rewind_dropped);
  }
  t.close("]}");
  t.send();
}

// Passes disc number 0 to the same hook that disc_select calls with a nonzero number. Only a
// result of 0 counts as success; a missing hook gives -1 and so "ok":false. has_disc is read after
// the cycle and shows the state it left.
void handle_cd_reinsert(int id, const char*) {
  const DebugHostHooks* h = debug_host();
  const int result = h && h->disc_tray_cycle ? h->disc_tray_cycle(0, kOriginDebugReinsert) : -1;
  debug_server_send_fmt("{\"id\":%d,\"ok\":%s,\"has_disc\":%s}", id, result == 0 ? "true" : "false",
                        cdrom_has_disc() ? "true" : "false");
}

// With n absent or 0 this only lists the roster; any other n cycles the tray. n is not checked
// against the roster here, so the hook's result decides "ok", and the list is sent either way.
void handle_disc_select(int id, const char* line) {
  const int count = cdrom_disc_roster_count();
  if (count == 0) return debug_reply_error(id, "no multi-disc roster registered");
  const int n = json_get_int(line, "n", 0);
  bool ok = true;
  if (n != 0) {
    const DebugHostHooks* h = debug_host();
    ok = h && h->disc_tray_cycle && h->disc_tray_cycle(n, kOriginDebugSelect) == 0;
  }
  DebugText t(32768);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":%s,\"count\":%d,\"selected\":%d,\"discs\":[", id, ok ? "true" : "false", count,
        cdrom_disc_selected());
  // Roster numbers start at 1, matching the n a client sends back to select a disc. The loop ends
  // early once the text is full.
  for (int i = 1; i <= count && !t.full(); ++i) {
    char esc[2048];
    const char* p = cdrom_disc_roster_path(i);
    json_escape_string(esc, sizeof esc, p ? p : "");
    t.add("%s\"%s\"", i > 1 ? "," : "", esc);
  }
  char tail[160];
  std::snprintf(tail, sizeof tail, "],\"has_disc\":%s,\"sectors\":%d,\"tracks\":%d}", cdrom_has_disc() ? "true" : "false",
                cdrom_mounted_sector_count(), cdrom_mounted_track_count());
  t.close(tail);
  t.send();
}

// Sends the newest count edges, oldest first. With total 1000 and count 128 they are numbers 872
// to 999.
void handle_load_transitions(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 128), 1, 512);
  const DebugHostHooks* h = debug_host();
  const uint64_t total = h && h->load_transition_total ? h->load_transition_total() : 0;
  DebugText t(static_cast<size_t>(count) * 128 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"edges\":[", id, static_cast<unsigned long long>(total));
  bool first = true;
  // The comparison comes before the subtraction because the numbers are unsigned: total 50 with
  // count 128 must start at 0, not wrap. Edges the host cannot return are skipped, hence the first
  // flag for the commas.
  for (uint64_t n = total > static_cast<uint64_t>(count) ? total - count : 0; h && n < total; ++n) {
    DebugLoadEdge e;
    if (!h->load_transition_get || !h->load_transition_get(n, &e)) continue;
    t.add("%s{\"seq\":%llu,\"frame\":%u,\"host_ms\":%u,\"read\":%u,\"load\":%u,\"turbo\":%u,\"load_run\":%u}",
          first ? "" : ",", static_cast<unsigned long long>(n), e.frame, e.ms, e.read, e.load, e.turbo, e.reads);
    first = false;
  }
  t.close("]}");
  t.send();
}

// The clamp keeps count between 1 and 128, so the vector has at least one element and its size
// matches the limit passed with the pointer.
void handle_cdrom_bursts(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 32), 1, 128);
  std::vector<CdromBurstRecord> b(static_cast<size_t>(count));
  const int n = cdrom_get_bursts(b.data(), count);
  DebugText t(static_cast<size_t>(count) * 160 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%d,\"instant_max_per_frame\":%d,\"bursts\":[", id, cdrom_get_burst_total(),
        cdrom_get_instant_rate());
  for (int i = 0; i < n; ++i) {
    const CdromBurstRecord& r = b[static_cast<size_t>(i)];
    // "frames" counts both ends: a burst from frame 100 to frame 103 is 4 frames. "ms" is a plain
    // difference, so a burst with equal first and last times shows 0.
    t.add("%s{\"start_frame\":%d,\"end_frame\":%d,\"frames\":%d,\"ms\":%llu,\"sectors\":%d,\"rate\":%d,\"divisor\":%d}",
          i ? "," : "", r.first_frame, r.last_frame, r.last_frame - r.first_frame + 1,
          static_cast<unsigned long long>(r.last_ms - r.first_ms), r.sectors, r.rate, r.divisor);
  }
  t.close("]}");
  t.send();
}

// Only a positive n changes the rate; 0, a negative or no n just queries it. The reply reads the
// rate back instead of echoing n.
void handle_cdrom_instant_rate(int id, const char* line) {
  const int n = json_get_int(line, "n", 0);
  if (n > 0) cdrom_set_instant_rate(n);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"instant_max_per_frame\":%d}", id, cdrom_get_instant_rate());
}

// enable defaults to -1, and any value but 0 or 1 leaves the switch alone and only reports.
void handle_warm_cd_route(int id, const char* line) {
  const int enable = json_get_int(line, "enable", -1);
  if (enable == 0 || enable == 1) cdrom_warm_route_set_enabled(enable);
  char body[512];
  // The statistics are spliced into the reply as bare members, so the comma is sent only when
  // there are some. A result of 0 or less empties the body, which keeps a failed write out of the
  // JSON.
  if (cdrom_warm_route_stats_json(body, sizeof body) <= 0) body[0] = '\0';
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, body[0] ? "," : "", body);
}

// Serves both turbo switches: which 0 is the loads switch, 1 the audio sink. n goes to the hook
// even when absent, as -1. s starts zeroed, so without a hook its fields read 0, while load_active
// and game_started still come from their own sources.
void turbo_reply(int id, int which, const char* line) {
  const int n = json_get_int(line, "n", -1);
  DebugTurbo s{};
  const DebugHostHooks* h = debug_host();
  if (h && h->turbo) h->turbo(which, n, &s);
  if (which == 0)
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"load_active\":%d,\"game_started\":%d,"
                          "\"turbo_frames\":%llu}",
                          id, s.loads_enabled, cdrom_load_in_progress(), fntrace_is_game_started(),
                          static_cast<unsigned long long>(s.loads_frames));
  else
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"active\":%d,\"discarded_spu_frames\":%llu}", id,
                          s.sink_enabled, s.sink_active, static_cast<unsigned long long>(s.sink_frames));
}

void handle_turbo_loads(int id, const char* line) { turbo_reply(id, 0, line); }
void handle_turbo_audio_sink(int id, const char* line) { turbo_reply(id, 1, line); }

}  // namespace

// A const array at namespace scope has internal linkage in C++, so extern is needed for other
// sources to link to it. The null pair marks the end.
extern const DebugCommand kDiscCommands[] = {
    {"cd_read_log", handle_cd_read_log},
    {"disc_tray_log", handle_disc_tray_log},
    {"cd_reinsert", handle_cd_reinsert},
    {"disc_select", handle_disc_select},
    {"load_transitions", handle_load_transitions},
    {"cdrom_bursts", handle_cdrom_bursts},
    {"cdrom_instant_rate", handle_cdrom_instant_rate},
    {"warm_cd_route", handle_warm_cd_route},
    {"turbo_loads", handle_turbo_loads},
    {"turbo_audio_sink", handle_turbo_audio_sink},
    {nullptr, nullptr},
};
