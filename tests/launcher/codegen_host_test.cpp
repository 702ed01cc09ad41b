// The project tools' host: the self-check, filling the game record, the
// project layout files and generate with a stand-in generator.
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "host_fixture.h"

using namespace hostfix;
using codegen_host::host;

namespace {

// Drives the codegen host against a throwaway project folder: a test lays out files and
// environment variables, calls the host, then compares the filled game record, the recorded paths,
// the printed JSON or the files left behind. Most tests call apply first, because generate and the
// setup writers work from the project it found. The generator is a script whose behaviour is
// picked through FAKE_MODE, so success, failure and silence can each be provoked. Clocks, limits
// and flags set on the host outlive a call, so the tests that set them put them back.
int selfcheck(const TavrunCodegenConfig* config, std::string* out) {
  char arg0[] = "tavrun", arg1[] = "--setup-selfcheck";
  char* argv[] = {arg0, arg1, nullptr};
  // The answer goes to standard output, so the capture must begin before the call and be collected
  // before the result is compared.
  testing::internal::CaptureStdout();
  const int rc = tavrun_codegen_host_selfcheck(config, 2, argv);
  *out = testing::internal::GetCapturedStdout();
  return rc;
}

// Either half can be left out, which lets a test have the game's sources without the BIOS backend
// or the reverse.
void write_sources(const std::string& root, bool game, bool bios) {
  ::mkdir((root + "/generated").c_str(), 0755);
  if (game) write_file(root + "/generated/GAME_1.00_dispatch.cpp", "// game\n");
  if (bios) {
    write_file(root + "/generated/OpenBIOS_part0.cpp", "// part\n");
    // The record sits on the second line, so a look at the start of the file would not find it.
    write_file(root + "/generated/OpenBIOS_dispatch.cpp", "x\nconst PsxBiosBackend OpenBIOS_psx_bios_backend = {};\n");
  }
}

}  // namespace

using CodegenHost = ProjectTest;

TEST_F(CodegenHost, SelfCheckAnswersOnlyWhenAsked) {
  char arg0[] = "tavrun", arg1[] = "--launcher";
  char* argv[] = {arg0, arg1, nullptr};
  // -1 means the switch was not given and the program should carry on with its normal start.
  EXPECT_EQ(tavrun_codegen_host_selfcheck(&kConfig, 2, argv), -1);
  // The program name is never taken for the switch.
  char self[] = "--setup-selfcheck";
  char* only[] = {self, nullptr};
  EXPECT_EQ(tavrun_codegen_host_selfcheck(&kConfig, 1, only), -1);
}

TEST_F(CodegenHost, SelfCheckWithoutConfigOrRoot) {
  std::string out;
  // A copy, so that the shared kConfig stays whole for the other tests.
  TavrunCodegenConfig no_exe = kConfig;
  no_exe.exe_basename = nullptr;
  EXPECT_EQ(selfcheck(&no_exe, &out), 1);
  EXPECT_EQ(out, "{\"error\": \"no codegen host config linked\"}\n");
  ::unlink((root + "/game.toml").c_str());
  ::setenv("VELLUM_TIDE_PROJECT_ROOT", root.c_str(), 1);
  TavrunCodegenConfig elsewhere = kConfig;
  // The environment still names a real folder, but a folder without the configured marker is not
  // accepted as a project root.
  elsewhere.project_marker = "no-such-marker.toml";
  EXPECT_EQ(selfcheck(&elsewhere, &out), 1);
  EXPECT_EQ(out, "{\"error\": \"project root not found\"}\n");
}

