// The host performance commands: the phase profile and its hot addresses,
// the host PC profile and its dump, the span and frame-stamp rings and the
// headroom counters.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "base/host_span_ring.h"
#include "debug/debug_protocol.h"
#include "debug/host_sampler.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "platform/dl.h"
#include "platform/file.h"
#include "psx_debug.h"
#include "sampler_internal.h"

namespace {

// Keeps a zero whole from dividing into a NaN, which JSON cannot hold.
double share(uint64_t part, uint64_t whole) { return whole ? static_cast<double>(part) / static_cast<double>(whole) : 0.0; }

// A sequence key: the number when given and not negative, else def.
uint64_t seq_key(const char* line, const char* key, uint64_t def) {
  uint64_t v = 0;
  return debug_get_u64(line, key, &v) ? v : def;
}

void handle_phase_profile(int id, const char* line) {
  const int window = std::clamp(json_get_int(line, "window", 10), 1, 62);
  // The phase sums are kept by second, so the millisecond clock is brought to seconds before it is
  // passed on.
  const uint64_t now_s = debug_phase_now_ms() / 1000u;
  const PhaseSums s = debug_phase_sum(now_s, window);
  // The samples that none of the four phases claims. The subtraction is unsigned, so with 100
  // samples and 102 known it must give 0, not wrap to a huge number. exc is not part of the sum:
  // its share comes on top of the others, which together make up the window.
  const uint64_t known = s.interp + s.native + s.stat + s.gpu;
  const uint64_t other = s.samples > known ? s.samples - known : 0;
  uint64_t all = 0, interp_all = 0;
  debug_phase_lifetime(&all, &interp_all);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"window_s\":%d,\"samples\":%llu,\"interp_samples\":%llu,\"interp_share\":%.4f,"
      "\"native_samples\":%llu,\"native_share\":%.4f,\"static_samples\":%llu,\"static_share\":%.4f,"
      "\"gpu_samples\":%llu,\"gpu_share\":%.4f,\"other_samples\":%llu,\"other_share\":%.4f,\"exc_samples\":%llu,"
      "\"exc_share\":%.4f,\"samples_total\":%llu,\"interp_total\":%llu}",
      id, window, static_cast<unsigned long long>(s.samples), static_cast<unsigned long long>(s.interp),
      share(s.interp, s.samples), static_cast<unsigned long long>(s.native), share(s.native, s.samples),
      static_cast<unsigned long long>(s.stat), share(s.stat, s.samples), static_cast<unsigned long long>(s.gpu),
      share(s.gpu, s.samples), static_cast<unsigned long long>(other), share(other, s.samples),
      static_cast<unsigned long long>(s.exc), share(s.exc, s.samples), static_cast<unsigned long long>(all),
      static_cast<unsigned long long>(interp_all));
}

