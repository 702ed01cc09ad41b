// The launcher model's BIOS choice with the host's check faked by a table,
// the BIOS prepare job on the job thread with its switch committed or
// reverted, and the file helpers and sidecar files the choice is
// remembered in. Each test runs in a folder of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "launcher/launcher_model_bios.h"
#include "launcher_model_fixture.h"
#include "launcher/launcher_model_files.h"
#include "launcher/launcher_model_password.h"
#include "launcher/launcher_model_settings.h"

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) return "(none)";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void write_text(const fs::path& p, const std::string& text) { std::ofstream(p, std::ios::binary) << text; }

// The host's check: a verdict per BIOS path ("" is the built-in BIOS).
struct FakeBios {
  std::map<std::string, KelvaneLauncherCBiosVerify> verdicts;
  std::map<std::string, int> results;  // 0: the check itself failed
};

int fake_verify_ex(void* user, const char* bios, const char* /*game*/, KelvaneLauncherCBiosVerify* r) {
  auto* fake = static_cast<FakeBios*>(user);
  auto res = fake->results.find(bios);
  if (res != fake->results.end() && res->second == 0) return 0;
  auto it = fake->verdicts.find(bios);
  if (it == fake->verdicts.end()) return 0;
  *r = it->second;
  return 1;
}

KelvaneLauncherCBiosVerify verdict(int ok, int needs_prepare, const char* message) {
  KelvaneLauncherCBiosVerify r{};
  r.ok = ok;
  r.needs_prepare = needs_prepare;
  kelvane_copy_text(r.message, sizeof r.message, message);
  return r;
}

// The BIOS prepare callback: its answer and the gates it waits on.
std::atomic<int> g_prepare_answer{0};
std::atomic<int> g_gate{0};
std::atomic<bool> g_gated{false};

int fake_prepare(const char* /*bios*/, char* error, int error_size, KelvaneProgressFn progress, void* user) {
  if (g_gated) {
    progress(user, 0.5f, "half");
    while (g_gate.load() < 1) std::this_thread::yield();
    progress(user, -1.0f, "later");
    while (g_gate.load() < 2) std::this_thread::yield();
  }
  if (!g_prepare_answer) kelvane_copy_text(error, error_size, "");
  return g_prepare_answer;
}

class LauncherBiosTest : public LauncherFolderTest {
 protected:
  void SetUp() override {
    LauncherFolderTest::SetUp();
    g_gated = false;
    g_gate = 0;
    g_prepare_answer = 0;
  }

  // A PlayStation record whose BIOS can be chosen, with setup tools.
  std::unique_ptr<LauncherModel> model(bool setup_tools, bool prepare) {
    game = KelvaneLauncherCGameInfo{};
    game.platform_name = "PLAYSTATION";
    game.bios_selectable = 1;
    game.bios_verify_ex = fake_verify_ex;
    game.bios_verify_user = &fake;
    game.setup_tools_present = setup_tools ? 1 : 0;
    if (prepare) game.bios_prepare = fake_prepare;
    auto m = std::make_unique<LauncherModel>();
    launcher_model_init(m.get(), nullptr, &game, nullptr);
    m->setup_open = 0;
    return m;
  }

  FakeBios fake;
  KelvaneLauncherCGameInfo game{};
};

}  // namespace

