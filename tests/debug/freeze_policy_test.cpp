// The freeze watchdog's decisions on hand-made windows: which two seconds
// of samples are a wedge and of which kind, how many distinct functions a
// profile window holds, and which wedge episodes earn a dump (at most two
// per class, the second only after a minute of health).
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <vector>

#include "debug/freeze_dump_policy.h"

namespace {

// A healthy window: one frame per sample (20 frames), a new function each.
std::vector<FreezeWindowEntry> moving(int count = 20) {
  std::vector<FreezeWindowEntry> w(count);
  for (int i = 0; i < count; ++i) w[i] = {100u + static_cast<uint64_t>(i), 0, 0, 0x80010000u + 4u * i, 0x80020000u, 0, 0, 0};
  return w;
}

// Frames advance by frames_total over the window; the guest stands on one
// function, one store PC and no interpreted instruction moves.
std::vector<FreezeWindowEntry> pinned(uint64_t frames_total, int count = 20) {
  std::vector<FreezeWindowEntry> w(count);
  for (int i = 0; i < count; ++i)
    w[i] = {1000 + frames_total * static_cast<uint64_t>(i) / static_cast<uint64_t>(count - 1), 7, 55, 0x80012340u,
            0x80012344u, 0, 0, 0};
  return w;
}

int g_busy_calls = 0;
uint32_t g_busy_frames = 0;
int never_busy(uint32_t frames) {
  ++g_busy_calls;
  g_busy_frames = frames;
  return 0;
}
int always_busy(uint32_t frames) {
  g_busy_frames = frames;
  return 1;
}

TEST(FreezeClassify, WindowsAndTheirKinds) {
  g_busy_calls = 0;
  EXPECT_EQ(freeze_wedge_classify(nullptr, 20, -1, nullptr), 0);
  auto w = moving();
  EXPECT_EQ(freeze_wedge_classify(w.data(), 1, -1, nullptr), 0);
  EXPECT_EQ(freeze_wedge_classify(w.data(), 20, -1, never_busy), 0);
  EXPECT_EQ(g_busy_calls, 0) << "a moving guest never asks the decoder";

  // The frame counter stood still, or went backwards (a state load).
  auto still = moving();
  for (auto& e : still) e.frame = 500;
  EXPECT_EQ(freeze_wedge_classify(still.data(), 20, -1, nullptr), FREEZE_WEDGE_HARD);
  auto back = moving();
  back[19].frame = 50;
  EXPECT_EQ(freeze_wedge_classify(back.data(), 20, -1, nullptr), FREEZE_WEDGE_HARD);

  // 19 frames in the window: 20,000 re-entry blocks a frame is the limit.
  auto storm = moving();
  storm[0].exc_re = 1000;
  storm[19].exc_re = 1000 + 19 * 20000 + 18;  // per frame 20000 (integer division)
  EXPECT_EQ(freeze_wedge_classify(storm.data(), 20, -1, nullptr), 0);
  storm[19].exc_re = 1000 + 19 * 20001;
  EXPECT_EQ(freeze_wedge_classify(storm.data(), 20, -1, nullptr), FREEZE_WEDGE_REENTRY);
  // A counter that went down is no storm.
  storm[19].exc_re = 0;
  EXPECT_EQ(freeze_wedge_classify(storm.data(), 20, -1, nullptr), 0);

  // Nine frames in two seconds are slow; ten are not (when moving).
  auto slow = moving();
  slow[19].frame = slow[0].frame + 9;
  EXPECT_EQ(freeze_wedge_classify(slow.data(), 20, -1, nullptr), FREEZE_WEDGE_SLOW);
  slow[19].frame = slow[0].frame + 10;
  EXPECT_EQ(freeze_wedge_classify(slow.data(), 20, -1, nullptr), 0);
}

// The frame counts are judged only over a window the guest had: the host's
// frame (presenting, pacing) may take at most a quarter of it. A spin also
// needs the guest's GPU output to stand.
TEST(FreezeClassify, EachKindFiresOnlyWhenWhatItWatchesStopped) {
  struct Case {
    const char* name;
    uint64_t frames;      // over the window
    uint64_t elapsed_ms;  // the window's span
    uint64_t host_ms;     // of it, in the host's frame
    uint64_t gpu_step;    // GP0 words sent per sample
    int kind;
  } cases[] = {
      {"no frame, the guest had the time", 0, 1900, 0, 0, FREEZE_WEDGE_HARD},
      {"no frame, host took a quarter", 0, 2000, 500, 0, FREEZE_WEDGE_HARD},
      {"no frame, one present of 1.9 s", 0, 1900, 1900, 0, 0},
      {"no frame, host just above a quarter", 0, 2000, 501, 0, 0},
      {"nine frames, the guest's own pace", 9, 1900, 100, 0, FREEZE_WEDGE_SLOW},
      {"nine frames, llvmpipe presenting", 9, 1900, 1500, 0, 0},
      {"ten frames on one spot, nothing drawn", 10, 1900, 100, 0, FREEZE_WEDGE_SPIN},
      {"ten frames on one spot, drawing each", 10, 1900, 100, 350, 0},
      {"ten frames on one spot, host busy", 10, 1900, 1800, 0, FREEZE_WEDGE_SPIN},
  };
  for (const Case& c : cases) {
    auto w = pinned(c.frames);
    for (int i = 0; i < 20; ++i) {
      w[i].wall_ms = 50000 + c.elapsed_ms * static_cast<uint64_t>(i) / 19;
      w[i].host_ms = 7000 + c.host_ms * static_cast<uint64_t>(i) / 19;
      w[i].gpu_words = 1234 + c.gpu_step * static_cast<uint64_t>(i);
    }
    EXPECT_EQ(freeze_wedge_classify(w.data(), 20, -1, never_busy), c.kind) << c.name;
  }
}

TEST(FreezeClassify, SpinNeedsAStillGuestAFewFunctionsAndAnIdleDecoder) {
  auto w = pinned(10);
  ASSERT_EQ(w[19].frame - w[0].frame, 10u);
  EXPECT_EQ(freeze_wedge_classify(w.data(), 20, -1, nullptr), FREEZE_WEDGE_SPIN);
  g_busy_calls = 0;
  EXPECT_EQ(freeze_wedge_classify(w.data(), 20, 8, never_busy), FREEZE_WEDGE_SPIN);
  EXPECT_EQ(g_busy_frames, 11u) << "the decoder is asked about the window's frames plus one";
  EXPECT_EQ(freeze_wedge_classify(w.data(), 20, 3, always_busy), 0) << "a movie's decode wait is no spin";
  EXPECT_EQ(freeze_wedge_classify(w.data(), 20, 9, nullptr), 0) << "more than eight functions ran";
  EXPECT_EQ(freeze_wedge_classify(w.data(), 20, -2, nullptr), 0);
  // Any one of the three words moving in any sample breaks the spin.
  for (int field = 0; field < 3; ++field) {
    auto m = pinned(10);
    if (field == 0) m[7].cur_fn ^= 4;
    if (field == 1) m[7].store_pc ^= 4;
    if (field == 2) m[7].dirty_insns += 1;
    EXPECT_EQ(freeze_wedge_classify(m.data(), 20, -1, nullptr), 0) << field;
  }
}

// A profile: index -> {function, in exception}; indices absent are gone.
std::map<uint64_t, std::pair<uint32_t, int>> g_profile;
int profile_sample(uint64_t index, uint32_t* fn, int* in_exc) {
  auto it = g_profile.find(index);
  if (it == g_profile.end()) return 0;
  *fn = it->second.first;
  *in_exc = it->second.second;
  return 1;
}

TEST(FreezeDiversity, CountsDistinctFunctionsOutsideExceptions) {
  g_profile.clear();
  EXPECT_EQ(freeze_window_fn_diversity(0, 0, 0, profile_sample), -1) << "empty range";
  EXPECT_EQ(freeze_window_fn_diversity(0, 10, 0, profile_sample), -1) << "nothing held";
  // 10..19: functions A B A C, one in an exception (D), one gone.
  g_profile = {{10, {0xA, 0}}, {11, {0xB, 0}}, {12, {0xA, 0}}, {13, {0xD, 1}}, {15, {0xC, 0}}};
  EXPECT_EQ(freeze_window_fn_diversity(10, 20, 0, profile_sample), 3);
  // The oldest held index cuts the start: from 12 only A and C.
  EXPECT_EQ(freeze_window_fn_diversity(0, 20, 12, profile_sample), 2);
  // Eight distinct values are eight; a ninth answers 9 at once.
  g_profile.clear();
  for (uint64_t i = 0; i < 8; ++i) g_profile[i] = {0x100 + static_cast<uint32_t>(i), 0};
  EXPECT_EQ(freeze_window_fn_diversity(0, 8, 0, profile_sample), 8);
  g_profile[8] = {0x999, 0};
  g_profile[9] = {0x100, 0};
  EXPECT_EQ(freeze_window_fn_diversity(0, 10, 0, profile_sample), 9);
}

TEST(FreezeDistinct, NineValuesFillTheSet) {
  uint32_t set[10] = {};
  for (uint32_t v = 1; v <= 8; ++v) EXPECT_EQ(freeze_distinct_add(set, v), 0) << v;
  EXPECT_EQ(freeze_distinct_add(set, 3), 0) << "present";
  EXPECT_EQ(set[9], 8u);
  EXPECT_EQ(freeze_distinct_add(set, 42), 1) << "the ninth";
  EXPECT_EQ(freeze_distinct_add(set, 43), 1) << "full";
  EXPECT_EQ(set[9], 9u);
}

// Feeds n samples of one kind; returns how many said "dump now", and
// reports each dump's outcome as ok.
int feed(FreezeDumpPolicy* p, uint32_t kind, int n, bool ok = true) {
  int dumps = 0;
  for (int i = 0; i < n; ++i)
    if (freeze_dump_policy_observe(p, kind, 0)) {
      ++dumps;
      freeze_dump_policy_record_result(p, ok ? 1 : 0);
    }
  return dumps;
}

TEST(FreezeDumpPolicy, EachClassDumpsOnceAndOnceMoreAfterAMinuteOfHealth) {
  FreezeDumpPolicy p{};
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_HARD, 30), 1) << "one episode, one dump";
  EXPECT_EQ(p.dumps_written, 1u);
  EXPECT_EQ(feed(&p, 0, 20), 0);
  EXPECT_EQ(p.episode_active, 0u) << "twenty healthy samples close the episode";
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_HARD, 1), 0) << "the hard class is spent";
  EXPECT_EQ(p.events_suppressed, 1u);
  // 599 healthy samples since the last bad one are not yet a minute.
  EXPECT_EQ(feed(&p, 0, 599), 0);
  EXPECT_EQ(p.hard_spent, 1u);
  EXPECT_EQ(feed(&p, 0, 1), 0);
  EXPECT_EQ(p.hard_spent, 0u);
  EXPECT_EQ(p.hard_refilled, 1u);
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_HARD, 1), 1) << "the refill";
  EXPECT_EQ(feed(&p, 0, 700), 0);
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_HARD, 1), 0) << "never a third";
  EXPECT_EQ(p.dumps_written, 2u);
  // The other class is untouched by all that.
  EXPECT_EQ(feed(&p, 0, 20), 0);
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_SPIN, 5), 1);
  EXPECT_EQ(p.dumps_written, 3u);
}

