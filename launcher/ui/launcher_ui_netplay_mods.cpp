// The lobby's mods and files (see launcher_ui_netplay_mods.h).
#include "launcher/ui/launcher_ui_netplay_mods.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_discs.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "launcher/ui/launcher_ui_netplay_pages.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Many of the texts passed through here go on to snprintf or SetTooltip as formats, so a
// translation must keep the same conversions in the same order.
const char* tr(const char* s) { return launcher_i18n_text(s); }


// Splits at `sep`, dropping empty items.
std::vector<std::string> split(const char* text, char sep) {
  // A null text counts as an empty one and gives no items.
  std::vector<std::string> out;
  std::string item;
  for (const char* p = text ? text : ""; ; ++p) {
    // The terminator is handled like a separator, so the last item is flushed before the loop
    // ends: "a,,b" with ',' gives "a" and "b".
    if (*p == sep || !*p) {
      if (!item.empty()) out.push_back(item);
      item.clear();
      if (!*p) break;
    } else {
      item += *p;
    }
  }
  return out;
}

// Precondition of required_resources, which calls both slots without checking them.
bool has_resource_slots(const KelvaneLauncherCModProvider* p) {
  return p && p->feature_resource_count && p->feature_resource_get;
}

// The feature's resources that are required, each row cleared first.
std::vector<KelvaneLauncherCModResource> required_resources(const KelvaneLauncherCModProvider* p,
                                                            const char* package, const char* feature) {
  std::vector<KelvaneLauncherCModResource> out;
  const int n = p->feature_resource_count(p->context, package, feature);
  for (int i = 0; i < n; ++i) {
    // A fresh zeroed row per index keeps values of the previous resource out of fields the
    // provider leaves unset.
    KelvaneLauncherCModResource r{};
    // An index the provider refuses is skipped, not taken as the end of the list.
    if (!p->feature_resource_get(p->context, package, feature, i, &r) || !r.required) continue;
    r.label[sizeof r.label - 1] = 0;
    r.id[sizeof r.id - 1] = 0;
    out.push_back(r);
  }
  return out;
}

// Reads plan row `j` into *row and answers whether it may be used. The row is zeroed before the
// slot is asked, so nothing from the caller's previous row remains; callers skip the index on
// false.
bool plan_row(const KelvaneLauncherCNetplayCallbacks* t, int j, KelvaneNetPlanPackage* row) {
  *row = KelvaneNetPlanPackage{};
  if (!t->plan_get || !t->plan_get(t->context, j, row)) return false;
  // The rows come from the host: every text is ended inside its field.
  row->id[sizeof row->id - 1] = 0;
  row->version[sizeof row->version - 1] = 0;
  row->name[sizeof row->name - 1] = 0;
  row->note[sizeof row->note - 1] = 0;
  row->host_runs[sizeof row->host_runs - 1] = 0;
  row->feature_ids[sizeof row->feature_ids - 1] = 0;
  return true;
}

// Calls an optional slot that takes only the context. `missing` is the answer when the table or
// the slot is null, so each caller picks the default that suits its question.
int answer(const KelvaneLauncherCNetplayCallbacks* t, int (*slot)(void*), int missing) {
  return t && slot ? slot(t->context) : missing;
}

// The Lobby Mods and Mod files needed dialogs are not drawn while the file picker is open; their
// own flags stay set, so they come back once it closes.
bool picker_busy() { return g_picker.open; }

