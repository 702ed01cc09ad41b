// Runtime status commands that wrap a status routine of another floor: the
// present cadence, the guest cycle profile, the vsync-query accelerator,
// text translation, the launch timings, resident asset packs and netplay.
// A service this build does not offer answers with its zeros or its empty
// form, never an error, except where a command has an error text.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "core/guest_cycle_profile.h"
#include "core/netplay_hooks.h"
#include "debug/debug_protocol.h"
#include "debug/video_telemetry.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "platform/file.h"

namespace {

// A zero whole gives 0.0, because a NaN printed into the reply would not be valid JSON.
double share(uint64_t part, uint64_t whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

// ---- perf ----

void handle_perf(int id, const char* line) {
  const int window_ms = json_get_int(line, "window_ms", 0);
  const int reset = json_get_int(line, "reset", 0);
  const DebugHostHooks* h = debug_host();
  // Starts empty so that a source that writes nothing leaves a valid reply: the comma before the
  // members is added only when there is text.
  char members[512] = "";
  if (h && h->video_cadence_json) {
    h->video_cadence_json(window_ms, reset, members, sizeof members);
  } else {
    psx_video_telemetry_cadence_json(window_ms, reset, members, sizeof members);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, members[0] ? "," : "", members);
}

// ---- gcp_ring ----

struct CsvJob {
  // lo and hi are the frame range handed in; rows and weight come back from the CSV writer and go
  // into the reply.
  uint64_t lo, hi, rows, weight;
};

// Adapts the profile's CSV writer to the callback shape of plat_file_write_below, with the job
// passed through context.
int write_gcp_csv(FILE* f, void* context) {
  CsvJob* job = static_cast<CsvJob*>(context);
  return guest_cycle_profile_write_csv_to(f, job->lo, job->hi, &job->rows, &job->weight);
}

void handle_gcp_ring(int id, const char* line) {
  const int lo_key = json_get_int(line, "frame_lo", 0);
  const int hi_key = json_get_int(line, "frame_hi", -1);
  // A negative frame_lo counts as 0, and a negative frame_hi, which is also the default, lifts the
  // upper limit. Both bounds are inclusive.
  const uint64_t lo = lo_key < 0 ? 0 : static_cast<uint64_t>(lo_key);
  const uint64_t hi = hi_key < 0 ? UINT64_MAX : static_cast<uint64_t>(hi_key);
  char path[512] = "";
  json_get_str(line, "path", path, sizeof path);
  char key[16] = "";
  json_get_str(line, "key", key, sizeof key);
  const int top = std::clamp(json_get_int(line, "top", 32), 1, 256);

  // Samples are numbered, and those from oldest up to but not including total are the ones looked
  // at below. total is read once, so samples added meanwhile are left out of the grouping.
  const uint64_t total = guest_cycle_profile_total();
  const uint64_t oldest = guest_cycle_profile_oldest();
  GuestCycleSample first{}, last{};
  // total > oldest is tested first, since total - 1 would wrap on an empty profile. If either end
  // cannot be read, the frame and cycle fields of both are reported as 0.
  const bool any = total > oldest && guest_cycle_profile_get(oldest, &first) && guest_cycle_profile_get(total - 1, &last);
  // Allows 96 bytes for each top row. A row with a 20-digit weight takes 67, so changing the row's
  // format means checking this figure.
  DebugText t(static_cast<size_t>(top) * 96 + 1024);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"period\":%u,\"total\":%llu,\"capacity\":%llu,\"oldest_frame\":%u,\"newest_frame\":%u,"
        "\"oldest_cycle\":%llu,\"newest_cycle\":%llu",
        id, guest_cycle_profile_period(), static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(guest_cycle_profile_capacity()), any ? first.frame : 0u, any ? last.frame : 0u,
        static_cast<unsigned long long>(any ? first.cycle : 0), static_cast<unsigned long long>(any ? last.cycle : 0));
  // path and key are independent: one request can write the CSV and also get the groups. A refused
  // path or failed write ends the request with an error instead of a partial reply.
  if (path[0]) {
    // Client-named files stay inside the dumps folder.
    if (!plat_path_stays_below(path)) return debug_reply_error(id, "path must stay inside the dumps folder");
    CsvJob job{lo, hi, 0, 0};
    if (!plat_file_write_below(debug_dumps_folder(), path, write_gcp_csv, &job))
      return debug_reply_error(id, "cannot open path");
    t.add(",\"rows\":%llu,\"weight\":%llu", static_cast<unsigned long long>(job.rows),
          static_cast<unsigned long long>(job.weight));
  }
  if (key[0]) {
    // The groups live in an open-addressed table. A value is looked for in at most 64 neighbouring
    // slots, which bounds the work per sample when the table gets crowded.
    constexpr uint32_t kSlots = 16384, kProbes = 64;
    struct Group {
      uint32_t value;
      bool used;
      uint64_t weight;
    };
    // The trailing () zeroes the slots, so used starts false everywhere. The table stays off the
    // stack: with 16-byte groups it takes 256 KiB.
    std::unique_ptr<Group[]> groups(new (std::nothrow) Group[kSlots]());
    if (!groups) return debug_reply_error(id, "oom");
    // Only the first letter of key counts, and an unknown letter groups by fn. The reply's "key"
    // gives the grouping that was really used.
    const char k = key[0];
    uint64_t rows = 0, weight = 0, drops = 0;
    for (uint64_t q = oldest; q < total; ++q) {
      GuestCycleSample s{};
      if (!guest_cycle_profile_get(q, &s) || s.frame < lo || s.frame > hi) continue;
      ++rows;
      weight += s.weight;
      const uint32_t v = k == 'b' ? s.block : k == 'r' ? s.ra : k == 'n' ? s.native : k == 'd' ? s.disp : s.fn;
      // The division drops the two low bits, so addresses within one word start at the same slot
      // and are told apart by value. h + i may wrap past 32 bits; as 16384 divides 2^32, the run
      // of slots stays contiguous.
      const uint32_t h = (v / 4u) * 0x9E3779B1u;
      bool placed = false;
      for (uint32_t i = 0; i < kProbes && !placed; ++i) {
        Group& g = groups[(h + i) % kSlots];
        // A free slot is claimed with weight 0 and then falls into the match below, so new and
        // known values are added by the same line. No slot is freed during counting, so a free one
        // proves that the value is not further along.
        if (!g.used) g = Group{v, true, 0};
        if (g.value == v) {
          g.weight += s.weight;
          placed = true;
        }
      }
      // The weight of values that found no slot. It is still part of weight, so the shares of the
      // listed groups can add up to less than 1.
      if (!placed) drops += s.weight;
    }
    const char* name = k == 'b' ? "block" : k == 'r' ? "ra" : k == 'n' ? "native" : k == 'd' ? "disp" : "fn";
    t.add(",\"key\":\"%s\",\"rows\":%llu,\"weight\":%llu,\"drops\":%llu,\"top\":[", name,
          static_cast<unsigned long long>(rows), static_cast<unsigned long long>(weight),
          static_cast<unsigned long long>(drops));
    // Each row scans the whole table, at most 256 times 16384 slots, which avoids a sorted copy.
    for (int n = 0; n < top; ++n) {
      // The heaviest remaining group; the lowest slot wins a tie.
      int32_t best = -1;
      for (uint32_t i = 0; i < kSlots; ++i)
        if (groups[i].used && (best < 0 || groups[i].weight > groups[best].weight)) best = static_cast<int32_t>(i);
      if (best < 0) break;
      t.add("%s{\"addr\":\"0x%08X\",\"weight\":%llu,\"share\":%.4f}", n ? "," : "", groups[best].value,
            static_cast<unsigned long long>(groups[best].weight), share(groups[best].weight, weight));
      // Takes the printed group out of the next scan. This uses up the table, so nothing may count
      // into it or search it after this loop.
      groups[best].used = false;
    }
    t.add("]");
  }
  t.close("}");
  t.send();
}

// ---- vsync_query_hle ----

void handle_vsync_query_hle(int id, const char* line) {
  // A missing key reaches the hook as -1, which sets it apart from a client's explicit 0.
  const int enable = json_get_int(line, "enable", -1);
  const int horizon = json_get_int(line, "horizon", -1);
  const int extra = json_get_int(line, "extra", -1);
  const DebugHostHooks* h = debug_host();
  // Stats are members without braces, as the fixed text below shows; the reply supplies the braces
  // and the leading comma.
  char stats[512] = "";
  if (h && h->vsync_query_hle) {
    h->vsync_query_hle(enable, horizon, extra, stats, sizeof stats);
  } else {
    // No vsync-query accelerator in this build: it stays off.
    std::snprintf(stats, sizeof stats,
                  "\"enabled\":0,\"horizon_enabled\":0,\"extra_horizon_enabled\":0,\"horizon_any\":0,\"calls\":0,"
                  "\"handled\":0");
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true%s%s}", id, stats[0] ? "," : "", stats);
}

// ---- xlate ----

void handle_xlate(int id, const char* line) {
  char sub[32] = "stats";
  json_get_str(line, "sub", sub, sizeof sub);
  constexpr int kSize = 1 << 20;
  // One 1 MiB buffer is allocated at the first request and kept for later ones. After a failed
  // allocation the next request tries again. Because the buffer is shared, two calls of this
  // handler must not overlap.
  static char* s_buf = nullptr;
  if (!s_buf) s_buf = static_cast<char*>(std::malloc(kSize));
  if (!s_buf) return debug_reply_error(id, "oom");
  const DebugHostHooks* h = debug_host();
  int n = h && h->xlate_json ? h->xlate_json(sub, s_buf, kSize) : 0;
  if (n <= 0) {
    // No translation tables in this session.
    n = std::snprintf(s_buf, kSize, "{\"enabled\":0,\"entries\":0}");
  }
  // The hook may report a length beyond the buffer, so the index is limited: for n = 1048576 the
  // NUL goes to 1048575. The text copied below is then never longer than n, from which the reply's
  // size is taken.
  s_buf[std::min(n, kSize - 1)] = '\0';
  DebugText t(static_cast<size_t>(n) + 128);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"xlate\":", id);
  t.append(s_buf, std::strlen(s_buf));
  t.close("}");
  t.send();
}

