// The built-in packages as the player gets them: the manifests the program
// ships are installed in a scratch mods folder, every feature is switched
// on and committed, and each plugin's requests to the host are read back
// after activation, for options as the plan holds them (missing, malformed
// or out of range included).
#include "app/mod_builtin_packages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <string>

#include "app/host_frame_settings.h"
#include "app/host_look.h"
#include "app/host_resolution.h"
#include "app/host_setters.h"
#include "app/mod_hd_textures.h"
#include "core/ram_geometry.h"
#include "core_fixture.h"
#include "devices/spu_shadow.h"
#include "debug/debug_server.h"
#include "gpu/gpu_backend.h"
#include "gte/pgxp.h"
#include "mod_plugins_internal.h"
#include "mods/mod_enhancement_requests.h"
#include "mods/mod_options.h"
#include "mods/mod_registry.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "textures/gpu_hd_textures.h"

using namespace TavrunV4;
namespace fs = std::filesystem;

namespace {

// TAVRUN_SOURCE_DIR is set by the build, so the tests read the manifests of the source tree. The
// same folder is the copy source in SetUp and the root that the audit scans.
const fs::path kShipped = fs::path(TAVRUN_SOURCE_DIR) / "assets" / "mods" / "bundled";

// The plugin ids the program registers, by hand from the package table.
const char* const kBuiltinIds[] = {
    "psx.cd-speed",         "psx.fast-loading",   "psx.debug-server",
    "psx.pgxp",             "psx.bezel",          "psx.8mb-ram",
    "psx.hd-textures",      "psx.crt-filter",     "psx.image-filtering",
    "psx.enhanced-audio",   "psx.rewind",         "psx.internal-resolution",
    "psx.post-processing",  "game.vellum-tide-cheats.infinite-credits",
    "game.vellum-tide-cheats.all-options",         "game.vellum-tide-cheats.secret-mode"};

// Option texts of one feature as the plan holds them; "" removes one.
using Values = std::map<std::string, std::string>;

// Each test starts from a committed plan with the psx. packages on. It then edits the options in
// state().plan with set() and calls start(), which activates the plugins against the edited plan
// without another commit.
class Builtins : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    coretest::boot(&cpu_);
    mod_register_builtin_packages();
    fs::create_directories(root() / "mods" / "bundled");
    fs::copy(kShipped, root() / "mods" / "bundled", fs::copy_options::recursive);
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = mod_runtime_initialize(root() / "mods", "TAVR-00001", 0x80010000u, {}, &error);
    ModPackageManager& mm = state().manager;
    // The prefix test leaves out packages whose id does not begin with "psx.", so the game's
    // cheats stay off. Once ok is false nothing more is enabled, and error keeps the message of
    // the step that failed.
    for (const auto& [id, versions] : mm.catalog)
      if (id.rfind("psx.", 0) == 0)
        for (const ModFeature& f : versions.begin()->second.features)
          ok = ok && mm.set_feature_enabled(id, f.id, true, &error);
    // The commit is skipped when a feature could not be enabled, so that error is not overwritten
    // here.
    ok = ok && mod_runtime_commit({}, &error, true);
    // Both captures end before the assertions. A failing ASSERT returns from SetUp at once, and
    // GoogleTest aborts when a second capture of the same stream begins while one is open.
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error << err;
    // kBuiltinIds holds 13 ids that begin with "psx." and three cheat ids; the plan has the 13
    // alone.
    ASSERT_EQ(state().plan.plugins.size(), 13u);
  }
  // The requests, appliers and RAM size are process-wide and would leak into the next test.
  // GoogleTest also runs this after a fatal failure in SetUp, so it cannot count on a complete
  // start.
  void TearDown() override {
    reset_plugin_runtime();
    psx_host_enh_reset();
    // Some tests install their own appliers. Without these two lines a live option change in a
    // later test would still reach them.
    psx_host_enh_set_live_applier(nullptr);
    psx_host_enh_set_resolution_applier(nullptr);
    host_setters_session_reset();
    debug_server_request(0);
    gpu_hd_textures_shutdown();
    psx_mod_set_main_ram_8mb(0);
    state().initialized = false;
    ModsFolder::TearDown();
  }
  // Sets the options of package's feature in the committed plan.
  static void set(const std::string& package, const std::string& feature, const Values& values) {
    // The operator[] calls create a missing selection. Values are merged key by key: an option
    // that is not named keeps the text of the previous call, and an empty text is stored under its
    // key like any other.
    ModFeatureSelection& fs_sel = state().plan.selections[package].features[feature];
    for (const auto& [k, v] : values) fs_sel.values[k] = v;
  }
  // A session start: the host's requests cleared, then every plugin of the
  // plan activated. Returns standard output and error together.
  static std::string start() {
    // The clearing comes before the activation, so that a refused or absent request reads as unset
    // and not as the value of the case before. The two take calls below serve the same end, and
    // their answers are dropped.
    host_setters_session_reset();
    (void)pgxp_mod_request_take(nullptr, nullptr);
    int32_t g = 0, t = 0;
    (void)pgxp_session_corrections_take(&g, &t);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    // The plugins read their options from the plan at this point, so set() has to come before
    // start().
    mod_runtime_activate_plugins();
    return testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  }
  // The result is a copy of the requests as they stand now; after another start or a live change
  // it has to be fetched again.
  static PsxHostEnhRequests requests() {
    PsxHostEnhRequests r{};
    psx_host_enh_requests(&r);
    return r;
  }
  // The core is booted with a pointer to this object, so it is a member that lives as long as the
  // test and not a local of SetUp.
  CPUState cpu_;
};

}  // namespace

