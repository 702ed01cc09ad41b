// The guest TTY: bytes stored to 0x1F802023 become "tty: ..." lines on
// standard error and stay in the 64 KiB ring.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/memory.h"
#include "debug/guest_tty.h"
#include "psx_debug.h"

namespace {

std::string ring() {
  std::vector<uint8_t> b(65536);
  const uint32_t n = psx_guest_tty_snapshot(b.data(), static_cast<uint32_t>(b.size()), nullptr);
  return std::string(b.begin(), b.begin() + n);
}

void put(const std::string& s) {
  for (char c : s) psx_guest_tty_putchar(static_cast<uint8_t>(c));
}

TEST(GuestTty, LinesEndAtLineFeedsAndCarriageReturnsAreDropped) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  put("hello\r\nworld\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: hello\ntty: world\n");
  EXPECT_EQ(ring(), "hello\r\nworld\n");
  uint64_t total = 0;
  EXPECT_EQ(psx_guest_tty_snapshot(nullptr, 0, &total), 0u);
  EXPECT_EQ(total, 13u);
}

TEST(GuestTty, ALongLineIsCutAt256) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  put(std::string(300, 'x'));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: " + std::string(256, 'x') + "\n");
  testing::internal::CaptureStderr();
  put("\n");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: " + std::string(44, 'x') + "\n");
}

// Bytes that could drive the host's terminal are shown as \xNN.
TEST(GuestTty, ControlBytesAreShownEscaped) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  put(std::string("a\x1b[2Jb\tc\x7f\n"));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: a\\x1B[2Jb\tc\\x7F\n");
}

TEST(GuestTty, TheRingKeepsTheNewest64KiB) {
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  for (int i = 0; i < 70000; ++i) psx_guest_tty_putchar('a' + i % 26);
  testing::internal::GetCapturedStderr();
  uint64_t total = 0;
  std::vector<uint8_t> b(10);
  EXPECT_EQ(psx_guest_tty_snapshot(b.data(), 10, &total), 10u);
  EXPECT_EQ(total, 70000u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(b[i], 'a' + (69990 + i) % 26);
  EXPECT_EQ(ring().size(), 65536u);
  EXPECT_EQ(static_cast<uint8_t>(ring()[0]), 'a' + (70000 - 65536) % 26);
}

// The bus hands byte stores of the expansion-2 transmit register to the
// TTY; other widths and addresses of expansion 2 are ignored.
TEST(GuestTty, TheBusRoutesTheTransmitRegister) {
  memory_set_sr_ptr(nullptr);
  memory_init(nullptr);  // no ROM: RAM and devices are there all the same
  psx_guest_tty_reset();
  testing::internal::CaptureStderr();
  psx_write_byte(0xBF802023u, 'O');
  psx_write_byte(0x1F802023u, 'K');
  psx_write_byte(0xBF802022u, 'x');
  psx_write_word(0xBF802020u, 0x41414141u);
  psx_write_byte(0xBF802023u, '\n');
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "tty: OK\n");
  EXPECT_EQ(ring(), "OK\n");
  EXPECT_EQ(psx_read_byte(0xBF802023u), 0u);
}

}  // namespace
