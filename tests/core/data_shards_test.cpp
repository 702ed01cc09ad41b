// Data shards: a call's reads and writes through the bus are captured into a
// shard and a ".dss" file; a later call with the same arguments and the same
// memory is replayed (writes applied, registers set, cycles charged); a
// changed byte, other arguments or anything impure capture anew or poison.
// Shard files are outside input: every broken rule of the format refuses
// the whole file. Keys are scanned once per process, so each case uses its
// own function address.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/data_shards.h"
#include "core/cycles.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "core_fixture.h"
#include "psx_irq.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRa = 0x80060008u, kSp = 0x801FF000u;

// A bitwise CRC-32 (reflected, 0xEDB88320), independent of the runtime's.
uint32_t ref_crc32(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
  }
  return ~c;
}

uint32_t le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8 | uint32_t(b[at + 2]) << 16 | uint32_t(b[at + 3]) << 24;
}

std::vector<uint8_t> read_all(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& p, const std::vector<uint8_t>& b) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

struct Le {
  std::vector<uint8_t> b;
  Le& u32(uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return *this;
  }
  Le& bytes(std::initializer_list<uint8_t> v) {
    b.insert(b.end(), v);
    return *this;
  }
};

// A hand-made shard file: one read range of 4 bytes at ram_off, one write
// range of 4 bytes into the scratchpad, cycles 300, a0 = 1, v0 (output 1) = 0x77.
Le good_file(uint32_t key, uint32_t ram_off) {
  Le f;
  f.u32(0x31534450u).u32(key).u32(300).u32(0).u32(1).u32(1).u32(4).u32(4);
  f.u32(1).u32(0).u32(0).u32(0);
  for (uint32_t i = 0; i < 19; ++i) f.u32(i == 1 ? 0x77u : 0u);
  f.u32(ram_off).u32(4).bytes({1, 2, 3, 4});
  f.u32(0x800020u).u32(4).bytes({9, 9, 9, 9});
  return f;
}

class DataShards : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string tmpl = (fs::temp_directory_path() / "tav_datashards_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ds_init(root_.c_str(), "../escape");
    EXPECT_STREQ(ds_folder(), "");  // not a plain name: no folder
    ds_init(root_.c_str(), "TAVR-00001");
    folder_ = root_ / "TAVR-00001" / "datashards";
    EXPECT_EQ(fs::path(ds_folder()), folder_);
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  void SetUp() override {
    coretest::boot(&cpu_);
    ds_set_enabled(1);
    cpu_.cop0[PSX_COP0_SR] = 0;
  }
  void TearDown() override { ds_set_enabled(0); }

  void frame(uint32_t a0) {
    cpu_.gpr[PSX_R_A0] = a0;
    cpu_.gpr[PSX_R_A1] = cpu_.gpr[PSX_R_A2] = cpu_.gpr[PSX_R_A3] = 0;
    cpu_.gpr[PSX_R_RA] = kRa;
    cpu_.gpr[PSX_R_SP] = kSp;
  }
  // The body of the function at key: reads a word at 0x80050000 + 0x100 *
  // (key & 0xFF), writes two scratchpad words and takes 500 cycles.
  uint32_t body(uint32_t key) {
    const uint32_t v = psx_read_word(0x80050000u + 0x100u * (key & 0xFFu));
    psx_write_word(0x1F800010u, v + 1);
    psx_write_word(0x1F800014u, v + 2);
    psx_cyc_charge(500);
    psx_cyc_batch_flush();
    cpu_.gpr[PSX_R_V0] = v * 2;
    return v;
  }
  PsxDataShardStats stats() {
    PsxDataShardStats s{};
    ds_get_stats(&s);
    return s;
  }
  std::vector<fs::path> files_of(uint32_t key) {
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%08X_", key);
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(folder_))
      if (e.path().filename().string().rfind(prefix, 0) == 0) out.push_back(e.path());
    return out;
  }
  static fs::path root_, folder_;
  CPUState cpu_{};
};
fs::path DataShards::root_, DataShards::folder_;

