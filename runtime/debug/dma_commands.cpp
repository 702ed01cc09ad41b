// DMA controller commands: the registers and per-channel progress, the GPU
// ordering-table walker, the trace of channel events, the CD-ROM transfer
// history with the words it moved, and the GPU holds. They read the
// controller's diagnostic getters and change nothing in the emulation;
// dma_trace_clear only wipes the trace ring.
#include <algorithm>
#include <cstdio>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "devices/dma.h"
#include "psx_debug.h"

namespace {

// "[" then each word as "0x%08X", then "]". Words stop once fewer than 16
// bytes remain before the buffer's end; the closing bracket is always
// written (cut at the buffer's end, never past it). Returns the length of
// the closing piece.
size_t append_word_array(char* buf, size_t size, size_t* pos, const uint32_t* words, uint32_t count) {
  // Works on a local copy of the position and stores it back at the end, so the caller's position
  // comes to rest on the terminator and a further piece could be appended there.
  size_t p = *pos;
  if (p < size && size - p > 1) buf[p++] = '[';
  // The longest word, comma included, is 13 characters, 14 with its terminator, so with 16 bytes
  // left snprintf never cuts one and its return value is the length really written. At least 3
  // bytes remain afterwards, enough for the bracket and the terminator.
  for (uint32_t i = 0; i < count && size - p >= 16; ++i)
    p += static_cast<size_t>(std::snprintf(buf + p, size - p, "%s\"0x%08X\"", i ? "," : "", words[i]));
  size_t closing = 0;
  if (p + 1 < size) {
    buf[p++] = ']';
    closing = 1;
  }
  if (p < size) buf[p] = '\0';
  *pos = p;
  return closing;
}

// Takes both snapshots before any text is built, then writes one JSON object in order: registers,
// channels, ordering-table totals, cancel records. Each later piece begins with the punctuation
// that closes the one before, so the pieces can't be reordered on their own.
void handle_dma_state(int id, const char*) {
  DmaDebugState s;
  dma_debug_get_state(&s);
  GpuOtStats ot;
  dma_debug_get_gpu_ot_stats(&ot);
  // Tested before a record is begun, so one begun just below the mark still has 192 bytes of the
  // 4096. With seven channels and at most eight cancels the whole reply comes to about 2500
  // characters at its longest; new fields or longer lists use up that margin.
  constexpr size_t kGuard = 3904;
  DebugText t(4096);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"dpcr\":\"0x%08X\",\"dicr\":\"0x%08X\",\"channels\":[", id, s.dpcr, s.dicr);
  for (int ch = 0; ch < 7 && t.size() < kGuard; ++ch) {
    const DmaDebugChannel& c = s.ch[ch];
    t.add("%s{\"ch\":%d,\"madr\":\"0x%08X\",\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"active\":%u,"
          "\"remaining_words\":%u,\"cycles_accum\":%u}",
          ch ? "," : "", ch, c.madr, c.bcr, c.chcr, c.active, c.remaining_words, c.cycles_accum);
  }
  t.add("],\"gpu_ot\":{\"starts\":%llu,\"starts_dropped\":%llu,\"completes\":%llu,\"cancels\":%llu,"
        "\"nodes_last\":%u,\"nodes_max\":%u,\"words_last\":%u,\"words_max\":%u,\"cycles_last\":%llu,"
        "\"cycles_max\":%llu,\"active\":%u}",
        static_cast<unsigned long long>(ot.starts), static_cast<unsigned long long>(ot.starts_dropped),
        static_cast<unsigned long long>(ot.completes), static_cast<unsigned long long>(ot.cancels), ot.nodes_last,
        ot.nodes_max, ot.words_last, ot.words_max, static_cast<unsigned long long>(ot.cycles_last),
        static_cast<unsigned long long>(ot.cycles_max), ot.active);
  // Leaves the gpu_ot_cancels array open: the loop below fills it and the closing piece ends both
  // it and the whole object. With no cancels it stays an empty array.
  t.add(",\"gpu_ot_chcr\":{\"reads_total\":%llu,\"reads_in_walk\":%llu,\"cancel_ring_count\":%u,"
        "\"initiator_pc\":\"0x%08X\"},\"gpu_ot_cancels\":[",
        static_cast<unsigned long long>(ot.reads_total), static_cast<unsigned long long>(ot.reads_in_walk),
        ot.cancel_ring_count, ot.initiator_pc);
  // The 8-slot ring in recording order: cancel k sits in slot k & 7.
  const uint32_t held = std::min(ot.cancel_ring_count, 8u);
  // Once the ring has wrapped, the oldest cancel sits where the next would be written, and the
  // mask below reduces the count to that slot. With 11 cancels, 11 & 7 = 3, so the slots are read
  // 3 to 7 and then 0 to 2, which are cancels 3 to 10.
  const uint32_t start = ot.cancel_ring_count < 8 ? 0 : ot.cancel_ring_count;
  for (uint32_t j = 0; j < held && t.size() < kGuard; ++j) {
    const GpuOtCancelRecord& c = ot.cancel_ring[(j + start) & 7];
    t.add("%s{\"pc\":\"0x%08X\",\"chcr\":\"0x%08X\",\"nodes\":%u,\"words\":%u,\"cycles\":%u,\"polls\":%u}",
          j ? "," : "", c.pc, c.chcr, c.nodes, c.words, c.cycles, c.polls);
  }
  t.close("]}");
  t.send();
}

