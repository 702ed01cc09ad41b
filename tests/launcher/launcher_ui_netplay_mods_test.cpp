// The lobby's mods and files against a fake netplay table and a fake mod
// provider: the missing-file list and labels, the Mod files needed
// dialog's arming, the guest's plan rows and download actions, the host's
// feature switch, and the Game ROM needed dialog with its picker.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "launcher/launcher_model_settings.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_netplay.h"
#include "launcher/ui/launcher_ui_netplay_mods.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "launcher_model_fixture.h"
#include "ui_headless.h"
#include "ui_popup_click.h"

namespace {

// Drives the lobby's mod and file dialogs with a callback table and a mod provider whose plain
// function pointers answer from one global record, g. A test fills g, draws frames on a headless
// ImGui context, and then checks the text kept in log, the calls recorded in g and the status line
// in the model. The model holds pointers to the fixture's table and provider, so clearing a slot
// between frames changes what the next frame can ask for. Both g and the dialogs' own state
// outlive a test, so SetUp resets them before drawing anything.
struct Res {
  const char* id;
  const char* label;
  // A resource counts as missing when required is nonzero and present is 0. Optional files and
  // files already there are left out of the missing list.
  int required, present;
  // A path alone does not make a file present: the BIOS row has "/old/bios.bin" with present 0, so
  // it is still missing. Null stands for no path.
  const char* path;
};

// What the fakes answer and what they saw.
struct Fake {
  std::vector<KelvaneNetPlanPackage> plan;
  std::vector<KelvaneNetMemberRow> members;
  std::map<std::string, std::vector<Res>> resources;  // "package/feature"
  std::vector<KelvaneLauncherCModFeature> features;
  // The -1 in progress means no transfer of the whole set. The dialog offers Download All then,
  // and Cancel once the value is 50.
  int need = 0, can_transfer = 1, progress = -1;
  // Keyed by plan row. A row without an entry answers -1, and -2 is drawn as a failed download.
  std::map<int, int> progress_of;
  // For both start codes 0 means the download started and any other value means it did not.
  int start_rc = 0, start_all_rc = 0, starts_all = 0, cancels = 0, plan_changes = 0;
  std::vector<int> starts;
  std::string failed;
  // Opposite sense to the start codes: nonzero is success here, and 0 makes the provider refuse
  // the switch.
  int enable_ok = 1;
  std::vector<std::string> enabled;
  std::vector<std::string> set_paths;
  std::string pick_title, pick_label;
  std::vector<std::string> pick_patterns;
  int picks = 0;
};
// Global because the slots are plain function pointers, so their lambdas cannot capture a fixture
// member.
Fake g;

// Builds one plan row. snprintf cuts an overlong text to its field and still terminates it. The
// features argument is a comma-separated list of feature ids.
KelvaneNetPlanPackage plan(const char* id, const char* name, const char* version, int installed,
                           const char* features = "", const char* note = "") {
  // Zeroing matters for the fields not set below, such as built_in and host_runs, which a test
  // fills in afterwards when it needs them.
  KelvaneNetPlanPackage r{};
  std::snprintf(r.id, sizeof r.id, "%s", id);
  std::snprintf(r.name, sizeof r.name, "%s", name);
  std::snprintf(r.version, sizeof r.version, "%s", version);
  std::snprintf(r.feature_ids, sizeof r.feature_ids, "%s", features);
  std::snprintf(r.note, sizeof r.note, "%s", note);
  r.installed = installed;
  return r;
}

KelvaneLauncherCNetplayCallbacks fake_table() {
  KelvaneLauncherCNetplayCallbacks t{};
  t.context = &g;
  t.plan_count = [](void*) { return static_cast<int>(g.plan.size()); };
  t.plan_get = [](void*, int i, KelvaneNetPlanPackage* r) {
    // An index outside the plan answers 0 and leaves the caller's row untouched.
    if (i < 0 || i >= static_cast<int>(g.plan.size())) return 0;
    *r = g.plan[static_cast<size_t>(i)];
    return 1;
  };
  t.need_mods_count = [](void*) { return g.need; };
  t.need_mods_can_transfer = [](void*) { return g.can_transfer; };
  t.mod_xfer_progress = [](void*) { return g.progress; };
  // The count check comes first because operator[] alone would insert a 0 for an unknown row and
  // report that instead of -1.
  t.mod_xfer_progress_of = [](void*, int i) { return g.progress_of.count(i) ? g.progress_of[i] : -1; };
  t.mod_xfer_start = [](void*, int i) {
    g.starts.push_back(i);
    return g.start_rc;
  };
  t.mod_xfer_start_all = [](void*) {
    ++g.starts_all;
    return g.start_all_rc;
  };
  t.mod_xfer_cancel = [](void*) { ++g.cancels; };
  // The buffer is written even when nothing failed, so the caller then gets an empty string. The
  // return value tells whether there is a failure to show.
  t.mod_xfer_failed = [](void*, char* buf, int cap) {
    std::snprintf(buf, static_cast<size_t>(cap), "%s", g.failed.c_str());
    return g.failed.empty() ? 0 : 1;
  };
  t.mod_plan_changed = [](void*) { ++g.plan_changes; };
  t.member_count = [](void*) { return static_cast<int>(g.members.size()); };
  t.member_get = [](void*, int i, KelvaneNetMemberRow* r) {
    if (i < 0 || i >= static_cast<int>(g.members.size())) return 0;
    *r = g.members[static_cast<size_t>(i)];
    return 1;
  };
  return t;
}

KelvaneLauncherCModProvider fake_provider() {
  KelvaneLauncherCModProvider p{};
  p.context = &g;
  p.feature_resource_count = [](void*, const char* pkg, const char* feat) {
    auto it = g.resources.find(std::string(pkg) + "/" + feat);
    // An unknown feature has zero resources rather than an error, which is the case of "zeta/zz"
    // in the label test.
    return it == g.resources.end() ? 0 : static_cast<int>(it->second.size());
  };
  p.feature_resource_get = [](void*, const char* pkg, const char* feat, int i, KelvaneLauncherCModResource* out) {
    auto it = g.resources.find(std::string(pkg) + "/" + feat);
    // The end() test must stay first: the size check after it reads through the iterator.
    if (it == g.resources.end() || i < 0 || i >= static_cast<int>(it->second.size())) return 0;
    const Res& r = it->second[static_cast<size_t>(i)];
    std::snprintf(out->id, sizeof out->id, "%s", r.id);
    std::snprintf(out->label, sizeof out->label, "%s", r.label);
    // Null is turned into an empty string because passing null to "%s" is undefined.
    std::snprintf(out->path, sizeof out->path, "%s", r.path ? r.path : "");
    out->required = static_cast<uint32_t>(r.required);
    out->present = static_cast<uint32_t>(r.present);
    return 1;
  };
  p.feature_resource_set_path = [](void*, const char* pkg, const char* feat, const char* res, const char* path) {
    g.set_paths.push_back(std::string(pkg) + "/" + feat + "/" + res + "=" + path);
    return 1;
  };
  p.feature_count = [](void*) { return static_cast<int>(g.features.size()); };
  p.feature_get = [](void*, int i, KelvaneLauncherCModFeature* f) {
    if (i < 0 || i >= static_cast<int>(g.features.size())) return 0;
    *f = g.features[static_cast<size_t>(i)];
    return 1;
  };
  p.feature_enable = [](void*, const char* pkg, const char* feat, int on) {
    // Recorded before the answer, so a refused switch also leaves an entry. Compare plan_changes
    // to tell whether the lobby was informed.
    g.enabled.push_back(std::string(pkg) + "/" + feat + "=" + std::to_string(on));
    return g.enable_ok;
  };
  p.error = [](void*) { return "Pack refuses: needs the other disc"; };
  return p;
}

// The desktop picker stand-in: records the request and chooses nothing.
const LauncherNativePickers kPickers = {
    [] { return 1; },
    [](const char* title, const char* const* patterns, int count, const char* label, char*, int) {
      ++g.picks;
      g.pick_title = title ? title : "";
      g.pick_label = label ? label : "";
      // A count of 0 gives an empty range, so a request without patterns leaves pick_patterns
      // empty instead of keeping the previous ones.
      g.pick_patterns.assign(patterns, patterns + count);
      return 0;
    },
    nullptr, nullptr};

class LobbyMods : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    g = Fake{};
    // This state lives outside the fixture. A seen list or a dismissed dialog left by an earlier
    // test would keep the dialogs closed in this one.
    lobby_files_state() = LobbyFilesState{};
    table = fake_table();
    provider = fake_provider();
    m.reset(new LauncherModel{});
    m->netplay_present = 1;
    // The model keeps the address, not a copy. Tests therefore edit table in place, and must not
    // let it go away before the last frame.
    m->netplay = &table;
    m->mods = &provider;
    // The title and the media word end up in the texts under test, for example "Select your Disc"
    // and "own copy of Vellum Tide".
    m->title = "Vellum Tide";
    m->media_word = "Disc";
    launcher_ui_set_native_pickers(&kPickers);
    create_headless_imgui(1100, 880);
    launcher_theme_for_game(&theme, "psx");
    // Points into this fixture, so TearDown sets it back to null before the theme is destroyed.
    g_th = &theme;
  }
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
    launcher_ui_set_native_pickers(nullptr);
    LauncherFolderTest::TearDown();
  }
  // One frame of `draw` inside a host window; the frame's text is kept.
  template <class F>
  void frame(F draw) {
    popup_click::host_frame("room", draw, &log);
  }
  // The host flag picks the wording: a guest reads that the host enabled the mods, the host reads
  // to select the files before starting.
  void files_frame(bool host) {
    frame([&] { draw_lobby_mod_files_popup(m.get(), theme, &table, host); });
  }
  void mods_frame(bool host) {
    frame([&] { draw_lobby_mods_dialog(m.get(), theme, &table, host); });
  }
  // A plain substring search over the kept text, so a short text such as "OK" can match anywhere
  // in the frame. Checks for absence rely on log holding the last frame only.
  bool has(const char* text) const { return log.find(text) != std::string::npos; }

  KelvaneLauncherCNetplayCallbacks table{};
  KelvaneLauncherCModProvider provider{};
  std::unique_ptr<LauncherModel> m;
  LauncherTheme theme{};
  std::string log;
};