TEST_F(Builtins, EveryIdIsRegisteredAndEveryShippedManifestNamesOnlyThem) {
  for (const char* id : kBuiltinIds) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(mod_plugin_registered(id));
  }
  const ModPluginAudit audit = mod_audit_registered_plugins({kShipped});
  // The streamed front() is evaluated only when the expectation fails, and then the list has at
  // least one entry.
  EXPECT_TRUE(audit.errors.empty()) << audit.errors.front();
  EXPECT_EQ(audit.manifests, 14u);
  // Comparing as sets ignores order and repeats. There are 16 ids for 14 manifests, so some
  // manifest declares more than one plugin.
  EXPECT_EQ(std::set<std::string>(audit.declared.begin(), audit.declared.end()),
            std::set<std::string>(std::begin(kBuiltinIds), std::end(kBuiltinIds)));
  // A second registration changes nothing.
  mod_register_builtin_packages();
  // SetUp has already registered the packages once. Comparing the count, 16, would show an id that
  // was listed twice.
  EXPECT_EQ(mod_registered_plugin_ids().size(), std::size(kBuiltinIds));
}

TEST_F(Builtins, DiscSpeedFollowsItsOptionsAndTheHostRefusesTooFast) {
  struct Case {
    Values values;
    // In the expected values -1 means that no request is left, as after a refusal. Instant mode
    // goes with divisor 0 and a budget; otherwise the divisor is the multiplier and instant is -1.
    int32_t divisor, instant;
    const char* message;  // on the console, or ""
  };
  // A multiplier that does not parse becomes 4, and a budget below 1 becomes 32. A number that
  // parses but is too large is passed on and refused by the host: 5000 and 300 end as -1 and -1
  // with a message, not as the defaults.
  const Case cases[] = {
      {{{"instant", "false"}, {"multiplier", "8"}}, 8, -1, ""},
      {{{"instant", "false"}, {"multiplier", "2x"}}, 4, -1, ""},  // not a whole number
      {{{"instant", ""}, {"multiplier", ""}}, 4, -1, ""},         // nothing set
      {{{"instant", "TRUE"}, {"multiplier", "3"}}, 3, -1, ""},    // "true" exactly
      {{{"instant", "true"}, {"instant_budget", "100"}}, 0, 100, ""},
      {{{"instant", "true"}, {"instant_budget", "0"}}, 0, 32, ""},
      {{{"instant", "true"}, {"instant_budget", "-3"}}, 0, 32, ""},
      {{{"instant", "false"}, {"multiplier", "5000"}}, -1, -1,
       "tavrun: mod rejected disc speed (divisor 5000, instant budget 0)"},
      {{{"instant", "true"}, {"instant_budget", "300"}}, -1, -1,
       "tavrun: mod rejected disc speed (divisor 0, instant budget 300)"},
  };
  // Each round first blanks all three options, because set() merges: a row without instant_budget
  // would otherwise run with the budget of the row before.
  for (const Case& c : cases) {
    // The map is ordered by key, so the trace shows instant first and then instant_budget or
    // multiplier. Taking the second entry is valid because each row has at least two.
    SCOPED_TRACE(c.values.begin()->second + " " + std::next(c.values.begin())->second);
    set("psx.enhancement.cd-speed", "cd-speed", {{"instant", ""}, {"multiplier", ""}, {"instant_budget", ""}});
    set("psx.enhancement.cd-speed", "cd-speed", c.values);
    const std::string out = start();
    EXPECT_EQ(g_mod_disc_speed_divisor, c.divisor);
    EXPECT_EQ(g_mod_disc_instant_rate, c.instant);
    if (*c.message) { EXPECT_NE(out.find(c.message), std::string::npos) << out; }
    // This checks both directions: a refused case must log the refusal and an accepted one must
    // not.
    EXPECT_EQ(out.find("rejected disc speed") != std::string::npos, *c.message != '\0') << out;
  }
}

