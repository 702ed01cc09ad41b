/*
 * Boots the machine from its reset vector inside the calling process and measures the guest
 * between two lines of its own TTY output. run_headless_session sets up the machine, the BIOS plan
 * and the host side, then hands the CPU to the scheduler. While that runs, tty_put builds lines
 * from bytes and opens and closes the span, and frame enforces the cycle budget; both stop the run
 * by requesting a return to the lobby. The two callbacks find the run through the one static
 * record s_w, so sessions must not overlap.
 */
#include "headless_session.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <system_error>

#include "app/audio.h"
#include "app/disc_validation.h"
#include "app/host_frame.h"
#include "app/refuse.h"
#include "app/session.h"
#include "app/system.h"
#include "config/game_config.h"
#include "config/ps1_exe_parser.h"
#include "core/bios_backend.h"
#include "core/cycles.h"
#include "core/scheduler.h"
#include "core/timing_config.h"
#include "debug/fntrace.h"
#include "debug/guest_tty.h"
#include "demo_span.h"
#include "devices/memcard.h"
#include "devices/sio.h"
#include "devices/spu.h"
#include "gpu/gpu.h"
#include "overlay/bios_hle.h"
#include "psx_core_seams.h"
#include "psx_debug.h"
#include "psx_irq.h"

namespace tavbench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kResetVector = 0xBFC00000u;
constexpr uint32_t kBootStatus = 0x00400000u;  // BEV: exception vectors in ROM

// The run in progress: its TTY line so far and the span's start. The debug
// floor's table with the TTY slot taken over (the rest as installed).
struct Watch {
  // Borrowed, like span, from run_headless_session's argument and local, so both are valid only
  // until it returns.
  const SessionRun* run = nullptr;
  SessionSpan* span = nullptr;
  std::string line;
  bool started = false;
  Clock::time_point t0;
  double cpu0 = 0;
  uint64_t c0 = 0;
  const PsxDebugHooks* base = nullptr;
  PsxDebugHooks hooks{};
};
Watch s_w;

void tty_put(int ch) {
  if (s_w.base && s_w.base->guest_tty_putchar) s_w.base->guest_tty_putchar(ch);
  // Dropped so that a line ending in CR LF is stored the same as one ending in LF.
  if (ch == '\r') return;
  if (ch != '\n') {
    s_w.line += static_cast<char>(ch);
    return;
  }
  SessionSpan& sp = *s_w.span;
  sp.tty_lines.push_back(s_w.line);
  // A substring match. A line holding both texts only opens the span; closing it takes a later
  // line.
  if (!s_w.started && s_w.line.find(s_w.run->first) != std::string::npos) {
    s_w.started = true;
    s_w.t0 = Clock::now();
    s_w.cpu0 = process_cpu_ms();
    s_w.c0 = psx_get_cycle_count();
  } else if (s_w.started && !sp.done && s_w.line.find(s_w.run->last) != std::string::npos) {
    sp.ms = std::chrono::duration<double, std::milli>(Clock::now() - s_w.t0).count();
    sp.cpu_ms = process_cpu_ms() - s_w.cpu0;
    sp.cycles = static_cast<double>(psx_get_cycle_count() - s_w.c0);
    // From here a further line holding `last` cannot overwrite the figures, though it is still
    // added to tty_lines.
    sp.done = true;
    sp.last_line = s_w.line;
    psx_request_return_to_lobby();
  }
  s_w.line.clear();
}

// The host frame, then the budget.
void frame() {
  sdl_vblank_present();
  // Compares the whole cycle count, not the span's, so the boot uses up budget too. A run ended
  // here leaves done false.
  if (psx_get_cycle_count() >= s_w.run->max_cycles) psx_request_return_to_lobby();
}

