// The on-screen display: a toast, a status line, diagnostics and the volume
// bar, each drawn into an opaque ARGB image (8 x 8 glyphs at twice their
// size) that every present path lays over the picture.
#include "menus/host_osd.h"

#include <SDL.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "base/font8x8.h"
#include "menus/menus_host.h"
#include "menus/runtime_menu.h"
#include "menus/savestate_menu.h"

namespace {

// Keeps the overlay texts and the volume level, and renders them on demand into two cached images.
// Setters store the text under the mutex, then raise an active flag and a dirty flag; the image
// functions expire what is due, redraw only when dirty and hand out pointers to the cached pixels.
// needs_clear carries the request for one more present after something disappears, until
// host_osd_present_done sees that nothing is shown. host_osd_draw_sdl is the SDL consumer and adds
// the rewind strip and the menu on top.
constexpr size_t kTextMax = 255;
constexpr size_t kDiagMax = 63;
// A line of 64 characters at 16 pixels each plus a 4-pixel margin on both sides: 64 * 16 + 8.
constexpr int kImageMaxW = 1032;
constexpr int kVolW = 32, kVolH = 240;
constexpr uint32_t kBack = 0xFF202020u, kInk = 0xFFFFFFFFu, kVolFrame = 0xFFE0E0E0u, kVolLevel = 0xFFFFFFFFu;
// A full line makes an image 38 * 16 + 8 = 616 pixels wide, which fits a 640-pixel picture with
// the 8-pixel offset.
constexpr size_t kWrap = 38;

struct Osd {
  std::mutex mu;  // texts and images
  char msg[kTextMax + 1] = "";
  char status[kTextMax + 1] = "";
  char diag[2][kDiagMax + 1] = {"", ""};
  // The flags and expiry times are atomic so that the present checks can test them without taking
  // the mutex.
  std::atomic<int> active{0};
  std::atomic<uint32_t> expire{0};
  std::atomic<int> status_active{0};
  std::atomic<int> diag_active{0};
  std::atomic<int> vol_pct{100};
  std::atomic<int> vol_active{0};
  std::atomic<uint32_t> vol_expire{0};
  std::atomic<int> volume{100};
  std::atomic<int> needs_clear{0};
  // These start at 1 so that the first request draws an image.
  std::atomic<int> img_dirty{1}, status_dirty{1}, diag_dirty{1}, vol_dirty{1};
  std::vector<uint32_t> img;
  int img_w = 0, img_h = 0;
  uint32_t vol_img[kVolW * kVolH] = {};
};

Osd& osd() {
  static Osd* o = new Osd();  // lives for the process: the presenting thread may still ask at exit
  return *o;
}

uint32_t now() { return menus_ticks_ms(); }
// The signed difference keeps working when the 32-bit tick counter wraps: with expiry 0x10 and the
// clock at 0xFFFFFFF0 it is -32, so not yet due. It holds for durations below 2^31 ms.
bool due(uint32_t expiry) { return static_cast<int32_t>(now() - expiry) >= 0; }

// Copies text into out, cut before a character that would not fit whole.
void copy(char* out, size_t size, const char* text) {
  size_t n = 0;
  for (const char* p = text; p && *p;) {
    font8x8_next(&p);
    // p already stands behind the character just read; stopping at size, not beyond it, leaves the
    // last byte for the terminator. A null text gives an empty string.
    if (static_cast<size_t>(p - text) >= size) break;
    n = static_cast<size_t>(p - text);
  }
  if (n) std::memcpy(out, text, n);
  out[n] = '\0';
}

// Marks the image dirty as well, because a status line hidden behind the toast may now have to be
// drawn in its place.
void expire_toast(Osd& o) {
  if (!o.active.load(std::memory_order_acquire) || !due(o.expire.load(std::memory_order_acquire))) return;
  o.active.store(0, std::memory_order_release);
  o.needs_clear.store(1, std::memory_order_release);
  o.img_dirty.store(1, std::memory_order_release);
}

// Returns true also on the call that ends the bar, so that host_osd_needs_present still asks for a
// present then. A caller that wants to draw has to test vol_active afterwards.
bool expire_volume(Osd& o) {
  if (!o.vol_active.load(std::memory_order_acquire)) return false;
  if (!due(o.vol_expire.load(std::memory_order_acquire))) return true;
  o.vol_active.store(0, std::memory_order_release);
  o.needs_clear.store(1, std::memory_order_release);
  return true;  // shown until this call
}

bool text_shown(const Osd& o) {
  return o.active.load(std::memory_order_acquire) || o.status_active.load(std::memory_order_acquire) ||
         o.diag_active.load(std::memory_order_acquire);
}

// A text as its characters (code points), each one cell of the font, so
// that widths, wraps and cuts count what is drawn.
std::u32string codes_of(const char* text) {
  std::u32string out;
  for (const char* p = text; p && *p;) out += static_cast<char32_t>(font8x8_next(&p));
  return out;
}

// Greedy word wrap at 38 characters a line; a longer word is split after
// 38. More lines than allowed: the last one cut to 35 characters and "...".
std::vector<std::u32string> wrap(const std::u32string& text, size_t max_lines) {
  std::vector<std::u32string> lines;
  std::u32string cur;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && text[i] == U' ') ++i;
    size_t j = i;
    while (j < text.size() && text[j] != U' ') ++j;
    std::u32string w = text.substr(i, j - i);
    i = j;
    while (!w.empty()) {
      if (cur.empty()) {
        const size_t take = w.size() < kWrap ? w.size() : kWrap;
        cur = w.substr(0, take);
        w.erase(0, take);
        // A remainder means the piece filled the whole line, so it is closed at once: a word of 80
        // characters becomes lines of 38, 38 and 4.
        if (!w.empty()) {
          lines.push_back(cur);
          cur.clear();
        }
      } else if (cur.size() + 1 + w.size() <= kWrap) {
        cur += U' ';
        cur += w;
        w.clear();
      } else {
        lines.push_back(cur);
        cur.clear();
      }
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  if (lines.size() > max_lines) {
    lines.resize(max_lines);
    std::u32string& last = lines.back();
    // 35 characters plus the three dots stay within the 38 of a line.
    if (last.size() > 35) last.resize(35);
    last += U"...";
  }
  return lines;
}

// A text too long for one line is broken after a leading label such as "Error: " if there is one,
// leaving two lines for the rest; otherwise it wraps to three. The colon may be at index 37 at
// most, so that the label with its colon fits a line, and something other than spaces must follow
// it.
std::vector<std::u32string> plain_lines(const std::u32string& m) {
  if (m.size() <= kWrap) return {m};
  const size_t colon = m.find(U": ");
  if (colon != std::u32string::npos && colon <= 37 && m.find_first_not_of(U' ', colon + 1) != std::u32string::npos) {
    std::vector<std::u32string> lines = {m.substr(0, colon + 1)};
    for (const std::u32string& l : wrap(m.substr(colon + 1), 2)) lines.push_back(l);
    return lines;
  }
  return wrap(m, 3);
}

// The caller holds the mutex, as the texts are read and the image is replaced here. A toast takes
// precedence over the status line; diagnostics are added below whichever is shown, in a tighter
// layout.
void draw_text_image(Osd& o) {
  const bool toast = o.active.load(std::memory_order_acquire) != 0;
  const std::u32string m = codes_of(toast ? o.msg : (o.status_active.load(std::memory_order_acquire) ? o.status : ""));
  std::vector<std::u32string> lines;
  int pitch = 20;
  if (o.diag_active.load(std::memory_order_acquire)) {
    pitch = 16;
    std::u32string t = m.substr(0, kDiagMax);
    const std::u32string l1 = codes_of(o.diag[0]), l2 = codes_of(o.diag[1]);
    // The separator is added only between non-empty parts, so a missing message or line leaves no
    // blank row.
    if (!t.empty() && !l1.empty()) t += U'\n';
    t += l1;
    if (!l2.empty() && !t.empty()) t += U'\n';
    t += l2;
    size_t at = 0;
    while (lines.size() < 3) {
      const size_t nl = t.find(U'\n', at);
      lines.push_back(t.substr(at, (nl == std::u32string::npos ? t.size() : nl) - at).substr(0, 64));
      if (nl == std::u32string::npos) break;
      at = nl + 1;
    }
  } else {
    lines = plain_lines(m);
  }
  size_t longest = 0;
  for (const std::u32string& l : lines) longest = l.size() > longest ? l.size() : longest;
  int w = static_cast<int>(longest) * 16 + 8;
  if (w > kImageMaxW) w = kImageMaxW;
  const int n = static_cast<int>(lines.size());
  // Plain text has a 20-pixel pitch, 16 for the glyph and 4 of gap, and the last gap serves as
  // bottom margin: 24, 44 or 64 pixels for one to three lines.
  const int h = pitch == 16 ? n * 16 + 8 : (n <= 1 ? 24 : (n == 2 ? 44 : 64));
  o.img.assign(static_cast<size_t>(w) * h, kBack);
  o.img_w = w;
  o.img_h = h;
  for (int j = 0; j < n; ++j)
    for (size_t k = 0; k < lines[j].size(); ++k)
      font8x8_draw(o.img.data(), w, h, 4 + 16 * static_cast<int>(k), 4 + pitch * j, 2,
                   font8x8_glyph_of(static_cast<uint32_t>(lines[j][k])), kInk);
}

void draw_volume_image(Osd& o) {
  for (int y = 0; y < kVolH; ++y)
    for (int x = 0; x < kVolW; ++x) {
      const bool edge = x < 4 || x >= kVolW - 4 || y < 4 || y >= kVolH - 4;
      o.vol_img[y * kVolW + x] = edge ? kVolFrame : kBack;
    }
  // The inside of the frame is 232 rows high, 4 to 235, and fills from the bottom. 50 percent
  // gives (11600 + 50) / 100 = 116 rows; 100 percent gives 232 and ends exactly at row 4.
  const int c = (o.vol_pct.load() * 232 + 50) / 100;
  for (int y = 235; y > 235 - c; --y)
    for (int x = 4; x <= 27; ++x) o.vol_img[y * kVolW + x] = kVolLevel;
}

// One streaming texture of the SDL composition, recreated when its size or
// the renderer changes.
struct SdlImage {
  SDL_Texture* tex = nullptr;
  int w = 0, h = 0;
};
struct SdlCache {
  SDL_Renderer* renderer = nullptr;
  SdlImage text, volume, rewind, menu;
};
SdlCache s_sdl;

// The text, volume and menu images are opaque, so they are copied without
// blending (the same pixels, a plain copy); the rewind strip blends.
SDL_Texture* upload(SdlImage& img, SDL_Renderer* r, const uint32_t* px, int w, int h, bool blend) {
  if (!img.tex || img.w != w || img.h != h) {
    if (img.tex) SDL_DestroyTexture(img.tex);
    img.tex = SDL_CreateTexture(r, SDL_PIXELFORMAT_ARGB8888, SDL_TEXTUREACCESS_STREAMING, w, h);
    // A failed creation records size 0, so the next call tries again.
    img.w = img.tex ? w : 0;
    img.h = img.tex ? h : 0;
    if (!img.tex) return nullptr;
    // The blend mode is set only on creation, so one SdlImage must be used with the same blend
    // value every time.
    SDL_SetTextureBlendMode(img.tex, blend ? SDL_BLENDMODE_BLEND : SDL_BLENDMODE_NONE);
  }
  void* dst = nullptr;
  int pitch = 0;
  if (SDL_LockTexture(img.tex, nullptr, &dst, &pitch) != 0) return nullptr;
  // Copied row by row because the pitch of a locked texture may be larger than w * 4.
  for (int y = 0; y < h; ++y)
    std::memcpy(static_cast<uint8_t*>(dst) + static_cast<size_t>(y) * pitch, px + static_cast<size_t>(y) * w,
                static_cast<size_t>(w) * 4);
  SDL_UnlockTexture(img.tex);
  return img.tex;
}

void copy_to(SDL_Renderer* r, SdlImage& img, const uint32_t* px, int w, int h, const SDL_Rect& dst, bool blend = false) {
  if (SDL_Texture* t = upload(img, r, px, w, h, blend)) SDL_RenderCopy(r, t, nullptr, &dst);
}

}  // namespace

