// Match ends as the front end handles them.
#include "app/netplay_frontend.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/frame_pacing.h"
#include "app/startup.h"
#include "core/scheduler.h"
#include "debug/run_report.h"
#include "netplay/netplay_session.h"
#include "netplay/netplay_texts.h"

const char* g_netplay_exit_reason_text = nullptr;
int g_netplay_from_lobby = 0;

void netplay_soft_exit(const char* reason) {
  const char* key = reason ? reason : "";
  // A peer that left while the boot digests disagreed left because the
  // consoles started differently; that is the sentence the player needs.
  if (!std::strcmp(key, "netplay_peer_disconnect") && psx_netplay_rb_boot_dig0_mismatch_since_ms() != 0)
    key = "netplay_boot_mismatch";
  g_netplay_exit_reason_text = netplay_exit_reason_text(key);
  psx_crash_trace_set_exit_origin(key);
  if (g_netplay_vsync_forced_off) {
    g_netplay_vsync_forced_off = 0;
    apply_present_cadence();
  }
  psx_netplay_shutdown();
  if (g_netplay_from_lobby) {
    std::printf("tavrun: netplay ended (%s) \xE2\x80\x94 returning to lobby\n", key);
    std::fflush(stdout);
    psx_request_return_to_lobby();
    return;
  }
  if (g_netplay_exit_reason_text) std::fprintf(stderr, "tavrun: %s\n", g_netplay_exit_reason_text);
  shutdown_runtime();
  std::exit(0);
}
