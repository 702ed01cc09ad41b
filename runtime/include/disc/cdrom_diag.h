// Diagnostics of the CD-ROM drive: what it did, for the debug server, the
// crash report and the start-time probes. Every ring is a fixed array
// indexed by its 64-bit sequence AND the ring mask; the getters hand out the
// ring's address and the total, and readers walk it without locks, skipping
// slots whose stored sequence differs from the one they expect.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CDROM_TRACE_ENTRIES 65536u
#define CDROM_COMMAND_HISTORY_ENTRIES 8192u
#define CDROM_SECTOR_HISTORY_ENTRIES 8192u
#define CDROM_TIMING_ENTRIES 4096u
#define CDROM_BURST_ENTRIES 128u
#define CDROM_SECTOR_HISTORY_BYTES 128

// Trace kinds (ASCII letters):
//   'R' register read (argument address, value read), 'W' register write,
//   'Q' command queued, 'C' command executed, 'X' second response cancelled
//   or XA sector with unsupported coding, 'a' XA sector outside the filter,
//   'A' XA sector played, 'I' interrupt set, 'F' interrupt raised on line 2,
//   'f' interrupt set while its type is disabled, 'P' held-back INT1
//   replaced, 'O' sector arrived over unread data FIFO bytes or lid opened,
//   'w' lid closed, 'S' sector read, 's' sector not delivered as data,
//   'd' CD-DA sector played (flag = track), 'D' DMA word (PSX_CD_DMA_TRACE),
//   'H' resident read, 'N' controller initialised, 'M' disc mounted.
// The flag is 1 for register accesses and 4 for DMA words.
typedef struct CdromTraceRecord {
  uint64_t sequence;
  int32_t argument;
  int32_t value;
  int32_t func;       // guest function address register
  int32_t store_pc;   // last guest store PC
  int32_t frame;
  int32_t i_stat;
  uint8_t kind;
  uint8_t flag;
  uint8_t index_reg, stat_reg, irq_enable, irq_flag;
  uint8_t param_count, response_read, response_count;
  uint8_t data_available;
  uint8_t request_reg, mode_reg;
  uint8_t pending_cmd, pending_active;
  uint8_t reading, read_cmd;
  int32_t fifo_pos;
  int32_t fifo_size;
  int32_t pending_cycles;  // until the second response is due, 0 when none or reached
  int32_t read_delay;
} CdromTraceRecord;

// One executed ('C', written when it finished, with its first response) or
// queued ('Q', with what the response FIFO held then) command.
typedef struct CdromCommandRecord {
  uint64_t sequence;
  uint64_t cycle;
  int32_t frame, func, store_pc, i_stat;
  uint8_t kind;
  uint8_t command;
  uint8_t param_count;
  uint8_t params[16];
  uint8_t stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t seek_min, seek_sec, seek_sect;
  uint8_t read_min, read_sec, read_sect;
  uint8_t read_cmd, reading;
  uint8_t pending_cmd, pending_active;
  uint8_t queued_cmd, queued_busy;
  uint8_t response_count;
  uint8_t response[16];
} CdromCommandRecord;

// One sector read by a stream or a resident read.
typedef struct CdromSectorRecord {
  uint64_t sequence;
  int32_t lba;
  int32_t length;  // placed in the ring, or the 2048 bytes kept for a non-data sector
  int32_t frame;
  uint8_t mode_reg;
  uint8_t have_raw;
  uint8_t sector_mode, file, channel, submode, coding;
  uint8_t delivered_as_data, played_as_xa, realtime_audio;
  uint16_t kept;
  uint8_t data[CDROM_SECTOR_HISTORY_BYTES];
} CdromSectorRecord;

// Sector timing flags.
#define CDROM_TIMING_DATA 0x01u
#define CDROM_TIMING_DMA_REFILL 0x02u
#define CDROM_TIMING_INT1_HELD 0x04u
#define CDROM_TIMING_INT1_LOST 0x08u
#define CDROM_TIMING_INT1_SET 0x10u
#define CDROM_TIMING_INT1_RAISED 0x20u

