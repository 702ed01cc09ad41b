#include "devio_fixture.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/system.h"
#include "psx_cpu.h"
#include "core/cycles.h"
#include "devices/dma.h"
#include "gpu/gpu.h"
#include "psx_irq.h"
#include "devices/mdec.h"
#include "core/memory.h"
#include "devices/sio.h"
#include "devices/timers.h"

namespace devio {

void boot() {
  // A private image per process in the temporary folder: ctest runs the
  // cases of one program in parallel processes, and a run from the source
  // tree must leave nothing behind there.
  const std::string bios =
      (std::filesystem::temp_directory_path() / ("devio_test_bios." + std::to_string(::getpid()) + ".bin")).string();
  {
    std::vector<uint8_t> img(PSX_BIOS_BYTES, 0);
    std::FILE* f = std::fopen(bios.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  SystemPowerOn on = {};
  on.bios_path = bios.c_str();
  int ok = system_power_on(&on);
  std::remove(bios.c_str());
  ASSERT_EQ(ok, 1) << memory_init_error();
  clear_irqs();
}

uint32_t ram_word(uint32_t addr) {
  const uint8_t* p = memory_get_ram_ptr() + addr;
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

void set_ram_word(uint32_t addr, uint32_t value) {
  uint8_t* p = memory_get_ram_ptr() + addr;
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t irqs() { return interrupts_get_stat(); }
void clear_irqs() { interrupts_set_stat(0); }

}  // namespace devio
