// The Mods page's drawing: the page frame with its two views, the feature
// list and detail pane, the installed packages, Quick Mods, and the author
// line with its links. The rules and actions live in launcher_ui_mods.cpp.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_mod_jobs.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

ImVec4 col(const DavColor& c) { return theme_colour(c); }

// Both channel texts are stored untranslated and go through tr where they are drawn, in the detail
// pane and in the list tag's tooltip, so the two places show the same wording.
const char* kExperimental =
    "Works, but has not been validated on this game. Expect rough edges, and turn it off if something looks wrong.";
const char* kDeveloper =
    "A work-in-progress instrument rather than a player feature. Released builds do not include it -- you are "
    "seeing it because this is a local build.";

// The answer comes from the launch commit job and not from the model; a null job pointer counts as
// not running.
bool launcher_model_job_running(const LauncherModel*) { return s_launch_commit && s_launch_commit->running; }

// True when the provider offers the whole set of feature callbacks the Features view calls without
// testing them again. One missing callback puts the page in package style, where packages
// themselves are switched on and off.
bool feature_style(const KelvaneLauncherCModProvider* p) {
  return p && p->feature_count && p->feature_get && p->feature_option_get && p->feature_enable &&
         p->feature_set_option;
}

// A text drawn as a link: underlined in the accent colour, opening its
// address on a click (only http and https are ever opened).
void link(const char* caption, const char* url, const LauncherTheme& t) {
  ImGui::TextColored(col(t.accent), "%s", caption);
  const ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
  ImGui::GetWindowDrawList()->AddLine(ImVec2(a.x, b.y), b, ImGui::GetColorU32(col(t.accent)));
  if (ImGui::IsItemHovered()) {
    ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
    ImGui::SetTooltip("%s", url);
  }
  if (ImGui::IsItemClicked()) mod_open_link(url);
}

// Ends with SameLine so the next control joins its row. The early return skips that as well, so
// with no button the next control starts the row itself. The provider must not be null here.
void install_button(LauncherModel* m) {
  const KelvaneLauncherCModProvider* p = m->mods;
  if (!p->install || is_ps2_host(m)) return;
  char caption[96];
  std::snprintf(caption, sizeof caption, "Install %s", mod_archive_extension(p).c_str());
  if (ImGui::Button(caption)) mod_request_install(m);
  ImGui::SameLine();
}

// Writes into the page state's search buffer, which the Features and packages views share, so a
// search typed in one still applies in the other.
void search_field(const char* hint) {
  ModsPageState& s = mods_page_state();
  ImGui::SetNextItemWidth(300);
  ImGui::InputTextWithHint("##mod_search", tr(hint), s.search, sizeof s.search);
}

