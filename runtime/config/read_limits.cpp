// Bounds of the readers of outside files and their capped problem lines.
#include "config/read_limits.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "base/files.h"
#include "base/log.h"

namespace TavrunV4 {

// Reads text files under byte, line and section bounds and words the messages for those that break
// them. read_text_within joins the steps: read_limited_text caps the bytes, text_bounds_broken
// scans the lines in memory, and an empty returned string means success. ConfigLineBounds checks
// one line at a time instead and reports through ProblemLines, which limits how many lines are
// logged and sums up the rest.
std::string grouped_count(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

ProblemLines::ProblemLines(std::string what, size_t shown) : head_("tavrun: " + what), shown_(shown) {}

ProblemLines::ProblemLines(std::string what, size_t shown, const std::string& tag)
    : head_(tag + " " + what), shown_(shown) {}

// Lets the closing summary appear on early returns too; finished_ keeps it from being logged twice
// after an explicit finish().
ProblemLines::~ProblemLines() { finish(); }

void ProblemLines::add(const std::string& line) {
  // Lines past the cap are still counted: with shown_ at 3 and five calls, three are logged and
  // the summary says 2 more.
  if (count_++ < shown_) psx_log_problem("%s", line.c_str());
}

// Bypasses the cap and the count, so this line appears however many came before it.
void ProblemLines::stop(const std::string& line) { psx_log_problem("%s", line.c_str()); }

void ProblemLines::finish() {
  if (finished_) return;
  finished_ = true;
  if (count_ > shown_)
    psx_log_problem("%s: \xE2\x80\xA6 and %s more", head_.c_str(), grouped_count(count_ - shown_).c_str());
}

std::string quoted_excerpt(std::string_view text, size_t max_bytes) {
  static constexpr std::string_view kEllipsis = "\xE2\x80\xA6";
  if (text.size() <= max_bytes) return std::string(text);
  // The three bytes of the ellipsis count towards the bound: a max_bytes of 10 keeps at most 7
  // bytes of text. At 3 or less only the ellipsis is returned.
  size_t cut = max_bytes > kEllipsis.size() ? max_bytes - kEllipsis.size() : 0;
  // Back to the first byte of a UTF-8 sequence, so the cut leaves no half
  // character before the ellipsis.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + std::string(kEllipsis);
}

// Returns 0 or an errno code. The text is cleared first, so it is empty after a failure.
int read_limited_text(const std::filesystem::path& path, size_t max_bytes, std::string* text) {
  text->clear();
  // The buffer is sized to the file, not to the bound: a settings file of a
  // few KiB never pays for a 4 MiB buffer. A file that grew since its size
  // was taken is read again against the bound itself.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > max_bytes) return EFBIG;
  const size_t first = ec ? max_bytes : static_cast<size_t>(size);
  std::vector<uint8_t> bytes;
  bool more = false;
  int err = psx::read_file_head(path, first, &bytes, &more, nullptr);
  // Worth a second read only if the first was sized below the bound; at the bound itself, leftover
  // bytes already mean the file is too large.
  if (!err && more && first < max_bytes) err = psx::read_file_head(path, max_bytes, &bytes, &more, nullptr);
  if (err) return err;
  if (more) return EFBIG;
  text->assign(bytes.begin(), bytes.end());
  return 0;
}

int read_config_text(const std::filesystem::path& path, std::string* text) {
  return read_limited_text(path, kConfigMaxFileBytes, text);
}

std::string too_large_text(const std::string& name, const std::filesystem::path& path, const ReadLimits& limits) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return name + " is " + (ec ? std::string("larger") : grouped_count(static_cast<size_t>(size)) + " bytes,") +
         " more than the " + grouped_count(limits.file_bytes) + " " + limits.holds + " may hold";
}

std::string config_too_large_text(const std::string& name, const std::filesystem::path& path) {
  return too_large_text(name, path, kConfigFileLimits);
}

std::string text_bounds_broken(const std::string& name, std::string_view text, const ReadLimits& limits) {
  size_t lines = 0, sections = 0;
  // A final newline opens no extra line: "a\nb\n" counts as two. Only '\n' splits, so a '\r'
  // before it adds to the line's length.
  for (size_t at = 0; at < text.size();) {
    const void* nl = std::memchr(text.data() + at, '\n', text.size() - at);
    const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    if (++lines > limits.lines) return name + " has more than " + grouped_count(limits.lines) + " lines";
    if (end - at > limits.line_bytes)
      return name + " line " + grouped_count(lines) + " is " + grouped_count(end - at) + " bytes long, more than the " +
             grouped_count(limits.line_bytes) + " a line may hold";
    // A sections limit of 0 switches this count off.
    if (limits.sections) {
      size_t first = at;
      while (first < end && (text[first] == ' ' || text[first] == '\t')) ++first;
      // Every line whose first non-blank character is '[' counts, so "[[x]]" counts as well as
      // "[x]".
      if (first < end && text[first] == '[' && ++sections > limits.sections)
        return name + " has more than " + grouped_count(limits.sections) + " sections";
    }
    at = end + 1;
  }
  return {};
}

std::string read_text_within(const std::filesystem::path& path, const std::string& name, const ReadLimits& limits,
                             std::string* text) {
  const int err = read_limited_text(path, limits.file_bytes, text);
  if (err == EFBIG) return too_large_text(name, path, limits);
  if (err == EISDIR) return name + " is a folder";
  if (err) return "cannot open " + name + " (" + std::strerror(err) + ")";
  std::string broken = text_bounds_broken(name, *text, limits);
  // A text that breaks a bound is not handed on, so callers never see it partly checked.
  if (!broken.empty()) text->clear();
  return broken;
}

// Returns whether the line may be parsed. Too many lines sets stopped, so this is reported once
// and every later call is refused; a line that is too long is only skipped, and its message counts
// towards the cap.
bool ConfigLineBounds::take(int n, size_t length) {
  if (stopped) return false;
  if (static_cast<size_t>(n) > limits.lines) {
    stopped = true;
    problems.stop("tavrun: " + name + " has more than " + grouped_count(limits.lines) +
                  " lines; the rest are not read");
    return false;
  }
  if (length > limits.line_bytes) {
    problems.add("tavrun: " + name + ":" + std::to_string(n) + ": the line is " + grouped_count(length) +
                 " bytes long, more than " + grouped_count(limits.line_bytes) + "; ignored");
    return false;
  }
  return true;
}

}  // namespace TavrunV4
