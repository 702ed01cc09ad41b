// Pictures through the debug server on the running demo: a screenshot read
// back by an independent PNG decoder equals the displayed VRAM rectangle
// decoded by the test itself (15-bit pixels, five bits a channel widened
// as r << 3 | r >> 2), and the display ring gives back each of its 64
// frames the same way.
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "tavrun_client.h"

namespace {

using PictureCommandsRun = TavrunRunTest;

// A host pause that has taken hold: the frame counter stands still over
// five polls in a row (one slow frame on a loaded machine is not a pause).
uint64_t pause_game(Tavrun& t) {
  t.cmd("{\"cmd\":\"host_pause\",\"on\":1}");
  uint64_t at = t.frame();
  int still = 0;
  for (int i = 0; i < 200 && still < 5; ++i) {
    plat_sleep_ns(50000000);
    const uint64_t f = t.frame();
    still = f == at ? still + 1 : 0;
    at = f;
  }
  return at;
}

struct Image {
  int w = 0, h = 0;
  std::vector<uint8_t> rgb;
};

Image load_png(const fs::path& p) {
  Image img;
  int n = 0;
  if (unsigned char* d = stbi_load(p.string().c_str(), &img.w, &img.h, &n, 3)) {
    img.rgb.assign(d, d + static_cast<size_t>(img.w) * img.h * 3);
    stbi_image_free(d);
  }
  return img;
}

// The displayed rectangle straight from VRAM, decoded here.
Image vram_picture(Tavrun& t, int x0, int y0, int w, int h) {
  Image img;
  img.w = w;
  img.h = h;
  img.rgb.resize(static_cast<size_t>(w) * h * 3);
  for (int ty = 0; ty < h; ty += 128)
    for (int tx = 0; tx < w; tx += 128) {
      const int tw = std::min(128, w - tx), th = std::min(128, h - ty);
      const auto r = t.cmd("{\"cmd\":\"vram_peek\",\"x\":" + std::to_string(x0 + tx) + ",\"y\":" +
                           std::to_string(y0 + ty) + ",\"w\":" + std::to_string(tw) + ",\"h\":" + std::to_string(th) +
                           "}");
      const std::string hex = r.value("hex", "");
      if (hex.size() != static_cast<size_t>(tw) * th * 4) return Image{};
      for (int yy = 0; yy < th; ++yy)
        for (int xx = 0; xx < tw; ++xx) {
          const uint32_t c = static_cast<uint32_t>(std::stoul(hex.substr((yy * tw + xx) * 4, 4), nullptr, 16));
          const uint32_t cr = c & 31, cg = (c >> 5) & 31, cb = (c >> 10) & 31;
          uint8_t* p = &img.rgb[(static_cast<size_t>(ty + yy) * w + tx + xx) * 3];
          p[0] = static_cast<uint8_t>(cr << 3 | cr >> 2);
          p[1] = static_cast<uint8_t>(cg << 3 | cg >> 2);
          p[2] = static_cast<uint8_t>(cb << 3 | cb >> 2);
        }
    }
  return img;
}

TEST_F(PictureCommandsRun, ScreenshotAndDisplayRingEqualTheDisplayedVram) {
  Tavrun t(root_ / "pic");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  ASSERT_TRUE(t.reach(440));  // the end card: a still 15-bit picture
  const uint64_t f = pause_game(t);
  // Where the picture lies in VRAM: the double-buffered display of the
  // last recorded frames (the history skips frames while a movie decodes).
  std::vector<std::array<int, 4>> origins;
  for (uint64_t k = f - 1; k + 8 >= f && origins.size() < 2; --k) {
    const auto fr = t.cmd("{\"cmd\":\"get_frame\",\"frame\":" + std::to_string(k) + "}");
    if (!fr.is_object() || !fr.contains("display")) continue;
    const auto d = fr["display"];
    const std::array<int, 4> o{d.value("x", 0), d.value("y", 0), d.value("w", 0), d.value("h", 0)};
    if (std::find(origins.begin(), origins.end(), o) == origins.end()) origins.push_back(o);
  }
  ASSERT_FALSE(origins.empty());
  const int w = origins[0][2], h = origins[0][3];
  ASSERT_GT(w, 0);
  ASSERT_GT(h, 0);

  const auto s = t.cmd("{\"cmd\":\"screenshot\",\"path\":\"shot.png\"}");
  ASSERT_TRUE(s.value("ok", false)) << s.dump();
  EXPECT_EQ(s["width"], w);
  EXPECT_EQ(s["height"], h);
  const Image shot = load_png(t.dir() / "debug_dumps" / "shot.png");
  ASSERT_EQ(shot.w, w);
  ASSERT_EQ(shot.h, h);
  bool same = false;
  for (const auto& o : origins) {
    const Image want = vram_picture(t, o[0], o[1], o[2], o[3]);
    same = same || want.rgb == shot.rgb;
  }
  EXPECT_TRUE(same) << "the screenshot differs from the displayed VRAM";
  size_t lit = 0;
  for (uint8_t c : shot.rgb) lit += c != 0;
  EXPECT_GT(lit, shot.rgb.size() / 20) << "the end card is not black";

  // The display ring holds the last 64 frames; the newest is this one.
  const auto st = t.cmd("{\"cmd\":\"display_ring_stats\"}");
  EXPECT_EQ(st["capacity"], 64);
  EXPECT_EQ(st["valid"], 64);
  EXPECT_EQ(st["newest_frame"], f - 1);
  EXPECT_EQ(st["oldest_frame"], f - 64);
  const auto g = t.cmd("{\"cmd\":\"display_ring_get\",\"frame\":" + std::to_string(f - 1) + ",\"path\":\"ring.png\"}");
  ASSERT_TRUE(g.value("ok", false)) << g.dump();
  EXPECT_EQ(g["depth24"], 0);
  const Image ring = load_png(t.dir() / "debug_dumps" / "ring.png");
  EXPECT_TRUE(ring.rgb == shot.rgb) << "the ring's copy of the paused frame shows the same picture";
  EXPECT_EQ(t.cmd("{\"cmd\":\"display_ring_get\",\"frame\":" + std::to_string(f - 65) + ",\"path\":\"old.png\"}")["error"],
            "frame not in display ring");
  const auto aux = t.cmd("{\"cmd\":\"display_ring_aux\",\"frame\":" + std::to_string(f - 1) + ",\"path\":\"vram.bin\"}");
  EXPECT_EQ(aux["vram_words"], 524288);
  EXPECT_EQ(fs::file_size(t.dir() / "debug_dumps" / "vram.bin"), 1048576u);

  // A hundred frames on: every frame of the ring gives a picture.
  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  ASSERT_TRUE(t.reach(f + 100));
  const uint64_t f2 = pause_game(t);
  int got = 0;
  for (uint64_t k = f2 - 64; k < f2; ++k) {
    const auto r = t.cmd("{\"cmd\":\"display_ring_get\",\"frame\":" + std::to_string(k) + ",\"path\":\"r" +
                         std::to_string(k % 64) + ".png\"}");
    got += r.value("ok", false) ? 1 : 0;
  }
  EXPECT_EQ(got, 64);

  // Bad input: nothing written outside the dumps folder.
  for (const char* bad : {"{\"cmd\":\"screenshot\",\"path\":\"../escape.png\"}",
                          "{\"cmd\":\"screenshot\",\"path\":\"/tmp/escape_abs.png\"}",
                          "{\"cmd\":\"dump_buffer\",\"path\":\"a/../../escape.png\"}"}) {
    const auto r = t.cmd(bad);
    EXPECT_FALSE(r.value("ok", true)) << bad;
    EXPECT_EQ(r["error"], "path must stay inside the dumps folder") << bad;
  }
  EXPECT_FALSE(fs::exists(t.dir() / "escape.png"));
  EXPECT_EQ(t.cmd("{\"cmd\":\"display_ring_get\",\"path\":\"x.png\"}")["error"], "missing frame");
  EXPECT_EQ(t.cmd("{\"cmd\":\"display_ring_get\",\"frame\":5}")["error"], "missing path");
  EXPECT_EQ(t.cmd("{\"cmd\":\"host_osd_shot\"}")["error"], "need path");
  EXPECT_EQ(t.cmd("{\"cmd\":\"present_image_ring_get\",\"frame\":5,\"path\":\"p.png\"}")["error"],
            "image not in presented-image ring");
  EXPECT_EQ(t.cmd("{\"cmd\":\"present_shot\",\"path\":\"p.png\"}")["error"],
            "present_shot unavailable (headless, or the Vulkan backend which has no present readback)");

  // dump_buffer: 512 x 240 of VRAM from row 0.
  const auto b = t.cmd("{\"cmd\":\"dump_buffer\",\"y\":0}");
  ASSERT_TRUE(b.value("ok", false)) << b.dump();
  const Image buf = load_png(t.dir() / "debug_dumps" / "psx_buffer.png");
  EXPECT_EQ(buf.w, 512);
  EXPECT_EQ(buf.h, 240);

  // A mark freezes once; a second mark changes nothing until released.
  const auto m1 = t.cmd("{\"cmd\":\"capture_mark\",\"op\":\"mark\"}");
  EXPECT_EQ(m1["frozen"], 1);
  EXPECT_EQ(m1["count"], 1);
  const auto m2 = t.cmd("{\"cmd\":\"capture_mark\",\"op\":\"mark\"}");
  EXPECT_EQ(m2["count"], 1);
  EXPECT_EQ(m2["mark_frame"], m1["mark_frame"]);
  t.cmd("{\"cmd\":\"capture_mark\",\"op\":\"release\"}");
  EXPECT_EQ(t.cmd("{\"cmd\":\"capture_mark\",\"op\":\"mark\"}")["count"], 2);
  EXPECT_EQ(t.cmd("{\"cmd\":\"capture_mark\",\"op\":\"bogus\"}")["error"], "op must be status|mark|release");
  t.cmd("{\"cmd\":\"capture_mark\",\"op\":\"release\"}");
  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  t.cmd("{\"cmd\":\"quit\"}");
  EXPECT_EQ(t.finish(), 0);
}

}  // namespace
