// The background overlay compiler. One child at a time, started from an
// argument vector in a process group of its own (so that ending it ends
// everything it started), with a private temporary folder inside the
// cache. A watch thread reads its output and recognises the line protocol;
// a prepare thread verifies and loads every published shard; the emulation
// thread commits one prepared shard per host frame and collects the run.
// A run that crashes, hangs past its time limit, prints garbage or reports
// failed units counts as failed and pauses the next one (1 s, 2 s, 4 s, ...
// 300 s); what it published and prepared is never half-committed.
#include "overlay/overlay_autocompile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>

#include "config/env_switches.h"
#include "overlay/overlay_loader.h"
#include "overlay/overlay_services.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "platform/time.h"

namespace {

// A command of exactly 8191 characters is accepted; a longer one is refused whole, since a cut
// argument list could name the wrong paths.
constexpr size_t kCmdCap = 8191;
// Counts the bytes of one output line without its line feed. The 1024th byte marks the line as
// overflowed, and then the whole line is dropped and counted as a parse failure.
constexpr size_t kLineCap = 1023;
constexpr size_t kTailCap = 8192;
constexpr size_t kPathCap = 767;
constexpr size_t kOutputCap = 16u << 20;  // more than this is garbage: the child is ended
// Failures of further classes still raise s_fail_lines and s_fail_unclassed, so the totals stay
// right when the named list is full.
constexpr int kClassCap = 8;

// One distinct text found between the brackets of "SHARD FAIL [...]". The first line and first
// error are kept as examples and later hits only raise the count. The list lives across runs until
// autocompile_reset.
struct FailureClass {
  std::string text, first_line, first_error;
  uint32_t count = 0;
};

// Holds the mutex for one scope. No path here takes it twice on one thread, so a function that
// locks, such as note_failure through its report, must be called with the lock released.
struct Lock {
  PlatMutex* m;
  explicit Lock(PlatMutex* mm) : m(mm) { plat_mutex_lock(m); }
  ~Lock() { plat_mutex_unlock(m); }
};

// Configuration.
std::vector<std::string> s_argv;
std::string s_cmd, s_cwd, s_cache_dir, s_captures;
// While nonzero, configure, cache path changes, requests and polling all return at once. It
// changes only when no run exists, so a poll that is turned away leaves no thread or shard behind.
int s_sealed = 0;
// Limit for one run, measured by the watch thread with the platform's monotonic clock, not with
// s_clock.
uint64_t s_time_limit_ms = 600000;
// Replaces the clock for the retry pause only; the time limit of a running child ignores it.
uint64_t (*s_clock)(void) = nullptr;

// Run state.
std::atomic<int> s_state{0};
std::atomic<int> s_exit_code{0};
PlatMutex* s_lock = nullptr;
PlatCond* s_cv = nullptr;
PlatThread *s_watch = nullptr, *s_prepare = nullptr;
PlatProcess* s_proc = nullptr;  // touched by the watch thread only while it runs
// s_tail holds the last raw bytes of output for reports; s_line holds the line still being
// assembled between two reads.
std::string s_tail, s_line;
bool s_line_overflow = false;
bool s_result_seen = false;
// Taken from the latest valid result line of the current run; fold_result adds them to the totals
// when the run is collected.
uint32_t s_ok = 0, s_failed = 0, s_skipped = 0;
std::vector<FailureClass> s_classes;
uint32_t s_fail_lines = 0, s_fail_unclassed = 0;
// Error text seen since the last failed unit, waiting for the "SHARD FAIL" line it will be
// attached to.
std::string s_pending_error;
bool s_error_open = false;
bool s_hung = false, s_flooded = false;

// Publish hand-over (under s_lock).
std::deque<std::string> s_raw;
// The single slot between the prepare thread, which fills it, and the emulation thread, which
// empties it. Whoever takes the pointer out must commit or discard it.
PreparedShard* s_ready = nullptr;
// s_preparing and s_committing cover a shard that has left s_raw or s_ready but is not finished,
// so that empty queues alone are never taken for a completed run. s_input_done means the watch
// thread will add no more paths.
bool s_preparing = false, s_committing = false, s_input_done = false, s_stop = false;
// s_load_fail counts both paths given up in preparation and commits that returned zero or less. A
// nonzero s_parse_fail or s_load_fail makes the whole run count as failed.
uint32_t s_parse_fail = 0, s_load_fail = 0, s_drops = 0, s_prepared = 0, s_prepare_retry = 0;
uint32_t s_prepare_fail = 0, s_prepare_giveup = 0, s_ready_highwater = 0;
uint64_t s_prepare_total_us = 0, s_prepare_max_us = 0, s_prepare_last_us = 0;

// Totals.
uint32_t s_runs = 0, s_fails = 0, s_consecutive = 0, s_rescans = 0, s_stopped_at_quit = 0;
// Time on the now_ms clock before which requests are refused; 0 means no pause.
uint64_t s_retry_not_before = 0;
uint32_t s_runs_with_result = 0, s_units_ok_total = 0, s_units_skipped_total = 0, s_fail_total = 0;

// Diagnostics.
std::string s_degraded;
bool s_reported_broken = false;
// -1 until the search path has been examined once, then the cached 0 or 1.
int s_toolchain_answer = -1;

uint64_t now_ms() { return s_clock ? s_clock() : plat_mono_ms(); }

// The attribute lets the compiler check the arguments against the format string, which a plain
// variadic function would not get.
void set_degraded(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// The first reason wins and stays until autocompile_reset, because later failures are often
// consequences of it. Text beyond 599 bytes is cut.
void set_degraded(const char* fmt, ...) {
  if (!s_degraded.empty()) return;
  char b[600];
  va_list ap;
  va_start(ap, fmt);
  std::vsnprintf(b, sizeof b, fmt, ap);
  va_end(ap);
  s_degraded = b;
}

void autocompile_report_broken_once();

bool blank(char c) { return c == ' ' || c == '\t'; }

// Text for a JSON string: quote and backslash escaped, line feed and tab as
// \n and \t, carriage returns dropped, other control bytes and every byte
// from 0x80 as \u00XX; stops before the result would pass cap bytes.
std::string json_escape_into(const std::string& in, size_t cap) {
  std::string out;
  for (unsigned char c : in) {
    char e[8];
    if (c == '"' || c == '\\') {
      e[0] = '\\';
      e[1] = static_cast<char>(c);
      e[2] = 0;
    } else if (c == '\n') {
      std::memcpy(e, "\\n", 3);
    } else if (c == '\t') {
      std::memcpy(e, "\\t", 3);
    } else if (c == '\r') {
      continue;
    } else if (c < 0x20 || c >= 0x80) {
      std::snprintf(e, sizeof e, "\\u%04x", c);
    } else {
      e[0] = static_cast<char>(c);
      e[1] = 0;
    }
    // Whole escapes are kept or dropped, so the text never ends inside one: with cap 5, "abcd"
    // followed by a line feed gives "abcd", as 4 + 2 passes 5. The longest escape is 6 bytes and
    // fits e with its terminator.
    if (out.size() + std::strlen(e) > cap) break;
    out += e;
  }
  return out;
}

std::string tail_of(const std::string& s, size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }

// Ready items: announced paths waiting and the prepared one (under s_lock).
uint32_t ready_count() { return static_cast<uint32_t>(s_raw.size()) + (s_ready ? 1u : 0u); }
// Call with the lock held after each addition, or the peak is missed.
void note_ready() {
  if (ready_count() > s_ready_highwater) s_ready_highwater = ready_count();
}

// "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u" then only blanks and
// NAME=DIGITS tokens.
bool parse_result(const char* p, uint32_t* ok, uint32_t* failed, uint32_t* skipped) {
  // Parsed into locals, so a rejected line leaves the caller's counters as they were.
  unsigned a = 0, b = 0, c = 0;
  int n = 0;
  // %n is not counted in sscanf's return value, so 3 means all numbers were read, and n tells
  // where the rest begins. "PSX_SHARD_RESULT ok=5 failed=1 skipped=2 ms=340" yields 5, 1 and 2.
  if (std::sscanf(p, "PSX_SHARD_RESULT ok=%u failed=%u skipped=%u%n", &a, &b, &c, &n) != 3 || n == 0) return false;
  p += n;
  while (*p) {
    if (*p == ' ' || *p == '\t' || *p == '\r') {
      ++p;
      continue;
    }
    const char* q = p;
    while (std::isalnum(static_cast<unsigned char>(*q)) || *q == '_') ++q;
    if (q == p || *q != '=') return false;
    ++q;
    const char* d = q;
    while (*q >= '0' && *q <= '9') ++q;
    // The digits must reach a blank, a carriage return or the end: "ms=340" passes, while "ms=3.4"
    // stops at the point and rejects the whole line.
    if (q == d || (*q && *q != ' ' && *q != '\t' && *q != '\r')) return false;
    p = q;
  }
  *ok = a;
  *failed = b;
  *skipped = c;
  return true;
}

// One complete line of the child's output (under s_lock).
void handle_line(const std::string& line) {
  size_t k = 0;
  while (k < line.size() && blank(line[k])) ++k;
  const char* t = line.c_str() + k;
  // Failure and error lines may be indented, hence t instead of line. "SHARD FAIL [link] x" gives
  // the class "link"; empty brackets are ignored.
  if (std::strncmp(t, "SHARD FAIL [", 12) == 0) {
    const char* e = std::strchr(t + 12, ']');
    if (e && e > t + 12) {
      s_fail_lines++;
      std::string cls(t + 12, size_t(e - (t + 12)));
      // Classes that agree in their first 31 characters are counted as one.
      if (cls.size() > 31) cls.resize(31);
      FailureClass* hit = nullptr;
      for (auto& c : s_classes)
        if (c.text == cls) hit = &c;
      if (hit) {
        hit->count++;
      } else if (int(s_classes.size()) < kClassCap) {
        FailureClass c;
        c.text = cls;
        c.count = 1;
        c.first_line = std::string(t).substr(0, 239);
        // The error was printed before the failure line, so whatever is pending belongs to this
        // unit.
        c.first_error = s_pending_error.substr(0, 239);
        s_classes.push_back(c);
        std::fprintf(stderr, "tavrun: overlay compile: a unit failed and runs interpreted: %s%s%s\n",
                     c.first_line.c_str(), c.first_error.empty() ? "" : " | ", c.first_error.c_str());
      } else if (s_fail_unclassed++ == 0) {
        // The post-increment prints this message once, at the first failure that finds no room,
        // while the count goes on.
        std::fprintf(stderr, "tavrun: overlay compile: more than %d failure classes; later classes are counted, not named\n",
                     kClassCap);
      }
      // Without this, the next failed unit would inherit the error text of this one.
      s_pending_error.clear();
      s_error_open = false;
    }
  } else if (std::strncmp(t, "COMPILE ERROR", 13) == 0 || std::strncmp(t, "TCC COMPILE ERROR", 17) == 0) {
    s_error_open = true;
    // Text after the first colon is the first candidate: "COMPILE ERROR: a.c:3: error: x" leaves
    // "a.c:3: error: x". With nothing after the colon, the following lines supply it.
    if (const char* c = std::strchr(t, ':')) {
      ++c;
      while (blank(*c)) ++c;
      if (*c) s_pending_error = std::string(c).substr(0, 239);
    }
  } else if (s_error_open && *t) {
    // Fills an empty text, or replaces one that lacks the word "error" with the first line that
    // has it. So "In file included from a.h" gives way to "a.c:3: error: x", and later lines no
    // longer change it.
    if (s_pending_error.empty() ||
        (s_pending_error.find("error") == std::string::npos && std::strstr(t, "error") != nullptr))
      s_pending_error = std::string(t).substr(0, 239);
  }
  uint32_t a, b, c;
  // Result and publish lines must start in the first column, so they are matched on the untrimmed
  // line. A later valid result line replaces an earlier one.
  if (line.compare(0, 16, "PSX_SHARD_RESULT") == 0 && parse_result(line.c_str(), &a, &b, &c)) {
    s_result_seen = true;
    s_ok = a;
    s_failed = b;
    s_skipped = c;
  }
  if (line.compare(0, 20, "PSX_SHARD_PUBLISHED ") == 0 && line.size() > 20) {
    const std::string path = line.substr(20);
    if (path.size() > kPathCap) {
      // Counted rather than cut, because a shortened path would name another file; the run then
      // counts as failed.
      s_parse_fail++;
    } else {
      s_raw.push_back(path);
      note_ready();
      // Wakes the prepare thread, which sleeps while the queue is empty.
      plat_cond_broadcast(s_cv);
    }
  }
}

// Splits the output into lines. A chunk may end anywhere, even inside a line, so s_line and
// s_line_overflow carry the unfinished part to the next call.
void feed(const char* d, size_t n) {
  Lock l(s_lock);
  for (size_t i = 0; i < n; ++i) {
    const char c = d[i];
    // Makes CR LF endings equal to LF; the raw tail below keeps the carriage returns.
    if (c == '\r') continue;
    if (c == '\n') {
      if (s_line_overflow) s_parse_fail++;
      else handle_line(s_line);
      s_line.clear();
      s_line_overflow = false;
      continue;
    }
    if (s_line.size() < kLineCap) s_line += c;
    else s_line_overflow = true;
  }
  // Taken from the raw chunk, so lines too long for the parser still show up in reports.
  s_tail.append(d, n);
  if (s_tail.size() > kTailCap) s_tail.erase(0, s_tail.size() - kTailCap);
}

// Runs on its own thread from spawn to the end of the child. It feeds new output to the parser,
// enforces the time and output limits, and finally tells the prepare thread that no more paths
// will come.
void watch_main(void*) {
  PlatProcess* p = s_proc;
  // Offset into the output collected so far; only bytes past it are new.
  size_t seen = 0;
  const uint64_t start = plat_mono_ms();
  int code = -1;
  bool killed = false;
  for (;;) {
    // Waits at most 50 ms, which bounds how late a stop request or a limit is noticed. The output
    // is read after the wait and before the exit test, so the last lines of an ended child are
    // still parsed.
    const int r = plat_process_wait(p, 50, &code);
    const std::string& out = plat_process_stdout(p);
    if (out.size() > seen) {
      feed(out.data() + seen, out.size() - seen);
      seen = out.size();
    }
    if (r != 0) {
      // A failed wait gives no usable exit code; -1 keeps the run from counting as good.
      if (r < 0) code = -1;
      break;
    }
    bool stop;
    {
      Lock l(s_lock);
      stop = s_stop;
    }
    // The group is ended once, but the loop goes on until the wait reports the end, so the
    // remaining output and the exit code are still collected.
    if (!killed && (stop || plat_mono_ms() - start > s_time_limit_ms || seen > kOutputCap)) {
      // A requested stop is neither a hang nor a flood, so it sets no flag and prints no message.
      if (!stop && seen > kOutputCap) s_flooded = true;
      else if (!stop) s_hung = true;
      plat_process_kill_group(p);
      killed = true;
    }
  }
  if (s_hung)
    std::fprintf(stderr, "tavrun: overlay compile ran past its limit of %llu ms and was ended\n",
                 (unsigned long long)s_time_limit_ms);
  if (s_flooded) std::fprintf(stderr, "tavrun: overlay compile printed more than %zu bytes and was ended\n", kOutputCap);
  Lock l(s_lock);
  // A last line without a line feed may be cut short, so it is not parsed as a protocol line but
  // counted as a failure.
  if (!s_line.empty() || s_line_overflow) s_parse_fail++;
  s_line.clear();
  s_line_overflow = false;
  s_exit_code = code;
  // Set only after the last line has been handled: from here an empty s_raw means that no path is
  // left.
  s_input_done = true;
  plat_cond_broadcast(s_cv);
}

// Takes one path at a time, prepares it outside the lock and offers it in s_ready. It ends on
// s_stop, or when the queue is empty and the input is done.
void prepare_main(void*) {
  for (;;) {
    std::string path;
    {
      Lock l(s_lock);
      // Sleeps while there is no path or while the previous shard still waits for its commit, so
      // at most one prepared shard exists. A finished input with an empty queue ends the wait even
      // if s_ready is still full.
      while (!s_stop && (s_raw.empty() || s_ready || s_committing) && !(s_raw.empty() && s_input_done))
        plat_cond_wait(s_cv, s_lock);
      if (s_stop) return;
      if (s_raw.empty() && s_input_done) {
        // The last shard may still sit in s_ready; autocompile_poll_main commits it before it
        // collects the run.
        s_state = 2;
        return;
      }
      path = s_raw.front();
      s_raw.pop_front();
      // Set under the same lock that removes the path, so no other thread sees the item in neither
      // place.
      s_preparing = true;
    }
    PreparedShard* prepared = nullptr;
    const uint64_t t0 = plat_mono_ns();
    // Three attempts with 100 ms between them. A path that never loads adds 3 to s_prepare_fail, 2
    // to s_prepare_retry and 1 to s_prepare_giveup. The lock is free during the work, so output
    // parsing and the host frame go on.
    for (int attempt = 0; attempt < 3 && !prepared; ++attempt) {
      prepared = overlay_loader_prepare_published(path.c_str());
      if (prepared) break;
      {
        Lock l(s_lock);
        s_prepare_fail++;
        if (attempt < 2) s_prepare_retry++;
        // Leaves the attempt loop, so shutdown waits for at most the attempt or pause in progress.
        if (s_stop) break;
      }
      if (attempt < 2) plat_sleep_ns(100000000ull);
    }
    // Includes the pauses between attempts, not just the loading time.
    const uint64_t us = (plat_mono_ns() - t0) / 1000u;
    Lock l(s_lock);
    s_preparing = false;
    s_prepare_last_us = us;
    s_prepare_total_us += us;
    if (us > s_prepare_max_us) s_prepare_max_us = us;
    if (!prepared) {
      s_load_fail++;
      s_prepare_giveup++;
      plat_cond_broadcast(s_cv);
      continue;
    }
    s_prepared++;
    while (s_ready && !s_stop) plat_cond_wait(s_cv, s_lock);
    // The shard is not in s_ready yet, so discard_all cannot see it; it has to be released here.
    if (s_stop) {
      overlay_loader_discard_prepared(prepared);
      return;
    }
    // The slot was empty when the path was taken and only this thread fills it, so no waiting
    // shard is overwritten.
    s_ready = prepared;
    note_ready();
    plat_cond_broadcast(s_cv);
  }
}

// Records a failed run and sets the pause before the next. Call it without s_lock, because the
// report at its end may take the lock.
void note_failure() {
  s_fails++;
  uint64_t pause = 300000;
  if (s_consecutive <= 30) {
    // The count before this failure is the shift: 0 gives 1000 ms, 3 gives 8000, 8 gives 256000,
    // and 9 would give 512000 and is held at 300000. The count stops at 31, so the shift never
    // passes 30.
    const uint64_t p = 1000ull << s_consecutive;
    pause = p < 300000 ? p : 300000;
    s_consecutive++;
  }
  s_retry_not_before = now_ms() + pause;
  autocompile_report_broken_once();
}

// Frees every queued item; refused while one is being prepared or committed.
bool discard_all() {
  Lock l(s_lock);
  // An item in either state is held by code outside the queue, which will still finish it.
  if (s_preparing || s_committing) return false;
  s_raw.clear();
  if (s_ready) overlay_loader_discard_prepared(s_ready);
  s_ready = nullptr;
  return true;
}

// Both threads must already be bound to end, through s_stop or a completed run, or this blocks.
// The process is released last because the watch thread uses it until it returns.
void join_threads() {
  if (s_prepare) plat_thread_join(s_prepare);
  if (s_watch) plat_thread_join(s_watch);
  s_prepare = s_watch = nullptr;
  if (s_proc) plat_process_release(s_proc);
  s_proc = nullptr;
}

// Call once for each run, or its units are counted twice. A run without a result line adds
// nothing.
void fold_result() {
  if (!s_result_seen) return;
  s_fail_total += s_failed;
  s_runs_with_result++;
  s_units_ok_total += s_ok;
  s_units_skipped_total += s_skipped;
}

// Once per process, at the third consecutive failed run: the degraded
// reason and a warning with the last of the compiler's output.
void autocompile_report_broken_once() {
  if (s_consecutive < 3 || s_reported_broken) return;
  s_reported_broken = true;
  set_degraded(
      "overlay autocompile failed %u consecutive runs (last exit %d); nothing is being compiled to native code, so "
      "overlay execution stays in the interpreter. Check [runtime] overlay_autocompile_cmd in game.toml: every path "
      "in it must resolve from the process working directory.",
      s_consecutive, s_exit_code.load());
  std::string tail;
  if (s_lock) {
    Lock l(s_lock);
    // Copied under the lock and printed after it, so slow console output does not hold up the
    // other threads.
    tail = tail_of(s_tail, 8191);
  }
  std::printf("tavrun: WARNING: overlay autocompile has failed %u consecutive runs (last exit %d).\n", s_consecutive,
              s_exit_code.load());
  std::printf("  Nothing is being compiled to native code, so overlay execution stays in the interpreter and\n");
  std::printf("  frame times will be far worse than this build is capable of.\n");
  std::printf("  Check [runtime] overlay_autocompile_cmd in game.toml: every path in it must resolve from the\n");
  std::printf("  process working directory, and the recompiler and tools/compile_overlays.py it names must exist.\n");
  std::printf("  Last compiler output:\n");
  if (tail.empty()) {
    std::printf("    (no output captured)\n");
  } else {
    std::fwrite(tail.data(), 1, tail.size(), stdout);
    if (tail.back() != '\n') std::printf("\n");
  }
  std::fflush(stdout);
}

// The paths the command's "--recompiler" and "--runtime-include" options
// name (as "--option value" or "--option=value"), relative ones from the
// working folder: one that does not exist means every run will fail.
void autocompile_check_path_args() {
  for (const char* opt : {"--recompiler", "--runtime-include"}) {
    const size_t n = std::strlen(opt);
    // Starts after the program name and examines only the first occurrence of each option.
    for (size_t i = 1; i < s_argv.size(); ++i) {
      std::string value;
      if (s_argv[i] == opt && i + 1 < s_argv.size()) value = s_argv[i + 1];
      else if (s_argv[i].compare(0, n, opt) == 0 && s_argv[i].size() > n && s_argv[i][n] == '=') value = s_argv[i].substr(n + 1);
      else continue;
      if (value.empty()) break;
      if (value.size() > 259) value.resize(259);
      // With the working folder "/game", "--recompiler=bin/rec" is looked up as "/game/bin/rec".
      const std::string resolved = value[0] == '/' || s_cwd.empty() ? value : s_cwd + "/" + value;
      struct stat st;
      // Only warns; the command stays configured, so a file that appears later can still be used.
      if (::stat(resolved.c_str(), &st) != 0) {
        set_degraded("overlay autocompile cannot start: %s \"%s\" does not exist (resolved to \"%s\"). Every compile "
                     "will fail and overlay execution will stay in the interpreter. Fix the path in [runtime] "
                     "overlay_autocompile_cmd, or build the recompiler where it points.",
                     opt, value.c_str(), resolved.c_str());
        std::printf("tavrun: WARNING: overlay autocompile %s \"%s\" does not exist (resolved to \"%s\").\n", opt,
                    value.c_str(), resolved.c_str());
        std::printf("  Every overlay compile will fail and execution will stay in the interpreter.\n");
        std::printf("  Query the debug server's autocompile_status (\"degraded_reason\") to see this without a console.\n");
      }
      break;
    }
  }
}

}  // namespace

// Splits at blanks and line ends, with double quotes as the only special character; a backslash is
// an ordinary one. Returns 0 with no words for a null or blank command or an unterminated quote.
int autocompile_split_command(const char* command, std::vector<std::string>* words) {
  words->clear();
  if (!command) return 0;
  std::string w;
  bool in_word = false, quoted = false;
  for (const char* p = command;; ++p) {
    const char c = *p;
    if (c == 0) {
      if (quoted) {
        words->clear();
        return 0;
      }
      if (in_word) words->push_back(w);
      break;
    }
    if (quoted) {
      if (c == '"') quoted = false;
      else w += c;
    } else if (c == '"') {
      // Opening a quote starts a word even if nothing follows, so "" yields an empty argument.
      // Quotes may also join text: a"b c"d is the single word ab cd.
      quoted = in_word = true;
    } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
      if (in_word) words->push_back(w);
      w.clear();
      in_word = false;
    } else {
      w += c;
      in_word = true;
    }
  }
  return words->empty() ? 0 : 1;
}

