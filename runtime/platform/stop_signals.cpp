// Stop requests by signal. The handler only stores the signal number in a
// lock-free atomic; everything else happens on the emulation thread when it
// next looks (async-signal safety: no allocation, no stdio, no locks).
#include <signal.h>

#include <atomic>

#include "platform/signals.h"

namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

std::atomic<int> g_pending{0};
std::atomic<int> g_installed{0};
std::atomic<volatile int*> g_wake{nullptr};
static_assert(std::atomic<int>::is_always_lock_free, "the handler needs a lock-free flag");

void on_stop_signal(int sig) {
  int none = 0;
  if (g_pending.compare_exchange_strong(none, sig)) {
    if (volatile int* wake = g_wake.load()) *wake = 1;
    return;
  }
  // Asked twice: give up waiting for the orderly stop.
  signal(sig, SIG_DFL);
  raise(sig);
}

}  // namespace

int plat_stop_signals_install(volatile int* wake) {
  g_wake.store(wake);
  if (g_installed.exchange(1)) return 1;
  struct sigaction sa = {};
  sa.sa_handler = on_stop_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int sig : kStopSignals)
    if (sigaction(sig, &sa, nullptr) != 0) return 0;
  return 1;
}

int plat_stop_signal_pending(void) { return g_pending.load(std::memory_order_relaxed); }

const char* plat_stop_signal_name(int sig) {
  switch (sig) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    default: return "signal";
  }
}
