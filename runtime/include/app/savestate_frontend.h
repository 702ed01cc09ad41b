// The save-state front end of the host: the checked submission of a save or
// load (the quick keys use it) and the notices the save-state requests send
// back. The slot menu comes with the in-game menus.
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
// After a state image was loaded (slot load or rewind): the sound output
// resynchronises, the GPU's 24-bit present counters and the present step's
// movie memory start again, the next frame is shown, the local mouse is
// reset.
void psx_frontend_on_savestate_loaded(void);
// After the self-check loaded a snapshot: the sound output resynchronises;
// while a movie may be on screen (24-bit display, recent MDEC colour data,
// an FMV or XA stream in the drive) the present step starts again too.
void psx_frontend_on_rb_snap_loaded(void);

#ifdef __cplusplus
}
#endif