// The host's half of the Lobby Mods dialog. The provider is asked for its features again each
// frame, so nothing is cached here. `p` is not null: draw_lobby_mods_dialog returns before this
// when there is no provider.
void host_list(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t) {
  const KelvaneLauncherCModProvider* p = m->mods;
  np_text(th.text_muted, tr("Everyone in this lobby runs the mods you pick here."), 520);
  ImGui::Spacing();
  ImGui::BeginChild("##lobby_mod_list", ImVec2(520, 300), true);
  const int count = p->feature_count && p->feature_get ? p->feature_count(p->context) : 0;
  int listed = 0;
  for (int i = 0; i < count; ++i) {
    KelvaneLauncherCModFeature f{};
    if (!p->feature_get(p->context, i, &f) || !launcher_mod_feature_listed(p, &f)) continue;
    ++listed;
    // The checkbox has the same "##en" label in every row, so the package id and the feature id
    // together tell the rows apart for ImGui. Both need their PopID at the end of the row.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    // `on` is only a local copy. The switch goes through the provider, and `f` keeps the state
    // read at the top of the loop, so the option rows below follow the new state from the next
    // frame.
    if (ImGui::Checkbox("##en", &on)) lobby_host_feature_enable(m, t, f, on);
    if (f.has_note) {
      ImGui::SameLine();
      np_text(th.warn, "!");
      if (f.note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.note);
    }
    ImGui::SameLine();
    ImGui::TextUnformatted(f.name);
    if (f.package_name[0] || f.version[0]) {
      ImGui::SameLine();
      char line[200];
      // Without a package name the package id stands in for it.
      std::snprintf(line, sizeof line, "(%s %s)", f.package_name[0] ? f.package_name : f.package_id, f.version);
      np_text(th.text_muted, line);
    }
    if (f.enabled && f.option_count > 0 && p->feature_option_get) {
      ImGui::Indent(24);
      for (int k = 0; k < f.option_count; ++k) {
        KelvaneLauncherCModOption o{};
        if (!p->feature_option_get(p->context, f.package_id, f.id, k, &o)) continue;
        // The option index separates the widgets of one feature's options; the two ids pushed
        // above already separate the features.
        ImGui::PushID(k);
        draw_mod_feature_option(m, f, o);
        ImGui::PopID();
      }
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
    ImGui::PopID();
  }
  if (listed == 0)
    np_text(th.text_muted, launcher_mod_listed_feature_count(p) > 0
                                ? tr("No mods enabled \xE2\x80\x94 vanilla match.")
                                : tr("No mod features installed."));
  ImGui::EndChild();
}

// The download arrow of one plan row, h x h at the child's right edge.
void row_arrow(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t, int j,
               const KelvaneNetPlanPackage& row, bool can_download, float h) {
  // Values from 0 to 99 mean that this row is downloading. Anything else, such as -1 for a missing
  // slot or -2 for a failed download, falls through to the arrow, so a failed row can be tried
  // again.
  const int progress = t->mod_xfer_progress_of ? t->mod_xfer_progress_of(t->context, j) : -1;
  // Clamped because a negative offset would move the arrow left of the content; an offset of 0
  // places it right after the previous item.
  ImGui::SameLine(std::max(0.0f, ImGui::GetWindowContentRegionMax().x - h));
  if (progress >= 0 && progress <= 99) {
    // The empty overlay text suppresses ImGui's own percentage, which would not fit a square this
    // small; the tooltip gives the number instead.
    ImGui::ProgressBar(static_cast<float>(progress) / 100.0f, ImVec2(h, h), "");
    if (ImGui::IsItemHovered()) ImGui::SetTooltip(tr("Downloading\xE2\x80\xA6 %d%%"), progress);
    return;
  }
  // Taken before the button or the dummy is submitted, since either one moves the cursor and the
  // arrow is drawn at this position afterwards.
  const ImVec2 at = ImGui::GetCursorScreenPos();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImU32 colour;
  if (can_download) {
    // The button itself draws nothing; it supplies the click and the hover, and the draw list
    // calls below paint the arrow over its area.
    if (ImGui::InvisibleButton("##get", ImVec2(h, h))) lobby_mod_xfer_start(m, t, j, row.name);
    const bool hot = ImGui::IsItemHovered();
    if (hot) {
      ImVec4 faint = theme_colour(th.accent);
      faint.w = 0.14f;
      dl->AddRectFilled(at, ImVec2(at.x + h, at.y + h), ImGui::GetColorU32(faint), 3.0f);
      ImGui::SetTooltip(row.installed
                            ? tr("Get %s %s from the host again (replaces your copy \xE2\x80\x94 use this if the mod is "
                                 "not working)")
                            : tr("Download %s %s from the host"),
                        row.name, row.version);
    }
    colour = ImGui::GetColorU32(theme_colour(hot ? th.accent : th.text));
  } else {
    // Takes up the same h x h area as the button, so the row keeps its layout and the tooltip can
    // still explain why there is no download.
    ImGui::Dummy(ImVec2(h, h));
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip(tr("%s %s cannot be downloaded from the host in this build"), row.name, row.version);
    ImVec4 c = theme_colour(th.text_muted);
    c.w *= 0.45f;
    colour = ImGui::GetColorU32(c);
  }
  // A downward arrow over a base line.
  const float cx = at.x + h * 0.5f;
  // All points are fractions of h. With h = 20 the shaft runs from 4 to 13 px below the top, the
  // head from 10 to 14.4, and the base line lies at 16.4.
  dl->AddLine(ImVec2(cx, at.y + h * 0.2f), ImVec2(cx, at.y + h * 0.65f), colour, 2.0f);
  dl->AddTriangleFilled(ImVec2(cx - h * 0.22f, at.y + h * 0.5f), ImVec2(cx + h * 0.22f, at.y + h * 0.5f),
                        ImVec2(cx, at.y + h * 0.72f), colour);
  dl->AddLine(ImVec2(at.x + h * 0.2f, at.y + h * 0.82f), ImVec2(at.x + h * 0.8f, at.y + h * 0.82f), colour, 2.0f);
}

// A guest's half of the Lobby Mods dialog: the plan rows first, then the summary with the download
// controls. The plan is read anew each frame, so finished downloads show without any refresh step.
void guest_list(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t) {
  const KelvaneLauncherCModProvider* p = m->mods;
  np_text(th.text_muted,
          tr("The host picks this lobby's mods. You will run this set when the match starts."), 520);
  ImGui::Spacing();
  // A negative count is treated as an empty plan, which also selects the vanilla text after the
  // loop.
  const int n = std::max(0, answer(t, t->plan_count, 0));
  const int unavailable = answer(t, t->need_mods_count, 0);
  const int progress = answer(t, t->mod_xfer_progress, -1);
  // Downloads count as possible unless the table has the slot and answers 0.
  const bool can_download = answer(t, t->need_mods_can_transfer, 1) != 0;
  const float h = ImGui::GetTextLineHeight() + 4;
  bool other_dump = false;
  ImGui::BeginChild("##lobby_plan_list", ImVec2(520, 260), true);
  for (int j = 0; j < n; ++j) {
    KelvaneNetPlanPackage row;
    if (!plan_row(t, j, &row)) continue;
    // Recognised by the word "image" in the row's note, so the warning below depends on that
    // wording. A package that is already installed never sets it.
    if (!row.installed && std::strstr(row.note, "image")) other_dump = true;
    // Only installed packages can be hidden this way; a missing one is always shown, because the
    // player has to act on it.
    if (row.installed && !launcher_mod_package_listed(p, row.id)) continue;
    ImGui::PushID(j);
    if (row.installed)
      np_text(th.good, "OK");
    else
      np_text(th.text_muted, "--");
    ImGui::SameLine();
    ImGui::TextUnformatted(row.name);
    ImGui::SameLine();
    const std::string status = lobby_plan_row_status(t, j, row);
    char line[320];
    // The dash appears only with a status: version 1.2 that is not installed gives "1.2 — not
    // installed", while an installed row without a note shows just "1.2".
    std::snprintf(line, sizeof line, "%s%s%s%s", row.version, status.empty() ? "" : "  \xE2\x80\x94 ", status.c_str(),
                  row.built_in ? "  [built-in]" : "");
    np_text(th.text_muted, line);
    row_arrow(m, th, t, j, row, can_download, h);
    if (row.host_runs[0]) {
      ImGui::Indent(24);
      ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 460);
      // One output line per line of host_runs: "a\nb" draws "host runs: a" and "host runs: b". The
      // loop stops at the piece that has no newline after it.
      for (const char* l = row.host_runs;;) {
        const char* end = std::strchr(l, '\n');
        // The "%.*s" precision must be an int, and it is what ends the text at the newline, since
        // `l` points into the whole field.
        const int len = static_cast<int>(end ? end - l : std::strlen(l));
        char runs[240];
        std::snprintf(runs, sizeof runs, tr("host runs: %.*s"), len, l);
        np_text(th.text_muted, runs);
        if (!end) break;
        l = end + 1;
      }
      ImGui::PopTextWrapPos();
      ImGui::Unindent(24);
    }
    ImGui::Separator();
    ImGui::PopID();
  }
  if (n == 0) np_text(th.text_muted, tr("The host has not enabled any mods \xE2\x80\x94 vanilla match."));
  ImGui::EndChild();
  char text[400];
  if (unavailable > 0) {
    std::snprintf(text, sizeof text, tr("%d mod(s) unavailable. The match cannot start until they are."), unavailable);
    np_text(th.warn, text, 520);
    if (n > 0 && other_dump)
      np_text(th.warn,
              tr("One or more mods target a different dump of this game than yours. Downloading will not help "
                 "\xE2\x80\x94 the host and you need the same disc image."),
              520);
    if (can_download) {
      // Nothing is fetched on its own: only the player's click below (or a
      // row's arrow) starts a download, after this warning.
      std::snprintf(text, sizeof text,
                    tr("Download All fetches the %d missing mod(s) one after another; the arrow beside a row fetches "
                       "just that one. Downloading runs the host's code on your machine \xE2\x80\x94 only accept "
                       "mods from a host you trust."),
                    unavailable);
      np_text(th.text_muted, text, 520);
      // While a transfer runs, the bar and Cancel take the place of the download button, so a
      // second Download All cannot be clicked from here.
      if (progress >= 0 && progress <= 99) {
        ImGui::ProgressBar(static_cast<float>(progress) / 100.0f, ImVec2(320, 0));
        ImGui::SameLine();
        if (ImGui::Button(tr("Cancel"), ImVec2(100, 0)) && t->mod_xfer_cancel) t->mod_xfer_cancel(t->context);
      } else if (ImGui::Button(tr(unavailable == 1 ? "Download" : "Download All"), ImVec2(200, 0))) {
        lobby_mod_xfer_start_all(m, t);
      }
    } else {
      np_text(th.text_muted,
              tr("This build cannot download mods from the host yet. Install them yourself to play. You can stay in "
                 "the lobby \xE2\x80\x94 the match simply will not start until every player has them."),
              520);
    }
    // Zeroed first, so a slot that is absent or writes nothing leaves an empty text and no failure
    // line is drawn.
    char failed[256] = {};
    if (t->mod_xfer_failed) t->mod_xfer_failed(t->context, failed, sizeof failed);
    failed[sizeof failed - 1] = 0;
    if (failed[0]) {
      std::snprintf(text, sizeof text, tr("Transfer failed: %s"), failed);
      np_text(th.warn, text, 520);
    }
  } else if (n > 0) {
    np_text(th.good, tr("You have every mod this lobby needs."));
  }
}

