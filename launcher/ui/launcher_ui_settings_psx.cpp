// The console's settings pages: the options of the built-in package
// "psx.runtime.settings" sorted into cards by group or id, and the
// Faithful / Best picture presets (see the header).
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "launcher/launcher_model_bios.h"
#include "launcher/launcher_model_discs.h"
#include "launcher/launcher_model_settings.h"
#include "launcher/platform/launcher_boot.h"
#include "launcher/platform/launcher_theme.h"
#include "launcher/ui/launcher_ui_audio.h"
#include "launcher/ui/launcher_ui_dashboard.h"
#include "launcher/ui/launcher_ui_settings.h"
#include "launcher/ui/launcher_ui_widgets.h"

namespace {

const char* tr(const char* s) { return launcher_i18n_text(s); }

constexpr const char* kPsxSettingsPackage = "psx.runtime.settings";
const char* const kPages[3] = {"general", "display", "pgxp"};
// Indexed like kPages, so page 1 is "display" with Display, Image and Effects. The names are also
// the keys psx_settings_card compares, so a renamed card must change there too. The null marks a
// page with two cards.
const char* const kCards[3][3] = {
    {"System", "Audio", "Input"}, {"Display", "Image", "Effects"}, {"PGXP", "PGXP CPU", nullptr}};

// The values are compared with the option's current text exactly, so they must be spelled as the
// provider spells them. A row may hold the same value twice: both presets then set it, but it
// cannot tell them apart.
struct PsxPresetValue {
  const char* package_id;
  const char* feature_id;  // null: any feature of the package
  const char* option_id;
  const char* faithful;
  const char* best;
};
struct PsxPresetSwitch {
  const char* package_id;
  const char* feature_id;
  bool enabled;
};

// The length is written out and must follow the number of rows: too small does not compile, and
// too large leaves rows of null strings that would reach strcmp.
const PsxPresetValue kPsxPreset[14] = {
    {"psx.enhancement.image-filtering", "image-filtering", "smoothing", "sharp", "smooth"},
    {"psx.enhancement.image-filtering", "image-filtering", "texture_filtering", "nearest", "bilinear"},
    {"psx.enhancement.image-filtering", "image-filtering", "fmv_filtering", "nearest", "bicubic"},
    {kPsxSettingsPackage, nullptr, "video.geometry_correction", "false", "true"},
    {kPsxSettingsPackage, nullptr, "video.perspective_texturing", "false", "true"},
    {kPsxSettingsPackage, nullptr, "video.antialiasing_mode", "off", "fxaa_hq"},
    {kPsxSettingsPackage, nullptr, "video.dithering", "on", "fine"},
    {kPsxSettingsPackage, nullptr, "video.texture_lod", "off", "mipmap"},
    {kPsxSettingsPackage, nullptr, "video.anisotropic_filtering", "1", "16"},
    {kPsxSettingsPackage, nullptr, "video.fmv_chroma_smoothing", "false", "true"},
    {kPsxSettingsPackage, nullptr, "video.accurate_blending", "true", "true"},
    {kPsxSettingsPackage, nullptr, "video.bloom", "0", "0"},
    {kPsxSettingsPackage, nullptr, "video.post_shader", "", ""},
    {kPsxSettingsPackage, nullptr, "video.supersample", "1", "1"},
};
// Takes part only while the model has no internal-resolution list of its own; otherwise the
// presets look for their heights in the model's list.
const PsxPresetValue kPsxPresetModResolution = {"psx.enhancement.internal-resolution", "internal-resolution",
                                                "resolution", "1x", "4x"};
const PsxPresetSwitch kPsxPresetSwitches[3] = {{"psx.enhancement.image-filtering", "image-filtering", true},
                                               {"psx.enhancement.pgxp", "pgxp", false},
                                               {"psx.enhancement.crt-filter", "crt-filter", false}};
const PsxPresetSwitch kPsxPresetModResolutionSwitch = {"psx.enhancement.internal-resolution", "internal-resolution",
                                                       true};

bool starts(const char* s, const char* prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

const KelvaneLauncherCModProvider* provider(const LauncherModel* m) { return m ? m->mods : nullptr; }

// Whether an option takes part in the fixed cards: its group is empty or
// the page feature's own group or name.
bool own_group(const KelvaneLauncherCModFeature& f, const KelvaneLauncherCModOption& o) {
  // psx_page_headings collects the non-empty groups turned down here, so an option goes either to
  // a fixed card's class or to a heading card, not to both.
  return !o.group[0] || std::strcmp(o.group, f.group) == 0 || std::strcmp(o.group, f.name) == 0;
}

// The index of a feature among this frame's rows, or -1.
int feature_index(LauncherModel* m, const char* package_id, const char* feature_id) {
  const KelvaneLauncherCModProvider* p = provider(m);
  if (!p || !p->feature_count || !p->feature_get || !package_id || !feature_id) return -1;
  const std::vector<KelvaneLauncherCModFeature>& rows = mod_feature_rows(m);
  for (size_t i = 0; i < rows.size(); ++i)
    if (!std::strcmp(rows[i].package_id, package_id) && !std::strcmp(rows[i].id, feature_id))
      return static_cast<int>(i);
  return -1;
}

// The place of a page id in kPages, or -1.
int page_position(const char* page) {
  for (int i = 0; i < 3; ++i)
    if (page && std::strcmp(page, kPages[i]) == 0) return i;
  return -1;
}

// The page feature of the console package among this frame's rows, or -1
// (also without the option slot).
int page_index(LauncherModel* m, const char* page) {
  const KelvaneLauncherCModProvider* p = provider(m);
  return p && p->feature_option_get ? feature_index(m, kPsxSettingsPackage, page) : -1;
}

// The model's own internal-resolution list holds the heights 1 and 1080.
bool model_resolution_presets(const LauncherModel* m, int* faithful, int* best) {
  const int n = launcher_model_internal_resolution_count(m);
  int f = -1, b = -1;
  for (int i = 0; i < n; ++i) {
    // The first match wins. Heights 1, 720 and 1080 give positions 0 and 2; with only 1 and 720
    // the best position stays -1 and the answer is false, though the faithful position is still
    // written out.
    if (m->ir_values[i] == 1 && f < 0) f = i;
    if (m->ir_values[i] == 1080 && b < 0) b = i;
  }
  if (faithful) *faithful = f;
  if (best) *best = b;
  return f >= 0 && b >= 0;
}
bool has_model_list(const LauncherModel* m) { return launcher_model_internal_resolution_count(m) > 0; }

// One preset row: the first option of a matching feature with the row's id
// decides whether the row can be set.
bool psx_preset_entry(LauncherModel* m, const PsxPresetValue& row, const KelvaneLauncherCModFeature*& f_out,
                      const KelvaneLauncherCModOption*& o_out) {
  const KelvaneLauncherCModProvider* p = provider(m);
  if (!p || !p->feature_count || !p->feature_get || !p->feature_option_get) return false;
  const std::vector<KelvaneLauncherCModFeature>& features = mod_feature_rows(m);
  for (size_t i = 0; i < features.size(); ++i) {
    const KelvaneLauncherCModFeature& f = features[i];
    if (std::strcmp(f.package_id, row.package_id) != 0) continue;
    if (row.feature_id && std::strcmp(f.id, row.feature_id) != 0) continue;
    for (const KelvaneLauncherCModOption& o : mod_option_rows(m, i)) {
      if (std::strcmp(o.id, row.option_id) != 0) continue;
      if (o.disabled) return false;
      // Type 1 options are checked against their choice list, and both values must be there. If a
      // list has "nearest" but no "bicubic", the FMV filtering row drops out of Faithful as well
      // as Best, so neither preset tries a value that is not offered. Other types are taken
      // without this test.
      if (o.type == 1) {
        if (!p->feature_choice_get) return false;
        bool has_f = false, has_b = false;
        for (const KelvaneLauncherCModChoice& ch : mod_choice_rows(m, f, o)) {
          has_f = has_f || std::strcmp(ch.value, row.faithful) == 0;
          has_b = has_b || std::strcmp(ch.value, row.best) == 0;
        }
        if (!has_f || !has_b) return false;
      }
      f_out = &f;
      o_out = &o;
      return true;
    }
  }
  return false;
}

// Visits every available value row (the 14, and the mod resolution
// without a model list).
template <typename Visit>
void psx_preset_each(LauncherModel* m, Visit visit) {
  // The rows point into this reading of the provider, which stays as it is
  // until the next mod_rows_changed.
  const KelvaneLauncherCModFeature* f = nullptr;
  const KelvaneLauncherCModOption* o = nullptr;
  for (const PsxPresetValue& row : kPsxPreset)
    if (psx_preset_entry(m, row, f, o) && !visit(row, *f, *o)) return;
  if (!has_model_list(m) && psx_preset_entry(m, kPsxPresetModResolution, f, o))
    visit(kPsxPresetModResolution, *f, *o);
}

// Visits the switches whose feature exists.
template <typename Visit>
void psx_switch_each(LauncherModel* m, Visit visit) {
  auto one = [&](const PsxPresetSwitch& s) {
    const int at = feature_index(m, s.package_id, s.feature_id);
    // A missing feature counts as accepted, so the walk goes on and its switch has no say in the
    // preset state. False comes only from the visitor and ends the walk.
    return at < 0 || visit(s, mod_feature_rows(m)[static_cast<size_t>(at)]);
  };
  for (const PsxPresetSwitch& s : kPsxPresetSwitches)
    if (!one(s)) return;
  if (!has_model_list(m)) one(kPsxPresetModResolutionSwitch);
}

// What the provider's rows say about the presets: whether any row can be
// set, and whether every row (and switch) holds Faithful's or Best's
// value. Kept while the provider's rows are (see mod_rows_changed).
struct PresetState {
  bool valid = false;
  unsigned generation = 0;
  const KelvaneLauncherCModProvider* provider = nullptr;
  // Part of the cache key because a model list takes the mod resolution row and its switch out of
  // the comparison without any change in the provider's rows.
  bool model_list = false;
  // The two preset flags start true and are narrowed row by row, so with no rows and no switches
  // both stay true; any tells whether a value row was found.
  bool any = false, faithful = true, best = true;
};
PresetState s_preset;

const PresetState& preset_state(LauncherModel* m) {
  const bool list = has_model_list(m);
  if (s_preset.valid && s_preset.generation == mod_rows_generation() &&
      s_preset.provider == provider(m) && s_preset.model_list == list)
    return s_preset;
  PresetState st;
  st.valid = true;
  st.generation = mod_rows_generation();
  st.provider = provider(m);
  st.model_list = list;
  // One pass narrows both flags. Dithering at "fine" clears faithful and keeps best, "off" clears
  // both, and accurate blending at "true" keeps both because the two presets share that value.
  psx_preset_each(m, [&](const PsxPresetValue& row, const KelvaneLauncherCModFeature&,
                         const KelvaneLauncherCModOption& o) {
    st.any = true;
    st.faithful = st.faithful && std::strcmp(o.value, row.faithful) == 0;
    st.best = st.best && std::strcmp(o.value, row.best) == 0;
    return true;
  });
  psx_switch_each(m, [&](const PsxPresetSwitch& s, const KelvaneLauncherCModFeature& f) {
    const bool on = f.enabled != 0;
    st.faithful = st.faithful && on == s.enabled;
    st.best = st.best && on == s.enabled;
    return true;
  });
  s_preset = st;
  return s_preset;
}

// A bordered card that grows with its content.
void begin_card(const char* name) { begin_fitted(name, 0, true, ImGui::GetStyleColorVec4(ImGuiCol_ChildBg)); }

void preset_bar(LauncherModel* m) {
  // Asked once per frame, because a click on a button below may change the answer while
  // BeginDisabled and EndDisabled must still pair up.
  const bool avail = psx_preset_available(m);
  ImGui::AlignTextToFramePadding();
  ImGui::TextUnformatted(tr("Picture preset"));
  ImGui::SameLine();
  ImGui::TextDisabled("%s", tr(avail ? psx_current_preset(m) : "Custom"));
  if (!avail) ImGui::BeginDisabled();
  if (ImGui::Button(tr("Faithful"))) psx_apply_preset(m, false);
  ImGui::SameLine();
  if (ImGui::Button(tr("Best"))) psx_apply_preset(m, true);
  if (!avail) ImGui::EndDisabled();
  // This tests the last item, the Best button. Without the flag ImGui reports no hover for a
  // disabled item, and the explanation would be lost just when the buttons are greyed.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    ImGui::BeginTooltip();
    ImGui::PushTextWrapPos(360);
    ImGui::TextUnformatted(
        "Faithful: native resolution, 4:3, original geometry, nearest filtering and PS1 dithering.\nBest: high "
        "resolution, corrected geometry/textures and higher-quality filtering. More GPU work; hardware may limit "
        "resolution.\nBoth use 4:3 and keep original game timing and motion. A preset sets only the settings this "
        "game offers. Audio, bindings, cards and game-specific tuning are retained. Applies next launch; explicit "
        "command-line and environment overrides still win.");
    ImGui::PopTextWrapPos();
    ImGui::EndTooltip();
  }
  ImGui::Spacing();
}

std::string upper_ascii(std::string s) {
  // Only a to z change, so the bytes of accented UTF-8 letters pass through whole: "Café" becomes
  // "CAFé".
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return s;
}

}  // namespace

