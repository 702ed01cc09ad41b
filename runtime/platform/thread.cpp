// Threads, locks, condition variables and events on the C++ standard library.
#include "platform/thread.h"

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <thread>

// Wraps the standard library's threads and locks in heap-allocated handles behind plain functions.
// Creation gives null when memory or a thread cannot be had, so exceptions from starting or
// joining a thread stay inside. Handles are freed by their destroy functions, except that of a
// thread, which a successful join frees. The lock, condition and event operations do not check for
// null.
struct PlatThread {
  std::thread thread;
};
struct PlatMutex {
  std::mutex mutex;
};
struct PlatRwLock {
  std::shared_mutex lock;
};
struct PlatCond {
  std::condition_variable cond;
};
// A flag guarded by its own mutex. With manual_reset it stays set until plat_event_reset;
// otherwise the first waiter to get through clears it.
struct PlatEvent {
  std::mutex mutex;
  std::condition_variable cond;
  bool manual_reset = false;
  bool set = false;
};

PlatThread* plat_thread_create(PlatThreadFn fn, void* arg, const char* name) {
  if (!fn) return nullptr;
  PlatThread* t = new (std::nothrow) PlatThread;
  if (!t) return nullptr;
  try {
    // Starting a thread can throw. Only the pointer arg is copied, so what it points to must live
    // as long as fn uses it.
    t->thread = std::thread([fn, arg] { fn(arg); });
  } catch (...) {
    delete t;
    return nullptr;
  }
  if (name && *name) {
    // Linux allows 15 characters and a terminator and rejects longer names outright, so the name
    // is cut first.
    char short_name[16];
    std::strncpy(short_name, name, sizeof short_name - 1);
    short_name[sizeof short_name - 1] = '\0';
    pthread_setname_np(t->thread.native_handle(), short_name);
  }
  return t;
}

int plat_thread_join(PlatThread* thread) {
  if (!thread || !thread->thread.joinable()) return 0;
  // A thread cannot wait for its own end. On this and the other 0 results the handle is not freed.
  if (thread->thread.get_id() == std::this_thread::get_id()) return 0;
  try {
    thread->thread.join();
  } catch (...) {
    return 0;
  }
  delete thread;
  return 1;
}

uint64_t plat_thread_current_id(void) { return static_cast<uint64_t>(syscall(SYS_gettid)); }

void plat_thread_yield(void) { std::this_thread::yield(); }

// On Linux a thread's nice value is its own: raising it by 10 leaves the
// rest of the program where it was.
int plat_thread_set_background(void) {
  return setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10) == 0 ? 1 : 0;
}

PlatMutex* plat_mutex_create(void) { return new (std::nothrow) PlatMutex; }
void plat_mutex_destroy(PlatMutex* mutex) { delete mutex; }
void plat_mutex_lock(PlatMutex* mutex) { mutex->mutex.lock(); }
int plat_mutex_try_lock(PlatMutex* mutex) { return mutex->mutex.try_lock() ? 1 : 0; }
void plat_mutex_unlock(PlatMutex* mutex) { mutex->mutex.unlock(); }

PlatRwLock* plat_rwlock_create(void) { return new (std::nothrow) PlatRwLock; }
void plat_rwlock_destroy(PlatRwLock* lock) { delete lock; }
void plat_rwlock_lock_shared(PlatRwLock* lock) { lock->lock.lock_shared(); }
void plat_rwlock_unlock_shared(PlatRwLock* lock) { lock->lock.unlock_shared(); }
void plat_rwlock_lock(PlatRwLock* lock) { lock->lock.lock(); }
void plat_rwlock_unlock(PlatRwLock* lock) { lock->lock.unlock(); }

PlatCond* plat_cond_create(void) { return new (std::nothrow) PlatCond; }
void plat_cond_destroy(PlatCond* cond) { delete cond; }

// The caller must already hold the mutex. The temporary unique_lock adopts it, and release keeps
// its destructor from unlocking it. Wakeups can be spurious, so callers should test their
// condition in a loop.
void plat_cond_wait(PlatCond* cond, PlatMutex* mutex) {
  std::unique_lock<std::mutex> hold(mutex->mutex, std::adopt_lock);
  cond->cond.wait(hold);
  hold.release();  // the caller still holds the mutex
}

int plat_cond_wait_ms(PlatCond* cond, PlatMutex* mutex, uint32_t timeout_ms) {
  std::unique_lock<std::mutex> hold(mutex->mutex, std::adopt_lock);
  std::cv_status st = cond->cond.wait_for(hold, std::chrono::milliseconds(timeout_ms));
  hold.release();
  // 1 means only that the limit was not reached; the condition itself still has to be checked.
  return st == std::cv_status::no_timeout ? 1 : 0;
}

void plat_cond_signal(PlatCond* cond) { cond->cond.notify_one(); }
void plat_cond_broadcast(PlatCond* cond) { cond->cond.notify_all(); }

PlatEvent* plat_event_create(int manual_reset, int initially_set) {
  PlatEvent* e = new (std::nothrow) PlatEvent;
  if (!e) return nullptr;
  e->manual_reset = manual_reset != 0;
  e->set = initially_set != 0;
  return e;
}

void plat_event_destroy(PlatEvent* event) { delete event; }

void plat_event_set(PlatEvent* event) {
  {
    std::lock_guard<std::mutex> hold(event->mutex);
    event->set = true;
  }
  // A manual event lets every waiter through, so all are woken. An automatic one can be taken by a
  // single waiter, and setting it twice before a wait still lets only one through.
  if (event->manual_reset)
    event->cond.notify_all();
  else
    event->cond.notify_one();
}

void plat_event_reset(PlatEvent* event) {
  std::lock_guard<std::mutex> hold(event->mutex);
  event->set = false;
}

int plat_event_wait(PlatEvent* event, int64_t timeout_ms) {
  std::unique_lock<std::mutex> hold(event->mutex);
  auto ready = [event] { return event->set; };
  // The predicate is tested before sleeping, so an earlier set is not missed and a limit of 0 just
  // polls.
  if (timeout_ms < 0) {
    event->cond.wait(hold, ready);
  } else if (!event->cond.wait_for(hold, std::chrono::milliseconds(timeout_ms), ready)) {
    return 0;
  }
  // Cleared under the same lock that saw it set, so no second waiter can take it.
  if (!event->manual_reset) event->set = false;
  return 1;
}
