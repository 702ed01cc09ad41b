// CRC-32C: the published check value, and both forms (processor instruction
// and table) against a bit-at-a-time model at every length and alignment.
#include <gtest/gtest.h>

#include <vector>

#include "base/crc32c.h"

namespace {

uint32_t model_crc(const uint8_t* p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0x82F63B78u : c >> 1;
  }
  return ~c;
}

TEST(Crc32c, CheckValueAndBothFormsAgreeWithTheModel) {
  EXPECT_EQ(crc32c_compute("123456789", 9), 0xE3069283u);
  EXPECT_EQ(crc32c_compute_table("123456789", 9), 0xE3069283u);
  EXPECT_EQ(crc32c_compute(nullptr, 4), 0u);
  std::vector<uint8_t> bytes(80);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37u + 11u);
  for (size_t at = 0; at < 8; ++at)
    for (size_t n = 0; at + n <= bytes.size(); ++n) {
      const uint32_t want = model_crc(bytes.data() + at, n);
      ASSERT_EQ(crc32c_compute(bytes.data() + at, n), want) << at << " " << n;
      ASSERT_EQ(crc32c_compute_table(bytes.data() + at, n), want) << at << " " << n;
    }
}

}  // namespace
