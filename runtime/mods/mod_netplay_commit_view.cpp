// The own-view netplay commit: of the player's mods only the features that
// change nothing but this player's own picture or input stay (every plugin
// of the feature has a netplay policy, and the feature writes nothing and
// overlays nothing); everything else is dropped for the session.
#include <cstdio>
#include <map>
#include <set>

#include "mod_netplay_commit_internal.h"
#include "mod_runtime_internal.h"
#include "mods/mod_netplay_commit.h"
#include "mods/mod_netplay_state.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

// Builds a map keyed "package/feature" in which plugins can open an entry as true, while writes
// and overlays force theirs to false even when no plugin named the feature. The result comes out
// in the map's sorted key order. A feature that has no plugin, write or overlay never gets a key
// and so is not returned.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan) {
  std::map<std::string, bool> own;
  for (const ModResolution::Plugin& p : plan.plugins) {
    const bool policy = p.netplay_local_view || p.netplay_input || p.netplay_host_output || p.netplay_host_only;
    const auto [it, first] = own.emplace(p.package_id + "/" + p.feature_id, policy);
    // One plugin without a policy settles it: a later plugin of the same feature that has one
    // cannot turn the flag back to true.
    if (!first && !policy) it->second = false;
  }
  for (const ModResolution::Write& w : plan.writes) own[w.package_id + "/" + w.feature_id] = false;
  for (const ModResolution::Overlay& o : plan.overlays) own[o.package_id + "/" + o.feature_id] = false;
  for (const ModResolution::DerivedDisc& d : plan.derived_discs) own[d.package_id + "/*"] = false;
  std::vector<std::string> keys;
  for (const auto& [key, flag] : own) {
    if (!flag) continue;
    const std::string package = key.substr(0, key.find('/'));
    if (!own.count(package + "/*")) keys.push_back(key);
  }
  return keys;
}

// The mods are cleared before anything else, so each early return leaves the session without mods.
// The selections are resolved twice: once in full to find which features qualify, then narrowed to
// those for the plan that is installed.
void commit_netplay_own_features(const fs::path& disc, std::string* error, bool vanilla_host) {
  std::string cleared;
  mod_runtime_clear_for_netplay(&cleared);
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized) return;
  // The disc is hashed again only when the path changed or no digest is known. A failed hash
  // stores an empty digest, so the next call tries again.
  if (disc != m.disc_path || m.disc_sha256.empty()) {
    std::string digest;
    if (!mod_disc_content_sha256(disc, digest, nullptr)) digest.clear();
    m.disc_path = disc;
    m.disc_sha256 = digest;
  }
  const ModResolution full = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
  if (!full.ok) return;
  std::vector<std::string> keys = mod_runtime_netplay_view_features(full);
  if (vanilla_host) {
    // A host without mods: only what runs on no other machine at all.
    std::vector<std::string> kept;
    for (const std::string& key : keys) {
      const size_t slash = key.find('/');
      // This call takes m.lock a second time on the same thread, which works only because the
      // mutex is recursive.
      if (mod_runtime_feature_host_only(key.substr(0, slash), key.substr(slash + 1))) kept.push_back(key);
    }
    keys = std::move(kept);
  }
  if (keys.empty()) return;
  const std::set<std::string> wanted(keys.begin(), keys.end());
  std::map<std::string, ModSelection> own = m.manager.selections;
  for (const auto& entry : m.manager.catalog) {
    const ModPackage* p = m.manager.selected_package(entry.first);
    if (!p) continue;
    for (const ModFeature& f : p->features) {
      if (f.legacy || wanted.count(p->id + "/" + f.id)) continue;  // a legacy package keeps its own state
      // The [] operators add an entry where the player had made no choice, so such a feature gets
      // an explicit off as well.
      ModFeatureSelection& sel = own[p->id].features[f.id];
      sel.enabled = false;
      sel.enabled_set = true;
    }
  }
  // The narrowed selections sit in the manager only for this one resolve. The second swap puts the
  // player's own back before the installation can fail.
  std::swap(m.manager.selections, own);
  ModResolution plan = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
  std::swap(m.manager.selections, own);
  std::string why;
  if (!install_plan(m, std::move(plan), false, true, &why)) {
    std::fprintf(stderr, "tavrun: netplay own-view mods unavailable (%s)\n", why.c_str());
    mod_runtime_clear_for_netplay(error);
    return;
  }
  // Set only once the plan is installed, because mod_runtime_netplay_input_active and
  // mod_runtime_netplay_view_active rely on it.
  m.netplay_own_view = true;
  for (const std::string& key : keys)
    std::printf("tavrun: netplay keeps %s for this player's own view only\n", key.c_str());
  std::fflush(stdout);
  if (error) error->clear();
}

bool mod_runtime_commit_netplay_view(const fs::path& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  commit_netplay_own_features(disc, error, false);
  return true;
}

// Without content negotiation the session runs with no mods. With it, the lobby commit decides,
// and falls back to the direct commit when there is no valid host offer.
bool mod_runtime_commit_netplay_from_launcher(const fs::path& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  if (!mod_runtime_netplay_content_negotiation()) return mod_runtime_clear_for_netplay(error);
  return mod_runtime_commit_for_netplay(disc, error);
}

}  // namespace TavrunV4
