// The launcher model's start: the console profile table, the copy of the
// game record's capabilities, the settings normalised to values the rows
// can show, and the first view state; and its end, the commit.
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_cart.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_files.h"
#include "launcher/launcher_model_password.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"

const char* const kViewNames[8] = {"Dashboard", "Settings", "Controller", "Netplay",
                                   "Mods",      "Assist Tools", "Credits", "Lobby"};
const char* const kHotkeyNames[20] = {
    "Fullscreen",       "Reset",           "Pause",           "Pause (dimmed)",      "Fast-forward",
    "Window bigger",    "Window smaller",  "Volume up",       "Volume down",         "FPS readout",
    "Toggle renderer",  "Solar level up",  "Solar level down", "Resume live solar",  "Rewind",
    "Save states menu", "Open launcher",   "Fast-forward toggle", "Quick save",      "Quick load"};
const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
// Matched by position with the first twelve pad buttons of whichever profile is active: entry 4,
// "X", labels A on a generic pad and Triangle on the PlayStation pad.
const char* const kP1Defaults[12] = {"Up", "Down", "Left", "Right", "X", "Z", "S", "A", "D", "C", "Enter", "RShift"};
const char* const kSrcNames[5] = {"None", "Keyboard", "Gamepad", "PS1 Mouse", "GunCon"};
const char* const kScreenKindNames[4] = {"Raw", "CRT", "Composite", "Trinitron"};
// The accepted values themselves, not a range: normalize_display turns a saved rate that isn't
// listed here into 0.
const int kInterpFpsTable[6] = {0, 90, 120, 144, 165, 240};

const LauncherPadButton kPsxPadButtons[24] = {
    {"Up", 0},           {"Down", 1},          {"Left", 2},          {"Right", 3},         {"Triangle", 4},
    {"Circle", 5},       {"Cross", 6},         {"Square", 7},        {"L1", 8},            {"L2", 9},
    {"R1", 10},          {"R2", 11},           {"L3", 12},           {"R3", 13},           {"Start", 14},
    {"Select", 15},      {"L-Stick Up", 16},   {"L-Stick Down", 17}, {"L-Stick Left", 18}, {"L-Stick Right", 19},
    {"R-Stick Up", 20},  {"R-Stick Down", 21}, {"R-Stick Left", 22}, {"R-Stick Right", 23}};
// A permutation of the 24 button numbers above: directions, left stick, Cross, Circle, Square,
// Triangle, right stick, shoulders, Start, Select, L3, R3. Each number must appear exactly once,
// or one button is listed twice and another is left out.
const int kPsxGamepadBindOrder[24] = {0, 1, 2, 3, 16, 17, 18, 19, 6, 5, 7, 4, 20, 21, 22, 23, 8, 9, 10, 11, 14, 15, 12, 13};

namespace {

// The generic twelve buttons, as the rows of consoles with twelve-button
// pads list them.
const LauncherPadButton kGenericPadButtons[12] = {{"Up", 0}, {"Down", 1}, {"Left", 2}, {"Right", 3},
                                                  {"A", 4},  {"B", 5},    {"X", 6},    {"Y", 7},
                                                  {"L", 8},  {"R", 9},    {"Start", 10}, {"Select", 11}};
// Each row holds a mode number, its name and a button count. The first row doubles as the
// fallback: settle_pad_modes gives its mode to a player whose saved mode is not in the table.
const LauncherPadMode kPsxPadModes[1] = {{1, "Auto", 24}};
const LauncherPadMode kGenesisPadModes[2] = {{0, "3-Button", 8}, {1, "6-Button", 12}};
// Panel lists carry no count and end at the null entry, unlike the file patterns, whose length is
// stored in the profile.
const char* const kPanelsDashboardPsx[] = {"game", "controller", "save", nullptr};
const char* const kPanelsSettingsPsx[] = {"video", "audio", "input", "system", "hotkeys", nullptr};
const char* const kPanelsControllerCommon[] = {"controller_config", nullptr};
const char* const kPsxDiscPatterns[4] = {"*.cue", "*.bin", "*.car", "*.chd"};
const char* const kGbScreenKinds[7] = {"DMG",           "Game Boy Pocket", "Game Boy Light", "Black & White",
                                       "Amber (Phosphor)", "Super Game Boy", "Super Game Boy (No Border)"};
const char* const kGbaScreenKinds[5] = {"Raw", "Unlit", "Frontlit", "Backlit", "Classic"};
const char* const kNesRendererNames[2] = {"Software", "OpenGL"};

// A row of the other consoles: their columns that this program reads.
constexpr LauncherSystemProfile other_row(const char* runner, const char* platform, const char* media, int buttons,
                                          int players, const char* pad_image, int card_tabs, uint32_t hotkeys,
                                          const char* picker, const char* brand, int volume) {
  // Value initialisation leaves every column not set below at zero or null. Rows that need more,
  // such as pad modes or screen kinds, set it on the returned copy.
  LauncherSystemProfile p{};
  p.runner = runner;
  p.platform_name = platform;
  p.media_word = media;
  // A smaller pad uses the leading part of the generic table, so ten buttons end at R. Above
  // twelve the table would be read past its end, so the pointer stays null unless the row supplies
  // its own table, as the PlayStation 2 row does.
  p.pad_buttons = buttons <= 12 ? kGenericPadButtons : nullptr;
  p.pad_button_count = buttons;
  p.pad_image = pad_image;
  p.max_players = players;
  // One argument fills both the panel kind and the tab count; a row that needs them to differ must
  // change one afterwards.
  p.save_panel_kind = card_tabs;
  p.card_tab_count = card_tabs;
  p.hotkey_mask = hotkeys;
  p.controller_panels = kPanelsControllerCommon;
  p.picker_label = picker;
  // Rows pass either null or an empty text for the brand image, so code that reads it has to cope
  // with both.
  p.brand_image = brand;
  p.volume_offered = volume;
  return p;
}

}  // namespace

