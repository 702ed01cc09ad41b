// Frame telemetry, window title and reports.
#include "app/frame_telemetry.h"
#include "config/env_switches.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/host_deadline.h"
#include "app/host_frame_settings.h"
#include "app/host_window.h"
#include "debug/video_telemetry.h"
#include "menus/host_osd.h"
#include "app/audio.h"
#include "psx_debug.h"
#include "gpu/gpu.h"
#include "base/log.h"
#include "core/interpreter.h"
#include "devices/audio_trace.h"
#include "overlay/overlay_autocompile.h"
#include "overlay/overlay_capture.h"
#include "overlay/overlay_loader.h"

extern "C" {
// Measures how the emulator runs and reports it through log lines, the window title, an on-screen
// status and ring buffers. frame_telemetry_tick drives the parts in turn, and each periodic part
// keeps the counter values of its last report so that it can work out differences over its own
// interval. Section times reach the perf totals through runtime_perf_add, while guest work is the
// time from runtime_perf_frame_end to the next runtime_perf_tick. The only lock taken is the audio
// stream's, around the output counters, so calls that touch the other state must not overlap.
uint64_t g_frame_report_wait_ticks = 0;
// Stack depth in KiB at the last stack_use_tick; g_stack_used_max_kb keeps the deepest value since
// the start.
uint32_t g_stack_used_now_kb = 0;
uint32_t g_stack_used_max_kb = 0;
}

