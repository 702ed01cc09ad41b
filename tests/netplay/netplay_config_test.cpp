// The session configuration: defaults, the environment over them (with the
// numbers and addresses range-checked), the rollback rule of a registered
// profile, and the Start tracers' lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "netplay/netplay.h"
#include "core/netplay_profile.h"
#include "netplay_internal.h"
#include "netplay_profile_internal.h"

namespace {

// Checks how a session configuration is built and what the Start tracers print. Defaults are
// written first, then a variable that is set may overwrite its field, and a registered profile can
// still pull the mode back to 0. Environment, tracer state and profile registration belong to the
// whole process, so the fixture clears them around every test. Tracer switches are read once, so a
// test that changes one after a query must reset before the change counts. This list drives the
// clearing: a variable set by a test but missing here would leak into the next.
const char* const kVars[] = {"PSX_NETPLAY",       "PSX_NET_SLOT",          "PSX_NET_SLOTS",
                             "PSX_NET_INPUT_PLAYER", "PSX_NET_DELAY",      "PSX_NET_PREDICTION",
                             "PSX_NET_SESSION_ID", "PSX_NET_BIND",          "PSX_NET_PEER",
                             "PSX_NET_TRANSPORT",  "PSX_NET_FORCE_TURN",    "PSX_NET_MODE",
                             "PSX_NET_GUEST_MEMCARD", "PSX_NET_HOST_SPECTATES", "PSX_START_BISECT",
                             "PSX_START_CONSUMER", "PSX_START_BISECT_NO_CATCHUP"};

class NetplayEnv : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  // Also runs between the rows of a table, since a variable, a cached switch or a profile left by
  // one row would decide the result of the next.
  static void clear() {
    for (const char* v : kVars) unsetenv(v);
    netplay_start_diag_reset();
    netplay_profile_reset();
  }
  // Defaults must come first: applying the environment leaves a field alone when its variable is
  // unset or refused, so without them such a field would be indeterminate.
  static PsxNetplayConfig from_env() {
    PsxNetplayConfig c;
    psx_netplay_config_defaults(&c);
    psx_netplay_apply_env(&c);
    return c;
  }
};

TEST_F(NetplayEnv, DefaultsWithNoVariableSet) {
  PsxNetplayConfig c;
  std::memset(&c, 0x5A, sizeof c);  // every byte must be written
  psx_netplay_config_defaults(&c);
  psx_netplay_apply_env(&c);
  // A 32-bit field left unwritten would read 0x5A5A5A5A = 1515870810, and plan_fp would begin with
  // 'Z'.
  EXPECT_EQ(c.enabled, 0);
  EXPECT_EQ(c.slot, 0);
  EXPECT_EQ(c.slots, 2);
  EXPECT_EQ(c.input_player, -1);
  EXPECT_EQ(c.delay, 2);
  EXPECT_EQ(c.prediction, 4);
  EXPECT_EQ(c.session_id, 1u);
  EXPECT_STREQ(c.bind, "0.0.0.0:7777");
  EXPECT_STREQ(c.peer, "");
  EXPECT_EQ(c.transport, 0);
  EXPECT_EQ(c.mode, 0);
  EXPECT_EQ(c.seat_map[8], 0);
  EXPECT_EQ(c.plan_fp[0], '\0');
  // Both calls accept null and return; a dereference would crash the test here.
  psx_netplay_config_defaults(nullptr);
  psx_netplay_apply_env(nullptr);
}