const LauncherSystemProfile kSystemProfilePsx = [] {
  LauncherSystemProfile p{};
  p.runner = "psx";
  p.platform_name = "PLAYSTATION";
  p.media_word = "Disc";
  p.pad_buttons = kPsxPadButtons;
  p.pad_button_count = 24;
  p.pad_image = "pad.tga";
  p.max_players = 8;
  p.pad_modes = kPsxPadModes;
  p.pad_mode_count = 1;
  p.dashboard_tabbed = 1;
  p.save_panel_kind = 2;
  p.card_tab_count = 2;
  p.host_disc_verify = 1;
  p.hotkey_mask = 0xec391;
  p.dashboard_panels = kPanelsDashboardPsx;
  p.settings_panels = kPanelsSettingsPsx;
  p.controller_panels = kPanelsControllerCommon;
  p.file_patterns = kPsxDiscPatterns;
  p.file_pattern_count = 4;
  p.picker_label = "PlayStation disc image (.cue .bin .car .chd)";
  p.volume_offered = 1;
  p.brand_image = "brand_psx.tga";
  return p;
}();

// Also the last resort of choose_profile, for a missing game record or an unknown platform without
// PlayStation capabilities.
const LauncherSystemProfile kSystemProfileSnes =
    other_row("snes", "SUPER NINTENDO", "ROM", 12, 8, "pad.tga", 1, 0xc7ff, "SNES ROM (.sfc .smc .fig .swc)", nullptr, 0);

