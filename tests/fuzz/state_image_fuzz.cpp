// State image reader: any bytes are either refused with the machine left as
// it was, or loaded. Inputs that start with the magic are taken as images
// (the build's seed is a save file of a powered-on machine); every other
// input is a list of edits (offset, XOR byte) and a cut applied to a sound
// image of that machine, so that the fuzzer reaches the section checks and
// each device's blob check behind the header.
//
// The machine is powered once, and its image is made once: a raw image,
// whose sections a device checks as they stand and which has no checksum
// section (that would refuse every edit before a device saw it). The edits
// (state_image_edits.h) land only outside the payloads of RAM, VRAM and
// SPU RAM and are undone after the load, so that an input costs no copy or
// allocation of the machine's memories. A refused load must leave the
// machine as it was: marker words spread over RAM and the CPU's registers
// show it without hashing RAM for every input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "app/system.h"
#include "core/memory.h"
#include "core/ram_geometry.h"
#include "psx_cpu.h"
#include "saves/boot_state.h"
#include "state_image_edits.h"

namespace {

CPUState s_cpu;
std::vector<uint8_t> s_image;
constexpr uint32_t kEntry = 0x80010000u;
constexpr int kMarkers = 64;

using fuzzstate::get32;

void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

fuzzstate::Editable s_edit;

uint32_t marker(int i) { return 0x5E570000u | static_cast<uint32_t>(i); }
size_t marker_at(int i) { return (memory_get_ram_bytes() / kMarkers) * static_cast<size_t>(i) + 0x40; }

void set_markers() {
  uint8_t* ram = memory_get_ram_ptr();
  for (int i = 0; i < kMarkers; ++i) put32(ram + marker_at(i), marker(i));
}

// The architectural registers a load replaces.
bool same_registers(const CPUState& a, const CPUState& b) {
  return std::memcmp(a.gpr, b.gpr, sizeof a.gpr) == 0 && a.pc == b.pc && a.hi == b.hi && a.lo == b.lo &&
         std::memcmp(a.cop0, b.cop0, sizeof a.cop0) == 0 && std::memcmp(a.gte_data, b.gte_data, sizeof a.gte_data) == 0 &&
         std::memcmp(a.gte_ctrl, b.gte_ctrl, sizeof a.gte_ctrl) == 0;
}

bool markers_kept() {
  const uint8_t* ram = memory_get_ram_ptr();
  for (int i = 0; i < kMarkers; ++i)
    if (get32(ram + marker_at(i)) != marker(i)) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  SystemPowerOn on{};
  on.cpu = &s_cpu;
  system_power_on(&on);
  void* p = nullptr;
  size_t n = 0;
  if (!boot_state_save_buffer_raw(&s_cpu, memory_get_bios_checksum(), kEntry, &p, &n)) std::abort();
  s_image.assign(static_cast<const uint8_t*>(p), static_cast<const uint8_t*>(p) + n);
  std::free(p);
  if (!s_edit.init(s_image.data(), s_image.size())) std::abort();
  // The edited image as it stands loads: the edits start from a sound one.
  if (!boot_state_load_buffer_quiet(s_image.data(), s_image.size(), memory_get_bios_checksum(), kEntry, &s_cpu))
    std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const bool whole = size >= 4 && std::memcmp(data, "BXSP", 4) == 0;
  const uint8_t* image = data;
  size_t length = size;
  size_t edits = 0;
  auto edit = [&](size_t i) {
    s_image[s_edit.offset(size_t(data[i]) | size_t(data[i + 1]) << 8 | size_t(data[i + 2]) << 16)] ^=
        data[i + 3] ? data[i + 3] : 1;
  };
  if (!whole) {
    for (; edits + 4 <= size; edits += 4) edit(edits);
    image = s_image.data();
    length = s_image.size() - (edits < size ? data[edits] : 0);
  }
  set_markers();
  const CPUState before = s_cpu;
  const int loaded = boot_state_load_buffer_quiet(image, length, memory_get_bios_checksum(), kEntry, &s_cpu);
  if (!loaded && boot_state_last_load_applied()) std::abort();  // refused after applying
  if (!loaded && (!markers_kept() || !same_registers(before, s_cpu))) std::abort();
  if (loaded && !whole && markers_kept()) std::abort();  // loaded without taking the image's RAM
  // Each edit is an XOR: applied once more, the edits leave the image sound.
  for (size_t i = 0; i < edits; i += 4) edit(i);
  return 0;
}
