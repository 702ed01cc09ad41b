// The DISPLAY block of the settings pages: each row reads one model value
// and changes it through one model call; a row shows only when the game
// offers it (see the header).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_model_cart.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_shaders.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Builds the display settings as a column of rows, redrawn from the model each frame.
// draw_display_controls fixes the order and checks the model's offers; the row helpers measure a
// control's width, place the label against it, draw the control and report a click or a chosen
// value. Most edits then go through a launcher_model call, while the render pipeline switches
// write the settings directly. The VSync row can be replaced by a disabled one when a mod forces
// it off, and panel_video_draw wraps the whole column in a child window.
const char* tr(const char* s) { return launcher_i18n_text(s); }

// One entry of a combo: value is what the setting stores, which need not be the entry's position
// in its table.
struct Choice {
  int value;
  const char* label;
};
const Choice kFullscreenChoices[] = {{0, "Off"}, {1, "Borderless"}, {2, "Exclusive"}};
const Choice kScaleChoices[] = {{1, "1x"}, {2, "2x"}, {3, "3x"}, {4, "4x"}, {5, "5x"}, {6, "6x"}};
// row_run_ahead indexes this table by the stored depth, so each entry must stay at the position
// equal to its value.
const Choice kRunAheadChoices[] = {{0, "Off"}, {1, "1 frame"}, {2, "2 frames"}, {3, "3 frames"}, {4, "4 frames"}};
// Listed in display order, not by value, so it must be searched and not indexed. VRR stays last
// because a count of 3 is how the callers leave it out.
const Choice kVsyncChoices[] = {{2, "Off"}, {1, "On"}, {3, "Adaptive"}, {4, "VRR"}};

// Acts on the item submitted last, so it must come straight after its control. when_disabled is
// needed for a control that may be greyed, since Dear ImGui otherwise reports it as not hovered.
void tip(const char* text, bool when_disabled = false) {
  if (ImGui::IsItemHovered(when_disabled ? ImGuiHoveredFlags_AllowWhenDisabled : 0)) ImGui::SetTooltip("%s", tr(text));
}
void note(const LauncherTheme& t, const char* text) {
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextWrapped("%s", tr(text));
  ImGui::PopStyleColor();
}

// Returns true on the frame of a click and changes nothing itself: on is a local copy, and the
// caller must flip the setting or the box shows the old value again in the next frame.
bool checkbox_row(const char* label, const char* id, int value, const LauncherTheme& t) {
  row_label_right(label, t, ImGui::GetFrameHeight());
  bool on = value != 0;
  return ImGui::Checkbox(id, &on);
}

// A cycling row: the label, then a button as wide as its widest choice.
bool cycle_row(LauncherModel* m, const char* label, const char* scope, const LauncherTheme& t, SettingsCycleFn cycle,
               SettingsLabelFn label_of) {
  const float w = settings_cycle_w(m, label, t, cycle, label_of);
  row_label_right(label, t, w);
  // The button's label is the current choice, and several rows can show the same word, such as
  // "Off"; the scope keeps their IDs apart.
  ImGui::PushID(scope ? scope : label);
  const bool pressed = ImGui::Button(tr(label_of(m)), ImVec2(w, 30));
  ImGui::PopID();
  // The cycle runs after the button was drawn, so the new choice shows from the next frame.
  if (pressed) cycle(m);
  return pressed;
}

// Measures the translated labels, so the width suits the language in use. A smaller n leaves the
// entries at the end of the table out of the measure.
float fit_over(const char* label, const LauncherTheme& t, const Choice* c, int n) {
  float widest = 0;
  for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(tr(c[i].label)).x);
  return settings_fit_w(label, t, widest, true);
}

// A combo over a choice table; returns the chosen value or -1.
int choice_combo(const char* id, const char* preview, const Choice* c, int n, int current) {
  // -1 stands for no pick in this frame. It cannot be 0, which is a real value in the fullscreen
  // and run-ahead tables.
  int chosen = -1;
  if (launcher_combo(id, tr(preview))) {
    for (int i = 0; i < n; ++i)
      if (ImGui::Selectable(tr(c[i].label), c[i].value == current)) chosen = c[i].value;
    // EndCombo may be called only when the combo opened, so it stays inside the branch.
    ImGui::EndCombo();
  }
  return chosen;
}

