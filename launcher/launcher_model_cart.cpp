// Cartridge media options of the launcher model. Every file written here
// (the battery save import, the MSU-1 variant, the patched-file cache)
// goes through the atomic replacement.
#include "launcher/launcher_model_cart.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_files.h"
#include "launcher/launcher_model_players.h"
#include "launcher/services/kelvaneui_hash.h"
#include "launcher/services/rom_patch.h"
#include "platform/file.h"

namespace {

// Turns the player's choices for cartridge games into model state: small setters check the input
// and store it in the working settings, while the save and patch functions also read and write
// files. There are two patch routes. The MSU-1 route writes a patched copy beside the ROM and
// makes that copy the chosen game file; the other leaves the source ROM chosen and records a
// patched file from the cache directory. Choosing another patch drops the prepared result, so
// launcher_model_prepare_rom_patch has to run again before the start.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// The upper bound is the number of pak ports in use now, so the setters below refuse a port that
// the current player count hides.
bool port_ok(const LauncherModel* m, int port) { return m && port >= 0 && port < launcher_model_pak_ports(m); }

// Spaces and tabs removed at both ends, at most capacity - 1 bytes kept.
void trimmed_copy(char* out, int capacity, const char* text) {
  if (!text) text = "";
  while (*text == ' ' || *text == '\t') ++text;
  size_t n = std::strlen(text);
  while (n && (text[n - 1] == ' ' || text[n - 1] == '\t')) --n;
  // The trimmed end lies inside the caller's text, so a terminated copy is needed before the
  // bounded copy.
  const std::string t(text, n);
  kelvane_copy_text(out, capacity, t.c_str());
}

// On failure the output string keeps its old content. The buffer from lm_read_whole_file belongs
// to this function and is released with free.
bool read_all(const char* path, std::string* out) {
  unsigned char* data = nullptr;
  size_t size = 0;
  if (!lm_read_whole_file(path, &data, &size)) return false;
  out->assign(reinterpret_cast<char*>(data), size);
  std::free(data);
  return true;
}

std::string sha1_hex(const void* data, size_t size) {
  uint8_t d[20];
  // 20 digest bytes give 40 hex digits, plus the terminator.
  char hex[41];
  kelvaneui_sha1_compute(data, size, d);
  kelvaneui_sha1_hex(d, hex);
  return hex;
}

// The extension of the last part of a path (with its dot), or "".
std::string extension_of(const char* path) {
  // The search for a dot starts after the last separator, so a dot in a folder name does not
  // count: "roms.v1/game" has no extension, "roms.v1/game.sfc" has ".sfc".
  const char* last = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') last = p + 1;
  const char* dot = std::strrchr(last, '.');
  return dot ? std::string(dot) : std::string();
}

void toggle_override(LauncherModel* m, uint8_t* flag, int* override_setting) {
  if (!m->zapper_offered) return;
  const bool was_on = *flag != 0;
  *flag = was_on ? 0 : 1;
  // The override is 1 for forced on and -1 for forced off. It is stored only while the binds can
  // be edited; otherwise just the live flag flips.
  if (m->binds_editable) *override_setting = was_on ? -1 : 1;
}

}  // namespace

// Transfer paks.

int launcher_model_pak_ports(const LauncherModel* m) {
  if (!m) return 0;
  int n = launcher_model_visible_player_count(m);
  // A profile with tpak_ports ignores the port limit. With 4 visible players and a limit of 2 the
  // result is 2, or 4 when the profile sets tpak_ports.
  if (!(m->profile && m->profile->tpak_ports)) n = n < m->pak_port_limit ? n : m->pak_port_limit;
  return clamp(n, 0, 4);
}

// The port is checked against the four array slots, not against the visible ports. The old record
// is wiped first, so an empty cartridge path or a failed inspection leaves the port marked as not
// inspected.
void lm_inspect_tpak(LauncherModel* m, int port) {
  if (!m || port < 0 || port > 3) return;
  std::memset(m->tpak_info[port], 0, sizeof m->tpak_info[port]);
  m->tpak_inspected[port] = 0;
  const char* rom = m->settings.tpak_rom[port];
  if (!m->tpak_inspect || !rom[0]) return;
  // The callback fills a local record, so whatever it wrote before failing does not reach the
  // model.
  uint8_t info[sizeof m->tpak_info[0]] = {};
  // The pak function's call form passes the save as part of the record's
  // request; this build's record has no pak function, so only the
  // cartridge is handed over.
  if (m->tpak_inspect(rom, info)) {
    std::memcpy(m->tpak_info[port], info, sizeof info);
    m->tpak_inspected[port] = 1;
  }
}