bool is_ps2_host(const LauncherModel* m) {
  return m && m->profile && m->profile->runner && std::strcmp(m->profile->runner, "ps2") == 0;
}

bool psx_feature(LauncherModel* m, const char* package_id, const char* feature_id, KelvaneLauncherCModFeature& out) {
  const int at = feature_index(m, package_id, feature_id);
  if (at < 0) return false;
  out = mod_feature_rows(m)[static_cast<size_t>(at)];
  return true;
}

bool psx_has_pgxp_page(LauncherModel* m) { return feature_index(m, kPsxSettingsPackage, "pgxp") >= 0; }

// The order of the tests matters. The pgxp page puts all its options in one class before their ids
// are looked at. Elsewhere a "video.pgxp_" id gives "PGXP tuning" while the package has a pgxp
// page and falls through to "Display" when it has none. An id that no test knows becomes
// "Effects".
const char* psx_option_class(const char* page, const char* id, bool has_pgxp_page) {
  if (!page || !id) return "Effects";
  if (std::strcmp(page, "pgxp") == 0) return "PGXP";
  if (starts(id, "video.pgxp_") && has_pgxp_page) return "PGXP tuning";
  if (starts(id, "audio.")) return "Audio";
  if (starts(id, "controller.")) return "Input";
  if (!std::strcmp(id, "video.geometry_correction") || !std::strcmp(id, "video.perspective_texturing"))
    return "Picture";
  if (starts(id, "video.pgxp_")) return "Display";
  if (!std::strcmp(id, "video.fast_boot") || !std::strcmp(id, "video.bios_hle") ||
      !std::strcmp(id, "video.low_latency_input") || starts(id, "runtime.") || starts(id, "memcard."))
    return "System";
  static const char* const kImage[] = {"video.fov_scale",           "video.texture_lod",
                                       "video.anisotropic_filtering", "video.fmv_chroma_smoothing",
                                       "video.accurate_blending",     "video.dithering"};
  for (const char* k : kImage)
    if (!std::strcmp(id, k)) return "Image";
  return "Effects";
}

