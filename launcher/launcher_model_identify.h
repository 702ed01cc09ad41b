// Identification of a cartridge-style game file against the game record's
// fingerprints (CRC-32, SHA-256, SHA-1). rom_state: 1 accepted, 2 nothing
// to compare, 4 no known dump matches, 5 an archive, 6 unreadable.
#pragma once

#include <cstddef>

#include "launcher/launcher_model.h"

// rom_state 5 with the note that names the archive kind.
void lm_note_archive(LauncherModel* model, const char* kind);
// Which file the game needs, for messages (empty without fingerprints).
void lm_rom_requirement(const LauncherModel* model, char* out, size_t size);
// Hashes the file's bytes (a 512-byte copier header or a 16-byte NES
// header skipped) and judges them.
void lm_identify_rom(LauncherModel* model, const unsigned char* data, size_t size);
// Reads rom_path whole (or through the record's read function), measures
// and identifies it.
void lm_read_and_identify(LauncherModel* model);
