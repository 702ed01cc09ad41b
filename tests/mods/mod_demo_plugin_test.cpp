// A plugin of ours on the demo: a package beside the program names it, the
// session start activates it with the option the package declares, and the
// GPU's vertical blanks reach it while the game runs (the program run in
// this process, headless). Interpreted, the game's function entries and
// instructions reach its hooks too (compiled game code calls itself
// directly and is not hooked).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "../support/demo_program.h"
#include "mods/mod_hooks.h"
#include "mods/mod_options.h"
#include "mods/mod_registry.h"

namespace fs = std::filesystem;

namespace {

int s_activations = 0;
std::string s_speed;
int s_vblanks = 0;

void on_activation() {
  ++s_activations;
  char value[16];
  s_speed = psx_mod_current_option_value("speed", value, sizeof value) ? value : "";
}
void on_vblank() { ++s_vblanks; }

// The address of a function of the demo from its symbol list (address,
// size and name a line, hexadecimal), or 0.
uint32_t demo_symbol(const std::string& name) {
  std::ifstream in(TAVRUN_BINARY_DIR "/guest/demo/demo.syms");
  std::string address, size, sym;
  while (in >> address >> size >> sym)
    if (sym == name) return static_cast<uint32_t>(std::stoul(address, nullptr, 16));
  return 0;
}

// The demo's main and the first instruction of its _start.
const uint32_t kMain = demo_symbol("main");
constexpr uint32_t kStart = 0x80010000u;
int s_main_entries = 0;
int s_start_steps = 0;
void on_main(CPUState*, uint32_t address) { s_main_entries += address == kMain ? 1 : 100; }
void on_start(CPUState*, uint32_t) { ++s_start_steps; }

// The word at a guest address of a PS-X EXE (text at the header's t_addr,
// 2048 bytes into the file), or 0.
uint32_t exe_word(const fs::path& exe, uint32_t address) {
  std::ifstream in(exe, std::ios::binary);
  std::vector<uint8_t> b((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (b.size() < 0x800) return 0;
  auto le = [&](size_t at) { return uint32_t{b[at]} | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t{b[at + 3]} << 24; };
  const uint64_t at = 0x800 + uint64_t{address} - le(0x18);
  return at + 4 <= b.size() ? le(at) : 0;
}

const bool g_registered = psx_mod_register_activation_plugin("test.demo", on_activation) == 1 &&
                          psx_mod_register_vblank_plugin("test.demo", on_vblank) == 1;

// The package beside the program, run for frames; the run's result.
demoprog::Run run_with_package(int frames) {
  std::string tmpl = (fs::temp_directory_path() / "tav_demo_plugin_XXXXXX").string();
  if (!mkdtemp(tmpl.data())) return {};
  const fs::path root = tmpl;
  fs::create_directories(root / "mods" / "installed" / "demo.plug" / "1.0.0");
  {
    std::ofstream m(root / "mods" / "installed" / "demo.plug" / "1.0.0" / "manifest.toml");
    m << "format_version = 13\nid = \"demo.plug\"\nversion = \"1.0.0\"\nname = \"Demo plug\"\n"
         "target = [{ game_id = \"TAVR-00001\" }]\n"
         "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
         "[[option]]\nfeature = \"f\"\nid = \"speed\"\nlabel = \"Speed\"\ntype = \"integer\"\nmin = 1\nmax = 9\n"
         "default = 7\n"
         "[[plugin]]\nfeature = \"f\"\nid = \"test.demo\"\n";
  }
  const demoprog::Run r = demoprog::run(root, "", frames, true);
  std::error_code ec;
  fs::remove_all(root, ec);
  return r;
}

}  // namespace

// One run a process: the program keeps process-wide state between runs.
TEST(DemoPlugin, TheSessionActivatesItAndTheGameReachesItsHooks) {
  ASSERT_TRUE(g_registered);
  if (!demoprog::demo_built()) GTEST_SKIP() << "the demo disc is not built";
  const uint32_t word = exe_word(TAVRUN_BINARY_DIR "/guest/demo/demo.exe", kStart);
  ASSERT_NE(word, 0u);
  ASSERT_NE(kMain, 0u);
  ASSERT_TRUE(TavrunV4::mod_register_function_entry_plugin("test.demo", kMain, on_main));
  ASSERT_TRUE(TavrunV4::mod_register_instruction_plugin("test.demo", kStart, word, on_start));
  constexpr int kFrames = 30;
  setenv("PSX_FORCE_INTERP", "1", 1);
  const demoprog::Run r = run_with_package(kFrames);
  unsetenv("PSX_FORCE_INTERP");
  ASSERT_EQ(r.rc, 0) << r.err;
  EXPECT_EQ(s_activations, 1);
  EXPECT_EQ(s_speed, "7");
  // One vertical blank a frame; the run stops at the limit's frame.
  EXPECT_GE(s_vblanks, kFrames - 1) << r.out;
  EXPECT_LE(s_vblanks, kFrames + 1) << r.out;
  // main is entered once, and _start's first instruction runs once.
  EXPECT_EQ(s_main_entries, 1);
  EXPECT_EQ(s_start_steps, 1);
}
