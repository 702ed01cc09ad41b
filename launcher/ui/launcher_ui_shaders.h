// The Shader row of the display settings: the presets of the launcher's
// shader folder (".glsl" and ".glslp" files that the post-processing chain
// loads, labels title-cased, entries whose path has a part starting with
// "_" or "." left out) and the stored path of the chosen one. The OpenGL
// renderer alone draws them: under another the row is greyed.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_model.h"

struct LauncherTheme;

struct ShaderPresetEntry {
  std::string label;
  std::string path;  // generic form
};

// The presets of the last refresh, sorted by label.
const std::vector<ShaderPresetEntry>& shader_presets();
// Rebuilds the list from the shader folder (the asset "assets/shaders"
// unless a folder was set for the process).
void refresh_shader_presets();
void shader_presets_set_root(const char* folder);
// How often the folder was walked (for the walk-only-when-open rule).
int shader_presets_walks();
// The label of a path relative to the folder: the extension dropped, "-",
// "_" and "/" made spaces, each word's first character upper-cased.
std::string shader_preset_label(const std::string& relative_path);
bool shader_path_matches(const std::string& preset_path, const char* stored_path);
// Whether the post-processing chain loads a preset file (a "pfx 1" chain
// whose passes' shaders load); why says what failed when it does not.
bool shader_preset_loads(const std::string& path, std::string* why);
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float unused);
