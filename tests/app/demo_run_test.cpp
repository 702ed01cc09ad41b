// The program as a player runs it: tavrun boots the demo disc headless
// through the built-in BIOS and the demo's own game.toml, for 600 frames.
// The demo's TTY lines, the frame count and the last picture are checked
// against what the demo's README says it does, and two runs must end in
// the same state.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <filesystem>
#include <string>
#include <vector>

#include "../support/demo_data_crc.h"
#include "../support/stb_image_impl.h"
#include "platform/process.h"
#include "platform/crypto.h"

namespace fs = std::filesystem;

namespace {

const std::string kProgram = std::string(TAVRUN_BINARY_DIR) + "/tavrun";
const std::string kDisc = std::string(TAVRUN_BINARY_DIR) + "/demo/demo.cue";

struct DemoRun {
  bool ran = false;
  PlatProcessResult r;
  std::vector<uint8_t> rgb;
  int w = 0, h = 0;
};

// wait_skip: the wait skip's switch (PSX_WAIT_SKIP), default on; precise:
// precise slice blocks (PSX_PRECISE_SLICE), default off.
DemoRun run_demo(const fs::path& dir, int frames, bool wait_skip = true, bool precise = false,
                 const std::string& disc = kDisc) {
  DemoRun d;
  fs::create_directories(dir);
  const std::string shot = (dir / "last.png").string();
  setenv("PSX_EXIT_AFTER_FRAMES", std::to_string(frames).c_str(), 1);
  if (precise) setenv("PSX_PRECISE_SLICE", "1", 1);
  else unsetenv("PSX_PRECISE_SLICE");
  if (wait_skip) unsetenv("PSX_WAIT_SKIP");
  else setenv("PSX_WAIT_SKIP", "0", 1);
  setenv("PSX_EXIT_SCREENSHOT", shot.c_str(), 1);
  setenv("PSX_RUNTIME_PERF_DIAG", "1", 1);  // the slice counters close the run
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  PlatSpawnOptions options;
  const std::string cwd = dir.string();
  options.working_dir = cwd.c_str();
  std::string error;
  d.ran = plat_process_run({kProgram, "--headless", "--disc", disc, "--memcard-dir", (dir / "cards").string()},
                           &options, 280000, &d.r, &error) != 0;
  unsetenv("PSX_EXIT_AFTER_FRAMES");
  unsetenv("PSX_EXIT_SCREENSHOT");
  unsetenv("PSX_WAIT_SKIP");
  unsetenv("PSX_PRECISE_SLICE");
  unsetenv("PSX_RUNTIME_PERF_DIAG");
  int n = 0;
  if (uint8_t* px = stbi_load(shot.c_str(), &d.w, &d.h, &n, 3)) {
    d.rgb.assign(px, px + size_t(d.w) * d.h * 3);
    stbi_image_free(px);
  }
  return d;
}

std::string line_after(const std::string& text, const std::string& head) {
  const size_t at = text.find(head);
  return at == std::string::npos ? std::string() : text.substr(at, text.find('\n', at) - at);
}

// The guest's TTY lines of a run's log, in order.
std::string tty_lines(const std::string& log) {
  std::string out;
  size_t at = 0;
  while (at < log.size()) {
    const size_t end = std::min(log.find('\n', at), log.size());
    if (log.compare(at, 5, "tty: ") == 0) out += log.substr(at, end - at) + "\n";
    at = end + 1;
  }
  return out;
}

// 15-bit colour widened to 8 bits per channel as the display does.
void widen(uint16_t c, uint8_t out[3]) {
  for (int i = 0; i < 3; ++i) {
    const uint8_t v = (c >> (5 * i)) & 31;
    out[i] = static_cast<uint8_t>(v << 3 | v >> 2);
  }
}

class DemoDisc : public testing::Test {
 protected:
  void SetUp() override {
    if (!fs::exists(kProgram) || !fs::exists(kDisc) || !fs::exists(std::string(TAVRUN_BINARY_DIR) + "/bios/openbios.bin"))
      GTEST_SKIP() << "the program, the demo disc or the BIOS image is not built";
    std::string tmpl = (fs::temp_directory_path() / "tav_demo_XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    if (!root_.empty()) fs::remove_all(root_, ec);
  }
  fs::path root_;
};

}  // namespace

TEST_F(DemoDisc, BootsPlaysItsProgrammeAndEndsOnTheEndCard) {
  const DemoRun d = run_demo(root_ / "one", 600);
  ASSERT_TRUE(d.ran);
  ASSERT_EQ(d.r.exit_code, 0) << d.r.err;
  EXPECT_NE(d.r.out.find("tavrun: frame limit reached after 600 frames (PSX_EXIT_AFTER_FRAMES)\n"), std::string::npos)
      << d.r.out;
  EXPECT_NE(d.r.out.find("bios_boot=HLE (shell skipped)"), std::string::npos) << d.r.out;

  // DATA.BIN's CRC-32 as the demo reports it, from the image read here.
  uint32_t data_crc = 0;
  ASSERT_TRUE(demodata::crc(std::string(TAVRUN_BINARY_DIR) + "/demo/demo.bin", &data_crc));
  char crc_line[80];
  std::snprintf(crc_line, sizeof crc_line, "tty: demo: file DATA.BIN 32768 bytes crc32=%08X", data_crc);

  std::vector<std::string> lines = {"tty: demo: start", crc_line, "tty: demo: card file created",
                                    "tty: demo: card saved 512 bytes", "tty: demo: card loaded ok",
                                    "tty: demo: tune start voices=3 reverb on", "tty: demo: cd-da play track 2",
                                    "tty: demo: frame 100", "tty: demo: xa play file 1 channel 0",
                                    "tty: demo: frame 200", "tty: demo: movie start MOVIE.STR"};
  for (int i = 0; i < 30; ++i) lines.push_back("tty: demo: movie frame " + std::to_string(i) + " decoded sum=");
  for (const char* l : {"tty: demo: movie done 30 frames", "tty: demo: frame 400", "tty: demo: end card ok=FF",
                        "tty: demo: frame 500"})
    lines.push_back(l);
  size_t at = 0;
  for (const std::string& l : lines) {
    const size_t found = d.r.err.find("\n" + l, at);
    ASSERT_NE(found, std::string::npos) << "missing or out of order: " << l << "\n" << d.r.err;
    at = found + 1;
  }
  EXPECT_EQ(d.r.err.find("failed"), std::string::npos) << d.r.err;

  // The end card: background 0x2062, eight green (0x0320) squares of 16x16
  // at x = 24 + 36k, y = 24, and the round sprite of 16x16 at (152, 168):
  // texel (x, y) transparent when (2x-15)^2 + (2y-15)^2 > 225, white
  // (0x7FFF) when above 120, else yellow (0x03FF).
  ASSERT_EQ(d.w, 320);
  ASSERT_EQ(d.h, 240);
  int wrong = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      uint16_t c = 0x2062;
      if (y >= 24 && y < 40 && x >= 24 && (x - 24) % 36 < 16 && (x - 24) / 36 < 8) c = 0x0320;
      const int sx = x - 152, sy = y - 168;
      if (sx >= 0 && sx < 16 && sy >= 0 && sy < 16) {
        const int r2 = (2 * sx - 15) * (2 * sx - 15) + (2 * sy - 15) * (2 * sy - 15);
        if (r2 <= 225) c = r2 > 120 ? 0x7FFF : 0x03FF;
      }
      uint8_t want[3];
      widen(c, want);
      const uint8_t* got = &d.rgb[3 * (size_t(y) * 320 + x)];
      if (got[0] != want[0] || got[1] != want[1] || got[2] != want[2]) ++wrong;
    }
  EXPECT_EQ(wrong, 0);
}

