// The selections file: what a save writes, a round trip through it with
// quoting, format 1 files, refusals, the broken file set aside, and a save
// that stops before the rename.
#include <gtest/gtest.h>

#include <string>

#include "../support/bound_texts.h"
#include "../support/file_contents.h"
#include "mods/mod_package_manager.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using modfix::feature;
using modfix::head;
namespace fs = std::filesystem;

namespace {

class StateFile : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    put_package("installed", "legacy.pkg", "1.0.0",
                head(1, "legacy.pkg") +
                    "[[option]]\nid = \"level\"\nlabel = \"L\"\ntype = \"integer\"\nmin = 0\n"
                    "max = 9\ndefault = 1\n");
    put_package("installed", "feat.pkg", "1.0.0",
                head(1, "feat.pkg") + feature("on", "default_enabled = true\n") + feature("off"));
    m_.set_root(root());
    ASSERT_TRUE(m_.scan(nullptr));
  }
  std::string state_text() const { return file_text(root() / "state.toml"); }
  void write_state(const std::string& text) const { modfix::write_file(root() / "state.toml", text); }
  ModPackageManager m_;
};

TEST_F(StateFile, EmptySelectionsWriteOnlyTheFormat) {
  ASSERT_TRUE(m_.save_state(nullptr));
  EXPECT_EQ(state_text(), "format_version = 2\n");
  ASSERT_TRUE(m_.load_state(nullptr));
  EXPECT_TRUE(m_.selections.empty());
}

TEST_F(StateFile, WrittenLayout) {
  m_.selections["legacy.pkg"].enabled = true;
  m_.selections["legacy.pkg"].values["level"] = "3";
  m_.selections["feat.pkg"].features["on"].values["x.y"] = "v";  // no choice made: saved from the default
  m_.selections["gone.pkg"].version = "2.0.0";
  m_.selections["gone.pkg"].enabled = true;  // the package is not installed: not written
  m_.quick_flags["feat.pkg/on"] = true;
  m_.shared_sources["bios"] = "/media/bios.bin";
  ASSERT_TRUE(m_.save_state(nullptr));
  EXPECT_EQ(
      state_text(),
      "format_version = 2\n"
      "\n[quick_mods]\n\"feat.pkg/on\" = true\n"
      "\n[sources]\n\"bios\" = \"/media/bios.bin\"\n"
      "\n[[package]]\nid = \"feat.pkg\"\n"
      "\n[[package]]\nid = \"gone.pkg\"\nversion = \"2.0.0\"\n"
      "\n[[package]]\nid = \"legacy.pkg\"\nenabled = true\n[package.values]\n\"level\" = \"3\"\n"
      "\n[[feature]]\npackage_id = \"feat.pkg\"\nid = \"on\"\nenabled = true\n[feature.values]\n\"x.y\" = \"v\"\n");
}

// The line that switches a feature on, for a refusal to name: the enabled
// key of its [[feature]] entry as save_state writes it and as a person
// might (other key order, bare or quoted values, a package's own keys and
// the feature's sub-tables in between); 0 where the file has none.
TEST_F(StateFile, TheLineOfAFeaturesSwitch) {
  m_.selections["feat.pkg"].features["on"].values["enabled"] = "x";  // a value named like the key
  m_.selections["feat.pkg"].features["on"].enabled = true;
  m_.selections["feat.pkg"].features["on"].enabled_set = true;
  ASSERT_TRUE(m_.save_state(nullptr));
  const std::string written = state_text();
  const int line = mod_state_feature_line(written, "feat.pkg", "on");
  size_t at = 0;
  for (int i = 1; i < line; ++i) at = written.find('\n', at) + 1;
  EXPECT_EQ(written.substr(at, written.find('\n', at) - at), "enabled = true") << written;
  const std::string by_hand =
      "format_version = 2\n"                     // 1
      "[[package]]\nid = \"a.pkg\"\nenabled = true\n"  // 2-4
      "[[feature]]\n"                            // 5
      "enabled = true\n"                         // 6
      "id = \"b\"\n"                             // 7
      "package_id = \"a.pkg\"\n"                 // 8
      "[feature.values]\nenabled = \"no\"\n"      // 9-10
      "[[feature]]\n  package_id = 'x'\nid = b\nenabled=false\n";  // 11-14
  EXPECT_EQ(mod_state_feature_line(by_hand, "a.pkg", "b"), 6);
  EXPECT_EQ(mod_state_feature_line(by_hand, "a.pkg", "c"), 0);
  EXPECT_EQ(mod_state_feature_line(by_hand, "x", "b"), 0);  // single quotes: not read as a name
  EXPECT_EQ(mod_state_feature_line("[[feature]]\npackage_id = \"p\"\nid = \"f\"\n", "p", "f"), 0);
  EXPECT_EQ(mod_state_feature_line("", "p", "f"), 0);
}

