// The host samplers, span and frame-stamp rings, headroom counters, the
// interpreter detail report and BIOS phase line, the parity trace and the
// command families that read the execution core, driven through the
// command table without a socket. Times come from the tests, never from the
// host clock.
#include <gtest/gtest.h>

#include <thread>

#include <nlohmann/json.hpp>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/host_span_ring.h"
#include "core/insn_log.h"
#include "core/memory.h"
#include "core/overrides.h"
#include "debug/debug_protocol.h"
#include "debug/host_sampler.h"
#include "debug/interp_report.h"
#include "psx_core_seams.h"
#include "psx_cpu.h"
#include "psx_debug.h"

extern "C" {
// These functions are declared by hand instead of through a header. With C linkage the symbol
// carries no parameter types, so a signature that drifts from the definition still links and then
// passes wrong arguments. Change both together.
void parity_trace_config(uint32_t tcb, uint32_t trigger, uint32_t epc_off, uint32_t state_off, const uint32_t* watch,
                         int count);
void parity_trace_arm(int on);
void parity_trace_reset(void);
// The recorder reads guest words only through the callback it is given, with user handed along, so
// a test can stand in for guest memory with a plain switch such as fake_read.
void parity_trace_record(uint32_t kind, uint32_t pc, uint32_t ra, uint32_t sp, uint32_t key,
                         uint32_t (*read)(void* user, uint32_t addr), void* user);
void parity_trace_note_write_impl(uint32_t addr, int size, uint32_t pc);
}

namespace fs = std::filesystem;

