// Vellum Tide's cheats. The addresses are the game's variables in main
// RAM (physical addresses): the credit count, the options-unlocked mask and
// the secret-mode flags. The writes go through the mod memory gate.
#include "mods/vellum_tide_cheats.h"

#include "mods/mod_memory.h"
#include "mods/mod_registry.h"

namespace {

constexpr uint32_t kCredits = 0x1006F;          // byte
constexpr uint32_t kOptionsUnlocked = 0x10073;  // byte
constexpr uint32_t kSecretMode = 0x1002A;       // halfword

constexpr uint8_t kNineCredits = 9;
constexpr uint8_t kEveryOption = 0xFF;
constexpr uint16_t kSecretModeOn = 0xFFFF;

}  // namespace

void cheat_infinite_credits() { psx_mod_write_byte(kCredits, kNineCredits); }
void cheat_all_options() { psx_mod_write_byte(kOptionsUnlocked, kEveryOption); }
void cheat_secret_mode() { psx_mod_write_half(kSecretMode, kSecretModeOn); }

void register_vellum_tide_cheats() {
  psx_mod_register_vblank_plugin("game.vellum-tide-cheats.infinite-credits", cheat_infinite_credits);
  psx_mod_register_vblank_plugin("game.vellum-tide-cheats.all-options", cheat_all_options);
  psx_mod_register_vblank_plugin("game.vellum-tide-cheats.secret-mode", cheat_secret_mode);
}

namespace {

// Registered before main when the program links this file; the program's
// list of built-in plugins names register_vellum_tide_cheats, which keeps
// it linked out of the static library.
const bool s_registered = (register_vellum_tide_cheats(), true);

}  // namespace
