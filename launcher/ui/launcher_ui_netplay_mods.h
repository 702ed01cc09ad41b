// The lobby's mods and files: the Lobby Mods dialog (the host's picks, a
// guest's view of the host's plan with downloads when the table offers
// them), the files this machine's mods of the plan still need (the Mod
// files needed dialog and the labels in the room's readiness texts), and
// the Game ROM needed dialog with its picker. Plan rows, names and notes
// come from other players: they are only drawn, never used as a path or a
// format.
#pragma once

#include <string>
#include <vector>

#include "launcher/launcher_entry.h"
#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_theme.h"
#include "mods/mod_provider.h"

// A text in a theme colour, wrapped at `wrap` px from the cursor when
// above 0 (the netplay dialogs' one text line).
void np_text(const DavColor& colour, const char* text, float wrap = 0);

struct LobbyMissingFile {
  std::string package_id;
  std::string feature_id;
  std::string package_name;
  KelvaneLauncherCModResource resource;
};

// The required files of the plan's installed packages that this machine
// has not selected, one entry per resource label, in plan, feature and
// resource order; empty without the provider's or the table's slots.
std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* model,
                                                        const KelvaneLauncherCNetplayCallbacks* table);
// The labels of the required files named by a member's missing_file_keys
// ("package/feature" joined with ";"), each once, joined with ", "; a
// feature without required files (or without the provider) is named by
// its feature id.
std::string lobby_files_labels(const LauncherModel* model, const char* keys);
// package id + feature id + "/" + resource id + ";" per entry.
std::string lobby_missing_files_signature(const std::vector<LobbyMissingFile>& files);
// The Mod files needed dialog's arming for this frame's list: a longer
// signature arms it, an empty list disarms it. Returns the armed state.
bool lobby_files_track(const std::vector<LobbyMissingFile>& files);

// The dialogs' state across frames.
struct LobbyFilesState {
  std::string seen;    // the last missing-file signature
  bool open = false;   // Mod files needed is armed
  bool rom_dismissed = false;  // Later was chosen in Game ROM needed
};
LobbyFilesState& lobby_files_state();
// Leave Lobby: the Game ROM needed dialog may ask again.
void lobby_files_forget();

// The guest's download actions; each result lands in mod_status.
void lobby_mod_xfer_start(LauncherModel* model, const KelvaneLauncherCNetplayCallbacks* table, int index,
                          const char* name);
void lobby_mod_xfer_start_all(LauncherModel* model, const KelvaneLauncherCNetplayCallbacks* table);
// A plan row's status text: "download failed", its note, nothing for an
// installed package, else "not installed".
std::string lobby_plan_row_status(const KelvaneLauncherCNetplayCallbacks* table, int index,
                                  const KelvaneNetPlanPackage& row);
// The host's switch of a feature from the Lobby Mods dialog.
void lobby_host_feature_enable(LauncherModel* model, const KelvaneLauncherCNetplayCallbacks* table,
                               const KelvaneLauncherCModFeature& feature, bool enable);

// The dialogs, drawn by the room each frame (draw_lobby). The Lobby Mods
// dialog answers false while it is asked for without a mod provider: the
// room then draws nothing further that frame.
bool draw_lobby_mods_dialog(LauncherModel* model, const LauncherTheme& theme,
                            const KelvaneLauncherCNetplayCallbacks* table, bool is_host);
void draw_lobby_mod_files_popup(LauncherModel* model, const LauncherTheme& theme,
                                const KelvaneLauncherCNetplayCallbacks* table, bool is_host);
// local_not_ready: the snapshot's flag (no playable game chosen yet).
void draw_lobby_rom_needed_dialog(LauncherModel* model, const LauncherTheme& theme, bool local_not_ready);
// The game picker: the host program's own patterns when `game` has some,
// else the system profile's, else every file.
void lobby_pick_game_rom(LauncherModel* model, const KelvaneLauncherCGameInfo* game = nullptr);