// The plan of the hand-worked cases: "alpha" needs the same file for two
// features and has one optional and one present file, "beta" is not
// installed, "gamma" names no features, "delta" needs a second file.
void set_plan() {
  // The empty part in "f1,,f2" must be skipped without ending the list, or the files of f2 would
  // never be looked at.
  g.plan = {plan("alpha", "Alpha Pack", "1.0", 1, "f1,,f2"), plan("beta", "Beta", "2.0", 0, "b1"),
            plan("gamma", "Gamma", "3.0", 1), plan("delta", "Delta", "0.9", 1, "d1")};
  // "rom" here and "rom2" under f2 have different ids and the same label. They count as one file,
  // so duplicates are not judged by id.
  g.resources["alpha/f1"] = {{"rom", "Other Game ROM", 1, 0, nullptr}, {"opt", "Optional Art", 0, 0, nullptr}};
  g.resources["alpha/f2"] = {{"rom2", "Other Game ROM", 1, 0, nullptr}, {"ok", "Have It", 1, 1, "/x"}};
  g.resources["beta/b1"] = {{"b", "Beta File", 1, 0, nullptr}};
  g.resources["delta/d1"] = {{"bios", "Delta BIOS", 1, 0, "/old/bios.bin"}};
}

// Traced through the plan: f1 gives "rom" and drops the optional file, f2 adds nothing because
// "rom2" repeats a label and "ok" is present, beta is not installed, gamma has no features, and
// delta gives "bios". That leaves two files, in plan order.
TEST_F(LobbyMods, MissingFilesFollowThePlanAndNameEachFileOnce) {
  set_plan();
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m.get(), &table);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].package_id, "alpha");
  EXPECT_EQ(files[0].feature_id, "f1");
  EXPECT_EQ(files[0].package_name, "Alpha Pack");
  EXPECT_STREQ(files[0].resource.label, "Other Game ROM");
  EXPECT_EQ(files[1].feature_id, "d1");
  EXPECT_STREQ(files[1].resource.id, "bios");
  // An entry is the package id and feature id run together, then a slash, the resource id and a
  // semicolon: "alpha" + "f1" + "/rom" + ";". The dialog uses such entries to tell new needs from
  // old ones.
  EXPECT_EQ(lobby_missing_files_signature(files), "alphaf1/rom;deltad1/bios;");
  // Without the table's plan slots, or the provider's resource slots,
  // nothing is missing.
  KelvaneLauncherCNetplayCallbacks no_plan = table;
  // Cleared on a copy, so the fixture's table is still complete for the provider check below.
  no_plan.plan_get = nullptr;
  EXPECT_TRUE(lobby_local_missing_files(m.get(), &no_plan).empty());
  KelvaneLauncherCModProvider no_res = provider;
  no_res.feature_resource_get = nullptr;
  m->mods = &no_res;
  EXPECT_TRUE(lobby_local_missing_files(m.get(), &table).empty());
}

