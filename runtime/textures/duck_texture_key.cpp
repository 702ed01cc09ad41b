// The DuckStation-layout name grammar: validity, the two name formats and
// the parser that turns a file name back into a key.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "duck_texture_internal.h"
#include "textures/duck_texture_key.h"

namespace duck_tex {
namespace {

// VRAM words hold 4 texels in P4 (mode 0), 2 in P8 and 1 in C16. Mode 3 would give 0 and a
// division by zero, so valid_key tests the mode before it calls this.
unsigned texels_per_unit(unsigned mode) { return 4u >> mode; }

}  // namespace

bool number(std::string_view text, unsigned base, uint64_t limit, uint64_t* out) {
  if (text.empty()) return false;
  uint64_t value = 0;
  for (char c : text) {
    unsigned digit;
    if (c >= '0' && c <= '9') digit = unsigned(c - '0');
    else if (base == 16 && c >= 'a' && c <= 'f') digit = unsigned(c - 'a' + 10);
    else if (base == 16 && c >= 'A' && c <= 'F') digit = unsigned(c - 'A' + 10);
    else return false;
    // Tests before multiplying, so the value cannot wrap even at UINT64_MAX. With limit 255, "256"
    // stops at its 6, as 25 > (255 - 6) / 10 = 24, while "255" passes with 25 <= 25. The limit
    // must be no smaller than a digit.
    if (value > (limit - digit) / base) return false;
    value = value * base + digit;
  }
  *out = value;
  return true;
}

namespace {

bool number16(std::string_view text, uint16_t* out) {
  uint64_t v;
  if (!number(text, 10, 0xFFFF, &v)) return false;
  *out = uint16_t(v);
  return true;
}

// "WxH" split at the first small "x"; both sides non-zero.
bool dimensions(std::string_view text, uint16_t* a, uint16_t* b) {
  // A second "x" lands in the right-hand side, where number16 rejects it. The first output may
  // already be written when the second side fails.
  size_t x = text.find('x');
  if (x == std::string_view::npos) return false;
  if (!number16(text.substr(0, x), a) || !number16(text.substr(x + 1), b)) return false;
  return *a != 0 && *b != 0;
}

// The fixed length refuses shortened hashes; small and capital hex digits both pass.
bool hash16(std::string_view text, uint64_t* out) {
  return text.size() == 16 && number(text, 16, UINT64_MAX, out);
}

}  // namespace

bool valid_key(const DuckTextureKey& k) {
  if (k.kind > 1 || k.mode > 2 || k.semi_transparent > 1) return false;
  if (k.width < 1 || k.width > 1024 || k.height < 1 || k.height > 512) return false;
  if (k.apply_width < 1 || k.apply_height < 1) return false;
  const unsigned r = texels_per_unit(k.mode);
  if (k.mode < 2 && (k.offset_x % r != 0 || k.apply_width % r != 0)) return false;
  // Width is in VRAM words but the applied area is in texels: a P4 key of width 64 has room for 4
  // * 64 = 256.
  if (uint32_t(k.offset_x) + k.apply_width > r * k.width) return false;
  if (uint32_t(k.offset_y) + k.apply_height > k.height) return false;
  if (k.kind == 1) {
    // A texture page is 256 texels square, so its width must be 64, 128 or 256 words, depending on
    // the mode.
    if (k.width != 256 / r || k.height != 256) return false;
    if (uint32_t(k.offset_x) + k.apply_width > 256 || uint32_t(k.offset_y) + k.apply_height > 256)
      return false;
  }
  // C16 has no palette, so its palette fields must be zero; otherwise two different keys would
  // format to the same name.
  if (k.mode == 2) return k.palette_hash == 0 && k.palette_min == 0 && k.palette_max == 0;
  if (k.palette_min > k.palette_max) return false;
  return k.mode != 0 || k.palette_max <= 15;
}

std::string stem(const DuckTextureKey& key) {
  char buf[kDuckTextureNameMax];
  if (!duck_texture_format_name(&key, buf, sizeof buf)) return {};
  return buf;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return out;
}

bool image_extension(std::string_view path) {
  // The folder part goes first, so that a dot in a folder name is not taken for the start of an
  // extension.
  size_t slash = path.find_last_of("/\\");
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  size_t dot = name.rfind('.');
  if (dot == std::string_view::npos) return false;
  const std::string ext = ascii_lower(name.substr(dot));
  return ext == ".png" || ext == ".jpg" || ext == ".jpeg" || ext == ".webp";
}

}  // namespace duck_tex

