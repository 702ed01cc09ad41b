// The INI key writer: one key of one section, the rest of the file kept.
#include "launcher/launcher_ini.h"

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "config/read_limits.h"
#include "platform/file.h"

namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_ignoring_case(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool blank(char c) { return c == ' ' || c == '\t'; }

size_t skip_blanks(const std::string& line, size_t at) {
  while (at < line.size() && blank(line[at])) ++at;
  return at;
}

// A header is a line whose first byte after blanks and tabs is "["; its
// name runs to the first "]", or to the end of the line when there is none.
// Blanks inside the brackets belong to the name.
bool header_name(const std::string& line, const char** name, size_t* size) {
  const size_t open = skip_blanks(line, 0);
  if (open >= line.size() || line[open] != '[') return false;
  size_t close = line.find(']', open + 1);
  if (close == std::string::npos) close = line.size();
  *name = line.data() + open + 1;
  *size = close - open - 1;
  return true;
}

// After "at": the key in any letter case, blanks or tabs, then "=". A word
// that only begins with the key does not match.
bool key_at(const std::string& line, size_t at, const char* key, size_t key_size) {
  if (line.size() - at < key_size || !same_ignoring_case(line.data() + at, key, key_size)) return false;
  at = skip_blanks(line, at + key_size);
  return at < line.size() && line[at] == '=';
}

bool key_line(const std::string& line, const char* key, size_t key_size) {
  return key_at(line, skip_blanks(line, 0), key, key_size);
}

// "# key = ..." with blanks and tabs allowed around the mark. A ";" line is
// neither this nor a key line.
bool commented_key_line(const std::string& line, const char* key, size_t key_size) {
  const size_t mark = skip_blanks(line, 0);
  if (mark >= line.size() || line[mark] != '#') return false;
  return key_at(line, skip_blanks(line, mark + 1), key, key_size);
}

bool holds_text(const std::string& line) { return skip_blanks(line, 0) < line.size(); }

// Lines at each line feed; the carriage returns just before one go with it,
// as do those at the very end. All of them, not just the last: a line
// ending "\r\r\n" would otherwise come back as "\r\n" and lose its
// other carriage return only at the next edit. A file ending in a line
// feed has no empty last line.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  lines.reserve(64);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    const bool last = end == std::string::npos;
    if (last) end = text.size();
    size_t stop = end;
    while (stop > start && text[stop - 1] == '\r') --stop;
    lines.emplace_back(text, start, stop - start);
    start = last ? text.size() : end + 1;
  }
  return lines;
}

bool breaks_line(const char* s) { return s && std::strpbrk(s, "\r\n"); }

}  // namespace

bool launcher_ini_kv_edit(const std::string& text, const char* section, const char* key, const char* value,
                          std::string* out) {
  if (!section || !key || !out) return false;
  // A line break in any of the texts would write lines the caller never
  // meant, which the next reader takes for other keys or sections.
  if (breaks_line(section) || breaks_line(key) || breaks_line(value)) return false;
  const std::string entry = std::string(key) + " = " + (value ? value : "");
  const std::string header = std::string("[") + section + "]";
  if (entry.size() > kLauncherIniLineMax || header.size() > kLauncherIniHeaderMax) return false;
  const size_t section_size = std::strlen(section);
  const size_t key_size = std::strlen(key);

  std::vector<std::string> lines = split_lines(text);
  if (lines.empty()) {
    lines.push_back(header);
    lines.push_back(entry);
  } else {
    // The section runs from the line after the first header of its name to
    // the next header, whatever its name.
    size_t start = 0, end = lines.size();
    bool found = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      const char* name = nullptr;
      size_t size = 0;
      if (!header_name(lines[i], &name, &size)) continue;
      if (found) {
        end = i;
        break;
      }
      if (size == section_size && same_ignoring_case(name, section, size)) found = true, start = i + 1;
    }
    if (!found) {
      if (!lines.back().empty()) lines.emplace_back();
      lines.push_back(header);
      lines.push_back(entry);
    } else {
      size_t replace = end;
      for (size_t i = start; i < end && replace == end; ++i)
        if (key_line(lines[i], key, key_size)) replace = i;
      for (size_t i = start; i < end && replace == end; ++i)
        if (commented_key_line(lines[i], key, key_size)) replace = i;
      if (replace != end) {
        lines[replace] = entry;
      } else {
        // After the section's last line with text, so the blank lines that
        // part it from the next header stay after the new key.
        size_t at = start;
        for (size_t i = start; i < end; ++i)
          if (holds_text(lines[i])) at = i + 1;
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), entry);
      }
    }
  }
  out->clear();
  for (const std::string& l : lines) {
    out->append(l);
    out->push_back('\n');
  }
  return true;
}

bool launcher_ini_write_lines(const char* path, const std::vector<std::string>& lines, const char* tag) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  std::string error;
  if (plat_file_replace_atomic(path, text.data(), text.size(), nullptr, &error) == 1) return true;
  std::fprintf(stderr, "[%s] cannot write %s (%s); the change is kept until the launcher closes\n", tag, path,
               error.c_str());
  return false;
}

int launcher_ini_read_file(const char* path, std::string* text, std::string* why) {
  std::string read, refused;
  const int err = TavrunV4::read_limited_text(path, TavrunV4::kConfigFileLimits.file_bytes, &read);
  if (err == ENOENT) return 0;
  if (err == EFBIG)
    refused = TavrunV4::too_large_text(path, path, TavrunV4::kConfigFileLimits);
  else if (err)
    refused = std::string("cannot read ") + path + " (" + std::strerror(err) + ")";
  else
    refused = TavrunV4::text_bounds_broken(path, read, TavrunV4::kConfigFileLimits);
  if (!refused.empty()) {
    if (why) *why = refused;
    return -1;
  }
  text->append(read);
  return 1;
}

bool launcher_ini_kv_write(const char* path, const char* section, const char* key, const char* value) {
  if (!path || !*path) return false;
  std::string text;
  // Only a missing file counts as empty; one that cannot be read would be
  // replaced by a single key and lose everything the player kept there.
  std::string why;
  if (launcher_ini_read_file(path, &text, &why) < 0) {
    std::fprintf(stderr, "[launcher] %s; %s was not written\n", why.c_str(), key ? key : "the key");
    return false;
  }
  std::string next;
  if (!launcher_ini_kv_edit(text, section, key, value, &next)) return false;
  std::string error;
  if (plat_file_replace_atomic(path, next.data(), next.size(), nullptr, &error) == 1) return true;
  std::fprintf(stderr, "[launcher] cannot write %s (%s)\n", path, error.c_str());
  return false;
}
