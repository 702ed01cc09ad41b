// The AUDIO block (see the header).
#include "launcher/ui/launcher_ui_audio.h"

#include <imgui.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Draws the audio controls straight from the model and sends edits back at once, through the
// model's functions or, for the buffer target, through the mod provider. The panel function opens
// a child window around the shared controls, and these end with the buffer setting, which looks up
// the mod's feature row and passes its value to the slider. No state is kept here between frames,
// so a control shows whatever the model or provider reports when it is drawn.
const char* tr(const char* s) { return launcher_i18n_text(s); }

void cycle_freq(LauncherModel* m) { launcher_model_cycle_freq(m); }

// Tests the item submitted last, so call it directly after the widget it describes. The flag lets
// the tip appear on greyed-out widgets too.
void immediate_tip(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", tr(text));
}

}  // namespace

// Values outside 20 to 180 are pinned to an end first, since 15 would otherwise give position -1.
// Inside, 70 gives 70 / 5 - 4 = 10 and 180 gives 32. The division drops remainders, so 73 also
// stands at 10 but keeps the word for its own value.
AudioBufferMark audio_buffer_mark(int v) {
  if (v < 20) return {0, "Experimental"};
  if (v > 180) return {32, "More reserve"};
  const int pos = v / 5 - 4;
  if (v == 20) return {pos, "Experimental / Unstable"};
  if (v < 70) return {pos, "Experimental"};
  if (v == 70) return {pos, "Recommended"};
  return {pos, "More reserve"};
}

// The slider moves over positions while its label shows the real milliseconds. A value between
// steps, such as 72, is therefore shown as it is and stays unchanged until the slider is moved or
// reset.
bool draw_audio_buffer_slider(const char* id, int* ms) {
  if (!ms) return false;
  const AudioBufferMark mark = audio_buffer_mark(*ms);
  char text[96];
  std::snprintf(text, sizeof text, "%d ms - %s", *ms, mark.word);
  bool changed = false;
  ImGui::PushID(id);
  int pos = mark.position;
  // NoInput turns off typing into the slider, where a typed number would be taken as a position
  // and not as milliseconds. Position 10 is written back as 10 * 5 + 20 = 70.
  if (ImGui::SliderInt("##slider", &pos, 0, 32, text, ImGuiSliderFlags_NoInput | ImGuiSliderFlags_AlwaysClamp)) {
    *ms = pos * 5 + 20;
    changed = true;
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", "20-180 ms target in 5 ms steps. Next game start only. 70 ms: Recommended/default. "
                            "Below 70 ms: Experimental; 20 ms: unstable. Above 70 ms: more buffer reserve. This is "
                            "not measured speaker latency.");
  // Reports a change even when the value is already the default, so the caller writes the option
  // again.
  if (ImGui::SmallButton(tr("Reset to Defaults"))) {
    *ms = kAudioBufferResetMs;
    changed = true;
  }
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", "Reset Audio Buffer to 70 ms. Applies at the next game start; other settings are "
                            "unchanged.");
  ImGui::PopID();
  return changed;
}

// Draws nothing unless the provider offers all four functions used here and lists the feature.
void draw_audio_buffer_setting(LauncherModel* m, const LauncherTheme& t) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !p->feature_set_option) return;
  const std::vector<KelvaneLauncherCModFeature>& rows = mod_feature_rows(m);
  // The row count stands for "not found"; the loop stops at the first match because `at` then
  // differs from it.
  size_t at = rows.size();
  for (size_t i = 0; i < rows.size() && at == rows.size(); ++i)
    if (!std::strcmp(rows[i].package_id, "psx.audio.low-latency") && !std::strcmp(rows[i].id, "low-latency-audio") &&
        launcher_mod_feature_listed(p, &rows[i]))
      at = i;
  if (at == rows.size()) return;
  // Copies: an edit reads the provider again.
  const KelvaneLauncherCModFeature f = rows[at];
  const std::vector<KelvaneLauncherCModOption> options = mod_option_rows(m, at);
  ImGui::PushID("audio_buffer_settings");
  // A feature that is switched off, or mods that cannot be opened now, leave the rows visible but
  // greyed out.
  const bool off = !launcher_model_can_open_mods(m) || !f.enabled;
  if (off) ImGui::BeginDisabled();
  for (const KelvaneLauncherCModOption& o : options) {
    // The slider's positions fit just this range and step, so a target_ms option with other limits
    // is not drawn.
    if (!std::strcmp(o.id, "target_ms") && o.min == 20 && o.max == 180 && o.step == 5) {
      if (o.disabled) ImGui::BeginDisabled();
      row_label_right("Audio Buffer", t, 150);
      ImGui::SetNextItemWidth(150);
      int v = std::atoi(o.value);
      // The slider call comes first in the condition so that it is drawn for a disabled option as
      // well.
      if (draw_audio_buffer_slider("##buffer", &v) && !o.disabled) {
        char text[24];
        std::snprintf(text, sizeof text, "%d", v);
        mod_rows_changed();
        // Zero from the provider means the value was refused, and the error is then noted on the
        // model. The ids passed come from the copy `f`, not from the row list.
        if (!p->feature_set_option(p->context, f.package_id, f.id, "target_ms", text)) mod_note_error(m);
      }
      if (o.disabled) ImGui::EndDisabled();
    } else if (!std::strcmp(o.id, "diagnostics")) {
      draw_mod_feature_option(m, f, o);
    }
  }
  if (off) ImGui::EndDisabled();
  ImGui::TextDisabled("%s", tr("Applies at next game start."));
  ImGui::PopID();
}

