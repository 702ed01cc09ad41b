// PS-X EXE reader and validator.
#include <chrono>
#include <cstring>

#include <unistd.h>

#include <gtest/gtest.h>

#include "config_test_util.h"
#include "config/ps1_exe_parser.h"

using namespace Tavrun;
namespace fs = std::filesystem;

namespace {

// The defaults describe an image that parses: entry at the load address, 16 bytes of program, no
// BSS. A test sets only the fields it wants to change or break.
struct ExeSpec {
  uint32_t pc0 = 0x80010000;
  uint32_t t_addr = 0x80010000;
  uint32_t t_size = 0x10;
  uint32_t b_addr = 0, b_size = 0;
  uint32_t sp = 0x801FFF00;
  size_t extra = 0;  // bytes past the declared image
  uint8_t fill = 0;
};

// Writes v lowest byte first, so 0x80010000 becomes 00 00 01 80. There is no bounds check: off + 4
// must not pass the end of b.
void put(std::vector<uint8_t>& b, size_t off, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[off + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The fill byte goes everywhere first and the 2048 header bytes are then cleared, so it remains
// only in the program and the extra bytes. extra is not added to the declared size, which is what
// makes those bytes trailing.
std::vector<uint8_t> make_exe(const ExeSpec& s) {
  std::vector<uint8_t> b(2048 + size_t(s.t_size) + s.extra, s.fill);
  std::fill(b.begin(), b.begin() + 2048, 0);
  std::memcpy(b.data(), "PS-X EXE", 8);
  put(b, 0x10, s.pc0);
  put(b, 0x18, s.t_addr);
  put(b, 0x1C, s.t_size);
  put(b, 0x28, s.b_addr);
  put(b, 0x2C, s.b_size);
  put(b, 0x30, 0x801FFFF0);
  put(b, 0x38, s.sp);
  return b;
}

// The expectation is non-fatal, so the message is still returned for the caller to compare even
// when the image was wrongly accepted.
std::string refusal(const std::vector<uint8_t>& bytes) {
  std::string err;
  auto exe = PS1ExeParser::parse_buffer(bytes, err);
  EXPECT_FALSE(exe.has_value());
  return err;
}

}  // namespace

TEST(PsxExe, HeaderOffsetsAndConstants) {
  ExeSpec s;
  // The entry is moved off the load address and the other fields get distinct values too, so a
  // getter reading the wrong offset cannot pass by chance.
  s.pc0 = 0x80010008;
  s.sp = 0x801FFE00;
  std::vector<uint8_t> bytes = make_exe(s);
  put(bytes, 0x14, 0x1234);      // gp0
  put(bytes, 0x20, 0x80011000);  // d_addr
  put(bytes, 0x34, 0x40);        // s_size
  std::string err;
  auto exe = PS1ExeParser::parse_buffer(bytes, err);
  ASSERT_TRUE(exe) << err;
  EXPECT_EQ(exe->header.pc0(), 0x80010008u);
  EXPECT_EQ(exe->header.gp0(), 0x1234u);
  EXPECT_EQ(exe->header.t_addr(), 0x80010000u);
  EXPECT_EQ(exe->header.t_size(), 0x10u);
  EXPECT_EQ(exe->header.d_addr(), 0x80011000u);
  EXPECT_EQ(exe->header.s_addr(), 0x801FFFF0u);
  EXPECT_EQ(exe->header.s_size(), 0x40u);
  EXPECT_EQ(exe->header.sp(), 0x801FFE00u);
  EXPECT_EQ(exe->payload.size(), 0x10u);
  // The 2048-byte header plus one 4-byte instruction.
  EXPECT_EQ(kPsxExeMinFileSize, 2052u);
  EXPECT_EQ(kPsxDefaultStack, 0x801FFFF0u);
}

TEST(PsxExe, MinimumSize) {
  // One byte under the minimum. The buffer is all zeros, so the magic is wrong as well, and the
  // expected message shows that size is checked first.
  std::vector<uint8_t> bytes(2051, 0);
  EXPECT_EQ(refusal(bytes), "Buffer too small: 2051 bytes (minimum 2052 bytes)");
}

class PsxExeFile : public config_test::ScratchDir {
 protected:
  fs::path put_file(const std::vector<uint8_t>& bytes) {
    return write("boot.exe", std::string(bytes.begin(), bytes.end()));
  }
};

TEST_F(PsxExeFile, TooSmallFileAndMissingFile) {
  std::string err;
  EXPECT_FALSE(PS1ExeParser::parse_file(put_file(std::vector<uint8_t>(2051, 0)), err));
  EXPECT_EQ(err, "File too small: 2051 bytes (minimum 2052 bytes)");
  fs::path missing = dir_ / "none.exe";
  // err still holds the previous message; the comparison below requires it to be replaced, not
  // added to.
  EXPECT_FALSE(PS1ExeParser::parse_file(missing, err));
  EXPECT_EQ(err, "Failed to open file: " + missing.string());
}

TEST_F(PsxExeFile, ReadsAGoodFile) {
  ExeSpec s;
  s.fill = 0x11;
  std::string err;
  auto exe = PS1ExeParser::parse_file(put_file(make_exe(s)), err);
  ASSERT_TRUE(exe) << err;
  EXPECT_TRUE(err.empty());
  // The header is zero and the program is 0x11, so equality shows that the payload starts right
  // after the 2048 header bytes.
  EXPECT_EQ(exe->payload, std::vector<uint8_t>(0x10, 0x11));
}

TEST_F(PsxExeFile, HugeFileWithABadHeaderIsRefusedFromTheHeaderAlone) {
  // A sparse 4 GiB disc image handed over as the executable: only the header
  // may be read.
  fs::path p = write("disc.bin", "CD001 not an executable");
  // The file grows to 4 GiB without its blocks being written, and the text at its start stays. The
  // cast comes before the shift because 4 << 30 does not fit in an int.
  ASSERT_EQ(truncate(p.c_str(), off_t(4) << 30), 0);
  std::string err;
  // The time limit is there to catch a reader that loads the body before it looks at the magic.
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(PS1ExeParser::parse_file(p, err));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  EXPECT_EQ(err, "Invalid magic identifier. Expected 'PS-X EXE', got 'CD001 no'");
}

TEST_F(PsxExeFile, TrailingBytesAreDroppedWithANotice) {
  ExeSpec s;
  s.extra = 100;
  s.fill = 0x22;
  std::string err;
  testing::internal::CaptureStderr();
  auto exe = PS1ExeParser::parse_file(put_file(make_exe(s)), err);
  std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(exe) << err;
  EXPECT_EQ(exe->payload.size(), 0x10u);
  // 2048 + 16 + 100 = 2164. The notice goes to standard error while the parse succeeds.
  EXPECT_EQ(log,
            "tavrun: PS-X EXE is 2164 bytes on disc; header declares 2064 (2048 + 16). Using the "
            "header-declared program length and ignoring 100 trailing bytes.\n");
}

TEST(PsxExe, Refusals) {
  // A row should fail on one check only. The zero-size row therefore adds 16 extra bytes, to stay
  // above the 2052-byte minimum, and the rows with a bad load address move the entry with it. In
  // the region row, 0x807F0000 + 0x20000 = 0x80810000, past the end at 0x80800000.
  struct Case {
    const char* what;
    ExeSpec layout;
    const char* magic;
    const char* error;
  } cases[] = {
      {"bad magic", {}, "PS-X EXF", "Invalid magic identifier. Expected 'PS-X EXE', got 'PS-X EXF'"},
      {"magic cut at a zero byte", {}, "PS\0X EXE",
       "Invalid magic identifier. Expected 'PS-X EXE', got 'PS'"},
      {"load address outside RAM", {.pc0 = 0x80800000, .t_addr = 0x80800000}, nullptr,
       "Invalid load address 0x80800000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"KSEG2 load address", {.pc0 = 0xC0010000, .t_addr = 0xC0010000}, nullptr,
       "Invalid load address 0xC0010000. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, KSEG0 "
       "0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF"},
      {"zero size", {.t_size = 0, .extra = 16}, nullptr, "Invalid file size: 0 bytes"},
      {"region past RAM", {.pc0 = 0x807F0000, .t_addr = 0x807F0000, .t_size = 0x20000}, nullptr,
       "Load region overflows RAM: 0x807F0000-0x80810000 (beyond 0x80800000)"},
      {"entry outside RAM", {.pc0 = 0x00900000, .t_addr = 0x00010000}, nullptr,
       "Invalid entry point 0x00900000. Must be in main RAM (KUSEG, KSEG0 or KSEG1)"},
      {"segments differ", {.pc0 = 0x00010000, .t_addr = 0x80010000}, nullptr,
       "Entry point 0x00010000 (KUSEG) and load address 0x80010000 (KSEG0) are in different "
       "segments; an image has one link segment"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bytes = make_exe(c.layout);
    // Copies exactly 8 bytes, so the row with a zero byte inside its magic is stored whole; the
    // message then shows only the part before the zero.
    if (c.magic) std::memcpy(bytes.data(), c.magic, 8);
    EXPECT_EQ(refusal(bytes), c.error) << c.what;
  }
  // The header claims more than the file holds.
  std::vector<uint8_t> short_file = make_exe({.t_size = 0x100});
  // 2048 + 240 = 2288 bytes are left, while the header asks for 2048 + 256 = 2304.
  short_file.resize(2048 + 0xF0);
  EXPECT_EQ(refusal(short_file),
            "File size mismatch: header specifies 2304 bytes total (2048 + 256), got 2288");
  std::vector<uint8_t> big = make_exe({});
  // One byte over 8 MiB. The buffer holds only 16 program bytes, so the limit has to be checked
  // before the declared size is compared with the real one.
  put(big, 0x1C, 0x800001);
  EXPECT_EQ(refusal(big), "Suspicious file size: 8388609 bytes (> 8 MiB main-RAM window)");
}

TEST(PsxExe, EntryOutsideTheImageIsAWarningOnly) {
  ExeSpec s;
  s.pc0 = 0x80020000;
  std::string err;
  auto exe = PS1ExeParser::parse_buffer(make_exe(s), err);
  ASSERT_TRUE(exe);
  // err is filled although the parse succeeded, so a caller must judge by the returned value and
  // not by an empty err. The range is half-open: 0x80010010 is the first address outside.
  EXPECT_EQ(err,
            "Warning: Entry point 0x80020000 is outside loaded range [0x80010000, 0x80010010). This "
            "may indicate overlay-based loading.");
}

TEST(PsxExe, BssInsideTheImageMustBeZero) {
  ExeSpec s;
  s.t_size = 0x40;
  s.b_addr = 0x80010030;  // the last 16 bytes of the image
  s.b_size = 0x100;
  std::vector<uint8_t> bytes = make_exe(s);
  // Only the first 0x30 program bytes are made nonzero. The 16 bytes shared with the BSS stay
  // zero, and that overlap is accepted.
  std::fill(bytes.begin() + 2048, bytes.begin() + 2048 + 0x30, 0x5A);
  std::string err;
  EXPECT_TRUE(PS1ExeParser::parse_buffer(bytes, err)) << err;
  // The last byte of the image, at 0x8001003F, lies inside the BSS.
  bytes[2048 + 0x3F] = 1;
  EXPECT_EQ(refusal(bytes),
            "BSS section [0x80010030, 0x80010130) overlaps non-zero code/data [0x80010000, "
            "0x80010040)");
  // The byte set above is still nonzero, yet the message is about the start address, so that check
  // comes before the overlap check.
  put(bytes, 0x28, 0x8000FFF0);
  EXPECT_EQ(refusal(bytes),
            "BSS section [0x8000FFF0, 0x800100F0) begins before code [0x80010000, 0x80010040)");
}

TEST(PsxExe, PayloadLengthIsChecked) {
  std::string err;
  auto exe = PS1ExeParser::parse_buffer(make_exe({}), err);
  ASSERT_TRUE(exe);
  // The payload can be changed after parsing, so validate compares it with the header again: 15
  // bytes against 16.
  exe->payload.pop_back();
  EXPECT_FALSE(exe->validate(err));
  EXPECT_EQ(err, "Code data size mismatch: header specifies 16 bytes, got 15");
}

TEST(PsxExe, AnalysisGuard) {
  PS1ExeHeader h;
  std::memcpy(h.bytes.data() + 0x7E0, "KWZNGRD1", 8);
  h.set_word(0x7E8, 4096);
  // 4096 is accepted with 4100, which leaves 4 bytes over, but not with 4099, which leaves 3.
  EXPECT_EQ(decode_analysis_guard_bytes(h, 4100), 4096u);
  EXPECT_EQ(decode_analysis_guard_bytes(h, 4099), 0u);
  // 6 would fit, but it is not a multiple of four, so the result is 0.
  h.set_word(0x7E8, 6);
  EXPECT_EQ(decode_analysis_guard_bytes(h, 4100), 0u);
  // The count is made valid again so that only the damaged marker can cause the 0.
  h.set_word(0x7E8, 8);
  h.bytes[0x7E0] = 'X';
  EXPECT_EQ(decode_analysis_guard_bytes(h, 4100), 0u);
}

TEST(PsxExe, StaticAnalysisBound) {
  ExeSpec s;
  s.t_size = 0x1234;
  std::vector<uint8_t> bytes = make_exe(s);
  std::memcpy(bytes.data() + 0x7E0, "KWZNGRD1", 8);
  put(bytes, 0x7E8, 8);
  std::string err;
  auto exe = PS1ExeParser::parse_buffer(bytes, err);
  ASSERT_TRUE(exe) << err;
  EXPECT_EQ(exe->analysis_guard_bytes, 8u);
  // 0x1234 rounded up to a 4 KiB page is 0x2000. That one larger value is accepted and leaves the
  // payload as it is; 0x3000 is refused below.
  EXPECT_TRUE(apply_static_analysis_bound(*exe, 0x2000, err));
  EXPECT_EQ(exe->payload.size(), 0x1234u);
  EXPECT_FALSE(apply_static_analysis_bound(*exe, 0x1100, err));
  EXPECT_EQ(err, "truncated game.text_size 0x1100 must be 4 KiB page-aligned");
  EXPECT_FALSE(apply_static_analysis_bound(*exe, 0x3000, err));
  EXPECT_EQ(err,
            "game.text_size 0x3000 exceeds PS-X EXE size 0x1234 and is not its canonical "
            "page-rounded reservation");
  EXPECT_FALSE(apply_static_analysis_bound(*exe, 0, err));
  EXPECT_EQ(err, "game.text_size must be nonzero");
  // 0x1002 breaks the page rule too, but the instruction alignment is reported, so it is checked
  // first.
  EXPECT_FALSE(apply_static_analysis_bound(*exe, 0x1002, err));
  EXPECT_EQ(err, "game.text_size 0x1002 is not instruction-aligned");
  // This comes last because it shrinks the image: payload and header size both become 0x1000 and
  // the guard count goes to 0, while the earlier checks need the full 0x1234.
  EXPECT_TRUE(apply_static_analysis_bound(*exe, 0x1000, err));
  EXPECT_EQ(exe->payload.size(), 0x1000u);
  EXPECT_EQ(exe->header.t_size(), 0x1000u);
  EXPECT_EQ(exe->analysis_guard_bytes, 0u);
}
