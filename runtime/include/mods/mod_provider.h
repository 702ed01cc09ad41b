// The launcher's view of the mod system: one flat table of plain functions
// and the fixed-size row records they fill. Every text crosses as a
// NUL-terminated array cut to its width minus one; every getter zero-fills
// its record first, so fields this runtime does not fill read as 0 or "".
// Functions return 1 for success and 0 for failure unless noted; the first
// argument of each is the table's context, which this runtime leaves null.
//
// Getters and edits run under the mod runtime's lock, so the launcher's
// interface thread, its commit job and the emulation thread's pause-menu
// edits never touch the package manager at the same time.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KelvaneLauncherCModAuthorLink {
  char name[64];
  char url[256];
} KelvaneLauncherCModAuthorLink;

typedef struct KelvaneLauncherCModPackage {
  char id[96];
  char version[32];
  char name[128];
  char author[96];
  KelvaneLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char license[64];
  char source_name[128];
  char source_url[256];
  char reserved0[256];
  int32_t enabled;
  int32_t option_count;
  int32_t removable;
  uint32_t reserved1;
} KelvaneLauncherCModPackage;

typedef struct KelvaneLauncherCModVersion {
  char version[32];
  int32_t selected;
  int32_t removable;
} KelvaneLauncherCModVersion;

typedef struct KelvaneLauncherCModFeature {
  char id[96];
  char package_id[96];
  char version[32];
  char package_name[128];
  char name[128];
  char author[96];
  KelvaneLauncherCModAuthorLink author_links[8];
  int32_t author_link_count;
  char description[512];
  char source_name[128];
  char source_url[256];
  char group[96];
  char note[256];
  int32_t enabled;
  int32_t option_count;
  int32_t has_note;
  uint32_t reserved0;
  int32_t hidden;
  int32_t channel;  // 0 stable, 1 experimental, 2 developer
  int32_t quick;
  int32_t vsync_off;
} KelvaneLauncherCModFeature;

typedef struct KelvaneLauncherCModOption {
  char id[96];
  char label[128];
  char description[512];
  char group[96];
  char value[128];
  char default_value[128];  // the manifest's default
  int32_t type;             // 0 boolean, 1 choice, 2 integer, 3 decimal, 4 binding
  int64_t min;
  int64_t max;
  int64_t step;
  int32_t choice_count;
  int32_t disabled;
  int32_t slider;
  int32_t allow_wheel;
  int64_t display_divisor;
} KelvaneLauncherCModOption;

typedef struct KelvaneLauncherCModChoice {
  char value[128];
  char label[128];
} KelvaneLauncherCModChoice;

typedef struct KelvaneLauncherCModDiagnostic {
  int32_t severity;  // always 2 here
  char code[192];
  char message[512];
  char package_id[96];  // the other end of the diagnostic
  char feature_id[96];
} KelvaneLauncherCModDiagnostic;

typedef struct KelvaneLauncherCModResource {
  char id[96];
  char label[128];
  char description[512];
  char path[1024];  // effective path, UTF-8
  char status[256];
  char file_patterns[128];
  char file_description[128];
  uint32_t required;
  uint32_t present;
  char format[64];
  uint32_t reserved0;
} KelvaneLauncherCModResource;

typedef int (*KelvaneLauncherCModProgress)(void* user, float fraction, const char* text);