namespace {

// Copies exactly n bytes into a string of its own, so the result depends neither on a terminator
// nor on how long the returned buffer lives.
std::string run(const std::string& line) {
  size_t n = 0;
  const char* r = debug_server_execute(line.c_str(), &n);
  return std::string(r, n);
}

// Parses only the first line of the reply; with no newline, find gives npos and the whole text is
// taken. Exceptions are off, so bad JSON yields a discarded value, on which a later value() call
// throws and fails the test. A reply whose object spans several lines cannot be read this way and
// needs run() instead.
nlohmann::json run_json(const std::string& line) {
  const std::string r = run(line);
  return nlohmann::json::parse(r.substr(0, r.find('\n')), nullptr, false);
}

// ---- Span ring and frame stamps ----

TEST(HostSpanRing, ShortSpansAreNotRecordedAndTheRingKeepsTheNewest) {
  // The ring is process-wide, so each test here empties it first and again at the end. Without
  // that, totals and sequence numbers would depend on which tests ran before.
  host_span_ring_reset_for_tests();
  host_span_record(HOST_SPAN_DISC_READ, 1000, 49, 7);
  EXPECT_EQ(host_span_total(), 0u) << "a 49 us span takes no sequence number";
  // 50 us is the shortest span that is kept. As the 49 us span took no number, this one gets
  // sequence 0.
  host_span_record(HOST_SPAN_DISC_READ, 1000, 50, 7);
  ASSERT_EQ(host_span_total(), 1u);
  HostSpan s{};
  ASSERT_TRUE(host_span_get(0, &s));
  EXPECT_EQ(s.start_us, 1000u);
  EXPECT_EQ(s.duration_us, 50u);
  EXPECT_EQ(s.arg, 7u);
  EXPECT_STREQ(host_span_kind_name(s.kind), "disc_read");
  EXPECT_STREQ(host_span_kind_name(17), "?");
  // 2^33 has all of its low 32 bits clear, so plain truncation would store 0. The expected
  // 0xFFFFFFFF therefore tells saturation apart from wrapping.
  host_span_record(HOST_SPAN_LAZY_LOAD, 5, 1ull << 33, 0);
  ASSERT_TRUE(host_span_get(1, &s));
  EXPECT_EQ(s.duration_us, 0xFFFFFFFFu) << "a span longer than 32 bits of microseconds saturates";

  host_span_ring_reset_for_tests();
  // Each span's arg equals its sequence number, which shows which spans survived. The ring keeps
  // 65536 of them, so after 70000 the oldest is 70000 - 65536 = 4464.
  for (uint64_t i = 0; i < 70000; ++i) host_span_record(HOST_SPAN_MOD_WORK, i, 100, static_cast<uint32_t>(i));
  EXPECT_FALSE(host_span_get(4463, &s)) << "overwritten";
  ASSERT_TRUE(host_span_get(4464, &s));
  EXPECT_EQ(s.arg, 4464u);
  // Sequence 0 has been overwritten, so the reply starts at the oldest span instead of failing.
  // Three rows then cover 4464, 4465 and 4466.
  const nlohmann::json r = run_json("{\"cmd\":\"host_span_ring\",\"from\":0,\"n\":3}");
  EXPECT_EQ(r.value("total", 0u), 70000u);
  EXPECT_EQ(r.value("oldest", 0u), 4464u);
  ASSERT_EQ(r["events"].size(), 3u);
  EXPECT_EQ(r["events"][0][0], 4464);
  EXPECT_EQ(r["events"][0][1], "mod_work");
  EXPECT_EQ(r["events"][2][6], 4466);
  host_span_ring_reset_for_tests();
}

TEST(HostSpanRing, FrameStampsComeBackInAFlatArrayOfSix) {
  host_span_ring_reset_for_tests();
  host_frame_stamp(10, 111, 0);
  host_frame_stamp(11, 222, 5);
  // Starting from 1 skips the first stamp, so the flat array holds a single group of six numbers,
  // while total still counts both stamps.
  const nlohmann::json r = run_json("{\"cmd\":\"frame_wall_ring\",\"from\":1}");
  EXPECT_EQ(r.value("total", 0u), 2u);
  EXPECT_EQ(r.value("stride", 0), 6);
  ASSERT_EQ(r["f"].size(), 6u);
  EXPECT_EQ(r["f"][0], 11);
  EXPECT_EQ(r["f"][2], 222);
  EXPECT_EQ(r["f"][3], 5);
  uint32_t frame = 0;
  // Outputs the caller does not want may be null. Two stamps were made, so sequences 0 and 1
  // answer and 2 does not.
  EXPECT_TRUE(host_frame_stamp_get(0, &frame, nullptr, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(frame, 10u);
  EXPECT_FALSE(host_frame_stamp_get(2, &frame, nullptr, nullptr, nullptr, nullptr, nullptr));
  host_span_ring_reset_for_tests();
}

// A span says whether it was recorded on the thread of the last frame
// stamp, whichever thread stamped last.
TEST(HostSpanRing, ASpanIsOnTheEmulationThreadWhenItsThreadStampedLast) {
  host_span_ring_reset_for_tests();
  // 60 us clears the 50 us minimum; a shorter span would take no sequence number and shift every
  // index checked below.
  auto span_here = [] { host_span_record(HOST_SPAN_MOD_WORK, 1, 60, 0); };
  // Joining at once keeps the calls in strict order, so the sequence numbers are the same on every
  // run even though two threads record.
  auto span_elsewhere = [] { std::thread([] { host_span_record(HOST_SPAN_MOD_WORK, 1, 60, 0); }).join(); };
  auto stamp_elsewhere = [] { std::thread([] { host_frame_stamp(2, 0, 0); }).join(); };
  host_frame_stamp(1, 0, 0);
  span_here();       // 0: on the stamping thread
  span_elsewhere();  // 1
  stamp_elsewhere();
  span_here();  // 2: the stamps moved to another thread
  host_frame_stamp(3, 0, 0);
  span_here();       // 3: and back
  span_elsewhere();  // 4
  // One entry per span in sequence order. Span 2 is 0 although it comes from the test's own
  // thread, because the last stamp before it was made elsewhere; the stamp for frame 3 makes span
  // 3 a 1 again.
  const uint16_t want[] = {1, 0, 0, 1, 0};
  ASSERT_EQ(host_span_total(), 5u);
  for (uint64_t q = 0; q < 5; ++q) {
    HostSpan s{};
    ASSERT_TRUE(host_span_get(q, &s));
    EXPECT_EQ(s.on_emu_thread, want[q]) << "span " << q;
  }
  host_span_ring_reset_for_tests();
}

// ---- Phase sampler ----

uint64_t s_now_ms = 0;
// Plays the sampler's clock in milliseconds. It moves only when a test assigns s_now_ms, which
// decides the second that counts as current.
uint64_t test_clock() { return s_now_ms; }

// The sampler's tables and its clock are global. Each test starts from an empty table on the fake
// clock, and TearDown removes the clock so that later code does not read a time that stands still.
class PhaseSampler : public testing::Test {
 protected:
  void SetUp() override {
    phase_sampler_reset_for_tests();
    phase_sampler_set_clock(test_clock);
  }
  void TearDown() override {
    phase_sampler_set_clock(nullptr);
    phase_sampler_reset_for_tests();
  }
};

TEST_F(PhaseSampler, TheWindowSumsWholeSecondsBeforeTheCurrentOne) {
  // Second 100: 3 interpreter samples (one in an exception), 1 compiled.
  // Second 101: 2 GPU samples and one of an unknown phase. Second 102 is
  // the current second and never counts.
  for (int i = 0; i < 3; ++i) phase_sampler_sample(100000 + i, 1, 0, 0, i == 0);
  // The third argument carries the address for phase 2 (native) and the fourth the address for
  // phase 3 (static); the last marks a sample taken in an exception.
  phase_sampler_sample(100500, 3, 0, 0x80010000, 0);
  phase_sampler_sample(101000, 4, 0, 0, 0);
  phase_sampler_sample(101999, 4, 0, 0, 0);
  // Phase 9 is not a known phase. It is counted under other_samples but still belongs to the sum
  // that shares are divided by. The samples also arrive out of time order within the second.
  phase_sampler_sample(101500, 9, 0, 0, 0);
  phase_sampler_sample(102000, 1, 0, 0, 0);
  // 102400 ms makes second 102 the current one, so a window of one second covers second 101 alone:
  // 2 GPU samples of 3, a share of 0.6667 after rounding to four decimals.
  s_now_ms = 102400;
  nlohmann::json r = run_json("{\"cmd\":\"phase_profile\",\"window\":0}");
  EXPECT_EQ(r.value("window_s", 0), 1) << "window 0 sums one second";
  EXPECT_EQ(r.value("samples", 0), 3);
  EXPECT_EQ(r.value("gpu_samples", 0), 2);
  EXPECT_EQ(r.value("other_samples", 0), 1);
  EXPECT_DOUBLE_EQ(r.value("gpu_share", 0.0), 0.6667);
  // A window of 100 is cut to 62 seconds, which still reaches back to second 100: 4 + 3 = 7
  // samples, and 3 / 7 gives 0.4286. The running totals ignore the window, so they also count the
  // sample in second 102, giving 8 and 4.
  r = run_json("{\"cmd\":\"phase_profile\",\"window\":100}");
  EXPECT_EQ(r.value("window_s", 0), 62);
  EXPECT_EQ(r.value("samples", 0), 7);
  EXPECT_EQ(r.value("interp_samples", 0), 3);
  EXPECT_EQ(r.value("static_samples", 0), 1);
  EXPECT_EQ(r.value("exc_samples", 0), 1);
  EXPECT_DOUBLE_EQ(r.value("interp_share", 0.0), 0.4286);
  EXPECT_EQ(r.value("samples_total", 0), 8);
  EXPECT_EQ(r.value("interp_total", 0), 4);
  // Second 164 reuses second 100's bucket: the old second no longer counts.
  phase_sampler_sample(164000, 2, 0x80020000, 0, 0);
  // With second 165 current, the 62 second window covers 103 to 164, so the native sample just
  // taken is the only one left in it.
  s_now_ms = 165000;
  r = run_json("{\"cmd\":\"phase_profile\",\"window\":62}");
  EXPECT_EQ(r.value("samples", 0), 1);
  EXPECT_EQ(r.value("native_samples", 0), 1);
}

TEST_F(PhaseSampler, CollidingAddressesTakeNeighbouringSlotsAndTheSeventeenthIsDropped) {
  // (address / 4) * 0x9E3779B1 keeps its low 12 bits when the address moves
  // by 0x4000, so these 17 addresses all hash to one slot.
  for (uint32_t k = 0; k < 17; ++k)
    for (uint32_t n = 0; n <= k; ++n) phase_sampler_sample(5000, 2, 0x80100000u + k * 0x4000u, 0, 0);
  // Address k gets k + 1 samples, 1 + 2 + ... + 17 = 153 in all. The probe stops after 16 slots,
  // so the address with 17 samples finds no room. Its samples are reported as drops yet stay in
  // the phase total.
  const nlohmann::json r = run_json("{\"cmd\":\"phase_hot\",\"top\":64}");
  EXPECT_EQ(r.value("set", ""), "native");
  EXPECT_EQ(r.value("hash_drops", 0), 17) << "every sample of the 17th address";
  EXPECT_EQ(r.value("phase_samples_total", 0), 153);
  ASSERT_EQ(r["top"].size(), 16u);
  // The list is sorted by count. The best address that got a slot is k = 15 with 16 samples, at
  // 0x80100000 + 15 * 0x4000 = 0x8013C000, and the last is k = 0 with one.
  EXPECT_EQ(r["top"][0].value("addr", ""), "0x8013C000");
  EXPECT_EQ(r["top"][0].value("samples", 0), 16);
  EXPECT_EQ(r["top"][15].value("addr", ""), "0x80100000");
  // Native and static addresses are kept in separate sets, so phase 2 samples leave the static
  // list empty.
  EXPECT_EQ(run_json("{\"cmd\":\"phase_hot\",\"set\":\"static\"}")["top"].size(), 0u);
}

TEST_F(PhaseSampler, EqualCountsKeepTableOrderAndANewcomerMustBeatTheSmallest) {
  // Three addresses with one sample each: the top two are the first two in
  // slot order, the third does not displace them.
  const uint32_t a[3] = {0x80000010, 0x80000020, 0x80000030};
  for (uint32_t x : a) phase_sampler_sample(1000, 3, 0, x, 0);
  // Asking for all three first gives the slot order as a reference, so the test need not work out
  // the hash of each address.
  const nlohmann::json all = run_json("{\"cmd\":\"phase_hot\",\"set\":\"static\",\"top\":3}");
  ASSERT_EQ(all["top"].size(), 3u);
  // The short name s selects the static set as well.
  const nlohmann::json two = run_json("{\"cmd\":\"phase_hot\",\"set\":\"s\",\"top\":2}");
  ASSERT_EQ(two["top"].size(), 2u);
  EXPECT_EQ(two["top"][0], all["top"][0]);
  EXPECT_EQ(two["top"][1], all["top"][1]);
  // The share is taken over all three samples of the set, not over the two rows listed, which
  // would give 0.5.
  EXPECT_DOUBLE_EQ(two["top"][0].value("share", 0.0), 0.3333);
}

// ---- Host PC sampler ----

TEST(HostPcSampler, TheProfileBinsOffsetsAndTheDumpWritesTwentyFourBytesASample) {
  host_sampler_reset_for_tests();
  // The address of a function in this program is certain to lie inside the executable's image,
  // wherever the loader placed it.
  const uintptr_t here = reinterpret_cast<uintptr_t>(&run);
  // A sample keeps the value of s_frame_count at the time it is recorded; the frame_lo filters
  // below depend on that.
  s_frame_count = 40;
  for (int i = 0; i < 3; ++i) host_sampler_record(here);
  s_frame_count = 41;
  host_sampler_record(here + 16);
  host_sampler_record(0);  // below the image: offset 0
  // Five samples fall into three bins: three at run, one 16 bytes further on and one at offset 0.
  // By module that is 4 for the executable and 1 for the address outside it.
  nlohmann::json r = run_json("{\"cmd\":\"host_profile\",\"top\":5}");
  EXPECT_EQ(r.value("samples", 0), 5);
  EXPECT_EQ(r.value("unbinned", 0), 0);
  ASSERT_EQ(r["top"].size(), 3u);
  EXPECT_EQ(r["top"][0][1], 3);
  // The base comes back as hex text and can differ from run to run, so the expected offset is
  // computed from it rather than written down.
  const uint64_t base = std::stoull(r.value("image_base", "0"), nullptr, 16);
  EXPECT_EQ(std::stoull(r["top"][0][0].get<std::string>(), nullptr, 16), here - base);
  ASSERT_GE(r["modules"].size(), 2u);
  EXPECT_EQ(r["modules"][0][0], "(exe)");
  EXPECT_EQ(r["modules"][0][1], 4);
  EXPECT_EQ(r["modules"][1][0], "(non-image pc)");
  // Only the two samples taken at frame 41 pass: the one at here + 16 and the zero address.
  r = run_json("{\"cmd\":\"host_profile\",\"frame_lo\":41}");
  EXPECT_EQ(r.value("samples", 0), 2);

  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const fs::path dir = fs::temp_directory_path() / ("tav_hr_" + std::to_string(getpid()));
  fs::create_directories(dir);
  const fs::path cwd = fs::current_path();
  // Dumps are written to debug_dumps under the current directory, so the test moves into its own
  // directory to keep the file out of the place it was started from.
  fs::current_path(dir);
  r = run_json("{\"cmd\":\"hr_profile_dump\",\"path\":\"hr.bin\",\"frame_lo\":41}");
  EXPECT_EQ(run_json("{\"cmd\":\"hr_profile_dump\",\"path\":\"../x.bin\"}").value("ok", true), false);
  EXPECT_EQ(run_json("{\"cmd\":\"hr_profile_dump\"}").value("error", ""), "missing path");
  // The current directory belongs to the whole process. It is put back before the first ASSERT
  // that could leave the test early, and before the directory is deleted.
  fs::current_path(cwd);
  EXPECT_EQ(r.value("written", 0), 2);
  EXPECT_EQ(r.value("record_bytes", 0), 24);
  std::ifstream in(dir / "debug_dumps" / "hr.bin", std::ios::binary);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Two records of 24 bytes each.
  ASSERT_EQ(bytes.size(), 48u);
  uint64_t off = 0;
  // The first 8 bytes are the image offset in little-endian order; reading from byte 7 down to 0
  // rebuilds it on a host of either byte order.
  for (int i = 7; i >= 0; --i) off = off << 8 | bytes[i];
  EXPECT_EQ(off, here + 16 - base);
  EXPECT_EQ(bytes[8], 41);   // frame, little-endian
  EXPECT_EQ(bytes[12], 0);   // no render pass
  fs::remove_all(dir);
  s_frame_count = 0;
  host_sampler_reset_for_tests();
}

// ---- Headroom counters ----

uint64_t s_totals[HEADROOM_COUNTERS];
// The source must fill all HEADROOM_COUNTERS totals. sizeof works here because s_totals is an
// array, not a pointer.
void fake_totals(uint64_t* out) { std::memcpy(out, s_totals, sizeof s_totals); }

// Counters are fed as running totals and read back as per-frame differences. In a record, word 0
// is the sequence, words 3 and 4 are the reset masks for counters 0 to 63 and from 64 up, and
// counter i sits at word 5 + i.
TEST(Headroom, FramesKeepDeltasAndAFallingCounterReportsItsRawTotal) {
  psx_headroom_reset_for_tests();
  psx_headroom_set_source(fake_totals);
  std::memset(s_totals, 0, sizeof s_totals);
  for (int f = 0; f < 20; ++f) {
    s_totals[0] += 5;                   // dispatch
    s_totals[119] += 2;                 // mem_callback_store_u32
    if (f == 12) s_totals[70] = 3;      // spu_render_blocks rises to 3
    if (f == 13) s_totals[70] = 1;      // ... and falls from 3 to 1
    psx_headroom_record_frame();
  }
  uint64_t rec[HEADROOM_WORDS];
  // At frame 13 counter 70 went from 3 to 1. An unsigned difference would wrap to a huge number,
  // so the record gives the new total, 1, and sets bit 70 - 64 = 6 in the second mask.
  ASSERT_TRUE(psx_headroom_get(13, rec));
  EXPECT_EQ(rec[0], 13u);
  EXPECT_EQ(rec[5 + 0], 5u);
  EXPECT_EQ(rec[5 + 119], 2u);
  EXPECT_EQ(rec[5 + 70], 1u) << "raw total after the fall";
  EXPECT_EQ(rec[4], 1ull << (70 - 64));
  EXPECT_EQ(rec[3], 0u);
  // One frame earlier the same counter rose from 0 to 3, an ordinary delta that sets no reset bit.
  ASSERT_TRUE(psx_headroom_get(12, rec));
  EXPECT_EQ(rec[5 + 70], 3u);
  EXPECT_EQ(rec[4], 0u);

  // The last 10 of 20 frames start at 10, so history[3] is frame 13, and bit 6 of its second mask
  // prints as 0x40. Dispatch at the top level is 20 * 5 = 100.
  nlohmann::json r = run_json("{\"cmd\":\"hr_counters\",\"frames\":10}");
  EXPECT_EQ(r.value("history_from", 0), 10);
  ASSERT_EQ(r["history"].size(), 10u);
  EXPECT_EQ(r["history"][3]["resets"][1], "0x40");
  EXPECT_EQ(r["history"][3]["counts"][70], 1);
  EXPECT_EQ(r.value("dispatch", 0), 100) << "the top level holds totals";
  EXPECT_EQ(r["fields"].size(), 120u);
  EXPECT_EQ(r["fields"][119], "mem_callback_store_u32");
  // Asking for more than exists returns what there is, here 20 frames. After the 200 further
  // frames below, the reply stops at its own limit of 128.
  r = run_json("{\"cmd\":\"hr_counters\",\"n\":500,\"from\":0}");
  EXPECT_EQ(r["history"].size(), 20u);
  for (int f = 0; f < 200; ++f) psx_headroom_record_frame();
  r = run_json("{\"cmd\":\"hr_counters\",\"n\":500}");
  EXPECT_EQ(r["history"].size(), 128u);
  EXPECT_EQ(r.value("history_limit", 0), 128);
  psx_headroom_set_source(nullptr);
  psx_headroom_reset_for_tests();
}

// The records are worked out when read: after the ring has turned, the
// oldest record still answers its own frame's delta (from the frame before
// it), one frame older answers nothing, and a fall is reported at any age.
TEST(Headroom, TheOldestRecordAfterTheRingTurnsKeepsItsDelta) {
  psx_headroom_reset_for_tests();
  psx_headroom_set_source(fake_totals);
  std::memset(s_totals, 0, sizeof s_totals);
  // Recording 300 frames more than the ring holds makes frame 300 the oldest whatever the ring
  // size, and leaves the fall at frame 400 inside it.
  constexpr uint64_t kFrames = HEADROOM_RING + 300;
  for (uint64_t f = 0; f < kFrames; ++f) {
    s_totals[0] += f;                          // frame f's delta is f
    s_totals[64] = f == 400 ? 2 : 10 * f;      // falls at frame 400 only (3990 -> 2)
    psx_headroom_record_frame();
  }
  EXPECT_EQ(psx_headroom_sequence(), kFrames);
  uint64_t rec[HEADROOM_WORDS];
  const uint64_t oldest = kFrames - HEADROOM_RING;  // 300
  // Both ends are checked: the frame just overwritten and the one not recorded yet.
  EXPECT_FALSE(psx_headroom_get(oldest - 1, rec));
  EXPECT_FALSE(psx_headroom_get(kFrames, rec));
  struct Want {
    uint64_t seq, dispatch, c64, resets_high;
  };
  // Frame 401 shows that a fall affects one frame only: its delta is again a plain difference,
  // measured from the low total of 2, and no bit is set.
  const Want wants[] = {
      {oldest, 300, 10, 0},
      {400, 400, 2, 1},       // raw total after the fall, bit 0 of the second mask
      {401, 401, 4008, 0},    // 4010 - 2
      {kFrames - 1, kFrames - 1, 10, 0},
  };
  for (const Want& w : wants) {
    // Adds the sequence to any failure message, since all four cases run through the same
    // assertions.
    SCOPED_TRACE(w.seq);
    ASSERT_TRUE(psx_headroom_get(w.seq, rec));
    EXPECT_EQ(rec[0], w.seq);
    EXPECT_EQ(rec[3], 0u);
    EXPECT_EQ(rec[4], w.resets_high);
    EXPECT_EQ(rec[5 + 0], w.dispatch);
    EXPECT_EQ(rec[5 + 64], w.c64);
    // Counter 1 is never raised, so a nonzero word here would mean the counters are shifted within
    // the record.
    EXPECT_EQ(rec[5 + 1], 0u);
  }
  psx_headroom_set_source(nullptr);
  psx_headroom_reset_for_tests();
}

// ---- Interpreter detail report and BIOS phase ----

PsxDirtyPcEntry row(uint32_t pc, uint64_t hits) {
  PsxDirtyPcEntry e{};
  e.entry_pc = pc;
  e.dispatches = hits;
  // Integer division rounds down: 5 hits give 2 entries and 50 instructions. The overlay check
  // below relies on that 2.
  e.entries = hits / 2;
  e.insns = hits * 10;
  return e;
}

// One report is built twice from the same input, before and after the game starts, so the second
// shows what is subtracted and what comes from the snapshot.
TEST(InterpReport, PlacesHottestRowsAndTheSnapshotAtGameEntry) {
  std::vector<PsxDirtyPcEntry> table;
  table.push_back(row(0x80000500, 10));  // kernel
  table.push_back(row(0x80010000, 7));   // text
  table.push_back(row(0x80120000, 5));   // overlay (text ends at 0x100000)
  table.push_back(row(0x80120004, 0));   // no hits: not counted
  // 33 rows of 3 hits: the lower 31 pcs join the hottest list, the two
  // highest stay out.
  for (uint32_t i = 0; i < 33; ++i) table.push_back(row(0x80030000 + 4 * (32 - i), 3));
  PsxInterpReportInput in{};
  // Limits are physical, while table rows hold full addresses: 0x80000500 counts as 0x500 and so
  // as kernel. Text runs from 0x10000 up to but not including 0x100000.
  in.kernel_end = 0x10000;
  in.text_lo = 0x10000;
  in.text_hi = 0x100000;
  in.counters = {100, 1000, 1, 2, 3};
  in.table = table.data();
  in.rows = static_cast<uint32_t>(table.size());
  in.miss[2] = 9;
  in.miss[12] = 4;
  static char buf[16384];
  int n = psx_interp_report_json(buf, sizeof buf, &in);
  ASSERT_GT(n, 0);
  // The ordered type keeps keys as they were written; the plain json type sorts them, which would
  // make the order check below meaningless.
  nlohmann::ordered_json j = nlohmann::ordered_json::parse(buf, nullptr, false);
  ASSERT_FALSE(j.is_discarded()) << buf;
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"text_guard", "ranges", "interpreter", "interpreter_after_game_entry",
                                            "per_address", "loader_miss", "loader_miss_after_game_entry",
                                            "loader_miss_preload"}));
  const auto& pa = j["per_address"];
  // 3 single rows plus 33 make 36; the row without hits is left out. Text holds its own row and
  // the 33, with 7 + 99 = 106 hits.
  EXPECT_EQ(pa["addresses"], 36);
  EXPECT_EQ(pa["by_place"]["kernel"]["hits"], 10);
  EXPECT_EQ(pa["by_place"]["text"]["addresses"], 34);
  EXPECT_EQ(pa["by_place"]["text"]["hits"], 7 + 33 * 3);
  EXPECT_EQ(pa["by_place"]["overlay"]["entries"], 2);
  ASSERT_EQ(pa["hottest"].size(), 32u);
  EXPECT_EQ(pa["hottest"][0]["pc"], "0x80000500");
  EXPECT_EQ(pa["hottest"][2]["place"], "overlay");
  EXPECT_EQ(pa["hottest"][3]["pc"], "0x80030000") << "equal hits: lower pc first";
  // The rows with 10, 7 and 5 hits take the first three places, so the 29 lowest of the 33 equal
  // pcs fill the rest, ending at 0x80030000 + 4 * 28 = 0x80030070. They were added highest first,
  // so table order cannot produce this result.
  EXPECT_EQ(pa["hottest"][31]["pc"], "0x80030070");
  // Before the game: nothing after entry, the preload repeats the current.
  EXPECT_EQ(j["interpreter_after_game_entry"]["insns_run"], 0);
  EXPECT_EQ(pa["preload"]["game_started"], 0);
  EXPECT_EQ(pa["preload"]["interpreter"]["insns_run"], 1000);
  EXPECT_EQ(j["loader_miss_preload"]["above_kernel"]["stale_bytes"], 9);
  EXPECT_EQ(j["loader_miss_after_game_entry"]["kernel"]["stale_bytes"], 0);

