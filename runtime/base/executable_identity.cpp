// The running executable's identity: the SHA-256 of its file, computed
// once per process (a failed first attempt is not retried).
#include <cstring>
#include <mutex>
#include <string>

#include "base/file_hash.h"
#include "base/executable_identity.h"
#include "platform/file.h"

namespace {

std::once_flag g_once;
uint8_t g_digest[32];
bool g_valid = false;

void compute() {
  std::string path;
  if (!plat_exe_path(&path)) return;
  g_valid = psx_sha256_file(path.c_str(), g_digest) == 0;
}

}  // namespace

extern "C" int psx_running_executable_sha256(uint8_t out[32]) {
  if (!out) return 0;
  try {
    std::call_once(g_once, compute);
  } catch (...) {
    return 0;
  }
  if (!g_valid) return 0;
  std::memcpy(out, g_digest, sizeof g_digest);
  return 1;
}
