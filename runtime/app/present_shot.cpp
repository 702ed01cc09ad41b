// Screenshot handshake and the confined file write.
//
// The path arrives from a debug client, so it is treated as outside input:
// it may only name a file below the screenshots folder. Each folder below it
// is opened with O_NOFOLLOW and the file itself is created with O_NOFOLLOW
// relative to its folder, so a planted link cannot redirect the write.
#include "app/present_shot.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/png_writer.h"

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

// Splits a relative path into its components; false when it is absolute,
// empty, too long, or has a "." or ".." component.
bool split_confined(const char* path, std::vector<std::string>* parts) {
  if (!path || !*path || path[0] == '/') return false;
  size_t n = std::strlen(path);
  if (n > kPathMax) return false;
  std::string cur;
  for (size_t i = 0; i <= n; ++i) {
    char c = i < n ? path[i] : '/';
    if (c != '/') {
      cur.push_back(c);
      continue;
    }
    if (cur.empty()) continue;
    if (cur == "." || cur == "..") return false;
    if (parts) parts->push_back(cur);
    cur.clear();
  }
  if (path[n - 1] == '/') return false;  // names a folder, not a file
  return true;
}

int open_folder() {
  std::string folder;
  {
    std::lock_guard<std::mutex> lock(s_folder_mtx);
    folder = s_folder;
  }
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (mkdir(folder.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  return fd;
}

}  // namespace

extern "C" {

int present_shot_request(const char* path) {
  if (s_refused.load(std::memory_order_relaxed)) return 0;
  if (!split_confined(path, nullptr)) return 0;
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
  std::vector<std::string> parts;
  if (!rgb || width <= 0 || height <= 0 || !split_confined(path, &parts)) return 0;
  int dir = open_folder();
  if (dir < 0) return 0;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = openat(dir, parts[i].c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    close(dir);
    if (next < 0) return 0;
    dir = next;
  }
  const char* name = parts.back().c_str();
  int fd = openat(dir, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
  if (fd < 0) {
    close(dir);
    return 0;
  }
  // Only a regular file is written (O_NOFOLLOW already refused a link; a
  // FIFO or device opened for writing is refused here).
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    close(dir);
    return 0;
  }
  FILE* f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    unlinkat(dir, name, 0);
    close(dir);
    return 0;
  }
  int ok = png_write_channels(f, rgb, width, height, 3);
  if (std::fclose(f) != 0) ok = 0;
  if (!ok) unlinkat(dir, name, 0);
  close(dir);
  return ok;
}

}  // extern "C"