TEST_F(LauncherBiosTest, TakeRejectOrHoldAChosenFile) {
  fake.verdicts[""] = verdict(1, 0, "");
  fake.verdicts[(dir / "good.bin").string()] = verdict(1, 0, "SCPH-1001 (CRC OK, ready).");
  fake.verdicts[(dir / "bad.bin").string()] = verdict(0, 0, "");
  fake.verdicts[(dir / "retail.bin").string()] = verdict(1, 1, "");
  auto m = model(true, true);
  EXPECT_EQ(m->bios_ok, 1);
  EXPECT_STREQ(m->bios_status, "Using OpenBIOS.");

  // A relative choice is taken as its absolute path and remembered.
  launcher_model_request_bios_path(m.get(), "good.bin");
  EXPECT_EQ(std::string(m->settings.bios_path), (dir / "good.bin").string());
  EXPECT_STREQ(m->bios_status, "SCPH-1001 (CRC OK, ready).");
  EXPECT_EQ(read_text(dir / "bios.cfg"), (dir / "good.bin").string() + "\n");
  EXPECT_EQ(read_text(dir / "exe" / "bios.cfg"), (dir / "good.bin").string() + "\n");

  // Rejected: the path stays.
  launcher_model_request_bios_path(m.get(), (dir / "bad.bin").c_str());
  EXPECT_STREQ(m->bios_status, "That file is not a usable BIOS.");
  EXPECT_EQ(m->bios_error, 1);
  EXPECT_EQ(std::string(m->settings.bios_path), (dir / "good.bin").string());

  // Another spelling is another file here, and the check does not know it.
  launcher_model_request_bios_path(m.get(), (dir / "GOOD.bin").c_str());
  EXPECT_EQ(m->bios_confirm_open, 1);
  EXPECT_STREQ(m->bios_status, "BIOS verification failed.");
  launcher_model_bios_confirm_cancel(m.get());
  EXPECT_EQ(m->bios_pending_path[0], 0);

  // Needs preparing, outside the setup: held for confirmation.
  launcher_model_request_bios_path(m.get(), (dir / "retail.bin").c_str());
  EXPECT_EQ(m->bios_confirm_open, 1);
  EXPECT_EQ(std::string(m->bios_pending_path), (dir / "retail.bin").string());
  EXPECT_EQ(std::string(m->settings.bios_path), (dir / "good.bin").string());
  EXPECT_NE(std::strstr(m->bios_status, "not compiled into the current build"), nullptr);
  launcher_model_bios_confirm_cancel(m.get());

  // Inside the setup: switched at once, the previous path kept.
  m->setup_open = 1;
  launcher_model_request_bios_path(m.get(), (dir / "retail.bin").c_str());
  EXPECT_EQ(m->bios_confirm_open, 0);
  EXPECT_EQ(m->bios_switch_pending, 1);
  EXPECT_EQ(std::string(m->settings.bios_path), (dir / "retail.bin").string());
  EXPECT_EQ(std::string(m->bios_previous_path), (dir / "good.bin").string());
  EXPECT_EQ(m->bios_needs_prepare, 1);

  // The built-in BIOS: the sidecars forget the file.
  launcher_model_request_bios_path(m.get(), "");
  EXPECT_EQ(m->settings.bios_path[0], 0);
  EXPECT_EQ(m->bios_switch_pending, 0);
  EXPECT_STREQ(m->bios_status, "Using OpenBIOS.");
  EXPECT_FALSE(fs::exists(dir / "bios.cfg"));
  EXPECT_FALSE(fs::exists(dir / "exe" / "bios.cfg"));

  // A path too long to keep whole is refused, never cut.
  const std::string deep = "/" + std::string(520, 'b') + ".bin";
  launcher_model_request_bios_path(m.get(), deep.c_str());
  EXPECT_EQ(m->settings.bios_path[0], 0);
  EXPECT_EQ(m->bios_error, 1);
}

TEST_F(LauncherBiosTest, PrepareJobCommitsOrRevertsTheSwitch) {
  fake.verdicts[""] = verdict(1, 0, "");
  fake.verdicts[(dir / "good.bin").string()] = verdict(1, 0, "ok");
  fake.verdicts[(dir / "retail.bin").string()] = verdict(1, 1, "needs preparing");
  struct Case {
    int answer;
    const char* bios_after;
    const char* error;
    const char* status;
  } cases[] = {{0, "good.bin", "BIOS prepare failed.", ""}, {1, "retail.bin", "", "BIOS ready."}};
  for (const Case& c : cases) {
    auto m = model(true, true);
    launcher_model_request_bios_path(m.get(), (dir / "good.bin").c_str());
    launcher_model_request_bios_path(m.get(), (dir / "retail.bin").c_str());
    ASSERT_EQ(m->bios_confirm_open, 1);
    g_prepare_answer = c.answer;
    g_gated = true;
    g_gate = 0;
    launcher_model_bios_confirm_accept(m.get());
    ASSERT_EQ(m->job_busy, 1);
    EXPECT_STREQ(m->job_title, "Prepare this BIOS");
    EXPECT_STREQ(m->job_status, "Compiling your BIOS for this build…");
    EXPECT_EQ(m->bios_switch_pending, 1);
    // A second job cannot start while this one runs.
    launcher_model_start_prepare_disc(m.get());
    EXPECT_STREQ(m->setup_error, "");
    EXPECT_STREQ(m->job_status, "Compiling your BIOS for this build…");

    // The bar follows a fraction; a report without one changes only the text.
    for (long i = 0; i < 100000000 && std::strcmp(m->job_status, "half"); ++i) launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    g_gate = 1;
    for (long i = 0; i < 100000000 && std::strcmp(m->job_status, "later"); ++i)
      launcher_model_poll_prepare_disc(m.get());
    EXPECT_FLOAT_EQ(m->job_progress, 0.5f);
    g_gate = 2;
    run_job(m.get());

    EXPECT_EQ(std::string(m->settings.bios_path), (dir / c.bios_after).string()) << c.answer;
    EXPECT_EQ(m->bios_switch_pending, 0);
    EXPECT_STREQ(m->setup_error, c.error);
    EXPECT_STREQ(m->job_status, c.status);
    EXPECT_EQ(m->job_title[0], 0);
    EXPECT_EQ(read_text(dir / "bios.cfg"), (dir / c.bios_after).string() + "\n");
  }
}