TEST_F(CodegenHost, SelfCheckReportsWhatIsThereAndMissing) {
  std::string out;
  // The exit codes seen here are 2 when sources are missing, 0 when all are there, and 1 in the
  // test above when no report can be made.
  EXPECT_EQ(selfcheck(&kConfig, &out), 2);
  nlohmann::json j = nlohmann::json::parse(out);
  EXPECT_EQ(j["project_root"], root);
  EXPECT_EQ(j["display_name"], "Test Game");
  EXPECT_EQ(j["expected_bios_crc32"], "0x37157331");
  EXPECT_EQ(j["game_dispatch"], "generated/GAME_1.00_dispatch.cpp");
  EXPECT_EQ(j["game_dispatch_present"], false);
  EXPECT_EQ(j["sources_missing"], true);
  EXPECT_EQ(out.substr(0, 2), "{\n");
  // The parser would accept any spacing, so the raw text is checked as well: one key to a line,
  // indented by two spaces.
  EXPECT_NE(out.find("\n  \"sources_missing\": true,\n"), std::string::npos);

  // The dispatch alone is not enough: a backend needs its part and the
  // backend record in its dispatch file.
  write_sources(root, true, false);
  // This file holds the backend's name without its declaration, and no part file exists, so the
  // backend does not count as present.
  write_file(root + "/generated/OpenBIOS_dispatch.cpp", "OpenBIOS_psx_bios_backend\n");
  EXPECT_EQ(selfcheck(&kConfig, &out), 2);
  EXPECT_EQ(nlohmann::json::parse(out)["game_dispatch_present"], true);
  EXPECT_EQ(nlohmann::json::parse(out)["bios_backends_present"], false);
  write_sources(root, true, true);
  // The same key stands in two tables with opposite values. The one under [runtime] must win, in
  // spite of the indent, the double space and the trailing comment.
  write_file(root + "/game.toml", "[game]\noverlay_cache = false\n[runtime]\n  overlay_cache =  true # on\n");
  EXPECT_EQ(selfcheck(&kConfig, &out), 0);
  j = nlohmann::json::parse(out);
  EXPECT_EQ(j["sources_missing"], false);
  EXPECT_EQ(j["bios_backends_present"], true);
  EXPECT_EQ(j["overlay_cache_configured"], true);
}

TEST_F(CodegenHost, SelfCheckEscapesTheRoot) {
  // Quotes and a backslash are legal in a folder name but would break the JSON if printed as they
  // are.
  const std::string odd = root + "/a \"quoted\" \\ name";
  ASSERT_EQ(::mkdir(odd.c_str(), 0755), 0);
  ::mkdir((odd + "/tools").c_str(), 0755);
  // The folder gets the tool and the marker file, so that it passes as a project of its own.
  write_file(odd + "/tools/tavrun_cli.py", kFakeCli, 0755);
  write_file(odd + "/game.toml", "[game]\n");
  ::setenv("VELLUM_TIDE_PROJECT_ROOT", odd.c_str(), 1);
  std::string out;
  selfcheck(&kConfig, &out);
  // The raw text must hold a backslash before each quote and a doubled backslash; the parse below
  // then has to give back the exact folder name.
  EXPECT_NE(out.find("a \\\"quoted\\\" \\\\ name"), std::string::npos) << out;
  EXPECT_EQ(nlohmann::json::parse(out)["project_root"], odd);
}

TEST_F(CodegenHost, ApplyFillsTheGameRecord) {
  KelvaneLauncherCGameInfo g = apply();
  EXPECT_EQ(g.setup_tools_present, 1);
  EXPECT_EQ(g.setup_required, 1);  // sources missing
  EXPECT_EQ(g.generate_offered, 1);
  // Compares function addresses: the launcher later calls generate, rebuild and persist through
  // these pointers.
  EXPECT_EQ(g.generate, host_prepare_generate);
  EXPECT_STREQ(g.generate_label, "Generate BIOS + game C & rebuild");
  EXPECT_STREQ(g.prepare_label, "Generate & rebuild…");
  EXPECT_EQ(g.rebuild, host_rebuild_game);
  EXPECT_EQ(g.toolchain_present, 1);
  EXPECT_EQ(g.persist_setup, host_persist_setup);
  EXPECT_EQ(g.disc_count, 0);
  // No build folder yet: the configured one, to be made.
  EXPECT_EQ(tavrun_codegen_host_paths().build_dir, root + "/build");
  EXPECT_EQ(tavrun_codegen_host_paths().exe_path, root + "/build/tavrun");

  // Sources present and not forced: no setup, the generate stamp goes.
  write_sources(root, true, true);
  // With the sources in place the stamp has done its work. Were it left behind, a later loss of
  // the sources could bring up the note about a recent generate.
  write_file(root + "/.tavrun_last_generate", "1\n");
  g = apply();
  EXPECT_EQ(g.setup_required, 0);
  EXPECT_FALSE(exists(root + "/.tavrun_last_generate"));
  ::setenv("VELLUM_TIDE_FORCE_SETUP", "0", 1);
  // The value 0 counts as not forced, so setting the variable is not enough by itself.
  EXPECT_EQ(apply().setup_required, 0);
  ::setenv("VELLUM_TIDE_FORCE_SETUP", "1", 1);
  EXPECT_EQ(apply().setup_required, 1);
}

