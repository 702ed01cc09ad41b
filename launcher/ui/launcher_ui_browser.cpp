// The built-in file browser (see the header).
#include "launcher/ui/launcher_ui_browser.h"
#include "launcher/platform/launcher_env.h"

#include <imgui.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "launcher/launcher_model.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace fs = std::filesystem;

BuiltinPickerState g_picker;

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

// A path goes into a field whole or not at all: a cut path would name
// another file.
bool put_path(char* field, size_t size, const std::string& path) {
  if (path.size() >= size) {
    kelvane_copy_text(g_picker.message, sizeof g_picker.message, "That path is too long to use.");
    return false;
  }
  std::memcpy(field, path.c_str(), path.size() + 1);
  return true;
}

void say(const char* text) { kelvane_copy_text(g_picker.message, sizeof g_picker.message, text); }

// The last part of a path (the text after its last '/').
const char* name_part(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

char lower_byte(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string s) {
  for (char& c : s) c = lower_byte(c);
  return s;
}

bool is_dir(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_directory(p, ec);
}
bool is_file(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::is_regular_file(p, ec);
}
bool exists(const fs::path& p) {
  std::error_code ec;
  return !p.empty() && fs::exists(p, ec);
}

std::string current_folder() {
  std::error_code ec;
  fs::path p = fs::current_path(ec);
  return ec ? std::string() : p.string();
}

// The folder without trailing separators (a root keeps its one).
fs::path trimmed(const char* folder) {
  std::string s = folder ? folder : "";
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return fs::path(s);
}

void go_to(const std::string& folder) {
  if (!put_path(g_picker.folder, sizeof g_picker.folder, folder)) return;
  g_picker.file[0] = 0;
  g_picker.message[0] = 0;
  g_picker.overwrite_armed = false;
}

}  // namespace

namespace {

// The request's patterns lowered once for a whole listing.
std::vector<std::string> lowered_patterns() {
  std::vector<std::string> out;
  out.reserve(g_picker.patterns.size());
  for (const std::string& raw : g_picker.patterns) out.push_back(lowered(raw));
  return out;
}

// Whether `name` ends with the lowered `tail`, letters of the name lowered
// as they are compared.
bool ends_lowered(std::string_view name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  const size_t at = name.size() - tail.size();
  for (size_t i = 0; i < tail.size(); ++i)
    if (lower_byte(name[at + i]) != tail[i]) return false;
  return true;
}

// Whether a file name passes lowered patterns (none: every file); the
// name's letters are lowered as they are compared.
bool name_matches(std::string_view name, const std::vector<std::string>& patterns) {
  if (patterns.empty()) return true;
  for (const std::string& pat : patterns) {
    if (pat.empty() || pat == "*" || pat == "*.*") return true;
    if (pat[0] == '*') {
      if (ends_lowered(name, std::string_view(pat).substr(1))) return true;
    } else if (name.size() == pat.size() && ends_lowered(name, pat)) {
      return true;
    }
  }
  return false;
}

// One entry of a listing before its order is settled: the name as listed
// and whether it is a folder. The full path is made only for the rows that
// are drawn; the lowered name it sorts by is never stored, its bytes are
// lowered as they are compared.
struct Listed {
  std::string name;
  bool is_folder;
};
bool listed_before(const Listed& a, const Listed& b) {
  if (a.is_folder != b.is_folder) return a.is_folder;
  const size_t n = std::min(a.name.size(), b.name.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = static_cast<unsigned char>(lower_byte(a.name[i]));
    const unsigned char y = static_cast<unsigned char>(lower_byte(b.name[i]));
    if (x != y) return x < y;
  }
  return a.name.size() < b.name.size();
}

// The folder's entries the request shows, in the order the file system
// gives them; *failed when it could not be opened (other than permission).
// One readdir pass: the type comes with the name, so a plain entry costs
// no call and no path of its own, and an entry's one allocation is its
// name (none for a short one).
std::vector<Listed> list_folder(const char* folder, int mode, bool* failed) {
  if (failed) *failed = false;
  DIR* d = opendir(folder && *folder ? folder : ".");
  if (!d) {
    if (failed) *failed = errno != EACCES && errno != EPERM;
    return {};
  }
  const std::vector<std::string> patterns = lowered_patterns();
  std::vector<Listed> out;
  while (const dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
    bool folder_entry = e->d_type == DT_DIR;
    // A link or an unknown type: what the entry points to, looked up from
    // the open folder; an entry whose target cannot be read is skipped.
    if (e->d_type == DT_LNK || e->d_type == DT_UNKNOWN) {
      struct stat st {};
      if (fstatat(dirfd(d), n, &st, 0) != 0) continue;
      folder_entry = S_ISDIR(st.st_mode);
    }
    if (mode == 2 && !folder_entry) continue;
    const std::string_view name(n);
    if (!folder_entry && !name_matches(name, patterns)) continue;
    out.push_back(Listed{std::string(name), folder_entry});
  }
  closedir(d);
  return out;
}

}  // namespace

