// The game window's icon: assets/tavrun.png beside the program, decoded with
// stb_image and set through SDL. Every problem leaves SDL's default icon.
#include <SDL.h>
#include <stb/stb_image.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/host_window.h"
#include "base/runtime_files.h"

namespace fs = std::filesystem;

namespace {

bool is_regular(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec) && !ec;
}

}  // namespace

extern "C" const char* psx_window_icon_path(const char* argv0) {
  // Looked up once per process; later calls return the same answer.
  static const std::string cached = [argv0]() -> std::string {
    // The executable's folder, found as for every file beside the program.
    const fs::path base = exe_dir_from_argv(argv0);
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
