// Keyboard profiles over an in-memory bind store of three inputs with two
// slots each. Expected file texts and key codes are worked out by hand from
// the file format and SDL's scancode table (X 27, C 6, Return 40, Escape
// 41, Space 44, F1 58), not taken from the library's output.
#include "launcher/kb_profiles.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// A fresh folder for each object, removed with all it holds when the object ends. Keep it in one
// place: a copy would name the same folder, and the first of the two to end would remove it for
// both.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a string of our own
    // that can be changed.
    std::string t = (fs::temp_directory_path() / "kb_profiles_XXXXXX").string();
    path = mkdtemp(t.data());
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code form reports a failed removal through ec, so the destructor does not throw.
    fs::remove_all(path, ec);
  }
};

// Replaces the whole file. Binary mode keeps \r\n and odd bytes as given, and the temporary stream
// closes at the end of the statement, so the text can be read back at once.
void write(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }
// A file that cannot be opened reads as "", so comparing with a text that is not empty also proves
// the file is there.
std::string read(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// The store: 4 seats x 3 inputs x 2 slots.
int32_t g_keys[4][3][2];
// Counts calls of fake_apply alone; tests that set g_keys directly do not move it. It tells a
// refused load from one that applied the same values.
int g_apply_calls = 0;
// The position here is the input index b used in g_keys and kDefaults: 0 cross, 1 circle, 2 start.
const char* const kIds[3] = {"cross", "circle", "start"};
// Primary key, then alternate; 0 means no key in that slot.
const int32_t kDefaults[3][2] = {{27, 0}, {6, 0}, {40, 0}};

// The context is ignored, so every context sees the same keys. The in-use test relies on this when
// it asks again under "other".
int32_t fake_get(const KvuKbProfileAdapter*, const char*, int p, int b, int s) { return g_keys[p][b][s]; }
int32_t fake_def(const KvuKbProfileAdapter*, int, int b, int s) { return kDefaults[b][s]; }
// The keys come as one flat row, input by input: the alternate of start is at 2 * 2 + 1 = 5. The
// stride of 2 must agree with the slot count in kFake.
void fake_apply(const KvuKbProfileAdapter*, const char*, int p, const int32_t* keys) {
  ++g_apply_calls;
  for (int b = 0; b < 3; ++b)
    for (int s = 0; s < 2; ++s) g_keys[p][b][s] = keys[b * 2 + s];
}

// The counts 4, 3, 2 must match the dimensions of g_keys. Tests that need a hook or a folder rule
// copy this adapter and set the member on the copy, so the others still see it null.
const KvuKbProfileAdapter kFake = {"psx", nullptr, nullptr, nullptr, 4, 3, 2, kIds,
                                   fake_get, fake_def, fake_apply, nullptr, nullptr, nullptr, nullptr, nullptr};

// The store is global and outlives a test, so each fixture test starts by putting all seats back
// to the defaults. The hook variables further down are not covered.
void reset_store() {
  for (auto& seat : g_keys)
    for (int b = 0; b < 3; ++b)
      for (int s = 0; s < 2; ++s) seat[b][s] = kDefaults[b][s];
  g_apply_calls = 0;
}

// Names in the order the library gives them. At most 16 are asked for, so an expected list has to
// stay within that.
std::vector<std::string> listed(const fs::path& folder) {
  KvuKbProfileName names[16];
  const int n = kvu_kbp_list(folder.c_str(), names, 16);
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back(names[i].name);
  return out;
}

// Every entry of the folder, whatever its kind, so a temporary file left behind shows up in a
// comparison. The set makes the order of the directory walk irrelevant.
std::set<std::string> files(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

class KbProfiles : public ::testing::Test {
 protected:
  void SetUp() override { reset_store(); }
  TempDir dir;
  // Returns a new string each time: folder().c_str() is good only within the same statement. Tests
  // that keep the pointer longer store the string first.
  std::string folder() const { return dir.path.string(); }
};

// Answers: 0 usable, 1 refused, 2 the reserved name. A device name counts in any case and with any
// ending, but only as the whole part before the dot, so "con.ini" is refused and "con1" is not.
// The two rows of digits are 33 and 32 characters long, either side of the limit.
TEST(KbProfileNames, RefusesDeviceNamesSeparatorsAndTheReservedName) {
  const struct {
    const char* name;
    int result;
  } cases[] = {
      {"con.ini", 1}, {"Con.txt", 1}, {"COM1", 1}, {"lpt9", 1}, {"nul", 1}, {"AUX.x", 1},
      {" keys", 1}, {"keys ", 1}, {"keys.", 1}, {".keys", 1}, {"", 1}, {"a/b", 1}, {"a\\b", 1},
      {"..", 1}, {"k*y", 1}, {"123456789012345678901234567890123", 1},
      {"Default", 2}, {"DEFAULT", 2},
      {"Comet", 0}, {"con1", 0}, {"com10", 0}, {"lpt", 0}, {"my (old) keys+2", 0}, {"Default.old", 0},
      {"12345678901234567890123456789012", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kvu_kbp_check_name(c.name), c.result) << '"' << c.name << '"';
  EXPECT_EQ(kvu_kbp_check_name(nullptr), 1);
}

TEST_F(KbProfiles, ListsDefaultFirstThenProfilesWithoutRegardToCase) {
  // Of these only A, b and c are profiles: a Default.ini adds no second "Default", notes.txt has
  // another ending, and "con" and the empty name are refused names.
  for (const char* f : {"b.ini", "A.ini", "c.INI", "Default.ini", "notes.txt", "con.ini", ".ini"})
    write(dir.path / f, "[player1]\n");
  // The right ending is not enough: a folder and a link are left out too.
  fs::create_directory(dir.path / "folder.ini");
  fs::create_symlink("/etc/hostname", dir.path / "link.ini");
  EXPECT_EQ(listed(dir.path), (std::vector<std::string>{"Default", "A", "b", "c"}));

  // Names that differ only in case are both listed, the capital first, so the order stays fixed.
  // This needs a file system that tells the two apart.
  write(dir.path / "keys.ini", "");
  write(dir.path / "Keys.ini", "");
  EXPECT_EQ(listed(dir.path), (std::vector<std::string>{"Default", "A", "b", "c", "Keys", "keys"}));

  // The count returned is what fitted, not what exists. "Default" takes the first place, and with
  // no room even that is left out.
  KvuKbProfileName two[2];
  ASSERT_EQ(kvu_kbp_list(folder().c_str(), two, 2), 2);
  EXPECT_STREQ(two[1].name, "A");
  EXPECT_EQ(kvu_kbp_list(folder().c_str(), two, 0), 0);
  EXPECT_EQ(listed(dir.path / "missing"), (std::vector<std::string>{"Default"}));
}

TEST_F(KbProfiles, SavesTheFileFormatAndRefusesAnExistingNameWithoutOverwrite) {
  g_keys[1][0][0] = 44;  // cross: Space, alternate Return
  g_keys[1][0][1] = 40;
  g_keys[1][1][0] = 0;  // circle: no primary, alternate F1
  g_keys[1][1][1] = 58;
  g_keys[1][2][0] = 41;  // start: Escape alone
  // Neither level of this path exists yet, so the save has to create both.
  const std::string sub = folder() + "/runner/psx";
  ASSERT_EQ(kvu_kbp_save_as(&kFake, sub.c_str(), "Mine", "ctx", 1, 0), 0);
  // Seat 1 is still written as [player1], since a profile belongs to no seat. An empty alternate
  // is left out, but an empty primary must be written as "None", or F1 would move into the first
  // slot.
  EXPECT_EQ(read(sub + "/Mine.ini"),
            "# psx keyboard profile: one player's keys. The file name is the\n"
            "# profile's name. Values are SDL key names, which name a key by its\n"
            "# place on the keyboard; \"None\" leaves an input unbound; a second name after a comma is the "
            "alternate key.\n"
            "\n"
            "[player1]\n"
            "cross     = Space, Return\n"
            "circle    = None, F1\n"
            "start     = Escape\n");
  EXPECT_EQ(files(sub), (std::set<std::string>{"Mine.ini"}));

  // "keys" finds Keys.ini without regard to case. Without overwrite the answer is 3 and the file
  // is untouched; with it the text is replaced and the old spelling of the file name stays.
  write(dir.path / "Keys.ini", "old");
  EXPECT_EQ(kvu_kbp_save_as(&kFake, folder().c_str(), "keys", "ctx", 0, 0), 3);
  EXPECT_EQ(read(dir.path / "Keys.ini"), "old");
  ASSERT_EQ(kvu_kbp_save_as(&kFake, folder().c_str(), "keys", "ctx", 0, 1), 0);
  EXPECT_NE(read(dir.path / "Keys.ini").find("cross     = X\n"), std::string::npos);
  EXPECT_EQ(files(dir.path), (std::set<std::string>{"Keys.ini", "runner"}));

  const std::string f = folder();
  // 2 and 1 are the answers of the name check; 6 covers a seat outside 0 to 3, an empty folder and
  // a null adapter.
  const struct {
    const KvuKbProfileAdapter* a;
    const char* folder;
    const char* name;
    int player;
    int result;
  } errors[] = {
      {&kFake, f.c_str(), "Default", 0, 2}, {&kFake, f.c_str(), "a/b", 0, 1}, {&kFake, f.c_str(), "x", 4, 6},
      {&kFake, f.c_str(), "x", -1, 6},      {&kFake, "", "x", 0, 6},         {nullptr, f.c_str(), "x", 0, 6},
  };
  for (const auto& e : errors)
    EXPECT_EQ(kvu_kbp_save_as(e.a, e.folder, e.name, "ctx", e.player, 0), e.result) << e.name << " " << e.player;
  KvuKbProfileAdapter bad = kFake;
  bad.slots = 3;
  EXPECT_EQ(kvu_kbp_save_as(&bad, folder().c_str(), "x", "ctx", 0, 0), 6);
  // All the refused saves of "x" share this check: none of them left a file.
  EXPECT_FALSE(fs::exists(dir.path / "x.ini"));
}

TEST_F(KbProfiles, NeverWritesThroughALinkOrLeavesTheFolder) {
  TempDir outside;
  write(outside.path / "victim", "keep");
  fs::create_symlink(outside.path / "victim", dir.path / "keys.ini");
  // Overwrite is on, so the refusal comes from the link and not from the name being taken.
  EXPECT_EQ(kvu_kbp_save_as(&kFake, folder().c_str(), "keys", "ctx", 0, 1), 6);
  EXPECT_EQ(read(outside.path / "victim"), "keep");
  // For deletion a link is no profile at all, hence 4, the answer for a missing one.
  EXPECT_EQ(kvu_kbp_delete(folder().c_str(), "keys"), 4);
  EXPECT_TRUE(fs::exists(outside.path / "victim"));
}

TEST_F(KbProfiles, LoadsThePlayersSectionElseTheFirstAndFillsDefaults) {
  write(dir.path / "one.ini",
        "# comment\n[player1]\r\n  CROSS = Space ,  Return \n; start = F1\nunknown = F1\nno equals here\n");
  write(dir.path / "three.ini", "[player1]\ncross = F1\n[player3]\ncircle = None\ncross = esc\n[other]\nstart = F1\n");
  write(dir.path / "empty.ini", "[player1]\n# nothing\n[player3]\ncross = F1\n");

  // There is no [player3] in one.ini, so seat 2 takes the first section. The ";" line is a
  // comment, which is why start keeps Return below.
  ASSERT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "ONE", "ctx", 2), 0);
  EXPECT_EQ(g_keys[2][0][0], 44);
  EXPECT_EQ(g_keys[2][0][1], 40);
  EXPECT_EQ(g_keys[2][1][0], 6);  // not in the section: default
  EXPECT_EQ(g_keys[2][2][0], 40);

  ASSERT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "three", "ctx", 2), 0);
  EXPECT_EQ(g_keys[2][0][0], 41);  // "esc" through the fallback names
  // The load before left Return here: an input named in the file has both slots replaced.
  EXPECT_EQ(g_keys[2][0][1], 0);
  EXPECT_EQ(g_keys[2][1][0], 0);   // "None" unbinds
  EXPECT_EQ(g_keys[2][2][0], 40);  // [other] is ignored
  ASSERT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "three", "ctx", 0), 0);
  EXPECT_EQ(g_keys[0][0][0], 58);

  // Seat 0 takes [player1], which holds no key: refused, keys unchanged.
  const int calls = g_apply_calls;
  EXPECT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "empty", "ctx", 0), 5);
  EXPECT_EQ(g_apply_calls, calls);
  EXPECT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "gone", "ctx", 0), 4);
  EXPECT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "a/b", "ctx", 0), 1);
  EXPECT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "one", "ctx", 7), 6);

  // The reserved name works in any case and without a file; it puts the defaults back.
  ASSERT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "default", "ctx", 2), 0);
  EXPECT_EQ(g_keys[2][0][0], 27);
  EXPECT_EQ(g_keys[2][1][0], 6);

  // The sense is reversed here: kvu_kbp_load_file gives 0 for failure, while kvu_kbp_load gives 0
  // for success.
  EXPECT_NE(kvu_kbp_load_file(&kFake, "ctx", 3, (dir.path / "one.ini").c_str()), 0);
  EXPECT_EQ(g_keys[3][0][0], 44);
  EXPECT_EQ(kvu_kbp_load_file(&kFake, "ctx", 3, (dir.path / "none.ini").c_str()), 0);
  EXPECT_EQ(kvu_kbp_load_file(&kFake, "ctx", 3, ""), 0);
}