TEST_F(Builtins, FastLoadingAsksForItsMultiplierOrNoCap) {
  struct Case {
    Values values;
    int32_t multiplier;
    bool refused;
  };
  // With uncapped at "true" the multiplier is ignored, so "9" gives 0, which stands for no cap.
  // Text that is not wholly a number gives 4, while 2000 parses and is refused by the host.
  const Case cases[] = {
      {{{"uncapped", "true"}, {"multiplier", "9"}}, 0, false},
      {{{"uncapped", "false"}, {"multiplier", "16"}}, 16, false},
      {{{"uncapped", ""}, {"multiplier", "abc"}}, 4, false},
      {{{"uncapped", ""}, {"multiplier", "16 "}}, 4, false},  // something after the number
      {{{"uncapped", ""}, {"multiplier", "2000"}}, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.at("multiplier"));
    set("psx.enhancement.fast-loading", "fast-loading", c.values);
    const std::string out = start();
    EXPECT_EQ(g_mod_load_wall_multiplier, c.multiplier);
    // A refusal leaves both values unset: the release frames stay at -1 together with the
    // multiplier. An accepted request sets them to 0.
    EXPECT_EQ(g_mod_load_release_frames, c.refused ? -1 : 0);
    EXPECT_EQ(out.find("tavrun: mod rejected load acceleration (multiplier 2000, release frames 0)") !=
                  std::string::npos,
              c.refused)
        << out;
  }
}

TEST_F(Builtins, PrecisionGeometryCorrectsUnlessTurnedOffAndTracksOnlyWhenAsked) {
  struct Case {
    Values values;
    int32_t cpu, culling, geometry, perspective;
  };
  // The two pairs of options read unknown text in opposite ways. Tracking and culling turn on for
  // exactly "true", so "yes" and "1" leave them at 0; the corrections turn off for exactly
  // "false", so "off" and "FALSE" leave them at 1.
  const Case cases[] = {
      {{{"cpu_mode", ""}, {"culling", ""}, {"geometry", ""}, {"perspective", ""}}, 0, 0, 1, 1},
      {{{"cpu_mode", "true"}, {"culling", "true"}, {"geometry", "false"}, {"perspective", "false"}}, 1, 1, 0, 0},
      {{{"cpu_mode", "yes"}, {"culling", "1"}, {"geometry", "off"}, {"perspective", "FALSE"}}, 0, 0, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.values.at("cpu_mode"));
    set("psx.enhancement.pgxp", "pgxp", c.values);
    start();
    // The -1 start values cannot come from a switch that is 0 or 1, so an output the call did not
    // write would show.
    int32_t cpu = -1, culling = -1, geometry = -1, perspective = -1;
    // The answer is 1 even where both values are 0: having asked is reported apart from what was
    // asked.
    EXPECT_EQ(pgxp_mod_requested(&cpu, &culling), 1);
    EXPECT_EQ(cpu, c.cpu);
    EXPECT_EQ(culling, c.culling);
    EXPECT_EQ(pgxp_session_corrections_take(&geometry, &perspective), 1);
    EXPECT_EQ(geometry, c.geometry);
    EXPECT_EQ(perspective, c.perspective);
  }
}

