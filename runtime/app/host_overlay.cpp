// Host overlay: pause stack, draw callbacks, input sink, video-setting
// classification and self-relaunch.
#include "app/host_overlay.h"

#include <atomic>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <new>
#include <thread>

#include "platform/file.h"
#include "platform/process.h"

namespace {

// Connects the program with its menus and overlays, compares video settings and restarts the
// program. Draw callbacks may be replaced while another thread draws: the overlay's sits in a heap
// record swapped atomically, the HUD's is a pair under a spin lock. Both setters wait for running
// draws unless called from inside one. The pause stack, input sink and capture flag have no
// locking, so their callers must not race.
constexpr int kPauseMax = 8;

// Holds the callers' pointers, not copies, so a reason string must stay alive until its pop.
const char* s_pause_reason[kPauseMax] = {};
int s_pause_depth = 0;
PsxHostPauseRefuseProbe s_pause_refuse = nullptr;

struct DrawRecord {
  PsxHostDrawFn fn;
  void* ctx;
  DrawRecord* next_retired;
};
std::atomic<DrawRecord*> s_draw{nullptr};
// Records replaced from inside a draw, freed by the next replacement made
// outside one (once no draw can hold them any more).
std::atomic<DrawRecord*> s_draw_retired{nullptr};
std::atomic<int> s_draw_inflight{0};
// Per thread, so a setter knows it was called from its own thread's draw; a draw on another thread
// leaves this 0 and is waited for.
thread_local int s_in_draw = 0;

std::atomic<int> s_hud_lock{0};
PsxHostDrawFn s_hud_fn = nullptr;
void* s_hud_ctx = nullptr;
std::atomic<int> s_hud_inflight{0};
thread_local int s_in_hud = 0;

PsxHostInputSinkFn s_sink_fn = nullptr;
void* s_sink_ctx = nullptr;
int s_ui_capture = 0;

PsxRelaunchHooks s_relaunch_hooks = {};

// A previous value of 0 means this thread now holds the lock. It is not recursive, so
// psx_host_hud_draw releases it before running the callback, which may itself set a new one.
void hud_lock() {
  while (s_hud_lock.exchange(1, std::memory_order_acquire) == 1) std::this_thread::yield();
}
void hud_unlock() { s_hud_lock.store(0, std::memory_order_release); }

}  // namespace

