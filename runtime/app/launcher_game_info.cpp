// The game record handed to the launcher: the PlayStation row of the
// launcher's platform table, what this program offers, its texts and the
// runtime's callbacks; and the device names as the launcher numbers them.
#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "app/disc_validation.h"
#include "app/host_window.h"
#include "app/launcher_bridge.h"
#include "app/player_settings.h"
#include "app/session_state.h"
#include "base/runtime_files.h"
#include "devices/memcard.h"
#include "app/bios_resolution.h"
#include "app/regional.h"
#include "base/crc32.h"
#include "core/bios_backend.h"
#include "debug/run_report.h"
#include "overlay/bios_module.h"
#include "disc/disc_identity.h"
#include "psx_debug.h"

namespace {

const char* const kPsxRendererLabels[3] = {"Software", "OpenGL (Recommended)", "Vulkan"};
const char* const kPsxHostShortcutLabels[4] = {"Rewind", "Save states", "Fast-forward", "Fast-forward toggle"};
const int32_t kKeyDefaults[16] = {};
const int32_t kSelectChords[4] = {1272, 2040, 1528, 0};
int32_t s_pad_defaults[16];
std::string s_keybinds_path, s_config_ini_path, s_icon_path, s_argv0;
// What the disc check expects, set by start-up before the launcher runs.
std::string g_lnch_expected_serial;
std::string g_lnch_region;  // the game's release region, for its own discs
uint32_t g_lnch_expected_crc = 0;
bool g_lnch_has_crc = false;
bool g_lnch_can_regen = false;

std::string trimmed(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

std::string lowered(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void copy_text(char* out, size_t size, const std::string& text) { std::snprintf(out, size, "%s", text.c_str()); }

// Whether the shader folder beside the program holds a preset the Shader
// row would list: a .glsl or .glslp file none of whose path parts below the
// folder starts with "_" or "." (those hold a preset's own pass files).
bool shader_presets_exist(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(root, ec) || ec) return false;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    std::error_code fe;
    if (!it->is_regular_file(fe) || fe) continue;
    const std::string ext = lowered(it->path().extension().string());
    if (ext != ".glsl" && ext != ".glslp") continue;
    bool hidden = false;
    for (const fs::path& part : it->path().lexically_relative(root)) {
      const std::string text = part.string();
      hidden = hidden || (!text.empty() && (text[0] == '_' || text[0] == '.'));
    }
    if (!hidden) return true;
  }
  return false;
}

// The PlayStation row of the launcher's platform table.
void launcher_profile_apply(KelvaneLauncherCGameInfo* info) {
  info->platform_name = "PLAYSTATION";
  info->system_id = "psx";
  info->media_word = "Disc";
  info->pad_types_offered = 1;
  info->per_player_pad_mode = 1;
  info->bios_selectable = 1;
  info->window_size_offered = 1;
  info->renderer_offered = 1;
  info->vsync_offered = 1;
  // No HD-pack row: the record's pack switch and folder reach nothing in
  // this program; texture packs are the HD textures package's (Mods page).
  info->hdpack_offered = 0;
  info->render_pipeline_offered = 1;
}

}  // namespace

int launcher_source_from_device(const std::string& device, bool mouse_allowed, bool guncon_allowed) {
  const std::string d = lowered(trimmed(device));
  if (d.empty() || d == "none") return 0;
  if (d == "keyboard") return 1;
  if (d == "mouse") return mouse_allowed ? 3 : 0;
  if (d == "guncon") return guncon_allowed ? 4 : 0;
  return 2;
}

std::string launcher_device_from_source(int source, const std::string& current, bool mouse_allowed,
                                        bool guncon_allowed) {
  const std::string cur = lowered(trimmed(current));
  if (source == 4 && guncon_allowed) return "guncon";
  if (source == 3 && mouse_allowed) return "mouse";
  if ((source == 4 || source <= 0) && !guncon_allowed && cur == "guncon") return "guncon";
  if (source == 3 || source == 4 || source <= 0) {
    if (mouse_allowed) return "none";
    return cur == "mouse" ? "mouse" : "none";
  }
  if (source == 1) return "keyboard";
  return launcher_source_from_device(current, false, false) == 2 ? trimmed(current) : "gamepad";
}

