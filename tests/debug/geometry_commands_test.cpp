// The geometry, precise-geometry and geometry-engine debug commands, driven
// through the command table without a socket: the store ring before and
// after the engine is armed, its address and PC filters, the triangle
// ring's window, pass and count rules, shadow listings that stop at the
// end of a space, the tolerance as the request writes it, the miss ring's
// header-only listing, and the engine's four rings answering empty.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/system.h"
#include "debug/debug_protocol.h"
#include "gte/pgxp.h"
#include "psx_gte.h"

namespace {

nlohmann::json run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  const std::string s(r, n);
  return nlohmann::json::parse(s.substr(0, s.find('\n')), nullptr, false);
}

class GeometryCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { system_wire(); }
};

// The first test of the program: the engine has never been armed.
TEST_F(GeometryCommands, StoreRingBeforeAndAfterArming) {
  nlohmann::json r = run("{\"cmd\":\"pgxp_store_ring\",\"id\":1}");
  EXPECT_EQ(r.value("ok", true), false);
  EXPECT_EQ(r.value("error", ""), "pgxp store ring not allocated (engine never armed)");
  pgxp_set_enabled(1);
  r = run("{\"cmd\":\"pgxp_store_ring\",\"id\":2}");
  EXPECT_EQ(r.value("ok", false), true) << r.dump();
  EXPECT_EQ(r.value("total", -1), 0);
  EXPECT_TRUE(r["stores"].empty());
  // Stores inside and outside [0x80000000, 0x80200000).
  CPUState cpu{};
  const uint32_t sw = 0x2Bu << 26 | 8u << 16;
  pgxp_hook_store(&cpu, sw, 0x80001000u, 1);
  pgxp_hook_store(&cpu, sw, 0x80200000u, 2);
  pgxp_hook_store(&cpu, sw, 0x00001000u, 3);
  r = run("{\"cmd\":\"pgxp_store_ring\",\"addr_lo\":\"0x80000000\",\"addr_hi\":\"0x80200000\"}");
  EXPECT_EQ(r.value("total", 0), 3);
  ASSERT_EQ(r["stores"].size(), 1u) << r.dump();
  EXPECT_EQ(r["stores"][0].value("a", ""), "0x80001000");
  EXPECT_EQ(r["stores"][0].value("op", ""), "0x2B");
  r = run("{\"cmd\":\"pgxp_store_ring\",\"addr_hi\":\"0x80001000\",\"addr_lo\":\"0x1000\"}");
  ASSERT_EQ(r["stores"].size(), 1u) << r.dump();  // the end of the range is excluded
  EXPECT_EQ(r["stores"][0].value("v", ""), "0x00000003");
  r = run("{\"cmd\":\"pgxp_store_ring\",\"pc\":\"0x1234\"}");
  EXPECT_TRUE(r["stores"].empty());
}

PGXPTriangleDetail tri(int16_t x, int16_t y, uint32_t frame) {
  PGXPTriangleDetail d{};
  d.frame = frame;
  d.source = 0x1000;
  d.opcode = 0x34;
  for (int v = 0; v < 3; ++v) {
    d.nx[v] = static_cast<int16_t>(x + v);
    d.ny[v] = y;
    d.fx[v] = (x + v) * 65536 + 32768;
    d.fy[v] = y * 65536;
    d.result[v] = 2;
  }
  return d;
}

TEST_F(GeometryCommands, TriangleRingSelection) {
  const uint64_t before = pgxp_tri_ring(nullptr, nullptr);
  for (int i = 0; i < 10; ++i) {
    const PGXPTriangleDetail d = tri(static_cast<int16_t>(i * 100 - 500), 10, static_cast<uint32_t>(i));
    pgxp_note_triangle_detail(&d);
  }
  nlohmann::json r = run("{\"cmd\":\"pgxp_tri_ring\",\"x0\":300}");
  EXPECT_EQ(r.value("total", 0), static_cast<int>(before + 10));
  // x0 alone: [300, 2047] x [-2048, 2047]: the triangles at 300 and 400.
  ASSERT_EQ(r.value("count", 0), 2) << r.dump();
  EXPECT_EQ(r["tris"][0]["v"][0][2], 300);  // oldest first
  EXPECT_EQ(r["tris"][1]["v"][0][2], 400);
  EXPECT_EQ(r["tris"][0]["v"][0][4], 300 * 65536 + 32768);
  r = run("{\"cmd\":\"pgxp_tri_ring\",\"frame\":3}");
  ASSERT_EQ(r.value("count", 0), 1);
  EXPECT_EQ(r["tris"][0].value("f", 0), 3);
  r = run("{\"cmd\":\"pgxp_tri_ring\",\"count\":0}");
  EXPECT_EQ(r.value("count", 0), 1);  // at least one
  EXPECT_EQ(r["tris"][0].value("f", 0), 9);  // the newest
  r = run("{\"cmd\":\"pgxp_tri_ring\",\"pass\":1}");
  EXPECT_EQ(r.value("count", -1), 0);  // none captured inside a checkpoint
  pgxp_checkpoint_begin();
  const PGXPTriangleDetail d = tri(0, 0, 11);
  pgxp_note_triangle_detail(&d);
  pgxp_checkpoint_rollback();
  r = run("{\"cmd\":\"pgxp_tri_ring\",\"pass\":1}");
  EXPECT_EQ(r.value("count", -1), 1);
}