TEST_F(LobbyMods, MemberKeysBecomeFileLabels) {
  set_plan();
  const char* keys = "alpha/f1;;alpha/f2;loose;zeta/zz;delta/d1";
  // Step by step: alpha/f1 gives its required file only, the empty part is skipped, alpha/f2
  // repeats one label and adds "Have It", "loose" has no slash and is dropped, zeta/zz has no
  // resources and falls back to its feature id. "Have It" is named although it is present here,
  // because the keys speak of another member's machine.
  EXPECT_EQ(lobby_files_labels(m.get(), keys), "Other Game ROM, Have It, zz, Delta BIOS");
  // Without a provider there are no labels to look up, so the feature ids stand in for them. The
  // key without a slash is still dropped.
  m->mods = nullptr;
  EXPECT_EQ(lobby_files_labels(m.get(), keys), "f1, f2, zz, d1");
  EXPECT_EQ(lobby_files_labels(m.get(), ""), "");
}

// The room's readiness texts name the files by their labels: another
// member's from its keys, this machine's from the plan.
TEST_F(LobbyMods, SnapshotNamesMissingFilesByTheirLabels) {
  set_plan();
  KelvaneNetMemberRow host{}, cat{};
  host.seat = 0, host.is_host = 1, host.ready = 1;
  std::strcpy(host.name, "Ann");
  cat.seat = 1, cat.ready = 1, cat.mods_reported = 1, cat.missing_files = 2;
  std::strcpy(cat.name, "Cat");
  std::strcpy(cat.missing_file_keys, "alpha/f1;delta/d1");
  g.members = {host, cat};
  LobbySnapshot s;
  np_lobby_snapshot(m.get(), &table, &s);
  // Counts members, not files: Cat lacks two files and still counts once. The local count below is
  // in files.
  EXPECT_EQ(s.need_files_count, 1);
  EXPECT_STREQ(s.need_files_text, "Cat (Other Game ROM, Delta BIOS)");
  EXPECT_EQ(s.local_missing_count, 2);
  EXPECT_STREQ(s.local_missing_text, "Other Game ROM, Delta BIOS");
  g.plan.clear();
  // The same snapshot object is filled again on purpose: the earlier count and text must be
  // overwritten, not left standing.
  np_lobby_snapshot(m.get(), &table, &s);
  EXPECT_EQ(s.local_missing_count, 0);
  EXPECT_STREQ(s.local_missing_text, "");
}