TEST_F(LauncherBiosTest, WithoutSetupToolsTheSwitchIsUndone) {
  fake.verdicts[""] = verdict(1, 0, "");
  fake.verdicts[(dir / "retail.bin").string()] = verdict(1, 1, "");
  auto m = model(false, false);
  launcher_model_request_bios_path(m.get(), (dir / "retail.bin").c_str());
  launcher_model_bios_confirm_accept(m.get());
  EXPECT_EQ(m->job_busy, 0);
  EXPECT_EQ(m->settings.bios_path[0], 0);
  EXPECT_EQ(m->bios_switch_pending, 0);
  EXPECT_STREQ(m->bios_status, "Using OpenBIOS.");
}

TEST_F(LauncherBiosTest, MissingCallbacksAndFailedChecks) {
  // The job record's own text when the slot is empty.
  auto m = model(true, false);
  launcher_model_start_job(m.get(), LAUNCHER_JOB_BIOS_PREPARE, "x.bin", "t", "s");
  run_job(m.get());
  EXPECT_STREQ(m->setup_error, "No BIOS prepare callback.");

  // A check that fails on the built-in BIOS leaves it unusable.
  fake.results[""] = 0;
  auto failed = model(true, false);
  EXPECT_EQ(failed->bios_ok, 0);
  EXPECT_STREQ(failed->bios_status, "BIOS verification failed.");
  EXPECT_TRUE(launcher_model_bios_missing(failed.get()));
}

// Without the host's check only a file of the console's BIOS size counts,
// and then with a warning.
TEST_F(LauncherBiosTest, WithoutACheckOnlyAFullSizeImageIsUsable) {
  write_text(dir / "full.bin", std::string(524288, '\0'));
  write_text(dir / "short.bin", std::string(1000, '\0'));
  struct Case {
    const char* name;
    int ok, warning;
    const char* status;
  } cases[] = {{"full.bin", 1, 1, "BIOS not checked; it may not run this game."},
               {"short.bin", 0, 0, "That file is not a usable BIOS."},
               {"gone.bin", 0, 0, "BIOS file not found."}};
  for (const Case& c : cases) {
    KelvaneLauncherCGameInfo g{};
    g.platform_name = "PLAYSTATION";
    g.bios_selectable = 1;
    LauncherModel m;
    launcher_model_init(&m, nullptr, &g, nullptr);
    EXPECT_STREQ(m.bios_status, "Using OpenBIOS.");
    launcher_model_request_bios_path(&m, c.name);
    EXPECT_EQ(std::string(m.settings.bios_path), (dir / c.name).string());
    EXPECT_EQ(m.bios_ok, c.ok) << c.name;
    EXPECT_EQ(m.bios_warning, c.warning) << c.name;
    EXPECT_STREQ(m.bios_status, c.status);
  }
}

