// On-screen display messages and the status line.
//
// Messages are drawn in the top-left corner with stb_easy_font's line font,
// newest last, over a dark backing so they read on any picture.
#include "menus/host_osd.h"

#include <SDL.h>
#include <stb/stb_easy_font.h>

#include <algorithm>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/time.h"

namespace {

constexpr size_t kTextMax = 255;
constexpr size_t kMessagesMax = 4;

struct Message {
  std::string text;
  uint64_t until_ms;
};

std::mutex s_mtx;
std::deque<Message> s_messages;
std::string s_status;
int s_volume = 100;

void expire(uint64_t now) {
  while (!s_messages.empty() && s_messages.front().until_ms <= now) s_messages.pop_front();
}

// The rectangles of one line at (x, y): first the dark backing, then the
// glyphs' strokes (stb_easy_font's quads at twice their size).
struct OsdRect {
  int x, y, w, h;
};
void line_rects(const std::string& text, int x, int y, std::vector<OsdRect>& out) {
  static std::vector<char> quads(64 * 1024);
  const int n = stb_easy_font_print(0.0f, 0.0f, const_cast<char*>(text.c_str()), nullptr, quads.data(),
                                    static_cast<int>(quads.size()));
  const int w = stb_easy_font_width(const_cast<char*>(text.c_str()));
  const int scale = 2;
  out.push_back(OsdRect{x - 4, y - 3, w * scale + 8, 7 * scale + 6});
  // Each quad is four vertices of 16 bytes: x, y, z as floats and a colour.
  const float* v = reinterpret_cast<const float*>(quads.data());
  for (int q = 0; q < n; ++q) {
    const float* a = v + q * 16;
    const float* c = a + 8;
    out.push_back(OsdRect{x + static_cast<int>(a[0]) * scale, y + static_cast<int>(a[1]) * scale,
                          static_cast<int>(c[0] - a[0]) * scale, static_cast<int>(c[1] - a[1]) * scale});
  }
}

// The shown lines (status first, then the messages), expired ones dropped.
std::vector<std::string> shown_lines() {
  std::vector<std::string> lines;
  std::lock_guard<std::mutex> lock(s_mtx);
  expire(plat_mono_ms());
  if (!s_status.empty()) lines.push_back(s_status);
  for (const Message& m : s_messages) lines.push_back(m.text);
  return lines;
}

// Every line's rectangles, from the top-left corner down; the line count.
size_t layout(std::vector<OsdRect>& rects, std::vector<size_t>& backs) {
  const std::vector<std::string> lines = shown_lines();
  int y = 12;
  for (const std::string& l : lines) {
    backs.push_back(rects.size());
    line_rects(l, 12, y, rects);
    y += 22;
  }
  return lines.size();
}

std::vector<uint32_t> s_image;

}  // namespace

extern "C" {

void host_osd_push(const char* text, int ms) {
  if (!text || !*text) return;
  std::string t(text);
  if (t.size() > kTextMax) t.resize(kTextMax);
  std::lock_guard<std::mutex> lock(s_mtx);
  const uint64_t now = plat_mono_ms();
  expire(now);
  s_messages.push_back(Message{t, now + static_cast<uint64_t>(ms > 0 ? ms : 2000)});
  if (s_messages.size() > kMessagesMax) s_messages.pop_front();
}

void host_osd_set_status(const char* text) {
  std::lock_guard<std::mutex> lock(s_mtx);
  s_status = text ? text : "";
  if (s_status.size() > kTextMax) s_status.resize(kTextMax);
}

const char* host_osd_message(void) {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(s_mtx);
  expire(plat_mono_ms());
  copy = s_messages.empty() ? std::string() : s_messages.back().text;
  return copy.c_str();
}

const char* host_osd_status(void) {
  static thread_local std::string copy;
  std::lock_guard<std::mutex> lock(s_mtx);
  copy = s_status;
  return copy.c_str();
}

void host_osd_clear(void) {
  std::lock_guard<std::mutex> lock(s_mtx);
  s_messages.clear();
  s_status.clear();
}

void host_osd_draw_sdl(SDL_Renderer* renderer) {
  if (!renderer) return;
  std::vector<OsdRect> rects;
  std::vector<size_t> backs;
  if (!layout(rects, backs)) return;
  SDL_SetRenderDrawBlendMode(renderer, SDL_BLENDMODE_BLEND);
  size_t next_back = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    const bool back = next_back < backs.size() && backs[next_back] == i;
    if (back) ++next_back;
    if (back) SDL_SetRenderDrawColor(renderer, 0, 0, 0, 160);
    else SDL_SetRenderDrawColor(renderer, 255, 255, 255, 255);
    const SDL_Rect r{rects[i].x, rects[i].y, rects[i].w, rects[i].h};
    SDL_RenderFillRect(renderer, &r);
  }
}

int host_osd_image(uint32_t** pixels, int* w, int* h) {
  if (pixels) *pixels = nullptr;
  if (w) *w = 0;
  if (h) *h = 0;
  std::vector<OsdRect> rects;
  std::vector<size_t> backs;
  if (!pixels || !w || !h || !layout(rects, backs)) return 0;
  int iw = 0, ih = 0;
  for (const OsdRect& r : rects) iw = std::max(iw, r.x + r.w), ih = std::max(ih, r.y + r.h);
  if (iw <= 0 || ih <= 0) return 0;
  s_image.assign(static_cast<size_t>(iw) * ih, 0);
  size_t next_back = 0;
  for (size_t i = 0; i < rects.size(); ++i) {
    const bool back = next_back < backs.size() && backs[next_back] == i;
    if (back) ++next_back;
    const uint32_t c = back ? 0xA0000000u : 0xFFFFFFFFu;
    const OsdRect& r = rects[i];
    for (int y = std::max(r.y, 0); y < std::min(r.y + r.h, ih); ++y)
      for (int x = std::max(r.x, 0); x < std::min(r.x + r.w, iw); ++x) {
        uint32_t& p = s_image[static_cast<size_t>(y) * iw + x];
        // Over the backing, which the text covers opaquely.
        p = back ? (p ? p : c) : c;
      }
  }
  *pixels = s_image.data();
  *w = iw;
  *h = ih;
  return 1;
}

int host_volume_get(void) { return s_volume; }

void host_volume_set(int volume) { s_volume = volume < 0 ? 0 : (volume > 100 ? 100 : volume); }

void host_volume_adjust(int delta) {
  host_volume_set(s_volume + delta);
  char text[32];
  std::snprintf(text, sizeof text, "Volume %d%%", s_volume);
  host_osd_push(text, 2000);
}

}  // extern "C"
