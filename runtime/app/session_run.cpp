// Boot, run and the ordered end of a session.
#include <SDL.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "debug/freeze_heartbeat.h"
#include "gl/gl_renderer.h"
#include "vulkan/vk_renderer.h"
#include "app/host_dynres.h"
#include "gpu/gpu_backend.h"
#include "app/disc_roster.h"
#include "config/env_switches.h"
#include "app/host_frame.h"
#include "app/host_frame_settings.h"
#include "app/host_look.h"
#include "app/host_window.h"
#include "app/input_seat.h"
#include "app/host_keymap.h"
#include "app/local_mouse_sdl.h"
#include "menus/savestate_menu.h"
#include "app/startup.h"
#include "debug/fntrace.h"
#include "app/audio.h"
#include "core/bios_backend.h"
#include "overlay/bios_hle.h"
#include "overlay/overlay_setup.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "disc/disc_identity.h"
#include "base/fatal.h"
#include "core/timing_config.h"
#include "core/interpreter.h"
#include "core/precise_slice.h"
#include "base/log.h"
#include "devices/memcard.h"
#include "netplay/netplay.h"
#include "netplay/netplay_lobby.h"
#include "mods/mod_netplay_commit.h"
#include "app/netplay_frontend.h"
#include "platform/signals.h"
#include "app/refuse.h"
#include "debug/run_report.h"
#include "debug/crash_trace.h"
#include "debug/debug_server.h"
#include "core/scheduler.h"
#include "app/session.h"
#include "config/game_options.h"
#include "core/memory.h"
#include "saves/rewind.h"
#include "saves/savestate.h"
#include "saves/selfcheck.h"
#include "saves/saves_host.h"
#include "app/pad_sampling.h"
#include "menus/host_osd.h"
#include "app/savestate_frontend.h"
#include "app/session_textures.h"
#include "app/session_state.h"
#include "mods/mod_session.h"

namespace fs = std::filesystem;

