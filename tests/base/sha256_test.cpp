// SHA-256 of base/sha256.h against the FIPS 180-4 examples, fed whole and
// a byte at a time around the block edges, and its text form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "../support/hex.h"

namespace {

// EXPECT is used because gtest's ASSERT macros return without a value and cannot stand in a
// function that returns a string.
std::string digest_hex(const std::string& s) {
  uint8_t out[32];
  EXPECT_EQ(psx_sha256_compute(s.data(), s.size(), out), 1);
  return hex(out, 32);
}

TEST(Sha256, GivesTheFipsExamples) {
  EXPECT_EQ(digest_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(digest_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(digest_hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A million bytes is exactly 15,625 blocks of 64, so the padding fills one more block by itself.
  EXPECT_EQ(digest_hex(std::string(1000000, 'a')),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, PiecewiseFeedingAroundTheBlockEdgesGivesTheSameDigest) {
  // Padding adds at least 9 bytes, one marker and an 8-byte length. So 55 bytes still fit one
  // block (55 + 9 = 64) and 56 need a second; 119 and 120 are the same edge one block later.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 119u, 120u, 200u}) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
    uint8_t whole[32], bytes[32];
    ASSERT_EQ(psx_sha256_compute(data.data(), n, whole), 1);
    PsxSha256 ctx;
    psx_sha256_init(&ctx);
    for (uint8_t b : data) psx_sha256_update(&ctx, &b, 1);
    ASSERT_EQ(psx_sha256_final(&ctx, bytes), 1);
    EXPECT_EQ(hex(whole, 32), hex(bytes, 32)) << n;
  }
  // The 56-byte FIPS example fed in three uneven pieces.
  const std::string m = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  PsxSha256 ctx;
  psx_sha256_init(&ctx);
  psx_sha256_update(&ctx, m.data(), 5);
  // An empty update between two pieces must leave the digest unchanged.
  psx_sha256_update(&ctx, m.data() + 5, 0);
  psx_sha256_update(&ctx, m.data() + 5, 50);
  psx_sha256_update(&ctx, m.data() + 55, 1);
  uint8_t out[32];
  ASSERT_EQ(psx_sha256_final(&ctx, out), 1);
  EXPECT_EQ(hex(out, 32), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

TEST(Sha256, TextFormIsLowerCaseHex) {
  uint8_t d[32];
  // The bytes run 0A, 1B, 2C and so on, wrapping past FF, so both digits of a byte vary.
  for (int i = 0; i < 32; ++i) d[i] = static_cast<uint8_t>(i * 0x11 + 0x0A);
  char text[65];
  // Filled with 'x' so that the terminator at text[64] can only come from psx_sha256_hex.
  std::memset(text, 'x', sizeof text);
  psx_sha256_hex(d, text);
  EXPECT_EQ(std::string(text), hex(d, 32));
  EXPECT_EQ(text[64], '\0');
  EXPECT_EQ(std::string(text, 4), "0a1b");
}

}  // namespace
