// The game file and disc slots of the launcher model, the host's disc
// check, and the gates of setup completion, the Mods page, PLAY and
// netplay with the launch sequence. Interface thread only.
#include "launcher/launcher_model_discs.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_files.h"
#include "launcher/launcher_model_identify.h"
#include "launcher/launcher_model_report.h"
#include "launcher/launcher_model_settings.h"

namespace {

// Keeps the chosen game file, the disc slots and the disc check in step, and answers whether
// setup, mods, play and netplay may go on. Changes of path, slot or start entry end in
// launcher_model_set_rom, which resets what was known about the old file, identifies or measures
// the new one, matches it to a slot and runs the host's check. The gates then read the resulting
// verdict, size text and flags without changing them. A launch is a small state machine in
// launch_state, moved on by request, due and finish.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Tests readability by really opening the file, so each call touches the disk; a null or empty
// path counts as unreadable.
bool opens(const char* path) {
  FILE* f = path && *path ? std::fopen(path, "rb") : nullptr;
  if (!f) return false;
  std::fclose(f);
  return true;
}

// Where the last part of the path begins, and where its extension does
// (the length when it has none; a leading '.' is no extension).
void split_last(const char* path, size_t* part, size_t* ext) {
  const size_t n = std::strlen(path);
  size_t p = 0;
  for (size_t i = 0; i < n; ++i)
    if (path[i] == '/' || path[i] == '\\') p = i + 1;
  size_t e = n;
  // The loop stops before the first character of the last part, which is why ".cue" has no
  // extension. For "/a/game.cue" the part starts at 3 and the extension at 7.
  for (size_t i = n; i > p + 1; --i)
    if (path[i - 1] == '.') {
      e = i - 1;
      break;
    }
  *part = p;
  *ext = e;
}

bool host_checked(const LauncherModel* m) { return m->profile && m->profile->host_disc_verify == 1; }

// Disc numbers start at 1. Without a roster, or with a roster number below 1, the position
// decides: index 0 is disc 1.
int slot_number(const LauncherModel* m, int index) {
  const int n = m->disc_roster ? m->disc_roster[index].number : 0;
  return n >= 1 ? n : index + 1;
}

void clear_disc_check(LauncherModel* m) {
  m->disc_serial[0] = 0;
  m->disc_region[0] = 0;
  m->disc_has_header = 0;
  // Verdict 0 means not checked, so the gates that need an accepted disc stay closed after this.
  m->disc_verdict = 0;
  m->disc_track_count = 0;
  m->disc_netplay_ok = 0;
  m->disc_fingerprint[0] = 0;
  m->disc_check_note[0] = 0;
  m->disc_roster_match = 0;
  m->disc_roster_serials[0] = 0;
}

// The slot of a chosen file: the same key, else the one slot with the same
// stem (two equal stems are no match); -1 when none.
int find_slot(const LauncherModel* m, const char* path) {
  char key[512], stem[128], other[512];
  // The key drops the extension, so the cue and the bin of one image find the same slot.
  if (!lm_path_key(path, key, sizeof key)) return -1;
  for (int i = 0; i < m->disc_count; ++i)
    if (lm_path_key(launcher_model_disc_slot_path(m, i), other, sizeof other) && std::strcmp(key, other) == 0)
      return i;
  // The stem ignores the folder, so a disc image that was moved can still find its slot.
  if (!lm_path_stem(path, stem, sizeof stem)) return -1;
  int found = -1;
  for (int i = 0; i < m->disc_count; ++i) {
    char s[128];
    if (lm_path_stem(launcher_model_disc_slot_path(m, i), s, sizeof s) && std::strcmp(stem, s) == 0) {
      // A second slot with this stem makes the match ambiguous, and no guess is made.
      if (found >= 0) return -1;
      found = i;
    }
  }
  return found;
}

// One try of the sibling guess: every "<word><sep><known>" not followed by
// a digit becomes the same word and separator with the target number.
bool replace_number(const char* known, const char* word, const char* sep, int from, int to, std::string* out) {
  const std::string digits = std::to_string(from);
  const size_t wn = std::strlen(word), sn = std::strlen(sep), dn = digits.size();
  const size_t n = std::strlen(known);
  std::string result;
  bool replaced = false;
  for (size_t i = 0; i < n;) {
    bool match = i + wn + sn + dn <= n;
    // Only the path side is lowered, so the word must be given in lower case.
    for (size_t k = 0; match && k < wn; ++k) match = lower(known[i + k]) == word[k];
    match = match && std::memcmp(known + i + wn, sep, sn) == 0 && std::memcmp(known + i + wn + sn, digits.data(), dn) == 0;
    const size_t end = i + wn + sn + dn;
    // A following digit means a longer number: looking for disc 1 must not match inside "disc 12".
    if (match && end < n && known[end] >= '0' && known[end] <= '9') match = false;
    if (match) {
      // The path's own spelling of the word is kept. From 1 to 2, "Game (Disc 1)/Game (Disc
      // 1).cue" becomes "Game (Disc 2)/Game (Disc 2).cue", folder included.
      result.append(known + i, wn + sn);
      result += std::to_string(to);
      i = end;
      replaced = true;
    } else {
      result += known[i++];
    }
    if (result.size() > 511) return false;
  }
  *out = result;
  // False when nothing was replaced, so an unchanged path is not taken for a sibling.
  return replaced;
}

}  // namespace

