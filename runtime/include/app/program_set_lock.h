// The program-set lock.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Takes the exclusive lock ".program-set.lock" in folder, which keeps two
// programs of one game set from using the same memory cards at once. Once
// held it stays held until the process ends. 1 held, 0 held by another
// process, -1 error (no folder, a folder path too long, or the lock file
// cannot be opened).
int psx_program_set_lock_acquire(const char* folder);

#ifdef __cplusplus
}
#endif