extern "C" {

// Returns 1 only when an entry was added. After a 0, from the probe or a full stack, the caller
// must not pop, since that would remove another holder's pause.
int psx_host_pause_push(const char* reason) {
  if (s_pause_refuse && s_pause_refuse(reason)) return 0;
  if (s_pause_depth >= kPauseMax) return 0;
  ++s_pause_depth;
  s_pause_reason[s_pause_depth - 1] = reason ? reason : "host";
  return 1;
}

void psx_host_pause_pop(void) {
  if (s_pause_depth <= 0) return;
  --s_pause_depth;
  s_pause_reason[s_pause_depth] = nullptr;
}

int psx_host_pause_depth(void) { return s_pause_depth; }

const char* psx_host_pause_reason(void) { return s_pause_depth > 0 ? s_pause_reason[s_pause_depth - 1] : nullptr; }

void psx_host_pause_set_refuse_probe(PsxHostPauseRefuseProbe probe) { s_pause_refuse = probe; }

void psx_host_overlay_set_draw_cb(PsxHostDrawFn fn, void* ctx) {
  DrawRecord* fresh = nullptr;
  if (fn) {
    fresh = new (std::nothrow) DrawRecord{fn, ctx, nullptr};
    // Out of memory leaves the installed callback in place, as nothing has been swapped yet.
    if (!fresh) return;
  }
  DrawRecord* old = s_draw.exchange(fresh, std::memory_order_acq_rel);
  // A draw that replaces its own callback cannot wait for itself: the old
  // record is retired instead of freed under the running draw.
  if (s_in_draw) {
    if (old) {
      old->next_retired = s_draw_retired.load(std::memory_order_relaxed);
      // A failed exchange writes the current head into next_retired, so the retry needs no loop
      // body.
      while (!s_draw_retired.compare_exchange_weak(old->next_retired, old, std::memory_order_acq_rel)) {
      }
    }
    return;
  }
  // Taken before the wait: these records had already left s_draw, while one retired later stays
  // for the next replacement.
  DrawRecord* retired = s_draw_retired.exchange(nullptr, std::memory_order_acq_rel);
  while (s_draw_inflight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
  delete old;
  while (retired) {
    DrawRecord* next = retired->next_retired;
    delete retired;
    retired = next;
  }
}

int psx_host_overlay_has_draw(void) { return s_draw.load(std::memory_order_acquire) != nullptr; }

void psx_host_overlay_draw(int width, int height) {
  if (width < 1 || height < 1) return;
  // Counted before the record is loaded; the other way round, a replacement could see 0 and delete
  // the record between the load and the call.
  s_draw_inflight.fetch_add(1, std::memory_order_acq_rel);
  if (DrawRecord* r = s_draw.load(std::memory_order_acquire); r && r->fn) {
    s_in_draw = 1;
    r->fn(width, height, r->ctx);
    s_in_draw = 0;
  }
  s_draw_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_hud_draw_cb(PsxHostDrawFn fn, void* ctx) {
  hud_lock();
  s_hud_ctx = ctx;
  s_hud_fn = fn;
  hud_unlock();
  if (s_in_hud) return;
  while (s_hud_inflight.load(std::memory_order_acquire) != 0) std::this_thread::yield();
}

void psx_host_hud_draw(int width, int height) {
  if (width < 1 || height < 1) return;
  hud_lock();
  PsxHostDrawFn fn = s_hud_fn;
  void* ctx = s_hud_ctx;
  // Raised under the lock, so a setter that takes the lock next finds this draw counted and waits
  // for it.
  s_hud_inflight.fetch_add(1, std::memory_order_acq_rel);
  hud_unlock();
  if (fn) {
    s_in_hud = 1;
    fn(width, height, ctx);
    s_in_hud = 0;
  }
  s_hud_inflight.fetch_sub(1, std::memory_order_acq_rel);
}

void psx_host_set_input_sink(PsxHostInputSinkFn fn, void* ctx) {
  s_sink_fn = fn;
  s_sink_ctx = fn ? ctx : nullptr;
}

int psx_host_input_sink_dispatch(const void* event) {
  return (event && s_sink_fn && s_sink_fn(event, s_sink_ctx)) ? 1 : 0;
}

void psx_host_set_ui_capture(int on) { s_ui_capture = on != 0; }
int psx_host_ui_capture_active(void) { return s_ui_capture; }

// Differences add up as bits: fullscreen and vsync both changed give 0x101. A missing side counts
// as no change.
uint32_t psx_host_video_live_changes(const PsxHostVideoSettings* c, const PsxHostVideoSettings* r) {
  if (!c || !r) return 0;
  uint32_t bits = 0;
  if (c->fullscreen != r->fullscreen) bits |= 0x001;
  if (c->frame_generation != r->frame_generation) bits |= 0x040;
  if (c->internal_resolution != r->internal_resolution || c->supersample_milli != r->supersample_milli) bits |= 0x080;
  if (c->vsync != r->vsync) bits |= 0x100;
  return bits;
}

// Numbered apart from the live bits: 0x1 is the renderer here but fullscreen there, so the two
// masks must not be combined.
uint32_t psx_host_video_restart_bits(const PsxHostVideoSettings* c, const PsxHostVideoSettings* r) {
  if (!c || !r) return 0;
  uint32_t bits = 0;
  if (c->renderer != r->renderer) bits |= 0x1;
  if (c->render_scale != r->render_scale) bits |= 0x2;
  if (c->render_thread != r->render_thread || c->present_thread != r->present_thread) bits |= 0x4;
  return bits;
}

uint32_t psx_host_video_restart_bits_backend(const PsxHostVideoSettings* started, const PsxHostVideoSettings* r,
                                             int resolution_live) {
  if (!started || !r) return 0;
  uint32_t bits = psx_host_video_restart_bits(started, r);
  // With resolution_live 0, a changed resolution or supersample shares render_scale's bit, so that
  // change alone gives 0x2 instead of 0.
  if (!resolution_live &&
      (started->internal_resolution != r->internal_resolution || started->supersample_milli != r->supersample_milli))
    bits |= 0x2;
  return bits;
}

void psx_relaunch_set_hooks(const PsxRelaunchHooks* hooks) { s_relaunch_hooks = hooks ? *hooks : PsxRelaunchHooks{}; }

int psx_relaunch_self_with(int argc, char** argv, const char* const* extra, int extra_count) {
  std::vector<std::string> args = psx_relaunch_arguments(argc, argv, extra, extra_count);
  std::string exe;
  if (args.empty() || !plat_exe_path(&exe)) {
    // Nothing to start again: said like every other failed relaunch, so the
    // caller's exit code is not the only trace of it.
    std::fprintf(stderr, "tavrun: relaunch failed: %s\n",
                 args.empty() ? "the program's own command line is unknown" : "the program's own path is unknown");
    return 0;
  }
  // The exit handlers that flush memory cards and options do not run across
  // an exec: flush them now, then every output stream.
  if (s_relaunch_hooks.flush_memory_cards) s_relaunch_hooks.flush_memory_cards();
  if (s_relaunch_hooks.flush_game_options) s_relaunch_hooks.flush_game_options();
  std::fflush(nullptr);
  std::string error;
  // A successful exec replaces the process, so going on past this call means failure.
  plat_process_exec(exe, args, &error);
  std::fprintf(stderr, "tavrun: relaunch failed: %s\n", error.c_str());
  return 0;
}

int psx_relaunch_self(int argc, char** argv) { return psx_relaunch_self_with(argc, argv, nullptr, 0); }

}  // extern "C"

std::vector<std::string> psx_relaunch_arguments(int argc, char** argv, const char* const* extra, int extra_count) {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Each argument ends with a NUL: app, NUL, -x, NUL gives two arguments, and at then equals the
  // size, so no empty third one appears. Empty arguments in the middle are kept.
  size_t at = 0;
  while (at < all.size()) {
    size_t end = all.find('\0', at);
    if (end == std::string::npos) end = all.size();
    args.emplace_back(all, at, end - at);
    at = end + 1;
  }
  if (args.empty()) {
    for (int i = 0; i < argc && argv; ++i)
      if (argv[i]) args.emplace_back(argv[i]);
  }
  // Extras alone make no command line: the empty result tells psx_relaunch_self_with to give up,
  // and no extra lands in the program name's place.
  if (args.empty()) return args;
  for (int i = 0; i < extra_count && extra; ++i)
    if (extra[i]) args.emplace_back(extra[i]);
  return args;
}