  // The game starts: the rows move into the snapshot and start again.
  PsxInterpPreload pre{};
  // Counters have to be stored before the close: once the close marks the game as started, this
  // call changes nothing, as the call with later shows.
  psx_interp_preload_counters(&pre, &in.counters, in.miss);
  // Sums the rows by place into pre, records frame 77 and clears the counts in the table itself.
  // The pcs stay, so an address keeps its row for the second part.
  psx_interp_preload_close(table.data(), static_cast<unsigned>(table.size()), 0x10000, 0x10000, 0x100000, 77, &pre);
  EXPECT_EQ(table[0].dispatches, 0u);
  EXPECT_EQ(table[0].entry_pc, 0x80000500u);
  EXPECT_EQ(pre.places.hits[0], 10u);
  const PsxInterpCounters later = {100, 1000, 1, 2, 3};
  psx_interp_preload_counters(&pre, &later, nullptr);  // ignored once started
  in.preload = pre;
  in.counters = {150, 1600, 1, 2, 3};
  in.miss[2] = 12;
  // Only this row has hits since the close, so the live part lists one address while the snapshot
  // still reports 36.
  table[1].dispatches = 4;
  n = psx_interp_report_json(buf, sizeof buf, &in);
  j = nlohmann::ordered_json::parse(buf, nullptr, false);
  // 1600 now less 1000 at the start of the game. The miss count works the same way: 12 - 9 = 3.
  EXPECT_EQ(j["interpreter_after_game_entry"]["insns_run"], 600);
  EXPECT_EQ(j["per_address"]["preload"]["frame"], 77);
  EXPECT_EQ(j["per_address"]["preload"]["addresses"], 36);
  EXPECT_EQ(j["per_address"]["addresses"], 1);
  EXPECT_EQ(j["loader_miss_after_game_entry"]["above_kernel"]["stale_bytes"], 3);
  // A current value below the stored one gives 0 instead of wrapping to a huge unsigned number.
  EXPECT_EQ(psx_interp_after_entry(5, 9, 1), 0u);