// Builds a key for comparing paths: lower case (ASCII letters only), forward slashes, no
// extension. "C:\Games\A.CUE" gives "c:/games/a". The buffer must hold at least 512 bytes; 0 and
// an empty key mean that there is no usable path.
size_t lm_path_key(const char* path, char* out, size_t capacity) {
  if (capacity) out[0] = 0;
  if (!path || !*path || std::strlen(path) > 511 || capacity < 512) return 0;
  size_t part, ext;
  split_last(path, &part, &ext);
  for (size_t i = 0; i < ext; ++i) out[i] = path[i] == '\\' ? '/' : lower(path[i]);
  out[ext] = 0;
  return ext;
}

size_t lm_path_stem(const char* path, char* out, size_t capacity) {
  if (capacity) out[0] = 0;
  if (!path || !*path || !capacity) return 0;
  size_t part, ext;
  split_last(path, &part, &ext);
  size_t n = ext - part;
  // Stems are cut to 127 bytes, so longer names that agree up to there compare as equal.
  if (n > 127) n = 127;
  if (n >= capacity) n = capacity - 1;
  for (size_t i = 0; i < n; ++i) out[i] = lower(path[part + i]);
  out[n] = 0;
  return n;
}

// Reads a remembered game path from the first line of a small text file, tried at two places in
// turn. Returns 1 only when the path fits the buffer and the file it names still opens; otherwise
// the next place is tried.
int lm_try_cached_rom_name(const char* name, char* out, size_t capacity) {
  if (!name || !*name) return 0;
  char here[1100], there[1100];
  const bool have_here = lm_cache_candidate_path(nullptr, name, here, sizeof here);
  const bool have_there = lm_cache_candidate_path(lm_program_dir().c_str(), name, there, sizeof there);
  for (int pass = 0; pass < 2; ++pass) {
    if (!(pass == 0 ? have_here : have_there)) continue;
    FILE* f = std::fopen(pass == 0 ? here : there, "r");
    if (!f) continue;
    char line[1024] = {};
    const bool got = std::fgets(line, sizeof line, f) != nullptr;
    std::fclose(f);
    if (!got) continue;
    size_t n = std::strlen(line);
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    if (n && n < capacity && opens(line)) {
      std::memcpy(out, line, n + 1);
      return 1;
    }
  }
  return 0;
}

// A path set by the player comes before the roster's own. The result is an empty string rather
// than null when there is none, so callers can use it directly.
const char* launcher_model_disc_slot_path(const LauncherModel* m, int index) {
  if (!m || index < 0 || index >= m->disc_count) return "";
  if (m->disc_paths[index][0]) return m->disc_paths[index];
  const char* p = m->disc_roster ? m->disc_roster[index].path : nullptr;
  return p ? p : "";
}

