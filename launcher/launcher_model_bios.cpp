// The BIOS choice: the verdict of the current choice, a new choice that is
// taken, rejected or held for confirmation, the switch with its way back,
// the regenerate or BIOS prepare that makes a held BIOS usable, and the
// view's questions about it. Interface thread only.
#include "launcher/launcher_model_bios.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_model_files.h"

namespace {

// A BIOS image of the console is 512 KiB; without the host's check only a
// file of that size can be one.
constexpr long kBiosImageBytes = 524288;

// An empty string counts as missing, just like null, so a record that supplies "" still gets the
// fallback text.
const char* text_or(const char* text, const char* fallback) { return text && *text ? text : fallback; }

const char* game_file(const LauncherModel* m) { return m->rom_loaded ? m->rom_path : ""; }

// Calls the host's check on path with a zeroed record; -1 without a check.
int run_check(const LauncherModel* m, const char* path, KelvaneLauncherCBiosVerify* record) {
  // Zeroed first so that callers can read the record whatever the check did with it. The return
  // value says only whether the check ran (1), failed (0) or does not exist (-1); the verdict on
  // the BIOS is in the record. When both hooks are set, the extended one wins, because it also
  // receives the game file.
  std::memset(record, 0, sizeof *record);
  if (m->bios_verify_ex) return m->bios_verify_ex(m->bios_verify_user, path, game_file(m), record) ? 1 : 0;
  if (m->bios_verify) return m->bios_verify(path, record) ? 1 : 0;
  return -1;
}

// Returns -1 for a file that cannot be opened as well as for a failed seek, so the caller treats
// both as not found.
long file_size(const char* path) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return -1;
  long size = -1;
  if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
  std::fclose(f);
  return size;
}

// The absolute form of a chosen path; empty when it would not fit the
// settings' 511 characters (a path is never cut).
std::string full_path(const char* path) {
  // A relative path is joined to the working directory as it stands: "bios.bin" chosen in /home/u
  // becomes "/home/u/bios.bin". Parts such as "./" are not resolved, so two spellings of one file
  // still compare as different. If the working directory cannot be read, the path stays relative.
  std::string out;
  if (path[0] == '/') {
    out = path;
  } else {
    char cwd[4096];
    if (!::getcwd(cwd, sizeof cwd)) out = path;
    else out = std::string(cwd) + "/" + path;
  }
  return out.size() <= 511 ? out : std::string();
}

// Forgets both the held path and the way back but leaves settings.bios_path alone, so whatever is
// set there now stays. A later revert or commit then does nothing.
void clear_switch(LauncherModel* m) {
  m->bios_pending_path[0] = 0;
  m->bios_switch_pending = 0;
  m->bios_previous_path[0] = 0;
}