// A program built with its game and BIOS translated (the demo of this
// tree) has nothing to generate: setup is not required for missing
// sources, Generate stays offered, and forcing setup still forces it.
TEST_F(CodegenHost, AProgramWithItsOwnTranslationNeedsNoGeneratedSources) {
  // The flag belongs to the host and not to the record, so it holds across apply calls until it is
  // set back below.
  tavrun_codegen_host_set_program_translated(1);
  KelvaneLauncherCGameInfo g = apply();
  EXPECT_EQ(g.setup_required, 0);
  EXPECT_EQ(g.generate_offered, 1);
  // Nothing was written to the generated folder, yet nothing is reported missing.
  EXPECT_EQ(tavrun_codegen_host_sources_missing(&kConfig), 0);
  ::setenv("VELLUM_TIDE_FORCE_SETUP", "1", 1);
  EXPECT_EQ(apply().setup_required, 1);
  ::unsetenv("VELLUM_TIDE_FORCE_SETUP");
  tavrun_codegen_host_set_program_translated(0);
  EXPECT_EQ(apply().setup_required, 1);
  EXPECT_EQ(tavrun_codegen_host_sources_missing(&kConfig), 1);
}

TEST_F(CodegenHost, ApplyWithoutConfigOrRoot) {
  TavrunCodegenConfig no_target = kConfig;
  // Without a build target the configuration is unusable, and apply leaves the record saying that
  // there are no setup tools.
  no_target.cmake_target = nullptr;
  KelvaneLauncherCGameInfo g{};
  tavrun_codegen_host_apply(&g, &no_target);
  EXPECT_EQ(g.setup_tools_present, 0);
  TavrunCodegenConfig elsewhere = kConfig;
  // A usable configuration without a project: the tools count as present and setup can be forced,
  // but there is nowhere to generate into.
  elsewhere.project_marker = "missing.toml";
  ::setenv("VELLUM_TIDE_FORCE_SETUP", "1", 1);
  g = {};
  tavrun_codegen_host_apply(&g, &elsewhere);
  EXPECT_EQ(g.setup_tools_present, 1);
  EXPECT_EQ(g.setup_required, 1);
  EXPECT_EQ(g.generate_offered, 0);
}

TEST_F(CodegenHost, LoopBreakerNoteOnlyForARecentGenerate) {
  // The BIOS files are there and the game dispatch is not, so exactly one missing file is left for
  // the note to name.
  write_sources(root, false, true);
  // A fixed calendar clock: the case at exactly six hours must not move by
  // a second ticking between writing the stamp and reading it.
  static constexpr int64_t kNow = 1800000000;
  // The lambda captures nothing, because kNow is static, and so it converts to the plain function
  // pointer that the setter takes.
  tavrun_codegen_host_set_wall_clock([]() -> int64_t { return kNow; });
  const long long now = kNow;
  struct Case {
    long long age;
    bool note;
  } cases[] = {{21600, true}, {21601, false}, {-100, false}};
  // 21600 seconds is six hours and still counts as recent; one second more does not. An age of
  // -100 is a stamp from the future, which is ignored.
  for (const Case& c : cases) {
    write_file(root + "/.tavrun_last_generate", std::to_string(now - c.age) + "\n");
    KelvaneLauncherCGameInfo g = apply();
    const std::string help = g.prepare_help ? g.prepare_help : "";
    // The note has to open the help text, hence position 0. A help text without it gives another
    // position or npos, and both compare as false.
    EXPECT_EQ(help.find("A Generate completed here recently") == 0, c.note) << c.age;
    if (c.note) {
      EXPECT_NE(help.find("generated/GAME_1.00_dispatch.cpp"), std::string::npos);
      // The word joins several missing files, and here there is only one.
      EXPECT_EQ(help.find(" and "), std::string::npos);
      EXPECT_NE(help.find("please report this to the port maintainer"), std::string::npos);
      EXPECT_NE(help.find("OpenBIOS_dispatch.cpp"), std::string::npos);
    }
  }
  // Without this, later tests would go on seeing the fixed time.
  tavrun_codegen_host_set_wall_clock(nullptr);
}