TEST(FreezeDumpPolicy, EscalationWithinAnEpisode) {
  FreezeDumpPolicy p{};
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_SLOW, 1), 1);
  EXPECT_EQ(feed(&p, 0, 5), 0);
  const uint32_t suppressed = p.events_suppressed;
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_SLOW, 1), 0) << "same episode";
  EXPECT_EQ(p.events_suppressed, suppressed) << "not counted as suppressed either";
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_HARD, 1), 1) << "escalation to a hard freeze dumps in its own class";
  EXPECT_EQ(p.episode_kind, static_cast<uint32_t>(FREEZE_WEDGE_HARD));
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_HARD, 3), 0);
  EXPECT_EQ(p.dumps_written, 2u);
}

TEST(FreezeDumpPolicy, ThreeFailuresSpendAClassWithoutADump) {
  FreezeDumpPolicy p{};
  // Each failure closes the episode, so the next bad sample tries again.
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_SPIN, 3, false), 3);
  EXPECT_EQ(p.dumps_failed, 3u);
  EXPECT_EQ(p.other_spent, 1u);
  EXPECT_EQ(p.dumps_written, 0u);
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_REENTRY, 2), 0);
  EXPECT_EQ(p.hard_spent, 0u) << "the hard class is unaffected";
  EXPECT_EQ(feed(&p, FREEZE_WEDGE_HARD, 1), 1) << "escalation of the open episode";
}

