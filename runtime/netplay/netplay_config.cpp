// The session configuration of a run, the environment over it, and the
// diagnostics that are live in every run: the debug server's netplay line
// and the Start-button tracers that let an offline and a networked run
// compare what the game saw of the Start button, frame by frame.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/host_time.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "netplay/netplay.h"
#include "core/netplay_profile.h"
#include "netplay_internal.h"

namespace {

// Builds the netplay settings by filling in defaults and then laying environment variables over
// them; a number or address that fails its check is logged and leaves its field as it was. An
// empty variable counts as unset there. The rest traces the Start button: switches are read from
// the environment on first use, cached, and gate log lines on standard error. The line counters,
// the offline frame counter and the last sample per slot are shared state, which the diagnostics
// reset clears along with the cached switches.
const char* env_set(PsxEnvSwitch which) {
  const char* v = psx_env_value(which);
  return v && *v ? v : nullptr;
}

// A number variable within lo..hi goes into the field; anything else is
// refused by name, so a typing slip never turns into a delay or slot of 0.
void env_number(PsxEnvSwitch which, long long lo, long long hi, int32_t* field) {
  const char* v = env_set(which);
  if (!v) return;
  long long n = 0;
  if (psx_netplay_parse_number(v, lo, hi, &n)) {
    *field = static_cast<int32_t>(n);
    return;
  }
  psx_log_problem("tavrun: %s=\"%.40s\" ignored: not a whole number from %lld to %lld", psx_env_name(which), v, lo, hi);
}

void env_address(PsxEnvSwitch which, char field[64]) {
  const char* v = env_set(which);
  if (!v) return;
  // The check also limits the length to 63 characters, so the copy never cuts an accepted address.
  if (psx_netplay_address_ok(v)) {
    psx_netplay_copy_address(field, v);
    return;
  }
  psx_log_problem("tavrun: %s=\"%.63s\" ignored: not a host, a colon and a port from 1 to 65535", psx_env_name(which),
                  v);
}

// ---- Start diagnostics ----

struct StartSwitch {
  PsxEnvSwitch which;
  // Null for a switch that turns on without a message.
  const char* notice;  // written to standard error when the switch is on
};

// The order must match kStartSwitches, which is indexed by these values. A new switch also needs
// another -1 in both StartDiag initialisers; without it the entry starts at 0 and reads as off,
// with its variable never consulted.
enum { kBisect, kNoGcUpdate, kNoTipHold, kNoCatchup, kNoReplay, kSpin, kConsumer, kSwitchCount };

const StartSwitch kStartSwitches[kSwitchCount] = {
    {PSX_ENV_START_BISECT,
     "tavrun: start-bisect ON (PSX_START_BISECT=1 \xE2\x80\x94 every SDL/cap/stage/sio Start sample; hold Start 1s "
     "offline + online; compare streams)"},
    {PSX_ENV_START_BISECT_NO_GC_UPDATE_IN_ADMIT, "tavrun: start-bisect NO GameControllerUpdate in admit spin"},
    {PSX_ENV_START_BISECT_NO_TIPHOLD_CAPTURE, "tavrun: start-bisect NO TipHold capture refresh"},
    {PSX_ENV_START_BISECT_NO_CATCHUP, "tavrun: start-bisect NO catch-up budget"},
    {PSX_ENV_START_BISECT_NO_REPLAY_PRODUCE, "tavrun: start-bisect NO Replay tip produce"},
    {PSX_ENV_START_BISECT_SPIN, nullptr},
    {PSX_ENV_START_CONSUMER,
     "tavrun: start-consumer ON (PSX_START_CONSUMER=1 \xE2\x80\x94 per-sim Start bit at SIO apply; hold Start "
     "offline + online; compare game-visible timelines)"},
};

struct StartDiag {
  int cached[kSwitchCount];  // -1 not read yet
  uint32_t bisect_lines;
  uint32_t consumer_lines;
  // Whether the slot has a previous sample to compare with.
  int have[2];
  uint32_t last_sim[2];
  uint8_t last_start[2];
};

StartDiag s_diag = {{-1, -1, -1, -1, -1, -1, -1}, 0, 0, {0, 0}, {0, 0}, {0, 0}};
uint32_t g_start_consumer_offline_frame = 0;
char g_np_diag_arch[32] = "off";

// Only the exact text "1" turns a switch on; "true" and "01" leave it off. The reference writes
// the answer back to the cache, so the notice prints once until a reset, and later changes to the
// variable go unnoticed.
int start_switch(int index) {
  int& c = s_diag.cached[index];
  if (c < 0) {
    const char* v = psx_env_value(kStartSwitches[index].which);
    c = v && std::strcmp(v, "1") == 0 ? 1 : 0;
    if (c && kStartSwitches[index].notice) {
      std::fprintf(stderr, "%s\n", kStartSwitches[index].notice);
      std::fflush(stderr);
    }
  }
  return c;
}

// A negative sample means there was no reading, and any positive value prints as 1.
const char* sample_text(int v) { return v < 0 ? "na" : (v ? "1" : "0"); }

}  // namespace