TEST_F(Builtins, TheSwitchesWithoutOptionsAndTheArtworkAndTexturePackSay) {
  const std::string out = start();
  EXPECT_EQ(debug_server_requested(), 1);
  EXPECT_EQ(requests().audio_requested, 1);
  // The RAM request takes effect when memory is set up; put back at once.
  psx_ram_apply_size_request();
  // 0x800000 bytes are 8 MiB, and 0x200000 below are the console's normal 2 MiB. The size changes
  // when the request is applied, so going back also takes a request followed by an apply.
  EXPECT_EQ(memory_get_ram_bytes(), 0x800000u);
  psx_mod_set_main_ram_8mb(0);
  psx_ram_apply_size_request();
  EXPECT_EQ(memory_get_ram_bytes(), 0x200000u);
  // The package's own artwork is its default.
  const fs::path shipped = root() / "mods" / "bundled" / "psx.enhancement.bezel" / "1.0.0" / "artwork.png";
  // The files are compared by identity and not by spelling, so a symbolic link in the path of the
  // scratch folder does not matter.
  EXPECT_TRUE(fs::equivalent(fs::path(g_bezel_path), shipped)) << g_bezel_path;
  EXPECT_NE(out.find("tavrun: mod selected bezel artwork " + g_bezel_path), std::string::npos) << out;
  // Without any, the plugin only says so.
  auto& plan_resources = state().plan.resources;
  // This is a copy, since the erase below changes the plan's own list, which is put back
  // afterwards for the last part of the test.
  const std::vector<ModResolution::Resource> kept = plan_resources;
  plan_resources.erase(std::remove_if(plan_resources.begin(), plan_resources.end(),
                                      [](const ModResolution::Resource& r) { return r.resource_id == "artwork"; }),
                       plan_resources.end());
  const std::string bare = start();
  EXPECT_NE(bare.find("tavrun: bezel artwork enabled with no image selected"), std::string::npos) << bare;
  // The path chosen by the first start must not survive a start that selects no image.
  EXPECT_TRUE(g_bezel_path.empty());
  plan_resources = kept;
  // With artwork chosen, the host takes its path.
  const fs::path art = root() / "art.png";
  // The content is no real image. The test checks the path that the host takes and the message,
  // not the picture.
  modfix::write_file(art, "png");
  ModFeatureSelection& fs_sel = state().plan.selections["psx.enhancement.bezel"].features["bezel"];
  // The path is held twice, in the selection and in the plan's resolved resources, and both are
  // changed so that they agree.
  fs_sel.resources["artwork"] = art.string();
  for (ModResolution::Resource& r : state().plan.resources)
    if (r.package_id == "psx.enhancement.bezel" && r.resource_id == "artwork") r.path = art;
  const bool listed = std::any_of(state().plan.resources.begin(), state().plan.resources.end(),
                                  [](const ModResolution::Resource& r) { return r.resource_id == "artwork"; });
  if (!listed) state().plan.resources.push_back({"psx.enhancement.bezel", "bezel", "artwork", art, "", "", nullptr});
  const std::string with_art = start();
  EXPECT_EQ(g_bezel_path, art.string());
  EXPECT_NE(with_art.find("tavrun: mod selected bezel artwork " + art.string()), std::string::npos) << with_art;
}

TEST_F(Builtins, PictureRequestsParseTheirOptions) {
  set("psx.enhancement.image-filtering", "image-filtering",
      {{"smoothing", "sharp"}, {"texture_filtering", "xbr"}, {"fmv_filtering", "bicubic"}, {"dithering", "fine"}});
  set("psx.enhancement.crt-filter", "crt-filter",
      {{"screen_model", std::string(32, 'c')}, {"scanlines", "off"}, {"scanline_strength", "70"}});
  set("psx.enhancement.post-processing", "post-processing",
      {{"antialiasing", "fxaa_hq"}, {"bloom", "on"}, {"bloom_strength", "300"}, {"shader", "off"}});
  set("psx.enhancement.internal-resolution", "internal-resolution",
      {{"resolution", "8x"}, {"minimum", "native"}, {"supersample", "2"}, {"dynamic_resolution", "on"}});
  set("psx.feature.rewind", "rewind", {{"buffer", "150"}, {"interval", "4"}});
  // All packages are activated together, so one snapshot of the requests shows the result of the
  // five option sets above.
  start();
  PsxHostEnhRequests r = requests();
  EXPECT_EQ(r.image_requested, 1);
  EXPECT_EQ(r.image_smoothing, 0);
  EXPECT_EQ(r.image_texture_filter, 3);
  EXPECT_EQ(r.image_fmv_filter, 3);
  EXPECT_EQ(r.image_dithering, 2);
  // The text needs 33 bytes with its terminating NUL. The request is then left at -1 and not
  // filled from a shortened name.
  EXPECT_EQ(r.crt_screen_kind, -1);  // 32 characters do not fit the 32-byte buffer
  EXPECT_EQ(r.crt_scanlines, 0);
  EXPECT_EQ(r.crt_scanline_strength, 70);
  EXPECT_EQ(r.post_antialiasing, 2);
  EXPECT_EQ(r.post_bloom, 1);
  // 300 is out of range and gives the default 25; it is not clamped to the nearest limit. The loop
  // below shows that 200 is still accepted.
  EXPECT_EQ(r.post_bloom_strength, 25);
  EXPECT_EQ(r.post_shader, 0);
  EXPECT_STREQ(r.post_shader_path, "");
  // A fixed factor is coded as a negative number: "8x" is -108 here, and "2x" is -102 in the live
  // test.
  EXPECT_EQ(r.resolution, -108);
  EXPECT_EQ(r.resolution_minimum, 1);
  // Supersampling is kept in thousandths, so "2" becomes 2000.
  EXPECT_EQ(r.resolution_supersample, 2000);
  EXPECT_EQ(r.resolution_dynamic, 2);
  EXPECT_EQ(r.rewind_requested, 1);
  EXPECT_EQ(r.rewind_depth, 150);
  EXPECT_EQ(r.rewind_interval, 4);
  // The same word in capitals, a screen model that fits, bloom strengths
  // with and without leading digits, dynamic resolution left to the host.
  struct Strength {
    const char* text;
    int32_t value;
  };
  // Leading blanks, a plus sign and text after the digits are tolerated: " 40abc" gives 40. Text
  // without leading digits, zero and negative numbers give 25.
  for (const Strength& s : {Strength{" 40abc", 40}, Strength{"x5", 25}, Strength{"+200", 200},
                            Strength{"0", 25}, Strength{"-7", 25}}) {
    SCOPED_TRACE(s.text);
    set("psx.enhancement.image-filtering", "image-filtering", {{"dithering", "FINE"}});
    set("psx.enhancement.crt-filter", "crt-filter", {{"screen_model", "trinitron"}});
    set("psx.enhancement.post-processing", "post-processing", {{"bloom_strength", s.text}});
    set("psx.enhancement.internal-resolution", "internal-resolution", {{"dynamic_resolution", ""}});
    start();
    r = requests();
    // Option words are matched by case: "fine" gave 2 above, while "FINE" is unknown and asks for
    // nothing.
    EXPECT_EQ(r.image_dithering, -1);
    EXPECT_EQ(r.crt_screen_kind, 3);
    EXPECT_EQ(r.post_bloom_strength, s.value);
    // An empty text gives 0, no wish of the package, as opposed to the 2 that "on" gave.
    EXPECT_EQ(r.resolution_dynamic, 0);
  }
}