// The path has to be in the settings before the refresh, which judges settings.bios_path. An empty
// path selects the built-in BIOS.
void take_path(LauncherModel* m, const std::string& path) {
  kelvane_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, path.c_str());
  clear_switch(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

bool job_running(const LauncherModel* m) { return m->job_busy != 0; }

bool rom_ready(const LauncherModel* m) {
  return m->rom_loaded && m->rom_path[0] && std::strcmp(m->rom_size_text, "--") != 0;
}

// Verdict 0 (not checked or not recognised) refuses just as 3 does, while 2 (with warnings)
// passes. Consoles whose profile has no host disc check are not held back here.
bool verdict_refused(const LauncherModel* m) {
  return m->profile && m->profile->host_disc_verify && (m->disc_verdict == 0 || m->disc_verdict == 3);
}

// Counts the discs whose file can be opened for reading right now. An empty entry in disc_paths
// falls back to the roster's own path, and the loop stays within the LAUNCHER_MAX_DISCS entries of
// the array.
int discs_ready(const LauncherModel* m) {
  int ready = 0;
  for (int i = 0; i < m->disc_count && i < LAUNCHER_MAX_DISCS; ++i) {
    const char* p = m->disc_paths[i][0] ? m->disc_paths[i] : (m->disc_roster ? m->disc_roster[i].path : "");
    FILE* f = p && *p ? std::fopen(p, "rb") : nullptr;
    if (f) {
      std::fclose(f);
      ++ready;
    }
  }
  return ready;
}

// The flow shared by confirm-accept, the setup's regenerate and the PLAY
// prompt's generate.
void regenerate(LauncherModel* m) {
  if (!m->setup_tools_present) {  // nothing here can build the switch
    launcher_model_bios_revert_switch(m);
    m->setup_return = 0;
    return;
  }
  // The setup and both dialogs close first; the branches below that cannot start a job reopen the
  // setup where the player has something to do there.
  m->setup_open = 0;
  m->bios_confirm_open = 0;
  m->bios_play_prompt = 0;
  // Comes before the build tools and disc checks because preparing a BIOS goes through its own job
  // and needs neither. It does need a chosen file, so the built-in BIOS falls through to the full
  // generate.
  if (m->bios_prepare && m->settings.bios_path[0]) {
    launcher_model_begin_bios_prepare(m);
    return;
  }
  if (m->toolchain_present) {
    // Asks again in case the tools became ready since the last look. The answer can only raise the
    // flag here, not clear it.
    if (m->toolchain_ready_check && m->toolchain_ready_check()) m->toolchain_ready = 1;
    if (!m->toolchain_ready) {
      // Without build tools, a player who came from the setup, or whose game uses the media
      // confirmation, lands on the build tools step with the switch still pending. Otherwise the
      // switch is undone, as no page is opened to finish it.
      if (m->setup_return || m->setup_confirm_media) {
        m->setup_open = 1;
        m->setup_step = 0;
        m->setup_return = 0;
      } else {
        launcher_model_bios_revert_switch(m);
      }
      return;
    }
  }
  if (m->rom_loaded && m->rom_path[0] && (m->prepare_progress || m->prepare_disc)) {
    lm_persist_setup_sidecars(m);
    launcher_model_start_prepare_disc(m);
    return;
  }
  // There is no game file or no generate function, so the switch is undone and the setup opens on
  // its BIOS and disc step.
  launcher_model_bios_revert_switch(m);
  m->setup_open = 1;
  m->setup_step = 1;
  m->setup_return = 0;
}

}  // namespace