bool builtin_picker_matches(const char* path) { return name_matches(name_part(path ? path : ""), lowered_patterns()); }

void open_builtin_picker(LauncherModel* model, PickRequest r) {
  g_picker = BuiltinPickerState{};
  g_picker.open = true;
  g_picker.embedded = r.embedded;
  g_picker.mode = r.mode;
  g_picker.patterns = std::move(r.patterns);
  g_picker.filter_label = std::move(r.filter_label);
  g_picker.callback = std::move(r.callback);
  const char* title = !r.title.empty() ? r.title.c_str()
                      : r.mode == 2    ? "Select folder"
                      : r.mode == 1    ? "Save file"
                                       : "Select file";
  kelvane_copy_text(g_picker.title, sizeof g_picker.title, title);

  // A file of another kind than the request's (the chosen disc when a mod
  // package or a memory card is asked for) neither starts the browser nor
  // fills its name field.
  const std::vector<std::string> patterns = lowered_patterns();
  const auto same_kind = [&](const std::string& path) {
    return !is_file(path) || r.mode == 2 || name_matches(fs::path(path).filename().string(), patterns);
  };
  std::string start;
  if (exists(r.start_path) && same_kind(r.start_path)) {
    start = r.start_path;
  } else if (exists(r.start_path)) {
    start = fs::path(r.start_path).parent_path().string();
  } else if (model && model->rom_path[0] && is_file(model->rom_path) && same_kind(model->rom_path)) {
    start = model->rom_path;
  } else if (const char* app = launcher_env_value(LAUNCHER_ENV_KELVANE_APPIMAGE_PATH); app && *app && is_dir(fs::path(app).parent_path())) {
    start = fs::path(app).parent_path().string();
  } else if (const char* home = launcher_env_value(LAUNCHER_ENV_HOME); home && *home) {
    start = home;
  } else {
    start = current_folder();
  }
  if (is_file(start)) {
    if (r.mode != 2) put_path(g_picker.file, sizeof g_picker.file, start);
    start = fs::path(start).parent_path().string();
  }
  if (start.empty() || !is_dir(start)) start = current_folder();
  if (!put_path(g_picker.folder, sizeof g_picker.folder, start)) {
    g_picker.file[0] = 0;
    put_path(g_picker.folder, sizeof g_picker.folder, current_folder());
  }
  g_picker.focus_file_field = true;
}

void builtin_picker_finish(const char* path) {
  PickCallback callback = std::move(g_picker.callback);
  g_picker = BuiltinPickerState{};
  if (callback) callback(path);
}

std::vector<PickerEntry> builtin_picker_list(const char* folder, int mode, bool* failed) {
  std::vector<Listed> listed = list_folder(folder, mode, failed);
  // Byte order of the lowered names, folders first; a prefix comes first.
  std::sort(listed.begin(), listed.end(), listed_before);
  const fs::path base(folder ? folder : "");
  std::vector<PickerEntry> out;
  out.reserve(listed.size());
  for (const Listed& l : listed) out.push_back(PickerEntry{base / l.name, l.is_folder});
  return out;
}

