// Media preparation with a test preparer: inputs reach it, its outputs
// become the player's paths only when they are declared verified outputs,
// and a cancel or any failure leaves the selections as they were.
#include <gtest/gtest.h>

#include "base/launch_timing.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_registry.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using namespace modfix;

namespace {

// Runs prepare_resources on one in-memory package and checks what it stores, reports and refuses.
// A shared record holds the answer the test preparer will give and collects what it was given, so
// a test sets the answer, runs, and then reads the record and the manager's selections. The
// fixture declares a required input, an optional input, an output with a digest and an output
// without one, which between them cover the accepted and refused answers.
struct Calls {
  int count = 0;
  std::map<std::string, fs::path> inputs;
  std::map<std::string, fs::path> outputs;  // what the preparer answers
  bool ok = true;
};
Calls g_calls;

// The outputs are handed over even when the call reports failure, so the caller has to go by the
// return value. The error text is bare here; the manager puts the package name in front of it.
bool test_preparer(const ModPrepareContext& c, std::map<std::string, fs::path>& outputs, std::string& error) {
  g_calls.count++;
  g_calls.inputs = c.inputs;
  outputs = g_calls.outputs;
  if (!g_calls.ok) error = "the donor is damaged";
  return g_calls.ok;
}

class Prepare : public ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    mod_register_media_preparer("test.prep", test_preparer);
    // The record is global and would otherwise carry counts and answers over from an earlier test.
    g_calls = Calls();
    ModPackage p = mem_package("a", "1.0.0", {mem_feature("f", true, "Remaster")});
    p.name = "Remaster pack";
    p.prepare = "test.prep";
    p.targets.push_back({"VLTD", "", ""});
    ModResource in;
    in.feature = "f";
    in.id = "donor";
    in.label = "donor disc";
    in.input_only = true;
    in.required = true;
    ModResource opt = in;
    opt.id = "extra";
    opt.required = false;
    ModResource out;
    out.feature = "f";
    out.id = "made";
    out.label = "remastered track";
    out.required = true;
    out.size = 4;
    out.sha256 = std::string(64, 'a');
    // Only the missing digest sets this apart from a valid output. It is optional, so leaving it
    // out of an answer is no error.
    ModResource unverified = out;
    unverified.id = "loose";
    unverified.required = false;
    unverified.sha256.clear();
    p.resources = {in, opt, out, unverified};
    m_.root = root() / "mods";
    m_.catalog["a"]["1.0.0"] = p;
    m_.selections["a"].features["f"].resources["donor"] = "/discs/donor.cue";
  }
  // The cancel position counts progress calls from zero: 0 cancels at "Preparing Remaster", 1 at
  // "Verifying prepared content". The default of -1 never matches, because the counter starts at
  // 0.
  bool run(std::string* error, std::vector<std::string>* texts = nullptr, int cancel_at = -1) {
    int calls = 0;
    return m_.prepare_resources("VLTD", "/discs/game.cue", "/tmp/imports", error, false,
                                [&](float, const std::string& text) {
                                  if (texts) texts->push_back(text);
                                  return calls++ != cancel_at;
                                });
  }
  ModPackageManager m_;
};

}  // namespace

TEST_F(Prepare, OutputsBecomeThePlayersPaths) {
  g_calls.outputs = {{"made", "/tmp/imports/made.bin"}};
  std::vector<std::string> texts;
  std::string error;
  ASSERT_TRUE(run(&error, &texts)) << error;
  EXPECT_EQ(texts, (std::vector<std::string>{"Preparing Remaster", "Verifying prepared content"}));
  EXPECT_EQ(g_calls.inputs.at("donor"), fs::path("/discs/donor.cue"));
  EXPECT_EQ(g_calls.inputs.at("extra"), fs::path());  // optional, no path: passed empty
  EXPECT_EQ(m_.feature_resource_path("a", "f", "made"), fs::path("/tmp/imports/made.bin"));
  // The preparer call is timed, labelled with the package and feature.
  HostLaunchTimingRecord last{};
  ASSERT_EQ(host_launch_timing_snapshot(&last, 1, nullptr, nullptr), 1u);
  EXPECT_STREQ(host_launch_timing_stage_name(last.stage), "media_provider");
  EXPECT_STREQ(last.package, "a");
  EXPECT_STREQ(last.feature, "f");
  EXPECT_EQ(last.ok, 1u);
}

TEST_F(Prepare, EveryRefusalLeavesTheSelectionsAlone) {
  const auto before = m_.selections;
  // The call count shows on which side of the preparer a refusal falls: 0 when the run stops
  // before it, 1 when its answer is refused or the cancel comes after it. The bad-output cases
  // also return a valid "made", so the extra entry alone causes the refusal.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    int cancel_at;
    std::string error;
    int calls;
  } cases[] = {
      {"cancel at the feature", [] {}, 0, "Preparation canceled.", 0},
      {"cancel at the end", [] { g_calls.outputs = {{"made", "/x"}}; }, 1, "Preparation canceled.", 1},
      {"preparer fails", [] { g_calls.ok = false; }, -1, "Remaster pack: the donor is damaged", 1},
      {"output for an input", [] { g_calls.outputs = {{"made", "/x"}, {"donor", "/y"}}; }, -1,
       "preparer returned an undeclared or unverified output", 1},
      {"output without a digest", [] { g_calls.outputs = {{"made", "/x"}, {"loose", "/y"}}; }, -1,
       "preparer returned an undeclared or unverified output", 1},
      {"undeclared output", [] { g_calls.outputs = {{"made", "/x"}, {"other", "/y"}}; }, -1,
       "preparer returned an undeclared or unverified output", 1},
      {"required output missing", [] {}, -1, "Remaster pack: preparer omitted remastered track", 1},
      {"required input missing",
       [this] { m_.selections["a"].features["f"].resources.erase("donor"); }, -1,
       "Remaster pack: select donor disc", 0},
      {"preparer not installed", [this] { m_.catalog["a"]["1.0.0"].prepare = "test.none"; }, -1,
       "Remaster pack: media preparer is not installed", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    g_calls = Calls();
    m_.selections = before;
    // The last case changes this name, so it is put back along with the selections before each
    // case.
    m_.catalog["a"]["1.0.0"].prepare = "test.prep";
    k.arrange();
    // Taken after the arrangement because one case erases the donor path itself; a comparison with
    // the earlier copy would fail there.
    const auto arranged = m_.selections;
    std::string error;
    EXPECT_FALSE(run(&error, nullptr, k.cancel_at));
    EXPECT_EQ(error, k.error);
    EXPECT_EQ(g_calls.count, k.calls);
    // A valid "made" returned next to a bad output must not be stored either.
    EXPECT_EQ(m_.selections.at("a").features.at("f").resources, arranged.at("a").features.at("f").resources);
  }
}

TEST_F(Prepare, DisabledFeaturesAndOtherGamesAreSkipped) {
  // The feature is on by default, so the test stores an explicit choice to switch it off.
  m_.selections["a"].features["f"].enabled = false;
  m_.selections["a"].features["f"].enabled_set = true;
  m_.catalog["a"]["1.0.0"].prepare = "test.none";  // would fail if it ran
  std::vector<std::string> texts;
  std::string error;
  EXPECT_TRUE(run(&error, &texts)) << error;
  // With no feature to prepare, only the closing step reports progress, and the run still
  // succeeds.
  EXPECT_EQ(texts, std::vector<std::string>{"Verifying prepared content"});
  EXPECT_EQ(g_calls.count, 0);
}
