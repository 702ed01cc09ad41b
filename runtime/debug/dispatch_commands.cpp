// Commands over the dispatch histories, the BIOS call ring and the guest's
// TTY: what the game called, what nothing could run, what it printed; the
// BIOS high-level hook's call ring and the active BIOS image.
#include <algorithm>
#include <cstdlib>
#include <utility>
#include <vector>

#include "core/bios_backend.h"
#include "core/memory.h"
#include "debug/debug_overlay.h"
#include "debug/debug_protocol.h"
#include "debug/dispatch_history.h"
#include "debug/guest_tty.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "psx_core_seams.h"
#include "psx_debug.h"

namespace {

// Matches the capacity of the unknown-dispatch and BIOS call rings in dispatch_history.cpp. If one
// changes, the other must follow, or the handlers would ask for records already overwritten.
constexpr uint64_t kRing = 65536;
// 2 MiB, or 2097152 bytes. The size limits in the loops below are this figure less 255, 256 or 512
// bytes, room kept for one last row and the closing text, so they must move with it.
constexpr size_t kBig = 2u << 20;

// The number of records to send: no more than asked for, written or held. Tail 100 with total 40
// gives 40; tail 100000 with total 200000 gives 65536. Callers handle a tail below 1 first, since
// the cast would turn a negative one into a huge request.
uint64_t newest_n(int tail, uint64_t total) {
  return std::min<uint64_t>({static_cast<uint64_t>(tail), kRing, std::min<uint64_t>(total, kRing)});
}

// A tail below 1, the default, gives a summary by address; a positive tail gives the newest
// records themselves.
void handle_unknown_dispatch_log(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const uint64_t total = crash_trace_unknown_seq_get();
  DebugText t(kBig);
  if (!t.ok()) return debug_reply_error(id, "oom");
  if (tail < 1) {
    // The addresses of the ring's window by their counts, highest first
    // (the lower address wins a tie); the counts stay as they are.
    std::vector<std::pair<uint64_t, uint32_t>> rows;
    const uint64_t held = std::min<uint64_t>(total, kRing);
    // The ring only decides which addresses are listed; their counts come from the recorder's
    // table, which covers the whole run. An address seen twice in the window may therefore show
    // 500. Collection stops at 1024 distinct addresses, the size of that table, and an address
    // that found no free slot there shows 0. Address 0 is left out because it marks an empty slot.
    for (uint64_t i = 0; i < held && rows.size() < 1024; ++i) {
      PsxUnknownDispatchRecord e{};
      crash_trace_unknown_get(&e, total - held + i);
      bool seen = false;
      for (const auto& r : rows) seen = seen || r.second == e.phys;
      if (!seen && e.phys) rows.push_back({psx_unknown_dispatch_count_of(e.phys), e.phys});
    }
    std::sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
      return a.first != b.first ? a.first > b.first : a.second < b.second;
    });
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"summary\":[", id,
          static_cast<unsigned long long>(total), psx_unknown_dispatch_unique_count());
    // At most 200 rows are sent, after the sort, so the cut removes the lowest counts. "unique"
    // still gives the full number of distinct addresses in the table.
    for (size_t i = 0; i < rows.size() && i < 200; ++i)
      t.add("%s{\"phys\":\"0x%08X\",\"count\":%llu}", i ? "," : "", rows[i].second,
            static_cast<unsigned long long>(rows[i].first));
    t.close("]}\n");
    return t.send();
  }
  const uint64_t n = newest_n(tail, total);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"tail\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), psx_unknown_dispatch_unique_count(), static_cast<unsigned long long>(n));
  // A row takes at most 142 characters, so the 255 bytes left at this limit hold it and the
  // closing text. The walk is oldest first: when a large tail fills the text, the newest records
  // are missing and "tail" still shows n.
  for (uint64_t i = 0; i < n && t.size() < 2096897; ++i) {
    PsxUnknownDispatchRecord e{};
    crash_trace_unknown_get(&e, total - n + i);
    t.add("%s{\"seq\":%llu,\"addr\":\"0x%08X\",\"phys\":\"0x%08X\",\"ra\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"frame\":%u}",
          i ? "," : "", static_cast<unsigned long long>(e.seq), e.addr, e.phys, e.ra, e.a0, e.a1, e.frame);
  }
  t.close("]}\n");
  t.send();
}

