// Asset name resolution (see the header).
#include "launcher/ui/launcher_ui_assets.h"

#include <SDL2/SDL.h>

#include <algorithm>
#include <filesystem>

#include "launcher/platform/launcher_boot.h"

namespace {

// Turns asset names into paths against a directory set beforehand. The directory is resolved anew
// on each call, so a changed setting affects the next lookup but not paths already handed out.
std::string s_assets_directory;

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool absolute(const std::string& s) {
  if (!s.empty() && s[0] == '/') return true;
  // The test relies on slashes() having run: "C:\x" arrives as "C:/x" and passes, while "C:x"
  // stays relative.
  const bool drive = s.size() >= 3 && ((s[0] >= 'A' && s[0] <= 'Z') || (s[0] >= 'a' && s[0] <= 'z')) && s[1] == ':';
  return drive && s[2] == '/';
}

}  // namespace

void launcher_backend_set_assets_directory(const char* dir) { s_assets_directory = dir ? dir : ""; }

std::string asset(const char* raw) {
  const std::string name = slashes(raw ? raw : "");
  if (absolute(name)) return name;
  if (s_assets_directory.empty()) {
    std::string base;
    if (char* b = SDL_GetBasePath()) {
      base = slashes(b);
      SDL_free(b);
    }
    if (!base.empty() && !name.empty() && base.back() != '/') base += '/';
    return base + name;
  }
  char folder[4096];
  if (launcher_assets_dir_resolve(s_assets_directory.c_str(), folder, sizeof folder) == 0) return name;
  const std::filesystem::path assets(folder);
  static const std::string kPrefix = "assets/";
  // With /opt/k/assets as the resolved folder, "assets/a.png" gives /opt/k/assets/a.png and
  // "b.png" gives /opt/k/b.png.
  if (name.compare(0, kPrefix.size(), kPrefix) == 0) return (assets / name.substr(kPrefix.size())).string();
  return (assets.parent_path() / name).string();
}
