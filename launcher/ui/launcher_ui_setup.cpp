// The first-run setup wizard (see the header).
#include "launcher/ui/launcher_ui_setup.h"

#include <SDL2/SDL.h>
#include <imgui.h>

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_model.h"
#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_files.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_discs.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_progress.h"
#include "launcher/ui/launcher_ui_toolchain.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// The string is both the visible title and the ImGui popup ID, so OpenPopup, IsPopupOpen and
// BeginPopupModal must be given the same text. It is not passed through tr.
constexpr const char* kPopup = "First-run setup";
// The dump-format help names a disc-dumping tool and its project page.
constexpr const char* kDumpTool = "redumper";
constexpr const char* kDumpToolUrl = "https://github.com/superg/redumper";
constexpr const char* kReRelease = "as shipped by the digital re-release";

// Looks up the translated text. Several results are then used as snprintf formats, so a
// translation has to keep the same conversions in the same order: "%d of %d located" needs two
// integers, the ready count before the total.
const char* tr(const char* s) { return launcher_i18n_text(s); }
void space(float h) { ImGui::Dummy(ImVec2(0, h)); }
// The text goes through "%s" so that a percent sign in a path or status message is printed instead
// of being read as a conversion.
void coloured(const DavColor& c, const char* s) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(c));
  ImGui::TextWrapped("%s", s);
  ImGui::PopStyleColor();
}
// Attaches to the item submitted last, so call it directly after that widget. AllowWhenDisabled
// matters because many of these tips explain why a greyed-out button cannot be pressed; without it
// they would not appear.
void plain_tip(const char* s) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", s);
}
// Fills the first "%s" of the translated text by string replacement, not printf: "Confirm %s" with
// "ROM" becomes "Confirm ROM". A translation without a placeholder is returned unchanged, and a
// null argument counts as empty text.
std::string format1(const char* fmt, const char* a) {
  std::string s = tr(fmt);
  const size_t at = s.find("%s");
  if (at != std::string::npos) s.replace(at, 2, a ? a : "");
  return s;
}

// Both a null and an empty word fall back to "ROM", so the result can go straight into a label.
// title below works the same way.
const char* media(const LauncherModel* m) { return m->media_word && *m->media_word ? m->media_word : "ROM"; }
const char* title(const LauncherModel* m) { return m->title && *m->title ? m->title : "this game"; }
// Requires the loaded flag as well as a non-empty path; either one alone does not count as a
// choice.
bool disc_chosen(const LauncherModel* m) { return m->rom_loaded && m->rom_path[0]; }
// The size is judged by its display text: "--" stands for a size that is not known. Changing that
// text where it is set would change what setup accepts here.
bool size_unknown(const LauncherModel* m) { return std::strcmp(m->rom_size_text, "--") == 0; }
// Tells whether the profile asks for disc verification. It must be exactly 1; a null profile or
// another value turns off the verdict checks in this wizard.
bool disc_flag(const LauncherModel* m) { return m->profile && m->profile->host_disc_verify == 1; }
// Checks that the path names a regular file, without opening it. Null, empty and directory paths
// give false, and the error_code overload turns a failed lookup into false instead of an
// exception.
bool opens(const char* path) {
  std::error_code ec;
  return path && *path && std::filesystem::is_regular_file(path, ec);
}

