// The mod pieces the settings pages draw: the Mods status line's error,
// the visibility rule of a feature row, a built-in package's features with
// their switch, and a plain editor for one option (checkbox, choice combo,
// integer slider or text field). Every edit goes through the provider.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "launcher/launcher_model_discs.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

void set_option(LauncherModel* m, const KelvaneLauncherCModFeature& f, const char* option, const char* value) {
  const KelvaneLauncherCModProvider* p = m->mods;
  mod_rows_changed();
  if (!p || !p->feature_set_option || !p->feature_set_option(p->context, f.package_id, f.id, option, value))
    mod_note_error(m);
}

void change_mod_feature(LauncherModel* m, const KelvaneLauncherCModFeature& f, bool enable) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  mod_rows_changed();
  if (!p || !p->feature_enable || !launcher_model_can_open_mods(m) ||
      !p->feature_enable(p->context, f.package_id, f.id, enable ? 1 : 0))
    mod_note_error(m);
}

// The rows as last read, kept until an edit, a change of provider or the
// settings view's next entry (mod_rows_changed). References handed out stay
// valid until then.
struct RowCache {
  bool valid = false;
  unsigned generation = 0;
  const KelvaneLauncherCModProvider* provider = nullptr;
  std::vector<KelvaneLauncherCModFeature> features;
  std::vector<std::vector<KelvaneLauncherCModOption>> options;  // per feature
  std::vector<bool> options_read;
  std::unordered_map<std::string, std::vector<KelvaneLauncherCModChoice>> choices;  // "package/feature/option"
};
RowCache s_rows;
unsigned s_generation = 0;

RowCache& rows_now(const LauncherModel* m) {
  const KelvaneLauncherCModProvider* p = m ? m->mods : nullptr;
  if (s_rows.valid && s_rows.generation == s_generation && s_rows.provider == p) return s_rows;
  s_rows.valid = true;
  s_rows.generation = s_generation;
  s_rows.provider = p;
  s_rows.features.clear();
  if (p && p->feature_count && p->feature_get) {
    const int count = p->feature_count(p->context);
    for (int i = 0; i < count; ++i) {
      KelvaneLauncherCModFeature f;
      std::memset(&f, 0, sizeof f);
      if (p->feature_get(p->context, i, &f)) s_rows.features.push_back(f);
    }
  }
  s_rows.choices.clear();
  s_rows.options.assign(s_rows.features.size(), {});
  s_rows.options_read.assign(s_rows.features.size(), false);
  return s_rows;
}

const char* option_label(const KelvaneLauncherCModOption& o) { return o.label[0] ? o.label : o.id; }

}  // namespace

void mod_rows_changed() { ++s_generation; }
unsigned mod_rows_generation() { return s_generation; }

const std::vector<KelvaneLauncherCModFeature>& mod_feature_rows(const LauncherModel* m) { return rows_now(m).features; }

const std::vector<KelvaneLauncherCModOption>& mod_option_rows(const LauncherModel* m, size_t index) {
  static const std::vector<KelvaneLauncherCModOption> kNone;
  RowCache& r = rows_now(m);
  if (index >= r.features.size()) return kNone;
  if (!r.options_read[index]) {
    r.options_read[index] = true;
    const KelvaneLauncherCModProvider* p = r.provider;
    const KelvaneLauncherCModFeature& f = r.features[index];
    for (int k = 0; p && p->feature_option_get && k < f.option_count; ++k) {
      KelvaneLauncherCModOption o;
      std::memset(&o, 0, sizeof o);
      if (p->feature_option_get(p->context, f.package_id, f.id, k, &o)) r.options[index].push_back(o);
    }
  }
  return r.options[index];
}

const std::vector<KelvaneLauncherCModChoice>& mod_choice_rows(const LauncherModel* m,
                                                              const KelvaneLauncherCModFeature& f,
                                                              const KelvaneLauncherCModOption& o) {
  RowCache& r = rows_now(m);
  const std::string key = std::string(f.package_id) + "/" + f.id + "/" + o.id;
  auto it = r.choices.find(key);
  if (it != r.choices.end()) return it->second;
  std::vector<KelvaneLauncherCModChoice>& out = r.choices[key];
  const KelvaneLauncherCModProvider* p = r.provider;
  for (int c = 0; p && p->feature_choice_get && c < o.choice_count; ++c) {
    KelvaneLauncherCModChoice ch;
    std::memset(&ch, 0, sizeof ch);
    if (p->feature_choice_get(p->context, f.package_id, f.id, o.id, c, &ch)) out.push_back(ch);
  }
  return out;
}

