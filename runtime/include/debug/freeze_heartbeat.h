// The freeze watchdog: a thread that wakes every 100 ms, samples a fixed
// set of emulation counters without a lock, keeps the last 64 samples,
// rewrites psx_freeze_heartbeat.json in the working folder, and decides
// from the last two seconds whether the emulation is wedged. A wedge that
// the dump policy lets through gets a freeze dump
// ("psx_freeze_dump_<backend>_<epoch>_<seq>.json"); PSX_DUMP_AT_FRAME asks
// for one dump at a frame. The watchdog only observes: the emulation is
// never stopped or changed (a stack sample holds the emulation thread only
// while it walks its own stack).
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Starts the watchdog; the calling thread is the emulation thread it
// samples. backend (at most 31 characters kept; null or empty keeps
// "psx-runtime") names the heartbeat's "backend" and the dump files.
// Nonzero when the thread runs; 1 at once when it already runs; 0 when
// PSX_FREEZE_WATCHDOG begins with "0" (the watchdog stays off).
int freeze_heartbeat_start(const char* backend);
// Ends the thread (process shutdown) and waits for it.
void freeze_heartbeat_stop(void);
// The host's pause loops: 1 on entering, 0 on leaving. While paused the
// heartbeat goes on but nothing is classified. Returns the stored flag.
int freeze_heartbeat_set_paused(int paused);
// The host's frame (its events, present and pacing): 1 on entering, 0 on
// leaving, on the emulation thread. The watchdog takes that time out of
// the guest's when it judges frame rates: a host that presents slowly is
// no frozen guest.
void freeze_heartbeat_host_frame(int inside);
// The one dump of the fatal stop (kind "fatal"), written on the calling
// thread; nothing after the first call.
void freeze_heartbeat_fatal_dump(const char* reason);
// The "cpu", "scratchpad" and "ram_peeks" members into buf; the length.
size_t hb_format_cpu_scratchpad(char* buf, size_t size);

// ---- For tests and tools ----
// One heartbeat on the calling thread, as the watchdog takes it.
void freeze_heartbeat_tick(void);
// The clock of "wall" and of dump names (seconds); null: the system's.
void freeze_heartbeat_set_clock(long long (*epoch_seconds)(void));
// The monotonic clock (milliseconds) of the samples and of the host's
// frame; null: the system's.
void freeze_heartbeat_set_mono_clock(uint64_t (*milliseconds)(void));
// The kind of the last classification (0 healthy).
int freeze_heartbeat_last_kind(void);
// Forgets everything: ring, counters, policy, the parsed frame request and
// the fatal dump's latch.
void freeze_heartbeat_reset(void);
// The calling thread becomes the emulation thread the dumps' stack samples
// walk (what start-up records when it starts the thread); for runs that
// take their heartbeats on a thread of their own. 1 done.
int freeze_heartbeat_set_main_thread(void);

#ifdef __cplusplus
}
#endif
