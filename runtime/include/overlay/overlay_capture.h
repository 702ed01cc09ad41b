// The overlay capture store: code the game loaded into RAM at run time,
// with which words the interpreter executed and where dispatch entered it,
// written as "overlay_captures.json" for the overlay compiler. Every capture
// goes to a temporary file, is copied into the history folder beside the
// store (one file per distinct content) and then replaces the store.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CaptureSnapshot CaptureSnapshot;

// Null or empty selects "overlay_captures.json"; a path of 768 bytes or more
// is refused (0) and the old one kept.
int overlay_capture_set_path(const char* path);
const char* overlay_capture_path(void);
void overlay_capture_set_enabled(int on);
int overlay_capture_active(void);
void overlay_capture_configure_history(int enabled, const char* persist_dir, const char* game_id);
// The DMA engine's hooks (through the core's overlay hook table).
void overlay_capture_store_before_dma(uint32_t address, uint32_t length);
void overlay_capture_store_on_dma(uint32_t address, uint32_t length, const uint8_t* bytes);
// Writes a whole-RAM capture now ("shutdown-or-manual").
void overlay_capture_write_json(void);
int overlay_capture_count(void);
uint32_t overlay_capture_get_region_crc(uint32_t address, uint32_t size);
void overlay_capture_wait_pending(void);
// Forgets the table, the queue and the settings (tests, end of a session).
void overlay_capture_reset(void);

// Snapshots of RAM and the interpreter's marks over [start, end).
CaptureSnapshot* capture_snapshot_create(uint32_t start, uint32_t end);
void capture_snapshot_free(CaptureSnapshot* snapshot);
uint64_t capture_snapshot_result(const CaptureSnapshot* snapshot);
// Writes and commits; the content signature, 0 on failure (also stored as
// the snapshot's result).
uint64_t write_and_commit_snapshot(CaptureSnapshot* snapshot, const char* reason);
// Clears every executed-word, dispatch-entry and segment mark.
void capture_clear_all_marks(void);
uint64_t capture_file_sig(const char* path);
// Counters: outgoing snapshots queued, committed at the cap, lost, written
// by the preserve writer.
void overlay_capture_get_stats(uint32_t* enqueued, uint32_t* sync_commits, uint32_t* lost, uint32_t* written);

// The snapshot that autocapture hands to the preserve queue at shutdown.
int overlay_capture_enqueue_owned(CaptureSnapshot* snapshot);

#ifdef __cplusplus
}
#endif