const char* ae_launcher_argv0() { return s_argv0.c_str(); }

void ae_kvu_set_sidecar_paths(const char* argv0) {
  s_argv0 = argv0 ? argv0 : "";
  const std::filesystem::path folder = exe_dir_from_argv(argv0);
  s_keybinds_path = (folder / "keybinds.ini").string();
  s_config_ini_path = (folder / "config.ini").string();
}

bool ae_np_launch_is_ice_hub(const KelvaneLauncherCNetplayLaunch* launch) {
  // The lobby client of this build joins through no hub: its join record is
  // all zero, so no launch request is a hub join.
  (void)launch;
  return false;
}

void launcher_set_disc_expectation(const std::string& serial, uint32_t crc, bool has_crc, const std::string& region) {
  g_lnch_expected_serial = serial;
  g_lnch_region = region;
  g_lnch_expected_crc = crc;
  g_lnch_has_crc = has_crc;
}

int ae_disc_verify(const char* path, KelvaneLauncherCDiscVerify* r) {
  if (!path || !*path || !r) return 0;
  std::memset(r, 0, sizeof *r);
  // Before the game runs, a disc of another regional build hands over.
  if (!fntrace_is_game_started()) {
    const int picked = TavrunV4::regional::picked(path);
    if (picked == 1) {
      r->verdict = 1;
      r->regional_handoff = 1;
      return 1;
    }
    if (picked != 0) {
      r->verdict = 3;
      return 1;
    }
  }
  const std::string& expected = g_lnch_expected_serial;
  const TavrunV4::DiscIdentity id =
      TavrunV4::identify_disc(path, expected, g_lnch_expected_crc, g_lnch_has_crc, g_lnch_has_crc, nullptr);
  copy_text(r->serial, sizeof r->serial, !id.boot_serial.empty() ? id.boot_serial : expected);
  const bool mismatch = !expected.empty() && !id.serial_match;
  // A serial no region table knows (this game's own) is the game's disc
  // when it matched: its region is the release's.
  const bool own = !expected.empty() && !mismatch && id.opened && id.iso_header;
  copy_text(r->region, sizeof r->region, !id.region.empty() || !own ? id.region : g_lnch_region);
  r->iso_header_ok = id.iso_header ? 1 : 0;
  if (mismatch) {
    copy_text(r->serial, sizeof r->serial, id.boot_serial);
    if (id.opened && id.iso_header) {
      r->roster_match = 2;
      copy_text(r->roster_serials, sizeof r->roster_serials, expected);
    }
  } else if (!expected.empty() && id.opened && id.iso_header) {
    r->roster_match = 1;
    copy_text(r->roster_serials, sizeof r->roster_serials, expected);
  }
  r->track_count = static_cast<int>(id.track_count);
  r->netplay_ok = 1;  // this build offers no netplay
  if (!id.opened || !id.iso_header || mismatch)
    r->verdict = 3;
  else if (g_lnch_has_crc && id.crc_computed && !id.crc_match)
    r->verdict = 2;
  else
    r->verdict = 1;
  std::string detail = !id.error.empty() ? id.error : mismatch ? "the disc does not carry the expected serial" : "";
  if (detail.empty() && id.cue_fallback) detail = TavrunV4::resolve_disc_path(path).message;
  copy_text(r->note, sizeof r->note, detail);
  return 1;
}

void launcher_set_can_regenerate(bool can) { g_lnch_can_regen = can; }

