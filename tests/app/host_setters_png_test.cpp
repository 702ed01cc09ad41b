// The host setters' range checks, the PNG writer's stored-block layout, and
// the exit trace's text.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/stb_image_impl.h"

#include "../support/file_contents.h"
#include "../support/scratch_folder.h"
#include "app/host_setters.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "gpu/widescreen.h"
#include "base/png_writer.h"
#include "app/session_state.h"
#include "app/startup.h"

namespace {

// PNG stores its lengths with the high byte first: 00 00 00 0D gives 13. The casts come before the
// shifts because a byte of 0x80 or more shifted by 24 would not fit a signed int.
uint32_t be32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

class ExitTrace : public ScratchFolder {
 protected:
  ExitTrace() : ScratchFolder("tav_exit_trace") {}
};

// Gives every address its own value, so the trace test can tell that a printed word was read from
// the address beside it: 0x801FFEC0 gives 0x25BA5B65.
uint32_t fake_word(uint32_t addr) { return addr ^ 0xA5A5A5A5u; }

}  // namespace

TEST(HostSetters, DisplayAspects) {
  struct Case {
    uint32_t w, h;
    int ok;
  } cases[] = {{4, 3, 1}, {16, 9, 1}, {21, 9, 1}, {3, 4, 0}, {0, 3, 0}, {100, 9, 0}, {99, 99, 0}};
  for (const Case& c : cases) {
    // 7:5 is not among the rows, so a refused call that still wrote the aspect would be noticed.
    // Adaptive view starts on so that an accepted fixed aspect can be seen to switch it off.
    g_video_aspect_num = 7;
    g_video_aspect_den = 5;
    g_ws_adaptive_view = 1;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_mod_set_fixed_display_aspect(c.w, c.h), c.ok) << c.w << ":" << c.h;
    // Both captures are ended in each pass, whichever stream is compared, because GoogleTest
    // allows one open capture per stream and the next pass starts new ones.
    const std::string out = testing::internal::GetCapturedStdout(), err = testing::internal::GetCapturedStderr();
    if (c.ok) {
      EXPECT_EQ(g_video_aspect_num, int(c.w));
      EXPECT_EQ(g_ws_adaptive_view, 0);
      EXPECT_EQ(out, "tavrun: mod selected fixed display aspect " + std::to_string(c.w) + ":" + std::to_string(c.h) + "\n");
    } else {
      EXPECT_EQ(g_video_aspect_num, 7);  // nothing changed
      EXPECT_EQ(g_ws_adaptive_view, 1);
      EXPECT_EQ(err, "tavrun: mod rejected invalid display aspect " + std::to_string(c.w) + ":" + std::to_string(c.h) + "\n");
    }
  }
  // The adaptive setter takes its initial aspect from these globals, which is where the "initial
  // 4:3" in the messages below comes from.
  g_video_aspect_num = 4;
  g_video_aspect_den = 3;
  testing::internal::CaptureStdout();
  // Two zeros ask for no upper limit and are stored as 0. A single zero, as in 0:9 below, is
  // refused.
  EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tavrun: mod selected adaptive display aspect (initial 4:3, fit to window, no upper aspect limit)\n");
  EXPECT_EQ(g_ws_adaptive_max_num, 0);
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_adaptive_display_aspect(0, 9), 0);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_adaptive_display_aspect(21, 9), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "tavrun: mod selected adaptive display aspect (initial 4:3, range 4:3 through 21:9)\n");
}

TEST(HostSetters, GuestFrameRate) {
  g_video_vsync = 1;
  testing::internal::CaptureStderr();
  EXPECT_EQ(psx_mod_set_native_vblank_rate(59), 0);
  EXPECT_EQ(psx_mod_set_native_vblank_rate(1001), 0);
  testing::internal::GetCapturedStderr();
  testing::internal::CaptureStdout();
  EXPECT_EQ(psx_mod_set_native_vblank_rate(60), 1);
  EXPECT_EQ(g_video_vsync, 1);  // 60 keeps vsync
  // Unlike 60, a rate of 120 turns vsync off. The frame period becomes 1000 / 120 = 8.3333 ms.
  EXPECT_EQ(psx_mod_set_native_vblank_rate(120), 1);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(g_video_vsync, 0);
  EXPECT_NEAR(g_frame_period_ms, 8.3333, 1e-4);
  EXPECT_NE(out.find("tavrun: mod selected native guest VBlank pacing at 120 FPS (8.3333 ms/frame)\n"),
            std::string::npos);
  testing::internal::CaptureStdout();
  // Rate 0 is accepted although 59 is too low: it means uncapped, and the period is then exactly
  // 0.
  EXPECT_EQ(psx_mod_set_native_vblank_rate(0), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "tavrun: mod selected uncapped native guest VBlank pacing\n");
  EXPECT_EQ(g_frame_period_ms, 0.0);
}

