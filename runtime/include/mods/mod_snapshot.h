// The mod snapshot and the save-state scope. Mod code registers snapshot
// providers (the state it keeps outside guest memory), guards (names whose
// records older states may still hold) and loaded observers, each under the
// id of the package it belongs to; a row takes part only while its package
// is in the committed plan. The save states ask for one "MSNP" blob when
// they write a state, keep it as a section of the image and hand it back
// for validation and restoration when they load one; a 32-bit layout
// cookie of the taking-part rows keeps states of another provider layout
// out before anything is restored. The scope names the folder of slot files
// for plans that change the game's content or select immediate values.
//
// "MSNP" blob, little-endian, no padding: magic "MSNP", format version 1,
// record count (1 to 64), reserved 0; then per record: provider version,
// name length L (1 to 96), payload size P, L name bytes (no NUL), P payload
// bytes. Records in strictly ascending byte-wise name order; 16 bytes to
// 16 MiB in all, ending right after the last record.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
#include <string>
extern "C" {
#endif

typedef struct RODAreSnapshotProvider {
  uint32_t version;                                       // non-zero
  uint32_t (*size)(void);                                 // payload size now
  int (*write)(void* destination, uint32_t size);         // exactly size bytes; 0 failed
  int (*validate)(const void* payload, uint32_t size);    // no change; 0 refuses
  int (*read)(const void* payload, uint32_t size);        // after validate passed; 0 failed
  int (*ready)(void);                                     // optional; 0: not now
} RODAreSnapshotProvider;

typedef int (*RODAreSnapshotReadyFn)(void);
typedef int (*RODAreSnapshotValidateFn)(const void* payload, uint32_t size);
typedef void (*RODAreSnapshotLoadedFn)(const void* image, uint32_t size);

// Names: 1 to 96 of a-z, 0-9, '-', '.', '_', neither first nor last a '.'.
// All results: 1 done, 0 refused.
int psx_mod_register_snapshot_provider(const char* name, const RODAreSnapshotProvider* provider);
// version and validate both given (a legacy guard vouching for records of
// that version; at most 8) or both absent.
int psx_mod_register_snapshot_guard(const char* name, RODAreSnapshotReadyFn ready, uint32_t version,
                                    RODAreSnapshotValidateFn validate);
int psx_mod_register_snapshot_loaded_observer(const char* name, RODAreSnapshotLoadedFn callback);

// 1 when every taking-part row with a ready callback answers non-zero.
int psx_mod_snapshot_ready(void);
// 1 with *blob null and *size 0: nothing to store; 1 with a blob: a heap
// block (malloc) the caller frees; 0: the state must not be written.
int psx_mod_snapshot_capture(void** blob, uint32_t* size);
int psx_mod_snapshot_validate(const void* blob, uint32_t size);
// Restores the providers of a stored blob in blob order: 0 (with a log
// line) when the blob does not parse, nothing restored then, or when a
// provider's read fails, the later ones not read; else 1. The state load
// fails on 0.
int psx_mod_snapshot_read(const void* blob, uint32_t size);
uint32_t psx_mod_snapshot_layout_cookie(void);
// 1 when the cookie is that of some choice of legacy guards.
int psx_mod_snapshot_layout_cookie_matches(uint32_t cookie);
// The whole state image, after a state has been loaded.
void psx_mod_snapshot_notify_loaded(const void* image, uint32_t size);

// 1 when name is the id of a package of the committed, ok plan.
int mod_runtime_snapshot_package_active(const char* name);

#ifdef __cplusplus
}

namespace TavrunV4 {

// The content scope of the session's save states, computed at session
// start after plugin activation: empty for states of the unmodified game,
// the plan's fingerprint when a package keeps its states apart, a digest
// of that and the immediate selectors while selected immediates are live.
// False with the reason (the session must not start).
bool mod_runtime_savestate_scope(std::string& scope, std::string* error);
bool mod_runtime_savestate_scope(std::string* scope, std::string* error);

// The scope text while immediate selectors are live: the SHA-256 (64
// lower-case hex digits) of a fixed tag, the base scope, "\n" and each of
// the 64 selector variants in decimal followed by ",".
std::string immediates_savestate_scope(const std::string& base, const uint32_t variants[64]);

}  // namespace TavrunV4
#endif
