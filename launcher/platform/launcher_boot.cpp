// Boot timing, the assets folder, launch switches and the version text.
#include "launcher/platform/launcher_boot.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "config/env_switches.h"
#include "launcher/launcher_ng_capi.h"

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
bool s_assets_valid = false;
std::string s_assets_base, s_assets_result;
char s_version[128];

}  // namespace

void launcher_boot_timing_reset(unsigned long long (*clock_ns)(void)) {
  s_timing = BootTiming{};
  if (clock_ns) s_timing.clock = clock_ns;
}

void launcher_boot_timing_mark(const char* label) {
  if (s_timing.on < 0) {
    const char* v = psx_env_value(PSX_ENV_LAUNCHER_BOOT_TIMING);
    if (!v || !*v) v = std::getenv("DAV_BOOT_TIMING");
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
  if (!s_assets_valid || s_assets_base != base) {
    if (std::strlen(base) > 4095) return 0;
    std::string folder = base;
    while (folder.size() > 1 && (folder.back() == '/' || folder.back() == '\\')) folder.pop_back();
    std::string result = folder;
    if (folder.size() + 8 <= 4095) {
      const std::string assets = folder + "/assets";
      struct stat st{};
      if (::stat(assets.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) result = assets;
    }
    s_assets_valid = true;
    s_assets_base = base;
    s_assets_result = result;
  }
  if (s_assets_result.size() >= out_size) return 0;
  std::memcpy(out, s_assets_result.c_str(), s_assets_result.size() + 1);
  return s_assets_result.size();
}

int kelvane_launcher_parse_cli_args(int* argc, char** argv) {
  if (!argc || !argv) return 0;
  for (int i = 1; i < *argc; ++i)
    if (!argv[i]) return 0;
  int result = 0, kept = 1, i = 1;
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
  argv[kept] = nullptr;
  *argc = kept;
  return result;
}

int kelvane_launcher_cli_should_skip(int cli_switch, int skip_by_default) {
  return cli_switch == 2 || (skip_by_default && cli_switch != 1) ? 1 : 0;
}

void kelvane_launcher_set_game_version(const char* text) {
  kelvane_copy_text(s_version, sizeof s_version, text);
}
const char* kelvane_launcher_get_game_version(void) { return s_version; }

const char* launcher_i18n_text(const char* text) { return text ? text : ""; }
const char* launcher_i18n_language(void) { return "en"; }
