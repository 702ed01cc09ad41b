// How start-up and the host frame end a match: the sentence the player is
// shown, and whether the process goes back to the lobby that handed the
// match over or ends.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "disc/disc_identity.h"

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

// game.toml asks the peers to agree on mod content; and the per-disc TOC
// fingerprints a match requires, in disc-set order (empty: the one
// fingerprint of g_netplay_disc_expect serves every disc).
extern int g_netplay_content_negotiation;
extern std::vector<std::string> g_disc_netplay_fps;

// Commits the mods for a match: with a registered netplay profile, its
// plan at the lobby's (or this display's) aspect; without content
// negotiation, only the features that change this player's view; with it,
// the lobby host's rows, or the direct peers' agreement without a lobby.
// False with the commit's error refuses the start.
bool netplay_commit_mods(const std::filesystem::path& disc, std::string* error);

// What a match requires of the disc: the game's expectation, with the
// disc's own TOC fingerprint when the set names one for it.
TavrunV4::NetplayDiscExpect netplay_expect_for_disc(const std::filesystem::path& disc);

// The split-screen viewport of a match: with game.toml's local viewport and
// an aspect for it, this player's half and the display aspect it names;
// otherwise (or with enabled false) the local viewport off.
void apply_netplay_local_viewport_aspect(bool enabled);
