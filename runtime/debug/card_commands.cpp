// Memory-card commands and recorders: the two card files, a hex view of a
// card image, the serial port's card transactions and interrupt hand-offs,
// the guest's stores to the BIOS's card variables, a summary of the first
// card reads after a reset, and the RAM stores that carry a byte just read
// from a card. The recorders are fed by the serial port's byte processing
// and the guest store path; the commands only read them (the reset and
// clear commands wipe recorders, never a card).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/cycles.h"
#include "core/exceptions.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

// Two sides meet in the static buffers here: recorders called from the emulation fill them, and
// command handlers format them into one JSON reply through DebugText. The read summary fills once
// and then refuses entries until it is reset, while the data-write and card-trace buffers wrap and
// overwrite their oldest entries. Finding where a card byte lands in RAM takes two steps: arming
// stores the byte and its card context, and the next store with a matching low byte is recorded
// and disarms it. The transaction and hand-off rings belong to the serial port code and are just
// read through its accessors.
constexpr uint32_t kCardImage = 131072;

// ---- Card-read summary: the first 32 reads after a reset ----

struct ReadSummary {
  uint64_t seq, cyc;
  uint32_t current_func, last_store_pc;
  uint16_t sector;
  uint8_t slot, cmd, checksum, data_idx;
  uint32_t dest_ram;
  uint8_t data_peek[16];
};
// Not a wrapping ring: s_read_count is both the number of valid entries and the next index, and
// recording stops at 32.
ReadSummary s_read_ring[32];
uint32_t s_read_count = 0;
uint64_t s_read_seq = 0;

// ---- Card data writes ----

struct DataWrite {
  uint64_t seq, cyc;
  uint32_t addr, store_pc, func, value;
  uint16_t mc_state;
  uint8_t mc_idx, width, slot;
};
// Must stay a power of two, because the recorder wraps the head with kDataWrites - 1 as a mask.
constexpr uint32_t kDataWrites = 4096;
DataWrite s_write_ring[kDataWrites];
uint64_t s_write_seq = 0;
// Next slot to write, so the newest entry sits just before it. s_write_seq is the running total
// and tells how many slots are filled.
uint32_t s_write_head = 0;
uint8_t s_armed_value = 0;
uint32_t s_armed_state = 0, s_armed_idx = 0, s_armed_slot = 0;

// ---- Card trace: stores to the BIOS's card variables ----

struct CardTrace {
  uint64_t seq;
  uint32_t phys, old_word, new_word, pc, cpu_pc, ra, func, frame;
  uint8_t width, in_exc;
};
// Must stay a power of two. The slot of a record is its sequence number masked with kCardTrace -
// 1, so no separate head is needed.
constexpr uint32_t kCardTrace = 65536;
CardTrace* s_card_trace = nullptr;  // allocated on the first record
uint64_t s_card_trace_seq = 0;

// The card-manager trace has no producer; its counter stays 0.
uint64_t s_card_mgr_trace_seq = 0;

const char* end_reason_name(uint8_t r) {
  static const char* const k[] = {"open",         "success",         "abort_reselect", "abort_reset",
                                  "abort_slot",   "abort_bad_cmd",   "abort_other"};
  return r < 7 ? k[r] : "unknown";
}

const char* handoff_kind_name(uint8_t k) {
  static const char* const n[] = {"?", "probe_abort", "b7_set", "b7_clear", "tx", "card_ack"};
  return k <= 5 ? n[k] : "?";
}

// ---- Commands ----