TEST_F(DataShards, ACallIsCapturedIntoAFileAndReplayed) {
  const uint32_t key = 0x80061001u;
  psx_write_word(0x80050100u, 0xA1B2C3D4u);
  frame(7);
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 0);
  EXPECT_EQ(g_ds_recording, 1);
  body(key);
  psx_datashard_ret(&cpu_);
  EXPECT_EQ(g_ds_recording, 0);

  // One read range of 4 bytes, one scratchpad write range of 8: 124 + 8 + 4
  // + 8 + 8 bytes, named by the key and the CRC of the bytes read.
  const uint8_t read_bytes[] = {0xD4, 0xC3, 0xB2, 0xA1};
  char name[32];
  std::snprintf(name, sizeof name, "%08X_%08X.dss", key, ref_crc32(read_bytes, 4));
  const std::vector<uint8_t> f = read_all(folder_ / name);
  ASSERT_EQ(f.size(), 152u);
  EXPECT_EQ(le32(f, 0), 0x31534450u);
  EXPECT_EQ(le32(f, 4), key);
  EXPECT_EQ(le32(f, 8), 500u);  // cycles
  EXPECT_EQ(le32(f, 16), 1u);
  EXPECT_EQ(le32(f, 20), 1u);
  EXPECT_EQ(le32(f, 32), 7u);           // a0
  EXPECT_EQ(le32(f, 48 + 4), 0x436587A8u);  // v0 = 2 * v
  EXPECT_EQ(le32(f, 124), 0x50100u);    // read range
  EXPECT_EQ(le32(f, 128), 4u);
  EXPECT_EQ(le32(f, 136), 0x800010u);   // write range, in the scratchpad
  EXPECT_EQ(le32(f, 140), 8u);
  EXPECT_EQ(le32(f, 144), 0xA1B2C3D5u);

  // Replayed: the writes land, v0 is set, 500 cycles are charged and the
  // pending PC is the return address.
  psx_write_word(0x1F800010u, 0);
  psx_write_word(0x1F800014u, 0);
  frame(7);
  cpu_.gpr[PSX_R_V0] = 0;
  psx_cyc_batch_flush();
  const uint64_t t0 = psx_get_cycle_count();
  const PsxDataShardStats a = stats();
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 1);
  psx_cyc_batch_flush();
  EXPECT_EQ(psx_get_cycle_count() - t0, 500u);
  EXPECT_EQ(psx_read_word(0x1F800010u), 0xA1B2C3D5u);
  EXPECT_EQ(psx_read_word(0x1F800014u), 0xA1B2C3D6u);
  EXPECT_EQ(cpu_.gpr[PSX_R_V0], 0x436587A8u);
  EXPECT_EQ(cpu_.pc, kRa);
  const PsxDataShardStats b = stats();
  EXPECT_EQ(b.replays, a.replays + 1);
  EXPECT_EQ(b.bytes_replayed, a.bytes_replayed + 8);
  EXPECT_EQ(b.cyc_credited, a.cyc_credited + 500);

  // Other arguments never replay this shard; a changed byte read fails the
  // check and captures again.
  frame(8);
  EXPECT_EQ(psx_datashard_enter(&cpu_, key), 0);
  body(key);
  psx_datashard_ret(&cpu_);
  psx_write_word(0x80050100u, 0xA1B2C3D5u);
  frame(7);
  const PsxDataShardStats c = stats();
  EXPECT_EQ(psx_datashard_enter(&cpu_, key), 0);
  EXPECT_EQ(stats().verify_fail, c.verify_fail + 1);
  body(key);
  psx_datashard_ret(&cpu_);
  // Files are named by key and read CRC: the call with a0 = 8 read the same
  // bytes and replaced the first file; the changed byte made a second.
  EXPECT_EQ(files_of(key).size(), 2u);
}

TEST_F(DataShards, BytesWrittenBeforeTheyAreReadAreNoDependency) {
  const uint32_t key = 0x80061002u;
  frame(1);
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 0);
  psx_write_word(0x80052000u, 5);
  (void)psx_read_word(0x80052000u);  // its own store
  // A read run across the boundary of two pages is one range.
  (void)psx_read_half(0x80053FFEu);
  (void)psx_read_half(0x80054000u);
  psx_datashard_ret(&cpu_);
  const auto files = files_of(key);
  ASSERT_EQ(files.size(), 1u);
  const std::vector<uint8_t> f = read_all(files[0]);
  EXPECT_EQ(le32(f, 16), 1u);  // one read range
  EXPECT_EQ(le32(f, 124), 0x53FFEu);
  EXPECT_EQ(le32(f, 128), 4u);
  EXPECT_EQ(le32(f, 24), 4u);
}

