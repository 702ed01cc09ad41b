// The game's netplay profile registry and the identities derived from it.
// The profile is registered at most once per process; the session state
// beside it is set by the profile commit before emulation begins and only
// read afterwards, so plain relaxed atomics are enough.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/netplay_profile.h"
#include "netplay_profile_internal.h"
#include "base/sha256.h"

namespace {

std::atomic<const RODAreNetplayProfile*> s_profile{nullptr};
// Becomes 1 only through psx_mod_netplay_set_active, which needs a registered profile.
std::atomic<uint32_t> s_active{0};
// An index from 0 to 2; aspect n is allowed when bit n of the profile's aspect_mask is set.
std::atomic<uint32_t> s_aspect{0};
std::atomic<uint32_t> s_loading{0};
// Either empty or 64 lower-case hex digits; the profile's settings package or its loading package
// gives it meaning, and valid() lets a profile have just one of them.
char s_options_identity[65] = "";

// Every peer hashes the same tag first, so a change of this layout gives
// a different identity instead of a silent agreement (30 characters).
constexpr char kIdentityTag[] = "tavrun-netplay-content-ident-1";
static_assert(sizeof kIdentityTag == 31, "a 30-character tag and its zero");

constexpr uint32_t kFnvBasis = 0x811C9DC5u;
constexpr uint32_t kFnvPrime = 0x01000193u;

bool given(const char* s) { return s != nullptr; }
// False for null and for "" alike, where given() is true for "". valid() needs both tests to
// accept an absent optional field but refuse one that is present and empty.
bool filled(const char* s) { return s && *s; }

// Everything below relies on these checks: once a profile is registered, its required strings are
// used without further null tests.
bool valid(const RODAreNetplayProfile* p) {
  if (!p || !filled(p->simulation_plugin) || !filled(p->version) || std::strlen(p->version) >= 64) return false;
  if (p->aspect_mask > 7) return false;
  if (given(p->renderer_plugin) && !filled(p->renderer_plugin)) return false;
  if (given(p->settings_package) != given(p->settings_feature)) return false;
  if (given(p->settings_package) && (!filled(p->settings_package) || !filled(p->settings_feature))) return false;
  // The wide option and its value come as a pair, and only beside a renderer plugin and a settings
  // package.
  if (given(p->wide_option) != given(p->wide_value)) return false;
  if (given(p->wide_option) &&
      (!filled(p->wide_option) || !filled(p->wide_value) || !given(p->renderer_plugin) || !given(p->settings_package)))
    return false;
  if (given(p->loading_package)) {
    if (!filled(p->loading_package) || !filled(p->loading_feature) || !filled(p->loading_plugin)) return false;
    // Settings and loading exclude each other, so the content identity holds at most one of the
    // two blocks that carry the options identity.
    if (given(p->settings_package)) return false;
  } else if (given(p->loading_feature) || given(p->loading_plugin)) {
    return false;
  }
  return true;
}

bool has_loading(const RODAreNetplayProfile* p) { return p && p->loading_package; }

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char lower(char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c; }

// 64 hex digits lower-cased into out; false otherwise.
bool hex64(const char* text, char out[65]) {
  // The length is settled first, so the loop reads exactly 64 characters. A bad digit can leave
  // out partly written; callers therefore pass a local buffer.
  if (std::strlen(text) != 64) return false;
  for (int i = 0; i < 64; ++i) {
    if (!is_hex(text[i])) return false;
    out[i] = lower(text[i]);
  }
  out[64] = '\0';
  return true;
}

// The closing zero keeps neighbouring fields apart: "ab","c" and "a","bc" give different bytes.
// Null writes the same single zero as an empty string.
void put_text(std::string& b, const char* s) {
  if (s) b.append(s);
  b.push_back('\0');
}

// One FNV-1a step, but over a whole 32-bit word instead of a byte.
uint32_t fnv_word(uint32_t h, uint32_t w) { return (h ^ w) * kFnvPrime; }

}  // namespace

