// The register fingerprint log: records in order with both register sets,
// fingerprints equal to a CRC-32 worked out here bit by bit, the JSON file
// (parsed back), the empty log and a path that cannot be written.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

#include "overlay/overlay_fp_log.h"

namespace fs = std::filesystem;

namespace {

uint32_t ref_fingerprint(const uint32_t* regs34) {
  uint32_t c = 0xFFFFFFFFu;
  for (int i = 1; i < 34; ++i)
    for (int k = 0; k < 4; ++k) {
      c ^= (regs34[i] >> (8 * k)) & 0xFFu;
      for (int b = 0; b < 8; ++b) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
  return c;  // the CRC-32 is ~c; the fingerprint is its complement
}

std::string read(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

TEST(OverlayFpLog, RecordsAreWrittenOldestFirstWithTheirFingerprints) {
  char tmpl[] = "/tmp/tav_fplog_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const fs::path dir = tmpl;
  EXPECT_EQ(overlay_loader_write_fp_file((dir / "empty.json").c_str()), 0u);
  EXPECT_EQ(read(dir / "empty.json"), "[]\n");
  EXPECT_EQ(overlay_loader_write_fp_file((dir / "no" / "such" / "f.json").c_str()), 0xFFFFFFFFu);

  overlay_fp_set_enabled(1);
  ASSERT_EQ(overlay_fp_enabled(), 1);
  CPUState cpu{};
  for (int r = 0; r < 32; ++r) cpu.gpr[r] = 0x1000u * static_cast<uint32_t>(r);
  cpu.hi = 0xAAAA5555u;
  cpu.lo = 0x12345678u;
  uint32_t in[OVERLAY_FP_REGS];
  overlay_regs_snap(in, &cpu);
  EXPECT_EQ(in[5], 0x5000u);
  EXPECT_EQ(in[33], 0x12345678u);
  const uint32_t in_fp = ref_fingerprint(in);
  EXPECT_EQ(overlay_regs_crc(&cpu), in_fp);
  cpu.gpr[2] = 0x77u;
  uint32_t out[OVERLAY_FP_REGS];
  overlay_regs_snap(out, &cpu);
  EXPECT_EQ(overlay_fp_log(0x80040000u, in, &cpu, 1), ref_fingerprint(out));
  overlay_fp_log(0xA0050000u, in, &cpu, 0);

  ASSERT_EQ(overlay_loader_write_fp_file((dir / "fp.json").c_str()), 2u);
  const nlohmann::json j = nlohmann::json::parse(read(dir / "fp.json"));
  ASSERT_EQ(j.size(), 2u);
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", in_fp);
  EXPECT_EQ(j[0]["seq"], 0);
  EXPECT_EQ(j[0]["addr"], "0x00040000");
  EXPECT_EQ(j[0]["in"], hex);
  EXPECT_EQ(j[0]["native"], 1);
  EXPECT_EQ(j[0]["in_regs"].size(), 34u);
  EXPECT_EQ(j[0]["out_regs"][2], "0x00000077");
  EXPECT_EQ(j[0]["in_regs"][2], "0x00002000");
  EXPECT_EQ(j[1]["addr"], "0x00050000");  // physical
  EXPECT_EQ(j[1]["native"], 0);
  fs::remove_all(dir);
}

}  // namespace
