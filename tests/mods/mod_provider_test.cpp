// The launcher's mod table over a fixture mods folder: the row records and
// their orders, the edits (state.toml written, the preview resolved again),
// the texture-pack checks that guard texture features, and the commit.
#include "mods/mod_provider.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../support/file_contents.h"
#include "disc_image_builder.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"

using namespace TavrunV4;
using modfix::head;
namespace fs = std::filesystem;

namespace {

// The sheet names its track without a folder, so write_disc() has to put the raw track beside it
// as disc.bin. A raw sector has 2352 bytes, so byte 2352 of the track is where its second sector
// begins.
const char* kCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// A feature and a boolean switch "replacements" with a texture pack folder
// resource, as the HD texture packages declare them.
std::string texture_feature(const std::string& pack_default = "") {
  // The name Textures and the label R come back word for word in the refusal text checked below.
  // The switch starts at false, which makes the pack folder optional at first. The pack_default
  // text is appended while the resource table is still open, so TOML reads its lines as keys of
  // that resource.
  return "[[feature]]\nid = \"tex\"\nname = \"Textures\"\n"
         "[[option]]\nfeature = \"tex\"\nid = \"replacements\"\nlabel = \"R\"\ntype = \"boolean\"\ndefault = \"false\"\n"
         "[[resource]]\nfeature = \"tex\"\nid = \"pack\"\nlabel = \"Pack\"\nformat = \"directory\"\n"
         "texture_game_id = \"VLTD\"\n" +
         pack_default;
}

// Tests put their packages into the stores before start(), whose initialization scans them, and
// drive the launcher's table through p_ afterwards. The stores, state.toml and the disc all lie
// below root().
class Provider : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    // The table can be fetched before the runtime is initialized, and the same pointer serves for
    // the whole test, across failed and repeated start-ups.
    p_ = mod_runtime_launcher_provider();
  }
  void TearDown() override {
    // The checker is set through a free function and not held by the fixture, so it is dropped
    // here; fake_check would otherwise stay in place for the tests that expect the plain folder
    // check.
    mod_runtime_set_texture_install_check(nullptr);
    ModsFolder::TearDown();
  }
  // A fatal assertion in a helper leaves just the helper, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well. What start-up printed to stderr is held back
  // and shown when it fails.
  void start() {
    std::string error;
    testing::internal::CaptureStderr();
    const bool ok = mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, &error);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error << log;
  }
  // The body follows the header lines directly, so top-level keys such as author must come first
  // in it, before the first table opens; after a [[feature]] line they would belong to that
  // feature. The store argument chooses between the installed and the bundled folder.
  fs::path installed(const std::string& id, const std::string& version, const std::string& body,
                     const std::string& store = "mods/installed") {
    return put_package(store, id, version, head(13, id, version) + body);
  }
  // Returns a copy of the text, so a message kept by a test can be compared with the one after a
  // later call.
  std::string error() const { return p_->error(nullptr); }
  // A tiny ISO9660 disc as a cue sheet and its raw track; its path.
  std::string write_disc() const {
    const discfix::Bytes raw = discfix::raw_mode2_track(discfix::build_iso9660(discfix::standard_files(), 40), 0);
    fs::create_directories(root() / "disc");
    discfix::write_file(root() / "disc" / "disc.bin", raw);
    discfix::write_text(root() / "disc" / "disc.cue", kCue);
    return (root() / "disc" / "disc.cue").string();
  }
  // Hands back the table's own result, 1 for an installed plan and 0 for a refusal. The commit's
  // output is captured and dropped so that it does not mix with the test log.
  int commit(const std::string& disc) {
    testing::internal::CaptureStdout();
    const int ok = p_->commit(nullptr, disc.c_str());
    testing::internal::GetCapturedStdout();
    return ok;
  }
  std::string state_toml() const { return file_text(root() / "mods" / "state.toml"); }

  KelvaneLauncherCModProvider* p_ = nullptr;
};

