// What the run report of a process keeps: the start refusal, why the
// process ends and the warning about the mounted disc. The records live in
// memory; the report file is written by the diagnostics when they run.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Only the first call with a non-empty kind counts; kind is kept up to 47
// characters, title up to 95, text up to 1023.
void psx_start_refusal_set(const char* kind, const char* title, const char* text);
// The start counts as accepted: the recorded refusal is cleared.
void psx_start_refusal_reset(void);
// The recorded refusal (empty texts when none).
const char* psx_start_refusal_kind(void);
const char* psx_start_refusal_title(void);
const char* psx_start_refusal_text(void);
// Why the process ends (a static text, "unknown" until one is set; null
// is ignored; the last call wins).
void psx_crash_trace_set_exit_origin(const char* origin);
const char* psx_crash_trace_exit_origin(void);
// The warning about the mounted disc (cut to 1023 characters); null or
// empty clears it. Returns the stored text.
const char* psx_disc_warning_set(const char* text);
const char* psx_disc_warning_get(void);

#ifdef __cplusplus
}
#endif