namespace {

constexpr uint32_t kResetVector = 0xBFC00000u;
constexpr uint32_t kBootStatus = 0x00400000u;  // BEV: exception vectors in ROM
constexpr size_t kExitTraceTail = 128;
constexpr int kExitTraceStackWords = 40;


// The netplay checks before a match: a verified disc with its TOC
// fingerprint and an address to listen on. This build has no netplay
// library, so a match that passes them still cannot start.
int start_netplay(Startup& st) {
  PsxNetplayConfig& net = st.net;
  if (!st.disc.empty()) {
    const std::string expected = TavrunV4::disc_roster_expected_serial(g_disc_metadata_roster, g_disc_serials,
                                                                       g_program_discs, st.disc, st.s.config.id);
    const TavrunV4::NetplayDiscExpect expect = netplay_expect_for_disc(st.disc);
    const TavrunV4::DiscIdentity id = TavrunV4::identify_disc(st.disc.string(), expected, 0, false, false, &expect);
    if (!id.netplay_ok || id.toc_fingerprint.empty()) {
      const std::string reason =
          !id.netplay_error.empty() ? id.netplay_error : std::string("TOC fingerprint missing or policy failed");
      psx_log_problem("tavrun: netplay refused \xE2\x80\x94 disc mount not valid for online (%s)", reason.c_str());
      const std::string text =
          "This disc image cannot be used for online play, so the match cannot start.\n\n" +
          (!id.netplay_error.empty() ? id.netplay_error
                                     : std::string("Its track list could not be read or does not match the disc "
                                                   "this build needs."));
      return refuse_start("netplay_disc", "Disc not valid for online play", text.c_str(), player_message_seq());
    }
  } else {
    psx_log_problem("tavrun: netplay refused \xE2\x80\x94 no verified disc TOC fingerprint (mount the supported .cue dump)");
    return refuse_start("netplay_disc", "Disc not valid for online play",
                        "Online play needs a verified disc image and none is selected, so the match cannot start. "
                        "Select the disc image this build needs, with its .cue file.",
                        player_message_seq());
  }
  if (!net.bind[0]) {
    psx_log_problem("tavrun: netplay refused \xE2\x80\x94 empty bind (bind='%s' peer='%s' session=%u)", net.bind,
                    net.peer, net.session_id);
    return refuse_start("netplay_address", "Match could not start",
                        "No address to listen on was given for this match, so it cannot start.", player_message_seq());
  }
  net.input_player = 0;
  net.slots = 1;
  std::memset(net.plan_fp, 0, sizeof net.plan_fp);
  const int rc = psx_netplay_start(&net);
  if (rc == 0) {
    apply_netplay_local_viewport_aspect(true);
    return 0;
  }
  const char* why = netplay_start_failure(rc, &net);
  if (!g_netplay_from_lobby) return 1;
  // Handed over by the launcher's lobby: the match ends and the process
  // goes back to it with the sentence, instead of ending with an error.
  netplay_soft_exit("netplay_start_failed");
  g_netplay_exit_reason_text = why;
  return 0;
}

// What the save states need of the session beyond the system's wiring: the
// on-screen display and the pads the self-check replays into the serial
// port as if sampled.
void saves_osd_push(void*, const char* text, uint32_t ms) { host_osd_push(text, static_cast<int>(ms)); }

void saves_pad_apply(void*, int port, uint16_t buttons, const uint8_t sticks[4], uint8_t pad_type) {
  PsxNetPad pad{buttons, sticks[0], sticks[1], sticks[2], sticks[3], pad_type, 1};
  psx_pad_apply_to_sio(port, &pad);
}

void saves_notify(void*, int op, int slot, int ok) { psx_frontend_on_savestate_notify(op, slot, ok); }
void saves_refused(void*, int op, int slot, const char* text) { psx_frontend_on_savestate_refused(op, slot, text); }

// A loaded state re-seeds the OpenGL renderer's copy of VRAM from the CPU
// copy it was loaded into, and releases an input route of the debug server
// waiting for it.
void saves_state_loaded(void*) {
  mod_runtime_on_savestate_loaded();
  session_watch_mod_dispatch();
  psx_frontend_on_savestate_loaded();
  gl_renderer_restage_vram_after_savestate();
  session_textures_after_vram_replaced();
  dynres_request_hold(2.0);
  debug_server_note_savestate_loaded();
}

void saves_slots_changed(void*) { psx_savestate_menu_note_slots_changed(); }
int saves_hotkey_label(void*, int action, char* out, size_t size) {
  host_keymap_label(action, out, static_cast<int>(size));
  return out[0] != '\0';
}

void saves_rb_snap_loaded(void*) {
  psx_frontend_on_rb_snap_loaded();
  gl_renderer_restage_vram_after_savestate();
  session_textures_after_vram_replaced();
}

void saves_gl_vram_sync(void*) { gl_renderer_sync_cpu(); }

// The mod snapshot as the save states ask for it. Sizes past 32 bits are
// refused (the snapshot is at most 16 MiB); a blob that does not load
// fails the state load.
int saves_mod_ready(void*) { return psx_mod_snapshot_ready(); }
int saves_mod_capture(void*, void** out, size_t* len) {
  uint32_t size = 0;
  const int ok = psx_mod_snapshot_capture(out, &size);
  *len = size;
  return ok;
}
uint32_t saves_mod_cookie(void*) { return psx_mod_snapshot_layout_cookie(); }
int saves_mod_cookie_matches(void*, uint32_t c) { return psx_mod_snapshot_layout_cookie_matches(c); }
int saves_mod_validate(void*, const void* buf, size_t len) {
  return len <= UINT32_MAX && psx_mod_snapshot_validate(buf, static_cast<uint32_t>(len));
}
int saves_mod_read(void*, const void* buf, size_t len) {
  return len <= UINT32_MAX && psx_mod_snapshot_read(buf, static_cast<uint32_t>(len));
}
void saves_mod_loaded(void*, const void* image, size_t size) {
  if (size <= UINT32_MAX) psx_mod_snapshot_notify_loaded(image, static_cast<uint32_t>(size));
}

SavesHostServices s_saves_host;

// Save states, rewind and the self-check over the powered-on machine: the
// slot folder (the "saves" folder beside the memory cards, one folder per
// BIOS kind), the disc scope and the mod plan's content scope.
void configure_saves(Startup& st) {
  SessionLocals& s = st.s;
  if (const SavesHostServices* wired = saves_host_services()) s_saves_host = *wired;
  s_saves_host.osd_push = saves_osd_push;
  s_saves_host.pad_apply = saves_pad_apply;
  s_saves_host.notify = saves_notify;
  s_saves_host.refused = saves_refused;
  s_saves_host.state_loaded = saves_state_loaded;
  s_saves_host.rb_snap_loaded = saves_rb_snap_loaded;
  s_saves_host.vram_sync = saves_gl_vram_sync;
  s_saves_host.slots_changed = saves_slots_changed;
  s_saves_host.hotkey_label = saves_hotkey_label;
  s_saves_host.mod_snapshot_ready = saves_mod_ready;
  s_saves_host.mod_snapshot_capture = saves_mod_capture;
  s_saves_host.mod_snapshot_layout_cookie = saves_mod_cookie;
  s_saves_host.mod_snapshot_layout_cookie_matches = saves_mod_cookie_matches;
  s_saves_host.mod_snapshot_validate = saves_mod_validate;
  s_saves_host.mod_snapshot_read = saves_mod_read;
  s_saves_host.mod_snapshot_notify_loaded = saves_mod_loaded;
  session_textures_fill_saves_host(&s_saves_host);
  saves_set_host_services(&s_saves_host);
  const uint32_t checksum = memory_get_bios_checksum();
  const uint32_t entry = s.config.entry_pc;
  std::vector<int> roster;
  for (size_t i = 0; i < g_disc_metadata_roster.size() && g_disc_metadata_roster.size() > 1; ++i)
    roster.push_back(static_cast<int>(i) + 1);
  savestate_set_disc_roster(roster.data(), static_cast<int>(roster.size()));
  savestate_set_disc_scope(roster.empty() ? 0 : s.disc_selected);
  savestate_set_cross_disc(psx_env_value(PSX_ENV_DIAGNOSTIC_REPLAY) ? 0 : 1);
  savestate_set_title_blocked(0);
  std::string scope, error;
  if (!TavrunV4::mod_runtime_savestate_scope(&scope, &error) || !savestate_set_content_scope(scope.c_str()))
    savestate_set_content_scope("invalid");
  const fs::path root = s.memcard_dir / "saves";
  savestate_configure(root.string().c_str(), checksum, entry, psx_bios_image.bundled ? "openbios" : "scph1001",
                      OpenBIOS_psx_bios_image.image_wordsum);
  // The session's rewind choice (the Rewind package or PSX_REWIND) before
  // the ring is made: configure builds nothing while rewind is off.
  psx_rewind_set_enabled(g_rewind_enabled);
  psx_rewind_set_depth(static_cast<uint32_t>(g_rewind_depth));
  psx_rewind_set_interval(static_cast<uint32_t>(g_rewind_interval));
  psx_rewind_configure(checksum, entry);
  psx_selfcheck_init(&st.cpu, checksum, entry);
}

// PSX_LOAD_SLOT asks for a save-state slot (0..11) to be loaded once the
// game runs: the load is queued and the first safe point that can resume
// the guest takes it.
void stage_load_slot() {
  const char* v = psx_env_value(PSX_ENV_LOAD_SLOT);
  if (!v || !*v) return;
  errno = 0;
  char* end = nullptr;
  const long slot = std::strtol(v, &end, 10);
  if (end == v || *end != '\0' || errno != 0 || slot < 0 || slot > 11) {
    psx_log_problem("tavrun: PSX_LOAD_SLOT=%s ignored (expected 0..%d)", v, 11);
    return;
  }
  if (!savestate_request_load(static_cast<int>(slot)))
    psx_log_problem("tavrun: PSX_LOAD_SLOT=%ld could not be staged", slot);
  else
    psx_log_progress("tavrun: PSX_LOAD_SLOT=%ld staged; the slot loads at the first safe point", slot);
}

// The match ended back to the launcher's lobby: the session goes, the
// process stays, and the launcher runs again.
int return_to_lobby(Startup& st) {
  teardown_game_session_keep_lobby();
  TavrunV4::mod_runtime_end_netplay();
  psx_lobby_disconnect();
  SDL_Quit();
  st.sdl_video = false;
  st.back_to_lobby = true;
  return 0;
}

void end_of_run_sdl(Startup&) {
  // The renderer's context goes before its window; the CPU copy of VRAM is
  // brought up to date first; the texture session ends before them.
  session_textures_shutdown();
  if (gl_renderer_ready()) {
    gl_renderer_shutdown();
    gr_set_backend(0);
  }
  if (gr_backend() == 2) {
    vk_renderer_shutdown();
    gr_set_backend(0);
  }
  host_window_destroy();
  SDL_Quit();
}

}  // namespace