void launcher_model_set_rom(LauncherModel* m, const char* path) {
  if (!m) return;
  // A locked game file can still be set again to the same path, which repeats the checks; any
  // other path is ignored.
  if (m->rom_locked && (!path || std::strcmp(path, m->rom_path) != 0)) return;
  if (!path) m->rom_loaded = 0;
  if (!path) path = "";
  if (std::strlen(path) > 511) return;  // a path is never cut
  m->setup_error[0] = 0;
  m->reveal_text[0] = 0;
  m->reveal_count = 0;
  // Must be worked out before rom_path is overwritten below. A refusal by setup survives only when
  // the same file is set again.
  const bool keep_refusal = m->disc_refused_by_setup && m->rom_loaded && std::strcmp(path, m->rom_path) == 0;
  m->rom_loaded = *path ? 1 : 0;
  kelvane_copy_text(m->rom_path, sizeof m->rom_path, path);
  size_t part, ext;
  split_last(path, &part, &ext);
  kelvane_copy_text(m->rom_file_name, sizeof m->rom_file_name, *path ? path + part : "(none)");
  m->rom_size_text[0] = 0;
  m->rom_state = 0;
  m->rom_note[0] = 0;
  m->rom_identified_as[0] = 0;
  m->rom_sha256_hex[0] = m->rom_sha1_hex[0] = m->rom_crc32_hex[0] = 0;
  m->patched_rom_path[0] = 0;
  // These games are not read whole or hashed here; the other kinds go through
  // lm_read_and_identify.
  const bool measured_only = host_checked(m) || (m->profile && std::strcmp(m->profile->runner, "ps2") == 0);
  if (*path && !measured_only) {
    lm_read_and_identify(m);
  } else if (*path) {
    // Discs are measured, not read: the host's check looks inside. Only the
    // first bytes are looked at, to tell an archive that was chosen by
    // mistake (cue/bin, iso and CHD images pass).
    FILE* f = std::fopen(path, "rb");
    if (f) {
      unsigned char head[8] = {};
      const size_t got = std::fread(head, 1, sizeof head, f);
      if (const char* kind = lm_archive_kind(head, got)) lm_note_archive(m, kind);
      long size = -1;
      if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
      std::fclose(f);
      // The second number counts megabits, since a shift by 17 divides by 131072 bytes. An image
      // of 734003200 bytes shows "700.00 MB (5600 Mbit)".
      if (size > 0)
        std::snprintf(m->rom_size_text, sizeof m->rom_size_text, "%.2f MB (%ld Mbit)",
                      static_cast<double>(size) / (1 << 20), size >> 17);
    }
  }
  // This placeholder is also a signal: launcher_model_can_launch refuses a file whose size text is
  // "--".
  if (!m->rom_size_text[0]) kelvane_copy_text(m->rom_size_text, sizeof m->rom_size_text, "--");

  if (m->disc_count >= 1) {
    if (m->disc_selected < 0 || m->disc_selected >= m->disc_count) m->disc_selected = 0;
    if (*path) {
      // A file that belongs to a known slot moves the selection there; an unknown file is stored
      // as the path of the selected slot.
      const int slot = find_slot(m, path);
      if (slot >= 0) m->disc_selected = slot;
      else kelvane_copy_text(m->disc_paths[m->disc_selected], sizeof m->disc_paths[0], path);
    }
    m->settings.disc_number = slot_number(m, m->disc_selected);
  } else {
    m->disc_selected = -1;
    m->settings.disc_number = 0;
  }
  if (host_checked(m)) launcher_model_run_verify(m);
  // Needs the fresh verdict from the check just above: the refusal is kept only while the verdict
  // is still 3.
  m->disc_refused_by_setup = keep_refusal && m->disc_verdict == 3 ? 1 : 0;
  // The patch is offered for a loaded ROM with a matching checksum, and not again once it was
  // applied or skipped.
  m->msu1_patch_pending = m->msu1_offered && m->msu1_patch && *m->msu1_patch && m->rom_loaded && m->rom_crc_match &&
                                  !m->msu1_patch_done
                              ? 1
                              : 0;
  if (m->bios_selectable && m->bios_verify_ex) launcher_model_refresh_bios_status(m);
}

void launcher_model_run_verify(LauncherModel* m) {
  if (!m) return;
  // Old results go first, so a missing or failing check cannot leave the previous disc's verdict
  // behind.
  clear_disc_check(m);
  if (m->disc_verify && m->rom_loaded) {
    KelvaneLauncherCDiscVerify r;
    // Zeroed so that a field the check does not fill reads as empty.
    std::memset(&r, 0, sizeof r);
    if (m->disc_verify(m->rom_path, &r)) {
      if (r.regional_handoff) {
        m->regional_handoff = 1;
        // A nonzero exit_action also stops launcher_model_launch_due from starting the game.
        m->exit_action = 2;
      }
      kelvane_copy_text(m->disc_serial, sizeof m->disc_serial, r.serial);
      kelvane_copy_text(m->disc_region, sizeof m->disc_region, r.region);
      m->disc_has_header = r.iso_header_ok ? 1 : 0;
      m->disc_verdict = r.verdict;
      m->disc_track_count = r.track_count;
      m->disc_netplay_ok = r.netplay_ok;
      kelvane_copy_text(m->disc_fingerprint, sizeof m->disc_fingerprint, r.fingerprint);
      kelvane_copy_text(m->disc_check_note, sizeof m->disc_check_note, r.note);
      m->disc_roster_match = r.roster_match;
      kelvane_copy_text(m->disc_roster_serials, sizeof m->disc_roster_serials, r.roster_serials);
      return;
    }
  }
  // Without a check nothing is known about the disc: verdict 0 ("not
  // checked"), no serial or region made up for it.
}

