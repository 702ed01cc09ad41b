// The Mods page's rules and actions over the real mod runtime on a fixture
// mods folder: which rows are listed, "Disable all" and its undo, installing
// archives, the file prompts after a switch, folder and author links, and
// the option editors' commit rules (values worked out by hand).
#include <SDL2/SDL.h>
#include <gtest/gtest.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../mods/mods_fixture.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_loop.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "mods/mod_provider.h"
#include "mods/mod_session.h"
#include "ui_headless.h"

namespace fs = std::filesystem;
using modfix::head;

namespace {

// The seven packages the settings pages draw, each with one feature that
// is switched on, so that "Disable all" would reach them if it could.
const char* const kSettingsPackages[] = {
    "psx.enhancement.crt-filter", "psx.enhancement.image-filtering", "psx.enhancement.internal-resolution",
    "psx.enhancement.pgxp",       "psx.enhancement.enhanced-audio",  "psx.feature.rewind",
    "psx.runtime.settings"};

// The block leaves default_enabled at true, so a fixture feature is on right after start() unless
// a test switches it. The extra text lands inside the same [[feature]] table and must therefore be
// complete lines, each with its own line end.
std::string named(const std::string& id, const std::string& name, const std::string& extra = "") {
  return "[[feature]]\nid = \"" + id + "\"\nname = \"" + name + "\"\ndefault_enabled = true\n" + extra;
}
// The display name is built from the id, so these features sort by name in id order, and a search
// for "Feature one" matches the id "one".
std::string on_feature(const std::string& id, const std::string& extra = "") {
  return named(id, "Feature " + id, extra);
}

// The native dialog the tests answer with: the queued answers in order
// ("" cancels), and what each request asked for.
std::vector<std::string> s_answers;
// Titles are stored in the order of the requests, whether or not an answer followed, so a test can
// compare the whole sequence of prompts.
std::vector<std::string> s_asked;
int picker_available() { return 1; }
// Each request takes one answer from the front of the queue. An empty queue returns 0 just as a
// cancel does, so a prompt the test did not plan for ends at once and still shows up in s_asked.
int answer(const char* title, char* out, int size) {
  s_asked.push_back(title ? title : "");
  if (s_answers.empty()) return 0;
  const std::string a = s_answers.front();
  s_answers.erase(s_answers.begin());
  if (a.empty()) return 0;
  std::snprintf(out, static_cast<size_t>(size), "%s", a.c_str());
  return 1;
}
// The patterns and the start folder are ignored, so a queued path is handed back even when it does
// not match the filter. Both file slots of kPickers use this function.
int pick_file(const char* title, const char* const*, int, const char*, char* out, int size) {
  return answer(title, out, size);
}
int pick_folder(const char* title, const char*, char* out, int size) { return answer(title, out, size); }
const LauncherNativePickers kPickers = {picker_available, pick_file, pick_file, pick_folder};

std::vector<std::string> s_opened;
// Returns 0 because that counts as success here, as with SDL_OpenURL: mod_open_link is expected to
// answer true for the links recorded by it.
int record_open(const char* url) {
  s_opened.push_back(url);
  return 0;
}

// A table over the real one whose feature_enable refuses its n-th
// switch-off call with a text of its own.
const KelvaneLauncherCModProvider* s_real = nullptr;
// The refusal number counts from 1. The counter is raised before it is compared, so s_fail_at = 0
// matches no call and lets every switch-off through.
int s_disable_calls = 0, s_fail_at = 0;
std::vector<std::string> s_enable_log;
// Switch-ons leave the counter alone, so after the refused call this text stays in place while the
// earlier switches are being undone. Otherwise the message the test expects would be replaced by
// the real provider's text during the undo.
const char* failing_error(void* ctx) {
  return s_disable_calls == s_fail_at && s_fail_at ? "the store is read-only" : s_real->error(ctx);
}
// The call is logged before the refusal is decided, so the refused switch-off is in the log too. A
// refused call does not reach the real provider, which leaves that feature as it was.
int failing_enable(void* ctx, const char* package, const char* feature, int enabled) {
  s_enable_log.push_back(std::string(feature) + (enabled ? "+" : "-"));
  if (!enabled && ++s_disable_calls == s_fail_at) return 0;
  return s_real->feature_enable(ctx, package, feature, enabled);
}

// Gives each test a mods folder, a headless ImGui context and a model with a usable disc. A test
// writes its packages with installed() first and then calls start(), which brings up the runtime
// on that folder; real_ is null until then. Pickers and the link opener are replaced by the
// recorders above, so no dialog or browser opens.
class ModsPage : public modfix::ModsFolder {
 protected:
  // The page state and the recorder vectors live outside the fixture and outlast a test, so they
  // are cleared here. Without that, a selection or a leftover answer from one test would leak into
  // the next.
  void SetUp() override {
    ModsFolder::SetUp();
    create_headless_imgui(1100, 880);
    launcher_theme_for_game(&theme_, "psx");
    g_th = &theme_;
    launcher_ui_model_init(&ui_, nullptr, nullptr, nullptr);
    LauncherModel& m = ui_.jobs;
    m.profile = launcher_system_profile_for("PlayStation");
    m.rom_loaded = 1;
    std::strcpy(m.rom_path, "/games/demo.cue");
    m.disc_verdict = 1;
    launcher_ui_set_native_pickers(&kPickers);
    mod_set_url_opener(record_open);
    s_answers.clear();
    s_asked.clear();
    s_opened.clear();
    mods_page_state() = ModsPageState{};
  }
  // g_th points at theme_, a member of this fixture, so it has to be cleared before the object
  // goes away. The rest is taken down in the reverse order of SetUp, with the folder last.
  void TearDown() override {
    launcher_ui_set_native_pickers(nullptr);
    mod_set_url_opener(nullptr);
    g_th = nullptr;
    ImGui::DestroyContext();
    ModsFolder::TearDown();
  }
  void installed(const std::string& id, const std::string& body) {
    put_package("mods/installed", id, "1.0.0", head(13, id, "1.0.0") + body);
  }
  // Stderr is captured so that the runtime's log is printed just when the start fails, and the
  // capture is ended before the assertion can leave the function. A failed ASSERT_TRUE returns
  // from start() alone, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test
  // as well.
  void start() {
    std::string why;
    testing::internal::CaptureStderr();
    const bool ok = TavrunV4::mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, &why);
    const std::string log = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << why << log;
    real_ = TavrunV4::mod_runtime_launcher_provider();
    ui_.jobs.mods = real_;
    mod_rows_changed();
  }
  LauncherModel* m() { return &ui_.jobs; }
  // Walks the provider's rows until package and feature id both match. The row is zeroed before
  // each fetch, so nothing from the previous one remains. When nothing matches, *out holds
  // whatever the last fetch left, so look at the result before using it.
  bool row(const std::string& package, const std::string& id, KelvaneLauncherCModFeature* out) const {
    for (int i = 0; i < real_->feature_count(nullptr); ++i) {
      std::memset(out, 0, sizeof *out);
      if (real_->feature_get(nullptr, i, out) && package == out->package_id && id == out->id) return true;
    }
    return false;
  }
  // A row that does not exist reads as off. An EXPECT_FALSE on this therefore does not prove that
  // the feature is there.
  bool enabled(const std::string& package, const std::string& id) const {
    KelvaneLauncherCModFeature f;
    return row(package, id, &f) && f.enabled;
  }
  // Runs the list with the page's own selection, which mod_feature_list may move, so a call here
  // can change the page state.
  std::vector<std::string> list_ids(const char* search = "") {
    bool any = false;
    std::vector<std::string> ids;
    for (const ModFeatureListItem& it : mod_feature_list(real_, search, &mods_page_state().feature_selected, &any))
      ids.push_back(std::string(it.row.package_id) + "/" + it.row.id);
    return ids;
  }

