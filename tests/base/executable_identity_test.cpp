// The running executable's identity.

#include <gtest/gtest.h>

#include <string>

#include "base/executable_identity.h"
#include "base/file_hash.h"
#include "platform/file.h"
#include "../support/hex.h"

// Hashes the program's own file at the path the platform reports and expects the
// running-executable digest to equal it, twice over, while a null output buffer gets 0 instead of
// 1.
TEST(HostExecutableIdentity, IsTheDigestOfThisProgramsFile) {
  std::string path;
  ASSERT_EQ(plat_exe_path(&path), 1);
  uint8_t expected[32];
  ASSERT_EQ(psx_sha256_file(path.c_str(), expected), 0);
  uint8_t a[32], b[32];
  ASSERT_EQ(psx_running_executable_sha256(a), 1);
  ASSERT_EQ(psx_running_executable_sha256(b), 1);
  EXPECT_EQ(hex(a, 32), hex(expected, 32));
  EXPECT_EQ(hex(a, 32), hex(b, 32));
  EXPECT_EQ(psx_running_executable_sha256(nullptr), 0);
}