// ---- host_launch_timings ----

void handle_host_launch_timings(int id, const char* line) {
  // The limit of 256 is also what the reply states as "capacity"; keep the two in step.
  const uint32_t count = static_cast<uint32_t>(std::clamp(json_get_int(line, "count", 256), 1, 256));
  std::unique_ptr<DebugLaunchTimingRow[]> rows(new (std::nothrow) DebugLaunchTimingRow[count]());
  DebugText t(static_cast<size_t>(count) * 1100 + 512);
  if (!rows || !t.ok()) return debug_reply_error(id, "alloc failed");
  const DebugHostHooks* h = debug_host();
  uint64_t total = 0, overwritten = 0;
  // The hook's own count is limited again to count, so the loop cannot run past rows. Without the
  // hook, n, total and overwritten stay 0 and the reply has an empty list.
  const uint32_t n = h && h->launch_timings ? std::min(h->launch_timings(rows.get(), count, &total, &overwritten), count) : 0;
  t.add("{\"id\":%d,\"ok\":true,\"clock\":\"steady_us\",\"nested_durations_overlap\":true,\"capacity\":256,"
        "\"total\":%llu,\"overwritten\":%llu,\"entries\":[",
        id, static_cast<unsigned long long>(total), static_cast<unsigned long long>(overwritten));
  for (uint32_t i = 0; i < n; ++i) {
    const DebugLaunchTimingRow& r = rows[i];
    char package[385], feature[385];
    char p[65], f[65];
    // At most 63 bytes of each label are used. Should each of them become a six-character escape,
    // that is 378 characters and a NUL, which fits the 385 bytes of the escaped copy.
    std::snprintf(p, sizeof p, "%.*s", 63, r.package);
    std::snprintf(f, sizeof f, "%.*s", 63, r.feature);
    json_escape_string(package, sizeof package, p);
    json_escape_string(feature, sizeof feature, f);
    // h needs no null test here: n is above 0 only when the hooks exist.
    const char* stage = h->launch_stage_name ? h->launch_stage_name(r.stage) : "unknown";
    t.add("%s{\"seq\":%llu,\"scope_id\":%llu,\"parent_id\":%llu,\"stage\":\"%s\",\"start_us\":%llu,"
          "\"duration_us\":%llu,\"ok\":%u,\"package\":\"%s\",\"feature\":\"%s\",\"labels_truncated\":%u}",
          i ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.scope_id),
          static_cast<unsigned long long>(r.parent_id), stage ? stage : "unknown",
          static_cast<unsigned long long>(r.start_us), static_cast<unsigned long long>(r.duration_us), r.ok, package,
          feature, r.labels_truncated);
  }
  t.close("]}");
  t.send();
}

