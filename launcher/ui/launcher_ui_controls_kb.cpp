// Keyboard profiles (see the header).
#include "launcher/ui/launcher_ui_controls_kb.h"

#include <imgui.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/launcher_binds_kb.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_pickers.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_controls.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Longest profile name plus its terminator. Every buffer that set_name fills has this size.
constexpr int kNameBytes = KVU_KBP_NAME_MAX + 1;
constexpr double kNoteSeconds = 3.0;

// What the profile row knows about one seat at a time. The first count entries of names are valid;
// selected is the name that the combo shows and that Load, Rename and Delete act on, while in_use
// is the profile matching the seat's present keys, empty when none does. The two may differ, since
// picking a name in the combo loads nothing.
struct KbProfiles {
  // Seat of the last read. -1 equals no seat, so the first draw reads afresh.
  int player = -1;
  // Stamp of the seat's keys at the last read; a different stamp at draw time means that in_use
  // may be out of date.
  uint32_t keys_stamp = 0;
  bool stale = true;
  KvuKbProfileName names[64];
  int count = 0;
  char selected[kNameBytes] = "Default";
  char in_use[kNameBytes] = "";
  char edit[kNameBytes] = "";
  bool save_open = false, rename_open = false, delete_open = false;
  char note[200] = "";
  bool note_error = false;
  double note_until = 0;
};
KbProfiles g_kb_profiles;
// The result of "Load from file" has its own flag and deadline, apart from note, so both lines can
// show at once.
int s_kb_profile_load_ok = 0;
double s_kb_profile_loaded_until = 0;
double (*s_clock)(void) = nullptr;

// Deadlines are set and tested through this one function, so both sides of each comparison use the
// same time base.
double now() { return s_clock ? s_clock() : ImGui::GetTime(); }
const char* tr(const char* s) { return launcher_i18n_text(s); }
ImVec4 col(const DavColor& c) { return theme_colour(c); }
bool same_name(const char* a, const char* b) { return strcasecmp(a, b) == 0; }
bool is_default(const char* n) { return same_name(n, "Default"); }

// A profile name into a name buffer, cut at 32 characters.
void set_name(char* out, const char* in) {
  const size_t n = strnlen(in ? in : "", kNameBytes - 1);
  std::memcpy(out, in ? in : "", n);
  out[n] = 0;
}

// Case-insensitive search that returns the list's own spelling: "fast" finds "Fast". The pointer
// leads into names and holds only until that array is refilled. An entry matching except is passed
// over.
const char* find_name(const KvuKbProfileName* names, int count, const char* name, const char* except) {
  for (int i = 0; i < count; ++i)
    if (same_name(names[i].name, name) && !(except && same_name(names[i].name, except))) return names[i].name;
  return nullptr;
}

// Shows an operation's result for kNoteSeconds, code 0 being success. It also marks the cache
// stale, so that the next draw of the row lists what the operation left behind.
void set_note(int code, const char* action, const char* name) {
  kb_profile_note_text(code, action, name, g_kb_profiles.note, sizeof g_kb_profiles.note);
  g_kb_profiles.note_error = code != 0;
  g_kb_profiles.note_until = now() + kNoteSeconds;
  g_kb_profiles.stale = true;
}

void open_centered(const char* name) {
  // Dear ImGui derives a popup's id from the current id stack, so this has to be called at the
  // same level as the matching BeginPopupModal.
  ImGui::OpenPopup(name);
}

bool begin_centered_modal(const char* name) {
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  // The pivot of 0.5, 0.5 puts the window's middle, not its corner, on the viewport's centre. The
  // position is set only on appearing, so the user can still drag the modal.
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Appearing,
                          ImVec2(0.5f, 0.5f));
  return ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// The name field of the modals with its validation line.
bool name_box(const LauncherTheme& t, const char* id, char* trimmed, const char* exists_text, const char* renaming) {
  if (ImGui::IsWindowAppearing()) ImGui::SetKeyboardFocusHere();
  ImGui::SetNextItemWidth(320);
  ImGui::InputText(id, g_kb_profiles.edit, sizeof g_kb_profiles.edit);
  // Trimmed after InputText, so the verdict covers the text as typed in this frame.
  kb_profile_trim(g_kb_profiles.edit, trimmed, kNameBytes);
  const KbNameVerdict v =
      kb_profile_name_verdict(trimmed, g_kb_profiles.names, g_kb_profiles.count, renaming, exists_text);
  ImGui::PushStyleColor(ImGuiCol_Text, col(v.warn ? t.warn : t.text_muted));
  ImGui::TextUnformatted(tr(v.text));
  ImGui::PopStyleColor();
  return v.usable;
}

}  // namespace