// The scale matters only in a window, so the combo is greyed in either fullscreen mode, while its
// label and value stay readable.
void row_window_scale(LauncherModel* m, const LauncherTheme& t) {
  const float w = fit_over("Window scale", t, kScaleChoices, 6);
  row_label_right("Window scale", t, w);
  const bool off = m->settings.fullscreen != 0;
  if (off) ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(w);
  char preview[16];
  // A stored scale below 1 is shown as "1x".
  std::snprintf(preview, sizeof preview, "%dx", std::max(1, m->settings.window_scale));
  const int chosen = choice_combo("##window_scale", preview, kScaleChoices, 6, m->settings.window_scale);
  if (off) ImGui::EndDisabled();
  tip("Window scale applies to windowed mode only.", true);
  // Runs on every frame, not just after a pick: without one it passes the stored scale, raised to
  // at least 1, so a stored 0 is sent on as 1.
  launcher_model_set_scale(m, chosen > 0 ? chosen : std::max(1, m->settings.window_scale));
}

void row_fullscreen(LauncherModel* m, const LauncherTheme& t) {
  const float w = fit_over("Fullscreen", t, kFullscreenChoices, 3);
  row_label_right("Fullscreen", t, w);
  ImGui::SetNextItemWidth(w);
  const int chosen = choice_combo("##fullscreen", launcher_model_fullscreen_label(m), kFullscreenChoices, 3,
                                  m->settings.fullscreen);
  // The test includes 0, because picking "Off" is a valid choice.
  if (chosen >= 0) launcher_model_set_fullscreen(m, chosen);
}

void row_run_ahead(LauncherModel* m, const LauncherTheme& t) {
  const float w = fit_over("Run-ahead", t, kRunAheadChoices, 5);
  row_label_right("Run-ahead", t, w);
  ImGui::SetNextItemWidth(w);
  const int depth = m->settings.run_ahead;
  // The range check guards the table index; a depth outside 0 to 4 shows an empty preview.
  const char* preview = depth >= 0 && depth <= 4 ? kRunAheadChoices[depth].label : "";
  const int chosen = choice_combo("##run_ahead", preview, kRunAheadChoices, 5, depth);
  tip("Emulate ahead and show a frame from the future, so\nthe game's own input lag is hidden. Each frame of depth\n"
      "costs one extra emulated frame -- start at 1.\n\nLocal only: the runtime turns it off during netplay,\nwhere "
      "a peer's input cannot be predicted.");
  // Also runs without a pick, and then passes the stored depth back unchanged.
  launcher_model_set_run_ahead(m, chosen >= 0 ? chosen : depth);
}

void draw_aspect_row(LauncherModel* m, const LauncherTheme& t) {
  // The row needs either a label list with at least one entry or the model's aspect choices.
  if (!(m->aspect_labels && m->aspect_count > 0) && !m->aspect_choices) return;
  const char* label = "Aspect ratio";
  const float w = settings_cycle_w(m, label, t, launcher_model_cycle_aspect, launcher_model_aspect_label);
  row_label_right(label, t, w);
  ImGui::PushID("aspect_ratio");
  if (ImGui::Button(launcher_model_aspect_label(m), ImVec2(w, 30))) launcher_model_cycle_aspect(m);
  ImGui::PopID();
}

// The present thread and smooth motion depend on the render thread, so they are greyed while the
// model reports the children as disabled. These three settings are flipped here directly.
void draw_render_pipeline_controls(LauncherModel* m, const LauncherTheme& t) {
  if (!launcher_model_render_pipeline_offered(m)) return;
  KelvaneLauncherCSettings& s = m->settings;
  if (checkbox_row("Render thread", "##render_thread", s.render_thread, t)) s.render_thread = !s.render_thread;
  tip("Draws on a separate thread so the game keeps running while a frame renders.\nTurn off if you see stutter or "
      "glitches. Applies at next launch.");
  // Asked after the render thread's checkbox, so a click there can already count for the rows
  // below. The result is kept in one constant, which keeps each BeginDisabled matched with its
  // EndDisabled.
  const bool children = launcher_model_render_pipeline_children_enabled(m);
  if (!children) ImGui::BeginDisabled();
  if (checkbox_row("Present thread", "##present_thread", s.present_thread, t)) s.present_thread = !s.present_thread;
  if (!children) ImGui::EndDisabled();
  tip("Shows finished frames from another thread so waiting for the display never stalls drawing.\nNeeds Render "
      "thread. Applies at next launch.",
      true);
  if (!m->frame_generation_hidden) {
    if (!children) ImGui::BeginDisabled();
    if (checkbox_row("Smooth motion", "##frame_generation", s.frame_generation, t))
      s.frame_generation = !s.frame_generation;
    if (!children) ImGui::EndDisabled();
    tip("Adds extra in-between frames up to your display's refresh rate, made from the camera.\nAdds up to one frame "
        "of delay. Needs Render thread. Applies at next launch.",
        true);
  }
}