int ae_bios_verify(const char* path, KelvaneLauncherCBiosVerify* v) {
  if (!v) return 0;
  std::memset(v, 0, sizeof *v);
  const char* label = psx_expected_bios_label_text();
  auto done = [&](const std::string& message) {
    copy_text(v->message, sizeof v->message, message);
    psx_start_note_launcher("bios", v->message);
    return 1;
  };
  char text[400];
  if (!path || !*path) {
    if (s_openbios_allowed && psx_bios_bundled()) {
      v->ok = 1;
      return done("Using bundled OpenBIOS.");
    }
    if (s_openbios_allowed && psx_bios_registry_count == 0) {
      v->ok = 1;
      std::snprintf(text, sizeof text,
                    "OpenBIOS will be emitted on Generate & rebuild (optional: pick %s). Play uses build-release/ "
                    "after rebuild.",
                    label);
      return done(text);
    }
    std::snprintf(text, sizeof text, "PlayStation BIOS required (%s).", label);
    return done(text);
  }
  // A backend being built on the launcher's job thread is not read half
  // registered; the check answers again once the build is done.
  std::unique_lock<std::mutex> registry(launcher_bios_registry_lock(), std::try_to_lock);
  if (!registry.owns_lock()) return done("This BIOS is being prepared; check again when it is done.");
  const std::string folder = exe_dir_from_argv(s_argv0.empty() ? nullptr : s_argv0.c_str()).string();
  const bool supported = psx_bios_module_supported(folder.c_str()) != 0;
  if (!g_lnch_can_regen && !supported && psx_bios_registry_count != 0 && !psx_bios_has_selectable())
    return done("This build runs its bundled OpenBIOS only; a retail BIOS cannot be selected. Clear the BIOS "
                "field to play.");
  try {
    std::filesystem::path file = resolve_bios_path(path, s_argv0.empty() ? nullptr : s_argv0.c_str());
    if (file.empty()) file = path;
    FILE* f = std::fopen(file.string().c_str(), "rb");
    if (!f) return done("BIOS file not found.");
    std::fseek(f, 0, SEEK_END);
    const long long size = std::ftell(f);
    if (size != 524288) {
      std::fclose(f);
      std::snprintf(text, sizeof text, "BIOS must be exactly %lld bytes (got %lld). Use %s.", 524288LL, size, label);
      return done(text);
    }
    std::vector<uint8_t> image(524288);
    std::fseek(f, 0, SEEK_SET);
    const size_t got = std::fread(image.data(), 1, image.size(), f);
    std::fclose(f);
    if (got != image.size()) return done("Failed to read BIOS file.");
    const uint32_t crc = crc32_compute(image.data(), static_cast<uint32_t>(image.size()));
    const uint32_t expected = psx_known_bios_images[0].crc32;
    std::string message;
    if (crc == expected) {
      std::snprintf(text, sizeof text, "%s (CRC OK).", label);
    } else {
      v->warning = 1;
      std::snprintf(text, sizeof text, "CRC32 %08X (this build expects %s, CRC32 %08X).", crc, "SCPH-1001", expected);
    }
    message = text;
    if (psx_bios_registry_count == 0 || bios_backend_for_file(file, nullptr, nullptr)) {
      v->ok = 1;
      return done(message);
    }
    v->ok = 0;
    const char* model = supported ? psx_bios_module_known_id(crc, 524288) : nullptr;
    if (model) {
      v->warning = 0;
      if (psx_bios_module_is_cached(file.string().c_str(), folder.c_str())) {
        v->ok = 1;
        std::snprintf(text, sizeof text, "%s (CRC OK, ready).", model);
      } else {
        v->needs_prepare = 1;
        std::snprintf(text, sizeof text,
                      "%s (CRC OK). Prepare it once for this build (about a minute); then it is ready every launch.",
                      model);
      }
      return done(text);
    }
    if (g_lnch_can_regen) {
      v->needs_prepare = 1;
      return done("This BIOS is not compiled into the current build. Generate & rebuild to switch (or use OpenBIOS).");
    }
    return done("This BIOS is not compiled into this build and cannot be added to it. Use one this build accepts, "
                "or clear the field for OpenBIOS.");
  } catch (const std::exception& e) {
    std::snprintf(text, sizeof text, e.what()[0] ? "BIOS check failed: %s" : "BIOS check failed.", e.what());
    return done(text);
  }
}

