#include "core_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/cycles.h"
#include "psx_debug.h"
#include "psx_dispatch.h"
#include "core/icache.h"
#include "psx_irq.h"
#include "core/memory.h"
#include "app/session.h"

namespace coretest {

namespace {
// Removes the images written by this test program when it ends.
struct WrittenFiles {
  std::vector<std::string> paths;
  ~WrittenFiles() {
    for (const auto& p : paths) std::remove(p.c_str());
  }
};
WrittenFiles s_written;
}  // namespace

std::string write_bios(const char* name, uint32_t bytes) {
  std::vector<uint8_t> img(bytes);
  for (uint32_t off = 0; off + 4 <= bytes; off += 4) {
    uint32_t w = rom_word(off / 4);
    for (int i = 0; i < 4; ++i) img[off + i] = static_cast<uint8_t>(w >> (8 * i));
  }
  std::string path = (std::filesystem::temp_directory_path() /
                      (std::to_string(getpid()) + "_" + name)).string();
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f) {
    std::fwrite(img.data(), 1, img.size(), f);
    std::fclose(f);
  }
  s_written.paths.push_back(path);
  return path;
}

void boot(CPUState* cpu) {
  static std::string path = write_bios("core_test_bios.bin");
  // The bus and the interrupt controller still point at the SR and CAUSE of
  // the previous test's record, which may be gone: forget them before the
  // resets below write through them.
  memory_set_sr_ptr(nullptr);
  psx_irq_set_cause_ptr(nullptr);
  ASSERT_EQ(memory_init(path.c_str()), 1) << memory_init_error();
  psx_session_cpu_init(cpu);
  psx_cycles_set_device_hooks(nullptr);
  psx_cycles_reset_for_boot();
  interrupts_init();
  fntrace_set_game_started(0);
  g_psx_gcs_recip_q16 = 0x10000;
  g_psx_gcs_frac = 0;
  g_psx_gcs_batch = 0;
  // The clock and dispatch tests count cycles without instruction-cache
  // misses; the cache model's own tests switch it on.
  g_psx_icache_active = 0;
  g_psx_dispatch_depth = 0;
  g_psx_call_bail = 0;
  psx_dispatch_set_table(nullptr, 0);
}

}  // namespace coretest
