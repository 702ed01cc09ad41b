// The environment switches of the runtime, all in one table and all read
// through here, with one rule for on and off. A switch is named
// PSX_<AREA>_<NAME>. A switch is on when its value is non-empty and does not
// begin with "0"; an unset or empty switch takes its default. Every reader of a
// switch keeps what it read (the first time it is asked, once per process
// or once per boot as its module says), so the environment is never
// re-read on a hot path. Host variables of the desktop and the system
// (PATH, DISPLAY, APPIMAGE, ...) are not switches: they have a table of
// their own below and are read afresh at each use, since the program may
// change them (the project tools prepend to PATH). Nothing outside this
// module reads the environment (tools/check_layers.sh keeps it so).
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum PsxEnvSwitch {
  // Execution core.
  PSX_ENV_FORCE_INTERP,            // every dispatch interpreted
  PSX_ENV_SHELLWIN_INTERP,         // the shell's RAM window interpreted
  PSX_ENV_KERNEL_BLESS,            // kernel bodies may run compiled (default on)
  PSX_ENV_KERNEL_BLESS_PARANOID,   // re-compare clean kernel verdicts
  PSX_ENV_KERNEL_PATCH_RANGES,     // skip the kernel's self-patched ranges (default on)
  PSX_ENV_CARD_ECB_GUARD,          // keep memory-card event blocks from reverting
  PSX_ENV_LOAD_DELAY,              // software load delay (default on)
  PSX_ENV_MMIO_WAIT,               // device register wait states (default on)
  PSX_ENV_POLL_PROOF,              // integer: cycles of the poll proof
  PSX_ENV_ICACHE,                  // instruction-cache model (default on)
  PSX_ENV_IDLE_SKIP,               // idle-loop skip
  PSX_ENV_IDLE_SKIP_EXT,           // idle skip of store-counter loops
  PSX_ENV_WAIT_SKIP,               // exact skip of waits on unchanging registers (default on)
  PSX_ENV_GUEST_CYCLE_SCALE,       // integer: the guest cycle scale
  PSX_ENV_GCS_BATCH,               // batched scaled charges
  PSX_ENV_EVENT_STEP_CONSERVATIVE, // devices stepped one cycle at a time
  PSX_ENV_SPU_SAMPLE_EVENTS,       // the SPU sample event (default on)
  PSX_ENV_EXC_CLEAR_RESUME_LATCH,  // exception entry clears the resume latch (default on)
  PSX_ENV_DEFER_SWITCH,            // thread switches from handlers deferred (default on)
  PSX_ENV_SAME_THREAD_RESTORE,     // integer -1..3: same-thread restore mode
  PSX_ENV_FAIL_FAST_UNKNOWN_DISPATCH,  // an unknown dispatch stops (default on)
  PSX_ENV_DIRTY_ENTRY_POLL,        // interpreted entries poll the host (default on)
  PSX_ENV_RECURSION_LIMIT,         // integer: nested dispatch limit
  PSX_ENV_MIXED_OWNER,             // nested-call owner check (default on)
  PSX_ENV_MIXED_STACK_KB,          // integer: host stack of nested calls
  PSX_ENV_FIBER_STACK_KB,          // integer: guest thread fiber stacks
  PSX_ENV_HLE_SCHEDULER,           // the high-level thread scheduler (default: start-up's)
  PSX_ENV_PRECISE_SLICE,           // blocks near an event run instruction by instruction
  PSX_ENV_PRECISE_ALWAYS,          // every block sliced (with the above)
  PSX_ENV_PRECISE_MARGIN,          // integer: cycles added to a block's estimate
  PSX_ENV_XPROBE_WATCH,            // value: guest targets the boundary probe watches
  PSX_ENV_XPROBE_FRAME_TRIP,       // integer: crossings per frame that stop the run
  PSX_ENV_XPROBE_STK_KB,           // integer: host stack KB that stops the run
  PSX_ENV_XPROBE_WARMUP,           // integer: frames before the probe may stop the run
  // Devices, GPU and drive.
  PSX_ENV_SIO_PAD_SYNC_RX,         // pad bytes received in sync with the exchange
  PSX_ENV_POLLHACK_VBLANK,         // fake vertical blank of GPUSTAT polling
  PSX_ENV_SCREEN,                  // text: the screen model
  PSX_ENV_NET_VRAM_DIRTY_VERIFY,   // verify the VRAM dirty mask
  PSX_ENV_RB_CD_BISECT,            // a line per read-stream start
  PSX_ENV_CD_DMA_TRACE,            // every CD DMA word to the trace
  PSX_ENV_POST_LOAD_PROBE,         // the drive's post-load probe
  // Host side.
  PSX_ENV_AUDIO_LEGACY,            // TAVRUN_AUDIO_LEGACY: queued audio, no rate converter
  // The host frame. Those marked "value" are read as texts or numbers.
  PSX_ENV_HOST_REFRESH_HZ,         // value: the panel rate instead of the probed one
  PSX_ENV_HOST_REFRESH_MAX_HZ,     // value: the panel's highest rate instead of the probed one
  PSX_ENV_EXCLUSIVE_REFRESH_HZ,    // value: the refresh rate of exclusive fullscreen
  PSX_ENV_FAST_FORWARD_SPEED,      // value: "max" or 1..16, the fast-forward speed
  PSX_ENV_FPS_TELEMETRY,           // the FPS readout in the window title at start
  PSX_ENV_FRAME_REPORT_MS,         // value: interval of the frame report
  PSX_ENV_RUNTIME_PERF_DIAG,       // runtime performance sections
  PSX_ENV_RUNTIME_PERF_DIAG_MS,    // value: their report interval
  PSX_ENV_BENCH_WINDOW,            // value: "start:end" frames of a bench window
  PSX_ENV_RUMBLE_TRACE,            // a line per rumble and force-feedback change
  PSX_ENV_DEV_INPUT,               // every connected gamepad drives player 1
  PSX_ENV_HOLD_PADS,               // value: "%x,%x" button words held on ports 1 and 2
  // Start-up. Those marked "value" are read as texts or numbers; the
  // withdrawn precision switches, PSX_NO_LAUNCHER and PSX_GAME_MODE keep the
  // senses start-up gives them (command_line.h, app/game_mode.h).
  PSX_ENV_NATIVE_PRECISION_SLICES, // withdrawn: stops the program when on
  PSX_ENV_PGXP_DATAFLOW,           // withdrawn: stops the program when on
  PSX_ENV_PGXP_OPERATIONS,         // withdrawn: stops the program when on
  PSX_ENV_GEOMETRY_CORRECTION,     // set at all: precise geometry on or off over the settings
  PSX_ENV_PERSPECTIVE_TEXTURING,   // set at all: perspective-correct textures on or off
  PSX_ENV_PGXP_CPU_MODE,           // set at all: precise scalars through CPU arithmetic on or off
  PSX_ENV_PGXP_CULLING,            // set at all: precise back-face culling on or off
  PSX_ENV_HEADLESS,                // no window, no audio device, no launcher
  PSX_ENV_HIDDEN_WINDOW,           // the game window stays hidden
  PSX_ENV_NO_LAUNCHER,             // set at all: no launcher unless forced
  PSX_ENV_GAME_MODE,               // anything but "0": game mode
  PSX_ENV_LAUNCHER_BOOT_TIMING,    // launch timing marks on standard error
  PSX_ENV_OVERLAY_REGION_FLOOR,    // value: the overlay region floor
  PSX_ENV_GTE_FOV_SCALE,           // value: the field-of-view scale (0 < s <= 8)
  PSX_ENV_LOW_LATENCY_INPUT,       // value: non-zero integer for low-latency input
  PSX_ENV_VSYNC,                   // value: the vsync mode
  PSX_ENV_TEXTURE_FILTER,          // value: the texture filter
  PSX_ENV_BIOS_HLE,                // the BIOS high-level services (boot skip)
  PSX_ENV_BIOS_HLE_KEEP_INTRO,     // keep the BIOS intro under them
  PSX_ENV_LOAD_SLOT,               // value: save-state slot 0..11 to load
  PSX_ENV_EXIT_HALT,               // a normal end becomes a fatal halt
  PSX_ENV_EXIT_AFTER_FRAMES,       // value: end the run in order after N frames
  PSX_ENV_EXIT_SCREENSHOT,         // value: PNG file of the last frame of such a run
  // Save states, rewind and the self-check (values unless marked).
  PSX_ENV_REPLAY_FILE,             // a replay chosen in the launcher (not played by this build)
  PSX_ENV_DIAGNOSTIC_REPLAY,       // set at all: no slot lookup on other discs
  PSX_ENV_INPUT_ROUTE_FILE,        // the input-route file of the identity digests
  PSX_ENV_REWIND,                  // rewind on or off over the player's setting
  PSX_ENV_REWIND_INTERVAL,         // frames between rewind captures
  PSX_ENV_REWIND_FMV_INTERVAL,     // the same while a movie plays
  PSX_ENV_REWIND_DEPTH,            // rewind snapshots kept
  PSX_ENV_RB_SELFCHECK,            // the rewind self-check
  PSX_ENV_RB_SELFCHECK_INTERVAL,
  PSX_ENV_RB_SELFCHECK_SPAN,
  PSX_ENV_RB_SELFCHECK_FAULT,
  PSX_ENV_RB_SELFCHECK_PRIME,
  PSX_ENV_RB_SELFCHECK_MASH,
  PSX_ENV_RB_SELFCHECK_MASH_RATE,
  PSX_ENV_RB_SELFCHECK_MASH_SEED,
  PSX_ENV_RB_SPU_DIG_REGS_ONLY,    // exactly "1": the SPU digest skips SPU RAM
  // OpenGL renderer.
  PSX_ENV_GL_MAX_DIM,              // value: lowers the largest surface side the driver allows
  PSX_ENV_GL_VRAM_BUDGET_MB,       // value: surface memory budget in MiB (0 unlimited)
  PSX_ENV_PGXP_TRI_LOG,            // value: the precise-triangle log (switched by the file <value>.on)
  PSX_ENV_PGXP_DEPTH_NEAR,         // value: smallest screen depth of a depth-buffered triangle (1024)
  PSX_ENV_PGXP_DEPTH_TOL,          // value: relative near bias of the depth test (0.02, 0..0.5)
  PSX_ENV_PGXP_SEAM_PX,            // value: seam width in target pixels of the fine mode (1.0)
  PSX_ENV_RENDER_THREAD,           // the OpenGL render thread (default off)
  PSX_ENV_RENDER_THREAD_FRAMES,    // value: frames the emulation may run ahead of it (1..8)
  PSX_ENV_RENDER_THREAD_PUBLISH,   // value: records per publication of the render ring (1..4096)
  PSX_ENV_PRESENT_THREAD,          // the present thread with the render thread (default off)
  PSX_ENV_PRESENT_THREAD_SLOTS,    // value: its slots (2..4; below 1: 3)
  PSX_ENV_POST_SHADER,             // value: post-processing chain (built-in name or .pfx path)
  PSX_ENV_FMV_HD_DIR,              // value: HD movie folder ("0": off)
  PSX_ENV_FMV_HD_LEGACY,           // exactly "1": older index files accepted
  PSX_ENV_BLOOM,                   // value: bloom strength over the setting (0..2)
  PSX_ENV_DYNRES_FORCE,
  PSX_ENV_DYNRES_TRACE,            // value: a file for the dynamic-resolution trace
  PSX_ENV_DYNRES_TIMING,           // each scale step logs its phases            // value: a fixed dynamic-resolution level
  PSX_ENV_GL_HIRES_WINDOW,         // "1" forces the high-resolution window mode, "0" forbids it
  PSX_ENV_GL_CAP_CACHE,            // the blend/stencil enable cache (default on; "0" off)
  PSX_ENV_GL_PERF,                 // "0": no GPU timing even with the frame trace on
  PSX_ENV_FRAME_TRACE,             // the renderer's per-present timing records
  PSX_ENV_GL_PRESENT_PROBE,        // "1": each present record probes its pixels
  PSX_ENV_PRESENT_TIMING,          // "1": the swap-to-swap gap histogram
  PSX_ENV_PRESENT_SHOT_BURST,      // value: frames per screenshot request (0..240)
  PSX_ENV_PRESENT_SHOT_GENERATED,  // single screenshot requests are left to another writer
  PSX_ENV_HD_GL_CACHE_MIB,         // value: GPU memory for replacement textures (64..16384 MiB)
  PSX_ENV_ACCURATE_BLENDING,       // set at all: accurate blending on or off over the settings
  PSX_ENV_DITHERING,               // value: the dithering mode over the settings (0, 1, 2)
  PSX_ENV_SCANLINES,               // set at all: the CRT scanlines on or off over the settings
  PSX_ENV_SCANLINE_STRENGTH,       // value: their strength 0.0..1.0 (others are ignored)
  // Netplay configuration (values, netplay/netplay.h).
  PSX_ENV_NETPLAY,
  PSX_ENV_NET_SLOT,
  PSX_ENV_NET_SLOTS,
  PSX_ENV_NET_INPUT_PLAYER,
  PSX_ENV_NET_DELAY,
  PSX_ENV_NET_PREDICTION,
  PSX_ENV_NET_SESSION_ID,
  PSX_ENV_NET_BIND,
  PSX_ENV_NET_PEER,
  PSX_ENV_NET_TRANSPORT,
  PSX_ENV_NET_FORCE_TURN,
  PSX_ENV_NET_MODE,
  PSX_ENV_NET_GUEST_MEMCARD,
  PSX_ENV_NET_HOST_SPECTATES,
  // Netplay's lobby, admission and Start tracers.
  PSX_ENV_NET_LOBBY_URL,           // text: the lobby address over the built-in one
  PSX_ENV_NET_ADMIT_STALL_MS,      // value: admit-stall limit (2000..600000 ms)
  PSX_ENV_NETPLAY_TIMING,          // admission and present-gap timing
  PSX_ENV_START_BISECT,            // "1": Start sample lines
  PSX_ENV_START_BISECT_NO_GC_UPDATE_IN_ADMIT,
  PSX_ENV_START_BISECT_NO_TIPHOLD_CAPTURE,
  PSX_ENV_START_BISECT_NO_CATCHUP,
  PSX_ENV_START_BISECT_NO_REPLAY_PRODUCE,
  PSX_ENV_START_BISECT_SPIN,
  PSX_ENV_START_CONSUMER,          // "1": the game-visible Start bit per frame
  // Widescreen engine.
  PSX_ENV_WS_FORCE_2D,             // first character "1": every frame is widened gameplay
  // Native overlays and their compiler (values unless marked).
  PSX_ENV_OVERLAY_UNIT_DEFER,      // call units (default on)
  PSX_ENV_OVERLAY_UNIT_IRQ_DEFER,  // interrupt checks of shard code deferred inside a call unit
  PSX_ENV_OVERLAY_FP_LOG,          // the fingerprint log
  PSX_ENV_OVERLAY_CACHE_INVENTORY, // an inventory line per cache scan
  PSX_ENV_OVERLAY_NATIVE_OFF,      // native overlay execution off from boot
  PSX_ENV_OVERLAY_IRQ_SUPPRESS,    // interrupt checks from shard code suppressed
  PSX_ENV_OVERLAY_IRQ_RATELIMIT,   // value: every N-th interrupt check goes ahead
  PSX_ENV_OVERLAY_IRQ_BUDGET,      // value: guest cycles between interrupt checks
  PSX_ENV_OVERLAY_IRQ_NO_CDROM,    // CD-ROM-only interrupt checks suppressed
  PSX_ENV_OVERLAY_IRQ_DEFER_CDROM, // CD-ROM interrupt delivery deferred
  PSX_ENV_OVERLAY_IRQ_POST_PUMP,   // the dispatch-return interrupt pump
  PSX_ENV_OVERLAY_DIFF,            // native against interpreted shadow comparison
  PSX_ENV_OVERLAY_DIFF_ADDR,       // value: the one address the comparison watches
  PSX_ENV_NATIVE_BLOCK,            // value: addresses kept from native execution
  PSX_ENV_OVERLAY_BACKEND,         // value: "gcc", "tcc", "auto-no-gcc" or "auto"
  PSX_ENV_OVERLAY_CAPTURES,        // value: the capture store path
  PSX_ENV_OVERLAY_CAPTURE_ROOT,    // value: a folder holding a store per game
  PSX_ENV_OVERLAY_ALLOW_STALE_TOOLCHAIN,  // the toolchain taken without its codegen-hash check
  PSX_ENV_OVERLAY_AUTOCOMPILE_CMD, // value: replaces the compile command
  PSX_ENV_OVERLAY_AUTOCOMPILE_OFF, // no background compilation in this run
  PSX_ENV_OVERLAY_AUTOCOMPILE_CWD, // value: the compile command's working folder
  PSX_ENV_OVERLAY_IMAGE_WARM,      // the warm-up of the shard images (default on)
  // Debug server and traces (values unless marked).
  PSX_ENV_DEBUG_SERVER,            // set: the server on or off over the request
  PSX_ENV_DEBUG_FMV_QUIET,         // the quiet paths while a movie plays (default on)
  PSX_ENV_DEBUG_TOKEN_FILE,        // the access token's file
  PSX_ENV_DEBUG_INITIAL_PAD_TYPE,  // 0, 1 or 2: the pad type at cold boot
  PSX_ENV_RECORD_FRAME,            // the frame whose history is recorded
  PSX_ENV_READ_WATCH,              // "lo,hi": the RAM read watch window
  PSX_ENV_INTRO_PROBE,             // switch and number: the intro's probe set
  PSX_ENV_PC_PROBE,                // guest addresses the PC probe counts
  PSX_ENV_CYC_WATCH,               // "pc" or "pc-end": the cycle watch from boot
  PSX_ENV_CYC_WATCH_N,             // hits the cycle watch keeps (16)
  PSX_ENV_FN_FILTER,               // "lo:hi": the function-entry ring's window
  PSX_ENV_FNTRACE_ARM,             // targets (and ALL) armed in the function log
  PSX_ENV_FNTRACE_ALL,             // every function entry logged
  PSX_ENV_WTRACE_BOOT_RANGES,      // extra ranges of the write ring
  PSX_ENV_DEVTRACE,                // the device-event trace armed at start
  PSX_ENV_PARITY_TRACE,            // the parity trace (arms the device trace too)
  PSX_ENV_PARITY_TCB,              // its thread control block address
  PSX_ENV_PARITY_TRIGGER,          // its trigger address
  PSX_ENV_PARITY_WATCH,            // its watched addresses, comma separated
  PSX_ENV_DISPLAY_RING,            // set: the display ring on or off (unset: with the server)
  PSX_ENV_PRESENT_IMAGE_RING,      // set: the present-image ring on or off (unset: with the server)
  PSX_ENV_DUMP_AT_FRAME,           // decimal frame of a requested freeze dump
  PSX_ENV_FREEZE_WATCHDOG,         // the freeze watchdog (default on)
  PSX_ENV_FRAME_TRACE_CAP,         // records of the frame trace (64..4096, next power of two)
  PSX_ENV_GCP_PERIOD,              // guest cycles between cycle-profile samples (4096)
  // Host side, later additions.
  PSX_ENV_AUDIO_SHADOW,            // set: the SPU shadow on or off over the setting
  PSX_ENV_MENU_OVERLAY,            // PSX_OVERLAY: the in-game menu overlay (default on)
  // Render passes, stereo and VR.
  PSX_ENV_RENDER_PASS_VERIFY,      // each pass proves its restore with two state hashes
  PSX_ENV_RENDER_PASS_WATCHDOG,    // value: guest-cycle budget of a pass (1000..7999999 lowers it)
  PSX_ENV_RENDER_PASS_REFUSE,      // the renderer refuses every pass (debug)
  PSX_ENV_STEREO_BASELINE,         // the second image of a pair reuses the first's checkpoint (default on)
  PSX_ENV_STEREO_SHED,             // set at all: stereo shedding on or off
  PSX_ENV_STEREO_SHED_BUDGET_MS,   // value: cost limit of one pair (0 < ms < 1000)
  PSX_ENV_STEREO_SHED_PROBE_MS,    // value: longest shed streak before a probe (10..5000 ms)
  PSX_ENV_STEREO_SHED_MAX_STREAK,  // value: most pairs shed in one streak (1..240)
  PSX_ENV_STEREO_SHED_HYSTERESIS,  // value: shedding ends below budget x this (0.5..1)
  PSX_ENV_VR_DESKTOP_MIRROR,       // value: desktop mirror of a headset (0, left, sbs, right)
  PSX_ENV_VK_VALIDATE,             // the Vulkan validation layer and its messenger (tests)
  // Texture replacement.
  PSX_ENV_HD_TEXTURE_ROOT,         // TAVRUN_HD_TEXTURE_ROOT: the Beetle-layout pack opened without a root
  // Text translation (values: the first character decides).
  PSX_ENV_LANG,                    // text: the translation language over the settings
  PSX_ENV_XLATE_CAPTURE,           // "1" captures untranslated text, "0" does not
  PSX_ENV_XLATE_ALLOW_NUL,         // "1": records with control bytes are replaced too
  PSX_ENV_XLATE_LE,                // "1": replaced text low byte first
  PSX_ENV_XLATE_SCRATCH,           // "addr,size" (hex): reserved RAM for replaced text
  PSX_ENV_RESIDENT_CACHE,          // folder of the resident asset pack caches
  // Mods.
  PSX_ENV_GAME_FILTER_OFFLINE_PROBE,  // exactly "1": the game's netplay hooks run offline too
  PSX_ENV_COUNT
} PsxEnvSwitch;