// The status word, the path and the button of one file row.
bool file_row(const LauncherTheme& t, bool ok, const char* path, const char* placeholder, float path_w,
              const char* button, ImVec2 size) {
  // The padding is pushed before the text is aligned because AlignTextToFramePadding reads it;
  // this keeps the status word level with the button, which uses the same padding.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
  ImGui::AlignTextToFramePadding();
  ImGui::TextColored(theme_colour(ok ? t.good : t.warn), "%s", tr(ok ? "OK" : "Needed"));
  ImGui::SameLine();
  char shown[220];
  const bool have = path && *path;
  // The shown text is shortened to path_w, so the tooltip below uses the full path. Without a path
  // the placeholder is drawn in the muted colour and gets no tooltip.
  elide_left(have ? path : placeholder, path_w, shown, sizeof shown);
  ImGui::TextColored(theme_colour(have ? t.text : t.text_muted), "%s", shown);
  if (have && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
  ImGui::SameLine();
  // The result is held in a variable so that the style is popped before returning; an unmatched
  // push would leak the padding into the widgets that follow.
  const bool pressed = ImGui::Button(button, size);
  ImGui::PopStyleVar();
  return pressed;
}

// Prints the heading and explanation, and reports through rebuild_row whether action_row should
// show the rebuild buttons in place of the finish button. A pending rebuild takes precedence over
// plain media confirmation.
void header(const LauncherModel* m, const LauncherTheme& t, SetupPlatform plat, bool confirm_only, bool needs_rebuild,
            bool callbacks, bool* rebuild_row) {
  const bool bios = launcher_model_bios_applies(m);
  const bool openbios = launcher_model_bundled_bios_offered(m);
  *rebuild_row = needs_rebuild;
  auto heading = [&](const std::string& s) { ImGui::TextColored(theme_colour(t.accent), "%s", s.c_str()); };
  if (confirm_only && !needs_rebuild) {
    heading(bios ? format1("Confirm BIOS and %s", media(m)) : format1("Confirm %s", media(m)));
    if (plat == SETUP_PLAT_PSX && bios)
      ImGui::TextWrapped("%s", format1(openbios ? "This build is already generated. Select a PlayStation BIOS (or keep "
                                                  "OpenBIOS) and a Redump-style .cue with sibling .bin tracks so %s "
                                                  "can launch. Your previous disc/BIOS picks were cleared from settings."
                                                : "This build is already generated. Select a PlayStation BIOS and a "
                                                  "Redump-style .cue with sibling .bin tracks so %s can launch. Your "
                                                  "previous disc/BIOS picks were cleared from settings.",
                                       title(m))
                                   .c_str());
    else if (bios)
      ImGui::TextWrapped("%s", format1("This build is already ready. Confirm a BIOS image and a playable %s below "
                                       "\xE2\x80\x94 previous picks were cleared from settings.",
                                       media(m))
                                   .c_str());
    else
      ImGui::TextWrapped("%s", format1("This build is already ready. Confirm a playable %s below \xE2\x80\x94 the "
                                       "previous pick was cleared from settings.",
                                       media(m))
                                   .c_str());
  } else if (needs_rebuild) {
    // With job callbacks and no confirm-only mode, main_page draws generate_step, which starts the
    // work itself, so the row is turned off. It stays on when the generate step is absent, so the
    // user has one place to start a rebuild, not two. This test has to match the one in main_page.
    if (callbacks && !confirm_only) *rebuild_row = false;
    if (launcher_model_bios_prepare_available(m)) {
      heading(launcher_model_bios_prepare_title(m));
      ImGui::TextWrapped("%s", launcher_model_bios_prepare_note(m));
    } else {
      heading(tr("Rebuild required for this BIOS"));
      ImGui::TextWrapped(
          "%s", format1(openbios ? "%s was built against a different BIOS. Keep your selection below and choose "
                                   "Generate & rebuild to compile this one in (you need a disc image for that), or "
                                   "switch back to OpenBIOS to play now."
                                 : "%s was built against a different BIOS. Keep your selection below and choose "
                                   "Generate & rebuild to compile this one in (you need a disc image for that).",
                        title(m))
                    .c_str());
    }
  } else {
    *rebuild_row = false;
    heading(tr("Setup required"));
    std::string text;
    // The first placeholder takes the game title and the second the media word, so each
    // alternative below must keep that order.
    const char* playable = "%s needs a playable %s before you can launch. Pick your file below (you must legally "
                           "own this dump).";
    const char* fmt = playable;
    // The class has a single value, so at most one of these tests replaces the default. A PSX, GBA
    // or other game without a BIOS step keeps the default text; the SNES text does not depend on
    // the BIOS.
    if (plat == SETUP_PLAT_PSX && bios) fmt = "%s needs a %s to launch. You must legally own the dumps.";
    if (plat == SETUP_PLAT_GBA && bios)
      fmt = "%s needs a Game Boy Advance BIOS dump and a playable %s before you can launch. Pick both below (you "
            "must legally own these dumps).";
    if (plat == SETUP_PLAT_SNES)
      fmt = "%s needs a playable Super Nintendo %s before you can launch. Pick your file below (you must legally own "
            "this dump).";
    if (plat == SETUP_PLAT_OTHER && bios)
      fmt = "%s needs a BIOS image and a playable %s before you can launch. Pick both below (you must legally own "
            "these dumps).";
    text = tr(fmt);
    size_t at = text.find("%s");
    // The second search starts after the inserted title, so a "%s" inside the title is not
    // mistaken for the media placeholder. With "this game" placed at index 0, the search resumes
    // at index 9.
    if (at != std::string::npos) text.replace(at, 2, title(m)), at = text.find("%s", at + std::strlen(title(m)));
    if (at != std::string::npos) text.replace(at, 2, media(m));
    ImGui::TextWrapped("%s", text.c_str());
  }
  space(10);
}

// Draws step 1: the BIOS file row, a button for the bundled BIOS where one is offered, and the
// status line. The buttons only hand requests to the picker or the model; bios_ok and bios_status
// are read back from the model each frame.
void bios_step(LauncherUiModel* ui, const LauncherTheme& t, SetupPlatform plat) {
  LauncherModel* m = &ui->jobs;
  const bool openbios = launcher_model_bundled_bios_offered(m);
  struct Row {
    const char *step, *hint, *placeholder, *picker;
  } row;
  // The order matters: the PSX case with a bundled BIOS is tested before the plain PSX case, which
  // would otherwise catch it and call the BIOS mandatory. The strings stay untranslated here and
  // pass through tr when drawn.
  if (plat == SETUP_PLAT_PSX && openbios)
    row = {"1. PlayStation BIOS (optional)",
           "Optional \xE2\x80\x94 OpenBIOS is used unless you browse for a retail dump (exactly 512 KB).", "OpenBIOS",
           "Select PlayStation BIOS"};
  else if (plat == SETUP_PLAT_PSX)
    row = {"1. PlayStation BIOS",
           "This build needs a PlayStation BIOS image (exactly 512 KB). Select your own dump.", "(none selected)",
           "Select PlayStation BIOS"};
  else if (plat == SETUP_PLAT_GBA)
    row = {"1. GBA BIOS (required)",
           "Expects gba_bios.bin (16 KB, SHA-1 starting 300c20df). Setup packages do not ship a redistributable GBA "
           "BIOS.",
           "(none selected)", "Select GBA BIOS (gba_bios.bin)"};
  else
    row = {"1. BIOS", "Browse for a BIOS image required by this console.", "(none selected)", "Select BIOS file"};
  ImGui::TextUnformatted(tr(row.step));
  coloured(t.text_muted, tr(row.hint));
  // ImGui hides the text from "##" on but uses it in the widget ID. The whole string, suffix
  // included, is the key passed to tr.
  if (file_row(t, m->bios_ok, m->settings.bios_path, tr(row.placeholder), 300, tr("Browse BIOS##setup"),
               ImVec2(120, 32)))
    request_bios_picker(m, tr(row.picker), true, ui->game);
  if (plat == SETUP_PLAT_PSX && openbios) {
    ImGui::SameLine();
    // Read once before the button, because the request may change bios_path and EndDisabled has to
    // pair with the BeginDisabled decided here.
    const bool chosen = m->settings.bios_path[0] != 0;
    if (!chosen) ImGui::BeginDisabled();
    ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(12, 6));
    if (ImGui::Button(tr("Use OpenBIOS##setup"), ImVec2(128, 32))) launcher_model_request_bios_path(m, "");
    ImGui::PopStyleVar();
    if (!chosen) ImGui::EndDisabled();
    plain_tip(tr(chosen ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."));
  }
  // An error, or a BIOS that still needs preparing, is drawn in the warning colour; other status
  // text is muted.
  if (m->bios_status[0]) coloured(m->bios_error || m->bios_needs_prepare ? t.warn : t.text_muted, m->bios_status);
  space(12);
}

// Plain text made to behave like a link: the hover and click tests refer to the last item, so no
// other widget may come between them and the text.
void dump_link(const LauncherTheme& t) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.accent2));
  ImGui::TextUnformatted(kDumpTool);
  ImGui::PopStyleColor();
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", kDumpToolUrl);
  }
  // Only web addresses are opened.
  if (ImGui::IsItemClicked() && std::strncmp(kDumpToolUrl, "https://", 8) == 0) SDL_OpenURL(kDumpToolUrl);
}

