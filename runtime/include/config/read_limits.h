// What a configuration file may make its reader take, and the one way a
// reader reports a problem that repeats. The files are small and written by
// this program or the launcher; the bounds stop a damaged or hostile file
// from growing the process, flooding the log or stalling the start.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace TavrunV4 {

// The shipped files are a few KiB; the longest value is a path.
constexpr size_t kConfigMaxFileBytes = 1u << 20;
constexpr size_t kConfigMaxLines = 20000;
constexpr size_t kConfigMaxLineBytes = 16384;
// input.ini: one [mapping.<guid>] section per gamepad ever remembered.
constexpr size_t kConfigMaxDeviceSections = 256;
// Lines of one kind of problem shown before the rest are only counted.
constexpr size_t kConfigProblemsShown = 10;

// 299990 -> "299,990".
std::string grouped_count(size_t n);

// The problem lines of one reading of a file: the first
// kConfigProblemsShown go to the log as they come, the others are only
// counted, and finish() adds one line "tavrun: <what>: ... and 299,990
// more". Destruction finishes too.
class ProblemLines {
 public:
  explicit ProblemLines(std::string what, size_t shown = kConfigProblemsShown);
  ~ProblemLines();
  ProblemLines(const ProblemLines&) = delete;
  ProblemLines& operator=(const ProblemLines&) = delete;

  void add(const std::string& line);
  // A reader stopping at a bound says so always, past the cap too.
  void stop(const std::string& line);
  void finish();
  size_t count() const { return count_; }

 private:
  std::string what_;
  size_t shown_;
  size_t count_ = 0;
  bool finished_ = false;
};

// The text of a configuration file of at most kConfigMaxFileBytes. 0 when
// read, else the errno (ENOENT: missing); EFBIG when the file is larger, and
// then nothing of it is kept.
int read_config_text(const std::filesystem::path& path, std::string* text);

// "input.ini is 2,000,000 bytes, more than the 1,048,576 a configuration
// file may hold".
std::string config_too_large_text(const std::string& name, const std::filesystem::path& path);

// The line problems of a bounded reading: a line longer than
// kConfigMaxLineBytes is passed over, and reading stops after
// kConfigMaxLines; each says so once in problems. name heads the lines
// ("input.ini").
struct ConfigLineBounds {
  const std::string& name;
  ProblemLines& problems;
  bool stopped = false;
  // Whether line number n (from 1) of the given length is read.
  bool take(int n, size_t length);
};

// Calls line(number, text) for each line (the newline removed) that the
// bounds let through.
template <typename F>
void for_each_config_line(std::string_view text, ConfigLineBounds& bounds, F line) {
  size_t at = 0;
  int n = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view l = text.substr(at, end - at);
    at = end + 1;
    if (!bounds.take(++n, l.size())) {
      if (bounds.stopped) return;
      continue;
    }
    line(n, l);
  }
}

}  // namespace TavrunV4
