// The run report's records: the start refusal, the launcher's verdicts,
// the disc warning and the exit origin. Fixed-size texts, so recording
// never allocates and never fails; every text but the kind is kept with the
// folder parts of its paths removed, so that a report can be shared
// without showing the player's folders. The JSON writers use no library
// formatting: the crash path calls them.
#include "debug/run_report.h"

#include <cstring>

namespace {

// An empty s_kind means that no refusal is recorded. psx_start_refusal_set and
// psx_start_refusal_json both test its first byte, so clearing that byte is enough to reopen the
// record.
char s_kind[48];
char s_title[96];
char s_message[1024];
char s_row_bios[320];
char s_row_disc[320];
// Holds the caller's pointer, not a copy, so a string given to psx_crash_trace_set_exit_origin
// must outlive its last reader; a literal does.
const char* s_exit_origin = "unknown";
char s_disc_warning[1024];

bool alnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Where a path starts in the line [b, e), or e.
const char* path_start(const char* b, const char* e) {
  for (const char* p = b; p + 1 < e; ++p) {
    const char prev = p > b ? p[-1] : '\0';
    if (letter(*p) && p[1] == ':' && p + 2 < e && (p[2] == '/' || p[2] == '\\') && (p == b || !alnum(prev)))
      return p;
    if (p[0] == '\\' && p[1] == '\\' && (p == b || prev != '\\')) return p;
    // A single slash needs a line start or a delimiter before it and a second slash later in the
    // line. "and/or" and a lone "/help" therefore stay as they are, while "/home/x" is taken as a
    // path.
    if (*p == '/' &&
        (p == b || prev == '\t' || prev == ' ' || prev == '"' || prev == '\'' || prev == '(' || prev == '=') &&
        p[1] != ' ' && p[1] != '/' && std::memchr(p + 1, '/', static_cast<size_t>(e - p - 1)))
      return p;
  }
  return e;
}

template <size_t N>
void keep_stripped(char (&dst)[N], const char* src) { psx_start_refusal_without_folders(dst, N, src ? src : ""); }

// A JSON string of text into out[at, cap): the escapes of the report, a
// well-formed UTF-8 sequence whole, any other byte as \u00XX. false when it
// does not fit with room for a NUL.
bool json_string(char* out, size_t cap, size_t* at, const char* text) {
  // Works on a copy of the offset and stores it back at the end, so a text that does not fit
  // leaves *at where it was.
  size_t n = *at;
  auto put = [&](char c) {
    if (n + 1 >= cap) return false;
    out[n++] = c;
    return true;
  };
  static const char kHex[] = "0123456789abcdef";
  if (!put('"')) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : "");
  while (*p) {
    const unsigned char c = *p;
    bool ok = true;
    // A line feed becomes the two characters \n, a carriage return is dropped and other control
    // characters turn into a space, so "a\r\nb" comes out as a\nb on one line.
    if (c == '\n') ok = put('\\') && put('n');
    else if (c == '"' || c == '\\') ok = put('\\') && put(static_cast<char>(c));
    else if (c == '\r') ok = true;
    else if (c < 0x20) ok = put(' ');
    else if (c < 0x80) ok = put(static_cast<char>(c));
    else {
      // more is the number of continuation bytes, and lo and hi bound the first of them. The
      // narrowed bounds refuse overlong forms (E0, F0), surrogates (ED) and values above U+10FFFF
      // (F4). Bytes that cannot lead a sequence leave more at 0.
      int more = 0;
      unsigned char lo = 0x80, hi = 0xBF;
      if (c >= 0xC2 && c <= 0xDF) more = 1;
      else if (c >= 0xE0 && c <= 0xEF) {
        more = 2;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
      } else if (c >= 0xF0 && c <= 0xF4) {
        more = 3;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
      }
      // The terminating NUL fails the range test and && stops there, so a sequence cut short at
      // the end of the text is not read past its NUL.
      bool whole = more > 0 && p[1] >= lo && p[1] <= hi;
      for (int k = 2; whole && k <= more; ++k) whole = p[k] >= 0x80 && p[k] <= 0xBF;
      if (whole) {
        for (int k = 0; ok && k <= more; ++k) ok = put(static_cast<char>(p[k]));
        // Skips the continuation bytes; the ++p at the loop's end steps over the lead byte.
        p += more;
      } else {
        ok = put('\\') && put('u') && put('0') && put('0') && put(kHex[c >> 4]) && put(kHex[c & 15]);
      }
    }
    if (!ok) return false;
    ++p;
  }
  if (!put('"')) return false;
  *at = n;
  return true;
}

bool raw(char* out, size_t cap, size_t* at, const char* s) {
  const size_t n = std::strlen(s);
  // Appends the whole piece or nothing, and keeps one byte free for the NUL that finish writes.
  if (*at + n + 1 > cap) return false;
  std::memcpy(out + *at, s, n);
  *at += n;
  return true;
}

