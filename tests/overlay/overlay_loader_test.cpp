// Shard loading and candidate validation, over a hand-written shard
// (loader_fixture_shard.cpp) published into the cache with manifests
// written here:
// - a second shard of a pair already loaded is aliased, released and
//   counted as loaded;
// - with 32760 candidates registered a shard of 10 records is refused with
//   the shortfall message and one of 8 is loaded;
// - a candidate whose bytes are overwritten and later restored turns stale
//   and then valid again, counted once as an invalidation;
// - after a state restore every candidate hashes its ranges again;
// - a shard naming the runtime's native view runs with no flush function,
//   one in the table form with its own, one naming another view is refused;
// - a store into a candidate's bytes moves the epoch of direct calls, one
//   beside it on the same page does not;
// - a fast shard's full safe point always counts as a check;
// - the boot area's shards are warmed after the loader's clock passed the
//   delay, and a region load takes the warm image while its digest is the
//   one recorded.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "../support/hex.h"
#include "app/system.h"
#include "base/crc32.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_services.h"
#include "platform/crypto.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kRet = 0x8000FFF0u;
// addiu v0, zero, k; jr ra; nop
std::vector<uint32_t> returns(uint32_t k) { return {0x24020000u | k, 0x03E00008u, 0u}; }

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

std::string digest_of(const std::string& bytes) {
  uint8_t md[32];
  EXPECT_EQ(plat_sha256(bytes.data(), bytes.size(), md), 1);
  return hex(md, sizeof md);
}

uint32_t crc_of(const std::vector<uint32_t>& words) {
  std::vector<uint8_t> b;
  for (uint32_t w : words)
    for (int k = 0; k < 4; ++k) b.push_back(uint8_t(w >> (8 * k)));
  return crc32_compute(b.data(), uint32_t(b.size()));
}

// A manifest of records, each a word-aligned entry with one range of len
// bytes starting there whose RAM bytes are words.
struct Record {
  uint32_t entry, len, crc;
};
std::string manifest(const std::vector<Record>& recs) {
  std::string m = "# tavrun overlay provenance hosted-v1\nS 80000000\nP 0123456789ABCDEF\n";
  char line[64];
  for (const Record& r : recs) {
    std::snprintf(line, sizeof line, "F %08X %08X\nR %08X %X\n", r.entry, r.crc, r.entry, r.len);
    m += line;
  }
  return m;
}

std::atomic<uint64_t> g_now_ms{1000};
uint64_t fake_clock_ms() { return g_now_ms.load(); }

class OverlayLoader : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("tav_loader." + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    SystemPowerOn on = {};
    on.cpu = &cpu_;
    system_power_on(&on);
    fntrace_set_game_started(1);
    cache_ = (dir_ / "cache").string();
    char tier[1024];
    ASSERT_EQ(overlay_cache_tier_dir(cache_.c_str(), "TEST", "gcc", 0, tier, sizeof tier), 1);
    ASSERT_EQ(overlay_cache_make_private_dir(tier), 1);
    tier_ = tier;
    g_now_ms = 1000;
    overlay_loader_set_clock_ms(fake_clock_ms);
    overlay_loader_reset();
  }
  void TearDown() override {
    overlay_loader_reset();
    overlay_loader_set_clock_ms(nullptr);
    fntrace_set_game_started(0);
    unsetenv("PSX_OVERLAY_IMAGE_WARM");
    fs::remove_all(dir_);
  }

  static void put(uint32_t addr, const std::vector<uint32_t>& words) {
    for (size_t i = 0; i < words.size(); ++i) psx_write_word(addr + 4 * uint32_t(i), words[i]);
  }

  // The fixture's bytes under name in the tier folder, as the compiler
  // publishes a shard: the object, its manifest and its SHA-256.
  std::string publish(const std::string& name, const char* fixture, const std::string& ranges) {
    const std::string so = tier_ + "/" + name + ".so";
    const std::string bytes = slurp(fixture);
    EXPECT_GT(bytes.size(), 1000u);
    std::ofstream(so, std::ios::binary) << bytes;
    std::ofstream(so + ".sha256") << digest_of(bytes) << "\n";
    std::ofstream(tier_ + "/" + name + ".ranges") << ranges;
    return so;
  }

  static int commit(const std::string& so) {
    return overlay_loader_commit_published(overlay_loader_prepare_published(so.c_str()));
  }

  // A call of target from native code's caller: v0 after it.
  uint32_t call(uint32_t target) {
    cpu_.gpr[PSX_R_V0] = 0;
    cpu_.gpr[PSX_R_RA] = kRet;
    cpu_.gpr[PSX_R_SP] = 0x801FFF00u;
    cpu_.cop0[PSX_COP0_SR] = 0;
    psx_dispatch_call(&cpu_, target, kRet);
    return cpu_.gpr[PSX_R_V0];
  }

  static std::string last_msg() { return overlay_loader_last_msg(); }

  fs::path dir_;
  std::string cache_, tier_;
  CPUState cpu_{};
};

