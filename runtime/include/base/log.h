// Log lines of the runtime: progress on standard output, problems on
// standard error, one whole line per call. Callers give the full text,
// including its "tavrun: " (or "tavrun runtime: ") prefix; a missing
// newline is added.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void psx_log_progress(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void psx_log_problem(const char* fmt, ...) __attribute__((format(printf, 1, 2)));

#ifdef __cplusplus
}
#endif