void launcher_model_select_disc(LauncherModel* m, int index) {
  // Selecting the current slot does nothing, so it does not repeat the disc check.
  if (!m || index < 0 || index >= m->disc_count || index == m->disc_selected) return;
  m->disc_selected = index;
  if (m->start_from_offered && m->start_selected >= 0 && m->start_selected < m->start_count) {
    const LauncherStartEntry& e = m->start_entries[m->start_selected];
    // A saved state with a disc number above 0 belongs to that disc; other start entries survive a
    // disc change.
    if (e.kind == PSX_START_STATE && e.disc > 0) {
      if (!m->disc_roster) {
        m->start_selected = -1;
        launcher_model_set_rom(m, "");
        return;
      }
      // The chosen state was made on another disc, so the choice is dropped.
      if (slot_number(m, index) != e.disc) m->start_selected = -1;
    }
  }
  // A slot without a path passes an empty string, which unloads the game file.
  launcher_model_set_rom(m, launcher_model_disc_slot_path(m, index));
}

// An index out of range or an entry of another kind clears the choice.
void launcher_model_select_start(LauncherModel* m, int index) {
  if (!m) return;
  if (!m->start_from_offered || index < 0 || index >= m->start_count ||
      (m->start_entries[index].kind != PSX_START_STATE && m->start_entries[index].kind != PSX_START_REPLAY)) {
    m->start_selected = -1;
    return;
  }
  const LauncherStartEntry& e = m->start_entries[index];
  if (e.kind == PSX_START_STATE && e.disc > 0) {
    // The entry is chosen first so that switching its disc keeps it.
    m->start_selected = index;
    // Slots are compared by disc number, not by position, since a roster may number them
    // differently.
    for (int i = 0; i < m->disc_count; ++i)
      if (slot_number(m, i) == e.disc) launcher_model_select_disc(m, i);
  }
  // Starting from a state or a replay turns replay recording off.
  m->settings.record_replay = 0;
  m->start_selected = index;
}

void launcher_model_set_disc_path(LauncherModel* m, int index, const char* path) {
  if (!m || index < 0 || index >= m->disc_count) return;
  if (path && std::strlen(path) > 511) return;
  // An emptied slot falls back to the roster's path through launcher_model_disc_slot_path, so the
  // reload below asks for the path again instead of using the argument.
  kelvane_copy_text(m->disc_paths[index], sizeof m->disc_paths[0], path);
  if (index == m->disc_selected) launcher_model_set_rom(m, launcher_model_disc_slot_path(m, index));
}

// Guesses the missing discs of a set from the first slot whose file opens, and returns how many
// slots were filled. A guess is stored only if the file it names opens.
int launcher_model_autofill_sibling_discs(LauncherModel* m) {
  if (!m || m->disc_count < 2 || !m->disc_roster) return 0;
  int known = -1;
  for (int i = 0; i < m->disc_count && known < 0; ++i)
    if (opens(launcher_model_disc_slot_path(m, i))) known = i;
  if (known < 0) return 0;
  const std::string known_path = launcher_model_disc_slot_path(m, known);
  const int known_number = slot_number(m, known);
  static const char* const kWords[] = {"disc", "cd"};
  static const char* const kSeps[] = {" ", ""};
  int filled = 0;
  for (int i = 0; i < m->disc_count; ++i) {
    // Slots that already open are left alone, and a slot with the known disc's number would only
    // produce the same path.
    if (i == known || opens(launcher_model_disc_slot_path(m, i)) || slot_number(m, i) == known_number) continue;
    bool done = false;
    for (const char* word : kWords)
      for (const char* sep : kSeps) {
        std::string candidate;
        // The spellings are tried in the order "disc 1", "disc1", "cd 1", "cd1"; after the first
        // hit the rest are skipped.
        if (done || !replace_number(known_path.c_str(), word, sep, known_number, slot_number(m, i), &candidate))
          continue;
        if (opens(candidate.c_str())) {
          launcher_model_set_disc_path(m, i, candidate.c_str());
          ++filled;
          done = true;
        }
      }
  }
  return filled;
}

// Opens every slot's file on each call; without a roster the count is 0.
int launcher_model_discs_ready_count(const LauncherModel* m) {
  if (!m || !m->disc_roster) return 0;
  int ready = 0;
  for (int i = 0; i < m->disc_count; ++i) ready += opens(launcher_model_disc_slot_path(m, i)) ? 1 : 0;
  return ready;
}

