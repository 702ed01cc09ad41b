// The guest's time sources and the motion decoder: the three root
// counters, the distance to the next device event, the vblank and
// video-timing counters, the MDEC state and event trace, the FMV auto-skip
// settings and the SIO pacing state. They read the devices and change
// nothing; mdec_trace_clear only wipes the MDEC trace.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "core/exceptions.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "devices/dma.h"
#include "devices/mdec.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "gpu/gpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {

// Takes one snapshot of all three counters first, so the entries of a reply belong to the same
// moment. Each channel is then printed into its own buffer, and the three pieces are joined in the
// final send.
void handle_timers_state(int id, const char*) {
  uint16_t count[3], target[3];
  uint32_t mode[3], remainder[3];
  int32_t toggle[3];
  timers_get_snapshot(count, mode, target, toggle, remainder);
  // With every number at its widest an entry stays below 100 characters, so 192 bytes leave room.
  // A field added to the format uses up this margin.
  char body[3][192];
  for (int ch = 0; ch < 3; ++ch)
    // The register bits only: the one-shot latch and hold bits are internal.
    std::snprintf(body[ch], sizeof body[ch],
                  "{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}", ch,
                  count[ch], mode[ch] & 0x1FFFu, target[ch], toggle[ch], remainder[ch]);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"timers\":[%s,%s,%s]}", id, body[0], body[1], body[2]);
}

// The mask is read once and handed to all four device queries, so their distances answer for the
// same set of enabled interrupts. The combined figure comes from its own call, which takes no
// mask.
void handle_cycles_to_next_event(int id, const char*) {
  const uint32_t mask = interrupts_get_mask();
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"i_stat\":\"0x%08X\",\"i_mask\":\"0x%08X\",\"cycles_to_next_event\":%u,\"timers\":%u,"
      "\"cdrom\":%u,\"dma\":%u,\"sio\":%u}",
      id, interrupts_get_stat(), mask, cycles_to_next_event(), timers_cycles_to_irq(mask), cdrom_cycles_to_irq(mask),
      dma_cycles_to_irq(mask), sio_cycles_to_irq(mask));
}

// Deliveries are counted per pending line when the guest's handler returns.
void handle_vblank_rate(int id, const char*) {
  // The delivery array is indexed by interrupt line: slot 0 here is vblank, and handle_fmv_state
  // reads slot 2 for the CD-ROM. The 64-bit counters are cast because %llu needs exactly unsigned
  // long long.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
      "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
      "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, static_cast<unsigned long long>(g_vblank_raise_count),
      static_cast<unsigned long long>(g_exc_src_deliveries[0]),
      static_cast<unsigned long long>(g_pollhack_vblank_count),
      g_doff_min_last, g_doff_max_last, g_doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC",
      g_psx_vblank_cycles, g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

// Takes int64_t because the owner arrives as slot 7 of the pace array. A code outside 0 to 2 still
// gives a printable word.
const char* bus_owner_name(int64_t owner) {
  switch (owner) {
    case 0: return "none";
    case 1: return "card";
    case 2: return "pad";
    default: return "unknown";
  }
}

// The slots have meaning by position only. The format prints p[0] to p[15] in order, with one
// exception: timing_active comes from a separate call and sits between p[1] and p[2]. Moving a key
// means moving its argument too.
void handle_pace_state(int id, const char*) {
  // The callee gets no size, so this length must match the number of slots it fills.
  int64_t p[16];
  sio_get_pace_state(p);
  // int64_t is plain long on some platforms, while %lld needs long long.
  auto ll = [](int64_t v) { return static_cast<long long>(v); };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_model\":\"%s\",\"sio_quantum_cycles\":%lld,\"timing_active\":%d,"
      "\"shift_active\":%lld,\"shift_remaining\":%lld,\"tx_buffered\":%lld,\"ack_active\":%lld,\"ack_remaining\":%lld,"
      "\"bus_owner\":\"%s\",\"bus_byte_index\":%lld,\"tx_writes_buffered\":%lld,\"tx_writes_dropped_busy\":%lld,"
      "\"tx_writes_dropped_cross_device\":%lld,\"tx_buffer_promoted\":%lld,\"tx_buffer_promoted_during_card\":%lld,"
      "\"pad_byte_processed_in_card_data\":%lld,\"cross_device_pad_during_card\":%lld}",
      id, p[0] ? "cycle_paced" : "access_legacy", ll(p[1]), sio_timing_active(), ll(p[2]), ll(p[3]), ll(p[4]),
      ll(p[5]), ll(p[6]), bus_owner_name(p[7]), ll(p[8]), ll(p[9]), ll(p[10]), ll(p[11]), ll(p[12]), ll(p[13]),
      ll(p[14]), ll(p[15]));
}

