// Game-mode detection.

#include <gtest/gtest.h>

#include "app/game_mode.h"

TEST(GameMode, FirstRuleThatAppliesDecides) {
  struct Case {
    PsxGameModeEnv env;
    int result;
    const char* reason;
  } cases[] = {
      {{nullptr, nullptr, nullptr, nullptr, -1}, 0, "desktop"},
      {{"1", nullptr, nullptr, nullptr, 0}, 0, "--no-game-mode"},
      {{"0", nullptr, nullptr, nullptr, 1}, 1, "--game-mode"},
      {{"0", "KDE:gamescope", "gamescope-0", "1", -1}, 0, "PSX_GAME_MODE"},
      {{"00", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
      {{"no", nullptr, nullptr, nullptr, -1}, 1, "PSX_GAME_MODE"},
      {{"", "KDE:gamescope", nullptr, nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "KDE", "gamescope-0", nullptr, -1}, 1, "gamescope session"},
      {{nullptr, "KDE", "", "1", -1}, 1, "Steam gamepad session"},
      {{nullptr, nullptr, nullptr, "1 ", -1}, 0, "desktop"},
  };
  for (const Case& c : cases) {
    const char* reason = nullptr;
    EXPECT_EQ(psx_game_mode_detect(&c.env, &reason), c.result) << c.reason;
    EXPECT_STREQ(reason, c.reason);
  }
  const char* reason = nullptr;
  EXPECT_EQ(psx_game_mode_detect(nullptr, &reason), 0);
  EXPECT_STREQ(reason, "no environment");
  PsxGameModeEnv on = {nullptr, nullptr, nullptr, nullptr, 1};
  EXPECT_EQ(psx_game_mode_detect(&on, nullptr), 1);
}