// With a heading, rows are picked by their group and card is ignored; without one, they are picked
// by class. The result is the number of matching rows, and draw set to false only counts them,
// which lets a caller leave out a header with nothing under it.
int psx_runtime_rows(LauncherModel* m, const char* page, const char* card, const char* heading, bool draw) {
  const int at = page_index(m, page);
  if (at < 0) return 0;
  const KelvaneLauncherCModFeature& f = mod_feature_rows(m)[static_cast<size_t>(at)];
  const std::vector<KelvaneLauncherCModOption>& rows = mod_option_rows(m, static_cast<size_t>(at));
  // Each option's class (null outside the fixed cards), worked out once per
  // reading of the rows.
  static struct {
    unsigned generation = 0;
    const void* rows = nullptr;
    std::vector<const char*> of;
  } classes[3];
  auto& cls = classes[std::min(2, std::max(0, page_position(page)))];
  // The address tells one feature's rows from another's, the generation catches a new reading that
  // landed in the same place, and the size check keeps cls.of[i] below within range.
  if (cls.rows != &rows || cls.generation != mod_rows_generation() || cls.of.size() != rows.size()) {
    const bool pgxp = psx_has_pgxp_page(m);
    cls.rows = &rows;
    cls.generation = mod_rows_generation();
    cls.of.clear();
    for (const KelvaneLauncherCModOption& o : rows) cls.of.push_back(own_group(f, o) ? psx_option_class(f.id, o.id, pgxp) : nullptr);
  }
  std::vector<KelvaneLauncherCModOption> matched;
  int n = 0;
  for (size_t i = 0; i < rows.size(); ++i) {
    const KelvaneLauncherCModOption& o = rows[i];
    const bool match = heading ? o.group[0] && !own_group(f, o) && std::strcmp(o.group, heading) == 0
                               : cls.of[i] && card && std::strcmp(cls.of[i], card) == 0;
    // The smooth-motion method belongs to the smooth-motion row: hidden
    // with it (frame generation is not offered here).
    if (!match || (m->frame_generation_hidden && !std::strcmp(o.id, "video.frame_generation_method"))) continue;
    ++n;
    if (draw) matched.push_back(o);
  }
  if (draw && n > 0) {
    // Copies: an edit below reads the provider again.
    const KelvaneLauncherCModFeature feature = f;
    ImGui::PushID(kPsxSettingsPackage);
    ImGui::PushID(feature.id);
    const bool off = !launcher_model_can_open_mods(m);
    if (off) ImGui::BeginDisabled();
    for (const KelvaneLauncherCModOption& o : matched) {
      const char* need = settings_row_renderer_need(kPsxSettingsPackage, o.id);
      const bool greyed = settings_renderer_row_begin(m, need);
      draw_mod_feature_option(m, feature, o);
      settings_renderer_row_end(greyed, need);
    }
    if (off) ImGui::EndDisabled();
    ImGui::PopID();
    ImGui::PopID();
  }
  return n;
}