// Draws one row per disc slot for games with more than one disc. Picks go into slots through the
// model, and the ready count is taken once at the top, so the summary line and the search button
// agree within a frame.
void disc_step_multi(LauncherUiModel* ui, const LauncherTheme& t, const std::string& num) {
  LauncherModel* m = &ui->jobs;
  const int count = m->disc_count;
  const int ready = launcher_model_discs_ready_count(m);
  char line[128];
  std::snprintf(line, sizeof line, tr("%s. Disc images (%d)"), num.c_str(), count);
  ImGui::TextUnformatted(line);
  std::snprintf(line, sizeof line, tr("%d of %d located"), ready, count);
  ImGui::TextColored(theme_colour(ready < count ? t.warn : t.good), "%s", line);
  ImGui::SameLine();
  ImGui::TextColored(theme_colour(t.text_muted), "%s", tr("- all discs are required."));
  ImGui::SameLine();
  ImGui::TextColored(theme_colour(t.text_muted), "(?)");
  if (ImGui::IsItemHovered()) {
    ImGui::BeginTooltip();
    // The wrap width follows the font size, 32 times its height, so the help keeps its proportions
    // when the interface is scaled.
    ImGui::PushTextWrapPos(32.0f * ImGui::GetFontSize());
    std::string help = std::string("tavrun games require a .cue + .bin dump of the disc, a .chd compressed dump, or an "
                                   "official re-release image (.car, ") +
                       kReRelease +
                       ").\n\nA single-track .bin or .iso cannot be converted to multitrack. Redump-style dumps are "
                       "the usual source; you can make your own from the original disc with " +
                       kDumpTool + " (" + kDumpToolUrl + ").\n\nAlways point Generate at the .cue when one exists.";
    ImGui::TextUnformatted(help.c_str());
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  const ImGuiStyle& st = ImGui::GetStyle();
  // The child is made just tall enough for its rows, since it has no scrollbar. With a vertical
  // padding of 8 and a row height of 23, three discs need 2 * 8 + 3 * 23 = 85 pixels.
  ImGui::BeginChild("##setup_discs", ImVec2(0, 2 * st.WindowPadding.y + count * ImGui::GetFrameHeightWithSpacing()),
                    true, ImGuiWindowFlags_NoScrollbar);
  // The rom_pick_request call below passes the length as a literal 6 and lists the same extensions
  // in its label, so all three must change together.
  static const char* const kDiscPatterns[] = {"*.cue", "*.bin", "*.img", "*.iso", "*.car", "*.chd"};
  for (int i = 0; i < count; ++i) {
    // Every row has a button with the same label; the pushed index gives each its own ImGui ID, so
    // a click reaches the right disc.
    ImGui::PushID(i);
    const float x0 = ImGui::GetCursorPosX();
    char label[40];
    // Slots without a label are numbered from 1 for display, so index 0 becomes "Disc 1". The
    // label is also used in the picker title.
    if (m->disc_labels[i][0])
      kelvane_copy_text(label, sizeof label, m->disc_labels[i]);
    else
      std::snprintf(label, sizeof label, "Disc %d", i + 1);
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(label);
    ImGui::SameLine(x0 + 72);
    // Leaves room for the 88-pixel button and a 12-pixel gap: with 500 pixels available, the path
    // may use 400.
    const float w = ImGui::GetContentRegionAvail().x - 88 - 12;
    const char* path = launcher_model_disc_slot_path(m, i);
    char shown[260];
    // A slot counts as selected here only if its file exists now, so a path to a moved or deleted
    // file is shown as "(not selected)". The file system is queried for each row in every frame.
    if (opens(path)) {
      elide_left(path, w, shown, sizeof shown);
      ImGui::TextUnformatted(shown);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", path);
    } else {
      ImGui::TextColored(theme_colour(t.text_muted), "%s", tr("(not selected)"));
    }
    ImGui::SameLine();
    const float rest = ImGui::GetContentRegionAvail().x;
    // Pushes the button to the right edge: with 300 pixels left, the cursor moves 212. With 88 or
    // fewer it stays where it is.
    if (rest > 88) ImGui::SetCursorPosX(ImGui::GetCursorPosX() + rest - 88);
    if (ImGui::Button(tr("Browse"), ImVec2(88, 0))) {
      char pick_title[96];
      std::snprintf(pick_title, sizeof pick_title, tr("Select %s (.cue/.bin/.car/.chd)"), label);
      PickRequest r = rom_pick_request(m, pick_title, kDiscPatterns, 6, "Disc image (.cue .bin .img .iso .car .chd)",
                                       true);
      // The slot index is captured by value, so the callback does not depend on the loop variable.
      // The model is captured as a pointer and must outlive the request. A null path leaves the
      // slot as it was.
      r.callback = [m, i](const char* p) {
        if (p) launcher_model_set_disc_path(m, i, p);
      };
      ui_pick(m, std::move(r));
    }
    ImGui::PopID();
  }
  ImGui::EndChild();
  // The search needs a located disc to start from and at least one still missing: with four discs
  // it is enabled for one to three ready. The value is fixed before the button, so a successful
  // search cannot unbalance the disabled scope.
  const bool can_find = ready >= 1 && ready < count;
  if (!can_find) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Find other discs"), ImVec2(150, 28))) {
    // The outcome is written to job_status, which main_page prints below the disc step later in
    // the same frame.
    const int found = launcher_model_autofill_sibling_discs(m);
    if (found > 0)
      std::snprintf(m->job_status, sizeof m->job_status, tr("Located %d more disc image(s)."), found);
    else
      kelvane_copy_text(m->job_status, sizeof m->job_status,
                        tr("No sibling disc images found next to the one you picked -- browse for them."));
  }
  if (!can_find) {
    ImGui::EndDisabled();
    // When all discs are located the button is also disabled, but then no tip is shown because
    // nothing is left to look for.
    if (ready == 0) plain_tip(tr("Pick one disc first, then this looks for the rest."));
  }
}

