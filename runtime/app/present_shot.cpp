// Screenshot handshake and the confined file write.
//
// The path arrives from a debug client, so it is treated as outside input:
// it may only name a file below the screenshots folder, written without
// following any link planted there.
#include "app/present_shot.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/png_writer.h"
#include "platform/file.h"

namespace {

constexpr size_t kPathMax = 511;

std::mutex s_present_shot_mtx;
char s_present_shot_path[kPathMax + 1];
bool s_present_shot_pending = false;
std::atomic<int32_t> s_present_shot_ok{0};
std::atomic<int32_t> s_present_shot_seq{0};
std::atomic<int> s_refused{0};

std::mutex s_folder_mtx;
std::string s_folder = "screenshots";

// A path a request may name: below the folder and at most kPathMax long
// (a longer one is refused, never cut).
bool confined(const char* path) { return path && std::strlen(path) <= kPathMax && plat_path_stays_below(path); }

std::string folder() {
  std::lock_guard<std::mutex> lock(s_folder_mtx);
  return s_folder;
}

struct Picture {
  const uint8_t* rgb;
  int width, height;
};

int write_picture(FILE* f, void* context) {
  const Picture* p = static_cast<const Picture*>(context);
  return png_write_channels(f, p->rgb, p->width, p->height, 3);
}

}  // namespace

extern "C" {

int present_shot_request(const char* path) {
  if (s_refused.load(std::memory_order_relaxed)) return 0;
  if (!confined(path)) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  std::snprintf(s_present_shot_path, sizeof s_present_shot_path, "%s", path);
  s_present_shot_pending = true;
  return 1;
}

int present_shot_take(char* buf, int size) {
  if (!buf || size <= 0) return 0;
  std::lock_guard<std::mutex> lock(s_present_shot_mtx);
  if (!s_present_shot_pending) return 0;
  std::snprintf(buf, static_cast<size_t>(size), "%s", s_present_shot_path);
  s_present_shot_pending = false;
  return 1;
}

void present_shot_done(int ok) {
  // ok is stored first: a reader that sees the new sequence number reads
  // the outcome of that capture.
  s_present_shot_ok.store(ok != 0 ? 1 : 0, std::memory_order_release);
  s_present_shot_seq.fetch_add(1, std::memory_order_acq_rel);
}

int present_shot_seq(void) { return s_present_shot_seq.load(std::memory_order_acquire); }
int present_shot_ok(void) { return s_present_shot_ok.load(std::memory_order_acquire); }

void present_shot_set_folder(const char* folder) {
  std::lock_guard<std::mutex> lock(s_folder_mtx);
  s_folder = (folder && *folder) ? folder : "screenshots";
}

void present_shot_set_refused(int refused) { s_refused.store(refused != 0 ? 1 : 0); }

int present_shot_write_rgb(const char* path, const uint8_t* rgb, int width, int height) {
  if (!rgb || width <= 0 || height <= 0 || !confined(path)) return 0;
  Picture picture{rgb, width, height};
  return plat_file_write_below(folder().c_str(), path, write_picture, &picture);
}

}  // extern "C"