// Opens a modal popup the first frame its flag is set; false while closed.
bool begin_modal(const char* name, bool* open) {
  // Opens the popup on any frame it is found closed, not just the first. A caller that closes its
  // dialog must therefore also clear its own flag, or the dialog returns on the next frame.
  if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  return ImGui::BeginPopupModal(name, open, ImGuiWindowFlags_AlwaysAutoResize);
}

}  // namespace

void np_text(const DavColor& c, const char* s, float wrap) {
  // The wrap position is relative to the window, so the cursor's x is added; indented text keeps
  // its full `wrap` width.
  if (wrap > 0) ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  np_coloured(c, s);
  if (wrap > 0) ImGui::PopTextWrapPos();
}

std::vector<LobbyMissingFile> lobby_local_missing_files(const LauncherModel* m,
                                                        const KelvaneLauncherCNetplayCallbacks* t) {
  std::vector<LobbyMissingFile> out;
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  // With a slot missing the list is empty, which lobby_files_track reads as nothing needed.
  if (!has_resource_slots(p) || !t || !t->plan_count || !t->plan_get) return out;
  const int n = t->plan_count(t->context);
  for (int j = 0; j < n; ++j) {
    KelvaneNetPlanPackage row;
    // Packages that are not installed are left to the download controls: their files are asked for
    // once the package itself is here.
    if (!plan_row(t, j, &row) || !row.installed || !row.feature_ids[0]) continue;
    for (const std::string& feature : split(row.feature_ids, ',')) {
      for (const KelvaneLauncherCModResource& r : required_resources(p, row.id, feature.c_str())) {
        if (r.present) continue;
        // Compared by label across the whole plan. If two mods both need a file labelled "Disc 1",
        // only the first is listed, and picking a file goes through that first mod's feature.
        const bool known = std::any_of(out.begin(), out.end(), [&](const LobbyMissingFile& e) {
          return std::strcmp(e.resource.label, r.label) == 0;
        });
        if (!known) out.push_back({row.id, feature, row.name, r});
      }
    }
  }
  return out;
}