// The demo waits on RAM, the drive, the serial ports and DMA; a run that
// skips over those waits ends in exactly the state of one that runs every
// pass (through the drive audio, the XA stream and the start of the movie).
TEST_F(DemoDisc, SkippingWaitsChangesNothingTheGuestSees) {
  const DemoRun skipped = run_demo(root_ / "skipped", 360), ran = run_demo(root_ / "ran", 360, false);
  ASSERT_TRUE(skipped.ran && ran.ran);
  ASSERT_EQ(skipped.r.exit_code, 0) << skipped.r.err;
  ASSERT_EQ(ran.r.exit_code, 0) << ran.r.err;
  const std::string hs = line_after(skipped.r.out, "tavrun: final state ram_sha256="),
                    hr = line_after(ran.r.out, "tavrun: final state ram_sha256=");
  EXPECT_FALSE(hs.empty());
  EXPECT_EQ(hs, hr);
  EXPECT_EQ(skipped.rgb, ran.rgb);
  // The guest's own account of the run (its TTY lines) is the same too.
  EXPECT_EQ(tty_lines(skipped.r.err), tty_lines(ran.r.err));
  EXPECT_NE(tty_lines(ran.r.err).find("tty: demo: movie start"), std::string::npos);
}

TEST_F(DemoDisc, TwoRunsEndInTheSameState) {
  const DemoRun a = run_demo(root_ / "a", 300), b = run_demo(root_ / "b", 300);
  ASSERT_TRUE(a.ran && b.ran);
  ASSERT_EQ(a.r.exit_code, 0) << a.r.err;
  ASSERT_EQ(b.r.exit_code, 0) << b.r.err;
  const std::string ha = line_after(a.r.out, "tavrun: final state ram_sha256="),
                    hb = line_after(b.r.out, "tavrun: final state ram_sha256=");
  EXPECT_FALSE(ha.empty());
  EXPECT_EQ(ha, hb);
  EXPECT_EQ(a.rgb, b.rgb);
  EXPECT_NE(a.r.out.find("tavrun runtime: [slice diag] slice_fired=0 slice_irq_taken=0 "), std::string::npos)
      << "no precise slices unless asked for\n" << a.r.out;
}

