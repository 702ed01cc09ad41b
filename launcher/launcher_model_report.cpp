// Disc slots and the game-file report of the launcher model: read-only
// queries the game page draws from, plus the slot labels and the reveal
// pair of the disc note, which this file owns.
#include "launcher/launcher_model_report.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_discs.h"

namespace {

// A null or empty media word falls back to "ROM", so the %s in the headline formats gets real
// text.
const char* word(const LauncherModel* m) { return m->media_word && *m->media_word ? m->media_word : "ROM"; }

// Keeps len equal to the characters stored, without the terminator, and below size. vsnprintf
// returns the length it wanted, so a cut write is clamped: with size 10 and len 6, an 8-character
// text stores 3 characters and len becomes 9, not 14. Later calls then return at once, which lets
// the report append without checking for room.
void appendf(char* out, size_t size, size_t* len, const char* format, ...) {
  if (*len + 1 >= size) return;
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(out + *len, size - *len, format, args);
  va_end(args);
  if (n > 0) *len = *len + static_cast<size_t>(n) < size ? *len + static_cast<size_t>(n) : size - 1;
}

// The mismatch note when the disc is not of this build's set, else empty.
bool mismatch_note(const LauncherModel* m, char* buf, size_t size) {
  // Needs a size of at least 1, which both callers ensure. Clearing first leaves an empty string
  // on the early return.
  buf[0] = 0;
  if (!m->rom_loaded || m->disc_roster_match != 2) return false;
  const bool found = m->disc_serial[0], expected = m->disc_roster_serials[0];
  if (found && expected)
    std::snprintf(buf, size, "This disc is %s. This build needs %s.", m->disc_serial, m->disc_roster_serials);
  else if (found)
    std::snprintf(buf, size, "This disc is %s. This build is made for another disc.", m->disc_serial);
  else if (expected)
    std::snprintf(buf, size, "No serial was found on this disc. This build needs %s.", m->disc_roster_serials);
  // With neither serial present no branch above writes anything, so the result is false even
  // though the roster match is 2.
  return buf[0] != 0;
}

}  // namespace

// Each signature is compared only when enough bytes are present, so a short buffer is never read
// past its end; two bytes are enough for gzip but not for the others. The names are string
// literals and must not be freed.
const char* lm_archive_kind(const unsigned char* d, size_t n) {
  if (!d) return nullptr;
  // The last two bytes are accepted only as pairs: 3 with 4 passes, 3 with 6 does not.
  if (n >= 4 && d[0] == 'P' && d[1] == 'K' &&
      ((d[2] == 3 && d[3] == 4) || (d[2] == 5 && d[3] == 6) || (d[2] == 7 && d[3] == 8)))
    return "ZIP";
  static const unsigned char k7z[6] = {0x37, 0x7A, 0xBC, 0xAF, 0x27, 0x1C};
  static const unsigned char kRar[6] = {'R', 'a', 'r', '!', 0x1A, 0x07};
  if (n >= 6 && std::memcmp(d, k7z, 6) == 0) return "7-Zip";
  if (n >= 6 && std::memcmp(d, kRar, 6) == 0) return "RAR";
  if (n >= 2 && d[0] == 0x1F && d[1] == 0x8B) return "gzip";
  return nullptr;
}

int launcher_model_disc_count(const LauncherModel* m) { return m ? m->disc_count : 0; }

int launcher_model_disc_selected(const LauncherModel* m) {
  if (!m || m->disc_count <= 0) return -1;
  // Clamps the answer without changing the stored selection: with 3 discs, a stored 7 gives 2 and
  // a stored -2 gives 0.
  return m->disc_selected < 0 ? 0 : m->disc_selected >= m->disc_count ? m->disc_count - 1 : m->disc_selected;
}

int launcher_model_disc_number(const LauncherModel* m, int slot) {
  if (!m || !m->disc_roster || slot < 0 || slot >= m->disc_count) return 0;
  // A roster number of zero or less falls back to the position counted from 1, so slot 0 becomes
  // disc 1. That leaves 0 free to mean an invalid slot.
  return m->disc_roster[slot].number > 0 ? m->disc_roster[slot].number : slot + 1;
}