std::string lobby_files_labels(const LauncherModel* m, const char* keys) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  std::vector<std::string> labels;
  auto add = [&](const std::string& label) {
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(label);
  };
  for (const std::string& key : split(keys, ';')) {
    const size_t slash = key.find('/');
    // A key without a slash names no feature and is skipped.
    if (slash == std::string::npos) continue;
    const std::string package = key.substr(0, slash), feature = key.substr(slash + 1);
    std::vector<KelvaneLauncherCModResource> rs;
    if (has_resource_slots(p)) rs = required_resources(p, package.c_str(), feature.c_str());
    // Covers a missing provider as well as a feature with no required files: the key "pack/skins"
    // then yields "skins".
    if (rs.empty()) add(feature);
    for (const KelvaneLauncherCModResource& r : rs) add(r.label);
  }
  std::string out;
  // The separator goes in front of every label but the first: "A" and "B" give "A, B".
  for (const std::string& l : labels) out += (out.empty() ? "" : ", ") + l;
  return out;
}

std::string lobby_missing_files_signature(const std::vector<LobbyMissingFile>& files) {
  std::string s;
  // Follows the order of the list, so the same files in another order make a different signature.
  for (const LobbyMissingFile& f : files) s += f.package_id + f.feature_id + "/" + f.resource.id + ";";
  return s;
}

