/*
 * Gathers a reply piece by piece in one heap buffer and hands it on as a single line. Once a piece
 * is refused, add and append stay shut, so the text ends at the last whole piece. close still
 * works then, because it spends the reserve the other two leave free.
 */
#include "debug_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "debug/debug_protocol.h"

DebugText::DebugText(size_t capacity) {
  if (capacity < kReserve + 1) capacity = kReserve + 1;
  buf_ = static_cast<char*>(std::malloc(capacity));
  if (!buf_) return;
  cap_ = capacity;
  buf_[0] = '\0';
}

DebugText::~DebugText() { std::free(buf_); }

bool DebugText::add(const char* format, ...) {
  if (!buf_ || full_) return false;
  const size_t room = cap_ - len_ > kReserve ? cap_ - len_ - kReserve : 0;
  va_list ap;
  va_start(ap, format);
  const int n = room ? std::vsnprintf(buf_ + len_, room, format, ap) : -1;
  va_end(ap);
  // vsnprintf returns the length it wanted without the terminator, so n equal to room is already
  // cut; ending the string at len_ drops the partial text. With a capacity of 256 an empty buffer
  // takes at most 191 characters.
  if (n < 0 || static_cast<size_t>(n) >= room) {
    buf_[len_] = '\0';
    full_ = true;
    return false;
  }
  len_ += static_cast<size_t>(n);
  return true;
}

bool DebugText::append(const char* data, size_t n) {
  if (!buf_ || full_) return false;
  if (len_ + n + kReserve >= cap_) {
    full_ = true;
    return false;
  }
  std::memcpy(buf_ + len_, data, n);
  len_ += n;
  buf_[len_] = '\0';
  return true;
}

void DebugText::close(const char* text) {
  if (!buf_) return;
  const size_t n = std::strlen(text);
  if (len_ + n + 1 > cap_) return;
  std::memcpy(buf_ + len_, text, n + 1);
  len_ += n;
}

void DebugText::send() const {
  if (buf_) debug_server_send_line(buf_);
}

void debug_text_send_emitted(DebugText& t, unsigned emitted) {
  char tail[48];
  std::snprintf(tail, sizeof tail, "],\"emitted\":%u}", emitted);
  t.close(tail);
  t.send();
}

void debug_text_ring_head(DebugText& t, int id, unsigned long long total, unsigned long long oldest) {
  t.add("{\"id\":%d,\"ok\":true,\"total\":%llu,\"oldest\":%llu,\"entries\":[", id, total, oldest);
}
