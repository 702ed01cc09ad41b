// What the netplay module's own tests reach beyond the public headers.
#pragma once

// Forgets the Start tracers' switches, counters and previous samples, as at
// process start (each switch is read again on its next use).
void netplay_start_diag_reset(void);

// Unregisters the profile and clears the session state beside it.
void netplay_profile_reset(void);

// Forgets the admit-stall limit, the timing switch, the present gaps and
// the last held present.
void netplay_admit_reset(void);
