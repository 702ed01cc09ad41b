/*
 * Checks the thread, mutex, event, condition variable and reader-writer lock calls by letting real
 * threads meet on them. Shared data lives on each test's stack and is passed as the thread's
 * argument, so a test joins its threads before it reads the final result or destroys the locks.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/thread.h"

namespace {

// The value is a plain int, so it may be touched only with the mutex held while the adders run.
struct Counter {
  PlatMutex* mutex;
  int value = 0;
};

void add_many(void* arg) {
  auto* c = static_cast<Counter*>(arg);
  for (int i = 0; i < 10000; ++i) {
    plat_mutex_lock(c->mutex);
    ++c->value;
    plat_mutex_unlock(c->mutex);
  }
}

}  // namespace

TEST(PlatThread, MutexKeepsConcurrentIncrementsWhole) {
  Counter c{plat_mutex_create()};
  PlatThread* t[4];
  // Four threads adding 10000 each must give 40000; a lost update would leave less.
  for (auto& th : t) ASSERT_NE(th = plat_thread_create(add_many, &c, "adder"), nullptr);
  for (auto* th : t) EXPECT_EQ(plat_thread_join(th), 1);
  EXPECT_EQ(c.value, 40000);
  plat_mutex_destroy(c.mutex);
}

TEST(PlatThread, TryLockFailsWhileHeld) {
  PlatMutex* m = plat_mutex_create();
  plat_mutex_lock(m);
  // Starts at -1 so that a thread that never ran is not mistaken for a refused lock, which stores
  // 0.
  std::atomic<int> got{-1};
  struct Arg {
    PlatMutex* m;
    std::atomic<int>* got;
  } a{m, &got};
  PlatThread* t = plat_thread_create(
      [](void* p) {
        auto* a = static_cast<Arg*>(p);
        a->got->store(plat_mutex_try_lock(a->m));
      },
      &a, nullptr);
  plat_thread_join(t);
  EXPECT_EQ(got.load(), 0);
  plat_mutex_unlock(m);
  EXPECT_EQ(plat_mutex_try_lock(m), 1);
  plat_mutex_unlock(m);
  plat_mutex_destroy(m);
}

TEST(PlatThread, EventsManualAndAuto) {
  // The first argument chooses manual reset, the second whether the event starts out set.
  PlatEvent* manual = plat_event_create(1, 0);
  EXPECT_EQ(plat_event_wait(manual, 0), 0);
  plat_event_set(manual);
  EXPECT_EQ(plat_event_wait(manual, 0), 1);
  EXPECT_EQ(plat_event_wait(manual, 0), 1);  // stays set
  plat_event_reset(manual);
  EXPECT_EQ(plat_event_wait(manual, 5), 0);

  PlatEvent* autor = plat_event_create(0, 1);
  EXPECT_EQ(plat_event_wait(autor, 0), 1);
  EXPECT_EQ(plat_event_wait(autor, 0), 0);  // cleared by the first wait

  // Set from another thread wakes an unlimited wait.
  PlatThread* t = plat_thread_create([](void* e) { plat_event_set(static_cast<PlatEvent*>(e)); }, autor, "setter");
  // The setter may run before or after this wait begins; an auto event stays set until a wait
  // takes it, so both orders work.
  EXPECT_EQ(plat_event_wait(autor, -1), 1);
  plat_thread_join(t);
  plat_event_destroy(manual);
  plat_event_destroy(autor);
}

TEST(PlatThread, ConditionVariableHandsOverUnderTheMutex) {
  struct Shared {
    PlatMutex* m = plat_mutex_create();
    PlatCond* c = plat_cond_create();
    int stage = 0;
  } s;
  // The stage goes from 0 to 1 here and to 2 in the test. Both sides test it under the mutex
  // before they wait, so a broadcast sent before the other side waits is not missed.
  PlatThread* t = plat_thread_create(
      [](void* p) {
        auto* s = static_cast<Shared*>(p);
        plat_mutex_lock(s->m);
        s->stage = 1;
        plat_cond_broadcast(s->c);
        while (s->stage != 2) plat_cond_wait(s->c, s->m);
        plat_mutex_unlock(s->m);
      },
      &s, "cond");
  plat_mutex_lock(s.m);
  while (s.stage != 1) plat_cond_wait(s.c, s.m);
  s.stage = 2;
  plat_cond_signal(s.c);
  // This timed wait also gives up the mutex, which lets the thread see stage 2; it returns 0 when
  // its 1 ms runs out.
  EXPECT_EQ(plat_cond_wait_ms(s.c, s.m, 1), 0);  // nobody signals again
  plat_mutex_unlock(s.m);
  EXPECT_EQ(plat_thread_join(t), 1);
  plat_cond_destroy(s.c);
  plat_mutex_destroy(s.m);
}

TEST(PlatThread, ReaderWriterLockAdmitsReadersTogether) {
  PlatRwLock* l = plat_rwlock_create();
  plat_rwlock_lock_shared(l);
  std::atomic<int> reader_in{0};
  struct Arg {
    PlatRwLock* l;
    std::atomic<int>* in;
  } a{l, &reader_in};
  PlatThread* t = plat_thread_create(
      [](void* p) {
        auto* a = static_cast<Arg*>(p);
        plat_rwlock_lock_shared(a->l);  // would block forever if readers excluded each other
        a->in->store(1);
        plat_rwlock_unlock_shared(a->l);
      },
      &a, nullptr);
  // Joined while the test still holds its shared lock, so the thread can finish only if both
  // readers are let in.
  plat_thread_join(t);
  EXPECT_EQ(reader_in.load(), 1);
  plat_rwlock_unlock_shared(l);
  // The exclusive lock is granted only once both shared holds are given back.
  plat_rwlock_lock(l);
  plat_rwlock_unlock(l);
  plat_rwlock_destroy(l);
}

TEST(PlatThread, JoinRefusesNull) { EXPECT_EQ(plat_thread_join(nullptr), 0); }