namespace {

const LauncherSystemProfile kSystemProfilePs2 = [] {
  LauncherSystemProfile p = other_row("ps2", "PLAYSTATION 2", "Disc", 24, 2, "pad_ps2.png", 0, 0,
                                      "PlayStation 2 disc (.iso/.bin)", "", 1);
  // other_row left this null because 24 exceeds the generic twelve; the PlayStation table has
  // exactly the 24 entries the count promises.
  p.pad_buttons = kPsxPadButtons;
  return p;
}();
const LauncherSystemProfile kSystemProfileN64 = [] {
  LauncherSystemProfile p =
      other_row("n64", "NINTENDO 64", "ROM", 18, 4, "pad_n64.tga", 1, 0, "N64 ROM (.z64 .n64 .v64)", "", 0);
  // No button table is set for the 18 buttons, so pad_buttons stays null in this row.
  p.tpak_ports = 1;
  p.wordmark_image = "wordmark_n64.tga";
  return p;
}();
const LauncherSystemProfile kSystemProfileNes = [] {
  LauncherSystemProfile p = other_row("nes", "NINTENDO ENTERTAINMENT SYSTEM", "ROM", 8, 4, "pad_nes.tga", 1, 0,
                                      "NES ROM (.nes)", "brand_nes.tga", 1);
  p.renderer_names = kNesRendererNames;
  return p;
}();
const LauncherSystemProfile kSystemProfileGenesis = [] {
  LauncherSystemProfile p = other_row("genesis", "SEGA GENESIS", "ROM", 12, 6, "pad_genesis.tga", 1, 0,
                                      "Sega Genesis ROM (.bin/.md/.gen/.smd)", "brand_genesis.tga", 0);
  p.pad_modes = kGenesisPadModes;
  p.pad_mode_count = 2;
  p.ws_cells_offered = 1;
  return p;
}();
const LauncherSystemProfile kSystemProfileGb = [] {
  LauncherSystemProfile p =
      other_row("gb", "GAME BOY", "ROM", 8, 1, "pad_gb.tga", 1, 0, "Game Boy ROM (.gb/.gbc)", "brand_gb.tga", 0);
  p.screen_kind_names = kGbScreenKinds;
  // Must equal the length of kGbScreenKinds, which has no end mark; a larger count would read past
  // it.
  p.screen_kind_count = 7;
  return p;
}();
const LauncherSystemProfile kSystemProfileGbc = [] {
  LauncherSystemProfile p = other_row("gbc", "GAME BOY COLOR", "ROM", 8, 1, "pad_gbc.tga", 1, 0,
                                      "Game Boy Color ROM (.gbc/.gb)", "brand_gbc.tga", 0);
  p.screen_kind_names = kGbScreenKinds;
  p.screen_kind_count = 7;
  return p;
}();
const LauncherSystemProfile kSystemProfileGba = [] {
  LauncherSystemProfile p = other_row("gba", "GAME BOY ADVANCE", "ROM", 10, 1, "pad_gba.tga", 1, 0x3f5,
                                      "Game Boy Advance ROM (.gba)", nullptr, 0);
  p.screen_kind_names = kGbaScreenKinds;
  p.screen_kind_count = 5;
  return p;
}();
const LauncherSystemProfile kSystemProfileNds =
    other_row("nds", "NINTENDO DS", "ROM", 12, 1, "pad_nds.tga", 0, 0, "Nintendo DS ROM (.nds .srl)", "brand_nds.tga", 1);
const LauncherSystemProfile kSystemProfile3do =
    other_row("3do", "3DO", "Disc", 11, 1, "", 1, 0x1e7, "3DO disc image (.chd)", "", 1);
const LauncherSystemProfile kSystemProfileCdi = [] {
  LauncherSystemProfile p = other_row("cdi", "PHILIPS CD-I", "Disc", 6, 1, "", 0, 0, "CD-i disc (.cue .bin)", "", 1);
  p.host_disc_verify = 1;
  p.disc_selection_rows = 1;
  return p;
}();
const LauncherSystemProfile kSystemProfileVb =
    other_row("vb", "VIRTUAL BOY", "ROM", 14, 4, "pad.tga", 1, 0x7ff, "Virtual Boy ROM (.vb .vboy .bin)", nullptr, 0);
// The only row without a picker label.
const LauncherSystemProfile kSystemProfileSmsgg =
    other_row("smsgg", "MASTER SYSTEM", "ROM", 12, 2, "pad.tga", 0, 0x7ff, nullptr, nullptr, 0);

// Platform names in the order they are tried; the first equal one wins.
struct PlatformName {
  const char* name;
  const LauncherSystemProfile* row;
};
// Whole names are compared, so "PLAYSTATION" can't catch "PLAYSTATION 2", and "NINTENDO" stands
// only for the NES row. Case is ignored, which lets the lower-case entry match "Genesis" as well.
const PlatformName kPlatformNames[] = {
    {"PHILIPS CD-I", &kSystemProfileCdi},     {"PLAYSTATION 2", &kSystemProfilePs2},
    {"PLAYSTATION", &kSystemProfilePsx},      {"SUPER NINTENDO", &kSystemProfileSnes},
    {"NINTENDO 64", &kSystemProfileN64},      {"SEGA GENESIS", &kSystemProfileGenesis},
    {"genesis", &kSystemProfileGenesis},      {"GAME BOY ADVANCE", &kSystemProfileGba},
    {"NINTENDO ENTERTAINMENT SYSTEM", &kSystemProfileNes}, {"NINTENDO", &kSystemProfileNes},
    {"FAMICOM", &kSystemProfileNes},          {"FAMICOM DISK SYSTEM", &kSystemProfileNes},
    {"GAME BOY COLOR", &kSystemProfileGbc},   {"GAME BOY", &kSystemProfileGb},
    {"NINTENDO DS", &kSystemProfileNds},      {"3DO", &kSystemProfile3do},
    {"MASTER SYSTEM", &kSystemProfileSmsgg},  {"VIRTUAL BOY", &kSystemProfileVb},
};

// Needs lo <= hi. With an empty list, clamp(3, 0, -1) would give -1, which is why callers that
// pass count - 1 check first that the count is positive.
int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
float clampf(float v, float lo, float hi) { return v < lo ? lo : v > hi ? hi : v; }
// Tests the value instead of casting it: a plain conversion of 256 to uint8_t would give 0 and
// lose the flag.
uint8_t flag(int v) { return v ? 1 : 0; }

bool in_list(int v, const int* list, int count) {
  for (int i = 0; i < count; ++i)
    if (list[i] == v) return true;
  return false;
}

// The folder part of the settings file's path, with its separator; the
// current folder when the path names no folder; empty when it does not fit.
void settle_user_dir(LauncherModel* m, const char* config_path) {
  m->user_dir[0] = 0;
  if (!config_path || !*config_path) return;
  const char* cut = nullptr;
  // Runs to the end to find the last separator, and takes a backslash as one too.
  for (const char* p = config_path; *p; ++p)
    if (*p == '/' || *p == '\\') cut = p;
  if (cut) {
    // The extra one keeps the separator: for "cfg/set.ini" the cut is at 3, so four bytes, "cfg/",
    // are copied. A folder that is too long leaves user_dir empty, not shortened to some other
    // folder.
    const size_t n = static_cast<size_t>(cut - config_path) + 1;
    if (n > sizeof m->user_dir - 1) return;
    std::memcpy(m->user_dir, config_path, n);
    m->user_dir[n] = 0;
    return;
  }
  char cwd[512];
  if (!::getcwd(cwd, sizeof cwd)) return;
  size_t n = std::strlen(cwd);
  // The root folder already ends in a separator; adding another would give "//". The size test
  // below counts the added byte only when it is needed.
  const bool ends = n && (cwd[n - 1] == '/' || cwd[n - 1] == '\\');
  if (n + (ends ? 0 : 1) > sizeof m->user_dir - 1) return;
  std::memcpy(m->user_dir, cwd, n);
  if (!ends) m->user_dir[n++] = '/';
  m->user_dir[n] = 0;
}

template <typename T>
void take_list(T*& list, int32_t& count, T* given, int given_count) {
  if (given && given_count > 0) {
    list = given;
    count = given_count;
  } else {
    list = nullptr;
    count = 0;
  }
}

// Texts, lists and callbacks are taken over as pointers, so what the record points to must outlive
// the model. Conditional parts rely on the zeroed model: a member skipped here stays null or 0.
void copy_game(LauncherModel* m, const KelvaneLauncherCGameInfo* g) {
  m->title = g->title ? g->title : "Unknown Game";
  m->region = g->region ? g->region : "";
  m->platform = g->platform_name;
  m->rom_sidecar = g->rom_sidecar;
  m->media_word = g->media_word ? g->media_word : "ROM";
  // Zero means the record didn't say and gives 2; a negative count becomes 1 and 12 becomes 8.
  // launcher_model_init later lowers the result to what the profile allows.
  m->max_players = g->max_players == 0 ? 2 : clamp(g->max_players, 1, 8);
  m->memcard_slots = g->memcard_slots;

  m->widescreen_offered = flag(g->widescreen_offered);
  m->msu1_offered = flag(g->msu1_offered);
  m->solar_offered = flag(g->solar_offered);
  m->replay_blocked = flag(g->replay_blocked);
  m->open_launcher_offered = flag(g->open_launcher_offered);
  m->integer_scale_offered = flag(g->integer_scale_offered);
  m->hdpack_offered = flag(g->hdpack_offered);
  m->zapper_offered = flag(g->zapper_offered);
  m->adaptive_offered = flag(g->adaptive_offered);
  m->render_pipeline_offered = flag(g->render_pipeline_offered);
  m->frame_generation_hidden = flag(g->frame_generation_hidden);
  m->linear_filter_hidden = flag(g->linear_filter_hidden);
  m->binds_section_hidden = flag(g->binds_section_hidden);
  m->mouse_offered = flag(g->mouse_offered);
  m->mouse_source_offered = flag(g->mouse_source_offered);
  m->guncon_offered = flag(g->guncon_offered);
  m->negcon_offered = flag(g->negcon_offered);
  m->gyro_offered = flag(g->gyro_offered);
  m->scaling_filter_offered = flag(g->scaling_filter_offered);
  m->affine_filter_offered = flag(g->affine_filter_offered);
  m->frame_blend_offered = flag(g->frame_blend_offered);
  m->run_ahead_offered = flag(g->run_ahead_offered);
  m->record_replay_offered = flag(g->record_replay_offered);
  m->record_replay_tooltip = g->record_replay_tooltip;
  m->shader_offered = flag(g->shader_offered);
  m->assist_offered = flag(g->assist_offered);
  m->pad_types_offered = flag(g->pad_types_offered);
  m->per_player_pad_mode = flag(g->per_player_pad_mode);
  m->player_tabs_hidden = flag(g->player_tabs_hidden);
  m->aspect_choices = g->aspect_choices;
  m->window_size_offered = flag(g->window_size_offered);
  m->renderer_offered = flag(g->renderer_offered);
  m->ir_offered = flag(g->ir_offered);
  m->auto_quality_offered = flag(g->auto_quality_offered);
  m->antialiasing_offered = flag(g->antialiasing_offered);
  m->texture_filter_offered = flag(g->texture_filter_offered);
  m->fmv_filter_offered = flag(g->fmv_filter_offered);
  m->screen_kind_offered = flag(g->screen_kind_offered);
  m->scanlines_offered = flag(g->scanlines_offered);
  m->interp_offered = flag(g->frame_interp_offered);
  m->spu_hq_offered = flag(g->spu_hq_offered);
  m->rewind_offered = flag(g->rewind_offered);
  m->vsync_offered = flag(g->vsync_offered);
  m->vrr_offered = flag(g->vrr_offered);
  m->skip_fmv_offered = flag(g->skip_fmv_offered);
  m->turbo_loads_offered = flag(g->turbo_loads_offered);
  m->bios_selectable = flag(g->bios_selectable);
  m->deadzone_offered = flag(g->deadzone_offered);
  m->rom_patch_offered = flag(g->rom_patch_offered);

  m->default_pad_mode = clamp(g->default_pad_mode, 0, 2);
  m->assist_count = clamp(g->assist_count, 0, 16);
  // The record counts chord buttons from 1, the model from 0, with -1 for none. With four assists,
  // 4 becomes 3, while 0 and 5 both become -1. assist_count has to be settled first.
  m->assist_chord_button =
      g->assist_chord_button >= 1 && g->assist_chord_button <= m->assist_count ? g->assist_chord_button - 1 : -1;
  m->pak_port_limit = clamp(g->pak_port_limit, 0, 4);
  // The lower limit is settled first because the upper one is compared with it. A record with 0
  // and 1 ends up with 2 and 2, so the range is never reversed when ff_speed is clamped into it.
  m->ff_speed_min = g->ff_speed_min >= 1 ? g->ff_speed_min : 2;
  m->ff_speed_max = g->ff_speed_max > m->ff_speed_min ? g->ff_speed_max : m->ff_speed_min;
  m->ff_speed_scale = g->ff_speed_scale >= 1 && g->ff_speed_scale <= 1000 ? g->ff_speed_scale : 1;

  take_list(m->audio_devices, m->audio_device_count, g->audio_devices, g->audio_device_count);
  m->renderer_labels = g->renderer_labels;
  m->renderer_ids = g->renderer_ids;
  m->renderer_count = g->renderer_count;
  m->renderer_note = g->renderer_note;
  m->ir_labels = g->ir_labels;
  m->ir_values = g->ir_values;
  m->ir_count = g->ir_count;
  m->ir_note = g->ir_note;
  // A count without values is ignored as a whole, so the labels are not taken over alone.
  if (g->texture_filter_count > 0 && g->texture_filter_values) {
    m->texture_filter_labels = g->texture_filter_labels;
    m->texture_filter_values = g->texture_filter_values;
    m->texture_filter_count = g->texture_filter_count;
  }
  m->aspect_labels = g->aspect_labels;
  m->aspect_count = g->aspect_count;
  m->layout_labels = g->layout_labels;
  m->layout_count = g->layout_count;
  m->language_labels = g->language_labels;
  m->language_count = g->language_count;

  // The disc slots: the leading rows with a path, at most eight.
  int discs = 0;
  // The bounds are tested before the row is read. Counting stops at the first row without a path,
  // so a gap hides what follows: A, B, empty, D gives two discs.
  if (g->disc_roster)
    while (discs < g->disc_count && discs < LAUNCHER_MAX_DISCS && g->disc_roster[discs].path &&
           g->disc_roster[discs].path[0])
      ++discs;
  m->disc_roster = discs ? g->disc_roster : nullptr;
  m->disc_count = discs;

  m->setup_tools_present = flag(g->setup_tools_present);
  // Without setup tools these callbacks stay null and toolchain_present stays 0, which
  // settle_toolchain then treats as nothing left to install.
  if (m->setup_tools_present) {
    m->prepare_disc = g->prepare_disc;
    m->prepare_progress = g->generate;
    m->rebuild = g->rebuild;
    m->generate_done = g->generate_done;
    m->rebuild_busy = g->rebuild_busy;
    m->rebuild_exit = g->rebuild_exit;
    m->auto_rebuild = g->auto_rebuild;
    m->restart_after_build = g->restart_after_build;
    m->setup_confirm_media = g->setup_confirm_media;
    m->toolchain_present = flag(g->toolchain_present);
    m->toolchain_ready_check = g->toolchain_ready_check;
    m->toolchain_ensure = g->toolchain_ensure;
  }
  if (m->setup_tools_present) {
    m->bios_prepare = g->bios_prepare;
    m->bios_prepare_title = g->bios_prepare_title;
    m->bios_prepare_note = g->bios_prepare_note;
    m->bios_prepare_button = g->bios_prepare_button;
    m->bios_prepare_busy = g->bios_prepare_busy;
    m->bios_prepare_done = g->bios_prepare_done;
  }
  m->bios_verify = g->bios_verify;
  m->bios_verify_ex = g->bios_verify_ex;
  m->bios_verify_user = g->bios_verify_user;
  m->bundled_bios = g->bios_hint;
  m->disc_verify = g->disc_verify;
  m->tpak_inspect = g->tpak_inspect;
  m->native_save_default = g->native_save_path;
  m->native_save_hook = g->native_save_path_for;
  m->native_save_user = g->native_save_user;
  m->msu1_patch = g->msu1_patch;
  m->patch_cache_dir = g->rom_patch_output_dir;
  m->patch_release_sha1 = g->rom_patch_result_sha1;
  // Kept apart from the value because 0 is itself a possible CRC-32 and can't mean "none given".
  m->has_rom_crc = flag(g->has_rom_crc);
  m->rom_crc = g->rom_crc;
  // lm_identify_rom walks the list by its count without testing the pointer, so the two are taken
  // together or not at all.
  if (g->rom_sha256 && g->rom_sha256_count) {
    m->rom_sha256 = g->rom_sha256;
    m->rom_sha256_count = g->rom_sha256_count;
  }
  if (g->rom_sha1 && g->rom_sha1_count) {
    m->rom_sha1 = g->rom_sha1;
    m->rom_sha1_count = g->rom_sha1_count;
  }
  m->fingerprint_note = g->fingerprint_note;
  m->rom_describe = g->rom_describe;
  m->rom_describe_user = g->rom_describe_user;
  // lm_read_and_identify tests rom_read alone and then calls rom_free, so a reader without its
  // release function would lead to a call through null.
  if (g->rom_read && g->rom_free) {  // only as a pair
    m->rom_read = g->rom_read;
    m->rom_free = g->rom_free;
    m->rom_io_user = g->rom_io_user;
  }
  m->password_text_path = g->password_text_path;
  m->password_text_label = g->password_text_label;
  m->password_save_path = g->password_save_path;
  m->password_save_label = g->password_save_label;
  m->password_save_size = g->password_save_size;
  m->password_save_offset = g->password_save_offset;
  m->memcard_inspect = g->memcard_inspect;
  m->virtual_stylus_offered = flag(g->virtual_stylus_offered);
  m->binds_editable = flag(g->binds_editable);
  m->generate_busy = g->generate_busy;
  m->skip_sidecar_files = flag(g->skip_sidecar_files);
  m->persist_setup = g->persist_setup;
  m->persist_discs = g->persist_discs;
  m->persist_user = g->persist_user;
  m->pgo = g->pgo;
  m->pgo_busy = g->pgo_busy;
  m->pgo_exit = g->pgo_exit;
  m->fmv_timing = g->fmv_timing;
  m->fmv_timing_busy = g->fmv_timing_busy;
  m->fmv_timing_done = g->fmv_timing_done;

  // Needs both the offer and the callback table, so code that sees this flag set may rely on
  // m->netplay being there.
  m->netplay_present = flag(g->netplay_offered && g->netplay);
  m->netplay = g->netplay;
  m->lobby_view = g->lobby_view;
  m->netplay_choices = g->netplay_choices;
  // A count of 0 without netplay makes normalize_settings put any saved choice back to 0.
  m->netplay_choice_count =
      m->netplay_present && g->netplay_choices ? clamp(g->netplay_choice_count, 0, 16) : 0;
  m->mods = g->mods;
  settle_user_dir(m, g->config_path);
}

// Works on the copied settings and measures them against offers, counts and limits in the model,
// so copy_game and the settings copy must both come first.
void normalize_settings(LauncherModel* m, const KelvaneLauncherCGameInfo* g) {
  KelvaneLauncherCSettings& s = m->settings;
  if (s.netplay_choice < 0 || s.netplay_choice >= m->netplay_choice_count) s.netplay_choice = 0;
  // Settings number discs from 1, the model from 0. With two discs, a saved 3 selects index 1 and
  // a saved 0 selects index 0; -1 means there are no discs.
  m->disc_selected = m->disc_count ? clamp(s.disc_number - 1, 0, m->disc_count - 1) : -1;
  launcher_model_normalize_rewind(&s);
  // A patch can't be on without a path. When patches aren't offered the path is dropped too, so
  // commit hands back settings without it.
  if (m->rom_patch_offered) {
    if (!s.rom_patch_path[0]) s.rom_patch_enabled = 0;
    s.rom_patch_enabled = flag(s.rom_patch_enabled);
  } else {
    s.rom_patch_enabled = 0;
    s.rom_patch_path[0] = 0;
  }
  // The patch's source and checksums start empty on every launch, whatever the settings brought
  // in.
  s.rom_patch_source[0] = 0;
  s.rom_patch_sha1[0] = 0;
  s.rom_patch_crc32[0] = 0;
  s.ff_shortcut_mode = flag(s.ff_shortcut_mode);
  // A speed below 1 counts as unset and takes the lower limit; with limits 2 and 4, a saved 5
  // becomes 4.
  s.ff_speed = s.ff_speed < 1 ? m->ff_speed_min : clamp(s.ff_speed, m->ff_speed_min, m->ff_speed_max);
  // Both arrays are needed, and 16 entries are copied from each whatever assist_count says, so the
  // record must supply that many. Keys fill the first half of assist_defaults, pad buttons the
  // second.
  if (g && g->assist_default_keys && g->assist_default_pad) {
    std::memcpy(m->assist_defaults, g->assist_default_keys, 16 * sizeof(int32_t));
    std::memcpy(m->assist_defaults + 16, g->assist_default_pad, 16 * sizeof(int32_t));
    for (int i = 0; i < m->assist_count; ++i) {
      // Zero counts as unbound, so a binding cleared to 0 gets its default back at the next start.
      if (!s.assist_keys[i]) s.assist_keys[i] = m->assist_defaults[i];
      if (!s.assist_pad[i]) s.assist_pad[i] = m->assist_defaults[16 + i];
    }
  } else {
    // Without defaults from the record, the bindings the settings came with serve as the defaults.
    std::memcpy(m->assist_defaults, s.assist_keys, 16 * sizeof(int32_t));
    std::memcpy(m->assist_defaults + 16, s.assist_pad, 16 * sizeof(int32_t));
  }
  if (m->scaling_filter_offered) {
    s.linear_filter = flag(s.linear_filter);
    // The two scaling choices exclude each other, and the linear filter wins when both were saved.
    if (s.linear_filter) s.sharp_fractional = 0;
  }
  if (m->frame_blend_offered) s.frame_blend = flag(s.frame_blend);
  if (m->run_ahead_offered) s.run_ahead = clamp(s.run_ahead, 0, 4);
  s.record_replay = m->record_replay_offered && !m->replay_blocked && s.record_replay > 0 ? 1 : 0;
  // commit copies the settings as a whole, so old launch data left here would be handed back to
  // the caller.
  std::memset(&s.netplay_launch, 0, sizeof s.netplay_launch);
}

const LauncherSystemProfile* choose_profile(const KelvaneLauncherCGameInfo* g) {
  if (!g) return &kSystemProfileSnes;
  if (const LauncherSystemProfile* row = launcher_system_profile_for(g->platform_name)) return row;
  // The platform name was missing or unknown, so the record is judged by its capabilities: one of
  // these five is enough to pick the PlayStation row.
  const bool psx_caps = g->pad_types_offered || g->window_size_offered || g->renderer_offered ||
                        g->bios_selectable || g->ir_offered;
  return psx_caps ? &kSystemProfilePsx : &kSystemProfileSnes;
}

void settle_pad_modes(LauncherModel* m) {
  KelvaneLauncherCSettings& s = m->settings;
  if (!m->pad_types_offered) return;
  // With one mode shared by all, saved modes are overwritten with the default, not just checked.
  if (!m->per_player_pad_mode) {
    for (int& mode : s.player_pad_mode) mode = m->default_pad_mode;
    return;
  }
  const LauncherSystemProfile* row = m->profile;
  // Mode 3 survives only for a PlayStation game that offers the neGcon; elsewhere it is treated
  // like any other unlisted mode.
  const bool negcon_stays = m->negcon_offered && launcher_model_is_psx(m);
  const bool table = row->pad_modes && row->pad_mode_count > 0;
  for (int p = 0; p < LAUNCHER_MAX_PADS; ++p) {
    int& mode = s.player_pad_mode[p];
    if (mode == 3 && negcon_stays) continue;
    if (table) {
      // The PlayStation table lists only mode 1, so other saved modes become 1; with the Genesis
      // table a saved 2 becomes 0, its first row.
      bool listed = false;
      for (int i = 0; i < row->pad_mode_count; ++i) listed = listed || row->pad_modes[i].mode == mode;
      if (!listed) mode = row->pad_modes[0].mode;
    } else if (mode == 0 || mode == 3) {
      mode = 1;
    }
  }
  // Runs after the loop above so that, for a profile without a mode table, source 1 decides the
  // mode whatever was saved.
  if (!table)
    for (int p = 0; p < LAUNCHER_MAX_PADS; ++p)
      if (s.player_source[p] == 1) s.player_pad_mode[p] = 2;
}

void normalize_display(LauncherModel* m) {
  KelvaneLauncherCSettings& s = m->settings;
  // Labels make aspect_mode an index into them. Otherwise aspect_choices is a set of bits, where
  // mode 1 needs bit 1, mode 2 needs bit 2, and mode 0 is always allowed.
  if (m->aspect_labels && m->aspect_count > 0) {
    s.aspect_mode = clamp(s.aspect_mode, 0, m->aspect_count - 1);
  } else if (m->aspect_choices) {
    if (s.aspect_mode < 1) {
      s.aspect_mode = 0;
    } else {
      // Modes above 2 count as 2. A mode whose bit is missing falls back to 1 if that is offered,
      // else to 0: a saved 2 with choices 2 gives 1, and a saved 1 with choices 4 gives 0.
      const int k = s.aspect_mode < 2 ? s.aspect_mode : 2;
      if (m->aspect_choices & (1 << k)) s.aspect_mode = k;
      else s.aspect_mode = (m->aspect_choices & 2) && s.aspect_mode != 1 ? 1 : 0;
    }
  }
  s.display_layout = m->layout_labels && m->layout_count > 0 ? clamp(s.display_layout, 0, m->layout_count - 1) : 0;
  if (m->window_size_offered && s.window_width != 960 && s.window_width != 1280 && s.window_width != 1600 &&
      s.window_width != 1920)
    s.window_width = 960;
  if (m->ir_offered) {
    s.supersampling = clamp(s.supersampling, 1, 4);
    // The values need not be consecutive, so the saved one is looked up, not clamped, and the
    // first entry replaces a stranger.
    if (m->ir_labels && m->ir_values && m->ir_count > 0 && !in_list(s.internal_resolution, m->ir_values, m->ir_count))
      s.internal_resolution = m->ir_values[0];
  }
  if (m->screen_kind_offered) s.screen_kind = clamp(s.screen_kind, 0, launcher_model_screen_kind_count(m) - 1);
  if (m->texture_filter_offered) s.texture_filter = launcher_model_normalize_texture_filter(m, s.texture_filter);
  if (m->fmv_filter_offered && (s.fmv_filter < 1 || s.fmv_filter > 4)) s.fmv_filter = 4;
  launcher_model_apply_renderer_settings(m);
  if (m->interp_offered && !in_list(s.interp_fps, kInterpFpsTable, 6)) s.interp_fps = 0;
  // Mode 4 exists only where variable refresh is offered; without it a saved 4 goes back to 1, not
  // to the nearest mode, 3.
  if (m->vsync_offered && (s.vsync_mode < 1 || s.vsync_mode > (m->vrr_offered ? 4 : 3))) s.vsync_mode = 1;
  if (m->language_count > 0) s.language_index = clamp(s.language_index, 0, m->language_count - 1);
  if (m->deadzone_offered) {
    // Whole division rounds down to steps of 5: 23 becomes 20, and 63 becomes 60 and then 50. The
    // first player's value is given to the second as well, so the second's own saved value is
    // lost.
    const int dz = s.player_deadzone[0] < 0 ? 0 : s.player_deadzone[0] / 5 * 5;
    s.player_deadzone[0] = s.player_deadzone[1] = clamp(dz, 0, 50);
  }
  if (m->mouse_offered) {
    // A sensitivity of zero or less marks mouse settings that were never filled in, so the whole
    // group gets its defaults. The 0.06 stored here keeps later starts out of this branch, so the
    // player's own choices survive.
    if (s.mouse_sensitivity <= 0.0f) {
      s.player_source[0] = 1;
      s.mouse_source = 1;
      s.mouse_sensitivity = 0.06f;
      s.mouse_invert_x = 0;
      s.mouse_invert_y = 1;
      s.mouse_bind[0] = 0;
      s.mouse_bind[1] = 2;
      s.mouse_bind[2] = -1;
    } else {
      s.mouse_sensitivity = clampf(s.mouse_sensitivity, 0.01f, 0.5f);
    }
  }
  if (m->gyro_offered)
    s.gyro_sensitivity = s.gyro_sensitivity <= 0.0f ? 1.0f : clampf(s.gyro_sensitivity, 0.25f, 4.0f);
  // Zero means unset and gives 8; other values are held within 1 to 16, so 20 becomes 16.
  if (m->profile->ws_cells_offered) s.ws_cells = s.ws_cells == 0 ? 8 : clamp(s.ws_cells, 1, 16);
}

// The game file: the caller's when it chose one; else the proposed file
// when it opens, else the one remembered in the sidecars, else the
// proposal as given.
void choose_game_file(LauncherModel* m, const KelvaneLauncherCGameInfo* g, const char* game_file) {
  kelvane_copy_text(m->rom_file_name, sizeof m->rom_file_name, "(none)");
  // launcher_model_init later compares the size text with "--" to see whether a file was measured,
  // so the two texts must stay equal.
  kelvane_copy_text(m->rom_size_text, sizeof m->rom_size_text, "--");
  // A locked disc is taken as given: no test open and no remembered file in its place.
  if (g && g->disc_locked) {
    launcher_model_set_rom(m, game_file ? game_file : "");
    return;
  }
  const char* sidecar = g && g->rom_sidecar && *g->rom_sidecar ? g->rom_sidecar : "rom.cfg";
  char remembered[1024];
  const char* chosen = game_file ? game_file : "";
  FILE* f = *chosen ? std::fopen(chosen, "rb") : nullptr;
  if (f) {
    std::fclose(f);
  } else if (lm_try_cached_rom_name(sidecar, remembered, sizeof remembered) ||
             (!lm_same_cache_name(sidecar, "rom.cfg") && lm_try_cached_rom_name("rom.cfg", remembered, sizeof remembered)) ||
             (!lm_same_cache_name(sidecar, "disc.cfg") &&
              lm_try_cached_rom_name("disc.cfg", remembered, sizeof remembered))) {
    chosen = remembered;
  }
  launcher_model_set_rom(m, chosen);
}

// Clears the callbacks of an absent toolchain, so testing a pointer is enough to know whether it
// can be called.
void settle_toolchain_flags(LauncherModel* m) {
  if (m->toolchain_present) return;
  m->toolchain_ready_check = nullptr;
  m->toolchain_ensure = nullptr;
}

void settle_toolchain(LauncherModel* m, const KelvaneLauncherCGameInfo* g) {
  if (!m->toolchain_present) {
    // With no toolchain to install it counts as ready, and setup starts at step 1, past the
    // toolchain step.
    m->toolchain_ready = 1;
    m->setup_step = 1;
    return;
  }
  m->toolchain_ready = m->toolchain_ready_check && m->toolchain_ready_check() ? 1 : 0;
  const char* note = g && g->toolchain_repair_note ? g->toolchain_repair_note() : nullptr;
  // The update check is made only for a toolchain that is ready or has a repair note; one that is
  // simply absent needs installing, not comparing.
  if ((m->toolchain_ready || (note && *note)) && g && g->toolchain_update_check) {
    char installed[64] = {}, latest[64] = {};
    if (g->toolchain_update_check(installed, 64, latest, 64)) m->toolchain_update_available = 1;
    // The callback fills these buffers, so the last byte is forced to zero before they are read as
    // text.
    installed[63] = latest[63] = 0;
    if (installed[0]) kelvane_copy_text(m->toolchain_installed_version, 64, installed);
    if (latest[0]) kelvane_copy_text(m->toolchain_latest_version, 64, latest);
  }
  // Step 0 is the toolchain step. An open setup starts there when the toolchain isn't ready, or
  // when an update is available and not marked as skipped; otherwise it starts at 1. setup_open
  // must therefore be decided before this call.
  if (!m->setup_open) m->setup_step = 1;
  else if (!m->toolchain_ready) m->setup_step = 0;
  else m->setup_step = m->toolchain_update_available ? m->toolchain_update_skipped : 1;
}

// A game record that asks to open on the netplay pages starts on them with
// the lobby shown and the lobby marked as started at open. The callback
// table of this build has no signed-in test, so no greeting is taken and
// the lobby's kind and parameters keep their defaults.
void start_in_the_lobby(LauncherModel* m, const KelvaneLauncherCGameInfo* g) {
  if (!g || !g->open_netplay || !m->netplay_present || !m->netplay) return;
  launcher_model_set_view(m, 3);
  m->lobby_autostart = 1;
}

void settle_labels(LauncherModel* m) {
  // Capped because the label arrays have room for LAUNCHER_MAX_BUTTONS entries, whatever the
  // profile says.
  const int n = m->profile ? clamp(m->profile->pad_button_count, 0, LAUNCHER_MAX_BUTTONS) : 12;
  for (int i = 0; i < n; ++i) {
    // Only twelve default keys exist, so on a 24-button pad entries 12 to 23 start as "(unbound)".
    kelvane_copy_text(m->key_labels[0][i], LAUNCHER_LABEL_BYTES, i < 12 ? kP1Defaults[i] : "(unbound)");
    kelvane_copy_text(m->key_labels[1][i], LAUNCHER_LABEL_BYTES, "(unbound)");
    kelvane_copy_text(m->pad_labels[0][i], LAUNCHER_LABEL_BYTES, "(unbound)");
    kelvane_copy_text(m->pad_labels[1][i], LAUNCHER_LABEL_BYTES, "(unbound)");
  }
  for (auto& label : m->hotkey_labels) label[0] = 0;
}

}  // namespace

