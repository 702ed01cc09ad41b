// Identification of a cartridge-style game file: its CRC-32, SHA-256 and
// SHA-1 against the fingerprints the game record gives, with the archive
// check for a file chosen by mistake. Disc consoles leave this to the
// host's disc check.
#include "launcher/launcher_model_identify.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "launcher/launcher_model_files.h"
#include "launcher/launcher_model_report.h"
#include "launcher/services/kelvaneui_hash.h"

namespace {

// Writes from the text's present end, so out must already hold a terminated text shorter than
// size. A piece that doesn't fit is cut, and nothing is written once only the terminator's byte is
// left.
void appendf(char* out, size_t size, const char* format, ...) {
  const size_t len = std::strlen(out);
  if (size - len <= 1) return;
  va_list args;
  va_start(args, format);
  std::vsnprintf(out + len, size - len, format, args);
  va_end(args);
}

const char* word(const LauncherModel* m) {
  return m->profile && m->profile->media_word ? m->profile->media_word : "ROM";
}

// Tells "nothing to compare" (state 2) from "compared and different" (state 4). Without it, a
// record that gives no fingerprints would pass every test in lm_identify_rom.
bool gives_fingerprints(const LauncherModel* m) {
  return m->has_rom_crc || m->rom_sha256_count || m->rom_sha1_count;
}

}  // namespace

void lm_note_archive(LauncherModel* m, const char* kind) {
  m->rom_state = 5;
  std::snprintf(m->rom_note, sizeof m->rom_note,
                "This is a %s archive, not a %s. Extract it first, then select the %s file that was inside.", kind,
                word(m), word(m));
}

// Names one fingerprint only: SHA-256 before SHA-1 before CRC-32, and the first entry of a list
// even when several are accepted. out is emptied first, so it stays a valid text on the paths that
// find nothing.
void lm_rom_requirement(const LauncherModel* m, char* out, size_t size) {
  if (!out || !size) return;
  out[0] = 0;
  if (!m) return;
  if (m->rom_sha256_count) {
    char hex[65];
    // Each pass writes two digits and a terminator that the next pass overwrites; the last
    // terminator lands in hex[64], hence 65 bytes.
    for (int i = 0; i < 32; ++i) std::snprintf(hex + 2 * i, 3, "%02x", m->rom_sha256[0][i]);
    std::snprintf(out, size, "the ROM it was built from (SHA-256 %s)", hex);
  } else if (m->rom_sha1_count && m->rom_sha1[0]) {
    std::snprintf(out, size, "the ROM it was built from (SHA-1 %s)", m->rom_sha1[0]);
  } else if (m->has_rom_crc) {
    std::snprintf(out, size, "the ROM it was built from (CRC32 %08X)", m->rom_crc);
  }
}

