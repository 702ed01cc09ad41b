// The memory gate of the mod interface. While a host-output hook runs on a
// private copy of the CPU in an own-view netplay session the guest's memory
// belongs to the session: reads peek without device side effects and every
// write or allocation is dropped. A plugin whose netplay policy is host
// output never writes in such a session at all.
#include "mods/mod_memory.h"

#include "core/memory.h"
#include "core/mod_memory.h"
#include "mod_runtime_internal.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_mods.h"

namespace {

using TavrunV4::RuntimeMods;

bool own_view() { return TavrunV4::state().netplay_own_view; }

bool reads_peek() { return psx_mod_host_output_scope() != 0 && own_view(); }

bool writes_dropped() {
  if (!own_view()) return false;
  if (psx_mod_host_output_scope()) return true;
  const auto* p = TavrunV4::state().current_plugin;
  return p && p->netplay_host_output;
}

// The aligned word holding address, read without side effects; 0 when the
// address cannot be peeked.
uint32_t peeked_word(uint32_t address) {
  uint32_t w = 0;
  return psx_peek_word(address & ~3u, &w) ? w : 0;
}

}  // namespace

extern "C" {

uint8_t psx_mod_read_byte(uint32_t address) {
  if (reads_peek()) return static_cast<uint8_t>(peeked_word(address) >> ((address & 3u) * 8));
  return static_cast<uint8_t>(psx_read_byte(address));
}

uint16_t psx_mod_read_half(uint32_t address) {
  if (reads_peek()) return static_cast<uint16_t>(peeked_word(address) >> ((address & 2u) * 8));
  return static_cast<uint16_t>(psx_read_half(address));
}

uint32_t psx_mod_read_word(uint32_t address) {
  if (reads_peek()) return peeked_word(address);
  return psx_read_word(address);
}

void psx_mod_write_byte(uint32_t address, uint8_t value) {
  if (!writes_dropped()) psx_host_write_byte(address, value);
}

void psx_mod_write_half(uint32_t address, uint16_t value) {
  if (!writes_dropped()) psx_host_write_half(address, value);
}

void psx_mod_write_word(uint32_t address, uint32_t value) {
  if (!writes_dropped()) psx_host_write_word(address, value);
}

void psx_mod_write_code_word(uint32_t address, uint32_t value) {
  if (writes_dropped()) return;
  psx_host_write_word(address, value);
  dirty_ram_mark_executable_range(address & 0x1FFFFFFFu, 4);
}

uint32_t psx_mod_alloc_guest_memory(uint32_t length, uint32_t alignment) {
  return reads_peek() ? 0 : psx_mod_memory_alloc(length, alignment);
}

uint32_t psx_mod_alloc_gpu_dma_memory(uint32_t length, uint32_t alignment) {
  return reads_peek() ? 0 : psx_mod_gpu_dma_memory_alloc(length, alignment);
}

}  // extern "C"