// Gives null for an empty or unknown name, which choose_profile takes as the sign to judge by
// capabilities. The row is a constant of this program and must not be freed.
const LauncherSystemProfile* launcher_system_profile_for(const char* name) {
  if (!name || !*name) return nullptr;
  for (const PlatformName& p : kPlatformNames)
    if (lps_streq_ci(name, p.name)) return p.row;
  return nullptr;
}

bool launcher_model_is_psx(const LauncherModel* m) {
  return m && m->profile && std::strcmp(m->profile->runner, "psx") == 0;
}

void launcher_model_init(LauncherModel* m, const KelvaneLauncherCSettings* settings,
                         const KelvaneLauncherCGameInfo* g, const char* game_file) {
  if (!m) return;
  // Clears the model without releasing anything it held. The steps below count on zero as the
  // default, including the settings when the caller passes none.
  std::memset(m, 0, sizeof *m);
  // Linux paths are bytes the launcher passes through unchanged, so there is
  // no code page to warn about.
  if (g) {
    copy_game(m, g);
  } else {
    m->title = "Unknown Game";
    m->region = "";
    m->media_word = "ROM";
    m->max_players = 2;
    m->assist_chord_button = -1;
    m->ff_speed_min = m->ff_speed_max = 2;
    m->ff_speed_scale = 1;
    m->disc_selected = -1;
  }
  if (settings) m->settings = *settings;
  // Must come before settle_pad_modes, the player limit and normalize_display, which read the
  // profile without testing it for null.
  m->profile = choose_profile(g);
  normalize_settings(m, g);

  // Netplay page defaults.
  kelvane_copy_text(m->net_player_name, sizeof m->net_player_name, m->settings.player_name);
  // Without a player name the title stays empty instead of reading "'s Lobby".
  if (m->settings.player_name[0])
    std::snprintf(m->net_lobby_title, sizeof m->net_lobby_title, "%s's Lobby", m->settings.player_name);
  kelvane_copy_text(m->net_listen_port, sizeof m->net_listen_port, "7777");
  kelvane_copy_text(m->net_public_address, sizeof m->net_public_address, "Detecting...");
  kelvane_copy_text(m->net_direct_host, sizeof m->net_direct_host, "127.0.0.1");
  kelvane_copy_text(m->net_direct_port, sizeof m->net_direct_port, "7777");
  m->net_lobby_params[0] = 6;
  m->net_lobby_params[1] = 10;
  m->lobby_kind_flag = 1;
  // The host dialog's port and the Join Direct fields start from the same
  // defaults (the network settings file may replace the port later).
  kelvane_copy_text(m->np.host_port, sizeof m->np.host_port, "7777");
  kelvane_copy_text(m->np.join_ip, sizeof m->np.join_ip, "127.0.0.1");
  kelvane_copy_text(m->np.join_port, sizeof m->np.join_port, "7777");
  m->np.host_max_players = 2;

  if (g && g->defaults) {
    m->defaults = *g->defaults;
    m->has_defaults = 1;
  }
  KelvaneLauncherCSettings& s = m->settings;
  s.adaptive_view = m->adaptive_offered ? flag(s.adaptive_view) : 0;
  // Only a negative value switches a card off; zero counts as on, so zeroed settings start with
  // the cards enabled.
  for (int& on : s.memcard_enabled) on = on >= 0 ? 1 : 0;

  m->start_from_offered = flag(m->profile == &kSystemProfilePsx);
  m->start_count = 0;
  m->start_selected = -1;
  // The smaller of the record's and the profile's limits: 8 players on the Genesis row become 6,
  // and on the Game Boy row 1.
  m->max_players = m->max_players > 0 ? (m->max_players < m->profile->max_players ? m->max_players
                                                                                   : m->profile->max_players)
                                      : 1;
  // A one-player game still gets a room for two; otherwise the room is as large as the player
  // count.
  m->netplay_room_max = m->max_players == 1 ? 2 : clamp(m->max_players, 1, 8);
  settle_pad_modes(m);
  for (int port = 0; port < launcher_model_pak_ports(m); ++port) lm_inspect_tpak(m, port);
  normalize_display(m);

  choose_game_file(m, g, game_file);
  launcher_model_password_reload(m);
  launcher_model_inspect_cards(m);
  if (g) {
    // Set after the game file is chosen, so launcher_model_set_rom above still runs with the lock
    // flag clear.
    m->rom_locked = flag(g->disc_locked);
    m->quick_mods_offered = flag(g->quick_controls);
  }

  m->view = 0;
  m->exit_action = 0;
  m->config_player = 0;
  m->setup_open = 0;
  m->setup_step = 1;
  m->toolchain_download = 1;
  m->job_progress = -1.0f;
  m->builtin_bios_offered = 1;
  settle_toolchain_flags(m);
  // Has to precede the setup decision below, which reads bios_ok and bios_needs_prepare.
  launcher_model_refresh_bios_status(m);
  // Must follow the reset of the view to 0 above, which would otherwise undo the switch to the
  // netplay view.
  start_in_the_lobby(m, g);
  // Setup opens by itself only when the game brings setup tools and something is lacking: no
  // loaded file, a file never measured, a selectable BIOS neither accepted nor waiting for
  // preparation, or a record that demands setup.
  if (m->setup_tools_present &&
      (!m->rom_loaded || std::strcmp(m->rom_size_text, "--") == 0 ||
       (m->bios_selectable && !m->bios_ok && !m->bios_needs_prepare) || (g && g->setup_required)))
    m->setup_open = 1;
  settle_toolchain(m, g);
  settle_labels(m);
}

// Hands back the settings as normalised at the start and changed since. The game file is
// remembered even when out is null.
void launcher_model_commit(const LauncherModel* m, KelvaneLauncherCSettings* out) {
  if (m && out) *out = m->settings;
  lm_persist_cart_rom(m);
}

// The text lies inside the model, so the pointer is good only as long as the model is, and a new
// launcher_model_init rewrites what it shows. It is empty when the folder was unknown or too long.
const char* launcher_model_user_dir(const LauncherModel* m) { return m ? m->user_dir : ""; }
