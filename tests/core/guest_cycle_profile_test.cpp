// The guest cycle profile's ring, its period switch and its CSV.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/cycles.h"
#include "core/guest_cycle_profile.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

TEST(GuestCycleProfile, PeriodFromTheEnvironment) {
  setenv("PSX_GCP_PERIOD", "0x800", 1);
  EXPECT_EQ(guest_cycle_profile_install(), 2048);
  EXPECT_EQ(psx_cycle_sample_period, 2048u);
  EXPECT_EQ(psx_cycle_sample_hook, &gcp_record);
  setenv("PSX_GCP_PERIOD", "", 1);
  EXPECT_EQ(guest_cycle_profile_install(), 4096);
  unsetenv("PSX_GCP_PERIOD");
  psx_cycle_sample_hook = nullptr;
}

// The profile samples from the moment the debug server holds the CPU record
// (start-up hands it over before the first instruction) and stops when the
// record is taken back.
TEST(GuestCycleProfile, HoldingTheCpuRecordInstallsTheProfile) {
  unsetenv("PSX_GCP_PERIOD");
  CPUState cpu{};
  debug_server_set_cpu(&cpu);
  EXPECT_EQ(debug_cpu_ptr, &cpu);
  EXPECT_EQ(psx_cycle_sample_hook, &gcp_record);
  EXPECT_EQ(psx_cycle_sample_period, 4096u);
  EXPECT_EQ(guest_cycle_profile_period(), 4096u);
  debug_server_set_cpu(nullptr);
  EXPECT_EQ(psx_cycle_sample_hook, nullptr);
  EXPECT_EQ(psx_cycle_sample_period, 0u);
}

TEST(GuestCycleProfile, RingKeepsTheNewestAndCsvFiltersByFrame) {
  guest_cycle_profile_reset();
  const uint64_t cap = guest_cycle_profile_capacity();
  for (uint64_t i = 0; i <= cap; ++i) {
    s_frame_count = i < 3 ? 10 : 11;
    gcp_record(i * 100, 1, 0);
  }
  EXPECT_EQ(guest_cycle_profile_total(), cap + 1);
  EXPECT_EQ(guest_cycle_profile_oldest(), 1u);
  GuestCycleSample s;
  EXPECT_EQ(guest_cycle_profile_get(0, &s), 0);
  ASSERT_EQ(guest_cycle_profile_get(1, &s), 1);
  EXPECT_EQ(s.cycle, 100u);
  EXPECT_EQ(s.frame, 10u);
  const std::string path = (std::filesystem::temp_directory_path() / ("tav_gcp." + std::to_string(getpid()))).string();
  uint64_t rows = 0, weight = 0;
  ASSERT_EQ(guest_cycle_profile_write_csv(path.c_str(), 10, 10, &rows, &weight), 1);
  EXPECT_EQ(rows, 2u);  // sequences 1 and 2 of frame 10 are still held
  EXPECT_EQ(weight, 2u);
  std::ifstream f(path);
  std::string header, first;
  std::getline(f, header);
  std::getline(f, first);
  EXPECT_EQ(header, "seq,cycle,frame,weight,phase,flags,block,fn,ra,native,disp");
  EXPECT_EQ(first.substr(0, 14), "1,100,10,1,0,0");
  std::filesystem::remove(path);
  EXPECT_EQ(guest_cycle_profile_write_csv("/nonexistent/dir/x.csv", 0, 1, &rows, &weight), 0);
  s_frame_count = 0;
  guest_cycle_profile_reset();
}

}  // namespace