TEST_F(LauncherBiosTest, SidecarsAndThePersistCallback) {
  static std::string seen;
  static const KelvaneLauncherCDiscEntry roster[3] = {{1, nullptr, "d1.cue"}, {2, nullptr, "d2.cue"}, {3, nullptr, "d3.cue"}};
  write_text(dir / "d1.cue", "x");
  auto m = model(true, false);
  m->disc_roster = roster;
  m->disc_count = 3;
  std::strcpy(m->rom_path, "d1.cue");
  std::strcpy(m->disc_paths[1], "/elsewhere/two.cue");
  std::strcpy(m->settings.bios_path, "/b/scph.bin");
  m->persist_discs = [](void*, const char* const* discs, int count, const char* bios) {
    seen = std::to_string(count) + ":" + discs[0] + "," + discs[1] + "," + discs[2] + ":" + bios;
    return 1;
  };
  std::strcpy(m->relaunch_path, (dir / "new" / "tavrun").c_str());
  fs::create_directories(dir / "new");
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(read_text(dir / "disc.cfg"), "d1.cue\n/elsewhere/two.cue\nd3.cue\n");
  EXPECT_EQ(read_text(dir / "rom.cfg"), "d1.cue\n");
  EXPECT_EQ(read_text(dir / "new" / "bios.cfg"), "/b/scph.bin\n");
  EXPECT_EQ(seen, "3:d1.cue,/elsewhere/two.cue,d3.cue:/b/scph.bin");

  // No image of the set is there: disc.cfg names the game file.
  fs::remove(dir / "d1.cue");
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(read_text(dir / "disc.cfg"), "d1.cue\n");

  // Skipped files are neither written nor removed; the host still hears.
  m->skip_sidecar_files = 1;
  std::strcpy(m->settings.bios_path, "/b/other.bin");
  seen.clear();
  lm_persist_setup_sidecars(m.get());
  EXPECT_EQ(read_text(dir / "bios.cfg"), "/b/scph.bin\n");
  EXPECT_EQ(seen, "3:d1.cue,/elsewhere/two.cue,d3.cue:/b/other.bin");
}

TEST_F(LauncherBiosTest, ImportKeepsABackupAndIgnoresStaleTemporaryFiles) {
  const fs::path dest = dir / "save.srm";
  write_text(dir / "first.srm", "first");
  write_text(dir / "second.srm", "second");
  ASSERT_EQ(lm_import_file_atomic((dir / "first.srm").c_str(), dest.c_str()), 1);
  EXPECT_EQ(read_text(dest), "first");
  EXPECT_FALSE(fs::exists(dir / "save.srm.bak"));

  // A temporary file left by an earlier crash stays as it is and does not
  // block the import.
  write_text(dir / "save.srm.import.tmp", "stale");
  ASSERT_EQ(lm_import_file_atomic((dir / "second.srm").c_str(), dest.c_str()), 1);
  EXPECT_EQ(read_text(dest), "second");
  EXPECT_EQ(read_text(dir / "save.srm.bak"), "first");
  EXPECT_EQ(read_text(dir / "save.srm.import.tmp"), "stale");

  // A source that cannot be read changes nothing and leaves nothing behind.
  EXPECT_EQ(lm_import_file_atomic((dir / "missing.srm").c_str(), dest.c_str()), 0);
  EXPECT_EQ(lm_import_file_atomic(dir.c_str(), dest.c_str()), 0);
  EXPECT_EQ(read_text(dest), "second");
  int files = 0;
  for (const auto& e : fs::directory_iterator(dir))
    if (e.path().filename().string().rfind("save.srm.", 0) == 0) ++files;
  EXPECT_EQ(files, 2);  // the backup and the stale file, no new temporary

  unsigned char* data = nullptr;
  size_t size = 99;
  write_text(dir / "empty", "");
  ASSERT_EQ(lm_read_whole_file((dir / "empty").c_str(), &data, &size), 1);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(size, 0u);
  std::free(data);

  EXPECT_TRUE(lps_streq_ci("PLAYSTATION", "playstation"));
  EXPECT_FALSE(lps_streq_ci("\xC3\x89", "\xC3\xA9"));
  EXPECT_FALSE(lps_streq_ci("PLAYSTATION", "PLAYSTATION 2"));
  EXPECT_EQ(lm_same_cache_name("/a/ROM.cfg", "c:\\x\\rom.CFG"), 1);
  EXPECT_EQ(lm_same_cache_name("", "rom.cfg"), 0);
}