// Later disarms; a list that only shrinks stays quiet; a newly needed file
// opens the dialog again; an empty list disarms.
TEST_F(LobbyMods, FilesDialogOpensForNewNeedsOnly) {
  set_plan();
  files_frame(false);
  // The text is read after a second frame, which gives the popup time to open.
  files_frame(false);
  EXPECT_TRUE(has("The host enabled mods that use files from your own copy of other games. Select them so the match "
                  "can start."));
  EXPECT_TRUE(has("Other Game ROM"));
  EXPECT_TRUE(has("(Alpha Pack)"));
  EXPECT_TRUE(has("Not selected"));
  EXPECT_TRUE(has("Change file"));  // the BIOS row has a path
  ASSERT_TRUE(popup_click::click("Mod files needed", "Later", [&] { files_frame(false); }));
  EXPECT_FALSE(lobby_files_state().open);
  files_frame(false);
  // ImGui keeps a window's record after it closes, so the lookup still finds it and Active is what
  // tells whether it was drawn.
  EXPECT_EQ(ImGui::FindWindowByName("Mod files needed")->Active, false);
  // The BIOS is selected: the list shrinks and the dialog stays closed.
  g.resources["delta/d1"][0].present = 1;
  // The signature has changed from two entries to "alphaf1/rom;" alone. The dialog must therefore
  // look for entries it has not seen, not compare the two strings for equality.
  files_frame(false);
  files_frame(false);
  EXPECT_FALSE(lobby_files_state().open);
  EXPECT_FALSE(has("Other Game ROM"));
  // A newly enabled mod needs a third file: the dialog comes back.
  g.plan.push_back(plan("eps", "Eps", "1", 1, "e1"));
  // Adds the entry "epse1/disc2", which the list seen so far does not contain, so the earlier
  // Later no longer holds the dialog back.
  g.resources["eps/e1"] = {{"disc2", "Second Disc", 1, 0, nullptr}};
  files_frame(true);
  files_frame(true);
  EXPECT_TRUE(lobby_files_state().open);
  EXPECT_TRUE(has("Mods enabled for this lobby use files from your own copy of other games. Select them before you "
                  "start the match."));
  EXPECT_TRUE(has("Second Disc"));
  // "Select file" asks for that file through the picker.
  const ImGuiID id = popup_click::item_id("Mod files needed", {"epse1/disc2", "Select file"});
  // Clicked by id because several rows carry the same button text; the row's signature entry in
  // the id path selects the right one.
  ASSERT_TRUE(popup_click::click_id("Mod files needed", id, [&] { files_frame(true); }));
  EXPECT_EQ(g.pick_title, "Second Disc");
  // Everything selected: disarmed.
  g.plan.clear();
  files_frame(true);
  EXPECT_FALSE(lobby_files_state().open);
  // The seen list is emptied as well, so a file that was put off earlier counts as new if it is
  // needed again.
  EXPECT_EQ(lobby_files_state().seen, "");
}