// The list may span lines, and a quoted name inside a comment is not an entry. A string broken by
// a newline is dropped, a table other than [game] is ignored, a single disc makes no roster, and
// nine entries are cut to eight.
TEST_F(CodegenHost, DiscRosterFromGameToml) {
  struct Case {
    const char* text;
    std::vector<std::string> discs;
  } cases[] = {
      {"[game]\ndiscs = [\"a.cue\",\n  \"/abs/b.cue\"] # two\n", {"a.cue", "/abs/b.cue"}},
      {"[game]\ndiscs = [\"a.cue\", # note \"x.cue\"\n \"b.cue\"]\n", {"a.cue", "b.cue"}},
      {"[game]\ndiscs = [\"a.cue\", \"c.cue\", \"spl\nit\"]\n", {"a.cue", "c.cue"}},
      {"[game.extra]\ndiscs = [\"a.cue\", \"b.cue\"]\n", {}},
      {"[game]\ndiscs = [\"only.cue\"]\n", {}},
      {"[game]\ndiscs = [\"1\",\"2\",\"3\",\"4\",\"5\",\"6\",\"7\",\"8\",\"9\"]\n",
       {"1", "2", "3", "4", "5", "6", "7", "8"}},
  };
  for (const Case& c : cases) {
    write_file(root + "/game.toml", c.text);
    KelvaneLauncherCGameInfo g = apply();
    // Stops the test on a wrong count, since the loop below indexes the roster by the expected
    // length.
    ASSERT_EQ(g.disc_count, static_cast<int>(c.discs.size())) << c.text;
    for (size_t i = 0; i < c.discs.size(); ++i) {
      // Absolute paths stay as written and relative ones are joined to the project root: a.cue
      // becomes root/a.cue, while /abs/b.cue is unchanged.
      const std::string want = c.discs[i][0] == '/' ? c.discs[i] : root + "/" + c.discs[i];
      EXPECT_EQ(g.disc_roster[i].number, static_cast<int>(i) + 1);
      EXPECT_EQ(g.disc_roster[i].path, want);
    }
  }
}

TEST_F(CodegenHost, BuildFolderAndPublishedName) {
  ::mkdir((root + "/build").c_str(), 0755);
  apply();
  EXPECT_EQ(tavrun_codegen_host_paths().build_dir, root + "/build");
  ::mkdir((root + "/build-release").c_str(), 0755);
  TavrunCodegenConfig other = kConfig;
  // The configured folder does not exist, so the host has to choose among those that do, and it
  // takes build-release although build is there too.
  other.build_folder = "missing-folder";
  KelvaneLauncherCGameInfo g{};
  tavrun_codegen_host_apply(&g, &other);
  EXPECT_EQ(tavrun_codegen_host_paths().build_dir, root + "/build-release");
  // A file with nothing but a newline names nothing, so the program keeps its target name.
  write_file(root + "/build-release/tavrun_exe_name-tavrun.txt", "\n");
  tavrun_codegen_host_apply(&g, &other);
  EXPECT_EQ(tavrun_codegen_host_paths().exe_path, root + "/build-release/tavrun");
  // Trailing blanks and the newline are cut, but the space inside the name belongs to it.
  write_file(root + "/build-release/tavrun_exe_name-tavrun.txt", "Published Name \t\n");
  tavrun_codegen_host_apply(&g, &other);
  EXPECT_EQ(tavrun_codegen_host_paths().exe_path, root + "/build-release/Published Name");
}

