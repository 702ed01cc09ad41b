// The plan's guarded writes to the boot executable, over the booted core's
// RAM: a package of a fixture mods folder is committed, the test puts the
// "executable" bytes into RAM as the BIOS would, then dispatches the entry
// point and loads states (RAM rewritten by hand, then the load notice).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "core_fixture.h"
#include "disc_image_builder.h"
#include "mod_runtime_internal.h"
#include "mods/mod_registry.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "psx_cpu.h"

using namespace TavrunV4;

namespace {

constexpr uint32_t kEntry = 0x80010000u;

int g_savestate_calls = 0;
void on_savestate() { ++g_savestate_calls; }
const bool g_registered = psx_mod_register_savestate_plugin("test.exe-notes", on_savestate) == 1;

CPUState g_cpu;

std::vector<std::string> g_notices;
const ModRuntimeHost kNoticeHost = {nullptr, nullptr, [](const char* text) { g_notices.push_back(text); }};

struct Bytes {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// The stock program: a word at the entry and a word at 0x100 past it.
const Bytes kStock[] = {{kEntry, {0x11, 0x22, 0x33, 0x44}}, {kEntry + 0x100, {0x01, 0x02, 0x03, 0x04}}};
// What the plan makes of it: the first word replaced, the second patched
// sparsely at bytes 1 and 3.
const Bytes kPatched[] = {{kEntry, {0xAA, 0xBB, 0xCC, 0xDD}}, {kEntry + 0x100, {0x01, 0xEE, 0x03, 0xFF}}};

class ExeWrites : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    ASSERT_TRUE(g_registered);
    coretest::boot(&g_cpu);
    g_savestate_calls = 0;
    g_notices.clear();
    mod_runtime_set_host(&kNoticeHost);
  }
  void TearDown() override {
    mod_runtime_set_host(nullptr);
    ModsFolder::TearDown();
  }
  // One feature on by default: a full write at the entry, a sparse write
  // 0x100 past it and a plugin that hears of state loads.
  void package(const std::string& extra = "") {
    put_package("mods/installed", "exe.mod", "1.0.0",
                "format_version = 13\nid = \"exe.mod\"\nversion = \"1.0.0\"\nname = \"Exe\"\n"
                "target = [{ game_id = \"VLTD\" }]\n"
                "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
                "expected = \"11 22 33 44\"\nreplace = \"AA BB CC DD\"\n"
                "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010100\n"
                "expected = \"01 02 03 04\"\n"
                "fields = [{ offset = 1, replace = \"EE\" }, { offset = 3, replace = \"FF\" }]\n"
                "[[plugin]]\nfeature = \"f\"\nid = \"test.exe-notes\"\n" +
                    extra);
  }
  void start_and_commit(const std::filesystem::path& disc = {}) {
    std::string error;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    const bool started = mod_runtime_initialize(root() / "mods", "VLTD", kEntry, {}, &error);
    const bool committed = started && mod_runtime_commit(disc, &error, true);
    testing::internal::GetCapturedStdout();
    const std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(committed) << error << err;
    ASSERT_EQ(mod_runtime_fingerprint().size(), 64u);
  }
  static void put(const Bytes* ranges) {
    for (int r = 0; r < 2; ++r)
      for (size_t i = 0; i < ranges[r].bytes.size(); ++i) psx_write_byte(ranges[r].address + i, ranges[r].bytes[i]);
  }
  static void expect_ram(const Bytes* ranges) {
    for (int r = 0; r < 2; ++r)
      for (size_t i = 0; i < ranges[r].bytes.size(); ++i)
        EXPECT_EQ(psx_read_byte(ranges[r].address + i), ranges[r].bytes[i]) << std::hex << ranges[r].address + i;
  }
  // Runs f with the console captured into out_ and err_.
  template <typename F>
  void logged(F&& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    out_ = testing::internal::GetCapturedStdout();
    err_ = testing::internal::GetCapturedStderr();
  }
  std::string line(const char* format) const {
    char text[256];
    snprintf(text, sizeof text, format, mod_runtime_fingerprint().c_str());
    return text;
  }
  std::string out_, err_;
};

}  // namespace

