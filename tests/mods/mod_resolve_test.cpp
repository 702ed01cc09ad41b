// The resolver: which packages take part, their order, the writes their
// patches give, overlays, plugins and resources, and every error and
// conflict between them. Packages are built in memory; files an overlay
// reads live in a scratch folder.
#include <gtest/gtest.h>

#include <functional>

#include "mods/mod_package_manager.h"
#include "mods/mod_registry.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using namespace modfix;

namespace {

const std::string kGame = "VLTD";

// A package of one feature "f", on by default, targeting the game.
ModPackage pkg(const std::string& id, const std::string& version = "1.0.0") {
  ModPackage p = mem_package(id, version, {mem_feature("f", true)});
  p.targets.push_back({kGame, "", ""});
  return p;
}

// With an empty replace the result is only half a patch: the caller must then set
// replace_from_option or fields to say what is written over expected, which is the guard. The
// feature is fixed to "f", so the patch belongs in a package made by pkg() or one that has that
// feature.
ModPatch patch(ModPatchTarget target, uint64_t address, std::vector<uint8_t> expected, std::vector<uint8_t> replace,
               int64_t order = 0) {
  ModPatch p;
  p.feature = "f";
  p.target = target;
  p.address = address;
  p.expected = std::move(expected);
  p.replace = std::move(replace);
  p.order = order;
  return p;
}

ModPlugin plugin(const std::string& id, const std::string& feature = "f") {
  ModPlugin p;
  p.feature = feature;
  p.id = id;
  return p;
}

// Its body is empty because registration needs only something to point at. These tests look at
// which plugins a plan lists, not at what activating them does.
void plugin_activation() {}

// Puts packages straight into the manager's catalog, so nothing is installed or read from disk
// until a resource or overlay needs a file. Tests reach through m to set selections and the
// manager's root.
struct Catalog {
  ModPackageManager m;
  // std::move is only a cast, so p.id and p.version are read as keys before the assignment moves p
  // away. Another version of the same id is kept beside the first, while the same id and version
  // replaces the earlier package.
  void add(ModPackage p) { m.catalog[p.id][p.version] = std::move(p); }
  // Resolving is const, so one catalog can be resolved twice, as a preview and then in full, with
  // the same input both times.
  ModResolution resolve(bool preview = false) const { return m.resolve(kGame, "exe", "disc", preview); }
};

// Comparing joined lists checks number, order and text at once, and a failure prints all messages.
// {"x", "y"} becomes "x\ny\n", and an empty list becomes an empty string.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const std::string& e : v) s += e + "\n";
  return s;
}

class ResolveTest : public ModsFolder {
 protected:
  // The override hides the base SetUp, so it has to be called by hand. The ids registered here are
  // the ones a package may name without error; "test.absent" is left out on purpose, as a case
  // below needs an unavailable plugin.
  void SetUp() override {
    ModsFolder::SetUp();
    mod_register_activation_plugin("test.plugin", plugin_activation);
    mod_register_activation_plugin("test.other", plugin_activation);
  }
};

// One row of the error table. build fills a fresh Catalog, and errors must match the plan's list
// exactly, so a row should hold one fault and otherwise valid data.
struct ErrorCase {
  const char* name;
  std::function<void(Catalog&)> build;
  std::vector<std::string> errors;  // the whole list, in order
};

}  // namespace