// Shared by the normal row and the overridden one, so the control keeps its width when a mod takes
// it over.
float vsync_width(const LauncherModel* m, const LauncherTheme& t) {
  return fit_over("VSync", t, kVsyncChoices, m->vrr_offered ? 4 : 3);
}

void row_vsync_combo(LauncherModel* m, const LauncherTheme& t) {
  // The order matters: draw_vsync_overridden_row draws its row as part of the test, so it must not
  // run when vsync is not offered. When it returns true the row is already there.
  if (!m->vsync_offered || draw_vsync_overridden_row(m, t)) return;
  const float w = vsync_width(m, t);
  row_label_right("VSync", t, w);
  ImGui::SetNextItemWidth(w);
  const int chosen = choice_combo("##vsync_mode", launcher_model_vsync_label(m), kVsyncChoices,
                                  m->vrr_offered ? 4 : 3, m->settings.vsync_mode);
  tip("VRR: software-paced presentation for variable-refresh displays.\nOn: the swap waits for the panel \xE2\x80\x94 "
      "no tearing.\nOff: swap immediately \xE2\x80\x94 lowest display latency, may tear.\nAdaptive: vsync while the "
      "game keeps up, immediate when it drops below the refresh rate.\n\nThe runtime still paces frames to the "
      "console's own rate either way, so Off does not run the game fast.");
  if (chosen >= 0) launcher_model_set_vsync(m, chosen);
}

// The list comes from the model, so its width is measured over the model's labels and not over a
// fixed table.
void row_renderer(LauncherModel* m, const LauncherTheme& t) {
  float widest = 0;
  const int n = launcher_model_renderer_count(m);
  for (int i = 0; i < n; ++i) widest = std::max(widest, ImGui::CalcTextSize(tr(launcher_model_renderer_label_at(m, i))).x);
  const float w = settings_fit_w("Renderer", t, widest, true);
  row_label_right("Renderer", t, w);
  ImGui::SetNextItemWidth(w);
  if (launcher_combo("##renderer", tr(launcher_model_renderer_label(m)))) {
    for (int i = 0; i < n; ++i) {
      const char* l = launcher_model_renderer_label_at(m, i);
      // An entry without a label is left out of the list, but i still counts it, so the index
      // handed to the model stays right for the entries after it.
      if (!l || !*l) continue;
      if (ImGui::Selectable(tr(l), i == m->settings.renderer_index)) launcher_model_set_renderer(m, i);
    }
    ImGui::EndCombo();
  }
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", tr(launcher_model_renderer_label(m)));
  if (const char* n2 = launcher_model_renderer_note(m); n2 && *n2) note(t, n2);
  // The bezel package needs the OpenGL presenter and switches to it: the
  // row says so rather than the game starting under another renderer.
  KelvaneLauncherCModFeature bezel;
  // psx_feature fills bezel and reports whether it did, so enabled is read only after it has
  // succeeded.
  if (!launcher_model_renderer_is_opengl(m) && psx_feature(m, "psx.enhancement.bezel", "bezel", bezel) &&
      bezel.enabled)
    note(t, "Bezel artwork (Mods) is on: the game starts under OpenGL.");
}