void handle_phase_hot(int id, const char* line) {
  const int top = std::clamp(json_get_int(line, "top", 20), 1, 64);
  char set[16] = "native";
  json_get_str(line, "set", set, sizeof set);
  // Only the first letter decides: 's' reads the static table, anything else the native one. The
  // reply's "set" names the table that was read.
  const int which = set[0] == 's' ? 1 : 0;
  struct Row {
    uint32_t addr;
    uint64_t count;
  };
  // Kept sorted by falling count while the slots are read. Its 64 rows match the upper limit of
  // top; raise both together.
  Row rows[64];
  int n = 0;
  for (uint32_t i = 0; i < 4096; ++i) {
    uint32_t addr = 0;
    uint64_t count = 0;
    debug_phase_hot_slot(which, i, &addr, &count);
    // Address 0 marks an empty slot, so a sample at guest address 0 could not be listed.
    if (!addr) continue;
    // With the list full, a count that does not beat the last row is dropped. On a tie the row
    // already kept stays.
    if (n == top && count <= rows[n - 1].count) continue;
    // After every kept row of at least this count: the earlier slot stays
    // ahead on a tie.
    int at = n < top ? n : n - 1;
    // Moves smaller rows down to make room. With top = 3 and counts 9, 5, 2, a new 7 starts at the
    // last place, giving up the 2; the 5 moves down, the 9 stops the walk, and the list is 9, 7,
    // 5.
    while (at > 0 && rows[at - 1].count < count) {
      if (at < top) rows[at] = rows[at - 1];
      --at;
    }
    rows[at] = Row{addr, count};
    if (n < top) ++n;
  }
  uint64_t total = 0, drops = 0;
  debug_phase_hot_totals(which, &total, &drops);
  DebugText t(8192);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"set\":\"%s\",\"phase_samples_total\":%llu,\"hash_drops\":%llu,\"top\":[", id,
        which ? "static" : "native", static_cast<unsigned long long>(total), static_cast<unsigned long long>(drops));
  // No new row is begun once the text has 4000 bytes, so the list may end before top rows; the
  // closing brackets are still added. Shares are of the whole table's total, not of the rows
  // shown.
  for (int i = 0; i < n && t.size() <= 3999; ++i)
    t.add("%s{\"addr\":\"0x%08X\",\"samples\":%llu,\"share\":%.4f}", i ? "," : "", rows[i].addr,
          static_cast<unsigned long long>(rows[i].count), share(rows[i].count, total));
  t.close("]}");
  t.send();
}

// The samples of a host_profile or hr_profile_dump request.
struct SampleFilter {
  // A negative value switches a test off, and for frames so does 0. The tests that are on must all
  // pass.
  int frames, frame_lo, frame_hi, pass;
  bool keep(const HostPcSample& s) const {
    // Compares as signed numbers so that a window reaching back before frame 0 works. At frame
    // 1000, frames = 60 keeps samples from frame 940 on. At frame 30 the limit is -30 and early
    // frames are kept, while an unsigned limit would be huge and drop them.
    if (frames >= 1 && static_cast<int32_t>(s.frame) < static_cast<int32_t>(static_cast<uint32_t>(s_frame_count) -
                                                                              static_cast<uint32_t>(frames)))
      return false;
    if (frame_lo >= 0 && s.frame < static_cast<uint32_t>(frame_lo)) return false;
    if (frame_hi >= 0 && s.frame > static_cast<uint32_t>(frame_hi)) return false;
    return pass < 0 || s.render_pass == static_cast<uint32_t>(pass);
  }
};

// The values are matched to the fields by position, so their order must follow the declaration in
// SampleFilter.
SampleFilter read_filter(const char* line) {
  return SampleFilter{json_get_int(line, "frames", -1), json_get_int(line, "frame_lo", -1),
                      json_get_int(line, "frame_hi", -1), json_get_int(line, "pass", -1)};
}

