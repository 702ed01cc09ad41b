// The setup pages without a window: the built-in browser's listing,
// matching, buttons and start location on real folders; the pick requests
// against a fake desktop dialog; the progress modal's status fitting and
// steady height on a headless Dear ImGui context; the wizard's texts.
#include <gtest/gtest.h>
#include <imgui.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <imgui_internal.h>

#include "launcher/launcher_model_files.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_progress.h"
#include "launcher/ui/launcher_ui_setup.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "ui_headless.h"

namespace fs = std::filesystem;

namespace {

// A temporary folder, and the environment variables a test changes put
// back afterwards.
class Folder : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X characters in place, so the template has to be
    // a mutable string; the returned pointer is copied into dir_ before t goes out of scope.
    std::string t = (fs::temp_directory_path() / "launcher_setup_XXXXXX").string();
    dir_ = mkdtemp(t.data());
    // The values are copied into strings because a pointer from getenv may go stale once the
    // variable is changed. The flag had keeps an unset variable apart from one set to an empty
    // text.
    for (const char* name : {"HOME", "KELVANE_APPIMAGE_PATH", "KELVANE_DISC_HINT"}) {
      const char* v = std::getenv(name);
      saved_.push_back({name, v ? v : "", v != nullptr});
    }
    // Both variables can supply a start location, so a value from the shell that runs the tests
    // would change the results. HOME is only saved here; the test that depends on it sets its own.
    unsetenv("KELVANE_APPIMAGE_PATH");
    unsetenv("KELVANE_DISC_HINT");
    // The browser's state is one global that all these tests share. It is reset before and after
    // each test, so a request left open cannot reach the next one.
    g_picker = BuiltinPickerState{};
  }
  void TearDown() override {
    g_picker = BuiltinPickerState{};
    // The pick tests install the fake dialog table and do not take it out themselves, so it is
    // done here for them.
    launcher_ui_set_native_pickers(nullptr);
    // A variable that was unset at the start is removed again rather than set to an empty text,
    // since a program can tell the two apart.
    for (const auto& s : saved_) {
      if (s.had) setenv(s.name.c_str(), s.value.c_str(), 1);
      else unsetenv(s.name.c_str());
    }
    // The overload with an error code does not throw a filesystem error, so a folder that cannot
    // be removed does not fail the test that used it.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  // Creates the parent folders too and returns the full path. The stream is a temporary, so the
  // file is written and closed before the path is handed back. An existing file is cut down to the
  // one byte.
  fs::path touch(const std::string& rel) {
    const fs::path p = dir_ / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "x";
    return p;
  }
  struct Saved {
    std::string name, value;
    bool had;
  };
  std::vector<Saved> saved_;
  fs::path dir_;
};

// Every answer a callback receives.
struct Answers {
  std::vector<std::string> got;  // "<null>" for a cancel
  // The callback holds a pointer to this object, so the object must outlive every request that may
  // still answer. The path is copied at once, so it need not stay valid after the call.
  PickCallback callback() {
    return [this](const char* p) { got.push_back(p ? p : "<null>"); };
  }
};

// Keeps only the last part of each path, so the expected lists do not depend on the random name of
// the temporary folder. The prefix is what tells a folder from a file of the same name.
std::vector<std::string> names(const std::vector<PickerEntry>& entries) {
  std::vector<std::string> out;
  for (const PickerEntry& e : entries) out.push_back((e.is_folder ? "[Folder] " : "") + e.path.filename().string());
  return out;
}

using LauncherBrowser = Folder;

TEST_F(LauncherBrowser, FoldersFirstThenLoweredByteOrder) {
  fs::create_directories(dir_ / "beta");
  fs::create_directories(dir_ / "Alpha");
  fs::create_directory_symlink(dir_ / "Alpha", dir_ / "link");
  fs::create_symlink(dir_ / "gone.cue", dir_ / "dangling.cue");  // its target cannot be read: skipped
  for (const char* f : {"b.CUE", "ab.cue", "a.cue", "A.bin", "notes.txt", "a.cuex"}) touch(f);
  g_picker.patterns = {"*.cue"};
  // By hand: "a.cue" before "ab.cue" ('.' is 0x2e, 'b' 0x62); "b.CUE"
  // lowers to "b.cue"; the link to a folder lists as a folder.
  EXPECT_EQ(names(builtin_picker_list(dir_.c_str(), 0, nullptr)),
            (std::vector<std::string>{"[Folder] Alpha", "[Folder] beta", "[Folder] link", "a.cue", "ab.cue", "b.CUE"}));
  // Mode 2 picks folders: the same folder with the same pattern now lists no files at all.
  EXPECT_EQ(names(builtin_picker_list(dir_.c_str(), 2, nullptr)),
            (std::vector<std::string>{"[Folder] Alpha", "[Folder] beta", "[Folder] link"}));
  g_picker.patterns.clear();  // no patterns: every file
  // Three folders, counting the link, plus the six touched files make nine. The dangling link
  // stays out even without a pattern.
  EXPECT_EQ(names(builtin_picker_list(dir_.c_str(), 0, nullptr)).size(), 9u);
  // An empty list alone could also mean an empty folder; the out flag is what marks a folder that
  // could not be read.
  bool failed = false;
  EXPECT_TRUE(builtin_picker_list((dir_ / "missing").c_str(), 0, &failed).empty());
  EXPECT_TRUE(failed);
}