// The variable's name.
const char* psx_env_name(PsxEnvSwitch which);
// The value, or null when the variable is unset.
const char* psx_env_value(PsxEnvSwitch which);
// The one rule: 1 when value is non-empty and does not begin with '0'.
int psx_env_on(const char* value);
// The switch by the rule; default_on when it is unset or empty.
int psx_env_flag(PsxEnvSwitch which, int default_on);
// A switch that overrides another choice: -1 when it is unset or empty,
// else 1 or 0 by the rule.
int psx_env_choice(PsxEnvSwitch which);
// The whole entries ("NAME=value") of the process environment whose name
// begins with prefix, in the environment's order: the first max of them
// into out. Returns how many there are (more than max when some did not
// fit). The pointers stay valid until the environment changes.
int psx_env_entries(const char* prefix, const char** out, int max);

// Variables of the desktop and the system the runtime reads.
typedef enum PsxHostVar {
  PSX_HOSTVAR_PATH,                       // the program search path
  PSX_HOSTVAR_DISPLAY,                    // an X11 display
  PSX_HOSTVAR_WAYLAND_DISPLAY,            // a Wayland display
  PSX_HOSTVAR_XDG_CURRENT_DESKTOP,        // the desktop's name (game mode)
  PSX_HOSTVAR_GAMESCOPE_WAYLAND_DISPLAY,  // inside gamescope (game mode)
  PSX_HOSTVAR_STEAM_GAMEPAD_UI,           // SteamGamepadUI: Steam's big-picture shell (game mode)
  PSX_HOSTVAR_APPIMAGE,                   // the AppImage file the program runs from
  PSX_HOSTVAR_TAVRUN_XDELTA3,             // the VCDIFF decoder that builds derived mod discs
  PSX_HOSTVAR_LOCALAPPDATA,               // the folder below which prepared mod media go
  PSX_HOSTVAR_XDG_DATA_HOME,              // the user's data folder (resident pack caches)
  PSX_HOSTVAR_HOME,                       // the user's home folder
  PSX_HOSTVAR_COUNT
} PsxHostVar;

// The variable's name, and its value now (null when unset).
const char* psx_host_var_name(PsxHostVar which);
const char* psx_host_var(PsxHostVar which);

#ifdef __cplusplus
}
#endif
