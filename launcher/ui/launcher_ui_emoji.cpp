// Colour emoji placeholders and their sprite cache (see the header).
#include "launcher/ui/launcher_ui_emoji.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

struct EmojiSprite {
  std::string key;  // the exact UTF-8 bytes of the sequence
  uint32_t placeholder;
  int32_t width = 0, height = 0;
  std::vector<uint8_t> pixels;  // width x height x 4, rows top to bottom
  bool valid = false;
  int32_t glyph = -1;  // custom rectangle of the font atlas
};

std::vector<EmojiSprite> g_emoji_sprites;
std::unordered_map<std::string, int> g_emoji_lookup;
int g_emoji_px = 0;
uint64_t g_emoji_sprite_bytes = 0;
bool g_emoji_atlas_dirty = false;
bool g_emoji_logged = false;

const LauncherEmojiServices kCoreServices{&kelvane_emoji_scan, &kelvane_emoji_render, &kelvane_emoji_free};
LauncherEmojiServices s_services = kCoreServices;

// Renders `s` at g_emoji_px; false leaves it without pixels.
bool render_sprite(EmojiSprite& s) {
  s.valid = false;
  s.pixels.clear();
  s.width = s.height = 0;
  KelvaneEmojiBitmap image{};
  if (!s_services.render(s.key.data(), s.key.size(), g_emoji_px, &image)) return false;
  const bool usable = image.pixels && image.width > 0 && image.height > 0 && image.width <= 1024 &&
                      image.height <= 1024;
  if (usable) {
    const size_t bytes = static_cast<size_t>(image.width) * static_cast<size_t>(image.height) * 4;
    s.pixels.assign(image.pixels, image.pixels + bytes);
    s.width = image.width;
    s.height = image.height;
    s.valid = true;
    g_emoji_sprite_bytes += bytes;
    g_emoji_atlas_dirty = true;
  }
  if (s_services.release) s_services.release(&image);
  return usable;
}

// The sprite for a sequence, created and rendered on first sight; null
// when the limits are reached.
const EmojiSprite* sprite_for(const char* bytes, size_t length) {
  std::string key(bytes, length);
  const auto it = g_emoji_lookup.find(key);
  if (it != g_emoji_lookup.end()) return &g_emoji_sprites[static_cast<size_t>(it->second)];
  if (g_emoji_sprites.size() >= static_cast<size_t>(kEmojiMaxSprites) || g_emoji_sprite_bytes > kEmojiByteBudget)
    return nullptr;
  const int index = static_cast<int>(g_emoji_sprites.size());
  EmojiSprite s;
  s.key = std::move(key);
  s.placeholder = kEmojiFirstPlaceholder + static_cast<uint32_t>(index);
  // A sequence that cannot be rendered is recorded too, so that it is not
  // tried again at this size.
  render_sprite(s);
  g_emoji_lookup.emplace(s.key, index);
  g_emoji_sprites.push_back(std::move(s));
  return &g_emoji_sprites.back();
}

// Length of the well-formed UTF-8 character at `p` (at most `left` bytes
// available), or 0 when the lead byte does not start one.
size_t utf8_length(const unsigned char* p, size_t left) {
  const unsigned char b = p[0];
  if (b < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;  // no surrogates
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  if (left < n) return 0;
  if (p[1] < lo || p[1] > hi) return 0;
  for (size_t i = 2; i < n; ++i)
    if ((p[i] & 0xC0) != 0x80) return 0;
  return n;
}

// Appends as much of `src` as fits below `cap`, ending on a character
// boundary; false when not all of it fitted.
bool append(char* out, size_t& o, size_t cap, const char* src, size_t n) {
  if (o + n <= cap) {
    std::memcpy(out + o, src, n);
    o += n;
    return true;
  }
  size_t fit = cap - o;
  while (fit > 0 && (static_cast<unsigned char>(src[fit]) & 0xC0) == 0x80) --fit;
  std::memcpy(out + o, src, fit);
  o += fit;
  return false;
}

void write_placeholder(char* out, size_t o, uint32_t cp) {
  out[o] = static_cast<char>(0xE0 | (cp >> 12));
  out[o + 1] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
  out[o + 2] = static_cast<char>(0x80 | (cp & 0x3F));
}

}  // namespace

void emoji_set_services(const LauncherEmojiServices* services) {
  s_services = services ? *services : kCoreServices;
}

char* emoji_display(const char* text, char* out, size_t out_size) {
  if (!out || !out_size) return out;
  const size_t cap = out_size - 1;
  size_t o = 0;
  const size_t len = text ? std::strlen(text) : 0;
  size_t pos = 0;
  while (pos < len && o < cap) {
    size_t start = 0, seq = 0;
    if (!s_services.scan(text, len, pos, &start, &seq) || seq == 0 || start < pos) {
      append(out, o, cap, text + pos, len - pos);
      break;
    }
    if (start >= len) {
      append(out, o, cap, text + pos, len - pos);
      break;
    }
    seq = std::min(seq, len - start);
    if (!append(out, o, cap, text + pos, start - pos)) break;
    const EmojiSprite* s = g_emoji_px > 0 ? sprite_for(text + start, seq) : nullptr;
    if (s && s->valid) {
      // A placeholder is written whole or not at all.
      if (o + 3 > cap) break;
      write_placeholder(out, o, s->placeholder);
      o += 3;
    } else if (!append(out, o, cap, text + start, seq)) {
      break;
    }
    pos = start + seq;
  }
  out[o] = '\0';
  return out + o;
}