// The listing drawn in the browser: the rows in view are a run of the
// sorted listing (folders first, then the lowered names), also after
// scrolling into the middle of a large folder. The rows are found by
// hovering each line of the list and naming the row the mouse is on.
TEST_F(LauncherBrowser, DrawnRowsAreARunOfTheSortedListing) {
  // Upper and lower case alternate, so only the lowered order is numeric.
  std::vector<std::string> labels;  // index 300 is the folder
  // In plain byte order 'F' (0x46) sorts before 'f' (0x66), so all odd numbers would come first.
  // With lowered names the order is f000, F001, f002 and so on, which makes a label's index equal
  // to its row among the files.
  for (int i = 0; i < 300; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, i % 2 ? "F%03d.cue" : "f%03d.cue", i);
    // Dear ImGui shows the text before "##" but hashes the whole label into the ID. The labels
    // must therefore be spelled exactly like the browser's own, full path included, or no hovered
    // row will be recognised.
    labels.push_back(std::string(name) + "##" + touch(name).string());
  }
  touch("notes.txt");
  // By name "zz" would sort after every file, so finding it on top shows that being a folder
  // outranks the name.
  fs::create_directories(dir_ / "zz");
  labels.push_back("[Folder] zz##" + (dir_ / "zz").string());
  create_headless_imgui(800, 600);
  LauncherTheme theme{};
  launcher_theme_for_game(&theme, "psx");
  PickRequest r;
  r.patterns = {"*.cue"};
  r.start_path = dir_.string();
  open_builtin_picker(nullptr, r);
  ImGuiIO& io = ImGui::GetIO();
  // Position and size are fixed so the list stays at the same place while the mouse is moved over
  // it. The wheel is cleared at the end, so a scroll set by the test counts for one frame only.
  auto frame = [&] {
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(ImVec2(760, 590));
    ImGui::Begin("t", nullptr, ImGuiWindowFlags_NoDecoration);
    draw_builtin_rom_picker_contents(nullptr, theme, false);
    ImGui::End();
    ImGui::Render();
    io.MouseWheel = 0;
  };
  frame();
  frame();  // the list's child window settles on the second frame
  ImGuiWindow* list = nullptr;
  // A child window's full name also carries its parent's name and an ID, so it is searched for a
  // part of the name instead of being looked up whole.
  for (ImGuiWindow* w : ImGui::GetCurrentContext()->Windows)
    if (std::strstr(w->Name, "##builtin_picker_entries")) list = w;
  ASSERT_NE(list, nullptr);
  // The rows under the mouse from the top of the list to its bottom, as
  // indexes into labels, each once.
  auto rows = [&] {
    std::vector<int> out;
    // The probe starts half a row down and moves by one row height, so it lands near the middle of
    // each line and not on a border between two.
    const float row = ImGui::GetTextLineHeightWithSpacing();
    for (float y = list->InnerRect.Min.y + row / 2; y < list->InnerRect.Max.y; y += row) {
      io.MousePos = ImVec2(list->InnerRect.Min.x + 20, y);
      frame();
      frame();
      const ImGuiID hovered = ImGui::GetCurrentContext()->HoveredId;
      // Hashing a label with the list's ID as seed gives the ID that Dear ImGui assigns to an item
      // placed directly in that window. A hovered ID of 0 means the mouse is on no item, and the
      // comparison with back() drops a row met by two probes in succession.
      for (size_t i = 0; i < labels.size(); ++i)
        if (hovered && ImHashStr(labels[i].c_str(), 0, list->ID) == hovered &&
            (out.empty() || out.back() != static_cast<int>(i)))
          out.push_back(static_cast<int>(i));
    }
    return out;
  };
  std::vector<int> seen = rows();
  // Without this lower bound an empty or very short result would let the loop below pass while
  // checking nothing.
  ASSERT_GT(seen.size(), 3u);
  EXPECT_EQ(seen[0], 300);  // the folder first
  // Row 0 is the folder, so the files are shifted by one: row 1 must be label 0, row 2 label 1.
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], static_cast<int>(i) - 1);
  // Dear ImGui sends the wheel to the window under the mouse, so the mouse is put back over the
  // list first. A negative wheel value scrolls down.
  io.MousePos = ImVec2(list->InnerRect.Min.x + 20, list->InnerRect.Min.y + 40);
  io.MouseWheel = -30;
  frame();
  frame();
  seen = rows();
  ASSERT_GT(seen.size(), 3u);
  // Above 20 shows that the list really moved, and below 300 that the folder has left the view.
  // From there on only files are in sight, so each label must be exactly one above the one before
  // it.
  EXPECT_GT(seen[0], 20);
  EXPECT_LT(seen[0], 300);
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_EQ(seen[i], seen[i - 1] + 1);
  ImGui::DestroyContext();
}

