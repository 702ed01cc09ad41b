// The game profile's netplay plan and the pieces every netplay commit
// shares: the settings agreement with a host, the loading-only selection,
// the portable plan fingerprint and its check against the session's.
#include "mods/mod_netplay_commit.h"

#include <cstdio>

#include "mod_netplay_commit_internal.h"
#include "mod_runtime_internal.h"
#include "mods/mod_netplay_plan.h"
#include "mods/mod_netplay_state.h"
#include "mods/mod_registry.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

// Builds the mod plan of a netplay session from the title's profile and installs it in the shared
// runtime state. mod_runtime_commit_netplay first clears the previous session, then either
// resolves the loading-only selection against the measured disc or agrees the settings with the
// host's offer, compares fingerprints, and adds the simulation plugin and, when needed, a
// renderer. The fingerprint functions compute the same values without installing a plan, so two
// machines can be compared. Runtime state is touched under its recursive lock, which lets these
// functions call one another while holding it.
NetplayOfferSource s_offer_source = nullptr;

// Profile strings may be null or empty and both mean unset; this test must precede building a
// std::string from one.
bool has(const char* text) { return text && *text; }

// Measures disc into the runtime's recorded path and digest.
bool measure_disc(RuntimeMods& m, const fs::path& disc, std::string* error) {
  std::string digest, why;
  const bool ok = mod_disc_content_sha256(disc, digest, &why);
  // The path is recorded even when measuring fails, but with an empty digest, so the next
  // fingerprint request measures again instead of trusting an old value.
  m.disc_path = disc;
  m.disc_sha256 = ok ? digest : std::string();
  return ok || netplay_commit_fail(error, why);
}

bool offered(const NetplayHostOffer* offer) { return offer && offer->valid; }

}  // namespace

// Holds the player's own manager while a loading profile has replaced it; empty when nothing is
// saved. The static lives inside the function, so it is built on first use.
std::optional<ModPackageManager>& offline_manager_before_netplay() {
  static std::optional<ModPackageManager> saved;
  return saved;
}

// Always returns false, so a caller can set the message and refuse in one statement.
bool netplay_commit_fail(std::string* error, const std::string& text) {
  if (error) *error = text;
  return false;
}

// The mod clear goes first and also empties error; the active and loading flags and the options
// identity are reset after it.
void clear_netplay_profile_session(std::string* error) {
  mod_runtime_clear_for_netplay(error);
  psx_mod_netplay_set_active(0);
  psx_mod_netplay_set_loading(0);
  psx_mod_netplay_set_options_identity("");
}

void mod_runtime_set_netplay_offer_source(NetplayOfferSource source) { s_offer_source = source; }
const NetplayHostOffer* mod_runtime_netplay_offer() { return s_offer_source ? s_offer_source() : nullptr; }

bool mod_runtime_holds_offline_manager() { return offline_manager_before_netplay().has_value(); }

