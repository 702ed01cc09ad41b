// The netplay commits over a fixture mods folder: the game profile's plan
// and its agreement with a host offer, the lobby commit following a host's
// rows, the direct commit and the end of netplay. Host offers come from a
// fake offer source, the disc check from a fake host.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "mod_netplay_commit_internal.h"
#include "mod_runtime_internal.h"
#include "mods/mod_netplay_commit.h"
#include "mods/mod_netplay_state.h"
#include "mods/mod_provider.h"
#include "mods/mod_registry.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "netplay_profile_internal.h"

using namespace TavrunV4;

namespace {

constexpr uint32_t kEntry = 0x80010000u;

void on_call() {}
// Registration runs during static initialization, before any test body, because the manifests and
// profiles below name these plugin ids. SetUp asserts the result, so a failed registration shows
// up there and not as a puzzling refusal later.
const bool g_registered = psx_mod_register_savestate_plugin("np.sim", on_call) == 1 &&
                          psx_mod_register_savestate_plugin("np.wide", on_call) == 1;

NetplayHostOffer g_offer;
bool g_offer_present = false;
// Null stands for no lobby at all, which the commits treat differently from a valid offer with no
// rows, the sign of a host that runs without mods.
const NetplayHostOffer* fake_offer() { return g_offer_present ? &g_offer : nullptr; }

std::string g_refusal;
// Accepts any disc while g_refusal is empty; otherwise fails and passes that text on, provided the
// caller gave a place for it.
bool fake_disc_check(const std::filesystem::path&, std::string* error) {
  if (g_refusal.empty()) return true;
  if (error) *error = g_refusal;
  return false;
}
const ModRuntimeHost kHost = {nullptr, fake_disc_check, nullptr};

std::string int_option(const std::string& feature, const std::string& id, int def) {
  return "[[option]]\nfeature = \"" + feature + "\"\nid = \"" + id + "\"\nlabel = \"L\"\ntype = \"integer\"\n" +
         "min = 0\nmax = 9\ndefault = " + std::to_string(def) + "\n";
}

// Package "np" 1.1.0: features f (a word at the entry) and g, host-only
// feature h (its plugin runs on the host only); package "cfg" 1.0.0 with
// the settings feature s and its options zeta and alpha.
std::string np_manifest() {
  // f is on by default, g and h are off. f and g patch neighbouring words, 0x80010000 and
  // 0x80010004, so they can be enabled together. h has a plugin and no patch, which lets it serve
  // as a loading option and stay out of the plan's writes.
  return "format_version = 13\nid = \"np\"\nversion = \"1.1.0\"\nname = \"Np\"\n"
         "target = [{ game_id = \"VLTD\" }]\n"
         "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
         "[[feature]]\nid = \"g\"\nname = \"G\"\n"
         "[[feature]]\nid = \"h\"\nname = \"H\"\n"
         "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
         "expected = \"11 22 33 44\"\nreplace = \"AA BB CC DD\"\n"
         "[[patch]]\nfeature = \"g\"\ntarget = \"main_exe\"\naddress = 0x80010004\n"
         "expected = \"11 22 33 44\"\nreplace = \"01 02 03 04\"\n" +
         int_option("g", "level", 1) + "[[plugin]]\nfeature = \"h\"\nid = \"np.wide\"\nnetplay = \"host_only\"\n";
}
std::string cfg_manifest() {
  // zeta is declared before alpha on purpose for the fingerprint: an implementation that hashed in
  // manifest order would not match settings_fp. Feature t has no options and serves as the extra
  // feature that a profile must refuse or switch off.
  return "format_version = 13\nid = \"cfg\"\nversion = \"1.0.0\"\nname = \"Cfg\"\n"
         "target = [{ game_id = \"VLTD\" }]\n"
         "[[feature]]\nid = \"s\"\nname = \"S\"\n"
         "[[feature]]\nid = \"t\"\nname = \"T\"\n" +
         int_option("s", "zeta", 2) + int_option("s", "alpha", 5);
}

// The settings fingerprint worked out by hand: tag, package, version,
// feature and the options in byte order of their ids.
std::string settings_fp(const std::string& alpha, const std::string& zeta) {
  return modfix::libcrypto_sha256("tavrun-netplay-settings\ncfg\n1.0.0\ns\nalpha=" + alpha + "\nzeta=" + zeta + "\n");
}

class NetplayCommit : public modfix::ModsFolder {
 protected:
  // The packages have to be on disk before mod_runtime_initialize, since no test scans the live
  // manager again. The profile, the saved manager, the offer and the refusal are process-wide, so
  // they are cleared first.
  void SetUp() override {
    ModsFolder::SetUp();
    ASSERT_TRUE(g_registered);
    netplay_profile_reset();
    offline_manager_before_netplay().reset();
    mod_runtime_set_netplay_offer_source(fake_offer);
    mod_runtime_set_host(&kHost);
    g_offer = NetplayHostOffer();
    g_offer_present = false;
    g_refusal.clear();
    put_package("mods/installed", "np", "1.1.0", np_manifest());
    put_package("mods/installed", "cfg", "1.0.0", cfg_manifest());
    std::string error;
    ASSERT_TRUE(mod_runtime_initialize(root() / "mods", "VLTD", kEntry, {}, &error)) << error;
  }
  // Detaches the fakes and drops the saved manager and session fingerprint before the base class
  // ends, so that nothing from this test's folder reaches the next one.
  void TearDown() override {
    mod_runtime_set_netplay_offer_source(nullptr);
    mod_runtime_set_host(nullptr);
    offline_manager_before_netplay().reset();
    mod_runtime_set_session_plan_fp({});
    netplay_profile_reset();
    ModsFolder::TearDown();
  }
  // Marks the offer valid and replaces its rows and fingerprint. The arguments are taken by value
  // and then moved, so a case table passed in keeps its own copies.
  void offer(std::vector<NetplayOfferRow> rows, std::string plan_fp) {
    g_offer_present = true;
    g_offer.valid = true;
    g_offer.packages = std::move(rows);
    g_offer.plan_fp = std::move(plan_fp);
  }
  static ModPackageManager& live() { return state().manager; }
  // Runs f with standard output and error captured into out.
  template <typename F>
  static bool quiet(F f, std::string* out = nullptr) {
    // The test framework allows one capture of each stream at a time, so f must not call quiet
    // itself. Both captures are ended after f returns; the error text is fetched merely to end its
    // capture and is then dropped.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = f();
    const std::string text = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    if (out) *out = text;
    return ok;
  }
  // Commits the player's own selections as an ordinary plan. The error text is discarded, so a
  // caller learns success or failure and nothing more.
  static bool commit_offline() {
    std::string error;
    return quiet([&] { return mod_runtime_commit({}, &error, true); });
  }
};

RODAreNetplayProfile settings_profile() {
  // Value initialization leaves the loading fields null, so a commit with this profile takes the
  // settings path and prints no loading line.
  RODAreNetplayProfile p{};
  p.simulation_plugin = "np.sim";
  p.version = "vt-1";
  p.settings_package = "cfg";
  p.settings_feature = "s";
  return p;
}

TEST_F(NetplayCommit, WithoutAProfileTheSessionRunsWithoutMods) {
  // The offline commit puts f's write in the plan first; without it the empty plan checked below
  // would prove nothing.
  ASSERT_TRUE(commit_offline());
  ASSERT_FALSE(state().plan.writes.empty());
  std::string error = "stale";
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_netplay({}, &error); }));
  // An empty plan still counts as installed: the session runs without mods, not without a plan.
  EXPECT_TRUE(state().plan_installed);
  EXPECT_TRUE(state().plan.writes.empty());
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
}