// Works out the verdict from scratch on each call: first the built-in BIOS is probed with an empty
// path, then the chosen file, if there is one, is checked. It changes status fields only, never
// the chosen path, so it can be called after any change to the settings.
void launcher_model_refresh_bios_status(LauncherModel* m) {
  if (!m) return;
  m->bios_status[0] = 0;
  // Clearing bios_error here means that the message of a rejected path lasts only until the next
  // refresh.
  m->bios_ok = m->bios_warning = m->bios_needs_prepare = m->bios_not_applicable = m->bios_error = 0;
  m->builtin_bios_offered = 1;
  if (!m->bios_selectable) {
    m->bios_ok = 1;
    return;
  }
  const char* chosen = m->settings.bios_path;
  KelvaneLauncherCBiosVerify r;
  // The empty path asks the host about the built-in BIOS. The answer matters even when a file is
  // chosen, since it decides whether switching back is offered.
  const int probe = run_check(m, "", &r);
  if (probe < 0 && !chosen[0]) {
    m->bios_ok = 1;
    kelvane_copy_text(m->bios_status, sizeof m->bios_status, "Using OpenBIOS.");
    return;
  }
  if (probe == 0 && !chosen[0]) {
    kelvane_copy_text(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
    return;
  }
  if (probe > 0) {
    // A game to which the BIOS does not apply counts as usable, so it is not held up by a missing
    // one.
    const bool usable = r.ok || r.not_applicable;
    m->builtin_bios_offered = usable ? 1 : 0;
    if (!chosen[0]) {
      m->bios_ok = usable ? 1 : 0;
      m->bios_not_applicable = r.not_applicable ? 1 : 0;
      m->bios_warning = r.warning ? 1 : 0;
      m->bios_needs_prepare = 0;
      // The host's message comes first. The OpenBIOS text is used only when the built-in choice is
      // usable and the game record names no bundled BIOS; in the remaining cases the status stays
      // empty.
      kelvane_copy_text(m->bios_status, sizeof m->bios_status,
                        r.message[0] ? r.message : usable && !m->bundled_bios ? "Using OpenBIOS." : "");
      return;
    }
  }
  // The chosen file.
  const int checked = run_check(m, chosen, &r);
  // An empty choice has already returned above, so from here on chosen names a file. Without a
  // host check only its size can be judged.
  if (checked < 0) {
    const long size = file_size(chosen);
    if (size < 0) {
      kelvane_copy_text(m->bios_status, sizeof m->bios_status, "BIOS file not found.");
    } else if (size != kBiosImageBytes) {
      kelvane_copy_text(m->bios_status, sizeof m->bios_status, "That file is not a usable BIOS.");
    } else {
      // Nothing here can check the image itself.
      m->bios_ok = 1;
      // The right size proves nothing about the contents, so the file is accepted but flagged with
      // a warning.
      m->bios_warning = 1;
      kelvane_copy_text(m->bios_status, sizeof m->bios_status, "BIOS not checked; it may not run this game.");
    }
    return;
  }
  if (checked == 0) {
    kelvane_copy_text(m->bios_status, sizeof m->bios_status, "BIOS verification failed.");
    return;
  }
  m->bios_not_applicable = r.not_applicable ? 1 : 0;
  m->bios_ok = r.ok || r.not_applicable ? 1 : 0;
  m->bios_warning = r.warning ? 1 : 0;
  m->bios_needs_prepare = r.needs_prepare ? 1 : 0;
  kelvane_copy_text(m->bios_status, sizeof m->bios_status, r.message);
}

// A new choice ends in one of four ways: ignored because nothing changes, rejected with bios_error
// and the old choice kept, taken and persisted at once, or held because it needs a prepare or
// rebuild first.
void launcher_model_request_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  if (!path) path = "";
  std::string candidate;
  if (*path) {
    candidate = full_path(path);
    if (candidate.empty()) {
      kelvane_copy_text(m->bios_status, sizeof m->bios_status, "That BIOS path is too long.");
      m->bios_error = 1;
      return;
    }
  } else if (!m->settings.bios_path[0]) {
    return;
  }
  // Linux file names are case-sensitive: only the same bytes are the same file.
  if (candidate == m->settings.bios_path) return;
  KelvaneLauncherCBiosVerify r;
  const int checked = run_check(m, candidate.c_str(), &r);
  // Taken without a verdict of its own: the built-in BIOS needs no confirmation, and without a
  // host check there is nothing to ask. The refresh inside take_path then sets the status.
  if (checked < 0 || candidate.empty()) {
    take_path(m, candidate);
    return;
  }
  // A check that failed to run leads to a held choice, not a rejection. The record is cleared
  // again so that nothing a failed check left in it is used.
  if (checked == 0) {
    std::memset(&r, 0, sizeof r);
    kelvane_copy_text(r.message, sizeof r.message, "BIOS verification failed.");
    r.needs_prepare = 1;
  }
  if (!r.needs_prepare) {
    if (r.ok) {
      take_path(m, candidate);
    } else {
      kelvane_copy_text(m->bios_status, sizeof m->bios_status, text_or(r.message, "That file is not a usable BIOS."));
      m->bios_error = 1;
    }
    return;
  }
  kelvane_copy_text(m->bios_pending_path, sizeof m->bios_pending_path, candidate.c_str());
  kelvane_copy_text(m->bios_status, sizeof m->bios_status,
                    text_or(r.message, "This retail BIOS is not compiled into the current build. Generate & rebuild "
                                       "to add it (or Use OpenBIOS)."));
  // Outside the setup the settings stay untouched until the dialog is accepted, so cancelling only
  // has to drop the pending path.
  if (!m->setup_open) {
    m->bios_confirm_open = 1;
    return;
  }
  // Inside the setup the switch takes effect at once, and only the first one records the way back.
  // Going from A to a held B and then to a held C keeps A as the previous path, so a revert
  // returns to A and not to B.
  if (!m->bios_switch_pending)
    kelvane_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  kelvane_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, candidate.c_str());
  m->bios_switch_pending = 1;
  // The refresh clears bios_status, so the reason for holding the choice is kept aside and
  // restored if the refresh has nothing to say.
  char remembered[256];
  kelvane_copy_text(remembered, sizeof remembered, m->bios_status);
  launcher_model_refresh_bios_status(m);
  if (!m->bios_status[0]) kelvane_copy_text(m->bios_status, sizeof m->bios_status, remembered);
}