// Works out the settings both sides must share and writes them to plan.selections and fingerprint.
// All changes are made on a copy of the manager, so the player's own options stay as they were. A
// profile without a settings package succeeds with an empty fingerprint.
bool prepare_profile_settings(const RODAreNetplayProfile* profile, const NetplayHostOffer* offer, ModResolution& plan,
                              std::string& fingerprint, std::string* error) {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized) return netplay_commit_fail(error, "Title netplay settings catalog is not initialized");
  fingerprint.clear();
  if (!profile || !has(profile->settings_package)) return true;
  const std::string package = profile->settings_package;
  const std::string feature = has(profile->settings_feature) ? profile->settings_feature : "";
  const ModPackage* p = m.manager.selected_package(package);
  if (!p || !m.manager.selected_feature(package, feature))
    return netplay_commit_fail(error, "Title netplay settings feature is not installed");
  const std::string version = p->version;
  ModPackageManager copy = m.manager;
  std::string why;
  if (!copy.set_feature_enabled(package, feature, true, &why)) return netplay_commit_fail(error, why);
  std::vector<const ModOption*> options;
  for (const ModOption& o : p->options)
    if (o.feature == feature) options.push_back(&o);
  // With an offer the host's row decides the values; without one, or with an offer of no packages,
  // the player's own values are used.
  if (offered(offer) && !offer->packages.empty()) {
    const NetplayOfferRow& row = offer->packages[0];
    if (offer->packages.size() != 1 || row.id != package || row.version != version)
      return netplay_commit_fail(error, "Title netplay profile accepts only its declared settings package");
    std::string token_feature;
    feat_token_split(row.features, &token_feature, nullptr);
    // A comma would mean a second feature token, and only the declared feature is accepted.
    if (row.features.find(',') != std::string::npos || token_feature != feature)
      return netplay_commit_fail(error, "Title netplay profile accepts only its declared settings feature");
    // Every option goes back to its default before the host's list is applied. An option the host
    // doesn't name thus ends at the default on each machine, not at this player's value.
    for (const ModOption* o : options)
      if (!copy.set_feature_option(package, feature, o->id, o->default_value, &why))
        return netplay_commit_fail(error, why);
    if (!feat_csv_apply_options(copy, package, feature, row.features.c_str(), error)) return false;
  } else {
    for (const ModOption* o : options)
      if (!copy.set_feature_option(package, feature, o->id, m.manager.feature_option_value(package, feature, o->id),
                                   &why))
        return netplay_commit_fail(error, why);
  }
  ModSelection sel;
  sel.version = version;
  ModFeatureSelection& fs_sel = sel.features[feature];
  fs_sel.enabled = fs_sel.enabled_set = true;
  // Values are read back from the copy, so the plan and the fingerprint hold what the setters
  // actually left there.
  for (const ModOption* o : options) fs_sel.values[o->id] = copy.feature_option_value(package, feature, o->id);
  plan.selections[package] = sel;
  const std::string settings = netplay_settings_fingerprint(package, version, feature, fs_sel.values);
  if (settings.empty()) return netplay_commit_fail(error, "cannot fingerprint the settings: the SHA-256 service failed");
  fingerprint += settings;
  return true;
}

// Fingerprints the host's offer without committing to it: the selections go into a scratch plan
// that is thrown away. Exactly one package row is required.
bool mod_runtime_netplay_settings_fingerprint(const NetplayHostOffer& offer, std::string& out, std::string* error) {
  out.clear();
  const RODAreNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile || !has(profile->settings_package) || !offer.valid || offer.packages.size() != 1)
    return netplay_commit_fail(error, "Title netplay settings offer is missing");
  ModResolution scratch;
  return prepare_profile_settings(profile, &offer, scratch, out, error);
}

// Returns a copy with everything switched off except the profile's loading feature, which keeps
// the state it had and isn't forced on. Without a profile, all features are switched off.
ModPackageManager title_loading_selection(const ModPackageManager& manager) {
  ModPackageManager copy = manager;
  const RODAreNetplayProfile* profile = psx_mod_netplay_profile();
  const std::string loading_package = profile && has(profile->loading_package) ? profile->loading_package : "";
  const std::string loading_feature = profile && has(profile->loading_feature) ? profile->loading_feature : "";
  for (const auto& entry : manager.catalog) {
    const ModPackage* p = manager.selected_package(entry.first);
    if (!p) continue;
    // Refusals (a feature-style package refusing a whole-package switch)
    // change nothing and are of no concern here.
    if (!profile || p->id != loading_package) copy.set_enabled(p->id, false, nullptr);
    for (const ModFeature& f : p->features)
      if (!(profile && p->id == loading_package && f.id == loading_feature))
        copy.set_feature_enabled(p->id, f.id, false, nullptr);
  }
  return copy;
}

// Returns an empty string for any failure; error is filled in only when the disc can't be
// measured.
std::string mod_runtime_plan_fingerprint_portable(const fs::path& disc, std::string* error) {
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized) return {};
  const RODAreNetplayProfile* profile = psx_mod_netplay_profile();
  ModPackageManager manager;
  if (profile && has(profile->loading_package)) {
    // A loading profile measures every time: the resident assets are
    // checked against the disc the session will run.
    m.disc_sha256.clear();
    if (!measure_disc(m, disc, error)) return {};
    manager = title_loading_selection(m.manager);
  } else {
    // Without a loading package the stored digest is reused unless another disc is named or no
    // digest is held.
    if ((!disc.empty() && disc != m.disc_path) || m.disc_sha256.empty())
      if (!measure_disc(m, disc, error)) return {};
    manager = m.manager;
  }
  const ModResolution plan = manager.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
  if (!plan.ok) return {};
  // A resource without bytes or a full 64-character digest voids the result, so a plan with
  // missing media never gets a fingerprint.
  for (const ModResolution::Resource& r : plan.resources)
    if (!r.bytes || r.sha256.size() != 64) return {};
  return plan.fingerprint;
}