void netplay_profile_reset(void) {
  s_profile = nullptr;
  s_active = 0;
  s_aspect = 0;
  s_loading = 0;
  s_options_identity[0] = '\0';
}

extern "C" {

// Keeps the caller's pointer, not a copy, so the profile must stay alive and unchanged while
// registered. Returns 0 for an invalid profile or when a different one is already held.
int psx_mod_register_netplay_profile(const RODAreNetplayProfile* profile) {
  if (!valid(profile)) return 0;
  const RODAreNetplayProfile* expected = nullptr;
  // On failure the exchange puts the registered pointer into expected. Registering the same
  // profile again thus succeeds, and returns before the aspect chosen meanwhile could be
  // overwritten.
  if (!s_profile.compare_exchange_strong(expected, profile)) return expected == profile ? 1 : 0;
  const uint32_t m = profile->aspect_mask;
  // Starts at the lowest allowed aspect: mask 6 gives 1, mask 4 gives 2, and mask 0 gives 0.
  s_aspect = (m == 0 || (m & 1u)) ? 0 : ((m & 2u) ? 1 : 2);
  return 1;
}

const RODAreNetplayProfile* psx_mod_netplay_profile(void) { return s_profile.load(std::memory_order_relaxed); }

const char* psx_mod_netplay_version(const char* fallback) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  return p ? p->version : fallback;
}

int psx_mod_netplay_rollback_supported(void) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  return !p || p->rollback ? 1 : 0;
}

// Refused only while a session is active under a profile without savestates; outside a session the
// answer is 1.
int psx_mod_netplay_savestates_supported(void) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  return s_active && p && !p->savestates ? 0 : 1;
}

void psx_mod_netplay_set_active(int active) { s_active = active && psx_mod_netplay_profile() ? 1 : 0; }
int psx_mod_netplay_is_active(void) { return static_cast<int>(s_active.load(std::memory_order_relaxed)); }

// Set the aspect and the loading mode before taking the id, since both are mixed in when the
// profile uses them. Without a profile the base passes through unchanged.
uint32_t psx_mod_netplay_session_id(uint32_t base) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  if (!p) return base;
  uint32_t h = kFnvBasis;
  // The cast keeps characters above 0x7F from being sign-extended, which would make the hash
  // depend on the platform's char.
  for (const char* c = p->version; *c; ++c) h = fnv_word(h, static_cast<uint8_t>(*c));
  if (p->aspect_mask) h = fnv_word(h, s_aspect);
  if (has_loading(p)) h = fnv_word(h, s_loading);
  return base ^ h;
}

int psx_mod_netplay_set_options_identity(const char* text) {
  if (!text) return 0;
  // Empty text clears the identity and succeeds even with no profile registered.
  if (!*text) {
    s_options_identity[0] = '\0';
    return 1;
  }
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  if (!p || (!p->settings_package && !has_loading(p))) return 0;
  // Parsed into a local first, so malformed text leaves the previous identity in place.
  char id[65];
  if (!hex64(text, id)) return 0;
  std::memcpy(s_options_identity, id, sizeof id);
  return 1;
}

const char* psx_mod_netplay_options_identity(void) { return s_options_identity; }

