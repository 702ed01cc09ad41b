// The session nonce.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/nonce.h"
#include "../support/hex.h"

TEST(HostSessionNonce, NeverAllZeroAndDiffersBetweenCalls) {
  std::vector<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    uint8_t n[16];
    // Starting from zeros makes a call that returns 1 without writing anything fail the check
    // against 32 '0' digits.
    std::memset(n, 0, sizeof n);
    ASSERT_EQ(psx_host_session_nonce(n), 1);
    EXPECT_NE(hex(n, 16), std::string(32, '0'));
    // Compares with every earlier nonce, not just the last.
    for (const std::string& s : seen) EXPECT_NE(s, hex(n, 16));
    seen.push_back(hex(n, 16));
  }
  EXPECT_EQ(psx_host_session_nonce(nullptr), 0);
}
