// The launch timing ring and its scope objects.
#include <cstring>

#include "base/launch_timing.h"
#include "platform/time.h"

namespace TavrunV4 {

// The innermost live scope on this thread. A new scope reads it for its parent and its destructor
// puts the saved value back, so scopes must end in reverse order on the thread that opened them.
constinit thread_local HostLaunchTimingParent host_launch_timing_parent = {nullptr, 0};

namespace {

// Copies at most 63 bytes and a NUL; true when the label was longer.
bool copy_label(char (&dst)[64], const char* src) {
  // A null label leaves dst untouched; the constructor passes zeroed fields, so it reads as empty.
  if (!src) return false;
  size_t n = strnlen(src, sizeof dst);
  bool cut = n > sizeof dst - 1;
  if (cut) n = sizeof dst - 1;
  std::memcpy(dst, src, n);
  dst[n] = '\0';
  return cut;
}

}  // namespace

HostLaunchTimingRing& host_launch_timing_ring() {
  static HostLaunchTimingRing ring;
  return ring;
}

HostLaunchTimingScope::HostLaunchTimingScope(HostLaunchStage stage, const char* package, const char* feature,
                                             HostLaunchTimingRing& ring)
    : ring_(&ring), entry_{}, saved_parent_(host_launch_timing_parent) {
  {
    std::lock_guard<std::mutex> hold(ring.mutex);
    entry_.scope_id = ++ring.next_scope_id;
  }
  // Ids are counted per ring, so a parent from another ring is recorded as 0.
  entry_.parent_id = saved_parent_.ring == &ring ? saved_parent_.scope_id : 0;
  entry_.stage = stage;
  bool cut = copy_label(entry_.package, package);
  // The copy stands left of || so that it runs even when package was already cut.
  cut = copy_label(entry_.feature, feature) || cut;
  entry_.labels_truncated = cut ? 1u : 0u;
  entry_.start_us = plat_mono_us();
  host_launch_timing_parent = {ring_, entry_.scope_id};
}

HostLaunchTimingScope::~HostLaunchTimingScope() {
  // Taken before the lock, so waiting for the mutex is not counted. A nested scope is written
  // first and gets a lower seq than its parent.
  entry_.duration_us = plat_mono_us() - entry_.start_us;
  host_launch_timing_parent = saved_parent_;
  std::lock_guard<std::mutex> hold(ring_->mutex);
  uint64_t n = ring_->written;
  ring_->written = n + 1;
  entry_.seq = n + 1;
  ring_->entries[n % kHostLaunchTimingCapacity] = entry_;
}

}  // namespace TavrunV4

uint32_t host_launch_timing_snapshot(TavrunV4::HostLaunchTimingRecord* rows, uint32_t max, uint64_t* total,
                                     uint64_t* overwritten) {
  using namespace TavrunV4;
  HostLaunchTimingRing& ring = host_launch_timing_ring();
  std::lock_guard<std::mutex> hold(ring.mutex);
  uint64_t written = ring.written;
  if (total) *total = written;
  if (overwritten) *overwritten = written > kHostLaunchTimingCapacity ? written - kHostLaunchTimingCapacity : 0;
  // Null rows still yields both totals.
  if (!rows) return 0;
  uint64_t n = max;
  if (n > written) n = written;
  if (n > kHostLaunchTimingCapacity) n = kHostLaunchTimingCapacity;
  // Oldest first: with 10 written and n = 3, the indexes before the modulo are 7, 8 and 9, holding
  // seq 8 to 10.
  for (uint64_t i = 0; i < n; ++i) rows[i] = ring.entries[(written - n + i) % kHostLaunchTimingCapacity];
  return static_cast<uint32_t>(n);
}

const char* host_launch_timing_stage_name(uint32_t stage) {
  static const char* const kNames[] = {
      "provider_commit", "runtime_commit",   "commit",           "disc_hash",    "prepare_resources",
      "media_provider",  "resolve",          "overlay_verify",   "derived_disc", "save_state",
      "build_disc_index", "overlay_worker",  "overlay_join",     "plugin_activation",
      "plugin_callback", "provider_netplay_commit"};
  static_assert(sizeof kNames / sizeof kNames[0] == 16, "one name per stage");
  return stage < 16 ? kNames[stage] : "unknown";
}
