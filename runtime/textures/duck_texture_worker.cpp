// The worker thread of a DuckStation-layout pack: it decodes replacement
// images on request within a byte budget and writes dumped textures as PNG
// files, dumps first, so that neither runs on the rendering thread. A dump
// goes to a fresh ".partial-N" file beside its target and is moved into
// place only when nothing exists there: a file is never replaced.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <new>
#include <system_error>

#include "base/png_writer.h"
#include "duck_texture_internal.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "textures/texture_image_decode.h"

namespace fs = std::filesystem;

namespace {

using duck_tex::Decode;
using duck_tex::Dump;
using duck_tex::Image;
using duck_tex::Worker;

constexpr size_t kDecodeQueueMax = 32;
constexpr size_t kUnpinnedMax = 512;

// Serialises PNG encoding across the workers of all packs.
std::mutex& png_writer_mutex() {
  static std::mutex* m = new std::mutex;  // never destroyed: workers may outlive static teardown
  return *m;
}

// Names temporary dump files; shared by all packs so names never collide.
std::atomic<uint64_t>& dump_sequence() {
  static std::atomic<uint64_t> seq{uint64_t(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count())};
  return seq;
}

struct Holder {
  std::shared_ptr<const Image> image;
};

// Under the lock: the unpinned record with the smallest last use among
// those `pick` accepts; end() when there is none.
template <class Pick>
std::unordered_map<uint64_t, Decode>::iterator oldest(Worker& w, Pick pick) {
  auto victim = w.decodes.end();
  for (auto it = w.decodes.begin(); it != w.decodes.end(); ++it) {
    if (it->second.pinned || !pick(it->second)) continue;
    if (victim == w.decodes.end() || it->second.last_use < victim->second.last_use) victim = it;
  }
  return victim;
}

void drop(Worker& w, std::unordered_map<uint64_t, Decode>::iterator it) {
  if (it->second.image) w.decoded_bytes -= it->second.image->rgba.size();
  w.decodes.erase(it);
}

// Under the lock: evicts ready images, least recently used first, until
// `incoming` more bytes fit the budget or nothing is left to evict.
void evict_for_room(Worker& w, uint64_t incoming) {
  while (w.decode_budget < w.decoded_bytes + incoming) {
    auto victim = oldest(w, [](const Decode& d) { return d.state == duck_tex::kReady; });
    if (victim == w.decodes.end()) return;
    ++w.decode_evictions;
    drop(w, victim);
  }
}

std::shared_ptr<const Image> decode_path(const std::string& path, uint64_t budget) {
  std::vector<uint8_t> bytes;
  if (!duck_tex::read_image_file(path, bytes)) return nullptr;
  DecodedTextureImage decoded;
  std::string error;
  if (!texture_image_decode(bytes.data(), bytes.size(), budget, decoded, error)) return nullptr;
  auto image = std::make_shared<Image>();
  image->rgba = std::move(decoded.rgba);
  image->width = uint32_t(decoded.width);
  image->height = decoded.height;
  return image;
}

void decode_job(Worker& w, std::unique_lock<std::mutex>& lock) {
  const uint64_t entry = w.decode_queue.front();
  w.decode_queue.pop_front();
  auto it = w.decodes.find(entry);
  if (it == w.decodes.end()) return;
  it->second.state = duck_tex::kDecoding;
  const std::string path = it->second.path;
  const uint64_t budget = w.decode_budget;
  lock.unlock();
  std::shared_ptr<const Image> image;
  try {
    image = decode_path(path, budget);
  } catch (...) {
    image.reset();
  }
  lock.lock();
  it = w.decodes.find(entry);
  if (it == w.decodes.end()) return;
  if (image) {
    const uint64_t size = image->rgba.size();
    // The record itself is queued-state and never picked by the eviction.
    evict_for_room(w, size);
    it = w.decodes.find(entry);
    if (w.decoded_bytes + size <= w.decode_budget) {
      w.decoded_bytes += size;
      it->second.image = std::move(image);
      ++w.decoded_images;
      it->second.state = duck_tex::kReady;
      it->second.last_use = ++w.use_tick;
      return;
    }
  }
  it->second.state = duck_tex::kFailed;
}

void decode_job_told(Worker& w, std::unique_lock<std::mutex>& lock) {
  decode_job(w, lock);
  w.wake.notify_all();  // whoever waits for a result
}

// Writes one dump; an empty text on success or when the target exists.
std::string write_dump(const Dump& d) {
  std::error_code ec;
  fs::create_directories(d.path.parent_path(), ec);
  if (ec) return "cannot create texture dump directory: " + ec.message();
  const fs::file_type there = fs::symlink_status(d.path, ec).type();
  if (there != fs::file_type::not_found && there != fs::file_type::none) return {};
  const uint64_t n = ++dump_sequence();
  fs::path temp = d.path;
  temp += ".partial-" + std::to_string(n);
  // "x": created exclusively, never through a file or link already there.
  FILE* f = std::fopen(temp.c_str(), "wbx");
  if (!f) return "cannot create temporary texture dump PNG";
  int ok;
  {
    std::lock_guard<std::mutex> png(png_writer_mutex());
    ok = png_write_channels(f, d.image->rgba.data(), int(d.image->width), int(d.image->height), 4);
  }
  if (std::fclose(f) != 0) ok = 0;
  std::string failure;
  if (!ok) failure = "cannot write texture dump PNG";
  else if (plat_file_rename_noreplace(temp.c_str(), d.path.c_str()) < 0) failure = "cannot publish texture dump PNG";
  fs::remove(temp, ec);
  return failure;
}

void dump_job(Worker& w, std::unique_lock<std::mutex>& lock) {
  Dump d = std::move(w.dump_queue.front());
  w.dump_queue.pop_front();
  w.busy = true;
  w.wake.notify_all();
  lock.unlock();
  std::string failure;
  try {
    failure = write_dump(d);
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "texture dump allocation failed";
  }
  lock.lock();
  if (!failure.empty()) w.worker_text = failure;
  w.busy = false;
  w.queued_dump_bytes -= d.image->rgba.size();
  lock.unlock();
  d.image.reset();
  w.wake.notify_all();
  lock.lock();
}

void worker_main(void* arg) {
  Worker& w = *static_cast<Worker*>(arg);
  plat_thread_set_background();
  std::unique_lock<std::mutex> lock(w.mutex);
  for (;;) {
    if (!w.dump_queue.empty()) {
      dump_job(w, lock);
    } else if (w.stop) {
      return;  // queued decodes are abandoned
    } else if (!w.decode_queue.empty()) {
      decode_job_told(w, lock);
    } else {
      w.wake.wait(lock);
    }
  }
}

std::atomic<int> g_fail_start{0};

}  // namespace