// Sets the choice with no check or confirmation beforehand; null or empty selects the built-in
// BIOS. A path that is too long leaves the old choice and status as they were.
void launcher_model_set_bios_path(LauncherModel* m, const char* path) {
  if (!m) return;
  const std::string p = path && *path ? full_path(path) : std::string();
  if (path && *path && p.empty()) return;  // too long to keep whole
  take_path(m, p);
}

void launcher_model_bios_confirm_cancel(LauncherModel* m) {
  if (!m) return;
  m->bios_confirm_open = 0;
  m->bios_pending_path[0] = 0;
  if (m->setup_return) {
    m->setup_return = 0;
    m->setup_open = 1;
  }
  launcher_model_refresh_bios_status(m);
}

void launcher_model_bios_confirm_accept(LauncherModel* m) {
  if (!m || job_running(m)) return;
  m->bios_confirm_open = 0;
  // The old path must be saved before the next line overwrites it, and the pending flag must be
  // set before regenerate runs: its failing branches rely on the revert, which does nothing
  // without that flag.
  kelvane_copy_text(m->bios_previous_path, sizeof m->bios_previous_path, m->settings.bios_path);
  kelvane_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_pending_path);
  m->bios_switch_pending = 1;
  launcher_model_refresh_bios_status(m);
  regenerate(m);
}

void launcher_model_setup_start_bios_regen(LauncherModel* m) {
  if (!m || !launcher_model_setup_needs_bios_regen(m) || launcher_model_setup_bios_regen_blocker(m)) return;
  // Remembers that the player came from the setup, so that regenerate can lead back to the build
  // tools step instead of dropping the switch.
  if (m->setup_open) m->setup_return = 1;
  if (job_running(m)) return;
  regenerate(m);
}

void launcher_model_bios_play_prompt(LauncherModel* m) {
  if (m) m->bios_play_prompt = 1;
}

void launcher_model_bios_play_cancel(LauncherModel* m) {
  if (m) m->bios_play_prompt = 0;
}

void launcher_model_bios_play_use_openbios(LauncherModel* m) {
  if (!m) return;
  m->bios_play_prompt = 0;
  launcher_model_request_bios_path(m, "");
}

void launcher_model_bios_play_generate(LauncherModel* m) {
  if (!m || job_running(m)) return;
  m->bios_play_prompt = 0;
  regenerate(m);
}

void launcher_model_bios_revert_switch(LauncherModel* m) {
  if (!m || !m->bios_switch_pending) return;
  // The previous path has to be copied before clear_switch empties it. An empty previous path is
  // valid and means the built-in BIOS.
  kelvane_copy_text(m->settings.bios_path, sizeof m->settings.bios_path, m->bios_previous_path);
  clear_switch(m);
  launcher_model_refresh_bios_status(m);
  lm_persist_setup_sidecars(m);
}

// Makes the pending switch final: bios_path already holds the new choice, so only the way back is
// dropped and the result persisted.
void launcher_model_bios_commit_switch(LauncherModel* m) {
  if (!m || !m->bios_switch_pending) return;
  clear_switch(m);
  lm_persist_setup_sidecars(m);
}

const char* launcher_model_bios_prepare_title(const LauncherModel* m) {
  return text_or(m ? m->bios_prepare_title : nullptr, "Prepare this BIOS");
}

