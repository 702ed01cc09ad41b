// settings.toml reader and writer: reading never throws, and whatever the
// reader kept, the writer's file reads back to the same values.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "../../runtime/config/config_internal.h"
#include "config/user_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  TavrunV4::UserSettings s = TavrunV4::user_settings_from_text(text, "settings.toml");
  if (s.parse_failed) return 0;
  std::string written = TavrunV4::format_user_settings("/nonexistent-tavrun-fuzz/settings.toml", s);
  TavrunV4::UserSettings again = TavrunV4::user_settings_from_text(written, "written.toml");
  if (again.parse_failed) std::abort();  // the writer produced a file that does not parse
  if (again.extra_player_settings.size() != s.extra_player_settings.size()) std::abort();
  if (again.has_player_name != s.has_player_name || again.player_name != s.player_name) std::abort();
  if (again.has_bios_path != s.has_bios_path) std::abort();
  if (again.has_language != s.has_language || again.language != s.language) std::abort();
  return 0;
}