extern "C" {

// Replaces the command. The old one is cleared before the new one is checked, so a refused command
// leaves autocompile off instead of running the previous one.
void autocompile_configure(const char* command, const char* working_dir) {
  if (s_sealed) return;
  // Created once and kept through autocompile_reset. Other functions take a null s_lock to mean
  // that nothing was ever configured and no thread exists.
  if (!s_lock) s_lock = plat_mutex_create();
  if (!s_cv) s_cv = plat_cond_create();
  const std::string cmd = command ? command : "";
  s_cwd = working_dir ? working_dir : "";
  s_cmd.clear();
  s_argv.clear();
  if (cmd.size() > kCmdCap) {
    std::fprintf(stderr,
                 "tavrun: overlay autocompile command is %zu chars, over the %zu-char limit; autocompile DISABLED. "
                 "Shorten the command (an @file for long --force-interior lists) instead of relying on truncation.\n",
                 cmd.size(), kCmdCap);
    return;
  }
  if (cmd.empty()) return;
  std::vector<std::string> words;
  if (!autocompile_split_command(cmd.c_str(), &words)) {
    set_degraded("overlay autocompile command cannot be split into words (an unterminated quote?); autocompile is off");
    std::fprintf(stderr, "tavrun: overlay autocompile command has an unterminated quote; autocompile DISABLED\n");
    return;
  }
  s_cmd = cmd;
  s_argv = words;
  // The program of the command must exist; it is run directly, never
  // through a shell, so a missing one can only fail.
  std::string prog = words[0];
  // A relative program is looked up from the working folder the child will get; this check does
  // not search PATH.
  if (prog[0] != '/' && !s_cwd.empty()) prog = s_cwd + "/" + prog;
  if (access(prog.c_str(), X_OK) != 0) {
    set_degraded("overlay autocompile program \"%s\" cannot be run; every compile run will fail and overlay execution "
                 "will stay in the interpreter.",
                 words[0].c_str());
    std::printf("tavrun: overlay autocompile program '%s' cannot be run \xE2\x80\x94 every compile run will fail.\n",
                words[0].c_str());
  }
  autocompile_check_path_args();
}

void autocompile_set_cache_paths(const char* cache_dir, const char* captures) {
  if (s_sealed) return;
  s_cache_dir = cache_dir ? cache_dir : "";
  s_captures = captures ? captures : "";
}

int autocompile_configured(void) { return !s_sealed && !s_argv.empty() ? 1 : 0; }
// Stays 1 after the child has ended, until autocompile_poll_main has committed the last shard and
// collected the run.
int autocompile_busy(void) { return s_state.load() != 0 ? 1 : 0; }
int autocompile_state(void) { return s_state.load(); }
void autocompile_set_time_limit_ms(uint64_t ms) { s_time_limit_ms = ms; }
void autocompile_set_clock(uint64_t (*now)(void)) { s_clock = now; }

// Returns 1 only if a run was started. Being sealed, unconfigured, busy or inside the retry pause
// returns 0 without counting as a failure; a failed temporary folder, spawn or thread start does
// count.
int autocompile_request(void) {
  if (s_sealed || s_argv.empty() || s_state.load() != 0 || !s_lock) return 0;
  if (s_retry_not_before != 0 && now_ms() < s_retry_not_before) return 0;
  if (!discard_all()) return 0;
  {
    // Clears the values of one run only. Failure classes and totals continue, since the report
    // covers all runs.
    Lock l(s_lock);
    s_parse_fail = s_load_fail = s_drops = s_prepared = s_prepare_retry = 0;
    s_prepare_fail = s_prepare_giveup = s_ready_highwater = 0;
    s_prepare_total_us = s_prepare_max_us = s_prepare_last_us = 0;
    s_input_done = s_stop = false;
    s_line.clear();
    s_line_overflow = false;
    s_tail.clear();
    s_result_seen = false;
    s_ok = s_failed = s_skipped = 0;
    s_pending_error.clear();
    s_error_open = false;
    s_hung = s_flooded = false;
  }
  // Holds -1 until the watch thread stores the real code, so an old success cannot be read as this
  // run's.
  s_exit_code = -1;
  std::vector<std::string> env = {"PSX_OVERLAY_LIVE_AUTOCOMPILE=1", "PSX_OVERLAY_FLAVOR=0",
                                  std::string("PSX_OVERLAY_ARCH_ABI=") + overlay_loader_arch_abi()};
  if (!s_cache_dir.empty()) env.push_back("PSX_OVERLAY_CACHE_DIR=" + s_cache_dir);
  if (!s_captures.empty()) env.push_back("PSX_OVERLAY_CAPTURES=" + s_captures);
  if (!s_cache_dir.empty()) {
    const std::string tmp = s_cache_dir + "/tmp";
    if (!overlay_cache_make_private_dir(tmp.c_str())) {
      note_failure();
      return 0;
    }
    // Tools differ in which of these names they read, so all three point to the private folder.
    env.push_back("TMPDIR=" + tmp);
    env.push_back("TEMP=" + tmp);
    env.push_back("TMP=" + tmp);
  }
  PlatSpawnOptions o;
  o.capture_stdout = 1;
  // Error text and protocol lines must arrive in one stream, because handle_line ties an error to
  // the failure line that follows it.
  o.merge_stderr = 1;
  o.working_dir = s_cwd.empty() ? nullptr : s_cwd.c_str();
  o.environment = &env;
  std::string why;
  s_proc = plat_process_spawn(s_argv, &o, &why);
  if (!s_proc) {
    std::fprintf(stderr, "tavrun: overlay autocompile could not start: %s\n", why.c_str());
    note_failure();
    return 0;
  }
  // Set before the threads exist: a prepare thread that finishes quickly sets 2, and a later store
  // of 1 would hide that for good.
  s_state = 1;
  // Counts spawned children only; a run that failed before this point raises s_fails but not
  // s_runs.
  s_runs++;
  s_prepare = plat_thread_create(prepare_main, nullptr, "overlay-publish-prepare");
  s_watch = s_prepare ? plat_thread_create(watch_main, nullptr, "overlay-compile-watch") : nullptr;
  if (!s_prepare || !s_watch) {
    {
      Lock l(s_lock);
      s_stop = true;
      plat_cond_broadcast(s_cv);
    }
    // The watch thread was not created on this path, so ending the child from here does not race
    // with it.
    plat_process_kill_group(s_proc);
    join_threads();
    s_state = 0;
    note_failure();
    return 0;
  }
  return 1;
}

// Call once per host frame on the emulation thread. It commits at most one shard, then collects
// the run once the prepare thread has finished and nothing is left in flight.
void autocompile_poll_main(void) {
  if (s_sealed || !s_lock) return;
  PreparedShard* item = nullptr;
  {
    Lock l(s_lock);
    if (s_ready) {
      item = s_ready;
      s_ready = nullptr;
      // The commit runs outside the lock. This flag meanwhile stops the prepare thread from taking
      // the next path and keeps discard_all from treating the queue as idle.
      s_committing = true;
    }
  }
  if (item) {
    const int r = overlay_loader_commit_published(item);
    Lock l(s_lock);
    if (r <= 0) s_load_fail++;
    s_committing = false;
    plat_cond_broadcast(s_cv);
    s_rescans++;
  }
  if (s_state.load() != 2) return;
  {
    Lock l(s_lock);
    // The last shard may have arrived after the slot was checked above; a later frame commits it
    // first.
    if (!s_raw.empty() || s_ready || s_preparing || s_committing) return;
  }
  join_threads();
  if (!s_result_seen) {
    // Finds a result that followed other text on its line or had no line feed. The unit counts are
    // then recorded, but an unterminated line has already raised s_parse_fail, so that run still
    // fails.
    const size_t k = s_tail.rfind("PSX_SHARD_RESULT");
    if (k != std::string::npos) {
      std::string line = s_tail.substr(k, 255);
      const size_t e = line.find('\n');
      if (e != std::string::npos) line.resize(e);
      if (parse_result(line.c_str(), &s_ok, &s_failed, &s_skipped)) s_result_seen = true;
    }
  }
  fold_result();
  s_state = 0;
  // Called with the run closed and its threads joined, so nothing is being prepared at the same
  // time.
  overlay_loader_rescan();
  s_rescans++;
  // A clean exit alone is not enough: the result line must have been seen, with no failed unit and
  // every announced shard prepared and committed.
  const bool ok = s_result_seen && s_failed == 0 && s_drops == 0 && s_load_fail == 0 && s_parse_fail == 0 &&
                  s_exit_code.load() == 0;
  if (ok) {
    s_consecutive = 0;
    s_retry_not_before = 0;
  } else {
    note_failure();
  }
}

// Ends a running child, joins both threads and frees what was prepared but not committed. It may
// be called when idle, and it notes no failure, so no retry pause follows.
void autocompile_shutdown(void) {
  if (!s_lock) return;
  // Read before the stop, because the prepare thread may still move it from 1 to 2.
  const int state = s_state.load();
  {
    Lock l(s_lock);
    // Makes the watch thread end the process group at its next check and the prepare thread
    // return, which the joins below depend on.
    s_stop = true;
    plat_cond_broadcast(s_cv);
  }
  join_threads();
  {
    Lock l(s_lock);
    // No thread is left to clear these, and discard_all would refuse while either is set.
    s_preparing = s_committing = false;
  }
  discard_all();
  if (state == 1) s_stopped_at_quit++;
  if (state != 0) {
    fold_result();
    // The counts are in the totals now; clearing this keeps autocompile_report_json from adding
    // them again before the state drops to 0.
    s_result_seen = false;
  }
  s_state = 0;
}

// Returns 1 if the requested state holds afterwards, and 0 if a run or an uncollected shard
// prevents the change.
int autocompile_session_set_interpreted(int on) {
  const int v = on ? 1 : 0;
  if (s_sealed == v) return 1;
  if (s_state.load() != 0 || s_watch || s_prepare || s_proc) return 0;
  if (!s_lock) {
    s_sealed = v;
    return 1;
  }
  Lock l(s_lock);
  if (!s_raw.empty() || s_ready || s_preparing || s_committing) return 0;
  s_sealed = v;
  return 1;
}

int autocompile_session_interpreted_sealed(void) { return s_sealed; }

void autocompile_get_totals(uint32_t* runs, uint32_t* fails, uint32_t* consecutive, uint64_t* retry, uint32_t* rescans,
                            int* last_exit) {
  if (runs) *runs = s_runs;
  if (fails) *fails = s_fails;
  if (consecutive) *consecutive = s_consecutive;
  if (retry) *retry = s_retry_not_before;
  if (rescans) *rescans = s_rescans;
  if (last_exit) *last_exit = s_exit_code.load();
}

// Before the first configure there is no lock and the outputs are left untouched, so callers
// should initialise them.
void autocompile_get_publish_stats(uint32_t* parse_fail, uint32_t* load_fail, uint32_t* drops, uint32_t* prepared) {
  if (!s_lock) return;
  Lock l(s_lock);
  if (parse_fail) *parse_fail = s_parse_fail;
  if (load_fail) *load_fail = s_load_fail;
  if (drops) *drops = s_drops;
  if (prepared) *prepared = s_prepared;
}

// Copies the shared values under the lock and formats afterwards. Returns what snprintf returns,
// so a result of size or more means the JSON was cut.
int autocompile_status_json(char* buf, size_t size) {
  static const char* kStates[] = {"idle", "running", "done"};
  const int st = s_state.load();
  const uint64_t now = now_ms();
  // The queue, prepare and tail values belong to the compiler's threads.
  uint32_t ready = 0, highwater = 0, prepared = 0, pfail = 0, retry = 0, giveup = 0;
  uint32_t ok = 0, failed = 0, skipped = 0;
  bool preparing = false, seen = false;
  uint64_t total_us = 0, max_us = 0, last_us = 0;
  std::string tail;
  if (s_lock) {
    Lock l(s_lock);
    ready = ready_count();
    highwater = s_ready_highwater;
    preparing = s_preparing;
    prepared = s_prepared;
    pfail = s_prepare_fail;
    retry = s_prepare_retry;
    giveup = s_prepare_giveup;
    total_us = s_prepare_total_us;
    max_us = s_prepare_max_us;
    last_us = s_prepare_last_us;
    tail = tail_of(s_tail, 900);
    ok = s_ok;
    failed = s_failed;
    skipped = s_skipped;
    seen = s_result_seen;
  }
  // uint64_t is not unsigned long long on every platform, and %llu needs exactly that type.
  auto u = [](uint64_t v) { return static_cast<unsigned long long>(v); };
  return std::snprintf(
      buf, size,
      "{\"degraded\":%d,\"degraded_reason\":\"%s\",\"configured\":%d,\"state\":\"%s\",\"runs\":%u,\"fails\":%u,"
      "\"rescans\":%u,\"last_exit\":%d,\"consecutive_fails\":%u,\"retry_ms\":%llu,\"shard_ok\":%u,\"shard_fail\":%u,"
      "\"shard_skipped\":%u,\"shard_fail_total\":%u,\"shard_result_seen\":%d,\"publish_ready\":%u,"
      "\"publish_ready_highwater\":%u,\"publish_preparing\":%d,\"publish_prepare_count\":%u,"
      "\"publish_prepare_fail\":%u,\"publish_prepare_retry\":%u,\"publish_prepare_giveup\":%u,"
      "\"publish_prepare_total_us\":%llu,\"publish_prepare_max_us\":%llu,\"publish_prepare_last_us\":%llu,"
      "\"output_tail\":\"%s\",\"runs_stopped_at_quit\":%u}",
      s_degraded.empty() ? 0 : 1, json_escape_into(s_degraded, 720).c_str(), autocompile_configured(),
      st >= 0 && st <= 2 ? kStates[st] : "idle", s_runs, s_fails, s_rescans, s_exit_code.load(), s_consecutive,
      u(s_retry_not_before > now ? s_retry_not_before - now : 0), ok, failed, skipped, s_fail_total, seen ? 1 : 0,
      ready, highwater, preparing ? 1 : 0, prepared, pfail, retry, giveup, u(total_us), u(max_us), u(last_us),
      json_escape_into(tail, 2048).c_str(), s_stopped_at_quit);
}

// Returns the length written. A buffer that cannot hold "{}" and its terminator gets nothing and
// yields 0.
int autocompile_report_json(char* buf, size_t size) {
  if (!buf || size < 3) return 0;
  static const char* kStates[] = {"idle", "running", "done"};
  const int st = s_state.load();
  // A crash or exit report never waits for the compiler's threads.
  const bool locked = s_lock ? plat_mutex_try_lock(s_lock) != 0 : false;
  const bool consistent = !s_lock || locked;
  uint32_t runs_with_result = s_runs_with_result, ok = s_units_ok_total, failed = s_fail_total,
           skipped = s_units_skipped_total;
  // The current run is not folded into the totals yet, so its counts are added to the local
  // copies.
  if (st != 0 && s_result_seen) {
    runs_with_result++;
    ok += s_ok;
    failed += s_failed;
    skipped += s_skipped;
  }
  // Without the lock the classes and the tail may be growing: left out.
  std::string classes;
  // Walks a copy of the list, or an empty one when the lock was not obtained.
  for (const FailureClass& c : consistent ? s_classes : std::vector<FailureClass>{}) {
    char head[64];
    std::snprintf(head, sizeof head, "%s{\"class\":\"", classes.empty() ? "" : ",");
    classes += head;
    classes += json_escape_into(c.text, 256);
    std::snprintf(head, sizeof head, "\",\"count\":%u,\"first\":\"", c.count);
    classes += head;
    classes += json_escape_into(c.first_line, 1024);
    classes += "\",\"first_error\":\"";
    classes += json_escape_into(c.first_error, 1024);
    classes += "\"}";
  }
  const std::string tail = consistent ? json_escape_into(tail_of(s_tail, 2000), 8192) : std::string();
  const uint32_t fail_lines = s_fail_lines, unclassed = s_fail_unclassed;
  if (locked) plat_mutex_unlock(s_lock);
  const int n = std::snprintf(
      buf, size,
      "{\"configured\":%d,\"consistent\":%d,\"state\":\"%s\",\"runs\":%u,\"runs_failed\":%u,"
      "\"runs_with_result\":%u,\"units_attempted\":%u,\"units_compiled\":%u,\"units_failed\":%u,"
      "\"units_skipped\":%u,\"fail_lines\":%u,\"runs_stopped_at_quit\":%u,\"failure_classes_max\":%d,"
      "\"failure_text_max\":239,\"fail_lines_in_unnamed_classes\":%u,\"failure_classes\":[%s],"
      "\"output_tail_max\":2000,\"output_tail\":\"%s\"}",
      autocompile_configured(), consistent ? 1 : 0, st >= 0 && st <= 2 ? kStates[st] : "idle", s_runs, s_fails,
      runs_with_result, ok + failed, ok, failed, skipped, fail_lines, s_stopped_at_quit, kClassCap, unclassed,
      classes.c_str(), tail.c_str());
  // Cut JSON would be unreadable, so a report that does not fit is replaced by an empty object.
  if (n < 0 || static_cast<size_t>(n) >= size) {
    std::memcpy(buf, "{}", 3);
    return 2;
  }
  return n;
}

// Returns 0 only when a number was read from the header and it differs from runtime_hash. A
// missing folder, file, name or number returns 1, as there is nothing to compare.
int autocompile_check_toolchain_hash(const char* include_dir, uint32_t runtime_hash) {
  if (!include_dir || !*include_dir || runtime_hash == 0) return 1;
  const std::string path = std::string(include_dir) + "/overlay_codegen_hash.h";
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 1;
  char text[1024];
  // One byte is left for the terminator that strstr needs, so the name is searched in the first
  // 1023 bytes only.
  const size_t n = std::fread(text, 1, sizeof text - 1, f);
  std::fclose(f);
  text[n] = 0;
  const char* k = std::strstr(text, "PSX_OVERLAY_CODEGEN_HASH");
  if (!k) return 1;
  k += std::strlen("PSX_OVERLAY_CODEGEN_HASH");
  char* end = nullptr;
  // Base 0 accepts both decimal and 0x notation.
  const unsigned long v = std::strtoul(k, &end, 0);
  if (end == k || v == runtime_hash) return 1;
  set_degraded("stale overlay toolchain: %s names codegen hash 0x%08lx but this runtime was built with 0x%08x, so "
               "compiled shards would land in a cache directory the runtime never reads and every overlay would stay "
               "interpreted. Restage overlay_toolchain/ from the framework this runtime was built against.",
               path.c_str(), v, runtime_hash);
  return 0;
}

// Looks for a C++ compiler on the search path and remembers the answer, which even
// autocompile_reset does not clear.
int autocompile_toolchain_available(void) {
  if (s_toolchain_answer >= 0) return s_toolchain_answer;
  s_toolchain_answer = 0;
  const char* path = psx_host_var(PSX_HOSTVAR_PATH);
  std::string p = path ? path : "";
  size_t a = 0;
  // "/usr/bin:/bin" has 13 characters: the passes start at 0 and 9, and the next start, 14, ends
  // the loop. Empty entries are skipped.
  while (a <= p.size() && !s_toolchain_answer) {
    size_t b = p.find(':', a);
    if (b == std::string::npos) b = p.size();
    const std::string dir = p.substr(a, b - a);
    if (!dir.empty() && dir.size() <= 479)
      for (const char* cc : {"g++", "c++", "clang++"})
        if (access((dir + "/" + cc).c_str(), X_OK) == 0) s_toolchain_answer = 1;
    a = b + 1;
  }
  return s_toolchain_answer;
}

// The pointer refers to s_degraded itself, so it must not be used after autocompile_reset.
const char* autocompile_degraded_reason(void) { return s_degraded.empty() ? nullptr : s_degraded.c_str(); }

void autocompile_reset(void) {
  // Comes first, so that no thread is still using the state cleared below.
  autocompile_shutdown();
  s_argv.clear();
  s_cmd.clear();
  s_cwd.clear();
  s_cache_dir.clear();
  s_captures.clear();
  s_sealed = 0;
  s_runs = s_fails = s_consecutive = s_rescans = s_stopped_at_quit = 0;
  s_retry_not_before = 0;
  s_runs_with_result = s_units_ok_total = s_units_skipped_total = s_fail_total = 0;
  s_degraded.clear();
  s_reported_broken = false;
  s_exit_code = 0;
  s_classes.clear();
  s_fail_lines = s_fail_unclassed = 0;
  s_time_limit_ms = 600000;
  s_clock = nullptr;
}

}  // extern "C"