void write_exit_trace(const CPUState& cpu) {
  FILE* f = std::fopen("psx_cps_exit_trace.json", "wb");
  if (!f) return;
  const uint64_t seq = g_fntrace_seq;
  std::fprintf(f,
               "{\n  \"final_pc\": \"0x%08X\",\n  \"final_ra\": \"0x%08X\",\n  \"final_sp\": \"0x%08X\",\n"
               "  \"fntrace_seq\": %llu,\n  \"tail\": [\n",
               cpu.pc, cpu.gpr[PSX_R_RA], cpu.gpr[PSX_R_SP], static_cast<unsigned long long>(seq));
  const uint64_t count = seq < kExitTraceTail ? seq : kExitTraceTail;
  for (uint64_t n = seq - count; n < seq; ++n) {
    FntraceRecord r{};
    fntrace_ring_get(n, &r);
    std::fprintf(f,
                 "    {\"seq\":%llu,\"frame\":%u,\"target\":\"0x%08X\",\"ra\":\"0x%08X\",\"sp\":\"0x%08X\","
                 "\"a0\":\"0x%08X\",\"a1\":\"0x%08X\"}%s\n",
                 static_cast<unsigned long long>(n), r.frame, r.target, r.ra, r.sp, r.a0, r.a1,
                 n + 1 < seq ? "," : "");
  }
  std::fputs("  ],\n  \"stack\": [\n", f);
  const uint32_t base = (cpu.gpr[PSX_R_SP] - 64u) & ~3u;
  for (int i = 0; i < kExitTraceStackWords; ++i) {
    const uint32_t addr = base + 4u * static_cast<uint32_t>(i);
    const uint32_t val = cpu.read_word ? cpu.read_word(addr) : 0;
    std::fprintf(f, "    {\"addr\":\"0x%08X\",\"val\":\"0x%08X\"}%s\n", addr, val,
                 i + 1 < kExitTraceStackWords ? "," : "");
  }
  std::fputs("  ]\n}\n", f);
  std::fclose(f);
}