namespace duck_tex {

bool read_image_file(const std::string& path, std::vector<uint8_t>& bytes) {
  // Sized by the file itself: one buffer of the file's length, never the
  // 64 MiB limit. Only regular files (a FIFO must not block the read).
  bytes.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  struct stat st;
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            uint64_t(st.st_size) <= kTextureImageMaxEncoded;
  try {
    if (ok) bytes.resize(size_t(st.st_size));
  } catch (const std::bad_alloc&) {
    ok = false;
  }
  size_t got = 0;
  while (ok && got < bytes.size()) {
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) ok = false;
    else got += size_t(n);
  }
  // A file that grew while it was read is not taken.
  char extra;
  if (ok && ::read(fd, &extra, 1) != 0) ok = false;
  ::close(fd);
  if (!ok) std::vector<uint8_t>().swap(bytes);
  return ok;
}

bool start_worker(Worker& w) {
  if (w.started) return true;
  PlatThread* t = g_fail_start.load() ? nullptr : plat_thread_create(worker_main, &w, "ducktex-worker");
  if (!t) return false;
  w.thread = t;
  w.started = true;
  return true;
}

void stop_worker(Worker& w) {
  PlatThread* t = nullptr;
  {
    std::lock_guard<std::mutex> lock(w.mutex);
    w.stop = true;
    t = w.thread;
    w.thread = nullptr;
  }
  w.wake.notify_all();
  if (t) plat_thread_join(t);
}

void fail_worker_start_for_test(int fail) { g_fail_start.store(fail); }

}  // namespace duck_tex

int duck_texture_pack_request_decode(DuckTexturePack* pack, uint64_t entry) {
  if (!pack || entry == 0 || entry > pack->entries.size() || pack->entries[entry - 1].ambiguous) return -1;
  Worker& w = pack->worker;
  try {
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.decodes.find(entry);
    if (it != w.decodes.end()) {
      it->second.last_use = ++w.use_tick;
      return it->second.state == duck_tex::kReady ? 1 : it->second.state == duck_tex::kFailed ? -1 : 0;
    }
    if (w.decode_budget == 0) return -1;
    if (w.decode_queue.size() >= kDecodeQueueMax) return 0;
    if (w.decodes.size() - w.pinned_count >= kUnpinnedMax) {
      auto victim = oldest(w, [](const Decode& d) { return d.state >= duck_tex::kReady; });
      if (victim == w.decodes.end()) return 0;
      drop(w, victim);
    }
    if (!duck_tex::start_worker(w)) {
      // Nothing would ever decode it: fail what waits, and let a later
      // request try to start the thread again.
      for (uint64_t e : w.decode_queue) {
        auto q = w.decodes.find(e);
        if (q != w.decodes.end()) q->second.state = duck_tex::kFailed;
      }
      w.decode_queue.clear();
      return -1;
    }
    Decode d;
    d.path = pack->entries[entry - 1].path;
    w.decodes.emplace(entry, std::move(d));
    try {
      w.decode_queue.push_back(entry);
    } catch (...) {
      w.decodes.erase(entry);
      throw;
    }
    w.wake.notify_all();  // the thread, not only another waiter
    return 0;
  } catch (...) {
    return -1;
  }
}

int duck_texture_pack_acquire_decoded(DuckTexturePack* pack, uint64_t entry, DuckTexturePixels* pixels) {
  if (!pixels) return -1;
  *pixels = DuckTexturePixels{};
  if (!pack) return -1;
  Worker& w = pack->worker;
  std::lock_guard<std::mutex> lock(w.mutex);
  auto it = w.decodes.find(entry);
  if (it == w.decodes.end()) return 0;
  if (it->second.state == duck_tex::kFailed) return -1;
  if (it->second.state != duck_tex::kReady) return 0;
  Holder* holder = new (std::nothrow) Holder;
  if (!holder) return -1;
  holder->image = it->second.image;
  it->second.last_use = ++w.use_tick;
  pixels->rgba = holder->image->rgba.data();
  pixels->width = holder->image->width;
  pixels->height = holder->image->height;
  pixels->stride = holder->image->width * 4;
  pixels->holder = holder;
  return 1;
}

void duck_texture_pixels_release(DuckTexturePixels* pixels) {
  if (!pixels) return;
  delete static_cast<Holder*>(pixels->holder);
  *pixels = DuckTexturePixels{};
}

void duck_texture_pack_set_decode_budget(DuckTexturePack* pack, uint64_t bytes) {
  if (!pack) return;
  std::lock_guard<std::mutex> lock(pack->worker.mutex);
  pack->worker.decode_budget = bytes;
  evict_for_room(pack->worker, 0);
}
