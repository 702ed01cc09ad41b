// Which path a feature resource stands for: the player's choice, else the
// package's own default (only while it stays inside the package folder),
// else a default the runtime generated; shared sources bind one path for
// every package that names the source. And the committed plan's resources
// as the running plugin reaches them.
#include <cstring>
#include <system_error>

#include "config/toml_text.h"
#include "mod_runtime_internal.h"
#include "mods/mod_current_resource.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

// Returns an empty path unless the default exists, is of the kind the format asks for and really
// lies under the package root.
fs::path package_default_path(const ModPackage& p, const ModResource& r) {
  if (!valid_utf8(r.default_path)) return {};
  // Joining with an absolute default_path discards the root, so the join alone does not confine
  // the result; the comparison below does.
  const fs::path candidate = p.root / fs::path(r.default_path);
  const bool folder = r.format == "directory" || r.format == "folder";
  std::error_code ec;
  const fs::file_status st = fs::status(candidate, ec);
  if (ec || (folder ? !fs::is_directory(st) : !fs::is_regular_file(st))) return {};
  // canonical resolves links and ".." parts, so a link inside the package that leads elsewhere is
  // judged by where it ends.
  const fs::path c = fs::canonical(candidate, ec);
  if (ec) return {};
  const fs::path base = fs::canonical(p.root, ec);
  if (ec) return {};
  const fs::path rel = c.lexically_relative(base);
  // With base /mods/a, the file /mods/a/art/x gives art/x and passes, while /mods/b/x gives ../b/x
  // and is refused. An empty result means no relative path exists, as between two drives.
  if (rel.empty() || (rel.has_root_name() && rel.has_root_directory()) || *rel.begin() == "..") return {};
  return candidate;
}

fs::path effective_resource_path(const ModPackage& p, const ModSelection& sel, const std::string& feature,
                                 const std::string& resource, const fs::path& fallback) {
  const ModFeature* f = find_feature(p, feature);
  // Legacy features have no resource paths: even the fallback is not used for them.
  if (!f || f->legacy) return {};
  // The iterator named fs does not hide the namespace alias, because lookup of a name before ::
  // ignores variables.
  if (const auto fs = sel.features.find(feature); fs != sel.features.end()) {
    // A stored text that is not UTF-8 counts as no choice at all.
    if (const auto r = fs->second.resources.find(resource);
        r != fs->second.resources.end() && !r->second.empty() && valid_utf8(r->second))
      return fs::path(r->second);
  }
  const ModResource* r = find_resource(p, feature, resource);
  // A declared default that fails its checks ends the search with an empty path; the fallback is
  // not tried in its place.
  if (r && !r->default_path.empty() && !p.root.empty()) return package_default_path(p, *r);
  return fallback;
}

fs::path ModPackageManager::generated_resource_default(const std::string& id, const std::string& feature,
                                                       const std::string& resource) const {
  const auto it = generated_resource_defaults.find({id, feature, resource});
  if (it == generated_resource_defaults.end()) return {};
  std::error_code ec;
  const fs::path abs = fs::absolute(root / it->second, ec);
  // If the path cannot be made absolute, the plain joined path is still returned, so a recorded
  // default is not lost.
  return ec ? root / it->second : abs;
}

fs::path ModPackageManager::feature_resource_path(const std::string& id, const std::string& feature,
                                                  const std::string& resource) const {
  const ModPackage* p = selected_package(id);
  if (!p) return {};
  const ModResource* r = find_resource(*p, feature, resource);
  // A path bound to the source wins. Otherwise the first non-empty path found in catalog order is
  // used, from whichever selected package names the same source; the asking package gets no
  // priority, and this loop does not test whether the feature is on.
  if (r && !r->shared_source.empty()) {
    if (const auto b = shared_sources.find(r->shared_source); b != shared_sources.end()) return b->second;
    for (const auto& entry : catalog) {
      const auto s = selections.find(entry.first);
      if (s == selections.end()) continue;
      const ModPackage* q = find_selected(catalog, entry.first, s->second);
      if (!q) continue;
      for (const ModResource& other : q->resources) {
        if (other.shared_source != r->shared_source) continue;
        const fs::path path = effective_resource_path(
            *q, s->second, other.feature, other.id, generated_resource_default(q->id, other.feature, other.id));
        if (!path.empty()) return path;
      }
    }
    return {};
  }
  return effective_resource_path(*p, selection_or_fresh(selections, id), feature, resource,
                                 generated_resource_default(id, feature, resource));
}

// All three ids must match, since different packages or features may use the same resource id. The
// result points into the plan and is valid only while the plan's resource list stays unchanged.
const ModResolution::Resource* current_plugin_resource(const RuntimeMods& m, const char* id) {
  if (!m.current_plugin || !id || !*id) return nullptr;
  for (const ModResolution::Resource& r : m.plan.resources)
    if (r.resource_id == id && r.package_id == m.current_plugin->package_id &&
        r.feature_id == m.current_plugin->feature_id)
      return &r;
  return nullptr;
}

namespace {

// The running plugin's resource id of a usable plan, or null.
const ModResolution::Resource* usable_resource(const char* id) {
  const RuntimeMods& m = state();
  if (!m.initialized || !m.plan.ok) return nullptr;
  return current_plugin_resource(m, id);
}

}  // namespace

}  // namespace TavrunV4

extern "C" {

int psx_mod_current_resource_path(const char* resource_id, char* out, uint32_t capacity) {
  // Cleared before any check, so a caller that ignores the return value sees an empty string on
  // failure.
  if (out && capacity) out[0] = '\0';
  if (!resource_id || !*resource_id || !out || capacity == 0) return 0;
  const TavrunV4::ModResolution::Resource* r = TavrunV4::usable_resource(resource_id);
  if (!r) return 0;
  const std::u8string text = r->path.u8string();
  // The path is never cut short: 10 bytes of UTF-8 need a capacity of 11 for the terminator, and
  // with less the call returns 0.
  if (text.empty() || text.size() + 1 > capacity) return 0;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return 1;
}

// Hands out a pointer into the plan's own buffer, not a copy, so the caller must not free it or
// keep it beyond the plan's bytes. Both outputs are optional, and a resource listed without a hash
// has no bytes and returns 0.
int psx_mod_current_resource_bytes(const char* resource_id, const uint8_t** data, uint64_t* size) {
  if (data) *data = nullptr;
  if (size) *size = 0;
  if (!resource_id || !*resource_id) return 0;
  const TavrunV4::ModResolution::Resource* r = TavrunV4::usable_resource(resource_id);
  if (!r || !r->bytes) return 0;
  if (data) *data = r->bytes->data();
  if (size) *size = r->bytes->size();
  return 1;
}

}  // extern "C"
