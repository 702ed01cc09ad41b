// Text utilities of the host side.
#include <cctype>

#include "base/text.h"

// Trims white space by narrowing two offsets, so blank text gives an empty string, and tells plain
// text by its control bytes, letting bytes from 0x80 up pass.
std::string trim_copy(std::string_view text) {
  size_t b = 0, e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  return std::string(text.substr(b, e - b));
}

bool text_looks_plain(std::string_view bytes) {
  for (unsigned char c : bytes)
    if (c == 0 || (c < 0x20 && c != '\t' && c != '\n' && c != '\r' && c != '\f' && c != '\v')) return false;
  return true;
}