LobbyFilesState& lobby_files_state() {
  // One state for the whole process, shared by both file dialogs and created on first use.
  static LobbyFilesState s;
  return s;
}

// The missing-file signature and the armed flag are left alone; the next lobby_files_track call
// settles those from its own list.
void lobby_files_forget() { lobby_files_state().rom_dismissed = false; }

bool lobby_files_track(const std::vector<LobbyMissingFile>& files) {
  LobbyFilesState& s = lobby_files_state();
  const std::string sig = lobby_missing_files_signature(files);
  if (sig != s.seen) {
    // Length stands for "more is missing". Going from one missing file to two arms the dialog even
    // after Later; going from two to one leaves it as it was, so an open dialog stays for the
    // remaining file and a dismissed one stays closed.
    if (sig.size() > s.seen.size()) s.open = true;
    // Stored on every change, because the next comparison is against the latest list and not the
    // longest one seen.
    s.seen = sig;
    if (files.empty()) s.open = false;
  }
  return s.open;
}

void lobby_mod_xfer_start(LauncherModel* m, const KelvaneLauncherCNetplayCallbacks* t, int j, const char* name) {
  if (!m) return;
  // Result 0 means started and clears the old message, -2 means another download is running, and
  // any other value, or a missing slot, is reported as a failed start.
  const int rc = t && t->mod_xfer_start ? t->mod_xfer_start(t->context, j) : -1;
  if (t && t->mod_xfer_start && rc == 0)
    m->mod_status[0] = 0;
  else if (t && t->mod_xfer_start && rc == -2)
    std::snprintf(m->mod_status, sizeof m->mod_status, tr("Already downloading \xE2\x80\x94 let it finish, then get %s."),
                  name ? name : "");
  else
    std::snprintf(m->mod_status, sizeof m->mod_status, tr("Could not start the download for %s."), name ? name : "");
}