TEST_F(KbProfiles, SaveThenLoadGivesTheKeysBackInAnotherSeat) {
  g_keys[0][0][0] = 44;
  g_keys[0][0][1] = 0;
  g_keys[0][1][1] = 58;
  // Start is now empty in both slots and must be saved as "None": an input missing from the file
  // would come back as Return.
  g_keys[0][2][0] = 0;
  ASSERT_EQ(kvu_kbp_save_as(&kFake, folder().c_str(), "trip", "ctx", 0, 0), 0);
  // Seat 3 still holds the defaults, so equal keys afterwards can only come from the file.
  ASSERT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "trip", "ctx", 3), 0);
  for (int b = 0; b < 3; ++b)
    for (int s = 0; s < 2; ++s) EXPECT_EQ(g_keys[3][b][s], g_keys[0][b][s]) << b << " " << s;
}

TEST_F(KbProfiles, RenamesAndDeletesOnlyProfiles) {
  write(dir.path / "keys.ini", "k");
  write(dir.path / "other.ini", "o");
  // other.ini already holds this name in another case, so the answer is 3.
  EXPECT_EQ(kvu_kbp_rename(folder().c_str(), "keys", "OTHER"), 3);
  EXPECT_EQ(kvu_kbp_rename(folder().c_str(), "Default", "x"), 2);
  EXPECT_EQ(kvu_kbp_rename(folder().c_str(), "keys", "Default"), 2);
  EXPECT_EQ(kvu_kbp_rename(folder().c_str(), "keys", "../x"), 1);
  EXPECT_EQ(kvu_kbp_rename(folder().c_str(), "gone", "x"), 4);
  // A change of case alone is allowed: the file found under the new name is the one being renamed.
  ASSERT_EQ(kvu_kbp_rename(folder().c_str(), "keys", "KEYS"), 0);
  EXPECT_EQ(files(dir.path), (std::set<std::string>{"KEYS.ini", "other.ini"}));
  EXPECT_EQ(read(dir.path / "KEYS.ini"), "k");
  EXPECT_EQ(kvu_kbp_rename(folder().c_str(), "keys", "KEYS"), 0);  // the same path: nothing to do

  // Two spellings side by side: a rename never overwrites the other file.
  write(dir.path / "Keys.ini", "K2");
  EXPECT_EQ(kvu_kbp_rename(folder().c_str(), "keys", "Keys"), 3);
  EXPECT_EQ(read(dir.path / "Keys.ini"), "K2");
  EXPECT_EQ(read(dir.path / "KEYS.ini"), "k");

  EXPECT_EQ(kvu_kbp_delete(folder().c_str(), "default"), 2);
  EXPECT_EQ(kvu_kbp_delete(folder().c_str(), "con"), 1);
  EXPECT_EQ(kvu_kbp_delete(folder().c_str(), "nope"), 4);
  ASSERT_EQ(kvu_kbp_delete(folder().c_str(), "Other"), 0);
  EXPECT_EQ(files(dir.path), (std::set<std::string>{"KEYS.ini", "Keys.ini"}));
}