TEST(FreezeDumpPolicy, FatalReasonAndOtherKindsChangeNothing) {
  FreezeDumpPolicy p{};
  p.healthy_ticks = 7;
  const FreezeDumpPolicy before = p;
  for (uint32_t kind : {0u, 1u, 2u, 3u, 5u})
    EXPECT_EQ(freeze_dump_policy_observe(&p, kind, 1), 0) << kind;
  for (uint32_t kind : {4u, 6u, 7u, 100u}) EXPECT_EQ(freeze_dump_policy_observe(&p, kind, 0), 0) << kind;
  EXPECT_EQ(std::memcmp(&p, &before, sizeof p), 0);
  EXPECT_EQ(freeze_dump_policy_observe(nullptr, 1, 0), 0);
  freeze_dump_policy_record_result(nullptr, 1);
  freeze_dump_policy_record_result(&p, 1);  // nothing pending
  EXPECT_EQ(p.dumps_written, 0u);
}

TEST(FreezeNames, KindsAndDumpFileNames) {
  const char* names[] = {"none", "hard_freeze", "reentry_storm", "slow_frames", "fatal", "spin_freeze", "requested"};
  for (uint32_t k = 0; k < 7; ++k) EXPECT_STREQ(freeze_wedge_kind_name(k), names[k]);
  EXPECT_STREQ(freeze_wedge_kind_name(7), "unknown");
  char buf[128];
  ASSERT_EQ(freeze_dump_format_path(buf, sizeof buf, "psx-runtime", 1700000000, 3), 1);
  EXPECT_STREQ(buf, "psx_freeze_dump_psx-runtime_1700000000_3.json");
  const size_t exact = std::strlen(buf) + 1;
  EXPECT_EQ(freeze_dump_format_path(buf, exact, "psx-runtime", 1700000000, 3), 1);
  EXPECT_EQ(freeze_dump_format_path(buf, exact - 1, "psx-runtime", 1700000000, 3), 0) << "cut short";
  EXPECT_EQ(freeze_dump_format_path(buf, 0, "x", 1, 1), 0);
  EXPECT_EQ(freeze_dump_format_path(nullptr, 10, "x", 1, 1), 0);
  EXPECT_EQ(freeze_dump_format_path(buf, sizeof buf, nullptr, 1, 1), 0);
}

}  // namespace
