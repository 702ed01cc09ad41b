// ROM patches applied in memory: IPS ("PATCH"), IPS32 ("IPS32") and BPS
// ("BPS1", with its CRC-32 checks). True with a new output buffer (freed
// with free) and its length; false with the out-parameters untouched.
#pragma once

#include <cstdint>

// Output larger than this is refused: a patch names its own sizes and
// offsets, and must not make the launcher allocate without bound.
constexpr uint64_t kRomPatchMaxOutput = 512ull << 20;

bool rom_patch_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch, uint64_t patch_len,
                     uint8_t** out, uint64_t* out_len);
bool ips_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch, uint64_t patch_len, uint8_t** out,
               uint64_t* out_len);
bool bps_apply(const uint8_t* source, uint64_t source_len, const uint8_t* patch, uint64_t patch_len, uint8_t** out,
               uint64_t* out_len);
// 0 unknown, 1 IPS, 2 IPS32, 3 BPS.
int ips_detect_format(const uint8_t* patch, uint64_t patch_len);
