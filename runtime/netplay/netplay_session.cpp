// The session interface of this build. There is no netplay library, so no
// session ever starts: every entry point gives the offline answer, keeps no
// state and takes no lock (psx_netplay_active and psx_netplay_is_resimulating
// sit on per-draw and per-safe-point paths; the core answers those).
#include "netplay/netplay_session.h"

#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "netplay/netplay_texts.h"

extern "C" {

// ---- Session ----

int psx_netplay_is_running(void) { return 0; }
// A literal, so the pointer is never null and stays valid for the whole run.
const char* psx_netplay_transport_name(void) { return "none"; }
int psx_netplay_ice_failed(void) { return 0; }
void psx_netplay_diag_tick(void) {}
int psx_netplay_is_spectator(void) { return 0; }
int psx_netplay_host_spectates(void) { return 0; }
// -1 lies outside the slot and port indexes, so it cannot be taken for slot 0 or port 0.
int psx_netplay_local_slot(void) { return -1; }
int psx_netplay_local_port(void) { return -1; }
int psx_netplay_input_player(void) { return 0; }
uint32_t psx_netplay_sim_tick(void) { return 0; }
int psx_netplay_content_note(void) { return 0; }
int psx_netplay_host_profile_register(void) { return 0; }
// A fixed status key instead of an empty string, which lets the unavailable state be told apart
// from a profile that has not reported yet.
const char* psx_netplay_host_profile_status(void) { return "host_profile_netplay_unavailable"; }
int psx_netplay_host_profile_selection(void) { return 0; }
int psx_netplay_host_profile_failed(void) { return 0; }
int psx_netplay_host_profile_ready(void) { return 0; }
int psx_netplay_host_profile_initial_settlement(void) { return 0; }
int psx_netplay_direct_loopback_scope(void) { return 0; }
int psx_netplay_take_deferred_rb_sync(void) { return 0; }
int psx_netplay_seat_count(void) { return 0; }
// No pad exists, so the caller has to test for null before it reads through this pointer.
void* psx_netplay_sim_pad(void) { return nullptr; }
void psx_netplay_present_local_view(void) {}
void psx_netplay_local_view_clear(void) {}
int psx_netplay_local_view_shed(void) { return 0; }
// Returns 0 without touching either buffer, so their contents mean nothing unless the caller set
// them beforehand.
int psx_netplay_local_view(uint32_t, uint32_t, uint8_t*, uint8_t*) { return 0; }
// Nothing of the configuration is kept: a start always fails here.
int psx_netplay_start(const PsxNetplayConfig*) { return -1; }
// This and the next two calls agree with each other: nothing can be stashed, nothing is held, and
// a discard has nothing to release.
int psx_netplay_ice_stash_from_lobby(void) { return 0; }
int psx_netplay_ice_stash_held(void) { return 0; }
void psx_netplay_ice_stash_discard(void) {}
void psx_netplay_shutdown(void) {}
void psx_netplay_cold_reset(void) {}
// The pad sample is dropped without being read, so a null pointer is harmless here.
void psx_netplay_stage_local(const struct PsxNetPad*) {}
void psx_netplay_pad_trace_dev(const struct PsxNetPad*, int) {}
void psx_netplay_on_rb_snap_loaded(void) {}
void psx_netplay_hc_fork_recovery_restart(void) {}
void psx_netplay_hc_fork_recovery_clear(void) {}
void psx_netplay_cd_bisect_arm(void) {}
int psx_netplay_cd_bisect_active(void) { return 0; }
int psx_netplay_needs_local_sample(void) { return 0; }

// The output is filled even though 0 reports no live pad. A caller that ignores the result still
// sees all sixteen buttons released; a zero word would read as all of them pressed.
int psx_netplay_live_pad_buttons(uint16_t* out) {
  if (out) *out = 0xFFFF;  // active low: nothing pressed
  return 0;
}

// The three outputs are not written. Their values are meaningful only after a nonzero answer,
// which never comes here.
int psx_netplay_input_desync(uint32_t*, uint32_t*, uint32_t*) { return 0; }
int psx_netplay_peer_disconnected(void) { return 0; }
void psx_netplay_touch_peer_liveness(void) {}
// A real duration although no peer exists. A zero here would make a plain elapsed-time comparison
// expire at once.
int psx_netplay_running_liveness_timeout_ms(void) { return 1500; }
void psx_netplay_bind_guest_saves(void) {}
int psx_netplay_is_host(void) { return 0; }
// Save and load requests are both turned down with 0, and psx_netplay_in_load_barrier stays 0 to
// match, so no load is ever left pending.
int psx_netplay_request_save(int) { return 0; }
int psx_netplay_request_load(int) { return 0; }
int psx_netplay_in_load_barrier(void) { return 0; }
int psx_netplay_consume_load_apply_failed(void) { return 0; }
void psx_netplay_pump(void) {}
// Answers 1 where its neighbours answer 0: the frame is admitted. With 0, a loop that waits here
// for admission would never go on.
int psx_netplay_poll_admit(void) { return 1; }
void psx_netplay_finish_frame(void) {}
int psx_netplay_remote_lead(void) { return 0; }
// A constant, not a measured or configured delay; nothing in this file reads it.
int psx_netplay_input_delay(void) { return 2; }
int psx_netplay_catchup_budget(void) { return 0; }
void psx_netplay_catchup_consume_frame(void) {}
// Returns at once whatever the timeout, so a loop built around it must not count on it to pass
// time.
void psx_netplay_wait_recv(int) {}

void psx_netplay_link_diag(char* buf, size_t size) {
  if (buf && size > 0) std::snprintf(buf, size, "%s", "off");
}

// Each output is optional by itself, and those given are set, so the caller never reads stale
// figures. The text matches that of psx_netplay_link_diag.
void psx_netplay_admit_wait_info(char* stall, size_t size, uint32_t* sim, int32_t* lead) {
  if (stall && size > 0) std::snprintf(stall, size, "%s", "off");
  if (sim) *sim = 0;
  if (lead) *lead = 0;
}

void psx_netplay_bind_cpu(CPUState*) {}
// Both tick limits stay at 0, in line with psx_netplay_sim_tick, so no tick counts as resolved
// ahead of the simulation.
uint32_t psx_netplay_resolved_through(void) { return 0; }
uint32_t psx_netplay_hash_confirm_through(void) { return 0; }
int psx_netplay_rollback_mode(void) { return 0; }

// ---- Rollback engine ----

int psx_netplay_rb_top_level_resume_active(void) { return 0; }
// The rollback answers must stay consistent: no rewind begins, none is active and no replay ticks
// are owed. Changing one of them alone would describe a rewind that the others deny.
int psx_netplay_rb_begin_rewind(void) { return 0; }
int psx_netplay_rb_tip_extend(void) { return 0; }
int psx_netplay_rb_rewind_suppressed(void) { return 0; }
int psx_netplay_rb_fmv_defer_rewind(void) { return 0; }
int psx_netplay_rb_fmv_media_active(void) { return 0; }
int psx_netplay_rb_lockstep_no_invent(void) { return 0; }
int psx_netplay_rb_fmv_settle_active(void) { return 0; }
int psx_netplay_rb_fmv_desync_hold(void) { return 0; }
int psx_netplay_rb_post_fmv_heal_eligible(void) { return 0; }
int psx_netplay_rb_fmv_episode_unsafe(void) { return 0; }
int psx_netplay_rb_media_kf_probe_match(void) { return 0; }
int psx_netplay_rb_media_kf_on_ready(void) { return 0; }
int psx_netplay_rb_media_kf_busy(void) { return 0; }
int psx_netplay_rb_take_promote_sweep(void) { return 0; }
int psx_netplay_rb_fmv_unlock_grace_active(void) { return 0; }
int psx_netplay_rb_boot_dig0_gate(void) { return 0; }
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void) { return 0; }
int psx_netplay_rb_active(void) { return 0; }
int psx_netplay_rb_is_resimulating(void) { return 0; }
int psx_netplay_rb_tip_holding(void) { return 0; }
uint32_t psx_netplay_rb_episode_target(void) { return 0; }
int psx_netplay_rb_tip_hold_invent_slack(void) { return 0; }
int psx_netplay_rb_tip_hold_rereplay_pending(void) { return 0; }
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void) { return 0; }
int psx_netplay_rb_tip_runway(void) { return 0; }
int psx_netplay_rb_ignore_peer_frame_commit(void) { return 0; }
int psx_netplay_rb_abort_resim_core_mismatch(void) { return 0; }
int psx_netplay_rb_load_pending(void) { return 0; }
int psx_netplay_rb_baseline_fork_cap(void) { return 0; }
// Not the counterpart of psx_netplay_poll_admit, which answers 1. Here 0 says that the rollback
// engine admitted nothing.
int psx_netplay_rb_try_admit(void) { return 0; }
uint32_t psx_netplay_rb_confirmed_frontier(void) { return 0; }
uint32_t psx_netplay_rb_confirmed_remaining(void) { return 0; }
uint32_t psx_netplay_rb_episode_count(void) { return 0; }
// A take call would normally hand over a count and clear it; with nothing counted, repeated calls
// keep giving 0 and agree with the total below.
uint32_t psx_netplay_rb_take_replay_ticks(void) { return 0; }
uint32_t psx_netplay_rb_replay_ticks_total(void) { return 0; }
int psx_netplay_rb_phase(void) { return 0; }
uint32_t psx_netplay_rb_snap_count(void) { return 0; }
uint32_t psx_netplay_rb_sticky_bb_pc(void) { return 0; }
uint32_t psx_netplay_rb_rtt_estimate_ms(void) { return 0; }
void psx_netplay_rb_bind(void) {}
void psx_netplay_rb_start(void) {}
void psx_netplay_rb_shutdown(void) {}
void psx_netplay_rb_cold_reset(void) {}
void psx_netplay_rb_poll(void) {}
void psx_netplay_rb_flush_resume(void) {}
void psx_netplay_rb_request_snap(void) {}
void psx_netplay_rb_clear_fmv_desync_hold(void) {}
void psx_netplay_rb_request_post_fmv_heal_kf(void) {}
void psx_netplay_rb_poll_replay_stall(void) {}
void psx_netplay_rb_pump(void) {}
void psx_netplay_rb_boot_dig0_note_local(void) {}
void psx_netplay_rb_boot_dig0_note_peer(void) {}
void psx_netplay_rb_tip_hold_block_quiet(void) {}
void psx_netplay_rb_finish_frame(void) {}
void psx_netplay_rb_ownership_step(void) {}

