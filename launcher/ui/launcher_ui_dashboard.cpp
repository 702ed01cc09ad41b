// The panel registry and the dashboard layout (see the header).
#include "launcher/ui/launcher_ui_dashboard.h"

#include <imgui.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_players.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_audio.h"
#include "launcher/ui/launcher_ui_controls_view.h"
#include "launcher/ui/launcher_ui_game.h"
#include "launcher/ui/launcher_ui_hotkeys.h"
#include "launcher/ui/launcher_ui_players.h"
#include "launcher/ui/launcher_ui_saves.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_system.h"
#include "launcher/ui/launcher_ui_start_from.h"
#include "launcher/ui/launcher_ui_widgets.h"

// Builds the launcher's dashboard from a constant table of panels. The profile's list decides
// which ids are wanted, the registry supplies their draw functions, and an availability test on
// the model can still drop a row. draw_dashboard then places what is left in one, two or three
// columns. Most panels go through panel_frame, which wraps their body in a begin_fitted and
// end_fitted pair so that the frame follows the content. That pair remembers heights between
// passes and raises a shared flag when one changes, which launcher_fitted_moved hands over and
// clears.
float g_game_visible_h = 0.0f;
bool g_game_fill_h = false;
bool g_save_fill_h = false;

namespace {

// Kept at file scope because a panel's draw function receives just the model and the theme;
// game_body passes these values on to the game page. Nothing here frees the texture.
struct {
  unsigned id;
  int w, h;
} s_boxart{};

}  // namespace

// 1.86 children cannot fit their height to their content: a fitted child
// takes the content height it measured in the previous pass (kept in the
// parent window's storage). Each level of nesting takes a pass to settle,
// so the window loop lays a pass out again while a height moved: the first
// frame shown is laid out as the tenth.
namespace {
// What begin_fitted must hand to the matching end_fitted: the storage key, whether bottom padding
// counts, and the height this pass was laid out with.
struct Fitted {
  ImGuiID key;
  bool padded;
  float was;
};
Fitted s_fitted[8];
// Counts open pairs even beyond the eight slots, so that begins and ends stay matched. Slots 0 to
// 7 are used.
int s_fitted_depth = 0;
bool s_fitted_moved = false;
}  // namespace

// The flag gathers every fitted child of a pass, so one that moved is enough to report true.
bool launcher_fitted_moved() {
  const bool moved = s_fitted_moved;
  s_fitted_moved = false;
  return moved;
}

// The key and the stored height are read before BeginChild, while the parent is still the current
// window; end_fitted writes to the same storage after EndChild. A name not seen before starts at
// height 1.
void begin_fitted(const char* name, float width, bool border, ImVec4 background) {
  const ImGuiID key = ImGui::GetID(name);
  const float h = ImGui::GetStateStorage()->GetFloat(key, 1.0f);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, background);
  ImGui::BeginChild(name, ImVec2(width, h), border,
                    ImGuiWindowFlags_NoScrollbar | (border ? ImGuiWindowFlags_AlwaysUseWindowPadding : 0));
  // Popped as soon as the child has begun, so that children nested inside it don't inherit this
  // background.
  ImGui::PopStyleColor();
  if (s_fitted_depth < 8) s_fitted[s_fitted_depth] = {key, border, h};
  ++s_fitted_depth;
}

void end_fitted() {
  --s_fitted_depth;
  // A child nested deeper than eight gets an empty record with key 0: it is still ended below, but
  // its height is not stored.
  const Fitted f = s_fitted_depth < 8 ? s_fitted[s_fitted_depth] : Fitted{0, false, 0.0f};
  const ImGuiStyle& st = ImGui::GetStyle();
  // Must be read before EndChild, while the cursor is still the child's. The cursor already stands
  // one item spacing below the last item, so that is taken off again: with the cursor at 204,
  // spacing 4 and padding 8, a bordered child gets 204 - 4 + 8 = 208.
  float h = ImGui::GetCursorPosY() - st.ItemSpacing.y + (f.padded ? st.WindowPadding.y : 0.0f);
  // BeginChild takes a height of 0 as all the space left and a negative one as that space less the
  // amount, so an empty child must not store either.
  if (h < 1.0f) h = 1.0f;
  ImGui::EndChild();
  if (!f.key) return;
  ImGui::GetStateStorage()->SetFloat(f.key, h);
  // Differences up to half a pixel are stored but don't ask for another pass, so rounding cannot
  // keep the layout loop going.
  if (h > f.was + 0.5f || h < f.was - 0.5f) s_fitted_moved = true;
}