// The session's services in their order of release. The freeze watchdog
// goes first: flushing the cards and waiting for the overlay compiler stop
// guest time, which it would take for a wedge. The debug server goes last,
// so that a fault anywhere on the way still finds it listening for the
// post-mortem queries of a fatal stop.
extern "C" void shutdown_runtime(void) {
  static bool done = false;
  if (done) return;
  done = true;
  freeze_heartbeat_stop();
  psx_local_mouse_clear();
  psx_netplay_shutdown();
  psx_rewind_shutdown();
  memcard_flush_all();
  const int options = game_options_save_now();
  overlay_shutdown();
  audio_host_stop();
  close_player(&g_players[0]);
  psx_log_progress("tavrun runtime: shutdown: memory cards flushed, game options %s, audio closed",
                   options ? "saved" : "unchanged");
  session_textures_shutdown();
  debug_server_shutdown();
}

int startup_boot_and_run(Startup& st) {
  if (st.net.enabled) {
    if (const int rc = start_netplay(st)) return rc;
    // A failed start handed over by the lobby goes back to it without
    // booting.
    if (psx_return_to_lobby_requested() && g_netplay_from_lobby) return return_to_lobby(st);
    psx_clear_return_to_lobby();
  }

  CPUState& cpu = st.cpu;  // set up by the power-on
  // The timing of the core as the title and the mods left it, over the
  // powered-on machine: cycle scale and its gates, idle skip, function
  // overrides, an empty instruction cache.
  psx_core_timing_boot(st.s.config.runtime, gcs_gate_read_ram);

  // How much of the BIOS runs as host code: the title's choices, then the
  // environment; boot skipping needs the game's entry and the shell anchor.
  const char* image = psx_bios_image.image_id ? psx_bios_image.image_id : "?";
  PsxBiosHlePlanInputs want{};
  want.wanted = st.s.bios_hle;
  want.keep_intro = st.s.bios_hle_keep_intro;
  want.fast_boot = st.s.fast_boot;
  if (const char* v = psx_env_value(PSX_ENV_BIOS_HLE)) want.wanted = psx_env_on(v);
  if (const char* v = psx_env_value(PSX_ENV_BIOS_HLE_KEEP_INTRO)) want.keep_intro = psx_env_on(v);
  want.deliver_anchor = psx_bios_image.deliver_event_ret != 0;
  want.shell_anchor = psx_bios_image.shell_entry_phys != 0;
  want.entry_known = st.s.have_config && st.s.config.entry_pc != 0;
  PsxBiosHlePlan plan{};
  psx_bios_hle_plan(&plan, &want);
  if (plan.call_hle_unavailable)
    psx_log_progress("tavrun: bios_hle kernel-call tier unavailable on %s (no DeliverEvent anchor); kernel calls stay LLE",
                     image);
  if (plan.boot_skip_unavailable)
    psx_log_progress("tavrun: BIOS boot-skip unavailable on %s (no shell entry anchor); playing the real intro", image);
  psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
  psx_log_progress("tavrun: bios_backend=%s  bios_boot=%s  image=%s", psx_bios_hle_backend_name(),
                   psx_bios_hle_boot_skip_enabled() ? "HLE (shell skipped)" : "LLE (real intro)", image);
  cpu.pc = kResetVector;
  cpu.cop0[PSX_COP0_SR] = kBootStatus;
  configure_saves(st);
  if (st.s.have_config && st.s.config.entry_pc) stage_load_slot();

  debug_server_set_cpu(&cpu);
  psx_netplay_bind_guest_saves();
  psx_netplay_bind_cpu(&cpu);
  psx_start_refusal_reset();
  psx_log_progress("tavrun runtime: executing from PC=0x%08X", cpu.pc);
  psx_log_progress("tavrun: thread scheduler = %s (PSX_HLE_SCHEDULER)",
                   psx_hle_scheduler_enabled() ? "HLE (deterministic TCB)" : "LLE (host fibers)");
  std::fflush(stdout);

  // A stop asked for during start-up ends the run before the first
  // instruction; every other one ends it at a safe point.
  if (plat_stop_signal_pending()) host_request_stop(HOST_STOP_SIGNAL);
  const uint64_t refusals = g_dirty_ram_unsupported_midblock;
  if (host_stop_reason() == HOST_STOP_NONE) psx_scheduler_run(&cpu);
  if (psx_return_to_lobby_requested() && g_netplay_from_lobby) return return_to_lobby(st);
  const bool stopped = host_stop_reason() != HOST_STOP_NONE;
  if (stopped) {
    psx_clear_return_to_lobby();
    psx_log_progress("tavrun: run stopped (%s) after %llu frames", host_stop_reason_name(host_stop_reason()),
                     static_cast<unsigned long long>(host_frame_count()));
  }

  write_exit_trace(cpu);
  if (psx_env_flag(PSX_ENV_EXIT_HALT, 0))
    psx_fatal_halt("top-level dispatch returned PC=0 (abnormal boot exit \xE2\x80\x94 inspect live)");
  // A console's game never ends: a run that comes back to PC 0 unasked has
  // failed, most often on an instruction the interpreter refused in the
  // middle of a run (which leaves PC 0 behind it).
  static char failure[192];
  failure[0] = '\0';
  if (!stopped) {
    if (g_dirty_ram_unsupported_midblock != refusals)
      std::snprintf(failure, sizeof failure, "the interpreter refused the instruction 0x%08X at 0x%08X (%s)",
                    g_dirty_ram_last_unsupported_insn, g_dirty_ram_last_unsupported_pc,
                    g_dirty_ram_last_unsupported_reason ? g_dirty_ram_last_unsupported_reason : "?");
    else
      std::snprintf(failure, sizeof failure, "the guest's code returned to PC 0x%08X", cpu.pc);
    psx_log_problem("tavrun runtime: execution failed: %s", failure);
    // The run report says so, written now while the machine is live; the
    // exit's own report does not overwrite it.
    psx_crash_trace_set_exit_origin("guest_returned");
    psx_crash_trace_dump(failure, nullptr);
    psx_fatal_record_reason(failure);
  } else {
    psx_log_progress("tavrun runtime: execution completed, PC=0x%08X", cpu.pc);
  }
  // The interpreter-slice counters are for whoever tunes the slices, not
  // for the player: they close a run only under the performance diagnostics.
  if (psx_env_flag(PSX_ENV_RUNTIME_PERF_DIAG, 0))
    psx_log_progress(
        "tavrun runtime: [slice diag] slice_fired=%llu slice_irq_taken=%llu dirty_insns=%llu exit_pc=0x%08X "
        "reason=%u iter=%u dispatchable=%u dirty=%u in_text=%u want=%u",
        static_cast<unsigned long long>(g_slice_fired), static_cast<unsigned long long>(g_slice_irq_taken),
        static_cast<unsigned long long>(g_dirty_ram_insns_run), g_slice_exit_pc, g_slice_exit_reason, g_slice_exit_iter,
        g_slice_exit_dispatchable, g_slice_exit_dirty, g_slice_exit_in_text, g_slice_exit_want);
  shutdown_runtime();
  end_of_run_sdl(st);
  if (failure[0]) return 1;
  if (host_stop_reason() == HOST_STOP_SIGNAL) psx_crash_trace_note_stop_signal(plat_stop_signal_pending());
  else psx_crash_trace_set_exit_origin("normal");
  return 0;
}
