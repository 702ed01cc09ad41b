// The mod option editors (toggle, choice, integer, text, binding) and a
// built-in package's features as the settings pages draw them. Each editor
// works on the option's value text and writes a committed value through
// the provider's feature_set_option slot.
#include <SDL.h>
#include <imgui.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_audio.h"
#include "launcher/ui/launcher_ui_loop.h"
#include "launcher/ui/launcher_ui_mods.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

// Draws each mod option as an ImGui control chosen by its type number and writes it through
// set_option in the frame in which the editor reports a commit. The editors receive a 128-byte
// buffer holding the stored text, overwrite it on commit and return true. Unfinished edits live in
// statics between frames: integers per control id, text for the one active field, and key bindings
// in a capture record shared with the window loop. psx_package_group nests package and feature ids
// around the option id, which keeps controls with the same option id apart.
const char* tr(const char* s) { return launcher_i18n_text(s); }

const char* option_label(const KelvaneLauncherCModOption& o) { return o.label[0] ? o.label : o.id; }

// The model must not be null, though its provider may be. A refusal leaves the reason in
// mod_status, and the BIOS status is refreshed only after a value was accepted.
void set_option(LauncherModel* m, const KelvaneLauncherCModFeature& f, const char* option, const char* value) {
  const KelvaneLauncherCModProvider* p = m->mods;
  mod_rows_changed();
  if (!p || !p->feature_set_option || !p->feature_set_option(p->context, f.package_id, f.id, option, value))
    mod_note_error(m);
  else if (launcher_model_bios_applies(m) && (m->bios_verify || m->bios_verify_ex))
    launcher_model_refresh_bios_status(m);
}

// The caption of a control and the width of the control after it.
void mod_option_control(const char* label, bool has_arrow) {
  const LauncherTheme& t = *g_th;
  if (g_psx_compact_settings) {
    row_label_right(label, t, 0);
    ImGui::SetNextItemWidth(settings_fit_w(label, t, 0, has_arrow));
    return;
  }
  const float x = ImGui::GetCursorPosX(), avail = ImGui::GetContentRegionAvail().x;
  // The control shares the caption's line only when there are at least 490 pixels and the caption
  // takes at most 240. The caption then wraps at 250 and the control starts at 260. Otherwise the
  // caption wraps at the window edge and the control goes below it.
  const bool beside = avail >= 490 && ImGui::CalcTextSize(label).x <= 240;
  ImGui::PushTextWrapPos(beside ? x + 250 : 0);
  ImGui::TextUnformatted(label);
  ImGui::PopTextWrapPos();
  if (beside) ImGui::SameLine(x + 260);
  // The lower limit of 1 matters because ImGui gives zero and negative widths a meaning of their
  // own.
  ImGui::SetNextItemWidth(std::max(1.0f, std::min(ImGui::GetContentRegionAvail().x, 230.0f)));
}

