// The mod interface's HD texture-pack settings. They join the mod runtime
// (the running plugin's resource) and the texture session, which sit on
// one floor, so they live with start-up above both.
#include "app/mod_hd_textures.h"

#include <cstdio>

#include "mods/mod_current_resource.h"
#include "textures/gpu_hd_textures.h"

namespace {

constexpr unsigned kPathBytes = 4096;
constexpr size_t kMessageBytes = 512;

const char* on_off(int flag) { return flag ? "on" : "off"; }

}  // namespace

extern "C" {

int psx_mod_set_hd_texture_pack(const char* resource_id, int replacements, int dump) {
  char path[kPathBytes];
  if (!psx_mod_current_resource_path(resource_id, path, sizeof path)) {
    std::fputs("tavrun: HD textures require a selected pack folder\n", stderr);
    return 0;
  }
  char message[kMessageBytes] = "";
  if (!gpu_hd_textures_configure(path, replacements, dump, message, sizeof message)) {
    std::fprintf(stderr, "tavrun: HD textures: %s\n", message);
    return 0;
  }
  std::printf("tavrun: HD textures: %s (replacements %s, dumping %s)\n", path, on_off(replacements), on_off(dump));
  return 1;
}

int psx_mod_set_hd_texture_dump(int enabled) {
  GpuHdTexturesDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  if (!diag.root || !*diag.root) return 0;
  gpu_hd_textures_set_dump_enabled(enabled);
  return 1;
}

int psx_mod_reload_hd_texture_pack(void) {
  char message[kMessageBytes] = "";
  const int result = gpu_hd_textures_reload(message, sizeof message);
  if (result) return result;
  std::fprintf(stderr, "tavrun: HD textures: %s\n", message);
  return 0;
}

}  // extern "C"