int duck_texture_format_name(const DuckTextureKey* key, char* buf, size_t size) {
  if (!key || !buf || size == 0 || !duck_tex::valid_key(*key)) return 0;
  const DuckTextureKey& k = *key;
  static const char* const kModes[] = {"P4", "P8", "C16"};
  const char* kind = k.kind ? "texpage" : "texupload";
  const char* st = k.semi_transparent ? "ST" : "";
  int n;
  // C16 names have seven dash-separated fields; the paletted ones add the palette hash and the two
  // ends of the palette range, which makes ten. The parser relies on these counts.
  if (k.mode == 2) {
    n = std::snprintf(buf, size, "%s-%s%s-%016" PRIX64 "-%ux%u-%u-%u-%ux%u", kind, st, kModes[k.mode],
                      k.texture_hash, unsigned(k.width), unsigned(k.height), unsigned(k.offset_x),
                      unsigned(k.offset_y), unsigned(k.apply_width), unsigned(k.apply_height));
  } else {
    n = std::snprintf(buf, size, "%s-%s%s-%016" PRIX64 "-%016" PRIX64 "-%ux%u-%u-%u-%ux%u-P%u-%u", kind, st,
                      kModes[k.mode], k.texture_hash, k.palette_hash, unsigned(k.width), unsigned(k.height),
                      unsigned(k.offset_x), unsigned(k.offset_y), unsigned(k.apply_width),
                      unsigned(k.apply_height), unsigned(k.palette_min), unsigned(k.palette_max));
  }
  // snprintf returns the full length it wanted, so a result equal to size means the text was cut.
  // The buffer then holds a partial name, to be ignored on 0.
  return n >= 0 && size_t(n) < size ? 1 : 0;
}

int duck_texture_parse_name(const char* name, DuckTextureKey* out) {
  using namespace duck_tex;
  if (!name || !out) return 0;
  std::string_view text(name);
  if (text.size() > kDuckTextureNameMax || text.find_first_of("/\\") != std::string_view::npos) return 0;
  // The key ends at the first dot while image_extension looks at the last, so extra text between
  // them, as in "key.v2.png", is dropped. A name without a dot is parsed whole.
  size_t dot = text.find('.');
  if (dot != std::string_view::npos) {
    if (!image_extension(text)) return 0;
    text = text.substr(0, dot);
  }
  std::vector<std::string_view> parts;
  // Empty fields are kept, so a doubled dash shifts the count or fails a field's own check.
  for (size_t start = 0;;) {
    size_t dash = text.find('-', start);
    parts.push_back(text.substr(start, dash == std::string_view::npos ? dash : dash - start));
    if (dash == std::string_view::npos) break;
    start = dash + 1;
  }
  if (parts.size() != 7 && parts.size() != 10) return 0;

  DuckTextureKey k;
  // Fields that a name does not set, such as the palette of a C16 key, must be zero to pass
  // valid_key.
  std::memset(&k, 0, sizeof k);
  if (parts[0] == "texupload") k.kind = 0;
  else if (parts[0] == "texpage") k.kind = 1;
  else return 0;
  std::string_view mode = parts[1];
  if (mode.size() > 2 && mode.substr(0, 2) == "ST") {
    mode.remove_prefix(2);
    k.semi_transparent = 1;
  }
  if (mode == "P4") k.mode = 0;
  else if (mode == "P8") k.mode = 1;
  else if (mode == "C16") k.mode = 2;
  else return 0;
  if (!hash16(parts[2], &k.texture_hash)) return 0;
  size_t next = 3;
  // From here `next` is the index of the "WxH" field: 3 for C16, 4 when a palette hash precedes
  // it.
  if (k.mode == 2) {
    if (parts.size() != 7) return 0;
  } else {
    if (parts.size() != 10 || !hash16(parts[3], &k.palette_hash)) return 0;
    next = 4;
  }
  if (!dimensions(parts[next], &k.width, &k.height) || !number16(parts[next + 1], &k.offset_x) ||
      !number16(parts[next + 2], &k.offset_y) ||
      !dimensions(parts[next + 3], &k.apply_width, &k.apply_height))
    return 0;
  if (k.mode != 2) {
    uint64_t lo, hi;
    if (parts[8].empty() || parts[8][0] != 'P' || !number(parts[8].substr(1), 10, 255, &lo) ||
        !number(parts[9], 10, 255, &hi))
      return 0;
    k.palette_min = uint8_t(lo);
    k.palette_max = uint8_t(hi);
  }
  // The output is written only for a valid key, so a failed parse leaves the caller's record as it
  // was.
  if (!valid_key(k)) return 0;
  *out = k;
  return 1;
}