void handle_host_profile(int id, const char* line) {
  const uint64_t since = seq_key(line, "since", 0);
  const SampleFilter f = read_filter(line);
  const int top = std::clamp(json_get_int(line, "top", 60), 1, 400);
  // Read once, so the range stays fixed even if sampling goes on. A sample that can no longer be
  // read is skipped in the loop and not counted.
  const uint64_t seq = host_sampler_seq();
  const uint64_t oldest = seq > HOST_SAMPLER_RING ? seq - HOST_SAMPLER_RING : 0;

  // Bins in first-seen order, found through an open-addressed index.
  constexpr uint32_t kBins = 4096, kIndex = 8192;
  struct Bin {
    uint64_t offset, count;
  };
  std::unique_ptr<Bin[]> bins(new (std::nothrow) Bin[kBins]);
  std::unique_ptr<int32_t[]> index(new (std::nothrow) int32_t[kIndex]);
  if (!bins || !index) return debug_reply_error(id, "oom");
  // -1 marks a free index entry. The index has 8192 entries for at most 4096 bins, so at least
  // half stay free and the endless probe below is sure to meet one. Keep kIndex above kBins.
  std::fill(index.get(), index.get() + kIndex, -1);
  uint32_t nbins = 0;
  uint64_t samples = 0, unbinned = 0;
  for (uint64_t q = std::max(oldest, since); q < seq; ++q) {
    HostPcSample s{};
    if (!host_sampler_get(q, &s) || !f.keep(s)) continue;
    ++samples;
    // The shift leaves the 13 top bits of the product, 0 to 8191, which is exactly the range of
    // kIndex. If kIndex changes, the shift should change with it, as the modulo only keeps the
    // value in range.
    uint32_t h = static_cast<uint32_t>((s.offset * 0x9E3779B97F4A7C15ull) >> 51) % kIndex;
    for (;;) {
      const int32_t b = index[h];
      if (b < 0) {
        // With the bins used up, a new offset is only counted in unbinned, while offsets that
        // already have a bin go on counting. unbinned is part of samples, but is missing from both
        // lists of the reply.
        if (nbins == kBins) {
          ++unbinned;
        } else {
          index[h] = static_cast<int32_t>(nbins);
          bins[nbins++] = Bin{s.offset, 1};
        }
        break;
      }
      if (bins[b].offset == s.offset) {
        ++bins[b].count;
        break;
      }
      h = (h + 1) % kIndex;
    }
  }

  // Modules by name, first-seen order, at most 24 (later names add to the
  // 24th).
  constexpr int kModules = 24;
  char names[kModules][64];
  uint64_t module_count[kModules] = {};
  int nmodules = 0;
  const uintptr_t base = static_cast<uintptr_t>(host_sampler_image_base());
  for (uint32_t i = 0; i < nbins; ++i) {
    char name[64];
    // Offset 0 stands for samples whose PC has no image offset, so no module is looked up for it.
    if (bins[i].offset == 0) {
      std::snprintf(name, sizeof name, "(non-image pc)");
    } else {
      int is_exe = 0;
      char file[64] = "";
      // Offsets are relative to the image base, so adding base gives back the address to look up.
      // The lookup runs once per bin instead of once per sample.
      if (!plat_dl_image_of(base + bins[i].offset, nullptr, file, sizeof file, &is_exe))
        std::snprintf(name, sizeof name, "(unknown)");
      else if (is_exe)
        std::snprintf(name, sizeof name, "(exe)");
      else
        json_escape_string(name, sizeof name, file[0] ? file : "(unknown)");
    }
    int m = 0;
    while (m < nmodules && std::strcmp(names[m], name) != 0) ++m;
    // m already equals the index the new name is about to get, so it needs no change when the name
    // is added. With 24 names taken it is turned back to the last entry. The names are stored
    // escaped, so the reply can print them as they are.
    if (m == nmodules) {
      if (nmodules < kModules) std::memcpy(names[nmodules++], name, sizeof name);
      else m = kModules - 1;
    }
    module_count[m] += bins[i].count;
  }

  // Room for the longest rows: a top row with 16 hex digits and a 20-digit count takes 44 of its
  // 48 bytes, and a module row with a 63-character name takes 89 of its 96.
  DebugText t(static_cast<size_t>(top) * 48 + kModules * 96 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"supported\":%d,\"seq\":%llu,\"image_base\":\"0x%llX\",\"samples\":%llu,"
        "\"unbinned\":%llu,\"top\":[",
        id, host_sampler_supported(), static_cast<unsigned long long>(seq), static_cast<unsigned long long>(base),
        static_cast<unsigned long long>(samples), static_cast<unsigned long long>(unbinned));
  // The largest bins; the first seen wins a tie.
  std::vector<uint32_t> order(nbins);
  // Bin numbers are sorted instead of the bins. They start in first-seen order, which the stable
  // sort keeps among equal counts.
  for (uint32_t i = 0; i < nbins; ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return bins[a].count > bins[b].count; });
  for (uint32_t i = 0; i < nbins && i < static_cast<uint32_t>(top); ++i)
    t.add("%s[\"0x%llX\",%llu]", i ? "," : "", static_cast<unsigned long long>(bins[order[i]].offset),
          static_cast<unsigned long long>(bins[order[i]].count));
  t.add("],\"modules\":[");
  for (int m = 0; m < nmodules; ++m)
    t.add("%s[\"%s\",%llu]", m ? "," : "", names[m], static_cast<unsigned long long>(module_count[m]));
  t.close("]}");
  t.send();
}

