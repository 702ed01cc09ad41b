// The host enhancement request record, its appliers, a mod's
// internal-resolution line request and the option text parsers.
#include "mods/mod_enhancement_requests.h"

#include <cstring>
#include <initializer_list>

namespace {

// Starts zeroed, so no request is pending until one of the request functions sets its flag. A
// later request of the same kind overwrites the earlier one.
PsxHostEnhRequests s_req{};
// Both appliers stay null until a host installs one, and passing null to the setter removes it
// again. The apply functions test for null before calling.
void (*s_applier)(void) = nullptr;
int (*s_resolution_applier)(void) = nullptr;
// 0 means no request. It is kept apart from s_req, so psx_host_enh_reset does not clear it;
// psx_mod_internal_resolution_reset does.
uint32_t s_requested_lines = 0;

// A null text matches no word, which lets the word parsers take null and return their fallback.
bool is(const char* text, const char* word) { return text && std::strcmp(text, word) == 0; }

// The value of a text made of decimal digits only, given it stays at most
// limit; false for an empty text, any other character or a larger value.
bool digits_value(const char* text, int64_t limit, int64_t& value) {
  // Refused before value is touched. After a later failure value holds a partial number, so
  // callers read it only when the result is true.
  if (!text || !*text) return false;
  value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + (*c - '0');
    // Testing after every digit keeps the number small however long the text is: with limit 100,
    // "1000" stops at its fourth digit, so the int64_t cannot overflow. Leading zeros pass, so
    // "050" gives 50.
    if (value > limit) return false;
  }
  return true;
}

// Maps text through a word table; fallback for anything else.
struct Word {
  const char* text;
  int32_t value;
};
// N is deduced from the array, so a table can grow without a separate count. Matching is exact and
// case-sensitive.
template <size_t N>
int32_t lookup(const char* text, const Word (&words)[N], int32_t fallback) {
  for (const Word& w : words)
    if (is(text, w.text)) return w.value;
  return fallback;
}

// The fallback need not be in the accepted list. The limit of 1000 must stay at or above the
// largest accepted value, or that value could never match.
int32_t one_of(const char* text, std::initializer_list<int32_t> accepted, int32_t fallback) {
  int64_t v = 0;
  if (!digits_value(text, 1000, v)) return fallback;
  for (int32_t a : accepted)
    if (v == a) return a;
  return fallback;
}

// Only input is folded to lower case, so name must already be lower case, as the preset names are.
bool same_ignoring_case(const char* input, const char* name) {
  for (; *input && *name; ++input, ++name) {
    const char c = *input >= 'A' && *input <= 'Z' ? static_cast<char>(*input - 'A' + 'a') : *input;
    if (c != *name) return false;
  }
  // Both texts must end together; otherwise "4" would match "4k" as a prefix.
  return *input == 0 && *name == 0;
}

}  // namespace