// Draws the disc step for games with a single image. The status word comes from setup_disc_needed,
// so a chosen file can appear beside "Needed" while its size is unknown or its verdict is not
// accepted.
void disc_step_single(LauncherUiModel* ui, const LauncherTheme& t, SetupPlatform plat, const std::string& num) {
  LauncherModel* m = &ui->jobs;
  char line[128];
  std::snprintf(line, sizeof line, tr("%s. %s image"), num.c_str(), media(m));
  ImGui::TextUnformatted(line);
  if (plat == SETUP_PLAT_PSX) {
    const std::string note =
        std::string("NOTE: tavrun games require a .cue + .bin dump of the disc, a .chd compressed dump, or an official "
                    "re-release image (.car, ") +
        kReRelease +
        "). Note the number of tracks required by this project; multitrack discs are often Redump-formatted dumps. "
        "You can generate your own from the original disc with " +
        kDumpTool + " (" + kDumpToolUrl + "). You cannot convert a single-track .bin or .iso to multitrack.";
    coloured(t.text_muted, note.c_str());
    dump_link(t);
  } else {
    coloured(t.text_muted, tr(plat == SETUP_PLAT_GBA    ? "Select your verified Game Boy Advance ROM (.gba)."
                              : plat == SETUP_PLAT_SNES ? "Select your Super Nintendo ROM (.sfc / .smc)."
                                                        : "Select your game ROM file."));
  }
  char button[48];
  std::snprintf(button, sizeof button, tr("Browse %s##setup"), media(m));
  // A null path makes file_row show the placeholder, so a path left in rom_path without the loaded
  // flag is not displayed as a choice.
  if (file_row(t, !setup_disc_needed(m), disc_chosen(m) ? m->rom_path : nullptr, tr("(none selected)"), 360, button,
               ImVec2(128, 32))) {
    char pick_title[96];
    std::snprintf(pick_title, sizeof pick_title,
                  plat == SETUP_PLAT_PSX ? tr("Select %s (.cue/.bin/.car/.chd)") : tr("Select %s"), media(m));
    const KelvaneLauncherCGameInfo* g = ui->game;
    // File patterns come from the game information first, then from the profile; if neither has
    // any, the picker gets a null list with a count of 0.
    if (g && g->game_patterns && g->game_pattern_count > 0)
      request_rom_picker(m, pick_title, g->game_patterns, g->game_pattern_count, g->game_picker_label, true);
    else if (m->profile && m->profile->file_pattern_count > 0)
      request_rom_picker(m, pick_title, m->profile->file_patterns, m->profile->file_pattern_count,
                         m->profile->picker_label, true);
    else
      request_rom_picker(m, pick_title, nullptr, 0, nullptr, true);
  }
  // The verdict is drawn only for profiles that ask for verification, the same condition under
  // which setup_disc_needed takes it into account.
  if (disc_flag(m)) draw_verdict_block(m, t, ImGui::GetContentRegionAvail().x, true, false);
  if (plat == SETUP_PLAT_PSX) {
    const std::string warn = setup_track_image_warning(m);
    if (!warn.empty()) coloured(t.warn, warn.c_str());
  }
}

