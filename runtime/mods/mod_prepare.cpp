// Media preparation: a package that cannot ship its content names a
// preparer that builds it on the player's machine from inputs the player
// owns. Each enabled feature's preparer runs once; its outputs must be the
// feature's declared verified resources, and become the player's paths of
// those resources. The content is verified later, when a resolution loads
// each one. The selections change only when every feature succeeded.
#include <stdexcept>

#include "base/launch_timing.h"
#include "mods/mod_package_manager.h"
#include "mods/mod_registry.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

[[noreturn]] void fail(const std::string& text) { throw std::runtime_error(text); }

// A target of "*" matches whatever game is asked for; a package with no targets matches none.
bool targets_game(const ModPackage& p, const std::string& game) {
  for (const ModTarget& t : p.targets)
    if (t.game_id == "*" || t.game_id == game) return true;
  return false;
}

}  // namespace

bool ModPackageManager::prepare_resources(const std::string& game_id, const fs::path& source_path,
                                          const fs::path& imports_dir, std::string* error, bool use_secondary,
                                          const std::function<bool(float, const std::string&)>& progress) {
  try {
    // Decisions are made on the effective selections, but results go into a copy of the stored
    // ones. Choices that exist only in the effective view are thus not written back by this
    // function.
    const std::map<std::string, ModSelection> effective = effective_selections(nullptr, nullptr, nullptr);
    std::map<std::string, ModSelection> next = selections;
    for (const auto& entry : catalog) {
      const ModSelection& sel = selection_or_fresh(effective, entry.first);
      const ModPackage* p = find_selected(catalog, entry.first, sel);
      // Skips packages with no selected version, no preparer name or no matching target, so they
      // cannot fail the run.
      if (!p || p->prepare.empty() || !targets_game(*p, game_id)) continue;
      const std::string& name = p->name.empty() ? p->id : p->name;
      for (const ModFeature& f : p->features) {
        if (!is_feature_enabled(*p, sel, f)) continue;
        const auto preparer = media_preparers().find(p->prepare);
        if (preparer == media_preparers().end()) fail(name + ": media preparer is not installed");
        // A false return from the progress callback cancels. If this happens at the second
        // feature, the first one's outputs are in the working copy alone and vanish with it.
        if (progress && !progress(-1.0f, "Preparing " + f.name)) fail("Preparation canceled.");
        ModPrepareContext context;
        context.package = p;
        context.feature_id = f.id;
        context.source_path = source_path;
        context.imports_dir = imports_dir;
        context.data_root = root.parent_path();
        context.progress = progress;
        for (const ModResource& r : p->resources) {
          // Gathers just this feature's input-only resources whose conditions hold under the
          // current options.
          if (r.feature != f.id || !r.input_only || !conditions_match(*p, sel, f.id, r.when)) continue;
          const fs::path path = feature_resource_path(p->id, f.id, r.id);
          // An optional input that was not chosen is still handed over, as an empty path, so the
          // preparer has to expect one.
          if (path.empty() && r.required) fail(name + ": select " + (r.label.empty() ? r.id : r.label));
          context.inputs[r.id] = path;
        }
        // The choice is strict: an unset secondary function does not fall back to the primary one
        // but counts as a failure below.
        const ModPrepareFn& call = use_secondary ? preparer->second.secondary : preparer->second.primary;
        std::map<std::string, fs::path> outputs;
        std::string why;
        {
          HostLaunchTimingScope timing(kHostLaunchMediaProvider, p->id.c_str(), f.id.c_str());
          const bool ok = call && call(context, outputs, why);
          // Recorded before the throw, so the timing scope already holds the result when unwinding
          // closes it.
          timing.set_ok(ok);
          if (!ok) fail(name + ": " + why);
        }
        for (const auto& [key, path] : outputs) {
          // An output must name a declared, currently active resource that has a hash and is not
          // an input. Requiring the hash matters because the content itself is not checked here.
          const ModResource* r = find_resource(*p, f.id, key);
          if (!r || r->input_only || r->sha256.empty() || !conditions_match(*p, sel, f.id, r->when))
            fail("preparer returned an undeclared or unverified output");
          // Indexing creates the package and feature entries when the stored selections had none.
          next[p->id].features[f.id].resources[key] = path.string();
        }
        // The reverse check: having accepted what was returned, look for required outputs that
        // were not. Optional ones may be missing.
        for (const ModResource& r : p->resources)
          if (r.feature == f.id && r.required && !r.input_only && conditions_match(*p, sel, f.id, r.when) &&
              !outputs.count(r.id))
            fail(name + ": preparer omitted " + (r.label.empty() ? r.id : r.label));
      }
    }
    // The last point at which canceling still leaves the selections untouched.
    if (progress && !progress(-1.0f, "Verifying prepared content")) fail("Preparation canceled.");
    selections = std::move(next);
    return true;
  } catch (const std::exception& e) {
    // Failures thrown by the steps above end here as text, with the member selections still as
    // they were; the caller may pass null to ignore the reason.
    if (error) *error = e.what();
    return false;
  }
}

}  // namespace TavrunV4