extern "C" {

void host_osd_push(const char* text, int duration_ms) {
  if (!text || !*text) return;
  Osd& o = osd();
  {
    std::lock_guard<std::mutex> lock(o.mu);
    copy(o.msg, sizeof o.msg, text);
  }
  // The expiry is stored before the active flag, so a reader that sees a newly raised flag does
  // not test it against an old expiry.
  o.expire.store(now() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : 2000), std::memory_order_release);
  o.active.store(1, std::memory_order_release);
  o.needs_clear.store(0, std::memory_order_release);
  o.img_dirty.store(1, std::memory_order_release);
}

// With text, returns the number of bytes stored after any cut; with null or empty text, hides the
// line and returns whether it was shown.
int host_osd_set_status(const char* text) {
  Osd& o = osd();
  if (!text || !*text) {
    const int was = o.status_active.exchange(0, std::memory_order_acq_rel);
    if (was) {
      o.needs_clear.store(1, std::memory_order_release);
      o.status_dirty.store(1, std::memory_order_release);
    }
    return was;
  }
  int len = 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(o.mu);
    changed = std::strncmp(o.status, text, kTextMax) != 0;
    if (changed) copy(o.status, sizeof o.status, text);
    len = static_cast<int>(std::strlen(o.status));
  }
  // The text remains stored while hidden, so showing the same text again passes the comparison
  // above as unchanged; the flag going from 0 to 1 forces the redraw.
  if (!o.status_active.exchange(1, std::memory_order_acq_rel)) changed = true;
  o.needs_clear.store(0, std::memory_order_release);
  if (changed) o.status_dirty.store(1, std::memory_order_release);
  return len;
}

