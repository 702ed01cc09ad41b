// The game's cheats over the booted core's RAM: each vertical blank writes
// the values of the cheats the plan holds, and nothing else; without a
// usable plan or in an own-view netplay session nothing is written.
#include "mods/vellum_tide_cheats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "plugin_fixture.h"

using namespace TavrunV4;

namespace {

const char* const kCredits = "game.vellum-tide-cheats.infinite-credits";
const char* const kOptions = "game.vellum-tide-cheats.all-options";
const char* const kSecret = "game.vellum-tide-cheats.secret-mode";

// The three variables, read as bytes from the bus: credits, the options
// mask and the two bytes of the secret-mode halfword.
struct Ram {
  uint32_t credits, options, secret_lo, secret_hi, beside;
  bool operator==(const Ram&) const = default;
};

Ram read_ram() {
  return {psx_read_byte(0x1006F), psx_read_byte(0x10073), psx_read_byte(0x1002A), psx_read_byte(0x1002B),
          psx_read_byte(0x1002C)};
}

void fill_ram(uint8_t value) {
  for (uint32_t a : {0x1006Fu, 0x10073u, 0x1002Au, 0x1002Bu, 0x1002Cu}) psx_host_write_byte(a, value);
}

class Cheats : public plugfix::PluginPlan {
 protected:
  void SetUp() override {
    PluginPlan::SetUp();
    register_vellum_tide_cheats();
  }
};

}  // namespace

TEST_F(Cheats, AVblankWritesTheCheatsOfThePlanOnly) {
  struct Case {
    std::vector<std::string> plan;
    bool own_view;
    bool plan_ok;
    Ram after;
  };
  const Case cases[] = {
      {{kCredits, kOptions, kSecret}, false, true, {9, 0xFF, 0xFF, 0xFF, 0x11}},
      {{kCredits}, false, true, {9, 0x11, 0x11, 0x11, 0x11}},
      {{kSecret}, false, true, {0x11, 0x11, 0xFF, 0xFF, 0x11}},
      {{}, false, true, {0x11, 0x11, 0x11, 0x11, 0x11}},
      {{kCredits, kOptions, kSecret}, true, true, {0x11, 0x11, 0x11, 0x11, 0x11}},
      {{kCredits, kOptions, kSecret}, false, false, {0x11, 0x11, 0x11, 0x11, 0x11}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.plan.size()) + " cheats, own view " + std::to_string(c.own_view) + ", ok " +
                 std::to_string(c.plan_ok));
    plan(c.plan);
    state().plan.ok = c.plan_ok;
    state().netplay_own_view = c.own_view;
    fill_ram(0x11);
    mod_runtime_on_vblank();
    EXPECT_EQ(read_ram(), c.after);
  }
}

TEST_F(Cheats, TheValueComesBackAtEveryVblankAndStaysAfterThePlanDropsIt) {
  plan({kCredits});
  for (uint8_t stored : {0, 1, 250}) {
    SCOPED_TRACE(int{stored});
    psx_host_write_byte(0x1006F, stored);
    mod_runtime_on_vblank();
    EXPECT_EQ(psx_read_byte(0x1006F), 9u);
  }
  // A plan without the cheat leaves the last value until the game changes it.
  plan({});
  mod_runtime_on_vblank();
  EXPECT_EQ(psx_read_byte(0x1006F), 9u);
  psx_host_write_byte(0x1006F, 4);
  mod_runtime_on_vblank();
  EXPECT_EQ(psx_read_byte(0x1006F), 4u);
}