// One variable at a time, and the field it must leave behind.
TEST_F(NetplayEnv, EachVariableSetsItsField) {
  struct Case {
    const char* var;
    const char* value;
    // A pointer to member lets one table check a different field per row, through
    // from_env().*k.field.
    int32_t PsxNetplayConfig::*field;
    int32_t want;
  };
  // The spelling of words matters row by row: "ICE" and "lan" are taken but "Lan" is not, and
  // "rbx" shows that a matching prefix is not enough. Rows that want the default value stand for a
  // word that changes nothing.
  const Case cases[] = {
      {"PSX_NETPLAY", "yes", &PsxNetplayConfig::enabled, 1},
      {"PSX_NETPLAY", "0", &PsxNetplayConfig::enabled, 0},
      {"PSX_NET_SLOT", "3", &PsxNetplayConfig::slot, 3},
      {"PSX_NET_SLOTS", "4", &PsxNetplayConfig::slots, 4},
      {"PSX_NET_INPUT_PLAYER", "1", &PsxNetplayConfig::input_player, 1},
      {"PSX_NET_DELAY", "0", &PsxNetplayConfig::delay, 0},
      {"PSX_NET_DELAY", "20", &PsxNetplayConfig::delay, 20},
      {"PSX_NET_PREDICTION", "16", &PsxNetplayConfig::prediction, 16},
      {"PSX_NET_TRANSPORT", "ICE", &PsxNetplayConfig::transport, 1},
      {"PSX_NET_TRANSPORT", "lan", &PsxNetplayConfig::transport, 2},
      {"PSX_NET_TRANSPORT", "Lan", &PsxNetplayConfig::transport, 0},
      {"PSX_NET_FORCE_TURN", "1", &PsxNetplayConfig::force_turn, 1},
      {"PSX_NET_MODE", "rb", &PsxNetplayConfig::mode, 1},
      {"PSX_NET_MODE", "rollback", &PsxNetplayConfig::mode, 1},
      {"PSX_NET_MODE", "rbx", &PsxNetplayConfig::mode, 0},
      {"PSX_NET_MODE", "RB", &PsxNetplayConfig::mode, 0},
      {"PSX_NET_GUEST_MEMCARD", "0", &PsxNetplayConfig::guest_memcard, 0},
      {"PSX_NET_GUEST_MEMCARD", "x", &PsxNetplayConfig::guest_memcard, 1},
      {"PSX_NET_HOST_SPECTATES", "1", &PsxNetplayConfig::host_spectates, 1},
  };
  for (const Case& k : cases) {
    clear();
    setenv(k.var, k.value, 1);
    EXPECT_EQ(from_env().*k.field, k.want) << k.var << "=" << k.value;
  }
  clear();
  setenv("PSX_NET_MODE", "rb", 1);
  PsxNetplayConfig c = from_env();
  // Applied over a configuration whose mode is already 1. From the defaults, mode 0 would not tell
  // an accepted "delay-sync" from an ignored one.
  setenv("PSX_NET_MODE", "delay-sync", 1);
  psx_netplay_apply_env(&c);
  EXPECT_EQ(c.mode, 0);
  setenv("PSX_NET_GUEST_MEMCARD", "", 1);  // empty counts as unset
  // Set to 1 by hand so that reading the empty string as 0 would show.
  c.guest_memcard = 1;
  psx_netplay_apply_env(&c);
  EXPECT_EQ(c.guest_memcard, 1);
}

// A malformed or out-of-range value is refused by name and the field keeps
// its value; it is never read as 0.
TEST_F(NetplayEnv, NumbersAndAddressesOutOfRangeAreRefusedByName) {
  struct Case {
    const char* var;
    const char* value;
  };
  // Most rows sit one step past a limit: delay 21 where 20 is accepted, prediction 17 where 16 is,
  // input player -2 where -1 is the default, session 4294967296 = 2^32, ports 0 and 65536. The
  // blanks around 3 show that the whole string must be the number.
  const Case refused[] = {{"PSX_NET_DELAY", "abc"},        {"PSX_NET_DELAY", "21"},
                          {"PSX_NET_DELAY", "-1"},         {"PSX_NET_DELAY", " 3"},
                          {"PSX_NET_DELAY", "3 "},         {"PSX_NET_PREDICTION", "17"},
                          {"PSX_NET_SLOTS", "0"},          {"PSX_NET_SLOTS", "33"},
                          {"PSX_NET_SLOT", "32"},          {"PSX_NET_INPUT_PLAYER", "-2"},
                          {"PSX_NET_SESSION_ID", "4294967296"}, {"PSX_NET_SESSION_ID", "-1"},
                          {"PSX_NET_BIND", "0.0.0.0"},     {"PSX_NET_BIND", "0.0.0.0:0"},
                          {"PSX_NET_BIND", "0.0.0.0:65536"}, {"PSX_NET_PEER", "10.0.0.2:x"}};
  for (const Case& k : refused) {
    clear();
    setenv(k.var, k.value, 1);
    testing::internal::CaptureStderr();
    const PsxNetplayConfig c = from_env();
    const std::string err = testing::internal::GetCapturedStderr();
    PsxNetplayConfig d;
    psx_netplay_config_defaults(&d);
    // Compares the whole struct, so a refused value that disturbs another field shows too. This
    // relies on the defaults writing every byte, because neither c nor d is cleared beforehand.
    EXPECT_EQ(std::memcmp(&c, &d, sizeof c), 0) << k.var << "=" << k.value;
    EXPECT_NE(err.find(std::string("tavrun: ") + k.var + "=\"" + k.value + "\" ignored"), std::string::npos) << err;
  }
  clear();
  // The accepted side of the same limits: 2^32 - 1 for the session, ports 1 and 65535. A bind
  // address may leave the host empty, and the text is stored as given.
  setenv("PSX_NET_SESSION_ID", "4294967295", 1);
  setenv("PSX_NET_BIND", ":1", 1);
  setenv("PSX_NET_PEER", "192.168.1.20:65535", 1);
  const PsxNetplayConfig c = from_env();
  EXPECT_EQ(c.session_id, 4294967295u);
  EXPECT_STREQ(c.bind, ":1");
  EXPECT_STREQ(c.peer, "192.168.1.20:65535");
}

