// The one fatal stop of the runtime.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Records the message (standard error and "psx_crash.txt" in the working
// folder), flushes, and ends the process with exit code 1. Never returns.
[[noreturn]] void psx_fatal_halt(const char* message);

#ifdef __cplusplus
}
#endif
