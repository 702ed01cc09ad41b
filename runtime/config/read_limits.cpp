// Bounds of the configuration readers and their capped problem lines.
#include "config/read_limits.h"

#include <cerrno>
#include <cstdint>
#include <vector>

#include "base/files.h"
#include "base/log.h"

namespace TavrunV4 {

std::string grouped_count(size_t n) {
  std::string digits = std::to_string(n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return out;
}

ProblemLines::ProblemLines(std::string what, size_t shown) : what_(std::move(what)), shown_(shown) {}

ProblemLines::~ProblemLines() { finish(); }

void ProblemLines::add(const std::string& line) {
  if (count_++ < shown_) psx_log_problem("%s", line.c_str());
}

void ProblemLines::stop(const std::string& line) { psx_log_problem("%s", line.c_str()); }

void ProblemLines::finish() {
  if (finished_) return;
  finished_ = true;
  if (count_ > shown_)
    psx_log_problem("tavrun: %s: \xE2\x80\xA6 and %s more", what_.c_str(), grouped_count(count_ - shown_).c_str());
}

int read_config_text(const std::filesystem::path& path, std::string* text) {
  text->clear();
  // The buffer is sized to the file, not to the bound: a settings file of a
  // few KiB never pays for a 1 MiB buffer. A file that grew since its size
  // was taken is read again against the bound itself.
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  if (!ec && size > kConfigMaxFileBytes) return EFBIG;
  const size_t first = ec ? kConfigMaxFileBytes : static_cast<size_t>(size);
  std::vector<uint8_t> bytes;
  bool more = false;
  int err = psx::read_file_head(path, first, &bytes, &more, nullptr);
  if (!err && more && first < kConfigMaxFileBytes)
    err = psx::read_file_head(path, kConfigMaxFileBytes, &bytes, &more, nullptr);
  if (err) return err;
  if (more) return EFBIG;
  text->assign(bytes.begin(), bytes.end());
  return 0;
}

std::string config_too_large_text(const std::string& name, const std::filesystem::path& path) {
  std::error_code ec;
  const uintmax_t size = std::filesystem::file_size(path, ec);
  return name + " is " + (ec ? std::string("larger") : grouped_count(static_cast<size_t>(size)) + " bytes,") +
         " more than the " + grouped_count(kConfigMaxFileBytes) + " a configuration file may hold";
}

bool ConfigLineBounds::take(int n, size_t length) {
  if (stopped) return false;
  if (static_cast<size_t>(n) > kConfigMaxLines) {
    stopped = true;
    problems.stop("tavrun: " + name + " has more than " + grouped_count(kConfigMaxLines) +
                  " lines; the rest are not read");
    return false;
  }
  if (length > kConfigMaxLineBytes) {
    problems.add("tavrun: " + name + ":" + std::to_string(n) + ": the line is " + grouped_count(length) +
                 " bytes long, more than " + grouped_count(kConfigMaxLineBytes) + "; ignored");
    return false;
  }
  return true;
}

}  // namespace TavrunV4
