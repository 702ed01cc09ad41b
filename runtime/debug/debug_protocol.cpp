// The request readers, the reply buffer and the command lookup.
//
// The readers are text searches, not a JSON parser: a request is only
// written like an object, and every command takes the keys it knows from
// wherever they first occur. They never read past the line's terminator.
//
// The reply of the running command is kept in one buffer that grows by
// doubling up to 64 MiB. A line that does not fit (or whose memory cannot
// be had) spoils the reply: the command's reply becomes one error line, so
// that a client never takes half a reply for a whole one.
#include "debug/debug_protocol.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug_server_internal.h"
#include "debug_text.h"

namespace {

constexpr size_t kReplyStart = 65536;
constexpr size_t kReplyLimit = 64u << 20;
constexpr size_t kFmtBuffer = 65536;

char* s_resp_buf = nullptr;
size_t s_resp_len = 0;
size_t s_resp_cap = 0;
bool s_resp_spoiled = false;
int s_resp_id = 0;

// The first place where "key" (with its quotes) occurs, just past it.
const char* find_key(const char* line, const char* key) {
  if (!line || !key) return nullptr;
  const size_t n = std::strlen(key);
  for (const char* p = std::strchr(line, '"'); p; p = std::strchr(p + 1, '"'))
    if (std::strncmp(p + 1, key, n) == 0 && p[n + 1] == '"') return p + n + 2;
  return nullptr;
}

const char* skip_to_value(const char* p) {
  while (*p == ' ' || *p == '\t' || *p == ':') ++p;
  return p;
}

bool reserve(size_t need) {
  if (need <= s_resp_cap) return true;
  size_t cap = s_resp_cap ? s_resp_cap : kReplyStart;
  while (cap < need) cap *= 2;
  if (cap > kReplyLimit) return false;
  char* p = static_cast<char*>(std::realloc(s_resp_buf, cap));
  if (!p) return false;
  s_resp_buf = p;
  s_resp_cap = cap;
  return true;
}

void append_line(const char* text, size_t n) {
  if (!debug_server_in_command() || s_resp_spoiled) return;
  if (n > kReplyLimit || !reserve(s_resp_len + n + 2)) {
    s_resp_spoiled = true;
    return;
  }
  std::memcpy(s_resp_buf + s_resp_len, text, n);
  s_resp_len += n;
  s_resp_buf[s_resp_len++] = '\n';
  s_resp_buf[s_resp_len] = '\0';
}

}  // namespace

extern "C" {

char* json_get_str(const char* line, const char* key, char* out, size_t size) {
  if (!out || size == 0) return nullptr;
  const char* p = find_key(line, key);
  if (!p) return nullptr;
  p = skip_to_value(p);
  size_t n = 0;
  if (*p == '\0' || *p == ',') {
    out[0] = '\0';
    return out;
  }
  if (*p == '"') {
    for (++p; *p && *p != '"' && n + 1 < size; ++p) out[n++] = *p;
    out[n] = '\0';
    return out;
  }
  bool digits = true;
  for (; *p && *p != ' ' && *p != '\t' && *p != ',' && *p != '}' && n + 1 < size; ++p) {
    if (*p < '0' || *p > '9') digits = false;
    out[n++] = *p;
  }
  out[n] = '\0';
  if (digits && n > 0) {
    // A bare decimal number stands for its value, which the address
    // readers take as hexadecimal text: rewrite it as such.
    unsigned long long v = 0;
    bool overflow = false;
    for (size_t i = 0; i < n; ++i) {
      if (v > (~0ull - 9) / 10) overflow = true;
      v = v * 10 + static_cast<unsigned>(out[i] - '0');
    }
    if (!overflow) std::snprintf(out, size, "0x%llX", v);
  }
  return out;
}

int json_get_int(const char* line, const char* key, int def) {
  const char* p = find_key(line, key);
  if (!p) return def;
  p = skip_to_value(p);
  if (*p == '"') ++p;
  if (!((*p >= '0' && *p <= '9') || *p == '-')) return def;
  const bool neg = *p == '-';
  if (neg) ++p;
  unsigned base = 10;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    base = 8;
  }
  // Saturate rather than wrap: a huge count must not come back negative.
  unsigned long long v = 0;
  for (;; ++p) {
    const int h = debug_hex_digit(*p);
    if (h < 0) break;
    const unsigned d = static_cast<unsigned>(h);
    if (d >= base) break;
    if (v < (1ull << 40)) v = v * base + d;
  }
  if (neg) return v >= 2147483648ull ? -2147483647 - 1 : -static_cast<int>(v);
  return v > 2147483647ull ? 2147483647 : static_cast<int>(v);
}

void json_escape_string(char* out, size_t size, const char* text) {
  if (!out || size == 0) return;
  size_t n = 0;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    char esc[8];
    size_t k;
    if (*p == '"' || *p == '\\') {
      esc[0] = '\\';
      esc[1] = static_cast<char>(*p);
      k = 2;
    } else if (*p < 0x20) {
      std::snprintf(esc, sizeof esc, "\\u00%02X", *p);
      k = 6;
    } else {
      esc[0] = static_cast<char>(*p);
      k = 1;
    }
    if (n + k + 1 > size) break;
    std::memcpy(out + n, esc, k);
    n += k;
  }
  out[n] = '\0';
}