TEST_F(ExeWrites, EveryGuardHoldsSoEveryByteLandsAtTheFirstEntryDispatch) {
  package();
  start_and_commit();
  put(kStock);
  EXPECT_EQ(mod_runtime_observes_dispatch(), 1);
  logged([] {
    mod_runtime_on_dispatch(0x80000080u);  // not the entry: nothing happens yet
    expect_ram(kStock);
    mod_runtime_on_dispatch(0xA0010000u);  // the entry seen through KSEG1
  });
  expect_ram(kPatched);
  EXPECT_EQ(out_, line("tavrun: applied mod plan %s\n"));
  EXPECT_EQ(err_, "");
  EXPECT_TRUE(g_notices.empty());
  EXPECT_EQ(mod_runtime_observes_dispatch(), 0);
  // Later dispatches of the entry do not write again.
  put(kStock);
  logged([] { mod_runtime_on_dispatch(kEntry); });
  expect_ram(kStock);
  EXPECT_EQ(out_, "");
}

TEST_F(ExeWrites, OneFailingGuardLeavesEveryByteUnwritten) {
  // The second write's guard fails at its third byte: the first write,
  // whose guard holds, stays unwritten too.
  package();
  start_and_commit();
  Bytes other[] = {kStock[0], kStock[1]};
  other[1].bytes[2] = 0x99;
  put(other);
  logged([] { mod_runtime_on_dispatch(kEntry); });
  expect_ram(other);
  EXPECT_EQ(out_, "");
  EXPECT_EQ(err_,
            line("tavrun: mod plan %s rejected at 0x80010102 (expected-byte guard failed; booting unmodified)\n"));
  // The player sees it too, not only the console.
  EXPECT_EQ(g_notices, std::vector<std::string>{"Mods not applied: the game's program does not match them"});
  // A rejected plan stays unapplied: a later state load of the stock bytes
  // writes nothing and prints nothing, and the plugin still hears of it.
  put(kStock);
  logged([] { mod_runtime_on_savestate_loaded(); });
  expect_ram(kStock);
  EXPECT_EQ(out_ + err_, "");
  EXPECT_EQ(g_savestate_calls, 1);
  // Installing the plan again clears the rejection.
  start_and_commit();
  logged([] { mod_runtime_on_dispatch(kEntry); });
  expect_ram(kPatched);
}

TEST_F(ExeWrites, AStateLoadAppliesThePlanAgainAfterCheckingItsGuards) {
  package();
  start_and_commit();
  put(kStock);
  logged([] { mod_runtime_on_dispatch(kEntry); });
  ASSERT_EQ(g_savestate_calls, 0);
  struct Case {
    const char* name;
    uint32_t changed;   // a byte of the restored RAM changed away from kStock
    uint8_t value;
    bool applies;
    const char* error;  // with the fingerprint
  } cases[] = {
      {"stock program", 0, 0, true, ""},
      // A state saved after the writes holds the plan's own bytes.
      {"state saved after the writes", kEntry + 0x101, 0xEE, true, ""},
      {"guard byte of neither", kEntry + 0x2, 0x77, false,
       "tavrun: mod plan %s rejected after savestate restore at 0x80010002 (expected-byte guard failed)\n"},
      // 0xEE is the plan's byte at +0x101, not at +0x102.
      {"plan byte at the wrong place", kEntry + 0x102, 0xEE, false,
       "tavrun: mod plan %s rejected after savestate restore at 0x80010102 (expected-byte guard failed)\n"},
  };
  int calls = 0;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    put(kStock);
    if (k.changed) psx_write_byte(k.changed, k.value);
    Bytes restored[] = {kStock[0], kStock[1]};
    if (k.changed) restored[k.changed >= kEntry + 0x100 ? 1 : 0].bytes[(k.changed - kEntry) & 0xFF] = k.value;
    logged([] { mod_runtime_on_savestate_loaded(); });
    if (k.applies) {
      expect_ram(kPatched);
      EXPECT_EQ(out_, line("tavrun: reapplied mod plan %s after savestate restore\n"));
      EXPECT_EQ(err_, "");
      ++calls;
    } else {
      expect_ram(restored);  // left as restored
      EXPECT_EQ(out_, "");
      EXPECT_EQ(err_, line(k.error));
    }
    EXPECT_EQ(g_savestate_calls, calls);  // a rejected load runs no callback
  }
}

