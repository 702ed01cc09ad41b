// The full-width encoders, the tables' hex form and the record key against
// hand-worked values (the Shift-JIS codes from the JIS X 0208 row 1-3
// charts; the key from a separate Python computation of the same
// multiply-xor over the bytes).
#include <gtest/gtest.h>

#include <cstdlib>

#include "translation/text_codec.h"

namespace {

using TavrunV4::XlateBytes;

XlateBytes transcode(const char* text) {
  XlateBytes out;
  TavrunV4::sj_transcode(text, out);
  return out;
}

class Codec : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("PSX_XLATE_LE");
    TavrunV4::text_codec_reread_switches();
  }
  void TearDown() override {
    unsetenv("PSX_XLATE_LE");
    TavrunV4::text_codec_reread_switches();
  }
};

TEST_F(Codec, FullwidthMapping) {
  struct Case {
    uint32_t cp;
    uint16_t code;
  } cases[] = {
      {'A', 0x8260}, {'Z', 0x8279}, {'a', 0x8281}, {'z', 0x829A}, {'0', 0x824F}, {'9', 0x8258},
      {'!', 0x8149}, {'"', 0x8168}, {'#', 0x8140}, {'\'', 0x8166}, {'/', 0x815E}, {':', 0x8146},
      {'?', 0x8148}, {'@', 0x8197}, {'[', 0x816D}, {'\\', 0x8140}, {']', 0x816E}, {'^', 0x8140},
      {'_', 0x8151}, {' ', 0x8140}, {'`', 0x8140}, {'{', 0x8140}, {'~', 0x8140}, {0x0A, 0x8140},
      {0xFF21, 0x8260},  // full-width A is the ASCII A
      {0xFF5E, 0x8140},  // full-width tilde is the tilde
      {0x3042, 0x8140},  // hiragana: no form here
  };
  for (const Case& c : cases) EXPECT_EQ(TavrunV4::fullwidth_code(c.cp), c.code) << std::hex << c.cp;
}

TEST_F(Codec, TranscodeBigAndLittleEndian) {
  EXPECT_EQ(transcode("Hi!"), (XlateBytes{0x82, 0x67, 0x82, 0x89, 0x81, 0x49}));
  setenv("PSX_XLATE_LE", "1", 1);
  TavrunV4::text_codec_reread_switches();
  EXPECT_EQ(transcode("Hi!"), (XlateBytes{0x67, 0x82, 0x89, 0x82, 0x49, 0x81}));
  // The switch is read once: a later change is not seen.
  setenv("PSX_XLATE_LE", "0", 1);
  EXPECT_EQ(transcode("H"), (XlateBytes{0x67, 0x82}));
}

TEST_F(Codec, LenientUtf8) {
  EXPECT_EQ(transcode("a b"), (XlateBytes{0x82, 0x81, 0x81, 0x40, 0x82, 0x82}));
  EXPECT_EQ(transcode("\xC3\xA9"), (XlateBytes{0x81, 0x40}));  // e acute: one space
  EXPECT_EQ(transcode("\xF0\x9F\x98\x80"), (XlateBytes{0x81, 0x40, 0x81, 0x40, 0x81, 0x40, 0x81, 0x40}));
  EXPECT_EQ(transcode("A\xE3"), (XlateBytes{0x82, 0x60, 0x81, 0x40}));  // a lone lead byte at the end
  EXPECT_EQ(transcode("\xEF\xBC\xA1"), (XlateBytes{0x82, 0x60}));       // U+FF21
  // Control characters stay single bytes for the control pass.
  EXPECT_EQ(transcode("A\nB"), (XlateBytes{0x82, 0x60, 0x0A, 0x82, 0x61}));
}

TEST_F(Codec, ControlPassByTerminator) {
  const XlateBytes in = transcode("A\nB\fC\r");
  EXPECT_EQ(TavrunV4::sj_control_pass(in, TavrunV4::TermFfff),
            (XlateBytes{0x82, 0x60, 0xFE, 0xFF, 0x82, 0x61, 0x30, 0xFC, 0x82, 0x62, 0x10, 0xFC}));
  EXPECT_EQ(TavrunV4::sj_control_pass(in, TavrunV4::TermNul),
            (XlateBytes{0x82, 0x60, 0x82, 0x61, 0x30, 0xFC, 0x82, 0x62, 0x10, 0xFC}));
}

TEST_F(Codec, MessageCodes) {
  EXPECT_EQ(TavrunV4::msg_code_encode("Hi\nA\f\r"),
            (XlateBytes{0x67, 0x82, 0x89, 0x82, 0xFE, 0xFF, 0x60, 0x82, 0x30, 0xFC, 0x10, 0xFC}));
}

TEST_F(Codec, LabelCodesFillTheField) {
  EXPECT_EQ(TavrunV4::label_code_encode("OK", 7), (XlateBytes{0x6E, 0x82, 0x6A, 0x82, 0x40, 0x81}));
  EXPECT_TRUE(TavrunV4::label_code_encode("OK", 1).empty());
  EXPECT_EQ(TavrunV4::label_code_encode("ABC", 4), (XlateBytes{0x60, 0x82, 0x61, 0x82}));  // cut
  // A control character in a label is a space, not a control code.
  EXPECT_EQ(TavrunV4::label_code_encode("\n", 2), (XlateBytes{0x40, 0x81}));
}

TEST_F(Codec, HexForms) {
  struct Case {
    const char* hex;
    XlateBytes bytes;
  } cases[] = {
      {"82a0", {0x82, 0xA0}}, {"82A0FF", {0x82, 0xA0, 0xFF}}, {"82a", {0x82}},  // odd: the last digit dropped
      {"82 a0", {}},          {"zz", {}},                     {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(TavrunV4::hex_to_bytes(c.hex), c.bytes) << c.hex;
  EXPECT_EQ(TavrunV4::hex_to_halfwords("341200ff"), (std::vector<uint16_t>{0x1234, 0xFF00}));
  EXPECT_TRUE(TavrunV4::hex_to_halfwords("341200").empty());
  EXPECT_TRUE(TavrunV4::hex_to_halfwords("").empty());
}

TEST_F(Codec, RecordKey) {
  EXPECT_EQ(TavrunV4::xlate_record_hash(nullptr, 0), 0x14650FB0739D0383ull);
  const uint8_t a[] = {0x82, 0xA0};
  EXPECT_EQ(TavrunV4::xlate_record_hash(a, 2), 0x98AEA700C3D04E49ull);
}

}  // namespace
