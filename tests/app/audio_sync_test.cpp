// The audio-sync settings: targets, the switch and the diagnostics line.
#include <gtest/gtest.h>

#include "app/audio.h"

namespace {

TEST(AudioSync, TargetsAndSwitches) {
  struct Case {
    uint32_t ms;
    int ok;
  } cases[] = {{25, 1}, {20, 1}, {180, 1}, {22, 0}, {185, 0}, {15, 0}};
  for (const Case& c : cases) EXPECT_EQ(psx_audio_sync_set_target(c.ms), c.ok) << c.ms;
  EXPECT_EQ(psx_audio_sync_target(180), 180);  // off: the caller's default
  psx_audio_sync_set_enabled(1);
  ASSERT_EQ(psx_audio_sync_set_target(60), 1);
  EXPECT_EQ(psx_audio_sync_target(180), 60);
  EXPECT_EQ(psx_audio_sync_set_diagnostics(1), 1);
  EXPECT_EQ(psx_audio_sync_diagnostics(), 1);
  psx_audio_sync_set_enabled(0);
  EXPECT_EQ(psx_audio_sync_diagnostics(), 0);
  psx_audio_sync_set_enabled(1);
  EXPECT_EQ(psx_audio_sync_target(180), 70);  // switching off reset the target
  psx_audio_sync_set_enabled(0);
}

}  // namespace
