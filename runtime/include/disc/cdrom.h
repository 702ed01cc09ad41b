// The emulated CD-ROM drive: the controller behind 0x1F801800-0x1F801803.
// One module with file-scope state; the memory bus folds every access to the
// drive's window onto the four byte registers (address AND 3), and the device
// scheduler drives it in time through cdrom_cycles_to_irq and cdrom_advance.
// All times are absolute guest cycles of psx_cycle_count.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Reset ----

// Power-on state; with a path, closes any mounted image and mounts this one
// (null path: no disc change). The disc roster is left alone.
void cdrom_init(const char* path);

// ---- Registers ----

// Register access. Addresses outside 0x1F801800-0x1F801803 read 0 and ignore
// writes; only the low 8 bits of a written value are used.
uint32_t cdrom_read(uint32_t address);
void cdrom_write(uint32_t address, uint32_t value);

// ---- DMA channel 3 ----

// Next little-endian word of the data FIFO, or 0 (and no movement) when the
// request register does not ask for data or fewer than four bytes are left.
uint32_t cdrom_dma_read(void);
// 1 when a whole word can be read; while a channel-3 transfer runs an
// exhausted FIFO is refilled first from the current ring slot.
int cdrom_dma_ready(void);
// Words in one sector transfer: (size + 3) / 4 of the loaded sector, else 585
// in whole-sector mode and 512 otherwise.
int cdrom_dma_sector_word_count(void);

// ---- Time ----

// CPU cycles until the drive next needs service: 0xFFFFFFFF when none or when
// bit 2 (the CD-ROM line) is clear in line_mask, 0 when something is due, at
// most 0x7FFFFFFF. No side effects.
uint32_t cdrom_cycles_to_irq(uint32_t line_mask);
// Brings the drive up to the current guest cycle; the n cycles have already
// been added to psx_cycle_count.
void cdrom_advance(uint32_t n);
// For the wait skip: 1 when the access leaves the drive as it is (status
// and flag reads, a read of an empty FIFO, the bank index); the cycles from
// the drive's own clock before its advance changes anything with no
// service of its own (a sector read or played, a hold or the lid ending,
// work that waits only for the flag to clear), 0xFFFFFFFF for none.
int cdrom_wait_access_quiet(uint32_t address, int is_write);
uint32_t cdrom_wait_quiet_cycles(void);
uint32_t cdrom_wait_loop_state(void);  // the bank index
// Advances that changed what a loop polling the drive could see, or the SPU
// could hear (flag, status, FIFOs, positions, lid, waiting work).
uint64_t cdrom_wait_changes(void);

// ---- Disc, lid and roster ----

// 1 when an image is mounted and the lid is closed.
int cdrom_has_disc(void);
// Sectors and tracks of the mounted image (0 without a disc).
int cdrom_mounted_sector_count(void);
int cdrom_mounted_track_count(void);
// Opens the lid and closes it again two seconds later with the same disc.
void debug_force_cd_reinsert(void);

// Up to eight image paths (paths of 1024 characters or more and null entries
// are skipped without leaving gaps); selected is 1-based, kept when valid.
void cdrom_disc_roster_set(const char* const* paths, int count, int selected);
int cdrom_disc_roster_count(void);
const char* cdrom_disc_roster_path(int n);  // null outside 1..count
int cdrom_disc_selected(void);              // 0 = none or not from the roster
void cdrom_disc_scope_tokens_set(const int32_t* tokens, int count);
// Lid cycle, then mounts roster disc n. 1 when mounted.
int cdrom_disc_select(int n);
// Tentative mount for a state load: begin mounts disc n at once, keeping the
// previous image; end commits (nonzero) or puts the previous image back.
int cdrom_disc_restore_begin(int n);
void cdrom_disc_restore_end(int commit);

