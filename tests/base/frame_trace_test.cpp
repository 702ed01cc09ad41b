// The frame trace: capacity from the environment, missing telemetry, the
// age of unpublished pairs, overwriting, the export length protocol and
// the exports' contents read back by a JSON parser.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <string>
#include <vector>

#include "base/frame_trace.h"

namespace {

// Time in milliseconds as the trace sees it. Tests set it by hand, backwards too, so ages and open
// times come out as exact numbers.
uint64_t g_ms = 0;
uint64_t clock_ms() { return g_ms; }

class FrameTrace : public testing::Test {
 protected:
  // The trace is global state shared by all the tests, so each one starts by setting size and
  // clock again and clearing the records. Sequence numbers then start from 1 and the counters from
  // 0.
  void SetUp() override {
    psx_frame_trace_configure(1, "2048");
    psx_frame_trace_set_clock(clock_ms);
    psx_frame_trace_reset();
    g_ms = 1000;
  }
  // Exports in two calls: a null buffer yields the length without the terminator, then n + 1 bytes
  // take the text, and both calls must agree on n. The resize drops the terminator. A max of 0
  // exports every record held.
  std::string json(unsigned max) {
    const int n = psx_frame_trace_to_json(nullptr, 0, max);
    std::string s(static_cast<size_t>(n) + 1, '\0');
    EXPECT_EQ(psx_frame_trace_to_json(s.data(), n + 1, max), n);
    s.resize(static_cast<size_t>(n));
    return s;
  }
};

TEST_F(FrameTrace, CapacityFromTheEnvironment) {
  const struct {
    const char* v;
    uint32_t cap;
  } cases[] = {{"100", 128}, {"63", 2048}, {"5000", 4096}, {"0x100", 256}, {"64", 64}};
  for (const auto& c : cases) {
    // Each case starts again from 2048, so it does not depend on the one before. 100 goes up to
    // the power of two 128, 5000 comes down to 4096, 0x100 is read as hexadecimal, and 63, just
    // under the accepted 64, ends at 2048.
    psx_frame_trace_configure(1, "2048");
    psx_frame_trace_configure(1, c.v);
    EXPECT_EQ(psx_frame_trace_capacity(), c.cap) << c.v;
  }
  // The 64 expected here is what the last case in the table left, so reordering the cases changes
  // it.
  psx_frame_trace_configure(1, nullptr);
  EXPECT_EQ(psx_frame_trace_capacity(), 64u) << "no capacity keeps the one there is";
  psx_frame_trace_configure(0, "");
  EXPECT_EQ(psx_frame_trace_enabled(), 0);
  psx_frame_trace_configure(1, "2048");
}

TEST_F(FrameTrace, MissingTelemetryAgeAndOrderOfRecords) {
  // Published with a stage time.
  ASSERT_EQ(psx_frame_trace_open(), 1);
  EXPECT_EQ(psx_frame_trace_open(), 0) << "one record open at a time";
  psx_frame_trace_add(1, 500);
  psx_frame_trace_add(40, 7);  // no such stage
  // The eye given as -5 is read back below as -1.
  psx_frame_trace_result(1, 9, -5, nullptr);
  psx_frame_trace_commit();
  // 40 ms later, not published, no stage time: missing, aged 40 ms.
  g_ms = 1040;
  psx_frame_trace_open();
  psx_frame_trace_result(0, 10, 1, "lost \"eye\"\n");
  psx_frame_trace_commit();
  // A clock that goes back still gives non-decreasing open times.
  g_ms = 900;
  psx_frame_trace_open();
  // An attempt without a result: the record reads back as shed alone, so the missing count stays
  // at 1 although it has no stage time either.
  psx_frame_trace_attempt(3, 2, 16);
  psx_frame_trace_commit();
  EXPECT_EQ(psx_frame_trace_missing(), 1u) << "a shed record is not missing";
  FrameTraceRecord r[3];
  ASSERT_EQ(psx_frame_trace_read(r, 3), 3);
  EXPECT_EQ(r[0].pair_age_ms, 0u);
  EXPECT_EQ(r[0].eye_failed, -1);
  EXPECT_EQ(r[0].flags, static_cast<uint32_t>(PSX_FT_PUBLISHED));
  // Opened at 1040, and the last published record opened at 1000.
  EXPECT_EQ(r[1].pair_age_ms, 40u);
  EXPECT_EQ(r[1].flags, static_cast<uint32_t>(PSX_FT_STALE | PSX_FT_FAILED | PSX_FT_NO_TELEMETRY));
  EXPECT_EQ(r[2].open_ms, 1040u);
  EXPECT_EQ(r[2].flags, static_cast<uint32_t>(PSX_FT_SHED));
  char names[128];
  psx_frame_trace_flag_names(r[1].flags, names, sizeof names);
  EXPECT_STREQ(names, "stale|failed|no_telemetry");
  const auto j = nlohmann::json::parse(json(0));
  ASSERT_EQ(j["records"].size(), 3u);
  EXPECT_EQ(j["records"][1]["failure"], "lost \"eye\"\n");
  EXPECT_EQ(j["records"][0]["stages_us"]["pair_total"], 500);
  // All 33 stages are exported, with or without time; 32 is the last valid index.
  EXPECT_EQ(j["records"][0]["stages_us"].size(), 33u);
  EXPECT_STREQ(psx_frame_trace_stage_name(32), "host_prep");
  EXPECT_STREQ(psx_frame_trace_stage_name(33), "?");
}

TEST_F(FrameTrace, OverwrittenRecordsAndTheLengthProtocol) {
  for (int i = 0; i < 3000; ++i) {
    psx_frame_trace_open();
    psx_frame_trace_add(0, 1);
    psx_frame_trace_commit();
  }
  EXPECT_EQ(psx_frame_trace_committed(), 3000u);
  // 3000 commits into 2048 slots lose the oldest 952, so the first record left is 953. A limit of
  // 10 keeps the newest, 2991 to 3000.
  EXPECT_EQ(psx_frame_trace_dropped(), 952u);
  const auto j = nlohmann::json::parse(json(0));
  EXPECT_EQ(j["count"], 3000);
  ASSERT_EQ(j["records"].size(), 2048u);
  EXPECT_EQ(j["records"][0]["seq"], 953);
  EXPECT_EQ(j["records"][2047]["seq"], 3000);
  EXPECT_EQ(nlohmann::json::parse(json(10))["records"][0]["seq"], 2991);
  char buf[16];
  EXPECT_GT(psx_frame_trace_to_json(nullptr, 0, 10), 100);
  // Only a null buffer asks for the length; a real buffer with no room returns 0.
  EXPECT_EQ(psx_frame_trace_to_json(buf, 0, 10), 0);
  EXPECT_EQ(psx_frame_trace_to_json(buf, -1, 10), 0);
  const int full = psx_frame_trace_to_json(buf, sizeof buf, 10);
  EXPECT_GT(full, 100) << "the full length, though the text was cut";
  EXPECT_EQ(std::string(buf).size(), sizeof buf - 1);
}

TEST_F(FrameTrace, ChromeEventsLayTheStagesEndToEnd) {
  g_ms = 5;
  psx_frame_trace_open();
  psx_frame_trace_add(0, 100);
  psx_frame_trace_add(2, 30);
  psx_frame_trace_result(1, 1, -1, nullptr);
  psx_frame_trace_commit();
  const int n = psx_frame_trace_to_chrome_json(nullptr, 0, 0);
  std::string s(static_cast<size_t>(n) + 1, '\0');
  psx_frame_trace_to_chrome_json(s.data(), n + 1, 0);
  s.resize(static_cast<size_t>(n));
  const auto j = nlohmann::json::parse(s);
  ASSERT_EQ(j["traceEvents"].size(), 2u);
  EXPECT_EQ(j["traceEvents"][0]["name"], "guest_sim");
  // Trace times are in microseconds: 5 ms is 5000, and the second event starts where the first
  // one's 100 end.
  EXPECT_EQ(j["traceEvents"][0]["ts"], 5000);
  EXPECT_EQ(j["traceEvents"][1]["name"], "eye_begin_l");
  EXPECT_EQ(j["traceEvents"][1]["ts"], 5100);
  EXPECT_EQ(j["traceEvents"][1]["dur"], 30);
  EXPECT_EQ(j["traceEvents"][1]["args"]["flags"], "published");
  const int c = psx_frame_trace_to_csv(nullptr, 0, 0);
  std::string csv(static_cast<size_t>(c) + 1, '\0');
  psx_frame_trace_to_csv(csv.data(), c + 1, 0);
  EXPECT_EQ(csv.rfind("seq,open_ms,guest_frame", 0), 0u);
  EXPECT_NE(csv.find("\n1,5,0,0,0,1,0,1,-1,\"published\","), std::string::npos) << csv;
}

TEST_F(FrameTrace, DisabledRecordsNothing) {
  psx_frame_trace_set_enabled(0);
  EXPECT_EQ(psx_frame_trace_open(), 0);
  // Adding and committing with no record open must be harmless.
  psx_frame_trace_add(0, 5);
  psx_frame_trace_commit();
  EXPECT_EQ(psx_frame_trace_committed(), 0u);
  psx_frame_trace_set_enabled(1);
}

}  // namespace