void mod_note_error(LauncherModel* m) {
  if (!m) return;
  const KelvaneLauncherCModProvider* p = m->mods;
  const char* e = p && p->error ? p->error(p->context) : nullptr;
  std::snprintf(m->mod_status, sizeof m->mod_status, "%s", e && *e ? e : "The mod operation failed.");
}

int launcher_mod_feature_listed(const KelvaneLauncherCModProvider* p, const KelvaneLauncherCModFeature* row) {
  if (!row || std::strcmp(row->package_id, "psx.runtime.settings") == 0) return 0;
  if (!row->hidden) return 1;
  if (p && p->hide_hidden_features) return 0;
  return row->enabled ? 1 : 0;
}

void draw_mod_feature_option(LauncherModel* m, const KelvaneLauncherCModFeature& f,
                             const KelvaneLauncherCModOption& o) {
  const LauncherTheme& t = *g_th;
  ImGui::PushID(o.id);
  if (o.disabled) ImGui::BeginDisabled();
  const char* label = option_label(o);
  switch (o.type) {
    case 0: {
      bool on = std::strcmp(o.value, "true") == 0;
      row_label_right(label, t, ImGui::GetFrameHeight());
      if (ImGui::Checkbox("##value", &on)) set_option(m, f, o.id, on ? "true" : "false");
      break;
    }
    case 1: {
      row_label_right(label, t, 0);
      ImGui::SetNextItemWidth(settings_fit_w(label, t, 0, true));
      // Copies: choosing one reads the provider again.
      const std::vector<KelvaneLauncherCModChoice> choices = mod_choice_rows(m, f, o);
      const char* shown = o.value;
      for (const KelvaneLauncherCModChoice& ch : choices)
        if (!std::strcmp(ch.value, o.value)) shown = ch.label[0] ? ch.label : ch.value;
      if (ImGui::BeginCombo("##value", shown)) {
        for (size_t c = 0; c < choices.size(); ++c) {
          const KelvaneLauncherCModChoice& ch = choices[c];
          ImGui::PushID(static_cast<int>(c));
          if (ImGui::Selectable(ch.label[0] ? ch.label : ch.value, std::strcmp(ch.value, o.value) == 0))
            set_option(m, f, o.id, ch.value);
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
      break;
    }
    case 2: {
      row_label_right(label, t, 0);
      ImGui::SetNextItemWidth(settings_fit_w(label, t, 0, false));
      // The value is kept while the control is held and written when it
      // is let go.
      static int held = 0;
      static ImGuiID holding = 0;
      const ImGuiID id = ImGui::GetID("##value");
      int v = holding == id ? held : std::atoi(o.value);
      const int lo = static_cast<int>(o.min), hi = static_cast<int>(o.max);
      if (hi > lo)
        ImGui::SliderInt("##value", &v, lo, hi, "%d", ImGuiSliderFlags_AlwaysClamp);
      else
        ImGui::InputInt("##value", &v, 0, 0);
      if (ImGui::IsItemActive()) holding = id, held = v;
      if (ImGui::IsItemDeactivatedAfterEdit()) {
        if (o.step > 1 && hi > lo) v = lo + (v - lo) / static_cast<int>(o.step) * static_cast<int>(o.step);
        char text[24];
        std::snprintf(text, sizeof text, "%d", v);
        set_option(m, f, o.id, text);
      }
      if (!ImGui::IsItemActive() && holding == id) holding = 0;
      break;
    }
    default: {
      row_label_right(label, t, 0);
      ImGui::SetNextItemWidth(settings_fit_w(label, t, 0, false));
      // The text is kept per option while it is edited and written when
      // the field is left.
      static char edit[128];
      static ImGuiID editing = 0;
      const ImGuiID id = ImGui::GetID("##value");
      if (editing != id) std::snprintf(edit, sizeof edit, "%s", o.value);
      char buf[128];
      std::snprintf(buf, sizeof buf, "%s", editing == id ? edit : o.value);
      ImGui::InputText("##value", buf, sizeof buf);
      if (ImGui::IsItemActive()) {
        editing = id;
        std::snprintf(edit, sizeof edit, "%s", buf);
      }
      if (ImGui::IsItemDeactivatedAfterEdit()) {
        set_option(m, f, o.id, buf);
        editing = 0;
      } else if (!ImGui::IsItemActive() && editing == id) {
        editing = 0;
      }
      break;
    }
  }
  if (o.disabled) ImGui::EndDisabled();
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
    const std::vector<KelvaneLauncherCModOption> options = mod_option_rows(m, i);
    ImGui::PushID(f.package_id);
    ImGui::PushID(f.id);
    if (ImGui::CollapsingHeader(f.name[0] ? f.name : f.id, ImGuiTreeNodeFlags_DefaultOpen)) {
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