namespace {
int s_live_applies = 0;
int s_resolution_applies = 0;
void count_live() { ++s_live_applies; }
// A resolution applier returns an int, and the new count serves as a result that is not zero.
int count_resolution() { return ++s_resolution_applies; }
}  // namespace

TEST_F(Builtins, ALiveOptionChangeRequestsAgainAndAppliesAtOnce) {
  start();
  // The counters are cleared after the activation, so they count nothing but the live changes
  // below.
  s_live_applies = s_resolution_applies = 0;
  psx_host_enh_set_live_applier(count_live);
  psx_host_enh_set_resolution_applier(count_resolution);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.image-filtering", "image-filtering", "dithering", "off"), 1);
  EXPECT_EQ(requests().image_dithering, 0);
  EXPECT_EQ(s_live_applies, 1);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "screen_model", "composite"), 1);
  EXPECT_EQ(requests().crt_screen_kind, 2);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.post-processing", "post-processing", "bloom", "on"), 1);
  EXPECT_EQ(requests().post_bloom, 1);
  EXPECT_EQ(s_live_applies, 3);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.internal-resolution", "internal-resolution", "resolution",
                                    "2x"),
            1);
  EXPECT_EQ(requests().resolution, -102);
  EXPECT_EQ(s_resolution_applies, 1);
  // The count is still 3, one for each picture change before it: a resolution change goes to its
  // own applier and does not run the general one as well.
  EXPECT_EQ(s_live_applies, 3);
  // A plugin without an option-changed callback changes nothing live.
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.cd-speed", "cd-speed", "multiplier", "8"), 0);
}