void launcher_model_set_tpak_rom(LauncherModel* m, int port, const char* path) {
  // Paths over 511 bytes are refused whole, because a shortened path would name another file.
  if (!port_ok(m, port) || (path && std::strlen(path) > 511)) return;
  kelvane_copy_text(m->settings.tpak_rom[port], sizeof m->settings.tpak_rom[0], path);
  // Choosing a cartridge switches the pak on even if the player had turned it off; an empty path
  // leaves the switch as it was.
  if (m->settings.tpak_rom[port][0]) m->settings.tpak_enabled[port] = 1;
  lm_inspect_tpak(m, port);
}

void launcher_model_clear_tpak(LauncherModel* m, int port) {
  if (!port_ok(m, port)) return;
  m->settings.tpak_rom[port][0] = 0;
  m->settings.tpak_save[port][0] = 0;
  // 0 is the automatic state, which reads as off while no cartridge is set.
  m->settings.tpak_enabled[port] = 0;
  lm_inspect_tpak(m, port);
}

void launcher_model_set_tpak_save(LauncherModel* m, int port, const char* path) {
  if (!port_ok(m, port) || (path && std::strlen(path) > 511)) return;
  kelvane_copy_text(m->settings.tpak_save[port], sizeof m->settings.tpak_save[0], path);
  lm_inspect_tpak(m, port);
}

int launcher_model_tpak_enabled(const LauncherModel* m, int port) {
  if (!port_ok(m, port)) return 0;
  const int s = m->settings.tpak_enabled[port];
  // The setting has three states: positive is on, negative is off, and 0 follows the cartridge, on
  // exactly when a path is set.
  return s > 0 ? 1 : s < 0 ? 0 : (m->settings.tpak_rom[port][0] ? 1 : 0);
}

void launcher_model_toggle_tpak(LauncherModel* m, int port) {
  if (!port_ok(m, port)) return;
  int& s = m->settings.tpak_enabled[port];
  const int visible = clamp(launcher_model_visible_player_count(m), 0, 4);
  if (port >= visible) {
    s = 1;
    return;
  }
  // The automatic state flips to the opposite of what it currently means: with a cartridge 0
  // becomes -1, without one it becomes 1. After that the value moves between 1 and -1.
  s = s > 0 ? -1 : s < 0 ? 1 : (m->settings.tpak_rom[port][0] ? -1 : 1);
}

// Battery save.

long long launcher_native_save_size(const char* path) {
  if (!path || !*path) return -1;
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  // Stays -1 when the seek fails; ftell also reports failure as -1, so callers have a single error
  // value.
  long long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size;
}

const char* launcher_model_native_save_path(const LauncherModel* m) {
  if (!m) return nullptr;
  // When a hook is set its answer is final, even a null one; the default path is not tried after
  // it.
  if (m->native_save_hook) return m->native_save_hook(m->native_save_user, m->rom_path);
  return m->native_save_default;
}

void launcher_model_import_sram(LauncherModel* m, const char* source) {
  const char* save = launcher_model_native_save_path(m);
  // Importing the save onto itself is skipped. The test compares the text of the paths, so two
  // spellings of one file count as different.
  if (!save || !*save || !source || !*source || std::strcmp(save, source) == 0) return;
  lm_import_file_atomic(source, save);
}

// Clearing keeps the old save as a ".bak" file, which replaces an earlier backup.
void launcher_model_clear_sram(LauncherModel* m) {
  const char* save = launcher_model_native_save_path(m);
  if (!save || !*save) return;
  const std::string backup = std::string(save) + ".bak";
  if (backup.size() >= 600) return;
  std::string bytes;
  if (!read_all(save, &bytes)) return;
  // The save is removed only after the backup has been written; a failed write leaves it in place.
  if (plat_file_replace_atomic(backup.c_str(), bytes.data(), bytes.size(), nullptr, nullptr)) ::unlink(save);
}

// MSU-1.

void launcher_model_toggle_msu1(LauncherModel* m) {
  if (m && m->msu1_offered) m->settings.msu1_enabled = m->settings.msu1_enabled ? 0 : 1;
}

void launcher_model_set_msu1_dir(LauncherModel* m, const char* folder) {
  if (m && (!folder || std::strlen(folder) <= 511)) kelvane_copy_text(m->settings.msu1_dir, sizeof m->settings.msu1_dir, folder);
}

