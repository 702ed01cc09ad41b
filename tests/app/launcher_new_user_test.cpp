// A new player through the launcher model only, with the runtime's own
// callbacks: choose the demo's cue, keep the built-in BIOS, finish the
// setup, press PLAY; then the program boots the chosen disc.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/launcher_bridge.h"
#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_files.h"
#include "launcher/launcher_model_settings.h"
#include "platform/process.h"

namespace fs = std::filesystem;

TEST(LauncherNewUser, ChoosesTheDemoFinishesSetupAndBootsIt) {
  const char* bin = std::getenv("TAVRUN_BINARY_DIR");
  ASSERT_NE(bin, nullptr);
  const fs::path cue = fs::path(bin) / "demo" / "demo.cue";
  const fs::path program = fs::path(bin) / "tavrun";
  if (!fs::exists(cue) || !fs::exists(program)) GTEST_SKIP() << "the demo disc or the program is not built";

  // The sidecars the launcher writes stay in a folder of this test.
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/launcher_new_user_XXXXXX";
  std::vector<char> buf(pattern.begin(), pattern.end());
  buf.push_back(0);
  ASSERT_NE(::mkdtemp(buf.data()), nullptr);
  const fs::path dir = buf.data();
  char old_cwd[4096];
  ASSERT_NE(::getcwd(old_cwd, sizeof old_cwd), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  lm_set_program_dir_for_tests(dir.c_str());

  KelvaneLauncherCGameInfo info{};
  ae_fill_psx_launcher_game_info(&info, "Tavrun Demo", nullptr, 1, false, false, false, 1, nullptr, 0);
  KelvaneLauncherCSettings settings{};
  auto m = std::make_unique<LauncherModel>();
  launcher_model_init(m.get(), &settings, &info, nullptr);
  EXPECT_FALSE(launcher_model_can_launch(m.get()));  // nothing chosen yet

  launcher_model_set_rom(m.get(), cue.c_str());
  EXPECT_EQ(m->disc_verdict, 1) << m->disc_check_note;
  EXPECT_STRNE(m->rom_size_text, "--");
  launcher_model_request_bios_path(m.get(), "");  // the built-in BIOS stays chosen
  EXPECT_EQ(m->settings.bios_path[0], 0);
  EXPECT_EQ(m->bios_ok, 1) << m->bios_status;
  m->setup_open = 1;
  ASSERT_TRUE(launcher_model_can_finish_setup(m.get()));
  launcher_model_finish_setup(m.get());
  EXPECT_EQ(m->setup_open, 0);
  EXPECT_EQ(fs::exists(dir / "disc.cfg"), true);

  ASSERT_TRUE(launcher_model_can_launch(m.get()));
  launcher_model_launch_request(m.get());
  EXPECT_FALSE(launcher_model_launch_due(m.get()));
  ASSERT_TRUE(launcher_model_launch_due(m.get()));
  m->exit_action = 1;  // PLAY: result 0 of the launcher
  launcher_model_launch_finish(m.get(), true);
  KelvaneLauncherCSettings out{};
  launcher_model_commit(m.get(), &out);

  // The program plays what the launcher chose.
  PlatSpawnOptions options;
  options.merge_stderr = 1;
  const std::vector<std::string> env = {"PSX_EXIT_AFTER_FRAMES=40", "PSX_NO_LAUNCHER=1"};
  options.environment = &env;
  options.working_dir = dir.c_str();
  std::string why;
  PlatProcess* run = plat_process_spawn({program.string(), "--headless", "--disc", m->rom_path}, &options, &why);
  ASSERT_NE(run, nullptr) << why;
  int code = -1;
  ASSERT_EQ(plat_process_wait(run, -1, &code), 1);
  const std::string output = plat_process_stdout(run);
  plat_process_release(run);
  EXPECT_EQ(code, 0) << output;
  EXPECT_NE(output.find("end=game_entry"), std::string::npos) << output;

  lm_set_program_dir_for_tests(nullptr);
  (void)!::chdir(old_cwd);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
