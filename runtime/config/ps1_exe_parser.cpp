// PS-X EXE reader and validator.
//
// Main RAM is the 8 MiB window below physical 0x800000; an image links in one
// segment, KUSEG (0x00000000), KSEG0 (0x80000000) or KSEG1 (0xA0000000).
#include "config/ps1_exe_parser.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "base/log.h"

namespace Tavrun {

namespace {

// Loads a PS-X EXE from a file or a byte buffer into a PS1Executable and refuses images that do
// not fit main RAM or contradict their own header. Both readers check the minimum size, copy and
// check the 2048-byte header, then share finish(), which fills the payload, decodes the guard
// count and runs validate(). Errors travel as text in a string argument beside the failed result.
// apply_static_analysis_bound is a later, separate step that can shorten an executable already
// parsed.
constexpr uint32_t kPhysMask = 0x1FFFFFFFu;
constexpr uint32_t kRamWindow = 0x800000u;
constexpr uint32_t kSegMask = 0xE0000000u;
// Exactly eight characters with no closing NUL, so it must be compared by length and not as a C
// string.
constexpr char kMagic[8] = {'P', 'S', '-', 'X', ' ', 'E', 'X', 'E'};
constexpr char kGuardMagic[8] = {'K', 'W', 'Z', 'N', 'G', 'R', 'D', '1'};

uint32_t phys(uint32_t a) { return a & kPhysMask; }

// Looks at the top three address bits only: 0x80010000 passes, 0xC0010000 does not.
bool known_segment(uint32_t a) {
  uint32_t seg = a & kSegMask;
  return seg == 0x00000000u || seg == 0x80000000u || seg == 0xA0000000u;
}

// The default also catches unknown segments, so the name is right only for addresses that passed
// known_segment().
const char* segment_name(uint32_t a) {
  switch (a & kSegMask) {
  case 0x80000000u: return "KSEG0";
  case 0xA0000000u: return "KSEG1";
  default: return "KUSEG";
  }
}

// Both tests are needed. The mask alone would turn 0xC0010000 into 0x10000 and accept it. The last
// accepted KSEG0 address is 0x807FFFFF.
bool in_main_ram(uint32_t a) { return known_segment(a) && phys(a) < kRamWindow; }

// Header checks 1 to 8. Returns false on a refusal; a warning leaves true with
// the error text set.
bool check_header(const PS1ExeHeader& h, std::string& error) {
  if (std::memcmp(h.bytes.data(), kMagic, sizeof kMagic) != 0) {
    // The magic may lack a NUL, so the length shown in the message is capped at eight bytes.
    size_t n = 0;
    while (n < 8 && h.bytes[n] != 0) ++n;
    error = fmt::format("Invalid magic identifier. Expected 'PS-X EXE', got '{}'",
                        std::string(reinterpret_cast<const char*>(h.bytes.data()), n));
    return false;
  }
  const uint32_t L = h.t_addr(), S = h.t_size(), E = h.pc0();
  if (!in_main_ram(L)) {
    error = fmt::format(
        "Invalid load address 0x{:08X}. Must be in main RAM: KUSEG 0x00000000-0x007FFFFF, "
        "KSEG0 0x80000000-0x807FFFFF or KSEG1 0xA0000000-0xA07FFFFF",
        L);
    return false;
  }
  if (S == 0) {
    error = "Invalid file size: 0 bytes";
    return false;
  }
  if (S > kRamWindow) {
    error = fmt::format("Suspicious file size: {} bytes (> 8 MiB main-RAM window)", S);
    return false;
  }
  // Added in 64 bits so the sum cannot wrap. With a load address of 0x80010000, a size of 0x7F0000
  // ends exactly at 0x800000 and passes; one byte more is refused.
  if (uint64_t(phys(L)) + S > kRamWindow) {
    error = fmt::format("Load region overflows RAM: 0x{:08X}-0x{:08X} (beyond 0x{:08X})", L,
                        uint64_t(L) + S, (L & kSegMask) + kRamWindow);
    return false;
  }
  if (!in_main_ram(E)) {
    error = fmt::format(
        "Invalid entry point 0x{:08X}. Must be in main RAM (KUSEG, KSEG0 or KSEG1)", E);
    return false;
  }
  // The range test below compares raw addresses, which means something only when both lie in the
  // same segment.
  if ((E & kSegMask) != (L & kSegMask)) {
    error = fmt::format(
        "Entry point 0x{:08X} ({}) and load address 0x{:08X} ({}) are in different segments; an "
        "image has one link segment",
        E, segment_name(E), L, segment_name(L));
    return false;
  }
  const uint32_t end = L + S;
  // The one finding that does not refuse the image. Callers must go by the returned value, since
  // error can hold text after a success.
  if (E < L || E >= end) {
    error = fmt::format(
        "Warning: Entry point 0x{:08X} is outside loaded range [0x{:08X}, 0x{:08X}). This may "
        "indicate overlay-based loading.",
        E, L, end);
  }
  return true;
}

// The notice about bytes past the declared image. Logging must not turn a
// good executable into a failure, so nothing here may throw out.
void note_trailing_bytes(uint64_t n, uint64_t declared, uint32_t t_size) {
  try {
    std::string line = fmt::format(
        "tavrun: PS-X EXE is {} bytes on disc; header declares {} (2048 + {}). Using the "
        "header-declared program length and ignoring {} trailing bytes.",
        n, declared, t_size, n - declared);
    psx_log_problem("%s", line.c_str());
  } catch (...) {
  }
}

// Common tail of both readers once the header passed: size rule, notice,
// payload, guard count and the full validation. read_payload fills the image.
template <typename ReadPayload>
std::optional<PS1Executable> finish(PS1Executable exe, uint64_t n, std::string& error,
                                    ReadPayload read_payload) {
  const uint32_t t_size = exe.header.t_size();
  const uint64_t declared = kPsxExeHeaderSize + uint64_t(t_size);
  // Must come before the resize and the read: it ensures that the source holds t_size bytes after
  // the header, which the memcpy in parse_buffer relies on.
  if (n < declared) {
    error = fmt::format("File size mismatch: header specifies {} bytes total (2048 + {}), got {}",
                        declared, t_size, n);
    return std::nullopt;
  }
  if (n > declared) note_trailing_bytes(n, declared, t_size);
  exe.payload.resize(t_size);
  if (!read_payload(exe.payload)) {
    error = "Failed to read file";
    return std::nullopt;
  }
  exe.analysis_guard_bytes = decode_analysis_guard_bytes(exe.header, t_size);
  if (!exe.validate(error)) return std::nullopt;
  return exe;
}

// Loops because pread may return fewer bytes than asked or be interrupted by a signal. End of file
// before len bytes counts as failure.
bool read_exact(int fd, uint8_t* dst, size_t len, off_t offset) {
  while (len > 0) {
    ssize_t r = ::pread(fd, dst, len, offset);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    dst += r;
    len -= static_cast<size_t>(r);
    offset += r;
  }
  return true;
}

// Closes the descriptor on every return path of parse_file. A copy would close it twice, so keep
// one object per descriptor.
struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

bool PS1ExeParser::validate_header(const PS1ExeHeader& header, std::string& error) {
  return check_header(header, error);
}

// Repeats the header check, so it also works on an executable that did not come from the readers.
// After that the payload must match t_size, and a BSS that starts inside the image must find only
// zeros there.
bool PS1Executable::validate(std::string& error) const {
  if (!check_header(header, error)) return false;
  const uint32_t t_size = header.t_size();
  if (payload.size() != t_size) {
    error = fmt::format("Code data size mismatch: header specifies {} bytes, got {}", t_size,
                        payload.size());
    return false;
  }
  const uint32_t b_size = header.b_size();
  if (b_size == 0) return true;
  const uint32_t b_addr = header.b_addr(), t_addr = header.t_addr();
  // Physical addresses are compared, so the BSS address may name another segment than the load
  // address.
  const uint32_t B = phys(b_addr), T = phys(t_addr), End = phys(t_addr + t_size);
  // A BSS starting at or after the end of the image cannot touch loaded bytes.
  if (B >= End) return true;
  if (B < T) {
    error = fmt::format("BSS section [0x{:08X}, 0x{:08X}) begins before code [0x{:08X}, 0x{:08X})",
                        b_addr, b_addr + b_size, t_addr, t_addr + t_size);
    return false;
  }
  // Scans from the BSS start to the end of the payload. With code at 0x10000, a size of 0x2000 and
  // the BSS at 0x11800, payload bytes 0x1800 to 0x1FFF must be zero.
  for (size_t i = B - T; i < payload.size(); ++i) {
    if (payload[i] != 0) {
      error = fmt::format(
          "BSS section [0x{:08X}, 0x{:08X}) overlaps non-zero code/data [0x{:08X}, 0x{:08X})",
          b_addr, b_addr + b_size, t_addr, t_addr + t_size);
      return false;
    }
  }
  return true;
}

std::optional<PS1Executable> PS1ExeParser::parse_file(const std::filesystem::path& path,
                                                      std::string& error) {
  Fd f{::open(path.c_str(), O_RDONLY | O_CLOEXEC)};
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0) {
    error = fmt::format("Failed to open file: {}", path.string());
    return std::nullopt;
  }
  const uint64_t n = st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
  if (n < kPsxExeMinFileSize) {
    error = fmt::format("File too small: {} bytes (minimum 2052 bytes)", n);
    return std::nullopt;
  }
  PS1Executable exe;
  if (!read_exact(f.fd, exe.header.bytes.data(), kPsxExeHeaderSize, 0)) {
    error = "Failed to read file";
    return std::nullopt;
  }
  // finish() sizes the payload from t_size, so the header check has to limit that field to 8 MiB
  // first.
  if (!check_header(exe.header, error)) return std::nullopt;
  // exe is moved into finish(), so the callback must fill the payload it is handed and not the
  // local object.
  return finish(std::move(exe), n, error, [&](std::vector<uint8_t>& payload) {
    return read_exact(f.fd, payload.data(), payload.size(), kPsxExeHeaderSize);
  });
}

std::optional<PS1Executable> PS1ExeParser::parse_buffer(const std::vector<uint8_t>& bytes,
                                                        std::string& error) {
  const uint64_t n = bytes.size();
  if (n < kPsxExeMinFileSize) {
    error = fmt::format("Buffer too small: {} bytes (minimum 2052 bytes)", n);
    return std::nullopt;
  }
  PS1Executable exe;
  std::memcpy(exe.header.bytes.data(), bytes.data(), kPsxExeHeaderSize);
  if (!check_header(exe.header, error)) return std::nullopt;
  return finish(std::move(exe), n, error, [&](std::vector<uint8_t>& payload) {
    std::memcpy(payload.data(), bytes.data() + kPsxExeHeaderSize, payload.size());
    return true;
  });
}

// A missing or malformed guard record is not an error; it simply yields 0.
uint32_t decode_analysis_guard_bytes(const PS1ExeHeader& header, uint32_t text_size) {
  if (std::memcmp(header.bytes.data() + 0x7E0, kGuardMagic, sizeof kGuardMagic) != 0) return 0;
  const uint32_t g = header.word(0x7E8);
  // Accepts multiples of 4 from 4 to 4096.
  if (g == 0 || g > 4096 || (g % 4) != 0) return 0;
  // At least one 4-byte word must remain beside the guard: a guard of 4096 needs a text of 4100
  // bytes or more.
  if (uint64_t(text_size) < uint64_t(g) + 4) return 0;
  return g;
}

// All checks come before the first change, so a refusal leaves exe as it was.
bool apply_static_analysis_bound(PS1Executable& exe, uint32_t a, std::string& error) {
  const uint32_t t_addr = exe.header.t_addr(), t_size = exe.header.t_size(), pc0 = exe.header.pc0();
  if (a == 0) {
    error = "game.text_size must be nonzero";
    return false;
  }
  if (a % 4 != 0) {
    error = fmt::format("game.text_size 0x{:X} is not instruction-aligned", a);
    return false;
  }
  if (uint64_t(phys(t_addr)) + a > kRamWindow) {
    error = fmt::format("game.text_size 0x{:X} extends past PS1 RAM", a);
    return false;
  }
  // The smaller of the two sizes is used, so a bound larger than the image cannot admit an entry
  // point beyond the loaded bytes.
  if (pc0 < t_addr || uint64_t(pc0) >= uint64_t(t_addr) + std::min(a, t_size)) {
    error = fmt::format("game.text_size 0x{:X} excludes entry_pc 0x{:08X}", a, pc0);
    return false;
  }
  if (a > t_size) {
    // A larger bound is accepted only as t_size rounded up to 4 KiB, and then nothing changes: for
    // 0x1800, 0x2000 passes and 0x3000 is refused.
    if (uint64_t(a) == ((uint64_t(t_size) + 0xFFF) & ~uint64_t(0xFFF))) return true;
    error = fmt::format(
        "game.text_size 0x{:X} exceeds PS-X EXE size 0x{:X} and is not its canonical "
        "page-rounded reservation",
        a, t_size);
    return false;
  }
  if (a == t_size) return true;
  if (a % 0x1000 != 0) {
    error = fmt::format("truncated game.text_size 0x{:X} must be 4 KiB page-aligned", a);
    return false;
  }
  if (exe.payload.size() != t_size) {
    error = fmt::format("cannot apply analysis bound: EXE payload is {} bytes, header is {}",
                        exe.payload.size(), t_size);
    return false;
  }
  // Header size and payload must shrink together, or validate() would report a mismatch. The guard
  // count was checked against the old size, so it is dropped.
  exe.header.set_word(0x1C, a);
  exe.payload.resize(a);
  exe.analysis_guard_bytes = 0;
  return true;
}

}  // namespace Tavrun