// Does real work even without a session. It makes a whole-structure copy with pc cleared, so two
// states that differ only in pc become equal for a digest. The source stays as it was, and if
// either pointer is null dst is left untouched. The two must not overlap, because memcpy does not
// allow that.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src) {
  if (!dst || !src) return;
  std::memcpy(dst, src, sizeof *dst);
  dst->pc = 0;
}

// ---- Frame scheduler ----

uint32_t np_sched_wire_for_sim(uint32_t sim) { return sim; }
// The only scheduler switch that reads as on; wire ticks still equal simulation ticks, since
// np_sched_wire_for_sim returns its argument.
int np_sched_real_delay_enabled(void) { return 1; }
int np_sched_pre_admit(void) { return 0; }

// Ignores the ticks and always answers 1. The reason is a literal, so the caller may keep the
// pointer but must not free or change it.
int np_sched_on_remote_miss(uint32_t, uint32_t, int32_t, int32_t, int32_t, const char** why) {
  if (why) *why = "stub";
  return 1;
}

// Empty instead of null, so it can go straight into a formatted line.
const char* np_sched_admit_stall_tag(void) { return ""; }
void np_sched_bind(void) {}
void np_sched_reset_session(void) {}
void np_sched_sync_delay_from_session(void) {}
void np_sched_note_remote_hit(void) {}
void np_sched_post_admit(void) {}
void np_sched_set_admit_stall(void) {}
void np_sched_clear_admit_stall(void) {}
void np_sched_note_mispredict(void) {}
void np_sched_note_episode_boundary(void) {}
void psx_netplay_timesync_on_episode_boundary(void) {}
void np_sched_arm_absurd_invent_catchup(void) {}

// ---- Start failure ----

const char* netplay_start_failure(int code, const PsxNetplayConfig* cfg) {
  // Static because its address is returned. The next call overwrites the sentence, so a caller
  // that needs it longer must copy it.
  static char why[192];
  char detail[160] = "";
  // The 0 for netplay_built makes the text function return its no-netplay sentence before it looks
  // at the code, so each failure code gives the same text. The code itself appears only in the log
  // line.
  netplay_start_failure_text(code, 0, cfg ? cfg->bind : nullptr, cfg ? cfg->peer : nullptr, -1, 0, detail, why,
                             sizeof why);
  const bool has_detail = detail[0] != '\0';
  // The three escaped bytes are the UTF-8 form of a dash. The space after them matters: a hex
  // escape takes in every hex digit that follows. Without a configuration the slot prints as 0 and
  // both addresses as empty.
  psx_log_problem("tavrun: netplay start failed (%d) \xE2\x80\x94 %s%s%s%s (slot=%d bind=%s peer=%s)", code, why,
                  has_detail ? " [system: " : "", detail, has_detail ? "]" : "", cfg ? cfg->slot : 0,
                  cfg ? cfg->bind : "", cfg ? cfg->peer : "");
  return why;
}

}  // extern "C"