// filter is set by the handler and read by write_samples; written is counted there and read back
// for the reply.
struct DumpJob {
  SampleFilter filter;
  uint64_t written;
};

// Runs as the callback of plat_file_write_below and takes its own range of the ring when it is
// called. Returns 0 at the first record that cannot be written, 1 otherwise; an empty selection
// gives an empty file and still succeeds.
int write_samples(FILE* f, void* context) {
  DumpJob* job = static_cast<DumpJob*>(context);
  const uint64_t seq = host_sampler_seq();
  const uint64_t oldest = seq > HOST_SAMPLER_RING ? seq - HOST_SAMPLER_RING : 0;
  for (uint64_t q = oldest; q < seq; ++q) {
    HostPcSample s{};
    if (!host_sampler_get(q, &s) || !job->filter.keep(s)) continue;
    uint8_t rec[24];
    // Bytes are placed by shifts, lowest first, so the file is the same on any host. The offset
    // fills bytes 0 to 7, then come frame at 8, render_pass at 12, last_fn_entry at 16 and
    // in_exception at 20. The reply states the 24-byte record, so a change of layout must be made
    // there too.
    for (int i = 0; i < 8; ++i) rec[i] = static_cast<uint8_t>(s.offset >> (8 * i));
    const uint32_t words[4] = {s.frame, s.render_pass, s.last_fn_entry, s.in_exception};
    for (int w = 0; w < 4; ++w)
      for (int i = 0; i < 4; ++i) rec[8 + 4 * w + i] = static_cast<uint8_t>(words[w] >> (8 * i));
    if (std::fwrite(rec, sizeof rec, 1, f) != 1) return 0;
    ++job->written;
  }
  return 1;
}

void handle_hr_profile_dump(int id, const char* line) {
  char path[512] = "";
  if (!json_get_str(line, "path", path, sizeof path) || !path[0]) return debug_reply_error(id, "missing path");
  // Client-named files stay inside the dumps folder.
  if (!plat_path_stays_below(path)) return debug_reply_error(id, "path must stay inside the dumps folder");
  // Only the frame range comes from the request; "frames" and "pass" are switched off with -1, so
  // a dump ignores these two keys.
  DumpJob job{SampleFilter{-1, json_get_int(line, "frame_lo", -1), json_get_int(line, "frame_hi", -1), -1}, 0};
  if (!plat_file_write_below(debug_dumps_folder(), path, write_samples, &job))
    return debug_reply_error(id, "write failed");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"supported\":%d,\"schema\":2,\"record_bytes\":24,\"guest_pc_kind\":"
      "\"last_entered_function\",\"image_base\":\"0x%llX\",\"seq\":%llu,\"written\":%llu}",
      id, host_sampler_supported(), static_cast<unsigned long long>(host_sampler_image_base()),
      static_cast<unsigned long long>(host_sampler_seq()), static_cast<unsigned long long>(job.written));
}