typedef struct CdromTimingRecord {
  uint64_t sequence;
  uint64_t due_cycle;  // when scheduled; the production cycle when none was
  uint64_t produced_cycle;
  uint64_t int1_set_cycle;
  uint64_t int1_raised_cycle;
  int32_t frame;
  int32_t lba;
  uint8_t flags;
} CdromTimingRecord;

typedef struct CdromBurstRecord {
  int32_t first_frame, last_frame;
  uint64_t first_ms, last_ms;  // host milliseconds
  int32_t sectors;
  int32_t rate;     // warm-route rate while a route serves the sector, else the instant rate
  int32_t divisor;  // speed divisor, 0 while a warm route serves the sector
} CdromBurstRecord;

// The drive's state at a glance (192 bytes, zero-filled first).
typedef struct CdromDebugSnapshot {
  uint64_t trace_total;
  uint8_t index_reg, stat_reg, request_reg, irq_enable, irq_flag, mode_reg;
  uint8_t seek_min, seek_sec, seek_sect;
  uint8_t pending_cmd;
  uint8_t queued_cmd, queued_busy, queued_param_count;
  int32_t has_disc;  // image mounted and no lid timer
  int32_t param_count, response_read, response_count;
  int32_t fifo_pos, data_available, fifo_size, reading;
  int32_t read_min, read_sec, read_sect;
  uint8_t read_cmd, filter_file, filter_channel, cd_muted;
  int32_t read_delay;
  int32_t irq_present_cycles;  // until the interrupt may be raised, 0 when reached
  int32_t pending_active, pending_cycles, pending_armed;
  int32_t speed_divisor;
  uint32_t i_stat;
  int32_t last_lba, last_size, last_frame;
  uint8_t last_mode, last_have_raw;
  uint64_t int1_pended, int1_lost, ring_starved, ring_dropped;
  uint64_t accel_consumer_waits, accel_consumer_wait_cycles;
  uint8_t pending_dataready;
  uint8_t reserved[23];
} CdromDebugSnapshot;

// The data FIFO now and the last sector read (28 bytes, zero-filled first).
typedef struct CdromLastSectorInfo {
  int32_t data_available;
  int32_t fifo_pos;
  int32_t fifo_size;
  int32_t last_lba;
  int32_t last_size;
  int32_t last_frame;
  uint8_t last_mode;
  uint8_t have_raw;
  uint8_t reserved[2];
} CdromLastSectorInfo;

// Ring totals; the ring's address goes to out when out is not null.
uint64_t cdrom_debug_get_trace(const CdromTraceRecord** out);
uint64_t cdrom_debug_get_command_history(const CdromCommandRecord** out);
uint64_t cdrom_debug_get_sector_history(const CdromSectorRecord** out);
void cdrom_debug_clear_trace(void);
void cdrom_debug_clear_command_history(void);
void cdrom_debug_clear_sector_history(void);

uint64_t cdrom_timing_total(void);
// 1 and the record when sequence is among the last 4096 and still held, else 0.
int cdrom_timing_record(uint64_t sequence, CdromTimingRecord* out);
// Starts a new statistics window at the current total and cycle; zeroes the
// stream-start and probe counters.
void cdrom_timing_reset(void);
// JSON object bodies (no braces); the formatted length. Nothing is written
// for a null buffer or a size that is not positive.
int cdrom_timing_stats_json(char* buffer, int size);
int cdrom_warm_route_stats_json(char* buffer, int size);

// Up to min(max, total, 128) bursts, newest first; the number copied.
int cdrom_get_bursts(CdromBurstRecord* out, int max);
int32_t cdrom_get_burst_total(void);
// Low 32 bits of the stream starts, the silent reads and the longest silent
// run, into the pointers that are not null.
void cdrom_silent_read_stats(uint32_t* starts, uint32_t* silent, uint32_t* run_max);
uint64_t cdrom_get_dataready_fires(void);

// Fills record and returns it; null in, null out.
CdromDebugSnapshot* cdrom_debug_snapshot(CdromDebugSnapshot* record);
// Fills info when not null; copies min(length, size - offset) bytes of the
// last sector from offset into destination and returns the count; 0 for a
// null destination, a negative offset or one not below the size.
int cdrom_debug_copy_last_sector(int32_t offset, int32_t length, uint8_t* destination, CdromLastSectorInfo* info);

#ifdef __cplusplus
}
#endif