extern "C" {

// Multiples are coded as -(100 + n), so 4x is -104, while the named sizes carry their line count.
// Native is 1, display -1 and auto -2. PSX_IR_PRESET_COUNT must equal the number of rows: a larger
// count would leave zeroed rows that the parsers compare as names.
const PsxIrPreset k_psx_ir_presets[PSX_IR_PRESET_COUNT] = {
    {"1x", "1x (Native)", -101}, {"2x", "2x", -102},   {"3x", "3x", -103},   {"4x", "4x", -104},
    {"5x", "5x", -105},          {"6x", "6x", -106},   {"7x", "7x", -107},   {"8x", "8x", -108},
    {"9x", "9x", -109},          {"10x", "10x", -110}, {"11x", "11x", -111}, {"12x", "12x", -112},
    {"13x", "13x", -113},        {"14x", "14x", -114}, {"15x", "15x", -115}, {"16x", "16x", -116},
    {"17x", "17x", -117},        {"18x", "18x", -118}, {"19x", "19x", -119}, {"20x", "20x", -120},
    {"21x", "21x", -121},        {"22x", "22x", -122}, {"23x", "23x", -123}, {"24x", "24x", -124},
    {"25x", "25x", -125},        {"26x", "26x", -126}, {"27x", "27x", -127}, {"28x", "28x", -128},
    {"29x", "29x", -129},        {"30x", "30x", -130}, {"31x", "31x", -131}, {"32x", "32x", -132},
    {"native", "Native", 1},     {"720p", "720p", 720}, {"1080p", "1080p", 1080}, {"1440p", "1440p", 1440},
    {"4k", "4K", 2160},          {"5k", "5K", 2880},   {"8k", "8K", 4320},   {"display", "Match display", -1},
    {"auto", "Auto", -2},
};

void psx_host_enh_reset(void) { s_req = PsxHostEnhRequests{}; }

void psx_host_enh_request_crt(int32_t screen_kind, int32_t scanlines, int32_t strength) {
  s_req.crt_requested = 1;
  s_req.crt_screen_kind = screen_kind;
  s_req.crt_scanlines = scanlines;
  s_req.crt_scanline_strength = strength;
}

void psx_host_enh_request_image(int32_t smoothing, int32_t texture_filter, int32_t fmv_filter) {
  s_req.image_requested = 1;
  s_req.image_smoothing = smoothing;
  s_req.image_texture_filter = texture_filter;
  s_req.image_fmv_filter = fmv_filter;
  // Resets the dithering choice, so psx_host_enh_request_image_dithering has to be called after
  // this function, not before.
  s_req.image_dithering = -1;
}

void psx_host_enh_request_image_dithering(int32_t dithering) {
  // A value outside 0 to 2 becomes -1, the same value psx_host_enh_parse_dithering gives for an
  // unknown word. The image_requested flag is not raised here.
  s_req.image_dithering = dithering >= 0 && dithering <= 2 ? dithering : -1;
}

void psx_host_enh_request_audio(void) { s_req.audio_requested = 1; }

void psx_host_enh_request_rewind(int32_t depth, int32_t interval) {
  s_req.rewind_requested = 1;
  s_req.rewind_depth = depth;
  s_req.rewind_interval = interval;
}

void psx_host_enh_request_resolution(int32_t code) {
  s_req.resolution_requested = 1;
  s_req.resolution = code;
}

// Stores the options without raising resolution_requested; psx_host_enh_request_resolution does
// that.
void psx_host_enh_request_resolution_options(int32_t minimum, int32_t supersample, int32_t dynamic) {
  s_req.resolution_minimum = minimum;
  s_req.resolution_supersample = supersample;
  s_req.resolution_dynamic = dynamic;
}

void psx_host_enh_request_post(int32_t antialiasing, int32_t bloom, int32_t bloom_strength, int32_t shader,
                               const char* path) {
  s_req.post_requested = 1;
  s_req.post_antialiasing = antialiasing;
  s_req.post_bloom = bloom;
  s_req.post_bloom_strength = bloom_strength;
  s_req.post_shader = shader;
  // The cap leaves room for the terminator, so a longer path is cut to fit. A null path gives
  // length 0, which skips the memcpy and stores an empty string.
  const size_t n = path ? strnlen(path, sizeof s_req.post_shader_path - 1) : 0;
  if (n) std::memcpy(s_req.post_shader_path, path, n);
  s_req.post_shader_path[n] = 0;
}

void psx_host_enh_requests(PsxHostEnhRequests* out) {
  if (out) *out = s_req;
}

void psx_host_enh_set_live_applier(void (*applier)(void)) { s_applier = applier; }

// The result tells whether an applier was installed, not whether its work succeeded, since it
// returns nothing.
int psx_host_enh_apply_live(void) {
  if (!s_applier) return 0;
  s_applier();
  return 1;
}

void psx_host_enh_set_resolution_applier(int (*applier)(void)) { s_resolution_applier = applier; }

// Here the applier reports success, so 0 means either that none is installed or that it returned
// 0.
int psx_host_enh_apply_resolution_live(void) { return s_resolution_applier && s_resolution_applier() ? 1 : 0; }

int psx_mod_set_internal_resolution(uint32_t lines) {
  // 0 passes because it withdraws the request. A refused value, such as 119 or 8193, leaves the
  // earlier request in place.
  if (lines != 0 && (lines < 120 || lines > 8192)) return 0;
  s_requested_lines = lines;
  return 1;
}

uint32_t psx_mod_internal_resolution_request(void) { return s_requested_lines; }
void psx_mod_internal_resolution_reset(void) { s_requested_lines = 0; }

int32_t psx_host_enh_parse_screen_kind(const char* text) {
  static const Word words[] = {{"raw", 0}, {"crt", 1}, {"composite", 2}, {"trinitron", 3}};
  return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_tristate(const char* text) {
  static const Word words[] = {{"on", 1}, {"off", 0}};
  return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_strength(const char* text) {
  int64_t v = 0;
  // Only 1 to 100 is kept: "75" gives 75, while "0", "101" and null give 50.
  return digits_value(text, 100, v) && v >= 1 ? static_cast<int32_t>(v) : 50;
}

int32_t psx_host_enh_parse_smoothing(const char* text) {
  static const Word words[] = {{"smooth", 1}, {"sharp", 0}};
  return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_dithering(const char* text) {
  static const Word words[] = {{"off", 0}, {"native", 1}, {"fine", 2}};
  return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_texture_filter(const char* text) {
  // The codes differ from the FMV filter's: 3 is xbr here but bicubic there, and "sharp" is
  // unknown here and gives -1.
  static const Word words[] = {{"nearest", 0}, {"bilinear", 1}, {"xbr", 3}};
  return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_fmv_filter(const char* text) {
  static const Word words[] = {{"nearest", 0}, {"bilinear", 1}, {"sharp", 2}, {"bicubic", 3}};
  return lookup(text, words, -1);
}

int32_t psx_host_enh_parse_rewind_depth(const char* text) { return one_of(text, {50, 100, 150, 200}, 50); }

// The fallback 15 lies outside the accepted list, so unlisted, empty and null texts end up at an
// interval that no listed option selects.
int32_t psx_host_enh_parse_rewind_interval(const char* text) { return one_of(text, {1, 4, 8, 12}, 15); }

int32_t psx_host_enh_parse_internal_resolution(const char* text) {
  // "default" is not in the preset table and is tested first. An unknown or null text falls
  // through to -104, the 4x preset. Case matters here, so "4K" also gives -104.
  if (is(text, "default")) return 0;
  for (const PsxIrPreset& p : k_psx_ir_presets)
    if (is(text, p.name)) return p.code;
  return -104;
}

int32_t psx_host_enh_parse_resolution_min(const char* text) {
  if (!text) return 0;
  // Names are tried before numbers and ignore case: "4K" gives 2160 and "4X" gives -104. "auto"
  // gives 0, the same as no minimum text.
  for (const PsxIrPreset& p : k_psx_ir_presets)
    if (same_ignoring_case(text, p.name)) return p.code == -2 ? 0 : p.code;
  int64_t v = 0;
  // Plain numbers from 2 to 8640 are taken as they are. 1 is refused because that code already
  // means native in the preset table.
  return digits_value(text, 8640, v) && v >= 2 ? static_cast<int32_t>(v) : 0;
}

// Exact decimal arithmetic on the digits: 4.0005 is above 4 and refused,
// 1.0005 rounds up to 1001.
int32_t psx_host_enh_parse_supersample(const char* text) {
  if (is(text, "default") || !text) return 0;
  const char* c = text;
  int64_t whole = 0;
  if (*c < '0' || *c > '9') return 0;
  for (; *c >= '0' && *c <= '9'; ++c) {
    whole = whole * 10 + (*c - '0');
    // Stopping above 4 also keeps whole from overflowing on a long run of digits.
    if (whole > 4) return 0;
  }
  int64_t milli = whole * 1000;
  bool fraction_zero = true;
  if (*c == '.') {
    ++c;
    if (*c < '0' || *c > '9') return 0;
    for (int place = 0; *c >= '0' && *c <= '9'; ++c, ++place) {
      const int d = *c - '0';
      if (d) fraction_zero = false;
      // The first three decimals add 100, 10 and 1 per unit: "2.5" gives 2000 + 500 = 2500.
      if (place < 3) milli += d * (place == 0 ? 100 : place == 1 ? 10 : 1);
      // The fourth decimal rounds half up, and the carry needs no extra step: "1.9996" gives 1999
      // + 1 = 2000. Later digits count only towards fraction_zero.
      if (place == 3 && d >= 5) milli += 1;
    }
  }
  if (*c) return 0;
  // Tests the digits as written, not the rounded value: "0.9996" is refused although it would
  // round to 1000, and "4.000" is accepted as 4000.
  if (whole < 1 || (whole == 4 && !fraction_zero)) return 0;
  return static_cast<int32_t>(milli);
}

int32_t psx_host_enh_parse_post_aa(const char* text) {
  static const Word words[] = {{"off", 0}, {"fxaa", 1}, {"fxaa_hq", 2}};
  return lookup(text, words, -1);
}

}  // extern "C"