TEST_F(ExeWrites, AStateLoadBeforeTheEntryAppliesAndTheEntryThenWritesNoMore) {
  package();
  start_and_commit();
  put(kStock);
  logged([] { mod_runtime_on_savestate_loaded(); });
  expect_ram(kPatched);
  EXPECT_EQ(out_, line("tavrun: reapplied mod plan %s after savestate restore\n"));
  EXPECT_EQ(g_savestate_calls, 1);
  put(kStock);
  logged([] { mod_runtime_on_dispatch(kEntry); });
  expect_ram(kStock);
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(ExeWrites, ARejectedLoadBeforeTheEntryLeavesTheEntryToCheckAgain) {
  package();
  start_and_commit();
  // A state of the BIOS's own boot: the program is not in RAM yet.
  put(kStock);
  psx_write_byte(kEntry, 0x00);
  logged([] { mod_runtime_on_savestate_loaded(); });
  EXPECT_EQ(psx_read_byte(kEntry), 0x00u);
  EXPECT_EQ(mod_runtime_observes_dispatch(), 1);
  put(kStock);
  logged([] { mod_runtime_on_dispatch(kEntry); });
  expect_ram(kPatched);
  EXPECT_EQ(out_, line("tavrun: applied mod plan %s\n"));
}

TEST_F(ExeWrites, APlanWithoutWritesPrintsNothingAndTouchesNothing) {
  // The feature is off: the plan holds no write and no plugin.
  put_package("mods/installed", "exe.mod", "1.0.0",
              "format_version = 13\nid = \"exe.mod\"\nversion = \"1.0.0\"\nname = \"Exe\"\n"
              "target = [{ game_id = \"VLTD\" }]\n"
              "[[feature]]\nid = \"f\"\nname = \"F\"\n"
              "[[patch]]\nfeature = \"f\"\ntarget = \"main_exe\"\naddress = 0x80010000\n"
              "expected = \"11 22 33 44\"\nreplace = \"AA BB CC DD\"\n");
  start_and_commit();
  put(kStock);
  EXPECT_EQ(mod_runtime_observes_dispatch(), 0);
  logged([] {
    mod_runtime_on_dispatch(kEntry);
    mod_runtime_on_savestate_loaded();
  });
  expect_ram(kStock);
  EXPECT_EQ(out_ + err_, "");
}

TEST_F(ExeWrites, APlanWithDiscWritesOnlyStillReportsItselfAppliedAtTheEntry) {
  const discfix::Bytes raw = discfix::raw_mode2_track(discfix::build_iso9660(discfix::standard_files(), 24), 0);
  discfix::write_file(root() / "disc.bin", raw);
  discfix::write_text(root() / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  put_package("mods/installed", "exe.mod", "1.0.0",
              "format_version = 13\nid = \"exe.mod\"\nversion = \"1.0.0\"\nname = \"Exe\"\n"
              "target = [{ game_id = \"VLTD\", disc_sha256 = \"" +
                  modfix::libcrypto_sha256(raw) +
                  "\" }]\n"
                  "[[feature]]\nid = \"f\"\nname = \"F\"\ndefault_enabled = true\n"
                  "[[patch]]\nfeature = \"f\"\ntarget = \"disc_raw\"\noffset = 2352\nexpected = \"00 ff\"\n"
                  "replace = \"00 fe\"\n");
  start_and_commit(root() / "disc.cue");
  put(kStock);
  EXPECT_EQ(mod_runtime_observes_dispatch(), 1);
  logged([] { mod_runtime_on_dispatch(kEntry); });
  expect_ram(kStock);
  EXPECT_EQ(out_, line("tavrun: applied mod plan %s\n"));
}

TEST_F(ExeWrites, AStateLoadOfANetplayOwnViewChangesNothing) {
  package();
  start_and_commit();
  put(kStock);
  state().netplay_own_view = true;
  logged([] { mod_runtime_on_savestate_loaded(); });
  state().netplay_own_view = false;
  expect_ram(kStock);
  EXPECT_EQ(out_ + err_, "");
  EXPECT_EQ(g_savestate_calls, 0);
}