TEST(HostSetters, DiscSpeedLoadsAndControllers) {
  // The settings are globals that outlive a test, so the reset makes -1, meaning that no mod has
  // set the value, the known start.
  host_setters_session_reset();
  testing::internal::CaptureStderr();
  // Divisor 0 selects instant reads and makes the second argument count: 0 and 257 are refused,
  // 256 is accepted. The refused calls must leave the divisor at -1.
  EXPECT_EQ(psx_mod_set_disc_speed(0, 0), 0);
  EXPECT_EQ(psx_mod_set_disc_speed(0, 257), 0);
  EXPECT_EQ(psx_mod_set_disc_speed(1025, 1), 0);
  EXPECT_EQ(g_mod_disc_speed_divisor, -1);
  EXPECT_EQ(psx_mod_set_disc_speed(0, 256), 1);
  EXPECT_EQ(g_mod_disc_speed_divisor, 0);
  EXPECT_EQ(g_mod_disc_instant_rate, 256);
  // With a nonzero divisor the instant budget is not looked at: 999 passes, and the stored rate
  // goes back to -1.
  EXPECT_EQ(psx_mod_set_disc_speed(2, 999), 1);
  EXPECT_EQ(g_mod_disc_speed_divisor, 2);
  EXPECT_EQ(g_mod_disc_instant_rate, -1);
  EXPECT_EQ(psx_mod_set_load_acceleration(1025, 0), 0);
  EXPECT_EQ(psx_mod_set_load_acceleration(0, 61), 0);
  EXPECT_EQ(psx_mod_set_load_acceleration(0, 60), 1);
  EXPECT_EQ(psx_mod_set_controller_mode_override(1, 1), 0);
  EXPECT_EQ(psx_mod_set_controller_mode_override(0, 3), 0);
  EXPECT_EQ(psx_mod_set_controller_mode_override(0, 2), 1);
  EXPECT_EQ(psx_mod_set_controller_presentation_policy(0, nullptr, 1, 0), 0);
  EXPECT_EQ(psx_mod_allow_direct_shortcut(4), 0);
  EXPECT_EQ(psx_mod_allow_direct_shortcut(3), 1);
  EXPECT_EQ(psx_mod_set_auto_skip_fmv(2), 0);
  EXPECT_EQ(psx_mod_set_bezel_artwork(""), 0);
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("tavrun: mod rejected disc speed (divisor 0, instant budget 0)\n"), std::string::npos);
  EXPECT_NE(err.find("tavrun: mod rejected load acceleration (multiplier 1025, release frames 0)\n"), std::string::npos);
  EXPECT_NE(err.find("tavrun: mod rejected controller-mode override (player 0, mode 3)\n"), std::string::npos);
  // Each allowed shortcut is one bit: index 3 gives 1 << 3 = 8, and the refused index 4 added
  // nothing.
  EXPECT_EQ(g_direct_shortcut_allowed, 8u);
  EXPECT_EQ(g_mod_controller_mode_override, 2);
  // The session start puts every mod-owned value back.
  host_setters_session_reset();
  EXPECT_EQ(g_mod_disc_speed_divisor, -1);
  EXPECT_EQ(g_mod_load_wall_multiplier, -1);
  EXPECT_EQ(g_mod_controller_mode_override, -1);
  EXPECT_EQ(g_direct_shortcut_allowed, 0u);
}

