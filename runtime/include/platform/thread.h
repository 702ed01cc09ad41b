// Threads, locks, condition variables and events of the host.
//
// A flat interface over the C++ standard library. Every object is created
// by its _create function (null when the system refuses), used through its
// pointer and released by its _destroy function; none may be destroyed
// while another thread still uses it.
#pragma once

#include <cstdint>

struct PlatThread;
struct PlatMutex;
struct PlatRwLock;
struct PlatCond;
struct PlatEvent;

typedef void (*PlatThreadFn)(void* arg);

// Starts fn(arg) on a new thread. The name (may be null) is shown by
// debuggers and cut to 15 bytes. Null when the thread could not start.
PlatThread* plat_thread_create(PlatThreadFn fn, void* arg, const char* name);
// Waits for the thread to end and releases it: 1 joined, 0 failed (a null
// thread, or a thread joining itself; nothing is released then).
int plat_thread_join(PlatThread* thread);
// A number that identifies the calling thread while it runs.
uint64_t plat_thread_current_id(void);
void plat_thread_yield(void);
// Lowers the calling thread's scheduling priority below the other threads
// of the program (work that may wait: warming caches). 1 done, 0 refused.
int plat_thread_set_background(void);

// Mutex, not recursive.
PlatMutex* plat_mutex_create(void);
void plat_mutex_destroy(PlatMutex* mutex);
void plat_mutex_lock(PlatMutex* mutex);
// 1 taken, 0 held elsewhere.
int plat_mutex_try_lock(PlatMutex* mutex);
void plat_mutex_unlock(PlatMutex* mutex);

// Reader/writer lock: many readers or one writer.
PlatRwLock* plat_rwlock_create(void);
void plat_rwlock_destroy(PlatRwLock* lock);
void plat_rwlock_lock_shared(PlatRwLock* lock);
void plat_rwlock_unlock_shared(PlatRwLock* lock);
void plat_rwlock_lock(PlatRwLock* lock);
void plat_rwlock_unlock(PlatRwLock* lock);

// Condition variable used with a PlatMutex that the caller holds.
PlatCond* plat_cond_create(void);
void plat_cond_destroy(PlatCond* cond);
void plat_cond_wait(PlatCond* cond, PlatMutex* mutex);
// 1 woken (possibly spuriously), 0 the time limit passed.
int plat_cond_wait_ms(PlatCond* cond, PlatMutex* mutex, uint32_t timeout_ms);
void plat_cond_signal(PlatCond* cond);
void plat_cond_broadcast(PlatCond* cond);

// Event: a flag that threads wait for. A manual-reset event stays set until
// plat_event_reset; an auto-reset event releases one waiter and clears.
PlatEvent* plat_event_create(int manual_reset, int initially_set);
void plat_event_destroy(PlatEvent* event);
void plat_event_set(PlatEvent* event);
void plat_event_reset(PlatEvent* event);
// timeout_ms < 0 waits without limit. 1 the event was set, 0 time limit.
int plat_event_wait(PlatEvent* event, int64_t timeout_ms);
