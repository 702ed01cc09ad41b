// The texts peers of a netplay match agree their mods by: the features
// text of a host's package row ("hud=scale~2+mode~wide,music" enables hud
// with scale 2 and mode wide, and music), its readers, and the settings
// fingerprint of a game profile's settings feature.
#pragma once

#include <map>
#include <string>

#include "mods/mod_package_manager.h"

namespace TavrunV4 {

// Every peer hashes the same tag line first, so a change of the layout
// gives another fingerprint instead of a silent agreement (23 characters).
inline constexpr char kNetplaySettingsTag[] = "tavrun-netplay-settings";

// The feature id is the token before its first '=', the options after it.
void feat_token_split(const std::string& token, std::string* feature, std::string* options);
// An empty text wants every feature; else the text names it in a token.
bool feat_csv_wants(const char* text, const std::string& feature);
// Applies the options of the first token naming the feature with options
// to the manager ("key~value" items joined by '+'). A malformed item or a
// refused option fails with its text; items applied before it stay.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const char* text, std::string* error);
// The SHA-256 (64 lower-case hex digits) of the tag, the package, its
// version, the feature and one "option=value" line per option in byte
// order of the option id, each line ended by '\n'.
std::string netplay_settings_fingerprint(const std::string& package, const std::string& version,
                                         const std::string& feature, const std::map<std::string, std::string>& values);

}  // namespace TavrunV4