template <typename Row>
Row filled() {
  // Filling the row with a byte that is neither zero nor likely text shows two things later: a
  // refused read leaves all of it alone, and an accepted read clears what it does not set. The row
  // must be plain data for memset to be allowed.
  Row r;
  std::memset(&r, 0xAB, sizeof r);
  return r;
}

template <typename Row>
bool untouched(const Row& r) {
  // Compares raw bytes, padding included, so it is meaningful just for a row that came from
  // filled() and has not been written since.
  const auto* b = reinterpret_cast<const unsigned char*>(&r);
  for (size_t i = 0; i < sizeof r; ++i)
    if (b[i] != 0xAB) return false;
  return true;
}

// Every byte of a text field past the text's terminator is zero.
template <size_t N>
bool zero_tail(const char (&field)[N]) {
  // The search is bounded by N because the field may lack a terminator. For a field of 8 bytes
  // holding 1.0 the length is 3, and bytes 3 to 7 must be zero.
  const size_t len = strnlen(field, N);
  // A text that fills the whole field has no terminator and counts as a failure.
  if (len == N) return false;
  for (size_t i = len; i < N; ++i)
    if (field[i] != 0) return false;
  return true;
}

// Package a.pkg exceeds two limits of the row: its name is longer than the text field, and it
// declares eleven links for eight places. Package b.pkg differs in store and default state, which
// the enabled and removable flags must show.
TEST_F(Provider, PackageRowsAreZeroFilledAndTextsCutToTheirWidth) {
  std::string links;
  for (int i = 0; i < 11; ++i)
    links += "[[author_link]]\nname = \"n" + std::to_string(i) + "\"\nurl = \"https://x/" + std::to_string(i) + "\"\n";
  // With 200 characters the name cannot fit; 127 of them are expected back, which leaves the last
  // byte of a 128-byte field for the terminator.
  const std::string long_name(200, 'N');
  put_package("mods/installed", "a.pkg", "1.0.0",
              "format_version = 13\nid = \"a.pkg\"\nversion = \"1.0.0\"\nname = \"" + long_name +
                  "\"\nauthor = \"Ann\"\nlicense = \"MIT\"\ntarget = [{ game_id = \"VLTD\" }]\n" + links +
                  "[[feature]]\nid = \"f\"\nname = \"F\"\n");
  installed("b.pkg", "2.0.0", "[[feature]]\nid = \"g\"\nname = \"G\"\ndefault_enabled = true\n", "mods/bundled");
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_EQ(p_->package_count(nullptr), 2);
  KelvaneLauncherCModPackage row = filled<KelvaneLauncherCModPackage>();
  // The indexes -1 and 2 lie just outside the valid 0 and 1. A refused read must leave the
  // caller's row as it was, not half written or cleared.
  for (int bad : {-1, 2}) {
    EXPECT_EQ(p_->package_get(nullptr, bad, &row), 0) << bad;
    EXPECT_TRUE(untouched(row)) << bad;
  }
  EXPECT_EQ(p_->package_get(nullptr, 0, nullptr), 0);

  // The row still holds the 0xAB filling here, so the zero tails and reserved fields below prove
  // that the read clears the record before it fills it.
  ASSERT_EQ(p_->package_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.id, "a.pkg");
  EXPECT_EQ(std::string(row.name), long_name.substr(0, 127));
  // Links n0 to n10 were declared; the row keeps the first eight, so the last one present is n7,
  // and the count tells the kept links, not the declared ones.
  EXPECT_EQ(row.author_link_count, 8);
  EXPECT_STREQ(row.author_links[7].name, "n7");
  EXPECT_STREQ(row.author_links[7].url, "https://x/7");
  EXPECT_STREQ(row.license, "MIT");
  EXPECT_TRUE(zero_tail(row.version));
  EXPECT_TRUE(zero_tail(row.reserved0));
  EXPECT_TRUE(zero_tail(row.source_url));
  EXPECT_EQ(row.reserved1, 0u);
  EXPECT_EQ(row.enabled, 0);
  EXPECT_EQ(row.removable, 1);  // installed, nothing on

  ASSERT_EQ(p_->package_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.id, "b.pkg");
  EXPECT_EQ(row.enabled, 1);    // its feature is on by default
  EXPECT_EQ(row.removable, 0);  // on, and bundled besides
}

