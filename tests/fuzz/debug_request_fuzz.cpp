// Debug server requests: any bytes as a request line give a reply of whole
// JSON lines (or none), never a fault. The readers run on every input; the
// command table runs the commands of debug_request_commands.h.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/memory.h"
#include "debug/debug_protocol.h"
#include "debug_request_commands.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  memory_init("");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The line as the I/O thread hands it over: at most 8191 bytes, cut at
  // the first line feed, NUL-terminated.
  std::string line(reinterpret_cast<const char*>(data), size < 8191 ? size : 8191);
  line = line.substr(0, line.find('\n'));
  line = line.substr(0, std::strlen(line.c_str()));

  char name[64];
  int id = 0;
  debug_request_parse(line.c_str(), name, &id);
  if (std::strlen(name) > 63) std::abort();
  char text[1024];
  for (const char* key : {"addr", "hex", "cmd", "len"}) {
    if (char* v = json_get_str(line.c_str(), key, text, sizeof text))
      if (std::strlen(v) >= sizeof text) std::abort();
    json_get_int(line.c_str(), key, 0);
    uint32_t u = 0;
    uint64_t w = 0;
    debug_get_hex(line.c_str(), key, &u);
    debug_get_u64(line.c_str(), key, &w);
  }
  char escaped[64];
  json_escape_string(escaped, sizeof escaped, line.c_str());
  if (std::strlen(escaped) >= sizeof escaped) std::abort();

  bool allowed = debug_command_find(name) == nullptr;  // the unknown-command reply
  for (const char* c : fuzzdebug::kRun) allowed = allowed || std::strcmp(c, name) == 0;
  if (!allowed) return 0;
  size_t n = 0;
  const char* reply = debug_server_execute(line.c_str(), &n);
  // Every reply line is one object (or an empty line) and ends with a line feed.
  if (n > 0 && reply[n - 1] != '\n') std::abort();
  for (size_t at = 0; at < n;) {
    const size_t end = std::string(reply + at, n - at).find('\n') + at;
    if (end > at && (reply[at] != '{' || reply[end - 1] != '}')) std::abort();
    at = end + 1;
  }
  return 0;
}
