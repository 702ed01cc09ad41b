// The launcher model's game file and disc slots with a faked host disc
// check, the sibling-disc guess on real files, and the gates of setup
// completion, PLAY and the launch sequence.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "launcher/launcher_model_cart.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_report.h"
#include "launcher/launcher_model_settings.h"
#include "launcher_model_fixture.h"

namespace fs = std::filesystem;

namespace {

// Verdict the fake check hands out. It is read when the check runs, so a test has to set it before
// the launcher_model_set_rom call it is meant to influence.
int g_verdict = 1;
int g_verify_calls = 0;

int fake_disc_verify(const char* /*path*/, KelvaneLauncherCDiscVerify* r) {
  ++g_verify_calls;
  std::strcpy(r->serial, "SCUS-94900");
  std::strcpy(r->region, "NTSC-U");
  r->verdict = g_verdict;
  r->netplay_ok = 1;
  // The temporary string lives until the end of the full statement, so its pointer is good for the
  // copy. The field must hold 65 bytes, 64 letters and the terminator.
  std::strcpy(r->fingerprint, std::string(64, 'a').c_str());
  return 1;
}

class LauncherDiscsTest : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    // The globals outlive each fixture object, so they are reset here. Otherwise a verdict of 3
    // from one test would leak into the next one run in the same process.
    g_verdict = 1;
    g_verify_calls = 0;
  }

  // Creates or truncates a file of filler bytes; passing 0 gives an empty file. The stream is a
  // temporary, closed at the end of the statement, so the data is on disk before the caller's next
  // line.
  void touch(const std::string& name, size_t bytes = 2352) {
    std::ofstream(dir / name, std::ios::binary) << std::string(bytes, 'x');
  }

  // Builds a model of a disc console. The roster pointer goes into the game info as it is, so the
  // caller's array and its strings must outlive the model's use. With verify false the check
  // pointer stays null, which stands for a host without a disc check.
  std::unique_ptr<LauncherModel> model(const KelvaneLauncherCDiscEntry* roster, int count, bool verify = true) {
    // Starts from an empty game info so nothing carries over from an earlier call. The same member
    // is reused, so a second call in one test also rewrites the info an earlier model was
    // initialised with.
    game = KelvaneLauncherCGameInfo{};
    game.platform_name = "PLAYSTATION";
    game.media_word = "Disc";
    game.disc_roster = roster;
    game.disc_count = count;
    if (verify) game.disc_verify = fake_disc_verify;
    game.setup_tools_present = 1;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &game, nullptr);
    return m;
  }

  // A member and not a local of model(), because the model is initialised with its address and is
  // used after model() has returned.
  KelvaneLauncherCGameInfo game{};
};

}  // namespace

TEST_F(LauncherDiscsTest, AFileFindsItsSlotByKeyOrByAUniqueStem) {
  const KelvaneLauncherCDiscEntry set[3] = {{1, nullptr, "d:/games/game (disc 1).bin"},
                                            {2, nullptr, "d:/games/game (disc 2).bin"},
                                            {3, nullptr, "d:/games/game (disc 3).bin"}};
  auto m = model(set, 3);
  // The chosen path differs from the roster entry in slashes, letter case and extension. It still
  // lands in the second slot, which is index 1 in disc_selected but number 2 in disc_number, since
  // the number comes from the roster.
  launcher_model_set_rom(m.get(), "D:\\Games\\Game (Disc 2).cue");
  EXPECT_EQ(m->disc_selected, 1);
  EXPECT_EQ(m->settings.disc_number, 2);
  EXPECT_EQ(m->disc_paths[1][0], 0);  // the roster's default still names the slot
  EXPECT_STREQ(m->rom_file_name, "Game (Disc 2).cue");

  // The same name in two folders: neither slot is meant, the current one
  // takes the file.
  const KelvaneLauncherCDiscEntry twins[2] = {{1, nullptr, "/a/game.cue"}, {2, nullptr, "/b/game.cue"}};
  auto t = model(twins, 2);
  launcher_model_set_rom(t.get(), "/c/GAME.bin");
  EXPECT_EQ(t->disc_selected, 0);
  EXPECT_STREQ(t->disc_paths[0], "/c/GAME.bin");
  // Here the folder matches too, so the full key settles what the stem alone could not: /b/game
  // with the extension left aside is the second entry.
  launcher_model_set_rom(t.get(), "/b/Game.iso");
  EXPECT_EQ(t->disc_selected, 1);

  char key[512];
  // The name's only dot is its first character, so it does not start an extension and the key
  // keeps the whole name. Slashes and case are still folded.
  EXPECT_EQ(lm_path_key("C:\\X\\.hidden", key, sizeof key), std::strlen("c:/x/.hidden"));
  EXPECT_STREQ(key, "c:/x/.hidden");
  // 512 letters plus the terminator do not fit in 512 bytes. The answer is length 0, not a cut key
  // that could match some other file.
  EXPECT_EQ(lm_path_key(std::string(512, 'a').c_str(), key, sizeof key), 0u);
}

