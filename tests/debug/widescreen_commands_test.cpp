// The widescreen debug commands through the command table without a socket:
// the aspect-cone site counters (any view of the address, the refusals) and
// the census (switching, its refusals, a dump whose rows are checked against
// the commands drawn, a file kept inside the dumps folder), and the geometry
// engine's far threshold, dome widening and dome probe.
#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "app/system.h"
#include "debug/debug_protocol.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "psx_cpu.h"
#include "psx_debug.h"
#include "psx_gte.h"

namespace fs = std::filesystem;

namespace {

// Sends one command line and parses the reply up to its first newline, or all of it when there is
// none. Exceptions are off in parse, so a reply that is no JSON comes back as a discarded value; a
// later value() on that throws and so still fails the test.
nlohmann::json run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  const std::string s(r, n);
  return nlohmann::json::parse(s.substr(0, s.find('\n')), nullptr, false);
}

// The wiring is done once for the suite and the GPU is set up afresh before each test. The
// aspect-cone sites a test configures outlive it, so TearDown clears them. It clears nothing else:
// a test that changes other global settings puts them back itself.
class WidescreenCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { system_wire(); }
  void SetUp() override {
    gr_set_backend(0);
    gpu_init();
    gpu_reset_state(1);
  }
  void TearDown() override { gpu_ws_clear_sites(); }
};

// Checks the refusals first, while no site is configured, then configures one site, runs it twice
// and reads its counters through the command.
TEST_F(WidescreenCommands, AspectConeSiteCounters) {
  EXPECT_EQ(run("{\"cmd\":\"ws_aspect_cone_site\",\"id\":3}").value("error", ""), "missing address");
  EXPECT_EQ(run("{\"cmd\":\"ws_aspect_cone_site\",\"address\":\"0x80010000\"}").value("error", ""),
            "aspect-cone site not configured");
  // One site in three parallel arrays. The low half of its instruction word, 0x0384, is 900, the
  // same number as its cos entry.
  const uint32_t addr[] = {0x80010000u}, word[] = {0x28420384u}, cos[] = {900};
  ASSERT_EQ(gpu_ws_set_aspect_cone(addr, word, cos, nullptr, nullptr, nullptr, nullptr, nullptr, 1, 0, nullptr, 0, 0,
                                   0, nullptr, nullptr, nullptr),
            1);
  // Two calls with no margin: both the 4:3 answer.
  CPUState cpu{};
  uint32_t out = 0;
  // The two calls name the site by different views of one address, 0x80010000 and 0x00010000. Both
  // must land on the same counters, which is why calls is 2 below and not 1.
  ASSERT_EQ(psx_ws_aspect_cone_result(&cpu, 0x80010000u, 0x28420384u, 1, &out), 1);
  ASSERT_EQ(psx_ws_aspect_cone_result(&cpu, 0x00010000u, 0, 0, &out), 1);
  // The address may come as a string with or without 0x, read as hexadecimal either way, or as a
  // plain JSON number: 65536 is 0x10000. Each form is answered with the 0x80010000 view. Asking
  // does not count as a call, so the totals stay at 2 through all three rounds.
  for (const char* a : {"\"0xA0010000\"", "\"10000\"", "65536"}) {
    const nlohmann::json r = run(std::string("{\"cmd\":\"ws_aspect_cone_site\",\"id\":4,\"address\":") + a + "}");
    ASSERT_TRUE(r.value("ok", false)) << a << r.dump();
    EXPECT_EQ(r.value("id", 0), 4);
    EXPECT_EQ(r.value("address", ""), "0x80010000");
    EXPECT_EQ(r.value("calls", 0), 2);
    EXPECT_EQ(r.value("identity_43", 0), 2);
    // The default of -1 makes a missing key fail, where a default of 0 would hide it. The same
    // holds for the other defaults here that differ from the expected value.
    for (const char* k : {"vanilla_keep", "visible_keep", "guard_keep", "hysteresis_keep", "outside_reject",
                          "queue_reject"})
      EXPECT_EQ(r.value(k, -1), 0) << k;
  }
  // One instruction further on is no site: the lookup does not round to a neighbour.
  EXPECT_FALSE(run("{\"cmd\":\"ws_aspect_cone_site\",\"address\":\"0x80010004\"}").value("ok", true));
  // The status record carries the totals of every site.
  const nlohmann::json st = run("{\"cmd\":\"ws_status\"}");
  ASSERT_TRUE(st.value("ok", false)) << st.dump();
  EXPECT_EQ(st["aspect_cone"].value("calls", 0), 2);
  EXPECT_EQ(st["aspect_cone"].value("identity_43", 0), 2);
  EXPECT_EQ(st["aspect_cone"]["queue_high_water"].size(), 3u);
  EXPECT_EQ(st["terrain_angle"].value("calls", -1), 0);
  EXPECT_TRUE(st.contains("ws"));
}