// Runs only while the patch offer raised by launcher_model_set_rom is pending. A failure returns
// with the offer still pending, so the player can try again or skip it.
void launcher_model_apply_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_pending || !m->rom_loaded || !m->msu1_patch || !*m->msu1_patch) return;
  std::string rom, patch;
  if (!read_all(m->rom_path, &rom) || !read_all(m->msu1_patch, &patch)) return;
  uint8_t* out = nullptr;
  uint64_t out_len = 0;
  if (!ips_apply(reinterpret_cast<const uint8_t*>(rom.data()), rom.size(),
                 reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &out, &out_len)) {
    std::fprintf(stderr, "launcher: IPS patch failed (%s)\n", m->msu1_patch);
    return;
  }
  const std::string ext = extension_of(m->rom_path);
  // The marker goes in front of the extension: "game.sfc" becomes "game.msu1.sfc", and "game"
  // becomes "game.msu1".
  const std::string path = std::string(m->rom_path, std::strlen(m->rom_path) - ext.size()) + ".msu1" + ext;
  const bool wrote = path.size() < 600 && plat_file_replace_atomic(path.c_str(), out, out_len, nullptr, nullptr);
  std::free(out);
  if (!wrote) {
    std::fprintf(stderr, "launcher: cannot write %s\n", path.c_str());
    return;
  }
  std::fprintf(stderr, "launcher: wrote MSU-1 patched ROM: %s\n", path.c_str());
  // Must be set before the next call, because launcher_model_set_rom works out the pending flag
  // again and would otherwise be free to offer the patch for the patched file.
  m->msu1_patch_done = 1;
  launcher_model_set_rom(m, path.c_str());
}

void launcher_model_skip_msu1_patch(LauncherModel* m) {
  if (!m || !m->msu1_patch_pending) return;
  m->msu1_patch_pending = 0;
  // Marking the patch as done keeps a later launcher_model_set_rom from raising the offer again.
  m->msu1_patch_done = 1;
}

// Solar sensor.

void launcher_model_set_solar_zip(LauncherModel* m, const char* text) {
  if (m && m->solar_offered) trimmed_copy(m->settings.solar_zip, sizeof m->settings.solar_zip, text);
}

void launcher_model_set_solar_country(LauncherModel* m, const char* text) {
  if (m && m->solar_offered) trimmed_copy(m->settings.solar_country, sizeof m->settings.solar_country, text);
}

void launcher_model_set_solar_source(LauncherModel* m, int v) {
  // Any nonzero value is stored as 1.
  if (m && m->solar_offered) m->settings.solar_source = v != 0;
}

void launcher_model_set_solar_manual_step(LauncherModel* m, int step) {
  if (m && m->solar_offered) m->settings.solar_manual_step = clamp(step, 0, 8);
}

void launcher_model_set_solar_full_sun(LauncherModel* m, int value) {
  // Values out of range are pulled to the nearest end: 100 is stored as 300, 5000 as 1200.
  if (m && m->solar_offered) m->settings.solar_full_sun = clamp(value, 300, 1200);
}

// Display extras and zapper.

void launcher_model_toggle_integer_scale(LauncherModel* m) {
  if (m && m->integer_scale_offered) m->settings.integer_scale = m->settings.integer_scale ? 0 : 1;
}

void launcher_model_toggle_hdpack(LauncherModel* m) {
  if (m && m->hdpack_offered) m->settings.hdpack_enabled = m->settings.hdpack_enabled ? 0 : 1;
}

void launcher_model_set_hdpack_dir(LauncherModel* m, const char* folder) {
  if (m && (!folder || std::strlen(folder) <= 511))
    kelvane_copy_text(m->settings.hdpack_dir, sizeof m->settings.hdpack_dir, folder);
}

void launcher_model_toggle_zapper_mouse(LauncherModel* m) {
  if (m) toggle_override(m, &m->zapper_mouse, &m->settings.zapper_mouse_override);
}

void launcher_model_toggle_zapper_crosshair(LauncherModel* m) {
  if (m) toggle_override(m, &m->zapper_crosshair, &m->settings.zapper_crosshair_override);
}

// ROM patch.

void launcher_model_set_rom_patch(LauncherModel* m, const char* path) {
  if (!m || !m->rom_patch_offered || (path && std::strlen(path) > 511)) return;
  kelvane_copy_text(m->settings.rom_patch_path, sizeof m->settings.rom_patch_path, path);
  // Choosing a file also switches the patch on, and an empty path switches it off.
  m->settings.rom_patch_enabled = m->settings.rom_patch_path[0] ? 1 : 0;
  // The prepared file and its hash belong to the previous patch.
  m->patched_rom_path[0] = m->patched_sha1[0] = m->rom_patch_status[0] = 0;
}

// Unlike the setter, this works even when patches are not offered, so leftover settings can still
// be removed.
void launcher_model_clear_rom_patch(LauncherModel* m) {
  if (!m) return;
  KelvaneLauncherCSettings& s = m->settings;
  s.rom_patch_enabled = 0;
  s.rom_patch_path[0] = s.rom_patch_source[0] = s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = 0;
  m->patched_rom_path[0] = m->patched_sha1[0] = m->rom_patch_status[0] = 0;
}

