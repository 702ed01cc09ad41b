// PS-X EXE header layout and a small little-endian ELF32 reader, shared by
// the converter and the tests that read its output back.
#pragma once
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace psxexe {

// Program bytes start at this file offset, and t_size counts only what follows it.
constexpr uint32_t kHeaderSize = 0x800;
// Must stay a power of two, because main rounds up with a mask: a filesz of 0x801 gives a t_size
// of 0x1000.
constexpr uint32_t kSectorSize = 0x800;
// The region text may run to the end of the header. main refuses text that would fill that space,
// so a zero byte always ends it.
constexpr uint32_t kRegionOffset = 0x4C;
constexpr const char* kDefaultRegion = "Sony Computer Entertainment Inc. for North America area";

// Header words from offset 0x10, in file order.
struct Header {
  uint32_t pc0 = 0, gp0 = 0, t_addr = 0, t_size = 0, d_addr = 0, d_size = 0;
  uint32_t b_addr = 0, b_size = 0, s_addr = 0, s_size = 0;
  std::string region;
};

// Each byte is widened before the shift, so a top byte of 0x80 or more cannot overflow a signed
// int. Reading bytewise also works at unaligned addresses and on any host byte order.
inline uint32_t rd32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint16_t rd16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline void wr32(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}

// Parses the 2048-byte header; false when the magic or the sizes are wrong.
inline bool parse_header(const std::vector<uint8_t>& file, Header& h) {
  if (file.size() < kHeaderSize || std::memcmp(file.data(), "PS-X EXE", 8) != 0) return false;
  const uint8_t* p = file.data() + 0x10;
  // This order is the file layout and must match the words array that main writes.
  uint32_t* f[] = {&h.pc0, &h.gp0, &h.t_addr, &h.t_size, &h.d_addr, &h.d_size,
                   &h.b_addr, &h.b_size, &h.s_addr, &h.s_size};
  for (int i = 0; i < 10; ++i) *f[i] = rd32(p + 4 * i);
  const char* r = reinterpret_cast<const char*>(file.data() + kRegionOffset);
  h.region.assign(r, strnlen(r, kHeaderSize - kRegionOffset));
  // The sum is 64-bit because a t_size of 0xFFFFFFFF would wrap to 0x7FF in 32 bits and pass.
  // Extra bytes after the program are accepted.
  return uint64_t(h.t_size) + kHeaderSize <= file.size();
}

struct ElfSegment {
  uint32_t vaddr, filesz, memsz, offset, paddr;
};
struct ElfSymbol {
  uint32_t value, size;
  uint8_t type;  // STT_* (2 = function)
  std::string name;
};
// Segment offsets index into bytes, so the two must stay together.
struct Elf {
  uint32_t entry = 0;
  std::vector<ElfSegment> loads;
  std::vector<ElfSymbol> symbols;
  std::vector<uint8_t> bytes;
};

// Reads a little-endian MIPS ELF32 file; error names what is wrong.
inline bool parse_elf(std::vector<uint8_t> bytes, Elf& out, std::string& error) {
  const uint8_t* b = bytes.data();
  if (bytes.size() < 52 || std::memcmp(b, "\x7F" "ELF", 4) != 0 || b[4] != 1 || b[5] != 1) {
    error = "not a little-endian ELF32 file";
    return false;
  }
  if (rd16(b + 18) != 8) {
    error = "not a MIPS ELF file";
    return false;
  }
  out.entry = rd32(b + 24);
  uint32_t phoff = rd32(b + 28), shoff = rd32(b + 32);
  uint16_t phentsize = rd16(b + 42), phnum = rd16(b + 44);
  uint16_t shentsize = rd16(b + 46), shnum = rd16(b + 48);
  // Widening to 64 bits keeps a large offset plus length from wrapping back into range.
  auto in_file = [&](uint64_t off, uint64_t len) { return off + len <= bytes.size(); };
  if (!in_file(phoff, uint64_t(phentsize) * phnum) || !in_file(shoff, uint64_t(shentsize) * shnum) ||
      (phnum && phentsize < 32) || (shnum && shentsize < 40)) {
    error = "truncated ELF headers";
    return false;
  }
  for (uint32_t i = 0; i < phnum; ++i) {
    const uint8_t* ph = b + phoff + i * phentsize;
    if (rd32(ph) != 1) continue;  // PT_LOAD
    // The values follow the member order of ElfSegment, not the order in the file.
    ElfSegment s{rd32(ph + 8), rd32(ph + 16), rd32(ph + 20), rd32(ph + 4), rd32(ph + 12)};
    if (!in_file(s.offset, s.filesz)) {
      error = "segment outside the file";
      return false;
    }
    // A segment with memory but no file bytes is kept; write_rom skips it, while main refuses it
    // for an EXE.
    if (s.memsz) out.loads.push_back(s);
  }
  for (uint32_t i = 0; i < shnum; ++i) {
    const uint8_t* sh = b + shoff + i * shentsize;
    if (rd32(sh + 4) != 2) continue;  // SHT_SYMTAB
    uint32_t off = rd32(sh + 16), size = rd32(sh + 20), link = rd32(sh + 24), ent = rd32(sh + 36);
    // A malformed symbol table is skipped without an error, so parsing can succeed with no
    // symbols.
    if (link >= shnum || ent < 16 || !in_file(off, size)) continue;
    const uint8_t* str = b + shoff + link * shentsize;
    uint32_t stroff = rd32(str + 16), strsize = rd32(str + 20);
    if (!in_file(stroff, strsize)) continue;
    for (uint32_t k = 0; k + ent <= size; k += ent) {
      const uint8_t* s = b + off + k;
      uint32_t name = rd32(s);
      // The low four bits hold the type and the high four the binding: 0x12 gives 2, a function.
      ElfSymbol sym{rd32(s + 4), rd32(s + 8), uint8_t(s[12] & 15), {}};
      // A name offset past the string table leaves the name empty, and symbol_list drops such
      // entries.
      if (name < strsize) sym.name.assign(reinterpret_cast<const char*>(b + stroff + name),
                                         strnlen(reinterpret_cast<const char*>(b + stroff + name), strsize - name));
      out.symbols.push_back(std::move(sym));
    }
  }
  // Moved last, since b and in_file use the buffer until here. After a failure, out may already
  // hold the entry and some segments.
  out.bytes = std::move(bytes);
  return true;
}

}  // namespace psxexe
