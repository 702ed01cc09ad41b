// The demo's direct-hardware parts on the real runtime: the demo disc (as
// the build step makes it) in the drive, DATA.BIN in RAM, and the program
// demo_parts driving the GPU, the geometry engine, the SPU, the CD-ROM
// controller and the MDEC with the demo's own code. The movie frame in VRAM
// is compared with the picture the encoder was given; the sounds in SPU RAM
// with the bytes of DATA.BIN. Also: the demo's game.toml reads with the
// runtime's reader and names the demo's entry point.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "cd_image.h"
#include "config/game_config.h"
#include "config/ps1_exe_parser.h"
#include "core/memory.h"
#include "data_format.h"
#include "demo_content.h"
#include "devices/spu.h"
#include "disc/cdrom.h"
#include "gpu/gpu.h"
#include "gpu/gpu_backend.h"
#include "guest_core.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kDataAddr = 0x80140000u;
constexpr uint32_t kMovieX = 320, kMovieY = 0;

tavmedia::Bytes file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return tavmedia::Bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class DemoParts : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    std::string t = (fs::temp_directory_path() / "demo_parts.XXXXXX").string();
    ASSERT_NE(mkdtemp(t.data()), nullptr);
    dir_ = t;
    image_ = new tavmedia::DiscImage(tavmedia::build_disc(demodisc::disc_spec(file_bytes(DEMO_EXE), "demo.bin")));
    std::ofstream(dir_ / "demo.bin", std::ios::binary)
        .write(reinterpret_cast<const char*>(image_->bin.data()), std::streamsize(image_->bin.size()));
    std::ofstream(dir_ / "demo.cue") << image_->cue;
    data_ = new tavmedia::Bytes(demodisc::data_file());
  }
  static void TearDownTestSuite() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
    delete image_;
    delete data_;
  }

  void SetUp() override {
    gpu_set_host_hooks(nullptr);
    gr_set_backend(0);
    core_boot(&cpu_);
    spu_init();
    cdrom_init((dir_ / "demo.cue").string().c_str());
    ASSERT_EQ(cdrom_has_disc(), 1);
    for (size_t i = 0; i < data_->size(); i += 4) {
      uint32_t w;
      std::memcpy(&w, &(*data_)[i], 4);
      psx_write_word(kDataAddr + uint32_t(i), w);
    }
    run_ = core_run_exe(&cpu_, GUEST_EXE, 0x801FFF00u, 11);
    ASSERT_TRUE(run_.ok) << run_.error;
    ASSERT_EQ(run_.result, 0u);
  }
  void TearDown() override { cdrom_init(nullptr); }

  const DemoDataHeader& header() const { return *reinterpret_cast<const DemoDataHeader*>(data_->data()); }

  static fs::path dir_;
  static tavmedia::DiscImage* image_;
  static tavmedia::Bytes* data_;
  CPUState cpu_{};
  GuestRun run_;
};

fs::path DemoParts::dir_;
tavmedia::DiscImage* DemoParts::image_ = nullptr;
tavmedia::Bytes* DemoParts::data_ = nullptr;

TEST_F(DemoParts, TorusFacesTheViewerAndLandsInTheMiddleOfTheFrame) {
  // A closed ring turned towards the viewer shows about half its faces.
  EXPECT_GT(run_.results[0], 70u);
  EXPECT_LT(run_.results[0], 130u);
  // The first frame is drawn into the buffer at y 256, cleared to black.
  const uint16_t* vram = gpu_get_vram();
  int lit = 0, outside = 0;
  for (int y = 0; y < 240; ++y)
    for (int x = 0; x < 320; ++x) {
      if (vram[(256 + y) * 1024 + x] == 0) continue;
      ++lit;
      const double dx = (x - 160) / 160.0, dy = (y - 120) / 122.0;
      if (dx * dx + dy * dy > 1.0) ++outside;
    }
  EXPECT_GT(lit, 8000);
  EXPECT_EQ(outside, 0);
  EXPECT_EQ(vram[256 * 1024], 0);
  EXPECT_EQ(vram[(256 + 239) * 1024 + 319], 0);
  // The middle of a torus is its hole.
  EXPECT_EQ(vram[(256 + 120) * 1024 + 160], 0);
}

TEST_F(DemoParts, SoundsReachSpuRamThroughChannel4AndVoicesPointAtThem) {
  const DemoDataHeader& h = header();
  uint32_t total = 0, addr = 0x1000;
  const uint8_t* ram = spu_get_ram();
  for (int i = 0; i < DEMO_SOUNDS; ++i) {
    EXPECT_EQ(run_.results[2 + i], addr) << "sound " << i;
    ASSERT_EQ(std::memcmp(ram + addr, data_->data() + h.sounds[i].offset, h.sounds[i].size), 0) << "sound " << i;
    EXPECT_EQ(spu_read(0x1F801C06u + 16 * uint32_t(i)), addr / 8) << "voice " << i;
    addr += h.sounds[i].size;
    total += h.sounds[i].size;
  }
  EXPECT_EQ(run_.results[1], total);

  EXPECT_EQ(run_.results[5], 2u);  // step 0: lead and bass
  SpuVoiceState v;
  spu_get_voice_state(0, &v);
  EXPECT_TRUE(v.active);
  spu_get_voice_state(2, &v);
  EXPECT_FALSE(v.active);
  SpuGlobalState g;
  spu_get_global_state(&g);
  EXPECT_EQ(g.spucnt, 0xC081);
  EXPECT_EQ(g.eon, 0x5u);
  EXPECT_EQ(g.reverb_base, 0x7D000u);
}

TEST_F(DemoParts, MovieFramesComeFromTheDiscThroughTheMdecIntoVram) {
  EXPECT_EQ(run_.results[6], image_->places[4].lba);
  ASSERT_EQ(run_.results[9], 2u) << "polls " << run_.results[10];
  EXPECT_EQ(run_.results[7], 2u);  // frames are numbered from 1
  const demodisc::Picture src = demodisc::movie_picture(1);
  const uint16_t* vram = gpu_get_vram();
  double err = 0;
  for (int y = 0; y < src.height; ++y)
    for (int x = 0; x < src.width; ++x) {
      const uint16_t v = vram[(kMovieY + y) * 1024 + kMovieX + x];
      for (int c = 0; c < 3; ++c) {
        const double got = ((v >> (5 * c)) & 31) * 255.0 / 31.0;
        const double want = src.rgb[(size_t(y) * src.width + x) * 3 + c];
        err += (got - want) * (got - want);
      }
    }
  err /= double(src.width) * src.height * 3;
  EXPECT_GT(10 * std::log10(255.0 * 255.0 / err), 28.0);
}

TEST(DemoConfig, GameTomlNamesTheDemoAndItsEntryPoint) {
  const TavrunV4::GameConfig c = TavrunV4::load_game_config(DEMO_GAME_TOML);
  EXPECT_EQ(c.name, "Tavrun Demo");
  EXPECT_EQ(c.id, "TAVR-00001");
  EXPECT_EQ(c.exe, fs::path(DEMO_EXE));
  std::string error;
  const auto exe = Tavrun::PS1ExeParser::parse_file(DEMO_EXE, error);
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(c.entry_pc, exe->header.pc0());
  EXPECT_EQ(c.entry_pc, 0x80010000u);
  EXPECT_EQ(c.load_address, exe->header.t_addr());
}

}  // namespace
