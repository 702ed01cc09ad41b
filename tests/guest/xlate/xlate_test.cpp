// The translator on a program booted by our BIOS: its print routine's
// Shift-JIS arguments are redirected to the translation at dispatch, so
// the BIOS TTY prints the full-width English text, and the glyph row it
// uploads is patched in VRAM after the upload. With the language "off" the
// same tables apply nothing: the TTY shows the game's bytes and VRAM keeps
// the uploaded row. Runs translated and with PSX_FORCE_INTERP=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app/session_translation.h"
#include "bios_machine.h"
#include "gpu/gpu.h"
#include "translation/text_xlate.h"

namespace {

namespace fs = std::filesystem;

const char* const kTable =
    "[[entry]]\nsrc_hex = \"82a082a282a482a6\"\nen = \"Hi\"\n"
    "[[entry]]\nsrc_hex = \"836583588367\"\nen = \"OK!\"\n"
    // Pixels 3..6 of the uploaded row (x 642..645) become white.
    "[[vram_patch]]\nx = 642\ny = 100\nw = 4\nh = 1\nsrc_hex = \"0300040005000600\"\n"
    "en_hex = \"ff7fff7fff7fff7f\"\n";

struct XlateRun {
  biosrig::Result r;
  std::vector<uint16_t> row;  // VRAM (640..647, 100) after the run
  std::string stats;
};

XlateRun run_with(const char* lang) {
  discfix::TempDir dir;
  fs::create_directories(dir.path() / "translations");
  std::ofstream(dir.path() / "translations" / "game.toml") << kTable;
  text_xlate_reset_for_tests();
  static GpuHostHooks gpu_hooks{};
  gpu_hooks.text_xlate_vram_upload = text_xlate_vram_upload;
  gpu_set_host_hooks(&gpu_hooks);
  session_translation_start(dir.path().string().c_str(), lang);
  XlateRun run;
  CPUState cpu;
  biosrig::Options o;
  o.stop_tty = "xlate: done";
  run.r = biosrig::run_program(cpu, dir, GUEST_EXE, {}, o);
  for (int x = 640; x < 648; ++x) run.row.push_back(gpu_get_vram()[100 * 1024 + x]);
  char buf[2048];
  const int n = text_xlate_debug_json("stats", buf, sizeof buf);
  run.stats.assign(buf, static_cast<size_t>(n));
  gpu_set_host_hooks(nullptr);
  text_xlate_reset_for_tests();
  return run;
}

TEST(GuestXlate, TranslatedTextOnTheTtyAndPatchedGlyphs) {
  const XlateRun run = run_with("en");
  ASSERT_TRUE(run.r.tty_hit) << run.r.tty;
  EXPECT_EQ(biosrig::check_mode(run.r), "");
  EXPECT_TRUE(biosrig::has_line(run.r, "xlate: [\x82\x67\x82\x89]")) << run.r.tty;
  EXPECT_TRUE(biosrig::has_line(run.r, "xlate: [\x82\x6E\x82\x6A\x81\x49]")) << run.r.tty;
  EXPECT_EQ(biosrig::results(1)[0], 0u) << "GPU waits that gave up";
  EXPECT_EQ(run.row, (std::vector<uint16_t>{1, 2, 0x7FFF, 0x7FFF, 0x7FFF, 0x7FFF, 7, 8}));
  EXPECT_NE(run.stats.find("\"hits\":2"), std::string::npos) << run.stats;
  EXPECT_NE(run.stats.find("\"vram_applied\":1"), std::string::npos) << run.stats;
}

TEST(GuestXlate, OffPrintsTheGameTextAndLeavesVram) {
  const XlateRun run = run_with("off");
  ASSERT_TRUE(run.r.tty_hit) << run.r.tty;
  EXPECT_EQ(biosrig::check_mode(run.r), "");
  EXPECT_TRUE(biosrig::has_line(run.r, "xlate: [\x82\xa0\x82\xa2\x82\xa4\x82\xa6]")) << run.r.tty;
  EXPECT_TRUE(biosrig::has_line(run.r, "xlate: [\x83\x65\x83\x58\x83\x67]")) << run.r.tty;
  EXPECT_EQ(run.row, (std::vector<uint16_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_NE(run.stats.find("\"hits\":0"), std::string::npos) << run.stats;
}

}  // namespace
