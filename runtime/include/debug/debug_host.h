// What the debug server asks of the floors above and beside it: the host
// frame and its input, start-up's reports, the menus, save states, the mod
// runtime, overlays and translation. Start-up, which sees all of them,
// installs one table of function pointers; an empty slot (or no table)
// means the service is not part of this build, and the command answers
// with zeros, an empty list or its "not available" error.
#pragma once

#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// One row of the launch timing ring.
typedef struct DebugLaunchTimingRow {
  uint64_t seq, scope_id, parent_id, start_us, duration_us;
  uint32_t stage, ok, labels_truncated;
  char package[64];
  char feature[64];
} DebugLaunchTimingRow;

// The host audio output's figures (read without the stream's lock).
typedef struct DebugAudioOut {
  double fill_ms, target_ms, rate_adjust;
  uint64_t underruns, overruns;
  int legacy, device_rate;
} DebugAudioOut;

// A record of the disc tray's log and of the host frame's load edges.
typedef struct DebugTrayRecord {
  uint64_t sequence, cycle;
  int32_t origin, requested, before, after, result, rewind_dropped;
} DebugTrayRecord;
typedef struct DebugLoadEdge {
  uint32_t frame, ms;
  uint16_t reads;
  uint8_t read, load, turbo;
} DebugLoadEdge;
// The host frame's turbo switches and counters.
typedef struct DebugTurbo {
  int loads_enabled;
  uint64_t loads_frames;
  int sink_enabled, sink_active;
  uint64_t sink_frames;
} DebugTurbo;

// A record of the host present ring (what each host present showed).
typedef struct DebugPresentRecord {
  uint32_t frame;  // the widescreen engine's frame
  uint8_t kind;    // 0 blank, 1 native 4:3, 2 wide, 3 canonical
  uint16_t presented_width, width, height;
  uint8_t game_mode, native43;
  int32_t frames_since_tag;
  uint16_t extra_columns, vertices, overhead;
  uint8_t backdrop_veto;
} DebugPresentRecord;