TEST_F(StateFile, RoundTripWithQuoting) {
  const std::string tricky = "a \"quoted\" \\ path\nwith\rcontrol \x01\x1F\x7F and caf\xC3\xA9";
  m_.selections["feat.pkg"].features["off"].enabled_set = true;
  m_.selections["feat.pkg"].features["off"].resources["disc.image"] = tricky;
  m_.selections["feat.pkg"].features["on"].values["opt"] = tricky;
  m_.selections["legacy.pkg"].enabled = true;
  m_.selections["legacy.pkg"].version = "1.0.0";
  m_.quick_flags["feat.pkg/off"] = false;
  m_.shared_sources["src"] = fs::path(tricky);
  const auto selections = m_.selections;
  const auto quick = m_.quick_flags;
  const auto sources = m_.shared_sources;
  ASSERT_TRUE(m_.save_state(nullptr));
  EXPECT_EQ(state_text().find('\x01'), std::string::npos);
  m_.selections.clear();
  std::string error;
  ASSERT_TRUE(m_.load_state(&error)) << error;
  EXPECT_EQ(m_.quick_flags, quick);
  EXPECT_EQ(m_.shared_sources, sources);
  ASSERT_EQ(m_.selections.size(), selections.size());
  const ModFeatureSelection& off = m_.selections["feat.pkg"].features["off"];
  EXPECT_FALSE(off.enabled);
  EXPECT_TRUE(off.enabled_set);
  EXPECT_EQ(off.resources.at("disc.image"), tricky);
  // A state saved from the default comes back as a choice.
  const ModFeatureSelection& on = m_.selections["feat.pkg"].features["on"];
  EXPECT_TRUE(on.enabled);
  EXPECT_TRUE(on.enabled_set);
  EXPECT_EQ(on.values.at("opt"), tricky);
  EXPECT_TRUE(m_.selections["legacy.pkg"].enabled);
  EXPECT_EQ(m_.selections["legacy.pkg"].version, "1.0.0");
}

TEST_F(StateFile, FormatOneAndTheReadersWiderValues) {
  write_state(
      "format_version = 1\n[quick_mods]\n\"a/b\" = \"yes\"\n\"a/c\" = true\n"
      "[[package]]\nid = \"legacy.pkg\"\nenabled = \"true\"\nversion = 5\n"
      "[package.values]\nlevel = 7\nflag = true\n"
      "[[feature]]\npackage_id = \"feat.pkg\"\nid = \"off\"\nenabled = true\n");
  std::string error;
  ASSERT_TRUE(m_.load_state(&error)) << error;
  EXPECT_EQ(m_.quick_flags, (std::map<std::string, bool>{{"a/c", true}}));  // the string is skipped
  const ModSelection& s = m_.selections.at("legacy.pkg");
  EXPECT_FALSE(s.enabled);   // lenient: a string is no boolean
  EXPECT_EQ(s.version, "");  // lenient: a number is no version
  EXPECT_EQ(s.values.at("level"), "7");
  EXPECT_EQ(s.values.at("flag"), "true");
  EXPECT_EQ(m_.selections.count("feat.pkg"), 0u);  // format 1 has no feature entries
}

