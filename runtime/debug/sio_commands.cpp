// Serial port 0 commands (pads and memory cards): the registers and the
// memory-card protocol counters, the acknowledge arming audit, the byte
// trace and the interrupt ring, as tails or as windows around one byte.
// They read the SIO device's getters and change nothing in the emulation.
//
// The burst statistics, the PC trace and the control-register ring have no
// producer in this system: their commands answer empty or zero results in
// their full reply shapes.
#include <algorithm>
#include <cstdio>

#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "devices/sio.h"

namespace {

// A reply is one line: entries stop before the protocol's reply limit.
constexpr size_t kMaxReply = 48u << 20;

// per_entry is the caller's estimate of one record's text, and 512 covers the reply's head and
// tail: 64 entries of 300 give 19712 bytes. The minimum is taken in 64 bits, before the narrowing
// to size_t.
size_t reply_capacity(uint64_t entries, size_t per_entry) {
  return static_cast<size_t>(std::min<uint64_t>(entries * per_entry + 512, kMaxReply));
}

// The comma goes before every record but the first, so the array stays valid JSON wherever the
// caller stops. The result is that of t.add, and callers end their loop when it is false.
bool add_trace_record(DebugText& t, const SioTraceRecord& r, bool first) {
  return t.add("%s{\"seq\":%u,\"tx\":\"0x%02X\",\"rx\":\"0x%02X\",\"mc_pre\":%u,\"mc_post\":%u,\"dev_pre\":%u,"
               "\"dev_post\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"abort\":%u,\"irq_cd\":%u,\"in_exc\":%u,"
               "\"ctr\":%u,\"sr\":\"0x%08X\",\"slot0\":%u,\"slot1\":%u}",
               first ? "" : ",", r.byte_seq, r.sent, r.answer, r.card_state_before, r.card_state_after,
               r.device_before, r.device_after, r.ctrl, r.func, r.card_aborted, r.irq_countdown, r.in_exception,
               r.guest_7514, r.cop0_sr, r.parked_state[0], r.parked_state[1]);
}

// The same numbers serve as the "src" filter of the interrupt commands: 1 keeps card records, 2
// keeps pad records.
const char* irq_source_name(uint8_t source) { return source == 1 ? "card" : source == 2 ? "pad" : "unknown"; }

// Follows the same comma and return rules as add_trace_record. It prints the source as a name,
// while the reply's src_filter stays a number.
bool add_irq_record(DebugText& t, const SioIrqRecord& r, bool first) {
  return t.add("%s{\"seq\":%u,\"src\":\"%s\",\"slot\":%u,\"delay\":%u,\"byte_seq\":%u,\"mc_state\":%u,"
               "\"active_device\":%u,\"ctrl\":\"0x%04X\",\"func\":\"0x%08X\",\"counter_7514\":%u,"
               "\"i_stat_before\":\"0x%08X\",\"i_stat_after\":\"0x%08X\"}",
               first ? "" : ",", r.irq_seq, irq_source_name(r.source), r.slot, r.delay, r.byte_seq, r.card_state,
               r.active_device, r.ctrl, r.func, r.guest_7514, r.i_stat_before, r.i_stat_after);
}

// A single snapshot with no ring involved. The 17 getters after id must stay in the order of the
// format's fields, since only their position ties a value to its key.
void handle_sio_state(int id, const char*) {
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"sio_stat\":\"0x%04X\",\"sio_ctrl\":\"0x%04X\",\"sio_rx\":\"0x%02X\","
      "\"pad_buttons\":\"0x%04X\",\"mc_probes\":%u,\"mc_acks\":%u,\"mc_cmds\":%u,\"mc_reads\":%u,"
      "\"mc_read_done\":%u,\"mc_last_caller\":\"0x%08X\",\"mc_aborts\":%u,\"mc_abort_state\":%u,"
      "\"mc_abort_ctrl\":\"0x%04X\",\"mc_max_state\":%u,\"tx_writes\":%u,\"tx_gated\":%u,"
      "\"last_ctrl_on_tx\":\"0x%04X\"}",
      id, sio_peek_stat(), sio_peek_ctrl(), sio_peek_rx_data(), sio_get_pad_buttons(), sio_get_mc_probe_count(),
      sio_get_mc_ack_count(), sio_get_mc_cmd_count(), sio_get_mc_read_count(), sio_get_mc_read_done(),
      sio_get_mc_last_caller(), sio_get_mc_abort_count(), sio_get_mc_abort_state(), sio_get_mc_abort_ctrl(),
      sio_get_mc_max_state(), sio_get_tx_writes(), sio_get_tx_gated(), sio_get_last_ctrl_on_tx());
}