  LauncherTheme theme_{};
  LauncherUiModel ui_{};
  // This is the table the runtime hands out, not a copy. Tests that set hide_hidden_features
  // through it put it back to 0 at their end, since TearDown does not.
  KelvaneLauncherCModProvider* real_ = nullptr;
};

// One frame of the binding option "keys" of r.pkg/f with the pointer at
// (x, y) and the buttons as given; the option row is read afresh, as the
// page does.
class BindingEditor : public ModsPage {
 protected:
  // The option starts with two of its three slots filled, so there is one to clear and an empty
  // one to capture into. The capture state is a global and is reset for each test.
  void SetUp() override {
    ModsPage::SetUp();
    installed("r.pkg", "[[feature]]\nid = \"f\"\nname = \"Keys\"\ndefault_enabled = true\n"
                       "[[option]]\nfeature = \"f\"\nid = \"keys\"\nlabel = \"B\"\ntype = \"binding\"\n"
                       "default = \"key:4,key:5\"\nallow_wheel = true\n");
    ASSERT_NO_FATAL_FAILURE(start());
    s_mod_binding_capture = LauncherModBindingCapture{};
  }
  // Reads the stored value back from the provider, so the checks see what was committed and not
  // what the editor shows.
  std::string value() {
    KelvaneLauncherCModOption o{};
    EXPECT_TRUE(real_->feature_option_get(nullptr, "r.pkg", "f", 0, &o));
    return o.value;
  }
  // With draw = false the ImGui frame still runs but the option is left out, as when the control
  // is not on the page. With slot = -1 the pointer is parked at (1000, 800), away from the slots.
  void frame(bool draw = true, int slot = -1, int button = -1) {
    ImGuiIO& io = ImGui::GetIO();
    // The three slots start at x 260, 120 wide with the item spacing
    // between them, on the first line of the window.
    const ImGuiStyle& st = ImGui::GetStyle();
    // The 60 is half a slot's width, so the pointer lands in the middle. With an item spacing of
    // 8, slot 1 is at 260 + 60 + 128 = 448 past the window padding.
    io.MousePos = slot < 0 ? ImVec2(1000, 800)
                           : ImVec2(st.WindowPadding.x + 260 + 60 + slot * (120 + st.ItemSpacing.x),
                                    st.WindowPadding.y + 8);
    // Both buttons are written on every frame, so a press from the frame before is released unless
    // it is asked for again. Index 0 is the left button and 1 the right one.
    for (int b = 0; b < 2; ++b) io.MouseDown[b] = b == button;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(1100, 880));
    // Without a title bar the content begins at the window padding, and the pointer positions
    // above count on that.
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    KelvaneLauncherCModFeature f;
    KelvaneLauncherCModOption o{};
    if (draw && row("r.pkg", "f", &f) && real_->feature_option_get(nullptr, "r.pkg", "f", 0, &o))
      draw_mod_feature_option(m(), f, o);
    ImGui::End();
    ImGui::Render();
  }
  // Over the slot, pressed, released.
  void click(int slot, int button) {
    // ImGui sees a press or a release as a change between two frames, so each state needs a frame
    // of its own. The first one puts the pointer over the slot before the button goes down.
    frame(true, slot);
    frame(true, slot, button);
    frame(true, slot);
  }
};