TEST_F(NetplayCommit, ProfileRefusals) {
  struct Case {
    const char* what;
    const char* simulation;
    bool settings;
    std::vector<NetplayOfferRow> rows;
    std::string error;
  };
  // The first case has no rows and must stay first: offer() is skipped for it, and a case without
  // rows placed later would still see the offer of the case before it.
  const Case cases[] = {
      {"plugin not compiled in", "np.absent", true, {}, "Title netplay simulation plugin is not registered"},
      {"two rows", "np.sim", true, {{"cfg", "1.0.0", "s"}, {"np", "1.1.0", ""}},
       "Title netplay profile accepts only its declared settings package"},
      {"other version", "np.sim", true, {{"cfg", "0.9.0", "s"}},
       "Title netplay profile accepts only its declared settings package"},
      {"second feature", "np.sim", true, {{"cfg", "1.0.0", "s=alpha~1,t"}},
       "Title netplay profile accepts only its declared settings feature"},
      {"no settings, rows", "np.sim", false, {{"np", "1.1.0", ""}},
       "Title netplay profile does not accept package mod plans"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    netplay_profile_reset();
    // Registration is handed this object's address, so it has static storage. The registry is
    // reset before the contents are rewritten for the next case.
    static RODAreNetplayProfile profile;
    profile = settings_profile();
    profile.simulation_plugin = c.simulation;
    // Clearing both names gives a profile that declares no settings, under which any offered
    // package row is refused.
    if (!c.settings) profile.settings_package = profile.settings_feature = nullptr;
    ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
    if (!c.rows.empty()) offer(c.rows, std::string(64, 'a'));
    const auto before = live().selections;
    std::string error;
    EXPECT_FALSE(quiet([&] { return mod_runtime_commit_netplay({}, &error); }));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
    // A refused commit must leave the player's selections as they were, so they are compared with
    // a copy taken before it.
    EXPECT_TRUE(live().selections == before);
  }
}

TEST_F(NetplayCommit, SettingsAgreeWithTheHostOffer) {
  static const RODAreNetplayProfile profile = settings_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  // The host's alpha is 7; zeta falls back to the manifest default 2 even
  // though this player set 4.
  ASSERT_TRUE(live().set_feature_option("cfg", "s", "zeta", "4", nullptr));
  const auto before = live().selections;
  // In a row's features text, commas separate features, = introduces a feature's options and ~
  // separates an option's id from its value. Here s is wanted with alpha set to 7.
  offer({{"cfg", "1.0.0", "s=alpha~7"}}, settings_fp("7", "2"));
  std::string error, out;
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_netplay({}, &error); }, &out)) << error;
  EXPECT_EQ(psx_mod_netplay_is_active(), 1);
  EXPECT_STREQ(psx_mod_netplay_options_identity(), settings_fp("7", "2").c_str());
  EXPECT_NE(out.find("tavrun: title netplay profile vt-1 (np.sim)\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("title netplay loading"), std::string::npos) << out;
  // The simulation plugin is the plan's single plugin and is credited to the settings package,
  // under which the offered values are found.
  ASSERT_EQ(state().plan.plugins.size(), 1u);
  EXPECT_EQ(state().plan.plugins[0].id, "np.sim");
  EXPECT_EQ(state().plan.plugins[0].package_id, "cfg");
  EXPECT_EQ(state().plan.selections.at("cfg").features.at("s").values.at("alpha"), "7");
  // The plan's fingerprint is 64 characters long, the length of a SHA-256 in hex.
  EXPECT_EQ(state().plan.fingerprint.size(), 64u);
  EXPECT_TRUE(live().selections == before);  // the player's own values stay
  // A settings session is identified through the options identity; the session plan fingerprint
  // stays empty.
  EXPECT_TRUE(mod_runtime_session_plan_fp().empty());

  // A host whose values differ here: refused, the plan emptied, the
  // manager untouched.
  offer({{"cfg", "1.0.0", "s=alpha~7"}}, settings_fp("7", "4"));
  EXPECT_FALSE(quiet([&] { return mod_runtime_commit_netplay({}, &error); }));
  EXPECT_EQ(error, "Title netplay settings fingerprint does not match the host offer");
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_TRUE(state().plan.plugins.empty());
  EXPECT_TRUE(live().selections == before);
}

TEST_F(NetplayCommit, SettingsFingerprintDoesNotDependOnTheOrderOfSetting) {
  static const RODAreNetplayProfile profile = settings_profile();
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  std::string first, second, error;
  ModResolution plan;
  ASSERT_TRUE(live().set_feature_option("cfg", "s", "zeta", "3", nullptr));
  ASSERT_TRUE(live().set_feature_option("cfg", "s", "alpha", "8", nullptr));
  // With a null offer the player's own values are taken, alpha 8 and zeta 3.
  ASSERT_TRUE(prepare_profile_settings(&profile, nullptr, plan, first, &error)) << error;
  // The second round passes through other values and ends at 8 and 3 again, this time setting
  // alpha before zeta.
  ASSERT_TRUE(live().set_feature_option("cfg", "s", "alpha", "1", nullptr));
  ASSERT_TRUE(live().set_feature_option("cfg", "s", "zeta", "1", nullptr));
  ASSERT_TRUE(live().set_feature_option("cfg", "s", "alpha", "8", nullptr));
  ASSERT_TRUE(live().set_feature_option("cfg", "s", "zeta", "3", nullptr));
  ASSERT_TRUE(prepare_profile_settings(&profile, nullptr, plan, second, &error)) << error;
  EXPECT_EQ(first, settings_fp("8", "3"));
  EXPECT_EQ(second, first);
}

TEST_F(NetplayCommit, AProfileWithoutOptionsIsItsVersion) {
  static RODAreNetplayProfile profile{};
  profile.simulation_plugin = "np.sim";
  profile.version = "vt-plain";
  profile.aspect_mask = 2;  // 16:9 only: the aspect is nonzero
  profile.renderer_plugin = nullptr;
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  // The aspect is in force, yet the plan's fingerprint below is the bare version text: with no
  // settings and no loading option nothing is hashed and the options identity is empty.
  ASSERT_NE(psx_mod_netplay_aspect(), 0u);
  std::string error;
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_netplay({}, &error); })) << error;
  EXPECT_EQ(state().plan.fingerprint, "vt-plain");
  EXPECT_STREQ(psx_mod_netplay_options_identity(), "");
  ASSERT_EQ(state().plan.plugins.size(), 1u);
  EXPECT_EQ(state().plan.plugins[0].id, "np.sim");
}