// Ends a writer's buffer. On failure the partial text is overwritten from the start with "null",
// or with an empty string when size is below null_below. The callers pass 5, the four letters and
// their NUL. size must be at least 1.
size_t finish(char* buf, size_t size, size_t n, bool ok, size_t null_below) {
  if (ok) {
    buf[n] = '\0';
    return n;
  }
  if (size < null_below) {
    buf[0] = '\0';
    return 0;
  }
  std::memcpy(buf, "null", 5);
  return 4;
}

// {"a": "..", "b": ".."} of two or three members.
size_t object(char* buf, size_t size, const char* const* names, const char* const* values, int count,
              size_t fallback_below) {
  if (!buf || size == 0) return 0;
  size_t n = 0;
  bool ok = size > 9 && raw(buf, size, &n, "{");
  for (int i = 0; ok && i < count; ++i) {
    ok = raw(buf, size, &n, i ? ", \"" : "\"") && raw(buf, size, &n, names[i]) && raw(buf, size, &n, "\": ") &&
         json_string(buf, size, &n, values[i]);
  }
  ok = ok && raw(buf, size, &n, "}");
  return finish(buf, size, n, ok, fallback_below);
}

}  // namespace

extern "C" {

// Copies line by line, dropping from the first path start up to the last separator of that line:
// "open C:\Games\a.bin failed" becomes "open a.bin failed". Folder names may hold spaces, so the
// cut does not stop at one; text between two paths on a line goes with it. Output too long for dst
// is cut and still terminated.
void psx_start_refusal_without_folders(char* dst, size_t dst_size, const char* src) {
  if (!dst || dst_size == 0) return;
  size_t n = 0;
  const char* line = src ? src : "";
  for (;;) {
    const char* end = std::strchr(line, '\n');
    if (!end) end = line + std::strlen(line);
    const char* path = path_start(line, end);
    const char* resume = path;
    if (path != end) {
      for (const char* q = path; q < end; ++q)
        if (*q == '/' || *q == '\\') resume = q + 1;
    }
    for (const char* q = line; q < end && n + 1 < dst_size; ++q) {
      if (q >= path && q < resume) continue;
      dst[n++] = *q;
    }
    if (*end != '\n' || n + 1 >= dst_size) break;
    dst[n++] = '\n';
    line = end + 1;
  }
  dst[n] = '\0';
}

// The first refusal wins: later calls are ignored until psx_start_refusal_reset. A null or empty
// kind records nothing.
void psx_start_refusal_set(const char* kind, const char* title, const char* text) {
  if (!kind || !*kind || s_kind[0]) return;
  // At most 47 bytes are copied and the last byte of s_kind is never written, so it stays the
  // terminator.
  std::strncpy(s_kind, kind, sizeof s_kind - 1);
  keep_stripped(s_title, title);
  keep_stripped(s_message, text);
}

// Clears the refusal and both launcher rows. The disc warning and the exit origin survive a reset.
void psx_start_refusal_reset(void) {
  s_kind[0] = s_title[0] = s_message[0] = '\0';
  s_row_bios[0] = s_row_disc[0] = '\0';
}

const char* psx_start_refusal_kind(void) { return s_kind; }
const char* psx_start_refusal_title(void) { return s_title; }
const char* psx_start_refusal_text(void) { return s_message; }

// Unlike the refusal, a row takes the latest text, and a null text empties it. Names other than
// "bios" and "disc" are ignored.
void psx_start_note_launcher(const char* which, const char* text) {
  if (!which) return;
  if (std::strcmp(which, "bios") == 0) keep_stripped(s_row_bios, text);
  else if (std::strcmp(which, "disc") == 0) keep_stripped(s_row_disc, text);
}

size_t psx_start_refusal_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  if (!s_kind[0]) return finish(buf, size, 0, false, 5);
  const char* names[] = {"kind", "title", "message"};
  const char* values[] = {s_kind, s_title, s_message};
  return object(buf, size, names, values, 3, 5);
}

size_t psx_start_launcher_status_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  // One filled row is enough for an object; the other then appears as an empty string.
  if (!s_row_bios[0] && !s_row_disc[0]) return finish(buf, size, 0, false, 5);
  const char* names[] = {"bios", "disc"};
  const char* values[] = {s_row_bios, s_row_disc};
  return object(buf, size, names, values, 2, 5);
}

size_t psx_disc_warning_json(char* buf, size_t size) {
  if (!buf || size == 0) return 0;
  size_t n = 0;
  // With no warning set, ok is false and finish answers null, so a reader can tell "no warning"
  // from a text.
  const bool ok = s_disc_warning[0] && json_string(buf, size, &n, s_disc_warning);
  return finish(buf, size, n, ok, 5);
}

void psx_crash_trace_set_exit_origin(const char* origin) {
  if (origin) s_exit_origin = origin;
}
const char* psx_crash_trace_exit_origin(void) { return s_exit_origin; }

const char* psx_disc_warning_set(const char* text) {
  keep_stripped(s_disc_warning, text);
  return s_disc_warning;
}

const char* psx_disc_warning_get(void) { return s_disc_warning; }

}  // extern "C"
