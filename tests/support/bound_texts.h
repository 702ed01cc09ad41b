// Texts at each bound of a whole-file format and one past it, built on a
// document of that format that reads: the size filled with comment lines,
// the lines with empty ones, one line padded to the line bound, and the
// sections given by the format's own section text. A reader's test pairs
// each with the refusal it expects, or none.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "config/read_limits.h"

namespace bound_texts {

struct BoundText {
  std::string what;
  std::string text;
};

inline size_t lines_of(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + (!text.empty() && text.back() != '\n');
}

// base ends with a newline; comment begins a comment line ("#"); sections(n)
// is text of the format holding n more section lines, appended to base.
// The cases come in pairs, inside then outside: "size", "lines", "line"
// (left out when a line at its bound would pass the size bound) and
// "sections" (when the format counts them).
inline std::vector<BoundText> at_each_bound(const std::string& base, const TavrunV4::ReadLimits& l,
                                            const std::string& comment,
                                            const std::function<std::string(size_t)>& sections) {
  std::vector<BoundText> out;
  // The size: comment lines of at most 64 KiB up to the bound.
  std::string full = base;
  const size_t width = std::min<size_t>(l.line_bytes, 65536);
  while (full.size() < l.file_bytes) {
    const size_t room = std::min(width, l.file_bytes - full.size() - 1);
    full += room >= comment.size() ? comment + std::string(room - comment.size(), 'c') : std::string(room, ' ');
    full += '\n';
  }
  out.push_back({"size at the bound", full});
  out.push_back({"size past the bound", full + "\n"});
  const size_t have = lines_of(base);
  out.push_back({"lines at the bound", base + std::string(l.lines - have, '\n')});
  out.push_back({"lines past the bound", base + std::string(l.lines - have + 1, '\n')});
  if (base.size() + l.line_bytes + 2 <= l.file_bytes) {
    const std::string line = comment + std::string(l.line_bytes - comment.size(), 'c');
    out.push_back({"a line at the bound", base + line + "\n"});
    out.push_back({"a line past the bound", base + line + "c\n"});
  }
  if (l.sections && sections) {
    size_t held = 0;
    for (size_t at = 0; at < base.size(); at = base.find('\n', at) + 1) {
      const size_t first = base.find_first_not_of(" \t", at);
      if (first < base.size() && base[first] == '[') ++held;
      if (base.find('\n', at) == std::string::npos) break;
    }
    out.push_back({"sections at the bound", base + sections(l.sections - held)});
    out.push_back({"sections past the bound", base + sections(l.sections - held + 1)});
  }
  return out;
}

}  // namespace bound_texts
