// ROM patches the launcher applies (IPS, IPS32, BPS): any patch bytes on a
// small source give a new image within the output bound, or a refusal that
// leaves the out-parameters alone, never a crash or a read past either
// buffer; only a patch of a known format applies.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "launcher/services/rom_patch.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint8_t source[4096];
  for (size_t i = 0; i < sizeof source; ++i) source[i] = static_cast<uint8_t>(i * 37u + 11u);
  uint8_t* out = reinterpret_cast<uint8_t*>(0x1);
  uint64_t out_len = 0xDEADu;
  const int format = ips_detect_format(data, size);
  if (format < 0 || format > 3) std::abort();
  const bool ok = rom_patch_apply(source, sizeof source, data, size, &out, &out_len);
  if (!ok) {
    if (out != reinterpret_cast<uint8_t*>(0x1) || out_len != 0xDEADu) std::abort();
    return 0;
  }
  if (format == 0 || !out || out_len > kRomPatchMaxOutput) std::abort();
  // Touch every byte: the length is the buffer's.
  uint8_t sum = 0;
  for (uint64_t i = 0; i < out_len; ++i) sum ^= out[i];
  (void)sum;
  std::free(out);
  return 0;
}
