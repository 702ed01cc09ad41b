// Whole-file SHA-256, read in chunks so a large file never sits in memory.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "base/file_hash.h"
#include "platform/crypto.h"

extern "C" int psx_sha256_file(const char* path, uint8_t out[32]) {
  if (!path || !out) return 1;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  PlatSha256* ctx = plat_sha256_begin();
  if (!ctx) {
    close(fd);
    return 2;
  }
  // On the heap: 64 KB of thread-local storage would be reserved in every
  // thread of the process, and threads started with a small stack (SDL's
  // audio thread) could not be created at all.
  constexpr size_t kChunk = 64 * 1024;
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kChunk]);
  bool ok = buf != nullptr;
  while (ok) {
    ssize_t n = read(fd, buf.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      ok = false;
      break;
    }
    if (n == 0) break;
    if (!plat_sha256_update(ctx, buf.get(), static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  close(fd);
  uint8_t digest[32];
  if (!plat_sha256_finish(ctx, digest) || !ok) return 2;
  for (int i = 0; i < 32; ++i) out[i] = digest[i];
  return 0;
}
