// Diagnostics of the CD-ROM drive for the debug server, the crash report and
// the start-time probes: counters, the trace, command and sector histories,
// sector timing, bursts, the state record and the last sector.
#include "disc/cdrom_diag.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "cdrom_internal.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_irq.h"

using namespace tav_cdrom;

extern "C" {

// Every field comes from the statistics block except the CD-DA count, which is kept in the drive
// state instead.
void cdrom_get_counters(CdromCounters* out) {
  if (!out) return;
  *out = s_stats.c;
  // This must follow the whole-struct copy, which would otherwise overwrite it.
  out->cdda_sectors_played = s_cd.cdda_sectors_played;
}

uint8_t cdrom_debug_stat(void) { return s_cd.stat_reg; }

// Hands out a pointer to the live ring, not a copy, and returns the running sequence rather than
// the number of entries held. A reader has to mask a sequence with the ring size less one to find
// its slot. The relaxed load gives no ordering against the record contents. The command and sector
// histories below follow the same pattern.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out) {
  if (out) *out = s_diag.cdrom_trace;
  return s_diag.cdrom_trace_seq.load(std::memory_order_relaxed);
}

uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out) {
  if (out) *out = s_diag.command_history;
  return s_diag.command_history_seq.load(std::memory_order_relaxed);
}

uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out) {
  if (out) *out = s_diag.sector_history;
  return s_diag.sector_history_seq.load(std::memory_order_relaxed);
}

void cdrom_debug_clear_trace(void) { clear_trace(); }
void cdrom_debug_clear_command_history(void) { clear_command_history(); }
void cdrom_debug_clear_sector_history(void) { clear_sector_history(); }

uint64_t cdrom_timing_total(void) { return s_diag.timing_total.load(std::memory_order_relaxed); }

// Looks a record up by its sequence number; 1 if the ring still holds it. A null out is accepted,
// which makes the call a plain existence test.
int cdrom_timing_record(uint64_t sequence, CdromTimingRecord* out) {
  const uint64_t total = cdrom_timing_total();
  // The first test keeps the subtraction from wrapping. With N entries and a total of N + 3,
  // sequence 3 is still held (the distance is N), while sequence 2 is refused.
  if (sequence >= total || total - sequence > CDROM_TIMING_ENTRIES) return 0;
  const CdromTimingRecord& r = s_diag.timing[sequence & kTimingMask];
  // The slot may hold a different record from the one the arithmetic expects, so the stored
  // sequence decides.
  if (r.sequence != sequence) return 0;
  if (out) *out = r;
  return 1;
}

// Moves the baseline instead of emptying the ring: sequences keep rising and older records stay
// readable through cdrom_timing_record. The stream count cleared here is separate from the one
// cdrom_silent_read_stats reports, which keeps its value.
void cdrom_timing_reset(void) {
  s_diag.timing_reset_seq = cdrom_timing_total();
  s_diag.timing_reset_cycle = now();
  s_diag.timing_stream_starts = 0;
  s_diag.probe_read = s_diag.probe_pause = s_diag.probe_seek = s_diag.probe_motor = s_diag.probe_stop = ProbeCounter{};
}

