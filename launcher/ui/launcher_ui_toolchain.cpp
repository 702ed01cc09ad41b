// The toolchain page (see the header).
#include "launcher/ui/launcher_ui_toolchain.h"

#include <imgui.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_backend.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "platform/process.h"

namespace {

// Draws the page that gets the build tools, by download or from a local zip, and opens web links
// in the desktop's browser. The page edits the model in place: the checkbox picks the way, the zip
// row fills the path through a callback, and the next button starts the job once the model allows
// it. Messages from all of these meet in the model's error text, which the page shows. The links
// are shared by the process and stay until they are set again.
LauncherToolchainLinks s_links{"cmake-clang-v1", nullptr, nullptr};

void muted_wrapped(const LauncherTheme& t, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

void coloured_wrapped(const DavColor& c, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(c));
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
}

// A text link: underlined when hovered, the address as its tooltip. 1.86
// has no link widget; the navigation highlight colour stands in.
void link(const char* id, const char* label, const char* url) {
  // Without an address the label is drawn in the disabled colour and gets no underline, no tooltip
  // and no action.
  const ImVec4 colour = ImGui::GetStyleColorVec4(url ? ImGuiCol_NavHighlight : ImGuiCol_TextDisabled);
  // Every link uses the same "##link" button, so the caller's id is what tells two links on a page
  // apart.
  ImGui::PushID(id);
  const ImVec2 size = ImGui::CalcTextSize(label);
  const ImVec2 p = ImGui::GetCursorScreenPos();
  // The invisible button takes the space and the click of the text, which is painted at the
  // position saved just before.
  const bool pressed = ImGui::InvisibleButton("##link", size);
  const bool hovered = ImGui::IsItemHovered();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(p, ImGui::GetColorU32(colour), label);
  if (hovered && url) {
    dl->AddLine(ImVec2(p.x, p.y + size.y), ImVec2(p.x + size.x, p.y + size.y), ImGui::GetColorU32(colour));
    ImGui::SetTooltip("%s", url);
  }
  if (pressed && url) launcher_ui_open_link(url);
  ImGui::PopID();
}

void zip_row(LauncherModel* m, const LauncherTheme& t) {
  const bool have = m->toolchain_zip_path[0] != 0;
  ImGui::AlignTextToFramePadding();
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(have ? t.good : t.warn));
  ImGui::TextUnformatted(have ? "OK" : "Needed");
  ImGui::PopStyleColor();
  ImGui::SameLine(0, kHalfGap);
  char shown[512];
  if (have)
    elide_left(m->toolchain_zip_path, 320, shown, sizeof shown);
  else
    std::snprintf(shown, sizeof shown, "%s", "(none selected)");
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(shown);
  // The full path is offered as a tooltip because the row shows it shortened to a width of 320.
  if (have && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", m->toolchain_zip_path);
  ImGui::SameLine(0, kHalfGap);
  if (ImGui::Button("Browse zip\xE2\x80\xA6##tc", ImVec2(128, 32))) {
    // The desktop dialog, or the built-in browser inside the wizard when
    // none can run; the answer comes through the zip callback.
    PickRequest r;
    r.mode = 0;
    r.title = "Select cmake-clang-v1 toolchain zip";
    r.patterns = {"*.zip"};
    r.filter_label = "Toolchain zip archives";
    // Reopens at the current zip, so a second choice starts from the first.
    if (have) r.start_path = m->toolchain_zip_path;
    r.embedded = true;
    // Holds the bare model pointer: the model must still exist when the picker answers, which may
    // be in a later frame.
    r.callback = [m](const char* path) { toolchain_zip_picked(m, path); };
    ui_pick(m, std::move(r));
  }
}

}  // namespace

// Copies the struct but not the strings it points to, so those must outlive their use here. Null
// brings back the default name without addresses.
void launcher_ui_set_toolchain_links(const LauncherToolchainLinks* links) {
  s_links = links ? *links : LauncherToolchainLinks{"cmake-clang-v1", nullptr, nullptr};
}

bool launcher_ui_link_allowed(const char* url) {
  if (!url) return false;
  const size_t n = std::strlen(url);
  // Only a scheme of these letters, then "://" and a host: never a file, a
  // script or an option that the opener would take.
  const char* rest = nullptr;
  if (n > 7 && strncasecmp(url, "http://", 7) == 0) rest = url + 7;
  if (n > 8 && strncasecmp(url, "https://", 8) == 0) rest = url + 8;
  if (!rest || !*rest || *rest == '/') return false;
  // Refuses spaces and control characters anywhere in the text. The cast keeps bytes from 0x80 up
  // from turning negative and failing the test.
  for (const char* c = url; *c; ++c)
    if (static_cast<unsigned char>(*c) <= 0x20 || *c == 0x7f) return false;
  return n < 2048;
}

bool launcher_ui_open_link(const char* url) {
  // The check sits here as well as being public, so that no caller can start the opener with an
  // unchecked address.
  if (!launcher_ui_link_allowed(url)) return false;
  PlatSpawnOptions options;
  options.capture_stdout = options.capture_stderr = 0;
  options.search_path = 1;
  std::string error;
  // The address is an argument of its own, not part of a command line. True from this function
  // means that the opener started, not that a page appeared.
  PlatProcess* p = plat_process_spawn({"xdg-open", url}, &options, &error);
  if (!p) return false;
  // The browser outlives this call.
  plat_process_detach(p);
  return true;
}