void kb_profile_set_clock(double (*clock)(void)) { s_clock = clock; }

// The default player and stale values force a read at the next draw. A clock set by
// kb_profile_set_clock stays in place.
void kb_profiles_forget(void) {
  g_kb_profiles = KbProfiles{};
  s_kb_profile_load_ok = 0;
  s_kb_profile_loaded_until = 0;
  kvu_kbp_invalidate();
}

void kb_profile_trim(const char* in, char* out, int out_size) {
  if (!out || out_size <= 0) return;
  out[0] = 0;
  if (!in) return;
  while (*in == ' ') ++in;
  size_t n = std::strlen(in);
  while (n > 0 && in[n - 1] == ' ') --n;
  // Cut only after both ends are trimmed, so outer spaces don't use up room: "  Pad " becomes
  // "Pad", with n going from 4 to 3.
  if (n >= static_cast<size_t>(out_size)) n = static_cast<size_t>(out_size) - 1;
  std::memcpy(out, in, n);
  out[n] = 0;
}

KbNameVerdict kb_profile_name_verdict(const char* name, const KvuKbProfileName* names, int count,
                                      const char* renaming, const char* exists_text) {
  static const char kBad[] = "Use letters, digits, spaces and - _ . ( ) +  (32 at most).";
  static const char kDefault[] = "Default is built in and cannot be replaced.";
  // An empty field is not usable but earns no warning; the single space keeps the validation line
  // in the layout.
  if (!name || !*name) return {false, " ", false};
  const int check = kvu_kbp_check_name(name);
  if (check == 2) return {false, kDefault, true};
  if (check != 0) return {false, kBad, true};
  // When renaming, the profile's own entry is skipped, so "Fast" may become "FAST", while another
  // profile's name is refused. When saving, a match stays usable and the text merely announces the
  // replacement.
  if (find_name(names, count, name, renaming)) {
    if (renaming) return {false, exists_text, true};
    return {true, exists_text, false};
  }
  return {true, " ", false};
}

void kb_profile_note_text(int code, const char* action, const char* name, char* out, int out_size) {
  if (!out || out_size <= 0) return;
  const char* text = nullptr;
  switch (code) {
    case 0:
      // Only success names the action and profile, as in "Profile saved: Fast". The other codes
      // have fixed texts that ignore both arguments.
      std::snprintf(out, static_cast<size_t>(out_size), "%s: %s", tr(action), name ? name : "");
      return;
    case 1: text = "Not a profile name."; break;
    case 2: text = "Default is built in. It cannot be replaced, renamed or deleted."; break;
    case 3: text = "A profile of that name exists."; break;
    case 4: text = "That profile is no longer in the folder."; break;
    case 5: text = "That file holds no keys; keys unchanged."; break;
    default: text = "The profile could not be read or written."; break;
  }
  std::snprintf(out, static_cast<size_t>(out_size), "%s", tr(text));
}

// Refills the cache for seat and settles which profile is selected. Seats count from 0 and the
// binds calls take players from 1, hence seat + 1 throughout.
void kb_profile_read(LauncherModel*, int seat) {
  LauncherBindsModel* b = controls_binds();
  KbProfiles& k = g_kb_profiles;
  k.count = launcher_binds_kb_profile_list(b, k.names, 64);
  if (k.count < 0) k.count = 0;
  char in_use[kNameBytes] = "";
  if (launcher_binds_kb_profile_in_use(b, seat + 1, in_use, sizeof in_use) != 1) in_use[0] = 0;
  std::snprintf(k.in_use, sizeof k.in_use, "%s", in_use);
  // The selection survives only for the same seat and while its name is still listed. Otherwise it
  // falls back to the profile in use, then to "Default"; after a deletion this picks the next
  // selection.
  const char* kept = k.player == seat ? find_name(k.names, k.count, k.selected, nullptr) : nullptr;
  char selected[kNameBytes];
  set_name(selected, kept ? kept : in_use[0] ? in_use : "Default");
  set_name(k.selected, selected);
  k.player = seat;
  k.keys_stamp = launcher_binds_kb_keys_stamp(b, seat + 1);
  k.stale = false;
}

