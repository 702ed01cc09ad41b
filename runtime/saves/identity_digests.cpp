// Identity digests (saves/identity_digests.h). The file digests go through
// the whole-file hash of base/, which reads through the platform's hash
// service and falls back to the SHA-256 computed here.
#include "saves/identity_digests.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "base/executable_identity.h"
#include "base/file_hash.h"
#include "base/sha256.h"
#include "config/env_switches.h"

namespace {

constexpr size_t kMaxConfigEntries = 512;

// Names that change from run to run of the same configuration: where this
// run's inputs come from and what it saves or resumes.
constexpr const char* kPerRunNames[] = {
    "PSX_INPUT_ROUTE_FILE",    "PSX_TAS_SAVE_STATE_AT",           "PSX_TAS_SAVE_STATE_PATH",
    "PSX_TAS_RESUME_STATE",    "PSX_TAS_RESUME_MANIFEST",         "PSX_TAS_RESUME_COMPATIBLE_BUILD",
    "PSX_TAS_PERTURB_RESTORE", "PSX_LOAD_SLOT",
};

bool per_run(const char* entry) {
  const size_t name = static_cast<size_t>(std::strchr(entry, '=') - entry);
  for (const char* n : kPerRunNames)
    if (std::strlen(n) == name && std::strncmp(entry, n, name) == 0) return true;
  return false;
}

// The route file's digest, kept after the first success.
std::mutex s_route_lock;
char s_route[65];
bool s_route_filled = false;

}  // namespace

extern "C" {

int source_stateio_file_sha256(const char* path, char* out) {
  if (!out) return 0;
  out[0] = '\0';
  uint8_t digest[32];
  if (!path || !*path || psx_sha256_file(path, digest) != 0) return 0;
  psx_sha256_hex(digest, out);
  return 1;
}

int source_stateio_exe_sha256(char* out) {
  if (!out) return 0;
  out[0] = '\0';
  uint8_t digest[32];
  if (!psx_running_executable_sha256(digest)) return 0;
  psx_sha256_hex(digest, out);
  return 1;
}

int source_stateio_route_sha256(char* out) {
  if (!out) return 0;
  std::lock_guard<std::mutex> hold(s_route_lock);
  if (!s_route_filled) {
    const char* path = psx_env_value(PSX_ENV_INPUT_ROUTE_FILE);
    if (!source_stateio_file_sha256(path, s_route)) {
      out[0] = '\0';
      return 0;
    }
    s_route_filled = true;
  }
  std::memcpy(out, s_route, sizeof s_route);
  return 1;
}

int source_stateio_config_digest_hex(char* out) {
  if (!out) return 0;
  out[0] = '\0';
  std::vector<const char*> entries(static_cast<size_t>(psx_env_entries("PSX_", nullptr, 0)));
  entries.resize(static_cast<size_t>(
      std::min<int>(psx_env_entries("PSX_", entries.data(), static_cast<int>(entries.size())),
                    static_cast<int>(entries.size()))));
  entries.erase(std::remove_if(entries.begin(), entries.end(), per_run), entries.end());
  if (entries.size() > kMaxConfigEntries) return 0;
  std::sort(entries.begin(), entries.end(), [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
  PsxSha256 ctx;
  psx_sha256_init(&ctx);
  for (const char* e : entries) {
    psx_sha256_update(&ctx, e, std::strlen(e));
    psx_sha256_update(&ctx, "\n", 1);
  }
  uint8_t digest[32];
  if (!psx_sha256_final(&ctx, digest)) return 0;
  psx_sha256_hex(digest, out);
  return 1;
}

int source_stateio_config_digest_accepts(const char* expected) {
  char now[65];
  return expected && source_stateio_config_digest_hex(now) && std::strcmp(now, expected) == 0 ? 1 : 0;
}

}  // extern "C"