// Kinds are stored as character codes. A code outside the three still gives a string, so the reply
// stays well-formed.
const char* trace_kind_name(uint32_t kind) {
  switch (kind) {
    case 'S': return "start";
    case 'W': return "write";
    case 'C': return "complete";
    default: return "unknown";
  }
}

void handle_dma_trace_dump(int id, const char* line) {
  // The lower bound of 1 matters for the sizes below: a count of 0 would make the stop mark wrap
  // round to a huge value.
  const int count = std::clamp(json_get_int(line, "count", 256), 1, static_cast<int>(DMA_TRACE_ENTRIES));
  const DmaTraceEntry* ring = nullptr;
  const uint64_t total = dma_debug_get_trace(&ring);
  const uint64_t oldest = debug_ring_oldest(total, DMA_TRACE_ENTRIES);
  // Lies 512 bytes, one record's share, below the capacity. For a count of 1 the buffer is 768
  // bytes and no record begins at 256 or beyond.
  const size_t stop = static_cast<size_t>(count) * 512 - 256;
  DebugText t(static_cast<size_t>(count) * 512 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  debug_text_ring_head(t, id, total, oldest);
  uint32_t emitted = 0;
  // Starts count entries before the end, but not before the oldest one held. The comparison comes
  // first because the subtraction is unsigned: with 10 entries and a count of 256 it gives 0
  // instead of wrapping.
  const uint64_t first = std::max(total >= static_cast<uint64_t>(count) ? total - count : 0, oldest);
  for (uint64_t seq = first; seq < total && t.size() < stop; ++seq) {
    const DmaTraceEntry& e = ring[seq & (DMA_TRACE_ENTRIES - 1)];
    // A slot whose own number differs holds some other entry and is passed over. It isn't counted
    // as emitted, so the commas stay right, and the reply may then hold fewer than count entries.
    if (e.seq != seq) continue;
    if (!t.add("%s{\"seq\":%llu,\"frame\":%u,\"kind\":\"%s\",\"ch\":%u,\"words\":%u,\"madr\":\"0x%08X\","
               "\"bcr\":\"0x%08X\",\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_before\":\"0x%08X\","
               "\"dicr_after\":\"0x%08X\",\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\","
               "\"func\":\"0x%08X\",\"pc\":\"0x%08X\"}",
               emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.frame, trace_kind_name(e.kind), e.ch,
               e.words, e.madr, e.bcr, e.chcr, e.dpcr, e.dicr_before, e.dicr_after, e.i_stat_before,
               e.i_stat_after, e.func, e.pc))
      break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

void handle_dma_trace_clear(int id, const char*) {
  dma_debug_clear_trace();
  debug_reply_ok(id);
}

// Filters by frame while walking forward through the history, and stops at count matches, the end
// of the history or the stop mark.
void handle_dma_cdrom_history(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 256), 1, static_cast<int>(CDROM_DMA_HISTORY_ENTRIES));
  const int frame_lo = json_get_int(line, "frame_lo", -1);
  const int frame_hi = json_get_int(line, "frame_hi", -1);
  const int newest = json_get_int(line, "newest", 0);
  const CdromDmaHistoryEntry* ring = nullptr;
  const uint64_t total = dma_debug_get_cdrom_history(&ring);
  const uint64_t oldest = debug_ring_oldest(total, CDROM_DMA_HISTORY_ENTRIES);
  const size_t cap = static_cast<size_t>(count) * 1152 + 256;
  const size_t stop = static_cast<size_t>(count) * 1152 - 896;
  DebugText t(cap);
  if (!t.ok()) return debug_reply_error(id, "oom");
  debug_text_ring_head(t, id, total, oldest);
  uint64_t seq = oldest;
  // Without newest the walk begins at the oldest record and returns the first count matches. With
  // it, only the last count records are looked at: of 1000 with a count of 50 it starts at 950,
  // and the frame range can then leave fewer than 50.
  if (newest) seq = std::max(total >= static_cast<uint64_t>(count) ? total - count : 0, oldest);
  // Each record's two word lists go into a scratch piece of their own: a
  // record is added whole or not at all.
  char words[2][16 * 13 + 8];
  uint32_t emitted = 0;
  for (; seq < total && emitted < static_cast<uint32_t>(count) && t.size() < stop; ++seq) {
    const CdromDmaHistoryEntry& e = ring[seq & (CDROM_DMA_HISTORY_ENTRIES - 1)];
    // The range is tested on the starting frame alone; the frame a transfer ended in plays no
    // part.
    if (e.seq != seq || !debug_frame_in_bounds(static_cast<int32_t>(e.frame_start), frame_lo, frame_hi)) continue;
    size_t p0 = 0, p1 = 0;
    // The limit of 16 matches the scratch size: sixteen words with brackets, commas and terminator
    // take 210 of its 216 bytes, so a full list is never cut.
    append_word_array(words[0], sizeof words[0], &p0, e.first_words, std::min<uint32_t>(e.first_count, 16));
    append_word_array(words[1], sizeof words[1], &p1, e.last_words, std::min<uint32_t>(e.last_count, 16));
    // The two word lists go in without quotes because they are JSON arrays already.
    if (!t.add("%s{\"seq\":%llu,\"frame_start\":%u,\"frame_end\":%u,\"start_addr\":\"0x%08X\","
               "\"final_addr\":\"0x%08X\",\"requested_words\":%u,\"moved_words\":%u,\"bcr\":\"0x%08X\","
               "\"chcr\":\"0x%08X\",\"dpcr\":\"0x%08X\",\"dicr_start\":\"0x%08X\",\"dicr_end\":\"0x%08X\","
               "\"i_stat_start\":\"0x%08X\",\"i_stat_end\":\"0x%08X\",\"func\":\"0x%08X\",\"pc\":\"0x%08X\","
               "\"lba\":%d,\"sector_size\":%d,\"sector_read_pos_start\":%d,\"sector_read_pos_end\":%d,"
               "\"mode\":\"0x%02X\",\"sector_available_start\":%u,\"sector_available_end\":%u,\"completed\":%u,"
               "\"first_words\":%s,\"last_words\":%s}",
               emitted ? "," : "", static_cast<unsigned long long>(e.seq), e.frame_start, e.frame_end,
               e.start_addr, e.final_addr, e.requested_words, e.moved_words, e.bcr, e.chcr, e.dpcr, e.dicr_start,
               e.dicr_end, e.i_stat_start, e.i_stat_end, e.func, e.pc, e.lba, e.sector_size,
               e.sector_read_pos_start, e.sector_read_pos_end, e.mode, e.sector_available_start,
               e.sector_available_end, e.completed, words[0], words[1]))
      break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

// Needs the totals but no single holds, so it passes null for the ring; the ring command below
// asks for both.
void handle_dma_hold_stats(int id, const char*) {
  GpuHoldStats h;
  dma_debug_get_gpu_hold(&h, nullptr);
  GpuNativeStats n;
  dma_debug_get_gpu_native(&n);
  uint64_t draw_nodes = 0, draw_words = 0;
  dma_debug_host_draw(&draw_nodes, &draw_words);
  // The format's %llu takes unsigned long long, and variadic arguments aren't converted to it, so
  // each 64-bit counter is cast.
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"frame\":%llu,\"count\":%llu,\"held_cycles\":%llu,\"host_us\":%llu,\"words\":%llu,"
      "\"steps\":%llu,\"exc_count\":%llu,\"exc_held_cycles\":%llu,\"exc_host_us\":%llu,\"host_draw_nodes\":%llu,"
      "\"host_draw_words\":%llu,\"native_lists\":%llu,\"native_nodes\":%llu,\"native_words\":%llu,"
      "\"native_direct_words\":%llu,\"native_observed_words\":%llu,\"native_service_requests\":%llu,"
      "\"native_fallbacks\":%llu}",
      id, u(s_frame_count), u(h.count), u(h.held_cycles), u(h.host_us), u(h.words), u(h.steps), u(h.exc_count),
      u(h.exc_held_cycles), u(h.exc_host_us), u(draw_nodes), u(draw_words), u(n.native_lists), u(n.native_nodes),
      u(n.native_words), u(n.native_direct_words), u(n.native_observed_words), u(n.native_service_requests),
      u(n.native_fallbacks));
}

// The frame range only thins out the last count holds; older ones aren't searched to make up the
// number.
void handle_dma_hold_ring(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 256), 1, static_cast<int>(GPU_HOLD_RING_ENTRIES));
  const int frame_lo = json_get_int(line, "frame_lo", -1);
  const int frame_hi = json_get_int(line, "frame_hi", -1);
  GpuHoldStats h;
  const GpuHoldRecord* ring = nullptr;
  dma_debug_get_gpu_hold(&h, &ring);
  // Never above the hold count, so the loop's starting number, count minus n, can't wrap below
  // zero.
  const uint64_t n = std::min<uint64_t>({h.count, GPU_HOLD_RING_ENTRIES, static_cast<uint64_t>(count)});
  DebugText t(static_cast<size_t>(n) * 260 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(h.count));
  // With no holds the product is 0 and taking 4 from it would wrap, hence the separate case. For
  // one hold the mark is 256 in a buffer of 516, which leaves 260 bytes for the record.
  const size_t stop = n ? static_cast<size_t>(n) * 260 - 4 : 0;
  uint32_t emitted = 0;
  // The last n slots as they are: the hold count says how many were filled.
  for (uint64_t seq = h.count - n; seq < h.count && t.size() < stop; ++seq) {
    // The mask stands in for a remainder, which holds only while the ring's size is a power of
    // two.
    const GpuHoldRecord& r = ring[seq & (GPU_HOLD_RING_ENTRIES - 1)];
    if (!debug_frame_in_bounds(static_cast<int32_t>(r.frame), frame_lo, frame_hi)) continue;
    if (!t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"held_cycles\":%u,\"words\":%u,\"steps\":%u,"
               "\"host_us\":%u,\"kick_pc\":\"0x%08X\",\"madr\":\"0x%08X\",\"in_exc\":%u,\"still_active\":%u}",
               emitted ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cycle),
               r.frame, r.held_cycles, r.words, r.steps, r.host_us, r.kick_pc, r.madr, r.in_exc, r.still_active))
      break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

}  // namespace

// A const object at namespace scope is private to its file in C++ unless declared extern, which
// lets other files link to this table. The null pair marks its end, so new commands go before it.
extern const DebugCommand kDmaCommands[] = {
    {"dma_state", handle_dma_state},
    {"dma_trace_dump", handle_dma_trace_dump},
    {"dma_trace_clear", handle_dma_trace_clear},
    {"dma_cdrom_history", handle_dma_cdrom_history},
    {"dma_hold_stats", handle_dma_hold_stats},
    {"dma_hold_ring", handle_dma_hold_ring},
    {nullptr, nullptr},
};