void add_slot(DebugText& t, int slot) {
  const char* path = nullptr;
  uint8_t header[2] = {0, 0};
  int present = 0, dirty = 0;
  memcard_debug_info(slot, &path, header, &present, &dirty);
  char esc[1024];
  json_escape_string(esc, sizeof esc, path ? path : "");
  // Bytes outside printable ASCII show as a question mark, and magic_hex gives the raw values: a
  // header of 00 4D prints as "?M" and 004D.
  const char m0 = header[0] >= 32 && header[0] <= 126 ? static_cast<char>(header[0]) : '?';
  const char m1 = header[1] >= 32 && header[1] <= 126 ? static_cast<char>(header[1]) : '?';
  char magic[8];
  const char mm[3] = {m0, m1, 0};
  json_escape_string(magic, sizeof magic, mm);
  t.add("\"slot%d\":{\"present\":%s,\"dirty\":%s,\"path\":\"%s\",\"magic\":\"%s\",\"magic_hex\":\"%02X%02X\","
        "\"flush_result\":%d}",
        slot, present ? "true" : "false", dirty ? "true" : "false", esc, magic, header[0], header[1],
        memcard_last_flush_result(slot));
}

void handle_mc_status(int id, const char*) {
  DebugText t(4096);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,", id);
  add_slot(t, 0);
  t.add(",");
  add_slot(t, 1);
  t.close("}");
  t.send();
}

void handle_card_buffer_dump(int id, const char* line) {
  const int slot = json_get_int(line, "slot", 0);
  const int offset = json_get_int(line, "offset", 0);
  int len = json_get_int(line, "len", 256);
  if (slot != 0 && slot != 1) return debug_reply_error(id, "bad slot");
  // The cast turns a negative offset into a huge number, so this one test rejects both ends. An
  // offset of exactly 131072 passes, but the length then becomes 0 and the reply is the
  // read-failed error.
  if (static_cast<uint32_t>(offset) > kCardImage) return debug_reply_error(id, "bad offset");
  if (len <= 0) return debug_reply_error(id, "bad len");
  // Cuts the request at the end of the image: offset 131000 with length 256 leaves 72 bytes.
  len = std::min<int>({len, static_cast<int>(kCardImage), static_cast<int>(kCardImage) - offset});
  std::vector<uint8_t> bytes(static_cast<size_t>(std::max(len, 1)));
  const uint32_t n = len > 0 ? memcard_debug_read_buffer(slot, static_cast<uint32_t>(offset),
                                                          static_cast<uint32_t>(len), bytes.data())
                             : 0;
  if (n == 0) return debug_reply_error(id, "slot empty or read failed");
  DebugText t(static_cast<size_t>(n) * 2 + 128);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  t.add("{\"id\":%d,\"ok\":true,\"slot\":%d,\"offset\":%d,\"len\":%u,\"hex\":\"", id, slot, offset, n);
  char hex[2 * 4096 + 1];
  // Converts in pieces of up to 4096 bytes so that the stack buffer stays small whatever the
  // requested length.
  for (uint32_t i = 0; i < n;) {
    const uint32_t k = std::min<uint32_t>(n - i, 4096);
    debug_hex_bytes(hex, bytes.data() + i, k);
    t.append(hex, 2 * k);
    i += k;
  }
  t.close("\"}");
  t.send();
}

void add_txn(DebugText& t, const SioCardTxn& x, bool live, bool comma) {
  t.add("%s{\"txn_seq\":%u,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":\"0x%04X\",\"bytes\":%u,\"acks\":%u,"
        "\"start_byte_seq\":%u,\"end_byte_seq\":%u,\"start_func\":\"0x%08X\",\"end_func\":\"0x%08X\","
        "\"end_reason\":\"%s\",\"terminal_state\":%u,\"live\":%s,\"tx\":[",
        comma ? "," : "", x.txn_seq, x.slot, x.cmd, static_cast<uint16_t>(x.sector), x.bytes, x.acks,
        x.start_byte_seq, x.end_byte_seq, x.start_func, x.end_func, end_reason_name(x.end_reason),
        x.terminal_state, live ? "true" : "false");
  // The byte lists stop at 256 entries, while the bytes field still reports the full count.
  const uint32_t n = std::min<uint32_t>(x.bytes, 256);
  for (uint32_t i = 0; i < n; ++i) t.add("%s\"0x%02X\"", i ? "," : "", x.tx[i]);
  t.add("],\"rx\":[");
  for (uint32_t i = 0; i < n; ++i) t.add("%s\"0x%02X\"", i ? "," : "", x.rx[i]);
  t.add("]}");
}

