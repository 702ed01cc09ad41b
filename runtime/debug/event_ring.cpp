// The event ring (always on: interrupt, DMA and scheduled-event activity
// with the execution mode and the interrupt controller's words at that
// moment) and the device trace (armed on request: one record per interrupt
// raised, by line), with their commands. The device trace's 1 Mi-record
// ring is allocated when it is first armed.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "config/env_switches.h"
#include "core/cycles.h"
#include "core/exceptions.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"
#include "debug_trace_internal.h"
#include "platform/file.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace {

// Keeps two fixed-size in-memory histories and serves them as JSON to debug commands. Writers put
// each record in the slot given by a running sequence number masked to the ring size, so a full
// ring overwrites its oldest record. Readers work back from that same number to list the newest
// records, oldest first. The event ring takes every record passed to it, while the device ring
// takes records only when armed, which requires its memory to be allocated first.
constexpr uint64_t kEvents = 65536;
// Both sizes must stay powers of two, because slots are found with seq & (size - 1). With 65536
// events, sequence 65537 lands in slot 1 and replaces record 1.
constexpr uint64_t kDevice = 1u << 20;

struct EventRecord {
  uint64_t seq, cycle;
  uint32_t pc, func, ovl, istat, imask, aux;
  uint16_t kind;
  uint8_t mode, detail;
};
EventRecord s_events[kEvents];
// Counts the records written since the last clear and is also the next sequence number. It is not
// wrapped to the ring size, so readers take the smaller of it and the ring size as the number of
// records held.
uint64_t s_event_seq = 0;

struct DeviceRecord {
  uint64_t seq, cycle;
  uint32_t frame, source, detail;
};
DeviceRecord* s_device = nullptr;
uint64_t s_device_seq = 0;
// Nonzero only while s_device is allocated; device_trace_note_impl relies on this and does not
// test the pointer itself.
int s_device_armed = 0;

const char* kind_name(unsigned k) {
  static const char* const kNames[] = {"NONE", "IRQ_DELIVER", "IRQ_GATE", "ISTAT_RAISE", "ISTAT_CHANGE", "DMA_KICK",
                                       "DMA_DONE", "MODE", "DMA_SCHED", "ENQ", "DEQ"};
  // The bound must match the table length; a kind past the end reads as NONE, the same as kind 0.
  return k < 11 ? kNames[k] : "NONE";
}

const char* mode_name(unsigned m) {
  switch (m) {
    case 1: return "STATIC";
    case 2: return "NATIVE_OVERLAY";
    case 3: return "INTERP";
    default: return "UNKNOWN";
  }
}

const char* source_name(unsigned s) {
  static const char* const kNames[] = {"vblank", "gpu",    "cdrom", "dma", "timer0", "timer1",
                                       "timer2", "sio0",   "sio1",  "spu", "pio"};
  return s < 11 ? kNames[s] : "?";
}

// Fills the next slot with the caller's values and a snapshot of global state, and returns the
// mode stored. The recording wrappers below drop that result.
int record(int kind, uint32_t detail, uint32_t aux) {
  EventRecord& e = s_events[s_event_seq & (kEvents - 1)];
  e.seq = s_event_seq++;
  e.cycle = psx_get_cycle_count();
  // This is the last store's pc as the debug globals hold it, not necessarily the instruction
  // running now.
  e.pc = g_debug_last_store_pc;
  e.func = g_debug_current_func_addr;
  e.ovl = 0;  // no native overlay runs in this build
  e.aux = aux;
  e.kind = static_cast<uint16_t>(kind);
  e.istat = g_psx_i_stat;
  e.imask = g_psx_i_mask;
  e.mode = g_dirty_interp_active ? 3 : 1;
  // Only the low 8 bits are kept: a detail of 0x1FF is stored as 0xFF. Wider values belong in aux.
  e.detail = static_cast<uint8_t>(detail);
  return e.mode;
}

