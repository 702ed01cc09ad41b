// The game password record. Its check byte is an 8-bit fold of the digits
// (seed 0x5A, multiplier 0x1D); writer and reader share the pair. Files are
// rewritten whole through the atomic replacement, so a crash never leaves
// a save file half written.
#include "launcher/launcher_model_password.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model_files.h"
#include "platform/file.h"

namespace {

constexpr uint8_t kSeed = 0x5A;
constexpr uint8_t kMultiplier = 0x1D;
// The layout is 8 magic bytes, a byte that must be 1, 12 digits and the check byte: 8 + 1 + 12 + 1
// = 22.
constexpr size_t kRecordBytes = 22;
const char kMagic[8] = {'T', 'R', 'W', 'P', 'A', 'S', 'S', 0};

long save_offset(const LauncherModel* m) { return m->password_save_offset > 0 ? m->password_save_offset : 0; }

}  // namespace

// Folds the digits in order, so swapping two of them generally changes the result. With 1 and 1
// first: 0x01 ^ 0x5A = 0x5B, times 0x1D keeps the low byte 0x4F, and ^ 0x01 gives 0x4E.
uint8_t lm_password_check(const uint8_t d[12]) {
  uint8_t v = static_cast<uint8_t>(d[0] ^ kSeed);
  for (int i = 1; i < 12; ++i) v = static_cast<uint8_t>(static_cast<uint8_t>(v * kMultiplier) ^ d[i]);
  return v;
}

void launcher_model_password_reload(LauncherModel* m) {
  if (!m) return;
  // Cleared before anything is read, so a missing file or a failed check leaves an empty password
  // instead of the previous one.
  m->password_text[0] = 0;
  // A save path takes precedence: the text file isn't tried even when the record turns out
  // invalid.
  if (m->password_save_path && *m->password_save_path) {
    FILE* f = std::fopen(m->password_save_path, "rb");
    if (!f) return;
    uint8_t r[kRecordBytes];
    const bool placed = save_offset(m) == 0 || std::fseek(f, save_offset(m), SEEK_SET) == 0;
    const size_t got = placed ? std::fread(r, 1, sizeof r, f) : 0;
    std::fclose(f);
    if (got != sizeof r || std::memcmp(r, kMagic, 8) != 0 || r[8] != 1) return;
    // Digits are stored as the numbers 1 to 8, not as characters, and are range-checked before the
    // check byte is compared.
    for (int i = 0; i < 12; ++i)
      if (r[9 + i] < 1 || r[9 + i] > 8) return;
    if (lm_password_check(r + 9) != r[21]) return;
    std::snprintf(m->password_text, sizeof m->password_text, "%u%u%u%u-%u%u%u%u-%u%u%u%u", r[9], r[10], r[11], r[12],
                  r[13], r[14], r[15], r[16], r[17], r[18], r[19], r[20]);
    return;
  }
  if (m->password_text_path && *m->password_text_path) {
    FILE* f = std::fopen(m->password_text_path, "r");
    if (!f) return;
    if (!std::fgets(m->password_text, sizeof m->password_text, f)) m->password_text[0] = 0;
    std::fclose(f);
    size_t n = std::strlen(m->password_text);
    while (n && (m->password_text[n - 1] == '\n' || m->password_text[n - 1] == '\r')) m->password_text[--n] = 0;
  }
}

void launcher_model_password_commit(LauncherModel* m, const char* text) {
  if (!m) return;
  if (m->password_save_path && *m->password_save_path) {
    if (!text || !*text) return;
    uint8_t digits[12];
    int count = 0;
    for (const char* p = text; *p; ++p) {
      if (*p == '\t' || *p == '\n' || *p == '\r' || *p == ' ' || *p == '-') continue;
      // The count test refuses a thirteenth digit before it could be written past the array.
      if (*p < '1' || *p > '8' || count == 12) return;
      digits[count++] = static_cast<uint8_t>(*p - '0');
    }
    if (count != 12) return;
    const size_t offset = static_cast<size_t>(save_offset(m));
    size_t required = m->password_save_size > 0 ? static_cast<size_t>(m->password_save_size) : 2048;
    // Grows the file when the record wouldn't fit: at offset 2040 with 2048 bytes, 2061 is past
    // the end, so 2062 are required.
    if (offset + 21 >= required) required = offset + 22;
    unsigned char* data = nullptr;
    size_t size = 0;
    std::vector<uint8_t> file;
    if (lm_read_whole_file(m->password_save_path, &data, &size)) {
      file.assign(data, data + size);
      std::free(data);
    }
    // This can lengthen the file but not shorten it, so bytes after the record are kept.
    if (file.size() < required) file.resize(required, 0);
    std::memcpy(file.data() + offset, kMagic, 8);
    file[offset + 8] = 1;
    std::memcpy(file.data() + offset + 9, digits, 12);
    file[offset + 21] = lm_password_check(digits);
    if (!plat_file_replace_atomic(m->password_save_path, file.data(), file.size(), nullptr, nullptr)) return;
    // Reading back makes the shown text match the stored record, in groups of four whatever
    // spacing was typed.
    launcher_model_password_reload(m);
    return;
  }
  if (m->password_text_path && *m->password_text_path) {
    // The text form takes the line without a digit check; null or empty text writes a blank line,
    // which reads back as no password.
    std::string line = std::string(text ? text : "") + "\n";
    if (!plat_file_replace_atomic(m->password_text_path, line.data(), line.size(), nullptr, nullptr)) return;
    launcher_model_password_reload(m);
  }
}
