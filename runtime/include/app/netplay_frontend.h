// What start-up and the host frame call around a match: the commit of its
// mods, the disc it requires, its split-screen viewport, the forced
// CPU-authoritative renderer and its presentation flags, its end (the
// sentence the player is shown, and whether the process goes back to the
// lobby that handed the match over or ends), the teardown that keeps the
// process for the lobby, and the lobby's offer as the mod commits read it.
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

// The netplay presentation flags: the renderer was forced to CPU authority
// for a match (the software rasteriser at scale 1 produces every peer's
// VRAM); an OpenGL present runs beside it; the simulation runs at native
// scale. While any is set the software present is native-sized. The GL
// framebuffer present: OpenGL presents straight from its VRAM textures.
extern int s_netplay_sw_gpu_locked;
extern int s_netplay_gl_present;
extern int s_netplay_sim_native_scale;
extern int g_gl_fbo_present;
// 1 when any of the three netplay presentation flags is set.
int netplay_presentation_active(void);

// Forces the CPU-authoritative renderer of a match: OpenGL presenting the
// software raster at a higher scale when OpenGL is active ("dual raster"),
// else the software renderer through the SDL present. A failed software
// present leaves the lock clear, so the next call tries again.
void psx_frontend_netplay_force_sw_gpu(void);

// Ends the game session but keeps the process for the lobby: the code
// session, vsync, netplay, rewind, the memory cards flushed, audio,
// player 1's pad, the renderers and the in-game menu, the window, the
// presentation flags, this player's ready mark and pending launch, and the
// return-to-lobby request.
void teardown_game_session_keep_lobby(void);

// Installs the lobby's offer as the mod runtime's netplay commits read it
// (the lobby's match capabilities, copied into the mod runtime's record).
void netplay_install_offer_source(void);
