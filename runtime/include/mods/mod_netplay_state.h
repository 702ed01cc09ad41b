// What netplay and the host read or set of the mod runtime around a
// netplay session: the plan fingerprint the session agreed on, the
// launcher's lobby view and content negotiation switches, whether the
// committed plan touches the session's input or only this player's view,
// the host-only test of a feature, and clearing every mod for a session
// played without mods.
#pragma once

#include <filesystem>
#include <string>

namespace TavrunV4 {

// The agreed plan fingerprint (64 lower-case hex digits) or empty; one
// object shared by the host and netplay's commits.
std::string& session_plan_fp();
void mod_runtime_set_session_plan_fp(std::string fingerprint);
const std::string& mod_runtime_session_plan_fp();

// While on and the netplay profile names a loading feature, the launcher's
// mod rows list only that feature.
void mod_runtime_set_netplay_lobby_view(bool on);
bool mod_runtime_netplay_lobby_view();
void mod_runtime_set_netplay_content_negotiation(bool on);
bool mod_runtime_netplay_content_negotiation();

// Prepared content is never reused from a cache: always false.
bool mod_runtime_try_prepare_cached(const std::filesystem::path& path);
// Whether the selected version of the package has that feature and it
// runs on the host only (netplay policy "host_only").
bool mod_runtime_feature_host_only(const std::string& package_id, const std::string& feature_id);
// During a netplay session that committed only this player's own features:
// whether a plugin of the plan feeds the session's input, and whether the
// plan has any plugin (its changes stay in this player's view).
bool mod_runtime_netplay_input_active();
bool mod_runtime_netplay_view_active();

// Removes every mod from the runtime for a session played without them:
// the committed plan becomes an installed empty plan, which arms nothing,
// writes nothing at the entry and patches no sector. Always true.
bool mod_runtime_clear_for_netplay(std::string* error);

}  // namespace TavrunV4