namespace {

// A panel's frame: a bordered child in the panel colour, its heading, and
// the height fitted to its content.
void panel_frame(const char* id, const char* heading, void (*body)(LauncherModel*, const LauncherTheme&),
                 LauncherModel* m, const LauncherTheme& t) {
  begin_fitted(id, 0, true, theme_colour(t.panel));
  if (heading) eyebrow_tracked(launcher_i18n_text(heading));
  if (body) body(m, t);
  end_fitted();
}

void game_body(LauncherModel* m, const LauncherTheme& t) { draw_game_page(m, t, s_boxart.id, s_boxart.w, s_boxart.h); }

void panel_game_draw(LauncherModel* m, const LauncherTheme& t) { panel_frame("##panel_game", nullptr, game_body, m, t); }
void panel_identity_draw(LauncherModel* m, const LauncherTheme& t) {
  panel_frame("##panel_identity", "IDENTITY", nullptr, m, t);
}
void panel_save_draw(LauncherModel* m, const LauncherTheme& t) { panel_frame("##panel_save", "SAVES", panel_save_body, m, t); }
void panel_tpak_draw(LauncherModel* m, const LauncherTheme& t) { panel_frame("##panel_tpak", "PAKS", nullptr, m, t); }
// The leading :: picks the global function that takes a theme pointer. Without it the name would
// resolve to this wrapper, which takes a reference, and the call would not compile.
void panel_video_draw(LauncherModel* m, const LauncherTheme& t) { ::panel_video_draw(m, &t); }
void panel_audio_draw(LauncherModel* m, const LauncherTheme& t) { ::panel_audio_draw(m, &t); }
void panel_system_draw(LauncherModel* m, const LauncherTheme& t) {
  panel_frame("##panel_system", "SYSTEM", draw_system_controls, m, t);
}
void panel_solar_draw(LauncherModel* m, const LauncherTheme& t) { panel_frame("##panel_solar", "SOLAR", nullptr, m, t); }

// The model keeps no identity-panel or suppressed-controller flag for any
// console of this program, so those panels never show.
int avail_identity(const LauncherModel*) { return 0; }
int avail_tpak(const LauncherModel*) { return 0; }
// Memory-card slots are this program's save medium.
int avail_save(const LauncherModel* m) { return m->memcard_slots > 0 ? 1 : 0; }
// One of the three features is enough for the panel to show.
int avail_input(const LauncherModel* m) {
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
         launcher_model_virtual_stylus_available(m);
}
int avail_system(const LauncherModel* m) { return launcher_model_bios_applies(m) ? 1 : 0; }
int avail_solar(const LauncherModel* m) { return m->solar_offered ? 1 : 0; }

// The row with the null id ends the table and must stay last, since launcher_panel_find runs until
// it meets it.
const LauncherPanel kPanelRegistry[] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

// For children of a given size. Close it with ImGui::EndChild, not end_fitted, which would take a
// record off the fitted stack.
void begin_clear_child(const char* name, ImVec2 size, ImGuiWindowFlags flags = 0) {
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild(name, size, false, flags);
  ImGui::PopStyleColor();
}

void draw_panel(const LauncherPanel* p, LauncherModel* m, const LauncherTheme& t) {
  if (p && p->draw) p->draw(m, t);
}

}  // namespace

void launcher_ui_set_boxart(unsigned texture, int width, int height) { s_boxart = {texture, width, height}; }

const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

const LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (const LauncherPanel* p = kPanelRegistry; p->id; ++p)
    if (std::strcmp(p->id, id) == 0) return p;
  return nullptr;
}

// A row without a test is available even when the model is null; a row with one needs a model.
int launcher_panel_available(const LauncherPanel* row, const LauncherModel* m) {
  if (!row) return 0;
  if (!row->avail) return 1;
  return m && row->avail(m) ? 1 : 0;
}

