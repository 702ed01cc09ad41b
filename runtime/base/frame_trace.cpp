// The frame trace recorder and its exports. One record is open at a time
// and becomes visible when committed; records are overwritten after the
// capacity's worth of newer ones. Counters saturate instead of wrapping.
#include "base/frame_trace.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Collects timings, counters and flags for one frame at a time in s_pending, then copies the
// finished record into a ring that the read, JSON, Chrome trace and CSV calls walk. A frame runs
// from psx_frame_trace_open through the setters, which do nothing while no record is open, to
// psx_frame_trace_commit. Sequence numbers tie writer and readers together: a record's number
// gives its slot, and readers check it before using the slot. The state is plain globals without a
// lock, so calls must not overlap.
FrameTraceRecord s_ring[PSX_FRAME_TRACE_MAX_CAP];
// Must stay a power of two no larger than the ring, since slots are found with & (s_cap - 1).
uint32_t s_cap = 2048;
FrameTraceRecord s_pending;
int s_have_open = 0;
// A new record opens only after the last was committed, so s_opened equals s_committed, plus one
// while a record is open. Readers rely on this to take s_committed as the newest sequence number.
uint64_t s_opened = 0, s_committed = 0, s_missing = 0;
uint64_t s_mono_high = 0;
uint64_t s_last_publish_ms = 0;
int s_have_publish = 0;
int s_enabled = 0, s_configured = 0;
uint64_t (*s_clock)(void) = nullptr;
char s_runtime[128] = "";
uint32_t s_target_period_us = 0;

// Indexed by stage number, so the order must match the stage constants callers pass. A missing
// name would leave a null pointer that the exports hand to %s.
const char* const kStages[PSX_FRAME_TRACE_STAGES] = {
    "guest_sim",     "pair_total",    "eye_begin_l",   "eye_guest_l",    "eye_end_l",        "eye_restore_l",
    "eye_begin_r",   "eye_guest_r",   "eye_end_r",     "eye_restore_r",  "xr_wait_frame",    "xr_begin_frame",
    "xr_acquire",    "xr_wait_image", "xr_copy",       "xr_release",     "xr_end_frame",     "pose_age",
    "hud_capture",   "hud_draw",      "hud_readback",  "game_env",       "game_world",       "game_text",
    "game_traverse", "game_icon",     "game_submit",   "game_laser",     "game_select",      "snapshot_extract",
    "snapshot_publish", "xr_locate",  "host_prep"};
// First use without a configure call settles on disabled with the current capacity; a later
// explicit configure still takes effect.
void ensure_configured() {
  if (!s_configured) psx_frame_trace_configure(0, nullptr);
}

// Adds in 64 bits so the carry is seen: 0xFFFFFFF0 + 0x20 is 0x100000010, which is stored as
// 0xFFFFFFFF.
uint32_t sat_add(uint32_t a, uint64_t b) {
  const uint64_t s = static_cast<uint64_t>(a) + b;
  return s > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(s);
}

// Takes the array by reference, so only 24-byte fields compile; longer text is cut to 23
// characters plus the terminator.
void copy_text(char (&dst)[24], const char* src) { std::snprintf(dst, sizeof dst, "%s", src); }

// Appends to a bounded buffer and keeps the full length.
struct Out {
  char* p;
  int size;
  // Counts text that did not fit as well, and is wider than int so that a long export cannot
  // overflow it.
  long long len = 0;
  // One call carries at most 1023 bytes, the room in tmp, so long output has to be split over
  // several calls.
  void add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char tmp[1024];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(tmp, sizeof tmp, format, ap);
    va_end(ap);
    if (n <= 0) return;
    // vsnprintf returns the length before cutting, so it is limited to what tmp really holds.
    const int m = std::min<int>(n, static_cast<int>(sizeof tmp) - 1);
    // With a null p only the length grows, which makes a measuring pass. With size 10, len 7 and m
    // 5, two bytes are copied, len becomes 12 and byte 9 stays free for the terminator.
    if (p && len < size - 1) {
      const long long room = size - 1 - len;
      std::memcpy(p + len, tmp, static_cast<size_t>(std::min<long long>(room, m)));
    }
    len += m;
  }
  // A result of size or more means the text was cut; a buffer of result + 1 bytes would hold it.
  int finish() {
    if (p && size > 0) p[std::min<long long>(len, size - 1)] = '\0';
    return static_cast<int>(std::min<long long>(len, 0x7FFFFFFF));
  }
};