// The lobby's plan for np with only f: what this machine resolves when
// set by hand in a manager of its own.
std::string hand_plan_fp(const std::filesystem::path& mods, const std::string& g_level) {
  // Scans the same folder separately, so the expected fingerprint does not come from the live
  // manager under test. An empty g_level leaves g alone. The checks are EXPECT because ASSERT
  // cannot be used in a function that returns a value.
  ModPackageManager m(mods);
  EXPECT_TRUE(m.scan(nullptr));
  EXPECT_TRUE(m.set_feature_enabled("np", "f", true, nullptr));
  if (!g_level.empty()) {
    EXPECT_TRUE(m.set_feature_enabled("np", "g", true, nullptr));
    EXPECT_TRUE(m.set_feature_option("np", "g", "level", g_level, nullptr));
  }
  const ModResolution plan = m.resolve("VLTD", "", "", false);
  EXPECT_TRUE(plan.ok);
  return plan.fingerprint;
}

TEST_F(NetplayCommit, LobbyCommitFollowsTheHostRows) {
  // The player's own choice: g on, f off, host-only h on.
  ASSERT_TRUE(live().set_feature_enabled("np", "f", false, nullptr));
  ASSERT_TRUE(live().set_feature_enabled("np", "g", true, nullptr));
  ASSERT_TRUE(live().set_feature_enabled("np", "h", true, nullptr));
  const auto player = live().selections;
  // Level 6 is neither the default 1 nor anything this player set, so finding it after the commit
  // shows that it came from the offer.
  const std::string fp = hand_plan_fp(root() / "mods", "6");
  offer({{"np", "1.1.0", "f,g=level~6"}}, fp);
  std::string error;
  // h stays on as this player had it; its plugin runs on the host only and
  // leaves no mark on the plan's fingerprint here.
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_for_netplay({}, &error); })) << error;
  EXPECT_EQ(mod_runtime_fingerprint(), fp);
  // The commit records the agreed fingerprint for the session as well as installing the plan, and
  // both must equal the host's.
  EXPECT_EQ(mod_runtime_session_plan_fp(), fp);
  EXPECT_TRUE(live().feature_enabled("np", "f"));
  EXPECT_TRUE(live().feature_enabled("np", "h"));
  EXPECT_EQ(live().feature_option_value("np", "g", "level"), "6");
  // The player's manager is set aside during the session. Ending netplay puts it back, with f off
  // and g on, and clears the session fingerprint.
  ASSERT_TRUE(mod_runtime_holds_offline_manager());
  mod_runtime_end_netplay();
  EXPECT_TRUE(live().selections == player);
  EXPECT_FALSE(mod_runtime_holds_offline_manager());
  EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
}

