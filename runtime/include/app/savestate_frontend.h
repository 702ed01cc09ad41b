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

#ifdef __cplusplus
}
#endif
