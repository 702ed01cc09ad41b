// game.toml reader: any text must end in a record or one std::exception.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "../../runtime/config/config_internal.h"
#include "config/game_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    // The project root is a folder without an executable in it, so the
    // header fallback reads nothing from disk.
    TavrunV4::game_config_from_text(text, "/nonexistent-tavrun-fuzz/game.toml",
                                    "/nonexistent-tavrun-fuzz");
  } catch (const std::exception&) {
  }
  return 0;
}