// Writes a list of JSON members without the enclosing braces, so the caller supplies them. The
// result is that of snprintf: the length the full text needs, which is size or more when the text
// was cut short.
int cdrom_timing_stats_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  using ull = unsigned long long;
  const uint64_t total = cdrom_timing_total();
  // Capping the baseline at the total keeps total - reset below from wrapping.
  const uint64_t reset = std::min(s_diag.timing_reset_seq, total);
  // Starts at the later of the reset and the oldest record the ring can still hold; the
  // conditional avoids a negative difference while the ring is not yet full.
  const uint64_t first = std::max(reset, total > CDROM_TIMING_ENTRIES ? total - CDROM_TIMING_ENTRIES : 0);
  uint64_t data = 0, exact = 0, early = 0, late = 0, late_sum = 0, late_max = 0;
  uint64_t bins[5] = {};
  uint64_t armed = 0, arm_sum = 0, arm_max = 0, exposed = 0, exp_sum = 0, exp_max = 0, exp_over = 0;
  uint64_t pended = 0, lost = 0, refills = 0;
  uint64_t earliest_due = ~0ull, latest_produced = 0;
  for (uint64_t seq = first; seq < total; ++seq) {
    const CdromTimingRecord& r = s_diag.timing[seq & kTimingMask];
    // Overwritten slots and sectors that carried no data are skipped, so all the tallies in this
    // loop describe data sectors only.
    if (r.sequence != seq || !(r.flags & CDROM_TIMING_DATA)) continue;
    ++data;
    earliest_due = std::min(earliest_due, r.due_cycle);
    latest_produced = std::max(latest_produced, r.produced_cycle);
    // Early sectors are only counted; they enter neither the lateness sum nor a bin.
    if (r.produced_cycle < r.due_cycle) {
      ++early;
    } else {
      const uint64_t d = r.produced_cycle - r.due_cycle;
      if (d == 0) ++exact;
      else ++late;
      // An exact sector adds 0 here, and the average printed below divides by the late sectors
      // alone.
      late_sum += d;
      late_max = std::max(late_max, d);
      // Upper bounds are inclusive: 64 cycles late falls in bin 1, 65 in bin 2, 5000 in bin 3 and
      // 5001 in bin 4. Bin 0 equals the exact count.
      bins[d == 0 ? 0 : d <= 64 ? 1 : d <= 1024 ? 2 : d <= 5000 ? 3 : 4] += 1;
    }
    if (r.flags & CDROM_TIMING_INT1_SET) {
      const uint64_t d = r.int1_set_cycle - r.produced_cycle;
      ++armed;
      arm_sum += d;
      arm_max = std::max(arm_max, d);
    }
    if (r.flags & CDROM_TIMING_INT1_RAISED) {
      const uint64_t d = r.int1_raised_cycle - r.produced_cycle;
      ++exposed;
      exp_sum += d;
      exp_max = std::max(exp_max, d);
      // Counts delays longer than one single-speed sector, 451584 cycles; a delay of exactly that
      // length is not counted.
      if (d > static_cast<uint64_t>(kPeriodSingle)) ++exp_over;
    }
    // These flags are not exclusive. A sector whose INT1 is held, and then displaced by the next
    // one before the guest sees it, counts as both pended and lost.
    if (r.flags & CDROM_TIMING_INT1_HELD) ++pended;
    if (r.flags & CDROM_TIMING_INT1_LOST) ++lost;
    if (r.flags & CDROM_TIMING_DMA_REFILL) ++refills;
  }
  // Unlike the tallies above, this includes records without data. If N + 5 records were made since
  // the reset in a ring of N, 5 are reported as dropped.
  const uint64_t records = total - reset;
  const uint64_t dropped = records > CDROM_TIMING_ENTRIES ? records - CDROM_TIMING_ENTRIES : 0;
  // Without data the sentinel in earliest_due must not be used, hence the 0. The inner minimum
  // also gives 0 when production ran ahead of schedule: one sector due at 900 and produced at 850
  // has no span.
  const uint64_t span = data ? latest_produced - std::min(earliest_due, latest_produced) : 0;
  const uint64_t t = now();
  // A clock that reads below the reset stamp gives an empty window instead of a huge wrapped
  // value.
  const uint64_t window = t >= s_diag.timing_reset_cycle ? t - s_diag.timing_reset_cycle : 0;
  const ProbeCounter* p[5] = {&s_diag.probe_read, &s_diag.probe_pause, &s_diag.probe_seek, &s_diag.probe_motor,
                              &s_diag.probe_stop};
  uint64_t latency = 0;
  // A plain sum of the five delay totals: delays that overlap in time are counted more than once,
  // so this is an upper figure.
  for (const ProbeCounter* q : p) latency += q->cycles;
  return std::snprintf(
      buffer, static_cast<size_t>(size),
      "\"stream_starts\":%llu,\"records\":%llu,\"dropped\":%llu,\"data_sectors\":%llu,\"schedule_exact\":%llu,"
      "\"schedule_early\":%llu,\"schedule_late\":%llu,\"late_cycles_avg\":%llu,\"late_cycles_max\":%llu,"
      "\"late_bins\":[%llu,%llu,%llu,%llu,%llu],\"irq_armed\":%llu,\"arm_delay_avg\":%llu,\"arm_delay_max\":%llu,"
      "\"intc_exposed\":%llu,\"exposure_delay_avg\":%llu,\"exposure_delay_max\":%llu,"
      "\"exposure_over_1x_sector\":%llu,\"pended\":%llu,\"lost\":%llu,\"dma_refills\":%llu,"
      "\"data_span_cycles\":%llu,\"window_cycles\":%llu,\"read_start_count\":%llu,\"read_start_cycles\":%llu,"
      "\"pause_count\":%llu,\"pause_cycles\":%llu,\"seek_count\":%llu,\"seek_cycles\":%llu,\"motor_count\":%llu,"
      "\"motor_cycles\":%llu,\"stop_count\":%llu,\"stop_cycles\":%llu,\"latency_upper_cycles\":%llu",
      static_cast<ull>(s_diag.timing_stream_starts), static_cast<ull>(records), static_cast<ull>(dropped),
      static_cast<ull>(data), static_cast<ull>(exact), static_cast<ull>(early), static_cast<ull>(late),
      static_cast<ull>(late ? late_sum / late : 0), static_cast<ull>(late_max), static_cast<ull>(bins[0]),
      static_cast<ull>(bins[1]), static_cast<ull>(bins[2]), static_cast<ull>(bins[3]), static_cast<ull>(bins[4]),
      static_cast<ull>(armed), static_cast<ull>(armed ? arm_sum / armed : 0), static_cast<ull>(arm_max),
      static_cast<ull>(exposed), static_cast<ull>(exposed ? exp_sum / exposed : 0), static_cast<ull>(exp_max),
      static_cast<ull>(exp_over), static_cast<ull>(pended), static_cast<ull>(lost), static_cast<ull>(refills),
      static_cast<ull>(span), static_cast<ull>(window), static_cast<ull>(s_diag.probe_read.count),
      static_cast<ull>(s_diag.probe_read.cycles), static_cast<ull>(s_diag.probe_pause.count),
      static_cast<ull>(s_diag.probe_pause.cycles), static_cast<ull>(s_diag.probe_seek.count),
      static_cast<ull>(s_diag.probe_seek.cycles), static_cast<ull>(s_diag.probe_motor.count),
      static_cast<ull>(s_diag.probe_motor.cycles), static_cast<ull>(s_diag.probe_stop.count),
      static_cast<ull>(s_diag.probe_stop.cycles), static_cast<ull>(latency));
}