// Returns 1 when the lines changed and at least one has text, and 0 for unchanged lines even while
// they are on screen. Comparing the cut copies avoids a redraw when only the dropped tail differs.
int host_osd_set_diagnostics(const char* line1, const char* line2) {
  Osd& o = osd();
  char a[kDiagMax + 1], b[kDiagMax + 1];
  copy(a, sizeof a, line1);
  copy(b, sizeof b, line2);
  {
    std::lock_guard<std::mutex> lock(o.mu);
    if (!std::strcmp(a, o.diag[0]) && !std::strcmp(b, o.diag[1])) return 0;
    std::memcpy(o.diag[0], a, sizeof a);
    std::memcpy(o.diag[1], b, sizeof b);
  }
  const int shown = a[0] || b[0];
  const int was = o.diag_active.exchange(shown, std::memory_order_acq_rel);
  if (shown) o.needs_clear.store(0, std::memory_order_release);
  else if (was) o.needs_clear.store(1, std::memory_order_release);
  o.diag_dirty.store(1, std::memory_order_release);
  return shown;
}

void host_osd_show_volume(int percent, int duration_ms) {
  Osd& o = osd();
  o.vol_pct.store(percent < 0 ? 0 : (percent > 100 ? 100 : percent));
  o.vol_expire.store(now() + static_cast<uint32_t>(duration_ms > 0 ? duration_ms : 2000), std::memory_order_release);
  o.vol_active.store(1, std::memory_order_release);
  o.needs_clear.store(0, std::memory_order_release);
  o.vol_dirty.store(1, std::memory_order_release);
}

