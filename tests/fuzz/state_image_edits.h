// The edits of the state image fuzz target: a fuzz input that is not an
// image is a list of edits of four bytes (a 24-bit little-endian index into
// the image's editable bytes and an XOR byte, 0 standing for 1) and
// possibly one byte more that cuts that many bytes off the end. The
// editable bytes are all but the payloads of RAM, VRAM and SPU RAM, where
// any bytes are sound. Shared with the seed maker, which writes edits of
// every section of the image.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "saves/boot_state.h"

namespace fuzzstate {

inline uint32_t get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct SectionPlace {
  uint32_t id;
  size_t head, payload, length;  // image offsets of the head and the payload
};

class Editable {
 public:
  // False for bytes that are not a well-formed raw image.
  bool init(const uint8_t* image, size_t size) {
    spans_.clear();
    sections_.clear();
    total_ = 0;
    if (size < BOOT_STATE_HEADER_BYTES) return false;
    const uint32_t count = get32(image + 28);
    size_t pos = BOOT_STATE_HEADER_BYTES, from = 0;
    for (uint32_t i = 0; i < count; ++i) {
      if (size - pos < BOOT_STATE_SECTION_HEAD_BYTES) return false;
      const uint32_t id = get32(image + pos);
      const uint64_t n = get32(image + pos + 8) | uint64_t(get32(image + pos + 12)) << 32;
      if (get32(image + pos + 4) != 0 || n > size - pos - BOOT_STATE_SECTION_HEAD_BYTES) return false;
      sections_.push_back({id, pos, pos + BOOT_STATE_SECTION_HEAD_BYTES, static_cast<size_t>(n)});
      pos += BOOT_STATE_SECTION_HEAD_BYTES;
      if (id == BS_SEC_RAM || id == BS_SEC_VRAM || id == BS_SEC_SPU_RAM) {
        spans_.push_back({from, pos - from});
        from = pos + n;
      }
      pos += n;
    }
    if (pos != size) return false;
    spans_.push_back({from, size - from});
    for (const Span& s : spans_) total_ += s.n;
    return true;
  }
  // The image offset of an edit's index.
  size_t offset(size_t index) const {
    index %= total_;
    for (const Span& s : spans_) {
      if (index < s.n) return s.at + index;
      index -= s.n;
    }
    return 0;
  }
  // The index that reaches an editable image offset.
  size_t index_of(size_t at) const {
    size_t before = 0;
    for (const Span& s : spans_) {
      if (at >= s.at && at < s.at + s.n) return before + (at - s.at);
      before += s.n;
    }
    return 0;
  }
  const std::vector<SectionPlace>& sections() const { return sections_; }

 private:
  struct Span {
    size_t at, n;
  };
  std::vector<Span> spans_;
  std::vector<SectionPlace> sections_;
  size_t total_ = 0;
};

}  // namespace fuzzstate
