// Save-state slots: where states live on disk and how one slot is found
// again (its folder, its scope of disc and mod plan, its file names), the
// questions menus ask about a slot, the thumbnail beside each state and the
// one-time move of states from the old flat folder into per-BIOS folders.
// Every file written here replaces its predecessor in one step, and a save
// replaces the slot's files together: the state, its thumbnail and its
// texture residency are all new or all as they were, also when the program
// is killed half-way (the next start completes or discards the save).
#include <sys/stat.h>

#include <cctype>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/log.h"
#include "core/netplay_hooks.h"
#include "gpu/gpu.h"
#include "platform/file.h"
#include "saves/boot_state.h"
#include "saves/savestate.h"

namespace fs = std::filesystem;

namespace {

// Room for one full slot path. The folder alone can take 511 characters and the mod token 70, so a
// very long folder can still exceed it; savestate_slot_file_path then fails instead of handing out
// a cut name.
constexpr size_t kPathBytes = 600;
// Upper bound for a state read into memory. read_file tests it against the size on disk before it
// allocates, so a larger file is refused like a missing one.
constexpr uint64_t kMaxSlotFile = 16u * 1024 * 1024;
constexpr int kRosterMax = 8;
constexpr const char* kMarker = ".pst_bios_isolated";

// The one set of settings behind all slot functions. Paths are not stored: they are built from
// dir, entry_pc, disc and content_token at the time of use, so a change to one of these redirects
// the next read or write at once.
struct Slots {
  int configured = 0;
  uint32_t bios_checksum = 0;
  uint32_t entry_pc = 0;
  char bios_token[32] = {};
  uint32_t openbios_wordsum = 0;
  char root[512] = {};
  char dir[512] = {};
  // 0 means a single-disc game: names then carry no disc part and no other disc is searched.
  int disc = 0;
  int roster[kRosterMax] = {};
  int roster_count = 0;
  // Stored inverted, so the zero default lets a slot be found on another disc.
  int cross_disc_off = 0;
  // 0 after a malformed mod fingerprint. usable() is then false and the slots stay closed, so
  // states of an unknown mod plan do not land among the unmodded ones.
  int content_valid = 1;
  // "_mods_" (6) plus 64 hex digits plus the terminator makes 71; empty without mods.
  char content_token[71] = {};
  int title_blocked = 0;
};
Slots s_slots;

// Cuts text that is too long and turns null into an empty string; the result is terminated either
// way.
void copy_text(char* dst, size_t size, const char* src) {
  std::snprintf(dst, size, "%s", src ? src : "");
}

bool is_sep(char c) { return c == '/' || c == '\\'; }

// Creates the folder and every folder above it; failures are left to the
// file operation that follows.
void ensure_dir(const char* path) {
  if (!path || !*path) return;
  char p[512];
  copy_text(p, sizeof p, path);
  size_t n = std::strlen(p);
  while (n > 1 && is_sep(p[n - 1])) p[--n] = '\0';
  // Runs on the local copy, so the caller's path keeps its own separators.
  for (size_t i = 0; i < n; ++i)
    if (p[i] == '\\') p[i] = '/';
  std::error_code ec;
  fs::create_directories(p, ec);
}

bool usable() { return s_slots.configured && s_slots.content_valid; }

// Accepts regular files only, so a folder with a slot's name does not count. The time is in whole
// seconds; both outputs may be null and stay untouched when the function fails.
bool file_size(const char* path, uint64_t* size, uint64_t* mtime) {
  struct stat st;
  if (stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (size) *size = static_cast<uint64_t>(st.st_size);
  if (mtime) *mtime = static_cast<uint64_t>(st.st_mtime);
  return true;
}

// An empty file counts as no state. mtime may have been written even then, so callers must go by
// the return value.
bool slot_present(unsigned slot, int disc, uint64_t* mtime) {
  char path[kPathBytes];
  uint64_t size = 0;
  return savestate_slot_file_path(slot, disc, "pst", path, sizeof path) && file_size(path, &size, mtime) && size > 0;
}

// The disc a slot's state was saved on (0: the name has no disc part).
int choose_disc(unsigned slot) {
  // The current disc wins whenever it has a state. Otherwise the newest state among the roster's
  // other discs is taken: on disc 1 with roster 1, 2, 3 and times 100 for disc 2 and 250 for disc
  // 3, the answer is 3. It stays 0 when nothing is found, when the search is switched off and
  // during netplay.
  if (s_slots.disc <= 0) return 0;
  if (slot_present(slot, s_slots.disc, nullptr)) return s_slots.disc;
  if (s_slots.cross_disc_off || psx_netplay_active()) return 0;
  int best = 0;
  uint64_t best_time = 0;
  for (int i = 0; i < s_slots.roster_count; ++i) {
    const int d = s_slots.roster[i];
    uint64_t t = 0;
    if (d == s_slots.disc || !slot_present(slot, d, &t)) continue;
    // Testing best first lets a state with time 0 be chosen. The strict comparison keeps the
    // earlier roster entry when two times are equal.
    if (!best || t > best_time) best = d, best_time = t;
  }
  return best;
}

// Turns "no disc found" into the current disc, so callers still get a definite path to test; for
// an empty slot that file is simply not there.
int chosen_or_current(unsigned slot) {
  const int d = savestate_slot_disc(slot);
  return d ? d : s_slots.disc;
}

// The result is a malloc block that the caller releases with free. The outputs are set on success
// alone.
bool read_file(const char* path, uint64_t max, void** data_out, uint64_t* len_out) {
  uint64_t size = 0;
  if (!file_size(path, &size, nullptr) || size == 0 || size > max) return false;
  std::vector<uint8_t> bytes;
  bool more = false;
  // The size is compared again after reading, because the file may have shrunk since it was
  // measured; a short state is refused rather than passed on.
  if (psx::read_file_head(path, static_cast<size_t>(size), &bytes, &more, nullptr) != 0 || bytes.size() != size)
    return false;
  void* buf = std::malloc(bytes.size());
  if (!buf) return false;
  std::memcpy(buf, bytes.data(), bytes.size());
  *data_out = buf;
  *len_out = bytes.size();
  return true;
}

// Reads exactly the disc it is given, without a search. The outputs are cleared first, so after a
// failure the caller holds null and 0 and may still call free.
bool read_slot_for_disc(unsigned slot, int disc, void** data_out, uint64_t* len_out) {
  *data_out = nullptr;
  *len_out = 0;
  char path[kPathBytes];
  if (!usable() || slot > SAVESTATE_SLOT_MAX || !savestate_slot_file_path(slot, disc, "pst", path, sizeof path))
    return false;
  return read_file(path, kMaxSlotFile, data_out, len_out);
}

// Byte by byte, so the files mean the same on a host of either byte order: the bytes 78 56 34 12
// give 0x12345678, and put32 writes them back in that order.
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
void put32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// "state_", one to eight hex digits, "_slot", two digits, ".pst".
bool legacy_name(const std::string& n) {
  // The length test comes first because the compare at size - 4 needs at least four characters.
  if (n.size() < 16 || n.compare(0, 6, "state_") != 0 || n.compare(n.size() - 4, 4, ".pst") != 0) return false;
  size_t i = 6, digits = 0;
  while (i < n.size() && std::isxdigit(static_cast<unsigned char>(n[i]))) ++i, ++digits;
  if (digits < 1 || digits > 8 || n.compare(i, 5, "_slot") != 0) return false;
  i += 5;
  // The exact length is tested before the two digits are read, which keeps n[i + 1] inside the
  // string. In "state_1F_slot03.pst" i is 13 here and 13 + 2 + 4 equals the 19 characters. Names
  // with a disc, mod or quick part do not fit and are not moved.
  return i + 2 + 4 == n.size() && std::isdigit(static_cast<unsigned char>(n[i])) &&
         std::isdigit(static_cast<unsigned char>(n[i + 1]));
}

// The result of the write is not looked at: without a marker the next configure scans the root
// again, and states already moved are no longer there to be found.
void write_marker(const fs::path& root, int moved, int skipped) {
  char text[128];
  const int n = std::snprintf(text, sizeof text, "tavrun-pst-bios-isolated-v1\nmoved=%d\nskipped=%d\n", moved, skipped);
  plat_file_replace_atomic((root / kMarker).c_str(), text, static_cast<size_t>(n), nullptr, nullptr);
}

// Moves the flat states of older versions into the folder of the BIOS that
// made them; runs once per root (the marker says it ran).
void migrate_legacy_pst_by_bios(uint32_t openbios_wordsum) {
  if (!s_slots.root[0]) return;
  const fs::path root = s_slots.root;
  std::error_code ec;
  if (fs::exists(root / kMarker, ec)) return;
  ensure_dir(s_slots.root);
  // The names are collected before any file is moved, since a directory iterator need not give a
  // steady view of a folder that changes under it.
  std::vector<std::string> names;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() > 10 && n.compare(0, 6, "state_") == 0 && n.compare(n.size() - 4, 4, ".pst") == 0)
      names.push_back(n);
  }
  int moved = 0, skipped = 0;
  for (const std::string& n : names) {
    const fs::path from = root / n;
    // Names that fail the strict test are left where they are and are counted neither as moved nor
    // as skipped.
    if (!legacy_name(n) || fs::is_directory(from, ec)) continue;
    std::vector<uint8_t> head;
    const char* token = "scph1001";
    // The first twelve bytes decide the folder: the magic, a second word of 11 or 12, and a third
    // equal to openbios_wordsum. A short, unreadable or different header leaves the default token.
    // The test for 0 keeps a header holding 0 from matching when no word sum is known.
    if (psx::read_file_head(from, 12, &head, nullptr, nullptr) == 0 && head.size() == 12 &&
        le32(head.data()) == BOOT_STATE_MAGIC && (le32(head.data() + 4) == 11 || le32(head.data() + 4) == 12) &&
        openbios_wordsum != 0 && le32(head.data() + 8) == openbios_wordsum)
      token = "openbios";
    const fs::path folder = root / token;
    ensure_dir(folder.c_str());
    const fs::path to = folder / n;
    // A state already in the target folder is not overwritten; the flat file stays beside the new
    // folders and counts as skipped.
    if (fs::exists(to, ec)) {
      ++skipped;
      continue;
    }
    fs::rename(from, to, ec);
    if (ec) ++skipped;
    else ++moved;
  }
  // Written also when some states were skipped, so those stay in the flat folder and are not tried
  // again.
  write_marker(root, moved, skipped);
  if (moved || skipped) {
    psx_log_progress("tavrun: savestate BIOS isolate \xE2\x80\x94 migrated %d legacy .pst (skipped %d) under %s", moved,
                     skipped, s_slots.root);
    std::fflush(stdout);
  }
}