TEST_F(DataShards, ImpureCallsArePoisonedAndLeaveNoFile) {
  const uint32_t key = 0x80061003u;
  PsxDataShardStats a = stats();
  frame(1);
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 0);
  (void)psx_read_word(0x80050000u);
  (void)psx_read_word(0x1F801814u);  // GPUSTAT
  psx_datashard_ret(&cpu_);
  PsxDataShardStats b = stats();
  EXPECT_EQ(b.poison_mmio, a.poison_mmio + 1);
  EXPECT_EQ(b.captures_poisoned, a.captures_poisoned + 1);
  EXPECT_EQ(b.last_poison_key, key);

  // The same function entered again while its capture is armed.
  frame(1);
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 0);
  EXPECT_EQ(psx_datashard_enter(&cpu_, key), 0);
  psx_datashard_ret(&cpu_);
  EXPECT_EQ(stats().poison_stale, b.poison_stale + 1);
  EXPECT_TRUE(files_of(key).empty());
  // A return with another stack does not end the capture.
  frame(1);
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 0);
  cpu_.gpr[PSX_R_SP] = kSp - 16;
  psx_datashard_ret(&cpu_);
  EXPECT_EQ(g_ds_recording, 1);
  cpu_.gpr[PSX_R_SP] = kSp;
  psx_datashard_ret(&cpu_);
  EXPECT_EQ(g_ds_recording, 0);
}

// Every broken rule refuses the whole file, and the call runs (captures).
TEST_F(DataShards, ShardFilesThatBreakTheFormatAreRefused) {
  struct Case {
    const char* what;
    void (*damage)(Le& f);
  } cases[] = {
      {"cut short", [](Le& f) { f.b.pop_back(); }},
      {"one byte too long", [](Le& f) { f.b.push_back(0); }},
      {"wrong magic", [](Le& f) { f.b[0] ^= 1; }},
      {"read bytes not the sum of the ranges", [](Le& f) { f.b[24] = 3; }},
      {"a range past the end of RAM", [](Le& f) { f.b[124 + 2] = 0x40; }},  // offset 0x40xxxx > 2 MB
      {"a write range past the scratchpad",
       [](Le& f) {
         f.b[124 + 8 + 4] = 0xFE;
         f.b[124 + 8 + 5] = 0x03;
       }},
      {"a range count over the cap", [](Le& f) { f.b[18] = 0x10; }},
      {"an empty range", [](Le& f) { f.b[128] = 0; }},
  };
  uint32_t key = 0x80062000u;
  for (const Case& c : cases) {
    key += 4;
    psx_write_word(0x80050000u, 0x04030201u);
    Le f = good_file(key, 0x50000u);
    c.damage(f);
    char name[32];
    std::snprintf(name, sizeof name, "%08X_00000001.dss", key);
    write_all(folder_ / name, f.b);
    const PsxDataShardStats a = stats();
    frame(1);
    EXPECT_EQ(psx_datashard_enter(&cpu_, key), 0) << c.what;
    EXPECT_EQ(stats().files_refused, a.files_refused + 1) << c.what;
    psx_datashard_ret(&cpu_);
  }
  // The undamaged file replays.
  key += 4;
  char name[32];
  std::snprintf(name, sizeof name, "%08X_00000001.dss", key);
  write_all(folder_ / name, good_file(key, 0x50000u).b);
  frame(1);
  psx_cyc_batch_flush();
  const uint64_t t0 = psx_get_cycle_count();
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 1);
  psx_cyc_batch_flush();
  EXPECT_EQ(psx_get_cycle_count() - t0, 300u);
  EXPECT_EQ(cpu_.gpr[PSX_R_V0], 0x77u);
  EXPECT_EQ(psx_read_word(0x1F800020u), 0x09090909u);
}

TEST_F(DataShards, LongShardsAreChargedWhole) {
  const uint32_t key = 0x80061005u;
  frame(3);
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 0);
  psx_cyc_charge(5000);
  psx_cyc_batch_flush();
  psx_datashard_ret(&cpu_);
  frame(3);
  psx_cyc_batch_flush();
  const uint64_t t0 = psx_get_cycle_count();
  ASSERT_EQ(psx_datashard_enter(&cpu_, key), 1);
  psx_cyc_batch_flush();
  EXPECT_EQ(psx_get_cycle_count() - t0, 5000u);
  EXPECT_EQ(cpu_.pc, kRa);
}

TEST_F(DataShards, StatisticsJsonNamesEveryCounter) {
  char buf[2048];
  const int n = ds_stats_json(buf, sizeof buf);
  const std::string j(buf, static_cast<size_t>(n));
  for (const char* k : {"\"enabled\":1", "\"enters\":", "\"replays\":", "\"captures_armed\":", "\"captures_ok\":",
                        "\"captures_poisoned\":", "\"verify_fail\":", "\"shards\":", "\"bytes_replayed\":",
                        "\"cyc_credited\":", "\"recording\":0", "\"last_key\":\"0x", "\"last_poison_key\":\"0x",
                        "\"poison_mmio\":", "\"poison_dma\":", "\"poison_thread\":", "\"poison_budget\":",
                        "\"poison_stale\":"})
    EXPECT_NE(j.find(k), std::string::npos) << k << " in " << j;
}

}  // namespace