std::vector<std::string> psx_page_headings(LauncherModel* m, const char* page) {
  // Filled in the order the provider lists the options, each group once: groups A, B, A give A, B.
  // The names are copied, so they outlive an edit made while the page is being drawn.
  std::vector<std::string> out;
  const int at = page_index(m, page);
  if (at < 0) return out;
  const KelvaneLauncherCModFeature& f = mod_feature_rows(m)[static_cast<size_t>(at)];
  for (const KelvaneLauncherCModOption& o : mod_option_rows(m, static_cast<size_t>(at))) {
    if (!o.group[0] || own_group(f, o)) continue;
    bool seen = false;
    for (const std::string& h : out) seen = seen || h == o.group;
    if (!seen) out.emplace_back(o.group);
  }
  return out;
}

bool psx_preset_available(LauncherModel* m) {
  const KelvaneLauncherCModProvider* p = provider(m);
  // This test has to come first: a null model has a null provider, so the lines below can read m
  // freely. After that, either a model list with both heights or a single settable value row is
  // enough.
  if (!p || !p->feature_option_get || !p->feature_set_option || !p->feature_enable) return false;
  if (!launcher_model_can_open_mods(m) || !m->renderer_offered || !m->interp_offered) return false;
  if (model_resolution_presets(m, nullptr, nullptr)) return true;
  return preset_state(m).any;
}