TEST_F(Builtins, TheTexturePackOpensFromThePackResourceWithReplacementsUnlessOff) {
  // The pack resource falls back to the folder the runtime generates for
  // the game; an empty folder is a pack of no replacements.
  const std::string pack = state().manager.feature_resource_path("psx.enhancement.hd-textures", "hd-textures", "pack")
                               .string();
  // This has to stop the test, because the folder is created at this path and the expected log
  // lines are built from it.
  ASSERT_FALSE(pack.empty());
  fs::create_directories(pack);
  struct Case {
    Values values;
    const char* flags;
    int32_t replacements, dump;
  };
  // Replacements stay on unless the text is exactly "false"; dumping starts for exactly "true", so
  // "True" leaves it off.
  const Case cases[] = {
      {{{"replacements", ""}, {"dump", ""}}, "(replacements on, dumping off)", 1, 0},
      {{{"replacements", "false"}, {"dump", "true"}}, "(replacements off, dumping on)", 0, 1},
      {{{"replacements", "true"}, {"dump", "True"}}, "(replacements on, dumping off)", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    set("psx.enhancement.hd-textures", "hd-textures", c.values);
    const std::string out = start();
    EXPECT_NE(out.find("tavrun: HD textures: " + pack + " " + c.flags), std::string::npos) << out;
    GpuHdTexturesDiag diag{};
    gpu_hd_textures_get_diag(&diag);
    EXPECT_EQ(diag.replacements, c.replacements);
    EXPECT_EQ(diag.dump, c.dump);
  }
  // Dumping switches only while a pack is open.
  EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 1);
  GpuHdTexturesDiag diag{};
  gpu_hd_textures_get_diag(&diag);
  EXPECT_EQ(diag.dump, 1);
  // With the pack closed, switching the dump and reloading both answer 0, and the reload also
  // reports to standard error.
  gpu_hd_textures_shutdown();
  EXPECT_EQ(psx_mod_set_hd_texture_dump(1), 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_reload_hd_texture_pack(), 0);
  const std::string reload = testing::internal::GetCapturedStderr();
  // Searching backwards from position 0 can match only at the start, so this tests a prefix.
  EXPECT_EQ(reload.rfind("tavrun: HD textures: ", 0), 0u) << reload;
  // A plan whose pack resource has no path opens nothing.
  for (ModResolution::Resource& r : state().plan.resources)
    if (r.resource_id == "pack") r.path.clear();
  const std::string out = start();
  EXPECT_NE(out.find("tavrun: HD textures require a selected pack folder"), std::string::npos) << out;
  gpu_hd_textures_get_diag(&diag);
  EXPECT_EQ(diag.root == nullptr || *diag.root == '\0', true);
}

TEST_F(Builtins, ASessionStartForgetsWhatTheLastSessionAskedFor) {
  start();
  // These assertions show that there was something to forget; without them the zeros below would
  // prove nothing.
  ASSERT_EQ(debug_server_requested(), 1);
  ASSERT_EQ(requests().audio_requested, 1);
  ASSERT_EQ(requests().crt_requested, 1);
  // The next session's plan holds none of the packages.
  state().plan.plugins.clear();
  start();
  EXPECT_EQ(debug_server_requested(), 0);
  const PsxHostEnhRequests r = requests();
  EXPECT_EQ(r.audio_requested, 0);
  EXPECT_EQ(r.crt_requested, 0);
  EXPECT_EQ(r.post_requested, 0);
  EXPECT_EQ(g_mod_disc_speed_divisor, -1);
}

namespace {
// The host's own look before a session, as game.toml and the player's
// settings leave it; put back after each case.
struct HostLook {
  // The values let a kept setting be told from a replaced one. For example, fmv 2 differs from the
  // 3 that "bicubic" parses to, and aa 1 differs from the 0 that "sharp" brings.
  int screen = 0, scanlines = 0, aa = 1, texfilter = 0, fmv = 2, dithering = 0, spu_hq = 0, post_aa = 0;
  float strength = 0.3f, bloom = 0.0f;
  std::string shader = "chain.pfx";
  void install() const {
    g_video_screen = screen;
    g_video_scanlines = scanlines;
    g_video_scanline_strength = strength;
    g_video_aa = aa;
    g_video_texfilter = texfilter;
    g_video_fmv_filter = fmv;
    g_video_dithering = dithering;
    g_audio_spu_hq = spu_hq;
    g_video_post_aa = post_aa;
    g_video_bloom = bloom;
    g_video_post_shader = shader;
  }
};
}  // namespace

