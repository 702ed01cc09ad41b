// The debug commands the request fuzz target runs: those that only read
// guest memory or change the debug server's own state (a write lands in
// RAM, nothing else). Shared with the seed maker, which writes a request
// for each.
#pragma once

namespace fuzzdebug {

inline constexpr const char* kRun[] = {
    "read_ram", "dump_ram", "mem_words", "write_bulk", "press", "set_input", "clear_input",
    "input_route_append", "input_route_start", "input_route_status", "input_route_clear",
    "frame", "history", "frame_fingerprint", "ping", "step", "turbo", "savestate",
    "pad_status", "wtrace_ranges"};

}  // namespace fuzzdebug
