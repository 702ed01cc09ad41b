// A one-track data disc for guest programs that read through the drive:
// raw Mode 2 Form 1 sectors whose user bytes are a pattern of the LBA, in a
// bin file and a cue sheet in a temp folder, and mounted in the drive.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "disc_image_builder.h"
#include "disc/cdrom.h"

namespace datadisc {

// The 2048 user bytes of sector lba.
inline discfix::Bytes user_data(uint32_t lba) {
  discfix::Bytes b(2048);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>((lba * 29 + i * 7 + (i >> 9)) & 0xFF);
  return b;
}

// User word i (little-endian, as channel 3 stores it) of sector lba.
inline uint32_t user_word(uint32_t lba, uint32_t i) {
  const discfix::Bytes b = user_data(lba);
  uint32_t w;
  std::memcpy(&w, &b[4 * i], 4);
  return w;
}

// Writes disc.bin with sectors LBA 0 to sectors - 1 and disc.cue into dir;
// the path of the cue sheet.
inline std::string write(const discfix::TempDir& dir, uint32_t sectors) {
  discfix::Bytes bin(static_cast<size_t>(sectors) * 2352);
  for (uint32_t lba = 0; lba < sectors; ++lba)
    discfix::encode_mode2_form1(&bin[static_cast<size_t>(lba) * 2352], lba, user_data(lba).data(), 0x08);
  discfix::write_file(dir / "disc.bin", bin);
  discfix::write_text(dir / "disc.cue", "FILE \"disc.bin\" BINARY\n  TRACK 01 MODE2/2352\n    INDEX 01 00:00:00\n");
  return (dir / "disc.cue").string();
}

// The disc of `sectors` sectors written to a temp folder and in the drive
// (cdrom_init) for the life of the object; the drive is emptied before the
// folder goes. Mount after core_boot.
class Mounted {
 public:
  explicit Mounted(uint32_t sectors) : cue_(write(dir_, sectors)) { cdrom_init(cue_.c_str()); }
  ~Mounted() { cdrom_init(nullptr); }
  Mounted(const Mounted&) = delete;
  Mounted& operator=(const Mounted&) = delete;

 private:
  discfix::TempDir dir_;
  std::string cue_;
};

}  // namespace datadisc