// The integer editor: a working value per control, re-seeded whenever the
// option's value text changes from outside; committed clamped and snapped.
bool draw_mod_integer_option(const KelvaneLauncherCModOption& o, char value[128]) {
  struct Edit {
    int64_t v;
    std::string from;
  };
  static std::unordered_map<ImGuiID, Edit> edits;
  // The id is hashed together with the ids pushed by the callers, so each option gets its own
  // entry in the map.
  const ImGuiID id = ImGui::GetID("##integer");
  Edit& e = edits[id];
  // The stored text stays the same during a drag or while typing, so the working value survives
  // from frame to frame. Once the text differs from the one the entry was seeded with, the edit is
  // dropped and read anew.
  if (e.from != value) e = {mod_integer_parse(o, value), value};
  int64_t v = e.v;
  bool changed = false;
  const int64_t d = o.display_divisor;
  // Doubles hold whole numbers exactly up to 2^53, which bounds the divided slider. ImGui's 64-bit
  // sliders accept only half the integer range, from -2^62 to 2^62 - 1. A slider option outside
  // its limit gets the plain input box.
  constexpr int64_t k53 = int64_t{1} << 53, k62 = int64_t{1} << 62;
  if (o.slider && d >= 2 && o.min > -k53 && o.max < k53) {
    char fmt[16];
    // Builds the format for the slider: a divisor of 100 gives "%.2f".
    std::snprintf(fmt, sizeof fmt, "%%.%df", mod_divisor_decimals(d));
    const double lo = static_cast<double>(o.min) / static_cast<double>(d);
    const double hi = static_cast<double>(o.max) / static_cast<double>(d);
    double shown = static_cast<double>(v) / static_cast<double>(d);
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_Double, &shown, &lo, &hi, fmt,
                                  ImGuiSliderFlags_AlwaysClamp);
    // Rounding is needed because the product can fall just below the whole number: 0.29 * 100
    // comes out slightly under 29, and a plain cast would store 28.
    if (changed) v = static_cast<int64_t>(std::llround(std::clamp(shown, lo, hi) * static_cast<double>(d)));
  } else if (o.slider && d < 2 && o.min >= -k62 && o.max <= k62 - 1) {
    changed = ImGui::SliderScalar("##integer", ImGuiDataType_S64, &v, &o.min, &o.max, "%lld",
                                  ImGuiSliderFlags_AlwaysClamp);
  } else {
    // The step for the plus and minus buttons; zero or a negative step counts as 1.
    const int64_t step = o.step > 0 ? o.step : 1;
    changed = ImGui::InputScalar("##integer", ImGuiDataType_S64, &v, &step, &step, "%lld");
  }
  e.v = v;
  // A drag or typed number is committed once, when the control is let go, and not in each frame it
  // changes. The second test catches a change made while the control is not active.
  const bool commit = ImGui::IsItemDeactivatedAfterEdit() || (changed && !ImGui::IsItemActive());
  if (!commit) return false;
  e.v = mod_integer_commit(o, v);
  std::snprintf(value, 128, "%" PRId64, e.v);
  // The entry is now seeded with the committed text. If the provider refuses it, the stored text
  // differs in the next frame and the control returns to the stored value.
  e.from = value;
  return true;
}

bool draw_mod_text_option(const KelvaneLauncherCModOption& o, char value[128]) {
  // One draft is enough for all text options because ImGui has only one active item at a time;
  // owner holds the id of the field it belongs to.
  static char edit[128];
  static ImGuiID owner = 0;
  const ImGuiID id = ImGui::GetID("##text");
  if (owner != id) std::snprintf(edit, sizeof edit, "%s", o.value);
  char buf[128];
  // The owning field continues from its draft, the others show the stored text. Reading the stored
  // text here too would discard what is being typed.
  std::snprintf(buf, sizeof buf, "%s", owner == id ? edit : o.value);
  ImGui::InputText("##text", buf, sizeof buf);
  if (ImGui::IsItemActive()) {
    owner = id;
    std::snprintf(edit, sizeof edit, "%s", buf);
  }
  if (ImGui::IsItemDeactivatedAfterEdit()) {
    // Ownership ends with the commit, so the next frame shows what the provider has stored, also
    // after a refusal.
    owner = 0;
    std::snprintf(value, 128, "%s", buf);
    return true;
  }
  // Covers a field that was left without an edit; its draft is given up.
  if (!ImGui::IsItemActive() && owner == id) owner = 0;
  return false;
}

// The frame in which the control that owns the binding capture was last
// drawn: a capture whose control is no longer drawn is given up.
int s_capture_frame = 0;

void cancel_capture() { s_mod_binding_capture = LauncherModBindingCapture{}; }

