// The render ring and the render thread's body (see render_ring.h).
//
// Positions are 64-bit byte counters that only grow; the offset in the ring
// is the position masked by (bytes - 1). The producer writes a record whole
// and then publishes the head by an atomic exchange; the consumer publishes
// its tail the same way after the record has run. One lock guards the
// sleeping, waiting, park and stop flags and every condition wait; the
// producer's common path never takes it.
#include "gl/render_ring.h"

#include <SDL2/SDL.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "config/env_switches.h"
#include "platform/thread.h"
#include "platform/time.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Tells the processor that this is a spin loop, which saves power and frees resources for a
// sibling hardware thread.
#define RT_PAUSE() _mm_pause()
#else
#define RT_PAUSE() ((void)0)
#endif

namespace {

constexpr uint64_t kMinRing = 1ull << 20;
constexpr uint32_t kWaitSliceMs = 20;      // a producer wait re-checks its peer this often
constexpr uint32_t kIdleSliceMs = 100;     // the render thread's idle wait re-checks its flags
// Tested with "greater than", so publishing is forced once 16384 bytes are pending.
constexpr uint64_t kPublishBytes = 0x3FFF;
constexpr uint64_t kWakeBytes = 0x1FFFF;
// Likewise, the 256th record since the last wake check triggers the next one.
constexpr uint64_t kWakeRecords = 255;
constexpr int kSpins = 4096;
// Must be a power of two, because event numbers are masked with kHistory - 1.
constexpr int kHistory = 64;
// The first 8 bytes of a frame marker as one little-endian word: total 16, opcode 0, and flags
// 0x8000, which is negative as int16_t. The negative flags tell it from a padding record.
constexpr uint64_t kMarkerWord = 0x8000000000000010ull;

using A64 = std::atomic<uint64_t>;
using A32 = std::atomic<int32_t>;

// Relaxed order is enough for counters that do not guard other data.
inline void add(A64& a, uint64_t v) { a.fetch_add(v, std::memory_order_relaxed); }
inline uint64_t get(const A64& a) { return a.load(std::memory_order_relaxed); }

// The alignas(64) groups put fields written by the producer and by the render thread on separate
// cache lines, so that one side's writes do not keep evicting the line the other is using.
struct alignas(64) Ring {
  // Configuration.
  uint8_t* buf = nullptr;
  uint64_t bytes = 0, mask = 0;
  int32_t frames_limit = 1;
  RenderExecFn execute = nullptr;
  RenderContextFn context = nullptr;
  RenderTickFn tick = nullptr;
  void* user = nullptr;
  // Time of the next tick call, with 0 meaning that none is due.
  A64 next_tick{0};

  alignas(64) A64 head{0};
  A64 frames_produced{0};

  alignas(64) A64 tail{0};
  A64 frames_consumed{0};
  A64 busy_ns{0}, idle_ns{0};

  alignas(64) A32 sleeping{0};

  alignas(64) A32 producer_waiting{0};
  A32 running{0};
  A32 park{0}, stop{0}, parked{0};
  A32 alive{0};   // the render thread's body has not ended
  A32 lost{0};    // it ended without a stop request
  PlatMutex* lock = nullptr;
  PlatCond* work = nullptr;
  PlatCond* progress = nullptr;

  // Producer-private.
  alignas(64) uint64_t write = 0, cached_tail = 0;
  // Written but unpublished work; the render thread cannot see it until publish moves the head.
  uint64_t unpub_bytes = 0, unpub_records = 0, publish_every = 32;
  uint64_t open_start = 0, open_total = 0;
  int32_t open = 0;
  // Counted apart from the unpublished amounts, because publishing happens more often than
  // checking for a sleeping peer.
  uint64_t wake_bytes = 0, wake_records = 0;
  uint32_t sequence = 0;
  A32 held{0};
  int32_t context_on_caller = 0;  // after a lost peer: the caller took the context back

