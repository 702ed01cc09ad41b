// The offline answers of the session, rollback and scheduler interface and
// of the lobby interface: every caller must take its offline path.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include "netplay/netplay_lobby.h"
#include "netplay/netplay_session.h"

namespace {

// Pins down what the session, scheduler and lobby functions answer when no match can run. A table
// covers the plain queries, and further tests cover the failing start, the functions that write
// through pointers, and the lobby calls that report a missing client. Buffers and variables are
// filled with marker values first, so a test can tell a written output from one left alone. The
// seat check, the session BIOS and the lobby address still give real results. The address test
// changes the process environment and therefore clears its variable before and after.
TEST(NetplaySession, EveryQueryGivesItsOfflineAnswer) {
  struct Case {
    const char* name;
    // The wide signed return type lets int, unsigned and tick results go through one comparison,
    // with -1 still distinct from large unsigned values.
    std::function<long long()> call;
    long long want;
  };
  // Not all the answers are 0. The local slot and port are -1, which cannot be mistaken for index
  // 0. poll_admit gives 1, so a loop that waits for admission goes on, and sched_wire_for_sim
  // hands its argument back unchanged. The timeout of 1500 and the delay of 2 are fixed values a
  // caller may compute with.
  const Case cases[] = {
      {"active", [] { return psx_netplay_active(); }, 0},
      {"is_resimulating", [] { return psx_netplay_is_resimulating(); }, 0},
      {"is_running", [] { return psx_netplay_is_running(); }, 0},
      {"ice_failed", [] { return psx_netplay_ice_failed(); }, 0},
      {"is_spectator", [] { return psx_netplay_is_spectator(); }, 0},
      {"host_spectates", [] { return psx_netplay_host_spectates(); }, 0},
      {"local_slot", [] { return psx_netplay_local_slot(); }, -1},
      {"local_port", [] { return psx_netplay_local_port(); }, -1},
      {"input_player", [] { return psx_netplay_input_player(); }, 0},
      {"sim_tick", [] { return psx_netplay_sim_tick(); }, 0},
      {"content_note", [] { return psx_netplay_content_note(); }, 0},
      {"host_profile_register", [] { return psx_netplay_host_profile_register(); }, 0},
      {"host_profile_selection", [] { return psx_netplay_host_profile_selection(); }, 0},
      {"host_profile_failed", [] { return psx_netplay_host_profile_failed(); }, 0},
      {"host_profile_ready", [] { return psx_netplay_host_profile_ready(); }, 0},
      {"host_profile_initial_settlement", [] { return psx_netplay_host_profile_initial_settlement(); }, 0},
      {"direct_loopback_scope", [] { return psx_netplay_direct_loopback_scope(); }, 0},
      {"take_deferred_rb_sync", [] { return psx_netplay_take_deferred_rb_sync(); }, 0},
      {"seat_count", [] { return psx_netplay_seat_count(); }, 0},
      {"sim_pad", [] { return psx_netplay_sim_pad() != nullptr; }, 0},
      {"local_view_shed", [] { return psx_netplay_local_view_shed(); }, 0},
      {"ice_stash_from_lobby", [] { return psx_netplay_ice_stash_from_lobby(); }, 0},
      {"ice_stash_held", [] { return psx_netplay_ice_stash_held(); }, 0},
      {"cd_bisect_active", [] { return psx_netplay_cd_bisect_active(); }, 0},
      {"needs_local_sample", [] { return psx_netplay_needs_local_sample(); }, 0},
      {"peer_disconnected", [] { return psx_netplay_peer_disconnected(); }, 0},
      {"running_liveness_timeout_ms", [] { return psx_netplay_running_liveness_timeout_ms(); }, 1500},
      {"is_host", [] { return psx_netplay_is_host(); }, 0},
      {"request_save", [] { return psx_netplay_request_save(1); }, 0},
      {"request_load", [] { return psx_netplay_request_load(1); }, 0},
      {"in_load_barrier", [] { return psx_netplay_in_load_barrier(); }, 0},
      {"consume_load_apply_failed", [] { return psx_netplay_consume_load_apply_failed(); }, 0},
      {"poll_admit", [] { return psx_netplay_poll_admit(); }, 1},
      {"remote_lead", [] { return psx_netplay_remote_lead(); }, 0},
      {"input_delay", [] { return psx_netplay_input_delay(); }, 2},
      {"catchup_budget", [] { return psx_netplay_catchup_budget(); }, 0},
      {"resolved_through", [] { return psx_netplay_resolved_through(); }, 0},
      {"hash_confirm_through", [] { return psx_netplay_hash_confirm_through(); }, 0},
      {"rollback_mode", [] { return psx_netplay_rollback_mode(); }, 0},
      {"rb_boot_dig0_mismatch_since_ms", [] { return psx_netplay_rb_boot_dig0_mismatch_since_ms(); }, 0},
      {"rb_sticky_bb_pc", [] { return psx_netplay_rb_sticky_bb_pc(); }, 0},
      {"rb_tip_holding", [] { return psx_netplay_rb_tip_holding(); }, 0},
      {"rb_media_kf_busy", [] { return psx_netplay_rb_media_kf_busy(); }, 0},
      {"rb_fmv_media_active", [] { return psx_netplay_rb_fmv_media_active(); }, 0},
      {"rb_active", [] { return psx_netplay_rb_active(); }, 0},
      {"rb_is_resimulating", [] { return psx_netplay_rb_is_resimulating(); }, 0},
      {"rb_episode_target", [] { return psx_netplay_rb_episode_target(); }, 0},
      {"rb_confirmed_remaining", [] { return psx_netplay_rb_confirmed_remaining(); }, 0},
      {"rb_take_replay_ticks", [] { return psx_netplay_rb_take_replay_ticks(); }, 0},
      {"sched_wire_for_sim", [] { return np_sched_wire_for_sim(12345); }, 12345},
      {"sched_real_delay_enabled", [] { return np_sched_real_delay_enabled(); }, 1},
      {"sched_pre_admit", [] { return np_sched_pre_admit(); }, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(c.call(), c.want) << c.name;
  EXPECT_STREQ(psx_netplay_transport_name(), "none");
  EXPECT_STREQ(psx_netplay_host_profile_status(), "host_profile_netplay_unavailable");
  EXPECT_STREQ(np_sched_admit_stall_tag(), "");
}

TEST(NetplaySession, AStartAlwaysFailsAndLeavesNoSession) {
  PsxNetplayConfig cfg;
  psx_netplay_config_defaults(&cfg);
  // Set after the defaults are filled in, so that they cannot overwrite it. The start then fails
  // even though netplay is asked for, and not because it is switched off.
  cfg.enabled = 1;
  EXPECT_EQ(psx_netplay_start(&cfg), -1);
  EXPECT_EQ(psx_netplay_start(nullptr), -1);
  EXPECT_EQ(psx_netplay_active(), 0);
  // Shutdown and cold reset are called with no session running, and shutdown twice, so callers may
  // run their cleanup after a failed start.
  psx_netplay_shutdown();
  psx_netplay_cold_reset();
  psx_netplay_shutdown();
  EXPECT_EQ(psx_netplay_active(), 0);
}

TEST(NetplaySession, OutputsAreWrittenOnlyWhereTheAnswerSaysSo) {
  char stall[8];
  // The fill leaves no terminator in the buffer, so the comparison with "off" also depends on the
  // call writing one.
  std::memset(stall, 'x', sizeof stall);
  uint32_t sim = 7;
  int32_t lead = 7;
  psx_netplay_admit_wait_info(stall, 8, &sim, &lead);
  EXPECT_STREQ(stall, "off");
  EXPECT_EQ(sim, 0u);
  EXPECT_EQ(lead, 0);
  // A size of 1 has room for the terminator only, so the text becomes empty. The two null outputs
  // must be skipped.
  psx_netplay_admit_wait_info(stall, 1, nullptr, nullptr);
  EXPECT_STREQ(stall, "");
  // The counters are set again to show that a null text buffer does not keep them from being
  // zeroed.
  sim = lead = 9;
  psx_netplay_admit_wait_info(nullptr, 8, &sim, &lead);
  EXPECT_EQ(sim, 0u);
  EXPECT_EQ(lead, 0);

  // The answer is 0, yet the word is written. Pad bits are active low on the PlayStation, so
  // 0xFFFF means no button is held, while the initial 0 would read as every button pressed.
  uint16_t w = 0;
  EXPECT_EQ(psx_netplay_live_pad_buttons(&w), 0);
  EXPECT_EQ(w, 0xFFFF);

  // Here the outputs must stay as they were: 5 + 6 + 7 is still 18 after the call, and in the next
  // check 3 + 4 is still 7.
  uint32_t t = 5, l = 6, r = 7;
  EXPECT_EQ(psx_netplay_input_desync(&t, &l, &r), 0);
  EXPECT_EQ(t + l + r, 18u);
  uint8_t a = 3, b = 4;
  EXPECT_EQ(psx_netplay_local_view(1, 2, &a, &b), 0);
  EXPECT_EQ(a + b, 7);

  // Two bytes hold one character and the terminator, so only the first letter of the text fits.
  char diag[2] = {'x', 'x'};
  psx_netplay_link_diag(diag, sizeof diag);
  EXPECT_STREQ(diag, "o");

  // The reason pointer is replaced when one is passed. The second call shows that it may be null
  // and that the answer stays 1.
  const char* why = "untouched";
  EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, &why), 1);
  EXPECT_STREQ(why, "stub");
  EXPECT_EQ(np_sched_on_remote_miss(1, 2, 3, 4, 5, nullptr), 1);

  // The 0xA5 pattern makes each source register non-zero, so a copied register stands out against
  // the cleared destination. The program counter must come out as 0 although the source holds the
  // pattern there, so the copy is not a plain one.
  CPUState src;
  std::memset(&src, 0xA5, sizeof src);
  CPUState dst;
  std::memset(&dst, 0, sizeof dst);
  psx_netplay_rb_cpu_for_present_digest(&dst, &src);
  EXPECT_EQ(dst.pc, 0u);
  EXPECT_EQ(dst.gpr[5], src.gpr[5]);
  psx_netplay_rb_cpu_for_present_digest(nullptr, &src);
  // The recovery answers 0 and must then leave the caller's value alone, even though dst has a
  // program counter of 0 here.
  uint32_t pc = 0x1234;
  EXPECT_EQ(psx_netplay_rb_recover_null_pc(&dst, &pc), 0);
  EXPECT_EQ(pc, 0x1234u);
}

TEST(NetplayLobby, NoLobbyClientAnswers) {
  // Ten bytes take nine characters and the terminator, which is why the sentence ends at "buil".
  // The larger buffer below shows the whole of it.
  char buf[10];
  EXPECT_EQ(psx_lobby_replay_room("room", buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "this buil");
  char whole[64];
  EXPECT_EQ(psx_lobby_ingest_record("x", whole, sizeof whole), -1);
  EXPECT_STREQ(whole, "this build has no lobby client");
  EXPECT_EQ(psx_lobby_connect("wss://example.invalid/"), -1);
  EXPECT_EQ(psx_lobby_set_ready(nullptr), -1);
  EXPECT_EQ(psx_lobby_connected(), 0);
  EXPECT_EQ(psx_lobby_list_count(), 0);
  EXPECT_EQ(psx_lobby_handoff_active(), 0);
  EXPECT_STREQ(psx_lobby_display_name(), "");
  EXPECT_STREQ(psx_lobby_game_version(), "0.1.0");
  EXPECT_EQ(psx_lobby_spectator_slot_base(), 64);
  // Stops the test on a null pointer, because the next line reads through it.
  ASSERT_NE(psx_lobby_match_caps(), nullptr);
  EXPECT_EQ(psx_lobby_match_caps()->valid, 0u);
  EXPECT_EQ(psx_lobby_join_info()->valid, 0u);
  EXPECT_EQ(psx_lobby_join_info()->ice_hub, 0u);
  // The key exists in the JSON, but the lookup still answers 0, and it empties the output so that
  // no old text remains.
  char out[8] = "x";
  EXPECT_EQ(psx_lobby_json_str("{\"a\":\"b\"}", "a", out, sizeof out), 0);
  EXPECT_STREQ(out, "");
}

TEST(NetplayLobby, SeatsAndTheSessionBios) {
  // Seats 0 to 7 are valid. The cast of -1 below becomes 4294967295, so a negative seat is refused
  // by the same upper bound.
  for (uint32_t s = 0; s < 8; ++s) EXPECT_EQ(psx_lobby_seat_valid(s), 1) << s;
  EXPECT_EQ(psx_lobby_seat_valid(8), 0);
  EXPECT_EQ(psx_lobby_seat_valid(static_cast<uint32_t>(-1)), 0);

  // "openbios" needs nine bytes with its terminator, so eight are too few. The call must then fail
  // without writing a cut token or changing kind.
  char small[8];
  std::memset(small, 'q', sizeof small);
  int kind = 5;
  EXPECT_EQ(psx_lobby_settle_session_bios(small, sizeof small, &kind, nullptr, 0), -1);
  // Compared by length, because the buffer holds no terminator and a string comparison would read
  // past its end.
  EXPECT_EQ(std::string(small, 8), std::string(8, 'q'));
  EXPECT_EQ(kind, 5);
  // Exactly large enough for the token. On success the reason text is emptied as well, which the
  // initial "bad" makes visible.
  char token[9];
  char why[4] = "bad";
  EXPECT_EQ(psx_lobby_settle_session_bios(token, sizeof token, &kind, why, sizeof why), 0);
  EXPECT_STREQ(token, "openbios");
  EXPECT_EQ(kind, 0);
  EXPECT_STREQ(why, "");
}

// Sign-in names and relay credentials would travel over the lobby
// connection, so only wss:// addresses are handed out.
TEST(NetplayLobby, TheLobbyAddressIsAlwaysWss) {
  // Clears a value inherited from the shell that runs the tests, so that the next line really gets
  // the built-in address.
  unsetenv("PSX_NET_LOBBY_URL");
  const std::string built_in = psx_lobby_default_url();
  EXPECT_EQ(built_in.rfind("wss://", 0), 0u);
  EXPECT_NE(built_in.find(":8765"), std::string::npos);
  // An empty variable counts as unset and gives the built-in address.
  setenv("PSX_NET_LOBBY_URL", "", 1);
  EXPECT_EQ(psx_lobby_default_url(), built_in);
  setenv("PSX_NET_LOBBY_URL", "wss://lobby.example.org:9000/play", 1);
  EXPECT_STREQ(psx_lobby_default_url(), "wss://lobby.example.org:9000/play");
  // Refused are the unencrypted scheme, an address with no scheme, an upper-case scheme with a
  // single slash, and a scheme with no host after it. Each falls back to the built-in address and
  // says so on stderr.
  for (const char* refused : {"ws://lobby.example.org:8765/", "lobby.example.org", "WSS:/x", "wss://"}) {
    setenv("PSX_NET_LOBBY_URL", refused, 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(psx_lobby_default_url(), built_in) << refused;
    EXPECT_NE(testing::internal::GetCapturedStderr().find("must begin with wss://"), std::string::npos) << refused;
  }
  // The environment belongs to the whole process, so a value left behind would reach tests that
  // run later.
  unsetenv("PSX_NET_LOBBY_URL");
}

}  // namespace
