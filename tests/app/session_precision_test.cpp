// The session's one decision about precise geometry: the configuration, the
// player's own settings, the built-in package's request and the
// environment overrides, in that order of strength, and what it applies.
#include <gtest/gtest.h>

#include <cstdlib>

#include "app/session_precision.h"
#include "config/game_config.h"
#include "config/user_settings.h"
#include "gpu/gpu.h"
#include "gte/pgxp.h"
#include "psx_gte.h"

namespace {

class SessionPrecision : public ::testing::Test {
 protected:
  void SetUp() override {
    // Removed rather than set to "", because an empty variable counts as set and forces its
    // feature off.
    for (const char* v : {"PSX_GEOMETRY_CORRECTION", "PSX_PERSPECTIVE_TEXTURING", "PSX_PGXP_CPU_MODE", "PSX_PGXP_CULLING"})
      unsetenv(v);
    psx_pgxp_session_reset();
  }
  void TearDown() override {
    // Variables and requests are cleared first so that nothing can override the all-zero
    // configuration armed next. That arming switches the process-wide corrections off, which would
    // otherwise carry into later tests.
    SetUp();
    PsxPgxpSessionConfig off{};
    psx_pgxp_session_arm(&off, nullptr);
  }
};

TEST_F(SessionPrecision, DecisionTable) {
  struct Case {
    const char* what;
    // Filled by position: geometry, texture and CPU come first. As the row names show, the ninth
    // value is mod-only, the tenth netplay, and the last two mark settings the player made.
    PsxPgxpSessionConfig c;
    const char* env_geometry;  // null: unset
    // Culling asked for here needs geometry on and no netplay: "1" gives 1 beside "yes", but 0
    // beside "0x" or with the netplay value set.
    const char* env_culling;
    int mod;                   // -1 none, else the culling it asks
    int corrections;           // -1 no call, else the geometry it asks (texture 1)
    PsxPgxpSessionDecision want;
  } cases[] = {
      {"configuration alone", {1, 1, 1, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, nullptr, nullptr, -1, -1, {1, 1, 1, 0}},
      {"mod-only without a request", {1, 1, 1, 0.5f, 1, 0, 0, 0, 1, 0, 0, 0}, nullptr, nullptr, -1, -1, {0, 0, 0, 0}},
      {"mod-only, the player set them", {1, 1, 0, 0.5f, 1, 0, 0, 0, 1, 0, 1, 1}, nullptr, nullptr, -1, -1, {1, 1, 0, 0}},
      {"a request with default corrections", {0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, nullptr, nullptr, 1, -1, {1, 1, 0, 1}},
      {"a request with geometry 0", {0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, nullptr, nullptr, 0, 0, {0, 1, 0, 0}},
      {"empty variable forces off", {1, 1, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, "", nullptr, -1, -1, {0, 1, 0, 0}},
      {"0x forces off", {1, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, "0x", "1", -1, -1, {0, 0, 0, 0}},
      {"yes forces on, culling follows", {0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 0, 0, 0}, "yes", "1", -1, -1, {1, 0, 0, 1}},
      {"no culling under netplay", {0, 0, 0, 0.5f, 1, 0, 0, 0, 0, 1, 0, 0}, "yes", "1", -1, -1, {1, 0, 0, 0}},
  };
  for (const Case& k : cases) {
    // The fixture's own SetUp runs once per test, not per row. Without this call, a row's
    // variables would still be set for the next one.
    SetUp();
    if (k.env_geometry) setenv("PSX_GEOMETRY_CORRECTION", k.env_geometry, 1);
    if (k.env_culling) setenv("PSX_PGXP_CULLING", k.env_culling, 1);
    if (k.mod >= 0) pgxp_mod_request(1, 0, k.mod);
    if (k.corrections >= 0) psx_pgxp_session_request_corrections(k.corrections, 1);
    PsxPgxpSessionReport report{};
    const PsxPgxpSessionDecision d = psx_pgxp_session_arm(&k.c, &report);
    EXPECT_EQ(d.geometry, k.want.geometry) << k.what;
    EXPECT_EQ(d.texture, k.want.texture) << k.what;
    EXPECT_EQ(d.cpu, k.want.cpu) << k.what;
    EXPECT_EQ(d.culling, k.want.culling) << k.what;
    // What was decided is what was applied.
    EXPECT_EQ(gte_geometry_correction_enabled(), d.geometry) << k.what;
    EXPECT_EQ(gpu_texture_correction_enabled(), d.texture) << k.what;
    EXPECT_EQ(pgxp_cpu_mode(), d.cpu) << k.what;
    EXPECT_EQ(pgxp_culling(), d.culling) << k.what;
    // -1 means unset. Otherwise the first character decides: "" and "0x" report 0, "yes" reports
    // 1.
    EXPECT_EQ(report.env_geometry, k.env_geometry ? (k.env_geometry[0] && k.env_geometry[0] != '0') : -1) << k.what;
    // The requests are consumed.
    EXPECT_EQ(pgxp_mod_requested(nullptr, nullptr), 0) << k.what;
  }
}

TEST_F(SessionPrecision, TolerancesAndThePlayersSettings) {
  TavrunV4::RuntimeConfig rc;
  rc.geometry_correction = false;
  rc.pgxp_tolerance = 2.0;
  rc.has_pgxp_tolerance = true;
  TavrunV4::UserSettings u;
  // The player's "true" has to beat the configuration's false, and "-1" its 2.0. Texture is left
  // out, so its player-set flag must stay 0.
  u.extra_player_settings["video.geometry_correction"] = "true";
  u.extra_player_settings["video.pgxp_tolerance"] = "-1";
  u.extra_player_settings["video.pgxp_preserve_projection"] = "true";
  const PsxPgxpSessionConfig c = session_precision_config(rc, &u, false);
  EXPECT_EQ(c.geometry_correction, 1);
  EXPECT_EQ(c.player_geometry_set, 1);
  EXPECT_EQ(c.player_texture_set, 0);
  EXPECT_EQ(c.tolerance_set, 1);
  // A negative tolerance is a legal value and must arrive unclamped, both here and after arming.
  EXPECT_EQ(c.pgxp_tolerance, -1.0f);
  EXPECT_EQ(c.pgxp_preserve_projection, 1);
  psx_pgxp_session_arm(&c, nullptr);
  EXPECT_EQ(pgxp_tolerance(), -1.0f);
  EXPECT_EQ(pgxp_preserve_projection(), 1);
  // Without a set tolerance the default 0.5 and position fallback on.
  const PsxPgxpSessionConfig none = session_precision_config(TavrunV4::RuntimeConfig{}, &u, false);
  PsxPgxpSessionConfig plain = none;
  // The set flag decides, not the value: 9.0 must be ignored in favour of 0.5, and likewise the
  // fallback's 0 in favour of 1.
  plain.tolerance_set = 0;
  plain.pgxp_tolerance = 9.0f;
  plain.position_fallback_set = 0;
  plain.pgxp_position_fallback = 0;
  psx_pgxp_session_arm(&plain, nullptr);
  EXPECT_EQ(pgxp_tolerance(), 0.5f);
  EXPECT_EQ(pgxp_position_fallback(), 1);
}

}  // namespace