TEST(HostSetters, RumbleScanlinesFiltersAndWithdrawnOnes) {
  g_rumble_vblank = 41;
  EXPECT_EQ(psx_mod_set_host_rumble(1, 1, 10), 0);
  // Too large a strength is clamped, not refused: 300 becomes 255. The stamp copies the current
  // g_rumble_vblank, set to 41 above.
  EXPECT_EQ(psx_mod_set_host_rumble(0, 1, 300), 1);
  EXPECT_EQ(g_mod_rumble.strength, 255);
  EXPECT_EQ(g_mod_rumble.stamp, 41u);
  EXPECT_EQ(g_mod_rumble.requested, 1);
  g_video_scanline_strength = 0.25f;
  EXPECT_EQ(psx_video_set_scanlines(1, 1.5f), 1);
  float s = 0;
  EXPECT_EQ(psx_video_get_scanlines(&s), 1);
  EXPECT_EQ(s, 0.25f);  // on, with the old strength
  // Comparisons with NaN are false, so a range check written as "below 0 or above 1" would let it
  // through. The old strength has to survive.
  psx_video_set_scanlines(1, std::nanf(""));
  EXPECT_EQ(g_video_scanline_strength, 0.25f);
  g_mod_texfilter = -1;
  psx_mod_set_texture_filter(3);
  EXPECT_EQ(g_mod_texfilter, -1);
  psx_mod_set_texture_filter(1);
  EXPECT_EQ(g_mod_texfilter, 1);
  EXPECT_EQ(psx_mod_set_frame_interpolation(1), 0);
  EXPECT_EQ(psx_mod_set_frame_interpolation_blend(1), 0);
  EXPECT_EQ(psx_mod_set_frame_interpolation_source(1), 0);
  // Static storage lets the lambda count without a capture and keeps the counter valid for as long
  // as the hook stays registered.
  static int calls = 0;
  mod_register_frame_hook([] { ++calls; });
  mod_register_frame_hook(nullptr);
  mod_frame_hooks_run();
  EXPECT_EQ(calls, 1);
}

// The encoder's framing, checked byte by byte, and the pixels through an
// independent PNG decoder.
TEST(PngWriter, FramingAndAStandardDecoder) {
  const uint8_t one[3] = {1, 2, 3};
  const std::vector<uint8_t> p = png_encode_channels(one, 1, 1, 3);
  // The smallest possible file: 8 signature bytes, 25 for IHDR (length, type, 13 data bytes, CRC),
  // then 12 bytes of framing each for IDAT and IEND.
  ASSERT_GE(p.size(), 8u + 25 + 12 + 12);
  EXPECT_EQ(std::memcmp(p.data(), "\x89PNG\r\n\x1a\n", 8), 0);
  EXPECT_EQ(be32(&p[8]), 13u);
  EXPECT_EQ(std::memcmp(&p[12], "IHDR", 4), 0);
  const size_t idat = 8 + 25;
  EXPECT_EQ(std::memcmp(&p[idat + 4], "IDAT", 4), 0);
  // Adding the IDAT framing, its stated length and an empty IEND must reach the end of the file
  // exactly, which rules out a second IDAT or trailing bytes.
  EXPECT_EQ(idat + 12 + be32(&p[idat]) + 12, p.size()) << "IDAT, then IEND";
  const uint8_t* z = &p[idat + 8];
  EXPECT_EQ(z[0], 0x78) << "a zlib stream with a 32 KiB window";
  EXPECT_EQ((z[0] << 8 | z[1]) % 31, 0) << "its header check";
  const uint8_t iend_crc[4] = {0xAE, 0x42, 0x60, 0x82};
  EXPECT_EQ(std::memcmp(&p[p.size() - 4], iend_crc, 4), 0);
  // Around zlib's 64 KiB output buffer: 28 x 771 filter and pixel bytes
  // make 65,535, 85 x 256 make 65,536.
  for (auto [w, h] : {std::pair{28, 771}, std::pair{85, 256}}) {
    std::vector<uint8_t> px(size_t(w) * h * 3);
    // The value wraps at 256 and moves on by one more after each 255 bytes, so shifted or swapped
    // pixel data would not compare equal.
    for (size_t i = 0; i < px.size(); ++i) px[i] = uint8_t(i * 7 + i / 255);
    const std::vector<uint8_t> png = png_encode_channels(px.data(), w, h, 3);
    int dw = 0, dh = 0, n = 0;
    uint8_t* decoded = stbi_load_from_memory(png.data(), int(png.size()), &dw, &dh, &n, 3);
    ASSERT_NE(decoded, nullptr) << stbi_failure_reason();
    EXPECT_EQ(dw, w);
    EXPECT_EQ(dh, h);
    EXPECT_EQ(std::memcmp(decoded, px.data(), px.size()), 0);
    stbi_image_free(decoded);
  }
  // Zero width and an unsupported channel count give an empty result instead of a file.
  EXPECT_TRUE(png_encode_channels(one, 0, 1, 3).empty());
  EXPECT_TRUE(png_encode_channels(one, 1, 1, 5).empty());
}

