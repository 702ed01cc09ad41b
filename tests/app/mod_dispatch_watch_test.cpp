// The session lets the mod runtime observe dispatches only while the
// plan's boot-executable writes wait for the game's entry: the observer
// removes itself at the entry, and a state load that leaves the writes
// waiting installs it again.
#include <gtest/gtest.h>

#include "app/session_state.h"
#include "core/memory.h"
#include "core_fixture.h"
#include "debug/fntrace.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "psx_cpu.h"

namespace {

constexpr uint32_t kEntry = 0x80010000u;
CPUState g_cpu;

class ModDispatchWatch : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    coretest::boot(&g_cpu);
    put_package("mods/installed", "exe.mod", "1.0.0",
                "format_version = 13\nid = \"exe.mod\"\nversion = \"1.0.0\"\nname = \"Exe\"\n"
                "target = [{ game_id = \"VLTD\" }]\n"
                "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                "expected = \"11 22\"\nreplace = \"AA BB\"\n");
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool ok = TavrunV4::mod_runtime_initialize(root() / "mods", "VLTD", kEntry, {}, &error) &&
                    TavrunV4::mod_runtime_commit({}, &error, true);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
  }
  void TearDown() override {
    g_fntrace_dispatch_observer = nullptr;
    ModsFolder::TearDown();
  }
  static void stock() {
    psx_write_byte(kEntry, 0x11);
    psx_write_byte(kEntry + 1, 0x22);
  }
};

}  // namespace

TEST_F(ModDispatchWatch, TheObserverLeavesAtTheEntryAndReturnsWhileWritesWait) {
  stock();
  session_watch_mod_dispatch();
  ASSERT_NE(g_fntrace_dispatch_observer, nullptr);
  testing::internal::CaptureStdout();
  g_fntrace_dispatch_observer(0x80000080u);
  EXPECT_NE(g_fntrace_dispatch_observer, nullptr);  // not the entry yet
  g_fntrace_dispatch_observer(kEntry);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_fntrace_dispatch_observer, nullptr);
  EXPECT_EQ(psx_read_byte(kEntry), 0xAAu);
  // A state of the BIOS's boot (no program in RAM yet): the writes wait for
  // the entry again, and so does the observer.
  psx_write_byte(kEntry, 0);
  testing::internal::CaptureStderr();
  mod_runtime_on_savestate_loaded();
  testing::internal::GetCapturedStderr();
  session_watch_mod_dispatch();
  ASSERT_NE(g_fntrace_dispatch_observer, nullptr);
  stock();
  testing::internal::CaptureStdout();
  g_fntrace_dispatch_observer(kEntry);
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(psx_read_byte(kEntry + 1), 0xBBu);
  EXPECT_EQ(g_fntrace_dispatch_observer, nullptr);
}