void launcher_model_start_prepare_disc(LauncherModel* m, const char* path) {
  if (!m || m->job_busy || (!m->prepare_progress && !m->prepare_disc) || !path || !*path) return;
  // The file is set again only when it differs, which avoids a second check of the same disc.
  if (!m->rom_loaded || std::strcmp(path, m->rom_path) != 0) launcher_model_set_rom(m, path);
  lm_persist_setup_sidecars(m);
  m->job_title[0] = 0;
  launcher_model_start_job(m, LAUNCHER_JOB_PREPARE, path, nullptr,
                           m->generate_busy && *m->generate_busy ? m->generate_busy : "Preparing disc image…");
}

bool launcher_model_disc_refused_by_setup(const LauncherModel* m) {
  return m && m->rom_loaded && m->disc_refused_by_setup && m->disc_verdict == 3;
}

// Gates.

namespace {

// Both 1 and 2 are enough for setup and play; the mods and netplay gates ask for exactly 1.
bool verdict_accepted(const LauncherModel* m) { return m->disc_verdict == 1 || m->disc_verdict == 2; }

}  // namespace

bool launcher_model_can_finish_setup(const LauncherModel* m) {
  if (!m || m->job_busy || !m->rom_loaded || !m->rom_path[0]) return false;
  if (m->bios_selectable && !m->bios_ok) return false;
  // A set of several discs needs every slot's file to open, not just the selected one.
  if (m->disc_count > 1 && launcher_model_discs_ready_count(m) < m->disc_count) return false;
  if (m->setup_confirm_media && !m->setup_done) return false;
  // When netplay is present, setup also asks for a disc that is fit for netplay, although playing
  // alone does not.
  if (host_checked(m) && (!verdict_accepted(m) || (m->netplay_present && !m->disc_netplay_ok))) return false;
  return true;
}

void launcher_model_finish_setup(LauncherModel* m) {
  // The gate is tested again here, so a call at the wrong time changes nothing.
  if (!launcher_model_can_finish_setup(m)) return;
  lm_persist_setup_sidecars(m);
  m->setup_open = 0;
  m->job_status[0] = 0;
  m->setup_error[0] = 0;
}

bool launcher_model_can_open_mods(const LauncherModel* m) {
  if (!m || m->regional_handoff || m->job_busy) return false;
  // Games without a host check have no verdict, so for them a loaded file is not required either.
  return !host_checked(m) || (m->rom_loaded && m->rom_path[0] && m->disc_verdict == 1);
}

bool launcher_model_can_launch(const LauncherModel* m) {
  if (!m || !m->rom_loaded || std::strcmp(m->rom_size_text, "--") == 0 || !m->rom_size_text[0]) return false;
  // A patch that is switched on without a file would leave nothing to apply.
  if (m->rom_patch_offered && m->settings.rom_patch_enabled && !m->settings.rom_patch_path[0]) return false;
  if (host_checked(m)) {
    // Checksums matter only when the game has some to compare with; with none configured, an
    // unidentified file may start.
    if (!verdict_accepted(m)) return false;
  } else if ((m->has_rom_crc || m->rom_sha256_count || m->rom_sha1_count) && m->rom_state != 1) {
    return false;
  }
  if (m->bios_selectable && !m->bios_ok) return false;
  return !m->job_busy;
}

bool launcher_model_netplay_disc_ok(const LauncherModel* m) {
  if (!m || !m->netplay_present) return false;
  if (!host_checked(m)) return true;
  if (!m->rom_loaded) return false;
  // An empty fingerprint fails too, even if the check called the disc fit for netplay.
  return m->disc_verdict == 1 && m->disc_netplay_ok && m->disc_fingerprint[0];
}

void launcher_model_launch_request(LauncherModel* m) {
  // Only an idle launch can be requested, so a repeated press does not restart the sequence.
  if (m && m->launch_state == 0) m->launch_state = 1;
}

bool launcher_model_launch_announced(const LauncherModel* m) { return m && m->launch_state != 0; }

// Meant to be polled. After a request the first call moves 1 to 2 and returns false, the second
// moves 2 to 3 and returns true, and later calls return false. The launch is thus already
// announced for one whole round before it begins, and is reported due just once.
bool launcher_model_launch_due(LauncherModel* m) {
  if (!m || m->exit_action != 0) return false;
  if (m->launch_state == 1) {
    m->launch_state = 2;
    return false;
  }
  if (m->launch_state == 2) {
    m->launch_state = 3;
    return true;
  }
  return false;
}

void launcher_model_launch_finish(LauncherModel* m, bool started) {
  // A failed start goes back to 0 so that it can be requested again; a successful one stays at 3.
  if (m) m->launch_state = started ? 3 : 0;
}