void draw_audio_controls(LauncherModel* m, const LauncherTheme& t) {
  if (!m) return;
  eyebrow_tracked(tr("AUDIO"));
  // The console's profile hides the sample-rate row.
  if (!launcher_model_is_psx(m)) {
    const float w = settings_cycle_w(m, "Sample rate", t, cycle_freq, launcher_model_freq_label);
    row_label_right("Sample rate", t, w);
    if (ImGui::Button(launcher_model_freq_label(m), ImVec2(w, 30))) launcher_model_cycle_freq(m);
    immediate_tip("Choose the host audio output sample rate. Game and music speed stay unchanged.");
  }
  ImGui::PushID("vol");
  row_label_right("Volume", t, 150);
  if (ImGui::Button("-", ImVec2(32, 30))) launcher_model_volume_delta(m, -5);
  ImGui::SameLine(0, 6);
  char v[16];
  std::snprintf(v, sizeof v, "%d%s", m->settings.volume, "%");
  const ImVec2 at = ImGui::GetCursorPos();
  const float tw = ImGui::CalcTextSize(v).x;
  // Centres the number in a slot 74 wide: a text 30 wide starts 22 in. The plus button is placed
  // from the slot, not from the text, so it stays put between "5%" and "100%".
  ImGui::SetCursorPosX(at.x + (74 - tw) * 0.5f);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(v);
  ImGui::SameLine(at.x + 74 + 6);
  if (ImGui::Button("+", ImVec2(32, 30))) launcher_model_volume_delta(m, 5);
  immediate_tip("Adjust the game's output volume.");
  ImGui::PopID();
  if (m->audio_device_count > 0 && m->audio_devices) {
    row_label("Output device", t);
    ImGui::SetNextItemWidth(-1);
    if (launcher_combo("##audiodev", launcher_model_audio_device_label(m))) {
      // An empty device name in the settings stands for the system default.
      if (ImGui::Selectable(tr("(system default)"), m->settings.audio_device[0] == 0))
        launcher_model_set_audio_device(m, nullptr);
      for (int i = 0; i < m->audio_device_count; ++i) {
        const char* name = m->audio_devices[i];
        // An empty name would be compared equal to the setting for the system default, so such
        // entries are skipped.
        if (!name || !*name) continue;
        // The index keeps two devices with the same name apart as widgets.
        ImGui::PushID(i);
        if (ImGui::Selectable(name, std::strcmp(name, m->settings.audio_device) == 0))
          launcher_model_set_audio_device(m, name);
        ImGui::PopID();
      }
      ImGui::EndCombo();
    }
  }
  if (m->spu_hq_offered) {
    row_label_right("High-quality SPU", t, ImGui::GetFrameHeight());
    // The checkbox flips this local copy; the setting itself changes through the model's toggle.
    bool on = m->settings.spu_hq != 0;
    if (ImGui::Checkbox("##spuhq", &on)) launcher_model_toggle_spu_hq(m);
    immediate_tip("Enhance supported SPU voices after verification. CD/XA movie audio immediately uses the full "
                  "original mix; other unsupported mixes fall back after verification. No extra delay is added.");
  }
  if (m->language_count > 0) {
    ImGui::Dummy(ImVec2(0, 6));
    eyebrow_tracked(tr("LOCALIZATION"));
    const float w = settings_cycle_w(
        m, "Language", t, [](LauncherModel* x) { launcher_model_cycle_language(x); }, launcher_model_language_label);
    row_label_right("Language", t, w);
    if (ImGui::Button(launcher_model_language_label(m), ImVec2(w, 30))) launcher_model_cycle_language(m);
  }
  draw_audio_buffer_setting(m, t);
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* t) {
  if (!t) return;
  // Any of these extra rows may exceed the fixed height, so the child then takes the remaining
  // space and may scroll. Otherwise it is 240 high in the two-column layout, without scrolling. A
  // null model leaves an empty frame.
  const bool grows = m && (m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0);
  ImGui::BeginChild("audio", ImVec2(0, grows || !g_settings_two_col ? 0 : 240), true,
                    grows ? 0 : ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  draw_audio_controls(m, *t);
  // ImGui requires this call whatever BeginChild returned.
  ImGui::EndChild();
}