TEST_F(LauncherDiscsTest, SiblingDiscsAreGuessedFromAFoundOne) {
  // One guess per row: the image known for disc 1, another file in the same folder, and whether
  // that file may fill slot 2. In "Best Disc 12 (Disc 1)" only the last marker may change. "Best
  // Disc 12" is not disc 1, so turning its 1 into a 2 must not find "Best Disc 22". A different
  // title is no sibling either.
  struct Case {
    const char* known;
    const char* sibling;  // the file that exists for disc 2
    const char* want;     // what slot 2 holds afterwards ("" none)
  } cases[] = {
      {"Game (Disc 1).cue", "Game (Disc 2).cue", "Game (Disc 2).cue"},
      {"GAME_CD1.BIN", "GAME_CD2.BIN", "GAME_CD2.BIN"},
      {"game disc1.cue", "game disc2.cue", "game disc2.cue"},
      {"Best Disc 12 (Disc 1).cue", "Best Disc 12 (Disc 2).cue", "Best Disc 12 (Disc 2).cue"},
      {"Best Disc 12.cue", "Best Disc 22.cue", ""},
      {"Game (Disc 1).cue", "Other (Disc 2).cue", ""},
  };
  for (const Case& c : cases) {
    // Each row starts with an empty folder, so a file left by an earlier row cannot be taken for
    // the sibling.
    fs::remove_all(dir / "set");
    fs::create_directories(dir / "set");
    touch(std::string("set/") + c.known);
    touch(std::string("set/") + c.sibling);
    // Kept in a named string because the roster entry below holds only its pointer.
    const std::string known = (dir / "set" / c.known).string();
    // Slots 2 and 3 point at files that do not exist, which leaves them open to be filled by the
    // guess.
    const KelvaneLauncherCDiscEntry set[3] = {{1, nullptr, known.c_str()}, {2, nullptr, "/nowhere/2.cue"},
                                              {3, nullptr, "/nowhere/3.cue"}};
    auto m = model(set, 3);
    const int filled = launcher_model_autofill_sibling_discs(m.get());
    const std::string want = *c.want ? (dir / "set" / c.want).string() : "";
    EXPECT_EQ(std::string(m->disc_paths[1]), want) << c.known;
    // The return value counts the slots filled, so it is 1 when disc 2 was found and 0 otherwise.
    EXPECT_EQ(filled, *c.want ? 1 : 0) << c.known;
    EXPECT_EQ(m->disc_paths[2][0], 0) << c.known;  // no third image to find
  }
}

// The host's verdict gates PLAY and the end of the setup.
TEST_F(LauncherDiscsTest, VerdictGatesPlayAndSetup) {
  touch("game.cue");
  // Verdicts 1 and 2 open both gates, 0 and 3 close them. The last row has no check at all, and a
  // file on disk is then enough.
  struct Case {
    int verdict;
    bool verify;
    bool play;
  } cases[] = {{1, true, true}, {2, true, true}, {0, true, false}, {3, true, false}, {1, false, false}};
  for (const Case& c : cases) {
    g_verdict = c.verdict;
    auto m = model(nullptr, 0, c.verify);
    launcher_model_set_rom(m.get(), (dir / "game.cue").c_str());
    EXPECT_EQ(launcher_model_can_launch(m.get()), c.play) << c.verdict << c.verify;
    EXPECT_EQ(launcher_model_can_finish_setup(m.get()), c.play) << c.verdict << c.verify;
    if (!c.verify) {  // nothing checked the disc, so nothing is claimed about it
      EXPECT_EQ(m->disc_verdict, 0);
      EXPECT_STREQ(m->disc_serial, "");
      EXPECT_STREQ(m->disc_region, "");
    }
  }
  // An empty file is not measured, so PLAY stays off.
  touch("empty.cue", 0);
  g_verdict = 1;
  auto m = model(nullptr, 0);
  launcher_model_set_rom(m.get(), (dir / "empty.cue").c_str());
  EXPECT_STREQ(m->rom_size_text, "--");
  EXPECT_FALSE(launcher_model_can_launch(m.get()));
  // 3 << 20 is 3145728 bytes, exactly 3 MB, and 3 times 8 gives the 24 Mbit. The same model is
  // reused, so this also shows that a good file lifts the block the empty one caused.
  touch("big.cue", 3 << 20);
  launcher_model_set_rom(m.get(), (dir / "big.cue").c_str());
  EXPECT_STREQ(m->rom_size_text, "3.00 MB (24 Mbit)");
  EXPECT_TRUE(launcher_model_can_launch(m.get()));
}

