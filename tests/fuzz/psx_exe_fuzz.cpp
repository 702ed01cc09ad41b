// PS-X EXE validator: any bytes give an executable or an error text, and an
// accepted executable passes its own validation again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "config/ps1_exe_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> bytes(data, data + size);
  std::string error;
  auto exe = Tavrun::PS1ExeParser::parse_buffer(bytes, error);
  if (!exe) {
    if (error.empty()) std::abort();
    return 0;
  }
  if (exe->payload.size() != exe->header.t_size()) std::abort();
  std::string again;
  if (!exe->validate(again)) std::abort();
  Tavrun::apply_static_analysis_bound(*exe, exe->header.t_size() & ~0xFFFu, again);
  return 0;
}
