// The mod runtime's one state object, shared by the files of the runtime
// and seen by no other folder.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "mods/mod_package_manager.h"
#include "mods/mod_session.h"
#include "psx_cpu.h"

namespace TavrunV4 {

using ModLbaIndex = std::map<uint32_t, std::vector<uint64_t>>;

// Sector sizes of the disc content the runtime patches and appends.
inline constexpr uint32_t kRawBytes = 2352;
inline constexpr uint32_t kUserBytes = 2048;
inline constexpr uint32_t kStoredBytes = 2336;  // a Mode-2 sector without sync and header
inline constexpr uint32_t kPregap = 150;        // LBA 0 is MSF 00:02:00
// The last addressable sector is 99:59:74, LBA 449,849.
inline constexpr uint64_t kMsfLimit = 450000;

struct RuntimeMods {
  // Whole Mode-2 sectors appended after the stock disc by a plugin: stored
  // 2336 bytes each (subheader, data, EDC/ECC; no sync or header).
  struct DiscExtent {
    uint32_t first_lba = 0;
    uint32_t sector_count = 0;
    const uint8_t* sectors = nullptr;
  };
  // A replacement CD audio track: 2352-byte sectors of a resource, or
  // (data null) a window onto the image's own sectors from source_lba.
  struct AudioTrack {
    uint32_t start_lba = 0;
    uint32_t sector_count = 0;
    uint32_t source_lba = 0;
    const uint8_t* data = nullptr;
  };
  // A byte patch of the user-data image made by a replaced disc file.
  struct UserPatch {
    uint64_t offset = 0;
    std::vector<uint8_t> bytes;
  };

  // Guards the manager, the plan and the preview between the commit (the
  // start-up thread or the launcher's commit job) and the getters of other
  // threads. Released only while the disc is hashed or a decoder runs.
  std::recursive_mutex lock;
  ModPackageManager manager;
  // The selections as state.toml holds them: a commit writes the file only
  // when they changed.
  std::map<std::string, ModSelection> saved_selections;
  ModResolution plan;     // the committed plan
  ModResolution preview;  // what the launcher shows
  ModLbaIndex raw_write_index;     // 2352-byte sector -> disc_raw writes starting in it
  ModLbaIndex user_write_index;    // 2048-byte sector -> disc_user writes starting in it
  ModLbaIndex raw_overlay_index;   // sector -> disc_raw overlays covering it
  ModLbaIndex user_overlay_index;  // sector -> disc_user overlays covering it
  std::string game_id;
  std::string error;
  std::string exe_sha256;
  std::string disc_sha256;
  std::filesystem::path disc_path;
  std::filesystem::path effective_disc_path;
  uint32_t entry_pc = 0;
  bool initialized = false;
  bool plan_installed = false;
  // The entry dispatch (or a post-load check before it) has been dealt
  // with; exe_plan_rejected beside it: the entry dispatch refused the plan.
  bool exe_writes_applied = false;
  bool exe_plan_rejected = false;
  bool disc_patches_enabled = false;
  bool disc_plan_rejected = false;
  bool netplay_own_view = false;
  bool hide_hidden = false;
  bool netplay_negotiation = false;
  // Emptied when a plan is installed and when plugins are activated.
  std::vector<DiscExtent> disc_extents;
  uint32_t disc_sector_base = 0;  // first LBA past the stock disc; 0 without extents
  std::vector<AudioTrack> audio_tracks;
  std::vector<UserPatch> disc_user_patches;
  // The sectors of files replaced by plugins, which disc_extents point into
  // (an inner buffer never moves when the list grows).
  std::vector<std::vector<uint8_t>> extent_buffers;
  bool activating = false;  // plugin activation callbacks are running
  // The plugin whose callback runs, or none; the CPU state it works on
  // (none outside entry hooks, guest functions and overrides) and whether
  // an entry hook asked to end its guest function.
  const ModResolution::Plugin* current_plugin = nullptr;
  CPUState* current_cpu = nullptr;
  bool finish_requested = false;
  const char* (*mounted_path)(void) = nullptr;
  int (*mounted_index)(void) = nullptr;
  // The disc request provider a plugin installed while it activated, and
  // that plugin; the host frame polls it (cleared with the disc content).
  int (*disc_request_provider)(uint32_t* request) = nullptr;
  const ModResolution::Plugin* disc_request_owner = nullptr;
  // The host's keep-alive, called during long disc file reads, or null.
  void (*progress_hook)(void) = nullptr;
};

RuntimeMods& state();
// The host services start-up installed, or null.
const ModRuntimeHost* mod_runtime_host();

// The plan resource `id` of the running plugin's package and feature, or
// null (no running plugin, no such resource).
const ModResolution::Resource* current_plugin_resource(const RuntimeMods& m, const char* id);

// The host's disc services (installed by start-up), with plain-file
// fallbacks while none is installed.
bool mod_disc_content_sha256(const std::filesystem::path& disc, std::string& digest, std::string* error);

// The plan's disc writes and overlays (and replaced files' patches) copied
// into one sector as read, without the host's enable switch.
void patch_committed_disc_sector(RuntimeMods& m, uint32_t lba, bool raw, uint8_t* data, uint32_t length);
// Checks the plan against the disc, builds its derived disc and installs
// it with its sector indexes; netplay_checks demands verified resources.
bool install_plan(RuntimeMods& m, ModResolution plan, bool save_selection, bool netplay_checks, std::string* error);
// Empties the extents, audio tracks and directory patches.
void clear_disc_content(RuntimeMods& m);
// Installs the disc reader's routing into this runtime.
void install_disc_routing();
// The launcher table's flag word for hidden features (mod_provider.cpp).
void provider_set_hide_hidden(bool hide);

// Builds the plan's derived disc once per fingerprint in <mods>/cache, or
// finds it there; out is empty when the plan derives none.
bool materialize_derived_disc(RuntimeMods& m, const ModResolution& plan, std::filesystem::path& out,
                              std::string* error);
// The SHA-256 of length bytes at offset in the target's view of the disc
// (disc_raw: 2352-byte sectors, disc_user: 2048-byte user data).
bool sha256_disc_range(const std::filesystem::path& disc, ModPatchTarget target, uint64_t offset, uint64_t length,
                       std::string& digest, std::string* error);

// What start-up and every plan installation reset in the plugin runtime
// (hook tables, function replacements, live option values); set by the
// plugin runtime when it is linked into the program, else null.
extern void (*g_mod_plugin_runtime_reset)(void);

}  // namespace TavrunV4
