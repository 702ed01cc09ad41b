// PS-X EXE boot executables: a 2048-byte header, then the image that the
// console copies to RAM at t_addr.
//
// Header layout (32-bit little-endian words):
//   0x000  8  magic "PS-X EXE"
//   0x010  4  pc0     entry point
//   0x014  4  gp0     initial global pointer
//   0x018  4  t_addr  load address of the image
//   0x01C  4  t_size  image length after the header
//   0x028  4  b_addr  zero-filled (BSS) area
//   0x02C  4  b_size  BSS size, 0 for none
//   0x030  4  s_addr  stack base,  0x034 s_size stack offset
//   0x038  4  sp      first saved-register word (sp, fp, gp, ra, base)
//   0x04C     region text
//   0x7E0  8  "KWZNGRD1" analysis guard marker, 0x7E8 guard byte count
//
// Errors are returned as one line of text, never thrown.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace Tavrun {

inline constexpr size_t kPsxExeHeaderSize = 2048;
inline constexpr size_t kPsxExeMinFileSize = 2052;  // header and one instruction
inline constexpr uint32_t kPsxDefaultStack = 0x801FFFF0u;

struct PS1ExeHeader {
  std::array<uint8_t, kPsxExeHeaderSize> bytes{};

  uint32_t word(size_t offset) const {
    return uint32_t(bytes[offset]) | uint32_t(bytes[offset + 1]) << 8 |
           uint32_t(bytes[offset + 2]) << 16 | uint32_t(bytes[offset + 3]) << 24;
  }
  void set_word(size_t offset, uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<uint8_t>(v >> (8 * i));
  }
  uint32_t pc0() const { return word(0x10); }
  uint32_t gp0() const { return word(0x14); }
  uint32_t t_addr() const { return word(0x18); }
  uint32_t t_size() const { return word(0x1C); }
  uint32_t d_addr() const { return word(0x20); }
  uint32_t d_size() const { return word(0x24); }
  uint32_t b_addr() const { return word(0x28); }
  uint32_t b_size() const { return word(0x2C); }
  uint32_t s_addr() const { return word(0x30); }
  uint32_t s_size() const { return word(0x34); }
  uint32_t sp() const { return word(0x38); }
};

struct PS1Executable {
  PS1ExeHeader header;
  std::vector<uint8_t> payload;       // exactly t_size bytes
  uint32_t analysis_guard_bytes = 0;  // 0 when absent or invalid

  // The header checks, then the payload length and the BSS area.
  bool validate(std::string& error) const;
};

class PS1ExeParser {
 public:
  // Reads the header first and refuses a bad one before reading the image, so
  // a large file that is not an executable costs one 2 KiB read.
  static std::optional<PS1Executable> parse_file(const std::filesystem::path& path,
                                                 std::string& error);
  static std::optional<PS1Executable> parse_buffer(const std::vector<uint8_t>& bytes,
                                                   std::string& error);
  // On success the error text may hold the warning about an entry point
  // outside the image (overlay-based loading).
  static bool validate_header(const PS1ExeHeader& header, std::string& error);
};

uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size);

// Trims an executable to the shorter text size that game.toml states.
bool apply_static_analysis_bound(PS1Executable& executable, uint32_t text_size,
                                 std::string& error);

}  // namespace Tavrun