TEST_F(BindingEditor, ClearingCapturingAndGivingUpACapture) {
  // A frame without any input must leave the value alone; drawing the editor does not commit
  // anything.
  frame();
  EXPECT_EQ(value(), "key:4,key:5");
  // A right click clears the second slot: the trailing "none" is dropped.
  click(1, 1);
  EXPECT_EQ(value(), "key:4");
  // A click on the third slot waits; the key the loop takes fills it.
  click(2, 0);
  ASSERT_TRUE(s_mod_binding_capture.active);
  EXPECT_TRUE(s_mod_binding_capture.accept_wheel);
  // The event goes to the capture directly, as the loop would pass it. SDL_SCANCODE_D is 7, hence
  // "key:7" in the third slot. The emptied second slot is now between two filled ones and has to
  // stay as "none", or the new key would move to slot two.
  SDL_Event e{};
  e.type = SDL_KEYDOWN;
  e.key.keysym.scancode = SDL_SCANCODE_D;
  EXPECT_TRUE(launcher_ui_capture_event(&s_mod_binding_capture, e));
  frame();
  EXPECT_EQ(value(), "key:4,none,key:7");
  EXPECT_FALSE(s_mod_binding_capture.active);
  // A capture whose control is not drawn for a frame is given up.
  click(0, 0);
  ASSERT_TRUE(s_mod_binding_capture.active);
  frame(false);
  frame(false);
  frame();
  EXPECT_FALSE(s_mod_binding_capture.active);
  EXPECT_EQ(value(), "key:4,none,key:7");
}