TEST_F(NetplayEnv, AddressesKeepAtMost63Characters) {
  char field[64];
  // No terminator is left in the field, so the copy has to write its own at index 63, after 63 of
  // the 100 characters.
  std::memset(field, 'z', sizeof field);
  const std::string longer(100, 'h');
  psx_netplay_copy_address(field, longer.c_str());
  EXPECT_EQ(std::string(field), longer.substr(0, 63));
  // Null clears the earlier address instead of leaving it in place.
  psx_netplay_copy_address(field, nullptr);
  EXPECT_STREQ(field, "");
  // Through the environment an address must fit whole with its port: a
  // cut one would name another port.
  setenv("PSX_NET_BIND", (std::string(70, 'h') + ":7777").c_str(), 1);
  testing::internal::CaptureStderr();
  // 70 + 5 = 75 characters do not fit in 63, so the value is refused and the default stays.
  EXPECT_STREQ(from_env().bind, "0.0.0.0:7777");
  EXPECT_NE(testing::internal::GetCapturedStderr().find("PSX_NET_BIND"), std::string::npos);
}

TEST_F(NetplayEnv, AProfileWithoutRollbackForcesLockstep) {
  setenv("PSX_NET_MODE", "rollback", 1);
  // Proves that the variable works without a profile, so the 0 below can only come from the
  // registration.
  EXPECT_EQ(from_env().mode, 1);
  // Static storage outlives the test body, so the profile still exists when TearDown resets the
  // registration. Fields not assigned below are zero, and savestates alone does not earn rollback.
  static RODAreNetplayProfile lockstep{};
  lockstep.simulation_plugin = "game.sim";
  lockstep.version = "1.0";
  lockstep.savestates = 1;
  ASSERT_EQ(psx_mod_register_netplay_profile(&lockstep), 1);
  // The variable still says rollback; the profile wins over it.
  EXPECT_EQ(from_env().mode, 0);
}

