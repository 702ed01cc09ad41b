// The admission loop, the host-layer pad conversion, the present-gap
// recorder and the held present. Time comes from the installed host table
// (SDL milliseconds in the program, a test's own clock in tests).
#include "netplay/netplay_admit.h"

#include <atomic>
#include <cstdio>
#include <cstring>

#include "base/host_time.h"
#include "base/log.h"
#include "config/env_switches.h"
#include "netplay/netplay_lobby.h"
#include "netplay/netplay_session.h"
#include "netplay/netplay_texts.h"
#include "netplay_internal.h"

namespace {

// Holds a frame back until the netplay session admits it, and repaints the last picture during
// some of those waits. Each turn of the loop pumps the session, tests the reasons to end the
// match, reports progress and then asks for admission. Beside it stand the conversion of host pad
// state into a PlayStation pad frame and the list of gaps between presents. The clocks and
// callbacks come from two host tables set from outside; the reset clears cached settings and times
// but leaves those tables installed.
constexpr uint32_t kStallDefaultMs = 20000;
constexpr uint32_t kStallMinMs = 2000;
constexpr uint32_t kStallMaxMs = 600000;
constexpr uint64_t kLinkTimeoutMs = 89999;  // a wait longer than this ends the match
constexpr uint64_t kProgressMs = 2000;
constexpr uint32_t kBootMismatchGraceMs = 3000;

std::atomic<const NetplayAdmitHost*> s_admit_host{nullptr};
std::atomic<const NetplayPresentHost*> s_present_host{nullptr};

uint32_t s_stall_limit = 0;  // 0: not read yet
// -1 means the environment has not been read yet.
int s_timing_enabled = -1;
uint64_t s_present_last_ms = 0;
uint32_t s_present_gaps_ms[128];
uint32_t s_present_gaps_n = 0;
uint64_t s_hold_last_ms = 0;

bool timing_on() {
  if (s_timing_enabled < 0) s_timing_enabled = psx_env_on(psx_env_value(PSX_ENV_NETPLAY_TIMING)) ? 1 : 0;
  return s_timing_enabled == 1;
}

const char* stall_text(const char* s) { return s[0] ? s : "?"; }

// Ends the match; true when the loop must leave (the process returns to
// the lobby).
bool end_match(const NetplayAdmitHost* h, const char* reason) {
  // Without a soft_exit callback, or when it returns 0, the match is not ended and the loop keeps
  // waiting.
  return h->soft_exit && h->soft_exit(h->user, reason) != 0;
}

// Logs before asking the host, so the line appears whether or not the host agrees to leave.
bool stall_exit(const NetplayAdmitHost* h, const char* what, const char* reason) {
  char stall[96];
  uint32_t sim = 0;
  int32_t lead = 0;
  psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
  psx_log_problem("tavrun: netplay %s timeout sim=%u stall=%s lead=%d \xE2\x80\x94 returning to lobby", what, sim,
                  stall_text(stall), lead);
  return end_match(h, reason);
}

// The PlayStation bit of each SDL gamepad button; 5 (guide) has none.
constexpr uint16_t kSdlToPsx[15] = {0x4000, 0x2000, 0x8000, 0x1000, 0x0001, 0,      0x0008, 0x0002,
                                    0x0004, 0x0400, 0x0800, 0x0010, 0x0040, 0x0080, 0x0020};

}  // namespace

void netplay_admit_reset(void) {
  s_stall_limit = 0;
  s_timing_enabled = -1;
  s_present_last_ms = 0;
  s_present_gaps_n = 0;
  s_hold_last_ms = 0;
}