// The three resolvers must be registered before the loop, since cases name them as "builtin:" plus
// the id. The loop checks with EXPECT, which carries on after a failure, so the clearing call at
// the end is still reached and the resolvers do not leak into later tests.
TEST_F(ResolveTest, EveryErrorAndConflictText) {
  mod_register_builtin_resolver("test.bad-order", [](const ModPackage& p, const ModSelection&,
                                                     const ModBuiltinResolverContext&,
                                                     std::vector<ModResolution::Write>& writes,
                                                     std::vector<std::string>&) {
    ModResolution::Write w;
    w.address = 0x80010000;
    w.expected = {1, 2, 3, 4};
    // Both fields fit the four-byte guard, and only their order is wrong: offset 2 comes before
    // offset 0. Returning true claims success, so the error has to come from the check on the
    // emitted writes.
    w.fields = {{2, {9}}, {0, {8}}};
    w.package_id = p.id;
    w.feature_id = "f";
    writes.push_back(w);
    return true;
  });
  // Fails without adding a message, which is when the generic "built-in resolver failed" text
  // appears. The next one adds its own message, and then the generic text is not added.
  mod_register_builtin_resolver("test.silent-fail", [](const ModPackage&, const ModSelection&,
                                                       const ModBuiltinResolverContext&,
                                                       std::vector<ModResolution::Write>&,
                                                       std::vector<std::string>&) { return false; });
  mod_register_builtin_resolver("test.own-fail", [](const ModPackage&, const ModSelection&,
                                                    const ModBuiltinResolverContext&,
                                                    std::vector<ModResolution::Write>&,
                                                    std::vector<std::string>& errors) {
    errors.push_back("own failure");
    return false;
  });
  // Some cases capture this by reference, so it must outlive the loop that runs them.
  const fs::path dir = root();
  const std::vector<ErrorCase> cases = {
      {"pinned version gone",
       [](Catalog& c) {
         c.add(pkg("a"));
         c.m.selections["a"].version = "2.0.0";
       },
       {"selected package/version is not installed: a"}},
      {"another game",
       [](Catalog& c) {
         ModPackage p = pkg("a");
         // Assigned rather than appended, because pkg() has already added a target for the game
         // and that one would still match.
         p.targets = {{"OTHER", "", ""}};
         c.add(p);
       },
       {"package does not target this game/image: a"}},
      {"dependency not enabled",
       [](Catalog& c) {
         ModPackage p = pkg("a");
         // Package b is not in the catalog at all, and the message is the one about an enabled
         // package.
         p.dependencies.push_back({"b", "*"});
         c.add(p);
       },
       {"a requires enabled package b"}},
      {"dependency too old",
       [](Catalog& c) {
         ModPackage p = pkg("a");
         p.dependencies.push_back({"b", ">=2.0.0"});
         c.add(p);
         c.add(pkg("b", "1.5.0"));
       },
       {"a requires b >=2.0.0"}},
      {"cycle",
       [](Catalog& c) {
         ModPackage a = pkg("a"), b = pkg("b");
         a.dependencies.push_back({"b", "*"});
         // Two packages form the cycle but one error is expected, naming a, the first of them in
         // id order.
         b.dependencies.push_back({"a", "*"});
         c.add(a);
         c.add(b);
       },
       {"dependency cycle includes a"}},
      {"mutual conflict",
       [](Catalog& c) {
         ModPackage a = pkg("a"), b = pkg("b");
         a.conflicts.push_back("b");
         // Each declaration is reported from its own side, so a conflict declared by both gives
         // two errors. If only a named b, only the first line would be due.
         b.conflicts.push_back("a");
         c.add(a);
         c.add(b);
       },
       {"a conflicts with b", "b conflicts with a"}},
      {"stored value refused",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         a.options.push_back(mem_int_option("f", "o", "0", 0, 10));
         c.add(a);
         // The default 0 lies in the range 0 to 10 but the stored 11 does not. The value is
         // refused with an error and not clamped to 10 or swapped for the default.
         c.m.selections["a"].features["f"].values["o"] = "11";
       },
       {"a/f: invalid value for o"}},
      {"built-in resolver missing",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         a.resolver = "builtin:nope";
         c.add(a);
       },
       {"a: built-in resolver is unavailable: nope"}},
      {"built-in resolver fails silently",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         a.resolver = "builtin:test.silent-fail";
         c.add(a);
       },
       {"a: built-in resolver failed"}},
      {"built-in resolver reports its own failure",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         a.resolver = "builtin:test.own-fail";
         c.add(a);
       },
       {"own failure"}},
      {"built-in resolver writes fields out of order",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         a.resolver = "builtin:test.bad-order";
         c.add(a);
       },
       {"a/f: resolver emitted invalid write"}},
      {"plugin not compiled in",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         a.plugins.push_back(plugin("test.absent"));
         c.add(a);
       },
       {"a/f: trusted plugin is unavailable: test.absent"}},
      {"one plugin from two features",
       [](Catalog& c) {
         ModPackage a = pkg("a"), b = pkg("b");
         a.plugins.push_back(plugin("test.plugin"));
         // Package a comes first and holds the plugin, so the later b is reported as the one that
         // collides. Write conflicts name the two sides in the same order.
         b.plugins.push_back(plugin("test.plugin"));
         c.add(a);
         c.add(b);
       },
       {"b/f collides at plugin:test.plugin with a/f"}},
      {"two writes contest a byte",
       [](Catalog& c) {
         ModPackage a = pkg("a"), b = pkg("b");
         a.patches.push_back(patch(ModPatchTarget::disc_raw, 0x92F, {0, 0, 0}, {1, 2, 3}));
         // Both writes cover 0x92F to 0x931 and agree on the first and last byte. Only the middle
         // one differs, 2 against 7, so the message names just 0x930, with the end of the range
         // exclusive.
         b.patches.push_back(patch(ModPatchTarget::disc_raw, 0x92F, {0, 0, 0}, {1, 7, 3}));
         c.add(a);
         c.add(b);
       },
       {"b/f collides at disc_raw:0x930-0x931 with a/f"}},
      {"guards disagree outside the written bytes",
       [](Catalog& c) {
         ModPackage a = pkg("a"), b = pkg("b");
         // pb is copied before any field is added, so the two start out equal. The fields then
         // write offsets 0 and 1 and never meet, but the guards expect 4 and 5 at offset 3. Both
         // cannot hold for the same image, so the error points at 0x80010003, a byte neither patch
         // writes.
         ModPatch pa = patch(ModPatchTarget::main_exe, 0x80010000, {1, 2, 3, 4}, {}), pb = pa;
         ModPatchField f;
         f.offset = 0;
         f.replace = {9};
         pa.fields = {f};
         pb.expected = {1, 2, 3, 5};
         f.offset = 1;
         pb.fields = {f};
         a.patches.push_back(pa);
         b.patches.push_back(pb);
         c.add(a);
         c.add(b);
       },
       {"b/f has an incompatible guard at main_exe:0x80010003-0x80010004 with a/f"}},
      {"overlay differs from a write",
       [&dir](Catalog& c) {
         ModPackage a = pkg("a"), b = pkg("b");
         a.patches.push_back(patch(ModPatchTarget::disc_user, 16, {0, 0}, {5, 6}));
         // The overlay covers 16 to 18 and the write 16 to 17. Byte 16 is 5 in both, byte 17 is 7
         // against 6, and byte 18 belongs to the overlay alone, so the conflict is 0x11 up to but
         // not including 0x12.
         write_bytes(dir / "b" / "o.bin", {5, 7, 8});
         b.root = dir / "b";
         ModOverlay o;
         o.feature = "f";
         o.target = ModPatchTarget::disc_user;
         o.offset = 16;
         o.file = "o.bin";
         o.size = 3;
         const std::vector<uint8_t> bytes = {5, 7, 8};
         o.sha256 = fingerprint_bytes(bytes.data(), bytes.size());
         b.overlays.push_back(o);
         c.add(a);
         c.add(b);
       },
       {"b/f collides at disc_user:0x11-0x12 with a/f"}},
      {"two derived discs",
       [](Catalog& c) {
         for (const char* id : {"a", "b"}) {
           ModPackage p = mem_package(id, "1.0.0", {mem_feature("legacy")});
           p.features[0].legacy = true;
           p.targets.push_back({kGame, "", ""});
           ModDerivedDisc d;
           // No such file is written to the scratch folder. Having two active providers is enough
           // for the error, and a single message lists both ids.
           d.patch = "x.vcdiff";
           p.derived_discs.push_back(d);
           c.add(p);
           c.m.selections[id].enabled = true;
         }
       },
       {"more than one derived-disc provider is active: a, b"}},
      {"replace_from out of range",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         // 256 is within the option's own range, so the value is accepted at first. It fails later
         // because the guard is one byte long and the encoded value must fit it, which allows 255
         // at most.
         a.options.push_back(mem_int_option("f", "o", "256", 0, 1000));
         ModPatch p = patch(ModPatchTarget::main_exe, 0x80010000, {0}, {});
         p.replace_from_option = "o";
         a.patches.push_back(p);
         c.add(a);
       },
       {"a/f: could not encode replace_from option o"}},
      {"sparse field below zero",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         // The option itself sets no lower bound here, so -1 passes as a value and is only refused
         // when it has to be encoded into the field.
         a.options.push_back(mem_int_option("f", "o", "-1"));
         ModPatch p = patch(ModPatchTarget::main_exe, 0x80010000, {0, 0}, {});
         ModPatchField f;
         f.option = "o";
         p.fields = {f};
         a.patches.push_back(p);
         c.add(a);
       },
       {"a/f: could not encode sparse field option o"}},
      {"required resource without a path",
       [](Catalog& c) {
         ModPackage a = pkg("a");
         ModResource r;
         r.feature = "f";
         r.id = "r";
         r.required = true;
         a.resources.push_back(r);
         c.add(a);
       },
       {"a/f: required resource not selected: r"}},
      {"overlay file changed after installation",
       [&dir](Catalog& c) {
         ModPackage a = pkg("a");
         write_bytes(dir / "a" / "o.bin", {1, 2, 3});
         a.root = dir / "a";
         ModOverlay o;
         o.feature = "f";
         o.file = "o.bin";
         // The size matches the three bytes on disk, so it is the digest that shows the file is
         // not the one the package describes.
         o.size = 3;
         o.sha256 = std::string(64, '0');
         a.overlays.push_back(o);
         c.add(a);
       },
       {"a/f: overlay payload changed after installation"}},
      {"overlay resource too short",
       [&dir](Catalog& c) {
         ModPackage a = pkg("a");
         const std::vector<uint8_t> bytes = {1, 2, 3, 4};
         write_bytes(dir / "donor.bin", bytes);
         ModResource r;
         r.feature = "f";
         r.id = "donor";
         r.size = 4;
         r.sha256 = fingerprint_bytes(bytes.data(), bytes.size());
         a.resources.push_back(r);
         ModOverlay o;
         o.feature = "f";
         o.resource = "donor";
         // The resource itself is valid at 4 bytes, but offset 2 plus size 3 ends at 5, one byte
         // past its end.
         o.resource_offset = 2;
         o.size = 3;
         a.overlays.push_back(o);
         c.add(a);
         c.m.selections["a"].features["f"].resources["donor"] = (dir / "donor.bin").string();
       },
       {"a/f: overlay resource is unavailable or out of bounds"}},
  };
  for (const ErrorCase& k : cases) {
    SCOPED_TRACE(k.name);
    Catalog c;
    k.build(c);
    const ModResolution plan = c.resolve();
    EXPECT_FALSE(plan.ok);
    EXPECT_EQ(joined(plan.errors), joined(k.errors));
    // Any error empties the plan's content.
    EXPECT_TRUE(plan.packages.empty());
    EXPECT_TRUE(plan.writes.empty());
    EXPECT_TRUE(plan.overlays.empty());
    EXPECT_TRUE(plan.plugins.empty());
    EXPECT_TRUE(plan.resources.empty());
    EXPECT_TRUE(plan.derived_discs.empty());
    EXPECT_TRUE(plan.selections.empty());
    EXPECT_TRUE(plan.fingerprint.empty());
  }
  // The registry is shared by the whole test program, so what this test added is removed here.
  mod_clear_builtin_resolvers_for_tests();
}