void psx_apply_preset(LauncherModel* m, bool best) {
  if (!psx_preset_available(m)) return;
  const KelvaneLauncherCModProvider* p = m->mods;
  bool failed = false;
  // Forces a new reading, so the tests for options and choices run on the provider's present
  // state. Do not call this inside the walks below: the visitors hold references into those rows,
  // and another reading would replace them.
  mod_rows_changed();
  psx_preset_each(m, [&](const PsxPresetValue& row, const KelvaneLauncherCModFeature& f,
                         const KelvaneLauncherCModOption& o) {
    // Stopping at the first refusal keeps a later success from overwriting failed, and leaves the
    // remaining rows and all the switches untouched.
    failed = !p->feature_set_option(p->context, f.package_id, f.id, o.id, best ? row.best : row.faithful);
    return !failed;
  });
  if (!failed)
    psx_switch_each(m, [&](const PsxPresetSwitch& s, const KelvaneLauncherCModFeature& f) {
      failed = !p->feature_enable(p->context, f.package_id, f.id, s.enabled ? 1 : 0);
      return !failed;
    });
  // Needed after a failure too, since rows before the refused one may already hold new values.
  mod_rows_changed();
  if (failed) {
    mod_note_error(m);
    return;
  }
  int faithful = -1, high = -1;
  if (model_resolution_presets(m, &faithful, &high)) launcher_model_set_internal_resolution(m, best ? high : faithful);
  // These values must agree with the test in psx_current_preset, which wants renderer index 1 and
  // the other four at zero; otherwise a preset just applied would read as Custom. They stand after
  // the failure return, so a refused row leaves the launcher's own settings as they were.
  launcher_model_set_renderer(m, 1);
  m->settings.aspect_mode = 0;
  m->settings.widescreen = 0;
  m->settings.frame_interp = 0;
  m->settings.frame_generation = 0;
  if (launcher_model_bios_applies(m)) launcher_model_refresh_bios_status(m);
}