// The generate step; true when its button started a job.
bool generate_step(LauncherUiModel* ui, const LauncherTheme& t, SetupPlatform plat, const std::string& num) {
  LauncherModel* m = &ui->jobs;
  const KelvaneLauncherCGameInfo* g = ui->game;
  const bool psx = plat == SETUP_PLAT_PSX;
  space(12);
  char heading[128];
  // A heading supplied by the game is used as it stands, while the defaults go through tr. The
  // help and button texts below are translated in both cases.
  if (g && g->generate_label && *g->generate_label)
    std::snprintf(heading, sizeof heading, "%s. %s", num.c_str(), g->generate_label);
  else
    std::snprintf(heading, sizeof heading, "%s. %s", num.c_str(),
                  tr(psx ? "Generate from disc" : "Convert raw dump (optional)"));
  ImGui::TextColored(theme_colour(t.accent), "%s", heading);
  const char* help = g && g->prepare_help && *g->prepare_help ? g->prepare_help
                     : psx ? "Uses the selected disc image (.cue + track .bin files, or a single-file .bin/.car) with "
                             "the local SDK, then verifies digests against the game identity. Always point Generate "
                             "at the .cue when one exists."
                           : "If your disc image is a raw dump that this game cannot boot directly, convert it here. "
                             "Output is written next to the game.";
  coloured(t.text_muted, tr(help));
  // The game's own label wins; next comes the rebuild wording, which needs both auto_rebuild and a
  // rebuild callback, and last a default chosen by platform.
  const char* label = g && g->prepare_label && *g->prepare_label ? g->prepare_label
                      : m->auto_rebuild && m->rebuild       ? "Generate & rebuild\xE2\x80\xA6"
                      : psx                                 ? "Prepare disc\xE2\x80\xA6"
                                                            : "Convert raw dump\xE2\x80\xA6";
  // The generate slot works on the chosen disc; a prepare slot alone asks
  // for its source file.
  if (m->prepare_progress) {
    // The BIOS block is kept apart from the other conditions so that the tooltip can name it
    // first, even when the disc is missing as well.
    const bool blocks = launcher_model_setup_bios_blocks_generate(m);
    const bool can = disc_chosen(m) && !size_unknown(m) && !blocks;
    if (!can) ImGui::BeginDisabled();
    if (ImGui::Button(tr(label), ImVec2(240, 32))) {
      // The copy keeps the argument independent of rom_path, which belongs to the model being
      // passed and may be rewritten by the call.
      const std::string path = m->rom_path;
      launcher_model_start_prepare_disc(m, path.c_str());
    }
    if (!can) {
      ImGui::EndDisabled();
      // The temporary string from format1 lives until the end of this full statement, so its
      // c_str() stays valid while plain_tip runs. Splitting the expression would leave a dangling
      // pointer.
      plain_tip(blocks ? tr("Select a PlayStation BIOS first") : format1("Select a verified %s first", media(m)).c_str());
    }
  } else if (ImGui::Button(tr(label), ImVec2(240, 32))) {
    PickRequest r;
    r.mode = 0;
    r.embedded = true;
    if (psx) {
      r.title = "Select disc (.cue/.bin/.car)";
      r.patterns = {"*.cue", "*.bin", "*.car"};
      r.filter_label = "PlayStation disc (.cue/.bin/.car)";
    } else {
      r.title = "Select raw disc dump to convert";
      r.patterns = {"*.cue", "*.iso", "*.bin", "*.img", "*.car", "*.chd", "*.*"};
      r.filter_label = "Disc dump";
    }
    // A null path starts no job. As in the disc rows, the captured model pointer must remain valid
    // until the picker is done.
    r.callback = [m](const char* p) {
      if (p) launcher_model_start_prepare_disc(m, p);
    };
    ui_pick(m, std::move(r));
  }
  // Read after the buttons. The wizard draws this page only when no job was busy on entry, so a
  // non-zero value here means that one began while the page was being drawn.
  return m->job_busy != 0;
}

