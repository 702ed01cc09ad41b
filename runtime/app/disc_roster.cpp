// The disc roster of a multi-disc set and the path operations that turn a
// chosen or remembered disc into the image the drive mounts.
#include "app/disc_roster.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <system_error>

#include "disc/disc_identity.h"
#include "base/log.h"
#include "mods/mod_session.h"
#include "base/runtime_files.h"

namespace fs = std::filesystem;

// Index i here and in g_disc_serials names the same disc: disc_roster_expected_serial uses the
// position found in this list as the index into the serials. Disc numbers are one-based, so entry
// 0 is disc 1.
std::vector<fs::path> g_disc_metadata_roster;
std::vector<std::string> g_disc_serials;
// One-based numbers of the discs this program runs. An empty list means no restriction, so no disc
// then counts as another program's.
std::vector<int32_t> g_program_discs;

namespace {

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

bool is_alpha(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool in_program(int32_t disc) {
  return std::find(g_program_discs.begin(), g_program_discs.end(), disc) != g_program_discs.end();
}

}  // namespace

namespace TavrunV4 {

// Builds the comparison key: absolute, dot segments folded, extension dropped, ASCII letters
// raised. /discs/a/../Game.cue and /discs/game.bin both give /DISCS/GAME, so a cue sheet and its
// data file count as one disc.
std::string disc_roster_key(fs::path path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) abs = path;
  abs = abs.lexically_normal();
  abs.replace_extension();
  return upper_ascii(abs.generic_string());
}

// Brings the spellings of a serial to one form: SLUS_012.34;1 loses its version suffix and
// punctuation, becomes SLUS01234 and leaves as SLUS-01234. Text that does not start with four
// letters and five digits comes back whole, in upper case.
std::string disc_roster_serial_key(const std::string& serial) {
  const std::string head = serial.substr(0, serial.find(';'));
  std::string c;
  for (char ch : head)
    if (is_alpha(ch) || is_digit(ch)) c += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  static const char* const kPrefixes[] = {"SCUS", "SLUS", "SCES", "SLES", "SCED", "SLED",
                                          "SCPS", "SLPS", "SLPM", "SCPM", "ESPM"};
  // A ten-character code with an extra letter after a known prefix loses that letter: SLUSP01234
  // becomes SLUS01234, which the next test accepts.
  if (c.size() == 10 && is_alpha(c[4]) &&
      std::any_of(std::begin(kPrefixes), std::end(kPrefixes), [&](const char* p) { return c.compare(0, 4, p) == 0; }))
    c.erase(4, 1);
  if (c.size() > 8 && std::all_of(c.begin(), c.begin() + 4, is_alpha) && std::all_of(c.begin() + 4, c.begin() + 9, is_digit))
    return c.substr(0, 4) + "-" + c.substr(4, 5);
  return upper_ascii(serial);
}

std::string disc_roster_serial_list(const std::vector<std::string>& serials) {
  std::string out;
  for (const std::string& s : serials) {
    if (s.empty()) continue;
    const std::string key = disc_roster_serial_key(s);
    if (!out.empty()) out += ", ";
    out += (key.size() == 10 && key[4] == '-') ? key : s;
  }
  return out;
}

int32_t disc_roster_index(const std::vector<fs::path>& roster, const fs::path& path) {
  if (path.empty()) return -1;
  const std::string key = disc_roster_key(path);
  for (size_t i = 0; i < roster.size(); ++i)
    if (disc_roster_key(roster[i]) == key) return static_cast<int32_t>(i);
  // No full path matched, so the file name alone decides; this still finds the disc after the set
  // has moved to another folder.
  const std::string stem = upper_ascii(path.stem().string());
  int32_t found = -1;
  for (size_t i = 0; i < roster.size(); ++i) {
    if (upper_ascii(roster[i].stem().string()) != stem) continue;
    if (found >= 0) return -1;  // two discs of that name: ambiguous
    found = static_cast<int32_t>(i);
  }
  return found;
}

std::vector<fs::path> disc_roster_program_subset(const std::vector<fs::path>& roster,
                                                 const std::vector<int32_t>& program_discs) {
  if (program_discs.empty()) return roster;
  std::vector<fs::path> out;
  // Numbers outside the roster are dropped; the order and repeats in program_discs carry over.
  // With a roster of two, {2, 3} gives just the second disc.
  for (int32_t k : program_discs)
    if (k >= 1 && static_cast<size_t>(k) <= roster.size()) out.push_back(roster[static_cast<size_t>(k - 1)]);
  return out;
}

std::string disc_roster_expected_serial(const std::vector<fs::path>& roster, const std::vector<std::string>& serials,
                                        const std::vector<int32_t>& program_discs, const fs::path& path,
                                        const std::string& fallback) {
  if (serials.empty()) return fallback;
  const int32_t p = disc_roster_index(roster, path);
  // A roster disc outside this program is measured against the fallback serial, not its own, so
  // being in the set is not enough to be accepted.
  if (!program_discs.empty() && p >= 0 &&
      std::find(program_discs.begin(), program_discs.end(), p + 1) == program_discs.end())
    return fallback;
  // Empty means no serial is required for this path; validate_disc_image then compares the disc
  // with the serials of the whole set.
  if (p < 0 || static_cast<size_t>(p) >= serials.size()) return {};
  return serials[static_cast<size_t>(p)];
}

}  // namespace TavrunV4

bool disc_belongs_to_other_program(const fs::path& path) {
  if (g_program_discs.empty() || path.empty()) return false;
  const int32_t p = TavrunV4::disc_roster_index(g_disc_metadata_roster, path);
  if (p >= 0) return !in_program(p + 1);
  // The path is not in the roster, so the image itself is tested against the known serials of the
  // discs outside the program, up to the first match.
  for (size_t i = 0; i < g_disc_serials.size(); ++i) {
    const std::string& serial = g_disc_serials[i];
    if (serial.empty() || in_program(static_cast<int32_t>(i + 1))) continue;
    const TavrunV4::DiscIdentity id = TavrunV4::identify_disc(path.string(), serial, 0, false, false, nullptr);
    if (id.opened && id.iso_header && id.serial_match) return true;
  }
  return false;
}

fs::path normalize_disc_path_for_launch(const fs::path& path) {
  const TavrunV4::DiscPathResolution r = TavrunV4::resolve_disc_path(path);
  // A cue that falls back to its data file boots without its audio tracks:
  // said once a run for each sheet, however often the path is looked at.
  if (r.cue_fallback && !r.message.empty()) {
    static std::set<std::string> told;
    // The size is tested before the insert, so after 64 sheets new ones are neither stored nor
    // reported; the mount path is returned regardless.
    if (told.size() < 64 && told.insert(r.requested_path.string()).second)
      psx_log_problem("tavrun: %s", r.message.c_str());
  }
  return r.mount_path;
}

fs::path resolve_persisted_disc_path(const fs::path& stored, const fs::path& base) {
  if (stored.empty()) return {};
  return normalize_disc_path_for_launch(TavrunV4::host_resolve(base, stored));
}

std::string session_disc_path(const fs::path& path) {
  const fs::path derived = TavrunV4::mod_runtime_effective_disc_path();
  if (derived.empty()) return path.string();
  psx_log_progress("tavrun: stock disc remains %s; mounting private mod cache %s", path.string().c_str(),
                   derived.string().c_str());
  return derived.string();
}