TEST_F(OverlayLoader, ASecondShardOfALoadedPairIsAliasedAndCountsAsLoaded) {
  put(0x80100000u, returns(7));
  const std::string m = manifest({{0x80100000u, 12, crc_of(returns(7))}});
  const std::string a = publish("00100000_0000000A", FIXTURE_FAST, m);
  const std::string b = publish("00100000_0000000B", FIXTURE_FAST, m);
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  ASSERT_EQ(commit(a), 1) << last_msg();
  EXPECT_EQ(commit(b), 0);
  EXPECT_NE(last_msg().find("validated duplicate overlay pair in"), std::string::npos) << last_msg();
  EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
  EXPECT_EQ(overlay_loader_candidate_count(), 1) << "the canonical bundle's candidate serves both";
  uint32_t owners = 0;
  overlay_loader_get_counters(&owners, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(owners, 1u) << "the alias was released and took no owner number";
  // Counted as loaded: it is not loaded again.
  EXPECT_EQ(commit(b), 0);
  EXPECT_EQ(overlay_loader_pair_aliases(), 1u);
  EXPECT_EQ(call(0x80100000u), 1u) << "the canonical bundle runs the entry";
}

TEST_F(OverlayLoader, WithTheTableAt32760ATenRecordShardIsRefusedAndAnEightRecordOneLoads) {
  const uint32_t zero_crc = crc_of({0u});
  std::vector<Record> big, ten, eight;
  for (uint32_t i = 0; i < 32760; ++i) big.push_back({0x80100000u + 4 * i, 4, zero_crc});
  for (uint32_t i = 0; i < 10; ++i) ten.push_back({0x80100000u + 4 * i, 4, zero_crc});
  for (uint32_t i = 0; i < 8; ++i) eight.push_back({0x80110000u + 4 * i, 4, zero_crc});
  // Published after the loader started: not in its cache index yet.
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  const std::string s_big = publish("00100000_00000001", FIXTURE_FAST, manifest(big));
  const std::string s_ten = publish("00100000_00000002", FIXTURE_FAST, manifest(ten));
  const std::string s_eight = publish("00110000_00000003", FIXTURE_FAST, manifest(eight));
  ASSERT_EQ(commit(s_big), 32760) << last_msg();
  EXPECT_EQ(overlay_loader_candidate_count(), 32760);

  EXPECT_EQ(commit(s_ten), 0);
  EXPECT_NE(last_msg().find("*** CANDIDATE TABLE SHORTFALL (32768): rejecting complete"), std::string::npos)
      << last_msg();
  EXPECT_NE(last_msg().find("(10 manifest candidates)"), std::string::npos) << last_msg();
  EXPECT_EQ(overlay_loader_candidate_overflow(), 10u);
  EXPECT_EQ(overlay_loader_candidate_count(), 32760) << "nothing of the refused shard was registered";

  EXPECT_EQ(commit(s_eight), 8) << last_msg();
  EXPECT_EQ(overlay_loader_candidate_count(), 32768);

  // Once the cache index holds it, a shard that cannot fit is suppressed
  // for the rest of the index's life.
  overlay_loader_rescan();
  EXPECT_EQ(commit(s_ten), 0);
  EXPECT_NE(last_msg().find("*** CANDIDATE TABLE SHORTFALL (32768): suppressing"), std::string::npos) << last_msg();
  EXPECT_NE(last_msg().find("(10 manifest candidates, 0 slots remain)"), std::string::npos) << last_msg();
  EXPECT_EQ(overlay_loader_candidate_overflow(), 20u);
  EXPECT_EQ(commit(s_ten), 0);
  EXPECT_EQ(overlay_loader_candidate_overflow(), 20u) << "a suppressed entry is refused without being counted again";
}

TEST_F(OverlayLoader, OverwrittenThenRestoredBytesTurnStaleThenValidAgain) {
  put(0x80100000u, returns(7));
  const std::string so = publish("00100000_00000001", FIXTURE_FAST, manifest({{0x80100000u, 12, crc_of(returns(7))}}));
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  ASSERT_EQ(commit(so), 1) << last_msg();
  EXPECT_EQ(overlay_loader_registered_count(), 1);
  EXPECT_EQ(call(0x80100000u), 1u) << "native";

  auto counters = [](uint32_t* inval, uint32_t* reval) {
    overlay_loader_get_counters(nullptr, inval, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, reval);
  };
  put(0x80100000u, returns(8));
  EXPECT_EQ(call(0x80100000u), 8u) << "the new bytes run in the interpreter";
  uint32_t inval = 0, reval = 0;
  counters(&inval, &reval);
  EXPECT_EQ(inval, 1u);
  EXPECT_EQ(overlay_loader_registered_count(), 0);
  EXPECT_EQ(overlay_loader_candidate_state(0), 1);
  EXPECT_EQ(call(0x80100000u), 8u) << "still stale";

  put(0x80100000u, returns(7));
  EXPECT_EQ(call(0x80100000u), 1u) << "the compiled bytes again: native";
  counters(&inval, &reval);
  EXPECT_EQ(inval, 1u) << "the invalidation is counted once";
  EXPECT_EQ(reval, 1u);
  EXPECT_EQ(overlay_loader_registered_count(), 1);
  EXPECT_EQ(overlay_loader_candidate_state(0), 0);
}

TEST_F(OverlayLoader, AfterARestoreEveryCandidateHashesItsRangesAgain) {
  put(0x80100000u, returns(7));
  put(0x80100100u, returns(9));
  const std::string so = publish("00100000_00000001", FIXTURE_FAST,
                                 manifest({{0x80100000u, 12, crc_of(returns(7))}, {0x80100100u, 12, crc_of(returns(9))}}));
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  ASSERT_EQ(commit(so), 2) << last_msg();
  auto rehashes = [] {
    uint32_t n = 0;
    overlay_loader_get_reload_debug(nullptr, nullptr, nullptr, nullptr, nullptr, &n, nullptr);
    return n;
  };
  EXPECT_EQ(call(0x80100000u), 1u);
  const uint32_t r0 = rehashes();
  const uint64_t fast0 = overlay_loader_gen_fastpath();
  EXPECT_EQ(call(0x80100000u), 1u);
  EXPECT_EQ(rehashes(), r0) << "no page written: the verdict stands";
  EXPECT_EQ(overlay_loader_gen_fastpath(), fast0 + 1);

  overlay_loader_resync_validation_after_restore();
  EXPECT_EQ(call(0x80100000u), 1u);
  EXPECT_EQ(rehashes(), r0 + 1) << "hashed again although no page generation changed";
  EXPECT_EQ(call(0x80100100u), 1u);
  EXPECT_EQ(rehashes(), r0 + 2) << "every candidate, not only the one used first";
  EXPECT_EQ(call(0x80100100u), 1u);
  EXPECT_EQ(rehashes(), r0 + 2);
}

TEST_F(OverlayLoader, TheNativeViewDecidesTheFlushFunctionAndAnotherViewIsRefused) {
  put(0x80100000u, returns(7));
  put(0x80110000u, returns(7));
  put(0x80100100u, returns(7));
  const std::string fast =
      publish("00100000_00000001", FIXTURE_FAST, manifest({{0x80100000u, 12, crc_of(returns(7))}}));
  const std::string table =
      publish("00110000_00000002", FIXTURE_TABLE, manifest({{0x80110000u, 12, crc_of(returns(7))}}));
  const std::string other =
      publish("00100000_00000003", FIXTURE_OTHER_VIEW, manifest({{0x80100100u, 12, crc_of(returns(7))}}));
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  ASSERT_EQ(commit(fast), 1) << last_msg();
  ASSERT_EQ(commit(table), 1) << last_msg();
  EXPECT_EQ(call(0x80100000u), 1u) << "a shard of the native view holds no cycles: no flush function while it runs";
  EXPECT_EQ(call(0x80110000u), 2u) << "a shard in the table form runs with its flush function";
  EXPECT_EQ(commit(other), 0);
  EXPECT_NE(last_msg().find("native view mismatch: dll=2 runtime=1"), std::string::npos) << last_msg();
  EXPECT_EQ(call(0x80100100u), 7u) << "interpreted";
}

TEST_F(OverlayLoader, OnlyAStoreIntoACandidatesBytesMovesTheEpochOfDirectCalls) {
  put(0x80100000u, returns(7));
  const std::string so = publish("00100000_00000001", FIXTURE_FAST, manifest({{0x80100000u, 12, crc_of(returns(7))}}));
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  ASSERT_EQ(commit(so), 1) << last_msg();
  const uint32_t e0 = g_psx_native_epoch;
  psx_write_word(0x80100400u, 0x12345678u);  // the same watched page, beside the code
  EXPECT_EQ(g_psx_native_epoch, e0);
  psx_write_word(0x80100008u, 0u);  // the code's last word, unchanged in value
  EXPECT_NE(g_psx_native_epoch, e0);
}

// A shard of the fast form reaches its full safe point only when its
// inline test found something due (here the end of the countdown of quiet
// checks): the check counts and serves the host whatever the shards'
// interrupt policy says, where the table form's check returns at once
// with nothing pending and would leave the countdown at its end for good.
TEST_F(OverlayLoader, AFastShardsFullSafePointStepsTheCountdownWhateverThePolicy) {
  cpu_.cop0[PSX_COP0_SR] = 0;
  g_psx_sp_fast_left = 1;
  overlay_ci_at_wrapper(&cpu_, 0x80100000u);
  EXPECT_EQ(g_psx_sp_fast_left, 1u) << "the table form's check: nothing pending, nothing done";
  overlay_safe_point(&cpu_, 0x80100000u);
  EXPECT_EQ(g_psx_sp_fast_left, 16384u) << "the countdown's end polled and started it again";

  overlay_loader_set_irq_suppress(1, 0);
  uint64_t held0 = 0, held1 = 0;
  overlay_loader_get_irq_suppress(nullptr, nullptr, &held0);
  g_psx_sp_fast_left = 1;
  overlay_safe_point(&cpu_, 0x80100000u);
  overlay_loader_get_irq_suppress(nullptr, nullptr, &held1);
  EXPECT_EQ(held1, held0 + 1) << "held back by the suppression";
  EXPECT_EQ(g_psx_sp_fast_left, 16384u);
  g_psx_sp_fast_left = 100;
  overlay_safe_point(&cpu_, 0x80100000u);
  EXPECT_EQ(g_psx_sp_fast_left, 99u) << "a held-back check still counts as a quiet one";
  overlay_loader_set_irq_suppress(0, 0);
}

// The warm-up: only the boot area's shards of one to eight functions, not
// before the delay, and the warm image serves the region load.
TEST_F(OverlayLoader, TheBootAreasShardsAreWarmedAfterTheDelayAndTheRegionLoadTakesTheImage) {
  put(0x80010000u, returns(7));
  // Nine functions over other bytes than RAM holds, so that no region load
  // takes that shard instead.
  std::vector<Record> nine;
  for (uint32_t i = 0; i < 9; ++i) nine.push_back({0x80010000u + 4 * i, 4, crc_of({0xFFFFFFFFu})});
  const std::string warm =
      publish("00010000_00000001", FIXTURE_FAST, manifest({{0x80010000u, 12, crc_of(returns(7))}}));
  publish("00010000_00000002", FIXTURE_FAST, manifest(nine));
  publish("00020000_00000003", FIXTURE_FAST, manifest({{0x80020000u, 4, crc_of({0u})}}));
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  uint32_t pending = 0, loaded = 0;
  overlay_loader_image_warm_counts(&pending, &loaded);
  EXPECT_EQ(pending, 1u) << "nine functions and another region are never warmed";
  EXPECT_EQ(loaded, 0u);
  g_now_ms = 1000 + 4999;
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  overlay_loader_image_warm_counts(&pending, &loaded);
  EXPECT_EQ(loaded, 0u) << "warmed before the delay";
  g_now_ms = 1000 + 5000;
  overlay_loader_image_warm_join();
  overlay_loader_image_warm_counts(&pending, &loaded);
  EXPECT_EQ(pending, 0u);
  EXPECT_EQ(loaded, 1u);

  // The file on disk no longer matches its digest: a cold load would refuse
  // it, so a native run shows the warm image (the bytes that did match).
  std::string bytes = slurp(warm);
  bytes[bytes.size() / 2] ^= 0x40;
  std::ofstream(warm, std::ios::binary) << bytes;
  dirty_ram_mark_executable_range(0x10000u, 0x1000u);
  EXPECT_EQ(call(0x80010000u), 1u) << last_msg();

  // Started afresh, the same file is refused by the cold load.
  overlay_loader_reset();
  setenv("PSX_OVERLAY_IMAGE_WARM", "0", 1);
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  overlay_loader_image_warm_counts(&pending, &loaded);
  EXPECT_EQ(pending, 0u) << "switched off";
  dirty_ram_mark_executable_range(0x10000u, 0x1000u);
  EXPECT_EQ(call(0x80010000u), 7u);
  EXPECT_NE(last_msg().find("differs from the SHA-256 recorded at publish"), std::string::npos) << last_msg();
}

// A shard published again after its warm-up: the held image's digest is no
// longer the one recorded, so it is released and the new file loaded.
TEST_F(OverlayLoader, AWarmImageWhoseDigestWasReplacedGivesWayToTheNewShard) {
  put(0x80010000u, returns(7));
  const std::string m = manifest({{0x80010000u, 12, crc_of(returns(7))}});
  publish("00010000_00000001", FIXTURE_FAST, m);
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  g_now_ms = 1000 + 5000;
  overlay_loader_image_warm_join();
  uint32_t loaded = 0;
  overlay_loader_image_warm_counts(nullptr, &loaded);
  ASSERT_EQ(loaded, 1u);
  publish("00010000_00000001", FIXTURE_TABLE, m);
  dirty_ram_mark_executable_range(0x10000u, 0x1000u);
  EXPECT_EQ(call(0x80010000u), 2u) << "the table-form shard published since runs, not the warm image";
}

}  // namespace