// With precise slices on, the demo plays through its drive audio and XA
// stream while blocks near an interrupt run in the interpreter (the BIOS's
// own code in ROM is never sliced: the dispatcher cannot resume inside it),
// and the exit line counts the slices and the interrupts taken in them.
TEST_F(DemoDisc, PreciseSlicesRunAndTheExitLineCountsThem) {
  const DemoRun d = run_demo(root_ / "precise", 240, true, true);
  ASSERT_TRUE(d.ran);
  ASSERT_EQ(d.r.exit_code, 0) << d.r.err;
  EXPECT_NE(d.r.out.find("tavrun: precise slice blocks on\n"), std::string::npos) << d.r.out;
  EXPECT_NE(d.r.out.find("tavrun: frame limit reached after 240 frames (PSX_EXIT_AFTER_FRAMES)\n"), std::string::npos)
      << d.r.out;
  EXPECT_NE(tty_lines(d.r.err).find("tty: demo: xa play file 1 channel 0"), std::string::npos) << d.r.err;
  const std::string line = line_after(d.r.out, "tavrun runtime: [slice diag] ");
  unsigned long long fired = 0, taken = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "tavrun runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu", &fired,
                        &taken),
            2)
      << line;
  EXPECT_GT(fired, 0u) << line;
  EXPECT_GT(taken, 0u) << line;
  EXPECT_LE(taken, fired) << "at most one interrupt per slice";
}

namespace {

std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string sha256_hex(const std::string& bytes) {
  uint8_t d[32];
  if (!plat_sha256(bytes.data(), bytes.size(), d)) return "";
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d) s += {kHex[b >> 4], kHex[b & 15]};
  return s;
}

}  // namespace

// The demo's game.toml names its two discs' content digests (the build
// fills them in), so a damaged copy of the demo disc is refused by name before it
// boots: one cut short (its CD audio track lies past the end, reported
// with the sizes as well) and one with bytes overwritten. An empty disc
// file is named once, with the drive reader's reason.
TEST_F(DemoDisc, DamagedDemoDiscsAreReportedAndRefused) {
  const std::string bin = file_text(std::string(TAVRUN_BINARY_DIR) + "/demo/demo.bin");
  const std::string digest = sha256_hex(bin);
  const std::string digest2 = sha256_hex(file_text(std::string(TAVRUN_BINARY_DIR) + "/demo/demo2.bin"));
  ASSERT_EQ(digest.size(), 64u);
  ASSERT_EQ(digest2.size(), 64u);
  EXPECT_NE(digest, digest2);
  EXPECT_NE(file_text(std::string(TAVRUN_BINARY_DIR) + "/game.toml")
                .find("required_disc_sha256 = [\"" + digest + "\", \"" + digest2 + "\"]"),
            std::string::npos);
  struct Case {
    const char* name;
    std::string bytes;
    const char* refusal;
  };
  std::string overwritten = bin;
  for (size_t i = 0; i < 64; ++i) overwritten[400 * 2352 + i] ^= 0x5A;  // inside MOVIE.STR
  const Case cases[] = {{"truncated", bin.substr(0, 800 * 2352), "disc_content"},
                        {"overwritten", overwritten, "disc_content"},
                        {"empty", "", "disc_unusable"}};
  for (const Case& c : cases) {
    const fs::path dir = root_ / c.name;
    fs::create_directories(dir);
    fs::copy_file(kDisc, dir / "demo.cue");
    std::ofstream(dir / "demo.bin", std::ios::binary) << c.bytes;
    const DemoRun d = run_demo(dir, 60, true, false, (dir / "demo.cue").string());
    ASSERT_TRUE(d.ran) << c.name;
    EXPECT_EQ(d.r.exit_code, 1) << c.name << "\n" << d.r.err;
    EXPECT_NE(d.r.err.find(std::string("tavrun: start refused (") + c.refusal + ")\n"), std::string::npos)
        << c.name << "\n" << d.r.err;
    EXPECT_EQ(d.r.out.find("tty: demo: start"), std::string::npos) << c.name;
    const std::string cut = "tavrun: disc " + (dir / "demo.cue").string() + ": track 2 starts at sector 873 of " +  // INDEX 01 00:11:48
                            (dir / "demo.bin").string() + ", which holds 800 sectors (1881600 bytes)";
    EXPECT_EQ(d.r.err.find(cut) != std::string::npos, std::string(c.name) == "truncated") << c.name << "\n" << d.r.err;
    if (std::string(c.refusal) == "disc_content") {
      EXPECT_NE(d.r.err.find("Unsupported disc image. Use the verified original disc; apply changes through Mods. "
                             "Disc SHA-256: " + sha256_hex(c.bytes)),
                std::string::npos)
          << c.name << "\n" << d.r.err;
    } else {
      const std::string line = "Disc Image Unusable: The CD-ROM drive cannot read this disc image (track file " +
                               (dir / "demo.bin").string() + " is empty)";
      EXPECT_NE(d.r.err.find(line), std::string::npos) << d.r.err;
      EXPECT_EQ(d.r.err.find("Disc Image Unusable"), d.r.err.rfind("Disc Image Unusable")) << d.r.err;
      EXPECT_EQ(d.r.err.find("try to run it anyway"), std::string::npos) << d.r.err;
      EXPECT_EQ(d.r.err.find("found and verified"), std::string::npos) << d.r.err;
    }
  }
}

