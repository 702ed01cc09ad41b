// The netplay commits of the mod runtime: the game profile's small plan,
// the lobby commit that follows a host's package rows, the direct commit
// between two peers without a lobby, the end of netplay that gives the
// player's selections back, and the pieces they share (the profile's
// settings agreement, the loading-only selection, the portable plan
// fingerprint and its check against the session's).
#pragma once

#include <stdint.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/netplay_profile.h"
#include "mods/mod_package_manager.h"

namespace TavrunV4 {

// The host's offer as the commits read it: the lobby's match capabilities
// copied into the mod runtime's own record (the lobby sits beside the mod
// runtime, so start-up installs the source that converts its record).
struct NetplayOfferRow {
  std::string id;
  std::string version;
  std::string features;  // the features text (mods/mod_netplay_plan.h)
};
struct NetplayHostOffer {
  bool valid = false;
  int32_t aspect_width = 0;
  int32_t aspect_height = 0;
  std::string plan_fp;
  std::vector<NetplayOfferRow> packages;
};
// The offer of the running lobby, or null; no source: null.
using NetplayOfferSource = const NetplayHostOffer* (*)();
void mod_runtime_set_netplay_offer_source(NetplayOfferSource source);
const NetplayHostOffer* mod_runtime_netplay_offer();

// Puts the profile's settings feature into plan with the host's option
// values (or the player's own without an offer) and writes the settings
// fingerprint; a profile without a settings package leaves both empty.
bool prepare_profile_settings(const RODAreNetplayProfile* profile, const NetplayHostOffer* offer, ModResolution& plan,
                              std::string& fingerprint, std::string* error);
// The settings fingerprint the host would offer; needs a one-row offer.
bool mod_runtime_netplay_settings_fingerprint(const NetplayHostOffer& offer, std::string& out, std::string* error);
// A copy of the manager with every package and feature off except the
// profile's loading feature, which keeps its state.
ModPackageManager title_loading_selection(const ModPackageManager& manager);
// The plan fingerprint of the live selections for disc, or empty when the
// plan does not resolve or uses a resource without a verified SHA-256.
std::string mod_runtime_plan_fingerprint_portable(const std::filesystem::path& disc, std::string* error);
std::string mod_runtime_plan_fingerprint_portable();
// True without a session fingerprint or when this machine resolves to it.
bool mod_runtime_verify_session_plan_fp(std::string* error);

// The profile's plan (only clears mods without a registered profile).
bool mod_runtime_commit_netplay(const std::filesystem::path& disc, std::string* error);
// Follows the host's rows, then commits and checks the host's fingerprint.
bool mod_runtime_commit_for_netplay(const std::filesystem::path& disc, std::string* error);
// Commits the local selections and records their portable fingerprint.
bool mod_runtime_commit_for_direct_netplay(const std::filesystem::path& disc, std::string* error);
// The profile commit with a profile, else the own-view commit (always true).
bool mod_runtime_commit_netplay_view(const std::filesystem::path& disc, std::string* error);
// The launcher's netplay commit: the profile commit, else no mods while
// content negotiation is off, else the lobby commit.
bool mod_runtime_commit_netplay_from_launcher(const std::filesystem::path& disc, std::string* error);
// The own-view keys "<package>/<feature>" of a plan, ascending.
std::vector<std::string> mod_runtime_netplay_view_features(const ModResolution& plan);
// Restores the player's selections saved by the first netplay commit.
void mod_runtime_end_netplay();
// Whether a netplay commit holds the player's own selections aside.
bool mod_runtime_holds_offline_manager();

}  // namespace TavrunV4
