// The launcher's mod table: its static instance and the read-only slots.
// Every getter walks the live package manager's catalog and the preview
// plan again under the runtime lock; nothing is cached between calls
// except the texture-pack folder verdicts.
#include <sys/stat.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "mod_provider_internal.h"
#include "mod_runtime_internal.h"
#include "mods/mod_options.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_provider.h"

namespace TavrunV4 {

// The edit and commit slots (mod_provider_edits.cpp).
int provider_install(void*, const char* archive);
int provider_remove(void*, const char* package, const char* version);
int provider_enable(void*, const char* package, int enabled);
int provider_select(void*, const char* package, const char* version);
int provider_set_option(void*, const char* package, const char* option, const char* value);
int provider_commit(void*, const char* disc);
int provider_commit_netplay(void*, const char* disc);
const char* provider_error(void*);
int provider_feature_enable(void*, const char* package, const char* feature, int enabled);
int provider_feature_set_option(void*, const char* package, const char* feature, const char* option,
                                const char* value);
int provider_feature_resource_set_path(void*, const char* package, const char* feature, const char* resource,
                                       const char* path);
int provider_feature_set_quick(void*, const char* package, const char* feature, int visible);

// Writes a terminated C string into a fixed field, cutting text that is too long without reporting
// it. The field size n must be at least 1, since n - 1 would wrap around at 0. With n = 8, a text
// of 10 bytes keeps its first 7 and the terminator goes into field[7].
void copy_field(char* field, size_t n, const std::string& text) {
  const size_t len = text.size() < n - 1 ? text.size() : n - 1;
  std::memcpy(field, text.data(), len);
  field[len] = 0;
}

namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

// Counts implicitly enabled features too, unlike the enabled flags shown to the launcher. It
// guards removal, where a feature that is on for another reason matters just as much.
bool any_feature_on(const ModPackageManager& pm, const ModPackage& p) {
  for (const ModFeature& f : p.features)
    if (pm.feature_enabled(p.id, f.id) || pm.feature_implicitly_enabled(p.id, f.id)) return true;
  return false;
}

// The array reference fixes the size at 8 at compile time; further links are dropped, and count
// tells how many entries are filled.
void copy_links(KelvaneLauncherCModAuthorLink (&out)[8], int32_t& count, const ModPackage& p) {
  count = 0;
  for (const ModAuthorLink& link : p.author_links) {
    if (count == 8) break;
    copy_field(out[count].name, link.name);
    copy_field(out[count].url, link.url);
    ++count;
  }
}

// The selected versions in catalog order, ids without one left out.
std::vector<const ModPackage*> selected_packages(const ModPackageManager& pm) {
  std::vector<const ModPackage*> out;
  for (const auto& entry : pm.catalog)
    if (const ModPackage* p = pm.selected_package(entry.first)) out.push_back(p);
  return out;
}

// Borrowed pointers into the catalog, valid while the runtime lock is held and the catalog is
// unchanged.
struct FeatureRef {
  const ModPackage* package;
  const ModFeature* feature;
};

// Defines the flat index used by the feature slots: selected packages in catalog order, each with
// its features in declared order. If the first package has two features, index 2 is the first
// feature of the next package that has one. Counting and fetching both go through here, so their
// indices agree.
std::vector<FeatureRef> all_features(const ModPackageManager& pm) {
  std::vector<FeatureRef> out;
  for (const ModPackage* p : selected_packages(pm))
    for (const ModFeature& f : p->features) out.push_back({p, &f});
  return out;
}

// Matches either side of a diagnostic, so a conflict between two features is listed under both.
// Package and feature are compared as a pair: a diagnostic for A/f related to B/g does not match
// A/g.
bool names(const ModResolution::Diagnostic& d, const std::string& package, const std::string& feature) {
  return (d.package_id == package && d.feature_id == feature) ||
         (d.related_package_id == package && d.related_feature_id == feature);
}

// The value comes from the caller because the package slot and the feature slot look it up
// differently; the other fields come from the option's declaration.
void fill_option(KelvaneLauncherCModOption& row, const ModPackage& p, const ModOption& o, const std::string& value) {
  // Starts from zeroes, so nothing from the caller's previous use of the row remains.
  row = KelvaneLauncherCModOption{};
  copy_field(row.id, o.id);
  copy_field(row.label, o.label);
  copy_field(row.description, o.description);
  copy_field(row.group, o.group);
  copy_field(row.value, value);
  copy_field(row.default_value, o.default_value);
  row.type = static_cast<int32_t>(o.type);
  row.min = o.min;
  row.max = o.max;
  row.step = o.step;
  row.choice_count = static_cast<int32_t>(o.choices.size());
  // The cheap test comes first: option_is_disabled is asked only about options that declare
  // something in disabled_by.
  row.disabled = !o.disabled_by.empty() && option_is_disabled(p, o) ? 1 : 0;
  row.slider = o.slider ? 1 : 0;
  row.allow_wheel = o.allow_wheel ? 1 : 0;
  row.display_divisor = o.display_divisor;
}

// Expects a non-negative index, which the calling slots check beforehand. When it returns false,
// the caller's row has not been touched.
bool fill_choice(KelvaneLauncherCModChoice* out, const ModOption* o, int index) {
  if (!o || index >= static_cast<int>(o->choices.size())) return false;
  *out = KelvaneLauncherCModChoice{};
  copy_field(out->value, o->choices[index].value);
  copy_field(out->label, o->choices[index].label);
  return true;
}

// Keeps declaration order, so an index into this list is relative to the feature and not to the
// package's whole option list.
std::vector<const ModOption*> feature_options(const ModPackage& p, const std::string& feature) {
  std::vector<const ModOption*> out;
  for (const ModOption& o : p.options)
    if (o.feature == feature) out.push_back(&o);
  return out;
}

// Hidden resources and those the manager reports as inactive are left out. An option change can
// therefore shift the indices, and the launcher has to ask for the count again afterwards.
std::vector<const ModResource*> listed_resources(const ModPackageManager& pm, const ModPackage& p,
                                                 const std::string& feature) {
  std::vector<const ModResource*> out;
  for (const ModResource& r : p.resources)
    if (r.feature == feature && !r.hidden && pm.feature_resource_active(p.id, feature, r.id)) out.push_back(&r);
  return out;
}

bool path_present(const std::string& path, const std::string& format) {
  if (path.empty()) return false;
  struct stat st{};
  // Follows symbolic links, so a link counts as what it points to and a dangling one as missing.
  if (::stat(path.c_str(), &st) != 0) return false;
  // The kind must fit as well: a folder given where a file is expected is not present, nor is a
  // file where the format asks for a folder.
  return format == "directory" || format == "folder" ? S_ISDIR(st.st_mode) : S_ISREG(st.st_mode);
}

// Counts package ids, not versions. An id without a selected version is included, although
// fetching its index returns 0.
int provider_package_count(void*) {
  RuntimeMods& m = state();
  Lock hold(m.lock);
  return static_cast<int>(m.manager.catalog.size());
}

// Returns 1 with the row filled, or 0 with the row untouched for a null pointer, a bad index or an
// id with no selected version. A caller should skip such an index and not take it for the end of
// the list.
int provider_package_get(void*, int index, KelvaneLauncherCModPackage* out) {
  if (!out || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  if (index >= static_cast<int>(m.manager.catalog.size())) return 0;
  auto it = m.manager.catalog.begin();
  std::advance(it, index);
  const ModPackage* p = m.manager.selected_package(it->first);
  if (!p) return 0;
  *out = KelvaneLauncherCModPackage{};
  copy_field(out->id, p->id);
  copy_field(out->version, p->version);
  copy_field(out->name, p->name);
  copy_field(out->author, p->author);
  copy_links(out->author_links, out->author_link_count, *p);
  copy_field(out->description, p->description);
  copy_field(out->license, p->license);
  copy_field(out->source_name, p->source_name);
  copy_field(out->source_url, p->source_url);
  // One explicitly enabled feature is enough to show the package as enabled; features that are on
  // implicitly do not count here.
  for (const ModFeature& f : p->features)
    if (m.manager.feature_enabled(p->id, f.id)) out->enabled = 1;
  out->option_count = static_cast<int32_t>(p->options.size());
  // The conditional covers the whole "and" expression. Removal needs an installed package with no
  // feature on, implicit ones included, so a package can show as not enabled and still not be
  // removable.
  out->removable = !any_feature_on(m.manager, *p) && p->origin == ModPackageOrigin::installed ? 1 : 0;
  return 1;
}

// The index runs over the options of the whole package, across its features, matching option_count
// in the package row.
int provider_option_get(void*, const char* package, int index, KelvaneLauncherCModOption* out) {
  if (!out || !package || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  const ModPackage* p = m.manager.selected_package(package);
  if (!p || index >= static_cast<int>(p->options.size())) return 0;
  const ModOption& o = p->options[index];
  fill_option(*out, *p, o, selected_value(*p, o));
  return 1;
}

int provider_choice_get(void*, const char* package, const char* option, int index, KelvaneLauncherCModChoice* out) {
  if (!out || !package || !option || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  const ModPackage* p = m.manager.selected_package(package);
  if (!p) return 0;
  // Searches by option id alone, so the first option with that id wins, whichever feature it
  // belongs to.
  for (const ModOption& o : p->options)
    if (o.id == option) return fill_choice(out, &o, index) ? 1 : 0;
  return 0;
}

// Counts the versions the catalog holds for one id; an unknown id gives 0, just as a null one
// does.
int provider_version_count(void*, const char* package) {
  if (!package) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  const auto it = m.manager.catalog.find(package);
  return it == m.manager.catalog.end() ? 0 : static_cast<int>(it->second.size());
}

int provider_version_get(void*, const char* package, int index, KelvaneLauncherCModVersion* out) {
  if (!out || !package || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  const auto it = m.manager.catalog.find(package);
  const ModPackage* selected = m.manager.selected_package(package);
  // The end test comes before the iterator is dereferenced. A selected version is needed too,
  // since the row reports how this version relates to it.
  if (it == m.manager.catalog.end() || !selected || index >= static_cast<int>(it->second.size())) return 0;
  auto v = it->second.begin();
  std::advance(v, index);
  const ModPackage& p = v->second;
  *out = KelvaneLauncherCModVersion{};
  copy_field(out->version, p.version);
  out->selected = p.version == selected->version ? 1 : 0;
  // Enabled features hold back the selected version alone. With 1.0 selected and in use and 1.1
  // beside it, both installed, 1.0 gives 0 and 1.1 gives 1. Packages of another origin give 0
  // either way.
  out->removable =
      (out->selected && any_feature_on(m.manager, p)) ? 0 : (p.origin == ModPackageOrigin::installed ? 1 : 0);
  return 1;
}

int provider_feature_count(void*) {
  RuntimeMods& m = state();
  Lock hold(m.lock);
  return static_cast<int>(all_features(m.manager).size());
}

int provider_feature_get(void*, int index, KelvaneLauncherCModFeature* out) {
  if (!out || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  // Rebuilt on each call, so an index obtained before an edit may name a different feature after
  // it.
  const std::vector<FeatureRef> features = all_features(m.manager);
  if (index >= static_cast<int>(features.size())) return 0;
  const ModPackage& p = *features[index].package;
  const ModFeature& f = *features[index].feature;
  *out = KelvaneLauncherCModFeature{};
  copy_field(out->id, f.id);
  copy_field(out->package_id, p.id);
  copy_field(out->version, p.version);
  copy_field(out->package_name, p.name);
  copy_field(out->name, f.name);
  // A feature without its own author shows the package's; the links below are the package's in
  // both cases.
  copy_field(out->author, f.author.empty() ? p.author : f.author);
  copy_links(out->author_links, out->author_link_count, p);
  copy_field(out->description, f.description);
  copy_field(out->source_name, p.source_name);
  copy_field(out->source_url, p.source_url);
  copy_field(out->group, f.group);
  // The row has room for one note, so the first matching diagnostic of the preview plan is used.
  // The diagnostic slots give the complete list.
  for (const ModResolution::Diagnostic& d : m.preview.diagnostics) {
    if (!names(d, p.id, f.id)) continue;
    copy_field(out->note, d.message);
    out->has_note = 1;
    break;
  }
  out->enabled = m.manager.feature_enabled(p.id, f.id) ? 1 : 0;
  // Options of this feature alone, the same list that provider_feature_option_get indexes.
  out->option_count = static_cast<int32_t>(feature_options(p, f.id).size());
  out->hidden = f.hidden ? 1 : 0;
  out->channel = static_cast<int32_t>(f.channel);
  out->quick = m.manager.quick_visible(p.id, f.id) ? 1 : 0;
  out->vsync_off = f.vsync_off ? 1 : 0;
  return 1;
}

int provider_feature_option_get(void*, const char* package, const char* feature, int index,
                                KelvaneLauncherCModOption* out) {
  if (!out || !package || !feature || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  const ModPackage* p = m.manager.selected_package(package);
  if (!p) return 0;
  const std::vector<const ModOption*> options = feature_options(*p, feature);
  if (index >= static_cast<int>(options.size())) return 0;
  const ModOption& o = *options[index];
  // Asks the manager for this feature's value, where provider_option_get reads it with
  // selected_value from the package.
  fill_option(*out, *p, o, m.manager.feature_option_value(package, feature, o.id));
  return 1;
}

int provider_feature_choice_get(void*, const char* package, const char* feature, const char* option, int index,
                                KelvaneLauncherCModChoice* out) {
  if (!out || !package || !feature || !option || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  const ModPackage* p = m.manager.selected_package(package);
  if (!p) return 0;
  // Both ids must match, so an option with the same id under another feature is not picked up.
  for (const ModOption& o : p->options)
    if (o.feature == feature && o.id == option) return fill_choice(out, &o, index) ? 1 : 0;
  return 0;
}

int provider_diagnostic_count(void*, const char* package, const char* feature) {
  if (!package || !feature) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  int n = 0;
  // Uses the same match as provider_diagnostic_get, which is what makes indices from 0 to this
  // count minus 1 valid there.
  for (const ModResolution::Diagnostic& d : m.preview.diagnostics) n += names(d, package, feature) ? 1 : 0;
  return n;
}

int provider_diagnostic_get(void*, const char* package, const char* feature, int index,
                            KelvaneLauncherCModDiagnostic* out) {
  if (!out || !package || !feature || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  for (const ModResolution::Diagnostic& d : m.preview.diagnostics) {
    // The index is lowered only on a match, because the first half of the condition skips other
    // diagnostics before it is reached. With index 1, the first match lowers it to 0 and is passed
    // over, and the second match is filled in.
    if (!names(d, package, feature) || index-- > 0) continue;
    *out = KelvaneLauncherCModDiagnostic{};
    out->severity = 2;
    copy_field(out->code, d.code);
    copy_field(out->message, d.message);
    // Reports the other side of the relation. For a diagnostic on A/f related to B/g, asking as
    // A/f returns B/g, and asking as B/g returns A/f. Both fields are empty when the diagnostic
    // has no related feature.
    const bool own = d.package_id == package && d.feature_id == feature;
    copy_field(out->package_id, own ? d.related_package_id : d.package_id);
    copy_field(out->feature_id, own ? d.related_feature_id : d.feature_id);
    return 1;
  }
  return 0;
}

int provider_feature_resource_count(void*, const char* package, const char* feature) {
  if (!package || !feature) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  const ModPackage* p = m.manager.selected_package(package);
  // Goes through the same filtered list as the getter below, so hidden and inactive resources are
  // not counted.
  return p ? static_cast<int>(listed_resources(m.manager, *p, feature).size()) : 0;
}

int provider_feature_resource_get(void*, const char* package, const char* feature, int index,
                                  KelvaneLauncherCModResource* out) {
  if (!out || !package || !feature || index < 0) return 0;
  RuntimeMods& m = state();
  Lock hold(m.lock);
  const ModPackage* p = m.manager.selected_package(package);
  if (!p) return 0;
  const std::vector<const ModResource*> resources = listed_resources(m.manager, *p, feature);
  if (index >= static_cast<int>(resources.size())) return 0;
  const ModResource& r = *resources[index];
  const std::string path = m.manager.feature_resource_path(package, feature, r.id).string();
  // A first answer from the file system alone; a texture pack's verdict may replace it below.
  bool present = path_present(path, r.format);
  std::string status = path.empty() ? "Not selected" : present ? "Selected" : "Selected path is missing";
  // An empty game id from texture_check_game means that the resource needs no folder check and the
  // plain answer stands.
  if (const std::string game = texture_check_game(m.game_id, *p, r); !game.empty()) {
    // Game and path together form the key, so choosing another folder or game leads to a new
    // check, while repeated launcher queries for the same pair reuse the stored verdict. Changes
    // inside the folder are not noticed as long as its entry remains in the map.
    const std::string key = game + "\n" + path;
    auto found = texture_install_status().find(key);
    if (found == texture_install_status().end()) {
      TextureInstallStatus verdict;
      std::string folder;
      // Runs with the runtime lock held, so other threads that need the lock wait until the check
      // ends. The folder it reports is not used here.
      verdict.ok = run_texture_install_check(path, game, folder, verdict.message);
      found = texture_install_status().insert_or_assign(key, std::move(verdict)).first;
    }
    // The verdict overrides the plain test, so a folder that exists but fails the check is
    // reported as not present, with the check's message as its status.
    present = found->second.ok;
    status = found->second.message;
  }
  *out = KelvaneLauncherCModResource{};
  copy_field(out->id, r.id);
  copy_field(out->label, r.label);
  copy_field(out->description, r.description);
  copy_field(out->path, path);
  copy_field(out->status, status);
  copy_field(out->file_patterns, r.file_patterns);
  copy_field(out->file_description, r.file_description);
  // A texture pack folder is needed, not optional, while the feature's
  // replacements are on.
  out->required = r.required || texture_pack_needed(m, *p, r) ? 1 : 0;
  out->present = present ? 1 : 0;
  copy_field(out->format, r.format);
  return 1;
}

// The values are positional and must follow the field order of the struct; adding or moving a
// field there means changing this list too. A null entry is a slot for which no function is given
// here.
KelvaneLauncherCModProvider provider = {
    nullptr,
    provider_package_count,
    provider_package_get,
    provider_option_get,
    provider_choice_get,
    provider_version_count,
    provider_version_get,
    provider_install,
    provider_remove,
    provider_enable,
    provider_select,
    provider_set_option,
    provider_commit,
    provider_error,
    provider_feature_count,
    provider_feature_get,
    provider_feature_option_get,
    provider_feature_choice_get,
    provider_feature_enable,
    provider_feature_set_option,
    provider_diagnostic_count,
    provider_diagnostic_get,
    nullptr,
    nullptr,
    provider_commit_netplay,
    provider_feature_resource_count,
    provider_feature_resource_get,
    provider_feature_resource_set_path,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

}  // namespace

// Hands out the one static table, which the caller must not free. The quick slot is assigned by
// name because the list above does not contain it, so the table should be obtained through this
// function. Repeated calls store the same value.
KelvaneLauncherCModProvider* mod_runtime_launcher_provider() {
  provider.feature_set_quick = provider_feature_set_quick;
  return &provider;
}

// Changes the shared table in place, so a launcher that already holds the pointer sees the new
// flag the next time it reads the field. No lock is taken here.
void provider_set_hide_hidden(bool hide) { provider.hide_hidden_features = hide ? 1u : 0u; }

}  // namespace TavrunV4