// The status line: one line always, so that a message appearing or going
// never moves the page under the pointer. A text too long for the line
// is cut with "...", the whole of it in the tooltip.
void status_strip(const char* text, const LauncherTheme& t) {
  if (!text || !*text) {
    // An empty item one text line high holds the place of the message, which keeps the layout
    // below at the same height.
    ImGui::Dummy(ImVec2(0, ImGui::GetTextLineHeight()));
    return;
  }
  const float room = ImGui::GetContentRegionAvail().x;
  const char* end = text + std::strlen(text);
  const char* nl = std::strchr(text, '\n');
  // A second line counts as a cut from the start, so a two-line message shows its first line with
  // dots even when that line would fit.
  bool cut = nl != nullptr;
  if (nl) end = nl;
  const float dots = ImGui::CalcTextSize("...").x;
  // The width of the dots is added only once something has been cut. A text that just fits is
  // therefore shown whole and does not lose characters to dots it never needed.
  while (end > text && ImGui::CalcTextSize(text, end).x + (cut ? dots : 0.0f) > room) {
    cut = true;
    // Steps back one whole UTF-8 character: bytes of the form 10xxxxxx are continuations, so the
    // loop goes on to the lead byte. For "abé" (4 bytes) end moves from 4 over 3 to 2, leaving
    // "ab" and no half character.
    do --end;
    while (end > text && (static_cast<unsigned char>(*end) & 0xC0) == 0x80);
  }
  ImGui::PushStyleColor(ImGuiCol_Text, col(t.warn));
  const std::string shown = std::string(text, end) + (cut ? "..." : "");
  ImGui::TextUnformatted(shown.c_str());
  ImGui::PopStyleColor();
  // Comes after the colour is popped, so the tooltip keeps the normal text colour; the hover test
  // still refers to the text just drawn.
  if (cut && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", text);
}

// The address decides whether there is a line at all; a missing name only changes the caption to a
// general one.
void source_line(const char* name, const char* url, const LauncherTheme& t) {
  if (!url[0]) return;
  ImGui::TextColored(col(t.text_muted), "%s", tr("Source: "));
  ImGui::SameLine(0, 0);
  link(name[0] ? name : tr("Project page"), url, t);
}

// Draws one block per file the feature asks for: label, status, chosen path and buttons. The
// resource callbacks are optional and not part of feature_style, so they are tested here, and a
// provider without them gets no Files section.
void draw_resources(LauncherModel* m, const KelvaneLauncherCModFeature& f, const LauncherTheme& t) {
  const KelvaneLauncherCModProvider* p = m->mods;
  if (!p->feature_resource_count || !p->feature_resource_get || !p->feature_resource_set_path) return;
  const int n = p->feature_resource_count(p->context, f.package_id, f.id);
  if (n <= 0) return;
  ImGui::TextColored(col(t.accent), "%s", tr("Files"));
  for (int i = 0; i < n; ++i) {
    KelvaneLauncherCModResource r;
    std::memset(&r, 0, sizeof r);
    // A row the provider fails to deliver is skipped before PushID, which keeps the ID stack
    // balanced.
    if (!p->feature_resource_get(p->context, f.package_id, f.id, i, &r)) continue;
    // The button captions repeat from one resource to the next, and ImGui derives a button's
    // identity from its caption, so the resource id has to be on the stack to tell them apart.
    ImGui::PushID(r.id);
    if (r.required)
      ImGui::TextUnformatted(r.label);
    else
      ImGui::Text("%s %s", r.label, tr("(optional)"));
    if (r.description[0]) ImGui::TextWrapped("%s", r.description);
    const bool texture = std::strcmp(r.file_description, "HD texture pack") == 0;
    const char* status = r.status[0] ? r.status : tr("Not selected");
    // Muted is the starting colour. A present file gets the accent, or green for a texture pack. A
    // missing one turns to the warning colour only if it is required or a path was chosen, and its
    // status does not begin with one of the two "not installed" phrases. An optional file nobody
    // picked thus stays muted.
    ImVec4 c = col(t.text_muted);
    if (r.present)
      c = texture ? ImVec4(0.25f, 0.80f, 0.35f, 1.0f) : col(t.accent2);
    else if (std::strncmp(status, "Not installed", 13) != 0 && std::strncmp(status, "No texture pack installed", 25) &&
             (r.required || r.path[0]))
      c = col(t.warn);
    ImGui::PushStyleColor(ImGuiCol_Text, c);
    ImGui::TextWrapped("%s", status);
    ImGui::PopStyleColor();
    const bool folder = mod_resource_is_folder(r);
    if (r.path[0]) {
      // Finds the part after the last separator of either kind, so "packs/hd/tex.bin" shows as
      // "tex.bin"; the full path is in the tooltip.
      const char* last = r.path;
      for (const char* c2 = r.path; *c2; ++c2)
        if (*c2 == '/' || *c2 == '\\') last = c2 + 1;
      ImGui::TextColored(col(t.text_muted), "%s", last);
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", r.path);
    }
    // The texture pack caption wins over the others, whether or not a path is set. Otherwise a set
    // path selects "Change" over "Select", and the resource kind selects folder or file.
    const char* pick = texture      ? "Select Texture Pack Folder"
                       : r.path[0]  ? (folder ? "Change folder" : "Change file")
                                    : (folder ? "Select folder" : "Select file");
    if (ImGui::Button(tr(pick))) pick_mod_feature_resource(m, f.package_id, f.id, r, nullptr);
    // Only an optional file can be cleared; a required one can only be exchanged for another.
    // Clearing is done by setting an empty path.
    if (!r.required && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(tr("Clear selection"))) {
        if (p->feature_resource_set_path(p->context, f.package_id, f.id, r.id, ""))
          std::snprintf(m->mod_status, sizeof m->mod_status, "%s selection cleared. Changes apply on PLAY.", r.label);
        else
          mod_note_error(m);
      }
    }
    if (folder && r.path[0]) {
      ImGui::SameLine();
      if (ImGui::Button(tr("Open folder"))) mod_open_resource_folder(m, r);
    }
    ImGui::PopID();
  }
}