int cdrom_warm_route_stats_json(char* buffer, int size) {
  if (!buffer || size <= 0) return 0;
  using ull = unsigned long long;
  // The index is checked before it selects a route. The JSON prints the raw active flag but this
  // checked result for active_route, so an active flag of 1 can appear beside a route of -1.
  const bool active = s_cd.warm_active && s_cd.warm_active_index >= 0 && s_cd.warm_active_index < s_cfg.warm_routes_count;
  // With no active route the first configured one is described, so arm_lba, route_entries and rate
  // can be filled in while active_route is -1. With no routes at all they read -1, 0 and 0.
  const WarmRoute* r = active ? &s_cfg.warm_routes[s_cd.warm_active_index]
                              : (s_cfg.warm_routes_count > 0 ? &s_cfg.warm_routes[0] : nullptr);
  const CdromCounters& c = s_stats.c;
  return std::snprintf(buffer, static_cast<size_t>(size),
                       "\"configured\":%d,\"enabled\":%d,\"armed\":%d,\"active\":%d,\"routes\":%d,\"active_route\":%d,"
                       "\"arm_lba\":%d,\"route_entries\":%d,\"next_entry\":%d,\"rate\":%d,\"matches\":%llu,"
                       "\"mismatches\":%llu,\"sectors\":%llu,\"consumer_waits\":%llu,\"consumer_wait_cycles\":%llu",
                       s_cfg.warm_configured, s_cfg.warm_enabled, s_cd.warm_armed, s_cd.warm_active,
                       s_cfg.warm_routes_count, active ? s_cd.warm_active_index : -1, r ? r->arm_lba : -1,
                       r ? r->entry_count : 0, s_cd.warm_next, r ? r->rate : 0,
                       static_cast<ull>(c.warm_route_matches), static_cast<ull>(c.warm_route_mismatches),
                       static_cast<ull>(c.warm_route_sectors), static_cast<ull>(c.warm_route_consumer_waits),
                       static_cast<ull>(c.warm_route_consumer_wait_cycles));
}

// Copies the bursts newest first and returns how many were written.
int cdrom_get_bursts(CdromBurstRecord* out, int max) {
  if (!out || max <= 0) return 0;
  // The count keeps running past the ring size, so it is capped to what the ring can hold.
  const int held = std::min<int>(s_stats.burst_count, static_cast<int>(CDROM_BURST_ENTRIES));
  const int n = std::min(max, held);
  // With a count of 3 and a max of 2, out[0] gets burst 2 and out[1] gets burst 1; the mask wraps
  // the index once the ring has gone round.
  for (int i = 0; i < n; ++i)
    out[i] = s_stats.bursts[static_cast<uint32_t>(s_stats.burst_count - 1 - i) & kBurstMask];
  return n;
}

// The uncapped count, so it can exceed what cdrom_get_bursts is able to return.
int32_t cdrom_get_burst_total(void) { return s_stats.burst_count; }

// Each pointer is optional. The first two counts are 64 bits wide inside and keep only their low
// 32 bits here.
void cdrom_silent_read_stats(uint32_t* starts, uint32_t* silent, uint32_t* run_max) {
  if (starts) *starts = static_cast<uint32_t>(s_diag.stream_starts);
  if (silent) *silent = static_cast<uint32_t>(s_diag.silent_reads);
  if (run_max) *run_max = static_cast<uint32_t>(s_diag.silent_run_max);
}

