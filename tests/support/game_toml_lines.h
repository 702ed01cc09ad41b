// Lines added to a game file's text the way TOML allows: a table is
// defined once, so the keys under a header the text already has go in
// right below that header; tables the text lacks, and lines before the
// first header, are appended.
#pragma once

#include <string>
#include <utility>
#include <vector>

inline std::string game_toml_with(std::string text, const std::string& extra) {
  // The extra lines cut into (header, body) sections; "" heads the lines
  // before the first header.
  std::vector<std::pair<std::string, std::string>> sections(1);
  size_t at = 0;
  while (at < extra.size()) {
    size_t end = extra.find('\n', at);
    if (end == std::string::npos) end = extra.size();
    const std::string line = extra.substr(at, end - at);
    if (!line.empty() && line[0] == '[') sections.push_back({line, ""});
    else sections.back().second += line + "\n";
    at = end + 1;
  }
  std::string tail = sections[0].second;
  for (size_t i = 1; i < sections.size(); ++i) {
    const std::string& head = sections[i].first;
    size_t h = text.rfind("\n" + head + "\n");
    if (text.compare(0, head.size() + 1, head + "\n") == 0) h = 0;
    else if (h != std::string::npos) h += 1;
    if (h == std::string::npos) {
      tail += head + "\n" + sections[i].second;
      continue;
    }
    text.insert(h + head.size() + 1, sections[i].second);
  }
  if (!text.empty() && text.back() != '\n') text += "\n";
  return text + tail;
}