TEST_F(LauncherDiscsTest, FinishSetupNeedsEveryDiscOfTheSet) {
  touch("d1.cue");
  touch("d2.cue");
  // Named strings again, since the roster stores pointers into them. d3.cue is left uncreated on
  // purpose.
  const std::string d1 = (dir / "d1.cue").string(), d2 = (dir / "d2.cue").string(), d3 = (dir / "d3.cue").string();
  const KelvaneLauncherCDiscEntry set[3] = {{1, nullptr, d1.c_str()}, {2, nullptr, d2.c_str()}, {3, nullptr, d3.c_str()}};
  auto m = model(set, 3);
  launcher_model_set_rom(m.get(), d1.c_str());
  m->setup_open = 1;
  // A marker text: the refused finish must leave it alone and the successful one must clear it,
  // which an empty string at the start could not tell apart.
  std::strcpy(m->setup_error, "old");
  launcher_model_finish_setup(m.get());
  EXPECT_EQ(m->setup_open, 1);
  EXPECT_STREQ(m->setup_error, "old");
  EXPECT_FALSE(fs::exists(dir / "disc.cfg"));
  // Only the file appears; the model is not told. The next finish succeeds, so the discs are
  // looked up at the time of the call and not remembered from before.
  touch("d3.cue");
  launcher_model_finish_setup(m.get());
  EXPECT_EQ(m->setup_open, 0);
  EXPECT_STREQ(m->setup_error, "");
  std::ifstream in(dir / "disc.cfg");
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file lists one path per line in roster order, each ended by a newline, including discs 2
  // and 3 that were never chosen by hand and come from the roster.
  EXPECT_EQ(all, d1 + "\n" + d2 + "\n" + d3 + "\n");
}

TEST_F(LauncherDiscsTest, RefusalIsKeptOnlyForTheSameFile) {
  touch("bad.cue");
  touch("other.cue");
  g_verdict = 3;
  auto m = model(nullptr, 0);
  launcher_model_set_rom(m.get(), (dir / "bad.cue").c_str());
  m->disc_refused_by_setup = 1;  // as a failed prepare leaves it
  // Taken after the first selection, so the comparison below counts just the second one.
  const int calls = g_verify_calls;
  launcher_model_set_rom(m.get(), (dir / "bad.cue").c_str());
  EXPECT_TRUE(launcher_model_disc_refused_by_setup(m.get()));
  EXPECT_EQ(g_verify_calls, calls + 1);  // checked again
  // Another file drops the refusal, although the fake gives it the same verdict 3. The flag
  // belongs to the file, not to the verdict.
  launcher_model_set_rom(m.get(), (dir / "other.cue").c_str());
  EXPECT_FALSE(launcher_model_disc_refused_by_setup(m.get()));
}

// launcher_model_launch_due is a step as well as a question. After a request the state is 1; the
// first call moves it to 2 and answers no, the second moves it to 3 and answers yes, once. Calling
// it more than once per frame would therefore skip the frame that shows the launch.
TEST_F(LauncherDiscsTest, LaunchSequence) {
  auto m = model(nullptr, 0);
  EXPECT_FALSE(launcher_model_launch_announced(m.get()));
  EXPECT_FALSE(launcher_model_launch_due(m.get()));
  launcher_model_launch_request(m.get());
  EXPECT_EQ(m->launch_state, 1);
  EXPECT_TRUE(launcher_model_launch_announced(m.get()));
  EXPECT_FALSE(launcher_model_launch_due(m.get()));  // one frame drawn launching
  EXPECT_EQ(m->launch_state, 2);
  launcher_model_launch_request(m.get());  // a second press does not restart it
  EXPECT_EQ(m->launch_state, 2);
  EXPECT_TRUE(launcher_model_launch_due(m.get()));
  EXPECT_EQ(m->launch_state, 3);
  EXPECT_FALSE(launcher_model_launch_due(m.get()));
  // Finishing with false returns the state to 0, so a new request is possible, as the next block
  // makes.
  launcher_model_launch_finish(m.get(), false);
  EXPECT_EQ(m->launch_state, 0);

  // A pending relaunch keeps the launch from ever becoming due.
  m->exit_action = 3;
  launcher_model_launch_request(m.get());
  // Five polls are well past the two that make an ordinary launch due.
  for (int frame = 0; frame < 5; ++frame) EXPECT_FALSE(launcher_model_launch_due(m.get()));
}

