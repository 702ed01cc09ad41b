// Launch timing: the stages between the player's choice to play and the
// first guest instruction, each timed by a scope object into a process-wide
// ring of the newest 256 records.
#pragma once

#include <cstdint>
#include <mutex>

namespace TavrunV4 {

enum HostLaunchStage : uint32_t {
  kHostLaunchProviderCommit = 0,
  kHostLaunchRuntimeCommit = 1,
  kHostLaunchCommit = 2,
  kHostLaunchDiscHash = 3,
  kHostLaunchPrepareResources = 4,
  kHostLaunchMediaProvider = 5,
  kHostLaunchResolve = 6,
  kHostLaunchOverlayVerify = 7,
  kHostLaunchDerivedDisc = 8,
  kHostLaunchSaveState = 9,
  kHostLaunchBuildDiscIndex = 10,
  kHostLaunchOverlayWorker = 11,
  kHostLaunchOverlayJoin = 12,
  kHostLaunchPluginActivation = 13,
  kHostLaunchPluginCallback = 14,
  kHostLaunchProviderNetplayCommit = 15,
};

struct HostLaunchTimingEntry {
  uint64_t seq;          // 1-based running number of the record
  uint64_t scope_id;     // from 1, in order of opening
  uint64_t parent_id;    // open scope of the same ring and thread, or 0
  uint64_t start_us;     // steady clock at opening
  uint64_t duration_us;
  uint32_t stage;        // HostLaunchStage
  uint32_t ok;           // 1 when the timed work reported success
  uint32_t labels_truncated;  // 1 when a label had more than 63 bytes
  char package[64];
  char feature[64];
};
using HostLaunchTimingRecord = HostLaunchTimingEntry;

constexpr uint32_t kHostLaunchTimingCapacity = 256;

struct HostLaunchTimingRing {
  std::mutex mutex;
  HostLaunchTimingEntry entries[kHostLaunchTimingCapacity] = {};
  uint64_t next_scope_id = 0;
  uint64_t written = 0;
};

// The process-wide ring, created on first use.
HostLaunchTimingRing& host_launch_timing_ring();

struct HostLaunchTimingParent {
  HostLaunchTimingRing* ring;
  uint64_t scope_id;
};
// The innermost open scope of the calling thread ({null, 0} when none).
extern thread_local constinit HostLaunchTimingParent host_launch_timing_parent;

// Times one stage from construction to destruction (early returns and
// exceptions included). Labels may be null.
class HostLaunchTimingScope {
 public:
  explicit HostLaunchTimingScope(HostLaunchStage stage, const char* package = nullptr,
                                 const char* feature = nullptr,
                                 HostLaunchTimingRing& ring = host_launch_timing_ring());
  ~HostLaunchTimingScope();
  HostLaunchTimingScope(const HostLaunchTimingScope&) = delete;
  HostLaunchTimingScope& operator=(const HostLaunchTimingScope&) = delete;

  // The timed work succeeded (recorded as ok 1).
  void set_ok(bool ok = true) { entry_.ok = ok ? 1u : 0u; }
  uint64_t scope_id() const { return entry_.scope_id; }

 private:
  HostLaunchTimingRing* ring_;
  HostLaunchTimingEntry entry_;
  HostLaunchTimingParent saved_parent_;
};

}  // namespace TavrunV4

// Copies the newest min(max, written, 256) records, oldest first, into rows
// (may be null: then only the counts are given). total and overwritten
// (may be null) receive the number of records ever written and the number
// no longer held. Returns the number copied.
uint32_t host_launch_timing_snapshot(TavrunV4::HostLaunchTimingRecord* rows, uint32_t max, uint64_t* total,
                                     uint64_t* overwritten);
// The stage's name ("provider_commit" ... "provider_netplay_commit"),
// "unknown" above 15.
const char* host_launch_timing_stage_name(uint32_t stage);