// Fills the right pane for one feature. The caller passes a row it has just read and has already
// checked the provider with feature_style, so feature_option_get is called here untested, while
// callbacks outside that set are tested first.
void draw_detail(LauncherModel* m, const KelvaneLauncherCModFeature& f, const LauncherTheme& t) {
  const KelvaneLauncherCModProvider* p = m->mods;
  ImGui::TextColored(col(t.accent2), "%s", f.name);
  if (m->quick_mods_offered && p->feature_set_quick) {
    bool q = f.quick != 0;
    // The provider is called only in the frame the box is clicked, since && stops at an unchanged
    // box. q is a local copy taken from the row, so a refused change does not stay ticked.
    if (ImGui::Checkbox(tr("Show in Quick Mods"), &q) && !p->feature_set_quick(p->context, f.package_id, f.id, q))
      mod_note_error(m);
  }
  if (f.channel == 1 || f.channel == 2) {
    ImGui::SameLine();
    ImGui::TextColored(col(f.channel == 1 ? t.warn : t.accent2), "%s", f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER");
  }
  if (f.group[0]) {
    ImGui::SameLine();
    ImGui::TextColored(col(t.text_muted), "%s", f.group);
  }
  // The space before the version is printed only when there is a version, and the package id
  // stands in for a missing name.
  ImGui::TextColored(col(t.text_muted), "%s %s%s%s", tr("From"), f.package_name[0] ? f.package_name : f.package_id,
                     f.version[0] ? " " : "", f.version);
  if (f.author[0]) draw_linkified_mod_author(f.author, f.author_links, f.author_link_count, t);
  source_line(f.source_name, f.source_url, t);
  if (f.channel == 1 || f.channel == 2) {
    ImGui::PushStyleColor(ImGuiCol_Text, col(f.channel == 1 ? t.warn : t.accent2));
    ImGui::TextWrapped("%s", tr(f.channel == 1 ? kExperimental : kDeveloper));
    ImGui::PopStyleColor();
  }
  if (f.description[0]) ImGui::TextWrapped("%s", f.description);
  ModsPageState& s = mods_page_state();
  // The refusal is stored by package id and feature id together, and both must match, because the
  // reason belongs to this one feature and must not appear under another.
  if (s.refused_feature[0] && !std::strcmp(f.package_id, s.refused_package) && !std::strcmp(f.id, s.refused_feature)) {
    ImGui::Spacing();
    ImGui::PushStyleColor(ImGuiCol_Text, col(t.warn));
    ImGui::TextWrapped("%s %s", tr("The game did not start with this on:"), s.refused_why);
    ImGui::PopStyleColor();
    char off[192];
    std::snprintf(off, sizeof off, "%s %s", tr("Turn off"), f.name);
    if (ImGui::Button(off)) {
      change_mod_feature(m, f, false);
      // A status that still repeats the refusal reason is out of date once the feature is
      // switched, so it is emptied. Any other text, such as an error from the change itself, stays
      // visible.
      if (!m->mod_status[0] || !std::strcmp(m->mod_status, s.refused_why)) m->mod_status[0] = '\0';
      // The three buffers are cleared together: a non-empty refused_feature is what marks a
      // refusal as pending.
      s.refused_package[0] = s.refused_feature[0] = s.refused_why[0] = '\0';
    }
    ImGui::SameLine();
    ImGui::TextColored(col(t.text_muted), "%s", tr("or fix what it needs below, then PLAY again."));
  }
  if (f.option_count > 0) {
    ImGui::Spacing();
    ImGui::Separator();
    std::string group;
    for (int k = 0; k < f.option_count; ++k) {
      KelvaneLauncherCModOption o;
      std::memset(&o, 0, sizeof o);
      if (!p->feature_option_get(p->context, f.package_id, f.id, k, &o)) continue;
      // Options are drawn in the provider's order and a heading appears where the group differs
      // from the previous option's. Groups A, A, B give two headings; A, B, A would give three.
      if (group != o.group) {
        group = o.group;
        ImGui::TextColored(col(t.accent), "%s", o.group[0] ? o.group : tr("Configuration"));
        ImGui::Separator();
      }
      draw_mod_feature_option(m, f, o);
    }
  }
  draw_resources(m, f, t);
  // The note is shown either way; has_note only decides whether it is drawn as a warning.
  if (f.note[0]) ImGui::TextColored(col(f.has_note ? t.warn : t.text_muted), "%s", f.note);
  if (p->diagnostic_count && p->diagnostic_get) {
    const int n = p->diagnostic_count(p->context, f.package_id, f.id);
    if (n > 0) {
      ImGui::TextColored(col(t.accent), "%s", tr("Validation"));
      ImGui::Separator();
      for (int i = 0; i < n; ++i) {
        KelvaneLauncherCModDiagnostic d;
        std::memset(&d, 0, sizeof d);
        if (!p->diagnostic_get(p->context, f.package_id, f.id, i, &d)) continue;
        ImGui::PushID(i);
        // Severity 2 is drawn in the warning colour, every other value muted.
        ImGui::PushStyleColor(ImGuiCol_Text, col(d.severity == 2 ? t.warn : t.text_muted));
        ImGui::TextWrapped("%s", d.message);
        ImGui::PopStyleColor();
        if (d.feature_id[0])
          ImGui::TextColored(col(t.text_muted), "Also involved: %s%s%s", d.package_id, d.package_id[0] ? " / " : "",
                             d.feature_id);
        ImGui::PopID();
      }
    }
  }
}

// The short form of the channel label for the list. It returns before SameLine, so a feature on
// another channel leaves the row's layout untouched.
void channel_tag(const KelvaneLauncherCModFeature& f, const LauncherTheme& t) {
  if (f.channel != 1 && f.channel != 2) return;
  ImGui::SameLine();
  ImGui::TextColored(col(f.channel == 1 ? t.warn : t.accent2), "%s", f.channel == 1 ? "EXP" : "DEV");
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s\n%s", f.channel == 1 ? "EXPERIMENTAL" : "DEVELOPER",
                      tr(f.channel == 1 ? kExperimental : kDeveloper));
}

}  // namespace