TEST_F(NetplayEnv, StartSwitchesAreOnOnlyForExactlyOne) {
  const struct {
    const char* value;
    int on;
  } cases[] = {{"1", 1}, {"true", 0}, {"11", 0}, {"", 0}, {"0", 0}};
  for (const auto& k : cases) {
    clear();
    setenv("PSX_START_BISECT", k.value, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_start_bisect_enabled(), k.on) << k.value;
    const std::string err = testing::internal::GetCapturedStderr();
    // The notice must open the captured text exactly when the switch is on; for the other values
    // find returns something other than 0.
    EXPECT_EQ(err.find("tavrun: start-bisect ON (PSX_START_BISECT=1") == 0, k.on == 1) << err;
  }
  // Read once: a later change of the variable is not seen.
  setenv("PSX_START_BISECT", "1", 1);
  // The last row, "0", was cached by its query and still answers here.
  EXPECT_EQ(psx_start_bisect_enabled(), 0);
  setenv("PSX_START_BISECT_NO_CATCHUP", "1", 1);
  testing::internal::CaptureStderr();
  // Not queried since the last clear, so this switch still reads its variable, and it works while
  // the main one is cached as off.
  EXPECT_EQ(psx_start_bisect_no_catchup(), 1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tavrun: start-bisect NO catch-up budget\n");
  EXPECT_EQ(psx_start_bisect_no_gc_update_in_admit(), 0);
}

TEST_F(NetplayEnv, BisectLinesNumberTheirSamples) {
  psx_start_bisect_log("offline", 1, 1, 0, 0, 1, 1, 0, 0);  // off: nothing
  setenv("PSX_START_BISECT", "1", 1);
  // The call above has already read the switch as off; without this reset the new value would go
  // unseen.
  netplay_start_diag_reset();
  testing::internal::CaptureStderr();
  // The flags print as na when negative, 0 when zero and 1 otherwise: here deb -1 gives na, sio 5
  // gives 1 and resim 2 gives 1. The next call passes a null path, printed as "?".
  psx_start_bisect_log("offline", 7, 1, 0, -1, 5, 1, 0, 2);
  psx_start_bisect_log(nullptr, 8, -3, 1, 1, 0, 0, 1, 0);
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> lines;
  for (size_t a = 0, b; (b = err.find('\n', a)) != std::string::npos; a = b + 1) lines.push_back(err.substr(a, b - a));
  ASSERT_EQ(lines.size(), 3u) << err;  // the notice and two samples
  // The wall time differs on each run, so its field is cut out, from its leading blank up to the
  // next one, before the lines are compared.
  const auto strip_wall = [](std::string s) {
    const size_t w = s.find(" wall_ms=");
    const size_t e = s.find(' ', w + 1);
    return s.erase(w, e - w);
  };
  EXPECT_EQ(strip_wall(lines[1]),
            "tavrun: start-bisect n=1 mode=offline path=offline sim=7 sdl=1 cap=0 deb=na sio=1 latch=1 tip_hold=0 "
            "resim=1");
  EXPECT_EQ(strip_wall(lines[2]),
            "tavrun: start-bisect n=2 mode=offline path=? sim=8 sdl=na cap=1 deb=1 sio=0 latch=0 tip_hold=1 resim=0");
}

TEST_F(NetplayEnv, ConsumerLinesShowEdgesAndSkipRepeats) {
  // 0 means the tracer is off; once it is on, the frames count from 1.
  EXPECT_EQ(psx_start_consumer_offline_frame(), 0u);
  setenv("PSX_START_CONSUMER", "1", 1);
  netplay_start_diag_reset();
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_start_consumer_offline_frame(), 1u);
  EXPECT_EQ(psx_start_consumer_offline_frame(), 2u);
  // Start is bit 3, active low: 0xFFF7 holds it.
  psx_start_consumer_note(0, 10, 0xFFFF);  // first: "-"
  psx_start_consumer_note(0, 10, 0xFFFF);  // same frame, same state: no line
  psx_start_consumer_note(0, 10, 0xFFF7);  // same frame, pressed: down arrow
  psx_start_consumer_note(0, 11, 0xFFF7);  // new frame, unchanged: "-"
  psx_start_consumer_note(0, 12, 0xFFFF);  // released: up arrow
  // Start is held, yet the edge is "-", because slot 1 has no earlier state to compare with.
  psx_start_consumer_note(1, 12, 0xFFF7);  // slot 1 has its own history
  psx_start_consumer_note(2, 12, 0xFFF7);  // no slot 2
  const std::string err = testing::internal::GetCapturedStderr();
  std::vector<std::string> edges;
  // " edge=" is 6 characters, so the value runs from a + 6 to the next blank. Stepping a by one
  // keeps find from returning the same match again.
  for (size_t a = 0; (a = err.find(" edge=", a)) != std::string::npos; ++a)
    edges.push_back(err.substr(a + 6, err.find(' ', a + 6) - a - 6));
  EXPECT_EQ(edges, (std::vector<std::string>{"-", "\xE2\x86\x93", "-", "\xE2\x86\x91", "-"})) << err;
  // Seven calls give n=5: neither the repeat nor the call for slot 2 takes a number.
  EXPECT_NE(err.find("tavrun: start-consumer n=5 mode=offline sim=12 slot=1 start=1 edge=- buttons=fff7 wall_ms="),
            std::string::npos)
      << err;
}

TEST_F(NetplayEnv, DiagnosticsSnapshotSaysOff) {
  char arch[8];
  // Preset to 9 so that the zeros below must have been written by the call.
  int max_players = 9, players = 9;
  EXPECT_EQ(psx_netplay_diag_snapshot(arch, sizeof arch, &max_players, &players), 0);
  EXPECT_STREQ(arch, "off");
  EXPECT_EQ(max_players, 0);
  EXPECT_EQ(players, 0);
  // Two bytes hold one character and the terminator, so "off" is cut to "o". The count pointers
  // may be null.
  char two[2] = {'x', 'x'};
  psx_netplay_diag_snapshot(two, sizeof two, nullptr, nullptr);
  EXPECT_STREQ(two, "o");
}

}  // namespace
