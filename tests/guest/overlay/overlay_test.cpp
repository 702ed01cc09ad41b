// Native overlays end to end. A program reads code from the disc into RAM
// by DMA and calls it. The first time the overlay runs in the interpreter;
// the capture store records it, the background compiler (our code
// generator and the system C++ compiler, run as a child) turns it into a
// shard, and the loader commits it. The next time the program loads the
// same code it runs natively, with the same results; a patched word sends
// it back to the interpreter; and a loader started afresh (the next run)
// finds the shard in its cache.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/crc32.h"
#include "disc_image_builder.h"
#include "guest_core.h"
#include "core/interpreter.h"
#include "core/memory.h"
#include "disc/cdrom.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"
#include "platform/crypto.h"
#include "platform/time.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

namespace {

constexpr uint32_t kParam = 0x80180004u;

// The overlay's functions, from its source: the independent model of what
// the guest must compute, whichever way it runs.
uint32_t model_mix(uint32_t x, uint32_t k, uint32_t shift) {
  for (uint32_t i = 0; i < k; ++i) x = (x << 3) ^ (x >> shift) ^ (i * 0x9E37u);
  return x;
}

uint32_t model_entry(uint32_t a, uint32_t n, uint32_t key, uint32_t shift = 5) {
  uint32_t acc = a;
  for (uint32_t i = 0; i < n; ++i) {
    if (acc & 1u) acc = model_mix(acc, i & 7u, shift) + i;
    else acc = (acc >> 1) + 0x1000u * i;
  }
  return acc ^ key;
}

std::vector<uint32_t> model(uint32_t key, uint32_t shift = 5) {
  return {model_entry(0x12345u, 40, key, shift), model_entry(0x777u, 25, key, shift),
          model_entry(0xFFFFFFFFu, 60, key, shift), model_entry(2u, 3, key, shift)};
}

discfix::Bytes read_blob() {
  std::ifstream f(OVERLAY_BLOB, std::ios::binary);
  return discfix::Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A data disc whose first sector's user bytes are the overlay.
std::string write_disc(const discfix::TempDir& dir, const discfix::Bytes& blob) {
  discfix::Bytes bin(4u * 2352);
  for (uint32_t lba = 0; lba < 4; ++lba) {
    discfix::Bytes user(2048, 0);
    if (lba == 0) std::copy(blob.begin(), blob.end(), user.begin());
    discfix::encode_mode2_form1(&bin[lba * 2352u], lba, user.data(), 0x08);
  }
  discfix::write_file(dir / "disc.bin", bin);
  std::ofstream(dir / "disc.cue") << "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n";
  return (dir / "disc.cue").string();
}

struct Outcome {
  GuestRun r;
  uint64_t interp_insns = 0, native = 0;
};

class GuestOverlay : public ::testing::Test {
 protected:
  void SetUp() override {
    blob_ = read_blob();
    ASSERT_GT(blob_.size(), 16u);
    ASSERT_LE(blob_.size(), 2048u) << "the overlay must fit one sector";
    cue_ = write_disc(dir_, blob_);
    cache_ = (dir_ / "cache").string();
    captures_ = (dir_ / "overlay_captures.json").string();
    overlay_loader_reset();
    overlay_capture_reset();
    autocompile_reset();
  }
  void TearDown() override {
    autocompile_reset();
    overlay_capture_reset();
    overlay_loader_reset();
    fntrace_set_game_started(0);
  }

  // One run of the program on a freshly booted machine with the disc in.
  Outcome run(uint32_t param) {
    Outcome out;
    core_boot(&cpu_);
    cdrom_init(cue_.c_str());
    fntrace_set_game_started(1);
    psx_write_word(kParam, param);
    uint64_t native = 0;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    const uint64_t insns = g_dirty_ram_insns_run;
    out.r = core_run_exe(&cpu_, GUEST_EXE, 0x801FFF00u, 6);
    out.interp_insns = g_dirty_ram_insns_run - insns;
    overlay_loader_get_counters(nullptr, nullptr, nullptr, &out.native, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr);
    out.native -= native;
    cdrom_init(nullptr);
    return out;
  }

  std::string tier_dir() {
    char d[1024];
    EXPECT_EQ(overlay_cache_tier_dir(cache_.c_str(), "TEST", "gcc", 0, d, sizeof d), 1);
    return d;
  }

  // Runs the background compiler over the capture store, committing what it
  // publishes, until the run is collected.
  void compile() {
    const std::string tier = tier_dir();
    ASSERT_EQ(overlay_cache_make_private_dir(tier.c_str()), 1);
    const std::string cmd = std::string("\"") + TAV_OVERLAY_COMPILE + "\" --captures \"" + captures_ +
                            "\" --out-dir \"" + tier + "\" --recompiler \"" + TAV_CODEGEN +
                            "\" --runtime-include \"" TAVRUN_SOURCE_DIR "/runtime/include\"";
    autocompile_set_cache_paths(cache_.c_str(), captures_.c_str());
    autocompile_configure(cmd.c_str(), nullptr);
    ASSERT_EQ(autocompile_request(), 1);
    for (int i = 0; i < 12000 && autocompile_busy(); ++i) {
      autocompile_poll_main();
      plat_sleep_ns(10000000ull);
    }
    ASSERT_EQ(autocompile_busy(), 0) << "the compile run did not end";
    uint32_t runs = 0, fails = 0;
    int exit_code = -1;
    autocompile_get_totals(&runs, &fails, nullptr, nullptr, nullptr, &exit_code);
    EXPECT_EQ(runs, 1u);
    EXPECT_EQ(fails, 0u) << overlay_loader_last_msg();
    EXPECT_EQ(exit_code, 0);
  }

  // One interpreted run captures the overlay; the compiler makes its shard.
  void capture_and_compile() {
    ASSERT_EQ(overlay_capture_set_path(captures_.c_str()), 1);
    overlay_capture_set_enabled(1);
    overlay_loader_init(cache_.c_str(), "TEST", 0);
    ASSERT_TRUE(run(0).r.ok);
    overlay_capture_write_json();
    compile();
    ASSERT_EQ(overlay_loader_cache_count(), 1);
  }

  CPUState cpu_;
  discfix::TempDir dir_;
  discfix::Bytes blob_;
  std::string cue_, cache_, captures_;
};

TEST_F(GuestOverlay, CapturedCompiledAndRunNativelyOnTheNextLoad) {
  ASSERT_EQ(overlay_capture_set_path(captures_.c_str()), 1);
  overlay_capture_set_enabled(1);
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  ASSERT_EQ(overlay_loader_active(), 1) << overlay_loader_last_msg();

  // First encounter: the overlay exists only in RAM, so the interpreter runs it.
  const Outcome first = run(0);
  ASSERT_TRUE(first.r.ok) << first.r.error;
  ASSERT_EQ(first.r.results[5], 0u) << "a wait for the drive ran out";
  const std::vector<uint32_t> want = model(0x1234u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(first.r.results[size_t(i)], want[size_t(i)]) << "call " << i;
  EXPECT_EQ(first.native, 0u);
  EXPECT_GT(first.interp_insns, 1000u);
  EXPECT_EQ(overlay_capture_active(), 1) << "the first CD-ROM transfer after the start makes the store active";
  if (dirty_ram_force_interp()) return;

  overlay_capture_write_json();
  compile();
  EXPECT_GE(overlay_loader_candidate_count(), 2) << overlay_loader_last_msg();

  // Next encounter: the same bytes are loaded again and run from the shard.
  const Outcome second = run(0);
  ASSERT_TRUE(second.r.ok) << second.r.error;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(second.r.results[size_t(i)], want[size_t(i)]) << "call " << i;
  EXPECT_GE(second.native, 4u);
  EXPECT_LT(second.interp_insns, first.interp_insns / 10);
  // Hot entries are counted only with the performance switch on.
  uint32_t hot = 1;
  uint64_t hot_calls = 1;
  overlay_loader_take_hot_native(&hot, &hot_calls);
  EXPECT_EQ(hot, 0u);
  EXPECT_EQ(hot_calls, 0u);

  // A patched word: the entry's ranges no longer match RAM, so the
  // interpreter runs it and computes with the patched immediate.
  const Outcome patched = run(1);
  ASSERT_TRUE(patched.r.ok) << patched.r.error;
  EXPECT_NE(patched.r.results[4], 0u);
  const std::vector<uint32_t> want_patched = model(0x4321u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(patched.r.results[size_t(i)], want_patched[size_t(i)]) << "call " << i;
  EXPECT_GT(patched.interp_insns, 100u);

  // The next run: a loader started afresh finds the shard in its cache and
  // loads it when dispatch first meets the overlay.
  overlay_loader_reset();
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  EXPECT_EQ(overlay_loader_cache_count(), 1);
  EXPECT_EQ(overlay_loader_candidate_count(), 0);
  const Outcome next = run(0);
  ASSERT_TRUE(next.r.ok) << next.r.error;
  for (int i = 0; i < 4; ++i) EXPECT_EQ(next.r.results[size_t(i)], want[size_t(i)]) << "call " << i;
  EXPECT_GE(next.native, 4u);
  // The hottest entry is one of the overlay's functions, called at least
  // once and no more often than native calls were made; taking it clears
  // the counts.
  overlay_loader_take_hot_native(&hot, &hot_calls);
  EXPECT_GE(hot, 0x00100000u);
  EXPECT_LT(hot, 0x00110000u);
  EXPECT_GE(hot_calls, 1u);
  EXPECT_LE(hot_calls, next.native);
  overlay_loader_take_hot_native(&hot, &hot_calls);
  EXPECT_EQ(hot, 0u);
  EXPECT_EQ(hot_calls, 0u);
  EXPECT_GE(overlay_loader_candidate_count(), 2);
  // The region the lazy load was tried for is the overlay's first page.
  uint32_t regions[4] = {};
  int copied = 0, found = 0;
  overlay_loader_get_status(nullptr, nullptr, nullptr, nullptr, 0, nullptr, 0, regions, 4, &copied, nullptr, &found);
  ASSERT_GE(copied, 1);
  EXPECT_EQ(regions[0], 0x00100000u);
  EXPECT_EQ(found, 1);
  // The views of one address: its candidate matches RAM, its lazy record
  // names the loaded shard file; another address has none of either.
  char view[4096];
  overlay_loader_dump_candidates_at(0x80100000u, view, sizeof view);
  std::string v = view;
  EXPECT_EQ(v.rfind("[{\"index\":", 0), 0u) << v;
  EXPECT_NE(v.find("\"addr\":\"0x00100000\""), std::string::npos) << v;
  EXPECT_NE(v.find("\"match\":1"), std::string::npos) << v;
  overlay_loader_dump_lazy_at(0x00100000u, view, sizeof view);
  v = view;
  EXPECT_EQ(v.rfind("{\"recovered_region\":\"0x00100000\",\"entries\":[{\"li\":", 0), 0u) << v;
  EXPECT_NE(v.find(".so\",\"funcs\":"), std::string::npos) << v;
  EXPECT_NE(v.find("\"loaded\":1,"), std::string::npos) << v;
  EXPECT_NE(v.find("\"match\":1,\"contains\":1}"), std::string::npos) << v;
  overlay_loader_dump_candidates_at(0x00100004u, view, sizeof view);
  EXPECT_STREQ(view, "[]");
  overlay_loader_dump_lazy_at(0x00100004u, view, sizeof view);
  EXPECT_STREQ(view, "{\"recovered_region\":\"0x00100000\",\"entries\":[]}");  // the same page

  // Native execution switched off: would-run dispatches (reason 5), all
  // interpreted, same results.
  uint64_t row0[10] = {}, row0_after[10] = {};
  overlay_loader_get_miss_reasons(row0, nullptr);
  overlay_loader_set_native_exec(0);
  const Outcome off = run(0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(off.r.results[size_t(i)], want[size_t(i)]) << "call " << i;
  EXPECT_EQ(off.native, 0u);
  overlay_loader_get_miss_reasons(row0_after, nullptr);
  EXPECT_GT(row0_after[5], row0[5]);
  overlay_loader_set_native_exec(1);

  // The entry on the blocklist: it is interpreted, the function it calls
  // still runs natively.
  EXPECT_EQ(overlay_loader_native_block_add(0x00100000u), 1u);
  const Outcome blocked = run(0);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(blocked.r.results[size_t(i)], want[size_t(i)]) << "call " << i;
  EXPECT_GT(blocked.native, 0u);
  EXPECT_GT(blocked.interp_insns, 0u);
  EXPECT_GT(overlay_loader_native_block_hits(), 0u);
  overlay_loader_native_block_clear();
}

}  // namespace

namespace {

std::string slurp(const std::string& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

void spit(const std::string& p, const std::string& text) { std::ofstream(p, std::ios::binary | std::ios::trunc) << text; }

// The hex SHA-256 that a publisher would record for these bytes.
std::string digest_of(const std::string& bytes);

// Each way a shard file can be wrong after it was published: refused with
// its message, and the overlay runs in the interpreter with its results.
TEST_F(GuestOverlay, DamagedShardsAreRefusedAndTheOverlayRunsInterpreted) {
  if (dirty_ram_force_interp()) GTEST_SKIP() << "no native code runs with every dispatch interpreted";
  ASSERT_NO_FATAL_FAILURE(capture_and_compile());

  char so[1024];
  ASSERT_EQ(overlay_cache_tier_dir(cache_.c_str(), "TEST", "gcc", 0, so, sizeof so), 1);
  std::string shard;
  for (const auto& e : std::filesystem::directory_iterator(so))
    if (e.path().extension() == ".so") shard = e.path().string();
  ASSERT_FALSE(shard.empty());
  const std::string ranges = shard.substr(0, shard.size() - 3) + ".ranges";
  const std::string good_so = slurp(shard), good_sha = slurp(shard + ".sha256"), good_ranges = slurp(ranges);

  struct Case {
    const char* name;
    void (*damage)(std::string& so, std::string& sha, std::string& ranges);
    const char* message;
  };
  const Case cases[] = {
      {"changed after publish", [](std::string& b, std::string&, std::string&) { b[b.size() / 2] ^= 0x40; },
       "differs from the SHA-256 recorded at publish"},
      {"another ABI",
       [](std::string& b, std::string& sha, std::string&) {
         const size_t k = b.find("overlay_abi_tag_00000027");
         ASSERT_NE(k, std::string::npos);
         b[k + 23] = '6';
         sha = digest_of(b) + "\n";
       },
       "ABI/flavor mismatch: dll=0x26 runtime=0x27"},
      {"manifest cut short",
       [](std::string&, std::string&, std::string& r) { r.resize(r.rfind("R ")); },
       "no/empty manifest"},
      {"not a shard",
       [](std::string& b, std::string& sha, std::string&) {
         b = "this is text, not a shared object\n";
         sha = digest_of(b) + "\n";
       },
       "not a shard"},
      {"no digest recorded", [](std::string&, std::string& sha, std::string&) { sha.clear(); },
       "no SHA-256 recorded at publish"},
  };
  const std::vector<uint32_t> want = model(0x1234u);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string b = good_so, sha = good_sha, r = good_ranges;
    c.damage(b, sha, r);
    spit(shard, b);
    spit(shard + ".sha256", sha);
    spit(ranges, r);
    overlay_loader_reset();
    overlay_loader_init(cache_.c_str(), "TEST", 0);
    const Outcome o = run(0);
    ASSERT_TRUE(o.r.ok) << o.r.error;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o.r.results[size_t(i)], want[size_t(i)]);
    EXPECT_EQ(o.native, 0u);
    EXPECT_GT(o.interp_insns, 1000u);
    EXPECT_EQ(overlay_loader_candidate_count(), 0);
    EXPECT_NE(std::string(overlay_loader_last_msg()).find(c.message), std::string::npos) << overlay_loader_last_msg();
  }

  // Put back as published, the shard loads again.
  spit(shard, good_so);
  spit(shard + ".sha256", good_sha);
  spit(ranges, good_ranges);
  overlay_loader_reset();
  overlay_loader_init(cache_.c_str(), "TEST", 0);
  const Outcome o = run(0);
  EXPECT_GE(o.native, 4u);
}

// ov_entry calls ov_mix on the host stack once both run natively, and
// keeps that call's verdict while nothing changes. A store into ov_mix's
// code between two calls of ov_entry must end the verdict: the calls after
// it run the new ov_mix (in the interpreter), although ov_entry, whose
// bytes are as compiled, still runs natively.
TEST_F(GuestOverlay, ACalleeRewrittenBetweenCallsIsNotRunFromItsOldCode) {
  if (dirty_ram_force_interp()) GTEST_SKIP() << "no native code runs with every dispatch interpreted";
  ASSERT_NO_FATAL_FAILURE(capture_and_compile());

  const Outcome o = run(2);
  ASSERT_TRUE(o.r.ok) << o.r.error;
  ASSERT_NE(o.r.results[4], 0u) << "the program found the word to rewrite";
  const std::vector<uint32_t> before = model(0x1234u), after = model(0x1234u, 6);
  EXPECT_EQ(o.r.results[0], before[0]);
  for (int i = 1; i < 4; ++i) EXPECT_EQ(o.r.results[size_t(i)], after[size_t(i)]) << "call " << i;
  // Four calls of ov_entry ran natively, and the first one's calls of
  // ov_mix on the host stack besides.
  EXPECT_GT(o.native, 4u + 10u);
  EXPECT_GT(o.interp_insns, 100u) << "the rewritten ov_mix ran in the interpreter";
}

std::string digest_of(const std::string& bytes) {
  uint8_t md[32];
  EXPECT_EQ(plat_sha256(bytes.data(), bytes.size(), md), 1);
  std::string s;
  char b[3];
  for (uint8_t v : md) {
    std::snprintf(b, sizeof b, "%02x", v);
    s += b;
  }
  return s;
}

}  // namespace

namespace {

// A shard whose native code differs from the guest code it claims: built
// from the overlay with one immediate changed (0x1234 to 0x1235), its
// manifest naming the CRC of the real bytes. The shadow comparison runs
// the interpreter (whose result stands), replays the native function
// against the recorded memory trace, finds the register that differs and
// never runs that function natively again.
TEST_F(GuestOverlay, ShadowComparisonNamesAPlantedDivergence) {
  if (dirty_ram_force_interp()) GTEST_SKIP() << "no native code runs with every dispatch interpreted";
  discfix::Bytes planted = blob_;
  size_t at = 0;
  for (size_t i = 0; i + 4 <= planted.size(); i += 4) {
    uint32_t w = uint32_t(planted[i]) | uint32_t(planted[i + 1]) << 8 | uint32_t(planted[i + 2]) << 16 |
                 uint32_t(planted[i + 3]) << 24;
    if ((w & 0xFC00FFFFu) == 0x38001234u) {
      planted[i] = 0x35;
      at = i;
      break;
    }
  }
  ASSERT_NE(at, 0u);
  const std::string raw = (dir_ / "planted.bin").string();
  discfix::write_file(raw, planted);
  const std::string tier = tier_dir();
  ASSERT_EQ(overlay_cache_make_private_dir(tier.c_str()), 1);
  const std::string so = tier + "/00100000_00000000.so", gen = (dir_ / "gen").string();
  std::filesystem::create_directories(gen);
  const std::string cmd = std::string(TAV_CODEGEN) + " --kind shard --input " + raw +
                          " --base 0x80100000 --entry 0x80100000 --out-dir " + gen + " --name planted --build-shard " +
                          so + " --runtime-include " TAVRUN_SOURCE_DIR "/runtime/include > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  // Every record names the CRC of the real bytes of its ranges.
  const std::string ranges = tier + "/00100000_00000000.ranges";
  std::string text = slurp(ranges), fixed;
  std::vector<std::pair<size_t, uint32_t>> f_lines;
  size_t pos = 0;
  uint32_t entry = 0;
  while (pos < text.size()) {
    const size_t e = text.find('\n', pos);
    std::string line = text.substr(pos, e - pos);
    pos = e == std::string::npos ? text.size() : e + 1;
    if (line.rfind("F ", 0) == 0) {
      entry = uint32_t(std::stoul(line.substr(2, 8), nullptr, 16));
      fixed += "F " + line.substr(2, 8) + " @" + std::to_string(entry) + "\n";
    } else if (line.rfind("R ", 0) == 0) {
      const uint32_t start = uint32_t(std::stoul(line.substr(2, 8), nullptr, 16));
      const uint32_t len = uint32_t(std::stoul(line.substr(11), nullptr, 16));
      char crc[16];
      std::snprintf(crc, sizeof crc, "%08X", crc32_compute(blob_.data() + (start - 0x80100000u), len));
      const std::string tag = " @" + std::to_string(entry) + "\n";
      fixed.replace(fixed.rfind(tag), tag.size(), std::string(" ") + crc + "\n");
      fixed += line + "\n";
    } else {
      fixed += line + "\n";
    }
  }
  spit(ranges, fixed);

  overlay_loader_init(cache_.c_str(), "TEST", 0);
  overlay_loader_set_diff_mode(1);
  const std::vector<uint32_t> want = model(0x1234u);
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass);
    const Outcome o = run(0);
    ASSERT_TRUE(o.r.ok) << o.r.error;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o.r.results[size_t(i)], want[size_t(i)]) << "call " << i;
  }
  uint64_t calls = 0, divs = 0;
  uint32_t detail = 0;
  overlay_loader_get_shadow_summary(&calls, &divs, &detail);
  EXPECT_GE(calls, 1u);
  EXPECT_EQ(divs, 1u) << "once found, the function is never run natively again";
  EXPECT_EQ(detail, 0x00100000u);
  char json[8192];
  overlay_loader_dump_shadow(json, sizeof json);
  const std::string j = json;
  EXPECT_NE(j.find("\"addr\":\"0x00100000\",\"kind\":2"), std::string::npos) << j;
  // The register that differs holds the two results, one bit apart.
  const size_t k = j.find("\"reg_native\":\"0x");
  ASSERT_NE(k, std::string::npos);
  const uint32_t vn = uint32_t(std::stoul(j.substr(k + 16, 8), nullptr, 16));
  const uint32_t vi = uint32_t(std::stoul(j.substr(j.find("\"reg_interp\":\"0x") + 16, 8), nullptr, 16));
  EXPECT_EQ(vn ^ vi, 1u) << j;
  EXPECT_EQ(vi, want[0]);
  // The first divergence's registers name the one that differs, with the
  // same two values.
  char detail_json[4096];
  overlay_loader_dump_shadow_detail(detail_json, sizeof detail_json);
  const std::string d = detail_json;
  EXPECT_EQ(d.rfind("{\"captured\":1,\"addr\":\"0x00100000\",\"regs\":[{\"r\":", 0), 0u) << d;
  char pair[64];
  std::snprintf(pair, sizeof pair, "\"native\":\"0x%08X\",\"interp\":\"0x%08X\"}", vn, vi);
  EXPECT_NE(d.find(pair), std::string::npos) << d;
  // Dumps cut to a small buffer stay inside it and end in a zero.
  for (size_t cap : {1u, 17u, 150u, 260u}) {
    std::vector<char> small(cap + 8, '#');
    const size_t n = overlay_loader_dump_shadow(small.data(), cap);
    EXPECT_LT(n, cap);
    EXPECT_EQ(small[n], 0);
    EXPECT_EQ(small[cap], '#');
    EXPECT_EQ(overlay_loader_dump_shadow_detail(small.data(), cap) < cap, true);
    EXPECT_EQ(small[cap], '#');
  }
}

}  // namespace
