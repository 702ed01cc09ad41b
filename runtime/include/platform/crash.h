// The crash hook: on SIGSEGV, SIGBUS, SIGILL, SIGFPE or SIGABRT a short
// report is written with async-signal-safe calls only, on an alternate
// signal stack, and the signal is raised again with its default action so
// the process ends as it would have.
//
// The report is one line on standard error (and on report_fd when it is not
// -1): "tavrun: crash: signal <NAME> (<n>) at 0x<fault address>".
#pragma once

// Called from the signal handler after the report line; it must itself be
// async-signal-safe. fd is report_fd (or 2 when there is none).
typedef void (*PlatCrashNote)(int sig, void* fault_address, int fd);

// Installs the handlers and an alternate stack for the calling thread.
// A second call replaces report_fd and note. 1 installed, 0 failed.
int plat_crash_hook_install(int report_fd, PlatCrashNote note);
// Gives the calling thread its own alternate signal stack (threads other
// than the installer, so a stack overflow there is still reported).
// 1 done, 0 failed.
int plat_crash_hook_thread_init(void);

// "SIGSEGV", "SIGBUS", "SIGILL", "SIGFPE", "SIGABRT", else "signal".
// Async-signal-safe.
const char* plat_crash_signal_name(int sig);
