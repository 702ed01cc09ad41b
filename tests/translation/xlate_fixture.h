// What the translator's tests share: a translation folder of their own,
// guest RAM powered on with an empty BIOS image, the translator reset
// between tests, and its diagnostics as text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "psx_cpu.h"
#include "translation/text_xlate.h"

namespace xlatefix {

namespace fs = std::filesystem;

inline fs::path make_temp_dir() {
  std::string templ = (fs::temp_directory_path() / "xlate-test-XXXXXX").string();
  char* made = mkdtemp(templ.data());
  return made ? fs::path(made) : fs::path();
}

inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Guest memory with an empty ROM (the translator only needs RAM). The
// image is read whole at power-on and removed at once.
inline void boot_ram() {
  const fs::path bios = fs::temp_directory_path() / ("xlate-test-bios-" + std::to_string(getpid()) + ".bin");
  std::ofstream(bios, std::ios::binary) << std::string(0x80000, '\0');
  const int on = memory_init(bios.string().c_str());
  std::error_code ec;
  fs::remove(bios, ec);
  ASSERT_EQ(on, 1) << memory_init_error();
}

inline std::string xlate_json(const char* sub, int size = 1 << 20) {
  std::vector<char> buf(static_cast<size_t>(size) + 1, '\0');
  const int n = text_xlate_debug_json(sub, buf.data(), size);
  return std::string(buf.data(), static_cast<size_t>(n > 0 ? n : 0));
}

inline void put_bytes(uint32_t addr, const std::vector<uint8_t>& bytes) {
  uint8_t* ram = memory_get_ram_ptr();
  for (size_t i = 0; i < bytes.size(); ++i) ram[(addr + i) & g_psx_ram_mask & 0x1FFFFFFFu] = bytes[i];
}

inline std::vector<uint8_t> get_bytes(uint32_t addr, size_t n) {
  const uint8_t* ram = memory_get_ram_ptr();
  std::vector<uint8_t> out(n);
  for (size_t i = 0; i < n; ++i) out[i] = ram[(addr + i) & g_psx_ram_mask & 0x1FFFFFFFu];
  return out;
}

// A translation folder (base/translations) and a clean translator.
class XlateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : {"PSX_LANG", "PSX_XLATE_CAPTURE", "PSX_XLATE_ALLOW_NUL", "PSX_XLATE_LE", "PSX_XLATE_SCRATCH"})
      unsetenv(v);
    boot_ram();
    text_xlate_reset_for_tests();
    base_ = make_temp_dir();
    ASSERT_FALSE(base_.empty());
    fs::create_directories(dir());
  }
  void TearDown() override {
    text_xlate_reset_for_tests();
    std::error_code ec;
    fs::remove_all(base_, ec);
  }
  fs::path dir() const { return base_ / "translations"; }
  void file(const std::string& name, const std::string& text) { write_text(dir() / name, text); }
  // text_xlate_init, and what it wrote to standard error.
  std::string init(const char* lang) {
    testing::internal::CaptureStderr();
    text_xlate_init(base_.string().c_str(), lang);
    return testing::internal::GetCapturedStderr();
  }
  // One dispatch with a0..a3 as given and the stack at sp; the registers
  // after it.
  std::vector<uint32_t> dispatch(std::vector<uint32_t> args, uint32_t sp = 0x801FFF00u) {
    CPUState cpu{};
    for (size_t i = 0; i < args.size() && i < 4; ++i) cpu.gpr[4 + i] = args[i];
    cpu.gpr[PSX_R_SP] = sp;
    cpu.gpr[PSX_R_RA] = 0x80012344u;
    text_xlate_on_dispatch(&cpu, 0x80012000u);
    return {cpu.gpr[4], cpu.gpr[5], cpu.gpr[6], cpu.gpr[7]};
  }
  fs::path base_;
};

// Shift-JIS of "あいうえ" (four hiragana) and of "テスト" (katakana).
inline const std::vector<uint8_t> kAiue = {0x82, 0xA0, 0x82, 0xA2, 0x82, 0xA4, 0x82, 0xA6};
inline const std::vector<uint8_t> kTesuto = {0x83, 0x65, 0x83, 0x58, 0x83, 0x67};

}  // namespace xlatefix
