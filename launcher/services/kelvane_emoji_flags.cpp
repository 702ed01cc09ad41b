// The country-flag sheet.
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launcher/platform/launcher_platform.h"
#include "launcher/services/kelvane_emoji.h"

namespace {

// Holds one decoded flag sheet in memory and cuts scaled flags out of it. Loading checks that the
// picture divides into 26 by 26 cells and notes which cells have anything drawn in them; lookups
// and rendering then use that table and the sheet's pixels. The letter pair comes from
// kelvane_emoji_flags_code, which reads it out of the UTF-8 text, and cell turns it into an index.
// The sheet is shared and replaced by a later load with no lock, so loading must not overlap the
// other calls.
unsigned char* g_sheet = nullptr;
int g_sheet_w = 0;
int g_cell_w = 0, g_cell_h = 0;
bool g_present[676];

// Row times 26 plus column, either case: "FR" gives 5 * 26 + 17 = 147. -1 means the pair is not
// two letters A to Z.
int cell(char first, char second) {
  if (!std::isalpha(static_cast<unsigned char>(first)) || !std::isalpha(static_cast<unsigned char>(second))) return -1;
  const int r = std::toupper(static_cast<unsigned char>(first)) - 'A';
  const int c = std::toupper(static_cast<unsigned char>(second)) - 'A';
  // isalpha follows the locale and may accept letters beyond A to Z, which would index outside the
  // table.
  if (r < 0 || r > 25 || c < 0 || c > 25) return -1;
  return r * 26 + c;
}

}  // namespace

int kelvane_emoji_flags_load(const char* path) {
  if (!path || !*path) return 0;
  int w = 0, h = 0;
  unsigned char* px = launcher_image_load_rgba(path, &w, &h);
  if (!px) return 0;
  if (w < 26 || h < 26 || w % 26 || h % 26) {
    launcher_image_free(px);
    return 0;
  }
  // The old sheet is released only once the new one has passed its checks, so a failed load leaves
  // the flags as they were.
  launcher_image_free(g_sheet);
  g_sheet = px, g_sheet_w = w, g_cell_w = w / 26, g_cell_h = h / 26;
  std::memset(g_present, 0, sizeof g_present);
  for (int i = 0; i < 676; ++i) {
    const int x0 = (i % 26) * g_cell_w, y0 = (i / 26) * g_cell_h;
    // One pixel with non-zero alpha is enough to mark the cell as present, and the outer condition
    // then ends the search.
    for (int y = 0; y < g_cell_h && !g_present[i]; ++y)
      for (int x = 0; x < g_cell_w; ++x)
        if (g_sheet[(static_cast<size_t>(y0 + y) * w + x0 + x) * 4 + 3]) {
          g_present[i] = true;
          break;
        }
  }
  return 1;
}

int kelvane_emoji_flags_available(void) { return g_sheet ? 1 : 0; }

int kelvane_emoji_flags_code(const char* text, size_t length, char* first, char* second) {
  if (!text || length != 8 || !first || !second) return 0;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  char letters[2];
  for (int i = 0; i < 2; ++i) {
    const unsigned char* p = s + 4 * i;
    // U+1F1E6 to U+1F1FF encode as F0 9F 87 followed by A6 to BF, so the last byte gives the
    // letter: AB - A6 = 5, "F".
    if (p[0] != 0xF0 || p[1] != 0x9F || p[2] != 0x87 || p[3] < 0xA6 || p[3] > 0xBF) return 0;
    letters[i] = static_cast<char>('A' + (p[3] - 0xA6));
  }
  *first = letters[0], *second = letters[1];
  return 1;
}

int kelvane_emoji_flags_has(char first, char second) {
  const int i = cell(first, second);
  return g_sheet && i >= 0 && g_present[i] ? 1 : 0;
}

int kelvane_emoji_flags_render(char first, char second, int32_t H, KelvaneEmojiBitmap* out) {
  if (!out) return 0;
  *out = KelvaneEmojiBitmap{};
  const int i = cell(first, second);
  if (i < 0 || !g_sheet || !g_present[i] || H <= 0) return 0;
  // Keeps the cell's proportions, rounded to the nearest pixel: a 60 x 40 cell at height 20 comes
  // out 30 wide.
  const int W = static_cast<int>(static_cast<float>(g_cell_w) * static_cast<float>(H) / static_cast<float>(g_cell_h) +
                                 0.5f);
  if (W <= 0) return 0;
  auto* px = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(W) * H * 4, 1));
  if (!px) return 0;
  const int x0 = (i % 26) * g_cell_w, y0 = (i / 26) * g_cell_h;
  const float ry = static_cast<float>(g_cell_h) / static_cast<float>(H);
  const float rx = static_cast<float>(g_cell_w) / static_cast<float>(W);
  for (int y = 0; y < H; ++y) {
    int sy0 = static_cast<int>(std::floor(y * ry)), sy1 = static_cast<int>(std::floor((y + 1) * ry));
    if (sy0 > g_cell_h - 1) sy0 = g_cell_h - 1;
    // When enlarging, both edges can fall on the same source row; each output pixel still needs at
    // least one to average.
    if (sy1 <= sy0) sy1 = sy0 + 1;
    if (sy1 > g_cell_h) sy1 = g_cell_h;
    for (int x = 0; x < W; ++x) {
      int sx0 = static_cast<int>(std::floor(x * rx)), sx1 = static_cast<int>(std::floor((x + 1) * rx));
      if (sx0 > g_cell_w - 1) sx0 = g_cell_w - 1;
      if (sx1 <= sx0) sx1 = sx0 + 1;
      if (sx1 > g_cell_w) sx1 = g_cell_w;
      float sum[3] = {0, 0, 0}, sa = 0;
      int count = 0;
      for (int sy = sy0; sy < sy1; ++sy)
        for (int sx = sx0; sx < sx1; ++sx) {
          const unsigned char* q = g_sheet + (static_cast<size_t>(y0 + sy) * g_sheet_w + x0 + sx) * 4;
          const float a = q[3] / 255.0f;
          // Colours are weighted by alpha so that transparent pixels do not tint the edges. One
          // opaque red pixel and one clear one give full red (255 / 1) with alpha 0.5 * 255,
          // rounded to 128.
          for (int c = 0; c < 3; ++c) sum[c] += q[c] * a;
          sa += a;
          ++count;
        }
      uint8_t* o = px + (static_cast<size_t>(y) * W + x) * 4;
      // Fully transparent: the zeros from calloc stand, and the division by sa is avoided.
      if (sa <= 0) continue;
      for (int c = 0; c < 3; ++c) o[c] = static_cast<uint8_t>(sum[c] / sa + 0.5f);
      o[3] = static_cast<uint8_t>(sa / count * 255.0f + 0.5f);
    }
  }
  out->width = W, out->height = H, out->pixels = px;
  return 1;
}

int kelvane_emoji_flags_load_assets(const char* assets_dir) {
  if (assets_dir && *assets_dir && kelvane_emoji_flags_load((std::string(assets_dir) + "/img/flags.png").c_str()))
    return 1;
  std::fprintf(stderr, "[kvu] no flag sheet at assets/img/flags.png; flags fall back to the emoji provider\n");
  return 0;
}