TEST_F(NetplayCommit, AFailedLobbyCommitLeavesEverythingAsItWas) {
  // With g on, the installed plan holds f and g, so its fingerprint differs from the f-only plan
  // the cases offer, and a commit that replaced it would be noticed.
  ASSERT_TRUE(live().set_feature_enabled("np", "g", true, nullptr));
  ASSERT_TRUE(commit_offline());
  const std::string installed = mod_runtime_fingerprint();
  ASSERT_EQ(installed.size(), 64u);
  const auto player = live().selections;
  // A marker value: a failed commit must not clear or replace the fingerprint recorded earlier.
  mod_runtime_set_session_plan_fp("previous");
  const std::string other = hand_plan_fp(root() / "mods", "");
  struct Case {
    const char* what;
    std::vector<NetplayOfferRow> rows;
    std::string plan_fp;
    std::string error;
  };
  // The refusals come from the offer itself, from a version that is not installed, from the
  // features text (=~1 has a value but no option id) and from the final comparison. The last
  // message quotes the first 16 digits of each fingerprint.
  const Case cases[] = {
      {"no fingerprint", {{"np", "1.1.0", "f"}}, "", "Netplay mod plan is missing its fingerprint."},
      {"version not here", {{"np", "1.2.0", "f"}}, other, ""},
      {"unknown feature", {{"np", "1.1.0", "f,zz=q~1"}}, other, "np: unknown netplay feature zz"},
      {"malformed option", {{"np", "1.1.0", "g=~1"}}, other, "np/g: malformed option in netplay mod plan"},
      {"resolves differently", {{"np", "1.1.0", "f"}}, std::string(64, 'b'),
       "this machine resolves the session's mods differently from the host (host bbbbbbbbbbbbbbbb, here " +
           other.substr(0, 16) + ")"},
  };
  // The cases share one installed plan and one set of selections, so anything a refusal left
  // behind would also upset the cases after it.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.rows, c.plan_fp);
    std::string error;
    EXPECT_FALSE(quiet([&] { return mod_runtime_commit_for_netplay({}, &error); }));
    // An empty expected text asks for some error without fixing its wording.
    if (c.error.empty())
      EXPECT_FALSE(error.empty());
    else
      EXPECT_EQ(error, c.error);
    EXPECT_TRUE(live().selections == player);
    EXPECT_EQ(mod_runtime_fingerprint(), installed);
    EXPECT_FALSE(state().plan.writes.empty());
    EXPECT_EQ(mod_runtime_session_plan_fp(), "previous");
    EXPECT_FALSE(mod_runtime_holds_offline_manager());
  }
}

