// The preload pool: a shared next-index counter handed out to up to the
// requested number of threads, the calling thread among them.
#include "textures/texture_preload.h"

#include "platform/thread.h"

namespace psx_texpreload {

namespace {

// Mode 1 makes item 0 throw; mode 2 acts as if the first extra thread could not be created.
int g_fault_mode = 0;
// A negative value means the system is asked.
int g_hw_threads_override = -1;

struct Pool {
  std::atomic<uint64_t> next{0};
  uint64_t count = 0;
  const std::function<void(uint64_t)>* work = nullptr;
  std::atomic<uint64_t> errors{0};
};

void work_loop(Pool& pool) {
  for (;;) {
    // The atomic step gives each index to one thread only; a thread stops when its number reaches
    // count.
    const uint64_t i = pool.next.fetch_add(1);
    if (i >= pool.count) return;
    try {
      if (g_fault_mode == 1 && i == 0) throw std::bad_alloc();
      (*pool.work)(i);
    } catch (...) {
      // A failed item is counted and the loop goes on. An exception leaving a thread's body would
      // end the process.
      pool.errors.fetch_add(1);
    }
  }
}

void thread_body(void* arg) { work_loop(*static_cast<Pool*>(arg)); }

}  // namespace

int& fault_mode() { return g_fault_mode; }

unsigned hardware_threads() {
  if (g_hw_threads_override >= 0) return static_cast<unsigned>(g_hw_threads_override);
  return std::thread::hardware_concurrency();
}

void set_hardware_threads_for_test(int count) { g_hw_threads_override = count; }

uint64_t run(uint64_t count, uint32_t workers, const std::function<void(uint64_t)>& work) {
  Pool pool;
  pool.count = count;
  pool.work = &work;
  const unsigned hw = hardware_threads();
  unsigned threads = 1;
  if (hw != 0) {
    threads = workers == 0 ? 1 : workers;
    if (threads > hw) threads = hw;
  }
  std::vector<PlatThread*> started;
  started.reserve(threads);
  // The caller is worker 0, so with 8 workers asked, 4 hardware threads and 2 items, one thread is
  // started.
  for (unsigned k = 1; k < threads && k < count; ++k) {
    if (g_fault_mode == 2 && k == 1) break;  // the system refused the thread
    PlatThread* t = plat_thread_create(thread_body, &pool, "texpreload");
    if (!t) break;
    started.push_back(t);
  }
  work_loop(pool);
  // The threads use pool and work, which must outlive them, so all are joined before returning.
  for (PlatThread* t : started) plat_thread_join(t);
  return pool.errors.load();
}

}  // namespace psx_texpreload
