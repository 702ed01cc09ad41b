// State image reader: any bytes are either refused with the machine left as
// it was, or loaded. Inputs that start with the magic are taken as images;
// every other input is a list of edits (offset, XOR byte) and a cut applied
// to a sound compressed image of a powered-on machine, so that the fuzzer
// reaches the section checks behind the header.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/system.h"
#include "base/crc32.h"
#include "core/memory.h"
#include "core/ram_geometry.h"
#include "psx_cpu.h"
#include "saves/boot_state.h"

namespace {

CPUState s_cpu;
std::vector<uint8_t> s_image;
constexpr uint32_t kEntry = 0x80010000u;

uint32_t ram_crc() { return crc32_compute(memory_get_ram_ptr(), memory_get_ram_bytes()); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SystemPowerOn on{};
  on.cpu = &s_cpu;
  system_power_on(&on);
  void* p = nullptr;
  size_t n = 0;
  if (!boot_state_save_buffer(&s_cpu, memory_get_bios_checksum(), kEntry, &p, &n)) std::abort();
  s_image.assign(static_cast<uint8_t*>(p), static_cast<uint8_t*>(p) + n);
  std::free(p);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> image;
  if (size >= 4 && std::memcmp(data, "BXSP", 4) == 0) {
    image.assign(data, data + size);
  } else {
    image = s_image;
    size_t i = 0;
    for (; i + 4 <= size; i += 4) {
      const size_t at = (size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16) % image.size();
      image[at] ^= data[i + 3] ? data[i + 3] : 1;
    }
    if (i < size && data[i] < image.size()) image.resize(image.size() - data[i]);
  }
  const uint32_t before = ram_crc();
  const int loaded = boot_state_load_buffer_quiet(image.data(), image.size(), memory_get_bios_checksum(), kEntry, &s_cpu);
  if (!loaded && boot_state_last_load_applied()) std::abort();  // refused after applying
  if (!loaded && ram_crc() != before) std::abort();
  // A refused image also fails the check of the next load the same way.
  return 0;
}