int ae_memcard_inspect(const char* path, KelvaneLauncherCMemcard* r) {
  if (!r || !path || !*path) return 0;
  std::memset(r, 0, sizeof *r);
  MemcardSummary s{};
  memcard_summary_path(path, &s);
  r->valid = s.valid;
  r->used_blocks = s.blocks_used;
  std::memcpy(r->block_used, s.block_used, sizeof r->block_used);
  return 1;
}

int ae_memcard_create(const char* path) {
  // The launcher counts 1 as made; the runtime's formatter answers 0 for a
  // new card and -1 for a path it refused (an existing file among them).
  return kelvaneui_memcard_format_file(path) == 0 ? 1 : 0;
}

void ae_fill_psx_launcher_game_info(KelvaneLauncherCGameInfo* info, const char* title, const char* region,
                                    int max_players, bool offer_vulkan, bool lock_pad_mode, bool lock_device,
                                    int locked_pad_mode, const char* const* languages, int language_count) {
  if (!info) return;
  launcher_profile_apply(info);
  info->mouse_source_offered = info->guncon_offered = info->negcon_offered = 1;
  info->title = title && *title ? title : nullptr;
  info->region = region && *region ? region : nullptr;
  info->config_path = s_config_ini_path.empty() ? nullptr : s_config_ini_path.c_str();
  info->keybinds_path = s_keybinds_path.empty() ? nullptr : s_keybinds_path.c_str();
  info->max_players = max_players > 0 ? max_players : 1;
  info->memcard_slots = 2;
  info->per_player_pad_mode = lock_pad_mode ? 0 : 1;
  info->default_pad_mode = locked_pad_mode;
  info->player_tabs_hidden = lock_device ? 1 : 0;
  info->binds_editable = 1;
  // The mod pages, with the player's settings pages after the mods' own.
  info->mods = TavrunV4::player_settings_provider(TavrunV4::mod_runtime_launcher_provider());
  info->renderer_labels = kPsxRendererLabels;
  info->renderer_count = offer_vulkan ? 3 : 2;
  info->assist_labels = kPsxHostShortcutLabels;
  info->assist_count = 4;
  info->ff_speed_scale = 10;
  info->ff_speed_min = 10;
  info->ff_speed_max = 50;
  // Shortcut defaults: none given when Select chords are the title's only
  // shortcuts (the player's bindings are then the defaults).
  const int d = g_title_direct_shortcut, b = g_title_direct_button;
  if (!(d < 0 && g_title_select_shortcuts)) {
    std::memset(s_pad_defaults, 0, sizeof s_pad_defaults);
    for (int i = 0; i < 4; ++i)
      s_pad_defaults[i] = (i == d && b >= 0) ? 1000 + (1 << b) : g_title_select_shortcuts ? kSelectChords[i] : 0;
    info->assist_default_keys = kKeyDefaults;
    info->assist_default_pad = s_pad_defaults;
    if (d >= 0) info->assist_chord_button = d + 1;
  }
  info->vrr_offered = 1;
  // Smooth motion (frame generation) is not built in this runtime: start-up
  // keeps it off whatever the settings say, so its row is not shown.
  info->frame_generation_hidden = 1;
  // The post-processing chain takes the shader presets; the row is offered
  // once the program's shader folder holds one.
  info->shader_offered =
      shader_presets_exist(exe_dir_from_argv(s_argv0.empty() ? nullptr : s_argv0.c_str()) / "assets" / "shaders") ? 1
                                                                                                                  : 0;
  if (languages && language_count >= 1) {
    info->language_labels = languages;
    info->language_count = language_count;
  }
  info->disc_verify = ae_disc_verify;
  info->bios_verify = ae_bios_verify;
  info->memcard_inspect = ae_memcard_inspect;
  const char* icon = psx_window_icon_path(s_argv0.empty() ? nullptr : s_argv0.c_str());
  s_icon_path = icon ? icon : "";
  info->icon_path = s_icon_path.empty() ? nullptr : s_icon_path.c_str();
  info->netplay_offered = 0;
  info->netplay = nullptr;
}
