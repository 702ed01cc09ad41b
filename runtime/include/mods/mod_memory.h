// Guest memory as plugins reach it: reads, writes and allocations behind
// the gate that keeps a netplay own-view host-output hook from changing the
// guest.
#pragma once

#include <stdint.h>

#include "mods/mod_runtime.h"

#ifdef __cplusplus
extern "C" {
#endif

uint8_t psx_mod_read_byte(uint32_t address);
uint16_t psx_mod_read_half(uint32_t address);
uint32_t psx_mod_read_word(uint32_t address);
void psx_mod_write_byte(uint32_t address, uint8_t value);
void psx_mod_write_half(uint32_t address, uint16_t value);
void psx_mod_write_word(uint32_t address, uint32_t value);
// A word write that also marks the word as executable code.
void psx_mod_write_code_word(uint32_t address, uint32_t value);

#ifdef __cplusplus
}
#endif