void builtin_picker_up() {
  const fs::path here = trimmed(g_picker.folder);
  const fs::path parent = here.parent_path();
  if (parent.empty() || parent == here) return;
  go_to(parent.string());
}

void builtin_picker_home() {
  const char* home = launcher_env_value(LAUNCHER_ENV_HOME);
  if (home && *home) go_to(home);
}

void builtin_picker_choose(const PickerEntry& e) {
  if (e.is_folder) {
    go_to(e.path.string());
    return;
  }
  if (put_path(g_picker.file, sizeof g_picker.file, e.path.string())) g_picker.message[0] = 0;
  g_picker.overwrite_armed = false;
}

void builtin_picker_file_edited() { g_picker.overwrite_armed = false; }

const char* builtin_picker_confirm_label() {
  if (g_picker.mode == 2) return "Use this folder";
  if (g_picker.mode == 1) return g_picker.overwrite_armed ? "Overwrite" : "Save here";
  return "Use selected file";
}

bool builtin_picker_confirm() {
  if (g_picker.mode == 2) {
    if (!is_dir(g_picker.folder)) {
      say("Open an existing folder first.");
      return false;
    }
    const std::string folder = g_picker.folder;
    builtin_picker_finish(folder.c_str());
    return true;
  }
  if (g_picker.mode == 1) {
    fs::path p(g_picker.file);
    if (p.empty() || !p.has_filename()) {
      say("Type a file name to save as.");
      return false;
    }
    if (!p.has_root_directory()) p = fs::path(g_picker.folder) / p;
    const fs::path parent = p.has_parent_path() ? p.parent_path() : fs::path(g_picker.folder);
    if (!is_dir(parent)) {
      say("That folder does not exist.");
      return false;
    }
    std::error_code ec;
    const bool there = fs::exists(p, ec) && !ec;
    if (!there || g_picker.overwrite_armed) {
      const std::string chosen = p.string();
      builtin_picker_finish(chosen.c_str());
      return true;
    }
    g_picker.overwrite_armed = true;
    say("That file already exists. Press Overwrite to replace it.");
    return false;
  }
  if (is_file(g_picker.file) && builtin_picker_matches(g_picker.file)) {
    const std::string chosen = g_picker.file;
    builtin_picker_finish(chosen.c_str());
    return true;
  }
  if (!g_picker.filter_label.empty()) {
    char line[256];
    std::snprintf(line, sizeof line, "Select an existing file matching: %s", g_picker.filter_label.c_str());
    say(line);
  } else {
    say("Select an existing file of the right type.");
  }
  return false;
}