  // A buffer too small gives -1 and an empty text; no buffer or no input -1.
  char small[64] = "x";
  EXPECT_EQ(psx_interp_report_json(small, sizeof small, &in), -1);
  EXPECT_EQ(small[0], '\0');
  EXPECT_EQ(psx_interp_report_json(small, 0, &in), -1);
  EXPECT_EQ(psx_interp_report_json(small, sizeof small, nullptr), -1);
  EXPECT_STREQ(psx_interp_miss_reason_name(9), "mod_entry_hook");
  EXPECT_STREQ(psx_interp_miss_reason_name(10), "unknown");
}

TEST(BiosPhase, PlacesAndTheLine) {
  struct Case {
    uint32_t addr;
    int place;
  } cases[] = {{0xFFFF, 0},   {0x10000, 3},   {0x30000, 1},     {0x5AFFF, 1},
               {0x5B000, 2},  {0x97FEF, 2},   {0x97FF0, 3},     {0x1FC00000, 3}};
  // The cases sit on both sides of each border: kernel (0) ends at 0xFFFF, shell (1) covers
  // 0x30000 to 0x5AFFF and its tail (2) 0x5B000 to 0x97FEF. What lies between or beyond is other
  // (3).
  for (const Case& c : cases) EXPECT_EQ(bios_phase_place(c.addr), c.place) << std::hex << c.addr;
  const PsxDirtyPcEntry rows[] = {row(0xBFC00100, 1), row(0x80000080, 4), row(0x80031000, 2), row(0x80040000, 3),
                                  row(0x80060000, 5)};
  BiosPhaseSummary s;
  // Shell is 2 + 3 = 5 hits from two pcs, and the total is 1 + 4 + 2 + 3 + 5 = 15. The ROM range
  // maps the lowest and highest shell pc: 0x31000 lies 0x1000 into the shell, giving 0x1FC19000,
  // and 0x40000 gives 0x1FC28000.
  bios_phase_count_table(rows, 5, &s);
  char line[384];
  ASSERT_GT(bios_phase_format(line, sizeof line, "game_entry", 12, &s), 0);
  EXPECT_STREQ(line,
               "tavrun: bios phase: end=game_entry frame=12 disp_interp=15 kernel=4 shell=5 shell_tail=5 other=1 "
               "shell_pcs=2 shell_rom=0x1FC19000-0x1FC28000");
  // A missing end name prints as a question mark, and without a summary the line stops after the
  // frame.
  ASSERT_GT(bios_phase_format(line, sizeof line, nullptr, 3, nullptr), 0);
  EXPECT_STREQ(line, "tavrun: bios phase: end=? frame=3");
  BiosPhaseSummary none;
  bios_phase_count_table(nullptr, 0, &none);
  bios_phase_format(line, sizeof line, "exit_no_game_entry", 0, &none);
  EXPECT_NE(std::string(line).find("shell_rom=none"), std::string::npos);
  // Text that does not fit gives -1 and an empty string, never a cut line.
  EXPECT_EQ(bios_phase_format(line, 20, "game_entry", 0, &s), -1);
  EXPECT_EQ(line[0], '\0');
}