const char* launcher_model_bios_prepare_note(const LauncherModel* m) {
  return text_or(m ? m->bios_prepare_note : nullptr,
                 "This BIOS is not part of the build yet. Preparing it compiles a backend from your own image on "
                 "this machine, once; no disc or rebuild is needed. Or switch back to OpenBIOS to play now.");
}

const char* launcher_model_bios_prepare_button(const LauncherModel* m) {
  return text_or(m ? m->bios_prepare_button : nullptr, "Prepare BIOS");
}

bool launcher_model_bios_applies(const LauncherModel* m) { return m && m->bios_selectable && !m->bios_not_applicable; }

bool launcher_model_bundled_bios_offered(const LauncherModel* m) { return m && m->builtin_bios_offered; }

bool launcher_model_bios_missing(const LauncherModel* m) {
  return m && m->bios_selectable && !m->bios_not_applicable && !m->bios_ok;
}

// Blocks only when no way forward is left: the built-in BIOS is not offered and the chosen one is
// neither usable nor able to become so through a prepare.
bool launcher_model_setup_bios_blocks_generate(const LauncherModel* m) {
  return m && m->bios_selectable && !m->builtin_bios_offered && !m->bios_ok && !m->bios_needs_prepare;
}

bool launcher_model_setup_needs_bios_regen(const LauncherModel* m) {
  return m && m->setup_tools_present && m->bios_selectable && m->settings.bios_path[0] && m->bios_needs_prepare;
}

bool launcher_model_bios_prepare_available(const LauncherModel* m) {
  return m && m->setup_tools_present && m->bios_prepare;
}

bool launcher_model_setup_media_confirm_only(const LauncherModel* m) {
  return m && m->setup_tools_present && !m->setup_confirm_media && (m->prepare_progress || m->prepare_disc);
}

bool launcher_model_can_start_bios_regen(const LauncherModel* m) {
  return launcher_model_setup_needs_bios_regen(m) && !launcher_model_setup_bios_regen_blocker(m);
}

bool launcher_model_bios_blocks_play(const LauncherModel* m) {
  // While a job runs, or the game file is missing or refused, the answer is false, because
  // something other than the BIOS is then in the way.
  if (!m || !m->bios_selectable || job_running(m) || !rom_ready(m) || verdict_refused(m)) return false;
  if (!m->settings.bios_path[0]) return false;
  // A BIOS that still needs a prepare blocks even if its check said ok. One that is merely not ok
  // blocks only when the game record names no bundled BIOS.
  return m->bios_needs_prepare || (!m->bundled_bios && !m->bios_ok);
}

// Null means either that a regenerate can start or that none is needed, so callers must also ask
// launcher_model_setup_needs_bios_regen, as launcher_model_can_start_bios_regen does.
const char* launcher_model_setup_bios_regen_blocker(const LauncherModel* m) {
  if (!launcher_model_setup_needs_bios_regen(m)) return nullptr;
  if (job_running(m)) return "Wait for the current job to finish";
  // Returns before the disc checks because a BIOS prepare works without a disc.
  if (m->bios_prepare) return nullptr;
  if (!m->prepare_progress && !m->prepare_disc) return "Generate is unavailable (project/SDK not found)";
  if (!rom_ready(m)) return "Select a disc image first";
  // With a set of three discs of which two can be opened, 2 < 3 gives this message; a single-disc
  // game skips the count.
  if (m->disc_count > 1 && discs_ready(m) < m->disc_count) return "Locate every disc of the set first";
  if (verdict_refused(m)) return "Disc image not accepted";
  return nullptr;
}

void launcher_model_begin_bios_prepare(LauncherModel* m) {
  // The job works on settings.bios_path, not on the pending path, so a held choice must have been
  // switched in before this call.
  if (!m || job_running(m) || !m->bios_prepare || !m->settings.bios_path[0]) return;
  launcher_model_start_job(m, LAUNCHER_JOB_BIOS_PREPARE, m->settings.bios_path,
                           text_or(m->bios_prepare_title, "Prepare this BIOS"),
                           text_or(m->bios_prepare_busy, "Compiling your BIOS for this build…"));
}
