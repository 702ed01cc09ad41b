// CD-ROM controller commands: the registers and FIFOs, the sector timing
// statistics, the register and event trace, the command and sector
// histories and the last delivered sector. They read the drive's
// diagnostic getters and change nothing in the emulation; cdrom_timing
// with reset 1 and the three clear commands wipe diagnostics only.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "disc/cdrom_diag.h"

namespace {

// The match is case sensitive: 'S' is a sector while 's' is a skipped one, and 'D' is a DMA while
// 'd' is a CD audio sector. A kind without a case here still gets a name, "unknown", so the entry
// keeps its kind member. The names go into the JSON unescaped, so a new one must hold no quote or
// backslash.
const char* trace_kind_name(uint8_t k) {
  switch (k) {
    case 'A': return "xa_audio";
    case 'C': return "cmd";
    case 'D': return "dma";
    case 'E': return "read_error";
    case 'F': return "fire_irq";
    case 'I': return "set_irq";
    case 'N': return "init";
    case 'O': return "overwrite";
    case 'P': return "int1_lost";
    case 'R': return "read";
    case 'S': return "sector";
    case 'W': return "write";
    case 'X': return "xa_unsupported";
    case 'a': return "xa_skip";
    case 'd': return "cdda_sector";
    case 'f': return "irq_masked";
    case 's': return "sector_skip";
    default: return "unknown";
  }
}

// ["0x..",...] of the first min(n, 16) bytes.
void hex2_array(char* out, size_t size, const uint8_t* bytes, uint32_t n) {
  size_t p = 0;
  out[p++] = '[';
  n = std::min<uint32_t>(n, 16);
  // An item takes at most 7 characters, comma included. Going on only while p + 8 < size therefore
  // leaves room for the closing bracket and the terminator after the last item. Sixteen items need
  // 6 + 15 * 7 + 3 = 114 bytes, so the 132-byte buffers of the command history hold them all.
  for (uint32_t i = 0; i < n && p + 8 < size; ++i)
    p += static_cast<size_t>(std::snprintf(out + p, size - p, "%s\"0x%02X\"", i ? "," : "", bytes[i]));
  out[p++] = ']';
  out[p] = '\0';
}

// Formats one snapshot taken at the start, so the reply is built from a single copy instead of
// separate reads of the drive. sector_available is derived here: it is 1 while the FIFO position
// is below the FIFO size. The two read_hold members are constant zeros.
void handle_cdrom_state(int id, const char*) {
  CdromDebugSnapshot s;
  cdrom_debug_snapshot(&s);
  // A countdown that has run below zero is reported as 0, so the pending delay in the reply is
  // never negative.
  const int32_t delay = s.pending_cycles > 0 ? s.pending_cycles : 0;
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"seq\":%llu,\"has_disc\":%d,\"index\":%u,\"stat\":\"0x%02X\",\"request\":\"0x%02X\","
      "\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"param_count\":%d,\"response_read\":%d,"
      "\"response_count\":%d,\"sector_available\":%d,\"sector_read_pos\":%d,\"sector_size\":%d,\"reading\":%d,"
      "\"read_msf\":[%d,%d,%d],\"read_cmd\":\"0x%02X\",\"read_delay\":%d,\"read_hold_cycles\":0,"
      "\"read_hold_events\":0,\"int1_pended\":%llu,\"int1_lost\":%llu,\"int1_pending_now\":%u,"
      "\"accel_consumer_waits\":%llu,\"accel_consumer_wait_cycles\":%llu,\"ring_starved\":%llu,\"ring_dropped\":%llu,"
      "\"filter_file\":%u,\"filter_channel\":%u,\"muted\":%u,\"seek_msf\":[%u,%u,%u],\"pending\":{\"cmd\":\"0x%02X\","
      "\"active\":%d,\"delay\":%d,\"phase\":%d},\"last_sector\":{\"lba\":%d,\"size\":%d,\"frame\":%d,"
      "\"mode\":\"0x%02X\",\"have_raw\":%u},\"i_stat\":\"0x%08X\"}",
      id, static_cast<unsigned long long>(s.trace_total), s.has_disc ? 1 : 0, s.index_reg, s.stat_reg,
      s.request_reg, s.irq_enable, s.irq_flag, s.mode_reg, s.param_count, s.response_read, s.response_count,
      s.fifo_pos < s.fifo_size ? 1 : 0, s.fifo_pos, s.fifo_size, s.reading, s.read_min, s.read_sec, s.read_sect,
      s.read_cmd, s.read_delay, static_cast<unsigned long long>(s.int1_pended),
      static_cast<unsigned long long>(s.int1_lost), s.pending_dataready,
      static_cast<unsigned long long>(s.accel_consumer_waits),
      static_cast<unsigned long long>(s.accel_consumer_wait_cycles), static_cast<unsigned long long>(s.ring_starved),
      static_cast<unsigned long long>(s.ring_dropped), s.filter_file, s.filter_channel, s.cd_muted, s.seek_min,
      s.seek_sec, s.seek_sect, s.pending_cmd, s.pending_active, delay, s.pending_armed, s.last_lba, s.last_size,
      s.last_frame, s.last_mode, s.last_have_raw, s.i_stat);
}