// ---- resident packs ----

// Runs writer into growing buffers until its text fits: the text, or null
// with *oom set when memory ran out.
template <typename Writer>
std::unique_ptr<char[]> grow_until_fits(const size_t* sizes, int count, Writer writer, bool* oom) {
  *oom = false;
  // Sizes are tried in the order given, so they must ascend. Each attempt runs the writer from the
  // start into a new buffer, so the writer must bear being repeated. Null with *oom false means
  // that even the last size was refused.
  for (int i = 0; i < count; ++i) {
    std::unique_ptr<char[]> buf(new (std::nothrow) char[sizes[i]]);
    if (!buf) {
      *oom = true;
      return nullptr;
    }
    // Gives a writer that reports success without writing anything an empty string instead of
    // unset memory.
    buf[0] = '\0';
    if (writer(buf.get(), static_cast<int>(sizes[i]))) return buf;
  }
  return nullptr;
}

void handle_resident_status(int id, const char*) {
  const DebugHostHooks* h = debug_host();
  if (!h || !h->resident_status_json) {
    // No resident asset packs in this session.
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"packs\":[]}", id);
  }
  // From 4 KiB to 4 MiB in steps of four, so a short status costs one small buffer and the large
  // ones are tried only after a refusal.
  static const size_t kSizes[] = {4u << 10, 16u << 10, 64u << 10, 256u << 10, 1u << 20, 4u << 20};
  bool oom = false;
  auto text = grow_until_fits(kSizes, 6, [&](char* b, int n) { return h->resident_status_json(b, n) != 0; }, &oom);
  if (!text) return debug_reply_error(id, "resident status too large");
  DebugText t(std::strlen(text.get()) + 128);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  // The hook's text becomes the value of "packs" unchanged, so it must be a complete JSON value,
  // unlike the member lists of other hooks.
  t.add("{\"id\":%d,\"ok\":true,\"packs\":", id);
  t.append(text.get(), std::strlen(text.get()));
  t.close("}");
  t.send();
}