int host_volume_get(void) { return osd().volume.load(); }

void host_volume_set(int volume) { osd().volume.store(volume < 0 ? 0 : (volume > 100 ? 100 : volume)); }

// The value is read back after the clamp, so the bar and the result show the level really set: 95
// + 10 gives 100.
int host_volume_adjust(int delta) {
  host_volume_set(host_volume_get() + delta);
  const int v = host_volume_get();
  host_osd_show_volume(v, 2000);
  return v;
}

// Tells a frame loop whether to present although the picture may not have changed. needs_clear is
// tested last, after the expiry checks that can raise it, so the present that removes an overlay
// is asked for as well.
int host_osd_needs_present(void) {
  Osd& o = osd();
  const MenusHostServices* h = menus_host_services();
  if (h && h->rewind_needs_present && h->rewind_needs_present(h->user)) return 1;
  if (psx_savestate_menu_needs_present()) return 1;
  expire_toast(o);
  if (text_shown(o)) return 1;
  if (expire_volume(o)) return 1;
  return o.needs_clear.load(std::memory_order_acquire) ? 1 : 0;
}

// Returns 0 with null and zero outputs when no text is shown. The pixels stay owned by the overlay
// state, and the next redraw may overwrite or move them, so they are to be used before another
// request.
int host_osd_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  Osd& o = osd();
  expire_toast(o);
  if (!text_shown(o)) return 0;
  std::lock_guard<std::mutex> lock(o.mu);
  // The non-short-circuit | takes all three flags in one go; with || a set first flag would leave
  // the others raised and cause a needless redraw next time.
  const bool dirty = o.img_dirty.exchange(0) | o.status_dirty.exchange(0) | o.diag_dirty.exchange(0);
  if (dirty || o.img.empty()) draw_text_image(o);
  if (pixels) *pixels = o.img.data();
  if (width) *width = o.img_w;
  if (height) *height = o.img_h;
  return 1;
}

int host_osd_volume_image(const uint32_t** pixels, int* width, int* height) {
  if (pixels) *pixels = nullptr;
  if (width) *width = 0;
  if (height) *height = 0;
  Osd& o = osd();
  // The second test is needed because expire_volume also returns true on the call that has just
  // cleared vol_active.
  if (!expire_volume(o) || !o.vol_active.load(std::memory_order_acquire)) return 0;
  std::lock_guard<std::mutex> lock(o.mu);
  if (o.vol_dirty.exchange(0)) draw_volume_image(o);
  if (pixels) *pixels = o.vol_img;
  if (width) *width = kVolW;
  if (height) *height = kVolH;
  return 1;
}