// The two plain features are written as Bravo, Alpha and come back sorted by name. "Not quick"
// lacks the flag, and Rewind is left out although it has the flag, because it belongs to a
// settings package. Hidden is on by default, so it is listed until hiding is switched on.
TEST_F(ModsPage, QuickModsListAndAClickOnANameSwitchesLikeTheCheckbox) {
  installed("q.pkg", named("b", "Bravo", "quick = true\n") + named("a", "Alpha", "quick = true\n") +
                         named("h", "Hidden", "quick = true\nhidden = true\n") + named("n", "Not quick"));
  installed("psx.feature.rewind", named("rewind", "Rewind", "quick = true\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  auto names = [&] {
    std::vector<std::string> out;
    for (const ModFeatureListItem& it : mod_quick_list(real_)) out.push_back(it.row.name);
    return out;
  };
  real_->hide_hidden_features = 0;
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Bravo", "Hidden"}));
  real_->hide_hidden_features = 1;
  EXPECT_EQ(names(), (std::vector<std::string>{"Alpha", "Bravo"}));

  // A click on the first row's name (Alpha) switches it off, then on.
  auto draw = [&](bool press) {
    ImGuiIO& io = ImGui::GetIO();
    io.MouseDown[0] = press;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(400, 400));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_quick_mods(m());
    ImGui::End();
    ImGui::Render();
  };
  draw(false);
  // ImGui builds a child window's full name from its parent's name and its own id, so the list is
  // found by a part of the name. It exists once a frame has drawn it, hence the draw before this.
  ImGuiWindow* list = nullptr;
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::strstr(w->Name, "##quick_mod_list")) list = w;
  ASSERT_NE(list, nullptr);
  const ImGuiStyle& st = ImGui::GetStyle();
  // Past the checkbox of the first row, over its name.
  const ImVec2 start = list->DC.CursorStartPos;
  // The checkbox is a square of one frame height. Adding the item spacing and 12 pixels puts the
  // pointer on the name, and half a frame height down is the middle of the first row.
  ImGui::GetIO().MousePos =
      ImVec2(start.x + ImGui::GetFrameHeight() + st.ItemSpacing.x + 12, start.y + ImGui::GetFrameHeight() / 2);
  // Alpha starts switched on, so the first click turns it off and the second on again. Bravo is
  // checked each time to show that a click reaches one row.
  for (bool want : {false, true}) {
    draw(false);
    draw(true);
    draw(false);
    EXPECT_EQ(enabled("q.pkg", "a"), want);
    EXPECT_TRUE(enabled("q.pkg", "b"));
  }
  // While the disc is not usable the rows are drawn disabled: a click does
  // nothing.
  m()->disc_verdict = 0;
  m()->rom_path[0] = 0;
  const bool before = enabled("q.pkg", "a");
  draw(false);
  draw(true);
  draw(false);
  EXPECT_EQ(enabled("q.pkg", "a"), before);
  real_->hide_hidden_features = 0;
}

