// Range manifests, shard file names and the delay-slot rule.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/memory.h"
#include "psx_cpu.h"
#include "overlay/overlay_manifest.h"

namespace {

// Writes small manifest texts to a scratch file, parses them and compares the returned count,
// records and out-parameters with what the text should give. The fixture has one manifest path
// that write() overwrites, so a text must be parsed before the next is written. The shard-name
// checks need no files at all, and the delay-slot checks work on words placed in guest RAM rather
// than on the fixture's folder.
class Manifest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs that run at the same time apart. Tests within one process
    // share the name, so TearDown has to empty it for the next.
    dir_ = std::filesystem::temp_directory_path() / ("tav_manifest." + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string write(const std::string& text) {
    const std::string p = (dir_ / "m.ranges").string();
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // path is returned. Binary mode keeps the carriage returns and bytes above 0x7F as the case
    // wrote them.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    return p;
  }
  std::filesystem::path dir_;
};

TEST_F(Manifest, GrammarCases) {
  // The '#' counts towards the length and the newline does not: 1 + 127 is the longest comment
  // accepted, 1 + 128 the shortest refused.
  const std::string comment128 = "#" + std::string(127, 'c') + "\n", comment129 = "#" + std::string(128, 'c') + "\n";
  struct Case {
    const char* name;
    std::string text;
    int count;  // 0: refused
    // Not compared for refused cases; those are held to the default segment instead.
    uint32_t segment;
  };
  const Case cases[] = {
      {"one function", "S 80000000\nP 0123456789abcdef\nF 80010000 DEADBEEF\nR 80010000 140\n", 1, 0x80000000u},
      {"no S line reads as KSEG0", "F 80010000 1\nR 80010000 8\n", 1, 0x80000000u},
      {"KSEG1 segment", "S a0000000\nF a0010000 1\nR 80010000 8\n", 1, 0xA0000000u},
      {"bad segment value", "S 20000000\nF 20010000 1\nR 80010000 8\n", 0, 0},
      {"entry outside the segment", "S 80000000\nF a0010000 1\nR 80010000 8\n", 0, 0},
      {"comment of 128 characters", comment128 + "F 80010000 1\nR 80010000 8\n", 1, 0x80000000u},
      {"comment of 129 characters", comment129 + "F 80010000 1\nR 80010000 8\n", 0, 0},
      {"range of length 0", "F 80010000 1\nR 80010000 0\n", 0, 0},
      {"range before any function is ignored", "R 80020000 8\nF 80010000 1\nR 80010000 8\n", 1, 0x80000000u},
      {"same physical entry twice", "S 80000000\nF 80010000 1\nR 80010000 8\nF 80010000 2\nR 80020000 8\n", 0, 0},
      {"same entry twice, both inside their ranges",
       "F 80010000 1\nR 80010000 8\nF 80020000 3\nR 80020000 8\nF 80010000 2\nR 80010000 8\n", 0, 0},
      {"range written as KUSEG", "F 80010000 1\nR 00010000 8\n", 0, 0},
      {"cut short after a function line", "F 80010000 1\nR 80010000 8\nF 80020000 2\n", 0, 0},
      {"cut short inside a field", "F 80010000 1\nR 80010000", 0, 0},
      {"second P line", "P 1\nP 2\nF 80010000 1\nR 80010000 8\n", 0, 0},
      {"late S line", "F 80010000 1\nR 80010000 8\nS 80000000\n", 0, 0},
      {"trailing text after the fields", "F 80010000 1 x\nR 80010000 8\n", 0, 0},
      {"seventeen ranges", [] {
         std::string t = "F 80010000 1\n";
         // The sum is printed in decimal, but the parser reads its digits as hexadecimal: i = 16
         // gives "80010160", which means 0x80010160. The addresses are well formed, which leaves
         // the number of ranges as the reason to refuse.
         for (int i = 0; i < 17; ++i) t += "R " + std::to_string(80010000 + i * 10) + " 8\n";
         return t;
       }(),
       0, 0},
      {"byte above 0x7F", "F 80010000 1\nR 80010000 8\n# caf\xc3\xa9\n", 0, 0},
      {"no function at all", "S 80000000\n", 0, 0},
      {"entry outside its ranges", "F 80010000 1\nR 80020000 8\n", 0, 0},
      {"carriage returns", "S 80000000\r\nF 80010000 1\r\nR 80010000 8\r\n", 1, 0x80000000u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Neither -1 nor 1 is an expected result, so the checks below also show that the parser sets
    // both outputs when it refuses a text.
    int count = -1;
    uint32_t seg = 1;
    ManifestFunction* recs = parse_manifest(write(c.text).c_str(), &count, nullptr, nullptr, nullptr, &seg);
    EXPECT_EQ(count, c.count);
    EXPECT_EQ(recs != nullptr, c.count > 0);
    // A refusal reports KSEG0 whatever the S line said; "S 20000000" still gives 0x80000000.
    EXPECT_EQ(seg, c.count ? c.segment : 0x80000000u);
    // The caller owns the record array. After a refusal the pointer is null, which free accepts.
    std::free(recs);
  }
}

TEST_F(Manifest, FieldsPairAndProvenance) {
  int count = 0, has_pair = 0, prov = 9;
  uint64_t pair = 0;
  uint32_t seg = 0;
  ManifestFunction* r =
      parse_manifest(write("# tavrun overlay provenance hosted-v1\nS 80000000\nP 0123456789abcdef\n"
                           "F 80010000 DEADBEEF\nR 80010000 140\nR 80020000 10\n")
                         .c_str(),
                     &count, &pair, &has_pair, &prov, &seg);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(pair, 0x0123456789ABCDEFull);
  EXPECT_EQ(has_pair, 1);
  EXPECT_EQ(prov, 1);
  EXPECT_EQ(r[0].entry, 0x80010000u);
  EXPECT_EQ(r[0].crc, 0xDEADBEEFu);
  ASSERT_EQ(r[0].nranges, 2);
  // Lengths are hexadecimal too: "140" means 0x140, or 320 bytes.
  EXPECT_EQ(r[0].length[0], 0x140u);
  EXPECT_EQ(r[0].start[1], 0x80020000u);
  std::free(r);
  // An unknown version and a repeated provenance line make the provenance -1, yet the functions
  // are still returned: a bad provenance does not refuse the manifest.
  for (const char* text : {"# tavrun overlay provenance hosted-v2\nF 80010000 1\nR 80010000 8\n",
                           "# tavrun overlay provenance orphan-v1\n# tavrun overlay provenance orphan-v1\n"
                           "F 80010000 1\nR 80010000 8\n"}) {
    r = parse_manifest(write(text).c_str(), &count, nullptr, nullptr, &prov, &seg);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(prov, -1);
    std::free(r);
  }
  EXPECT_EQ(parse_manifest((dir_ / "missing.ranges").c_str(), &count, nullptr, nullptr, nullptr, &seg), nullptr);
}

TEST(ShardName, Grammar) {
  uint32_t region = 0, crc = 0;
  EXPECT_EQ(psx_overlay_cache_name_parse("0010aBcD_DEADbeef.so", &region, &crc), 1);
  EXPECT_EQ(region, 0x0010ABCDu);
  EXPECT_EQ(crc, 0xDEADBEEFu);
  // A third group of eight hex digits is allowed, and both out-pointers may be null.
  EXPECT_EQ(psx_overlay_cache_name_parse("00100000_00000001_0000000F.so", nullptr, nullptr), 1);
  // These names vary the suffix's case, the digit count (seven and nine), the separator, a digit
  // of the third group and the extension; the last is empty.
  for (const char* bad : {"00100000_DEADBEEF.SO", "00100000_DEADBEE.so", "00100000_DEADBEEF0.so",
                          "00100000-DEADBEEF.so", "00100000_00000001_0000000G.so", "00100000_DEADBEEF.dll", ""})
    EXPECT_EQ(psx_overlay_cache_name_parse(bad, &region, &crc), 0) << bad;
}

TEST_F(Manifest, ResidentMarkerWithinItsFirstBytes) {
  const std::string so = (dir_ / "00000000_00000000.so").string();
  const std::string marker = (dir_ / "00000000_00000000.resident").string();
  // The shared object itself is not created in this test, so the answer depends on the marker file
  // with the same stem.
  EXPECT_EQ(cache_path_is_bios_resident(so.c_str()), 0);
  std::ofstream(marker) << "tavrun bios resident shard v1 and more";
  EXPECT_EQ(cache_path_is_bios_resident(so.c_str()), 1);
  // The 300 blanks push the phrase past the part of the marker that is examined.
  std::ofstream(marker, std::ios::trunc) << std::string(300, ' ') << "tavrun bios resident shard v1";
  EXPECT_EQ(cache_path_is_bios_resident(so.c_str()), 0);
}

// The delay slot of every branch lies inside the hashed ranges and holds no
// branch itself; branch-likely and coprocessor branches are refused.
TEST(DelaySlots, RuleOnLiveRam) {
  memory_init(nullptr);
  const uint32_t kBeq = 0x10000002u, kBne = 0x14000002u, kJr = 0x03E00008u, kLw = 0x8C820000u,
                 kBeql = 0x50000002u, kBc0f = 0x41000002u;
  struct Case {
    const char* name;
    std::vector<uint32_t> words;
    // Bytes in the first range, which may be fewer than the words written: 8 covers two words and
    // leaves a third outside.
    uint32_t len;
    bool second_range;
    int result;
  };
  const Case cases[] = {
      {"straight line", {kLw, kLw}, 8, false, 1},
      {"BEQ then a load", {kBeq, kLw, kJr, 0}, 16, false, 1},
      {"BEQ then JR", {kBeq, kJr, kJr, 0}, 16, false, 0},
      {"BNE as the last word", {kLw, kBne, kLw}, 8, false, 0},
      {"BNE as the last word, next range follows", {kLw, kBne, kLw}, 8, true, 1},
      {"branch-likely", {kBeql, 0}, 8, false, 0},
      {"coprocessor branch", {kBc0f, 0}, 8, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The check receives addresses and lengths but no code, so the words must be in RAM before it
    // is called.
    for (size_t i = 0; i < c.words.size(); ++i) psx_write_word(0x80010000u + 4u * uint32_t(i), c.words[i]);
    // The second range starts where the first ends. With len 8, the BNE at 0x80010004 has its slot
    // at 0x80010008, which is hashed when that range is passed and not otherwise.
    uint32_t starts[2] = {0x80010000u, 0x80010000u + c.len}, lengths[2] = {c.len, 8};
    EXPECT_EQ(ranges_delay_slots_hashed(starts, lengths, c.second_range ? 2 : 1), c.result);
  }
  // An empty range is refused even though it contains no branch.
  uint32_t s = 0x80010000u, l = 0;
  EXPECT_EQ(ranges_delay_slots_hashed(&s, &l, 1), 0);
}

}  // namespace