// The enhanced-audio package switches the SPU's enhanced mix: at session
// start (the SPU's reset then reports it on) and live, when its request
// changes and the host applies the requests again; a session without the
// package keeps the title's choice (off here).
TEST_F(Builtins, TheEnhancedAudioPackageSwitchesTheSpuMixAtStartAndLive) {
  // The variable is removed so that the result does not depend on the shell that runs the tests.
  unsetenv("PSX_AUDIO_SHADOW");
  const HostLook title;
  title.install();
  // This records the globals just installed as the title's look, the base onto which requests are
  // merged, so install() has to come first.
  title_look_from_session();
  spu_shadow_set_enabled(0);
  // The state is queried anew on each call, since the test follows it through several switches.
  auto reported = [] {
    SpuShadowInfo info{};
    spu_shadow_get_info(&info);
    return info.enabled;
  };
  ASSERT_EQ(reported(), 0);
  start();
  EXPECT_EQ(requests().audio_requested, 1);
  testing::internal::CaptureStdout();
  session_host_look();
  testing::internal::GetCapturedStdout();
  psx_host_enh_set_live_applier(host_look_apply_live);
  EXPECT_EQ(reported(), 1);
  EXPECT_EQ(spu_shadow_reset(), 1) << "the SPU's reset at power-on";
  spu_shadow_tap_begin();
  EXPECT_EQ(g_spu_shadow_tap_on, 1) << "the sample engine records for the enhanced mix";

  psx_host_enh_reset();
  // The reset dropped the requests but not the applier, so there is still something to run. With
  // no audio request the title's choice, off, comes back.
  EXPECT_EQ(psx_host_enh_apply_live(), 1);
  EXPECT_EQ(reported(), 0);
  spu_shadow_tap_begin();
  EXPECT_EQ(g_spu_shadow_tap_on, 0);
  psx_host_enh_request_audio();
  EXPECT_EQ(psx_host_enh_apply_live(), 1);
  EXPECT_EQ(reported(), 1);

  state().plan.plugins.clear();
  start();
  testing::internal::CaptureStdout();
  session_host_look();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(reported(), 0);
  EXPECT_EQ(spu_shadow_reset(), 0);
  // The SPU's switch is process-wide, so it is left off for the tests that follow.
  spu_shadow_set_enabled(0);
}

