// Pictures through the debug server on the running demo: a screenshot read
// back by an independent PNG decoder equals the displayed VRAM rectangle
// decoded by the test itself (15-bit pixels, five bits a channel widened
// as r << 3 | r >> 2), and the display ring gives back each of its 64
// frames the same way.
#include <stb/stb_image.h>

#include <algorithm>
#include <array>
#include <map>
#include <string>
#include <vector>

#include "tavrun_client.h"

namespace {

using PictureCommandsRun = TavrunRunTest;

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
  const uint64_t f = t.pause();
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
  const uint64_t f2 = t.pause();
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

// The video configuration and render-option commands on the headless
// program (software rasteriser, no window): reports match the GPU's own
// display state, setters keep what the options can hold, bad input gets
// its error and changes nothing.
TEST_F(PictureCommandsRun, VideoCommandsReportAndSetTheRenderOptions) {
  Tavrun t(root_ / "video");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  ASSERT_TRUE(t.reach(440));
  t.pause();

  const auto info = t.cmd("video_info");
  const auto gpu = t.cmd("gpu_state");
  ASSERT_TRUE(info.value("ok", false)) << info.dump();
  EXPECT_EQ(info["backend"], "software");
  EXPECT_EQ(info["display_x"], gpu["display_x"]) << gpu.dump();
  EXPECT_EQ(info["display_y"], gpu["display_y"]);
  EXPECT_EQ(info["display_w"], gpu["width"]);
  EXPECT_EQ(info["display_h"], gpu["height"]);
  // One line a displayed line at native scale; no window, no OpenGL report.
  EXPECT_EQ(info["internal_lines"], info.value("effective_scale", 0) * gpu.value("height", 0));
  EXPECT_EQ(info["gl"], 0);
  EXPECT_EQ(info["gl_swap_interval"], -2);
  EXPECT_EQ(info["window_w"], 0);

  // The display timing carries the enhanced mix's members.
  const auto timing = t.cmd("display_timing");
  EXPECT_EQ(timing["pal"], 0) << timing.dump();
  EXPECT_TRUE(timing.contains("spu_hq_enabled"));
  EXPECT_TRUE(timing.contains("spu_hq_gain"));

  // Errors, each before anything changes.
  const std::vector<std::pair<std::string, std::string>> errors = {
      {"{\"cmd\":\"video_set\"}", "video_set needs internal_resolution and/or supersample"},
      {"{\"cmd\":\"video_set\",\"internal_resolution\":0,\"supersample\":1000}",
       "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
      {"{\"cmd\":\"video_set\",\"internal_resolution\":-3}",
       "invalid internal_resolution (1 native, -1 match display, -2 auto, 2..8640 lines)"},
      {"{\"cmd\":\"video_set\",\"supersample\":999}", "invalid supersample (1000..4000 thousandths)"},
      {"{\"cmd\":\"video_set\",\"supersample\":4001}", "invalid supersample (1000..4000 thousandths)"},
      {"{\"cmd\":\"window_size\",\"w\":640,\"h\":480}", "need a window and 64<=w,h<=16384"},
      {"{\"cmd\":\"window_size\",\"w\":63,\"h\":480}", "need a window and 64<=w,h<=16384"},
      {"{\"cmd\":\"dynres_force\"}", "need scale (0 releases)"},
      {"{\"cmd\":\"dynres_force\",\"scale\":2}", "dynamic resolution is not on"},
      {"{\"cmd\":\"dynres_check\"}", "need seq"},
      {"{\"cmd\":\"dynres_check\",\"seq\":\"2,1\"}", "runtime scale steps are not available"},
      {"{\"cmd\":\"hd_textures\",\"replacements\":2}", "replacements and dump must be 0 or 1"},
      {"{\"cmd\":\"hd_textures\",\"dump\":1}", "no texture pack is configured; enable the mod and click Play"},
  };
  for (const auto& [line, error] : errors) EXPECT_EQ(t.cmd(line).value("error", ""), error) << line;
  EXPECT_EQ(t.cmd("video_info"), info) << "a refused request changed nothing";

  // Setters: what each option can hold, and -1 keeps it.
  const std::vector<std::pair<std::string, std::pair<std::string, int>>> sets = {
      {"{\"cmd\":\"dithering\",\"mode\":3}", {"mode", 0}},
      {"{\"cmd\":\"dithering\",\"mode\":2}", {"mode", 2}},
      {"{\"cmd\":\"dithering\"}", {"mode", 2}},
      {"{\"cmd\":\"dithering\",\"mode\":0}", {"mode", 0}},
      {"{\"cmd\":\"post_aa\",\"mode\":7}", {"mode", 0}},
      {"{\"cmd\":\"post_aa\",\"mode\":1}", {"mode", 1}},
      {"{\"cmd\":\"post_aa\",\"mode\":0}", {"mode", 0}},
      {"{\"cmd\":\"accurate_blending\",\"on\":1}", {"on", 1}},
      {"{\"cmd\":\"accurate_blending\"}", {"on", 1}},
      {"{\"cmd\":\"accurate_blending\",\"on\":0}", {"on", 0}},
      {"{\"cmd\":\"scanline\",\"on\":1,\"pct\":40}", {"strength_pct", 40}},
      {"{\"cmd\":\"scanline\",\"pct\":400}", {"strength_pct", 40}},
      {"{\"cmd\":\"scanline\"}", {"scanlines", 1}},
      {"{\"cmd\":\"scanline\",\"on\":0}", {"scanlines", 0}},
  };
  for (const auto& [line, want] : sets) EXPECT_EQ(t.cmd(line).value(want.first, -9), want.second) << line;
  // Frame interpolation and frame generation are not part of this system.
  EXPECT_EQ(t.cmd("gl_interp")["source"], "vblank");
  EXPECT_EQ(t.cmd("frame_gen")["retired"], true);
  EXPECT_EQ(t.cmd("render_thread")["active"], 0);
  const auto sites = t.cmd("batch_sites");
  EXPECT_TRUE(sites["tex"].is_array() && sites["flat"].is_array()) << sites.dump();

  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  const uint64_t f = t.frame();
  EXPECT_TRUE(t.reach(f + 3));  // the game runs on
  t.cmd("{\"cmd\":\"quit\"}");
  EXPECT_EQ(t.finish(), 0);
}

// The GPU timeline and the present ring of the end card's frames: each
// frame has its vblank and its command list, in sequence, and a display
// start names the area the GPU reports.
TEST_F(PictureCommandsRun, GpuTimelineAndPresentRingFollowTheFrames) {
  Tavrun t(root_ / "timeline");
  ASSERT_TRUE(t.started());
  ASSERT_TRUE(t.ready());
  // The end card shows from about frame 485 (the demo's start-up takes
  // some 65 frames); frame 520 lies well inside it, past the two frames at
  // the movie's end (near frame 445, moved a frame or two by the guest's
  // timing) in which the demo starts no command list.
  ASSERT_TRUE(t.reach(520));
  const uint64_t p = t.pause();
  const auto gpu = t.cmd("gpu_state");
  const uint32_t area = gpu.value("display_y", 0u) << 16 | gpu.value("display_x", 0u);

  const uint64_t from = p - 4, to = p - 2;  // whole frames before the pause
  const auto tl = t.cmd("{\"cmd\":\"gpu_timeline\",\"from\":" + std::to_string(from) + ",\"to\":" +
                        std::to_string(to) + "}");
  ASSERT_TRUE(tl.value("ok", false)) << tl.dump().substr(0, 300);
  EXPECT_EQ(tl["truncated"], false);
  std::map<uint64_t, std::map<std::string, int>> kinds;
  uint64_t last_seq = 0;
  for (const auto& e : tl["events"]) {
    const uint64_t seq = e[0], frame = e[2];
    EXPECT_TRUE(last_seq == 0 || seq > last_seq) << e.dump();
    last_seq = seq;
    ASSERT_GE(frame, from);
    ASSERT_LE(frame, to);
    const std::string kind = e[3];
    ++kinds[frame][kind];
    if (kind == "ll_end") { EXPECT_GT(e[4].get<uint32_t>(), 256u) << "the ordering table's nodes and the packets"; }
  }
  for (uint64_t k = from; k <= to; ++k) {
    EXPECT_EQ(kinds[k]["vblank"], 1) << k;
    EXPECT_EQ(kinds[k]["present"], 0) << k;  // headless: no window to present to
    EXPECT_GE(kinds[k]["ll_start"], 1) << k;
    EXPECT_EQ(kinds[k]["ll_end"], kinds[k]["ll_start"]) << k;
  }
  // The newest display start names the area the GPU shows now.
  const auto recent = t.cmd("{\"cmd\":\"gpu_timeline\",\"from\":" + std::to_string(p - 40) + "}");
  uint32_t last_start = area;
  for (const auto& e : recent["events"])
    if (e[3] == "disp_start") last_start = e[5].get<uint32_t>() << 16 | e[4].get<uint32_t>();
  EXPECT_EQ(last_start, area);
  EXPECT_EQ(t.cmd("{\"cmd\":\"gpu_timeline\",\"from\":9,\"to\":3}")["error"], "to < from");

  // Headless, nothing is presented: the present ring stays empty, and a
  // count out of range is clamped.
  const auto pr = t.cmd("{\"cmd\":\"present_ring\",\"n\":0}");
  EXPECT_EQ(pr.value("total", 9), 0) << pr.dump();
  EXPECT_EQ(pr["events"].size(), 0u);
  const auto lat = t.cmd("latency");
  EXPECT_EQ(lat["summary"]["backend"], "software") << lat.dump();

  t.cmd("{\"cmd\":\"host_pause\",\"on\":0}");
  t.cmd("{\"cmd\":\"quit\"}");
  EXPECT_EQ(t.finish(), 0);
}

}  // namespace
