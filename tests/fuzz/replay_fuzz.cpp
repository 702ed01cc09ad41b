// Replay file reader: any bytes are either a replay that follows every rule
// of the format or refused; what an accepted file reports stays inside it
// (the frame count its length promises, a thumbnail inside the file, a
// printable title that fits its field).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "saves/start_list.h"

namespace {

uint32_t le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PsxReplayInfo info;
  std::memset(&info, 0xA5, sizeof info);
  if (!psx_start_parse_replay(data, size, size, &info)) {
    if (info.frames != 0 || info.title[0] != 0 || info.thumb_offset != 0) std::abort();  // nothing half-filled
    return 0;
  }
  const uint64_t meta = le32(data + 24);
  if (info.frames < 1 || info.frames > 1000000u || size != 28 + meta + 12ull * info.frames) std::abort();
  const size_t title = strnlen(info.title, sizeof info.title);
  if (title >= sizeof info.title) std::abort();
  for (size_t i = 0; i < title; ++i)
    if (static_cast<unsigned char>(info.title[i]) < 0x20 || info.title[i] == 0x7F) std::abort();
  if (info.thumb_offset) {
    const uint64_t end = info.thumb_offset + 4ull * info.thumb_width * info.thumb_height;
    if (info.thumb_width < 1 || info.thumb_width > 256 || info.thumb_height < 1 || info.thumb_height > 256 ||
        end > 28 + meta)
      std::abort();
  }
  // A copy one byte longer than it promises is refused.
  if (psx_start_parse_replay(data, size, size + 1, &info)) std::abort();
  return 0;
}
