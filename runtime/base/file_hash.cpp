// Whole-file SHA-256, read in 1 MiB chunks so a large file never sits in
// memory, through the platform's hash service.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <new>

#include "base/file_hash.h"
#include "platform/crypto.h"

namespace {

constexpr size_t kChunk = 1024 * 1024;

// Reads the whole file through feed; -1 on a read error, 0 when feed
// refused a chunk, 1 at the end of the file.
template <typename Feed>
int read_all(int fd, unsigned char* buf, Feed feed) {
  for (;;) {
    const ssize_t n = read(fd, buf, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) return 1;
    if (!feed(buf, static_cast<size_t>(n))) return 0;
  }
}

}  // namespace

extern "C" int psx_sha256_file(const char* path, uint8_t out[32]) {
  if (!path || !out) return 1;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return 1;
  // On the heap: a megabyte of stack or thread-local storage would not fit
  // threads started with a small stack (SDL's audio thread).
  std::unique_ptr<unsigned char[]> buf(new (std::nothrow) unsigned char[kChunk]);
  if (!buf) {
    close(fd);
    return 2;
  }
  uint8_t digest[32];
  PlatSha256* ctx = plat_sha256_begin();
  const int read = ctx ? read_all(fd, buf.get(), [&](const unsigned char* p, size_t n) {
    return plat_sha256_update(ctx, p, n) != 0;
  }) : 0;
  const int finished = ctx ? plat_sha256_finish(ctx, digest) : 0;
  close(fd);
  if (read != 1 || !finished) return 2;
  for (int i = 0; i < 32; ++i) out[i] = digest[i];
  return 0;
}
