// The infinite-credits cheat on the demo: a package beside the program
// names it, and the game's vertical blanks rewrite the byte however it was
// changed in between (the host frame stores another value after every
// frame). The program runs in this process, headless.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "app/host_setters.h"
#include "core/memory.h"
#include "mods/mod_hooks.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kCredits = 0x1006F;
constexpr uint8_t kStoredBetween = 3;

struct Sample {
  uint64_t vblanks;
  uint32_t value;
};
std::vector<Sample> s_samples;

// After each host frame: what the byte holds, then the game's own change.
void after_frame() {
  s_samples.push_back({mod_runtime_vblanks(), psx_read_byte(kCredits)});
  psx_host_write_byte(kCredits, kStoredBetween);
}

}  // namespace

// One run a process: the program keeps process-wide state between runs.
TEST(CheatsOnTheDemo, TheCreditsByteIsNineAfterEveryVblank) {
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  std::string tmpl = (fs::temp_directory_path() / "tav_demo_cheats_XXXXXX").string();
  ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
  const fs::path root = tmpl;
  const fs::path folder = root / "mods" / "installed" / "demo.cheats" / "1.0.0";
  fs::create_directories(folder);
  std::ofstream(folder / "manifest.toml")
      << "format_version = 13\nid = \"demo.cheats\"\nversion = \"1.0.0\"\nname = \"Cheats\"\n"
         "target = [{ game_id = \"TAVR-00001\" }]\n"
         "[[feature]]\nid = \"credits\"\nname = \"Credits\"\ndefault_enabled = true\n"
         "[[plugin]]\nfeature = \"credits\"\nid = \"game.vellum-tide-cheats.infinite-credits\"\n";
  mod_register_frame_hook(after_frame);
  constexpr int kFrames = 30;
  const demoprog::Run r = demoprog::run(root, "", kFrames, true);
  std::error_code ec;
  fs::remove_all(root, ec);
  ASSERT_EQ(r.rc, 0) << r.err;
  ASSERT_GE(s_samples.size(), size_t{kFrames - 1}) << r.out;
  // A frame with a vertical blank since the last change shows 9; one
  // without shows the changed value.
  uint64_t seen = s_samples.front().vblanks;
  int with_vblank = 0;
  for (size_t i = 1; i < s_samples.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    const bool blanked = s_samples[i].vblanks != seen;
    EXPECT_EQ(s_samples[i].value, blanked ? 9u : kStoredBetween);
    with_vblank += blanked;
    seen = s_samples[i].vblanks;
  }
  EXPECT_GE(with_vblank, kFrames - 3);
}