TEST_F(CodegenHost, SetupFilesGoToEveryPlaceAndNoBiosRemovesThem) {
  ::mkdir((root + "/build-release").c_str(), 0755);
  apply();
  write_file(root + "/my.bin", "bios");
  // The BIOS is given relative and must be stored in full, because the copy in the build folder
  // would otherwise point somewhere else.
  EXPECT_EQ(host_persist_setup(nullptr, "/discs/game.cue", "my.bin"), 0);
  EXPECT_EQ(read_file(root + "/bios.cfg"), root + "/my.bin\n");
  EXPECT_EQ(read_file(root + "/build-release/bios.cfg"), root + "/my.bin\n");
  EXPECT_EQ(read_file(root + "/build-release/disc.cfg"), "/discs/game.cue\n");
  // The two arguments differ in meaning: a null disc leaves disc.cfg as it was, while an empty
  // BIOS text removes bios.cfg from both places.
  host_persist_setup(nullptr, nullptr, "");
  EXPECT_FALSE(exists(root + "/bios.cfg"));
  EXPECT_FALSE(exists(root + "/build-release/bios.cfg"));
  EXPECT_EQ(read_file(root + "/disc.cfg"), "/discs/game.cue\n");
  // The gap is written as an empty line, so the third disc stays on the third line, and the count
  // of 3 includes the gap.
  const char* discs[] = {"/d/1.cue", nullptr, "/d/3.cue"};
  host_persist_setup_discs(nullptr, discs, 3, "");
  EXPECT_EQ(read_file(root + "/disc.cfg"), "/d/1.cue\n\n/d/3.cue\n");
  EXPECT_EQ(host().wizard_disc_count, 3);
}

TEST_F(CodegenHost, RelaunchSidecarsHandTheRootsFilesToTheProduct) {
  ::mkdir((root + "/build-release").c_str(), 0755);
  apply();
  write_file(root + "/disc.cfg", "/d/root.cue\n\n");
  write_file(root + "/settings.toml", "[video]\nscale = 3\n");
  // A file of blanks counts as empty, so the root's disc replaces it. The extra blank line of the
  // root's file is not carried over.
  write_file(root + "/build-release/disc.cfg", " \n");
  codegen_host::persist_relaunch_sidecars(root + "/build-release/tavrun", "");
  EXPECT_EQ(read_file(root + "/build-release/disc.cfg"), "/d/root.cue\n");
  EXPECT_EQ(read_file(root + "/build-release/settings.toml"), "[video]\nscale = 3\n");
  // Once the product's folder names a disc of its own, the root's must not overwrite it.
  write_file(root + "/build-release/disc.cfg", "/d/mine.cue\n");
  codegen_host::persist_relaunch_sidecars(root + "/build-release/tavrun", "");
  EXPECT_EQ(read_file(root + "/build-release/disc.cfg"), "/d/mine.cue\n");
}

TEST_F(CodegenHost, PreflightRefusesATemporaryFolder) {
  apply();
  char error[640] = {};
  EXPECT_TRUE(codegen_host::host_preflight_project_root(error, sizeof error));
  const char* was = std::getenv("TMPDIR");
  // Copied at once, because the setenv below may invalidate the pointer getenv returned. After
  // that the pointer only tells whether the variable was set at all.
  const std::string saved = was ? was : "";
  ::setenv("TMPDIR", TAVRUN_BINARY_DIR, 1);
  EXPECT_FALSE(codegen_host::host_preflight_project_root(error, sizeof error));
  if (was) ::setenv("TMPDIR", saved.c_str(), 1); else ::unsetenv("TMPDIR");
  EXPECT_EQ(std::string(error).find("This game is running from a temporary folder"), 0u);
  // The check for write access must not leave its probe file behind.
  EXPECT_FALSE(exists(root + "/.tavrun_write_probe"));
}

// ---------------------------------------------------------------- generate