// Slicing every block (PSX_PRECISE_ALWAYS) plays the programme that
// slicing near events plays: the same TTY lines and the same picture and
// VRAM, with the vertical blanks rising where they fall due. Every slice
// takes an interrupt or runs an instruction, so the slices are bounded by
// the interpreted instructions plus the interrupts taken in them (a slice
// that did neither was run again for ever).
TEST_F(DemoDisc, SlicingEveryBlockPlaysTheSameProgrammeInBoundedWork) {
  const DemoRun near = run_demo(root_ / "near", 180, true, true);
  setenv("PSX_PRECISE_ALWAYS", "1", 1);
  const DemoRun always = run_demo(root_ / "always", 180, true, true);
  unsetenv("PSX_PRECISE_ALWAYS");
  ASSERT_TRUE(near.ran && always.ran);
  ASSERT_EQ(near.r.exit_code, 0) << near.r.err;
  ASSERT_EQ(always.r.exit_code, 0) << always.r.err;
  EXPECT_NE(always.r.out.find("tavrun: frame limit reached after 180 frames (PSX_EXIT_AFTER_FRAMES)\n"),
            std::string::npos)
      << always.r.out;
  EXPECT_EQ(tty_lines(always.r.err), tty_lines(near.r.err));
  EXPECT_NE(tty_lines(always.r.err).find("tty: demo: frame 100"), std::string::npos) << always.r.err;
  const auto vram = [](const DemoRun& d) {
    const std::string l = line_after(d.r.out, "tavrun: final state ram_sha256=");
    const size_t at = l.find("vram_sha256=");
    return at == std::string::npos ? std::string() : l.substr(at);
  };
  EXPECT_FALSE(vram(near).empty()) << near.r.out;
  EXPECT_EQ(vram(always), vram(near));
  EXPECT_TRUE(always.rgb == near.rgb) << "the last picture differs";
  const std::string line = line_after(always.r.out, "tavrun runtime: [slice diag] ");
  unsigned long long fired = 0, taken = 0, insns = 0;
  ASSERT_EQ(std::sscanf(line.c_str(), "tavrun runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu",
                        &fired, &taken, &insns),
            3)
      << line;
  const std::string near_line = line_after(near.r.out, "tavrun runtime: [slice diag] ");
  unsigned long long near_fired = 0;
  ASSERT_EQ(std::sscanf(near_line.c_str(), "tavrun runtime: [slice diag] slice_fired=%llu", &near_fired), 1);
  EXPECT_GT(fired, 100u * near_fired) << "every block offered, not only those near an event";
  EXPECT_GT(taken, 0u) << line;
  EXPECT_LE(fired, insns + taken) << line;
}