// The overlay area begins where the program's text ends (the game
// configuration's load address and text size at start-up).
bool arm_program_text(const SessionRun& run, uint32_t* entry) {
  std::string err;
  const auto exe = Tavrun::PS1ExeParser::parse_file(run.exe, err);
  if (!exe) return false;
  const uint32_t load = exe->header.t_addr();
  arm_text_image_guard(run.exe, load, run.disc);
  // Both become physical addresses: a load at 0x80010000 with 0x8000 bytes of text gives lo
  // 0x10000 and floor 0x18000. The floor is then taken, while g_text_image_lo keeps its value,
  // since lo must be above 0x10000.
  const uint32_t lo = load & 0x1FFFFFFFu, floor = (load + exe->header.t_size()) & 0x1FFFFFFFu;
  if (floor > 0x10000u) g_overlay_region_floor = floor;
  if (lo > 0x10000u && lo < g_overlay_region_floor) g_text_image_lo = lo;
  *entry = exe->header.pc0();
  return true;
}

}  // namespace

SessionSpan run_headless_session(CPUState& cpu, const SessionRun& run) {
  SessionSpan span;
  std::string cards = (fs::temp_directory_path() / "tav_session_XXXXXX").string();
  if (mkdtemp(cards.data()) == nullptr) return span;
  SystemPowerOn on{};
  on.bios_path = TAVRUN_BIOS_IMAGE_PATH;
  on.cpu = &cpu;
  on.disc_path = run.disc.c_str();
  uint32_t entry = 0;
  // If either step fails, the session is skipped, the card folder is still removed and the caller
  // gets an empty span.
  if (system_power_on(&on) && arm_program_text(run, &entry)) {
    psx_guest_tty_reset();
    memcard_init_slots(cards.c_str(), nullptr);
    sio_set_port_device(0, 0);
    sio_set_pad_type(0, 0, 0x80, 0x80, 0x80, 0x80);
    sio_set_pad_connected(0, 1);
    sio_set_pad_connected(1, 0);
    // Pad bits are active low: all ones means no button is held.
    sio_set_pad_state(0xFFFF);
    psx_bios_activate(&OpenBIOS_psx_bios_backend);
    // The title's defaults (kernel calls as host code, the thread
    // scheduler's deterministic form) with fast boot on.
    const TavrunV4::RuntimeConfig rc{};
    psx_hle_scheduler_set_default(rc.hle_scheduler ? 1 : 0);
    PsxBiosHlePlanInputs want{};
    want.wanted = rc.bios_hle ? 1 : 0;
    want.keep_intro = rc.bios_hle_keep_intro ? 1 : 0;
    want.fast_boot = 1;
    want.deliver_anchor = psx_bios_image.deliver_event_ret != 0;
    want.shell_anchor = psx_bios_image.shell_entry_phys != 0;
    want.entry_known = 1;
    PsxBiosHlePlan plan{};
    psx_bios_hle_plan(&plan, &want);
    psx_bios_hle_configure(plan.call_hle, plan.boot_skip);
    psx_core_timing_boot(rc, gcs_gate_read_ram);
    fntrace_set_game_range(entry, 0);
    // The headless host side: the audio bookkeeping and the frame.
    g_headless = 1;
    psx_set_midframe_audio_pump(sdl_audio_pump_midframe);
    spu_set_output_gate(spu_output_suppressed);
    host_frame_setup();
    gpu_set_vblank_callback(frame);

    s_w = Watch{};
    s_w.run = &run;
    s_w.span = &span;
    s_w.base = psx_debug_hooks();
    // Without an installed table the other slots stay null.
    if (s_w.base) s_w.hooks = *s_w.base;
    s_w.hooks.guest_tty_putchar = tty_put;
    psx_set_debug_hooks(&s_w.hooks);

    cpu.pc = kResetVector;
    cpu.cop0[PSX_COP0_SR] = kBootStatus;
    debug_server_set_cpu(&cpu);
    // A request left over from before would otherwise end this run; the second clear keeps this
    // run's request from reaching the next.
    psx_clear_return_to_lobby();
    psx_scheduler_run(&cpu);
    psx_clear_return_to_lobby();

    debug_server_set_cpu(nullptr);
    // Must happen before returning, since tty_put writes through a pointer to the local span.
    psx_set_debug_hooks(s_w.base);
    gpu_set_vblank_callback(nullptr);
    psx_set_midframe_audio_pump(nullptr);
    g_headless = 0;
  }
  std::error_code ec;
  fs::remove_all(cards, ec);
  return span;
}

}  // namespace tavbench