namespace {

constexpr uint32_t kPerfDefaultMs = 5000;
// Length without the terminating zero, so a title buffer needs kTitleMax + 1 bytes.
constexpr size_t kTitleMax = 255;
constexpr uint32_t kLoadRing = 512;
// One sample is taken every 128 frames, so 512 entries reach back 65536 frames, about 18 minutes
// at 60 frames per second.
constexpr uint32_t kStackRing = 512;

bool env_on(PsxEnvSwitch which) { return psx_env_flag(which, 0) != 0; }

struct FrameReport {
  // -1 means the environment has not been read yet, 0 means the report is off.
  int interval_ms = -1;
  // Milliseconds (first_ticks, last_ticks) set the interval and the frame rates; host counter
  // ticks (last_pc, last_wait) serve only the busy share.
  uint64_t first_ticks = 0, last_ticks = 0, last_frames = 0, last_pc = 0, last_wait = 0;
} s_report;

struct PerfSnapshot {
  uint64_t stamp = 0;
  uint64_t frames = 0;
  uint64_t totals[PERF_SECTIONS] = {};
};

struct RuntimePerf {
  // Set once the switches have been read, even when the diagnostics stay off, so the environment
  // is not read again on each tick.
  uint8_t initialised = 0;
  uint8_t enabled = 0;
  uint32_t interval_ms = kPerfDefaultMs;
  // Starts at 1 so that a division by it is defined before perf_setup stores the real value.
  uint64_t frequency = 1;
  // Counter value at the end of the last frame; 0 means no frame has ended yet and no guest work
  // can be charged.
  uint64_t last_end = 0;
  // Sums of host counter ticks that only grow until a restart; they become milliseconds when
  // printed.
  uint64_t totals[PERF_SECTIONS] = {};
  uint8_t bench = 0, bench_started = 0, bench_done = 0;
  // Frame numbers, not times: the window runs from s_frame_count == bench_first to s_frame_count
  // == bench_last.
  uint64_t bench_first = 0, bench_last = 0;
  PerfSnapshot start;
} g_runtime_perf;

struct Fps {
  // -1 until the environment switch has been read, then 0 or 1.
  int enabled = -1;
  // 0 means that no interval is running, and the next tick only takes a baseline.
  uint64_t last_time = 0;
  uint64_t last_frame = 0;
  // The title without the readout, caught before the first title update. Every new title is built
  // from it, so the readouts do not pile up, and it is put back when the readout is turned off.
  std::string base_title;
  bool have_base = false;
} s_fps;

uint64_t s_audio_last = 0;

LoadTransition s_load_transitions[kLoadRing];
// Counts all transitions ever noted, not the ring's fill. The slot is this number modulo
// kLoadRing, which lets a reader ask for entries by a number that never changes.
uint64_t s_load_transition_total = 0;
// -1 matches neither 0 nor 1, so the first call of load_transition_note always records an entry.
int s_last_cd = -1, s_last_loading = -1, s_last_turbo = -1;

struct StackSample {
  uint32_t frame, kb;
} g_stack_prof[kStackRing];
// Samples ever taken; like the load ring, the slot is this number modulo the ring size.
uint64_t g_stack_prof_seq = 0;

// One sample of what the periodic cadence line reports as differences.
struct CadenceSample {
  PerfSnapshot perf;
  uint64_t spu_samples = 0;
  uint64_t underruns = 0, overruns = 0;
  // Momentary values: the cadence line prints them as they are, without a difference.
  double fill_ms = 0, rate_adjust = 0;
  uint64_t dirty_insns = 0;
  uint32_t loaded = 0, revalidations = 0;
  uint64_t native = 0, interp = 0;
  uint32_t hot_owner = 0;
  uint64_t hot_count = 0;
  uint64_t shadow = 0, divergences = 0;
  uint32_t first_div = 0;
  uint32_t triggers = 0;
  uint64_t last_dispatch_delta = 0;
  int captures = 0;
  uint64_t load_total_us = 0, load_max_us = 0, load_last_us = 0;
};

struct Cadence {
  bool have_base = false;
  CadenceSample base;
} s_cadence;

// Declared ahead because cadence_sample calls it before its definition further down.
PerfSnapshot runtime_perf_snapshot();

// The audio output buffer's counters (and its target), read under the
// stream lock; false while there is no output.
bool output_stats(RabStats* st, double* target_ms) {
  // Both conditions are needed: the lock below takes the device, and s_drc holds usable counters
  // only once it is ready.
  if (!sdl_audio_device || !s_drc_ready) return false;
  psx_sdl_audio_lock(sdl_audio_device);
  // The counters and the target are copied inside one lock, so they belong to the same moment.
  rab_get_stats(&s_drc, st);
  if (target_ms) *target_ms = s_drc.cfg.target_ms;
  psx_sdl_audio_unlock(sdl_audio_device);
  return true;
}

CadenceSample cadence_sample() {
  CadenceSample c;
  c.perf = runtime_perf_snapshot();
  c.spu_samples = audio_trace_tap_total(0);
  // Without an audio output the four audio fields keep their zero defaults.
  if (RabStats st; output_stats(&st, nullptr)) {
    c.underruns = st.underruns;
    c.overruns = st.overruns;
    c.fill_ms = st.fill_ms;
    c.rate_adjust = st.rate_adjust;
  }
  c.dirty_insns = g_dirty_ram_insns_run;
  // The loader reports all its counters in one call; these locals only take the ones the cadence
  // line does not print.
  uint32_t no_manifest = 0, invalidations = 0, selfmod_pc = 0, selfmod_addr = 0, selfmod_size = 0;
  uint64_t stale = 0;
  overlay_loader_get_counters(&c.loaded, &invalidations, &no_manifest, &c.native, &c.interp, &stale, &selfmod_pc,
                              &selfmod_addr, &selfmod_size, &c.revalidations);
  overlay_loader_take_hot_native(&c.hot_owner, &c.hot_count);
  overlay_loader_get_shadow_summary(&c.shadow, &c.divergences, &c.first_div);
  uint32_t enabled = 0;
  overlay_autocapture_get_status(&enabled, &c.triggers, &c.last_dispatch_delta);
  c.captures = overlay_capture_count();
  overlay_loader_get_load_timing(&c.load_total_us, &c.load_max_us, &c.load_last_us);
  return c;
}

// The periodic cadence line: every counter as its difference to the last
// line's sample, per second of host time. The OpenGL upload counters and
// the RAM-window dispatch count have no source in this build: they read 0.
void cadence_line_tick(const RuntimePerf& p) {
  Cadence& c = s_cadence;
  // The first call has nothing to compare with, so it stores a baseline and prints nothing.
  if (!c.have_base) {
    c.base = cadence_sample();
    c.have_base = true;
    return;
  }
  const uint64_t now = psx_host_counter();
  // The first test catches a counter behind the baseline, where the unsigned subtraction would
  // wrap to a huge interval. The second compares ticks * 1000 with milliseconds * frequency, which
  // avoids a division: at 1 GHz and 5000 ms both sides meet at 5e12.
  if (now < c.base.perf.stamp ||
      (now - c.base.perf.stamp) * 1000.0 < static_cast<double>(p.interval_ms) * static_cast<double>(p.frequency))
    return;
  const CadenceSample n = cadence_sample();
  const CadenceSample& b = c.base;
  // The real time between the two samples, not the nominal interval, so a late tick does not
  // distort the rates.
  const double secs = static_cast<double>(n.perf.stamp - b.perf.stamp) / static_cast<double>(p.frequency);
  auto per_s = [&](double v) { return secs > 0 ? v / secs : 0.0; };
  // Turns a section's ticks into milliseconds spent per second of host time: 500 ms of work over 5
  // s gives 100 ms/s.
  auto ms_per_s = [&](int section) {
    return per_s(static_cast<double>(n.perf.totals[section] - b.perf.totals[section]) * 1000.0 /
                 static_cast<double>(p.frequency));
  };
  // Printed twice below, once as guest and once as sim.
  const double guest_ms = ms_per_s(PERF_GUEST_WORK);
  psx_log_progress(
      "tavrun: runtime cadence: guest=%.2f Hz, spu=%.1f Hz, audio_fill=%.1f ms, underruns=+%llu, overflows=+%llu, "
      "corr=%+.5f; GL upload=%.1f calls/s %.1f rect/s %.2f Mpix/s, cpu=%.1f tex=%.1f draw=%.1f ms/s; work "
      "guest=%.1f pacer=%.1f canonical=%.1f sim=%.1f autocapture=%.1f provider_poll=%.1f ms/s, dirty=%.0f insn/s "
      "%.0f dispatch/s; overlay native=+%llu interp=+%llu hot_native_owner=0x%08X/activations>=+%llu shadow=+%llu "
      "div=+%llu first_div=0x%08X loads=+%u revalidations=+%u load_wall=%.1f ms max=%.1f last=%.1f ms; capture "
      "triggers=+%u overlays=+%d last_dispatch_delta=%llu\n",
      per_s(static_cast<double>(n.perf.frames - b.perf.frames)), per_s(static_cast<double>(n.spu_samples - b.spu_samples)),
      n.fill_ms, static_cast<unsigned long long>(n.underruns - b.underruns),
      static_cast<unsigned long long>(n.overruns - b.overruns), n.rate_adjust, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, guest_ms,
      ms_per_s(PERF_PACER), ms_per_s(PERF_PRESENT), guest_ms, ms_per_s(PERF_AUTOCAPTURE),
      ms_per_s(PERF_PROVIDER_POLL), per_s(static_cast<double>(n.dirty_insns - b.dirty_insns)), 0.0,
      static_cast<unsigned long long>(n.native - b.native), static_cast<unsigned long long>(n.interp - b.interp),
      n.hot_owner, static_cast<unsigned long long>(n.hot_count), static_cast<unsigned long long>(n.shadow - b.shadow),
      static_cast<unsigned long long>(n.divergences - b.divergences), n.first_div, n.loaded - b.loaded,
      n.revalidations - b.revalidations, static_cast<double>(n.load_total_us - b.load_total_us) / 1000.0,
      static_cast<double>(n.load_max_us) / 1000.0, static_cast<double>(n.load_last_us) / 1000.0,
      n.triggers - b.triggers, n.captures - b.captures, static_cast<unsigned long long>(n.last_dispatch_delta));
  // The second line, of the VR presentation's pairs, needs an OpenXR
  // session, which this build cannot open.
  std::fflush(stdout);
  // The sample just printed becomes the next baseline, so intervals join without a gap and nothing
  // is counted twice or lost between them.
  c.base = n;
}

PerfSnapshot runtime_perf_snapshot() {
  PerfSnapshot s;
  s.stamp = psx_host_counter();
  s.frames = s_frame_count;
  // Copies the whole array, since the live totals go on growing while the snapshot is kept.
  std::memcpy(s.totals, g_runtime_perf.totals, sizeof s.totals);
  return s;
}

double ticks_ms(uint64_t ticks) { return static_cast<double>(ticks) * 1000.0 / static_cast<double>(psx_host_frequency()); }

void perf_setup() {
  RuntimePerf& p = g_runtime_perf;
  // Set before the switch is tested, so a run with diagnostics off comes here only once, until
  // runtime_perf_restart clears it.
  p.initialised = 1;
  if (!env_on(PSX_ENV_RUNTIME_PERF_DIAG)) return;
  p.enabled = 1;
  p.frequency = psx_host_frequency();
  if (const char* v = psx_env_value(PSX_ENV_RUNTIME_PERF_DIAG_MS)) {
    // On a refused value the parser leaves interval_ms alone, so the default of 5000 ms stays in
    // force.
    if (!runtime_perf_parse_interval(v, &p.interval_ms))
      psx_log_problem("tavrun: ignoring invalid PSX_RUNTIME_PERF_DIAG_MS='%s'\n", v);
  }
  if (const char* v = psx_env_value(PSX_ENV_BENCH_WINDOW)) {
    unsigned long long a = 0, b = 0;
    // The window is parsed into locals and stored only when the whole text is valid; otherwise the
    // bench stays off while the cadence line still works.
    if (runtime_perf_parse_bench_window(v, &a, &b)) {
      p.bench = 1;
      p.bench_first = a;
      p.bench_last = b;
    } else {
      psx_log_problem("tavrun: ignoring invalid PSX_BENCH_WINDOW='%s' (expected start:end, start >= 1, end > start)\n",
                      v);
    }
  }
  if (p.bench)
    psx_log_progress("tavrun: runtime perf diagnostics enabled: interval=%u ms, bench=%llu:%llu\n", p.interval_ms,
                     static_cast<unsigned long long>(p.bench_first), static_cast<unsigned long long>(p.bench_last));
  else
    psx_log_progress("tavrun: runtime perf diagnostics enabled: interval=%u ms\n", p.interval_ms);
}

}  // namespace

