// Hashes of the machine a test compares across a save and a load: main
// RAM, VRAM and SPU RAM (CRC-32).
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crc32.h"
#include "config/env_switches.h"
#include "core/memory.h"
#include "core/ram_geometry.h"
#include "devices/spu.h"
#include "gpu/gpu.h"

struct Hashes {
  uint32_t ram = 0, vram = 0, spu_ram = 0;
  bool operator==(const Hashes&) const = default;
};
inline bool interpreted() {
  return psx_env_flag(PSX_ENV_FORCE_INTERP, 0) != 0;
}

// Main RAM. With translated code a resumed state differs from the run that
// never stopped in one known place: the resumed stretch of the interrupted
// function runs in the interpreter, which charges instruction-cache refills
// that translated code does not, so the next interrupts may land a few
// instructions apart and the kernel keeps a different resume PC in the
// interrupted thread's block (offset 0x88 of each 192-byte block of the
// array at 0x110/0x114). Those words are left out there; interpreted, all
// of RAM must agree.
inline uint32_t ram_hash() {
  const uint8_t* ram = memory_get_ram_ptr();
  const uint32_t bytes = memory_get_ram_bytes();
  if (interpreted()) return crc32_compute(ram, bytes);
  std::vector<uint8_t> copy(ram, ram + bytes);
  auto word = [&](uint32_t at) {
    uint32_t v = 0;
    std::memcpy(&v, &copy[at & (bytes - 1) & ~3u], 4);
    return v;
  };
  const uint32_t base = word(0x110) & 0x1FFFFFu, size = word(0x114);
  for (uint32_t off = 0; off + 192 <= size && base + off + 0x8C <= bytes; off += 192)
    std::memset(&copy[base + off + 0x88], 0, 4);
  return crc32_compute(copy.data(), bytes);
}

inline Hashes hashes() {
  return {ram_hash(), crc32_compute(gpu_get_vram(), 1024 * 512 * 2), crc32_compute(spu_get_ram_ptr(), spu_get_ram_bytes())};
}
