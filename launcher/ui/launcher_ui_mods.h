// The Mods page: the feature view, the installed-packages view, Quick Mods,
// and the rules and actions they share (which rows are listed, the status
// line, switching a feature, "Disable all", installing an archive, asking
// for a feature's files, the option editors' commit rules, folder links).
// Everything goes through the mod provider; rows are read afresh each
// frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "launcher/launcher_model.h"
#include "mods/mod_provider.h"

struct LauncherTheme;

// One row of the feature list: its provider index and a copy of the row.
struct ModFeatureListItem {
  int32_t index;
  KelvaneLauncherCModFeature row;
};

// The page's state kept across frames (shared by both views).
struct ModsPageState {
  int32_t feature_selected = 0;
  int32_t package_selected = 0;
  char search[96] = {};
  int tab = 0;  // 0 features, 1 installed packages
  // The feature whose refusal stopped the game from starting, and why.
  char refused_package[96] = {};
  char refused_feature[96] = {};
  char refused_why[256] = {};
  bool reveal = false;  // the list scrolls to the selected feature once
};
ModsPageState& mods_page_state();

// Visibility rules.
int launcher_mod_feature_concealed(const KelvaneLauncherCModProvider* provider, const KelvaneLauncherCModFeature* row);
int launcher_mod_feature_listed(const KelvaneLauncherCModProvider* provider, const KelvaneLauncherCModFeature* row);
int launcher_mod_package_listed(const KelvaneLauncherCModProvider* provider, const char* package_id);
// The packages launcher_mod_package_listed turns away (every row hidden
// while hiding is on), found in one walk of the rows for a whole frame.
std::vector<std::string> mod_concealed_packages(const KelvaneLauncherCModProvider* provider);
int launcher_mod_listed_feature_count(const KelvaneLauncherCModProvider* provider);
bool mod_is_settings_package(const char* package_id);
bool mod_feature_less(const ModFeatureListItem& a, const ModFeatureListItem& b);
bool mod_text_matches(const char* query, const KelvaneLauncherCModPackage& row);
bool mod_feature_matches(const char* query, const KelvaneLauncherCModFeature& row);

// The feature list of one frame: listed rows (settings packages left out)
// that match the search, sorted; the selection is repaired as the page
// does it. listed_any tells whether any row was listed before the search.
std::vector<ModFeatureListItem> mod_feature_list(const KelvaneLauncherCModProvider* provider, const char* search,
                                                 int32_t* selected, bool* listed_any);
// The Quick Mods rows: listed rows marked for Quick Mods, sorted.
std::vector<ModFeatureListItem> mod_quick_list(const KelvaneLauncherCModProvider* provider);

// Actions; every refusal ends in mod_status.
void mod_note_error(LauncherModel* model);
void change_mod_feature(LauncherModel* model, const KelvaneLauncherCModFeature& row, bool enable);
// A refusal of the mods at PLAY. One that names its feature ("package/
// feature: why", as the mod runtime's plan errors do) brings the player to
// that feature's page: it is selected and scrolled to, the status line
// says why, and the page shows the reason with a button that turns the
// feature off. Any other text only becomes the status line.
void mod_show_refusal(LauncherModel* model, const char* text);
void mod_disable_all(LauncherModel* model);
void mod_install_archive(LauncherModel* model, const char* path);
// Opens the file pick for an archive and installs the answer.
void mod_request_install(LauncherModel* model);
// ".rodare" unless the provider names its own.
std::string mod_archive_extension(const KelvaneLauncherCModProvider* provider);

// A feature's files.
// completion(path or null when cancelled, whether the provider took it);
// it may be empty.
using ModPickCompletion = std::function<void(const char* path, bool applied)>;
void pick_mod_feature_resource(LauncherModel* model, const char* package_id, const char* feature_id,
                               const KelvaneLauncherCModResource& resource, ModPickCompletion completion);
void prompt_missing_mod_resources(LauncherModel* model, const char* package_id, const char* feature_id, int start);
bool mod_resource_is_folder(const KelvaneLauncherCModResource& resource);
// Patterns split on "," without trimming; empty pieces dropped.
std::vector<std::string> mod_split_patterns(const char* patterns);
void mod_open_resource_folder(LauncherModel* model, const KelvaneLauncherCModResource& resource);

// Folder links.
bool launcher_directory_url(const char* path, std::string* url, std::string* error);
std::string launcher_directory_path_url(const std::string& absolute_path);

// Author and source links: only http and https addresses are opened.
bool mod_link_openable(const char* url);
// The opener links and folders go through (SDL_OpenURL unless replaced;
// null puts it back). Answers 0 on success.
typedef int (*ModUrlOpener)(const char* url);
void mod_set_url_opener(ModUrlOpener opener);
bool mod_open_link(const char* url);

// Option editor rules.
int64_t mod_integer_commit(const KelvaneLauncherCModOption& option, int64_t value);
int64_t mod_integer_parse(const KelvaneLauncherCModOption& option, const char* text);
int mod_divisor_decimals(int64_t divisor);
void mod_binding_split(const char* value, std::string slots[3]);
std::string mod_binding_join(const std::string slots[3]);
std::string mod_binding_caption(const std::string& token);

// Drawing.
void draw_mod_features(LauncherModel* model, const LauncherTheme& theme);
void draw_mod_packages(LauncherModel* model, const LauncherTheme& theme);
void draw_quick_mods(LauncherModel* model);
void draw_mods_page(LauncherModel* model, const LauncherTheme& theme);
void draw_linkified_mod_author(const char* author, const KelvaneLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& theme);
void psx_package_group(LauncherModel* model, const char* package_id);
void draw_mod_feature_option(LauncherModel* model, const KelvaneLauncherCModFeature& feature,
                             const KelvaneLauncherCModOption& option);
