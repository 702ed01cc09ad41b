// The host span ring and the frame stamps.
//
// Both rings share one protocol: a writer claims a sequence number with a
// fetch-and-add, takes its entry's busy flag by compare-and-swap (a busy
// entry loses the record; the number stays used), writes the fields unless
// the entry already holds a newer record, and publishes by setting the tag
// to sequence + 1 before it drops the flag. A reader takes the same flag,
// so it never sees a half-written entry, and accepts the entry only when
// the tag says it still holds the record asked for.
//
// The storage is static and zero: the system commits its pages only as the
// rings fill.
#include "base/host_span_ring.h"

#include <atomic>
#include <cstring>

#include "platform/process.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace {

struct SpanEntry {
  std::atomic<uint32_t> busy;
  std::atomic<uint64_t> tag;
  uint64_t start_us;
  uint32_t duration_us, frame, arg;
  uint16_t kind, on_emu;
};

struct StampEntry {
  std::atomic<uint32_t> busy;
  std::atomic<uint64_t> tag;
  uint64_t t_us;
  uint32_t frame, value_a, value_b, page_faults, read_kib;
};

SpanEntry s_spans[HOST_SPAN_RING_ENTRIES];
StampEntry s_frames[HOST_FRAME_STAMP_ENTRIES];
std::atomic<uint64_t> s_span_seq{0};
std::atomic<uint64_t> s_frame_seq{0};
std::atomic<uint32_t> s_cur_frame{0};
std::atomic<uint64_t> s_emu_tid{0};
std::atomic<uint64_t> s_origin_ns{0};

const char* const kKindNames[HOST_SPAN_KINDS] = {
    "none",          "autocapture_tick", "provider_poll",      "publish_commit", "loader_rescan",
    "dll_register",  "lazy_load",        "capture_on_dma",     "capture_before_dma", "ac_request",
    "ac_done_join",  "ac_prepare_image", "ac_child",           "overlay_dispatch",   "mod_work",
    "frame_present", "disc_read",
};

// The calling thread's id, asked of the system once per thread (the frame
// stamp notes it every frame).
uint64_t self_id() {
  thread_local const uint64_t id = plat_thread_current_id();
  return id;
}

bool take(std::atomic<uint32_t>& busy) {
  uint32_t idle = 0;
  return busy.compare_exchange_strong(idle, 1, std::memory_order_acquire);
}
void drop(std::atomic<uint32_t>& busy) { busy.store(0, std::memory_order_release); }

void record_span(int kind, uint64_t start, uint64_t duration, uint32_t arg) {
  if (duration < HOST_SPAN_MIN_US) return;
  const uint64_t q = s_span_seq.fetch_add(1, std::memory_order_relaxed);
  SpanEntry& e = s_spans[q % HOST_SPAN_RING_ENTRIES];
  if (!take(e.busy)) return;
  if (e.tag.load(std::memory_order_relaxed) <= q) {
    e.start_us = start;
    e.duration_us = duration > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(duration);
    e.frame = s_cur_frame.load(std::memory_order_relaxed);
    e.arg = arg;
    e.kind = static_cast<uint16_t>(kind);
    e.on_emu = self_id() == s_emu_tid.load(std::memory_order_relaxed) ? 1 : 0;
    e.tag.store(q + 1, std::memory_order_release);
  }
  drop(e.busy);
}

// True when entry seq of a ring of cap entries with total records may
// still hold it.
bool held(uint64_t seq, uint64_t total, uint64_t cap) { return seq < total && total - seq <= cap; }

}  // namespace

