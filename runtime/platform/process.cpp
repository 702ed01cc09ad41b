// Child processes through posix_spawn, each in its own process group.
//
// The child is reaped only when it is released: until then its zombie keeps
// the process-group id reserved, so killing the group can never reach an
// unrelated process that was given a recycled id.
#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "platform/time.h"

// Starts child processes, collects their output through pipes and ends them together with their
// process group. plat_process_spawn returns a handle that holds the read ends of the pipes.
// plat_process_wait then alternates between looking at the child and draining those pipes into the
// handle's strings. The handle must be given up exactly once, through plat_process_release, which
// kills and reaps, or plat_process_detach, which does neither. plat_process_run does the whole
// sequence in one call, while plat_process_exec replaces the calling process instead.
extern char** environ;

struct PlatProcess {
  pid_t pid = -1;
  int out_fd = -1;
  int err_fd = -1;
  bool ended = false;  // the child has ended (not yet reaped)
  // The exit status, or the negated signal number: a child ended by SIGKILL gives -9. Meaningful
  // only once ended is set.
  int exit_code = -1;
  std::string out;
  std::string err;
};

namespace {

// The slot becomes -1 after closing, so cleanup can pass over the same descriptors again without
// closing a reused number.
void close_fd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Reads what is available from one pipe; closes it at end of file.
void drain(int* fd, std::string* sink) {
  if (*fd < 0) return;
  char buf[4096];
  for (;;) {
    // The descriptor must be non-blocking, or this loop would hang once the pipe is empty.
    ssize_t n = read(*fd, buf, sizeof buf);
    if (n > 0) {
      sink->append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Empty for now, but a writer still has the pipe open, so the descriptor is kept.
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    close_fd(fd);  // end of file or a hard error
    return;
  }
}

// Looks at the child without reaping it. 1 ended, 0 running, -1 error.
int check_ended(PlatProcess* p) {
  if (p->ended) return 1;
  siginfo_t si;
  std::memset(&si, 0, sizeof si);
  // WNOWAIT leaves the zombie in place, which keeps the process-group id reserved until release.
  if (waitid(P_PID, static_cast<id_t>(p->pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno == EINTR) return 0;
    return -1;
  }
  // With WNOHANG a child that is still running also gives success; only si_pid, left at zero,
  // tells the cases apart.
  if (si.si_pid == 0) return 0;
  p->ended = true;
  if (si.si_code == CLD_EXITED)
    p->exit_code = si.si_status;
  else
    p->exit_code = -si.si_status;
  return 1;
}

// Waits up to slice_ms for pipe data, reading it.
void pump(PlatProcess* p, int slice_ms) {
  struct pollfd fds[2];
  int n = 0;
  if (p->out_fd >= 0) fds[n++] = {p->out_fd, POLLIN, 0};
  if (p->err_fd >= 0) fds[n++] = {p->err_fd, POLLIN, 0};
  // A child can close its output and run on. Sleeping here keeps the wait loop from spinning.
  if (n == 0) {
    if (slice_ms > 0) {
      struct timespec ts = {0, static_cast<long>(slice_ms) * 1000000L};
      nanosleep(&ts, nullptr);
    }
    return;
  }
  int r = poll(fds, static_cast<nfds_t>(n), slice_ms);
  if (r <= 0) return;
  // Both pipes can be tried whichever one woke the poll, since an empty one returns at once. A
  // hang-up also gets here, and drain then closes that pipe.
  drain(&p->out_fd, &p->out);
  drain(&p->err_fd, &p->err);
}

}  // namespace

PlatProcess* plat_process_spawn(const std::vector<std::string>& argv, const PlatSpawnOptions* options,
                                std::string* error) {
  PlatSpawnOptions defaults;
  const PlatSpawnOptions& o = options ? *options : defaults;
  if (argv.empty() || argv[0].empty()) {
    if (error) *error = "empty argument vector";
    return nullptr;
  }
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  // These pointers borrow the text of argv, which has to stay unchanged until the spawn call
  // returns.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  int out_pipe[2] = {-1, -1};
  int err_pipe[2] = {-1, -1};
  // Merged stderr needs the stdout pipe even if stdout capture was not asked for; no second pipe
  // is made then.
  bool want_out = o.capture_stdout || o.merge_stderr;
  bool want_err = o.capture_stderr && !o.merge_stderr;
  auto close_pipes = [&] {
    for (int* fd : {&out_pipe[0], &out_pipe[1], &err_pipe[0], &err_pipe[1]}) close_fd(fd);
  };
  // Close-on-exec keeps the pipe ends out of other children, where a stray write end would hold
  // back end of file. The copies made by dup2 below do not carry the flag.
  if ((want_out && pipe2(out_pipe, O_CLOEXEC) != 0) || (want_err && pipe2(err_pipe, O_CLOEXEC) != 0)) {
    // The message is built before close_pipes, which could change errno.
    if (error) *error = std::string("pipe: ") + std::strerror(errno);
    close_pipes();
    return nullptr;
  }

  posix_spawn_file_actions_t fa;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&fa);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (want_out) posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 1);
  if (o.merge_stderr)
    posix_spawn_file_actions_adddup2(&fa, out_pipe[1], 2);
  else if (want_err)
    posix_spawn_file_actions_adddup2(&fa, err_pipe[1], 2);
  if (o.working_dir) posix_spawn_file_actions_addchdir_np(&fa, o.working_dir);
  // Own process group; default signal dispositions and an empty mask, so
  // the child does not inherit whatever the runtime blocked or ignored.
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  // The child's environment: the caller's, with the given entries put in
  // place of those of the same name.
  std::vector<std::string> env_text;
  std::vector<char*> env;
  char** envp = environ;
  if (o.environment) {
    for (char** e = environ; *e; ++e) {
      // An inherited entry gives way only to the same full name. For PATH=/bin n is 4: an added
      // PATH=/opt replaces it, while PATHX=1 does not, because its character 4 is X.
      const char* eq = std::strchr(*e, '=');
      const size_t n = eq ? size_t(eq - *e) : std::strlen(*e);
      bool replaced = false;
      for (const std::string& add : *o.environment)
        replaced = replaced || (add.size() > n && add[n] == '=' && add.compare(0, n, *e, n) == 0);
      if (!replaced) env_text.emplace_back(*e);
    }
    for (const std::string& add : *o.environment) env_text.push_back(add);
    // Pointers are taken only after env_text is complete; growing the vector could move the
    // strings and leave them dangling.
    for (std::string& e : env_text) env.push_back(e.data());
    env.push_back(nullptr);
    envp = env.data();
  }
  pid_t pid = -1;
  // The spawn calls return the error number instead of setting errno, hence strerror(rc) below.
  int rc = o.search_path ? posix_spawnp(&pid, args[0], &fa, &attr, args.data(), envp)
                         : posix_spawn(&pid, args[0], &fa, &attr, args.data(), envp);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    if (error) *error = std::string("posix_spawn ") + argv[0] + ": " + std::strerror(rc);
    close_pipes();
    return nullptr;
  }
  // The parent must drop its write ends, or the pipes would never reach end of file.
  close_fd(&out_pipe[1]);
  close_fd(&err_pipe[1]);

  PlatProcess* p = new (std::nothrow) PlatProcess;
  if (!p) {
    // Without a handle nobody could end or reap the child later, so both are done here.
    kill(-pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    close_pipes();
    if (error) *error = "out of memory";
    return nullptr;
  }
  p->pid = pid;
  p->out_fd = out_pipe[0];
  p->err_fd = err_pipe[0];
  for (int fd : {p->out_fd, p->err_fd})
    if (fd >= 0) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
  return p;
}

