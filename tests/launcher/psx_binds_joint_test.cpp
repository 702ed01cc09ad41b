// The launcher's keyboard binds and the runtime's reader of keybinds.ini
// (runtime/app/psx_keybinds.cpp) on the same file: what one writes, the
// other reads back to the same keys, and the runtime's [guncon] binds live
// through the launcher's rewrites.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "app/psx_keybinds.h"
#include "launcher/psx_binds.h"

namespace fs = std::filesystem;

namespace {

struct PsxBindsJoint : ::testing::Test {
  fs::path dir;
  std::string path;
  void SetUp() override {
    std::string t = (fs::temp_directory_path() / "psx_binds_joint_XXXXXX").string();
    dir = mkdtemp(t.data());
    path = (dir / "keybinds.ini").string();
    kvu_psx_binds_host_defaults(nullptr, 0);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(dir, ec);
    kvu_psx_binds_host_defaults(nullptr, 0);
  }
};

int input_of(const char* name) {
  for (int i = 0; i < KVU_PSX_INPUTS; ++i)
    if (std::strcmp(kPsxKbKeyName[i], name) == 0) return i;
  return -1;
}

// Every seat, input and slot of the launcher's tables against the runtime's,
// matched by input name (the two keep their rows in different orders).
void expect_same_binds(const std::string& path, const char* when) {
  ASSERT_EQ(psx_keybinds_button_count(), KVU_PSX_INPUTS);
  for (int seat = 0; seat < KVU_PSX_SEATS; ++seat)
    for (int row = 0; row < KVU_PSX_INPUTS; ++row) {
      const int input = input_of(psx_keybinds_button_name(row));
      ASSERT_GE(input, 0) << psx_keybinds_button_name(row);
      EXPECT_EQ(psx_keybinds_get_button(seat + 1, row), kvu_psx_binds_get_slot(path.c_str(), seat, input, 0))
          << when << ": seat " << seat << " " << kPsxKbKeyName[input];
      EXPECT_EQ(psx_keybinds_get_button_alt(seat + 1, row), kvu_psx_binds_get_slot(path.c_str(), seat, input, 1))
          << when << ": seat " << seat << " " << kPsxKbKeyName[input] << " alternate";
    }
}

TEST_F(PsxBindsJoint, TheRuntimeReadsWhatTheLauncherWrote) {
  std::ofstream(path) << "[player1]\ncross = X\n\n[guncon]\ntrigger = Mouse3\na = Space, Mouse2\n";
  const struct {
    const char* what;
    int seat;
    const char* input;
    int slot;
    int32_t key;
  } edits[] = {
      {"a mouse alternate", 0, "cross", 1, 513},
      {"a key with a blank in its name", 0, "triangle", 0, 229},
      {"an unbound primary", 0, "circle", 0, 0},
      {"the last seat's stick", 4, "rs_right", 0, 58},
      {"an alternate on the last seat", 4, "rs_right", 1, 517},
      {"the same key moves to the alternate", 2, "square", 1, 29},
      {"a side mouse button as primary", 1, "l2", 0, 516},
  };
  for (const auto& e : edits) {
    kvu_psx_binds_set_slot(path.c_str(), e.seat, input_of(e.input), e.slot, e.key);
    psx_keybinds_init(path.c_str());
    expect_same_binds(path, e.what);
  }
  EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 2, input_of("square")), 0);
  // The light-gun binds are the player's, not the runtime's defaults
  // (trigger Mouse1, a Mouse3 and A).
  EXPECT_EQ(psx_keybinds_guncon_get(0, 0), 515);
  EXPECT_EQ(psx_keybinds_guncon_get(1, 0), 44);
  EXPECT_EQ(psx_keybinds_guncon_get(1, 1), 514);
}

TEST_F(PsxBindsJoint, TheLauncherReadsWhatTheRuntimeWrote) {
  psx_keybinds_init(path.c_str());  // a missing file: the runtime writes its own
  ASSERT_TRUE(fs::exists(path));
  psx_keybinds_set_button(2, 4, 6);        // seat 2's row 4 to C
  psx_keybinds_set_button_alt(3, 0, 514);  // seat 3's row 0 alternate to Mouse2
  ASSERT_EQ(psx_keybinds_save(), 1);
  expect_same_binds(path, "after the runtime's save");
  EXPECT_EQ(kvu_psx_binds_get(path.c_str(), 1, input_of(psx_keybinds_button_name(4))), 6);
  // A launcher rewrite of that file leaves the runtime's reading unchanged.
  kvu_psx_binds_save(path.c_str());
  psx_keybinds_init(path.c_str());
  expect_same_binds(path, "after the launcher's rewrite");
  EXPECT_EQ(psx_keybinds_guncon_get(0, 0), 513);
}

}  // namespace