// The reader adds to this count when it sets INT1, either on delivery or when a held sector is
// presented. A DMA refill, or a held sector that is lost, adds nothing.
uint64_t cdrom_get_dataready_fires(void) { return s_stats.c.dataready_fires; }

CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* record) {
  if (!record) return nullptr;
  // Clearing first gives padding and any field not assigned below a defined value of zero.
  std::memset(record, 0, sizeof *record);
  CdromDebugSnapshot& r = *record;
  r.trace_total = s_diag.cdrom_trace_seq.load(std::memory_order_relaxed);
  r.index_reg = s_cd.index_reg;
  copy_register_file(r);
  r.pending_cmd = s_cd.pending.cmd;
  r.queued_cmd = s_cd.queued_cmd.cmd;
  r.queued_busy = s_cd.queued_cmd.busy ? 1 : 0;
  // Clamped to 0..16 before it is narrowed to a byte.
  r.queued_param_count = low_byte(std::clamp(s_cd.queued_cmd.param_count, 0, kFifoBytes));
  r.has_disc = disc_present() ? 1 : 0;
  r.param_count = s_cd.param_count;
  r.response_read = s_cd.response_read;
  r.response_count = s_cd.response_count;
  r.fifo_pos = s_cd.data_fifo.pos;
  r.data_available = data_available();
  r.fifo_size = s_cd.data_fifo.size;
  r.reading = s_cd.reading;
  r.read_min = s_cd.read_min;
  r.read_sec = s_cd.read_sec;
  r.read_sect = s_cd.read_sect;
  r.read_cmd = s_cd.read_cmd;
  r.filter_file = s_cd.filter_file;
  r.filter_channel = s_cd.filter_channel;
  r.cd_muted = s_cd.cd_muted;
  r.read_delay = s_cd.read_delay;
  // Zero means either that nothing is scheduled or that the due cycle has been reached. The
  // distance is at most 0x7FFFFFFF, so the signed cast cannot turn it negative.
  r.irq_present_cycles = s_cd.irq_present_due ? static_cast<int32_t>(clamp_distance(s_cd.irq_present_due)) : 0;
  r.pending_active = s_cd.pending.active;
  r.pending_cycles = pending_distance();
  r.pending_armed = s_cd.pending.armed;
  r.speed_divisor = s_cd.disc_speed_divisor;
  r.i_stat = interrupts_get_stat();
  // The last-sector fields also follow sectors that went to XA audio, so they need not describe
  // what the data FIFO holds.
  r.last_lba = s_cd.last_sector_lba;
  r.last_size = s_cd.last_sector_size;
  r.last_frame = s_cd.last_sector_frame;
  r.last_mode = s_cd.last_sector_mode;
  r.last_have_raw = s_cd.last_sector_have_raw;
  r.int1_pended = s_stats.c.int1_pended;
  r.int1_lost = s_stats.c.int1_lost;
  r.ring_starved = s_stats.c.ring_starved;
  r.ring_dropped = s_stats.c.ring_dropped;
  r.accel_consumer_waits = s_stats.c.accel_consumer_waits;
  r.accel_consumer_wait_cycles = s_stats.c.accel_consumer_wait_cycles;
  r.pending_dataready = s_cd.pending_dataready;
  return record;
}

// Copies part of the last sector and returns the byte count, 0 if nothing was copied. The info
// record is filled before the range checks, so a null destination can be used to query it alone.
int cdrom_debug_copy_last_sector(int32_t offset, int32_t length, uint8_t* destination, CdromLastSectorInfo* info) {
  if (info) {
    std::memset(info, 0, sizeof *info);
    info->data_available = data_available();
    info->fifo_pos = s_cd.data_fifo.pos;
    info->fifo_size = s_cd.data_fifo.size;
    info->last_lba = s_cd.last_sector_lba;
    info->last_size = s_cd.last_sector_size;
    info->last_frame = s_cd.last_sector_frame;
    info->last_mode = s_cd.last_sector_mode;
    info->have_raw = s_cd.last_sector_have_raw;
  }
  // Bounds the copy by the buffer's real size, whatever the stored size says.
  const int32_t size = std::clamp(s_cd.last_sector_size, 0, kSectorBytes);
  if (!destination || offset < 0 || offset >= size || length <= 0) return 0;
  // Near the end the copy is shortened: for a 2048-byte sector, offset 2000 and length 100 give 48
  // bytes. Subtracting from size avoids the overflow that offset + length could cause.
  const int32_t n = std::min(length, size - offset);
  std::memcpy(destination, s_cd.last_sector_buffer + offset, static_cast<size_t>(n));
  return n;
}

}  // extern "C"