// A tail below 1 gives the counts per call, a positive tail the newest records. The index and
// table filters apply to both; a negative index or an absent table means no filter.
void handle_bioscall_dump(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const int index = json_get_int(line, "index", -1);
  uint64_t table = 0;
  const bool by_table = debug_get_u64(line, "table", &table);
  const uint64_t total = psx_bioscall_seq_get();
  DebugText t(kBig);
  if (!t.ok()) return debug_reply_error(id, "oom");
  if (tail < 1) {
    // Counts of the tables' calls: A0, B0 and C0 by number.
    t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u,\"counts\":[", id, static_cast<unsigned long long>(total),
          psx_bioscall_unique_count());
    int rows = 0;
    // The table filter is compared with these three values as they stand, so any other number
    // gives an empty list. "unique" counts every table and number pair recorded, including pairs
    // outside these tables or above number 255, which get no row.
    for (uint32_t tab : {0xA0u, 0xB0u, 0xC0u}) {
      if (by_table && tab != table) continue;
      for (uint32_t i = 0; i < 256 && t.size() < 2096896; ++i) {
        if (index >= 0 && i != static_cast<uint32_t>(index)) continue;
        const uint64_t c = psx_bioscall_count(tab, i);
        // rows++ runs only when a row is written, and its old value decides the comma, so the
        // first row has none whichever table it comes from.
        if (c) t.add("%s{\"table\":\"0x%08X\",\"index\":%u,\"count\":%llu}", rows++ ? "," : "", tab, i,
                     static_cast<unsigned long long>(c));
      }
    }
    t.close("]}\n");
    return t.send();
  }
  const uint64_t n = newest_n(tail, total);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%llu,\"entries\":[", id, static_cast<unsigned long long>(total),
        static_cast<unsigned long long>(n));
  int rows = 0;
  // The filters work inside the window: tail 100 with an index set gives the matches among the
  // newest 100 calls, not 100 matches.
  for (uint64_t s = total - n; s < total && t.size() < 2096640; ++s) {
    // The pointer leads into the ring itself, not to a copy, and is null for a number not yet
    // written or already overwritten.
    const PsxBiosCallRecord* e = psx_bioscall_get(s);
    if (!e || (index >= 0 && e->index != static_cast<uint32_t>(index)) || (by_table && e->table != table)) continue;
    t.add("%s{\"seq\":%llu,\"table\":\"0x%08X\",\"index\":%u,\"func\":\"0x%08X\",\"a0\":\"0x%08X\",\"a1\":\"0x%08X\","
          "\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"current_func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
          rows++ ? "," : "", static_cast<unsigned long long>(e->seq), e->table, e->index, e->func, e->a0, e->a1, e->a2,
          e->a3, e->ra, e->current_func, e->in_exc, e->frame);
  }
  t.close("]}\n");
  t.send();
}

// The BIOS high-level hook's call ring. tail 0 or less: the hook's state
// and the number of records ever written. Otherwise the records from start
// on (the newest tail, or those from since while the ring still holds
// them), filtered by function number and route.
void handle_hle_dump(int id, const char* line) {
  // Every overlay hook is optional. Without the sequence hook total is 0, and the state reply
  // falls back to an empty backend name and zeros.
  const DebugOverlayHooks* o = debug_overlay();
  const int tail = json_get_int(line, "tail", 0);
  const int fn = json_get_int(line, "fn", -1), route = json_get_int(line, "route", -1);
  const int since = json_get_int(line, "since", -1);
  const uint64_t total = o && o->hle_ring_seq ? o->hle_ring_seq() : 0;
  if (tail <= 0) {
    const char* backend = o && o->hle_backend_name ? o->hle_backend_name() : "";
    char shown[96];
    json_escape_string(shown, sizeof shown, backend ? backend : "");
    debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"backend\":\"%s\",\"boot_skip\":%d,\"boot_turbo_active\":%d,"
                          "\"total\":%llu}",
                          id, shown, o && o->hle_boot_skip_enabled ? o->hle_boot_skip_enabled() : 0,
                          o && o->hle_boot_turbo_active ? o->hle_boot_turbo_active() : 0,
                          static_cast<unsigned long long>(total));
    return;
  }
  constexpr uint64_t kHeld = 16384;
  uint64_t start = 0;
  // Once since is 0 or more, the size of tail no longer matters; it only has to be positive to get
  // here. With total 20000, tail 100 starts at 19900, while since 1000 is too old and moves up to
  // 3616.
  if (since < 0) {
    start = total - std::min<uint64_t>({total, kHeld, static_cast<uint64_t>(tail)});
  } else {
    start = static_cast<uint64_t>(since);
    // Adding to start instead of subtracting from total avoids an unsigned wrap while fewer than
    // 16384 records exist. A since at or past total stays as it is and gives an empty list.
    if (start + kHeld < total) start = total - kHeld;
  }
  DebugText t(8u << 20);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"start\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(start));
  int truncated = 0, rows = 0;
  for (uint64_t s = start; s < total; ++s) {
    // The limit is 512 bytes short of the 8 MiB text, enough for one more full row and the closing
    // piece with the truncated flag. As the walk is oldest first, a client can go on with since
    // set one past the last seq it got.
    if (t.size() > 0x7FFE00u) {
      truncated = 1;
      break;
    }
    DebugHleRecord e{};
    if (!o || !o->hle_ring_get || !o->hle_ring_get(s, &e)) continue;
    if ((fn >= 0 && e.fn != static_cast<uint32_t>(fn)) || (route >= 0 && e.route != route)) continue;
    t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"cycle_last\":%llu,\"vec\":\"0x%X\",\"fn\":\"0x%02X\",\"a0\":\"0x%08X\","
          "\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"ra\":\"0x%08X\",\"v0\":\"0x%08X\",\"repeat\":%u,"
          "\"tcb\":\"0x%08X\",\"exc\":%u,\"route\":%u}",
          rows++ ? "," : "", static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
          static_cast<unsigned long long>(e.cycle_last), e.vec, e.fn, e.a0, e.a1, e.a2, e.a3, e.ra, e.v0, e.repeat,
          e.tcb, unsigned(e.exc), unsigned(e.route));
  }
  t.add("],\"truncated\":%d}\n", truncated);
  t.send();
}