extern "C" {

// Accepts a decimal number with nothing after it and limits it to 250..600000 ms: "100" gives 250
// and "5000" stays. Empty text, trailing characters such as "5s" and numbers out of range for long
// return 0 and leave *ms untouched.
int runtime_perf_parse_interval(const char* text, uint32_t* ms) {
  if (!text || !*text) return 0;
  char* end = nullptr;
  // strtol reports overflow only through errno and does not clear it on success, so an older error
  // would otherwise refuse a good number.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (!end || *end != '\0' || errno != 0) return 0;
  if (ms) *ms = static_cast<uint32_t>(v < 250 ? 250 : (v > 600000 ? 600000 : v));
  return 1;
}

// Parses "start:end" with 1 <= start < end: "100:400" is accepted, while "0:5", "5:5" and "1:2x"
// are refused. The outputs are written only on success.
int runtime_perf_parse_bench_window(const char* text, unsigned long long* start, unsigned long long* end) {
  unsigned long long a = 0, b = 0;
  int used = 0;
  // sscanf would skip leading blanks and take a sign, so the first character must be a digit; the
  // test after the colon does the same for the second number.
  if (!text || text[0] < '0' || text[0] > '9') return 0;
  // %n is not counted in the result, so 2 means both numbers were read; text[used] then shows
  // whether anything follows them.
  if (std::sscanf(text, "%llu:%llu%n", &a, &b, &used) != 2 || text[used] != '\0') return 0;
  const char* colon = std::strchr(text, ':');
  if (!colon || colon[1] < '0' || colon[1] > '9' || a < 1 || b <= a) return 0;
  if (start) *start = a;
  if (end) *end = b;
  return 1;
}

int runtime_perf_enabled(void) { return g_runtime_perf.enabled; }

// Puts all perf and cadence state back to its defaults. The next runtime_perf_tick finds
// initialised at 0 and reads the environment again.
void runtime_perf_restart(void) {
  g_runtime_perf = RuntimePerf{};
  s_cadence = Cadence{};
}

void runtime_perf_add(int section, uint64_t ticks) {
  // Calls with the diagnostics off or with an unknown section do nothing, so callers need no test
  // of their own.
  if (g_runtime_perf.enabled && section >= 0 && section < PERF_SECTIONS) g_runtime_perf.totals[section] += ticks;
}

void runtime_perf_frame_end(void) {
  // Opens the span that the next runtime_perf_tick closes and charges to guest work.
  if (g_runtime_perf.enabled) g_runtime_perf.last_end = psx_host_counter();
}

uint64_t runtime_perf_total(int section) {
  return (section >= 0 && section < PERF_SECTIONS) ? g_runtime_perf.totals[section] : 0;
}

void frame_report_tick(void) {
  FrameReport& r = s_report;
  if (r.interval_ms < 0) {
    const char* v = psx_env_value(PSX_ENV_FRAME_REPORT_MS);
    // Text that does not start with a number gives 0, and a negative value is set to 0 below,
    // since -1 would mean "not read yet" and bring every call back into this block.
    r.interval_ms = (v && *v) ? std::atoi(v) : 0;
    if (r.interval_ms < 0) r.interval_ms = 0;
    // The baselines are taken even with the report off; with it on, the first line comes a full
    // interval later.
    r.first_ticks = r.last_ticks = psx_host_ticks_ms();
    r.last_frames = s_frame_count;
    r.last_pc = psx_host_counter();
    r.last_wait = g_frame_report_wait_ticks;
    if (r.interval_ms) psx_log_progress("tavrun: frame report every %d ms\n", r.interval_ms);
  }
  if (!r.interval_ms) return;
  const uint64_t now_ms = psx_host_ticks_ms();
  if (now_ms - r.last_ticks < static_cast<uint64_t>(r.interval_ms)) return;
  const uint64_t pc = psx_host_counter();
  const double freq = static_cast<double>(psx_host_frequency());
  const double secs = static_cast<double>(pc - r.last_pc) / freq;
  // The OpenGL render thread's busy time and stalls, frame generation and
  // dynamic resolution have no source in this build: they read as zero.
  double emu_busy = 0;
  // The share of the interval not spent waiting: 0.4 s of waits in 1 s gives 60 %.
  // g_frame_report_wait_ticks must therefore be in host counter ticks.
  if (secs > 0) emu_busy = 100.0 * (1.0 - (static_cast<double>(g_frame_report_wait_ticks - r.last_wait) / freq) / secs);
  const uint64_t frames = s_frame_count - r.last_frames;
  const double span_ms = static_cast<double>(now_ms - r.last_ticks);
  const double fps = span_ms > 0 ? static_cast<double>(frames) / (span_ms / 1000.0) : 0;
  const double all_ms = static_cast<double>(now_ms - r.first_ticks);
  const double avg = all_ms > 0 ? static_cast<double>(s_frame_count) / (all_ms / 1000.0) : 0;
  psx_log_progress(
      "tavrun: frames=%llu elapsed_ms=%llu fps=%.1f avg_fps=%.1f emu_busy=%.1f%% render_busy=%.1f%% dynres=%d "
      "load=%.2f gen_fps=%.1f real_fps=%.1f\n",
      static_cast<unsigned long long>(s_frame_count), static_cast<unsigned long long>(now_ms - r.first_ticks), fps, avg,
      emu_busy, 0.0, 0, 0.0, 0.0, 0.0);
  // All four baselines move together, so the next line's rates and busy share cover the same span.
  r.last_ticks = now_ms;
  r.last_frames = s_frame_count;
  r.last_pc = pc;
  r.last_wait = g_frame_report_wait_ticks;
}

void runtime_perf_tick(void) {
  RuntimePerf& p = g_runtime_perf;
  if (!p.initialised) perf_setup();
  if (!p.enabled) return;
  const uint64_t now = psx_host_counter();
  // Time since the last frame end is guest work. The comparison guards the unsigned subtraction
  // against a counter that went backwards, and it runs before the cadence line and the snapshots
  // so that they include this frame.
  if (p.last_end && p.last_end <= now) p.totals[PERF_GUEST_WORK] += now - p.last_end;
  cadence_line_tick(p);
  if (!p.bench || p.bench_done) return;
  // The tests are for equality, so a tick must see exactly these frame numbers. Both snapshots are
  // taken at the same point of a tick, so 100:400 covers 300 frames.
  if (s_frame_count == p.bench_first) {
    p.start = runtime_perf_snapshot();
    p.bench_started = 1;
  }
  // Needs bench_started, because p.start is all zeros until the first frame of the window has been
  // seen.
  if (p.bench_started && s_frame_count == p.bench_last) {
    const PerfSnapshot end = runtime_perf_snapshot();
    const double guest = ticks_ms(end.totals[PERF_GUEST_WORK] - p.start.totals[PERF_GUEST_WORK]);
    // The overlay and capture counters belong to the native-overlay layer,
    // which this build does not have: their differences are zero.
    psx_log_progress(
        "[BENCH] window=%llu:%llu frames=%llu wall_ms=%.3f guest_work_ms=%.3f pacer_ms=%.3f canonical_ms=%.3f "
        "sim_ms=%.3f autocapture_main_ms=%.3f provider_poll_ms=%.3f dirty_insns=+%llu dirty_dispatches=+%llu "
        "overlay_native=+%llu overlay_interp=+%llu overlay_loads=+%u overlay_invalidations=+%u "
        "overlay_unregistered=+%u overlay_stale=+%llu overlay_revalidations=+%u capture_triggers=+%u "
        "capture_overlays=+%d capture_last_dispatch_delta=%llu\n",
        static_cast<unsigned long long>(p.bench_first), static_cast<unsigned long long>(p.bench_last),
        static_cast<unsigned long long>(end.frames - p.start.frames), ticks_ms(end.stamp - p.start.stamp), guest,
        ticks_ms(end.totals[PERF_PACER] - p.start.totals[PERF_PACER]),
        ticks_ms(end.totals[PERF_PRESENT] - p.start.totals[PERF_PRESENT]), guest,
        ticks_ms(end.totals[PERF_AUTOCAPTURE] - p.start.totals[PERF_AUTOCAPTURE]),
        ticks_ms(end.totals[PERF_PROVIDER_POLL] - p.start.totals[PERF_PROVIDER_POLL]), 0ull, 0ull, 0ull, 0ull, 0u, 0u,
        0u, 0ull, 0u, 0u, 0, 0ull);
    // Only one result is printed per run, even if the frame counter passes the window again.
    p.bench_done = 1;
  }
}

void audio_buffer_line_tick(void) {
  if (!psx_audio_sync_diagnostics() || !sdl_audio_device || !s_drc_ready) return;
  const uint64_t now = psx_host_counter();
  const uint64_t freq = psx_host_frequency();
  // At most one line per second; s_audio_last is 0 before the first line, which is therefore
  // printed at once.
  if (s_audio_last && now - s_audio_last < freq) return;
  s_audio_last = now;
  RabStats st;
  double target = 0;
  output_stats(&st, &target);
  psx_log_problem(
      "audio-buffer time_ms=%.1f configured_target_ms=%d active_target_ms=%.1f fill_ms=%.2f underruns=%llu "
      "overflow_frames=%llu device_closes=%llu stream_clears=%llu bridge_initializations=%llu\n",
      static_cast<double>(now) / static_cast<double>(freq) * 1000.0, psx_audio_sync_target(180), target, st.fill_ms,
      static_cast<unsigned long long>(st.underruns), static_cast<unsigned long long>(st.overruns),
      static_cast<unsigned long long>(audio_host_closes), static_cast<unsigned long long>(audio_stream_clears),
      static_cast<unsigned long long>(audio_bridge_inits));
}

void format_window_title(char* buf, size_t size, const char* base, double game, double speed, double display,
                         int have_cadence, double present_fps, uint32_t hitches, uint32_t max_ms) {
  // Writes nothing without a buffer. Otherwise the text ends with a zero and is cut to 255
  // characters or to size - 1, whichever is less.
  if (!buf || size == 0) return;
  char title[kTitleMax + 1];
  // A display rate of 0 or less means there is none to show, and that part is left out.
  if (display > 0)
    std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx | Display %.0f fps]", base ? base : "", game, speed,
                  display);
  else
    std::snprintf(title, sizeof title, "%s  [Game %.0f fps %.2fx]", base ? base : "", game, speed);
  std::string out = title;
  if (have_cadence) {
    char extra[96];
    std::snprintf(extra, sizeof extra, " [Present %.1f fps, %u hitch, max %u ms]", present_fps, hitches, max_ms);
    out += extra;
  }
  // The added cadence part can push the text past the limit, so it is cut again here.
  if (out.size() > kTitleMax) out.resize(kTitleMax);
  std::snprintf(buf, size, "%s", out.c_str());
}

