// game.toml: any text ends in a record or in one refusal that says why; the
// one edit the program makes to the file ([controller] multitap_analog, as
// the text edit writes it) either leaves the file as it was or gives a file
// that reads as the same document with that key set, whose record is
// accepted again and holds the new value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <string>

#include "../../runtime/config/config_internal.h"
#include "../support/file_contents.h"
#include "config/game_config.h"
#include "fuzz_temp_dir.h"

namespace {

// The project root is a folder without an executable in it, so the header
// fallback reads nothing from disk.
const char kRoot[] = "/nonexistent-tavrun-fuzz";

bool accepted(const std::string& text, TavrunV4::GameConfig* out) {
  try {
    *out = TavrunV4::game_config_from_text(text, std::string(kRoot) + "/game.toml", kRoot);
  } catch (const std::exception& e) {
    if (!*e.what()) std::abort();  // a refusal without a reason
    return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  TavrunV4::GameConfig before;
  if (!accepted(text, &before)) return 0;
  const std::filesystem::path path = fuzzdir::dir("game_toml") / "game.toml";
  fuzzdir::write(path, data, size);
  const bool value = !(before.runtime.has_multitap_analog && before.runtime.multitap_analog);
  const bool edited = TavrunV4::upsert_game_toml_controller_bool(path, "multitap_analog", value);
  const std::string after_text = file_text(path);
  if (!edited) {
    if (after_text != text) std::abort();  // a refused edit changed the file
    return 0;
  }
  TavrunV4::GameConfig after;
  if (!accepted(after_text, &after) || !after.runtime.has_multitap_analog || after.runtime.multitap_analog != value)
    std::abort();
  toml::value want = TavrunV4::parse_toml_text(text, "game.toml");
  toml::value& controller = want.as_table()["controller"];
  if (controller.is_uninitialized()) controller = toml::table{};
  controller.as_table()["multitap_analog"] = value;
  if (!TavrunV4::toml_same_document(TavrunV4::parse_toml_text(after_text, "game.toml"), want)) std::abort();
  if (after.name != before.name || after.id != before.id || after.discs != before.discs ||
      after.runtime.debug_port != before.runtime.debug_port)
    std::abort();
  return 0;
}
