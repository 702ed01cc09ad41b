// The present thread's slots, queue and body (see gl/present_thread.h).
#include "gl/present_thread.h"

#include <atomic>

#include "platform/thread.h"
#include "platform/time.h"

namespace {

// Waits are cut into slices so that a waiter looks at alive again even if it gets no signal.
constexpr uint32_t kWaitSliceMs = 20;

struct Slot {
  int state = 0;  // 0 free, 1 the renderer's, 2 queued, 3 being presented
  // A result stays with its slot after the present until pt_submit hands that slot out again or
  // the thread disposes of it at its end.
  uint64_t payload = 0, result = 0;
};

struct State {
  PresentThreadConfig cfg{};
  PlatMutex* lock = nullptr;
  PlatCond* cv = nullptr;
  PlatThread* thread = nullptr;
  int running = 0, stop = 0, started = 0, ctx_ok = 0;
  std::atomic<int> alive{0}, lost{0};
  Slot slots[4];
  // Slot indices in submit order. A slot is queued at most once at a time, so four places suffice
  // for the four slots.
  int fifo[4] = {};
  int head = 0, count = 0;
  int current = -1;
  PresentThreadStats stats{};
};

State s;

// Runs on each return from body, so waiters learn that the thread is gone. An end after startup
// without a stop request counts as lost.
struct AliveGuard {
  ~AliveGuard() {
    plat_mutex_lock(s.lock);
    if (!s.stop && s.started) s.lost.store(1);
    s.alive.store(0);
    plat_cond_broadcast(s.cv);
    plat_mutex_unlock(s.lock);
  }
};

void body(void*) {
  AliveGuard guard;
  const int ok = s.cfg.context(s.cfg.user, 1);
  plat_mutex_lock(s.lock);
  s.ctx_ok = ok;
  s.started = 1;
  plat_cond_broadcast(s.cv);
  if (!ok) {
    plat_mutex_unlock(s.lock);
    return;
  }
  for (;;) {
    if (s.count > 0) {
      const int slot = s.fifo[s.head];
      s.head = (s.head + 1) % 4;
      --s.count;
      Slot& sl = s.slots[slot];
      // State 3 keeps the slot from being handed out while the lock is released for the present,
      // which may take long.
      sl.state = 3;
      const uint64_t payload = sl.payload;
      sl.payload = 0;
      plat_mutex_unlock(s.lock);
      const uint64_t t0 = plat_mono_ns();
      const uint64_t result = s.cfg.present(s.cfg.user, static_cast<uint32_t>(slot), payload);
      const uint64_t dt = plat_mono_ns() - t0;
      plat_mutex_lock(s.lock);
      ++s.stats.presents;
      s.stats.present_ns_total += dt;
      if (dt > s.stats.present_ns_max) s.stats.present_ns_max = dt;
      sl.result = result;
      sl.state = 0;
      plat_cond_broadcast(s.cv);
      continue;
    }
    // Looked at only when the queue is empty, so frames already queued are still presented after a
    // stop request.
    if (s.stop) break;
    plat_cond_wait_ms(s.cv, s.lock, 100);
  }
  // Results nobody collected are disposed of before the context is given up below.
  for (int i = 0; i < s.cfg.slots; ++i) {
    if (s.slots[i].result && s.cfg.dispose) s.cfg.dispose(s.cfg.user, s.slots[i].result);
    s.slots[i].result = 0;
  }
  plat_mutex_unlock(s.lock);
  s.cfg.context(s.cfg.user, 0);
}

}  // namespace

