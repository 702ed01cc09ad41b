// The frame_trace command: the newest records of the frame trace as JSON
// or as a Chrome trace.
#include <cstdlib>
#include <cstring>

#include "base/frame_trace.h"
#include "debug/debug_protocol.h"
#include "debug_server_internal.h"
#include "debug_text.h"

namespace {

// Serves one debug command by exporting the trace twice: a call without a buffer yields the
// length, and a second call fills a heap buffer of that length plus one. The text then goes
// unquoted into the reply as the value of "trace", behind the recorder's counters, and the heap
// copy is freed once the reply holds it.
void handle_frame_trace(int id, const char* line) {
  int max = json_get_int(line, "max", 240);
  // A negative max would become a huge count in the unsigned casts below.
  if (max < 0) max = 0;
  char format[16] = "json";
  json_get_str(line, "format", format, sizeof format);
  // Any format other than "chrome" selects plain JSON, though the reply echoes the requested name.
  const bool chrome = std::strcmp(format, "chrome") == 0;
  const int need = chrome ? psx_frame_trace_to_chrome_json(nullptr, 0, static_cast<unsigned>(max))
                          : psx_frame_trace_to_json(nullptr, 0, static_cast<unsigned>(max));
  if (need <= 0) return debug_reply_error(id, "frame trace export failed");
  char* text = static_cast<char*>(std::malloc(static_cast<size_t>(need) + 1));
  if (!text) return debug_reply_error(id, "out of memory");
  if (chrome)
    psx_frame_trace_to_chrome_json(text, need + 1, static_cast<unsigned>(max));
  else
    psx_frame_trace_to_json(text, need + 1, static_cast<unsigned>(max));
  char fmt_esc[40];
  json_escape_string(fmt_esc, sizeof fmt_esc, format);
  // The 512 spare bytes are room for the header fields and the closing brace.
  DebugText t(static_cast<size_t>(need) + 512);
  if (!t.ok()) {
    std::free(text);
    return debug_reply_error(id, "out of memory");
  }
  t.add("{\"id\":%d,\"ok\":true,\"enabled\":%d,\"capacity\":%u,\"count\":%llu,\"dropped\":%llu,\"missing\":%llu,"
        "\"format\":\"%s\",\"max\":%d,\"trace\":",
        id, psx_frame_trace_enabled(), psx_frame_trace_capacity(),
        static_cast<unsigned long long>(psx_frame_trace_committed()),
        static_cast<unsigned long long>(psx_frame_trace_dropped()),
        static_cast<unsigned long long>(psx_frame_trace_missing()), fmt_esc, max);
  t.append(text, static_cast<size_t>(need));
  std::free(text);
  t.close("}");
  t.send();
}

}  // namespace

extern const DebugCommand kFrameTraceCommands[] = {
    {"frame_trace", handle_frame_trace},
    {nullptr, nullptr},
};