TEST_F(ResolveTest, AConflictNamesBothFeatures) {
  Catalog c;
  ModPackage a = pkg("a"), b = pkg("b");
  a.patches.push_back(patch(ModPatchTarget::disc_raw, 0x930, {0}, {1}));
  b.patches.push_back(patch(ModPatchTarget::disc_raw, 0x930, {0}, {2}));
  c.add(a);
  c.add(b);
  const ModResolution plan = c.resolve();
  // ASSERT stops the test here if the list is empty, since the next line indexes it. The
  // diagnostic holds in separate fields what the error says in one string: code is the contested
  // range, package_id the later package and related_package_id the one that was there first.
  ASSERT_EQ(plan.diagnostics.size(), 1u);
  const ModResolution::Diagnostic& d = plan.diagnostics[0];
  EXPECT_EQ(d.code, "disc_raw:0x930-0x931");
  EXPECT_EQ(d.package_id + "/" + d.feature_id + " " + d.related_package_id + "/" + d.related_feature_id, "b/f a/f");
  EXPECT_EQ(d.message, plan.errors.at(0));
}

TEST_F(ResolveTest, LuiOriValuesLandInTheImmediates) {
  // lui t0,0 ; ori t0,t0,0 little-endian: immediates in bytes 0-1 and 4-5.
  const std::vector<uint8_t> pair = {0x00, 0x00, 0x08, 0x3C, 0x00, 0x00, 0x08, 0x35};
  Catalog c;
  ModPackage a = pkg("a");
  // The high half 0x1234 goes to bytes 0-1 as 34 12 and the low half 0x5678 to bytes 4-5 as 78 56,
  // while the opcode bytes keep their guard values. ori zero-extends its immediate, so the high
  // half needs no carry correction.
  a.options.push_back(mem_int_option("f", "o", "305419896", 0, INT64_MAX));  // 0x12345678
  ModPatch p = patch(ModPatchTarget::main_exe, 0x80010000, pair, {});
  p.replace_from_option = "o";
  p.encoding = ModValueEncoding::mips_lui_ori_u32;
  a.patches.push_back(p);
  // A sparse pair where only the low half differs from the guard.
  ModPackage b = pkg("b");
  // The high half is 0 and equals the guard, so nothing is written for the lui. What remains is
  // one field at offset 4 holding 34 12, although the patch declared a single field for the whole
  // pair.
  b.options.push_back(mem_int_option("f", "v", "4660", 0, INT64_MAX));  // 0x00001234
  ModPatch s = patch(ModPatchTarget::main_exe, 0x80020000, pair, {});
  ModPatchField f;
  f.option = "v";
  f.encoding = ModValueEncoding::mips_lui_ori_u32;
  s.fields = {f};
  b.patches.push_back(s);
  c.add(a);
  c.add(b);
  const ModResolution plan = c.resolve();
  ASSERT_TRUE(plan.ok) << joined(plan.errors);
  ASSERT_EQ(plan.writes.size(), 2u);
  EXPECT_EQ(plan.writes[0].replace, (std::vector<uint8_t>{0x34, 0x12, 0x08, 0x3C, 0x78, 0x56, 0x08, 0x35}));
  ASSERT_EQ(plan.writes[1].fields.size(), 1u);
  EXPECT_EQ(plan.writes[1].fields[0].offset, 4u);
  EXPECT_EQ(plan.writes[1].fields[0].bytes, (std::vector<uint8_t>{0x34, 0x12}));
}