// The action row; true when the popup was closed by finishing.
bool action_row(LauncherUiModel* ui, const LauncherTheme& t, bool rebuild_row) {
  LauncherModel* m = &ui->jobs;
  bool first = true;
  // Joins buttons into one row. The first button drawn skips SameLine, and since Back and the
  // finish button are optional, which one comes first is known only while drawing.
  auto same_line = [&] {
    if (!first) ImGui::SameLine();
    first = false;
  };
  if (m->toolchain_present) {
    same_line();
    if (ImGui::Button(tr("Back"), ImVec2(100, 34))) {
      // Step 0 brings back the toolchain page on the next frame. The error and status texts are
      // cleared so that messages from this page do not follow the user there.
      m->setup_step = 0;
      m->toolchain_update_skipped = 0;
      m->setup_error[0] = 0;
      m->job_status[0] = 0;
    }
  }
  bool closed = false;
  if (rebuild_row) {
    same_line();
    // A null result means the rebuild may start; otherwise the string is the reason, shown as the
    // tooltip of the disabled button.
    const char* blocker = launcher_model_setup_bios_regen_blocker(m);
    if (blocker) ImGui::BeginDisabled();
    if (ImGui::Button(launcher_model_bios_prepare_available(m) ? launcher_model_bios_prepare_button(m)
                                                               : tr("Generate & rebuild"),
                      ImVec2(220, 34)))
      launcher_model_setup_start_bios_regen(m);
    if (blocker) {
      ImGui::EndDisabled();
      plain_tip(tr(blocker));
    }
    // Drawn outside the disabled scope, so switching to the bundled BIOS stays possible even when
    // the rebuild is blocked.
    if (launcher_model_bundled_bios_offered(m)) {
      ImGui::SameLine();
      if (ImGui::Button(tr("Use OpenBIOS"), ImVec2(130, 34))) launcher_model_request_bios_path(m, "");
      plain_tip(tr("Play now with the bundled OpenBIOS (no rebuild)."));
    }
  } else if (!m->setup_confirm_media) {
    same_line();
    std::string label = tr("Continue to launcher");
    if (launcher_model_setup_media_confirm_only(m)) {
      char b[64];
      std::snprintf(b, sizeof b, launcher_model_bios_applies(m) ? tr("Confirm BIOS and %s") : tr("Confirm %s"),
                    media(m));
      label = b;
    }
    // Sampled once, because finishing setup may change the answer between BeginDisabled and
    // EndDisabled.
    const bool can = launcher_model_can_finish_setup(m);
    if (!can) ImGui::BeginDisabled();
    if (ImGui::Button(label.c_str(), ImVec2(220, 34))) {
      // Setup is finished before the popup closes. If setup_open were still set afterwards, the
      // check at the end of draw_setup_wizard_modal would open the popup again.
      launcher_model_finish_setup(m);
      ImGui::CloseCurrentPopup();
      closed = true;
    }
    if (!can) {
      ImGui::EndDisabled();
      const std::string tip = setup_finish_tooltip(m);
      if (!tip.empty()) plain_tip(tip.c_str());
    }
  } else if (launcher_model_can_finish_setup(m) && m->exit_action != 3) {
    // Setup that can end only through a generate job ends by itself.
    launcher_model_finish_setup(m);
    // Reached without a click, in the first frame where the model allows setup to finish. Quit is
    // still drawn below for the rest of that frame.
    ImGui::CloseCurrentPopup();
    closed = true;
  }
  same_line();
  // Only records the request in ui->exit_action and leaves the popup open. This field is separate
  // from the m->exit_action tested above.
  if (ImGui::Button(tr("Quit"), ImVec2(100, 34))) ui->exit_action = 2;
  // Scrolls so that this last row sits at the bottom edge. The error is printed just above the
  // buttons, so it comes into view when the page is taller than the popup. The call has to follow
  // the buttons because it uses the current position.
  if (launcher_model_setup_error_reveal(m)) ImGui::SetScrollHereY(1.0f);
  (void)t;
  return closed;
}