TEST_F(KbProfiles, InUseIsCachedUntilAnOperationOrTheKeysChange) {
  const std::string f = folder();
  char name[40];
  // 1 with the name when the seat's keys match a profile, 0 with an empty name when none does.
  ASSERT_EQ(kvu_kbp_in_use(&kFake, f.c_str(), "ctx", 1, name, sizeof name), 1);
  EXPECT_STREQ(name, "Default");

  g_keys[1][2][0] = 58;
  EXPECT_EQ(kvu_kbp_in_use(&kFake, f.c_str(), "ctx", 1, name, sizeof name), 0);
  EXPECT_STREQ(name, "");
  // The keys are the same as at the last question, so the save itself has to drop the cached
  // "none".
  ASSERT_EQ(kvu_kbp_save_as(&kFake, f.c_str(), "Start on F1", "ctx", 1, 0), 0);
  ASSERT_EQ(kvu_kbp_in_use(&kFake, f.c_str(), "ctx", 1, name, sizeof name), 1);
  EXPECT_STREQ(name, "Start on F1");

  // Changed outside the launcher: the cached answer holds until told.
  write(dir.path / "Start on F1.ini", "[player1]\nstart = Space\n");
  ASSERT_EQ(kvu_kbp_in_use(&kFake, f.c_str(), "ctx", 1, name, sizeof name), 1);
  EXPECT_STREQ(name, "Start on F1");
  kvu_kbp_invalidate();
  // Now the file is read again: it says Space while the seat has F1.
  EXPECT_EQ(kvu_kbp_in_use(&kFake, f.c_str(), "ctx", 1, name, sizeof name), 0);

  // A change of keys alone refreshes the answer.
  g_keys[1][2][0] = 44;
  // The file names only start; cross and circle are compared as defaults, which seat 1 still has.
  ASSERT_EQ(kvu_kbp_in_use(&kFake, f.c_str(), "ctx", 1, name, sizeof name), 1);
  EXPECT_STREQ(name, "Start on F1");
  // Another context is another store: looked up again.
  g_keys[1][2][0] = 40;
  ASSERT_EQ(kvu_kbp_in_use(&kFake, f.c_str(), "other", 1, name, sizeof name), 1);
  EXPECT_STREQ(name, "Default");
  EXPECT_EQ(kvu_kbp_in_use(&kFake, f.c_str(), "ctx", 8, name, sizeof name), 0);
}

