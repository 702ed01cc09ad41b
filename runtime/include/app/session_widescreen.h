// The session's widescreen: the game's tables to the engine at start-up and
// the per-frame projection refresh (the display aspect and mode the engine
// and the geometry engine use).
#pragma once
#include <stdint.h>

#include "config/game_config.h"

void session_widescreen_apply(const TavrunV4::GameConfig& config);

extern "C" {
// Once per host frame (and after a widescreen setter changed something):
// engages the engine once the game has started and applies the mode and
// aspect when they changed.
void refresh_widescreen_projection(void);
extern int g_ws_engaged;
extern int32_t g_ws_projection_num, g_ws_projection_den;
extern uint32_t g_ws_anchor_addr;
extern int g_ws_hud_sprt;
extern int g_netplay_local_viewport;
extern int g_netplay_local_viewport_projection;
// game.toml's split-screen aspect: 0 none, 1 16:9, 2 21:9, 3 16:9 adaptive
// up to 21:9, 4 the session's 21:9 or else 16:9 ("fixed").
extern int g_netplay_local_viewport_aspect;
}