// The main page; true when it handed the frame to the progress modal.
bool main_page(LauncherUiModel* ui, const LauncherTheme& t) {
  LauncherModel* m = &ui->jobs;
  const SetupPlatform plat = setup_platform_class(m->platform);
  const bool confirm_only = launcher_model_setup_media_confirm_only(m);
  const bool needs_rebuild = launcher_model_setup_needs_bios_regen(m);
  // Either callback is enough to show the generate step. The same value goes to header, which
  // keeps the rebuild buttons and the generate step from appearing together.
  const bool callbacks = m->prepare_disc || m->prepare_progress;
  bool rebuild_row = false;
  header(m, t, plat, confirm_only, needs_rebuild, callbacks, &rebuild_row);
  const bool bios = launcher_model_bios_applies(m);
  if (bios) bios_step(ui, t, plat);
  // Without a BIOS step the later steps move up: disc and generate are numbered 1 and 2 instead of
  // 2 and 3.
  const std::string disc_num = bios ? "2" : "1";
  const std::string gen_num = bios ? "3" : "2";
  if (m->disc_count > 1)
    disc_step_multi(ui, t, disc_num);
  else
    disc_step_single(ui, t, plat, disc_num);
  // Short-circuiting matters: generate_step draws widgets, so it must not run in confirm-only mode
  // or without callbacks. When a job has started, this block ends the popup itself before the
  // progress modal is drawn, and the true result stops the caller from calling EndPopup again.
  if (!confirm_only && callbacks && generate_step(ui, t, plat, gen_num)) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    draw_setup_progress_modal(ui, t);
    return true;
  }
  if (m->job_status[0]) {
    space(8);
    coloured(t.good, m->job_status);
  }
  if (m->setup_error[0]) {
    space(6);
    coloured(t.warn, m->setup_error);
  }
  space(14);
  // The result is ignored on purpose of control flow: even after CloseCurrentPopup the popup begun
  // by the caller still needs its EndPopup, so false is returned in both cases.
  action_row(ui, t, rebuild_row);
  return false;
}

}  // namespace

// Substring search that ignores case for ASCII letters only. Null arguments give false, while an
// empty word matches any non-null text.
bool setup_plat_contains_ci(const char* text, const char* word) {
  if (!text || !word) return false;
  auto low = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  // Tries each start position. For "my gba" and "GBA" the starts at 0 to 2 fail and the one at 3
  // matches. The end of the text is tested after the comparison, so the inner loop stops at the
  // terminator and never reads past it.
  for (const char* s = text;; ++s) {
    const char* a = s;
    const char* b = word;
    while (*b && *a && low(*a) == low(*b)) ++a, ++b;
    if (!*b) return true;
    if (!*s) return false;
  }
}

// The first matching group wins. The words may appear anywhere in the name and in any case; null
// or an unmatched name such as "Game Boy" falls through to SETUP_PLAT_OTHER.
SetupPlatform setup_platform_class(const char* name) {
  if (!name) return SETUP_PLAT_OTHER;
  if (setup_plat_contains_ci(name, "PLAYSTATION") || setup_plat_contains_ci(name, "PSX") ||
      setup_plat_contains_ci(name, "PS1"))
    return SETUP_PLAT_PSX;
  if (setup_plat_contains_ci(name, "GAME BOY ADVANCE") || setup_plat_contains_ci(name, "GBA")) return SETUP_PLAT_GBA;
  if (setup_plat_contains_ci(name, "SUPER NINTENDO") || setup_plat_contains_ci(name, "SNES")) return SETUP_PLAT_SNES;
  return SETUP_PLAT_OTHER;
}