// The runner's own writer and reader, for adapters that keep profiles in
// their own form.
int g_own_save_result = 1;
std::string g_own_loaded;
// Writes the file before reporting the result, so a failure leaves text behind at the path it was
// given. The test can then see that this path is not the profile itself.
int own_save(const KvuKbProfileAdapter*, const char*, int player, const char* path) {
  write(path, "own " + std::to_string(player) + "\n");
  return g_own_save_result;
}
// Accepts only text that begins with "own "; rfind from position 0 looks nowhere else. It sets no
// keys.
int own_load(const KvuKbProfileAdapter*, const char*, int, const char* path) {
  g_own_loaded = read(path);
  return g_own_loaded.rfind("own ", 0) == 0;
}

TEST_F(KbProfiles, AnAdaptersOwnFormGoesThroughTheSameReplacement) {
  KvuKbProfileAdapter a = kFake;
  a.save_file = own_save;
  a.load_file = own_load;
  ASSERT_EQ(kvu_kbp_save_as(&a, folder().c_str(), "own", "ctx", 2, 0), 0);
  EXPECT_EQ(read(dir.path / "own.ini"), "own 2\n");
  g_own_save_result = 0;
  EXPECT_EQ(kvu_kbp_save_as(&a, folder().c_str(), "own", "ctx", 3, 1), 6);
  g_own_save_result = 1;
  EXPECT_EQ(read(dir.path / "own.ini"), "own 2\n");  // the failed save changed nothing
  EXPECT_EQ(files(dir.path), (std::set<std::string>{"own.ini"}));
  TempDir outside;
  write(outside.path / "victim", "keep");
  // A link waiting under the temporary name must not be written through. Afterwards it is gone and
  // its target unchanged.
  fs::create_symlink(outside.path / "victim", dir.path / "own.ini.tmp");
  ASSERT_EQ(kvu_kbp_save_as(&a, folder().c_str(), "own", "ctx", 2, 1), 0);
  EXPECT_EQ(read(outside.path / "victim"), "keep");
  EXPECT_EQ(files(dir.path), (std::set<std::string>{"own.ini"}));
  ASSERT_EQ(kvu_kbp_load(&a, folder().c_str(), "OWN", "ctx", 0), 0);
  EXPECT_EQ(g_own_loaded, "own 2\n");
  // Valid in the common format, but the adapter's own reader refuses it, and the answer is 5 with
  // no second try by the common reader.
  write(dir.path / "own.ini", "[player1]\ncross = F1\n");
  EXPECT_EQ(kvu_kbp_load(&a, folder().c_str(), "own", "ctx", 0), 5);
}