TEST_F(ResolveTest, OmitWhenDefault) {
  struct Case {
    const char* value;
    bool omit;
    bool written;
  } cases[] = {
      {"5", true, false},   // at the default: left out
      {"7", true, true},    // differs from the default, encodes to the guard: kept
      {"7", false, false},  // the same without the flag: equal to the guard, dropped
      {"8", false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.value) + (k.omit ? " omit" : ""));
    Catalog c;
    ModPackage a = pkg("a");
    a.options.push_back(mem_int_option("f", "o", "5", 0, 255));
    // The guard is two bytes, so 7 encodes to 07 00 and equals it, 8 encodes to 08 00 and differs.
    // The default 5 also differs from the guard, so its absence in the first case comes from the
    // flag alone.
    ModPatch p = patch(ModPatchTarget::main_exe, 0x80010000, {7, 0}, {});
    p.replace_from_option = "o";
    p.omit_when_default = k.omit;
    a.patches.push_back(p);
    c.add(a);
    c.m.selections["a"].features["f"].values["o"] = k.value;
    const ModResolution plan = c.resolve();
    ASSERT_TRUE(plan.ok) << joined(plan.errors);
    EXPECT_EQ(plan.writes.size(), k.written ? 1u : 0u);
  }
}

TEST_F(ResolveTest, WritesThatAgreeStay) {
  Catalog c;
  ModPackage a = pkg("a"), b = pkg("b"), d = pkg("d");
  a.patches.push_back(patch(ModPatchTarget::main_exe, 0x100, {0, 0, 0, 0}, {1, 2, 3, 4}));
  b.patches.push_back(patch(ModPatchTarget::main_exe, 0x100, {0, 0, 0, 0}, {1, 2, 3, 4}));  // duplicate
  d.patches.push_back(patch(ModPatchTarget::main_exe, 0x102, {0, 0, 0}, {3, 4, 5}));        // agrees where it meets
  // The same address on another target never meets.
  d.patches.push_back(patch(ModPatchTarget::disc_user, 0x100, {9, 9}, {8, 8}));
  // A sparse write inside the shared guard that does not touch owned bytes.
  ModPatch s = patch(ModPatchTarget::disc_user, 0x100, {9, 9, 9}, {});
  ModPatchField f;
  f.offset = 2;
  f.replace = {1};
  s.fields = {f};
  b.patches.push_back(s);
  // A sparse field equal to the guard is dropped, and a patch left with
  // none gives no write.
  ModPatch same = patch(ModPatchTarget::main_exe, 0x200, {4, 4}, {});
  // f is used again for another patch. s.fields and b.patches hold copies, so changing it here
  // does not touch the earlier patch.
  f.offset = 0;
  f.replace = {4};
  same.fields = {f};
  a.patches.push_back(same);
  c.add(a);
  c.add(b);
  c.add(d);
  const ModResolution plan = c.resolve();
  ASSERT_TRUE(plan.ok) << joined(plan.errors);
  // Six patches give four writes: b's duplicate and a's no-op go. Package d's write at 0x102 stays
  // whole although its first two bytes, 3 and 4, repeat a's; only its 5 at 0x104 is new. Writes
  // follow package order, then patch order within a package.
  ASSERT_EQ(plan.writes.size(), 4u);
  EXPECT_EQ(plan.writes[0].package_id, "a");
  EXPECT_EQ(plan.writes[1].target, ModPatchTarget::disc_user);
  EXPECT_EQ(plan.writes[1].package_id, "b");
  EXPECT_EQ(plan.writes[2].address, 0x102u);
  EXPECT_EQ(plan.writes[3].replace, (std::vector<uint8_t>{8, 8}));
  EXPECT_TRUE(plan.diagnostics.empty());
}