int event_row(char* out, size_t size, const EventRecord& e) {
  return std::snprintf(out, size,
                       "{\"seq\":%llu,\"cycle\":%llu,\"kind\":\"%s\",\"mode\":\"%s\",\"pc\":\"0x%08X\",\"func\":\"0x%08X\","
                       "\"ovl\":\"0x%08X\",\"istat\":\"0x%08X\",\"imask\":\"0x%08X\",\"detail\":%u,\"aux\":\"0x%08X\"}",
                       static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle),
                       kind_name(e.kind), mode_name(e.mode), e.pc, e.func, e.ovl, e.istat, e.imask, e.detail, e.aux);
}

// File-writing callback; count points to the caller's int. Once a write fails, ok stops the loop
// and the result is 0, though the count is still stored.
int write_event_file(FILE* f, void* count) {
  const uint64_t n = std::min(s_event_seq, kEvents);
  char row[512];
  bool ok = std::fputs("[", f) >= 0;
  for (uint64_t i = 0; ok && i < n; ++i) {
    // With s_event_seq at 70000, n is 65536 and the first row is sequence 4464, the oldest one
    // still held.
    event_row(row, sizeof row, s_events[(s_event_seq - n + i) & (kEvents - 1)]);
    ok = std::fprintf(f, "%s%s", i ? ",\n" : "", row) >= 0;
  }
  ok = ok && std::fputs("]\n", f) >= 0;
  *static_cast<int*>(count) = static_cast<int>(n);
  return ok ? 1 : 0;
}

void handle_event_ring_dump(int id, const char* line) {
  char path[256] = "event_ring.json";
  json_get_str(line, "path", path, sizeof path);
  // Client-named files stay inside the dumps folder.
  if (!plat_path_stays_below(path)) return debug_reply_error(id, "path must stay inside the dumps folder");
  int count = 0;
  if (!plat_file_write_below(debug_dumps_folder(), path, write_event_file, &count))
    return debug_reply_error(id, "event_ring file open failed");
  char shown[600];
  json_escape_string(shown, sizeof shown, path);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"file\":\"%s/%s\",\"entries\":%d}", id, debug_dumps_folder(), shown,
                        count);
}

void handle_event_ring_tail(int id, const char* line) {
  const int n = std::clamp(json_get_int(line, "n", 64), 1, 4000);
  // Allows 256 bytes per row plus room for the wrapper: n = 64 gives 66 * 256 + 256 = 17152 bytes.
  DebugText t((static_cast<size_t>(n) + 2) * 256 + 256);
  if (!t.ok()) return debug_reply_error(id, "alloc failed");
  const uint64_t k = std::min<uint64_t>({static_cast<uint64_t>(n), s_event_seq, kEvents});
  t.add("{\"id\":%d,\"ok\":true,\"ring\":{\"total\":%llu,\"events\":[", id, static_cast<unsigned long long>(s_event_seq));
  char row[512];
  for (uint64_t i = 0; i < k; ++i) {
    event_row(row, sizeof row, s_events[(s_event_seq - k + i) & (kEvents - 1)]);
    t.add("%s%s", i ? "," : "", row);
  }
  t.close("]}}");
  t.send();
}

void handle_event_ring_clear(int id, const char*) {
  std::memset(s_events, 0, sizeof s_events);
  // Numbering restarts at 0, so sequence numbers from before and after a clear can't be compared.
  s_event_seq = 0;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"cleared\":true}", id);
}

void handle_devtrace_ctl(int id, const char* line) {
  // Reset is handled before arm, so one request can empty the ring and start a new trace.
  if (json_get_int(line, "reset", 0) != 0) {
    if (s_device) std::memset(s_device, 0, kDevice * sizeof(DeviceRecord));
    s_device_seq = 0;
  }
  const int arm = json_get_int(line, "arm", -1);
  if (arm == 1 && !s_device) s_device = static_cast<DeviceRecord*>(dbg_ring_alloc("device trace", kDevice, sizeof(DeviceRecord)));
  // Without an arm value of 0 or 1 the state stays as it was. If the allocation failed, arm = 1
  // leaves the trace off and the reply shows armed 0. Disarming keeps the ring, so its records can
  // still be dumped.
  if (arm == 0 || arm == 1) s_device_armed = arm == 1 && s_device;
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"armed\":%d,\"total\":%llu}", id, s_device_armed,
                        static_cast<unsigned long long>(s_device_seq));
}

