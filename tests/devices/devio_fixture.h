// Boots guest memory, the clock, the interrupt controller, the GPU and the
// I/O devices for the DMA, counter, serial-port and MDEC tests.
#pragma once

#include <cstdint>

namespace devio {

void boot();
// Guest RAM word at a physical address.
uint32_t ram_word(uint32_t addr);
void set_ram_word(uint32_t addr, uint32_t value);
// Interrupt lines raised since boot or the last clear_irqs.
uint32_t irqs();
void clear_irqs();

}  // namespace devio
