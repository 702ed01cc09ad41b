// The host capability profile a netplay peer sends: any bytes are decoded
// into a profile that passes the validity check, or refused, never a
// crash; a decoded profile encodes to a blob that decodes to the same
// profile.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "netplay/netplay_host_profile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PsxHostCaps caps;
  std::memset(&caps, 0, sizeof caps);
  if (psx_host_caps_decode(&caps, data, size) != 1) return 0;
  if (!psx_host_caps_valid(&caps) || caps.rule_count > 8) std::abort();
  uint8_t blob[4096];
  const size_t n = psx_host_caps_encode(&caps, blob, sizeof blob);
  if (n == 0 || n > sizeof blob) std::abort();
  PsxHostCaps again;
  std::memset(&again, 0, sizeof again);
  if (psx_host_caps_decode(&again, blob, n) != 1) std::abort();
  uint8_t blob2[4096];
  const size_t m = psx_host_caps_encode(&again, blob2, sizeof blob2);
  if (m != n || std::memcmp(blob, blob2, n) != 0) std::abort();
  return 0;
}
