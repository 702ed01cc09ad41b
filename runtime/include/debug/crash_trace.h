// The run report: psx_last_run_report.json in the working folder, written
// at every end of the process (normal exit, quit, a stop signal, a fatal
// halt, a crash), with why the process ended, the guest CPU, guest memory
// around the return address and the stack, and the counters and rings of
// the core and the diagnostics.
//
// The writer uses one preallocated buffer and only calls that are safe in
// a signal handler (its own number formatting, open/write/rename), so the
// crash path can use it; a piece that does not fit is left out whole, and
// the closing brackets always fit, so the file is always valid JSON.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Installs the exit handler (atexit) and the crash note of the fatal
// signal hook (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT). Once, at start-up.
void psx_crash_trace_install_handlers(void);
// The native fault the report describes (only the crash path passes one).
typedef struct PsxCrashFault {
  int signal;
  const void* fault_address;
} PsxCrashFault;
// Builds the report and writes it (temporary file, then rename). 1 written.
// Not reentrant: a call while another runs (a crash inside the writer)
// writes nothing and returns 0.
int psx_crash_trace_dump(const char* reason, const PsxCrashFault* fault);
// The exit origin for a stop signal taken at a safe point: "signal_sigint",
// "signal_sigterm", else "signal_soft".
void psx_crash_trace_note_stop_signal(int sig);
// The report's folder-relative file name.
const char* psx_crash_trace_report_name(void);

// Bytes of guest RAM or scratchpad at address (never device registers or
// the ROM), clamped at the end of the area. The count copied.
uint32_t crash_peek_guest(uint32_t address, void* dst, uint32_t len);
// The reason as the report prints it: backslash and quote escaped, control
// characters dropped, at most size - 1 characters; empty gives "(unknown)".
void psx_crash_trace_escape_reason(char* out, size_t size, const char* reason);

#ifdef __cplusplus
}
#endif