TEST_F(NetplayCommit, DirectCommitRecordsItsFingerprintOrUndoesItself) {
  std::string error;
  // Without a lobby the lobby commit hands over to the direct commit.
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_for_netplay({}, &error); })) << error;
  // Nothing was changed by the player, so the plan is the default one, f on and g off, and its own
  // fingerprint is recorded.
  EXPECT_EQ(mod_runtime_session_plan_fp(), hand_plan_fp(root() / "mods", ""));
  EXPECT_TRUE(mod_runtime_holds_offline_manager());
  // A direct commit sets the player's manager aside too, so netplay has to be ended before the
  // offline part below.
  mod_runtime_end_netplay();

  // A disc the installation refuses: the plan installed before stays.
  ASSERT_TRUE(commit_offline());
  const std::string offline = mod_runtime_fingerprint();
  ASSERT_EQ(offline.size(), 64u);
  // Changed after the offline commit, so the refused plan would have had another fingerprint than
  // the one installed.
  ASSERT_TRUE(live().set_feature_enabled("np", "g", true, nullptr));
  mod_runtime_set_session_plan_fp("previous");
  // Set after commit_offline, which has to succeed first. The host's text must reach the caller
  // unchanged.
  g_refusal = "not the game's disc";
  EXPECT_FALSE(quiet([&] { return mod_runtime_commit_for_direct_netplay({}, &error); }));
  EXPECT_EQ(error, "not the game's disc");
  EXPECT_EQ(mod_runtime_fingerprint(), offline);
  EXPECT_EQ(mod_runtime_session_plan_fp(), "previous");
  // The undo goes back to the selections as they stood just before the commit, g included, not to
  // those of the last installed plan.
  EXPECT_TRUE(live().feature_enabled("np", "g"));
  EXPECT_FALSE(mod_runtime_holds_offline_manager());
}

