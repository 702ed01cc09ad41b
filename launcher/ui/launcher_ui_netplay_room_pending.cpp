// Stand-ins for the lobby mods and player pages (see the header): they
// draw nothing and name a member's files by their feature ids. Replaced,
// with the header, by those pages.
#include "launcher/ui/launcher_ui_netplay_room_pending.h"

#include <algorithm>
#include <string>
#include <vector>

void np_player_menu(LauncherModel*, const LauncherTheme&, const char*, const char*, const char*) {}

// Without the provider's resource rows each key names its feature id.
std::string lobby_files_labels(const LauncherModel*, const char* keys) {
  std::vector<std::string> labels;
  std::string out;
  const std::string all = keys ? keys : "";
  for (size_t start = 0; start <= all.size();) {
    size_t end = all.find(';', start);
    if (end == std::string::npos) end = all.size();
    const std::string key = all.substr(start, end - start);
    const size_t slash = key.find('/');
    const std::string label = slash == std::string::npos ? "" : key.substr(slash + 1);
    if (!label.empty() && std::find(labels.begin(), labels.end(), label) == labels.end()) {
      labels.push_back(label);
      out += (out.empty() ? "" : ", ") + label;
    }
    start = end + 1;
  }
  return out;
}

void draw_lobby_mods_dialog(LauncherModel*, const LauncherTheme&, const KelvaneLauncherCNetplayCallbacks*, bool) {}

void draw_lobby_rom_needed_dialog(LauncherModel*, const LauncherTheme&, bool) {}

void draw_lobby_mod_files_popup(LauncherModel*, const LauncherTheme&, const KelvaneLauncherCNetplayCallbacks*, bool) {}