TEST_F(StateFile, RefusedFilesAreSetAsideAndTheDefaultsApply) {
  const std::pair<std::string, std::string> cases[] = {
      {"format_version = 3\n", "unsupported state format_version"},
      {"format_version = 0\n", "unsupported state format_version"},
      {"format_version = 2\n[sources]\n\"Bad Id\" = \"/x\"\n", "invalid shared source binding"},
      {"format_version = 2\n[[package]]\nid = \"Bad\"\n", "invalid state package id"},
      {"format_version = 2\n[[package]]\nid = \"a\"\n[package.values]\nv = 1.5\n",
       "state option values must be scalar"},
      {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"B\"\nenabled = true\n",
       "invalid state feature identity"},
      {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.values]\nv = [1]\n",
       "state feature option values must be scalar"},
      {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.resources]\n\"R\" = "
       "\"/x\"\n",
       "invalid state feature resource id"},
      {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\nenabled = true\n[feature.resources]\nr = 1\n",
       "state feature resource paths must be strings"},
      {"format_version = \"2\"\n", ""},
      {"format_version = 2\n[[package]]\nid = \"a\"\nvalues = [\n", ""},
      {"format_version = 2\n[[feature]]\npackage_id = \"a\"\nid = \"b\"\n", ""},
  };
  const fs::path state = root() / "state.toml";
  for (const auto& [text, message] : cases) {
    // A good package entry first: what was read before the failure goes too.
    write_state(text + "\n[[package]]\nid = \"legacy.pkg\"\nenabled = true\n");
    m_.quick_flags["kept/before"] = true;
    std::string error;
    EXPECT_FALSE(m_.load_state(&error)) << text;
    EXPECT_EQ(error.rfind(state.string() + ": " + message, 0), 0u) << error;
    EXPECT_NE(error.find("; set aside as " + state.string() + ".bad"), std::string::npos) << error;
    EXPECT_TRUE(m_.selections.empty()) << text;
    EXPECT_TRUE(m_.quick_flags.empty()) << text;
    EXPECT_FALSE(fs::exists(state)) << text;
    EXPECT_EQ(file_text(state.string() + ".bad").rfind(text, 0), 0u) << text;
    // The next start reads no file and begins from the defaults.
    EXPECT_TRUE(m_.load_state(nullptr));
  }
}

// Each bound of state.toml, a file just inside and just outside it: one
// inside is read, one outside is named with the bound, read as nothing
// and set aside whole.
TEST_F(StateFile, EachBoundJustInsideAndJustOutside) {
  const auto sections = [](size_t n) {
    std::string text;
    for (size_t i = 0; i < n; ++i) text += "[[package]]\nid = \"p" + std::to_string(i) + "\"\n";
    return text;
  };
  const std::vector<bound_texts::BoundText> texts =
      bound_texts::at_each_bound("format_version = 2\n", kModStateLimits, "#", sections);
  const std::vector<std::string> refusals = {
      "", "the file is 4,194,305 bytes, more than the 4,194,304 a mods state file may hold",
      "", "the file has more than 100,000 lines",
      "", "the file line 2 is 65,537 bytes long, more than the 65,536 a line may hold",
      "", "the file has more than 20,000 sections"};
  ASSERT_EQ(texts.size(), refusals.size());
  const fs::path state = root() / "state.toml";
  for (size_t i = 0; i < texts.size(); ++i) {
    write_state(texts[i].text);
    std::string error;
    if (refusals[i].empty()) {
      EXPECT_TRUE(m_.load_state(&error)) << texts[i].what << ": " << error;
      continue;
    }
    EXPECT_FALSE(m_.load_state(&error)) << texts[i].what;
    EXPECT_EQ(error, state.string() + ": " + refusals[i] + "; set aside as " + state.string() + ".bad")
        << texts[i].what;
    EXPECT_TRUE(m_.selections.empty()) << texts[i].what;
    EXPECT_EQ(file_text(state.string() + ".bad"), texts[i].text) << texts[i].what;
    fs::remove(state.string() + ".bad");
  }
}

bool stop_before_rename(const fs::path& target, const std::string& text, std::string* error) {
  // The temporary file is written beside the target, then the process dies.
  modfix::write_file(target.string() + ".tmp-interrupted", text);
  if (error) *error = "cannot publish state: interrupted";
  return false;
}

TEST_F(StateFile, SaveStoppedBeforeTheRenameLeavesTheOldFile) {
  m_.selections["legacy.pkg"].enabled = true;
  ASSERT_TRUE(m_.save_state(nullptr));
  const std::string old = state_text();
  m_.selections["legacy.pkg"].enabled = false;
  m_.selections["legacy.pkg"].values["level"] = "5";
  mod_state_file_set_writer(stop_before_rename);
  std::string error;
  EXPECT_FALSE(m_.save_state(&error));
  EXPECT_FALSE(m_.set_quick_visible("feat.pkg", "on", false, &error));
  mod_state_file_set_writer(nullptr);
  EXPECT_EQ(error, "cannot publish state: interrupted");
  EXPECT_TRUE(m_.quick_flags.empty());  // rolled back with the failed save
  EXPECT_EQ(state_text(), old);
  ASSERT_TRUE(m_.load_state(nullptr));
  EXPECT_TRUE(m_.selections.at("legacy.pkg").enabled);
}

TEST_F(StateFile, UnwritableRootIsReported) {
  modfix::write_file(root() / "blocked", "a file");
  ModPackageManager m(root() / "blocked" / "mods");
  std::string error;
  EXPECT_FALSE(m.save_state(&error));
  EXPECT_EQ(error.rfind("cannot create mods directory: ", 0), 0u) << error;
}

}  // namespace
