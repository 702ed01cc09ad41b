// Files of the host: atomic replacement, writes confined to a folder and
// the executable's own path.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

enum PlatReplaceStep {
  PLAT_REPLACE_DONE = 0,
  PLAT_REPLACE_NO_NAME = 1,     // the target has no file name
  PLAT_REPLACE_TEMP_FAILED = 2, // creating, writing or syncing the temporary file
  PLAT_REPLACE_RENAME_FAILED = 3,
};

// Replaces target with the bytes as one step: a temporary file beside the
// target (name "<target>.<pid>.<random>.tmp", created exclusively, never
// through a symbolic link) is written, synced and renamed over the target,
// then the folder is synced. A target that is a symbolic link is written
// through: the file at the end of its chain (relative links read from their
// own folder, 40 links at most) is the target, its folder holds the
// temporary file, and the link stays a link. The new file keeps an existing target's
// permission bits. Until the rename the target is untouched; on every
// failure the temporary file is removed. 1 done, 0 failed; step (may be
// null) tells which step failed and error (may be null) the system's reason.
int plat_file_replace_atomic(const char* target, const void* data, size_t size, int* step, std::string* error);
// The same, the new file with exactly the permission bits mode (a script
// the user alone may run: 0700): the temporary file is created with them
// and set to them before the rename, so the target never has other bits.
// A link at target is replaced, not followed.
int plat_file_replace_atomic_mode(const char* target, const void* data, size_t size, unsigned mode, int* step,
                                  std::string* error);

// Removes the temporary files "<name>.<pid>.<8 hex digits>.tmp" that a
// replacement of target (and of the file at the end of its links) left
// behind when its process died before the rename: only regular files whose
// process no longer runs. removed (may be null) receives their paths.
// Returns how many were removed.
int plat_file_remove_stale_temps(const char* target, std::vector<std::string>* removed);
// The same for every file of folder whose name begins with prefix.
int plat_file_remove_stale_temps_in(const char* folder, const char* prefix, std::vector<std::string>* removed);

// One file of a group replacement: target gets the bytes, or, with data
// null, target is removed.
struct PlatGroupFile {
  const char* target;
  const void* data;
  size_t size;
};

// Replaces the files of a group as one step: after a crash at any point
// every file of the group is new, or every file is as it was. The files
// lie in the folder of journal, the group's commit record, and their names
// share its stem ("<stem>.pst" and "<stem>.thumb" beside "<stem>.commit").
// Each new file is first written to a temporary file beside its target
// (as plat_file_replace_atomic names them) and synced; then the journal,
// naming every temporary file and target, is written atomically: that is
// the commit. Then the temporary files are renamed over their targets,
// the removals made, and the journal removed. A target that is a symbolic
// link is replaced, not followed; an existing target's permission bits
// are kept. Before the commit any failure removes the temporary files and
// leaves the group as it was; after it, a failure leaves the journal for
// plat_file_finish_group. 1 done; 0 with the reason in error (may be null).
int plat_file_replace_group(const char* journal, const PlatGroupFile* files, size_t count, std::string* error);

// Completes the group replacement that journal records, committed by a
// process that stopped before it was done: every temporary file still
// there is renamed over its target, every removal made, the journal
// removed. A journal that does not read as one (another format, a name
// outside the group, a temporary file not of its target) is left as it is.
// 1 completed (done, when not null, receives the targets put in place), 0
// no journal there, -1 refused or failed.
int plat_file_finish_group(const char* journal, std::vector<std::string>* done);

// Test hook: called with 0, 1, 2, ... before each step of a group
// replacement (each temporary file, the journal, each rename or removal,
// the journal's removal). Null: none.
void plat_file_set_group_step_hook(void (*hook)(int step));

// Replaces target with the bytes for a file rewritten many times a second
// (a heartbeat): written to temp (any old file of that name is removed
// first, the new one is created exclusively, never through a link) and
// renamed over target. Nothing is allocated and nothing synced: a reader
// sees the last whole version or the one before it. 1 done; on failure the
// temporary file is removed.
int plat_file_replace_quick(const char* target, const char* temp, const void* data, size_t size);
// The absolute path of the running executable (/proc/self/exe). 1 found.
int plat_exe_path(std::string* out);

// 1 when relative names a file below a folder without leaving it: not
// empty, not absolute, no "." or ".." component, not ending in "/".
int plat_path_stays_below(const char* relative);

// Writes a file below folder (created when missing) named by relative as
// plat_path_stays_below allows. Every folder on the way is opened without
// following a link, and a name that exists must be a regular file, so
// nothing planted in the folder redirects the write. The bytes go to a
// fresh temporary file beside it, renamed over the name when whole. write
// receives the open stream and returns 1 when all was written; on any
// failure the temporary file is removed and an old file stays as it was.
// 1 written, 0 refused or failed.
int plat_file_write_below(const char* folder, const char* relative, int (*write)(FILE* stream, void* context),
                          void* context);

// Writes a file below folder in place, as plat_file_write_below finds its
// way (each folder opened without following a link; the name itself is
// not followed either), replacing what an earlier file of that name held.
// For a private folder that only this process fills (an extraction that
// is published whole by a rename afterwards): no temporary file and no
// sync. 1 written, 0 refused or failed, with errno set.
int plat_file_create_below(const char* folder, const char* relative, const void* data, size_t size);

// Creates the folder relative (as plat_path_stays_below allows) below
// folder, each step opened without following a link; folders that exist
// already are kept. 1 the folder exists now, 0 refused or failed.
int plat_make_dir_below(const char* folder, const char* relative);

// Moves the file `from` to `to` only when nothing of any kind exists at
// `to` (renameat2 with RENAME_NOREPLACE; a hard link and an unlink where
// the file system lacks it). 1 moved, 0 `to` exists and `from` stays,
// -1 another failure with errno set.
int plat_file_rename_noreplace(const char* from, const char* to);
