// Numbers as the generated text writes them: addresses and instruction
// words as eight hex digits (they line up and read as the listing does),
// operands as short as they go.
#pragma once
#include <cstdint>
#include <cstdio>
#include <string>

namespace codegen {

inline std::string hex8(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%08X", v);
  return b;
}
// An address or an instruction word as a C++ literal.
inline std::string lit(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%08Xu", v);
  return b;
}
// An operand (an immediate, an offset, a shift amount) as a C++ literal.
inline std::string num(uint32_t v) {
  char b[16];
  if (v < 10) std::snprintf(b, sizeof b, "%uu", v);
  else std::snprintf(b, sizeof b, "0x%Xu", v);
  return b;
}

}  // namespace codegen