TEST_F(KbProfiles, MalformedFilesNeverCrashAndLoadNothingWrong) {
  const char kBinary[] = "[player1]\0\xff\xfe=\x01\ncross = \xff\xfe\n";
  // The length is given because the text holds a zero byte; without it the string would end after
  // "[player1]". The 1 taken off is the literal's closing zero.
  const std::string binary(kBinary, sizeof kBinary - 1);
  write(dir.path / "binary.ini", binary);
  // "cross = " is 8 characters, so the whole line is exactly 16384 long. The start line after it
  // must still be read.
  write(dir.path / "long.ini", "[player1]\ncross = " + std::string(16384 - 8, 'x') + "\nstart = Space\n");
  // Past the configuration files' bound a profile is not read at all.
  write(dir.path / "huge.ini", "[player1]\ncross = " + std::string(10 << 20, 'x') + "\nstart = Space\n");
  write(dir.path / "dup.ini", "[player1]\ncross = F1\n[player1]\ncross = Space\n[player1\ncircle = F1\n");
  ASSERT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "binary", "ctx", 0), 0);
  EXPECT_EQ(g_keys[0][0][0], 0);  // an unknown key name unbinds
  EXPECT_EQ(g_keys[0][1][0], 6);
  ASSERT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "long", "ctx", 1), 0);
  EXPECT_EQ(g_keys[1][0][0], 0);
  EXPECT_EQ(g_keys[1][2][0], 44);
  // 7 is neither the default (40) nor the file's key (44), so finding it again shows that nothing
  // was applied.
  g_keys[3][2][0] = 7;
  EXPECT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "huge", "ctx", 3), KVU_KBP_UNREADABLE);
  EXPECT_EQ(g_keys[3][2][0], 7);
  ASSERT_EQ(kvu_kbp_load(&kFake, folder().c_str(), "dup", "ctx", 2), 0);
  EXPECT_EQ(g_keys[2][0][0], 44);  // the later line wins
  EXPECT_EQ(g_keys[2][1][0], 6);   // a broken header ends the section
}