void draw_builtin_rom_picker_contents(LauncherModel*, const LauncherTheme& t, bool in_popup) {
  ImGui::TextColored(theme_colour(t.accent), "%s", g_picker.title);
  ImGui::TextColored(theme_colour(t.text_muted), "%s", tr("Built-in browser (no desktop file-picker service required)"));
  if (!g_picker.filter_label.empty())
    ImGui::TextColored(theme_colour(t.text_muted), tr("Showing: %s"), g_picker.filter_label.c_str());
  ImGui::Dummy(ImVec2(0, 6));

  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Folder"));
  ImGui::SameLine();
  ImGui::SetNextItemWidth(500);
  if (ImGui::InputText("##builtin_picker_directory", g_picker.folder, sizeof g_picker.folder,
                       ImGuiInputTextFlags_EnterReturnsTrue)) {
    if (is_dir(g_picker.folder))
      g_picker.message[0] = 0;
    else
      say("That folder does not exist or cannot be opened.");
  }
  if (ImGui::Button(tr("Up"), ImVec2(82, 30))) builtin_picker_up();
  ImGui::SameLine();
  if (ImGui::Button(tr("Home"), ImVec2(82, 30))) builtin_picker_home();

  // The folder is read again every frame (a file that appears or goes shows
  // at once); only the rows in view are put in their sorted places and laid
  // out, so a folder of thousands of files costs its reading, not a full
  // sort and thousands of widgets.
  bool failed = false;
  std::vector<Listed> entries = list_folder(g_picker.folder, g_picker.mode, &failed);
  if (failed && !g_picker.message[0]) say("Unable to open this folder.");
  ImGui::BeginChild("##builtin_picker_entries", ImVec2(0, 300), true);
  const fs::path base(g_picker.folder);
  ImGuiListClipper clipper;
  clipper.Begin(static_cast<int>(entries.size()));
  std::optional<PickerEntry> clicked;
  while (clipper.Step()) {
    const auto first = entries.begin() + clipper.DisplayStart, last = entries.begin() + clipper.DisplayEnd;
    if (first == last) continue;
    std::nth_element(entries.begin(), first, entries.end(), listed_before);
    std::partial_sort(first, last, entries.end(), listed_before);
    for (auto e = first; e != last; ++e) {
      const fs::path path = base / e->name;
      const std::string label = (e->is_folder ? "[Folder] " + e->name : e->name) + "##" + path.string();
      const bool selected = !e->is_folder && path.string() == g_picker.file;
      if (ImGui::Selectable(label.c_str(), selected)) clicked = PickerEntry{path, e->is_folder};
    }
  }
  if (clicked) builtin_picker_choose(*clicked);
  ImGui::EndChild();

  if (g_picker.mode != 2) {
    ImGui::AlignTextToFramePadding();
    ImGui::TextUnformatted(tr(g_picker.mode == 1 ? "Save as" : "File"));
    ImGui::SameLine();
    ImGui::SetNextItemWidth(-1);
    if (g_picker.focus_file_field) {
      ImGui::SetKeyboardFocusHere();
      g_picker.focus_file_field = false;
    }
    if (ImGui::InputText("##builtin_picker_selected", g_picker.file, sizeof g_picker.file))
      builtin_picker_file_edited();
  }
  if (g_picker.message[0]) ImGui::TextColored(theme_colour(t.warn), "%s", g_picker.message);
  ImGui::Dummy(ImVec2(0, 6));

  bool finish = false, cancel = false;
  if (ImGui::Button(tr(builtin_picker_confirm_label()), ImVec2(180, 34))) finish = true;
  ImGui::SameLine();
  if (ImGui::Button(tr("Cancel"), ImVec2(110, 34))) cancel = true;
  if (finish) {
    // A refusal keeps the popup; a finished request closes it (the close
    // takes effect at the end of the popup, after the callback ran).
    if (builtin_picker_confirm() && in_popup) ImGui::CloseCurrentPopup();
  } else if (cancel) {
    if (in_popup) ImGui::CloseCurrentPopup();
    builtin_picker_finish(nullptr);
  }
}

void draw_builtin_picker_modal(LauncherModel* model, const LauncherTheme& t) {
  if (!g_picker.open || g_picker.embedded) return;
  const char* name = "##builtin_picker_modal";
  if (!ImGui::IsPopupOpen(name)) ImGui::OpenPopup(name);
  const ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(ImVec2(vp->Pos.x + vp->Size.x * 0.5f, vp->Pos.y + vp->Size.y * 0.5f), ImGuiCond_Always,
                          ImVec2(0.5f, 0.5f));
  ImGui::SetNextWindowSize(ImVec2(720, 0));
  if (ImGui::BeginPopupModal(name, nullptr, ImGuiWindowFlags_NoMove | ImGuiWindowFlags_AlwaysAutoResize |
                                                ImGuiWindowFlags_NoTitleBar)) {
    draw_builtin_rom_picker_contents(model, t, true);
    ImGui::EndPopup();
  }
}
