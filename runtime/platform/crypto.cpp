// SHA-256 through libcrypto's EVP interface; randomness from getrandom.
#include "platform/crypto.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <cerrno>
#include <new>

struct PlatSha256 {
  EVP_MD_CTX* ctx;
};

int plat_sha256(const void* data, size_t size, uint8_t out[32]) {
  if (!out || (!data && size)) return 0;
  unsigned len = 0;
  static const uint8_t kEmpty = 0;
  return EVP_Digest(size ? data : &kEmpty, size, out, &len, EVP_sha256(), nullptr) == 1 && len == 32 ? 1 : 0;
}

int plat_sha1(const void* data, size_t size, uint8_t out[20]) {
  if (!out || (!data && size)) return 0;
  unsigned len = 0;
  static const uint8_t kEmpty = 0;
  return EVP_Digest(size ? data : &kEmpty, size, out, &len, EVP_sha1(), nullptr) == 1 && len == 20 ? 1 : 0;
}

PlatSha256* plat_sha256_begin(void) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  if (!ctx) return nullptr;
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(ctx);
    return nullptr;
  }
  PlatSha256* s = new (std::nothrow) PlatSha256{ctx};
  if (!s) EVP_MD_CTX_free(ctx);
  return s;
}

int plat_sha256_update(PlatSha256* s, const void* data, size_t size) {
  if (!s || (!data && size)) return 0;
  if (size == 0) return 1;
  return EVP_DigestUpdate(s->ctx, data, size) == 1 ? 1 : 0;
}

int plat_sha256_finish(PlatSha256* s, uint8_t out[32]) {
  if (!s) return 0;
  uint8_t digest[EVP_MAX_MD_SIZE];
  unsigned len = 0;
  int ok = EVP_DigestFinal_ex(s->ctx, digest, &len) == 1 && len == 32;
  if (ok && out)
    for (unsigned i = 0; i < 32; ++i) out[i] = digest[i];
  EVP_MD_CTX_free(s->ctx);
  delete s;
  return ok ? 1 : 0;
}

int plat_random_bytes(void* out, size_t size) {
  if (!out && size) return 0;
  uint8_t* p = static_cast<uint8_t*>(out);
  while (size > 0) {
    ssize_t n = getrandom(p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return 1;
}
