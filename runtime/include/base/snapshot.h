// The cursor of snapshot images: fields little-endian, one by one, never a
// raw struct. A device keeps one field list (a function template over the
// cursor) that serves counting the size, writing and reading, so the three
// cannot drift apart; reading goes into a scratch copy that the device
// range-checks before it commits anything.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <type_traits>

namespace psx {

class SnapCursor {
 public:
  // Counts the bytes a field list takes.
  static SnapCursor counter() { return SnapCursor(nullptr, nullptr, SIZE_MAX); }
  // Writes into size bytes at out; a field past the end fails the cursor.
  static SnapCursor writer(uint8_t* out, size_t size) { return SnapCursor(out, nullptr, size); }
  // Reads size bytes at in; a field past the end reads 0 and fails the cursor.
  static SnapCursor reader(const uint8_t* in, size_t size) { return SnapCursor(nullptr, in, size); }

  bool reading() const { return in_ != nullptr; }
  bool ok() const { return ok_; }
  size_t pos() const { return pos_; }
  // Every byte read or written, and nothing left over.
  bool done() const { return ok_ && pos_ == size_; }

  // One field of 1, 2, 4 or 8 bytes: written from f, or read into it.
  template <typename T>
  void u8(T& f) { field(f, 1); }
  template <typename T>
  void u16(T& f) { field(f, 2); }
  template <typename T>
  void u32(T& f) { field(f, 4); }
  template <typename T>
  void u64(T& f) { field(f, 8); }

  // A value only written (counted), or read and returned; for fields that
  // are packed or derived on the way.
  uint64_t value(uint64_t v, int bytes) {
    if (in_) return get(bytes);
    put(v, bytes);
    return v;
  }

 private:
  SnapCursor(uint8_t* out, const uint8_t* in, size_t size) : out_(out), in_(in), size_(size) {}

  template <typename T>
  void field(T& f, int bytes) {
    if (in_) {
      const uint64_t v = get(bytes);
      if constexpr (std::is_same_v<T, bool>) f = v != 0;
      else f = static_cast<T>(v);
    } else {
      put(static_cast<uint64_t>(f), bytes);
    }
  }

  void put(uint64_t v, int bytes) {
    if (pos_ + static_cast<size_t>(bytes) > size_) {
      ok_ = false;
      return;
    }
    if (out_)
      for (int i = 0; i < bytes; ++i) out_[pos_ + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
    pos_ += static_cast<size_t>(bytes);
  }

  uint64_t get(int bytes) {
    if (pos_ + static_cast<size_t>(bytes) > size_) {
      ok_ = false;
      return 0;
    }
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(in_[pos_ + static_cast<size_t>(i)]) << (8 * i);
    pos_ += static_cast<size_t>(bytes);
    return v;
  }

  uint8_t* out_;
  const uint8_t* in_;
  size_t pos_ = 0;
  size_t size_;
  bool ok_ = true;
};

}  // namespace psx
