// psxexe: converts a linked guest ELF into a PS-X EXE, or into a ROM image,
// and writes the list of function entries from its symbol table for the
// code generator.
//
//   psxexe --elf in.elf --exe out.exe [--symbols out.syms] [--region text]
//          [--stack addr]
//   psxexe --elf in.elf --rom out.bin [--symbols out.syms]
//
// A ROM image is 512 KB at 0xBFC00000: every load segment is placed by its
// load (physical) address, which must lie inside the ROM; the rest is 0.
// Symbols keep their run addresses (code copied to RAM keeps its RAM
// address).
//
// The symbol list has one function per line, "AAAAAAAA SSSSSSSS name":
// entry address and size in hex. Addresses are masked to 32 bits.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "platform/file.h"
#include "psxexe_format.h"

namespace {

int fail(const std::string& msg) {
  std::fprintf(stderr, "psxexe: %s\n", msg.c_str());
  return 1;
}

bool read_file(const std::string& path, std::vector<uint8_t>& out) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  out.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  return true;
}

// Written to a temporary name beside the target, then moved over it.
bool write_file(const std::string& path, const void* data, size_t size) {
  return plat_file_replace_atomic(path.c_str(), data, size, nullptr, nullptr) == 1;
}

constexpr uint32_t kRomBase = 0xBFC00000u, kRomSize = 0x80000u;

// The function symbols, one line each.
std::string symbol_list(const psxexe::Elf& elf) {
  std::map<uint32_t, std::pair<uint32_t, std::string>> funcs;
  for (const auto& s : elf.symbols) {
    if (s.type != 2 || s.value == 0 || s.name.empty()) continue;
    uint32_t a = s.value & 0xFFFFFFFFu;
    auto it = funcs.find(a);
    if (it == funcs.end() || it->second.first < s.size) funcs[a] = {s.size, s.name};
  }
  if (!funcs.count(elf.entry)) funcs[elf.entry] = {0, "_start"};
  std::string text;
  char line[64];
  for (const auto& [a, f] : funcs) {
    std::snprintf(line, sizeof line, "%08X %08X ", a, f.first);
    text += line + f.second + "\n";
  }
  return text;
}

int write_rom(const psxexe::Elf& elf, const std::string& rom_path, const std::string& syms_path) {
  std::vector<uint8_t> rom(kRomSize, 0);
  std::vector<bool> used(kRomSize, false);
  for (const psxexe::ElfSegment& seg : elf.loads) {
    if (seg.filesz == 0) continue;
    const uint32_t off = seg.paddr - kRomBase;
    if (seg.paddr < kRomBase || off >= kRomSize || seg.filesz > kRomSize - off) {
      char b[128];
      std::snprintf(b, sizeof b, "segment at load address 0x%08X (+0x%X) is outside the ROM", seg.paddr, seg.filesz);
      return fail(b);
    }
    for (uint32_t i = 0; i < seg.filesz; ++i) {
      if (used[off + i]) return fail("two segments overlap in the ROM");
      used[off + i] = true;
      rom[off + i] = elf.bytes[seg.offset + i];
    }
  }
  if (!write_file(rom_path, rom.data(), rom.size())) return fail("cannot write " + rom_path);
  if (!syms_path.empty()) {
    const std::string text = symbol_list(elf);
    if (!write_file(syms_path, text.data(), text.size())) return fail("cannot write " + syms_path);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string elf_path, exe_path, rom_path, syms_path, region = psxexe::kDefaultRegion;
  uint32_t stack = 0x801FFF00;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (i + 1 >= argc) return fail("option " + a + " needs a value");
    std::string v = argv[++i];
    if (a == "--elf") elf_path = v;
    else if (a == "--exe") exe_path = v;
    else if (a == "--rom") rom_path = v;
    else if (a == "--symbols") syms_path = v;
    else if (a == "--region") region = v;
    else if (a == "--stack") stack = uint32_t(std::strtoul(v.c_str(), nullptr, 0));
    else return fail("unknown option " + a);
  }
  if (elf_path.empty() || (exe_path.empty() == rom_path.empty()))
    return fail("usage: psxexe --elf in (--exe out | --rom out) [--symbols list]");
  if (region.size() >= psxexe::kHeaderSize - psxexe::kRegionOffset) return fail("region text too long");

  std::vector<uint8_t> bytes;
  if (!read_file(elf_path, bytes)) return fail("cannot read " + elf_path);
  psxexe::Elf elf;
  std::string err;
  if (!psxexe::parse_elf(std::move(bytes), elf, err)) return fail(elf_path + ": " + err);
  if (!rom_path.empty()) return write_rom(elf, rom_path, syms_path);
  // One load segment only: a stray segment (at address 0, say) would make
  // the image cover gigabytes.
  if (elf.loads.size() != 1) return fail(elf_path + ": expected exactly one load segment, found " +
                                         std::to_string(elf.loads.size()));
  const psxexe::ElfSegment& seg = elf.loads[0];
  if (seg.filesz == 0 || seg.filesz > 0x800000 || seg.memsz < seg.filesz)
    return fail(elf_path + ": load segment size out of range");

  std::map<std::string, uint32_t> named;
  for (const auto& s : elf.symbols) named[s.name] = s.value;
  auto sym = [&](const char* n, uint32_t dflt) {
    auto it = named.find(n);
    return it == named.end() ? dflt : it->second;
  };

  uint32_t t_size = (seg.filesz + psxexe::kSectorSize - 1) & ~(psxexe::kSectorSize - 1);
  std::vector<uint8_t> exe(psxexe::kHeaderSize + t_size, 0);
  std::copy_n("PS-X EXE", 8, exe.begin());
  uint32_t bss_start = sym("__bss_start", seg.vaddr + seg.filesz);
  uint32_t bss_end = sym("__bss_end", seg.vaddr + seg.memsz);
  uint32_t words[10] = {elf.entry, sym("_gp", 0), seg.vaddr, t_size, 0, 0,
                        bss_start, bss_end > bss_start ? bss_end - bss_start : 0, stack, 0};
  for (int i = 0; i < 10; ++i) psxexe::wr32(exe.data() + 0x10 + 4 * i, words[i]);
  std::copy(region.begin(), region.end(), exe.begin() + psxexe::kRegionOffset);
  std::copy_n(elf.bytes.begin() + seg.offset, seg.filesz, exe.begin() + psxexe::kHeaderSize);
  if (!write_file(exe_path, exe.data(), exe.size())) return fail("cannot write " + exe_path);

  if (!syms_path.empty()) {
    const std::string text = symbol_list(elf);
    if (!write_file(syms_path, text.data(), text.size())) return fail("cannot write " + syms_path);
  }
  return 0;
}