// ---- Parity trace ----

uint32_t s_words[16];
// Imitates the guest's pointer chain: 0x108 holds the address 0x200, and the word there is the
// current thread's block. The other two words are the saved pc at offset 0x88 of the watched block
// and the first watched address.
uint32_t fake_read(void*, uint32_t addr) {
  switch (addr) {
    case 0x108: return 0x200;
    case 0x200: return s_words[0];  // the current thread
    case 0xA000E35Cu + 0x88: return s_words[1];
    case 0x80001000u: return s_words[2];
    default: return 0;
  }
}

TEST(ParityTrace, WatchedThreadTriggerWritesAndTransitions) {
  const uint32_t watch[2] = {0x80001000u, 0x80002000u};
  parity_trace_config(0xA000E35Cu, 0x80099000u, 0x88, 0, watch, 2);
  parity_trace_reset();
  parity_trace_arm(1);
  ASSERT_EQ(g_parity_trace_armed, 1);
  // Another thread is current: no record, but writes are charged to it.
  s_words[0] = 0xA000E400u;
  parity_trace_record(0, 0x80010000, 0, 0, 0x80010000, fake_read, nullptr);
  // The fallback 9 differs from the expected 0, so a reply lacking the key fails instead of
  // passing by default. Other checks in these tests choose their fallbacks in the same way.
  EXPECT_EQ(run_json("{\"cmd\":\"parity_ctl\"}").value("total", 9), 0);
  // This call gets no reader, so the thread it charges is the one the record call above found
  // current. The address is physical and still matches the watched 0x80001000, because bytes
  // 0x1002 and 0x1003 lie in that word.
  parity_trace_note_write_impl(0x00001002, 2, 0x80050000);  // upper half of the first word
  parity_trace_note_write_impl(0x00001FFC, 4, 0x80060000);  // ends where the second begins
  s_words[0] = 0xA000E35Cu;
  s_words[1] = 0x1234;
  s_words[2] = 0x55;
  for (int i = 0; i < 10; ++i) parity_trace_record(0, 0x80010000, 1, 2, 0x80010000, fake_read, nullptr);
  parity_trace_record(3, 0x80020000, 0, 0, 7, fake_read, nullptr);
  parity_trace_record(3, 0x80020000, 0, 0, 7, fake_read, nullptr);
  // Reaching the trigger pc is itself recorded, then the trace freezes. That makes 10 + 2 + 1 = 13
  // records, with the trigger as the last.
  parity_trace_record(0, 0x80099000, 0, 0, 0x80099000, fake_read, nullptr);
  parity_trace_record(0, 0x80010000, 0, 0, 0x80010000, fake_read, nullptr);  // frozen: nothing
  nlohmann::json r = run_json("{\"cmd\":\"parity_dump\"}");
  EXPECT_EQ(r.value("total", 0), 13);
  EXPECT_EQ(r.value("frozen", 0), 1);
  ASSERT_EQ(r["entries"].size(), 13u);
  const auto& first = r["entries"][0];
  EXPECT_EQ(first["cur_tcb"], "0xA000E35C");
  EXPECT_EQ(first["epc"], "0x00001234");
  EXPECT_EQ(first["w"][0], "0x00000055");
  EXPECT_EQ(first["wwpc"][0], "0x80050000");
  EXPECT_EQ(first["wwt"][0], "0xA000E400");
  EXPECT_EQ(first["wwpc"][1], "0x00000000") << "a store ending at the word does not touch it";
  EXPECT_EQ(r["entries"][12]["kind"], "trigger");
  // Equal neighbours merge into one entry that carries the sequence of its last member, 9 for the
  // run of ten. The two yields stay separate although they are identical, which makes four entries
  // with the trigger.
  r = run_json("{\"cmd\":\"parity_dump\",\"transitions\":1}");
  ASSERT_EQ(r["entries"].size(), 4u);
  EXPECT_EQ(r["entries"][0]["reps"], 10);
  EXPECT_EQ(r["entries"][0]["seq"], 9);
  EXPECT_EQ(r["entries"][1]["kind"], "yield");
  EXPECT_EQ(r["entries"][2]["reps"], 1);
  r = run_json("{\"cmd\":\"parity_ctl\",\"reset\":1,\"arm\":0}");
  EXPECT_EQ(r.value("total", 9), 0);
  EXPECT_EQ(r.value("frozen", 9), 0);
  EXPECT_EQ(r.value("armed", 9), 0);
}