void lobby_mod_xfer_start_all(LauncherModel* m, const KelvaneLauncherCNetplayCallbacks* t) {
  if (!m) return;
  if (t && t->mod_xfer_start_all && t->mod_xfer_start_all(t->context) == 0)
    m->mod_status[0] = 0;
  else
    std::snprintf(m->mod_status, sizeof m->mod_status, "%s",
                  tr("The download did not start. Leave and re-join to be offered these mods, or install them "
                     "yourself."));
}

std::string lobby_plan_row_status(const KelvaneLauncherCNetplayCallbacks* t, int j, const KelvaneNetPlanPackage& row) {
  // This -2 is a progress value meaning failed; the -2 from mod_xfer_start means busy. The failure
  // comes before the note, so a row that has a note still shows it.
  if (t && t->mod_xfer_progress_of && t->mod_xfer_progress_of(t->context, j) == -2) return "download failed";
  // The length is bounded by the field, so a row that did not pass through plan_row is not read
  // past its end.
  if (row.note[0]) return std::string(row.note, strnlen(row.note, sizeof row.note));
  return row.installed ? "" : "not installed";
}

void lobby_host_feature_enable(LauncherModel* m, const KelvaneLauncherCNetplayCallbacks* t,
                               const KelvaneLauncherCModFeature& f, bool enable) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p) return;
  // The plan is announced as changed only after the provider accepted the switch; a refusal goes
  // to mod_note_error and the table hears nothing.
  if (p->feature_enable && p->feature_enable(p->context, f.package_id, f.id, enable ? 1 : 0)) {
    if (t && t->mod_plan_changed) t->mod_plan_changed(t->context);
    // Asked only when switching on, since a feature that is off needs no files.
    if (enable) prompt_missing_mod_resources(m, f.package_id, f.id, 0);
  } else {
    mod_note_error(m);
  }
}