// ---- The motion decoder ----

void handle_mdec_state(int id, const char*) {
  // The state is copied into a local struct and printed from there. Only trace_total is read
  // separately: it is the same event total that mdec_trace uses for its window, so a client can
  // keep it and later pass it as seq_lo to skip the events before it.
  MdecDebugState m;
  mdec_debug_get_state(&m);
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"command\":\"0x%08X\",\"expected_halfwords\":%u,\"input_count\":%u,"
      "\"output_size\":%u,\"output_pos\":%u,\"output_depth\":%u,\"output_signed\":%u,\"output_bit15\":%u,"
      "\"busy\":%u,\"input_full\":%u,\"enable_dma_in\":%u,\"enable_dma_out\":%u,\"last_status\":\"0x%08X\","
      "\"decode_macroblocks\":%u,\"decode_blocks\":%u,\"decode_stop_reason\":%u,\"decode_input_pos\":%u,"
      "\"decode_input_end\":%u,\"dma_in_words\":%u,\"dma_out_words\":%u,\"dma_read_underflows\":%u,"
      "\"trace_total\":%llu}",
      id, m.command, m.expected_halfwords, m.input_count, m.output_size, m.output_pos, m.output_depth,
      m.output_signed, m.output_bit15, m.busy, m.input_full, m.enable_dma_in, m.enable_dma_out, m.last_status,
      m.decode_macroblocks, m.decode_blocks, m.decode_stop_reason, m.decode_input_pos, m.decode_input_end,
      m.dma_in_words, m.dma_out_words, m.dma_read_underflows,
      static_cast<unsigned long long>(mdec_debug_get_event_total()));
}

// The kind is the index into the table, so the order of the names is fixed: 3 gives "cmd_begin",
// 11 gives "read_underflow", and 12 or more gives "unknown". The argument is unsigned, so the
// upper bound is the only check needed.
const char* mdec_kind_name(uint32_t kind) {
  static const char* const kNames[] = {"unknown",       "reset",        "ctrl_write",    "cmd_begin",
                                       "cmd_done",      "decode_done",  "dma_in_start",  "dma_in_end",
                                       "dma_out_start", "dma_out_end",  "output_drained", "read_underflow"};
  return kind < sizeof kNames / sizeof kNames[0] ? kNames[kind] : "unknown";
}

// Picks a window of sequence numbers, copies the events out of the ring, then prints the copy. Two
// limits apply together: seq_lo and seq_hi choose the window, and count caps how many events are
// copied from it.
void handle_mdec_trace(int id, const char* line) {
  // A count of 0 or less becomes 1, so the allocation below is never of zero size, and a huge
  // count is cut to the ring's capacity.
  const uint32_t count =
      static_cast<uint32_t>(std::clamp(json_get_int(line, "count", 256), 1, static_cast<int>(MDEC_TRACE_ENTRIES)));
  const uint64_t total = mdec_debug_get_event_total();
  const uint64_t oldest = debug_ring_oldest(total, MDEC_TRACE_ENTRIES);
  // The default window is the last 256 events: a total of 1000 gives 744 to 1000. With a total of
  // 100 the low end is 0, since the unsigned subtraction would wrap. A larger count alone does not
  // widen this window; seq_lo has to be lowered as well.
  uint64_t hi = total, lo = total >= 256 ? total - 256 : 0;
  debug_get_u64(line, "seq_hi", &hi);
  debug_get_u64(line, "seq_lo", &lo);
  // The limits are applied after the client's values are read, so neither end can reach outside
  // what the ring holds. They do not order the two ends: seq_lo 2000 with a total of 1000 leaves
  // lo above hi, which the copy step treats as an empty window.
  hi = std::min(hi, total);
  lo = std::max(lo, oldest);
  // The deleter is std::free because the block comes from malloc. It releases the events on each
  // return path, including the second "oom" reply.
  std::unique_ptr<MdecTraceEntry, decltype(&std::free)> events(
      static_cast<MdecTraceEntry*>(std::malloc(sizeof(MdecTraceEntry) * count)), &std::free);
  if (!events) return debug_reply_error(id, "oom");
  const uint32_t copied = lo < hi ? mdec_debug_copy_events(lo, hi, events.get(), count) : 0;
  // Reserves 384 bytes for each event and 256 for the header, so 256 events take 98560 bytes. A
  // longer entry format needs a larger factor here.
  DebugText t(static_cast<size_t>(copied) * 384 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"seq_lo\":%llu,\"seq_hi\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(oldest),
        static_cast<unsigned long long>(lo), static_cast<unsigned long long>(hi));
  for (uint32_t i = 0; i < copied; ++i) {
    const MdecTraceEntry& e = events.get()[i];
    // The comma goes before each entry but the first. The loop stops at the first entry the text
    // buffer refuses.
    if (!t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"value\":%u,\"command\":\"0x%08X\","
               "\"input_count\":%u,\"expected_halfwords\":%u,\"output_size\":%u,\"output_pos\":%u,"
               "\"macroblocks\":%u,\"blocks\":%u,\"stop_reason\":%u,\"underruns\":%u}",
               i ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, mdec_kind_name(e.kind), e.value,
               e.command, e.input_count, e.expected_halfwords, e.output_size, e.output_pos, e.macroblocks, e.blocks,
               e.stop_reason, e.underruns))
      break;
  }
  // "emitted" counts the events copied.
  debug_text_send_emitted(t, copied);
}

