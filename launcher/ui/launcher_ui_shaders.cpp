// The Shader row (see the header). The folder is walked when the row first
// needs the list and each time the combo opens, not in every frame.
#include "launcher/ui/launcher_ui_shaders.h"

#include <imgui.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_assets.h"
#include "launcher/ui/launcher_ui_file_pick.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_widgets.h"
#include "gl/postfx_chain.h"

namespace fs = std::filesystem;

namespace {

// Collects the shader presets that load, draws the row that chooses one and tells why a choice was
// refused. A refresh walks the folder and fills the list; the row reads that list to name the
// stored path and to fill its combo, and writes a choice to the model's settings. The list, its
// root and the last failed pick are shared by the whole process without a lock, so callers stay on
// one thread. A refresh invalidates references to entries, so the row refreshes before it loops
// over them.
std::vector<ShaderPresetEntry> g_shader_presets;
std::string s_root;
// Kept apart from the text of the root, so that a folder set to "" stays set (and lists nothing)
// instead of falling back to the asset folder.
bool s_root_set = false;
bool s_listed = false;
int s_walks = 0;

const char* tr(const char* s) { return launcher_i18n_text(s); }

// Takes the path relative to the root: a root that itself lies under a dotted folder must not hide
// all its presets.
bool hidden_part(const fs::path& rel) {
  for (const fs::path& part : rel) {
    const std::string s = part.string();
    if (!s.empty() && (s[0] == '_' || s[0] == '.')) return true;
  }
  return false;
}

// The chosen path whose load failed and why, kept until another is
// chosen, so that the row says it once the reason is known.
std::string s_failed_path, s_failed_why;

// Asks the file system, so two spellings of one file match ("a/../b.glsl" and "b.glsl"). A missing
// file gives an error and counts as no match.
bool same_file(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  const bool same = fs::equivalent(a, b, ec);
  return !ec && same;
}

}  // namespace

// Loads the whole chain as a trial and drops it again, so each call costs file reads. On success
// why becomes empty, which the row takes as nothing to report.
bool shader_preset_loads(const std::string& path, std::string* why) {
  PostFxChain chain;
  char error[256] = "";
  const bool ok = pfx_chain_load_file(path.c_str(), &chain, error, sizeof error) != 0;
  if (ok) pfx_chain_free(&chain);
  if (why) *why = ok ? "" : error;
  return ok;
}

const std::vector<ShaderPresetEntry>& shader_presets() { return g_shader_presets; }
int shader_presets_walks() { return s_walks; }

// The old list stays until the next refresh; clearing s_listed makes the row do one when it is
// next drawn. Null returns to the default folder, which the refresh then fills in.
void shader_presets_set_root(const char* folder) {
  s_root_set = folder != nullptr;
  s_root = folder ? folder : "";
  s_listed = false;
}

std::string shader_preset_label(const std::string& relative) {
  std::string s = fs::path(relative).replace_extension().generic_string();
  for (char& c : s)
    if (c == '-' || c == '_' || c == '/') c = ' ';
  bool word_start = true;
  for (char& c : s) {
    if (word_start && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    word_start = std::isspace(static_cast<unsigned char>(c)) != 0;
  }
  return s;
}

void refresh_shader_presets() {
  g_shader_presets.clear();
  ++s_walks;
  // Set before the early return below, so a missing folder gives an empty list once and is not
  // looked for again in every frame.
  s_listed = true;
  if (!s_root_set) {
    s_root = asset("assets/shaders");
    s_root_set = true;
  }
  const fs::path root(s_root);
  std::error_code ec;
  if (!fs::is_directory(root, ec) || ec) return;
  fs::recursive_directory_iterator it(root, fs::directory_options::none, ec), end;
  // The walk stops at its first error; what was found before stays.
  for (; !ec && it != end; it.increment(ec)) {
    const fs::directory_entry& e = *it;
    // Errors of a single entry go to their own codes: the loop ends on ec, and one unreadable file
    // should cost only itself.
    std::error_code fe;
    if (!e.is_regular_file(fe) || fe) continue;
    std::string ext = e.path().extension().string();
    // Lower-cased for the comparison alone, so "CRT.GLSL" is listed too.
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".glsl" && ext != ".glslp") continue;
    std::error_code re;
    const fs::path rel = fs::relative(e.path(), root, re);
    if (re || rel.empty() || hidden_part(rel)) continue;
    // Only what the post-processing chain loads is offered: this program's
    // own "pfx 1" chains, whose passes' shader files are there.
    if (!shader_preset_loads(e.path().string(), nullptr)) continue;
    g_shader_presets.push_back({shader_preset_label(rel.generic_string()), e.path().generic_string()});
  }
  std::sort(g_shader_presets.begin(), g_shader_presets.end(),
            [](const ShaderPresetEntry& a, const ShaderPresetEntry& b) { return a.label < b.label; });
}

// The stored path is tried as it stands, relative to the working directory, and then as an asset
// name. An empty one matches nothing.
bool shader_path_matches(const std::string& preset, const char* stored) {
  if (!stored || !*stored) return false;
  if (same_file(preset, stored)) return true;
  return same_file(preset, asset(stored));
}