TEST_F(NetplayCommit, EndWithoutASavedManagerChangesNothing) {
  ASSERT_TRUE(commit_offline());
  const std::string installed = mod_runtime_fingerprint();
  const auto player = live().selections;
  // With no manager set aside, the end of netplay is a no-op: the offline plan and the selections
  // both stay.
  mod_runtime_end_netplay();
  EXPECT_EQ(mod_runtime_fingerprint(), installed);
  EXPECT_TRUE(live().selections == player);
}

// A profile whose loading option is feature of np, carried by np.wide.
RODAreNetplayProfile loading_profile(const char* feature) {
  RODAreNetplayProfile p{};
  p.simulation_plugin = "np.sim";
  p.version = "vt-load";
  p.loading_package = "np";
  p.loading_feature = feature;
  p.loading_plugin = "np.wide";
  return p;
}

TEST_F(NetplayCommit, LoadingProfileRunsOnlyItsLoadingFeature) {
  // h fits as a loading option because it resolves to its plugin and writes nothing.
  static const RODAreNetplayProfile profile = loading_profile("h");
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  ASSERT_TRUE(live().set_feature_enabled("np", "h", true, nullptr));
  // t, like f with its default, is on but is not part of the profile, so the commit has to switch
  // it off for the session.
  ASSERT_TRUE(live().set_feature_enabled("cfg", "t", true, nullptr));
  const auto player = live().selections;

  // No offer: the player's loading choice (on) stands.
  std::string error, out;
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_netplay({}, &error); }, &out)) << error;
  EXPECT_NE(out.find("tavrun: title netplay loading = resident assets\n"), std::string::npos) << out;
  EXPECT_EQ(psx_mod_netplay_loading(), 1);
  EXPECT_FALSE(live().feature_enabled("np", "f"));
  EXPECT_FALSE(live().feature_enabled("cfg", "t"));
  EXPECT_TRUE(live().feature_enabled("np", "h"));
  EXPECT_TRUE(state().plan.writes.empty());
  ASSERT_EQ(state().plan.plugins.size(), 2u);
  // The loading plugin comes before the simulation plugin in the plan.
  EXPECT_EQ(state().plan.plugins[0].id, "np.wide");
  EXPECT_EQ(state().plan.plugins[1].id, "np.sim");
  EXPECT_EQ(mod_runtime_session_plan_fp().size(), 64u);
  // A loading session records a plan fingerprint and uses it as the options identity, unlike a
  // settings session, which leaves the first empty.
  EXPECT_STREQ(psx_mod_netplay_options_identity(), mod_runtime_session_plan_fp().c_str());

  // A host that offers no package: the disc loader, the feature off.
  offer({}, "");
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_netplay({}, &error); }, &out)) << error;
  EXPECT_NE(out.find("tavrun: title netplay loading = original disc loader\n"), std::string::npos) << out;
  EXPECT_EQ(psx_mod_netplay_loading(), 0);
  ASSERT_EQ(state().plan.plugins.size(), 1u);
  EXPECT_EQ(state().plan.plugins[0].id, "np.sim");

  struct Case {
    const char* what;
    std::vector<NetplayOfferRow> rows;
    std::string plan_fp;
    std::string error;
  };
  // Anything beyond the one loading feature is refused, even next to it as in h,f. A row naming
  // just h is still refused when its fingerprint is not the one this machine arrives at.
  const Case cases[] = {
      {"other package", {{"cfg", "1.0.0", "h"}}, "", "Unsupported mod in the title netplay loading plan"},
      {"other feature", {{"np", "1.1.0", "h,f"}}, "", "Unsupported mod in the title netplay loading plan"},
      {"other plan", {{"np", "1.1.0", "h"}}, std::string(64, 'c'),
       "Title loading option differs from the host's verified plan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    offer(c.rows, c.plan_fp);
    EXPECT_FALSE(quiet([&] { return mod_runtime_commit_netplay({}, &error); }));
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  }
  // The end of netplay gives the player's own selections back and leaves
  // the profile inactive.
  offer({}, "");
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_netplay({}, &error); })) << error;
  ASSERT_EQ(psx_mod_netplay_is_active(), 1);
  // Several commits ran before this single end, and it still returns to the selections from before
  // the first: a later commit must not save the reduced manager over the player's.
  mod_runtime_end_netplay();
  EXPECT_EQ(psx_mod_netplay_is_active(), 0);
  EXPECT_TRUE(live().selections == player);
  EXPECT_TRUE(live().feature_enabled("np", "f"));
}

