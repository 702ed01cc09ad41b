// The netplay session of this build: the configuration is read as every
// build reads it, but there is no netplay library, so a session never
// starts (the machine's queries get the offline answers from the core).
#include "netplay/netplay.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/log.h"
#include "config/env_switches.h"

namespace {

const char* env_set(PsxEnvSwitch which) {
  const char* v = psx_env_value(which);
  return v && *v ? v : nullptr;
}

int32_t env_int(const char* v) { return static_cast<int32_t>(std::strtol(v, nullptr, 10)); }

}  // namespace

extern "C" {

void psx_netplay_copy_address(char out[64], const char* text) {
  std::memset(out, 0, 64);
  if (text) std::strncpy(out, text, 63);
}

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  std::memset(cfg, 0, sizeof *cfg);
  cfg->slots = 2;
  cfg->input_player = -1;
  cfg->delay = 2;
  cfg->prediction = 4;
  cfg->session_id = 1;
  psx_netplay_copy_address(cfg->bind, "0.0.0.0:7777");
}

void psx_netplay_apply_env(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  const char* v;
  if ((v = env_set(PSX_ENV_NETPLAY)) && v[0] != '0') cfg->enabled = 1;
  if ((v = env_set(PSX_ENV_NET_SLOT))) cfg->slot = env_int(v);
  if ((v = env_set(PSX_ENV_NET_SLOTS))) cfg->slots = env_int(v);
  if ((v = env_set(PSX_ENV_NET_INPUT_PLAYER))) cfg->input_player = env_int(v);
  if ((v = env_set(PSX_ENV_NET_DELAY))) cfg->delay = env_int(v);
  if ((v = env_set(PSX_ENV_NET_PREDICTION))) cfg->prediction = env_int(v);
  if ((v = env_set(PSX_ENV_NET_SESSION_ID))) cfg->session_id = static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
  if ((v = env_set(PSX_ENV_NET_BIND))) psx_netplay_copy_address(cfg->bind, v);
  if ((v = env_set(PSX_ENV_NET_PEER))) psx_netplay_copy_address(cfg->peer, v);
  if ((v = env_set(PSX_ENV_NET_TRANSPORT))) {
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = 1;
    else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = 2;
  }
  if ((v = env_set(PSX_ENV_NET_FORCE_TURN)) && v[0] != '0') cfg->force_turn = 1;
  if ((v = env_set(PSX_ENV_NET_MODE))) {
    if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->mode = 1;
    else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->mode = 0;
  }
  if ((v = env_set(PSX_ENV_NET_GUEST_MEMCARD))) cfg->guest_memcard = v[0] != '0';
  if ((v = env_set(PSX_ENV_NET_HOST_SPECTATES))) cfg->host_spectates = v[0] != '0';
  // No netplay profile is registered in this build, so rollback stays
  // allowed as chosen.
}

int psx_netplay_start(const PsxNetplayConfig*) { return -1; }
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
void psx_netplay_bind_cpu(CPUState*) {}
void psx_netplay_bind_guest_saves(void) {}
uint32_t psx_netplay_sim_tick(void) { return 0; }
const char* psx_netplay_transport_name(void) { return "none"; }

const char* netplay_start_failure(int code, const PsxNetplayConfig* cfg) {
  static const char kNoNetplay[] = "This build has no netplay: it was built without the netplay library.";
  psx_log_problem("tavrun: netplay start failed (%d) \xE2\x80\x94 %s (slot=%d bind=%s peer=%s)", code, kNoNetplay,
                  cfg ? cfg->slot : 0, cfg ? cfg->bind : "", cfg ? cfg->peer : "");
  return kNoNetplay;
}

}  // extern "C"