extern "C" {

int pt_start(const PresentThreadConfig* cfg) {
  if (s.running || !cfg || !cfg->context || !cfg->present || cfg->slots < 2 || cfg->slots > 4) return 0;
  // The lock and condition are kept across stop and start, which lets pt_get_stats run after
  // pt_stop.
  if (!s.lock) s.lock = plat_mutex_create();
  if (!s.cv) s.cv = plat_cond_create();
  if (!s.lock || !s.cv) return 0;
  plat_mutex_lock(s.lock);
  s.cfg = *cfg;
  for (Slot& sl : s.slots) sl = Slot{};
  s.stats = PresentThreadStats{};
  s.stats.slots = cfg->slots;
  s.head = s.count = 0;
  s.stop = s.started = s.ctx_ok = 0;
  s.lost.store(0);
  s.slots[0].state = 1;
  s.current = 0;
  // Set before the thread exists; otherwise the wait below could take a thread that has not run
  // yet for a dead one.
  s.alive.store(1);
  plat_mutex_unlock(s.lock);
  s.thread = plat_thread_create(body, nullptr, "psx-present");
  if (!s.thread) {
    s.alive.store(0);
    s.current = -1;
    return 0;
  }
  plat_mutex_lock(s.lock);
  while (!s.started && s.alive.load()) plat_cond_wait_ms(s.cv, s.lock, kWaitSliceMs);
  const int ok = s.started && s.ctx_ok;
  plat_mutex_unlock(s.lock);
  if (!ok) {
    plat_thread_join(s.thread);
    s.thread = nullptr;
    s.current = -1;
    return 0;
  }
  s.running = 1;
  return 1;
}

int pt_stop(void) {
  if (!s.running) return 0;
  plat_mutex_lock(s.lock);
  s.stop = 1;
  plat_cond_broadcast(s.cv);
  plat_mutex_unlock(s.lock);
  plat_thread_join(s.thread);
  s.thread = nullptr;
  s.running = 0;
  s.current = -1;
  return 1;
}

int pt_running(void) { return s.running; }
int pt_current(void) { return s.running ? s.current : -1; }
int pt_lost(void) { return s.lost.load(); }

// Queues the current slot and returns the index of the next free one, waiting if there is none, or
// -1 when the thread is gone.
int pt_submit(uint64_t payload, uint64_t* out_result, uint64_t* out_wait_ns) {
  if (out_result) *out_result = 0;
  if (out_wait_ns) *out_wait_ns = 0;
  if (!s.running || !s.alive.load()) return -1;
  plat_mutex_lock(s.lock);
  ++s.stats.submits;
  Slot& cur = s.slots[s.current];
  cur.payload = payload;
  cur.state = 2;
  // With head 3 and count 1 the entry goes to index 0.
  s.fifo[(s.head + s.count) % 4] = s.current;
  ++s.count;
  if (s.count > s.stats.queued_high) s.stats.queued_high = s.count;
  plat_cond_broadcast(s.cv);
  int next = -1;
  uint64_t t0 = 0;
  for (;;) {
    // Starts after the current slot and tries that one last: with two slots and current 0 the
    // order is 1, 0.
    for (int i = 1; i <= s.cfg.slots; ++i) {
      const int k = (s.current + i) % s.cfg.slots;
      if (s.slots[k].state == 0) {
        next = k;
        break;
      }
    }
    if (next >= 0) break;
    if (!s.alive.load()) {
      plat_mutex_unlock(s.lock);
      return -1;
    }
    if (!t0) {
      ++s.stats.submit_waits;
      t0 = plat_mono_ns();
    }
    plat_cond_wait_ms(s.cv, s.lock, kWaitSliceMs);
  }
  if (t0) {
    const uint64_t dt = plat_mono_ns() - t0;
    s.stats.submit_wait_ns += dt;
    if (out_wait_ns) *out_wait_ns = dt;
  }
  s.current = next;
  Slot& n = s.slots[next];
  n.state = 1;
  // The earlier result leaves the slot here: it goes to the caller through out_result, or to
  // dispose if the caller passed none.
  const uint64_t prev = n.result;
  n.result = 0;
  plat_mutex_unlock(s.lock);
  if (out_result) *out_result = prev;
  else if (prev && s.cfg.dispose) s.cfg.dispose(s.cfg.user, prev);
  return next;
}

void pt_drain(void) {
  if (!s.running) return;
  plat_mutex_lock(s.lock);
  for (;;) {
    bool busy = s.count > 0;
    // A slot being presented has already left the queue, so count alone would end the wait too
    // early.
    for (int i = 0; i < s.cfg.slots; ++i) busy = busy || s.slots[i].state == 3;
    if (!busy || !s.alive.load()) break;
    plat_cond_wait_ms(s.cv, s.lock, kWaitSliceMs);
  }
  plat_mutex_unlock(s.lock);
}

void pt_get_stats(PresentThreadStats* out) {
  if (!out) return;
  if (!s.lock) {
    *out = PresentThreadStats{};
    return;
  }
  plat_mutex_lock(s.lock);
  *out = s.stats;
  plat_mutex_unlock(s.lock);
}

}  // extern "C"