// Listed and concealed are not opposites. A hidden row that is off while hiding is off is neither,
// and so is the runtime settings row: concealed speaks of rows that the hiding switch takes away.
TEST(ModRules, ListedAndConcealedFollowTheHiddenSwitchAndHiding) {
  struct Case {
    const char* package;
    int hidden, enabled, hide;
    int listed, concealed;
  } cases[] = {
      {"a.pkg", 0, 0, 1, 1, 0},  // a plain row is always listed
      {"a.pkg", 0, 1, 0, 1, 0},
      {"a.pkg", 1, 1, 0, 1, 0},  // hidden and on, hiding off: shown
      {"a.pkg", 1, 0, 0, 0, 0},  // hidden and off: never shown
      {"a.pkg", 1, 1, 1, 0, 1},  // hiding on: gone and concealed
      {"a.pkg", 1, 0, 1, 0, 1},
      {"psx.runtime.settings", 0, 1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    KelvaneLauncherCModProvider p{};
    p.hide_hidden_features = static_cast<uint32_t>(c.hide);
    KelvaneLauncherCModFeature f{};
    std::strcpy(f.package_id, c.package);
    f.hidden = c.hidden;
    f.enabled = c.enabled;
    SCOPED_TRACE(std::string(c.package) + " hidden " + std::to_string(c.hidden) + " on " +
                 std::to_string(c.enabled) + " hide " + std::to_string(c.hide));
    EXPECT_EQ(launcher_mod_feature_listed(&p, &f), c.listed);
    EXPECT_EQ(launcher_mod_feature_concealed(&p, &f), c.concealed);
  }
  // Null arguments answer 0 to both questions and are not dereferenced.
  EXPECT_EQ(launcher_mod_feature_listed(nullptr, nullptr), 0);
  EXPECT_EQ(launcher_mod_feature_concealed(nullptr, nullptr), 0);
}

TEST_F(ModsPage, TheListLeavesOutSettingsPackagesAndHiddenRowsAndSorts) {
  for (const char* id : kSettingsPackages) installed(id, on_feature("f"));
  installed("b.pkg", on_feature("zeta", "group = \"Visuals\"\n") + on_feature("alpha", "group = \"Visuals\"\n") +
                         named("same", "Same", "group = \"Visuals\"\n"));
  installed("a.pkg", named("same", "Same", "group = \"Visuals\"\n") +
                         on_feature("exp", "group = \"Audio\"\nchannel = \"experimental\"\n") +
                         on_feature("secret", "group = \"Audio\"\nhidden = true\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  // Group, then name, then package and id; the seven settings packages never
  // appear; the hidden row is on, so it is listed while hiding is off.
  real_->hide_hidden_features = 0;
  // Audio comes before Visuals. Within Visuals the names are "Feature alpha", "Feature zeta" and
  // twice "Same"; the tie is settled by package, so a.pkg/same precedes b.pkg/same.
  EXPECT_EQ(list_ids(), (std::vector<std::string>{"a.pkg/exp", "a.pkg/secret", "b.pkg/alpha", "b.pkg/zeta",
                                                  "a.pkg/same", "b.pkg/same"}));
  real_->hide_hidden_features = 1;
  EXPECT_EQ(list_ids(),
            (std::vector<std::string>{"a.pkg/exp", "b.pkg/alpha", "b.pkg/zeta", "a.pkg/same", "b.pkg/same"}));
  // The channel word is searched, without regard to ASCII case.
  EXPECT_EQ(list_ids("eXperIMENT"), (std::vector<std::string>{"a.pkg/exp"}));
  EXPECT_EQ(list_ids("no such text"), std::vector<std::string>{});
  // The count follows a wider rule than the page's list: the list drops all seven settings
  // packages, the count drops just psx.runtime.settings. Hiding is still on here, so a.pkg/secret
  // is not among the five.
  EXPECT_EQ(launcher_mod_listed_feature_count(real_), 5 + 6);  // with the six settings rows that are not runtime settings
  real_->hide_hidden_features = 0;
}

// The selection is an index into the provider's features, not a position in the filtered list.
// That is why the test looks the indices up by id, and why a selected row can stay selected while
// a search keeps it out of view.
TEST_F(ModsPage, ASelectionFilteredOutBySearchStaysAndAnUnlistedOneMoves) {
  installed("a.pkg", on_feature("one") + on_feature("two"));
  installed("psx.runtime.settings", on_feature("f"));
  ASSERT_NO_FATAL_FAILURE(start());
  KelvaneLauncherCModFeature f;
  int settings_index = -1, two_index = -1;
  for (int i = 0; i < real_->feature_count(nullptr); ++i) {
    ASSERT_TRUE(real_->feature_get(nullptr, i, &f));
    if (std::string(f.package_id) == "psx.runtime.settings") settings_index = i;
    if (std::string(f.id) == "two") two_index = i;
  }
  ASSERT_GE(settings_index, 0);
  int32_t selected = two_index;
  bool any = false;
  mod_feature_list(real_, "Feature one", &selected, &any);
  EXPECT_EQ(selected, two_index);  // listed, only filtered out
  selected = settings_index;
  const auto items = mod_feature_list(real_, "Feature two", &selected, &any);
  EXPECT_EQ(selected, two_index);  // the first item of the filtered list
  // There are three features, so 99 is out of range. The selection has to move to a listed row,
  // which rules out the runtime settings one; which of the two others it picks is left open.
  selected = 99;
  mod_feature_list(real_, "", &selected, &any);
  EXPECT_NE(selected, 99);
  EXPECT_NE(selected, settings_index);
}

TEST_F(ModsPage, APackageWhoseRowsAreAllHiddenIsConcealedWhileHidingIsOn) {
  installed("all.hidden", on_feature("a", "hidden = true\n") + on_feature("b", "hidden = true\n"));
  installed("one.shown", on_feature("a", "hidden = true\n") + on_feature("b"));
  installed("plain", on_feature("a"));
  ASSERT_NO_FATAL_FAILURE(start());
  // "no.rows" is not installed and stands for a package without features. It counts as listed even
  // while hiding is on, because a package is concealed for having hidden rows and no visible one,
  // not for having none.
  struct Case {
    const char* id;
    int hide, listed;
  } cases[] = {{"all.hidden", 1, 0}, {"one.shown", 1, 1}, {"plain", 1, 1}, {"no.rows", 1, 1},
               {"all.hidden", 0, 1}, {"one.shown", 0, 1}};
  for (const Case& c : cases) {
    real_->hide_hidden_features = static_cast<uint32_t>(c.hide);
    const std::vector<std::string> concealed = mod_concealed_packages(real_);
    const bool in = std::find(concealed.begin(), concealed.end(), c.id) != concealed.end();
    EXPECT_EQ(launcher_mod_package_listed(real_, c.id), c.listed) << c.id << " hide " << c.hide;
    EXPECT_EQ(in, c.listed == 0) << c.id << " hide " << c.hide;  // the frame's one walk agrees
  }
  real_->hide_hidden_features = 0;
}

TEST_F(ModsPage, DisableAllUndoesEverySwitchWhenOneIsRefused) {
  for (const char* id : kSettingsPackages) installed(id, on_feature("f"));
  installed("a.pkg", on_feature("f1") + on_feature("f2") + on_feature("f3") + on_feature("f4") + on_feature("f5") +
                         on_feature("concealed", "hidden = true\n"));
  ASSERT_NO_FATAL_FAILURE(start());
  real_->hide_hidden_features = 1;
  s_real = real_;
  // The copy keeps the real context and all other slots, so just switching and the error text
  // differ. The page works through the copy, while enabled() goes on reading real_ and shows what
  // was really stored.
  KelvaneLauncherCModProvider failing = *real_;
  failing.feature_enable = failing_enable;
  failing.error = failing_error;
  ui_.jobs.mods = &failing;

  s_disable_calls = 0;
  s_fail_at = 3;
  s_enable_log.clear();
  mod_disable_all(m());
  // The third switch-off is refused, so f4 and f5 are not tried. f2 and f1 are then switched on
  // again, last one first; f3 never went off and needs no undo. No settings package and no
  // concealed row appears in the log, so they were not touched even for a moment.
  EXPECT_EQ(s_enable_log, (std::vector<std::string>{"f1-", "f2-", "f3-", "f2+", "f1+"}));
  EXPECT_STREQ(m()->mod_status, "the store is read-only");
  for (const char* id : {"f1", "f2", "f3", "f4", "f5", "concealed"}) EXPECT_TRUE(enabled("a.pkg", id)) << id;

  // Without a refusal every listed feature goes off; the settings packages
  // and the concealed row keep their switches.
  s_fail_at = 0;
  mod_disable_all(m());
  EXPECT_STREQ(m()->mod_status, "All mod features disabled. Changes apply on PLAY.");
  for (const char* id : {"f1", "f2", "f3", "f4", "f5"}) EXPECT_FALSE(enabled("a.pkg", id)) << id;
  EXPECT_TRUE(enabled("a.pkg", "concealed"));
  for (const char* id : kSettingsPackages) EXPECT_TRUE(enabled(id, "f")) << id;
  real_->hide_hidden_features = 0;
}

// The first archive goes through mod_request_install, which asks the picker for a path; the second
// is given to mod_install_archive directly. Both ways in are covered.
TEST_F(ModsPage, InstallingAGoodArchiveListsItAndAZipSlipOneChangesNothing) {
  installed("a.pkg", on_feature("f"));
  ASSERT_NO_FATAL_FAILURE(start());
  const int before = real_->package_count(nullptr);
  const fs::path bad = root() / "slip.rodare";
  modfix::write_bytes(bad, modfix::build_zip({modfix::text_item("manifest.toml", head(1, "slip.pkg")),
                                            modfix::text_item("../x", "outside")}));
  s_answers = {bad.string()};
  mod_request_install(m());
  EXPECT_EQ(s_asked, std::vector<std::string>{"Install Mod Package"});
  EXPECT_STREQ(m()->mod_status, "unsafe ZIP path: ../x");
  EXPECT_EQ(real_->package_count(nullptr), before);
  // "../x" would end up in one of these two places, depending on whether it was resolved from the
  // installed folder or from the package's own folder inside it. Neither may exist after the
  // refusal.
  EXPECT_FALSE(fs::exists(root() / "mods" / "x"));
  EXPECT_FALSE(fs::exists(root() / "mods" / "installed" / "x"));

  const fs::path good = root() / "good.rodare";
  modfix::write_bytes(good, modfix::build_zip({modfix::text_item("manifest.toml", head(13, "good.pkg") +
                                                                                  on_feature("g"))}));
  mod_install_archive(m(), good.string().c_str());
  EXPECT_STREQ(m()->mod_status, "Package installed. Changes apply when you press PLAY.");
  bool found = false;
  for (int j = 0; j < real_->package_count(nullptr); ++j) {
    KelvaneLauncherCModPackage p{};
    if (real_->package_get(nullptr, j, &p) && std::string(p.id) == "good.pkg")
      found = launcher_mod_package_listed(real_, p.id) == 1;
  }
  EXPECT_TRUE(found);
}

TEST_F(ModsPage, SwitchingOnAsksForEachRequiredFileInTurn) {
  const std::string resources =
      "[[resource]]\nfeature = \"f\"\nid = \"first\"\nlabel = \"First file\"\nrequired = true\n"
      "file_patterns = \"*.bin, *.img,,*.iso\"\n"
      "[[resource]]\nfeature = \"f\"\nid = \"optional\"\nlabel = \"Optional file\"\n"
      "[[resource]]\nfeature = \"f\"\nid = \"second\"\nlabel = \"Second folder\"\nrequired = true\n"
      "format = \"directory\"\n";
  installed("r.pkg", "[[feature]]\nid = \"f\"\nname = \"Needs files\"\n" + resources);
  ASSERT_NO_FATAL_FAILURE(start());
  const fs::path file = root() / "data.bin";
  modfix::write_file(file, "bytes");
  const fs::path folder = root() / "folder";
  fs::create_directories(folder);
  KelvaneLauncherCModFeature f;
  ASSERT_TRUE(row("r.pkg", "f", &f));

  // The first prompt is cancelled: the line names that file and the
  // second one is not asked for.
  s_answers = {""};
  // A cancel ends the round of prompts but does not take the switch back: the feature stays on,
  // and the status line tells the user what is still to be chosen.
  change_mod_feature(m(), f, true);
  EXPECT_EQ(s_asked, std::vector<std::string>{"First file"});
  EXPECT_STREQ(m()->mod_status, "First file not selected. Select it under Files before PLAY.");
  EXPECT_TRUE(enabled("r.pkg", "f"));

  // Both answered: the first, then the second; the optional one never.
  ASSERT_TRUE(row("r.pkg", "f", &f));
  change_mod_feature(m(), f, false);
  s_asked.clear();
  s_answers = {file.string(), folder.string()};
  change_mod_feature(m(), f, true);
  EXPECT_EQ(s_asked, (std::vector<std::string>{"First file", "Second folder"}));
  // The status line is about the last file handled. That the first answer was stored as well is
  // checked below through resource 0, which is "first".
  EXPECT_STREQ(m()->mod_status, "Second folder verified. Changes apply on PLAY.");
  KelvaneLauncherCModResource r{};
  ASSERT_TRUE(real_->feature_resource_get(nullptr, "r.pkg", "f", 0, &r));
  EXPECT_EQ(std::string(r.path), file.string());

  // Patterns split on commas without trimming; empty pieces dropped.
  EXPECT_EQ(mod_split_patterns("*.bin, *.img,,*.iso"), (std::vector<std::string>{"*.bin", " *.img", "*.iso"}));
  EXPECT_EQ(mod_split_patterns(""), std::vector<std::string>{});
}

// start() is not called here: opening a folder needs just the model for its status line and the
// resource's label and path.
TEST_F(ModsPage, OpenFolderTellsAMissingFolderAndOpensAnExistingOne) {
  KelvaneLauncherCModResource r{};
  std::strcpy(r.label, "Pack");
  std::snprintf(r.path, sizeof r.path, "%s", (root() / "gone").c_str());
  mod_open_resource_folder(m(), r);
  EXPECT_STREQ(m()->mod_status, "Could not open folder: The selected folder does not exist.");
  EXPECT_TRUE(s_opened.empty());

  fs::create_directories(root() / "My Mods");
  std::snprintf(r.path, sizeof r.path, "%s", (root() / "My Mods").c_str());
  mod_open_resource_folder(m(), r);
  EXPECT_STREQ(m()->mod_status, "Pack opened.");
  ASSERT_EQ(s_opened.size(), 1u);
  // The middle of the URL is the fixture folder's own path, so the test compares the scheme and
  // the encoded last part.
  EXPECT_EQ(s_opened[0].substr(0, 7), "file://");
  EXPECT_NE(s_opened[0].find("/My%20Mods"), std::string::npos) << s_opened[0];
}

TEST(ModLinks, FolderUrlsArePercentEncoded) {
  // The path is tidied first: "/srv/a/../b/" loses "a/.." but keeps its closing slash. Two leading
  // slashes make the first part a host. A percent sign is itself encoded, and a letter outside
  // ASCII is encoded byte by byte, so one letter of two bytes gives "%C3%A9".
  const std::pair<const char*, const char*> cases[] = {
      {"/srv/My Mods", "file:///srv/My%20Mods"},
      {"/srv/a/../b/", "file:///srv/b/"},
      {"//server/share", "file://server/share"},
      {"/t/100%#?", "file:///t/100%25%23%3F"},
      {"/t/\xc3\xa9", "file:///t/%C3%A9"},
  };
  for (const auto& [path, url] : cases) EXPECT_EQ(launcher_directory_path_url(path), url) << path;
  std::string url, error;
  EXPECT_FALSE(launcher_directory_url("", &url, &error));
  EXPECT_EQ(error, "No folder selected.");
}

TEST(ModLinks, OnlyHttpAndHttpsLinksOpen) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.org/mod", true},
      {"http://example.org", true},
      {"HTTPS://example.org", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.org", false},
      {"https:/example.org", false},
      {"https://", false},
      {"https://a.org/x y", false},
      {"https://a.org/\n--option", false},
      {"", false},
  };
  // This test has no fixture, so it empties the shared record and sets the opener itself, and
  // clears the opener again at the end.
  s_opened.clear();
  mod_set_url_opener(record_open);
  for (const auto& [url, ok] : cases) {
    EXPECT_EQ(mod_link_openable(url), ok) << url;
    EXPECT_EQ(mod_open_link(url), ok) << url;
  }
  mod_set_url_opener(nullptr);
  // Each accepted link is recorded once, in its own spelling. So mod_link_openable opens nothing
  // by itself, and the scheme is compared without regard to case but not rewritten.
  EXPECT_EQ(s_opened, (std::vector<std::string>{"https://example.org/mod", "http://example.org",
                                                "HTTPS://example.org"}));
}

TEST(ModOptionRules, IntegerCommitsClampAndSnapToTheStepGrid) {
  // A commit first clamps to min and max and then goes down to the grid, not to the nearest step:
  // 57 gives 50, not 60. Text that is no number ends up as 0 here.
  KelvaneLauncherCModOption o{};
  o.min = 0;
  o.max = 100;
  o.step = 10;
  const std::pair<const char*, int64_t> typed[] = {{"57", 50}, {"250", 100}, {"letters", 0}, {"-5", 0}, {"100", 100}};
  for (const auto& [text, want] : typed) EXPECT_EQ(mod_integer_commit(o, mod_integer_parse(o, text)), want) << text;
  // The grid starts at min: 3, 8, 13, ...
  o.min = 3;
  // Counted from min: 57 - 3 = 54 holds five whole steps of 10, and 3 + 50 = 53.
  EXPECT_EQ(mod_integer_commit(o, 57), 53);
  // A divisor of 100 and step 5: 12.37 released stores 1237, snapped to 1235.
  o.min = 0;
  o.max = 10000;
  o.step = 5;
  EXPECT_EQ(mod_integer_commit(o, 1237), 1235);
  // The whole signed range does not overflow.
  o.min = INT64_MIN;
  o.max = INT64_MAX;
  o.step = 7;
  // max - min = 2^64 - 1, and 2^64 = 2 (mod 7), so max lies 1 above the grid.
  EXPECT_EQ(mod_integer_commit(o, INT64_MAX), INT64_MAX - 1);
}

TEST(ModOptionRules, DivisorDecimals) {
  // The results match counting divisions by ten for as long as the value is above 1: 19 -> 1 takes
  // one, 20 -> 2 -> 0 takes two, and 100 -> 10 -> 1 also two.
  const std::pair<int64_t, int> cases[] = {{2, 1}, {10, 1}, {19, 1}, {20, 2}, {100, 2}, {1000, 3}, {250, 3}};  // 250 -> 25 -> 2
  for (const auto& [d, n] : cases) EXPECT_EQ(mod_divisor_decimals(d), n) << d;
}

TEST(ModOptionRules, BindingsDropTrailingNoneSlots) {
  struct Case {
    const char* value;
    const char* slots[3];
    const char* joined;
  } cases[] = {
      {"key:4", {"key:4", "none", "none"}, "key:4"},
      {"key:4,none,none", {"key:4", "none", "none"}, "key:4"},
      {"key:4,mouse:1", {"key:4", "mouse:1", "none"}, "key:4,mouse:1"},
      {"key:4,none,wheel:up", {"key:4", "none", "wheel:up"}, "key:4,none,wheel:up"},
      {"a,b,c,d", {"a", "b", "c"}, "a,b,c"},
      {"none", {"none", "none", "none"}, "none"},
      {"", {"none", "none", "none"}, "none"},
  };
  for (const Case& c : cases) {
    // A split fills all three slots, using "none" for missing pieces and dropping a fourth one.
    // Joining them again gives the shortest form: an inner "none" stays because it holds the
    // position of the slot after it, and three empty slots give "none" rather than an empty
    // string.
    std::string slots[3];
    mod_binding_split(c.value, slots);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(slots[k], c.slots[k]) << c.value << " slot " << k;
    EXPECT_EQ(mod_binding_join(slots), c.joined) << c.value;
  }
  EXPECT_EQ(mod_binding_caption("none"), "Add...");
  // SDL numbers the right mouse button 3. A button without a name of its own, such as 9, is shown
  // as its raw text.
  EXPECT_EQ(mod_binding_caption("mouse:3"), "Right mouse");
  EXPECT_EQ(mod_binding_caption("wheel:down"), "Wheel down");
  EXPECT_EQ(mod_binding_caption("key:4"), "A");  // SDL_SCANCODE_A
  EXPECT_EQ(mod_binding_caption("mouse:9"), "mouse:9");
}

}  // namespace