void handle_card_txn_dump(int id, const char* line) {
  const uint32_t count = static_cast<uint32_t>(std::clamp(json_get_int(line, "count", 16), 1, 65536));
  const int slot = json_get_int(line, "slot", -1);
  const SioCardTxn* ring = nullptr;
  uint32_t index = 0;
  int open = 0;
  const uint32_t closed = sio_get_card_txns(&ring, &index, &open);
  // The slot filter is applied after the newest n transactions are picked, so a filtered reply can
  // hold fewer than n even when older matches exist.
  const uint32_t n = std::min<uint32_t>({closed, SIO_TXN_ENTRIES, count});
  const SioCardTxn* live = open ? sio_get_card_txn_live() : nullptr;
  // One extra entry's room is reserved for the open transaction, which comes on top of n.
  DebugText t((static_cast<size_t>(n) + 1) * 3300 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total_closed\":%u,\"open\":%s,\"slot_filter\":%d,\"count\":%u,\"entries\":[", id,
        closed, live ? "true" : "false", slot, n);
  unsigned emitted = 0;
  for (uint32_t k = 0; ring && k < n; ++k) {
    // index is the slot after the newest entry, and adding the ring size keeps the unsigned
    // subtraction from wrapping. With index 3 and n 5, reading starts two slots before the end of
    // the ring and goes on through slots 0, 1 and 2.
    const SioCardTxn& x = ring[(index + SIO_TXN_ENTRIES - n + k) % SIO_TXN_ENTRIES];
    if (slot >= 0 && x.slot != slot) continue;
    add_txn(t, x, false, emitted != 0);
    ++emitted;
  }
  // The open transaction comes last, since it is newer than the closed ones, and is marked live
  // because its fields may still change.
  if (live && (slot < 0 || live->slot == slot)) {
    add_txn(t, *live, true, emitted != 0);
    ++emitted;
  }
  debug_text_send_emitted(t, emitted);
}

void handle_card_handoff(int id, const char* line) {
  const int count = json_get_int(line, "count", 64);
  uint32_t next = 0, total = 0;
  const SioCardHandoffRecord* ring = sio_get_card_handoff(&next, &total);
  const uint32_t cap = sio_card_handoff_cap();
  // A count of zero or less still gets a valid reply, with an empty list. Otherwise n is limited
  // both by the ring size and by how many records were ever made.
  const uint32_t n = count <= 0 || !ring ? 0 : std::min<uint32_t>({static_cast<uint32_t>(count), cap, total});
  DebugText t(static_cast<size_t>(n) * 256 + 256);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%u,\"count\":%u,\"entries\":[", id, sio_card_handoff_armed(),
        total, n);
  for (uint32_t k = 0; k < n; ++k) {
    const SioCardHandoffRecord& r = ring[(next + cap - n + k) % cap];
    t.add("%s{\"kind\":\"%s\",\"byte\":\"0x%02X\",\"imask\":\"0x%03X\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
          "\"ctrl\":\"0x%04X\",\"stat\":\"0x%04X\",\"card_state\":%u,\"cyc\":%llu}",
          k ? "," : "", handoff_kind_name(r.kind), r.byte, r.i_mask & 0x7FFu, r.pc, r.func, r.ctrl & 0xFFFFu,
          r.stat & 0xFFFFu, r.card_state, static_cast<unsigned long long>(r.cycle));
  }
  t.close("]}");
  t.send();
}

// Reads a number sent as text, with 0x accepted for hex. On failure the output is left alone, so
// the caller's default stays in force.
bool get_text_u64(const char* line, const char* key, uint64_t* out) {
  char buf[32];
  if (!json_get_str(line, key, buf, sizeof buf)) return false;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(buf, &end, 0);
  if (end == buf) return false;
  *out = v;
  return true;
}

