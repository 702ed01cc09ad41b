// The one edit of game.toml: a boolean key of [controller], changed as text
// so that comments, order and layout of the rest of the file stay.
#include <fmt/format.h>

#include "config_internal.h"
#include "base/log.h"
#include "config/game_config.h"

namespace fs = std::filesystem;

namespace TavrunV4 {

namespace {

size_t first_non_blank(const std::string& line) {
  size_t i = 0;
  while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
  return i;
}

bool is_header(const std::string& line) {
  size_t i = first_non_blank(line);
  return i < line.size() && line[i] == '[';
}

bool is_controller_header(const std::string& line) {
  if (!is_header(line)) return false;
  size_t open = line.find('['), close = line.find(']');
  return close != std::string::npos && close > open &&
         line.compare(open + 1, close - open - 1, "controller") == 0;
}

bool is_blank(const std::string& line) { return first_non_blank(line) == line.size(); }

// Empty when edited reads as the document of text with [controller] key =
// value, else why not.
std::string controller_edit_refusal(const std::string& text, const std::string& edited, const std::string& key,
                                    bool value, const std::string& name) {
  toml::value want;
  try {
    want = parse_toml_text(text, name);
  } catch (const std::exception& e) {
    return std::string("it does not read as TOML: ") + e.what();
  }
  toml::value& table = want.as_table()["controller"];
  if (table.is_uninitialized()) table = toml::table{};
  if (!table.is_table()) return "its [controller] is not a table";
  table.as_table()[key] = value;
  bool same = false;
  try {
    same = toml_same_document(parse_toml_text(edited, name), want);
  } catch (const std::exception&) {
  }
  return same ? std::string() : "its [controller] table is laid out in a way the edit does not follow";
}

}  // namespace

bool upsert_game_toml_controller_bool(const fs::path& path, const std::string& key, bool value) {
  if (key.empty()) return false;
  // The file is the game's shipped configuration: one that is missing or
  // cannot be read is left alone rather than replaced by a single table.
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) {
    psx_log_problem("tavrun: game.toml not updated (%s is not a readable file)", path.c_str());
    return false;
  }
  std::string text;
  try {
    text = read_text_file(path, kGameConfigLimits);
  } catch (const std::exception& e) {
    psx_log_problem("tavrun: game.toml not updated (%s)", e.what());
    return false;
  }
  const std::string new_line = key + " = " + (value ? "true" : "false");

  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  const bool ends_with_lf = !text.empty() && text.back() == '\n';

  size_t header = lines.size();
  for (size_t i = 0; i < lines.size(); ++i)
    if (is_controller_header(lines[i])) {
      header = i;
      break;
    }

  std::string out;
  if (header == lines.size()) {
    out = text;
    if (!out.empty() && out.back() != '\n') out += '\n';
    out += "\n[controller]\n" + new_line + "\n";
  } else {
    size_t end = header + 1;
    while (end < lines.size() && !is_header(lines[end])) ++end;
    bool replaced = false;
    for (size_t i = header + 1; i < end && !replaced; ++i) {
      size_t b = first_non_blank(lines[i]);
      if (b == lines[i].size() || lines[i][b] == '#') continue;
      if (lines[i].compare(b, key.size(), key) != 0) continue;
      // The key, any blanks and tabs, then "=": a longer word is another key.
      size_t after = b + key.size();
      while (after < lines[i].size() && (lines[i][after] == ' ' || lines[i][after] == '\t')) ++after;
      if (after < lines[i].size() && lines[i][after] == '=') {
        lines[i] = new_line;
        replaced = true;
      }
    }
    if (!replaced) {
      size_t at = end;
      while (at > header + 1 && is_blank(lines[at - 1])) --at;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), new_line);
    }
    for (size_t i = 0; i < lines.size(); ++i) {
      out += lines[i];
      if (i + 1 < lines.size() || ends_with_lf) out += '\n';
    }
  }

  // The edit is taken only when the new text reads as the old document
  // with the one key set: a layout the text edit does not follow (an
  // inline [controller] table, "[ controller ]", a quoted key) is refused
  // and the file left as it is, never broken.
  const std::string why = controller_edit_refusal(text, out, key, value, path.string());
  if (!why.empty()) {
    psx_log_problem("tavrun: game.toml not updated (%s: %s)", path.c_str(), why.c_str());
    return false;
  }
  std::string error;
  if (!write_file_atomically(path, out, false, error)) {
    psx_log_problem("tavrun: game.toml not updated: %s", error.c_str());
    return false;
  }
  return true;
}

}  // namespace TavrunV4