extern "C" {

// A value out of range is not clamped: "1999" gives the default of 20000, not 2000.
uint32_t netplay_admit_stall_limit_ms(const char* value) {
  long long n = 0;
  if (value && psx_netplay_parse_number(value, kStallMinMs, kStallMaxMs, &n)) return static_cast<uint32_t>(n);
  return kStallDefaultMs;
}

// 0 can stand for "not read" because no accepted limit is below 2000.
uint32_t netplay_admit_stall_limit(void) {
  if (s_stall_limit == 0) s_stall_limit = netplay_admit_stall_limit_ms(psx_env_value(PSX_ENV_NET_ADMIT_STALL_MS));
  return s_stall_limit;
}

void netplay_set_admit_host(const NetplayAdmitHost* host) { s_admit_host = host; }

int netplay_barrier_admit(int) {
  // Loaded once per call, so a table installed during a wait takes effect at the next call, and
  // the old one must stay valid until then.
  const NetplayAdmitHost* h = s_admit_host.load();
  if (!psx_netplay_active() || !h || !h->now_ms) return 1;
  const uint64_t start = h->now_ms(h->user);
  uint64_t progress = start;
  uint64_t lead_clock = 0;
  bool lead_set = false;
  int32_t lead_max = 0;
  static int desync_logged = 0;
  for (int turn = 0;; ++turn) {
    const uint64_t now = h->now_ms(h->user);
    const bool running = psx_netplay_is_running() != 0;
    const bool barrier = psx_netplay_in_load_barrier() != 0;
    if (running) {
      // Only the lead is wanted here, so a tiny text buffer will do.
      char stall[8];
      uint32_t sim = 0;
      int32_t lead = 0;
      psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
      // The stall clock restarts when the lead passes its highest value so far, not whenever it
      // moves. Leads of 2, 3, 2, 3 restart it at the first 3 and not at the second. This test must
      // come before lead_max is raised, or it could never see growth.
      if (!lead_set || (turn > 0 && lead > lead_max)) lead_clock = now;
      if (!lead_set || lead > lead_max) lead_max = lead;
      lead_set = true;
    }
    psx_netplay_pump();
    if (turn == 0) psx_netplay_touch_peer_liveness();
    if (running && !barrier) (void)psx_netplay_running_liveness_timeout_ms();

    if (psx_netplay_peer_disconnected() && end_match(h, "netplay_peer_disconnect")) return 0;
    // This check runs on the process clock, cut to 32 bits, and not on the host table's time in
    // now.
    if (netplay_boot_mismatch_final(psx_netplay_rb_boot_dig0_mismatch_since_ms(),
                                    static_cast<uint32_t>(psx_host_mono_ms()), kBootMismatchGraceMs)) {
      psx_log_problem("tavrun: netplay boot digest mismatch held %u ms \xE2\x80\x94 returning to lobby",
                      kBootMismatchGraceMs);
      if (end_match(h, "netplay_boot_mismatch")) return 0;
    }
    if (psx_netplay_consume_load_apply_failed() && end_match(h, "netplay_load_failed")) return 0;
    // A state barrier and a link still coming up are both timed from the start of this call. A
    // running session is timed from the last growth of its lead, against the configurable limit.
    if (barrier && now - start > kLinkTimeoutMs && stall_exit(h, "state barrier", "netplay_load_stall")) return 0;
    if (!running && !barrier && now - start > kLinkTimeoutMs && stall_exit(h, "link stall", "netplay_link_stall"))
      return 0;
    if (running && !barrier && lead_set && now - lead_clock >= netplay_admit_stall_limit() &&
        stall_exit(h, "admit stall", "netplay_admit_stall"))
      return 0;

    if (now - progress >= kProgressMs) {
      char stall[96];
      uint32_t sim = 0;
      int32_t lead = 0;
      psx_netplay_admit_wait_info(stall, sizeof stall, &sim, &lead);
      const uint64_t since = running && lead_set ? lead_clock : start;
      psx_log_problem("tavrun: netplay admit waiting sim=%u stall=%s lead=%d (%llums%s)", sim, stall_text(stall), lead,
                      static_cast<unsigned long long>(now - since), running ? "" : ", linking");
      if (!running) {
        char diag[320];
        psx_netplay_link_diag(diag, sizeof diag);
        psx_log_problem("tavrun: netplay link not up: %s", diag);
      }
      progress = now;
    }
    psx_lobby_pump();

    uint32_t tick = 0, local = 0, remote = 0;
    // While the desync lasts, the poll below is skipped and no frame is admitted, but the exit
    // tests above still run each turn. The flag is static, so the message appears once until a
    // later admission clears it.
    if (psx_netplay_input_desync(&tick, &local, &remote)) {
      if (!desync_logged) {
        std::printf("tavrun: netplay INPUT desync tick=%u local=%08x remote=%08x \xE2\x80\x94 stalled\n", tick, local,
                    remote);
        std::fflush(stdout);
        desync_logged = 1;
      }
      psx_netplay_wait_recv(16);
      continue;
    }
    if (psx_netplay_poll_admit()) {
      desync_logged = 0;
      return 1;
    }
    psx_netplay_rb_flush_resume();
    if (h->pump) h->pump(h->user);
    // This may be called on each turn because the tick itself limits how often it presents.
    if (psx_netplay_rb_tip_holding() || psx_netplay_rb_media_kf_busy() ||
        (psx_netplay_rb_fmv_media_active() && psx_netplay_rb_active() && !psx_netplay_rb_is_resimulating()))
      netplay_hold_last_present_tick();
    psx_netplay_wait_recv(1);
  }
}

uint16_t netplay_sdl_button_bit(int sdl_button) {
  return sdl_button >= 0 && sdl_button < 15 ? kSdlToPsx[sdl_button] : 0;
}

// Buttons are active low: a clear bit is a pressed button. The port decides whether the sticks go
// through as sticks, act as the d-pad or are centred.
NetplayPadFrame netplay_host_layer_frame(uint16_t buttons, const uint8_t sticks[4], int neutral, int analog,
                                         uint32_t claimed_buttons, const NetplayPadPort* port) {
  NetplayPadFrame f{};
  f.buttons = buttons;
  // Setting a bit releases the button, so the game does not see buttons the host has claimed.
  // Claimed button 0 sets 0x4000.
  for (int b = 0; b < 15; ++b)
    if (claimed_buttons & (1u << b)) f.buttons |= kSdlToPsx[b];
  // A missing port acts as an all-zero one, which ends up as type 1 with the sticks passed
  // through.
  const NetplayPadPort none{};
  const NetplayPadPort& p = port ? *port : none;
  int mode = p.live_mode;
  bool is_analog = false;
  bool dpad = !analog;
  if (mode != 0) {
    // A live mode counts only with this flag set; otherwise the configured type decides below.
    if (p.sio_analog_or_config) {
      is_analog = true;
      dpad = false;
    } else {
      mode = 0;
    }
  }
  if (mode == 0 && (!p.on_multitap || p.multitap_analog)) {
    // Configured type 2 gives mode 0, where the analog argument chooses between sticks and d-pad.
    // Other types give mode 1 and turn the d-pad conversion off.
    mode = p.configured_type != 2 ? 1 : 0;
    is_analog = analog || mode;
    dpad = dpad && p.configured_type == 2;
  }
  const uint8_t x = sticks ? sticks[0] : 0x80, y = sticks ? sticks[1] : 0x80;
  if (dpad) {
    // Values 116 to 140 are the dead zone around the centre of 128. This runs after the claimed
    // buttons are released, so a stick can still press a claimed direction.
    if (x > 140) f.buttons &= static_cast<uint16_t>(~0x0020);
    if (x <= 115) f.buttons &= static_cast<uint16_t>(~0x0080);
    if (y > 140) f.buttons &= static_cast<uint16_t>(~0x0040);
    if (y <= 115) f.buttons &= static_cast<uint16_t>(~0x0010);
    std::memset(f.sticks, 0x80, 4);
    f.type = 0;
  } else if (is_analog) {
    if (sticks) std::memcpy(f.sticks, sticks, 4);
    else std::memset(f.sticks, 0x80, 4);
    f.type = static_cast<uint8_t>(mode);
  } else {
    std::memset(f.sticks, 0x80, 4);
    f.type = 0;
  }
  f.flags = 1;
  // Neutral input keeps the type and flags, so the pad goes idle without changing its kind.
  if (neutral) {
    f.buttons = 0xFFFF;
    std::memset(f.sticks, 0x80, 4);
  }
  return f;
}

void netplay_set_present_host(const NetplayPresentHost* host) { s_present_host = host; }

uint32_t netplay_hold_period_ms(double frame_period_ms) {
  double r = frame_period_ms + 0.5;
  if (!(r >= 8.0)) return 8;  // also NaN
  if (r >= 33.0) return 33;
  return static_cast<uint32_t>(r);
}

// Returns the time of the last held present. It returns 0 without a host clock or when the
// callback reports 0; a negative report leaves the old time standing.
uint64_t netplay_hold_last_present_tick(void) {
  const NetplayPresentHost* h = s_present_host.load();
  if (!h || !h->now_ms) return 0;
  const uint64_t now = h->now_ms(h->user);
  const uint32_t period = netplay_hold_period_ms(h->frame_period_ms ? h->frame_period_ms(h->user) : 0.0);
  // A clock that has stepped back fails the second test, so the subtraction cannot wrap and a new
  // present is tried.
  if (s_hold_last_ms && s_hold_last_ms <= now && now - s_hold_last_ms < period) return s_hold_last_ms;
  const int shown = h->present_hold ? h->present_hold(h->user) : -1;
  if (shown == 0) return 0;
  if (shown < 0) return s_hold_last_ms;
  netplay_note_present();
  // 0 means nothing presented yet, so a present at time 0 is stored as 1.
  s_hold_last_ms = now ? now : 1;
  return s_hold_last_ms;
}

void netplay_note_present(void) {
  const NetplayPresentHost* h = s_present_host.load();
  if (!psx_netplay_active() || !timing_on() || !h || !h->now_ms) return;
  const uint64_t now = h->now_ms(h->user);
  // The first present has no gap. Once 128 gaps are stored later ones are dropped, so the list
  // keeps the earliest.
  if (s_present_last_ms && s_present_last_ms <= now && s_present_gaps_n < 128)
    s_present_gaps_ms[s_present_gaps_n++] = static_cast<uint32_t>(now - s_present_last_ms);
  s_present_last_ms = now ? now : 1;
}

size_t netplay_present_gaps(const uint32_t** gaps) {
  if (gaps) *gaps = s_present_gaps_ms;
  return s_present_gaps_n;
}

}  // extern "C"