int plat_process_pid(const PlatProcess* process) { return process ? process->pid : -1; }

// Returns 1 when the child has ended, 0 at the time limit and -1 on error; a negative limit waits
// without end. Output is read while waiting because a child that fills a pipe would otherwise
// block and never end.
int plat_process_wait(PlatProcess* p, int64_t timeout_ms, int* exit_code) {
  if (!p) return -1;
  const uint64_t start = plat_mono_ms();
  for (;;) {
    int st = check_ended(p);
    if (st < 0) return -1;
    if (st == 1) {
      // Whatever the child wrote before it ended is in the pipes now; a
      // grandchild may keep them open, so take only what is there.
      drain(&p->out_fd, &p->out);
      drain(&p->err_fd, &p->err);
      if (exit_code) *exit_code = p->exit_code;
      return 1;
    }
    // The poll watches the pipes, not the child, so short slices bound how late its end is
    // noticed. With a limit of 25 ms and 18 elapsed, the slice is cut to 7.
    int slice = 10;
    if (timeout_ms >= 0) {
      uint64_t elapsed = plat_mono_ms() - start;
      if (elapsed >= static_cast<uint64_t>(timeout_ms)) return 0;
      uint64_t left = static_cast<uint64_t>(timeout_ms) - elapsed;
      if (left < static_cast<uint64_t>(slice)) slice = static_cast<int>(left);
    }
    pump(p, slice);
  }
}