TEST_F(NetplayCommit, ALoadingFeatureThatWritesIsRefused) {
  static const RODAreNetplayProfile profile = loading_profile("g");
  ASSERT_EQ(psx_mod_register_netplay_profile(&profile), 1);
  // With no offer the player's choice decides, so g has to be on for the loading option to be
  // resolved at all. It then yields a patch instead of the np.wide plugin and is refused.
  ASSERT_TRUE(live().set_feature_enabled("np", "g", true, nullptr));
  const auto player = live().selections;
  std::string error;
  EXPECT_FALSE(quiet([&] { return mod_runtime_commit_netplay({}, &error); }));
  EXPECT_EQ(error, "Title loading option must resolve to its native plugin");
  EXPECT_TRUE(live().selections == player);
  EXPECT_FALSE(mod_runtime_holds_offline_manager());
}

ModResolution::Plugin plugin(const char* package, const char* feature, bool local_view) {
  ModResolution::Plugin p;
  // The id is built from package and feature alone, so the two a/mixed entries below share one id
  // and differ in their local-view flag.
  p.id = std::string(package) + "." + feature;
  p.package_id = package;
  p.feature_id = feature;
  p.netplay_local_view = local_view;
  return p;
}

TEST(NetplayViewFeatures, OnlyFeaturesThatChangeThisPlayersViewAlone) {
  ModResolution plan;
  // One plugin that is not local-view rules out its whole feature, so a/mixed drops out. a/writes
  // falls to its write and c/shown to its overlay, which leaves a/view and c/view once b is gone.
  plan.plugins = {plugin("a", "view", true), plugin("a", "mixed", true), plugin("a", "mixed", false),
                  plugin("a", "writes", true), plugin("b", "view", true), plugin("c", "view", true),
                  plugin("c", "shown", true)};
  ModResolution::Write w;
  w.package_id = "a";
  w.feature_id = "writes";
  plan.writes.push_back(w);
  ModResolution::Overlay o;
  o.package_id = "c";
  o.feature_id = "shown";
  plan.overlays.push_back(o);
  // A derived disc names a package and no feature, so it rules out every feature of b, b/view
  // among them.
  ModResolution::DerivedDisc d;
  d.package_id = "b";
  plan.derived_discs.push_back(d);
  const std::vector<std::string> expected = {"a/view", "c/view"};
  EXPECT_EQ(mod_runtime_netplay_view_features(plan), expected);
}

