// The host enhancement requests: the option text parsers, the record the
// built-in packages fill, the live appliers and a mod's line request.
#include "mods/mod_enhancement_requests.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using Parser = int32_t (*)(const char*);

// One row of the parser table. The parsers share one signature, so a single loop can run them all;
// parser_name only labels a failure.
struct ParseCase {
  const char* parser_name;
  Parser parser;
  const char* text;  // null: a null text
  int32_t expected;
};

// Expected values by hand from the option tables: exact, case-sensitive
// words; defaults for the numeric parsers; codes of the presets ("Nx" is
// -(100 + N)).
const ParseCase kCases[] = {
    {"screen_kind", psx_host_enh_parse_screen_kind, "trinitron", 3},
    {"screen_kind", psx_host_enh_parse_screen_kind, "raw", 0},
    {"screen_kind", psx_host_enh_parse_screen_kind, "CRT", -1},
    {"screen_kind", psx_host_enh_parse_screen_kind, nullptr, -1},
    {"tristate", psx_host_enh_parse_tristate, "off", 0},
    {"tristate", psx_host_enh_parse_tristate, "on ", -1},
    {"strength", psx_host_enh_parse_strength, "100", 100},
    {"strength", psx_host_enh_parse_strength, "1", 1},
    {"strength", psx_host_enh_parse_strength, "0", 50},
    {"strength", psx_host_enh_parse_strength, "101", 50},
    {"strength", psx_host_enh_parse_strength, "75%", 50},
    {"strength", psx_host_enh_parse_strength, "", 50},
    {"strength", psx_host_enh_parse_strength, "99999999999999999999", 50},
    {"smoothing", psx_host_enh_parse_smoothing, "sharp", 0},
    {"dithering", psx_host_enh_parse_dithering, "fine", 2},
    {"dithering", psx_host_enh_parse_dithering, "on", -1},
    {"texture_filter", psx_host_enh_parse_texture_filter, "xbr", 3},
    {"texture_filter", psx_host_enh_parse_texture_filter, "sharp", -1},
    {"fmv_filter", psx_host_enh_parse_fmv_filter, "sharp", 2},
    {"fmv_filter", psx_host_enh_parse_fmv_filter, "bicubic", 3},
    {"rewind_depth", psx_host_enh_parse_rewind_depth, "150", 150},
    {"rewind_depth", psx_host_enh_parse_rewind_depth, "120", 50},
    {"rewind_depth", psx_host_enh_parse_rewind_depth, nullptr, 50},
    {"rewind_interval", psx_host_enh_parse_rewind_interval, "8", 8},
    {"rewind_interval", psx_host_enh_parse_rewind_interval, "15", 15},
    {"rewind_interval", psx_host_enh_parse_rewind_interval, "2", 15},
    {"rewind_interval", psx_host_enh_parse_rewind_interval, "-1", 15},
    {"internal_resolution", psx_host_enh_parse_internal_resolution, "default", 0},
    {"internal_resolution", psx_host_enh_parse_internal_resolution, "32x", -132},
    {"internal_resolution", psx_host_enh_parse_internal_resolution, "1x", -101},
    {"internal_resolution", psx_host_enh_parse_internal_resolution, "1440p", 1440},
    {"internal_resolution", psx_host_enh_parse_internal_resolution, "auto", -2},
    {"internal_resolution", psx_host_enh_parse_internal_resolution, "4X", -104},
    {"internal_resolution", psx_host_enh_parse_internal_resolution, "33x", -104},
    {"internal_resolution", psx_host_enh_parse_internal_resolution, nullptr, -104},
    {"resolution_min", psx_host_enh_parse_resolution_min, "4K", 2160},
    {"resolution_min", psx_host_enh_parse_resolution_min, "Display", -1},
    {"resolution_min", psx_host_enh_parse_resolution_min, "auto", 0},
    {"resolution_min", psx_host_enh_parse_resolution_min, "1", 0},
    {"resolution_min", psx_host_enh_parse_resolution_min, "2", 2},
    {"resolution_min", psx_host_enh_parse_resolution_min, "8640", 8640},
    {"resolution_min", psx_host_enh_parse_resolution_min, "8641", 0},
    {"resolution_min", psx_host_enh_parse_resolution_min, "720 ", 0},
    {"resolution_min", psx_host_enh_parse_resolution_min, "", 0},
    {"supersample", psx_host_enh_parse_supersample, "1.5", 1500},
    {"supersample", psx_host_enh_parse_supersample, "4", 4000},
    {"supersample", psx_host_enh_parse_supersample, "4.000", 4000},
    {"supersample", psx_host_enh_parse_supersample, "4.0005", 0},
    {"supersample", psx_host_enh_parse_supersample, "1.0005", 1001},
    {"supersample", psx_host_enh_parse_supersample, "1.0004", 1000},
    {"supersample", psx_host_enh_parse_supersample, "0.5", 0},
    {"supersample", psx_host_enh_parse_supersample, "2x", 0},
    {"supersample", psx_host_enh_parse_supersample, "default", 0},
    {"post_aa", psx_host_enh_parse_post_aa, "fxaa_hq", 2},
    {"post_aa", psx_host_enh_parse_post_aa, "FXAA", -1},
};

// The rows sit mostly at the edges of what a parser accepts. Supersample answers in thousandths:
// "1.0005" is 1000.5 and becomes 1001, "1.0004" becomes 1000, and "4.0005" falls back to 0
// although "4.000" is taken. A minimum resolution of 8640 is kept and 8641 gives 0.
TEST(EnhancementRequests, ParsersFollowTheirTables) {
  // A null text is printed as the word null, which tells its row apart from one with an empty
  // text.
  for (const ParseCase& c : kCases)
    EXPECT_EQ(c.parser(c.text), c.expected) << c.parser_name << "(" << (c.text ? c.text : "null") << ")";
}