// Splits the author text into plain runs and links. Each pass finds the earliest link name in the
// remaining text, draws what stands before it, draws the link and continues behind it. With links
// for "Beta" and "Alpha", the text "Alpha and Beta" becomes link, " and ", link, whatever the
// order of the links.
void draw_linkified_mod_author(const char* author, const KelvaneLauncherCModAuthorLink* links, int link_count,
                               const LauncherTheme& t) {
  if (!author || !author[0]) return;
  ImGui::TextColored(col(t.text_muted), "%s", tr("by: "));
  const char* at = author;
  while (*at) {
    const char* best = nullptr;
    int which = -1;
    // At most eight links are read, even if link_count is larger.
    for (int i = 0; i < link_count && i < 8; ++i) {
      // An empty name must be skipped: strstr finds it at once at the current position, the text
      // would then advance by zero characters and the loop would never end.
      if (!links[i].name[0] || !links[i].url[0]) continue;
      const char* hit = std::strstr(at, links[i].name);
      // The strict comparison lets the lower index win when two names match at the same place.
      if (hit && (!best || hit < best)) best = hit, which = i;
    }
    // Zero spacing joins the runs, so the pieces read as one unbroken line.
    ImGui::SameLine(0, 0);
    if (!best) {
      ImGui::TextColored(col(t.text_muted), "%s", at);
      break;
    }
    if (best > at) {
      // Prints only the characters before the link by giving a length, without copying or changing
      // the author text.
      ImGui::TextColored(col(t.text_muted), "%.*s", static_cast<int>(best - at), at);
      ImGui::SameLine(0, 0);
    }
    ImGui::PushID(which);
    link(links[which].name, links[which].url, t);
    ImGui::PopID();
    at = best + std::strlen(links[which].name);
  }
}