const char* psx_current_preset(LauncherModel* m) {
  const PresetState& st = preset_state(m);
  bool faithful = st.faithful, best = st.best;
  int fi = -1, bi = -1;
  // Compared on each call and not kept in PresetState, since the chosen index can change without a
  // new generation. Unless the list holds both heights, the model's index has no say here.
  if (model_resolution_presets(m, &fi, &bi)) {
    const int at = launcher_model_internal_resolution_index(m);
    faithful = faithful && at == fi;
    best = best && at == bi;
  }
  const KelvaneLauncherCSettings& s = m->settings;
  if (s.renderer_index != 1 || s.aspect_mode != 0 || s.widescreen || s.frame_interp || s.frame_generation)
    return "Custom";
  // Faithful is tested first, so when everything on offer has the same value in both presets and
  // matches, the name shown is Faithful.
  return faithful ? "Faithful" : best ? "Best" : "Custom";
}

// A null card draws nothing, while an unknown name still gives an empty bordered card. The
// branches must run through to end_fitted, which closes what begin_card opened.
void psx_settings_card(LauncherModel* m, const LauncherTheme& t, const char* card) {
  if (!card) return;
  begin_card(card);
  if (!std::strcmp(card, "System")) {
    eyebrow_tracked(tr("SYSTEM"));
    psx_runtime_rows(m, "general", "System", nullptr, true);
    psx_package_group(m, "psx.feature.rewind");
  } else if (!std::strcmp(card, "Audio")) {
    draw_audio_controls(m, t);
    psx_runtime_rows(m, "general", "Audio", nullptr, true);
    psx_package_group(m, "psx.enhancement.enhanced-audio");
  } else if (!std::strcmp(card, "Input")) {
    eyebrow_tracked(tr("INPUT"));
    psx_runtime_rows(m, "general", "Input", nullptr, true);
  } else if (!std::strcmp(card, "Display")) {
    draw_display_controls(m, t);
    // Counting first means the header appears only when there are rows to put under it. The
    // "Display" class is given only to "video.pgxp_" options of a package without a pgxp page;
    // with that page, the same options show up in the PGXP card instead.
    if (psx_runtime_rows(m, "display", "Display", nullptr, false) > 0 &&
        ImGui::CollapsingHeader(tr("PGXP tuning"), ImGuiTreeNodeFlags_DefaultOpen))
      psx_runtime_rows(m, "display", "Display", nullptr, true);
  } else if (!std::strcmp(card, "Image")) {
    eyebrow_tracked(tr("IMAGE QUALITY"));
    psx_package_group(m, "psx.enhancement.image-filtering");
    psx_runtime_rows(m, "display", "Image", nullptr, true);
  } else if (!std::strcmp(card, "Effects")) {
    eyebrow_tracked(tr("EFFECTS AND PRESENTATION"));
    psx_runtime_rows(m, "display", "Effects", nullptr, true);
    psx_package_group(m, "psx.enhancement.crt-filter");
  } else if (!std::strcmp(card, "PGXP")) {
    eyebrow_tracked(tr("PGXP"));
    psx_runtime_rows(m, "pgxp", "PGXP", nullptr, true);
    // These options still belong to the "display" feature although the card stands on the pgxp
    // page, hence the other page name in both calls.
    if (psx_runtime_rows(m, "display", "PGXP tuning", nullptr, false) > 0 &&
        ImGui::CollapsingHeader(tr("PGXP tuning"), ImGuiTreeNodeFlags_DefaultOpen))
      psx_runtime_rows(m, "display", "PGXP tuning", nullptr, true);
  } else if (!std::strcmp(card, "PGXP CPU")) {
    eyebrow_tracked(tr("PGXP CPU AND CULLING"));
    psx_package_group(m, "psx.enhancement.pgxp");
  }
  end_fitted();
}