TEST_F(LauncherDiscsTest, APrepareWithoutAnOutputPathFails) {
  touch("game.cue");
  auto m = model(nullptr, 0);
  // A lambda without captures converts to the plain function pointer the field takes. It reports
  // success but leaves the output buffer unwritten.
  m->prepare_disc = [](const char*, char*, int, char*, int) { return 1; };  // success, no output
  launcher_model_start_prepare_disc(m.get(), (dir / "game.cue").c_str());
  // An assertion that stops the test, because run_job below depends on a queued job.
  ASSERT_EQ(m->job_busy, 1);
  EXPECT_STREQ(m->job_status, "Preparing disc image…");
  // The chosen file is already in rom_path while the job is still waiting, before any result
  // exists.
  EXPECT_EQ(std::string(m->rom_path), (dir / "game.cue").string());
  run_job(m.get());
  EXPECT_STREQ(m->setup_error, "Disc prepare failed.");
  EXPECT_EQ(m->setup_done, 0);
}

// A label falls back in steps: the roster's own text, then "Disc" with the roster number, then
// "Disc" with the slot's position. The third entry has an empty text and number 0, so index 2
// gives "Disc 3". An index past the roster gives an empty string.
TEST_F(LauncherDiscsTest, SlotLabelsNamesAndPaths) {
  const KelvaneLauncherCDiscEntry set[3] = {{1, "Disc A", "C:\\Games\\vt1.cue"}, {5, nullptr, "vt2.cue"},
                                            {0, "", "/g/vt3.cue"}};
  auto m = model(set, 3);
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 0), "Disc A");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 1), "Disc 5");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 2), "Disc 3");
  EXPECT_STREQ(launcher_model_disc_label(m.get(), 3), "");
  // The suggested name is what follows the last separator, and a backslash counts as one on every
  // platform.
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 0), "vt1.cue");
  EXPECT_STREQ(launcher_model_disc_suggested_name(m.get(), 1), "vt2.cue");
  // No file was chosen for this slot, so its path is the roster's default. That file does not
  // exist, hence not ready.
  EXPECT_STREQ(launcher_model_disc_path(m.get(), 2), "/g/vt3.cue");
  EXPECT_EQ(launcher_model_disc_ready(m.get(), 2), 0);
  touch("vt2.cue");
  EXPECT_EQ(launcher_model_disc_ready(m.get(), 1), 1);  // relative to the current folder
  // The result is a distance to move, not a new position. The item's end at 140 plus the margin 8
  // passes 120 by 28. In the next line the item's start at 4 less the margin 2 lies 8 before 10,
  // so the answer is negative.
  EXPECT_EQ(launcher_model_scroll_into_view(100, 140, 0, 120, 8), 28.0f);
  EXPECT_EQ(launcher_model_scroll_into_view(4, 20, 10, 120, 2), -8.0f);
}

