// Which path a feature resource stands for: the player's choice, the
// package's own default while it stays inside the package folder, a
// generated default, and shared sources.
#include <gtest/gtest.h>

#include "mods/mod_package_manager.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using namespace modfix;

namespace {

ModResource res(const std::string& id, const std::string& def = "", const std::string& format = "file") {
  ModResource r;
  r.feature = "f";
  r.id = id;
  r.default_path = def;
  r.format = format;
  return r;
}

class Resources : public ModsFolder {
 protected:
  ModPackage package(const std::string& id) {
    ModPackage p = mem_package(id, "1.0.0", {mem_feature("f", true)});
    p.root = root() / id;
    fs::create_directories(p.root);
    return p;
  }
};

}  // namespace

TEST_F(Resources, ThePlayersChoiceThenTheShippedDefaultThenTheGeneratedOne) {
  ModPackage p = package("a");
  write_file(p.root / "ship.png", "x");
  fs::create_directories(p.root / "dir");
  write_file(root() / "outside.png", "x");
  fs::create_symlink(root() / "outside.png", p.root / "link.png");
  p.resources = {res("chosen", "ship.png"), res("shipped", "ship.png"), res("missing", "gone.png"),
                 res("link", "link.png"), res("folder", "ship.png", "directory"), res("dir", "dir", "folder"),
                 res("plain"), res("bad")};
  ModPackageManager m(root());
  m.catalog["a"]["1.0.0"] = p;
  auto& paths = m.selections["a"].features["f"].resources;
  paths["chosen"] = "/does/not/exist.png";
  paths["bad"] = std::string("/mods/\xff\xfe.png");  // not UTF-8: no path
  for (const char* id : {"missing", "plain", "bad"})
    ASSERT_TRUE(m.set_generated_feature_resource_default("a", "f", id, std::string("gen/") + id, nullptr)) << id;
  struct Case {
    const char* id;
    fs::path want;
  } cases[] = {
      {"chosen", "/does/not/exist.png"},
      {"shipped", p.root / "ship.png"},
      {"missing", ""},  // a shipped default that is gone hides the generated one
      {"link", ""},     // leads out of the package
      {"folder", ""},   // a file where a folder is wanted
      {"dir", p.root / "dir"},
      {"plain", fs::absolute(root() / "gen" / "plain")},
      {"bad", fs::absolute(root() / "gen" / "bad")},
  };
  for (const Case& k : cases) EXPECT_EQ(m.feature_resource_path("a", "f", k.id), k.want) << k.id;

  // The implicit feature owns no resource paths.
  ModPackage legacy = mem_package("l", "1.0.0", {mem_feature("legacy")});
  legacy.features[0].legacy = true;
  ModResource lr = res("r");
  lr.feature = "legacy";
  legacy.resources = {lr};
  m.catalog["l"]["1.0.0"] = legacy;
  m.selections["l"].features["legacy"].resources["r"] = "/x";
  EXPECT_EQ(m.feature_resource_path("l", "legacy", "r"), fs::path());
}

TEST_F(Resources, SharedSourcesBindOnePathForEveryPackage) {
  ModPackageManager m(root());
  for (const char* id : {"a", "b", "c"}) {
    ModPackage p = package(id);
    ModResource r = res("donor");
    r.shared_source = "vt-disc";
    p.resources = {r};
    m.catalog[id]["1.0.0"] = p;
  }
  m.selections["a"];  // a selection without a path
  m.selections["c"].features["f"].resources["donor"] = "/discs/c.cue";
  EXPECT_EQ(m.feature_resource_path("a", "f", "donor"), fs::path("/discs/c.cue"));
  EXPECT_EQ(m.feature_resource_path("b", "f", "donor"), fs::path("/discs/c.cue"));
  m.selections["b"].features["f"].resources["donor"] = "/discs/b.cue";
  EXPECT_EQ(m.feature_resource_path("c", "f", "donor"), fs::path("/discs/b.cue"));
  m.shared_sources["vt-disc"] = "/discs/bound.cue";
  EXPECT_EQ(m.feature_resource_path("a", "f", "donor"), fs::path("/discs/bound.cue"));
}