// The model is not const because a missing label is built in its disc_labels entry for the slot.
// Each slot has its own buffer, so asking for another slot's label does not overwrite this one.
const char* launcher_model_disc_label(LauncherModel* m, int slot) {
  if (!m || !m->disc_roster || slot < 0 || slot >= m->disc_count) return "";
  const char* label = m->disc_roster[slot].label;
  if (label && *label) return label;
  std::snprintf(m->disc_labels[slot], sizeof m->disc_labels[0], "Disc %d", launcher_model_disc_number(m, slot));
  return m->disc_labels[slot];
}

const char* launcher_model_disc_path(const LauncherModel* m, int slot) {
  if (!m || !m->disc_roster) return "";
  return launcher_model_disc_slot_path(m, slot);
}

// Works on the roster's own path and returns a pointer into it, not a copy. Both separators count,
// so "a/b\c.cue" gives "c.cue", and a path ending in a separator gives an empty name.
const char* launcher_model_disc_suggested_name(const LauncherModel* m, int slot) {
  if (!m || !m->disc_roster || slot < 0 || slot >= m->disc_count) return "";
  const char* path = m->disc_roster[slot].path;
  if (!path || !*path) return "";
  const char* name = path;
  for (const char* p = path; *p; ++p)
    if (*p == '/' || *p == '\\') name = p + 1;
  return name;
}

// Opens the file anew on each call, so a file that was moved or deleted since is noticed. The
// result says only that it can be opened for reading; its contents are not examined.
int launcher_model_disc_ready(const LauncherModel* m, int slot) {
  const char* path = launcher_model_disc_path(m, slot);
  FILE* f = *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return 0;
  std::fclose(f);
  return 1;
}

const char* launcher_model_rom_path(const LauncherModel* m) { return m ? m->rom_path : ""; }

// A non-empty patched path wins over the chosen file, with no test here that the patched file
// exists.
const char* launcher_model_effective_rom_path(const LauncherModel* m) {
  if (!m) return "";
  return m->patched_rom_path[0] ? m->patched_rom_path : m->rom_path;
}

bool launcher_model_rom_verified(const LauncherModel* m) { return m && m->rom_loaded && m->rom_state == 1; }

// Returns what snprintf returns: the length of the full headline, which can exceed what fitted in
// buf.
int launcher_model_rom_headline(const LauncherModel* m, char* buf, size_t size) {
  if (!m || !buf || !size) return 0;
  static const char* const kFormats[7] = {nullptr,          "%s verified",         "%s not verified", "Wrong %s",
                                          "%s not recognized", "Archive, not a %s", "%s unreadable"};
  // States 1 to 6 decide the wording alone; rom_loaded matters only for other values. The range
  // test also keeps the null entry at index 0 from being used as a format. State 3 with the word
  // "ROM" gives "Wrong ROM".
  const char* format = m->rom_state >= 1 && m->rom_state <= 6 ? kFormats[m->rom_state]
                       : m->rom_loaded                        ? "%s not recognized"
                                                              : "No %s loaded";
  return std::snprintf(buf, size, format, word(m));
}

// Returns the characters actually stored, so a small buffer yields a shortened but terminated
// report.
size_t launcher_model_rom_report(const LauncherModel* m, char* out, size_t size) {
  if (!m || !out || !size) return 0;
  out[0] = 0;
  size_t len = 0;
  char headline[64];
  launcher_model_rom_headline(m, headline, sizeof headline);
  appendf(out, size, &len, "%s: %s\n", m->title ? m->title : "", headline);
  appendf(out, size, &len, "File: %s\n", m->rom_loaded ? m->rom_path : "(none)");
  // The SHA-256 text stands for all three checksums: when it is empty, the SHA-1 and CRC32 lines
  // are left out too.
  if (m->rom_sha256_hex[0]) {
    appendf(out, size, &len, "SHA-256: %s\n", m->rom_sha256_hex);
    appendf(out, size, &len, "SHA-1: %s\n", m->rom_sha1_hex);
    appendf(out, size, &len, "CRC32: %s\n", m->rom_crc32_hex);
  }
  if (m->rom_identified_as[0]) appendf(out, size, &len, "Identified as: %s\n", m->rom_identified_as);
  // The requirement line belongs to the cartridge fingerprints, which this
  // build's game record does not carry.
  if (m->rom_note[0]) appendf(out, size, &len, "%s\n", m->rom_note);
  return len;
}