// Draws the Features view: controls and status on top, the grouped list on the left, the selected
// feature on the right. The list is a snapshot taken once per frame, and the selection is kept as
// the provider's feature index, not as a position in the filtered list. Nothing is drawn while a
// launch is being committed.
void draw_mod_features(LauncherModel* m, const LauncherTheme& t) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!m || !feature_style(p) || launcher_model_job_running(m)) return;
  ModsPageState& s = mods_page_state();
  install_button(m);
  if (ImGui::Button(tr("Disable all"))) mod_disable_all(m);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr(is_ps2_host(m) ? "Disable every mod feature" : "Disable every installed mod feature"));
  ImGui::SameLine();
  search_field(is_ps2_host(m) ? "Search mods..." : "Search features, groups, packages...");
  status_strip(m->mod_status, t);
  // A refused feature switched off (here or in the list) is refused no more.
  if (s.refused_feature[0]) {
    KelvaneLauncherCModFeature r{};
    // The row tested is the selected one, so moving the selection to another feature also ends the
    // refusal, as does a row that can no longer be read. This runs before the panes are drawn, so
    // the detail pane already sees the result.
    if (!p->feature_get(p->context, s.feature_selected, &r) || std::strcmp(r.package_id, s.refused_package) ||
        std::strcmp(r.id, s.refused_feature) || !r.enabled)
      s.refused_package[0] = s.refused_feature[0] = s.refused_why[0] = '\0';
  }
  bool listed_any = false;
  // The selection is passed by pointer and may be changed by the call. listed_any is kept apart
  // from the filtered items to tell a search without hits from a list with no features at all.
  const std::vector<ModFeatureListItem> items = mod_feature_list(p, s.search, &s.feature_selected, &listed_any);

  ImGui::BeginChild("##mod_feature_list", ImVec2(330, 0), true);
  bool open = true;
  for (size_t k = 0; k < items.size(); ++k) {
    const KelvaneLauncherCModFeature& f = items[k].row;
    // A header is drawn only where the group changes from the row before, so rows of one group
    // need to be adjacent in the list. The open flag then holds for all rows up to the next
    // header.
    if (k == 0 || std::strcmp(items[k - 1].row.group, f.group) != 0) {
      // During a search each group is forced open, otherwise a match could sit unseen under a
      // collapsed header.
      if (s.search[0]) ImGui::SetNextItemOpen(true);
      ImGui::PushID(f.group[0] ? f.group : "##general");
      open = ImGui::CollapsingHeader(f.group[0] ? f.group : tr("General"), ImGuiTreeNodeFlags_DefaultOpen);
      ImGui::PopID();
    }
    if (!open) continue;
    // Every row uses the same "##enabled" label, so package id and feature id are both pushed to
    // make its controls distinct, even if two packages use the same feature id.
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s %s\n%s%s%s", f.enabled ? "Disable" : "Enable", f.name, f.description,
                        f.note[0] ? "\n" : "", f.note);
    if (f.has_note) {
      ImGui::SameLine();
      ImGui::TextColored(col(t.warn), "!");
      if (f.note[0] && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", f.note);
    }
    channel_tag(f, t);
    ImGui::SameLine();
    char label[320];
    std::snprintf(label, sizeof label, "%s\n%s%s%s", f.name, f.package_name[0] ? f.package_name : f.package_id,
                  f.version[0] ? "  " : "", f.version);
    if (ImGui::Selectable(label, items[k].index == s.feature_selected, 0, ImVec2(0, 44)))
      s.feature_selected = items[k].index;
    // A one-time request: the list scrolls until the selected row is a quarter of the way down,
    // then the flag is cleared so the user can scroll freely. Rows of a collapsed group are
    // skipped above, so the request waits until the row is drawn.
    if (s.reveal && items[k].index == s.feature_selected) {
      ImGui::SetScrollHereY(0.25f);
      s.reveal = false;
    }
    ImGui::PopID();
    ImGui::PopID();
  }
  if (items.empty())
    ImGui::TextColored(col(t.text_muted), "%s", tr(listed_any ? "No matching features." : "No mod features installed."));
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_feature_detail", ImVec2(0, 0), true);
  KelvaneLauncherCModFeature f;
  std::memset(&f, 0, sizeof f);
  // The feature is read again by index and not taken from the items, so the pane follows a click
  // made in the list this frame and keeps showing the selection when the search filters it out.
  if (listed_any && p->feature_get(p->context, s.feature_selected, &f) && launcher_mod_feature_listed(p, &f))
    draw_detail(m, f, t);
  else
    ImGui::TextColored(col(t.text_muted), "%s", tr("Install or select a feature to configure it."));
  ImGui::EndChild();
}