void handle_host_span_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 4096), 1, static_cast<int>(HOST_SPAN_RING_ENTRIES));
  const uint64_t total = host_span_total();
  const uint64_t oldest = total > HOST_SPAN_RING_ENTRIES ? total - HOST_SPAN_RING_ENTRIES : 0;
  // A start that has left the ring is moved up to the oldest entry. A start at or beyond total is
  // kept, and the reply then has an empty list.
  const uint64_t from = std::max(seq_key(line, "from", 0), oldest);
  DebugText t(static_cast<size_t>(n) * 96 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"now_us\":%llu,\"events\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
        static_cast<unsigned long long>(host_clock_us()));
  int emitted = 0;
  // n limits the events sent, not the entries visited, so an unreadable entry takes no place. Each
  // event begins with its sequence number q, so a client can go on from the last one plus 1.
  for (uint64_t q = from; q < total && emitted < n; ++q) {
    HostSpan s{};
    if (!host_span_get(q, &s)) continue;
    t.add("%s[%llu,\"%s\",%llu,%u,%u,%u,%u]", emitted ? "," : "", static_cast<unsigned long long>(q),
          host_span_kind_name(s.kind), static_cast<unsigned long long>(s.start_us), s.duration_us, s.frame,
          s.on_emu_thread, s.arg);
    ++emitted;
  }
  t.close("]}");
  t.send();
}

void handle_frame_wall_ring(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 20000), 1, static_cast<int>(HOST_FRAME_STAMP_ENTRIES));
  const uint64_t total = host_frame_stamp_total();
  const uint64_t oldest = total > HOST_FRAME_STAMP_ENTRIES ? total - HOST_FRAME_STAMP_ENTRIES : 0;
  const uint64_t from = std::max(seq_key(line, "from", 0), oldest);
  // A frame's six numbers take at most 76 bytes: one of 20 digits, five of 10 and six commas.
  DebugText t(static_cast<size_t>(n) * 80 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  // "f" is one flat list, and "stride" says that six numbers belong to each frame: three frames
  // give 18 numbers, the second starting at index 6.
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"from\":%llu,\"now_us\":%llu,\"stride\":6,\"f\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
        static_cast<unsigned long long>(from), static_cast<unsigned long long>(host_clock_us()));
  int emitted = 0;
  for (uint64_t q = from; q < total && emitted < n; ++q) {
    uint32_t frame = 0, a = 0, b = 0, faults = 0, kib = 0;
    uint64_t us = 0;
    if (!host_frame_stamp_get(q, &frame, &us, &a, &b, &faults, &kib)) continue;
    t.add("%s%u,%llu,%u,%u,%u,%u", emitted ? "," : "", frame, static_cast<unsigned long long>(us), a, b, faults, kib);
    ++emitted;
  }
  t.close("]}");
  t.send();
}