// Three slots of input tokens. A click on a slot waits for the next key,
// mouse button or wheel turn (the window loop fills the capture record);
// a right click clears a slot; "Reset" puts the default back. The value is
// written without its trailing "none" slots.
bool draw_mod_binding_option(const KelvaneLauncherCModOption& o, char value[128]) {
  // A reference to the shared record, so after cancel_capture the tests on c below see it cleared.
  LauncherModBindingCapture& c = s_mod_binding_capture;
  const int frame = ImGui::GetFrameCount();
  const bool no_focus = SDL_WasInit(SDL_INIT_VIDEO) && !SDL_GetKeyboardFocus();
  // A capture last drawn in frame 100 survives frame 101 and is dropped in frame 102. Losing the
  // keyboard focus drops it too, but only when SDL's video is running, so use without a window is
  // not affected.
  if (c.active && (s_capture_frame < frame - 1 || no_focus)) cancel_capture();
  std::string slots[3];
  mod_binding_split(value, slots);
  const ImGuiID id = ImGui::GetID("##binding");
  const int owner = static_cast<int>(id);
  bool commit = false;
  if (c.active && c.state_a == owner) {
    s_capture_frame = frame;
    // The captured token has to be copied into its slot before cancel_capture clears the record
    // that holds it.
    if (!c.value.empty()) {
      if (c.state_b >= 0 && c.state_b < 3) slots[c.state_b] = c.value;
      cancel_capture();
      commit = true;
    }
  }
  ImGui::PushID("##binding");
  for (int k = 0; k < 3; ++k) {
    ImGui::PushID(k);
    if (k) ImGui::SameLine();
    const bool waiting = c.active && c.state_a == owner && c.state_b == k;
    const std::string caption = waiting ? tr("Press...") : mod_binding_caption(slots[k]);
    if (ImGui::Button(caption.c_str(), ImVec2(120, 0))) {
      // Clears any capture still waiting in another slot or option, along with its value, before
      // this slot takes over. The frame stamp below is needed as well, or the check at the top
      // could drop the new capture in the next frame.
      cancel_capture();
      c.active = 1;
      c.state_a = owner;
      c.state_b = k;
      c.accept_wheel = o.allow_wheel != 0;
      s_capture_frame = frame;
    }
    if (ImGui::IsItemHovered()) {
      ImGui::SetTooltip("%s\n%s%s", caption.c_str(), tr("Click to rebind; right-click to clear. Escape cancels."),
                        o.allow_wheel ? tr(" Wheel input is allowed.") : "");
      // While the slot waits for input, a right click is not taken as a request to clear it.
      if (!waiting && ImGui::IsMouseClicked(ImGuiMouseButton_Right)) {
        slots[k] = "none";
        commit = true;
      }
    }
    ImGui::PopID();
  }
  ImGui::PopID();
  ImGui::SameLine();
  if (ImGui::SmallButton(tr("Reset"))) {
    cancel_capture();
    // The default text is written exactly as given, without going through the join, and the early
    // return overrides another slot change in the same frame.
    std::snprintf(value, 128, "%s", o.default_value);
    return true;
  }
  if (commit) std::snprintf(value, 128, "%s", mod_binding_join(slots).c_str());
  return commit;
}

}  // namespace

