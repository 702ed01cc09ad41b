/*
 * Checks SHA-256 against known digests, both in one call and through a begin, update, finish
 * context, then the refusal of null arguments and the random source. The calls return 1 for
 * success and 0 for refusal, and digests are compared as lowercase hex text.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/crypto.h"
#include "../support/hex.h"

namespace {

struct Vector {
  const char* message;
  const char* digest;
};

// FIPS 180-2 examples and the empty message.
const Vector kVectors[] = {
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

}  // namespace

TEST(PlatSha256, KnownVectorsOneShotAndIncremental) {
  for (const Vector& v : kVectors) {
    std::string m = v.message;
    uint8_t out[32];
    ASSERT_EQ(plat_sha256(m.data(), m.size(), out), 1);
    EXPECT_EQ(hex(out, 32), v.digest) << "'" << m << "'";

    PlatSha256* ctx = plat_sha256_begin();
    ASSERT_NE(ctx, nullptr);
    // One byte per update makes the context gather partial blocks; the empty message gets no
    // update at all. The 56-byte vector needs a second block, since 56 + 1 + 8 bytes with the
    // padding exceed 64.
    for (char c : m) ASSERT_EQ(plat_sha256_update(ctx, &c, 1), 1);
    ASSERT_EQ(plat_sha256_finish(ctx, out), 1);
    EXPECT_EQ(hex(out, 32), v.digest);
  }
}

TEST(PlatSha256, MillionAs) {
  PlatSha256* ctx = plat_sha256_begin();
  std::string chunk(1000, 'a');
  // 1000 is no multiple of 64, so chunks straddle block boundaries.
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(plat_sha256_update(ctx, chunk.data(), chunk.size()), 1);
  uint8_t out[32];
  ASSERT_EQ(plat_sha256_finish(ctx, out), 1);
  EXPECT_EQ(hex(out, 32), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(PlatSha256, RefusesNullArguments) {
  uint8_t out[32];
  EXPECT_EQ(plat_sha256(nullptr, 3, out), 0);
  EXPECT_EQ(plat_sha256("abc", 3, nullptr), 0);
  EXPECT_EQ(plat_sha256_update(nullptr, "a", 1), 0);
  EXPECT_EQ(plat_sha256_finish(nullptr, out), 0);
}

TEST(PlatRandom, FillsAndDiffers) {
  uint8_t a[16] = {}, b[16] = {};
  ASSERT_EQ(plat_random_bytes(a, sizeof a), 1);
  ASSERT_EQ(plat_random_bytes(b, sizeof b), 1);
  EXPECT_NE(hex(a, 16), hex(b, 16));
  // Null is refused for 4 bytes but accepted for 0.
  EXPECT_EQ(plat_random_bytes(nullptr, 4), 0);
  EXPECT_EQ(plat_random_bytes(nullptr, 0), 1);
}