// Not the opposite of launcher_model_disc_serial_refused: a disc without a serial whose match is
// not 2 gets false from both. They can never both be true, since they need opposite roster match
// results.
bool launcher_model_disc_serial_ok(const LauncherModel* m) {
  return m && m->disc_serial[0] && m->disc_roster_match != 2;
}

bool launcher_model_disc_serial_refused(const LauncherModel* m) {
  return m && m->rom_loaded && m->disc_verdict == 3 && m->disc_roster_match == 2;
}

// The mismatch note takes precedence over the check note. is_mismatch is cleared before any
// return, so the caller need not initialise it. Without a usable buffer the result is a literal
// empty string, otherwise buf itself.
const char* launcher_model_disc_note(const LauncherModel* m, char* buf, size_t size, int* is_mismatch) {
  if (is_mismatch) *is_mismatch = 0;
  if (!buf || !size) return "";
  buf[0] = 0;
  if (!m || !m->rom_loaded) return buf;
  if (mismatch_note(m, buf, size)) {
    if (is_mismatch) *is_mismatch = 1;
    return buf;
  }
  // With netplay present and the disc not accepted for it, the check note is shown whatever the
  // verdict. Otherwise only verdicts 1 and 2 show it, so a verdict of 3 leaves buf empty here.
  if (m->netplay_present && m->disc_check_note[0] && !m->disc_netplay_ok) kelvane_copy_text(buf, static_cast<int>(size), m->disc_check_note);
  // A disc that passed its check may still lack something (a cue whose
  // audio tracks are missing boots from its data file alone).
  else if (m->disc_check_note[0] && (m->disc_verdict == 1 || m->disc_verdict == 2))
    kelvane_copy_text(buf, static_cast<int>(size), m->disc_check_note);
  return buf;
}

// Changes state on each call, so call it once per intended step. A new note returns 1 and sets the
// count to 1, the next call with the same note returns 1 and drops it to 0, and later calls return
// 0. When the mismatch goes away the stored text is cleared, so the same note starts over if it
// returns.
int launcher_model_disc_note_reveal(LauncherModel* m) {
  if (!m) return 0;
  char note[256];
  if (!mismatch_note(m, note, sizeof note)) {
    m->reveal_text[0] = 0;
    m->reveal_count = 0;
    return 0;
  }
  // reveal_text must be able to hold the whole note; a shortened copy would never compare equal
  // and each call would count as a new note.
  if (std::strcmp(note, m->reveal_text) != 0) {
    kelvane_copy_text(m->reveal_text, sizeof m->reveal_text, note);
    m->reveal_count = 1;
    return 1;
  }
  if (m->reveal_count > 0) {
    --m->reveal_count;
    return 1;
  }
  return 0;
}

// Returns the change to add to the scroll position, positive towards the bottom, or 0 when no move
// is needed.
float launcher_model_scroll_into_view(float item_top, float item_bottom, float view_top, float view_bottom,
                                      float margin) {
  const float t = item_top - margin, b = item_bottom + margin;
  if (b > view_bottom) {
    // The padded item already starts at or above the view and runs past its bottom, so moving
    // further down would only hide more of its top.
    if (t - view_top <= 0) return 0;
    // The smaller move wins, so the top is never pushed out to reveal the bottom. With a view of 0
    // to 100 and margin 10, an item at 90 to 120 moves by 30, while a tall one at 50 to 200 moves
    // by 40 instead of 110.
    return b - view_bottom < t - view_top ? b - view_bottom : t - view_top;
  }
  return t < view_top ? t - view_top : 0;
}
