#include "core_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <tuple>
#include <vector>

#include "app/system.h"
#include "core/icache.h"
#include "core/memory.h"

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
  // Power-on reads the image whole; it goes at once, so that a death test's
  // child (which ends without running the exit handlers) leaves none behind.
  const std::string path = write_bios("core_test_bios.bin");
  SystemPowerOn on = {};
  on.bios_path = path.c_str();
  on.cpu = cpu;
  const int powered = system_power_on(&on);
  std::remove(path.c_str());
  ASSERT_EQ(powered, 1) << memory_init_error();
  // The clock and dispatch tests count cycles without instruction-cache
  // misses; the cache model's own tests switch it on.
  g_psx_icache_active = 0;
}

std::vector<GuestCycleSample> profile_samples() {
  std::vector<GuestCycleSample> v;
  for (uint64_t q = guest_cycle_profile_oldest(); q < guest_cycle_profile_total(); ++q) {
    GuestCycleSample g{};
    EXPECT_EQ(guest_cycle_profile_get(q, &g), 1);
    v.push_back(g);
  }
  return v;
}

void expect_same_samples(const std::vector<GuestCycleSample>& a, const std::vector<GuestCycleSample>& b) {
  ASSERT_EQ(b.size(), a.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const GuestCycleSample &x = a[i], &y = b[i];
    SCOPED_TRACE(testing::Message() << "sample " << i);
    EXPECT_EQ(x.cycle, y.cycle);
    EXPECT_EQ(x.ra, y.ra);
    EXPECT_EQ(x.weight, y.weight);
    EXPECT_EQ(std::tie(x.frame, x.block, x.fn, x.native, x.disp, x.phase, x.flags),
              std::tie(y.frame, y.block, y.fn, y.native, y.disp, y.phase, y.flags));
  }
}

}  // namespace coretest