int fps_readout_enabled(void) {
  if (s_fps.enabled < 0) s_fps.enabled = env_on(PSX_ENV_FPS_TELEMETRY) ? 1 : 0;
  return s_fps.enabled;
}

void fps_readout_set(int on) {
  // Reads the environment switch first, then the caller's choice replaces it and holds for later
  // ticks.
  fps_readout_enabled();
  s_fps.enabled = on ? 1 : 0;
  if (on) {
    // Ends any old interval, so the time the readout was off does not enter the first rate.
    s_fps.last_time = 0;
    s_fps.last_frame = 0;
    return;
  }
  // Only a title that was really caught is put back; without one the window keeps what it has.
  if (s_fps.have_base) host_window_set_title(s_fps.base_title.c_str());
  host_osd_set_status(nullptr);
}

void fps_telemetry_tick(void) {
  if (!fps_readout_enabled()) return;
  const uint64_t now = psx_host_counter();
  if (!s_fps.last_time) {
    // A counter value of 0 is stored as 1, because 0 stands for "no interval running".
    s_fps.last_time = now ? now : 1;
    s_fps.last_frame = s_frame_count;
    // The title is caught once, before the first update below. Catching it later would take the
    // readout itself into the base title.
    if (host_window_exists() && !s_fps.have_base) {
      s_fps.base_title = host_window_get_title();
      s_fps.have_base = true;
    }
    return;
  }
  const double freq = static_cast<double>(psx_host_frequency());
  const double secs = static_cast<double>(now - s_fps.last_time) / freq;
  // Until a full second has passed the baseline stays put, so the frames keep adding up to the
  // next update.
  if (secs < 1.0) return;
  const double game = static_cast<double>(s_frame_count - s_fps.last_frame) / secs;
  // Speed relative to the console's field rate, 50 Hz for PAL and 59.94 Hz otherwise: 30 frames
  // per second on NTSC reads as 0.50x.
  const double speed = game / (psx_video_timing_is_pal() ? 50.0 : 59.94);
  // A display rate apart from the game's exists only with OpenGL frame
  // interpolation, which this build does not have.
  const double display = 0;
  if (!g_headless) {
    if (host_window_exists()) {
      CadenceStats cad;
      psx_video_telemetry_cadence(1000, 0, &cad);
      // The cadence part is shown only for valid statistics with at least one swap.
      const int have = cad.valid && cad.swaps > 0;
      char title[256];
      format_window_title(title, sizeof title, s_fps.base_title.c_str(), game, speed, display, have, cad.fps,
                          cad.hitches, cad.max_us / 1000);
      host_window_set_title(title);
    }
  }
  char status[96];
  if (display > 0)
    std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx | Display %.0f FPS", game, speed, display);
  else
    std::snprintf(status, sizeof status, "Game %.0f FPS  %.2fx", game, speed);
  host_osd_set_status(status);
  std::fprintf(stderr, "[FPS] game: %.1f fps (%.2fx) | frames: %llu\n", game, speed,
               static_cast<unsigned long long>(s_frame_count));
  std::fflush(stderr);
  s_fps.last_time = now;
  s_fps.last_frame = s_frame_count;
}

