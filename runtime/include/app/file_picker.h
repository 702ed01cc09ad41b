// Asking the player for a file.
#pragma once

#include <filesystem>

// Asks the player for an existing file. filter is a list of label and
// pattern pairs ("Disc images\0*.cue;*.bin\0\0"). In a headless or
// hidden-window session, or without a file chooser, standard error names
// the command-line option to use instead and the result is false.
bool pick_runtime_file(const char* title, const char* filter, std::filesystem::path* out, const char* option);
