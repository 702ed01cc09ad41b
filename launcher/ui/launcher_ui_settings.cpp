// The settings view's frame: the console's tab bar, the panel grid of other
// consoles, the package-to-tab map and the cycle button width (see the
// header).
#include "launcher/ui/launcher_ui_settings.h"

#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_audio.h"
#include "launcher/ui/launcher_ui_dashboard.h"
#include "launcher/ui/launcher_ui_widgets.h"

bool g_settings_two_col = false;

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme& t) {
  if (p && p->draw) p->draw(m, t);
}

// The grid of the other consoles: video and audio side by side when there
// is room, the further panels after them, the hotkeys across the width.
void draw_panel_grid(LauncherModel* m, const LauncherTheme& t) {
  const LauncherSystemProfile* prof = m->profile;
  const char* const* list = prof ? prof->settings_panels : nullptr;
  if (prof == &kSystemProfileSnes)
    ImGui::TextDisabled("%s", tr("Changes are saved when you press Play or close the launcher."));
  const float gap = t.space_md > 0 ? t.space_md : kGap;
  const float half = ImGui::GetContentRegionAvail().x * 0.5f - gap * 0.5f;
  g_settings_two_col = half >= ImGui::CalcTextSize("Affine background smoothing").x + 150.0f + 3.0f * gap;
  const LauncherPanel* video = find_composed(list, "video", m);
  const LauncherPanel* audio = find_composed(list, "audio", m);
  if (video) {
    begin_container("set_l", ImVec2(g_settings_two_col ? half : 0, 0));
    draw_panel(video, m, t);
    ImGui::EndChild();
    if (g_settings_two_col && audio) ImGui::SameLine(0, gap);
  }
  if (audio) {
    begin_container("set_r", ImVec2(g_settings_two_col ? half : 0, 0));
    draw_panel(audio, m, t);
    ImGui::EndChild();
  }
  for (const char* const* id = list; id && *id; ++id) {
    if (!std::strcmp(*id, "video") || !std::strcmp(*id, "audio") || !std::strcmp(*id, "hotkeys")) continue;
    const LauncherPanel* p = find_composed(list, *id, m);
    if (!p) continue;
    const std::string name = std::string("set_r_") + *id;
    begin_container(name.c_str(), ImVec2(0, 0));
    draw_panel(p, m, t);
    ImGui::EndChild();
  }
  draw_panel(find_composed(list, "hotkeys", m), m, t);
}

}  // namespace

const char* launcher_settings_group(const char* id) {
  static const struct {
    const char *package, *group;
  } kGroups[] = {
      {"psx.enhancement.crt-filter", "Display"},         {"psx.enhancement.image-filtering", "Display"},
      {"psx.enhancement.internal-resolution", "Display"}, {"psx.enhancement.pgxp", "Display"},
      {"psx.enhancement.enhanced-audio", "General"},      {"psx.feature.rewind", "General"},
      {"psx.runtime.settings", "Runtime"},
  };
  if (!id) return nullptr;
  for (const auto& g : kGroups)
    if (std::strcmp(g.package, id) == 0) return g.group;
  return nullptr;
}

const char* settings_row_renderer_need(const char* package_id, const char* option_id) {
  // The console's settings that only the OpenGL renderer reads (its
  // texture sampling, blending, dithering, post-processing and the precise
  // geometry's depth and seams); the software and Vulkan renderers draw
  // without them.
  static const char* const kOpenGlOnly[] = {
      "video.texture_lod",         "video.anisotropic_filtering", "video.fmv_chroma_smoothing",
      "video.accurate_blending",   "video.dithering",             "video.antialiasing_mode",
      "video.bloom",               "video.post_shader",           "video.texture_window_batching",
      "video.pgxp_depth_buffer",   "video.pgxp_color_correction", "video.pgxp_seam",
      "video.pgxp_depth_threshold",
  };
  if (!package_id || !option_id || std::strcmp(package_id, "psx.runtime.settings") != 0) return nullptr;
  for (const char* id : kOpenGlOnly)
    if (!std::strcmp(id, option_id)) return kSettingsOpenGlOnly;
  return nullptr;
}

bool settings_renderer_row_begin(const LauncherModel* m, const char* need) {
  const bool idle = need && !launcher_model_renderer_is_opengl(m);
  if (idle) ImGui::BeginDisabled();
  return idle;
}

void settings_renderer_row_end(bool idle, const char* need) {
  if (!idle) return;
  ImGui::EndDisabled();
  ImGui::SameLine();
  ImGui::TextDisabled("%s", tr(need));
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", tr("Only the OpenGL renderer draws with this: choose OpenGL under Renderer to use it."));
}

float settings_cycle_w(const LauncherModel* m, const char* label, const LauncherTheme& t, SettingsCycleFn cycle,
                       SettingsLabelFn label_of) {
  const float avail = ImGui::GetContentRegionAvail().x;
  // The compact rows do not depend on the labels: the model's copy for
  // measuring (over 100 KB) is left out.
  if (g_psx_compact_settings) return std::min(avail - std::min(190.0f, 0.48f * avail), 230.0f);
  float widest = 0.0f;
  if (m && cycle && label_of)
    launcher_model_each_cycle_label(
        m, cycle, label_of,
        [](const char* text, void* user, size_t) {
          float& w = *static_cast<float*>(user);
          w = std::max(w, ImGui::CalcTextSize(launcher_i18n_text(text)).x);
        },
        &widest);
  const float w = std::max(150.0f, widest + 2.0f * ImGui::GetStyle().FramePadding.x);
  const float gap = t.space_md > 0 ? t.space_md : kGap;
  const float room = avail - ImGui::CalcTextSize(tr(label ? label : "")).x - gap;
  if (w > room) return room > 150.0f ? room : 150.0f;
  return w;
}

void draw_settings(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  if (!launcher_model_is_psx(m)) {
    draw_panel_grid(m, t);
    return;
  }
  // Entering the view (it was not drawn in the previous frame) opens
  // General, whichever tab was open when it was left.
  // A new window (a new Dear ImGui context) counts frames afresh.
  static int last_settings_frame = -2;
  static const ImGuiContext* last_context = nullptr;
  const int now = ImGui::GetFrameCount();
  const bool continued = last_settings_frame == now - 1 && last_context == ImGui::GetCurrentContext();
  last_settings_frame = now;
  last_context = ImGui::GetCurrentContext();
  if (!continued) mod_rows_changed();
  if (!ImGui::BeginTabBar("Settings tabs")) return;
  if (ImGui::BeginTabItem(tr("General"), nullptr, continued ? 0 : ImGuiTabItemFlags_SetSelected)) {
    draw_psx_settings_page(m, t, 0);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem(tr("Display"))) {
    draw_psx_settings_page(m, t, 1);
    ImGui::EndTabItem();
  }
  if (psx_has_pgxp_page(m) && ImGui::BeginTabItem(tr("PGXP"))) {
    draw_psx_settings_page(m, t, 2);
    ImGui::EndTabItem();
  }
  if (ImGui::BeginTabItem(tr("Hotkeys"))) {
    draw_panel(launcher_panel_find("hotkeys"), m, t);
    ImGui::EndTabItem();
  }
  ImGui::EndTabBar();
}
