// A statistical profiler's clock: a sampler thread interrupts one target
// thread at a fixed period and hands the instruction pointer it was
// interrupted at to a callback. The callback runs in signal context on the
// target thread, so it may only do what a signal handler may (plain stores
// into memory it owns; no locks, no allocation, no stdio).
//
// Interrupted system calls of the target restart (the handler is installed
// with SA_RESTART) and the platform's sleeps wait for absolute deadlines, so
// a sample never shortens a wait.
#pragma once

#include <cstdint>

typedef void (*PlatPcSampleFn)(uintptr_t pc);

// Starts sampling the calling thread every period_us microseconds. Once
// per process until stopped: 1 started (or already running), 0 the signal
// or the thread could not be set up (nothing runs then).
int plat_pc_sampler_start(PlatPcSampleFn fn, uint32_t period_us);
// Ends the sampler thread (waits for it); the signal handler stays, idle.
void plat_pc_sampler_stop(void);
int plat_pc_sampler_running(void);
