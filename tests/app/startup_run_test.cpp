// The program's start-up, run and shutdown, with a small test ROM of ours
// translated as the built-in BIOS (tests/app/boot_rom): each case runs the
// entry in a child process with a folder of its own beside the "executable"
// and checks its log lines, exit code and the files it leaves.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "../support/stb_image_impl.h"

#include "../support/xvfb.h"
#include "disc_image_builder.h"
#include "startup_child.h"
#include "app/launcher_bridge.h"
#include "app/refuse.h"

namespace fs = std::filesystem;

namespace {

// The least game.toml: the game, its local EXE and the code generator's
// inputs (which the loader requires). Keys for [game] are appended after it.
constexpr const char kRecompiler[] = "[recompiler]\nseeds = \"game.syms\"\n";
std::string game_toml(const std::string& id, const std::string& game_extra = "", const std::string& tables = "") {
  return kRecompiler + tables + "[game]\nname = \"Start-up Test\"\nid = \"" + id + "\"\nexe = \"game.exe\"\n" + game_extra;
}
const std::string kGameToml = game_toml("SLUS-01234");

// The files a folder holds, recursively, by relative name.
std::set<std::string> tree(const fs::path& dir) {
  std::set<std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    out.insert(fs::relative(it->path(), dir).string());
  return out;
}

// A refused start leaves only its run report in the working folder; the
// report names the refusal and the exit origin. The other files of dir.
std::set<std::string> besides_refusal_report(const fs::path& dir, const std::string& kind) {
  std::set<std::string> files = tree(dir);
  std::ifstream in(dir / "psx_last_run_report.json");
  const std::string report((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(report.find("\"exit_origin\": \"start_refused\""), std::string::npos) << report.substr(0, 400);
  EXPECT_NE(report.find("\"start_refused\": {\"kind\": \"" + kind + "\", \"title\": \""), std::string::npos) << report.substr(0, 2000);
  files.erase("psx_last_run_report.json");
  return files;
}

class StartupRun : public testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "tav_startup_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    fs::create_directories(exe_dir());
    fs::create_directories(work_dir());
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  fs::path exe_dir() const { return root_ / "exe"; }
  fs::path work_dir() const { return root_ / "work"; }
  fs::path saves() const { return work_dir() / "saves"; }
  void install_rom() {
    fs::create_directories(exe_dir() / "bios");
    fs::copy_file(BOOT_ROM, exe_dir() / "bios" / "openbios.bin", fs::copy_options::overwrite_existing);
  }
  // game.toml beside the "executable", with the game's local EXE.
  void write_game(const std::string& toml) {
    write(exe_dir() / "game.toml", toml);
    discfix::write_file(exe_dir() / "game.exe", discfix::psx_exe(6000));
  }
  void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }
  // The standard synthetic disc (boot serial SLUS-01234) as disc.cue/.bin in
  // a folder of the test; the cue's path.
  fs::path make_disc(const std::string& folder = "disc") {
    const fs::path dir = root_ / folder;
    fs::create_directories(dir);
    const discfix::Bytes iso = discfix::build_iso9660(discfix::standard_files(), 64);
    discfix::write_file(dir / "disc.bin", discfix::raw_mode2_track(iso, 0));
    discfix::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
    return dir / "disc.cue";
  }
  ChildRun run(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env = {},
               std::function<bool(pid_t)> watch = {}) {
    ChildSpec child;
    child.exe_dir = exe_dir();
    child.cwd = work_dir();
    child.args = std::move(args);
    child.env = std::move(env);
    child.while_running = std::move(watch);
    return run_tavrun_child(child);
  }
  fs::path root_;
};

// ---- Refusals: the log line, exit code 1, nothing written ----

TEST_F(StartupRun, WithoutTheBundledBiosTheStartIsRefused) {
  const ChildRun r = run({"--headless"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS), but the bundled image is "
                       "missing or does not match."),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: no BIOS selected; exiting.")) << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (no_bios)")) << r.err;
  EXPECT_TRUE(besides_refusal_report(work_dir(), "no_bios").empty());
  EXPECT_TRUE(tree(exe_dir()).empty());
}

TEST_F(StartupRun, AGameWithoutADiscIsRefused) {
  install_rom();
  write_game(kGameToml);
  const ChildRun r = run({"--headless"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r.err, "tavrun: headless \xE2\x80\x94 cannot prompt for 'Select Start-up Test disc image (.cue "
                              "/ .bin / .img / .iso / .car / .chd)'.") ||
              r.err.find("cannot prompt") != std::string::npos)
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: no disc image selected; exiting.")) << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (no_disc)")) << r.err;
  EXPECT_TRUE(besides_refusal_report(work_dir(), "no_disc").empty());
  EXPECT_EQ(tree(exe_dir()), (std::set<std::string>{"bios", "bios/openbios.bin", "game.exe", "game.toml"}));
}

TEST_F(StartupRun, TheWrongDiscIsRefusedWithTheSerialsInTheSentence) {
  install_rom();
  write_game(game_toml("slus_678.90"));
  const ChildRun r = run({"--headless", "--disc", make_disc().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r.err, "Disc verification failed: This disc is SLUS-01234. This build needs SLUS-67890."))
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (wrong_disc)")) << r.err;
  EXPECT_TRUE(besides_refusal_report(work_dir(), "wrong_disc").empty());
}