void handle_card_trace_dump(int id, const char* line) {
  const int count = std::min(json_get_int(line, "count", 200), 65536);
  // The defaults span the whole range, so giving just one bound works. The lower bound is
  // inclusive and the upper one exclusive.
  uint64_t lo = 0, hi = ~0ull;
  const bool has_lo = get_text_u64(line, "addr_lo", &lo);
  const bool has_hi = get_text_u64(line, "addr_hi", &hi);
  const bool filtered = has_lo || has_hi;
  constexpr size_t kBuffer = 2u << 20;
  DebugText t(kBuffer);
  if (!t.ok()) return debug_reply_error(id, "oom");
  const uint64_t total = s_card_trace_seq;
  const uint64_t held = std::min<uint64_t>(total, kCardTrace);
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"count\":%d,\"filtered\":%d,\"entries\":[", id,
        static_cast<unsigned long long>(total), count, filtered ? 1 : 0);
  // Without a filter the newest count records are shown; with one, the scan starts at the oldest
  // held record and stops after count matches. With 70000 recorded and a count of 200, the start
  // is 69800 unfiltered and 4464 filtered.
  const uint64_t start = filtered ? total - held : total - std::min<uint64_t>(held, count > 0 ? count : 0);
  int written = 0;
  // The null test covers a dump before the first record, when the buffer has not been allocated.
  // The loop also ends once fewer than 512 bytes of text room remain.
  for (uint64_t s = start; s_card_trace && s < total && written < count && t.capacity() - t.size() >= 512; ++s) {
    const CardTrace& r = s_card_trace[s & (kCardTrace - 1)];
    if (filtered && (r.phys < lo || r.phys >= hi)) continue;
    t.add("%s{\"seq\":%llu,\"phys\":\"0x%05X\",\"old\":\"0x%08X\",\"new\":\"0x%08X\",\"w\":%u,\"pc\":\"0x%08X\","
          "\"cpu_pc\":\"0x%08X\",\"ra\":\"0x%08X\",\"func\":\"0x%08X\",\"in_exc\":%u,\"frame\":%u}",
          written ? "," : "", static_cast<unsigned long long>(r.seq), r.phys, r.old_word, r.new_word, r.width, r.pc,
          r.cpu_pc, r.ra, r.func, r.in_exc, r.frame);
    ++written;
  }
  t.close("]}");
  t.send();
}

void handle_card_mgr_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":0,\"entries\":[]}", id,
                        static_cast<unsigned long long>(s_card_mgr_trace_seq));
}

void handle_card_mgr_clear(int id, const char*) {
  s_card_mgr_trace_seq = 0;
  debug_reply_ok(id);
}

void handle_card_read_summary(int id, const char*) {
  DebugText t(16384);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"count\":%u,\"cap\":32,\"entries\":[", id, s_read_count);
  for (uint32_t i = 0; i < s_read_count && t.size() <= 15871; ++i) {
    const ReadSummary& r = s_read_ring[i];
    char peek[33];
    // Each call writes two digits and a terminator that the next call overwrites; the last
    // terminator fills byte 33.
    for (int k = 0; k < 16; ++k) std::snprintf(peek + 2 * k, 3, "%02X", r.data_peek[k]);
    t.add("%s{\"seq\":%llu,\"cyc\":%llu,\"slot\":%u,\"cmd\":\"0x%02X\",\"sector\":%u,\"checksum\":\"0x%02X\","
          "\"data_idx\":%u,\"current_func\":\"0x%08X\",\"last_store_pc\":\"0x%08X\",\"dest_ram\":\"0x%08X\","
          "\"data_peek\":\"%s\"}",
          i ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cyc), r.slot, r.cmd,
          r.sector, r.checksum, r.data_idx, r.current_func, r.last_store_pc, r.dest_ram, peek);
  }
  t.close("]}");
  t.send();
}