  // Statistics (read by any thread).
  alignas(64) A64 records{0}, committed_bytes{0}, acquires{0}, releases{0}, oversize{0}, frame_waits{0},
      ring_full_waits{0}, frame_wait_ns{0}, ring_full_wait_ns{0}, acquire_wait_ns{0}, peak_fill{0},
      backpressure{0};
  RenderThreadAcquireEvent history[kHistory] = {};
  A64 events{0};
  PlatThread* thread = nullptr;
};

Ring s;
thread_local int t_on_render = 0;

uint64_t now_ns() {
  const uint64_t f = SDL_GetPerformanceFrequency();
  if (!f) return plat_mono_ns();
  return static_cast<uint64_t>(static_cast<double>(SDL_GetPerformanceCounter()) * 1e9 / static_cast<double>(f));
}

uint64_t read_publish_every() {
  const char* v = psx_env_value(PSX_ENV_RENDER_THREAD_PUBLISH);
  if (!v || !*v) return 32;
  uint64_t n = 0;
  for (const char* p = v; *p; ++p) {
    // A character that is not a digit, or a value above 4096, falls back to 32. Leaving the loop
    // at 4096 also keeps n from overflowing on long input.
    if (*p < '0' || *p > '9') return 32;
    n = n * 10 + static_cast<uint64_t>(*p - '0');
    if (n > 4096) return 32;
  }
  return n >= 1 ? n : 32;
}

bool room(uint64_t end) {
  // The tail only grows, so the cached copy can understate the free space but not overstate it. A
  // yes from it is therefore final, and the shared tail is read only after a no. With a
  // 1048576-byte ring and cached tail 0, an end of 1048592 forces the reload.
  if (s.bytes >= end - s.cached_tail) return true;
  s.cached_tail = s.tail.load(std::memory_order_acquire);
  return s.bytes >= end - s.cached_tail;
}

void publish() {
  // Sequentially consistent on purpose. The producer stores the head and then reads sleeping; the
  // render thread stores sleeping and then reads the head. At least one of them sees the other's
  // store, so published work is not slept through.
  s.head.exchange(s.write, std::memory_order_seq_cst);
  s.unpub_bytes = s.unpub_records = 0;
}

void wake_if_sleeping() {
  s.wake_bytes = s.wake_records = 0;
  if (s.sleeping.load(std::memory_order_seq_cst)) {
    // Taking the lock means the render thread is either already waiting or has not yet set up its
    // wait, so the broadcast cannot fall between its check and its wait.
    plat_mutex_lock(s.lock);
    plat_cond_broadcast(s.work);
    plat_mutex_unlock(s.lock);
  }
}

// The render thread ended without being asked to: the producer takes the
// context back once and from now on the renderer counts as held, so every
// caller runs its work directly.
void peer_lost() {
  if (!s.lost.exchange(1)) {
    // Whatever was unreplayed is gone with the thread; the owner's caller
    // sees the held state and re-derives everything from its own copy.
  }
  if (!s.context_on_caller) {
    s.context_on_caller = 1;
    s.context(s.user, 1);
  }
  s.held.store(1);
  s.open = 0;
}

// Sleeps on the progress variable until done() holds or the render thread
// is gone. False when it is gone.
template <class Pred>
bool wait_progress(Pred done) {
  plat_mutex_lock(s.lock);
  // Set before the condition is first tested, so replay_one either sees the flag and signals or
  // has already moved the tail that done() reads.
  s.producer_waiting.store(1, std::memory_order_seq_cst);
  bool ok = true;
  while (!done()) {
    if (!s.alive.load(std::memory_order_acquire)) {
      // The thread may have finished the awaited work just before it ended, so the condition gets
      // one last look.
      ok = done();
      break;
    }
    plat_cond_wait_ms(s.progress, s.lock, kWaitSliceMs);
  }
  s.producer_waiting.store(0, std::memory_order_seq_cst);
  plat_mutex_unlock(s.lock);
  if (!ok) peer_lost();
  return ok;
}

bool ring_full_wait(uint64_t end) {
  // Must come before the wait: the render thread cannot consume records it does not see, and the
  // tail might then never reach the needed position.
  publish();
  wake_if_sleeping();
  return wait_progress([end] { return room(end); });
}

void kick_impl() {
  if (s.unpub_records || s.unpub_bytes) publish();
  wake_if_sleeping();
}

// --- the render thread -----------------------------------------------------

struct AliveGuard {
  ~AliveGuard() {
    t_on_render = 0;
    // lost is set before alive is cleared, so whoever sees the thread gone also finds the reason.
    if (!s.stop.load(std::memory_order_acquire)) s.lost.store(1);
    plat_mutex_lock(s.lock);
    s.alive.store(0, std::memory_order_release);
    plat_cond_broadcast(s.progress);
    plat_mutex_unlock(s.lock);
  }
};

void replay_one(uint64_t tail) {
  const uint8_t* at = s.buf + (tail & s.mask);
  RenderRingRecord h;
  std::memcpy(&h, at, sizeof h);
  // Opcode 0 marks records that are not executed: negative flags count a finished frame, and
  // anything else is padding to step over.
  if (h.opcode != 0) s.execute(s.user, reinterpret_cast<const RenderRingRecord*>(at), at + sizeof h);
  else if (h.flags < 0) s.frames_consumed.fetch_add(1, std::memory_order_acq_rel);
  // Released only after the record has run, since the producer may overwrite these bytes as soon
  // as the tail has passed them.
  s.tail.exchange(tail + h.total, std::memory_order_acq_rel);
  if (s.producer_waiting.load(std::memory_order_seq_cst)) {
    plat_mutex_lock(s.lock);
    plat_cond_broadcast(s.progress);
    plat_mutex_unlock(s.lock);
  }
}

void run_tick() {
  if (!s.tick) return;
  const uint64_t due = s.next_tick.load(std::memory_order_acquire);
  if (!due) return;
  const uint64_t t = now_ns();
  if (t < due) return;
  // Cleared before the callback so that a rt_tick_at call made inside it is kept.
  s.next_tick.store(0, std::memory_order_release);
  const uint64_t r = s.tick(s.user, t);
  // Keeps the earlier of the two times. With no time set, 0 - 1 wraps to the largest value and r
  // is stored; with 500 set, 400 replaces it and 500 does not.
  if (r && r <= s.next_tick.load() - 1) s.next_tick.store(r);
  add(s.busy_ns, now_ns() - t);
}

void body(void*) {
  AliveGuard guard;
  t_on_render = 1;
  s.context(s.user, 1);
  // False once the thread has to end while parked; the context was given up then and must not be
  // released again.
  bool owns = true;
  uint64_t tail = s.tail.load(std::memory_order_acquire);
  for (;;) {
    run_tick();
    if (s.head.load(std::memory_order_acquire) != tail) {
      uint64_t t0 = now_ns();
      unsigned n = 0;
      while (s.head.load(std::memory_order_acquire) != tail) {
        replay_one(tail);
        tail = s.tail.load(std::memory_order_relaxed);
        // Busy time is added every 64 records, so that the statistics keep moving through a long
        // burst.
        if (++n % 64 == 0) {
          const uint64_t t1 = now_ns();
          add(s.busy_ns, t1 - t0);
          t0 = t1;
        }
      }
      add(s.busy_ns, now_ns() - t0);
      continue;
    }
    // Spins briefly before sleeping, so that work arriving soon after does not cost a wake-up
    // through the lock.
    int spin = 0;
    while (spin < kSpins && s.head.load(std::memory_order_acquire) == tail) {
      RT_PAUSE();
      ++spin;
    }
    if (s.head.load(std::memory_order_acquire) != tail) continue;

    const uint64_t idle0 = now_ns();
    plat_mutex_lock(s.lock);
    // Announced before the head is read again below; this is the render thread's half of the
    // ordering described at publish.
    s.sleeping.exchange(1, std::memory_order_seq_cst);
    for (;;) {
      if (s.head.load(std::memory_order_seq_cst) != tail || s.park.load() || s.stop.load()) break;
      const uint64_t due = s.tick ? s.next_tick.load() : 0;
      if (!due) {
        plat_cond_wait_ms(s.work, s.lock, kIdleSliceMs);
      } else {
        const uint64_t t = now_ns();
        if (t >= due) break;
        // Rounds up to whole milliseconds so the wait does not end just before the due time: 1.2
        // ms becomes 2.
        uint64_t ms = (due - t + 999999) / 1000000;
        if (ms < 1) ms = 1;
        plat_cond_wait_ms(s.work, s.lock, static_cast<uint32_t>(ms > kIdleSliceMs ? kIdleSliceMs : ms));
      }
    }
    s.sleeping.store(0, std::memory_order_seq_cst);
    // Parking waits for an empty ring, so the caller takes over with all published records
    // replayed.
    if (s.park.load() && s.head.load(std::memory_order_acquire) == tail) {
      plat_mutex_unlock(s.lock);
      // The context must be released before parked is set, because rt_acquire makes it current on
      // the caller's thread as soon as it sees the flag. The callback runs without the lock.
      s.context(s.user, 0);
      plat_mutex_lock(s.lock);
      s.parked.store(1);
      plat_cond_broadcast(s.progress);
      while (s.park.load() && !s.stop.load()) plat_cond_wait_ms(s.work, s.lock, kIdleSliceMs);
      s.parked.store(0);
      if (s.stop.load()) {
        owns = false;
      } else {
        plat_mutex_unlock(s.lock);
        s.context(s.user, 1);
        plat_mutex_lock(s.lock);
      }
    }
    if (s.stop.load()) {
      plat_mutex_unlock(s.lock);
      add(s.idle_ns, now_ns() - idle0);
      // Records published before the stop are still replayed; the loop comes back here once the
      // ring is empty.
      if (s.head.load(std::memory_order_acquire) != tail) continue;
      break;
    }
    plat_mutex_unlock(s.lock);
    add(s.idle_ns, now_ns() - idle0);
  }
  if (owns) s.context(s.user, 0);
}

void reset_state() {
  s.buf = nullptr;
  s.bytes = s.mask = 0;
  s.frames_limit = 1;
  s.execute = nullptr;
  s.context = nullptr;
  s.tick = nullptr;
  s.user = nullptr;
  // Atomics cannot be copied, so the structure cannot be reset by one assignment. A new atomic
  // member must be added to one of these lists or it keeps its value from the last run.
  A64* a64[] = {&s.next_tick, &s.head, &s.frames_produced, &s.tail, &s.frames_consumed, &s.busy_ns, &s.idle_ns,
                &s.records, &s.committed_bytes, &s.acquires, &s.releases, &s.oversize, &s.frame_waits,
                &s.ring_full_waits, &s.frame_wait_ns, &s.ring_full_wait_ns, &s.acquire_wait_ns, &s.peak_fill,
                &s.backpressure, &s.events};
  for (A64* a : a64) a->store(0);
  A32* a32[] = {&s.sleeping, &s.producer_waiting, &s.running, &s.park, &s.stop, &s.parked, &s.alive, &s.lost,
                &s.held};
  for (A32* a : a32) a->store(0);
  s.write = s.cached_tail = s.unpub_bytes = s.unpub_records = 0;
  s.publish_every = 32;
  s.open_start = s.open_total = 0;
  s.open = 0;
  s.wake_bytes = s.wake_records = 0;
  s.sequence = 0;
  s.context_on_caller = 0;
  for (auto& e : s.history) e = RenderThreadAcquireEvent{};
  s.thread = nullptr;
}

void free_sync() {
  if (s.work) plat_cond_destroy(s.work);
  if (s.progress) plat_cond_destroy(s.progress);
  if (s.lock) plat_mutex_destroy(s.lock);
  s.work = s.progress = nullptr;
  s.lock = nullptr;
}

}  // namespace

