// Which path a feature resource stands for: the player's choice, else the
// package's own default (only while it stays inside the package folder),
// else a default the runtime generated; shared sources bind one path for
// every package that names the source.
#include <system_error>

#include "config/toml_text.h"
#include "mods/mod_package_manager.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

fs::path package_default_path(const ModPackage& p, const ModResource& r) {
  if (!valid_utf8(r.default_path)) return {};
  const fs::path candidate = p.root / fs::path(r.default_path);
  const bool folder = r.format == "directory" || r.format == "folder";
  std::error_code ec;
  const fs::file_status st = fs::status(candidate, ec);
  if (ec || (folder ? !fs::is_directory(st) : !fs::is_regular_file(st))) return {};
  const fs::path c = fs::canonical(candidate, ec);
  if (ec) return {};
  const fs::path base = fs::canonical(p.root, ec);
  if (ec) return {};
  const fs::path rel = c.lexically_relative(base);
  if (rel.empty() || (rel.has_root_name() && rel.has_root_directory()) || *rel.begin() == "..") return {};
  return candidate;
}

fs::path effective_resource_path(const ModPackage& p, const ModSelection& sel, const std::string& feature,
                                 const std::string& resource, const fs::path& fallback) {
  const ModFeature* f = find_feature(p, feature);
  if (!f || f->legacy) return {};
  if (const auto fs = sel.features.find(feature); fs != sel.features.end()) {
    // A stored text that is not UTF-8 counts as no choice at all.
    if (const auto r = fs->second.resources.find(resource);
        r != fs->second.resources.end() && !r->second.empty() && valid_utf8(r->second))
      return fs::path(r->second);
  }
  const ModResource* r = find_resource(p, feature, resource);
  if (r && !r->default_path.empty() && !p.root.empty()) return package_default_path(p, *r);
  return fallback;
}

fs::path ModPackageManager::generated_resource_default(const std::string& id, const std::string& feature,
                                                       const std::string& resource) const {
  const auto it = generated_resource_defaults.find({id, feature, resource});
  if (it == generated_resource_defaults.end()) return {};
  std::error_code ec;
  const fs::path abs = fs::absolute(root / it->second, ec);
  return ec ? root / it->second : abs;
}

fs::path ModPackageManager::feature_resource_path(const std::string& id, const std::string& feature,
                                                  const std::string& resource) const {
  const ModPackage* p = selected_package(id);
  if (!p) return {};
  const ModResource* r = find_resource(*p, feature, resource);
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

}  // namespace TavrunV4
