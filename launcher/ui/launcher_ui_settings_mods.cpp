// The mod rows the settings pages draw from, kept between frames until an
// edit or the settings view's next entry (the Mods page reads afresh).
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

// The rows as last read, kept until an edit, a change of provider or the
// settings view's next entry (mod_rows_changed). References handed out stay
// valid until then.
struct RowCache {
  bool valid = false;
  unsigned generation = 0;
  const KelvaneLauncherCModProvider* provider = nullptr;
  std::vector<KelvaneLauncherCModFeature> features;
  std::vector<std::vector<KelvaneLauncherCModOption>> options;  // per feature
  // Set on the first request even if no option comes back, so a feature without options is not
  // asked about again in each frame.
  std::vector<bool> options_read;
  std::unordered_map<std::string, std::vector<KelvaneLauncherCModChoice>> choices;  // "package/feature/option"
};
RowCache s_rows;
unsigned s_generation = 0;

// A null model or provider is cached like any other: the lists are emptied and stay empty until
// the generation or the provider pointer changes.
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
      // A refused index leaves no gap: if index 1 of 3 fails, index 2 becomes row 1. Row positions
      // can therefore differ from the provider's, and later calls name the feature by package and
      // id.
      if (p->feature_get(p->context, i, &f)) s_rows.features.push_back(f);
    }
  }
  s_rows.choices.clear();
  // The outer list gets its full size here, so filling one feature's options later does not move
  // another's, and references to them hold until the next reading.
  s_rows.options.assign(s_rows.features.size(), {});
  s_rows.options_read.assign(s_rows.features.size(), false);
  return s_rows;
}

}  // namespace

void mod_rows_changed() { ++s_generation; }
unsigned mod_rows_generation() { return s_generation; }

const std::vector<KelvaneLauncherCModFeature>& mod_feature_rows(const LauncherModel* m) { return rows_now(m).features; }

// Options are read on the first request for their feature. An index past the end gives a shared
// empty list, so callers can loop over the result without a check.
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
  // The entry is made before the loop, so an option that yields no choices leaves an empty list
  // for later calls to find. An unordered_map keeps references to its values when it grows, so
  // lists handed out earlier stay good.
  std::vector<KelvaneLauncherCModChoice>& out = r.choices[key];
  const KelvaneLauncherCModProvider* p = r.provider;
  for (int c = 0; p && p->feature_choice_get && c < o.choice_count; ++c) {
    KelvaneLauncherCModChoice ch;
    std::memset(&ch, 0, sizeof ch);
    if (p->feature_choice_get(p->context, f.package_id, f.id, o.id, c, &ch)) out.push_back(ch);
  }
  return out;
}