// The game.toml found beside the program is named as that file, and the
// start refused as every other refusal is (the line and the report).
TEST_F(StartupRun, AnUnreadableGameTomlIsNamedAndRefused) {
  install_rom();
  write_game("[game\nname = \"broken\n");
  const ChildRun r = run({"--headless"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tavrun: " + (exe_dir() / "game.toml").string() + " could not be read: "), std::string::npos)
      << r.err;
  EXPECT_EQ(r.err.find("--game"), std::string::npos) << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (config_unreadable)")) << r.err;
  EXPECT_TRUE(besides_refusal_report(work_dir(), "config_unreadable").empty());
}

// A build whose only BIOS is its own runs nothing else: a ROM file that is
// not the image it was compiled from is refused.
TEST_F(StartupRun, ABundledBiosThatDoesNotMatchIsRefused) {
  write(exe_dir() / "bios" / "openbios.bin", std::string(524288, 'x'));
  const ChildRun r = run({"--headless", "--bios", (work_dir() / "mine.bin").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r.err, "tavrun: --bios " + (work_dir() / "mine.bin").string() +
                                  " ignored: this build boots only its own BIOS"))
      << r.err;
  EXPECT_NE(r.err.find("Bundled BIOS Missing: This build ships its own BIOS (OPENBIOS)"), std::string::npos) << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (no_bios)")) << r.err;
  EXPECT_TRUE(besides_refusal_report(work_dir(), "no_bios").empty());
}

// Without the built-in BIOS (game.toml [runtime] openbios = false) the
// player's file is used; one that matches no backend names its size and
// CRC-32 and the images this build accepts.
TEST_F(StartupRun, AMismatchedBiosWithoutTheBuiltInOneIsRefused) {
  install_rom();
  write_game(game_toml("SLUS-01234", "", "[runtime]\nopenbios = false\n"));
  write(work_dir() / "other.bin", std::string(524288, 'x'));
  const ChildRun r = run({"--headless", "--disc", make_disc().string(), "--bios", (work_dir() / "other.bin").string()});
  EXPECT_EQ(r.exit_code, 1);
  // CRC-32 of 524288 bytes of 0x78, computed independently (zlib.crc32).
  EXPECT_NE(r.err.find("BIOS Mismatch: That BIOS (524288 bytes, CRC32 A1DA887F) is not an image this build was "
                       "compiled from.\n\nThis build accepts: (this build ships its own BIOS)\n\nThe compiled-in "
                       "code would execute against mismatched data and crash."),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (no_bios)")) << r.err;
  EXPECT_EQ(besides_refusal_report(work_dir(), "no_bios"), (std::set<std::string>{"other.bin"}));
}

// A disc the drive's own reader cannot lay out is named once with the
// reader's reason and refused before the machine starts: no "will try to
// run it anyway", no "found and verified", no empty drive.
TEST_F(StartupRun, ADiscTheDriveCannotMountIsRefusedWithItsReason) {
  install_rom();
  write_game(kGameToml);
  const fs::path folder = make_disc().parent_path();
  discfix::write_file(folder / "empty.bin", {});
  struct Case {
    const char* name;
    const char* cue;  // null: the file itself
    std::string reason;
  } cases[] = {
      // The sheet's data file is there and verifies, but the sheet gives it
      // two sector sizes, which the drive's reader refuses to lay out.
      {"sizes.cue",
       "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n"
       "  TRACK 02 MODE1/2048\n    INDEX 01 00:10:00\n",
       "track file " + (folder / "disc.bin").string() + " has conflicting or unsupported sector sizes"},
      {"empty.bin", nullptr, "track file " + (folder / "empty.bin").string() + " is empty"},
      {"gone.cue", "FILE \"gone.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n",
       "track file " + (folder / "gone.bin").string() + ": cannot open: No such file or directory"},
  };
  for (const Case& c : cases) {
    const fs::path disc = folder / c.name;
    if (c.cue) discfix::write_text(disc, c.cue);
    const ChildRun r = run({"--headless", "--disc", disc.string()});
    EXPECT_EQ(r.exit_code, 1) << c.name << r.err << r.out;
    const std::string line = "Disc Image Unusable: The CD-ROM drive cannot read this disc image (" + c.reason;
    EXPECT_NE(r.err.find(line), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find("Disc Image Unusable"), r.err.rfind("Disc Image Unusable")) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find("), so the game cannot start.\n\nSelected path:\n" + disc.string()), std::string::npos)
        << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find("try to run it anyway"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_EQ(r.err.find("found and verified"), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_TRUE(has_line(r.err, "tavrun: start refused (disc_unusable)")) << c.name << "\n" << r.err;
    EXPECT_TRUE(besides_refusal_report(work_dir(), "disc_unusable").empty()) << c.name;
  }
}

TEST_F(StartupRun, ASecondProgramOfTheSetIsRefusedAsAlreadyRunning) {
  install_rom();
  const std::string disc = make_disc().string();
  write_game(game_toml("SLUS-01234", "discs = [\"" + disc + "\"]\nprogram_discs = [1]\n"));
  fs::create_directories(saves());
  // Another program of the set holds the lock in the saves folder.
  const int fd = open((saves() / ".program-set.lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
  const ChildRun r = run({"--headless", "--disc", disc, "--memcard-dir", saves().string()});
  close(fd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r.err, "Already running: Another program of this game is running from this folder. They share "
                              "the same memory cards, so only one can run at a time.\n\nClose the other one, then "
                              "start this one again."))
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (already_running)")) << r.err;
  EXPECT_EQ(tree(saves()), (std::set<std::string>{".program-set.lock"}));  // no card file made
}

TEST_F(StartupRun, AWindowedStartWithoutAWindowSystemIsRefused) {
  install_rom();
  const ChildRun r = run({"--no-launcher", "--memcard-dir", saves().string()}, {{"SDL_VIDEODRIVER", "x11"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("SDL_Init failed: "), std::string::npos) << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (video_init)")) << r.err;
  EXPECT_TRUE(tree(saves()).count("card1.mcd")) << "the cards were bound before the window";
}

TEST_F(StartupRun, AMemoryCardFolderBelowAFileIsRefused) {
  install_rom();
  write(work_dir() / "file", "x");
  const ChildRun r = run({"--headless", "--memcard-dir", (work_dir() / "file" / "cards").string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tavrun: cannot create --memcard-dir " + (work_dir() / "file" / "cards").string()),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (memcard_dir)")) << r.err;
}

TEST_F(StartupRun, ADiscOtherThanTheRequiredReleaseIsRefused) {
  install_rom();
  write_game(game_toml("SLUS-01234", "required_disc_sha256 = [\"" + std::string(64, '0') + "\"]\n"));
  const ChildRun r = run({"--headless", "--disc", make_disc().string()});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.err.find("tavrun: Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                       "Disc SHA-256: "),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (disc_content)")) << r.err;
  EXPECT_TRUE(besides_refusal_report(work_dir(), "disc_content").empty());
}

// The withdrawn precision switches stop the program before anything is
// logged; the values that mean "off" let it start.
TEST_F(StartupRun, WithdrawnPrecisionSwitches) {
  struct Case {
    const char* name;
    const char* value;
    bool stops;
  } cases[] = {{"PSX_PGXP_DATAFLOW", "yes", true},    {"PSX_PGXP_DATAFLOW", "1", true},
               {"PSX_PGXP_DATAFLOW", "enabled", true}, {"PSX_PGXP_DATAFLOW", "OFF", false},
               {"PSX_PGXP_DATAFLOW", "False", false},  {"PSX_PGXP_DATAFLOW", "0", false},
               {"PSX_NATIVE_PRECISION_SLICES", "on", true}};
  for (const Case& c : cases) {
    const ChildRun r = run({"--headless"}, {{c.name, c.value}});
    EXPECT_EQ(r.exit_code, 1) << c.name << "=" << c.value;  // without a BIOS the start ends anyway
    const bool stopped = r.err.find("Deprecated PGXP method: " + std::string(c.name) + " is DEPRECATED and disabled.") !=
                         std::string::npos;
    EXPECT_EQ(stopped, c.stops) << c.name << "=" << c.value << "\n" << r.err;
    EXPECT_EQ(r.err.find("tavrun: main() entered") == std::string::npos, c.stops) << r.err;
  }
  const ChildRun both = run({"--headless"}, {{"PSX_NATIVE_PRECISION_SLICES", "1"}, {"PSX_PGXP_OPERATIONS", "1"}});
  EXPECT_NE(both.err.find("PSX_NATIVE_PRECISION_SLICES is DEPRECATED"), std::string::npos);
  EXPECT_EQ(both.err.find("PSX_PGXP_OPERATIONS is DEPRECATED"), std::string::npos);
}

// Headless OpenGL validation runs on the OpenGL renderer or not at all:
// with a context (SDL's offscreen driver makes one without a display, on
// Mesa's software rasteriser) the run draws through it; without one it ends
// with its refusal, never on the software renderer. The child is held to
// the offscreen driver and the software rasteriser, so a machine's render
// node or other video drivers do not change what is tested.
TEST_F(StartupRun, HeadlessOpenGlValidationHasNoFallback) {
  install_rom();
  ChildSpec child;
  child.exe_dir = exe_dir();
  child.cwd = work_dir();
  child.args = {"--headless-opengl", "--memcard-dir", saves().string()};
  child.env = {{"PSX_EXIT_AFTER_FRAMES", "5"}, {"SDL_VIDEODRIVER", "offscreen"}, {"LIBGL_ALWAYS_SOFTWARE", "1"}};
  child.timeout_ms = 180000;  // a loaded machine under the sanitizers
  child.ignore_leaks = true;  // Mesa's drivers, unloaded before exit
  const ChildRun r = run_tavrun_child(child);
  ASSERT_FALSE(r.timed_out) << r.out << r.err;
  SCOPED_TRACE("exit " + std::to_string(r.exit_code) + "\n" + r.out + r.err);
  if (r.exit_code == 0) {
    EXPECT_TRUE(has_line(r.out, "tavrun: hidden OpenGL context ready (internal scale 1x)")) << r.out;
    EXPECT_TRUE(has_line(r.out, "tavrun: frame limit reached after 5 frames (PSX_EXIT_AFTER_FRAMES)")) << r.out;
  } else {
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(has_line(r.err, "tavrun: hidden OpenGL validation unavailable; refusing fallback") ||
                r.err.find("tavrun: hidden OpenGL SDL init failed: ") != std::string::npos)
        << r.err;
  }
  EXPECT_EQ(r.out.find("tavrun: renderer = software"), std::string::npos);
}

// A match needs a verified disc and an address; this build has no netplay
// library, so even a match that passes them ends with its start failure.
TEST_F(StartupRun, NetplayRefusalsAndTheMissingLibrary) {
  install_rom();
  const ChildRun no_disc = run({"--headless", "--netplay", "--memcard-dir", saves().string()});
  EXPECT_EQ(no_disc.exit_code, 1);
  EXPECT_TRUE(has_line(no_disc.err, "tavrun: start refused (netplay_disc)")) << no_disc.err;
  const std::string disc = make_disc().string();
  const ChildRun no_bind = run({"--headless", "--disc", disc, "--net-bind", "", "--memcard-dir", saves().string()});
  EXPECT_EQ(no_bind.exit_code, 1);
  EXPECT_TRUE(has_line(no_bind.err, "tavrun: start refused (netplay_address)")) << no_bind.err;
  const ChildRun start = run({"--headless", "--disc", disc, "--net-peer", "10.0.0.2:7777", "--memcard-dir",
                              saves().string()});
  EXPECT_EQ(start.exit_code, 1);
  EXPECT_NE(start.err.find("tavrun: netplay start failed (-1)"), std::string::npos) << start.err;
  EXPECT_NE(start.err.find("This build has no netplay: it was built without the netplay library."), std::string::npos);
  // A match simulates on the software rasteriser (headless: no OpenGL
  // present beside it).
  EXPECT_TRUE(has_line(start.out, "tavrun: renderer backend requested: software (netplay sim)")) << start.out;
}

// A launcher stand-in for the child: each call prints what it was asked
// ("launcher call N open_netplay=X") and answers from a script: play with a
// netplay match handed over, play offline, or closed.
enum class Answer { kMatch, kPlay, kClose };
std::vector<Answer> g_script;
int g_launcher_calls = 0;
int g_match_renderer = 0;

int scripted_launcher(const char*, KelvaneLauncherCSettings* k, const KelvaneLauncherCGameInfo* g, const char*,
                      const char*, char*, int) {
  const int n = g_launcher_calls++;
  std::printf("launcher call %d open_netplay=%d\n", n + 1, g->open_netplay);
  std::fflush(stdout);
  const Answer a = n < static_cast<int>(g_script.size()) ? g_script[static_cast<size_t>(n)] : Answer::kClose;
  if (a == Answer::kClose) return 1;
  if (a == Answer::kMatch) {
    k->renderer_index = g_match_renderer;
    k->netplay_launch.valid = 1;
    k->netplay_launch.slot = 1;
    std::snprintf(k->netplay_launch.bind, sizeof k->netplay_launch.bind, "0.0.0.0:7000");
    std::snprintf(k->netplay_launch.peer, sizeof k->netplay_launch.peer, "10.0.0.2:7000");
  }
  return 0;
}
void keep_sdl(int) {}
const AppLauncherOps kScriptedLauncher = {scripted_launcher, keep_sdl, nullptr, nullptr};

// A --disc that does not exist, at a window system, is refused as a
// headless start refuses it: exit 1 with the reason in a dialog, and no
// launcher (which showed the previous disc as verified and closed with 0).
int print_dialog(const char* title, const char* text) {
  std::printf("dialog: %s | %s\n", title, text);
  std::fflush(stdout);
  return 1;
}

TEST_F(StartupRun, AMissingDiscGivenWithAWindowIsRefusedBeforeTheLauncher) {
  install_rom();
  const std::string missing = (work_dir() / "gone.cue").string();
  ChildSpec child;
  child.exe_dir = exe_dir();
  child.cwd = work_dir();
  child.args = {"--launcher", "--disc", missing, "--memcard-dir", saves().string()};
  // A display name is all the dialog asks of the window system here: the
  // dialog goes to the test's sink and the launcher is the stand-in.
  child.env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"DISPLAY", ":99"}};
  child.unset = {"PSX_NO_LAUNCHER"};
  child.ignore_leaks = true;
  child.before_main = [] {
    g_script = {Answer::kClose};
    app_launcher_install(&kScriptedLauncher);
    psx_message_box_set_sink(print_dialog);
  };
  const ChildRun r = run_tavrun_child(child);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (disc_unusable)")) << r.err;
  EXPECT_EQ(r.out.find("launcher call"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("dialog: Disc Image Unusable | The CD-ROM drive cannot read this disc image (the disc image "
                       "does not exist), so the game cannot start.\n\nSelected path:\n" + missing),
            std::string::npos)
      << r.out;
}

// --renderer vulkan: the launcher's renderer row offers Vulkan (game.toml
// here does not) and shows it; what the player leaves in the row runs, so
// a switch to OpenGL in the window wins over the command line.
int g_row_answer = -1;
int renderer_row_launcher(const char*, KelvaneLauncherCSettings* k, const KelvaneLauncherCGameInfo* g, const char*,
                          const char*, char*, int) {
  std::printf("renderer row %d of %d\n", k->renderer_index, g->renderer_count);
  std::fflush(stdout);
  if (g_row_answer >= 0) k->renderer_index = g_row_answer;
  return 0;
}
const AppLauncherOps kRendererRowLauncher = {renderer_row_launcher, keep_sdl, nullptr, nullptr};

TEST_F(StartupRun, TheRendererRowShowsAndOffersTheCommandLinesRenderer) {
  install_rom();
  const std::string disc = make_disc().string();
  const struct {
    int answer;
    const char* requested;
  } cases[] = {{-1, "tavrun: renderer backend requested: vulkan"}, {1, "tavrun: renderer backend requested: opengl"}};
  for (const auto& c : cases) {
    ChildSpec child;
    child.exe_dir = exe_dir();
    child.cwd = work_dir();
    child.args = {"--launcher", "--renderer", "vulkan", "--disc", disc, "--memcard-dir", saves().string()};
    child.env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"PSX_EXIT_AFTER_FRAMES", "2"}};
    child.unset = {"PSX_NO_LAUNCHER"};
    child.ignore_leaks = true;
    child.before_main = [answer = c.answer] {
      g_row_answer = answer;
      app_launcher_install(&kRendererRowLauncher);
    };
    const ChildRun r = run_tavrun_child(child);
    EXPECT_TRUE(has_line(r.out, "renderer row 2 of 3")) << r.out;
    EXPECT_NE((r.out + r.err).find(c.requested), std::string::npos) << c.answer << "\n" << r.out << r.err;
  }
}

// A game whose game.toml offers Vulkan, started with the launcher on a
// window system (a private X server): the renderer row lists Software,
// OpenGL and Vulkan. Where Vulkan starts (lavapipe) the row has no note and
// choosing Vulkan plays with it; without a Vulkan library the row says why
// Vulkan cannot start and that the game then starts with OpenGL, and
// choosing it plays with OpenGL.
int offer_row_launcher(const char*, KelvaneLauncherCSettings* k, const KelvaneLauncherCGameInfo* g, const char*,
                       const char*, char*, int) {
  std::printf("renderers:");
  for (int i = 0; i < g->renderer_count; ++i) std::printf(" [%s]", g->renderer_labels[i]);
  std::printf("\nnote: %s\n", g->renderer_note ? g->renderer_note : "");
  std::fflush(stdout);
  k->renderer_index = 2;
  return 0;
}
const AppLauncherOps kOfferRowLauncher = {offer_row_launcher, keep_sdl, nullptr, nullptr};

TEST_F(StartupRun, AGameThatOffersVulkanListsItAndSaysWhereItCannotStart) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  const char* icd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
  if (!fs::exists(icd)) {
    if (std::getenv("CI")) FAIL() << "lavapipe is missing in CI";
    GTEST_SKIP() << "no lavapipe ICD on this machine";
  }
  Xvfb x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  install_rom();
  write_game(game_toml("SLUS-01234", "", "[video]\noffer_vulkan = true\n"));
  const std::string disc = make_disc().string();
  const struct {
    const char* library;  // SDL_VULKAN_LIBRARY ("" the system's)
    const char* note;
    const char* active;
  } cases[] = {
      {"", "note: \n", "tavrun: Vulkan renderer active"},
      {"/nonexistent/libvulkan.so.1",
       "note: Vulkan cannot start on this machine: the Vulkan library could not be loaded (",
       "tavrun: OpenGL renderer active"},
  };
  for (const auto& c : cases) {
    ChildSpec child;
    child.exe_dir = exe_dir();
    child.cwd = work_dir();
    child.args = {"--launcher", "--disc", disc, "--memcard-dir", saves().string()};
    child.env = {{"DISPLAY", x.display()},
                 {"SDL_AUDIODRIVER", "dummy"},
                 {"VK_ICD_FILENAMES", icd},
                 {"PSX_HIDDEN_WINDOW", "1"},
                 {"PSX_EXIT_AFTER_FRAMES", "2"}};
    if (*c.library) child.env.push_back({"SDL_VULKAN_LIBRARY", c.library});
    child.unset = {"PSX_NO_LAUNCHER", "SDL_VIDEODRIVER"};
    child.ignore_leaks = true;
    child.before_main = [] { app_launcher_install(&kOfferRowLauncher); };
    const ChildRun r = run_tavrun_child(child);
    EXPECT_TRUE(has_line(r.out, "renderers: [Software] [OpenGL (Recommended)] [Vulkan]")) << r.out;
    EXPECT_NE(r.out.find(c.note), std::string::npos) << c.library << "\n" << r.out;
    if (*c.library)
      EXPECT_NE(r.out.find(". Choosing it starts the game with OpenGL.\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.active), std::string::npos) << c.library << "\n" << r.out << r.err;
  }
}

// A match the launcher hands over cannot start in this build: the failure
// is logged, the session is torn down and the same process runs the
// launcher again on its netplay pages, which can close (exit 0) or play.
TEST_F(StartupRun, AMatchFromTheLauncherGoesBackToItInTheSameProcess) {
  install_rom();
  const std::string disc = make_disc().string();
  struct Case {
    std::vector<Answer> script;
    int renderer;  // of the match
    const char* renderer_line;
    const char* last_line;
  };
  const Case cases[] = {
      {{Answer::kMatch, Answer::kClose}, 0, "tavrun: renderer backend requested: software (netplay sim)",
       "tavrun: launcher closed; exiting."},
      {{Answer::kMatch, Answer::kPlay}, 1, "tavrun: renderer backend requested: opengl (netplay dual-raster)",
       "tavrun: frame limit reached after 5 frames (PSX_EXIT_AFTER_FRAMES)"},
  };
  for (const Case& c : cases) {
    ChildSpec child;
    child.exe_dir = exe_dir();
    child.cwd = work_dir();
    child.args = {"--launcher", "--disc", disc, "--memcard-dir", saves().string()};
    child.env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"PSX_EXIT_AFTER_FRAMES", "5"}};
    child.unset = {"PSX_NO_LAUNCHER"};
    child.ignore_leaks = true;
    child.before_main = [script = c.script, renderer = c.renderer] {
      g_script = script;
      g_match_renderer = renderer;
      app_launcher_install(&kScriptedLauncher);
    };
    const ChildRun r = run_tavrun_child(child);
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_TRUE(has_line(r.out, "launcher call 1 open_netplay=0")) << r.out;
    EXPECT_TRUE(has_line(r.out, c.renderer_line)) << r.out;
    EXPECT_NE(r.err.find("tavrun: netplay start failed (-1) \xE2\x80\x94 This build has no netplay: it was built "
                         "without the netplay library. (slot=1 bind=0.0.0.0:7000 peer=10.0.0.2:7000)"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(has_line(r.out, "tavrun: netplay ended (netplay_start_failed) \xE2\x80\x94 returning to lobby"))
        << r.out;
    // The second call comes after the match's end, on the lobby pages.
    const size_t ended = r.out.find("returning to lobby"), again = r.out.find("launcher call 2 open_netplay=1");
    ASSERT_NE(again, std::string::npos) << r.out;
    EXPECT_LT(ended, again);
    EXPECT_EQ(r.out.find("launcher call 3"), std::string::npos) << r.out;
    EXPECT_TRUE(has_line(r.out, c.last_line)) << r.out << r.err;
    // Only the offline play after it booted the game, at native scale off
    // the netplay presentation.
    const size_t boots = r.out.find("tavrun runtime: executing from PC=");
    EXPECT_EQ(boots == std::string::npos, c.script[1] == Answer::kClose) << r.out;
    if (boots != std::string::npos) { EXPECT_LT(again, boots); }
  }
}

// Which start modes keep the launcher shut, with a disc given: the
// command line's hidden window does, as headless and --no-launcher do;
// PSX_HIDDEN_WINDOW alone only hides the game window (scripts that want no
// launcher say --no-launcher or PSX_NO_LAUNCHER), and --launcher wins over
// a hidden window. The stand-in launcher answers "closed".
TEST_F(StartupRun, HiddenWindowStartsAndTheLauncher) {
  install_rom();
  const std::string disc = make_disc().string();
  const struct Case {
    std::vector<std::string> args;
    std::vector<std::pair<std::string, std::string>> env;
    bool launcher;
  } cases[] = {
      {{"--hidden-window"}, {}, false},
      {{"--headless"}, {}, false},
      {{}, {{"PSX_HIDDEN_WINDOW", "1"}, {"PSX_NO_LAUNCHER", "0"}}, false},
      {{"--no-launcher"}, {{"PSX_HIDDEN_WINDOW", "1"}}, false},
      {{}, {{"PSX_HIDDEN_WINDOW", "1"}}, true},
      {{"--hidden-window", "--launcher"}, {}, true},
  };
  for (const Case& c : cases) {
    ChildSpec child;
    child.exe_dir = exe_dir();
    child.cwd = work_dir();
    child.args = c.args;
    for (const std::string& a : {std::string("--disc"), disc, std::string("--memcard-dir"), saves().string()})
      child.args.push_back(a);
    child.env = {{"SDL_VIDEODRIVER", "dummy"}, {"SDL_AUDIODRIVER", "dummy"}, {"PSX_EXIT_AFTER_FRAMES", "2"}};
    child.env.insert(child.env.end(), c.env.begin(), c.env.end());
    child.unset = {"PSX_NO_LAUNCHER"};
    child.ignore_leaks = true;
    child.before_main = [] {
      g_script = {Answer::kClose};
      app_launcher_install(&kScriptedLauncher);
    };
    const ChildRun r = run_tavrun_child(child);
    std::string name;
    for (const std::string& a : c.args) name += a + " ";
    for (const auto& [k, v] : c.env) name += k + "=" + v + " ";
    EXPECT_EQ(r.exit_code, 0) << name << r.out << r.err;
    EXPECT_EQ(has_line(r.out, "launcher call 1 open_netplay=0"), c.launcher) << name << r.out;
    EXPECT_EQ(has_line(r.out, "tavrun: launcher closed; exiting."), c.launcher) << name << r.out;
    EXPECT_EQ(has_line(r.out, "tavrun: frame limit reached after 2 frames (PSX_EXIT_AFTER_FRAMES)"), !c.launcher)
        << name << r.out << r.err;
  }
}

// ---- Runs ----

TEST_F(StartupRun, AHeadlessRunEndsAtTheFrameLimitWithItsPicture) {
  install_rom();
  const fs::path shot = work_dir() / "shot.png";
  const ChildRun r = run({"--headless", "--memcard-dir", saves().string()},
                         {{"PSX_EXIT_AFTER_FRAMES", "100"}, {"PSX_EXIT_SCREENSHOT", shot.string()}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(has_line(r.out, "tavrun runtime: executing from PC=0xBFC00000")) << r.out;
  EXPECT_TRUE(has_line(r.out, "tavrun: headless frontend enabled"));
  EXPECT_TRUE(has_line(r.out, "tavrun: frame limit reached after 100 frames (PSX_EXIT_AFTER_FRAMES)")) << r.out;
  EXPECT_TRUE(has_line(r.out, "tavrun: screenshot " + shot.string() + " (320x240)")) << r.out << r.err;
  // The ROM has drawn after 99 vertical blanks when the hundredth frame is
  // captured: black, with the 40x30 rectangle of 15-bit (31, 0, 31) at
  // x = 99, y = 100. The display widens 5 bits to 8 as v << 3 | v >> 2.
  int w = 0, h = 0, n = 0;
  uint8_t* px = stbi_load(shot.c_str(), &w, &h, &n, 3);
  ASSERT_NE(px, nullptr);
  ASSERT_EQ(w, 320);
  ASSERT_EQ(h, 240);
  int wrong = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const bool in_rect = x >= 99 && x < 139 && y >= 100 && y < 130;
      const uint8_t* p = px + 3 * (y * w + x);
      const uint8_t want_rb = in_rect ? 255 : 0;
      if (p[0] != want_rb || p[1] != 0 || p[2] != want_rb) ++wrong;
    }
  stbi_image_free(px);
  EXPECT_EQ(wrong, 0);
  // The cards were bound and written; the end wrote the exit trace.
  EXPECT_TRUE(fs::exists(saves() / "card1.mcd"));
  EXPECT_TRUE(fs::exists(work_dir() / "psx_cps_exit_trace.json"));
}

// The mods folder beside the program is read at start: a manifest that
// cannot be read is reported and left out, a selection of a package not in
// the catalog is kept but inactive.
TEST_F(StartupRun, ModsBesideTheProgramAreReadAtStart) {
  install_rom();
  write(exe_dir() / "mods" / "installed" / "bad.pkg" / "1.0.0" / "manifest.toml", "format_version = 99\n");
  write(exe_dir() / "mods" / "state.toml",
        "format_version = 2\n[[package]]\nid = \"ghost.pkg\"\nenabled = true\n");
  const ChildRun r = run({"--headless", "--memcard-dir", saves().string()}, {{"PSX_EXIT_AFTER_FRAMES", "2"}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.err.find("tavrun: mod manifest ignored: " +
                       (exe_dir() / "mods" / "installed" / "bad.pkg" / "1.0.0" / "manifest.toml").string()),
            std::string::npos)
      << r.err;
  EXPECT_TRUE(has_line(r.out, "tavrun: mod selection kept but inactive: ghost.pkg is not in this build's mod catalog"))
      << r.out;
}

// A chosen HD-textures package whose folder holds no pack refuses the
// start, and the refusal says which package it was and which line of
// mods/state.toml turns it off; with that line set to false the game runs.
TEST_F(StartupRun, AChosenPackageThatCannotCommitNamesTheLineThatTurnsItOff) {
  install_rom();
  fs::create_directories(exe_dir() / "mods" / "bundled");
  fs::copy(fs::path(TAVRUN_SOURCE_DIR) / "assets" / "mods" / "bundled" / "psx.enhancement.hd-textures",
           exe_dir() / "mods" / "bundled" / "psx.enhancement.hd-textures", fs::copy_options::recursive);
  const fs::path state = exe_dir() / "mods" / "state.toml";
  const std::string chosen =
      "format_version = 2\n[[package]]\nid = \"psx.enhancement.hd-textures\"\n[[feature]]\n"
      "package_id = \"psx.enhancement.hd-textures\"\nid = \"hd-textures\"\nenabled = true\n";
  write(state, chosen);
  const std::string disc = make_disc().string();
  write_game(game_toml("SLUS-01234"));
  const std::vector<std::string> args = {"--headless", "--disc", disc, "--memcard-dir", saves().string()};
  const ChildRun r = run(args, {{"PSX_EXIT_AFTER_FRAMES", "2"}});
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: cannot launch with selected mods: psx.enhancement.hd-textures/hd-textures: "
                              "HD textures needs a texture pack in its folder while \"Use replacements\" is on: "
                              "No texture pack installed"))
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: To start without it, untick it on the launcher's Mods page, or set enabled = "
                              "false on line 7 of " + state.string() + " (the [[feature]] entry of package_id = "
                              "\"psx.enhancement.hd-textures\", id = \"hd-textures\")."))
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (mods)")) << r.err;
  // Line 7 as the refusal says: the game starts.
  std::string off = chosen;
  off.replace(off.rfind("enabled = true"), 14, "enabled = false");
  write(state, off);
  const ChildRun again = run(args, {{"PSX_EXIT_AFTER_FRAMES", "2"}});
  EXPECT_EQ(again.exit_code, 0) << again.err;
}

// A selected package that cannot apply to this game refuses the start
// rather than running the game without it.
TEST_F(StartupRun, SelectedModsThatCannotApplyRefuseTheStart) {
  install_rom();
  write(exe_dir() / "mods" / "installed" / "other.pkg" / "1.0.0" / "manifest.toml",
        "format_version = 13\nid = \"other.pkg\"\nversion = \"1.0.0\"\nname = \"Other\"\n"
        "target = [{ game_id = \"SOME-OTHER-GAME\" }]\n[[feature]]\nid = \"f\"\nname = \"F\"\n"
        "default_enabled = true\n");
  const ChildRun r = run({"--headless", "--memcard-dir", saves().string()}, {{"PSX_EXIT_AFTER_FRAMES", "2"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(has_line(r.err, "tavrun: cannot launch with selected mods: package does not target this game/image: "
                              "other.pkg"))
      << r.err;
  EXPECT_TRUE(has_line(r.err, "tavrun: start refused (mods)")) << r.err;
}

TEST_F(StartupRun, TwoRunsEndInTheSameState) {
  install_rom();
  std::string hashes[2];
  for (int i = 0; i < 2; ++i) {
    fs::remove_all(saves());
    const ChildRun r = run({"--headless", "--memcard-dir", saves().string()}, {{"PSX_EXIT_AFTER_FRAMES", "40"}});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const size_t at = r.out.find("tavrun: final state ram_sha256=");
    ASSERT_NE(at, std::string::npos) << r.out;
    hashes[i] = r.out.substr(at, r.out.find('\n', at) - at);
  }
  EXPECT_EQ(hashes[0], hashes[1]);
  EXPECT_EQ(hashes[0].size(), std::string("tavrun: final state ram_sha256= vram_sha256=").size() + 128);
}

// A console's game never returns: a run that comes back to PC 0 unasked
// has failed, and says why on standard error, in its exit code and in its
// run report, after the same orderly end as a stopped run (cards flushed,
// exit trace written). The ROM returns after 60 frames when slot 2 is
// empty; with slot 1 empty too it calls code whose fifth instruction the
// interpreter refuses.
TEST_F(StartupRun, ARunThatReturnsToPcZeroFailsAfterAnOrderlyEnd) {
  install_rom();
  const struct {
    const char* settings;
    const char* reason;
    const char* refused_pc;  // the report's refused instruction
  } cases[] = {
      {"[memcard]\nenable2 = false\n", "the guest's code returned to PC 0x00000000", "0x00000000"},
      {"[memcard]\nenable1 = false\nenable2 = false\n",
       "the interpreter refused the instruction 0x44000000 at 0x80100010 (primary opcode)", "0x80100010"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    fs::remove_all(saves());
    fs::remove(work_dir() / "psx_last_run_report.json");
    write(exe_dir() / "settings.toml", c.settings);
    const ChildRun r = run({"--headless", "--memcard-dir", saves().string()});
    EXPECT_EQ(r.exit_code, 1) << r.err;
    EXPECT_TRUE(has_line(r.err, std::string("tavrun runtime: execution failed: ") + c.reason)) << r.err;
    EXPECT_EQ(r.out.find("execution completed"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("stop requested"), std::string::npos);
    // The developer's slice counters are not among a normal run's last lines.
    EXPECT_EQ(r.out.find("[slice diag]"), std::string::npos) << r.out;
    const std::vector<std::string> tail = {
        "tavrun runtime: shutdown: memory cards flushed, game options unchanged, audio closed"};
    size_t at = 0;
    for (const std::string& line : tail) {
      at = r.out.find(line, at);
      ASSERT_NE(at, std::string::npos) << line << "\n" << r.out;
    }
    const std::string report = file_text(work_dir() / "psx_last_run_report.json");
    EXPECT_EQ(report.rfind(std::string("{\n  \"reason\": \"") + c.reason + "\",\n  \"exit_origin\": \"guest_returned\"", 0),
              0u)
        << report.substr(0, 300);
    EXPECT_NE(report.find(std::string("\"interp_unsupported\": {\"midblock_count\":")), std::string::npos);
    EXPECT_NE(report.find(std::string(",\"pc\":\"") + c.refused_pc + "\""), std::string::npos)
        << report.substr(report.find("interp_unsupported"), 200);
    const std::string trace = file_text(work_dir() / "psx_cps_exit_trace.json");
    EXPECT_EQ(trace.rfind("{\n  \"final_pc\": \"0x00000000\",\n", 0), 0u) << trace;
    EXPECT_FALSE(fs::exists(saves() / "card2.mcd"));
  }
}

// A stop signal is honoured at a safe point: the same end as a normal one,
// and every card write the guest made is in the card file, whole.
TEST_F(StartupRun, AStopSignalEndsTheRunInOrderWithoutLosingACardWrite) {
  for (int sig : {SIGTERM, SIGINT}) {
    install_rom();
    fs::remove_all(saves());
    const fs::path card = saves() / "card1.mcd";
    bool sent = false;
    // Wait for the card to hold its tenth write, then ask the run to stop.
    const ChildRun r = run({"--headless", "--memcard-dir", saves().string()}, {}, [&](pid_t pid) {
      const std::vector<uint8_t> b = file_bytes(card);
      if (b.size() == 131072 && b[(64 + 10) * 128] == 10) {
        kill(pid, sig);
        sent = true;
        return false;
      }
      return true;
    });
    ASSERT_TRUE(sent);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::string name = sig == SIGTERM ? "SIGTERM" : "SIGINT";
    EXPECT_TRUE(has_line(r.out, "tavrun: stop requested (" + name + "); ending the run at a safe point")) << r.out;
    const size_t stopped = r.out.find("tavrun: run stopped (" + name + ") after ");
    const size_t completed = r.out.find("tavrun runtime: execution completed, PC=0x");
    const size_t shutdown = r.out.find("tavrun runtime: shutdown: memory cards flushed");
    ASSERT_NE(stopped, std::string::npos) << r.out;
    EXPECT_LT(stopped, completed);
    EXPECT_LT(completed, shutdown);
    EXPECT_NE(shutdown, std::string::npos);
    EXPECT_TRUE(fs::exists(work_dir() / "psx_cps_exit_trace.json"));
    // The writes went to frames 64 + (n mod 32) in order: the frames hold a
    // run of consecutive write numbers ending at the last one, each whole.
    const std::vector<uint8_t> b = file_bytes(card);
    ASSERT_EQ(b.size(), 131072u);
    uint32_t last = 0;
    for (uint32_t f = 64; f < 96; ++f) {
      const uint8_t* d = &b[f * 128];
      const uint32_t n = d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24;
      if (n == 0 || n == 0xFFFFFFFFu) continue;  // never written (a fresh card's data frames)
      last = std::max(last, n);
      EXPECT_EQ(64 + n % 32, f);
      for (uint32_t i = 4; i < 128; ++i) ASSERT_EQ(d[i], uint8_t(n * 7 + i)) << "frame " << f << " byte " << i;
    }
    EXPECT_GE(last, 10u);
    for (uint32_t k = 0; k < 32 && k < last; ++k) {
      const uint32_t n = last - k;
      const uint8_t* d = &b[(64 + n % 32) * 128];
      EXPECT_EQ(d[0] | d[1] << 8 | d[2] << 16 | uint32_t(d[3]) << 24, n) << "write " << n << " lost";
    }
    // No temporary file of the atomic writes is left behind (the state
    // folder of the built-in BIOS and its migration mark are made at start).
    EXPECT_EQ(tree(saves()), (std::set<std::string>{"card1.mcd", "card2.mcd", "saves", "saves/.pst_bios_isolated",
                                                    "saves/openbios"}));
  }
}

// A windowed run (under a virtual X server the test starts) opens its
// window, presents frames and ends at the frame limit like a headless one.
TEST_F(StartupRun, AWindowedRunPresentsAndEndsInOrder) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
  install_rom();
  Xvfb x;
  ASSERT_TRUE(x.ok()) << "Xvfb did not start";
  const std::string display = x.display();
  ChildSpec child;
  child.exe_dir = exe_dir();
  child.cwd = work_dir();
  child.args = {"--no-launcher", "--memcard-dir", saves().string()};
  child.env = {{"PSX_EXIT_AFTER_FRAMES", "30"}, {"SDL_AUDIODRIVER", "dummy"}, {"DISPLAY", display}};
  child.ignore_leaks = true;
  const ChildRun r = run_tavrun_child(child);
  ASSERT_EQ(r.exit_code, 0) << r.err << r.out;
  EXPECT_EQ(r.out.find("tavrun: headless frontend enabled"), std::string::npos);
  EXPECT_TRUE(has_line(r.out, "tavrun: frame limit reached after 30 frames (PSX_EXIT_AFTER_FRAMES)")) << r.out;
  EXPECT_NE(r.out.find("tavrun runtime: shutdown: memory cards flushed"), std::string::npos);
}

// game.toml < settings.toml < command line, as the renderer line shows.
TEST_F(StartupRun, SettingsOverrideTheGameAndTheCommandLineOverridesBoth) {
  install_rom();
  const std::string disc = make_disc().string();
  write_game(game_toml("SLUS-01234", "", "[video]\nrenderer = \"opengl\"\n"));
  const auto renderer_line = [&](std::vector<std::string> extra) {
    std::vector<std::string> args = {"--headless", "--disc", disc, "--memcard-dir", saves().string()};
    args.insert(args.end(), extra.begin(), extra.end());
    const ChildRun r = run(args, {{"PSX_EXIT_AFTER_FRAMES", "1"}});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const size_t at = r.out.find("tavrun: renderer backend requested: ");
    return at == std::string::npos ? std::string() : r.out.substr(at, r.out.find('\n', at) - at);
  };
  EXPECT_EQ(renderer_line({}), "tavrun: renderer backend requested: opengl (headless)");
  write(exe_dir() / "settings.toml", "[video]\nrenderer = \"software\"\n");
  EXPECT_EQ(renderer_line({}), "tavrun: renderer backend requested: software");
  EXPECT_EQ(renderer_line({"--renderer", "opengl"}), "tavrun: renderer backend requested: opengl (headless)");
}

TEST_F(StartupRun, HelpListsEveryOption) {
  const ChildRun r = run({"--help"});
  EXPECT_EQ(r.exit_code, 0);
  for (const char* option :
       {"--disc", "--bios", "--game", "--memcard-dir", "--window-title", "--debug-port", "--renderer", "--launcher",
        "--netplay-query", "--no-launcher", "--launcher-disc-check", "--audit-mod-plugins", "--setup-selfcheck",
        "--game-mode", "--no-game-mode", "--headless", "--headless-opengl", "--hidden-window", "--netplay",
        "--net-slot", "--net-input-player", "--net-delay", "--net-session-id", "--net-bind", "--net-peer", "--help"})
    EXPECT_NE(r.out.find(std::string("  ") + option + " "), std::string::npos) << option;
  EXPECT_TRUE(tree(work_dir()).empty());
}

TEST_F(StartupRun, LauncherDiscCheck) {
  write_game(kGameToml);
  const std::string disc = make_disc().string();
  const ChildRun good = run({"--launcher-disc-check", "--disc", disc});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_TRUE(has_line(good.out, "launcher-disc-check expected=SLUS-01234 serial=SLUS-01234 verdict=1 iso=1 handoff=0 "
                                 "crc_required=0 config=" + (exe_dir() / "game.toml").string()))
      << good.out;
  write_game(game_toml("SLUS-99999"));
  const ChildRun bad = run({"--launcher-disc-check", "--disc", disc});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.out.find("verdict=0"), std::string::npos) << bad.out;
}

}  // namespace