TEST_F(ExitTrace, HeadTailAndFortyStackWords) {
  const std::string cwd = std::filesystem::current_path().string();
  // write_exit_trace is given no path and writes to the current folder, so the test moves into the
  // scratch folder. It moves back before the text is checked, since a failed ASSERT returns at
  // once.
  ASSERT_EQ(chdir(dir_.c_str()), 0);
  CPUState cpu{};
  cpu.pc = 0x80012345;
  cpu.gpr[31] = 0x80010000;
  // The stack pointer is unaligned on purpose: 0x801FFF02 - 64 = 0x801FFEC2, which rounds down to
  // 0x801FFEC0. Forty words of 4 bytes then end at 0x801FFEC0 + 156 = 0x801FFF5C.
  cpu.gpr[29] = 0x801FFF02;
  cpu.read_word = fake_word;
  write_exit_trace(cpu);
  const std::string t = file_text(dir_ + "/psx_cps_exit_trace.json");
  ASSERT_EQ(chdir(cwd.c_str()), 0);
  const std::string head =
      "{\n  \"final_pc\": \"0x80012345\",\n  \"final_ra\": \"0x80010000\",\n  \"final_sp\": \"0x801FFF02\",\n"
      "  \"fntrace_seq\": 0,\n  \"tail\": [\n  ],\n  \"stack\": [\n";
  // rfind from position 0 can match only at the start, so this is a prefix test.
  ASSERT_EQ(t.rfind(head, 0), 0u) << t;
  // 40 words from (sp - 64) rounded down to a multiple of 4.
  EXPECT_NE(t.find("    {\"addr\":\"0x801FFEC0\",\"val\":\"0x25BA5B65\"},\n"), std::string::npos) << t;
  EXPECT_NE(t.find("    {\"addr\":\"0x801FFF5C\",\"val\":\"0x25BA5AF9\"}\n  ]\n}\n"), std::string::npos) << t;
  size_t entries = 0;
  for (size_t at = 0; (at = t.find("{\"addr\"", at)) != std::string::npos; ++at) ++entries;
  EXPECT_EQ(entries, 40u);
}

TEST(Session, PadHotkeyCodesAndButtonNames) {
  // Three groups of codes appear: small numbers up to 26, 100 to 111, and 1000 plus a mask of
  // buttons. 1272 is 1000 + 272, bits 8 and 4. The bare 1000 has an empty mask, and bit 26 is past
  // the last button, so both are refused below.
  for (int ok : {0, 1, 26, 100, 111, 1001, 1272, 2040, 1528}) EXPECT_TRUE(pad_hotkey_valid(ok)) << ok;
  for (int bad : {27, 99, 112, 1000, -1, 1000 + (1 << 26)}) EXPECT_FALSE(pad_hotkey_valid(bad)) << bad;
  EXPECT_EQ(gamepad_button_from_name("leftstick"), 7);
  EXPECT_EQ(gamepad_button_from_name("a"), 0);
  EXPECT_EQ(gamepad_button_from_name("misc6"), 25);
  // Names are matched with their case, and an unknown name gives -1.
  EXPECT_EQ(gamepad_button_from_name("LeftStick"), -1);
}

// The mod call for the automatic HUD's size: 1 scales it (21:9 squash 4/7
// gives sqrt(4/3 x 4/7)), 0 leaves it, anything else is refused and keeps
// the setting.
TEST(HostSetters, WidescreenHudSize) {
  gr_set_backend(0);
  gpu_init();
  gpu_ws_configure(21, 9, 0, 0, 1);
  EXPECT_EQ(psx_mod_set_widescreen_hud_size(1), 1);
  EXPECT_NEAR(ws_auto_ui_size(), std::sqrt(16.0 / 21.0), 1e-12);
  EXPECT_EQ(psx_mod_set_widescreen_hud_size(2), 0);
  EXPECT_NEAR(ws_auto_ui_size(), std::sqrt(16.0 / 21.0), 1e-12);
  EXPECT_EQ(psx_mod_set_widescreen_hud_size(0), 1);
  EXPECT_EQ(ws_auto_ui_size(), 1.0);
  // Back to 4:3 with the automatic HUD off, because the widescreen state is global and would reach
  // later tests.
  gpu_ws_configure(4, 3, 0, 0, 0);
}
