// SHA-256 in memory through the platform's hash service: the one digest of
// the program, so that every identity is computed by the same code.
#include "base/sha256.h"

#include <cstring>

#include "platform/crypto.h"

extern "C" {

void psx_sha256_init(PsxSha256* ctx) { ctx->digest = plat_sha256_begin(); }

void psx_sha256_update(PsxSha256* ctx, const void* data, size_t length) {
  if (!ctx->digest || length == 0) return;
  if (!plat_sha256_update(ctx->digest, data, length)) {
    plat_sha256_finish(ctx->digest, nullptr);
    ctx->digest = nullptr;
  }
}

int psx_sha256_final(PsxSha256* ctx, uint8_t out[32]) {
  const int ok = ctx->digest && plat_sha256_finish(ctx->digest, out) ? 1 : 0;
  ctx->digest = nullptr;
  if (!ok) std::memset(out, 0, 32);
  return ok;
}

int psx_sha256_compute(const void* data, size_t length, uint8_t out[32]) {
  if (plat_sha256(data, length, out)) return 1;
  std::memset(out, 0, 32);
  return 0;
}

void psx_sha256_hex(const uint8_t digest[32], char out[65]) {
  static const char kHex[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = kHex[digest[i] >> 4];
    out[2 * i + 1] = kHex[digest[i] & 15];
  }
  out[64] = '\0';
}

}  // extern "C"