// To be called once the overlay images have been composed. The clear request is dropped only if
// nothing is shown, since only then was the picture composed without an overlay.
int host_osd_present_done(void) {
  Osd& o = osd();
  const int shown = text_shown(o) || o.vol_active.load(std::memory_order_acquire);
  if (!shown) o.needs_clear.store(0, std::memory_order_release);
  return shown ? 1 : 0;
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  // Textures belong to the renderer that created them, so a change of renderer drops the whole
  // cache.
  if (renderer != s_sdl.renderer) {
    host_osd_release_sdl();
    s_sdl.renderer = renderer;
  }
  int ow = 0, oh = 0;
  // A logical size comes first because SDL_RenderCopy takes its rectangles in logical coordinates
  // when one is set.
  SDL_RenderGetLogicalSize(renderer, &ow, &oh);
  if (ow <= 0 || oh <= 0) SDL_GetRendererOutputSize(renderer, &ow, &oh);
  if (ow <= 0 || oh <= 0) ow = 640, oh = 480;
  // Whole-number scaling keeps the glyph pixels even: a height of 1080 gives scale 2, a margin of
  // 16 and a volume bar of 64 x 480 at y 300.
  int s = oh / 480;
  s = s < 1 ? 1 : (s > 8 ? 8 : s);
  const int margin = 8 * s;
  const uint32_t* px = nullptr;
  int w = 0, h = 0;
  if (host_osd_image(&px, &w, &h)) copy_to(renderer, s_sdl.text, px, w, h, SDL_Rect{margin, margin, w * s, h * s});
  if (host_osd_volume_image(&px, &w, &h)) {
    int y = (oh - h * s) / 2;
    if (y < margin) y = margin;
    copy_to(renderer, s_sdl.volume, px, w, h, SDL_Rect{ow - margin - w * s, y, w * s, h * s});
  }
  host_osd_present_done();
  const MenusHostServices* hs = menus_host_services();
  if (hs && hs->rewind_image && hs->rewind_image(hs->user, &px, &w, &h) && px) {
    const float slide = hs->rewind_slide ? hs->rewind_slide(hs->user) : 0.0f;
    const long long product = static_cast<long long>(h) * oh;
    // The strip height scales with the output relative to 480 lines: 96 rows at 1080 become 216. A
    // result below 8 rows falls back to the unscaled height.
    const int r = product < 3840 ? h : static_cast<int>(product / 480);
    // Slide 0 puts the strip just below the bottom edge and 1 shows it whole; 0.5 with 216 rows at
    // 1080 gives y 972.
    const int y = oh - static_cast<int>(static_cast<float>(r) * slide + 0.5f);
    copy_to(renderer, s_sdl.rewind, px, w, h, SDL_Rect{0, y, ow, r}, true);
  }
  if (psx_host_menu_overlay_image(&px, &w, &h) && px)
    copy_to(renderer, s_sdl.menu, px, w, h, SDL_Rect{0, 0, ow, oh});
}

// Call it while the renderer still exists, because SDL destroys a renderer's textures together
// with it. Calling it with nothing cached does no harm, and the next draw creates the textures
// again.
void host_osd_release_sdl(void) {
  for (SdlImage* img : {&s_sdl.text, &s_sdl.volume, &s_sdl.rewind, &s_sdl.menu})
    if (img->tex) SDL_DestroyTexture(img->tex);
  s_sdl = SdlCache{};
}

// Returns a copy made under the mutex into a thread-local string, so a later push cannot change
// it; the pointer holds until the same thread calls again.
const char* host_osd_message(void) {
  static thread_local std::string out;
  Osd& o = osd();
  expire_toast(o);
  std::lock_guard<std::mutex> lock(o.mu);
  out = o.active.load() ? o.msg : "";
  return out.c_str();
}

const char* host_osd_status(void) {
  static thread_local std::string out;
  Osd& o = osd();
  std::lock_guard<std::mutex> lock(o.mu);
  out = o.status_active.load() ? o.status : "";
  return out.c_str();
}

// Removes everything at once without asking for a present, as needs_clear is reset too. The volume
// level itself is kept.
void host_osd_clear(void) {
  Osd& o = osd();
  {
    std::lock_guard<std::mutex> lock(o.mu);
    o.msg[0] = o.status[0] = o.diag[0][0] = o.diag[1][0] = '\0';
  }
  o.active.store(0);
  o.status_active.store(0);
  o.diag_active.store(0);
  o.vol_active.store(0);
  o.needs_clear.store(0);
  o.img_dirty.store(1);
  o.status_dirty.store(1);
  o.diag_dirty.store(1);
  o.vol_dirty.store(1);
}

}  // extern "C"
