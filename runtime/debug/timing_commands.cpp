// The guest's time sources: the three root counters, the distance to the
// next device event, the vblank and video-timing counters, and the SIO
// pacing state. They read the devices and change nothing.
#include <cstdio>

#include "core/exceptions.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "devices/dma.h"
#include "devices/sio.h"
#include "devices/timers.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "psx_irq.h"

namespace {

void handle_timers_state(int id, const char*) {
  uint16_t count[3], target[3];
  uint32_t mode[3], remainder[3];
  int32_t toggle[3];
  timers_get_snapshot(count, mode, target, toggle, remainder);
  char body[3][192];
  for (int ch = 0; ch < 3; ++ch)
    // The register bits only: the one-shot latch and hold bits are internal.
    std::snprintf(body[ch], sizeof body[ch],
                  "{\"ch\":%d,\"counter\":%u,\"mode\":\"0x%04X\",\"target\":%u,\"irq_line\":%d,\"frac\":%u}", ch,
                  count[ch], mode[ch] & 0x1FFFu, target[ch], toggle[ch], remainder[ch]);
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"timers\":[%s,%s,%s]}", id, body[0], body[1], body[2]);
}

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
  debug_server_send_fmt(
      "{\"id\":%d,\"ok\":true,\"cycle_paced_raise\":%llu,\"delivered\":%llu,\"pollhack_raise\":%llu,\"doff_min\":%d,"
      "\"doff_max\":%d,\"doff_cnt\":%u,\"video_standard\":\"%s\",\"vblank_cycles\":%u,\"hblank_cycles\":%u,"
      "\"lines_per_frame\":%u,\"video_standard_changes\":%u}",
      id, static_cast<unsigned long long>(g_vblank_raise_count),
      static_cast<unsigned long long>(g_exc_src_deliveries[0]), static_cast<unsigned long long>(g_pollhack_vblank_count),
      g_doff_min_last, g_doff_max_last, g_doff_cnt_last, psx_video_timing_is_pal() ? "PAL" : "NTSC",
      g_psx_vblank_cycles, g_psx_hblank_cycles, g_psx_lines_per_frame, psx_video_timing_generation());
}

const char* bus_owner_name(int64_t owner) {
  switch (owner) {
    case 0: return "none";
    case 1: return "card";
    case 2: return "pad";
    default: return "unknown";
  }
}

void handle_pace_state(int id, const char*) {
  int64_t p[16];
  sio_get_pace_state(p);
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

// No call-chain trace exists in this system.
void handle_chain_trace(int id, const char*) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":true,\"total\":0,\"available\":0,\"entries\":[]}", id);
}

}  // namespace

extern const DebugCommand kTimingCommands[] = {
    {"timers_state", handle_timers_state},
    {"cycles_to_next_event", handle_cycles_to_next_event},
    {"vblank_rate", handle_vblank_rate},
    {"pace_state", handle_pace_state},
    {"chain_trace", handle_chain_trace},
    {nullptr, nullptr},
};