typedef struct DebugHostHooks {
  // ---- Host input and the host frame ----
  // Queues a key (SDL scancode name; down 1 press, 0 release, -1 tap), a
  // gamepad button (SDL name) or a mouse move with a wheel step or a click.
  // 1 queued.
  int (*push_host_key)(const char* name, int down, int modifiers);
  int (*push_host_button)(const char* name, int down);
  int (*push_host_mouse)(float x, float y, int wheel);
  // The host pause stack: push ("debug"), pop, depth.
  int (*host_pause_push)(const char* reason);
  void (*host_pause_pop)(void);
  int (*host_pause_depth)(void);
  // The developer hotkeys: result and a state text into buf.
  int (*toggle_key)(int key, char* buf, int size);
  // JSON members without braces; the length written.
  int (*menu_host_json)(char* buf, int size);
  int (*stack_profile_json)(char* buf, int size);
  int (*video_cadence_json)(int window_ms, int reset, char* buf, int size);

  // ---- Video configuration ----
  int (*display_aspect)(unsigned width, unsigned height, int adaptive);
  // Native-wide widescreen switch: on >= 0 sets it; answers the switch.
  int (*native_wide)(int on);
  int (*window_size)(unsigned width, unsigned height);
  void (*video_resolution_info)(int* internal_res, int* ref_lines, int* requested_scale, int* hidpi, int* window_w,
                                int* window_h, int* pixels_w, int* pixels_h);
  int (*display_timing_json)(char* buf, int size);

  // ---- Menus and the disc tray ----
  // op: "open", "close", "select", "insert", "input"; the operation's
  // result, or -1 for an operation the menu does not have.
  int (*runtime_menu_op)(const char* op, int n, int button);
  int (*runtime_menu_is_open)(void);
  int (*runtime_menu_selected_disc)(void);
  int (*disc_tray_mounted)(void);
  // Tray events recorded, and the result of the newest (0 when none).
  uint64_t (*disc_tray_events)(int* last_result);

  // ---- The menu panels drawn over the game ----
  // The save-state panel: open, selected slot, slot unavailable. 1 filled.
  int (*savestate_menu_state)(int* open, int* slot, int* unavailable);
  // A panel's picture (panel 0 save states, 1 rewind) as 0x00RRGGBB
  // pixels; 1 while the panel is open.
  int (*panel_image)(int panel, const uint32_t** pixels, int* width, int* height);
  // Encodes 8-bit RGB triples as a PNG into an open stream; 1 written.
  int (*png_write)(FILE* stream, const uint8_t* rgb, int width, int height);

  // ---- Save states and rewind ----
  // Queues a save (save 1) or load (save 0) of slot 0..11; 1 queued.
  int (*savestate_request)(int save, int slot);
  int (*savestate_status_json)(char* buf, int size);
  // 1 with the rewind state filled.
  int (*rewind_status)(int* enabled, int* open, int* title_blocked, int* snaps, uint64_t* hd_bytes);

  // ---- Netplay ----
  int (*netplay_is_host)(void);
  int (*netplay_request_state)(int save, int slot);
  int (*netplay_status_json)(char* buf, int size);

  // ---- Mods, translation, launch timing ----
  int (*mod_counters)(const char** names, uint64_t* counts, uint32_t* last_frames, int max, int* overflow);
  int (*mod_run_command)(const char* name, const char* args, char* reply, int size);
  int (*resident_status_json)(char* buf, int size);
  int (*resident_events_json)(char* buf, int size, int frame_lo, int frame_hi, int count);
  int (*xlate_json)(const char* sub, char* buf, int size);
  uint32_t (*launch_timings)(DebugLaunchTimingRow* rows, uint32_t max, uint64_t* total, uint64_t* overwritten);
  const char* (*launch_stage_name)(uint32_t stage);
  // The FMV auto-skip settings and the configuration file in use.
  void (*fmv_config)(int32_t* auto_skip, uint32_t* total_table, uint32_t* movie_id, int32_t* no_xa_hold,
                     const char** config_path);

  // ---- The execution core's accelerators and checks ----
  // The vsync-query accelerator: each switch that is 0 or 1 is applied
  // (enable, horizon, extra horizon), then its statistics as JSON members
  // without braces into buf.
  void (*vsync_query_hle)(int enable, int horizon, int extra, char* buf, int size);
  // The data shards: enable 0 or 1 switches them, then their statistics as
  // JSON members without braces into buf.
  void (*data_shards)(int enable, char* buf, int size);
  // Block (func 0) and function (func 1) lockstep: record_only >= 0 and a
  // window with lo and hi >= 0 are applied, then the check's object into
  // buf. 1 written.
  int (*lockstep)(int func, int lo, int hi, int record_only, char* buf, int size);
  // The interpreter/compiled boundary probe: arm, the watched list (text
  // null: unchanged; the list into out, its count returned) and its object.
  void (*xprobe_arm)(int frame_trip, int stk_kb, int warmup);
  int (*xprobe_watch)(const char* text, uint32_t* out, int max);
  int (*xprobe_json)(char* buf, int size);

  // ---- Native overlays and their compiler ----
  const char* (*autocompile_degraded_reason)(void);
  int (*autocompile_report_json)(char* buf, int size);

  // ---- Host audio output ----
  // 1 with the figures while the output is open, else 0.
  int (*audio_out_stats)(DebugAudioOut* out);

  // ---- Pictures ----
  // Brings VRAM up to date from the GPU renderers (the render thread idle).
  void (*sync_renderers)(void);
  // Stages a capture of the next presented window image (1 staged), its
  // sequence and whether the last one was written.
  int (*present_shot_request)(const char* path);
  int (*present_shot_seq)(void);
  int (*present_shot_ok)(void);
  // The host OSD text layer (0x00RRGGBB pixels): 1 with the image.
  int (*host_osd_image)(uint32_t** pixels, int* w, int* h);
  // 1 while a render thread draws (VRAM is not read back every frame then).
  int (*render_thread_active)(void);

  // ---- Picture pipeline records ----
  // Rings as total and record seq (1 while the ring still holds it).
  uint64_t (*present_ring_total)(void);
  int (*present_ring_get)(uint64_t seq, DebugPresentRecord* out);

  // ---- Disc tray, loads and turbo frames ----
  // A lid cycle to disc (0: the current one) for origin; the tray's result.
  int (*disc_tray_cycle)(int disc, int origin);
  // The tray log: the last min(total, 32) records into out (oldest first);
  // returns how many, total into *total.
  int (*disc_tray_log)(DebugTrayRecord* out, int max, uint64_t* total);
  const char* (*disc_tray_origin_name)(int origin);
  const char* (*disc_tray_result_name)(int result);
  // Load edges: the total, and record n (1 when still held).
  uint64_t (*load_transition_total)(void);
  int (*load_transition_get)(uint64_t n, DebugLoadEdge* out);
  // Sets the switch named by which (0 turbo loads, 1 turbo audio sink) to
  // value when it is 0 or 1, and reports the state in force.
  void (*turbo)(int which, int value, DebugTurbo* out);

  // ---- Precise geometry in the OpenGL renderer ----
  // The depth-buffer switch, depth triangles drawn, depth clears, seam
  // triangles and the clears by reason (switch, drawing area, fill, depth
  // jump, present); 1 filled.
  int (*pgxp_render_stats)(int* depth_buffer, uint64_t* depth_tris, uint64_t* depth_clears, uint64_t* seam_tris,
                           uint64_t reasons[5]);
} DebugHostHooks;

// Installs the table (null: none). The table must outlive its use.
void debug_server_set_host_hooks(const DebugHostHooks* hooks);

#ifdef __cplusplus
}
#endif