// An empty pattern list, "*", "*.*" and an empty pattern accept every name, even one without a
// dot. Otherwise the whole suffix counts ("a.gz" fails "*.tar.gz"), the dot is needed ("cue" fails
// "*.cue"), and only the file name is compared: a folder called "a.cue" does not make "disc.bin"
// match.
TEST_F(LauncherBrowser, PatternsIgnoreCaseAndCoverEveryForm) {
  const struct {
    std::vector<std::string> patterns;
    const char* path;
    bool want;
  } cases[] = {
      {{}, "/g/x.iso", true},          {{"*"}, "x", true},
      {{"*.*"}, "noext", true},        {{""}, "x.bin", true},
      {{"*.cue"}, "/g/DISC.CUE", true}, {{"*.CUE"}, "disc.cue", true},
      {{"*.tar.gz"}, "a.TAR.GZ", true}, {{"*.tar.gz"}, "a.gz", false},
      {{"*.cue"}, "/g/cue", false},    {{"game.bin"}, "/x/GAME.BIN", true},
      {{"game.bin"}, "game.bin2", false}, {{"*.cue", "*.bin"}, "t.bin", true},
      {{"*.cue"}, "/a.cue/disc.bin", false},
  };
  for (const auto& c : cases) {
    // The match function takes only a path and reads the patterns from the global state, so they
    // have to be in place before the call.
    g_picker.patterns = c.patterns;
    EXPECT_EQ(builtin_picker_matches(c.path), c.want) << c.path;
  }
}

// The start is looked for in a fixed order: the request's own path, the chosen disc, the folder of
// the program image, then HOME. Each case leaves the earlier sources empty or points them at
// something missing, so the next one has to serve.
TEST_F(LauncherBrowser, StartLocationAndTheFileField) {
  const fs::path disc = touch("games/disc.cue");
  const fs::path home = dir_ / "home";
  fs::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  LauncherModel m{};
  struct Case {
    const char* what;
    int mode;
    std::string start, rom, appimage;
    fs::path folder;
    std::string file;
  } cases[] = {
      {"a start file opens its folder, filled in", 0, disc.string(), "", "", disc.parent_path(), disc.string()},
      {"folder mode only opens the folder", 2, disc.string(), "", "", disc.parent_path(), ""},
      {"a missing start falls to the chosen disc", 1, (dir_ / "nope").string(), disc.string(), "",
       disc.parent_path(), disc.string()},
      {"then the folder of the program image", 0, "", "", (home / "App.AppImage").string(), home, ""},
      {"then HOME", 0, "", (dir_ / "gone.cue").string(), "", home, ""},
  };
  for (const Case& c : cases) {
    // The model is shared by all cases, so the path is overwritten each time, also with an empty
    // text; otherwise the disc of an earlier case would win over the later sources.
    std::strcpy(m.rom_path, c.rom.c_str());
    if (c.appimage.empty()) unsetenv("KELVANE_APPIMAGE_PATH");
    else setenv("KELVANE_APPIMAGE_PATH", c.appimage.c_str(), 1);
    PickRequest r;
    r.mode = c.mode;
    r.start_path = c.start;
    open_builtin_picker(&m, r);
    EXPECT_TRUE(g_picker.open) << c.what;
    EXPECT_EQ(fs::path(g_picker.folder), c.folder) << c.what;
    EXPECT_EQ(std::string(g_picker.file), c.file) << c.what;
    // The request sets no title, so this is the default text for each mode: 0 opens a file, 1
    // saves one, 2 selects a folder.
    EXPECT_STREQ(g_picker.title, c.mode == 2 ? "Select folder" : c.mode == 1 ? "Save file" : "Select file") << c.what;
  }
}

TEST_F(LauncherBrowser, SavingOverAFileTakesTwoPresses) {
  touch("taken.txt");
  Answers a;
  PickRequest r;
  r.mode = 1;
  r.start_path = dir_.string();
  r.callback = a.callback();
  open_builtin_picker(nullptr, r);
  // A name ending in a slash has no file part and is refused like an empty one. "nodir/x.sav" is
  // taken relative to the listed folder, where no "nodir" exists.
  const struct {
    const char* typed;
    const char* message;
  } refusals[] = {{"", "Type a file name to save as."},
                  {"sub/", "Type a file name to save as."},
                  {"nodir/x.sav", "That folder does not exist."}};
  for (const auto& c : refusals) {
    std::strcpy(g_picker.file, c.typed);
    EXPECT_FALSE(builtin_picker_confirm()) << c.typed;
    EXPECT_STREQ(g_picker.message, c.message) << c.typed;
  }
  std::strcpy(g_picker.file, "taken.txt");
  EXPECT_STREQ(builtin_picker_confirm_label(), "Save here");
  // The first press on an existing file only arms the overwrite: it returns false, sets the
  // message and changes the button's label, but sends no answer.
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "That file already exists. Press Overwrite to replace it.");
  EXPECT_STREQ(builtin_picker_confirm_label(), "Overwrite");
  builtin_picker_file_edited();  // an edit disarms the warning
  EXPECT_STREQ(builtin_picker_confirm_label(), "Save here");
  // After the edit the warning has to be earned again, so this press counts as a first one. The
  // answer list is still empty until the next press goes through.
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_TRUE(a.got.empty());
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(a.got, (std::vector<std::string>{(dir_ / "taken.txt").string()}));
  EXPECT_FALSE(g_picker.open);
  // A bare new name lands in the listed folder at once.
  r.callback = a.callback();
  open_builtin_picker(nullptr, r);
  std::strcpy(g_picker.file, "new.sav");
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(a.got.back(), (dir_ / "new.sav").string());
}

