// The built-in looks of the in-game menus.
#include "menus/launcher_theme.h"

#include <strings.h>

#include <initializer_list>

namespace {

constexpr LauncherTheme kPlayStation = {
    {0.059f, 0.067f, 0.094f, 1.0f},  // background
    {0.075f, 0.086f, 0.118f, 1.0f},  // background2
    {0.090f, 0.106f, 0.145f, 1.0f},  // panel
    {0.141f, 0.165f, 0.220f, 1.0f},  // panel_hovered
    {0.122f, 0.141f, 0.192f, 1.0f},  // control
    {0.196f, 0.235f, 0.318f, 1.0f},  // control_hovered
    {0.251f, 0.290f, 0.376f, 1.0f},  // border
    {1.000f, 0.824f, 0.302f, 1.0f},  // accent
    {0.596f, 0.478f, 0.153f, 1.0f},  // accent_dim
    {0.094f, 0.075f, 0.016f, 1.0f},  // accent_text
    {1.000f, 0.800f, 0.333f, 1.0f},  // accent2
    {0.918f, 0.929f, 0.953f, 1.0f},  // text
    {0.576f, 0.620f, 0.698f, 1.0f},  // text_muted
    {0.443f, 0.831f, 0.518f, 1.0f},  // good
    {0.988f, 0.596f, 0.329f, 1.0f},  // warn
    {0.498f, 0.725f, 1.000f, 1.0f},  // focus_ring
    8.0f, 16.0f, 24.0f, 6.0f, 14.0f, 44.0f};

constexpr LauncherTheme kDefault = {
    {0.071f, 0.071f, 0.078f, 1.0f},  // background
    {0.090f, 0.090f, 0.102f, 1.0f},  // background2
    {0.110f, 0.114f, 0.129f, 1.0f},  // panel
    {0.165f, 0.169f, 0.192f, 1.0f},  // panel_hovered
    {0.141f, 0.145f, 0.165f, 1.0f},  // control
    {0.220f, 0.227f, 0.259f, 1.0f},  // control_hovered
    {0.282f, 0.290f, 0.329f, 1.0f},  // border
    {0.349f, 0.627f, 1.000f, 1.0f},  // accent
    {0.208f, 0.376f, 0.600f, 1.0f},  // accent_dim
    {0.027f, 0.051f, 0.090f, 1.0f},  // accent_text
    {0.478f, 0.729f, 1.000f, 1.0f},  // accent2
    {0.922f, 0.925f, 0.937f, 1.0f},  // text
    {0.584f, 0.596f, 0.639f, 1.0f},  // text_muted
    {0.443f, 0.831f, 0.518f, 1.0f},  // good
    {0.988f, 0.596f, 0.329f, 1.0f},  // warn
    {0.498f, 0.725f, 1.000f, 1.0f},  // focus_ring
    8.0f, 16.0f, 24.0f, 6.0f, 14.0f, 44.0f};

bool playstation(const char* key) {
  if (!key) return false;
  for (const char* k : {"psx", "ps1", "psx1", "playstation"})
    if (strcasecmp(key, k) == 0) return true;
  return false;
}

}  // namespace

extern "C" LauncherTheme* launcher_theme_for_game(LauncherTheme* out, const char* key) {
  if (out) *out = playstation(key) ? kPlayStation : kDefault;
  return out;
}
