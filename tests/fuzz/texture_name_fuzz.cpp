// Names of DuckStation-layout replacement images: a name the parser takes
// describes a valid key, and that key's own name reads back as the same
// key (the dump writer and the pack index agree on every name).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "textures/duck_texture_key.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 512) return 0;
  const std::string name(reinterpret_cast<const char*>(data), size);
  DuckTextureKey key;
  std::memset(&key, 0x5A, sizeof key);
  DuckTextureKey untouched = key;
  if (!duck_texture_parse_name(name.c_str(), &key)) {
    if (std::memcmp(&key, &untouched, sizeof key) != 0) std::abort();  // refused: the record as it was
    return 0;
  }
  char formatted[kDuckTextureNameMax + 1];
  if (!duck_texture_format_name(&key, formatted, sizeof formatted)) std::abort();
  DuckTextureKey again;
  std::memset(&again, 0, sizeof again);
  if (!duck_texture_parse_name(formatted, &again)) std::abort();
  if (std::memcmp(&again, &key, sizeof key) != 0) std::abort();
  return 0;
}