void draw_kb_profile_row(LauncherModel* m, const LauncherTheme& t, int seat) {
  LauncherBindsModel* b = controls_binds();
  if (!launcher_binds_kb_profiles_supported(b, seat + 1)) return;
  KbProfiles& k = g_kb_profiles;
  // The list is read again only after an operation, a change of seat or a change of keys, not on
  // every frame.
  if (k.stale || k.player != seat || k.keys_stamp != launcher_binds_kb_keys_stamp(b, seat + 1))
    kb_profile_read(m, seat);
  const ImGuiStyle& st = ImGui::GetStyle();
  const char* buttons[4] = {tr("Load"), tr("Save as..."), tr("Rename"), tr("Delete")};
  // Width of the whole row: label, combo of 220 and four buttons make six items, hence five gaps.
  // Each button adds its text and the padding on both sides.
  float need = ImGui::CalcTextSize(tr("Profile")).x + 220 + 5 * st.ItemSpacing.x;
  for (const char* s : buttons) need += ImGui::CalcTextSize(s).x + 2 * st.FramePadding.x;
  ImGui::SameLine(0, 18);
  if (ImGui::GetContentRegionAvail().x < need) ImGui::NewLine();
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
  ImGui::TextUnformatted(tr("Profile"));
  ImGui::PopStyleColor();
  ImGui::SameLine();
  ImGui::SetNextItemWidth(220);
  if (launcher_combo("##kb_profile", k.selected)) {
    // True only in the frame the popup opens, so profiles are looked up again once per opening
    // rather than on each frame it stays open.
    if (ImGui::IsWindowAppearing()) {
      kvu_kbp_invalidate();
      kb_profile_read(m, seat);
    }
    for (int i = 0; i < k.count; ++i)
      if (ImGui::Selectable(k.names[i].name, same_name(k.names[i].name, k.selected)))
        set_name(k.selected, k.names[i].name);
    ImGui::EndCombo();
  }
  ImGui::SameLine();
  if (ImGui::Button(buttons[0])) {
    const int r = launcher_binds_kb_profile_load(b, seat + 1, k.selected);
    set_note(r, "Profile loaded", k.selected);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Put the keys of \"%s\" on Player %d."), k.selected, seat + 1);
  ImGui::SameLine();
  if (ImGui::Button(buttons[1])) {
    // Default can't be saved over, so the field starts empty for it; any other selection is
    // offered as the name to replace.
    set_name(k.edit, is_default(k.selected) ? "" : k.selected);
    k.save_open = true;
    open_centered("Save keyboard profile");
  }
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip(tr("Save Player %d's keys under a name. Every game lists it.\n%s"), seat + 1,
                      launcher_binds_kb_profiles_dir(b));
  // Taken after the combo, so a choice made in this frame counts, and kept in a variable so that
  // BeginDisabled and EndDisabled stay paired.
  const bool builtin = is_default(k.selected);
  ImGui::SameLine();
  if (builtin) ImGui::BeginDisabled();
  if (ImGui::Button(buttons[2])) {
    set_name(k.edit, k.selected);
    k.rename_open = true;
    open_centered("Rename keyboard profile");
  }
  ImGui::SameLine();
  if (ImGui::Button(buttons[3])) {
    k.delete_open = true;
    open_centered("Delete keyboard profile?");
  }
  if (builtin) {
    ImGui::EndDisabled();
    // A disabled item reports no hover without this flag, and the explanation is needed exactly
    // then.
    if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
      ImGui::SetTooltip("%s", tr("Default is built in. It cannot be renamed or deleted."));
  }
  char use[96];
  if (k.in_use[0])
    std::snprintf(use, sizeof use, tr("Keys in use: %s"), k.in_use);
  else
    std::snprintf(use, sizeof use, "%s", tr("Keys in use: not saved as a profile"));
  ImGui::SameLine(0, 18);
  if (ImGui::GetContentRegionAvail().x < ImGui::CalcTextSize(use).x) ImGui::NewLine();
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
  ImGui::TextUnformatted(use);
  ImGui::PopStyleColor();

  char name[kNameBytes];
  if (begin_centered_modal("Save keyboard profile")) {
    ImGui::Text(tr("Save Player %d's keys as a profile. Every game lists it."), seat + 1);
    const bool ok = name_box(t, "##kbp_save", name, "A profile of that name exists. Saving replaces its keys.", nullptr);
    // Decides between "Save" and "Replace". Typing "fast" with "Fast" listed gives "Replace", and
    // the keys go under the listed spelling "Fast" with the overwrite argument 1.
    const char* existing = find_name(k.names, k.count, name, nullptr);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
      k.save_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (!ok) ImGui::BeginDisabled();
    if (ImGui::Button(tr(existing ? "Replace" : "Save"), ImVec2(120, 0))) {
      char stored[kNameBytes];
      set_name(stored, existing ? existing : name);
      const int r = launcher_binds_kb_profile_save_as(b, seat + 1, stored, existing ? 1 : 0);
      // Selected before the next read, which then finds the new name in the list and keeps it.
      if (r == 0) set_name(k.selected, stored);
      set_note(r, "Profile saved", stored);
      k.save_open = false;
      ImGui::CloseCurrentPopup();
    }
    if (!ok) ImGui::EndDisabled();
    ImGui::EndPopup();
  }
  if (begin_centered_modal("Rename keyboard profile")) {
    ImGui::Text(tr("New name for the profile \"%s\":"), k.selected);
    const bool ok = name_box(t, "##kbp_rename", name, "A profile of that name exists.", k.selected);
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
      k.rename_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (!ok) ImGui::BeginDisabled();
    if (ImGui::Button(tr("Rename"), ImVec2(120, 0))) {
      const int r = launcher_binds_kb_profile_rename(b, k.selected, name);
      // Without this the next read would look for the old name, miss it and fall back to the
      // profile in use.
      if (r == 0) set_name(k.selected, name);
      set_note(r, "Profile renamed", name);
      k.rename_open = false;
      ImGui::CloseCurrentPopup();
    }
    if (!ok) ImGui::EndDisabled();
    ImGui::EndPopup();
  }
  if (begin_centered_modal("Delete keyboard profile?")) {
    ImGui::Text(tr("Delete the profile \"%s\"? Every game loses it."), k.selected);
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.text_muted));
    ImGui::TextUnformatted(tr("The keys in use do not change."));
    ImGui::PopStyleColor();
    if (ImGui::Button(tr("Cancel"), ImVec2(120, 0))) {
      k.delete_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::SameLine();
    if (ImGui::Button(tr("Delete"), ImVec2(120, 0))) {
      char gone[kNameBytes];
      // selected itself is left alone: if the deletion succeeds the next read replaces it, and if
      // it fails the profile stays selected.
      set_name(gone, k.selected);
      set_note(launcher_binds_kb_profile_delete(b, gone), "Profile deleted", gone);
      k.delete_open = false;
      ImGui::CloseCurrentPopup();
    }
    ImGui::EndPopup();
  }
}