TEST_F(ResolveTest, OverlaysUnderWritesAndWhenFeature) {
  const std::vector<uint8_t> bytes = {5, 6, 7};
  write_bytes(root() / "a" / "o.bin", bytes);
  auto overlay = [&](bool want_enabled) {
    ModOverlay o;
    o.feature = "f";
    o.target = ModPatchTarget::disc_user;
    o.offset = 16;
    o.file = "o.bin";
    o.size = 3;
    o.sha256 = fingerprint_bytes(bytes.data(), bytes.size());
    o.has_when_feature = true;
    // A package that takes no part counts as having its feature off. The overlay wanting it on is
    // therefore left out without an error, and the one wanting it off is kept.
    o.when_feature_package = "ghost";  // not active
    o.when_feature_id = "f";
    o.when_feature_enabled = want_enabled;
    return o;
  };
  Catalog c;
  ModPackage a = pkg("a");
  a.root = root() / "a";
  a.overlays = {overlay(true), overlay(false)};
  // Address 17 is the overlay's second byte, 16 + 1, and both sides give 6. The write stays in the
  // plan, and its guard of 0 is not held against the 6 the overlay puts there.
  a.patches.push_back(patch(ModPatchTarget::disc_user, 17, {0}, {6}));  // the same byte the overlay writes
  c.add(a);
  const ModResolution plan = c.resolve();
  ASSERT_TRUE(plan.ok) << joined(plan.errors);
  ASSERT_EQ(plan.overlays.size(), 1u);  // only the one wanting the feature off
  EXPECT_EQ(plan.overlays[0].payload, bytes);
  EXPECT_EQ(plan.writes.size(), 1u);
}

