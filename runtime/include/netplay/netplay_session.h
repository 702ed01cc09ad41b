// The session, rollback-engine and frame-scheduler interface the rest of
// the runtime talks to. This build has no transport, rollback engine or
// scheduler: each entry point gives the answer that sends its caller down
// the offline path (no session, not re-simulating, no slot, every frame
// admitted at once, nothing to wait for). Each is its own function so that
// a real session can later stand behind the same names. Every entry point
// may be called from any thread; none blocks, none keeps state.
//
// psx_netplay_active, psx_netplay_is_resimulating, psx_netplay_poll_snap and
// psx_netplay_rb_recover_null_pc are the machine's own queries
// (core/netplay_hooks.h), answered 0 while no hook table is installed.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "core/netplay_hooks.h"
#include "netplay/netplay.h"
#include "psx_cpu.h"

#ifdef __cplusplus
extern "C" {
#endif

struct PsxNetPad;

// ---- Session ----
int psx_netplay_is_running(void);
int psx_netplay_ice_failed(void);
void psx_netplay_diag_tick(void);
int psx_netplay_is_spectator(void);
int psx_netplay_host_spectates(void);
int psx_netplay_local_slot(void);
int psx_netplay_local_port(void);
int psx_netplay_input_player(void);
int psx_netplay_content_note(void);
int psx_netplay_host_profile_register(void);
const char* psx_netplay_host_profile_status(void);
int psx_netplay_host_profile_selection(void);
int psx_netplay_host_profile_failed(void);
int psx_netplay_host_profile_ready(void);
int psx_netplay_host_profile_initial_settlement(void);
int psx_netplay_direct_loopback_scope(void);
int psx_netplay_take_deferred_rb_sync(void);
int psx_netplay_seat_count(void);
void* psx_netplay_sim_pad(void);
void psx_netplay_present_local_view(void);
void psx_netplay_local_view_clear(void);
int psx_netplay_local_view_shed(void);
int psx_netplay_local_view(uint32_t a, uint32_t b, uint8_t* out_a, uint8_t* out_b);
int psx_netplay_ice_stash_from_lobby(void);
int psx_netplay_ice_stash_held(void);
void psx_netplay_ice_stash_discard(void);
void psx_netplay_stage_local(const struct PsxNetPad* pad);
void psx_netplay_pad_trace_dev(const struct PsxNetPad* pad, int flag);
void psx_netplay_on_rb_snap_loaded(void);
void psx_netplay_hc_fork_recovery_restart(void);
void psx_netplay_hc_fork_recovery_clear(void);
void psx_netplay_cd_bisect_arm(void);
int psx_netplay_cd_bisect_active(void);
int psx_netplay_needs_local_sample(void);
int psx_netplay_live_pad_buttons(uint16_t* out);
int psx_netplay_input_desync(uint32_t* tick, uint32_t* local, uint32_t* remote);
int psx_netplay_peer_disconnected(void);
void psx_netplay_touch_peer_liveness(void);
int psx_netplay_running_liveness_timeout_ms(void);
int psx_netplay_is_host(void);
int psx_netplay_request_save(int slot);
int psx_netplay_request_load(int slot);
int psx_netplay_in_load_barrier(void);
int psx_netplay_consume_load_apply_failed(void);
void psx_netplay_pump(void);
int psx_netplay_poll_admit(void);
void psx_netplay_finish_frame(void);
int psx_netplay_remote_lead(void);
int psx_netplay_input_delay(void);
int psx_netplay_catchup_budget(void);
void psx_netplay_catchup_consume_frame(void);
void psx_netplay_wait_recv(int ms);
void psx_netplay_link_diag(char* buf, size_t size);
void psx_netplay_admit_wait_info(char* stall, size_t size, uint32_t* sim, int32_t* lead);
uint32_t psx_netplay_resolved_through(void);
uint32_t psx_netplay_hash_confirm_through(void);
int psx_netplay_rollback_mode(void);

// ---- Rollback engine ----
int psx_netplay_rb_top_level_resume_active(void);
int psx_netplay_rb_begin_rewind(void);
int psx_netplay_rb_tip_extend(void);
int psx_netplay_rb_rewind_suppressed(void);
int psx_netplay_rb_fmv_defer_rewind(void);
int psx_netplay_rb_fmv_media_active(void);
int psx_netplay_rb_lockstep_no_invent(void);
int psx_netplay_rb_fmv_settle_active(void);
int psx_netplay_rb_fmv_desync_hold(void);
int psx_netplay_rb_post_fmv_heal_eligible(void);
int psx_netplay_rb_fmv_episode_unsafe(void);
int psx_netplay_rb_media_kf_probe_match(void);
int psx_netplay_rb_media_kf_on_ready(void);
int psx_netplay_rb_media_kf_busy(void);
int psx_netplay_rb_take_promote_sweep(void);
int psx_netplay_rb_fmv_unlock_grace_active(void);
int psx_netplay_rb_boot_dig0_gate(void);
uint32_t psx_netplay_rb_boot_dig0_mismatch_since_ms(void);
int psx_netplay_rb_active(void);
int psx_netplay_rb_is_resimulating(void);
int psx_netplay_rb_tip_holding(void);
uint32_t psx_netplay_rb_episode_target(void);
int psx_netplay_rb_tip_hold_invent_slack(void);
int psx_netplay_rb_tip_hold_rereplay_pending(void);
uint32_t psx_netplay_rb_tip_hold_rereplay_from(void);
int psx_netplay_rb_tip_runway(void);
int psx_netplay_rb_ignore_peer_frame_commit(void);
int psx_netplay_rb_abort_resim_core_mismatch(void);
int psx_netplay_rb_load_pending(void);
int psx_netplay_rb_baseline_fork_cap(void);
int psx_netplay_rb_try_admit(void);
uint32_t psx_netplay_rb_confirmed_frontier(void);
uint32_t psx_netplay_rb_confirmed_remaining(void);
uint32_t psx_netplay_rb_episode_count(void);
uint32_t psx_netplay_rb_take_replay_ticks(void);
uint32_t psx_netplay_rb_replay_ticks_total(void);
int psx_netplay_rb_phase(void);
uint32_t psx_netplay_rb_snap_count(void);
uint32_t psx_netplay_rb_sticky_bb_pc(void);
uint32_t psx_netplay_rb_rtt_estimate_ms(void);
void psx_netplay_rb_bind(void);
void psx_netplay_rb_start(void);
void psx_netplay_rb_shutdown(void);
void psx_netplay_rb_cold_reset(void);
void psx_netplay_rb_poll(void);
void psx_netplay_rb_flush_resume(void);
void psx_netplay_rb_request_snap(void);
void psx_netplay_rb_clear_fmv_desync_hold(void);
void psx_netplay_rb_request_post_fmv_heal_kf(void);
void psx_netplay_rb_poll_replay_stall(void);
void psx_netplay_rb_pump(void);
void psx_netplay_rb_boot_dig0_note_local(void);
void psx_netplay_rb_boot_dig0_note_peer(void);
void psx_netplay_rb_tip_hold_block_quiet(void);
void psx_netplay_rb_finish_frame(void);
void psx_netplay_rb_ownership_step(void);
// Copies src into dst with the pending PC cleared (the copy a present
// digest hashes); nothing when either is null.
void psx_netplay_rb_cpu_for_present_digest(CPUState* dst, const CPUState* src);

// ---- Frame scheduler ----
uint32_t np_sched_wire_for_sim(uint32_t sim);
int np_sched_real_delay_enabled(void);
int np_sched_pre_admit(void);
int np_sched_on_remote_miss(uint32_t sim, uint32_t tick, int32_t lead, int32_t delay, int32_t misses,
                            const char** why);
const char* np_sched_admit_stall_tag(void);
void np_sched_bind(void);
void np_sched_reset_session(void);
void np_sched_sync_delay_from_session(void);
void np_sched_note_remote_hit(void);
void np_sched_post_admit(void);
void np_sched_set_admit_stall(void);
void np_sched_clear_admit_stall(void);
void np_sched_note_mispredict(void);
void np_sched_note_episode_boundary(void);
void psx_netplay_timesync_on_episode_boundary(void);
void np_sched_arm_absurd_invent_catchup(void);

#ifdef __cplusplus
}
#endif