extern "C" {

uint64_t host_clock_us(void) {
  const uint64_t now = plat_mono_ns();
  uint64_t origin = s_origin_ns.load(std::memory_order_acquire);
  if (origin == 0) {
    // The first reading is the origin; it reads 1 so that 0 keeps meaning
    // "before the origin".
    uint64_t want = now > 1000 ? now - 1000 : 1;
    if (!s_origin_ns.compare_exchange_strong(origin, want, std::memory_order_acq_rel)) return now > origin ? (now - origin) / 1000 : 0;
    return 1;
  }
  return now > origin ? (now - origin) / 1000 : 0;
}

uint64_t host_span_begin(void) { return host_clock_us(); }

void host_span_end(int kind, uint64_t start, uint32_t arg) {
  const uint64_t now = host_clock_us();
  if (now < start) return;
  record_span(kind, start, now - start, arg);
}

void host_span_record(int kind, uint64_t start, uint64_t duration_us, uint32_t arg) {
  record_span(kind, start, duration_us, arg);
}

const char* host_span_kind_name(int kind) {
  return kind >= 0 && kind < HOST_SPAN_KINDS ? kKindNames[kind] : "?";
}

uint64_t host_span_total(void) { return s_span_seq.load(std::memory_order_acquire); }

int host_span_get(uint64_t seq, HostSpan* out) {
  if (!out || !held(seq, host_span_total(), HOST_SPAN_RING_ENTRIES)) return 0;
  SpanEntry& e = s_spans[seq % HOST_SPAN_RING_ENTRIES];
  if (!take(e.busy)) return 0;
  const bool ok = e.tag.load(std::memory_order_acquire) == seq + 1;
  if (ok) *out = HostSpan{e.start_us, e.duration_us, e.frame, e.arg, e.kind, e.on_emu};
  drop(e.busy);
  return ok ? 1 : 0;
}

void host_frame_stamp(uint32_t frame, uint32_t value_a, uint32_t value_b) {
  s_emu_tid.store(self_id(), std::memory_order_relaxed);
  s_cur_frame.store(frame, std::memory_order_relaxed);
  uint64_t faults = 0, read_bytes = 0;
  plat_process_counters(&faults, &read_bytes);
  const uint64_t t = host_clock_us();
  const uint64_t q = s_frame_seq.fetch_add(1, std::memory_order_relaxed);
  StampEntry& e = s_frames[q % HOST_FRAME_STAMP_ENTRIES];
  if (!take(e.busy)) return;
  if (e.tag.load(std::memory_order_relaxed) <= q) {
    e.t_us = t;
    e.frame = frame;
    e.value_a = value_a;
    e.value_b = value_b;
    e.page_faults = static_cast<uint32_t>(faults);
    e.read_kib = static_cast<uint32_t>(read_bytes >> 10);
    e.tag.store(q + 1, std::memory_order_release);
  }
  drop(e.busy);
}

uint64_t host_frame_stamp_total(void) { return s_frame_seq.load(std::memory_order_acquire); }

int host_frame_stamp_get(uint64_t seq, uint32_t* frame, uint64_t* t_us, uint32_t* value_a, uint32_t* value_b,
                         uint32_t* page_faults, uint32_t* read_kib) {
  if (!held(seq, host_frame_stamp_total(), HOST_FRAME_STAMP_ENTRIES)) return 0;
  StampEntry& e = s_frames[seq % HOST_FRAME_STAMP_ENTRIES];
  if (!take(e.busy)) return 0;
  const bool ok = e.tag.load(std::memory_order_acquire) == seq + 1;
  if (ok) {
    if (frame) *frame = e.frame;
    if (t_us) *t_us = e.t_us;
    if (value_a) *value_a = e.value_a;
    if (value_b) *value_b = e.value_b;
    if (page_faults) *page_faults = e.page_faults;
    if (read_kib) *read_kib = e.read_kib;
  }
  drop(e.busy);
  return ok ? 1 : 0;
}

void host_span_ring_reset_for_tests(void) {
  for (SpanEntry& e : s_spans) {
    e.busy.store(0);
    e.tag.store(0);
  }
  for (StampEntry& e : s_frames) {
    e.busy.store(0);
    e.tag.store(0);
  }
  s_span_seq.store(0);
  s_frame_seq.store(0);
  s_cur_frame.store(0);
}

}  // extern "C"
