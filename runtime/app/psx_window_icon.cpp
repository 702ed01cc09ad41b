// The game window's icon: assets/tavrun.png beside the program, decoded with
// stb_image and set through SDL. Every problem leaves SDL's default icon.
#include <SDL.h>
#include <stb/stb_image.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/host_window.h"
#include "psx_platform_file.h"

namespace fs = std::filesystem;

namespace {

fs::path parent_of_absolute(const char* p) {
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(p), ec);
  return ec ? fs::path() : abs.parent_path();
}

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

}  // namespace

extern "C" const char* psx_window_icon_path(const char* argv0) {
  // Looked up once per process; later calls return the same answer.
  static const std::string cached = [argv0]() -> std::string {
    std::vector<fs::path> bases;
    std::string exe;
    if (plat_exe_path(&exe)) bases.push_back(fs::path(exe).parent_path());
    if (const char* app = std::getenv("APPIMAGE"); app && *app) bases.push_back(parent_of_absolute(app));
    if (argv0 && *argv0) bases.push_back(parent_of_absolute(argv0));
    if (char* sdl_base = SDL_GetBasePath()) {
      bases.push_back(fs::path(sdl_base));
      SDL_free(sdl_base);
    }
    bases.push_back(fs::path("."));
    fs::path base;
    for (const fs::path& b : bases)
      if (!b.empty()) {
        base = b;
        break;
      }
    for (const fs::path& c : {base / "assets" / "tavrun.png", base / "tavrun.png", base / ".." / "assets" / "tavrun.png"})
      if (is_regular(c)) return c.string();
    return {};
  }();
  return cached.c_str();
}

extern "C" void psx_apply_window_icon(SDL_Window* window, const char* argv0) {
  if (!window) return;
  const char* path = psx_window_icon_path(argv0);
  if (!path || !*path) return;
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty() || bytes.size() > static_cast<size_t>(INT32_MAX)) return;
  int w = 0, h = 0, n = 0;
  unsigned char* px = stbi_load_from_memory(bytes.data(), static_cast<int>(bytes.size()), &w, &h, &n, 4);
  if (!px) return;
  if (w > 0 && h > 0) {
    if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px, w, h, 32, 4 * w, SDL_PIXELFORMAT_RGBA32)) {
      SDL_SetWindowIcon(window, s);
      SDL_FreeSurface(s);
    }
  }
  stbi_image_free(px);
}