// The reset runs before the statistics are read, so a request with reset 1 gets the figures left
// after the wipe, not those before it. Any other value of reset only reads.
void handle_cdrom_timing(int id, const char* line) {
  if (json_get_int(line, "reset", 0) == 1) cdrom_timing_reset();
  char body[2048] = "";
  cdrom_timing_stats_json(body, sizeof body);
  // The body goes in right after a comma and inside the outer braces, so it has to be a list of
  // members without braces of its own.
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,%s}", id, body);
}

// Lists the last tail timing records, oldest first. The sector bounds are inclusive, and a
// negative one means no bound. They are applied inside the tail window, so a narrow range can
// return few entries or none even when older records would match.
void handle_cdrom_timing_dump(int id, const char* line) {
  const int tail = std::clamp(json_get_int(line, "tail", 1024), 1, 4096);
  const int lba_lo = json_get_int(line, "lba_lo", -1);
  const int lba_hi = json_get_int(line, "lba_hi", -1);
  const uint64_t total = cdrom_timing_total();
  DebugText t(static_cast<size_t>(tail) * 256 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total));
  bool first = true;
  // total is one past the newest sequence number. With total 5000 and tail 1024 the loop runs from
  // 3976 to 4999. The comparison comes first because the subtraction is unsigned and would wrap
  // when fewer than tail records exist.
  for (uint64_t seq = total >= static_cast<uint64_t>(tail) ? total - tail : 0; seq < total; ++seq) {
    CdromTimingRecord r;
    // A sequence number for which no record can be had is passed over, so the seq values in the
    // reply may have gaps.
    if (!cdrom_timing_record(seq, &r)) continue;
    if ((lba_lo >= 0 && r.lba < lba_lo) || (lba_hi >= 0 && r.lba > lba_hi)) continue;
    // Six flags are unpacked from the low bits, bit 0 first: data, dma, pended, lost, irq_armed,
    // intc_seen. The shift binds tighter than the mask, so 0x31 gives data, irq_armed and
    // intc_seen as 1 and the others as 0.
    const unsigned f = r.flags;
    if (!t.add("%s{\"seq\":%llu,\"lba\":%d,\"frame\":%d,\"due\":%llu,\"buffer\":%llu,\"irq_arm\":%llu,\"intc\":%llu,"
               "\"data\":%u,\"dma\":%u,\"pended\":%u,\"lost\":%u,\"irq_armed\":%u,\"intc_seen\":%u}",
               first ? "" : ",", static_cast<unsigned long long>(r.sequence), r.lba, r.frame,
               static_cast<unsigned long long>(r.due_cycle), static_cast<unsigned long long>(r.produced_cycle),
               static_cast<unsigned long long>(r.int1_set_cycle), static_cast<unsigned long long>(r.int1_raised_cycle),
               f & 1u, f >> 1 & 1u, f >> 2 & 1u, f >> 3 & 1u, f >> 4 & 1u, f >> 5 & 1u))
      break;
    // Cleared only once an entry has gone in, so skipped records never cause a leading comma.
    first = false;
  }
  t.close("]}");
  t.send();
}

// The drive keeps no overwrite counters: the command reports zeros.
void handle_cd_overwrite(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"overwrites\":0,\"first\":{\"prev_int\":0,\"new_int\":0,\"frame\":0},"
      "\"last\":{\"prev_int\":0,\"new_int\":0,\"frame\":0}}",
      id);
}