void handle_hr_counters(int id, const char* line) {
  const int want = json_get_int(line, "n", 0);
  const int frames = json_get_int(line, "frames", 0);
  const uint64_t seq = psx_headroom_sequence();
  const uint64_t oldest = seq > HEADROOM_RING ? seq - HEADROOM_RING : 0;
  uint64_t start = 0;
  int64_t n = want;
  // frames asks for the latest records and overrides n and from. With seq 1000, frames = 50 starts
  // at 950 if the ring still holds it. The first test keeps the subtraction from wrapping when
  // fewer records exist, and the start is then the oldest.
  if (frames > 0) {
    n = frames;
    start = seq >= static_cast<uint64_t>(frames) && seq - static_cast<uint64_t>(frames) >= oldest
                ? seq - static_cast<uint64_t>(frames)
                : oldest;
  } else {
    start = std::max(seq_key(line, "from", 0), oldest);
  }
  // A from beyond the end is pulled back to seq, so seq - history_from below cannot wrap and n
  // becomes 0.
  const uint64_t history_from = std::min(start, seq);
  // At most 128 records are sent, counted from the start. If frames = 200 begins at 800, the reply
  // holds 800 to 927 and "history_next" is 928, which a client can pass as from.
  n = std::clamp<int64_t>(n, 0, 128);
  n = std::min<int64_t>(n, static_cast<int64_t>(seq - history_from));
  // One record buffer serves the totals first and each history entry later, so the totals must be
  // printed before the history loop overwrites them. Words 0 to 4 are sequence, frame, cycles and
  // two reset masks; the counters follow from word 5.
  std::unique_ptr<uint64_t[]> rec(new (std::nothrow) uint64_t[HEADROOM_WORDS]);
  DebugText t(static_cast<size_t>(n) * 2600 + 16384);
  if (!rec || !t.ok()) return debug_reply_error(id, "alloc failed");
  psx_headroom_totals(rec.get());
  t.add("{\"id\":%d,\"ok\":true,\"schema\":1,\"enabled\":true,\"frame\":%llu,\"cycles\":%llu,\"seq\":%llu,"
        "\"oldest\":%llu,\"capacity\":%u,\"history_from\":%llu,\"history_next\":%llu,\"history_limit\":128",
        id, static_cast<unsigned long long>(rec[1]), static_cast<unsigned long long>(rec[2]),
        static_cast<unsigned long long>(seq), static_cast<unsigned long long>(oldest), HEADROOM_RING,
        static_cast<unsigned long long>(history_from), static_cast<unsigned long long>(history_from + n));
  for (int i = 0; i < HEADROOM_COUNTERS; ++i)
    t.add(",\"%s\":%llu", psx_headroom_counter_name(i), static_cast<unsigned long long>(rec[5 + i]));
  t.add(",\"memory_supported\":true,\"canonical_memory_supported\":true,\"coverage\":{"
        "\"memory\":\"loads and stores of generated code, the interpreter and the bus helpers\","
        "\"memory_widths\":\"u8, u16 and u32 for inline and helper paths\","
        "\"callback_widths\":\"loads and stores through a CPU record's own callbacks\","
        "\"helper_sources\":\"RAM, scratchpad, device registers and other addresses\","
        "\"callers\":\"generated code and native overlay spans\","
        "\"gpu_hold\":\"DMA GPU holds and native list walks\","
        "\"deadline\":\"device deadlines by their nearest source\","
        "\"block_edges\":\"block and slow-path edges of generated code\"},"
        "\"excluded\":[\"untraced raw peeks\",\"direct host/device buffer access\"],"
        "\"missing\":[\"private callback calls outside maintained CPU bus helpers\"],\"fields\":[");
  // Names the places of the "counts" lists, so that history entries can send bare numbers. Both
  // loops must run over the counters in the same order.
  for (int i = 0; i < HEADROOM_COUNTERS; ++i) t.add("%s\"%s\"", i ? "," : "", psx_headroom_counter_name(i));
  t.add("],\"history\":[");
  for (int64_t k = 0; k < n; ++k) {
    if (!psx_headroom_get(history_from + static_cast<uint64_t>(k), rec.get())) continue;
    t.add("%s{\"seq\":%llu,\"frame\":%llu,\"cycles\":%llu,\"resets\":[\"0x%llX\",\"0x%llX\"],\"counts\":[",
          k ? "," : "", static_cast<unsigned long long>(rec[0]), static_cast<unsigned long long>(rec[1]),
          static_cast<unsigned long long>(rec[2]), static_cast<unsigned long long>(rec[3]),
          static_cast<unsigned long long>(rec[4]));
    for (int i = 0; i < HEADROOM_COUNTERS; ++i)
      t.add("%s%llu", i ? "," : "", static_cast<unsigned long long>(rec[5 + i]));
    t.add("]}");
  }
  t.close("]}");
  t.send();
}

}  // namespace

// As with the other command table, extern makes the const array visible outside, and the null row
// must stay last.
extern const DebugCommand kSamplerCommands[] = {
    {"phase_profile", handle_phase_profile},
    {"phase_hot", handle_phase_hot},
    {"host_profile", handle_host_profile},
    {"hr_profile_dump", handle_hr_profile_dump},
    {"hr_counters", handle_hr_counters},
    {"host_span_ring", handle_host_span_ring},
    {"frame_wall_ring", handle_frame_wall_ring},
    {nullptr, nullptr},
};
