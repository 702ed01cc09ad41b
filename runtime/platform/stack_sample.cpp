// Stack samples of another thread. Linux offers no way to stop a thread
// and read its registers from inside the process, so the sampler asks the
// thread itself: a real-time signal runs a handler on it that unwinds its
// own stack with backtrace() into a fixed buffer and says it is done. The
// thread is stopped only for that walk. The unwinder is warmed up when the
// handler is installed, so its first use does not load anything inside
// the signal.
#include "platform/stack_sample.h"

#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/thread.h"
#include "platform/time.h"

namespace {

constexpr int kMaxFrames = 128;

std::atomic<int> s_installed{0};
int s_signal = 0;

// One sample at a time: the sampler owns the request while busy is set.
std::atomic<int> s_busy{0};
std::atomic<uint32_t> s_generation{0};  // the request the handler answers
std::atomic<uint32_t> s_answered{0};    // the last request answered
void* s_frames[kMaxFrames + 4];
std::atomic<int> s_count{0};

void on_sample(int, siginfo_t*, void* context) {
  const int saved_errno = errno;
  const uint32_t gen = s_generation.load(std::memory_order_acquire);
  if (s_answered.load(std::memory_order_relaxed) != gen) {
    int n = backtrace(s_frames, kMaxFrames + 4);
    // Drop the handler's own frames: everything down to the interrupted
    // instruction, which the signal context names.
    void* pc = nullptr;
#if defined(__x86_64__)
    pc = reinterpret_cast<void*>(static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP]);
#else
    (void)context;
#endif
    int skip = 0;
    for (int i = 0; i < n; ++i)
      if (s_frames[i] == pc) {
        skip = i;
        break;
      }
    if (skip == 0 && n > 2) skip = 2;
    if (skip > 0) {
      std::memmove(s_frames, s_frames + skip, sizeof(void*) * static_cast<size_t>(n - skip));
      n -= skip;
    }
    s_count.store(n < 0 ? 0 : n, std::memory_order_relaxed);
    s_answered.store(gen, std::memory_order_release);
  }
  errno = saved_errno;
}

bool install() {
  if (s_installed.load(std::memory_order_acquire)) return true;
  static std::atomic<int> s_installing{0};
  int expected = 0;
  if (!s_installing.compare_exchange_strong(expected, 1)) {
    while (!s_installed.load(std::memory_order_acquire)) plat_thread_yield();
    return true;
  }
  void* warm[4];
  backtrace(warm, 4);
  s_signal = SIGRTMIN + 3;
  struct sigaction sa = {};
  sa.sa_sigaction = on_sample;
  sa.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&sa.sa_mask);
  const bool ok = sigaction(s_signal, &sa, nullptr) == 0;
  s_installed.store(ok ? 1 : 0, std::memory_order_release);
  if (!ok) s_installing.store(0);
  return ok;
}

}  // namespace

int plat_thread_ref_self(PlatThreadRef* out) {
  if (!out) return 0;
  out->handle = static_cast<uint64_t>(pthread_self());
  out->id = plat_thread_current_id();
  out->valid = install() ? 1 : 0;
  return out->valid;
}

int plat_thread_sample_stack(const PlatThreadRef* thread, uintptr_t* frames, int max) {
  if (!thread || !thread->valid || !frames || max <= 0) return 0;
  if (thread->id == plat_thread_current_id()) return 0;
  int expected = 0;
  if (!s_busy.compare_exchange_strong(expected, 1)) return 0;
  const uint32_t gen = s_generation.load() + 1;
  s_count.store(0);
  s_generation.store(gen, std::memory_order_release);
  int n = 0;
  if (pthread_kill(static_cast<pthread_t>(thread->handle), s_signal) == 0) {
    const uint64_t deadline = plat_mono_ns() + 200000000ull;
    while (s_answered.load(std::memory_order_acquire) != gen && plat_mono_ns() < deadline) plat_sleep_ns(50000);
    if (s_answered.load(std::memory_order_acquire) == gen) {
      n = s_count.load();
      if (n > max) n = max;
      if (n > kMaxFrames) n = kMaxFrames;
      for (int i = 0; i < n; ++i) frames[i] = reinterpret_cast<uintptr_t>(s_frames[i]);
    } else {
      // No answer: a late handler must not write into a newer sample.
      s_answered.store(gen, std::memory_order_release);
    }
  }
  s_busy.store(0, std::memory_order_release);
  return n;
}

int plat_symbolize(uintptr_t address, char* name, size_t name_size, uintptr_t* displacement, char* module,
                   size_t module_size, uintptr_t* module_base) {
  if (name && name_size) name[0] = '\0';
  if (module && module_size) module[0] = '\0';
  if (displacement) *displacement = 0;
  if (module_base) *module_base = 0;
  Dl_info info;
  if (dladdr(reinterpret_cast<void*>(address), &info) == 0) return 0;
  if (info.dli_sname && name && name_size) {
    std::strncpy(name, info.dli_sname, name_size - 1);
    name[name_size - 1] = '\0';
    if (displacement) *displacement = address - reinterpret_cast<uintptr_t>(info.dli_saddr);
  }
  if (info.dli_fname && module && module_size) {
    std::strncpy(module, info.dli_fname, module_size - 1);
    module[module_size - 1] = '\0';
  }
  if (module_base) *module_base = reinterpret_cast<uintptr_t>(info.dli_fbase);
  return 1;
}
