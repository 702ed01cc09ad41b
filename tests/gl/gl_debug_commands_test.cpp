// The debug server's OpenGL commands over a table of fake renderer reads
// (no GL context): ring windows, the coherence frame filter, the peek's
// clamps and hex text, the diff's samples and the errors without a
// pipeline. Expected texts are worked by hand from the fake's values.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>

#include "app/debug_host_services.h"
#include "debug/debug_gl.h"
#include "debug/debug_protocol.h"
#include "debug/debug_video.h"
#include "gl/gl_wide.h"

namespace {

// Executes one command line in-process and parses exactly the n bytes of the reply. With
// exceptions turned off in the parser, malformed JSON gives a discarded value instead of a throw
// at this point.
nlohmann::json run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return nlohmann::json::parse(std::string(r, n), nullptr, false);
}

// Coherence events: seq s has frame s / 10 and kind (s % 11) + 1 over a
// rectangle (s, 0, s + 1, 1); 25 of them.
uint64_t coh_total() { return 25; }
// The bound has to agree with coh_total, since 0 means there is no such event. Sequence 22, for
// example, gives frame 2, kind 1 and the rectangle (22, 0, 23, 1).
int coh_get(uint64_t seq, uint32_t* frame, int* kind, int rect[4]) {
  if (seq >= 25) return 0;
  *frame = static_cast<uint32_t>(seq / 10);
  *kind = static_cast<int>(seq % 11) + 1;
  rect[0] = static_cast<int>(seq), rect[1] = 0, rect[2] = static_cast<int>(seq) + 1, rect[3] = 1;
  return 1;
}
uint64_t pres_total() { return 3; }
// Sequence 2 alone has kind 3, which the reply names "blank"; kind 0 is named "vram". Fields not
// set here stay zero, and the expected text of the ring test relies on that.
int pres_get(uint64_t seq, DebugGlPresent* out) {
  if (seq >= 3) return 0;
  *out = DebugGlPresent{};
  out->frame = 7;
  out->kind = seq == 2 ? 3 : 0;
  out->src[2] = 320, out->src[3] = 240;
  out->dst[2] = 640, out->dst[3] = 480;
  out->out_rgb[0] = 255;
  return 1;
}
// The size that reached the fake, so a test can check that the clamp was applied before the hook
// was called, not just in the reply.
int peeked_w = 0, peeked_h = 0;
int fbo_peek(int x, int y, int w, int h, uint16_t* out) {
  if (x < 0 || y < 0 || x + w > 1024 || y + h > 512) return 0;
  peeked_w = w, peeked_h = h;
  // Consecutive values make the order of the pixels visible in the hex text: the first two print
  // as 7c00 and 7c01.
  for (int i = 0; i < w * h; ++i) out[i] = static_cast<uint16_t>(0x7C00 + i);
  return 1;
}
// The two arrays differ by ten in each entry, so a reply that mixed them up would not match.
void diag(int* gpu_dirty, int pending[5], int pack[5]) {
  *gpu_dirty = 1;
  for (int i = 0; i < 5; ++i) pending[i] = i, pack[i] = 10 + i;
}
// Two mismatches are counted but one sample is filled in; the returned 2 equals the number of
// coordinates written to xy, and the test expects a single sample in the reply.
int vram_diff(int* count, int bbox[4], int xy[16], uint32_t values[8]) {
  *count = 2;
  bbox[0] = 3, bbox[1] = 4, bbox[2] = 9, bbox[3] = 4;
  xy[0] = 3, xy[1] = 4, values[0] = 0x12340056u;  // CPU 0x1234, GPU 0x0056
  return 2;
}
uint64_t now() { return 1234; }
// The entries are positional and must follow the member order of DebugGlHooks. now, coh_total and
// pres_total share one signature, so swapping them would still compile.
const DebugGlHooks kHooks = {now, coh_total, coh_get, pres_total, pres_get, fbo_peek, diag, vram_diff};

TEST(GlDebugCommands, WithoutARendererTheyAnswerInactiveOrEmpty) {
  // Set explicitly because other tests here leave kHooks installed.
  debug_server_set_gl_hooks(nullptr);
  EXPECT_EQ(run("{\"id\":1,\"cmd\":\"gl_vram_diff\"}")["error"], "GL pipeline inactive");
  EXPECT_EQ(run("{\"id\":2,\"cmd\":\"gl_fbo_peek\"}")["error"], "GL pipeline inactive or rect out of range");
  const nlohmann::json r = run("{\"id\":3,\"cmd\":\"gl_coh_ring\"}");
  EXPECT_EQ(r["total"], 0);
  EXPECT_TRUE(r["events"].empty());
}

