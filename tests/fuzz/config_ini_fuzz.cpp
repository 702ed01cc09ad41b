// config.ini as the runtime reads it for its hotkeys, with the launcher's
// INI key writer, which edits the same file: any bytes give a hotkey table;
// the launcher's edit of a section the runtime does not read leaves every
// hotkey as it was; and in a file with no section but [KeyMap] and one line
// for the action, the action the launcher sets reads back as set, the others
// as they were.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/host_keymap.h"
#include "base/text.h"
#include "fuzz_temp_dir.h"
#include "launcher/launcher_ini.h"

namespace {

std::vector<std::string> labels() {
  std::vector<std::string> out;
  char buf[96];
  for (int a = 0; a < HK_ACTION_COUNT; ++a) out.push_back(host_keymap_label(a, buf, sizeof buf));
  return out;
}

std::vector<std::string> read_back(const std::string& path, const std::string& text) {
  fuzzdir::write(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  host_keymap_load(path.c_str());
  return labels();
}

// Lines whose first bytes after blanks are the word, in any letter case.
int lines_beginning(const std::string& text, const std::string& word) {
  int n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    size_t i = at;
    while (i < end && (text[i] == ' ' || text[i] == '\t')) ++i;
    bool same = end - i >= word.size();
    for (size_t k = 0; same && k < word.size(); ++k) same = std::tolower(static_cast<unsigned char>(text[i + k])) == word[k];
    n += same;
    at = end + 1;
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = (fuzzdir::dir("config_ini") / "config.ini").string();
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> held = read_back(path, text);
  // A file that is not text the runtime does not read at all (and an edit
  // that drops its binary line may make it text).
  if (!text_looks_plain(text)) return 0;
  std::string edited;
  if (!launcher_ini_kv_edit(text, "Launcher", "theme", "dark", &edited)) std::abort();
  if (read_back(path, edited) != held) std::abort();
  // The launcher's writer sets the first line of a key and leaves a later
  // one (as it leaves a second section of the same name), which the runtime
  // then reads last: such files are not asked to agree.
  if (lines_beginning(text, "[") != 1 || text.find("[KeyMap]") == std::string::npos ||
      lines_beginning(text, "rewind") > 1)
    return 0;
  if (!launcher_ini_kv_edit(text, "KeyMap", "Rewind", "F2", &edited)) std::abort();
  std::vector<std::string> want = held;
  want[HK_REWIND] = "F2";
  if (read_back(path, edited) != want) std::abort();
  return 0;
}
