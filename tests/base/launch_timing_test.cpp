/*
 * Checks the timing records that scopes leave in a ring of 256 entries. A scope writes its record
 * when it ends, into the ring it was given or else the shared default one, and takes as its parent
 * the scope open around it on the same thread and ring. The first test reads the default ring
 * through snapshots; the nesting and label tests use rings of their own, so they can index entries
 * directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/launch_timing.h"

using namespace TavrunV4;

TEST(LaunchTiming, RingKeepsTheNewest256) {
  uint64_t before = 0;
  // The default ring lives as long as the process, so the expectations count from whatever earlier
  // scopes left there.
  host_launch_timing_snapshot(nullptr, 0, &before, nullptr);
  for (int i = 0; i < 300; ++i) {
    HostLaunchTimingScope s(static_cast<HostLaunchStage>(i % 16));
    if (i % 2) s.set_ok();
  }
  std::vector<HostLaunchTimingRecord> rows(300);
  uint64_t total = 0, overwritten = 0;
  uint32_t n = host_launch_timing_snapshot(rows.data(), 1000, &total, &overwritten);
  ASSERT_EQ(n, 256u);
  EXPECT_EQ(total, before + 300);
  EXPECT_EQ(overwritten, total - 256);
  // The 256 newest include the last: with 300 in total they are 45 to 300, and 44 were
  // overwritten.
  EXPECT_EQ(rows[0].seq, total - 255);
  if (before == 0) {
    EXPECT_EQ(rows[0].seq, 45u);
    EXPECT_EQ(overwritten, 44u);
  }
  for (uint32_t i = 1; i < n; ++i) {
    EXPECT_EQ(rows[i].seq, rows[i - 1].seq + 1);
    EXPECT_GT(rows[i].scope_id, rows[i - 1].scope_id);
  }
  EXPECT_EQ(rows[255].ok, 1u);   // the 300th stage set ok
  EXPECT_EQ(rows[254].ok, 0u);
  EXPECT_EQ(host_launch_timing_snapshot(rows.data(), 3, nullptr, nullptr), 3u);
  EXPECT_EQ(rows[2].seq, total);  // the newest three, oldest first
  EXPECT_EQ(host_launch_timing_snapshot(nullptr, 10, nullptr, nullptr), 0u);
}

TEST(LaunchTiming, NestingIsTrackedPerThreadAndRing) {
  HostLaunchTimingRing ring;
  uint64_t outer_id = 0;
  {
    HostLaunchTimingScope outer(kHostLaunchRuntimeCommit, nullptr, nullptr, ring);
    outer_id = outer.scope_id();
    { HostLaunchTimingScope inner(kHostLaunchCommit, "pkg", "feat", ring); }
    // Joined while the outer scope is still open, so this record always comes second. The new
    // thread has no open scope, hence parent 0.
    std::thread([&ring] { HostLaunchTimingScope other(kHostLaunchOverlayWorker, nullptr, nullptr, ring); }).join();
    // A scope of another ring does not nest into this one.
    { HostLaunchTimingScope elsewhere(kHostLaunchDiscHash); }
  }
  ASSERT_EQ(ring.written, 3u);
  // Entries lie in the order the scopes ended, so the outer one, opened first, is last.
  const HostLaunchTimingEntry& inner = ring.entries[0];
  const HostLaunchTimingEntry& other = ring.entries[1];
  const HostLaunchTimingEntry& outer = ring.entries[2];
  EXPECT_EQ(inner.parent_id, outer_id);
  EXPECT_STREQ(inner.package, "pkg");
  EXPECT_STREQ(inner.feature, "feat");
  EXPECT_EQ(other.parent_id, 0u);
  EXPECT_EQ(outer.parent_id, 0u);
  EXPECT_EQ(outer.scope_id, outer_id);
  EXPECT_GE(outer.duration_us, inner.duration_us);
  EXPECT_EQ(host_launch_timing_parent.ring, nullptr);  // restored
  EXPECT_EQ(host_launch_timing_parent.scope_id, 0u);
}

TEST(LaunchTiming, LongLabelsAreCutAndFlagged) {
  HostLaunchTimingRing ring;
  std::string longer(100, 'p');
  std::string exact(63, 'f');
  { HostLaunchTimingScope s(kHostLaunchMediaProvider, longer.c_str(), exact.c_str(), ring); }
  { HostLaunchTimingScope s(kHostLaunchMediaProvider, exact.c_str(), nullptr, ring); }
  EXPECT_EQ(ring.entries[0].labels_truncated, 1u);
  // A label keeps at most 63 characters: 100 are cut and flagged, exactly 63 are not. A null label
  // reads back as empty.
  EXPECT_EQ(std::string(ring.entries[0].package), std::string(63, 'p'));
  EXPECT_EQ(std::string(ring.entries[0].feature), exact);
  EXPECT_EQ(ring.entries[1].labels_truncated, 0u);
  EXPECT_STREQ(ring.entries[1].feature, "");
}

TEST(LaunchTiming, StageNames) {
  EXPECT_STREQ(host_launch_timing_stage_name(0), "provider_commit");
  EXPECT_STREQ(host_launch_timing_stage_name(11), "overlay_worker");
  EXPECT_STREQ(host_launch_timing_stage_name(12), "overlay_join");
  EXPECT_STREQ(host_launch_timing_stage_name(15), "provider_netplay_commit");
  // Stages run from 0 to 15; any number beyond has a fallback name.
  EXPECT_STREQ(host_launch_timing_stage_name(16), "unknown");
  EXPECT_STREQ(host_launch_timing_stage_name(0xFFFFFFFFu), "unknown");
}
