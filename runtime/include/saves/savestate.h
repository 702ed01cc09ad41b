// Save-state slots and the requests served at safe points.
//
// Slots 0 to 11 are the numbered slots, 12 the quick slot, -1 none. A slot
// is up to three files with one stem: ".pst" the state image, ".thumb" the
// 128 x 96 thumbnail and ".hdres" the texture-replacement residency. They
// live in the folder of the BIOS in use ("openbios" or "scph1001") inside
// the save-state root, named by the game's entry PC, the disc and the mod
// plan's content token.
//
// Requests only validate and queue; savestate_poll, called by the core at
// safe points, takes a save or load once the guest can be stopped and
// resumed exactly. A load captures the machine first and puts it back when
// the load fails; a successful load does not return from the poll.
// Everything runs on the emulation thread.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

#define SAVESTATE_SLOT_QUICK 12
#define SAVESTATE_SLOT_MAX 12
#define SAVESTATE_THUMB_W 128
#define SAVESTATE_THUMB_H 96
#define SAVESTATE_THUMB_MAGIC 0x48545350u  // "PSTH"
#define SAVESTATE_THUMB_BYTES (12 + 4 * SAVESTATE_THUMB_W * SAVESTATE_THUMB_H)

// ---- Configuration and scope ----
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum);
void savestate_set_disc_scope(int disc);
int savestate_disc_scope(void);
void savestate_set_disc_roster(const int* discs, int count);
void savestate_set_cross_disc(int allowed);
int savestate_set_content_scope(const char* fingerprint);
void savestate_set_title_blocked(int blocked);
int savestate_title_blocked(void);
const char* savestate_dir(void);
const char* savestate_root_dir(void);
const char* savestate_bios_token(void);
uint32_t savestate_openbios_wordsum(void);
void savestate_get_integrity(uint32_t* bios_checksum_out, uint32_t* entry_pc_out);

// ---- Slot queries ----
int savestate_slot_path(unsigned slot, char* buf, size_t size);
int savestate_slot_disc(unsigned slot);
int savestate_slot_exists(unsigned slot);
int savestate_slot_mtime(unsigned slot, uint64_t* mtime_out);
int savestate_slot_compatible(unsigned slot, char* reason, size_t reason_size);
int savestate_read_slot(unsigned slot, void** data_out, uint64_t* len_out);
int savestate_write_slot(unsigned slot, const void* data, size_t len);
int savestate_capture_thumb(unsigned slot);
int savestate_read_thumb(unsigned slot, uint32_t* argb_out, int width, int height);
// The slot file of one extension for a disc (0: no disc part); 1 done.
int savestate_slot_file_path(unsigned slot, int disc, const char* ext, char* buf, size_t size);

// ---- Requests (1 queued, 0 refused) ----
int savestate_request_save(int slot);
int savestate_request_load(int slot);
int savestate_request_save_protocol(int slot);
int savestate_request_load_protocol(int slot);
int savestate_request_load_blob_protocol(const void* data, size_t len);
typedef void (*SavestateCheckpointFn)(const CPUState* copy, uint32_t bios_checksum, uint32_t entry_pc,
                                      uint32_t resume_pc);
int savestate_request_checkpoint(SavestateCheckpointFn fn);
// Drops the queued requests, marking them failed (a checkpoint stays).
void savestate_cancel_pending(void);

// ---- Status ----
typedef struct SaveStateStatus {
  uint32_t generation;
  int32_t pending;
  int32_t last_ok;
  int32_t last_load;
  int32_t last_slot;
} SaveStateStatus;
int savestate_pending(void);
void savestate_get_status(SaveStateStatus* out);
void savestate_status_json(char* buf, size_t size);
int savestate_take_load_completed(void);
int savestate_take_load_failed(void);
int savestate_take_save_failed(void);
uint32_t savestate_last_save_pc(void);

// ---- The poll and the resume PC ----
// The saves floor's safe-point work (installed in the core's hook table).
void savestate_poll_impl(CPUState* cpu, uint32_t resume_pc);
int savestate_resume_pc_ok(uint32_t pc);
uint32_t savestate_resolve_resume_pc(const CPUState* cpu, uint32_t hint);

// The millisecond clock of the save deferral (tests inject their own;
// null: the monotonic clock).
void savestate_set_clock(uint64_t (*now_ms)(void));

#ifdef __cplusplus
}
#endif