TEST_F(LauncherBiosTest, SwapSeatsExchangesPlayersOneAndTwo) {
  auto m = model(false, false);
  m->settings.player_source[0] = 3;
  m->settings.player_source[1] = 2;
  std::strcpy(m->settings.pad_guid[1], "030000005e0400008e02000010010000");
  m->pad_instance[0] = -1;
  m->pad_instance[1] = 4;
  std::strcpy(m->pad_name[1], "Xbox 360 Controller");
  m->settings.player_source[2] = 1;
  swap_seats_0_1(m.get());
  EXPECT_EQ(m->settings.player_source[0], 2);
  EXPECT_EQ(m->settings.player_source[1], 3);
  EXPECT_STREQ(m->settings.pad_guid[0], "030000005e0400008e02000010010000");
  EXPECT_EQ(m->settings.pad_guid[1][0], 0);
  EXPECT_EQ(m->pad_instance[0], 4);
  EXPECT_STREQ(m->pad_name[0], "Xbox 360 Controller");
  EXPECT_EQ(m->settings.player_source[2], 1);
}

namespace {

// The check byte by hand: v = d0 ^ 0x5A, then v = (v * 0x1D) ^ d for the
// rest, modulo 256.
uint8_t hand_check(const std::vector<int>& d) {
  unsigned v = (d[0] ^ 0x5A) & 0xFF;
  for (size_t i = 1; i < d.size(); ++i) v = ((v * 0x1D) & 0xFF) ^ static_cast<unsigned>(d[i]);
  return static_cast<uint8_t>(v);
}

}  // namespace

using LauncherPasswordTest = LauncherFolderTest;

TEST_F(LauncherPasswordTest, SaveRecordIsWrittenReadAndChecked) {
  const std::string save = (dir / "game.sav").string();
  write_text(save, std::string(100, 'x'));
  LauncherModel m;
  KelvaneLauncherCGameInfo g{};
  g.password_save_path = save.c_str();
  launcher_model_init(&m, nullptr, &g, nullptr);
  EXPECT_STREQ(m.password_text, "");
  struct Case {
    const char* typed;
    const char* shown;
  } cases[] = {{"1234-5678-1234", "1234-5678-1234"},
               {"8765 4321 8765", "8765-4321-8765"},
               {"1234-5678-123", "8765-4321-8765"},      // eleven digits: the previous one stays
               {"1234-5678-1239", "8765-4321-8765"},     // a 9
               {"1234-5678-12345", "8765-4321-8765"}};   // thirteen
  for (const Case& c : cases) {
    launcher_model_password_commit(&m, c.typed);
    EXPECT_STREQ(m.password_text, c.shown) << c.typed;
  }
  const std::string bytes = read_text(save);
  ASSERT_EQ(bytes.size(), 2048u);
  EXPECT_EQ(bytes.substr(22, 78), std::string(78, 'x'));  // the rest of the save is kept
  EXPECT_EQ(static_cast<uint8_t>(bytes[21]), hand_check({8, 7, 6, 5, 4, 3, 2, 1, 8, 7, 6, 5}));

  // A record of another version shows nothing; an offset past the end
  // extends the file to hold the record.
  std::string changed = bytes;
  changed[8] = 2;
  write_text(save, changed);
  launcher_model_password_reload(&m);
  EXPECT_STREQ(m.password_text, "");
  m.password_save_offset = 3000;
  launcher_model_password_commit(&m, "111122223333");
  EXPECT_EQ(read_text(save).size(), 3022u);
  EXPECT_STREQ(m.password_text, "1111-2222-3333");
}

TEST_F(LauncherPasswordTest, TextFileLine) {
  const std::string path = (dir / "password.txt").string();
  write_text(path, "ABCD-EFGH\r\n");
  KelvaneLauncherCGameInfo g{};
  g.password_text_path = path.c_str();
  LauncherModel m;
  launcher_model_init(&m, nullptr, &g, nullptr);
  EXPECT_STREQ(m.password_text, "ABCD-EFGH");
  launcher_model_password_commit(&m, "NEW 1");
  EXPECT_EQ(read_text(path), "NEW 1\n");
  EXPECT_STREQ(m.password_text, "NEW 1");
}