TEST_F(ResolveTest, WhoTakesPartAndInWhichOrder) {
  Catalog c;
  ModPackage a = pkg("a"), m = pkg("m"), z = pkg("z");
  a.dependencies.push_back({"z", "^1.0.0"});
  m.dependencies.push_back({"a", "*"});
  c.add(a);
  c.add(m);
  c.add(z);
  // Off by the player: takes no part and may target anything.
  ModPackage off = pkg("off");
  // If this package took part, the target would be an error, as in the "another game" case, so a
  // successful plan proves it was skipped first.
  off.targets = {{"OTHER", "", ""}};
  c.add(off);
  c.m.selections["off"].features["f"] = {false, true, {}, {}};
  // "*" with empty digests targets every game and image.
  ModPackage any = pkg("any");
  any.targets = {{"*", "", ""}};
  c.add(any);
  // A pinned older version is the one used.
  c.add(pkg("z", "1.5.0"));
  // Both versions of z satisfy a's ^1.0.0, so only the pin decides between them.
  c.m.selections["z"].version = "1.0.0";
  const ModResolution plan = c.resolve();
  ASSERT_TRUE(plan.ok) << joined(plan.errors);
  std::string order;
  for (const ModPackage* p : plan.packages) order += p->id + "@" + p->version + " ";
  // By id alone the order would be a, any, m, z. Package a needs z, which pulls z to the front; m
  // needs a, which already comes before it.
  EXPECT_EQ(order, "z@1.0.0 a@1.0.0 any@1.0.0 m@1.0.0 ");
}