// Unpacks the device's audit into one uniform row per device, so a single format prints all three.
// The device packs related values into shared words, and each row undoes its own packing.
void handle_sio_arm_audit(int id, const char*) {
  SioCardArmAudit a;
  sio_get_card_arm_audit(&a);
  struct Group {
    const char* name;
    uint32_t tx, armed, no_ack, bit12_off, ctrl, stat_pre, stat_post;
  };
  // Control and status share a word, control in the upper 16 bits: 0x10030005 gives ctrl 0x1003
  // and stat 0x0005. For pad and none, exchanges and armed acknowledges share 64 bits, exchanges
  // in the upper half: 0x0000000A00000008 means 10 exchanges and 8 armed. The initializers must
  // follow the member order of Group.
  const Group groups[3] = {
      {"card", a.card_exchanges, a.card_acks_armed, a.card_no_ack, a.card_bit12_off,
       static_cast<uint32_t>(a.card_ctrl_stat_before >> 16) & 0xFFFFu,
       static_cast<uint32_t>(a.card_ctrl_stat_before) & 0xFFFFu, a.card_stat_after & 0xFFFFu},
      {"pad", static_cast<uint32_t>(a.pad_exchanges_acks >> 32), static_cast<uint32_t>(a.pad_exchanges_acks),
       a.pad_no_ack, a.pad_bit12_off, a.pad_ctrl_stat_before >> 16, a.pad_ctrl_stat_before & 0xFFFFu,
       a.pad_stat_after & 0xFFFFu},
      {"none", static_cast<uint32_t>(a.none_exchanges_acks >> 32), static_cast<uint32_t>(a.none_exchanges_acks),
       static_cast<uint32_t>(a.none_no_ack_bit12_off >> 32), static_cast<uint32_t>(a.none_no_ack_bit12_off),
       a.none_ctrl & 0xFFFFu, a.none_stat_before & 0xFFFFu, a.none_stat_after & 0xFFFFu},
  };
  // Each body fits with room to spare: four 10-digit counters and three 4-digit hex values come to
  // fewer than 200 characters with their keys.
  char body[3][256];
  for (int i = 0; i < 3; ++i) {
    const Group& g = groups[i];
    std::snprintf(body[i], sizeof body[i],
                  "\"%s\":{\"tx_total\":%u,\"armed\":%u,\"no_ack\":%u,\"no_ackirqen\":%u,\"ctrl_last\":\"0x%04X\","
                  "\"stat_pre_last\":\"0x%04X\",\"stat_post_last\":\"0x%04X\"}",
                  g.name, g.tx, g.armed, g.no_ack, g.bit12_off, g.ctrl, g.stat_pre, g.stat_post);
  }
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"countdown_after_last_card\":%u,\"by_device\":{%s,%s,%s}}", id,
                        sio_get_card_arm_countdown_after(), body[0], body[1], body[2]);
}

// No burst statistics are kept (the getter gives zeros).
void handle_sio_burst_stats(int id, const char*) {
  SioBurstStats b;
  sio_get_burst_stats(&b);
  // Everything but the id is fixed text, so a client that parses these fields still finds each of
  // them.
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"calls\":0,\"iters_total\":0,\"iter_max\":0,\"break_idle\":0,\"break_mode_clear\":0,"
      "\"break_capped\":0,\"fires_in_burst\":0,\"last_iters\":0,\"last_break_reason\":\"n/a\"}",
      id);
}

// Sends the tail of the ring. A count of 0 or less becomes 1 and a large one is cut to the ring
// size; n is then limited again by what has been recorded, so an empty ring gives an empty array.
void handle_sio_trace(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 64), 1, static_cast<int>(SIO_TRACE_ENTRIES));
  const SioTraceRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_trace(&ring, &index);
  const uint32_t n = std::min({total, SIO_TRACE_ENTRIES, static_cast<uint32_t>(count)});
  DebugText t(reply_capacity(n, 300));
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"count\":%u,\"entries\":[", id, total, n);
  // The n records before the write index, oldest first.
  uint32_t slot = (index + SIO_TRACE_ENTRIES - n) % SIO_TRACE_ENTRIES;
  // The index wraps at the end of the array, so a tail that spans the boundary still comes out
  // oldest first.
  for (uint32_t i = 0; i < n; ++i, slot = (slot + 1) % SIO_TRACE_ENTRIES)
    if (!add_trace_record(t, ring[slot], i == 0)) break;
  t.close("]}");
  t.send();
}