// Disc images pass (the host's check judges them; the file state stays
// undecided); an archive chosen by mistake is named as one.
TEST_F(LauncherDiscsTest, ArchivesAreToldApartFromDiscImages) {
  struct Case {
    const char* name;
    // A std::string built with an explicit length, because several of these heads contain zero
    // bytes that would end a plain C string early.
    std::string head;
    const char* headline;
    const char* kind;
  } cases[] = {
      {"a.zip", std::string("PK\x03\x04rest", 8), "Archive, not a Disc", "ZIP"},
      {"a.7z", std::string("7z\xBC\xAF\x27\x1C\0\x04", 8), "Archive, not a Disc", "7-Zip"},
      {"a.rar", std::string("Rar!\x1A\x07\x01\0", 8), "Archive, not a Disc", "RAR"},
      {"a.cue", "FILE \"a.bin\" BINARY\n", "Disc not recognized", nullptr},
      {"a.iso", std::string(4096, '\0'), "Disc not recognized", nullptr},
      {"a.chd", std::string("MComprHD\0\0\0\x7c", 12), "Disc not recognized", nullptr},
  };
  for (const Case& c : cases) {
    std::ofstream(dir / c.name, std::ios::binary) << c.head;
    auto m = model(nullptr, 0);
    launcher_model_set_rom(m.get(), (dir / c.name).c_str());
    char headline[64];
    launcher_model_rom_headline(m.get(), headline, sizeof headline);
    EXPECT_STREQ(headline, c.headline) << c.name;
    // A null kind marks a row that is not an archive, for which no note may appear.
    if (c.kind) {
      const std::string want = std::string("This is a ") + c.kind + " archive, not a Disc.";
      // Searching backwards from position 0 can match only at the start, so this is a prefix
      // check; the note may go on with further advice.
      EXPECT_EQ(std::string(m->rom_note).rfind(want, 0), 0u) << m->rom_note;
    } else {
      EXPECT_STREQ(m->rom_note, "") << c.name;
    }
  }
  auto none = model(nullptr, 0);
  char headline[64];
  launcher_model_rom_headline(none.get(), headline, sizeof headline);
  EXPECT_STREQ(headline, "No Disc loaded");
  char report[512];
  launcher_model_rom_report(none.get(), report, sizeof report);
  // The fixture sets no title, which is why the report falls back to "Unknown Game".
  EXPECT_STREQ(report, "Unknown Game: No Disc loaded\nFile: (none)\n");
}

// The check's note on a disc that passed reaches the disc report: a cue
// without its audio tracks boots, but the player is told what is missing.
TEST_F(LauncherDiscsTest, TheNoteOfAUsableDiscIsShown) {
  touch("game.cue");
  const std::string sentence(300, 'n');  // longer than the old 160-byte note
  const struct {
    int verdict;
    bool shown;
  } cases[] = {{1, true}, {2, true}, {3, false}, {0, false}};
  for (const auto& c : cases) {
    auto m = model(nullptr, 0);
    launcher_model_set_rom(m.get(), (dir / "game.cue").c_str());
    // Overwritten after the selection, because launcher_model_set_rom runs the fake check and
    // would put g_verdict here.
    m->disc_verdict = c.verdict;
    std::snprintf(m->disc_check_note, sizeof m->disc_check_note, "%s", sentence.c_str());
    char note[512];
    // Starts at 1 so that the 0 expected below proves the function wrote it.
    int mismatch = 1;
    EXPECT_EQ(std::string(launcher_model_disc_note(m.get(), note, sizeof note, &mismatch)),
              c.shown ? sentence : std::string()) << c.verdict;
    EXPECT_EQ(mismatch, 0);
  }
}

TEST_F(LauncherDiscsTest, MismatchNoteAndItsReveal) {
  touch("other.cue");
  auto m = model(nullptr, 0);
  launcher_model_set_rom(m.get(), (dir / "other.cue").c_str());
  m->disc_roster_match = 2;
  // An empty serial selects the wording for a disc on which none was found; the serial set further
  // down selects the other one.
  m->disc_serial[0] = 0;
  std::strcpy(m->disc_roster_serials, "SLUS-01234");
  char note[256];
  int mismatch = 0;
  EXPECT_STREQ(launcher_model_disc_note(m.get(), note, sizeof note, &mismatch),
               "No serial was found on this disc. This build needs SLUS-01234.");
  EXPECT_EQ(mismatch, 1);
  std::vector<int> answers;
  // A note asks to be revealed for two calls and then stays quiet. The count belongs to the note,
  // so changing the serial, and with it the text, starts it again.
  for (int i = 0; i < 4; ++i) answers.push_back(launcher_model_disc_note_reveal(m.get()));
  EXPECT_EQ(answers, (std::vector<int>{1, 1, 0, 0}));
  std::strcpy(m->disc_serial, "SCES-00001");
  EXPECT_EQ(launcher_model_disc_note_reveal(m.get()), 1);  // a new note
  // The mismatch pointer may be null when the caller wants only the text.
  EXPECT_STREQ(launcher_model_disc_note(m.get(), note, sizeof note, nullptr),
               "This disc is SCES-00001. This build needs SLUS-01234.");
}

namespace {

// Image path the last import received. It is empty until the provider has run, which lets the test
// see that a queued import has not started.
std::string g_import_image;
int g_import_answer = 1;

int fake_import(void* /*ctx*/, const char* /*package*/, const char* /*feature*/, const char* resource,
                const char* /*source*/, const char* image, KelvaneProgressFn, void*, char* message, int size) {
  g_import_image = image;
  if (!g_import_answer && std::strcmp(resource, "says-why") == 0) kelvane_copy_text(message, size, "Wrong region.");
  return g_import_answer;
}

}  // namespace