void draw_mod_feature_option(LauncherModel* m, const KelvaneLauncherCModFeature& f,
                             const KelvaneLauncherCModOption& o) {
  const LauncherTheme& t = *g_th;
  ImGui::PushID(o.id);
  if (o.disabled) ImGui::BeginDisabled();
  const char* label = option_label(o);
  char value[128];
  std::snprintf(value, sizeof value, "%s", o.value);
  bool commit = false;
  // Types 0, 1, 3 and 4 are toggle, choice, text and binding. Any other number is edited as an
  // integer.
  switch (o.type) {
    case 0: {
      // Only the exact text "true" counts as on; anything else, empty text included, shows as off.
      bool on = std::strcmp(o.value, "true") == 0;
      if (g_psx_compact_settings) {
        row_label_right(label, t, ImGui::GetFrameHeight());
        commit = ImGui::Checkbox("##boolean", &on);
      } else {
        commit = ImGui::Checkbox(label, &on);
      }
      if (commit) std::snprintf(value, sizeof value, "%s", on ? "true" : "false");
      break;
    }
    case 1: {
      mod_option_control(label, true);
      // Copies: choosing one reads the provider again.
      const std::vector<KelvaneLauncherCModChoice> choices = mod_choice_rows(m, f, o);
      // A stored value that matches none of the choices is shown as it stands, and the list then
      // has no current entry.
      const char* shown = o.value;
      for (const KelvaneLauncherCModChoice& ch : choices)
        if (!std::strcmp(ch.value, o.value)) shown = ch.label[0] ? ch.label : ch.value;
      if (launcher_combo("##choice", shown)) {
        for (size_t c = 0; c < choices.size(); ++c) {
          const KelvaneLauncherCModChoice& ch = choices[c];
          // The position serves as the id, so two choices with the same label remain separate
          // items.
          ImGui::PushID(static_cast<int>(c));
          const bool current = std::strcmp(ch.value, o.value) == 0;
          if (ImGui::Selectable(ch.label[0] ? ch.label : ch.value, current)) {
            std::snprintf(value, sizeof value, "%s", ch.value);
            commit = true;
          }
          if (current) ImGui::SetItemDefaultFocus();
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      break;
    }
    case 3:
      mod_option_control(label, false);
      commit = draw_mod_text_option(o, value);
      break;
    case 4:
      ImGui::TextUnformatted(label);
      ImGui::SameLine(260);
      commit = draw_mod_binding_option(o, value);
      break;
    default: {
      mod_option_control(label, false);
      // The low-latency audio target is edited with the audio page's own
      // buffer slider wherever it is drawn.
      const bool audio = !std::strcmp(f.package_id, "psx.audio.low-latency") &&
                         !std::strcmp(f.id, "low-latency-audio") && !std::strcmp(o.id, "target_ms") &&
                         o.min == 20 && o.max == 180 && o.step == 5;
      if (audio) {
        int ms = std::atoi(o.value);
        commit = draw_audio_buffer_slider("##audio_buffer", &ms);
        if (commit) std::snprintf(value, sizeof value, "%d", ms);
      } else {
        commit = draw_mod_integer_option(o, value);
      }
      break;
    }
  }
  // The one place where an edit reaches the provider; a disabled option is not written even if its
  // editor reports a commit.
  if (commit && !o.disabled) set_option(m, f, o.id, value);
  if (o.disabled) ImGui::EndDisabled();
  // The hover test looks at the last item the editor drew. For a binding that is the Reset button,
  // not the three slots.
  if (o.description[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", o.description);
  ImGui::PopID();
}

void psx_package_group(LauncherModel* m, const char* package_id) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get || !package_id) return;
  const LauncherTheme& t = *g_th;
  // Copies: an edit below reads the provider again.
  const std::vector<KelvaneLauncherCModFeature> features = mod_feature_rows(m);
  for (size_t i = 0; i < features.size(); ++i) {
    const KelvaneLauncherCModFeature& f = features[i];
    if (std::strcmp(f.package_id, package_id) != 0) continue;
    // i counts the rows of all packages, because mod_option_rows takes the position in the full
    // list. Filtering the features into a shorter list first would fetch the wrong options.
    const std::vector<KelvaneLauncherCModOption> options = mod_option_rows(m, i);
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    if (ImGui::CollapsingHeader(f.name[0] ? f.name : f.id, ImGuiTreeNodeFlags_DefaultOpen)) {
      // When mods cannot be opened, the checkbox and the options are both greyed out, though the
      // header can still be folded.
      const bool off = !launcher_model_can_open_mods(m);
      if (off) ImGui::BeginDisabled();
      const bool pgxp = std::strcmp(package_id, "psx.enhancement.pgxp") == 0;
      row_label_right(pgxp ? "CPU/culling add-on" : "Enabled", t, ImGui::GetFrameHeight());
      if (pgxp && ImGui::IsItemHovered())
        ImGui::SetTooltip("%s", tr("The visual vertex and texture corrections work independently. This add-on also "
                                   "enables its saved CPU propagation and precise-culling options. Precise culling "
                                   "can change game math."));
      bool on = f.enabled != 0;
      if (ImGui::Checkbox("##enabled", &on)) change_mod_feature(m, f, on);
      // Tests the copied row, not the checkbox value that a click may just have changed. Begin and
      // end therefore agree within the frame, and the options follow the new state once the rows
      // are read again.
      if (!f.enabled) ImGui::BeginDisabled();
      for (const KelvaneLauncherCModOption& o : options) draw_mod_feature_option(m, f, o);
      if (!f.enabled) ImGui::EndDisabled();
      if (off) ImGui::EndDisabled();
      if (f.note[0] && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", f.note);
    }
    ImGui::PopID();
    ImGui::PopID();
  }
}