void handle_resident_events(int id, const char* line) {
  const int lo_key = json_get_int(line, "frame_lo", 0);
  const int lo = lo_key < 0 ? 0 : lo_key;
  const int hi = json_get_int(line, "frame_hi", -1);
  const int count = json_get_int(line, "count", 4096);
  // A count of zero or less is refused, not clamped, and this is tested before the hook, so the
  // answer is the same with or without resident packs.
  if (count <= 0) return debug_reply_error(id, "count must be positive");
  const DebugHostHooks* h = debug_host();
  if (!h || !h->resident_events_json)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"events\":[]}", id);
  static const size_t kSizes[] = {64u << 10, 256u << 10, 1u << 20, 4u << 20, 16u << 20};
  bool oom = false;
  auto text = grow_until_fits(
      kSizes, 5, [&](char* b, int n) { return h->resident_events_json(b, n, lo, hi, count) != 0; }, &oom);
  if (!text) return debug_reply_error(id, oom ? "alloc failed" : "resident events too large");
  // The object's members are spliced into the reply.
  const char* body = text.get();
  while (*body == ' ' || *body == '\n') ++body;
  // len is kept in step with body while the outer braces come off. Trailing blanks must go before
  // the test for '}', or a final newline would hide it. An empty object "{}" goes from length 2 to
  // 1 to 0, and the reply then leaves out the comma.
  size_t len = std::strlen(body);
  if (*body == '{') ++body, --len;
  while (len && (body[len - 1] == '\n' || body[len - 1] == ' ')) --len;
  if (len && body[len - 1] == '}') --len;
  DebugText t(len + 128);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true%s", id, len ? "," : "");
  t.append(body, len);
  t.close("}");
  t.send();
}

// ---- netplay_status ----

void handle_netplay_status(int id, const char*) {
  const DebugHostHooks* h = debug_host();
  // The hook's text is used only when it reports a positive length, so the comma in the format
  // always has members after it. Otherwise the fixed answer follows, in which "active" alone is
  // looked up.
  char members[1024] = "";
  if (h && h->netplay_status_json && h->netplay_status_json(members, sizeof members) > 0)
    return debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, members);
  // This build has no netplay session: the interface's offline answers.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"active\":%d,\"host\":0,\"rollback\":0,\"architecture\":\"off\",\"max_players\":0,"
      "\"players\":0,\"tick\":0,\"resolved_through\":0,\"stall\":\"off\",\"remote_lead\":0,\"desync\":0,"
      "\"desync_tick\":0,\"local_hash\":0,\"remote_hash\":0}",
      id, psx_netplay_active());
}

}  // namespace

// extern is needed because a const object at namespace scope would otherwise be local to this
// file. The table carries no count; the row of nulls marks its end, so new commands go before it.
extern const DebugCommand kRuntimeStatusCommands[] = {
    {"vsync_query_hle", handle_vsync_query_hle},
    {"gcp_ring", handle_gcp_ring},
    {"xlate", handle_xlate},
    {"host_launch_timings", handle_host_launch_timings},
    {"resident_status", handle_resident_status},
    {"netplay_status", handle_netplay_status},
    {"resident_events", handle_resident_events},
    {"perf", handle_perf},
    {nullptr, nullptr},
};