TEST_F(LauncherBrowser, OpenModeAndFolderModeRefusalsAndCancel) {
  const fs::path notes = touch("notes.txt");
  const fs::path disc = touch("disc.cue");
  Answers a;
  PickRequest r;
  r.patterns = {"*.cue"};
  r.filter_label = "Disc image";
  // The start file exists but does not match "*.cue", so the refusals below come from its type and
  // not from a missing file.
  r.start_path = notes.string();
  r.callback = a.callback();
  open_builtin_picker(nullptr, r);
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Select an existing file matching: Disc image");
  // The label only serves the message. Without it the text falls back to a general wording, while
  // the pattern goes on refusing the file.
  g_picker.filter_label.clear();
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Select an existing file of the right type.");
  // Choosing a file fills the file field and also clears the last refusal, so an old message does
  // not stand beside a new choice.
  builtin_picker_choose(PickerEntry{disc, false});
  EXPECT_STREQ(g_picker.message, "");
  EXPECT_TRUE(builtin_picker_confirm());
  // Cancel answers once with no path.
  open_builtin_picker(nullptr, r);
  // A null path is the cancel: the callback still runs, once, and receives null, which Answers
  // records as "<null>".
  builtin_picker_finish(nullptr);
  EXPECT_EQ(a.got, (std::vector<std::string>{disc.string(), "<null>"}));
  // Folder mode: only an existing folder.
  r.mode = 2;
  r.start_path = dir_.string();
  open_builtin_picker(nullptr, r);
  // The folder field is written directly, as if typed, because opening a request with a missing
  // folder would go through the start fallbacks instead.
  std::strcpy(g_picker.folder, (dir_ / "missing").c_str());
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_STREQ(g_picker.message, "Open an existing folder first.");
  std::strcpy(g_picker.folder, dir_.c_str());
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_EQ(a.got.back(), dir_.string());
}

TEST_F(LauncherBrowser, UpAtARootChangesNothingAndLongPathsAreRefused) {
  std::strcpy(g_picker.folder, "/");
  builtin_picker_up();
  EXPECT_STREQ(g_picker.folder, "/");
  fs::create_directories(dir_ / "sub");
  // The trailing slash matters: the parent_path of "/x/sub/" is "/x/sub", so a plain step would
  // stay in the same folder. One press must reach the real parent, and it empties the file field
  // as well.
  std::strcpy(g_picker.folder, (dir_.string() + "/sub/").c_str());
  std::strcpy(g_picker.file, "x");
  builtin_picker_up();
  EXPECT_EQ(std::string(g_picker.folder), dir_.string());
  EXPECT_STREQ(g_picker.file, "");
  // A path longer than the field is refused whole, never shortened.
  const std::string longer = "/" + std::string(1100, 'a') + ".cue";
  std::strcpy(g_picker.file, "/kept.cue");
  // The path is 1 + 1100 + 4 = 1105 bytes long. The earlier field value must survive the refusal,
  // since a shortened path could name a different file.
  builtin_picker_choose(PickerEntry{longer, false});
  EXPECT_STREQ(g_picker.file, "/kept.cue");
  EXPECT_STREQ(g_picker.message, "That path is too long to use.");
  builtin_picker_choose(PickerEntry{longer, true});
  EXPECT_EQ(std::string(g_picker.folder), dir_.string());
}

// A desktop dialog that answers as told and records what it was given.
struct FakeDesktop {
  // The dialog table holds plain function pointers, which cannot carry an object, so the fake
  // keeps its state in static members. That state lives across tests, so whoever turns available
  // off has to turn it on again. For result, 1 means chosen, 0 cancelled and -1 failed.
  static inline int available = 1, result = 1;
  static inline std::string answer, start;
  static inline int calls = 0;
  static int avail() { return available; }
  static int file(const char*, const char* const*, int, const char*, char* out, int size) {
    ++calls;
    start = "<none>";
    if (result == 1) kelvane_copy_text(out, size, answer.c_str());
    return result;
  }
  static int folder(const char*, const char* s, char* out, int size) {
    ++calls;
    // A null start is recorded under its own name, so it cannot be mistaken for an empty path.
    start = s ? s : "<null>";
    if (result == 1) kelvane_copy_text(out, size, answer.c_str());
    return result;
  }
};
const LauncherNativePickers kFake = {FakeDesktop::avail, FakeDesktop::file, FakeDesktop::file, FakeDesktop::folder};

