// The one fatal stop of the runtime.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Records the message (standard error and "psx_crash.txt" in the working
// folder), writes the run report through the services below, runs the
// flush installed below, and then either keeps the debug server answering
// on the stopped machine (when the services say it listens) or ends the
// process with exit code 1. Never returns. A second call (from another
// thread, or from a command served after the stop) writes nothing more.
[[noreturn]] void psx_fatal_halt(const char* message);
// What must reach the disc before a fatal stop ends the process (the
// session's memory cards and game options); run once, after the report.
void psx_fatal_set_flush(void (*flush)(void));

// The diagnostics floor's part of the stop, installed by it (null slots
// and no table: plain stop). report writes the run report with the
// reason; server_listening says whether the debug server runs; serve keeps
// it answering and does not return.
typedef struct PsxFatalServices {
  void (*report)(const char* reason);
  int (*server_listening)(void);
  void (*serve)(const char* reason);
} PsxFatalServices;
void psx_fatal_set_services(const PsxFatalServices* services);
// The recorded fatal reason (the first stop's message), or null.
const char* psx_fatal_reason(void);
// Records reason as the fatal reason when none is recorded yet (also used
// by the crash handlers). Returns the recorded one.
const char* psx_fatal_record_reason(const char* reason);

#ifdef __cplusplus
}
#endif