// The two texts first differ at their third character, where 1 sorts before 9, so 1.10.0 is row 0
// and 1.9.0 is row 1. A row's index therefore says nothing about its age; the selected flag has to
// be read for that.
TEST_F(Provider, VersionsFollowTheTextOrderNotTheVersionOrder) {
  for (const char* v : {"1.9.0", "1.10.0"}) installed("v.pkg", v, "[[feature]]\nid = \"f\"\nname = \"F\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(p_->version_count(nullptr, "v.pkg"), 2);
  // An unknown package has no versions; it is not reported as an error by a negative count.
  EXPECT_EQ(p_->version_count(nullptr, "nobody"), 0);
  KelvaneLauncherCModVersion v{};
  ASSERT_EQ(p_->version_get(nullptr, "v.pkg", 0, &v), 1);
  EXPECT_STREQ(v.version, "1.10.0");
  EXPECT_EQ(v.selected, 1);  // the newest installed
  EXPECT_EQ(v.removable, 1);
  ASSERT_EQ(p_->version_get(nullptr, "v.pkg", 1, &v), 1);
  EXPECT_STREQ(v.version, "1.9.0");
  EXPECT_EQ(v.selected, 0);
  EXPECT_EQ(p_->version_get(nullptr, "v.pkg", 2, &v), 0);

  // Pinning the older version moves the selection and the package row.
  ASSERT_EQ(p_->select(nullptr, "v.pkg", "1.9.0"), 1) << error();
  // Index 1 is still 1.9.0 after the pin: selecting a version changes the flag, not the order of
  // the rows.
  ASSERT_EQ(p_->version_get(nullptr, "v.pkg", 1, &v), 1);
  EXPECT_EQ(v.selected, 1);
  KelvaneLauncherCModPackage row{};
  ASSERT_EQ(p_->package_get(nullptr, 0, &row), 1);
  EXPECT_STREQ(row.version, "1.9.0");
}

TEST_F(Provider, FeatureOptionAndChoiceRows) {
  // The author line comes before the first table and so belongs to the package. Feature a takes it
  // over, while b names its own author and group. Option level is tied to the switch off through
  // disabled_by, and mode is the one option of feature b.
  installed("o.pkg", "1.0.0",
            "author = \"Pat\"\n"
            "[[feature]]\nid = \"a\"\nname = \"A\"\nhidden = true\ndefault_enabled = true\n"
            "[[feature]]\nid = \"b\"\nname = \"B\"\nauthor = \"Bea\"\ngroup = \"Looks\"\n"
            "[[option]]\nfeature = \"a\"\nid = \"off\"\nlabel = \"Off\"\ntype = \"boolean\"\ndefault = \"false\"\n"
            "[[option]]\nfeature = \"a\"\nid = \"level\"\nlabel = \"Level\"\ntype = \"integer\"\nmin = 1\nmax = 9\n"
            "default = 3\ndisabled_by = \"off\"\n"
            "[[option]]\nfeature = \"b\"\nid = \"mode\"\nlabel = \"Mode\"\ntype = \"choice\"\ndefault = \"x\"\n"
            "[[option.choice]]\nvalue = \"x\"\nlabel = \"Ex\"\n[[option.choice]]\nvalue = \"y\"\nlabel = \"Why\"\n");
  ASSERT_NO_FATAL_FAILURE(start());

  ASSERT_EQ(p_->feature_count(nullptr), 2);
  KelvaneLauncherCModFeature f{};
  ASSERT_EQ(p_->feature_get(nullptr, 0, &f), 1);
  EXPECT_STREQ(f.id, "a");
  EXPECT_STREQ(f.package_id, "o.pkg");
  EXPECT_STREQ(f.author, "Pat");    // the package's when the feature names none
  EXPECT_STREQ(f.group, "General");  // the manifest's default group
  EXPECT_EQ(f.hidden, 1);            // listed all the same
  EXPECT_EQ(f.enabled, 1);
  EXPECT_EQ(f.option_count, 2);
  EXPECT_EQ(f.has_note, 0);
  ASSERT_EQ(p_->feature_get(nullptr, 1, &f), 1);
  EXPECT_STREQ(f.author, "Bea");
  EXPECT_STREQ(f.group, "Looks");
  EXPECT_EQ(f.option_count, 1);
  EXPECT_EQ(p_->feature_get(nullptr, 2, &f), 0);

  KelvaneLauncherCModOption o{};
  // Here the index counts through the options of the whole package, off, level and mode, so 1 is
  // level. feature_option_get() counts within one feature instead.
  ASSERT_EQ(p_->option_get(nullptr, "o.pkg", 1, &o), 1);
  EXPECT_STREQ(o.id, "level");
  EXPECT_STREQ(o.value, "3");
  // Type 2 stands for the integer option, the type whose min and max are filled from the manifest.
  EXPECT_EQ(o.type, 2);
  EXPECT_EQ(o.min, 1);
  EXPECT_EQ(o.max, 9);
  EXPECT_EQ(o.disabled, 0);
  ASSERT_EQ(p_->feature_set_option(nullptr, "o.pkg", "a", "off", "true"), 1) << error();
  // The switch was turned on just before, so level is already disabled at this point. A disabled
  // option still accepts and keeps a new value.
  ASSERT_EQ(p_->feature_set_option(nullptr, "o.pkg", "a", "level", "7"), 1) << error();
  ASSERT_EQ(p_->feature_option_get(nullptr, "o.pkg", "a", 1, &o), 1);
  EXPECT_STREQ(o.value, "7");
  EXPECT_EQ(o.disabled, 1);  // its switch is on
  ASSERT_EQ(p_->feature_option_get(nullptr, "o.pkg", "a", 0, &o), 1);
  EXPECT_STREQ(o.id, "off");
  EXPECT_EQ(o.disabled, 0);  // no disabled_by of its own
  // The package has three options but feature b has one, so index 1 is past the end for b.
  EXPECT_EQ(p_->feature_option_get(nullptr, "o.pkg", "b", 1, &o), 0);

  KelvaneLauncherCModChoice c{};
  // This form finds the option by package and option id alone; the feature form below also
  // requires that the option belongs to the named feature.
  ASSERT_EQ(p_->choice_get(nullptr, "o.pkg", "mode", 1, &c), 1);
  EXPECT_STREQ(c.value, "y");
  EXPECT_STREQ(c.label, "Why");
  EXPECT_EQ(p_->feature_choice_get(nullptr, "o.pkg", "a", "mode", 0, &c), 0);  // the option is b's
  ASSERT_EQ(p_->feature_choice_get(nullptr, "o.pkg", "b", "mode", 0, &c), 1);
  EXPECT_STREQ(c.label, "Ex");
  EXPECT_EQ(p_->choice_get(nullptr, "o.pkg", "mode", 2, &c), 0);
}

// Two packages write 00 FE and 00 FD at disc offset 0x930: the equal first
// bytes agree, the second (0x931) collides. The preview names each package
// from the other's rows, and switching one off (an edit) writes state.toml
// and resolves the preview again without the collision.
const char* kCollision = "b/f collides at disc_raw:0x931-0x932 with a/f";
TEST_F(Provider, AnEditSavesTheSelectionsAndRebuildsThePreview) {
  const std::string disc = write_disc();
  // Offset 2352 is 0x930. Both patches expect the same original bytes and differ in the second
  // replacement byte, fe for a and fd for b, so the reported range 0x931-0x932 is one byte long,
  // its end excluded.
  for (const char* id : {"a", "b"})
    installed(id, "1.0.0",
              std::string("[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                          "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2352\nexpected = \"00 ff\"\n"
                          "replace = \"00 ") +
                  (id[0] == 'a' ? "fe" : "fd") + "\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  // Both features are on by default, so the first commit meets the collision without any edit and
  // is refused with a message.
  EXPECT_EQ(commit(disc), 0);
  EXPECT_NE(error(), "");

  // One collision gives one diagnostic to each of the two features, so the launcher can show it at
  // either of them.
  ASSERT_EQ(p_->diagnostic_count(nullptr, "a", "f"), 1);
  ASSERT_EQ(p_->diagnostic_count(nullptr, "b", "f"), 1);
  KelvaneLauncherCModDiagnostic d{};
  ASSERT_EQ(p_->diagnostic_get(nullptr, "b", "f", 0, &d), 1);
  EXPECT_EQ(d.severity, 2);
  EXPECT_STREQ(d.message, kCollision);
  EXPECT_STREQ(d.package_id, "a");
  // The row of a carries the same collision but points the other way: its package_id and
  // feature_id name b/f, where the row of b named a.
  ASSERT_EQ(p_->diagnostic_get(nullptr, "a", "f", 0, &d), 1);
  EXPECT_STREQ(d.package_id, "b");
  EXPECT_STREQ(d.feature_id, "f");
  EXPECT_EQ(p_->diagnostic_get(nullptr, "a", "f", 1, &d), 0);
  KelvaneLauncherCModFeature row{};
  ASSERT_EQ(p_->feature_get(nullptr, 0, &row), 1);
  // The feature row repeats the diagnostic's message as its note, so a list can show it without
  // reading the diagnostics.
  EXPECT_EQ(row.has_note, 1);
  EXPECT_STREQ(row.note, kCollision);

  // Neither start-up nor the refused commit has written the file; this makes sure that the edit
  // below is what creates it.
  ASSERT_FALSE(fs::exists(root() / "mods" / "state.toml"));
  ASSERT_EQ(p_->feature_enable(nullptr, "b", "f", 0), 1) << error();
  EXPECT_EQ(error(), "");
  // The three lines are searched as one text, so the false value is known to belong to b/f and not
  // to some other entry of the file.
  EXPECT_NE(state_toml().find("package_id = \"b\"\nid = \"f\"\nenabled = false"), std::string::npos) << state_toml();
  // Package a was not edited, yet its diagnostic is gone: the edit resolved the whole preview
  // again and not just the feature it changed.
  EXPECT_EQ(p_->diagnostic_count(nullptr, "a", "f"), 0);
  ASSERT_EQ(p_->feature_get(nullptr, 0, &row), 1);
  EXPECT_EQ(row.has_note, 0);

  // The selection now resolves: the launcher's commit installs it.
  EXPECT_EQ(commit(disc), 1) << error();
  EXPECT_EQ(error(), "");
  EXPECT_EQ(mod_runtime_fingerprint().size(), 64u);
}

// Installing rescans the store, which rebuilds every package record: the
// committed plan keeps reaching its packages (its save-state scope reads
// them) and the new version is pinned.
TEST_F(Provider, InstallingKeepsTheCommittedPlansPackages) {
  const std::string disc = write_disc();
  // With an isolated package in the plan the save-state scope equals the plan's fingerprint, which
  // gives a known value to compare again after the rescans.
  installed("iso.pkg", "1.0.0",
            "save_compatibility = \"isolated\"\n[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(commit(disc), 1) << error();
  std::string scope, why;
  ASSERT_TRUE(mod_runtime_savestate_scope(&scope, &why)) << why;
  ASSERT_EQ(scope, mod_runtime_fingerprint());

  // The older version is installed last on purpose of the check: the newest and the last installed
  // version then differ, and the row must show 1.5.0.
  for (const char* v : {"2.0.0", "1.5.0"}) {
    const fs::path archive = root() / (std::string("new-") + v + ".rodare");
    modfix::write_bytes(archive, modfix::build_zip({modfix::text_item("manifest.toml", head(13, "new.pkg", v) +
                                                                      "[[feature]]\nid = \"g\"\nname = \"G\"\n")}));
    ASSERT_EQ(p_->install(nullptr, archive.c_str()), 1) << error();
  }
  // Two rescans have happened since the commit. The scope must still come out of the committed
  // plan, whose fingerprint has not changed because nothing was committed in between.
  ASSERT_TRUE(mod_runtime_savestate_scope(&scope, &why)) << why;
  EXPECT_EQ(scope, mod_runtime_fingerprint());
  KelvaneLauncherCModPackage row{};
  // Index 1 is new.pkg, since iso.pkg sorts before it; both of its versions share this one row.
  ASSERT_EQ(p_->package_get(nullptr, 1, &row), 1);
  EXPECT_STREQ(row.id, "new.pkg");
  EXPECT_STREQ(row.version, "1.5.0");  // pinned, though 2.0.0 is newer
  EXPECT_NE(state_toml().find("1.5.0"), std::string::npos) << state_toml();
}

TEST_F(Provider, RefusedEditsKeepTheManagersMessageUntilASuccessfulOne) {
  installed("s.pkg", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n");
  ASSERT_NO_FATAL_FAILURE(start());
  // A package with features is switched feature by feature, not whole.
  EXPECT_EQ(p_->enable(nullptr, "s.pkg", 1), 0);
  EXPECT_NE(error(), "");
  // A refused edit must not leave a state file behind, since the selection did not change.
  EXPECT_FALSE(fs::exists(root() / "mods" / "state.toml"));
  EXPECT_EQ(p_->feature_set_option(nullptr, "s.pkg", "f", "nothing", "1"), 0);
  EXPECT_NE(error(), "");
  // A null text refuses without touching the message.
  const std::string before = error();
  EXPECT_EQ(p_->feature_enable(nullptr, nullptr, "f", 1), 0);
  EXPECT_EQ(error(), before);
  // The same feature that could not be reached through its package is switched here by its own id;
  // success clears the old message and writes the file.
  ASSERT_EQ(p_->feature_enable(nullptr, "s.pkg", "f", 1), 1) << error();
  EXPECT_EQ(error(), "");
  EXPECT_TRUE(fs::exists(root() / "mods" / "state.toml"));
}

TEST_F(Provider, TextureFeaturesNeedTheirPackFolder) {
  installed("t.pkg", "1.0.0", texture_feature());
  ASSERT_NO_FATAL_FAILURE(start());
  // This folder is not created at any point, so the choice must fail whatever the texture check
  // says.
  const std::string missing = (root() / "gone").string();
  ASSERT_EQ(p_->feature_resource_set_path(nullptr, "t.pkg", "tex", "pack", missing.c_str()), 0);
  // The folder kind is the manager's check once the texture check passes
  // (replacements is off, so the pack is not looked at).
  EXPECT_NE(error(), "");

  const fs::path pack = root() / "packs" / "mine";
  fs::create_directories(pack);
  ASSERT_EQ(p_->feature_resource_set_path(nullptr, "t.pkg", "tex", "pack", pack.c_str()), 1) << error();
  // The folder is removed after it was accepted. A missing folder is refused when it is chosen, so
  // this is how the test reaches a stored path that no longer exists.
  fs::remove_all(pack);
  // Refused with what the feature needs and why the folder does not serve.
  EXPECT_EQ(p_->feature_set_option(nullptr, "t.pkg", "tex", "replacements", "true"), 0);
  // The message is put together from the feature's name, the option's label and the folder's
  // status; the part after the colon is the same text that the resource row gives below.
  EXPECT_EQ(error(), "Textures needs a texture pack in its folder while \"R\" is on: No texture pack installed - "
                     "selected folder is missing.");
  // Switching the option off works although the folder is still missing, so a feature with a lost
  // pack can be brought back to a valid state.
  EXPECT_EQ(p_->feature_set_option(nullptr, "t.pkg", "tex", "replacements", "false"), 1) << error();
  EXPECT_EQ(error(), "");

  // The pack folder is optional while replacements are off, needed while on.
  KelvaneLauncherCModResource r{};
  ASSERT_EQ(p_->feature_resource_count(nullptr, "t.pkg", "tex"), 1);
  ASSERT_EQ(p_->feature_resource_get(nullptr, "t.pkg", "tex", 0, &r), 1);
  EXPECT_STREQ(r.path, pack.c_str());
  EXPECT_EQ(r.present, 0u);
  EXPECT_EQ(r.required, 0u);
  EXPECT_STREQ(r.status, "No texture pack installed - selected folder is missing.");
  EXPECT_STREQ(r.format, "directory");
  fs::create_directories(pack);
  // The folder is there again but empty. Without a checker from the host, its presence is enough
  // for the switch to be accepted.
  ASSERT_EQ(p_->feature_set_option(nullptr, "t.pkg", "tex", "replacements", "true"), 1) << error();
  ASSERT_EQ(p_->feature_resource_get(nullptr, "t.pkg", "tex", 0, &r), 1);
  EXPECT_EQ(r.required, 1u);
}

// The host's checker: counts its calls and answers with a folder of its own
// choosing (the pack it found below the chosen folder).
int g_checks = 0;
// The folder the checker reports back; the test sets it before the checker is first called.
std::string g_found;
int fake_check(const char* folder, const char* game_id, char* out, size_t out_size, char* message,
               size_t message_size) {
  ++g_checks;
  // A folder must be given, and the game id must be the texture_game_id of the manifest. The
  // folder and the message are written for a refusal as well as for an acceptance.
  const bool ok = folder && std::string(game_id) == "VLTD";
  std::snprintf(out, out_size, "%s", g_found.c_str());
  std::snprintf(message, message_size, "%s", ok ? "Installed - 12 textures" : "wrong game");
  return ok ? 1 : 0;
}

TEST_F(Provider, TheCheckersFolderIsStoredAndItsVerdictCached) {
  installed("t.pkg", "1.0.0", texture_feature());
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path chosen = root() / "packs";
  // The pack lies one level below the folder that is chosen, so the stored path can be told apart
  // from the path that was passed in.
  g_found = (chosen / "inner").string();
  fs::create_directories(g_found);
  g_checks = 0;
  mod_runtime_set_texture_install_check(fake_check);
  ASSERT_EQ(p_->feature_set_option(nullptr, "t.pkg", "tex", "replacements", "true"), 1) << error();
  ASSERT_EQ(p_->feature_resource_set_path(nullptr, "t.pkg", "tex", "pack", chosen.c_str()), 1) << error();
  const int after_edits = g_checks;
  // The two edits above cost two checks together; the later counts are taken relative to this
  // number.
  EXPECT_EQ(after_edits, 2);

  KelvaneLauncherCModResource r{};
  for (int frame = 0; frame < 3; ++frame) ASSERT_EQ(p_->feature_resource_get(nullptr, "t.pkg", "tex", 0, &r), 1);
  // The row shows the folder the checker answered with, not the chosen one above it.
  EXPECT_STREQ(r.path, g_found.c_str());
  EXPECT_STREQ(r.status, "Installed - 12 textures");
  EXPECT_EQ(r.present, 1u);
  EXPECT_EQ(g_checks, after_edits + 1);  // one scan for three frames

  // Enabling uses the cached verdict; a new path empties the cache.
  ASSERT_EQ(p_->feature_enable(nullptr, "t.pkg", "tex", 1), 1) << error();
  EXPECT_EQ(g_checks, after_edits + 1);
  ASSERT_EQ(p_->feature_resource_set_path(nullptr, "t.pkg", "tex", "pack", g_found.c_str()), 1) << error();
  ASSERT_EQ(p_->feature_resource_get(nullptr, "t.pkg", "tex", 0, &r), 1);
  // The count rises by two over the last check, for the edit that stores the path and the first
  // row read after it.
  EXPECT_EQ(g_checks, after_edits + 3);
}

TEST_F(Provider, ResourcePresenceFollowsTheFormat) {
  installed("r.pkg", "1.0.0",
            "[[feature]]\nid = \"f\"\nname = \"F\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"dir\"\nlabel = \"D\"\nformat = \"folder\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"pic\"\nlabel = \"P\"\nfile_patterns = \"*.png\"\n"
            "[[resource]]\nfeature = \"f\"\nid = \"quiet\"\nlabel = \"Q\"\nhidden = true\n");
  ASSERT_NO_FATAL_FAILURE(start());
  // Two of the three resources are listed, so dir has index 0 and pic has index 1; the indexes
  // below count the listed ones.
  ASSERT_EQ(p_->feature_resource_count(nullptr, "r.pkg", "f"), 2);  // the hidden one is not listed
  KelvaneLauncherCModResource r{};
  ASSERT_EQ(p_->feature_resource_get(nullptr, "r.pkg", "f", 1, &r), 1);
  EXPECT_STREQ(r.id, "pic");
  EXPECT_STREQ(r.status, "Not selected");
  // The manifest gives no format for pic, and the row then reports a file.
  EXPECT_STREQ(r.format, "file");
  EXPECT_STREQ(r.file_patterns, "*.png");
  const fs::path file = root() / "a.png";
  // The content is not a picture. The name matches the pattern and the file exists, which is what
  // the choice depends on here.
  modfix::write_file(file, "png");
  ASSERT_EQ(p_->feature_resource_set_path(nullptr, "r.pkg", "f", "pic", file.c_str()), 1) << error();
  ASSERT_EQ(p_->feature_resource_get(nullptr, "r.pkg", "f", 1, &r), 1);
  EXPECT_STREQ(r.status, "Selected");
  EXPECT_EQ(r.present, 1u);
  // The file goes away without the provider being told. The next read must notice it, so presence
  // is looked up at reading time and not remembered from the choice.
  fs::remove(file);
  ASSERT_EQ(p_->feature_resource_get(nullptr, "r.pkg", "f", 1, &r), 1);
  EXPECT_STREQ(r.status, "Selected path is missing");
  EXPECT_EQ(r.present, 0u);
}

TEST_F(Provider, SlotsTheLauncherReliesOn) {
  // The tests accordingly pass null as the first argument of the table's calls. The null slots
  // below mark functions that this table does not offer, so a caller has to test them before a
  // call.
  EXPECT_EQ(p_->context, nullptr);
  EXPECT_EQ(p_->file_extension, nullptr);
  EXPECT_EQ(p_->commit_with_progress, nullptr);
  EXPECT_EQ(p_->load_error_count, nullptr);
  EXPECT_EQ(p_->prepare_enabled, 0u);
  EXPECT_NE(p_->feature_set_quick, nullptr);
  // The setting is a plain field of the table, and the pointer fetched in SetUp() sees the change
  // at once. It is set back because the table outlives the test.
  mod_runtime_set_hide_hidden_features(true);
  EXPECT_EQ(p_->hide_hidden_features, 1u);
  mod_runtime_set_hide_hidden_features(false);
  EXPECT_EQ(p_->hide_hidden_features, 0u);
}

TEST_F(Provider, TheSelectionIsSavedOnlyAfterStartUp) {
  installed("s.pkg", "1.0.0", "[[feature]]\nid = \"f\"\nname = \"F\"\n");
  // A regular file stands where the bundled folder belongs, which makes the scan and with it the
  // start-up fail.
  modfix::write_file(root() / "mods" / "bundled", "a file");  // the store cannot be scanned
  std::string why;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, &why));
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(psx_mod_save_selection(), 0);
  EXPECT_FALSE(fs::exists(root() / "mods" / "state.toml"));

  // With the obstacle gone, a second initialization in the same process must succeed after the
  // failed one.
  fs::remove(root() / "mods" / "bundled");
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(psx_mod_feature_enable("s.pkg", "f", 1), 1) << error();
  // The enable above has already written the file. Removing it shows that the file found below
  // comes from the explicit save.
  fs::remove(root() / "mods" / "state.toml");
  EXPECT_EQ(psx_mod_save_selection(), 1);
  EXPECT_NE(state_toml().find("enabled = true"), std::string::npos) << state_toml();
}

}  // namespace