std::string mod_runtime_plan_fingerprint_portable() {
  fs::path disc;
  {
    // The inner scope releases the lock once the path is copied, before the slower measuring
    // begins.
    RuntimeMods& m = state();
    std::lock_guard<std::recursive_mutex> hold(m.lock);
    disc = m.disc_path;
  }
  return mod_runtime_plan_fingerprint_portable(disc, nullptr);
}

bool mod_runtime_verify_session_plan_fp(std::string* error) {
  const std::string session = session_plan_fp();
  // An empty session fingerprint means there is nothing to compare, so the check passes. An empty
  // local one fails, and the message then leaves out the two 16-character prefixes.
  if (session.empty()) return true;
  const std::string local = mod_runtime_plan_fingerprint_portable();
  if (!local.empty() && local == session) return true;
  std::string text = "this machine resolves the session's mods differently from the host";
  if (!local.empty()) text += " (host " + session.substr(0, 16) + ", here " + local.substr(0, 16) + ")";
  return netplay_commit_fail(error, text);
}

// Installs the session's plan, or refuses and leaves no mods active. Without a profile it succeeds
// with the mods simply cleared.
bool mod_runtime_commit_netplay(const fs::path& disc, std::string* error) {
  // No mods, and no profile state of an earlier session: a refusal below
  // leaves exactly this.
  clear_netplay_profile_session(error);
  const RODAreNetplayProfile* profile = psx_mod_netplay_profile();
  if (!profile) return true;
  RuntimeMods& m = state();
  std::lock_guard<std::recursive_mutex> hold(m.lock);
  if (!m.initialized || !mod_plugin_registered(profile->simulation_plugin))
    return netplay_commit_fail(error, "Title netplay simulation plugin is not registered");
  const NetplayHostOffer* offer = mod_runtime_netplay_offer();
  // An offer that isn't valid is treated as none, so the code below needs only the null test.
  if (!offered(offer)) offer = nullptr;
  const size_t rows = offer ? offer->packages.size() : 0;
  ModResolution plan;
  ModPackageManager working;
  std::string identity, why;
  int loading = 0;
  const bool loading_profile = has(profile->loading_package);
  if (loading_profile) {
    const std::string package = profile->loading_package;
    const std::string feature = has(profile->loading_feature) ? profile->loading_feature : "";
    working = title_loading_selection(m.manager);
    if (offer) {
      // One row must name exactly the loading package and feature, and switches it on at the
      // host's version. No rows means the host plays without it, so it is switched off here. With
      // no offer at all the player's own setting stands.
      if (rows > 1 || (rows == 1 && (offer->packages[0].id != package || offer->packages[0].features != feature)))
        return netplay_commit_fail(error, "Unsupported mod in the title netplay loading plan");
      if (rows == 1 && !working.select_version(package, offer->packages[0].version, &why))
        return netplay_commit_fail(error, why);
      if (!working.set_feature_enabled(package, feature, rows == 1, &why)) return netplay_commit_fail(error, why);
    }
    loading = working.feature_enabled(package, feature) ? 1 : 0;
    // Dropping the old digest first makes sure the plan is resolved against the disc given for
    // this session.
    m.disc_sha256.clear();
    if (!measure_disc(m, disc, error)) return false;
    plan = working.resolve(m.game_id, m.exe_sha256, m.disc_sha256, false);
    // The loading plan may bring nothing but its plugin: no writes, overlays, derived discs or
    // resources, and exactly one plugin when loading is on, none when it is off.
    const bool native = plan.ok && plan.writes.empty() && plan.overlays.empty() && plan.derived_discs.empty() &&
                        plan.resources.empty() && plan.plugins.size() == static_cast<size_t>(loading) &&
                        (!loading || (has(profile->loading_plugin) && plan.plugins[0].id == profile->loading_plugin &&
                                      mod_plugin_registered(profile->loading_plugin)));
    if (!native) return netplay_commit_fail(error, "Title loading option must resolve to its native plugin");
    if (rows == 1 && plan.fingerprint != offer->plan_fp)
      return netplay_commit_fail(error, "Title loading option differs from the host's verified plan");
    identity = plan.fingerprint;
  } else {
    // This branch never calls resolve; the plan gets only the agreed selections, and its other
    // fields are set further down.
    if (!prepare_profile_settings(profile, offer, plan, identity, error)) return false;
    if (has(profile->settings_package) && rows != 0 && identity != offer->plan_fp)
      return netplay_commit_fail(error, "Title netplay settings fingerprint does not match the host offer");
  }
  bool wide = false;
  // Asked of the plan rather than the player's selection, since the plan holds the settings just
  // agreed with the host.
  if (has(profile->wide_option) && has(profile->settings_package) && has(profile->settings_feature))
    wide = m.manager.feature_option_value(plan, profile->settings_package, profile->settings_feature,
                                          profile->wide_option) == (has(profile->wide_value) ? profile->wide_value : "");
  const char* renderer = nullptr;
  // A profile that names no renderer plugin is accepted and goes on without one; a named but
  // unregistered plugin is refused.
  if (psx_mod_netplay_aspect() != 0 || wide) {
    renderer = has(profile->renderer_plugin) ? profile->renderer_plugin : nullptr;
    if (renderer && !mod_plugin_registered(renderer))
      return netplay_commit_fail(error, "Title netplay renderer plugin is not registered");
  }
  if (!has(profile->settings_package) && !loading_profile && rows != 0)
    return netplay_commit_fail(error, "Title netplay profile does not accept package mod plans");
  // The last step that can refuse. The installed plan, the manager and the session fingerprint
  // change only after it, so a refusal never leaves half a session.
  if (!psx_mod_netplay_set_options_identity(identity.c_str()))
    return netplay_commit_fail(error, "Title netplay settings identity is invalid");
  if (loading_profile) psx_mod_netplay_set_loading(loading);
  // Set by hand because a settings plan was never resolved, and a plan that is not ok arms
  // nothing.
  plan.ok = true;
  // The profile version serves as the fingerprint unless an identity exists and a content identity
  // can be made from it; the buffer holds 64 characters and the terminator.
  plan.fingerprint = profile->version;
  if (!identity.empty()) {
    char content[65];
    if (psx_mod_netplay_content_identity("", content)) plan.fingerprint = content;
  }
  ModResolution::Plugin simulation;
  simulation.id = profile->simulation_plugin;
  simulation.package_id = has(profile->settings_package) ? profile->settings_package : "";
  simulation.feature_id = has(profile->settings_feature) ? profile->settings_feature : "";
  // Appended after the plugin count was checked above, so a loading plugin stays ahead of the
  // simulation plugin in the list.
  plan.plugins.push_back(simulation);
  if (renderer) {
    ModResolution::Plugin view;
    view.id = renderer;
    plan.plugins.push_back(view);
  }
  m.disc_path = disc;
  m.plan = std::move(plan);
  m.plan_installed = true;
  if (loading_profile) {
    // Saved only if nothing is saved yet. On a second commit m.manager already holds a session's
    // selection, and saving that would lose the player's own.
    if (!offline_manager_before_netplay()) offline_manager_before_netplay() = m.manager;
    m.manager = std::move(working);
    // Kept for mod_runtime_verify_session_plan_fp, which recomputes the local value and compares
    // it with this one.
    session_plan_fp() = identity;
    std::printf("tavrun: title netplay loading = %s\n", loading ? "resident assets" : "original disc loader");
  } else {
    // With no session fingerprint the later plan check passes at once.
    session_plan_fp().clear();
  }
  // Netplay is marked active last, when the plan it depends on is in place.
  psx_mod_netplay_set_active(1);
  std::printf("tavrun: title netplay profile %s (%s)\n", profile->version, profile->simulation_plugin);
  std::fflush(stdout);
  if (error) error->clear();
  return true;
}

}  // namespace TavrunV4
