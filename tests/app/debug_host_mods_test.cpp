// The shipped host table answers the debug server's mod commands from the
// mod runtime: a resident pack prepared over a fixture disc shows up in
// resident_status and in the counters of mod_counters, and resident_events
// reads the event ring with no upper frame bound by default.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>

#include "app/debug_host_services.h"
#include "debug/debug_host.h"
#include "debug/debug_protocol.h"
#include "disc_image_builder.h"
#include "mod_runtime_internal.h"
#include "mods/mod_counters.h"
#include "mods/mod_resident.h"
#include "mods/mod_session.h"
#include "mods_fixture.h"
#include "psx_debug.h"

using namespace TavrunV4;
namespace fs = std::filesystem;

namespace {

// The FILE name has no folder, so the sheet and disc.bin are written side by side in SetUp;
// MODE2/2352 matches the raw track written there.
const char* kCue = "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";

// Only the text before the first newline is parsed; without a newline, find gives npos and substr
// keeps it all. With exceptions off, a null or malformed reply becomes a discarded json value
// instead of a throw.
nlohmann::json command(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  const std::string text(r ? r : "", r ? n : 0);
  return nlohmann::json::parse(text.substr(0, text.find('\n')), nullptr, false);
}

// A counter the reply does not list reads as 0, so a name that first appears later still compares
// as a rise from zero. The reply must hold "counters", since operator[] on a const json cannot add
// a missing key.
uint64_t counter_in(const nlohmann::json& reply, const std::string& name) {
  for (const auto& c : reply["counters"])
    if (c["name"] == name) return c["count"].get<uint64_t>();
  return 0;
}

bool lists_pack(const nlohmann::json& reply, const std::string& title) {
  for (const auto& p : reply["packs"])
    if (p.value("title", "") == title) return true;
  return false;
}

class DebugHostMods : public modfix::ModsFolder {
 protected:
  void SetUp() override {
    ModsFolder::SetUp();
    const discfix::Bytes cooked = discfix::build_iso9660(discfix::standard_files(), 40);
    fs::create_directories(root() / "disc");
    discfix::write_file(root() / "disc" / "disc.bin", discfix::raw_mode2_track(cooked, 0));
    discfix::write_text(root() / "disc" / "disc.cue", kCue);
    std::string error;
    // The captured text is taken back before the ASSERT, which returns from SetUp on failure and
    // would otherwise leave the capture open.
    testing::internal::CaptureStderr();
    const bool ok = mod_runtime_initialize(root() / "mods", "VLTD", 0x80010000u, {}, &error);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << error;
    state().disc_path = root() / "disc" / "disc.cue";
    setenv("PSX_RESIDENT_CACHE", (root() / "cache").c_str(), 1);
    debug_server_set_host_hooks(psx_debug_host_hooks());
  }
  // The hook table, the variable and the frame count are process-wide and outlive the fixture, so
  // each is put back for the next test.
  void TearDown() override {
    debug_server_set_host_hooks(nullptr);
    unsetenv("PSX_RESIDENT_CACHE");
    s_frame_count = 0;
    ModsFolder::TearDown();
  }
};

TEST_F(DebugHostMods, APreparedPackReachesStatusAndCounters) {
  nlohmann::json status = command("{\"cmd\":\"resident_status\",\"id\":1}");
  ASSERT_TRUE(status.value("ok", false)) << status.dump();
  EXPECT_FALSE(lists_pack(status, "DebugPack"));
  // The count is taken as a baseline and compared as prepared + 1, so packs prepared earlier in
  // the same process do not matter.
  const uint64_t prepared = counter_in(command("{\"cmd\":\"mod_counters\",\"id\":2}"), "resident.prepared");

  PSXResidentFileSpec files[] = {{"README.TXT", 0, nullptr}};
  PSXResidentSpec pack_request{};
  pack_request.size = sizeof pack_request;
  pack_request.title = "DebugPack";
  pack_request.format = "fmt";
  pack_request.files = files;
  pack_request.file_count = 1;
  testing::internal::CaptureStdout();
  ASSERT_NE(psx_resident_prepare(&pack_request), nullptr);
  testing::internal::GetCapturedStdout();

  status = command("{\"cmd\":\"resident_status\",\"id\":3}");
  EXPECT_TRUE(lists_pack(status, "DebugPack")) << status.dump();
  const nlohmann::json counters = command("{\"cmd\":\"mod_counters\",\"id\":4}");
  EXPECT_EQ(counter_in(counters, "resident.prepared"), prepared + 1) << counters.dump();
}

// An event on a frame past 32 bits: the default upper end still takes it,
// an explicit one below it leaves it out.
TEST_F(DebugHostMods, EventsHaveNoUpperFrameByDefault) {
  // This is 4294967301; cut to 32 bits it would read as frame 5. The shift needs 1ull, since an
  // int cannot hold the result.
  s_frame_count = (1ull << 32) + 5;
  psx_resident_record("debug.probe", 3, 200, 2048, 1);
  nlohmann::json r = command("{\"cmd\":\"resident_events\",\"id\":5,\"count\":1}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  ASSERT_EQ(r["entries"].size(), 1u) << r.dump();
  EXPECT_EQ(r["entries"][0]["op"], "debug.probe");
  EXPECT_EQ(r["entries"][0]["frame"].get<uint64_t>(), (1ull << 32) + 5);
  // 2000000000 lies below the event's frame 4294967301, so the filter must drop it.
  r = command("{\"cmd\":\"resident_events\",\"id\":6,\"count\":1,\"frame_hi\":2000000000}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  // Older events may still be listed, or none at all; only the probe must be absent.
  for (const auto& e : r["entries"]) EXPECT_NE(e["op"], "debug.probe");
}

}  // namespace