// ---- Dirty-RAM and freeze commands ----

int noop_override(CPUState*) { return 0; }

TEST(DirtyCommands, FreezeAtTheNthLogsAndOverrides) {
  run("{\"cmd\":\"insn_freeze\",\"addr\":\"0x80123450\",\"nth\":3}");
  // The address is matched physically: 0xA0123450 and 0x80123450 are the same word. The neighbour
  // 4 bytes on does not count, so the tally stands at 2 of 3.
  for (int i = 0; i < 2; ++i) insn_freeze_note_target(0xA0123450u);
  insn_freeze_note_target(0x80123454u);
  EXPECT_EQ(run_json("{\"cmd\":\"insn_freeze_status\"}").value("frozen", 9), 0);
  // The third match freezes the log. The fourth leaves the count at 3, so count keeps telling
  // where the freeze happened.
  insn_freeze_note_target(0x00123450u);
  insn_freeze_note_target(0x00123450u);
  nlohmann::json r = run_json("{\"cmd\":\"insn_freeze_status\"}");
  EXPECT_EQ(r.value("freeze_addr", ""), "0x00123450");
  EXPECT_EQ(r.value("count", 0), 3);
  EXPECT_EQ(r.value("frozen", 0), 1);
  dirty_ram_log_marker(0x80010000, 0x80020000, 5, 1);
  EXPECT_EQ(g_dirty_ram_insn_log_seq, 0u) << "a frozen log records nothing";
  // Without an address the command keeps the old one and lifts the freeze, which is what lets the
  // marker further down be logged.
  r = run_json("{\"cmd\":\"insn_freeze\"}");
  EXPECT_EQ(r.value("freeze_addr", ""), "0x00123450") << "kept without addr";
  EXPECT_EQ(run_json("{\"cmd\":\"insn_freeze_status\"}").value("frozen", 9), 0);

  r = run_json("{\"cmd\":\"dirty_insn_log\"}");
  EXPECT_EQ(r.value("available", 9), 0);
  EXPECT_EQ(r["entries"].size(), 0u);
  EXPECT_EQ(r.value("emitted", 9), 0);
  dirty_ram_log_marker(0x80010000, 0x80020000, 5, 1);
  r = run_json("{\"cmd\":\"dirty_insn_log\",\"pc_lo\":\"0x80010000\",\"pc_hi\":\"0x80010004\"}");
  ASSERT_EQ(r["entries"].size(), 1u);
  EXPECT_EQ(r["entries"][0]["target"], "0x80020000");
  EXPECT_EQ(r["entries"][0]["transferred"], 1);
  // The marker is left out when only changed entries are wanted.
  EXPECT_EQ(run_json("{\"cmd\":\"dirty_insn_log\",\"changed_only\":1}")["entries"].size(), 0u);
  // The address is global; left set, it would go on matching targets noted by later tests.
  g_insn_freeze_addr = 0;

  r = run_json("{\"cmd\":\"dirty_insn_gate\",\"lo\":\"0x10\"}");
  EXPECT_EQ(r.value("gate_lo", ""), "0x00000010");
  r = run_json("{\"cmd\":\"insn_freeze_snapshot\"}");
  EXPECT_EQ(r["regs"].size(), 32u);
  EXPECT_TRUE(r["regs"].contains("fp"));

  // The credit of -1 is what the list reports as self.
  ASSERT_GE(func_override_add("test_self", 0x80040000, noop_override, -1), 0);
  r = run_json("{\"cmd\":\"func_override\"}");
  bool seen = false;
  for (const auto& o : r["overrides"])
    if (o.value("id", "") == "test_self") {
      seen = true;
      EXPECT_EQ(o["credit"], "self");
      EXPECT_EQ(o["addr"], "0x00040000") << "the table keys overrides by physical address";
    }
  EXPECT_TRUE(seen);
  // An enable value of 2 does not switch the feature on.
  r = run_json("{\"cmd\":\"data_shards\",\"enable\":2}");
  EXPECT_EQ(r.value("enabled", 9), 0);
  EXPECT_TRUE(r.contains("poison_stale"));
}