// Draws the installed packages with the selected one's details. With a feature-style provider the
// packages carry no switch of their own here, since enabling is done per feature; otherwise this
// view also shows and changes the enabled state.
void draw_mod_packages(LauncherModel* m, const LauncherTheme& t) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p || !p->package_count || !p->package_get || launcher_model_job_running(m)) return;
  ModsPageState& s = mods_page_state();
  const bool fstyle = feature_style(p);
  install_button(m);
  search_field("Search mods and options...");
  if (m->mod_status[0]) {
    ImGui::SameLine();
    ImGui::TextColored(col(t.warn), "%s", m->mod_status);
  }
  ImGui::BeginChild("##mod_list", ImVec2(300, 0), true);
  const int count = p->package_count(p->context);
  // One walk of the feature rows for the frame instead of one per package.
  const std::vector<std::string> concealed = mod_concealed_packages(p);
  // Used for both the list and the detail pane, so a package kept out of the list cannot show up
  // on the right through an old selection.
  auto listed = [&](const char* id) {
    return std::find(concealed.begin(), concealed.end(), id) == concealed.end() && !mod_is_settings_package(id);
  };
  int first = -1;
  bool selected_listed = false, drawn = false;
  for (int j = 0; j < count; ++j) {
    KelvaneLauncherCModPackage r;
    std::memset(&r, 0, sizeof r);
    if (!p->package_get(p->context, j, &r) || !listed(r.id)) continue;
    // The first listed package and the presence of the selected one are noted before the search
    // filter. Typing a search therefore narrows the list without moving the selection.
    if (first < 0) first = j;
    if (j == s.package_selected) selected_listed = true;
    if (!mod_text_matches(s.search, r)) continue;
    drawn = true;
    ImGui::PushID(j);
    char label[196];
    if (fstyle)
      std::snprintf(label, sizeof label, "%s\n%s", r.name, r.version);
    else
      std::snprintf(label, sizeof label, "%s\n%s  %s", r.name, r.version, r.enabled ? "[enabled]" : "[disabled]");
    if (ImGui::Selectable(label, j == s.package_selected, 0, ImVec2(0, 52))) s.package_selected = j;
    ImGui::PopID();
  }
  if (!drawn) ImGui::TextColored(col(t.text_muted), "%s", tr("No matching packages."));
  // If the selected index is gone or hidden, the first listed package takes its place, in time for
  // the detail pane below. With indexes 0 and 1 hidden and 0 selected, the selection becomes 2.
  if (first >= 0 && !selected_listed) s.package_selected = first;
  ImGui::EndChild();
  ImGui::SameLine();
  ImGui::BeginChild("##mod_detail", ImVec2(0, 0), true);
  KelvaneLauncherCModPackage r;
  std::memset(&r, 0, sizeof r);
  if (!p->package_get(p->context, s.package_selected, &r) || !listed(r.id)) {
    ImGui::TextColored(col(t.text_muted), "%s", tr("Install or select a package to configure it."));
    // The child window has to be closed on this early way out too, as ImGui requires an EndChild
    // for every BeginChild.
    ImGui::EndChild();
    return;
  }
  ImGui::TextColored(col(t.accent2), "%s", r.name);
  ImGui::SameLine();
  ImGui::TextColored(col(t.text_muted), "%s", r.version);
  if (r.author[0]) draw_linkified_mod_author(r.author, r.author_links, r.author_link_count, t);
  if (r.description[0]) ImGui::TextWrapped("%s", r.description);
  source_line(r.source_name, r.source_url, t);
  if (r.license[0]) ImGui::TextColored(col(t.text_muted), "License: %s", r.license);
  if (!fstyle) {
    bool on = r.enabled != 0;
    // An error is noted only after a click, either because the provider has no enable callback or
    // because the call failed.
    if (ImGui::Checkbox(tr("Enabled"), &on) && (!p->enable || !p->enable(p->context, r.id, on))) mod_note_error(m);
  }
  // The version picker appears only when there is a real choice, that is, more than one installed
  // version.
  if (p->version_count && p->version_get && p->select && p->version_count(p->context, r.id) > 1) {
    ImGui::SameLine();
    ImGui::SetNextItemWidth(170);
    if (launcher_combo("##mod_version", r.version)) {
      const int n = p->version_count(p->context, r.id);
      for (int v = 0; v < n; ++v) {
        KelvaneLauncherCModVersion row;
        std::memset(&row, 0, sizeof row);
        if (!p->version_get(p->context, r.id, v, &row)) continue;
        ImGui::PushID(v);
        if (ImGui::Selectable(row.version, row.selected != 0)) {
          // Called before the provider is asked to switch, and in the same way before a removal,
          // so it also runs when the request is then refused.
          mod_rows_changed();
          if (!p->select(p->context, r.id, row.version)) mod_note_error(m);
        }
        if (row.selected) ImGui::SetItemDefaultFocus();
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Select an installed version (rollback)"));
  }
  if (r.removable && p->remove) {
    ImGui::SameLine();
    // OpenPopup and BeginPopupModal must use the same string at the same ID level, or the dialog
    // would never open. The title is left untranslated in both.
    if (ImGui::Button(tr("Remove"))) ImGui::OpenPopup("Remove mod package?");
    if (ImGui::BeginPopupModal("Remove mod package?", nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
      ImGui::TextWrapped("Remove %s %s from this installation?", r.name, r.version);
      if (ImGui::Button(tr("Cancel"), ImVec2(110, 0))) ImGui::CloseCurrentPopup();
      ImGui::SameLine();
      if (ImGui::Button(tr("Remove"), ImVec2(110, 0))) {
        mod_rows_changed();
        if (p->remove(p->context, r.id, r.version)) {
          // Moves the selection up one, from 3 to 2 for example, while 0 stays 0. If that index is
          // not a listed package, the list corrects it in the next frame.
          if (s.package_selected > 0) --s.package_selected;
        } else {
          mod_note_error(m);
        }
        ImGui::CloseCurrentPopup();
      }
      ImGui::EndPopup();
    }
  }
  ImGui::Separator();
  ImGui::EndChild();
}

// Draws the short list of on/off switches. It needs fewer callbacks than feature_style, as no
// options are shown here, and the heading is drawn even without a provider.
void draw_quick_mods(LauncherModel* m) {
  eyebrow_tracked(tr("Quick Mods"));
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_enable) return;
  const std::vector<ModFeatureListItem> items = mod_quick_list(p);
  // When mods cannot be opened the list stays visible but greyed out. The flag is stored so that
  // BeginDisabled and EndDisabled are always paired, even if a click changes the model in between.
  const bool off = !launcher_model_can_open_mods(m);
  if (off) ImGui::BeginDisabled();
  ImGui::BeginChild("##quick_mod_list", ImVec2(0, 0), false);
  for (const ModFeatureListItem& it : items) {
    const KelvaneLauncherCModFeature& f = it.row;
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    bool on = f.enabled != 0;
    bool flip = ImGui::Checkbox("##enabled", &on);
    // Disabled items normally report no hover; the flag keeps the tooltip available while the list
    // is locked.
    bool hovered = ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    ImGui::SameLine();
    // The name is drawn as separate text and not as the checkbox label, so that a long one wraps
    // at the window edge.
    ImGui::PushTextWrapPos(0);
    ImGui::TextUnformatted(f.name);
    ImGui::PopTextWrapPos();
    // A click on the name acts like one on the box. The new state comes from the row, because the
    // checkbox did not change its copy in this case.
    if (ImGui::IsItemClicked()) flip = true, on = !f.enabled;
    hovered = hovered || ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled);
    if (flip) change_mod_feature(m, f, on);
    // The feature's own warning note takes precedence; the general status message is shown only
    // for features without one.
    if (hovered && f.has_note)
      ImGui::SetTooltip("%s", f.note);
    else if (hovered && m->mod_status[0])
      ImGui::SetTooltip("%s", m->mod_status);
    ImGui::PopID();
    ImGui::PopID();
  }
  ImGui::EndChild();
  if (off) ImGui::EndDisabled();
}

