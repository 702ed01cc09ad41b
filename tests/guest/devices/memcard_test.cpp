// A memory-card frame written and read back by the guest program through
// serial port 0; the card file in a temporary folder holds it byte for
// byte, and after a restart the program reads it back from the file.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "guest_core.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "../../support/file_contents.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kFrame = 300;
constexpr uint32_t kWriteBytes = 0x80180110u, kReadBytes = 0x80180210u;

uint8_t card_byte(unsigned i) { return static_cast<uint8_t>(i * 13u + 5u); }


std::vector<uint8_t> guest_bytes(uint32_t at, uint32_t n) {
  std::vector<uint8_t> out;
  for (uint32_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(psx_read_byte(at + i)));
  return out;
}

class GuestMemcard : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) / ("tav_guest_cards_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }

  // Boots, binds the cards to the folder and runs the program.
  GuestRun run(uint32_t param) {
    core_boot(&cpu);
    memcard_init_slots(dir.c_str(), nullptr);
    psx_write_word(0x80180004u, param);
    return core_run_exe(&cpu, GUEST_EXE, 0x801FFF00u, 2);
  }

  void expect_read_back(const std::vector<uint8_t>& frame) {
    std::vector<uint8_t> rd = guest_bytes(kReadBytes, 140);
    EXPECT_EQ(rd[2], 0x5Au);
    EXPECT_EQ(rd[3], 0x5Du);
    EXPECT_EQ(rd[6], 0x5Cu);  // command acknowledge
    EXPECT_EQ(rd[7], 0x5Du);
    EXPECT_EQ(rd[8], kFrame >> 8);
    EXPECT_EQ(rd[9], kFrame & 0xFF);
    EXPECT_EQ(std::vector<uint8_t>(rd.begin() + 10, rd.begin() + 138), frame);
    uint8_t sum = static_cast<uint8_t>((kFrame >> 8) ^ (kFrame & 0xFF));
    for (uint8_t b : frame) sum ^= b;
    EXPECT_EQ(rd[138], sum);
    EXPECT_EQ(rd[139], 0x47u);  // 'G'
  }

  fs::path dir;
  CPUState cpu;  // the bus keeps pointers into it after a run
};

TEST_F(GuestMemcard, WriteReachesTheFileAndSurvivesARestart) {
  std::vector<uint8_t> frame(128);
  for (unsigned i = 0; i < 128; ++i) frame[i] = card_byte(i);

  GuestRun r = run(0);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.results[0], 138u);
  EXPECT_EQ(r.results[1], 140u);
  std::vector<uint8_t> wr = guest_bytes(kWriteBytes, 138);
  EXPECT_EQ(wr[1], 0x08u);  // FLAG: no write since the card was inserted
  EXPECT_EQ(wr[2], 0x5Au);
  EXPECT_EQ(wr[3], 0x5Du);
  EXPECT_EQ(wr[135], 0x5Cu);  // command acknowledge
  EXPECT_EQ(wr[136], 0x5Du);
  EXPECT_EQ(wr[137], 0x47u);  // 'G': good
  expect_read_back(frame);
  EXPECT_EQ(memcard_last_flush_result(0), 0);

  // The file: the formatted card with this one frame changed.
  std::vector<uint8_t> file = file_bytes(dir / "card1.mcd");
  ASSERT_EQ(file.size(), MEMCARD_IMAGE_BYTES);
  std::vector<uint8_t> want(MEMCARD_IMAGE_BYTES);
  memcard_format(want.data());
  std::copy(frame.begin(), frame.end(), want.begin() + kFrame * MEMCARD_FRAME_BYTES);
  EXPECT_TRUE(file == want);
  for (const auto& e : fs::directory_iterator(dir))
    EXPECT_TRUE(e.path().filename() == "card1.mcd" || e.path().filename() == "card2.mcd") << e.path();

  // Restart: a fresh boot reads the frame from the file.
  r = run(1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.results[0], 0u);
  EXPECT_EQ(r.results[1], 140u);
  expect_read_back(frame);
  EXPECT_TRUE(file_bytes(dir / "card1.mcd") == want);
}

TEST_F(GuestMemcard, FreshCardReadsTheFormattedFrame) {
  GuestRun r = run(1);
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.results[1], 140u);
  std::vector<uint8_t> image(MEMCARD_IMAGE_BYTES);
  memcard_format(image.data());
  expect_read_back(std::vector<uint8_t>(image.begin() + kFrame * 128, image.begin() + kFrame * 128 + 128));
}

}  // namespace
