// The game password of the games that continue from twelve digits: kept as
// a 22-byte record inside the game's save file, or as a one-line text
// file. This program's game names neither, so nothing happens here.
#pragma once

#include <cstddef>
#include <cstdint>

#include "launcher/launcher_model.h"

// The record's check byte over twelve digits.
uint8_t lm_password_check(const uint8_t digits[12]);
// Reads the password into password_text (empty when none validates).
void launcher_model_password_reload(LauncherModel* model);
// Stores a typed password (twelve digits 1-8; spaces and dashes allowed
// between them) and reads it back; a refused text changes nothing.
void launcher_model_password_commit(LauncherModel* model, const char* text);