// The optional hooks: a reset that does nothing, and answers of the
// runner's own about defaults and matching files.
int g_reset_calls = 0, g_default_answer = 0;
std::string g_matched;
void idle_reset(const KvuKbProfileAdapter*, const char*, int) { ++g_reset_calls; }
int answer_default(const KvuKbProfileAdapter*, const char*, int) { return g_default_answer; }
// Notes each file it is asked about, which makes the order of the search and the use of the cache
// visible.
int match_b(const KvuKbProfileAdapter*, const char*, int, const char* path) {
  g_matched += fs::path(path).filename().string() + ";";
  return fs::path(path).filename() == "b.ini";
}

TEST_F(KbProfiles, OptionalHooksDecideResetDefaultsAndMatches) {
  KvuKbProfileAdapter a = kFake;
  a.reset = idle_reset;
  a.is_default = answer_default;
  a.matches_file = match_b;
  g_keys[0][0][0] = 58;
  // The reset ran but the keys are still not the defaults.
  EXPECT_EQ(kvu_kbp_load(&a, folder().c_str(), "Default", "ctx", 0), 6);
  EXPECT_EQ(g_reset_calls, 1);
  // With a reset hook the defaults do not go through apply.
  EXPECT_EQ(g_apply_calls, 0);
  // The hook's answer decides alone: cross is still F1, yet the load now succeeds.
  g_default_answer = 1;
  EXPECT_EQ(kvu_kbp_load(&a, folder().c_str(), "Default", "ctx", 0), 0);

  for (const char* f : {"c.ini", "a.ini", "b.ini"}) write(dir.path / f, "[player1]\ncross = F1\n");
  char name[40];
  // Otherwise the search would end at "Default" without asking about the files.
  g_default_answer = 0;
  ASSERT_EQ(kvu_kbp_in_use(&a, folder().c_str(), "hooks", 0, name, sizeof name), 1);
  EXPECT_STREQ(name, "b");
  EXPECT_EQ(g_matched, "a.ini;b.ini;");  // sorted order, stopping at the match
  // One byte holds only the closing zero, so "b" does not fit and the answer is 0.
  char small[1];
  EXPECT_EQ(kvu_kbp_in_use(&a, folder().c_str(), "hooks", 0, small, sizeof small), 0);
  EXPECT_EQ(g_matched, "a.ini;b.ini;");  // cached
}

