// Child processes, started from an argument vector (never through a shell).
//
// Each child runs in a process group of its own, so that it and every
// process it starts can be ended together: releasing the child kills the
// whole group (SIGKILL) if anything of it still runs, then reaps the child.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PlatProcess;

struct PlatSpawnOptions {
  int capture_stdout = 1;          // standard output read through a pipe
  int capture_stderr = 1;          // standard error read through a pipe
  int merge_stderr = 0;            // standard error into the stdout pipe
  int search_path = 0;             // argv[0] looked up in PATH (posix_spawnp)
  const char* working_dir = nullptr;  // null: the caller's folder
  // "NAME=value" entries that replace or add to the inherited environment
  // (null: the caller's environment unchanged).
  const std::vector<std::string>* environment = nullptr;
};

// Starts argv[0] with argv (argv must not be empty). Uncaptured streams are
// inherited; standard input is /dev/null. Null on failure, with the reason
// in error (may be null).
PlatProcess* plat_process_spawn(const std::vector<std::string>& argv, const PlatSpawnOptions* options,
                                std::string* error);
int plat_process_pid(const PlatProcess* process);
// Waits at most timeout_ms (< 0: no limit) for the child to end, reading
// its pipes meanwhile. 1 ended, with exit_code (may be null) receiving the
// exit status, or minus the signal number when a signal ended it; 0 the
// time limit passed and the child still runs; -1 error.
int plat_process_wait(PlatProcess* process, int64_t timeout_ms, int* exit_code);
// Output read so far.
const std::string& plat_process_stdout(const PlatProcess* process);
const std::string& plat_process_stderr(const PlatProcess* process);
// Sends SIGKILL to the child's whole process group. 1 sent, 0 nothing left.
int plat_process_kill_group(PlatProcess* process);
// Kills the group, reaps the child, closes the pipes and frees.
void plat_process_release(PlatProcess* process);
// Lets the child run on by itself: closes the pipes and frees the record
// without signalling or reaping it (for a program that outlives the caller,
// which is about to end).
void plat_process_detach(PlatProcess* process);

struct PlatProcessResult {
  int exit_code = -1;   // as plat_process_wait; meaningless when timed_out
  int timed_out = 0;    // 1: the time limit passed and the group was killed
  std::string out;
  std::string err;
};
// Spawn, wait up to timeout_ms, kill the group at the limit, collect.
// 1 the child ran (ended or was killed at its limit), 0 it could not start.
int plat_process_run(const std::vector<std::string>& argv, const PlatSpawnOptions* options, int64_t timeout_ms,
                     PlatProcessResult* result, std::string* error);

// CPU time (user and system, nanoseconds) of every child this process has
// waited for so far; a benchmark reads it around a run.
uint64_t plat_process_children_cpu_ns(void);

// Replaces the running program with path started with argv (argv[0] is
// the name it sees); the process, its id and its open descriptors without
// close-on-exec stay. Returns only when the exec failed: 0, with the reason
// in error (may be null).
int plat_process_exec(const std::string& path, const std::vector<std::string>& argv, std::string* error);

// The calling process's page faults (minor and major) and the bytes it has
// read from storage, as the system counts them. 1 read, 0 the system did not
// answer (both outputs 0).
int plat_process_counters(uint64_t* page_faults, uint64_t* read_bytes);