TEST_F(NetplayCommit, AVanillaHostLeavesOnlyHostOnlyFeatures) {
  ASSERT_TRUE(live().set_feature_enabled("np", "h", true, nullptr));
  mod_runtime_set_session_plan_fp("previous");
  // An empty fingerprint is accepted here because there are no rows; with rows the same offer is
  // refused as missing its fingerprint.
  offer({}, "");
  std::string error = "stale", out;
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_for_netplay({}, &error); }, &out));
  // A successful commit clears the old error text and the earlier session fingerprint.
  EXPECT_TRUE(error.empty());
  EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
  EXPECT_TRUE(state().plan.writes.empty());
  ASSERT_EQ(state().plan.plugins.size(), 1u);
  // f is on for this player but changes the game, so its write is left out; h has a host-only
  // plugin and stays.
  EXPECT_EQ(state().plan.plugins[0].id, "np.wide");
  EXPECT_NE(out.find("tavrun: netplay keeps np/h for this player's own view only\n"), std::string::npos) << out;
  EXPECT_TRUE(live().feature_enabled("np", "f"));  // the player's selections stay
}

TEST_F(NetplayCommit, TheLauncherSlotNegotiatesOnlyWhenAsked) {
  KelvaneLauncherCModProvider* provider = mod_runtime_launcher_provider();
  ASSERT_NE(provider, nullptr);
  ASSERT_NE(provider->commit_netplay, nullptr);
  // Negotiation off: the session runs without mods.
  mod_runtime_set_netplay_content_negotiation(false);
  // The provider's callback reports success as 1 and takes null arguments here, so the result is
  // turned into a bool for quiet.
  ASSERT_EQ(quiet([&] { return provider->commit_netplay(nullptr, nullptr) == 1; }), true);
  EXPECT_TRUE(state().plan.writes.empty());
  EXPECT_TRUE(mod_runtime_session_plan_fp().empty());
  // On: the lobby commit, which without a lobby is the direct commit.
  mod_runtime_set_netplay_content_negotiation(true);
  ASSERT_EQ(quiet([&] { return provider->commit_netplay(nullptr, nullptr) == 1; }), true);
  EXPECT_FALSE(state().plan.writes.empty());
  EXPECT_EQ(mod_runtime_session_plan_fp(), hand_plan_fp(root() / "mods", ""));
  // A host whose plan differs: refused with the text on the provider.
  offer({{"np", "1.1.0", "f"}}, std::string(64, 'd'));
  // The direct commit above is still in force when this offer arrives. The callback's 0 passes
  // through quiet as false.
  EXPECT_EQ(quiet([&] { return provider->commit_netplay(nullptr, nullptr); }), 0);
  // rfind with position 0 tests for a prefix, since the rest of the message carries fingerprint
  // digits.
  EXPECT_EQ(std::string(provider->error(nullptr)).rfind("this machine resolves the session's mods differently", 0), 0u);
  // TearDown does not reset this switch, so it is turned off here to keep it from reaching other
  // tests.
  mod_runtime_set_netplay_content_negotiation(false);
  mod_runtime_end_netplay();
}

TEST_F(NetplayCommit, AnEmptyFeaturesTextWantsEveryFeature) {
  // f is switched off and g is off by default, so finding both on after the commit shows that the
  // offer enabled them.
  ASSERT_TRUE(live().set_feature_enabled("np", "f", false, nullptr));
  const std::string fp = hand_plan_fp(root() / "mods", "1");  // f and g, g's level at its default
  offer({{"np", "1.1.0", ""}}, fp);
  std::string error;
  ASSERT_TRUE(quiet([&] { return mod_runtime_commit_for_netplay({}, &error); })) << error;
  EXPECT_TRUE(live().feature_enabled("np", "f"));
  EXPECT_TRUE(live().feature_enabled("np", "g"));
  EXPECT_FALSE(live().feature_enabled("np", "h"));  // host-only: the player's own choice (off)
  EXPECT_EQ(mod_runtime_fingerprint(), fp);
}

}  // namespace