extern "C" {

int rt_start(const RenderThreadConfig* cfg) {
  if (s.running.load() || !cfg || !cfg->execute || !cfg->context) return 0;
  const uint64_t n = cfg->ring_bytes;
  // A power of two is required because offsets are taken with a mask instead of a division.
  if (n < kMinRing || (n & (n - 1)) != 0) return 0;
  if (n > (1ull << 40)) return 0;  // beyond any sensible ring; keeps the size arithmetic far from overflow
  void* mem = std::aligned_alloc(64, static_cast<size_t>(n));
  if (!mem) return 0;
  // Also clears the statistics of the previous run, which remain readable between rt_stop and this
  // call.
  reset_state();
  s.buf = static_cast<uint8_t*>(mem);
  s.bytes = n;
  s.mask = n - 1;
  s.frames_limit = cfg->frames_ahead > 0 ? cfg->frames_ahead : 1;
  s.execute = cfg->execute;
  s.context = cfg->context;
  s.tick = cfg->tick;
  s.user = cfg->user;
  s.publish_every = read_publish_every();
  s.lock = plat_mutex_create();
  s.work = plat_cond_create();
  s.progress = plat_cond_create();
  if (!s.lock || !s.work || !s.progress) {
    free_sync();
    std::free(mem);
    s.buf = nullptr;
    return 0;
  }
  // The caller gives up the context before the thread exists, since a GL context can be current on
  // just one thread at a time. If the thread cannot be created, it is taken back below.
  s.context(s.user, 0);
  s.running.store(1);
  s.alive.store(1);
  s.thread = plat_thread_create(body, nullptr, "psx-render");
  if (!s.thread) {
    s.running.store(0);
    s.alive.store(0);
    s.context(s.user, 1);
    free_sync();
    std::free(mem);
    s.buf = nullptr;
    return 0;
  }
  return 1;
}

void rt_stop(void) {
  if (!s.running.load()) return;
  const bool lost = s.lost.load() != 0;
  const bool held = s.held.load() != 0;
  // Skipped when held, as the thread is parked with an empty ring, and when lost, as nobody would
  // replay the rest.
  if (!held && !lost) rt_drain();
  plat_mutex_lock(s.lock);
  // Clearing park and setting stop in one locked step lets a parked thread leave its wait and see
  // the stop.
  s.park.store(0);
  s.stop.store(1);
  plat_cond_broadcast(s.work);
  plat_mutex_unlock(s.lock);
  plat_thread_join(s.thread);
  s.thread = nullptr;
  // A lost thread may have ended owning the context; the caller takes it.
  if (s.lost.load() && !s.context_on_caller) {
    s.context_on_caller = 1;
    s.context(s.user, 1);
  } else if (!held && !s.lost.load()) {
    s.context(s.user, 1);
  }
  s.running.store(0);
  s.held.store(0);
  // Only after the join, because the thread uses the lock and conditions up to its last step.
  free_sync();
  std::free(s.buf);
  s.buf = nullptr;
}

int rt_running(void) { return s.running.load(); }
int rt_on_render_thread(void) { return t_on_render; }
int rt_held(void) { return s.held.load(); }
int rt_peer_lost(void) {
  // Covers a thread that is gone without having been marked as lost while the ring still counts as
  // running.
  if (s.running.load() && !s.lost.load() && !s.alive.load()) s.lost.store(1);
  return s.lost.load();
}

// Reserves a record and returns the place for its n payload bytes, which rt_cmd_commit then makes
// part of the stream. Null means that nothing was reserved and the caller must do the work another
// way. Opcode 0 is refused because it marks padding and frame markers.
void* rt_cmd_begin(int16_t opcode, int16_t flags, uint32_t n) {
  if (!s.running.load() || s.open || opcode == 0 || s.lost.load()) return nullptr;
  // Sizes in 64 bits, checked before rounding can wrap.
  const uint64_t total = (static_cast<uint64_t>(n) + 31) & ~15ull;
  // The total is the 16-byte header plus the payload, rounded up to 16: n 20 gives 48. The limit
  // of half the ring matters because padding is shorter than the record that causes it, so both
  // together fit an empty ring and the wait for room can succeed.
  if (total > s.bytes / 2) {
    add(s.oversize, 1);
    return nullptr;
  }
  uint64_t at = s.write;
  uint64_t pad = 0;
  const uint64_t off = at & s.mask;
  // A record must lie in one piece, so the rest of the ring is skipped when it is too short. With
  // 32 bytes left and a total of 48, pad is 32.
  if (off + total > s.bytes) pad = s.bytes - off;
  const uint64_t end = at + pad + total;
  if (!room(end)) {
    add(s.ring_full_waits, 1);
    const uint64_t t0 = now_ns();
    const bool ok = ring_full_wait(end);
    add(s.ring_full_wait_ns, now_ns() - t0);
    add(s.backpressure, 1);
    if (!ok) return nullptr;
  }
  if (pad) {
    // Sizes are multiples of 16, so even the smallest gap holds this header.
    RenderRingRecord p{static_cast<uint32_t>(pad), 0, 0, 0, 0};
    std::memcpy(s.buf + off, &p, sizeof p);
    at += pad;
  }
  uint8_t* rec = s.buf + (at & s.mask);
  RenderRingRecord h{static_cast<uint32_t>(total), opcode, flags, n, s.sequence++};
  std::memcpy(rec, &h, sizeof h);
  // s.write stays where it is until the commit, so neither the padding nor the unfinished record
  // can be published.
  s.open_start = at;
  s.open_total = total;
  s.open = 1;
  return rec + sizeof h;
}

void rt_cmd_commit(void) {
  if (!s.open) return;
  s.open = 0;
  const uint64_t end = s.open_start + s.open_total;
  add(s.records, 1);
  add(s.committed_bytes, s.open_total);
  s.unpub_records += 1;
  // Measured from the old write position, so it includes padding; committed_bytes leaves padding
  // out.
  s.unpub_bytes += end - s.write;
  s.write = end;
  // Uses the cached tail, so the peak may come out higher than the true fill.
  if (end - s.cached_tail > get(s.peak_fill)) s.peak_fill.store(end - s.cached_tail, std::memory_order_relaxed);
  s.wake_bytes += s.open_total;
  s.wake_records += 1;
  if (s.unpub_records >= s.publish_every || s.unpub_bytes > kPublishBytes) publish();
  if (s.wake_bytes > kWakeBytes || s.wake_records > kWakeRecords) wake_if_sleeping();
}

void rt_kick(void) {
  if (!s.running.load() || s.lost.load()) return;
  kick_impl();
}

// Ends a frame and holds the producer back when it is too far ahead. The result is the wait in
// nanoseconds if it had to wait, and otherwise the number of frames outstanding.
uint64_t rt_frame_end(void) {
  if (!s.running.load()) return 0;
  if (s.held.load() || s.lost.load()) {
    // With the renderer held or the thread gone no marker is written, so both counters move
    // together and the distance between them is unchanged.
    s.frames_produced.fetch_add(1);
    s.frames_consumed.fetch_add(1);
    return 1;
  }
  s.frames_produced.fetch_add(1);
  // No padding is needed: the marker is 16 bytes and positions are multiples of 16, so it cannot
  // cross the ring's end.
  if (!room(s.write + 16) && !ring_full_wait(s.write + 16)) {
    s.frames_consumed.fetch_add(1);
    return 1;
  }
  uint8_t* at = s.buf + (s.write & s.mask);
  std::memcpy(at, &kMarkerWord, 8);
  const uint32_t tail_words[2] = {0, s.sequence};
  std::memcpy(at + 8, tail_words, 8);
  s.unpub_bytes += 16;
  s.unpub_records += 1;
  s.write += 16;
  publish();
  wake_if_sleeping();
  const auto outstanding = [] { return s.frames_produced.load() - s.frames_consumed.load(); };
  // With a limit of 1, ending a second frame waits until the first has been replayed.
  if (outstanding() > static_cast<uint64_t>(s.frames_limit)) {
    const uint64_t t0 = now_ns();
    add(s.frame_waits, 1);
    kick_impl();
    wait_progress([&] { return outstanding() <= static_cast<uint64_t>(s.frames_limit); });
    const uint64_t dt = now_ns() - t0;
    add(s.frame_wait_ns, dt);
    add(s.backpressure, 1);
    return dt;
  }
  return outstanding();
}

int64_t rt_frames_ahead(void) {
  // The frame being replayed is not counted as ahead, hence the subtraction; the result is kept
  // from going below 0.
  const int64_t d = static_cast<int64_t>(s.frames_produced.load() - s.frames_consumed.load()) - 1;
  return d < 0 ? 0 : d;
}

void rt_drain(void) {
  if (!s.running.load() || s.held.load() || s.lost.load()) return;
  // Publishing comes first, or the tail could not reach the write position waited for below.
  if (s.unpub_records || s.unpub_bytes) publish();
  const uint64_t target = s.write;
  if (s.tail.load(std::memory_order_acquire) == target) return;
  wake_if_sleeping();
  wait_progress([target] { return s.tail.load(std::memory_order_acquire) == target; });
}

// Takes the renderer over on the calling thread: replay everything, park the render thread, then
// make the context current here. A call while already held does nothing, so acquires do not nest
// and one release ends the hold.
void rt_acquire(const char* reason) {
  if (!s.running.load() || s.held.load()) return;
  const uint64_t t0 = now_ns();
  rt_drain();
  if (!s.lost.load()) {
    plat_mutex_lock(s.lock);
    s.park.store(1);
    plat_cond_broadcast(s.work);
    plat_mutex_unlock(s.lock);
    if (!s.parked.load()) {
      kick_impl();
      if (wait_progress([] { return s.parked.load() != 0; })) s.context(s.user, 1);
    } else {
      s.context(s.user, 1);
    }
  }
  // Set even if the thread was lost on the way, since the caller then has to do the rendering
  // itself.
  s.held.store(1);
  const uint64_t dt = now_ns() - t0;
  add(s.acquires, 1);
  add(s.acquire_wait_ns, dt);
  const uint64_t e = s.events.load();
  s.history[e & (kHistory - 1)] = RenderThreadAcquireEvent{s.frames_produced.load(), dt, reason ? reason : "?"};
  s.events.store(e + 1);
}

void rt_release(void) {
  if (!s.running.load() || !s.held.load()) return;
  // Without its render thread the caller keeps the renderer.
  if (s.lost.load() || !s.alive.load()) {
    peer_lost();
    return;
  }
  // Released before park is cleared, because the render thread makes the context current as soon
  // as it leaves its wait.
  s.context(s.user, 0);
  plat_mutex_lock(s.lock);
  s.park.store(0);
  plat_cond_broadcast(s.work);
  plat_mutex_unlock(s.lock);
  add(s.releases, 1);
  s.held.store(0);
}

void rt_get_stats(RenderThreadStats* o) {
  if (!o) return;
  // The values are read one by one while both threads may be running, so they need not belong to
  // the same moment.
  o->records = get(s.records);
  o->bytes = get(s.committed_bytes);
  o->frames_produced = s.frames_produced.load();
  o->frames_consumed = s.frames_consumed.load();
  o->acquires = get(s.acquires);
  o->releases = get(s.releases);
  o->oversize = get(s.oversize);
  o->frame_waits = get(s.frame_waits);
  o->ring_full_waits = get(s.ring_full_waits);
  o->frame_wait_ns = get(s.frame_wait_ns);
  o->ring_full_wait_ns = get(s.ring_full_wait_ns);
  o->acquire_wait_ns = get(s.acquire_wait_ns);
  o->render_busy_ns = get(s.busy_ns);
  o->render_idle_ns = get(s.idle_ns);
  o->peak_fill = get(s.peak_fill);
  o->frames_ahead_limit = s.frames_limit;
  o->running = s.running.load();
  o->held = s.held.load();
}

int rt_acquire_events(RenderThreadAcquireEvent* out, int max) {
  if (!out) return 0;
  // Copies the newest event first. After 70 events the first one comes from index 69 & 63 = 5, and
  // at most 64 are available.
  const uint64_t n = s.events.load();
  int i = 0;
  for (; static_cast<uint64_t>(i) < n && i < kHistory && i < max; ++i)
    out[i] = s.history[(n - 1 - static_cast<uint64_t>(i)) & (kHistory - 1)];
  return i;
}

uint64_t rt_render_idle_ns(void) { return get(s.idle_ns); }
uint64_t rt_backpressure_events(void) { return get(s.backpressure); }
uint64_t rt_now_ns(void) { return now_ns(); }

void rt_tick_at(uint64_t t) {
  // Ignored away from the render thread and for 0, which stands for no tick. Of several requests
  // the earliest is kept.
  if (!t_on_render || !t) return;
  const uint64_t cur = s.next_tick.load();
  if (!cur || t < cur) s.next_tick.store(t);
}

// Not a pure query: room may refresh the producer's cached tail, so it belongs on the producer's
// thread.
int pred_space(uint64_t end) { return room(end) ? 1 : 0; }

}  // extern "C"