// The rows go down the order of the rules: a folder for this adapter taken as it is, a common base
// plus the id, APPDATA, then XDG_CONFIG_HOME. An empty variable counts as unset, and an adapter's
// own subfolder replaces the whole tail, id included, with backslashes turned into slashes.
TEST(KbProfileDir, TakesTheFirstFolderThatApplies) {
  KvuKbProfileAdapter a = kFake;
  a.dir_env = "TAVRUN_KEYBOARD_PROFILES_DIR";
  const struct {
    const char* whole;
    const char* base;
    const char* appdata;
    const char* subdir;
    const char* want;
  } cases[] = {
      {"/w", "/b", "/app", nullptr, "/w"},
      {nullptr, "/b", "/app", nullptr, "/b/psx"},
      {"", "/b", "/app", nullptr, "/b/psx"},
      {nullptr, nullptr, "/app", nullptr, "/app/kelvane-ui/keyboard-profiles/psx"},
      {nullptr, nullptr, "/app", "Tav\\keys/psx", "/app/Tav/keys/psx"},
      {nullptr, nullptr, nullptr, nullptr, "/xdg/kelvane-ui/keyboard-profiles/psx"},
  };
  char out[256];
  for (const auto& c : cases) {
    // Null removes the variable, while "" sets it to empty; the second and third rows need the
    // difference.
    auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
    set("TAVRUN_KEYBOARD_PROFILES_DIR", c.whole);
    set("KELVANE_UI_KEYBOARD_PROFILES_DIR", c.base);
    set("APPDATA", c.appdata);
    set("XDG_CONFIG_HOME", "/xdg");
    a.app_subdir = c.subdir;
    ASSERT_EQ(kvu_kbp_dir(&a, out, sizeof out), 1) << c.want;
    EXPECT_STREQ(out, c.want);
  }
  // A path that does not fit gives an empty text, not a shortened path that would name another
  // folder.
  EXPECT_EQ(kvu_kbp_dir(&a, out, 3), 0);
  EXPECT_STREQ(out, "");
  // A variable the launcher's table does not hold is never read, set or
  // not: the folder comes from the next rule.
  a.dir_env = "KBP_TEST_DIR";
  a.app_subdir = nullptr;
  setenv("KBP_TEST_DIR", "/w", 1);
  setenv("KELVANE_UI_KEYBOARD_PROFILES_DIR", "/b", 1);
  ASSERT_EQ(kvu_kbp_dir(&a, out, sizeof out), 1);
  EXPECT_STREQ(out, "/b/psx");
  unsetenv("KBP_TEST_DIR");
  // Without an id there is no folder, even with the base still set.
  a.id = "";
  EXPECT_EQ(kvu_kbp_dir(&a, out, sizeof out), 0);
  // The environment belongs to the whole process, so the variables are cleared for the tests that
  // follow.
  unsetenv("TAVRUN_KEYBOARD_PROFILES_DIR");
  unsetenv("KELVANE_UI_KEYBOARD_PROFILES_DIR");
  unsetenv("APPDATA");
  unsetenv("XDG_CONFIG_HOME");
}

}  // namespace