TEST_F(ResolveTest, PatchConditionsAndOrder) {
  Catalog c;
  ModPackage a = pkg("a");
  a.options.push_back(mem_int_option("f", "n", "3"));
  ModOption text;
  text.feature = "f";
  text.id = "t";
  text.type = ModOptionType::choice;
  text.choices = {{"x", ""}, {"", ""}};
  text.default_value = "";
  a.options.push_back(text);
  ModPatch late = patch(ModPatchTarget::main_exe, 0x10, {0}, {1}, 5);
  ModPatch early = patch(ModPatchTarget::main_exe, 0x20, {0}, {2}, -1);
  ModPatch tie = patch(ModPatchTarget::main_exe, 0x30, {0}, {3}, 5);
  ModPatch lt = patch(ModPatchTarget::main_exe, 0x40, {0}, {4});
  lt.has_when_integer = true;
  lt.when_integer_option = "n";
  lt.when_integer_op = ModIntegerPredicateOp::lt;
  lt.when_integer_value = 4;  // 3 < 4 holds
  ModPatch empty_int = patch(ModPatchTarget::main_exe, 0x50, {0}, {5});
  empty_int.has_when_integer = true;
  // The option's value is empty and so no integer. The condition counts as not met and the patch
  // drops out, where an error would have made the whole plan fail.
  empty_int.when_integer_option = "t";  // empty text: silently out
  ModPatch cond = patch(ModPatchTarget::main_exe, 0x60, {0}, {6});
  cond.when["n"] = "4";  // does not hold
  a.patches = {late, early, tie, lt, empty_int, cond};
  c.add(a);
  const ModResolution plan = c.resolve();
  ASSERT_TRUE(plan.ok) << joined(plan.errors);
  std::string got;
  for (const auto& w : plan.writes) got += std::to_string(w.address) + " ";
  // Addresses print in decimal: 0x20, 0x40, 0x10, 0x30. Lower order values go first, negative ones
  // included, and the two patches of order 5 keep the sequence in which the package lists them.
  EXPECT_EQ(got, "32 64 16 48 ");  // early, lt (order 0), late, tie
}

TEST_F(ResolveTest, APreviewLeavesOutWhatAPreparerMustMake) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4};
  write_bytes(root() / "a" / "o.bin", bytes);
  Catalog c;
  ModPackage a = pkg("a");
  a.root = root() / "a";
  a.prepare = "test.preparer";
  ModResource r;
  r.feature = "f";
  r.id = "made";
  r.size = 4;
  r.sha256 = fingerprint_bytes(bytes.data(), bytes.size());
  // No path is selected for it, which a full resolution reports as an error. The preview accepts
  // the gap because the package names a preparer.
  r.required = true;
  a.resources.push_back(r);
  ModOverlay from_resource;
  from_resource.feature = "f";
  from_resource.resource = "made";
  from_resource.size = 4;
  from_resource.sha256 = r.sha256;
  ModOverlay from_file = from_resource;
  from_file.resource.clear();
  from_file.file = "o.bin";
  // The distinct offset tells the two overlays apart, so the check on 100 below shows that the
  // file-backed one survived.
  from_file.offset = 100;
  a.overlays = {from_resource, from_file};
  a.plugins.push_back(plugin("test.plugin"));
  a.patches.push_back(patch(ModPatchTarget::main_exe, 0x10, {0}, {1}));
  c.add(a);
  const ModResolution preview = c.resolve(true);
  ASSERT_TRUE(preview.ok) << joined(preview.errors);
  EXPECT_TRUE(preview.resources.empty());
  ASSERT_EQ(preview.overlays.size(), 1u);
  EXPECT_EQ(preview.overlays[0].offset, 100u);
  EXPECT_EQ(preview.plugins.size(), 1u);
  EXPECT_EQ(preview.writes.size(), 1u);
  // Committed, the prepared media must be there.
  const ModResolution full = c.resolve(false);
  EXPECT_FALSE(full.ok);
  // Only the package and feature prefix is checked, so the test does not depend on which of the
  // missing pieces is reported.
  EXPECT_NE(joined(full.errors).find("a/f: "), std::string::npos);
}

