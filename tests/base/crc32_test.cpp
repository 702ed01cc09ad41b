// CRC-32 (IEEE 802.3): the check value and continuation.
#include <gtest/gtest.h>

#include <cstring>

#include "base/crc32.h"

namespace {

TEST(CoreServices, Crc32IsTheStandardOneAndContinues) {
  const char* text = "123456789";
  EXPECT_EQ(crc32_compute(text, 9), 0xCBF43926u);
  uint32_t crc = crc32_update(0xFFFFFFFFu, text, 4);
  crc = crc32_update(crc, text + 4, 5);
  EXPECT_EQ(crc ^ 0xFFFFFFFFu, 0xCBF43926u);
  EXPECT_EQ(crc32_compute(nullptr, 0), 0u);
}

}  // namespace
