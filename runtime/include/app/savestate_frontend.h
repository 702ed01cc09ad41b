// The save-state front end of the host: the checked submission of a save or
// load (the quick keys use it) and the notices the save-state requests send
// back, and what a loaded state restarts in the presentation.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Checks and queues a save (save 1) or load of a slot (12 the quick slot);
// 1 when queued, else 0 with a notice on the screen.
int savestate_submit_slot(int slot, int save);
// The notices: op 0 save, 1 load.
void psx_frontend_on_savestate_notify(int op, int slot, int ok);
void psx_frontend_on_savestate_refused(int op, int slot, const char* text);
// 1 while game input is held back after a menu or a load: at least 90 ms,
// then until the confirming keys and buttons are let go, at most 700 ms.
int savestate_input_guard_active(void);
// After a state image was loaded (slot load or rewind): the sound output
// resynchronises, the GPU's 24-bit present counters and the present step's
// movie memory start again, the next frame is shown, the pacer starts a new
// schedule, the local mouse is reset and the slot menu reads its slots again.
void psx_frontend_on_savestate_loaded(void);
// After the self-check loaded a snapshot: the sound output resynchronises;
// while a movie may be on screen (24-bit display, recent MDEC colour data,
// an FMV or XA stream in the drive) the present step starts again too.
void psx_frontend_on_rb_snap_loaded(void);
// Counts the post-load probe down once per host frame (PSX_POST_LOAD_PROBE=1).
void post_load_probe_on_vblank(void);

#ifdef __cplusplus
}
#endif