// A multi-disc game lists only states whose names say their disc.
void note_unscoped_legacy_states() {
  std::error_code ec;
  int count = 0;
  for (fs::directory_iterator it(s_slots.dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.compare(0, 6, "state_") != 0 || n.size() < 10 || n.compare(n.size() - 4, 4, ".pst") != 0) continue;
    const size_t d = n.find("_disc");
    // A digit must follow "_disc": "state_80010000_disc2_slot01.pst" passes, while
    // "state_80010000_slot01.pst" is counted.
    if (d != std::string::npos && d + 5 < n.size() && std::isdigit(static_cast<unsigned char>(n[d + 5]))) continue;
    ++count;
  }
  if (count) {
    psx_log_progress(
        "tavrun: %d savestate(s) in %s predate per-disc naming and are not listed; nothing in them says which disc "
        "they were taken on, so rename with the disc token to use one.",
        count, s_slots.dir);
    std::fflush(stdout);
  }
}

// The thumbnail file of the displayed picture: 128 x 96 pixels, each the
// displayed pixel under it, opaque; black while the display is off.
std::vector<uint8_t> thumb_file() {
  GpuDisplayInfo info{};
  gpu_get_display_info(&info);
  // A display that reports no size is sampled as 320 x 240, so the scaling below has a range to
  // work on.
  const uint32_t w = info.width ? info.width : 320, h = info.height ? info.height : 240;
  std::vector<uint8_t> file(SAVESTATE_THUMB_BYTES);
  put32(file.data(), SAVESTATE_THUMB_MAGIC);
  put32(file.data() + 4, SAVESTATE_THUMB_W);
  put32(file.data() + 8, SAVESTATE_THUMB_H);
  uint8_t* px = file.data() + 12;
  // Nearest-pixel scaling in whole numbers. With a 320 x 240 picture, x = 64 reads column 160 and
  // y = 95 reads row 237; the last column, 127, reads 317, so the sample stays inside the picture.
  for (uint32_t y = 0; y < SAVESTATE_THUMB_H; ++y)
    for (uint32_t x = 0; x < SAVESTATE_THUMB_W; ++x, px += 4)
      put32(px, info.disabled ? 0xFF000000u : gpu_display_pixel_argb(&info, x * w / 128, y * h / 96) | 0xFF000000u);
  return file;
}