using LauncherPick = Folder;

TEST_F(LauncherPick, RomRequestPatternsTitleAndStart) {
  const fs::path disc = touch("a/disc.cue");
  const fs::path hint = touch("b/hint.cue");
  const char* patterns[] = {"*.cue", nullptr, "*.bin"};
  LauncherModel m{};
  // An empty title is replaced by the default, and the null entry among the three patterns is
  // skipped.
  PickRequest r = rom_pick_request(&m, "", patterns, 3, nullptr, true);
  EXPECT_EQ(r.title, "Select game file");
  EXPECT_EQ(r.patterns, (std::vector<std::string>{"*.cue", "*.bin"}));
  EXPECT_TRUE(r.embedded);
  // The count decides: with 0 the array is not read, although it is not null.
  EXPECT_TRUE(rom_pick_request(&m, "T", patterns, 0, nullptr, false).patterns.empty());
  const struct {
    const char* what;
    std::string rom, hint;
    std::string want;
  } cases[] = {
      {"nothing", "", "", ""},
      {"the hint names a folder", "", (dir_ / "b").string(), ""},
      {"the hint names a file", "", hint.string(), hint.string()},
      {"the chosen disc wins", disc.string(), hint.string(), disc.string()},
      {"a chosen disc that is gone", (dir_ / "gone.cue").string(), hint.string(), hint.string()},
  };
  // The chosen disc comes first as long as the file exists, then the hint, but only if it names a
  // file. A hint that names a folder leaves the start path empty.
  for (const auto& c : cases) {
    std::strcpy(m.rom_path, c.rom.c_str());
    if (c.hint.empty()) unsetenv("KELVANE_DISC_HINT");
    else setenv("KELVANE_DISC_HINT", c.hint.c_str(), 1);
    EXPECT_EQ(rom_pick_request(&m, "T", nullptr, 0, nullptr, false).start_path, c.want) << c.what;
  }
}

TEST_F(LauncherPick, DesktopAnswersOrTheBrowserTakesOverOnce) {
  launcher_ui_set_native_pickers(&kFake);
  LauncherModel m{};
  Answers a;
  const struct {
    const char* what;
    int mode, result;
    std::string answer;
    std::vector<std::string> got;
    bool browser;
  } cases[] = {
      {"chosen", 0, 1, "/g/disc.cue", {"/g/disc.cue"}, false},
      {"cancelled", 0, 0, "", {"<null>"}, false},
      {"511 bytes pass", 0, 1, "/" + std::string(510, 'x'), {"/" + std::string(510, 'x')}, false},
      {"over 511 bytes refused", 1, 1, "/" + std::string(600, 'x'), {"<null>"}, false},
      {"the dialog failed", 0, -1, "", {}, true},
      {"an unknown mode counts as failed", 3, 1, "/g/x", {}, true},
  };
  for (const auto& c : cases) {
    // The failure flag and the browser are global and would carry over from one case to the next,
    // so each case starts with both cleared.
    g_native_picker_failed = false;
    g_picker = BuiltinPickerState{};
    a.got.clear();
    m.setup_error[0] = 0;
    FakeDesktop::result = c.result;
    FakeDesktop::answer = c.answer;
    PickRequest r;
    r.mode = c.mode;
    r.callback = a.callback();
    ui_pick(&m, r);
    // When the dialog fails, nothing has been answered yet: the callback is kept for the browser
    // that opens in its place. A cancel is an answer, so it must not open the browser.
    EXPECT_EQ(a.got, c.got) << c.what;
    EXPECT_EQ(g_picker.open, c.browser) << c.what;
    EXPECT_EQ(g_native_picker_failed, c.browser) << c.what;
    // Only the overlong answer leaves an error text. "/" with 510 letters is 511 bytes and passes;
    // with 600 letters it is 601 bytes, and the callback gets null instead of a shortened path.
    EXPECT_EQ(m.setup_error[0] != 0, c.answer.size() > 511) << c.what;
  }
  // The browser answers the same request later, once.
  const fs::path disc = touch("d.cue");
  // The last case above ended as failed, so its request is still open in the browser with the
  // answer list empty. The first confirm uses the request up and the second finds nothing left to
  // answer.
  builtin_picker_choose(PickerEntry{disc, false});
  EXPECT_TRUE(builtin_picker_confirm());
  EXPECT_FALSE(builtin_picker_confirm());
  EXPECT_EQ(a.got, (std::vector<std::string>{disc.string()}));
  // Only the folder dialog is given the start path.
  FakeDesktop::result = 0;
  for (int mode : {0, 1, 2}) {
    PickRequest r;
    r.mode = mode;
    r.start_path = dir_.string();
    ui_pick(&m, r);
    EXPECT_EQ(FakeDesktop::start, mode == 2 ? dir_.string() : "<none>") << mode;
  }
  // Without a dialog program nothing is called and nothing counts as failed.
  FakeDesktop::available = 0;
  // The counter runs on through all uses of the fake, so it is compared with its value from just
  // before the call and not with zero.
  const int calls = FakeDesktop::calls;
  g_native_picker_failed = false;
  ui_pick(&m, PickRequest{});
  EXPECT_EQ(FakeDesktop::calls, calls);
  EXPECT_TRUE(g_picker.open);
  EXPECT_FALSE(g_native_picker_failed);
  FakeDesktop::available = 1;
}