// Picks the newest count records first and filters them afterwards, so a narrow cycle range or
// source does not reach further back. In the reply, count is the number picked and emitted the
// number of rows that passed.
void handle_devtrace_dump(int id, const char* line) {
  const int count = std::clamp(json_get_int(line, "count", 65536), 1, static_cast<int>(kDevice));
  uint64_t lo = 0, hi = ~0ull;
  debug_get_u64(line, "cyc_lo", &lo);
  debug_get_u64(line, "cyc_hi", &hi);
  const int src = json_get_int(line, "src", -1);
  const uint64_t k = s_device ? std::min<uint64_t>({static_cast<uint64_t>(count), s_device_seq, kDevice}) : 0;
  DebugText t(12u << 20);
  if (!t.ok()) return debug_reply_error(id, "oom");
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"armed\":%d,\"count\":%llu,\"events\":[", id,
        static_cast<unsigned long long>(s_device_seq), s_device_armed, static_cast<unsigned long long>(k));
  unsigned rows = 0;
  // The limit is the 12 MiB buffer (12582912) less 256 bytes, leaving room for one more row and
  // the closing text. Since rows go oldest first, reaching it leaves out the newest ones.
  for (uint64_t i = 0; i < k && t.size() <= 12582656u; ++i) {
    const DeviceRecord& e = s_device[(s_device_seq - k + i) & (kDevice - 1)];
    // The cycle range includes lo and excludes hi. A negative src, the default, matches every
    // source.
    if (e.cycle < lo || e.cycle >= hi || (src >= 0 && e.source != static_cast<uint32_t>(src))) continue;
    t.add("%s{\"seq\":%llu,\"cycle\":%llu,\"frame\":%u,\"srcn\":%u,\"src\":\"%s\",\"detail\":%u}", rows++ ? "," : "",
          static_cast<unsigned long long>(e.seq), static_cast<unsigned long long>(e.cycle), e.frame, e.source,
          source_name(e.source), e.detail);
  }
  t.add("],\"emitted\":%u", rows);
  t.close("}\n");
  t.send();
}

}  // namespace

// A const at namespace scope has internal linkage by default; extern makes the table visible to
// other source files.
extern const DebugCommand kEventCommands[] = {
    {"devtrace_dump", handle_devtrace_dump},
    {"devtrace_ctl", handle_devtrace_ctl},
    {"event_ring_dump", handle_event_ring_dump},
    {"event_ring_tail", handle_event_ring_tail},
    {"event_ring_clear", handle_event_ring_clear},
    {nullptr, nullptr},
};

// PSX_DEVTRACE (or PSX_PARITY_TRACE) arms the device trace at start.
void debug_device_trace_boot() {
  if (!psx_env_flag(PSX_ENV_DEVTRACE, 0) && !psx_env_flag(PSX_ENV_PARITY_TRACE, 0)) return;
  if (!s_device) s_device = static_cast<DeviceRecord*>(dbg_ring_alloc("device trace", kDevice, sizeof(DeviceRecord)));
  s_device_armed = s_device != nullptr;
  if (s_device_armed) std::printf("tavrun: device-event trace ARMED\n");
}

void event_ring_record_impl(int kind, uint32_t detail) { record(kind, detail, 0); }
void event_ring_record_aux_impl(int kind, uint32_t detail, uint32_t aux) { record(kind, detail, aux); }

// Returns 1 when a record was written and 0 when the trace is off.
int device_trace_note_impl(int source, int detail) {
  if (!s_device_armed) return 0;
  DeviceRecord& e = s_device[s_device_seq & (kDevice - 1)];
  e.seq = s_device_seq++;
  e.cycle = psx_get_cycle_count();
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.source = static_cast<uint32_t>(source);
  e.detail = static_cast<uint32_t>(detail);
  return 1;
}