bool draw_lobby_mods_dialog(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t,
                            bool is_host) {
  // Comes before the provider check, so false is returned only when the dialog is really wanted. A
  // closed dialog or a busy picker lets the room go on drawing.
  if (!m || !t || !m->np.lobby_mods_open || picker_busy()) return true;
  if (!m->mods) return false;
  bool open = true;
  if (!begin_modal(tr("Lobby Mods"), &open)) {
    // The title bar's close button makes BeginPopupModal return false with `open` cleared. The
    // model's flag has to follow, or begin_modal would open the dialog again. EndPopup must not be
    // called on this path.
    if (!open) m->np.lobby_mods_open = 0;
    return true;
  }
  if (!open) {
    m->np.lobby_mods_open = 0;
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return true;
  }
  if (is_host)
    host_list(m, th, t);
  else
    guest_list(m, th, t);
  // Shared by both roles: failed feature switches and download starts leave their message here.
  if (m->mod_status[0]) np_text(th.warn, m->mod_status, 520);
  ImGui::Spacing();
  if (ImGui::Button(tr("Close"), ImVec2(120, 0))) {
    m->np.lobby_mods_open = 0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  return true;
}

void draw_lobby_mod_files_popup(LauncherModel* m, const LauncherTheme& th, const KelvaneLauncherCNetplayCallbacks* t,
                                bool is_host) {
  if (!m) return;
  // Rebuilt every frame, so a file drops out of the dialog as soon as the provider reports it
  // present.
  const std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, t);
  LobbyFilesState& s = lobby_files_state();
  const char* name = tr("Mod files needed");
  // Tracking runs before the picker check on purpose of order: the signature stays current even on
  // frames where the dialog is not drawn.
  if (!lobby_files_track(files) || picker_busy()) return;
  bool open = true;
  if (!begin_modal(name, &open)) {
    if (!open) s.open = false;
    return;
  }
  np_text(th.text,
          is_host ? tr("Mods enabled for this lobby use files from your own copy of other games. Select them before "
                       "you start the match.")
                  : tr("The host enabled mods that use files from your own copy of other games. Select them so the "
                       "match can start."),
          520);
  ImGui::Spacing();
  for (const LobbyMissingFile& f : files) {
    // Every entry has the same button labels, so this key, built like one signature entry, gives
    // each button its own ImGui id.
    const std::string key = f.package_id + f.feature_id + "/" + f.resource.id;
    ImGui::PushID(key.c_str());
    ImGui::Separator();
    ImGui::TextUnformatted(f.resource.label);
    ImGui::SameLine();
    const std::string package = "(" + f.package_name + ")";
    np_text(th.text_muted, package.c_str());
    if (f.resource.description[0]) np_text(th.text_muted, f.resource.description, 520);
    np_text(th.warn, f.resource.status[0] ? f.resource.status : tr("Not selected"), 520);
    // An entry can have a path and still be listed, because only `present` removes it; the button
    // then offers to change the file.
    if (ImGui::Button(tr(f.resource.path[0] ? "Change file" : "Select file")))
      pick_mod_feature_resource(m, f.package_id.c_str(), f.feature_id.c_str(), f.resource, nullptr);
    ImGui::PopID();
  }
  ImGui::Separator();
  ImGui::Spacing();
  // Later only disarms the dialog. The files remain missing, and it comes up again when the
  // signature grows.
  if (ImGui::Button(tr("Later"), ImVec2(120, 0)) || !open) {
    s.open = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void draw_lobby_rom_needed_dialog(LauncherModel* m, const LauncherTheme& th, bool local_not_ready) {
  if (!m) return;
  LobbyFilesState& s = lobby_files_state();
  const char* name = tr("Game ROM needed");
  if (!local_not_ready) {
    // A game was chosen: the dialog may ask again later, and an open one
    // closes itself.
    s.rom_dismissed = false;
    // BeginPopupModal returns true only if the popup is still open, so this branch does nothing on
    // the usual frames; EndPopup is called only when it did begin.
    if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::CloseCurrentPopup();
      ImGui::EndPopup();
    }
    return;
  }
  if (!ImGui::IsPopupOpen(name)) {
    // Checked only before opening: Later keeps the dialog away until a game becomes ready or
    // lobby_files_forget runs.
    if (s.rom_dismissed || picker_busy()) return;
    ImGui::OpenPopup(name);
  }
  if (!ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  const char* title = m->title && *m->title ? m->title : "this game";
  const char* word = m->media_word && *m->media_word ? m->media_word : "ROM";
  char text[400];
  std::snprintf(text, sizeof text,
                tr("Every player runs the match from their own copy of %s. Select your %s so the match can start."),
                title, word);
  np_text(th.text, text, 520);
  // A file is loaded and the player is still not ready, so the dialog names that file instead of
  // only asking for one.
  if (m->rom_loaded && m->rom_file_name[0]) {
    ImGui::Spacing();
    std::snprintf(text, sizeof text, tr("%s is not a recognized copy of %s."), m->rom_file_name, title);
    np_text(th.warn, text, 520);
  }
  ImGui::Spacing();
  char button[64];
  std::snprintf(button, sizeof button, tr("Select %s\xE2\x80\xA6"), word);
  // No game info is passed here, so the system profile's patterns apply, or no filter when it has
  // none.
  if (ImGui::Button(button, ImVec2(180, 0))) lobby_pick_game_rom(m);
  ImGui::SameLine();
  if (ImGui::Button(tr("Later"), ImVec2(120, 0))) {
    s.rom_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

void lobby_pick_game_rom(LauncherModel* m, const KelvaneLauncherCGameInfo* g) {
  if (!m) return;
  char title[96];
  std::snprintf(title, sizeof title, tr("Select %s"), m->media_word && *m->media_word ? m->media_word : "ROM");
  // A pattern list counts only with at least one entry; an empty one falls through to the next
  // source instead of giving a filter that matches nothing.
  if (g && g->game_patterns && g->game_pattern_count > 0)
    request_rom_picker(m, title, g->game_patterns, g->game_pattern_count, g->game_picker_label, false);
  else if (m->profile && m->profile->file_pattern_count > 0)
    request_rom_picker(m, title, m->profile->file_patterns, m->profile->file_pattern_count, m->profile->picker_label,
                       false);
  else
    request_rom_picker(m, title, nullptr, 0, nullptr, false);
}