// Takes the stack's high end and measures down to this function's own frame, since the stack grows
// downwards. A base of 0 means unknown and changes nothing.
void stack_use_tick(uintptr_t stack_base) {
  if (!stack_base) return;
  const uintptr_t here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  // A frame above the base gives 0 instead of a wrapped difference; the shift by 10 turns bytes
  // into KiB, so 20480 bytes read as 20.
  const uint32_t kb = here < stack_base ? static_cast<uint32_t>((stack_base - here) >> 10) : 0;
  g_stack_used_now_kb = kb;
  if (kb > g_stack_used_max_kb) g_stack_used_max_kb = kb;
  // True on every 128th frame number, the stride that the JSON reports.
  if ((s_frame_count & 127) == 0) {
    g_stack_prof[g_stack_prof_seq % kStackRing] = StackSample{static_cast<uint32_t>(s_frame_count), kb};
    ++g_stack_prof_seq;
  }
}

// Writes the current, highest and sampled depths, oldest sample first. The result is snprintf's
// length, so a value of size or more means the text was cut.
int stack_profile_json(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  const uint64_t count = g_stack_prof_seq < kStackRing ? g_stack_prof_seq : kStackRing;
  const uint32_t now_f = static_cast<uint32_t>(s_frame_count);
  int n = std::snprintf(buf, static_cast<size_t>(size),
                        "{\"now\":{\"f\":%u,\"kb\":%u},\"max_kb\":%u,\"stride\":%u,\"count\":%u,\"samples\":[", now_f,
                        g_stack_used_now_kb, g_stack_used_max_kb, 128u, static_cast<unsigned>(count));
  // A sample takes at most 33 characters, so stopping with 48 or fewer left keeps room for the
  // closing "]}". In a small buffer the newest samples are the ones left out.
  for (uint64_t i = g_stack_prof_seq - count; i < g_stack_prof_seq && n >= 0 && n < size - 48; ++i) {
    const StackSample& e = g_stack_prof[i % kStackRing];
    n += std::snprintf(buf + n, static_cast<size_t>(size - n), "%s{\"f\":%u,\"kb\":%u}",
                       i == g_stack_prof_seq - count ? "" : ",", e.frame, e.kb);
  }
  if (n >= 0 && n < size) n += std::snprintf(buf + n, static_cast<size_t>(size - n), "]}");
  return n;
}