TEST_F(LauncherPick, BiosRequestTakesTheGameRecordsPatterns) {
  launcher_ui_set_native_pickers(&kFake);
  FakeDesktop::available = 0;  // the browser shows what the request holds
  LauncherModel m{};
  // Without a game record and a title the defaults apply: both BIOS patterns, and a label that
  // lists them.
  request_bios_picker(&m, nullptr, true);
  EXPECT_STREQ(g_picker.title, "Select BIOS file");
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.bin", "*.rom"}));
  EXPECT_EQ(g_picker.filter_label, "BIOS image (.bin .rom)");
  EXPECT_TRUE(g_picker.embedded);
  KelvaneLauncherCGameInfo g{};
  const char* pats[] = {"*.img", nullptr};
  // The record only points at the local array, which therefore has to live until the request has
  // been made. The count of 2 includes the null entry, which is skipped.
  g.bios_patterns = pats;
  g.bios_pattern_count = 2;
  request_bios_picker(&m, "Pick", false, &g);
  EXPECT_EQ(g_picker.patterns, (std::vector<std::string>{"*.img"}));
  // With the game's own patterns the label no longer lists ".bin .rom", which would be untrue
  // here.
  EXPECT_EQ(g_picker.filter_label, "BIOS image");
  EXPECT_FALSE(g_picker.embedded);
  FakeDesktop::available = 1;
}

TEST(LauncherProgress, WarningLines) {
  const struct {
    const char* text;
    bool want;
  } cases[] = {{"WARNING: low disk", true}, {"Warning: low disk", false}, {"Please Do not close it", true},
               {"DO NOT unplug", true},     {"Do not", false},            {"", false}};
  // Capitals matter for "WARNING", so "Warning" is plain status text. "Do not" counts in either
  // spelling shown and also inside a sentence, but not when nothing follows it.
  for (const auto& c : cases) EXPECT_EQ(progress_status_is_warning(c.text), c.want) << c.text;
}

TEST(LauncherProgress, FitFindsTheLongestWholeCharacterPrefix) {
  // Two-byte letters after two ASCII ones: whole characters end at 1, 2,
  // 4, 6, 8, 10. The reference is a walk over every length.
  const std::string text = "ab\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
  // The limits run from 0, where nothing fits, to one past the length, where everything does, so
  // both ends of the search are reached.
  for (size_t limit = 0; limit <= text.size() + 1; ++limit) {
    size_t want = 0;
    for (size_t n = 0; n <= text.size(); ++n) {
      // In UTF-8 a byte of the form 10xxxxxx continues a character, so a cut before such a byte
      // would split it. With limit 5, byte 5 is 0xA9 and a continuation, so the longest whole
      // prefix is 4.
      const bool whole = n == text.size() || (static_cast<unsigned char>(text[n]) & 0xC0) != 0x80;
      if (whole && n <= limit) want = n;
    }
    // The function asks a callable whether n bytes fit, so a plain byte limit can serve as the
    // measure and no font is needed.
    EXPECT_EQ(progress_fit_length(text.c_str(), text.size(), [&](size_t n) { return n <= limit; }), want) << limit;
  }
}

class ProgressHeadless : public testing::Test {
 protected:
  void SetUp() override {
    ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // Without a file name Dear ImGui neither loads nor saves window settings, so runs cannot
    // influence each other through an ini file.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(1100, 880);
    io.DeltaTime = 1.0f / 60.0f;
    unsigned char* px;
    int w, h;
    // No renderer is attached, so the font atlas has to be built by hand before the first frame.
    // The pixels themselves are not used.
    io.Fonts->GetTexDataAsRGBA32(&px, &w, &h);
    launcher_theme_for_game(&theme_, "psx");
    // The widgets read the theme through this global pointer. It points into the fixture, so
    // TearDown clears it before the fixture goes away.
    g_th = &theme_;
    ui_ = std::make_unique<LauncherUiModel>();
  }
  void TearDown() override {
    g_th = nullptr;
    ImGui::DestroyContext();
  }
  // The modal's size after a few frames with the given status line.
  ImVec2 modal_size(const char* status) {
    kelvane_copy_text(ui_->jobs.job_status, sizeof ui_->jobs.job_status, status);
    ui_->jobs.job_busy = 1;
    // Dear ImGui sizes a window from the content measured in the frame before, so the size is read
    // only after a few frames. If the window does not exist the result is zero, which the caller's
    // check on the empty status catches.
    frames(3, [&] { draw_setup_progress_modal(ui_.get(), theme_); });
    ImGuiWindow* w = ImGui::FindWindowByName("Setup progress");
    return w ? w->Size : ImVec2(0, 0);
  }
  template <class F>
  void frames(int n, F body) {
    for (int i = 0; i < n; ++i) {
      ImGui::NewFrame();
      ImGui::Begin("host");
      body();
      ImGui::End();
      ImGui::Render();
    }
  }
  // Whether the popup was drawn in the last frame.
  static bool shown(const char* name) {
    ImGuiWindow* w = ImGui::FindWindowByName(name);
    // Each NewFrame copies Active into WasActive, so after frames() this flag speaks of the frame
    // before the last one. That is why callers draw two frames after a change before they ask.
    return w && w->WasActive;
  }
  LauncherTheme theme_{};
  std::unique_ptr<LauncherUiModel> ui_;
};

