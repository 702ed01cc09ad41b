// Where the launcher interface finds its pictures, fonts and shader files:
// names beginning with "assets/" resolve into the assets folder of the
// directory the launcher core hands over for a run; other relative names
// resolve beside that folder.
#pragma once

#include <string>

// Replaces the assets directory with a copy of `dir` (null: none).
void launcher_backend_set_assets_directory(const char* dir);
// The path to open for `name` (null counts as empty); never fails: a
// folder that cannot be resolved gives the name as given.
std::string asset(const char* name);