// The reference points into the handle: it grows with later waits and dies with release or detach.
// The handle must not be null.
const std::string& plat_process_stdout(const PlatProcess* process) { return process->out; }
const std::string& plat_process_stderr(const PlatProcess* process) { return process->err; }

int plat_process_kill_group(PlatProcess* p) {
  if (!p || p->pid <= 0) return 0;
  return kill(-p->pid, SIGKILL) == 0 ? 1 : 0;
}

void plat_process_release(PlatProcess* p) {
  if (!p) return;
  if (p->pid > 0) {
    // The group is killed even if the child has already ended, so descendants still in it go too.
    // This must come before waitpid, which frees the id.
    kill(-p->pid, SIGKILL);
    while (waitpid(p->pid, nullptr, 0) < 0 && errno == EINTR) {
    }
  }
  close_fd(&p->out_fd);
  close_fd(&p->err_fd);
  delete p;
}

void plat_process_detach(PlatProcess* p) {
  if (!p) return;
  close_fd(&p->out_fd);
  close_fd(&p->err_fd);
  delete p;
}

// Returns 1 once the child was started, even if it then timed out or the wait failed; the result
// tells these apart.
int plat_process_run(const std::vector<std::string>& argv, const PlatSpawnOptions* options, int64_t timeout_ms,
                     PlatProcessResult* result, std::string* error) {
  PlatProcess* p = plat_process_spawn(argv, options, error);
  if (!p) return 0;
  int code = -1;
  int st = plat_process_wait(p, timeout_ms, &code);
  if (result) {
    result->timed_out = st == 0 ? 1 : 0;
    result->exit_code = st == 1 ? code : -1;
  }
  if (st == 0) {
    plat_process_kill_group(p);
    plat_process_wait(p, 1000, nullptr);  // collect the last output
  }
  if (result) {
    result->out = p->out;
    result->err = p->err;
  }
  if (st < 0 && error) *error = "waiting for the child failed";
  plat_process_release(p);
  return 1;
}

// Returns only on failure, since a successful execv replaces the program. The path is used as
// given, without a PATH search.
int plat_process_exec(const std::string& path, const std::vector<std::string>& argv, std::string* error) {
  if (path.empty() || argv.empty()) {
    if (error) *error = "no program to start";
    return 0;
  }
  std::vector<char*> vec;
  vec.reserve(argv.size() + 1);
  for (const std::string& a : argv) vec.push_back(const_cast<char*>(a.c_str()));
  vec.push_back(nullptr);
  execv(path.c_str(), vec.data());
  if (error) *error = std::string("exec ") + path + ": " + std::strerror(errno);
  return 0;
}

int plat_process_counters(uint64_t* page_faults, uint64_t* read_bytes) {
  struct rusage u;
  const bool ok = getrusage(RUSAGE_SELF, &u) == 0;
  // ru_inblock counts 512-byte blocks whatever the file system's block size.
  if (page_faults) *page_faults = ok ? static_cast<uint64_t>(u.ru_minflt) + static_cast<uint64_t>(u.ru_majflt) : 0;
  if (read_bytes) *read_bytes = ok ? static_cast<uint64_t>(u.ru_inblock) * 512u : 0;
  return ok ? 1 : 0;
}

// The kernel counts only children that have been waited for, so a child's time appears here after
// its release, not while it runs.
uint64_t plat_process_children_cpu_ns(void) {
  struct rusage u {};
  if (getrusage(RUSAGE_CHILDREN, &u) != 0) return 0;
  auto ns = [](const struct timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1000000000ull + static_cast<uint64_t>(t.tv_usec) * 1000ull;
  };
  return ns(u.ru_utime) + ns(u.ru_stime);
}