// The parts share no baselines, and each decides by itself whether it is due. The stack base is
// only passed on to stack_use_tick.
void frame_telemetry_tick(uintptr_t stack_base) {
  frame_report_tick();
  runtime_perf_tick();
  audio_buffer_line_tick();
  fps_telemetry_tick();
  stack_use_tick(stack_base);
}

// Forgets the caught title and the running interval, so the next tick catches the title anew. The
// on/off choice of the readout is kept.
void frame_telemetry_reset(void) {
  s_fps.base_title.clear();
  s_fps.have_base = false;
  s_fps.last_time = 0;
  s_fps.last_frame = 0;
}

void load_transition_note(int cd_read, int loading, int turbo, int reads) {
  // Any nonzero value counts as 1, so a change from 1 to 2 is no transition.
  cd_read = cd_read != 0;
  loading = loading != 0;
  turbo = turbo != 0;
  // Only a change in one of the three states makes an entry; a new reads value alone does not.
  if (cd_read == s_last_cd && loading == s_last_loading && turbo == s_last_turbo) return;
  s_last_cd = cd_read;
  s_last_loading = loading;
  s_last_turbo = turbo;
  LoadTransition& e = s_load_transitions[s_load_transition_total % kLoadRing];
  e.frame = static_cast<uint32_t>(s_frame_count);
  e.ms = static_cast<uint32_t>(psx_host_ticks_ms());
  // Limited to the 16-bit field, so a large count stays at 65535 instead of wrapping to a small
  // one.
  e.reads = static_cast<uint16_t>(reads < 0 ? 0 : (reads > 65535 ? 65535 : reads));
  e.cd_read = static_cast<uint8_t>(cd_read);
  e.loading = static_cast<uint8_t>(loading);
  e.turbo = static_cast<uint8_t>(turbo);
  ++s_load_transition_total;
}

uint64_t load_transition_total(void) { return s_load_transition_total; }

// Entry numbers run from 0 to total - 1, and the last 512 can be read. With a total of 600,
// numbers 88 to 599 work, while 87 fails because entry 599 now holds its slot.
int load_transition_get(uint64_t n, LoadTransition* out) {
  if (!out || n >= s_load_transition_total || s_load_transition_total - n > kLoadRing) return 0;
  *out = s_load_transitions[n % kLoadRing];
  return 1;
}

}  // extern "C"
