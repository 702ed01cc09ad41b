// The cheats of Vellum Tide as vblank plugins: while a committed plan names
// one, it stores its value into the game's variable at every vertical
// blank, so the game keeps seeing the cheated value.
#pragma once

// Registers the three cheats in the order infinite credits, all options,
// secret mode (also run as a static constructor when the file is linked).
void register_vellum_tide_cheats();
void cheat_infinite_credits();
void cheat_all_options();
void cheat_secret_mode();
