// The session nonce: 128 random bits from the kernel, never all zero.
#include <cstring>

#include "base/nonce.h"
#include "platform/crypto.h"

extern "C" int psx_host_session_nonce(uint8_t out[16]) {
  if (!out) return 0;
  uint8_t draw[16];
  if (!plat_random_bytes(draw, sizeof draw)) return 0;
  uint8_t any = 0;
  for (uint8_t b : draw) any |= b;
  if (!any) return 0;  // an all-zero nonce means "none" to its readers
  std::memcpy(out, draw, sizeof draw);
  return 1;
}