// The active BIOS image as its backend describes it, beside the word sum
// of the ROM loaded now.
void handle_bios_info(int id, const char*) {
  // "match" is 1 when the word sum of the loaded ROM equals the one the backend gives for its
  // image. The image fields describe the backend's image even when the loaded ROM differs.
  const PsxBiosImage& b = psx_bios_image;
  const uint32_t loaded = memory_get_bios_checksum();
  char image_id[160], sha[160];
  // A missing id is shown as "?" and a missing hash as an empty string, so the escaper is not
  // handed a null pointer.
  json_escape_string(image_id, sizeof image_id, b.image_id ? b.image_id : "?");
  json_escape_string(sha, sizeof sha, b.sha256 ? b.sha256 : "");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"image_id\":\"%s\",\"sha256\":\"%s\",\"crc32\":\"%08X\",\"size\":%u,\"bundled\":%d,"
      "\"kbless_ram_lo\":\"0x%X\",\"kbless_ram_hi\":\"0x%X\",\"kbless_rom_off\":\"0x%X\",\"shell_entry_phys\":\"0x%X\","
      "\"deliver_event_ret\":\"0x%X\",\"image_wordsum\":\"%08X\",\"loaded_wordsum\":\"%08X\",\"match\":%d}",
      id, image_id, sha, b.crc32, b.size, int(b.bundled), b.kbless_ram_lo, b.kbless_ram_hi, b.kbless_rom_off,
      b.shell_entry_phys, b.deliver_event_ret, b.image_wordsum, loaded, loaded == b.image_wordsum ? 1 : 0);
}

// miss_total counts the records ever written, not those still in the ring. miss_unique leaves out
// address 0 and stops rising at 1024, when the recorder's table is full.
void handle_dispatch_stats(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"static_hits\":%llu,\"miss_total\":%llu,\"miss_unique\":%u,\"segment_miss_total\":%llu,"
      "\"segment_miss_unique\":%u}",
      id, static_cast<unsigned long long>(g_dispatch_static_hits),
      static_cast<unsigned long long>(crash_trace_unknown_seq_get()), psx_unknown_dispatch_unique_count(),
      static_cast<unsigned long long>(psx_segment_miss_total()), psx_segment_miss_unique());
}

void handle_guest_tty_dump(int id, const char* line) {
  // tail is brought into 0 to 65536 before the cast to unsigned and before it is used as the
  // length of the buffer. A tail of 0 asks for the total alone, with no buffer passed.
  int tail = json_get_int(line, "tail", 4096);
  if (tail < 0) tail = 0;
  if (tail > 65536) tail = 65536;
  // Static to keep 64 KiB off the stack; each call with a nonzero tail reuses it.
  static uint8_t bytes[65536];
  uint64_t total = 0;
  const uint32_t n = tail ? psx_guest_tty_snapshot(bytes, static_cast<uint32_t>(tail), &total)
                          : psx_guest_tty_snapshot(nullptr, 0, &total);
  // Each byte becomes two hex digits, so 4096 bytes need 8192 characters, plus 256 for the header
  // and the closing text. Hex carries control characters and bytes that are not valid text through
  // JSON unchanged: 0x41 is sent as 41.
  DebugText t(static_cast<size_t>(n) * 2 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"tail\":%u,\"hex\":\"", id, static_cast<unsigned long long>(total), n);
  char pair[3];
  for (uint32_t i = 0; i < n; ++i) {
    debug_hex_bytes(pair, &bytes[i], 1);
    t.append(pair, 2);
  }
  t.close("\"}\n");
  t.send();
}

