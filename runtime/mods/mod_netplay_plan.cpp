// Features texts of a netplay mod plan and the settings fingerprint.
#include "mods/mod_netplay_plan.h"

#include <cstring>

#include "base/sha256.h"

namespace TavrunV4 {

namespace {

void set_error(std::string* error, std::string text) {
  if (error) *error = std::move(text);
}

// Calls f for every comma-separated token of text until it returns true.
template <typename F>
bool each_token(const char* text, F f) {
  // A null text counts as empty, and an empty text still yields one empty token. Likewise "a,,b"
  // yields "a", an empty token and "b".
  const std::string all = text ? text : "";
  size_t start = 0;
  for (;;) {
    const size_t comma = all.find(',', start);
    const std::string token = all.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (f(token)) return true;
    if (comma == std::string::npos) return false;
    start = comma + 1;
  }
}

}  // namespace

// Splits at the first '=' only: "hud=size~2+side~left" gives the feature "hud" and the options
// "size~2+side~left". Without '=' the whole token is the feature and the options are empty.
void feat_token_split(const std::string& token, std::string* feature, std::string* options) {
  const size_t eq = token.find('=');
  if (feature) *feature = token.substr(0, eq);
  if (options) *options = eq == std::string::npos ? std::string() : token.substr(eq + 1);
}

// A null or empty text wants every feature, so a row without a list switches all of them on.
// Otherwise the id must match a token exactly, with its options ignored.
bool feat_csv_wants(const char* text, const std::string& feature) {
  if (!text || !*text) return true;
  return each_token(text, [&](const std::string& token) {
    std::string id;
    feat_token_split(token, &id, nullptr);
    return id == feature;
  });
}

// Uses the first token that names the feature and carries options; with none, nothing is changed
// and the result is true. Options are applied one by one, so a failure leaves the earlier ones
// set, and the lobby commit relies on its Undo to take them back.
bool feat_csv_apply_options(ModPackageManager& manager, const std::string& package, const std::string& feature,
                            const char* text, std::string* error) {
  std::string options;
  const bool found = each_token(text, [&](const std::string& token) {
    std::string id, opts;
    feat_token_split(token, &id, &opts);
    if (id != feature || opts.empty()) return false;
    options = opts;
    return true;
  });
  if (!found) return true;
  size_t start = 0;
  while (start < options.size()) {
    const size_t plus = options.find('+', start);
    const std::string item = options.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
    const size_t tilde = item.find('~');
    // An item needs a key before its '~', so "~2" and the empty item in "a~1++b~2" are refused.
    // The value may be empty or hold further '~' characters.
    if (tilde == std::string::npos || tilde == 0) {
      set_error(error, package + "/" + feature + ": malformed option in netplay mod plan");
      return false;
    }
    const std::string key = item.substr(0, tilde);
    std::string why;
    if (!manager.set_feature_option(package, feature, key, item.substr(tilde + 1), &why)) {
      set_error(error, !why.empty() ? why : package + "/" + feature + ": unsupported netplay option " + key);
      return false;
    }
    if (plus == std::string::npos) break;
    start = plus + 1;  // a '+' at the very end ends the loop here
  }
  return true;
}

// Hashes the tag, package, version and feature, each on its own line, followed by one "id=value"
// line per option. Peers get equal fingerprints only from identical bytes, so changing the layout
// breaks the match with builds that keep the old one. The result is 64 hex digits, or empty when
// hashing fails.
std::string netplay_settings_fingerprint(const std::string& package, const std::string& version,
                                         const std::string& feature, const std::map<std::string, std::string>& values) {
  std::string text = std::string(kNetplaySettingsTag) + "\n" + package + "\n" + version + "\n" + feature + "\n";
  for (const auto& [id, value] : values) text += id + "=" + value + "\n";  // std::map: byte order of the ids
  uint8_t digest[32];
  if (!psx_sha256_compute(text.data(), text.size(), digest)) return {};
  char hex[65];
  psx_sha256_hex(digest, hex);
  return hex;
}

}  // namespace TavrunV4
