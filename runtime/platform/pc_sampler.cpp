// The sampler thread sends SIGPROF to the target thread on an absolute
// schedule; the handler reads the interrupted instruction pointer from the
// signal's machine context. SIGPROF is otherwise unused by the program.
#include "platform/pc_sampler.h"

#include <pthread.h>
#include <signal.h>
#include <ucontext.h>

#include <atomic>
#include <cerrno>

#include "platform/thread.h"
#include "platform/time.h"

namespace {

std::atomic<PlatPcSampleFn> s_fn{nullptr};
std::atomic<int> s_running{0};
pthread_t s_target;
PlatThread* s_thread = nullptr;
uint64_t s_period_ns = 1000000;
bool s_handler_installed = false;

void on_sigprof(int, siginfo_t*, void* context) {
  const int saved = errno;
  const PlatPcSampleFn fn = s_fn.load(std::memory_order_acquire);
  if (fn && context) {
    const ucontext_t* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
    fn(static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]));
#elif defined(__aarch64__)
    fn(static_cast<uintptr_t>(uc->uc_mcontext.pc));
#else
    fn(0);
#endif
  }
  errno = saved;
}

void sampler_main(void*) {
  uint64_t due = plat_mono_ns() + s_period_ns;
  while (s_running.load(std::memory_order_acquire)) {
    plat_sleep_until_ns(due);
    due += s_period_ns;
    // After a long stall the schedule starts again from now instead of
    // firing the missed ticks back to back.
    const uint64_t now = plat_mono_ns();
    if (due + 10 * s_period_ns < now) due = now + s_period_ns;
    if (!s_running.load(std::memory_order_acquire)) break;
    pthread_kill(s_target, SIGPROF);
  }
}

}  // namespace

int plat_pc_sampler_start(PlatPcSampleFn fn, uint32_t period_us) {
  if (s_running.load()) return 1;
  if (!fn || period_us == 0) return 0;
  if (!s_handler_installed) {
    struct sigaction sa {};
    sa.sa_sigaction = on_sigprof;
    sa.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGPROF, &sa, nullptr) != 0) return 0;
    s_handler_installed = true;
  }
  s_target = pthread_self();
  s_period_ns = static_cast<uint64_t>(period_us) * 1000u;
  s_fn.store(fn, std::memory_order_release);
  s_running.store(1, std::memory_order_release);
  s_thread = plat_thread_create(sampler_main, nullptr, "psx-pc-sampler");
  if (!s_thread) {
    s_running.store(0);
    s_fn.store(nullptr);
    return 0;
  }
  return 1;
}

void plat_pc_sampler_stop(void) {
  if (!s_running.exchange(0)) return;
  plat_thread_join(s_thread);
  s_thread = nullptr;
}

int plat_pc_sampler_running(void) { return s_running.load(); }