// The device numbers bytes from 1 (its count after the byte) and writes
// them in ring order, so the record of byte s is found by its distance from
// the newest record and checked by the number it holds.
void handle_sio_trace_window(int id, const char* line) {
  // -1 stands for an absent field, so a negative number from the client gets the same error.
  const int seq = json_get_int(line, "seq", -1);
  if (seq < 0) return debug_reply_error(id, "missing seq");
  const int before = std::max(json_get_int(line, "before", 8), 0);
  const int after = json_get_int(line, "after", 16);
  const SioTraceRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_trace(&ring, &index);
  // total goes on counting after the ring is full, so the number of records that can be read is
  // capped at the ring size.
  const uint32_t held = std::min(total, SIO_TRACE_ENTRIES);
  // index is the next slot to be written, so the newest record sits one before it. Adding the ring
  // size first keeps the unsigned subtraction from wrapping when index is 0.
  const uint32_t newest_slot = (index + SIO_TRACE_ENTRIES - 1) % SIO_TRACE_ENTRIES;
  // An empty ring gives newest = -1, which pulls last below first, so the span is 0 and the loop
  // does not run.
  const int64_t newest = held ? static_cast<int64_t>(ring[newest_slot].byte_seq) : -1;
  const int64_t oldest = held ? std::max<int64_t>(newest - held + 1, 0) : 0;
  // Sums are made in 64 bits, so a seq near the int limit cannot overflow. A negative after counts
  // as 0, and the window never reaches past the newest byte.
  const int64_t last = std::min<int64_t>(static_cast<int64_t>(seq) + (after < 0 ? 0 : after), newest);
  const int64_t want_first = static_cast<int64_t>(seq) - before;
  // Falls back to the oldest held byte when the window would start before byte 1 or before what
  // the ring still holds. With bytes 1 to 100 held, seq 10, before 8 and after 16 give 2 to 26, a
  // span of 25; seq 5 with before 8 starts at 1.
  const int64_t first = before < seq && want_first >= oldest ? want_first : oldest;
  const int64_t span = last >= first ? last - first + 1 : 0;
  DebugText t(reply_capacity(static_cast<uint64_t>(span), 300));
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"oldest\":%lld,\"seq\":%d,\"entries\":[", id, total,
        static_cast<long long>(oldest), seq);
  uint32_t emitted = 0;
  for (int64_t s = first; s <= last; ++s) {
    // s never exceeds newest, so the distance is not negative. With newest 100, byte 42 lies 58
    // slots back.
    const uint32_t back = static_cast<uint32_t>(newest - s);
    const SioTraceRecord& r = ring[(newest_slot + SIO_TRACE_ENTRIES - back) % SIO_TRACE_ENTRIES];
    // A slot that holds another byte's number is skipped rather than shown under the wrong one, so
    // emitted can be smaller than the span.
    if (r.byte_seq != static_cast<uint32_t>(s)) continue;
    if (!add_trace_record(t, r, emitted == 0)) break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

void handle_sio_pc_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

// The argument is still checked, so a client gets the same error for a missing byte_seq as from
// the interrupt window.
void handle_sio_pc_window(int id, const char* line) {
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"byte_seq\":%d,\"entries\":[],\"emitted\":0}", id,
      byte_seq);
}