TEST_F(GeometryCommands, ShadowListingsStopAtTheEndOfASpace) {
  pgxp_set_enabled(1);
  nlohmann::json r = run("{\"cmd\":\"pgxp_shadow\",\"space\":\"gpr\",\"index\":30,\"count\":10}");
  ASSERT_EQ(r["slots"].size(), 4u) << r.dump();
  EXPECT_EQ(r["slots"][3].value("key", ""), "0x00000021");
  r = run("{\"cmd\":\"pgxp_shadow\",\"space\":\"mem\",\"addr\":\"0x1F8003F8\",\"count\":10}");
  EXPECT_EQ(r["slots"].size(), 2u) << r.dump();  // the scratchpad ends at 0x1F8003FF
}

TEST_F(GeometryCommands, SwitchesAndTheTolerance) {
  nlohmann::json r = run("{\"cmd\":\"pgxp\",\"tolerance\":\"0.25\",\"cpu_mode\":1}");
  EXPECT_EQ(r.value("cpu_mode", 0), 1);
  EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.25f);
  r = run("{\"cmd\":\"pgxp\",\"tolerance\":+0.75}");
  EXPECT_FLOAT_EQ(pgxp_tolerance(), 0.25f);  // a plus sign is not a number here
  r = run("{\"cmd\":\"pgxp\",\"tolerance\":-1,\"cpu_mode\":0}");
  EXPECT_FLOAT_EQ(pgxp_tolerance(), -1.0f);
  EXPECT_EQ(r.value("cpu_mode", 1), 0);
  EXPECT_TRUE(r.contains("depth_clear_reasons"));
  r = run("{\"cmd\":\"geom_correction\"}");
  ASSERT_TRUE(r.contains("pgxp")) << r.dump();
  EXPECT_EQ(r["pgxp"].size(), 6u + 21u + 1u);
  EXPECT_EQ(r["pgxp"]["word"].size(), 6u);
  // Each test runs in a process of its own: the counts are this test's.
  pgxp_set_enabled(1);
  r = run("{\"cmd\":\"pgxp_hook_stats\"}");
  const int stores = r.value("store", -1);
  CPUState cpu{};
  for (uint32_t i = 0; i < 3; ++i) pgxp_hook_store(&cpu, 0x2Bu << 26 | 8u << 16, 0x80001000u + 4 * i, i);
  r = run("{\"cmd\":\"pgxp_hook_stats\"}");
  EXPECT_EQ(r.value("active_only", false), true);
  EXPECT_EQ(r.value("store", 0), stores + 3) << r.dump();
  // Stores while the engine is off are not counted.
  pgxp_set_enabled(0);
  pgxp_hook_store(&cpu, 0x2Bu << 26 | 8u << 16, 0x80001000u, 9);
  r = run("{\"cmd\":\"pgxp_hook_stats\"}");
  EXPECT_EQ(r.value("store", 0), stores + 3);
}

TEST_F(GeometryCommands, MissRingAndTheEngineRings) {
  pgxp_set_enabled(1);
  int32_t x, y;
  uint16_t z;
  pgxp_load_precise_word(0x80100000u, 0x12345678u, &x, &y, &z);  // untracked
  nlohmann::json r = run("{\"cmd\":\"pgxp_miss_ring\",\"count\":-1}");
  EXPECT_GE(r.value("total", 0), 1);
  EXPECT_TRUE(r["entries"].empty());
  r = run("{\"cmd\":\"pgxp_miss_ring\",\"count\":1}");
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0].value("reason", ""), "untracked");
  EXPECT_EQ(r["entries"][0].value("packet", ""), "0x12345678");
  for (const char* c : {"gte_ring_dump", "gte_intpl_dump", "gte_latch_dump"}) {
    r = run(std::string("{\"cmd\":\"") + c + "\",\"count\":8}");
    EXPECT_EQ(r.value("emitted", -1), 0) << c;
    EXPECT_TRUE(r["entries"].is_array() && r["entries"].empty()) << c << r.dump();
  }
  r = run("{\"cmd\":\"gte_frame_stats\"}");
  EXPECT_TRUE(r["frames"].is_array() && r["frames"].empty());
  char buf[16] = "x";
  EXPECT_EQ(gte_latch_dump_json(buf, 16, 1), 0);
  EXPECT_STREQ(buf, "");
}

}  // namespace