// What the drive needs of the save states, rewind and the save-state menu.
// Each slot takes the user pointer first; an empty slot (or no table) means
// the service is not offered and the drive does without it.
typedef struct CdromHostServices {
  void* user;
  void (*set_disc_scope)(void* user, int scope);  // disc number of save slots
  int (*rewind_discard_history)(void* user);      // entries dropped
  void (*savestate_slots_changed)(void* user);    // save-state menu reloads its list
  uint32_t (*cycles_since_vblank)(void* user);    // for diagnostic lines
} CdromHostServices;
// The table must outlive its installation; null removes it.
void cdrom_set_host_services(const CdromHostServices* services);
const CdromHostServices* cdrom_host_services(void);

// ---- State image (save states, rewind, state digests) ----
// 23757 bytes; the older lengths 4935, 23739 and 23745 also load.
int cdrom_snapshot_bytes(void);
// Writes cdrom_snapshot_bytes() bytes; nothing for a null buffer.
void cdrom_snapshot_write(uint8_t* buffer);
int cdrom_snapshot_validate(const uint8_t* blob, uint32_t length);
// 1 restored; 0 refused, the drive unchanged. The drive's timing records
// are forgotten and the lid cycle restarts when the state was taken in it.
int cdrom_snapshot_read(const uint8_t* blob, uint32_t length);

// ---- Speed, warm routes, post-load boost ----

// Divisor used once the game has started: 1 native, 2 or 4 faster, 0 instant.
void cdrom_set_game_speed(int divisor);
void cdrom_notify_game_started(void);
void cdrom_set_speed(int divisor);
void cdrom_set_instant_rate(int rate);  // sectors per 1/60 s, clamped to 1-4096
int cdrom_get_instant_rate(void);
// A known sequence of Setloc targets: the arm LBA, then the entries in order;
// once recognised its data sectors come at rate sectors per 1/60 s.
void cdrom_register_warm_route(int32_t arm_lba, const int32_t* entries, int entry_count, int rate);
int cdrom_warm_route_set_enabled(int enabled);
void cdrom_accelerate_after_savestate(void);
void cdrom_savestate_boost_vblank(void);
int cdrom_savestate_cd_wait_active(void);
int cdrom_savestate_boost_vblanks_remaining(void);
void cdrom_resync_deadlines_after_restore(void);

// ---- Load activity ----

int cdrom_xa_stream_active(void);
int cdrom_fmv_stream_pending(void);
// 0 while an XA stream plays; 1 while a read stream runs or the newest read
// burst ended at most 30 host frames ago.
int cdrom_load_in_progress(void);
int cdrom_data_read_active(void);
int cdrom_data_load_read_now(void);
int cdrom_xa_mode_enabled(void);
int32_t cdrom_get_setloc_lba(void);
int32_t cdrom_get_stream_start_lba(void);
int32_t cdrom_get_delivered_lba(void);
uint64_t cdrom_get_stream_generation(void);

// ---- Resident (mod) reads ----

// Completes a ReadN of count sectors from first_lba at once. data holds all
// count x 2048 bytes; every sector is compared with the disc before callback
// (user) runs and copies them to guest RAM (a zero result aborts). 1 when
// the read was completed, 0 when refused (the drive then reads as usual).
int cdrom_resident_complete_read(int32_t first_lba, int32_t count, const uint8_t* data,
                                 int (*callback)(void* user), void* user);
// Delivers the next sector of a running ReadN at once from 2048 bytes.
int cdrom_resident_feed_sector(int32_t lba, const uint8_t* data);

// ---- Debug getters ----

// Counters of the sector ring and the data-ready interrupt.
typedef struct CdromCounters {
  uint64_t ring_starved;
  uint64_t ring_dropped;
  uint64_t int1_pended;
  uint64_t int1_lost;
  uint64_t dataready_fires;
  uint64_t accel_consumer_waits;
  uint64_t accel_consumer_wait_cycles;
  uint64_t warm_route_matches;
  uint64_t warm_route_mismatches;
  uint64_t warm_route_sectors;
  uint64_t warm_route_consumer_waits;
  uint64_t warm_route_consumer_wait_cycles;
  uint64_t cdda_sectors_played;
} CdromCounters;
void cdrom_get_counters(CdromCounters* out);
uint8_t cdrom_debug_stat(void);

#ifdef __cplusplus
}
#endif