namespace {

struct Progress {
  std::vector<std::pair<float, std::string>> seen;
  // Static, so that it fits a plain function pointer; the object comes back through the user
  // argument. A null text is stored as empty, since a string cannot be built from null.
  static void fn(void* user, float fraction, const char* text) {
    static_cast<Progress*>(user)->seen.emplace_back(fraction, text ? text : "");
  }
  // Fractions are compared exactly, so the text and the value must belong to the same report; -1
  // marks a line that carries no fraction.
  bool has(float fraction, const std::string& text) const {
    for (const auto& s : seen)
      if (s.first == fraction && s.second == text) return true;
    return false;
  }
};

uint64_t g_fake_now = 0;
// Each reading moves the time on by 1000, so an idle limit is reached after a number of readings
// and not by real waiting.
uint64_t fake_clock() { return g_fake_now += 1000; }

}  // namespace

TEST_F(CodegenHost, GenerateStreamsProgressAndStampsSuccess) {
  write_file(root + "/disc.cue", "disc");
  // Must come before generate, which refuses to run until the host has found its tools, as
  // GenerateGates shows.
  apply();
  ::setenv("VARDEK_PYTHON", "/usr/bin/python3", 1);
  char out[512] = {}, error[640] = {};
  Progress p;
  ASSERT_EQ(host_prepare_generate((root + "/disc.cue").c_str(), out, sizeof out, error, sizeof error, Progress::fn, &p),
            1)
      << error;
  ::unsetenv("VARDEK_PYTHON");
  EXPECT_EQ(std::string(out), root + "/disc.cue");
  EXPECT_TRUE(p.has(0.02f, "Starting tavrun generate…"));
  EXPECT_TRUE(p.has(0.1f, "Checking the disc…"));
  EXPECT_TRUE(p.has(-1.0f, "a log line"));
  EXPECT_TRUE(p.has(0.5f, "translate"));  // no message: the phase name
  EXPECT_TRUE(p.has(1.0f, "Generate complete"));
  EXPECT_TRUE(exists(root + "/.tavrun_last_generate"));
  // The command line: an argument vector, the marker's last element.
  const nlohmann::json args = nlohmann::json::parse(read_file(root + "/args.json"));
  const std::vector<std::string> want = {"generate", "--project-root", root, "--config", root + "/game.toml",
                                         "--disc", root + "/disc.cue", "--gen-marker", "GAME_1.00_dispatch.cpp",
                                         "--build-dir", root + "/build", "--json-progress"};
  EXPECT_EQ(args.get<std::vector<std::string>>(), want);
  // A successful generate also records the disc for the next start.
  EXPECT_EQ(read_file(root + "/disc.cfg"), root + "/disc.cue\n");
}

TEST_F(CodegenHost, GenerateFailuresSayWhatHappened) {
  write_file(root + "/disc.cue", "disc");
  struct Case {
    const char* mode;
    const char* message;
  } cases[] = {
      {"wrong", "Disc verification failed: This is not the expected disc: its serial is X."},
      {"plain3", "Disc verification failed: the serial does not match"},
      {"none3", "Disc verification failed (wrong dump)."},
      {"crash", "tavrun generate failed (exit -11): Traceback (most recent call last):"},
      {"malformed",
       "tavrun generate ended without reporting a result (its output was not the expected progress lines): "
       "garbage"},
      {"lie", "tavrun generate reported success but the generated sources are missing "
              "(generated/GAME_1.00_dispatch.cpp)."},
  };
  // The same project is used for each mode, so a case must leave nothing that helps the next. The
  // last one claims success without writing the sources, which shows that the host looks for the
  // files itself.
  for (const Case& c : cases) {
    apply();
    ::setenv("FAKE_MODE", c.mode, 1);
    char out[512] = {}, error[640] = {};
    EXPECT_EQ(host_prepare_generate((root + "/disc.cue").c_str(), out, sizeof out, error, sizeof error, nullptr,
                                    nullptr),
              0)
        << c.mode;
    // The whole message is compared, as it is what the player gets to read.
    EXPECT_EQ(std::string(error), c.message) << c.mode;
    // A stamp after a failure would make the next start claim that a generate had completed.
    EXPECT_FALSE(exists(root + "/.tavrun_last_generate")) << c.mode;
  }
}