// JSON string escaping: backslash and quote escaped, line feed as \n,
// other control characters as \u00XX.
std::string escape(const char* s, size_t max) {
  std::string out;
  for (size_t i = 0; s[i] && i < max; ++i) {
    // Where char is signed, bytes from 0x80 up would be negative and pass for control characters;
    // as unsigned they are copied unchanged.
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c < 0x20) {
      char b[8];
      std::snprintf(b, sizeof b, "\\u%04X", c);
      out += b;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The records an export covers, oldest first, by their slots.
template <typename F>
void for_selected(unsigned max, F f) {
  // A max of 0 means all records held. With 3000 committed and a capacity of 2048 the walk covers
  // 953 to 3000; with max 10 it covers 2991 to 3000.
  uint64_t n = std::min<uint64_t>(s_committed, s_cap);
  if (max > 0 && max < n) n = max;
  for (uint64_t seq = s_committed - n + 1; seq <= s_committed && n; ++seq) {
    const FrameTraceRecord& r = s_ring[(seq - 1) & (s_cap - 1)];
    // A capacity change moves the slot a number maps to. After going from 2048 to 64, record 100
    // is looked up in slot 35, not 99, and the mismatch skips it.
    if (r.seq == seq) f(r);
  }
}

bool length_only(char* out, int size, int* result) {
  // Despite the name this filters out unusable sizes, for which the export returns 0. A null out
  // with a size of 0 or more passes and yields the needed length.
  if (size < 0 || (out && size == 0)) {
    *result = 0;
    return true;
  }
  return false;
}

}  // namespace

extern "C" {

void psx_frame_trace_configure(int on, const char* cap) {
  s_enabled = on ? 1 : 0;
  if (cap && *cap) {
    // Base 0 accepts decimal, 0x hex and leading-zero octal. Text without a number gives 0, which
    // like anything below 64 keeps the present capacity.
    const long long v = std::strtoll(cap, nullptr, 0);
    if (v >= 64) {
      // Rounds up to a power of two for the slot mask: 100 gives 128. The ring is not cleared
      // here.
      uint32_t c = 64;
      while (c < v && c < PSX_FRAME_TRACE_MAX_CAP) c <<= 1;
      s_cap = c;
    }
  }
  s_configured = 1;
}

int psx_frame_trace_enabled(void) {
  ensure_configured();
  return s_enabled;
}

// Only opening checks this switch, so a record already open can still be filled and committed
// after disabling.
int psx_frame_trace_set_enabled(int on) {
  ensure_configured();
  s_enabled = on != 0;
  return s_enabled;
}

void psx_frame_trace_set_clock(uint64_t (*clock_ms)(void)) { s_clock = clock_ms; }

// Discards an open record and restarts numbering at 1; the enabled state, capacity and clock are
// kept.
void psx_frame_trace_reset(void) {
  // Leaves seq 0 in the slots, which no reader looks for because numbering starts at 1.
  std::memset(s_ring, 0, sizeof s_ring);
  std::memset(&s_pending, 0, sizeof s_pending);
  s_runtime[0] = '\0';
  s_mono_high = s_missing = s_committed = s_opened = 0;
  s_last_publish_ms = 0;
  s_have_publish = 0;
  s_have_open = 0;
  s_target_period_us = 0;
}

int psx_frame_trace_session(const char* runtime, uint32_t target_period_us) {
  if (!psx_frame_trace_enabled()) return 0;
  s_target_period_us = target_period_us;
  // Compares only the 127 characters that can be stored, so a longer name matches its own cut
  // copy. A null name keeps the earlier one.
  if (runtime && std::strncmp(runtime, s_runtime, sizeof s_runtime - 1) != 0)
    std::snprintf(s_runtime, sizeof s_runtime, "%s", runtime);
  return 1;
}

int psx_frame_trace_open(void) {
  ensure_configured();
  // Returns 0 without touching a record that is still open; it must be committed first.
  if (!s_enabled || s_have_open) return 0;
  std::memset(&s_pending, 0, sizeof s_pending);
  s_pending.seq = s_opened + 1;
  // Stands for no failed eye, since 0 is a valid eye index.
  s_pending.eye_failed = -1;
  const uint64_t now = s_clock ? s_clock() : 0;
  // Times are held at the highest seen, so a clock that steps back, or none at all, cannot make
  // the age subtraction in commit go below zero.
  s_pending.open_ms = std::max(now, s_mono_high);
  s_mono_high = s_pending.open_ms;
  ++s_opened;
  s_have_open = 1;
  return 1;
}

void psx_frame_trace_add(unsigned stage, uint64_t us) {
  // Repeated calls for a stage within a frame add up.
  if (s_have_open && stage < PSX_FRAME_TRACE_STAGES) s_pending.stages_us[stage] = sat_add(s_pending.stages_us[stage], us);
}

void psx_frame_trace_ids(uint64_t guest_frame, uint64_t guest_cycle) {
  if (!s_have_open) return;
  s_pending.guest_frame = guest_frame;
  s_pending.guest_cycle = guest_cycle;
}

void psx_frame_trace_attempt(uint64_t attempt, uint32_t shed, uint32_t shed_ms) {
  if (!s_have_open) return;
  s_pending.attempt = attempt;
  s_pending.shed = shed;
  s_pending.shed_ms = shed_ms;
  // Only ever set here: a later call with shed 0 replaces the count but leaves the flag.
  if (shed) s_pending.flags |= PSX_FT_SHED;
}

void psx_frame_trace_result(int published, uint64_t pair_id, int eye_failed, const char* failure) {
  if (!s_have_open) return;
  s_pending.pair_id = pair_id;
  s_pending.eye_failed = eye_failed < 0 ? -1 : eye_failed;
  if (published) {
    // Overrides a source given earlier. An unpublished result leaves the field alone, so
    // psx_frame_trace_source can still fill it.
    s_pending.source = 1;
    s_pending.flags |= PSX_FT_PUBLISHED;
  } else {
    s_pending.flags |= PSX_FT_STALE;
    // A frame without a failure text counts as stale but not as failed.
    if (failure && *failure) {
      s_pending.flags |= PSX_FT_FAILED;
      copy_text(s_pending.failure, failure);
    }
  }
}

void psx_frame_trace_source(int source) {
  // The first non-zero source stands, including the 1 set by a published result.
  if (s_have_open && s_pending.source == 0) s_pending.source = static_cast<uint8_t>(source);
}

void psx_frame_trace_draw(unsigned eye, uint32_t prims, uint32_t tex_prims) {
  if (!s_have_open || eye > 1) return;
  (eye ? s_pending.prims_r : s_pending.prims_l) = prims;
  (eye ? s_pending.tex_prims_r : s_pending.tex_prims_l) = tex_prims;
  // Holds the eye reported last, not a sum: left 100 then right 120 leaves 120 here.
  s_pending.prims = prims;
  s_pending.tex_prims = tex_prims;
}

void psx_frame_trace_eye_cycles(unsigned eye, uint32_t cycles) {
  if (!s_have_open || eye > 1) return;
  (eye ? s_pending.cycles_r : s_pending.cycles_l) = cycles;
}

void psx_frame_trace_gpu(uint64_t bytes, uint32_t leaks) {
  if (!s_have_open) return;
  // Adds up over the frame, unlike the GPU sample values, which are replaced.
  s_pending.tex_bytes += bytes;
  s_pending.vram_leaks = sat_add(s_pending.vram_leaks, leaks);
}

void psx_frame_trace_gpu_sample(uint32_t scene_us, uint32_t present_us, uint32_t age_frames) {
  if (!s_have_open) return;
  s_pending.gpu_scene_us = scene_us;
  s_pending.gpu_present_us = present_us;
  s_pending.gpu_sample_age_frames = age_frames;
}

void psx_frame_trace_xr_cadence(uint32_t delta_us, int fresh) {
  if (!s_have_open) return;
  s_pending.xr_display_delta_us = delta_us;
  if (fresh) {
    s_pending.xr_submit_fresh = 1;
  } else {
    s_pending.flags |= PSX_FT_XR_REPEAT;
    s_pending.xr_submit_fresh = 0;
  }
}

void psx_frame_trace_flag(uint32_t bits) {
  if (s_have_open) s_pending.flags |= bits;
}

void psx_frame_trace_note(const char* text) {
  if (s_have_open && text) copy_text(s_pending.note, text);
}

void psx_frame_trace_io(const char* text) {
  if (!s_have_open) return;
  s_pending.flags |= PSX_FT_IO;
  // Shares the note field with psx_frame_trace_note, so the later text wins; a null text sets the
  // flag and keeps the note.
  if (text) copy_text(s_pending.note, text);
}

void psx_frame_trace_commit(void) {
  if (!s_have_open) return;
  bool timed = false;
  for (uint32_t us : s_pending.stages_us) timed = timed || us != 0;
  // A shed frame is expected to have no stage times, so it is not counted as missing.
  if (!timed && !(s_pending.flags & PSX_FT_SHED)) {
    ++s_missing;
    s_pending.flags |= PSX_FT_NO_TELEMETRY;
  }
  if (s_pending.flags & PSX_FT_PUBLISHED) {
    s_have_publish = 1;
    // Ages run from open time to open time: published at 5000 and stale at 5032 gives 32 ms.
    // Before the first publish the age stays 0.
    s_last_publish_ms = s_pending.open_ms;
    s_pending.pair_age_ms = 0;
  } else if (s_have_publish) {
    s_pending.pair_age_ms = s_pending.open_ms - s_last_publish_ms;
  }
  // Must use the same slot formula as the readers: record 1 goes to slot 0, and with a capacity of
  // 2048 record 2049 replaces it.
  s_ring[(s_pending.seq - 1) & (s_cap - 1)] = s_pending;
  ++s_committed;
  s_have_open = 0;
}

uint32_t psx_frame_trace_capacity(void) { return s_cap; }
uint64_t psx_frame_trace_committed(void) { return s_committed; }
uint64_t psx_frame_trace_dropped(void) { return s_committed > s_cap ? s_committed - s_cap : 0; }
uint64_t psx_frame_trace_missing(void) { return s_missing; }

int psx_frame_trace_read(FrameTraceRecord* out, unsigned max) {
  if (!out) return 0;
  int n = 0;
  // Here a max of 0 copies nothing, unlike the text exports. The caller's array needs room for max
  // records.
  const uint64_t held = std::min<uint64_t>({static_cast<uint64_t>(max), s_committed, s_cap});
  for (uint64_t seq = s_committed - held + 1; seq <= s_committed && held; ++seq) {
    const FrameTraceRecord& r = s_ring[(seq - 1) & (s_cap - 1)];
    if (r.seq == seq) out[n++] = r;
  }
  return n;
}

const char* psx_frame_trace_stage_name(unsigned stage) {
  return stage < PSX_FRAME_TRACE_STAGES ? kStages[stage] : "?";
}

int psx_frame_trace_flag_names(uint32_t flags, char* out, int size) {
  // In bit order: published, stale, shed, failed, xr_empty, scene, io,
  // no_telemetry, baseline_reused, xr_repeat.
  static const char* const kByBit[10] = {"published", "stale", "shed",         "failed",          "xr_empty",
                                         "scene",     "io",    "no_telemetry", "baseline_reused", "xr_repeat"};
  Out o{out, size};
  bool first = true;
  // The bit number picks the name, so the table must follow the flag values: 0x5 gives
  // "published|shed". Higher bits are ignored and no flags give an empty string.
  for (int b = 0; b < 10; ++b)
    if (flags & (1u << b)) {
      o.add("%s%s", first ? "" : "|", kByBit[b]);
      first = false;
    }
  return o.finish();
}

int psx_frame_trace_to_json(char* out, int size, unsigned max) {
  int r;
  // Callers can pass a null out to learn the length, then call again with one byte more; a cut
  // result is not valid JSON.
  if (length_only(out, size, &r)) return r;
  Out o{out, size};
  o.add("{\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,\"runtime\":\"%s\","
        "\"target_period_us\":%u,\"records\":[",
        s_enabled, s_cap, static_cast<unsigned long long>(s_committed),
        static_cast<unsigned long long>(psx_frame_trace_dropped()), static_cast<unsigned long long>(s_missing),
        escape(s_runtime, 255).c_str(), s_target_period_us);
  bool first = true;
  for_selected(max, [&](const FrameTraceRecord& t) {
    o.add("%s{\"seq\":%llu,\"open_ms\":%llu,\"guest_frame\":%llu,\"guest_cycle\":%llu,\"attempt\":%llu,"
          "\"pair_id\":%llu,\"pair_age_ms\":%llu,\"source\":%u,\"eye_failed\":%d,\"shed\":%u,\"shed_ms\":%u,"
          "\"prims\":%u,\"tex_prims\":%u,\"prims_l\":%u,\"prims_r\":%u,\"tex_prims_l\":%u,\"tex_prims_r\":%u,"
          "\"cycles_l\":%u,\"cycles_r\":%u,\"vram_leaks\":%u,\"tex_bytes\":%llu,\"flags\":%u,\"gpu_scene_us\":%u,"
          "\"gpu_present_us\":%u,\"gpu_sample_age_frames\":%u,\"xr_display_delta_us\":%u,\"xr_submit_fresh\":%u,"
          "\"failure\":\"%s\",\"note\":\"%s\",\"stages_us\":{",
          first ? "" : ",", static_cast<unsigned long long>(t.seq), static_cast<unsigned long long>(t.open_ms),
          static_cast<unsigned long long>(t.guest_frame), static_cast<unsigned long long>(t.guest_cycle),
          static_cast<unsigned long long>(t.attempt), static_cast<unsigned long long>(t.pair_id),
          static_cast<unsigned long long>(t.pair_age_ms), t.source, t.eye_failed, t.shed, t.shed_ms, t.prims,
          t.tex_prims, t.prims_l, t.prims_r, t.tex_prims_l, t.tex_prims_r, t.cycles_l, t.cycles_r, t.vram_leaks,
          static_cast<unsigned long long>(t.tex_bytes), t.flags, t.gpu_scene_us, t.gpu_present_us,
          t.gpu_sample_age_frames, t.xr_display_delta_us, t.xr_submit_fresh,
          escape(t.failure, sizeof t.failure).c_str(), escape(t.note, sizeof t.note).c_str());
    // Stages are added one by one to keep each piece within the limit of Out::add.
    for (unsigned s = 0; s < PSX_FRAME_TRACE_STAGES; ++s) o.add("%s\"%s\":%u", s ? "," : "", kStages[s], t.stages_us[s]);
    o.add("}}");
    first = false;
  });
  o.add("]}");
  return o.finish();
}

int psx_frame_trace_to_chrome_json(char* out, int size, unsigned max) {
  int r;
  if (length_only(out, size, &r)) return r;
  Out o{out, size};
  o.add("{\"traceEvents\":[");
  bool first = true;
  for_selected(max, [&](const FrameTraceRecord& t) {
    // All ten names with their separators take 84 characters, so this cannot be cut.
    char flags[160];
    psx_frame_trace_flag_names(t.flags, flags, sizeof flags);
    // Chrome trace times are in microseconds, while open_ms is in milliseconds.
    uint64_t ts = t.open_ms * 1000;
    for (unsigned s = 0; s < PSX_FRAME_TRACE_STAGES; ++s) {
      if (!t.stages_us[s]) continue;
      o.add("%s{\"name\":\"%s\",\"ph\":\"X\",\"ts\":%llu,\"dur\":%llu,\"pid\":1,\"tid\":1,\"args\":{\"seq\":%llu,"
            "\"attempt\":%llu,\"pair_id\":%llu,\"flags\":\"%s\"}}",
            first ? "" : ",", kStages[s], static_cast<unsigned long long>(ts),
            static_cast<unsigned long long>(t.stages_us[s]), static_cast<unsigned long long>(t.seq),
            static_cast<unsigned long long>(t.attempt), static_cast<unsigned long long>(t.pair_id), flags);
      // Stages are laid end to end in table order, not at their real start times: open_ms 5 with
      // stages of 300 and 200 us gives events at 5000 and 5300.
      ts += t.stages_us[s];
      // Cleared per event rather than per record, because a record without stage times writes none
      // and must not cause a stray comma.
      first = false;
    }
  });
  o.add("]}");
  return o.finish();
}

int psx_frame_trace_to_csv(char* out, int size, unsigned max) {
  int r;
  if (length_only(out, size, &r)) return r;
  Out o{out, size};
  // The column order must match the row format below; streak_ms carries shed_ms.
  o.add("seq,open_ms,guest_frame,guest_cycle,attempt,pair_id,pair_age_ms,source,eye_failed,flags,shed,streak_ms,"
        "prims,tex_prims,prims_l,prims_r,tex_prims_l,tex_prims_r,cycles_l,cycles_r,vram_leaks,tex_bytes,"
        "xr_display_delta_us,xr_submit_fresh,gpu_scene_us,gpu_present_us,gpu_sample_age_frames");
  for (const char* s : kStages) o.add(",%s", s);
  o.add(",failure,note\n");
  for_selected(max, [&](const FrameTraceRecord& t) {
    char flags[160];
    psx_frame_trace_flag_names(t.flags, flags, sizeof flags);
    o.add("%llu,%llu,%llu,%llu,%llu,%llu,%llu,%u,%d,\"%s\",%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%u,%llu,%u,%u,%u,%u,%u",
          static_cast<unsigned long long>(t.seq), static_cast<unsigned long long>(t.open_ms),
          static_cast<unsigned long long>(t.guest_frame), static_cast<unsigned long long>(t.guest_cycle),
          static_cast<unsigned long long>(t.attempt), static_cast<unsigned long long>(t.pair_id),
          static_cast<unsigned long long>(t.pair_age_ms), t.source, t.eye_failed, flags, t.shed, t.shed_ms, t.prims,
          t.tex_prims, t.prims_l, t.prims_r, t.tex_prims_l, t.tex_prims_r, t.cycles_l, t.cycles_r, t.vram_leaks,
          static_cast<unsigned long long>(t.tex_bytes), t.xr_display_delta_us, t.xr_submit_fresh, t.gpu_scene_us,
          t.gpu_present_us, t.gpu_sample_age_frames);
    // Same order as the stage names in the header line.
    for (uint32_t us : t.stages_us) o.add(",%u", us);
    char failure[25], note[25];
    std::snprintf(failure, sizeof failure, "%s", t.failure);
    std::snprintf(note, sizeof note, "%s", t.note);
    o.add(",\"%s\",\"%s\"\n", failure, note);
  });
  return o.finish();
}

}  // extern "C"
