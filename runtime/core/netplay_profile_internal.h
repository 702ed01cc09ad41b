// What the profile registry's tests reach beyond its public header.
#pragma once

// Unregisters the profile and clears the session state beside it.
void netplay_profile_reset(void);
