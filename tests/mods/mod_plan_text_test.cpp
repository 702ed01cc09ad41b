// The canonical plan text of resolved plans, written out by hand here, and
// its fingerprint checked against a SHA-256 taken by the platform's crypto
// library (not the resolver's own hash).
#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "mods/mod_registry.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using namespace modfix;

namespace {

// Builds small mod catalogs in memory, resolves them for the game id VLTD and compares the outcome
// with literals. The golden test gives each case a fresh manager, rebuilds the text from the parts
// of the resolved plan, and then checks the plan's fingerprint against the digest of the expected
// text. The tests after it mostly compare fingerprints alone: they take one as a base, change a
// selection and resolve again. Plugin registrations are not held by the manager, so the tests that
// make them clear them at their end.
std::string platform_sha256(const std::string& text) { return modfix::libcrypto_sha256(text); }

// The target carries the same game id that the tests pass to resolve.
ModPackage pkg(const std::string& id, const std::string& version, std::vector<ModFeature> features) {
  ModPackage p = mem_package(id, version, std::move(features));
  p.targets.push_back({"VLTD", "", ""});
  return p;
}

// The feature is fixed to "f", so a package using this patch needs a feature of that id. The
// target keeps its default, which the golden text prints as main_exe; cases for a disc target set
// it afterwards.
ModPatch full(uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace) {
  ModPatch p;
  p.feature = "f";
  p.address = address;
  p.expected = std::move(expected);
  p.replace = std::move(replace);
  return p;
}

// The tests here resolve plans but start no session, so the registered callback has nothing to do.
void noop() {}

// The build function receives an empty manager and the fixture's folder, which only the overlay
// case uses because it needs a real file. The text is the whole expected plan, including the final
// newline, since that newline is hashed too.
struct Golden {
  const char* name;
  std::function<void(ModPackageManager&, const fs::path& dir)> build;
  std::string text;
};

class PlanText : public ModsFolder {};

}  // namespace