void draw_kb_load_file_button(LauncherModel*, int seat) {
  LauncherBindsModel* b = controls_binds();
  // 140 wide, or as wide as its text needs.
  const float w = std::max(140.0f, ImGui::CalcTextSize(tr("Load from file")).x + 2 * ImGui::GetStyle().FramePadding.x);
  const float right = ImGui::GetWindowContentRegionMax().x - w;
  ImGui::SameLine();
  // With the cursor already past the button's left edge, the button moves to a new line instead of
  // covering the items before it.
  if (ImGui::GetCursorPosX() > right) ImGui::NewLine();
  ImGui::SetCursorPosX(right);
  if (ImGui::Button(tr("Load from file"), ImVec2(w, 0))) {
    static const char* const kPatterns[] = {"*.ini"};
    char path[1024] = "";
    // Any result but 1 leaves the keys and the notes as they were.
    if (launcher_try_pick_file(tr("Load keyboard profile"), kPatterns, 1, tr("Keybinds profile (*.ini)"), path,
                               sizeof path) == 1) {
      // Here nonzero means success, unlike the profile operations, where 0 does.
      s_kb_profile_load_ok = launcher_binds_load_keyboard_file(b, seat + 1, path) != 0 ? 1 : 0;
      s_kb_profile_loaded_until = now() + kNoteSeconds;
      g_kb_profiles.stale = true;
    }
  }
}

void draw_kb_profile_notes(const LauncherTheme& t) {
  // One reading of the clock serves both notes. A note set at 10.0 shows while the time is below
  // 13.0.
  const double at = now();
  if (g_kb_profiles.note[0] && at < g_kb_profiles.note_until)
    ImGui::TextColored(col(g_kb_profiles.note_error ? t.warn : t.accent2), "%s", g_kb_profiles.note);
  if (at < s_kb_profile_loaded_until) {
    if (s_kb_profile_load_ok)
      ImGui::TextColored(col(t.accent2), "%s", tr("Input Profile Loaded!"));
    else
      ImGui::TextColored(col(t.warn), "%s", tr("Not a keybinds profile; keys unchanged."));
  }
}