void card_read_summary_reset() {
  std::memset(s_read_ring, 0, sizeof s_read_ring);
  s_read_count = 0;
  s_read_seq = 0;
}

void handle_card_read_summary_reset(int id, const char*) {
  card_read_summary_reset();
  debug_reply_ok(id);
}

void handle_card_data_writes(int id, const char* line) {
  const uint32_t count = static_cast<uint32_t>(std::clamp(json_get_int(line, "count", 256), 1, 4096));
  const uint32_t avail = static_cast<uint32_t>(std::min<uint64_t>(s_write_seq, kDataWrites));
  const uint32_t n = std::min(avail, count);
  DebugText t(65536);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total_seq\":%llu,\"avail\":%u,\"count\":%u,\"entries\":[", id,
        static_cast<unsigned long long>(s_write_seq), avail, n);
  // The text buffer may fill before n entries are out, since 4096 of them would have under 16
  // bytes each. Output goes from oldest to newest, so the newest are then missing although count
  // still reports n.
  for (uint32_t k = 0; k < n && t.size() < 65024; ++k) {
    // With the head at 10 and n at 256, reading starts at slot 3850 and wraps round to slot 9.
    const DataWrite& r = s_write_ring[(s_write_head + kDataWrites - n + k) % kDataWrites];
    t.add("%s{\"seq\":%llu,\"cyc\":%llu,\"addr\":\"0x%08X\",\"value\":\"0x%08X\",\"width\":%u,\"mc_state\":%u,"
          "\"mc_idx\":%u,\"slot\":%u,\"store_pc\":\"0x%08X\",\"func\":\"0x%08X\"}",
          k ? "," : "", static_cast<unsigned long long>(r.seq), static_cast<unsigned long long>(r.cyc), r.addr,
          r.value, r.width, r.mc_state, r.mc_idx, r.slot, r.store_pc, r.func);
  }
  t.close("]}");
  t.send();
}

void card_data_writes_reset() {
  std::memset(s_write_ring, 0, sizeof s_write_ring);
  s_write_seq = 0;
  s_write_head = 0;
  // A byte still waiting for its store is dropped as well, so it cannot become the first entry
  // after the reset.
  g_card_data_write_armed = 0;
  psx_native_gates_changed();
}

void handle_card_data_writes_reset(int id, const char*) {
  card_data_writes_reset();
  debug_reply_ok(id);
}

}  // namespace

// ---- Recorders (the core's hooks) ----

void debug_card_read_summary_record(uint32_t slot, uint8_t cmd, uint32_t sector, uint8_t checksum,
                                    uint32_t data_idx, const uint8_t* data) {
  // Later reads are dropped without using up a sequence number, so the entries kept are the first
  // ones after the reset.
  if (s_read_count >= 32) return;
  ReadSummary& r = s_read_ring[s_read_count++];
  std::memset(&r, 0, sizeof r);
  r.seq = s_read_seq++;
  r.cyc = psx_get_cycle_count();
  r.current_func = g_debug_current_func_addr;
  r.last_store_pc = g_debug_last_store_pc;
  r.sector = static_cast<uint16_t>(sector);
  r.slot = static_cast<uint8_t>(slot);
  r.cmd = cmd;
  r.checksum = checksum;
  r.data_idx = static_cast<uint8_t>(data_idx);
  // The caller must supply at least 16 readable bytes or null. With null the peek stays zero from
  // the memset above.
  if (data) std::memcpy(r.data_peek, data, 16);
}

// There is one pending byte at a time: arming again replaces the value and context of a byte whose
// store has not been seen.
void debug_card_data_writes_arm(uint8_t value, uint32_t state, uint32_t idx, uint32_t slot) {
  s_armed_value = value;
  s_armed_state = state;
  s_armed_idx = idx;
  s_armed_slot = slot;
  g_card_data_write_armed = 1;
  // Called after the flag has its new value, here and wherever else this code changes it. Keep
  // that order and pair the call with any new change of the flag.
  psx_native_gates_changed();
}

