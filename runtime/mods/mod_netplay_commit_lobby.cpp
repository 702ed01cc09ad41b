// The netplay commits without a game profile: the lobby commit makes this
// machine's selections follow the host's package rows, the direct commit
// records the portable fingerprint of the local selections, and the end of
// netplay gives the player's selections back. A failed commit leaves the
// manager, the session fingerprint and the installed plan as they were
// before it, so a refused match never runs with a half-followed plan.
#include "mod_netplay_commit_internal.h"
#include "mod_runtime_internal.h"
#include "mods/mod_netplay_commit.h"
#include "mods/mod_netplay_plan.h"
#include "mods/mod_netplay_state.h"
#include "mods/mod_session.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// What a failed commit puts back: the selections, the session
// fingerprint and the plan installed before it, reinstalled with its disc
// (or, when that no longer installs, no plan at all).
struct Undo {
  ModPackageManager manager;
  ModResolution plan;
  bool plan_installed = false;
  std::string session_fp;
  fs::path disc_path;
  std::string disc_sha256;

  static Undo take(RuntimeMods& m) {
    return {m.manager, m.plan, m.plan_installed, session_plan_fp(), m.disc_path, m.disc_sha256};
  }
  void restore(RuntimeMods& m) {
    m.manager = std::move(manager);
    session_plan_fp() = std::move(session_fp);
    std::string ignored;
    mod_runtime_clear_for_netplay(&ignored);
    m.disc_path = disc_path;
    m.disc_sha256 = disc_sha256;
    if (!plan_installed) {
      m.plan_installed = false;
    } else if (!install_plan(m, std::move(plan), false, false, &ignored)) {
      mod_runtime_clear_for_netplay(&ignored);
    }
  }
  void keep_offline() {
    if (!offline_manager_before_netplay()) offline_manager_before_netplay() = std::move(manager);
  }
};

const NetplayOfferRow* row_of(const NetplayHostOffer& offer, const std::string& id) {
  for (const NetplayOfferRow& row : offer.packages)
    if (row.id == id) return &row;
  return nullptr;
}

bool is_legacy(const ModPackage& p) { return p.features.size() == 1 && p.features[0].legacy; }

// Steps the live manager towards the host's rows.
bool follow_rows(ModPackageManager& mgr, const NetplayHostOffer& offer, std::string* error) {
  std::string why;
  for (const NetplayOfferRow& row : offer.packages) {
    if (row.id.empty() || row.version.empty()) continue;
    if (!mgr.select_version(row.id, row.version, &why))
      return netplay_commit_fail(error, !why.empty() ? why : row.id + " " + row.version + " is not installed");
  }
  // Enabling a feature may switch others through requirements; passes
  // repeat while one changed something, at most eight.
  for (int pass = 0; pass < 8; ++pass) {
    bool changed = false;
    for (const auto& entry : mgr.catalog) {
      const ModPackage* p = mgr.selected_package(entry.first);
      if (!p) continue;
      const std::string id = p->id;
      const NetplayOfferRow* row = row_of(offer, id);
      if (is_legacy(*p)) {
        const bool want = row != nullptr;
        if (mgr.feature_enabled(id, p->features[0].id) == want) continue;
        if (mgr.set_enabled(id, want, &why))
          changed = true;
        else if (want)
          return netplay_commit_fail(error, why);
        continue;
      }
      const std::vector<ModFeature> features = p->features;
      for (const ModFeature& f : features) {
        if (f.host_only) continue;
        const bool want = row && feat_csv_wants(row->features.c_str(), f.id);
        if (mgr.feature_enabled(id, f.id) == want) continue;
        if (mgr.set_feature_enabled(id, f.id, want, &why))
          changed = true;
        else if (want)
          return netplay_commit_fail(error, why);
      }
    }
    if (!changed) break;
  }
  for (const NetplayOfferRow& row : offer.packages) {
    const ModPackage* p = mgr.selected_package(row.id);
    if (!p) return netplay_commit_fail(error, row.id + " is not installed");
    if (is_legacy(*p)) {
      if (!mgr.set_enabled(row.id, true, &why)) return netplay_commit_fail(error, why);
      continue;
    }
    const std::vector<ModFeature> features = p->features;
    bool unknown = false;
    std::string unknown_id;
    size_t start = 0;
    const std::string& text = row.features;
    while (!text.empty() && !unknown) {
      const size_t comma = text.find(',', start);
      std::string token_feature;
      feat_token_split(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start),
                       &token_feature, nullptr);
      bool known = false;
      for (const ModFeature& f : features) known = known || f.id == token_feature;
      if (!known) {
        unknown = true;
        unknown_id = token_feature;
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
    if (unknown) return netplay_commit_fail(error, row.id + ": unknown netplay feature " + unknown_id);
    for (const ModFeature& f : features) {
      if (f.host_only) continue;
      const bool want = feat_csv_wants(text.c_str(), f.id);
      if (!mgr.set_feature_enabled(row.id, f.id, want, &why) && want) return netplay_commit_fail(error, why);
      if (want && !feat_csv_apply_options(mgr, row.id, f.id, text.c_str(), error)) return false;
    }
  }
  return true;
}

}  // namespace

bool mod_runtime_commit_for_netplay(const fs::path& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  const NetplayHostOffer* offer = mod_runtime_netplay_offer();
  if (!offer || !offer->valid) return mod_runtime_commit_for_direct_netplay(disc, error);
  if (offer->plan_fp.empty() && !offer->packages.empty())
    return netplay_commit_fail(error, "Netplay mod plan is missing its fingerprint.");
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (offer->packages.empty()) {
    // A vanilla host: this player keeps only features that never leave
    // this machine, and the session has no plan to verify.
    session_plan_fp().clear();
    commit_netplay_own_features(disc, error, true);
    return true;
  }
  Undo undo = Undo::take(m);
  session_plan_fp() = offer->plan_fp;
  bool ok = !m.initialized || follow_rows(m.manager, *offer, error);
  // The installation checks resources; the session fingerprint is checked
  // here, before anything of a differing plan can run.
  ok = ok && mod_runtime_commit(disc, error, false);
  ok = ok && mod_runtime_verify_session_plan_fp(error);
  if (!ok) {
    undo.restore(m);
    return false;
  }
  undo.keep_offline();
  return true;
}

bool mod_runtime_commit_for_direct_netplay(const fs::path& disc, std::string* error) {
  if (psx_mod_netplay_profile()) return mod_runtime_commit_netplay(disc, error);
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized) {
    session_plan_fp().clear();
    return true;
  }
  Undo undo = Undo::take(m);
  session_plan_fp().clear();
  if (!mod_runtime_commit(disc, error, false)) {
    undo.restore(m);
    return false;
  }
  const std::string fp = mod_runtime_plan_fingerprint_portable(m.disc_path, nullptr);
  if (fp.size() != 64) {
    // The plan just installed has no fingerprint a peer could check: it is
    // taken out again with the selections restored.
    undo.restore(m);
    return netplay_commit_fail(error, "LAN mods did not produce a verified content fingerprint.");
  }
  session_plan_fp() = fp;
  undo.keep_offline();
  return true;
}

void mod_runtime_end_netplay() {
  if (psx_mod_netplay_is_active()) clear_netplay_profile_session(nullptr);
  std::optional<ModPackageManager>& saved = offline_manager_before_netplay();
  if (!saved) return;
  clear_netplay_profile_session(nullptr);
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  m.manager = std::move(*saved);
  saved.reset();
  session_plan_fp().clear();
  m.preview = m.manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, true);
}

}  // namespace TavrunV4
