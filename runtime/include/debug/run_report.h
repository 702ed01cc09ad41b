// What the run report of a process keeps: the start refusal, why the
// process ends and the warning about the mounted disc. The records live in
// memory; the report file is written by the diagnostics when they run.
#pragma once

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

// Only the first call with a non-empty kind counts; kind is kept up to 47
// characters, title up to 95, text up to 1023, the title and the text with
// the folders of their paths removed.
void psx_start_refusal_set(const char* kind, const char* title, const char* text);
// The start counts as accepted: the recorded refusal and the launcher's
// notes are cleared.
void psx_start_refusal_reset(void);
// The recorded refusal (empty texts when none).
const char* psx_start_refusal_kind(void);
const char* psx_start_refusal_title(void);
const char* psx_start_refusal_text(void);
// The launcher's last verdict: which is "bios" or "disc" (others are
// ignored); the text is kept without folders.
void psx_start_note_launcher(const char* which, const char* text);
// The text with the folder part of the first path of every line removed
// (C:\Games\disc\game.cue keeps game.cue, /home/u/bios/x.bin keeps x.bin).
void psx_start_refusal_without_folders(char* dst, size_t dst_size, const char* src);
// The run report's members: {"kind": .., "title": .., "message": ..},
// {"bios": .., "disc": ..} and the warning as a JSON string, each "null"
// when there is none or it does not fit. The length written.
size_t psx_start_refusal_json(char* buf, size_t size);
size_t psx_start_launcher_status_json(char* buf, size_t size);
size_t psx_disc_warning_json(char* buf, size_t size);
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