void toolchain_zip_picked(LauncherModel* m, const char* path) {
  // A null path changes nothing, so an earlier choice and its message stay.
  if (!m || !path) return;
  // A path exactly as long as the array is refused too, since the terminator needs a byte. The
  // earlier path is kept, as a cut-off one would name another file.
  if (std::strlen(path) >= sizeof m->toolchain_zip_path) {
    std::snprintf(m->setup_error, sizeof m->setup_error, "%s", "That toolchain zip path is too long.");
    return;
  }
  std::snprintf(m->toolchain_zip_path, sizeof m->toolchain_zip_path, "%s", path);
  // A path that was accepted clears the message of an earlier refusal.
  m->setup_error[0] = '\0';
}

bool draw_toolchain_page(LauncherUiModel* ui, const LauncherTheme& t, float wrap) {
  if (!ui) return false;
  LauncherModel* m = &ui->jobs;
  // Turns the page from first install to update: the tools must be ready, a newer pack known and
  // the offer not skipped. The title, the texts, the button labels and the skip button all follow
  // it.
  const bool update = m->toolchain_ready && m->toolchain_update_available && !m->toolchain_update_skipped;
  const char* title = m->title && *m->title ? m->title : "this game";
  char text[512];
  // The limit is counted from the cursor and holds for all texts until it is popped ahead of the
  // buttons.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + wrap);
  ImGui::TextUnformatted(update ? "Toolchain update" : "Build tools");
  // Both formats take the title as their single argument, so an edit must keep one "%s" in each.
  std::snprintf(text, sizeof text,
                update ? "%s found a newer portable cmake/clang pack. Update now (recommended), keep your current "
                         "install for this session, or install from an offline zip."
                       : "%s builds game sources on your machine. Install the portable cmake/clang pack "
                         "(cmake-clang-v1), or provide a matching zip for offline setup.",
                title);
  ImGui::TextWrapped("%s", text);
  ImGui::Dummy(ImVec2(0, 12));
  ImGui::TextUnformatted("1. Portable toolchain");
  muted_wrapped(t,
                "Automatic download pulls the latest cmake-clang-v1 release and caches it for reuse across titles "
                "(no per-game version pin). Uncheck to browse a local zip instead (for offline machines, grab a "
                "release asset from the repo below).");
  // Shown when at least one version is known or an update is offered; the unknown side is drawn as
  // a dash.
  if (update || m->toolchain_installed_version[0] || m->toolchain_latest_version[0]) {
    ImGui::Dummy(ImVec2(0, 4));
    const char* dash = "\xE2\x80\x94";
    std::snprintf(text, sizeof text, "Installed: %s   Latest: %s",
                  m->toolchain_installed_version[0] ? m->toolchain_installed_version : dash,
                  m->toolchain_latest_version[0] ? m->toolchain_latest_version : dash);
    coloured_wrapped(update ? t.warn : t.good, text);
  }
  ImGui::Dummy(ImVec2(0, 4));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextUnformatted("Source / manual download:");
  ImGui::PopStyleColor();
  ImGui::SameLine();
  link("repo", s_links.name ? s_links.name : "cmake-clang-v1", s_links.page_url);
  ImGui::Dummy(ImVec2(0, 6));
  // ImGui edits a bool while the model keeps an int, so the value goes through a local and is
  // written back only on a change.
  bool automatic = m->toolchain_download != 0;
  if (ImGui::Checkbox(update ? "Download toolchain update##tc" : "Download latest portable toolchain##tc",
                      &automatic)) {
    m->toolchain_download = automatic ? 1 : 0;
    // Going back to the download drops a message about the zip, which no longer matters.
    if (automatic) m->setup_error[0] = '\0';
  }
  // Reads the model after the checkbox, so the zip part appears or goes in the same frame as the
  // click.
  if (!m->toolchain_download) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::TextUnformatted("Toolchain zip");
    muted_wrapped(t, "Select a \"cmake-clang-v1-*.zip\" from the releases of the repository above.");
    link("releases", "Releases page", s_links.releases_url);
    ImGui::Dummy(ImVec2(0, 4));
    zip_row(m, t);
  }
  if (m->job_status[0]) {
    ImGui::Dummy(ImVec2(0, 8));
    coloured_wrapped(t.good, m->job_status);
  }
  if (m->setup_error[0]) {
    ImGui::Dummy(ImVec2(0, 6));
    coloured_wrapped(t.warn, m->setup_error);
  }
  ImGui::PopTextWrapPos();
  ImGui::Dummy(ImVec2(0, 14));
  bool started = false;
  // Asked after the checkbox and the zip row, so that the button reflects what was changed in this
  // frame.
  const bool can = launcher_model_can_advance_toolchain(m);
  ImGui::BeginDisabled(!can);
  const bool next = ImGui::Button(update ? "Update##tc_next" : "Next##tc_next", ImVec2(140, 34));
  ImGui::EndDisabled();
  if (!can && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", "Enable automatic download or select a toolchain zip");
  if (next && can) {
    launcher_model_start_ensure_toolchain(m);
    // Taken from the model after the request, so a job that did not start gives false and the
    // caller does not treat it as running.
    started = m->job_busy != 0;
  }
  if (update) {
    ImGui::SameLine();
    // Only sets the skip through the model; the page keeps its update form until the next frame
    // works out update anew.
    if (ImGui::Button("Skip for now##tc_skip", ImVec2(140, 34))) launcher_model_skip_toolchain_update(m);
    if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", "Keep the installed toolchain for this session.");
  }
  ImGui::SameLine();
  // Only records the wish: the page is drawn to its end and still returns whether a job was
  // started.
  if (ImGui::Button("Quit", ImVec2(100, 34))) ui->exit_action = 2;
  return started;
}