// Takes the last count records and filters those by source, instead of searching back for count
// matches. With 64 records looked at and 3 from the card, src = 1 replies shown 64 and emitted 3.
void handle_sio_irq_dump(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 64), 1, static_cast<int>(SIO_IRQ_ENTRIES));
  const int src = json_get_int(line, "src", -1);
  const SioIrqRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &index);
  const uint32_t shown = std::min({total, SIO_IRQ_ENTRIES, static_cast<uint32_t>(count)});
  DebugText t(reply_capacity(shown, 300));
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"shown\":%u,\"src_filter\":%d,\"entries\":[", id, total, shown, src);
  uint32_t emitted = 0;
  uint32_t slot = (index + SIO_IRQ_ENTRIES - shown) % SIO_IRQ_ENTRIES;
  for (uint32_t i = 0; i < shown; ++i, slot = (slot + 1) % SIO_IRQ_ENTRIES) {
    const SioIrqRecord& r = ring[slot];
    // A negative src lets all sources through. The comma depends on emitted and not on i, because
    // the first records may be filtered out.
    if (src >= 0 && r.source != src) continue;
    if (!add_irq_record(t, r, emitted == 0)) break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

// Whether a byte sequence number lies in [byte_seq - before, byte_seq +
// after] (the upper bound byte_seq itself when after < 0), compared
// unsigned.
bool in_byte_window(uint32_t s, int byte_seq, int before, int after) {
  // The lower bound is held at 0 because a negative one, cast to unsigned, would be huge and
  // reject every record. For byte_seq 5, before 8 and after 16 the window is 0 to 21.
  const int64_t lo = std::max<int64_t>(static_cast<int64_t>(byte_seq) - std::max(before, 0), 0);
  const int64_t hi = static_cast<int64_t>(byte_seq) + (after < 0 ? 0 : after);
  return s >= static_cast<uint64_t>(lo) && s <= static_cast<uint64_t>(hi);
}

// Searches the whole ring, since several interrupts, or none, may carry the same byte number and a
// slot cannot be computed from it. It walks the ring twice, first to count and then to print.
void handle_sio_irq_window(int id, const char* line) {
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  const int before = json_get_int(line, "before", 8);
  const int after = json_get_int(line, "after", 16);
  const int src = json_get_int(line, "src", -1);
  const SioIrqRecord* ring = nullptr;
  uint32_t index = 0;
  const uint32_t total = sio_get_irq_ring(&ring, &index);
  const uint32_t available = std::min(total, SIO_IRQ_ENTRIES);
  // Count the matches first so the reply buffer fits them.
  uint32_t matches = 0;
  // The slot of the oldest record. Both passes start here, so they visit the same records in the
  // same order.
  const uint32_t start = (index + SIO_IRQ_ENTRIES - available) % SIO_IRQ_ENTRIES;
  for (uint32_t i = 0, slot = start; i < available; ++i, slot = (slot + 1) % SIO_IRQ_ENTRIES)
    if (in_byte_window(ring[slot].byte_seq, byte_seq, before, after) && (src < 0 || ring[slot].source == src))
      ++matches;
  DebugText t(reply_capacity(matches, 300));
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%u,\"available\":%u,\"byte_seq\":%d,\"src_filter\":%d,\"entries\":[", id,
        total, available, byte_seq, src);
  uint32_t emitted = 0;
  for (uint32_t i = 0, slot = start; i < available; ++i, slot = (slot + 1) % SIO_IRQ_ENTRIES) {
    const SioIrqRecord& r = ring[slot];
    // This is the negation of the counting pass's test. The two must change together, or the
    // buffer is sized for a different set of records than the one printed.
    if (!in_byte_window(r.byte_seq, byte_seq, before, after) || (src >= 0 && r.source != src)) continue;
    if (!add_irq_record(t, r, emitted == 0)) break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

// ---- The control-register ring: kept here, no producer appends to it ----

constexpr uint32_t kCtrlRegEntries = 65536;
// One record takes 80 bytes with padding, so the ring below occupies 65536 * 80 bytes, 5 MB of
// static storage.
struct SioCtrlRegRecord {
  uint64_t seq;
  uint32_t pc, func, value, byte_seq, cpu_pc, ra, sp, v0, v1, a0, a1, a2, a3, sr, epc, istat, imask;
  uint8_t width, in_exc, ctr;
};
// Record s belongs in slot s & (kCtrlRegEntries - 1). The mask works as a modulo only while the
// entry count is a power of two.
SioCtrlRegRecord s_sio_ctrl_reg_trace[kCtrlRegEntries];
// Counts records since the last clear and is not wrapped to the ring size. Readers derive both the
// number held and the oldest record from it.
uint64_t s_sio_ctrl_reg_trace_seq = 0;

// Prints all 21 fields, hence the 480 bytes per entry its callers reserve where the other rings
// use 300. seq is cast because uint64_t need not be the type that %llu expects.
bool add_ctrl_reg_record(DebugText& t, const SioCtrlRegRecord& r, bool first) {
  return t.add("%s{\"seq\":%llu,\"pc\":\"0x%08X\",\"func\":\"0x%08X\",\"value\":\"0x%08X\",\"byte_seq\":%u,"
               "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\",\"v0\":\"0x%08X\",\"v1\":\"0x%08X\","
               "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\",\"a2\":\"0x%08X\",\"a3\":\"0x%08X\",\"sr\":\"0x%08X\","
               "\"epc\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"width\":%u,\"in_exc\":%u,\"ctr\":%u}",
               first ? "" : ",", static_cast<unsigned long long>(r.seq), r.pc, r.func, r.value, r.byte_seq,
               r.cpu_pc, r.ra, r.sp, r.v0, r.v1, r.a0, r.a1, r.a2, r.a3, r.sr, r.epc, r.istat, r.imask, r.width,
               r.in_exc, r.ctr);
}

// Here a count of 0 is allowed and gives only the totals with an empty array, whereas sio_trace
// raises it to 1.
void handle_sio_ctrl_reg_trace(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 200), 0, static_cast<int>(kCtrlRegEntries));
  const uint64_t total = s_sio_ctrl_reg_trace_seq;
  const uint64_t available = std::min<uint64_t>(total, kCtrlRegEntries);
  const uint64_t n = std::min<uint64_t>(available, static_cast<uint64_t>(count));
  DebugText t(reply_capacity(n, 480));
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(available));
  // Walks sequence numbers and not slots, so the order is oldest first without separate wrap
  // handling. With total 70000 and n 65536, s starts at 4464 and the last record, 69999, is in
  // slot 4463.
  for (uint64_t s = total - n; s < total; ++s)
    if (!add_ctrl_reg_record(t, s_sio_ctrl_reg_trace[s & (kCtrlRegEntries - 1)], s == total - n)) break;
  t.close("]}");
  t.send();
}