void lm_identify_rom(LauncherModel* m, const unsigned char* data, size_t size) {
  if (!m || !data) return;
  size_t skip = 0;
  // The NES mark is tested first, so such a file loses 16 bytes even when its size also fits the
  // 512 rule. A file of 524800 bytes leaves 512 over after whole kilobytes, so 524288 are hashed.
  // The outer test ensures skip never exceeds size.
  if (size % 1024 == 512 || size > 16) {
    if (size >= 4 && data[0] == 'N' && data[1] == 'E' && data[2] == 'S' && data[3] == 0x1A) skip = 16;
    else if (size % 1024 == 512) skip = 512;
  }
  const unsigned char* body = data + skip;
  const size_t n = size - skip;
  uint8_t sha256[32], sha1[20];
  kelvaneui_sha256_compute(body, n, sha256);
  kelvaneui_sha1_compute(body, n, sha1);
  const uint32_t crc = kelvaneui_crc32_compute(body, n);
  for (int i = 0; i < 32; ++i) std::snprintf(m->rom_sha256_hex + 2 * i, 3, "%02x", sha256[i]);
  std::snprintf(m->rom_crc32_hex, sizeof m->rom_crc32_hex, "%08X", crc);
  kelvaneui_sha1_hex(sha1, m->rom_sha1_hex);

  m->rom_crc_match = m->has_rom_crc && m->rom_crc == crc;
  m->rom_sha256_match = 0;
  // One equal entry is enough within a list, and its position doesn't matter.
  for (uint64_t i = 0; i < m->rom_sha256_count; ++i)
    if (std::memcmp(m->rom_sha256[i], sha256, 32) == 0) m->rom_sha256_match = 1;
  m->rom_sha1_match = 0;
  for (uint64_t i = 0; i < m->rom_sha1_count; ++i)
    if (m->rom_sha1[i] && m->rom_sha1[i][0] && lps_streq_ci(m->rom_sha1[i], m->rom_sha1_hex)) m->rom_sha1_match = 1;

  // Every kind of fingerprint the record gives has to match. With a CRC and two SHA-1 entries, the
  // CRC must be equal and so must one of the two SHA-1 texts.
  const bool satisfied = gives_fingerprints(m) && (!m->has_rom_crc || m->rom_crc_match) &&
                         (!m->rom_sha256_count || m->rom_sha256_match) && (!m->rom_sha1_count || m->rom_sha1_match);
  char requirement[640];
  lm_rom_requirement(m, requirement, sizeof requirement);
  const char* title = m->title && *m->title ? m->title : "This game";
  if (satisfied) {
    m->rom_state = 1;
    return;
  }
  // Comes after the match, so a file with the right fingerprints is accepted whatever its bytes
  // resemble, and before the state 2 exit, so an archive is reported even when there is nothing to
  // compare.
  if (const char* kind = lm_archive_kind(data, size)) {
    lm_note_archive(m, kind);
    return;
  }
  if (!gives_fingerprints(m)) {
    m->rom_state = 2;
    return;
  }
  m->rom_state = 4;
  char described[512] = {};
  // The description counts only when the callback reports success and leaves some text; otherwise
  // the general wording below is used.
  if (m->rom_describe && m->rom_describe(m->rom_describe_user, m->rom_path, described, sizeof described) && described[0])
    std::snprintf(m->rom_note, sizeof m->rom_note, "This file matches no known dump. %s %s needs %s.", described, title,
                  requirement);
  else
    std::snprintf(m->rom_note, sizeof m->rom_note,
                  "This file matches no known dump: it may be another revision or region, a hack, a translation or "
                  "a bad dump. %s needs %s.",
                  title, requirement);
  if (m->fingerprint_note && *m->fingerprint_note) appendf(m->rom_note, sizeof m->rom_note, " %s", m->fingerprint_note);
}

void lm_read_and_identify(LauncherModel* m) {
  if (!m || !m->rom_path[0]) return;
  unsigned char* data = nullptr;
  uint64_t size64 = 0;
  if (m->rom_read) {
    if (m->rom_read(m->rom_io_user, m->rom_path, &data, &size64) && data && size64) {
      // Bytes shifted right by 17 are megabits: 524288 bytes show as 0.50 MB and 4 Mbit.
      std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%llu Mbit)",
                    static_cast<double>(size64) / (1 << 20), static_cast<unsigned long long>(size64 >> 17));
      lm_identify_rom(m, data, static_cast<size_t>(size64));
    } else {
      m->rom_state = 6;
      kelvane_copy_text(m->rom_note, sizeof m->rom_note, "This file could not be read.");
    }
    // Runs after a failed read too, since the callback may have set data before it gave up. The
    // buffer goes back to the record's own rom_free, not to std::free.
    if (data) m->rom_free(m->rom_io_user, data);
    return;
  }
  // This open only separates the two messages: a file that can't be opened may be gone, while one
  // that opens and then fails below is unreadable.
  FILE* f = std::fopen(m->rom_path, "rb");
  if (!f) {
    m->rom_state = 6;
    kelvane_copy_text(m->rom_note, sizeof m->rom_note, "This file could not be opened. It may have been moved or deleted.");
    return;
  }
  std::fclose(f);
  size_t size = 0;
  if (!lm_read_whole_file(m->rom_path, &data, &size)) {
    m->rom_state = 6;
    kelvane_copy_text(m->rom_note, sizeof m->rom_note, "This file could not be read.");
    return;
  }
  // An empty file still comes with a one-byte allocation, so this branch runs on to the free at
  // the end instead of returning.
  if (size == 0) {
    m->rom_state = 6;
    kelvane_copy_text(m->rom_note, sizeof m->rom_note, "This file is empty.");
  } else {
    std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%zu Mbit)", static_cast<double>(size) / (1 << 20),
                  size >> 17);
    lm_identify_rom(m, data, size);
  }
  std::free(data);
}