TEST_F(PlanText, GoldenTextsOfResolvedPlans) {
  mod_register_activation_plugin("test.view", noop);
  mod_register_activation_plugin("test.host", noop);
  const std::string sha_a(64, 'a');
  const std::vector<Golden> cases = {
      {"the five-line plan",
       [](ModPackageManager& m, const fs::path&) {
         ModPackage p = pkg("demo.pkg", "1.2.0", {mem_feature("f", true)});
         p.options.push_back(mem_int_option("f", "o", "3"));
         // Bytes print as two lower-case hex digits each, expected before the ">" and replacement
         // after it, so this patch becomes 000a>0102. The address prints in hex without a prefix.
         p.patches.push_back(full(0x80010000, {0x00, 0x0a}, {0x01, 0x02}));
         m.catalog[p.id][p.version] = p;
       },
       "source_disc=disc\n"
       "demo.pkg@1.2.0\n"
       "feature:f=enabled\n"
       "feature:f:o=3\n"
       "main_exe@80010000:000a>0102:demo.pkg:f\n"},
      {"sparse writes, a disabled feature's options, address 0",
       [](ModPackageManager& m, const fs::path&) {
         ModPackage p = pkg("s", "0.1.0", {mem_feature("f", true), mem_feature("g")});
         p.options.push_back(mem_int_option("g", "gain", "7"));
         // The replacement is empty because the fields below carry the new bytes. The five
         // expected bytes are printed as the guard, while the fields own only bytes 0, 3 and 4: 9
         // at offset 0 gives "0=09," and two bytes at offset 3 give "3=0a0b,". Bytes 1 and 2 are
         // guarded but not written.
         ModPatch sp = full(0, {1, 2, 3, 4, 5}, {});
         sp.target = ModPatchTarget::disc_raw;
         ModPatchField a, b;
         a.offset = 0;
         a.replace = {9};
         b.offset = 3;
         b.replace = {0x0a, 0x0b};
         sp.fields = {a, b};
         p.patches.push_back(sp);
         ModPatch u = full(0x12345, {0}, {1});
         u.target = ModPatchTarget::disc_user;
         p.patches.push_back(u);
         m.catalog[p.id][p.version] = p;
         // The stored value wins over the default of 7 although g is disabled, so the text says
         // feature:g:gain=-2.
         m.selections["s"].features["g"].values["gain"] = "-2";
       },
       "source_disc=disc\n"
       "s@0.1.0\n"
       "feature:f=enabled\n"
       "feature:g=disabled\n"
       "feature:g:gain=-2\n"
       "sparse_disc_raw@0:guard=0102030405:owned=0=09,3=0a0b,:s:f\n"
       "disc_user@12345:00>01:s:f\n"},
      {"overlays",
       [](ModPackageManager& m, const fs::path& dir) {
         ModPackage p = pkg("ov", "1.0.0", {mem_feature("f", true)});
         p.root = dir / "ov";
         const std::vector<uint8_t> bytes = {1, 2};
         write_bytes(p.root / "x.bin", bytes);
         ModOverlay o;
         o.feature = "f";
         o.target = ModPatchTarget::disc_raw;
         o.offset = 0x930;
         o.file = "x.bin";
         o.size = 2;
         // The digest is taken from the same two bytes that were written to x.bin, so the
         // declaration matches the file. The expected text spells that digest out.
         o.sha256 = fingerprint_bytes(bytes.data(), bytes.size());
         o.expected_sha256 = std::string(64, 'b');
         p.overlays.push_back(o);
         o.target = ModPatchTarget::disc_user;
         o.offset = 0x800;
         // Without an expected digest the field stays in the line but is empty, which gives the
         // "::" before ov:f. The first overlay keeps its 64 b characters in that place.
         o.expected_sha256.clear();
         p.overlays.push_back(o);
         m.catalog[p.id][p.version] = p;
       },
       "source_disc=disc\n"
       "ov@1.0.0\n"
       "feature:f=enabled\n"
       "disc_raw_overlay@930:a12871fee210fb8619291eaea194581cbd2531e4b23759d225f6806923f63222:" +
           std::string(64, 'b') +
           ":ov:f\n"
           "disc_user_overlay@800:a12871fee210fb8619291eaea194581cbd2531e4b23759d225f6806923f63222::ov:f\n"},
      {"a derived disc",
       [&](ModPackageManager& m, const fs::path&) {
         ModFeature legacy = mem_feature("legacy");
         legacy.legacy = true;
         ModPackage p = pkg("dd", "2.0.0", {legacy});
         ModDerivedDisc d;
         d.patch = "p.vcdiff";
         d.patch_sha256 = sha_a;
         // Unlike addresses and offsets, the output size is printed in decimal.
         d.output_size = 1234567;
         d.output_sha256 = std::string(64, 'c');
         p.derived_discs.push_back(d);
         m.catalog[p.id][p.version] = p;
         // The feature is not created as enabled and has no stored choice of its own, yet the plan
         // shows it enabled. For this legacy feature the switch of the package decides.
         m.selections["dd"].enabled = true;
       },
       "source_disc=disc\n"
       "dd@2.0.0\n"
       "feature:legacy=enabled\n"
       "derived_disc:vcdiff:" +
           sha_a + ":1234567:" + std::string(64, 'c') + ":dd\n"},
      {"host-only features, plugins and resources left out; escapes",
       [](ModPackageManager& m, const fs::path&) {
         ModFeature host = mem_feature("h", true);
         host.host_only = true;
         ModPackage p = pkg("np", "1.0.0", {mem_feature("f", true), host});
         ModOption text;
         text.feature = "f";
         text.id = "name";
         text.type = ModOptionType::choice;
         // The value holds the characters that separate fields and lines. They come out as %3A,
         // %3D and %0A, and the percent sign itself as %25, so a value cannot be read as another
         // field or line.
         text.default_value = "a:b=c%\n";
         p.options.push_back(text);
         ModPlugin view;
         view.feature = "f";
         view.id = "test.view";
         // A local-view plugin still gets its line in the text. The other plugin, host-only and
         // under a host-only feature, gets none.
         view.local_view = true;
         ModPlugin hp;
         hp.feature = "h";
         hp.id = "test.host";
         hp.host_only = true;
         p.plugins = {view, hp};
         ModResource r;
         r.feature = "f";
         r.id = "img";
         ModResource hr = r;
         hr.feature = "h";
         p.resources = {r, hr};
         m.catalog[p.id][p.version] = p;
         m.selections["np"].features["f"].resources["img"] = "/mods/a:b.png";
         // The host-only feature's resource has a path as well, so its missing line cannot be put
         // down to a missing selection.
         m.selections["np"].features["h"].resources["img"] = "/mods/host.png";
         // A package whose only feature is host-only leaves nothing.
         ModPackage only = pkg("only", "1.0.0", {host});
         m.catalog[only.id][only.version] = only;
       },
       "source_disc=disc\n"
       "np@1.0.0\n"
       "feature:f=enabled\n"
       "feature:f:name=a%3Ab%3Dc%25%0A\n"
       "plugin:test.view:np:f\n"
       "resource:np:f:img=/mods/a%3Ab.png\n"},
  };
  for (const Golden& g : cases) {
    SCOPED_TRACE(g.name);
    ModPackageManager m;
    g.build(m, root());
    const ModResolution plan = m.resolve("VLTD", "", "disc", false);
    ASSERT_TRUE(plan.ok) << (plan.errors.empty() ? "" : plan.errors[0]);
    // The source name must be the one given to resolve, as it forms the first line of the text.
    EXPECT_EQ(canonical_resolution(plan.packages, plan.selections, plan.writes, plan.overlays, plan.derived_discs,
                                   plan.plugins, plan.resources, "disc"),
              g.text);
    // Hashing the literal instead of the rebuilt text ties the fingerprint to the handwritten
    // plan.
    EXPECT_EQ(plan.fingerprint, platform_sha256(g.text));
  }
  // Keeps these registrations from reaching later tests in the same process.
  mod_clear_plugins_for_tests();
}