// Looks at the last count trace records and lists them oldest first. The frame bounds thin out
// that window and do not reach further back for more matches, unlike in the command history, where
// count is the number of matches wanted.
void handle_cdrom_trace_dump(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 256), 1, static_cast<int>(CDROM_TRACE_ENTRIES));
  const int frame_lo = json_get_int(line, "frame_lo", -1);
  const int frame_hi = json_get_int(line, "frame_hi", -1);
  const CdromTraceRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_trace(&ring);
  const uint64_t oldest = debug_ring_oldest(total, CDROM_TRACE_ENTRIES);
  // The text is requested with count * 640 + 256 bytes, and stop lies exactly 640 below that, so
  // an entry is begun only while a full entry's share is left. For count 1 this is 256 of 896. The
  // clamp to at least 1 keeps the unsigned subtraction from wrapping.
  const size_t stop = static_cast<size_t>(count) * 640 - 384;
  DebugText t(static_cast<size_t>(count) * 640 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  debug_text_ring_head(t, id, total, oldest);
  uint32_t emitted = 0;
  // The start is the later of two limits: count records back from the end, and the oldest record
  // the ring can still hold.
  for (uint64_t seq = std::max(total >= static_cast<uint64_t>(count) ? total - count : 0, oldest);
       seq < total && t.size() < stop; ++seq) {
    // The mask stands in for a modulo and works only while CDROM_TRACE_ENTRIES is a power of two.
    const CdromTraceRecord& r = ring[seq & (CDROM_TRACE_ENTRIES - 1)];
    // A slot whose stored sequence differs from seq holds some other record, so it is skipped
    // rather than reported under the wrong number.
    if (r.sequence != seq || !debug_frame_in_bounds(r.frame, frame_lo, frame_hi)) continue;
    if (!t.add("%s{\"seq\":%llu,\"kind\":\"%s\",\"addr\":\"0x%08X\",\"val\":\"0x%08X\",\"w\":%u,\"func\":\"0x%08X\","
               "\"pc\":\"0x%08X\",\"frame\":%d,\"i_stat\":\"0x%08X\",\"index\":%u,\"stat\":\"0x%02X\","
               "\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\",\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\","
               "\"param\":%u,\"resp_read\":%u,\"resp_count\":%u,\"sector_avail\":%u,\"sector_pos\":%d,"
               "\"sector_size\":%d,\"pending_cmd\":\"0x%02X\",\"pending\":%u,\"pending_delay\":%d,\"reading\":%u,"
               "\"read_cmd\":\"0x%02X\",\"read_delay\":%d}",
               emitted ? "," : "", static_cast<unsigned long long>(r.sequence), trace_kind_name(r.kind),
               static_cast<uint32_t>(r.argument), static_cast<uint32_t>(r.value), r.flag,
               static_cast<uint32_t>(r.func), static_cast<uint32_t>(r.store_pc), r.frame,
               static_cast<uint32_t>(r.i_stat), r.index_reg, r.stat_reg, r.request_reg, r.irq_enable, r.irq_flag,
               r.mode_reg, r.param_count, r.response_read, r.response_count, r.data_available, r.fifo_pos,
               r.fifo_size, r.pending_cmd, r.pending_active, r.pending_cycles, r.reading, r.read_cmd,
               r.read_delay))
      break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

// Walks back from the newest command until count matching entries are written, the ring's oldest
// record is passed or the text is nearly full. The frame bounds therefore select across the whole
// ring, not just its last count records.
void handle_cdrom_command_history(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 128), 1, static_cast<int>(CDROM_COMMAND_HISTORY_ENTRIES));
  const int frame_lo = json_get_int(line, "frame_lo", -1);
  const int frame_hi = json_get_int(line, "frame_hi", -1);
  const CdromCommandRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_command_history(&ring);
  const uint64_t oldest = debug_ring_oldest(total, CDROM_COMMAND_HISTORY_ENTRIES);
  // The same margin as in the trace dump, with 800 bytes as an entry's share: 800 below the
  // requested size.
  const size_t stop = static_cast<size_t>(count) * 800 - 544;
  DebugText t(static_cast<size_t>(count) * 800 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  debug_text_ring_head(t, id, total, oldest);
  uint32_t emitted = 0;
  // Newest first.
  for (uint64_t seq = total; seq > oldest && emitted < static_cast<uint32_t>(count) && t.size() < stop;) {
    // seq starts one past the newest record, so it is lowered before use: total 10 with oldest 0
    // visits 9 down to 0. Doing it at the top also lets the continue below move on instead of
    // testing the same slot forever.
    --seq;
    const CdromCommandRecord& r = ring[seq & (CDROM_COMMAND_HISTORY_ENTRIES - 1)];
    if (r.sequence != seq || !debug_frame_in_bounds(r.frame, frame_lo, frame_hi)) continue;
    char params[16 * 8 + 4], response[16 * 8 + 4];
    // The arrays stop at 16 bytes while param_count in the reply is the recorded count, so a
    // reader should not take it for the array's length.
    hex2_array(params, sizeof params, r.params, r.param_count);
    hex2_array(response, sizeof response, r.response, r.response_count);
    const char* kind = r.kind == 'C' ? "exec" : r.kind == 'Q' ? "queued" : "unknown";
    if (!t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%d,\"kind\":\"%s\",\"cmd\":\"0x%02X\",\"param_count\":%u,"
               "\"params\":%s,\"stat\":\"0x%02X\",\"request\":\"0x%02X\",\"irq_enable\":\"0x%02X\","
               "\"irq_flag\":\"0x%02X\",\"mode\":\"0x%02X\",\"seek_msf\":[%u,%u,%u],\"read_msf\":[%u,%u,%u],"
               "\"read_cmd\":\"0x%02X\",\"reading\":%u,\"pending_cmd\":\"0x%02X\",\"pending\":%u,"
               "\"queued_cmd\":\"0x%02X\",\"queued\":%u,\"func\":\"0x%08X\",\"pc\":\"0x%08X\",\"i_stat\":\"0x%08X\","
               "\"response\":%s}",
               emitted ? "," : "", static_cast<unsigned long long>(r.sequence),
               static_cast<unsigned long long>(r.cycle), r.frame, kind, r.command, r.param_count, params, r.stat_reg,
               r.request_reg, r.irq_enable, r.irq_flag, r.mode_reg, r.seek_min, r.seek_sec, r.seek_sect, r.read_min,
               r.read_sec, r.read_sect, r.read_cmd, r.reading, r.pending_cmd, r.pending_active, r.queued_cmd,
               r.queued_busy, static_cast<uint32_t>(r.func), static_cast<uint32_t>(r.store_pc),
               static_cast<uint32_t>(r.i_stat), response))
      break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

// Walks back like the command history, but selects by sector address instead of frame. A sector
// delivered several times gives one entry for each record still in the ring, newest first, up to
// count.
void handle_cdrom_sector_history(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 64), 1, static_cast<int>(CDROM_SECTOR_HISTORY_ENTRIES));
  // A quoted text is hexadecimal; a bare number keeps its decimal value
  // (the reader turns it into "0x" text).
  uint32_t want = 0;
  // The result, not the value, says whether to filter. want stays 0 when no lba is given, and 0 is
  // also an address that can be asked for.
  const bool filter = debug_get_hex(line, "lba", &want) != 0;
  const CdromSectorRecord* ring = nullptr;
  const uint64_t total = cdrom_debug_get_sector_history(&ring);
  const uint64_t oldest = debug_ring_oldest(total, CDROM_SECTOR_HISTORY_ENTRIES);
  const size_t stop = static_cast<size_t>(count) * 760 - 504;
  DebugText t(static_cast<size_t>(count) * 760 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  debug_text_ring_head(t, id, total, oldest);
  uint32_t emitted = 0;
  for (uint64_t seq = total; seq > oldest && emitted < static_cast<uint32_t>(count) && t.size() < stop;) {
    --seq;
    const CdromSectorRecord& r = ring[seq & (CDROM_SECTOR_HISTORY_ENTRIES - 1)];
    // The comparison is made on the 32-bit pattern, so a negative address can be matched too: -150
    // is found as 0xFFFFFF6A.
    if (r.sequence != seq || (filter && static_cast<uint32_t>(r.lba) != want)) continue;
    // The clamp bounds both the read of r.data and the digits written to hex, which has room for
    // two per byte plus the terminator. The reply gives this number as bytes_len, apart from size,
    // which is the recorded sector length.
    const uint32_t kept = std::min<uint32_t>(r.kept, CDROM_SECTOR_HISTORY_BYTES);
    char hex[2 * CDROM_SECTOR_HISTORY_BYTES + 1];
    debug_hex_bytes(hex, r.data, kept);
    hex[2 * kept] = '\0';
    if (!t.add("%s{\"seq\":%llu,\"lba\":%d,\"size\":%d,\"frame\":%d,\"mode\":\"0x%02X\",\"have_raw\":%u,"
               "\"raw_mode\":\"0x%02X\",\"xa_file\":%u,\"xa_channel\":%u,\"xa_submode\":\"0x%02X\","
               "\"xa_coding\":\"0x%02X\",\"data_delivered\":%u,\"xa_audio_delivered\":%u,\"skip_reason\":%u,"
               "\"bytes_len\":%u,\"hex\":\"%s\"}",
               emitted ? "," : "", static_cast<unsigned long long>(r.sequence), r.lba, r.length, r.frame,
               r.mode_reg, r.have_raw, r.sector_mode, r.file, r.channel, r.submode, r.coding, r.delivered_as_data,
               r.played_as_xa, r.realtime_audio, kept, hex))
      break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

// Returns part of the last delivered sector together with the present FIFO position. A negative
// offset becomes 0 and len is held to 2340, the size of the buffer that receives the copy, so the
// two numbers must change together.
void handle_cdrom_sector_dump(int id, const char* line) {
  const int32_t offset = std::max(json_get_int(line, "offset", 0), 0);
  const int32_t len = std::clamp(json_get_int(line, "len", 128), 1, 2340);
  std::unique_ptr<uint8_t, decltype(&std::free)> bytes(static_cast<uint8_t*>(std::malloc(2340)), &std::free);
  if (!bytes) return debug_reply_error(id, "oom");
  // Zeroed first, so any field the copy does not fill is reported as 0.
  CdromLastSectorInfo info{};
  // A negative result counts as nothing copied: the reply is still ok, with len 0 and empty hex.
  // The len member gives the bytes copied, which may be fewer than were asked for.
  const int copied = std::max(cdrom_debug_copy_last_sector(offset, len, bytes.get(), &info), 0);
  DebugText t(static_cast<size_t>(copied) * 2 + 512);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"current\":{\"available\":%d,\"read_pos\":%d,\"size\":%d},\"last\":{\"lba\":%d,"
        "\"size\":%d,\"frame\":%d,\"mode\":\"0x%02X\",\"have_raw\":%u},\"offset\":%d,\"len\":%d,\"hex\":\"",
        id, info.data_available, info.fifo_pos, info.fifo_size, info.last_lba, info.last_size, info.last_frame,
        info.last_mode, info.have_raw, offset, copied);
  char chunk[257];
  // The digits are produced 128 bytes at a time to keep the stack buffer small. 300 bytes go out
  // as 128, 128 and 44, making 600 digits. Each append passes its length, so the chunk needs no
  // terminator.
  for (int i = 0; i < copied; i += 128) {
    const int n = std::min(128, copied - i);
    debug_hex_bytes(chunk, bytes.get() + i, static_cast<size_t>(n));
    t.append(chunk, static_cast<size_t>(2 * n));
  }
  t.close("\"}");
  t.send();
}

// Here and in the two handlers below, the ok is sent after the clear call returns, so a client
// that waits for it can start a new capture at once.
void handle_cdrom_trace_clear(int id, const char*) {
  cdrom_debug_clear_trace();
  debug_reply_ok(id);
}
void handle_cdrom_command_history_clear(int id, const char*) {
  cdrom_debug_clear_command_history();
  debug_reply_ok(id);
}
void handle_cdrom_sector_history_clear(int id, const char*) {
  cdrom_debug_clear_sector_history();
  debug_reply_ok(id);
}

}  // namespace

// The handlers have internal linkage and are reached from outside through this table. The extern
// is needed because a const array at namespace scope would otherwise be internal as well. The null
// row marks the end, so new commands go above it.
extern const DebugCommand kCdromCommands[] = {
    {"cdrom_state", handle_cdrom_state},
    {"cdrom_timing", handle_cdrom_timing},
    {"cdrom_timing_dump", handle_cdrom_timing_dump},
    {"cd_overwrite", handle_cd_overwrite},
    {"cdrom_trace_dump", handle_cdrom_trace_dump},
    {"cdrom_command_history", handle_cdrom_command_history},
    {"cdrom_sector_history", handle_cdrom_sector_history},
    {"cdrom_sector_dump", handle_cdrom_sector_dump},
    {"cdrom_trace_clear", handle_cdrom_trace_clear},
    {"cdrom_command_history_clear", handle_cdrom_command_history_clear},
    {"cdrom_sector_history_clear", handle_cdrom_sector_history_clear},
    {nullptr, nullptr},
};