bool setup_disc_needed(const LauncherModel* m) {
  if (!disc_chosen(m) || size_unknown(m)) return true;
  // With verification on, verdicts 0 and 3 keep the step open and any other value completes it.
  // With verification off, a chosen file of known size is enough.
  return disc_flag(m) && (m->disc_verdict == 0 || m->disc_verdict == 3);
}

// Returns the first reason found, in the order the user would deal with them, as a single tooltip
// line. An empty result means that none of these checks explains the block, and action_row then
// shows no tip.
std::string setup_finish_tooltip(const LauncherModel* m) {
  const bool openbios = launcher_model_bundled_bios_offered(m);
  const bool prepare = launcher_model_bios_prepare_available(m);
  if (!disc_chosen(m)) return format1("Select a %s first", media(m));
  if (m->job_busy) return tr("Wait for the current job to finish");
  // Tested before bios_ok, so a BIOS that fails both checks gets the specific advice to prepare it
  // instead of the general message.
  if (launcher_model_bios_applies(m) && m->bios_needs_prepare) {
    if (openbios)
      return tr(prepare ? "Prepare this BIOS first, or switch to OpenBIOS"
                        : "Generate & rebuild with this BIOS first, or switch to OpenBIOS");
    return tr(prepare ? "Prepare this BIOS first" : "Generate & rebuild with this BIOS first");
  }
  if (launcher_model_bios_applies(m) && !m->bios_ok) return tr("BIOS check required");
  if (m->netplay_present && disc_flag(m) && !m->disc_netplay_ok) return tr("Disc mount / track layout not accepted");
  return "";
}

std::string setup_track_image_warning(const LauncherModel* m) {
  if (!disc_chosen(m)) return "";
  const char* dot = std::strrchr(m->rom_path, '.');
  const char* slash = std::strrchr(m->rom_path, '/');
  // A dot before the last slash belongs to a folder name: in "/discs.v1/game" the dot is at index
  // 6 and the slash at 9, so the file has no extension and no warning is given.
  if (!dot || (slash && slash > dot)) return "";
  if (!lps_streq_ci(dot, ".bin") && !lps_streq_ci(dot, ".img")) return "";
  // dot points into rom_path, so the message shows the extension as it is spelled in the path,
  // including the dot.
  return format1("You picked a track image (%s). Prefer the matching .cue in the same folder so multitrack discs are "
                 "handled correctly.",
                 dot);
}

// Meant to be called every frame. A running job takes over the display even when setup is closed;
// otherwise the open wizard shows the embedded file picker, the toolchain page or the main page.
void draw_setup_wizard_modal(LauncherUiModel* ui, const LauncherTheme& t) {
  LauncherModel* m = &ui->jobs;
  if (!((m->setup_tools_present && m->setup_open) || m->job_busy)) return;
  // The window loop has polled the job for this frame already; a second
  // poll would move the progress sweep twice as fast.
  if (m->job_busy) {
    draw_setup_progress_modal(ui, t);
    return;
  }
  if (!m->setup_open) return;
  // An embedded picker is drawn inside this popup in place of the wizard page, which is also why
  // the popup is wider while browsing.
  const bool browsing = g_picker.open && g_picker.embedded;
  if (!ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of 0.5 centres the popup on the given point: a 1280 by 720 viewport at the origin
  // gives (640, 360). ImGuiCond_Always keeps it centred when the window is resized.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  // A height of 0 leaves the vertical size to the content. The constraint below caps it at 92% of
  // the work area, 736 pixels out of 800, after which the popup scrolls.
  ImGui::SetNextWindowSize(ImVec2(browsing ? 720.0f : 640.0f, 0.0f), ImGuiCond_Always);
  ImGui::SetNextWindowSizeConstraints(ImVec2(520, 0), ImVec2(FLT_MAX, 0.92f * vp->WorkSize.y));
  // EndPopup may be called only after this returned true, so a false result leaves at once. The
  // null argument means that the title bar has no close button.
  if (!ImGui::BeginPopupModal(kPopup, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize)) return;
  if (browsing) {
    draw_builtin_rom_picker_contents(m, t, false);
  } else if (m->toolchain_present && m->setup_step == 0) {
    // The build tools come first; a job started there hands the frame to
    // the progress modal at once.
    if (draw_toolchain_page(ui, t, ImGui::GetContentRegionAvail().x)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
      draw_setup_progress_modal(ui, t);
      return;
    }
  } else if (main_page(ui, t)) {
    return;  // the progress modal has the frame
  }
  // The popup has to be ended before the check below, because ImGui derives the popup ID from the
  // current window; inside the popup the same string would name a different one.
  ImGui::EndPopup();
  // The wizard cannot be dismissed: while setup is open it comes back.
  if (m->setup_open && !ImGui::IsPopupOpen(kPopup)) ImGui::OpenPopup(kPopup);
}