// The set of dispatched addresses is never filled in this build and its
// empty marker is 0: only address 0 is "found".
void handle_dispatch_check(int id, const char* line) {
  // The address arrives as a string. Base 0 lets strtoul accept 0x for hex, a leading 0 for octal
  // and plain decimal, so "0x10" is 16 and "010" is 8. An absent address or text without digits
  // becomes 0.
  char text[32] = "";
  const uint32_t addr = json_get_str(line, "addr", text, sizeof text)
                            ? static_cast<uint32_t>(std::strtoul(text, nullptr, 0))
                            : 0u;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"addr\":\"0x%08X\",\"found\":%s,\"total\":0}", id, addr,
                        addr == 0 ? "true" : "false");
}

// The recent-dispatch ring has no writer in this build: an empty list, in
// the two pieces the formatted writer sends.
void handle_dispatch_tail(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[", id);
  debug_server_send_line("]}");
}

// Both forms share the opening with the totals and the closing text. Each branch opens its own
// array, "summary" for a tail below 1 and "entries" otherwise, and line ends are left to the
// common close.
void handle_segment_misses(int id, const char* line) {
  const int tail = json_get_int(line, "tail", 0);
  const uint64_t total = psx_segment_miss_total();
  DebugText t(512u << 10);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"unique\":%u", id, static_cast<unsigned long long>(total),
        psx_segment_miss_unique());
  if (tail < 1) {
    static uint32_t pcs[200], homes[200], kinds[200];
    static uint64_t counts[200];
    // Fills four parallel arrays, so one index i describes one row. The last argument is their
    // length and must change with them.
    const uint32_t n = psx_segment_miss_summary(pcs, homes, counts, kinds, 200);
    t.add(",\"summary\":[");
    for (uint32_t i = 0; i < n && t.size() < 0x7FF90; ++i)
      t.add("%s{\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"count\":%llu,\"kind\":\"%s\"}", i ? "," : "", pcs[i],
            homes[i], static_cast<unsigned long long>(counts[i]), psx_segment_miss_kind_name(kinds[i]));
  } else {
    // At most 4096 records go into one reply. With total 5000 and tail 10000, n is 4096 and the
    // walk starts at record 904.
    const uint64_t n = std::min<uint64_t>({static_cast<uint64_t>(tail), total, 4096});
    t.add(",\"tail\":%llu,\"entries\":[", static_cast<unsigned long long>(n));
    // q is the record number and usually does not start at 0, so k counts the rows for the comma.
    // The limit keeps 160 bytes of the 512 KiB text for the last row and the closing text.
    for (uint64_t q = total - n, k = 0; q < total && t.size() < 0x7FF60; ++q, ++k) {
      PsxSegmentMissRecord r{};
      psx_segment_miss_get(&r, static_cast<uint32_t>(q));
      t.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"home\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
            "\"frame\":%u,\"kind\":\"%s\"}",
            k ? "," : "", static_cast<unsigned long long>(r.sequence), r.requested, r.resolved, r.ra, r.sp, r.frame,
            psx_segment_miss_kind_name(r.kind));
    }
  }
  t.close("]}\n");
  t.send();
}

}  // namespace

// The handlers are local to this source, so a command can be reached from outside only through its
// row here. New rows belong above the null pair that ends the table.
extern const DebugCommand kDispatchCommands[] = {
    {"segment_misses", handle_segment_misses},
    {"dispatch_check", handle_dispatch_check},
    {"dispatch_tail", handle_dispatch_tail},
    {"unknown_dispatch_log", handle_unknown_dispatch_log},
    {"bioscall_dump", handle_bioscall_dump},
    {"guest_tty_dump", handle_guest_tty_dump},
    {"dispatch_stats", handle_dispatch_stats},
    {"hle_dump", handle_hle_dump},
    {"bios_info", handle_bios_info},
    {nullptr, nullptr},
};