// The byte order and the conditions below are the format peers must agree on. Without a profile,
// out gets just the lower-cased fingerprint, or an empty string if none was given.
int psx_mod_netplay_content_identity(const char* content_fingerprint, char out[65]) {
  if (!out) return 0;
  char fp[65] = "";
  if (content_fingerprint && *content_fingerprint && !hex64(content_fingerprint, fp)) return 0;
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  if (!p) {
    std::memcpy(out, fp, sizeof fp);
    return 1;
  }
  std::string b;
  // sizeof takes in the closing zero, so 31 bytes go in.
  b.append(kIdentityTag, sizeof kIdentityTag);
  put_text(b, fp);
  put_text(b, p->simulation_plugin);
  put_text(b, p->version);
  const uint8_t mask = static_cast<uint8_t>(p->aspect_mask);
  const uint32_t aspect = s_aspect;
  b.push_back(static_cast<char>(mask));
  b.push_back(static_cast<char>(mask ? aspect : 0));
  b.push_back(p->rollback ? 1 : 0);
  b.push_back(p->savestates ? 1 : 0);
  b.push_back(p->fixed_boot ? 1 : 0);
  b.push_back(p->texture_banks ? 1 : 0);
  // The renderer plugin counts here only for a non-zero aspect; otherwise an empty field holds its
  // place.
  put_text(b, aspect && p->renderer_plugin ? p->renderer_plugin : "");
  if (p->settings_package) {
    // Optional fields may be null here; put_text then writes a lone zero, so the number of fields
    // stays the same.
    for (const char* s : {p->settings_package, p->settings_feature, static_cast<const char*>(s_options_identity),
                          p->renderer_plugin, p->wide_option, p->wide_value})
      put_text(b, s);
  }
  if (has_loading(p)) {
    b.push_back(s_loading ? 1 : 0);
    for (const char* s : {p->loading_package, p->loading_feature, p->loading_plugin,
                          static_cast<const char*>(s_options_identity)})
      put_text(b, s);
  }
  uint8_t digest[32];
  if (!psx_sha256_compute(b.data(), b.size(), digest)) return 0;
  psx_sha256_hex(digest, out);
  return 1;
}

int psx_mod_netplay_set_aspect(uint32_t aspect) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  // The range test comes first and also bounds the shift. A profile with mask 0 refuses every
  // aspect, 0 included.
  if (aspect > 2 || !p || !(p->aspect_mask & (1u << aspect))) return 0;
  s_aspect = aspect;
  return 1;
}

uint32_t psx_mod_netplay_aspect_of(int32_t w, int32_t h) {
  if (w <= 0 || h <= 0) return 0;
  // Widened because a 32-bit width times 64 could overflow. Ratios must match exactly: 1920x1080
  // gives 17280 on both sides of the 16:9 test, so 1; 2560x1080 gives 69120 on both sides of the
  // 64:27 test, so 2.
  const int64_t a = w, b = h;
  if (a * 9 == b * 21 || a * 27 == b * 64) return 2;
  return a * 9 == b * 16 ? 1 : 0;
}

uint32_t psx_mod_netplay_aspect(void) { return s_aspect.load(std::memory_order_relaxed); }

int psx_mod_netplay_has_state_digest(void) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  return s_active && p && p->state_digest ? 1 : 0;
}

// 0 also means that there is no digest; psx_mod_netplay_has_state_digest tells the two apart.
uint32_t psx_mod_netplay_state_digest(void) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  return s_active && p && p->state_digest ? p->state_digest() : 0;
}

int psx_mod_netplay_requires_texture_banks(void) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  return p && p->texture_banks ? 1 : 0;
}

int psx_mod_netplay_renderer_allowed(int renderer) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  return !p || !p->texture_banks || renderer == 1 ? 1 : 0;
}

int psx_mod_netplay_loading_feature(const char* package, const char* feature) {
  const RODAreNetplayProfile* p = psx_mod_netplay_profile();
  // has_loading comes first: it rules out a null profile, and valid() guarantees a feature name
  // wherever there is a loading package.
  return has_loading(p) && package && feature && !std::strcmp(package, p->loading_package) &&
                 !std::strcmp(feature, p->loading_feature)
             ? 1
             : 0;
}

// Reduced to 0 or 1 because the session id hashes the stored word itself.
void psx_mod_netplay_set_loading(int loading) { s_loading = loading ? 1 : 0; }
int psx_mod_netplay_loading(void) { return static_cast<int>(s_loading.load(std::memory_order_relaxed)); }

}  // extern "C"