void launcher_model_toggle_rom_patch(LauncherModel* m) {
  if (!m || !m->rom_patch_offered) return;
  if (m->settings.rom_patch_path[0]) {
    m->settings.rom_patch_enabled = m->settings.rom_patch_enabled ? 0 : 1;
    // The prepared result is dropped in both directions; switching back on needs a new
    // preparation.
    m->patched_rom_path[0] = m->patched_sha1[0] = 0;
  } else {
    m->settings.rom_patch_enabled = 0;
    kelvane_copy_text(m->rom_patch_status, sizeof m->rom_patch_status, "Select a patch file first.");
  }
}

// Returns 0 with the reason in rom_patch_status when the game must not start. Otherwise
// rom_patch_source names the source ROM, and patched_rom_path is the prepared file or empty when
// no patch is in use.
int launcher_model_prepare_rom_patch(LauncherModel* m) {
  if (!m) return 1;
  KelvaneLauncherCSettings& s = m->settings;
  auto fail = [&](const char* status) {
    kelvane_copy_text(m->rom_patch_status, sizeof m->rom_patch_status, status);
    return 0;
  };
  if (!m->rom_patch_offered || !s.rom_patch_enabled) {
    // Without a patch the source ROM is the game file, and blank checksums show that no patched
    // result goes with it.
    m->patched_rom_path[0] = m->patched_sha1[0] = 0;
    kelvane_copy_text(s.rom_patch_source, sizeof s.rom_patch_source, m->rom_path);
    s.rom_patch_sha1[0] = s.rom_patch_crc32[0] = 0;
    return 1;
  }
  // The verified hash is also half of the cache file name, so it must be present here.
  if (!m->rom_loaded || m->rom_state != 1 || !m->rom_sha1_hex[0])
    return fail("The source ROM must verify before applying a patch.");
  if (!s.rom_patch_path[0] || !m->patch_cache_dir || !*m->patch_cache_dir)
    return fail("Patch file or cache directory is unavailable.");
  std::string rom, patch;
  if (!read_all(m->rom_path, &rom) || !read_all(s.rom_patch_path, &patch))
    return fail("Could not read the source ROM or patch file.");
  uint8_t* out = nullptr;
  uint64_t out_len = 0;
  if (!rom_patch_apply(reinterpret_cast<const uint8_t*>(rom.data()), rom.size(),
                       reinterpret_cast<const uint8_t*>(patch.data()), patch.size(), &out, &out_len))
    return fail("Patch rejected: wrong source, invalid data, or checksum failure.");
  const std::string patch_sha1 = sha1_hex(patch.data(), patch.size());
  const std::string patched_sha1 = sha1_hex(out, out_len);
  // A build tied to one patch release accepts only that exact result, compared without regard to
  // letter case. No configured hash means that any result passes.
  if (m->patch_release_sha1 && *m->patch_release_sha1 && !lps_streq_ci(m->patch_release_sha1, patched_sha1.c_str())) {
    std::free(out);
    return fail("This executable was built for a different patch release.");
  }
  // "%08x" keeps leading zeros, so the text has 8 digits plus the terminator.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x", kelvaneui_crc32_compute(out, out_len));
  std::string ext = extension_of(m->rom_path);
  // A missing extension, or one of 13 characters or more with its dot, is replaced by a plain one.
  if (ext.empty() || ext.size() >= 13) ext = ".rom";
  std::string dir = m->patch_cache_dir;
  if (dir.back() != '/' && dir.back() != '\\') dir += '/';
  // Both hashes are in the name, so another ROM or another patch gets its own file, while the same
  // pair rewrites the same one.
  const std::string cache = dir + m->rom_sha1_hex + "-" + patch_sha1 + ext;
  if (cache.size() >= 512) {
    std::free(out);
    return fail("The patched-ROM cache path is too long.");
  }
  const bool wrote = plat_file_replace_atomic(cache.c_str(), out, out_len, nullptr, nullptr);
  std::free(out);
  if (!wrote) return fail("Could not write the patched-ROM cache.");
  // The new result is recorded only after the cache file has been written, so these fields do not
  // name a file whose write failed.
  kelvane_copy_text(s.rom_patch_crc32, sizeof s.rom_patch_crc32, crc);
  kelvane_copy_text(m->patched_rom_path, sizeof m->patched_rom_path, cache.c_str());
  kelvane_copy_text(m->patched_sha1, sizeof m->patched_sha1, patched_sha1.c_str());
  kelvane_copy_text(s.rom_patch_sha1, sizeof s.rom_patch_sha1, patched_sha1.c_str());
  kelvane_copy_text(s.rom_patch_source, sizeof s.rom_patch_source, m->rom_path);
  kelvane_copy_text(m->rom_patch_status, sizeof m->rom_patch_status, "Patch prepared and checksum-verified.");
  return 1;
}