// 36 slots of pointer width, in this order.
typedef struct KelvaneLauncherCModProvider {
  void* context;
  int (*package_count)(void* ctx);
  int (*package_get)(void* ctx, int index, KelvaneLauncherCModPackage* out);
  int (*option_get)(void* ctx, const char* package, int index, KelvaneLauncherCModOption* out);
  int (*choice_get)(void* ctx, const char* package, const char* option, int index, KelvaneLauncherCModChoice* out);
  int (*version_count)(void* ctx, const char* package);
  int (*version_get)(void* ctx, const char* package, int index, KelvaneLauncherCModVersion* out);
  int (*install)(void* ctx, const char* archive);
  int (*remove)(void* ctx, const char* package, const char* version);
  int (*enable)(void* ctx, const char* package, int enabled);
  int (*select)(void* ctx, const char* package, const char* version);
  int (*set_option)(void* ctx, const char* package, const char* option, const char* value);
  int (*commit)(void* ctx, const char* disc);
  const char* (*error)(void* ctx);
  int (*feature_count)(void* ctx);
  int (*feature_get)(void* ctx, int index, KelvaneLauncherCModFeature* out);
  int (*feature_option_get)(void* ctx, const char* package, const char* feature, int index,
                            KelvaneLauncherCModOption* out);
  int (*feature_choice_get)(void* ctx, const char* package, const char* feature, const char* option, int index,
                            KelvaneLauncherCModChoice* out);
  int (*feature_enable)(void* ctx, const char* package, const char* feature, int enabled);
  int (*feature_set_option)(void* ctx, const char* package, const char* feature, const char* option,
                            const char* value);
  int (*diagnostic_count)(void* ctx, const char* package, const char* feature);
  int (*diagnostic_get)(void* ctx, const char* package, const char* feature, int index,
                        KelvaneLauncherCModDiagnostic* out);
  const char* file_extension;   // null: the launcher's ".rodare"
  const char* file_type_label;  // null: the launcher's own label
  int (*commit_netplay)(void* ctx, const char* disc);
  int (*feature_resource_count)(void* ctx, const char* package, const char* feature);
  int (*feature_resource_get)(void* ctx, const char* package, const char* feature, int index,
                              KelvaneLauncherCModResource* out);
  int (*feature_resource_set_path)(void* ctx, const char* package, const char* feature, const char* resource,
                                   const char* path);
  int (*load_error_count)(void* ctx);
  int (*load_error_get)(void* ctx, int index, KelvaneLauncherCModDiagnostic* out);
  // Two words sharing one slot.
  uint32_t hide_hidden_features;
  uint32_t prepare_enabled;
  int (*prepare_request)(void* ctx, const char* disc, const char* second_disc, int flag);
  uint64_t (*prepare_revision)(void* ctx);
  int (*feature_set_quick)(void* ctx, const char* package, const char* feature, int visible);
  int (*commit_with_progress)(void* ctx, const char* disc, KelvaneLauncherCModProgress progress, void* user);
  int (*import_resource)(void* ctx, const char* package, const char* feature, const char* resource,
                         const char* source, const char* disc, KelvaneLauncherCModProgress progress, void* user,
                         char* message, int message_capacity);
} KelvaneLauncherCModProvider;

#ifdef __cplusplus
static_assert(sizeof(KelvaneLauncherCModProvider) == 36 * sizeof(void*), "mod provider table layout");
#endif

// The in-game menu's edits: the same edits as the table's feature_enable and
// feature_set_option slots, and a save of state.toml without any edit (0
// before the runtime started, or with a line on standard error when the file
// cannot be written).
int psx_mod_feature_enable(const char* package, const char* feature, int enabled);
int psx_mod_feature_set_option(const char* package, const char* feature, const char* option, const char* value);
int psx_mod_save_selection(void);

// The texture-pack folder check the host installs: 1 when folder (UTF-8)
// holds an installable pack for game_id, with the pack's own folder written
// into out_folder; a status text for the player in message either way.
// While none is installed a stand-in answers: an empty or missing folder is
// refused with the checker's texts, an existing one passes as it is.
typedef int (*ModTextureInstallCheck)(const char* folder, const char* game_id, char* out_folder,
                                      size_t out_folder_size, char* message, size_t message_size);
void mod_runtime_set_texture_install_check(ModTextureInstallCheck check);

#ifdef __cplusplus
}

namespace TavrunV4 {
// The one table of the process (slot 33 is stored on every call).
KelvaneLauncherCModProvider* mod_runtime_launcher_provider();
}  // namespace TavrunV4
#endif