TEST_F(LobbyMods, GuestPlanRowsAndTheirStatus) {
  g.plan = {plan("alpha", "Alpha", "1.0", 1), plan("beta", "Beta", "2.0", 0, "", "built for another disc image"),
            plan("gamma", "Gamma", "3.0", 0), plan("delta", "Delta", "4.0", 0, "", "too big")};
  g.plan[0].built_in = 1;
  // The empty middle line is kept and shows up as a bare "host runs: " line.
  std::snprintf(g.plan[0].host_runs, sizeof g.plan[0].host_runs, "%s", "alpha.lua\n\nalpha.bin");
  g.progress_of[2] = 40;
  g.progress_of[3] = -2;
  // The table reports this number itself; it is not derived from the rows. It is set to 3 to match
  // the three packages that are not installed.
  g.need = 3;
  g.failed = "host went away";
  m->np.lobby_mods_open = 1;
  mods_frame(false);
  mods_frame(false);
  EXPECT_TRUE(has("The host picks this lobby's mods. You will run this set when the match starts."));
  EXPECT_TRUE(has("OK"));
  EXPECT_TRUE(has("1.0  [built-in]"));
  EXPECT_TRUE(has("host runs: alpha.lua\nhost runs: \nhost runs: alpha.bin"));
  EXPECT_TRUE(has("2.0  \xE2\x80\x94 built for another disc image"));
  // Row 2 is at 40 percent of its own download and has no note, so its text still says not
  // installed.
  EXPECT_TRUE(has("3.0  \xE2\x80\x94 not installed"));
  EXPECT_TRUE(has("4.0  \xE2\x80\x94 download failed"));  // the failure wins over the note
  EXPECT_TRUE(has("3 mod(s) unavailable. The match cannot start until they are."));
  EXPECT_TRUE(has("One or more mods target a different dump of this game than yours."));
  EXPECT_TRUE(has("Download All fetches the 3 missing mod(s) one after another; the arrow beside a row fetches just "
                  "that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept mods from a "
                  "host you trust."));
  EXPECT_TRUE(has("Transfer failed: host went away"));
  // Only a click starts a download.
  EXPECT_EQ(g.starts_all, 0);
  EXPECT_TRUE(g.starts.empty());
  // Any nonzero code will do: the whole-set download has one failure text, unlike the row
  // download, which treats -2 separately.
  g.start_all_rc = 5;
  ASSERT_TRUE(popup_click::click("Lobby Mods", "Download All", [&] { mods_frame(false); }));
  EXPECT_EQ(g.starts_all, 1);
  EXPECT_STREQ(m->mod_status, "The download did not start. Leave and re-join to be offered these mods, or install "
                              "them yourself.");
  // A start that succeeds must also clear the failure line left by the previous attempt.
  g.start_all_rc = 0;
  lobby_mod_xfer_start_all(m.get(), &table);
  EXPECT_STREQ(m->mod_status, "");
  // While the whole set downloads: Cancel.
  g.progress = 50;
  mods_frame(false);
  ASSERT_TRUE(popup_click::click("Lobby Mods", "Cancel", [&] { mods_frame(false); }));
  EXPECT_EQ(g.cancels, 1);
  // The same row installed gives no different-dump warning.
  g.plan[1].installed = 1;
  mods_frame(false);
  // Delta still carries its "too big" note at this point, so a note alone does not raise the
  // warning.
  EXPECT_FALSE(has("different dump"));
  ASSERT_TRUE(popup_click::click("Lobby Mods", "Close", [&] { mods_frame(false); }));
  EXPECT_EQ(m->np.lobby_mods_open, 0);
}