TEST(EnhancementRequests, PresetsCoverEveryScaleAndName) {
  // Each name is built from its number, so 1x must give -101 and 32x must give -132. Unknown text
  // yields -104, which is also the code of 4x, so it is the other 31 names that show their entry
  // was found.
  for (int n = 1; n <= 32; ++n) {
    const std::string name = std::to_string(n) + "x";
    EXPECT_EQ(psx_host_enh_parse_internal_resolution(name.c_str()), -(100 + n)) << name;
  }
  // Both ends of the preset table are fixed: the native scale comes first and auto last. A preset
  // added after auto fails here.
  EXPECT_STREQ(k_psx_ir_presets[0].label, "1x (Native)");
  EXPECT_STREQ(k_psx_ir_presets[PSX_IR_PRESET_COUNT - 1].name, "auto");
}

TEST(EnhancementRequests, TheRecordHoldsWhatThePackagesAsked) {
  // The record is shared by the whole process, so it is emptied before anything is asked for.
  psx_host_enh_reset();
  // Asked for before the image request, so that the reset done by that request shows: had this
  // value survived, the record would read 2 and not -1.
  psx_host_enh_request_image_dithering(2);
  psx_host_enh_request_image(1, 3, 2);
  psx_host_enh_request_rewind(100, 4);
  psx_host_enh_request_image_dithering(7);
  // Longer than the path the record can hold. The first 4095 characters are kept and the rest is
  // dropped, without the request being refused.
  const std::string long_path(5000, 'p');
  psx_host_enh_request_post(1, 1, 150, 1, long_path.c_str());
  PsxHostEnhRequests r{};
  psx_host_enh_requests(&r);
  EXPECT_EQ(r.image_requested, 1);
  EXPECT_EQ(r.image_texture_filter, 3);
  EXPECT_EQ(r.image_dithering, -1);  // the image block resets it; 7 is no dithering mode
  EXPECT_EQ(r.rewind_requested, 1);
  EXPECT_EQ(r.rewind_interval, 4);
  EXPECT_EQ(r.crt_requested, 0);
  // The record keeps 150 as passed; the limit of 100 that the strength parser applies does not act
  // at this step.
  EXPECT_EQ(r.post_bloom_strength, 150);
  EXPECT_EQ(std::string(r.post_shader_path), long_path.substr(0, 4095));
  // With no image request after it, a valid mode stays in the record, so -1 turns into 0.
  psx_host_enh_request_image_dithering(0);
  // A null path replaces the long one with an empty string; the earlier path must not linger.
  psx_host_enh_request_post(0, 0, 1, 0, nullptr);
  psx_host_enh_requests(&r);
  EXPECT_EQ(r.image_dithering, 0);
  EXPECT_STREQ(r.post_shader_path, "");
  // A null destination must be tolerated; the check is simply that the call returns.
  psx_host_enh_requests(nullptr);

  psx_host_enh_reset();
  // r is a snapshot and still holds the old values after a reset, so it has to be read again.
  psx_host_enh_requests(&r);
  EXPECT_EQ(r.image_requested, 0);
  // A reset leaves dithering at 0, unlike an image request, which leaves it at -1.
  EXPECT_EQ(r.image_dithering, 0);
  EXPECT_EQ(r.rewind_requested, 0);
}

// The appliers below are lambdas without captures, so they can reach the test only through
// variables like these two.
int g_applied = 0;
int g_resolution_answer = 0;

// The first two checks need a process in which no applier has been set. The test installs its own
// and leaves them in place, so a test that expects none has to run earlier.
TEST(EnhancementRequests, LiveAppliersAndTheLineRequest) {
  EXPECT_EQ(psx_host_enh_apply_live(), 0);  // no applier yet
  EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);
  psx_host_enh_set_live_applier([] { ++g_applied; });
  psx_host_enh_set_resolution_applier([] { return g_resolution_answer; });
  EXPECT_EQ(psx_host_enh_apply_live(), 1);
  EXPECT_EQ(g_applied, 1);
  EXPECT_EQ(psx_host_enh_apply_resolution_live(), 0);  // the host could not apply it
  g_resolution_answer = 5;
  // The applier's answer is reduced to yes or no: 5 comes back as 1.
  EXPECT_EQ(psx_host_enh_apply_resolution_live(), 1);

  // The rows build on each other. 119 and 8193 lie just outside the accepted 120 to 8192 and are
  // refused, leaving the 720 of the first row stored. 0 is accepted too and clears the request.
  const struct {
    uint32_t lines;
    int result;
    uint32_t stored;
  } lines[] = {{720, 1, 720}, {119, 0, 720}, {8193, 0, 720}, {120, 1, 120}, {8192, 1, 8192}, {0, 1, 0}};
  for (const auto& c : lines) {
    EXPECT_EQ(psx_mod_set_internal_resolution(c.lines), c.result) << c.lines;
    EXPECT_EQ(psx_mod_internal_resolution_request(), c.stored) << c.lines;
  }
  // The last row above left 0 stored, so a nonzero request is needed for the reset to have
  // something to clear.
  psx_mod_set_internal_resolution(1080);
  psx_mod_internal_resolution_reset();
  EXPECT_EQ(psx_mod_internal_resolution_request(), 0u);
}

}  // namespace