void debug_card_data_writes_check(uint32_t addr, uint32_t value, int width) {
  // Just the low byte is compared, whatever the width, and the address plays no part. With 0x4D
  // armed, a word store of 0x1234564D matches and one of 0x00004D00 does not.
  if (!g_card_data_write_armed || (value & 0xFFu) != s_armed_value) return;
  DataWrite& r = s_write_ring[s_write_head];
  s_write_head = (s_write_head + 1) & (kDataWrites - 1);
  r.seq = s_write_seq++;
  r.cyc = psx_get_cycle_count();
  r.addr = addr;
  r.store_pc = g_debug_last_store_pc;
  r.func = g_debug_current_func_addr;
  r.value = value;
  r.mc_state = static_cast<uint16_t>(s_armed_state);
  r.mc_idx = static_cast<uint8_t>(s_armed_idx);
  r.width = static_cast<uint8_t>(width);
  r.slot = static_cast<uint8_t>(s_armed_slot);
  // One match per armed byte: later stores of the same value are ignored until the next arming.
  g_card_data_write_armed = 0;
  psx_native_gates_changed();
}

// A store the write check examined: recorded when it falls in one of the
// BIOS's card variables.
void debug_card_trace_note(uint32_t addr, uint32_t old_word, uint32_t new_word, int width) {
  // The address is compared unmasked, so it must already be a physical one; 0x800072F0 would match
  // nothing. Both ends of each range are included.
  const bool hit = (addr >= 0x72F0u && addr <= 0x72F3u) || (addr >= 0x7520u && addr <= 0x7523u) ||
                   (addr >= 0x7528u && addr <= 0x752Fu) || (addr >= 0x9F20u && addr <= 0x9F3Fu) ||
                   (addr >= 0xB9D0u && addr <= 0xB9EFu) || (addr >= 0xE028u && addr <= 0xE0EBu);
  if (!hit) return;
  if (!s_card_trace) {
    s_card_trace = static_cast<CardTrace*>(std::calloc(kCardTrace, sizeof(CardTrace)));
    // If the allocation fails, this record is dropped and the next hit tries again.
    if (!s_card_trace) return;
  }
  CardTrace& r = s_card_trace[s_card_trace_seq & (kCardTrace - 1)];
  r.seq = s_card_trace_seq++;
  r.phys = addr;
  r.old_word = old_word;
  r.new_word = new_word;
  r.pc = g_debug_last_store_pc;
  // The CPU pointer may be null, in which case the program counter and return address are recorded
  // as 0.
  const CPUState* cpu = debug_cpu_ptr;
  r.cpu_pc = cpu ? cpu->pc : 0;
  r.ra = cpu ? cpu->gpr[PSX_R_RA] : 0;
  r.func = g_debug_current_func_addr;
  r.frame = static_cast<uint32_t>(s_frame_count);
  r.width = static_cast<uint8_t>(width);
  r.in_exc = g_psx_in_exception ? 1 : 0;
}

// extern is needed because a const object at namespace scope is otherwise private to its source
// file. The null pair closes the table, so new commands go above it.
extern const DebugCommand kCardCommands[] = {
    {"mc_status", handle_mc_status},
    {"card_buffer_dump", handle_card_buffer_dump},
    {"card_txn_dump", handle_card_txn_dump},
    {"card_handoff", handle_card_handoff},
    {"card_trace_dump", handle_card_trace_dump},
    {"card_mgr_trace", handle_card_mgr_trace},
    {"card_mgr_clear", handle_card_mgr_clear},
    {"card_read_summary", handle_card_read_summary},
    {"card_read_summary_reset", handle_card_read_summary_reset},
    {"card_data_writes", handle_card_data_writes},
    {"card_data_writes_reset", handle_card_data_writes_reset},
    {nullptr, nullptr},
};
