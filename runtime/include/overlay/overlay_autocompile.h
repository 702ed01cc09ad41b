// The background overlay compiler, the code provider through which the
// host frame, autocapture and the debug server reach it, the choice of the
// compiler tier, and autocapture.
//
// The compiler runs one child at a time from an argument vector (never a
// shell), reads its output line by line (PSX_SHARD_RESULT, "SHARD FAIL [",
// COMPILE ERROR and PSX_SHARD_PUBLISHED lines), prepares every published
// shard on a thread of its own and commits it into the loader on the
// emulation thread, so new native code becomes active while the compiler is
// still running. Failed runs back off exponentially.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#include <string>
#include <vector>
extern "C" {
#endif

typedef struct CodeProvider {
  const char* name;
  int (*configured)(void);
  int (*request)(void);
  int (*busy)(void);
  void (*poll)(void);
} CodeProvider;

void autocompile_configure(const char* command, const char* working_dir);
void autocompile_set_cache_paths(const char* cache_dir, const char* captures);
int autocompile_configured(void);
int autocompile_request(void);
int autocompile_busy(void);
void autocompile_poll_main(void);
void autocompile_shutdown(void);
int autocompile_session_set_interpreted(int on);
int autocompile_session_interpreted_sealed(void);
// 0 idle, 1 running, 2 done (not yet collected).
int autocompile_state(void);
// A run longer than this is ended as hung (default 600 s).
void autocompile_set_time_limit_ms(uint64_t ms);
// The millisecond clock of the back-off (tests; null: the monotonic clock).
void autocompile_set_clock(uint64_t (*now_ms)(void));
void autocompile_get_totals(uint32_t* runs, uint32_t* fails, uint32_t* consecutive_fails, uint64_t* retry_not_before_ms,
                            uint32_t* rescans, int* last_exit);
void autocompile_get_publish_stats(uint32_t* parse_fail, uint32_t* load_fail, uint32_t* drops, uint32_t* prepared);
int autocompile_status_json(char* buf, size_t size);
// The report object of crash and exit reports: run totals, units, the named
// failure classes and the output tail; the compiler's lock is only tried
// ("consistent" says whether it was had). "{}" (2) when it does not fit.
int autocompile_report_json(char* buf, size_t size);
// Diagnostics of the setup (first reason recorded stays).
int autocompile_check_toolchain_hash(const char* include_dir, uint32_t runtime_hash);
int autocompile_toolchain_available(void);
const char* autocompile_degraded_reason(void);
// Forgets configuration, totals and the degraded reason (tests).
void autocompile_reset(void);

// Backend tier: 1 gcc, 3 tcc.
int overlay_backend_resolve(const char* requested, int gcc_available);
const char* overlay_backend_name(int id);
int overlay_backend_active(void);

const CodeProvider* code_provider_init(const char* requested, int gcc_available);
const CodeProvider* code_provider_active(void);
int code_provider_session_seal_interpreted(void);
int code_provider_session_end_interpreted(void);
int code_provider_session_interpreted_sealed(void);

// Autocapture: once per host frame, before the provider's poll.
void overlay_autocapture_tick(void);
void overlay_autocapture_set_enabled(int on);
void overlay_autocapture_shutdown(void);
void overlay_autocapture_get_status(uint32_t* enabled, uint32_t* triggers, uint64_t* last_delta);
void overlay_autocapture_get_futility(uint32_t* backoff, uint32_t* futile);
// Which gate holds autocapture: the capture store active, the write state
// (0 idle, 1 writing, 2 written), a write job and its retries, a capture
// waiting for the code provider and the provider's refused attempts.
void overlay_autocapture_get_gates(int* capture_active, int* write_state, int* write_job_pending,
                                   uint32_t* write_job_attempts, int* provider_pending, uint32_t* provider_attempts);
uint64_t overlay_autocapture_last_insns_delta(void);
const char* overlay_autocapture_gate_name(void);
uint64_t overlay_autocapture_ms_since_sample(void);
// The frame and millisecond clocks of autocapture (tests; null: the host
// frame counter and the monotonic clock).
void overlay_autocapture_set_clocks(uint64_t (*frame)(void), uint64_t (*now_ms)(void));
void overlay_autocapture_reset(void);

#ifdef __cplusplus
}

// Splits a command line into words: blanks separate, double quotes group
// (no escapes, as the start-up worker writes every path). 0 for an
// unterminated quote or no words.
int autocompile_split_command(const char* command, std::vector<std::string>* words);
#endif
