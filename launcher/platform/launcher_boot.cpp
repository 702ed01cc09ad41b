// Boot timing, the assets folder, launch switches, the version text and
// the mods' file-path options.
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_env.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "config/env_switches.h"
#include "launcher/launcher_ng_capi.h"
#include "mods/mod_provider.h"

namespace {

unsigned long long mono_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec);
}

struct BootTiming {
  int on = -1;  // -1 undecided, 0 off, 1 on
  unsigned long long (*clock)(void) = mono_ns;
  unsigned long long t0 = 0, prev = 0;
};
BootTiming s_timing;
std::mutex s_assets_lock;
// False until a first answer is kept. s_assets_base holds the argument exactly as passed, before
// trailing separators are cut, since that is what the next call is compared with.
bool s_assets_valid = false;
std::string s_assets_base, s_assets_result;
char s_version[128];

constexpr size_t kModIdSize = 96;
constexpr size_t kModTextPathLimit = 128;

// The ids are held as copies, so the caller's strings may go away after registering; the provider
// is known by its address alone.
struct ModTextPathEntry {
  const KelvaneLauncherCModProvider* provider;
  char package[kModIdSize], feature[kModIdSize], option[kModIdSize];
  KelvaneLauncherCModTextPath descriptor;
};
std::mutex s_mod_paths_lock;
std::vector<ModTextPathEntry> s_mod_paths;  // in registration order

// An id below 96 bytes; empty only where allowed (an absent one counts as
// empty).
bool mod_id_ok(const char* id, bool may_be_empty) {
  if (!id) return may_be_empty;
  // strnlen stops after 96 bytes, so an unterminated id is refused rather than read on. The
  // longest accepted id has 95 characters, leaving room for the terminator in ModTextPathEntry.
  const size_t n = strnlen(id, kModIdSize);
  return n < kModIdSize && (n > 0 || may_be_empty);
}

bool mod_descriptor_ok(const KelvaneLauncherCModTextPath& d) {
  if (d.pattern_count < 0 || d.pattern_count > 8) return false;
  if (!std::memchr(d.title, 0, sizeof d.title)) return false;
  for (int i = 0; i < d.pattern_count; ++i)
    if (!d.patterns[i][0] || !std::memchr(d.patterns[i], 0, sizeof d.patterns[i])) return false;
  return true;
}

// The caller must hold s_mod_paths_lock, and the pointer is good only until the vector next grows
// or shrinks. The ids must not be null; a package option has "" as its feature.
ModTextPathEntry* mod_path_find(const KelvaneLauncherCModProvider* provider, const char* package, const char* feature,
                                const char* option) {
  for (ModTextPathEntry& e : s_mod_paths)
    if (e.provider == provider && std::strcmp(e.package, package) == 0 && std::strcmp(e.feature, feature) == 0 &&
        std::strcmp(e.option, option) == 0)
      return &e;
  return nullptr;
}

}  // namespace

void launcher_boot_timing_reset(unsigned long long (*clock_ns)(void)) {
  s_timing = BootTiming{};
  if (clock_ns) s_timing.clock = clock_ns;
}

void launcher_boot_timing_mark(const char* label) {
  // The second variable is read only when the first is absent or empty, so a first value of "0"
  // switches timing off whatever the second says. The clock starts at this first mark, which
  // therefore prints times near zero.
  if (s_timing.on < 0) {
    const char* v = psx_env_value(PSX_ENV_LAUNCHER_BOOT_TIMING);
    if (!v || !*v) v = launcher_env_value(LAUNCHER_ENV_DAV_BOOT_TIMING);
    s_timing.on = (v && *v && v[0] != '0') ? 1 : 0;
    if (s_timing.on) s_timing.t0 = s_timing.prev = s_timing.clock();
  }
  if (!s_timing.on) return;
  const unsigned long long now = s_timing.clock();
  std::fprintf(stderr, "[boot-timing] +%7.1f ms  total %7.1f ms  %s\n", (now - s_timing.prev) / 1e6,
               (now - s_timing.t0) / 1e6, label && *label ? label : "?");
  s_timing.prev = now;
  std::fflush(stderr);
}