void netplay_start_diag_reset(void) {
  s_diag = StartDiag{{-1, -1, -1, -1, -1, -1, -1}, 0, 0, {0, 0}, {0, 0}, {0, 0}};
  g_start_consumer_offline_frame = 0;
}

extern "C" {

// Clearing all 64 bytes and copying at most 63 keeps the text terminated and leaves no old bytes
// behind it. Because the clearing comes first, the text must not lie inside the output buffer.
void psx_netplay_copy_address(char out[64], const char* text) {
  std::memset(out, 0, 64);
  if (text) std::strncpy(out, text, 63);
}

// Accepts a whole decimal number and nothing around it: "-1" passes if the range allows it, while
// "+1", " 1" and "1x" fail. The output is written only on success.
int psx_netplay_parse_number(const char* text, long long lo, long long hi, long long* out) {
  if (!text || !*text) return 0;
  const char* p = text;
  if (*p == '-') ++p;
  if (*p < '0' || *p > '9') return 0;  // no blank, no '+', no empty digits
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  char* end = nullptr;
  const long long n = std::strtoll(text, &end, 10);
  if (errno == ERANGE || *end != '\0' || n < lo || n > hi) return 0;
  *out = n;
  return 1;
}

int psx_netplay_address_ok(const char* text) {
  if (!text || std::strlen(text) > 63) return 0;
  // The last colon marks the port, so "::1:7777" gives 7777. The part before it is not checked,
  // and ":7777" passes.
  const char* colon = std::strrchr(text, ':');
  if (!colon) return 0;
  long long port = 0;
  return colon[1] != '-' && psx_netplay_parse_number(colon + 1, 1, 65535, &port);
}

void psx_netplay_config_defaults(PsxNetplayConfig* cfg) {
  if (!cfg) return;
  // Everything not set below stays zero: netplay disabled, slot 0, an empty peer, transport 0 and
  // mode 0.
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
  // This can switch netplay on but not off: "0" leaves an already enabled configuration enabled.
  // The force-turn variable below works the same way.
  if ((v = env_set(PSX_ENV_NETPLAY)) && v[0] != '0') cfg->enabled = 1;
  env_number(PSX_ENV_NET_SLOT, 0, PSX_NET_SLOT_MAX, &cfg->slot);
  env_number(PSX_ENV_NET_SLOTS, 1, PSX_NET_SLOTS_MAX, &cfg->slots);
  env_number(PSX_ENV_NET_INPUT_PLAYER, PSX_NET_INPUT_PLAYER_MIN, PSX_NET_SLOT_MAX, &cfg->input_player);
  env_number(PSX_ENV_NET_DELAY, 0, PSX_NET_DELAY_MAX, &cfg->delay);
  env_number(PSX_ENV_NET_PREDICTION, 0, PSX_NET_PREDICTION_MAX, &cfg->prediction);
  // Parsed apart from the other numbers because the field is unsigned and runs to 4294967295,
  // beyond the int32_t that env_number writes. The minus test also refuses "-0", which would
  // otherwise parse as 0.
  if ((v = env_set(PSX_ENV_NET_SESSION_ID))) {
    long long n = 0;
    if (v[0] != '-' && psx_netplay_parse_number(v, 0, UINT32_MAX, &n))
      cfg->session_id = static_cast<uint32_t>(n);
    else
      psx_log_problem("tavrun: PSX_NET_SESSION_ID=\"%.40s\" ignored: not a whole number from 0 to 4294967295", v);
  }
  env_address(PSX_ENV_NET_BIND, cfg->bind);
  env_address(PSX_ENV_NET_PEER, cfg->peer);
  if ((v = env_set(PSX_ENV_NET_TRANSPORT))) {
    // Just these spellings are known; any other word leaves the transport unchanged, without a
    // message.
    if (!std::strcmp(v, "ice") || !std::strcmp(v, "ICE")) cfg->transport = 1;
    else if (!std::strcmp(v, "lan") || !std::strcmp(v, "LAN")) cfg->transport = 2;
  }
  if ((v = env_set(PSX_ENV_NET_FORCE_TURN)) && v[0] != '0') cfg->force_turn = 1;
  if ((v = env_set(PSX_ENV_NET_MODE))) {
    if (!std::strcmp(v, "rollback") || !std::strcmp(v, "rb")) cfg->mode = 1;
    else if (!std::strcmp(v, "delay") || !std::strcmp(v, "delay-sync")) cfg->mode = 0;
  }
  // Unlike the enable switch, this one and the next work both ways: a leading 0 clears the field
  // and any other text sets it.
  if ((v = env_set(PSX_ENV_NET_GUEST_MEMCARD))) cfg->guest_memcard = v[0] != '0';
  if ((v = env_set(PSX_ENV_NET_HOST_SPECTATES))) cfg->host_spectates = v[0] != '0';
  // This must stay last, so that neither the environment nor a mode already in the configuration
  // selects rollback where it is not supported.
  if (!psx_mod_netplay_rollback_supported()) cfg->mode = 0;
}

// Each output is optional. The text is cut to fit the buffer, and the counts are reported as 0.
int psx_netplay_diag_snapshot(char* architecture, size_t size, int* max_players, int* players) {
  if (architecture && size > 0) std::snprintf(architecture, size, "%s", g_np_diag_arch);
  if (max_players) *max_players = 0;
  if (players) *players = 0;
  return 0;
}

// The serial port's canonical netplay pads belong to a running session,
// which this build never has.
void psx_netplay_release_pads(void) {}
int psx_netplay_peer_seats(void) { return 0; }

int psx_start_bisect_enabled(void) { return start_switch(kBisect); }
int psx_start_bisect_no_gc_update_in_admit(void) { return start_switch(kNoGcUpdate); }
int psx_start_bisect_no_tiphold_capture(void) { return start_switch(kNoTipHold); }
int psx_start_bisect_no_catchup(void) { return start_switch(kNoCatchup); }
int psx_start_bisect_no_replay_produce(void) { return start_switch(kNoReplay); }
int psx_start_bisect_spin_log(void) { return start_switch(kSpin); }
int psx_start_consumer_enabled(void) { return start_switch(kConsumer); }

void psx_start_bisect_log(const char* path, uint32_t sim, int sdl, int cap, int deb, int sio, int latch, int tip_hold,
                          int resim) {
  if (!start_switch(kBisect)) return;
  // Counted after the switch test, so numbers in the log run without holes.
  const uint32_t n = ++s_diag.bisect_lines;
  std::fprintf(stderr,
               "tavrun: start-bisect n=%u mode=%s path=%s wall_ms=%u sim=%u sdl=%s cap=%s deb=%s sio=%s latch=%d "
               "tip_hold=%d resim=%d\n",
               n, "offline", path ? path : "?", static_cast<uint32_t>(psx_host_mono_ms()), sim, sample_text(sdl),
               sample_text(cap), sample_text(deb), sample_text(sio), latch ? 1 : 0, tip_hold ? 1 : 0, resim ? 1 : 0);
  std::fflush(stderr);
}

// The first frame is 1, which leaves 0 to mean that the tracer is off.
uint32_t psx_start_consumer_offline_frame(void) {
  if (!start_switch(kConsumer)) return 0;
  return ++g_start_consumer_offline_frame;
}

void psx_start_consumer_note(int slot, uint32_t sim, uint16_t buttons) {
  if (!start_switch(kConsumer) || slot < 0 || slot > 1) return;
  const uint8_t start = (buttons & 0x0008u) == 0 ? 1 : 0;  // active low
  const char* edge = "-";
  // The first sample of a slot is logged with edge "-", even if Start is already held. After that
  // a repeat within the same sim is dropped, but a change within it is logged: pressed twice at
  // sim 10 gives one line, and a release at sim 10 gives another.
  if (s_diag.have[slot]) {
    const bool changed = start != s_diag.last_start[slot];
    if (sim == s_diag.last_sim[slot] && !changed) return;
    if (changed) edge = start ? "\xE2\x86\x93" : "\xE2\x86\x91";
  }
  const uint32_t n = ++s_diag.consumer_lines;
  std::fprintf(stderr,
               "tavrun: start-consumer n=%u mode=%s sim=%u slot=%d start=%d edge=%s buttons=%04x wall_ms=%u resim=%d\n",
               n, "offline", sim, slot, start, edge, buttons, static_cast<uint32_t>(psx_host_mono_ms()), 0);
  std::fflush(stderr);
  // Reached only for logged samples; a dropped repeat matches what is stored already.
  s_diag.last_sim[slot] = sim;
  s_diag.last_start[slot] = start;
  s_diag.have[slot] = 1;
}

}  // extern "C"
