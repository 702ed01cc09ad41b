// State of the CD-ROM drive shared by its files: the register and
// mechanism constants, the architectural state, the configuration and
// host-side bindings, and the diagnostics the drive records about itself
// (cdrom_diag.cpp reads them).
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>

#include "disc/cdrom.h"
#include "disc/cdrom_diag.h"
#include "disc/iso.h"

namespace tav_cdrom {

constexpr uint32_t kRegBase = 0x1F801800u;

// Status register (0x1F801800 read).
constexpr uint8_t kStatusParamEmpty = 0x08;
constexpr uint8_t kStatusParamNotFull = 0x10;
constexpr uint8_t kStatusResponseUnread = 0x20;
constexpr uint8_t kStatusDataAvailable = 0x40;
constexpr uint8_t kStatusBusy = 0x80;

constexpr uint8_t kIrqEnableMask = 0x1F;
constexpr uint8_t kIrqFlagReadBits = 0xE0;
constexpr uint8_t kAckClearParams = 0x40;
constexpr uint8_t kRequestWantData = 0x80;
constexpr uint8_t kVolumeApply = 0x20;

// Drive status byte.
constexpr uint8_t kStatError = 0x01;
constexpr uint8_t kStatMotorOn = 0x02;
constexpr uint8_t kStatIdError = 0x08;
constexpr uint8_t kStatShellOpen = 0x10;
constexpr uint8_t kStatReading = 0x20;
constexpr uint8_t kStatSeeking = 0x40;
constexpr uint8_t kStatPlaying = 0x80;

// Mode byte (Setmode).
constexpr uint8_t kModeCddaData = 0x01;
constexpr uint8_t kModeAutoPause = 0x02;
constexpr uint8_t kModeReport = 0x04;
constexpr uint8_t kModeXaFilter = 0x08;
constexpr uint8_t kModeWholeSector = 0x20;
constexpr uint8_t kModeXaAdpcm = 0x40;
constexpr uint8_t kModeDoubleSpeed = 0x80;

// Command bytes (written to register 1 at index 0); 0x20 and above are
// unassigned.
enum CdromCommand : uint8_t {
  kCmdSync = 0x00, kCmdGetstat = 0x01, kCmdSetloc = 0x02, kCmdPlay = 0x03,
  kCmdForward = 0x04, kCmdBackward = 0x05, kCmdReadN = 0x06, kCmdMotorOn = 0x07,
  kCmdStop = 0x08, kCmdPause = 0x09, kCmdInit = 0x0A, kCmdMute = 0x0B,
  kCmdDemute = 0x0C, kCmdSetfilter = 0x0D, kCmdSetmode = 0x0E, kCmdGetparam = 0x0F,
  kCmdGetlocL = 0x10, kCmdGetlocP = 0x11, kCmdSetSession = 0x12, kCmdGetTN = 0x13,
  kCmdGetTD = 0x14, kCmdSeekL = 0x15, kCmdSeekP = 0x16, kCmdSetClock = 0x17,
  kCmdGetClock = 0x18, kCmdTest = 0x19, kCmdGetID = 0x1A, kCmdReadS = 0x1B,
  kCmdReset = 0x1C, kCmdGetQ = 0x1D, kCmdReadTOC = 0x1E, kCmdVideoCD = 0x1F,
  kCmdCount = 0x20,
};

// Subheader submode bits.
constexpr uint8_t kSubAudio = 0x04;
constexpr uint8_t kSubRealTime = 0x40;
constexpr uint8_t kSubEndOfFile = 0x80;

// Interrupt numbers.
constexpr uint8_t kIntDataReady = 1;
constexpr uint8_t kIntComplete = 2;
constexpr uint8_t kIntAcknowledge = 3;
constexpr uint8_t kIntDataEnd = 4;
constexpr uint8_t kIntError = 5;

constexpr int kFifoBytes = 16;
constexpr int kSectorBytes = 2340;  // header, subheader, data and EDC/ECC
constexpr int kRawBytes = 2352;
constexpr int kDataBytes = 2048;
constexpr int kRingSlots = 8;
constexpr int kRosterMax = 8;
constexpr int kRosterPathMax = 1024;
constexpr int kWarmRoutesMax = 16;
constexpr int kWarmEntriesMax = 64;

// Timings in CPU cycles (33,868,800 per second).
constexpr uint64_t kIrqPresentDelay = 5000;
constexpr uint64_t kHeldInt1Delay = 500;
constexpr int32_t kPeriodDouble = 225792;  // 150 sectors per second
constexpr int32_t kPeriodSingle = 451584;  // 75 sectors per second
constexpr int32_t kFirstSectorDouble = 451584;
constexpr int32_t kFirstSectorSingle = 903168;
constexpr int32_t kSixtieth = 564480;      // one sixtieth of a second
constexpr int32_t kMinStep = 500;
constexpr int32_t kWarmInvalidStep = 17640;
constexpr uint64_t kMotorDelay = 30000;
constexpr uint64_t kInitDelay = 131072;
constexpr uint64_t kGetIdDelay = 33868;
constexpr uint64_t kReadTocDelay = 30000000;
constexpr uint64_t kPauseIdleDelay = 5000;
constexpr uint64_t kPauseBase = 1124584;
constexpr uint64_t kSeekFar = 1806336;
constexpr uint64_t kSeekNear = 2048;
constexpr int32_t kCddaSectorDelay = 451584;
constexpr int kCddaSectorsPerCall = 16;
constexpr uint64_t kLidCycle = 67737600;  // two seconds
constexpr int32_t kBoostVblanks = 180;
constexpr int32_t kBoostCap = 4096;
constexpr int32_t kFarSeekSectors = 16;
constexpr int32_t kBurstGapFrames = 30;

constexpr uint8_t kRawFlagUnknown = 0xFF;

struct QueuedCommand {
  uint8_t cmd;
  uint8_t params[kFifoBytes];
  int32_t param_count;
  int32_t busy;
};

struct PendingResponse {
  uint8_t cmd;
  int32_t active;
  int32_t armed;
  uint64_t due;
};

struct RingSlot {
  uint8_t data[kSectorBytes];
  int32_t size;      // 0 = empty
  int32_t consumed;  // set to size once loaded into the data FIFO
};

struct DataFifo {
  uint8_t data[kSectorBytes];
  int32_t size;
  int32_t pos;
};

// Architectural state of the drive: everything a snapshot carries.
struct CdromState {
  // Registers and FIFOs.
  uint8_t index_reg;
  uint8_t stat_reg;
  uint8_t request_reg;
  uint8_t irq_enable;
  uint8_t irq_flag;
  uint8_t param_fifo[kFifoBytes];
  int32_t param_count;
  uint8_t response_fifo[kFifoBytes];
  int32_t response_count;
  int32_t response_read;
  DataFifo data_fifo;
  // Interrupt presentation on line 2.
  uint64_t irq_present_due;
  int32_t intc_request_latched;
  int32_t irq_generation;
  int32_t intc_latched_generation;
  // Commands.
  QueuedCommand queued_cmd;
  PendingResponse pending;
  uint8_t mode_reg;
  uint8_t filter_file;
  uint8_t filter_channel;
  uint8_t cd_muted;
  uint8_t seek_min, seek_sec, seek_sect;
  int32_t setloc_lba;
  int32_t setloc_pending;
  int32_t setloc_seek_far;
  uint64_t stream_generation;
  // Read stream.
  int32_t reading;
  uint8_t read_cmd;
  int32_t read_delay;
  int32_t read_min, read_sec, read_sect;
  RingSlot ring[kRingSlots];
  int32_t ring_write;
  int32_t ring_read;
  uint8_t pending_dataready;
  uint8_t pending_dataready_stat;
  int32_t pending_dataready_slot;
  uint64_t pending_present_due;
  int32_t xa_data_end_pending;
  // The last sector read.
  uint8_t last_sector_buffer[kSectorBytes];
  int32_t last_sector_lba;
  int32_t last_sector_size;
  int32_t last_sector_frame;
  uint8_t last_sector_mode;
  uint8_t last_sector_have_raw;  // 1 raw header, 0 none, 0xFF no position known
  uint8_t last_sector_raw_mode;
  uint8_t last_sector_xa_file, last_sector_xa_channel, last_sector_xa_submode, last_sector_xa_coding;
  uint8_t last_sector_header_stale;
  // Audio.
  uint8_t cd_pending_vol[4];
  uint8_t cd_decode_vol[4];
  int32_t xa_stream_active;
  uint8_t xa_stream_file, xa_stream_channel, xa_stream_coding;
  int32_t xa_hist[4];  // left newest, left older, right newest, right older
  int32_t cdda_playing;
  int32_t cdda_track;
  int32_t cdda_lba;
  int32_t cdda_delay;
  int32_t cdda_data_end_pending;
  uint64_t cdda_sectors_played;
  // Speed: the player's setting survives a reset, so it starts at its defaults.
  int32_t disc_speed_divisor = 1;
  int32_t game_divisor = 1;
  int32_t instant_max_per_frame = 32;
  int32_t accel_block_accum;
  int32_t savestate_cd_boost_vblanks;
  // Warm-route tracking (the routes themselves are configuration).
  int32_t warm_armed;
  int32_t warm_armed_lba;
  int32_t warm_active;
  int32_t warm_active_index;
  int32_t warm_next;
  int32_t warm_last_lba;
  // Lid.
  uint64_t lid_deadline;
  uint8_t lid_timer_active;
  uint8_t lid_shell_latch;
  int32_t lid_irq_pending;
};

struct WarmRoute {
  int32_t arm_lba;
  int32_t entries[kWarmEntriesMax];
  int32_t entry_count;
  int32_t rate;
};

// Configuration and host-side bindings: set by start-up, not saved.
struct CdromConfig {
  IsoHandle* iso;  // the mounted image; owned here
  char roster[kRosterMax][kRosterPathMax];
  int32_t roster_count;
  int32_t selected;
  int32_t scope_tokens[kRosterMax];
  int32_t scope_token_count;
  int32_t restore_open;
  int32_t restore_index;
  IsoHandle* restore_previous;
  int32_t restore_previous_selected;
  WarmRoute warm_routes[kWarmRoutesMax];
  int32_t warm_routes_count;
  int32_t warm_configured;
  int32_t warm_enabled;
  const CdromHostServices* services;
};

extern CdromState s_cd;
extern CdromConfig s_cfg;

constexpr uint64_t kTraceMask = CDROM_TRACE_ENTRIES - 1;
constexpr uint64_t kCommandMask = CDROM_COMMAND_HISTORY_ENTRIES - 1;
constexpr uint64_t kSectorMask = CDROM_SECTOR_HISTORY_ENTRIES - 1;
constexpr uint64_t kTimingMask = CDROM_TIMING_ENTRIES - 1;
constexpr uint32_t kBurstMask = CDROM_BURST_ENTRIES - 1;
constexpr uint64_t kNoTiming = 0;  // timing marks hold sequence + 1
static_assert(sizeof(CdromTraceRecord) == 64, "a trace record is 64 bytes: the ring is 4 MiB");
static_assert(sizeof(CdromDebugSnapshot) == 192, "state record layout");
static_assert(sizeof(CdromLastSectorInfo) == 28, "last-sector info layout");

struct ProbeCounter {
  uint64_t count;
  uint64_t cycles;
};

// Counters; cdrom_init zeroes them (the burst ring restarts with them).
struct CdromStats {
  CdromCounters c;
  int32_t burst_count;
  CdromBurstRecord bursts[CDROM_BURST_ENTRIES];
};

// Everything the drive records about itself; nothing here is saved.
struct CdromDiag {
  CdromStats stats;
  // Read streams and their silent-read accounting.
  uint64_t stream_starts;
  uint64_t silent_reads;
  int32_t silent_run;
  int32_t silent_run_max;
  uint64_t timing_stream_starts;
  uint64_t stream_open_seq;
  int32_t stream_open;
  // Probes: count and summed delay of read starts, pauses, seeks, MotorOn, Stop.
  ProbeCounter probe_read, probe_pause, probe_seek, probe_motor, probe_stop;
  uint64_t timing_reset_seq;
  uint64_t timing_reset_cycle;
  // Sector timing. The three marks name a record by sequence + 1 (0 none).
  uint64_t next_due;          // when the stream's next sector is due, 0 none
  uint64_t open_timing_seq;   // the sector being produced
  uint64_t held_timing_seq;   // the sector whose INT1 is held back
  uint64_t raise_timing_seq;  // the sector whose INT1 waits for line 2
  std::atomic<uint64_t> timing_total;
  CdromTimingRecord timing[CDROM_TIMING_ENTRIES];
  // Rings.
  std::atomic<uint64_t> cdrom_trace_seq;
  CdromTraceRecord cdrom_trace[CDROM_TRACE_ENTRIES];
  std::atomic<uint64_t> command_history_seq;
  CdromCommandRecord command_history[CDROM_COMMAND_HISTORY_ENTRIES];
  std::atomic<uint64_t> sector_history_seq;
  CdromSectorRecord sector_history[CDROM_SECTOR_HISTORY_ENTRIES];
};

extern CdromDiag s_diag;
extern CdromStats& s_stats;

// The register file and seek target as the command history and the state
// record both show them.
template <typename Record>
void copy_register_file(Record& r) {
  r.stat_reg = s_cd.stat_reg;
  r.request_reg = s_cd.request_reg;
  r.irq_enable = s_cd.irq_enable;
  r.irq_flag = s_cd.irq_flag;
  r.mode_reg = s_cd.mode_reg;
  r.seek_min = s_cd.seek_min;
  r.seek_sec = s_cd.seek_sec;
  r.seek_sect = s_cd.seek_sect;
}

uint64_t now();
bool disc_present();
// Cycles until due (0 when reached), at most 0x7FFFFFFF.
uint32_t clamp_distance(uint64_t due);
uint8_t low_byte(int32_t v);
int32_t pending_distance();
int32_t data_available();
void clear_trace();
void clear_command_history();
void clear_sector_history();

// ---- Shared by the drive's files -------------------------------------

// What record_sector_history keeps of a sector delivered.
struct SectorFacts {
  int32_t lba;
  int32_t length;
  uint8_t have_raw;
  uint8_t mode, file, channel, submode, coding;
  uint8_t data, played;
};

// cdrom.cpp: time, positions, speed, diagnostics, interrupts
int32_t frame_now();
uint8_t bcd(int v);
int from_bcd(uint8_t b);
bool bcd_valid(uint8_t b);
void lba_to_bcd_msf(int32_t lba, uint8_t out[3]);
int32_t read_position_lba();
void set_read_position(int32_t lba);
void advance_read_position();
bool double_speed();
int32_t native_period();
int32_t speed_scaled(int64_t base);
bool xa_streaming_mode();
int32_t warm_route_step();
int32_t sector_step();
bool guest_holds_previous_sector();
bool bisect_log_on();
void trace_cdrom(uint8_t kind, int32_t argument, int32_t value, uint8_t flag);
void record_command_history(uint8_t kind, uint8_t command, const uint8_t* params, int param_count);
void record_sector_history(const SectorFacts& f);
uint64_t open_timing_record(int32_t lba);
void timing_flag(uint64_t mark, uint8_t flags);
void timing_int1_set(uint64_t mark);
void note_probe(ProbeCounter& p, uint64_t delay);
void close_stream_accounting(bool count);
void open_stream_accounting(int32_t first_delay);
void raise_check();
void set_irq(uint8_t n, const uint8_t* bytes, int count);
void set_irq_stat(uint8_t n);
void warm_route_match(int32_t t);

// cdrom_reader.cpp: the data FIFO, the sector ring and read streams
extern bool s_read_error_logged;
bool fifo_exhausted();
bool data_fifo_has_byte();
void load_fifo(RingSlot& slot);
void load_fifo_if_wanted(int slot_index);
void clear_ring();
void note_starvation();
int read_current_sector(const uint8_t* raw);
int deliver_read_sector_with_raw(const uint8_t* raw);
void start_read_stream(uint8_t command);
void produce_sectors(uint32_t n);
void present_held_sector();

// cdrom_audio.cpp: stream ends, XA audio and CD-DA
void reset_xa_stream();
void stop_cdda();
void forget_held_int1();
void end_read_stream();
void stop_everything();
const CdromBurstRecord* newest_burst();
void note_burst();
int maybe_deliver_xa_audio(const uint8_t* raw, int32_t lba);
void process_cdda_stream(uint32_t n);

// cdrom_commands.cpp: the command table and the pending and queued commands
void answer(const uint8_t* bytes, int count);
void exec_command(uint8_t cmd);
void process_pending();
void run_queued_command();

}  // namespace tav_cdrom