size_t launcher_assets_dir_resolve(const char* base, char* out, size_t out_size) {
  if (!out || out_size == 0) return 0;
  out[0] = 0;
  if (!base || !*base) return 0;
  std::lock_guard<std::mutex> hold(s_assets_lock);
  // Only the last base is remembered, and while it stays the same the disk is not looked at again.
  if (!s_assets_valid || s_assets_base != base) {
    if (std::strlen(base) > 4095) return 0;
    // "/data//" becomes "/data" and is then tried as "/data/assets"; a lone "/" is kept, since
    // cutting it would leave an empty name.
    std::string folder = base;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    std::string result = folder;
    // The 8 covers "/assets" and its terminator; a longer folder is returned as it is, without the
    // test.
    if (folder.size() + 8 <= 4095) {
      const std::string assets = folder + "/assets";
      struct stat st{};
      if (::stat(assets.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) result = assets;
    }
    s_assets_valid = true;
    s_assets_base = base;
    s_assets_result = result;
  }
  // The size leaves out the terminator, so an exact fit is refused: "/data/assets" needs 13 bytes.
  // On refusal out is still the empty string set above.
  if (s_assets_result.size() >= out_size) return 0;
  std::memcpy(out, s_assets_result.c_str(), s_assets_result.size() + 1);
  return s_assets_result.size();
}

int kelvane_launcher_parse_cli_args(int* argc, char** argv) {
  if (!argc || !argv) return 0;
  // Checked before anything moves, so a null argument leaves the vector and its count untouched.
  for (int i = 1; i < *argc; ++i)
    if (!argv[i]) return 0;
  int result = 0, kept = 1, i = 1;
  // Compacts in place: kept never passes i, so no argument is overwritten before it is read. "game
  // --launcher a -- --no-launcher" gives 1 and leaves "game a -- --no-launcher", as everything
  // from "--" on is copied unjudged.
  for (; i < *argc; ++i) {
    if (std::strcmp(argv[i], "--") == 0) break;
    if (std::strcmp(argv[i], "--launcher") == 0) {
      result = 1;
    } else if (std::strcmp(argv[i], "--no-launcher") == 0 || std::strcmp(argv[i], "--skip-launcher") == 0) {
      result = 2;
    } else {
      argv[kept++] = argv[i];
    }
  }
  for (; i < *argc; ++i) argv[kept++] = argv[i];
  // Keeps a null after the last argument, as main's vector has it; when nothing was removed this
  // is slot argc, so the array needs argc + 1 entries.
  argv[kept] = nullptr;
  *argc = kept;
  return result;
}

int kelvane_launcher_cli_should_skip(int cli_switch, int skip_by_default) {
  // A switch beats the default: 2 skips even with skip_by_default 0, 1 does not skip even with it
  // set, and 0 follows it.
  return cli_switch == 2 || (skip_by_default && cli_switch != 1) ? 1 : 0;
}

void kelvane_launcher_set_game_version(const char* text) {
  kelvane_copy_text(s_version, sizeof s_version, text);
}
const char* kelvane_launcher_get_game_version(void) { return s_version; }

int kelvane_launcher_register_mod_text_path_v1(const KelvaneLauncherCModProvider* provider, const char* package,
                                               const char* feature, const char* option,
                                               const KelvaneLauncherCModTextPath* descriptor) {
  if (!mod_id_ok(package, false) || !mod_id_ok(feature, true) || !mod_id_ok(option, false)) return 0;
  if (!feature) feature = "";
  std::lock_guard<std::mutex> hold(s_mod_paths_lock);
  ModTextPathEntry* found = mod_path_find(provider, package, feature, option);
  if (!descriptor) {
    if (found) s_mod_paths.erase(s_mod_paths.begin() + (found - s_mod_paths.data()));
    return 1;
  }
  if (!mod_descriptor_ok(*descriptor)) return 0;
  // Only the counted texts are kept, so nothing past a terminator or an
  // unused pattern travels on.
  KelvaneLauncherCModTextPath copy{};
  std::memcpy(copy.title, descriptor->title, std::strlen(descriptor->title));
  copy.pattern_count = descriptor->pattern_count;
  for (int i = 0; i < copy.pattern_count; ++i)
    std::memcpy(copy.patterns[i], descriptor->patterns[i], std::strlen(descriptor->patterns[i]));
  if (found) {
    found->descriptor = copy;
    return 1;
  }
  // Only a new key meets the limit; replacing works in a full registry because it has returned
  // above.
  if (s_mod_paths.size() >= kModTextPathLimit) return 0;
  ModTextPathEntry e{};
  e.provider = provider;
  std::memcpy(e.package, package, std::strlen(package));
  std::memcpy(e.feature, feature, std::strlen(feature));
  std::memcpy(e.option, option, std::strlen(option));
  e.descriptor = copy;
  // Running out of memory becomes an ordinary refusal instead of an exception thrown at the
  // caller.
  try {
    s_mod_paths.push_back(e);
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

int kelvane_launcher_get_mod_text_path_v1(const KelvaneLauncherCModProvider* provider, const char* package,
                                          const char* feature, const char* option,
                                          KelvaneLauncherCModTextPath* descriptor) {
  if (!descriptor) return 0;
  *descriptor = KelvaneLauncherCModTextPath{};
  if (!mod_id_ok(package, false) || !mod_id_ok(feature, true) || !mod_id_ok(option, false)) return 0;
  std::lock_guard<std::mutex> hold(s_mod_paths_lock);
  const ModTextPathEntry* found = mod_path_find(provider, package, feature ? feature : "", option);
  if (!found) return 0;
  *descriptor = found->descriptor;
  return 1;
}

void kelvane_launcher_unregister_mod_text_paths(const KelvaneLauncherCModProvider* provider) {
  std::lock_guard<std::mutex> hold(s_mod_paths_lock);
  std::erase_if(s_mod_paths, [provider](const ModTextPathEntry& e) { return e.provider == provider; });
}

int launcher_mod_text_path_set(const KelvaneLauncherCModProvider* provider, const char* package, const char* feature,
                               const char* option, const char* path) {
  if (!provider || !package || !option || !path || strnlen(path, 128) >= 128) return 0;
  // An empty feature id counts as none, as in the registry, and goes to set_option. A slot's
  // nonzero answers all become 1.
  if (feature && *feature)
    return provider->feature_set_option && provider->feature_set_option(provider->context, package, feature, option,
                                                                         path) != 0
               ? 1
               : 0;
  return provider->set_option && provider->set_option(provider->context, package, option, path) != 0 ? 1 : 0;
}

// No translation takes place: the text comes back as it went in, with null turned into "" so that
// the result can always be printed.
const char* launcher_i18n_text(const char* text) { return text ? text : ""; }
const char* launcher_i18n_language(void) { return "en"; }
