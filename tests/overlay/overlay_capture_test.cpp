// The capture store: activation by the first CD-ROM transfer after the
// game started, the file's regions, the history folder and the addendum.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "core/interpreter.h"
#include "core/memory.h"
#include "overlay/overlay_capture.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, which the JSON parser then rejects with
// an exception.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

int count_files(const fs::path& d) {
  int n = 0;
  // Entries directly in d are counted, without descending into subfolders. The iterator throws if
  // d does not exist, so a history folder that was never created fails the test.
  for (const auto& e : fs::directory_iterator(d)) n += e.is_regular_file();
  return n;
}

class CaptureStore : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("tav_capture." + std::to_string(getpid()));
    fs::create_directories(dir_ / "persist");
    memory_init(nullptr);
    overlay_capture_reset();
    store_ = (dir_ / "overlay_captures.json").string();
    ASSERT_EQ(overlay_capture_set_path(store_.c_str()), 1);
    overlay_capture_set_enabled(1);
  }
  void TearDown() override {
    overlay_capture_reset();
    // The flag outlives a test, and the activation test needs it clear at its start.
    fntrace_set_game_started(0);
    fs::remove_all(dir_);
  }
  // Code at 0x80100000 that the interpreter ran and dispatch entered.
  static void mark_code() {
    for (uint32_t i = 0; i < 4; ++i) psx_write_word(0x80100000u + 4 * i, 0x24020001u + i);
    // Bitmaps hold one bit per 32-bit instruction: 0x100000 >> 2 is 0x40000, so word 0x2000, bit
    // 0. The mask 0xF thus covers the four instructions without spilling into the next bitmap
    // word.
    const uint32_t w = 0x100000u >> 2;
    g_dirty_ram_exec_pc_bitmap[w >> 5] |= 0xFu << (w & 31);
    g_dirty_ram_dispatch_pc_bitmap[w >> 5] |= 1u << (w & 31);
    // The offset selects the second segment's block, which the JSON reports as kseg0.
    g_dirty_ram_dispatch_seg_bitmap[PSX_INTERP_PC_BITMAP_WORDS + (w >> 5)] |= 1u << (w & 31);
    // One bit per 4096-byte page: 0x100000 is page 0x100, hence word 8, bit 0.
    g_dirty_ram_exec_page_bitmap[0x100 >> 5] |= 1u << (0x100 & 31);
  }
  fs::path dir_;
  std::string store_;
};

TEST_F(CaptureStore, ActiveOnlyAfterTheGameStarted) {
  const uint8_t b[4] = {1, 2, 3, 4};
  overlay_capture_store_on_dma(0x100000u, 4, b);
  EXPECT_EQ(overlay_capture_active(), 0);
  EXPECT_EQ(overlay_capture_count(), 0);
  fntrace_set_game_started(1);
  // Setting the flag does not activate the store by itself; this next transfer does.
  overlay_capture_store_on_dma(0x100000u, 4, b);
  EXPECT_EQ(overlay_capture_active(), 1);
  overlay_capture_store_on_dma(0x100000u, 4, b);  // same bytes: nothing new
  EXPECT_EQ(overlay_capture_count(), 1);
  EXPECT_EQ(overlay_capture_get_region_crc(0x100000u, 4), 0xB63CFBCDu);  // CRC-32 of 01 02 03 04
}