// The start-up's order: the plugins ask while activating, the session's
// resolution and look are merged over the title's, and the live appliers
// are installed; a later option change reaches the host at once.
TEST_F(Builtins, TheHostTakesThePictureRequestsAtSessionStartAndLive) {
  unsetenv("PSX_DITHERING");
  const HostLook title;
  title.install();
  title_look_from_session();
  // The title's resolution and scale are not part of HostLook, so they are saved here and restored
  // at the end.
  const PsxTitleResolution saved_resolution = g_title_resolution;
  const int saved_title_scale = g_title_scale;
  // The plain session at the end must bring back -102, the minimum 720 and 1500 thousandths. The
  // requests give -108, 1 and 2000, so no value can pass for the other side's.
  g_title_resolution = {-102, 0, 720, 1500};
  g_title_scale = 2;
  // A text the parsers do not know ("Bicubic") keeps the host's.
  set("psx.enhancement.image-filtering", "image-filtering",
      {{"smoothing", "sharp"}, {"texture_filtering", "bilinear"}, {"fmv_filtering", "Bicubic"}});
  set("psx.enhancement.crt-filter", "crt-filter",
      {{"screen_model", "composite"}, {"scanlines", "on"}, {"scanline_strength", "70"}});
  set("psx.enhancement.post-processing", "post-processing",
      {{"antialiasing", "fxaa"}, {"bloom", "on"}, {"bloom_strength", "40"}, {"shader", "off"}});
  set("psx.enhancement.internal-resolution", "internal-resolution",
      {{"resolution", "8x"}, {"minimum", "native"}, {"supersample", "2"}, {"dynamic_resolution", "off"}});
  set("psx.feature.rewind", "rewind", {{"buffer", "150"}, {"interval", "4"}});
  start();
  testing::internal::CaptureStdout();
  session_internal_resolution();
  session_host_look();
  const std::string out = testing::internal::GetCapturedStdout();
  // The appliers are installed after the session's merge, so the values checked next come from the
  // start-up path and not from a live change.
  psx_host_enh_set_live_applier(host_look_apply_live);
  psx_host_enh_set_resolution_applier(host_resolution_apply_live);

  // The newline in the searched text fixes the end of the list: a further name after the
  // resolution would fail.
  EXPECT_NE(out.find("tavrun: host enhancements: Internal Resolution 8x\n"), std::string::npos) << out;
  EXPECT_NE(out.find("tavrun: host enhancements: CRT Filter Image Filtering Enhanced Audio Rewind\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(g_video_internal_res, -108);
  EXPECT_EQ(g_video_dynres, 0);
  EXPECT_EQ(g_video_dynres_min, 1);
  EXPECT_EQ(g_video_ss_milli, 2000);
  EXPECT_EQ(g_video_mod_supersample_chosen, 1);
  EXPECT_EQ(g_video_scale, 2);
  EXPECT_EQ(g_video_screen, 2);
  EXPECT_EQ(g_video_scanlines, 1);
  // The option is a percentage and the host's setting a fraction, so 70 becomes 0.70; likewise a
  // bloom of 40 becomes 0.40.
  EXPECT_FLOAT_EQ(g_video_scanline_strength, 0.70f);
  EXPECT_EQ(g_video_aa, 0);
  EXPECT_EQ(g_video_texfilter, 1);
  EXPECT_EQ(g_video_fmv_filter, 2);   // kept
  EXPECT_EQ(g_video_dithering, 0);    // kept
  EXPECT_EQ(g_audio_spu_hq, 1);
  EXPECT_EQ(g_rewind_enabled, 1);
  EXPECT_EQ(g_rewind_depth, 150);
  EXPECT_EQ(g_rewind_interval, 4);
  EXPECT_EQ(g_video_post_aa, 1);
  EXPECT_FLOAT_EQ(g_video_bloom, 0.40f);
  // "off" is a choice of its own: it empties the title's "chain.pfx" instead of keeping it.
  EXPECT_EQ(g_video_post_shader, "");

  // Live: the picture changes at once, audio and rewind stay as started.
  g_rewind_depth = 7;
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "screen_model", "trinitron"), 1);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.crt-filter", "crt-filter", "scanlines", "off"), 1);
  EXPECT_EQ(g_video_screen, 3);
  // Scanlines off keep the title's strength, not the request's.
  EXPECT_EQ(g_video_scanlines, 0);
  EXPECT_FLOAT_EQ(g_video_scanline_strength, title.strength);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.post-processing", "post-processing", "bloom", "off"), 1);
  EXPECT_EQ(g_video_bloom, 0.0f);
  // Only bloom was changed, yet the whole package asks again from the plan, so its "fxaa" still
  // stands.
  EXPECT_EQ(g_video_post_aa, 1);
  // Image filtering asks nothing of dithering: the title's stays.
  EXPECT_EQ(g_video_dithering, title.dithering);
  EXPECT_EQ(gr_texture_filter(), 1);
  // A mod's own texture filter keeps the GPU's while the choice is recorded.
  g_mod_texfilter = 1;
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.image-filtering", "image-filtering", "texture_filtering",
                                    "nearest"),
            1);
  EXPECT_EQ(g_video_texfilter, 0);
  EXPECT_EQ(gr_texture_filter(), 1);
  // At -1 the host's choice reaches the GPU again. The recorded filter is already 0 while the GPU
  // is at 1, so going to bilinear first makes the following nearest a real change from 1 to 0.
  g_mod_texfilter = -1;
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.image-filtering", "image-filtering", "texture_filtering",
                                    "bilinear"),
            1);
  EXPECT_EQ(psx_mod_set_option_live("psx.enhancement.image-filtering", "image-filtering", "texture_filtering",
                                    "nearest"),
            1);
  EXPECT_EQ(gr_texture_filter(), 0);
  // 7 is neither the requested 150 nor the default 50, so a live change that touched the rewind
  // depth would show here.
  EXPECT_EQ(g_rewind_depth, 7);
  EXPECT_EQ(g_audio_spu_hq, 1);

  // Without any picture package the next session has the title's look and
  // resolution; nothing is logged.
  state().plan.plugins.clear();
  start();
  testing::internal::CaptureStdout();
  session_internal_resolution();
  session_host_look();
  const std::string plain = testing::internal::GetCapturedStdout();
  EXPECT_EQ(plain.find("host enhancements"), std::string::npos) << plain;
  EXPECT_EQ(g_video_internal_res, -102);
  EXPECT_EQ(g_video_ss_milli, 1500);
  EXPECT_EQ(g_video_mod_supersample_chosen, 0);
  EXPECT_EQ(g_video_dynres_min, 720);
  EXPECT_EQ(g_video_screen, title.screen);
  EXPECT_EQ(g_video_scanlines, title.scanlines);
  EXPECT_FLOAT_EQ(g_video_scanline_strength, title.strength);
  EXPECT_EQ(g_video_aa, title.aa);
  EXPECT_EQ(g_video_fmv_filter, title.fmv);
  EXPECT_EQ(g_audio_spu_hq, 0);
  EXPECT_EQ(g_rewind_enabled, 0);
  // 50 and 15 are the values without a rewind request. They replace the 7 set by hand, since a
  // session start writes these settings again.
  EXPECT_EQ(g_rewind_depth, 50);
  EXPECT_EQ(g_rewind_interval, 15);
  EXPECT_EQ(g_video_post_shader, title.shader);

  // The checks in this test are EXPECTs, which do not leave the function, so the restores are
  // reached even after a failed one.
  HostLook{}.install();
  g_title_resolution = saved_resolution;
  g_title_scale = saved_title_scale;
}