// Takes one of two forms: a combo over the model's resolutions when it has any, otherwise a
// cycling supersampling row.
void row_internal_resolution(LauncherModel* m, const LauncherTheme& t) {
  const int n = launcher_model_internal_resolution_count(m);
  if (n > 0) {
    float widest = 0;
    for (int i = 0; i < n; ++i)
      widest = std::max(widest, ImGui::CalcTextSize(tr(launcher_model_internal_resolution_label_at(m, i))).x);
    const float w = settings_fit_w("Internal resolution", t, widest, true);
    row_label_right("Internal resolution", t, w);
    ImGui::SetNextItemWidth(w);
    if (launcher_combo("##internal_resolution", tr(launcher_model_internal_resolution_label(m)))) {
      for (int i = 0; i < n; ++i)
        if (ImGui::Selectable(tr(launcher_model_internal_resolution_label_at(m, i)),
                              i == launcher_model_internal_resolution_index(m)))
          launcher_model_set_internal_resolution(m, i);
      ImGui::EndCombo();
    }
    tip("Renders the game at this height, not an upscale.\nCost grows with the square of the scale.\nMatch display "
        "uses your monitor's full resolution.\nApplies when the game starts.\nAuto renders at your monitor's "
        "resolution and steps down\nwhen the game would miss frames, then back up.\nNetplay: your view only; other "
        "players are unaffected.");
    // The note is optional; null and empty both mean there is nothing to add.
    if (const char* n2 = launcher_model_internal_resolution_note(m); n2 && *n2) note(t, n2);
    return;
  }
  // cycle_row takes a plain function pointer, and a lambda converts to one only while it captures
  // nothing.
  cycle_row(m, "Supersampling", "supersampling", t, [](LauncherModel* x) { launcher_model_cycle_supersampling(x); },
            launcher_model_supersampling_label);
  tip("Internal-resolution SSAA.\nOffline: full software/GL supersampling.\nNetplay (OpenGL): present quality via GPU "
      "FBO;\nCPU VRAM authority stays at 1x for snaps/digests.");
}

void row_hd_textures(LauncherModel* m, const LauncherTheme& t) {
  bool on = m->settings.hdpack_enabled != 0;
  if (ImGui::Checkbox(tr("HD textures"), &on)) launcher_model_toggle_hdpack(m);
  ImGui::SameLine(0, 14);
  const char* dir = m->settings.hdpack_dir;
  const char* tail = dir;
  // tail ends up after the last slash of either kind: "packs/hd" shows as "hd", and the tooltip
  // gives the whole path.
  for (const char* c = dir; *c; ++c)
    if (*c == '/' || *c == '\\') tail = c + 1;
  char shown[320];
  // Measured after SameLine, so the text is shortened to the room left beside the checkbox.
  elide_left(*dir ? tail : tr("(none selected)"), ImGui::GetContentRegionAvail().x, shown, sizeof shown);
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextUnformatted(shown);
  ImGui::PopStyleColor();
  if (*dir && ImGui::IsItemHovered()) ImGui::SetTooltip("%s", dir);
}

}  // namespace

// With a mod that forces vsync off the row shows "Off", disabled, and names
// the mod instead of the normal control.
bool draw_vsync_overridden_row(LauncherModel* m, const LauncherTheme& t) {
  // A null name means no mod forces vsync off; the function then draws nothing and returns false,
  // and the caller shows its normal control.
  const char* by = launcher_model_vsync_forced_off_by(m);
  if (!by) return false;
  const float w = vsync_width(m, t);
  row_label_right("VSync", t, w);
  ImGui::BeginDisabled();
  ImGui::SetNextItemWidth(w);
  // The combo is only for show, but if it does report open it must still be closed.
  if (launcher_combo("##vsync_overridden", tr("Off"))) ImGui::EndCombo();
  ImGui::EndDisabled();
  ImGui::PushStyleColor(ImGuiCol_Text, theme_colour(t.text_muted));
  ImGui::TextWrapped("%s %s", tr("Off while this mod is on:"), by);
  ImGui::PopStyleColor();
  return true;
}