TEST_F(CodegenHost, GenerateThatHangsIsStopped) {
  write_file(root + "/disc.cue", "disc");
  apply();
  ::setenv("FAKE_MODE", "hang", 1);
  // Both must be in place before the generate starts: the fake clock makes the time run, and the
  // limit says how much silence is allowed.
  tavrun_codegen_host_set_clock(fake_clock);
  tavrun_codegen_host_set_generate_idle_limit_ms(30000);
  char out[512] = {}, error[640] = {};
  Progress p;
  const int ok =
      host_prepare_generate((root + "/disc.cue").c_str(), out, sizeof out, error, sizeof error, Progress::fn, &p);
  // Put back before the checks, so that a failing one cannot leave the fake clock to later tests.
  tavrun_codegen_host_set_clock(nullptr);
  tavrun_codegen_host_set_generate_idle_limit_ms(0);
  EXPECT_EQ(ok, 0);
  EXPECT_EQ(std::string(error),
            "tavrun generate was stopped: it printed nothing for 30 seconds. The previous build is unchanged.");
  // What was reported before the silence must still have reached the callback.
  EXPECT_TRUE(p.has(0.3f, "Translating…"));
}

TEST_F(CodegenHost, GenerateGates) {
  char out[512] = {}, error[640] = {};
  // Called before apply, so the host knows of no project yet; the lack of tools is reported ahead
  // of anything about the disc.
  EXPECT_EQ(host_prepare_generate("x.cue", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "Local codegen tools are not available.");
  apply();
  EXPECT_EQ(host_prepare_generate("", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_STREQ(error, "No disc selected.");
  // The disc x.cue is never created here either, yet the missing BIOS is what gets reported.
  host().wizard_bios = root + "/gone.bin";
  EXPECT_EQ(host_prepare_generate("x.cue", out, sizeof out, error, sizeof error, nullptr, nullptr), 0);
  EXPECT_EQ(std::string(error), "Staged BIOS not found: " + root + "/gone.bin");
  EXPECT_FALSE(exists(root + "/args.json"));  // the generator never ran
}

TEST(CodegenHostProgress, ValuesAndFractions) {
  using codegen_host::progress_pct;
  using codegen_host::progress_value;
  // The last argument limits the length of the result: abcdef with a limit of 3 gives abc. Escapes
  // are undone, a string without its closing quote yields what is there, and a blank after the
  // colon means no match.
  EXPECT_EQ(progress_value(R"({"event":"phase","message":"a \"b\" c"})", "message", 239), "a \"b\" c");
  EXPECT_EQ(progress_value(R"({"toolchain_bin":"C:\\tc\\bin"})", "toolchain_bin", 1399), "C:\\tc\\bin");
  EXPECT_EQ(progress_value(R"({"message":"unterminated)", "message", 239), "unterminated");
  EXPECT_EQ(progress_value(R"({"message": "spaced"})", "message", 239), "");
  EXPECT_EQ(progress_value(R"({"message":"abcdef"})", "message", 3), "abc");
  // Unlike the text reader, the number reader accepts a blank after the colon. A quoted value or a
  // missing key gives -1, the same mark as for a line without progress.
  EXPECT_FLOAT_EQ(progress_pct(R"({"pct": 0.5})"), 0.5f);
  EXPECT_FLOAT_EQ(progress_pct(R"({"pct":"x"})"), -1.0f);
  EXPECT_FLOAT_EQ(progress_pct(R"({"event":"phase"})"), -1.0f);
}

// A leading v and a suffix such as -beta do not count, and parts compare as numbers, so 1.10 is
// above 1.9. A missing part ranks below a zero: 1 is older than 1.0. Null equals the empty text,
// and a lone v, which has no parts, is below 0.
TEST(CodegenHostVersions, Compare) {
  using codegen_host::version_cmp;
  struct Case {
    const char *a, *b;
    int want;
  } cases[] = {{"v1.0.14", "1.0.14", 0}, {"1.0.14-beta", "1.0.14", 0}, {"1.10", "1.9", 1}, {"1", "1.0", -1},
               {"1.0", "1", 1},          {nullptr, "", 0},              {"3.25.1", "3.25", 1}, {"v", "0", -1}};
  for (const Case& c : cases) EXPECT_EQ(version_cmp(c.a, c.b), c.want) << (c.a ? c.a : "null") << " " << c.b;
}