TEST_F(PlanText, AnEmptyPlanIsItsSourceLine) {
  ModPackageManager m;
  // An empty source still yields its line, with nothing after the equals sign.
  EXPECT_EQ(m.resolve("VLTD", "", "", false).fingerprint, platform_sha256("source_disc=\n"));
  const ModResolution plan = m.resolve("VLTD", "", "ab12", false);
  EXPECT_TRUE(plan.ok);
  EXPECT_EQ(plan.fingerprint, platform_sha256("source_disc=ab12\n"));
}

TEST_F(PlanText, WhatChangesTheFingerprintAndWhatDoesNot) {
  mod_register_activation_plugin("test.host", noop);
  ModFeature host = mem_feature("h");
  host.host_only = true;
  ModPackage p = pkg("a", "1.0.0", {mem_feature("f", true), mem_feature("g"), host});
  p.options.push_back(mem_int_option("g", "o", "5"));
  ModPlugin hp;
  hp.feature = "h";
  hp.id = "test.host";
  hp.host_only = true;
  p.plugins.push_back(hp);
  ModPackageManager m;
  m.catalog["a"]["1.0.0"] = p;
  // Each call resolves again, so it sees the selections as they stand at that moment.
  const auto fp = [&] { return m.resolve("VLTD", "", "d", false).fingerprint; };
  const std::string base = fp();
  ASSERT_EQ(base.size(), 64u);
  m.selections["a"].features["g"].values["o"] = "5";  // the default, stored
  EXPECT_EQ(fp(), base);
  m.selections["a"].features["h"] = {true, true, {}, {}};  // host-only switched on
  EXPECT_EQ(fp(), base);
  // The line feature:g:o=5 becomes feature:g:o=6 while g itself stays disabled. The host-only
  // choice made above is still stored, but it was just shown to have no effect.
  m.selections["a"].features["g"].values["o"] = "6";  // a disabled feature's option
  EXPECT_NE(fp(), base);
  mod_clear_plugins_for_tests();
}

TEST_F(PlanText, ResourcesWithoutBytesAreNamedByPathAndVerifiedOnesByContent) {
  const std::vector<uint8_t> bytes = {1, 2, 3};
  write_bytes(root() / "one" / "d.bin", bytes);
  write_bytes(root() / "two" / "d.bin", bytes);
  ModPackage p = pkg("a", "1.0.0", {mem_feature("f", true)});
  ModResource verified;
  verified.feature = "f";
  verified.id = "v";
  // Size and digest describe the bytes of both d.bin files, so moving from one file to the other
  // changes the path and nothing else.
  verified.size = 3;
  verified.sha256 = fingerprint_bytes(bytes.data(), bytes.size());
  ModResource plain = verified;
  plain.id = "p";
  // Zero size and no digest leave only the path to identify this resource.
  plain.size = 0;
  plain.sha256.clear();
  p.resources = {verified, plain};
  ModPackageManager m;
  m.catalog["a"]["1.0.0"] = p;
  // This refers to the stored map itself, so every assignment through it affects the next resolve.
  auto& paths = m.selections["a"].features["f"].resources;
  const auto fp = [&] { return m.resolve("VLTD", "", "d", false).fingerprint; };
  paths["v"] = (root() / "one" / "d.bin").string();
  paths["p"] = "/x/one";
  const std::string base = fp();
  paths["v"] = (root() / "two" / "d.bin").string();
  EXPECT_EQ(fp(), base);
  paths["p"] = "/x/two";
  EXPECT_NE(fp(), base);
}

TEST(PlanTextPieces, NumbersBytesAndLocations) {
  EXPECT_EQ(hex_bytes({}), "");
  EXPECT_EQ(hex_bytes({0x0a, 0xff, 0x00}), "0aff00");
  // The printed range ends one past the address, so a single location 0x930 reads 0x930-0x931.
  EXPECT_EQ(overlap_resource(ModPatchTarget::disc_raw, 0x930), "disc_raw:0x930-0x931");
  EXPECT_EQ(overlap_resource(ModPatchTarget::main_exe, 0), "main_exe:0x0-0x1");
  // This is the well-known SHA-256 test value for "abc", which checks the resolver's own hash
  // without the platform library.
  EXPECT_EQ(fingerprint_text("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}
