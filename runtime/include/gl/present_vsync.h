// The presenters' shared record of driver vsync: a present that keeps taking
// far longer than a frame means the driver blocks in its swap, and vsync is
// then given up for the session.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Counts one slow present; returns the new count.
int psx_present_note_slow(void);
int psx_present_vsync_disabled(void);
void psx_present_disable_vsync(void);

#ifdef __cplusplus
}
#endif