// The folder the slot files are in ("." for the working folder).
std::string states_folder() { return s_slots.dir[0] ? s_slots.dir : "."; }

// A save killed half-way: one whose commit record was written is completed,
// the temporary files of one that never got so far are removed.
void finish_interrupted_saves() {
  const std::string folder = states_folder();
  std::error_code ec;
  // Collected first, because finishing a save changes the folder being listed.
  std::vector<std::string> records;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string n = it->path().filename().string();
    if (n.size() > 13 && n.compare(0, 6, "state_") == 0 && n.compare(n.size() - 7, 7, ".commit") == 0)
      records.push_back(it->path().string());
  }
  for (const std::string& r : records) {
    std::vector<std::string> done;
    // Positive means completed and negative means refused; 0 is passed over without a message.
    const int got = plat_file_finish_group(r.c_str(), &done);
    if (got > 0)
      psx_log_problem("savestate: completed the save recorded in %s (the run that made it stopped before it was done)",
                      r.c_str());
    else if (got < 0)
      psx_log_problem("savestate: %s is not a save record this program wrote or cannot be completed; left as it is",
                      r.c_str());
  }
  std::vector<std::string> removed;
  // Runs after the records were handled, because a recorded save may still need its temporary
  // files to be completed.
  plat_file_remove_stale_temps_in(folder.c_str(), "state_", &removed);
  for (const std::string& f : removed)
    psx_log_problem("savestate: removed %s, left by a run that stopped while writing a save state", f.c_str());
}