TEST_F(LauncherDiscsTest, ModImportQueuesThenRunsOnTheJobThread) {
  auto m = model(nullptr, 0);
  std::strcpy(m->mod_status, "before");
  launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/x/content.bin");
  EXPECT_STREQ(m->mod_status, "before");  // the provider imports nothing
  m->mod_import = fake_import;
  launcher_model_import_mod_resource(m.get(), "pkg", "feat", "res", "/x/content.bin");
  EXPECT_STREQ(m->mod_status, "Select your game image before importing content.");
  std::strcpy(m->rom_path, "/discs/vt.cue");
  // With both paths set, the import must receive the patched image, which is what the check after
  // run_job looks for.
  std::strcpy(m->patched_rom_path, "/discs/vt.patched.bin");
  // An id of 96 characters is refused outright and not shortened, and no job is queued for it.
  const std::string long_id(96, 'i');
  launcher_model_import_mod_resource(m.get(), "pkg", "feat", long_id.c_str(), "/x/content.bin");
  EXPECT_STREQ(m->mod_status, "The selected resource path is too long or invalid.");
  EXPECT_EQ(m->job_busy, 0);

  // A provider's own reason replaces the general failure sentence, which is used only when the
  // message was left empty.
  struct Case {
    int answer;
    const char* resource;
    const char* status;
  } cases[] = {{1, "res", "Content imported. Changes apply on PLAY."},
               {0, "says-why", "Wrong region."},
               {0, "res", "Content import failed; previous selection retained."}};
  for (const Case& c : cases) {
    g_import_answer = c.answer;
    g_import_image.clear();
    launcher_model_import_mod_resource(m.get(), "pkg", "feat", c.resource, "/x/content.bin");
    ASSERT_EQ(m->job_busy, 1);
    EXPECT_STREQ(m->job_title, "Importing game content");
    // Queued, not started: a disc prepare cannot slip in, and nothing runs
    // until the next frame starts it.
    launcher_model_start_prepare_disc(m.get(), "/discs/vt.cue");
    EXPECT_STREQ(m->job_status, "Checking your files and preparing content...");
    EXPECT_EQ(g_import_image, "");
    launcher_model_start_pending_mod_import(m.get());
    run_job(m.get());
    EXPECT_EQ(g_import_image, "/discs/vt.patched.bin");
    EXPECT_STREQ(m->mod_status, c.status);
    EXPECT_EQ(m->job_title[0], 0);
    EXPECT_EQ(m->job_status[0], 0);
  }
}

namespace {

// Fills the buffer with a fixed pattern and writes the head over its start, keeping the size.
// Since 131 is odd, any 256 bytes in a row of the pattern are all different (7, 138, 13 and so
// on), so a hash begun at a slightly wrong offset gives another value.
std::string bytes_with_head(size_t size, const std::string& head) {
  std::string data(size, '\0');
  for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  data.replace(0, head.size(), head);
  return data;
}

// Checksum from the given offset to the end. The offset must not exceed the size, or the unsigned
// subtraction wraps to a huge length.
uint32_t zlib_crc(const std::string& data, size_t from) {
  return static_cast<uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data() + from), static_cast<uInt>(data.size() - from)));
}

}  // namespace