TEST(DirtyCommands, PerPcRowsSkipAndFilter) {
  // The table is global and is written to directly here, so the rows used are cleared before and
  // after.
  std::memset(g_dirty_ram_pc_table, 0, sizeof(PsxDirtyPcEntry) * 8);
  g_dirty_ram_pc_table[0] = row(0x80010000, 4);
  g_dirty_ram_pc_table[1] = row(0x80020000, 2);
  g_dirty_ram_pc_table[2] = row(0x80030000, 0);
  nlohmann::json r = run_json("{\"cmd\":\"dirty_ram_stats\",\"lo\":\"0x80010000\",\"hi\":\"0x80030000\"}");
  // The third row has no hits and is not counted, which leaves two matches.
  EXPECT_EQ(r.value("per_pc_matching", 0), 2);
  ASSERT_EQ(r["per_pc"].size(), 2u);
  EXPECT_EQ(r["per_pc"][1]["hits"], 2);
  r = run_json("{\"cmd\":\"dirty_ram_stats\",\"skip\":5}");
  EXPECT_EQ(r["per_pc"].size(), 0u);
  // Skipping past the end is cut to the number of matches, so the two fields agree. Their
  // fallbacks differ, so two missing keys would not compare equal.
  EXPECT_EQ(r.value("per_pc_skipped", 0), r.value("per_pc_matching", -1));
  std::memset(g_dirty_ram_pc_table, 0, sizeof(PsxDirtyPcEntry) * 8);
}

