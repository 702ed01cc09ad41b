// A reply under construction: one heap buffer of a fixed size, pieces
// appended whole or not at all, and a reserve at the end so that the
// closing brackets always fit. A reply whose buffer cannot be had says so
// (ok() is false) and the command answers its allocation error.
#pragma once

#include <stdarg.h>
#include <stddef.h>

// The value of a hexadecimal digit (either case), or -1.
inline int debug_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class DebugText {
 public:
  static constexpr size_t kReserve = 64;

  explicit DebugText(size_t capacity);
  ~DebugText();
  DebugText(const DebugText&) = delete;
  DebugText& operator=(const DebugText&) = delete;

  bool ok() const { return buf_ != nullptr; }
  // Appends a formatted piece when it fits in front of the reserve; else
  // nothing is added, full() turns true and later pieces are refused too.
  bool add(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Appends n bytes as they are, under the same rule as add.
  bool append(const char* data, size_t n);
  // Appends into the reserve (closing text); never refused while it fits.
  void close(const char* text);
  bool full() const { return full_; }
  size_t size() const { return len_; }
  size_t capacity() const { return cap_; }
  const char* c_str() const { return buf_ ? buf_ : ""; }
  // Hands the text to the reply as one line.
  void send() const;

 private:
  char* buf_ = nullptr;
  size_t cap_ = 0;
  size_t len_ = 0;
  bool full_ = false;
};

// Opens a ring dump: {"id":N,"ok":true,"total":T,"oldest":O,"entries":[
void debug_text_ring_head(DebugText& t, int id, unsigned long long total, unsigned long long oldest);
// Closes a ring dump's entries with ],"emitted":E} and sends it.
void debug_text_send_emitted(DebugText& t, unsigned emitted);
