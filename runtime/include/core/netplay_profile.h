// The game's netplay profile: one constant record the game's built-in code
// may register, saying which plugin carries the netplay simulation, which
// display aspects, rollback and save states a match allows, and which
// settings or loading feature peers agree on; beside it the session state
// the profile commit sets (active, aspect, loading, options identity) and
// the two identities peers compare. Without a registered profile every
// query answers as a plain lockstep game. It sits below the netplay
// session and the mod runtime, which both read it.
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif

typedef struct RODAreNetplayProfile {
  const char* simulation_plugin;  // required
  const char* version;            // required, 1..63 characters
  uint32_t rollback;
  uint32_t savestates;
  uint32_t fixed_boot;
  uint32_t aspect_mask;  // bit 0 native, bit 1 16:9, bit 2 21:9
  const char* renderer_plugin;
  uint32_t (*state_digest)(void);
  uint32_t texture_banks;
  const char* settings_package;
  const char* settings_feature;
  const char* wide_option;
  const char* wide_value;
  const char* loading_package;
  const char* loading_feature;
  const char* loading_plugin;
} RODAreNetplayProfile;

// 1 when the record is valid and registered (or is the one registered);
// 0 for an invalid record or a second, different one.
int psx_mod_register_netplay_profile(const RODAreNetplayProfile* profile);
const RODAreNetplayProfile* psx_mod_netplay_profile(void);
const char* psx_mod_netplay_version(const char* fallback);
int psx_mod_netplay_rollback_supported(void);
int psx_mod_netplay_savestates_supported(void);
void psx_mod_netplay_set_active(int active);
int psx_mod_netplay_is_active(void);
// base XOR the FNV-1a hash of the version, aspect and loading choice.
uint32_t psx_mod_netplay_session_id(uint32_t base);
// "" clears; else 64 hex digits, stored lower-cased, only with a profile
// that has a settings package or a loading option.
int psx_mod_netplay_set_options_identity(const char* text);
const char* psx_mod_netplay_options_identity(void);
// The identity peers compare: the content fingerprint lower-cased without
// a profile, else the SHA-256 of it and the profile's session choices.
int psx_mod_netplay_content_identity(const char* content_fingerprint, char out[65]);
int psx_mod_netplay_set_aspect(uint32_t aspect);
// The profile aspect of a display aspect w:h: 2 for 21:9 (and 64:27, the
// panels sold as 21:9), 1 for 16:9, else 0 (also for a term <= 0).
uint32_t psx_mod_netplay_aspect_of(int32_t w, int32_t h);
uint32_t psx_mod_netplay_aspect(void);
int psx_mod_netplay_has_state_digest(void);
uint32_t psx_mod_netplay_state_digest(void);
int psx_mod_netplay_requires_texture_banks(void);
// renderer kind: 0 software, 1 OpenGL, 2 Vulkan.
int psx_mod_netplay_renderer_allowed(int renderer);
int psx_mod_netplay_loading_feature(const char* package, const char* feature);
void psx_mod_netplay_set_loading(int loading);
int psx_mod_netplay_loading(void);

#ifdef __cplusplus
}
#endif