// Cartridge consoles read and hash the file; the header rule decides
// where the hashed bytes begin (zlib's CRC-32 is the reference).
TEST_F(LauncherDiscsTest, CartridgeFilesAreHashedAndJudged) {
  // 262656 bytes, that is 256 KiB and 512 more. For the plain file the extra 512 count as a header
  // and are skipped; the NES head instead marks a 16-byte header, so that file is hashed from byte
  // 16.
  const size_t size = 1024 * 256 + 512;
  const std::string nes = bytes_with_head(size, "NES\x1A");
  const std::string plain = bytes_with_head(size, "ABCD");
  std::ofstream(dir / "nes.bin", std::ios::binary) << nes;
  std::ofstream(dir / "plain.bin", std::ios::binary) << plain;
  std::ofstream(dir / "empty.bin", std::ios::binary) << "";
  std::ofstream(dir / "pack.zip", std::ios::binary) << std::string("PK\x03\x04", 4) << std::string(600, 'z');
  // The states expected here are 1 for a matching checksum, 2 when the game gives none to compare
  // with, 4 for a mismatch, 5 for an archive and 6 for an empty file. State 2 still allows PLAY,
  // as there is nothing to contradict the file.
  struct Case {
    const char* name;
    bool fingerprint;  // the game gives the CRC of plain.bin from byte 512
    int state;
    bool play;
  } cases[] = {{"plain.bin", true, 1, true},  {"nes.bin", true, 4, false}, {"plain.bin", false, 2, true},
               {"empty.bin", true, 6, false}, {"pack.zip", true, 5, false}};
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g{};
    g.platform_name = "SUPER NINTENDO";
    g.title = "Some Game";
    g.has_rom_crc = c.fingerprint;
    // Each row uses the checksum of plain.bin, so nes.bin is a readable file with the wrong
    // contents. In the row without a fingerprint the value is set but must be ignored.
    g.rom_crc = zlib_crc(plain, 512);
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &g, nullptr);
    launcher_model_set_rom(m.get(), (dir / c.name).c_str());
    EXPECT_EQ(m->rom_state, c.state) << c.name;
    EXPECT_EQ(launcher_model_can_launch(m.get()), c.play) << c.name;
    if (c.state == 4) {
      char want[16];
      std::snprintf(want, sizeof want, "%08X", zlib_crc(nes, 16));
      EXPECT_STREQ(m->rom_crc32_hex, want);  // hashed from byte 16
      char need[64];
      std::snprintf(need, sizeof need, "Some Game needs the ROM it was built from (CRC32 %08X).", g.rom_crc);
      EXPECT_NE(std::string(m->rom_note).find(need), std::string::npos) << m->rom_note;
    }
    if (c.state == 6) {
      EXPECT_STREQ(m->rom_note, "This file is empty.");
    }
    if (c.state == 5) {
      EXPECT_EQ(std::string(m->rom_note).rfind("This is a ZIP archive, not a ROM.", 0), 0u);
    }
  }
}

// A cartridge game's file is remembered at commit and found at the next
// start; a disc game's is not written this way.
TEST_F(LauncherDiscsTest, CartridgeFileIsRememberedForTheNextStart) {
  std::ofstream(dir / "game.sfc", std::ios::binary) << std::string(2048, 'r');
  KelvaneLauncherCGameInfo g{};
  g.platform_name = "SUPER NINTENDO";
  g.rom_sidecar = "snes_rom.cfg";
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // Chosen by a relative name, but the remembered line must be the full path, so it still works
  // when the next start has another current folder.
  launcher_model_set_rom(m.get(), "game.sfc");
  launcher_model_commit(m.get(), nullptr);
  const std::string full = (dir / "game.sfc").string();
  std::ifstream in(dir / "snes_rom.cfg");
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, full);
  // A second copy is written beside the executable.
  EXPECT_TRUE(fs::exists(dir / "exe" / "snes_rom.cfg"));
  auto next = std::make_unique<LauncherModel>();
  // The path passed in does not exist, so it does not win over the remembered file.
  launcher_model_init(next.get(), nullptr, &g, "/gone/elsewhere.sfc");
  EXPECT_EQ(std::string(next->rom_path), full);

  // Removes any such file left by the steps above, so the final check speaks for the disc game's
  // commit alone.
  fs::remove(dir / "rom.cfg");
  auto disc = model(nullptr, 0);
  touch("d.cue");
  launcher_model_set_rom(disc.get(), "d.cue");
  launcher_model_commit(disc.get(), nullptr);
  EXPECT_FALSE(fs::exists(dir / "rom.cfg"));
}

