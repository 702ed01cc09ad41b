// Screenshots of the composed window. A single request reads the frame
// and writes it at once; a burst reads one frame per swap into memory so
// that the files hold consecutive presents, then writes them all. A burst
// whose window changes size, or that would pass the byte cap, ends early:
// the frames read are written and the request reports failure.
#include "gl/gl_screenshot.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "config/env_switches.h"
#include "gl/gl_renderer.h"

namespace {

struct Burst {
  int length = -1;  // -1 switches not read yet
  bool generated_only = false;
  std::vector<std::vector<uint8_t>> frames;
  int w = 0, h = 0;
  std::string path;
  size_t bytes = 0;
  bool running = false;
};
Burst s_b;

// One composed frame as RGB rows; empty when it cannot be had.
std::vector<uint8_t> read_frame(int* w, int* h) {
  gl_renderer_window_size(w, h);
  std::vector<uint8_t> rgb;
  if (*w <= 0 || *h <= 0) return rgb;
  const size_t n = static_cast<size_t>(*w) * static_cast<size_t>(*h) * 3;
  try {
    rgb.resize(n);
  } catch (const std::bad_alloc&) {
    return {};
  }
  if (!gl_renderer_read_window_rgb(rgb.data(), static_cast<int>(n), w, h)) rgb.clear();
  return rgb;
}

void finish_burst(const GlShotHost* host) {
  bool ok = static_cast<int>(s_b.frames.size()) == s_b.length;
  for (size_t i = 0; i < s_b.frames.size(); ++i) {
    char name[600];
    std::snprintf(name, sizeof name, "%s_%02d_%c_f%llu.png", s_b.path.c_str(), static_cast<int>(i), 'r', 0ull);
    if (!host->write_rgb(name, s_b.frames[i].data(), s_b.w, s_b.h)) ok = false;
  }
  s_b.frames.clear();
  s_b.bytes = 0;
  s_b.running = false;
  host->done(ok ? 1 : 0);
}

}  // namespace

extern "C" {

int gl_shot_burst_length(const char* value) {
  if (!value || !*value) return 0;
  char* end = nullptr;
  const long n = std::strtol(value, &end, 10);
  if (end == value || n <= 0) return 0;
  return n > 240 ? 240 : static_cast<int>(n);
}

void gl_renderer_serve_screenshots(const GlShotHost* host) {
  if (!host || !host->take || !host->done || !host->write_rgb) return;
  if (s_b.length < 0) {
    s_b.length = gl_shot_burst_length(psx_env_value(PSX_ENV_PRESENT_SHOT_BURST));
    s_b.generated_only = psx_env_on(psx_env_value(PSX_ENV_PRESENT_SHOT_GENERATED)) != 0;
  }
  char path[512];
  if (s_b.length == 0) {
    if (s_b.generated_only || !host->take(path, sizeof path)) return;
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = read_frame(&w, &h);
    host->done(!rgb.empty() && host->write_rgb(path, rgb.data(), w, h) ? 1 : 0);
    return;
  }
  if (!s_b.running) {
    if (!host->take(path, sizeof path)) return;
    int w = 0, h = 0;
    std::vector<uint8_t> rgb = read_frame(&w, &h);
    if (rgb.empty()) {
      host->done(0);
      return;
    }
    s_b.running = true;
    s_b.path = path;
    s_b.w = w, s_b.h = h;
    s_b.bytes = rgb.size();
    s_b.frames.clear();
    s_b.frames.push_back(std::move(rgb));
  } else {
    int w = 0, h = 0;
    gl_renderer_window_size(&w, &h);
    const size_t need = static_cast<size_t>(w > 0 ? w : 0) * static_cast<size_t>(h > 0 ? h : 0) * 3;
    std::vector<uint8_t> rgb;
    if (w == s_b.w && h == s_b.h && s_b.bytes + need <= static_cast<size_t>(kGlShotBurstBytes))
      rgb = read_frame(&w, &h);
    if (rgb.empty() || w != s_b.w || h != s_b.h) {
      finish_burst(host);  // ended early
      return;
    }
    s_b.bytes += rgb.size();
    s_b.frames.push_back(std::move(rgb));
  }
  if (static_cast<int>(s_b.frames.size()) >= s_b.length) finish_burst(host);
}

int gl_renderer_shot_burst_frames(void) { return s_b.running ? static_cast<int>(s_b.frames.size()) : 0; }

}  // extern "C"