size_t emoji_restore(const char* text, char* out, size_t out_size) {
  if (!out || !out_size) return 0;
  const size_t cap = out_size - 1;
  size_t o = 0;
  const auto* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  size_t left = std::strlen(reinterpret_cast<const char*>(p));
  while (left > 0) {
    size_t n = utf8_length(p, left);
    const char* piece = reinterpret_cast<const char*>(p);
    size_t piece_len = n ? n : 1;  // a malformed lead byte goes as one byte
    if (n == 3) {
      const uint32_t cp = ((p[0] & 0x0Fu) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu);
      if (cp >= kEmojiFirstPlaceholder && cp - kEmojiFirstPlaceholder < g_emoji_sprites.size()) {
        const std::string& key = g_emoji_sprites[cp - kEmojiFirstPlaceholder].key;
        piece = key.data();
        piece_len = key.size();
      }
    }
    // Whole pieces only: the first that does not fit ends the output.
    if (o + piece_len > cap) break;
    std::memcpy(out + o, piece, piece_len);
    o += piece_len;
    const size_t step = n ? n : 1;
    p += step;
    left -= step;
  }
  out[o] = '\0';
  return o;
}

int emoji_input_callback(ImGuiInputTextCallbackData* data) {
  if (!data || data->EventFlag != ImGuiInputTextFlags_CallbackEdit || !data->Buf) return 0;
  char plain[1024];
  char shown[1024];
  emoji_restore(data->Buf, plain, sizeof plain);
  emoji_display(plain, shown, sizeof shown);
  if (std::strcmp(shown, data->Buf) == 0) return 0;
  const size_t length = std::strlen(shown);
  if (data->BufSize <= 0 || length >= static_cast<size_t>(data->BufSize)) return 0;
  // The cursor goes after the same text once it is converted too.
  const int cursor = std::clamp(data->CursorPos, 0, std::min(data->BufTextLen, 1023));
  char head[1024];
  std::memcpy(head, data->Buf, static_cast<size_t>(cursor));
  head[cursor] = '\0';
  char head_plain[1024];
  char head_shown[1024];
  emoji_restore(head, head_plain, sizeof head_plain);
  const int at = static_cast<int>(emoji_display(head_plain, head_shown, sizeof head_shown) - head_shown);
  data->DeleteChars(0, data->BufTextLen);
  data->InsertChars(0, shown);
  data->CursorPos = data->SelectionStart = data->SelectionEnd = std::min(at, data->BufTextLen);
  return 0;
}

void emoji_set_pixel_size(int pixel_size) {
  if (pixel_size == g_emoji_px) return;
  g_emoji_px = pixel_size;
  g_emoji_sprite_bytes = 0;
  for (EmojiSprite& s : g_emoji_sprites) {
    if (g_emoji_sprite_bytes <= kEmojiByteBudget && g_emoji_px > 0) {
      render_sprite(s);
    } else {
      s.valid = false;
      s.pixels.clear();
    }
  }
}

void emoji_font_add_glyphs(ImFontAtlas* atlas, ImFont* font, float font_size) {
  for (EmojiSprite& s : g_emoji_sprites) {
    s.glyph = -1;
    if (!atlas || !font || !s.valid) continue;
    const float dy = (font_size - static_cast<float>(s.height)) * 0.5f;
    s.glyph = atlas->AddCustomRectFontGlyph(font, static_cast<ImWchar>(s.placeholder), s.width, s.height,
                                            static_cast<float>(s.width + 1), ImVec2(0, dy));
  }
}

void emoji_font_copy_pixels(ImFontAtlas* atlas, ImFont* font) {
  if (!atlas) return;
  unsigned char* tex = nullptr;
  int tw = 0, th = 0;
  atlas->GetTexDataAsRGBA32(&tex, &tw, &th);
  for (EmojiSprite& s : g_emoji_sprites) {
    if (s.glyph < 0 || !s.valid || !tex) continue;
    const ImFontAtlasCustomRect* r = atlas->GetCustomRectByIndex(s.glyph);
    if (!r || !r->IsPacked()) continue;
    // Clipped to the rectangle and to the texture.
    const int w = std::min<int>({s.width, r->Width, tw - r->X});
    const int h = std::min<int>({s.height, r->Height, th - r->Y});
    for (int y = 0; y < h; ++y)
      std::memcpy(tex + (static_cast<size_t>(r->Y + y) * tw + r->X) * 4,
                  s.pixels.data() + static_cast<size_t>(y) * s.width * 4, static_cast<size_t>(w) * 4);
    // A colour glyph is not tinted by the text colour.
    if (font)
      if (auto* g = const_cast<ImFontGlyph*>(font->FindGlyphNoFallback(static_cast<ImWchar>(s.placeholder))))
        g->Colored = 1;
  }
  g_emoji_atlas_dirty = false;
  if (!g_emoji_logged) {
    g_emoji_logged = true;
    std::fprintf(stderr, "[kvu] color emoji backend: %s; flags: %s\n", kelvane_emoji_backend_name(),
                 kelvane_emoji_flags_available() ? "bundled sheet" : "provider");
  }
}

bool emoji_atlas_dirty() { return g_emoji_atlas_dirty; }
int emoji_sprite_count() { return static_cast<int>(g_emoji_sprites.size()); }
uint64_t emoji_sprite_bytes() { return g_emoji_sprite_bytes; }

void emoji_cache_clear() {
  g_emoji_sprites.clear();
  g_emoji_lookup.clear();
  g_emoji_px = 0;
  g_emoji_sprite_bytes = 0;
  g_emoji_atlas_dirty = false;
}
