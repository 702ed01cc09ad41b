// Host input injected by a debug client arrives in SDL's event queue as a
// player's would.
#include <gtest/gtest.h>

#include <SDL.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include "../support/scratch_folder.h"
#include "app/debug_host_services.h"
#include "debug/debug_video.h"

namespace {

std::vector<SDL_Event> drain() {
  std::vector<SDL_Event> out;
  SDL_Event e;
  while (SDL_PollEvent(&e))
    if (e.type == SDL_KEYDOWN || e.type == SDL_KEYUP || e.type == SDL_MOUSEMOTION || e.type == SDL_MOUSEWHEEL ||
        e.type == SDL_MOUSEBUTTONDOWN || e.type == SDL_MOUSEBUTTONUP || e.type == SDL_CONTROLLERBUTTONDOWN ||
        e.type == SDL_CONTROLLERBUTTONUP)
      out.push_back(e);
  return out;
}

class DebugHostInput : public testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(SDL_Init(SDL_INIT_EVENTS), 0) << SDL_GetError(); drain(); }
  void TearDown() override { SDL_Quit(); }
};

TEST_F(DebugHostInput, KeysButtonsAndTheMouseBecomeEvents) {
  ASSERT_EQ(psx_debug_push_host_key("F3", -1, 0), 1);  // a tap
  std::vector<SDL_Event> e = drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].type, SDL_KEYDOWN);
  EXPECT_EQ(e[0].key.keysym.scancode, SDL_SCANCODE_F3);
  EXPECT_EQ(e[1].type, SDL_KEYUP);
  ASSERT_EQ(psx_debug_push_host_key("Left Shift", 0, KMOD_LCTRL), 1);
  e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, SDL_KEYUP);
  EXPECT_EQ(e[0].key.keysym.scancode, SDL_SCANCODE_LSHIFT);
  EXPECT_EQ(e[0].key.keysym.mod, KMOD_LCTRL);

  ASSERT_EQ(psx_debug_push_host_button("start", 1), 1);
  e = drain();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].type, SDL_CONTROLLERBUTTONDOWN);
  EXPECT_EQ(e[0].cbutton.button, SDL_CONTROLLER_BUTTON_START);

  ASSERT_EQ(psx_debug_push_host_mouse(12.0f, 34.0f, 0), 1);  // a move and a click
  e = drain();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].type, SDL_MOUSEMOTION);
  EXPECT_EQ(e[0].motion.x, 12);
  EXPECT_EQ(e[1].type, SDL_MOUSEBUTTONDOWN);
  EXPECT_EQ(e[1].button.y, 34);
  EXPECT_EQ(e[2].type, SDL_MOUSEBUTTONUP);
  ASSERT_EQ(psx_debug_push_host_mouse(1.0f, 2.0f, -2), 1);  // a move and a wheel step
  e = drain();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].type, SDL_MOUSEWHEEL);
  EXPECT_EQ(e[1].wheel.y, -2);
}

TEST_F(DebugHostInput, UnknownNamesQueueNothing) {
  EXPECT_EQ(psx_debug_push_host_key("NoSuchKey", 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_key(nullptr, 1, 0), 0);
  EXPECT_EQ(psx_debug_push_host_button("bogus", 1), 0);
  EXPECT_TRUE(drain().empty());
  char state[64];
  EXPECT_EQ(psx_debug_toggle_key(3, state, sizeof state), 0);
  EXPECT_STREQ(state, "unavailable (debug tools not built)");
}

}  // namespace

namespace {

class ShaderFolders : public ScratchFolder {
 protected:
  ShaderFolders() : ScratchFolder("tav_shader_folders") {}
};

}  // namespace

// A debug client's chain is read only from below the shader folders beside
// the program, like every other path a client names: nothing absolute, no
// climbing out, no link that leads out, nothing but a regular file.
TEST_F(ShaderFolders, AClientsChainIsReadOnlyFromBelowTheShaderFolders) {
  namespace fs = std::filesystem;
  const fs::path exe = dir_;
  fs::create_directories(exe / "shaders" / "sub");
  fs::create_directories(exe / "shaders" / "folder.pfx");
  fs::create_directories(exe / "assets" / "shaders");
  for (const char* f : {"shaders/a.pfx", "shaders/sub/c.pfx", "assets/shaders/b.pfx", "secret.pfx"})
    std::ofstream(exe / f) << "pfx 1\n";
  fs::create_symlink("../secret.pfx", exe / "shaders" / "out.pfx");
  fs::create_symlink("sub/c.pfx", exe / "shaders" / "in.pfx");
  struct Case {
    const char* path;
    const char* found;  // below exe, or "" for refused
  } cases[] = {
      {"a.pfx", "shaders/a.pfx"},
      {"sub/c.pfx", "shaders/sub/c.pfx"},
      {"b.pfx", "assets/shaders/b.pfx"},  // the second folder
      {"in.pfx", "shaders/sub/c.pfx"},    // a link that stays inside
      {"out.pfx", ""},                    // a link that leads out
      {"../secret.pfx", ""},
      {"sub/../a.pfx", ""},
      {"/etc/passwd", ""},
      {"folder.pfx", ""},
      {"missing.pfx", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    const fs::path got = psx_debug_shader_chain_path(c.path, exe);
    EXPECT_EQ(got, c.found[0] ? fs::canonical(exe / c.found) : fs::path()) << c.path;
  }
  EXPECT_TRUE(psx_debug_shader_chain_path(nullptr, exe).empty());
  // The debug server's hook refuses such a path without touching the
  // renderer (the test program has no shader folders beside it).
  char members[256] = "";
  EXPECT_EQ(psx_debug_video_hooks()->post_shader("../../etc/passwd", members, sizeof members), -2);
  EXPECT_EQ(psx_debug_video_hooks()->post_shader("/etc/passwd", members, sizeof members), -2);
  fs::remove_all(exe / "shaders");
  fs::remove_all(exe / "assets");
}
