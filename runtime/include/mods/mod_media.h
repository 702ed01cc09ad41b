// Verified media a mod package takes from the player: a file, a Nintendo 64
// ROM (normalised to big-endian order), the 2048-byte user data of a
// PlayStation data track ("psx-disc", the same bytes from a cue/bin, an ISO
// or a CHD) or its full 2336-byte Mode-2 sectors ("psx-mode2", keeping the
// XA sub-headers a cooked image loses). The content must have the declared
// size and SHA-256.
#pragma once

#include <stdint.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace TavrunV4 {

using ModMediaBytes = std::shared_ptr<const std::vector<uint8_t>>;

// True when the media at path in format has expected_size bytes and the
// SHA-256 expected_sha256 (64 lower-case hex digits); out then holds the
// canonical payload. On failure out is null and error (may be null) the
// reason.
bool load_mod_media(const std::filesystem::path& path, const std::string& format, uint64_t expected_size,
                    const std::string& expected_sha256, ModMediaBytes& out, std::string* error);

// Files of a loaded "psx-mode2" payload by ISO9660 path ('/' or '\', any
// letter case, version suffixes ignored). Does not own the bytes.
struct ModMode2Disc {
  static constexpr uint64_t kSectorBytes = 2336;
  const uint8_t* data = nullptr;
  uint64_t size = 0;

  bool find(const std::string& path, uint32_t& start_lba, uint32_t& size_out) const;
  bool read(const std::string& path, std::vector<uint8_t>& out) const;
};

}  // namespace TavrunV4
