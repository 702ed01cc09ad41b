// How the built-in plugins read their options and resources: into a
// buffer of N bytes that holds the text only when it is non-empty and fits
// with its NUL, so an over-long text counts as missing ("").
#pragma once

#include <stdint.h>

#include <string>

#include "mods/mod_current_resource.h"
#include "mods/mod_options.h"

namespace builtin {

// The option of the package's feature.
template <uint32_t N>
std::string option(const char* package, const char* feature, const char* id) {
  char buffer[N];
  return psx_mod_option_value(package, feature, id, buffer, N) ? std::string(buffer) : std::string();
}

// The option of the running plugin's own feature.
template <uint32_t N>
std::string own_option(const char* id) {
  char buffer[N];
  return psx_mod_current_option_value(id, buffer, N) ? std::string(buffer) : std::string();
}

// The path of the running plugin's resource.
template <uint32_t N>
std::string resource_path(const char* id) {
  char buffer[N];
  return psx_mod_current_resource_path(id, buffer, N) ? std::string(buffer) : std::string();
}

// A decimal integer with nothing after it, above 0 and within 32 bits;
// 0 for anything else.
uint32_t whole_positive(const std::string& text);

}  // namespace builtin