TEST_F(ResolveTest, ResourcesAndTheirPaths) {
  const std::vector<uint8_t> bytes = {1, 2, 3, 4, 5};
  write_bytes(root() / "donor.bin", bytes);
  write_bytes(root() / "a" / "shipped.png", {7});
  Catalog c;
  c.m.root = root();
  ModPackage a = pkg("a");
  a.root = root() / "a";
  ModResource verified;
  verified.feature = "f";
  verified.id = "donor";
  verified.size = 5;
  verified.sha256 = fingerprint_bytes(bytes.data(), bytes.size());
  ModResource shipped;
  shipped.feature = "f";
  shipped.id = "image";
  shipped.default_path = "shipped.png";
  ModResource optional;
  optional.feature = "f";
  optional.id = "extra";
  ModResource input;
  input.feature = "f";
  input.id = "in";
  input.input_only = true;
  // Required and without a path, yet the plan succeeds: an input-only resource raises no "not
  // selected" error and is not listed in the plan.
  input.required = true;
  // Its overlay reads the same media: loaded once, the buffer shared.
  ModOverlay o;
  o.feature = "f";
  o.resource = "donor";
  o.resource_offset = 1;
  o.size = 2;
  const std::vector<uint8_t> slice = {2, 3};
  // The digest covers only the slice the overlay uses, bytes 1 and 2 of the donor, and not the
  // five bytes that the resource's own digest covers.
  o.sha256 = fingerprint_bytes(slice.data(), slice.size());
  a.resources = {verified, shipped, optional, input};
  a.overlays = {o};
  c.add(a);
  c.m.selections["a"].features["f"].resources["donor"] = (root() / "donor.bin").string();
  const ModResolution plan = c.resolve();
  ASSERT_TRUE(plan.ok) << joined(plan.errors);
  ASSERT_EQ(plan.resources.size(), 2u);  // the optional one without a path and the input are absent
  EXPECT_EQ(plan.resources[0].resource_id, "donor");
  ASSERT_TRUE(plan.resources[0].bytes);
  EXPECT_EQ(*plan.resources[0].bytes, bytes);
  EXPECT_EQ(plan.resources[0].format, "file");
  EXPECT_EQ(plan.resources[1].path, root() / "a" / "shipped.png");
  // This resource declares no size or digest, so the plan gives its path, resolved against the
  // package root, and loads no bytes. The donor declares both and comes with its bytes.
  EXPECT_FALSE(plan.resources[1].bytes);
  ASSERT_EQ(plan.overlays.size(), 1u);
  EXPECT_EQ(plan.overlays[0].payload, slice);
}

TEST_F(ResolveTest, AVerifiedResourceOnlyAGeneratedDefaultNamesFailsToLoad) {
  Catalog c;
  c.m.root = root();
  ModPackage a = pkg("a");
  ModResource r;
  r.feature = "f";
  r.id = "pack";
  r.size = 4;
  r.sha256 = std::string(64, 'a');
  a.resources.push_back(r);
  c.add(a);
  // Nothing creates this path under the root. The resource is not required, and without a path it
  // would just be left out; once a default names one, failing to load it is an error.
  ASSERT_TRUE(c.m.set_generated_feature_resource_default("a", "f", "pack", "texture-packs/VLTD", nullptr));
  const ModResolution plan = c.resolve();
  ASSERT_EQ(plan.errors.size(), 1u);
  // rfind with position 0 can match only at the start, so this is a prefix test. The text after
  // the resource id is left open.
  EXPECT_EQ(plan.errors[0].rfind("a/f: pack: ", 0), 0u) << plan.errors[0];
}