// The order of the calls is the order on screen. A test of the form offer && checkbox_row draws
// the row only when it is offered and changes the setting only on a click.
void draw_display_controls(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  KelvaneLauncherCSettings& s = m->settings;
  eyebrow_tracked(tr("DISPLAY"));
  // The compact pages add package rows here. The resolution package appears only when the model
  // lists no resolutions of its own, and the PGXP package only when there is no PGXP page to hold
  // it.
  if (g_psx_compact_settings) {
    if (!launcher_model_internal_resolution_count(m)) psx_package_group(m, "psx.enhancement.internal-resolution");
    psx_runtime_rows(m, "display", "Picture", nullptr, true);
    if (!psx_has_pgxp_page(m)) psx_package_group(m, "psx.enhancement.pgxp");
  }
  // This host gets the fullscreen row and none of the rows below.
  if (is_ps2_host(m)) {
    row_fullscreen(m, t);
    return;
  }
  // The PlayStation's offers always take the full order.
  if (m->window_size_offered) {
    cycle_row(m, "Window size", nullptr, t, [](LauncherModel* x) { launcher_model_cycle_window_size(x); },
              launcher_model_window_size_label);
  } else {
    row_window_scale(m, t);
  }
  if (m->integer_scale_offered && checkbox_row("Integer scaling", "##intscale", s.integer_scale, t))
    launcher_model_toggle_integer_scale(m);
  if (launcher_model_renderer_offered(m)) row_renderer(m, t);
  draw_render_pipeline_controls(m, t);
  if (m->auto_quality_offered) {
    if (checkbox_row("Automatic quality", "##automatic_quality", s.automatic_quality, t))
      launcher_model_toggle_automatic_quality(m);
    note(t, "When enabled, resolution and SSAA are targets. The game may lower them to keep up. Gameplay Graphics "
            "settings show the current quality.");
  }
  if (launcher_model_internal_resolution_offered(m)) row_internal_resolution(m, t);
  row_fullscreen(m, t);
  if (m->layout_count > 0)
    cycle_row(m, "Screen layout", "screen_layout", t, launcher_model_cycle_display_layout,
              launcher_model_display_layout_label);
  draw_aspect_row(m, t);
  // At most one filter row appears: the scaling filter comes before texture filtering, and linear
  // filtering is the fallback unless it is hidden.
  if (m->scaling_filter_offered) {
    cycle_row(m, "Scaling filter", nullptr, t, launcher_model_cycle_scaling_filter,
              launcher_model_scaling_filter_label);
  } else if (m->texture_filter_offered) {
    cycle_row(m, "Texture filtering", nullptr, t, [](LauncherModel* x) { launcher_model_toggle_texture_filter(x); },
              launcher_model_texture_filter_label);
  } else if (!m->linear_filter_hidden && checkbox_row("Linear filtering", "##filter", s.linear_filter, t)) {
    launcher_model_toggle_filter(m);
  }
  if (m->frame_blend_offered) {
    if (checkbox_row("Frame blending", "##frame_blend", s.frame_blend, t)) launcher_model_toggle_frame_blend(m);
    tip("Average each frame with the previous one.\nSteadies alternate-frame flicker transparency\n(thrusters, "
        "explosions) as a CRT would; costs a\nlittle motion ghosting.");
  }
  if (m->antialiasing_offered)
    cycle_row(m, "Antialiasing", "antialiasing", t, launcher_model_cycle_aa, launcher_model_aa_label);
  if (m->fmv_filter_offered) {
    // With antialiasing offered but off, the filter cannot be chosen, so a greyed "Nearest" button
    // takes the row's place. If antialiasing is not offered at all, its stored value is ignored
    // and the normal row is drawn.
    if (m->antialiasing_offered && s.antialiasing == 0) {
      // There is nothing to cycle through, so both functions are null; outside the compact layout
      // the measured width then starts from the minimum of 150.
      const float w = settings_cycle_w(m, "FMV filtering", t, nullptr, nullptr);
      row_label_right("FMV filtering", t, w);
      ImGui::BeginDisabled();
      ImGui::Button(tr("Nearest"), ImVec2(w, 30));
      ImGui::EndDisabled();
      tip("Antialiasing is off, so video is presented with hard pixels.", true);
    } else {
      cycle_row(m, "FMV filtering", "fmv_filter", t, launcher_model_cycle_fmv_filter,
                launcher_model_fmv_filter_label);
    }
  }
  if (m->affine_filter_offered &&
      checkbox_row("Affine background smoothing", "##affine_filter", s.affine_filter, t))
    launcher_model_toggle_affine_filter(m);
  if (m->shader_offered) draw_shader_row(m, t, 0);
  if (m->screen_kind_offered)
    cycle_row(m, "Screen model", nullptr, t, [](LauncherModel* x) { launcher_model_cycle_screen_kind(x); },
              launcher_model_screen_kind_label);
  if (m->scanlines_offered) {
    if (checkbox_row("Scanlines", "##scanlines", s.scanlines, t)) launcher_model_toggle_scanlines(m);
    tip("Darkens the gaps between display lines for a CRT look.\nApplied at the console's own scanline pitch; "
        "cleanest when the\nwindow is at least twice the console's line count tall.");
    // s refers to the live settings, so the slider can appear or vanish in the same frame as the
    // click above.
    if (s.scanlines) {
      row_label_right("Scanline strength", t, 150);
      ImGui::PushID("scanline_strength");
      int pct = launcher_model_scanline_strength_pct(m);
      ImGui::SetNextItemWidth(150);
      // The slider works on a local percentage from 1 to 100, and the model is called only when it
      // moves. Zero cannot be reached by dragging; the checkbox is the way to turn scanlines off.
      if (ImGui::SliderInt("##scanline_strength", &pct, 1, 100, "%d%%"))
        launcher_model_set_scanline_strength_pct(m, pct);
      ImGui::PopID();
    }
  }
  // An offer alone is not enough: the row is also hidden while the first renderer entry, index 0,
  // is chosen.
  if (m->interp_offered && s.renderer_index != 0) {
    if (checkbox_row("Frame interpolation", "##fi", s.frame_interp, t)) launcher_model_toggle_frame_interp(m);
    if (s.frame_interp)
      cycle_row(m, "Presentation target", nullptr, t, launcher_model_cycle_interp_fps,
                launcher_model_interp_fps_label);
  }
  row_vsync_combo(m, t);
  if (m->skip_fmv_offered && checkbox_row("Skip FMVs", "##skipfmv", s.skip_fmv, t))
    launcher_model_toggle_skip_fmv(m);
  if (m->rewind_offered) {
    if (checkbox_row("Rewind", "##rewind_enabled", s.rewind_enabled, t)) launcher_model_toggle_rewind_enabled(m);
    tip("Preview earlier moments and continue from one (F8, or Select+R3).\nTurning rewind off clears the stored "
        "history.");
    // Read after the checkbox, so turning rewind off greys both rows below. Their tips do not ask
    // for disabled items, so they show only while rewind is on.
    const bool off = !s.rewind_enabled;
    if (off) ImGui::BeginDisabled();
    cycle_row(m, "Rewind buffer", nullptr, t, launcher_model_cycle_rewind_depth, launcher_model_rewind_depth_label);
    if (off) ImGui::EndDisabled();
    tip("How many local rewind snapshots to keep (50 / 100 / 150 / 200).\nKeeping more history uses more memory.\n"
        "Takes effect on the next launch.");
    if (off) ImGui::BeginDisabled();
    cycle_row(m, "Rewind interval", nullptr, t, launcher_model_cycle_rewind_interval,
              launcher_model_rewind_interval_label);
    if (off) ImGui::EndDisabled();
    tip("Frames between rewind snapshots (1 / 4 / 8 / 12 / 15 / 30).\nSmaller intervals give finer control when "
        "choosing a moment.\nTakes effect on the next launch.");
  }
  if (m->run_ahead_offered) row_run_ahead(m, t);
  if (m->hdpack_offered) row_hd_textures(m, t);
}

// A null theme draws nothing, while a null model still gets its child window, left empty by
// draw_display_controls.
void panel_video_draw(LauncherModel* m, const LauncherTheme* t) {
  if (!t) return;
  // Any of these offers adds rows, which may make the list taller than the panel, so scrolling
  // must stay possible.
  const bool grows = m && (m->window_size_offered || m->renderer_offered || m->ir_offered || m->vsync_offered ||
                           m->interp_offered || m->antialiasing_offered || m->texture_filter_offered);
  // Scrolling is turned off only for the short list in the two-column grid; the conditional covers
  // the whole "or" expression, so either condition alone gives flags of 0.
  ImGui::BeginChild("disp", ImVec2(0, 0), true,
                    grows || !g_settings_two_col ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  draw_display_controls(m, *t);
  // EndChild is required whatever BeginChild returned, so it is not tied to a condition.
  ImGui::EndChild();
}