// ---- Lockstep and the boundary probe without the core's checks ----

// With no host table (a build without the core's checks) the commands keep
// nothing: a check that found nothing over an empty window, an empty probe.
TEST(LockstepCommands, WithoutTheCoresChecksTheRepliesAreEmpty) {
  nlohmann::json r = run_json("{\"cmd\":\"lockstep\",\"lo\":5,\"hi\":9}");
  EXPECT_EQ(r["lockstep"]["window"], nlohmann::json::parse("[0,0]"));
  EXPECT_EQ(r["lockstep"]["found"], 0);
  EXPECT_EQ(run_json("{\"cmd\":\"lockstep_func\",\"record_only\":1}")["lockstep_func"]["kind"], "none");
  r = run_json("{\"cmd\":\"xprobe_watch\",\"targets\":\"0x80010000\"}");
  EXPECT_EQ(r.value("count", 9), 0);
  EXPECT_TRUE(r.contains("note"));
  EXPECT_EQ(run_json("{\"cmd\":\"xprobe\"}")["xprobe"]["watched"].size(), 0u);
}

// ---- Overlay and status commands without the overlay machinery ----

TEST(OverlayCommands, SwitchesAndReportsAnswerWithoutALoader) {
  EXPECT_EQ(run_json("{\"cmd\":\"overlay_static_entries\"}").value("error", ""),
            "no static overlay dispatcher linked (GAME_OVERLAY_STATIC_C unset)");
  EXPECT_EQ(run_json("{\"cmd\":\"overlay_native_event_granularity\"}").value("error", ""),
            "missing mode (conservative|normal)");
  EXPECT_EQ(run_json("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"conservative\"}")
                .value("event_granularity", ""),
            "conservative");
  EXPECT_EQ(g_event_step_conservative, 1);
  // Any mode other than conservative, even an empty one, selects normal; only an absent mode is an
  // error. The loop also puts the global switch back to 0.
  for (const char* mode : {"normal", "fast", ""})
    EXPECT_EQ(run_json(std::string("{\"cmd\":\"overlay_native_event_granularity\",\"mode\":\"") + mode + "\"}")
                  .value("event_granularity", ""),
              "normal");
  EXPECT_EQ(g_event_step_conservative, 0);
  // A limit below 1 is raised to 1.
  EXPECT_EQ(run_json("{\"cmd\":\"overlay_irq_ratelimit\",\"n\":-3}").value("ratelimit", 0), 1);
  // Arguments are checked before the overlay's state: a bad panel name or a missing path is
  // reported even though no overlay is open.
  EXPECT_EQ(run_json("{\"cmd\":\"overlay_image\",\"panel\":\"menu\",\"path\":\"a.png\"}").value("error", ""),
            "panel must be save_states or rewind");
  EXPECT_EQ(run_json("{\"cmd\":\"overlay_image\",\"panel\":\"rewind\"}").value("error", ""), "panel and path required");
  EXPECT_EQ(run_json("{\"cmd\":\"overlay_image\",\"panel\":\"rewind\",\"path\":\"a.png\"}").value("error", ""),
            "overlay is not open");
  EXPECT_EQ(run_json("{\"cmd\":\"netplay_status\"}").value("stall", ""), "off");
  EXPECT_EQ(run_json("{\"cmd\":\"resident_events\",\"count\":0}").value("error", ""), "count must be positive");
  nlohmann::json r = run_json("{\"cmd\":\"vsync_query_hle\",\"horizon\":0}");
  EXPECT_EQ(r.value("horizon_enabled", 9), 0);
  r = run_json("{\"cmd\":\"gcp_ring\"}");
  EXPECT_TRUE(r.contains("period"));
  EXPECT_FALSE(r.contains("rows")) << "neither path nor key: only the header";
  // An unknown key is replaced by fn rather than refused.
  r = run_json("{\"cmd\":\"gcp_ring\",\"key\":\"x\"}");
  EXPECT_EQ(r.value("key", ""), "fn");
  EXPECT_EQ(run_json("{\"cmd\":\"host_launch_timings\",\"count\":1000}")["entries"].size(), 0u);
}

// ---- Dispatch checks and segment misses ----

TEST(DispatchCommands, CheckTailAndSegmentMisses) {
  EXPECT_EQ(run_json("{\"cmd\":\"dispatch_check\",\"addr\":\"0\"}").value("found", false), true);
  EXPECT_EQ(run_json("{\"cmd\":\"dispatch_check\",\"addr\":\"0x80010000\"}").value("found", true), false);
  // Two pieces of the formatted writer: the object spans two lines.
  EXPECT_EQ(run("{\"cmd\":\"dispatch_tail\"}"), "{\"id\":0,\"ok\":true,\"total\":0,\"count\":0,\"addrs\":[\n]}\n");
  psx_segment_miss_reset();
  psx_segment_miss_record(0x80011000, 0x00011000, 0x80010100, 0x801FFF00, 3);
  // The same miss in a later frame. The tail lists both records one by one, while the summary
  // merges them into a single row with a count of 2.
  psx_segment_miss_record(0x80011000, 0x00011000, 0x80010100, 0x801FFF00, 4);
  nlohmann::json r = run_json("{\"cmd\":\"segment_misses\",\"tail\":10}");
  // A tail of 10 is cut to the two records that exist.
  EXPECT_EQ(r.value("total", 0), 2);
  EXPECT_EQ(r.value("tail", 0), 2);
  ASSERT_EQ(r["entries"].size(), 2u);
  EXPECT_EQ(r["entries"][1]["frame"], 4);
  EXPECT_EQ(r["entries"][0]["pc"], "0x80011000");
  r = run_json("{\"cmd\":\"segment_misses\"}");
  ASSERT_EQ(r["summary"].size(), 1u);
  EXPECT_EQ(r["summary"][0]["count"], 2);
  psx_segment_miss_reset();
}

}  // namespace