TEST_F(ProgressHeadless, TheWindowKeepsItsHeightWhateverTheStatus) {
  ui_->jobs.title = "Vellum Tide";
  const ImVec2 empty = modal_size("");
  ASSERT_GT(empty.y, 0.0f);
  EXPECT_EQ(empty.x, 480.0f);
  std::string longest;
  // Forty times nine bytes give 360 bytes, far too wide for one line of the modal, with two-byte
  // letters where a careless cut could split a character.
  for (int i = 0; i < 40; ++i) longest += "stage \xC3\xA9 ";
  for (const std::string& s : {std::string("short"), longest, std::string("WARNING: two\nlines")})
    EXPECT_EQ(modal_size(s.c_str()).y, empty.y) << s;
}

TEST_F(ProgressHeadless, TheWizardYieldsToARunningJobAndEndsAfterGeneration) {
  LauncherModel& m = ui_->jobs;
  const auto draw = [&] { draw_setup_wizard_modal(ui_.get(), theme_); };
  // A job started elsewhere shows the progress modal though setup is shut.
  m.job_busy = 1;
  frames(2, draw);
  EXPECT_TRUE(shown("Setup progress"));
  EXPECT_FALSE(shown("First-run setup"));
  m.job_busy = 0;
  frames(2, draw);
  EXPECT_FALSE(shown("Setup progress"));
  // Setup that ends only through generation: once the generate job left
  // the model able to finish, the wizard closes by itself, unless a
  // relaunch is pending.
  const fs::path dir = fs::temp_directory_path();
  // This setting is global to the process, so the end of the test puts it back to null.
  lm_set_program_dir_for_tests(dir.c_str());
  m.setup_tools_present = 1;
  m.skip_sidecar_files = 1;
  m.setup_confirm_media = 1;
  m.rom_loaded = 1;
  std::strcpy(m.rom_path, "/g/disc.cue");
  std::strcpy(m.rom_size_text, "1 MB");
  // The pending relaunch (3) is run first because it must leave the wizard open; the round with 0
  // may then close it. Open and done are set anew each round, so neither result leans on the
  // other.
  for (int relaunch : {3, 0}) {
    m.setup_open = 1;
    m.setup_done = 0;
    m.exit_action = relaunch;
    frames(2, draw);
    EXPECT_TRUE(shown("First-run setup")) << relaunch;
    // Everything else is ready at this point, so this shows that the wizard waits for setup_done
    // and does not close merely because the model could finish.
    EXPECT_EQ(m.setup_open, 1) << "before the job's success " << relaunch;
    m.setup_done = 1;  // what a successful generate job leaves
    frames(3, draw);
    EXPECT_EQ(m.setup_open, relaunch == 3 ? 1 : 0) << relaunch;
  }
  lm_set_program_dir_for_tests(nullptr);
}

TEST(LauncherProgress, HeadingFallsBackToThePrepareLabelThenSetup) {
  auto ui = std::make_unique<LauncherUiModel>();
  EXPECT_EQ(progress_heading(ui.get()), "Setup");
  KelvaneLauncherCGameInfo g{};
  g.prepare_label = "Convert 2448-byte dump";
  ui->game = &g;
  EXPECT_EQ(progress_heading(ui.get()), "Convert 2448-byte dump");
  // The game record is still set, so this shows that the running job's own title goes before the
  // prepare label.
  std::strcpy(ui->jobs.job_title, "Build tools");
  EXPECT_EQ(progress_heading(ui.get()), "Build tools");
}

TEST(LauncherSetup, PlatformClassesInOrder) {
  // An empty search text is found in everything, and one longer than the name is not found at all.
  EXPECT_TRUE(setup_plat_contains_ci("abc", ""));
  EXPECT_FALSE(setup_plat_contains_ci("", "a"));
  EXPECT_FALSE(setup_plat_contains_ci("ab", "abc"));
  const struct {
    const char* name;
    SetupPlatform want;
  } cases[] = {{"Sony PlayStation", SETUP_PLAT_PSX},      {"psx", SETUP_PLAT_PSX},
               {"PS1 (NTSC)", SETUP_PLAT_PSX},            {"Game Boy Advance", SETUP_PLAT_GBA},
               {"gba", SETUP_PLAT_GBA},                   {"Super Nintendo", SETUP_PLAT_SNES},
               {"snes", SETUP_PLAT_SNES},                 {"NES", SETUP_PLAT_OTHER},
               {"Game Boy", SETUP_PLAT_OTHER},            {"", SETUP_PLAT_OTHER},
               {nullptr, SETUP_PLAT_OTHER}};
  // "SNES" contains "NES", yet plain "NES" must stay in the other class, as must "Game Boy"
  // without "Advance". A null name is allowed and also falls there.
  for (const auto& c : cases) EXPECT_EQ(setup_platform_class(c.name), c.want) << (c.name ? c.name : "(null)");
}

