// Stop requests from the outside: SIGTERM and SIGINT (and SIGHUP, the
// terminal closing) only note the request; the program honours it at a
// point of its own choosing, where it can shut down in order. A second
// stop signal while the first is still pending ends the process at once
// with the signal's default action (the "press Ctrl-C twice" escape).
#pragma once

// Installs the handlers (once per process; later calls only replace wake).
// The handler also sets *wake to 1 (may be null), so that the program's own
// poll sees the request without asking. 1 installed, 0 failed.
int plat_stop_signals_install(volatile int* wake);
// The signal number of the pending stop request, or 0 when none is.
int plat_stop_signal_pending(void);
// The signal's name ("SIGTERM", "SIGINT", "SIGHUP"), or "signal".
const char* plat_stop_signal_name(int sig);
