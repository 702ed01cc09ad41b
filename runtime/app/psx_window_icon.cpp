// The game window's icon: assets/tavrun.png beside the program, decoded by
// the bounded picture reader (libpng, libjpeg-turbo) and set through SDL.
// Every problem leaves SDL's default icon.
#include <SDL.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/host_window.h"
#include "base/files.h"
#include "base/image_reader.h"
#include "base/log.h"
#include "base/runtime_files.h"
#include "config/read_limits.h"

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
  // An icon is small: a file past the bound, or a picture larger than an
  // icon, is named and left undecoded.
  std::vector<unsigned char> bytes;
  bool more = false;
  if (psx::read_file_head(path, TavrunV4::kWindowIconLimits.file_bytes, &bytes, &more, nullptr) != 0 || bytes.empty()) return;
  if (more) {
    psx_log_problem("tavrun: %s; the window keeps its default icon",
                    TavrunV4::too_large_text(path, path, TavrunV4::kWindowIconLimits).c_str());
    return;
  }
  // A picture that does not read is named too: the file is beside the
  // program, so a damaged one is worth a line.
  const auto not_read = [path] {
    psx_log_problem("tavrun: %s does not read as a PNG or JPEG picture; the window keeps its default icon", path);
  };
  psx::ImageKind kind = psx::ImageKind::kPng;
  uint32_t w = 0, h = 0;
  if (!psx::image_kind_of(bytes.data(), bytes.size(), &kind) || kind == psx::ImageKind::kTga ||
      !psx::image_read_size(kind, bytes.data(), bytes.size(), &w, &h))
    return not_read();
  if (w > TavrunV4::kWindowIconMaxSide || h > TavrunV4::kWindowIconMaxSide) {
    psx_log_problem("tavrun: %s is %ux%u pixels, more than the %dx%d an icon may have; the window keeps its "
                    "default icon",
                    path, w, h, TavrunV4::kWindowIconMaxSide, TavrunV4::kWindowIconMaxSide);
    return;
  }
  std::vector<uint8_t> px(size_t(w) * h * 4);
  if (psx::image_read_rgba(kind, bytes.data(), bytes.size(), w, h, px.data()) != psx::kImageRead) return not_read();
  if (SDL_Surface* s = SDL_CreateRGBSurfaceWithFormatFrom(px.data(), static_cast<int>(w), static_cast<int>(h), 32,
                                                          static_cast<int>(4 * w), SDL_PIXELFORMAT_RGBA32)) {
    SDL_SetWindowIcon(window, s);
    SDL_FreeSurface(s);
  }
}
