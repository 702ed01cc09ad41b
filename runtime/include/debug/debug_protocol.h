// The debug server's request syntax and reply writers.
//
// A request is one line written like a JSON object, for example
// {"cmd":"read_ram","id":7,"addr":"0x80010000","len":64}, but it is never
// parsed as JSON: each command looks its keys up by text search.
//   - a key is found where its name first occurs in double quotes anywhere
//     in the line (also inside another value); key order does not matter;
//   - between a key and its value only blanks and colons are skipped;
//   - quoted strings carry no escapes: a value ends at the next quote.
// A line without a "cmd" key is itself the command name (its first 63
// characters, trailing blanks and carriage returns removed), so a bare
// "frame" works.
//
// Replies are single JSON lines: {"id":N,"ok":true,...} or
// {"id":N,"ok":false,"error":"text"}. The writers append to the reply of
// the command running on the emulation thread; outside a command they do
// nothing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// ---- Key readers (pure functions of the line) ----
// The value of key into out (size bytes, NUL-terminated), or null when the
// key is absent. A value that is a bare run of decimal digits comes back as
// "0x" and upper-case hexadecimal digits ("addr":4096 reads "0x1000").
char* json_get_str(const char* line, const char* key, char* out, size_t size);
// The integer value of key (quoted or not; "0x" hexadecimal, a leading "0"
// octal, else decimal), saturated to 32 bits; def when the key is absent
// or its value is not a number.
int json_get_int(const char* line, const char* key, int def);
// text made safe for the inside of a JSON string: quote and backslash get a
// backslash, bytes below 0x20 become \u00XX, other bytes pass. Always
// NUL-terminated within size; stops before an escape that would not fit.
void json_escape_string(char* out, size_t size, const char* text);

// The command name of a request (at most 63 characters) and its id.
void debug_request_parse(const char* line, char name[64], int* id);
// Hexadecimal address text ("0x" optional), as the memory commands read it:
// 1 with the value, 0 when the key is absent.
int debug_get_hex(const char* line, const char* key, uint32_t* out);
// A string read with automatic base (sequence numbers, cycles): 1 with the
// value, 0 when the key is absent or is no number.
int debug_get_u64(const char* line, const char* key, uint64_t* out);

// ---- Reply writers (emulation thread, inside a command) ----
void debug_server_send_line(const char* text);
void debug_server_send_fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));
// {"id":N,"ok":false,"error":"text"}; text is a fixed string of the caller.
void debug_reply_error(int id, const char* text);
// {"id":N,"ok":true}
void debug_reply_ok(int id);

// ---- Commands ----
typedef void (*DebugCommandHandler)(int id, const char* line);
typedef struct DebugCommand {
  const char* name;
  DebugCommandHandler handler;
} DebugCommand;
// The command table: every family's rows in a fixed order. Count and row i
// (null past the end).
int debug_command_count(void);
const DebugCommand* debug_command_at(int i);
// The row of a name (exact, case-sensitive), or null.
const DebugCommand* debug_command_find(const char* name);
// Runs one request line as the poll does and returns the reply bytes
// (NUL-terminated, owned by the server until the next request). For tools
// and tests that drive the table without a socket; emulation thread only.
const char* debug_server_execute(const char* line, size_t* length);

#ifdef __cplusplus
}
#endif
