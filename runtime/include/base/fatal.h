// The one fatal stop of the runtime.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Records the message (standard error and "psx_crash.txt" in the working
// folder), runs the flush installed below, and ends the process with exit
// code 1. Never returns.
[[noreturn]] void psx_fatal_halt(const char* message);
// What must reach the disc before a fatal stop ends the process (the
// session's memory cards and game options); run once, after the report.
void psx_fatal_set_flush(void (*flush)(void));

#ifdef __cplusplus
}
#endif