// An id that is listed but has no registry row also ends as null, because launcher_panel_available
// answers 0 for a null row.
const LauncherPanel* find_composed(const char* const* list, const char* id, LauncherModel* m) {
  if (!list || !id) return nullptr;
  for (const char* const* e = list; *e; ++e) {
    if (std::strcmp(*e, id) != 0) continue;
    const LauncherPanel* row = launcher_panel_find(id);
    return launcher_panel_available(row, m) ? row : nullptr;
  }
  return nullptr;
}

void draw_dashboard(LauncherModel* m, const LauncherTheme& t, int logical_width) {
  // Taken before a column is opened, while the current window is still the one that holds the
  // dashboard.
  g_game_visible_h = ImGui::GetWindowHeight();
  const char* const* list = m->profile ? m->profile->dashboard_panels : nullptr;
  const LauncherPanel* game = find_composed(list, "game", m);
  const LauncherPanel* ctrl = find_composed(list, "controller", m);
  const LauncherPanel* save = find_composed(list, "save", m);
  const LauncherPanel* tpak = find_composed(list, "tpak", m);
  const LauncherPanel* ident = find_composed(list, "identity", m);
  const float gap = kGap;
  const bool start_from = launcher_model_start_from_available(m);
  // Narrow window: everything is stacked in one column at full width, with the saves last.
  if (logical_width < 820) {
    g_game_fill_h = false;
    bool first = true;
    for (const LauncherPanel* p : {game, ctrl, tpak, ident, save}) {
      if (!p) continue;
      if (!first) ImGui::Spacing();
      draw_panel(p, m, t);
      first = false;
    }
    if (start_from) {
      ImGui::Spacing();
      draw_start_from(m, t, 0, 0);
    }
    return;
  }
  if (!save) {
    // Without a saves panel the left column takes the full height and the game panel may fill it.
    // The flag is raised just around this draw, so it does not leak into other layouts.
    g_game_fill_h = true;
    begin_clear_child("dash_l", ImVec2(400, 0));
    draw_panel(game, m, t);
    ImGui::EndChild();
    g_game_fill_h = false;
    if (ctrl) {
      ImGui::SameLine(0, gap);
      begin_clear_child("dash_r", ImVec2(0, 0));
      bool first = true;
      for (const LauncherPanel* p : {ctrl, tpak, ident}) {
        if (!p) continue;
        if (!first) ImGui::Dummy(ImVec2(0, gap));
        draw_panel(p, m, t);
        first = false;
      }
      ImGui::EndChild();
    }
    return;
  }
  g_game_fill_h = false;
  // With a saves panel both columns fit their content instead of filling the window.
  begin_fitted("dash_l", 400, false, ImVec4(0, 0, 0, 0));
  draw_panel(game, m, t);
  // Read before end_fitted, while the column is the current window. It is the height this pass was
  // laid out with, which matches the content once the passes settle.
  const float game_h = ImGui::GetWindowHeight();
  end_fitted();
  ImGui::SameLine(0, gap);
  const float remaining = ImGui::GetContentRegionAvail().x;
  const float w = std::min(608.0f, remaining);
  // A third column needs the right column's full 608, the gap and at least 300 for itself; with
  // less, the start panel goes below the saves.
  const bool beside = start_from && remaining >= 608.0f + gap + 300.0f;
  begin_fitted("dash_r", w, false, ImVec4(0, 0, 0, 0));
  bool drawn = false;
  for (const LauncherPanel* p : {ctrl, tpak, ident, save}) {
    if (!p) continue;
    if (drawn) ImGui::Dummy(ImVec2(0, gap));
    draw_panel(p, m, t);
    drawn = true;
  }
  // Drawn inside the right column, so its height counts towards that column's fitted height.
  if (start_from && !beside) {
    if (drawn) ImGui::Dummy(ImVec2(0, gap));
    draw_start_from(m, t, w, 0);
  }
  const float right_h = ImGui::GetWindowHeight();
  end_fitted();
  if (beside) {
    ImGui::SameLine(0, gap);
    // The third column takes the width left over and is as tall as the taller of the other two.
    draw_start_from(m, t, ImGui::GetContentRegionAvail().x, std::max(right_h, game_h));
  }
}