// Exactly 64 lower-case hex digits. The text goes into file names, so a separator or an over-long
// string must not get through, and refusing capitals leaves one spelling for one mod plan.
bool valid_fingerprint(const char* f) {
  if (std::strlen(f) != 64) return false;
  for (const char* p = f; *p; ++p)
    if (!((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f'))) return false;
  return true;
}

}  // namespace

namespace saves {
int slots_configured() { return s_slots.configured; }
int slots_scope_valid() { return s_slots.content_valid; }

// Saves to the current disc's names, not to the disc savestate_slot_disc may have found. The
// ".commit" record lies in the same folder under the slot's own name, which is where
// finish_interrupted_saves looks for it at the next configure.
int slot_commit(unsigned slot, const void* image, size_t image_len, const void* residency, size_t residency_len,
                std::string* error) {
  char record[kPathBytes], pst[kPathBytes], thumb[kPathBytes], hdres[kPathBytes];
  if (!usable() || slot > SAVESTATE_SLOT_MAX || !image || !image_len ||
      !savestate_slot_file_path(slot, s_slots.disc, "commit", record, sizeof record) ||
      !savestate_slot_file_path(slot, s_slots.disc, "pst", pst, sizeof pst)) {
    if (error) *error = "no slot path";
    return 0;
  }
  // Kept in a local because the group list holds bare pointers; the picture has to outlive the
  // replace call at the end.
  const std::vector<uint8_t> picture = thumb_file();
  std::vector<PlatGroupFile> files = {{pst, image, image_len}};
  // A name that does not fit its buffer has no file to keep in step.
  if (savestate_slot_file_path(slot, s_slots.disc, "thumb", thumb, sizeof thumb))
    files.push_back({thumb, picture.data(), picture.size()});
  if (savestate_slot_file_path(slot, s_slots.disc, "hdres", hdres, sizeof hdres))
    files.push_back({hdres, residency_len ? residency : nullptr, residency_len});  // none: no stale record survives
  // Repeated at each save, since the folder may have been removed after configure made it.
  ensure_dir(s_slots.dir);
  return plat_file_replace_group(record, files.data(), files.size(), error);
}
}  // namespace saves

extern "C" {

// Chooses one of three layouts: no root puts the files in the working folder, a root without a
// BIOS token uses that root flat, and both together give root/token. Each path ends by finishing
// interrupted saves, which needs dir to be set by then.
void savestate_configure(const char* root, uint32_t bios_checksum, uint32_t entry_pc, const char* bios_token,
                         uint32_t openbios_wordsum) {
  s_slots.configured = 1;
  s_slots.bios_checksum = bios_checksum;
  s_slots.entry_pc = entry_pc;
  if (!root || !*root) {
    s_slots.dir[0] = '\0';
    finish_interrupted_saves();
    return;
  }
  if (!bios_token || !*bios_token) {
    copy_text(s_slots.dir, sizeof s_slots.dir, root);
    ensure_dir(s_slots.dir);
    finish_interrupted_saves();
    return;
  }
  copy_text(s_slots.root, sizeof s_slots.root, root);
  // Trailing separators are dropped, but a lone "/" survives: "/saves//" becomes "/saves".
  size_t n = std::strlen(s_slots.root);
  while (n > 1 && is_sep(s_slots.root[n - 1])) s_slots.root[--n] = '\0';
  copy_text(s_slots.bios_token, sizeof s_slots.bios_token, bios_token);
  s_slots.openbios_wordsum = openbios_wordsum;
  // Reads s_slots.root, so it has to come after the root was copied and trimmed.
  migrate_legacy_pst_by_bios(openbios_wordsum);
  // If root and token together do not fit, the root itself serves as the folder instead of a cut
  // path.
  if (std::snprintf(s_slots.dir, sizeof s_slots.dir, "%s/%s", s_slots.root, s_slots.bios_token) >=
      static_cast<int>(sizeof s_slots.dir))
    copy_text(s_slots.dir, sizeof s_slots.dir, s_slots.root);
  ensure_dir(s_slots.dir);
  finish_interrupted_saves();
  // Uses the disc scope as it is now, so the note appears only if savestate_set_disc_scope was
  // called before.
  if (s_slots.disc > 0) note_unscoped_legacy_states();
}

void savestate_set_disc_scope(int disc) { s_slots.disc = disc < 0 ? 0 : disc; }
int savestate_disc_scope(void) { return s_slots.disc; }

// Replaces the whole roster. Numbers of 0 or less are dropped and at most kRosterMax are kept in
// the given order, so {1, 0, 2} becomes {1, 2}; a null list empties it.
void savestate_set_disc_roster(const int* discs, int count) {
  s_slots.roster_count = 0;
  for (int i = 0; discs && i < count && s_slots.roster_count < kRosterMax; ++i)
    if (discs[i] > 0) s_slots.roster[s_slots.roster_count++] = discs[i];
}

void savestate_set_cross_disc(int allowed) { s_slots.cross_disc_off = allowed ? 0 : 1; }

// Null or empty text means no mods and is valid. A malformed fingerprint returns 0, clears the
// token and closes the slots until a valid one is set.
int savestate_set_content_scope(const char* fingerprint) {
  int valid = 1;
  char token[sizeof s_slots.content_token] = {};
  if (fingerprint && *fingerprint) {
    if (valid_fingerprint(fingerprint)) std::snprintf(token, sizeof token, "_mods_%s", fingerprint);
    else valid = 0;
  }
  // A pending request was made for the old set of files. As paths are built at the time of use, it
  // would otherwise be carried out on the new ones.
  if (valid != s_slots.content_valid || std::strcmp(token, s_slots.content_token) != 0) savestate_cancel_pending();
  s_slots.content_valid = valid;
  std::memcpy(s_slots.content_token, token, sizeof token);
  return valid;
}

// Drops a pending request and remembers the flag. The slot functions here do not consult it;
// callers ask savestate_title_blocked.
void savestate_set_title_blocked(int blocked) {
  s_slots.title_blocked = blocked ? 1 : 0;
  if (blocked) savestate_cancel_pending();
}

int savestate_title_blocked(void) { return s_slots.title_blocked; }
const char* savestate_dir(void) { return s_slots.dir; }
const char* savestate_root_dir(void) { return s_slots.root; }
const char* savestate_bios_token(void) { return s_slots.bios_token; }
uint32_t savestate_openbios_wordsum(void) { return s_slots.openbios_wordsum; }

void savestate_get_integrity(uint32_t* bios_checksum_out, uint32_t* entry_pc_out) {
  if (bios_checksum_out) *bios_checksum_out = s_slots.bios_checksum;
  if (entry_pc_out) *entry_pc_out = s_slots.entry_pc;
}

// Builds the name of one slot file without looking at the disk or at usable(). Folder
// "saves/openbios", entry 0x80010000, disc 2, no mods, numbered slot 3 and "pst" give
// "saves/openbios/state_80010000_disc2_slot03.pst"; the quick slot ends in "_quick.pst".
int savestate_slot_file_path(unsigned slot, int disc, const char* ext, char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = '\0';
  if (slot > SAVESTATE_SLOT_MAX || !ext) return 0;
  char disc_part[24] = {};
  if (disc > 0) std::snprintf(disc_part, sizeof disc_part, "_disc%d", disc);
  // With no folder the separator must go too, or the name would point into the file system's root.
  const char* sep = s_slots.dir[0] ? "/" : "";
  int n;
  if (slot == SAVESTATE_SLOT_QUICK)
    n = std::snprintf(buf, size, "%s%sstate_%08X%s%s_quick.%s", s_slots.dir, sep, s_slots.entry_pc, disc_part,
                      s_slots.content_token, ext);
  else
    n = std::snprintf(buf, size, "%s%sstate_%08X%s%s_slot%02u.%s", s_slots.dir, sep, s_slots.entry_pc, disc_part,
                      s_slots.content_token, slot, ext);
  // snprintf returns the length it wanted, so a result of size or more means the name was cut. The
  // buffer is emptied, as a cut name could belong to another file.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    buf[0] = '\0';
    return 0;
  }
  return 1;
}

// The path a save would use: the current disc, even if the slot's state was found on another one.
int savestate_slot_path(unsigned slot, char* buf, size_t size) {
  return savestate_slot_file_path(slot, s_slots.disc, "pst", buf, size);
}

int savestate_slot_disc(unsigned slot) { return usable() && slot <= SAVESTATE_SLOT_MAX ? choose_disc(slot) : 0; }

int savestate_slot_exists(unsigned slot) {
  if (!usable() || slot > SAVESTATE_SLOT_MAX) return 0;
  return slot_present(slot, chosen_or_current(slot), nullptr) ? 1 : 0;
}

// mtime_out is set to 0 for an absent slot, so it never keeps an old value.
int savestate_slot_mtime(unsigned slot, uint64_t* mtime_out) {
  uint64_t t = 0;
  const int ok = usable() && slot <= SAVESTATE_SLOT_MAX && slot_present(slot, chosen_or_current(slot), &t);
  if (mtime_out) *mtime_out = ok ? t : 0;
  return ok ? 1 : 0;
}

// reason gets "not_configured" or "missing" here, the latter also for a closed scope, an empty or
// an oversized file; otherwise boot_state_check_buffer fills it. The whole state is read for this,
// which makes it a costly question to repeat.
int savestate_slot_compatible(unsigned slot, char* reason, size_t reason_size) {
  if (reason && reason_size) reason[0] = '\0';
  if (!s_slots.configured) {
    if (reason && reason_size) copy_text(reason, reason_size, "not_configured");
    return 0;
  }
  void* data = nullptr;
  uint64_t len = 0;
  if (!read_slot_for_disc(slot, chosen_or_current(slot), &data, &len)) {
    if (reason && reason_size) copy_text(reason, reason_size, "missing");
    return 0;
  }
  const int ok = boot_state_check_buffer(data, static_cast<size_t>(len), s_slots.bios_checksum, s_slots.entry_pc,
                                         reason, reason_size);
  std::free(data);
  return ok;
}

// Reads the current disc's state alone, although savestate_slot_exists may have answered for
// another disc. The caller owns the buffer and releases it with free.
int savestate_read_slot(unsigned slot, void** data_out, uint64_t* len_out) {
  if (!data_out || !len_out) return 0;
  return read_slot_for_disc(slot, s_slots.disc, data_out, len_out) ? 1 : 0;
}

// Replaces the state file alone; thumbnail and residency keep their old contents. slot_commit is
// the way to replace them together.
int savestate_write_slot(unsigned slot, const void* data, size_t len) {
  if (!data || len == 0) return 0;
  char path[kPathBytes];
  if (!usable() || slot > SAVESTATE_SLOT_MAX || !savestate_slot_path(slot, path, sizeof path)) {
    psx_log_problem("savestate: write_slot=%d failed (not configured / bad slot) dir='%s' configured=%d",
                    static_cast<int>(slot), s_slots.dir, s_slots.configured);
    return 0;
  }
  ensure_dir(s_slots.dir);
  std::string error;
  if (!plat_file_replace_atomic(path, data, len, nullptr, &error)) {
    psx_log_problem("savestate: write_slot('%s') failed: %s", path, error.c_str());
    return 0;
  }
  return 1;
}

int savestate_capture_thumb(unsigned slot) {
  char path[kPathBytes];
  if (!usable() || slot > SAVESTATE_SLOT_MAX || !savestate_slot_file_path(slot, s_slots.disc, "thumb", path, sizeof path))
    return 0;
  const std::vector<uint8_t> file = thumb_file();
  ensure_dir(s_slots.dir);
  return plat_file_replace_atomic(path, file.data(), file.size(), nullptr, nullptr) ? 1 : 0;
}

// Accepts the fixed thumbnail size only and looks on the disc that savestate_slot_exists answers
// for, so picture and state belong together. argb_out is untouched on failure.
int savestate_read_thumb(unsigned slot, uint32_t* argb_out, int width, int height) {
  if (!argb_out || width != SAVESTATE_THUMB_W || height != SAVESTATE_THUMB_H || !usable() ||
      slot > SAVESTATE_SLOT_MAX)
    return 0;
  char path[kPathBytes];
  if (!savestate_slot_file_path(slot, chosen_or_current(slot), "thumb", path, sizeof path)) return 0;
  std::vector<uint8_t> bytes;
  // Length, magic and both dimensions must match before a pixel is copied, so the loop below
  // cannot run past the bytes read.
  if (psx::read_file_head(path, SAVESTATE_THUMB_BYTES, &bytes, nullptr, nullptr) != 0 ||
      bytes.size() != SAVESTATE_THUMB_BYTES || le32(bytes.data()) != SAVESTATE_THUMB_MAGIC ||
      le32(bytes.data() + 4) != SAVESTATE_THUMB_W || le32(bytes.data() + 8) != SAVESTATE_THUMB_H)
    return 0;
  for (int i = 0; i < SAVESTATE_THUMB_W * SAVESTATE_THUMB_H; ++i) argb_out[i] = le32(bytes.data() + 12 + 4 * i);
  return 1;
}

}  // extern "C"