// Filters by the serial byte number stored in each record, not by the ring's own seq.
void handle_sio_ctrl_reg_window(int id, const char* line) {
  const int byte_seq = json_get_int(line, "byte_seq", -1);
  if (byte_seq < 0) return debug_reply_error(id, "missing byte_seq");
  const int before = json_get_int(line, "before", 8);
  const int after = json_get_int(line, "after", 16);
  const uint64_t total = s_sio_ctrl_reg_trace_seq;
  const uint64_t available = std::min<uint64_t>(total, kCtrlRegEntries);
  // Sized for every record held and not for the matches, so one pass is enough. A full ring asks
  // for 65536 * 480 + 512 bytes, about 30 MB and under the reply limit.
  DebugText t(reply_capacity(available, 480));
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"available\":%llu,\"byte_seq\":%d,\"entries\":[", id,
        static_cast<unsigned long long>(total), static_cast<unsigned long long>(available), byte_seq);
  uint32_t emitted = 0;
  // s runs from the oldest record still held; starting earlier would read slots that newer records
  // have taken over.
  for (uint64_t s = total - available; s < total; ++s) {
    const SioCtrlRegRecord& r = s_sio_ctrl_reg_trace[s & (kCtrlRegEntries - 1)];
    if (!in_byte_window(r.byte_seq, byte_seq, before, after)) continue;
    if (!add_ctrl_reg_record(t, r, emitted == 0)) break;
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

// Resetting the counter is what empties the ring for the readers, as they take the number
// available from it. The records are zeroed as well, so no old values stay in the slots.
void handle_sio_ctrl_reg_clear(int id, const char*) {
  for (SioCtrlRegRecord& r : s_sio_ctrl_reg_trace) r = SioCtrlRegRecord{};
  s_sio_ctrl_reg_trace_seq = 0;
  debug_reply_ok(id);
}

}  // namespace

// Ends with a null pair like the other command table, so new commands go above it; extern gives
// the const table external linkage.
extern const DebugCommand kSioCommands[] = {
    {"sio_state", handle_sio_state},
    {"sio_arm_audit", handle_sio_arm_audit},
    {"sio_burst_stats", handle_sio_burst_stats},
    {"sio_trace", handle_sio_trace},
    {"sio_trace_window", handle_sio_trace_window},
    {"sio_pc_trace", handle_sio_pc_trace},
    {"sio_pc_window", handle_sio_pc_window},
    {"sio_irq_dump", handle_sio_irq_dump},
    {"sio_irq_window", handle_sio_irq_window},
    {"sio_ctrl_reg_trace", handle_sio_ctrl_reg_trace},
    {"sio_ctrl_reg_window", handle_sio_ctrl_reg_window},
    {"sio_ctrl_reg_clear", handle_sio_ctrl_reg_clear},
    {nullptr, nullptr},
};