// Draws the frame of the page: packages that failed to load first, then the choice between the two
// views, then the chosen view. It draws nothing without a provider.
void draw_mods_page(LauncherModel* m, const LauncherTheme& t) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p) return;
  if (p->load_error_count && p->load_error_get) {
    const int n = p->load_error_count(p->context);
    if (n > 0) {
      char head[96];
      std::snprintf(head, sizeof head, n == 1 ? "%d mod package could not be loaded" : "%d mod packages could not be loaded",
                    n);
      if (ImGui::CollapsingHeader(head, ImGuiTreeNodeFlags_DefaultOpen)) {
        ImGui::TextColored(col(t.text_muted), "%s",
                           tr("These are not installed. Fix the manifest and restart, or run: rodare validate <path>"));
        for (int i = 0; i < n; ++i) {
          KelvaneLauncherCModDiagnostic d;
          std::memset(&d, 0, sizeof d);
          // An entry that cannot be read is left out, while the count in the header still includes
          // it.
          if (!p->load_error_get(p->context, i, &d)) continue;
          ImGui::PushStyleColor(ImGuiCol_Text, col(t.warn));
          ImGui::TextWrapped("%s", d.message);
          ImGui::PopStyleColor();
        }
      }
      ImGui::Spacing();
      ImGui::Separator();
      ImGui::Spacing();
    }
  }
  ModsPageState& s = mods_page_state();
  if (feature_style(p)) {
    ImGui::RadioButton(tr("Features"), &s.tab, 0);
    ImGui::SameLine();
    ImGui::RadioButton(tr("Installed packages"), &s.tab, 1);
    ImGui::Spacing();
  } else {
    // Without the feature callbacks the Features view would return at once and leave the page
    // empty, so the stored tab is forced to the packages view.
    s.tab = 1;
  }
  if (s.tab == 0)
    draw_mod_features(m, t);
  else
    draw_mod_packages(m, t);
}