void draw_shader_row(LauncherModel* m, const LauncherTheme& t, float) {
  if (!m) return;
  const bool greyed = settings_renderer_row_begin(m, kSettingsOpenGlOnly);
  row_label("Shader", t);
  if (!s_listed) refresh_shader_presets();
  const char* stored = m->settings.shader_path;
  std::string preview = tr(*stored ? "Custom" : "None");
  float widest = std::max(ImGui::CalcTextSize(tr("None")).x, ImGui::CalcTextSize(tr("Custom")).x);
  for (const ShaderPresetEntry& e : g_shader_presets) {
    widest = std::max(widest, ImGui::CalcTextSize(e.label.c_str()).x);
    // Comparing labels first spares the file checks for an entry whose label is already shown.
    // With no match the preview stays "Custom", or "None" when nothing is stored.
    if (preview != e.label && shader_path_matches(e.path, stored)) preview = e.label;
  }
  const float gap = t.space_sm > 0 ? t.space_sm : kHalfGap;
  // The combo as wide as its longest label (with its arrow); the buttons
  // go to the next line when the row has no room for both.
  const float need = widest + 2.0f * ImGui::GetStyle().FramePadding.x + ImGui::GetFrameHeight();
  // The widths of the three buttons below and a gap before each; they must change together. With a
  // gap of 8 this is 238: of 600 available the combo gets 362, while of 300 only 62 remain, so a
  // combo needing 150 takes a line of its own.
  const float buttons = 78 + 72 + 64 + 3 * gap, avail = ImGui::GetContentRegionAvail().x;
  const bool beside = avail - buttons >= need;
  ImGui::SetNextItemWidth(beside ? std::max(need, avail - buttons) : std::min(std::max(need, 120.0f), avail));
  static bool was_open = false;
  const bool open = launcher_combo("##shader_preset", preview.c_str());
  // Only the frame in which the combo goes from closed to open walks the folder; was_open carries
  // the state over from the last frame.
  if (open && !was_open) refresh_shader_presets();
  was_open = open;
  if (open) {
    if (ImGui::Selectable(tr("None"), !*stored)) launcher_model_clear_shader_path(m);
    bool matched = false;
    for (size_t i = 0; i < g_shader_presets.size(); ++i) {
      const ShaderPresetEntry& e = g_shader_presets[i];
      const bool sel = shader_path_matches(e.path, stored);
      matched = matched || sel;
      // Two files can have the same label ("a-b.glsl" and "a_b.glsl"), so the index keeps their
      // ids apart.
      ImGui::PushID(static_cast<int>(i));
      if (ImGui::Selectable(e.label.c_str(), sel)) {
        std::error_code ec;
        // Stored relative to the working directory where that works: from "/game",
        // "/game/assets/shaders/crt.glsl" is stored as "assets/shaders/crt.glsl". On an error or
        // an empty result the entry's own path is stored.
        const fs::path rel = fs::relative(e.path, fs::current_path(ec), ec);
        const std::string text = ec || rel.empty() ? e.path : rel.generic_string();
        launcher_model_set_shader_path(m, text.c_str());
      }
      if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", e.path.c_str());
      ImGui::PopID();
    }
    // A stored path that is not in the list still shows as the selected row, but it cannot be
    // picked.
    if (*stored && !matched) {
      ImGui::BeginDisabled();
      ImGui::Selectable(tr("Custom"), true);
      ImGui::EndDisabled();
    }
    ImGui::EndCombo();
  }
  if (*stored && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", stored);
  if (beside) ImGui::SameLine(0, gap);
  if (ImGui::Button(tr("Browse"), ImVec2(78, 30))) {
    // The callback holds the bare model pointer, so the model must live until the picker answers.
    // A file that does not load leaves the stored path alone and is only remembered for the
    // message below.
    ui_pick_file(m, "Select GLSL shader", {"*.glsl", "*.glslp"}, "GLSL shader (.glsl .glslp)", [m](const char* path) {
      if (!path) return;
      std::string why;
      if (shader_preset_loads(path, &why)) {
        s_failed_path.clear();
        launcher_model_set_shader_path(m, path);
      } else {
        s_failed_path = path;
        s_failed_why = why;
      }
    });
  }
  ImGui::SameLine(0, gap);
  if (ImGui::Button(tr("Folder"), ImVec2(72, 30))) {
    std::error_code ec;
    fs::create_directories(s_root, ec);
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr("Open assets/shaders to add presets."));
  ImGui::SameLine(0, gap);
  if (!*stored) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Clear"), ImVec2(64, 30))) launcher_model_clear_shader_path(m);
  if (!*stored) ImGui::EndDisabled();
  settings_renderer_row_end(greyed, kSettingsOpenGlOnly);
  // A preset that does not load says why: one picked with Browse, or the
  // stored one (checked when it changes).
  static std::string checked, checked_why;
  // Loading reads files, so the result is kept and worked out again only when the stored text
  // differs.
  if (checked != stored) {
    checked = stored;
    checked_why.clear();
    // The same two places as in shader_path_matches; the reason shown is that of the second try.
    if (*stored && !shader_preset_loads(stored, nullptr)) shader_preset_loads(asset(stored), &checked_why);
  }
  const std::string& why = !s_failed_path.empty() ? s_failed_why : checked_why;
  if (!why.empty()) {
    ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.warn));
    ImGui::TextWrapped("%s %s", tr("Not loaded:"), why.c_str());
    ImGui::PopStyleColor();
  }
}