void draw_psx_settings_page(LauncherModel* m, const LauncherTheme& t, int page) {
  if (page < 0 || page > 2) return;
  if (page == 1) preset_bar(m);
  const float w = ImGui::GetContentRegionAvail().x;
  // A width of 1600 gives three columns, 1000 gives two and 600 gives one.
  const int columns = w >= 1500 ? 3 : w >= 840 ? 2 : 1;
  const std::vector<std::string> headings = psx_page_headings(m, kPages[page]);
  // Set only while this table is drawn. Keep early returns out of the code between here and the
  // reset at the end, or later drawing would find it still on.
  g_psx_compact_settings = true;
  auto heading_card = [&](const std::string& h) {
    // The page id goes on the ID stack so that a heading of the same name on two pages keeps
    // separate ImGui state.
    ImGui::PushID(kPages[page]);
    begin_card(h.c_str());
    eyebrow_tracked(upper_ascii(tr(h.c_str())).c_str());
    psx_runtime_rows(m, kPages[page], nullptr, h.c_str(), true);
    end_fitted();
    ImGui::PopID();
  };
  if (ImGui::BeginTable("psx_settings_groups", columns, ImGuiTableFlags_SizingStretchSame)) {
    const char* const* cards = kCards[page];
    // Two columns with a third card: cards 2 and 3 share the second
    // column, so the page's own cards stand under card 1 in the first and
    // neither column ends blank beside the other.
    const bool under_first = columns == 2 && cards[2];
    ImGui::TableNextColumn();
    psx_settings_card(m, t, cards[0]);
    if (under_first)
      for (const std::string& h : headings) heading_card(h);
    if (columns > 1) ImGui::TableNextColumn();
    psx_settings_card(m, t, cards[1]);
    if (cards[2]) {
      // With three columns the third card opens column 3, and with one column it starts a new row.
      // With two it stays in the current cell, under the second card.
      if (columns % 2 == 1) ImGui::TableNextColumn();
      psx_settings_card(m, t, cards[2]);
    }
    // Reached with two columns only on a page without a third card, such as pgxp. Each heading
    // takes the next cell, and ImGui starts a new row after the last column, so the first heading
    // there lands in the first column of row two.
    if (!under_first)
      for (const std::string& h : headings) {
        ImGui::TableNextColumn();
        heading_card(h);
      }
    ImGui::EndTable();
  }
  g_psx_compact_settings = false;
}