void handle_mdec_trace_clear(int id, const char*) {
  mdec_debug_clear();
  debug_reply_ok(id);
}

// Joins figures from the host's settings, the motion decoder, the CD-ROM, the exception counters
// and the pad in one reply. The settings keep the defaults below when the host has no fmv_config
// hook.
void handle_fmv_state(int id, const char*) {
  int32_t auto_skip = 0, no_xa_hold = 0;
  uint32_t total_table = 0, movie_id = 0;
  const char* path = "(null)";
  const DebugHostHooks* h = debug_host();
  if (h && h->fmv_config) h->fmv_config(&auto_skip, &total_table, &movie_id, &no_xa_hold, &path);
  char escaped[1024];
  // The hook may set the path to null although it started as text, so it is tested again here.
  // Escaping keeps backslashes and quotes in a path from breaking the JSON string.
  json_escape_string(escaped, sizeof escaped, path ? path : "(null)");
  MdecDebugState m;
  mdec_debug_get_state(&m);
  // CD-ROM interrupts delivered: handler runs with line 2 pending.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"config_path\":\"%s\",\"auto_skip_fmv\":%d,\"fmv_skip_no_xa_hold\":%d,"
      "\"fmv_skip_total_table\":\"0x%08X\",\"fmv_skip_movie_id\":\"0x%08X\",\"mdec_decode_count\":%u,"
      "\"mdec_decode_macroblocks\":%u,\"mdec_dma_out_words\":%u,\"xa_stream_active\":%d,"
      "\"cd_dataready_fires\":%llu,\"cd_irq_delivered\":%llu,\"pad1\":\"0x%04X\"}",
      id, escaped, auto_skip, no_xa_hold, total_table, movie_id, mdec_get_decode_count(), m.decode_macroblocks,
      m.dma_out_words, cdrom_xa_stream_active(), static_cast<unsigned long long>(cdrom_get_dataready_fires()),
      static_cast<unsigned long long>(g_exc_src_deliveries[2]), sio_get_pad_buttons());
}

// No call-chain trace exists in this system.
void handle_chain_trace(int id, const char*) {
  // The reply is constant, so a client that polls this command gets a well-formed empty list.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

}  // namespace

// The handlers have internal linkage and are reached through this table. The extern is needed
// because a const array at namespace scope is otherwise local to its source file. The null pair
// marks the end, so new rows go above it.
extern const DebugCommand kTimingCommands[] = {
    {"timers_state", handle_timers_state},
    {"cycles_to_next_event", handle_cycles_to_next_event},
    {"vblank_rate", handle_vblank_rate},
    {"mdec_state", handle_mdec_state},
    {"mdec_trace", handle_mdec_trace},
    {"mdec_trace_clear", handle_mdec_trace_clear},
    {"fmv_state", handle_fmv_state},
    {"pace_state", handle_pace_state},
    {"chain_trace", handle_chain_trace},
    {nullptr, nullptr},
};
