// How start-up and the host frame end a match: the sentence the player is
// shown, and whether the process goes back to the lobby that handed the
// match over or ends.
#pragma once

// The sentence of the last match end (or failed start), or null.
extern const char* g_netplay_exit_reason_text;
// The match was handed over by the launcher, whose lobby the process
// returns to when it ends.
extern int g_netplay_from_lobby;

// Ends the match for a reason key: the sentence is looked up, the exit
// origin recorded, a forced vsync undone and the session shut down; then
// back to the lobby (a line on standard output and the return requested),
// or, without one, the sentence on standard error, the orderly shutdown
// and exit code 0.
void netplay_soft_exit(const char* reason);