TEST_F(LauncherDiscsTest, CartridgeMediaOptions) {
  KelvaneLauncherCGameInfo g{};
  g.platform_name = "SUPER NINTENDO";
  g.max_players = 4;
  g.pak_port_limit = 1;
  g.solar_offered = 1;
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  // Four players are allowed, but the limit of 1 is the smaller number and decides.
  EXPECT_EQ(launcher_model_pak_ports(m.get()), 1);
  launcher_model_set_tpak_rom(m.get(), 2, "/carts/red.gb");  // beyond the limit
  EXPECT_EQ(m->settings.tpak_rom[2][0], 0);
  launcher_model_set_tpak_rom(m.get(), 0, "/carts/red.gb");
  // The setting has three values: 0 is undecided and counts as on here, where a cartridge file is
  // chosen, -1 is switched off and 1 is switched on. The first toggle therefore goes from 0 to -1,
  // not to 1.
  m->settings.tpak_enabled[0] = 0;
  EXPECT_EQ(launcher_model_tpak_enabled(m.get(), 0), 1);
  launcher_model_toggle_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], -1);
  launcher_model_toggle_tpak(m.get(), 0);
  EXPECT_EQ(m->settings.tpak_enabled[0], 1);

  launcher_model_set_solar_zip(m.get(), "  \t94110 ");
  EXPECT_STREQ(m->settings.solar_zip, "94110");
  launcher_model_set_solar_full_sun(m.get(), 50);
  // A full-sun value as low as 50 is not stored as given; it becomes 300.
  EXPECT_EQ(m->settings.solar_full_sun, 300);

  // Clearing the battery save keeps a copy beside it.
  const std::string save = (dir / "game.srm").string();
  // The model holds only the pointer, so the string must stay alive and unchanged through both
  // clear calls.
  m->native_save_default = save.c_str();
  // With no save on disk there is nothing to keep, and no empty backup may appear.
  launcher_model_clear_sram(m.get());
  EXPECT_FALSE(fs::exists(save + ".bak"));
  std::ofstream(save, std::ios::binary) << "battery";
  launcher_model_clear_sram(m.get());
  EXPECT_FALSE(fs::exists(save));
  std::ifstream bak(save + ".bak");
  std::string kept((std::istreambuf_iterator<char>(bak)), std::istreambuf_iterator<char>());
  EXPECT_EQ(kept, "battery");
}

TEST_F(LauncherDiscsTest, RomPatchIsPreparedIntoTheCache) {
  const std::string rom = std::string(4096, 'a');
  std::ofstream(dir / "game.sfc", std::ios::binary) << rom;
  // IPS: at offset 0, one byte 'Z'.
  std::ofstream(dir / "fix.ips", std::ios::binary) << std::string("PATCH\0\0\0\0\x01ZEOF", 13);
  fs::create_directories(dir / "cache");
  // Held in a named string because the game info keeps just the pointer.
  const std::string cache_dir = (dir / "cache").string();
  KelvaneLauncherCGameInfo g{};
  g.platform_name = "SUPER NINTENDO";
  g.rom_patch_offered = 1;
  g.rom_patch_output_dir = cache_dir.c_str();
  g.has_rom_crc = 1;
  // Taken over the whole file: 4096 bytes carry no extra 512, so hashing starts at byte 0.
  g.rom_crc = static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(rom.data()), rom.size()));
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), nullptr, &g, nullptr);
  launcher_model_set_rom_patch(m.get(), (dir / "fix.ips").c_str());
  // Choosing a patch also switches it on.
  EXPECT_EQ(m->settings.rom_patch_enabled, 1);
  EXPECT_EQ(launcher_model_prepare_rom_patch(m.get()), 0);  // no verified game file yet
  EXPECT_STREQ(m->rom_patch_status, "The source ROM must verify before applying a patch.");
  launcher_model_set_rom(m.get(), (dir / "game.sfc").c_str());
  // State 1, a matching checksum, is what the preparation below needs; the earlier call failed for
  // lack of it.
  ASSERT_EQ(m->rom_state, 1);
  ASSERT_EQ(launcher_model_prepare_rom_patch(m.get()), 1) << m->rom_patch_status;
  EXPECT_STREQ(m->rom_patch_status, "Patch prepared and checksum-verified.");
  const std::string cached = launcher_model_effective_rom_path(m.get());
  // The cached name begins with the SHA-1 of the source file, so patched copies of different games
  // cannot collide, and it keeps the source's extension.
  EXPECT_EQ(cached.rfind(cache_dir + "/" + m->rom_sha1_hex + "-", 0), 0u) << cached;
  EXPECT_EQ(cached.substr(cached.size() - 4), ".sfc");
  std::ifstream in(cached, std::ios::binary);
  std::string patched((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The patch replaces one byte, so the length stays 4096 and everything after the first letter is
  // unchanged.
  EXPECT_EQ(patched, "Z" + rom.substr(1));
  // Eight hex digits and the terminator. This setting is written in lower case, unlike
  // rom_crc32_hex, and holds the checksum of the patched result, not of the source.
  char crc[9];
  std::snprintf(crc, sizeof crc, "%08x",
                static_cast<uint32_t>(crc32(0L, reinterpret_cast<const Bytef*>(patched.data()), patched.size())));
  EXPECT_STREQ(m->settings.rom_patch_crc32, crc);
}