TEST(GlDebugCommands, CoherenceRingWindowAndFrameFilter) {
  debug_server_set_gl_hooks(&kHooks);
  // The last three of 25 events are sequences 22 to 24, oldest first. Element 3 of an event is the
  // rectangle's left edge, which equals the sequence.
  nlohmann::json r = run("{\"id\":1,\"cmd\":\"gl_coh_ring\",\"n\":3}");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(r["total"], 25);
  ASSERT_EQ(r["events"].size(), 3u);
  EXPECT_EQ(r["events"][0], nlohmann::json::parse("[22,2,\"flush\",22,0,23,1]")) << "22 % 11 = 0: kind 1";
  EXPECT_EQ(r["events"][2][3], 24);
  // The highest frame is 24 / 10 = 2, so a minimum of 5 leaves no event while the total stays
  // unfiltered.
  r = run("{\"id\":2,\"cmd\":\"gl_coh_ring\",\"n\":10,\"frame_min\":5}");
  EXPECT_EQ(r["total"], 25) << "the true total";
  EXPECT_TRUE(r["events"].empty());
  r = run("{\"id\":3,\"cmd\":\"gl_coh_ring\",\"n\":10,\"frame_min\":2}");
  EXPECT_EQ(r["events"].size(), 5u) << "sequences 20..24 of the last ten";
}

TEST(GlDebugCommands, PresentRing) {
  debug_server_set_gl_hooks(&kHooks);
  const nlohmann::json r = run("{\"id\":1,\"cmd\":\"gl_present_ring\",\"n\":2}");
  EXPECT_EQ(r["total"], 3);
  EXPECT_EQ(r["now_ms"], 1234);
  ASSERT_EQ(r["events"].size(), 2u);
  EXPECT_EQ(r["events"][0], nlohmann::json::parse("[1,7,\"vram\",0,[0,0,320,240],[0,0,640,480],[255,0,0],0,[0,0,0,0]]"));
  EXPECT_EQ(r["events"][1][2], "blank");
}

TEST(GlDebugCommands, PeekClampsItsRectangleAndPrintsHex) {
  debug_server_set_gl_hooks(&kHooks);
  // Width 0 is raised to 1 and height 500 cut to 128; rows 3 to 130 then fit the 512 lines the
  // fake accepts.
  nlohmann::json r = run("{\"id\":1,\"cmd\":\"gl_fbo_peek\",\"x\":2,\"y\":3,\"w\":0,\"h\":500}");
  ASSERT_TRUE(r["ok"].get<bool>()) << r.dump();
  EXPECT_EQ(peeked_w, 1);
  EXPECT_EQ(peeked_h, 128);
  EXPECT_EQ(r["w"], 1);
  EXPECT_EQ(r["h"], 128);
  // Four digits per 16-bit pixel with no separators: 512 characters.
  EXPECT_EQ(r["hex"].get<std::string>().size(), 128u * 4);
  EXPECT_EQ(r["hex"].get<std::string>().substr(0, 8), "7c007c01");
  EXPECT_EQ(r["gpu_dirty"], 1);
  EXPECT_EQ(r["pending"], nlohmann::json::parse("[0,1,2,3,4]"));
  EXPECT_EQ(r["pack"], nlohmann::json::parse("[10,11,12,13,14]"));
  // 1020 + 8 = 1028 passes the 1024 limit, so the fake refuses: the width is not trimmed to the
  // edge.
  r = run("{\"id\":2,\"cmd\":\"gl_fbo_peek\",\"x\":1020,\"w\":8}");
  EXPECT_EQ(r["error"], "GL pipeline inactive or rect out of range");
}

TEST(GlDebugCommands, DiffSamplesPrintTheOpenGlValueFirst) {
  debug_server_set_gl_hooks(&kHooks);
  const nlohmann::json r = run("{\"id\":1,\"cmd\":\"gl_vram_diff\"}");
  EXPECT_EQ(r["mismatches"], 2);
  EXPECT_EQ(r["bbox"], nlohmann::json::parse("[3,4,9,4]"));
  // The low half of the packed value, 0x0056, is printed before the high half, 0x1234.
  EXPECT_EQ(r["samples_xy_fbo_cpu"], nlohmann::json::parse("[[3,4,\"0x0056\",\"0x1234\"]]"));
  debug_server_set_gl_hooks(nullptr);
}

// The wide drawing's switches through the program's own video hooks: a
// measuring level is set and answered, a level outside 0..3 becomes 0, a
// command without one only reads; the fast path likewise.
TEST(GlDebugCommands, TheWideSwitchesSetAndAnswer) {
  debug_server_set_video_hooks(psx_debug_video_hooks());
  EXPECT_EQ(run("{\"id\":1,\"cmd\":\"gl_ws_ablate\",\"mode\":2}")["mode"], 2);
  EXPECT_EQ(gl_renderer_get_ws_ablate(), 2);
  // A read between two writes shows that leaving out the mode keeps the level at 2 instead of
  // resetting it.
  EXPECT_EQ(run("{\"id\":2,\"cmd\":\"gl_ws_ablate\"}")["mode"], 2);
  EXPECT_EQ(run("{\"id\":3,\"cmd\":\"gl_ws_ablate\",\"mode\":9}")["mode"], 0);
  EXPECT_EQ(run("{\"id\":4,\"cmd\":\"gl_wide_fast\",\"on\":0}")["on"], 0);
  EXPECT_EQ(gl_renderer_get_wide_fast(), 0);
  EXPECT_EQ(run("{\"id\":5,\"cmd\":\"gl_wide_fast\"}")["on"], 0);
  EXPECT_EQ(run("{\"id\":6,\"cmd\":\"gl_wide_fast\",\"on\":1}")["on"], 1);
  debug_server_set_video_hooks(nullptr);
}

}  // namespace