// Switches the census on, draws two primitives with known frame, source address and camera,
// switches it off, then dumps frame ranges to CSV and compares the files byte for byte with rows
// worked out by hand.
TEST_F(WidescreenCommands, CensusSwitchAndDump) {
  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"start\":5}").value("error", ""), "missing start/end (or action on|off)");
  EXPECT_EQ(run("{\"cmd\":\"ws_census\",\"end\":5}").value("error", ""), "missing start/end (or action on|off)");
  // The record counter is read as a starting point and later checks use the difference, so records
  // left by earlier drawing do not matter.
  const uint64_t seq0 = gpu_ws_census_seq();
  // With an action present, a start without an end is no error: the action is carried out and the
  // range is not asked for.
  nlohmann::json r = run("{\"cmd\":\"ws_census\",\"action\":\"on\",\"start\":1}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("on", 0), 1);
  EXPECT_EQ(r.value("seq", -1), static_cast<int64_t>(seq0));

  // Both camera values are read as signed halves, so 0xFFFB must show as -5 in the cam_y column.
  psx_write_half(0x1F800176u, 300);     // the game's camera x
  psx_write_half(0x1F800186u, 0xFFFBu);  // and y, -5
  gpu_write_gp0(0xE3000010u);           // draw area from x 16
  // The frame count is set by hand because each record is stamped with it, and the dump picks its
  // rows by that stamp.
  s_frame_count = 7;
  gpu_set_gp0_source(0x80050004u);
  for (uint32_t w : {0x20FF0000u, 0x0014000Au, 0x00140064u, 0x0032FFE2u}) gpu_write_gp0(w);  // (10,20) (100,20) (-30,50)
  s_frame_count = 8;
  gpu_set_gp0_source(0x80050100u);
  for (uint32_t w : {0x60FFFFFFu, 0x00060005u, 0x000A0028u}) gpu_write_gp0(w);  // 40x10 at (5,6)
  gpu_write_gp0(0xE4000000u | (239u << 10) | 319u);  // no drawing: no record
  EXPECT_EQ(gpu_ws_census_seq(), seq0 + 2);
  r = run("{\"cmd\":\"ws_census\",\"action\":\"off\"}");
  EXPECT_EQ(r.value("on", 1), 0);
  s_frame_count = 9;
  for (uint32_t w : {0x20FF0000u, 0x0014000Au, 0x00140064u, 0x0032FFE2u}) gpu_write_gp0(w);
  EXPECT_EQ(gpu_ws_census_seq(), seq0 + 2) << "off: nothing recorded";

  // The process id in the name keeps test processes running side by side out of each other's
  // folder.
  const fs::path dir = fs::temp_directory_path() / ("tav_ws_census_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path cwd = fs::current_path();
  // The dump path is relative to the working directory, so the commands run from inside the
  // scratch folder. The old directory is restored before the first assertion on the replies, so a
  // failed one cannot leave later tests in the wrong place.
  fs::current_path(dir);
  const nlohmann::json both = run("{\"cmd\":\"ws_census\",\"start\":7,\"end\":8,\"out\":\"both.csv\"}");
  // Both ends of the range are included: 8 to 8 gives the one rectangle, 7 to 8 gives both rows. A
  // range with no records still writes a file holding only the header.
  const nlohmann::json one = run("{\"cmd\":\"ws_census\",\"start\":8,\"end\":8,\"out\":\"one.csv\"}");
  const nlohmann::json none = run("{\"cmd\":\"ws_census\",\"start\":20,\"end\":30,\"out\":\"none.csv\"}");
  const nlohmann::json outside = run("{\"cmd\":\"ws_census\",\"start\":7,\"end\":8,\"out\":\"../x.csv\"}");
  fs::current_path(cwd);
  // A file that cannot be opened reads as an empty string, which then differs from the expected
  // header.
  auto text = [&](const char* name) {
    std::ifstream in(dir / "debug_dumps" / name);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  const std::string header = "frame,src_addr,cam_x,cam_y,x,y,xmin,xmax,base_x,opcode,tagged\n";
  // x and y are the first vertex (10,20), while xmin and xmax span all three vertices, -30 to 100.
  // base_x is the 16 set as the left edge of the draw area, and the opcode is the top byte of the
  // command word.
  const std::string tri = "7,0x80050004,300,-5,10,20,-30,100,16,0x20,0\n";
  // xmax is x plus the width, 5 + 40 = 45, so it lies one past the last pixel column.
  const std::string rect = "8,0x80050100,300,-5,5,6,5,45,16,0x60,0\n";
  ASSERT_TRUE(both.value("ok", false)) << both.dump();
  EXPECT_EQ(both.value("rows", -1), 2);
  EXPECT_EQ(both.value("path", ""), "debug_dumps/both.csv");
  EXPECT_EQ(text("both.csv"), header + tri + rect);
  EXPECT_EQ(one.value("rows", -1), 1);
  EXPECT_EQ(text("one.csv"), header + rect);
  EXPECT_EQ(none.value("rows", -1), 0);
  EXPECT_EQ(text("none.csv"), header);
  EXPECT_FALSE(outside.value("ok", true));
  // From debug_dumps, ../x.csv would land here, so this shows that the refusal came before
  // anything was written.
  EXPECT_FALSE(fs::exists(dir / "x.csv"));
  fs::remove_all(dir);
}

// Tags primitives while the picture is 4:3, so each call is refused, and checks that refusals
// raise both the call count and the reject count.
TEST_F(WidescreenCommands, TagStatistics) {
  GpuWsTagStats h0;
  // The HUD counters may already hold earlier counts, so they are compared with this snapshot. The
  // background block has no snapshot and is only checked for at least one.
  gpu_ws_get_tag_stats(&h0, nullptr);
  gpu_ws_configure(4, 3, 0, 0, 0);
  s_frame_count = 1234;
  gpu_ws_tag_hud_prim(0x80060000u, 1);  // nothing widens: refused, counted
  gpu_ws_tag_hud_prim(0x80060002u, 1);
  gpu_ws_tag_background_prim(0x80060000u);
  const nlohmann::json r = run("{\"cmd\":\"ws_tag_stats\",\"id\":9}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("frame", 0), 1234);
  EXPECT_EQ(r["hud"].value("tag_calls", 0ull), h0.tag_calls + 2);
  EXPECT_EQ(r["hud"].value("tag_rejected", 0ull), h0.tag_rejected + 2);
  EXPECT_GE(r["background"].value("tag_calls", 0), 1);
  EXPECT_GE(r["background"].value("tag_rejected", 0), 1);
  for (const char* block : {"hud", "background", "hud_roles", "world_roles"})
    for (const char* k : {"tag_calls", "tag_rejected", "hit", "stale", "guard_mismatch", "last_tag_frame",
                          "last_hit_frame"})
      EXPECT_TRUE(r[block].contains(k)) << block << "." << k;
  // Plain HUD and background tags must not show up in the role blocks, which keep their own
  // counts.
  for (const char* block : {"hud_roles", "world_roles"}) EXPECT_EQ(r[block].value("tag_calls", -1), 0) << block;
}

}  // namespace

// The backdrop margin switch (absent key: read; -5: whole-row), the ring
// and the HUD groups in one reply each, and the stretch's debug settings.
TEST_F(WidescreenCommands, BackdropAndHudCommands) {
  // Without the m key the command only reports the margin and leaves it alone.
  nlohmann::json r = run("{\"cmd\":\"ws_backdrop_margin\",\"id\":5}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("margin", 1), 0);
  EXPECT_EQ(r.value("mode", ""), "off");
  // The list ends with 0, so the global margin is off again when the loop is done.
  const std::pair<int, const char*> modes[] = {{-5, "whole-row"}, {-2, "adaptive"}, {7, "widen-cols"}, {0, "off"}};
  for (const auto& [m, name] : modes) {
    r = run("{\"cmd\":\"ws_backdrop_margin\",\"m\":" + std::to_string(m) + "}");
    EXPECT_EQ(r.value("margin", 99), m);
    EXPECT_EQ(r.value("mode", ""), name);
    EXPECT_EQ(g_ws_bd_margin, m);
  }
  // Puts one entry in the ring directly, with no drawing. It is the newest, so the reply lists it
  // last; its fin of 108 and cam of -16 are the fifth and seventh arguments.
  psx_ws_backdrop_ring_note(0x80012340u, 2, 48, 100, 108, 3, -16, 0, 0x80090000u, 0x80091000u);
  r = run("{\"cmd\":\"ws_backdrop_ring\",\"id\":6}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("id", 0), 6);
  ASSERT_GE(r.value("n", 0), 1);
  EXPECT_GE(r.value("seq", 0), r.value("n", -1));
  const nlohmann::json e = r["ents"].back();
  EXPECT_EQ(e.value("pc", ""), "80012340");
  EXPECT_EQ(e.value("fin", 0), 108);
  EXPECT_EQ(e.value("cam", 0), -16);

  r = run("{\"cmd\":\"ws_ui_groups\",\"id\":7}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("join_gap", 0), 24);
  EXPECT_EQ(r.value("n", -1), 0);
  EXPECT_TRUE(r["items"].is_array());
  EXPECT_EQ(r["rejected"].size(), 7u);

  // Addresses are cut to their physical part, 0x80010000 to 00010000, with or without a 0x prefix,
  // and the clut is cut to 16 bits, 0x12345 to 2345.
  r = run("{\"cmd\":\"ws_dbg_stretch\",\"mode\":2,\"lo\":\"0x80010000\",\"hi\":\"80020000\",\"clut\":\"0x12345\"}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("mode", 0), 2);
  EXPECT_EQ(r.value("on", 0), 1);
  EXPECT_EQ(g_ws_bd_phase_mode, 1);
  EXPECT_EQ(r.value("lo", ""), "00010000");
  EXPECT_EQ(r.value("hi", ""), "00020000");
  EXPECT_EQ(r.value("clut", ""), "2345");
  r = run("{\"cmd\":\"ws_dbg_stretch\",\"pct\":120}");
  EXPECT_EQ(r.value("mode", 0), 2) << "unchanged without the key";
  EXPECT_EQ(r.value("pct", 0), 120);
  EXPECT_EQ(r.value("lo", ""), "00010000");

  // The stretch's settings and what the renderer counted; the addresses as
  // eight lower-case hexadecimal digits.
  g_ws_bd_stretch_stats = GpuWsStretchStats{3, 4, 7, 320, 426, 53, 0x1234u, 0xABCDEFu};
  g_ws_backdrop_lo = 0x80100000u, g_ws_backdrop_hi = 0x80100A00u;
  r = run("{\"cmd\":\"ws_dbg_stretch\"}");
  EXPECT_EQ(r.value("applied", 0), 3) << "the renderers' count";
  // This command shares its state with ws_dbg_stretch: the pct of 120 set there is still in force
  // here, as nothing in between changed it.
  r = run("{\"cmd\":\"ws_backdrop_stretch\",\"thresh\":30,\"mode\":0}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("on", -1), 1);
  EXPECT_EQ(r.value("pct", -1), 120);
  EXPECT_EQ(r.value("thresh", -1), 30);
  EXPECT_EQ(r.value("mode", -1), 0);
  EXPECT_EQ(g_ws_bd_phase_thresh, 30);
  EXPECT_EQ(g_ws_bd_phase_mode, 0);
  // The whole object is compared, so an extra or missing key fails too; the order of keys does not
  // matter. Unlike the lo and hi of ws_dbg_stretch, bd_lo and bd_hi keep their top bit.
  const nlohmann::json want = {{"applied", 3},         {"prims", 4},           {"wide_cur", 7},
                               {"base", 320},          {"wide_w", 426},        {"off", 53},
                               {"bd_lo", "80100000"},  {"bd_hi", "80100a00"},  {"src_lo", "00001234"},
                               {"src_hi", "00abcdef"}};
  EXPECT_EQ(r["dbg"], want);
  r = run("{\"cmd\":\"ws_backdrop_stretch\",\"thresh\":24,\"mode\":1}");
  EXPECT_EQ(r.value("thresh", -1), 24);
  EXPECT_EQ(g_ws_bd_phase_mode, 1);
  // The stretch settings, counts and address range are globals that TearDown does not touch, so
  // they are cleared here for the tests that follow.
  gpu_ws_backdrop_stretch_stats_reset();
  g_ws_backdrop_lo = g_ws_backdrop_hi = 0;
  run("{\"cmd\":\"ws_backdrop_stretch\",\"on\":0,\"pct\":0}");
}

// The geometry engine's far threshold with its depth statistics, the dome
// widening and the dome probe. The scene: identity rotation, H 512, sf set:
// a vertex (800, 0, 1024) projects to x 400 at 4:3, and (200, 0, 512) to 200.
struct DomeScene {
  CPUState cpu{};
  // Projects one vertex with y 0 and returns its screen x, here x * 512 / z before any widening:
  // 800 * 512 / 1024 = 400. The record is zeroed first, so translation and screen offset are 0 and
  // nothing carries over from the previous call.
  int project(int x, int z, uint32_t ra) {
    std::memset(&cpu, 0, sizeof cpu);
    // Control registers 0, 2 and 4 hold the diagonal of the rotation matrix, where 0x1000 is 1.0.
    gte_write_ctrl(&cpu, 0, 0x1000);
    gte_write_ctrl(&cpu, 2, 0x1000);
    gte_write_ctrl(&cpu, 4, 0x1000);
    gte_write_ctrl(&cpu, 26, 512);
    // x shares its register with y in the upper half; the 16-bit cast keeps a negative x from
    // spilling into y.
    gte_write_data(&cpu, 0, static_cast<uint16_t>(x));
    gte_write_data(&cpu, 1, static_cast<uint32_t>(z));
    // The return address is what the dome probe groups its hits by, so each value passed here acts
    // as a separate caller.
    cpu.gpr[31] = ra;
    gte_execute(&cpu, 0x0180001u);
    return static_cast<int16_t>(cpu.gte_data[14] & 0xFFFFu);
  }
};

TEST_F(WidescreenCommands, FarThresholdDomeAndProbe) {
  DomeScene s;
  nlohmann::json r = run("{\"cmd\":\"ws_far_threshold\",\"id\":8}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("threshold", 0), 900);
  EXPECT_EQ(r.value("sz_n", -1), 0);
  EXPECT_EQ(r.value("sz_min", -1), 0);
  // The sentinel is the absent key.
  r = run("{\"cmd\":\"ws_far_threshold\",\"t\":-123456789}");
  EXPECT_EQ(r.value("threshold", 0), 900);

  // No squash configured: the dome rule counts and widens far geometry.
  r = run("{\"cmd\":\"ws_dome\",\"id\":9}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("id", 0), 9);
  EXPECT_EQ(r.value("on", 0), 1);
  EXPECT_EQ(r.value("num", 0), 16);
  EXPECT_EQ(r.value("den", 0), 9);
  // Depth 1024 is beyond the threshold of 900, so x is widened by 16:9 over 4:3, which is 4/3: 400
  // becomes 533. The next vertex, at depth 512, is near and stays at 200.
  EXPECT_EQ(s.project(800, 1024, 0x80012348u), 533);
  EXPECT_EQ(s.project(200, 512, 0x80012348u), 200);
  r = run("{\"cmd\":\"ws_far_threshold\",\"t\":1025}");
  EXPECT_EQ(r.value("threshold", 0), 1025);
  EXPECT_EQ(r.value("sz_min", 0), 512);
  EXPECT_EQ(r.value("sz_max", 0), 1024);
  EXPECT_EQ(r.value("sz_n", 0), 2);
  // The far count was taken as the vertices went through, under the threshold of 900. Judged by
  // the new 1025, neither depth would be far.
  EXPECT_EQ(r.value("sz_far", 0), 1);
  EXPECT_EQ(s.project(800, 1024, 0x80012348u), 400) << "near under the new threshold";
  // The threshold must be back at 900 before the check of den 0 below; otherwise the vertex would
  // count as near and give 400 whatever the ratio.
  run("{\"cmd\":\"ws_far_threshold\",\"t\":900}");
  // A den of 0 is passed on: the reply says what was asked, the engine
  // keeps 1:1.
  r = run("{\"cmd\":\"ws_dome\",\"num\":16,\"den\":0}");
  EXPECT_EQ(r.value("den", -1), 0);
  EXPECT_EQ(s.project(800, 1024, 0x80012348u), 400);
  // The dome stays off from here on, and the probe must still record its hits.
  r = run("{\"cmd\":\"ws_dome\",\"on\":0}");
  EXPECT_EQ(r.value("on", 1), 0);

  // The probe: without "on" it only reads; the rows come most hits first.
  r = run("{\"cmd\":\"ws_dome_probe\",\"id\":10,\"on\":1,\"thr\":1000}");
  ASSERT_TRUE(r.value("ok", false)) << r.dump();
  EXPECT_EQ(r.value("n", -1), 0);
  EXPECT_TRUE(r["funcs"].is_array());
  // One hit for the first caller, then three for the second at depths 1024 to 1026, so its max_sz
  // is 1026. The n of the reply counts callers, 2, while the n in each row counts hits.
  s.project(800, 1024, 0x80010008u);
  for (int i = 0; i < 3; ++i) s.project(800, 1024 + i, 0x80020008u);
  s.project(800, 999, 0x80030008u);  // below the threshold
  r = run("{\"cmd\":\"ws_dome_probe\"}");
  ASSERT_EQ(r.value("n", 0), 2) << r.dump();
  ASSERT_EQ(r["funcs"].size(), 2u);
  EXPECT_EQ(r["funcs"][0].value("ra", ""), "0x80020008");
  EXPECT_EQ(r["funcs"][0].value("n", 0), 3);
  EXPECT_EQ(r["funcs"][0].value("max_sz", 0), 1026);
  EXPECT_EQ(r["funcs"][1].value("ra", ""), "0x80010008");
  EXPECT_EQ(r["funcs"][1].value("n", 0), 1);
  // Equal counts keep their slot order.
  s.project(800, 1024, 0x80010008u);
  s.project(800, 1024, 0x80010008u);
  r = run("{\"cmd\":\"ws_dome_probe\"}");
  EXPECT_EQ(r["funcs"][0].value("ra", ""), "0x80010008");
  EXPECT_EQ(r["funcs"][1].value("ra", ""), "0x80020008");
  // Every one of 48 callers fits the reply.
  for (uint32_t i = 0; i < 60; ++i) s.project(800, 2000, 0x80040000u + 8 * i);
  r = run("{\"cmd\":\"ws_dome_probe\",\"on\":0}");
  EXPECT_EQ(r.value("n", 0), 48);
  EXPECT_EQ(r["funcs"].size(), 48u);
  r = run("{\"cmd\":\"ws_dome_probe\",\"on\":1}");
  EXPECT_EQ(r.value("n", -1), 0) << "switching on clears";
  run("{\"cmd\":\"ws_dome_probe\",\"on\":0}");
}