TEST_F(CaptureStore, RegionsHistoryAndAddendum) {
  fntrace_set_game_started(1);
  const uint8_t b[4] = {0};
  overlay_capture_store_on_dma(0x100000u, 4, b);
  overlay_capture_configure_history(1, nullptr, "GAME 1");
  mark_code();
  overlay_capture_write_json();
  overlay_capture_write_json();  // the same content again
  const nlohmann::json doc = nlohmann::json::parse(slurp(store_));
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["schema"], "tavrun overlay capture v3");
  EXPECT_EQ(doc[0]["load_addr"], "0x80100000");
  // One executed page plus the four guard bytes, although only 16 bytes of code were marked.
  EXPECT_EQ(doc[0]["size"], 4096 + 4);
  EXPECT_EQ(doc[0]["guard_bytes"], 4);
  EXPECT_EQ(doc[0]["executed_pcs"].size(), 4u);
  EXPECT_EQ(doc[0]["dispatch_entry_pcs"], nlohmann::json::array({"0x80100000"}));
  EXPECT_EQ(doc[0]["dispatch_entry_segments"]["kseg0"], nlohmann::json::array({"0x80100000"}));
  EXPECT_EQ(doc[0]["seeds"], doc[0]["dispatch_entry_pcs"]);
  // 24020001 24020002 ... little-endian: 01 00 02 24 02 00 02 24.
  EXPECT_EQ(doc[0]["bytes_b64"].get<std::string>().substr(0, 8), "AQACJAIA");
  // One history file for identical content, one addendum line.
  EXPECT_EQ(count_files(store_ + ".d"), 1);
  const std::string add = slurp(dir_ / "overlay_captures.addendum.jsonl");
  EXPECT_EQ(std::count(add.begin(), add.end(), '\n'), 1);
  const nlohmann::json line = nlohmann::json::parse(add.substr(0, add.find('\n')));
  EXPECT_EQ(line["schema"], "tavrun overlay capture addendum v1");
  // The space in the configured name is written as an underscore.
  EXPECT_EQ(line["game"], "GAME_1");
  EXPECT_EQ(line["captures"], doc);

  // Different content, with a persist folder: a second history file and a
  // v2 line naming the persisted copy.
  overlay_capture_configure_history(1, (dir_ / "persist").c_str(), "GAME 1");
  // The execution marks still stand, so changing one word is enough to give the same region new
  // content.
  psx_write_word(0x80100000u, 0x24020099u);
  overlay_capture_write_json();
  EXPECT_EQ(count_files(store_ + ".d"), 2);
  // One file, because the earlier writes ran with no persist folder configured.
  EXPECT_EQ(count_files(dir_ / "persist"), 1);
  const std::string add2 = slurp(dir_ / "overlay_captures.addendum.jsonl");
  // Parsing starts after the first newline and would throw if a third line followed.
  const nlohmann::json line2 = nlohmann::json::parse(add2.substr(add2.find('\n') + 1));
  EXPECT_EQ(line2["schema"], "tavrun overlay capture addendum v2");
  EXPECT_EQ(slurp(line2["snapshot"].get<std::string>()), slurp(store_));
}

TEST_F(CaptureStore, OutgoingSnapshotOnlyOverExecutedCode) {
  fntrace_set_game_started(1);
  const uint8_t b[4] = {0};
  overlay_capture_store_on_dma(0x200000u, 4, b);
  overlay_capture_store_before_dma(0x200000u, 2048);  // nothing executed there
  uint32_t queued = 0, sync = 0, lost = 0, written = 0;
  overlay_capture_get_stats(&queued, &sync, &lost, &written);
  EXPECT_EQ(queued, 0u);
  mark_code();
  // The address is given in its kseg0 form here, and as a physical one above.
  overlay_capture_store_before_dma(0x80100000u, 2048);
  // The queued snapshot must be finished before the written count and the store file are read.
  overlay_capture_wait_pending();
  overlay_capture_get_stats(&queued, &sync, &lost, &written);
  EXPECT_EQ(queued, 1u);
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(lost, 0u);
  // The marks of the overwritten pages are gone: the next load starts anew.
  EXPECT_EQ(g_dirty_ram_exec_pc_bitmap[(0x100000u >> 2) >> 5], 0u);
  // No explicit JSON write happens in this test; the file comes from the outgoing snapshot.
  const nlohmann::json doc = nlohmann::json::parse(slurp(store_));
  ASSERT_EQ(doc.size(), 1u);
  EXPECT_EQ(doc[0]["load_addr"], "0x80100000");
}

TEST_F(CaptureStore, OverLongPathRefusedAndTheOldKept) {
  EXPECT_EQ(overlay_capture_set_path(std::string(800, 'x').c_str()), 0);
  EXPECT_EQ(std::string(overlay_capture_path()), store_);
}

}  // namespace