void debug_request_parse(const char* line, char name[64], int* id) {
  name[0] = '\0';
  if (!json_get_str(line, "cmd", name, 64)) {
    size_t n = 0;
    while (line[n] && n < 63) {
      name[n] = line[n];
      ++n;
    }
    while (n > 0 && (name[n - 1] == ' ' || name[n - 1] == '\t' || name[n - 1] == '\r')) --n;
    name[n] = '\0';
  }
  if (id) *id = json_get_int(line, "id", 0);
}

int debug_get_hex(const char* line, const char* key, uint32_t* out) {
  char text[32];
  if (!json_get_str(line, key, text, sizeof text)) return 0;
  const char* p = text;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
  uint32_t v = 0;
  for (;; ++p) {
    const int h = debug_hex_digit(*p);
    if (h < 0) break;
    const unsigned d = static_cast<unsigned>(h);
    v = (v << 4) | d;
  }
  if (out) *out = v;
  return 1;
}

int debug_get_u64(const char* line, const char* key, uint64_t* out) {
  char text[40];
  if (!json_get_str(line, key, text, sizeof text)) return 0;
  if (text[0] == '-' || text[0] == '+' || text[0] == '\0') return 0;
  char* end = nullptr;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text) return 0;
  if (out) *out = v;
  return 1;
}

void debug_server_send_line(const char* text) {
  if (text) append_line(text, std::strlen(text));
}

void debug_server_send_fmt(const char* format, ...) {
  if (!debug_server_in_command()) return;
  // Static, not on the stack: commands may run on a guest fiber's small
  // stack, and the server is not reentrant.
  static char buf[kFmtBuffer];
  va_list ap;
  va_start(ap, format);
  const int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  if (n < 0) {
    s_resp_spoiled = true;
    return;
  }
  if (static_cast<size_t>(n) < sizeof buf) {
    append_line(buf, static_cast<size_t>(n));
    return;
  }
  char* big = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
  if (!big) {
    s_resp_spoiled = true;
    return;
  }
  va_start(ap, format);
  const int m = std::vsnprintf(big, static_cast<size_t>(n) + 1, format, ap);
  va_end(ap);
  if (m == n) append_line(big, static_cast<size_t>(n));
  else s_resp_spoiled = true;
  std::free(big);
}

void debug_reply_error(int id, const char* text) {
  debug_server_send_fmt("{\"id\":%d,\"ok\":false,\"error\":\"%s\"}", id, text);
}

void debug_reply_ok(int id) { debug_server_send_fmt("{\"id\":%d,\"ok\":true}", id); }

const DebugCommand* debug_command_find(const char* name) {
  if (!name || !*name) return nullptr;
  for (const DebugCommand* const* f = s_command_families; *f; ++f)
    for (const DebugCommand* c = *f; c->name; ++c)
      if (std::strcmp(c->name, name) == 0) return c;
  return nullptr;
}

int debug_command_count(void) {
  int n = 0;
  for (const DebugCommand* const* f = s_command_families; *f; ++f)
    for (const DebugCommand* c = *f; c->name; ++c) ++n;
  return n;
}

const DebugCommand* debug_command_at(int i) {
  if (i < 0) return nullptr;
  for (const DebugCommand* const* f = s_command_families; *f; ++f)
    for (const DebugCommand* c = *f; c->name; ++c)
      if (i-- == 0) return c;
  return nullptr;
}

const char* debug_server_execute(const char* line, size_t* length) {
  debug_reply_begin();
  debug_run_request(line);
  debug_reply_end();
  if (length) *length = s_resp_len;
  return s_resp_buf ? s_resp_buf : "";
}

}  // extern "C"

// ---- The server's side of the reply buffer ----

void debug_reply_begin() {
  s_resp_len = 0;
  s_resp_spoiled = false;
  s_resp_id = 0;
  if (s_resp_buf) s_resp_buf[0] = '\0';
  debug_server_set_in_command(1);
}

void debug_reply_end() {
  debug_server_set_in_command(0);
  if (!s_resp_spoiled) return;
  // Whatever was written stands for nothing: one error line replaces it.
  char line[96];
  const int n = std::snprintf(line, sizeof line, "{\"id\":%d,\"ok\":false,\"error\":\"reply too large\"}\n", s_resp_id);
  s_resp_len = 0;
  if (reserve(static_cast<size_t>(n) + 1) || s_resp_cap > static_cast<size_t>(n)) {
    std::memcpy(s_resp_buf, line, static_cast<size_t>(n) + 1);
    s_resp_len = static_cast<size_t>(n);
  }
  s_resp_spoiled = false;
}

void debug_run_request(const char* line) {
  if (!line || !*line) return;
  char name[64];
  int id = 0;
  debug_request_parse(line, name, &id);
  s_resp_id = id;
  const DebugCommand* c = debug_command_find(name);
  if (!c) {
    debug_reply_error(id, "unknown command");
    return;
  }
  c->handler(id, line);
}

const char* debug_reply_data(size_t* length) {
  if (length) *length = s_resp_len;
  return s_resp_buf;
}

void debug_reply_release() {
  std::free(s_resp_buf);
  s_resp_buf = nullptr;
  s_resp_len = s_resp_cap = 0;
}

bool debug_reply_reserve_start() { return reserve(kReplyStart); }

void debug_reply_spoil() { s_resp_spoiled = true; }