TEST_F(LobbyMods, RowDownloadAnswersBecomeStatusLines) {
  const struct {
    int rc;
    const char* status;
  } cases[] = {
      {0, ""},
      {-2, "Already downloading \xE2\x80\x94 let it finish, then get Beta."},
      {-1, "Could not start the download for Beta."},
      {3, "Could not start the download for Beta."},
  };
  for (const auto& c : cases) {
    g.start_rc = c.rc;
    // Seeded with old text so that the case with code 0 proves the line is cleared, not merely
    // left alone.
    std::strcpy(m->mod_status, "old");
    lobby_mod_xfer_start(m.get(), &table, 1, "Beta");
    EXPECT_STREQ(m->mod_status, c.status) << c.rc;
  }
  // The table was asked in every case, including the refused ones: an earlier failure does not
  // block a retry.
  EXPECT_EQ(g.starts, (std::vector<int>{1, 1, 1, 1}));
}

// Without need_mods_can_transfer the downloads are offered; with the
// transfer slots missing too they report that they did not start.
TEST_F(LobbyMods, MissingTransferSlotsStillReport) {
  g.plan = {plan("beta", "Beta", "2.0", 0)};
  g.need = 1;
  // A missing slot and a slot answering 0 differ: without the slot the download is offered, with 0
  // it is not.
  table.need_mods_can_transfer = nullptr;
  table.mod_xfer_start = nullptr;
  table.mod_xfer_start_all = nullptr;
  m->np.lobby_mods_open = 1;
  mods_frame(false);
  mods_frame(false);
  EXPECT_TRUE(has("1 mod(s) unavailable."));
  // With one missing mod the button reads "Download" instead of "Download All". The resulting text
  // is that of the whole-set start, not of a single row.
  ASSERT_TRUE(popup_click::click("Lobby Mods", "Download", [&] { mods_frame(false); }));
  EXPECT_STREQ(m->mod_status, "The download did not start. Leave and re-join to be offered these mods, or install "
                              "them yourself.");
  lobby_mod_xfer_start(m.get(), &table, 0, "Beta");
  EXPECT_STREQ(m->mod_status, "Could not start the download for Beta.");
  // A table that says it cannot transfer offers no download at all.
  table = fake_table();
  g.can_transfer = 0;
  m->mod_status[0] = 0;
  mods_frame(false);
  EXPECT_TRUE(has("This build cannot download mods from the host yet. Install them yourself to play. You can stay in "
                  "the lobby \xE2\x80\x94 the match simply will not start until every player has them."));
  // The click helper answers false when it finds no such button, which is the point of this check.
  EXPECT_FALSE(popup_click::click("Lobby Mods", "Download", [&] { mods_frame(false); }));
  EXPECT_EQ(g.starts_all, 0);
  // Every mod present.
  g.need = 0;
  g.plan[0].installed = 1;
  mods_frame(false);
  EXPECT_TRUE(has("You have every mod this lobby needs."));
  g.plan.clear();
  mods_frame(false);
  EXPECT_TRUE(has("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
}

// The package name and version are fixed, which is where the "(Pack 1.2)" beside the feature comes
// from.
KelvaneLauncherCModFeature feature(const char* pkg, const char* id, const char* name, int enabled) {
  KelvaneLauncherCModFeature f{};
  std::snprintf(f.package_id, sizeof f.package_id, "%s", pkg);
  std::snprintf(f.id, sizeof f.id, "%s", id);
  std::snprintf(f.name, sizeof f.name, "%s", name);
  std::snprintf(f.package_name, sizeof f.package_name, "%s", "Pack");
  std::snprintf(f.version, sizeof f.version, "%s", "1.2");
  f.enabled = enabled;
  return f;
}

TEST_F(LobbyMods, HostSwitchesAFeatureForTheLobby) {
  g.features = {feature("pack", "wide", "Widescreen", 0), feature("psx.runtime.settings", "s", "Settings", 1)};
  g.resources["pack/wide"] = {{"rom", "Other Game ROM", 1, 0, nullptr}};
  m->np.lobby_mods_open = 1;
  mods_frame(true);
  mods_frame(true);
  EXPECT_TRUE(has("Everyone in this lobby runs the mods you pick here."));
  EXPECT_TRUE(has("Widescreen"));
  EXPECT_TRUE(has("(Pack 1.2)"));
  EXPECT_FALSE(has("Settings"));  // the settings package is not listed
  // Switched on: the lobby hears of it and the missing file is asked for.
  lobby_host_feature_enable(m.get(), &table, g.features[0], true);
  EXPECT_EQ(g.enabled, std::vector<std::string>{"pack/wide=1"});
  EXPECT_EQ(g.plan_changes, 1);
  EXPECT_EQ(g.pick_title, "Other Game ROM");
  // Switched off: no file asked for; refused: the provider's reason.
  g.picks = 0;
  lobby_host_feature_enable(m.get(), &table, g.features[0], false);
  // Switching off is a plan change too, so the lobby is told in both directions.
  EXPECT_EQ(g.plan_changes, 2);
  EXPECT_EQ(g.picks, 0);
  g.enable_ok = 0;
  lobby_host_feature_enable(m.get(), &table, g.features[0], true);
  // Still 2: a refused switch must not announce a plan that did not change. The provider's reason
  // goes to the status line instead.
  EXPECT_EQ(g.plan_changes, 2);
  EXPECT_STREQ(m->mod_status, "Pack refuses: needs the other disc");
  mods_frame(true);
  EXPECT_TRUE(has("Pack refuses: needs the other disc"));
  g.features.clear();
  mods_frame(true);
  EXPECT_TRUE(has("No mod features installed."));
  // Without a provider the room is told to stop drawing for the frame.
  m->mods = nullptr;
  // Starts as true so that the false expected below can only come from the call.
  bool goes_on = true;
  frame([&] { goes_on = draw_lobby_mods_dialog(m.get(), theme, &table, true); });
  EXPECT_FALSE(goes_on);
  // With the dialog closed the missing provider does not matter, and the room goes on drawing.
  m->np.lobby_mods_open = 0;
  frame([&] { goes_on = draw_lobby_mods_dialog(m.get(), theme, &table, true); });
  EXPECT_TRUE(goes_on);
}

TEST_F(LobbyMods, GameRomNeededUntilAGameIsChosen) {
  auto rom_frame = [&](bool not_ready) {
    frame([&] { draw_lobby_rom_needed_dialog(m.get(), theme, not_ready); });
  };
  rom_frame(true);
  rom_frame(true);
  EXPECT_TRUE(has("Every player runs the match from their own copy of Vellum Tide. Select your Disc so the match can "
                  "start."));
  EXPECT_FALSE(has("is not a recognized copy"));
  // A loaded file that is still not ready is what brings up the "not a recognized copy" line; with
  // nothing loaded only the general text appears.
  m->rom_loaded = 1;
  std::strcpy(m->rom_file_name, "other.cue");
  rom_frame(true);
  EXPECT_TRUE(has("other.cue is not a recognized copy of Vellum Tide."));
  ASSERT_TRUE(popup_click::click("Game ROM needed", "Select Disc\xE2\x80\xA6", [&] { rom_frame(true); }));
  EXPECT_EQ(g.pick_title, "Select Disc");
  ASSERT_TRUE(popup_click::click("Game ROM needed", "Later", [&] { rom_frame(true); }));
  EXPECT_TRUE(lobby_files_state().rom_dismissed);
  rom_frame(true);
  EXPECT_FALSE(has("Every player runs the match"));
  // Leaving the room lets it ask again.
  lobby_files_forget();
  rom_frame(true);
  rom_frame(true);
  EXPECT_TRUE(has("Every player runs the match"));
  // The game is chosen while the dialog is open: it closes the next frame.
  rom_frame(false);
  rom_frame(false);
  EXPECT_FALSE(has("Every player runs the match"));
  EXPECT_FALSE(ImGui::FindWindowByName("Game ROM needed")->Active);
}

// A guest without a game: the footer's button opens the game picker.
TEST_F(LobbyMods, FooterSelectButtonOpensTheGamePicker) {
  auto footer = [&] { frame([&] { draw_lobby_footer(m.get(), theme, 0, 800, 1100); }); };
  footer();
  // The button sits in the host window itself, not in a popup, and is found by its hidden "##"
  // label.
  ASSERT_TRUE(popup_click::click("room", "##lobby_select_rom", footer));
  EXPECT_EQ(g.picks, 1);
  EXPECT_EQ(g.pick_title, "Select Disc");
}

TEST_F(LobbyMods, GamePickerUsesTheHostsPatternsFirst) {
  static const char* const game_patterns[] = {"*.cue", "*.chd"};
  static const char* const profile_patterns[] = {"*.bin"};
  KelvaneLauncherCGameInfo game{};
  game.game_patterns = game_patterns;
  game.game_pattern_count = 2;
  game.game_picker_label = "Vellum Tide disc";
  LauncherSystemProfile profile{};
  profile.file_patterns = profile_patterns;
  profile.file_pattern_count = 1;
  profile.picker_label = "Disc image";
  m->profile = &profile;
  // Without a media word the title falls back to "Select ROM".
  m->media_word = nullptr;
  lobby_pick_game_rom(m.get(), &game);
  EXPECT_EQ(g.pick_title, "Select ROM");
  EXPECT_EQ(g.pick_patterns, (std::vector<std::string>{"*.cue", "*.chd"}));
  EXPECT_EQ(g.pick_label, "Vellum Tide disc");
  // The pattern pointer and the game's label stay set; the count alone decides. The label follows
  // the source of the patterns, so "Disc image" replaces "Vellum Tide disc".
  game.game_pattern_count = 0;
  lobby_pick_game_rom(m.get(), &game);
  EXPECT_EQ(g.pick_patterns, std::vector<std::string>{"*.bin"});
  EXPECT_EQ(g.pick_label, "Disc image");
  m->profile = nullptr;
  // With neither a game nor a profile the picker still opens, just without any filter.
  lobby_pick_game_rom(m.get());
  EXPECT_TRUE(g.pick_patterns.empty());
  EXPECT_EQ(g.picks, 3);
}

}  // namespace