TEST(LauncherSetup, DiscRowAndFinishTooltips) {
  LauncherSystemProfile disc_profile{};
  disc_profile.host_disc_verify = 1;
  struct Case {
    const char* what;
    const char* rom;
    const char* size;
    int verdict;
    bool profile;
    int bios_selectable, bios_ok, needs_prepare, builtin, netplay, tracks_ok, busy;
    bool needed;
    const char* tip;
  } cases[] = {
      {"no disc", "", "--", 0, true, 0, 0, 0, 1, 0, 0, 0, true, "Select a Disc first"},
      {"size unknown", "/g/d.cue", "--", 1, true, 0, 0, 0, 1, 0, 0, 1, true, "Wait for the current job to finish"},
      {"not verified", "/g/d.cue", "1 MB", 0, true, 0, 0, 0, 1, 0, 0, 0, true, ""},
      {"refused", "/g/d.cue", "1 MB", 3, true, 0, 0, 0, 1, 0, 0, 0, true, ""},
      {"without the disc check", "/g/d.cue", "1 MB", 0, false, 0, 0, 0, 1, 0, 0, 0, false, ""},
      {"verified, BIOS to rebuild", "/g/d.cue", "1 MB", 1, true, 1, 0, 1, 1, 0, 0, 0, false,
       "Generate & rebuild with this BIOS first, or switch to OpenBIOS"},
      {"no built-in BIOS", "/g/d.cue", "1 MB", 2, true, 1, 0, 1, 0, 0, 0, 0, false,
       "Generate & rebuild with this BIOS first"},
      {"BIOS refused", "/g/d.cue", "1 MB", 1, true, 1, 0, 0, 1, 0, 0, 0, false, "BIOS check required"},
      {"netplay tracks", "/g/d.cue", "1 MB", 1, true, 1, 1, 0, 1, 1, 0, 0, false,
       "Disc mount / track layout not accepted"},
  };
  for (const Case& c : cases) {
    // Every case gets a fresh, zeroed model, so a field that the table does not list cannot carry
    // over. The profile is only pointed at, and it outlives all the models.
    auto m = std::make_unique<LauncherModel>();
    m->media_word = "Disc";
    std::strcpy(m->rom_path, c.rom);
    m->rom_loaded = c.rom[0] != 0;
    std::strcpy(m->rom_size_text, c.size);
    m->disc_verdict = c.verdict;
    m->profile = c.profile ? &disc_profile : nullptr;
    m->bios_selectable = c.bios_selectable;
    m->bios_ok = c.bios_ok;
    m->bios_needs_prepare = c.needs_prepare;
    m->builtin_bios_offered = c.builtin;
    m->netplay_present = c.netplay;
    m->disc_netplay_ok = c.tracks_ok;
    m->job_busy = c.busy;
    // With the check in force, verdicts 1 and 2 satisfy the disc row while 0 and 3 leave it
    // needed. A size still shown as "--" also keeps it needed, even with verdict 1. Without a
    // profile the verdict is ignored.
    EXPECT_EQ(setup_disc_needed(m.get()), c.needed) << c.what;
    // The tooltip names one obstacle at a time. An unverified or refused disc gives an empty text,
    // and the switch to OpenBIOS is suggested only where a built-in BIOS is offered.
    EXPECT_EQ(setup_finish_tooltip(m.get()), c.tip) << c.what;
  }
}

TEST(LauncherSetup, TrackImageWarningKeepsTheExtensionAsWritten) {
  const struct {
    const char* path;
    const char* ext;  // null: no warning
  } cases[] = {{"/g/Disc (Track 1).BIN", ".BIN"}, {"/g/disc.img", ".img"}, {"/g/disc.cue", nullptr},
               {"/g.bin/disc", nullptr},           {"", nullptr}};
  // The extension comes from the file name alone, so the folder "g.bin" raises no warning. It is
  // compared without regard to case but repeated as written, so ".BIN" stays in capitals.
  for (const auto& c : cases) {
    auto m = std::make_unique<LauncherModel>();
    std::strcpy(m->rom_path, c.path);
    m->rom_loaded = c.path[0] != 0;
    const std::string w = setup_track_image_warning(m.get());
    if (!c.ext) {
      EXPECT_EQ(w, "") << c.path;
      continue;
    }
    EXPECT_EQ(w, std::string("You picked a track image (") + c.ext +
                     "). Prefer the matching .cue in the same folder so multitrack discs are handled correctly.")
        << c.path;
  }
}

}  // namespace
